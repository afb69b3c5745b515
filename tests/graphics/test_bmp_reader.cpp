// The BMP reader on small files built here, field by field, so each case shows
// exactly which part of a file it is about.

#include <pixelsheet/graphics/Bmp.h>
#include <pixelsheet/graphics/Graphics.h>
#include <pixelsheet/rtl/Exception.h>
#include <pixelsheet/rtl/Parallel.h>

#include "Bands.h"
#include "BmpBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

using namespace pixelsheet;

// ---- Allocation watch ------------------------------------------------------------
// The global allocation functions are replaced so that a test can see the largest
// single block asked for: a refused header must be refused before its storage is.

namespace {
// Largest single size that Allocate has been asked for since a test last reset it. It is atomic
// because banded loads allocate on several threads at once.
std::atomic<std::size_t> GLargestBlock{0};
// Blocks of at least this many bytes are refused (as the system would, without
// the memory).
std::atomic<std::size_t> GFailFrom{~std::size_t(0)};
}  // namespace

namespace testsupport {
// Out of line, so the compiler does not pair the malloc/free inside with the
// operator new/delete calls around them and warn of a mismatch.
[[gnu::noinline]] void* Allocate(std::size_t Size, std::size_t Align)
{
    // Raises the recorded maximum only when Size is larger. On failure compare_exchange_weak
    // reloads Seen, so the loop ends once any thread has stored a value at least as large. For
    // example, Seen 100 and Size 300 stores 300, while Size 50 stores nothing.
    std::size_t Seen = GLargestBlock.load();
    while (Size > Seen && !GLargestBlock.compare_exchange_weak(Seen, Size)) {}
    // The request is counted in GLargestBlock before it is refused, so a refused block still shows
    // as the largest one asked for. With the default limit of all ones, only a request of SIZE_MAX
    // is refused.
    if (Size >= GFailFrom.load())
        return nullptr;
    void* P = nullptr;
    // posix_memalign needs an alignment of at least a pointer's size, hence the max with
    // max_align_t. A zero-byte request is made a one-byte one, so it still returns a distinct
    // non-null block. Any failure is reported as nullptr.
    return ::posix_memalign(&P, std::max(Align, alignof(std::max_align_t)), Size == 0 ? 1 : Size) == 0 ? P : nullptr;
}
// Blocks come from posix_memalign, so free is the matching release.
[[gnu::noinline]] void Release(void* P) noexcept { std::free(P); }
}  // namespace testsupport

#include "ReplacedNew.h"

namespace {

// ---- Files ---------------------------------------------------------------------

using testsupport::TBmpShape;
using testsupport::TBytes;

// Every file here has a file-size field that lies: the reader must never trust it.
TBytes Build(TBmpShape S)
{
    // Set only where unset, rather than assigned from its own value_or, which GCC
    // 12 may take for a read of an unset payload (-Wmaybe-uninitialized).
    if (!S.FileSize)
        S.FileSize = 12345;
    // Only the file-size field is forced here; every other field keeps whatever the caller's shape
    // set.
    return testsupport::BuildBmp(S);
}

// 24-bit rows as stored in the file, each padded to 4 bytes.
TBytes Rows24(std::initializer_list<std::initializer_list<std::uint32_t>> Rows)
{
    // Stored order is blue, green, red: the low byte of 0xRRGGBB comes first, so Red (0xFF0000) is
    // written as 00 00 FF.
    TBytes B;
    for (const auto& Row : Rows) {
        for (std::uint32_t C : Row) {
            B.push_back(std::uint8_t(C));
            B.push_back(std::uint8_t(C >> 8));
            B.push_back(std::uint8_t(C >> 16));
        }
        // Every earlier row already ends on a multiple of 4, so the total size gives this row's
        // padding. Two pixels take 6 bytes, which pads to 8.
        while (B.size() % 4 != 0)
            B.push_back(0);
    }
    return B;
}

// A is taken by value, so the caller's copy is left as it was and the joined bytes are returned.
TBytes Concat(TBytes A, const TBytes& B)
{
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

// Prefix moves the stream past leading bytes before the reader starts, so the reader must count
// the file's offsets from there and not from zero.
std::optional<TDib> Read(const TBytes& Bytes, std::size_t Prefix = 0)
{
    TMemoryStream Stream(Bytes);
    Stream.SetPosition(std::int64_t(Prefix));
    return ReadBmp(Stream);
}

using TRows = std::vector<std::vector<std::uint32_t>>;

// The picture at 24 bits as 0xRRGGBB, top row first, through the storage's own
// row addressing (so a top-down file kept top-down would show upside down).
TRows Colours(const TDib& Dib)
{
    // Every depth is first converted to 24 bits, so palette, bit-field and RLE results can all be
    // compared as plain colours.
    const TDib D = ConvertTo24(Dib);
    TRows Out(std::size_t(D.Height));
    for (std::int32_t Y = 0; Y < D.Height; ++Y)
        for (std::int32_t X = 0; X < D.Width; ++X) {
            const std::uint8_t* P = D.Row(Y) + 3 * X;
            // Storage holds blue, green, red, so P[2] is red and P[0] is blue. The result is
            // packed back into 0xRRGGBB to match the constants below.
            Out[std::size_t(Y)].push_back(std::uint32_t(P[2]) << 16 | std::uint32_t(P[1]) << 8 | P[0]);
        }
    return Out;
}

// The inks differ in every channel, so a wrong palette index, or a channel taken from the wrong
// byte, shows up as a different colour.
constexpr std::uint32_t Red = 0xFF0000, Green = 0x00FF00, Blue = 0x0000FF, White = 0xFFFFFF;
constexpr std::uint32_t Ink0 = 0x102030, Ink1 = 0x405060, Ink2 = 0x708090, Ink3 = 0xA0B0C0;

// ---- Decoding --------------------------------------------------------------------

struct TDecodeCase {
    // Printed through SCOPED_TRACE, so a failing assertion names its case.
    const char* Name;
    TBmpShape Shape;
    // Not always the file's depth: a 2-bit file is kept at 4 bits.
    int BitCount;  // of the storage
    // Expected colours, top row first. In the first case the file's first stored row {Red, Green}
    // is its bottom row, so the expected value lists {Blue, White} first.
    TRows Expected;
    // Bytes of 0x5A placed before the file. Read is started at this position, so the header's
    // offsets must be taken from here.
    std::size_t Prefix = 0;  // junk before the file in the stream
};

// clang-format off
const TDecodeCase DecodeCases[] = {
    {"24-bit bottom-up", {.Pixels = Rows24({{Red, Green}, {Blue, White}})}, 24, {{Blue, White}, {Red, Green}}},
    {"24-bit top-down is flipped into bottom-up rows",
     {.Height = -2, .Pixels = Rows24({{Blue, White}, {Red, Green}})}, 24, {{Blue, White}, {Red, Green}}},
    {"8-bit top-down, short table padded with black",
     {.Width = 3, .Height = -2, .BitCount = 8, .ColoursUsed = 3, .Palette = {Ink0, Ink1, Ink2},
      .Pixels = {0, 1, 2, 0, 3, 255, 1, 0}},
     8, {{Ink0, Ink1, Ink2}, {0, 0, Ink1}}},
    {"1-bit, more than a byte wide",
     {.Width = 10, .Height = 1, .BitCount = 1, .Palette = {Ink0, Ink1}, .Pixels = {0xB3, 0x80, 0, 0}},
     1, {{Ink1, Ink0, Ink1, Ink1, Ink0, Ink0, Ink1, Ink1, Ink1, Ink0}}},
    {"4-bit", {.Width = 3, .Height = 1, .BitCount = 4, .Palette = {Ink0, Ink1, Ink2, Ink3}, .Pixels = {0x12, 0x30, 0, 0}},
     4, {{Ink1, Ink2, Ink3}}},
    {"2-bit widened to 4-bit indices",
     {.Width = 5, .Height = 1, .BitCount = 2, .Palette = {Ink0, Ink1, Ink2, Ink3}, .Pixels = {0x1B, 0x80, 0, 0}},
     4, {{Ink0, Ink1, Ink2, Ink3, Ink2}}},
    {"16-bit defaults to 5-5-5, top bit ignored",
     {.Width = 2, .Height = 1, .BitCount = 16, .Pixels = {0xFF, 0xFF, 0x10, 0x00}}, 16, {{White, 0x000084}}},
    {"16-bit 5-6-5 masks after a 40-byte header",
     {.Width = 2, .Height = 1, .BitCount = 16, .Compression = 3, .Masks = {0xF800, 0x07E0, 0x001F},
      .Pixels = {0x00, 0xF8, 0x20, 0x00}},
     16, {{Red, 0x000400}}},
    {"16-bit masks inside a 52-byte header",
     {.HeaderSize = 52, .Width = 1, .Height = 1, .BitCount = 16, .Compression = 3,
      .Masks = {0x001F, 0x07E0, 0xF800}, .Pixels = {0x1F, 0x00, 0, 0}},
     16, {{Red}}},
    {"32-bit defaults, unused byte ignored",
     {.Width = 1, .Height = 1, .BitCount = 32, .Pixels = {0x10, 0x20, 0x30, 0xFF}}, 32, {{0x302010}}},
    {"32-bit masks inside a 124-byte header",
     {.HeaderSize = 124, .Width = 1, .Height = 1, .BitCount = 32, .Compression = 3,
      .Masks = {0xFF000000, 0x00FF0000, 0x0000FF00}, .Pixels = {0x00, 0x10, 0x20, 0x30}},
     32, {{0x302010}}},
    {"32-bit, four masks after a 40-byte header (compression 6)",
     {.Width = 1, .Height = 1, .BitCount = 32, .Compression = 6, .Masks = {0xFF, 0xFF00, 0xFF0000, 0xFF000000},
      .Pixels = {0x10, 0x20, 0x30, 0x40}},
     32, {{0x102030}}},
    {"masks in a 108-byte header ignored without bit fields",
     {.HeaderSize = 108, .Width = 1, .Height = 1, .BitCount = 32, .Masks = {0xFF, 0xFF00, 0xFF0000},
      .Pixels = {0x10, 0x20, 0x30, 0x40}},
     32, {{0x302010}}},
    {"12-byte header: 3-byte entries, table as long as the offset allows",
     {.HeaderSize = 12, .Width = 2, .Height = 1, .BitCount = 8, .Palette = {Ink0, Ink1}, .Pixels = {1, 0, 0, 0}},
     8, {{Ink1, Ink0}}},
    {"16-byte header: 4-byte entries, table as long as the offset allows",
     {.HeaderSize = 16, .Width = 2, .Height = 1, .BitCount = 8, .Palette = {Ink0, Ink1}, .Pixels = {1, 0, 0, 0}},
     8, {{Ink1, Ink0}}},
    {"64-byte header",
     {.HeaderSize = 64, .Width = 2, .Height = 1, .BitCount = 8, .ColoursUsed = 2, .Palette = {Ink0, Ink1},
      .Pixels = {1, 0, 0, 0}},
     8, {{Ink1, Ink0}}},
    {"40-byte header, no count: the offset cuts the table",
     {.Width = 3, .Height = 1, .BitCount = 8, .Palette = {Ink0, Ink1}, .Pixels = {1, 0, 2, 0}}, 8, {{Ink1, Ink0, 0}}},
    {"junk between the table and the pixels",
     {.Width = 2, .Height = 1, .BitCount = 8, .ColoursUsed = 2, .Palette = {Ink0, Ink1}, .Junk = 7,
      .Pixels = {1, 0, 0, 0}},
     8, {{Ink1, Ink0}}},
    {"offset 0: the pixels follow the table",
     {.Width = 2, .Height = 1, .BitCount = 8, .ColoursUsed = 2, .Palette = {Ink0, Ink1}, .Offset = 0,
      .Pixels = {1, 0, 0, 0}},
     8, {{Ink1, Ink0}}},
    {"offset inside the headers: the pixels follow the table",
     {.Width = 2, .Height = 1, .BitCount = 8, .ColoursUsed = 2, .Palette = {Ink0, Ink1}, .Offset = 20,
      .Pixels = {1, 0, 0, 0}},
     8, {{Ink1, Ink0}}},
    {"colours-used above the depth: the surplus is skipped",
     {.Width = 2, .Height = 1, .BitCount = 1, .ColoursUsed = 4, .Palette = {Ink0, Ink1, Ink2, Ink3}, .Pixels = {0x40, 0, 0, 0}},
     1, {{Ink0, Ink1}}},
    {"offsets count from where the file starts in the stream",
     {.Width = 2, .Height = 1, .BitCount = 8, .ColoursUsed = 2, .Palette = {Ink0, Ink1}, .Junk = 3,
      .Pixels = {1, 0, 0, 0}},
     8, {{Ink1, Ink0}}, 9},
    {"24-bit cut short: the bottom rows present, the rest black",
     {.Height = 3, .Pixels = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0}}, 24, {{0, 0}, {Blue, 0}, {Red, Green}}},
    {"24-bit top-down cut short: the top rows present, the rest black",
     {.Height = -3, .Pixels = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0}}, 24, {{Red, Green}, {Blue, 0}, {0, 0}}},
    {"2-bit cut short", {.Width = 2, .Height = 2, .BitCount = 2, .Palette = {Ink0, Ink1, Ink2, Ink3}, .Pixels = {0xE0, 0, 0}},
     4, {{Ink0, Ink0}, {Ink3, Ink2}}},
    {"offset past the end: no pixels at all",
     {.Width = 2, .Height = 2, .BitCount = 8, .ColoursUsed = 2, .Palette = {Ink0, Ink1}, .Offset = 5000}, 8,
     {{Ink0, Ink0}, {Ink0, Ink0}}},
};
// clang-format on

TEST(BmpReader, DecodesEachLayoutIntoBottomUpStorage)
{
    // In "1-bit, more than a byte wide", 0xB3 is 10110011 and the top bits of 0x80 are 10, giving
    // indices 1,0,1,1,0,0,1,1,1,0 across the ten pixels. In the short-table 8-bit case, indices 3
    // and 255 lie past the three entries and come out black.
    for (const TDecodeCase& Case : DecodeCases) {
        SCOPED_TRACE(Case.Name);
        // The prefix bytes are prepended to the built file, and the same count is passed to Read
        // as the start position.
        const TBytes Bytes = Concat(TBytes(Case.Prefix, 0x5A), Build(Case.Shape));
        const std::optional<TDib> Dib = Read(Bytes, Case.Prefix);
        // An ASSERT inside the loop returns from the test, so the cases after a failed one are not
        // run.
        ASSERT_TRUE(Dib.has_value());
        EXPECT_EQ(Dib->BitCount, Case.BitCount);
        // The storage stride must follow TDib's own rule for the kept depth, not the file's row
        // padding.
        EXPECT_EQ(Dib->Stride, TDib::StrideFor(Dib->Width, Dib->BitCount));
        if (Dib->BitCount <= 8) {
            // Palette storage always has 2^BitCount entries, however short the file's table. An
            // 8-bit file with three colours still gets 256 entries, the rest black.
            EXPECT_EQ(Dib->Palette.size(), std::size_t(1) << Dib->BitCount);
        }
        EXPECT_EQ(Colours(*Dib), Case.Expected);
    }
}

TEST(BmpReader, NothingLeftInTheStreamIsNoPicture)
{
    // An empty stream, and a stream already at its end, give no picture rather than an exception.
    // A single byte does throw: it is the "one byte" refusal below.
    EXPECT_FALSE(Read({}).has_value());
    const TBytes File = Build({.Pixels = Rows24({{Red, Green}, {Blue, White}})});
    EXPECT_FALSE(Read(File, File.size()).has_value());
}

// ---- Refusals ----------------------------------------------------------------------

enum class TError { Invalid, CutShort };

// Each case's shape must be refused, either as invalid or as cut short.
struct TErrorCase {
    const char* Name;
    TBmpShape Shape;
    TError Expected;
    // Compared by pointer equality with E.Detail(), so the reader must report this same rule
    // constant.
    const char* Rule;  // the refusal's detail
};

// Shared, valid pixel bytes, so each refusal comes from the header fields the case changes and not
// from the pixels.
const TBytes TwoByTwo24 = Rows24({{Red, Green}, {Blue, White}});

// clang-format off
const TErrorCase ErrorCases[] = {
    {"signature BA", {.Signature = "BA", .Pixels = TwoByTwo24}, TError::Invalid, bmp::rule::Signature},
    {"a single byte that is not B", {.Signature = "XM", .CutAt = 1}, TError::Invalid, bmp::rule::Signature},
    {"header size 66", {.HeaderSize = 66, .Pixels = TwoByTwo24}, TError::Invalid, bmp::rule::HeaderSize},
    {"header size 20", {.HeaderSize = 20, .Pixels = TwoByTwo24}, TError::Invalid, bmp::rule::HeaderSize},
    {"bit count 0", {.BitCount = 0, .Pixels = TwoByTwo24}, TError::Invalid, bmp::rule::BitCount},
    {"bit count 3", {.BitCount = 3, .Pixels = TwoByTwo24}, TError::Invalid, bmp::rule::BitCount},
    {"bit count 64", {.BitCount = 64, .Pixels = TwoByTwo24}, TError::Invalid, bmp::rule::BitCount},
    {"compression 4 (JPEG)", {.Compression = 4, .Pixels = TwoByTwo24}, TError::Invalid, bmp::rule::Compression},
    {"compression 7", {.Compression = 7, .Pixels = TwoByTwo24}, TError::Invalid, bmp::rule::Compression},
    {"RLE8 at 4 bits", {.BitCount = 4, .Compression = 1, .Pixels = {0, 1}}, TError::Invalid, bmp::rule::Rle8Depth},
    {"RLE4 at 8 bits", {.BitCount = 8, .Compression = 2, .Pixels = {0, 1}}, TError::Invalid, bmp::rule::Rle4Depth},
    {"RLE8 top-down", {.Height = -2, .BitCount = 8, .Compression = 1, .Pixels = {0, 1}}, TError::Invalid,
     bmp::rule::RleTopDown},
    {"bit fields at 24 bits", {.Compression = 3, .Masks = {0xFF, 0xFF00, 0xFF0000}, .Pixels = TwoByTwo24},
     TError::Invalid, bmp::rule::BitFieldsDepth},
    {"compression 3 in the 64-byte header (Huffman)",
     {.HeaderSize = 64, .BitCount = 1, .Compression = 3, .Pixels = {0, 0, 0, 0, 0, 0, 0, 0}}, TError::Invalid,
     bmp::rule::Os2BitFields},
    {"planes 0", {.Planes = 0, .Pixels = TwoByTwo24}, TError::Invalid, bmp::rule::Planes},
    {"planes 2", {.Planes = 2, .Pixels = TwoByTwo24}, TError::Invalid, bmp::rule::Planes},
    {"width 0", {.Width = 0, .Pixels = TwoByTwo24}, TError::Invalid, bmp::rule::Width},
    {"width -1", {.Width = -1, .Pixels = TwoByTwo24}, TError::Invalid, bmp::rule::Width},
    {"width 0 in the 12-byte header", {.HeaderSize = 12, .Width = 0, .Pixels = TwoByTwo24}, TError::Invalid,
     bmp::rule::Width},
    {"height 0", {.Height = 0, .Pixels = TwoByTwo24}, TError::Invalid, bmp::rule::Height},
    {"height INT32_MIN", {.Height = std::numeric_limits<std::int32_t>::min(), .Pixels = TwoByTwo24},
     TError::Invalid, bmp::rule::HeightRange},
    {"3000000 x 2000000", {.Width = 3000000, .Height = 2000000, .Pixels = TwoByTwo24}, TError::Invalid,
     bmp::rule::TooLarge},

    {"one byte", {.Pixels = TwoByTwo24, .CutAt = 1}, TError::CutShort, bmp::rule::FileHeaderCut},
    {"inside the file header", {.Pixels = TwoByTwo24, .CutAt = 13}, TError::CutShort, bmp::rule::FileHeaderCut},
    {"the file header only", {.Pixels = TwoByTwo24, .CutAt = 14}, TError::CutShort, bmp::rule::InfoHeaderCut},
    {"inside the header size", {.Pixels = TwoByTwo24, .CutAt = 16}, TError::CutShort, bmp::rule::InfoHeaderCut},
    {"inside the info header", {.Pixels = TwoByTwo24, .CutAt = 30}, TError::CutShort, bmp::rule::InfoHeaderCut},
    {"inside the 12-byte header", {.HeaderSize = 12, .Pixels = TwoByTwo24, .CutAt = 22}, TError::CutShort,
     bmp::rule::InfoHeaderCut},
    {"inside the 124-byte header", {.HeaderSize = 124, .Pixels = TwoByTwo24, .CutAt = 100}, TError::CutShort,
     bmp::rule::InfoHeaderCut},
    {"inside the masks",
     {.BitCount = 16, .Compression = 3, .Masks = {0xF800, 0x07E0, 0x001F}, .Pixels = TwoByTwo24,
      .CutAt = 14 + 40 + 6},
     TError::CutShort, bmp::rule::MasksCut},
    {"inside the colour table",
     {.BitCount = 8, .ColoursUsed = 2, .Palette = {Ink0, Ink1}, .Pixels = {0, 0, 0, 0, 0, 0, 0, 0},
      .CutAt = 14 + 40 + 5},
     TError::CutShort, bmp::rule::ColourCount},
    {"inside an implied 256-entry table, offset 0", {.BitCount = 8, .Palette = {Ink0, Ink1}, .Offset = 0},
     TError::CutShort, bmp::rule::TableCut},
    {"colours-used far past the end",
     {.BitCount = 8, .ColoursUsed = 305402420, .Palette = {Ink0, Ink1}, .Pixels = {0, 0, 0, 0, 0, 0, 0, 0}},
     TError::CutShort, bmp::rule::ColourCount},
};
// clang-format on

TEST(BmpReader, RefusesBadHeadersAndHeadersCutShort)
{
    // In "inside the masks", 14 + 40 + 6 cuts six bytes into the twelve bytes of three masks that
    // follow a 14-byte file header and a 40-byte info header. In "inside the colour table", 14 +
    // 40 + 5 cuts five bytes into two 4-byte entries.
    for (const TErrorCase& Case : ErrorCases) {
        SCOPED_TRACE(Case.Name);
        try {
            // A case that loads, including one that returns no picture, falls through to the
            // failure below.
            Read(Build(Case.Shape));
            ADD_FAILURE() << "loaded";
        } catch (const EInvalidGraphic& E) {
            EXPECT_EQ(Case.Expected, TError::Invalid);
            EXPECT_STREQ(E.what(), rtl::msg::InvalidBitmap);
            EXPECT_EQ(E.Detail(), Case.Rule);
        } catch (const EReadError& E) {
            EXPECT_EQ(Case.Expected, TError::CutShort);
            EXPECT_STREQ(E.what(), rtl::msg::ReadError);
            EXPECT_EQ(E.Detail(), Case.Rule);
        }
    }
}

// Sizes past the limit are refused from the header alone, before any storage is
// asked for. The last row checks that the watch does see a picture's storage.
TEST(BmpReader, OversizedPicturesAreRefusedBeforeAllocating)
{
    // One header shape. Fits says whether the read must succeed or be refused as too large.
    struct TSizeCase {
        std::int32_t Width, Height;
        std::uint16_t BitCount;
        bool Fits;
    };
    // clang-format off
    const TSizeCase Cases[] = {
        {0x7FFFFFFF / 3, 2, 24, false},
        {0x7FFFFFFF / 3, 2, 8, false},  // fits at 8 bits, not once made 24-bit
        {0x7FFFFFFF / 3, 1, 1, false},
        {3000000, 2000000, 1, false},
        {0x7FFFFFFF, 1, 32, false},
        {1000, 1000, 24, true},
    };
    // clang-format on
    for (const TSizeCase& Case : Cases) {
        // 0x7FFFFFFF / 3 pixels at 24 bits is 2147483646 bytes a row, about 4 GB for two rows. At
        // 8 bits the same width needs about 1.4 GB, so that row is refused only for the 24-bit
        // storage it would become.
        SCOPED_TRACE(testing::Message() << Case.Width << "x" << Case.Height << "x" << Case.BitCount);
        // Palette depths get a one-entry table. Nothing but the size is wrong with the header, so
        // the size check is what must refuse it.
        const TBytes Bytes = Build({.Width = Case.Width,
                                    .Height = Case.Height,
                                    .BitCount = Case.BitCount,
                                    .ColoursUsed = Case.BitCount <= 8 ? 1u : 0u,
                                    .Palette = {Ink0}});
        // Reset after Build, so the built file's own bytes are not counted. Only blocks asked for
        // during the read are compared.
        GLargestBlock = 0;
        if (Case.Fits) {
            EXPECT_TRUE(Read(Bytes).has_value());
            // A 1000 x 1000 picture at 24 bits has a 3000-byte stride, so its storage is at least
            // 3,000,000 bytes. This shows the watch sees the read's storage at all.
            EXPECT_GE(GLargestBlock.load(), 3000u * 1000u);
        } else {
            // Only EInvalidGraphic is caught. Any other exception escapes and fails the test.
            try {
                Read(Bytes);
                ADD_FAILURE() << "loaded";
            } catch (const EInvalidGraphic& E) {
                EXPECT_STREQ(E.what(), rtl::msg::InvalidBitmap);
                EXPECT_EQ(E.Detail(), bmp::rule::TooLarge);
            }
            // A refusal may allocate, but nothing near the picture's size: every block must stay
            // under 1 MiB.
            EXPECT_LT(GLargestBlock.load(), 1u << 20);
        }
    }
}

// ---- RLE -------------------------------------------------------------------------

struct TRleCase {
    // Data uses BMP RLE: (count, index) runs, and escapes after a 0 byte: 0 ends a line, 1 ends
    // the bitmap, 2 is a delta (dx, dy), and n is an absolute run of n indices padded to an even
    // length. In the first case, two 5s and two 6s fill the bottom row, the end of line moves up,
    // and a single 7 starts the next row.
    const char* Name;
    // Also the depth the storage must keep: RLE data is expanded to indices at 8 or 4 bits.
    std::uint16_t BitCount;  // 8: RLE8, 4: RLE4
    std::int32_t Width, Height;
    TBytes Data;
    // In "delta right and up", a 1 lands at x 0 of the bottom row. The delta (2, 1) then moves to
    // x 3 one row up, where the 2 lands.
    std::vector<std::vector<int>> Expected;  // indices, top row first
};

// clang-format off
const TRleCase RleCases[] = {
    {"runs and end of line", 8, 4, 3, {2, 5, 2, 6, 0, 0, 1, 7, 0, 1}, {{0, 0, 0, 0}, {7, 0, 0, 0}, {5, 5, 6, 6}}},
    {"a run past the right edge is clipped, not wrapped", 8, 4, 2, {6, 9, 0, 0, 1, 3, 0, 1},
     {{3, 0, 0, 0}, {9, 9, 9, 9}}},
    {"absolute run and its padding", 8, 4, 1, {0, 3, 1, 2, 3, 0, 1, 4, 0, 1}, {{1, 2, 3, 4}}},
    {"absolute run past the right edge", 8, 4, 2, {0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 0, 2, 1, 0, 1, 6, 0, 1},
     {{0, 6, 0, 0}, {1, 2, 3, 4}}},
    {"delta right and up", 8, 4, 2, {1, 1, 0, 2, 2, 1, 1, 2, 0, 1}, {{0, 0, 0, 2}, {1, 0, 0, 0}}},
    {"delta past the right edge, then a run", 8, 4, 2, {0, 2, 5, 0, 2, 8, 0, 0, 1, 1, 0, 1},
     {{1, 0, 0, 0}, {0, 0, 0, 0}}},
    {"delta past the last row", 8, 4, 2, {1, 4, 0, 2, 0, 5, 2, 8, 0, 1}, {{0, 0, 0, 0}, {4, 0, 0, 0}}},
    {"ends of line past the last row", 8, 2, 2, {0, 0, 0, 0, 0, 0, 0, 0, 4, 9, 0, 5, 1, 2, 3, 4, 5, 0},
     {{0, 0}, {0, 0}}},
    {"no end of bitmap: the stream just ends", 8, 4, 2, {2, 3, 0, 0, 1}, {{0, 0, 0, 0}, {3, 3, 0, 0}}},
    {"the stream ends inside an absolute run", 8, 4, 1, {0, 4, 1, 2}, {{1, 2, 0, 0}}},
    {"nothing after end of bitmap is drawn", 8, 4, 1, {1, 5, 0, 1, 4, 9}, {{5, 0, 0, 0}}},
    {"RLE4 runs alternate nibbles and are clipped", 4, 5, 2, {7, 0x12, 0, 0, 3, 0x34, 0, 1},
     {{3, 4, 3, 0, 0}, {1, 2, 1, 2, 1}}},
    {"RLE4 absolute run of odd length, padded", 4, 5, 2, {0, 5, 0x12, 0x34, 0x5F, 0, 0, 0, 1, 0x60, 0, 1},
     {{6, 0, 0, 0, 0}, {1, 2, 3, 4, 5}}},
    {"RLE4 delta, then an absolute run past the edge", 4, 5, 1, {0, 2, 3, 0, 0, 4, 0x12, 0x34, 0, 1},
     {{0, 0, 0, 1, 2}}},
};
// clang-format on

int IndexAt(const TDib& D, std::int32_t X, std::int32_t Y)
{
    // Row(Y) is the storage's own row addressing, the same one Colours reads with.
    const std::uint8_t* Row = D.Row(Y);
    if (D.BitCount == 8)
        return Row[X];
    // At 4 bits an even X is the high nibble. X 3, for example, is the low nibble of byte 1.
    return X % 2 == 0 ? Row[X / 2] >> 4 : Row[X / 2] & 0x0F;
}

TEST(BmpReader, RleIsExpandedAndClippedToThePicture)
{
    for (const TRleCase& Case : RleCases) {
        SCOPED_TRACE(Case.Name);
        // Compression 1 is RLE8 and 2 is RLE4. One table entry is enough, since the test compares
        // indices and not colours.
        const std::optional<TDib> Dib = Read(Build({.Width = Case.Width,
                                                    .Height = Case.Height,
                                                    .BitCount = Case.BitCount,
                                                    .Compression = Case.BitCount == 8 ? 1u : 2u,
                                                    .ColoursUsed = 1,
                                                    .Palette = {Ink0},
                                                    .Pixels = Case.Data}));
        ASSERT_TRUE(Dib.has_value());
        // A mismatch here would make IndexAt read the rows at the wrong depth, so the test stops.
        ASSERT_EQ(Dib->BitCount, Case.BitCount);
        // One vector per storage row, in the same top-first order as Expected.
        std::vector<std::vector<int>> Got(std::size_t(Dib->Height));
        for (std::int32_t Y = 0; Y < Dib->Height; ++Y)
            for (std::int32_t X = 0; X < Dib->Width; ++X)
                Got[std::size_t(Y)].push_back(IndexAt(*Dib, X, Y));
        EXPECT_EQ(Got, Case.Expected);
    }
}

// ---- Round trip ------------------------------------------------------------------

TEST(BmpReader, ReadsBackWhatTheWriterWrites)
{
    // Zero masks leave the storage's own masks, as Create made them, for the writer to store.
    struct TDepth {
        int BitCount;
        std::uint32_t R, G, B;  // masks for 16 and 32 bits
    };
    // 16 bits uses 5-6-5. 32 bits uses 10-10-10, which no default layout has, so the masks
    // themselves must survive the trip.
    const TDepth Depths[] = {{1, 0, 0, 0},  {4, 0, 0, 0},
                             {8, 0, 0, 0},  {16, 0xF800, 0x07E0, 0x001F},
                             {24, 0, 0, 0}, {32, 0x3FF00000, 0x000FFC00, 0x000003FF}};
    // A linear congruential generator, seeded the same on each run, so a failure repeats. Bits 16
    // to 23 of each new state become the byte.
    std::uint32_t Seed = 12345;
    auto Next = [&Seed] { return std::uint8_t((Seed = Seed * 1103515245u + 12345u) >> 16); };
    for (const TDepth& Depth : Depths) {
        SCOPED_TRACE(Depth.BitCount);
        // Width 13 leaves padding at the end of every row at every depth, for example 2 bytes
        // padded to 4 at 1 bit.
        TDib Source = TDib::Create(13, 5, Depth.BitCount);
        for (TRGBQuad& Q : Source.Palette)
            Q = TRGBQuad{Next(), Next(), Next(), 0};
        if (Depth.R != 0) {
            Source.RedMask = Depth.R;
            Source.GreenMask = Depth.G;
            Source.BlueMask = Depth.B;
        }
        // The padding bytes are random too. The memcmp below covers the whole storage, so the
        // writer and reader must carry padding through unchanged.
        for (std::size_t I = 0; I < Source.SizeInBytes(); ++I)
            Source.Bits[I] = Next();

        TMemoryStream Stream;
        WriteBmp(Stream, Source);
        Stream.SetPosition(0);
        const std::optional<TDib> Back = ReadBmp(Stream);
        ASSERT_TRUE(Back.has_value());
        EXPECT_EQ(Back->Width, Source.Width);
        EXPECT_EQ(Back->Height, Source.Height);
        EXPECT_EQ(Back->BitCount, Source.BitCount);
        ASSERT_EQ(Back->Stride, Source.Stride);
        ASSERT_EQ(Back->Palette.size(), Source.Palette.size());
        for (std::size_t I = 0; I < Source.Palette.size(); ++I) {
            EXPECT_EQ(Back->Palette[I].Red, Source.Palette[I].Red);
            EXPECT_EQ(Back->Palette[I].Green, Source.Palette[I].Green);
            EXPECT_EQ(Back->Palette[I].Blue, Source.Palette[I].Blue);
        }
        EXPECT_EQ(Back->RedMask, Source.RedMask);
        EXPECT_EQ(Back->GreenMask, Source.GreenMask);
        EXPECT_EQ(Back->BlueMask, Source.BlueMask);
        EXPECT_EQ(0, std::memcmp(Back->Bits.get(), Source.Bits.get(), Source.SizeInBytes()));
    }
}

// Top-down rows are read as pieces, each into its flipped place: from a file many
// pieces a call (at most 1024, so a tall picture takes several calls), from memory
// one at a time. Each must land in its place, and a cut anywhere, inside a row or
// a later call's pieces, must leave everything after it zero.
TEST(BmpReader, TopDownRowsLandInPlaceAcrossReads)
{
    // The process id keeps test runs running at the same time from writing over each other's file.
    const std::string Name = ::testing::TempDir() + "topdown-" + std::to_string(::getpid()) + ".bmp";
    // 30000 x 5 gives very long rows. 7 x 2600 gives more rows than the 1024 pieces a single call
    // reads, so it takes several calls.
    for (const auto& [Width, Height] : {std::pair{30000, 5}, std::pair{7, 2600}}) {
        TDib Source = TDib::Create(Width, Height, 24);
        for (std::size_t I = 0; I < Source.SizeInBytes(); ++I)
            Source.Bits[I] = std::uint8_t(I * 7 + I / 1000);
        TMemoryStream Written;
        WriteBmp(Written, Source);
        TBytes File(Written.Data().begin(), Written.Data().end());
        // The writer puts the pixels at the end of its output, so they start this far from the
        // end.
        const std::size_t PixelStart = File.size() - Source.SizeInBytes();
        // Byte 22 is the height field: 14 for the file header, then the 4-byte header size and
        // 4-byte width. Negating it marks the file top-down.
        testsupport::PutLe(File, 22, std::uint32_t(-Source.Height), 4);  // the height field
        // The rows are rewritten in storage order Y = 0 first. A top-down file lists its top row
        // first, so the reader must flip each one back into place.
        for (std::int32_t Y = 0; Y < Source.Height; ++Y)
            std::memcpy(File.data() + PixelStart + std::size_t(Y) * std::size_t(Source.Stride), Source.Row(Y),
                        std::size_t(Source.Stride));

        const std::size_t Stride = std::size_t(Source.Stride), Rows = std::size_t(Height);
        // Kept values are: the whole picture; half the rows, rounded up, plus half a row, which
        // cuts inside a row; a third of the first row; and one byte short of 1500 rows. For the
        // 2600-row picture that last one is past the first call's 1024 pieces.
        for (const std::size_t Kept : {Rows * Stride, (Rows / 2 + Rows % 2) * Stride + Stride / 2, Stride / 3,
                                       std::min(Rows, std::size_t(1500)) * Stride - 1})
            for (const bool FromFile : {false, true}) {
                SCOPED_TRACE(std::to_string(Width) + " x " + std::to_string(Height) + ", " + std::to_string(Kept) +
                             " bytes" + (FromFile ? " from a file" : " from memory"));
                // The cut always keeps the headers. Only pixel bytes are lost.
                const TBytes Cut(File.begin(), File.begin() + std::ptrdiff_t(PixelStart + Kept));
                std::optional<TDib> Dib;
                if (FromFile) {
                    std::ofstream(Name, std::ios::binary)
                        .write(reinterpret_cast<const char*>(Cut.data()), std::streamsize(Cut.size()));
                    TFileStream Stream(Name, TFileMode::fmOpenRead);
                    Dib = ReadBmp(Stream);
                } else {
                    Dib = Read(Cut);
                }
                ASSERT_TRUE(Dib.has_value());
                for (std::int32_t Y = 0; Y < Source.Height; ++Y) {
                    // The count of row Y's bytes still in the cut: Kept less the rows before it,
                    // held between 0 and Stride. With the 7-wide picture's 24-byte stride and Kept
                    // = 24 * 1300 + 12, row 1300 keeps 12 bytes and every later row none.
                    const std::size_t Present = std::min(Stride, Kept - std::min(Kept, std::size_t(Y) * Stride));
                    ASSERT_EQ(0, std::memcmp(Dib->Row(Y), Source.Row(Y), Present)) << "row " << Y;
                    // Every byte past the kept ones must be zero, including whole rows that were
                    // never read.
                    ASSERT_TRUE(
                        std::all_of(Dib->Row(Y) + Present, Dib->Row(Y) + Stride, [](std::uint8_t V) { return V == 0; }))
                        << "row " << Y;
                }
            }
    }
    // The temporary file is removed after all sizes. A failed ASSERT returns early and leaves it
    // behind.
    std::remove(Name.c_str());
}

// ---- Through TBitmap -------------------------------------------------------------

class TCountingBitmap : public TBitmap {
public:
    using TBitmap::LoadFromStreamAt24;
    // Counts change notifications. Tests reset it to zero after their setup loads.
    int Changes = 0;

protected:
    void Changed(TObject* Sender) override
    {
        ++Changes;
        // The base still runs, so the bitmap behaves as usual and only the count is added.
        TBitmap::Changed(Sender);
    }
};

// 3 x 2 at 8 bits with a three-entry table. Each row is 3 indices padded to 4 bytes.
const TBytes Picture8 = Build({.Width = 3,
                               .Height = 2,
                               .BitCount = 8,
                               .ColoursUsed = 3,
                               .Palette = {Ink0, Ink1, Ink2},
                               .Pixels = {0, 1, 2, 0, 2, 1, 0, 0}});
const TBytes Picture24 = Build({.Pixels = Rows24({{Red, Green}, {Blue, White}})});

void Load(TBitmap& Bitmap, const TBytes& Bytes)
{
    // The stream lives only for this call. A load that throws leaves the bitmap to the tests
    // below.
    TMemoryStream Stream(Bytes);
    Bitmap.LoadFromStream(Stream);
}

// The bitmap raises its change notification once per load, whatever the depth (a
// conversion to 24 bits is its user's business); an empty stream raises none.
TEST(BmpReader, LoadingThroughTheBitmapNotifiesOnce)
{
    // Changes, Format and Width are what the bitmap must show after loading Bytes over a 24-bit
    // picture.
    struct TLoadCase {
        const char* Name;
        TBytes Bytes;
        int Changes;
        TPixelFormat Format;
        std::int32_t Width;
    };
    // clang-format off
    const TLoadCase Cases[] = {
        {"24-bit", Picture24, 1, TPixelFormat::pf24bit, 2},
        {"8-bit", Picture8, 1, TPixelFormat::pf8bit, 3},
        {"empty stream", {}, 0, TPixelFormat::pf24bit, 0},
    };
    // clang-format on
    for (const TLoadCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TCountingBitmap Bitmap;
        // Picture24 is loaded first, so every case starts from a picture that is not empty. The
        // empty stream must then leave width 0 with no notification.
        Load(Bitmap, Picture24);
        Bitmap.Changes = 0;
        Load(Bitmap, Case.Bytes);
        EXPECT_EQ(Bitmap.Changes, Case.Changes);
        EXPECT_EQ(Bitmap.Width(), Case.Width);
        // An empty bitmap's pixel format is not checked.
        if (!Bitmap.Empty()) {
            EXPECT_EQ(Bitmap.PixelFormat(), Case.Format);
        }
    }
}

TEST(BmpReader, FailedLoadLeavesTheBitmapAsItWas)
{
    // Cut to 60 bytes: six bytes into the table of three 4-byte entries after the 54 bytes of
    // headers.
    TBytes BadTable = Picture8;
    BadTable.resize(14 + 40 + 6);
    TBytes BadDepth = Picture8;
    // Byte 28 is the bit-count field: 14 for the file header, then the header size, width and
    // height (4 bytes each) and planes (2). Seven is not an allowed depth.
    BadDepth[28] = 7;
    // The bad inputs are a wrong signature, a 24-bit file cut inside its info header, a cut colour
    // table, and a bad depth.
    const TBytes Bad[] = {Build({.Signature = "BA", .Pixels = TwoByTwo24}),
                          TBytes(Picture24.begin(), Picture24.begin() + 20), BadTable, BadDepth};

    TCountingBitmap Bitmap;
    Load(Bitmap, Picture8);
    // A deep copy, so a load that wrote into the bitmap's own storage before failing would still
    // be caught.
    const TDib Before = Bitmap.Dib().Clone();
    Bitmap.Changes = 0;
    for (const TBytes& Bytes : Bad) {
        EXPECT_ANY_THROW(Load(Bitmap, Bytes));
        // A failed load must not notify at all, not even once.
        EXPECT_EQ(Bitmap.Changes, 0);
        const TDib& Now = Bitmap.Dib();
        ASSERT_EQ(Now.Width, Before.Width);
        ASSERT_EQ(Now.Height, Before.Height);
        ASSERT_EQ(Now.BitCount, Before.BitCount);
        ASSERT_EQ(Now.Stride, Before.Stride);
        EXPECT_EQ(0, std::memcmp(Now.Bits.get(), Before.Bits.get(), Before.SizeInBytes()));
        EXPECT_EQ(Colours(Now), Colours(Before));
    }
}

// Every way of making storage starts it on a 64-byte boundary, which the effects'
// widest loads and stores count on for their speed.
TEST(BmpReader, StorageStartsOnA64ByteBoundary)
{
    // Measures the storage's start address, not the start of its rows.
    auto Aligned = [](const TDib& D) { return reinterpret_cast<std::uintptr_t>(D.Bits.get()) % 64 == 0; };
    const TDib Made = TDib::Create(333, 7, 8);
    EXPECT_TRUE(Aligned(Made));
    EXPECT_TRUE(Aligned(Made.Clone()));
    EXPECT_TRUE(Aligned(ConvertTo24(Made)));
    TMemoryStream Written;
    WriteBmp(Written, Made);
    const std::vector<std::uint8_t> File(Written.Data().begin(), Written.Data().end());
    // Two streams, since each read moves its stream's position past the file.
    TMemoryStream AsIs(File), At24(File);
    EXPECT_TRUE(Aligned(*ReadBmp(AsIs)));
    // The converting read makes its own 24-bit storage, which must be aligned too.
    EXPECT_TRUE(Aligned(TBmpReader(At24).ReadPixelsAt24()));
}

// ---- In bands, on several threads -----------------------------------------------
// A large picture is read and converted in bands of rows, one a thread. The least
// band is lowered here, so that a small odd-sized picture is split into many
// bands, each read through several blocks; the bytes must be the ones a load on
// one thread gives, at every thread count, and so must the stream's position.

class BandedLoad : public ::testing::Test {
protected:
    // Runs even after a failed ASSERT, so a test's thread count, band size and allocation limit
    // never carry into the next test.
    void TearDown() override
    {
        rtl::SetThreads(0);
        bands::SetMinBytesForTests(0);
        GFailFrom = ~std::size_t(0);
    }
};

// 0 is also the value TearDown restores, so the default setting is checked as well.
constexpr int ThreadSettings[] = {1, 2, 3, 7, 0};

// A pixel layout for BandFile. Masks are written only with compression 3.
struct TBandFormat {
    const char* Name;
    int BitCount;
    std::uint32_t Compression;
    std::vector<std::uint32_t> Masks;
};

// clang-format off
const TBandFormat BandFormats[] = {
    {"8-bit palette", 8, 0, {}},
    {"4-bit palette", 4, 0, {}},
    {"2-bit palette", 2, 0, {}},
    {"1-bit palette", 1, 0, {}},
    {"16-bit 5-5-5", 16, 0, {}},
    {"16-bit 5-6-5", 16, 3, {0xF800, 0x07E0, 0x001F}},
    {"16-bit bit fields 4-4-4", 16, 3, {0x0F00, 0x00F0, 0x000F}},
    {"32-bit", 32, 0, {}},
    {"32-bit bit fields 10-10-10", 32, 3, {0x3FF00000, 0x000FFC00, 0x000003FF}},
    {"24-bit", 24, 0, {}},
};
// clang-format on

// Width x Height of random bytes (the rows' padding too), with a full table and
// three bytes after the pixels, which the load must leave unread.
TBytes BandFile(const TBandFormat& F, std::int32_t Width, std::int32_t Height, bool TopDown)
{
    // TBmpShape's other fields stay at their defaults, such as the 40-byte header and one plane.
    TBmpShape S;
    S.Width = Width;
    S.Height = TopDown ? -Height : Height;
    S.BitCount = std::uint16_t(F.BitCount);
    S.Compression = F.Compression;
    S.Masks = F.Masks;
    // The seed comes from the size and depth, so each format's file is the same on every run but
    // differs from the other formats'.
    std::uint32_t State = std::uint32_t(Width * 977 + Height * 31 + F.BitCount);
    auto Next = [&] {
        State = State * 1664525u + 1013904223u;
        return State >> 8;
    };
    // A full table of 2^BitCount entries, each kept to 24 bits.
    if (F.BitCount <= 8)
        for (int I = 0; I < 1 << F.BitCount; ++I)
            S.Palette.push_back(Next() & 0xFFFFFF);
    // Stride times height covers every row's padding, which is filled with random bytes too.
    S.Pixels.resize(testsupport::BmpStride(Width, F.BitCount) * std::size_t(Height));
    for (std::uint8_t& B : S.Pixels)
        B = std::uint8_t(Next());
    // These three bytes come after the last row. The stream must end just before them, which the
    // position check in ExpectSame shows.
    S.Pixels.insert(S.Pixels.end(), {0xA1, 0xA2, 0xA3});
    return Build(S);
}

// Position is the stream's position once the load returns.
struct TLoaded {
    TDib Dib;
    std::int64_t Position;
};

// The storage's padding bytes are compared too, and the stream must stop at the same place.
void ExpectSame(const TLoaded& Got, const TLoaded& Want)
{
    ASSERT_EQ(Got.Dib.Width, Want.Dib.Width);
    ASSERT_EQ(Got.Dib.Height, Want.Dib.Height);
    ASSERT_EQ(Got.Dib.BitCount, Want.Dib.BitCount);
    ASSERT_EQ(Got.Dib.Stride, Want.Dib.Stride);
    EXPECT_EQ(0, std::memcmp(Got.Dib.Bits.get(), Want.Dib.Bits.get(), Want.Dib.SizeInBytes()));
    EXPECT_EQ(Got.Position, Want.Position);
}

TEST_F(BandedLoad, BytesAreTheSameAtEveryThreadCount)
{
    // The process id keeps test runs running at the same time from sharing a file.
    const std::string Name = ::testing::TempDir() + "bands-" + std::to_string(::getpid()) + ".bmp";
    // Each way of taking the pixels: at the file's depth, converted while read, and
    // converted afterwards into new storage or (32 bits) inside the file's own.
    using TWay = std::function<TDib(TBmpReader&)>;
    // Each way takes a TBmpReader whose stream is at the file's start, and returns the storage it
    // ends with.
    const std::pair<const char*, TWay> Ways[] = {
        {"at the file's depth", [](TBmpReader& R) { return R.ReadPixels(); }},
        {"converted while read", [](TBmpReader& R) { return R.ReadPixelsAt24(); }},
        {"converted into new storage", [](TBmpReader& R) { return ConvertTo24(R.ReadPixels()); }},
        {"converted in its own storage",
         [](TBmpReader& R) {
             TDib D = R.ReadPixels();
             if (D.BitCount == 24)
                 return D;
             // TConversionTo24 is built on D and then run on D, so the 24-bit result is made from
             // D's own storage.
             TConversionTo24 C(D);
             return C.Run(D);
         }},
    };
    // 37 wide pads the rows at every depth. 61 rows give many 64-byte bands.
    constexpr std::int32_t Width = 37, Height = 61;
    for (const TBandFormat& F : BandFormats)
        for (const bool TopDown : {false, true}) {
            const TBytes Whole = BandFile(F, Width, Height, TopDown);
            // Where the pixels start: the file less the three trailing bytes and Height rows of
            // Stride.
            const std::size_t Pixels = Whole.size() - 3 - testsupport::BmpStride(Width, F.BitCount) * Height;
            // All of it; cut inside a row halfway up, the rows above it not reached.
            for (const std::size_t Kept : {Whole.size(), (Whole.size() + Pixels) / 2 + 1}) {
                const TBytes File(Whole.begin(), Whole.begin() + std::ptrdiff_t(Kept));
                std::ofstream(Name, std::ios::binary)
                    .write(reinterpret_cast<const char*>(File.data()), std::streamsize(File.size()));
                for (const auto& [WayName, Way] : Ways) {
                    // 24-bit files are read the same way whatever the depth asked for;
                    // only 32-bit rows convert in their own storage.
                    if ((F.BitCount == 24 && &Way != &Ways[0].second) || (F.BitCount != 32 && &Way == &Ways[3].second))
                        continue;
                    // Way is bound again by an init-capture, because a structured binding cannot
                    // be captured directly before C++20.
                    auto LoadNow = [&, &Way = Way](bool FromFile) {
                        std::optional<TFileStream> OnDisk;
                        std::optional<TMemoryStream> InMemory;
                        // Only one of the two optionals is ever filled. Stream refers to it, and
                        // both outlive the read.
                        TStream& Stream = FromFile ? static_cast<TStream&>(OnDisk.emplace(Name, TFileMode::fmOpenRead))
                                                   : InMemory.emplace(File);
                        TBmpReader Reader(Stream);
                        TDib Dib = Way(Reader);
                        return TLoaded{std::move(Dib), Stream.Position()};
                    };
                    // The reference load: one thread, default minimum band size, from memory.
                    rtl::SetThreads(1);
                    bands::SetMinBytesForTests(0);
                    const TLoaded Want = LoadNow(false);
                    // A 64-byte minimum splits the 37 x 61 picture into many small bands.
                    bands::SetMinBytesForTests(64);
                    for (const int Threads : ThreadSettings)
                        for (const bool FromFile : {false, true}) {
                            // Files cut short are compared from memory only. Whole files are
                            // compared both ways.
                            if (FromFile && Kept != Whole.size())
                                continue;
                            SCOPED_TRACE(std::string(F.Name) + (TopDown ? ", top-down" : ", bottom-up") + ", " +
                                         std::to_string(Kept) + " of " + std::to_string(Whole.size()) + " bytes, " +
                                         WayName + ", " + std::to_string(Threads) + " threads" +
                                         (FromFile ? ", from a file" : ", from memory"));
                            rtl::SetThreads(Threads);
                            ExpectSame(LoadNow(FromFile), Want);
                        }
                }
            }
        }
    std::remove(Name.c_str());
}

// New storage is zeroed or copied in bands of whole huge pages: a picture of a
// few of them.
TEST_F(BandedLoad, MadeAndCopiedStorageIsTheSameAtEveryThreadCount)
{
    // With a 64-byte minimum even a single row is above it, so storage is zeroed and copied in
    // many bands.
    bands::SetMinBytesForTests(64);
    for (const int Threads : ThreadSettings) {
        SCOPED_TRACE(std::to_string(Threads) + " threads");
        rtl::SetThreads(Threads);
        // 1111 pixels at 3 bytes is 3333, padded to a 3336-byte stride, so the storage is 3336 *
        // 1999 = 6,668,664 bytes.
        TDib Made = TDib::Create(1111, 1999, 24);
        // Create must return all zeros at every thread count, since the loads rely on zero for
        // rows they never reach.
        EXPECT_TRUE(
            std::all_of(Made.Bits.get(), Made.Bits.get() + Made.SizeInBytes(), [](std::uint8_t V) { return V == 0; }));
        for (std::size_t I = 0; I < Made.SizeInBytes(); ++I)
            Made.Bits[I] = std::uint8_t(I * 13 + I / 4099);
        // Clone must copy every band, padding included, exactly.
        const TDib Copy = Made.Clone();
        EXPECT_EQ(0, std::memcmp(Copy.Bits.get(), Made.Bits.get(), Made.SizeInBytes()));
    }
}

// A memory stream whose reads fail, as a failing disk's would, once they reach
// byte FailAt: in turn or at offsets alike.
class TFailingStream : public TMemoryStream {
public:
    // FailAt is an absolute offset into the stream's bytes.
    TFailingStream(const TBytes& Bytes, std::size_t FailAt) : TMemoryStream(Bytes), FFailAt(FailAt) {}
    std::size_t Read(void* Buffer, std::size_t Count) override
    {
        // The read throws when it would reach past FailAt. With FailAt 100, ten bytes from 90
        // succeed and ten bytes from 91 throw.
        if (std::size_t(Position()) + Count > FFailAt)
            throw EReadError(rtl::msg::ReadError);
        return TMemoryStream::Read(Buffer, Count);
    }
    std::size_t ReadAt(std::int64_t Offset, void* Buffer, std::size_t Count) override
    {
        // Positioned reads, as used for bands read at offsets, fail by the same rule using Offset
        // in place of the stream's position.
        if (std::size_t(Offset) + Count > FFailAt)
            throw EReadError(rtl::msg::ReadError);
        return TMemoryStream::ReadAt(Offset, Buffer, Count);
    }

private:
    std::size_t FFailAt;
};

// A load that fails in its pixels, on any band, or for want of memory leaves the
// bitmap as it was, with the message a load on one thread gives.
TEST_F(BandedLoad, FailedLoadLeavesTheBitmapAsItWas)
{
    constexpr std::int32_t Width = 37, Height = 61;
    const TBytes File8 = BandFile(BandFormats[0], Width, Height, false);
    // The offset of the first pixel byte.
    const std::size_t Pixels = File8.size() - 3 - testsupport::BmpStride(Width, 8) * Height;
    // 37 indices pad to a 40-byte stride, so 2440 bytes. At 24 bits, 111 bytes pad to 112, so 6832
    // bytes.
    const std::size_t Storage8 = testsupport::BmpStride(Width, 8) * Height;
    const std::size_t Storage24 = testsupport::BmpStride(Width, 24) * Height;
    struct TFailure {
        const char* Name;
        bool At24;
        // Zero becomes the file's length below, so only a read reaching past the end would throw.
        std::size_t ReadFailsAt;  // 0: never
        // 0 leaves allocation alone. Otherwise blocks of this size or larger are refused, which
        // includes the picture's whole storage.
        std::size_t AllocationFailsFrom;
        const char* Message;
    };
    // clang-format off
    const TFailure Failures[] = {
        {"read error near the end, converted while read", true, File8.size() - 40, 0, rtl::msg::ReadError},
        {"read error in the first row, at the file's depth", false, Pixels + 10, 0, rtl::msg::ReadError},
        {"no memory for the 24-bit storage", true, 0, Storage24, rtl::msg::OutOfMemory},
        {"no memory for the file's depth", false, 0, Storage8, rtl::msg::OutOfMemory},
    };
    // clang-format on
    bands::SetMinBytesForTests(64);
    for (const TFailure& F : Failures)
        for (const int Threads : ThreadSettings) {
            SCOPED_TRACE(std::string(F.Name) + ", " + std::to_string(Threads) + " threads");
            rtl::SetThreads(Threads);
            TCountingBitmap Bitmap;
            Load(Bitmap, Picture8);
            const TDib Before = Bitmap.Dib().Clone();
            Bitmap.Changes = 0;
            // The stream is built before the limit is set, so building it is never refused.
            TFailingStream Stream(File8, F.ReadFailsAt == 0 ? File8.size() : F.ReadFailsAt);
            std::string Message;
            // The limit is set only now, after the good load and the Clone above, so their storage
            // is not refused.
            if (F.AllocationFailsFrom != 0)
                GFailFrom = F.AllocationFailsFrom;
            try {
                if (F.At24)
                    Bitmap.LoadFromStreamAt24(Stream);
                else
                    Bitmap.LoadFromStream(Stream);
            } catch (const Exception& E) {
                Message = E.what();
            }
            // Lifted before the checks, whose own conversions in Colours would otherwise be
            // refused too.
            GFailFrom = ~std::size_t(0);
            // Every thread count must report the same message as a load on one thread.
            EXPECT_EQ(Message, F.Message);
            EXPECT_EQ(Bitmap.Changes, 0);
            const TDib& Now = Bitmap.Dib();
            ASSERT_EQ(Now.Width, Before.Width);
            ASSERT_EQ(Now.Height, Before.Height);
            ASSERT_EQ(Now.BitCount, Before.BitCount);
            EXPECT_EQ(0, std::memcmp(Now.Bits.get(), Before.Bits.get(), Before.SizeInBytes()));
            EXPECT_EQ(Colours(Now), Colours(Before));
        }
}

}  // namespace
