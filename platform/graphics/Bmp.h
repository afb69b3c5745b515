#pragma once
// Reading and writing Windows BMP files.

#include "graphics/Dib.h"
#include "graphics/Streams.h"

#include <optional>

// Reads one BMP from the stream's current position. The picture keeps the file's
// own depth (RLE is expanded to its 4 or 8-bit indices) and is always stored
// bottom-up, whatever the file's row order.
//   - nothing left in the stream: returns std::nullopt (an empty picture);
//   - not a BMP, or a header this reader refuses (including sizes too large for
//     MaxDibBytes): EInvalidGraphic "Bitmap image is not valid";
//   - the stream ends inside the headers or the colour table: EReadError
//     "Stream read error";
//   - the pixel data ends early: no error; the rows present are filled, and the
//     rest stay zero (black, or table entry 0 for a palette picture).
std::optional<TDib> ReadBmp(TStream& Stream);

// Writes the picture as an uncompressed bottom-up BMP with a 40-byte header, at
// its own depth (with its palette or its bit-field masks).
void WriteBmp(TStream& Stream, const TDib& Dib);
