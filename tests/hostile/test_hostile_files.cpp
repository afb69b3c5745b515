// Hostile BMP files, built here byte by byte, each with the outcome it must have:
// one of the two refusals and the rule that refuses it (its Detail()), an empty
// sheet, or a load of a given size (and, where the file makes it plain, given
// pixels). Every row goes through a sheet that already holds a known picture, so
// a refusal can be checked to leave it alone.
//
// The expected outcomes come from the short statement of the rules below, not
// from the reader. The large spaces (header sizes, depth x compression) are
// generated; the rest are single files aimed at one field each.
//
// With PIXELSHEET_HOSTILE_OUT=<folder> the rows marked for it are also written
// there as files (fuzz/corpus/hostile-*.bmp holds them, for the window tests).

#include <pixelsheet/PixelSheet.h>
#include <pixelsheet/graphics/Bmp.h>
#include <pixelsheet/rtl/Exception.h>
#include <pixelsheet/rtl/Rtl.h>

#include "BmpBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace pixelsheet;

namespace {

using testsupport::BmpStride;
using testsupport::BuildBmp;
using testsupport::TBmpShape;
using testsupport::TBytes;
namespace rule = bmp::rule;

// ---- The rules, stated on their own ------------------------------------------------

enum class TOutcome { Load, Empty, Invalid, ReadError };

const char* OutcomeName(TOutcome O)
{
    switch (O) {
    case TOutcome::Load: return "load";
    case TOutcome::Empty: return "empty";
    case TOutcome::Invalid: return "Bitmap image is not valid";
    case TOutcome::ReadError: return "Stream read error";
    }
    return "?";
}

bool KnownHeader(std::uint32_t Size)
{
    for (std::uint32_t S : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u})
        if (S == Size)
            return true;
    return false;
}

bool ReadableDepth(int Bits)
{
    return Bits == 1 || Bits == 2 || Bits == 4 || Bits == 8 || Bits == 16 || Bits == 24 || Bits == 32;
}

// The rule that refuses a depth and compression pair, or nullptr where the reader
// takes it: plain rows at any readable depth; RLE8 and RLE4 only at their own depth
// and bottom-up; bit fields (3, and 6 with alpha) at 16 and 32 bits, except in the
// 64-byte OS/2 header where 3 and 4 are Huffman and RLE24. JPEG, PNG and all the
// rest are refused. The compression is judged before the depth (a JPEG or PNG
// inside a BMP has bit count 0), the depth before the two together.
const char* PairRule(std::uint32_t HeaderSize, int Bits, std::uint32_t Compression, bool TopDown)
{
    switch (Compression) {
    case 0:
    case 1:
    case 2: break;
    case 3:
    case 6:
        if (HeaderSize == 64)
            return rule::Os2BitFields;
        break;
    default: return rule::Compression;
    }
    if (!ReadableDepth(Bits))
        return rule::BitCount;
    switch (Compression) {
    case 1: return Bits != 8 ? rule::Rle8Depth : TopDown ? rule::RleTopDown : nullptr;
    case 2: return Bits != 4 ? rule::Rle4Depth : TopDown ? rule::RleTopDown : nullptr;
    case 3:
    case 6: return Bits == 16 || Bits == 32 ? nullptr : rule::BitFieldsDepth;
    default: return nullptr;
    }
}

// ---- Rows ----------------------------------------------------------------------------

struct TExpect {
    TOutcome Outcome = TOutcome::Load;
    std::int32_t Width = 0, Height = 0;
    // Row 0 first; empty: the colours are not checked.
    std::vector<TPixel24> Pixels;
    std::string Rule;  // of a refusal: one of bmp::rule
};

struct TRow {
    std::string Name;
    TBytes File;
    TExpect Expect;
    std::string Keep;  // non-empty: written out as hostile-<Keep>.bmp
};

TExpect Refused(TOutcome O, const char* Rule) { return TExpect{O, 0, 0, {}, Rule}; }
TExpect Invalid(const char* Rule) { return Refused(TOutcome::Invalid, Rule); }
TExpect CutShort(const char* Rule) { return Refused(TOutcome::ReadError, Rule); }
TExpect Loads(std::int32_t W, std::int32_t H, std::vector<TPixel24> Pixels = {})
{
    return TExpect{TOutcome::Load, W, H, std::move(Pixels), {}};
}

constexpr TPixel24 K{0, 0, 0};
constexpr TPixel24 White{255, 255, 255};
constexpr TPixel24 C1{0x56, 0x34, 0x12};  // palette entries 1, 2, 3 (0xRRGGBB below)
constexpr TPixel24 C2{0xA0, 0x90, 0x80};
constexpr TPixel24 C3{0x07, 0xF0, 0x0F};
constexpr std::uint32_t P1 = 0x123456, P2 = 0x8090A0, P3 = 0x0FF007;

std::vector<TPixel24> All(TPixel24 P, std::size_t N = 6) { return std::vector<TPixel24>(N, P); }

// A full table for a palette depth: black, C1, C2, C3, then grey.
std::vector<std::uint32_t> Table(int Bits, std::size_t Count = 0)
{
    const std::size_t N = Count != 0 ? Count : std::size_t(1) << std::min(Bits, 8);
    std::vector<std::uint32_t> T(N, 0x808080);
    const std::uint32_t Head[] = {0, P1, P2, P3};
    for (std::size_t I = 0; I < std::min<std::size_t>(N, 4); ++I)
        T[I] = Head[I];
    return T;
}

// Rows in which every pixel is palette entry 1 (palette depths) or white (direct
// colour), padding included, for |Height| rows of Width pixels.
TBytes UniformRows(std::int32_t Width, std::int32_t Height, int Bits)
{
    std::uint8_t Byte = 0xFF;
    switch (Bits) {
    case 1: Byte = 0xFF; break;
    case 2: Byte = 0x55; break;
    case 4: Byte = 0x11; break;
    case 8: Byte = 0x01; break;
    default: Byte = 0xFF; break;  // 16 bits 0xFFFF is white for 5-5-5 and 5-6-5 alike
    }
    const std::int64_t Rows = Height < 0 ? -std::int64_t(Height) : Height;
    return TBytes(BmpStride(Width, std::max(Bits, 1)) * std::size_t(Rows), Byte);
}

// A 3 x 2 file of Bits and Compression whose every pixel is C1 or white.
TBmpShape Uniform(std::uint32_t HeaderSize, int Bits, std::uint32_t Compression, bool TopDown)
{
    TBmpShape F;
    F.HeaderSize = HeaderSize;
    F.Width = 3;
    F.Height = TopDown ? -2 : 2;
    F.BitCount = std::uint16_t(Bits);
    F.Compression = Compression;
    if (Bits <= 8)
        F.Palette = Table(std::max(Bits, 1));
    if (Compression == 3 || Compression == 6) {
        if (Bits == 16)
            F.Masks = {0xF800, 0x07E0, 0x001F};
        else
            F.Masks = {0xFF0000, 0x00FF00, 0x0000FF};
        if (Compression == 6)
            F.Masks.push_back(0);
    }
    if (Compression == 1)
        F.Pixels = {3, 1, 0, 0, 3, 1, 0, 1};
    else if (Compression == 2)
        F.Pixels = {3, 0x11, 0, 0, 3, 0x11, 0, 1};
    else
        F.Pixels = UniformRows(3, 2, Bits);
    return F;
}

TPixel24 UniformColour(int Bits) { return Bits <= 8 ? C1 : White; }

void Add(std::vector<TRow>& Rows, std::string Name, const TBmpShape& F, TExpect E, std::string Keep = {})
{
    Rows.push_back(TRow{std::move(Name), BuildBmp(F), std::move(E), std::move(Keep)});
}

// ---- Running a row -------------------------------------------------------------------

// Observed, a handler counts the notifications; without one, the sheet may
// convert the rows as it reads them.
void Check(const TRow& Row, bool Observed)
{
    SCOPED_TRACE(Row.Name + (Observed ? ", observed" : ", not observed"));
    static const TBytes Known = testsupport::KnownPicture();  // 5 x 3
    TPixelSheet Sheet;
    TMemoryStream KnownStream(Known);
    Sheet.LoadFromStream(KnownStream);
    ASSERT_EQ(Sheet.Width(), 5);
    const std::uint8_t* const KnownRow = Sheet.RowZero();
    const std::int32_t KnownStride = Sheet.RowStride();
    const TBytes KnownBytes(KnownRow - 2 * KnownStride, KnownRow + KnownStride);
    int Notifications = 0;
    if (Observed)
        Sheet.OnChange = [&](TObject*) { ++Notifications; };

    TOutcome Got = TOutcome::Load;
    std::string Rule;
    TMemoryStream Stream(Row.File);
    try {
        Sheet.LoadFromStream(Stream);
        if (Sheet.Empty())
            Got = TOutcome::Empty;
    } catch (const EInvalidGraphic& E) {
        EXPECT_STREQ(E.what(), "Bitmap image is not valid");
        Got = TOutcome::Invalid;
        Rule = E.Detail();
    } catch (const EReadError& E) {
        EXPECT_STREQ(E.what(), "Stream read error");
        Got = TOutcome::ReadError;
        Rule = E.Detail();
    }
    ASSERT_EQ(OutcomeName(Got), std::string(OutcomeName(Row.Expect.Outcome)));
    EXPECT_EQ(Rule, Row.Expect.Rule);

    if (Got == TOutcome::Invalid || Got == TOutcome::ReadError) {
        EXPECT_EQ(Notifications, 0);
        EXPECT_EQ(Sheet.Width(), 5);
        EXPECT_EQ(Sheet.Height(), 3);
        EXPECT_EQ(Sheet.RowZero(), KnownRow);
        EXPECT_EQ(Sheet.RowStride(), KnownStride);
        EXPECT_EQ(std::memcmp(KnownRow - 2 * KnownStride, KnownBytes.data(), KnownBytes.size()), 0);
        return;
    }
    if (Got == TOutcome::Empty) {
        EXPECT_EQ(Notifications, 0);
        EXPECT_EQ(Sheet.Width(), 0);
        EXPECT_EQ(Sheet.Height(), 0);
        return;
    }
    EXPECT_GE(Notifications, Observed ? 1 : 0);
    ASSERT_EQ(Sheet.Width(), Row.Expect.Width);
    ASSERT_EQ(Sheet.Height(), Row.Expect.Height);
    ASSERT_EQ(Sheet.PixelFormat(), TPixelFormat::pf24bit);
    ASSERT_EQ(Sheet.RowStride(), TDib::StrideFor(Sheet.Width(), 24));
    ASSERT_EQ(Sheet.RowZero(), static_cast<std::uint8_t*>(Sheet.ScanLine(0)));
    // The row converters against the per-pixel reference conversion: the sheet's
    // storage, padding included, is what the reference makes of the file's picture.
    {
        TMemoryStream Again(Row.File);
        const std::optional<TDib> Own = ReadBmp(Again);
        ASSERT_TRUE(Own.has_value());
        const TDib Want = ConvertTo24Reference(*Own);
        ASSERT_EQ(Sheet.Dib().SizeInBytes(), Want.SizeInBytes());
        EXPECT_EQ(std::memcmp(Sheet.Dib().Bits.get(), Want.Bits.get(), Want.SizeInBytes()), 0)
            << "not as the reference conversion";
    }
    // Every pixel through the unchecked accessor: the sanitizers watch the bounds.
    std::vector<TPixel24> Seen;
    Seen.reserve(std::size_t(Sheet.Width()) * std::size_t(Sheet.Height()));
    for (std::int32_t Y = 0; Y < Sheet.Height(); ++Y)
        for (std::int32_t X = 0; X < Sheet.Width(); ++X)
            Seen.push_back(Sheet.ReadPixel(X, Y));
    if (!Row.Expect.Pixels.empty()) {
        ASSERT_EQ(Seen.size(), Row.Expect.Pixels.size());
        for (std::size_t I = 0; I < Seen.size(); ++I) {
            SCOPED_TRACE("pixel " + std::to_string(I));
            EXPECT_EQ(Seen[I].Blue, Row.Expect.Pixels[I].Blue);
            EXPECT_EQ(Seen[I].Green, Row.Expect.Pixels[I].Green);
            EXPECT_EQ(Seen[I].Red, Row.Expect.Pixels[I].Red);
        }
    }
}

class HostileFiles : public ::testing::Test {
protected:
    // The sheet's credit notice would go to standard error now and then.
    void SetUp() override
    {
        rtl::SetMessageBoxHandler([](const std::string&, const std::string&) {});
    }
    void TearDown() override { rtl::SetMessageBoxHandler({}); }

    static void RunAll(const std::vector<TRow>& Rows)
    {
        for (const bool Observed : {true, false})
            for (const TRow& Row : Rows)
                Check(Row, Observed);
    }
};

// ---- The tables ----------------------------------------------------------------------

std::vector<TRow> HeaderSizeRows()
{
    std::vector<TRow> Rows;
    for (std::uint32_t Size = 0; Size <= 200; ++Size) {
        TBmpShape F = Uniform(Size, 24, 0, false);
        // The reader goes by the stated size alone: a known one is read, any other
        // refused before anything more is read.
        Add(Rows, "header size " + std::to_string(Size), F,
            KnownHeader(Size) ? Loads(3, 2, All(White)) : Invalid(rule::HeaderSize), Size == 200 ? "header-200" : "");
        if (KnownHeader(Size)) {
            // Cut one byte short of the stated header: cut short inside the headers.
            F.CutAt = 14 + Size - 1;
            Add(Rows, "header size " + std::to_string(Size) + " cut short", F, CutShort(rule::InfoHeaderCut));
        }
    }
    for (std::size_t Cut : {1u, 2u, 5u, 13u, 14u, 15u, 17u})
        Add(
            Rows, "file header cut at " + std::to_string(Cut),
            [&] {
                TBmpShape F = Uniform(40, 24, 0, false);
                F.CutAt = Cut;
                return F;
            }(),
            CutShort(Cut < 14 ? rule::FileHeaderCut : rule::InfoHeaderCut));  // the file header is 14 bytes
    Add(
        Rows, "zero-length file",
        [] {
            TBmpShape F;
            F.CutAt = 0;
            return F;
        }(),
        TExpect{TOutcome::Empty, 0, 0, {}, {}}, "empty");
    for (const char* Sig : {"BA", "MB", "bm", "\x00\x00"}) {
        TBmpShape F = Uniform(40, 24, 0, false);
        F.Signature = std::string(Sig, 2);
        Add(Rows, std::string("signature ") + (Sig[0] ? Sig : "NUL"), F, Invalid(rule::Signature));
    }
    {
        TBmpShape F = Uniform(40, 24, 0, false);
        F.Signature = "XM";
        F.CutAt = 1;
        Add(Rows, "one byte, not a signature", F, Invalid(rule::Signature));
    }
    return Rows;
}

// Every depth 0..64 with every compression 0..12, bottom-up and top-down, in the
// common header, the full OS/2 one and the newest one; and every depth in the
// 12-byte header, which has no compression field.
std::vector<TRow> DepthCompressionRows()
{
    std::vector<TRow> Rows;
    for (std::uint32_t HeaderSize : {40u, 64u, 124u})
        for (bool TopDown : {false, true})
            for (int Bits = 0; Bits <= 64; ++Bits)
                for (std::uint32_t Compression = 0; Compression <= 12; ++Compression) {
                    const char* Rule = PairRule(HeaderSize, Bits, Compression, TopDown);
                    std::string Keep;
                    if (HeaderSize == 40 && !TopDown && Compression == 0 && Bits == 64)
                        Keep = "bits-64";
                    if (HeaderSize == 40 && !TopDown && Compression == 4 && Bits == 24)
                        Keep = "jpeg";
                    if (HeaderSize == 40 && TopDown && Compression == 1 && Bits == 8)
                        Keep = "rle8-topdown";
                    Add(Rows,
                        "header " + std::to_string(HeaderSize) + (TopDown ? " top-down" : " bottom-up") + ", " +
                            std::to_string(Bits) + " bits, compression " + std::to_string(Compression),
                        Uniform(HeaderSize, Bits, Compression, TopDown),
                        Rule ? Invalid(Rule) : Loads(3, 2, All(UniformColour(Bits))), Keep);
                }
    for (int Bits = 0; Bits <= 64; ++Bits)
        Add(Rows, "12-byte header, " + std::to_string(Bits) + " bits", Uniform(12, Bits, 0, false),
            ReadableDepth(Bits) ? Loads(3, 2, All(UniformColour(Bits))) : Invalid(rule::BitCount));
    return Rows;
}

// A black Width x Height picture with Count white rows from row First.
std::vector<TPixel24> Band(std::int32_t Width, std::int32_t Height, std::int32_t First, std::int32_t Count)
{
    std::vector<TPixel24> P(std::size_t(Width) * std::size_t(Height), K);
    std::fill_n(P.begin() + std::ptrdiff_t(First) * Width, std::size_t(Count) * std::size_t(Width), White);
    return P;
}

std::vector<TRow> DimensionRows()
{
    std::vector<TRow> Rows;
    constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();
    struct TCase {
        const char* Name;
        std::int32_t Width, Height;
        int Bits;
        TExpect Expect;
        const char* Keep;
    };
    // clang-format off
    const TCase Cases[] = {
        {"height INT32_MIN", 3, Min, 24, Invalid(rule::HeightRange), "height-int32-min"},
        {"height -2: top-down", 3, -2, 24, Loads(3, 2, All(White)), ""},
        {"height -1", 3, -1, 24, Loads(3, 1, All(White, 3)), ""},
        {"height INT32_MIN + 1", 1, Min + 1, 24, Invalid(rule::TooLarge), ""},
        {"width INT32_MIN", Min, 2, 24, Invalid(rule::Width), ""},
        {"width 0", 0, 2, 24, Invalid(rule::Width), ""},
        {"height 0", 3, 0, 24, Invalid(rule::Height), ""},
        {"width and height 0", 0, 0, 24, Invalid(rule::Width), ""},
        {"width -3", -3, 2, 24, Invalid(rule::Width), ""},
        {"width INT32_MAX", Max, 1, 24, Invalid(rule::TooLarge), ""},
        {"height INT32_MAX", 1, Max, 24, Invalid(rule::TooLarge), ""},
        {"1-bit width INT32_MAX: small at its depth, not at 24 bits", Max, 1, 1, Invalid(rule::TooLarge), ""},
        // 4 bytes a row at 24 bits: 2^29 rows is one byte past the storage limit.
        {"24-bit storage one step past the limit", 1, 1 << 29, 24, Invalid(rule::TooLarge), ""},
        {"width times height overflows 32 bits", 65536, 65536, 24, Invalid(rule::TooLarge), ""},
        // Pixel data for two rows only: the rest are black.
        {"top-down 3 x 5000 with two rows in the file", 3, -5000, 24, Loads(3, 5000, Band(3, 5000, 0, 2)), "topdown-tall-cut"},
        {"bottom-up 3 x 5000 with two rows in the file", 3, 5000, 24, Loads(3, 5000, Band(3, 5000, 4998, 2)), ""},
    };
    // clang-format on
    for (const TCase& C : Cases) {
        TBmpShape F = Uniform(40, C.Bits, 0, false);
        F.Width = C.Width;
        F.Height = C.Height;
        Add(Rows, C.Name, F, C.Expect, C.Keep);
    }
    // The 12-byte header's sizes are unsigned 16-bit: 65535 rows is a tall picture.
    {
        TBmpShape F = Uniform(12, 24, 0, false);
        F.Width = 1;
        F.Height = 0xFFFF;
        F.Pixels = TBytes(4 * 3, 0xFF);
        Add(Rows, "12-byte header, 1 x 65535, three rows present", F, Loads(1, 65535, Band(1, 65535, 65532, 3)),
            "os2-tall");
        F.Width = 0;
        Add(Rows, "12-byte header, width 0", F, Invalid(rule::Width));
    }
    for (std::uint16_t Planes : {0, 2, 3, 0xFFFF}) {
        TBmpShape F = Uniform(40, 24, 0, false);
        F.Planes = Planes;
        Add(Rows, "planes " + std::to_string(Planes), F, Invalid(rule::Planes), "");
        TBmpShape G = Uniform(12, 8, 0, false);
        G.Planes = Planes;
        Add(Rows, "12-byte header, planes " + std::to_string(Planes), G, Invalid(rule::Planes));
    }
    return Rows;
}

std::vector<TRow> OffsetAndSizeRows()
{
    std::vector<TRow> Rows;
    // An offset that cannot be right is ignored: the pixels follow the table.
    for (std::uint32_t Offset : {0u, 1u, 14u, 20u, 53u}) {
        TBmpShape F = Uniform(40, 8, 0, false);
        F.Offset = Offset;
        Add(Rows, "8-bit, pixel offset " + std::to_string(Offset) + " inside the headers", F, Loads(3, 2, All(C1)), "");
        TBmpShape G = Uniform(40, 24, 0, false);
        G.Offset = Offset;
        Add(Rows, "24-bit, pixel offset " + std::to_string(Offset) + " inside the headers", G, Loads(3, 2, All(White)));
    }
    {
        // Inside the table: the table is as long as the offset leaves room for
        // (none here, so every index is black), the pixels start there.
        TBmpShape F = Uniform(40, 8, 0, false);
        F.Offset = 14 + 40 + 1;
        Add(Rows, "8-bit, pixel offset inside the colour table", F, Loads(3, 2, All(K)));
        // Four entries, then the pixels: a short table that the offset tells of.
        F.Palette = Table(8, 4);
        F.Offset = 14 + 40 + 16;
        Add(Rows, "8-bit, four-entry table ended by the offset", F, Loads(3, 2, All(C1)));
    }
    for (const TBmpShape& F : {Uniform(40, 24, 0, false), Uniform(40, 4, 2, false)}) {
        const std::uint32_t End = std::uint32_t(BuildBmp(F).size());
        for (std::uint32_t Offset : {End, End + 1, 100000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
            TBmpShape G = F;
            G.Offset = Offset;
            Add(Rows,
                std::string(F.Compression == 2 ? "RLE4" : "24-bit") + ", pixel offset " + std::to_string(Offset) +
                    " at or past the end",
                G, Loads(3, 2, All(K)), Offset == 0xFFFFFFFFu && F.Compression == 0 ? "offset-past-end" : "");
        }
    }
    // The file-size field is not trusted, whichever way it lies.
    for (std::uint32_t Size : {0u, 1u, 30u, 100000u, 0xFFFFFFFFu}) {
        TBmpShape F = Uniform(40, 24, 0, false);
        F.FileSize = Size;
        Add(Rows, "file-size field " + std::to_string(Size), F, Loads(3, 2, All(White)));
        TBmpShape G = Uniform(40, 8, 1, false);
        G.FileSize = Size;
        Add(Rows, "RLE8, file-size field " + std::to_string(Size), G, Loads(3, 2, All(C1)), "");
    }
    {
        // Pixel data cut short loads; the rows the file lacks are black.
        TBmpShape F = Uniform(40, 24, 0, false);
        F.CutAt = 14 + 40 + BmpStride(3, 24);
        Add(Rows, "bottom-up, the bottom row only", F, Loads(3, 2, {K, K, K, White, White, White}));
        F.Height = -2;
        Add(Rows, "top-down, the top row only", F, Loads(3, 2, {White, White, White, K, K, K}));
        F.CutAt = 14 + 40 + 4;
        Add(Rows, "top-down, cut inside the second pixel", F, Loads(3, 2, {White, TPixel24{255, 0, 0}, K, K, K, K}));
        TBmpShape G = Uniform(40, 2, 0, true);
        G.CutAt = 14 + 40 + 16 + 4;
        Add(Rows, "2-bit top-down, the top row only", G, Loads(3, 2, {C1, C1, C1, K, K, K}));
        TBmpShape H = Uniform(40, 8, 0, false);
        H.Pixels.clear();
        Add(Rows, "8-bit, the file ends with the table", H, Loads(3, 2, All(K)));
    }
    return Rows;
}

std::vector<TRow> ColourTableRows()
{
    std::vector<TRow> Rows;
    struct TCase {
        const char* Name;
        int Bits;
        std::uint32_t ColoursUsed;
        std::size_t Entries;  // in the file
        TExpect Expect;
        const char* Keep;
    };
    // clang-format off
    const TCase Cases[] = {
        // Past the depth: only the entries a pixel can index are used.
        {"8-bit, 300 colours used, all in the file", 8, 300, 300, Loads(3, 2, All(C1)), ""},
        {"4-bit, 17 colours used, all in the file", 4, 17, 17, Loads(3, 2, All(C1)), ""},
        {"1-bit, 256 colours used, all in the file", 1, 256, 256, Loads(3, 2, All(C1)), ""},
        {"24-bit, 5 colours used, all in the file", 24, 5, 5, Loads(3, 2, All(White)), ""},
        // A stated count the file cannot hold: cut short in its headers.
        {"8-bit, 1000000 colours used", 8, 1000000, 256, CutShort(rule::ColourCount), ""},
        {"8-bit, 0xFFFFFFFF colours used", 8, 0xFFFFFFFF, 256, CutShort(rule::ColourCount), "colours-ffffffff"},
        {"8-bit, 300 colours used, 256 in the file", 8, 300, 256, CutShort(rule::ColourCount), ""},
        {"24-bit, 1000000 colours used", 24, 1000000, 0, CutShort(rule::ColourCount), ""},
        {"1-bit, 65535 colours used", 1, 0xFFFF, 2, CutShort(rule::ColourCount), ""},
        // A count below the depth: the rest of the table is black.
        {"8-bit, 1 colour used", 8, 1, 1, Loads(3, 2, All(K)), ""},
    };
    // clang-format on
    for (const TCase& C : Cases) {
        TBmpShape F = Uniform(40, C.Bits, 0, false);
        F.ColoursUsed = C.ColoursUsed;
        F.Palette = C.Entries != 0 ? Table(C.Bits, C.Entries) : std::vector<std::uint32_t>{};
        // For the refused ones the table is all the file has, pixels included.
        if (C.Expect.Outcome != TOutcome::Load)
            F.Pixels.clear();
        Add(Rows, C.Name, F, C.Expect, C.Keep);
    }
    {
        // Two entries, pixels 1, 5, 1: index 5 has no entry and is black.
        TBmpShape F = Uniform(40, 8, 0, false);
        F.ColoursUsed = 2;
        F.Palette = Table(8, 2);
        F.Pixels = {1, 5, 1, 0, 5, 1, 5, 0};
        Add(Rows, "8-bit, 2 colours used, pixels past them", F, Loads(3, 2, {K, C1, K, C1, K, C1}));
    }
    // A table cut short, with and without a count.
    for (std::size_t Cut : {0u, 1u, 100u, 255u}) {
        TBmpShape F = Uniform(40, 8, 0, false);
        F.CutAt = 14 + 40 + 4 * Cut + 2;
        F.Pixels.clear();
        Add(Rows, "8-bit table cut after " + std::to_string(Cut) + " entries", F, CutShort(rule::TableCut),
            Cut == 100 ? "table-cut" : "");
        // A stated count has to fit in the file before any of the table is read.
        F.ColoursUsed = 256;
        Add(Rows, "8-bit table of 256 stated, cut after " + std::to_string(Cut) + " entries", F,
            CutShort(rule::ColourCount));
        TBmpShape G = Uniform(12, 8, 0, false);
        G.CutAt = 14 + 12 + 3 * Cut + 1;
        G.Pixels.clear();
        Add(Rows, "12-byte header, table cut after " + std::to_string(Cut) + " entries", G, CutShort(rule::TableCut));
    }
    return Rows;
}

std::vector<TRow> MaskRows()
{
    std::vector<TRow> Rows;
    struct TCase {
        const char* Name;
        int Bits;
        std::uint32_t HeaderSize, Compression;
        std::vector<std::uint32_t> Masks;
        std::uint32_t Pixel;
        TPixel24 Expect;
        const char* Keep;
    };
    // clang-format off
    const TCase Cases[] = {
        {"16-bit, all masks zero", 16, 40, 3, {0, 0, 0}, 0xFFFF, K, "masks-zero"},
        {"32-bit, all masks zero", 32, 40, 3, {0, 0, 0}, 0xFFFFFFFF, K, ""},
        // A channel with every bit of its mask set is full, however the masks lie.
        {"16-bit, three masks the same", 16, 40, 3, {0xFFFF, 0xFFFF, 0xFFFF}, 0xFFFF, White, ""},
        {"16-bit, overlapping masks", 16, 40, 3, {0xFF00, 0x0FF0, 0x00FF}, 0xFFFF, White, ""},
        {"16-bit, masks with holes", 16, 40, 3, {0x5555, 0xAAAA, 0x8001}, 0xFFFF, White, "masks-holes"},
        {"32-bit, masks 32 bits wide", 32, 40, 3, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 0xFFFFFFFF, White, ""},
        {"32-bit, masks 32 bits wide, pixel 0", 32, 40, 3, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 0, K, ""},
        {"32-bit, one-bit masks at the top", 32, 40, 3, {0x80000000, 0x40000000, 0x20000000}, 0xE0000000, White, ""},
        // A mask wholly above a 16-bit pixel gives nothing.
        {"16-bit, red mask above the pixel", 16, 40, 3, {0xFFFF0000, 0x07E0, 0x001F}, 0xFFFF, TPixel24{255, 255, 0}, ""},
        {"16-bit, masks in a 52-byte header", 16, 52, 3, {0xF800, 0x07E0, 0x001F}, 0xFFFF, White, ""},
        {"32-bit, alpha bit fields in a 56-byte header", 32, 56, 6, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 0xFFFFFF, White, ""},
        {"32-bit, alpha bit fields after a 40-byte header", 32, 40, 6, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 0xFFFFFF, White, ""},
        {"16-bit, bit fields in a 108-byte header", 16, 108, 3, {0, 0, 0x001F}, 0x001F, TPixel24{255, 0, 0}, ""},
    };
    // clang-format on
    for (const TCase& C : Cases) {
        TBmpShape F = Uniform(C.HeaderSize, C.Bits, C.Compression, false);
        F.Masks = C.Masks;
        const std::size_t Bytes = std::size_t(C.Bits / 8);
        F.Pixels.assign(BmpStride(3, C.Bits) * 2, 0);
        for (std::size_t Y = 0; Y < 2; ++Y)
            for (std::size_t X = 0; X < 3; ++X)
                for (std::size_t I = 0; I < Bytes; ++I)
                    F.Pixels[Y * BmpStride(3, C.Bits) + X * Bytes + I] = std::uint8_t(C.Pixel >> (8 * I));
        Add(Rows, C.Name, F, Loads(3, 2, All(C.Expect)), C.Keep);
    }
    for (std::size_t Cut : {0u, 4u, 11u}) {
        TBmpShape F = Uniform(40, 16, 3, false);
        F.CutAt = 14 + 40 + Cut;
        Add(Rows, "bit-field masks cut after " + std::to_string(Cut) + " bytes", F, CutShort(rule::MasksCut));
    }
    return Rows;
}

std::vector<TRow> RleRows()
{
    std::vector<TRow> Rows;
    struct TCase {
        const char* Name;
        bool Four;
        TBytes Data;
        std::vector<TPixel24> Expect;  // row 0 (the top) first
        const char* Keep;
    };
    // clang-format off
    const TCase Cases[] = {
        {"run past the right edge", false, {200, 1, 0, 0, 2, 2, 0, 1}, {C2, C2, K, C1, C1, C1}, ""},
        {"absolute run past the right edge", false, {0, 5, 1, 2, 3, 1, 2, 0, 0, 0, 1, 1, 0, 1}, {C1, K, K, C1, C2, C3}, ""},
        {"delta past the right edge, then a run", false, {0, 2, 255, 0, 1, 2, 0, 0, 1, 3, 0, 1}, {C3, K, K, K, K, K}, ""},
        {"delta past the last row", false, {1, 1, 0, 2, 0, 255, 1, 2, 0, 1}, {K, K, K, C1, K, K}, "rle8-delta-up"},
        {"delta far past both edges", false, {0, 2, 255, 255, 0, 2, 255, 255, 3, 1, 0, 1}, All(K), ""},
        {"ends of line past the last row", false, {0, 0, 0, 0, 0, 0, 0, 0, 3, 1, 0, 0, 3, 1}, All(K), ""},
        {"no end-of-bitmap code", false, {3, 1, 0, 0, 3, 2}, {C2, C2, C2, C1, C1, C1}, "rle8-no-eob"},
        {"ends inside an absolute run", false, {0, 4, 1, 2}, {K, K, K, C1, C2, K}, ""},
        {"ends before an absolute run's padding", false, {0, 3, 1, 2, 3}, {K, K, K, C1, C2, C3}, ""},
        {"ends after an escape byte", false, {3, 1, 0}, {K, K, K, C1, C1, C1}, ""},
        {"ends inside a delta", false, {3, 1, 0, 2, 1}, {K, K, K, C1, C1, C1}, ""},
        {"ends after a count", false, {3}, All(K), ""},
        {"no data at all", false, {}, All(K), ""},
        {"data after the end-of-bitmap code", false, {3, 1, 0, 1, 3, 2}, {K, K, K, C1, C1, C1}, ""},
        {"RLE4 run past the right edge", true, {200, 0x12, 0, 0, 5, 0x33, 0, 1}, {C3, C3, C3, C1, C2, C1}, "rle4-run-past-edge"},
        {"RLE4 absolute run past the right edge", true, {0, 7, 0x12, 0x31, 0x23, 0x12, 0, 1}, {K, K, K, C1, C2, C3}, ""},
        {"RLE4 delta past the last row", true, {0, 2, 1, 1, 2, 0x33, 0, 2, 0, 200, 1, 0x11}, {K, C3, C3, K, K, K}, ""},
        {"RLE4 no end-of-bitmap code", true, {3, 0x22, 0, 0, 0, 3, 0x12, 0x30}, {C1, C2, C3, C2, C2, C2}, ""},
        {"RLE4 ends inside an absolute run", true, {0, 6, 0x12}, {K, K, K, C1, C2, K}, ""},
    };
    // clang-format on
    for (const TCase& C : Cases) {
        TBmpShape F = Uniform(40, C.Four ? 4 : 8, C.Four ? 2 : 1, false);
        F.Pixels = C.Data;
        Add(Rows, std::string(C.Four ? "" : "RLE8 ") + C.Name, F, Loads(3, 2, C.Expect), C.Keep);
    }
    {
        // A wide run in a wide picture reaches the edge and no further.
        TBmpShape F = Uniform(40, 8, 1, false);
        F.Width = 1000;
        F.Height = 1;
        F.Pixels = {255, 1, 255, 1, 255, 1, 255, 1, 0, 255, 1};
        F.Pixels.resize(F.Pixels.size() + 255, 2);
        F.Pixels.push_back(0);  // padding of the odd absolute run
        Add(Rows, "RLE8 runs and an absolute run past the edge of a 1000-pixel row", F, Loads(1000, 1));
    }
    return Rows;
}

TEST_F(HostileFiles, HeaderSizesAndSignatures) { RunAll(HeaderSizeRows()); }
TEST_F(HostileFiles, EveryDepthWithEveryCompression) { RunAll(DepthCompressionRows()); }
TEST_F(HostileFiles, DimensionsAndPlanes) { RunAll(DimensionRows()); }
TEST_F(HostileFiles, PixelOffsetsFileSizesAndCutPixels) { RunAll(OffsetAndSizeRows()); }
TEST_F(HostileFiles, ColourCountsAndShortTables) { RunAll(ColourTableRows()); }
TEST_F(HostileFiles, BitFieldMasks) { RunAll(MaskRows()); }
TEST_F(HostileFiles, RleRunsDeltasAndEndings) { RunAll(RleRows()); }

// Not a check: with PIXELSHEET_HOSTILE_OUT set, writes the marked rows as files
// for the window tests.
TEST_F(HostileFiles, WriteMarkedRows)
{
    const char* Dir = std::getenv("PIXELSHEET_HOSTILE_OUT");
    if (!Dir)
        GTEST_SKIP() << "PIXELSHEET_HOSTILE_OUT not set";
    for (auto Make :
         {HeaderSizeRows, DepthCompressionRows, DimensionRows, OffsetAndSizeRows, ColourTableRows, MaskRows, RleRows})
        for (const TRow& Row : Make())
            if (!Row.Keep.empty()) {
                std::ofstream Out(std::string(Dir) + "/hostile-" + Row.Keep + ".bmp", std::ios::binary);
                Out.write(reinterpret_cast<const char*>(Row.File.data()), std::streamsize(Row.File.size()));
                ASSERT_TRUE(Out.good()) << Row.Keep;
            }
}

}  // namespace
