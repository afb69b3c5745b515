#pragma once
// How the SSE4.1 and AVX2 tints find their drops, settled once per call: the
// drop masks of both targets, the values that drop for each, and the way a step
// finds them. No intrinsics: the kernels of both widths share it.

#include "Mix.h"

#include <algorithm>
#include <cstdint>

namespace pixelsheet::effects {

// At most positions no value drops at all, at most of the others a handful per
// target (up to 13), at the multiples of 20 one in five. Where every
// whole-number mix of a target drops (or none does), as at the multiples of 20,
// the drops are the bytes whose division by 100 leaves nothing over: they come
// with the floor from one multiply (TintDropMagic), cheaper than comparing even
// one value. Elsewhere up to MostCompared values are compared with each byte,
// and the masks are looked up where there are more.
enum class TTintDrops { None, Remainder, Compare, Lookup };
inline constexpr int MostCompared = 5;

struct TTintPlan {
    TTintDrops Drops;
    // The drop masks (see TintDropMask) for the target 200 and for 255.
    alignas(16) std::uint8_t Masks[2][32];
    // The values that drop for each target, Count[T] of them; Most is the larger
    // count.
    std::uint8_t Values[2][256];
    int Count[2], Most;
    // Whether each target's drops are all its whole-number mixes, or none.
    bool AllWhole;

    // Byte B of a step's pixels (Blue, Green, Red, ...) has the target 255 where
    // B % 3 == 1.
    static int TargetOf(int B) { return B % 3 == 1; }
    // Whether byte B's target has values that drop, and whether both have.
    bool Has(int B) const { return Count[TargetOf(B)] > 0; }
    bool Everywhere() const { return Count[0] > 0 && Count[1] > 0; }
    // Compared value I of byte B: its target's own, the last one repeated (0 where
    // it has none).
    std::uint8_t Value(int I, int B) const
    {
        const int T = TargetOf(B);
        return Count[T] > 0 ? Values[T][std::min(I, Count[T] - 1)] : 0;
    }
};

inline TTintPlan TintPlan(const TMix& Mix)
{
    TTintPlan Plan;
    TintDropMask(Mix, TintBlue, Plan.Masks[0]);
    TintDropMask(Mix, TintGreen, Plan.Masks[1]);
    Plan.Count[0] = Plan.Count[1] = 0;
    auto Drops = [&](int T, int S) { return (Plan.Masks[T][S >> 3] >> (S & 7) & 1) != 0; };
    for (int T = 0; T < 2; ++T)
        for (int S = 0; S < 256; ++S)
            if (Drops(T, S))
                Plan.Values[T][Plan.Count[T]++] = std::uint8_t(S);
    bool AllWhole = true;
    for (int T = 0; T < 2; ++T)
        for (int S = 0; S < 256 && Plan.Count[T] > 0; ++S)
            AllWhole = AllWhole && Drops(T, S) == ((S * Mix.P + (T == 0 ? TintBlue : TintGreen) * Mix.Q) % 100 == 0);
    Plan.AllWhole = AllWhole;
    Plan.Most = std::max(Plan.Count[0], Plan.Count[1]);
    if (Plan.Most == 0)
        Plan.Drops = TTintDrops::None;
    else if (AllWhole)
        Plan.Drops = TTintDrops::Remainder;
    else if (Plan.Most <= MostCompared)
        Plan.Drops = TTintDrops::Compare;
    else
        Plan.Drops = TTintDrops::Lookup;
    return Plan;
}

}  // namespace pixelsheet::effects
