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

// Rows Begin .. End - 1 of a call's area: the whole area, or one thread's band
// of it.
struct TRows {
    std::int32_t Begin, End;
};

// The blur's pixels X0 .. X1 - 1 of rows Y0 .. Y1 - 1, all inside the border of
// the area the pictures share (1 <= X0, X1 <= W - 1, and so for the rows). The
// kernel reads the display's pixels X0 - 1 .. X1 of those rows as they stand,
// and of the row above only X0 .. X1 - 1: so a part of the area may be blurred
// while its neighbours above and to the right are being written, once the part
// to the left and the one above are done (see Blur in Effects.cpp).
struct TBlurArea {
    std::int32_t X0, X1, Y0, Y1;
};

struct TKernelTable {
    // W x the rows Rows of the area the three (two) pictures share. The plan is
    // made with FadeCells.
    void (*CrossFade)(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs, std::int32_t W,
                      TRows Rows, const TFadePlan& Plan);
    void (*Tint)(TPixelSheet& Display, const TPixelSheet& Landscape, std::int32_t W, TRows Rows, const TMix& Mix);
    // W, H >= 3.
    void (*Blur)(TPixelSheet& Display, const TPixelSheet& Landscape, const TBlurArea& Area);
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
void Blur(TPixelSheet& Display, const TPixelSheet& Landscape, const TBlurArea& Area);
}  // namespace avx2
#endif
#if defined(PIXELSHEET_EFFECTS_NEON)
namespace neon {
extern const TKernelTable Table;
}
#endif

}  // namespace pixelsheet::effects
