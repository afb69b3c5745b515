// The icon and its PNG writer: files that a standard decoder (libpng) reads back
// byte for byte, also past one stored deflate block and with rows longer than one;
// an icon transparent around an opaque rounded square, lit where the sun is.

#include "Pictures.h"
#include "Png.h"
#include "PngImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

using namespace pixelsheet;

namespace {

std::vector<std::uint8_t> Decoded(const testsupport::TPngImage& Image)
{
    std::vector<std::uint8_t> Out;
    for (const testsupport::TRgba& P : Image.Pixels)
        Out.insert(Out.end(), {P.Red, P.Green, P.Blue, P.Alpha});
    return Out;
}

struct TPngCase {
    const char* Name;
    std::int32_t Width, Height;
};

// clang-format off
const TPngCase PngCases[] = {
    {"one-pixel", 1, 1},
    {"odd", 3, 2},
    {"several-blocks", 200, 100},  // 80100 bytes of rows: two stored blocks
    {"row-past-a-block", 16385, 2},  // one row is longer than a stored block
};
// clang-format on

TEST(Png, RoundTripThroughLibpng)
{
    for (const TPngCase& C : PngCases) {
        SCOPED_TRACE(C.Name);
        std::vector<std::uint8_t> Rgba(std::size_t(C.Width) * std::size_t(C.Height) * 4);
        std::uint32_t State = 12345;
        for (std::uint8_t& Byte : Rgba) {
            State = State * 1664525U + 1013904223U;
            Byte = std::uint8_t(State >> 24);
        }
        const std::string File = ::testing::TempDir() + "png-" + C.Name + ".png";
        pictures::WritePng(File, C.Width, C.Height, Rgba);
        const testsupport::TPngImage Back = testsupport::TPngImage::Read(File);
        ASSERT_FALSE(Back.IsNull());
        EXPECT_EQ(Back.Width, C.Width);
        EXPECT_EQ(Back.Height, C.Height);
        EXPECT_TRUE(Decoded(Back) == Rgba);
    }
}

TEST(Png, RefusesWrongSizeAndUnwritableFile)
{
    const std::vector<std::uint8_t> Four(4, 0);
    EXPECT_THROW(pictures::WritePng(::testing::TempDir() + "bad.png", 2, 1, Four), std::runtime_error);
    EXPECT_THROW(pictures::WritePng(::testing::TempDir() + "no-such-folder/icon.png", 1, 1, Four), std::runtime_error);
}

TEST(Icon, TransparentCornersOpaqueMiddleLitSunRepeatable)
{
    for (const std::int32_t Size : {48, 64, 128}) {
        SCOPED_TRACE(Size);
        const std::vector<std::uint8_t> Icon = pictures::PaintIcon(Size);
        ASSERT_EQ(Icon.size(), std::size_t(Size) * std::size_t(Size) * 4);
        EXPECT_TRUE(Icon == pictures::PaintIcon(Size));
        const auto At = [&](std::int32_t X, std::int32_t Y) {
            return &Icon[(std::size_t(Y) * std::size_t(Size) + std::size_t(X)) * 4];
        };
        for (const std::int32_t X : {0, Size - 1})
            for (const std::int32_t Y : {0, Size - 1})
                EXPECT_EQ(At(X, Y)[3], 0) << X << "," << Y;
        EXPECT_EQ(At(Size / 2, Size / 2)[3], 255);
        // Soft edges: some pixels of the outline are partly covered.
        int Partial = 0;
        for (std::int32_t X = 0; X < Size; ++X)
            Partial += At(X, Size / 8)[3] > 0 && At(X, Size / 8)[3] < 255;
        EXPECT_GT(Partial, 0);
        // The sun (about 55 % across, a quarter down) is near white.
        const std::uint8_t* Sun = At(Size * 55 / 100, Size / 4);
        EXPECT_GE(Sun[0] + Sun[1] + Sun[2], 3 * 230);
    }
}

}  // namespace
