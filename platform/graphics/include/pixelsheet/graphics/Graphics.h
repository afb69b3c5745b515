#pragma once
// Graphics, bitmaps and canvases.
//
// TGraphic is the base of every picture: size, loading and saving, and the change
// notification. TBitmap keeps its pixels in a TDib (bottom-up, 4-byte padded rows)
// at the depth it was loaded with until 24 bits are asked for. A TCanvas draws on
// a pixel surface: a bitmap's own storage, or any block of pixels a window system
// hands over (see TSurfaceCanvas).

#include <pixelsheet/graphics/Dib.h>
#include <pixelsheet/graphics/Streams.h>
#include <pixelsheet/graphics/Types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pixelsheet {

// ---- Pixel surfaces and the stretching copy ------------------------------------

// A block of pixels in memory, addressed from its top row. Three bytes a pixel
// (Blue, Green, Red), or four (Blue, Green, Red, unused; written as 255).
struct TPixelSurface {
    std::uint8_t* Top = nullptr;  // first byte of the top row
    std::ptrdiff_t RowStep = 0;   // from one row to the next one down; negative when bottom-up
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    int BytesPerPixel = 3;

    bool Empty() const { return Top == nullptr || Width <= 0 || Height <= 0; }
    std::uint8_t* Pixel(std::int32_t X, std::int32_t Y) const
    {
        return Top + std::ptrdiff_t(Y) * RowStep + std::ptrdiff_t(X) * BytesPerPixel;
    }
};

// Raster operations of the copy: how a source pixel combines with the one under it.
enum class TCopyMode { cmSrcCopy, cmSrcAnd, cmSrcPaint, cmSrcInvert, cmNotSrcCopy, cmBlackness, cmWhiteness };

// Copies SourceRect of Source into DestRect of Dest, stretching each direction on
// its own. No smoothing: each destination pixel takes the source pixel under its
// centre, so enlarging repeats pixels and shrinking keeps the nearest ones (it
// never blends or AND-combines neighbours). Only destination pixels inside Clip
// (and inside Dest) are written; a destination pixel whose source pixel lies
// outside Source is left as it is. Empty rectangles copy nothing.
void StretchBlt(const TPixelSurface& Dest, const TRect& DestRect, const std::vector<TRect>& Clip,
                const TPixelSurface& Source, const TRect& SourceRect, TCopyMode Mode);

// ---- Canvas ------------------------------------------------------------------------

struct TBrush {
    TColor Color = clWhite;
};

class TCanvas : public TObject {
public:
    TCanvas() = default;
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    TCopyMode CopyMode = TCopyMode::cmSrcCopy;
    TBrush Brush;
    // Fired after anything is drawn on this canvas.
    TNotifyEvent OnChange;

    // Bounding box of the area the canvas may draw on: the clip region set by its
    // owner, within the surface; the whole surface when no region is set.
    TRect ClipRect();
    TRect GetClipBox() { return ClipRect(); }

    // The clip region, in the canvas's own coordinates. An empty list means the
    // whole surface.
    void SetClipRegion(std::vector<TRect> Region);
    void ResetClip() { SetClipRegion({}); }

    // StretchBlt from Source's SourceRect into Dest, with CopyMode.
    void CopyRect(const TRect& Dest, TCanvas& Source, const TRect& SourceRect);
    // Fills Rect (clipped) with Brush.Color.
    void FillRect(const TRect& Rect);

    // One pixel as 0x00BBGGRR; clBlack outside the surface. Setting one outside
    // the surface or the clip region does nothing.
    TColor GetPixel(std::int32_t X, std::int32_t Y);
    void SetPixel(std::int32_t X, std::int32_t Y, TColor Color);

    // The pixels drawn on. For a bitmap that is not 24-bit yet this converts it.
    virtual TPixelSurface Surface() = 0;

protected:
    // Called after each drawing operation; raises OnChange.
    virtual void Changed();

private:
    std::vector<TRect> EffectiveClip(const TPixelSurface& S) const;
    std::vector<TRect> FClip;
};

// A canvas on a surface that its owner provides and may replace at any time, such
// as a window's client-area image.
class TSurfaceCanvas : public TCanvas {
public:
    void SetSurface(const TPixelSurface& Surface) { FSurface = Surface; }
    TPixelSurface Surface() override { return FSurface; }

private:
    TPixelSurface FSurface;
};

// ---- Graphic and bitmap ----------------------------------------------------------

class TGraphic : public TObject {
public:
    TGraphic() = default;
    ~TGraphic() override = default;
    TGraphic(const TGraphic&) = delete;
    TGraphic& operator=(const TGraphic&) = delete;

    // The graphic's own change event, fired by Changed with the graphic as Sender.
    TNotifyEvent OnChange;

    bool Modified() const { return FModified; }
    void SetModified(bool Value) { FModified = Value; }

    virtual bool Empty() const = 0;
    virtual std::int32_t Width() const = 0;
    virtual std::int32_t Height() const = 0;

    // Opens the file (EFOpenError "Cannot open file <name>" when it cannot be
    // opened or is not a regular file) and reads it with LoadFromStream.
    void LoadFromFile(const std::string& FileName);
    virtual void LoadFromStream(TStream& Stream) = 0;
    void SaveToFile(const std::string& FileName);
    virtual void SaveToStream(TStream& Stream) = 0;

protected:
    // The change notification: every change of the image ends here. Marks the
    // graphic modified and fires OnChange.
    virtual void Changed(TObject* Sender);

private:
    bool FModified = false;
};

enum class TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

class TBitmapCanvas;

class TBitmap : public TGraphic {
public:
    TBitmap();
    ~TBitmap() override;

    bool Empty() const override { return FDib.Empty(); }
    std::int32_t Width() const override { return FDib.Width; }
    std::int32_t Height() const override { return FDib.Height; }

    // New zeroed (black) storage of that size at the current depth (24 bits for an
    // empty bitmap); raises the change notification. Sizes too large for the
    // storage limit raise EInvalidGraphicOperation.
    void SetSize(std::int32_t NewWidth, std::int32_t NewHeight);
    void SetWidth(std::int32_t NewWidth) { SetSize(NewWidth, Height()); }
    void SetHeight(std::int32_t NewHeight) { SetSize(Width(), NewHeight); }

    TPixelFormat PixelFormat() const;
    // pf24bit converts the picture if it is not 24-bit already, then raises the
    // change notification; asking for the format it has does nothing. Only 24 bits
    // can be asked for: other formats raise EInvalidGraphicOperation. Without the
    // memory for it, EOutOfMemory, and the picture stays as it was.
    void SetPixelFormat(TPixelFormat Format);

    // Address of the first byte of picture row Row (0 = top). Out of range, or on
    // an empty bitmap: EInvalidGraphicOperation "Scan line index out of range".
    void* ScanLine(std::int32_t Row);

    // Stretching-copy source and drawing target over the bitmap's own storage.
    // Drawing on it raises the bitmap's change notification.
    TCanvas& Canvas();

    // A failed load leaves the bitmap as it was and raises no notification. An
    // empty stream makes the bitmap empty, also without a notification. Running
    // out of memory is a failed load too, with EOutOfMemory "Out of memory": the
    // conversion to 24 bits that the change notification may ask for is made
    // ready before it, so the notification cannot run out of memory halfway.
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;

    // The storage, for readers that need its layout.
    const TDib& Dib() const { return FDib; }

protected:
    void Changed(TObject* Sender) override;

    // LoadFromStream for a bitmap whose change notification asks for 24 bits, where
    // nothing can see the picture at its file's depth in between: the rows are
    // converted as they are read into new storage, as a 24-bit file's are read,
    // and the one notification comes with the picture at 24 bits.
    void LoadFromStreamAt24(TStream& Stream);

private:
    friend class TBitmapCanvas;
    void Load(TStream& Stream, bool At24);

    TDib FDib;
    // During a load's change notification: the conversion of FDib, made ready.
    std::optional<TConversionTo24> FPending;
    std::unique_ptr<TBitmapCanvas> FCanvas;
};

class TBitmapCanvas : public TCanvas {
public:
    explicit TBitmapCanvas(TBitmap& Owner) : FOwner(Owner) {}
    TPixelSurface Surface() override;

protected:
    void Changed() override;

private:
    TBitmap& FOwner;
};

}  // namespace pixelsheet
