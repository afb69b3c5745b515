// The RLE decoder, which writes whole runs into the storage, against a decoder
// that paints one pixel at a time, on random streams: runs that start on either
// nibble, runs near the end of the row's room for a wide store, runs and deltas
// past the edges, absolute runs cut short, streams that end anywhere.

#include <pixelsheet/graphics/Bmp.h>
#include <pixelsheet/graphics/Streams.h>

#include "BmpBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace pixelsheet;

namespace {

using TBytes = std::vector<std::uint8_t>;

// One pixel at a time, each write clipped: the decoding the runs must match.
TBytes ReferenceDecode(const TBytes& Data, std::int64_t W, std::int64_t H, bool Four)
{
    const std::int64_t Stride = ((W * (Four ? 4 : 8) + 31) / 32) * 4;
    TBytes Bits(std::size_t(Stride * H), 0);
    std::size_t At = 0;
    auto Next = [&](std::uint8_t& B) {
        if (At == Data.size())
            return false;
        B = Data[At++];
        return true;
    };
    std::int64_t X = 0, Y = 0;
    auto Put = [&](std::int64_t P, std::uint8_t Index) {
        if (P >= W)
            return;
        std::uint8_t* Row = Bits.data() + Y * Stride;
        if (!Four)
            Row[P] = Index;
        else if (P % 2 == 0)
            Row[P / 2] = std::uint8_t((Row[P / 2] & 0x0F) | (Index << 4));
        else
            Row[P / 2] = std::uint8_t((Row[P / 2] & 0xF0) | Index);
    };
    std::uint8_t Count, Value;
    while (Y < H && Next(Count) && Next(Value)) {
        if (Count > 0) {
            for (int I = 0; I < Count && X + I < W; ++I)
                Put(X + I, Four ? std::uint8_t(I % 2 == 0 ? Value >> 4 : Value & 0x0F) : Value);
            X = std::min<std::int64_t>(X + Count, W);
        } else if (Value == 0) {
            X = 0;
            ++Y;
        } else if (Value == 1) {
            break;
        } else if (Value == 2) {
            std::uint8_t Dx, Dy;
            if (!Next(Dx) || !Next(Dy))
                break;
            X = std::min<std::int64_t>(X + Dx, W);
            Y += Dy;
        } else {
            const int Pixels = Value;
            const int Bytes = Four ? (Pixels + 1) / 2 : Pixels;
            std::uint8_t B = 0;
            for (int I = 0; I < Bytes; ++I) {
                if (!Next(B))
                    return Bits;
                if (!Four) {
                    Put(X + I, B);
                } else {
                    Put(X + 2 * I, std::uint8_t(B >> 4));
                    if (2 * I + 1 < Pixels)
                        Put(X + 2 * I + 1, std::uint8_t(B & 0x0F));
                }
            }
            if (Bytes % 2 != 0 && !Next(B))
                return Bits;
            X = std::min<std::int64_t>(X + Pixels, W);
        }
    }
    return Bits;
}

struct TRandom {
    std::uint32_t State;
    std::uint32_t Next(std::uint32_t Range)
    {
        State = State * 1664525u + 1013904223u;
        return (State >> 8) % Range;
    }
};

// A random stream of commands, mostly short runs so that they fall on both
// nibbles and across the right edge.
TBytes RandomStream(TRandom& R, bool Four)
{
    TBytes S;
    const std::uint32_t Commands = 1 + R.Next(80);
    for (std::uint32_t C = 0; C < Commands; ++C) {
        switch (R.Next(10)) {
        case 0: S.insert(S.end(), {0, 0}); break;
        case 1: S.insert(S.end(), {0, 2, std::uint8_t(R.Next(40)), std::uint8_t(R.Next(3))}); break;
        case 2:
        case 3:
        case 4: {
            const std::uint8_t N = std::uint8_t(3 + R.Next(R.Next(4) == 0 ? 253 : 30));
            S.insert(S.end(), {0, N});
            const std::size_t Bytes = Four ? (N + 1u) / 2 : N;
            for (std::size_t I = 0; I < Bytes + Bytes % 2; ++I)
                S.push_back(std::uint8_t(R.Next(256)));
            break;
        }
        default: S.insert(S.end(), {std::uint8_t(R.Next(R.Next(4) == 0 ? 256 : 20)), std::uint8_t(R.Next(256))}); break;
        }
    }
    if (R.Next(3) == 0)
        S.insert(S.end(), {0, 1});
    // Now and then the stream ends anywhere, inside a command too.
    if (R.Next(3) == 0)
        S.resize(R.Next(std::uint32_t(S.size()) + 1));
    return S;
}

TBytes File(std::int32_t W, std::int32_t H, bool Four, const TBytes& Stream)
{
    testsupport::TBmpShape S;
    S.Width = W;
    S.Height = H;
    S.BitCount = Four ? 4 : 8;
    S.Compression = Four ? 2 : 1;
    // Colours for the decoding into 24 bits, index 0 not black: rows never
    // painted must take its colour there.
    for (std::size_t I = 0; I < (Four ? 16u : 256u); ++I)
        S.Palette.push_back(std::uint32_t((I * 37 + 11) % 256 | (I * 91 + 5) % 256 << 8 | (I * 13 + 200) % 256 << 16));
    S.Pixels = Stream;
    S.FileSize = 0;  // the reader does not need the file's size, and these files leave it out
    return testsupport::BuildBmp(S);
}

// Decoded straight into 24 bits, the file gives what the reference conversion
// makes of its indices, padding included.
void ExpectAt24AsConverted(const TBytes& Bytes, const TDib& Indices, const std::string& Name)
{
    TMemoryStream In(Bytes);
    TBmpReader Reader(In);
    ASSERT_TRUE(Reader.HasPicture());
    const TDib Got = Reader.ReadPixelsAt24();
    const TDib Want = ConvertTo24Reference(Indices);
    ASSERT_EQ(Got.SizeInBytes(), Want.SizeInBytes()) << Name;
    ASSERT_EQ(0, std::memcmp(Got.Bits.get(), Want.Bits.get(), Want.SizeInBytes())) << Name << ", at 24 bits";
}

TEST(RleDecoder, RunsMatchThePixelByPixelDecoding)
{
    TRandom R{12345};
    for (int Case = 0; Case < 3000; ++Case) {
        const bool Four = Case % 2 == 0;
        // Narrow rows, rows around the width where runs start to be written as one
        // wide store (33 bytes of room), and wide ones.
        const std::int32_t W = Case % 5 == 0   ? std::int32_t(1 + R.Next(600))
                               : Case % 5 == 1 ? std::int32_t(50 + R.Next(100))
                                               : std::int32_t(1 + R.Next(40));
        const std::int32_t H = std::int32_t(1 + R.Next(6));
        const TBytes Stream = RandomStream(R, Four);
        const TBytes Bytes = File(W, H, Four, Stream);
        TMemoryStream In(Bytes);
        const std::optional<TDib> Dib = ReadBmp(In);
        ASSERT_TRUE(Dib.has_value());
        const TBytes Want = ReferenceDecode(Stream, W, H, Four);
        ASSERT_EQ(Dib->SizeInBytes(), Want.size());
        ASSERT_EQ(0, std::memcmp(Dib->Bits.get(), Want.data(), Want.size()))
            << "case " << Case << (Four ? ", RLE4 " : ", RLE8 ") << W << " x " << H << ", " << Stream.size()
            << " bytes";
        ExpectAt24AsConverted(Bytes, *Dib, "case " + std::to_string(Case));
    }
}

// A stream longer than the decoder's buffer, with absolute runs across its refills.
TEST(RleDecoder, LongStreamsAcrossBufferRefills)
{
    TRandom R{99};
    for (bool Four : {false, true}) {
        TBytes Stream;
        const std::int32_t W = 1000, H = 240;
        for (std::int32_t Y = 0; Y < H; ++Y) {
            for (int K = 0; K < 7; ++K) {
                const std::uint8_t N = std::uint8_t(101 + 2 * K);
                Stream.insert(Stream.end(), {0, N});
                const std::size_t Bytes = Four ? (N + 1u) / 2 : N;
                for (std::size_t I = 0; I < Bytes + Bytes % 2; ++I)
                    Stream.push_back(std::uint8_t(R.Next(256)));
                Stream.insert(Stream.end(), {std::uint8_t(1 + R.Next(9)), std::uint8_t(R.Next(256))});
            }
            Stream.insert(Stream.end(), {0, 0});
        }
        ASSERT_GT(Stream.size(), 3u * 32768);  // several refills of the decoder's buffer
        const TBytes Bytes = File(W, H, Four, Stream);
        TMemoryStream In(Bytes);
        const std::optional<TDib> Dib = ReadBmp(In);
        ASSERT_TRUE(Dib.has_value());
        const TBytes Want = ReferenceDecode(Stream, W, H, Four);
        EXPECT_EQ(0, std::memcmp(Dib->Bits.get(), Want.data(), Want.size())) << (Four ? "RLE4" : "RLE8");
        ExpectAt24AsConverted(Bytes, *Dib, Four ? "RLE4" : "RLE8");
    }
}

}  // namespace
