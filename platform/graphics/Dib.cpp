#include "graphics/Dib.h"

#include <bit>
#include <cstring>

bool TDib::SizeFits(std::int64_t Width, std::int64_t Height, int BitCount)
{
    if (Width < 0 || Height < 0 || Width > MaxDibBytes || Height > MaxDibBytes)
        return false;
    const std::int64_t Own = StrideFor(Width, BitCount) * Height;
    const std::int64_t As24 = StrideFor(Width, 24) * Height;
    return Own <= MaxDibBytes && As24 <= MaxDibBytes;
}

TDib TDib::Create(std::int32_t Width, std::int32_t Height, int BitCount)
{
    TDib D;
    D.Width = Width;
    D.Height = Height;
    D.BitCount = BitCount;
    D.Stride = std::int32_t(StrideFor(Width, BitCount));
    if (BitCount <= 8)
        D.Palette.assign(std::size_t(1) << BitCount, TRGBQuad{});
    if (BitCount == 16) {
        D.RedMask = 0x7C00;
        D.GreenMask = 0x03E0;
        D.BlueMask = 0x001F;
    } else if (BitCount == 32) {
        D.RedMask = 0xFF0000;
        D.GreenMask = 0x00FF00;
        D.BlueMask = 0x0000FF;
    }
    D.Bits = std::make_unique<std::uint8_t[]>(D.SizeInBytes());  // zeroed
    return D;
}

TDib TDib::Clone() const
{
    TDib D;
    D.Width = Width;
    D.Height = Height;
    D.BitCount = BitCount;
    D.Stride = Stride;
    D.Palette = Palette;
    D.RedMask = RedMask;
    D.GreenMask = GreenMask;
    D.BlueMask = BlueMask;
    if (Bits) {
        D.Bits = std::make_unique_for_overwrite<std::uint8_t[]>(SizeInBytes());
        std::memcpy(D.Bits.get(), Bits.get(), SizeInBytes());
    }
    return D;
}

namespace {

// Extracts one channel and scales it from its mask width to 0..255 by full-scale
// rounding. Masks wider than 8 bits scale down the same way.
struct TChannel {
    std::uint32_t Mask = 0;
    int Shift = 0;
    std::uint64_t Max = 0;

    explicit TChannel(std::uint32_t M) : Mask(M)
    {
        if (M == 0)
            return;
        Shift = std::countr_zero(M);
        Max = std::uint64_t(M) >> Shift;
    }
    std::uint8_t operator()(std::uint32_t Pixel) const
    {
        if (Max == 0)
            return 0;
        const std::uint64_t V = (std::uint64_t(Pixel & Mask) >> Shift);
        // A mask with holes can give values above Max; they saturate.
        if (V >= Max)
            return 255;
        return std::uint8_t((V * 255 * 2 + Max) / (2 * Max));
    }
};

}  // namespace

TDib ConvertTo24(const TDib& Source)
{
    if (Source.Empty()) {
        TDib D;
        return D;
    }
    if (Source.BitCount == 24)
        return Source.Clone();

    TDib Out;
    Out.Width = Source.Width;
    Out.Height = Source.Height;
    Out.BitCount = 24;
    Out.Stride = std::int32_t(TDib::StrideFor(Source.Width, 24));
    Out.Bits = std::make_unique_for_overwrite<std::uint8_t[]>(Out.SizeInBytes());

    const int Bpp = Source.BitCount;
    const TChannel R(Source.RedMask), G(Source.GreenMask), B(Source.BlueMask);
    const std::size_t PaletteSize = Source.Palette.size();
    for (std::int32_t Y = 0; Y < Source.Height; ++Y) {
        const std::uint8_t* S = Source.Row(Y);
        std::uint8_t* D = Out.Row(Y);
        for (std::int32_t X = 0; X < Source.Width; ++X, D += 3) {
            if (Bpp <= 8) {
                const int PerByte = 8 / Bpp;
                const std::uint8_t Byte = S[X / PerByte];
                const int Index = (Byte >> ((PerByte - 1 - X % PerByte) * Bpp)) & ((1 << Bpp) - 1);
                const TRGBQuad Q = std::size_t(Index) < PaletteSize ? Source.Palette[std::size_t(Index)] : TRGBQuad{};
                D[0] = Q.Blue;
                D[1] = Q.Green;
                D[2] = Q.Red;
            } else {
                std::uint32_t P;
                if (Bpp == 16)
                    P = std::uint32_t(S[2 * X]) | (std::uint32_t(S[2 * X + 1]) << 8);
                else
                    P = std::uint32_t(S[4 * X]) | (std::uint32_t(S[4 * X + 1]) << 8) |
                        (std::uint32_t(S[4 * X + 2]) << 16) | (std::uint32_t(S[4 * X + 3]) << 24);
                D[0] = B(P);
                D[1] = G(P);
                D[2] = R(P);
            }
        }
        // Row padding is part of the storage: keep it defined.
        std::memset(Out.Row(Y) + 3 * std::ptrdiff_t(Source.Width), 0,
                    std::size_t(Out.Stride) - 3 * std::size_t(Source.Width));
    }
    return Out;
}
