#pragma once
// The 80-bit extended arithmetic of the cross-fade and the tint, in integers.
//
// The mixes must give the bytes of x87 extended precision (64-bit significand,
// every product and sum rounded to nearest with ties to even, the result
// truncated), on every processor and with every compiler: where long double is
// IEEE quadruple (64-bit ARM, RISC-V) or a plain double it rounds differently,
// and a whole-number mix then drops to N - 1 at other inputs. So the effects never
// use floating point for it. Each operation below forms its exact result as a
// 128-bit integer times a power of two and rounds that once, to 64 significant
// bits: what the x87 unit does with its operands when precision control is at
// 64 bits, the default on x86-64. Only nonnegative values below 2^64 occur and are
// modelled; they are far from the format's exponent limits, so there are no
// subnormals, infinities or overflow to follow.

#include <array>
#include <bit>
#include <cstdint>
#include <utility>

namespace pixelsheet::effects::ext80 {

using TUint128 = unsigned __int128;

// Significand x 2^Exponent. A nonzero value is normalised (bit 63 set), as the
// 80-bit format stores it with its leading bit explicit; zero is 0 x 2^0.
struct TExtended {
    std::uint64_t Significand = 0;
    int Exponent = 0;
    friend constexpr bool operator==(const TExtended&, const TExtended&) = default;
};

constexpr int BitLength(TUint128 N)
{
    const auto Hi = std::uint64_t(N >> 64), Lo = std::uint64_t(N);
    return Hi ? 128 - std::countl_zero(Hi) : 64 - std::countl_zero(Lo);
}

// N x 2^Exponent to 64 significant bits, to nearest, ties to the even
// significand. Up to 64 bits, N is exact and only shifted into place. Beyond, the
// dropped bits are compared with half a unit of the last kept one; a carry out of
// bit 63 (all ones rounded up) gives 2^64, stored as 2^63 one exponent higher.
constexpr TExtended Round(TUint128 N, int Exponent)
{
    if (N == 0)
        return {};
    const int Bits = BitLength(N);
    if (Bits <= 64)
        return {std::uint64_t(N) << (64 - Bits), Exponent - (64 - Bits)};
    int Drop = Bits - 64;
    auto Kept = std::uint64_t(N >> Drop);
    const TUint128 Rest = N & ((TUint128(1) << Drop) - 1), Half = TUint128(1) << (Drop - 1);
    if (Rest > Half || (Rest == Half && (Kept & 1))) {
        if (++Kept == 0) {
            Kept = std::uint64_t(1) << 63;
            ++Drop;
        }
    }
    return {Kept, Exponent + Drop};
}

// An integer below 2^64, exactly (as the conversion of an int is).
constexpr TExtended FromInteger(std::uint64_t N) { return Round(N, 0); }

// The product of two 64-bit significands is below 2^128: exact in 128 bits, then
// rounded once.
constexpr TExtended Multiply(TExtended X, TExtended Y)
{
    return Round(TUint128(X.Significand) * Y.Significand, X.Exponent + Y.Exponent);
}

// The sum of two nonnegative values. With the larger one's exponent D above the
// other's, the larger significand shifted left by D plus the smaller one is the
// exact sum in units of the smaller one's last bit; for D <= 64 it stays below
// 2^128. For D > 64 the smaller value is below 2^(E - 1), half a unit of the
// larger one's last bit, and the sum rounds to the larger one.
constexpr TExtended Add(TExtended X, TExtended Y)
{
    if (X.Significand == 0)
        return Y;
    if (Y.Significand == 0)
        return X;
    if (X.Exponent < Y.Exponent)
        std::swap(X, Y);
    const int D = X.Exponent - Y.Exponent;
    if (D > 64)
        return X;
    return Round((TUint128(X.Significand) << D) + Y.Significand, Y.Exponent);
}

// Truncation toward zero, for values below 2^64 (their exponent is at most 0).
constexpr std::uint64_t Trunc(TExtended X)
{
    if (X.Exponent >= 0)
        return X.Significand;
    return X.Exponent <= -64 ? 0 : X.Significand >> -X.Exponent;
}

// The extended value nearest 0.01. 0.01 lies in [2^-7, 2^-6), where the spacing
// is 2^-70: the significand is 2^70 / 100 rounded to the nearest integer, found
// as floor((floor(2^71 / 100) + 1) / 2). 2^70 / 100 = 2^68 / 25 is never halfway
// between two integers, so there is no tie to break.
inline constexpr TExtended OneHundredth{std::uint64_t(((TUint128(1) << 71) / 100 + 1) / 2), -70};
static_assert(OneHundredth.Significand == 0xA3D70A3D70A3D70Aull);

// The weight n x c for a percentage n in 0..100 (n x significand < 2^71).
constexpr TExtended Weight(int N) { return Multiply(FromInteger(std::uint64_t(N)), OneHundredth); }

// A channel value times a weight (below 2^72 before rounding).
constexpr TExtended Product(int V, TExtended W) { return Multiply(FromInteger(std::uint64_t(V)), W); }

// The cross-fade of one channel: trunc(L (p c) + S ((100 - p) c)), 0 <= p <= 100.
constexpr int CrossFade(int P, int L, int S)
{
    return int(Trunc(Add(Product(L, Weight(P)), Product(S, Weight(100 - P)))));
}

// The tint of one channel toward the target T: trunc(S (p c) + ((100 - p) c) T).
// The second product has the weight first; multiplication rounds the same exact
// product either way.
constexpr int Tint(int P, int S, int T)
{
    return int(Trunc(Add(Product(S, Weight(P)), Multiply(Weight(100 - P), FromInteger(std::uint64_t(T))))));
}

// 2^70 X modulo 2^16. Every nonzero product of a channel value and a weight is at
// least 0.01 > 2^-7, so its exponent is at least -70 and 2^70 X is the integer
// Significand x 2^(Exponent + 70); from a shift of 16 on its low 16 bits are zero.
constexpr std::uint16_t Scaled16(TExtended X)
{
    const int Shift = X.Exponent + 70;
    return Shift >= 16 ? std::uint16_t(0) : std::uint16_t(X.Significand << Shift);
}

// ---- The mixes in units of 2^-70 ---------------------------------------------------
//
// Every nonzero product of a channel value and a weight lies in [2^-7, 2^8): a
// whole number of units of 2^-70, below 2^78 of them. Held so, two products add
// exactly as integers, and since scaling by a power of two commutes with
// rounding to 64 significant bits, the extended sum is that integer sum rounded
// in place. This is what the kernels' per-call tables use: no exponents to
// align, one 128-bit addition and a rounding per pair.

// N < 2^127 rounded to 64 significant bits, to nearest, ties to even, kept as an
// integer. Below 2^64 nothing is dropped. Above, the Drop bits below the top 64
// go: adding half a unit of the last kept bit less one, plus that bit, carries
// into the kept part exactly when the dropped part is above half, or at half
// with the kept part odd; the mask then clears the dropped part. Drop is below
// 64, so the unit and the kept part's last bit are in the low word.
constexpr TUint128 RoundInPlace(TUint128 N)
{
    const auto Hi = std::uint64_t(N >> 64), Lo = std::uint64_t(N);
    if (Hi == 0)
        return N;
    const int Drop = int(std::bit_width(Hi));
    const std::uint64_t Unit = std::uint64_t(1) << Drop;
    return (N + ((Unit >> 1) - 1 + ((Lo >> Drop) & 1))) & ~TUint128(Unit - 1);
}

// 2^70 X, for X = 0 or 2^-7 <= X < 2^58 (an exponent of -70 or more).
constexpr TUint128 Scaled(TExtended X) { return X.Significand == 0 ? 0 : TUint128(X.Significand) << (X.Exponent + 70); }

// Scaled(Product(V, W)) for a weight W = 0 or W >= 2^-7, directly: V times the
// weight's significand rounded in place is the rounded product in units of
// 2^W.Exponent.
constexpr TUint128 ScaledProduct(int V, TExtended W)
{
    return RoundInPlace(TUint128(W.Significand) * unsigned(V)) << (W.Exponent + 70);
}

// trunc(X + Y) from A = Scaled(X) and B = Scaled(Y), for X + Y < 2^57.
constexpr std::uint64_t TruncScaledSum(TUint128 A, TUint128 B) { return std::uint64_t(RoundInPlace(A + B) >> 70); }

// Whether the extended sum of X and Y (A = Scaled(X), B = Scaled(Y)) is below the
// whole number K, 1 <= K < 2^57, without rounding it. Rounding is monotone and K
// is an extended value, so the sum is below K exactly when A + B is below the
// midpoint between K and the value under it, K 2^70 - H in units of 2^-70, H
// being half their spacing. A sum at the midpoint rounds to K: the value under K
// has an odd significand, K an even one (its 70 lowest bits are zero, more than
// it drops). The values under K lie in [2^e, 2^(e + 1)) with e = bit_width(K - 1)
// - 1, where the spacing is 2^(e - 63): H = 2^(bit_width(K - 1) + 5) units.
constexpr bool ScaledSumIsBelow(TUint128 A, TUint128 B, std::uint64_t K)
{
    return A + B + (TUint128(1) << (std::bit_width(K - 1) + 5)) < TUint128(K) << 70;
}

// The ten bytes of the 80-bit format in memory, least significant first: the
// significand, then sign and biased exponent (Exponent + 63 + 16383; zero has 0).
constexpr std::array<std::uint8_t, 10> Bytes(TExtended X)
{
    std::array<std::uint8_t, 10> Out{};
    for (int I = 0; I < 8; ++I)
        Out[std::size_t(I)] = std::uint8_t(X.Significand >> (8 * I));
    const int Biased = X.Significand ? X.Exponent + 63 + 16383 : 0;
    Out[8] = std::uint8_t(Biased);
    Out[9] = std::uint8_t(Biased >> 8);
    return Out;
}

}  // namespace pixelsheet::effects::ext80
