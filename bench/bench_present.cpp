// The present step, the stretching copy of a picture into a window's client image
// (cmSrcCopy), beside a one-thread memcpy of the bytes it writes, timed right
// before it on hot buffers. Each iteration is timed alone and the least time
// counts; the counter x_copy is that time over the copy's least time. The cases:
// 4K halved into 1920 x 1080, a 441 x 363 picture doubled and into a window of
// 517 x 401, and a 16384 x 8192 picture shrunk to 1920 x 1080, each into 4 and 3 bytes a pixel, on one thread
// and on the library's own choice.
// Compare within one run only; the machine is shared.

#include <pixelsheet/graphics/Graphics.h>
#include <pixelsheet/rtl/Parallel.h>

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace pixelsheet;

namespace {

using TClock = std::chrono::steady_clock;

struct TCase {
    const char* Name;
    std::int32_t SourceW, SourceH, DestW, DestH;
};
constexpr TCase Cases[] = {
    {"4K", 3840, 2160, 1920, 1080},
    {"Small", 441, 363, 882, 726},
    {"Window", 441, 363, 517, 401},
    {"Huge", 16384, 8192, 1920, 1080},
};

// A source picture of random bytes, one per size and depth, made once.
const std::vector<std::uint8_t>& SourceBytes(std::int32_t W, std::int32_t H, int Bpp)
{
    static std::map<std::string, std::vector<std::uint8_t>> All;
    std::vector<std::uint8_t>& B = All[std::to_string(W) + "x" + std::to_string(H) + "/" + std::to_string(Bpp)];
    if (B.empty()) {
        B.resize(std::size_t(W) * std::size_t(H) * std::size_t(Bpp));
        std::mt19937 Gen(1);
        for (std::uint8_t& V : B)
            V = std::uint8_t(Gen());
    }
    return B;
}

using benchsupport::LeastSeconds;

void Present(benchmark::State& State, TCase Case, int SourceBpp, int DestBpp, int Threads)
{
    const auto& Bytes = SourceBytes(Case.SourceW, Case.SourceH, SourceBpp);
    const TPixelSurface Source{const_cast<std::uint8_t*>(Bytes.data()), std::ptrdiff_t(Case.SourceW) * SourceBpp,
                               Case.SourceW, Case.SourceH, SourceBpp};
    const std::size_t Written = std::size_t(Case.DestW) * std::size_t(Case.DestH) * std::size_t(DestBpp);
    std::vector<std::uint8_t> Client(Written, 0), From(Written, 1);
    const TPixelSurface Dest{Client.data(), std::ptrdiff_t(Case.DestW) * DestBpp, Case.DestW, Case.DestH, DestBpp};
    const TRect DestRect{0, 0, Case.DestW, Case.DestH}, SourceRect{0, 0, Case.SourceW, Case.SourceH};
    const std::vector<TRect> Clip{DestRect};
    rtl::SetThreads(Threads);
    const double Copy = LeastSeconds(20, [&] { std::memcpy(Client.data(), From.data(), Written); });
    double Least = 1e30;
    for (auto _ : State) {
        const auto Start = TClock::now();
        StretchBlt(Dest, DestRect, Clip, Source, SourceRect, TCopyMode::cmSrcCopy);
        benchmark::ClobberMemory();
        const double Seconds = std::chrono::duration<double>(TClock::now() - Start).count();
        State.SetIterationTime(Seconds);
        Least = std::min(Least, Seconds);
    }
    rtl::SetThreads(0);
    State.counters["least_ms"] = 1e3 * Least;
    State.counters["copy_ms"] = 1e3 * Copy;
    State.counters["x_copy"] = Least / Copy;
}

}  // namespace

int main(int argc, char** argv)
{
    for (const TCase& Case : Cases)
        for (int SourceBpp : {3, 4})
            for (int DestBpp : {4, 3})
                for (int Threads : {1, 0}) {
                    const std::string Name = std::string("Present/") + Case.Name + "/" + std::to_string(SourceBpp) +
                                             "to" + std::to_string(DestBpp) + (Threads == 1 ? "/1thread" : "/auto");
                    benchmark::RegisterBenchmark(
                        Name.c_str(),
                        [=](benchmark::State& State) {
                            State.SetLabel(std::to_string(Case.SourceW) + "x" + std::to_string(Case.SourceH) +
                                           " into " + std::to_string(Case.DestW) + "x" + std::to_string(Case.DestH));
                            Present(State, Case, SourceBpp, DestBpp, Threads);
                        })
                        ->UseManualTime()
                        ->Unit(benchmark::kMillisecond);
                }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
