#pragma once
// The five effects of the demonstration window, as functions over pixel sheets.
// Each touches pixels only through ReadPixel and WritePixel and never outside any
// of the pictures it is given. The window's handlers read their slider or draw
// their random numbers, call the effect, then present the display buffer.

#include "PixelSheet.h"

#include <cstdint>

namespace effects {

// Cross-fade from Landscape (Position 0) to Leafs (Position 100) into Display,
// over the area the three pictures share.
void CrossFade(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs, int Position);

// Tint of Landscape toward pale green (Blue 200, Green 255, Red 200) into Display:
// Position 100 is the landscape unchanged, 0 the flat colour.
void Tint(TPixelSheet& Display, const TPixelSheet& Landscape, int Position);

// In-place five-point cross average of Display, mixing samples of Display and of
// Landscape; the border one pixel wide is kept.
void Blur(TPixelSheet& Display, const TPixelSheet& Landscape);

// Screen blend of Lens over Display with the lens's top-left at (OriginX, OriginY).
void LightFlare(TPixelSheet& Display, const TPixelSheet& Lens, std::int32_t OriginX, std::int32_t OriginY);

// Where the flare goes: OriginX = Random(W - Wl), then OriginY = Random(H - Hl),
// exactly two draws.
struct TFlarePlace {
    std::int32_t X = 0, Y = 0;
};
TFlarePlace DrawFlarePlace(std::int32_t Width, std::int32_t Height, std::int32_t LensWidth, std::int32_t LensHeight);

// 10001 pixels of random colour at random places of the Width x Height area of
// Display, five draws each (x, y, Blue, Red, Green).
void Noise(TPixelSheet& Display, std::int32_t Width, std::int32_t Height);

}  // namespace effects
