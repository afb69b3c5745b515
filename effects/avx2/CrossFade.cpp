// The AVX2 cross-fade.

#include "avx2/Avx2.h"

namespace effects::avx2 {

void CrossFade(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs, std::int32_t W,
               std::int32_t H, const TMix& Mix)
{
    // Not vectorised yet: the plain kernel.
    scalar::Table.CrossFade(Display, Landscape, Leafs, W, H, Mix);
}

}  // namespace effects::avx2
