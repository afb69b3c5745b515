// The public BMP corpus: every file either loads to its reference rendering or is
// refused with the expected message, and none of them crashes the reader.

#include <pixelsheet/graphics/Bmp.h>
#include <pixelsheet/graphics/Graphics.h>
#include <pixelsheet/rtl/Exception.h>

#include "Corpus.h"
#include "PngImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>

using namespace pixelsheet;

namespace {

const std::string& Suite = testsupport::CorpusDir();

enum class TOutcome {
    Decode,     // loads; pixels as the reference, when one is named
    Invalid,    // "Bitmap image is not valid"
    ReadError,  // "Stream read error"
};

struct TCorpusCase {
    const char* File;
    TOutcome Outcome;
    const char* Reference = nullptr;  // in html/; nullptr: loading is all that is checked
    int Tolerance = 0;                // per channel
    bool SwapRedGreen = false;        // compare with the reference's red and green swapped
    const char* Rule = nullptr;       // of a refusal: the rule that refuses it, its Detail()
};

TCorpusCase Refused(const char* File, TOutcome Outcome, const char* Rule)
{
    return {File, Outcome, nullptr, 0, false, Rule};
}

// One row per file. Where the suite leaves the choice open, the row states the
// choice this reader makes.
// clang-format off
const TCorpusCase Cases[] = {
    // Good files: all decode exactly.
    {"g/pal1.bmp", TOutcome::Decode, "pal1.png"},
    {"g/pal1bg.bmp", TOutcome::Decode, "pal1bg.png"},
    {"g/pal1wb.bmp", TOutcome::Decode, "pal1.png"},
    {"g/pal4.bmp", TOutcome::Decode, "pal4.png"},
    {"g/pal4gs.bmp", TOutcome::Decode, "pal4gs.png"},
    {"g/pal4rle.bmp", TOutcome::Decode, "pal4.png"},
    {"g/pal8-0.bmp", TOutcome::Decode, "pal8.png"},
    {"g/pal8.bmp", TOutcome::Decode, "pal8.png"},
    {"g/pal8gs.bmp", TOutcome::Decode, "pal8gs.png"},
    {"g/pal8nonsquare.bmp", TOutcome::Decode, "pal8nonsquare-e.png"},
    {"g/pal8os2.bmp", TOutcome::Decode, "pal8.png"},
    {"g/pal8rle.bmp", TOutcome::Decode, "pal8.png"},
    {"g/pal8topdown.bmp", TOutcome::Decode, "pal8.png"},
    {"g/pal8v4.bmp", TOutcome::Decode, "pal8.png"},
    {"g/pal8v5.bmp", TOutcome::Decode, "pal8.png"},
    {"g/pal8w124.bmp", TOutcome::Decode, "pal8w124.png"},
    {"g/pal8w125.bmp", TOutcome::Decode, "pal8w125.png"},
    {"g/pal8w126.bmp", TOutcome::Decode, "pal8w126.png"},
    {"g/rgb16-565.bmp", TOutcome::Decode, "rgb16-565.png"},
    {"g/rgb16-565pal.bmp", TOutcome::Decode, "rgb16-565.png"},
    {"g/rgb16.bmp", TOutcome::Decode, "rgb16.png"},
    {"g/rgb16bfdef.bmp", TOutcome::Decode, "rgb16.png"},
    {"g/rgb24.bmp", TOutcome::Decode, "rgb24.png"},
    {"g/rgb24pal.bmp", TOutcome::Decode, "rgb24.png"},
    {"g/rgb32.bmp", TOutcome::Decode, "rgb24.png"},
    {"g/rgb32bf.bmp", TOutcome::Decode, "rgb24.png"},
    {"g/rgb32bfdef.bmp", TOutcome::Decode, "rgb24.png"},

    // Questionable files. Skipped RLE pixels are table entry 0, hence the -0
    // references.
    Refused("q/pal1huffmsb.bmp", TOutcome::Invalid, bmp::rule::Os2BitFields),  // Huffman 1D
    {"q/pal1p1.bmp", TOutcome::Decode, "pal1p1.png"},
    {"q/pal2.bmp", TOutcome::Decode, "pal2.png"},
    {"q/pal2color.bmp", TOutcome::Decode, "pal2color.png"},
    {"q/pal4rlecut.bmp", TOutcome::Decode, "pal4rlecut-0.png"},
    {"q/pal4rletrns.bmp", TOutcome::Decode, "pal4rletrns-0.png"},
    {"q/pal8offs.bmp", TOutcome::Decode, "pal8.png"},
    {"q/pal8os2-hs.bmp", TOutcome::Decode, "pal8.png"},
    {"q/pal8os2-sz.bmp", TOutcome::Decode, "pal8.png"},
    {"q/pal8os2sp.bmp", TOutcome::Decode, "pal8.png"},
    {"q/pal8os2v2-16.bmp", TOutcome::Decode, "pal8.png"},
    {"q/pal8os2v2-40sz.bmp", TOutcome::Decode, "pal8.png"},
    {"q/pal8os2v2-sz.bmp", TOutcome::Decode, "pal8.png"},
    {"q/pal8os2v2.bmp", TOutcome::Decode, "pal8.png"},
    {"q/pal8oversizepal.bmp", TOutcome::Decode, "pal8.png"},
    {"q/pal8rlecut.bmp", TOutcome::Decode, "pal8rlecut-0.png"},
    {"q/pal8rletrns.bmp", TOutcome::Decode, "pal8rletrns-0.png"},
    {"q/rgb16-231.bmp", TOutcome::Decode, "rgb16-231.png"},
    {"q/rgb16-3103.bmp", TOutcome::Decode, "rgb16-3103.png"},
    {"q/rgb16faketrns.bmp", TOutcome::Decode, "rgb16.png"},
    Refused("q/rgb24jpeg.bmp", TOutcome::Invalid, bmp::rule::Compression),
    {"q/rgb24largepal.bmp", TOutcome::Decode, "rgb24.png"},
    {"q/rgb24lprof.bmp", TOutcome::Decode, "rgb24.png"},
    Refused("q/rgb24png.bmp", TOutcome::Invalid, bmp::rule::Compression),
    {"q/rgb24prof.bmp", TOutcome::Decode, "rgb24.png"},
    {"q/rgb24prof2.bmp", TOutcome::Decode, "rgb24.png", 0, true},
    Refused("q/rgb24rle24.bmp", TOutcome::Invalid, bmp::rule::Compression),
    {"q/rgb32-111110.bmp", TOutcome::Decode, "rgb24.png", 1},
    {"q/rgb32-7187.bmp", TOutcome::Decode, "rgb32-7187.png"},
    {"q/rgb32-xbgr.bmp", TOutcome::Decode, "rgb24.png"},
    {"q/rgb32fakealpha.bmp", TOutcome::Decode, "rgb24.png"},
    {"q/rgb32h52.bmp", TOutcome::Decode, "rgb24.png"},
    {"q/rgba16-1924.bmp", TOutcome::Decode, "rgba16-1924.png"},
    {"q/rgba16-4444.bmp", TOutcome::Decode, "rgba16-4444.png"},
    {"q/rgba16-5551.bmp", TOutcome::Decode, "rgba16-5551.png"},
    {"q/rgba32-1.bmp", TOutcome::Decode, "rgba32.png"},
    {"q/rgba32-1010102.bmp", TOutcome::Decode, "rgba32-1010102.png"},
    {"q/rgba32-2.bmp", TOutcome::Decode, "rgba32.png"},
    {"q/rgba32-61754.bmp", TOutcome::Decode, "rgba32-61754.png"},
    {"q/rgba32-81284.bmp", TOutcome::Decode, "rgba32-81284.png"},
    {"q/rgba32abf.bmp", TOutcome::Decode, "rgba32.png"},
    {"q/rgba32h56.bmp", TOutcome::Decode, "rgba32.png"},
    Refused("q/rgba64.bmp", TOutcome::Invalid, bmp::rule::BitCount),

    // Bad files. Fields that do not matter to decoding are ignored; the RLE
    // files that write past the picture are clipped. b/shortfile.bmp has its own
    // test below.
    Refused("b/badbitcount.bmp", TOutcome::Invalid, bmp::rule::BitCount),
    {"b/badbitssize.bmp", TOutcome::Decode, "pal1.png"},
    {"b/baddens1.bmp", TOutcome::Decode, "pal1.png"},
    {"b/baddens2.bmp", TOutcome::Decode, "pal1.png"},
    {"b/badfilesize.bmp", TOutcome::Decode, "pal1.png"},
    Refused("b/badheadersize.bmp", TOutcome::Invalid, bmp::rule::HeaderSize),
    // Colours-used of 305 million: a table running far past the end of the file.
    Refused("b/badpalettesize.bmp", TOutcome::ReadError, bmp::rule::ColourCount),
    Refused("b/badplanes.bmp", TOutcome::Invalid, bmp::rule::Planes),
    {"b/badrle.bmp", TOutcome::Decode},
    {"b/badrle4.bmp", TOutcome::Decode},
    {"b/badrle4bis.bmp", TOutcome::Decode},
    {"b/badrle4ter.bmp", TOutcome::Decode},
    {"b/badrlebis.bmp", TOutcome::Decode},
    {"b/badrleter.bmp", TOutcome::Decode},
    Refused("b/badwidth.bmp", TOutcome::Invalid, bmp::rule::Width),
    {"b/pal8badindex.bmp", TOutcome::Decode},
    Refused("b/reallybig.bmp", TOutcome::Invalid, bmp::rule::TooLarge),
    {"b/rgb16-880.bmp", TOutcome::Decode, "rgb16-880.png"},
    Refused("b/rletopdown.bmp", TOutcome::Invalid, bmp::rule::RleTopDown),

    Refused("x/ba-bm.bmp", TOutcome::Invalid, bmp::rule::Signature),
};
// clang-format on

// Failures name the file rather than dumping the row's bytes.
void PrintTo(const TCorpusCase& C, std::ostream* Out) { *Out << C.File; }

std::string Path(const std::string& Relative) { return Suite + "/" + Relative; }

testsupport::TPngImage Reference(const char* Name)
{
    return testsupport::TPngImage::Read(Path(std::string("html/") + Name));
}

// Compares the loaded bitmap, made 24-bit, with the reference, top row first, over
// the rows [FromRow, reference height) and only where the reference is opaque.
void ExpectPixels(TBitmap& Bitmap, const testsupport::TPngImage& Ref, int Tolerance, bool SwapRedGreen, int FromRow = 0)
{
    ASSERT_FALSE(Ref.IsNull());
    ASSERT_EQ(Bitmap.Width(), Ref.Width);
    ASSERT_EQ(Bitmap.Height(), Ref.Height);
    Bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    int Mismatches = 0;
    for (int Y = FromRow; Y < Ref.Height; ++Y) {
        const auto* Row = static_cast<const std::uint8_t*>(Bitmap.ScanLine(Y));
        for (int X = 0; X < Ref.Width; ++X) {
            const testsupport::TRgba P = Ref.Pixel(X, Y);
            if (P.Alpha != 255)
                continue;
            int R = P.Red, G = P.Green;
            if (SwapRedGreen)
                std::swap(R, G);
            const int Want[3] = {P.Blue, G, R};
            for (int C = 0; C < 3; ++C) {
                if (std::abs(Row[3 * X + C] - Want[C]) > Tolerance && ++Mismatches <= 3)
                    ADD_FAILURE() << "pixel " << X << "," << Y << " channel " << C << ": " << int(Row[3 * X + C])
                                  << " instead of " << Want[C];
            }
        }
    }
    EXPECT_EQ(Mismatches, 0);
}

class Corpus : public testing::TestWithParam<TCorpusCase> {
protected:
    void SetUp() override { PIXELSHEET_NEED_CORPUS(); }
};

class BmpSuite : public testing::Test {
protected:
    void SetUp() override { PIXELSHEET_NEED_CORPUS(); }
};

TEST_P(Corpus, LoadsAsReferenceOrIsRefusedWithItsMessage)
{
    const TCorpusCase& C = GetParam();
    TBitmap Bitmap;
    std::string Error = "(none)", Detail;
    bool Loaded = false;
    try {
        Bitmap.LoadFromFile(Path(C.File));
        Loaded = true;
    } catch (const EInvalidGraphic& E) {
        Error = std::string("EInvalidGraphic: ") + E.what();
        Detail = E.Detail();
    } catch (const EReadError& E) {
        Error = std::string("EReadError: ") + E.what();
        Detail = E.Detail();
    }
    if (C.Outcome != TOutcome::Decode) {
        ASSERT_NE(C.Rule, nullptr) << "a refused file's row names the rule";
    }
    switch (C.Outcome) {
    case TOutcome::Invalid:
        EXPECT_EQ(Error, std::string("EInvalidGraphic: ") + rtl::msg::InvalidBitmap);
        EXPECT_EQ(Detail, C.Rule);
        return;
    case TOutcome::ReadError:
        EXPECT_EQ(Error, std::string("EReadError: ") + rtl::msg::ReadError);
        EXPECT_EQ(Detail, C.Rule);
        return;
    case TOutcome::Decode:
        ASSERT_TRUE(Loaded) << Error;
        ASSERT_FALSE(Bitmap.Empty());
        if (C.Reference)
            ExpectPixels(Bitmap, Reference(C.Reference), C.Tolerance, C.SwapRedGreen);
        else
            Bitmap.SetPixelFormat(TPixelFormat::pf24bit);  // the conversion must cope too
        return;
    }
}

std::string CaseName(const testing::TestParamInfo<TCorpusCase>& Info)
{
    std::string Name = Info.param.File;
    Name = Name.substr(0, Name.size() - 4);
    for (char& Ch : Name)
        if (!std::isalnum(static_cast<unsigned char>(Ch)))
            Ch = '_';
    return Name;
}

INSTANTIATE_TEST_SUITE_P(BmpSuite, Corpus, testing::ValuesIn(Cases), CaseName);

// The table must not fall behind the corpus: every BMP in it has a row.
TEST_F(BmpSuite, EveryFileHasARow)
{
    std::set<std::string> Listed;
    for (const TCorpusCase& C : Cases)
        Listed.insert(C.File);
    Listed.insert("b/shortfile.bmp");
    std::set<std::string> Found;
    for (const char* Folder : {"g", "q", "b", "x"})
        for (const auto& Entry : std::filesystem::directory_iterator(Path(Folder)))
            Found.insert(std::string(Folder) + "/" + Entry.path().filename().string());
    EXPECT_EQ(Found, Listed);
    EXPECT_EQ(Found.size(), 91u);
}

// Pixel data cut short: 13 whole rows and 3 bytes of the 14th are present (rows
// are bottom-up, so these are the bottom rows); the rest stay table entry 0.
TEST_F(BmpSuite, ShortFileLoadsTheRowsPresent)
{
    TBitmap Bitmap;
    Bitmap.LoadFromFile(Path("b/shortfile.bmp"));
    ASSERT_EQ(Bitmap.Width(), 127);
    ASSERT_EQ(Bitmap.Height(), 64);
    const TRGBQuad Entry0 = Bitmap.Dib().Palette.at(0);
    ExpectPixels(Bitmap, Reference("pal1.png"), 0, false, 64 - 13);
    for (int Y = 0; Y < 64 - 14; ++Y) {
        const auto* Row = static_cast<const std::uint8_t*>(Bitmap.ScanLine(Y));
        for (int X = 0; X < 127; ++X) {
            ASSERT_EQ(Row[3 * X], Entry0.Blue) << X << "," << Y;
            ASSERT_EQ(Row[3 * X + 1], Entry0.Green) << X << "," << Y;
            ASSERT_EQ(Row[3 * X + 2], Entry0.Red) << X << "," << Y;
        }
    }
}

}  // namespace
