#pragma once
// The table of kernel functions the public effects dispatch through, one table
// per instruction set (the choice among them is in EffectKernels.h and
// Effects.cpp). The effects clip first; a kernel gets the area it may touch and
// assumes it is not empty.

#include "FadePlan.h"
#include "Mix.h"
#include <pixelsheet/PixelSheet.h>

#include <cstdint>

namespace pixelsheet::effects {

// The flare's lens columns C0..C1-1 and rows R0..R1-1 that fall on the display,
// the lens's top-left at (OriginX, OriginY).
struct TFlareArea {
    std::int32_t OriginX, OriginY, C0, C1, R0, R1;
};

struct TKernelTable {
    // W x H: the area the three (two) pictures share. The plan is made with
    // FadeCells.
    void (*CrossFade)(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs, std::int32_t W,
                      std::int32_t H, const TFadePlan& Plan);
    void (*Tint)(TPixelSheet& Display, const TPixelSheet& Landscape, std::int32_t W, std::int32_t H, const TMix& Mix);
    // W, H >= 3.
    void (*Blur)(TPixelSheet& Display, const TPixelSheet& Landscape, std::int32_t W, std::int32_t H);
    void (*Flare)(TPixelSheet& Display, const TPixelSheet& Lens, const TFlareArea& Area);
    // Whether this table's cross-fade looks its drops up in the plan's cells.
    TFadeCells FadeCells;
};

namespace scalar {
extern const TKernelTable Table;
}
#if defined(PIXELSHEET_EFFECTS_X86)
namespace sse41 {
extern const TKernelTable Table;
}
namespace avx512 {
extern const TKernelTable Table;
}
#endif
#if defined(PIXELSHEET_EFFECTS_AVX2)
namespace avx2 {
extern const TKernelTable Table;
// The AVX-512 table's blur too: a wider one measured no faster.
void Blur(TPixelSheet& Display, const TPixelSheet& Landscape, std::int32_t W, std::int32_t H);
}  // namespace avx2
#endif
#if defined(PIXELSHEET_EFFECTS_NEON)
namespace neon {
extern const TKernelTable Table;
}
#endif

}  // namespace pixelsheet::effects
