#pragma once
// What the SSE4.1 and AVX2 cross-fades share, in plain C++: the per-call table of
// drops they look up one whole-number mix at a time, and how many lookups a block
// makes before it checks for more.
//
// The whole-number mixes of a over b (a p + b q = 0 mod 100) repeat with the
// period P = 100 / gcd(q, 100) in b for a given a, and with the same period in a
// for a given b (gcd(p, 100) = gcd(q, 100)). With 2^Shift <= P, the 2^Shift
// values a sharing a >> Shift hold at most one of them for each b, so the drop of
// that pair can sit in cell b << (8 - Shift) | a >> Shift: the word a | b << 8
// shifted right by Shift. The table is 2^(16 - Shift) bytes, 16 KB at the densest
// positions (P = 5) and 1 KB at most others (P = 100), where a table by the whole
// pair would take 64 KB and leave the first-level cache.

#include "Mix.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <type_traits>
#include <utility>

namespace pixelsheet::effects::crossfade {

inline int Period(const TMix& Mix) { return 100 / std::gcd(Mix.Q, 100); }
// P is 5 or more where anything can drop: it is 4, 2 or 1 only at the positions
// 0, 25, 50, 75 and 100, where the weights are exact.
inline int CellShift(const TMix& Mix) { return std::clamp(int(std::bit_width(unsigned(Period(Mix)))) - 1, 2, 6); }
inline constexpr int MaxCells = 1 << 14;

// Cell[w >> Shift] = 1 where the whole-number mix of the pair w = a | b << 8
// drops, 0 elsewhere; cell 0 (a < 2^Shift over b = 0) holds only the pair 0, 0,
// which never drops. The drops are decided by the exact 16-bit test of the AVX-512
// cross-fade (see there): the sign of A' + B' + T(k) modulo 2^16. False where
// nothing drops at this position (at 7, 19, 44, 56, 81 and 93, as at the exact
// ones): the floor mix is then the result.
inline bool DropCells(const TMix& Mix, int Shift, std::uint8_t* Cell)
{
    std::fill(Cell, Cell + (65536 >> Shift), std::uint8_t(0));
    std::uint16_t A16[256], B16[256];
    for (int V = 0; V < 256; ++V) {
        A16[V] = std::uint16_t(Mix.A[V]);
        B16[V] = std::uint16_t(Mix.B[V]);
    }
    bool Any = false;
    ForEachWholeMix(Mix, [&](int Va, int Vb) {
        const int K = (Va * Mix.P + Vb * Mix.Q) / 100;
        if (K == 0)
            return true;
        const auto T = std::uint16_t(1u << (std::bit_width(unsigned(K - 1)) + 5));
        const auto D = std::int16_t(std::uint16_t(A16[Va] + B16[Vb] + T));
        Cell[(Va | Vb << 8) >> Shift] = D < 0;
        Any |= D < 0;
        return true;
    });
    return Any;
}

// At a few positions only a handful of pairs drop at all (one at 31 and 69,
// three at 37 and 63, four at 13 and 87, six at 38 and 62): comparing each
// pair's word a | b << 8 with them costs less than finding the whole-number
// mixes and looking them up. The dropping pairs into Pair, and their count, or
// -1 where there are more than MostPairs.
inline constexpr int MostPairs = 6;
inline int FewDroppingPairs(const TMix& Mix, std::uint16_t (&Pair)[MostPairs])
{
    if (Mix.Exact)
        return 0;
    int Count = 0;
    ForEachWholeMix(Mix, [&](int Va, int Vb) {
        if (!Mix.Drops(Va, Vb))
            return true;
        if (Count == MostPairs) {
            Count = -1;
            return false;
        }
        Pair[Count++] = std::uint16_t(Va | Vb << 8);
        return true;
    });
    return Count;
}

// Rows(std::integral_constant<int, N>) for the N pairs of FewDroppingPairs, where
// there are one to MostPairs of them; false elsewhere, leaving the call to the
// other ways.
template <typename TRows>
bool WithFewDroppingPairs(const TMix& Mix, std::uint16_t (&Pair)[MostPairs], TRows&& Rows)
{
    const int Count = FewDroppingPairs(Mix, Pair);
    auto Run = [&]<int... N>(std::integer_sequence<int, N...>)
    {
        return ((Count == N + 1 && (Rows(std::integral_constant<int, N + 1>{}), true)) || ...);
    };
    return Run(std::make_integer_sequence<int, MostPairs>{});
}

// How many candidates a block of 48 bytes looks up before it checks for more: a
// loop that ran exactly as often as a block has candidates would mispredict its
// exit in nearly every block, while a lookup past the last one costs a few
// instructions. A block has 48 / P of them on average; these counts leave a few
// percent of the blocks to loop for the rest (measured on random pictures).
inline int Slots(const TMix& Mix)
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

}  // namespace pixelsheet::effects::crossfade
