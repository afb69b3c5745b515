/*
 * Writes a picture as a BMP. The file header, the 40-byte info header and, for 16 and 32 bits, the
 * three mask words are built in one zeroed buffer, little-endian. The palette and then the stored
 * rows follow as they are.
 */
#include <pixelsheet/graphics/Bmp.h>

#include <pixelsheet/rtl/Exception.h>

#include <cstring>

namespace pixelsheet {

namespace {

// Writes the low byte first, as BMP fields are little-endian.
void Put16(std::uint8_t* P, std::uint32_t V)
{
    P[0] = std::uint8_t(V);
    P[1] = std::uint8_t(V >> 8);
}
void Put32(std::uint8_t* P, std::uint32_t V)
{
    Put16(P, V);
    Put16(P + 2, V >> 16);
}

}  // namespace

void WriteBmp(TStream& Stream, const TDib& Dib)
{
    const bool Masks = Dib.BitCount == 16 || Dib.BitCount == 32;
    const std::uint32_t PaletteBytes = Dib.BitCount <= 8 ? std::uint32_t(Dib.Palette.size()) * 4 : 0;
    // For example, 8 bits with 256 entries gives 14 + 40 + 1024 = 1078, the pixel data offset.
    const std::uint32_t HeaderBytes = 14 + 40 + (Masks ? 12 : 0) + PaletteBytes;
    const std::uint32_t ImageBytes = Dib.Empty() ? 0 : std::uint32_t(Dib.SizeInBytes());

    // Zeroed, so fields never set stay zero.
    std::uint8_t H[14 + 40 + 12] = {};
    H[0] = 'B';
    H[1] = 'M';
    Put32(H + 2, HeaderBytes + ImageBytes);
    Put32(H + 10, HeaderBytes);
    Put32(H + 14, 40);
    Put32(H + 18, std::uint32_t(Dib.Width));
    Put32(H + 22, std::uint32_t(Dib.Height));  // positive: bottom-up
    Put16(H + 26, 1);
    Put16(H + 28, std::uint32_t(Dib.BitCount));
    Put32(H + 30, Masks ? 3 : 0);  // BI_BITFIELDS for 16 and 32 bits, so the masks travel too
    Put32(H + 34, ImageBytes);
    Put32(H + 38, 2835);  // 72 dpi
    Put32(H + 42, 2835);
    Put32(H + 46, Dib.BitCount <= 8 ? std::uint32_t(Dib.Palette.size()) : 0);
    if (Masks) {
        Put32(H + 54, Dib.RedMask);
        Put32(H + 58, Dib.GreenMask);
        Put32(H + 62, Dib.BlueMask);
    }
    Stream.WriteBuffer(H, 14 + 40 + (Masks ? 12 : 0));
    for (const TRGBQuad& Q : Dib.Palette) {
        if (Dib.BitCount > 8)
            break;
        // Each entry is written as blue, green, red and a zero byte.
        const std::uint8_t E[4] = {Q.Blue, Q.Green, Q.Red, 0};
        Stream.WriteBuffer(E, 4);
    }
    // An empty picture gets headers only.
    if (ImageBytes != 0)
        Stream.WriteBuffer(Dib.Bits.get(), ImageBytes);
}

}  // namespace pixelsheet
