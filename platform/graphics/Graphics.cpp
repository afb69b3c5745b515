/*
 * Draws between 3- and 4-byte-per-pixel surfaces and keeps a bitmap's pixels in a TDib. StretchBlt
 * maps each destination pixel to the source pixel its position scales to and combines the two by a
 * copy mode; it hands plain copies between separate memory to stretch::Copy. TCanvas clips each
 * drawing call to its clip region cut to the surface, then fires OnChange. A bitmap's canvas
 * converts the bitmap to 24 bits the first time it asks for a surface, so its drawing always sees
 * three bytes per pixel. Load builds the new TDib and any pending 24-bit conversion before the
 * bitmap changes, and SetPixelFormat runs that conversion or converts anew.
 */
#include <pixelsheet/graphics/Graphics.h>

#include "Stretch.h"

#include <pixelsheet/graphics/Bmp.h>
#include <pixelsheet/rtl/Exception.h>

#include <cstring>
#include <new>

namespace pixelsheet {

// ---- StretchBlt ----------------------------------------------------------------

namespace {

// One channel of a raster operation; blackness and whiteness ignore both inputs, and a mode not
// listed falls back to copying S.
std::uint8_t Combine(TCopyMode Mode, std::uint8_t S, std::uint8_t D)
{
    switch (Mode) {
    case TCopyMode::cmSrcCopy: return S;
    case TCopyMode::cmSrcAnd: return std::uint8_t(S & D);
    case TCopyMode::cmSrcPaint: return std::uint8_t(S | D);
    case TCopyMode::cmSrcInvert: return std::uint8_t(S ^ D);
    case TCopyMode::cmNotSrcCopy: return std::uint8_t(~S);
    case TCopyMode::cmBlackness: return 0;
    case TCopyMode::cmWhiteness: return 255;
    }
    return S;
}

using stretch::MapCentre;

// Copies the three colour bytes of each mapped pixel, skipping a 4-byte source's fourth byte and
// setting a 4-byte destination's to 255.
template <int DestBpp, int SourceBpp>
void CopySpan(std::uint8_t* D, const std::uint8_t* SourceRow, const std::int32_t* XMap, std::int32_t Count)
{
    for (std::int32_t I = 0; I < Count; ++I, D += DestBpp) {
        const std::int32_t Sx = XMap[I];
        // A column marked -1 has no source pixel, so the destination pixel keeps its bytes.
        if (Sx < 0)
            continue;
        const std::uint8_t* S = SourceRow + std::ptrdiff_t(Sx) * SourceBpp;
        D[0] = S[0];
        D[1] = S[1];
        D[2] = S[2];
        if constexpr (DestBpp == 4)
            D[3] = 255;
    }
}

// Same walk as CopySpan for the other raster modes, with the pixel sizes passed at run time
// instead of as template arguments.
void CombineSpan(std::uint8_t* D, int DestBpp, const std::uint8_t* SourceRow, int SourceBpp, const std::int32_t* XMap,
                 std::int32_t Count, TCopyMode Mode)
{
    for (std::int32_t I = 0; I < Count; ++I, D += DestBpp) {
        const std::int32_t Sx = XMap[I];
        if (Sx < 0)
            continue;
        const std::uint8_t* S = SourceRow + std::ptrdiff_t(Sx) * SourceBpp;
        for (int K = 0; K < 3; ++K)
            D[K] = Combine(Mode, S[K], D[K]);
        if (DestBpp == 4)
            D[3] = 255;
    }
}

// An empty surface gives an empty rectangle, so intersecting with it drops all drawing.
TRect SurfaceRect(const TPixelSurface& S) { return S.Empty() ? TRect{} : TRect{0, 0, S.Width, S.Height}; }

// The bytes from the lowest row's first to the highest row's last.
struct TSpan {
    std::uintptr_t Begin, End;
};
TSpan BytesOf(const TPixelSurface& S)
{
    // Offset of the last row from Top, negative when rows step downward in memory. Example: Height
    // 3, RowStep -100, Width 10 at 3 bytes: Last = -200, so the span is Top-200 up to Top+30.
    const std::ptrdiff_t Last = std::ptrdiff_t(S.Height - 1) * S.RowStep;
    const auto Top = reinterpret_cast<std::uintptr_t>(S.Top);
    const std::uintptr_t Low = Last < 0 ? Top - std::uintptr_t(-Last) : Top;
    const std::uintptr_t High =
        (Last < 0 ? Top : Top + std::uintptr_t(Last)) + std::uintptr_t(S.Width) * std::uintptr_t(S.BytesPerPixel);
    return {Low, High};
}
bool ShareMemory(const TPixelSurface& A, const TPixelSurface& B)
{
    const TSpan SA = BytesOf(A), SB = BytesOf(B);
    // Overlap test of half-open byte ranges; interleaved rows that share no pixel still count as
    // shared.
    return SA.Begin < SB.End && SB.Begin < SA.End;
}

}  // namespace

void StretchBlt(const TPixelSurface& Dest, const TRect& DestRect, const std::vector<TRect>& Clip,
                const TPixelSurface& Source, const TRect& SourceRect, TCopyMode Mode)
{
    if (Dest.Empty() || Source.Empty() || DestRect.IsEmpty() || SourceRect.IsEmpty())
        return;
    const std::int64_t Dw = DestRect.Width(), Dh = DestRect.Height();
    const std::int64_t Sw = SourceRect.Width(), Sh = SourceRect.Height();
    const bool NeedsSource = Mode != TCopyMode::cmBlackness && Mode != TCopyMode::cmWhiteness;
    // A copy within one surface reads what it has written, pixel by pixel below.
    if (Mode == TCopyMode::cmSrcCopy && !ShareMemory(Dest, Source)) {
        stretch::Copy(Dest, DestRect, Clip, Source, SourceRect);
        return;
    }

    for (const TRect& ClipPart : Clip) {
        const TRect Area = Intersect(Intersect(ClipPart, DestRect), SurfaceRect(Dest));
        if (Area.IsEmpty())
            continue;
        // The source column depends only on X, so the map is built once per clip part and reused
        // for every row.
        std::vector<std::int32_t> XMap(std::size_t(Area.Width()));
        for (std::int32_t X = Area.Left; X < Area.Right; ++X) {
            const std::int64_t Sx = MapCentre(SourceRect.Left, X - DestRect.Left, Sw, Dw);
            // Columns scaled outside the source are marked -1 and skipped by every span loop
            // below.
            XMap[std::size_t(X - Area.Left)] = (Sx >= 0 && Sx < Source.Width) ? std::int32_t(Sx) : -1;
        }
        for (std::int32_t Y = Area.Top; Y < Area.Bottom; ++Y) {
            const std::int64_t Sy = MapCentre(SourceRect.Top, Y - DestRect.Top, Sh, Dh);
            // Rows scaled outside the source are left untouched, for blackness and whiteness too.
            if (Sy < 0 || Sy >= Source.Height)
                continue;
            std::uint8_t* D = Dest.Pixel(Area.Left, Y);
            // Taken from column 0, because XMap holds absolute source columns.
            const std::uint8_t* SourceRow = Source.Pixel(0, std::int32_t(Sy));
            const std::int32_t N = Area.Width();
            if (Mode == TCopyMode::cmSrcCopy) {
                // Four pairs of pixel sizes; the last branch takes a 3-byte destination with a
                // 4-byte source.
                if (Dest.BytesPerPixel == 4 && Source.BytesPerPixel == 3)
                    CopySpan<4, 3>(D, SourceRow, XMap.data(), N);
                else if (Dest.BytesPerPixel == 3 && Source.BytesPerPixel == 3)
                    CopySpan<3, 3>(D, SourceRow, XMap.data(), N);
                else if (Dest.BytesPerPixel == 4)
                    CopySpan<4, 4>(D, SourceRow, XMap.data(), N);
                else
                    CopySpan<3, 4>(D, SourceRow, XMap.data(), N);
            } else if (NeedsSource) {
                CombineSpan(D, Dest.BytesPerPixel, SourceRow, Source.BytesPerPixel, XMap.data(), N, Mode);
            } else {
                // Constant colour, but written only where the column maps into the source, so the
                // source's extent still bounds it.
                for (std::int32_t I = 0; I < N; ++I, D += Dest.BytesPerPixel) {
                    if (XMap[std::size_t(I)] < 0)
                        continue;
                    std::memset(D, Mode == TCopyMode::cmWhiteness ? 255 : 0, 3);
                    if (Dest.BytesPerPixel == 4)
                        D[3] = 255;
                }
            }
        }
    }
}

// ---- TCanvas ---------------------------------------------------------------------

std::vector<TRect> TCanvas::EffectiveClip(const TPixelSurface& S) const
{
    const TRect Whole = SurfaceRect(S);
    // With no clip region the whole surface is the clip; an empty surface yields no rectangles,
    // and drawing calls then do nothing.
    if (FClip.empty())
        return Whole.IsEmpty() ? std::vector<TRect>{} : std::vector<TRect>{Whole};
    std::vector<TRect> Out;
    for (const TRect& R : FClip) {
        const TRect Part = Intersect(R, Whole);
        // Parts off the surface are dropped, so each returned rectangle lies within it and the
        // drawing loops need no bounds check.
        if (!Part.IsEmpty())
            Out.push_back(Part);
    }
    return Out;
}

// Built by folding Union over the effective clip parts from a default TRect; not const because
// Surface() may convert a bitmap to 24 bits.
TRect TCanvas::ClipRect()
{
    TRect Box;
    for (const TRect& R : EffectiveClip(Surface()))
        Box = Union(Box, R);
    return Box;
}

void TCanvas::SetClipRegion(std::vector<TRect> Region) { FClip = std::move(Region); }

void TCanvas::CopyRect(const TRect& Dest, TCanvas& Source, const TRect& SourceRect)
{
    // Both surfaces are fetched before drawing, since fetching may convert a bitmap. Only the
    // destination's clip applies, and CopyMode chooses the raster operation.
    const TPixelSurface From = Source.Surface();
    const TPixelSurface To = Surface();
    StretchBlt(To, Dest, EffectiveClip(To), From, SourceRect, CopyMode);
    Changed();
}

void TCanvas::FillRect(const TRect& Rect)
{
    const TPixelSurface To = Surface();
    for (const TRect& ClipPart : EffectiveClip(To)) {
        // Area may be empty, and the loops then run zero times.
        const TRect Area = Intersect(ClipPart, Rect);
        for (std::int32_t Y = Area.Top; Y < Area.Bottom; ++Y) {
            std::uint8_t* D = To.Pixel(Area.Left, Y);
            for (std::int32_t X = Area.Left; X < Area.Right; ++X, D += To.BytesPerPixel) {
                // Stored blue, green, red, the order GetPixel reads them back.
                D[0] = GetBValue(Brush.Color);
                D[1] = GetGValue(Brush.Color);
                D[2] = GetRValue(Brush.Color);
                if (To.BytesPerPixel == 4)
                    D[3] = 255;
            }
        }
    }
    Changed();
}

TColor TCanvas::GetPixel(std::int32_t X, std::int32_t Y)
{
    const TPixelSurface S = Surface();
    // Reading ignores the clip region; only points off the surface give clBlack.
    if (!SurfaceRect(S).Contains(X, Y))
        return clBlack;
    const std::uint8_t* P = S.Pixel(X, Y);
    // Bytes are blue, green, red, so RGB takes them in reverse.
    return RGB(P[2], P[1], P[0]);
}

void TCanvas::SetPixel(std::int32_t X, std::int32_t Y, TColor Color)
{
    const TPixelSurface S = Surface();
    for (const TRect& R : EffectiveClip(S)) {
        // The first clip part holding the point paints it, so Changed fires once; a point outside
        // every part changes nothing and fires nothing.
        if (R.Contains(X, Y)) {
            std::uint8_t* P = S.Pixel(X, Y);
            P[0] = GetBValue(Color);
            P[1] = GetGValue(Color);
            P[2] = GetRValue(Color);
            if (S.BytesPerPixel == 4)
                P[3] = 255;
            Changed();
            return;
        }
    }
}

void TCanvas::Changed()
{
    if (OnChange)
        OnChange(this);
}

// ---- TGraphic ----------------------------------------------------------------------

void TGraphic::LoadFromFile(const std::string& FileName)
{
    try {
        TFileStream Stream(FileName, TFileMode::fmOpenRead);
        LoadFromStream(Stream);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(rtl::msg::OutOfMemory);
    }
}

void TGraphic::SaveToFile(const std::string& FileName)
{
    TFileStream Stream(FileName, TFileMode::fmCreate);
    SaveToStream(Stream);
}

void TGraphic::Changed(TObject* /*Sender*/)
{
    // Set before notifying, so handlers see the graphic as modified.
    FModified = true;
    if (OnChange)
        OnChange(this);
}

// ---- TBitmap -----------------------------------------------------------------------

TBitmap::TBitmap() = default;
TBitmap::~TBitmap() = default;

void TBitmap::SetSize(std::int32_t NewWidth, std::int32_t NewHeight)
{
    // Same size: no reallocation, no notification, and the pixels stay.
    if (NewWidth == Width() && NewHeight == Height())
        return;
    // An empty bitmap starts at 24 bits; otherwise the depth is kept.
    const int Depth = FDib.Empty() ? 24 : FDib.BitCount;
    // SizeFits checks the 24-bit size as well, so a later conversion of the new picture stays
    // within MaxDibBytes.
    if (NewWidth < 0 || NewHeight < 0 || !TDib::SizeFits(NewWidth, NewHeight, Depth))
        throw EInvalidGraphicOperation(rtl::msg::InvalidBitmap);
    // Built whole before FDib is replaced, so a failure leaves the old bitmap as it was. The old
    // pixels are not copied: a resized picture is all zeros.
    TDib Next;
    try {
        Next = TDib::Create(NewWidth, NewHeight, Depth);
        if (Depth <= 8)
            Next.Palette = FDib.Palette;
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(rtl::msg::OutOfMemory);
    }
    // Keeps the old masks instead of Create's defaults, so a custom 16- or 32-bit layout survives
    // a resize.
    if (Depth > 8 && !FDib.Empty()) {
        Next.RedMask = FDib.RedMask;
        Next.GreenMask = FDib.GreenMask;
        Next.BlueMask = FDib.BlueMask;
    }
    // A pending conversion belongs to the old picture.
    FPending.reset();
    FDib = std::move(Next);
    Changed(this);
}

TPixelFormat TBitmap::PixelFormat() const
{
    switch (FDib.BitCount) {
    case 1: return TPixelFormat::pf1bit;
    case 4: return TPixelFormat::pf4bit;
    case 8: return TPixelFormat::pf8bit;
    case 16:
        // 5-5-5 masks are pf15bit, 5-6-5 masks pf16bit, any other layout pfCustom.
        return FDib.RedMask == 0x7C00 && FDib.GreenMask == 0x03E0 && FDib.BlueMask == 0x001F
                   ? TPixelFormat::pf15bit
                   : (FDib.RedMask == 0xF800 && FDib.GreenMask == 0x07E0 && FDib.BlueMask == 0x001F
                          ? TPixelFormat::pf16bit
                          : TPixelFormat::pfCustom);
    case 24: return TPixelFormat::pf24bit;
    case 32:
        return FDib.RedMask == 0xFF0000 && FDib.GreenMask == 0xFF00 && FDib.BlueMask == 0xFF ? TPixelFormat::pf32bit
                                                                                             : TPixelFormat::pfCustom;
    default: return TPixelFormat::pfCustom;
    }
}

void TBitmap::SetPixelFormat(TPixelFormat Format)
{
    // Only conversion to 24 bits is supported; any other format throws, even the bitmap's current
    // one.
    if (Format != TPixelFormat::pf24bit)
        throw EInvalidGraphicOperation(rtl::msg::InvalidPixelFormat);
    if (FDib.BitCount == 24)
        return;
    // FPending is set only while Load's change notification runs, so a handler asking for 24 bits
    // then uses the conversion Load prepared.
    if (FPending) {
        FDib = FPending->Run(FDib);
        FPending.reset();
    } else {
        try {
            FDib = ConvertTo24(FDib);
        } catch (const std::bad_alloc&) {
            throw EOutOfMemory(rtl::msg::OutOfMemory);
        }
    }
    Changed(this);
}

void* TBitmap::ScanLine(std::int32_t Row)
{
    // Row 0 is the top row; the pointer is into the bitmap's own storage at its current depth.
    if (FDib.Empty() || Row < 0 || Row >= FDib.Height)
        throw EInvalidGraphicOperation(rtl::msg::ScanLineRange);
    return FDib.Row(Row);
}

TCanvas& TBitmap::Canvas()
{
    // Created on first use and owned by the bitmap.
    if (!FCanvas)
        FCanvas = std::make_unique<TBitmapCanvas>(*this);
    return *FCanvas;
}

void TBitmap::LoadFromStream(TStream& Stream) { Load(Stream, false); }

void TBitmap::LoadFromStreamAt24(TStream& Stream) { Load(Stream, true); }

void TBitmap::Load(TStream& Stream, bool At24)
{
    // Everything the load allocates, the conversion to 24 bits included, is
    // allocated before the bitmap changes: running out of memory then leaves it
    // as it was.
    std::optional<TDib> Loaded;
    std::optional<TConversionTo24> Conversion;
    try {
        TBmpReader Reader(Stream);
        if (Reader.HasPicture()) {
            const TDib& Layout = Reader.Layout();
            // A picture of the same size as the one it replaces converts into the
            // old storage, which is let go of at that moment anyway: reloading a
            // picture then needs no new 24-bit storage.
            const std::int64_t Size24 = TDib::StrideFor(Layout.Width, 24) * Layout.Height;
            // Reuse only when the current picture is non-empty, 24-bit, and its storage exactly
            // matches the new picture's 24-bit size.
            const bool Recycle = FDib.BitCount == 24 && !FDib.Empty() && std::int64_t(FDib.SizeInBytes()) == Size24;
            // Converting while reading needs new 24-bit storage, as a 24-bit file
            // does, but never the file's rows whole.
            if (At24 && Layout.BitCount != 24) {
                // Already 24-bit, so no conversion is kept.
                Loaded = Reader.ReadPixelsAt24();
            } else {
                Loaded = Reader.ReadPixels();
                if (Loaded->BitCount != 24)
                    Conversion.emplace(*Loaded, Recycle);
            }
        }
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(rtl::msg::OutOfMemory);
    }
    // From here on the bitmap changes.
    FPending.reset();
    if (!Loaded) {
        // A stream without a picture leaves the bitmap empty.
        FDib = TDib{};
        return;
    }
    if (Conversion && Conversion->NeedsStorage())
        Conversion->Adopt(std::move(FDib.Bits));
    FDib = std::move(*Loaded);
    FPending = std::move(Conversion);
    // Kept only for this notification: a bitmap left at its file's depth converts
    // later with storage of its own.
    struct TDrop {
        std::optional<TConversionTo24>& Pending;
        // Resets the pending conversion when Load returns, even if a handler in Changed throws.
        ~TDrop() { Pending.reset(); }
    } Drop{FPending};
    Changed(this);
}

void TBitmap::SaveToStream(TStream& Stream) { WriteBmp(Stream, FDib); }

void TBitmap::Changed(TObject* Sender)
{
    // No cached mask or device handle to invalidate here: the storage is the image.
    TGraphic::Changed(Sender);
}

TPixelSurface TBitmapCanvas::Surface()
{
    // An empty bitmap gives an empty surface, so canvas calls draw nothing.
    if (FOwner.FDib.Empty())
        return {};
    if (FOwner.FDib.BitCount != 24)
        FOwner.SetPixelFormat(TPixelFormat::pf24bit);
    TDib& D = FOwner.FDib;
    // Row(0) is the top row, stored last, so a step of -Stride walks down the picture to lower
    // addresses.
    return TPixelSurface{D.Row(0), -std::ptrdiff_t(D.Stride), D.Width, D.Height, 3};
}

void TBitmapCanvas::Changed()
{
    // Canvas listeners are notified before the bitmap's.
    TCanvas::Changed();
    FOwner.Changed(&FOwner);
}

}  // namespace pixelsheet
