#pragma once
// Helpers shared by the window's tests: pictures with distinct colours, in memory
// and as files, a pinned clock that keeps the credit notice away (or brings it),
// the window's surface as the offscreen platform holds it, compared with what it
// should show, and sheet snapshots.

#include "testPixelSheet.h"

#include <pixelsheet/rtl/Rtl.h>

#include <QImage>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

namespace pixelsheet::wintest {

using demo::TForm_test;
using forms::TControl;
using forms::TForm;

// Distinct colours over the whole picture, salted per picture.
inline TPixel24 Pattern(int X, int Y, int Salt)
{
    return TPixel24{std::uint8_t(X * 7 + Y * 3), std::uint8_t(Y * 5 + (X >> 3)), std::uint8_t((X ^ Y) + Salt)};
}

// A colour of its own for every pixel of a picture up to 4096 wide and high, so a
// wrong source pixel never passes for the right one.
inline TPixel24 UniquePattern(int X, int Y, int Salt)
{
    return TPixel24{std::uint8_t(X), std::uint8_t(Y), std::uint8_t((((X >> 8) << 4) | (Y >> 8)) ^ Salt)};
}

using TPattern = TPixel24 (*)(int X, int Y, int Salt);

inline QRgb Rgb(TPixel24 P) { return qRgb(P.Red, P.Green, P.Blue); }

inline void FillSheet(TBitmap& B, int W, int H, int Salt, TPattern Colour = Pattern)
{
    B.SetSize(W, H);
    for (int Y = 0; Y < H; ++Y) {
        auto* Row = static_cast<std::uint8_t*>(B.ScanLine(Y));
        for (int X = 0; X < W; ++X) {
            const TPixel24 P = Colour(X, Y, Salt);
            std::memcpy(Row + 3 * X, &P, 3);
        }
    }
}

// The picture as a 24-bit BMP file, through the sheet's own writer.
inline void WritePicture(const std::filesystem::path& File, int W, int H, int Salt, TPattern Colour = Pattern)
{
    TBitmap B;
    FillSheet(B, W, H, Salt, Colour);
    B.SaveToFile(File.string());
}

// A copy of a sheet's pixels, to compare with later or to work on.
struct TSnapshot {
    int Width = 0, Height = 0;
    std::vector<TPixel24> Pixels;
    TPixel24 At(int X, int Y) const { return Pixels[std::size_t(Y) * Width + X]; }
    friend bool operator==(const TSnapshot&, const TSnapshot&) = default;
};

inline TSnapshot Snap(const TPixelSheet& S)
{
    TSnapshot R{S.Width(), S.Height(), {}};
    R.Pixels.reserve(std::size_t(R.Width) * R.Height);
    for (int Y = 0; Y < R.Height; ++Y)
        for (int X = 0; X < R.Width; ++X)
            R.Pixels.push_back(S.ReadPixel(X, Y));
    return R;
}

inline void Restore(TPixelSheet& S, const TSnapshot& From)
{
    S.SetSize(From.Width, From.Height);
    for (int Y = 0; Y < From.Height; ++Y)
        for (int X = 0; X < From.Width; ++X)
            S.WritePixel(X, Y, From.At(X, Y));
}

// Pixels where two snapshots of one size differ.
inline int Changed(const TSnapshot& A, const TSnapshot& B)
{
    int N = 0;
    for (std::size_t I = 0; I < A.Pixels.size(); ++I)
        N += !(A.Pixels[I] == B.Pixels[I]);
    return N;
}

// What the window shows: its backing store, controls included.
inline QImage Grab(const TForm& Form)
{
    return Form.Window()->screen()->grabWindow(Form.Window()->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

inline bool InControls(const TForm_test& F, int X, int Y)
{
    for (const TControl* C : {static_cast<const TControl*>(F.button_blur), static_cast<const TControl*>(F.TrackBar1),
                              static_cast<const TControl*>(F.TrackBar3), static_cast<const TControl*>(F.CheckBox1),
                              static_cast<const TControl*>(F.Button2)})
        if (C->BoundsRect().Contains(X, Y))
            return true;
    return false;
}

// Surface pixels outside the controls that differ from the display sheet. The
// tests size the client area to the picture, so the present step copies 1:1.
inline int SurfaceMismatches(const TForm_test& Form, const QImage& Shot, const TSnapshot& Display)
{
    int Bad = 0;
    for (int Y = 0; Y < Shot.height(); ++Y)
        for (int X = 0; X < Shot.width(); ++X) {
            if (InControls(Form, X, Y))
                continue;
            if (X >= Display.Width || Y >= Display.Height) {
                ++Bad;
                continue;
            }
            Bad += Shot.pixel(X, Y) != Rgb(Display.At(X, Y));
        }
    return Bad;
}

// Over Area of the surface: the pixels outside the controls that differ from
// Expected(x, y), and the control pixels that show the picture.
struct TDiff {
    int Outside = 0, PictureUnderControls = 0;
};
template <class F>
TDiff Compare(const TForm_test& Form, const QImage& Shot, F Expected, const QRect& Area)
{
    TDiff D;
    for (int Y = Area.top(); Y <= Area.bottom(); ++Y)
        for (int X = Area.left(); X <= Area.right(); ++X) {
            const bool Same = Shot.pixel(X, Y) == Expected(X, Y);
            if (InControls(Form, X, Y))
                D.PictureUnderControls += Same;
            else
                D.Outside += !Same;
        }
    return D;
}

inline void Settle()
{
    for (int I = 0; I < 6; ++I) {
        QCoreApplication::processEvents();
        QTest::qWait(5);
    }
}

// A millisecond of the day whose seed draws (or does not draw) the credit notice.
inline int MillisecondWhere(bool ShowsNotice)
{
    for (int Ms = 0;; ++Ms) {
        rtl::TSystemTime T;
        T.Hour = 12;
        T.Second = Ms / 1000;
        T.Milliseconds = Ms % 1000;
        rtl::SetRandSeed(rtl::TimeOfDaySeed(T));
        if ((rtl::Random(5) == 1) == ShowsNotice)
            return Ms;
    }
}

// The clock pinned at that millisecond of a fixed day.
inline void PinClock(int Ms)
{
    rtl::SetClock([Ms] {
        rtl::TSystemTime T;
        T.Year = 2024;
        T.Month = 5;
        T.Day = 1;
        T.Hour = 12;
        T.Second = Ms / 1000;
        T.Milliseconds = Ms % 1000;
        return T;
    });
}

// So that no box interrupts the tests.
inline void PinClockWithoutNotice() { PinClock(MillisecondWhere(false)); }

}  // namespace pixelsheet::wintest
