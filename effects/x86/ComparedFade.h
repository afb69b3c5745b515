#pragma once
// The cross-fade where only a handful of pairs drop at all (TFadeWay::Compared),
// on registers of any width: the floor mix, less one where a byte's word
// a | b << 8 is one of the dropping pairs. Include inside the file's target
// region, after FadePlan.h and Runs.h (see Targets.h).

#include "x86/Arithmetic.h"

#include <cstdint>
#include <type_traits>
#include <utility>

namespace pixelsheet::effects::x86 {
namespace {

template <typename V, int Pairs>
void ComparedFadeRows(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs, std::int32_t W,
                      TRows Rows, const TFadePlan& Plan)
{
    using TReg = typename V::TReg;
    const TReg Weights = V::Set16(Plan.Mix.Weights());
    TReg Word[Pairs];
    for (int I = 0; I < Pairs; ++I)
        Word[I] = V::Set16(Plan.Pair[I]);
    // All ones in the words that are one of the pairs.
    auto Hits = [&](TReg Words) {
        typename V::THits Hit = V::EqualWords(Words, Word[0]);
        for (int I = 1; I < Pairs; ++I)
            Hit = V::Either(Hit, V::EqualWords(Words, Word[I]));
        return V::WordsOf(Hit);
    };
    auto Floor = [&](TReg Words) { return Div100<V>(V::MulAdd8(Words, Weights)); };
    FadeRows<V::Bytes>(Display, Landscape, Leafs, W, Rows,
                       [&](const TPixel24* L, const TPixel24* S, TPixel24* Out, int) {
                           for (int J = 0; J < 3; ++J) {
                               const TReg Va = V::Load(Bytes(L) + V::Bytes * J), Vb = V::Load(Bytes(S) + V::Bytes * J);
                               const TReg Wlo = V::UnpackLo8(Va, Vb), Whi = V::UnpackHi8(Va, Vb);
                               // Adding all ones where a byte drops subtracts the drop.
                               V::Store(Bytes(Out) + V::Bytes * J,
                                        V::Add8(V::PackU16(Floor(Wlo), Floor(Whi)), V::PackS16(Hits(Wlo), Hits(Whi))));
                           }
                       });
}

// The rows for the plan's count of pairs (TFadeWay::Compared).
template <typename V>
void ComparedFade(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs, std::int32_t W,
                  TRows Rows, const TFadePlan& Plan)
{
    [&]<int... N>(std::integer_sequence<int, N...>)
    {
        (void)((Plan.Pairs == N + 1 && (ComparedFadeRows<V, N + 1>(Display, Landscape, Leafs, W, Rows, Plan), true)) ||
               ...);
    }
    (std::make_integer_sequence<int, TFadePlan::MostPairs>{});
}

}  // namespace
}  // namespace pixelsheet::effects::x86
