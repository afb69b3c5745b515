#include "graphics/Bmp.h"

#include "rtl/Exception.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <span>

// The reader runs in stages: file header -> info header -> bit-field masks ->
// colour table -> pixels. Each stage validates what it read before the next one
// trusts it, and nothing is allocated by a size from the file until the picture's
// dimensions have passed TDib::SizeFits.
//
// Choices where files differ from the common layout:
//   - 2 bits per pixel are read and widened to 4-bit indices (the storage has no
//     2-bit depth); the palette is then padded to 16 entries.
//   - The 16- and 64-byte OS/2 version 2 headers are read. In the 64-byte one,
//     compression 3 and 4 mean Huffman 1D and RLE24, which are refused.
//   - Planes other than 1 are refused: no such file is meant as a picture.
//   - RLE in a top-down file is refused, as the format does not allow it.
//   - A pixel offset of 0, or one that points into the headers, is ignored and the
//     pixels are taken to follow the colour table.
//   - A colours-used count above what the depth can index keeps only the entries
//     it can; a count whose table would run past the end of the stream is a file
//     cut short in its headers.
//   - Compression 6 (bit fields with an alpha mask) is read like bit fields.

namespace {

// Every refusal names its rule (one of bmp::rule) in the exception's detail.
[[noreturn]] void Invalid(const char* Rule) { throw EInvalidGraphic(rtl::msg::InvalidBitmap, Rule); }
[[noreturn]] void CutShort(const char* Rule) { throw EReadError(rtl::msg::ReadError, Rule); }

// Bytes the headers must have: the stream ending first is a file cut short there.
void ReadAll(TStream& Stream, void* Buffer, std::size_t Count, const char* Rule)
{
    if (Count != 0 && Stream.Read(Buffer, Count) != Count)
        CutShort(Rule);
}

// Little-endian fields of a header block. A field past the end of the block reads
// as zero, which is exactly what a shorter header version means for the fields it
// lacks (the 16-byte OS/2 header has no compression or colours-used).
class TLeFields {
public:
    explicit TLeFields(std::span<const std::uint8_t> Bytes) : FBytes(Bytes) {}

    std::uint16_t U16(std::size_t At) const
    {
        if (At + 2 > FBytes.size())
            return 0;
        return std::uint16_t(FBytes[At] | (FBytes[At + 1] << 8));
    }
    std::uint32_t U32(std::size_t At) const
    {
        if (At + 4 > FBytes.size())
            return 0;
        return std::uint32_t(FBytes[At]) | (std::uint32_t(FBytes[At + 1]) << 8) |
               (std::uint32_t(FBytes[At + 2]) << 16) | (std::uint32_t(FBytes[At + 3]) << 24);
    }
    std::int32_t I32(std::size_t At) const { return std::int32_t(U32(At)); }

private:
    std::span<const std::uint8_t> FBytes;
};

constexpr std::uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;

// The file header, and where its one trusted field lies.
constexpr std::int64_t FileHeaderSize = 14;
constexpr std::size_t PixelOffsetAt = 10;

// Info header sizes: each version is the one before with fields added at its end.
constexpr std::uint32_t CoreHeaderSize = 12;       // OS/2 1.x: 16-bit sizes, 3-byte table entries
constexpr std::uint32_t Os2ShortHeaderSize = 16;   // OS/2 2.x, cut to its first fields
constexpr std::uint32_t InfoHeaderSize = 40;       // the common one
constexpr std::uint32_t RgbMasksHeaderSize = 52;   // with the colour masks
constexpr std::uint32_t AlphaMaskHeaderSize = 56;  // with the alpha mask too
constexpr std::uint32_t Os2HeaderSize = 64;        // OS/2 2.x, full
constexpr std::uint32_t V4HeaderSize = 108;        // version 4: colour space
constexpr std::uint32_t V5HeaderSize = 124;        // version 5: profile
constexpr std::size_t MaxInfoHeaderSize = V5HeaderSize;

// Field offsets from the start of the info header. The size comes first in all.
constexpr std::size_t HeaderSizeAt = 0, HeaderSizeBytes = 4;
// In the 12-byte header.
constexpr std::size_t CoreWidthAt = 4, CoreHeightAt = 6, CorePlanesAt = 8, CoreBitCountAt = 10;
// In the others, as far as each one reaches.
constexpr std::size_t WidthAt = 4, HeightAt = 8, PlanesAt = 12, BitCountAt = 14, CompressionAt = 16;
constexpr std::size_t ColoursUsedAt = 32;
constexpr std::size_t RedMaskAt = 40, GreenMaskAt = 44, BlueMaskAt = 48;
constexpr std::size_t MaskBytes = 4;

// Colour table entries: blue, green, red, and a fourth byte outside the 12-byte header.
constexpr std::int64_t CoreEntryBytes = 3, EntryBytes = 4;

// RLE: a count of 0 starts an escape, whose second byte says which; any value
// above the named ones is the length of an absolute run.
constexpr std::uint8_t RleEscape = 0;
constexpr std::uint8_t RleEndOfLine = 0, RleEndOfBitmap = 1, RleDelta = 2;

// ---- File header ---------------------------------------------------------------

// Returns the pixel offset (relative to the start of the file), or nothing when
// the stream is already at its end.
std::optional<std::uint32_t> ReadFileHeader(TStream& Stream)
{
    std::array<std::uint8_t, FileHeaderSize> H{};
    const std::size_t Got = Stream.Read(H.data(), H.size());
    if (Got == 0)
        return std::nullopt;
    // Judge the signature on what is there, so that a short file that is not a
    // BMP at all is called invalid rather than cut short.
    if (H[0] != 'B' || (Got >= 2 && H[1] != 'M'))
        Invalid(bmp::rule::Signature);
    if (Got < H.size())
        CutShort(bmp::rule::FileHeaderCut);
    // File size and the two reserved words are ignored: writers fill them freely.
    return TLeFields(H).U32(PixelOffsetAt);
}

// ---- Info header ---------------------------------------------------------------

struct THeader {
    std::uint32_t Size = 0;  // of the info header
    bool Core = false;       // the 12-byte OS/2 header: 16-bit sizes, 3-byte table entries
    std::int32_t Width = 0;
    std::int32_t Height = 0;  // rows as stored, positive
    bool TopDown = false;
    int FileBitCount = 0;  // bits per pixel in the file
    int BitCount = 0;      // bits per pixel in the storage
    std::uint32_t Compression = BI_RGB;
    std::uint32_t ColoursUsed = 0;  // 0: none given
    std::uint32_t RedMask = 0, GreenMask = 0, BlueMask = 0;
    std::size_t MasksAfterHeader = 0;  // bytes of masks that follow a header too short to hold them
};

bool KnownHeaderSize(std::uint32_t Size)
{
    switch (Size) {
    case CoreHeaderSize:
    case Os2ShortHeaderSize:
    case InfoHeaderSize:
    case RgbMasksHeaderSize:
    case AlphaMaskHeaderSize:
    case Os2HeaderSize:
    case V4HeaderSize:
    case V5HeaderSize: return true;
    default: return false;
    }
}

// Checks depth, compression and dimensions together, as they constrain each other.
void Validate(const THeader& H, std::uint16_t Planes)
{
    if (Planes != 1)
        Invalid(bmp::rule::Planes);
    // The compression is judged first, so that a JPEG or PNG inside a BMP (whose
    // bit count is 0) is refused for what it is.
    switch (H.Compression) {
    case BI_RGB:
    case BI_RLE8:
    case BI_RLE4: break;
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS:
        // In the 64-byte OS/2 header the same values mean Huffman 1D and RLE24.
        if (H.Size == Os2HeaderSize)
            Invalid(bmp::rule::Os2BitFields);
        break;
    default: Invalid(bmp::rule::Compression);  // JPEG, PNG and the rest: not pixels this layer can hold
    }
    switch (H.FileBitCount) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: break;
    default: Invalid(bmp::rule::BitCount);
    }
    switch (H.Compression) {
    case BI_RGB: break;
    case BI_RLE8:
        if (H.FileBitCount != 8)
            Invalid(bmp::rule::Rle8Depth);
        if (H.TopDown)
            Invalid(bmp::rule::RleTopDown);
        break;
    case BI_RLE4:
        if (H.FileBitCount != 4)
            Invalid(bmp::rule::Rle4Depth);
        if (H.TopDown)
            Invalid(bmp::rule::RleTopDown);
        break;
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS:
        if (H.FileBitCount != 16 && H.FileBitCount != 32)
            Invalid(bmp::rule::BitFieldsDepth);
        break;
    }
    if (H.Width <= 0)
        Invalid(bmp::rule::Width);
    if (H.Height <= 0)
        Invalid(bmp::rule::Height);
    if (!TDib::SizeFits(H.Width, H.Height, H.BitCount))
        Invalid(bmp::rule::TooLarge);
}

THeader ReadInfoHeader(TStream& Stream)
{
    std::array<std::uint8_t, MaxInfoHeaderSize> Bytes{};
    ReadAll(Stream, Bytes.data(), HeaderSizeBytes, bmp::rule::InfoHeaderCut);
    THeader H;
    H.Size = TLeFields(Bytes).U32(HeaderSizeAt);
    // Checked before reading on, so the read below stays within Bytes.
    if (!KnownHeaderSize(H.Size))
        Invalid(bmp::rule::HeaderSize);
    ReadAll(Stream, Bytes.data() + HeaderSizeBytes, H.Size - HeaderSizeBytes, bmp::rule::InfoHeaderCut);
    const TLeFields F(std::span<const std::uint8_t>(Bytes).first(H.Size));

    std::uint16_t Planes;
    std::int32_t RawHeight;
    if (H.Size == CoreHeaderSize) {
        H.Core = true;
        H.Width = F.U16(CoreWidthAt);
        RawHeight = F.U16(CoreHeightAt);
        Planes = F.U16(CorePlanesAt);
        H.FileBitCount = F.U16(CoreBitCountAt);
    } else {
        H.Width = F.I32(WidthAt);
        RawHeight = F.I32(HeightAt);
        Planes = F.U16(PlanesAt);
        H.FileBitCount = F.U16(BitCountAt);
        H.Compression = F.U32(CompressionAt);
        H.ColoursUsed = F.U32(ColoursUsedAt);
    }
    // A negative height means top-down rows; its magnitude must be representable.
    if (RawHeight == std::numeric_limits<std::int32_t>::min())
        Invalid(bmp::rule::HeightRange);
    H.TopDown = RawHeight < 0;
    H.Height = RawHeight < 0 ? -RawHeight : RawHeight;
    H.BitCount = H.FileBitCount == 2 ? 4 : H.FileBitCount;
    Validate(H, Planes);

    if (H.FileBitCount == 16) {
        H.RedMask = 0x7C00;
        H.GreenMask = 0x03E0;
        H.BlueMask = 0x001F;
    } else if (H.FileBitCount == 32) {
        H.RedMask = 0xFF0000;
        H.GreenMask = 0x00FF00;
        H.BlueMask = 0x0000FF;
    }
    if (H.Compression == BI_BITFIELDS || H.Compression == BI_ALPHABITFIELDS) {
        // Headers of 52 bytes and more hold the colour masks (56 and more also the
        // alpha mask); a shorter one is followed by them.
        const std::size_t MaskCount = H.Compression == BI_ALPHABITFIELDS ? 4 : 3;
        const std::size_t InHeader = H.Size >= AlphaMaskHeaderSize ? 4 : H.Size >= RgbMasksHeaderSize ? 3 : 0;
        H.MasksAfterHeader = MaskBytes * (MaskCount - std::min(MaskCount, InHeader));
        if (InHeader >= 3) {
            H.RedMask = F.U32(RedMaskAt);
            H.GreenMask = F.U32(GreenMaskAt);
            H.BlueMask = F.U32(BlueMaskAt);
        }
    }
    return H;
}

// ---- Masks ---------------------------------------------------------------------

void ReadTrailingMasks(TStream& Stream, THeader& H)
{
    if (H.MasksAfterHeader == 0)
        return;
    std::array<std::uint8_t, 4 * MaskBytes> M{};
    ReadAll(Stream, M.data(), H.MasksAfterHeader, bmp::rule::MasksCut);
    if (H.Size < RgbMasksHeaderSize) {
        // The same order as in the longer headers, from the end of this one.
        const TLeFields F(M);
        H.RedMask = F.U32(RedMaskAt - InfoHeaderSize);
        H.GreenMask = F.U32(GreenMaskAt - InfoHeaderSize);
        H.BlueMask = F.U32(BlueMaskAt - InfoHeaderSize);
    }
    // Whatever else follows is the alpha mask: 24-bit storage has no alpha.
}

// ---- Colour table --------------------------------------------------------------

// Reads the table, pads it with black to the storage depth, and returns where the
// pixels start (relative to the start of the file).
std::int64_t ReadColourTable(TStream& Stream, const THeader& H, std::uint32_t PixelOffset, std::int64_t StreamLeft,
                             std::vector<TRGBQuad>& Palette)
{
    const std::int64_t EntrySize = H.Core ? CoreEntryBytes : EntryBytes;
    const std::int64_t TableStart = FileHeaderSize + H.Size + std::int64_t(H.MasksAfterHeader);
    const std::int64_t Depth = std::int64_t(1) << std::min(H.FileBitCount, 16);

    std::int64_t Entries = H.ColoursUsed;
    if (Entries != 0) {
        // A count the file states is part of its headers: it has to be there. This
        // also stops a count of millions in a small file (it is never allocated).
        if (TableStart + Entries * EntrySize > StreamLeft)
            CutShort(bmp::rule::ColourCount);
    } else if (H.FileBitCount <= 8) {
        Entries = Depth;
    }
    std::int64_t PixelStart = TableStart + Entries * EntrySize;
    // A sensible offset says where the pixels are; when it lies inside the table,
    // the table is shorter than its count says (OS/2 files have no count at all).
    if (PixelOffset >= TableStart) {
        PixelStart = PixelOffset;
        Entries = std::min(Entries, (PixelStart - TableStart) / EntrySize);
    }

    if (H.FileBitCount > 8)
        return PixelStart;  // a table beside direct colours is only a display hint
    Palette.assign(std::size_t(1) << H.BitCount, TRGBQuad{});
    // Entries past the depth cannot be indexed; they are skipped with the offset.
    const std::size_t Used = std::size_t(std::min(Entries, Depth));
    std::vector<std::uint8_t> Raw(Used * std::size_t(EntrySize));
    ReadAll(Stream, Raw.data(), Raw.size(), bmp::rule::TableCut);
    for (std::size_t I = 0; I < Used; ++I) {
        const std::uint8_t* E = Raw.data() + I * std::size_t(EntrySize);
        Palette[I] = TRGBQuad{E[0], E[1], E[2], 0};
    }
    return PixelStart;
}

// ---- Pixels --------------------------------------------------------------------

// Uncompressed rows at the storage depth. The file's rows have the storage's
// stride, so bottom-up data is one read straight into the storage. Top-down data
// comes through a cache-sized buffer, a block of rows per read, each row copied
// to its flipped place: far fewer read calls than a row at a time, and the
// storage is written only once. Whatever the stream does not supply is zeroed.
void ReadRows(TStream& Stream, TDib& Dib, bool TopDown)
{
    if (!TopDown) {
        const std::size_t Got = Stream.Read(Dib.Bits.get(), Dib.SizeInBytes());
        std::memset(Dib.Bits.get() + Got, 0, Dib.SizeInBytes() - Got);
        return;
    }
    const std::size_t Stride = std::size_t(Dib.Stride);
    const std::size_t Height = std::size_t(Dib.Height);
    const std::size_t BlockRows = std::clamp<std::size_t>((256 << 10) / Stride, 1, Height);
    std::vector<std::uint8_t> Block(BlockRows * Stride);
    for (std::size_t Y = 0; Y < Height;) {
        const std::size_t Rows = std::min(BlockRows, Height - Y);
        const std::size_t Got = Stream.Read(Block.data(), Rows * Stride);
        std::memset(Block.data() + Got, 0, Rows * Stride - Got);
        for (std::size_t I = 0; I < Rows; ++I)
            std::memcpy(Dib.Row(std::int32_t(Y + I)), Block.data() + I * Stride, Stride);
        Y += Rows;
        if (Got < Rows * Stride) {
            // The rows not reached lie below in memory, from the start of the storage.
            std::memset(Dib.Bits.get(), 0, (Height - Y) * Stride);
            return;
        }
    }
}

// 2-bit rows, widened to one index per nibble.
void ReadRows2(TStream& Stream, TDib& Dib, bool TopDown)
{
    const std::size_t FileStride = std::size_t(TDib::StrideFor(Dib.Width, 2));
    const std::size_t OutBytes = (std::size_t(Dib.Width) + 1) / 2;
    std::vector<std::uint8_t> Line(FileStride);
    std::memset(Dib.Bits.get(), 0, Dib.SizeInBytes());
    for (std::int32_t I = 0; I < Dib.Height; ++I) {
        const std::size_t Got = Stream.Read(Line.data(), FileStride);
        std::memset(Line.data() + Got, 0, FileStride - Got);
        std::uint8_t* Out = TopDown ? Dib.Row(I) : Dib.Bits.get() + std::size_t(I) * std::size_t(Dib.Stride);
        // Each file byte holds four indices, high bits first: two storage bytes.
        for (std::size_t X = 0; X < OutBytes; ++X) {
            const std::uint8_t B = Line[X / 2];
            const int Pair = (X % 2 == 0) ? (B >> 4) : (B & 0x0F);
            Out[X] = std::uint8_t((((Pair >> 2) & 3) << 4) | (Pair & 3));
        }
        if (Got < FileStride)
            return;
    }
}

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
        while (FLen < FBuf.size() && !FEnded) {
            const std::size_t Got = FStream.Read(FBuf.data() + FLen, FBuf.size() - FLen);
            FEnded = Got == 0;
            FLen += Got;
        }
        return FBuf.data();
    }
    const std::uint8_t* End() const { return FBuf.data() + FLen; }
    // The end of the buffer, read or not: a wide copy may take bytes up to it.
    const std::uint8_t* BufferEnd() const { return FBuf.data() + FBuf.size(); }
    bool Ended() const { return FEnded; }

private:
    TStream& FStream;
    std::array<std::uint8_t, 8192> FBuf{};
    std::size_t FLen = 0;
    bool FEnded = false;
};

// Runs are short as a rule, and their lengths vary without pattern, so a branch on
// the length would mostly be mispredicted. A run of at most 32 bytes is written as
// one 32-byte store where the row has room for it. What that writes past the run
// lies within the 33 bytes after the decoder's place (with, in RLE4, the low nibble
// of the byte it is in): it is painted over by the runs that follow, or cleared
// before the decoder moves on without painting. The bytes beyond stay as zeroed.
constexpr std::size_t WideStore = 32;
constexpr std::size_t Ahead = WideStore + 1;

// Clears what may have been written past pixel X of the row before the decoder
// leaves it.
template <bool Four>
inline void ClearAhead(std::uint8_t* Row, std::size_t Stride, std::int64_t X)
{
    const std::size_t From = std::size_t(Four ? (X + 1) / 2 : X);
    if (Four && X % 2 != 0)
        Row[X / 2] &= 0xF0;
    std::memset(Row + From, 0, std::min(Ahead, Stride - From));
}

// Copies N bytes from S to row byte At, S having SourceRoom bytes of buffer.
inline void CopyBytes(std::uint8_t* Row, std::size_t Stride, std::size_t At, const std::uint8_t* S, std::size_t N,
                      std::size_t SourceRoom)
{
    if (N <= WideStore && Stride - At >= WideStore && SourceRoom >= WideStore)
        std::memcpy(Row + At, S, WideStore);
    else
        std::memcpy(Row + At, S, N);
}

// RLE4 absolute run of N > 0 pixels at pixel At, packed high nibble first.
void CopyNibbles(std::uint8_t* Row, std::size_t Stride, std::int64_t At, const std::uint8_t* Source,
                 std::size_t SourceRoom, std::int64_t N)
{
    if (At % 2 == 0) {
        // Whole bytes: the last one's low nibble, when the run ends inside it, is
        // written ahead like the bytes past a wide store.
        CopyBytes(Row, Stride, std::size_t(At / 2), Source, std::size_t(N + 1) / 2, SourceRoom);
        return;
    }
    // Shifted by one pixel: each row byte takes the low nibble of one source byte
    // and the high nibble of the next.
    std::uint8_t& First = Row[At / 2];
    First = std::uint8_t((First & 0xF0) | (Source[0] >> 4));
    const std::size_t Byte = std::size_t(At + 1) / 2;
    std::uint8_t* Out = Row + Byte;
    const std::size_t Whole = std::size_t(N) / 2;  // row bytes the run reaches, the last maybe half
    if constexpr (std::endian::native == std::endian::little) {
        // Seven row bytes a step: eight source bytes read as one big-endian number
        // and moved up by a nibble. Each step writes eight, one of them ahead.
        if (Stride - Byte >= Whole + 8 && SourceRoom >= Whole + 8) {
            for (std::size_t K = 0; K < Whole; K += 7) {
                std::uint64_t V;
                std::memcpy(&V, Source + K, 8);
                V = __builtin_bswap64(__builtin_bswap64(V) << 4);
                std::memcpy(Out + K, &V, 8);
            }
            return;
        }
    }
    // The last byte's low nibble (past the run when N is even) is written ahead.
    for (std::size_t K = 0; K < Whole; ++K)
        Out[K] = std::uint8_t((Source[K] << 4) | (Source[K + 1] >> 4));
}

// RLE8 and RLE4 into zeroed bottom-up storage, each run written straight into its
// row. Every write is clipped to the picture, and a stream that ends before its
// end-of-bitmap code just stops: pixels never painted keep index 0.
template <bool Four>
void DecodeRle(TStream& Stream, TDib& Dib)
{
    TByteSource In(Stream);
    const std::int64_t W = Dib.Width, H = Dib.Height;
    const std::size_t Stride = std::size_t(Dib.Stride);
    // The last row byte a wide store may start at: in RLE4 it comes after the
    // byte the run starts in.
    const std::int64_t WideLast = std::int64_t(Stride) - std::int64_t(WideStore) - (Four ? 1 : 0);
    std::int64_t X = 0, Y = 0;  // stored rows, the bottom one first
    std::uint8_t* Row = Dib.Bits.get();
    auto MoveTo = [&](std::int64_t NewY) {
        Y = NewY;
        Row = Dib.Bits.get() + std::min(Y, H - 1) * Dib.Stride;
    };
    const std::uint8_t* P = In.Refill(In.End());
    const std::uint8_t* E = In.End();
    // RLE4 at an odd pixel: the high nibble of its byte, as painted. Kept here, so
    // that a run need not read back the byte just stored.
    std::uint8_t Left = 0;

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
            // Encoded run; RLE4 alternates the two nibbles of Value.
            const std::int64_t End = X + Count;
            if constexpr (Four) {
                // The byte the run starts in, then 32 whole bytes: 64 pixels and more.
                // Starting on its low nibble, the run's pairs of pixels are swapped.
                const std::int64_t Byte = X / 2;
                if (Count <= 2 * WideStore && Byte <= WideLast && End <= W) {
                    // Chosen by masks: the start's parity follows no pattern.
                    const std::uint8_t Odd = std::uint8_t(-(X & 1));
                    const std::uint8_t Swapped = std::uint8_t((Value >> 4) | (Value << 4));
                    Row[Byte] = std::uint8_t((Value & ~Odd) | ((Left | (Value >> 4)) & Odd));
                    std::memset(Row + Byte + 1, std::uint8_t(Value ^ ((Value ^ Swapped) & Odd)), WideStore);
                    // The run's last pixel: the first nibble after an odd count.
                    Left = std::uint8_t((Value << (4 * (~Count & 1))) & 0xF0);
                    X = End;
                    continue;
                }
            } else {
                if (Count <= WideStore && X <= WideLast && End <= W) {
                    std::memset(Row + X, Value, WideStore);
                    X = End;
                    continue;
                }
            }
            // Long runs, and runs near the row's end: exactly their bytes. Past the
            // edge, nothing more is drawn in this row.
            const std::int64_t N = std::min(End, W) - X;
            if (N <= 0)
                continue;
            if constexpr (Four) {
                std::int64_t At = X;
                std::uint8_t Pattern = Value;
                if (At % 2 != 0) {
                    std::uint8_t& B = Row[At / 2];
                    B = std::uint8_t((B & 0xF0) | (Value >> 4));
                    Pattern = std::uint8_t((Value >> 4) | (Value << 4));
                    ++At;
                }
                // Whole bytes from At; a low nibble past the run is written ahead.
                std::memset(Row + At / 2, Pattern, std::size_t(X + N - At + 1) / 2);
            } else {
                std::memset(Row + X, Value, std::size_t(N));
            }
            X += N;
            if (Four && X % 2 != 0)
                Left = Row[X / 2] & 0xF0;
            continue;
        }
        if (Value == RleEndOfLine) {
            ClearAhead<Four>(Row, Stride, X);
            X = 0;
            MoveTo(Y + 1);
        } else if (Value == RleEndOfBitmap) {
            break;
        } else if (Value == RleDelta) {  // right and up by two unsigned bytes
            if (E - P < 2)
                break;
            ClearAhead<Four>(Row, Stride, X);
            X = std::min<std::int64_t>(X + P[0], W);
            MoveTo(Y + P[1]);
            P += 2;
        } else {  // absolute run of Value indices, padded to a 16-bit boundary
            const std::int64_t Pixels = Value;
            const std::size_t Bytes = std::size_t(Four ? (Pixels + 1) / 2 : Pixels);
            const std::size_t Padded = Bytes + Bytes % 2;
            const std::size_t Got = std::min(Padded, std::size_t(E - P));
            // A run cut short paints the pixels of the bytes that are there.
            const std::int64_t GotPixels = Four ? 2 * std::int64_t(Got) : std::int64_t(Got);
            const std::int64_t N = std::min({Pixels, GotPixels, W - X});
            const std::size_t SourceRoom = std::size_t(In.BufferEnd() - P);
            if (N > 0) {
                if constexpr (Four)
                    CopyNibbles(Row, Stride, X, P, SourceRoom, N);
                else
                    CopyBytes(Row, Stride, std::size_t(X), P, std::size_t(N), SourceRoom);
            }
            if (Got < Padded) {
                X += std::max<std::int64_t>(N, 0);
                break;
            }
            P += Padded;
            X = std::min(X + Pixels, W);
        }
        if (Y >= H)
            return;
        if (Four && X % 2 != 0)
            Left = Row[X / 2] & 0xF0;
    }
    ClearAhead<Four>(Row, Stride, X);
}

}  // namespace

std::optional<TDib> ReadBmp(TStream& Stream, TSpareStorage* Spare)
{
    // Offsets in the file count from where it starts in the stream.
    const std::int64_t Start = Stream.Position();
    const std::int64_t StreamLeft = Stream.Size() - Start;
    if (StreamLeft <= 0)
        return std::nullopt;

    const std::optional<std::uint32_t> PixelOffset = ReadFileHeader(Stream);
    if (!PixelOffset)
        return std::nullopt;
    THeader H = ReadInfoHeader(Stream);
    ReadTrailingMasks(Stream, H);

    TDib Dib;
    Dib.Width = H.Width;
    Dib.Height = H.Height;
    Dib.BitCount = H.BitCount;
    Dib.Stride = std::int32_t(TDib::StrideFor(H.Width, H.BitCount));
    Dib.RedMask = H.RedMask;
    Dib.GreenMask = H.GreenMask;
    Dib.BlueMask = H.BlueMask;
    const std::int64_t PixelStart = ReadColourTable(Stream, H, *PixelOffset, StreamLeft, Dib.Palette);
    Stream.SetPosition(Start + PixelStart);

    // Only now are the sizes known to fit; the storage is filled (or zeroed) below.
    const bool Reused = Spare && Spare->Bits && Spare->Size == Dib.SizeInBytes();
    if (Reused)
        Dib.Bits = std::move(Spare->Bits);
    else
        Dib.Bits = std::make_unique_for_overwrite<std::uint8_t[]>(Dib.SizeInBytes());
    try {
        if (H.Compression == BI_RLE8 || H.Compression == BI_RLE4) {
            std::memset(Dib.Bits.get(), 0, Dib.SizeInBytes());
            if (H.Compression == BI_RLE4)
                DecodeRle<true>(Stream, Dib);
            else
                DecodeRle<false>(Stream, Dib);
        } else if (H.FileBitCount == 2) {
            ReadRows2(Stream, Dib, H.TopDown);
        } else {
            ReadRows(Stream, Dib, H.TopDown);
        }
    } catch (...) {
        if (Reused)
            Spare->Bits = std::move(Dib.Bits);
        throw;
    }
    return Dib;
}
