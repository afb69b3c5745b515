/*
 * Tests the runtime helpers the sheet relies on. The random generator is checked for its range,
 * for advancing its state on every draw, for replaying from a saved state, and for spreading its
 * values evenly. Randomize is shown to seed from the time of day in milliseconds, using a clock
 * installed with SetClock and reset afterwards. Smaller checks cover FileExists, Trunc,
 * message-box routing and file-open messages. The CPU feature flags are compared with those the
 * system lists in /proc/cpuinfo.
 */
#include <pixelsheet/rtl/Cpu.h>
#include <pixelsheet/rtl/Exception.h>
#include <pixelsheet/rtl/Rtl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace pixelsheet;

namespace {

TEST(Random, StaysInRangeAndZeroRangeGivesZero)
{
    rtl::SetRandSeed(12345);
    // 0x7FFFFFFF is the largest int range, which checks the upper bound at its extreme.
    for (int Range : {1, 2, 5, 7, 256, 1920, 0x7FFFFFFF}) {
        for (int I = 0; I < 2000; ++I) {
            const int V = rtl::Random(Range);
            ASSERT_GE(V, 0);
            ASSERT_LT(V, Range);
        }
    }
    // A range of zero or below yields 0 instead of failing.
    for (int Range : {0, -1, -100})
        EXPECT_EQ(rtl::Random(Range), 0);
}

TEST(Random, EveryDrawAdvancesTheStateRangeZeroIncluded)
{
    rtl::SetRandSeed(99);
    const auto Before = rtl::RandSeed();
    rtl::Random(0);
    EXPECT_NE(rtl::RandSeed(), Before);

    // A draw of range 0 in the middle shifts everything after it by one draw.
    rtl::SetRandSeed(7);
    rtl::Random(10);
    // The comma operator discards the first Random(1000). Third is therefore the third draw after
    // the reseed, the same position the single Random(1000) reaches below once Random(0) has taken
    // a draw.
    const int Third = (rtl::Random(1000), rtl::Random(1000));
    rtl::SetRandSeed(7);
    rtl::Random(10);
    rtl::Random(0);
    EXPECT_EQ(rtl::Random(1000), Third);
}

TEST(Random, SameSeedSameSequenceAndStateReplays)
{
    rtl::SetRandSeed(42);
    rtl::Random(3);
    // The state is saved after one draw. Setting it back later must reproduce the next twenty
    // values exactly.
    const auto Mid = rtl::RandSeed();
    std::vector<int> A;
    for (int I = 0; I < 20; ++I)
        A.push_back(rtl::Random(1000));
    rtl::SetRandSeed(Mid);
    for (int I = 0; I < 20; ++I)
        EXPECT_EQ(rtl::Random(1000), A[I]);
}

TEST(Random, NearlyUniformAndNeighbouringSeedsDiffer)
{
    // Five buckets over many draws: each within 3 % of a fifth.
    rtl::SetRandSeed(2024);
    std::map<int, int> Count;
    const int N = 500000;
    for (int I = 0; I < N; ++I)
        ++Count[rtl::Random(5)];
    for (int K = 0; K < 5; ++K)
        EXPECT_NEAR(Count[K], N / 5, N / 5 * 0.03) << K;

    // Seeds one millisecond apart: the first draw over 0..4 is not always the same.
    std::map<int, int> First;
    for (std::uint32_t Ms = 45'000'000; Ms < 45'001'000; ++Ms) {
        rtl::SetRandSeed(Ms);
        // Over 1000 consecutive seeds each value is expected about 200 times. Requiring more than
        // 120 catches neighbouring seeds that all start alike.
        ++First[rtl::Random(5)];
    }
    for (int K = 0; K < 5; ++K)
        EXPECT_GT(First[K], 120) << K;
}

TEST(Randomize, SeedIsTheUtcTimeOfDayInMilliseconds)
{
    struct Case {
        int H, M, S, Ms;
        std::uint32_t Seed;
        // clang-format off
    } const Cases[] = {
        {0, 0, 0, 0, 0},
        {12, 34, 56, 782, ((12u * 60 + 34) * 60 + 56) * 1000 + 782},
        {23, 59, 59, 999, 86'399'999},
    };
    // clang-format on
    for (const Case& C : Cases) {
        rtl::SetClock([&] {
            rtl::TSystemTime T;
            // The year is set but plays no part in the seed; only the time of day does.
            T.Year = 2024;
            T.Hour = C.H;
            T.Minute = C.M;
            T.Second = C.S;
            T.Milliseconds = C.Ms;
            return T;
        });
        rtl::Randomize();
        EXPECT_EQ(rtl::RandSeed(), C.Seed);
    }
    rtl::SetClock({});
    const auto T = rtl::GetSystemTime();
    EXPECT_GE(T.Year, 2024);
    // With the real clock restored, the seed stays below one day's 86,400,000 ms.
    EXPECT_LT(rtl::TimeOfDaySeed(T), 86'400'000u);
}

TEST(FileExists, OnlyRegularFiles)
{
    const auto Dir = std::filesystem::temp_directory_path() / ("rtl-fe-" + std::to_string(::getpid()));
    std::filesystem::create_directories(Dir / "sub");
    std::ofstream(Dir / "file.bmp") << "x";
    std::filesystem::create_symlink(Dir / "file.bmp", Dir / "link.bmp");
    EXPECT_TRUE(rtl::FileExists((Dir / "file.bmp").string()));
    // A symbolic link to a regular file counts as existing. A directory, a missing path and an
    // empty name do not.
    EXPECT_TRUE(rtl::FileExists((Dir / "link.bmp").string()));
    EXPECT_FALSE(rtl::FileExists((Dir / "sub").string()));
    EXPECT_FALSE(rtl::FileExists((Dir / "missing.bmp").string()));
    EXPECT_FALSE(rtl::FileExists(""));
    std::filesystem::remove_all(Dir);
}

TEST(Trunc, TowardZero)
{
    struct Case {
        long double In;
        std::int64_t Out;
        // clang-format off
    } const Cases[] = {
        {0.0L, 0}, {0.999999L, 0}, {254.99999999L, 254}, {255.0L, 255}, {-0.5L, 0}, {-1.5L, -1},
        {1e15L + 0.75L, 1'000'000'000'000'000},
    };
    // clang-format on
    for (const Case& C : Cases)
        EXPECT_EQ(rtl::Trunc(C.In), C.Out) << double(C.In);
}

TEST(MessageBox, GoesToTheInstalledHandlerWithTheTitle)
{
    std::vector<std::pair<std::string, std::string>> Calls;
    rtl::SetApplicationTitle("Demo");
    rtl::SetMessageBoxHandler([&](const std::string& C, const std::string& T) { Calls.emplace_back(C, T); });
    rtl::ShowMessageBox("hello");
    rtl::SetMessageBoxHandler({});
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0].first, "Demo");
    EXPECT_EQ(Calls[0].second, "hello");

    // Without a handler the notice goes to standard error, never to standard output.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    rtl::ShowMessageBox("to stderr");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("to stderr"), std::string::npos);
}

TEST(Messages, FileOpenErrorNamesTheFile)
{
    EXPECT_EQ(rtl::msg::FormatFOpenError("../lens.bmp"), "Cannot open file ../lens.bmp");
    // A name containing a percent sign comes through literally in both what() and Message().
    EFOpenError E(rtl::msg::FormatFOpenError("a%sb"));
    EXPECT_STREQ(E.what(), "Cannot open file a%sb");
    const Exception& Base = E;
    EXPECT_EQ(Base.Message(), "Cannot open file a%sb");
}

}  // namespace

// The one processor check of the program, against the flags the system reports
// for the first processor: a feature missing from either (a misspelt name, one
// left out) changes which code every layer runs.
TEST(CpuFeatures, AreTheOnesTheSystemReports)
{
#if defined(__x86_64__)
    std::ifstream Info("/proc/cpuinfo");
    std::string Line;
    std::set<std::string> Flags;
    // Only the first line starting with "flags" is read, because the loop stops once any flag has
    // been collected.
    while (Flags.empty() && std::getline(Info, Line))
        if (Line.rfind("flags", 0) == 0) {
            std::istringstream Words(Line.substr(Line.find(':') + 1));
            for (std::string W; Words >> W;)
                Flags.insert(W);
        }
    if (Flags.empty())
        GTEST_SKIP() << "no /proc/cpuinfo flags on this system";
    auto All = [&](std::initializer_list<const char*> Names) {
        for (const char* N : Names)
            if (!Flags.count(N))
                return false;
        return true;
    };
    // Avx2 must be true exactly when all four of these flags are present, and Avx512 exactly when
    // all five of the next ones are.
    EXPECT_EQ(pixelsheet::rtl::CpuFeatures().Avx2, All({"avx2", "bmi1", "bmi2", "fma"}));
    EXPECT_EQ(pixelsheet::rtl::CpuFeatures().Avx512,
              All({"avx512f", "avx512bw", "avx512vl", "avx512vbmi", "avx512_vbmi2"}));
#else
    // On other architectures neither feature is reported.
    EXPECT_FALSE(pixelsheet::rtl::CpuFeatures().Avx2);
    EXPECT_FALSE(pixelsheet::rtl::CpuFeatures().Avx512);
#endif
}
