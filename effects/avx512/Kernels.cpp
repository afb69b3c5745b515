// The AVX-512 kernels: sixty-four pixels a step for the cross-fade, the tint and
// the flare, four rows at a time for the blur. Chosen at run time where the
// processor has AVX-512 F, BW, VL, VBMI and VBMI2.
//
// The target region opens only after every header of the project is included:
// an inline function of a header (ReadPixel, WritePixel, the run walk) is then
// compiled for the baseline wherever the linker takes its one copy from, and is
// inlined into the kernels here all the same.

#include "Kernels.h"
#include "Mix.h"
#include "Runs.h"
#include "sse41/CrossFade.h"
#include "sse41/Sse41.h"

#include <cstdint>

#include "Immintrin.h"

namespace effects::avx512 {
namespace {

using sse41::BlurBlockCount;
using sse41::BlurBlocks;
using sse41::BlurLink;
using sse41::BlurRow;
using sse41::BlurWeights;
using sse41::LinkBytes;
using sse41::Load;
using sse41::Run;
using sse41::Store;

// Lane I of the three 64-byte groups at From to row Y + I from column X[I].
__attribute__((noinline)) void BlurWrite(TPixelSheet& D, const std::int32_t (&X)[4], std::int32_t Y,
                                         const std::uint8_t* From)
{
    for (int I = 0; I < 4; ++I) {
        TPixel24 Out[Run];
        Store(Bytes(Out), Load(From + 16 * I));
        Store(Bytes(Out) + 16, Load(From + 64 + 16 * I));
        Store(Bytes(Out) + 32, Load(From + 128 + 16 * I));
        WriteRun(D, X[I], Y + I, Out, TFullRun<Run>{});
    }
}

}  // namespace
}  // namespace effects::avx512

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,prefer-vector-width=512")
#endif

namespace effects::avx512 {
namespace {

// ---- AVX-512: sixty-four pixels a step ---------------------------------------------
//
// A step is 192 bytes of each picture, three registers; the mix is that of the
// SSE kernel, lane for lane. The drops are not looked up per candidate but
// decided for all 64 lanes at once, exactly, in 16-bit integers:
//
// With the products A = fl(a wp) and B = fl(b wq) and a whole-number mix k, the
// sum A + B rounds below k iff it is less than k - u/2, u being the spacing of
// extended values just below k (a tie rounds to k, whose last bit is even). All
// of A, B, k and u/2 are whole multiples of 2^-70 (the products are at least
// 0.01), and A + B - k lies within 2^-55 of zero, so with A' = 2^70 A and
// B' = 2^70 B the test reads
//
//     D = A' + B' - 2^70 k + 2^70 u/2 < 0.
//
// 2^70 k vanishes modulo 2^16, and |D| stays below 2^15 for every candidate pair
// at every position (the exhaustive cross-fade test checks each of them): so D is
// the 16-bit sum of A' mod 2^16, B' mod 2^16 and T(k) = 2^70 u/2, read as a signed
// number. A' and B' come from per-run tables, a low and a high byte plane each;
// T(k) is 2^5 for k = 1 and 2^(6 + floor(log2(k - 1))) above. The sign of the
// high byte of the sum is the drop; the low planes matter for dark pairs only
// (Drop64).

constexpr int Run64 = 64;

struct TMix512 {
    __m512i Weights, Magic, Hundred;
};

// The per-run tables of the drop test: 256-byte planes in four registers each,
// and the two planes of T by k - 1 (the high one by (k - 1) >> 2, which is
// constant over each group of four from k = 5 on).
struct TDrop512 {
    __m512i Alo[4], Ahi[4], Blo[4], Bhi[4], Tlo, Thi;
};

TDrop512 DropTables(const TMix& Mix)
{
    alignas(64) std::uint8_t Plane[4][256];
    DropPlanes(Mix, Plane);
    TDrop512 D;
    for (int I = 0; I < 4; ++I) {
        D.Alo[I] = _mm512_load_si512(Plane[0] + 64 * I);
        D.Ahi[I] = _mm512_load_si512(Plane[1] + 64 * I);
        D.Blo[I] = _mm512_load_si512(Plane[2] + 64 * I);
        D.Bhi[I] = _mm512_load_si512(Plane[3] + 64 * I);
    }
    alignas(64) std::uint8_t Lo[64] = {32, 64, 128, 128}, Hi[64] = {};
    for (int G = 1; G < 64; ++G)
        Hi[G] = std::uint8_t(1u << (31 - __builtin_clz(unsigned(G))));
    D.Tlo = _mm512_load_si512(Lo);
    D.Thi = _mm512_load_si512(Hi);
    return D;
}

// Byte V of a 256-byte table in four registers; Top holds bit 7 of each V. The
// upper half is looked up where Top is set, the rest keeping V, which then
// looks itself up in the lower half: two permutations and no blend.
inline __m512i Lookup256(const __m512i* Table, __m512i V, __mmask64 Top)
{
    const __m512i Upper = _mm512_mask2_permutex2var_epi8(Table[2], V, Top, Table[3]);
    return _mm512_mask2_permutex2var_epi8(Table[0], Upper, ~Top, Table[1]);
}
// The same for a table that is zero from entry 128 on.
inline __m512i Lookup128(const __m512i* Table, __m512i V, __mmask64 Top)
{
    return _mm512_maskz_permutex2var_epi8(~Top, Table[0], V, Table[1]);
}

// The 64 mixed bytes of a over b; Whole gets a bit per byte set where the mix
// is a whole number.
template <bool Exact>
inline __m512i Mix64(__m512i Va, __m512i Vb, const TMix512& K, std::uint64_t& Whole)
{
    // Words a | b << 8, within each 128-bit lane as in the SSE kernel; packing
    // the quotients back restores the byte order.
    const __m512i Nlo = _mm512_maddubs_epi16(_mm512_unpacklo_epi8(Va, Vb), K.Weights);
    const __m512i Nhi = _mm512_maddubs_epi16(_mm512_unpackhi_epi8(Va, Vb), K.Weights);
    const __m512i Mlo = _mm512_srli_epi16(_mm512_mulhi_epu16(Nlo, K.Magic), 3);
    const __m512i Mhi = _mm512_srli_epi16(_mm512_mulhi_epu16(Nhi, K.Magic), 3);
    if constexpr (!Exact) {
        // The remainders, below 100, packed the same way: zero bytes are the
        // candidates, in byte order.
        const __m512i R = _mm512_packus_epi16(_mm512_sub_epi16(Nlo, _mm512_mullo_epi16(Mlo, K.Hundred)),
                                              _mm512_sub_epi16(Nhi, _mm512_mullo_epi16(Mhi, K.Hundred)));
        Whole = _mm512_testn_epi8_mask(R, R);
    }
    return _mm512_packus_epi16(Mlo, Mhi);
}

// The whole-number mixes K of a over b, less one where they drop.
//
// The low bytes of A', B' and T are zero but for small a, small b or k <= 4, and
// for every candidate pair with k >= 5 at every position they add up to less
// than 256 (the exhaustive cross-fade test shows it): they carry nothing into
// the high byte, whose sign alone is then the drop. Only where a candidate has
// k <= 4 (a dark pair, a p + b q <= 400) are the low planes added too. They are
// zero from 128 on except at the positions 1 and 99 (Wide), where the lighter
// weight is below 2/128.
template <bool Wide>
inline __m512i Drop64(__m512i Va, __m512i Vb, __m512i K, std::uint64_t Whole, const TDrop512& D)
{
    const __m512i One = _mm512_set1_epi8(1);
    const __mmask64 Ta = _mm512_movepi8_mask(Va), Tb = _mm512_movepi8_mask(Vb);
    // k = 0 (a = b = 0) wraps to group 63, a positive T: it never drops.
    const __m512i Km1 = _mm512_sub_epi8(K, One);
    // The byte permutation uses the low six bits of each index, so the word
    // shift's stray bits do no harm.
    const __m512i Thi = _mm512_permutexvar_epi8(_mm512_srli_epi16(Km1, 2), D.Thi);
    __m512i H = _mm512_add_epi8(_mm512_add_epi8(Lookup256(D.Ahi, Va, Ta), Lookup256(D.Bhi, Vb, Tb)), Thi);
    const __mmask64 Small = _mm512_cmplt_epu8_mask(Km1, _mm512_set1_epi8(4));
    if (__builtin_expect((Small & Whole) != 0, 0)) {
        const __m512i MinusOne = _mm512_set1_epi8(-1);
        const __m512i Alo = Wide ? Lookup256(D.Alo, Va, Ta) : Lookup128(D.Alo, Va, Ta);
        const __m512i Blo = Wide ? Lookup256(D.Blo, Vb, Tb) : Lookup128(D.Blo, Vb, Tb);
        const __m512i Tlo = _mm512_maskz_permutexvar_epi8(Small, Km1, D.Tlo);
        const __m512i S1 = _mm512_add_epi8(Alo, Blo), S2 = _mm512_add_epi8(S1, Tlo);
        const __mmask64 C1 = _mm512_cmplt_epu8_mask(S1, Alo), C2 = _mm512_cmplt_epu8_mask(S2, S1);
        H = _mm512_mask_sub_epi8(H, C1, H, MinusOne);
        H = _mm512_mask_sub_epi8(H, C2, H, MinusOne);
    }
    return _mm512_mask_sub_epi8(K, _mm512_movepi8_mask(H) & Whole, K, One);
}

// One step of 64 pixels; Count below 64 for a row's last step, whose missing
// pixels were zeroed.
template <bool Exact, bool Wide>
inline void Block64(const TPixel24* L, const TPixel24* S, TPixel24* Out, const TMix512& K, const TDrop512* D)
{
    for (int J = 0; J < 3; ++J) {
        const __m512i Va = _mm512_loadu_si512(Bytes(L) + 64 * J);
        const __m512i Vb = _mm512_loadu_si512(Bytes(S) + 64 * J);
        std::uint64_t Whole = 0;
        __m512i M = Mix64<Exact>(Va, Vb, K, Whole);
        if constexpr (!Exact)
            M = Drop64<Wide>(Va, Vb, M, Whole, *D);
        _mm512_storeu_si512(Bytes(Out) + 64 * J, M);
    }
}

template <bool Exact, bool Wide = false>
void CrossFadeRows(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs, std::int32_t W,
                   std::int32_t H, const TMix& Mix)
{
    TMix512 K{_mm512_set1_epi16(std::int16_t(Mix.P | (Mix.Q << 8))), _mm512_set1_epi16(5243), _mm512_set1_epi16(100)};
    // One multiplication rather than the chain of shifts and adds the compiler
    // would make of a known hundred.
    asm("" : "+v"(K.Hundred));
    TDrop512 Tables;
    if constexpr (!Exact)
        Tables = DropTables(Mix);
    for (std::int32_t Y = H - 1; Y >= 0; --Y)
        ForEachRun<Run64>(0, W, [&](std::int32_t X, auto R) {
            TPixel24 L[Run64], S[Run64], Out[Run64];
            ReadRun(Leafs, X, Y, L, R);
            ReadRun(Landscape, X, Y, S, R);
            Block64<Exact, Wide>(L, S, Out, K, &Tables);
            WriteRun(Display, X, Y, Out, R);
        });
}

// Where only Pairs pairs drop at all (see crossfade::FewDroppingPairs): the floor
// mix, less one where a byte's word a | b << 8 is one of them.
template <int Pairs>
void CrossFadeComparedRows(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs, std::int32_t W,
                           std::int32_t H, const TMix& Mix, const std::uint16_t* Pair)
{
    const __m512i Weights = _mm512_set1_epi16(std::int16_t(Mix.P | (Mix.Q << 8))), Magic = _mm512_set1_epi16(5243);
    __m512i Word[Pairs];
    for (int I = 0; I < Pairs; ++I)
        Word[I] = _mm512_set1_epi16(std::int16_t(Pair[I]));
    // -1 in the words that are one of the pairs.
    auto Hits = [&](__m512i Words) {
        __mmask32 Hit = _mm512_cmpeq_epi16_mask(Words, Word[0]);
        for (int I = 1; I < Pairs; ++I)
            Hit |= _mm512_cmpeq_epi16_mask(Words, Word[I]);
        return _mm512_movm_epi16(Hit);
    };
    auto Floor = [&](__m512i Words) {
        return _mm512_srli_epi16(_mm512_mulhi_epu16(_mm512_maddubs_epi16(Words, Weights), Magic), 3);
    };
    for (std::int32_t Y = H - 1; Y >= 0; --Y)
        ForEachRun<Run64>(0, W, [&](std::int32_t X, auto R) {
            TPixel24 L[Run64], S[Run64], Out[Run64];
            ReadRun(Leafs, X, Y, L, R);
            ReadRun(Landscape, X, Y, S, R);
            for (int J = 0; J < 3; ++J) {
                const __m512i Va = _mm512_loadu_si512(Bytes(L) + 64 * J);
                const __m512i Vb = _mm512_loadu_si512(Bytes(S) + 64 * J);
                const __m512i Wlo = _mm512_unpacklo_epi8(Va, Vb), Whi = _mm512_unpackhi_epi8(Va, Vb);
                const __m512i V = _mm512_add_epi8(_mm512_packus_epi16(Floor(Wlo), Floor(Whi)),
                                                  _mm512_packs_epi16(Hits(Wlo), Hits(Whi)));
                _mm512_storeu_si512(Bytes(Out) + 64 * J, V);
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
    if (Mix.Exact)
        return CrossFadeRows<true>(Display, Landscape, Leafs, W, H, Mix);
    if (Mix.P == 1 || Mix.Q == 1)
        return CrossFadeRows<false, true>(Display, Landscape, Leafs, W, H, Mix);
    CrossFadeRows<false>(Display, Landscape, Leafs, W, H, Mix);
}

// The tint, 64 pixels a step. The two drop masks (32 bytes each, for the targets
// 200 and 255) form one 64-byte table: a single byte permutation looks up the
// mask byte (S >> 3) + 32 for the green channels, S >> 3 for the others.
struct TTint512 {
    bool Exact;
    __m512i Weights, Table, T[3], G[3];
};

inline void TintBlock(const TPixel24* In, TPixel24* Out, const TTint512& K)
{
    const __m512i Magic = _mm512_set1_epi16(5243), Seven = _mm512_set1_epi8(7), One = _mm512_set1_epi8(1);
    const __m512i BitOf =
        _mm512_broadcast_i32x4(_mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128));
    for (int J = 0; J < 3; ++J) {
        const __m512i S = _mm512_loadu_si512(Bytes(In) + 64 * J);
        const __m512i Nlo = _mm512_maddubs_epi16(_mm512_unpacklo_epi8(S, K.T[J]), K.Weights);
        const __m512i Nhi = _mm512_maddubs_epi16(_mm512_unpackhi_epi8(S, K.T[J]), K.Weights);
        __m512i V = _mm512_packus_epi16(_mm512_srli_epi16(_mm512_mulhi_epu16(Nlo, Magic), 3),
                                        _mm512_srli_epi16(_mm512_mulhi_epu16(Nhi, Magic), 3));
        if (!K.Exact) {
            // S >> 3 per byte (the word shift's stray bits masked off), plus 32
            // on the green channels.
            const __m512i Index =
                _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi16(S, 3), _mm512_set1_epi8(0x1F)), K.G[J]);
            const __m512i Mask = _mm512_permutexvar_epi8(Index, K.Table);
            const __m512i Bit = _mm512_shuffle_epi8(BitOf, _mm512_and_si512(S, Seven));
            V = _mm512_mask_sub_epi8(V, _mm512_test_epi8_mask(Mask, Bit), V, One);
        }
        _mm512_storeu_si512(Bytes(Out) + 64 * J, V);
    }
}

void Tint(TPixelSheet& Display, const TPixelSheet& Landscape, std::int32_t W, std::int32_t H, const TMix& Mix)
{
    alignas(64) std::uint8_t Masks[2][32], Target[192], Green[192];
    TintDropMask(Mix, TintBlue, Masks[0]);
    TintDropMask(Mix, TintGreen, Masks[1]);
    for (int I = 0; I < 192; ++I) {
        Target[I] = std::uint8_t(I % 3 == 1 ? TintGreen : TintBlue);
        Green[I] = I % 3 == 1 ? 32 : 0;
    }
    TTint512 K;
    K.Exact = Mix.Exact;
    K.Weights = _mm512_set1_epi16(std::int16_t(Mix.P | (Mix.Q << 8)));
    K.Table = _mm512_load_si512(Masks[0]);
    for (int J = 0; J < 3; ++J) {
        K.T[J] = _mm512_load_si512(Target + 64 * J);
        K.G[J] = _mm512_load_si512(Green + 64 * J);
    }
    for (std::int32_t Y = H - 1; Y >= 0; --Y)
        ForEachRun<Run64>(0, W, [&](std::int32_t X, auto R) {
            TPixel24 S[Run64], Out[Run64];
            ReadRun(Landscape, X, Y, S, R);
            TintBlock(S, Out, K);
            WriteRun(Display, X, Y, Out, R);
        });
}

// ---- AVX-512 blur: four rows at once, one in each 128-bit lane ----------------------
//
// Every operation of the SSE block stays within its 128-bit lane, so the same
// steps on 512-bit registers blur four rows side by side, each with its own
// chain. Row Y + i runs one block behind row Y + i - 1: the upper neighbours it
// reads were written in the step before, and the right neighbours in its own
// row are not written yet. A staircase of single-row blocks starts the four
// rows and another one ends them.

// The 16-byte groups one row's block is made of; the right neighbours (Dr, Lr)
// read as runs of their own, as in the SSE full block.
struct TBlurRead {
    __m128i Dc[3], Dr[3], Lc[3], Lr[3], Du[3], Lu[3], Ld[3];
};
// With 512-bit vectors preferred, the compiler assembles these runs byte by byte;
// preferring 128-bit ones, it reads each group with one load. The writes do best
// out of line in the baseline encoding (measured), so BlurWrite stays outside
// this file's target region.
#if !defined(__clang__)
#pragma GCC push_options
#pragma GCC target("prefer-vector-width=128")
#endif
inline __attribute__((always_inline)) void BlurRead(const TPixelSheet& D, const TPixelSheet& L, std::int32_t X,
                                                    std::int32_t Y, TBlurRead& R)
{
    TPixel24 Dc[Run], Dr[Run], Du[Run], Lc[Run], Lr[Run], Lu[Run], Ld[Run];
    ReadRun(D, X, Y, Dc, TFullRun<Run>{});
    ReadRun(D, X + 1, Y, Dr, TFullRun<Run>{});
    ReadRun(D, X, Y - 1, Du, TFullRun<Run>{});
    ReadRun(L, X, Y, Lc, TFullRun<Run>{});
    ReadRun(L, X + 1, Y, Lr, TFullRun<Run>{});
    ReadRun(L, X, Y - 1, Lu, TFullRun<Run>{});
    ReadRun(L, X, Y + 1, Ld, TFullRun<Run>{});
    for (int J = 0; J < 3; ++J) {
        R.Dc[J] = Load(Bytes(Dc) + 16 * J);
        R.Dr[J] = Load(Bytes(Dr) + 16 * J);
        R.Lc[J] = Load(Bytes(Lc) + 16 * J);
        R.Lr[J] = Load(Bytes(Lr) + 16 * J);
        R.Du[J] = Load(Bytes(Du) + 16 * J);
        R.Lu[J] = Load(Bytes(Lu) + 16 * J);
        R.Ld[J] = Load(Bytes(Ld) + 16 * J);
    }
}
#if !defined(__clang__)
#pragma GCC pop_options
#endif

// The four rows' groups side by side.
inline __m512i Lanes(__m128i V0, __m128i V1, __m128i V2, __m128i V3)
{
    return _mm512_inserti32x4(_mm512_inserti32x4(_mm512_inserti32x4(_mm512_zextsi128_si512(V0), V1, 1), V2, 2), V3, 3);
}

// The channel masks of the three 16-byte groups, in each lane: byte k of group
// J is Blue where (16 J + k) % 3 == 0, Green where it is 1, Red where it is 2.
constexpr __mmask64 ChannelMask(int J, int Channel)
{
    std::uint64_t M = 0;
    for (int Lane = 0; Lane < 4; ++Lane)
        for (int K = 0; K < 16; ++K)
            if ((16 * J + K) % 3 == Channel)
                M |= std::uint64_t(1) << (16 * Lane + K);
    return __mmask64(M);
}

// One link of the chain in each lane, as in the SSE full block; returns the new
// link.
inline __m512i Step4(__m512i Here, __m512i& Link, __m512i Carry, __m512i Magic)
{
    const __m512i Pairs = _mm512_add_epi16(Here, _mm512_bslli_epi128(Here, 6));
    const __m512i Sum = _mm512_add_epi16(_mm512_shuffle_epi8(Link, Carry), Pairs);
    Link = _mm512_srli_epi16(_mm512_mulhi_epu16(Sum, Magic), 2);
    return Link;
}

// How many blocks each row runs behind the one above (2 and 3 measured alike).
constexpr int BlurLag = 3;

// One full block in each of the rows Y .. Y + 3, at the columns X[0..3].
inline __attribute__((always_inline)) void Block4(TPixelSheet& D, const TPixelSheet& L, const std::int32_t (&X)[4],
                                                  std::int32_t Y, __m512i& Link)
{
    const __m512i Magic = _mm512_set4_epi32(0, 10486 << 16 | 10486, 10486 << 16 | 0xCCCD, 0xCCCD << 16 | 0xCCCD);
    const __m512i Carry = _mm512_set4_epi32(-1, 0x0B0A0908, 0x07060B0A, 0x09080706);
    const __m512i Zero = _mm512_setzero_si512();
    TBlurRead R0, R1, R2, R3;
    BlurRead(D, L, X[0], Y, R0);
    BlurRead(D, L, X[1], Y + 1, R1);
    BlurRead(D, L, X[2], Y + 2, R2);
    BlurRead(D, L, X[3], Y + 3, R3);
#define PIXELSHEET_LANES(Field) Lanes(R0.Field, R1.Field, R2.Field, R3.Field)
    static constexpr __mmask64 Blue[3] = {ChannelMask(0, 0), ChannelMask(1, 0), ChannelMask(2, 0)};
    static constexpr __mmask64 Green[3] = {ChannelMask(0, 1), ChannelMask(1, 1), ChannelMask(2, 1)};
    static constexpr __mmask64 Red[3] = {ChannelMask(0, 2), ChannelMask(1, 2), ChannelMask(2, 2)};
    // r(x) by multiply-adds that weigh the second pixel of each link by five, as
    // in the SSE full block.
    __m512i Rest[7];
    for (int J = 0; J < 3; ++J) {
        const __m512i Centre = _mm512_mask_blend_epi8(Blue[J], PIXELSHEET_LANES(Dc[J]), PIXELSHEET_LANES(Lc[J]));
        const __m512i Right = _mm512_mask_blend_epi8(Red[J], PIXELSHEET_LANES(Dr[J]), PIXELSHEET_LANES(Lr[J]));
        const __m512i Up = _mm512_mask_blend_epi8(Green[J], PIXELSHEET_LANES(Du[J]), PIXELSHEET_LANES(Lu[J]));
        const __m512i Down = PIXELSHEET_LANES(Ld[J]);
        const __m512i Wlo = _mm512_broadcast_i32x4(Load(BlurWeights.Byte[2 * J]));
        const __m512i Whi = _mm512_broadcast_i32x4(Load(BlurWeights.Byte[2 * J + 1]));
        Rest[2 * J] = _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_unpacklo_epi8(Centre, Right), Wlo),
                                       _mm512_maddubs_epi16(_mm512_unpacklo_epi8(Up, Down), Wlo));
        Rest[2 * J + 1] = _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_unpackhi_epi8(Centre, Right), Whi),
                                           _mm512_maddubs_epi16(_mm512_unpackhi_epi8(Up, Down), Whi));
    }
#undef PIXELSHEET_LANES
    Rest[6] = Zero;
    __m512i Links[8];
    Links[0] = Step4(Rest[0], Link, Carry, Magic);
    Links[1] = Step4(_mm512_alignr_epi8(Rest[1], Rest[0], 12), Link, Carry, Magic);
    Links[2] = Step4(_mm512_alignr_epi8(Rest[2], Rest[1], 8), Link, Carry, Magic);
    Links[3] = Step4(_mm512_alignr_epi8(Rest[3], Rest[2], 4), Link, Carry, Magic);
    Links[4] = Step4(Rest[3], Link, Carry, Magic);
    Links[5] = Step4(_mm512_alignr_epi8(Rest[4], Rest[3], 12), Link, Carry, Magic);
    Links[6] = Step4(_mm512_alignr_epi8(Rest[5], Rest[4], 8), Link, Carry, Magic);
    Links[7] = Step4(_mm512_alignr_epi8(Rest[6], Rest[5], 4), Link, Carry, Magic);
    // The links packed to bytes, then put end to end, as in the SSE full block.
    const __m512i Packed[4] = {_mm512_packus_epi16(Links[0], Links[1]), _mm512_packus_epi16(Links[2], Links[3]),
                               _mm512_packus_epi16(Links[4], Links[5]), _mm512_packus_epi16(Links[6], Links[7])};
    __m512i Out[3];
    for (int J = 0; J < 3; ++J)
        Out[J] = _mm512_or_si512(
            _mm512_shuffle_epi8(Packed[J], _mm512_broadcast_i32x4(Load(LinkBytes.Mask[2 * J]))),
            _mm512_shuffle_epi8(Packed[J + 1], _mm512_broadcast_i32x4(Load(LinkBytes.Mask[2 * J + 1]))));
    alignas(64) std::uint8_t Groups[3][64];
    for (int J = 0; J < 3; ++J)
        _mm512_store_si512(Groups[J], Out[J]);
    BlurWrite(D, X, Y, Groups[0]);
}

void Blur(TPixelSheet& D, const TPixelSheet& L, std::int32_t W, std::int32_t H)
{
    const int Full = (W - 2) / Run, Blocks = BlurBlockCount(W);
    std::int32_t Y = 1;
    if (Full > 3 * BlurLag)
        for (; Y + 4 <= H - 1; Y += 4) {
            __m128i Link[4];
            for (int I = 0; I < 4; ++I)
                Link[I] = BlurLink(D, Y + I);
            // Row Y + i takes its first (3 - i) Lag blocks alone.
            for (int I = 0; I < 3; ++I)
                BlurBlocks(D, L, W, Y + I, 0, (3 - I) * BlurLag, Link[I]);
            __m512i Links = _mm512_zextsi128_si512(Link[0]);
            Links = _mm512_inserti32x4(Links, Link[1], 1);
            Links = _mm512_inserti32x4(Links, Link[2], 2);
            Links = _mm512_inserti32x4(Links, Link[3], 3);
            // Then block (3 - i) Lag + t of each row Y + i at step t, up to the
            // last full block of the first row.
            for (int T = 0; 3 * BlurLag + T < Full; ++T) {
                const std::int32_t X[4] = {1 + Run * (3 * BlurLag + T), 1 + Run * (2 * BlurLag + T),
                                           1 + Run * (BlurLag + T), 1 + Run * T};
                Block4(D, L, X, Y, Links);
            }
            Link[0] = _mm512_maskz_extracti32x4_epi32(0xFF, Links, 0);
            Link[1] = _mm512_maskz_extracti32x4_epi32(0xFF, Links, 1);
            Link[2] = _mm512_maskz_extracti32x4_epi32(0xFF, Links, 2);
            Link[3] = _mm512_maskz_extracti32x4_epi32(0xFF, Links, 3);
            // Row Y + i has done its blocks up to Full - 1 - i Lag.
            for (int I = 0; I < 4; ++I)
                BlurBlocks(D, L, W, Y + I, Full - I * BlurLag, Blocks, Link[I]);
        }
    for (; Y < H - 1; ++Y)
        BlurRow(D, L, W, Y);
}

// The screen blend of the SSE kernel, 64 pixels a step.
inline void FlareBlock(const TPixel24* Dp, const TPixel24* Lp, TPixel24* Out)
{
    const __m512i Zero = _mm512_setzero_si512(), Full = _mm512_set1_epi16(255);
    const __m512i Magic = _mm512_set1_epi16(std::int16_t(-32639));  // 32897
    for (int J = 0; J < 3; ++J) {
        const __m512i Dv = _mm512_loadu_si512(Bytes(Dp) + 64 * J), Lv = _mm512_loadu_si512(Bytes(Lp) + 64 * J);
        const __m512i Dlo = _mm512_unpacklo_epi8(Dv, Zero), Dhi = _mm512_unpackhi_epi8(Dv, Zero);
        const __m512i Xlo = _mm512_mullo_epi16(_mm512_sub_epi16(Full, Dlo), _mm512_unpacklo_epi8(Lv, Zero));
        const __m512i Xhi = _mm512_mullo_epi16(_mm512_sub_epi16(Full, Dhi), _mm512_unpackhi_epi8(Lv, Zero));
        const __m512i Lo = _mm512_add_epi16(Dlo, _mm512_srli_epi16(_mm512_mulhi_epu16(Xlo, Magic), 7));
        const __m512i Hi = _mm512_add_epi16(Dhi, _mm512_srli_epi16(_mm512_mulhi_epu16(Xhi, Magic), 7));
        _mm512_storeu_si512(Bytes(Out) + 64 * J, _mm512_packus_epi16(Lo, Hi));
    }
}

void Flare(TPixelSheet& Display, const TPixelSheet& Lens, const TFlareArea& A)
{
    // One set of blocks for the full and the short runs: with a set each, the
    // stack frame grows past what the compiler inlines.
    TPixel24 Dp[Run64], Lp[Run64], Out[Run64];
    for (std::int32_t R = A.R1 - 1; R >= A.R0; --R) {
        const std::int32_t Y = A.OriginY + R;
        ForEachRun<Run64>(A.C0, A.C1, [&](std::int32_t C, auto Part) {
            ReadRun(Display, A.OriginX + C, Y, Dp, Part);
            ReadRun(Lens, C, R, Lp, Part);
            FlareBlock(Dp, Lp, Out);
            WriteRun(Display, A.OriginX + C, Y, Out, Part);
        });
    }
}

}  // namespace

const TKernelTable Table = {CrossFade, Tint, Blur, Flare};

}  // namespace effects::avx512

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
