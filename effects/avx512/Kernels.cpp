// The AVX-512 kernels: sixty-four pixels a step for the cross-fade, the tint and
// the flare (the flare and the compared cross-fade the width-generic ones of
// x86/). Chosen at run time where the processor has AVX-512 F, BW, VL, VBMI and
// VBMI2. The blur is the AVX2 one: a wavefront of 32 rows in the lanes of these
// registers measured no faster on an AMD EPYC of the fourth generation and later
// (0.86 to 1.17 of its time, 1920 x 1080 and 3840 x 2160).

#include "FadePlan.h"
#include "KernelTable.h"
#include "Mix.h"
#include "Runs.h"

#include <cstdint>

#include "x86/Immintrin.h"
#include "x86/Targets.h"

PIXELSHEET_TARGET_BEGIN(PIXELSHEET_TARGET_AVX512)

#include "Walks.h"
#include "x86/ComparedFade.h"
#include "x86/Flare.h"
#include "x86/Simd512.h"

namespace pixelsheet::effects::avx512 {
namespace {

using TSimd = x86::TSimd512;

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
    const __m512i Mlo = _mm512_srli_epi16(_mm512_mulhi_epu16(Nlo, K.Magic), Div100Shift);
    const __m512i Mhi = _mm512_srli_epi16(_mm512_mulhi_epu16(Nhi, K.Magic), Div100Shift);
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
                   TRows Rows, const TMix& Mix)
{
    TMix512 K{TSimd::Set16(Mix.Weights()), TSimd::Set16(Div100Magic), TSimd::Set16(100)};
    // One multiplication rather than the chain of shifts and adds the compiler
    // would make of a known hundred.
    asm("" : "+v"(K.Hundred));
    TDrop512 Tables;
    if constexpr (!Exact)
        Tables = DropTables(Mix);
    FadeRows<Run64>(
        Display, Landscape, Leafs, W,
        Rows, [&](const TPixel24* L, const TPixel24* S, TPixel24* Out, int) __attribute__((always_inline)) {
            Block64<Exact, Wide>(L, S, Out, K, &Tables);
        });
}

void CrossFade(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs, std::int32_t W, TRows Rows,
               const TFadePlan& Plan)
{
    switch (Plan.Way) {
    case TFadeWay::Floor: return CrossFadeRows<true>(Display, Landscape, Leafs, W, Rows, Plan.Mix);
    case TFadeWay::Compared: return x86::ComparedFade<TSimd>(Display, Landscape, Leafs, W, Rows, Plan);
    case TFadeWay::Dropping: break;
    }
    if (Plan.Wide)
        return CrossFadeRows<false, true>(Display, Landscape, Leafs, W, Rows, Plan.Mix);
    CrossFadeRows<false>(Display, Landscape, Leafs, W, Rows, Plan.Mix);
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
    const __m512i Seven = _mm512_set1_epi8(7), One = _mm512_set1_epi8(1);
    const __m512i BitOf =
        _mm512_broadcast_i32x4(_mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128));
    for (int J = 0; J < 3; ++J) {
        const __m512i S = _mm512_loadu_si512(Bytes(In) + 64 * J);
        const __m512i Nlo = _mm512_maddubs_epi16(_mm512_unpacklo_epi8(S, K.T[J]), K.Weights);
        const __m512i Nhi = _mm512_maddubs_epi16(_mm512_unpackhi_epi8(S, K.T[J]), K.Weights);
        __m512i V = _mm512_packus_epi16(x86::Div100<TSimd>(Nlo), x86::Div100<TSimd>(Nhi));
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

void Tint(TPixelSheet& Display, const TPixelSheet& Landscape, std::int32_t W, TRows Rows, const TMix& Mix)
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
    K.Weights = TSimd::Set16(Mix.Weights());
    K.Table = _mm512_load_si512(Masks[0]);
    for (int J = 0; J < 3; ++J) {
        K.T[J] = _mm512_load_si512(Target + 64 * J);
        K.G[J] = _mm512_load_si512(Green + 64 * J);
    }
    TintRows<Run64>(
        Display, Landscape, W,
        Rows, [&](const TPixel24* S, TPixel24* Out) __attribute__((always_inline)) { TintBlock(S, Out, K); });
}

void Flare(TPixelSheet& Display, const TPixelSheet& Lens, const TFlareArea& A) { x86::Flare<TSimd>(Display, Lens, A); }

}  // namespace

const TKernelTable Table = {CrossFade, Tint, avx2::Blur, Flare, TFadeCells::Without};

}  // namespace pixelsheet::effects::avx512

PIXELSHEET_TARGET_END
