#pragma once
// How the vector kernels walk a row: full runs of a fixed number of pixels, then
// one short run, zero-padded to the full length. Each run's pixels are read with
// ReadPixel into a local block, which the compiler turns into a few vector loads,
// and handed back through WritePixel. The blurs load and store their full blocks
// at the storage's own addresses instead (see RowOf below).

#include <pixelsheet/PixelSheet.h>

#include <algorithm>
#include <cstdint>

namespace pixelsheet::effects {

inline const std::uint8_t* Bytes(const TPixel24* P) { return reinterpret_cast<const std::uint8_t*>(P); }
inline std::uint8_t* Bytes(TPixel24* P) { return reinterpret_cast<std::uint8_t*>(P); }

// A run of exactly N pixels, and the short one at the end of a row.
template <int N>
struct TFullRun {
    static constexpr int Count = N;
};
struct TShortRun {
    int Count;
};

// The column is passed through an empty asm so that the compiler sees the run's
// pixels as one base address plus constants (and merges their bytes into vector
// loads and stores) instead of giving each pixel an induction variable of its own.
inline std::int32_t Opaque(std::int32_t X)
{
    asm("" : "+r"(X));
    return X;
}

template <int Size, int N>
inline void ReadRun(const TPixelSheet& S, std::int32_t X, std::int32_t Y, TPixel24 (&To)[Size], TFullRun<N>)
{
    static_assert(N <= Size);
    X = Opaque(X);
    for (int I = 0; I < N; ++I)
        To[I] = S.ReadPixel(X + I, Y);
}
// The pixels past a short run are zero, so that the block computes on defined
// values; their results are never written.
template <int Size>
inline void ReadRun(const TPixelSheet& S, std::int32_t X, std::int32_t Y, TPixel24 (&To)[Size], TShortRun Run)
{
    std::fill(To, To + Size, TPixel24{});
    for (int I = 0; I < Run.Count; ++I)
        To[I] = S.ReadPixel(X + I, Y);
}

template <int Size, int N>
inline void WriteRun(TPixelSheet& S, std::int32_t X, std::int32_t Y, const TPixel24 (&From)[Size], TFullRun<N>)
{
    static_assert(N <= Size);
    X = Opaque(X);
    for (int I = 0; I < N; ++I)
        S.WritePixel(X + I, Y, From[I]);
}
template <int Size>
inline void WriteRun(TPixelSheet& S, std::int32_t X, std::int32_t Y, const TPixel24 (&From)[Size], TShortRun Run)
{
    for (int I = 0; I < Run.Count; ++I)
        S.WritePixel(X + I, Y, From[I]);
}

// Row Y of a sheet, where pixel X starts 3 X bytes on: the address ReadPixel and
// WritePixel use. The blurs load and store their blocks there: inside the AVX2
// target region the compiler assembles runs byte by byte, and elsewhere it
// copies them to the stack first.
inline const std::uint8_t* RowOf(const TPixelSheet& S, std::int32_t Y)
{
    return S.RowZero() - std::ptrdiff_t(Y) * S.RowStride();
}

}  // namespace pixelsheet::effects
