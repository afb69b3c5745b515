#pragma once
// The demonstration pictures, drawn from fixed shapes and a fixed-seed generator:
// the same bytes on every run.

#include <pixelsheet/graphics/Graphics.h>

#include <cstdint>
#include <vector>

namespace pixelsheet::pictures {

// Landscape and leaves fill the demo window's client area one to one; the odd
// width keeps row padding in play. The lens is smaller than both, as the flare's
// random placement needs.
inline constexpr std::int32_t PictureWidth = 441;
inline constexpr std::int32_t PictureHeight = 363;
inline constexpr std::int32_t LensWidth = 221;
inline constexpr std::int32_t LensHeight = 181;

// Each resizes Bitmap to its picture's size (24 bits) and paints it.
void PaintLandscape(TBitmap& Bitmap);
void PaintLeafs(TBitmap& Bitmap);
void PaintLens(TBitmap& Bitmap);

// The program's icon, Size x Size: 8-bit red, green, blue and alpha (not
// premultiplied), rows from the top; transparent around a rounded square.
std::vector<std::uint8_t> PaintIcon(std::int32_t Size);

}  // namespace pixelsheet::pictures
