#pragma once
// TPixelSheet: a bitmap that always holds 24-bit colour and reads and writes one
// pixel at a time, by column and row, in constant time, straight in its own
// bottom-up storage.
//
// Loading a picture of any depth converts it to 24 bits; after every change the
// sheet caches the address of its top row and its row length, so a pixel access
// costs one multiplication and a few additions. ReadPixel and WritePixel check
// nothing: keep 0 <= X < Width() and 0 <= Y < Height(), on a sheet that holds an
// image. (Debug builds assert it.)

#include <pixelsheet/graphics/Graphics.h>

#include <cassert>
#include <cstdint>
#include <cstring>
#include <string>

#pragma pack(push, 1)

namespace pixelsheet {
struct TPixel24 {
    std::uint8_t Blue = 0;
    std::uint8_t Green = 0;
    std::uint8_t Red = 0;
    friend bool operator==(const TPixel24&, const TPixel24&) = default;
};
#pragma pack(pop)
static_assert(sizeof(TPixel24) == 3, "TPixel24 is the three bytes of one 24-bit pixel");

class TPixelSheet : public TBitmap {
public:
    // An empty sheet. Construction reseeds the shared random generator from the
    // time of day, and about one time in five shows the component's credit notice
    // through the message-box service (rtl::SetMessageBoxHandler replaces it).
    TPixelSheet();

    TPixel24 ReadPixel(std::int32_t X, std::int32_t Y) const
    {
        const auto* S = reinterpret_cast<const TPixelByte*>(Address(X, Y));
        return TPixel24{std::uint8_t(S[0]), std::uint8_t(S[1]), std::uint8_t(S[2])};
    }
    void WritePixel(std::int32_t X, std::int32_t Y, TPixel24 Pixel)
    {
        // Pixels are accessed through a byte type of their own rather than as plain
        // chars: a char store may alias anything, the sheet's cached fields
        // included, which would make the compiler reload them and redo the row
        // arithmetic after every write. Reads use the same type so that a value
        // just written can be forwarded to the next read of it. The storage is an
        // unsigned char array, which provides storage for these bytes.
        auto* D = reinterpret_cast<TPixelByte*>(Address(X, Y));
        D[0] = TPixelByte(Pixel.Blue);
        D[1] = TPixelByte(Pixel.Green);
        D[2] = TPixelByte(Pixel.Red);
    }

    // The cached layout: first byte of row 0 (the top row; null until the first
    // change notification) and the bytes one stored row occupies.
    const std::uint8_t* RowZero() const { return FRowZero; }
    std::int32_t RowStride() const { return FRowStride; }

    // The text of the credit notice.
    static const std::string& CreditText();

    // Loads as every bitmap does. A sheet with no OnChange handler, of this class
    // itself, converts the rows to 24 bits as it reads them: nothing could see
    // them at the file's depth, and the file's rows are then never held whole.
    void LoadFromStream(TStream& Stream) override;

protected:
    // After the inherited notification: recompute the row length for 24 bits,
    // cache the top row's address, and ask for 24 bits (which, when the picture
    // is converted, runs this notification once more on the new storage).
    void Changed(TObject* Sender) override;

private:
    enum class TPixelByte : std::uint8_t {};

    std::uint8_t* Address(std::int32_t X, std::int32_t Y) const
    {
        assert(FRowZero != nullptr && X >= 0 && X < Width() && Y >= 0 && Y < Height());
        return FRowZero - std::ptrdiff_t(Y) * FRowStride + 3 * std::ptrdiff_t(X);
    }

    std::uint8_t* FRowZero = nullptr;
    std::int32_t FRowStride = 0;
};

}  // namespace pixelsheet
