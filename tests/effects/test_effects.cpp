// The effects against plain reference loops: the straightforward per-pixel
// versions, column by column in extended arithmetic, kept here as the meaning of
// each effect. Whole pictures are compared, row padding included, so a stray
// write anywhere in the storage shows. Every kernel the build offers on this
// processor runs every comparison. The mixes are compared with the integer model
// of the extended arithmetic everywhere, and with long double too where it is the
// 80-bit format; recorded digests and written-out values pin their bytes.

#include <pixelsheet/effects/EffectKernels.h>
#include <pixelsheet/effects/Effects.h>
#include "Extended80.h"
#include "KernelList.h"
#include "LiteralEffects.h"
#include "SheetBytes.h"

#include <pixelsheet/rtl/Cpu.h>
#include <pixelsheet/rtl/Rtl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <set>
#include <vector>

using namespace pixelsheet;

using namespace literal;

namespace {

// Creating a sheet may show the credit notice; keep it off the test output.
struct TQuiet : testing::Environment {
    void SetUp() override
    {
        rtl::SetMessageBoxHandler([](const std::string&, const std::string&) {});
    }
};
testing::Environment* const Quiet = testing::AddGlobalTestEnvironment(new TQuiet);

// ---- Kernels -------------------------------------------------------------------------

using effects::kernels::TKernel;

using wintest::AvailableKernels;
using wintest::KernelName;

// The suites below run once per kernel.
class TKernelTest : public testing::TestWithParam<TKernel> {
protected:
    void SetUp() override
    {
        effects::kernels::Force(GetParam());
        ASSERT_EQ(GetParam(), effects::kernels::Current());
    }
    void TearDown() override { effects::kernels::Reset(); }
};
class Mix : public TKernelTest {};
class Blur : public TKernelTest {};
class Flare : public TKernelTest {};
class Empty : public TKernelTest {};
INSTANTIATE_TEST_SUITE_P(Kernels, Mix, testing::ValuesIn(AvailableKernels()), KernelName);
INSTANTIATE_TEST_SUITE_P(Kernels, Blur, testing::ValuesIn(AvailableKernels()), KernelName);
INSTANTIATE_TEST_SUITE_P(Kernels, Flare, testing::ValuesIn(AvailableKernels()), KernelName);
INSTANTIATE_TEST_SUITE_P(Kernels, Empty, testing::ValuesIn(AvailableKernels()), KernelName);

// The vector kernels must not quietly drop out of a build: the tests would then
// compare the scalar one only.
TEST(Kernels, TheBaselineVectorKernelIsBuilt)
{
#if defined(__x86_64__)
    EXPECT_TRUE(effects::kernels::Available(TKernel::Sse41));
#elif defined(__aarch64__)
    EXPECT_TRUE(effects::kernels::Available(TKernel::Neon));
#else
    GTEST_SKIP() << "no vector kernel for this processor";
#endif
}

// Each run-time kernel is offered exactly where the processor runs it; elsewhere
// its runs of the suites are missing, which this says.
TEST(Kernels, TheWiderKernelsAreOfferedWhereTheProcessorHasThem)
{
#if defined(__x86_64__) && defined(__GNUC__)
    // The processor check is the runtime layer's (its own test holds it against
    // what the system reports).
    const rtl::TCpuFeatures& Cpu = rtl::CpuFeatures();
    struct TRow {
        TKernel Kernel;
        bool Has;
        const char* Needs;
    };
    const TRow Rows[] = {
        {TKernel::Avx2, Cpu.Avx2, "AVX2, BMI1, BMI2 and FMA"},
        {TKernel::Avx512, Cpu.Avx512, "AVX-512 F/BW/VL/VBMI/VBMI2"},
    };
    std::string Missing;
    for (const TRow& R : Rows) {
        EXPECT_EQ(R.Has, effects::kernels::Available(R.Kernel)) << effects::kernels::Name(R.Kernel);
        if (!R.Has)
            Missing += std::string(" ") + effects::kernels::Name(R.Kernel) + " (needs " + R.Needs + ")";
    }
    EXPECT_FALSE(effects::kernels::Available(TKernel::Neon));
    if (!Missing.empty())
        GTEST_SKIP() << "not tested on this processor:" << Missing;
#else
    GTEST_SKIP() << "no x86 kernels in this build";
#endif
}

// ---- Pictures ------------------------------------------------------------------------

using wintest::FillRandom;
using wintest::Storage;

void Fill(TPixelSheet& S, TPixel24 P)
{
    for (std::int32_t Y = 0; Y < S.Height(); ++Y)
        for (std::int32_t X = 0; X < S.Width(); ++X)
            S.WritePixel(X, Y, P);
}

using wintest::CopyPicture;
using wintest::TPicture;
using wintest::TSize;

// One channel of the mixes, straight from the formula; where long double is the
// 80-bit format, the model must agree with it.
int MixChannel(int P, int L, int S)
{
#if defined(PIXELSHEET_LITERAL_EXTENDED)
    const long double C = 0.01L;
    EXPECT_EQ(int(rtl::Trunc(L * (P * C) + S * ((100 - P) * C))), effects::ext80::CrossFade(P, L, S));
#endif
    return effects::ext80::CrossFade(P, L, S);
}
int TintChannel(int P, int S, int T)
{
#if defined(PIXELSHEET_LITERAL_EXTENDED)
    const long double C = 0.01L;
    EXPECT_EQ(int(rtl::Trunc(S * (P * C) + ((100 - P) * C) * T)), effects::ext80::Tint(P, S, T));
#endif
    return effects::ext80::Tint(P, S, T);
}

// FNV-1a, 64 bits, of a picture's storage.
std::uint64_t Digest(const std::vector<std::uint8_t>& Bytes, std::uint64_t Value = 14695981039346656037ull)
{
    for (std::uint8_t B : Bytes) {
        Value ^= B;
        Value *= 1099511628211ull;
    }
    return Value;
}

// The 256 x 256 picture whose every pixel is (v, v, v) with v = its column, or
// its row.
void Gradient(TPixelSheet& S, bool ByRow)
{
    S.SetSize(256, 256);
    for (std::int32_t Y = 0; Y < 256; ++Y)
        for (std::int32_t X = 0; X < 256; ++X) {
            const auto V = std::uint8_t(ByRow ? Y : X);
            S.WritePixel(X, Y, TPixel24{V, V, V});
        }
}

// ---- Cross-fade and tint ------------------------------------------------------------

TEST_P(Mix, TheConstantIsTheExtendedValueNearestOneHundredth)
{
    const std::array<std::uint8_t, 10> Expected = {0x0A, 0xD7, 0xA3, 0x70, 0x3D, 0x0A, 0xD7, 0xA3, 0xF8, 0x3F};
    EXPECT_EQ(Expected, effects::ext80::Bytes(effects::ext80::OneHundredth));
#if defined(PIXELSHEET_LITERAL_EXTENDED)
    const long double C = 0.01L;
    std::array<std::uint8_t, 10> Bytes;
    std::memcpy(Bytes.data(), &C, 10);
    EXPECT_EQ(Expected, Bytes);
#endif
}

// Every leaf value over every landscape value at every position, through the
// sheets, against the model's loop, the literal one where it runs, and the
// digest of all 101 results recorded from it on x86-64.
TEST_P(Mix, CrossFadeIsExactForEveryPairAndPosition)
{
    TPixelSheet Leafs, Landscape, Display, Expected;
    Gradient(Leafs, false);
    Gradient(Landscape, true);
    Display.SetSize(256, 256);
    Expected.SetSize(256, 256);
    std::uint64_t All = Digest({});
    for (int P = 0; P <= 100; ++P) {
        effects::CrossFade(Display, Landscape, Leafs, P);
        ModelCrossFade(Expected, Landscape, Leafs, P);
        ASSERT_EQ(Storage(Expected), Storage(Display)) << "position " << P;
#if defined(PIXELSHEET_LITERAL_EXTENDED)
        LiteralCrossFade(Expected, Landscape, Leafs, P);
        ASSERT_EQ(Storage(Expected), Storage(Display)) << "position " << P;
#endif
        All = Digest(Storage(Display), All);
    }
    EXPECT_EQ(0x8105358890cb8a91ull, All);
}

TEST_P(Mix, TintIsExactForEveryValueAndPosition)
{
    TPixelSheet Landscape, Display, Expected;
    Gradient(Landscape, false);
    Display.SetSize(256, 256);
    Expected.SetSize(256, 256);
    std::uint64_t All = Digest({});
    for (int P = 0; P <= 100; ++P) {
        effects::Tint(Display, Landscape, P);
        ModelTint(Expected, Landscape, P);
        ASSERT_EQ(Storage(Expected), Storage(Display)) << "position " << P;
#if defined(PIXELSHEET_LITERAL_EXTENDED)
        LiteralTint(Expected, Landscape, P);
        ASSERT_EQ(Storage(Expected), Storage(Display)) << "position " << P;
#endif
        All = Digest(Storage(Display), All);
    }
    EXPECT_EQ(0x8bc62ee066c95f25ull, All);
}

// Pictures no other test uses, drawn by a generator the standard fixes: every
// kernel on every processor must give the bytes recorded on x86-64, at every
// position.
TEST_P(Mix, UnseenPicturesGiveTheRecordedBytesAtEveryPosition)
{
    TPicture Landscape({203, 67}, 9001), Leafs({203, 67}, 9002);
    TPicture Display({203, 67}, 9003);
    std::uint64_t Fade = Digest({}), Tinted = Digest({});
    for (int P = 0; P <= 100; ++P) {
        effects::CrossFade(Display, Landscape, Leafs, P);
        Fade = Digest(Storage(Display), Fade);
        effects::Tint(Display, Landscape, P);
        Tinted = Digest(Storage(Display), Tinted);
    }
    EXPECT_EQ(0xc392b998dfe19a64ull, Fade);
    EXPECT_EQ(0xbc68059cc4f3f108ull, Tinted);
}

// Random pictures of awkward sizes, leaf pictures smaller or larger than the
// landscape in either direction, a display holding something else beforehand.
TEST_P(Mix, RandomPicturesMatchTheReferenceLoops)
{
    struct TCase {
        TSize Landscape, Leafs;
        // clang-format off
    } const Cases[] = {
        {{37, 23}, {37, 23}},  {{301, 7}, {301, 7}},   {{41, 19}, {29, 11}}, {{41, 19}, {50, 11}},
        {{41, 19}, {29, 30}},  {{1, 1}, {1, 1}},       {{5, 3}, {17, 2}},    {{64, 4}, {63, 4}},
        // Rows longer than the 1024-pixel segments of the widest kernel, with a
        // part segment and a rest under 64 pixels.
        {{1163, 3}, {1100, 3}},
    };
    // clang-format on
    std::uint32_t Seed = 1;
    for (const TCase& Case : Cases) {
        TPicture Landscape(Case.Landscape, Seed++), Leafs(Case.Leafs, Seed++);
        TPicture Display(Case.Landscape, Seed++);
        TPixelSheet Expected;
        CopyPicture(Expected, Display);
        for (int P = 0; P <= 100; ++P) {
            effects::CrossFade(Display, Landscape, Leafs, P);
            ModelCrossFade(Expected, Landscape, Leafs, P);
            ASSERT_EQ(Storage(Expected), Storage(Display))
                << "cross-fade " << Case.Landscape.W << "x" << Case.Landscape.H << " under " << Case.Leafs.W << "x"
                << Case.Leafs.H << " at " << P;
#if defined(PIXELSHEET_LITERAL_EXTENDED)
            LiteralCrossFade(Expected, Landscape, Leafs, P);
            ASSERT_EQ(Storage(Expected), Storage(Display)) << "literal cross-fade at " << P;
#endif
            effects::Tint(Display, Landscape, P);
            ModelTint(Expected, Landscape, P);
            ASSERT_EQ(Storage(Expected), Storage(Display)) << "tint at " << P;
#if defined(PIXELSHEET_LITERAL_EXTENDED)
            LiteralTint(Expected, Landscape, P);
            ASSERT_EQ(Storage(Expected), Storage(Display)) << "literal tint at " << P;
#endif
        }
    }
}

TEST_P(Mix, EdgeCasesOfTheCrossFade)
{
    struct TCase {
        int P, Leaf, Land, Out;
        // clang-format off
    } const Cases[] = {
        {0, 77, 33, 33},   {100, 77, 33, 77}, {50, 77, 33, 55}, {50, 255, 0, 127}, {50, 3, 4, 3},
        {10, 10, 0, 0},    {5, 20, 0, 0},     {0, 255, 255, 255}, {100, 0, 0, 0},  {25, 4, 0, 1},
    };
    // clang-format on
    for (const TCase& C : Cases) {
        TPixelSheet Leafs, Landscape, Display;
        Leafs.SetSize(3, 2);
        Landscape.SetSize(3, 2);
        Display.SetSize(3, 2);
        Fill(Leafs, TPixel24{std::uint8_t(C.Leaf), std::uint8_t(C.Leaf), std::uint8_t(C.Leaf)});
        Fill(Landscape, TPixel24{std::uint8_t(C.Land), std::uint8_t(C.Land), std::uint8_t(C.Land)});
        effects::CrossFade(Display, Landscape, Leafs, C.P);
        const auto V = std::uint8_t(C.Out);
        EXPECT_EQ((TPixel24{V, V, V}), Display.ReadPixel(2, 1)) << C.Leaf << " over " << C.Land << " at " << C.P;
        EXPECT_EQ(C.Out, MixChannel(C.P, C.Leaf, C.Land)) << C.Leaf << " over " << C.Land << " at " << C.P;
    }
}

// The positions where a whole-number mix comes out one lower.
TEST_P(Mix, WholeNumberMixesThatDropByOne)
{
    const std::set<int> Drop255 = {1,  3,  4,  8,  9,  14, 15, 18, 20, 23, 29, 33, 40, 43, 48,
                                   52, 57, 60, 67, 71, 77, 80, 82, 85, 86, 91, 92, 96, 97, 99};
    const std::set<int> Drop200 = {1, 2, 8, 14, 20, 27, 33, 40, 46, 54, 60, 67, 73, 80, 86, 92, 98, 99};
    TPixelSheet White, Land, Display;
    White.SetSize(1, 1);
    Land.SetSize(1, 1);
    Display.SetSize(1, 1);
    White.WritePixel(0, 0, TPixel24{255, 255, 255});
    for (int P = 0; P <= 100; ++P) {
        const int Full = Drop255.count(P) ? 254 : 255;
        effects::CrossFade(Display, White, White, P);
        EXPECT_EQ((TPixel24{std::uint8_t(Full), std::uint8_t(Full), std::uint8_t(Full)}), Display.ReadPixel(0, 0))
            << "255 over 255 at " << P;
        // Green 255 under the tint takes the same path; Blue and Red 200 their own.
        const int Pale = Drop200.count(P) ? 199 : 200;
        Land.WritePixel(0, 0, TPixel24{200, 255, 200});
        effects::Tint(Display, Land, P);
        EXPECT_EQ((TPixel24{std::uint8_t(Pale), std::uint8_t(Full), std::uint8_t(Pale)}), Display.ReadPixel(0, 0))
            << "tint of the target colour at " << P;
    }
}

// Pictures whose every channel is a pair with a whole-number mix, so that every
// block of every kernel has more such channels than it looks up before checking
// for more (the most at the densest positions, one in five channels). The pairs
// of each position follow one another from an offset that differs by row, in
// pictures with full and short runs of every kernel's width.
TEST_P(Mix, CrossFadeWhereEveryChannelIsAWholeNumberMix)
{
    TPixelSheet Leafs, Landscape, Display, Expected;
    for (TPixelSheet* S : {&Leafs, &Landscape, &Display, &Expected})
        S->SetSize(203, 5);
    for (int P = 0; P <= 100; ++P) {
        std::vector<std::pair<int, int>> Pairs;
        for (int A = 0; A < 256; ++A)
            for (int B = 0; B < 256; ++B)
                if ((A * P + B * (100 - P)) % 100 == 0)
                    Pairs.push_back({A, B});
        for (std::int32_t Y = 0; Y < 5; ++Y) {
            auto* L = static_cast<std::uint8_t*>(Leafs.ScanLine(Y));
            auto* S = static_cast<std::uint8_t*>(Landscape.ScanLine(Y));
            for (std::int32_t I = 0; I < 3 * 203; ++I) {
                const auto& [A, B] = Pairs[std::size_t(I + 977 * Y) % Pairs.size()];
                L[I] = std::uint8_t(A);
                S[I] = std::uint8_t(B);
            }
        }
        effects::CrossFade(Display, Landscape, Leafs, P);
        ModelCrossFade(Expected, Landscape, Leafs, P);
        ASSERT_EQ(Storage(Expected), Storage(Display)) << "position " << P;
    }
}

TEST_P(Mix, EdgeCasesOfTheTint)
{
    struct TCase {
        int P;
        TPixel24 Land, Out;
        // clang-format off
    } const Cases[] = {
        {0, {0, 0, 0}, {200, 255, 200}},      {0, {255, 17, 3}, {200, 255, 200}}, {100, {9, 8, 7}, {9, 8, 7}},
        {100, {255, 0, 128}, {255, 0, 128}},  {1, {0, 0, 255}, {197, 252, 200}},  {50, {0, 1, 100}, {100, 128, 150}},
    };
    // clang-format on
    for (const TCase& C : Cases) {
        TPixelSheet Land, Display;
        Land.SetSize(2, 3);
        Display.SetSize(2, 3);
        Fill(Land, C.Land);
        effects::Tint(Display, Land, C.P);
        EXPECT_EQ(C.Out, Display.ReadPixel(1, 2)) << "position " << C.P;
        // The table's own figures, from the formula.
        EXPECT_EQ(C.Out.Red, TintChannel(C.P, C.Land.Red, 200));
        EXPECT_EQ(C.Out.Green, TintChannel(C.P, C.Land.Green, 255));
        EXPECT_EQ(C.Out.Blue, TintChannel(C.P, C.Land.Blue, 200));
    }
    EXPECT_EQ(0, MixChannel(10, 10, 0));
}

// Noise beyond a smaller leaf picture survives the cross-fade; the covered area
// is recomputed from the sources alone.
TEST_P(Mix, CrossFadeKeepsWhatLiesBeyondASmallerLeafPicture)
{
    TPicture Landscape({40, 30}, 11), Leafs({25, 18}, 12);
    TPixelSheet Display;
    CopyPicture(Display, Landscape);
    rtl::SetRandSeed(99);
    effects::Noise(Display, 40, 30);
    TPixelSheet Noisy;
    CopyPicture(Noisy, Display);
    effects::CrossFade(Display, Landscape, Leafs, 37);
    TPixelSheet Clean;
    CopyPicture(Clean, Landscape);
    effects::CrossFade(Clean, Landscape, Leafs, 37);
    for (std::int32_t Y = 0; Y < 30; ++Y)
        for (std::int32_t X = 0; X < 40; ++X) {
            const bool Covered = X < 25 && Y < 18;
            ASSERT_EQ(Covered ? Clean.ReadPixel(X, Y) : Noisy.ReadPixel(X, Y), Display.ReadPixel(X, Y))
                << X << "," << Y;
        }
}

// ---- Blur -----------------------------------------------------------------------------

TEST_P(Blur, MatchesTheColumnByColumnLoopOverSeveralClicks)
{
    struct TCase {
        TSize Size;
        bool Fresh;  // the display still equals the landscape
        // clang-format off
    } const Cases[] = {
        {{3, 3}, false},  {{37, 23}, false}, {{37, 23}, true}, {{64, 5}, false}, {{5, 64}, true},
        {{2, 9}, false},  {{9, 2}, false},   {{1, 1}, false},  {{3, 40}, false},
        // Interiors of whole blocks of sixteen, and one pixel past them.
        {{34, 6}, false}, {{50, 7}, true},   {{51, 4}, false},
        // Rows of many blocks, a short one last, blurred two or four at a time
        // (each lagging the one above): counts of rows that leave 0 to 3 over.
        {{100, 10}, false}, {{131, 11}, true}, {{147, 13}, false}, {{18, 12}, false},
        // Four full blocks and no short one, the fewest that go four at a time;
        // three full blocks and a short one; a row of 64 full blocks.
        {{66, 6}, false}, {{82, 9}, true}, {{65, 7}, false}, {{1026, 7}, false},
        // Two full blocks and a short one, too few to go two rows to a register;
        // three, the fewest that do; rows wider than the sixteen-pixel kernel
        // pairs.
        {{49, 6}, false}, {{50, 5}, true}, {{2051, 5}, false},
        // Bands of 32 rows, row k sixteen-pixel tiles of steps behind the first
        // by k columns: interiors of 31, 32 and 33 rows, two bands and five rows
        // over; widths where a tile's reads just reach the last column (18 + 16 t)
        // or one past, and pictures narrower than a tile; 3 x N and N x 3.
        {{51, 33}, false}, {{52, 34}, true}, {{83, 35}, false}, {{130, 71}, false},
        {{66, 34}, false}, {{67, 35}, false}, {{65, 34}, true}, {{98, 40}, false},
        {{17, 34}, false}, {{18, 35}, false}, {{19, 70}, true}, {{5, 40}, false},
        {{3, 70}, false}, {{70, 3}, false}, {{34, 3}, true},
        // Tiles loaded straight from the rows, 64 bytes a row: the fewest columns
        // that take a tile so (22 + 16 t from step 33 on) and one fewer.
        {{55, 34}, false}, {{54, 33}, true}, {{71, 35}, false}, {{70, 66}, true}, {{87, 40}, false},
        // Loads that reach three pixels past a band's first row: a second band
        // of 2 and 3 rows, widths where the second tile's loads just reach the
        // last column (52 + 16 t) or stop one short.
        {{68, 36}, false}, {{69, 37}, true}, {{84, 38}, false}, {{83, 66}, false},
        // Rows blurred in runs of 16 bytes from byte 3, the last bytes from
        // copies: no full run, one, and a last full run that ends the row or
        // leaves 1 or 15 bytes; rows three or six at a time (the SSE4.1 and AVX2
        // kernels one or two to a register, each a few runs behind the one
        // above) with every count left over, here and in the wider rows above,
        // and bands whose last row starts after the first ends.
        {{7, 9}, false}, {{8, 6}, true}, {{13, 7}, false}, {{18, 8}, false},
        {{23, 9}, true}, {{39, 14}, false}, {{40, 10}, false}, {{45, 11}, true},
    };
    // clang-format on
    std::uint32_t Seed = 100;
    for (const TCase& Case : Cases) {
        TPicture Landscape(Case.Size, Seed++), Display(Case.Size, Seed++);
        if (Case.Fresh)
            CopyPicture(Display, Landscape);
        TPixelSheet Expected, Before;
        CopyPicture(Expected, Display);
        CopyPicture(Before, Display);
        for (int Click = 0; Click < 4; ++Click) {
            effects::Blur(Display, Landscape);
            LiteralBlur(Expected, Landscape);
            ASSERT_EQ(Storage(Expected), Storage(Display)) << Case.Size.W << "x" << Case.Size.H << " click " << Click;
        }
        // The border is never written; pictures 2 pixels wide or high not at all.
        const bool Small = Case.Size.W <= 2 || Case.Size.H <= 2;
        for (std::int32_t Y = 0; Y < Case.Size.H; ++Y)
            for (std::int32_t X = 0; X < Case.Size.W; ++X) {
                const bool Border = Small || X == 0 || Y == 0 || X == Case.Size.W - 1 || Y == Case.Size.H - 1;
                if (Border) {
                    ASSERT_EQ(Before.ReadPixel(X, Y), Display.ReadPixel(X, Y)) << X << "," << Y;
                }
            }
        if (Small) {
            EXPECT_EQ(Storage(Before), Storage(Display));
        }
    }
}

TEST_P(Blur, UniformPictureIsUnchangedAndANoisePixelLosesItsOwnBlue)
{
    const TPixel24 Flat{10, 20, 30};
    TPixelSheet Landscape, Display;
    Landscape.SetSize(9, 7);
    Display.SetSize(9, 7);
    Fill(Landscape, Flat);
    Fill(Display, Flat);
    effects::Blur(Display, Landscape);
    TPixelSheet Same;
    CopyPicture(Same, Landscape);
    EXPECT_EQ(Storage(Same), Storage(Display));

    Display.WritePixel(4, 3, TPixel24{250, 250, 250});
    effects::Blur(Display, Landscape);
    // Blue reads the landscape at the centre, Red and Green the display; the
    // other samples are flat but for the left one, blurred just before.
    const TPixel24 Left = Display.ReadPixel(3, 3);
    EXPECT_EQ((TPixel24{58, 66, 30}), Left);
    EXPECT_EQ((TPixel24{std::uint8_t((Left.Blue + 4 * 10) / 5), std::uint8_t((Left.Green + 250 + 3 * 20) / 5),
                        std::uint8_t((Left.Red + 250 + 3 * 30) / 5)}),
              Display.ReadPixel(4, 3));
}

// ---- Light flare --------------------------------------------------------------------

// Every display value under every lens value, against the plain division.
TEST_P(Flare, ScreenBlendIsExactForEveryPair)
{
    TPixelSheet Lens, Display, Expected;
    Gradient(Lens, true);
    Gradient(Display, false);
    Gradient(Expected, false);
    effects::LightFlare(Display, Lens, 0, 0);
    LiteralFlare(Expected, Lens, 0, 0);
    EXPECT_EQ(Storage(Expected), Storage(Display));

    struct TCase {
        std::uint8_t D, L, Out;
    } const Cases[] = {{100, 0, 100}, {100, 255, 255}, {100, 128, 177}, {255, 77, 255},
                       {0, 255, 255}, {1, 1, 1},       {0, 1, 1},       {0, 0, 0}};
    for (const TCase& C : Cases)
        EXPECT_EQ(C.Out, Display.ReadPixel(C.D, C.L).Red) << int(C.D) << " under " << int(C.L);
}

// Flares stacked at drawn places, against the literal loop; no channel darkens.
TEST_P(Flare, StackedFlaresMatchTheLiteralLoopAndNeverDarken)
{
    struct TCase {
        TSize Display, Lens;
        // clang-format off
    } const Cases[] = {
        {{40, 30}, {13, 9}}, {{40, 30}, {40, 30}}, {{40, 30}, {39, 30}}, {{7, 5}, {1, 1}},
        // Wider or taller than the display: laid at the edge, clipped.
        {{10, 8}, {13, 11}}, {{10, 8}, {4, 11}}, {{10, 8}, {13, 3}},
        // Lens rows of several 64-pixel steps and a rest, whole or clipped.
        {{200, 12}, {150, 7}}, {{100, 6}, {130, 4}},
    };
    // clang-format on
    std::uint32_t Seed = 200;
    for (const TCase& Case : Cases) {
        TPicture Display(Case.Display, Seed++), Lens(Case.Lens, Seed++);
        TPixelSheet Expected;
        CopyPicture(Expected, Display);
        rtl::SetRandSeed(Seed);
        for (int Click = 0; Click < 6; ++Click) {
            TPixelSheet Before;
            CopyPicture(Before, Display);
            const effects::TFlarePlace At =
                effects::DrawFlarePlace(Case.Display.W, Case.Display.H, Case.Lens.W, Case.Lens.H);
            effects::LightFlare(Display, Lens, At.X, At.Y);
            LiteralFlare(Expected, Lens, At.X, At.Y);
            ASSERT_EQ(Storage(Expected), Storage(Display)) << Case.Lens.W << "x" << Case.Lens.H;
            for (std::int32_t Y = 0; Y < Case.Display.H; ++Y)
                for (std::int32_t X = 0; X < Case.Display.W; ++X) {
                    const TPixel24 A = Before.ReadPixel(X, Y), B = Display.ReadPixel(X, Y);
                    ASSERT_TRUE(B.Red >= A.Red && B.Green >= A.Green && B.Blue >= A.Blue);
                }
        }
    }
    // Origins off the picture are clipped too.
    TPicture Display({12, 10}, 5), Lens({6, 6}, 6);
    TPixelSheet Expected;
    CopyPicture(Expected, Display);
    for (const auto& [X, Y] : {std::pair{-3, -4}, {9, 7}, {-100, 2}, {INT32_MAX, 0}, {2, INT32_MIN}}) {
        effects::LightFlare(Display, Lens, X, Y);
        LiteralFlare(Expected, Lens, X, Y);
        ASSERT_EQ(Storage(Expected), Storage(Display)) << X << "," << Y;
    }
}

TEST_P(Flare, PlacementRangesAndDraws)
{
    struct TCase {
        std::int32_t W, H, Wl, Hl, MaxX, MaxY;  // largest origin reachable
        // clang-format off
    } const Cases[] = {
        {40, 30, 13, 9, 26, 20},  {40, 30, 39, 30, 0, 0}, {40, 30, 20, 30, 19, 0}, {40, 30, 40, 29, 0, 0},
        {10, 8, 13, 11, 0, 0},    {10, 8, 4, 11, 5, 0},   {0, 0, 5, 5, 0, 0},      {0, 0, 0, 0, 0, 0},
    };
    // clang-format on
    for (const TCase& C : Cases) {
        rtl::SetRandSeed(4242);
        std::int32_t MaxX = -1, MaxY = -1;
        for (int I = 0; I < 3000; ++I) {
            const std::uint64_t Seed = rtl::RandSeed();
            const effects::TFlarePlace At = effects::DrawFlarePlace(C.W, C.H, C.Wl, C.Hl);
            ASSERT_GE(At.X, 0);
            ASSERT_GE(At.Y, 0);
            MaxX = std::max(MaxX, At.X);
            MaxY = std::max(MaxY, At.Y);
            // Exactly two draws, x first: replaying them gives the same place.
            const std::uint64_t After = rtl::RandSeed();
            rtl::SetRandSeed(Seed);
            const std::int32_t X = rtl::Random(C.W - C.Wl), Y = rtl::Random(C.H - C.Hl);
            ASSERT_EQ(After, rtl::RandSeed());
            ASSERT_EQ(X, At.X);
            ASSERT_EQ(Y, At.Y);
        }
        // The flare never reaches the last column (row) when the lens is smaller.
        EXPECT_EQ(C.MaxX, MaxX) << C.W << "x" << C.H << " lens " << C.Wl << "x" << C.Hl;
        EXPECT_EQ(C.MaxY, MaxY) << C.W << "x" << C.H << " lens " << C.Wl << "x" << C.Hl;
    }
}

// ---- Noise ---------------------------------------------------------------------------

TEST(Noise, MatchesTheLiteralLoopWithFiveDrawsPerPixel)
{
    struct TCase {
        TSize Display;
        std::int32_t W, H;  // the area asked for
        TSize Hit;          // the area it may land in
        // clang-format off
    } const Cases[] = {
        {{200, 150}, 200, 150, {200, 150}}, {{7, 5}, 7, 5, {7, 5}}, {{1, 1}, 1, 1, {1, 1}},
        {{50, 40}, 30, 20, {30, 20}},       // a smaller landscape bounds it
        {{50, 40}, 80, 90, {50, 40}},       // and the display does too
    };
    // clang-format on
    std::uint32_t Seed = 300;
    for (const TCase& Case : Cases) {
        TPicture Display(Case.Display, Seed++);
        TPixelSheet Before, Expected;
        CopyPicture(Before, Display);
        CopyPicture(Expected, Display);
        rtl::SetRandSeed(Seed);
        effects::Noise(Display, Case.W, Case.H);
        const std::uint64_t After = rtl::RandSeed();
        rtl::SetRandSeed(Seed);
        LiteralNoise(Expected, Case.Hit.W, Case.Hit.H);
        EXPECT_EQ(After, rtl::RandSeed()) << "5 x 10001 draws";
        ASSERT_EQ(Storage(Expected), Storage(Display));

        int Changed = 0;
        bool Border = false;
        for (std::int32_t Y = 0; Y < Case.Display.H; ++Y)
            for (std::int32_t X = 0; X < Case.Display.W; ++X)
                if (!(Before.ReadPixel(X, Y) == Display.ReadPixel(X, Y))) {
                    ++Changed;
                    EXPECT_TRUE(X < Case.Hit.W && Y < Case.Hit.H);
                    Border = Border || X == 0 || Y == 0 || X == Case.Hit.W - 1 || Y == Case.Hit.H - 1;
                }
        EXPECT_LE(Changed, 10001);
        EXPECT_GT(Changed, 0);
        EXPECT_TRUE(Border);
    }
    // 30000 places: repeats make it fewer than 10001, but not by much.
    TPicture Display({200, 150}, 1);
    TPixelSheet Before;
    CopyPicture(Before, Display);
    effects::Noise(Display, 200, 150);
    int Changed = 0;
    for (std::int32_t Y = 0; Y < 150; ++Y)
        for (std::int32_t X = 0; X < 200; ++X)
            Changed += !(Before.ReadPixel(X, Y) == Display.ReadPixel(X, Y));
    EXPECT_LT(Changed, 10001);
    EXPECT_GT(Changed, 8000);
}

// ---- The default kernel ----------------------------------------------------------------

// The first large call of each effect times the kernels on a band of its own
// pictures, which the blur and the flare read back: the band must be put back
// before the chosen kernel runs, or the result would be blurred or blended twice.
TEST(Choice, FirstCallsMeasureAndGiveTheBytesOfThePlainKernel)
{
    const TSize Size{300, 200}, LensSize{180, 150};
    TPicture Display(Size, 1), Landscape(Size, 2), Leafs(Size, 3), Lens(LensSize, 4);
    struct TRun {
        effects::kernels::TEffect Effect;
        void (*Call)(TPixelSheet&, const TPixelSheet&, const TPixelSheet&, const TPixelSheet&);
    };
    const TRun Runs[] = {
        {effects::kernels::TEffect::CrossFade, [](TPixelSheet& D, const TPixelSheet& S, const TPixelSheet& L,
                                                  const TPixelSheet&) { effects::CrossFade(D, S, L, 37); }},
        {effects::kernels::TEffect::Tint,
         [](TPixelSheet& D, const TPixelSheet& S, const TPixelSheet&, const TPixelSheet&) { effects::Tint(D, S, 61); }},
        {effects::kernels::TEffect::Blur,
         [](TPixelSheet& D, const TPixelSheet& S, const TPixelSheet&, const TPixelSheet&) { effects::Blur(D, S); }},
        {effects::kernels::TEffect::Flare, [](TPixelSheet& D, const TPixelSheet&, const TPixelSheet&,
                                              const TPixelSheet& F) { effects::LightFlare(D, F, 150, -20); }},
    };
    for (const TRun& R : Runs) {
        SCOPED_TRACE(effects::kernels::Name(R.Effect));
        TPixelSheet Expected, Measured;
        CopyPicture(Expected, Display);
        CopyPicture(Measured, Display);
        effects::kernels::Force(TKernel::Scalar);
        R.Call(Expected, Landscape, Leafs, Lens);
        effects::kernels::Reset();
        effects::kernels::Forget();
        R.Call(Measured, Landscape, Leafs, Lens);
        EXPECT_EQ(Storage(Expected), Storage(Measured));
        const TKernel Chosen = effects::kernels::Current(R.Effect);
        EXPECT_TRUE(effects::kernels::Available(Chosen));
        R.Call(Measured, Landscape, Leafs, Lens);
        EXPECT_EQ(Chosen, effects::kernels::Current(R.Effect)) << "measured once, then kept";
        // A forced kernel runs every effect until Reset, which brings the measured
        // choice back.
        effects::kernels::Force(TKernel::Scalar);
        EXPECT_EQ(TKernel::Scalar, effects::kernels::Current(R.Effect));
        effects::kernels::Reset();
        EXPECT_EQ(Chosen, effects::kernels::Current(R.Effect));
    }
}

// ---- Missing pictures -----------------------------------------------------------------

// An empty picture leaves nothing to cover: nothing is read, written or drawn.
TEST_P(Empty, EffectsOnEmptyPicturesDoNothing)
{
    TPixelSheet Blank;
    TPicture Picture({9, 6}, 77);
    TPixelSheet Before;
    CopyPicture(Before, Picture);
    rtl::SetRandSeed(5);
    effects::CrossFade(Picture, Blank, Picture, 40);
    effects::CrossFade(Picture, Picture, Blank, 40);
    effects::Tint(Picture, Blank, 40);
    effects::Blur(Picture, Blank);
    effects::Noise(Picture, 0, 0);
    effects::LightFlare(Picture, Blank, 0, 0);
    EXPECT_EQ(Storage(Before), Storage(Picture));
    effects::Noise(Blank, 9, 6);
    effects::LightFlare(Blank, Picture, 0, 0);
    effects::CrossFade(Blank, Picture, Picture, 40);
    effects::Tint(Blank, Picture, 40);
    effects::Blur(Blank, Picture);
    EXPECT_EQ(5u, rtl::RandSeed()) << "no draws without a place";
    EXPECT_TRUE(Blank.Empty());
    // The flare's place is still two draws, both of an empty range.
    rtl::SetRandSeed(5);
    const effects::TFlarePlace At = effects::DrawFlarePlace(0, 0, 9, 6);
    const std::uint64_t After = rtl::RandSeed();
    rtl::SetRandSeed(5);
    rtl::Random(0);
    rtl::Random(0);
    EXPECT_EQ(rtl::RandSeed(), After);
    EXPECT_EQ(0, At.X);
    EXPECT_EQ(0, At.Y);
}

}  // namespace
