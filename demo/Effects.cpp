#include "Effects.h"

#include "rtl/Rtl.h"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <vector>

#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif

namespace effects {

namespace {

// ---- The extended-precision mix ---------------------------------------------------
//
// out = trunc(a * wp + b * wq) with wp = p * c, wq = (100 - p) * c in 80-bit
// extended. Every product a * wp depends on one byte only, so the 256 products
// of each weight are formed once per run; a channel is then one addition and one
// truncation of two of them, exactly the operations of the per-pixel formula.
//
// Cheaper still: the rounding errors of the weights, products and sum are below
// 2^-54 while the exact mix N / 100 (N = a * p + b * (100 - p), an integer) is
// either a whole number or at least 0.01 away from one. So the result is
// floor(N / 100), found with integer arithmetic, except where N is a multiple of
// 100: there the extended sum may fall just below the whole number, and only
// those channels take the extended sum. At positions 0, 25, 50, 75 and 100 the
// weights are exact, and so are all products and sums: no channel needs it.
struct TMix {
    explicit TMix(int Position)
        : P(std::clamp(Position, 0, 100)), Q(100 - P), Exact(P % 25 == 0), Dense(std::gcd(P, 100) >= 10)
    {
        const long double C = 0.01L;
        const long double Wp = P * C, Wq = Q * C;
        for (int V = 0; V < 256; ++V) {
            A[V] = V * Wp;
            B[V] = V * Wq;
        }
        if (Exact)
            return;
        // How much each whole-number mix drops, 0 or 1; 0 for every other pair.
        Drop.assign(65536, 0);
        for (int Va = 0; Va < 256; ++Va)
            for (int Vb = 0; Vb < 256; ++Vb) {
                const int N = Va * P + Vb * Q;
                if (N % 100 == 0)
                    Drop[std::size_t(Va << 8 | Vb)] = std::uint8_t(N / 100 - Extended(std::uint8_t(Va), std::uint8_t(Vb)));
            }
    }
    std::uint8_t Extended(std::uint8_t Va, std::uint8_t Vb) const
    {
        return std::uint8_t(rtl::Trunc(A[Va] + B[Vb]));
    }

    int P, Q;
    bool Exact;
    // One channel in ten or more is a whole-number mix: correcting every channel
    // without a branch beats picking out the few.
    bool Dense;
    long double A[256], B[256];
    std::vector<std::uint8_t> Drop;
};

// Mixes Count bytes: Out[i] = trunc(Ka[i] * wp + Kb[i] * wq).
void MixBytes(const std::uint8_t* Ka, const std::uint8_t* Kb, std::uint8_t* Out, std::size_t Count, const TMix& Mix)
{
    std::size_t I = 0;
#if defined(__SSSE3__)
    const std::uint8_t* const Drop = Mix.Drop.data();
    // Bytes of a and b interleaved, multiplied by (p, q) and summed pairwise:
    // N in 16 bits (at most 25500). N / 100 = (N * 41944) >> 22 for every N up
    // to 43690.
    const __m128i Weights = _mm_set1_epi16(std::int16_t(Mix.P | (Mix.Q << 8)));
    const __m128i Reciprocal = _mm_set1_epi16(std::int16_t(41944));
    const __m128i Hundred = _mm_set1_epi16(100);
    for (; I + 16 <= Count; I += 16) {
        const __m128i Va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Ka + I));
        const __m128i Vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Kb + I));
        const __m128i Nlo = _mm_maddubs_epi16(_mm_unpacklo_epi8(Va, Vb), Weights);
        const __m128i Nhi = _mm_maddubs_epi16(_mm_unpackhi_epi8(Va, Vb), Weights);
        const __m128i Mlo = _mm_srli_epi16(_mm_mulhi_epu16(Nlo, Reciprocal), 6);
        const __m128i Mhi = _mm_srli_epi16(_mm_mulhi_epu16(Nhi, Reciprocal), 6);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + I), _mm_packus_epi16(Mlo, Mhi));
        if (Mix.Exact || Mix.Dense)
            continue;
        const __m128i Zlo = _mm_cmpeq_epi16(Nlo, _mm_mullo_epi16(Mlo, Hundred));
        const __m128i Zhi = _mm_cmpeq_epi16(Nhi, _mm_mullo_epi16(Mhi, Hundred));
        for (unsigned Whole = unsigned(_mm_movemask_epi8(_mm_packs_epi16(Zlo, Zhi))); Whole != 0;
             Whole &= Whole - 1) {
            const std::size_t J = I + std::size_t(__builtin_ctz(Whole));
            Out[J] = std::uint8_t(Out[J] - Drop[Ka[J] << 8 | Kb[J]]);
        }
    }
    if (!Mix.Exact && Mix.Dense)
        for (std::size_t J = 0; J < I; ++J)
            Out[J] = std::uint8_t(Out[J] - Drop[Ka[J] << 8 | Kb[J]]);
#endif
    for (; I < Count; ++I)
        Out[I] = Mix.Extended(Ka[I], Kb[I]);
}

const std::uint8_t* Bytes(const std::vector<TPixel24>& Row) { return reinterpret_cast<const std::uint8_t*>(Row.data()); }
std::uint8_t* Bytes(std::vector<TPixel24>& Row) { return reinterpret_cast<std::uint8_t*>(Row.data()); }

// Exact division by 255 for 0 <= X <= 65025.
inline int Div255(int X) { return (X + 1 + (X >> 8)) >> 8; }

}  // namespace

// The mixes read whole rows into local buffers through ReadPixel, mix the bytes,
// and write the row back through WritePixel; each result depends only on its own
// pixel, so the row-by-row order gives the same bytes as any other.

void CrossFade(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs, int Position)
{
    const std::int32_t W = std::min({Display.Width(), Landscape.Width(), Leafs.Width()});
    const std::int32_t H = std::min({Display.Height(), Landscape.Height(), Leafs.Height()});
    if (W <= 0 || H <= 0)
        return;
    const TMix Mix(Position);
    const auto N = static_cast<std::size_t>(W);
    std::vector<TPixel24> L(N), S(N), Out(N);
    for (std::int32_t Y = 0; Y < H; ++Y) {
        for (std::int32_t X = 0; X < W; ++X) {
            L[std::size_t(X)] = Leafs.ReadPixel(X, Y);
            S[std::size_t(X)] = Landscape.ReadPixel(X, Y);
        }
        MixBytes(Bytes(L), Bytes(S), Bytes(Out), 3 * N, Mix);
        for (std::int32_t X = 0; X < W; ++X)
            Display.WritePixel(X, Y, Out[std::size_t(X)]);
    }
}

void Tint(TPixelSheet& Display, const TPixelSheet& Landscape, int Position)
{
    const std::int32_t W = std::min(Display.Width(), Landscape.Width());
    const std::int32_t H = std::min(Display.Height(), Landscape.Height());
    if (W <= 0 || H <= 0)
        return;
    // The tint is the mix of the landscape (weight p) with a flat picture of the
    // target colour (weight 100 - p), in the same order of products and sum.
    const TMix Mix(Position);
    const TPixel24 Target{200, 255, 200};
    const auto N = static_cast<std::size_t>(W);
    const std::vector<TPixel24> T(N, Target);
    std::vector<TPixel24> S(N), Out(N);
    for (std::int32_t Y = 0; Y < H; ++Y) {
        for (std::int32_t X = 0; X < W; ++X)
            S[std::size_t(X)] = Landscape.ReadPixel(X, Y);
        MixBytes(Bytes(S), Bytes(T), Bytes(Out), 3 * N, Mix);
        for (std::int32_t X = 0; X < W; ++X)
            Display.WritePixel(X, Y, Out[std::size_t(X)]);
    }
}

void Blur(TPixelSheet& Display, const TPixelSheet& Landscape)
{
    const std::int32_t W = std::min(Display.Width(), Landscape.Width());
    const std::int32_t H = std::min(Display.Height(), Landscape.Height());
    if (W - 2 <= 0 || H - 2 <= 0)
        return;
    TPixelSheet& D = Display;
    const TPixelSheet& L = Landscape;
    // Row by row rather than column by column: either way the left and upper
    // neighbours of a pixel are already blurred and the right one is not, so the
    // bytes are the same, and rows run along the storage.
    for (std::int32_t Y = 1; Y < H - 1; ++Y) {
        for (std::int32_t X = 1; X < W - 1; ++X) {
            const int Red = (D.ReadPixel(X - 1, Y).Red + D.ReadPixel(X, Y).Red + L.ReadPixel(X + 1, Y).Red +
                             D.ReadPixel(X, Y - 1).Red + L.ReadPixel(X, Y + 1).Red) /
                            5;
            const int Green = (D.ReadPixel(X - 1, Y).Green + D.ReadPixel(X, Y).Green + D.ReadPixel(X + 1, Y).Green +
                               L.ReadPixel(X, Y - 1).Green + L.ReadPixel(X, Y + 1).Green) /
                              5;
            const int Blue = (D.ReadPixel(X - 1, Y).Blue + L.ReadPixel(X, Y).Blue + D.ReadPixel(X + 1, Y).Blue +
                              D.ReadPixel(X, Y - 1).Blue + L.ReadPixel(X, Y + 1).Blue) /
                             5;
            D.WritePixel(X, Y, TPixel24{std::uint8_t(Blue), std::uint8_t(Green), std::uint8_t(Red)});
        }
    }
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
    for (auto R = std::int32_t(R0); R < R1; ++R) {
        for (auto C = std::int32_t(C0); C < C1; ++C) {
            TPixel24 D = Display.ReadPixel(OriginX + C, OriginY + R);
            const TPixel24 Light = Lens.ReadPixel(C, R);
            D.Blue = std::uint8_t(D.Blue + Div255((255 - D.Blue) * Light.Blue));
            D.Red = std::uint8_t(D.Red + Div255((255 - D.Red) * Light.Red));
            D.Green = std::uint8_t(D.Green + Div255((255 - D.Green) * Light.Green));
            Display.WritePixel(OriginX + C, OriginY + R, D);
        }
    }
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
