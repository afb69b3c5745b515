#pragma once
// The row converter: rows of one picture to 24 bits. Private to the graphics
// layer; its tests reach it through PixelSheet::GraphicsInternals.

#include <pixelsheet/graphics/Dib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pixelsheet {

namespace conversion {

// Full-scale rounding of one channel value V to 0..255, for a channel whose mask
// moved down is Max: V * 255 / Max rounded to nearest. A mask with holes can give
// values above Max; they saturate. The reference conversion and the converter's
// tables both take it from here.
inline std::uint8_t Scale(std::uint64_t V, std::uint64_t Max)
{
    if (Max == 0)
        return 0;
    if (V >= Max)
        return 255;
    return std::uint8_t((V * 255 * 2 + Max) / (2 * Max));
}

inline std::uint32_t Pixel16(const std::uint8_t* S) { return std::uint32_t(S[0]) | (std::uint32_t(S[1]) << 8); }
inline std::uint32_t Pixel32(const std::uint8_t* S)
{
    return std::uint32_t(S[0]) | (std::uint32_t(S[1]) << 8) | (std::uint32_t(S[2]) << 16) | (std::uint32_t(S[3]) << 24);
}

}  // namespace conversion

// The 24-bit picture Source converts into, its storage not yet allocated.
inline TDib Empty24(const TDib& Source)
{
    TDib Out;
    Out.Width = Source.Width;
    Out.Height = Source.Height;
    Out.BitCount = 24;
    Out.Stride = std::int32_t(TDib::StrideFor(Source.Width, 24));
    return Out;
}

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
    void operator()(const std::uint8_t* Source, std::uint8_t* Dest, std::int32_t Width) const noexcept
    {
        FRows(*this, Source, Dest, Width);
    }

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
    void ForcePlain()
    {
        FVector = FPortable = false;
        Choose();
    }
    // Takes the portable vectors, where the format has them, even where wider ones
    // are available (for the tests).
    void ForcePortable()
    {
        FVector = false;
        Choose();
    }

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

    // Channels of at most 16 bits scaled in vector lanes, each field for blue, green
    // and red, as the rows take them: floor((510 V + Max) / (2 Max)) by a float
    // reciprocal, then corrected by the exact remainder.
    struct TScales {
        int Shift[3] = {};
        std::uint32_t Values[3] = {};
        std::int32_t Max[3] = {}, Divisor[3] = {1, 1, 1};  // Divisor: 2 Max, or 1 for an empty mask
        float Inverse[3] = {1, 1, 1};
        // V * A + B in one fused multiply-add, truncated: 255 / Max, and 1/2 plus
        // half the distance a quotient's fraction keeps from the next whole number.
        float A[3] = {}, B[3] = {};
        // The words' constants: M | C << 16 for the multiplier, H << 16 for the word
        // put above V, and the shift that leaves the result in the low byte.
        std::uint32_t Factor[3] = {}, High[3] = {};
        int Down[3] = {};
    };

    // The row functions (RowConverter.cpp): one is chosen for the picture when the
    // converter is made, from its kind and the flags below, and runs every row.
    struct TRows;
    using TRowFunction = void (*)(const TRowConverter&, const std::uint8_t*, std::uint8_t*, std::int32_t) noexcept;
    void Choose() noexcept;

    TRowFunction FRows = nullptr;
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
    TScales FScale;
};

}  // namespace pixelsheet
