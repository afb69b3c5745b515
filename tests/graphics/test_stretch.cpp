// The stretching copy's plain copy (cmSrcCopy) against the per-pixel loop it
// replaced, byte for byte over the whole destination, padding included: on a
// table of ratios, rectangles and clip regions, between 3- and 4-byte surfaces,
// through the AVX-512 rows and the portable ones, on 1, 2, 3, 7 and all threads
// (with bands of a few rows, so that the small pictures are split too).

#include <pixelsheet/graphics/Graphics.h>
#include <pixelsheet/rtl/Cpu.h>
#include <pixelsheet/rtl/Parallel.h>

#include "Stretch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace pixelsheet;

namespace {

struct TRandom {
    std::uint64_t State;
    std::uint8_t Next()
    {
        State = State * 6364136223846793005ull + 1442695040888963407ull;
        return std::uint8_t(State >> 56);
    }
};

// The per-pixel loop the copy had before its rows were planned, for cmSrcCopy.
void ModelCopy(const TPixelSurface& Dest, const TRect& DestRect, const std::vector<TRect>& Clip,
               const TPixelSurface& Source, const TRect& SourceRect)
{
    const std::int64_t Dw = DestRect.Width(), Dh = DestRect.Height();
    const std::int64_t Sw = SourceRect.Width(), Sh = SourceRect.Height();
    const auto MapCentre = [](std::int64_t From, std::int64_t I, std::int64_t M, std::int64_t N) {
        return From + ((2 * I + 1) * M) / (2 * N);
    };
    for (const TRect& ClipPart : Clip) {
        const TRect Area = Intersect(Intersect(ClipPart, DestRect), TRect{0, 0, Dest.Width, Dest.Height});
        if (Area.IsEmpty())
            continue;
        for (std::int32_t Y = Area.Top; Y < Area.Bottom; ++Y) {
            const std::int64_t Sy = MapCentre(SourceRect.Top, Y - DestRect.Top, Sh, Dh);
            if (Sy < 0 || Sy >= Source.Height)
                continue;
            for (std::int32_t X = Area.Left; X < Area.Right; ++X) {
                const std::int64_t Sx = MapCentre(SourceRect.Left, X - DestRect.Left, Sw, Dw);
                if (Sx < 0 || Sx >= Source.Width)
                    continue;
                std::uint8_t* D = Dest.Pixel(X, Y);
                const std::uint8_t* S = Source.Pixel(std::int32_t(Sx), std::int32_t(Sy));
                D[0] = S[0];
                D[1] = S[1];
                D[2] = S[2];
                if (Dest.BytesPerPixel == 4)
                    D[3] = 255;
            }
        }
    }
}

// A surface over its own bytes: rows Pad bytes apart beyond the pixels, top-down
// or bottom-up, every byte random.
struct TPicture {
    TPicture(std::int32_t W, std::int32_t H, int Bpp, int Pad, bool BottomUp, std::uint64_t Seed)
        : Bytes(std::size_t(H) * std::size_t(W * Bpp + Pad))
    {
        TRandom R{Seed};
        for (std::uint8_t& B : Bytes)
            B = R.Next();
        const std::ptrdiff_t Step = W * Bpp + Pad;
        Surface = {Bytes.data() + (BottomUp ? (H - 1) * Step : 0), BottomUp ? -Step : Step, W, H, Bpp};
    }
    // A copy is a surface over its own bytes.
    TPicture(const TPicture& Other) : Bytes(Other.Bytes), Surface(Other.Surface)
    {
        Surface.Top = Bytes.data() + (Other.Surface.Top - Other.Bytes.data());
    }
    TPicture& operator=(const TPicture&) = delete;
    std::vector<std::uint8_t> Bytes;
    TPixelSurface Surface;
};

struct TCase {
    const char* Name;
    std::int32_t SourceW, SourceH;
    TRect SourceRect;
    std::int32_t DestW, DestH;
    TRect DestRect;
    std::vector<TRect> Clip;  // empty: the whole destination surface
};

// clang-format off
const TCase Cases[] = {
    {"twice", 40, 30, {0, 0, 40, 30}, 80, 60, {0, 0, 80, 60}, {}},
    {"three times", 37, 11, {0, 0, 37, 11}, 111, 33, {0, 0, 111, 33}, {}},
    {"441 to 883", 441, 7, {0, 0, 441, 7}, 883, 15, {0, 0, 883, 15}, {}},
    {"3 to 1000", 3, 2, {0, 0, 3, 2}, 1000, 5, {0, 0, 1000, 5}, {}},
    {"4K halved, a band of its rows", 3840, 64, {0, 0, 3840, 64}, 1920, 32, {0, 0, 1920, 32}, {}},
    {"16384 to 1920", 16384, 6, {0, 0, 16384, 6}, 1920, 4, {0, 0, 1920, 4}, {}},
    {"1000 to 3", 1000, 3, {0, 0, 1000, 3}, 3, 2, {0, 0, 3, 2}, {}},
    {"one to one", 77, 9, {0, 0, 77, 9}, 90, 12, {5, 2, 82, 11}, {}},
    {"one to one, part of the source", 77, 9, {3, 1, 50, 9}, 47, 8, {0, 0, 47, 8}, {}},
    {"the window's odd sizes", 441, 363, {0, 0, 441, 363}, 517, 401, {0, 0, 517, 401}, {}},
    {"shrink by 1.3", 130, 13, {0, 0, 130, 13}, 100, 10, {0, 0, 100, 10}, {}},
    {"shrink by 2.9", 290, 9, {0, 0, 290, 9}, 100, 3, {0, 0, 100, 3}, {}},
    {"destination partly outside", 30, 20, {0, 0, 30, 20}, 50, 40, {-13, -7, 61, 45}, {}},
    {"several clip parts", 64, 48, {0, 0, 64, 48}, 100, 90, {-4, 3, 120, 85},
     {{0, 0, 17, 90}, {10, 10, 60, 20}, {40, 30, 100, 89}, {95, -5, 140, 200}, {3, 50, 3, 60}}},
    {"source partly outside", 30, 20, {-5, -3, 35, 25}, 64, 48, {0, 0, 64, 48}, {}},
    {"source outside on the right", 30, 20, {20, 10, 70, 30}, 64, 48, {2, 2, 60, 40}, {}},
    {"source wholly outside", 30, 20, {40, 0, 60, 20}, 30, 20, {0, 0, 30, 20}, {}},
    {"a source narrower than a vector", 5, 4, {0, 0, 5, 4}, 37, 9, {0, 0, 37, 9}, {}},
};
// clang-format on

struct TThreads {
    ~TThreads()
    {
        rtl::SetThreads(0);
        stretch::SetMinPixelsPerThread(0);
        stretch::AllowWideRows(true);
    }
};

TEST(StretchCopy, SameBytesAsThePerPixelLoop)
{
    TThreads Restore;
    // Bands of a few hundred pixels: every case but the smallest is split.
    stretch::SetMinPixelsPerThread(300);
    std::vector<bool> Wide{false};
    if (rtl::CpuFeatures().Avx512)
        Wide.push_back(true);
    std::uint64_t Seed = 1;
    for (const TCase& C : Cases)
        for (int SourceBpp : {3, 4})
            for (int DestBpp : {4, 3}) {
                // Padded rows and a bottom-up source on every other case.
                const bool Odd = (Seed & 1) != 0;
                const TPicture Source(C.SourceW, C.SourceH, SourceBpp, Odd ? 0 : 5, Odd, Seed);
                const TPicture Before(C.DestW, C.DestH, DestBpp, Odd ? 3 : 0, !Odd, Seed + 1000);
                ++Seed;
                const std::vector<TRect> Clip = C.Clip.empty() ? std::vector<TRect>{{0, 0, C.DestW, C.DestH}} : C.Clip;
                TPicture Want = Before;
                ModelCopy(Want.Surface, C.DestRect, Clip, Source.Surface, C.SourceRect);
                for (bool W : Wide)
                    for (int Threads : {1, 2, 3, 7, 0}) {
                        SCOPED_TRACE(std::string(C.Name) + ", " + std::to_string(SourceBpp) + " to " +
                                     std::to_string(DestBpp) + " bytes, " + (W ? "AVX-512" : "portable") +
                                     " rows, threads " + std::to_string(Threads));
                        stretch::AllowWideRows(W);
                        rtl::SetThreads(Threads);
                        TPicture Got = Before;
                        StretchBlt(Got.Surface, C.DestRect, Clip, Source.Surface, C.SourceRect, TCopyMode::cmSrcCopy);
                        ASSERT_TRUE(Got.Bytes == Want.Bytes);
                    }
            }
}

// A copy within one surface reads pixels it has already written, in the order of
// the per-pixel loop; it must not be split into bands or read ahead.
TEST(StretchCopy, WithinOneSurfaceAsThePerPixelLoop)
{
    TThreads Restore;
    stretch::SetMinPixelsPerThread(16);
    rtl::SetThreads(0);
    struct TOverlap {
        TRect Dest, Source;
    } const Overlaps[] = {
        {{10, 10, 90, 70}, {0, 0, 40, 30}},  // enlarged over itself
        {{0, 0, 40, 30}, {5, 5, 85, 65}},    // shrunk over itself
        {{3, 2, 83, 62}, {0, 0, 80, 60}},    // moved by a few pixels
    };
    for (const TOverlap& O : Overlaps)
        for (int Bpp : {3, 4}) {
            SCOPED_TRACE(std::to_string(Bpp) + " bytes, into " + std::to_string(O.Dest.Left));
            const TPicture Before(100, 80, Bpp, 2, false, 7);
            TPicture Want = Before, Got = Before;
            ModelCopy(Want.Surface, O.Dest, {{0, 0, 100, 80}}, Want.Surface, O.Source);
            StretchBlt(Got.Surface, O.Dest, {{0, 0, 100, 80}}, Got.Surface, O.Source, TCopyMode::cmSrcCopy);
            EXPECT_TRUE(Got.Bytes == Want.Bytes);
        }
}

}  // namespace
