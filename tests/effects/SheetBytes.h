#pragma once
// Whole pictures as bytes, for the effects' tests: the storage top row first,
// row padding included, so that a stray write anywhere shows.

#include <pixelsheet/PixelSheet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace pixelsheet::wintest {

inline std::vector<std::uint8_t> Storage(const TPixelSheet& S)
{
    std::vector<std::uint8_t> Out;
    for (std::int32_t Y = 0; Y < S.Height(); ++Y) {
        const std::uint8_t* Row = S.RowZero() - std::ptrdiff_t(Y) * S.RowStride();
        Out.insert(Out.end(), Row, Row + S.RowStride());
    }
    return Out;
}

// Random bytes everywhere, padding included.
inline void FillRandom(TPixelSheet& S, std::uint32_t Seed)
{
    std::mt19937 Gen(Seed);
    for (std::int32_t Y = 0; Y < S.Height(); ++Y) {
        auto* Row = static_cast<std::uint8_t*>(S.ScanLine(Y));
        for (std::int32_t I = 0; I < S.RowStride(); ++I)
            Row[I] = std::uint8_t(Gen());
    }
}

// To becomes a copy of From, size and storage.
inline void CopyPicture(TPixelSheet& To, const TPixelSheet& From)
{
    To.SetSize(From.Width(), From.Height());
    for (std::int32_t Y = 0; Y < From.Height(); ++Y)
        std::memcpy(To.ScanLine(Y), From.RowZero() - std::ptrdiff_t(Y) * From.RowStride(),
                    std::size_t(From.RowStride()));
}

struct TSize {
    std::int32_t W, H;
};

// A sheet of that size with random content.
struct TPicture : TPixelSheet {
    TPicture(TSize Size, std::uint32_t Seed)
    {
        SetSize(Size.W, Size.H);
        FillRandom(*this, Seed);
    }
};

}  // namespace pixelsheet::wintest
