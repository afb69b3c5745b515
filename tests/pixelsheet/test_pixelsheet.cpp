/*
 * Checks how the sheet exposes its pixels as 24-bit rows. The row address and stride follow each
 * change notification, and any file depth is converted to 24 bits inside a nested notification.
 * Other tests cover top-left addressing for bottom-up and top-down files, pixel access through
 * ReadPixel, WritePixel and the canvas, the credit notice drawn at construction, and loads that
 * fail or run short. Pictures are built as TDib values, serialized to BMP bytes in memory with
 * ToBmp, and loaded from a memory stream. PixelSheetTest collects notice texts and resets the
 * message-box handler and clock after each test.
 */
#include <pixelsheet/PixelSheet.h>

#include <pixelsheet/graphics/Bmp.h>
#include <pixelsheet/rtl/Exception.h>
#include <pixelsheet/rtl/Rtl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace pixelsheet;

namespace {

// Counts change notifications and how deeply they nest, and what the cache held
// when each one started.
class TCountingSheet : public TPixelSheet {
public:
    int Calls = 0;
    int Depth = 0;
    int MaxDepth = 0;
    std::vector<int> BitCountsSeen;

protected:
    void Changed(TObject* Sender) override
    {
        ++Calls;
        MaxDepth = std::max(MaxDepth, ++Depth);
        // Read before the base handler runs, so each entry is the depth of the storage at the
        // moment that notification started.
        BitCountsSeen.push_back(Dib().BitCount);
        TPixelSheet::Changed(Sender);
        --Depth;
    }
};

// Silences the credit notice for the whole suite and pins nothing else.
class PixelSheetTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Notice texts are collected here rather than shown, so tests can count how many times the
        // credit notice appeared.
        rtl::SetMessageBoxHandler([this](const std::string&, const std::string& Text) { Notices.push_back(Text); });
    }
    void TearDown() override
    {
        rtl::SetMessageBoxHandler({});
        // Restores the real clock, since one test replaces it to pin the time of day.
        rtl::SetClock({});
    }
    std::vector<std::string> Notices;
};

std::vector<std::uint8_t> ToBmp(const TDib& Dib)
{
    TMemoryStream S;
    WriteBmp(S, Dib);
    return {S.Data().begin(), S.Data().end()};
}

// A W x H picture at 8 bits whose pixel (x, y) has palette index (x + 3y) % 7, the
// seven colours all different.
TDib PalettePicture(int W, int H)
{
    // The seven palette blues are 0, 10, ..., 60, so no two entries are equal and each index reads
    // back as a distinct colour.
    TDib D = TDib::Create(W, H, 8);
    for (int I = 0; I < 7; ++I)
        D.Palette[std::size_t(I)] = TRGBQuad{std::uint8_t(10 * I), std::uint8_t(200 - I), std::uint8_t(30 + 31 * I), 0};
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X)
            D.Row(Y)[X] = std::uint8_t((X + 3 * Y) % 7);
    return D;
}

// A W x H 24-bit picture with a pixel value that encodes its position.
TDib PositionPicture(int W, int H)
{
    TDib D = TDib::Create(W, H, 24);
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) {
            std::uint8_t* P = D.Row(Y) + 3 * X;
            // Bytes are stored blue, green, red. For example, pixel (2, 1) holds 2, 1 and 15,
            // which matches TPixel24{X, Y, X*7+Y} in that order.
            P[0] = std::uint8_t(X);
            P[1] = std::uint8_t(Y);
            P[2] = std::uint8_t(X * 7 + Y);
        }
    return D;
}

void Load(TPixelSheet& Sheet, const std::vector<std::uint8_t>& Bytes)
{
    TMemoryStream S(Bytes);
    Sheet.LoadFromStream(S);
}

// A sheet that has never been notified has no row address, stride or size to report.
TEST_F(PixelSheetTest, EmptyUntilTheFirstNotification)
{
    TPixelSheet Sheet;
    EXPECT_EQ(Sheet.RowZero(), nullptr);
    EXPECT_EQ(Sheet.RowStride(), 0);
    EXPECT_EQ(Sheet.Width(), 0);
    EXPECT_EQ(Sheet.Height(), 0);
}

TEST_F(PixelSheetTest, RowStrideIsThe24BitRowPaddedToFourBytes)
{
    struct Case {
        int Width, Stride;
    } const Cases[] = {{1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {8, 24}, {441, 1324}, {1920, 5760}};
    for (const Case& C : Cases) {
        TPixelSheet Sheet;
        Sheet.SetSize(C.Width, 3);
        EXPECT_EQ(Sheet.RowStride(), C.Stride) << C.Width;
        // Row 0 is the top row, stored last: three rows below it come first.
        EXPECT_EQ(Sheet.RowZero(), Sheet.Dib().Bits.get() + 2 * C.Stride) << C.Width;
    }
}

TEST_F(PixelSheetTest, PaletteFileReadsBackItsColoursAsA24BitSheet)
{
    const TDib Source = PalettePicture(5, 3);
    TCountingSheet Sheet;
    Load(Sheet, ToBmp(Source));
    EXPECT_EQ(Sheet.PixelFormat(), TPixelFormat::pf24bit);
    for (int Y = 0; Y < 3; ++Y)
        for (int X = 0; X < 5; ++X) {
            // The expected colour is the palette entry for the stored index, with its fields put
            // into TPixel24's blue, green, red order.
            const TRGBQuad Q = Source.Palette[Source.Row(Y)[X]];
            EXPECT_EQ(Sheet.ReadPixel(X, Y), (TPixel24{Q.Blue, Q.Green, Q.Red})) << X << "," << Y;
        }
}

TEST_F(PixelSheetTest, NotificationCountsOneFor24BitTwoNestedOtherwise)
{
    struct Case {
        const char* Name;
        TDib Picture;
        int Calls, MaxDepth;
    };
    std::vector<Case> Cases;
    // Only a file already at 24 bits needs no conversion, so it produces a single notification of
    // depth 1.
    Cases.push_back({"24-bit", PositionPicture(4, 3), 1, 1});
    Cases.push_back({"8-bit", PalettePicture(4, 3), 2, 2});
    Cases.push_back({"1-bit", TDib::Create(9, 2, 1), 2, 2});
    Cases.push_back({"16-bit", TDib::Create(3, 3, 16), 2, 2});
    Cases.push_back({"32-bit", TDib::Create(3, 3, 32), 2, 2});
    for (const Case& C : Cases) {
        TCountingSheet Sheet;
        Load(Sheet, ToBmp(C.Picture));
        EXPECT_EQ(Sheet.Calls, C.Calls) << C.Name;
        EXPECT_EQ(Sheet.MaxDepth, C.MaxDepth) << C.Name;
        // The outer notification saw the file's depth, the nested one 24 bits.
        EXPECT_EQ(Sheet.BitCountsSeen.front(), C.Picture.BitCount) << C.Name;
        EXPECT_EQ(Sheet.BitCountsSeen.back(), 24) << C.Name;
        EXPECT_EQ(Sheet.RowStride(), TDib::StrideFor(C.Picture.Width, 24)) << C.Name;
        EXPECT_EQ(Sheet.RowZero(), static_cast<std::uint8_t*>(Sheet.ScanLine(0))) << C.Name;
    }
}

TEST_F(PixelSheetTest, ChangeEventHandlerStillSeesTheOldRowAddress)
{
    TPixelSheet Sheet;
    Load(Sheet, ToBmp(PositionPicture(4, 4)));
    const std::uint8_t* Old = Sheet.RowZero();
    const std::int32_t OldStride = Sheet.RowStride();

    std::vector<std::pair<const std::uint8_t*, std::int32_t>> Seen;
    Sheet.OnChange = [&](TObject* Sender) {
        EXPECT_EQ(Sender, &Sheet);
        Seen.emplace_back(Sheet.RowZero(), Sheet.RowStride());
    };
    Load(Sheet, ToBmp(PalettePicture(9, 2)));
    ASSERT_EQ(Seen.size(), 2u);
    EXPECT_EQ(Seen[0].first, Old);
    EXPECT_EQ(Seen[0].second, OldStride);
    // The nested notification runs on the converted picture, but its handler still
    // sees what the outer notification cached: the address into the 8-bit storage.
    EXPECT_NE(Seen[1].first, Old);
    // Width 9 needs 27 bytes, padded to 28.
    EXPECT_EQ(Seen[1].second, 28);
    EXPECT_EQ(Sheet.RowStride(), 28);
    EXPECT_TRUE(Sheet.Modified());
}

TEST_F(PixelSheetTest, PixelZeroZeroIsTheTopLeftAsSeen)
{
    for (bool TopDown : {false, true}) {
        TDib Picture = PositionPicture(3, 4);
        std::vector<std::uint8_t> File = ToBmp(Picture);
        if (TopDown) {
            // Same picture stored top-down: negative height, rows reversed.
            const std::int32_t H = -4;
            // The BMP height field sits at byte 22, after the 14-byte file header and the width.
            // Pixel rows begin at byte 54 because a 24-bit file has no colour table.
            std::memcpy(File.data() + 22, &H, 4);
            const std::size_t Offset = 54, Stride = std::size_t(Picture.Stride);
            for (int Y = 0; Y < 4; ++Y)
                std::memcpy(File.data() + Offset + Y * Stride, Picture.Row(Y), Stride);
        }
        TPixelSheet Sheet;
        Load(Sheet, File);
        ASSERT_EQ(Sheet.Height(), 4);
        for (int Y = 0; Y < 4; ++Y)
            for (int X = 0; X < 3; ++X)
                EXPECT_EQ(Sheet.ReadPixel(X, Y), (TPixel24{std::uint8_t(X), std::uint8_t(Y), std::uint8_t(X * 7 + Y)}))
                    << (TopDown ? "top-down " : "bottom-up ") << X << "," << Y;
        // The first stored bytes are the bottom-left pixel.
        EXPECT_EQ(Sheet.Dib().Bits[1], 3);
    }
}

TEST_F(PixelSheetTest, WrittenPixelsReadBackAndReachTheCanvas)
{
    TPixelSheet Sheet;
    Sheet.SetSize(5, 3);
    const TPixel24 Colour{1, 2, 3};
    struct Point {
        int X, Y;
    } const Points[] = {{0, 0}, {4, 0}, {0, 2}, {4, 2}, {2, 1}};
    for (const Point& P : Points) {
        Sheet.WritePixel(P.X, P.Y, Colour);
        EXPECT_EQ(Sheet.ReadPixel(P.X, P.Y), Colour);
        // TPixel24{1, 2, 3} is blue 1, green 2, red 3, so the canvas reports RGB(3, 2, 1).
        EXPECT_EQ(Sheet.Canvas().GetPixel(P.X, P.Y), RGB(3, 2, 1));
    }
    // Neighbours untouched, the padding bytes of each row too.
    EXPECT_EQ(Sheet.ReadPixel(1, 0), TPixel24{});
    for (int Y = 0; Y < 3; ++Y)
        EXPECT_EQ(Sheet.RowZero()[-std::ptrdiff_t(Y) * Sheet.RowStride() + 15], 0);

    // A copy from the sheet's canvas onto another surface shows the written pixels.
    std::vector<std::uint8_t> Screen(10 * 6 * 4, 0);
    TSurfaceCanvas Target;
    Target.SetSurface(TPixelSurface{Screen.data(), 40, 10, 6, 4});
    Target.CopyRect(Rect(0, 0, 10, 6), Sheet.Canvas(), Sheet.Canvas().ClipRect());
    // The 5 x 3 sheet is stretched onto a 10 x 6 target, so each source pixel covers 2 x 2. Target
    // (2, 0) maps to source (1, 0), which was never written, and (5, 3) maps to the written (2,
    // 1).
    EXPECT_EQ(Target.GetPixel(0, 0), RGB(3, 2, 1));
    EXPECT_EQ(Target.GetPixel(9, 5), RGB(3, 2, 1));
    EXPECT_EQ(Target.GetPixel(2, 0), RGB(0, 0, 0));
    EXPECT_EQ(Target.GetPixel(5, 3), RGB(3, 2, 1));
}

TEST_F(PixelSheetTest, CreationsAtTheSameMillisecondDrawTheSameNumber)
{
    // Find, with the real generator, one time of day that shows the notice and
    // one that does not.
    std::optional<std::uint32_t> Shows, Silent;
    // 45,296,000 ms is 12:34:56.000. The search tries each millisecond of that second until it has
    // found one of each outcome.
    for (std::uint32_t Ms = 45'296'000; Ms < 45'297'000 && !(Shows && Silent); ++Ms) {
        rtl::SetRandSeed(Ms);
        (rtl::Random(5) == 1 ? Shows : Silent) = Ms;
    }
    ASSERT_TRUE(Shows && Silent);
    // Sheets created in the same millisecond reseed identically and draw the same number. All four
    // therefore show the notice, or none of them does.
    for (auto [Ms, Expected] : {std::pair{*Shows, 4u}, std::pair{*Silent, 0u}}) {
        // Clang before 16 cannot capture a structured binding; an init-capture can.
        rtl::SetClock([Ms = Ms] {
            rtl::TSystemTime T;
            // For example, 45,296,123 ms splits into 12 h, 34 min, 56 s and 123 ms.
            T.Hour = int(Ms / 3'600'000);
            T.Minute = int(Ms / 60'000 % 60);
            T.Second = int(Ms / 1000 % 60);
            T.Milliseconds = int(Ms % 1000);
            return T;
        });
        Notices.clear();
        for (int I = 0; I < 4; ++I) {
            TPixelSheet Sheet;
            EXPECT_EQ(rtl::RandSeed(), Ms + 0x9E3779B97F4A7C15ull) << "one draw after the reseed";
        }
        EXPECT_EQ(Notices.size(), Expected) << Ms;
        if (!Notices.empty()) {
            EXPECT_EQ(Notices[0], TPixelSheet::CreditText());
        }
    }
}

TEST_F(PixelSheetTest, FailedLoadsRaiseTheirMessageAndChangeNothing)
{
    const auto Dir = std::filesystem::temp_directory_path() / ("sheet-" + std::to_string(::getpid()));
    // A directory named like a bitmap makes the open fail, just as a missing file does.
    std::filesystem::create_directories(Dir / "folder.bmp");
    auto Write = [&](const char* Name, std::vector<std::uint8_t> Bytes) {
        std::ofstream((Dir / Name).string(), std::ios::binary)
            .write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
        return (Dir / Name).string();
    };
    const std::vector<std::uint8_t> Good = ToBmp(PalettePicture(6, 5));
    std::vector<std::uint8_t> NotBmp = Good;
    NotBmp[0] = 'X';
    std::vector<std::uint8_t> BadHeader = Good;
    // Byte 14 starts the info-header size field, so 41 matches no known header layout.
    BadHeader[14] = 41;  // no such header size
    const std::vector<std::uint8_t> CutInHeader(Good.begin(), Good.begin() + 30);
    // The file is cut 100 bytes past the 54 bytes of headers, partway into the colour table.
    const std::vector<std::uint8_t> CutInPalette(Good.begin(), Good.begin() + 54 + 100);

    struct Case {
        std::string File, Message;
        // clang-format off
    } const Cases[] = {
        {(Dir / "missing.bmp").string(), "Cannot open file " + (Dir / "missing.bmp").string()},
        {(Dir / "folder.bmp").string(), "Cannot open file " + (Dir / "folder.bmp").string()},
        {Write("notbmp.bmp", NotBmp), "Bitmap image is not valid"},
        {Write("badheader.bmp", BadHeader), "Bitmap image is not valid"},
        {Write("cut-header.bmp", CutInHeader), "Stream read error"},
        {Write("cut-palette.bmp", CutInPalette), "Stream read error"},
    };
    // clang-format on
    for (const Case& C : Cases) {
        TCountingSheet Sheet;
        Load(Sheet, ToBmp(PositionPicture(7, 3)));
        // The sheet is three rows high and stored bottom-up. This range therefore runs from the
        // start of row 2 to the end of row 0, covering all of its pixels.
        const std::vector<std::uint8_t> Before(Sheet.RowZero() - 2 * Sheet.RowStride(),
                                               Sheet.RowZero() + Sheet.RowStride());
        const std::uint8_t* RowZero = Sheet.RowZero();
        const int Calls = Sheet.Calls;
        try {
            Sheet.LoadFromFile(C.File);
            ADD_FAILURE() << C.File << " loaded";
        } catch (const Exception& E) {
            EXPECT_EQ(std::string(E.what()), C.Message);
        }
        EXPECT_EQ(Sheet.Calls, Calls) << C.File;
        EXPECT_EQ(Sheet.RowZero(), RowZero) << C.File;
        EXPECT_EQ(Sheet.Width(), 7) << C.File;
        EXPECT_EQ(
            std::vector<std::uint8_t>(Sheet.RowZero() - 2 * Sheet.RowStride(), Sheet.RowZero() + Sheet.RowStride()),
            Before)
            << C.File;
    }
    std::filesystem::remove_all(Dir);
}

TEST_F(PixelSheetTest, ZeroLengthFileEmptiesTheSheetWithoutNotification)
{
    TCountingSheet Sheet;
    Load(Sheet, ToBmp(PositionPicture(2, 2)));
    ASSERT_EQ(Sheet.Calls, 1);
    // An empty stream empties the sheet but does not notify.
    Load(Sheet, {});
    EXPECT_EQ(Sheet.Calls, 1);
    EXPECT_EQ(Sheet.Width(), 0);
    EXPECT_EQ(Sheet.Height(), 0);
    EXPECT_TRUE(Sheet.Empty());
}

TEST_F(PixelSheetTest, ShortPixelDataFillsOnlyTheRowsPresent)
{
    const TDib Picture = PositionPicture(4, 4);
    std::vector<std::uint8_t> File = ToBmp(Picture);
    // With a stride of 12, the file keeps 54 + 24 + 5 = 83 bytes. Rows 3 and 2, stored first, are
    // complete, row 1 gets five bytes, and row 0 gets none.
    File.resize(54 + 2 * std::size_t(Picture.Stride) + 5);  // the two bottom rows and a bit
    TPixelSheet Sheet;
    Load(Sheet, File);
    ASSERT_EQ(Sheet.Height(), 4);
    for (int X = 0; X < 4; ++X) {
        EXPECT_EQ(Sheet.ReadPixel(X, 3).Green, 3);
        EXPECT_EQ(Sheet.ReadPixel(X, 2).Green, 2);
        // Rows absent from the file stay zero.
        EXPECT_EQ(Sheet.ReadPixel(X, 0), TPixel24{});
    }
}

}  // namespace
