#include "Effects.h"

// Placeholder bodies until the effects land.
namespace effects {
void CrossFade(TPixelSheet&, const TPixelSheet&, const TPixelSheet&, int) {}
void Tint(TPixelSheet&, const TPixelSheet&, int) {}
void Blur(TPixelSheet&, const TPixelSheet&) {}
void LightFlare(TPixelSheet&, const TPixelSheet&, std::int32_t, std::int32_t) {}
TFlarePlace DrawFlarePlace(std::int32_t, std::int32_t, std::int32_t, std::int32_t) { return {}; }
void Noise(TPixelSheet&, std::int32_t, std::int32_t) {}
}  // namespace effects
