#pragma once
// The flare's screen blend d + ((255 - d) l) div 255 on registers of any width,
// the division a high multiply (Div255Magic) on the words. (The SSE4.1 kernel
// has a formulation of its own, fewer instructions on 16-byte registers.)
// Include inside the file's target region, after Mix.h and Runs.h (see
// Targets.h).

#include <cstdint>

namespace pixelsheet::effects::x86 {
namespace {

template <typename V>
inline void ScreenBlock(const TPixel24* Dp, const TPixel24* Lp, TPixel24* Out)
{
    using TReg = typename V::TReg;
    const TReg Zero = V::Zero(), Full = V::Set16(255), Magic = V::Set16(Div255Magic);
    for (int J = 0; J < 3; ++J) {
        const TReg Dv = V::Load(Bytes(Dp) + V::Bytes * J), Lv = V::Load(Bytes(Lp) + V::Bytes * J);
        const TReg Dlo = V::UnpackLo8(Dv, Zero), Dhi = V::UnpackHi8(Dv, Zero);
        const TReg Xlo = V::MulLow16(V::Sub16(Full, Dlo), V::UnpackLo8(Lv, Zero));
        const TReg Xhi = V::MulLow16(V::Sub16(Full, Dhi), V::UnpackHi8(Lv, Zero));
        const TReg Lo = V::Add16(Dlo, V::template ShiftRight16<Div255Shift>(V::MulHigh16(Xlo, Magic)));
        const TReg Hi = V::Add16(Dhi, V::template ShiftRight16<Div255Shift>(V::MulHigh16(Xhi, Magic)));
        V::Store(Bytes(Out) + V::Bytes * J, V::PackU16(Lo, Hi));
    }
}

template <typename V>
void Flare(TPixelSheet& Display, const TPixelSheet& Lens, const TFlareArea& A)
{
    FlareRows<V::Bytes>(
        Display, Lens, A, [](const TPixel24* Dp, const TPixel24* Lp, TPixel24* Out) __attribute__((always_inline)) {
            ScreenBlock<V>(Dp, Lp, Out);
        });
}

}  // namespace
}  // namespace pixelsheet::effects::x86
