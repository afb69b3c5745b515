// The RLE8 and RLE4 decoder: runs painted into a line of the row, then stored
// into the storage at the file's depth or converted into 24-bit storage.

#include "Rle.h"

#include "RowConverter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pixelsheet::bmp {

namespace {

// RLE: a count of 0 starts an escape, whose second byte says which; any value
// above the named ones is the length of an absolute run.
constexpr std::uint8_t RleEscape = 0;
constexpr std::uint8_t RleEndOfLine = 0, RleEndOfBitmap = 1, RleDelta = 2;

// Buffered bytes for the RLE decoder. The decoder keeps its place in the buffer in
// a local pointer and asks for a refill only when less than a whole command of the
// longest kind is left, so that a command needs no check of its own while the
// stream lasts.
class TByteSource {
public:
    // Two bytes of escape, and an absolute run of 255 bytes with its pad.
    static constexpr std::size_t MaxCommand = 2 + 256;

    explicit TByteSource(TStream& Stream) : FStream(Stream) {}

    // Moves the bytes from At on to the front and fills the buffer after them from
    // the stream, as far as it goes; returns where At's byte now is.
    const std::uint8_t* Refill(const std::uint8_t* At)
    {
        const std::size_t Left = std::size_t(End() - At);
        std::memmove(FBuf.data(), At, Left);
        FLen = Left;
        while (FLen < Size && !FEnded) {
            const std::size_t Got = FStream.Read(FBuf.data() + FLen, Size - FLen);
            FEnded = Got == 0;
            FLen += Got;
        }
        return FBuf.data();
    }
    const std::uint8_t* End() const { return FBuf.data() + FLen; }
    // The end of the buffer, read or not: a wide copy may take bytes up to it.
    const std::uint8_t* BufferEnd() const { return FBuf.data() + Size; }
    bool Ended() const { return FEnded; }

private:
    TStream& FStream;
    // Large enough that the reads are few, as a read call costs as much as decoding
    // a few thousand bytes; and kept with the decoder, on the stack, whose pages stay
    // mapped from one load to the next, where a new buffer's would be mapped anew.
    static constexpr std::size_t Size = 32 << 10;
    std::array<std::uint8_t, Size> FBuf{};
    std::size_t FLen = 0;
    bool FEnded = false;
};

// Runs' lengths vary without pattern, so a branch on the length would mostly be
// mispredicted. An encoded run of at most 64 pixels is written as one 64-byte
// store (four of 16 bytes, the most the baseline vectors store at once), and an
// absolute run of at most 32 as one 32-byte copy: runs of flat areas are often
// longer than 32, while a store of 128 would cost the many short runs more than
// the branch saves the long ones. What a wide store writes past the run lies
// within the Ahead bytes after the decoder's place: it is painted over by the
// runs that follow, or cleared before the decoder moves on without painting.
constexpr std::size_t WideStore = 32;
constexpr std::size_t RunStore = 64;
constexpr std::size_t Ahead = RunStore + 1;

// Runs are painted one index a byte into a line of the row, which has room for a
// wide store from any pixel and is cache-resident, then stored into the row (RLE4:
// packed into nibbles) as the decoder leaves it: runs that start on either nibble
// are then alike, a byte is never read back, and each row of the storage is
// written once, whole.
template <bool Four>
class TRleLine {
public:
    // Room past the row's pixels for a wide store from any of them, and its clearing.
    explicit TRleLine(std::size_t Stride) : FPixels((Four ? 2 : 1) * Stride + 2 * RunStore) {}
    std::uint8_t* Data() { return FPixels.data(); }

    // Stores the line into the row (RLE4: two pixels a byte, the left one high),
    // clearing what was written past pixel X; leaves the line clear for the next row.
    // Once a row: kept out of the decoding loop, whose registers it would take.
    [[gnu::noinline]] void PackInto(std::uint8_t* Row, std::size_t Stride, std::int64_t X)
    {
        std::uint8_t* const L = FPixels.data();
        std::memset(L + X, 0, Ahead);
        if constexpr (!Four) {
            std::memcpy(Row, L, Stride);
            std::memset(L, 0, Stride);
            return;
        }
        // Sixteen bytes a step, in the compiler's portable vectors: each pair of
        // indices (left, right), read as a 16-bit lane, becomes left << 4 | right.
        typedef std::uint16_t TPairs __attribute__((vector_size(16)));
        typedef std::uint8_t TPacked __attribute__((vector_size(8)));
        std::size_t I = 0;
        for (; I + 16 <= Stride; I += 16) {
            TPairs A, B;
            std::memcpy(&A, L + 2 * I, 16);
            std::memcpy(&B, L + 2 * I + 16, 16);
            if constexpr (std::endian::native == std::endian::big) {
                A = (A >> 8) | (A << 8);
                B = (B >> 8) | (B << 8);
            }
            const TPacked PA = __builtin_convertvector((A << 4) | (A >> 8), TPacked);
            const TPacked PB = __builtin_convertvector((B << 4) | (B >> 8), TPacked);
            std::memcpy(Row + I, &PA, 8);
            std::memcpy(Row + I + 8, &PB, 8);
        }
        for (; I < Stride; ++I)
            Row[I] = std::uint8_t((L[2 * I] << 4) | L[2 * I + 1]);
        std::memset(L, 0, 2 * Stride);
    }

    // The same for 24-bit storage: the line's Width indices converted into the row,
    // its padding zeroed.
    [[gnu::noinline]] void ConvertInto(const TRowConverter& Rows, std::uint8_t* Row, std::int32_t Width,
                                       std::size_t Stride, std::int64_t X)
    {
        std::uint8_t* const L = FPixels.data();
        std::memset(L + X, 0, Ahead);
        Rows(L, Row, Width);
        std::memset(Row + 3 * std::size_t(Width), 0, Stride - 3 * std::size_t(Width));
        std::memset(L, 0, std::size_t(Width));
    }

private:
    std::vector<std::uint8_t> FPixels;  // zeroed
};

// Where the decoded rows go, by stored row (the bottom one first): the storage at
// the file's depth...
template <bool Four>
struct TIndexRows {
    TDib& Dib;
    void Store(TRleLine<Four>& Line, std::int64_t Y, std::int64_t X)
    {
        Line.PackInto(Dib.Bits.get() + Y * Dib.Stride, std::size_t(Dib.Stride), X);
    }
    // Rows the stream never paints, From up to (not including) To, within the picture.
    void Clear(std::int64_t From, std::int64_t To)
    {
        To = std::min<std::int64_t>(To, Dib.Height);
        if (From < To)
            std::memset(Dib.Bits.get() + From * Dib.Stride, 0, std::size_t(To - From) * std::size_t(Dib.Stride));
    }
};

// ...or 24-bit storage, each row converted from the line as it is left: rows never
// painted take the colour of index 0.
template <bool Four>
struct TConvertedRows {
    TDib& Out;
    const TRowConverter& Rows;
    const std::vector<std::uint8_t>& Blank;  // a row of index 0, converted
    void Store(TRleLine<Four>& Line, std::int64_t Y, std::int64_t X)
    {
        Line.ConvertInto(Rows, Out.Bits.get() + Y * Out.Stride, Out.Width, std::size_t(Out.Stride), X);
    }
    void Clear(std::int64_t From, std::int64_t To)
    {
        for (std::int64_t Y = From; Y < std::min<std::int64_t>(To, Out.Height); ++Y)
            std::memcpy(Out.Bits.get() + Y * Out.Stride, Blank.data(), Blank.size());
    }
};

// RLE8 and RLE4 of a Width x Height picture, a row at a time through the line
// (FileStride: the bytes of a stored row at the file's depth); rows the stream
// skips or never reaches are cleared. Every write is clipped to the picture, and a
// stream that ends before its end-of-bitmap code just stops: pixels never painted
// have index 0.
template <bool Four, typename TRows>
void DecodeRle(TStream& Stream, std::int64_t W, std::int64_t H, std::size_t FileStride, TRows& Rows)
{
    TByteSource In(Stream);
    TRleLine<Four> Line(FileStride);
    std::uint8_t* const L = Line.Data();
    // Each value of an encoded run as sixteen bytes of the line: in RLE4, its two
    // nibbles in turn.
    typedef std::uint8_t TPattern __attribute__((vector_size(16)));
    TPattern Patterns[256];
    for (unsigned V = 0; V < 256; ++V) {
        const std::uint8_t A = std::uint8_t(Four ? V >> 4 : V), B = std::uint8_t(Four ? V & 0x0F : V);
        for (int K = 0; K < 16; K += 2) {
            Patterns[V][K] = A;
            Patterns[V][K + 1] = B;
        }
    }
    std::int64_t X = 0, Y = 0;  // stored rows, the bottom one first
    const std::uint8_t* P = In.Refill(In.End());
    const std::uint8_t* E = In.End();

    for (;;) {
        // While the stream lasts, every command lies whole in the buffer.
        if (std::size_t(E - P) < TByteSource::MaxCommand) {
            if (!In.Ended()) {
                P = In.Refill(P);
                E = In.End();
            }
            if (E - P < 2)
                break;
        }
        const std::uint8_t Count = P[0], Value = P[1];
        P += 2;
        if (Count != RleEscape) {
            // Encoded run: the two nibbles of Value in turn, 64 pixels a store. Past
            // the edge, nothing more is drawn in this row.
            const std::int64_t End = X + Count;
            const TPattern Pattern = Patterns[Value];
            std::uint8_t* const At = L + X;
            auto Paint = [&](std::uint8_t* D) {
                for (std::size_t K = 0; K < RunStore; K += 16)
                    std::memcpy(D + K, &Pattern, 16);
            };
            if (Count <= std::int64_t(RunStore) && End <= W) {
                Paint(At);
                X = End;
                continue;
            }
            const std::int64_t N = std::min(End, W) - X;
            for (std::int64_t K = 0; K < N; K += std::int64_t(RunStore))
                Paint(At + K);
            X += std::max<std::int64_t>(N, 0);
            continue;
        }
        if (Value == RleEndOfLine) {
            Rows.Store(Line, Y, X);
            X = 0;
            ++Y;
        } else if (Value == RleEndOfBitmap) {
            break;
        } else if (Value == RleDelta) {  // right and up by two unsigned bytes
            if (E - P < 2)
                break;
            if (P[1] != 0) {
                Rows.Store(Line, Y, X);
                Rows.Clear(Y + 1, Y + P[1]);  // skipped
                Y += P[1];
            } else {
                std::memset(L + X, 0, Ahead);
            }
            X = std::min<std::int64_t>(X + P[0], W);
            P += 2;
        } else {  // absolute run of Value indices, padded to a 16-bit boundary
            const std::int64_t Pixels = Value;
            const std::size_t Bytes = std::size_t(Four ? (Pixels + 1) / 2 : Pixels);
            const std::size_t Padded = Bytes + Bytes % 2;
            const std::size_t Got = std::min(Padded, std::size_t(E - P));
            // A run cut short paints the pixels of the bytes that are there; the low
            // nibble of an odd count's last byte is written ahead.
            const std::int64_t N = std::min({Pixels, (Four ? 2 : 1) * std::int64_t(Got), W - X});
            if constexpr (Four) {
                for (std::int64_t K = 0; K < N; K += 2) {
                    const std::uint8_t B = P[K / 2];
                    L[X + K] = std::uint8_t(B >> 4);
                    L[X + K + 1] = std::uint8_t(B & 0x0F);
                }
            } else if (N > 0) {
                // The line has room for a wide copy from any pixel.
                if (N <= std::int64_t(WideStore) && In.BufferEnd() - P >= std::ptrdiff_t(WideStore))
                    std::memcpy(L + X, P, WideStore);
                else
                    std::memcpy(L + X, P, std::size_t(N));
            }
            if (Got < Padded) {
                X += N;
                break;
            }
            P += Padded;
            X = std::min(X + Pixels, W);
        }
        if (Y >= H)
            return;
    }
    Rows.Store(Line, Y, X);
    Rows.Clear(Y + 1, H);
}

}  // namespace

void ReadRleRows(TStream& Stream, bool Four, TDib& Dib)
{
    if (Four) {
        TIndexRows<true> Rows{Dib};
        DecodeRle<true>(Stream, Dib.Width, Dib.Height, std::size_t(Dib.Stride), Rows);
    } else {
        TIndexRows<false> Rows{Dib};
        DecodeRle<false>(Stream, Dib.Width, Dib.Height, std::size_t(Dib.Stride), Rows);
    }
}

// RLE straight into 24-bit storage: each row converted from the decoder's line,
// one index a byte, by way of a 256-entry table.
TDib ReadRleAt24(TStream& Stream, bool Four, const TDib& File)
{
    TDib Indexed;
    Indexed.BitCount = 8;
    Indexed.Palette = File.Palette;
    Indexed.Palette.resize(256);
    const TRowConverter Rows(Indexed);
    TDib Out;
    Out.Width = File.Width;
    Out.Height = File.Height;
    Out.Stride = std::int32_t(TDib::StrideFor(File.Width, 24));
    std::vector<std::uint8_t> Blank(std::size_t(Out.Stride), 0);
    const std::vector<std::uint8_t> Zeros(std::size_t(File.Width), 0);
    Rows(Zeros.data(), Blank.data(), File.Width);
    Out.Bits = NewStorage(Out.SizeInBytes());
    if (Four) {
        TConvertedRows<true> Target{Out, Rows, Blank};
        DecodeRle<true>(Stream, Out.Width, Out.Height, std::size_t(File.Stride), Target);
    } else {
        TConvertedRows<false> Target{Out, Rows, Blank};
        DecodeRle<false>(Stream, Out.Width, Out.Height, std::size_t(File.Stride), Target);
    }
    return Out;
}

}  // namespace pixelsheet::bmp
