// The effects, the present step and loading at 3840 x 2160 and 16384 x 8192, on
// 1, 2, 4 and all threads, each beside a copy of the same bytes on one thread
// and on all: how close each comes to what memory allows. One run, ratios within
// it; the table at the end gives the least time of each case and its ratios.
//
// Bytes "of an effect": half of what it reads and writes (a copy of N bytes reads
// N and writes N). Cross-fade 4.5 a pixel (two pictures read, one written), tint
// 3, blur 4.5 (display and landscape read, display written), flare 4.5 over the
// lens's area.

#include <pixelsheet/effects/Effects.h>
#include <pixelsheet/graphics/Graphics.h>
#include <pixelsheet/PixelSheet.h>
#include <pixelsheet/rtl/Parallel.h>
#include <pixelsheet/rtl/Rtl.h>

#include "BmpBuilder.h"
#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace pixelsheet;

namespace {

using TClock = std::chrono::steady_clock;

// One picture size, and how many timed calls each of its cases makes.
struct TSize {
    const char* Name;
    std::int32_t W, H;
    int Runs;  // timed runs of each case
};
constexpr TSize Big4K{"3840x2160", 3840, 2160, 20};
// Fewer runs than 4K, since each call at this size takes far longer.
constexpr TSize Big16K{"16384x8192", 16384, 8192, 6};

int AllThreads() { return rtl::ThreadLimit(); }

// Returns 1, 2 and 4 below the thread limit, then the limit itself, with no duplicates: a limit of
// 4 gives {1, 2, 4}, 2 gives {1, 2}, and 1 gives {1}.
std::vector<int> ThreadCounts()
{
    std::vector<int> Out{1, 2, 4};
    const int All = AllThreads();
    Out.erase(std::remove_if(Out.begin(), Out.end(), [&](int N) { return N >= All; }), Out.end());
    Out.push_back(All);
    return Out;
}

// ---- The table -----------------------------------------------------------------

struct TRow {
    std::string Group, Case;
    double Ms;
};
// Appended in the order cases run; PrintTable starts a new heading whenever the group changes
// between neighbouring rows.
std::vector<TRow> Rows;
// Keys are "<group>/1" and "<group>/all", written by CopyCase.
std::map<std::string, double> Yardstick;  // by name, ms

template <typename TCall>
double LeastMs(int Runs, TCall&& Call)
{
    return 1e3 * benchsupport::LeastSeconds(Runs, Call);
}

// A benchmark of one timed case: Runs calls, the least counts.
template <typename TSetUp>
void Case(const std::string& Group, const std::string& Name, int Runs, TSetUp SetUp)
{
    // SetUp runs inside the benchmark, so pictures are built only for cases that actually run, and
    // never inside the timing. Iterations(1) makes the State loop run once; LeastMs does the Runs
    // timed calls itself.
    benchmark::RegisterBenchmark((Group + "/" + Name).c_str(),
                                 [=](benchmark::State& State) {
                                     auto Call = SetUp();
                                     double Ms = 0;
                                     for (auto _ : State)
                                         Ms = LeastMs(Runs, Call);
                                     State.counters["least_ms"] = Ms;
                                     Rows.push_back({Group, Name, Ms});
                                 })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

// ---- Pictures --------------------------------------------------------------------

// Pictures are made once a size and kept: 16384 x 8192 takes 400 MB a sheet.
struct TPictures {
    TPixelSheet Landscape, Leafs, Display, Lens;
};

// Splits the rows into shares across all threads. Each share seeds its own generator with Seed
// plus its first row, so the bytes depend on where the shares start.
void Random(TPixelSheet& S, std::int32_t W, std::int32_t H, std::uint32_t Seed)
{
    S.SetSize(W, H);
    rtl::ForShares(H, AllThreads(), [&](std::int64_t Y0, std::int64_t Y1) {
        std::minstd_rand Gen(Seed + std::uint32_t(Y0));
        for (std::int64_t Y = Y0; Y < Y1; ++Y) {
            auto* Row = static_cast<std::uint8_t*>(S.ScanLine(std::int32_t(Y)));
            // Writes 3 bytes a pixel. Gen() >> 7 drops the low bits, and the cast keeps the next
            // 8.
            for (std::int32_t I = 0; I < 3 * W; ++I)
                Row[I] = std::uint8_t(Gen() >> 7);
        }
    });
}

// Builds the four sheets for a size on first use and caches them by the size's name. The lens is
// half of each side: 1920 x 1080 for 4K.
TPictures& PicturesOf(const TSize& S)
{
    static std::map<std::string, std::unique_ptr<TPictures>> Made;
    auto& P = Made[S.Name];
    // An empty pointer marks a size whose sheets are not made yet.
    if (!P) {
        P = std::make_unique<TPictures>();
        Random(P->Landscape, S.W, S.H, 1);
        Random(P->Leafs, S.W, S.H, 2);
        Random(P->Display, S.W, S.H, 3);
        Random(P->Lens, S.W / 2, S.H / 2, 4);
    }
    return *P;
}

// ---- Copies of the same bytes --------------------------------------------------------

struct TBuffers {
    std::vector<std::uint8_t> From, To;
};
// Makes one pair of buffers per byte count. assign writes every byte, so the pages are touched
// before any timing.
TBuffers& Buffers(std::size_t Bytes)
{
    static std::map<std::size_t, std::unique_ptr<TBuffers>> Made;
    auto& B = Made[Bytes];
    if (!B) {
        B = std::make_unique<TBuffers>();
        B->From.assign(Bytes, 1);
        B->To.assign(Bytes, 2);
    }
    return *B;
}

// Copies whole 4096-byte pages, with shares given in page indices. Bytes past the last full page
// are not copied, which is why callers round their counts down to a multiple of 4096.
void Copy(TBuffers& B, int Threads)
{
    rtl::ForShares(std::int64_t(B.From.size()) / 4096, Threads, [&](std::int64_t P0, std::int64_t P1) {
        std::memcpy(B.To.data() + 4096 * P0, B.From.data() + 4096 * P0, std::size_t(4096 * (P1 - P0)));
    });
}

std::string CopyName(std::size_t Bytes, int Threads)
{
    // Truncates to whole MiB: 37,322,752 bytes prints as 35 MiB.
    return "memcpy " + std::to_string(Bytes >> 20) + " MiB, " + (Threads == 1 ? "1 thread" : "all threads");
}

// Registers the group's two copy cases, one thread and all threads. Their times become the
// yardsticks its other rows are divided by.
void CopyCase(const std::string& Group, std::size_t Bytes, int Runs)
{
    for (int Threads : {1, AllThreads()}) {
        const std::string Name = CopyName(Bytes, Threads);
        benchmark::RegisterBenchmark((Group + "/" + Name).c_str(),
                                     [=](benchmark::State& State) {
                                         TBuffers& B = Buffers(Bytes);
                                         double Ms = 0;
                                         for (auto _ : State)
                                             Ms = LeastMs(Runs, [&] { Copy(B, Threads); });
                                         State.counters["least_ms"] = Ms;
                                         Yardstick[Group + (Threads == 1 ? "/1" : "/all")] = Ms;
                                         Rows.push_back({Group, Name, Ms});
                                     })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

// ---- The effects ---------------------------------------------------------------------

void RegisterEffects(const TSize& S)
{
    // Computed in 64 bits; at 16K this is 134,217,728 pixels.
    const std::int64_t Pixels = std::int64_t(S.W) * S.H;
    struct TEffectCase {
        const char* Name;
        double BytesPerPixel;
        int Kind;
    } const Effects[] = {{"cross-fade p=20", 4.5, 0}, {"tint p=37", 3, 1}, {"blur", 4.5, 2}, {"flare", 4.5, 3}};
    for (const TEffectCase& E : Effects) {
        const std::string Group = std::string(S.Name) + " " + E.Name;
        // The flare covers only the lens's area, a quarter of the picture.
        const double Area = E.Kind == 3 ? double(S.W / 2) * (S.H / 2) : double(Pixels);
        // 4K cross-fade: 8,294,400 x 4.5 = 37,324,800, rounded down to 9112 pages = 37,322,752
        // bytes.
        CopyCase(Group, std::size_t(Area * E.BytesPerPixel) & ~std::size_t(4095), S.Runs);
        for (int Threads : ThreadCounts())
            Case(Group, std::to_string(Threads) + (Threads == 1 ? " thread" : " threads"), S.Runs, [=] {
                TPictures& P = PicturesOf(S);
                // P refers into the PicturesOf cache, which keeps each size's sheets for the rest
                // of the program.
                return [&P, Threads, Kind = E.Kind, W = S.W, H = S.H] {
                    // The thread count is set before each call and put back to 0 after, so cases
                    // that set nothing start from 0.
                    effects::SetThreads(Threads);
                    switch (Kind) {
                    case 0: effects::CrossFade(P.Display, P.Landscape, P.Leafs, 20); break;
                    case 1: effects::Tint(P.Display, P.Landscape, 37); break;
                    case 2: effects::Blur(P.Display, P.Landscape); break;
                    default: effects::LightFlare(P.Display, P.Lens, W / 4, H / 4); break;
                    }
                    effects::SetThreads(0);
                };
            });
    }
}

// ---- The present step and the slider step ---------------------------------------------

struct TClient {
    std::vector<std::uint8_t> Bytes;
    TSurfaceCanvas Canvas;
    // 4 bytes a pixel, stride W * 4. Bytes is never resized afterwards, so the surface pointer
    // stays valid.
    TClient(std::int32_t W, std::int32_t H) : Bytes(std::size_t(W) * std::size_t(H) * 4)
    {
        Canvas.SetSurface(TPixelSurface{Bytes.data(), W * 4, W, H, 4});
    }
};

void Present(TClient& Client, TPixelSheet& Sheet)
{
    // Copies the sheet's whole clip rectangle onto the client's whole clip box, stretching to the
    // client's size.
    Client.Canvas.CopyRect(Client.Canvas.GetClipBox(), Sheet.Canvas(), Sheet.Canvas().ClipRect());
    benchmark::DoNotOptimize(Client.Bytes.data());
    benchmark::ClobberMemory();
}

void RegisterPresent()
{
    struct TPresent {
        const char* Name;
        TSize From;
        std::int32_t W, H;
    } const Cases[] = {{"present 441x363 into 882x726", {"441x363", 441, 363, 200}, 882, 726},
                       {"present 3840x2160 into 1920x1080", Big4K, 1920, 1080},
                       {"present 16384x8192 into 1920x1080", Big16K, 1920, 1080}};
    for (const TPresent& C : Cases) {
        const std::string Group = C.Name;
        // At least 20 runs, so the 16K present does 20 rather than 6.
        const int Runs = std::max(C.From.Runs, 20);
        // The yardstick is the client's bytes: 1920 x 1080 x 4 = 8,294,400, exactly 2025 pages.
        // For 882 x 726 it is 2,561,328, of which Copy moves 625 pages, or 2,560,000 bytes.
        CopyCase(Group, std::size_t(C.W) * std::size_t(C.H) * 4, Runs);
        Case(Group, "all threads", Runs, [=] {
            TPictures& P = PicturesOf(C.From);
            // Shared, so each copy of the returned call keeps the client alive.
            auto Client = std::make_shared<TClient>(C.W, C.H);
            return [&P, Client] { Present(*Client, P.Display); };
        });
    }
    // The slider step: the cross-fade, then the present, as the window does.
    for (const TSize& S : {Big4K, Big16K}) {
        const std::string Group = std::string("slider step ") + S.Name + " into 1920x1080";
        // The same byte count as the cross-fade's yardstick at this size.
        CopyCase(Group, std::size_t(double(S.W) * S.H * 4.5) & ~std::size_t(4095), S.Runs);
        Case(Group, "all threads", S.Runs, [=] {
            TPictures& P = PicturesOf(S);
            auto Client = std::make_shared<TClient>(1920, 1080);
            // Alternates between 20 and 21 so consecutive calls fade to different positions.
            auto Position = std::make_shared<int>(20);
            return [&P, Client, Position] {
                *Position = *Position == 20 ? 21 : 20;
                // No thread count is set here, so this runs with whatever setting is current.
                effects::CrossFade(P.Display, P.Landscape, P.Leafs, *Position);
                Present(*Client, P.Display);
            };
        });
    }
}

// ---- Loading ---------------------------------------------------------------------------

using TFolder = benchsupport::TTempFolder;

// Builds each bit depth's file once in a temporary folder that lasts for the program, and reuses
// it while it exists.
std::string LargeFile(int Bits)
{
    static TFolder Folder("bench-scale");
    const std::string Name = (Folder.Path / ("16384x8192-" + std::to_string(Bits) + ".bmp")).string();
    if (std::filesystem::exists(Name))
        return Name;
    testsupport::TBmpShape Shape;
    Shape.Width = 16384;
    Shape.Height = 8192;
    Shape.BitCount = std::uint16_t(Bits);
    // A 256-entry palette derived from the index, for the 8-bit file.
    if (Bits == 8)
        for (std::uint32_t I = 0; I < 256; ++I)
            Shape.Palette.push_back(I * 0x010305u & 0xFFFFFF);
    if (Bits == 32) {
        // BMP bitfields compression, with red, green and blue masks for the 32-bit file.
        Shape.Compression = 3;
        Shape.Masks = {0xFF0000, 0x00FF00, 0x0000FF};
    }
    // Stride of a row at this depth times 8192 rows; every byte is then random.
    Shape.Pixels.resize(testsupport::BmpStride(16384, Bits) * 8192);
    std::minstd_rand Gen{std::uint32_t(Bits)};
    for (std::uint8_t& B : Shape.Pixels)
        B = std::uint8_t(Gen() >> 7);
    const testsupport::TBytes File = testsupport::BuildBmp(Shape);
    std::ofstream(Name, std::ios::binary)
        .write(reinterpret_cast<const char*>(File.data()), std::streamsize(File.size()));
    return Name;
}

// The yardstick: the file's bytes read into a buffer that is already there.
void PlainRead(const std::string& Name, std::vector<char>& Into)
{
    // Only resizes the buffer, so after the setup call no allocation falls inside the timing. The
    // read loop stops when every byte is in or when read returns 0 or less.
    const int Fd = ::open(Name.c_str(), O_RDONLY);
    const auto Size = std::size_t(std::filesystem::file_size(Name));
    Into.resize(Size);
    std::size_t Done = 0;
    while (Done < Size) {
        const ssize_t N = ::read(Fd, Into.data() + Done, Size - Done);
        if (N <= 0)
            break;
        Done += std::size_t(N);
    }
    ::close(Fd);
}

void RegisterLoading()
{
    for (int Bits : {8, 24, 32}) {
        const std::string Group = "load 16384x8192 " + std::to_string(Bits) + "-bit";
        Case(Group, "plain read", 6, [=] {
            auto Name = std::make_shared<std::string>(LargeFile(Bits));
            auto Buffer = std::make_shared<std::vector<char>>();
            // An untimed first read, so timed reads find the file already cached.
            PlainRead(*Name, *Buffer);
            return [Name, Buffer] { PlainRead(*Name, *Buffer); };
        });
        for (int Threads : {1, AllThreads()}) {
            const std::string Count = Threads == 1 ? "1 thread" : "all threads";
            Case(Group, "into a sheet of that size, " + Count, 6, [=] {
                auto Name = std::make_shared<std::string>(LargeFile(Bits));
                auto Sheet = std::make_shared<TPixelSheet>();
                // Loads once untimed, so the timed loads refill a sheet that already has the
                // file's size.
                Sheet->LoadFromFile(*Name);
                return [Name, Sheet, Threads] {
                    // Loading takes its thread count from the effects setting.
                    effects::SetThreads(Threads);
                    Sheet->LoadFromFile(*Name);
                    effects::SetThreads(0);
                };
            });
            Case(Group, "into a new sheet, " + Count, 4, [=] {
                auto Name = std::make_shared<std::string>(LargeFile(Bits));
                return [Name, Threads] {
                    effects::SetThreads(Threads);
                    // The sheet is made and destroyed inside the call, so its allocation and
                    // release are timed.
                    TPixelSheet Sheet;
                    Sheet.LoadFromFile(*Name);
                    effects::SetThreads(0);
                };
            });
        }
    }
}

// Prints each row's least time, divided by its group's one-thread and all-thread copy times where
// the group has them, then each load divided by its group's plain read.
void PrintTable()
{
    std::printf(
        "\nLeast time of each case in ms, and over the one-thread and all-thread copies of its group's bytes"
        " (all threads: %d)\n",
        AllThreads());
    std::string Group;
    for (const TRow& R : Rows) {
        if (R.Group != Group) {
            Group = R.Group;
            std::printf("\n%s\n", Group.c_str());
        }
        // Groups with no copy case, such as the loads, print their time with no ratios.
        const auto One = Yardstick.find(Group + "/1"), All = Yardstick.find(Group + "/all");
        std::printf("  %-44s %9.3f", R.Case.c_str(), R.Ms);
        if (One != Yardstick.end())
            std::printf("   x%5.2f of 1-thread copy", R.Ms / One->second);
        if (All != Yardstick.end())
            std::printf("   x%5.2f of all-thread copy", R.Ms / All->second);
        std::printf("\n");
    }
    // Loads against their plain read.
    std::map<std::string, double> Read;
    // Collects each group's plain-read time; only load groups have one.
    for (const TRow& R : Rows)
        if (R.Case == "plain read")
            Read[R.Group] = R.Ms;
    bool Any = false;
    for (const TRow& R : Rows)
        if (Read.count(R.Group) && R.Case != "plain read") {
            if (!Any)
                std::printf("\nLoads over a plain read of the file\n");
            Any = true;
            std::printf("  %-24s %-40s x%5.2f\n", R.Group.c_str(), R.Case.c_str(), R.Ms / Read[R.Group]);
        }
}

}  // namespace

int main(int argc, char** argv)
{
    // Drops library messages so no dialog waits during the runs.
    rtl::SetMessageBoxHandler([](const std::string&, const std::string&) {});
    // Registration order sets the order the cases run, and so the order of Rows and of the printed
    // table.
    RegisterEffects(Big4K);
    RegisterEffects(Big16K);
    RegisterPresent();
    RegisterLoading();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Printed only after every selected case has run and added its row.
    PrintTable();
}
