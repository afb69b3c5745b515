#pragma once
// The operations of Simd128.h on 64-byte registers (AVX-512 BW), as far as the
// width-generic kernels use them. Include inside an AVX-512 target region (see
// Targets.h).

#include <cstdint>

namespace pixelsheet::effects::x86 {
namespace {

struct TSimd512 {
    using TReg = __m512i;
    static constexpr int Bytes = 64;

    static TReg Load(const std::uint8_t* P) { return _mm512_loadu_si512(P); }
    static void Store(std::uint8_t* P, TReg V) { _mm512_storeu_si512(P, V); }

    static TReg Zero() { return _mm512_setzero_si512(); }
    static TReg Set16(std::uint16_t V) { return _mm512_set1_epi16(std::int16_t(V)); }

    static TReg Add8(TReg A, TReg B) { return _mm512_add_epi8(A, B); }
    static TReg Add16(TReg A, TReg B) { return _mm512_add_epi16(A, B); }
    static TReg Sub16(TReg A, TReg B) { return _mm512_sub_epi16(A, B); }

    static TReg UnpackLo8(TReg A, TReg B) { return _mm512_unpacklo_epi8(A, B); }
    static TReg UnpackHi8(TReg A, TReg B) { return _mm512_unpackhi_epi8(A, B); }
    static TReg MulAdd8(TReg Values, TReg Weights) { return _mm512_maddubs_epi16(Values, Weights); }
    static TReg MulLow16(TReg A, TReg B) { return _mm512_mullo_epi16(A, B); }
    static TReg MulHigh16(TReg A, TReg B) { return _mm512_mulhi_epu16(A, B); }
    template <int N>
    static TReg ShiftRight16(TReg A)
    {
        return _mm512_srli_epi16(A, N);
    }
    static TReg PackU16(TReg A, TReg B) { return _mm512_packus_epi16(A, B); }
    static TReg PackS16(TReg A, TReg B) { return _mm512_packs_epi16(A, B); }

    // The comparisons go to a mask register and are widened once.
    using THits = __mmask32;
    static THits EqualWords(TReg A, TReg B) { return _mm512_cmpeq_epi16_mask(A, B); }
    static THits Either(THits A, THits B) { return A | B; }
    static TReg WordsOf(THits H) { return _mm512_movm_epi16(H); }
};

}  // namespace
}  // namespace pixelsheet::effects::x86
