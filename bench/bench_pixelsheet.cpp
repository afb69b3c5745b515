// Pixel access through the sheet against the same loop on raw row pointers, and
// loading a picture against just reading its bytes.

#include <pixelsheet/PixelSheet.h>

#include <pixelsheet/graphics/Bmp.h>
#include <pixelsheet/rtl/Rtl.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace pixelsheet;

namespace {

// Every picture and loop uses this size; the blur loops skip the one-pixel border so each
// neighbour read stays inside the sheet.
constexpr int W = 1920, H = 1080;

// Sizes the sheet and fills it from a seeded sequence, so a given seed always gives the same
// picture and different seeds give different ones.
void Fill(TPixelSheet& S, unsigned Seed)
{
    S.SetSize(W, H);
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) {
            // A 32-bit linear congruential step; unsigned arithmetic wraps modulo 2^32.
            Seed = Seed * 1664525u + 1013904223u;
            // Each pixel takes bits 8-15, 16-23 and 24-31 of the updated seed, one byte per field.
            S.WritePixel(X, Y, TPixel24{std::uint8_t(Seed >> 8), std::uint8_t(Seed >> 16), std::uint8_t(Seed >> 24)});
        }
}

// Holds the two pictures the blur loops read. The message handler is replaced with one that drops
// every message before filling, so nothing waits on a message box during setup.
struct TPair {
    TPixelSheet Display, Landscape;
    TPair()
    {
        rtl::SetMessageBoxHandler([](const std::string&, const std::string&) {});
        Fill(Display, 1);
        Fill(Landscape, 2);
    }
};

// Built on the first call and shared by every benchmark here; both blur loops write Display in
// place, so its bytes change from run to run.
TPair& Pictures()
{
    static TPair P;
    return P;
}

// Fifteen reads and one write per interior pixel, in place, as the blur does.
void BM_BlurPattern_PixelSheet(benchmark::State& State)
{
    // D is read and written in the same pass, so the left and upper neighbours it reads already
    // hold this pass's results.
    TPixelSheet& D = Pictures().Display;
    const TPixelSheet& L = Pictures().Landscape;
    for (auto _ : State) {
        for (int Y = 1; Y < H - 1; ++Y)
            for (int X = 1; X < W - 1; ++X) {
                // Which sheet each term reads from differs per channel; the raw-pointer loop uses
                // the same mix, so both loops touch the same bytes.
                const int R = D.ReadPixel(X - 1, Y).Red + D.ReadPixel(X, Y).Red + L.ReadPixel(X + 1, Y).Red +
                              D.ReadPixel(X, Y - 1).Red + L.ReadPixel(X, Y + 1).Red;
                const int G = D.ReadPixel(X - 1, Y).Green + D.ReadPixel(X, Y).Green + D.ReadPixel(X + 1, Y).Green +
                              L.ReadPixel(X, Y - 1).Green + L.ReadPixel(X, Y + 1).Green;
                const int B = D.ReadPixel(X - 1, Y).Blue + L.ReadPixel(X, Y).Blue + D.ReadPixel(X + 1, Y).Blue +
                              D.ReadPixel(X, Y - 1).Blue + L.ReadPixel(X, Y + 1).Blue;
                // Five bytes sum to at most 1275, so each quotient is at most 255 and fits the
                // byte.
                D.WritePixel(X, Y, TPixel24{std::uint8_t(B / 5), std::uint8_t(G / 5), std::uint8_t(R / 5)});
            }
        benchmark::ClobberMemory();
    }
    // One item per interior pixel: 1918 x 1078 = 2,067,604 per iteration.
    State.SetItemsProcessed(State.iterations() * (W - 2) * (H - 2));
}

// The same loop on raw pointers: the same address arithmetic written out by hand,
// so the difference is what the class costs.
void BM_BlurPattern_RawPointers(benchmark::State& State)
{
    // RowZero gives a const pointer; it is cast so the loop can write in place, as the class loop
    // does.
    std::uint8_t* const D0 = const_cast<std::uint8_t*>(Pictures().Display.RowZero());
    const std::uint8_t* const L0 = Pictures().Landscape.RowZero();
    // Both sheets are filled at the same size, and L reuses this stride.
    const std::ptrdiff_t Stride = Pictures().Display.RowStride();
    // Address = RowZero - Y * Stride + 3 * X; for X = 2, Y = 1 that is RowZero - Stride + 6.
    const auto D = [&](int X, int Y) { return D0 - Y * Stride + 3 * std::ptrdiff_t(X); };
    const auto L = [&](int X, int Y) { return L0 - Y * Stride + 3 * std::ptrdiff_t(X); };
    // Offsets of blue, green and red within each 3-byte pixel.
    enum { B, G, R };
    for (auto _ : State) {
        for (int Y = 1; Y < H - 1; ++Y)
            for (int X = 1; X < W - 1; ++X) {
                const int Red = D(X - 1, Y)[R] + D(X, Y)[R] + L(X + 1, Y)[R] + D(X, Y - 1)[R] + L(X, Y + 1)[R];
                const int Green = D(X - 1, Y)[G] + D(X, Y)[G] + D(X + 1, Y)[G] + L(X, Y - 1)[G] + L(X, Y + 1)[G];
                const int Blue = D(X - 1, Y)[B] + L(X, Y)[B] + D(X + 1, Y)[B] + D(X, Y - 1)[B] + L(X, Y + 1)[B];
                std::uint8_t* Out = D(X, Y);
                Out[B] = std::uint8_t(Blue / 5);
                Out[G] = std::uint8_t(Green / 5);
                Out[R] = std::uint8_t(Red / 5);
            }
        benchmark::ClobberMemory();
    }
    State.SetItemsProcessed(State.iterations() * (W - 2) * (H - 2));
}

// Saves Landscape once, under a name that holds the process id, and returns that same name on
// every later call.
std::string TestFile()
{
    static const std::string Name = [] {
        std::string N = "/tmp/bench-pixelsheet-" + std::to_string(::getpid()) + ".bmp";
        Pictures().Landscape.SaveToFile(N);
        return N;
    }();
    return Name;
}

void BM_Load24BitFile(benchmark::State& State)
{
    const std::string Name = TestFile();
    TPixelSheet Sheet;
    for (auto _ : State) {
        Sheet.LoadFromFile(Name);
        benchmark::DoNotOptimize(Sheet.RowZero());
    }
    // Counts the bytes the sheet's Dib reports after the last load, not the file's length.
    State.SetBytesProcessed(State.iterations() * std::int64_t(Sheet.Dib().SizeInBytes()));
}

// The floor: open the file and read all its bytes into a buffer.
void BM_ReadFileBytes(benchmark::State& State)
{
    const std::string Name = TestFile();
    std::vector<std::uint8_t> Buffer;
    for (auto _ : State) {
        const int Fd = ::open(Name.c_str(), O_RDONLY);
        // The size comes from seeking to the end; seeking back to the start comes before the read.
        const off_t Size = ::lseek(Fd, 0, SEEK_END);
        ::lseek(Fd, 0, SEEK_SET);
        Buffer.resize(std::size_t(Size));
        ssize_t Got = ::read(Fd, Buffer.data(), Buffer.size());
        benchmark::DoNotOptimize(Got);
        ::close(Fd);
        benchmark::DoNotOptimize(Buffer.data());
    }
    // Counts the file's length once per iteration.
    State.SetBytesProcessed(State.iterations() * std::int64_t(Buffer.size()));
}

BENCHMARK(BM_BlurPattern_PixelSheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlurPattern_RawPointers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load24BitFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFileBytes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Deletes the picture file after all benchmarks have run; TestFile returns the name it made on
    // first use.
    std::remove(TestFile().c_str());
    return 0;
}
