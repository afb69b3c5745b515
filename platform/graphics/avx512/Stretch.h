#pragma once
// The stretching copy's AVX-512 rows (avx512/Stretch.cpp), for processors where
// rtl::CpuFeatures().Avx512 holds: the groups of sixteen destination pixels whose
// kind is a window or a pair of windows (see stretch::TColumns), from source row S
// into destination row D. Plain groups are left to the caller.

#include <cstdint>

namespace pixelsheet::stretch::avx512 {

void Groups(const std::uint8_t* Kind, const std::int32_t* Load, const std::uint8_t* Pick, std::int32_t Count,
            int DestBpp, std::uint8_t* D, const std::uint8_t* S);

}  // namespace pixelsheet::stretch::avx512
