#pragma once
// The row converter's AVX-512 rows (avx512/Rows.cpp), for processors where
// rtl::CpuFeatures().Avx512 holds. Each converts the whole groups of 64 pixels at
// the start of a row of W and returns how many pixels it did; the converter's
// plain loops do the rest. S and D are the source row and the 24-bit one.

#include <cstddef>
#include <cstdint>

namespace pixelsheet::conversion::avx512 {

// Palettes of 8 and 4 bits, from the colours as three planes of 256 bytes.
std::size_t Palette8Rows(const std::uint8_t* S, std::uint8_t* D, std::size_t W, const std::uint8_t* Planes);
std::size_t Palette4Rows(const std::uint8_t* S, std::uint8_t* D, std::size_t W, const std::uint8_t* Planes);
// 8-bit channels on byte boundaries, by the source byte of each of 192 output bytes.
std::size_t Bytes32Rows(const std::uint8_t* S, std::uint8_t* D, std::size_t W, const std::uint8_t* Index);

// Channels (blue, green, red) moved down by Shift and masked to Values, at 16 and
// 32 bits a pixel; scaled
// - where every channel has at most 256 values: by its table of 256 bytes;
std::size_t Channels16Rows(const std::uint8_t* S, std::uint8_t* D, std::size_t W, const std::uint8_t* const* Tables,
                           const int* Shift, const std::uint32_t* Values);
std::size_t Channels32Rows(const std::uint8_t* S, std::uint8_t* D, std::size_t W, const std::uint8_t* const* Tables,
                           const int* Shift, const std::uint32_t* Values);
// - by one multiply-add of 16-bit words, with the constants of TRowConverter::Words();
std::size_t WordScaled16Rows(const std::uint8_t* S, std::uint8_t* D, std::size_t W, const int* Shift,
                             const std::uint32_t* Values, const std::uint32_t* Factor, const std::uint32_t* High,
                             const int* Down);
std::size_t WordScaled32Rows(const std::uint8_t* S, std::uint8_t* D, std::size_t W, const int* Shift,
                             const std::uint32_t* Values, const std::uint32_t* Factor, const std::uint32_t* High,
                             const int* Down);
// - by one fused multiply-add of floats, V * A + B truncated (TRowConverter::Fused());
std::size_t Fused16Rows(const std::uint8_t* S, std::uint8_t* D, std::size_t W, const int* Shift,
                        const std::uint32_t* Values, const float* A, const float* B);
std::size_t Fused32Rows(const std::uint8_t* S, std::uint8_t* D, std::size_t W, const int* Shift,
                        const std::uint32_t* Values, const float* A, const float* B);
// - else by the portable rows' float reciprocal and remainder, in 512 bits.
std::size_t WideScaled16Rows(const std::uint8_t* S, std::uint8_t* D, std::size_t W, const int* Shift,
                             const std::uint32_t* Values, const std::int32_t* Max, const std::int32_t* Divisor,
                             const float* Inverse);
std::size_t WideScaled32Rows(const std::uint8_t* S, std::uint8_t* D, std::size_t W, const int* Shift,
                             const std::uint32_t* Values, const std::int32_t* Max, const std::int32_t* Divisor,
                             const float* Inverse);

// Whether V * A + B, fused and truncated, is Table[V] for every V up to Values,
// computed as the fused rows compute it.
bool FusedExact(const std::uint8_t* Table, std::uint32_t Values, float A, float B);

}  // namespace pixelsheet::conversion::avx512
