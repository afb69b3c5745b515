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

// Converts rows of one picture to 24 bits: chosen once for the picture's depth,
// palette and masks, then run on each row. Building it allocates the tables it
// needs; converting allocates nothing.
class TRowConverter {
public:
    enum class TKind : std::uint8_t {
        Palette1,  // eight pixels a byte, from a table of whole bytes
        Palette4,  // two pixels a byte, likewise
        Palette8,  // one three-byte entry a pixel
        Copy24,    // rows as they are
        Bytes32,   // 8-bit channels on byte boundaries: byte shuffles
        Channels,  // any other masks: one table per channel, of every value it can hold
    };

    explicit TRowConverter(const TDib& Source);

    // Width pixels of a source row into the first 3 * Width bytes of Dest. For
    // 32-bit rows Dest may also be Source, or any place before it.
    void operator()(const std::uint8_t* Source, std::uint8_t* Dest, std::int32_t Width) const noexcept;

    TKind Kind() const { return FKind; }
    // Whether rows go through the processor's widest vectors (else the portable
    // vectors where the format has them, else the plain loops).
    bool Vector() const { return FVector; }
    // Whether the portable vectors (x86-64-v2, ARM) can take these rows: channels of
    // any mask up to 16 bits wide, scaled in 32-bit lanes, and 8-bit channels on
    // byte boundaries, by byte shuffles.
    bool Portable() const { return FPortable; }
    // Whether channels wider than 8 bits may be scaled by one fused multiply-add in
    // floats: checked for every value each channel can hold when the converter is
    // made, and true where all come out exact. Only the widest vectors use it, and
    // only where the words below cannot (a channel of 16 bits).
    bool Fused() const { return FFused; }
    // Whether channels wider than 8 bits are scaled in integers, each by one
    // multiply-add of 16-bit words, floor((V * M + H * C) / 2^Down): constants found
    // and checked against every value when the converter is made, for channels up
    // to 15 bits. The widest vectors take it ahead of the fused floats: fewer
    // operations, and none on the floating-point ports.
    bool Words() const { return FWords; }
    // Takes the plain loops even where vectors are available (for the tests).
    void ForcePlain() { FVector = FPortable = false; }
    // Takes the portable vectors, where the format has them, even where wider ones
    // are available (for the tests).
    void ForcePortable() { FVector = false; }

private:
    struct TChannelTable {
        int Shift = 0;
        std::uint32_t Values = 0;  // the mask moved down: every value the channel can hold is within it
        // Values + 1 entries (at least 256) when that is at most 64K; empty for wider
        // channels, which use the exact reciprocal of the scale instead.
        std::vector<std::uint8_t> Table;
        std::uint64_t Max = 0, Reciprocal = 0;
        int ReciprocalShift = 0;
        std::uint8_t operator()(std::uint32_t Pixel) const noexcept;
    };

    // A channel of at most 16 bits scaled in vector lanes: floor((510 V + Max) / (2 Max))
    // by a float reciprocal, then corrected by the exact remainder.
    struct TScale {
        int Shift = 0;
        std::uint32_t Values = 0;
        std::int32_t Max = 0, Divisor = 1;  // Divisor: 2 Max, or 1 for an empty mask
        float Inverse = 1;
        // V * A + B in one fused multiply-add, truncated: 255 / Max, and 1/2 plus
        // half the distance a quotient's fraction keeps from the next whole number.
        float A = 0, B = 0;
        // The words' constants: M | C << 16 for the multiplier, H << 16 for the word
        // put above V, and the shift that leaves the result in the low byte.
        std::uint32_t Factor = 0, High = 0;
        int Down = 0;
    };

    void Plain(const std::uint8_t* Source, std::uint8_t* Dest, std::int32_t Width) const noexcept;

    TKind FKind = TKind::Copy24;
    int FBitCount = 24;
    bool FVector = false;
    bool FPortable = false;
    bool FFused = false;
    bool FWords = false;
    // Palettes: the table of whole source bytes (24, 8 or 4 bytes an entry), and
    // the colours as three planes of 256 bytes (blue, green, red) for the vectors.
    std::vector<std::uint8_t> FByteTable;
    std::vector<std::uint8_t> FPlanes;
    // Bytes32: where blue, green and red sit in the four bytes of a pixel.
    int FOffset[3] = {0, 1, 2};
    // Bytes32 in vectors: the source byte of each of 192 output bytes, and of 12
    // for the baseline vectors' four pixels (the last four of 16 zero: 0x80).
    std::uint8_t FShuffle[192] = {};
    std::uint8_t FPick[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x80, 0x80, 0x80};
    // Channels: blue, green, red.
    TChannelTable FChannel[3];
    TScale FScale[3];
};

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
    // Whether the 24-bit storage is still to be handed over.
    bool NeedsStorage() const { return !FInPlace && !FTarget.Bits; }
    void Adopt(TStorage Storage) noexcept { FTarget.Bits = std::move(Storage); }
    // Converts Source, the picture this was prepared for with its pixels as they
    // are now, writing each row of the 24-bit storage once (its padding zero), and
    // returns the 24-bit picture. Source is left empty.
    TDib Run(TDib& Source) noexcept;

private:
    TDib FTarget;
    TRowConverter FRows;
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
