// The Advanced SIMD kernels for 64-bit ARM: sixteen pixels a step. Advanced SIMD
// is part of every 64-bit ARM processor, so nothing is checked at run time.

#include "FadePlan.h"
#include "KernelTable.h"
#include "Mix.h"
#include "Runs.h"
#include "Walks.h"

#include <arm_neon.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace pixelsheet::effects::neon {
namespace {

// Pixels a step: 48 bytes, three registers.
constexpr int Run = 16;

inline uint8x16_t Load(const std::uint8_t* P) { return vld1q_u8(P); }
inline void Store(std::uint8_t* P, uint8x16_t V) { vst1q_u8(P, V); }

// Four bits of each byte lane of a mask in a 64-bit number: zero when no lane is
// set (shifting right and narrowing is cheaper than a reduction across lanes).
inline std::uint64_t LaneBits(uint8x16_t Mask)
{
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(Mask), 4)), 0);
}

// floor(N / 100) for N <= MostMixSum, narrowed to bytes: the doubling high
// multiply gives (N * 2 Div100Magic) >> 16, and Div100Shift + 1 more bits make it
// (N * Div100Magic) >> (16 + Div100Shift).
inline uint8x16_t Div100(uint16x8_t Lo, uint16x8_t Hi)
{
    const int16x8_t Magic = vdupq_n_s16(std::int16_t(Div100Magic));
    const auto Q = [&](uint16x8_t N) { return vreinterpretq_u16_s16(vqdmulhq_s16(vreinterpretq_s16_u16(N), Magic)); };
    return vshrn_high_n_u16(vshrn_n_u16(Q(Lo), Div100Shift + 1), Q(Hi), Div100Shift + 1);
}

// ---- Cross-fade ------------------------------------------------------------------
//
// The mix as in the SSE kernel, floor((a p + b q) / 100); the drops are decided
// in vector as in the AVX-512 kernel (read its comment): the sign of the byte sum
// of the high planes of A' and B' mod 2^16 and of T(k), with the low planes' carry
// added where a candidate is dark (k <= 4). A 256-entry byte table is four
// lookups of 64 bytes: the index is flipped in its two top bits so that each
// quarter in turn comes to 0..63, while the other indices fall outside it and
// keep what the lookups before found.

// The byte planes of the drop test, and T(k) by k - 1: the high plane by
// (k - 1) >> 2 (constant over each group of four from k = 5 on), the low plane
// for k <= 4 (zero above, and past the table's sixteen entries).
struct TDropTables {
    alignas(64) std::uint8_t Plane[4][256];  // A' low and high, B' low and high
    alignas(64) std::uint8_t Thi[64];
    std::uint8_t Tlo[16];
};

void DropTables(const TMix& Mix, TDropTables& D)
{
    DropPlanes(Mix, D.Plane);
    std::fill(std::begin(D.Tlo), std::end(D.Tlo), std::uint8_t(0));
    D.Tlo[0] = 32;
    D.Tlo[1] = 64;
    D.Tlo[2] = D.Tlo[3] = 128;
    D.Thi[0] = 0;
    for (int G = 1; G < 64; ++G)
        D.Thi[G] = std::uint8_t(1u << (31 - __builtin_clz(unsigned(G))));
}

// Table[V] of a 256-byte table; Quarters is 4 for a full table, 2 for one that
// is zero from entry 128 on. Each lookup loads its quarter itself, from an
// address the compiler cannot see is the same: with the loads merged, it keeps
// the quarters alive and copies them through the stack to give every lookup its
// four consecutive registers. Loads from the first-level cache cost less.
inline const std::uint8_t* Opaque(const std::uint8_t* P)
{
    asm volatile("" : "+r"(P));
    return P;
}
template <int Quarters>
inline uint8x16_t Lookup(const std::uint8_t* Table, uint8x16_t V)
{
    uint8x16_t Out = vqtbl4q_u8(vld1q_u8_x4(Opaque(Table)), V);
    for (int Q = 1; Q < Quarters; ++Q)
        Out = vqtbx4q_u8(Out, vld1q_u8_x4(Opaque(Table) + 64 * Q), veorq_u8(V, vdupq_n_u8(std::uint8_t(Q << 6))));
    return Out;
}

struct TMixWeights {
    uint8x8_t P, Q;
    uint8x16_t P16, Q16;
};
inline TMixWeights MixWeights(const TMix& Mix)
{
    return {vdup_n_u8(std::uint8_t(Mix.P)), vdup_n_u8(std::uint8_t(Mix.Q)), vdupq_n_u8(std::uint8_t(Mix.P)),
            vdupq_n_u8(std::uint8_t(Mix.Q))};
}

// 16 mixed bytes of a over b; Whole gets 0xFF where the mix is a whole number.
template <bool Exact>
inline uint8x16_t Mix16(uint8x16_t Va, uint8x16_t Vb, const TMixWeights& K, uint8x16_t& Whole)
{
    const uint16x8_t Nlo = vmlal_u8(vmull_u8(vget_low_u8(Va), K.P), vget_low_u8(Vb), K.Q);
    const uint16x8_t Nhi = vmlal_high_u8(vmull_high_u8(Va, K.P16), Vb, K.Q16);
    const uint8x16_t M = Div100(Nlo, Nhi);
    if constexpr (!Exact) {
        // The remainder is below 100, so its low byte, N - 100 M mod 256, is zero
        // exactly when it is.
        const uint8x16_t N = vuzp1q_u8(vreinterpretq_u8_u16(Nlo), vreinterpretq_u8_u16(Nhi));
        Whole = vceqzq_u8(vmlsq_u8(N, M, vdupq_n_u8(100)));
    }
    return M;
}

// The whole-number mixes K of a over b (Whole), less one where they drop.
template <bool Wide>
inline uint8x16_t Drop16(uint8x16_t Va, uint8x16_t Vb, uint8x16_t K, uint8x16_t Whole, const TDropTables& D)
{
    // k = 0 (a = b = 0) wraps to group 63, a positive T: it never drops.
    const uint8x16_t Km1 = vsubq_u8(K, vdupq_n_u8(1));
    uint8x16_t H =
        vaddq_u8(vaddq_u8(Lookup<4>(D.Plane[1], Va), Lookup<4>(D.Plane[3], Vb)), Lookup<1>(D.Thi, vshrq_n_u8(Km1, 2)));
    const uint8x16_t Small = vandq_u8(vcltq_u8(Km1, vdupq_n_u8(4)), Whole);
    if (__builtin_expect(LaneBits(Small) != 0, 0)) {
        constexpr int LowQuarters = Wide ? 4 : 2;
        const uint8x16_t Alo = Lookup<LowQuarters>(D.Plane[0], Va);
        const uint8x16_t Blo = Lookup<LowQuarters>(D.Plane[2], Vb);
        const uint8x16_t S1 = vaddq_u8(Alo, Blo), S2 = vaddq_u8(S1, vqtbl1q_u8(vld1q_u8(D.Tlo), Km1));
        // The carries are all ones: subtracting them adds one.
        H = vsubq_u8(vsubq_u8(H, vcltq_u8(S1, Alo)), vcltq_u8(S2, S1));
    }
    // Adding all ones where the sign is set subtracts the drop.
    return vaddq_u8(K, vandq_u8(vreinterpretq_u8_s8(vshrq_n_s8(vreinterpretq_s8_u8(H), 7)), Whole));
}

// One step of 16 pixels. The drop test, nine lookups of 64 bytes a register,
// runs only for a register with a candidate: one in seven at the positions where
// one mix in a hundred is a whole number (on random pictures), nearly every one
// where one in five is.
template <bool Exact, bool Wide>
inline void CrossFadeBlock(const TPixel24* L, const TPixel24* S, TPixel24* Out, const TMixWeights& K,
                           const TDropTables* D)
{
    // Unrolled, so that the blocks stay in registers.
#pragma GCC unroll 3
    for (int J = 0; J < 3; ++J) {
        const uint8x16_t Va = Load(Bytes(L) + 16 * J), Vb = Load(Bytes(S) + 16 * J);
        uint8x16_t Whole;
        uint8x16_t M = Mix16<Exact>(Va, Vb, K, Whole);
        if constexpr (!Exact) {
            if (LaneBits(Whole) != 0)
                M = Drop16<Wide>(Va, Vb, M, Whole, *D);
        }
        Store(Bytes(Out) + 16 * J, M);
    }
}

template <bool Exact, bool Wide = false>
void CrossFadeRows(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs, std::int32_t W,
                   TRows Rows, const TMix& Mix)
{
    const TMixWeights K = MixWeights(Mix);
    TDropTables Tables;
    if constexpr (!Exact)
        DropTables(Mix, Tables);
    FadeRows<Run>(
        Display, Landscape, Leafs, W,
        Rows, [&](const TPixel24* L, const TPixel24* S, TPixel24* Out, int) __attribute__((always_inline)) {
            CrossFadeBlock<Exact, Wide>(L, S, Out, K, &Tables);
        });
}

// The drop test serves the positions where only a few pairs drop too: NEON has
// no compared rows of its own.
void CrossFade(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs, std::int32_t W, TRows Rows,
               const TFadePlan& Plan)
{
    if (Plan.Way == TFadeWay::Floor)
        return CrossFadeRows<true>(Display, Landscape, Leafs, W, Rows, Plan.Mix);
    if (Plan.Wide)
        return CrossFadeRows<false, true>(Display, Landscape, Leafs, W, Rows, Plan.Mix);
    CrossFadeRows<false>(Display, Landscape, Leafs, W, Rows, Plan.Mix);
}

// ---- Tint ----------------------------------------------------------------------
//
// As in the AVX-512 kernel, on the interleaved bytes: each byte's target times q
// is a constant of its place in the step, and the two drop masks (32 bytes each,
// for the targets 200 and 255) make one 64-byte table, looked up at the mask byte
// (S >> 3) + 32 for the green channels, S >> 3 for the others; then its bit S & 7.
// (Taking the channels apart costs more: the compiler cannot merge the write of
// the step's pixels with the interleaving store.)

struct TTint {
    bool Exact;
    TMixWeights K;
    uint16x8_t Base[3][2];  // target * q, bytes 0..7 and 8..15 of each register
    uint8x16_t Green[3];    // 32 on the green channels
    uint8x16x4_t Masks;
};

inline void TintBlock(const TPixel24* In, TPixel24* Out, const TTint& T)
{
    for (int J = 0; J < 3; ++J) {
        const uint8x16_t S = Load(Bytes(In) + 16 * J);
        const uint16x8_t Nlo = vmlal_u8(T.Base[J][0], vget_low_u8(S), T.K.P);
        const uint16x8_t Nhi = vmlal_high_u8(T.Base[J][1], S, T.K.P16);
        uint8x16_t V = Div100(Nlo, Nhi);
        if (!T.Exact) {
            const uint8x16_t Byte = vqtbl4q_u8(T.Masks, vorrq_u8(vshrq_n_u8(S, 3), T.Green[J]));
            const uint8x16_t Bit = vshlq_u8(vdupq_n_u8(1), vreinterpretq_s8_u8(vandq_u8(S, vdupq_n_u8(7))));
            // All ones where the bit is set: adding them subtracts the drop.
            V = vaddq_u8(V, vtstq_u8(Byte, Bit));
        }
        Store(Bytes(Out) + 16 * J, V);
    }
}

void Tint(TPixelSheet& Display, const TPixelSheet& Landscape, std::int32_t W, TRows Rows, const TMix& Mix)
{
    std::uint8_t Masks[2][32], Green[48];
    std::uint16_t Base[48];
    TintDropMask(Mix, TintBlue, Masks[0]);
    TintDropMask(Mix, TintGreen, Masks[1]);
    for (int I = 0; I < 48; ++I) {
        Green[I] = I % 3 == 1 ? 32 : 0;
        Base[I] = std::uint16_t((I % 3 == 0 ? TintBlue : I % 3 == 1 ? TintGreen : TintRed) * Mix.Q);
    }
    TTint T;
    T.Exact = Mix.Exact;
    T.K = MixWeights(Mix);
    T.Masks = vld1q_u8_x4(Masks[0]);
    for (int J = 0; J < 3; ++J) {
        T.Base[J][0] = vld1q_u16(Base + 16 * J);
        T.Base[J][1] = vld1q_u16(Base + 16 * J + 8);
        T.Green[J] = vld1q_u8(Green + 16 * J);
    }
    TintRows<Run>(
        Display, Landscape, W,
        Rows, [&](const TPixel24* S, TPixel24* Out) __attribute__((always_inline)) { TintBlock(S, Out, T); });
}

// ---- Blur ------------------------------------------------------------------------
//
// Row by row, as the other kernels (the same bytes as column by column: a
// pixel's left and upper neighbours are blurred in both orders, its right one not
// yet). Of the five samples of a channel all but the left neighbour are known
// before the row starts: r(x), summed for sixteen pixels at once on the
// interleaved bytes as in the SSE kernel. What remains is the chain
// o(x) = (o(x - 1) + r(x)) div 5. Since floor((floor(a / 5) + b) / 5) =
// floor((a + 5 b) / 25), four pixels make one link:
//
//     o(x + 3) = (o(x - 1) + r(x) + 5 r(x + 1) + 25 r(x + 2) + 125 r(x + 3)) div 625,
//
// the three channels of a pixel side by side in 32-bit lanes. The sum stays below
// 2^18, and in 32 bits the division is one doubling high multiply, exact over its
// range: from link to link the chain is an addition and a multiplication, short
// enough that one row keeps the processor busy. The three pixels in between
// follow o(x - 1) one step at a time, off that path.

// ceil(2^31 / d): the doubling multiply gives floor(s / d) for every sum s that
// occurs: s <= 255 + 1020 for d = 5, s <= 255 + 1020 (1 + 5 + 25 + 125) for 625.
constexpr std::int32_t BlurBy5 = 429496730, BlurBy625 = 3435974;

inline uint32x4_t DivPow5(uint32x4_t S, std::int32_t Magic)
{
    return vreinterpretq_u32_s32(vqdmulhq_n_s32(vreinterpretq_s32_u32(S), Magic));
}

// The sum of four byte registers in 16 bits, bytes 0..7 and 8..15.
inline void Sum4(uint8x16_t A, uint8x16_t B, uint8x16_t C, uint8x16_t D, uint16x8_t& Lo, uint16x8_t& Hi)
{
    Lo = vaddq_u16(vaddl_u8(vget_low_u8(A), vget_low_u8(B)), vaddl_u8(vget_low_u8(C), vget_low_u8(D)));
    Hi = vaddq_u16(vaddl_high_u8(A, B), vaddl_high_u8(C, D));
}

// Four pixels of the chain from r in 16-bit lanes (B, G, R, 0) per pixel, two
// pixels a register; Out[0..3] get the four results as 32-bit lanes.
inline void BlurLink(uint16x8_t R01, uint16x8_t R23, uint32x4_t& Link, uint32x4_t* Out)
{
    const uint32x4_t Sum = vmlal_high_n_u16(
        vmlal_n_u16(vmlal_high_n_u16(vmovl_u16(vget_low_u16(R01)), R01, 5), vget_low_u16(R23), 25), R23, 125);
    Out[0] = DivPow5(vaddw_u16(Link, vget_low_u16(R01)), BlurBy5);
    Out[1] = DivPow5(vaddw_high_u16(Out[0], R01), BlurBy5);
    Out[2] = DivPow5(vaddw_u16(Out[1], vget_low_u16(R23)), BlurBy5);
    Link = Out[3] = DivPow5(vaddq_u32(Link, Sum), BlurBy625);
}

// The 48 bytes of a step from its results as (B, G, R, 0) bytes, four pixels a
// register.
alignas(16) constexpr std::uint8_t PackIndex[48] = {0,  1,  2,  4,  5,  6,  8,  9,  10, 12, 13, 14, 16, 17, 18, 20,
                                                    21, 22, 24, 25, 26, 28, 29, 30, 32, 33, 34, 36, 37, 38, 40, 41,
                                                    42, 44, 45, 46, 48, 49, 50, 52, 53, 54, 56, 57, 58, 60, 61, 62};

// The channel of each byte of a step: 0xFF on the blue bytes from BlurIsBlue,
// on the red ones from BlurIsBlue + 1, on the green ones from BlurIsBlue + 2.
alignas(16) constexpr std::uint8_t BlurIsBlue[50] = {
    0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0,
    0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0};
// The bytes of the words of a pair of pixels, from word 0, 6, 4 and 2 of the
// register (or two) it starts in: the pairs 0 to 3, and again 4 to 7.
alignas(16) constexpr std::uint8_t BlurPairIndex[4][16] = {
    {0, 1, 2, 3, 4, 5, 255, 255, 6, 7, 8, 9, 10, 11, 255, 255},
    {12, 13, 14, 15, 16, 17, 255, 255, 18, 19, 20, 21, 22, 23, 255, 255},
    {8, 9, 10, 11, 12, 13, 255, 255, 14, 15, 16, 17, 18, 19, 255, 255},
    {4, 5, 6, 7, 8, 9, 255, 255, 10, 11, 12, 13, 14, 15, 255, 255},
};

// One block of Count pixels of row Y from X on; Link carries the chain from the
// block before. Only a row's last block is short: its pixels past Count read
// zeros and are not written, and the chain it leaves is not used.
template <bool Full>
inline __attribute__((always_inline)) void BlurBlock(TPixelSheet& D, const TPixelSheet& L, std::int32_t X,
                                                     std::int32_t Y, int Count, uint32x4_t& Link)
{
    TPixel24 Dc[Run + 1], Du[Run], Lc[Run + 1], Lu[Run], Ld[Run];
    if constexpr (Full) {
        ReadRun(D, X, Y, Dc, TFullRun<Run + 1>{});
        ReadRun(D, X, Y - 1, Du, TFullRun<Run>{});
        ReadRun(L, X, Y, Lc, TFullRun<Run + 1>{});
        ReadRun(L, X, Y - 1, Lu, TFullRun<Run>{});
        ReadRun(L, X, Y + 1, Ld, TFullRun<Run>{});
    } else {
        ReadRun(D, X, Y, Dc, TShortRun{Count + 1});
        ReadRun(D, X, Y - 1, Du, TShortRun{Count});
        ReadRun(L, X, Y, Lc, TShortRun{Count + 1});
        ReadRun(L, X, Y - 1, Lu, TShortRun{Count});
        ReadRun(L, X, Y + 1, Ld, TShortRun{Count});
    }
    // The blocks in registers; the pixel past the block in a fourth one, built from
    // its bytes (a load spanning several smaller stores would wait for them to
    // reach the cache).
    auto Pixel = [](TPixel24 P) {
        return vreinterpretq_u8_u32(vdupq_n_u32(std::uint32_t(P.Blue | P.Green << 8 | P.Red << 16)));
    };
    const uint8x16_t Dv[4] = {Load(Bytes(Dc)), Load(Bytes(Dc) + 16), Load(Bytes(Dc) + 32), Pixel(Dc[Run])};
    const uint8x16_t Lv[4] = {Load(Bytes(Lc)), Load(Bytes(Lc) + 16), Load(Bytes(Lc) + 32), Pixel(Lc[Run])};
    // r per channel in 16 bits, three words a pixel: 48 words in six registers.
    // Blue takes the landscape at the centre, Red on the right, Green above.
    uint16x8_t Rest[6];
    for (int J = 0; J < 3; ++J) {
        const int K = 16 * J;
        const uint8x16_t Centre = vbslq_u8(Load(BlurIsBlue + K), Lv[J], Dv[J]);
        const uint8x16_t Right =
            vbslq_u8(Load(BlurIsBlue + 1 + K), vextq_u8(Lv[J], Lv[J + 1], 3), vextq_u8(Dv[J], Dv[J + 1], 3));
        const uint8x16_t Up = vbslq_u8(Load(BlurIsBlue + 2 + K), Load(Bytes(Lu) + K), Load(Bytes(Du) + K));
        Sum4(Centre, Right, Up, Load(Bytes(Ld) + K), Rest[2 * J], Rest[2 * J + 1]);
    }
    // (B, G, R, 0) per pixel, two pixels a register: pair k is words 6k .. 6k + 5,
    // in one register or across two.
    uint16x8_t Pairs[8];
    for (int G = 0; G < 2; ++G) {
        const uint16x8_t* W = Rest + 3 * G;
        const auto Pick1 = [](uint16x8_t A, int I) {
            return vreinterpretq_u16_u8(vqtbl1q_u8(vreinterpretq_u8_u16(A), Load(BlurPairIndex[I])));
        };
        const auto Pick2 = [](uint16x8_t A, uint16x8_t B, int I) {
            const uint8x16x2_t T = {{vreinterpretq_u8_u16(A), vreinterpretq_u8_u16(B)}};
            return vreinterpretq_u16_u8(vqtbl2q_u8(T, Load(BlurPairIndex[I])));
        };
        Pairs[4 * G] = Pick1(W[0], 0);
        Pairs[4 * G + 1] = Pick2(W[0], W[1], 1);
        Pairs[4 * G + 2] = Pick2(W[1], W[2], 2);
        Pairs[4 * G + 3] = Pick1(W[2], 3);
    }
    uint32x4_t Out[16];
    for (int G = 0; G < 4; ++G)
        BlurLink(Pairs[2 * G], Pairs[2 * G + 1], Link, Out + 4 * G);
    // The results are bytes: the low byte of each lane, then the three of each
    // pixel.
    uint8x16x4_t Packed;
    for (int I = 0; I < 4; ++I) {
        const uint16x8_t Lo = vuzp1q_u16(vreinterpretq_u16_u32(Out[4 * I]), vreinterpretq_u16_u32(Out[4 * I + 1]));
        const uint16x8_t Hi = vuzp1q_u16(vreinterpretq_u16_u32(Out[4 * I + 2]), vreinterpretq_u16_u32(Out[4 * I + 3]));
        Packed.val[I] = vuzp1q_u8(vreinterpretq_u8_u16(Lo), vreinterpretq_u8_u16(Hi));
    }
    TPixel24 Result[Run];
    for (int J = 0; J < 3; ++J)
        Store(Bytes(Result) + 16 * J, vqtbl4q_u8(Packed, vld1q_u8(PackIndex + 16 * J)));
    if constexpr (Full)
        WriteRun(D, X, Y, Result, TFullRun<Run>{});
    else
        WriteRun(D, X, Y, Result, TShortRun{Count});
}

void Blur(TPixelSheet& D, const TPixelSheet& L, const TBlurArea& A)
{
    for (std::int32_t Y = A.Y0; Y < A.Y1; ++Y) {
        const TPixel24 Left = D.ReadPixel(A.X0 - 1, Y);
        const std::uint32_t Start[4] = {Left.Blue, Left.Green, Left.Red, 0};
        uint32x4_t Link = vld1q_u32(Start);
        std::int32_t X = A.X0;
        for (; X + Run <= A.X1; X += Run)
            BlurBlock<true>(D, L, X, Y, Run, Link);
        if (X < A.X1)
            BlurBlock<false>(D, L, X, Y, A.X1 - X, Link);
    }
}

// ---- Flare -----------------------------------------------------------------------

// The screen blend, d + ((255 - d) * l) div 255, with x div 255 = (x + (x >> 8) + 1)
// >> 8: the shift-and-add, then the high half of the sum with one.
inline uint8x16_t Screen(uint8x16_t Dv, uint8x16_t Lv)
{
    const uint8x16_t Inv = vmvnq_u8(Dv);
    const uint16x8_t Xlo = vmull_u8(vget_low_u8(Inv), vget_low_u8(Lv)), Xhi = vmull_high_u8(Inv, Lv);
    const uint16x8_t One = vdupq_n_u16(1);
    const uint8x16_t Q = vaddhn_high_u16(vaddhn_u16(vsraq_n_u16(Xlo, Xlo, 8), One), vsraq_n_u16(Xhi, Xhi, 8), One);
    return vaddq_u8(Dv, Q);
}

void Flare(TPixelSheet& Display, const TPixelSheet& Lens, const TFlareArea& A)
{
    FlareRows<Run>(
        Display, Lens, A, [](const TPixel24* Dp, const TPixel24* Lp, TPixel24* Out) __attribute__((always_inline)) {
            for (int J = 0; J < 3; ++J)
                Store(Bytes(Out) + 16 * J, Screen(Load(Bytes(Dp) + 16 * J), Load(Bytes(Lp) + 16 * J)));
        });
}

}  // namespace

const TKernelTable Table = {CrossFade, Tint, Blur, Flare, TFadeCells::Without};

}  // namespace pixelsheet::effects::neon
