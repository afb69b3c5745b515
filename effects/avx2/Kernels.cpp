// The AVX2 kernels (x86-64-v3): thirty-two pixels a step for the tint and the
// flare (the width-generic ones of x86/), the blur a row at a time with two rows
// to a register; the cross-fade in CrossFade.cpp. Chosen at run time where the
// processor has AVX2, BMI1, BMI2 and FMA.

#include "BlurScan.h"
#include "KernelTable.h"
#include "Mix.h"
#include "Runs.h"
#include "TintPlan.h"
#include "avx2/Avx2.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "x86/Immintrin.h"
#include "x86/Targets.h"

PIXELSHEET_TARGET_BEGIN(PIXELSHEET_TARGET_AVX2)

#include "Walks.h"
#include "x86/Flare.h"
#include "x86/Simd128.h"
#include "x86/Simd256.h"
#include "x86/Tint.h"

namespace pixelsheet::effects::avx2 {
namespace {

using TSimd = x86::TSimd256;
using x86::TSimd128;

void Tint(TPixelSheet& Display, const TPixelSheet& Landscape, std::int32_t W, TRows Rows, const TMix& Mix)
{
    x86::Tint<TSimd, 1>(Display, Landscape, W, Rows, Mix);
}

void Flare(TPixelSheet& Display, const TPixelSheet& Lens, const TFlareArea& A) { x86::Flare<TSimd>(Display, Lens, A); }

// ---- The blur a row at a time (see BlurScan.h) ----------------------------------

// Runs of 16 bytes of two rows side by side: the upper row in the lower 128-bit
// lane, the lower row PairLag runs behind it in the upper one (its upper samples
// are then blurred), eight words of each in the unpacks' halves lo (bytes 0-7)
// and hi (8-15). Runs of 32 bytes of one row would chain the two lanes, four
// halves in turn with lane crossings between them: about a tenth slower,
// measured. Against the wavefront of 32 rows this replaces (the samples
// transposed into lanes and the results back, more shuffles than the processor
// has room for), some 0.85 of the time at 1920 x 1080 and 0.9 at 3840 x 2160.
struct TScanConstants {
    __m256i Weight, Magic, Scale, Carry;
};
inline TScanConstants ScanConstants()
{
    using blurscan::Tables;
    auto Words = [](const auto& T) { return TSimd::Table16(reinterpret_cast<const std::uint8_t*>(T)); };
    return {Words(Tables.Weight), Words(Tables.Magic), Words(Tables.Scale), Words(Tables.Carry)};
}
// The bytes of B where Mask's top bit is set, of A elsewhere. Spelled out: the
// compiler otherwise tests each mask byte against zero first.
inline __m256i BlendBytes(__m256i A, __m256i B, __m256i Mask)
{
    __m256i R;
    asm("vpblendvb %3, %2, %1, %0" : "=x"(R) : "x"(A), "xm"(B), "x"(Mask));
    return R;
}
inline __m256i Div5Power(__m256i N, const TScanConstants& K)
{
    return _mm256_mulhi_epu16(_mm256_mulhi_epu16(N, K.Magic), K.Scale);
}
inline __m256i TwoRuns(const std::uint8_t* Lo, const std::uint8_t* Hi)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(TSimd128::Load(Lo)), TSimd128::Load(Hi), 1);
}
// The two runs of the samples A (lower lane) and B, A's first byte with the
// channel Phase; Last holds the runs before (their hi), and becomes theirs.
inline __attribute__((always_inline)) __m256i ScanPair(const blurscan::TSamples& A, const blurscan::TSamples& B,
                                                       int Phase, __m256i& Last, const TScanConstants K)
{
    // Both runs start on the same channel (see PairLag).
    const std::uint8_t* IsBlue = blurscan::Tables.IsBlue + Phase;
    const __m256i Centre = BlendBytes(TwoRuns(A.D, B.D), TwoRuns(A.L, B.L), TSimd::Table16(IsBlue));
    const __m256i Right = BlendBytes(TwoRuns(A.D + 3, B.D + 3), TwoRuns(A.L + 3, B.L + 3), TSimd::Table16(IsBlue + 1));
    const __m256i Up = BlendBytes(TwoRuns(A.Du, B.Du), TwoRuns(A.La, B.La), TSimd::Table16(IsBlue + 2));
    const __m256i Down = TwoRuns(A.Lb, B.Lb);
    // X, the weighted sums, then T.
    auto T = [&](__m256i Cr, __m256i Ud) {
        const __m256i X = _mm256_add_epi16(_mm256_maddubs_epi16(Cr, K.Weight), _mm256_maddubs_epi16(Ud, K.Weight));
        return _mm256_add_epi16(_mm256_add_epi16(X, _mm256_slli_si256(X, 6)), _mm256_slli_si256(X, 12));
    };
    const __m256i Tlo = T(_mm256_unpacklo_epi8(Centre, Right), _mm256_unpacklo_epi8(Up, Down));
    const __m256i Thi = T(_mm256_unpackhi_epi8(Centre, Right), _mm256_unpackhi_epi8(Up, Down));
    const __m256i Lo = Div5Power(_mm256_add_epi16(_mm256_shuffle_epi8(Last, K.Carry), Tlo), K);
    Last = Div5Power(_mm256_add_epi16(_mm256_shuffle_epi8(Lo, K.Carry), Thi), K);
    return _mm256_packus_epi16(Lo, Last);
}

// The rows Y .. Y + 2 Pairs - 1, two to a pair of lanes, each pair PairLag + 1
// runs behind the one above; a lone row takes both lanes.
template <int Pairs, bool Lone = false>
void ScanRows(TPixelSheet& Dp, const TPixelSheet& Lp, const TBlurArea& Area, std::int32_t Y)
{
    static_assert(Pairs == 1 || (Pairs <= 3 && !Lone));
    constexpr int Run = 16;
    constexpr int Rows = Lone ? 1 : 2 * Pairs;
    const TScanConstants K = ScanConstants();
    const blurscan::TBand<Rows, Run> Band(Dp, Lp, Area, Y);
    // The border pixel's bytes as the words 5 to 7 of each lane.
    auto Border = [&](int R) {
        const std::uint8_t* P = Band.D[R + 1];
        return _mm256_setr_epi16(0, 0, 0, 0, 0, P[0], P[1], P[2], 0, 0, 0, 0, 0, 0, 0, 0);
    };
    __m256i Last[Pairs];
    for (int P = 0; P < Pairs; ++P)
        Last[P] = Lone ? _mm256_broadcastsi128_si256(_mm256_castsi256_si128(Border(0)))
                       : _mm256_permute2x128_si256(Border(2 * P), Border(2 * P + 1), 0x20);
    // Step S: pair P's upper row at run S - P (Lag + 1), its lower row Lag runs
    // behind, with the channels of the upper one's. A lane without a run of its
    // own reads the other's samples and keeps its chain.
    constexpr int Lag = Lone ? 0 : blurscan::PairLag;
    const std::ptrdiff_t Full = Band.Full;
    auto Step = [&](std::ptrdiff_t S) {
        for (int P = 0; P < Pairs; ++P) {
            const std::ptrdiff_t Ja = S - P * (Lag + 1), Jb = Ja - Lag;
            const bool HasA = Ja >= 0 && Ja < Full, HasB = Jb >= 0 && Jb < Full;
            if (!HasA && !HasB)
                continue;
            const int Ra = Lone ? 0 : 2 * P, Rb = Lone ? 0 : 2 * P + 1;
            const blurscan::TSamples A = HasA ? Band.At(Ra, Ja) : Band.At(Rb, Jb);
            const blurscan::TSamples B = HasB ? Band.At(Rb, Jb) : Band.At(Ra, Ja);
            const __m256i Before = Last[P];
            const __m256i Out = ScanPair(A, B, Band.Phase(HasA ? Ja : Jb), Last[P], K);
            if (HasA)
                TSimd128::Store(Band.Out(Ra, Ja), _mm256_castsi256_si128(Out));
            else
                Last[P] = _mm256_blend_epi32(Before, Last[P], 0xF0);
            if (!Lone && HasB)
                TSimd128::Store(Band.Out(Rb, Jb), _mm256_extracti128_si256(Out, 1));
            else if (!Lone)
                Last[P] = _mm256_blend_epi32(Last[P], Before, 0xF0);
        }
    };
    const std::ptrdiff_t Behind = (Pairs - 1) * (Lag + 1) + Lag, Steps = Full + Behind;
    std::ptrdiff_t S = 0;
    for (; S < Steps && (S < Behind || S % 3 != 0); ++S)
        Step(S);
    // Every row has a run: three steps at a time from a multiple of three, with
    // the channels known. Loads are what these steps run short of, so nothing
    // they use stays in memory: the chains are plain variables (an array, even
    // one indexed by constants, stays in memory), the constants are pinned to
    // registers once per iteration, and the rows are two bases and their strides
    // (one pointer per row would not fit the registers). Spilled, the three came
    // to 17 loads from the stack a pair of runs, and the steps took 1.2 times as
    // long.
    {
        std::ptrdiff_t Sd = Band.D[1] - Band.D[0], Sl = Band.L[1] - Band.L[0];
        std::uint8_t* Da = Band.D[0] + 3 + 16 * S;
        const std::uint8_t* La = Band.L[0] + 3 + 16 * S;
        __m256i Chain0 = Last[0], Chain1 = Last[Pairs > 1 ? 1 : 0], Chain2 = Last[Pairs - 1];
        __m256i Weight = K.Weight, Magic = K.Magic, Scale = K.Scale, Carry = K.Carry;
        for (; S + 2 < Full; S += 3) {
            asm("" : "+x"(Weight), "+x"(Magic), "+x"(Scale), "+x"(Carry));
            asm("" : "+r"(Da), "+r"(La), "+r"(Sd), "+r"(Sl));
            const TScanConstants Pinned{Weight, Magic, Scale, Carry};
            // Row I of the band's D and L (from row Y - 1) at this iteration's
            // first run.
            auto DRow = [&](int I) { return Da + I * Sd; };
            auto LRow = [&](int I) { return La + I * Sl; };
            auto At = [&](int R, std::ptrdiff_t Off) {
                return blurscan::TSamples{DRow(R + 1) + Off, DRow(R) + Off, LRow(R + 1) + Off, LRow(R) + Off,
                                          LRow(R + 2) + Off};
            };
            auto PairStep = [&]<int U, int P>(std::integral_constant<int, U>, std::integral_constant<int, P>,
                                              __m256i & Chain) __attribute__((always_inline))
            {
                constexpr std::ptrdiff_t Oa = 16 * (U - P * (Lag + 1)), Ob = Oa - 16 * Lag;
                constexpr int Ra = Lone ? 0 : 2 * P, Rb = Lone ? 0 : 2 * P + 1;
                const __m256i Out = ScanPair(At(Ra, Oa), At(Rb, Ob), ((U - P * (Lag + 1)) % 3 + 3) % 3, Chain, Pinned);
                TSimd128::Store(DRow(Ra + 1) + Oa, _mm256_castsi256_si128(Out));
                if (!Lone)
                    TSimd128::Store(DRow(Rb + 1) + Ob, _mm256_extracti128_si256(Out, 1));
            };
            [&]<int... U>(std::integer_sequence<int, U...>) __attribute__((always_inline))
            {
                (([&] {
                     PairStep(std::integral_constant<int, U>{}, std::integral_constant<int, 0>{}, Chain0);
                     if constexpr (Pairs > 1)
                         PairStep(std::integral_constant<int, U>{}, std::integral_constant<int, 1>{}, Chain1);
                     if constexpr (Pairs > 2)
                         PairStep(std::integral_constant<int, U>{}, std::integral_constant<int, 2>{}, Chain2);
                 }()),
                 ...);
            }
            (std::make_integer_sequence<int, 3>{});
            Da += 48;
            La += 48;
        }
        Last[0] = Chain0;
        if constexpr (Pairs > 1)
            Last[1] = Chain1;
        if constexpr (Pairs > 2)
            Last[2] = Chain2;
    }
    for (; S < Steps; ++S)
        Step(S);
    // The ends of the rows, row by row, each lane taking the same run.
    for (int R = 0; R < Rows; ++R) {
        __m256i Chain = Last[R / 2];
        if (!Lone)
            Chain = R % 2 == 0 ? _mm256_permute2x128_si256(Chain, Chain, 0x00)
                               : _mm256_permute2x128_si256(Chain, Chain, 0x11);
        blurscan::EndOfRow(Band, R, [&](const blurscan::TSamples& Copy, int Phase, std::uint8_t* Out) {
            TSimd128::Store(Out, _mm256_castsi256_si128(ScanPair(Copy, Copy, Phase, Chain, K)));
        });
    }
}

}  // namespace

// Six rows at a time, three pairs of lanes (two were 1.05 to 1.08 times as slow;
// four run out of registers and are slower still); then two pairs, a pair, and a
// lone row.
void Blur(TPixelSheet& D, const TPixelSheet& L, const TBlurArea& A)
{
    std::int32_t Y = A.Y0;
    for (; Y + 6 <= A.Y1; Y += 6)
        ScanRows<3>(D, L, A, Y);
    for (; Y + 4 <= A.Y1; Y += 4)
        ScanRows<2>(D, L, A, Y);
    for (; Y + 2 <= A.Y1; Y += 2)
        ScanRows<1>(D, L, A, Y);
    for (; Y < A.Y1; ++Y)
        ScanRows<1, true>(D, L, A, Y);
}

const TKernelTable Table = {CrossFade, Tint, Blur, Flare, TFadeCells::With};

}  // namespace pixelsheet::effects::avx2

PIXELSHEET_TARGET_END
