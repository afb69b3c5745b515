// The plain kernels: the formulas, one pixel at a time, on any processor.

#include "KernelTable.h"

namespace pixelsheet::effects::scalar {
namespace {

// Only rows Rows.Begin to Rows.End - 1 are touched, across columns 0 to W - 1, so separate calls
// can cover separate bands. Each channel goes through Plan.Mix.Extended with the leaf byte first;
// Plan's other fields are not read here.
void CrossFade(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs, std::int32_t W, TRows Rows,
               const TFadePlan& Plan)
{
    const TMix& Mix = Plan.Mix;
    for (std::int32_t Y = Rows.Begin; Y < Rows.End; ++Y)
        for (std::int32_t X = 0; X < W; ++X) {
            const TPixel24 L = Leafs.ReadPixel(X, Y), S = Landscape.ReadPixel(X, Y);
            Display.WritePixel(
                X, Y,
                TPixel24{Mix.Extended(L.Blue, S.Blue), Mix.Extended(L.Green, S.Green), Mix.Extended(L.Red, S.Red)});
        }
}

// The landscape byte is Extended's first argument and the fixed target (TintBlue, TintGreen,
// TintRed) its second.
void Tint(TPixelSheet& Display, const TPixelSheet& Landscape, std::int32_t W, TRows Rows, const TMix& Mix)
{
    for (std::int32_t Y = Rows.Begin; Y < Rows.End; ++Y)
        for (std::int32_t X = 0; X < W; ++X) {
            const TPixel24 S = Landscape.ReadPixel(X, Y);
            Display.WritePixel(X, Y,
                               TPixel24{Mix.Extended(S.Blue, TintBlue), Mix.Extended(S.Green, TintGreen),
                                        Mix.Extended(S.Red, TintRed)});
        }
}

// Row order gives the same bytes as the column-by-column loop. In both orders the left and upper
// neighbours of (X, Y) are already blurred and the right one is not, and L is never written.
void Blur(TPixelSheet& D, const TPixelSheet& L, const TBlurArea& A)
{
    for (std::int32_t Y = A.Y0; Y < A.Y1; ++Y) {
        for (std::int32_t X = A.X0; X < A.X1; ++X) {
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
}

// A gives the lens rows and columns to lay; each lands at the origin plus its offset. With d = 100
// and a lens byte of 200, Div255(31000) is 121, so the channel becomes 221.
void Flare(TPixelSheet& Display, const TPixelSheet& Lens, const TFlareArea& A)
{
    for (std::int32_t R = A.R0; R < A.R1; ++R) {
        for (std::int32_t C = A.C0; C < A.C1; ++C) {
            TPixel24 D = Display.ReadPixel(A.OriginX + C, A.OriginY + R);
            const TPixel24 Light = Lens.ReadPixel(C, R);
            D.Blue = std::uint8_t(D.Blue + Div255((255 - D.Blue) * Light.Blue));
            D.Red = std::uint8_t(D.Red + Div255((255 - D.Red) * Light.Red));
            D.Green = std::uint8_t(D.Green + Div255((255 - D.Green) * Light.Green));
            Display.WritePixel(A.OriginX + C, A.OriginY + R, D);
        }
    }
}

}  // namespace

const TKernelTable Table = {CrossFade, Tint, Blur, Flare, TFadeCells::Without};

}  // namespace pixelsheet::effects::scalar
