// The generated pictures: sizes the demo relies on, byte-for-byte repeatability,
// a lens that leaves the picture untouched at its border, and two pictures that
// differ enough for a cross-fade to show.

#include "Pictures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <vector>

using namespace pixelsheet;

namespace {

using PaintFn = void (*)(TBitmap&);

// The picture's pixel bytes, row by row from the top, without padding.
std::vector<std::uint8_t> Pixels(TBitmap& Bitmap)
{
    std::vector<std::uint8_t> Out;
    for (std::int32_t Y = 0; Y < Bitmap.Height(); ++Y) {
        const auto* Row = static_cast<const std::uint8_t*>(Bitmap.ScanLine(Y));
        Out.insert(Out.end(), Row, Row + 3 * Bitmap.Width());
    }
    return Out;
}

struct TCase {
    const char* Name;
    PaintFn Paint;
    std::int32_t Width, Height;
};

// clang-format off
const TCase Cases[] = {
    {"landscape", pictures::PaintLandscape, 441, 363},
    {"leafs", pictures::PaintLeafs, 441, 363},
    {"lens", pictures::PaintLens, 221, 181},
};
// clang-format on

// Painting takes a moment, so each picture is painted at most once per run.
class Pictures : public ::testing::Test {
protected:
    static TBitmap& Painted(std::size_t I)
    {
        static TBitmap Bitmaps[std::size(Cases)];
        static bool Done[std::size(Cases)] = {};
        if (!Done[I]) {
            Cases[I].Paint(Bitmaps[I]);
            Done[I] = true;
        }
        return Bitmaps[I];
    }
    static TBitmap& Landscape() { return Painted(0); }
    static TBitmap& Leafs() { return Painted(1); }
    static TBitmap& Lens() { return Painted(2); }
};

TEST_F(Pictures, SizeDepthAndRepeatability)
{
    for (std::size_t I = 0; I < std::size(Cases); ++I) {
        const TCase& C = Cases[I];
        SCOPED_TRACE(C.Name);
        TBitmap& First = Painted(I);
        TBitmap Second;
        C.Paint(Second);
        EXPECT_EQ(First.Width(), C.Width);
        EXPECT_EQ(First.Height(), C.Height);
        EXPECT_EQ(First.PixelFormat(), TPixelFormat::pf24bit);
        EXPECT_EQ(Pixels(First), Pixels(Second));
    }
}

TEST_F(Pictures, LensBorderIsBlackAndLensFitsLandscape)
{
    TBitmap& Lens = Pictures::Lens();
    TBitmap& Landscape = Pictures::Landscape();
    EXPECT_LE(Lens.Width(), Landscape.Width());
    EXPECT_LE(Lens.Height(), Landscape.Height());

    // The flare is laid over the picture as a whole rectangle: every border pixel
    // must be black or its outline would show.
    int Lit = 0;
    for (std::int32_t Y = 0; Y < Lens.Height(); ++Y) {
        const auto* Row = static_cast<const std::uint8_t*>(Lens.ScanLine(Y));
        for (std::int32_t X = 0; X < Lens.Width(); ++X) {
            const bool Border = X == 0 || Y == 0 || X == Lens.Width() - 1 || Y == Lens.Height() - 1;
            const int Sum = Row[3 * X] + Row[3 * X + 1] + Row[3 * X + 2];
            if (Border) {
                EXPECT_EQ(Sum, 0) << "at " << X << "," << Y;
            }
            Lit += Sum > 0;
        }
    }
    // ...and it is not blank: the centre is close to white.
    const auto* Centre = static_cast<const std::uint8_t*>(Lens.ScanLine(Lens.Height() / 2)) + 3 * (Lens.Width() / 2);
    EXPECT_GE(Centre[0] + Centre[1] + Centre[2], 3 * 240);
    EXPECT_GT(Lit, Lens.Width() * Lens.Height() / 10);
}

TEST_F(Pictures, LandscapeAndLeafsDifferSubstantially)
{
    const std::vector<std::uint8_t> A = Pixels(Landscape()), B = Pixels(Leafs());
    ASSERT_EQ(A.size(), B.size());
    long long Total = 0;
    std::size_t Far = 0;
    for (std::size_t I = 0; I < A.size(); ++I) {
        const int D = std::abs(int(A[I]) - int(B[I]));
        Total += D;
        Far += D > 40;
    }
    EXPECT_GT(Total / static_cast<long long>(A.size()), 40);
    EXPECT_GT(Far, A.size() / 3);
}

}  // namespace
