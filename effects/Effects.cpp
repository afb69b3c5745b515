#include "Effects.h"
#include "EffectKernels.h"

#include "rtl/Rtl.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numeric>
#include <vector>

#if defined(__SSE4_1__)
#include <smmintrin.h>
#define PIXELSHEET_EFFECTS_SSE41 1
// The AVX-512 kernels are built into every x86-64 build and chosen at run time
// where the processor has the instructions.
#if defined(__x86_64__) && defined(__GNUC__)
// GCC 12 takes the undefined vectors these headers pass for "no source" as
// uninitialised values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#define PIXELSHEET_EFFECTS_AVX512 1
#define PIXELSHEET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,prefer-vector-width=512")))
#endif
#endif

namespace effects {

// ---- Kernel choice ----------------------------------------------------------------

namespace kernels {
namespace {
bool HasAvx512()
{
#if defined(PIXELSHEET_EFFECTS_AVX512)
    // Also called from a static initialiser, possibly before the library's own.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2");
#else
    return false;
#endif
}
TKernel Best()
{
#if defined(PIXELSHEET_EFFECTS_SSE41)
    return HasAvx512() ? TKernel::Avx512 : TKernel::Sse41;
#else
    return TKernel::Scalar;
#endif
}
TKernel Chosen = Best();
}  // namespace

bool Available(TKernel Kernel)
{
    switch (Kernel) {
    case TKernel::Scalar: return true;
#if defined(PIXELSHEET_EFFECTS_SSE41)
    case TKernel::Sse41: return true;
    case TKernel::Avx512: return HasAvx512();
#else
    case TKernel::Sse41:
    case TKernel::Avx512: return false;
#endif
    }
    return false;
}
TKernel Current() { return Chosen; }
void Force(TKernel Kernel)
{
    if (Available(Kernel))
        Chosen = Kernel;
}
void Reset() { Chosen = Best(); }
}  // namespace kernels

namespace {

using kernels::TKernel;

// ---- The extended-precision mix ---------------------------------------------------
//
// out = trunc(a * wp + b * wq) with wp = p * c, wq = (100 - p) * c in 80-bit
// extended. The rounding errors of the weights, products and sum are below 2^-54
// while the exact mix N / 100 (N = a * p + b * (100 - p), an integer) is either a
// whole number or at least 0.01 away from one. So the result is floor(N / 100),
// found with integer arithmetic, except where N is a multiple of 100: there the
// extended sum may fall just below the whole number and the result is one less.
// Which of those "drop" is settled once per run, in extended arithmetic, for the
// pairs that can have them. At positions 0, 25, 50, 75 and 100 the weights are
// exact, and so are all products and sums: nothing drops.
struct TMix {
    explicit TMix(int Position) : P(std::clamp(Position, 0, 100)), Q(100 - P), Exact(P % 25 == 0)
    {
        const long double C = 0.01L;
        const long double Wp = P * C, Wq = Q * C;
        for (int V = 0; V < 256; ++V) {
            A[V] = V * Wp;
            B[V] = V * Wq;
        }
    }
    // The formula itself, from the per-run products.
    std::uint8_t Extended(int Va, int Vb) const { return std::uint8_t(rtl::Trunc(A[Va] + B[Vb])); }
    // 1 when the whole-number mix of Va over Vb comes out one lower.
    std::uint8_t Drops(int Va, int Vb) const { return std::uint8_t((Va * P + Vb * Q) / 100 - Extended(Va, Vb)); }

    int P, Q;
    bool Exact;
    long double A[256], B[256];
};

// Drop[a << 8 | b] for every pair whose mix is a whole number (0 elsewhere). The
// pairs are found directly: for a given a, the b with a * p + b * q = 0 (mod 100)
// repeat with period 100 / gcd(q, 100), so building the table costs little more
// than the pairs themselves (one in a hundred, one in five at most).
std::vector<std::uint8_t> DropTable(const TMix& Mix)
{
    std::vector<std::uint8_t> Drop(65536, 0);
    if (Mix.Exact)
        return Drop;
    const int Period = 100 / std::gcd(Mix.Q, 100);
    int First[100];
    std::fill(std::begin(First), std::end(First), -1);
    for (int Vb = 0; Vb < Period; ++Vb)
        First[Vb * Mix.Q % 100] = Vb;
    for (int Va = 0; Va < 256; ++Va) {
        const int Need = (100 - Va * Mix.P % 100) % 100;
        for (int Vb = First[Need]; Vb >= 0 && Vb < 256; Vb += Period)
            Drop[std::size_t(Va << 8 | Vb)] = Mix.Drops(Va, Vb);
    }
    return Drop;
}

// Exact division by 255 for 0 <= X <= 65025.
inline int Div255(int X) { return (X + 1 + (X >> 8)) >> 8; }

inline const std::uint8_t* Bytes(const TPixel24* P) { return reinterpret_cast<const std::uint8_t*>(P); }
inline std::uint8_t* Bytes(TPixel24* P) { return reinterpret_cast<std::uint8_t*>(P); }

// The vector kernels take sixteen pixels a step. Each step reads its pixels with
// ReadPixel into a local block, which the compiler turns into a few vector loads,
// and hands the results back through WritePixel.
constexpr int Run = 16;

// The column is passed through an empty asm so that the compiler sees the run's
// pixels as one base address plus constants (and merges their bytes into vector
// loads and stores) instead of giving each pixel an induction variable of its own.
inline std::int32_t Opaque(std::int32_t X)
{
    asm("" : "+r"(X));
    return X;
}
template <int Count>
inline void ReadRun(const TPixelSheet& S, std::int32_t X, std::int32_t Y, TPixel24* To)
{
    X = Opaque(X);
    for (int I = 0; I < Count; ++I)
        To[I] = S.ReadPixel(X + I, Y);
}
inline void ReadRun(const TPixelSheet& S, std::int32_t X, std::int32_t Y, TPixel24* To, int Count)
{
    for (int I = 0; I < Count; ++I)
        To[I] = S.ReadPixel(X + I, Y);
}
template <int Count>
inline void WriteRun(TPixelSheet& S, std::int32_t X, std::int32_t Y, const TPixel24* From)
{
    X = Opaque(X);
    for (int I = 0; I < Count; ++I)
        S.WritePixel(X + I, Y, From[I]);
}
inline void WriteRun(TPixelSheet& S, std::int32_t X, std::int32_t Y, const TPixel24* From, int Count)
{
    for (int I = 0; I < Count; ++I)
        S.WritePixel(X + I, Y, From[I]);
}

#if defined(PIXELSHEET_EFFECTS_SSE41)

inline __m128i Load(const std::uint8_t* P) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(P)); }
inline void Store(std::uint8_t* P, __m128i V) { _mm_storeu_si128(reinterpret_cast<__m128i*>(P), V); }

// floor(N / 100) for 16-bit N <= 25500: (N * 5243) >> 19 holds up to 43698.
inline __m128i Div100(__m128i N) { return _mm_srli_epi16(_mm_mulhi_epu16(N, _mm_set1_epi16(5243)), 3); }

// 48 mixed bytes: Out = floor((a * p + b * q) / 100), and (unless the weights
// are exact, when nothing can drop) a bit per byte set where that quotient is
// exact: the candidates for a drop. Hundred comes in a register so that the
// compiler keeps the one multiplication instead of a chain of shifts and adds.
template <bool Exact>
inline std::uint64_t MixFloor48(const std::uint8_t* Ka, const std::uint8_t* Kb, std::uint8_t* Out, __m128i Weights,
                                __m128i Hundred)
{
    std::uint64_t Whole = 0;
    for (int J = 0; J < 3; ++J) {
        const __m128i Va = Load(Ka + 16 * J), Vb = Load(Kb + 16 * J);
        // Bytes of a and b interleaved, multiplied by (p, q) and summed pairwise:
        // N in 16 bits.
        const __m128i Nlo = _mm_maddubs_epi16(_mm_unpacklo_epi8(Va, Vb), Weights);
        const __m128i Nhi = _mm_maddubs_epi16(_mm_unpackhi_epi8(Va, Vb), Weights);
        const __m128i Mlo = Div100(Nlo), Mhi = Div100(Nhi);
        Store(Out + 16 * J, _mm_packus_epi16(Mlo, Mhi));
        if constexpr (!Exact) {
            const __m128i Zlo = _mm_cmpeq_epi16(Nlo, _mm_mullo_epi16(Mlo, Hundred));
            const __m128i Zhi = _mm_cmpeq_epi16(Nhi, _mm_mullo_epi16(Mhi, Hundred));
            Whole |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_packs_epi16(Zlo, Zhi)))) << (16 * J);
        }
    }
    return Whole;
}

// One block of the cross-fade: the whole-number mixes (one channel in a hundred
// at most positions, one in five at the multiples of 20) are picked out one by
// one.
template <bool Exact>
inline void CrossFadeBlock(const TPixel24* L, const TPixel24* S, TPixel24* Out, int Count, const std::uint8_t* Drop,
                           __m128i Weights, __m128i Hundred)
{
    const std::uint8_t *Ka = Bytes(L), *Kb = Bytes(S);
    std::uint8_t* O = Bytes(Out);
    std::uint64_t Whole = MixFloor48<Exact>(Ka, Kb, O, Weights, Hundred);
    if constexpr (Exact)
        return;
    const int N = 3 * Count;
    if (N < 48)
        Whole &= (std::uint64_t(1) << N) - 1;
    for (; Whole != 0; Whole &= Whole - 1) {
        const int J = __builtin_ctzll(Whole);
        O[J] = std::uint8_t(O[J] - Drop[Ka[J] << 8 | Kb[J]]);
    }
}

// The row Y of the cross-fade from column X on.
template <bool Exact>
inline void CrossFadeSseRow(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs,
                            std::int32_t X, std::int32_t W, std::int32_t Y, const std::uint8_t* Drop, __m128i Weights,
                            __m128i Hundred)
{
    for (; X + Run <= W; X += Run) {
        TPixel24 L[Run], S[Run], Out[Run];
        ReadRun<Run>(Leafs, X, Y, L);
        ReadRun<Run>(Landscape, X, Y, S);
        CrossFadeBlock<Exact>(L, S, Out, Run, Drop, Weights, Hundred);
        WriteRun<Run>(Display, X, Y, Out);
    }
    if (X < W) {
        const int Count = W - X;
        TPixel24 L[Run] = {}, S[Run] = {}, Out[Run];
        ReadRun(Leafs, X, Y, L, Count);
        ReadRun(Landscape, X, Y, S, Count);
        CrossFadeBlock<Exact>(L, S, Out, Count, Drop, Weights, Hundred);
        WriteRun(Display, X, Y, Out, Count);
    }
}

inline __m128i MixWeights(const TMix& Mix) { return _mm_set1_epi16(std::int16_t(Mix.P | (Mix.Q << 8))); }
inline __m128i OpaqueHundred()
{
    __m128i Hundred = _mm_set1_epi16(100);
    asm("" : "+x"(Hundred));
    return Hundred;
}

template <bool Exact>
void CrossFadeSseRows(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs, std::int32_t W,
                      std::int32_t H, const TMix& Mix, const std::uint8_t* Drop)
{
    const __m128i Weights = MixWeights(Mix), Hundred = OpaqueHundred();
    for (std::int32_t Y = H - 1; Y >= 0; --Y)
        CrossFadeSseRow<Exact>(Display, Landscape, Leafs, 0, W, Y, Drop, Weights, Hundred);
}

void CrossFadeSse(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs, std::int32_t W,
                  std::int32_t H, const TMix& Mix)
{
    if (Mix.Exact)
        return CrossFadeSseRows<true>(Display, Landscape, Leafs, W, H, Mix, nullptr);
    const std::vector<std::uint8_t> Drop = DropTable(Mix);
    CrossFadeSseRows<false>(Display, Landscape, Leafs, W, H, Mix, Drop.data());
}

#if defined(PIXELSHEET_EFFECTS_AVX512)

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

// 2^70 V modulo 2^16, for V = 0 or V >= 2^-7.
std::uint16_t Scaled16(long double V)
{
    if (V == 0)
        return 0;
    int E = 0;
    const long double M = std::frexp(V, &E);  // V = M 2^E, 1/2 <= M < 1
    const auto Mantissa = std::uint64_t(std::ldexp(M, 64));
    const int Shift = E + 6;  // 2^70 V = Mantissa 2^(E + 6)
    return Shift >= 16 ? 0 : std::uint16_t(Mantissa << Shift);
}

PIXELSHEET_AVX512 TDrop512 DropTables(const TMix& Mix)
{
    alignas(64) std::uint8_t Plane[4][256];
    TDrop512 D;
    for (int V = 0; V < 256; ++V) {
        const std::uint16_t A = Scaled16(Mix.A[V]), B = Scaled16(Mix.B[V]);
        Plane[0][V] = std::uint8_t(A);
        Plane[1][V] = std::uint8_t(A >> 8);
        Plane[2][V] = std::uint8_t(B);
        Plane[3][V] = std::uint8_t(B >> 8);
    }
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
PIXELSHEET_AVX512 inline __m512i Lookup256(const __m512i* Table, __m512i V, __mmask64 Top)
{
    const __m512i Upper = _mm512_mask2_permutex2var_epi8(Table[2], V, Top, Table[3]);
    return _mm512_mask2_permutex2var_epi8(Table[0], Upper, ~Top, Table[1]);
}
// The same for a table that is zero from entry 128 on.
PIXELSHEET_AVX512 inline __m512i Lookup128(const __m512i* Table, __m512i V, __mmask64 Top)
{
    return _mm512_maskz_permutex2var_epi8(~Top, Table[0], V, Table[1]);
}

// The 64 mixed bytes of a over b; Whole gets a bit per byte set where the mix
// is a whole number.
template <bool Exact>
PIXELSHEET_AVX512 inline __m512i Mix64(__m512i Va, __m512i Vb, const TMix512& K, std::uint64_t& Whole)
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
PIXELSHEET_AVX512 inline __m512i Drop64(__m512i Va, __m512i Vb, __m512i K, std::uint64_t Whole, const TDrop512& D)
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
PIXELSHEET_AVX512 inline void CrossFadeBlock64(const TPixel24* L, const TPixel24* S, TPixel24* Out,
                                               const TMix512& K, const TDrop512* D)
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
PIXELSHEET_AVX512 void CrossFadeAvx512Rows(TPixelSheet& Display, const TPixelSheet& Landscape,
                                           const TPixelSheet& Leafs, std::int32_t W, std::int32_t H,
                                           const TMix& Mix)
{
    TMix512 K{_mm512_set1_epi16(std::int16_t(Mix.P | (Mix.Q << 8))), _mm512_set1_epi16(5243),
              _mm512_set1_epi16(100)};
    // One multiplication rather than the chain of shifts and adds the compiler
    // would make of a known hundred.
    asm("" : "+v"(K.Hundred));
    TDrop512 Tables;
    if constexpr (!Exact)
        Tables = DropTables(Mix);
    for (std::int32_t Y = H - 1; Y >= 0; --Y) {
        std::int32_t X = 0;
        for (; X + Run64 <= W; X += Run64) {
            TPixel24 L[Run64], S[Run64], Out[Run64];
            ReadRun<Run64>(Leafs, X, Y, L);
            ReadRun<Run64>(Landscape, X, Y, S);
            CrossFadeBlock64<Exact, Wide>(L, S, Out, K, &Tables);
            WriteRun<Run64>(Display, X, Y, Out);
        }
        if (X < W) {
            const int Count = W - X;
            TPixel24 L[Run64] = {}, S[Run64] = {}, Out[Run64];
            ReadRun(Leafs, X, Y, L, Count);
            ReadRun(Landscape, X, Y, S, Count);
            CrossFadeBlock64<Exact, Wide>(L, S, Out, K, &Tables);
            WriteRun(Display, X, Y, Out, Count);
        }
    }
}

void CrossFadeAvx512(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs, std::int32_t W,
                     std::int32_t H, const TMix& Mix)
{
    if (Mix.Exact)
        return CrossFadeAvx512Rows<true>(Display, Landscape, Leafs, W, H, Mix);
    if (Mix.P == 1 || Mix.Q == 1)
        return CrossFadeAvx512Rows<false, true>(Display, Landscape, Leafs, W, H, Mix);
    CrossFadeAvx512Rows<false>(Display, Landscape, Leafs, W, H, Mix);
}

#endif  // PIXELSHEET_EFFECTS_AVX512

// The tint: the mix of the landscape (weight p) with the target colour. Each
// channel's drops depend on the landscape byte alone, so they form a 256-bit mask
// per target value, looked up with two byte shuffles: the byte S >> 3 of the mask
// (a 32-byte table, halves chosen by the top bit of S), then its bit S & 7.
struct TTintMasks {
    __m128i Lo, Hi;  // mask bytes 0..15 and 16..31
};
TTintMasks TintMask(const TMix& Mix, int Target)
{
    alignas(16) std::uint8_t M[32] = {};
    if (!Mix.Exact)
        for (int S = 0; S < 256; ++S)
            if ((S * Mix.P + Target * Mix.Q) % 100 == 0 && Mix.Drops(S, Target))
                M[S >> 3] = std::uint8_t(M[S >> 3] | 1u << (S & 7));
    return {Load(M), Load(M + 16)};
}

inline __m128i MaskBits(const TTintMasks& M, __m128i Index, __m128i S)
{
    return _mm_blendv_epi8(_mm_shuffle_epi8(M.Lo, Index), _mm_shuffle_epi8(M.Hi, Index), S);
}

void TintSse(TPixelSheet& Display, const TPixelSheet& Landscape, std::int32_t W, std::int32_t H, const TMix& Mix)
{
    const __m128i Weights = _mm_set1_epi16(std::int16_t(Mix.P | (Mix.Q << 8)));
    const TTintMasks Pale = TintMask(Mix, 200), Full = TintMask(Mix, 255);
    // The three registers of a block start at Blue, Red and Green (16 = 1 mod 3).
    alignas(16) std::uint8_t Target[48], Green[48];
    for (int I = 0; I < 48; ++I) {
        Target[I] = I % 3 == 1 ? 255 : 200;
        Green[I] = I % 3 == 1 ? 0xFF : 0;
    }
    __m128i T[3], G[3];
    for (int J = 0; J < 3; ++J) {
        T[J] = Load(Target + 16 * J);
        G[J] = Load(Green + 16 * J);
    }
    const __m128i BitOf = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m128i Five = _mm_set1_epi8(0x1F), Seven = _mm_set1_epi8(7);
    auto Block = [&](const TPixel24* In, TPixel24* Out) {
        for (int J = 0; J < 3; ++J) {
            const __m128i S = Load(Bytes(In) + 16 * J);
            const __m128i Nlo = _mm_maddubs_epi16(_mm_unpacklo_epi8(S, T[J]), Weights);
            const __m128i Nhi = _mm_maddubs_epi16(_mm_unpackhi_epi8(S, T[J]), Weights);
            __m128i V = _mm_packus_epi16(Div100(Nlo), Div100(Nhi));
            if (!Mix.Exact) {
                const __m128i Index = _mm_and_si128(_mm_srli_epi16(S, 3), Five);
                const __m128i Mask = _mm_blendv_epi8(MaskBits(Pale, Index, S), MaskBits(Full, Index, S), G[J]);
                const __m128i Bit = _mm_shuffle_epi8(BitOf, _mm_and_si128(S, Seven));
                // Adding all ones where the bit is set subtracts the drop.
                V = _mm_add_epi8(V, _mm_cmpeq_epi8(_mm_and_si128(Mask, Bit), Bit));
            }
            Store(Bytes(Out) + 16 * J, V);
        }
    };
    for (std::int32_t Y = H - 1; Y >= 0; --Y) {
        std::int32_t X = 0;
        for (; X + Run <= W; X += Run) {
            TPixel24 S[Run], Out[Run];
            ReadRun<Run>(Landscape, X, Y, S);
            Block(S, Out);
            WriteRun<Run>(Display, X, Y, Out);
        }
        if (X < W) {
            const int Count = W - X;
            TPixel24 S[Run] = {}, Out[Run];
            ReadRun(Landscape, X, Y, S, Count);
            Block(S, Out);
            WriteRun(Display, X, Y, Out, Count);
        }
    }
}

#if defined(PIXELSHEET_EFFECTS_AVX512)

// The tint, 64 pixels a step. The two drop masks (32 bytes each, for the targets
// 200 and 255) form one 64-byte table: a single byte permutation looks up the
// mask byte (S >> 3) + 32 for the green channels, S >> 3 for the others.
struct TTint512 {
    bool Exact;
    __m512i Weights, Table, T[3], G[3];
};

PIXELSHEET_AVX512 inline void TintBlock64(const TPixel24* In, TPixel24* Out, const TTint512& K)
{
    const __m512i Magic = _mm512_set1_epi16(5243), Seven = _mm512_set1_epi8(7), One = _mm512_set1_epi8(1);
    const __m512i BitOf = _mm512_broadcast_i32x4(_mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128));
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

PIXELSHEET_AVX512 void TintAvx512(TPixelSheet& Display, const TPixelSheet& Landscape, std::int32_t W, std::int32_t H,
                                  const TMix& Mix)
{
    alignas(64) std::uint8_t Masks[64] = {}, Target[192], Green[192];
    if (!Mix.Exact)
        for (int S = 0; S < 256; ++S)
            for (int G = 0; G < 2; ++G) {
                const int T = G ? 255 : 200;
                if ((S * Mix.P + T * Mix.Q) % 100 == 0 && Mix.Drops(S, T))
                    Masks[32 * G + (S >> 3)] = std::uint8_t(Masks[32 * G + (S >> 3)] | 1u << (S & 7));
            }
    for (int I = 0; I < 192; ++I) {
        Target[I] = I % 3 == 1 ? 255 : 200;
        Green[I] = I % 3 == 1 ? 32 : 0;
    }
    TTint512 K;
    K.Exact = Mix.Exact;
    K.Weights = _mm512_set1_epi16(std::int16_t(Mix.P | (Mix.Q << 8)));
    K.Table = _mm512_load_si512(Masks);
    for (int J = 0; J < 3; ++J) {
        K.T[J] = _mm512_load_si512(Target + 64 * J);
        K.G[J] = _mm512_load_si512(Green + 64 * J);
    }
    for (std::int32_t Y = H - 1; Y >= 0; --Y) {
        std::int32_t X = 0;
        for (; X + Run64 <= W; X += Run64) {
            TPixel24 S[Run64], Out[Run64];
            ReadRun<Run64>(Landscape, X, Y, S);
            TintBlock64(S, Out, K);
            WriteRun<Run64>(Display, X, Y, Out);
        }
        if (X < W) {
            const int Count = W - X;
            TPixel24 S[Run64] = {}, Out[Run64];
            ReadRun(Landscape, X, Y, S, Count);
            TintBlock64(S, Out, K);
            WriteRun(Display, X, Y, Out, Count);
        }
    }
}

#endif  // PIXELSHEET_EFFECTS_AVX512

// One block of Count pixels of a row of the blur, from X on; Link carries the
// chain from the block before.
template <bool Full>
inline __attribute__((always_inline)) void BlurBlock(TPixelSheet& D, const TPixelSheet& L, std::int32_t X,
                                                     std::int32_t Y, int Count, __m128i& Link)
{
    // Channel of each byte of a 48-byte block: Blue, Green, Red, ...
    alignas(16) static constexpr std::uint8_t IsBlue[51] = {
        0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0,
        0,    0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0};
    const std::uint8_t* IsGreen = IsBlue + 2;  // shifted patterns of the same table
    const std::uint8_t* IsRed = IsBlue + 1;
    // Lanes 0..2 divide by 5, lanes 3..5 by 25: (n * m) >> 18.
    const __m128i Magic = _mm_setr_epi16(-13107, -13107, -13107, 10486, 10486, 10486, 0, 0);
    // The last pixel of a pair (words 3..5) into both halves of the next link.
    const __m128i Carry = _mm_setr_epi8(6, 7, 8, 9, 10, 11, 6, 7, 8, 9, 10, 11, -1, -1, -1, -1);
    const __m128i Zero = _mm_setzero_si128();
    TPixel24 Dc[Run + 1], Du[Run + 1], Lc[Run + 1], Lu[Run + 1], Ld[Run + 1];
    if constexpr (Full) {
        ReadRun<Run + 1>(D, X, Y, Dc);
        ReadRun<Run>(D, X, Y - 1, Du);
        ReadRun<Run + 1>(L, X, Y, Lc);
        ReadRun<Run>(L, X, Y - 1, Lu);
        ReadRun<Run>(L, X, Y + 1, Ld);
    } else {
        for (TPixel24* Block : {Dc, Du, Lc, Lu, Ld})
            std::fill(Block, Block + Run + 1, TPixel24{});
        ReadRun(D, X, Y, Dc, Count + 1);
        ReadRun(D, X, Y - 1, Du, Count);
        ReadRun(L, X, Y, Lc, Count + 1);
        ReadRun(L, X, Y - 1, Lu, Count);
        ReadRun(L, X, Y + 1, Ld, Count);
    }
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
        const __m128i Right = _mm_blendv_epi8(_mm_alignr_epi8(Dv[J + 1], Dv[J], 3), _mm_alignr_epi8(Lv[J + 1], Lv[J], 3), Red);
        const __m128i Up = _mm_blendv_epi8(Load(Bytes(Du) + K), Load(Bytes(Lu) + K), Green);
        const __m128i Down = Load(Bytes(Ld) + K);
        Rest[2 * J] = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(Centre, Zero), _mm_unpacklo_epi8(Right, Zero)),
                                    _mm_add_epi16(_mm_unpacklo_epi8(Up, Zero), _mm_unpacklo_epi8(Down, Zero)));
        Rest[2 * J + 1] =
            _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(Centre, Zero), _mm_unpackhi_epi8(Right, Zero)),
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
    if (Count > 2) Step(_mm_alignr_epi8(Rest[1], Rest[0], 12), 1);
    if (Count > 4) Step(_mm_alignr_epi8(Rest[2], Rest[1], 8), 2);
    if (Count > 6) Step(_mm_alignr_epi8(Rest[3], Rest[2], 4), 3);
    if (Count > 8) Step(Rest[3], 4);
    if (Count > 10) Step(_mm_alignr_epi8(Rest[4], Rest[3], 12), 5);
    if (Count > 12) Step(_mm_alignr_epi8(Rest[5], Rest[4], 8), 6);
    if (Count > 14) Step(_mm_alignr_epi8(Rest[6], Rest[5], 4), 7);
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
    if constexpr (Full)
        WriteRun<Run>(D, X, Y, Out);
    else
        WriteRun(D, X, Y, Out, Count);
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
    for (int R = 0; R < Rows; ++R) {
        // o(x - 1) for the first pixel: the border pixel on the left.
        const TPixel24 Left = D.ReadPixel(0, Y + R);
        Link[R] = _mm_setr_epi16(Left.Blue, Left.Green, Left.Red, Left.Blue, Left.Green, Left.Red, 0, 0);
    }
    for (int I = 0; I < Blocks + (Rows - 1) * BlurLag; ++I) {
        for (int R = 0; R < Rows; ++R) {
            const int B = I - R * BlurLag;
            if (B < 0 || B >= Blocks)
                continue;
            const std::int32_t X = 1 + B * Run;
            if (B == Blocks - 1 && ShortLast)
                BlurBlock<false>(D, L, X, Y + R, W - 1 - X, Link[R]);
            else
                BlurBlock<true>(D, L, X, Y + R, Run, Link[R]);
        }
    }
}

// The link before the first block of row Y: the border pixel on the left.
inline __m128i BlurLink(const TPixelSheet& D, std::int32_t Y)
{
    const TPixel24 Left = D.ReadPixel(0, Y);
    return _mm_setr_epi16(Left.Blue, Left.Green, Left.Red, Left.Blue, Left.Green, Left.Red, 0, 0);
}

// Blocks B0 to B1 - 1 of row Y; block B starts at x = 1 + 16 B, and the row's
// last block ends at x = W - 2.
inline void BlurBlocks(TPixelSheet& D, const TPixelSheet& L, std::int32_t W, std::int32_t Y, int B0, int B1,
                       __m128i& Link)
{
    for (int B = B0; B < B1; ++B) {
        const std::int32_t X = 1 + B * Run;
        if (X + Run <= W - 1)
            BlurBlock<true>(D, L, X, Y, Run, Link);
        else
            BlurBlock<false>(D, L, X, Y, W - 1 - X, Link);
    }
}

inline int BlurBlockCount(std::int32_t W) { return (W - 2 + Run - 1) / Run; }

void BlurRow(TPixelSheet& D, const TPixelSheet& L, std::int32_t W, std::int32_t Y)
{
    __m128i Link = BlurLink(D, Y);
    BlurBlocks(D, L, W, Y, 0, BlurBlockCount(W), Link);
}

void BlurSse(TPixelSheet& D, const TPixelSheet& L, std::int32_t W, std::int32_t H)
{
    std::int32_t Y = 1;
    if (W <= BlurPairedWidth)
        for (; Y + 2 <= H - 1; Y += 2)
            BlurRows<2>(D, L, W, Y);
    for (; Y < H - 1; ++Y)
        BlurRow(D, L, W, Y);
}

#if defined(PIXELSHEET_EFFECTS_AVX512)

// ---- AVX-512 blur: four rows at once, one in each 128-bit lane ----------------------
//
// Every operation of the SSE block stays within its 128-bit lane, so the same
// steps on 512-bit registers blur four rows side by side, each with its own
// chain. Row Y + i runs one block behind row Y + i - 1: the upper neighbours it
// reads were written in the step before, and the right neighbours in its own
// row are not written yet. A staircase of single-row blocks starts the four
// rows and another one ends them.

// The 16-byte groups one row's block is made of, read as in the SSE block;
// Dc[3] and Lc[3] are bytes 35 to 50 of the 17 pixels: the right neighbours of
// the last group.
struct TBlurRead {
    __m128i Dc[4], Lc[4], Du[3], Lu[3], Ld[3];
};
// With 512-bit vectors preferred, the compiler assembles these runs byte by byte;
// preferring 128-bit ones, it reads each group with one load. The writes do best
// out of line in the baseline encoding (measured).
#define PIXELSHEET_AVX512_NARROW __attribute__((target("avx512f,avx512bw,avx512vl,prefer-vector-width=128")))
PIXELSHEET_AVX512_NARROW inline __attribute__((always_inline)) void
BlurRead(const TPixelSheet& D, const TPixelSheet& L, std::int32_t X, std::int32_t Y, TBlurRead& R)
{
    TPixel24 Dc[Run + 1], Du[Run], Lc[Run + 1], Lu[Run], Ld[Run];
    ReadRun<Run + 1>(D, X, Y, Dc);
    ReadRun<Run>(D, X, Y - 1, Du);
    ReadRun<Run + 1>(L, X, Y, Lc);
    ReadRun<Run>(L, X, Y - 1, Lu);
    ReadRun<Run>(L, X, Y + 1, Ld);
    for (int J = 0; J < 3; ++J) {
        R.Dc[J] = Load(Bytes(Dc) + 16 * J);
        R.Lc[J] = Load(Bytes(Lc) + 16 * J);
        R.Du[J] = Load(Bytes(Du) + 16 * J);
        R.Lu[J] = Load(Bytes(Lu) + 16 * J);
        R.Ld[J] = Load(Bytes(Ld) + 16 * J);
    }
    // The pixel past the block from its bytes, as in the SSE block.
    auto Pixel = [](TPixel24 P) { return _mm_cvtsi32_si128(P.Blue | P.Green << 8 | P.Red << 16); };
    R.Dc[3] = _mm_alignr_epi8(Pixel(Dc[Run]), R.Dc[2], 3);
    R.Lc[3] = _mm_alignr_epi8(Pixel(Lc[Run]), R.Lc[2], 3);
}
// Lane I of the three 64-byte groups at From to row Y + I from column X[I].
__attribute__((noinline)) void BlurWrite(TPixelSheet& D, const std::int32_t (&X)[4], std::int32_t Y,
                                         const std::uint8_t* From)
{
    for (int I = 0; I < 4; ++I) {
        TPixel24 Out[Run];
        Store(Bytes(Out), Load(From + 16 * I));
        Store(Bytes(Out) + 16, Load(From + 64 + 16 * I));
        Store(Bytes(Out) + 32, Load(From + 128 + 16 * I));
        WriteRun<Run>(D, X[I], Y + I, Out);
    }
}

// The four rows' groups side by side.
PIXELSHEET_AVX512 inline __m512i Lanes(__m128i V0, __m128i V1, __m128i V2, __m128i V3)
{
    return _mm512_inserti32x4(
        _mm512_inserti32x4(_mm512_inserti32x4(_mm512_zextsi128_si512(V0), V1, 1), V2, 2), V3, 3);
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

// One link of the chain in each lane, as in the SSE block; returns the new link.
PIXELSHEET_AVX512 inline __m512i BlurStep4(__m512i Here, __m512i& Link, __m512i Carry, __m512i Magic)
{
    const __m512i Next = _mm512_add_epi16(_mm512_slli_epi16(Here, 2), Here);
    const __m512i Pairs =
        _mm512_mask_blend_epi16(__mmask32(0x38383838), Here, _mm512_add_epi16(_mm512_bslli_epi128(Here, 6), Next));
    const __m512i Sum = _mm512_add_epi16(_mm512_shuffle_epi8(Link, Carry), Pairs);
    Link = _mm512_srli_epi16(_mm512_mulhi_epu16(Sum, Magic), 2);
    return Link;
}

// How many blocks each row runs behind the one above.
#ifndef BLUR4LAG
#define BLUR4LAG 3
#endif
constexpr int Blur4Lag = BLUR4LAG;

// One full block in each of the rows Y .. Y + 3, at the columns X[0..3].
PIXELSHEET_AVX512 inline __attribute__((always_inline)) void
BlurBlock4(TPixelSheet& D, const TPixelSheet& L, const std::int32_t (&X)[4], std::int32_t Y, __m512i& Link)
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
    const __m512i Dv[3] = {PIXELSHEET_LANES(Dc[0]), PIXELSHEET_LANES(Dc[1]), PIXELSHEET_LANES(Dc[2])};
    const __m512i Lv[3] = {PIXELSHEET_LANES(Lc[0]), PIXELSHEET_LANES(Lc[1]), PIXELSHEET_LANES(Lc[2])};
    const __m512i Dr[3] = {_mm512_alignr_epi8(Dv[1], Dv[0], 3), _mm512_alignr_epi8(Dv[2], Dv[1], 3),
                           PIXELSHEET_LANES(Dc[3])};
    const __m512i Lr[3] = {_mm512_alignr_epi8(Lv[1], Lv[0], 3), _mm512_alignr_epi8(Lv[2], Lv[1], 3),
                           PIXELSHEET_LANES(Lc[3])};
    const __m512i Du[3] = {PIXELSHEET_LANES(Du[0]), PIXELSHEET_LANES(Du[1]), PIXELSHEET_LANES(Du[2])};
    const __m512i Lu[3] = {PIXELSHEET_LANES(Lu[0]), PIXELSHEET_LANES(Lu[1]), PIXELSHEET_LANES(Lu[2])};
    const __m512i Ld[3] = {PIXELSHEET_LANES(Ld[0]), PIXELSHEET_LANES(Ld[1]), PIXELSHEET_LANES(Ld[2])};
#undef PIXELSHEET_LANES
    static constexpr __mmask64 Blue[3] = {ChannelMask(0, 0), ChannelMask(1, 0), ChannelMask(2, 0)};
    static constexpr __mmask64 Green[3] = {ChannelMask(0, 1), ChannelMask(1, 1), ChannelMask(2, 1)};
    static constexpr __mmask64 Red[3] = {ChannelMask(0, 2), ChannelMask(1, 2), ChannelMask(2, 2)};
    __m512i Rest[7];
    for (int J = 0; J < 3; ++J) {
        const __m512i Centre = _mm512_mask_blend_epi8(Blue[J], Dv[J], Lv[J]);
        const __m512i Right = _mm512_mask_blend_epi8(Red[J], Dr[J], Lr[J]);
        const __m512i Up = _mm512_mask_blend_epi8(Green[J], Du[J], Lu[J]);
        const __m512i Down = Ld[J];
        Rest[2 * J] =
            _mm512_add_epi16(_mm512_add_epi16(_mm512_unpacklo_epi8(Centre, Zero), _mm512_unpacklo_epi8(Right, Zero)),
                             _mm512_add_epi16(_mm512_unpacklo_epi8(Up, Zero), _mm512_unpacklo_epi8(Down, Zero)));
        Rest[2 * J + 1] =
            _mm512_add_epi16(_mm512_add_epi16(_mm512_unpackhi_epi8(Centre, Zero), _mm512_unpackhi_epi8(Right, Zero)),
                             _mm512_add_epi16(_mm512_unpackhi_epi8(Up, Zero), _mm512_unpackhi_epi8(Down, Zero)));
    }
    Rest[6] = Zero;
    __m512i Links[8];
    Links[0] = BlurStep4(Rest[0], Link, Carry, Magic);
    Links[1] = BlurStep4(_mm512_alignr_epi8(Rest[1], Rest[0], 12), Link, Carry, Magic);
    Links[2] = BlurStep4(_mm512_alignr_epi8(Rest[2], Rest[1], 8), Link, Carry, Magic);
    Links[3] = BlurStep4(_mm512_alignr_epi8(Rest[3], Rest[2], 4), Link, Carry, Magic);
    Links[4] = BlurStep4(Rest[3], Link, Carry, Magic);
    Links[5] = BlurStep4(_mm512_alignr_epi8(Rest[4], Rest[3], 12), Link, Carry, Magic);
    Links[6] = BlurStep4(_mm512_alignr_epi8(Rest[5], Rest[4], 8), Link, Carry, Magic);
    Links[7] = BlurStep4(_mm512_alignr_epi8(Rest[6], Rest[5], 4), Link, Carry, Magic);
    const __m512i W0 = _mm512_or_si512(Links[0], _mm512_bslli_epi128(Links[1], 12));
    const __m512i W1 = _mm512_or_si512(_mm512_bsrli_epi128(Links[1], 4), _mm512_bslli_epi128(Links[2], 8));
    const __m512i W2 = _mm512_or_si512(_mm512_bsrli_epi128(Links[2], 8), _mm512_bslli_epi128(Links[3], 4));
    const __m512i W3 = _mm512_or_si512(Links[4], _mm512_bslli_epi128(Links[5], 12));
    const __m512i W4 = _mm512_or_si512(_mm512_bsrli_epi128(Links[5], 4), _mm512_bslli_epi128(Links[6], 8));
    const __m512i W5 = _mm512_or_si512(_mm512_bsrli_epi128(Links[6], 8), _mm512_bslli_epi128(Links[7], 4));
    const __m512i Out[3] = {_mm512_packus_epi16(W0, W1), _mm512_packus_epi16(W2, W3), _mm512_packus_epi16(W4, W5)};
    alignas(64) std::uint8_t Groups[3][64];
    for (int J = 0; J < 3; ++J)
        _mm512_store_si512(Groups[J], Out[J]);
    BlurWrite(D, X, Y, Groups[0]);
}

PIXELSHEET_AVX512 void BlurAvx512(TPixelSheet& D, const TPixelSheet& L, std::int32_t W, std::int32_t H)
{
    const int Full = (W - 2) / Run, Blocks = BlurBlockCount(W);
    std::int32_t Y = 1;
    if (Full > 3 * Blur4Lag)
        for (; Y + 4 <= H - 1; Y += 4) {
            __m128i Link[4];
            for (int I = 0; I < 4; ++I)
                Link[I] = BlurLink(D, Y + I);
            // Row Y + i takes its first (3 - i) Lag blocks alone.
            for (int I = 0; I < 3; ++I)
                BlurBlocks(D, L, W, Y + I, 0, (3 - I) * Blur4Lag, Link[I]);
            __m512i Links = _mm512_zextsi128_si512(Link[0]);
            Links = _mm512_inserti32x4(Links, Link[1], 1);
            Links = _mm512_inserti32x4(Links, Link[2], 2);
            Links = _mm512_inserti32x4(Links, Link[3], 3);
            // Then block (3 - i) Lag + t of each row Y + i at step t, up to the
            // last full block of the first row.
            for (int T = 0; 3 * Blur4Lag + T < Full; ++T) {
                const std::int32_t X[4] = {1 + Run * (3 * Blur4Lag + T), 1 + Run * (2 * Blur4Lag + T),
                                           1 + Run * (Blur4Lag + T), 1 + Run * T};
                BlurBlock4(D, L, X, Y, Links);
            }
            Link[0] = _mm512_maskz_extracti32x4_epi32(0xFF, Links, 0);
            Link[1] = _mm512_maskz_extracti32x4_epi32(0xFF, Links, 1);
            Link[2] = _mm512_maskz_extracti32x4_epi32(0xFF, Links, 2);
            Link[3] = _mm512_maskz_extracti32x4_epi32(0xFF, Links, 3);
            // Row Y + i has done its blocks up to Full - 1 - i Lag.
            for (int I = 0; I < 4; ++I)
                BlurBlocks(D, L, W, Y + I, Full - I * Blur4Lag, Blocks, Link[I]);
        }
    for (; Y < H - 1; ++Y)
        BlurRow(D, L, W, Y);
}

#endif  // PIXELSHEET_EFFECTS_AVX512

// The screen blend, d + ((255 - d) * l) div 255 with x div 255 = (x * 32897) >> 23
// for every 16-bit x.
void FlareSse(TPixelSheet& Display, const TPixelSheet& Lens, std::int32_t OriginX, std::int32_t OriginY,
              std::int32_t C0, std::int32_t C1, std::int32_t R0, std::int32_t R1)
{
    const __m128i Zero = _mm_setzero_si128(), Full = _mm_set1_epi16(255);
    const __m128i Magic = _mm_set1_epi16(std::int16_t(-32639));  // 32897
    auto Block = [&](const TPixel24* Dp, const TPixel24* Lp, TPixel24* Out) {
        for (int J = 0; J < 3; ++J) {
            const __m128i Dv = Load(Bytes(Dp) + 16 * J), Lv = Load(Bytes(Lp) + 16 * J);
            auto Half = [&](__m128i Dw, __m128i Lw) {
                const __m128i X = _mm_mullo_epi16(_mm_sub_epi16(Full, Dw), Lw);
                return _mm_add_epi16(Dw, _mm_srli_epi16(_mm_mulhi_epu16(X, Magic), 7));
            };
            const __m128i Lo = Half(_mm_unpacklo_epi8(Dv, Zero), _mm_unpacklo_epi8(Lv, Zero));
            const __m128i Hi = Half(_mm_unpackhi_epi8(Dv, Zero), _mm_unpackhi_epi8(Lv, Zero));
            Store(Bytes(Out) + 16 * J, _mm_packus_epi16(Lo, Hi));
        }
    };
    for (std::int32_t R = R1 - 1; R >= R0; --R) {
        const std::int32_t Y = OriginY + R;
        std::int32_t C = C0;
        for (; C + Run <= C1; C += Run) {
            TPixel24 Dp[Run], Lp[Run], Out[Run];
            ReadRun<Run>(Display, OriginX + C, Y, Dp);
            ReadRun<Run>(Lens, C, R, Lp);
            Block(Dp, Lp, Out);
            WriteRun<Run>(Display, OriginX + C, Y, Out);
        }
        if (C < C1) {
            const int Count = C1 - C;
            TPixel24 Dp[Run] = {}, Lp[Run] = {}, Out[Run];
            ReadRun(Display, OriginX + C, Y, Dp, Count);
            ReadRun(Lens, C, R, Lp, Count);
            Block(Dp, Lp, Out);
            WriteRun(Display, OriginX + C, Y, Out, Count);
        }
    }
}

#if defined(PIXELSHEET_EFFECTS_AVX512)

// The screen blend of the SSE kernel, 64 pixels a step.
PIXELSHEET_AVX512 inline void FlareBlock64(const TPixel24* Dp, const TPixel24* Lp, TPixel24* Out)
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

PIXELSHEET_AVX512 void FlareAvx512(TPixelSheet& Display, const TPixelSheet& Lens, std::int32_t OriginX,
                                   std::int32_t OriginY, std::int32_t C0, std::int32_t C1, std::int32_t R0,
                                   std::int32_t R1)
{
    for (std::int32_t R = R1 - 1; R >= R0; --R) {
        const std::int32_t Y = OriginY + R;
        std::int32_t C = C0;
        for (; C + Run64 <= C1; C += Run64) {
            TPixel24 Dp[Run64], Lp[Run64], Out[Run64];
            ReadRun<Run64>(Display, OriginX + C, Y, Dp);
            ReadRun<Run64>(Lens, C, R, Lp);
            FlareBlock64(Dp, Lp, Out);
            WriteRun<Run64>(Display, OriginX + C, Y, Out);
        }
        if (C < C1) {
            const int Count = C1 - C;
            TPixel24 Dp[Run64] = {}, Lp[Run64] = {}, Out[Run64];
            ReadRun(Display, OriginX + C, Y, Dp, Count);
            ReadRun(Lens, C, R, Lp, Count);
            FlareBlock64(Dp, Lp, Out);
            WriteRun(Display, OriginX + C, Y, Out, Count);
        }
    }
}

#endif  // PIXELSHEET_EFFECTS_AVX512

#endif  // PIXELSHEET_EFFECTS_SSE41

// ---- Scalar kernels: the formulas, one pixel at a time ------------------------------

void CrossFadeScalar(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs, std::int32_t W,
                     std::int32_t H, const TMix& Mix)
{
    for (std::int32_t Y = 0; Y < H; ++Y)
        for (std::int32_t X = 0; X < W; ++X) {
            const TPixel24 L = Leafs.ReadPixel(X, Y), S = Landscape.ReadPixel(X, Y);
            Display.WritePixel(X, Y,
                               TPixel24{Mix.Extended(L.Blue, S.Blue), Mix.Extended(L.Green, S.Green),
                                        Mix.Extended(L.Red, S.Red)});
        }
}

void TintScalar(TPixelSheet& Display, const TPixelSheet& Landscape, std::int32_t W, std::int32_t H, const TMix& Mix)
{
    for (std::int32_t Y = 0; Y < H; ++Y)
        for (std::int32_t X = 0; X < W; ++X) {
            const TPixel24 S = Landscape.ReadPixel(X, Y);
            Display.WritePixel(X, Y,
                               TPixel24{Mix.Extended(S.Blue, 200), Mix.Extended(S.Green, 255),
                                        Mix.Extended(S.Red, 200)});
        }
}

void BlurScalar(TPixelSheet& D, const TPixelSheet& L, std::int32_t W, std::int32_t H)
{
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

void FlareScalar(TPixelSheet& Display, const TPixelSheet& Lens, std::int32_t OriginX, std::int32_t OriginY,
                 std::int32_t C0, std::int32_t C1, std::int32_t R0, std::int32_t R1)
{
    for (std::int32_t R = R0; R < R1; ++R) {
        for (std::int32_t C = C0; C < C1; ++C) {
            TPixel24 D = Display.ReadPixel(OriginX + C, OriginY + R);
            const TPixel24 Light = Lens.ReadPixel(C, R);
            D.Blue = std::uint8_t(D.Blue + Div255((255 - D.Blue) * Light.Blue));
            D.Red = std::uint8_t(D.Red + Div255((255 - D.Red) * Light.Red));
            D.Green = std::uint8_t(D.Green + Div255((255 - D.Green) * Light.Green));
            Display.WritePixel(OriginX + C, OriginY + R, D);
        }
    }
}

}  // namespace

// Each result depends only on its own pixel in the mixes and the flare, so any
// order of pixels gives the same bytes. The vector kernels go along the storage:
// bottom row first, each row left to right, so that every picture is read and
// written at rising addresses. Going top down instead (falling from row to
// row) was measured about twice as slow on 4K pictures.

void CrossFade(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs, int Position)
{
    const std::int32_t W = std::min({Display.Width(), Landscape.Width(), Leafs.Width()});
    const std::int32_t H = std::min({Display.Height(), Landscape.Height(), Leafs.Height()});
    if (W <= 0 || H <= 0)
        return;
    const TMix Mix(Position);
#if defined(PIXELSHEET_EFFECTS_AVX512)
    if (kernels::Current() == TKernel::Avx512)
        return CrossFadeAvx512(Display, Landscape, Leafs, W, H, Mix);
#endif
#if defined(PIXELSHEET_EFFECTS_SSE41)
    if (kernels::Current() != TKernel::Scalar)
        return CrossFadeSse(Display, Landscape, Leafs, W, H, Mix);
#endif
    CrossFadeScalar(Display, Landscape, Leafs, W, H, Mix);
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
#if defined(PIXELSHEET_EFFECTS_AVX512)
    if (kernels::Current() == TKernel::Avx512)
        return TintAvx512(Display, Landscape, W, H, Mix);
#endif
#if defined(PIXELSHEET_EFFECTS_SSE41)
    if (kernels::Current() != TKernel::Scalar)
        return TintSse(Display, Landscape, W, H, Mix);
#endif
    TintScalar(Display, Landscape, W, H, Mix);
}

void Blur(TPixelSheet& Display, const TPixelSheet& Landscape)
{
    const std::int32_t W = std::min(Display.Width(), Landscape.Width());
    const std::int32_t H = std::min(Display.Height(), Landscape.Height());
    if (W - 2 <= 0 || H - 2 <= 0)
        return;
#if defined(PIXELSHEET_EFFECTS_AVX512)
    if (kernels::Current() == TKernel::Avx512)
        return BlurAvx512(Display, Landscape, W, H);
#endif
#if defined(PIXELSHEET_EFFECTS_SSE41)
    if (kernels::Current() != TKernel::Scalar)
        return BlurSse(Display, Landscape, W, H);
#endif
    BlurScalar(Display, Landscape, W, H);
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
#if defined(PIXELSHEET_EFFECTS_AVX512)
    if (kernels::Current() == TKernel::Avx512)
        return FlareAvx512(Display, Lens, OriginX, OriginY, std::int32_t(C0), std::int32_t(C1), std::int32_t(R0),
                           std::int32_t(R1));
#endif
#if defined(PIXELSHEET_EFFECTS_SSE41)
    if (kernels::Current() != TKernel::Scalar)
        return FlareSse(Display, Lens, OriginX, OriginY, std::int32_t(C0), std::int32_t(C1), std::int32_t(R0),
                        std::int32_t(R1));
#endif
    FlareScalar(Display, Lens, OriginX, OriginY, std::int32_t(C0), std::int32_t(C1), std::int32_t(R0),
                std::int32_t(R1));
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
