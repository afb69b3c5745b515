#pragma once
// Small shared types of the graphics layer: rectangles, colours, the object base
// and the notification callback type.

#include <algorithm>
#include <cstdint>
#include <functional>

namespace pixelsheet {

class TObject {
public:
    virtual ~TObject() = default;
};

// A callback that takes the object raising the event.
using TNotifyEvent = std::function<void(TObject* Sender)>;

struct TPoint {
    std::int32_t X = 0, Y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

// Half-open rectangle: Left <= x < Right, Top <= y < Bottom.
struct TRect {
    std::int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;

    constexpr std::int32_t Width() const { return Right - Left; }
    constexpr std::int32_t Height() const { return Bottom - Top; }
    constexpr bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    constexpr bool Contains(std::int32_t X, std::int32_t Y) const
    {
        return X >= Left && X < Right && Y >= Top && Y < Bottom;
    }
    friend bool operator==(const TRect&, const TRect&) = default;
};

constexpr TRect Rect(std::int32_t Left, std::int32_t Top, std::int32_t Right, std::int32_t Bottom)
{
    return TRect{Left, Top, Right, Bottom};
}
constexpr TRect Bounds(std::int32_t Left, std::int32_t Top, std::int32_t Width, std::int32_t Height)
{
    return TRect{Left, Top, Left + Width, Top + Height};
}
constexpr TRect Intersect(const TRect& A, const TRect& B)
{
    TRect R{std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right), std::min(A.Bottom, B.Bottom)};
    if (R.IsEmpty())
        return TRect{};
    return R;
}
// Smallest rectangle holding both; an empty rectangle adds nothing.
constexpr TRect Union(const TRect& A, const TRect& B)
{
    if (A.IsEmpty())
        return B;
    if (B.IsEmpty())
        return A;
    return TRect{std::min(A.Left, B.Left), std::min(A.Top, B.Top), std::max(A.Right, B.Right),
                 std::max(A.Bottom, B.Bottom)};
}

// A colour as 0x00BBGGRR, the layout of the classic colour constants.
using TColor = std::uint32_t;
constexpr TColor RGB(std::uint8_t R, std::uint8_t G, std::uint8_t B)
{
    return TColor(R) | (TColor(G) << 8) | (TColor(B) << 16);
}
constexpr std::uint8_t GetRValue(TColor C) { return std::uint8_t(C); }
constexpr std::uint8_t GetGValue(TColor C) { return std::uint8_t(C >> 8); }
constexpr std::uint8_t GetBValue(TColor C) { return std::uint8_t(C >> 16); }
inline constexpr TColor clBlack = RGB(0, 0, 0);
inline constexpr TColor clWhite = RGB(255, 255, 255);

}  // namespace pixelsheet
