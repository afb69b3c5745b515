/*
 * Builds a whole PNG file in memory and writes it in one go. WritePng puts a filter byte in front
 * of each pixel row. It wraps those rows in a zlib stream made only of uncompressed deflate
 * blocks, ending with an Adler-32 of the rows. It then frames the signature and the IHDR, IDAT and
 * IEND chunks with PutChunk, which adds each chunk's length, type, body and a CRC-32 over type and
 * body.
 */
#include "Png.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>

namespace pixelsheet::pictures {
namespace {

std::uint32_t Crc32(const std::uint8_t* Data, std::size_t Size, std::uint32_t Crc = 0)
{
    // The lookup table for the reflected polynomial is built once, on the first call, and reused
    // after that.
    static const std::array<std::uint32_t, 256> Table = [] {
        std::array<std::uint32_t, 256> T{};
        for (std::uint32_t N = 0; N < 256; ++N) {
            std::uint32_t C = N;
            for (int K = 0; K < 8; ++K)
                C = (C & 1) ? 0xedb88320U ^ (C >> 1) : C >> 1;
            T[N] = C;
        }
        return T;
    }();
    // Inverting on entry and exit means the default 0 starts from all ones, and passing an earlier
    // result back in continues that running CRC.
    Crc = ~Crc;
    for (std::size_t I = 0; I < Size; ++I)
        Crc = Table[(Crc ^ Data[I]) & 0xff] ^ (Crc >> 8);
    return ~Crc;
}

std::uint32_t Adler32(const std::vector<std::uint8_t>& Data)
{
    std::uint32_t A = 1, B = 0;
    for (std::uint8_t Byte : Data) {
        // Reducing modulo 65521 at each byte keeps A and B below 65536, so B << 16 | A packs both
        // into 32 bits without overlap.
        A = (A + Byte) % 65521;
        B = (B + A) % 65521;
    }
    return (B << 16) | A;
}

void PutBigEndian(std::vector<std::uint8_t>& Out, std::uint32_t V)
{
    for (int Shift = 24; Shift >= 0; Shift -= 8)
        Out.push_back(std::uint8_t(V >> Shift));
}

void PutChunk(std::vector<std::uint8_t>& Out, const char (&Type)[5], const std::vector<std::uint8_t>& Body)
{
    PutBigEndian(Out, std::uint32_t(Body.size()));
    // The CRC must cover the type and the body but not the length field, so its start is
    // remembered here, after the length is written.
    const std::size_t Start = Out.size();
    Out.insert(Out.end(), Type, Type + 4);
    Out.insert(Out.end(), Body.begin(), Body.end());
    PutBigEndian(Out, Crc32(Out.data() + Start, Out.size() - Start));
}

}  // namespace

void WritePng(const std::string& File, std::int32_t Width, std::int32_t Height, const std::vector<std::uint8_t>& Rgba)
{
    // The expected size is computed in size_t, so a large Width * Height does not overflow int32
    // arithmetic before the comparison.
    if (Width <= 0 || Height <= 0 || Rgba.size() != std::size_t(Width) * std::size_t(Height) * 4)
        throw std::runtime_error("picture size does not match its pixels");

    // Each row starts with filter type 0 (none).
    const std::size_t RowBytes = std::size_t(Width) * 4;
    std::vector<std::uint8_t> Raw;
    Raw.reserve((RowBytes + 1) * std::size_t(Height));
    for (std::int32_t Y = 0; Y < Height; ++Y) {
        // Each stored row is RowBytes + 1 long; a 16-pixel-wide icon gives 65 bytes per row.
        Raw.push_back(0);
        const auto Row = Rgba.begin() + std::ptrdiff_t(RowBytes * std::size_t(Y));
        Raw.insert(Raw.end(), Row, Row + std::ptrdiff_t(RowBytes));
    }

    // zlib stream: header, stored blocks of at most 65535 bytes, Adler-32.
    std::vector<std::uint8_t> Z = {0x78, 0x01};
    std::size_t Pos = 0;
    // A 256 x 256 icon gives 256 * 1025 = 262400 raw bytes: four full 65535-byte blocks and a last
    // block of 260 bytes that carries BFINAL.
    do {
        const std::size_t Len = std::min<std::size_t>(65535, Raw.size() - Pos);
        Z.push_back(Pos + Len == Raw.size() ? 1 : 0);  // BFINAL on the last, BTYPE 00
        // LEN is stored little-endian, followed by NLEN, its ones' complement, as stored blocks
        // require.
        Z.push_back(std::uint8_t(Len));
        Z.push_back(std::uint8_t(Len >> 8));
        Z.push_back(std::uint8_t(~Len));
        Z.push_back(std::uint8_t(~Len >> 8));
        Z.insert(Z.end(), Raw.begin() + std::ptrdiff_t(Pos), Raw.begin() + std::ptrdiff_t(Pos + Len));
        Pos += Len;
    } while (Pos < Raw.size());
    PutBigEndian(Z, Adler32(Raw));

    std::vector<std::uint8_t> Header;
    PutBigEndian(Header, std::uint32_t(Width));
    PutBigEndian(Header, std::uint32_t(Height));
    Header.insert(Header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter choice, no interlace

    std::vector<std::uint8_t> Out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    PutChunk(Out, "IHDR", Header);
    PutChunk(Out, "IDAT", Z);
    PutChunk(Out, "IEND", {});

    // The stream state is checked only after close, so a failure while opening, writing or
    // flushing ends in the same exception.
    std::ofstream F(File, std::ios::binary | std::ios::trunc);
    F.write(reinterpret_cast<const char*>(Out.data()), std::streamsize(Out.size()));
    F.close();
    if (!F)
        throw std::runtime_error("cannot write " + File);
}

}  // namespace pixelsheet::pictures
