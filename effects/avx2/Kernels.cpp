// The AVX2 kernels (x86-64-v3): thirty-two pixels a step for the tint and the
// flare, the blur a row at a time with two rows to a register. Chosen at run
// time where the processor has AVX2, BMI1, BMI2 and FMA.
//
// The target region opens only after every header is included (as in the
// AVX-512 kernels): the inline functions of the headers keep the baseline
// encoding wherever the linker takes its one copy from.

#include "BlurScan.h"
#include "Mix.h"
#include "Runs.h"
#include "TintDrops.h"
#include "avx2/Avx2.h"
#include "sse41/Sse41.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "Immintrin.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,fma")
#endif

namespace pixelsheet::effects::avx2 {
namespace {

using sse41::Load;
using sse41::Store;

// Pixels a step of the tint and the flare: 96 bytes, three registers.
constexpr int Run32 = 32;

inline __m256i Load256(const std::uint8_t* P) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P)); }
inline void Store256(std::uint8_t* P, __m256i V) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(P), V); }
// A 16-byte table in both lanes (byte shuffles look up within their own lane).
inline __m256i Both(__m128i V) { return _mm256_broadcastsi128_si256(V); }

// floor(N / 100) for 16-bit N <= 25500, as in the SSE kernels.
inline __m256i Div100(__m256i N) { return _mm256_srli_epi16(_mm256_mulhi_epu16(N, _mm256_set1_epi16(5243)), 3); }

// ---- Tint -----------------------------------------------------------------------------

// The drop masks of the SSE tint, each 16-byte half in both lanes.
struct TTintMasks {
    __m256i Lo, Hi;
};
inline __m256i MaskBits(const TTintMasks& M, __m256i Index, __m256i S)
{
    return _mm256_blendv_epi8(_mm256_shuffle_epi8(M.Lo, Index), _mm256_shuffle_epi8(M.Hi, Index), S);
}

struct TTint256 {
    __m256i Weights, T[3];
    // Remainder: the magic numbers of each 16-bit lane, for the words the
    // unpacks of register J leave in their low and high halves.
    __m256i Magic[3][2];
    // Lookup: the masks, and all ones on the green channels.
    TTintMasks Pale, Full;
    __m256i G[3];
    // Compare: Count values for each byte, its target's own (the last one
    // repeated), and all ones on the channels whose target has values that
    // drop.
    int Count;
    bool Everywhere;  // both targets have values that drop
    __m256i Value[MostCompared][3], Has[3];
};

template <TTintDrops Drops>
inline void TintBlock(const TPixel24* In, TPixel24* Out, const TTint256& K)
{
    const __m256i BitOf = Both(_mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128));
    const __m256i Five = _mm256_set1_epi8(0x1F), Seven = _mm256_set1_epi8(7);
    for (int J = 0; J < 3; ++J) {
        const __m256i S = Load256(Bytes(In) + 32 * J);
        const __m256i Nlo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(S, K.T[J]), K.Weights);
        const __m256i Nhi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(S, K.T[J]), K.Weights);
        if constexpr (Drops == TTintDrops::Remainder) {
            // The floor and its drop from one multiplication, as in the SSE tint:
            // floor(N m / 2^22) with m = 41943 where the byte's whole-number mixes
            // drop, 41944 where they do not.
            Store256(Bytes(Out) + 32 * J,
                     _mm256_packus_epi16(_mm256_srli_epi16(_mm256_mulhi_epu16(Nlo, K.Magic[J][0]), 6),
                                         _mm256_srli_epi16(_mm256_mulhi_epu16(Nhi, K.Magic[J][1]), 6)));
            continue;
        }
        const __m256i Mlo = Div100(Nlo), Mhi = Div100(Nhi);
        __m256i V = _mm256_packus_epi16(Mlo, Mhi);
        // Adding all ones where a byte drops subtracts the drop.
        if constexpr (Drops == TTintDrops::Compare) {
            __m256i Hit = _mm256_cmpeq_epi8(S, K.Value[0][J]);
            for (int I = 1; I < K.Count; ++I)
                Hit = _mm256_or_si256(Hit, _mm256_cmpeq_epi8(S, K.Value[I][J]));
            if (!K.Everywhere)
                Hit = _mm256_and_si256(Hit, K.Has[J]);
            V = _mm256_add_epi8(V, Hit);
        } else if constexpr (Drops == TTintDrops::Lookup) {
            const __m256i Index = _mm256_and_si256(_mm256_srli_epi16(S, 3), Five);
            const __m256i Mask = _mm256_blendv_epi8(MaskBits(K.Pale, Index, S), MaskBits(K.Full, Index, S), K.G[J]);
            const __m256i Bit = _mm256_shuffle_epi8(BitOf, _mm256_and_si256(S, Seven));
            V = _mm256_add_epi8(V, _mm256_cmpeq_epi8(_mm256_and_si256(Mask, Bit), Bit));
        }
        Store256(Bytes(Out) + 32 * J, V);
    }
}

template <TTintDrops Drops>
void TintRows(TPixelSheet& Display, const TPixelSheet& Landscape, std::int32_t W, std::int32_t H, const TTint256& K)
{
    for (std::int32_t Y = H - 1; Y >= 0; --Y)
        ForEachRun<Run32>(0, W, [&](std::int32_t X, auto R) {
            TPixel24 S[Run32], Out[Run32];
            ReadRun(Landscape, X, Y, S, R);
            TintBlock<Drops>(S, Out, K);
            WriteRun(Display, X, Y, Out, R);
        });
}

void Tint(TPixelSheet& Display, const TPixelSheet& Landscape, std::int32_t W, std::int32_t H, const TMix& Mix)
{
    TTint256 K;
    K.Weights = _mm256_set1_epi16(std::int16_t(Mix.P | (Mix.Q << 8)));
    // The three registers of a step start at Blue, Red and Green (32 = 2 mod 3);
    // byte I of a step is green where I % 3 == 1.
    alignas(32) std::uint8_t Target[96], Green[96];
    for (int I = 0; I < 96; ++I) {
        Target[I] = std::uint8_t(I % 3 == 1 ? TintGreen : TintBlue);
        Green[I] = I % 3 == 1 ? 0xFF : 0;
    }
    for (int J = 0; J < 3; ++J)
        K.T[J] = Load256(Target + 32 * J);
    const TTintPlan Plan = TintPlan(Mix);
    if (Plan.Drops == TTintDrops::None)
        return TintRows<TTintDrops::None>(Display, Landscape, W, H, K);
    // Where every whole-number mix of a target drops, or none does, the drops
    // come with the floor from one multiplication, cheaper than any comparison.
    if (Plan.AllWhole) {
        // Within each 128-bit lane the low unpack takes bytes 0-7 and the high one
        // 8-15: word I of half Half of register J is byte 32 J + 16 (I / 8) +
        // 8 Half + I % 8 of the step.
        alignas(32) std::uint16_t Magic[3][2][16];
        for (int J = 0; J < 3; ++J)
            for (int Half = 0; Half < 2; ++Half)
                for (int I = 0; I < 16; ++I)
                    Magic[J][Half][I] = Plan.Has(32 * J + 16 * (I / 8) + 8 * Half + I % 8) ? 41943 : 41944;
        for (int J = 0; J < 3; ++J)
            for (int Half = 0; Half < 2; ++Half)
                K.Magic[J][Half] = Load256(reinterpret_cast<const std::uint8_t*>(Magic[J][Half]));
        return TintRows<TTintDrops::Remainder>(Display, Landscape, W, H, K);
    }
    K.Everywhere = Plan.Everywhere();
    alignas(32) std::uint8_t Has[96];
    for (int B = 0; B < 96; ++B)
        Has[B] = Plan.Has(B) ? 0xFF : 0;
    for (int J = 0; J < 3; ++J)
        K.Has[J] = Load256(Has + 32 * J);
    if (Plan.Drops == TTintDrops::Compare) {
        K.Count = Plan.Most;
        alignas(32) std::uint8_t Value[96];
        for (int I = 0; I < Plan.Most; ++I) {
            for (int B = 0; B < 96; ++B)
                Value[B] = Plan.Value(I, B);
            for (int J = 0; J < 3; ++J)
                K.Value[I][J] = Load256(Value + 32 * J);
        }
        return TintRows<TTintDrops::Compare>(Display, Landscape, W, H, K);
    }
    K.Pale = {Both(Load(Plan.Masks[0])), Both(Load(Plan.Masks[0] + 16))};
    K.Full = {Both(Load(Plan.Masks[1])), Both(Load(Plan.Masks[1] + 16))};
    for (int J = 0; J < 3; ++J)
        K.G[J] = Load256(Green + 32 * J);
    TintRows<TTintDrops::Lookup>(Display, Landscape, W, H, K);
}

// ---- Flare ----------------------------------------------------------------------------

// The screen blend of the SSE kernel, 32 pixels a step.
inline void FlareBlock(const TPixel24* Dp, const TPixel24* Lp, TPixel24* Out)
{
    const __m256i Zero = _mm256_setzero_si256(), Full = _mm256_set1_epi16(255);
    const __m256i Magic = _mm256_set1_epi16(std::int16_t(-32639));  // 32897
    for (int J = 0; J < 3; ++J) {
        const __m256i Dv = Load256(Bytes(Dp) + 32 * J), Lv = Load256(Bytes(Lp) + 32 * J);
        const __m256i Dlo = _mm256_unpacklo_epi8(Dv, Zero), Dhi = _mm256_unpackhi_epi8(Dv, Zero);
        const __m256i Xlo = _mm256_mullo_epi16(_mm256_sub_epi16(Full, Dlo), _mm256_unpacklo_epi8(Lv, Zero));
        const __m256i Xhi = _mm256_mullo_epi16(_mm256_sub_epi16(Full, Dhi), _mm256_unpackhi_epi8(Lv, Zero));
        const __m256i Lo = _mm256_add_epi16(Dlo, _mm256_srli_epi16(_mm256_mulhi_epu16(Xlo, Magic), 7));
        const __m256i Hi = _mm256_add_epi16(Dhi, _mm256_srli_epi16(_mm256_mulhi_epu16(Xhi, Magic), 7));
        Store256(Bytes(Out) + 32 * J, _mm256_packus_epi16(Lo, Hi));
    }
}

void Flare(TPixelSheet& Display, const TPixelSheet& Lens, const TFlareArea& A)
{
    for (std::int32_t R = A.R1 - 1; R >= A.R0; --R) {
        const std::int32_t Y = A.OriginY + R;
        ForEachRun<Run32>(A.C0, A.C1, [&](std::int32_t C, auto Part) {
            TPixel24 Dp[Run32], Lp[Run32], Out[Run32];
            ReadRun(Display, A.OriginX + C, Y, Dp, Part);
            ReadRun(Lens, C, R, Lp, Part);
            FlareBlock(Dp, Lp, Out);
            WriteRun(Display, A.OriginX + C, Y, Out, Part);
        });
    }
}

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
    auto Words = [](const auto& T) { return Both(Load(reinterpret_cast<const std::uint8_t*>(T))); };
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
    return _mm256_inserti128_si256(_mm256_castsi128_si256(Load(Lo)), Load(Hi), 1);
}
// The two runs of the samples A (lower lane) and B, A's first byte with the
// channel Phase; Last holds the runs before (their hi), and becomes theirs.
inline __attribute__((always_inline)) __m256i ScanPair(const blurscan::TSamples& A, const blurscan::TSamples& B,
                                                       int Phase, __m256i& Last, const TScanConstants K)
{
    // Both runs start on the same channel (see PairLag).
    const std::uint8_t* IsBlue = blurscan::Tables.IsBlue + Phase;
    const __m256i Centre = BlendBytes(TwoRuns(A.D, B.D), TwoRuns(A.L, B.L), Both(Load(IsBlue)));
    const __m256i Right = BlendBytes(TwoRuns(A.D + 3, B.D + 3), TwoRuns(A.L + 3, B.L + 3), Both(Load(IsBlue + 1)));
    const __m256i Up = BlendBytes(TwoRuns(A.Du, B.Du), TwoRuns(A.La, B.La), Both(Load(IsBlue + 2)));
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
void ScanRows(TPixelSheet& Dp, const TPixelSheet& Lp, std::int32_t W, std::int32_t Y)
{
    static_assert(Pairs == 1 || (Pairs <= 3 && !Lone));
    constexpr int Run = 16;
    constexpr int Rows = Lone ? 1 : 2 * Pairs;
    const TScanConstants K = ScanConstants();
    const blurscan::TBand<Rows, Run> Band(Dp, Lp, W, Y);
    // The border pixel's bytes as the words 5 to 7 of each lane.
    auto Border = [&](int R) {
        const std::uint8_t* P = Band.D[R + 1];
        return _mm256_setr_epi16(0, 0, 0, 0, 0, P[0], P[1], P[2], 0, 0, 0, 0, 0, 0, 0, 0);
    };
    __m256i Last[Pairs];
    for (int P = 0; P < Pairs; ++P)
        Last[P] = Lone ? Both(_mm256_castsi256_si128(Border(0)))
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
                Store(Band.Out(Ra, Ja), _mm256_castsi256_si128(Out));
            else
                Last[P] = _mm256_blend_epi32(Before, Last[P], 0xF0);
            if (!Lone && HasB)
                Store(Band.Out(Rb, Jb), _mm256_extracti128_si256(Out, 1));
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
                Store(DRow(Ra + 1) + Oa, _mm256_castsi256_si128(Out));
                if (!Lone)
                    Store(DRow(Rb + 1) + Ob, _mm256_extracti128_si256(Out, 1));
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
            Store(Out, _mm256_castsi256_si128(ScanPair(Copy, Copy, Phase, Chain, K)));
        });
    }
}

// Six rows at a time, three pairs of lanes (two were 1.05 to 1.08 times as slow;
// four run out of registers and are slower still); then two pairs, a pair, and a
// lone row.
void Blur(TPixelSheet& D, const TPixelSheet& L, std::int32_t W, std::int32_t H)
{
    std::int32_t Y = 1;
    for (; Y + 6 <= H - 1; Y += 6)
        ScanRows<3>(D, L, W, Y);
    for (; Y + 4 <= H - 1; Y += 4)
        ScanRows<2>(D, L, W, Y);
    for (; Y + 2 <= H - 1; Y += 2)
        ScanRows<1>(D, L, W, Y);
    for (; Y < H - 1; ++Y)
        ScanRows<1, true>(D, L, W, Y);
}

}  // namespace

const TKernelTable Table = {CrossFade, Tint, Blur, Flare};

}  // namespace pixelsheet::effects::avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
