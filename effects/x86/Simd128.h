#pragma once
// The x86 kernels' operations on 16-byte registers (SSE4.1, the x86-64-v2
// baseline), under the names the width-generic kernels of x86/ use; Simd256.h
// and Simd512.h give the same names for the wider registers. Each takes the
// lanes as the instruction does: the unpacks, packs and byte shuffles work
// within each 128-bit lane. Internal linkage: see Targets.h.

#include <smmintrin.h>

#include <cstdint>

namespace pixelsheet::effects::x86 {
namespace {

struct TSimd128 {
    using TReg = __m128i;
    // The register's bytes: a block of three registers holds Bytes pixels.
    static constexpr int Bytes = 16;

    static TReg Load(const std::uint8_t* P) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(P)); }
    static TReg Load(const std::uint16_t* P) { return Load(reinterpret_cast<const std::uint8_t*>(P)); }
    static void Store(std::uint8_t* P, TReg V) { _mm_storeu_si128(reinterpret_cast<__m128i*>(P), V); }
    // Sixteen bytes in every 128-bit lane: a table for Shuffle8.
    static TReg Table16(const std::uint8_t* P) { return Load(P); }

    static TReg Zero() { return _mm_setzero_si128(); }
    static TReg Set8(std::uint8_t V) { return _mm_set1_epi8(char(V)); }
    static TReg Set16(std::uint16_t V) { return _mm_set1_epi16(std::int16_t(V)); }

    static TReg Or(TReg A, TReg B) { return _mm_or_si128(A, B); }
    static TReg And(TReg A, TReg B) { return _mm_and_si128(A, B); }
    static TReg Add8(TReg A, TReg B) { return _mm_add_epi8(A, B); }
    static TReg Add16(TReg A, TReg B) { return _mm_add_epi16(A, B); }
    static TReg Sub16(TReg A, TReg B) { return _mm_sub_epi16(A, B); }
    static TReg Equal8(TReg A, TReg B) { return _mm_cmpeq_epi8(A, B); }
    // The bytes of B where Mask's top bit is set, of A elsewhere.
    static TReg Blend8(TReg A, TReg B, TReg Mask) { return _mm_blendv_epi8(A, B, Mask); }
    static TReg Shuffle8(TReg Table, TReg Index) { return _mm_shuffle_epi8(Table, Index); }

    // Bytes 0-7 (Lo) or 8-15 (Hi) of each lane of A and B interleaved: the words
    // a | b << 8.
    static TReg UnpackLo8(TReg A, TReg B) { return _mm_unpacklo_epi8(A, B); }
    static TReg UnpackHi8(TReg A, TReg B) { return _mm_unpackhi_epi8(A, B); }
    // Unsigned bytes times signed bytes, each pair summed into a word.
    static TReg MulAdd8(TReg Values, TReg Weights) { return _mm_maddubs_epi16(Values, Weights); }
    static TReg MulLow16(TReg A, TReg B) { return _mm_mullo_epi16(A, B); }
    static TReg MulHigh16(TReg A, TReg B) { return _mm_mulhi_epu16(A, B); }
    template <int N>
    static TReg ShiftRight16(TReg A)
    {
        return _mm_srli_epi16(A, N);
    }
    // Words to bytes, saturated unsigned (PackU16) or signed (PackS16): A's to the
    // low half of each lane, B's to the high one.
    static TReg PackU16(TReg A, TReg B) { return _mm_packus_epi16(A, B); }
    static TReg PackS16(TReg A, TReg B) { return _mm_packs_epi16(A, B); }

    // Comparisons of words that are only combined and then widened to all ones:
    // a mask register where the processor has them.
    using THits = TReg;
    static THits EqualWords(TReg A, TReg B) { return _mm_cmpeq_epi16(A, B); }
    static THits Either(THits A, THits B) { return _mm_or_si128(A, B); }
    static TReg WordsOf(THits H) { return H; }
};

}  // namespace
}  // namespace pixelsheet::effects::x86
