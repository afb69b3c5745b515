// Running out of memory while loading: each allocation of a load of each depth is
// made to fail in turn, the file's rows and the 24-bit storage among them. Every
// such load must raise "Out of memory" and leave the sheet exactly as it was: size,
// pixels and cached layout, with no change notification.

#include <pixelsheet/PixelSheet.h>

#include <pixelsheet/graphics/Bmp.h>
#include <pixelsheet/rtl/Exception.h>
#include <pixelsheet/rtl/Rtl.h>

#include "BmpBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>
#include <unistd.h>

using namespace pixelsheet;

// ---- Allocations that fail on purpose ------------------------------------------------
// While armed, allocations are counted and their sizes kept, and the one numbered
// GFailAt fails.

namespace {
std::atomic<bool> GArmed{false};
std::atomic<long> GSeen{0};
std::atomic<long> GFailAt{-1};
std::array<std::size_t, 1024> GSizes{};

}  // namespace

namespace testsupport {
// Out of line, so the compiler does not pair the malloc/free inside with the
// operator new/delete calls around them and warn of a mismatch.
[[gnu::noinline]] void* Allocate(std::size_t Size, std::size_t Align)
{
    if (GArmed.load()) {
        const long N = GSeen++;
        if (std::size_t(N) < GSizes.size())
            GSizes[std::size_t(N)] = Size;
        if (N == GFailAt.load())
            return nullptr;
    }
    void* P = nullptr;
    return ::posix_memalign(&P, std::max(Align, alignof(std::max_align_t)), Size == 0 ? 1 : Size) == 0 ? P : nullptr;
}
[[gnu::noinline]] void Release(void* P) noexcept { std::free(P); }
}  // namespace testsupport

#include "ReplacedNew.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

// ---- Files -----------------------------------------------------------------------------

using testsupport::BmpStride;

struct TFile {
    const char* Name;
    std::int32_t Width, Height;  // Height negative: top-down
    int Bits;
    std::uint32_t Compression = 0;
    std::vector<std::uint32_t> Masks = {};
};

// Headers, masks and a full table, then random rows (or, compressed, a run and an
// absolute run in each row).
TBytes Build(const TFile& F)
{
    const std::int32_t Rows = std::abs(F.Height);
    std::uint32_t Seed = std::uint32_t(F.Bits * 977 + F.Width);
    auto Next = [&] { return (Seed = Seed * 1664525u + 1013904223u) >> 8; };
    testsupport::TBmpShape S;
    S.Width = F.Width;
    S.Height = F.Height;
    S.BitCount = std::uint16_t(F.Bits);
    S.Compression = F.Compression;
    S.Masks = F.Masks;
    if (F.Bits <= 8)
        for (std::size_t K = 0; K < std::size_t(1) << F.Bits; ++K)
            S.Palette.push_back(Next() & 0xFFFFFF);
    TBytes& B = S.Pixels;
    if (F.Compression == 0) {
        for (std::size_t K = 0; K < BmpStride(F.Width, F.Bits) * std::size_t(Rows); ++K)
            B.push_back(std::uint8_t(Next()));
    } else {
        for (std::int32_t Y = 0; Y < Rows; ++Y) {
            B.insert(B.end(), {std::uint8_t(F.Width / 2), std::uint8_t(Next())});
            // Four bytes of indices: eight pixels at 4 bits, four at 8.
            B.insert(B.end(), {0, std::uint8_t(F.Bits == 4 ? 8 : 4), std::uint8_t(Next()), std::uint8_t(Next()),
                               std::uint8_t(Next()), std::uint8_t(Next())});
            B.insert(B.end(), {0, 0});
        }
        B.insert(B.end(), {0, 1});
    }
    return testsupport::BuildBmp(S);
}

// 200 pixels a row: several groups of 64 and a tail.
// clang-format off
const TFile Files[] = {
    {"1-bit", 200, 40, 1},
    {"2-bit", 200, 40, 2},
    {"4-bit", 200, 40, 4},
    {"8-bit", 200, 40, 8},
    {"RLE4", 200, 40, 4, 2},
    {"RLE8", 200, 40, 8, 1},
    {"16-bit 5-5-5", 200, 40, 16},
    {"16-bit 5-6-5", 200, 40, 16, 3, {0xF800, 0x07E0, 0x001F}},
    {"24-bit", 200, 40, 24},
    {"24-bit top-down", 200, -40, 24},
    {"32-bit", 200, 40, 32},
    {"32-bit 8-8-8 bit fields", 200, 40, 32, 3, {0xFF0000, 0x00FF00, 0x0000FF}},
    {"32-bit 10-10-10 bit fields", 200, 40, 32, 3, {0x3FF00000, 0x000FFC00, 0x000003FF}},
    {"8-bit top-down", 200, -40, 8},
};
// clang-format on

// ---- The sheet before and after -----------------------------------------------------

struct TState {
    std::int32_t Width = 0, Height = 0, Stride = 0;
    const std::uint8_t* RowZero = nullptr;
    TPixelFormat Format = TPixelFormat::pfDevice;
    std::vector<TPixel24> Pixels;

    explicit TState(const TPixelSheet& S)
        : Width(S.Width()), Height(S.Height()), Stride(S.RowStride()), RowZero(S.RowZero()), Format(S.PixelFormat())
    {
        for (std::int32_t Y = 0; Y < Height; ++Y)
            for (std::int32_t X = 0; X < Width; ++X)
                Pixels.push_back(S.ReadPixel(X, Y));
    }
    bool operator==(const TState&) const = default;
};

class OutOfMemory : public testing::Test {
protected:
    void SetUp() override
    {
        rtl::SetMessageBoxHandler([](const std::string&, const std::string&) {});
    }
    void TearDown() override { rtl::SetMessageBoxHandler({}); }

    // The sheet before each load: a 127 x 64 picture.
    static TBytes Known()
    {
        TDib D = TDib::Create(127, 64, 24);
        for (std::size_t I = 0; I < D.SizeInBytes(); ++I)
            D.Bits[I] = std::uint8_t(I * 31 + 3);
        TMemoryStream S;
        WriteBmp(S, D);
        return {S.Data().begin(), S.Data().end()};
    }

    // Loads with allocation FailAt failing (-1: none); returns how many
    // allocations the load asked for.
    template <typename TLoad>
    static long Armed(long FailAt, TLoad&& Load)
    {
        GSeen = 0;
        GFailAt = FailAt;
        GArmed = true;
        try {
            Load();
        } catch (...) {
            GArmed = false;
            throw;
        }
        GArmed = false;
        return GSeen.load();
    }

    // Fails each allocation of the load in turn, then lets it succeed. Observed,
    // a handler counts the notifications; without one, the sheet may convert the
    // rows as it reads them, and needs no storage for them at the file's depth.
    template <typename TLoad>
    static void FailEachAllocation(const TFile& F, bool Observed, TLoad&& Load)
    {
        const std::int32_t Rows = std::abs(F.Height);
        const std::size_t OwnBits = F.Bits == 2 ? 4 : std::size_t(F.Bits);
        const std::size_t RowsSize = BmpStride(F.Width, int(OwnBits)) * std::size_t(Rows);
        const std::size_t Size24 = BmpStride(F.Width, 24) * std::size_t(Rows);

        TPixelSheet Sheet;
        const TBytes KnownBytes = Known();
        TMemoryStream KnownStream(KnownBytes);
        Sheet.LoadFromStream(KnownStream);
        const TState Before(Sheet);
        int Notifications = 0;
        if (Observed)
            Sheet.OnChange = [&](TObject*) { ++Notifications; };

        // A successful load into another sheet, observed alike, counts the allocations.
        TPixelSheet Probe;
        if (Observed)
            Probe.OnChange = [](TObject*) {};
        const long Count = Armed(-1, [&] { Load(Probe); });
        const long Kept = std::min<long>(Count, long(GSizes.size()));
        const std::vector<std::size_t> Sizes(GSizes.begin(), GSizes.begin() + Kept);
        ASSERT_GT(Count, 0);
        ASSERT_LE(Count, Kept);
        bool FailedAtRows = false, FailedAt24 = false;
        for (long I = 0; I < Count; ++I) {
            SCOPED_TRACE("allocation " + std::to_string(I) + " of " + std::to_string(Count) + ", " +
                         std::to_string(Sizes[std::size_t(I)]) + " bytes");
            std::string Message = "(no error)";
            try {
                Armed(I, [&] { Load(Sheet); });
            } catch (const EOutOfMemory& E) {
                Message = E.what();
            } catch (const std::exception& E) {
                Message = std::string("other: ") + E.what();
            }
            EXPECT_EQ(Message, rtl::msg::OutOfMemory);
            EXPECT_EQ(Notifications, 0);
            ASSERT_TRUE(TState(Sheet) == Before) << "the sheet changed";
            FailedAtRows = FailedAtRows || Sizes[std::size_t(I)] == RowsSize;
            FailedAt24 = FailedAt24 || Sizes[std::size_t(I)] == Size24;
        }
        // Rows converted as they are read come through a block or a line instead.
        if (Observed || F.Bits == 24) {
            EXPECT_TRUE(FailedAtRows) << "no allocation of the file's rows";
        }
        // 24-bit files need no conversion, and observed 32-bit ones are converted
        // inside their own storage.
        if (F.Bits != 24 && (F.Bits != 32 || !Observed)) {
            EXPECT_TRUE(FailedAt24) << "no allocation of the 24-bit storage";
        }

        // And once nothing fails, the load goes through as usual.
        Load(Sheet);
        if (Observed) {
            EXPECT_EQ(Notifications, F.Bits == 24 ? 1 : 2);
        }
        EXPECT_EQ(Sheet.Width(), F.Width);
        EXPECT_EQ(Sheet.PixelFormat(), TPixelFormat::pf24bit);
        EXPECT_EQ(Sheet.RowZero(), static_cast<std::uint8_t*>(Sheet.ScanLine(0)));
    }
};

TEST_F(OutOfMemory, EveryAllocationOfEveryDepthFromAStream)
{
    for (const bool Observed : {true, false})
        for (const TFile& F : Files) {
            SCOPED_TRACE(std::string(F.Name) + (Observed ? ", observed" : ", not observed"));
            const TBytes Bytes = Build(F);
            FailEachAllocation(F, Observed, [&](TPixelSheet& S) {
                TMemoryStream Stream(Bytes);
                S.LoadFromStream(Stream);
            });
        }
}

// From a file, the stream's own allocations fail too.
TEST_F(OutOfMemory, EveryAllocationFromAFile)
{
    const std::string Name =
        (std::filesystem::temp_directory_path() / ("oom-" + std::to_string(::getpid()) + ".bmp")).string();
    for (const bool Observed : {true, false})
        for (const TFile& F : {Files[3], Files[10]}) {
            SCOPED_TRACE(std::string(F.Name) + (Observed ? ", observed" : ", not observed"));
            const TBytes Bytes = Build(F);
            std::ofstream(Name, std::ios::binary)
                .write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
            FailEachAllocation(F, Observed, [&](TPixelSheet& S) { S.LoadFromFile(Name); });
        }
    std::remove(Name.c_str());
}

// A picture of the size the sheet already holds converts into the old storage:
// the load asks for no 24-bit storage, and its failures still change nothing.
// Where nothing observes the sheet, the picture is converted as it is read
// instead, into new storage as a 24-bit file is.
TEST_F(OutOfMemory, SameSizeReloadNeedsNoNew24BitStorage)
{
    struct TCase {
        const TFile& F;
        bool Observed, New24;
    };
    const TCase Cases[] = {{Files[3], true, false},  {Files[6], true, false},  {Files[0], true, false},
                           {Files[10], true, false}, {Files[5], true, false},  {Files[3], false, true},
                           {Files[6], false, true},  {Files[10], false, true}, {Files[5], false, true}};
    for (const TCase& C : Cases) {
        const TFile& F = C.F;
        SCOPED_TRACE(std::string(F.Name) + (C.Observed ? ", observed" : ", not observed"));
        const TBytes Bytes = Build(F);
        TPixelSheet Sheet;
        if (C.Observed)
            Sheet.OnChange = [](TObject*) {};
        Sheet.SetSize(F.Width, F.Height);
        const std::uint8_t* Storage = Sheet.RowZero();
        const long Count = Armed(-1, [&] {
            TMemoryStream Stream(Bytes);
            Sheet.LoadFromStream(Stream);
        });
        const std::size_t Size24 = BmpStride(F.Width, 24) * std::size_t(F.Height);
        EXPECT_EQ(std::count(GSizes.begin(), GSizes.begin() + Count, Size24), C.New24 ? 1 : 0);
        if (!C.New24) {
            EXPECT_EQ(Sheet.RowZero(), Storage);
        }
        // Pixels as a fresh sheet has them.
        TPixelSheet Fresh;
        TMemoryStream Stream(Bytes);
        Fresh.LoadFromStream(Stream);
        EXPECT_TRUE(TState(Sheet).Pixels == TState(Fresh).Pixels);
        // And a failed reload of the same size leaves the sheet alone.
        const TState Before(Sheet);
        for (long I = 0; I < Count; ++I) {
            EXPECT_THROW(Armed(I,
                               [&] {
                                   TMemoryStream Again(Bytes);
                                   Sheet.LoadFromStream(Again);
                               }),
                         EOutOfMemory);
            ASSERT_TRUE(TState(Sheet) == Before) << "allocation " << I;
        }
    }
}

// Outside a load, a conversion without the memory for it keeps the picture.
TEST_F(OutOfMemory, ConversionOfAPictureLeftAtItsDepth)
{
    TBitmap Bitmap;
    const TBytes Bytes = Build(Files[3]);
    TMemoryStream Stream(Bytes);
    Bitmap.LoadFromStream(Stream);
    ASSERT_EQ(Bitmap.PixelFormat(), TPixelFormat::pf8bit);
    const TDib Before = Bitmap.Dib().Clone();
    int Notifications = 0;
    Bitmap.OnChange = [&](TObject*) { ++Notifications; };
    const long Count = [&] {
        TBitmap Probe;
        TMemoryStream S(Bytes);
        Probe.LoadFromStream(S);
        return Armed(-1, [&] { Probe.SetPixelFormat(TPixelFormat::pf24bit); });
    }();
    ASSERT_GT(Count, 0);
    for (long I = 0; I < Count; ++I) {
        std::string Message = "(no error)";
        try {
            Armed(I, [&] { Bitmap.SetPixelFormat(TPixelFormat::pf24bit); });
        } catch (const EOutOfMemory& E) {
            Message = E.what();
        }
        ASSERT_EQ(Message, rtl::msg::OutOfMemory) << "allocation " << I;
        EXPECT_EQ(Notifications, 0);
        ASSERT_EQ(Bitmap.PixelFormat(), TPixelFormat::pf8bit);
        EXPECT_EQ(0, std::memcmp(Bitmap.Dib().Bits.get(), Before.Bits.get(), Before.SizeInBytes()));
    }
}

}  // namespace
