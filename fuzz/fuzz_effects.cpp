// Runs the effects on pictures of sizes, positions and lens origins the input
// chooses, with every kernel the build and processor offer, and compares each
// one's storage byte for byte with the plain kernel's. Sizes lean toward the
// kernels' edges: 0, 1 and 2, and widths around their runs of 16 and 64 pixels
// and the blur's block groups.

#include <pixelsheet/effects/EffectKernels.h>
#include <pixelsheet/effects/Effects.h>

#include <pixelsheet/rtl/Rtl.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace pixelsheet;

namespace {

using effects::kernels::TKernel;

std::int32_t Dimension(FuzzedDataProvider& In)
{
    static constexpr std::int32_t Edges[] = {0,  1,  2,  3,  4,  15, 16, 17, 18, 31,  32,  33,  34,  49, 50,
                                             51, 63, 64, 65, 66, 67, 81, 82, 97, 129, 130, 131, 146, 210};
    if (In.ConsumeBool())
        return Edges[In.ConsumeIntegralInRange<std::size_t>(0, std::size(Edges) - 1)];
    return In.ConsumeIntegralInRange<std::int32_t>(0, 240);
}

// Rows of storage; a sheet 0 wide or high has none.
std::int32_t Rows(const TPixelSheet& S) { return S.Width() > 0 ? S.Height() : 0; }

// The whole storage of a sheet, row padding included, so that a stray write
// anywhere shows.
std::vector<std::uint8_t> Storage(TPixelSheet& S)
{
    std::vector<std::uint8_t> Out;
    for (std::int32_t Y = 0; Y < Rows(S); ++Y) {
        const auto* Row = static_cast<const std::uint8_t*>(S.ScanLine(Y));
        Out.insert(Out.end(), Row, Row + S.RowStride());
    }
    return Out;
}

void Restore(TPixelSheet& S, const std::vector<std::uint8_t>& Bytes)
{
    std::size_t At = 0;
    for (std::int32_t Y = 0; Y < Rows(S); ++Y, At += std::size_t(S.RowStride()))
        std::memcpy(S.ScanLine(Y), Bytes.data() + At, std::size_t(S.RowStride()));
}

std::unique_ptr<TPixelSheet> Picture(FuzzedDataProvider& In)
{
    auto S = std::make_unique<TPixelSheet>();
    const std::int32_t W = Dimension(In), H = Dimension(In);
    S->SetSize(W, H);
    // Pixels from the input while it lasts, then from a generator it seeds.
    std::uint64_t State = In.ConsumeIntegral<std::uint64_t>();
    for (std::int32_t Y = 0; Y < Rows(*S); ++Y) {
        auto* Row = static_cast<std::uint8_t*>(S->ScanLine(Y));
        for (std::int32_t I = 0; I < 3 * W; ++I) {
            State = State * 6364136223846793005u + 1442695040888963407u;
            Row[I] = In.remaining_bytes() > 0 ? In.ConsumeIntegral<std::uint8_t>() : std::uint8_t(State >> 56);
        }
    }
    return S;
}

[[noreturn]] void Mismatch(const char* Effect, TKernel Kernel)
{
    std::fprintf(stderr, "%s: kernel %s differs from the plain kernel\n", Effect, effects::kernels::Name(Kernel));
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    static const bool Quiet = [] {
        rtl::SetMessageBoxHandler([](const std::string&, const std::string&) {});
        return true;
    }();
    (void)Quiet;
    FuzzedDataProvider In(Data, Size);
    // Positions and origins first, so that short inputs still vary them.
    const int Fade = In.ConsumeIntegralInRange<int>(-20, 120);
    const int Tint = In.ConsumeBool() ? In.ConsumeIntegral<int>() : In.ConsumeIntegralInRange<int>(0, 100);
    const std::int32_t OriginX = In.ConsumeIntegralInRange<std::int32_t>(-300, 300);
    const std::int32_t OriginY =
        In.ConsumeBool() ? In.ConsumeIntegral<std::int32_t>() : In.ConsumeIntegralInRange<std::int32_t>(-300, 300);
    const auto Display = Picture(In), Landscape = Picture(In), Leafs = Picture(In), Lens = Picture(In);
    const std::vector<std::uint8_t> Start = Storage(*Display);

    // Each effect from the same display, plain kernel first.
    struct TEffect {
        const char* Name;
        void (*Run)(TPixelSheet&, TPixelSheet&, TPixelSheet&, TPixelSheet&, int, int, std::int32_t, std::int32_t);
    };
    static constexpr TEffect Effects[] = {
        {"cross-fade", [](TPixelSheet& D, TPixelSheet& S, TPixelSheet& L, TPixelSheet&, int P, int, std::int32_t,
                          std::int32_t) { effects::CrossFade(D, S, L, P); }},
        {"tint", [](TPixelSheet& D, TPixelSheet& S, TPixelSheet&, TPixelSheet&, int, int P, std::int32_t,
                    std::int32_t) { effects::Tint(D, S, P); }},
        {"blur",
         [](TPixelSheet& D, TPixelSheet& S, TPixelSheet&, TPixelSheet&, int, int, std::int32_t, std::int32_t) {
             effects::Blur(D, S);
             effects::Blur(D, S);
         }},
        {"flare", [](TPixelSheet& D, TPixelSheet&, TPixelSheet&, TPixelSheet& Lens, int, int, std::int32_t X,
                     std::int32_t Y) { effects::LightFlare(D, Lens, X, Y); }},
    };
    for (const TEffect& E : Effects) {
        std::vector<std::uint8_t> Plain;
        for (TKernel K : effects::kernels::AllKernels) {
            if (!effects::kernels::Available(K))
                continue;
            effects::kernels::Force(K);
            Restore(*Display, Start);
            E.Run(*Display, *Landscape, *Leafs, *Lens, Fade, Tint, OriginX, OriginY);
            if (K == TKernel::Scalar)
                Plain = Storage(*Display);
            else if (Storage(*Display) != Plain)
                Mismatch(E.Name, K);
        }
    }
    effects::kernels::Reset();
    // The noise clips to the display whatever the area asked for.
    Restore(*Display, Start);
    effects::Noise(*Display, Landscape->Width() + OriginX, Landscape->Height() + (OriginY & 0xFF));
    return 0;
}
