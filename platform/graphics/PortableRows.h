#pragma once
// The scaled rows in the compiler's portable vectors, shared by the baseline rows
// and the AVX-512 ones, which build the same code for 512 bits.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace pixelsheet::conversion {

// Vectors of L 32-bit lanes, in the compiler's portable form: SSE at the x86-64-v2
// baseline, NEON on ARM, and 512 bits in the AVX-512 build of the same code.
template <int L>
struct TLanes {
    typedef std::uint32_t U32 __attribute__((vector_size(4 * L)));
    typedef std::int32_t I32 __attribute__((vector_size(4 * L)));
    typedef float F32 __attribute__((vector_size(4 * L)));
    typedef std::uint16_t U16 __attribute__((vector_size(2 * L)));
    typedef std::uint8_t U8 __attribute__((vector_size(4 * L)));
};

// Byte J of L three-byte pixels, from L pixels of four bytes.
constexpr int PackedByte(int J, int L) { return J < 3 * L ? 4 * (J / 3) + J % 3 : 0; }

// Whole groups of L pixels of channels up to 16 bits; returns how many pixels were
// done. Each group is read whole before its bytes are written, and writes no
// further than its pixels read: the rows may be converted in place.
template <int L, int BitCount, std::size_t... J>
[[gnu::always_inline]] inline std::size_t ScaledRows(const std::uint8_t* S, std::uint8_t* D, std::size_t W,
                                                     const int* Shift, const std::uint32_t* Values,
                                                     const std::int32_t* Max, const std::int32_t* Divisor,
                                                     const float* Inverse, std::index_sequence<J...>)
{
    using T = TLanes<L>;
    std::size_t X = 0;
    for (; X + L <= W; X += L) {
        typename T::U32 P;
        if constexpr (BitCount == 16) {
            typename T::U16 H;
            std::memcpy(&H, S + 2 * X, sizeof H);
            P = __builtin_convertvector(H, typename T::U32);
        } else {
            std::memcpy(&P, S + 4 * X, sizeof P);
        }
        typename T::I32 Out = {};
        for (int C = 0; C < 3; ++C) {
            const auto V = __builtin_bit_cast(typename T::I32, (P >> Shift[C]) & Values[C]);
            const typename T::I32 N = V * 510 + Max[C];
            typename T::I32 Q =
                __builtin_convertvector(__builtin_convertvector(N, typename T::F32) * Inverse[C], typename T::I32);
            const typename T::I32 R = N - Q * Divisor[C];
            Q += R < 0;            // true is -1
            Q -= R >= Divisor[C];  // likewise
            Out |= Q << (8 * C);
        }
        const auto Quads = __builtin_bit_cast(typename T::U8, Out);
        const typename T::U8 Packed = __builtin_shufflevector(Quads, Quads, PackedByte(int(J), L)...);
        // The whole vector where the row has room, its last quarter overwritten next.
        if (3 * (X + L) + L <= 3 * W)
            std::memcpy(D + 3 * X, &Packed, 4 * L);
        else
            std::memcpy(D + 3 * X, &Packed, 3 * L);
    }
    return X;
}

template <int L>
[[gnu::always_inline]] inline std::size_t ScaledRowsOf(int BitCount, const std::uint8_t* S, std::uint8_t* D,
                                                       std::size_t W, const int* Shift, const std::uint32_t* Values,
                                                       const std::int32_t* Max, const std::int32_t* Divisor,
                                                       const float* Inverse)
{
    return BitCount == 16
               ? ScaledRows<L, 16>(S, D, W, Shift, Values, Max, Divisor, Inverse, std::make_index_sequence<4 * L>())
               : ScaledRows<L, 32>(S, D, W, Shift, Values, Max, Divisor, Inverse, std::make_index_sequence<4 * L>());
}

}  // namespace pixelsheet::conversion
