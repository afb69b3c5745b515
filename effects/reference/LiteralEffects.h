/*
 * Each function takes the smaller width and the smaller height of the pictures it touches, runs X
 * in the outer loop and Y in the inner one, and reads and writes through ReadPixel and WritePixel.
 * The Literal cross-fade and tint exist only when the macro below is defined. The Model pair
 * computes each channel through the ext80 integer functions, so on x86-64 the two pairs can be
 * compared byte for byte. The noise takes its places and colours from rtl::Random alone.
 */
#pragma once
// The effects as plain per-pixel loops, column by column in extended arithmetic:
// the reference the tests compare with and the benchmarks measure against.
//
// The cross-fade and the tint are written twice. With long double, as the formula
// reads, only where it is the 80-bit extended format (x86-64): elsewhere it rounds
// differently and gives other bytes. And in the integer model of that arithmetic,
// on every processor.

#include "Extended80.h"
#include <pixelsheet/PixelSheet.h>
#include <pixelsheet/rtl/Rtl.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>

#if defined(__x86_64__) && LDBL_MANT_DIG == 64
// Defined only for x86-64 with a 64-bit-mantissa long double, which is the 80-bit extended format
// the formulas are written for.
#define PIXELSHEET_LITERAL_EXTENDED 1
#endif

namespace pixelsheet::literal {

#if defined(PIXELSHEET_LITERAL_EXTENDED)

inline void LiteralCrossFade(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs, int P)
{
    const std::int32_t W = std::min({Leafs.Width(), Landscape.Width(), Display.Width()});
    const std::int32_t H = std::min({Leafs.Height(), Landscape.Height(), Display.Height()});
    const long double C = 0.01L;
    for (std::int32_t X = 0; X < W; ++X)
        for (std::int32_t Y = 0; Y < H; ++Y) {
            // The weights are two separate rounded products, P * C and (100 - P) * C; for P = 30
            // these are 30 * C and 70 * C. Trunc cuts the sum toward zero, so a sum just below a
            // whole number gives one less than that number.
            const long double Wp = P * C, Wq = (100 - P) * C;
            const TPixel24 L = Leafs.ReadPixel(X, Y), S = Landscape.ReadPixel(X, Y);
            TPixel24 Out;
            Out.Red = std::uint8_t(rtl::Trunc(L.Red * Wp + S.Red * Wq));
            Out.Green = std::uint8_t(rtl::Trunc(L.Green * Wp + S.Green * Wq));
            Out.Blue = std::uint8_t(rtl::Trunc(L.Blue * Wp + S.Blue * Wq));
            Display.WritePixel(X, Y, Out);
        }
}

inline void LiteralTint(TPixelSheet& Display, const TPixelSheet& Landscape, int P)
{
    const std::int32_t W = std::min(Landscape.Width(), Display.Width());
    const std::int32_t H = std::min(Landscape.Height(), Display.Height());
    const long double C = 0.01L;
    // TPixel24 lists Blue, Green, Red, so the target is Blue 200, Green 255, Red 200.
    const TPixel24 T{200, 255, 200};
    for (std::int32_t X = 0; X < W; ++X)
        for (std::int32_t Y = 0; Y < H; ++Y) {
            const long double Wp = P * C, Wq = (100 - P) * C;
            const TPixel24 S = Landscape.ReadPixel(X, Y);
            TPixel24 Out;
            Out.Red = std::uint8_t(rtl::Trunc(S.Red * Wp + Wq * T.Red));
            Out.Green = std::uint8_t(rtl::Trunc(S.Green * Wp + Wq * T.Green));
            Out.Blue = std::uint8_t(rtl::Trunc(S.Blue * Wp + Wq * T.Blue));
            Display.WritePixel(X, Y, Out);
        }
}

#endif  // PIXELSHEET_LITERAL_EXTENDED

// Same loops and clipping as LiteralCrossFade, but each channel comes from the integer model
// ext80::CrossFade, with the leaf byte before the landscape byte, so it runs on any processor.
inline void ModelCrossFade(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs, int P)
{
    const std::int32_t W = std::min({Leafs.Width(), Landscape.Width(), Display.Width()});
    const std::int32_t H = std::min({Leafs.Height(), Landscape.Height(), Display.Height()});
    for (std::int32_t X = 0; X < W; ++X)
        for (std::int32_t Y = 0; Y < H; ++Y) {
            const TPixel24 L = Leafs.ReadPixel(X, Y), S = Landscape.ReadPixel(X, Y);
            TPixel24 Out;
            Out.Red = std::uint8_t(effects::ext80::CrossFade(P, L.Red, S.Red));
            Out.Green = std::uint8_t(effects::ext80::CrossFade(P, L.Green, S.Green));
            Out.Blue = std::uint8_t(effects::ext80::CrossFade(P, L.Blue, S.Blue));
            Display.WritePixel(X, Y, Out);
        }
}

inline void ModelTint(TPixelSheet& Display, const TPixelSheet& Landscape, int P)
{
    const std::int32_t W = std::min(Landscape.Width(), Display.Width());
    const std::int32_t H = std::min(Landscape.Height(), Display.Height());
    const TPixel24 T{200, 255, 200};
    for (std::int32_t X = 0; X < W; ++X)
        for (std::int32_t Y = 0; Y < H; ++Y) {
            const TPixel24 S = Landscape.ReadPixel(X, Y);
            TPixel24 Out;
            Out.Red = std::uint8_t(effects::ext80::Tint(P, S.Red, T.Red));
            Out.Green = std::uint8_t(effects::ext80::Tint(P, S.Green, T.Green));
            Out.Blue = std::uint8_t(effects::ext80::Tint(P, S.Blue, T.Blue));
            Display.WritePixel(X, Y, Out);
        }
}

// In place and column by column, so at (X, Y) the left and upper neighbours of D already hold
// blurred values, while the right one and every sample of L do not. The channels mix the pictures
// differently: red takes L on the right and below, green above and below, and blue at the centre
// and below. Five bytes sum to at most 1275, so the quotient fits a byte; for 10, 20, 30, 40 and
// 50 it is 30.
inline void LiteralBlur(TPixelSheet& D, const TPixelSheet& L)
{
    const std::int32_t W = std::min(L.Width(), D.Width());
    const std::int32_t H = std::min(L.Height(), D.Height());
    // With a height of two or less, the inner loop runs zero times instead.
    if (W - 2 <= 0)
        return;
    for (std::int32_t X = 1; X <= W - 2; ++X)
        for (std::int32_t Y = 1; Y <= H - 2; ++Y) {
            const int Red = (D.ReadPixel(X - 1, Y).Red + D.ReadPixel(X, Y).Red + L.ReadPixel(X + 1, Y).Red +
                             D.ReadPixel(X, Y - 1).Red + L.ReadPixel(X, Y + 1).Red) /
                            5;
            const int Green = (D.ReadPixel(X - 1, Y).Green + D.ReadPixel(X, Y).Green + D.ReadPixel(X + 1, Y).Green +
                               L.ReadPixel(X, Y - 1).Green + L.ReadPixel(X, Y + 1).Green) /
                              5;
            const int Blue = (D.ReadPixel(X - 1, Y).Blue + L.ReadPixel(X, Y).Blue + D.ReadPixel(X + 1, Y).Blue +
                              D.ReadPixel(X, Y - 1).Blue + L.ReadPixel(X, Y + 1).Blue) /
                             5;
            D.WritePixel(X, Y, TPixel24{std::uint8_t(Blue), std::uint8_t(Green), std::uint8_t(Red)});
        }
}

// The flare with the plain division, skipping what falls off the display.
inline void LiteralFlare(TPixelSheet& Display, const TPixelSheet& Lens, std::int32_t Ox, std::int32_t Oy)
{
    for (std::int32_t R = 0; R < Lens.Height(); ++R)
        for (std::int32_t C = 0; C < Lens.Width(); ++C) {
            // The sums are 64-bit so that an origin near the int32 limits cannot overflow. A lens
            // pixel that lands at X = -3 or at X = Display.Width() is skipped.
            const std::int64_t X = std::int64_t(Ox) + C, Y = std::int64_t(Oy) + R;
            if (X < 0 || Y < 0 || X >= Display.Width() || Y >= Display.Height())
                continue;
            TPixel24 D = Display.ReadPixel(std::int32_t(X), std::int32_t(Y));
            const TPixel24 L = Lens.ReadPixel(C, R);
            // (255 - d) * l is at most 65025 and its quotient by 255 never exceeds 255 - d, so the
            // result fits a byte: d = 100 and l = 200 give 31000 / 255 = 121, so the channel
            // becomes 221.
            D.Blue = std::uint8_t(D.Blue + ((255 - D.Blue) * L.Blue) / 255);
            D.Red = std::uint8_t(D.Red + ((255 - D.Red) * L.Red) / 255);
            D.Green = std::uint8_t(D.Green + ((255 - D.Green) * L.Green) / 255);
            Display.WritePixel(std::int32_t(X), std::int32_t(Y), D);
        }
}

inline void LiteralNoise(TPixelSheet& Display, std::int32_t W, std::int32_t H)
{
    // Each pixel takes five draws in the order x, y, blue, red, green, so changing that order
    // changes every pixel after it.
    for (int I = 0; I < 10001; ++I) {
        const std::int32_t X = rtl::Random(W), Y = rtl::Random(H);
        const auto Blue = std::uint8_t(rtl::Random(256));
        const auto Red = std::uint8_t(rtl::Random(256));
        const auto Green = std::uint8_t(rtl::Random(256));
        Display.WritePixel(X, Y, TPixel24{Blue, Green, Red});
    }
}

}  // namespace pixelsheet::literal
