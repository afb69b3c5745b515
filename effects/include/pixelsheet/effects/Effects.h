#pragma once
// The five effects of the demonstration window, as functions over pixel sheets.
// Each reads and writes the pictures' pixels where ReadPixel and WritePixel do,
// in their own storage (the vector blurs load and store whole runs of a row
// there), and never outside any of the pictures it is given: every effect clips
// itself to the pictures it reads and writes, so a missing (empty) or smaller
// picture shrinks the area instead of reaching past it. The window's handlers read their slider or draw
// their random numbers, call the effect, then present the display buffer.

#include <pixelsheet/PixelSheet.h>

#include <cstdint>

namespace pixelsheet::effects {

// How many threads the effects, the stretching copy and loading may use on large
// pictures: 0 (the default) lets the library decide (every processor the process
// may run on, and the calling thread alone where a call is too small for more to
// pay); 1 keeps everything on the calling thread; n uses at most n. The bytes
// are the same for any count, and every call returns only when its work is done.
// The noise always runs on the calling thread: its random draws come in order.
void SetThreads(int Count);

// Cross-fade from Landscape (Position 0) to Leafs (Position 100) into Display,
// over the area the three pictures share. Each channel is
// trunc(L * (p * c) + S * ((100 - p) * c)) in 80-bit extended arithmetic, with c
// the extended value nearest 0.01; pixels outside the shared area keep what they
// held. Positions outside 0..100 are taken as the nearer end.
void CrossFade(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs, int Position);

// Tint of Landscape toward pale green (Blue 200, Green 255, Red 200) into Display,
// over the area the two share: each channel is trunc(S * (p * c) + ((100 - p) * c) * T).
// Position 100 is the landscape unchanged, 0 the flat colour; positions outside
// 0..100 are taken as the nearer end.
void Tint(TPixelSheet& Display, const TPixelSheet& Landscape, int Position);

// In-place five-point cross average of Display, mixing samples of Display and of
// Landscape, over the area the two share; the border one pixel wide of that area
// is kept. Areas two pixels wide or high, or less, are left unchanged.
void Blur(TPixelSheet& Display, const TPixelSheet& Landscape);

// Screen blend of Lens over Display with the lens's top-left at (OriginX, OriginY):
// each channel d becomes d + ((255 - d) * l) div 255. Only the part of the lens
// that falls on Display is laid; an origin off the picture is allowed.
void LightFlare(TPixelSheet& Display, const TPixelSheet& Lens, std::int32_t OriginX, std::int32_t OriginY);

// Where the flare goes: OriginX = Random(W - Wl), then OriginY = Random(H - Hl),
// always exactly two draws. A lens wider (taller) than the area gives a range
// below 1, which the generator answers with 0: the flare then starts at that
// edge and LightFlare clips it to the display.
struct TFlarePlace {
    std::int32_t X = 0, Y = 0;
};
TFlarePlace DrawFlarePlace(std::int32_t Width, std::int32_t Height, std::int32_t LensWidth, std::int32_t LensHeight);

// 10001 pixels of random colour at random places of the Width x Height area of
// Display (clipped to Display), five draws each (x, y, Blue, Red, Green). An empty
// area (an empty landscape or display) has no place for a pixel: then nothing is
// drawn from the generator and nothing is written.
inline constexpr int NoiseBatch = 10001;
void Noise(TPixelSheet& Display, std::int32_t Width, std::int32_t Height);

}  // namespace pixelsheet::effects
