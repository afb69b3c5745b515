// Pixel storage, on huge pages where it is large, and the bitmaps that hold it.

#include <pixelsheet/graphics/Dib.h>

#include "Bands.h"

#include <algorithm>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace pixelsheet {

namespace {
constexpr std::size_t HugePage = std::size_t(2) << 20;

// Size bytes on a 64-byte boundary; from Huge bytes up, on whole huge pages, from
// a 2 MB boundary to the next one. The pages are asked for, not sure: where the
// system refuses, they are small as before.
TStorage Allocate(std::size_t Size, [[maybe_unused]] std::size_t Huge)
{
#if defined(__linux__)
    if (Size >= Huge && Size <= std::size_t(MaxDibBytes)) {
        const std::size_t Whole = (Size + HugePage - 1) & ~(HugePage - 1);
        TStorage Storage(new (std::align_val_t(HugePage)) std::uint8_t[Whole], TStorageDelete{HugePage});
        ::madvise(Storage.get(), Whole, MADV_HUGEPAGE);
        return Storage;
    }
#endif
    return TStorage(new (std::align_val_t(StorageAlignment)) std::uint8_t[Size]);
}

// Size bytes from From (or zeros, where From is null) into new storage at To: for
// a large picture in bands of whole huge pages over a team, so that the pages'
// first touch, most of the time, is spread over the threads too.
void Fill(std::uint8_t* To, const std::uint8_t* From, std::size_t Size)
{
    auto Piece = [&](std::int64_t Begin, std::int64_t End) {
        const std::size_t At = std::size_t(Begin) * HugePage;
        const std::size_t N = std::min(std::size_t(End) * HugePage, Size) - At;
        if (From != nullptr)
            std::memcpy(To + At, From + At, N);
        else
            std::memset(To + At, 0, N);
    };
    const std::int64_t Pages = std::int64_t((Size + HugePage - 1) / HugePage);
    rtl::ForShares(Pages, bands::PartsFor(std::int64_t(From != nullptr ? 2 * Size : Size)), Piece);
}
}  // namespace

TStorage NewStorage(std::size_t Size) { return Allocate(Size, HugePage); }
TStorage NewBuffer(std::size_t Size) { return Allocate(Size, HugePage / 16); }

bool TDib::SizeFits(std::int64_t Width, std::int64_t Height, int BitCount)
{
    if (Width < 0 || Height < 0 || Width > MaxDibBytes || Height > MaxDibBytes)
        return false;
    const std::int64_t Own = StrideFor(Width, BitCount) * Height;
    const std::int64_t As24 = StrideFor(Width, 24) * Height;
    return Own <= MaxDibBytes && As24 <= MaxDibBytes;
}

TDib TDib::Create(std::int32_t Width, std::int32_t Height, int BitCount)
{
    TDib D;
    D.Width = Width;
    D.Height = Height;
    D.BitCount = BitCount;
    D.Stride = std::int32_t(StrideFor(Width, BitCount));
    if (BitCount <= 8)
        D.Palette.assign(std::size_t(1) << BitCount, TRGBQuad{});
    if (BitCount == 16) {
        D.RedMask = 0x7C00;
        D.GreenMask = 0x03E0;
        D.BlueMask = 0x001F;
    } else if (BitCount == 32) {
        D.RedMask = 0xFF0000;
        D.GreenMask = 0x00FF00;
        D.BlueMask = 0x0000FF;
    }
    D.Bits = NewStorage(D.SizeInBytes());
    Fill(D.Bits.get(), nullptr, D.SizeInBytes());
    return D;
}

TDib TDib::Clone() const
{
    TDib D;
    D.Width = Width;
    D.Height = Height;
    D.BitCount = BitCount;
    D.Stride = Stride;
    D.Palette = Palette;
    D.RedMask = RedMask;
    D.GreenMask = GreenMask;
    D.BlueMask = BlueMask;
    if (Bits) {
        D.Bits = NewStorage(SizeInBytes());
        Fill(D.Bits.get(), Bits.get(), SizeInBytes());
    }
    return D;
}

}  // namespace pixelsheet
