#include <pixelsheet/graphics/Bmp.h>

#include <pixelsheet/rtl/Exception.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <vector>

namespace pixelsheet {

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

}  // namespace

namespace bmp {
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
}  // namespace bmp

namespace {

using bmp::THeader;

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
// stride, so bottom-up data is one read straight into the storage, and top-down
// data one read of pieces, each row into its flipped place. Whatever the stream
// does not supply is zeroed.
void ReadRows(TStream& Stream, TDib& Dib, bool TopDown)
{
    if (!TopDown) {
        const std::size_t Got = Stream.Read(Dib.Bits.get(), Dib.SizeInBytes());
        std::memset(Dib.Bits.get() + Got, 0, Dib.SizeInBytes() - Got);
        return;
    }
    // Top-down: each file row read straight into its place, from the top row of
    // the picture (the last in memory) down.
    const std::size_t Stride = std::size_t(Dib.Stride);
    const std::size_t Height = std::size_t(Dib.Height);
    const std::size_t Got = Stream.ReadPieces(Dib.Row(0), -std::ptrdiff_t(Stride), Height, Stride);
    const std::size_t Whole = Got / Stride;
    if (Whole < Height) {
        // The rest of the row cut short, and the rows not reached, which lie below
        // it in memory from the start of the storage.
        const std::size_t Part = Got % Stride;
        std::memset(Dib.Row(std::int32_t(Whole)) + Part, 0, Stride - Part);
        std::memset(Dib.Bits.get(), 0, (Height - 1 - Whole) * Stride);
    }
}

// One 2-bit row of Width pixels as 4-bit indices, one a nibble.
void WidenRow2(const std::uint8_t* Line, std::uint8_t* Out, std::int32_t Width)
{
    // Each file byte holds four indices, high bits first: two storage bytes.
    const std::size_t OutBytes = (std::size_t(Width) + 1) / 2;
    for (std::size_t X = 0; X < OutBytes; ++X) {
        const std::uint8_t B = Line[X / 2];
        const int Pair = (X % 2 == 0) ? (B >> 4) : (B & 0x0F);
        Out[X] = std::uint8_t((((Pair >> 2) & 3) << 4) | (Pair & 3));
    }
}

// 2-bit rows, widened to one index per nibble.
void ReadRows2(TStream& Stream, TDib& Dib, bool TopDown)
{
    const std::size_t FileStride = std::size_t(TDib::StrideFor(Dib.Width, 2));
    std::vector<std::uint8_t> Line(FileStride);
    std::memset(Dib.Bits.get(), 0, Dib.SizeInBytes());
    for (std::int32_t I = 0; I < Dib.Height; ++I) {
        const std::size_t Got = Stream.Read(Line.data(), FileStride);
        std::memset(Line.data() + Got, 0, FileStride - Got);
        WidenRow2(Line.data(), TopDown ? Dib.Row(I) : Dib.Bits.get() + std::size_t(I) * std::size_t(Dib.Stride),
                  Dib.Width);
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

// The pixels into Dib's storage, at its own depth.
void ReadPixelsOf(TStream& Stream, const THeader& H, TDib& Dib)
{
    // Only now are the sizes known to fit; the storage is filled (or zeroed) below.
    Dib.Bits = NewStorage(Dib.SizeInBytes());
    if (H.Compression == BI_RLE8 || H.Compression == BI_RLE4) {
        if (H.Compression == BI_RLE4) {
            TIndexRows<true> Rows{Dib};
            DecodeRle<true>(Stream, Dib.Width, Dib.Height, std::size_t(Dib.Stride), Rows);
        } else {
            TIndexRows<false> Rows{Dib};
            DecodeRle<false>(Stream, Dib.Width, Dib.Height, std::size_t(Dib.Stride), Rows);
        }
    } else if (H.FileBitCount == 2) {
        ReadRows2(Stream, Dib, H.TopDown);
    } else {
        ReadRows(Stream, Dib, H.TopDown);
    }
}

// Uncompressed rows below 24 bits or at 32, converted as they arrive: a block of
// file rows at a time comes through a buffer that stays in the processor's cache,
// and each row is converted from there into its place in the 24-bit storage.
// What the stream does not supply converts as zero bytes would, as in the storage
// of the file's depth.
TDib ReadRowsAt24(TStream& Stream, const THeader& H, const TDib& File)
{
    const TRowConverter Rows(File);
    const std::size_t FileStride = std::size_t(TDib::StrideFor(H.Width, H.FileBitCount));
    const std::size_t Height = std::size_t(H.Height);
    const std::size_t BlockRows = std::clamp<std::size_t>((512 << 10) / FileStride, 1, Height);
    // Every byte is read or cleared before it is converted: no need to zero it first.
    const TStorage BlockBytes = NewBuffer(BlockRows * FileStride);
    std::uint8_t* const Block = BlockBytes.get();
    // 2-bit rows are widened to the 4-bit indices the converter takes.
    std::vector<std::uint8_t> Wide(H.FileBitCount == 2 ? std::size_t(File.Stride) : 0);
    TDib Out;
    Out.Width = File.Width;
    Out.Height = File.Height;
    Out.Stride = std::int32_t(TDib::StrideFor(File.Width, 24));
    Out.Bits = NewStorage(Out.SizeInBytes());

    const std::size_t Used = 3 * std::size_t(File.Width), Pad = std::size_t(Out.Stride) - Used;
    // File row I's place: the file's first row is the picture's bottom one, unless top-down.
    auto Place = [&](std::size_t I) { return Out.Row(std::int32_t(H.TopDown ? I : Height - 1 - I)); };
    auto Convert = [&](const std::uint8_t* S, std::size_t I) {
        std::uint8_t* D = Place(I);
        if (H.FileBitCount == 2) {
            WidenRow2(S, Wide.data(), File.Width);
            S = Wide.data();
        }
        Rows(S, D, File.Width);
        std::memset(D + Used, 0, Pad);
    };
    for (std::size_t Y = 0; Y < Height;) {
        const std::size_t Count = std::min(BlockRows, Height - Y);
        const std::size_t Got = Stream.Read(Block, Count * FileStride);
        std::memset(Block + Got, 0, Count * FileStride - Got);
        for (std::size_t I = 0; I < Count; ++I)
            Convert(Block + I * FileStride, Y + I);
        Y += Count;
        if (Got < Count * FileStride) {
            // Every row not reached is the same converted row of zeros.
            if (Y < Height) {
                std::memset(Block, 0, FileStride);
                Convert(Block, Y);
                for (std::size_t I = Y + 1; I < Height; ++I)
                    std::memcpy(Place(I), Place(Y), std::size_t(Out.Stride));
            }
            break;
        }
    }
    return Out;
}

// RLE straight into 24-bit storage: each row converted from the decoder's line,
// one index a byte, by way of a 256-entry table.
TDib DecodeRleAt24(TStream& Stream, const THeader& H, const TDib& File)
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
    if (H.Compression == BI_RLE4) {
        TConvertedRows<true> Target{Out, Rows, Blank};
        DecodeRle<true>(Stream, Out.Width, Out.Height, std::size_t(File.Stride), Target);
    } else {
        TConvertedRows<false> Target{Out, Rows, Blank};
        DecodeRle<false>(Stream, Out.Width, Out.Height, std::size_t(File.Stride), Target);
    }
    return Out;
}

}  // namespace

TBmpReader::TBmpReader(TStream& Stream) : FStream(Stream), FHeader(std::make_unique<THeader>())
{
    // Offsets in the file count from where it starts in the stream.
    const std::int64_t Start = Stream.Position();
    const std::int64_t StreamLeft = Stream.Size() - Start;
    if (StreamLeft <= 0)
        return;
    const std::optional<std::uint32_t> PixelOffset = ReadFileHeader(Stream);
    if (!PixelOffset)
        return;
    THeader& H = *FHeader;
    H = ReadInfoHeader(Stream);
    ReadTrailingMasks(Stream, H);

    FLayout.Width = H.Width;
    FLayout.Height = H.Height;
    FLayout.BitCount = H.BitCount;
    FLayout.Stride = std::int32_t(TDib::StrideFor(H.Width, H.BitCount));
    FLayout.RedMask = H.RedMask;
    FLayout.GreenMask = H.GreenMask;
    FLayout.BlueMask = H.BlueMask;
    const std::int64_t PixelStart = ReadColourTable(Stream, H, *PixelOffset, StreamLeft, FLayout.Palette);
    Stream.SetPosition(Start + PixelStart);
    FHasPicture = true;
}

TBmpReader::~TBmpReader() = default;

TDib TBmpReader::ReadPixels()
{
    TDib Dib = FLayout.Clone();
    ReadPixelsOf(FStream, *FHeader, Dib);
    return Dib;
}

TDib TBmpReader::ReadPixelsAt24()
{
    const THeader& H = *FHeader;
    if (H.BitCount == 24)
        return ReadPixels();
    if (H.Compression == BI_RLE8 || H.Compression == BI_RLE4)
        return DecodeRleAt24(FStream, H, FLayout);
    return ReadRowsAt24(FStream, H, FLayout);
}

std::optional<TDib> ReadBmp(TStream& Stream)
{
    TBmpReader Reader(Stream);
    if (!Reader.HasPicture())
        return std::nullopt;
    return Reader.ReadPixels();
}

}  // namespace pixelsheet
