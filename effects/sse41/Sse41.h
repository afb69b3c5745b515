#pragma once
// What the SSE4.1 kernels share with the wider ones: 16-byte loads and stores,
// and the division by 100; and the single-row blur, which only the SSE4.1 blur
// runs now that the AVX2 and AVX-512 blurs go as wavefronts. SSE4.1 belongs to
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

// The channel of each byte of a 48-byte blur block, Blue, Green, Red, ...: all
// ones on blue bytes. The same table from byte 1 marks red, from byte 2 green.
alignas(16) inline constexpr std::uint8_t BlurIsBlue[51] = {
    0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0,
    0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0};

// The blur's weights of the multiply-adds: word w of a block (pixel w / 3,
// channel w % 3) is the first pixel of its link where w % 6 < 3 (weight 1), the
// second one elsewhere (weight 5). Both bytes of a word get its weight.
struct TBlurWeights {
    alignas(16) std::uint8_t Byte[6][16];
    constexpr TBlurWeights() : Byte{}
    {
        for (int W = 0; W < 48; ++W)
            Byte[W / 8][2 * (W % 8)] = Byte[W / 8][2 * (W % 8) + 1] = W % 6 < 3 ? 1 : 5;
    }
};
inline constexpr TBlurWeights BlurWeights;

// The pixels of a blur block from its eight links: each link's six words packed
// to bytes, two links to a register (bytes 0..5 and 8..13), then put end to end,
// 48 bytes from four registers.
struct TLinkBytes {
    alignas(16) std::uint8_t Mask[6][16];
    constexpr TLinkBytes() : Mask{}
    {
        // Output byte I is byte I % 6 of link I / 6, found in register (I / 6) / 2
        // at byte 8 ((I / 6) % 2) + I % 6. Output register J takes its bytes from
        // the packed registers J and J + 1, one shuffle each.
        for (int J = 0; J < 3; ++J)
            for (int K = 0; K < 16; ++K) {
                const int I = 16 * J + K, Link = I / 6, From = 8 * (Link % 2) + I % 6;
                Mask[2 * J][K] = std::uint8_t(Link / 2 == J ? From : 0x80);
                Mask[2 * J + 1][K] = std::uint8_t(Link / 2 == J + 1 ? From : 0x80);
            }
    }
};
inline constexpr TLinkBytes LinkBytes;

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
