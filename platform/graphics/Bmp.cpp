#include "graphics/Bmp.h"

#include "rtl/Exception.h"

std::optional<TDib> ReadBmp(TStream& Stream)
{
    if (Stream.Size() - Stream.Position() <= 0)
        return std::nullopt;
    throw EInvalidGraphic(rtl::msg::InvalidBitmap);
}
