#pragma once
// What the SSE4.1 kernels share with the wider ones: 16-byte loads and stores,
// and the division by 100. SSE4.1 belongs to the x86-64-v2 baseline every
// x86-64 build is compiled for.

#include <pixelsheet/PixelSheet.h>
#include "Runs.h"

#include <smmintrin.h>

#include <cstdint>

namespace pixelsheet::effects::sse41 {

// Pixels a step.
inline constexpr int Run = 16;

inline __m128i Load(const std::uint8_t* P) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(P)); }
inline void Store(std::uint8_t* P, __m128i V) { _mm_storeu_si128(reinterpret_cast<__m128i*>(P), V); }

// floor(N / 100) for 16-bit N <= 25500: (N * 5243) >> 19 holds up to 43698.
inline __m128i Div100(__m128i N) { return _mm_srli_epi16(_mm_mulhi_epu16(N, _mm_set1_epi16(5243)), 3); }

}  // namespace pixelsheet::effects::sse41
