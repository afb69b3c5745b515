// The row converter's AVX-512 rows: whole groups of 64 pixels in 512-bit
// registers, built into every x86-64 build and chosen at run time where the
// processor has AVX-512 F, BW, VL, VBMI and VBMI2 (rtl::CpuFeatures). The rows
// are written without VBMI2; asking for it, as the effects do, keeps one check for
// both, and leaves out only the one processor that had VBMI without it, which
// takes the portable rows instead.
//
// The target region opens only after every header is included: an inline
// function of a header is then compiled for the baseline wherever the linker
// takes its one copy from. The scaled rows of PortableRows.h are inlined here all
// the same, and built for 512 bits.

#include "avx512/Rows.h"

#include "PortableRows.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "avx512/Region.h"

PIXELSHEET_GRAPHICS_AVX512_BEGIN

namespace pixelsheet::conversion::avx512 {

namespace {

// Sixty-four pixels given as planes of blue, green and red bytes, stored as 192
// bytes of three-byte pixels.
inline void StoreInterleaved(std::uint8_t* D, __m512i B, __m512i G, __m512i R)
{
    // Output byte J of part K is channel J % 3 of pixel J / 3, counted from 64 K:
    // blue and green come from the first two planes by one two-source permute, red
    // is merged in by a masked permute of its plane.
    alignas(64) static const auto Tables = [] {
        struct {
            std::uint8_t BlueGreen[3][64];
            std::uint8_t Red[3][64];
            std::uint64_t RedLanes[3];
        } T{};
        for (int K = 0; K < 3; ++K)
            for (int J = 0; J < 64; ++J) {
                const int Byte = 64 * K + J, Pixel = Byte / 3, Channel = Byte % 3;
                T.BlueGreen[K][J] = std::uint8_t(Channel == 1 ? 64 + Pixel : Pixel);
                T.Red[K][J] = std::uint8_t(Pixel);
                if (Channel == 2)
                    T.RedLanes[K] |= std::uint64_t(1) << J;
            }
        return T;
    }();
    for (int K = 0; K < 3; ++K) {
        const __m512i BG = _mm512_permutex2var_epi8(B, _mm512_load_si512(Tables.BlueGreen[K]), G);
        const __m512i Out = _mm512_mask_permutexvar_epi8(BG, Tables.RedLanes[K], _mm512_load_si512(Tables.Red[K]), R);
        _mm512_storeu_si512(D + 64 * K, Out);
    }
}

// A 256-entry byte table, four registers of it.
struct TPlane {
    __m512i Part[4];
};

inline TPlane LoadPlane(const std::uint8_t* T)
{
    return TPlane{
        {_mm512_loadu_si512(T), _mm512_loadu_si512(T + 64), _mm512_loadu_si512(T + 128), _mm512_loadu_si512(T + 192)}};
}

// Each byte of Index looked up in the plane: the low seven bits pick among 128
// entries, the top bit which half.
inline __m512i Lookup(const TPlane& P, __m512i Index)
{
    const __m512i Low = _mm512_permutex2var_epi8(P.Part[0], Index, P.Part[1]);
    const __m512i High = _mm512_permutex2var_epi8(P.Part[2], Index, P.Part[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(Index), Low, High);
}

}  // namespace

std::size_t Palette8Rows(const std::uint8_t* S, std::uint8_t* D, std::size_t W, const std::uint8_t* Planes)
{
    const TPlane B = LoadPlane(Planes), G = LoadPlane(Planes + 256), R = LoadPlane(Planes + 512);
    std::size_t X = 0;
    for (; X + 64 <= W; X += 64) {
        const __m512i I = _mm512_loadu_si512(S + X);
        StoreInterleaved(D + 3 * X, Lookup(B, I), Lookup(G, I), Lookup(R, I));
    }
    return X;
}

std::size_t Palette4Rows(const std::uint8_t* S, std::uint8_t* D, std::size_t W, const std::uint8_t* Planes)
{
    // Sixteen entries: one register per plane, looked up with a one-source permute.
    const __m512i B = _mm512_loadu_si512(Planes), G = _mm512_loadu_si512(Planes + 256),
                  R = _mm512_loadu_si512(Planes + 512);
    std::size_t X = 0;
    for (; X + 64 <= W; X += 64) {
        // Each source byte holds two pixels, the high nibble first: widened to 16
        // bits, (b >> 4) | (b & 15) << 8 puts them in pixel order.
        const __m512i Bytes = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(S + X / 2)));
        const __m512i I = _mm512_or_si512(_mm512_srli_epi16(Bytes, 4),
                                          _mm512_slli_epi16(_mm512_and_si512(Bytes, _mm512_set1_epi16(15)), 8));
        StoreInterleaved(D + 3 * X, _mm512_permutexvar_epi8(I, B), _mm512_permutexvar_epi8(I, G),
                         _mm512_permutexvar_epi8(I, R));
    }
    return X;
}

// 8-bit channels on byte boundaries: sixteen pixels a register, 64 a step, each
// third of the output one two-source permute of two neighbouring registers.
std::size_t Bytes32Rows(const std::uint8_t* S, std::uint8_t* D, std::size_t W, const std::uint8_t* Index)
{
    const __m512i I0 = _mm512_loadu_si512(Index), I1 = _mm512_loadu_si512(Index + 64),
                  I2 = _mm512_loadu_si512(Index + 128);
    std::size_t X = 0;
    for (; X + 64 <= W; X += 64) {
        const std::uint8_t* P = S + 4 * X;
        const __m512i A = _mm512_loadu_si512(P), B = _mm512_loadu_si512(P + 64), C = _mm512_loadu_si512(P + 128),
                      E = _mm512_loadu_si512(P + 192);
        std::uint8_t* Out = D + 3 * X;
        _mm512_storeu_si512(Out, _mm512_permutex2var_epi8(A, I0, B));
        _mm512_storeu_si512(Out + 64, _mm512_permutex2var_epi8(B, I1, C));
        _mm512_storeu_si512(Out + 128, _mm512_permutex2var_epi8(C, I2, E));
    }
    return X;
}

namespace {

// Channels of at most 256 values at 16 bits a pixel: each channel's values moved
// down and narrowed to bytes, then looked up in its table.
std::size_t Channels16(const std::uint8_t* S, std::uint8_t* D, std::size_t W, const TPlane* Planes, const int* Shift,
                       const std::uint32_t* Values)
{
    std::size_t X = 0;
    for (; X + 64 <= W; X += 64) {
        const __m512i P0 = _mm512_loadu_si512(S + 2 * X), P1 = _mm512_loadu_si512(S + 2 * X + 64);
        __m512i C[3];
        for (int K = 0; K < 3; ++K) {
            const __m128i N = _mm_cvtsi32_si128(Shift[K]);
            const __m512i M = _mm512_set1_epi16(short(Values[K]));
            const __m256i L = _mm512_cvtepi16_epi8(_mm512_and_si512(_mm512_srl_epi16(P0, N), M));
            const __m256i H = _mm512_cvtepi16_epi8(_mm512_and_si512(_mm512_srl_epi16(P1, N), M));
            C[K] = Lookup(Planes[K], _mm512_inserti64x4(_mm512_castsi256_si512(L), H, 1));
        }
        StoreInterleaved(D + 3 * X, C[0], C[1], C[2]);
    }
    return X;
}

std::size_t Channels32(const std::uint8_t* S, std::uint8_t* D, std::size_t W, const TPlane* Planes, const int* Shift,
                       const std::uint32_t* Values)
{
    std::size_t X = 0;
    for (; X + 64 <= W; X += 64) {
        __m512i P[4];
        for (int Q = 0; Q < 4; ++Q)
            P[Q] = _mm512_loadu_si512(S + 4 * X + 64 * Q);
        __m512i C[3];
        for (int K = 0; K < 3; ++K) {
            const __m128i N = _mm_cvtsi32_si128(Shift[K]);
            const __m512i M = _mm512_set1_epi32(int(Values[K]));
            __m128i Part[4];
            for (int Q = 0; Q < 4; ++Q)
                Part[Q] = _mm512_cvtepi32_epi8(_mm512_and_si512(_mm512_srl_epi32(P[Q], N), M));
            const __m512i I = _mm512_inserti64x4(
                _mm512_castsi256_si512(_mm256_inserti128_si256(_mm256_castsi128_si256(Part[0]), Part[1], 1)),
                _mm256_inserti128_si256(_mm256_castsi128_si256(Part[2]), Part[3], 1), 1);
            C[K] = Lookup(Planes[K], I);
        }
        StoreInterleaved(D + 3 * X, C[0], C[1], C[2]);
    }
    return X;
}

// 64 pixels of 16 or 32 bits from S, each widened to a 32-bit lane.
template <int BitCount>
inline void LoadPixels(const std::uint8_t* S, __m512i (&P)[4])
{
    for (int Q = 0; Q < 4; ++Q)
        P[Q] = BitCount == 32 ? _mm512_loadu_si512(S + 64 * Q)
                              : _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(S + 32 * Q)));
}

// Channels of more than 256 values that one fused multiply-add scales exactly
// (see Fused()): each channel's values moved down, scaled and truncated in floats,
// narrowed to bytes, and the three planes stored as pixels.
template <int BitCount>
std::size_t FusedRows(const std::uint8_t* S, std::uint8_t* D, std::size_t W, const int* Shift,
                      const std::uint32_t* Values, const float* A, const float* B)
{
    std::size_t X = 0;
    for (; X + 64 <= W; X += 64) {
        __m512i P[4];
        LoadPixels<BitCount>(S + BitCount / 8 * X, P);
        __m512i C[3];
        for (int K = 0; K < 3; ++K) {
            const __m128i N = _mm_cvtsi32_si128(Shift[K]);
            const __m512i M = _mm512_set1_epi32(int(Values[K]));
            const __m512 Av = _mm512_set1_ps(A[K]), Bv = _mm512_set1_ps(B[K]);
            __m128i Part[4];
            for (int Q = 0; Q < 4; ++Q) {
                const __m512 V = _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srl_epi32(P[Q], N), M));
                Part[Q] = _mm512_cvtepi32_epi8(_mm512_cvttps_epi32(_mm512_fmadd_ps(V, Av, Bv)));
            }
            C[K] = _mm512_inserti64x4(
                _mm512_castsi256_si512(_mm256_inserti128_si256(_mm256_castsi128_si256(Part[0]), Part[1], 1)),
                _mm256_inserti128_si256(_mm256_castsi128_si256(Part[2]), Part[3], 1), 1);
        }
        StoreInterleaved(D + 3 * X, C[0], C[1], C[2]);
    }
    return X;
}

// The three channels' bytes as one pixel a 32-bit lane (blue, green, red, and a
// fourth byte nobody reads): the stores' byte picks of Bytes32Rows for that layout.
constexpr auto PixelPicks = [] {
    std::array<std::uint8_t, 192> Pick{};
    for (int Byte = 0; Byte < 192; ++Byte)
        Pick[std::size_t(Byte)] = std::uint8_t(4 * (Byte / 3 - 16 * (Byte / 64)) + Byte % 3);
    return Pick;
}();

// Channels of more than 256 values scaled in integers (see Words()): each channel
// moved down, masked to V with H in the word above it, multiplied and added as
// words, and its result's byte picked out at Down; the three bytes are blended
// into pixels, which are stored as the 8-bit-channel rows store theirs.
template <int BitCount>
std::size_t WordScaledRows(const std::uint8_t* S, std::uint8_t* D, std::size_t W, const int* Shift,
                           const std::uint32_t* Values, const std::uint32_t* Factor, const std::uint32_t* High,
                           const int* Down)
{
    __m128i N[3];
    __m512i Mask[3], Above[3], By[3], Pick[3];
    for (int K = 0; K < 3; ++K) {
        N[K] = _mm_cvtsi32_si128(Shift[K]);
        Mask[K] = _mm512_set1_epi32(int(Values[K]));
        Above[K] = _mm512_set1_epi32(int(High[K]));
        By[K] = _mm512_set1_epi32(int(Factor[K]));
        // Every byte of a lane takes the 8 bits from Down, in its own half of the 64.
        Pick[K] =
            _mm512_set1_epi64(std::int64_t(0x0101010101010101ull * std::uint64_t(Down[K]) + 0x2020202000000000ull));
    }
    const __m512i I0 = _mm512_loadu_si512(PixelPicks.data()), I1 = _mm512_loadu_si512(PixelPicks.data() + 64),
                  I2 = _mm512_loadu_si512(PixelPicks.data() + 128);
    std::size_t X = 0;
    for (; X + 64 <= W; X += 64) {
        __m512i P[4];
        LoadPixels<BitCount>(S + BitCount / 8 * X, P);
        for (int Q = 0; Q < 4; ++Q) {
            __m512i C[3];
            for (int K = 0; K < 3; ++K) {
                // (P >> Shift) & Values | H << 16
                const __m512i V = _mm512_ternarylogic_epi32(_mm512_srl_epi32(P[Q], N[K]), Mask[K], Above[K], 0xEA);
                C[K] = _mm512_multishift_epi64_epi8(Pick[K], _mm512_madd_epi16(V, By[K]));
            }
            P[Q] = _mm512_mask_blend_epi8(__mmask64(0x4444444444444444ull),
                                          _mm512_mask_blend_epi8(__mmask64(0x2222222222222222ull), C[0], C[1]), C[2]);
        }
        std::uint8_t* Out = D + 3 * X;
        _mm512_storeu_si512(Out, _mm512_permutex2var_epi8(P[0], I0, P[1]));
        _mm512_storeu_si512(Out + 64, _mm512_permutex2var_epi8(P[1], I1, P[2]));
        _mm512_storeu_si512(Out + 128, _mm512_permutex2var_epi8(P[2], I2, P[3]));
    }
    return X;
}

}  // namespace

std::size_t Channels16Rows(const std::uint8_t* S, std::uint8_t* D, std::size_t W, const std::uint8_t* const* Tables,
                           const int* Shift, const std::uint32_t* Values)
{
    const TPlane Planes[3] = {LoadPlane(Tables[0]), LoadPlane(Tables[1]), LoadPlane(Tables[2])};
    return Channels16(S, D, W, Planes, Shift, Values);
}

std::size_t Channels32Rows(const std::uint8_t* S, std::uint8_t* D, std::size_t W, const std::uint8_t* const* Tables,
                           const int* Shift, const std::uint32_t* Values)
{
    const TPlane Planes[3] = {LoadPlane(Tables[0]), LoadPlane(Tables[1]), LoadPlane(Tables[2])};
    return Channels32(S, D, W, Planes, Shift, Values);
}

std::size_t Fused16Rows(const std::uint8_t* S, std::uint8_t* D, std::size_t W, const int* Shift,
                        const std::uint32_t* Values, const float* A, const float* B)
{
    return FusedRows<16>(S, D, W, Shift, Values, A, B);
}

std::size_t Fused32Rows(const std::uint8_t* S, std::uint8_t* D, std::size_t W, const int* Shift,
                        const std::uint32_t* Values, const float* A, const float* B)
{
    return FusedRows<32>(S, D, W, Shift, Values, A, B);
}

std::size_t WordScaled16Rows(const std::uint8_t* S, std::uint8_t* D, std::size_t W, const int* Shift,
                             const std::uint32_t* Values, const std::uint32_t* Factor, const std::uint32_t* High,
                             const int* Down)
{
    return WordScaledRows<16>(S, D, W, Shift, Values, Factor, High, Down);
}

std::size_t WordScaled32Rows(const std::uint8_t* S, std::uint8_t* D, std::size_t W, const int* Shift,
                             const std::uint32_t* Values, const std::uint32_t* Factor, const std::uint32_t* High,
                             const int* Down)
{
    return WordScaledRows<32>(S, D, W, Shift, Values, Factor, High, Down);
}

std::size_t WideScaled16Rows(const std::uint8_t* S, std::uint8_t* D, std::size_t W, const int* Shift,
                             const std::uint32_t* Values, const std::int32_t* Max, const std::int32_t* Divisor,
                             const float* Inverse)
{
    return ScaledRows<16, 16>(S, D, W, Shift, Values, Max, Divisor, Inverse, std::make_index_sequence<64>());
}

std::size_t WideScaled32Rows(const std::uint8_t* S, std::uint8_t* D, std::size_t W, const int* Shift,
                             const std::uint32_t* Values, const std::int32_t* Max, const std::int32_t* Divisor,
                             const float* Inverse)
{
    return ScaledRows<16, 32>(S, D, W, Shift, Values, Max, Divisor, Inverse, std::make_index_sequence<64>());
}

// Whether V * A + B, fused and truncated, is Table[V] for every V up to Values,
// computed as the rows compute it.
bool FusedExact(const std::uint8_t* Table, std::uint32_t Values, float A, float B)
{
    const __m512i Step = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512 Av = _mm512_set1_ps(A), Bv = _mm512_set1_ps(B);
    for (std::uint32_t V = 0; V <= Values; V += 16) {
        const __mmask16 Lanes = Values - V >= 15 ? __mmask16(0xFFFF) : __mmask16((1u << (Values - V + 1)) - 1);
        const __m512i Index = _mm512_add_epi32(_mm512_set1_epi32(int(V)), Step);
        const __m512i Got = _mm512_cvttps_epi32(_mm512_fmadd_ps(_mm512_cvtepi32_ps(Index), Av, Bv));
        const __m512i Want = _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(Lanes, Table + V));
        if (_mm512_mask_cmpneq_epi32_mask(Lanes, Got, Want) != 0)
            return false;
    }
    return true;
}

}  // namespace pixelsheet::conversion::avx512

PIXELSHEET_GRAPHICS_AVX512_END
