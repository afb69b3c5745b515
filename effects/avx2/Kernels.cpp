// The AVX2 kernels (x86-64-v3). Chosen at run time where the processor has AVX2,
// BMI1, BMI2 and FMA.

#include "avx2/Avx2.h"

namespace effects::avx2 {
namespace {

// Not vectorised yet: the plain kernels.
void Tint(TPixelSheet& Display, const TPixelSheet& Landscape, std::int32_t W, std::int32_t H, const TMix& Mix)
{
    scalar::Table.Tint(Display, Landscape, W, H, Mix);
}
void Blur(TPixelSheet& Display, const TPixelSheet& Landscape, std::int32_t W, std::int32_t H)
{
    scalar::Table.Blur(Display, Landscape, W, H);
}
void Flare(TPixelSheet& Display, const TPixelSheet& Lens, const TFlareArea& Area)
{
    scalar::Table.Flare(Display, Lens, Area);
}

}  // namespace

const TKernelTable Table = {CrossFade, Tint, Blur, Flare};

}  // namespace effects::avx2
