// The integer model of the 80-bit extended mix. On x86-64 it is compared with the
// processor's own extended arithmetic, every weight, product and result of both
// mixes. Everywhere, its results are checked against digests recorded once from
// the long-double loops on x86-64: a processor or compiler whose arithmetic
// differs fails here, even where its own long double differs with it.

#include "Extended80.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

using namespace pixelsheet;

namespace {

using namespace effects::ext80;

constexpr TUint128 Pow2(int N) { return TUint128(1) << N; }

// The targets of the tint by channel, in memory order: Blue, Green, Red.
constexpr int TintTargets[3] = {200, 255, 200};

// FNV-1a, 64 bits.
struct TDigest {
    std::uint64_t Value = 14695981039346656037ull;
    void Add(std::uint8_t Byte)
    {
        Value ^= Byte;
        Value *= 1099511628211ull;
    }
};

TEST(Extended80, TheConstantIsTheExtendedValueNearestOneHundredth)
{
    const std::array<std::uint8_t, 10> Expected = {0x0A, 0xD7, 0xA3, 0x70, 0x3D, 0x0A, 0xD7, 0xA3, 0xF8, 0x3F};
    EXPECT_EQ(Expected, Bytes(OneHundredth));
    // Slightly below 0.01: 100 c < 1 exactly.
    EXPECT_LT(TUint128(OneHundredth.Significand) * 100, Pow2(70));
    EXPECT_GT(TUint128(OneHundredth.Significand + 1) * 100, Pow2(70));
}

TEST(Extended80, RoundsToNearestWithTiesToEven)
{
    struct TCase {
        TUint128 N;
        TExtended Out;
        // clang-format off
    } const Cases[] = {
        {0, {0, 0}},
        {1, {std::uint64_t(1) << 63, -63}},
        {Pow2(64) - 1, {~std::uint64_t(0), 0}},
        {Pow2(64) + 1, {std::uint64_t(1) << 63, 1}},            // halfway, kept part even: down
        {Pow2(64) + 3, {(std::uint64_t(1) << 63) + 2, 1}},      // halfway, kept part odd: up
        {Pow2(65) + 1, {std::uint64_t(1) << 63, 2}},            // below half: down
        {Pow2(65) + 3, {(std::uint64_t(1) << 63) + 1, 2}},      // above half: up
        {Pow2(65) + 6, {(std::uint64_t(1) << 63) + 2, 2}},      // halfway, odd: up
        {Pow2(65) - 1, {std::uint64_t(1) << 63, 2}},            // all ones round up past bit 63
        {Pow2(127) + Pow2(63), {std::uint64_t(1) << 63, 64}},   // halfway at the top, even
        {(Pow2(64) - 1) * Pow2(64) + (Pow2(64) - 1), {std::uint64_t(1) << 63, 65}},
    };
    // clang-format on
    for (const TCase& C : Cases) {
        const TExtended R = Round(C.N, 0);
        EXPECT_EQ(C.Out.Significand, R.Significand) << std::uint64_t(C.N >> 64) << ":" << std::uint64_t(C.N);
        EXPECT_EQ(C.Out.Exponent, R.Exponent) << std::uint64_t(C.N >> 64) << ":" << std::uint64_t(C.N);
    }
    // 5 c, 10 c, 20 c, 40 c and 80 c are exactly halfway between two extended
    // values, and the even one is the lower: these weights stay below n / 100.
    for (int N = 1; N < 100; ++N) {
        const TUint128 Exact = TUint128(OneHundredth.Significand) * unsigned(N);
        const int Drop = BitLength(Exact) - 64;
        const bool Tie = Drop > 0 && (Exact & (Pow2(Drop) - 1)) == Pow2(Drop - 1);
        EXPECT_EQ(N == 5 || N == 10 || N == 20 || N == 40 || N == 80, Tie) << N;
        if (Tie) {
            const TExtended W = Weight(N);
            EXPECT_LT(TUint128(W.Significand) << Drop, Exact) << N;
        }
    }
}

TEST(Extended80, AddsAcrossDistantExponentsAndTruncates)
{
    const TExtended One = FromInteger(1);
    // 2^-64 is exactly half a unit of 1's last bit: the tie keeps the even 1.
    EXPECT_EQ(One, Add(One, TExtended{std::uint64_t(1) << 63, -127}));
    // Anything more goes up to the next value; far below, nothing changes.
    EXPECT_EQ((TExtended{(std::uint64_t(1) << 63) + 1, -63}), Add(One, TExtended{(std::uint64_t(1) << 63) + 1, -127}));
    EXPECT_EQ(One, Add(TExtended{~std::uint64_t(0), -200}, One));
    EXPECT_EQ(One, Add(One, TExtended{}));
    EXPECT_EQ(One, Add(TExtended{}, One));
    // The largest value below 1 truncates to 0, 255 to itself.
    EXPECT_EQ(0u, Trunc(TExtended{~std::uint64_t(0), -64}));
    EXPECT_EQ(255u, Trunc(FromInteger(255)));
    // 254 plus the largest value below 1 is rounded to 255 before it is truncated.
    EXPECT_EQ(255u, Trunc(Add(FromInteger(254), TExtended{~std::uint64_t(0), -64})));
    EXPECT_EQ(254u, Trunc(Add(FromInteger(254), TExtended{~std::uint64_t(0), -72})));
    EXPECT_EQ(0u, Trunc(TExtended{}));
}

// The 2^70-scaled residues against the value itself, for every product.
TEST(Extended80, ScaledResiduesAreTheLowBitsOfTheScaledProducts)
{
    for (int P = 0; P <= 100; ++P)
        for (int V = 0; V < 256; ++V) {
            const TExtended X = Product(V, Weight(P));
            ASSERT_TRUE(X.Significand == 0 || X.Exponent >= -70) << V << " at " << P;
            const TUint128 Scaled = X.Significand == 0 ? 0 : TUint128(X.Significand) << (X.Exponent + 70);
            ASSERT_EQ(std::uint16_t(Scaled), Scaled16(X)) << V << " at " << P;
        }
}

// The per-call tables hold the products in units of 2^-70 and add them as
// integers: the same products and the same results as the operations above.
TEST(Extended80, ScaledProductsAndSumsAgreeWithTheOperations)
{
    for (int P = 0; P <= 100; ++P) {
        const TExtended Wp = Weight(P), Wq = Weight(100 - P);
        TUint128 A[256], B[256];
        for (int V = 0; V < 256; ++V) {
            A[V] = ScaledProduct(V, Wp);
            B[V] = ScaledProduct(V, Wq);
            ASSERT_EQ(Scaled(Product(V, Wp)), A[V]) << V << " at " << P;
            ASSERT_EQ(std::uint16_t(A[V]), Scaled16(Product(V, Wp))) << V << " at " << P;
        }
        for (int L = 0; L < 256; ++L)
            for (int S = 0; S < 256; ++S) {
                const int Mix = CrossFade(P, L, S), Floor = (L * P + S * (100 - P)) / 100;
                ASSERT_EQ(std::uint64_t(Mix), TruncScaledSum(A[L], B[S])) << L << " over " << S << " at " << P;
                if (Floor > 0) {
                    ASSERT_EQ(Mix < Floor, ScaledSumIsBelow(A[L], B[S], std::uint64_t(Floor)))
                        << L << " over " << S << " at " << P;
                }
            }
    }
    // At the midpoint under a whole number the sum rounds up to it; one unit less
    // rounds down. For 1 the midpoint is 2^70 - 2^5, for 200 it is 200 2^70 - 2^13.
    EXPECT_FALSE(ScaledSumIsBelow(Pow2(70) - Pow2(5), 0, 1));
    EXPECT_TRUE(ScaledSumIsBelow(Pow2(70) - Pow2(5) - 1, 0, 1));
    EXPECT_FALSE(ScaledSumIsBelow(200 * Pow2(70) - Pow2(13), 0, 200));
    EXPECT_TRUE(ScaledSumIsBelow(200 * Pow2(70) - Pow2(13) - 1, 0, 200));
    EXPECT_EQ(1u, TruncScaledSum(Pow2(70) - Pow2(5), 0));
    EXPECT_EQ(0u, TruncScaledSum(Pow2(70) - Pow2(5) - 1, 0));
    // Rounding in place: ties to even, carries past the top bit kept.
    EXPECT_EQ(Pow2(65), RoundInPlace(Pow2(65) - 1));
    EXPECT_EQ(Pow2(64), RoundInPlace(Pow2(64) + 1));
    EXPECT_EQ(Pow2(64) + 4, RoundInPlace(Pow2(64) + 3));
    EXPECT_EQ(Pow2(64) - 1, RoundInPlace(Pow2(64) - 1));
}

// Recorded on x86-64 from the long-double loops: every cross-fade result for
// p = 0..100, then the leaf value 0..255, then the landscape value 0..255; every
// tint result for p, then the landscape value, then Blue, Green, Red; the ten
// bytes of every product v (p c) for p, then v.
constexpr std::uint64_t CrossFadeDigest = 0x708650c25e36d465ull;
constexpr std::uint64_t TintDigest = 0x743aee99ff187904ull;
constexpr std::uint64_t ProductDigest = 0x38d5167150e37570ull;

TEST(Extended80, GivesTheRecordedResultsOnEveryProcessor)
{
    TDigest Fade, Tinted, Products;
    for (int P = 0; P <= 100; ++P) {
        for (int L = 0; L < 256; ++L)
            for (int S = 0; S < 256; ++S)
                Fade.Add(std::uint8_t(CrossFade(P, L, S)));
        for (int S = 0; S < 256; ++S)
            for (int T : TintTargets)
                Tinted.Add(std::uint8_t(Tint(P, S, T)));
        for (int V = 0; V < 256; ++V)
            for (std::uint8_t B : Bytes(Product(V, Weight(P))))
                Products.Add(B);
    }
    EXPECT_EQ(CrossFadeDigest, Fade.Value);
    EXPECT_EQ(TintDigest, Tinted.Value);
    EXPECT_EQ(ProductDigest, Products.Value);
}

// Where long double is the 80-bit format, the model is the hardware's arithmetic:
// the same bytes for every weight and product, the same result for every input.
#if defined(__x86_64__) && LDBL_MANT_DIG == 64
std::array<std::uint8_t, 10> HardwareBytes(long double X)
{
    std::array<std::uint8_t, 10> Out;
    std::memcpy(Out.data(), &X, 10);
    return Out;
}

TEST(Extended80, EqualsTheHardwareExtendedArithmetic)
{
    const long double C = 0.01L;
    ASSERT_EQ(HardwareBytes(C), Bytes(OneHundredth));
    for (int P = 0; P <= 100; ++P) {
        const long double Wp = P * C, Wq = (100 - P) * C;
        ASSERT_EQ(HardwareBytes(Wp), Bytes(Weight(P))) << P;
        for (int V = 0; V < 256; ++V)
            ASSERT_EQ(HardwareBytes(V * Wp), Bytes(Product(V, Weight(P)))) << V << " at " << P;
        for (int L = 0; L < 256; ++L)
            for (int S = 0; S < 256; ++S)
                ASSERT_EQ(int(std::int64_t(L * Wp + S * Wq)), CrossFade(P, L, S)) << L << " over " << S << " at " << P;
        for (int S = 0; S < 256; ++S)
            for (int T : TintTargets)
                ASSERT_EQ(int(std::int64_t(S * Wp + Wq * T)), Tint(P, S, T)) << S << " toward " << T << " at " << P;
    }
}

// The residues as the drop test took them from long double before.
TEST(Extended80, ScaledResiduesEqualThoseOfTheHardwareProducts)
{
    const long double C = 0.01L;
    for (int P = 0; P <= 100; ++P)
        for (int V = 1; V < 256; ++V) {
            const long double X = V * (P * C);
            if (X == 0)
                continue;
            int E = 0;
            const auto Significand = std::uint64_t(std::ldexp(std::frexp(X, &E), 64));
            const int Shift = E + 6;
            ASSERT_EQ(Shift >= 16 ? 0 : std::uint16_t(Significand << Shift), Scaled16(Product(V, Weight(P))))
                << V << " at " << P;
        }
}
#else
TEST(Extended80, EqualsTheHardwareExtendedArithmetic)
{
    GTEST_SKIP() << "long double is not the 80-bit extended format here: the recorded digests check the model";
}
#endif

}  // namespace
