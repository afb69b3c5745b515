// The demonstration pictures. Everything is drawn from analytic shapes into a
// floating-point image, supersampled where edges are hard, and quantised once at
// the end. Texture comes from an integer hash, so the output never depends on the
// clock or on the standard library's random engines.

#include "Pictures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace pixelsheet::pictures {
namespace {

// ---- Colour and shaping helpers ------------------------------------------------

struct TRgb {
    double R = 0, G = 0, B = 0;
};

TRgb operator+(TRgb A, TRgb C) { return {A.R + C.R, A.G + C.G, A.B + C.B}; }
TRgb operator*(TRgb A, double K) { return {A.R * K, A.G * K, A.B * K}; }
TRgb operator*(TRgb A, TRgb C) { return {A.R * C.R, A.G * C.G, A.B * C.B}; }
TRgb& operator+=(TRgb& A, TRgb C) { return A = A + C; }

TRgb Hex(std::uint32_t Rgb) { return {((Rgb >> 16) & 255) / 255.0, ((Rgb >> 8) & 255) / 255.0, (Rgb & 255) / 255.0}; }

double Clamp01(double X) { return std::clamp(X, 0.0, 1.0); }
double Lerp(double A, double B, double T) { return A + (B - A) * T; }
TRgb Mix(TRgb A, TRgb B, double T) { return A * (1 - T) + B * T; }

// Hermite step between E0 and E1; E0 > E1 gives the falling step.
double SmoothStep(double E0, double E1, double X)
{
    const double T = Clamp01((X - E0) / (E1 - E0));
    return T * T * (3 - 2 * T);
}

double Gauss(double X, double Width) { return std::exp(-(X * X) / (Width * Width)); }

// ---- Deterministic texture -----------------------------------------------------

// A well-mixed 32-bit integer hash (good avalanche, cheap).
std::uint32_t Hash(std::uint32_t X)
{
    X ^= X >> 16;
    X *= 0x7feb352dU;
    X ^= X >> 15;
    X *= 0x846ca68bU;
    X ^= X >> 16;
    return X;
}

double Hash01(std::int32_t X, std::int32_t Y, std::uint32_t Seed)
{
    const std::uint32_t H = Hash(std::uint32_t(X) * 0x9e3779b9U ^ Hash(std::uint32_t(Y) + Seed * 0x85ebca6bU));
    return (H >> 8) * (1.0 / 16777216.0);
}

double Fade(double T) { return T * T * (3 - 2 * T); }

// Value noise in 0..1.
double Noise1(double X, std::uint32_t Seed)
{
    const double Fx = std::floor(X);
    const auto Ix = std::int32_t(Fx);
    return Lerp(Hash01(Ix, 0, Seed), Hash01(Ix + 1, 0, Seed), Fade(X - Fx));
}

double Noise2(double X, double Y, std::uint32_t Seed)
{
    const double Fx = std::floor(X), Fy = std::floor(Y);
    const auto Ix = std::int32_t(Fx), Iy = std::int32_t(Fy);
    const double Tx = Fade(X - Fx), Ty = Fade(Y - Fy);
    const double Top = Lerp(Hash01(Ix, Iy, Seed), Hash01(Ix + 1, Iy, Seed), Tx);
    const double Bottom = Lerp(Hash01(Ix, Iy + 1, Seed), Hash01(Ix + 1, Iy + 1, Seed), Tx);
    return Lerp(Top, Bottom, Ty);
}

// Fractal sums, normalised back to 0..1.
double Fbm1(double X, std::uint32_t Seed, int Octaves)
{
    double Sum = 0, Amp = 0.5, Norm = 0;
    for (int I = 0; I < Octaves; ++I) {
        Sum += Amp * Noise1(X, Seed + std::uint32_t(I));
        Norm += Amp;
        X *= 2.03;
        Amp *= 0.5;
    }
    return Sum / Norm;
}

double Fbm2(double X, double Y, std::uint32_t Seed, int Octaves)
{
    double Sum = 0, Amp = 0.5, Norm = 0;
    for (int I = 0; I < Octaves; ++I) {
        Sum += Amp * Noise2(X, Y, Seed + std::uint32_t(I));
        Norm += Amp;
        X *= 2.03;
        Y *= 2.03;
        Amp *= 0.5;
    }
    return Sum / Norm;
}

// Small fixed-seed generator for placing things (splitmix64).
class TRandom {
public:
    explicit TRandom(std::uint64_t Seed) : FState(Seed) {}
    double Next()
    {
        std::uint64_t Z = (FState += 0x9e3779b97f4a7c15ULL);
        Z = (Z ^ (Z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        Z = (Z ^ (Z >> 27)) * 0x94d049bb133111ebULL;
        Z ^= Z >> 31;
        return double(Z >> 11) * (1.0 / 9007199254740992.0);
    }
    double Range(double Lo, double Hi) { return Lo + (Hi - Lo) * Next(); }

private:
    std::uint64_t FState;
};

// ---- Floating-point image and quantisation -------------------------------------

struct TImage {
    std::int32_t Width, Height;
    std::vector<TRgb> Pixels;
    TImage(std::int32_t W, std::int32_t H) : Width(W), Height(H), Pixels(std::size_t(W) * std::size_t(H)) {}
    TRgb& At(std::int32_t X, std::int32_t Y) { return Pixels[std::size_t(Y) * std::size_t(Width) + std::size_t(X)]; }
};

// Dithering hides banding in the long sky gradient; the lens is stored without it
// so that its dark parts stay exactly black.
void Store(TImage& Image, TBitmap& Bitmap, bool Dither)
{
    Bitmap.SetSize(Image.Width, Image.Height);
    for (std::int32_t Y = 0; Y < Image.Height; ++Y) {
        auto* Row = static_cast<std::uint8_t*>(Bitmap.ScanLine(Y));
        for (std::int32_t X = 0; X < Image.Width; ++X) {
            const TRgb P = Image.At(X, Y);
            const double Offset = Dither ? Hash01(X, Y, 77) - 0.5 : 0.0;
            const auto Quantise = [Offset](double V) {
                return std::uint8_t(std::clamp(std::lround(Clamp01(V) * 255.0 + Offset), 0L, 255L));
            };
            Row[3 * X + 0] = Quantise(P.B);
            Row[3 * X + 1] = Quantise(P.G);
            Row[3 * X + 2] = Quantise(P.R);
        }
    }
}

// Averages Samples x Samples evaluations of Shade over each pixel.
template <typename F>
void Supersample(TImage& Image, int Samples, F&& Shade)
{
    const double Weight = 1.0 / (Samples * Samples);
    for (std::int32_t Y = 0; Y < Image.Height; ++Y)
        for (std::int32_t X = 0; X < Image.Width; ++X) {
            TRgb Sum;
            for (int J = 0; J < Samples; ++J)
                for (int I = 0; I < Samples; ++I)
                    Sum += Shade(X + (I + 0.5) / Samples, Y + (J + 0.5) / Samples);
            Image.At(X, Y) = Sum * Weight;
        }
}

// ---- Landscape ---------------------------------------------------------------------

namespace landscape {

constexpr double Horizon = 242;  // the water line
// The sun sits high enough that its mirror image falls below the picture; the
// water shows only its glitter.
constexpr double SunX = 314, SunY = 114, SunRadius = 12;

const TRgb SunColour = Hex(0xfff1c8);
const TRgb Haze = Hex(0xf0c9a0);  // the warm air low over the horizon
const TRgb Air = Hex(0x9fa8c6);   // distant air away from the sun, cooler

// What far-off things fade into: warm near the sun, cool away from it.
TRgb Distance(double X) { return Mix(Air, Haze, SmoothStep(260, 40, std::abs(X - SunX))); }

TRgb Sky(double X, double Y)
{
    // Deep blue overhead, paling and warming toward the horizon.
    const double T = Clamp01(Y / Horizon);
    TRgb C = Mix(Hex(0x2b4f8c), Hex(0x7fa3cf), SmoothStep(0.0, 0.6, T));
    C = Mix(C, Haze, SmoothStep(0.45, 1.0, T));

    // Thin drifting clouds, stretched along the wind and lit from the sun's side.
    const double Band = SmoothStep(20, 60, Y) * SmoothStep(175, 110, Y);
    const double N = Fbm2(X / 110.0, Y / 18.0, 11, 5);
    const double Cloud = SmoothStep(0.52, 0.72, N) * Band;
    const double Lit = Clamp01(1.0 - std::hypot(X - SunX, (Y - SunY) * 2) / 260.0);
    C = Mix(C, Mix(Hex(0xc9b3b8), Hex(0xffe2c2), Lit), Cloud * 0.75);

    // The sun's glow: a tight bright halo and a wide warm one.
    const double D = std::hypot(X - SunX, Y - SunY);
    C += SunColour * (0.32 * std::exp(-D / 15.0) + 0.2 * std::exp(-D / 80.0));
    const double Disc = SmoothStep(SunRadius + 0.5, SunRadius - 0.5, D);
    return Mix(C, Hex(0xfffbef) * 1.2, Disc);
}

// One range of hills: its ridge line and its colour. Nearer ranges are darker and
// greener; farther ones fade into the haze (atmospheric perspective).
struct TRange {
    double Base;       // lowest ridge height (y) of the range
    double Height;     // how far the ridge rises above Base
    double Scale;      // horizontal feature size in pixels
    double Roughness;  // share of fine detail in the ridge
    std::uint32_t Seed;
    TRgb Colour;
    double HazeAmount;
};

const std::array<TRange, 4> Ranges = {{
    {206, 62, 150, 0.45, 101, Hex(0x6b6f94), 0.55},
    {220, 48, 120, 0.35, 202, Hex(0x4c6478), 0.38},
    {232, 44, 105, 0.30, 303, Hex(0x2f5044), 0.18},
    {246, 40, 85, 0.25, 404, Hex(0x1d3a1f), 0.04},
}};

double Ridge(const TRange& R, std::size_t Index, double X)
{
    const double Broad = Fbm1(X / R.Scale, R.Seed, 3);
    const double Fine = Fbm1(X / (R.Scale * 0.12), R.Seed + 50, 3);
    double Rise = R.Height * (Broad * (1 - R.Roughness) + Fine * R.Roughness);
    // Keep the near ranges low below the sun so its reflection has open water; the
    // nearest one rises into a big hill on the left.
    if (Index == 2)
        Rise *= 0.3 + 0.7 * SmoothStep(30, 120, std::abs(X - SunX));
    if (Index == 3)
        Rise *= 0.15 + 1.4 * SmoothStep(230, 30, X);
    // Tree tops roughen the nearest ridges.
    if (Index >= 2)
        Rise += 2.5 * Noise1(X / 2.5, R.Seed + 90);
    return R.Base - Rise;
}

TRgb Hill(const TRange& R, std::size_t Index, double X, double Y, double Top)
{
    // Mist pools in the valleys: more haze toward the foot of each range.
    const double Depth = Y - Top;
    const double Mist = SmoothStep(0, 40, Depth) * 0.3 * (1 - R.HazeAmount);
    TRgb C = Mix(R.Colour, Distance(X), Clamp01(R.HazeAmount + Mist));
    const double Clear = (1 - R.HazeAmount) * (1 - R.HazeAmount);
    // Slopes: a face running down from the ridge is lit when it leans toward the
    // sun on the right and shaded when it leans away, less so deeper down. Bare
    // rock on the far ranges shows this most; forest softens it.
    const double Slope = std::clamp((Ridge(R, Index, X + 5) - Ridge(R, Index, X - 5)) / 8.0, -1.0, 1.0);
    const double Relief = (Index < 2 ? 0.3 : 0.12) * SmoothStep(30, 0, Depth);
    C = C * (1.0 + (Slope * Relief) * (0.4 + 0.6 * Clear));
    // Forest texture on the near ranges.
    const double Tex = Fbm2(X / 5.0, Y / 4.0, R.Seed + 7, 3);
    C = C * (0.85 + 0.3 * Tex * Clear);
    // A warm rim where the low sun grazes the ridge.
    const double Rim = SmoothStep(2.5, 0, Depth) * SmoothStep(250, 0, std::abs(X - SunX));
    return Mix(C, Hex(0xffc890), Rim * 0.35 * (1 - R.HazeAmount));
}

// Sky and hills, above the water line; also what the water mirrors.
TRgb Above(double X, double Y)
{
    for (std::size_t I = Ranges.size(); I-- > 0;) {
        const double Top = Ridge(Ranges[I], I, X);
        if (Y >= Top)
            return Hill(Ranges[I], I, X, Y, Top);
    }
    return Sky(X, Y);
}

// Wave height in 0..1. Waves are laid out in a flat world seen in perspective, so
// they crowd together and shrink toward the horizon.
double Wave(double X, double D)
{
    const double WorldZ = 900.0 / (D + 3.0);
    const double WorldX = (X - 220.0) * WorldZ / 300.0;
    return Fbm2(WorldX * 0.9, WorldZ * 0.55, 505, 4);
}

TRgb Water(double X, double Y)
{
    const double D = Y - Horizon;
    const double Near = Clamp01(D / (PictureHeight - Horizon));
    const double H = Wave(X, D);
    const double Slope = Wave(X + 1.5, D) - Wave(X - 1.5, D);

    // The mirror image, shaken sideways and up and down by the waves.
    const double Rx = X + Slope * (10 + 30 * Near);
    const double Ry = std::max(0.0, Horizon - D - 1 + (H - 0.5) * (2 + 10 * Near));
    TRgb C = Above(Rx, Ry) * 0.82;

    // Close to the viewer the water shows more of its own dark body.
    C = Mix(C, Hex(0x143240), 0.12 + 0.45 * Near);

    // Glitter under the sun: wave crests catch its light.
    const double Path = Gauss(X - SunX, 6 + 40 * Near);
    C += SunColour * (SmoothStep(0.58, 0.7, H) * Path * 0.9);

    // A few rings spreading where a fish jumped.
    const double Rx0 = X - 120, Ry0 = (Y - 318) / 0.3;
    const double R = std::hypot(Rx0, Ry0);
    const double Rings = std::sin(R * 0.5) * std::exp(-std::pow((R - 24) / 11.0, 2));
    C = C * (1.0 + 0.14 * Rings);

    // A bright line where water meets the far shore.
    return C + Haze * (0.25 * Gauss(D, 1.2));
}

TRgb Shade(double X, double Y) { return Y < Horizon ? Above(X, Y) : Water(X, Y); }

}  // namespace landscape

// ---- Leaves ------------------------------------------------------------------------

namespace leafs {

struct TLeaf {
    double X, Y;           // where the stalk meets the blade
    double Cos, Sin;       // direction of the midrib
    double Length, Width;  // blade length, greatest half-width
    double Point;          // how far toward the tip the widest part sits (shape)
    double Teeth;          // serration depth, 0 for smooth edges
    TRgb Base, Tip;        // colour at the stalk and at the tip
    double Spots;          // strength of dark spots, 0 for none
    double Light;          // leaves deep in the pile get less light
    std::uint32_t Seed;
};

// Autumn mix, mostly still green.
const std::array<TRgb, 10> Palette = {
    Hex(0x3f7a1e), Hex(0x5a8f25), Hex(0x2e5f1a), Hex(0x6f9a2a), Hex(0x9aa12c),
    Hex(0xd9a91e), Hex(0xe07b1c), Hex(0xc2401a), Hex(0x9c2a16), Hex(0x8a5a24),
};

TLeaf MakeLeaf(TRandom& Rng, std::uint32_t Index, std::uint32_t Count)
{
    TLeaf L;
    L.X = Rng.Range(-40, PictureWidth + 40);
    L.Y = Rng.Range(-40, PictureHeight + 40);
    const double Angle = Rng.Range(0, 2 * std::numbers::pi);
    L.Cos = std::cos(Angle);
    L.Sin = std::sin(Angle);
    L.Length = Rng.Range(48, 105);
    L.Width = L.Length * Rng.Range(0.2, 0.33);
    L.Point = Rng.Range(0.6, 0.9);
    L.Teeth = Rng.Next() < 0.4 ? Rng.Range(0.03, 0.07) : 0.0;
    const auto Pick = std::size_t(Rng.Next() * Palette.size());
    const double Jitter = Rng.Range(0.85, 1.12);
    L.Base = Palette[Pick] * Jitter;
    // Leaves turn from the tip: shift the tip toward the next warmer colour.
    const std::size_t Warmer = std::min(Pick + 1 + std::size_t(Rng.Next() * 2), Palette.size() - 1);
    L.Tip = Mix(L.Base, Palette[Warmer] * Jitter, Rng.Range(0.2, 0.7));
    L.Spots = Pick >= 5 && Rng.Next() < 0.5 ? Rng.Range(0.3, 0.6) : 0.0;
    L.Light = 0.62 + 0.38 * std::sqrt(double(Index) / Count);
    L.Seed = 1000 + Index * 17;
    return L;
}

// Half-width of the blade at T in 0..1 along the midrib; zero at both ends, with
// a pointed tip and an optionally toothed edge.
double HalfWidth(const TLeaf& L, double T)
{
    if (T <= 0 || T >= 1)
        return 0;
    const double Shape = std::pow(std::sin(std::numbers::pi * std::pow(T, L.Point)), 0.75);
    const double Teeth = 1 - L.Teeth * std::abs(std::sin(T * 14 * std::numbers::pi));
    return L.Width * Shape * Teeth;
}

// Leaf-local coordinates: A along the midrib from the stalk, B across it.
void ToLocal(const TLeaf& L, double X, double Y, double& A, double& B)
{
    const double Dx = X - L.X, Dy = Y - L.Y;
    A = Dx * L.Cos + Dy * L.Sin;
    B = -Dx * L.Sin + Dy * L.Cos;
}

// Whether a point lies on the leaf (blade or stalk); A, B are leaf-local.
bool OnLeaf(const TLeaf& L, double A, double B)
{
    if (A < 0)
        return A >= -L.Length * 0.16 && std::abs(B) <= 0.9;
    return std::abs(B) < HalfWidth(L, A / L.Length);
}

// Colour of the leaf at a point on it. The shading is smooth, so one evaluation
// per pixel is enough; only the outline needs the finer coverage samples.
TRgb LeafColour(const TLeaf& L, double A, double B)
{
    if (A < 0)  // the stalk
        return Mix(L.Base, Hex(0x6b4a22), 0.5) * 0.8;
    const double T = A / L.Length;
    const double Hw = std::max(HalfWidth(L, T), 1e-6);
    const double S = std::clamp(B / Hw, -1.0, 1.0);  // across the blade

    TRgb C = Mix(L.Base, L.Tip, SmoothStep(0.2, 1.0, T));
    // Mottling, and on the turning leaves a few darker spots.
    const double N = Fbm2(A / 9.0, B / 9.0, L.Seed, 3);
    C = C * (0.84 + 0.32 * N);
    if (L.Spots > 0) {
        const double Spot = SmoothStep(0.66, 0.72, Noise2(A / 3.0, B / 3.0, L.Seed + 5));
        C = Mix(C, C * Hex(0x5a3a1a), Spot * L.Spots);
    }

    // The blade is curved: dimmer toward its edges, one half facing the light.
    C = C * (0.7 + 0.3 * std::sqrt(1 - S * S) + 0.1 * S);

    // Side veins leave the midrib slanting toward the tip.
    const double Spacing = L.Length / 9.0;
    const double Phase = (A - std::abs(B) * 1.4) / Spacing;
    const double Off = std::abs(Phase - std::round(Phase)) * Spacing;
    const double Vein = SmoothStep(1.0, 0.3, Off) * SmoothStep(0.9, 0.5, std::abs(S)) * SmoothStep(0.02, 0.12, T);
    C = Mix(C, C * 1.35 + Hex(0x202010), Vein * 0.45);

    // The midrib, thinning toward the tip.
    const double Rib = Gauss(B, 0.6 + 0.8 * (1 - T));
    C = Mix(C, Mix(L.Base, Hex(0xe8e0a0), 0.45), Rib * 0.7);
    return C * L.Light;
}

// Soft shadow cast down and to the right onto what lies below, so the pile has depth.
void CastShadow(TImage& Image, const TLeaf& L, std::int32_t X0, std::int32_t Y0, std::int32_t X1, std::int32_t Y1)
{
    constexpr double Dx = 3.5, Dy = 4.5, Soft = 3.0;
    for (std::int32_t Y = Y0; Y <= Y1; ++Y)
        for (std::int32_t X = X0; X <= X1; ++X) {
            double A, B;
            ToLocal(L, X + 0.5 - Dx, Y + 0.5 - Dy, A, B);
            const double T = Clamp01(A / L.Length);
            const double Edge = std::abs(B) - HalfWidth(L, T);
            const double Cover = SmoothStep(Soft, -Soft, Edge) * SmoothStep(-Soft, Soft, A) *
                                 SmoothStep(L.Length + Soft, L.Length - Soft, A);
            Image.At(X, Y) = Image.At(X, Y) * (1 - 0.45 * Cover);
        }
}

// Lays the leaf over the image with anti-aliased edges (coverage from 4 x 4 samples).
void Draw(TImage& Image, const TLeaf& L)
{
    // A circle around the blade's middle holds the blade, its stalk and its shadow.
    const double Mx = L.X + L.Cos * L.Length * 0.42, My = L.Y + L.Sin * L.Length * 0.42;
    const double Reach = std::hypot(L.Length * 0.58, L.Width) + 10;
    const auto X0 = std::int32_t(std::max(0.0, std::floor(Mx - Reach)));
    const auto Y0 = std::int32_t(std::max(0.0, std::floor(My - Reach)));
    const auto X1 = std::int32_t(std::min(double(Image.Width - 1), std::ceil(Mx + Reach)));
    const auto Y1 = std::int32_t(std::min(double(Image.Height - 1), std::ceil(My + Reach)));
    if (X0 > X1 || Y0 > Y1)
        return;
    CastShadow(Image, L, X0, Y0, X1, Y1);
    constexpr int N = 4;
    const double Margin = 1.5;
    for (std::int32_t Y = Y0; Y <= Y1; ++Y)
        for (std::int32_t X = X0; X <= X1; ++X) {
            double A, B;
            ToLocal(L, X + 0.5, Y + 0.5, A, B);
            if (A < -L.Length * 0.16 - Margin || A > L.Length + Margin || std::abs(B) > L.Width + Margin)
                continue;
            int Hits = 0;
            double SumA = 0, SumB = 0;
            for (int J = 0; J < N; ++J)
                for (int I = 0; I < N; ++I) {
                    ToLocal(L, X + (I + 0.5) / N, Y + (J + 0.5) / N, A, B);
                    if (OnLeaf(L, A, B)) {
                        ++Hits;
                        SumA += A;
                        SumB += B;
                    }
                }
            if (Hits == 0)
                continue;
            // Shade at the centre of the covered part, so edge pixels never take
            // colour from off the leaf.
            const TRgb C = LeafColour(L, SumA / Hits, SumB / Hits);
            const double Cover = double(Hits) / (N * N);
            Image.At(X, Y) = Image.At(X, Y) * (1 - Cover) + C * Cover;
        }
}

void Paint(TImage& Image)
{
    // Dark soil shows through only in the gaps.
    for (std::int32_t Y = 0; Y < Image.Height; ++Y)
        for (std::int32_t X = 0; X < Image.Width; ++X)
            Image.At(X, Y) = Hex(0x2a1c10) * (0.6 + 0.6 * Fbm2(X / 7.0, Y / 7.0, 9, 3));
    TRandom Rng(20240611);
    constexpr std::uint32_t Count = 340;
    for (std::uint32_t I = 0; I < Count; ++I)
        Draw(Image, MakeLeaf(Rng, I, Count));
}

}  // namespace leafs

// ---- Lens flare ----------------------------------------------------------------------

namespace lens {

constexpr double Cx = (LensWidth - 1) / 2.0, Cy = (LensHeight - 1) / 2.0;

// The light source itself: a white-hot core in a wider warm glow.
TRgb Glow(double Dx, double Dy)
{
    const double R = std::hypot(Dx, Dy);
    return Hex(0xfff4e0) * (2.0 * Gauss(R, 6.0) + 0.6 * std::exp(-R / 15.0)) +
           Hex(0xffc890) * (0.2 * std::exp(-R / 38.0));
}

// A few thin rays of unequal length, as from the aperture's blades. Each keeps
// about the same width in pixels along its length, so it ends in a point rather
// than a smudge.
TRgb Rays(double Dx, double Dy)
{
    double Sum = 0;
    for (int K = 0; K < 6; ++K) {
        const double Angle = K * std::numbers::pi / 3 + 0.35;
        const double Along = Dx * std::cos(Angle) + Dy * std::sin(Angle);
        const double Across = -Dx * std::sin(Angle) + Dy * std::cos(Angle);
        if (Along <= 0)
            continue;
        Sum += Gauss(Across, 0.7 + Along * 0.015) * std::exp(-Along / (16.0 + 8.0 * (K % 3)));
    }
    return Hex(0xfff0d8) * (0.8 * Sum);
}

// The long horizontal streak of an anamorphic lens, slightly blue.
TRgb Streak(double Dx, double Dy)
{
    const double Line = Gauss(Dy, 1.2) * std::exp(-std::abs(Dx) / 42.0);
    const double Wide = Gauss(Dy, 4.5) * std::exp(-std::abs(Dx) / 60.0);
    return Hex(0xbcd4ff) * (1.1 * Line + 0.18 * Wide);
}

// A faint halo ring with its colours split: red outside, blue inside.
TRgb Halo(double Dx, double Dy)
{
    const double R = std::hypot(Dx, Dy);
    constexpr double Radius = 58, Width = 3.2;
    return TRgb{Gauss(R - Radius - 2.0, Width), Gauss(R - Radius, Width), Gauss(R - Radius + 2.0, Width)} * 0.16 +
           Hex(0xffe8c0) * (0.05 * Gauss(R - 28, 7));
}

// Reflections inside the lens: discs (and one hexagon, the aperture's shape) on a
// line through the source, each brighter at its rim.
struct TGhost {
    double Along;  // distance from the source along the line
    double Radius;
    bool Hexagon;
    TRgb Colour;
};

const std::array<TGhost, 6> Ghosts = {{
    {-62, 8, false, Hex(0x40c060) * 0.22},
    {-40, 4.5, false, Hex(0xffa040) * 0.35},
    {24, 6, false, Hex(0xff60c0) * 0.25},
    {38, 13, true, Hex(0x5080ff) * 0.2},
    {55, 5, false, Hex(0x60e0e0) * 0.3},
    {68, 15, false, Hex(0xa070ff) * 0.14},
}};

TRgb Ghost(const TGhost& G, double Dx, double Dy)
{
    constexpr double Ux = 0.82, Uy = 0.57;  // the line, down and to the right
    const double Gx = Dx - Ux * G.Along, Gy = Dy - Uy * G.Along;
    double D = std::hypot(Gx, Gy);
    if (G.Hexagon) {
        const double Ax = std::abs(Gx), Ay = std::abs(Gy);
        D = std::max(Ax * 0.866 + Ay * 0.5, Ay) / 0.93;
    }
    const double Inside = SmoothStep(G.Radius + 0.8, G.Radius - 0.8, D);
    const double Fill = Inside * (0.45 + 0.55 * std::pow(D / G.Radius, 2));
    const double Rim = Gauss(D - G.Radius, 1.0) * 0.8;
    return G.Colour * (Fill + Rim);
}

TRgb Shade(double X, double Y)
{
    const double Dx = X - Cx, Dy = Y - Cy;
    TRgb Light = Glow(Dx, Dy) + Rays(Dx, Dy) + Streak(Dx, Dy) + Halo(Dx, Dy);
    for (const TGhost& G : Ghosts)
        Light += Ghost(G, Dx, Dy);
    // Soft saturation toward white, as film does.
    Light = {1 - std::exp(-Light.R), 1 - std::exp(-Light.G), 1 - std::exp(-Light.B)};
    // Fade everything to nothing well inside the border: the flare is laid over the
    // picture as a rectangle, and its edges must not show.
    const double E = std::pow(Dx / Cx, 2) + std::pow(Dy / Cy, 2);
    return Light * SmoothStep(0.9, 0.45, E);
}

}  // namespace lens

}  // namespace

void PaintLandscape(TBitmap& Bitmap)
{
    TImage Image(PictureWidth, PictureHeight);
    Supersample(Image, 3, landscape::Shade);
    Store(Image, Bitmap, true);
}

void PaintLeafs(TBitmap& Bitmap)
{
    TImage Image(PictureWidth, PictureHeight);
    leafs::Paint(Image);
    Store(Image, Bitmap, true);
}

void PaintLens(TBitmap& Bitmap)
{
    TImage Image(LensWidth, LensHeight);
    Supersample(Image, 2, lens::Shade);
    Store(Image, Bitmap, false);
}

// A square crop of the landscape around the sun, the lens flare laid on the sun as
// the Light button would lay it, inside a rounded square. Edges are covered by
// 4 x 4 samples a pixel; colour is averaged by coverage so the rim does not darken.
std::vector<std::uint8_t> PaintIcon(std::int32_t Size)
{
    constexpr double CropX = 204, CropY = 64, CropSide = 200;  // picture pixels
    constexpr int Samples = 4;
    const double Scale = CropSide / Size;
    const double Margin = Size / 24.0, Corner = Size * 0.2;
    const double Half = Size / 2.0 - Margin;

    // Signed distance to the rounded square, in icon pixels (negative inside).
    const auto Outline = [&](double X, double Y) {
        const double Qx = std::abs(X - Size / 2.0) - (Half - Corner);
        const double Qy = std::abs(Y - Size / 2.0) - (Half - Corner);
        return std::hypot(std::max(Qx, 0.0), std::max(Qy, 0.0)) + std::min(std::max(Qx, Qy), 0.0) - Corner;
    };
    const auto Shade = [&](double X, double Y) {
        const double Px = CropX + X * Scale, Py = CropY + Y * Scale;
        const TRgb Base = landscape::Shade(Px, Py);
        const TRgb Flare = lens::Shade(lens::Cx + (Px - landscape::SunX), lens::Cy + (Py - landscape::SunY));
        // Light adds to what is there, saturating toward white.
        TRgb C{1 - (1 - Clamp01(Base.R)) * (1 - Clamp01(Flare.R)), 1 - (1 - Clamp01(Base.G)) * (1 - Clamp01(Flare.G)),
               1 - (1 - Clamp01(Base.B)) * (1 - Clamp01(Flare.B))};
        // A darker rim, so the icon keeps its shape on a light background.
        return C * (1.0 - 0.35 * SmoothStep(-Size / 32.0, 0.0, Outline(X, Y)));
    };

    std::vector<std::uint8_t> Rgba(std::size_t(Size) * std::size_t(Size) * 4);
    for (std::int32_t Y = 0; Y < Size; ++Y)
        for (std::int32_t X = 0; X < Size; ++X) {
            TRgb Sum;
            int Covered = 0;
            for (int J = 0; J < Samples; ++J)
                for (int I = 0; I < Samples; ++I) {
                    const double Sx = X + (I + 0.5) / Samples, Sy = Y + (J + 0.5) / Samples;
                    if (Outline(Sx, Sy) > 0)
                        continue;
                    Sum += Shade(Sx, Sy);
                    ++Covered;
                }
            std::uint8_t* P = &Rgba[(std::size_t(Y) * std::size_t(Size) + std::size_t(X)) * 4];
            const auto Quantise = [](double V) { return std::uint8_t(std::lround(Clamp01(V) * 255.0)); };
            if (Covered > 0) {
                const TRgb C = Sum * (1.0 / Covered);
                P[0] = Quantise(C.R);
                P[1] = Quantise(C.G);
                P[2] = Quantise(C.B);
            }
            P[3] = Quantise(double(Covered) / (Samples * Samples));
        }
    return Rgba;
}

}  // namespace pixelsheet::pictures
