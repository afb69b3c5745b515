// The AVX-512 kernels: sixty-four pixels a step for the cross-fade, the tint and
// the flare, a wavefront of 32 rows for the blur. Chosen at run time where the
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

#include <algorithm>
#include <cstdint>

#include "Immintrin.h"

namespace pixelsheet::effects::avx512 {
namespace {

using sse41::Load;
using sse41::Run;
using sse41::Store;

// ---- AVX-512 blur: the reads and writes of the tiles near the ends ---------------
//
// (See the blur below; inside the picture a tile loads and stores its rows
// itself.) They run in the baseline encoding, out of line: there the compiler
// copies each run in 16-byte groups, where within the target region it
// assembles the runs byte by byte.

// Pixels of a row a tile takes (and steps of a tile), one a lane; rows of a band,
// one a lane of one of Groups registers.
constexpr int Lanes = 16;
constexpr int Groups = 2;
constexpr int Band = Groups * Lanes;

// A block of up to 21 pixels, loaded as one register.
struct alignas(64) TBlurSlot {
    TPixel24 P[21];
    std::uint8_t Pad;
};

// A tile's samples near the ends of the rows, copied in (see TBlurSamples below):
// row k's D from column S0 - k on, sixteen pixels and their right neighbours; L
// of the rows from the one above the band to the one below it, the row of lane
// k (Lk, k from -1 to 16) from column S0 - k - 1 on, for eighteen pixels: the
// left neighbours of the sixteen of the row below and the right ones of those of
// the row above fall into it, so that a row's L above, at and below come from
// three slots. And D above the band's first row.
struct TBlurTile {
    TBlurSlot D[Band], L[Band + 2], Above;
};

// The tile's results, row k's sixteen pixels from column S0 - k on.
struct TBlurOut {
    TBlurSlot Row[Band];
};

// Runs that may reach past a row's ends: read, the pixels within the columns
// 0 .. W - 1 and zero for the others; written, only the pixels within the
// columns First .. Last.
template <int N, int Size>
inline void ReadRunWithin(const TPixelSheet& S, std::int32_t X, std::int32_t Y, std::int32_t W, TPixel24 (&To)[Size])
{
    static_assert(N <= Size);
    if (X >= 0 && X + N <= W)
        return ReadRun(S, X, Y, To, TFullRun<N>{});
    const int Lo = std::clamp(-X, 0, N), Hi = std::clamp(W - X, Lo, N);
    for (int I = 0; I < N; ++I)
        To[I] = TPixel24{};
    for (int I = Lo; I < Hi; ++I)
        To[I] = S.ReadPixel(X + I, Y);
}
template <int N, int Size>
inline void WriteRunWithin(TPixelSheet& S, std::int32_t X, std::int32_t Y, std::int32_t First, std::int32_t Last,
                           const TPixel24 (&From)[Size])
{
    static_assert(N <= Size);
    if (X >= First && X + N - 1 <= Last)
        return WriteRun(S, X, Y, From, TFullRun<N>{});
    const int Lo = std::clamp(First - X, 0, N), Hi = std::clamp(Last + 1 - X, Lo, N);
    for (int I = Lo; I < Hi; ++I)
        S.WritePixel(X + I, Y, From[I]);
}

// A blur band reads its rows as some 35 streams, more than the processor's own
// prefetching follows: each tile asks for the line BlurAhead pixels on from At
// in each row. A hint, never a read of the pixels: it does not fault past the
// storage's end, and the address is formed as an integer for that reason.
inline constexpr std::int32_t BlurAhead = 128;
inline void PrefetchAhead(const std::uint8_t* At)
{
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(At) + 3 * BlurAhead));
}

// Near the ends, the pixels within the columns 0 .. W - 1 read and zero for the
// others, and only the columns 1 .. W - 2 written.
__attribute__((noinline)) void ReadTileClipped(const TPixelSheet& D, const TPixelSheet& L, std::int32_t W,
                                               std::int32_t S0, std::int32_t Y0, int Rows, TBlurTile& T)
{
    for (int K = -1; K <= Rows; ++K)
        ReadRunWithin<Lanes + 2>(L, S0 - K - 1, Y0 + K, W, T.L[K + 1].P);
    for (int K = 0; K < Rows; ++K)
        ReadRunWithin<Lanes + 1>(D, S0 - K, Y0 + K, W, T.D[K].P);
    ReadRunWithin<Lanes>(D, S0, Y0 - 1, W, T.Above.P);
}
__attribute__((noinline)) void WriteTileClipped(TPixelSheet& D, std::int32_t W, std::int32_t S0, std::int32_t Y0,
                                                int Rows, const TBlurOut& Out)
{
    for (int K = 0; K < Rows; ++K)
        WriteRunWithin<Lanes>(D, S0 - K, Y0 + K, 1, W - 2, Out.Row[K].P);
}

}  // namespace
}  // namespace pixelsheet::effects::avx512

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,prefer-vector-width=512")
#endif

namespace pixelsheet::effects::avx512 {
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

// ---- AVX-512 blur: a wavefront of 32 rows, one in each dword lane ---------------
//
// Row k of a band of 32 rows (Y0 + k) runs k columns behind the band's first
// row: at step s, lane k blurs the pixel (s - k, Y0 + k). Its left neighbour is
// then lane k's own result of the step before, and its upper one lane k - 1's
// result of the step before, so all lanes of a step are independent:
//
//     Sum = Prev + (Prev shifted up a lane) + Rest;  Prev = Sum div 5,
//
// a lane shift (valignd, across the two registers of a band), two additions and
// a multiplication. Rest, the samples known before the pass (all but the
// blurred left and upper neighbours), is worked out along the rows, sixteen
// pixels of a row at a time from byte permutations of the samples, then
// transposed into the lanes-are-rows layout; each row's samples are loaded from
// its own column s - k on, so the staircase costs nothing. Red and blue share a
// lane, two 16-bit words; green, which reads the landscape above and so has no
// upper chain, has lanes of its own, the two groups of 16 rows in the two words
// of one register. The upper neighbours of the band's first row were written by
// the band before: they go into its Rest, and lane 0 shifts in zero. The
// results are transposed back and stored as runs of sixteen pixels, row k from
// column s - k on.
//
// A tile is sixteen steps. The first tiles start the lanes one by one (a lane
// that has not reached column 1 keeps the border pixel as its left neighbour);
// past the right end the lanes blur samples read as zero, which are never
// written. Inside the picture a tile loads 64 bytes of each row straight from
// the sheets and stores 48 back; tiles that would read or write outside the
// columns 0 .. W - 1 copy the pixels within them through slots. A tile's steps
// wait on each other (a lane shift, two additions and a multiplication a step),
// so the next tile's Rest is worked out among them, two rows a step.
//
// Measured at 1920 x 1080 against the four rows in 128-bit lanes this replaces:
// about a quarter less time; since then, against the AVX2 kernel in the same
// runs, from about 0.77 to about 0.63 of its time: the next tile's Rest among
// the steps about 8 %, the green pairs, the stores straight into the rows and
// the packing merged into the last transpose stage a few % each (the loads
// straight from the rows, alone, no gain). The shuffles (permutations,
// transposes) are most of the work. A band of 16 rows was slower (its one chain
// a step waiting on itself); working out the next tile's Rest all before a
// tile's steps gained nothing. No gain either: one permutation of L below for
// both sums (one shuffle a row less, three more additions and shifts), masked
// loads and stores for the tiles near the ends in place of the slots, and
// prefetching 256 pixels ahead.

// The byte permutations from the samples of pixel i (bytes 3 i to 3 i + 2, the
// right neighbour from 3 i + 3) to its dword i; an index of 64 or more picks
// from the second register.
struct TRestIndex {
    // From D and L at the row: the bytes of red plus blue, summed pairwise into
    // the blue word (L centre, D right) and the red word (D centre, L right).
    alignas(64) std::uint8_t RedBlue[64];
    // From L below: its blue and red bytes widened to words; the same from D
    // above the band.
    alignas(64) std::uint8_t Below[64];
    alignas(64) std::uint8_t Above[64];
    // From D and L above: D's green and its right neighbour's, L's green above;
    // from L below its green, into byte 3.
    alignas(64) std::uint8_t Green[64];
    alignas(64) std::uint8_t GreenBelow[64];
    // Back from dwords Blue | Green << 8 | Red << 16 to 48 bytes of pixels, in
    // the last stage of the results' transpose: pixel i from the dword of
    // 128-bit lane 2 (i / 4 % 2) + h of the first register (i < 8) or the second,
    // h being 0 for the even columns of four and 1 for the odd ones.
    alignas(64) std::uint8_t Pixels[2][64];
    constexpr TRestIndex() : RedBlue{}, Below{}, Above{}, Green{}, GreenBelow{}, Pixels{}
    {
        // Pixel i of the row is pixel i of D, i + 1 of its own L slot, i of the
        // slot above and i + 2 of the slot below.
        for (int I = 0; I < 16; ++I) {
            const int P = 3 * I, Q = 4 * I;
            RedBlue[Q] = std::uint8_t(64 + P + 3);
            RedBlue[Q + 1] = std::uint8_t(P + 3);
            RedBlue[Q + 2] = std::uint8_t(P + 2);
            RedBlue[Q + 3] = std::uint8_t(64 + P + 8);
            Below[Q] = std::uint8_t(P + 6);
            Below[Q + 2] = std::uint8_t(P + 8);
            Above[Q] = std::uint8_t(P);
            Above[Q + 2] = std::uint8_t(P + 2);
            Green[Q] = std::uint8_t(P + 1);
            Green[Q + 1] = std::uint8_t(P + 4);
            Green[Q + 2] = std::uint8_t(64 + P + 1);
            GreenBelow[Q + 3] = std::uint8_t(P + 7);
            for (int H = 0; H < 2; ++H)
                for (int B = 0; B < 3; ++B)
                    Pixels[H][P + B] = std::uint8_t((I < 8 ? 0 : 64) + 16 * (2 * (I / 4 % 2) + H) + 4 * (I % 4) + B);
        }
    }
};
inline constexpr TRestIndex RestIndex;

// Where a tile's samples start (as in TBlurTile): inside the picture in the
// sheets themselves, each with at least 64 bytes of its row from there on, so
// that each is one load and nothing is copied; near the ends in the slots of a
// TBlurTile. Rows past a short band read a slot of zeros. Inside the picture a
// row's results go where its D starts.
struct TBlurSamples {
    std::uint8_t* D[Band];
    const std::uint8_t* L[Band + 2];
    const std::uint8_t* Above;
};
inline __m512i LoadSamples(const std::uint8_t* At) { return _mm512_loadu_si512(At); }

// GCC 12 takes the undefined pass-through vectors of the unpacks and shifts for
// uninitialised values (as in Immintrin.h) once they are inlined into the tiles.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

// Rest of row k's sixteen pixels: red and blue (Blue | Red << 16, at most 4 x 255
// in the band's first row, 3 x 255 below) and green (at most 4 x 255).
inline __attribute__((always_inline)) void RowRest(const TBlurSamples& T, int K, __m512i& RedBlue, __m512i& Green)
{
    const __m512i Ones = _mm512_set1_epi8(1);
    const __m512i Dv = LoadSamples(T.D[K]), Up = LoadSamples(T.L[K]), Lv = LoadSamples(T.L[K + 1]);
    const __m512i Down = LoadSamples(T.L[K + 2]);
    constexpr __mmask64 Low = 0x5555555555555555, Three = 0x7777777777777777, Fourth = 0x8888888888888888;
    RedBlue = _mm512_add_epi16(
        _mm512_maddubs_epi16(_mm512_permutex2var_epi8(Dv, _mm512_load_si512(RestIndex.RedBlue), Lv), Ones),
        _mm512_maskz_permutexvar_epi8(Low, _mm512_load_si512(RestIndex.Below), Down));
    if (K == 0)
        RedBlue = _mm512_add_epi16(
            RedBlue, _mm512_maskz_permutexvar_epi8(Low, _mm512_load_si512(RestIndex.Above), LoadSamples(T.Above)));
    __m512i G = _mm512_maskz_permutex2var_epi8(Three, Dv, _mm512_load_si512(RestIndex.Green), Up);
    G = _mm512_mask_permutexvar_epi8(G, Fourth, _mm512_load_si512(RestIndex.GreenBelow), Down);
    Green = _mm512_madd_epi16(_mm512_maddubs_epi16(G, Ones), _mm512_set1_epi16(1));
}

// The first two stages of the transposes below: B[4 i + c] holds, in 128-bit
// lane l, column 4 l + c of rows 4 i .. 4 i + 3.
inline __attribute__((always_inline)) void TransposeWithinLanes(const __m512i (&R)[16], __m512i (&B)[16])
{
    __m512i A[16];
    for (int I = 0; I < 16; I += 2) {
        A[I] = _mm512_unpacklo_epi32(R[I], R[I + 1]);
        A[I + 1] = _mm512_unpackhi_epi32(R[I], R[I + 1]);
    }
    for (int I = 0; I < 16; I += 4) {
        B[I] = _mm512_unpacklo_epi64(A[I], A[I + 2]);
        B[I + 1] = _mm512_unpackhi_epi64(A[I], A[I + 2]);
        B[I + 2] = _mm512_unpacklo_epi64(A[I + 1], A[I + 3]);
        B[I + 3] = _mm512_unpackhi_epi64(A[I + 1], A[I + 3]);
    }
}

// Sixteen registers of sixteen dwords transposed: dword j of register i to dword
// i of register j.
inline __attribute__((always_inline)) void Transpose16(__m512i (&R)[16])
{
    __m512i B[16];
    TransposeWithinLanes(R, B);
    // The 128-bit lanes of B[c], B[4 + c], B[8 + c], B[12 + c] transposed.
    for (int C = 0; C < 4; ++C) {
        const __m512i T0 = _mm512_shuffle_i32x4(B[C], B[4 + C], 0x88), T1 = _mm512_shuffle_i32x4(B[C], B[4 + C], 0xDD);
        const __m512i T2 = _mm512_shuffle_i32x4(B[8 + C], B[12 + C], 0x88);
        const __m512i T3 = _mm512_shuffle_i32x4(B[8 + C], B[12 + C], 0xDD);
        R[C] = _mm512_shuffle_i32x4(T0, T2, 0x88);
        R[4 + C] = _mm512_shuffle_i32x4(T1, T3, 0x88);
        R[8 + C] = _mm512_shuffle_i32x4(T0, T2, 0xDD);
        R[12 + C] = _mm512_shuffle_i32x4(T1, T3, 0xDD);
    }
}

// The results of sixteen steps (dwords Blue | Green << 8 | Red << 16) transposed
// as Transpose16 does, each row packed into its sixteen pixels: the last stage's
// pick of 128-bit lanes and the packing are one byte permutation of two
// registers. Store(k, Pixels) takes row k's 48 bytes.
template <typename TStore>
inline __attribute__((always_inline)) void TransposeToPixels(const __m512i (&R)[16], TStore&& Store)
{
    __m512i B[16];
    TransposeWithinLanes(R, B);
    const __m512i Even = _mm512_load_si512(RestIndex.Pixels[0]), Odd = _mm512_load_si512(RestIndex.Pixels[1]);
    for (int C = 0; C < 4; ++C) {
        const __m512i T0 = _mm512_shuffle_i32x4(B[C], B[4 + C], 0x88), T1 = _mm512_shuffle_i32x4(B[C], B[4 + C], 0xDD);
        const __m512i T2 = _mm512_shuffle_i32x4(B[8 + C], B[12 + C], 0x88);
        const __m512i T3 = _mm512_shuffle_i32x4(B[8 + C], B[12 + C], 0xDD);
        Store(C, _mm512_permutex2var_epi8(T0, Even, T2));
        Store(4 + C, _mm512_permutex2var_epi8(T1, Even, T3));
        Store(8 + C, _mm512_permutex2var_epi8(T0, Odd, T2));
        Store(12 + C, _mm512_permutex2var_epi8(T1, Odd, T3));
    }
}

// The chains of a band between tiles: the results of the last step, red and
// blue of rows 16 g to 16 g + 15 in register g. Green, 16 bits, has the two
// groups in one register, rows k and 16 + k in the low and high word of dword k:
// it has no upper chain to shift across the groups, and so takes one transpose
// and one step for both.
struct TBandChain {
    __m512i RedBlue[Groups], Green;
};

// A tile's Rest, lanes-are-rows: step S0 + j of group g in register j.
struct TBlurRest {
    __m512i RedBlue[Groups][Lanes], Green[Lanes];
};
// Rows k and 16 + k of a tile's Rest, still along the rows; then the whole of it
// transposed into the lanes.
inline __attribute__((always_inline)) void RowPairRest(const TBlurSamples& T, int K, TBlurRest& R)
{
    static_assert(Groups == 2, "green pairs the rows of the two groups");
    __m512i Green[Groups];
    for (int G = 0; G < Groups; ++G)
        RowRest(T, Lanes * G + K, R.RedBlue[G][K], Green[G]);
    R.Green[K] = _mm512_or_si512(Green[0], _mm512_slli_epi32(Green[1], 16));
}
inline __attribute__((always_inline)) void TransposeRest(TBlurRest& R)
{
    for (int G = 0; G < Groups; ++G)
        Transpose16(R.RedBlue[G]);
    Transpose16(R.Green);
}

// Steps S0 .. S0 + 15 of the band into Out; Starting for the band's first tiles,
// where some lanes have not reached column 1.
// Meanwhile(j) runs with step j: work of its own, which fills the time the
// steps wait on each other.
template <bool Starting, typename TStore, typename TMeanwhile>
inline __attribute__((always_inline)) void TileSteps(const TBlurRest& R, std::int32_t S0, TBandChain& C, TStore&& Store,
                                                     TMeanwhile&& Meanwhile)
{
    // Division by 5 of n <= 1275: (n * 13108) >> 16.
    const __m512i Five = _mm512_set1_epi16(13108);
    // Green's results as bits 8 to 15 of each group's dwords.
    const __m512i GreenByte = _mm512_set1_epi32(0xFF00);
    __m512i Result[Groups][Lanes];
    for (int J = 0; J < Lanes; ++J) {
        __m512i Gr = _mm512_mulhi_epu16(_mm512_add_epi16(C.Green, R.Green[J]), Five);
        // Lane k of group g is at column S0 + J - 16 g - k; before column 1 it
        // keeps the border.
        if (Starting) {
            const int Run0 = std::clamp(S0 + J, 0, Lanes), Run1 = std::clamp(S0 + J - Lanes, 0, Lanes);
            const std::uint64_t Low = (std::uint64_t(1) << 2 * Run0) - 1, High = (std::uint64_t(1) << 2 * Run1) - 1;
            Gr = _mm512_mask_mov_epi16(C.Green, __mmask32((Low & 0x55555555) | (High & 0xAAAAAAAA)), Gr);
        }
        C.Green = Gr;
        const __m512i GreenOf[Groups] = {_mm512_slli_epi32(Gr, 8), _mm512_srli_epi32(Gr, 8)};
        // The upper neighbours: the lanes shifted up by one, group by group, the
        // band's first row taking zero.
        __m512i Up[Groups];
        Up[0] = _mm512_maskz_alignr_epi32(0xFFFE, C.RedBlue[0], C.RedBlue[0], 15);
        for (int G = 1; G < Groups; ++G)
            Up[G] = _mm512_alignr_epi32(C.RedBlue[G], C.RedBlue[G - 1], 15);
        for (int G = 0; G < Groups; ++G) {
            __m512i Rb = _mm512_add_epi16(_mm512_add_epi16(C.RedBlue[G], R.RedBlue[G][J]), Up[G]);
            Rb = _mm512_mulhi_epu16(Rb, Five);
            if (Starting) {
                const int Live = std::clamp(S0 + J - Lanes * G, 0, Lanes);
                Rb = _mm512_mask_mov_epi32(C.RedBlue[G], __mmask16((1u << Live) - 1), Rb);
            }
            C.RedBlue[G] = Rb;
            // Rb | (GreenOf & 0xFF00).
            Result[G][J] = _mm512_ternarylogic_epi32(Rb, GreenOf[G], GreenByte, 0xF8);
        }
        Meanwhile(J);
    }
    for (int G = 0; G < Groups; ++G)
        TransposeToPixels(Result[G], [&](int K, __m512i Pixels) { Store(Lanes * G + K, Pixels); });
}

// The scratch of a band (some 10 KB on the stack): a tile's samples, its Rest and
// its results.
struct TBlurScratch {
    TBlurTile Tile;
    TBlurRest Rest[2];
    TBlurOut Out;
    TBlurSlot Zero;
};

// The first bytes of a band's rows, as TBlurSamples orders them at column 0.
struct TBandRows {
    std::uint8_t* D[Band];
    const std::uint8_t* L[Band + 2];
    const std::uint8_t* Above;
};

// The samples of a tile inside the picture, and the prefetches for the tiles on.
inline void PointTile(const TBandRows& B, std::int32_t S0, int Rows, TBlurSlot& Zero, TBlurSamples& T)
{
    for (int K = -1; K <= Band; ++K) {
        T.L[K + 1] = K <= Rows ? B.L[K + 1] + 3 * std::ptrdiff_t(S0 - K - 1) : Bytes(Zero.P);
        PrefetchAhead(T.L[K + 1]);
    }
    for (int K = 0; K < Band; ++K) {
        T.D[K] = K < Rows ? B.D[K] + 3 * std::ptrdiff_t(S0 - K) : Bytes(Zero.P);
        PrefetchAhead(T.D[K]);
    }
    T.Above = B.Above + 3 * std::ptrdiff_t(S0);
}
// Near the ends, the samples copied into the slots.
inline void PointSlots(TBlurTile& Tile, TBlurSamples& T)
{
    for (int K = 0; K < Band + 2; ++K)
        T.L[K] = Bytes(Tile.L[K].P);
    for (int K = 0; K < Band; ++K)
        T.D[K] = Bytes(Tile.D[K].P);
    T.Above = Bytes(Tile.Above.P);
}

// The band of Rows rows from Y0: tiles from step 1 on, the last one's last row
// blurring column W - 2.
void BlurBand(TPixelSheet& D, const TPixelSheet& L, std::int32_t W, std::int32_t Y0, int Rows, TBlurScratch& S)
{
    alignas(64) std::uint32_t RedBlue[Band] = {};
    alignas(64) std::uint16_t Green[Band] = {};
    for (int K = 0; K < Rows; ++K) {
        const TPixel24 Border = D.ReadPixel(0, Y0 + K);
        RedBlue[K] = Border.Blue | std::uint32_t(Border.Red) << 16;
        Green[2 * (K % Lanes) + K / Lanes] = Border.Green;
    }
    TBandChain C;
    for (int G = 0; G < Groups; ++G)
        C.RedBlue[G] = _mm512_load_si512(RedBlue + Lanes * G);
    C.Green = _mm512_load_si512(Green);
    TBandRows B;
    for (int K = -1; K <= Rows; ++K)
        B.L[K + 1] = RowOf(L, Y0 + K);
    for (int K = 0; K < Rows; ++K)
        B.D[K] = static_cast<std::uint8_t*>(D.ScanLine(Y0 + K));
    B.Above = RowOf(D, Y0 - 1);
    // Whether a tile's loads stay within the columns 0 .. W - 1 (the row below
    // the band from column S0 - Band - 1, the 64 bytes of the one above from S0
    // into column S0 + 21) and its writes within 1 .. W - 2.
    auto Inside = [&](std::int32_t S0) { return S0 >= Band + 1 && S0 + 22 <= W; };
    TBlurSamples T;
    auto Samples = [&](std::int32_t S0) {
        if (Inside(S0)) {
            PointTile(B, S0, Rows, S.Zero, T);
        } else {
            ReadTileClipped(D, L, W, S0, Y0, Rows, S.Tile);
            PointSlots(S.Tile, T);
        }
    };
    // A tile's steps wait on each other, so the next tile's Rest is worked out
    // in the meantime, two rows with each step (after the last tile, that of
    // samples past the end, read as zero).
    TBlurRest* Rest = &S.Rest[0];
    TBlurRest* Next = &S.Rest[1];
    Samples(1);
    for (int K = 0; K < Lanes; ++K)
        RowPairRest(T, K, *Rest);
    TransposeRest(*Rest);
    const std::int32_t Steps = W - 3 + Rows;
    for (std::int32_t S0 = 1; S0 <= Steps; S0 += Lanes) {
        Samples(S0 + Lanes);
        auto Meanwhile = [&](int J) { RowPairRest(T, J, *Next); };
        if (Inside(S0)) {
            // Each row's 48 bytes straight into the display, in place of its D.
            TileSteps<false>(
                *Rest, S0, C,
                [&](int K, __m512i Pixels) {
                    if (K < Rows)
                        _mm512_mask_storeu_epi8(B.D[K] + 3 * std::ptrdiff_t(S0 - K), 0xFFFFFFFFFFFF, Pixels);
                },
                Meanwhile);
        } else {
            auto ToSlots = [&](int K, __m512i Pixels) { _mm512_store_si512(&S.Out.Row[K], Pixels); };
            if (S0 < Band)
                TileSteps<true>(*Rest, S0, C, ToSlots, Meanwhile);
            else
                TileSteps<false>(*Rest, S0, C, ToSlots, Meanwhile);
            WriteTileClipped(D, W, S0, Y0, Rows, S.Out);
        }
        TransposeRest(*Next);
        std::swap(Rest, Next);
    }
}

void Blur(TPixelSheet& D, const TPixelSheet& L, std::int32_t W, std::int32_t H)
{
    TBlurScratch S{};
    for (std::int32_t Y = 1; Y < H - 1; Y += Band)
        BlurBand(D, L, W, Y, std::min<std::int32_t>(Band, H - 1 - Y), S);
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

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

}  // namespace pixelsheet::effects::avx512

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
