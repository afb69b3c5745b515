#pragma once
// Helpers shared by the window's effect tests: pictures with a colour of their own
// at every pixel, a pinned clock that keeps the credit notice away, the window's
// surface as the offscreen platform holds it, and sheet snapshots.

#include "testPixelSheet.h"

#include "rtl/Rtl.h"

#include <QImage>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <cstdint>
#include <cstring>
#include <vector>

namespace wintest {

// Distinct colours over the whole picture, salted per picture.
inline TPixel24 Pattern(int X, int Y, int Salt)
{
    return TPixel24{std::uint8_t(X * 7 + Y * 3), std::uint8_t(Y * 5 + (X >> 3)), std::uint8_t((X ^ Y) + Salt)};
}

inline void FillSheet(TBitmap& B, int W, int H, int Salt)
{
    B.SetSize(W, H);
    for (int Y = 0; Y < H; ++Y) {
        auto* Row = static_cast<std::uint8_t*>(B.ScanLine(Y));
        for (int X = 0; X < W; ++X) {
            const TPixel24 P = Pattern(X, Y, Salt);
            std::memcpy(Row + 3 * X, &P, 3);
        }
    }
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
            const TPixel24 P = Display.At(X, Y);
            Bad += Shot.pixel(X, Y) != qRgb(P.Red, P.Green, P.Blue);
        }
    return Bad;
}

inline void Settle()
{
    for (int I = 0; I < 6; ++I) {
        QCoreApplication::processEvents();
        QTest::qWait(5);
    }
}

// A millisecond of the day whose seed does not draw the credit notice, and a clock
// pinned there, so no box interrupts the tests.
inline void PinClockWithoutNotice()
{
    int Ms = 0;
    for (;; ++Ms) {
        rtl::TSystemTime T;
        T.Hour = 12;
        T.Second = Ms / 1000;
        T.Milliseconds = Ms % 1000;
        rtl::SetRandSeed(rtl::TimeOfDaySeed(T));
        if (rtl::Random(5) != 1)
            break;
    }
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

}  // namespace wintest
