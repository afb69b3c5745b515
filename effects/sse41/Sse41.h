#pragma once
// What the SSE4.1 kernels share with the wider ones: 16-byte loads and stores,
// the division by 100, and the single-row blur, which the AVX-512 blur runs for
// the ends of its groups of rows and for the rows left over. SSE4.1 is part of
// the x86-64-v2 baseline every x86-64 build is compiled for.

#include "PixelSheet.h"
#include "Runs.h"

#include <smmintrin.h>

#include <cstdint>

namespace effects::sse41 {

// Pixels a step.
inline constexpr int Run = 16;

inline __m128i Load(const std::uint8_t* P) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(P)); }
inline void Store(std::uint8_t* P, __m128i V) { _mm_storeu_si128(reinterpret_cast<__m128i*>(P), V); }

// floor(N / 100) for 16-bit N <= 25500: (N * 5243) >> 19 holds up to 43698.
inline __m128i Div100(__m128i N) { return _mm_srli_epi16(_mm_mulhi_epu16(N, _mm_set1_epi16(5243)), 3); }

// The blur's chain before the first block of row Y: the border pixel on the left,
// as the words of a link.
__m128i BlurLink(const TPixelSheet& D, std::int32_t Y);
// Blocks B0 to B1 - 1 of row Y; block B starts at x = 1 + 16 B, and the row's
// last block ends at x = W - 2.
void BlurBlocks(TPixelSheet& D, const TPixelSheet& L, std::int32_t W, std::int32_t Y, int B0, int B1, __m128i& Link);
// Blocks of a row of width W, and one whole row.
inline int BlurBlockCount(std::int32_t W) { return (W - 2 + Run - 1) / Run; }
void BlurRow(TPixelSheet& D, const TPixelSheet& L, std::int32_t W, std::int32_t Y);

}  // namespace effects::sse41
