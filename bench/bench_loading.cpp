// Loading a file of each depth into a 24-bit sheet, beside the plain 24-bit file
// of the same size in the same run: the ratio of the two is what counts, since the
// machine is shared. Load/ reloads a sheet that holds a picture of the size, so
// the allocator mostly hands back the memory just freed; ObservedLoad/ does the
// same with a change handler set; FirstLoad/ loads into a new sheet with fresh
// pages, as at start-up. The files are written to a temporary folder first, with
// one picture per size, so every depth holds the same kind of content. A table of
// the least times and their ratios follows the run.

#include <pixelsheet/PixelSheet.h>
#include <pixelsheet/graphics/Bmp.h>

#include <pixelsheet/rtl/Parallel.h>
#include <pixelsheet/rtl/Rtl.h>

#include "BmpBuilder.h"
#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace pixelsheet;

namespace {

using TBytes = std::vector<std::uint8_t>;

struct TSize {
    const char* Name;
    std::int32_t Width, Height;
};
constexpr TSize Sizes[] = {{"441x363", 441, 363}, {"1080p", 1920, 1080}, {"4K", 3840, 2160}};
constexpr TSize Large = {"16384x8192", 16384, 8192};

enum class TFormat {
    Rgb24,
    Rgb24TopDown,
    Pal8,
    Pal4,
    Pal1,
    Rle8,
    Rle4,
    Rle8Long,
    Rle4Long,
    Rgb555,
    Rgb565,
    Bgrx32,
    Rgb101010,
    Rgb161616,
    Grey16
};

struct TFormatInfo {
    TFormat Format;
    const char* Name;
};
constexpr TFormatInfo Formats[] = {
    {TFormat::Rgb24, "24bit"},
    {TFormat::Rgb24TopDown, "24bit-topdown"},
    {TFormat::Pal8, "pal8"},
    {TFormat::Pal4, "pal4"},
    {TFormat::Pal1, "pal1"},
    {TFormat::Rle8, "rle8"},
    {TFormat::Rle4, "rle4"},
    {TFormat::Rle8Long, "rle8-longruns"},
    {TFormat::Rle4Long, "rle4-longruns"},
    {TFormat::Rgb555, "16bit-555"},
    {TFormat::Rgb565, "16bit-565"},
    {TFormat::Bgrx32, "32bit-888"},
    {TFormat::Rgb101010, "32bit-101010"},
    {TFormat::Rgb161616, "32bit-161616"},
    {TFormat::Grey16, "16bit-grey16"},
};

// The large files' depths.
constexpr TFormatInfo LargeFormats[] = {
    {TFormat::Pal8, "pal8"}, {TFormat::Rgb24, "24bit"}, {TFormat::Bgrx32, "32bit-888"}};

// The thread settings each case runs at: one thread, and all (the library's choice).
constexpr int ThreadSettings[] = {1, 0};
constexpr const char* ThreadName[] = {"t1", "tall"};

// ---- The picture ------------------------------------------------------------------

// A fixed pseudo-random sequence, so every run writes the same files.
struct TRandom {
    std::uint32_t State;
    std::uint32_t Next()
    {
        State = State * 1664525u + 1013904223u;
        return State >> 8;
    }
};

// Palette indices in runs of 1 to MaxRun pixels, of random colours: a picture of
// small flat areas. The run-length files hold mostly encoded runs of varying
// lengths (12 pixels on average up to 24, 48 up to 96), and absolute runs where
// short ones meet. Top row first.
std::vector<std::uint8_t> Indices(std::int32_t W, std::int32_t H, int Bits, std::uint32_t MaxRun = 24)
{
    TRandom R{std::uint32_t(W * 31 + H)};
    std::vector<std::uint8_t> I(std::size_t(W) * std::size_t(H));
    const std::uint32_t Mask = (1u << Bits) - 1;
    for (std::size_t At = 0; At < I.size();) {
        const std::size_t Run = std::min<std::size_t>(1 + R.Next() % MaxRun, I.size() - At);
        const std::uint8_t V = std::uint8_t(R.Next() & Mask);
        for (std::size_t K = 0; K < Run; ++K)
            I[At + K] = V;
        At += Run;
    }
    return I;
}

// ---- Writing the files ------------------------------------------------------------

using testsupport::BmpStride;

// Headers, masks and a full table, with the sizes stated, in front of Pixels.
TBytes File(std::int32_t W, std::int32_t H, int Bits, std::uint32_t Compression, bool TopDown,
            const std::vector<std::uint32_t>& Masks, const TBytes& Pixels)
{
    testsupport::TBmpShape S;
    S.Width = W;
    S.Height = TopDown ? -H : H;
    S.BitCount = std::uint16_t(Bits);
    S.Compression = Compression;
    S.ImageSize = std::uint32_t(Pixels.size());
    S.Masks = Masks;
    TRandom R{7};
    if (Bits <= 8)
        for (std::size_t K = 0; K < std::size_t(1) << Bits; ++K)
            S.Palette.push_back(R.Next() & 0xFFFFFF);
    S.ColoursUsed = std::uint32_t(S.Palette.size());
    S.Pixels = Pixels;
    return testsupport::BuildBmp(S);
}

// Uncompressed palette rows, bottom row first.
TBytes PaletteRows(std::int32_t W, std::int32_t H, int Bits)
{
    const std::vector<std::uint8_t> I = Indices(W, H, Bits);
    const std::size_t S = BmpStride(W, Bits);
    TBytes P(S * std::size_t(H), 0);
    for (std::int32_t Y = 0; Y < H; ++Y) {
        std::uint8_t* Row = P.data() + std::size_t(H - 1 - Y) * S;
        for (std::int32_t X = 0; X < W; ++X) {
            const int Shift = 8 - Bits - (X * Bits) % 8;
            const std::uint8_t Index = I[std::size_t(Y) * std::size_t(W) + std::size_t(X)];
            Row[std::size_t(X) * std::size_t(Bits) / 8] |= std::uint8_t(Index << Shift);
        }
    }
    return P;
}

// Run-length rows, bottom row first: runs of three or more as encoded runs, the
// rest gathered into absolute runs (of at least three pixels; shorter ones as
// encoded runs of one or two).
TBytes RleRows(std::int32_t W, std::int32_t H, bool Four, std::uint32_t MaxRun = 24)
{
    const std::vector<std::uint8_t> I = Indices(W, H, Four ? 4 : 8, MaxRun);
    TBytes P;
    auto Literal = [&](const std::uint8_t* L, std::size_t N) {
        while (N > 0) {
            const std::size_t Take = std::min<std::size_t>(N, 254);
            if (Take < 3) {
                for (std::size_t K = 0; K < Take; ++K)
                    P.insert(P.end(), {1, std::uint8_t(Four ? L[K] * 0x11 : L[K])});
            } else {
                P.insert(P.end(), {0, std::uint8_t(Take)});
                const std::size_t Bytes = Four ? (Take + 1) / 2 : Take;
                for (std::size_t K = 0; K < Bytes; ++K)
                    P.push_back(Four ? std::uint8_t((L[2 * K] << 4) | (2 * K + 1 < Take ? L[2 * K + 1] : 0)) : L[K]);
                if (Bytes % 2 != 0)
                    P.push_back(0);
            }
            L += Take;
            N -= Take;
        }
    };
    for (std::int32_t Y = H - 1; Y >= 0; --Y) {
        const std::uint8_t* Row = I.data() + std::size_t(Y) * std::size_t(W);
        std::size_t LiteralFrom = 0, X = 0;
        while (X < std::size_t(W)) {
            std::size_t Run = 1;
            while (X + Run < std::size_t(W) && Row[X + Run] == Row[X] && Run < 255)
                ++Run;
            if (Run >= 3) {
                Literal(Row + LiteralFrom, X - LiteralFrom);
                P.insert(P.end(), {std::uint8_t(Run), std::uint8_t(Four ? Row[X] * 0x11 : Row[X])});
                LiteralFrom = X + Run;
            }
            X += Run;
        }
        Literal(Row + LiteralFrom, std::size_t(W) - LiteralFrom);
        P.insert(P.end(), {0, 0});
    }
    P.insert(P.end(), {0, 1});
    return P;
}

// Direct-colour rows of random values, bottom row first.
TBytes DirectRows(std::int32_t W, std::int32_t H, int Bits)
{
    TRandom R{std::uint32_t(W + Bits)};
    TBytes P(BmpStride(W, Bits) * std::size_t(H), 0);
    for (std::int32_t Y = 0; Y < H; ++Y)
        for (std::size_t X = 0; X < std::size_t(W) * std::size_t(Bits) / 8; ++X)
            P[std::size_t(Y) * BmpStride(W, Bits) + X] = std::uint8_t(R.Next());
    return P;
}

TBytes Build(TFormat F, std::int32_t W, std::int32_t H)
{
    switch (F) {
    case TFormat::Rgb24: return File(W, H, 24, 0, false, {}, DirectRows(W, H, 24));
    case TFormat::Rgb24TopDown: return File(W, H, 24, 0, true, {}, DirectRows(W, H, 24));
    case TFormat::Pal8: return File(W, H, 8, 0, false, {}, PaletteRows(W, H, 8));
    case TFormat::Pal4: return File(W, H, 4, 0, false, {}, PaletteRows(W, H, 4));
    case TFormat::Pal1: return File(W, H, 1, 0, false, {}, PaletteRows(W, H, 1));
    case TFormat::Rle8: return File(W, H, 8, 1, false, {}, RleRows(W, H, false));
    case TFormat::Rle4: return File(W, H, 4, 2, false, {}, RleRows(W, H, true));
    case TFormat::Rle8Long: return File(W, H, 8, 1, false, {}, RleRows(W, H, false, 96));
    case TFormat::Rle4Long: return File(W, H, 4, 2, false, {}, RleRows(W, H, true, 96));
    case TFormat::Rgb555: return File(W, H, 16, 0, false, {}, DirectRows(W, H, 16));
    case TFormat::Rgb565: return File(W, H, 16, 3, false, {0xF800, 0x07E0, 0x001F}, DirectRows(W, H, 16));
    case TFormat::Bgrx32: return File(W, H, 32, 3, false, {0xFF0000, 0x00FF00, 0x0000FF}, DirectRows(W, H, 32));
    case TFormat::Rgb101010:
        return File(W, H, 32, 3, false, {0x3FF00000, 0x000FFC00, 0x000003FF}, DirectRows(W, H, 32));
    // Channels of 16 bits, too wide for the 16-bit words: overlapping in 32 bits, and
    // one channel for all three in 16.
    case TFormat::Rgb161616:
        return File(W, H, 32, 3, false, {0xFFFF0000, 0x00FFFF00, 0x0000FFFF}, DirectRows(W, H, 32));
    case TFormat::Grey16: return File(W, H, 16, 3, false, {0xFFFF, 0xFFFF, 0xFFFF}, DirectRows(W, H, 16));
    }
    return {};
}

// ---- The temporary folder ---------------------------------------------------------

using TFolder = benchsupport::TTempFolder;

TFolder& Folder()
{
    static TFolder F("bench-loading");
    return F;
}

std::string FileName(const TSize& S, const TFormatInfo& F)
{
    return (Folder().Path / (std::string(S.Name) + "-" + std::to_string(int(F.Format)) + ".bmp")).string();
}

void WriteFile(const TSize& S, const TFormatInfo& F)
{
    const TBytes B = Build(F.Format, S.Width, S.Height);
    std::ofstream(FileName(S, F), std::ios::binary)
        .write(reinterpret_cast<const char*>(B.data()), std::streamsize(B.size()));
}

void WriteFiles(bool WithLarge)
{
    for (const TSize& S : Sizes)
        for (const TFormatInfo& F : Formats)
            WriteFile(S, F);
    if (WithLarge)
        for (const TFormatInfo& F : LargeFormats)
            WriteFile(Large, F);
}

// ---- Timing ----------------------------------------------------------------------

using TClock = std::chrono::steady_clock;

// How a load is made: into a sheet that already holds a picture of the size (as a
// reused sheet does), with nothing observing it or with a change handler set
// (which sees the picture at its file's depth, so the rows are read whole first);
// or into a new sheet with fresh pages, as at start-up.
enum class TWay { Reload, Observed, First, PlainRead, AtFileDepth, Touch };
constexpr const char* WayName[] = {"Load", "ObservedLoad", "FirstLoad", "PlainRead", "AtFileDepth", "Touch"};
constexpr int LoadWays = 3;

// The least time of each case in the run, by thread setting, way, size and format.
std::map<std::tuple<int, int, std::string, std::string>, double> Least;

// Iterations are timed one by one and the least time counts, which shrugs off the
// moments another process takes the core.
void BM_Load(benchmark::State& State, int Threads, TWay Way, std::string Size, std::string Format, std::string Name,
             std::int32_t W, std::int32_t H)
{
    rtl::SetThreads(Threads);
    bool Ok = true;
    double Best = 1e30;
    std::optional<TPixelSheet> Sheet;
    Sheet.emplace();
    if (Way == TWay::Observed)
        Sheet->OnChange = [](TObject*) {};
    Sheet->SetSize(W, H);
    for (auto _ : State) {
        if (Way == TWay::First) {
            Sheet.reset();
#if defined(__GLIBC__)
            ::malloc_trim(0);
#endif
            Sheet.emplace();
        }
        const auto Start = TClock::now();
        Sheet->LoadFromFile(Name);
        benchmark::DoNotOptimize(Sheet->RowZero());
        const double Seconds = std::chrono::duration<double>(TClock::now() - Start).count();
        State.SetIterationTime(Seconds);
        Best = std::min(Best, Seconds);
        Ok = Ok && Sheet->PixelFormat() == TPixelFormat::pf24bit && Sheet->Width() == W;
    }
    if (!Ok)
        State.SkipWithError("not loaded as a 24-bit picture of the size");
    State.SetItemsProcessed(State.iterations() * std::int64_t(W) * H);
    State.counters["least_ms"] = 1e3 * Best;
    Least[{Threads, int(Way), Size, Format}] = Best;
}

// The file's bytes as a plain program gets them: open, and one read of the whole
// file into a buffer kept from one iteration to the next. The probes: the pixels
// at the file's depth into new storage, as a load with a change handler reads
// them, but not converted; and new 24-bit storage of the size touched, a byte a
// page, on the load's threads, which is its page faults alone.
void BM_Part(benchmark::State& State, int Threads, TWay Way, std::string Format, std::string Name, std::int32_t W,
             std::int32_t H)
{
    rtl::SetThreads(Threads);
    double Best = 1e30;
    TBytes Buffer;
    bool Ok = true;
    for (auto _ : State) {
        const auto Start = TClock::now();
        if (Way == TWay::PlainRead) {
            const int Handle = ::open(Name.c_str(), O_RDONLY | O_CLOEXEC);
            const off_t Size = ::lseek(Handle, 0, SEEK_END);
            ::lseek(Handle, 0, SEEK_SET);
            Buffer.resize(std::size_t(Size));
            std::size_t Done = 0;
            while (Done < Buffer.size()) {
                const ssize_t N = ::read(Handle, Buffer.data() + Done, Buffer.size() - Done);
                if (N <= 0)
                    break;
                Done += std::size_t(N);
            }
            ::close(Handle);
            Ok = Ok && Done == Buffer.size();
            benchmark::DoNotOptimize(Buffer.data());
        } else if (Way == TWay::AtFileDepth) {
            TFileStream Stream(Name, TFileMode::fmOpenRead);
            TBmpReader Reader(Stream);
            const TDib Dib = Reader.ReadPixels();
            benchmark::DoNotOptimize(Dib.Bits.get());
        } else {
            const std::size_t Bytes = std::size_t(TDib::StrideFor(W, 24)) * std::size_t(H);
            const TStorage Storage = NewStorage(Bytes);
            std::uint8_t* const P = Storage.get();
            rtl::ForShares(std::int64_t(Bytes / 4096), rtl::PartsFor(std::int64_t(Bytes), 1 << 20),
                           [&](std::int64_t Begin, std::int64_t End) {
                               for (std::int64_t I = Begin; I < End; ++I)
                                   P[I * 4096] = 0;
                           });
            benchmark::DoNotOptimize(P);
        }
        const double Seconds = std::chrono::duration<double>(TClock::now() - Start).count();
        State.SetIterationTime(Seconds);
        Best = std::min(Best, Seconds);
    }
    if (!Ok)
        State.SkipWithError("the file was not read whole");
    State.counters["least_ms"] = 1e3 * Best;
    Least[{Threads, int(Way), Large.Name, Format}] = Best;
}

// Each way's least times, over its own 24-bit file of the size, at each thread
// setting; then the large files' loads over the plain read of each.
void PrintTable()
{
    for (std::size_t T = 0; T < std::size(ThreadSettings); ++T) {
        const int Threads = ThreadSettings[T];
        std::printf("\nAt %s: least time in ms, and over the plain 24-bit file of the size loaded the same way:\n",
                    ThreadName[T]);
        std::printf("%-8s %-14s", "size", "file");
        for (int Way = 0; Way < LoadWays; ++Way)
            std::printf(" %12s %6s", WayName[Way], "x24");
        std::printf("\n");
        for (const TSize& S : Sizes)
            for (const TFormatInfo& F : Formats) {
                std::printf("%-8s %-14s", S.Name, F.Name);
                for (int Way = 0; Way < LoadWays; ++Way) {
                    const auto It = Least.find({Threads, Way, S.Name, F.Name});
                    const auto Base = Least.find({Threads, Way, S.Name, Formats[0].Name});
                    if (It == Least.end() || Base == Least.end())
                        std::printf(" %12s %6s", "-", "-");
                    else
                        std::printf(" %12.3f %6.2f", 1e3 * It->second, It->second / Base->second);
                }
                std::printf("\n");
            }
    }
    std::printf("\n%s: least time in ms, and over the plain read of the file (x read):\n", Large.Name);
    std::printf("%-6s %-10s %10s", "thr", "file", "PlainRead");
    for (const TWay Way : {TWay::Reload, TWay::First, TWay::Observed, TWay::AtFileDepth, TWay::Touch})
        std::printf(" %12s %6s", WayName[int(Way)], "x read");
    std::printf("\n");
    for (std::size_t T = 0; T < std::size(ThreadSettings); ++T)
        for (const TFormatInfo& F : LargeFormats) {
            const auto Read = Least.find({ThreadSettings[T], int(TWay::PlainRead), Large.Name, F.Name});
            if (Read == Least.end())
                continue;
            std::printf("%-6s %-10s %10.1f", ThreadName[T], F.Name, 1e3 * Read->second);
            for (const TWay Way : {TWay::Reload, TWay::First, TWay::Observed, TWay::AtFileDepth, TWay::Touch}) {
                const auto It = Least.find({ThreadSettings[T], int(Way), Large.Name, F.Name});
                if (It == Least.end())
                    std::printf(" %12s %6s", "-", "-");
                else
                    std::printf(" %12.1f %6.2f", 1e3 * It->second, It->second / Read->second);
            }
            std::printf("\n");
        }
}

}  // namespace

int main(int argc, char** argv)
{
    rtl::SetMessageBoxHandler([](const std::string&, const std::string&) {});
    benchmark::Initialize(&argc, argv);
    // The large files take seconds to write and 1 GB of the temporary folder:
    // only when a Large/ case is to run.
    bool WithLarge = true;
    for (int I = 1; I < argc; ++I)
        if (std::strncmp(argv[I], "--benchmark_filter=", 19) == 0)
            WithLarge = std::strstr(argv[I], "Large") != nullptr || std::strstr(argv[I], "Probe") != nullptr;
    WriteFiles(WithLarge);
    // Each size's depths follow its 24-bit file, so the pairs run close together;
    // each case at one thread next to the same at all.
    for (TWay Way : {TWay::Reload, TWay::Observed, TWay::First})
        for (const TSize& S : Sizes)
            for (const TFormatInfo& F : Formats)
                for (std::size_t T = 0; T < std::size(ThreadSettings); ++T)
                    benchmark::RegisterBenchmark(
                        (std::string(WayName[int(Way)]) + "/" + S.Name + "/" + F.Name + "/" + ThreadName[T]).c_str(),
                        BM_Load, ThreadSettings[T], Way, S.Name, F.Name, FileName(S, F), S.Width, S.Height)
                        ->UseManualTime()
                        ->Unit(benchmark::kMillisecond);
    // Each large file's plain read next to its loads, at each thread setting. The
    // iterations are counted, not timed: the first of each case, slow with pages
    // to map or files to bring in, would otherwise be most of a short run.
    constexpr int LargeIterations = 12;
    for (const TFormatInfo& F : LargeFormats)
        for (std::size_t T = 0; T < std::size(ThreadSettings); ++T) {
            const std::string Tail = std::string("/") + Large.Name + "/" + F.Name + "/" + ThreadName[T];
            const std::string Name = FileName(Large, F);
            const int Threads = ThreadSettings[T];
            for (TWay Way : {TWay::PlainRead, TWay::Reload, TWay::First, TWay::Observed})
                if (Way == TWay::PlainRead)
                    benchmark::RegisterBenchmark(("Large/PlainRead" + Tail).c_str(), BM_Part, Threads, Way, F.Name,
                                                 Name, Large.Width, Large.Height)
                        ->Iterations(LargeIterations)
                        ->UseManualTime()
                        ->Unit(benchmark::kMillisecond);
                else
                    benchmark::RegisterBenchmark(("Large/" + std::string(WayName[int(Way)]) + Tail).c_str(), BM_Load,
                                                 Threads, Way, Large.Name, F.Name, Name, Large.Width, Large.Height)
                        ->Iterations(LargeIterations)
                        ->UseManualTime()
                        ->Unit(benchmark::kMillisecond);
            for (TWay Way : {TWay::AtFileDepth, TWay::Touch})
                benchmark::RegisterBenchmark(("Probe/" + std::string(WayName[int(Way)]) + Tail).c_str(), BM_Part,
                                             Threads, Way, F.Name, Name, Large.Width, Large.Height)
                    ->Iterations(LargeIterations)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
        }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintTable();
    return 0;
}
