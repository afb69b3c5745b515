#include <pixelsheet/graphics/Bmp.h>

#include <pixelsheet/rtl/Exception.h>

#include "Bands.h"
#include "Rle.h"
#include "RowConverter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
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

// A large picture's rows are read in bands, one a thread, each band at its own
// offset in the stream, where the stream reads at offsets: the system then copies
// the file's bytes on every thread, and each thread is the first to touch the
// storage it fills. The bytes come out as one read after the other would give
// them: whatever lies past the end of the stream is zero.
struct TBandSource {
    TStream& Stream;
    std::int64_t Origin;  // the first row's offset in the stream
    std::int64_t Avail;   // bytes the stream has from there
    std::size_t Stride;   // of the file's rows

    static TBandSource At(TStream& Stream, std::size_t Stride)
    {
        const std::int64_t Origin = Stream.Position();
        return {Stream, Origin, std::max<std::int64_t>(0, Stream.Size() - Origin), Stride};
    }
    // File rows First .. First + Count - 1 into Out, one after the other.
    void Read(std::size_t First, std::size_t Count, std::uint8_t* Out) const
    {
        const std::int64_t From = std::int64_t(First * Stride);
        const std::size_t Want = Count * Stride;
        const std::size_t Have =
            From >= Avail ? 0 : std::size_t(std::min<std::int64_t>(std::int64_t(Want), Avail - From));
        const std::size_t Got = Have == 0 ? 0 : Stream.ReadAt(Origin + From, Out, Have);
        std::memset(Out + Got, 0, Want - Got);
    }
    // The stream's position after the rows, as reading them in turn leaves it.
    void Done(std::size_t Rows) const
    {
        Stream.SetPosition(Origin + std::min<std::int64_t>(std::int64_t(Rows * Stride), Avail));
    }
};

// Bands for a picture of Bytes bytes read and written: 1 where the stream cannot
// read at offsets.
int BandsFor(const TStream& Stream, std::size_t Bytes)
{
    return Stream.ReadsAt() ? bands::PartsFor(std::int64_t(Bytes)) : 1;
}

// Blocks of file rows, one a band, in one buffer: a block on one thread as the
// reading has always had it, on several half that, so that eight bands' blocks
// together lie on one huge page rather than each on one of its own.
struct TBandBlocks {
    std::size_t Rows = 0, Bytes = 0;  // a block's, its bytes a multiple of 64
    TStorage Buffer;

    TBandBlocks(std::size_t Stride, std::size_t Height, int Parts)
    {
        const std::size_t Block = Parts > 1 ? bands::BlockBytes() / 2 : bands::BlockBytes();
        const std::size_t Band = (Height + std::size_t(Parts) - 1) / std::size_t(Parts);
        Rows = std::clamp<std::size_t>(Block / Stride, 1, Band);
        Bytes = (Rows * Stride + 63) & ~std::size_t(63);
        Buffer = NewBuffer(Bytes * std::size_t(Parts));
    }
    std::uint8_t* operator[](int Part) const { return Buffer.get() + std::size_t(Part) * Bytes; }
};

// Uncompressed rows at the storage depth, in bands (see TBandSource): a bottom-up
// band straight into its place, a top-down one through a block, each row copied
// to its flipped place.
void ReadRowsInBands(TStream& Stream, TDib& Dib, bool TopDown, int Parts)
{
    const std::size_t Stride = std::size_t(Dib.Stride);
    const std::size_t Height = std::size_t(Dib.Height);
    const TBandSource Source = TBandSource::At(Stream, Stride);
    std::optional<TBandBlocks> Blocks;
    if (TopDown)
        Blocks.emplace(Stride, Height, Parts);
    bands::InBands(std::int64_t(Height), Parts, [&](int Part, std::int64_t Begin, std::int64_t End) {
        const std::size_t First = std::size_t(Begin), Last = std::size_t(End);
        if (!TopDown) {
            Source.Read(First, Last - First, Dib.Bits.get() + First * Stride);
            return;
        }
        std::uint8_t* const Block = (*Blocks)[Part];
        for (std::size_t Y = First; Y < Last;) {
            const std::size_t Count = std::min(Blocks->Rows, Last - Y);
            Source.Read(Y, Count, Block);
            for (std::size_t I = 0; I < Count; ++I)
                std::memcpy(Dib.Row(std::int32_t(Y + I)), Block + I * Stride, Stride);
            Y += Count;
        }
    });
    Source.Done(Height);
}

// Uncompressed rows at the storage depth. The file's rows have the storage's
// stride, so bottom-up data is one read straight into the storage, and top-down
// data one read of pieces, each row into its flipped place. Whatever the stream
// does not supply is zeroed.
void ReadRows(TStream& Stream, TDib& Dib, bool TopDown)
{
    if (const int Parts = BandsFor(Stream, Dib.SizeInBytes()); Parts > 1) {
        ReadRowsInBands(Stream, Dib, TopDown, Parts);
        return;
    }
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

// The pixels into Dib's storage, at its own depth.
void ReadPixelsOf(TStream& Stream, const THeader& H, TDib& Dib)
{
    // Only now are the sizes known to fit; the storage is filled (or zeroed) below.
    Dib.Bits = NewStorage(Dib.SizeInBytes());
    if (H.Compression == BI_RLE8 || H.Compression == BI_RLE4) {
        bmp::ReadRleRows(Stream, H.Compression == BI_RLE4, Dib);
    } else if (H.FileBitCount == 2) {
        ReadRows2(Stream, Dib, H.TopDown);
    } else {
        ReadRows(Stream, Dib, H.TopDown);
    }
}

// File row S converted into its place D in the 24-bit storage, the row's padding
// zeroed; a 2-bit row is first widened in Wide to the 4-bit indices the converter
// takes.
inline void ConvertFileRow(const TRowConverter& Rows, const THeader& H, std::int32_t Width, const std::uint8_t* S,
                           std::uint8_t* Wide, std::uint8_t* D, std::size_t Pad)
{
    if (H.FileBitCount == 2) {
        WidenRow2(S, Wide, Width);
        S = Wide;
    }
    Rows(S, D, Width);
    std::memset(D + 3 * std::size_t(Width), 0, Pad);
}

// Uncompressed rows below 24 bits or at 32, converted as they arrive: a block of
// file rows at a time comes through a buffer that stays in the processor's cache,
// and each row is converted from there into its place in the 24-bit storage.
// What the stream does not supply converts as zero bytes would, as in the storage
// of the file's depth.
TDib ReadRowsAt24OnOneThread(TStream& Stream, const THeader& H, const TDib& File)
{
    const TRowConverter Rows(File);
    const std::size_t FileStride = std::size_t(TDib::StrideFor(H.Width, H.FileBitCount));
    const std::size_t Height = std::size_t(H.Height);
    const std::size_t BlockRows = std::clamp<std::size_t>(bands::BlockBytes() / FileStride, 1, Height);
    // Every byte is read or cleared before it is converted: no need to zero it first.
    const TStorage BlockBytes = NewBuffer(BlockRows * FileStride);
    std::uint8_t* const Block = BlockBytes.get();
    // 2-bit rows are widened to the 4-bit indices the converter takes.
    std::vector<std::uint8_t> Wide(H.FileBitCount == 2 ? std::size_t(File.Stride) : 0);
    TDib Out = Empty24(File);
    Out.Bits = NewStorage(Out.SizeInBytes());

    const std::size_t Used = 3 * std::size_t(File.Width), Pad = std::size_t(Out.Stride) - Used;
    // File row I's place: the file's first row is the picture's bottom one, unless top-down.
    auto Place = [&](std::size_t I) { return Out.Row(std::int32_t(H.TopDown ? I : Height - 1 - I)); };
    auto Convert = [&](const std::uint8_t* S, std::size_t I) {
        ConvertFileRow(Rows, H, File.Width, S, Wide.data(), Place(I), Pad);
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

// The same in bands (see TBandSource), each band through its own block, for a
// large picture.
TDib ReadRowsAt24InBands(TStream& Stream, const THeader& H, const TDib& File, int Parts)
{
    const TRowConverter Rows(File);
    const std::size_t FileStride = std::size_t(TDib::StrideFor(H.Width, H.FileBitCount));
    const std::size_t Height = std::size_t(H.Height);
    const TBandBlocks Blocks(FileStride, Height, Parts);
    std::vector<std::uint8_t> Wide(H.FileBitCount == 2 ? std::size_t(Parts) * std::size_t(File.Stride) : 0);
    TDib Out = Empty24(File);
    Out.Bits = NewStorage(Out.SizeInBytes());

    const std::size_t Used = 3 * std::size_t(File.Width), Pad = std::size_t(Out.Stride) - Used;
    const TBandSource Source = TBandSource::At(Stream, FileStride);
    bands::InBands(std::int64_t(Height), Parts, [&](int Part, std::int64_t Begin, std::int64_t End) {
        std::uint8_t* const Block = Blocks[Part];
        std::uint8_t* const W = Wide.data() + std::size_t(Part) * std::size_t(File.Stride);
        for (std::size_t Y = std::size_t(Begin); Y < std::size_t(End);) {
            const std::size_t Count = std::min(Blocks.Rows, std::size_t(End) - Y);
            Source.Read(Y, Count, Block);
            for (std::size_t I = 0; I < Count; ++I)
                ConvertFileRow(Rows, H, File.Width, Block + I * FileStride, W,
                               Out.Row(std::int32_t(H.TopDown ? Y + I : Height - 1 - (Y + I))), Pad);
            Y += Count;
        }
    });
    Source.Done(Height);
    return Out;
}

TDib ReadRowsAt24(TStream& Stream, const THeader& H, const TDib& File)
{
    const std::size_t FileBytes = std::size_t(TDib::StrideFor(H.Width, H.FileBitCount)) * std::size_t(H.Height);
    const int Parts = BandsFor(Stream, FileBytes + Empty24(File).SizeInBytes());
    return Parts > 1 ? ReadRowsAt24InBands(Stream, H, File, Parts) : ReadRowsAt24OnOneThread(Stream, H, File);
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
        return bmp::ReadRleAt24(FStream, H.Compression == BI_RLE4, FLayout);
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
