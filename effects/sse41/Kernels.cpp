// The SSE4.1 kernels (the x86-64-v2 baseline every x86-64 build is compiled
// for): sixteen pixels a step, and the blur a row at a time, three rows
// interleaved. The tint and the compared cross-fade are the width-generic ones
// of x86/.

#include "BlurScan.h"
#include "FadePlan.h"
#include "KernelTable.h"
#include "Mix.h"
#include "Runs.h"
#include "TintPlan.h"

#include <algorithm>
#include <cstdint>

#if !defined(__SSE4_1__)
#error "the SSE4.1 kernels are built with the x86-64-v2 baseline"
#endif

#include "Walks.h"
#include "x86/ComparedFade.h"
#include "x86/Simd128.h"
#include "x86/Tint.h"

namespace pixelsheet::effects::sse41 {
namespace {

using TSimd = x86::TSimd128;
inline __m128i Load(const std::uint8_t* P) { return TSimd::Load(P); }
inline void Store(std::uint8_t* P, __m128i V) { TSimd::Store(P, V); }

// Pixels a block.
constexpr int Run = TSimd::Bytes;

// 48 mixed bytes: Out = floor((a * p + b * q) / 100), and (unless the weights
// are exact, when nothing can drop) a bit per byte set where that quotient is
// exact: the candidates for a drop, whose cells (a | b << 8) >> Shift go to
// Index (see FadePlan.h). Hundred comes in a register so that the
// compiler keeps the one multiplication instead of a chain of shifts and adds.
template <bool Exact>
inline std::uint64_t MixFloor48(const std::uint8_t* Ka, const std::uint8_t* Kb, __m128i (&Out)[3], __m128i Weights,
                                __m128i Hundred, __m128i Shift, std::uint16_t* Index)
{
    std::uint64_t Whole = 0;
    for (int J = 0; J < 3; ++J) {
        const __m128i Va = Load(Ka + 16 * J), Vb = Load(Kb + 16 * J);
        // Bytes of a and b interleaved, multiplied by (p, q) and summed pairwise:
        // N in 16 bits.
        const __m128i Wlo = _mm_unpacklo_epi8(Va, Vb), Whi = _mm_unpackhi_epi8(Va, Vb);
        const __m128i Nlo = _mm_maddubs_epi16(Wlo, Weights), Nhi = _mm_maddubs_epi16(Whi, Weights);
        const __m128i Mlo = x86::Div100<TSimd>(Nlo), Mhi = x86::Div100<TSimd>(Nhi);
        Out[J] = _mm_packus_epi16(Mlo, Mhi);
        if constexpr (!Exact) {
            const __m128i Zlo = _mm_cmpeq_epi16(Nlo, _mm_mullo_epi16(Mlo, Hundred));
            const __m128i Zhi = _mm_cmpeq_epi16(Nhi, _mm_mullo_epi16(Mhi, Hundred));
            Whole |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_packs_epi16(Zlo, Zhi)))) << (16 * J);
            Store(reinterpret_cast<std::uint8_t*>(Index + 16 * J), _mm_srl_epi16(Wlo, Shift));
            Store(reinterpret_cast<std::uint8_t*>(Index + 16 * J + 8), _mm_srl_epi16(Whi, Shift));
        }
    }
    return Whole;
}

// The index of the lowest set bit of W != 0, as a 64-bit value (the builtin's
// int is sign-extended for each use as an index). Without BMI1 the instruction
// runs as BSF, which gives the same for W != 0.
inline std::uint64_t LowestBit(std::uint64_t W)
{
    std::uint64_t J;
    asm("tzcnt %1, %0" : "=r"(J) : "r"(W));
    return J;
}

// The cross-fade's parameters for one call.
struct TFade {
    __m128i Weights, Hundred, Shift;
    const std::uint8_t* Cell;
};

// A block's look-up tables on the stack: the cells of its 48 bytes, then 16
// entries of the never-dropping cell 0; and a sink of 64 bytes for the drops.
struct TBlockTables {
    alignas(16) std::uint16_t Index[64] = {};
    alignas(16) std::uint8_t Sink[64];
};

// A step of Blocks blocks of the cross-fade: the floor mix, less the drops of its
// whole-number mixes. These are looked up one at a time, lowest first, Slots of
// them a block unconditionally (see fadeplan::SlotsFor): the mask's bits 48 to 63
// are set, so lookups past the last candidate read cell 0 and write to the
// sink's unused end. Only a block with more candidates loops for the rest. The
// blocks' lookups are independent chains, interleaved. The drops go to the sink
// as bytes, which are subtracted from the block.
template <int Slots, int Blocks>
inline __attribute__((always_inline)) void CrossFadeStep(const TPixel24* L, const TPixel24* S, TPixel24* Out, int Count,
                                                         const TFade& F, TBlockTables (&T)[Blocks])
{
    constexpr bool Exact = Slots == 0;
    __m128i V[Blocks][3];
    std::uint64_t W[Blocks];
    for (int B = 0; B < Blocks; ++B)
        W[B] =
            MixFloor48<Exact>(Bytes(L + Run * B), Bytes(S + Run * B), V[B], F.Weights, F.Hundred, F.Shift, T[B].Index);
    if constexpr (!Exact) {
        constexpr std::uint64_t Real = (std::uint64_t(1) << 48) - 1;
        for (int B = 0; B < Blocks; ++B) {
            if (Count < Run * Blocks) {
                const int N = std::clamp(3 * (Count - Run * B), 0, 48);
                W[B] &= N == 48 ? Real : (std::uint64_t(1) << N) - 1;
            }
            W[B] |= ~Real;
            for (int J = 0; J < 3; ++J)
                Store(T[B].Sink + 16 * J, _mm_setzero_si128());
        }
        const std::uint8_t* Cell = F.Cell;
        auto Next = [&](int B) {
            const std::uint64_t J = LowestBit(W[B]);
            W[B] &= W[B] - 1;
            T[B].Sink[J] = Cell[T[B].Index[J]];
        };
#pragma GCC unroll 16
        for (int I = 0; I < Slots; ++I)
            for (int B = 0; B < Blocks; ++B)
                Next(B);
        if (((Blocks == 1 ? W[0] : W[0] | W[Blocks - 1]) & Real) != 0)
            for (int B = 0; B < Blocks; ++B)
                while (W[B] & Real)
                    Next(B);
        for (int B = 0; B < Blocks; ++B)
            for (int J = 0; J < 3; ++J)
                V[B][J] = _mm_sub_epi8(V[B][J], Load(T[B].Sink + 16 * J));
    }
    for (int B = 0; B < Blocks; ++B)
        for (int J = 0; J < 3; ++J)
            Store(Bytes(Out + Run * B) + 16 * J, V[B][J]);
}

inline __m128i OpaqueHundred()
{
    __m128i Hundred = _mm_set1_epi16(100);
    asm("" : "+x"(Hundred));
    return Hundred;
}

template <int Slots, int Blocks>
void CrossFadeRows(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs, std::int32_t W,
                   TRows Rows, const TFade& F)
{
    TBlockTables T[Blocks];
    FadeRows<Run * Blocks>(
        Display, Landscape, Leafs, W,
        Rows, [&](const TPixel24* L, const TPixel24* S, TPixel24* Out, int Count) __attribute__((always_inline)) {
            CrossFadeStep<Slots, Blocks>(L, S, Out, Count, F, T);
        });
}

void CrossFade(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs, std::int32_t W, TRows Rows,
               const TFadePlan& Plan)
{
    TFade F{TSimd::Set16(Plan.Mix.Weights()), OpaqueHundred(), _mm_setzero_si128(), nullptr};
    switch (Plan.Way) {
    case TFadeWay::Floor: return CrossFadeRows<0, 1>(Display, Landscape, Leafs, W, Rows, F);
    case TFadeWay::Compared: return x86::ComparedFade<TSimd>(Display, Landscape, Leafs, W, Rows, Plan);
    case TFadeWay::Dropping: break;
    }
    F.Shift = _mm_cvtsi32_si128(Plan.Shift);
    F.Cell = Plan.Cell;
    switch (Plan.Slots) {
    // At the densest positions two blocks a step, whose lookups overlap: a tenth
    // or more faster there, measured, and no better or slower at the others.
    case 14: return CrossFadeRows<14, 2>(Display, Landscape, Leafs, W, Rows, F);
    case 8: return CrossFadeRows<8, 1>(Display, Landscape, Leafs, W, Rows, F);
    case 5: return CrossFadeRows<5, 1>(Display, Landscape, Leafs, W, Rows, F);
    case 4: return CrossFadeRows<4, 1>(Display, Landscape, Leafs, W, Rows, F);
    case 3: return CrossFadeRows<3, 1>(Display, Landscape, Leafs, W, Rows, F);
    default: return CrossFadeRows<2, 1>(Display, Landscape, Leafs, W, Rows, F);
    }
}

// Two blocks a step: slightly faster where nothing drops (0.30 against 0.33 ms
// at 1920 x 1080, measured), alike elsewhere.
void Tint(TPixelSheet& Display, const TPixelSheet& Landscape, std::int32_t W, TRows Rows, const TMix& Mix)
{
    x86::Tint<TSimd, 2>(Display, Landscape, W, Rows, Mix);
}

// The screen blend, d + ((255 - d) * l) div 255. With a = 255 - d and l < 255,
// that quotient is floor(a (257 l + 1) / 65536): the extra a / 65536 lifts the
// products a l = 255 k, which 257 / 65536 puts just below k, to k, and keeps the
// others below the next whole number. The word 257 l + 1 is the byte l + 1 below
// the byte l. For l = 255 the low byte wraps to 0 and the quotient is one short,
// but the blend is never below l (its d part is at least d l / 255) and there is
// 255: the larger of it and l is right for every l.
void Flare(TPixelSheet& Display, const TPixelSheet& Lens, const TFlareArea& A)
{
    const __m128i Zero = _mm_setzero_si128(), Ones = _mm_set1_epi8(-1);
    auto Block = [&](const TPixel24* Dp, const TPixel24* Lp, TPixel24* Out) __attribute__((always_inline))
    {
        for (int J = 0; J < 3; ++J) {
            const __m128i Dv = Load(Bytes(Dp) + 16 * J), Lv = Load(Bytes(Lp) + 16 * J);
            const __m128i Av = _mm_xor_si128(Dv, Ones), Next = _mm_sub_epi8(Lv, Ones);
            const __m128i Lo = _mm_mulhi_epu16(_mm_unpacklo_epi8(Av, Zero), _mm_unpacklo_epi8(Next, Lv));
            const __m128i Hi = _mm_mulhi_epu16(_mm_unpackhi_epi8(Av, Zero), _mm_unpackhi_epi8(Next, Lv));
            Store(Bytes(Out) + 16 * J, _mm_max_epu8(_mm_add_epi8(Dv, _mm_packus_epi16(Lo, Hi)), Lv));
        }
    };
    FlareRows<Run>(Display, Lens, A, Block);
}

// ---- The blur a row at a time (see BlurScan.h) ----------------------------------

// Runs of 16 bytes, eight words in each of the unpacks' halves lo (bytes 0-7)
// and hi (8-15).
struct TScanConstants {
    __m128i Weight, Magic, Scale, Carry;
};
inline TScanConstants ScanConstants()
{
    using blurscan::Tables;
    auto Words = [](const auto& T) { return Load(reinterpret_cast<const std::uint8_t*>(T)); };
    return {Words(Tables.Weight), Words(Tables.Magic), Words(Tables.Scale), Words(Tables.Carry)};
}
inline __m128i Div5Power(__m128i N, const TScanConstants& K)
{
    return _mm_mulhi_epu16(_mm_mulhi_epu16(N, K.Magic), K.Scale);
}
// The run of the samples S (and three bytes past D and L), whose first byte has
// the channel Phase; Last holds the run before's hi, and becomes this one's.
inline __attribute__((always_inline)) __m128i ScanRun(const blurscan::TSamples& S, int Phase, __m128i& Last,
                                                      const TScanConstants& K)
{
    const std::uint8_t* IsBlue = blurscan::Tables.IsBlue + Phase;
    const __m128i Centre = _mm_blendv_epi8(Load(S.D), Load(S.L), Load(IsBlue));
    const __m128i Right = _mm_blendv_epi8(Load(S.D + 3), Load(S.L + 3), Load(IsBlue + 1));
    const __m128i Up = _mm_blendv_epi8(Load(S.Du), Load(S.La), Load(IsBlue + 2));
    const __m128i Down = Load(S.Lb);
    // X, the weighted sums, then T.
    auto T = [&](__m128i Cr, __m128i Ud) {
        const __m128i X = _mm_add_epi16(_mm_maddubs_epi16(Cr, K.Weight), _mm_maddubs_epi16(Ud, K.Weight));
        return _mm_add_epi16(_mm_add_epi16(X, _mm_slli_si128(X, 6)), _mm_slli_si128(X, 12));
    };
    const __m128i Tlo = T(_mm_unpacklo_epi8(Centre, Right), _mm_unpacklo_epi8(Up, Down));
    const __m128i Thi = T(_mm_unpackhi_epi8(Centre, Right), _mm_unpackhi_epi8(Up, Down));
    const __m128i Lo = Div5Power(_mm_add_epi16(_mm_shuffle_epi8(Last, K.Carry), Tlo), K);
    Last = Div5Power(_mm_add_epi16(_mm_shuffle_epi8(Lo, K.Carry), Thi), K);
    return _mm_packus_epi16(Lo, Last);
}

// The rows Y .. Y + Rows - 1, each a run behind the one above (whose upper
// samples are then blurred), their chains interleaved.
template <int Rows>
void ScanRows(TPixelSheet& Dp, const TPixelSheet& Lp, const TBlurArea& A, std::int32_t Y)
{
    const TScanConstants K = ScanConstants();
    const blurscan::TBand<Rows, Run> Band(Dp, Lp, A, Y);
    // The border pixel's bytes as the words 5 to 7.
    __m128i Last[Rows];
    for (int R = 0; R < Rows; ++R) {
        const std::uint8_t* P = Band.D[R + 1];
        Last[R] = _mm_setr_epi16(0, 0, 0, 0, 0, P[0], P[1], P[2]);
    }
    auto RunAt = [&](int R, std::ptrdiff_t J, int Phase) __attribute__((always_inline))
    {
        Store(Band.Out(R, J), ScanRun(Band.At(R, J), Phase, Last[R], K));
    };
    // Step S: row R's run S - R. Where every row has a run the steps go three at
    // a time from a multiple of three, with the channels known: (S - R) mod 3.
    const std::ptrdiff_t Full = Band.Full, Steps = Full + Rows - 1;
    auto Step = [&](std::ptrdiff_t S) {
        for (int R = 0; R < Rows; ++R)
            if (S - R >= 0 && S - R < Full)
                RunAt(R, S - R, Band.Phase(S - R));
    };
    std::ptrdiff_t S = 0;
    for (; S < Steps && (S < Rows - 1 || S % 3 != 0); ++S)
        Step(S);
    for (; S + 2 < Full; S += 3) {
#pragma GCC unroll 3
        for (int U = 0; U < 3; ++U)
#pragma GCC unroll 8
            for (int R = 0; R < Rows; ++R)
                RunAt(R, S + U - R, (U - R + 3 * Rows) % 3);
    }
    for (; S < Steps; ++S)
        Step(S);
    for (int R = 0; R < Rows; ++R)
        blurscan::EndOfRow(Band, R, [&](const blurscan::TSamples& Copy, int Phase, std::uint8_t* Out) {
            Store(Out, ScanRun(Copy, Phase, Last[R], K));
        });
}

// Three rows at a time (two were measured a fifth slower, four and five a few
// percent slower: sixteen registers hold no more chains), then one.
void Blur(TPixelSheet& D, const TPixelSheet& L, const TBlurArea& A)
{
    std::int32_t Y = A.Y0;
    for (; Y + 3 <= A.Y1; Y += 3)
        ScanRows<3>(D, L, A, Y);
    for (; Y < A.Y1; ++Y)
        ScanRows<1>(D, L, A, Y);
}

}  // namespace

const TKernelTable Table = {CrossFade, Tint, Blur, Flare, TFadeCells::With};

}  // namespace pixelsheet::effects::sse41
