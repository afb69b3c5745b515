#pragma once
// Device-independent pixel storage, the form every bitmap of this layer keeps its
// pixels in: rows padded to 4 bytes and stored bottom-up (the bottom row of the
// picture first), at 1, 4, 8, 16, 24 or 32 bits per pixel.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace pixelsheet {

struct TRGBQuad {
    std::uint8_t Blue = 0, Green = 0, Red = 0, Reserved = 0;
};

// Pixel storage starts on a 64-byte boundary, a cache line and the widest vector:
// rows whose length is a multiple of 64 bytes (1920 or 3840 pixels at 24 bits)
// then start on one too, and the effects' widest loads and stores of them are
// never split across two lines.
inline constexpr std::size_t StorageAlignment = 64;
struct TStorageDelete {
    std::size_t Alignment = StorageAlignment;
    void operator()(std::uint8_t* P) const noexcept { ::operator delete[](P, std::align_val_t(Alignment)); }
};
using TStorage = std::unique_ptr<std::uint8_t[], TStorageDelete>;
// Size bytes of storage, left as they are (std::bad_alloc without the memory).
// From 2 MB up it starts on a 2 MB boundary and runs to the next one, and asks the
// system for huge pages where it has them: a new picture's pages are then mapped
// 2 MB at a time instead of 4 KB, and mapping them was most of a first load's time
// (1920 x 1080 at 24 bits, measured in a virtual machine: 17.5 ms, against 0.4).
// The rounding costs at most one huge page's worth of memory a picture.
TStorage NewStorage(std::size_t Size);
// A working buffer of Size bytes for the length of one load, left as it is. From
// 128 KB up it is laid on huge pages as the storage is: a buffer is new with each
// load, and mapping 32 small pages and more costs more than one large one. The
// rounding lasts only as long as the load.
TStorage NewBuffer(std::size_t Size);

// Largest pixel storage a bitmap may have, at its own depth and at 24 bits: the
// row arithmetic of the 24-bit accessors is signed 32-bit.
inline constexpr std::int64_t MaxDibBytes = 0x7FFFFFFF;

struct TDib {
    std::int32_t Width = 0;
    std::int32_t Height = 0;  // always >= 0: rows are bottom-up
    int BitCount = 24;        // 1, 4, 8, 16, 24 or 32
    std::int32_t Stride = 0;  // bytes per stored row, a multiple of 4

    // BitCount <= 8: exactly 1 << BitCount entries; a file's shorter table is
    // padded with black, so every index a pixel can hold has a colour.
    std::vector<TRGBQuad> Palette;

    // BitCount 16 and 32: where each channel sits in the pixel value. A mask may
    // be any run of bits, of any width; a zero mask gives 0 for that channel.
    std::uint32_t RedMask = 0, GreenMask = 0, BlueMask = 0;

    // Stride * Height bytes, bottom row first.
    TStorage Bits;

    bool Empty() const { return Width <= 0 || Height <= 0; }
    std::size_t SizeInBytes() const { return std::size_t(Stride) * std::size_t(Height); }

    // First byte of picture row Y, 0 being the top row.
    std::uint8_t* Row(std::int32_t Y) { return Bits.get() + std::ptrdiff_t(Height - 1 - Y) * Stride; }
    const std::uint8_t* Row(std::int32_t Y) const { return Bits.get() + std::ptrdiff_t(Height - 1 - Y) * Stride; }

    // ((Width * BitCount + 31) & ~31) / 8, in 64 bits.
    static std::int64_t StrideFor(std::int64_t Width, int BitCount)
    {
        return ((Width * BitCount + 31) & ~std::int64_t(31)) / 8;
    }
    // True when a Width x Height picture fits both at BitCount and at 24 bits.
    static bool SizeFits(std::int64_t Width, std::int64_t Height, int BitCount);

    // A new Width x Height picture at BitCount, pixels zeroed, default masks for
    // 16 and 32 bits (5-5-5 and 8-8-8) and a black palette.
    static TDib Create(std::int32_t Width, std::int32_t Height, int BitCount);

    // Deep copy.
    TDib Clone() const;
};

// What converts the rows of one picture to 24 bits, chosen once for its depth,
// palette and masks: private to this layer.
class TRowConverter;

// A conversion of one picture to 24 bits, made ready before it runs: preparing
// allocates what the conversion needs, and may run out of memory; running
// allocates nothing and cannot fail.
//
// Unless storage is handed over, a 32-bit picture is converted inside its own
// storage, as its 24-bit rows are shorter: rows are converted in memory order, and
// each one is read before the bytes it shares with its converted form are
// written. Other depths get new storage.
class TConversionTo24 {
public:
    // Source must not be empty. With Recycled, no storage is allocated here: the
    // caller hands over storage of at least the 24-bit size with Adopt before Run.
    explicit TConversionTo24(const TDib& Source, bool Recycled = false);
    TConversionTo24(TConversionTo24&&) noexcept;
    TConversionTo24& operator=(TConversionTo24&&) noexcept;
    ~TConversionTo24();
    // Whether the 24-bit storage is still to be handed over.
    bool NeedsStorage() const { return !FInPlace && !FTarget.Bits; }
    void Adopt(TStorage Storage) noexcept { FTarget.Bits = std::move(Storage); }
    // Converts Source, the picture this was prepared for with its pixels as they
    // are now, writing each row of the 24-bit storage once (its padding zero), and
    // returns the 24-bit picture. Source is left empty.
    TDib Run(TDib& Source) noexcept;

private:
    TDib FTarget;
    std::unique_ptr<const TRowConverter> FRows;
    bool FInPlace = false;
};

// The same picture at 24 bits per pixel. Palette indices take their table colour;
// 16- and 32-bit channels are scaled from their mask width to 8 bits by full-scale
// rounding, v * 255 / max rounded to nearest (so a 5-bit 31 gives 255, 16 gives 132).
TDib ConvertTo24(const TDib& Source);

// The same conversion one pixel at a time, its meaning written out: what the row
// converters are checked against.
TDib ConvertTo24Reference(const TDib& Source);

}  // namespace pixelsheet
