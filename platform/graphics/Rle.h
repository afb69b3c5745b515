#pragma once
// The BMP reader's RLE8 and RLE4 decoder, private to the graphics layer. Every
// write is clipped to the picture, rows the stream skips or never reaches are
// cleared, and a stream that ends before its end-of-bitmap code just stops:
// pixels never painted have index 0.

#include <pixelsheet/graphics/Dib.h>
#include <pixelsheet/graphics/Streams.h>

namespace pixelsheet::bmp {

// RLE4 (Four) or RLE8 rows from Stream into Dib's storage, allocated, at its own
// depth: every byte of it is written.
void ReadRleRows(TStream& Stream, bool Four, TDib& Dib);

// The same straight into new 24-bit storage for File's size and palette.
TDib ReadRleAt24(TStream& Stream, bool Four, const TDib& File);

}  // namespace pixelsheet::bmp
