#include "Effects.h"
#include "EffectKernels.h"
#include "Kernels.h"

#include "rtl/Rtl.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace effects {

// ---- Kernel choice ----------------------------------------------------------------

namespace kernels {
namespace {

bool Supported(TKernel Kernel)
{
    switch (Kernel) {
    case TKernel::Scalar: return true;
#if defined(PIXELSHEET_EFFECTS_X86)
    case TKernel::Sse41: return true;  // the build's baseline
    case TKernel::Avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
               __builtin_cpu_supports("avx512vbmi2");
#else
    case TKernel::Sse41:
    case TKernel::Avx512: return false;
#endif
    }
    return false;
}

TKernel Best()
{
    for (TKernel K : {TKernel::Avx512, TKernel::Sse41})
        if (Supported(K))
            return K;
    return TKernel::Scalar;
}

const TKernelTable& TableOf(TKernel Kernel)
{
    switch (Kernel) {
#if defined(PIXELSHEET_EFFECTS_X86)
    case TKernel::Sse41: return sse41::Table;
    case TKernel::Avx512: return avx512::Table;
#endif
    default: return scalar::Table;
    }
}

// The kernel in use, chosen on first use rather than during static
// initialisation (a program may call an effect from its own static objects).
// Racing first calls all choose the same kernel, so plain atomic stores do.
constexpr int Unchosen = -1;
std::atomic<int> Chosen{Unchosen};

}  // namespace

bool Available(TKernel Kernel) { return Supported(Kernel); }

TKernel Current()
{
    int K = Chosen.load(std::memory_order_acquire);
    if (K == Unchosen) {
        K = int(Best());
        int Expected = Unchosen;
        if (!Chosen.compare_exchange_strong(Expected, K, std::memory_order_acq_rel))
            K = Expected;
    }
    return TKernel(K);
}

void Force(TKernel Kernel)
{
    if (Available(Kernel))
        Chosen.store(int(Kernel), std::memory_order_release);
}

void Reset() { Chosen.store(int(Best()), std::memory_order_release); }

}  // namespace kernels

namespace {
const TKernelTable& Kernels() { return kernels::TableOf(kernels::Current()); }
}  // namespace

// ---- The effects: clipping, then the kernel ------------------------------------------
//
// Each result depends only on its own pixel in the mixes and the flare, so any
// order of pixels gives the same bytes. The vector kernels go along the storage:
// bottom row first, each row left to right, so that every picture is read and
// written at rising addresses. Going top down instead (falling from row to
// row) was measured about twice as slow on 4K pictures.

void CrossFade(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs, int Position)
{
    const std::int32_t W = std::min({Display.Width(), Landscape.Width(), Leafs.Width()});
    const std::int32_t H = std::min({Display.Height(), Landscape.Height(), Leafs.Height()});
    if (W <= 0 || H <= 0)
        return;
    Kernels().CrossFade(Display, Landscape, Leafs, W, H, TMix(Position));
}

void Tint(TPixelSheet& Display, const TPixelSheet& Landscape, int Position)
{
    const std::int32_t W = std::min(Display.Width(), Landscape.Width());
    const std::int32_t H = std::min(Display.Height(), Landscape.Height());
    if (W <= 0 || H <= 0)
        return;
    // The tint is the mix of the landscape (weight p) with a flat picture of the
    // target colour (weight 100 - p), in the same order of products and sum.
    Kernels().Tint(Display, Landscape, W, H, TMix(Position));
}

void Blur(TPixelSheet& Display, const TPixelSheet& Landscape)
{
    const std::int32_t W = std::min(Display.Width(), Landscape.Width());
    const std::int32_t H = std::min(Display.Height(), Landscape.Height());
    if (W - 2 <= 0 || H - 2 <= 0)
        return;
    Kernels().Blur(Display, Landscape, W, H);
}

void LightFlare(TPixelSheet& Display, const TPixelSheet& Lens, std::int32_t OriginX, std::int32_t OriginY)
{
    // Lens columns C0..C1-1 and rows R0..R1-1 fall on the display.
    const std::int64_t C0 = std::max<std::int64_t>(0, -std::int64_t(OriginX));
    const std::int64_t R0 = std::max<std::int64_t>(0, -std::int64_t(OriginY));
    const std::int64_t C1 = std::min<std::int64_t>(Lens.Width(), std::int64_t(Display.Width()) - OriginX);
    const std::int64_t R1 = std::min<std::int64_t>(Lens.Height(), std::int64_t(Display.Height()) - OriginY);
    if (C0 >= C1 || R0 >= R1)
        return;
    Kernels().Flare(
        Display, Lens,
        TFlareArea{OriginX, OriginY, std::int32_t(C0), std::int32_t(C1), std::int32_t(R0), std::int32_t(R1)});
}

TFlarePlace DrawFlarePlace(std::int32_t Width, std::int32_t Height, std::int32_t LensWidth, std::int32_t LensHeight)
{
    // A range below 1 draws 0; the difference is clamped so that it cannot wrap.
    auto Range = [](std::int32_t Size, std::int32_t Part) {
        return std::int32_t(std::clamp<std::int64_t>(std::int64_t(Size) - Part, 0, INT32_MAX));
    };
    TFlarePlace Place;
    Place.X = rtl::Random(Range(Width, LensWidth));
    Place.Y = rtl::Random(Range(Height, LensHeight));
    return Place;
}

void Noise(TPixelSheet& Display, std::int32_t Width, std::int32_t Height)
{
    const std::int32_t W = std::min(Width, Display.Width());
    const std::int32_t H = std::min(Height, Display.Height());
    if (W <= 0 || H <= 0)
        return;
    for (int I = 0; I < NoiseBatch; ++I) {
        const std::int32_t X = rtl::Random(W);
        const std::int32_t Y = rtl::Random(H);
        TPixel24 P;
        P.Blue = std::uint8_t(rtl::Random(256));
        P.Red = std::uint8_t(rtl::Random(256));
        P.Green = std::uint8_t(rtl::Random(256));
        Display.WritePixel(X, Y, P);
    }
}

}  // namespace effects
