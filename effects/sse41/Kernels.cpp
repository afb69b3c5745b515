// The SSE4.1 kernels: sixteen pixels a step, and the blur a row at a time, three
// rows interleaved.

#include "BlurScan.h"
#include "Kernels.h"
#include "Mix.h"
#include "Runs.h"
#include "TintDrops.h"
#include "sse41/CrossFade.h"
#include "sse41/Sse41.h"

#include <algorithm>
#include <cstdint>

#if !defined(__SSE4_1__)
#error "the SSE4.1 kernels are built with the x86-64-v2 baseline"
#endif

namespace pixelsheet::effects::sse41 {
namespace {

// 48 mixed bytes: Out = floor((a * p + b * q) / 100), and (unless the weights
// are exact, when nothing can drop) a bit per byte set where that quotient is
// exact: the candidates for a drop, whose cells (a | b << 8) >> Shift go to
// Index (see sse41/CrossFade.h). Hundred comes in a register so that the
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
        const __m128i Mlo = Div100(Nlo), Mhi = Div100(Nhi);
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
// them a block unconditionally (see crossfade::Slots): the mask's bits 48 to 63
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

inline __m128i MixWeights(const TMix& Mix) { return _mm_set1_epi16(std::int16_t(Mix.P | (Mix.Q << 8))); }
inline __m128i OpaqueHundred()
{
    __m128i Hundred = _mm_set1_epi16(100);
    asm("" : "+x"(Hundred));
    return Hundred;
}

template <int Slots, int Blocks>
void CrossFadeRows(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs, std::int32_t W,
                   std::int32_t H, const TFade& F)
{
    TBlockTables T[Blocks];
    for (std::int32_t Y = H - 1; Y >= 0; --Y)
        ForEachRun<Run * Blocks>(
            0, W, [&](std::int32_t X, auto R) __attribute__((always_inline)) {
                TPixel24 L[Run * Blocks], S[Run * Blocks], Out[Run * Blocks];
                ReadRun(Leafs, X, Y, L, R);
                ReadRun(Landscape, X, Y, S, R);
                CrossFadeStep<Slots, Blocks>(L, S, Out, R.Count, F, T);
                WriteRun(Display, X, Y, Out, R);
            });
}

// Where only Pairs pairs drop at all: the floor mix, less one where a byte's
// word a | b << 8 is one of them (all ones from the comparison subtract it).
template <int Pairs>
void CrossFadeComparedRows(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs, std::int32_t W,
                           std::int32_t H, const TMix& Mix, const std::uint16_t* Pair)
{
    const __m128i Weights = MixWeights(Mix);
    __m128i Word[Pairs];
    for (int I = 0; I < Pairs; ++I)
        Word[I] = _mm_set1_epi16(std::int16_t(Pair[I]));
    auto Hits = [&](__m128i Words) {
        __m128i Hit = _mm_cmpeq_epi16(Words, Word[0]);
        for (int I = 1; I < Pairs; ++I)
            Hit = _mm_or_si128(Hit, _mm_cmpeq_epi16(Words, Word[I]));
        return Hit;
    };
    for (std::int32_t Y = H - 1; Y >= 0; --Y)
        ForEachRun<Run>(
            0, W, [&](std::int32_t X, auto R) __attribute__((always_inline)) {
                TPixel24 L[Run], S[Run], Out[Run];
                ReadRun(Leafs, X, Y, L, R);
                ReadRun(Landscape, X, Y, S, R);
                for (int J = 0; J < 3; ++J) {
                    const __m128i Va = Load(Bytes(L) + 16 * J), Vb = Load(Bytes(S) + 16 * J);
                    const __m128i Wlo = _mm_unpacklo_epi8(Va, Vb), Whi = _mm_unpackhi_epi8(Va, Vb);
                    const __m128i Floor = _mm_packus_epi16(Div100(_mm_maddubs_epi16(Wlo, Weights)),
                                                           Div100(_mm_maddubs_epi16(Whi, Weights)));
                    Store(Bytes(Out) + 16 * J, _mm_add_epi8(Floor, _mm_packs_epi16(Hits(Wlo), Hits(Whi))));
                }
                WriteRun(Display, X, Y, Out, R);
            });
}

void CrossFade(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs, std::int32_t W,
               std::int32_t H, const TMix& Mix)
{
    std::uint16_t Pair[crossfade::MostPairs];
    if (crossfade::WithFewDroppingPairs(
            Mix, Pair, [&](auto Pairs) { CrossFadeComparedRows<Pairs()>(Display, Landscape, Leafs, W, H, Mix, Pair); }))
        return;
    TFade F{MixWeights(Mix), OpaqueHundred(), _mm_setzero_si128(), nullptr};
    alignas(64) std::uint8_t Cell[crossfade::MaxCells];
    const int Shift = crossfade::CellShift(Mix);
    if (Mix.Exact || !crossfade::DropCells(Mix, Shift, Cell))
        return CrossFadeRows<0, 1>(Display, Landscape, Leafs, W, H, F);
    F.Shift = _mm_cvtsi32_si128(Shift);
    F.Cell = Cell;
    switch (crossfade::Slots(Mix)) {
    // At the densest positions two blocks a step, whose lookups overlap: a tenth
    // or more faster there, measured, and no better or slower at the others.
    case 14: return CrossFadeRows<14, 2>(Display, Landscape, Leafs, W, H, F);
    case 8: return CrossFadeRows<8, 1>(Display, Landscape, Leafs, W, H, F);
    case 5: return CrossFadeRows<5, 1>(Display, Landscape, Leafs, W, H, F);
    case 4: return CrossFadeRows<4, 1>(Display, Landscape, Leafs, W, H, F);
    case 3: return CrossFadeRows<3, 1>(Display, Landscape, Leafs, W, H, F);
    default: return CrossFadeRows<2, 1>(Display, Landscape, Leafs, W, H, F);
    }
}

// The tint's drop masks in registers, looked up with two byte shuffles: the
// byte S >> 3 of the mask (a 32-byte table, halves chosen by the top bit of S),
// then its bit S & 7.
struct TTintMasks {
    __m128i Lo, Hi;  // mask bytes 0..15 and 16..31
};
inline __m128i MaskBits(const TTintMasks& M, __m128i Index, __m128i S)
{
    return _mm_blendv_epi8(_mm_shuffle_epi8(M.Lo, Index), _mm_shuffle_epi8(M.Hi, Index), S);
}

// The tint's parameters for one call, for the way its steps find their drops
// (see TintDrops.h).
struct TTint128 {
    __m128i Weights, T[3];
    // Remainder: the magic numbers of each 16-bit lane (see TintBlock), for the
    // lower and upper eight bytes of each register.
    __m128i Magic[3][2];
    // Lookup: the masks, and all ones on the green channels.
    TTintMasks Pale, Full;
    __m128i G[3];
    // Compare: Count values for each byte, and all ones on the channels whose
    // target has values that drop.
    int Count;
    bool Everywhere;
    __m128i Value[MostCompared][3], Has[3];
};

template <TTintDrops Drops>
inline void TintBlock(const TPixel24* In, TPixel24* Out, const TTint128& K)
{
    const __m128i BitOf = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m128i Five = _mm_set1_epi8(0x1F), Seven = _mm_set1_epi8(7);
    for (int J = 0; J < 3; ++J) {
        const __m128i S = Load(Bytes(In) + 16 * J);
        const __m128i Nlo = _mm_maddubs_epi16(_mm_unpacklo_epi8(S, K.T[J]), K.Weights);
        const __m128i Nhi = _mm_maddubs_epi16(_mm_unpackhi_epi8(S, K.T[J]), K.Weights);
        if constexpr (Drops == TTintDrops::Remainder) {
            // With N = 100 k + r, 2 N * 0.64 = 128 k + 1.28 r: k in the upper bits,
            // r in the lower seven, nothing there for r = 0 only. Rounding 0.64 down
            // to 41943 / 65536 loses less than 0.032, taking such a whole k just
            // below itself, to k - 1: the drop; rounded up, to 41944 / 65536, it
            // adds less than 0.75 and nothing drops. floor(2 N m / 2^23) is
            // floor(N m / 2^22): N itself goes into the multiplication, and the
            // high half is shifted by one bit less.
            const __m128i Lo = _mm_mulhi_epu16(Nlo, K.Magic[J][0]);
            const __m128i Hi = _mm_mulhi_epu16(Nhi, K.Magic[J][1]);
            Store(Bytes(Out) + 16 * J, _mm_packus_epi16(_mm_srli_epi16(Lo, 6), _mm_srli_epi16(Hi, 6)));
            continue;
        }
        __m128i V = _mm_packus_epi16(Div100(Nlo), Div100(Nhi));
        // Adding all ones where a byte drops subtracts the drop.
        if constexpr (Drops == TTintDrops::Compare) {
            __m128i Hit = _mm_cmpeq_epi8(S, K.Value[0][J]);
            for (int I = 1; I < K.Count; ++I)
                Hit = _mm_or_si128(Hit, _mm_cmpeq_epi8(S, K.Value[I][J]));
            if (!K.Everywhere)
                Hit = _mm_and_si128(Hit, K.Has[J]);
            V = _mm_add_epi8(V, Hit);
        } else if constexpr (Drops == TTintDrops::Lookup) {
            const __m128i Index = _mm_and_si128(_mm_srli_epi16(S, 3), Five);
            const __m128i Mask = _mm_blendv_epi8(MaskBits(K.Pale, Index, S), MaskBits(K.Full, Index, S), K.G[J]);
            const __m128i Bit = _mm_shuffle_epi8(BitOf, _mm_and_si128(S, Seven));
            V = _mm_add_epi8(V, _mm_cmpeq_epi8(_mm_and_si128(Mask, Bit), Bit));
        }
        Store(Bytes(Out) + 16 * J, V);
    }
}

// Two blocks a step: slightly faster where nothing drops (0.30 against 0.33 ms
// at 1920 x 1080, measured), alike elsewhere.
template <TTintDrops Drops>
void TintRows(TPixelSheet& Display, const TPixelSheet& Landscape, std::int32_t W, std::int32_t H, const TTint128& K)
{
    for (std::int32_t Y = H - 1; Y >= 0; --Y)
        ForEachRun<2 * Run>(0, W, [&](std::int32_t X, auto R) {
            TPixel24 S[2 * Run], Out[2 * Run];
            ReadRun(Landscape, X, Y, S, R);
            TintBlock<Drops>(S, Out, K);
            TintBlock<Drops>(S + Run, Out + Run, K);
            WriteRun(Display, X, Y, Out, R);
        });
}

void Tint(TPixelSheet& Display, const TPixelSheet& Landscape, std::int32_t W, std::int32_t H, const TMix& Mix)
{
    TTint128 K;
    K.Weights = MixWeights(Mix);
    // The three registers of a block start at Blue, Red and Green (16 = 1 mod 3);
    // byte I of a block is green where I % 3 == 1.
    alignas(16) std::uint8_t Target[48], Green[48];
    for (int I = 0; I < 48; ++I) {
        Target[I] = std::uint8_t(I % 3 == 1 ? TintGreen : TintBlue);
        Green[I] = I % 3 == 1 ? 0xFF : 0;
    }
    for (int J = 0; J < 3; ++J)
        K.T[J] = Load(Target + 16 * J);
    const TTintPlan Plan = TintPlan(Mix);
    if (Plan.Drops == TTintDrops::None)
        return TintRows<TTintDrops::None>(Display, Landscape, W, H, K);
    // Where every whole-number mix drops, or none, the remainder costs less here
    // than comparing even one value: no multiplication beyond the division's.
    if (Plan.AllWhole) {
        alignas(16) std::uint16_t Magic[48];
        for (int B = 0; B < 48; ++B)
            Magic[B] = Plan.Has(B) ? 41943 : 41944;
        for (int J = 0; J < 3; ++J)
            for (int Half = 0; Half < 2; ++Half)
                K.Magic[J][Half] = Load(reinterpret_cast<const std::uint8_t*>(Magic + 16 * J + 8 * Half));
        return TintRows<TTintDrops::Remainder>(Display, Landscape, W, H, K);
    }
    K.Everywhere = Plan.Everywhere();
    alignas(16) std::uint8_t Has[48];
    for (int B = 0; B < 48; ++B)
        Has[B] = Plan.Has(B) ? 0xFF : 0;
    for (int J = 0; J < 3; ++J)
        K.Has[J] = Load(Has + 16 * J);
    if (Plan.Most <= MostCompared) {
        K.Count = Plan.Most;
        alignas(16) std::uint8_t Value[48];
        for (int I = 0; I < Plan.Most; ++I) {
            for (int B = 0; B < 48; ++B)
                Value[B] = Plan.Value(I, B);
            for (int J = 0; J < 3; ++J)
                K.Value[I][J] = Load(Value + 16 * J);
        }
        return TintRows<TTintDrops::Compare>(Display, Landscape, W, H, K);
    }
    K.Pale = {Load(Plan.Masks[0]), Load(Plan.Masks[0] + 16)};
    K.Full = {Load(Plan.Masks[1]), Load(Plan.Masks[1] + 16)};
    for (int J = 0; J < 3; ++J)
        K.G[J] = Load(Green + 16 * J);
    TintRows<TTintDrops::Lookup>(Display, Landscape, W, H, K);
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
    auto Block = [&](const TPixel24* Dp, const TPixel24* Lp, TPixel24* Out) {
        for (int J = 0; J < 3; ++J) {
            const __m128i Dv = Load(Bytes(Dp) + 16 * J), Lv = Load(Bytes(Lp) + 16 * J);
            const __m128i Av = _mm_xor_si128(Dv, Ones), Next = _mm_sub_epi8(Lv, Ones);
            const __m128i Lo = _mm_mulhi_epu16(_mm_unpacklo_epi8(Av, Zero), _mm_unpacklo_epi8(Next, Lv));
            const __m128i Hi = _mm_mulhi_epu16(_mm_unpackhi_epi8(Av, Zero), _mm_unpackhi_epi8(Next, Lv));
            Store(Bytes(Out) + 16 * J, _mm_max_epu8(_mm_add_epi8(Dv, _mm_packus_epi16(Lo, Hi)), Lv));
        }
    };
    for (std::int32_t R = A.R1 - 1; R >= A.R0; --R) {
        const std::int32_t Y = A.OriginY + R;
        ForEachRun<Run>(A.C0, A.C1, [&](std::int32_t C, auto Part) {
            TPixel24 Dp[Run], Lp[Run], Out[Run];
            ReadRun(Display, A.OriginX + C, Y, Dp, Part);
            ReadRun(Lens, C, R, Lp, Part);
            Block(Dp, Lp, Out);
            WriteRun(Display, A.OriginX + C, Y, Out, Part);
        });
    }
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
void ScanRows(TPixelSheet& Dp, const TPixelSheet& Lp, std::int32_t W, std::int32_t Y)
{
    const TScanConstants K = ScanConstants();
    const blurscan::TBand<Rows, Run> Band(Dp, Lp, W, Y);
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
void Blur(TPixelSheet& D, const TPixelSheet& L, std::int32_t W, std::int32_t H)
{
    std::int32_t Y = 1;
    for (; Y + 3 <= H - 1; Y += 3)
        ScanRows<3>(D, L, W, Y);
    for (; Y < H - 1; ++Y)
        ScanRows<1>(D, L, W, Y);
}

}  // namespace

const TKernelTable Table = {CrossFade, Tint, Blur, Flare};

}  // namespace pixelsheet::effects::sse41
