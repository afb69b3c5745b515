// The AVX2 kernels (x86-64-v3): thirty-two pixels a step for the tint and the
// flare, and the blur two rows to a register, one in each 128-bit lane. Chosen at
// run time where the processor has AVX2, BMI1, BMI2 and FMA.
//
// The target region opens only after every header is included (as in the
// AVX-512 kernels): the inline functions of the headers keep the baseline
// encoding wherever the linker takes its one copy from.

#include "Mix.h"
#include "Runs.h"
#include "TintDrops.h"
#include "avx2/Avx2.h"
#include "sse41/Sse41.h"

#include <algorithm>
#include <cstdint>

#include "Immintrin.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,fma")
#endif

namespace effects::avx2 {
namespace {

using sse41::BlurBlockCount;
using sse41::BlurBlocks;
using sse41::BlurLink;
using sse41::BlurRow;
using sse41::BlurWeights;
using sse41::LinkBytes;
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

// ---- Blur: two rows to a register -----------------------------------------------------
//
// Every step of the SSE block stays within its 128-bit lane, so the same steps on
// 256-bit registers blur two rows side by side, each lane with its own chain (see
// the SSE blur for the chain and its links of two pixels). The lower row runs
// BlurLag blocks behind the upper one: its upper neighbours were written two
// steps before (long enough for the stores to have left the way of the chains),
// its right neighbours in its own row not yet. Single-row blocks of the SSE
// kernel start and end the staircase and take the short blocks at the rows' ends.
//
// Beside the SSE block: the right neighbours are read as runs of their own rather
// than shifted into place, the four samples are summed by multiply-adds that also
// weigh r(x + 1) by five where a link needs it, and the links are packed to bytes
// before they are put end to end.
//
// Measured on a processor with AVX-512: four rows as two such pairs, one step
// ahead of each other, were slower than one pair (more rows in flight at once),
// and so was taking a step's samples before the chains of the step before; lags
// of 2 to 4 blocks measured alike.

constexpr int Run = sse41::Run;
constexpr int BlurLag = 2;

// The rest of the blur prefers 128-bit vectors: preferring 256-bit ones, the
// compiler assembles the runs' pixels byte by byte (or, kept in memory, copies
// them pixel by pixel); preferring 128-bit ones, it reads and writes each
// 16-byte group of a run with one load or store, straight from the sheet.
#if !defined(__clang__)
#pragma GCC push_options
#pragma GCC target("prefer-vector-width=128")
#endif
// The samples of one row's block of sixteen pixels from X on.
struct TBlurRuns {
    TPixel24 Dc[Run], Dr[Run], Du[Run], Lc[Run], Lr[Run], Lu[Run], Ld[Run];
};
inline __attribute__((always_inline)) void ReadBlurRuns(const TPixelSheet& D, const TPixelSheet& L, std::int32_t X,
                                                        std::int32_t Y, TBlurRuns& R)
{
    ReadRun(D, X, Y, R.Dc, TFullRun<Run>{});
    ReadRun(D, X + 1, Y, R.Dr, TFullRun<Run>{});
    ReadRun(D, X, Y - 1, R.Du, TFullRun<Run>{});
    ReadRun(L, X, Y, R.Lc, TFullRun<Run>{});
    ReadRun(L, X + 1, Y, R.Lr, TFullRun<Run>{});
    ReadRun(L, X, Y - 1, R.Lu, TFullRun<Run>{});
    ReadRun(L, X, Y + 1, R.Ld, TFullRun<Run>{});
}

// Group J of a run of the upper row in the lower lane, of the lower row in the
// upper lane.
inline __m256i Lanes(const TPixel24* Upper, const TPixel24* Lower, int J)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(Load(Bytes(Upper) + 16 * J)), Load(Bytes(Lower) + 16 * J), 1);
}

// One full block of row Y from column X0 and of row Y + 1 from column X1; Link
// carries both chains.
inline __attribute__((always_inline)) void Block2(TPixelSheet& D, const TPixelSheet& L, std::int32_t X0,
                                                  std::int32_t X1, std::int32_t Y, __m256i& Link)
{
    const __m256i Carry = Both(_mm_setr_epi8(6, 7, 8, 9, 10, 11, 6, 7, 8, 9, 10, 11, -1, -1, -1, -1));
    TBlurRuns U, V;
    ReadBlurRuns(D, L, X0, Y, U);
    ReadBlurRuns(D, L, X1, Y + 1, V);
    const std::uint8_t* IsBlue = sse41::BlurIsBlue;
    const std::uint8_t* IsGreen = IsBlue + 2;
    const std::uint8_t* IsRed = IsBlue + 1;
    // r(x) per channel in 16 bits, words 8 i to 8 i + 7 of the block in Rest[i],
    // the second pixel of each link five times over.
    __m256i Rest[6];
    for (int J = 0; J < 3; ++J) {
        const int K = 16 * J;
        const __m256i Blue = Both(Load(IsBlue + K)), Green = Both(Load(IsGreen + K)), Red = Both(Load(IsRed + K));
        const __m256i Centre = _mm256_blendv_epi8(Lanes(U.Dc, V.Dc, J), Lanes(U.Lc, V.Lc, J), Blue);
        const __m256i Right = _mm256_blendv_epi8(Lanes(U.Dr, V.Dr, J), Lanes(U.Lr, V.Lr, J), Red);
        const __m256i Up = _mm256_blendv_epi8(Lanes(U.Du, V.Du, J), Lanes(U.Lu, V.Lu, J), Green);
        const __m256i Down = Lanes(U.Ld, V.Ld, J);
        const __m256i Wlo = Both(Load(BlurWeights.Byte[2 * J])), Whi = Both(Load(BlurWeights.Byte[2 * J + 1]));
        Rest[2 * J] = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(Centre, Right), Wlo),
                                       _mm256_maddubs_epi16(_mm256_unpacklo_epi8(Up, Down), Wlo));
        Rest[2 * J + 1] = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(Centre, Right), Whi),
                                           _mm256_maddubs_epi16(_mm256_unpackhi_epi8(Up, Down), Whi));
    }
    // The links and the chains carrying their last pixels as in the SSE full
    // block.
    const __m256i Magic25 = Both(_mm_setr_epi16(10486, 10486, 10486, 10486, 10486, 10486, 0, 0));
    const __m256i Magic5 = _mm256_set1_epi16(13108);
    const __m256i Swap = Both(_mm_setr_epi8(6, 7, 8, 9, 10, 11, 0, 1, 2, 3, 4, 5, -1, -1, -1, -1));
    __m256i Chain = _mm256_shuffle_epi8(Link, Carry);
    __m256i Links[8];
    auto Step = [&](__m256i Here, int Pair) {
        const __m256i Last = _mm256_add_epi16(Here, _mm256_shuffle_epi8(Here, Swap));
        const __m256i First = _mm256_mulhi_epu16(_mm256_add_epi16(Chain, Here), Magic5);
        Chain = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(Chain, Last), Magic25), 2);
        Links[Pair] = _mm256_blend_epi16(First, Chain, 0x38);
    };
    // Link k starts at word 6 k: register 6 k / 8, word 6 k % 8.
    Step(Rest[0], 0);
    Step(_mm256_alignr_epi8(Rest[1], Rest[0], 12), 1);
    Step(_mm256_alignr_epi8(Rest[2], Rest[1], 8), 2);
    Step(_mm256_alignr_epi8(Rest[3], Rest[2], 4), 3);
    Step(Rest[3], 4);
    Step(_mm256_alignr_epi8(Rest[4], Rest[3], 12), 5);
    Step(_mm256_alignr_epi8(Rest[5], Rest[4], 8), 6);
    Step(_mm256_bsrli_epi128(Rest[5], 4), 7);
    Link = Chain;
    const __m256i Packed[4] = {_mm256_packus_epi16(Links[0], Links[1]), _mm256_packus_epi16(Links[2], Links[3]),
                               _mm256_packus_epi16(Links[4], Links[5]), _mm256_packus_epi16(Links[6], Links[7])};
    TPixel24 OutU[Run], OutV[Run];
    for (int J = 0; J < 3; ++J) {
        const __m256i Out = _mm256_or_si256(_mm256_shuffle_epi8(Packed[J], Both(Load(LinkBytes.Mask[2 * J]))),
                                            _mm256_shuffle_epi8(Packed[J + 1], Both(Load(LinkBytes.Mask[2 * J + 1]))));
        Store(Bytes(OutU) + 16 * J, _mm256_castsi256_si128(Out));
        Store(Bytes(OutV) + 16 * J, _mm256_extracti128_si256(Out, 1));
    }
    WriteRun(D, X0, Y, OutU, TFullRun<Run>{});
    WriteRun(D, X1, Y + 1, OutV, TFullRun<Run>{});
}

// Rows Y and Y + 1, the lower one BlurLag blocks behind; the rows need more than
// BlurLag full blocks. The upper row takes its first BlurLag blocks alone, then
// block BlurLag + t of the upper row and block t of the lower one go together at
// step t up to the upper row's last full block; the single-row blocks finish
// both rows.
void BlurPair(TPixelSheet& D, const TPixelSheet& L, std::int32_t W, std::int32_t Y)
{
    const int Full = (W - 2) / Run, Blocks = BlurBlockCount(W);
    __m128i Upper = BlurLink(D, Y), Lower = BlurLink(D, Y + 1);
    BlurBlocks(D, L, W, Y, 0, BlurLag, Upper);
    __m256i Link = _mm256_set_m128i(Lower, Upper);
    for (int B = BlurLag; B < Full; ++B)
        Block2(D, L, 1 + Run * B, 1 + Run * (B - BlurLag), Y, Link);
    Upper = _mm256_castsi256_si128(Link);
    Lower = _mm256_extracti128_si256(Link, 1);
    BlurBlocks(D, L, W, Y, Full, Blocks, Upper);
    BlurBlocks(D, L, W, Y + 1, Full - BlurLag, Blocks, Lower);
}

void Blur(TPixelSheet& D, const TPixelSheet& L, std::int32_t W, std::int32_t H)
{
    std::int32_t Y = 1;
    if ((W - 2) / Run > BlurLag)
        for (; Y + 2 <= H - 1; Y += 2)
            BlurPair(D, L, W, Y);
    for (; Y < H - 1; ++Y)
        BlurRow(D, L, W, Y);
}

#if !defined(__clang__)
#pragma GCC pop_options
#endif

}  // namespace

const TKernelTable Table = {CrossFade, Tint, Blur, Flare};

}  // namespace effects::avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
