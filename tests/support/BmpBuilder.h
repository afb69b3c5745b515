#pragma once
// BMP files built field by field for the tests, the fuzz target and the loading
// benchmark. A shape says what each field holds; the defaults make a valid 2 x 2
// 24-bit file with a 40-byte header, and any field may be set to a value no writer
// would produce (a header size the reader does not know, a count past the end, a
// file cut anywhere). Standard library only: the fuzz target and the benchmarks
// build without the tests.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

using TBytes = std::vector<std::uint8_t>;

struct TBmpShape {
    std::string Signature = "BM";   // the first two bytes
    std::uint32_t HeaderSize = 40;  // as stated; the info header is this long (at least its size field)
    std::int32_t Width = 2;
    std::int32_t Height = 2;  // negative: top-down
    std::uint16_t Planes = 1;
    std::uint16_t BitCount = 24;
    std::uint32_t Compression = 0;
    std::uint32_t ImageSize = 0;  // the pixel data's size as stated; 0 is allowed for uncompressed files
    std::uint32_t ColoursUsed = 0;
    std::vector<std::uint32_t> Palette{};     // 0xRRGGBB; 3 bytes an entry with the 12-byte header, else 4
    std::vector<std::uint32_t> Masks{};       // into the header where it has room, the rest after it
    std::size_t Junk = 0;                     // bytes (0xEE) between the table and the pixels
    std::optional<std::uint32_t> Offset{};    // the pixel offset field; default: where the pixels start
    TBytes Pixels{};                          // rows or RLE data, as they are in the file
    std::optional<std::uint32_t> FileSize{};  // the file-size field; default: the true size
    std::optional<std::size_t> CutAt{};       // the file ends after this many bytes
};

// Little-endian V in N bytes at At; bytes past the end of B are left out.
inline void PutLe(TBytes& B, std::size_t At, std::uint32_t V, int N)
{
    for (int I = 0; I < N; ++I)
        if (At + std::size_t(I) < B.size())
            B[At + std::size_t(I)] = std::uint8_t(V >> (8 * I));
}

// Bytes of one stored row: each row is padded to a multiple of 4.
inline std::size_t BmpStride(std::int64_t Width, int BitCount)
{
    return std::size_t(((Width * BitCount + 31) / 32) * 4);
}

inline TBytes BuildBmp(const TBmpShape& S)
{
    constexpr std::size_t FileHeader = 14;
    TBytes B(FileHeader + std::max<std::uint32_t>(S.HeaderSize, 4), 0);
    B[0] = std::uint8_t(S.Signature.size() > 0 ? S.Signature[0] : 0);
    B[1] = std::uint8_t(S.Signature.size() > 1 ? S.Signature[1] : 0);
    // Fields of the info header go in only where the stated size has room, as
    // they would in a header of that size.
    auto Field = [&](std::size_t At, std::uint32_t V, int N) {
        if (At + std::size_t(N) <= S.HeaderSize)
            PutLe(B, FileHeader + At, V, N);
    };
    PutLe(B, FileHeader, S.HeaderSize, 4);
    if (S.HeaderSize == 12) {
        Field(4, std::uint32_t(S.Width), 2);
        Field(6, std::uint32_t(S.Height), 2);
        Field(8, S.Planes, 2);
        Field(10, S.BitCount, 2);
    } else {
        Field(4, std::uint32_t(S.Width), 4);
        Field(8, std::uint32_t(S.Height), 4);
        Field(12, S.Planes, 2);
        Field(14, S.BitCount, 2);
        Field(16, S.Compression, 4);
        Field(20, S.ImageSize, 4);
        Field(32, S.ColoursUsed, 4);
    }
    std::size_t I = 0;
    for (; I < S.Masks.size() && 40 + 4 * (I + 1) <= S.HeaderSize; ++I)
        Field(40 + 4 * I, S.Masks[I], 4);
    for (; I < S.Masks.size(); ++I) {
        B.resize(B.size() + 4);
        PutLe(B, B.size() - 4, S.Masks[I], 4);
    }
    const std::size_t Entry = S.HeaderSize == 12 ? 3 : 4;
    for (std::uint32_t C : S.Palette) {
        B.resize(B.size() + Entry);
        PutLe(B, B.size() - Entry, C, 3);  // blue, green, red in memory order
    }
    B.insert(B.end(), S.Junk, 0xEE);
    PutLe(B, 10, S.Offset.value_or(std::uint32_t(B.size())), 4);
    B.insert(B.end(), S.Pixels.begin(), S.Pixels.end());
    PutLe(B, 2, S.FileSize.value_or(std::uint32_t(B.size())), 4);
    if (S.CutAt && *S.CutAt < B.size())
        B.resize(*S.CutAt);
    return B;
}

// A 5 x 3 24-bit file whose bytes all differ from their neighbours: loaded before
// a file under test, so that a refused load can be checked to leave it alone.
inline TBytes KnownPicture()
{
    TBmpShape S;
    S.Width = 5;
    S.Height = 3;
    S.Pixels.resize(BmpStride(5, 24) * 3);
    for (std::size_t I = 0; I < S.Pixels.size(); ++I)
        S.Pixels[I] = std::uint8_t(I * 29 + 7);
    return BuildBmp(S);
}

}  // namespace testsupport
