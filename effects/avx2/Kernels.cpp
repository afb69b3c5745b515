// The AVX2 kernels (x86-64-v3): thirty-two pixels a step for the tint and the
// flare, a wavefront of 32 rows for the blur. Chosen at run time where the
// processor has AVX2, BMI1, BMI2 and FMA.
//
// The target region opens only after every header is included (as in the
// AVX-512 kernels): the inline functions of the headers keep the baseline
// encoding wherever the linker takes its one copy from.

#include "Mix.h"
#include "Runs.h"
#include "TintDrops.h"
#include "avx2/Avx2.h"
#include "sse41/Sse41.h"

#include <algorithm>
#include <cstdint>

#include "Immintrin.h"

namespace effects::avx2 {
namespace {

// ---- AVX2 blur: the reads and writes of the clipped tiles (see the blur below) ----
//
// They run in the baseline encoding, out of line: there the compiler copies each
// run in 16-byte groups, where within the target region it assembles the runs
// byte by byte. The other tiles load and store their pixels with intrinsics.

// Rows of a band, one a dword lane of one of Groups registers; steps of a tile,
// two halves of a register's Lanes each.
constexpr int Lanes = 8;
constexpr int Groups = 4;
constexpr int Band = Groups * Lanes;
constexpr int Halves = 2;
constexpr int Steps = Halves * Lanes;

// A row's pixels of a tile, with room for the loads that reach past them.
struct alignas(32) TBlurSlot {
    TPixel24 P[32];
};
// Pixels of a clipped slot left of the column it stands for: the loads reach up
// to two pixels before their first one, and L above a row up to three before
// the row's own column.
constexpr int Margin = 4;

// A tile's samples near the ends of the rows: D of row k from column S0 - k -
// Margin on, L of the rows from the one above the band to the one below it
// (row j from column S0 - j - Margin), D above the band from S0 - Margin, the
// pixels outside the columns 0 .. W - 1 read as zero.
struct TBlurClip {
    TBlurSlot D[Band], L[Band + 2], Above;
};
// The tile's results, row k's Steps pixels from column S0 - k on.
struct TBlurOut {
    TBlurSlot Row[Band];
};

__attribute__((noinline)) void ReadTileClipped(const TPixelSheet& D, const TPixelSheet& L, std::int32_t W,
                                               std::int32_t S0, std::int32_t Y0, int Rows, TBlurClip& T)
{
    constexpr int N = sizeof(T.Above.P) / sizeof(T.Above.P[0]);
    for (int K = -1; K <= Rows; ++K)
        ReadRunWithin<N>(L, S0 - K - Margin, Y0 + K, W, T.L[K + 1].P);
    for (int K = 0; K < Rows; ++K)
        ReadRunWithin<N>(D, S0 - K - Margin, Y0 + K, W, T.D[K].P);
    ReadRunWithin<N>(D, S0 - Margin, Y0 - 1, W, T.Above.P);
}

// Near the ends, the columns 1 .. W - 2 only.
__attribute__((noinline)) void WriteTileClipped(TPixelSheet& D, std::int32_t W, std::int32_t S0, std::int32_t Y0,
                                                int Rows, const TBlurOut& Out)
{
    for (int K = 0; K < Rows; ++K)
        WriteRunWithin<Steps>(D, S0 - K, Y0 + K, 1, W - 2, Out.Row[K].P);
}

}  // namespace
}  // namespace effects::avx2

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,fma")
#endif

namespace effects::avx2 {
namespace {

using sse41::Load;
using sse41::Store;

// Pixels a step of the tint and the flare: 96 bytes, three registers.
constexpr int Run32 = 32;

inline __m256i Load256(const std::uint8_t* P) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P)); }
inline void Store256(std::uint8_t* P, __m256i V) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(P), V); }
// A 16-byte table in both lanes (byte shuffles look up within their own lane).
inline __m256i Both(__m128i V) { return _mm256_broadcastsi128_si256(V); }

// floor(N / 100) for 16-bit N <= 25500, as in the SSE kernels.
inline __m256i Div100(__m256i N) { return _mm256_srli_epi16(_mm256_mulhi_epu16(N, _mm256_set1_epi16(5243)), 3); }

// ---- Tint -----------------------------------------------------------------------------

// The drop masks of the SSE tint, each 16-byte half in both lanes.
struct TTintMasks {
    __m256i Lo, Hi;
};
inline __m256i MaskBits(const TTintMasks& M, __m256i Index, __m256i S)
{
    return _mm256_blendv_epi8(_mm256_shuffle_epi8(M.Lo, Index), _mm256_shuffle_epi8(M.Hi, Index), S);
}

struct TTint256 {
    __m256i Weights, T[3];
    // Remainder: the magic numbers of each 16-bit lane, for the words the
    // unpacks of register J leave in their low and high halves.
    __m256i Magic[3][2];
    // Lookup: the masks, and all ones on the green channels.
    TTintMasks Pale, Full;
    __m256i G[3];
    // Compare: Count values for each byte, its target's own (the last one
    // repeated), and all ones on the channels whose target has values that
    // drop.
    int Count;
    bool Everywhere;  // both targets have values that drop
    __m256i Value[MostCompared][3], Has[3];
};

template <TTintDrops Drops>
inline void TintBlock(const TPixel24* In, TPixel24* Out, const TTint256& K)
{
    const __m256i BitOf = Both(_mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128));
    const __m256i Five = _mm256_set1_epi8(0x1F), Seven = _mm256_set1_epi8(7);
    for (int J = 0; J < 3; ++J) {
        const __m256i S = Load256(Bytes(In) + 32 * J);
        const __m256i Nlo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(S, K.T[J]), K.Weights);
        const __m256i Nhi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(S, K.T[J]), K.Weights);
        if constexpr (Drops == TTintDrops::Remainder) {
            // The floor and its drop from one multiplication, as in the SSE tint:
            // floor(N m / 2^22) with m = 41943 where the byte's whole-number mixes
            // drop, 41944 where they do not.
            Store256(Bytes(Out) + 32 * J,
                     _mm256_packus_epi16(_mm256_srli_epi16(_mm256_mulhi_epu16(Nlo, K.Magic[J][0]), 6),
                                         _mm256_srli_epi16(_mm256_mulhi_epu16(Nhi, K.Magic[J][1]), 6)));
            continue;
        }
        const __m256i Mlo = Div100(Nlo), Mhi = Div100(Nhi);
        __m256i V = _mm256_packus_epi16(Mlo, Mhi);
        // Adding all ones where a byte drops subtracts the drop.
        if constexpr (Drops == TTintDrops::Compare) {
            __m256i Hit = _mm256_cmpeq_epi8(S, K.Value[0][J]);
            for (int I = 1; I < K.Count; ++I)
                Hit = _mm256_or_si256(Hit, _mm256_cmpeq_epi8(S, K.Value[I][J]));
            if (!K.Everywhere)
                Hit = _mm256_and_si256(Hit, K.Has[J]);
            V = _mm256_add_epi8(V, Hit);
        } else if constexpr (Drops == TTintDrops::Lookup) {
            const __m256i Index = _mm256_and_si256(_mm256_srli_epi16(S, 3), Five);
            const __m256i Mask = _mm256_blendv_epi8(MaskBits(K.Pale, Index, S), MaskBits(K.Full, Index, S), K.G[J]);
            const __m256i Bit = _mm256_shuffle_epi8(BitOf, _mm256_and_si256(S, Seven));
            V = _mm256_add_epi8(V, _mm256_cmpeq_epi8(_mm256_and_si256(Mask, Bit), Bit));
        }
        Store256(Bytes(Out) + 32 * J, V);
    }
}

template <TTintDrops Drops>
void TintRows(TPixelSheet& Display, const TPixelSheet& Landscape, std::int32_t W, std::int32_t H, const TTint256& K)
{
    for (std::int32_t Y = H - 1; Y >= 0; --Y)
        ForEachRun<Run32>(0, W, [&](std::int32_t X, auto R) {
            TPixel24 S[Run32], Out[Run32];
            ReadRun(Landscape, X, Y, S, R);
            TintBlock<Drops>(S, Out, K);
            WriteRun(Display, X, Y, Out, R);
        });
}

void Tint(TPixelSheet& Display, const TPixelSheet& Landscape, std::int32_t W, std::int32_t H, const TMix& Mix)
{
    TTint256 K;
    K.Weights = _mm256_set1_epi16(std::int16_t(Mix.P | (Mix.Q << 8)));
    // The three registers of a step start at Blue, Red and Green (32 = 2 mod 3);
    // byte I of a step is green where I % 3 == 1.
    alignas(32) std::uint8_t Target[96], Green[96];
    for (int I = 0; I < 96; ++I) {
        Target[I] = std::uint8_t(I % 3 == 1 ? TintGreen : TintBlue);
        Green[I] = I % 3 == 1 ? 0xFF : 0;
    }
    for (int J = 0; J < 3; ++J)
        K.T[J] = Load256(Target + 32 * J);
    const TTintPlan Plan = TintPlan(Mix);
    if (Plan.Drops == TTintDrops::None)
        return TintRows<TTintDrops::None>(Display, Landscape, W, H, K);
    // Where every whole-number mix of a target drops, or none does, the drops
    // come with the floor from one multiplication, cheaper than any comparison.
    if (Plan.AllWhole) {
        // Within each 128-bit lane the low unpack takes bytes 0-7 and the high one
        // 8-15: word I of half Half of register J is byte 32 J + 16 (I / 8) +
        // 8 Half + I % 8 of the step.
        alignas(32) std::uint16_t Magic[3][2][16];
        for (int J = 0; J < 3; ++J)
            for (int Half = 0; Half < 2; ++Half)
                for (int I = 0; I < 16; ++I)
                    Magic[J][Half][I] = Plan.Has(32 * J + 16 * (I / 8) + 8 * Half + I % 8) ? 41943 : 41944;
        for (int J = 0; J < 3; ++J)
            for (int Half = 0; Half < 2; ++Half)
                K.Magic[J][Half] = Load256(reinterpret_cast<const std::uint8_t*>(Magic[J][Half]));
        return TintRows<TTintDrops::Remainder>(Display, Landscape, W, H, K);
    }
    K.Everywhere = Plan.Everywhere();
    alignas(32) std::uint8_t Has[96];
    for (int B = 0; B < 96; ++B)
        Has[B] = Plan.Has(B) ? 0xFF : 0;
    for (int J = 0; J < 3; ++J)
        K.Has[J] = Load256(Has + 32 * J);
    if (Plan.Drops == TTintDrops::Compare) {
        K.Count = Plan.Most;
        alignas(32) std::uint8_t Value[96];
        for (int I = 0; I < Plan.Most; ++I) {
            for (int B = 0; B < 96; ++B)
                Value[B] = Plan.Value(I, B);
            for (int J = 0; J < 3; ++J)
                K.Value[I][J] = Load256(Value + 32 * J);
        }
        return TintRows<TTintDrops::Compare>(Display, Landscape, W, H, K);
    }
    K.Pale = {Both(Load(Plan.Masks[0])), Both(Load(Plan.Masks[0] + 16))};
    K.Full = {Both(Load(Plan.Masks[1])), Both(Load(Plan.Masks[1] + 16))};
    for (int J = 0; J < 3; ++J)
        K.G[J] = Load256(Green + 32 * J);
    TintRows<TTintDrops::Lookup>(Display, Landscape, W, H, K);
}

// ---- Flare ----------------------------------------------------------------------------

// The screen blend of the SSE kernel, 32 pixels a step.
inline void FlareBlock(const TPixel24* Dp, const TPixel24* Lp, TPixel24* Out)
{
    const __m256i Zero = _mm256_setzero_si256(), Full = _mm256_set1_epi16(255);
    const __m256i Magic = _mm256_set1_epi16(std::int16_t(-32639));  // 32897
    for (int J = 0; J < 3; ++J) {
        const __m256i Dv = Load256(Bytes(Dp) + 32 * J), Lv = Load256(Bytes(Lp) + 32 * J);
        const __m256i Dlo = _mm256_unpacklo_epi8(Dv, Zero), Dhi = _mm256_unpackhi_epi8(Dv, Zero);
        const __m256i Xlo = _mm256_mullo_epi16(_mm256_sub_epi16(Full, Dlo), _mm256_unpacklo_epi8(Lv, Zero));
        const __m256i Xhi = _mm256_mullo_epi16(_mm256_sub_epi16(Full, Dhi), _mm256_unpackhi_epi8(Lv, Zero));
        const __m256i Lo = _mm256_add_epi16(Dlo, _mm256_srli_epi16(_mm256_mulhi_epu16(Xlo, Magic), 7));
        const __m256i Hi = _mm256_add_epi16(Dhi, _mm256_srli_epi16(_mm256_mulhi_epu16(Xhi, Magic), 7));
        Store256(Bytes(Out) + 32 * J, _mm256_packus_epi16(Lo, Hi));
    }
}

void Flare(TPixelSheet& Display, const TPixelSheet& Lens, const TFlareArea& A)
{
    for (std::int32_t R = A.R1 - 1; R >= A.R0; --R) {
        const std::int32_t Y = A.OriginY + R;
        ForEachRun<Run32>(A.C0, A.C1, [&](std::int32_t C, auto Part) {
            TPixel24 Dp[Run32], Lp[Run32], Out[Run32];
            ReadRun(Display, A.OriginX + C, Y, Dp, Part);
            ReadRun(Lens, C, R, Lp, Part);
            FlareBlock(Dp, Lp, Out);
            WriteRun(Display, A.OriginX + C, Y, Out, Part);
        });
    }
}

// ---- AVX2 blur: a wavefront of 32 rows, one in each dword lane -------------------
//
// As in the AVX-512 blur: row k of a band of 32 rows (Y0 + k) runs k columns
// behind the band's first row, so that at step s it blurs the pixel (s - k, Y0 +
// k); its left neighbour is its own result of the step before, its upper one
// row k - 1's result of the step before, and all rows of a step are independent:
//
//     Sum = Prev + (Prev of the row above) + Rest;  Prev = Sum div 5.
//
// Red and blue share a dword lane, two 16-bit words; green, which reads the
// landscape above and so has no upper chain, has lanes of its own. A register
// has eight lanes, and the rows go round the four registers of a band: row k is
// lane k / 4 of register k % 4. The row above is then the same lane of the
// register before, and only the first register's upper neighbours are the last
// register's lanes shifted up by one (one vpermd), the band's first row taking
// zero: its upper neighbours were written by the band before and are in its
// Rest.
//
// Rest, the samples known before the pass, is worked out along the rows, eight
// pixels of a row at a time, each row reading its samples straight from the
// sheets from its own column s - k on, so the staircase costs nothing. D and L
// at the row are loaded once and spread by vpermd so that each 128-bit lane
// holds four pixels and the right neighbour of the last; L above and below the
// row are loaded from four bytes before their first pixel, so that pixels 0 to
// 3 lie in the lower lane and 4 to 7 in the upper one. In-lane byte shuffles
// put each sample into the word it is summed in (green in two words, added by
// one multiply-add at the end). Eight rows of a register are transposed (24
// shuffles) into the lanes-are-rows layout; the results are transposed back,
// packed to pixels and stored straight into the display's rows.
//
// A tile is sixteen steps. The first tiles start the lanes one by one (a lane
// that has not reached column 1 keeps the border pixel as its left neighbour);
// past the right end the lanes blur samples that are never written. Tiles whose
// loads would reach outside the columns 0 .. W - 1 read the samples from
// zero-padded copies, and write only the columns 1 .. W - 2.
//
// Measured against the two rows to a register this replaces: about 8% less time
// at 1920 x 1080 and 12% at 3840 x 2160, still some 1.16 and 1.08 times the
// AVX-512 blur's.
// Rest costs the most (leaving its sums out took a third of the time off).
// Slower, or no faster: each sample widened by a shuffle of its own after
// blends of D and L (a few percent); D and L at the row as two broadcast halves
// and a blend instead of vpermd, and the transposes' lanes crossed by one
// shuffle and two blends for each pair instead of two shuffles (a few percent
// slower both); tiles of eight or of 32 steps; the four registers' Rest
// unrolled, or the rows past a short band read again instead of skipped
// (slower); lines asked for 64 or 256 pixels ahead instead of 128 (alike); the
// first half's pixels stored as two 16-byte lanes rather than gathered (alike);
// green of two registers in the words of one, halving its transposes (slower).

// The byte shuffles of the samples. D and L at the row are loaded as pixels 0
// to 4 in the lower 128-bit lane and 4 to 8 in the upper one, pixel i of a lane
// at byte 3 i and its right neighbour after it; L above and below the row, and
// D above the band, are loaded from four bytes before pixel 0, so that pixel i
// of the lower lane starts at byte 4 + 3 i, of the upper lane (pixel 4 + i) at
// byte 3 i.
struct TBlurBytes {
    // Widened to the words of dword i: from D and L at the row, the blue word's
    // and the red word's samples (L's blue at the pixel and D's on its right,
    // D's red at the pixel and L's on its right); D's green at the pixel and on
    // its right, each a word.
    alignas(32) std::uint8_t PairD[32];
    alignas(32) std::uint8_t PairL[32];
    alignas(32) std::uint8_t GreenD[32];
    // L's green above the row into word 0, below it into word 1; L's blue and
    // red below the row (and D's above the band) widened to words.
    alignas(32) std::uint8_t GreenAbove[32];
    alignas(32) std::uint8_t GreenBelow[32];
    alignas(32) std::uint8_t RedBlue[32];
    // Back from dwords Blue | Green << 8 | Red << 16 to pixels, twelve bytes at
    // the start of each lane.
    alignas(32) std::uint8_t Pixels[32];
    constexpr TBlurBytes() : PairD{}, PairL{}, GreenD{}, GreenAbove{}, GreenBelow{}, RedBlue{}, Pixels{}
    {
        for (int Lane = 0; Lane < 2; ++Lane)
            for (int I = 0; I < 4; ++I) {
                const int P = 3 * I, From = (Lane == 0 ? 4 : 0) + P, Q = 16 * Lane + 4 * I;
                for (int C = 0; C < 4; ++C)
                    PairD[Q + C] = PairL[Q + C] = GreenD[Q + C] = GreenAbove[Q + C] = GreenBelow[Q + C] =
                        RedBlue[Q + C] = 0x80;
                PairL[Q] = std::uint8_t(P);
                PairD[Q] = std::uint8_t(P + 3);
                PairD[Q + 2] = std::uint8_t(P + 2);
                PairL[Q + 2] = std::uint8_t(P + 5);
                GreenD[Q] = std::uint8_t(P + 1);
                GreenD[Q + 2] = std::uint8_t(P + 4);
                GreenAbove[Q] = std::uint8_t(From + 1);
                GreenBelow[Q + 2] = std::uint8_t(From + 1);
                RedBlue[Q] = std::uint8_t(From);
                RedBlue[Q + 2] = std::uint8_t(From + 2);
                for (int C = 0; C < 3; ++C)
                    Pixels[16 * Lane + P + C] = std::uint8_t(4 * I + C);
            }
        for (int Lane = 0; Lane < 2; ++Lane)
            for (int B = 12; B < 16; ++B)
                Pixels[16 * Lane + B] = 0x80;
    }
};
inline constexpr TBlurBytes BlurBytes;

inline __m256i LoadTable(const std::uint8_t (&T)[32]) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(T)); }
// Eight pixels from P on, as loaded for the shuffles above: with their right
// neighbours, and from four bytes before.
inline __m256i LoadPairs(const std::uint8_t* P)
{
    return _mm256_permutevar8x32_epi32(Load256(P), _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6));
}
inline __m256i LoadPixels(const std::uint8_t* P) { return Load256(P - 4); }

// Where a tile reads its samples: the pixel of row j (D of the band's rows, L
// from the row above the band to the one below it, D above the band) in the
// column of row k at step S0 is at byte At - 3 k of the row's entry. Set once a
// band, for the sheets and for the clipped copies.
struct TBlurSources {
    const std::uint8_t* D[Band];
    const std::uint8_t* L[Band + 2];
    const std::uint8_t* Above;
};

// Rest of eight pixels of a row from Dp and Lp on, with L above and below the
// row from Up and Down on, and D above the band's first row: red and blue (Blue
// | Red << 16, at most 4 x 255 in the band's first row, 3 x 255 below) and green
// (at most 4 x 255).
inline __attribute__((always_inline)) void RowRest(const std::uint8_t* Dp, const std::uint8_t* Lp,
                                                   const std::uint8_t* Up, const std::uint8_t* Down,
                                                   const std::uint8_t* Above, __m256i& RedBlue, __m256i& Green)
{
    const __m256i Dv = LoadPairs(Dp), Lv = LoadPairs(Lp), Below = LoadPixels(Down);
    RedBlue = _mm256_add_epi16(_mm256_add_epi16(_mm256_shuffle_epi8(Dv, LoadTable(BlurBytes.PairD)),
                                                _mm256_shuffle_epi8(Lv, LoadTable(BlurBytes.PairL))),
                               _mm256_shuffle_epi8(Below, LoadTable(BlurBytes.RedBlue)));
    if (Above != nullptr)
        RedBlue = _mm256_add_epi16(RedBlue, _mm256_shuffle_epi8(LoadPixels(Above), LoadTable(BlurBytes.RedBlue)));
    // The two words of green summed by a multiply-add.
    const __m256i G =
        _mm256_add_epi16(_mm256_shuffle_epi8(Dv, LoadTable(BlurBytes.GreenD)),
                         _mm256_or_si256(_mm256_shuffle_epi8(LoadPixels(Up), LoadTable(BlurBytes.GreenAbove)),
                                         _mm256_shuffle_epi8(Below, LoadTable(BlurBytes.GreenBelow))));
    Green = _mm256_madd_epi16(G, _mm256_set1_epi16(1));
}

// Eight registers of eight dwords transposed: dword j of register i to dword i of
// register j.
inline __attribute__((always_inline)) void Transpose8(__m256i (&R)[Lanes])
{
    __m256i A[Lanes], B[Lanes];
    for (int I = 0; I < Lanes; I += 2) {
        A[I] = _mm256_unpacklo_epi32(R[I], R[I + 1]);
        A[I + 1] = _mm256_unpackhi_epi32(R[I], R[I + 1]);
    }
    // B[4 h + c] holds, in lane l, column 4 l + c of rows 4 h .. 4 h + 3.
    for (int I = 0; I < Lanes; I += 4) {
        B[I] = _mm256_unpacklo_epi64(A[I], A[I + 2]);
        B[I + 1] = _mm256_unpackhi_epi64(A[I], A[I + 2]);
        B[I + 2] = _mm256_unpacklo_epi64(A[I + 1], A[I + 3]);
        B[I + 3] = _mm256_unpackhi_epi64(A[I + 1], A[I + 3]);
    }
    for (int C = 0; C < 4; ++C) {
        R[C] = _mm256_permute2x128_si256(B[C], B[4 + C], 0x20);
        R[4 + C] = _mm256_permute2x128_si256(B[C], B[4 + C], 0x31);
    }
}

// A tile's Rest, lanes-are-rows: step S0 + 8 h + j of register g in [h][g][j].
struct TBlurRest {
    __m256i RedBlue[Halves][Groups][Lanes], Green[Halves][Groups][Lanes];
};
inline __attribute__((always_inline)) void TileRest(const TBlurSources& S, std::ptrdiff_t At, int Rows, TBlurRest& R)
{
    for (int Half = 0; Half < Halves; ++Half)
        for (int G = 0; G < Groups; ++G) {
            __m256i RedBlue[Lanes], Green[Lanes];
#pragma GCC unroll 8
            for (int Lane = 0; Lane < Lanes; ++Lane) {
                const int K = Groups * Lane + G;
                const std::ptrdiff_t X = At - 3 * K + 3 * Lanes * Half;
                if (K < Rows)
                    RowRest(S.D[K] + X, S.L[K + 1] + X, S.L[K] + X, S.L[K + 2] + X, K == 0 ? S.Above + X : nullptr,
                            RedBlue[Lane], Green[Lane]);
                else
                    RedBlue[Lane] = Green[Lane] = _mm256_setzero_si256();
            }
            Transpose8(RedBlue);
            Transpose8(Green);
#pragma GCC unroll 8
            for (int J = 0; J < Lanes; ++J) {
                R.RedBlue[Half][G][J] = RedBlue[J];
                R.Green[Half][G][J] = Green[J];
            }
        }
}

// The chains of a band between tiles: the results of the last step.
struct TBandChain {
    __m256i RedBlue[Groups], Green[Groups];
};

// Where a tile writes its results, row k's from byte At - 3 k of its entry on: the
// display's rows, or the clipped tiles' results.
struct TBlurTarget {
    std::uint8_t* Row[Band];
};

// Steps S0 .. S0 + 15 of the band, written to the rows below Rows of T; Starting
// for the band's first tiles, where some lanes have not reached column 1.
template <bool Starting>
inline __attribute__((always_inline)) void TileSteps(const TBlurRest& R, std::int32_t S0, TBandChain& C,
                                                     const TBlurTarget& T, std::ptrdiff_t At, int Rows)
{
    // Division by 5 of n <= 1275: (n * 13108) >> 16.
    const __m256i Five = _mm256_set1_epi16(13108);
    const __m256i Rotate = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
    const __m256i Pixels = LoadTable(BlurBytes.Pixels), Gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    for (int Half = 0; Half < Halves; ++Half) {
        __m256i Result[Groups][Lanes];
#pragma GCC unroll 8
        for (int J = 0; J < Lanes; ++J) {
            // Register 0's upper neighbours: the last register's lanes shifted up
            // by one, the band's first row taking zero. The other registers take
            // the register before, so they go last to first.
            const __m256i Up0 = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(C.RedBlue[Groups - 1], Rotate),
                                                   _mm256_setzero_si256(), 1);
#pragma GCC unroll 4
            for (int G = Groups - 1; G >= 0; --G) {
                const __m256i Up = G == 0 ? Up0 : C.RedBlue[G - 1];
                // The upper neighbour last: the chain through the registers (and
                // the rotation of the last one) then waits on one addition a step.
                __m256i Rb = _mm256_add_epi16(_mm256_add_epi16(C.RedBlue[G], R.RedBlue[Half][G][J]), Up);
                Rb = _mm256_mulhi_epu16(Rb, Five);
                __m256i Gr = _mm256_mulhi_epu16(_mm256_add_epi16(C.Green[G], R.Green[Half][G][J]), Five);
                // Lane l (row 4 l + g) is at column S0 + 8 h + j - 4 l - g; before
                // column 1 it keeps the border.
                if (Starting) {
                    const __m256i Row = _mm256_setr_epi32(G, Groups + G, 2 * Groups + G, 3 * Groups + G, 4 * Groups + G,
                                                          5 * Groups + G, 6 * Groups + G, 7 * Groups + G);
                    const __m256i Started = _mm256_cmpgt_epi32(_mm256_set1_epi32(S0 + Lanes * Half + J), Row);
                    Rb = _mm256_blendv_epi8(C.RedBlue[G], Rb, Started);
                    Gr = _mm256_blendv_epi8(C.Green[G], Gr, Started);
                }
                C.RedBlue[G] = Rb;
                C.Green[G] = Gr;
                Result[G][J] = _mm256_or_si256(Rb, _mm256_slli_epi32(Gr, 8));
            }
        }
#pragma GCC unroll 4
        for (int G = 0; G < Groups; ++G) {
            Transpose8(Result[G]);
#pragma GCC unroll 8
            for (int Lane = 0; Lane < Lanes; ++Lane) {
                // Back to pixels, each lane's four packed to its first twelve bytes
                // and the two lanes put end to end: 24 bytes, written whole but for
                // the last half, whose bytes past them are the next pixels' own.
                const int K = Groups * Lane + G;
                if (K >= Rows)
                    continue;
                std::uint8_t* To = T.Row[K] + (At - 3 * K + 3 * Lanes * Half);
                const __m256i Out = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(Result[G][Lane], Pixels), Gather);
                if (Half + 1 < Halves) {
                    Store256(To, Out);
                } else {
                    Store(To, _mm256_castsi256_si128(Out));
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(To + 16), _mm256_extracti128_si256(Out, 1));
                }
            }
        }
    }
}

// The scratch of a band (some 15 KB on the stack): the clipped tiles' samples, a
// tile's Rest and its results.
struct TBlurScratch {
    TBlurClip Clip;
    TBlurRest Rest;
    TBlurOut Out;
};

// The band of Rows rows from Y0: tiles from step 1 on, the last one's last row
// blurring column W - 2.
void BlurBand(TPixelSheet& D, const TPixelSheet& L, std::int32_t W, std::int32_t Y0, int Rows, TBlurScratch& S)
{
    alignas(32) std::uint32_t RedBlue[Groups][Lanes] = {}, Green[Groups][Lanes] = {};
    for (int K = 0; K < Rows; ++K) {
        const TPixel24 Border = D.ReadPixel(0, Y0 + K);
        RedBlue[K % Groups][K / Groups] = Border.Blue | std::uint32_t(Border.Red) << 16;
        Green[K % Groups][K / Groups] = Border.Green;
    }
    TBandChain C;
    for (int G = 0; G < Groups; ++G) {
        C.RedBlue[G] = _mm256_load_si256(reinterpret_cast<const __m256i*>(RedBlue[G]));
        C.Green[G] = _mm256_load_si256(reinterpret_cast<const __m256i*>(Green[G]));
    }
    TBlurSources Sheet, Clip;
    // The display's rows are written in place, through the bitmap's own rows.
    TBlurTarget Display, Clipped;
    for (int K = 0; K < Band; ++K)
        Clipped.Row[K] = Bytes(S.Out.Row[K].P) + 3 * K;
    for (int K = -1; K <= Rows; ++K) {
        Sheet.L[K + 1] = RowOf(L, Y0 + K);
        Clip.L[K + 1] = Bytes(S.Clip.L[K + 1].P) + 3 * (Margin + K);
    }
    for (int K = 0; K < Rows; ++K) {
        Display.Row[K] = static_cast<std::uint8_t*>(D.ScanLine(Y0 + K));
        Sheet.D[K] = Display.Row[K];
        Clip.D[K] = Bytes(S.Clip.D[K].P) + 3 * (Margin + K);
    }
    Sheet.Above = RowOf(D, Y0 - 1);
    Clip.Above = Bytes(S.Clip.Above.P + Margin);
    const std::int32_t Last = W - 3 + Rows;
    for (std::int32_t S0 = 1; S0 <= Last; S0 += Steps) {
        // Whether the tile's loads stay within the columns 0 .. W - 1: from two
        // pixels before the last row's first one (S0 - Band - 1) up to S0 + Steps +
        // 2, where the loads a pixel on reach past the first row's last pixel.
        const bool Inside = S0 >= Band + 1 && S0 + Steps + 3 <= W;
        const std::ptrdiff_t At = 3 * std::ptrdiff_t(S0);
        if (Inside) {
            for (int K = -1; K <= Rows; ++K)
                PrefetchAhead(Sheet.L[K + 1] + At - 3 * K);
            for (int K = 0; K < Rows; ++K)
                PrefetchAhead(Sheet.D[K] + At - 3 * K);
            TileRest(Sheet, At, Rows, S.Rest);
        } else {
            ReadTileClipped(D, L, W, S0, Y0, Rows, S.Clip);
            TileRest(Clip, 0, Rows, S.Rest);
        }
        const TBlurTarget& T = Inside ? Display : Clipped;
        if (S0 < Band)
            TileSteps<true>(S.Rest, S0, C, T, Inside ? At : 0, Rows);
        else
            TileSteps<false>(S.Rest, S0, C, T, Inside ? At : 0, Rows);
        if (!Inside)
            WriteTileClipped(D, W, S0, Y0, Rows, S.Out);
    }
}

void Blur(TPixelSheet& D, const TPixelSheet& L, std::int32_t W, std::int32_t H)
{
    TBlurScratch S;
    for (std::int32_t Y = 1; Y < H - 1; Y += Band)
        BlurBand(D, L, W, Y, std::min<std::int32_t>(Band, H - 1 - Y), S);
}

}  // namespace

const TKernelTable Table = {CrossFade, Tint, Blur, Flare};

}  // namespace effects::avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
