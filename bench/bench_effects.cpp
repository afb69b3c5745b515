// Each effect at 1920 x 1080 and 3840 x 2160, beside
//  - Copy: a memcpy of (bytes read + bytes written) / 2 of the effect, so that it
//    reads and writes as much memory as the effect does: the limit;
//  - Literal: the plain per-pixel loop of the effect.
// Compare within one run only; the machine is shared.

#include "EffectKernels.h"
#include "Effects.h"
#include "LiteralEffects.h"

#include "rtl/Rtl.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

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

TSize SizeOf(const benchmark::State& State) { return Sizes[State.range(0)]; }
void Label(benchmark::State& State, double BytesPerPixel)
{
    const TSize S = SizeOf(State);
    State.SetLabel(std::to_string(S.W) + "x" + std::to_string(S.H));
    State.SetBytesProcessed(std::int64_t(State.iterations()) * std::int64_t(BytesPerPixel * S.W * S.H));
}

// The limit: a memcpy of Bytes per pixel.
void Copy(benchmark::State& State, double BytesPerPixel)
{
    const TSize S = SizeOf(State);
    const auto N = std::size_t(BytesPerPixel * S.W * S.H);
    std::vector<std::uint8_t> From(N, 1), To(N, 2);
    for (auto _ : State) {
        std::memcpy(To.data(), From.data(), N);
        benchmark::DoNotOptimize(To.data());
        benchmark::ClobberMemory();
    }
    Label(State, BytesPerPixel);
}

// ---- Cross-fade: reads 6 bytes a pixel, writes 3 -------------------------------------
void CrossFadeCopy(benchmark::State& State) { Copy(State, 4.5); }
template <bool Literal>
void CrossFade(benchmark::State& State)
{
    const TSize S = SizeOf(State);
    const auto Landscape = Picture(S, 1), Leafs = Picture(S, 2), Display = Picture(S, 3);
    const int P = int(State.range(1));
    for (auto _ : State) {
        if constexpr (Literal)
            LiteralCrossFade(*Display, *Landscape, *Leafs, P);
        else
            effects::CrossFade(*Display, *Landscape, *Leafs, P);
        benchmark::ClobberMemory();
    }
    Label(State, 4.5);
}

// The same on the sixteen-pixel kernel, beside the best one of this processor.
template <void (*Effect)(benchmark::State&)>
void OnSse41(benchmark::State& State)
{
    effects::kernels::Force(effects::kernels::TKernel::Sse41);
    Effect(State);
    effects::kernels::Reset();
}

// ---- Tint: reads 3, writes 3 -------------------------------------------------------
void TintCopy(benchmark::State& State) { Copy(State, 3); }
template <bool Literal>
void Tint(benchmark::State& State)
{
    const TSize S = SizeOf(State);
    const auto Landscape = Picture(S, 1), Display = Picture(S, 3);
    const int P = int(State.range(1));
    for (auto _ : State) {
        if constexpr (Literal)
            LiteralTint(*Display, *Landscape, P);
        else
            effects::Tint(*Display, *Landscape, P);
        benchmark::ClobberMemory();
    }
    Label(State, 3);
}

// ---- Blur: reads the display and the landscape, writes the display -------------------
void BlurCopy(benchmark::State& State) { Copy(State, 4.5); }
template <bool Literal>
void Blur(benchmark::State& State)
{
    const TSize S = SizeOf(State);
    const auto Landscape = Picture(S, 1), Display = Picture(S, 3);
    for (auto _ : State) {
        if constexpr (Literal)
            literal::LiteralBlur(*Display, *Landscape);
        else
            effects::Blur(*Display, *Landscape);
        benchmark::ClobberMemory();
    }
    Label(State, 4.5);
}

// ---- Light flare with a lens as large as the picture: reads 6, writes 3 --------------
void FlareCopy(benchmark::State& State) { Copy(State, 4.5); }
template <bool Literal>
void Flare(benchmark::State& State)
{
    const TSize S = SizeOf(State);
    const auto Lens = Picture(S, 1), Display = Picture(S, 3), Fresh = Picture(S, 3);
    for (auto _ : State) {
        // A fresh display each time, or the flares would saturate it to white.
        State.PauseTiming();
        for (std::int32_t Y = 0; Y < S.H; ++Y)
            std::memcpy(Fresh->ScanLine(Y), Display->ScanLine(Y), std::size_t(Display->RowStride()));
        State.ResumeTiming();
        const effects::TFlarePlace At = effects::DrawFlarePlace(S.W, S.H, S.W, S.H);
        if constexpr (Literal)
            literal::LiteralFlare(*Fresh, *Lens, At.X, At.Y);
        else
            effects::LightFlare(*Fresh, *Lens, At.X, At.Y);
        benchmark::ClobberMemory();
    }
    Label(State, 4.5);
}

// ---- Noise: writes 10001 pixels ----------------------------------------------------
void NoiseCopy(benchmark::State& State)
{
    std::vector<std::uint8_t> From(3 * 10001 / 2, 1), To(3 * 10001 / 2, 2);
    for (auto _ : State) {
        std::memcpy(To.data(), From.data(), To.size());
        benchmark::DoNotOptimize(To.data());
        benchmark::ClobberMemory();
    }
    State.SetLabel(std::to_string(SizeOf(State).W) + "x" + std::to_string(SizeOf(State).H));
}
template <bool Literal>
void Noise(benchmark::State& State)
{
    const TSize S = SizeOf(State);
    const auto Display = Picture(S, 3);
    rtl::SetRandSeed(1);
    for (auto _ : State) {
        if constexpr (Literal)
            literal::LiteralNoise(*Display, S.W, S.H);
        else
            effects::Noise(*Display, S.W, S.H);
        benchmark::ClobberMemory();
    }
    State.SetLabel(std::to_string(S.W) + "x" + std::to_string(S.H));
}

// ---- One slider step: the 4K cross-fade, then the present step into a 1920 x 1080
// client area of 4 bytes a pixel, the source being the landscape's clip rectangle.
void SliderStep(benchmark::State& State)
{
    const TSize S{3840, 2160};
    const auto Landscape = Picture(S, 1), Leafs = Picture(S, 2), Display = Picture(S, 3);
    std::vector<std::uint8_t> Client(std::size_t(1920) * 1080 * 4);
    TSurfaceCanvas Window;
    Window.SetSurface(TPixelSurface{Client.data(), 1920 * 4, 1920, 1080, 4});
    int P = 0;
    for (auto _ : State) {
        P = (P + 1) % 101;
        effects::CrossFade(*Display, *Landscape, *Leafs, P);
        Window.CopyRect(Window.GetClipBox(), Display->Canvas(), Landscape->Canvas().ClipRect());
        benchmark::DoNotOptimize(Client.data());
        benchmark::ClobberMemory();
    }
    State.SetLabel("3840x2160 into 1920x1080");
}

// The present step alone, to tell its share of the slider step.
void PresentStep(benchmark::State& State)
{
    const TSize S{3840, 2160};
    const auto Landscape = Picture(S, 1), Display = Picture(S, 3);
    std::vector<std::uint8_t> Client(std::size_t(1920) * 1080 * 4);
    TSurfaceCanvas Window;
    Window.SetSurface(TPixelSurface{Client.data(), 1920 * 4, 1920, 1080, 4});
    for (auto _ : State) {
        Window.CopyRect(Window.GetClipBox(), Display->Canvas(), Landscape->Canvas().ClipRect());
        benchmark::DoNotOptimize(Client.data());
        benchmark::ClobberMemory();
    }
    State.SetLabel("3840x2160 into 1920x1080");
}

void BySize(benchmark::internal::Benchmark* B)
{
    B->ArgNames({"size"})->Unit(benchmark::kMillisecond);
    for (int I = 0; I < 2; ++I)
        B->Arg(I);
}
// Position 50 has exact weights and the fewest channels to finish in extended
// arithmetic; multiples of 20 the most (one channel in five); 37 is typical,
// 5 has the most of those picked out one by one.
void BySizeAndPosition(benchmark::internal::Benchmark* B)
{
    B->ArgNames({"size", "p"})->Unit(benchmark::kMillisecond);
    for (int I = 0; I < 2; ++I)
        for (int P : {50, 37, 5, 10, 20})
            B->Args({I, P});
}
void BySizeTint(benchmark::internal::Benchmark* B)
{
    B->ArgNames({"size", "p"})->Unit(benchmark::kMillisecond);
    for (int I = 0; I < 2; ++I)
        for (int P : {50, 37, 20})
            B->Args({I, P});
}

BENCHMARK(CrossFadeCopy)->Apply(BySize);
BENCHMARK(CrossFade<false>)->Name("CrossFade")->Apply(BySizeAndPosition);
BENCHMARK(CrossFade<true>)
    ->Name("CrossFadeLiteral")
    ->ArgNames({"size", "p"})
    ->Unit(benchmark::kMillisecond)
    ->Args({0, 37})
    ->Args({1, 37});
BENCHMARK(OnSse41<CrossFade<false>>)->Name("CrossFadeSse41")->Apply(BySizeAndPosition);
BENCHMARK(TintCopy)->Apply(BySize);
BENCHMARK(Tint<false>)->Name("Tint")->Apply(BySizeTint);
BENCHMARK(OnSse41<Tint<false>>)->Name("TintSse41")->Apply(BySizeTint);
BENCHMARK(Tint<true>)
    ->Name("TintLiteral")
    ->ArgNames({"size", "p"})
    ->Unit(benchmark::kMillisecond)
    ->Args({0, 37})
    ->Args({1, 37});
BENCHMARK(BlurCopy)->Apply(BySize);
BENCHMARK(Blur<false>)->Name("Blur")->Apply(BySize);
BENCHMARK(Blur<true>)->Name("BlurLiteral")->Apply(BySize);
BENCHMARK(FlareCopy)->Apply(BySize);
BENCHMARK(Flare<false>)->Name("Flare")->Apply(BySize);
BENCHMARK(Flare<true>)->Name("FlareLiteral")->Apply(BySize);
BENCHMARK(NoiseCopy)->Apply(BySize);
BENCHMARK(Noise<false>)->Name("Noise")->Apply(BySize);
BENCHMARK(Noise<true>)->Name("NoiseLiteral")->Apply(BySize);
BENCHMARK(SliderStep)->Unit(benchmark::kMillisecond);
BENCHMARK(PresentStep)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
