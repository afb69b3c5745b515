// The row converters against the per-pixel reference conversion, byte for byte,
// padding included: on pictures of every depth and many masks, at widths around
// the vector groups of 64 pixels, through the widest vector rows, the portable
// ones and the plain ones; and on every picture of the public corpus that loads.

#include <pixelsheet/graphics/Bmp.h>
#include <pixelsheet/graphics/Dib.h>
#include <pixelsheet/graphics/Streams.h>
#include <pixelsheet/rtl/Cpu.h>

#include "Corpus.h"
#include "RowConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace pixelsheet;

namespace {

struct TRandom {
    std::uint64_t State;
    std::uint32_t Next()
    {
        State = State * 6364136223846793005ull + 1442695040888963407ull;
        return std::uint32_t(State >> 32);
    }
};

// Picture storage, padding included, as one string of bytes for comparing.
std::vector<std::uint8_t> Bytes(const TDib& D) { return {D.Bits.get(), D.Bits.get() + D.SizeInBytes()}; }

// Converts Source every way there is and compares each with the reference.
void ExpectAsReference(const TDib& Source, const std::string& Name)
{
    SCOPED_TRACE(Name + ", " + std::to_string(Source.Width) + " x " + std::to_string(Source.Height));
    const TDib Want = ConvertTo24Reference(Source);
    ASSERT_EQ(Want.BitCount, 24);

    const TDib Got = ConvertTo24(Source);
    ASSERT_EQ(Got.Width, Want.Width);
    ASSERT_EQ(Got.Height, Want.Height);
    ASSERT_EQ(Got.Stride, Want.Stride);
    EXPECT_EQ(Bytes(Got), Bytes(Want)) << "ConvertTo24";

    // Row by row with the plain loops and with the portable vectors, on storage
    // that starts out dirty: every byte of the row must be written, and nothing
    // past it. 32-bit rows also in place.
    TRowConverter Plain(Source), Portable(Source);
    Plain.ForcePlain();
    Portable.ForcePortable();
    const std::size_t Used = 3 * std::size_t(Source.Width);
    std::vector<std::uint8_t> Row(std::max(Used, std::size_t(Source.Stride)) + 8);
    for (const auto& [Rows, Path] : {std::pair{&Plain, "plain"}, std::pair{&Portable, "portable"}})
        for (std::int32_t Y = 0; Y < Source.Height; ++Y) {
            std::fill(Row.begin(), Row.end(), 0xA5);
            (*Rows)(Source.Row(Y), Row.data(), Source.Width);
            ASSERT_EQ(0, std::memcmp(Row.data(), Want.Row(Y), Used)) << Path << " row " << Y;
            for (std::size_t I = Used; I < Row.size(); ++I)
                ASSERT_EQ(Row[I], 0xA5) << Path << " row " << Y << " wrote past its end";
            if (Source.BitCount == 32) {
                std::memcpy(Row.data(), Source.Row(Y), std::size_t(Source.Stride));
                (*Rows)(Row.data(), Row.data(), Source.Width);
                ASSERT_EQ(0, std::memcmp(Row.data(), Want.Row(Y), Used)) << Path << " row " << Y << " in place";
            }
        }

    // The prepared conversion, which a 32-bit picture runs inside its own storage.
    TDib Copy = Source.Clone();
    TConversionTo24 Conversion(Copy);
    const TDib Prepared = Conversion.Run(Copy);
    EXPECT_TRUE(Copy.Empty());
    ASSERT_EQ(Prepared.Stride, Want.Stride);
    EXPECT_EQ(Bytes(Prepared), Bytes(Want)) << "prepared conversion";
}

// Random pixels at Bits; palettes of Colours entries (the rest black).
TDib RandomPicture(std::int32_t W, std::int32_t H, int Bits, std::uint32_t Seed, std::size_t Colours = 256)
{
    TDib D = TDib::Create(W, H, Bits);
    TRandom R{Seed};
    for (std::size_t I = 0; I < D.Palette.size() && I < Colours; ++I)
        D.Palette[I] = TRGBQuad{std::uint8_t(R.Next()), std::uint8_t(R.Next()), std::uint8_t(R.Next()), 0};
    for (std::size_t I = 0; I < D.SizeInBytes(); ++I)
        D.Bits[I] = std::uint8_t(R.Next());
    return D;
}

const std::int32_t Widths[] = {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 63, 64, 65, 100, 127, 128, 129, 191, 192, 257};

TEST(RowConverters, PalettesAtEveryWidth)
{
    for (int Bits : {1, 4, 8})
        for (std::int32_t W : Widths)
            ExpectAsReference(RandomPicture(W, 3, Bits, std::uint32_t(W * 7 + Bits)), std::to_string(Bits) + "-bit");
    // A table shorter than the depth: the storage pads it, so every index has a colour.
    ExpectAsReference(RandomPicture(130, 2, 8, 5, 3), "8-bit, three colours");
    ExpectAsReference(RandomPicture(130, 2, 4, 6, 2), "4-bit, two colours");
}

struct TMaskCase {
    const char* Name;
    int Bits;
    std::uint32_t Red, Green, Blue;
};

// The common layouts and the odd ones: byte-aligned masks in every order, narrow
// and wide channels, holes, masks beyond the pixel's bits, empty masks.
// clang-format off
const TMaskCase MaskCases[] = {
    {"5-5-5", 16, 0x7C00, 0x03E0, 0x001F},
    {"5-6-5", 16, 0xF800, 0x07E0, 0x001F},
    {"4-4-4 under alpha", 16, 0x0F00, 0x00F0, 0x000F},
    {"1-5-5-5 high", 16, 0xF800, 0x07C0, 0x003E},
    {"2-3-1", 16, 0x0030, 0x000E, 0x0001},
    {"one 16-bit channel", 16, 0xFFFF, 0, 0},
    {"12-bit channel", 16, 0x0FFF, 0xF000, 0},
    {"holes", 16, 0x0F0F, 0xA0A0, 0x5050},
    {"beyond the pixel", 16, 0x1F800, 0x07E0, 0xFFFF0000},
    {"empty masks", 16, 0, 0, 0},
    {"8-8-8", 32, 0xFF0000, 0x00FF00, 0x0000FF},
    {"8-8-8 red first", 32, 0x0000FF, 0x00FF00, 0xFF0000},
    {"8-8-8 high", 32, 0xFF000000, 0x00FF0000, 0x0000FF00},
    {"8-8-8 mixed", 32, 0x0000FF00, 0xFF000000, 0x000000FF},
    {"one byte twice", 32, 0xFF, 0xFF, 0xFF},
    {"10-10-10", 32, 0x3FF00000, 0x000FFC00, 0x000003FF},
    {"10-10-10 high", 32, 0xFFC00000, 0x003FF000, 0x00000FFC},
    {"5-6-5 in 32 bits", 32, 0xF800, 0x07E0, 0x001F},
    {"11-11-10", 32, 0xFFE00000, 0x001FFC00, 0x000003FF},
    {"12-bit channel beside bytes", 32, 0x00FFF000, 0x00000FF0, 0x0000000F},
    {"7-1-8-4", 32, 0x7F000000, 0x00800000, 0x00000FF0},
    {"8-8 with an empty one", 32, 0xFF0000, 0, 0x0000FF},
    {"16-bit channels", 32, 0xFFFF0000, 0x0000FFFF, 0x00FFFF00},
    {"wide: 17 bits", 32, 0x0001FFFF, 0x7FFE0000, 0x80000000},
    {"wide: whole pixel", 32, 0xFFFFFFFF, 0xFFFFFF00, 0x00FFFFFF},
    {"wide with holes", 32, 0xF0F0F0F0, 0x0F0F0F0F, 0x7FFFFFFF},
    {"empty masks, 32 bits", 32, 0, 0, 0},
};
// clang-format on

TEST(RowConverters, BitFieldsAtEveryWidth)
{
    for (const TMaskCase& C : MaskCases)
        for (std::int32_t W : Widths) {
            TDib D = RandomPicture(W, 2, C.Bits, std::uint32_t(W + C.Red));
            D.RedMask = C.Red;
            D.GreenMask = C.Green;
            D.BlueMask = C.Blue;
            ExpectAsReference(D, C.Name);
        }
}

// Wide channels are scaled by a multiplication in place of the division: every
// value next to a rounding step must come out as the division gives it.
TEST(RowConverters, WideChannelsRoundExactlyAtEveryStep)
{
    for (std::uint32_t Mask : {0x0001FFFFu, 0x00FFFFFFu, 0x7FFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu}) {
        const std::uint64_t Max = Mask >> std::countr_zero(Mask);
        std::vector<std::uint32_t> Values;
        for (std::uint64_t K = 0; K <= 255; ++K) {
            // Where K * 255 / Max crosses a half: V = (2K + 1) Max / 510, and around it.
            const std::uint64_t Edge = ((2 * K + 1) * Max) / 510;
            for (std::int64_t D = -2; D <= 2; ++D) {
                const std::int64_t V = std::int64_t(Edge) + D;
                if (V >= 0 && std::uint64_t(V) <= Max)
                    Values.push_back(std::uint32_t(V) << std::countr_zero(Mask));
            }
        }
        TDib Pic = TDib::Create(std::int32_t(Values.size()), 1, 32);
        std::memcpy(Pic.Bits.get(), Values.data(), 4 * Values.size());
        Pic.RedMask = Pic.GreenMask = Pic.BlueMask = Mask;
        ExpectAsReference(Pic, "wide mask " + std::to_string(Mask));
    }
}

// Channels up to 16 bits are scaled by a float reciprocal and corrected by the
// remainder: every value of every width, at both pixel sizes, must come out as the
// division gives it.
TEST(RowConverters, ScaledChannelsExactForEveryValue)
{
    for (int Bits = 1; Bits <= 16; ++Bits)
        for (int PixelBits : {16, 32}) {
            const std::uint32_t Values = (1u << Bits) - 1;
            const int Shift = PixelBits - Bits;
            TDib Pic = TDib::Create(std::int32_t(Values + 1), 1, PixelBits);
            for (std::uint32_t V = 0; V <= Values; ++V) {
                const std::uint32_t P = V << Shift;
                std::memcpy(Pic.Bits.get() + V * std::uint32_t(PixelBits / 8), &P, std::size_t(PixelBits / 8));
            }
            // One channel of the width at the top, a narrower one below it, and an
            // empty one.
            Pic.RedMask = Values << Shift;
            Pic.GreenMask = Shift > 0 ? (Values << Shift) >> 1 & ((1u << Shift) - 1) : 0;
            Pic.BlueMask = 0;
            ASSERT_TRUE(TRowConverter(Pic).Portable()) << Bits << " bits";
            ExpectAsReference(Pic, std::to_string(Bits) + "-bit channel in " + std::to_string(PixelBits));
        }
}

// The choice made for each format.
TEST(RowConverters, OneConverterPerFormat)
{
    struct TCase {
        const char* Name;
        int Bits;
        std::uint32_t Red, Green, Blue;
        TRowConverter::TKind Kind;
        bool Portable;  // scaled in the portable vectors
        bool Vector;    // in the widest vectors, where the processor has them
        bool Words;     // scaled by one multiply-add of 16-bit words in the widest vectors, where they are used
        bool Fused;     // else by one fused multiply-add of floats there
    };
    // clang-format off
    const TCase Cases[] = {
        {"1-bit",        1,  0,          0,          0,          TRowConverter::TKind::Palette1, false, false, false, false},
        {"4-bit",        4,  0,          0,          0,          TRowConverter::TKind::Palette4, false, true,  false, false},
        {"8-bit",        8,  0,          0,          0,          TRowConverter::TKind::Palette8, false, true,  false, false},
        {"24-bit",       24, 0,          0,          0,          TRowConverter::TKind::Copy24,   false, false, false, false},
        {"5-6-5",        16, 0xF800,     0x07E0,     0x001F,     TRowConverter::TKind::Channels, true,  true,  false, false},
        {"12-bit in 16", 16, 0x0FFF,     0xF000,     0,          TRowConverter::TKind::Channels, true,  true,  true,  false},
        {"8-8-8",        32, 0xFF0000,   0xFF00,     0xFF,       TRowConverter::TKind::Bytes32,  true,  true,  false, false},
        {"8-8-8 high",   32, 0xFF000000, 0xFF0000,   0xFF00,     TRowConverter::TKind::Bytes32,  true,  true,  false, false},
        {"10-10-10",     32, 0x3FF00000, 0x000FFC00, 0x000003FF, TRowConverter::TKind::Channels, true,  true,  true,  false},
        {"15-1",         32, 0x7FFF0000, 0x00008000, 0,          TRowConverter::TKind::Channels, true,  true,  true,  false},
        {"16-16",        32, 0xFFFF0000, 0x0000FFFF, 0,          TRowConverter::TKind::Channels, true,  true,  false, true},
        {"17 bits",      32, 0x0001FFFF, 0x00FE0000, 0,          TRowConverter::TKind::Channels, false, false, false, false},
    };
    // clang-format on
    for (const TCase& C : Cases) {
        TDib D = TDib::Create(4, 1, C.Bits);
        if (C.Bits > 8 && C.Bits != 24) {
            D.RedMask = C.Red;
            D.GreenMask = C.Green;
            D.BlueMask = C.Blue;
        }
        EXPECT_EQ(int(TRowConverter(D).Kind()), int(C.Kind)) << C.Name;
        EXPECT_EQ(TRowConverter(D).Portable(), C.Portable) << C.Name;
        // The widest vectors exactly where the one processor check of the program
        // finds them, so that the converter and the effects agree.
        EXPECT_EQ(TRowConverter(D).Vector(), C.Vector && rtl::CpuFeatures().Avx512) << C.Name;
        if (TRowConverter(D).Vector()) {
            EXPECT_EQ(TRowConverter(D).Words(), C.Words) << C.Name;
            EXPECT_EQ(TRowConverter(D).Fused(), C.Fused) << C.Name;
        }
    }
}

// Rows converted as they are read, against the file's own depth converted by the
// reference: pictures of several read blocks, bottom-up and top-down, whole and
// cut short in the first row, at the end of a block and inside a later one.
TEST(RowConverters, RowsConvertedAsTheyAreRead)
{
    const TMaskCase Cases[] = {{"1-bit", 1, 0, 0, 0},
                               {"4-bit", 4, 0, 0, 0},
                               {"8-bit", 8, 0, 0, 0},
                               {"5-6-5", 16, 0xF800, 0x07E0, 0x001F},
                               {"8-8-8", 32, 0xFF0000, 0x00FF00, 0x0000FF},
                               {"10-10-10", 32, 0x3FF00000, 0x000FFC00, 0x000003FF}};
    for (const TMaskCase& C : Cases) {
        TDib D = RandomPicture(400, 1500, C.Bits, std::uint32_t(C.Bits * 131 + 7));
        if (C.Bits > 8) {
            D.RedMask = C.Red;
            D.GreenMask = C.Green;
            D.BlueMask = C.Blue;
        }
        TMemoryStream Written;
        WriteBmp(Written, D);
        const std::vector<std::uint8_t> Whole(Written.Data().begin(), Written.Data().end());
        const std::size_t Pixels = Whole[10] | std::size_t(Whole[11]) << 8 | std::size_t(Whole[12]) << 16;
        const std::size_t Stride = std::size_t(D.Stride), BlockRows = (512 << 10) / Stride;
        for (const bool TopDown : {false, true})
            for (const std::size_t Size :
                 {Whole.size(), Pixels + 3, std::min(Whole.size(), Pixels + BlockRows * Stride),
                  std::min(Whole.size(), Pixels + (BlockRows + 40) * Stride + 7)}) {
                SCOPED_TRACE(std::string(C.Name) + (TopDown ? ", top-down, " : ", bottom-up, ") + std::to_string(Size) +
                             " of " + std::to_string(Whole.size()) + " bytes");
                std::vector<std::uint8_t> File(Whole.begin(), Whole.begin() + std::ptrdiff_t(Size));
                if (TopDown) {
                    const std::uint32_t Height = std::uint32_t(-1500);
                    for (int K = 0; K < 4; ++K)
                        File[22 + std::size_t(K)] = std::uint8_t(Height >> (8 * K));
                }
                TMemoryStream ForReference(File), ForRows(File);
                const std::optional<TDib> Own = ReadBmp(ForReference);
                ASSERT_TRUE(Own.has_value());
                const TDib Want = ConvertTo24Reference(*Own);
                TBmpReader Reader(ForRows);
                ASSERT_TRUE(Reader.HasPicture());
                const TDib Got = Reader.ReadPixelsAt24();
                ASSERT_EQ(Got.BitCount, 24);
                ASSERT_EQ(Got.Stride, Want.Stride);
                EXPECT_EQ(Bytes(Got), Bytes(Want));
            }
    }
}

// Every picture of the corpus that the reader takes, whatever its layout.
TEST(RowConverters, EveryCorpusPictureAsReference)
{
    PIXELSHEET_NEED_CORPUS();
    int Pictures = 0;
    for (const char* Folder : {"g", "q", "b", "x"})
        for (const auto& Entry : std::filesystem::directory_iterator(testsupport::CorpusDir() + "/" + Folder)) {
            std::optional<TDib> Dib;
            try {
                TFileStream Stream(Entry.path().string(), TFileMode::fmOpenRead);
                Dib = ReadBmp(Stream);
            } catch (const std::exception&) {
                continue;  // refused: the corpus test checks how
            }
            if (!Dib || Dib->BitCount == 24)
                continue;
            ExpectAsReference(*Dib, Entry.path().filename().string());
            // And read again, converted as the rows arrive.
            TFileStream Again(Entry.path().string(), TFileMode::fmOpenRead);
            TBmpReader Reader(Again);
            EXPECT_EQ(Bytes(Reader.ReadPixelsAt24()), Bytes(ConvertTo24Reference(*Dib)))
                << Entry.path().filename().string() << " converted as read";
            ++Pictures;
        }
    EXPECT_GE(Pictures, 60);
}

}  // namespace
