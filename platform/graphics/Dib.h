#pragma once
// Device-independent pixel storage, the form every bitmap of this layer keeps its
// pixels in: rows padded to 4 bytes and stored bottom-up (the bottom row of the
// picture first), at 1, 4, 8, 16, 24 or 32 bits per pixel.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct TRGBQuad {
    std::uint8_t Blue = 0, Green = 0, Red = 0, Reserved = 0;
};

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
    std::unique_ptr<std::uint8_t[]> Bits;

    bool Empty() const { return Width <= 0 || Height <= 0; }
    std::size_t SizeInBytes() const { return std::size_t(Stride) * std::size_t(Height); }

    // First byte of picture row Y, 0 being the top row.
    std::uint8_t* Row(std::int32_t Y) { return Bits.get() + std::ptrdiff_t(Height - 1 - Y) * Stride; }
    const std::uint8_t* Row(std::int32_t Y) const
    {
        return Bits.get() + std::ptrdiff_t(Height - 1 - Y) * Stride;
    }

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

// The same picture at 24 bits per pixel. Palette indices take their table colour;
// 16- and 32-bit channels are scaled from their mask width to 8 bits by full-scale
// rounding, v * 255 / max rounded to nearest (so a 5-bit 31 gives 255, 16 gives 132).
TDib ConvertTo24(const TDib& Source);
