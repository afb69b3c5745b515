// The SSE4.1 kernels: sixteen pixels a step, and the blur two rows at a time.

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

namespace effects::sse41 {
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

// ---- The blur, row by row ------------------------------------------------------

// The channel of each byte of a 48-byte blur block, Blue, Green, Red, ...: all
// ones on blue bytes. The same table from byte 1 marks red, from byte 2 green.
alignas(16) constexpr std::uint8_t BlurIsBlue[51] = {
    0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0,
    0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0};

// The blur's weights of the multiply-adds: word w of a block (pixel w / 3,
// channel w % 3) is the first pixel of its link where w % 6 < 3 (weight 1), the
// second one elsewhere (weight 5). Both bytes of a word get its weight.
struct TBlurWeights {
    alignas(16) std::uint8_t Byte[6][16];
    constexpr TBlurWeights() : Byte{}
    {
        for (int W = 0; W < 48; ++W)
            Byte[W / 8][2 * (W % 8)] = Byte[W / 8][2 * (W % 8) + 1] = W % 6 < 3 ? 1 : 5;
    }
};
constexpr TBlurWeights BlurWeights;

// The pixels of a blur block from its eight links: each link's six words packed
// to bytes, two links to a register (bytes 0..5 and 8..13), then put end to end,
// 48 bytes from four registers.
struct TLinkBytes {
    alignas(16) std::uint8_t Mask[6][16];
    constexpr TLinkBytes() : Mask{}
    {
        // Output byte I is byte I % 6 of link I / 6, found in register (I / 6) / 2
        // at byte 8 ((I / 6) % 2) + I % 6. Output register J takes its bytes from
        // the packed registers J and J + 1, one shuffle each.
        for (int J = 0; J < 3; ++J)
            for (int K = 0; K < 16; ++K) {
                const int I = 16 * J + K, Link = I / 6, From = 8 * (Link % 2) + I % 6;
                Mask[2 * J][K] = std::uint8_t(Link / 2 == J ? From : 0x80);
                Mask[2 * J + 1][K] = std::uint8_t(Link / 2 == J + 1 ? From : 0x80);
            }
    }
};
constexpr TLinkBytes LinkBytes;

// The blur's chain before the first block of row Y: the border pixel on the left,
// as the words of a link.
__m128i BlurLink(const TPixelSheet& D, std::int32_t Y);
// Blocks B0 to B1 - 1 of row Y; block B starts at x = 1 + 16 B, and the row's
// last block ends at x = W - 2.
void BlurBlocks(TPixelSheet& D, const TPixelSheet& L, std::int32_t W, std::int32_t Y, int B0, int B1, __m128i& Link);
// Blocks of a row of width W, and one whole row.
inline int BlurBlockCount(std::int32_t W) { return (W - 2 + Run - 1) / Run; }
void BlurRow(TPixelSheet& D, const TPixelSheet& L, std::int32_t W, std::int32_t Y);

// The short block of Count < 16 pixels that ends a row of the blur, from X on;
// Link carries the chain from the block before.
inline void BlurShortBlock(TPixelSheet& D, const TPixelSheet& L, std::int32_t X, std::int32_t Y, int Count,
                           __m128i& Link)
{
    const std::uint8_t* IsBlue = BlurIsBlue;
    const std::uint8_t* IsGreen = IsBlue + 2;
    const std::uint8_t* IsRed = IsBlue + 1;
    // Lanes 0..2 divide by 5, lanes 3..5 by 25: (n * m) >> 18.
    const __m128i Magic = _mm_setr_epi16(-13107, -13107, -13107, 10486, 10486, 10486, 0, 0);
    // The last pixel of a pair (words 3..5) into both halves of the next link.
    const __m128i Carry = _mm_setr_epi8(6, 7, 8, 9, 10, 11, 6, 7, 8, 9, 10, 11, -1, -1, -1, -1);
    const __m128i Zero = _mm_setzero_si128();
    TPixel24 Dc[Run + 1], Du[Run + 1], Lc[Run + 1], Lu[Run + 1], Ld[Run + 1];
    ReadRun(D, X, Y, Dc, TShortRun{Count + 1});
    ReadRun(D, X, Y - 1, Du, TShortRun{Count});
    ReadRun(L, X, Y, Lc, TShortRun{Count + 1});
    ReadRun(L, X, Y - 1, Lu, TShortRun{Count});
    ReadRun(L, X, Y + 1, Ld, TShortRun{Count});
    // The blocks in registers; the pixel past the block in a fourth one, built
    // from its bytes (a load spanning several smaller stores would have to wait
    // until they reach the cache).
    auto Pixel = [](TPixel24 P) { return _mm_cvtsi32_si128(P.Blue | P.Green << 8 | P.Red << 16); };
    const __m128i Dv[4] = {Load(Bytes(Dc)), Load(Bytes(Dc) + 16), Load(Bytes(Dc) + 32), Pixel(Dc[Run])};
    const __m128i Lv[4] = {Load(Bytes(Lc)), Load(Bytes(Lc) + 16), Load(Bytes(Lc) + 32), Pixel(Lc[Run])};
    // r(x) per channel in 16 bits, three words a pixel: 48 words in six
    // registers.
    __m128i Rest[7];
    for (int J = 0; J < 3; ++J) {
        const int K = 16 * J;
        const __m128i Blue = Load(IsBlue + K), Green = Load(IsGreen + K), Red = Load(IsRed + K);
        const __m128i Centre = _mm_blendv_epi8(Dv[J], Lv[J], Blue);
        const __m128i Right =
            _mm_blendv_epi8(_mm_alignr_epi8(Dv[J + 1], Dv[J], 3), _mm_alignr_epi8(Lv[J + 1], Lv[J], 3), Red);
        const __m128i Up = _mm_blendv_epi8(Load(Bytes(Du) + K), Load(Bytes(Lu) + K), Green);
        const __m128i Down = Load(Bytes(Ld) + K);
        Rest[2 * J] = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(Centre, Zero), _mm_unpacklo_epi8(Right, Zero)),
                                    _mm_add_epi16(_mm_unpacklo_epi8(Up, Zero), _mm_unpacklo_epi8(Down, Zero)));
        Rest[2 * J + 1] = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(Centre, Zero), _mm_unpackhi_epi8(Right, Zero)),
                                        _mm_add_epi16(_mm_unpackhi_epi8(Up, Zero), _mm_unpackhi_epi8(Down, Zero)));
    }
    Rest[6] = Zero;
    // The links, a pair of pixels each: words 6k..6k+5 of the row of r, made into
    // (r(x), r(x) + 5 r(x + 1)), then chained.
    __m128i Links[8] = {Zero, Zero, Zero, Zero, Zero, Zero, Zero, Zero};
    auto Step = [&](__m128i Here, int Pair) {
        const __m128i Next = _mm_add_epi16(_mm_slli_epi16(Here, 2), Here);
        const __m128i Pairs = _mm_blend_epi16(Here, _mm_add_epi16(_mm_slli_si128(Here, 6), Next), 0x38);
        const __m128i Sum = _mm_add_epi16(_mm_shuffle_epi8(Link, Carry), Pairs);
        Link = _mm_srli_epi16(_mm_mulhi_epu16(Sum, Magic), 2);
        Links[Pair] = Link;  // words 6 and 7 are zero
    };
    // Pair k starts at word 6k: register 6k / 8, word 6k % 8.
    Step(Rest[0], 0);
    if (Count > 2)
        Step(_mm_alignr_epi8(Rest[1], Rest[0], 12), 1);
    if (Count > 4)
        Step(_mm_alignr_epi8(Rest[2], Rest[1], 8), 2);
    if (Count > 6)
        Step(_mm_alignr_epi8(Rest[3], Rest[2], 4), 3);
    if (Count > 8)
        Step(Rest[3], 4);
    if (Count > 10)
        Step(_mm_alignr_epi8(Rest[4], Rest[3], 12), 5);
    if (Count > 12)
        Step(_mm_alignr_epi8(Rest[5], Rest[4], 8), 6);
    if (Count > 14)
        Step(_mm_alignr_epi8(Rest[6], Rest[5], 4), 7);
    // (Only a row's last block can have an odd count; the next row starts its
    // own chain.) The pairs' six words end to end, then packed to bytes.
    const __m128i W0 = _mm_or_si128(Links[0], _mm_slli_si128(Links[1], 12));
    const __m128i W1 = _mm_or_si128(_mm_srli_si128(Links[1], 4), _mm_slli_si128(Links[2], 8));
    const __m128i W2 = _mm_or_si128(_mm_srli_si128(Links[2], 8), _mm_slli_si128(Links[3], 4));
    const __m128i W3 = _mm_or_si128(Links[4], _mm_slli_si128(Links[5], 12));
    const __m128i W4 = _mm_or_si128(_mm_srli_si128(Links[5], 4), _mm_slli_si128(Links[6], 8));
    const __m128i W5 = _mm_or_si128(_mm_srli_si128(Links[6], 8), _mm_slli_si128(Links[7], 4));
    TPixel24 Out[Run];
    Store(Bytes(Out), _mm_packus_epi16(W0, W1));
    Store(Bytes(Out) + 16, _mm_packus_epi16(W2, W3));
    Store(Bytes(Out) + 32, _mm_packus_epi16(W4, W5));
    WriteRun(D, X, Y, Out, TShortRun{Count});
}

// A full block of sixteen pixels, as the short block but with fewer shuffles: the
// right neighbours read as runs of their own rather than shifted into place, the
// four samples summed by multiply-adds that also weigh r(x + 1) by five where a
// link needs it (so that a link is its words plus themselves shifted by a pixel),
// and the links packed to bytes before they are put end to end. The samples are
// loaded straight from the rows (see TBlurRow) and the pixels stored straight
// back: copies of them on the stack cost as many loads and stores again.
struct TBlurRow {
    std::uint8_t* D;  // the display's row, and its row above
    const std::uint8_t* Du;
    const std::uint8_t *L, *Lu, *Ld;  // the landscape's row, and its rows above and below
};
inline TBlurRow BlurRowAt(TPixelSheet& D, const TPixelSheet& L, std::int32_t Y)
{
    return {static_cast<std::uint8_t*>(D.ScanLine(Y)), RowOf(D, Y - 1), RowOf(L, Y), RowOf(L, Y - 1), RowOf(L, Y + 1)};
}
inline __attribute__((always_inline)) void BlurFullBlock(const TBlurRow& Row, std::int32_t X, __m128i& Link)
{
    const std::ptrdiff_t At = 3 * std::ptrdiff_t(X);
    const std::uint8_t *Dc = Row.D + At, *Du = Row.Du + At, *Lc = Row.L + At, *Lu = Row.Lu + At, *Ld = Row.Ld + At;
    const std::uint8_t* IsBlue = BlurIsBlue;
    const std::uint8_t* IsGreen = IsBlue + 2;
    const std::uint8_t* IsRed = IsBlue + 1;
    const __m128i Carry = _mm_setr_epi8(6, 7, 8, 9, 10, 11, 6, 7, 8, 9, 10, 11, -1, -1, -1, -1);
    // r(x) per channel in 16 bits, words 8 i to 8 i + 7 of the block in Rest[i],
    // the second pixel of each link five times over.
    __m128i Rest[7];
    for (int J = 0; J < 3; ++J) {
        const int K = 16 * J;
        const __m128i Centre = _mm_blendv_epi8(Load(Dc + K), Load(Lc + K), Load(IsBlue + K));
        const __m128i Right = _mm_blendv_epi8(Load(Dc + 3 + K), Load(Lc + 3 + K), Load(IsRed + K));
        const __m128i Up = _mm_blendv_epi8(Load(Du + K), Load(Lu + K), Load(IsGreen + K));
        const __m128i Down = Load(Ld + K);
        const __m128i Wlo = Load(BlurWeights.Byte[2 * J]), Whi = Load(BlurWeights.Byte[2 * J + 1]);
        Rest[2 * J] = _mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(Centre, Right), Wlo),
                                    _mm_maddubs_epi16(_mm_unpacklo_epi8(Up, Down), Wlo));
        Rest[2 * J + 1] = _mm_add_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(Centre, Right), Whi),
                                        _mm_maddubs_epi16(_mm_unpackhi_epi8(Up, Down), Whi));
    }
    Rest[6] = _mm_setzero_si128();
    // A link: words 0..5 of Here are (r(x), 5 r(x + 1)); words 6 and 7 hold the
    // next link's samples. The chain carries only the last pixel of a link,
    // o(x + 1), in both halves (words 0..5): the next one is its sum with
    // r(x) + 5 r(x + 1) in both halves (Here plus its halves swapped), divided by
    // 25, and no shuffle waits on it; the zero words of Magic25 clear words 6
    // and 7. A link is then (o(x), o(x + 1)): o(x) = (o(x - 1) + r(x)) div 5 beside
    // the chain, where (n * 13108) >> 16 is exact for n < 16384 and needs no
    // shift, and o(x + 1) from the chain. A single row (4K width) waits on it.
    const __m128i Magic25 = _mm_setr_epi16(10486, 10486, 10486, 10486, 10486, 10486, 0, 0);
    const __m128i Magic5 = _mm_set1_epi16(13108);
    const __m128i Swap = _mm_setr_epi8(6, 7, 8, 9, 10, 11, 0, 1, 2, 3, 4, 5, -1, -1, -1, -1);
    __m128i Chain = _mm_shuffle_epi8(Link, Carry);
    __m128i Links[8];
    auto Step = [&](__m128i Here, int Pair) {
        const __m128i Last = _mm_add_epi16(Here, _mm_shuffle_epi8(Here, Swap));
        const __m128i First = _mm_mulhi_epu16(_mm_add_epi16(Chain, Here), Magic5);
        Chain = _mm_srli_epi16(_mm_mulhi_epu16(_mm_add_epi16(Chain, Last), Magic25), 2);
        Links[Pair] = _mm_blend_epi16(First, Chain, 0x38);
    };
    // Link k starts at word 6 k: register 6 k / 8, word 6 k % 8.
    Step(Rest[0], 0);
    Step(_mm_alignr_epi8(Rest[1], Rest[0], 12), 1);
    Step(_mm_alignr_epi8(Rest[2], Rest[1], 8), 2);
    Step(_mm_alignr_epi8(Rest[3], Rest[2], 4), 3);
    Step(Rest[3], 4);
    Step(_mm_alignr_epi8(Rest[4], Rest[3], 12), 5);
    Step(_mm_alignr_epi8(Rest[5], Rest[4], 8), 6);
    Step(_mm_srli_si128(Rest[5], 4), 7);
    Link = Chain;
    const __m128i Packed[4] = {_mm_packus_epi16(Links[0], Links[1]), _mm_packus_epi16(Links[2], Links[3]),
                               _mm_packus_epi16(Links[4], Links[5]), _mm_packus_epi16(Links[6], Links[7])};
    for (int J = 0; J < 3; ++J)
        Store(Row.D + At + 16 * J, _mm_or_si128(_mm_shuffle_epi8(Packed[J], Load(LinkBytes.Mask[2 * J])),
                                                _mm_shuffle_epi8(Packed[J + 1], Load(LinkBytes.Mask[2 * J + 1]))));
}

// The blur, row by row (the bytes equal the column-by-column order: a pixel's
// left and upper neighbours are already blurred in both, its right one not yet).
// Of the five samples of a channel, all but the left neighbour are known before
// the row starts: r(x). What remains is the chain o(x) = (o(x - 1) + r(x)) div 5.
// Since floor((floor(a / 5) + b) / 5) = floor((a + 5 b) / 25), two pixels are
// taken per link: o(x + 1) = (o(x - 1) + r(x) + 5 r(x + 1)) div 25, both divisions
// done together in 16-bit lanes.
// One chain leaves part of the processor idle, so pictures up to about full-HD
// width are blurred two rows at a time, the lower BlurLag blocks behind the upper
// one: its upper neighbours are then blurred (and out of the store buffer), while
// its right ones, in its own row, are not yet. The two chains are independent and
// their steps overlap. On 4K-wide pictures the pairing was measured slower.
constexpr int BlurLag = 2;
constexpr std::int32_t BlurPairedWidth = 2048;

template <int Rows>
void BlurRows(TPixelSheet& D, const TPixelSheet& L, std::int32_t W, std::int32_t Y)
{
    // Blocks of the row from x = 1 to W - 2; the last may be short.
    const int Count = W - 2;
    const int Blocks = (Count + Run - 1) / Run;
    const bool ShortLast = Count % Run != 0;
    __m128i Link[Rows];
    TBlurRow Row[Rows];
    for (int R = 0; R < Rows; ++R) {
        Link[R] = BlurLink(D, Y + R);
        Row[R] = BlurRowAt(D, L, Y + R);
    }
    for (int I = 0; I < Blocks + (Rows - 1) * BlurLag; ++I) {
        for (int R = 0; R < Rows; ++R) {
            const int B = I - R * BlurLag;
            if (B < 0 || B >= Blocks)
                continue;
            const std::int32_t X = 1 + B * Run;
            if (B == Blocks - 1 && ShortLast)
                BlurShortBlock(D, L, X, Y + R, W - 1 - X, Link[R]);
            else
                BlurFullBlock(Row[R], X, Link[R]);
        }
    }
}

void Blur(TPixelSheet& D, const TPixelSheet& L, std::int32_t W, std::int32_t H)
{
    std::int32_t Y = 1;
    if (W <= BlurPairedWidth)
        for (; Y + 2 <= H - 1; Y += 2)
            BlurRows<2>(D, L, W, Y);
    for (; Y < H - 1; ++Y)
        BlurRow(D, L, W, Y);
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

__m128i BlurLink(const TPixelSheet& D, std::int32_t Y)
{
    const TPixel24 Left = D.ReadPixel(0, Y);
    return _mm_setr_epi16(Left.Blue, Left.Green, Left.Red, Left.Blue, Left.Green, Left.Red, 0, 0);
}

void BlurBlocks(TPixelSheet& D, const TPixelSheet& L, std::int32_t W, std::int32_t Y, int B0, int B1, __m128i& Link)
{
    const TBlurRow Row = BlurRowAt(D, L, Y);
    for (int B = B0; B < B1; ++B) {
        const std::int32_t X = 1 + B * Run;
        if (X + Run <= W - 1)
            BlurFullBlock(Row, X, Link);
        else
            BlurShortBlock(D, L, X, Y, W - 1 - X, Link);
    }
}

void BlurRow(TPixelSheet& D, const TPixelSheet& L, std::int32_t W, std::int32_t Y)
{
    __m128i Link = BlurLink(D, Y);
    BlurBlocks(D, L, W, Y, 0, BlurBlockCount(W), Link);
}

}  // namespace

const TKernelTable Table = {CrossFade, Tint, Blur, Flare};

}  // namespace effects::sse41
