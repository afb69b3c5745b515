// Whole pictures at 24 bits: the reference conversion, one pixel at a time, and
// the conversions through the row converter.

#include <pixelsheet/graphics/Dib.h>

#include "Bands.h"
#include "RowConverter.h"

#include <bit>
#include <cstring>
#include <memory>
#include <utility>

namespace pixelsheet {

namespace {

// Extracts one channel and scales it, one pixel at a time.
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
        return conversion::Scale((std::uint64_t(Pixel & Mask) >> Shift), Max);
    }
};

// Rows in memory order, the bottom one first, at rising addresses in both storages.
void ConvertRows(const std::uint8_t* Source, std::int32_t SourceStride, std::int32_t Width, std::int32_t Height,
                 std::uint8_t* Target, std::int32_t TargetStride, const TRowConverter& Rows)
{
    const std::size_t Used = 3 * std::size_t(Width), Pad = std::size_t(TargetStride) - Used;
    for (std::int32_t I = 0; I < Height; ++I) {
        std::uint8_t* D = Target + std::ptrdiff_t(I) * TargetStride;
        Rows(Source + std::ptrdiff_t(I) * SourceStride, D, Width);
        std::memset(D + Used, 0, Pad);
    }
}

// ConvertRows in bands of rows over a team of threads, for a large picture. Rows of a
// conversion inside one storage (32 bits to 24) are in rounds: each round's rows
// are written only below where the rows before them were read, so within a round
// no row's bytes are written before they are read, and every row comes out as in
// memory order. The first rows go first on the calling thread; each round can
// then take as many rows as were done before it times the ratio of the strides.
void ConvertRowsInBands(const std::uint8_t* Source, std::int32_t SourceStride, std::int32_t Width, std::int32_t Height,
                        std::uint8_t* Target, std::int32_t TargetStride, const TRowConverter& Rows)
{
    const std::int64_t RowBytes = std::int64_t(SourceStride) + TargetStride;
    auto Band = [&](std::int64_t Begin, std::int64_t End) {
        ConvertRows(Source + Begin * SourceStride, SourceStride, Width, std::int32_t(End - Begin),
                    Target + Begin * TargetStride, TargetStride, Rows);
    };
    const int Parts = bands::PartsFor(RowBytes * Height);
    if (Parts <= 1) {
        Band(0, Height);
        return;
    }
    if (Source != Target) {
        rtl::ForShares(Height, Parts, Band);
        return;
    }
    if (SourceStride <= TargetStride) {
        // Pictures up to 3 pixels wide: the strides are equal, the rows in order.
        Band(0, Height);
        return;
    }
    // From Least rows on, each round takes at least one row.
    const std::int64_t Least = (TargetStride + (SourceStride - TargetStride) - 1) / (SourceStride - TargetStride);
    std::int64_t Done = std::min<std::int64_t>(Height, std::max<std::int64_t>(Least, Height / 64));
    Band(0, Done);
    while (Done < Height) {
        const std::int64_t Next = std::min<std::int64_t>(Height, Done * SourceStride / TargetStride);
        rtl::ForShares(Next - Done, bands::PartsFor(RowBytes * (Next - Done)),
                       [&](std::int64_t Begin, std::int64_t End) { Band(Done + Begin, Done + End); });
        Done = Next;
    }
}

}  // namespace

TDib ConvertTo24Reference(const TDib& Source)
{
    if (Source.Empty()) {
        TDib D;
        return D;
    }
    if (Source.BitCount == 24)
        return Source.Clone();

    TDib Out = Empty24(Source);
    Out.Bits = NewStorage(Out.SizeInBytes());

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
                const std::uint32_t P = Bpp == 16 ? conversion::Pixel16(S + 2 * X) : conversion::Pixel32(S + 4 * X);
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

TConversionTo24::TConversionTo24(const TDib& Source, bool Recycled)
    : FTarget(Empty24(Source)),
      FRows(std::make_unique<const TRowConverter>(Source)),
      FInPlace(Source.BitCount == 32 && !Recycled)
{
    if (!FInPlace && !Recycled)
        FTarget.Bits = NewStorage(FTarget.SizeInBytes());
}

TConversionTo24::TConversionTo24(TConversionTo24&&) noexcept = default;
TConversionTo24& TConversionTo24::operator=(TConversionTo24&&) noexcept = default;
TConversionTo24::~TConversionTo24() = default;

TDib TConversionTo24::Run(TDib& Source) noexcept
{
    if (FInPlace)
        FTarget.Bits = std::move(Source.Bits);
    const std::uint8_t* From = FInPlace ? FTarget.Bits.get() : Source.Bits.get();
    ConvertRowsInBands(From, Source.Stride, Source.Width, Source.Height, FTarget.Bits.get(), FTarget.Stride, *FRows);
    Source = TDib{};
    return std::move(FTarget);
}

TDib ConvertTo24(const TDib& Source)
{
    if (Source.Empty())
        return TDib{};
    if (Source.BitCount == 24)
        return Source.Clone();
    TDib Out = Empty24(Source);
    const TRowConverter Rows(Source);
    Out.Bits = NewStorage(Out.SizeInBytes());
    ConvertRowsInBands(Source.Bits.get(), Source.Stride, Source.Width, Source.Height, Out.Bits.get(), Out.Stride, Rows);
    return Out;
}

}  // namespace pixelsheet
