#pragma once
// The arithmetic every kernel shares, without intrinsics or floating point: the
// extended-precision mix of the cross-fade and the tint with its per-call tables, and the exact
// division of the flare.

#include "Extended80.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <numeric>

namespace pixelsheet::effects {

// out = trunc(a * wp + b * wq) with wp = p * c, wq = (100 - p) * c in 80-bit
// extended, modelled in integers (Extended80.h) so that every processor gives the
// same bytes. The rounding errors of the weights, products and sum are below
// 2^-54 while the exact mix N / 100 (N = a * p + b * (100 - p), an integer) is
// either a whole number or at least 0.01 away from one. So the result is
// floor(N / 100), found with integer arithmetic, except where N is a multiple of
// 100: there the extended sum may fall just below the whole number and the result
// is one less. Which of those "drop" is settled once per call, in the model, for
// the pairs that can have them. At positions 0, 25, 50, 75 and 100 the weights
// are exact, and so are all products and sums: nothing drops.
struct TMix {
    explicit TMix(int Position) : P(std::clamp(Position, 0, 100)), Q(100 - P), Exact(P % 25 == 0)
    {
        const ext80::TExtended Wp = ext80::Weight(P), Wq = ext80::Weight(Q);
        for (int V = 0; V < 256; ++V) {
            A[V] = ext80::ScaledProduct(V, Wp);
            B[V] = ext80::ScaledProduct(V, Wq);
        }
    }
    // The formula itself, from the per-call products.
    std::uint8_t Extended(int Va, int Vb) const { return std::uint8_t(ext80::TruncScaledSum(A[Va], B[Vb])); }
    // 1 when the whole-number mix of Va over Vb comes out one lower. The sum is
    // never below the floor of the exact mix, so only a whole-number mix K can
    // drop, and then exactly when the sum is below K.
    std::uint8_t Drops(int Va, int Vb) const
    {
        const int K = (Va * P + Vb * Q) / 100;
        return K > 0 && ext80::ScaledSumIsBelow(A[Va], B[Vb], std::uint64_t(K));
    }

    int P, Q;
    bool Exact;
    // The products v wp and v wq in units of 2^-70 (see Extended80.h).
    ext80::TUint128 A[256], B[256];
};

// Visit(a, b) for every pair whose mix is a whole number, a rising, while it
// returns true. The pairs are found directly: for a given a, the b with
// a * p + b * q = 0 (mod 100) repeat with period 100 / gcd(q, 100), so the walk
// costs little more than the pairs themselves (one in a hundred, one in five at
// most).
template <typename TVisit>
void ForEachWholeMix(const TMix& Mix, TVisit&& Visit)
{
    const int Period = 100 / std::gcd(Mix.Q, 100);
    int First[100];
    std::fill(std::begin(First), std::end(First), -1);
    for (int Vb = 0; Vb < Period; ++Vb)
        First[Vb * Mix.Q % 100] = Vb;
    for (int Va = 0; Va < 256; ++Va) {
        const int Need = (100 - Va * Mix.P % 100) % 100;
        for (int Vb = First[Need]; Vb >= 0 && Vb < 256; Vb += Period)
            if (!Visit(Va, Vb))
                return;
    }
}

// The tint mixes the landscape (weight p) with a target colour. Its drops depend
// on the landscape byte S alone: bit S & 7 of byte S >> 3 of a 32-byte mask, one
// mask per target value.
inline void TintDropMask(const TMix& Mix, int Target, std::uint8_t (&Mask)[32])
{
    std::fill(std::begin(Mask), std::end(Mask), std::uint8_t(0));
    if (Mix.Exact)
        return;
    for (int S = 0; S < 256; ++S)
        if ((S * Mix.P + Target * Mix.Q) % 100 == 0 && Mix.Drops(S, Target))
            Mask[S >> 3] = std::uint8_t(Mask[S >> 3] | 1u << (S & 7));
}

// The targets of the tint: pale green.
inline constexpr int TintBlue = 200, TintGreen = 255, TintRed = 200;

// The low and high byte planes of the products A and B in units of 2^-70, modulo
// 2^16, by value: the residues that the exact 16-bit drop test adds up (see the
// AVX-512 cross-fade). Plane[0] and [1] for A, [2] and [3] for B.
inline void DropPlanes(const TMix& Mix, std::uint8_t (&Plane)[4][256])
{
    for (int V = 0; V < 256; ++V) {
        const auto A = std::uint16_t(Mix.A[V]), B = std::uint16_t(Mix.B[V]);
        Plane[0][V] = std::uint8_t(A);
        Plane[1][V] = std::uint8_t(A >> 8);
        Plane[2][V] = std::uint8_t(B);
        Plane[3][V] = std::uint8_t(B >> 8);
    }
}

// Exact division by 255 for 0 <= X <= 65025.
inline int Div255(int X) { return (X + 1 + (X >> 8)) >> 8; }

}  // namespace pixelsheet::effects
