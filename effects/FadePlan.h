#pragma once
// The cross-fade's plan for one call, in plain C++: which of its whole-number
// mixes drop, found in one walk over them, and the way the kernels take them
// off. Every kernel gets the plan from the public cross-fade.
//
// The whole-number mixes of a over b (a p + b q = 0 mod 100) repeat with the
// period P = 100 / gcd(q, 100) in b for a given a, and with the same period in a
// for a given b (gcd(p, 100) = gcd(q, 100)). With 2^Shift <= P, the 2^Shift
// values a sharing a >> Shift hold at most one of them for each b, so the drop of
// that pair can sit in cell b << (8 - Shift) | a >> Shift: the word a | b << 8
// shifted right by Shift. The table is 2^(16 - Shift) bytes, 16 KB at the densest
// positions (P = 5) and 1 KB at most others (P = 100), where a table by the whole
// pair would take 64 KB and leave the first-level cache. The SSE4.1 and AVX2
// kernels look their candidates up there; the AVX-512 and NEON ones test all
// lanes at once instead and need no cells.

#include "Mix.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <numeric>

namespace pixelsheet::effects {

enum class TFadeWay {
    Floor,     // nothing drops: the weights are exact (0, 25, 50, 75, 100), or no
               // whole-number mix comes out lower (7, 19, 44, 56, 81, 93)
    Compared,  // a handful of pairs drop: each pair's word is compared with them
    Dropping,  // more: the kernel's own drop test, or the cells
};

// Whether a kernel looks its drops up in the cells (and the plan fills them).
enum class TFadeCells { Without, With };

struct TFadePlan {
    // At a few positions only a handful of pairs drop at all (one at 31 and 69,
    // three at 37 and 63, four at 13 and 87, six at 38 and 62): comparing each
    // pair's word a | b << 8 with them costs less than finding the whole-number
    // mixes and testing them.
    static constexpr int MostPairs = 6;
    static constexpr int MaxCells = 1 << 14;

    TFadePlan(const TMix& Mix, TFadeCells Cells);
    TFadePlan(const TFadePlan&) = delete;
    TFadePlan& operator=(const TFadePlan&) = delete;

    const TMix& Mix;
    TFadeWay Way = TFadeWay::Floor;
    // At the positions 1 and 99 the lighter weight is below 2/128: the low byte
    // planes of the AVX-512 and NEON drop test are not zero from entry 128 on.
    bool Wide = false;
    // Compared: the dropping pairs' words a | b << 8, lowest a first.
    int Pairs = 0;
    std::uint16_t Pair[MostPairs] = {};
    // With cells and Dropping: Cell[w >> Shift] is 1 where the whole-number mix of
    // the pair w = a | b << 8 drops, 0 elsewhere; cell 0 (a < 2^Shift over b = 0)
    // holds only the pair 0, 0, which never drops. Slots: how many candidates a
    // block of 48 bytes looks up before it checks for more (see SlotsFor).
    int Shift = 0, Slots = 0;
    alignas(64) std::uint8_t Cell[MaxCells];
};

namespace fadeplan {

inline int Period(const TMix& Mix) { return 100 / std::gcd(Mix.Q, 100); }
// P is 5 or more where anything can drop: it is 4, 2 or 1 only at the positions
// 0, 25, 50, 75 and 100, where the weights are exact.
inline int CellShift(const TMix& Mix) { return std::clamp(int(std::bit_width(unsigned(Period(Mix)))) - 1, 2, 6); }

// A loop that ran exactly as often as a block has candidates would mispredict its
// exit in nearly every block, while a lookup past the last one costs a few
// instructions. A block has 48 / P of them on average; these counts leave a few
// percent of the blocks to loop for the rest (measured on random pictures).
inline int SlotsFor(const TMix& Mix)
{
    switch (Period(Mix)) {
    case 5: return 14;
    case 10: return 8;
    case 20: return 5;
    case 25: return 4;
    case 50: return 3;
    default: return 2;
    }
}

// Whether the whole-number mix K > 0 of a over b drops, by the exact 16-bit test
// of the vector kernels (see the AVX-512 cross-fade): the sign of A' + B' + T(k)
// modulo 2^16, A' and B' being the products in units of 2^-70.
inline bool Drops16(const TMix& Mix, int Va, int Vb, int K)
{
    const auto T = std::uint16_t(1u << (std::bit_width(unsigned(K - 1)) + 5));
    return std::int16_t(std::uint16_t(std::uint16_t(Mix.A[Va]) + std::uint16_t(Mix.B[Vb]) + T)) < 0;
}

}  // namespace fadeplan

inline TFadePlan::TFadePlan(const TMix& M, TFadeCells Cells) : Mix(M), Wide(M.P == 1 || M.Q == 1)
{
    if (Mix.Exact)
        return;
    const bool WithCells = Cells == TFadeCells::With;
    if (WithCells) {
        Shift = fadeplan::CellShift(Mix);
        Slots = fadeplan::SlotsFor(Mix);
        std::fill(Cell, Cell + (65536 >> Shift), std::uint8_t(0));
    }
    // One walk: the cells where a kernel wants them, and the first dropping pairs.
    // Without cells it stops once there are too many pairs to compare.
    int Count = 0;
    ForEachWholeMix(Mix, [&](int Va, int Vb) {
        const int K = (Va * Mix.P + Vb * Mix.Q) / 100;
        if (K == 0 || !fadeplan::Drops16(Mix, Va, Vb, K))
            return true;
        if (WithCells)
            Cell[(Va | Vb << 8) >> Shift] = 1;
        if (Count < MostPairs)
            Pair[Count] = std::uint16_t(Va | Vb << 8);
        ++Count;
        return WithCells || Count <= MostPairs;
    });
    Pairs = std::min(Count, int(MostPairs));
    Way = Count == 0 ? TFadeWay::Floor : Count <= MostPairs ? TFadeWay::Compared : TFadeWay::Dropping;
}

}  // namespace pixelsheet::effects
