#pragma once
// The AVX2 kernels (x86-64-v3), in two files: the cross-fade in CrossFade.cpp,
// the others and the table in Kernels.cpp. Both compile their code inside an
// AVX2 target region (see x86/Targets.h).

#include "KernelTable.h"

#include <cstdint>

namespace pixelsheet::effects::avx2 {

void CrossFade(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs, std::int32_t W, TRows Rows,
               const TFadePlan& Plan);

}  // namespace pixelsheet::effects::avx2
