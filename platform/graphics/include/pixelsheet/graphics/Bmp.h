#pragma once
// Reading and writing Windows BMP files.

#include <pixelsheet/graphics/Dib.h>
#include <pixelsheet/graphics/Streams.h>

#include <optional>

namespace pixelsheet {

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
// A refusal's Detail() is one of bmp::rule below: which rule refused the file.
std::optional<TDib> ReadBmp(TStream& Stream);

namespace bmp {
struct THeader;
}

// ReadBmp in two steps, for callers that choose how to read the pixels from the
// picture's layout. Making it reads and checks the headers and the colour table,
// with ReadBmp's errors; then one of the two reads takes the pixels, once.
class TBmpReader {
public:
    explicit TBmpReader(TStream& Stream);
    ~TBmpReader();
    TBmpReader(const TBmpReader&) = delete;
    TBmpReader& operator=(const TBmpReader&) = delete;

    // False when nothing was left in the stream (an empty picture).
    bool HasPicture() const { return FHasPicture; }
    // The picture as it will be stored, all but its storage.
    const TDib& Layout() const { return FLayout; }

    // The picture at the file's depth, as ReadBmp gives it.
    TDib ReadPixels();
    // The same picture at 24 bits, as ConvertTo24 would make it. Uncompressed rows
    // are converted as they are read, a cache-sized block at a time, so the picture
    // is never stored whole at the file's depth; RLE is expanded first.
    TDib ReadPixelsAt24();

private:
    TStream& FStream;
    std::unique_ptr<bmp::THeader> FHeader;
    TDib FLayout;
    bool FHasPicture = false;
};

// The reader's rules, as the Detail() of its refusals. The texts are stable: logs
// and tests go by them, while users see only the message. A file that breaks
// several is refused by the first it reaches, in the order of the file and, within
// the info header, in this order: height range, planes, compression, bit count, the
// pair of the two and the row order, width, height, size.
namespace bmp::rule {
// EInvalidGraphic
inline constexpr const char* Signature = "not a BMP signature";
inline constexpr const char* HeaderSize = "unknown header size";
inline constexpr const char* HeightRange = "height out of range";
inline constexpr const char* Planes = "planes other than 1";
inline constexpr const char* BitCount = "unknown bit count";
inline constexpr const char* Rle8Depth = "RLE8 at a depth other than 8";
inline constexpr const char* Rle4Depth = "RLE4 at a depth other than 4";
inline constexpr const char* RleTopDown = "RLE in a top-down file";
inline constexpr const char* Os2BitFields = "compression 3 or 6 in the 64-byte header";
inline constexpr const char* BitFieldsDepth = "bit fields at a depth other than 16 or 32";
inline constexpr const char* Compression = "compression not supported";
inline constexpr const char* Width = "width not positive";
inline constexpr const char* Height = "height zero";
inline constexpr const char* TooLarge = "picture too large";
// EReadError
inline constexpr const char* FileHeaderCut = "file header cut short";
inline constexpr const char* InfoHeaderCut = "info header cut short";
inline constexpr const char* MasksCut = "bit-field masks cut short";
inline constexpr const char* ColourCount = "colour count past the end of the file";
inline constexpr const char* TableCut = "colour table cut short";
}  // namespace bmp::rule

// Writes the picture as an uncompressed bottom-up BMP with a 40-byte header, at
// its own depth (with its palette or its bit-field masks).
void WriteBmp(TStream& Stream, const TDib& Dib);

}  // namespace pixelsheet
