// The effects on several threads: the same bytes as the plain loops for any
// number of threads and any split. The split is made as small as it goes (a
// thread for every pixel, blur parts one column wide), so that small odd
// pictures give bands of a single row, more bands than rows, and blur parts
// narrower than a kernel's block. Run under ThreadSanitizer by the test command
// as well.

#include <pixelsheet/effects/EffectKernels.h>
#include <pixelsheet/effects/Effects.h>
#include "KernelList.h"
#include "LiteralEffects.h"
#include "SheetBytes.h"
#include "Threads.h"

#include <pixelsheet/rtl/Parallel.h>
#include <pixelsheet/rtl/Rtl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace pixelsheet;

namespace {

using effects::kernels::TKernel;
using wintest::CopyPicture;
using wintest::Storage;
using wintest::TPicture;
using wintest::TSize;

struct TQuiet : testing::Environment {
    void SetUp() override
    {
        rtl::SetMessageBoxHandler([](const std::string&, const std::string&) {});
    }
};
testing::Environment* const Quiet = testing::AddGlobalTestEnvironment(new TQuiet);

// The thread counts every case runs at; 0 is the library's own choice.
constexpr int ThreadCounts[] = {1, 2, 3, 7, 0};

// Odd sizes: not multiples of any kernel's block (16, 21, 32 or 64 pixels),
// fewer rows than threads, a single row or column, and rows of several blocks.
constexpr TSize Sizes[] = {{1, 1},  {3, 3},  {2, 9},   {9, 2},   {5, 40}, {40, 5},   {67, 13},
                           {70, 3}, {3, 70}, {129, 7}, {22, 31}, {7, 9},  {131, 11}, {1026, 7}};

using wintest::AvailableKernels;
using wintest::KernelName;

class Threads : public testing::TestWithParam<TKernel> {
protected:
    void SetUp() override
    {
        effects::kernels::Force(GetParam());
        Before = effects::threads::SetSplit({1, 1});
    }
    void TearDown() override
    {
        effects::threads::SetSplit(Before);
        effects::SetThreads(0);
        effects::kernels::Reset();
    }
    effects::threads::TSplit Before{};
};
INSTANTIATE_TEST_SUITE_P(Kernels, Threads, testing::ValuesIn(AvailableKernels()), KernelName);

std::string Where(TSize S, int Count)
{
    return std::to_string(S.W) + "x" + std::to_string(S.H) + " at " + std::to_string(Count) + " threads";
}

TEST_P(Threads, CrossFadeAndTintGiveThePlainLoopsBytes)
{
    std::uint32_t Seed = 1;
    for (const TSize S : Sizes)
        for (const int Position : {20, 48, 99}) {
            const TPicture Landscape(S, Seed++), Leafs(S, Seed++), Start(S, Seed++);
            TPixelSheet Fade, Tint;
            CopyPicture(Fade, Start);
            CopyPicture(Tint, Start);
            literal::ModelCrossFade(Fade, Landscape, Leafs, Position);
            literal::ModelTint(Tint, Landscape, Position);
            for (const int Count : ThreadCounts) {
                effects::SetThreads(Count);
                TPixelSheet Display;
                CopyPicture(Display, Start);
                effects::CrossFade(Display, Landscape, Leafs, Position);
                ASSERT_EQ(Storage(Fade), Storage(Display)) << "cross-fade " << Position << ", " << Where(S, Count);
                CopyPicture(Display, Start);
                effects::Tint(Display, Landscape, Position);
                ASSERT_EQ(Storage(Tint), Storage(Display)) << "tint " << Position << ", " << Where(S, Count);
            }
        }
}

TEST_P(Threads, BlurGivesTheColumnByColumnBytesOverSeveralClicks)
{
    std::uint32_t Seed = 500;
    for (const TSize S : Sizes) {
        const TPicture Landscape(S, Seed++), Start(S, Seed++);
        TPixelSheet Expected;
        CopyPicture(Expected, Start);
        std::vector<std::vector<std::uint8_t>> Clicks;
        for (int Click = 0; Click < 3; ++Click) {
            literal::LiteralBlur(Expected, Landscape);
            Clicks.push_back(Storage(Expected));
        }
        for (const int Count : ThreadCounts) {
            effects::SetThreads(Count);
            TPixelSheet Display;
            CopyPicture(Display, Start);
            for (int Click = 0; Click < 3; ++Click) {
                effects::Blur(Display, Landscape);
                ASSERT_EQ(Clicks[std::size_t(Click)], Storage(Display)) << Where(S, Count) << ", click " << Click;
            }
        }
    }
}

// Wide parts too: the default narrowest part, on rows of several parts.
TEST_P(Threads, BlurInPartsOfManyBlocks)
{
    effects::threads::SetSplit({1, 64});
    std::uint32_t Seed = 900;
    for (const TSize S : {TSize{1100, 37}, TSize{2051, 9}, TSize{700, 70}}) {
        const TPicture Landscape(S, Seed++), Start(S, Seed++);
        TPixelSheet Expected;
        CopyPicture(Expected, Start);
        literal::LiteralBlur(Expected, Landscape);
        for (const int Count : ThreadCounts) {
            effects::SetThreads(Count);
            TPixelSheet Display;
            CopyPicture(Display, Start);
            effects::Blur(Display, Landscape);
            ASSERT_EQ(Storage(Expected), Storage(Display)) << Where(S, Count);
        }
    }
}

TEST_P(Threads, FlareGivesTheLiteralBytesWhereverTheLensFalls)
{
    struct TCase {
        TSize Display, Lens;
        std::int32_t X, Y;
    } const Cases[] = {
        {{67, 13}, {20, 9}, 5, 2},  {{67, 13}, {20, 9}, -7, -3}, {{67, 13}, {80, 20}, -5, 4},
        {{129, 7}, {129, 7}, 0, 0}, {{40, 5}, {3, 70}, 30, -20}, {{1026, 7}, {333, 5}, 650, 3},
        {{22, 31}, {21, 30}, 1, 1}, {{3, 70}, {1, 1}, 2, 69},
    };
    std::uint32_t Seed = 700;
    for (const TCase& C : Cases) {
        const TPicture Lens(C.Lens, Seed++), Start(C.Display, Seed++);
        TPixelSheet Expected;
        CopyPicture(Expected, Start);
        literal::LiteralFlare(Expected, Lens, C.X, C.Y);
        for (const int Count : ThreadCounts) {
            effects::SetThreads(Count);
            TPixelSheet Display;
            CopyPicture(Display, Start);
            effects::LightFlare(Display, Lens, C.X, C.Y);
            ASSERT_EQ(Storage(Expected), Storage(Display))
                << "lens at " << C.X << "," << C.Y << ", " << Where(C.Display, Count);
        }
    }
}

// The noise draws in order on the calling thread at any setting.
TEST(NoiseThreads, SameDrawsAndBytesAtEveryThreadCount)
{
    const TPicture Start({57, 31}, 42);
    TPixelSheet Expected;
    CopyPicture(Expected, Start);
    rtl::SetRandSeed(1234);
    literal::LiteralNoise(Expected, 57, 31);
    const std::int32_t After = rtl::Random(1 << 30);
    for (const int Count : ThreadCounts) {
        effects::SetThreads(Count);
        TPixelSheet Display;
        CopyPicture(Display, Start);
        rtl::SetRandSeed(1234);
        effects::Noise(Display, 57, 31);
        ASSERT_EQ(Storage(Expected), Storage(Display)) << Count << " threads";
        ASSERT_EQ(After, rtl::Random(1 << 30)) << Count << " threads";
    }
    effects::SetThreads(0);
}

// This process's threads, as the kernel counts them.
int ThreadsOfProcess()
{
    std::ifstream Status("/proc/self/status");
    for (std::string Line; std::getline(Status, Line);)
        if (Line.rfind("Threads:", 0) == 0)
            return std::stoi(Line.substr(8));
    return -1;
}

// No thread starts before an effect needs one: none for small pictures, some
// once a large one is split (and the runtime keeps them for the next call).
TEST(ThreadStart, OnlyALargeCallStartsThreads)
{
    const int AtStart = ThreadsOfProcess();
    if (AtStart != 1)
        GTEST_SKIP() << "the process already runs " << AtStart << " threads (another test, or a tool)";
    effects::SetThreads(0);
    const TPicture Landscape({441, 363}, 1), Leafs({441, 363}, 2);
    TPicture Display({441, 363}, 3);
    effects::CrossFade(Display, Landscape, Leafs, 30);
    effects::Tint(Display, Landscape, 30);
    effects::Blur(Display, Landscape);
    EXPECT_EQ(1, ThreadsOfProcess()) << "a picture of 441 x 363 started threads";
    if (!rtl::ThreadsBuiltIn())
        return;
    effects::SetThreads(3);
    const auto Before = effects::threads::SetSplit({1, 1});
    effects::CrossFade(Display, Landscape, Leafs, 30);
    effects::threads::SetSplit(Before);
    effects::SetThreads(0);
    EXPECT_GT(ThreadsOfProcess(), 1);
}

}  // namespace
