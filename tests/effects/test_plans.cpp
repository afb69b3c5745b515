// The per-call plans of the cross-fade and the tint, against the extended
// mix's own model of which whole-number mixes drop. The kernels trust the
// plans for every position: a pair the plan misses, or a cell it sets by
// mistake, is a wrong byte in every picture that has it.

#include "FadePlan.h"
#include "Mix.h"
#include "TintPlan.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

using namespace pixelsheet::effects;

namespace {

struct TPair {
    int A, B;
};

// The pairs whose whole-number mix drops, by the model, in the plan's order
// (a rising, then b).
std::vector<TPair> DroppingPairs(const TMix& Mix)
{
    std::vector<TPair> Pairs;
    for (int A = 0; A < 256; ++A)
        for (int B = 0; B < 256; ++B)
            if ((A * Mix.P + B * Mix.Q) % 100 == 0 && Mix.Drops(A, B))
                Pairs.push_back({A, B});
    return Pairs;
}

TEST(FadePlan, FindsExactlyTheDroppingPairsAtEveryPosition)
{
    for (int Position = 0; Position <= 100; ++Position) {
        SCOPED_TRACE(Position);
        const TMix Mix(Position);
        const std::vector<TPair> Expected = DroppingPairs(Mix);
        for (const TFadeCells Cells : {TFadeCells::Without, TFadeCells::With}) {
            auto Plan = std::make_unique<TFadePlan>(Mix, Cells);
            EXPECT_EQ(Plan->Wide, Position == 1 || Position == 99);
            if (Expected.empty()) {
                EXPECT_EQ(Plan->Way, TFadeWay::Floor);
                continue;
            }
            if (Expected.size() > std::size_t(TFadePlan::MostPairs)) {
                EXPECT_EQ(Plan->Way, TFadeWay::Dropping);
            } else {
                ASSERT_EQ(Plan->Way, TFadeWay::Compared);
                ASSERT_EQ(Plan->Pairs, int(Expected.size()));
                for (int I = 0; I < Plan->Pairs; ++I)
                    EXPECT_EQ(Plan->Pair[I], Expected[std::size_t(I)].A | Expected[std::size_t(I)].B << 8) << I;
            }
            if (Cells == TFadeCells::Without || Plan->Way != TFadeWay::Dropping)
                continue;
            // Every whole-number pair's cell tells whether it drops; no other
            // cell is set.
            int Set = 0;
            for (int I = 0; I < (65536 >> Plan->Shift); ++I)
                Set += Plan->Cell[I];
            EXPECT_EQ(Set, int(Expected.size()));
            for (const TPair& P : Expected)
                EXPECT_EQ(Plan->Cell[(P.A | P.B << 8) >> Plan->Shift], 1) << P.A << " over " << P.B;
            EXPECT_GT(Plan->Slots, 0);
        }
    }
}

TEST(FadePlan, TakesTheWayOfEachKindOfPosition)
{
    // Position: the way, and for Compared the count of pairs.
    const std::map<int, std::pair<TFadeWay, int>> Table = {
        {0, {TFadeWay::Floor, 0}},     {25, {TFadeWay::Floor, 0}},    {50, {TFadeWay::Floor, 0}},
        {7, {TFadeWay::Floor, 0}},     {44, {TFadeWay::Floor, 0}},    {93, {TFadeWay::Floor, 0}},
        {31, {TFadeWay::Compared, 1}}, {69, {TFadeWay::Compared, 1}}, {37, {TFadeWay::Compared, 3}},
        {13, {TFadeWay::Compared, 4}}, {38, {TFadeWay::Compared, 6}}, {62, {TFadeWay::Compared, 6}},
        {20, {TFadeWay::Dropping, 0}}, {1, {TFadeWay::Dropping, 0}},  {48, {TFadeWay::Dropping, 0}},
    };
    for (const auto& [Position, Way] : Table) {
        SCOPED_TRACE(Position);
        const TMix Mix(Position);
        auto Plan = std::make_unique<TFadePlan>(Mix, TFadeCells::Without);
        EXPECT_EQ(Plan->Way, Way.first);
        if (Way.first == TFadeWay::Compared) {
            EXPECT_EQ(Plan->Pairs, Way.second);
        }
    }
}

// The tint's way is the one its kernels run, and each way finds the drops: the
// remainder where every whole-number mix of a target drops or none does, the
// compared values where they are few.
TEST(TintPlan, ItsWayFindsEveryDropAtEveryPosition)
{
    int Ways[4] = {};
    for (int Position = 0; Position <= 100; ++Position) {
        SCOPED_TRACE(Position);
        const TMix Mix(Position);
        const TTintPlan Plan = TintPlan(Mix);
        ++Ways[int(Plan.Drops)];
        for (int B = 0; B < 3; ++B) {
            const int Target = B == 1 ? TintGreen : TintBlue;
            for (int S = 0; S < 256; ++S) {
                const int N = S * Mix.P + Target * Mix.Q;
                const bool Drops = N % 100 == 0 && Mix.Drops(S, Target);
                bool Found = false;
                switch (Plan.Drops) {
                case TTintDrops::None: break;
                case TTintDrops::Remainder: Found = Plan.Has(B) && N > 0 && N % 100 == 0; break;
                case TTintDrops::Compare:
                    for (int I = 0; I < Plan.Most; ++I)
                        Found = Found || (Plan.Has(B) && Plan.Value(I, B) == S);
                    break;
                case TTintDrops::Lookup:
                    Found = (Plan.Masks[TTintPlan::TargetOf(B)][S >> 3] >> (S & 7) & 1) != 0;
                    break;
                }
                EXPECT_EQ(Found, Drops) << "byte " << B << ", value " << S;
            }
        }
    }
    // Every way is taken somewhere.
    for (int W = 0; W < 4; ++W)
        EXPECT_GT(Ways[W], 0) << W;
}

}  // namespace
