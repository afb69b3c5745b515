#include <pixelsheet/graphics/Graphics.h>
#include <pixelsheet/rtl/Exception.h>

#include <gtest/gtest.h>

#include <string>

using namespace pixelsheet;

namespace {

// A small client-area-like surface with 4 bytes a pixel, initially all 0x11.
struct TScreen {
    TScreen(int W, int H) : Width(W), Height(H), Bytes(std::size_t(W * H * 4), 0x11)
    {
        Canvas.SetSurface(TPixelSurface{Bytes.data(), W * 4, W, H, 4});
    }
    // One character a pixel: the source picture's letter, or '.' for untouched.
    std::string Row(int Y)
    {
        std::string S;
        for (int X = 0; X < Width; ++X) {
            const std::uint8_t* P = &Bytes[std::size_t((Y * Width + X) * 4)];
            S += P[0] == 0x11 ? '.' : char(P[0]);
        }
        return S;
    }
    int Width, Height;
    std::vector<std::uint8_t> Bytes;
    TSurfaceCanvas Canvas;
};

// A bitmap whose pixel (x, y) has Blue = the letter Rows[y][x].
void Paint(TBitmap& B, const std::vector<std::string>& Rows)
{
    B.SetSize(std::int32_t(Rows[0].size()), std::int32_t(Rows.size()));
    for (std::size_t Y = 0; Y < Rows.size(); ++Y) {
        auto* P = static_cast<std::uint8_t*>(B.ScanLine(std::int32_t(Y)));
        for (char C : Rows[Y]) {
            P[0] = std::uint8_t(C);
            P[1] = 1;
            P[2] = 2;
            P += 3;
        }
    }
}

TEST(StretchBlt, NoSmoothingEnlargeRepeatsShrinkKeepsNearest)
{
    TBitmap Source;
    Paint(Source, {"abcd", "efgh"});
    struct Case {
        TRect Dest;
        std::vector<std::string> Expected;
        // clang-format off
    } const Cases[] = {
        {Rect(0, 0, 8, 4), {"aabbccdd", "aabbccdd", "eeffgghh", "eeffgghh"}},  // x2 each way
        {Rect(0, 0, 2, 1), {"fh......", "........", "........", "........"}},  // halved: pixel centres
        {Rect(0, 0, 4, 2), {"abcd....", "efgh....", "........", "........"}},  // 1:1
        {Rect(0, 0, 6, 1), {"effghh..", "........", "........", "........"}},  // 1.5x: repeats spread evenly
        {Rect(2, 1, 4, 4), {"........", "..bd....", "..fh....", "..fh...."}},  // each direction on its own
        {Rect(0, 0, 0, 4), {"........", "........", "........", "........"}},  // empty destination
    };
    // clang-format on
    for (const Case& C : Cases) {
        TScreen Screen(8, 4);
        Screen.Canvas.CopyRect(C.Dest, Source.Canvas(), Source.Canvas().ClipRect());
        for (int Y = 0; Y < 4; ++Y)
            EXPECT_EQ(Screen.Row(Y), C.Expected[std::size_t(Y)]) << "row " << Y;
    }
}

TEST(StretchBlt, ClipRegionSourceBoundsAndTheFourthByte)
{
    TBitmap Source;
    Paint(Source, {"ab", "cd"});
    TScreen Screen(4, 4);
    // An L-shaped region: the right column and the bottom row.
    Screen.Canvas.SetClipRegion({Rect(3, 0, 4, 3), Rect(0, 3, 4, 4)});
    EXPECT_EQ(Screen.Canvas.ClipRect(), Rect(0, 0, 4, 4));
    Screen.Canvas.CopyRect(Screen.Canvas.ClipRect(), Source.Canvas(), Source.Canvas().ClipRect());
    EXPECT_EQ(Screen.Row(0), "...b");
    EXPECT_EQ(Screen.Row(2), "...d");
    EXPECT_EQ(Screen.Row(3), "ccdd");
    EXPECT_EQ(Screen.Bytes[3 * 4 + 3], 255);   // unused byte of a written pixel
    EXPECT_EQ(Screen.Bytes[0 * 4 + 3], 0x11);  // untouched pixel keeps its bytes

    // A source rectangle larger than the source picture: pixels that would come
    // from outside it are left alone, nothing is read out of bounds.
    TScreen Other(4, 2);
    Other.Canvas.CopyRect(Rect(0, 0, 4, 2), Source.Canvas(), Rect(0, 0, 4, 2));
    EXPECT_EQ(Other.Row(0), "ab..");
    EXPECT_EQ(Other.Row(1), "cd..");
    // A destination beyond the surface is clipped to it.
    TScreen Small(2, 2);
    Small.Canvas.CopyRect(Rect(-2, -2, 6, 6), Source.Canvas(), Rect(0, 0, 2, 2));
    EXPECT_EQ(Small.Row(0), "aa");
    EXPECT_EQ(Small.Row(1), "aa");
}

TEST(StretchBlt, CopyModes)
{
    TBitmap Source;
    Paint(Source, {"\x0F"});
    struct Case {
        TCopyMode Mode;
        std::uint8_t Expected;
        // clang-format off
    } const Cases[] = {
        {TCopyMode::cmSrcCopy, 0x0F},   {TCopyMode::cmSrcAnd, 0x0F & 0x11}, {TCopyMode::cmSrcPaint, 0x1F},
        {TCopyMode::cmSrcInvert, 0x1E}, {TCopyMode::cmNotSrcCopy, 0xF0},    {TCopyMode::cmBlackness, 0},
        {TCopyMode::cmWhiteness, 255},
    };
    // clang-format on
    for (const Case& C : Cases) {
        TScreen Screen(1, 1);
        Screen.Canvas.CopyMode = C.Mode;
        Screen.Canvas.CopyRect(Rect(0, 0, 1, 1), Source.Canvas(), Rect(0, 0, 1, 1));
        EXPECT_EQ(Screen.Bytes[0], C.Expected) << int(C.Mode);
    }
}

TEST(Canvas, DrawingOnABitmapRaisesItsChangeNotification)
{
    TBitmap Target;
    Target.SetSize(3, 3);
    int Changes = 0;
    Target.OnChange = [&](TObject* Sender) {
        EXPECT_EQ(Sender, &Target);
        ++Changes;
    };
    Target.Canvas().Brush.Color = RGB(10, 20, 30);
    Target.Canvas().FillRect(Rect(1, 1, 3, 3));
    EXPECT_EQ(Changes, 1);
    EXPECT_EQ(Target.Canvas().GetPixel(2, 2), RGB(10, 20, 30));
    EXPECT_EQ(Target.Canvas().GetPixel(0, 0), clBlack);

    TBitmap Source;
    Paint(Source, {"z"});
    Target.Canvas().CopyRect(Rect(0, 0, 3, 3), Source.Canvas(), Rect(0, 0, 1, 1));
    EXPECT_EQ(Changes, 2);
    // Reading from a canvas changes nothing.
    TScreen Screen(1, 1);
    Screen.Canvas.CopyRect(Rect(0, 0, 1, 1), Target.Canvas(), Rect(0, 0, 3, 3));
    EXPECT_EQ(Changes, 2);
}

TEST(Canvas, ClipRectIsTheWholePictureOrEmpty)
{
    TBitmap B;
    EXPECT_EQ(B.Canvas().ClipRect(), TRect{});
    B.SetSize(7, 5);
    EXPECT_EQ(B.Canvas().ClipRect(), Rect(0, 0, 7, 5));
    EXPECT_THROW(B.ScanLine(5), EInvalidGraphicOperation);
    EXPECT_THROW(B.ScanLine(-1), EInvalidGraphicOperation);
}

}  // namespace
