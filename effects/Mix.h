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
    // The weights as the bytes of one word, p low: the multiplier of the words
    // a | b << 8 (a over b) in the vector kernels' pairwise multiply-add.
    std::uint16_t Weights() const { return std::uint16_t(P | Q << 8); }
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
// The kernels keep one drop mask for both: the red bytes look up the blue one's.
static_assert(TintRed == TintBlue, "the red channels share the blue ones' drop mask");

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

// ---- Divisions by a constant, as the vector kernels do them ------------------------
//
// The sums a p + b q of the mixes are at most 255 * 100: each kernel divides
// them in 16-bit lanes with a high multiply and a shift. The checks below run
// over every sum that can occur, at compile time.

inline constexpr int MostMixSum = 255 * 100;

// floor(N / 100) = (N * Div100Magic) >> (16 + Div100Shift), which holds up to
// N = 43698.
inline constexpr std::uint16_t Div100Magic = 5243;
inline constexpr int Div100Shift = 3;

// The tint's whole-number mixes k, found with the floor from one multiply: with
// N = 100 k + r, 2 N * 0.64 = 128 k + 1.28 r, k in the upper bits and r in the
// lower seven, nothing there for r = 0 only. Rounding 0.64 down to
// TintDropMagic / 65536 loses less than 0.032, taking such a whole k just below
// itself, to k - 1: the drop; rounded up, to TintKeepMagic / 65536, it adds less
// than 0.75 and nothing drops. floor(2 N m / 2^23) is floor(N m / 2^22): N itself
// goes into the multiply, and its high half is shifted by TintMagicShift.
inline constexpr std::uint16_t TintDropMagic = 41943, TintKeepMagic = 41944;
inline constexpr int TintMagicShift = 6;

// The flare's quotient x div 255 for x = (255 - d) l <= 65025:
// (x * Div255Magic) >> (16 + Div255Shift).
inline constexpr std::uint16_t Div255Magic = 32897;
inline constexpr int Div255Shift = 7;

namespace checks {
constexpr std::uint32_t High(std::uint32_t N, std::uint16_t Magic, int Shift) { return (N * Magic) >> 16 >> Shift; }
constexpr bool Div100Holds()
{
    for (std::uint32_t N = 0; N <= MostMixSum; ++N)
        if (High(N, Div100Magic, Div100Shift) != N / 100)
            return false;
    return true;
}
constexpr bool TintMagicHolds()
{
    for (std::uint32_t N = 1; N <= MostMixSum; ++N)
        if (High(N, TintKeepMagic, TintMagicShift) != N / 100 ||
            High(N, TintDropMagic, TintMagicShift) != N / 100 - (N % 100 == 0))
            return false;
    return true;
}
constexpr bool Div255Holds()
{
    for (std::uint32_t X = 0; X <= 255 * 255; ++X)
        if (High(X, Div255Magic, Div255Shift) != X / 255)
            return false;
    return true;
}
}  // namespace checks
static_assert(checks::Div100Holds(), "the division by 100 of every mix sum");
static_assert(checks::TintMagicHolds(), "the tint's floor with and without its drop");
static_assert(checks::Div255Holds(), "the flare's division by 255");

// Exact division by 255 for 0 <= X <= 65025.
inline int Div255(int X) { return (X + 1 + (X >> 8)) >> 8; }

}  // namespace pixelsheet::effects
