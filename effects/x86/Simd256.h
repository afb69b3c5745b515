/*
 * Gives TSimd256 the same operation names as TSimd128, on 32-byte AVX2 registers, so the
 * width-generic kernels (Div100, ComparedFade, Flare) compile unchanged for either width. A block
 * of three registers is 96 bytes, 32 pixels.
 */
#pragma once
// The operations of Simd128.h on 32-byte registers (AVX2). Include inside an
// AVX2 target region (see Targets.h).

#include <cstdint>

namespace pixelsheet::effects::x86 {
namespace {

struct TSimd256 {
    using TReg = __m256i;
    static constexpr int Bytes = 32;

    static TReg Load(const std::uint8_t* P) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P)); }
    static TReg Load(const std::uint16_t* P) { return Load(reinterpret_cast<const std::uint8_t*>(P)); }
    static void Store(std::uint8_t* P, TReg V) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(P), V); }
    // The same 16 bytes go into both 128-bit lanes, because the AVX2 byte shuffle indexes only
    // within its own lane.
    static TReg Table16(const std::uint8_t* P)
    {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(P)));
    }

    static TReg Zero() { return _mm256_setzero_si256(); }
    static TReg Set8(std::uint8_t V) { return _mm256_set1_epi8(char(V)); }
    static TReg Set16(std::uint16_t V) { return _mm256_set1_epi16(std::int16_t(V)); }

    static TReg Or(TReg A, TReg B) { return _mm256_or_si256(A, B); }
    static TReg And(TReg A, TReg B) { return _mm256_and_si256(A, B); }
    static TReg Add8(TReg A, TReg B) { return _mm256_add_epi8(A, B); }
    static TReg Add16(TReg A, TReg B) { return _mm256_add_epi16(A, B); }
    static TReg Sub16(TReg A, TReg B) { return _mm256_sub_epi16(A, B); }
    static TReg Equal8(TReg A, TReg B) { return _mm256_cmpeq_epi8(A, B); }
    // Picks B's byte where Mask's top bit is set, A's elsewhere.
    static TReg Blend8(TReg A, TReg B, TReg Mask) { return _mm256_blendv_epi8(A, B, Mask); }
    static TReg Shuffle8(TReg Table, TReg Index) { return _mm256_shuffle_epi8(Table, Index); }

    // Within each lane: Lo interleaves bytes 0-7 and 16-23, Hi bytes 8-15 and 24-31. The packs
    // also work lane by lane, so packing the Lo and Hi results puts every byte back where it was
    // loaded.
    static TReg UnpackLo8(TReg A, TReg B) { return _mm256_unpacklo_epi8(A, B); }
    static TReg UnpackHi8(TReg A, TReg B) { return _mm256_unpackhi_epi8(A, B); }
    // Values are taken as unsigned bytes and Weights as signed; each adjacent pair's products are
    // summed into a word with signed saturation.
    static TReg MulAdd8(TReg Values, TReg Weights) { return _mm256_maddubs_epi16(Values, Weights); }
    static TReg MulLow16(TReg A, TReg B) { return _mm256_mullo_epi16(A, B); }
    static TReg MulHigh16(TReg A, TReg B) { return _mm256_mulhi_epu16(A, B); }
    template <int N>
    static TReg ShiftRight16(TReg A)
    {
        return _mm256_srli_epi16(A, N);
    }
    static TReg PackU16(TReg A, TReg B) { return _mm256_packus_epi16(A, B); }
    static TReg PackS16(TReg A, TReg B) { return _mm256_packs_epi16(A, B); }

    using THits = TReg;
    // All ones in equal words; THits is a plain register here, so WordsOf returns it unchanged.
    static THits EqualWords(TReg A, TReg B) { return _mm256_cmpeq_epi16(A, B); }
    static THits Either(THits A, THits B) { return _mm256_or_si256(A, B); }
    static TReg WordsOf(THits H) { return H; }
};

}  // namespace
}  // namespace pixelsheet::effects::x86
