// The AVX2 cross-fade: thirty-two pixels a step, the arithmetic of the SSE4.1
// kernel on registers twice as wide, and its per-candidate drop lookups in the
// plan's cells (see sse41/Kernels.cpp), with BMI1 to step through the candidate
// bits. Where only a handful of pairs drop, the width-generic compared rows of
// x86/.

#include "FadePlan.h"
#include "Mix.h"
#include "Runs.h"
#include "avx2/Avx2.h"

#include <cstdint>

#include "x86/Immintrin.h"
#include "x86/Targets.h"

PIXELSHEET_TARGET_BEGIN(PIXELSHEET_TARGET_AVX2)

#include "Walks.h"
#include "x86/ComparedFade.h"
#include "x86/Simd256.h"

namespace pixelsheet::effects::avx2 {
namespace {

using TSimd = x86::TSimd256;

// Pixels a step: 96 bytes, three registers.
constexpr int Run32 = 32;

// The cross-fade's parameters for one call.
struct TFade {
    __m256i Weights, Magic, Hundred;
    __m128i Shift;
    const std::uint8_t* Cell;
};

// A step's 96 bytes are looked up in two chains of 48, each with 64 entries of
// Index and of the sink: its 48 bytes, then 16 that hold the never-dropping
// cell 0 (Index) or take the lookups past the chain's last candidate (sink).
inline int Entry(int K) { return 64 * (K / 48) + K % 48; }

// The floor mix of one register of a over b, its candidate bits, and the cells of
// its bytes into Index (see the SSE4.1 kernel).
template <bool Exact>
inline __m256i Mix32(__m256i Va, __m256i Vb, const TFade& F, int J, std::uint16_t* Index, std::uint32_t& Whole)
{
    // Words a | b << 8 within each 128-bit lane: bytes 0-7 and 16-23 in Wlo, 8-15
    // and 24-31 in Whi. Packing the quotients back restores the byte order.
    const __m256i Wlo = _mm256_unpacklo_epi8(Va, Vb), Whi = _mm256_unpackhi_epi8(Va, Vb);
    const __m256i Nlo = _mm256_maddubs_epi16(Wlo, F.Weights), Nhi = _mm256_maddubs_epi16(Whi, F.Weights);
    const __m256i Mlo = _mm256_srli_epi16(_mm256_mulhi_epu16(Nlo, F.Magic), Div100Shift);
    const __m256i Mhi = _mm256_srli_epi16(_mm256_mulhi_epu16(Nhi, F.Magic), Div100Shift);
    if constexpr (!Exact) {
        const __m256i Zlo = _mm256_cmpeq_epi16(Nlo, _mm256_mullo_epi16(Mlo, F.Hundred));
        const __m256i Zhi = _mm256_cmpeq_epi16(Nhi, _mm256_mullo_epi16(Mhi, F.Hundred));
        Whole = std::uint32_t(_mm256_movemask_epi8(_mm256_packs_epi16(Zlo, Zhi)));
        const __m256i Clo = _mm256_srl_epi16(Wlo, F.Shift), Chi = _mm256_srl_epi16(Whi, F.Shift);
        auto Put = [&](int K, __m128i V) { _mm_storeu_si128(reinterpret_cast<__m128i*>(Index + Entry(K)), V); };
        Put(32 * J, _mm256_castsi256_si128(Clo));
        Put(32 * J + 8, _mm256_castsi256_si128(Chi));
        Put(32 * J + 16, _mm256_extracti128_si256(Clo, 1));
        Put(32 * J + 24, _mm256_extracti128_si256(Chi, 1));
    }
    return _mm256_packus_epi16(Mlo, Mhi);
}

// A step's floor mix and, unless the weights are exact, its candidate bits: the
// 96 bytes in two chains of 48 (bits 48 to 63 set, so that lookups past the last
// candidate read the never-dropping cell 0), with their cells in Index.
struct TPrepared {
    __m256i V[3];
    std::uint64_t W[2];
};

// Count below 32 for a row's last step, whose missing pixels were zeroed.
template <bool Exact>
inline __attribute__((always_inline)) TPrepared Prepare(const TPixel24* L, const TPixel24* S, int Count, const TFade& F,
                                                        std::uint16_t* Index)
{
    TPrepared P;
    std::uint32_t Whole[3] = {0, 0, 0};
    for (int J = 0; J < 3; ++J)
        P.V[J] = Mix32<Exact>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Bytes(L) + 32 * J)),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Bytes(S) + 32 * J)), F, J, Index,
                              Whole[J]);
    if constexpr (!Exact) {
        constexpr std::uint64_t Real = (std::uint64_t(1) << 48) - 1;
        P.W[0] = Whole[0] | std::uint64_t(Whole[1] & 0xFFFF) << 32;
        P.W[1] = Whole[1] >> 16 | std::uint64_t(Whole[2]) << 16;
        if (Count < Run32) {
            const int N = 3 * Count;
            P.W[0] &= N >= 48 ? Real : (std::uint64_t(1) << N) - 1;
            P.W[1] &= N <= 48 ? 0 : (std::uint64_t(1) << (N - 48)) - 1;
        }
        P.W[0] |= ~Real;
        P.W[1] |= ~Real;
    }
    return P;
}

// The drops of a prepared step looked up, lowest candidate first, Slots of them
// a chain unconditionally (see fadeplan::SlotsFor), and taken off its bytes.
template <int Slots>
inline __attribute__((always_inline)) void Finish(TPrepared& P, TPixel24* Out, const TFade& F,
                                                  const std::uint16_t* Index)
{
    if constexpr (Slots > 0) {
        constexpr std::uint64_t Real = (std::uint64_t(1) << 48) - 1;
        std::uint64_t W0 = P.W[0], W1 = P.W[1];
        const std::uint8_t* Cell = F.Cell;
        std::uint64_t D0 = 0, D1 = 0;
        // One lookup: the lowest candidate J taken off W, and its cell's drop put
        // at bit J. In one statement, because the compiler otherwise works out
        // every slot's J first and keeps them on the stack until their lookups:
        // some 60 more loads and stores a step. (The same in plain C++, measured:
        // 11 to 27 % slower.)
        auto Next = [&](std::uint64_t & W, std::uint64_t & Drop, const std::uint16_t* Ix) __attribute__((always_inline))
        {
            std::uint64_t J, T;
            asm("tzcnt %[w], %[j]\n\t"
                "blsr %[w], %[w]\n\t"
                "movzwl (%[ix],%[j],2), %k[t]\n\t"
                "movzbl (%[cell],%[t]), %k[t]\n\t"
                "shlx %[j], %[t], %[t]\n\t"
                "or %[t], %[d]"
                : [w] "+r"(W), [d] "+r"(Drop), [j] "=&r"(J), [t] "=&r"(T)
                : [ix] "r"(Ix), [cell] "r"(Cell), "m"(*reinterpret_cast<const std::uint16_t(*)[64]>(Ix)),
                  "m"(*reinterpret_cast<const std::uint8_t(*)[TFadePlan::MaxCells]>(Cell))
                : "cc");
        };
#pragma GCC unroll 16
        for (int I = 0; I < Slots; ++I) {
            Next(W0, D0, Index);
            Next(W1, D1, Index + 64);
        }
        if ((W0 | W1) & Real) {
            while (W0 & Real)
                Next(W0, D0, Index);
            while (W1 & Real)
                Next(W1, D1, Index + 64);
        }
        const std::uint64_t Drop[2] = {D0, D1};
        // Bit K of the 96 to byte K: each byte of a register picks the byte of
        // its bit, then tests it.
        const __m256i BitOf = _mm256_set1_epi64x(std::int64_t(0x8040201008040201ull));
        const __m256i Pick = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3,
                                              3, 3, 3, 3, 3, 3, 3);
        const std::uint32_t Part[3] = {std::uint32_t(Drop[0]), std::uint32_t(Drop[0] >> 32 | Drop[1] << 16),
                                       std::uint32_t(Drop[1] >> 16)};
        for (int R = 0; R < 3; ++R) {
            const __m256i Bits = _mm256_and_si256(_mm256_shuffle_epi8(_mm256_set1_epi32(int(Part[R])), Pick), BitOf);
            P.V[R] = _mm256_add_epi8(P.V[R], _mm256_cmpeq_epi8(Bits, BitOf));
        }
    }
    for (int J = 0; J < 3; ++J)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(Bytes(Out) + 32 * J), P.V[J]);
}

// One step of Run pixels from column X of row Y, prepared and finished at once.
template <int Slots, typename TRun>
inline __attribute__((always_inline)) void Step(TPixelSheet& Display, const TPixelSheet& Landscape,
                                                const TPixelSheet& Leafs, std::int32_t X, std::int32_t Y, TRun R,
                                                const TFade& F, std::uint16_t* Index)
{
    TPixel24 L[Run32], S[Run32], Out[Run32];
    ReadRun(Leafs, X, Y, L, R);
    ReadRun(Landscape, X, Y, S, R);
    TPrepared P = Prepare<Slots == 0>(L, S, R.Count, F, Index);
    Finish<Slots>(P, Out, F, Index);
    WriteRun(Display, X, Y, Out, R);
}

// The run walk of Walks.h, spelled out here for the one thing it does not do:
// where drops are looked up, a row's full steps are finished one step late: the lookups then read cells whose indices
// were stored a whole step before, long out of the store buffer, instead of waiting on stores just made.
template <int Slots>
void CrossFadeRows(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs, std::int32_t W,
                   TRows Rows, const TFade& F)
{
    alignas(32) std::uint16_t Index[2][128] = {};
    for (std::int32_t Y = Rows.End - 1; Y >= Rows.Begin; --Y) {
        std::int32_t X = 0;
        if constexpr (Slots > 0) {
            TPrepared Late{};
            int Cur = 0;
            auto FinishLate = [&](std::int32_t At) __attribute__((always_inline))
            {
                TPixel24 Out[Run32];
                Finish<Slots>(Late, Out, F, Index[Cur ^ 1]);
                WriteRun(Display, At, Y, Out, TFullRun<Run32>{});
            };
            for (; X + Run32 <= W; X += Run32) {
                TPixel24 L[Run32], S[Run32];
                ReadRun(Leafs, X, Y, L, TFullRun<Run32>{});
                ReadRun(Landscape, X, Y, S, TFullRun<Run32>{});
                TPrepared P = Prepare<false>(L, S, Run32, F, Index[Cur]);
                if (X > 0)
                    FinishLate(X - Run32);
                Late = P;
                Cur ^= 1;
            }
            if (X > 0)
                FinishLate(X - Run32);
        } else {
            for (; X + Run32 <= W; X += Run32)
                Step<Slots>(Display, Landscape, Leafs, X, Y, TFullRun<Run32>{}, F, Index[0]);
        }
        if (X < W)
            Step<Slots>(Display, Landscape, Leafs, X, Y, TShortRun{W - X}, F, Index[0]);
    }
}

}  // namespace

void CrossFade(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs, std::int32_t W, TRows Rows,
               const TFadePlan& Plan)
{
    if (Plan.Way == TFadeWay::Compared)
        return x86::ComparedFade<TSimd>(Display, Landscape, Leafs, W, Rows, Plan);
    TFade F{TSimd::Set16(Plan.Mix.Weights()), TSimd::Set16(Div100Magic), TSimd::Set16(100), _mm_setzero_si128(),
            nullptr};
    // One multiplication rather than the chain of shifts and adds the compiler
    // would make of a known hundred.
    asm("" : "+x"(F.Hundred));
    if (Plan.Way == TFadeWay::Floor)
        return CrossFadeRows<0>(Display, Landscape, Leafs, W, Rows, F);
    F.Shift = _mm_cvtsi32_si128(Plan.Shift);
    F.Cell = Plan.Cell;
    switch (Plan.Slots) {
    case 14: return CrossFadeRows<14>(Display, Landscape, Leafs, W, Rows, F);
    case 8: return CrossFadeRows<8>(Display, Landscape, Leafs, W, Rows, F);
    case 5: return CrossFadeRows<5>(Display, Landscape, Leafs, W, Rows, F);
    case 4: return CrossFadeRows<4>(Display, Landscape, Leafs, W, Rows, F);
    case 3: return CrossFadeRows<3>(Display, Landscape, Leafs, W, Rows, F);
    default: return CrossFadeRows<2>(Display, Landscape, Leafs, W, Rows, F);
    }
}

}  // namespace pixelsheet::effects::avx2

PIXELSHEET_TARGET_END
