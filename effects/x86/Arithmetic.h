#pragma once
// The arithmetic of Mix.h on registers of any width V (TSimd128, TSimd256,
// TSimd512). Include inside the file's target region, after Mix.h (see
// Targets.h).

namespace pixelsheet::effects::x86 {
namespace {

// floor(N / 100) in each word, N <= MostMixSum.
template <typename V>
inline typename V::TReg Div100(typename V::TReg N)
{
    return V::template ShiftRight16<Div100Shift>(V::MulHigh16(N, V::Set16(Div100Magic)));
}

}  // namespace
}  // namespace pixelsheet::effects::x86
