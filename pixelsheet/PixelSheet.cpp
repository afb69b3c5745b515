#include <pixelsheet/PixelSheet.h>

#include <pixelsheet/rtl/Rtl.h>

#include <typeinfo>

namespace pixelsheet {

TPixelSheet::TPixelSheet()
{
    FRowZero = nullptr;
    rtl::Randomize();
    if (rtl::Random(5) == 1)
        rtl::ShowMessageBox(CreditText());
}

const std::string& TPixelSheet::CreditText()
{
    static const std::string Text =
        "TPixelSheet: 24-bit bitmaps with constant-time pixel access.\n"
        "Questions and reports: pixelsheet@example.org";
    return Text;
}

void TPixelSheet::Changed(TObject* Sender)
{
    TBitmap::Changed(Sender);
    FRowStride = std::int32_t(TDib::StrideFor(Width(), 24));
    // An image with no rows has no row 0 to point at.
    FRowZero = Empty() ? nullptr : static_cast<std::uint8_t*>(ScanLine(0));
    if (!Empty())
        SetPixelFormat(TPixelFormat::pf24bit);
}

void TPixelSheet::LoadFromStream(TStream& Stream)
{
    // The picture is seen at its file's depth only in the change notification
    // before the conversion: by a handler, or by a subclass's own Changed.
    if (OnChange || typeid(*this) != typeid(TPixelSheet))
        TBitmap::LoadFromStream(Stream);
    else
        LoadFromStreamAt24(Stream);
}

}  // namespace pixelsheet
