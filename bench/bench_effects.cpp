// Every effect on every kernel this build and processor offer, and on the default
// choice (each effect's kernel measured at its first call), at 1920 x 1080 and
// 3840 x 2160, each beside its copy limit: a memcpy, on hot buffers, of
// (bytes read + bytes written) / 2 of the effect, timed right before it.
// Iterations are timed one by one and the least time counts, which shrugs off
// most of a shared machine's noise; the counter x_copy is that time over the
// least time of the copy timed beside it. After the run, a table of them all,
// each over the least copy of its size in the whole run, the slider step per
// kernel and the default choice of each effect.
// Compare within one run only; the machine is shared.
//
//   bench_effects [--benchmark_filter=...]   the plain loops are Literal/...

#include <pixelsheet/effects/EffectKernels.h>
#include <pixelsheet/effects/Effects.h>
#include "BenchSupport.h"
#include "LiteralEffects.h"

#include <pixelsheet/rtl/Rtl.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace pixelsheet;

namespace {

using effects::kernels::TEffect;
using effects::kernels::TKernel;
using TClock = std::chrono::steady_clock;

// The mixes' plain loops in long double where it is the 80-bit format, else in
// the integer model.
#if defined(PIXELSHEET_LITERAL_EXTENDED)
using literal::LiteralCrossFade;
using literal::LiteralTint;
#else
constexpr auto LiteralCrossFade = literal::ModelCrossFade;
constexpr auto LiteralTint = literal::ModelTint;
#endif

struct TSize {
    std::int32_t W, H;
};
constexpr TSize Sizes[] = {{1920, 1080}, {3840, 2160}};
std::string SizeName(TSize S) { return std::to_string(S.W) + "x" + std::to_string(S.H); }

std::unique_ptr<TPixelSheet> Picture(TSize Size, std::uint32_t Seed)
{
    rtl::SetMessageBoxHandler([](const std::string&, const std::string&) {});
    auto S = std::make_unique<TPixelSheet>();
    S->SetSize(Size.W, Size.H);
    std::mt19937 Gen(Seed);
    for (std::int32_t Y = 0; Y < Size.H; ++Y) {
        auto* Row = static_cast<std::uint8_t*>(S->ScanLine(Y));
        for (std::int32_t I = 0; I < S->RowStride(); ++I)
            Row[I] = std::uint8_t(Gen());
    }
    return S;
}

// The pictures of one size, made once for all benchmarks of that size.
struct TPictures {
    std::unique_ptr<TPixelSheet> Landscape, Leafs, Display, Lens, Fresh;
};
TPictures& PicturesOf(int SizeIndex)
{
    static std::map<int, TPictures> All;
    TPictures& P = All[SizeIndex];
    if (!P.Landscape) {
        const TSize S = Sizes[SizeIndex];
        P = {Picture(S, 1), Picture(S, 2), Picture(S, 3), Picture(S, 4), Picture(S, 3)};
    }
    return P;
}

using benchsupport::LeastSeconds;
double CopySeconds(TSize S, double BytesPerPixel)
{
    const auto N = std::size_t(BytesPerPixel * S.W * S.H);
    std::vector<std::uint8_t> From(N, 1), To(N, 2);
    return LeastSeconds(20, [&] {
        std::memcpy(To.data(), From.data(), N);
        benchmark::DoNotOptimize(To.data());
        benchmark::ClobberMemory();
    });
}

// ---- What the benchmarks found, for the table at the end ---------------------------

// "CrossFade p=20 1920x1080" -> kernel name -> (ms, x_copy). In the table every
// ratio of a row is taken over the least copy time of the whole run for that
// size and amount, so that a busy moment of the machine during one copy does not
// tilt one kernel's ratio against another's.
struct TResult {
    double Ms, Ratio;
    std::string CopyKey;
};
std::map<std::string, double> LeastCopySeconds;
std::map<std::string, std::map<std::string, TResult>> Results;
std::vector<std::string> RowOrder;
void Record(const std::string& Row, const std::string& Column, TResult R, double CopySeconds = 0)
{
    if (!R.CopyKey.empty()) {
        auto [At, New] = LeastCopySeconds.emplace(R.CopyKey, CopySeconds);
        if (!New)
            At->second = std::min(At->second, CopySeconds);
    }
    if (Results.find(Row) == Results.end())
        RowOrder.push_back(Row);
    Results[Row][Column] = R;
}

// A kernel column: a forced kernel, the default choice, the default choice's
// first call (which measures the kernels), or the plain loop.
enum class TRunOn { Kernel, Default, FirstCall, Literal };
struct TColumn {
    TRunOn On;
    TKernel Kernel;
    std::string Name() const
    {
        switch (On) {
        case TRunOn::Kernel: return effects::kernels::Name(Kernel);
        case TRunOn::Default: return "Default";
        case TRunOn::FirstCall: return "First call";
        case TRunOn::Literal: return "Literal";
        }
        return "?";
    }
};
std::vector<TColumn> Columns()
{
    std::vector<TColumn> Out;
    for (TKernel K : effects::kernels::AllKernels)
        if (effects::kernels::Available(K))
            Out.push_back({TRunOn::Kernel, K});
    Out.push_back({TRunOn::Default, TKernel::Scalar});
    return Out;
}

// Runs Call once per iteration, timed alone (Prepare, untimed, before it), and
// reports the least time beside the copy limit of BytesPerPixel.
template <typename TPrepare, typename TCall>
void Measure(benchmark::State& State, const TColumn& Column, const std::string& Row, TSize Size, double BytesPerPixel,
             TPrepare&& Prepare, TCall&& Call)
{
    if (Column.On == TRunOn::Kernel)
        effects::kernels::Force(Column.Kernel);
    else
        effects::kernels::Reset();
    const double Copy = CopySeconds(Size, BytesPerPixel);
    double Least = 1e30;
    for (auto _ : State) {
        Prepare();
        if (Column.On == TRunOn::FirstCall)
            effects::kernels::Forget();
        const auto Start = TClock::now();
        Call();
        benchmark::ClobberMemory();
        const double Seconds = std::chrono::duration<double>(TClock::now() - Start).count();
        State.SetIterationTime(Seconds);
        Least = std::min(Least, Seconds);
    }
    effects::kernels::Reset();
    State.counters["least_ms"] = 1e3 * Least;
    State.counters["x_copy"] = Least / Copy;
    State.SetLabel(SizeName(Size));
    Record(Row + " " + SizeName(Size), Column.Name(),
           {1e3 * Least, Least / Copy, SizeName(Size) + (BytesPerPixel == 3 ? ", 3" : ", 4.5")}, Copy);
}
void Nothing() {}

// ---- The effects ------------------------------------------------------------------

// The cross-fade at the positions that differ in work: 50 has exact weights and
// nothing to finish; the others leave one channel in 100 (37), 25 (76), 20 (5),
// 10 (10) or 5 (20) a whole-number mix to decide in extended arithmetic.
constexpr int FadePositions[] = {5, 10, 20, 37, 50, 76};
// The tint at one position for each way the SSE4.1 and AVX2 kernels find its
// drops (see TintPlan): 37 has none to find, 41 compares each byte with the one
// value that drops, 48 looks the bytes up in the drop masks, and at 20 the drops
// are the whole-number mixes, found by their remainders.
constexpr int TintPositions[] = {20, 37, 41, 48};

// Benchmarks registered at the end of RegisterAll, sorted by size and row.
struct TPending {
    int Size, Row;
    std::string Name;
    std::function<void(benchmark::State&)> Run;
};
std::vector<TPending> Pending;
std::vector<std::string> Rows;
int Order(const std::string& Row)
{
    const auto At = std::find(Rows.begin(), Rows.end(), Row);
    if (At != Rows.end())
        return int(At - Rows.begin());
    Rows.push_back(Row);
    return int(Rows.size()) - 1;
}
template <typename TRun>
void Later(int Size, int Row, std::string Name, TRun&& Run)
{
    Pending.push_back({Size, Row, std::move(Name), std::forward<TRun>(Run)});
}

void RegisterAll()
{
    for (int Si = 0; Si < 2; ++Si) {
        const TSize S = Sizes[Si];
        std::vector<TColumn> Cols = Columns();
        Cols.push_back({TRunOn::FirstCall, TKernel::Scalar});
        Cols.push_back({TRunOn::Literal, TKernel::Scalar});
        for (const TColumn& C : Cols) {
            const bool Literal = C.On == TRunOn::Literal;
            // The plain loops and the first calls at one typical position only.
            const bool Few = Literal || C.On == TRunOn::FirstCall;
            for (int P : FadePositions) {
                if (Few && P != 37)
                    continue;
                const std::string Row = "CrossFade p=" + std::to_string(P);
                Later(Si, Order(Row), Row + "/" + C.Name() + "/" + SizeName(S), [=](benchmark::State& State) {
                    TPictures& Pic = PicturesOf(Si);
                    Measure(State, C, Row, S, 4.5, Nothing, [&] {
                        if (Literal)
                            LiteralCrossFade(*Pic.Display, *Pic.Landscape, *Pic.Leafs, P);
                        else
                            effects::CrossFade(*Pic.Display, *Pic.Landscape, *Pic.Leafs, P);
                    });
                });
            }
            for (int P : TintPositions) {
                if (Few && P != 37)
                    continue;
                const std::string Row = "Tint p=" + std::to_string(P);
                Later(Si, Order(Row), Row + "/" + C.Name() + "/" + SizeName(S), [=](benchmark::State& State) {
                    TPictures& Pic = PicturesOf(Si);
                    Measure(State, C, Row, S, 3, Nothing, [&] {
                        if (Literal)
                            LiteralTint(*Pic.Display, *Pic.Landscape, P);
                        else
                            effects::Tint(*Pic.Display, *Pic.Landscape, P);
                    });
                });
            }
            // The blur reads the display and the landscape and writes the display.
            Later(Si, Order("Blur"), "Blur/" + C.Name() + "/" + SizeName(S), [=](benchmark::State& State) {
                TPictures& Pic = PicturesOf(Si);
                Measure(State, C, "Blur", S, 4.5, Nothing, [&] {
                    if (Literal)
                        literal::LiteralBlur(*Pic.Display, *Pic.Landscape);
                    else
                        effects::Blur(*Pic.Display, *Pic.Landscape);
                });
            });
            // A lens as large as the picture on a fresh display each time (or the
            // flares would saturate it to white), at a place drawn as the window
            // draws it.
            Later(Si, Order("Flare"), "Flare/" + C.Name() + "/" + SizeName(S), [=](benchmark::State& State) {
                TPictures& Pic = PicturesOf(Si);
                effects::TFlarePlace At{};
                auto Prepare = [&] {
                    for (std::int32_t Y = 0; Y < S.H; ++Y)
                        std::memcpy(Pic.Fresh->ScanLine(Y), Pic.Display->ScanLine(Y),
                                    std::size_t(Pic.Display->RowStride()));
                    At = effects::DrawFlarePlace(S.W, S.H, S.W, S.H);
                };
                Measure(State, C, "Flare", S, 4.5, Prepare, [&] {
                    if (Literal)
                        literal::LiteralFlare(*Pic.Fresh, *Pic.Lens, At.X, At.Y);
                    else
                        effects::LightFlare(*Pic.Fresh, *Pic.Lens, At.X, At.Y);
                });
            });
        }
    }
    // A row's columns run one after another, so that they see the machine alike.
    std::stable_sort(Pending.begin(), Pending.end(), [](const TPending& A, const TPending& B) {
        return std::pair(A.Size, A.Row) < std::pair(B.Size, B.Row);
    });
    for (TPending& P : Pending)
        benchmark::RegisterBenchmark(P.Name.c_str(), std::move(P.Run))->UseManualTime()->Unit(benchmark::kMillisecond);
}

// ---- One slider step: the 4K cross-fade, then the present step into a 1920 x 1080
// client area of 4 bytes a pixel, the source being the landscape's clip rectangle;
// the position moves by one each step.
void RegisterSliderSteps()
{
    for (const TColumn& C : Columns())
        benchmark::RegisterBenchmark(
            ("SliderStep/" + C.Name()).c_str(),
            [=](benchmark::State& State) {
                TPictures& Pic = PicturesOf(1);
                std::vector<std::uint8_t> Client(std::size_t(1920) * 1080 * 4);
                TSurfaceCanvas Window;
                Window.SetSurface(TPixelSurface{Client.data(), 1920 * 4, 1920, 1080, 4});
                if (C.On == TRunOn::Kernel)
                    effects::kernels::Force(C.Kernel);
                int P = 0;
                // Every position counts: the slowest step and the mean.
                double Slowest = 0, Total = 0;
                std::int64_t Steps = 0;
                for (auto _ : State) {
                    P = (P + 1) % 101;
                    const auto Start = TClock::now();
                    effects::CrossFade(*Pic.Display, *Pic.Landscape, *Pic.Leafs, P);
                    Window.CopyRect(Window.GetClipBox(), Pic.Display->Canvas(), Pic.Landscape->Canvas().ClipRect());
                    benchmark::DoNotOptimize(Client.data());
                    benchmark::ClobberMemory();
                    const double Seconds = std::chrono::duration<double>(TClock::now() - Start).count();
                    State.SetIterationTime(Seconds);
                    Slowest = std::max(Slowest, Seconds);
                    Total += Seconds;
                    ++Steps;
                }
                effects::kernels::Reset();
                State.counters["mean_ms"] = 1e3 * Total / double(Steps);
                State.counters["slowest_ms"] = 1e3 * Slowest;
                State.SetLabel("3840x2160 into 1920x1080");
                Record("SliderStep (mean; slowest)", C.Name(), {1e3 * Total / double(Steps), 1e3 * Slowest, ""});
            })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0);
    // The present step alone, to tell its share.
    benchmark::RegisterBenchmark("PresentStep", [](benchmark::State& State) {
        TPictures& Pic = PicturesOf(1);
        std::vector<std::uint8_t> Client(std::size_t(1920) * 1080 * 4);
        TSurfaceCanvas Window;
        Window.SetSurface(TPixelSurface{Client.data(), 1920 * 4, 1920, 1080, 4});
        for (auto _ : State) {
            Window.CopyRect(Window.GetClipBox(), Pic.Display->Canvas(), Pic.Landscape->Canvas().ClipRect());
            benchmark::DoNotOptimize(Client.data());
            benchmark::ClobberMemory();
        }
        State.SetLabel("3840x2160 into 1920x1080");
    })->Unit(benchmark::kMillisecond);
}

// The noise: 10001 single pixels, on the default kernel (it has no other).
void RegisterNoise()
{
    for (bool Literal : {false, true})
        benchmark::RegisterBenchmark(Literal ? "Noise/Literal" : "Noise", [=](benchmark::State& State) {
            TPictures& Pic = PicturesOf(0);
            rtl::SetRandSeed(1);
            for (auto _ : State) {
                if (Literal)
                    literal::LiteralNoise(*Pic.Display, 1920, 1080);
                else
                    effects::Noise(*Pic.Display, 1920, 1080);
                benchmark::ClobberMemory();
            }
        })->Unit(benchmark::kMicrosecond);
}

void PrintTable()
{
    if (RowOrder.empty())
        return;
    std::vector<std::string> Names;
    for (const TColumn& C : Columns())
        Names.push_back(C.Name());
    Names.push_back("First call");
    Names.push_back("Literal");
    std::printf(
        "\nLeast time in ms (over the copy limit: the least copy of that size and amount in this run); "
        "the slider step: mean ms (slowest ms); First call: the default's first call, which measures the "
        "kernels\n\n");
    for (const auto& [Key, Seconds] : LeastCopySeconds)
        std::printf("copy limit %s bytes a pixel: %.3f ms\n", Key.c_str(), 1e3 * Seconds);
    std::printf("\n");
    std::printf("| what |");
    for (const std::string& N : Names)
        std::printf(" %s |", N.c_str());
    std::printf("\n|---|");
    for (std::size_t I = 0; I < Names.size(); ++I)
        std::printf("---|");
    std::printf("\n");
    for (const std::string& Row : RowOrder) {
        std::printf("| %s |", Row.c_str());
        const bool Step = Row.rfind("SliderStep", 0) == 0;
        for (const std::string& N : Names) {
            const auto Found = Results[Row].find(N);
            if (Found == Results[Row].end())
                std::printf(" |");
            else if (Step)
                std::printf(" %.2f (%.2f) |", Found->second.Ms, Found->second.Ratio);
            else
                std::printf(" %.3f (%.2fx) |", Found->second.Ms,
                            Found->second.Ms / (1e3 * LeastCopySeconds[Found->second.CopyKey]));
        }
        std::printf("\n");
    }
    std::printf("\nDefault choice:");
    for (TEffect E : effects::kernels::AllEffects)
        std::printf(" %s %s;", effects::kernels::Name(E), effects::kernels::Name(effects::kernels::Current(E)));
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    RegisterAll();
    RegisterSliderSteps();
    RegisterNoise();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintTable();
    return 0;
}
