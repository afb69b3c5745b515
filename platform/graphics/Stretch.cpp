// The stretching copy's plain copy: the columns' plan, the portable rows (SSSE3
// byte shuffles at the x86-64-v2 baseline, NEON table look-ups on ARM, pixel by
// pixel elsewhere) and the bands of rows.

#include "Stretch.h"

#include <pixelsheet/rtl/Cpu.h>
#include <pixelsheet/rtl/Parallel.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(PIXELSHEET_GRAPHICS_AVX512)
#include "avx512/Stretch.h"
#endif
#if defined(__SSSE3__)
#include <immintrin.h>
#endif
#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace pixelsheet::stretch {

namespace {

#if defined(__SSSE3__) || defined(__ARM_NEON)
constexpr bool PortableVectors = true;
#else
constexpr bool PortableVectors = false;
#endif

// The least destination pixels worth a thread of their own. A band of some 70000
// pixels still came out faster on its own thread (bench_present: 441 x 363 into
// 517 x 401 on 1, 2 and 3 threads); a little more is left for the team's start.
constexpr std::int64_t DefaultMinPixels = 96 * 1024;
std::atomic<std::int64_t> MinPixels{0};
std::atomic<bool> WideAllowed{true};

TRows ChooseRows()
{
#if defined(PIXELSHEET_GRAPHICS_AVX512)
    if (WideAllowed.load(std::memory_order_relaxed) && rtl::CpuFeatures().Avx512)
        return TRows::Avx512;
#endif
    return TRows::Portable;
}

template <int DestBpp>
inline void PlainPixels(std::uint8_t* D, const std::uint8_t* S, const std::int32_t* Offset, std::int32_t Begin,
                        std::int32_t End)
{
    for (std::int32_t I = Begin; I < End; ++I) {
        const std::uint8_t* P = S + Offset[I];
        std::uint8_t* Q = D + std::ptrdiff_t(I) * DestBpp;
        Q[0] = P[0];
        Q[1] = P[1];
        Q[2] = P[2];
        if constexpr (DestBpp == 4)
            Q[3] = 255;
    }
}

// The window rows of 16 bytes: a group's output bytes picked from one vector of
// the source row, or from two side by side, each picking zero where the other
// picks; the fourth bytes picked as zero, then set.
template <int DestBpp, bool Pairs>
void PortableGroups(const TColumns& C, std::uint8_t* D, const std::uint8_t* S)
{
#if defined(__SSSE3__)
    const __m128i Alpha = _mm_set1_epi32(DestBpp == 4 ? int(0xFF000000u) : 0);
#elif defined(__ARM_NEON)
    const uint8x16_t Alpha = vreinterpretq_u8_u32(vdupq_n_u32(DestBpp == 4 ? 0xFF000000u : 0));
#endif
    const std::int32_t Out = C.Group * DestBpp;
    for (std::int32_t G = 0; G < C.Groups; ++G) {
        const std::uint8_t Kind = C.Kind[std::size_t(G)];
        if (Kind == kPlain)
            continue;
        const std::uint8_t* Window = S + C.Load[std::size_t(G)];
        const std::uint8_t* Pick = C.Pick.data() + std::ptrdiff_t(G) * C.Stride;
        std::uint8_t* Q = D + std::ptrdiff_t(G) * Out;
#if defined(__SSSE3__)
        __m128i R = _mm_or_si128(Alpha, _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Window)),
                                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(Pick))));
        if (Pairs && Kind == kPair)
            R = _mm_or_si128(R, _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Window + 16)),
                                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(Pick + 16))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Q), R);
#elif defined(__ARM_NEON)
        uint8x16_t R = vorrq_u8(Alpha, vqtbl1q_u8(vld1q_u8(Window), vld1q_u8(Pick)));
        if (Pairs && Kind == kPair)
            R = vorrq_u8(R, vqtbl1q_u8(vld1q_u8(Window + 16), vld1q_u8(Pick + 16)));
        vst1q_u8(Q, R);
#else
        (void)Window, (void)Pick, (void)Q;
#endif
    }
}

// Asks for the bytes a source row gives the span, a few rows before they are
// needed: the processor's own prefetch starts afresh on every row, and a copy
// that skips rows, as shrinking does, would wait at the start of each.
void Prefetch(const TColumns& C, const std::uint8_t* S)
{
    const std::int32_t First = C.Offset.front(), Last = C.Offset.back() + 3;
    if ((Last - First) / 64 <= C.Count) {
        for (std::int32_t B = First; B < Last; B += 64)
            __builtin_prefetch(S + B);
        __builtin_prefetch(S + Last - 1);
    } else {
        for (std::int32_t Byte : C.Offset)
            __builtin_prefetch(S + Byte);
    }
}
// Destination rows ahead: time for a row of 1920 pixels to arrive.
constexpr std::int64_t Ahead = 2;

}  // namespace

void PlanColumns(TColumns& C, TRows Rows)
{
    const int Db = C.DestBpp, Sb = C.SourceBpp;
    C.Straight = true;
    for (std::int32_t I = 1; I < C.Count && C.Straight; ++I)
        C.Straight = C.Offset[std::size_t(I)] == C.Offset[std::size_t(I - 1)] + Sb;
    int Vector = 0;
    if (Rows == TRows::Avx512) {
        Vector = 64;
        C.Group = 16;
    } else if (PortableVectors) {
        Vector = 16;
        C.Group = Db == 4 ? 4 : 5;
    } else {
        C.Group = 0;
    }
    // The portable rows pick from each of a pair of windows by a shuffle of its
    // own, the AVX-512 rows from both at once.
    C.Stride = Rows == TRows::Avx512 ? Vector : 2 * Vector;
    C.Groups = C.Group ? C.Count / C.Group : 0;
    C.Kind.assign(std::size_t(C.Groups), kPlain);
    C.Load.assign(std::size_t(C.Groups), 0);
    C.Pick.assign(std::size_t(C.Groups) * std::size_t(C.Stride), 0x80);
    C.Plain.clear();
    C.Pairs = false;
    for (std::int32_t G = 0; G < C.Groups; ++G) {
        const std::int32_t First = G * C.Group, Last = First + C.Group - 1;
        const std::int32_t Start = C.Offset[std::size_t(First)], End = C.Offset[std::size_t(Last)] + 3;
        // The portable rows store whole vectors: a 24-bit group's last byte runs into
        // the next group, which must still be in the span.
        if (Rows == TRows::Portable && Db == 3 && First * 3 + Vector > C.Count * 3)
            continue;
        std::uint8_t Kind = kPlain;
        std::int32_t Load = 0;
        for (int Windows = 1; Windows <= 2 && Kind == kPlain; ++Windows) {
            const std::int32_t Width = Windows * Vector;
            if (End - Start <= Width && C.RowBytes >= Width) {
                // Read no further than the row: near its end the window starts earlier.
                Load = std::min(Start, C.RowBytes - Width);
                Kind = Windows == 1 ? kWindow : kPair;
            }
        }
        C.Kind[std::size_t(G)] = Kind;
        C.Pairs = C.Pairs || Kind == kPair;
        C.Load[std::size_t(G)] = Load;
        if (Kind == kWindow || Kind == kPair)
            for (int J = 0; J < C.Group * Db; ++J) {
                if (J % Db == 3)
                    continue;
                const std::int32_t Byte = C.Offset[std::size_t(First + J / Db)] + J % Db - Load;
                std::uint8_t* Pick = C.Pick.data() + std::size_t(G) * std::size_t(C.Stride);
                if (Rows == TRows::Portable && Byte >= Vector)
                    Pick[Vector + J] = std::uint8_t(Byte - Vector);
                else
                    Pick[J] = std::uint8_t(Byte);
            }
    }
    // The plain groups and the pixels after the last group, as runs.
    for (std::int32_t G = 0; G <= C.Groups; ++G) {
        const bool Plain = G == C.Groups || C.Kind[std::size_t(G)] == kPlain;
        if (!Plain)
            continue;
        const std::int32_t Begin = G * C.Group, End = G == C.Groups ? C.Count : Begin + C.Group;
        if (Begin == End)
            continue;
        if (!C.Plain.empty() && C.Plain.back() == Begin)
            C.Plain.back() = End;
        else {
            C.Plain.push_back(Begin);
            C.Plain.push_back(End);
        }
    }
}

void BuildRow(const TColumns& C, TRows Rows, std::uint8_t* D, const std::uint8_t* S)
{
    if (C.Straight && C.SourceBpp == C.DestBpp) {
        const std::uint8_t* P = S + C.Offset[0];
        if (C.DestBpp == 3) {
            std::memcpy(D, P, std::size_t(C.Count) * 3);
        } else {
            for (std::int32_t I = 0; I < C.Count; ++I) {
                std::uint32_t V;
                std::memcpy(&V, P + 4 * std::ptrdiff_t(I), 4);
                V |= 0xFF000000u;
                std::memcpy(D + 4 * std::ptrdiff_t(I), &V, 4);
            }
        }
        return;
    }
#if defined(PIXELSHEET_GRAPHICS_AVX512)
    if (Rows == TRows::Avx512)
        avx512::Groups(C.Kind.data(), C.Load.data(), C.Pick.data(), C.Groups, C.DestBpp, D, S);
#endif
    if (Rows == TRows::Portable) {
        // Rows without pairs, as when enlarging, test for none.
        if (C.DestBpp == 4)
            C.Pairs ? PortableGroups<4, true>(C, D, S) : PortableGroups<4, false>(C, D, S);
        else
            C.Pairs ? PortableGroups<3, true>(C, D, S) : PortableGroups<3, false>(C, D, S);
    }
    for (std::size_t K = 0; K < C.Plain.size(); K += 2) {
        if (C.DestBpp == 4)
            PlainPixels<4>(D, S, C.Offset.data(), C.Plain[K], C.Plain[K + 1]);
        else
            PlainPixels<3>(D, S, C.Offset.data(), C.Plain[K], C.Plain[K + 1]);
    }
}

void Copy(const TPixelSurface& Dest, const TRect& DestRect, const std::vector<TRect>& Clip, const TPixelSurface& Source,
          const TRect& SourceRect)
{
    const std::int64_t Dw = DestRect.Width(), Dh = DestRect.Height();
    const std::int64_t Sw = SourceRect.Width(), Sh = SourceRect.Height();
    const TRect Surface{0, 0, Dest.Width, Dest.Height};
    const TRows Rows = ChooseRows();
    const std::int64_t Min = MinPixels.load(std::memory_order_relaxed);
    TColumns C;
    C.DestBpp = Dest.BytesPerPixel;
    C.SourceBpp = Source.BytesPerPixel;
    C.RowBytes = Source.Width * Source.BytesPerPixel;
    std::vector<std::int32_t> RowOf;
    for (const TRect& ClipPart : Clip) {
        const TRect Area = Intersect(Intersect(ClipPart, DestRect), Surface);
        if (Area.IsEmpty())
            continue;
        // The source coordinates only grow along a row and down the rows: the
        // pixels with a source pixel form one run each way, the others are left.
        std::int32_t Left = Area.Right, Right = Area.Left;
        C.Offset.clear();
        for (std::int32_t X = Area.Left; X < Area.Right; ++X) {
            const std::int64_t Sx = MapCentre(SourceRect.Left, X - DestRect.Left, Sw, Dw);
            if (Sx < 0 || Sx >= Source.Width)
                continue;
            Left = std::min(Left, X);
            Right = X + 1;
            C.Offset.push_back(std::int32_t(Sx) * Source.BytesPerPixel);
        }
        std::int32_t Top = Area.Bottom;
        RowOf.clear();
        for (std::int32_t Y = Area.Top; Y < Area.Bottom; ++Y) {
            const std::int64_t Sy = MapCentre(SourceRect.Top, Y - DestRect.Top, Sh, Dh);
            if (Sy < 0 || Sy >= Source.Height)
                continue;
            Top = std::min(Top, Y);
            RowOf.push_back(std::int32_t(Sy));
        }
        if (Left >= Right || RowOf.empty())
            continue;
        C.Count = Right - Left;
        PlanColumns(C, Rows);
        const std::int64_t Height = std::int64_t(RowOf.size());
        const int Parts = rtl::PartsFor(std::int64_t(C.Count) * Height, Min > 0 ? Min : DefaultMinPixels);
        const std::size_t RowLength = std::size_t(C.Count) * std::size_t(C.DestBpp);
        // Each band builds its first row; a row from the same source row as the one
        // above it is that row's copy.
        rtl::ForShares(Height, Parts, [&](std::int64_t Begin, std::int64_t End) {
            for (std::int64_t I = Begin; I < End; ++I) {
                std::uint8_t* D = Dest.Pixel(Left, Top + std::int32_t(I));
                const std::int32_t Sy = RowOf[std::size_t(I)];
                if (I > Begin && Sy == RowOf[std::size_t(I - 1)])
                    std::memcpy(D, D - Dest.RowStep, RowLength);
                else {
                    if (I + Ahead < End)
                        Prefetch(C, Source.Pixel(0, RowOf[std::size_t(I + Ahead)]));
                    BuildRow(C, Rows, D, Source.Pixel(0, Sy));
                }
            }
        });
    }
}

void SetMinPixelsPerThread(std::int64_t Pixels) { MinPixels.store(std::max<std::int64_t>(Pixels, 0)); }

void AllowWideRows(bool Allow) { WideAllowed.store(Allow); }

}  // namespace pixelsheet::stretch
