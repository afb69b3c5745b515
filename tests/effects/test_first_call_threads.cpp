// Racing first calls: with the measured choices dropped, several threads call an
// effect for the first time together, each on a display of its own. Each of them
// may time the kernels, and only the first choice stored stays: every thread must
// still get the bytes of the plain loops, and all must see that one choice from
// the moment its own call returns. Run alone and under ThreadSanitizer by the test
// command, which fails on any report.

#include <pixelsheet/effects/EffectKernels.h>
#include <pixelsheet/effects/Effects.h>
#include "LiteralEffects.h"
#include "SheetBytes.h"

#include <pixelsheet/rtl/Rtl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <latch>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace pixelsheet;

namespace {

using effects::kernels::TEffect;
using effects::kernels::TKernel;

// Sheets are made on the test's own thread only: making one reseeds the shared
// random generator and may show the credit notice, which is kept off the output.
struct TQuiet : testing::Environment {
    void SetUp() override
    {
        rtl::SetMessageBoxHandler([](const std::string&, const std::string&) {});
    }
};
testing::Environment* const Quiet = testing::AddGlobalTestEnvironment(new TQuiet);

constexpr int Threads = 8;
// Rounds of Forget and a race, for more than one interleaving of the measurements.
constexpr int Rounds = 3;

using wintest::FillRandom;
using wintest::Storage;

std::unique_ptr<TPixelSheet> Picture(std::int32_t W, std::int32_t H, std::uint32_t Seed)
{
    auto S = std::make_unique<TPixelSheet>();
    S->SetSize(W, H);
    FillRandom(*S, Seed);
    return S;
}

std::unique_ptr<TPixelSheet> CopyOf(const TPixelSheet& From)
{
    auto To = std::make_unique<TPixelSheet>();
    To->SetSize(From.Width(), From.Height());
    for (std::int32_t Y = 0; Y < From.Height(); ++Y)
        std::memcpy(To->ScanLine(Y), From.RowZero() - std::ptrdiff_t(Y) * From.RowStride(),
                    std::size_t(From.RowStride()));
    return To;
}

// The pictures every thread reads; each display is its own. 32,768 pixels, twice
// what makes a first call measure; the lens covers 20,000 of them.
struct TInputs {
    std::unique_ptr<TPixelSheet> Display = Picture(256, 128, 1), Landscape = Picture(256, 128, 2),
                                 Leafs = Picture(256, 128, 3), Lens = Picture(200, 100, 4);
};

struct TCase {
    TEffect Effect;
    void (*Call)(TPixelSheet& Display, const TInputs& In);
    void (*Reference)(TPixelSheet& Display, const TInputs& In);
};
// clang-format off
const TCase Cases[] = {
    {TEffect::CrossFade,
     [](TPixelSheet& D, const TInputs& In) { effects::CrossFade(D, *In.Landscape, *In.Leafs, 41); },
     [](TPixelSheet& D, const TInputs& In) { literal::ModelCrossFade(D, *In.Landscape, *In.Leafs, 41); }},
    {TEffect::Tint,
     [](TPixelSheet& D, const TInputs& In) { effects::Tint(D, *In.Landscape, 48); },
     [](TPixelSheet& D, const TInputs& In) { literal::ModelTint(D, *In.Landscape, 48); }},
    // The blur and the flare read what they write: a band the measurement left
    // changed would show as a second blur or flare in every thread that measured.
    {TEffect::Blur,
     [](TPixelSheet& D, const TInputs& In) { effects::Blur(D, *In.Landscape); },
     [](TPixelSheet& D, const TInputs& In) { literal::LiteralBlur(D, *In.Landscape); }},
    {TEffect::Flare,
     [](TPixelSheet& D, const TInputs& In) { effects::LightFlare(D, *In.Lens, 30, 14); },
     [](TPixelSheet& D, const TInputs& In) { literal::LiteralFlare(D, *In.Lens, 30, 14); }},
};
// clang-format on

// Calls Case on every display at once, released together; returns the choice
// each thread saw right after its own call.
std::vector<TKernel> Race(const TCase& Case, const TInputs& In, std::vector<std::unique_ptr<TPixelSheet>>& Displays)
{
    std::vector<TKernel> Seen(Displays.size(), TKernel::Scalar);
    std::latch Start(std::ptrdiff_t(Displays.size()));
    std::vector<std::thread> Workers;
    for (std::size_t T = 0; T < Displays.size(); ++T)
        Workers.emplace_back([&, T] {
            Start.arrive_and_wait();
            Case.Call(*Displays[T], In);
            Seen[T] = effects::kernels::Current(Case.Effect);
        });
    for (std::thread& W : Workers)
        W.join();
    return Seen;
}

TEST(FirstCallThreads, RacingFirstCallsGiveThePlainBytesAndOneChoice)
{
    const TInputs In;
    effects::kernels::Reset();
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(effects::kernels::Name(Case.Effect));
        // The plain loops' result after one call and after two.
        const std::unique_ptr<TPixelSheet> Once = CopyOf(*In.Display);
        Case.Reference(*Once, In);
        const std::unique_ptr<TPixelSheet> Twice = CopyOf(*Once);
        Case.Reference(*Twice, In);
        const std::vector<std::uint8_t> WantOnce = Storage(*Once), WantTwice = Storage(*Twice);

        for (int Round = 0; Round < Rounds; ++Round) {
            SCOPED_TRACE("round " + std::to_string(Round));
            std::vector<std::unique_ptr<TPixelSheet>> Displays;
            for (int T = 0; T < Threads; ++T)
                Displays.push_back(CopyOf(*In.Display));
            effects::kernels::Forget();

            const std::vector<TKernel> First = Race(Case, In, Displays);
            const TKernel Chosen = effects::kernels::Current(Case.Effect);
            EXPECT_TRUE(effects::kernels::Available(Chosen)) << effects::kernels::Name(Chosen);
            for (int T = 0; T < Threads; ++T) {
                EXPECT_EQ(WantOnce, Storage(*Displays[std::size_t(T)])) << "thread " << T;
                EXPECT_EQ(Chosen, First[std::size_t(T)])
                    << "thread " << T << " saw " << effects::kernels::Name(First[std::size_t(T)]);
            }

            // Later calls, racing again, keep the choice.
            const std::vector<TKernel> Second = Race(Case, In, Displays);
            EXPECT_EQ(Chosen, effects::kernels::Current(Case.Effect));
            for (int T = 0; T < Threads; ++T) {
                EXPECT_EQ(WantTwice, Storage(*Displays[std::size_t(T)])) << "thread " << T << ", second call";
                EXPECT_EQ(Chosen, Second[std::size_t(T)]) << "thread " << T << ", second call";
            }
        }
    }
}

}  // namespace
