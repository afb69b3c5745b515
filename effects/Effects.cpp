#include <pixelsheet/effects/Effects.h>
#include <pixelsheet/effects/EffectKernels.h>
#include "FadePlan.h"
#include "KernelTable.h"
#include "Threads.h"

#include <pixelsheet/rtl/Cpu.h>
#include <pixelsheet/rtl/Parallel.h>
#include <pixelsheet/rtl/Rtl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace pixelsheet::effects {

// ---- Kernel choice ----------------------------------------------------------------

namespace kernels {
namespace {

bool Supported(TKernel Kernel)
{
    switch (Kernel) {
    case TKernel::Scalar: return true;
#if defined(PIXELSHEET_EFFECTS_X86)
    case TKernel::Sse41: return true;  // the build's baseline
#else
    case TKernel::Sse41: return false;
#endif
#if defined(PIXELSHEET_EFFECTS_AVX2)
    case TKernel::Avx2: return rtl::CpuFeatures().Avx2;
#else
    case TKernel::Avx2: return false;
#endif
#if defined(PIXELSHEET_EFFECTS_X86)
    case TKernel::Avx512: return rtl::CpuFeatures().Avx512;
#else
    case TKernel::Avx512: return false;
#endif
#if defined(PIXELSHEET_EFFECTS_NEON)
    case TKernel::Neon: return true;  // part of every 64-bit ARM processor
#else
    case TKernel::Neon: return false;
#endif
    }
    return false;
}

// Without a measurement: the widest kernel available.
TKernel Widest()
{
    for (TKernel K : {TKernel::Avx512, TKernel::Avx2, TKernel::Sse41, TKernel::Neon})
        if (Supported(K))
            return K;
    return TKernel::Scalar;
}

const TKernelTable& TableOf(TKernel Kernel)
{
    switch (Kernel) {
#if defined(PIXELSHEET_EFFECTS_X86)
    case TKernel::Sse41: return sse41::Table;
    case TKernel::Avx512: return avx512::Table;
#endif
#if defined(PIXELSHEET_EFFECTS_AVX2)
    case TKernel::Avx2: return avx2::Table;
#endif
#if defined(PIXELSHEET_EFFECTS_NEON)
    case TKernel::Neon: return neon::Table;
#endif
    default: return scalar::Table;
    }
}

// The forced kernel, and each effect's measured one, set on first use rather than
// during static initialisation (a program may call an effect from its own static
// objects). Racing first calls may each measure; the first result stored stays.
constexpr int None = -1;
std::atomic<int> Forced{None};
std::atomic<int> Measured[std::size(AllEffects)] = {None, None, None, None};

}  // namespace

const char* Name(TKernel Kernel)
{
    switch (Kernel) {
    case TKernel::Scalar: return "Scalar";
    case TKernel::Sse41: return "Sse41";
    case TKernel::Avx2: return "Avx2";
    case TKernel::Avx512: return "Avx512";
    case TKernel::Neon: return "Neon";
    }
    return "?";
}

const char* Name(TEffect Effect)
{
    switch (Effect) {
    case TEffect::CrossFade: return "CrossFade";
    case TEffect::Tint: return "Tint";
    case TEffect::Blur: return "Blur";
    case TEffect::Flare: return "Flare";
    }
    return "?";
}

bool Available(TKernel Kernel) { return Supported(Kernel); }

TKernel Current(TEffect Effect)
{
    if (const int F = Forced.load(std::memory_order_acquire); F != None)
        return TKernel(F);
    if (const int M = Measured[int(Effect)].load(std::memory_order_acquire); M != None)
        return TKernel(M);
    return Widest();
}

TKernel Current() { return Current(TEffect::CrossFade); }

void Force(TKernel Kernel)
{
    if (Available(Kernel))
        Forced.store(int(Kernel), std::memory_order_release);
}

void Reset() { Forced.store(None, std::memory_order_release); }

void Forget()
{
    for (std::atomic<int>& M : Measured)
        M.store(None, std::memory_order_release);
}

}  // namespace kernels

namespace {

using kernels::TEffect;
using kernels::TKernel;

// A first call with fewer pixels than this runs the widest kernel and leaves the
// measurement to a larger one: on a few hundred pixels the per-call set-up would
// decide.
constexpr std::int64_t TrialMinPixels = 16384;
// The trials run on a band of about this many pixels of the call's own pictures.
constexpr std::int64_t TrialPixels = 131072;
constexpr int TrialRounds = 3;

// Rows Y0..Y1-1 of a display, kept while the trials run and put back after each
// one: the blur and the flare read what they write.
class TSavedRows {
public:
    TSavedRows(TPixelSheet& S, std::int32_t Y0, std::int32_t Y1) : FSheet(S), FY0(Y0), FY1(Y1)
    {
        FBytes.resize(std::size_t(Y1 - Y0) * std::size_t(S.RowStride()));
        for (std::int32_t Y = Y0; Y < Y1; ++Y)
            std::memcpy(Row(Y), S.ScanLine(Y), std::size_t(S.RowStride()));
    }
    void Restore()
    {
        for (std::int32_t Y = FY0; Y < FY1; ++Y)
            std::memcpy(FSheet.ScanLine(Y), Row(Y), std::size_t(FSheet.RowStride()));
    }

private:
    std::uint8_t* Row(std::int32_t Y) { return FBytes.data() + std::size_t(Y - FY0) * std::size_t(FSheet.RowStride()); }

    TPixelSheet& FSheet;
    std::int32_t FY0, FY1;
    std::vector<std::uint8_t> FBytes;
};

// The band's rows: about TrialPixels, at least Min, at most Rows.
std::int32_t TrialRows(std::int32_t Width, std::int32_t Rows, std::int32_t Min)
{
    return std::int32_t(std::clamp<std::int64_t>(TrialPixels / std::max<std::int32_t>(Width, 1), Min, Rows));
}

// The fastest available kernel by Trial(table): every candidate in turn, over
// TrialRounds rounds, the least time of each counting. The plain kernel runs
// only where no vector kernel is available (it is several times slower than any
// of them), and a candidate that took more than twice the best time in each of
// the first two rounds sits out the last. The widest wins a tie, and is taken where the
// clock did not move (a frozen clock under test tools).
template <typename TTrial>
TKernel Measure(TTrial&& Trial)
{
    using TDuration = std::chrono::steady_clock::duration;
    struct TCandidate {
        TKernel Kernel;
        TDuration Least;
    };
    std::vector<TCandidate> Candidates;
    for (TKernel K : kernels::AllKernels)
        if (K != TKernel::Scalar && kernels::Available(K))
            Candidates.push_back({K, TDuration::max()});
    if (Candidates.size() < 2)
        return kernels::Widest();
    TDuration Best = TDuration::max();
    for (int Round = 0; Round < TrialRounds; ++Round)
        for (TCandidate& C : Candidates) {
            if (Round >= 2 && C.Least > 2 * Best)
                continue;
            const auto Start = std::chrono::steady_clock::now();
            Trial(kernels::TableOf(C.Kernel));
            C.Least = std::min(C.Least, std::chrono::steady_clock::now() - Start);
            Best = std::min(Best, C.Least);
        }
    if (Best.count() <= 0)
        return kernels::Widest();
    TKernel Choice = kernels::Widest();
    TDuration Least = TDuration::max();
    for (const TCandidate& C : Candidates)
        if (C.Least < Least || (C.Least == Least && C.Kernel == kernels::Widest())) {
            Least = C.Least;
            Choice = C.Kernel;
        }
    return Choice;
}

// The kernels Effect runs for a call of Pixels pixels; measures on first use.
template <typename TTrial>
const TKernelTable& KernelsFor(TEffect Effect, std::int64_t Pixels, TTrial&& Trial)
{
    const int F = kernels::Forced.load(std::memory_order_acquire);
    if (F != kernels::None)
        return kernels::TableOf(TKernel(F));
    std::atomic<int>& Slot = kernels::Measured[int(Effect)];
    int M = Slot.load(std::memory_order_acquire);
    if (M == kernels::None) {
        if (Pixels < TrialMinPixels)
            return kernels::TableOf(kernels::Widest());
        int Expected = kernels::None;
        M = int(Measure(Trial));
        if (!Slot.compare_exchange_strong(Expected, M, std::memory_order_acq_rel))
            M = Expected;
    }
    return kernels::TableOf(TKernel(M));
}

// The cross-fade's drops depend on the position: the trials add one at 20, where
// one channel in five is a candidate, the most of any position.
constexpr int TrialPosition = 20;

}  // namespace

// ---- Threads -----------------------------------------------------------------------

namespace threads {
namespace {

// A call stays on the calling thread below twice this: 1920 x 1080 and smaller.
// Handing out the parts costs some 10 us while the runtime's threads still spin
// after the last call, and 0.2 to 0.3 ms once they sleep (after a few ms idle,
// as between a window's slider steps), against some 0.5 ms for the whole of a
// cross-fade of 1920 x 1080 on one thread.
constexpr TSplit DefaultSplit{1 << 20, 480};
std::atomic<std::int64_t> PixelsPerThread{DefaultSplit.PixelsPerThread};
std::atomic<std::int32_t> BlurPartColumns{DefaultSplit.BlurPartColumns};

}  // namespace

TSplit SetSplit(TSplit Split)
{
    return {PixelsPerThread.exchange(std::max<std::int64_t>(Split.PixelsPerThread, 1)),
            BlurPartColumns.exchange(std::max<std::int32_t>(Split.BlurPartColumns, 1))};
}

}  // namespace threads

void SetThreads(int Count) { rtl::SetThreads(Count); }

namespace {

int PartsFor(std::int64_t Pixels) { return rtl::PartsFor(Pixels, threads::PixelsPerThread.load()); }

// Body(rows) over bands of Rows on a team (see rtl::ForShares), for an area W wide.
template <typename TBody>
void InBands(std::int32_t W, TRows Rows, TBody&& Body)
{
    const std::int32_t Count = Rows.End - Rows.Begin;
    rtl::ForShares(Count, PartsFor(std::int64_t(W) * Count), [&](std::int64_t Begin, std::int64_t End) {
        Body(TRows{Rows.Begin + std::int32_t(Begin), Rows.Begin + std::int32_t(End)});
    });
}

inline void Relax()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// How many parts of its band of rows the blur has finished, each on a cache line
// of its own: the next band waits on it.
struct alignas(64) TBandProgress {
    std::atomic<std::int32_t> Parts{0};

    void WaitFor(std::int32_t Want) const
    {
        for (int Spin = 0;; ++Spin) {
            const std::int32_t Now = Parts.load(std::memory_order_acquire);
            if (Now >= Want)
                return;
            if (Spin < 16384)
                Relax();
            else
                Parts.wait(Now, std::memory_order_acquire);
        }
    }
    void Finished(std::int32_t Count)
    {
        Parts.store(Count, std::memory_order_release);
        Parts.notify_all();
    }
};

// The blur as a wavefront. A pixel reads its left and upper neighbours already
// blurred and the others not yet, so the area is cut into bands of rows and each
// band into parts of columns (see Threads.h): part j of a band is blurred once part j of the band
// above and part j - 1 of its own are, and before part j + 1 of its own (which
// holds its right neighbours). Every pixel then sees exactly the neighbours of
// the one-thread order. The members of the team take the bands in order, each
// the next one when it is free (one the system starts late takes a later band
// rather than holding up an early one); all run at once and a member finishes a
// band before it takes another, so the lowest unfinished band always has what it
// waits for.
void BlurInParts(const TKernelTable& K, TPixelSheet& D, const TPixelSheet& L, std::int32_t W, std::int32_t H)
{
    const TBlurArea Whole{1, W - 1, 1, H - 1};
    const std::int64_t Columns = W - 2, Rows = H - 2;
    const int Parts = PartsFor(Columns * Rows);
    if (Parts <= 1) {
        K.Blur(D, L, Whole);
        return;
    }
    const auto Progress = std::make_unique<TBandProgress[]>(std::size_t(Parts) * threads::BlurBandsPerThread);
    const std::int32_t Narrowest = threads::BlurPartColumns.load();
    std::atomic<int> Next{0};
    rtl::RunTeam(Parts, [&](int, int Team) {
        const auto Bands = int(std::min<std::int64_t>(Rows, std::int64_t(Team) * threads::BlurBandsPerThread));
        const auto Pieces = int(std::clamp<std::int64_t>(Columns / Narrowest, 1, Team));
        for (int Band; (Band = Next.fetch_add(1, std::memory_order_relaxed)) < Bands;) {
            const rtl::TShare R = rtl::ShareOf(Rows, Band, Bands);
            for (int Piece = 0; Piece < Pieces; ++Piece) {
                if (Band > 0)
                    Progress[std::size_t(Band - 1)].WaitFor(Piece + 1);
                const rtl::TShare C = rtl::ShareOf(Columns, Piece, Pieces);
                K.Blur(D, L,
                       TBlurArea{std::int32_t(1 + C.Begin), std::int32_t(1 + C.End), std::int32_t(1 + R.Begin),
                                 std::int32_t(1 + R.End)});
                Progress[std::size_t(Band)].Finished(Piece + 1);
            }
        }
    });
}

}  // namespace

// ---- The effects: clipping, then the kernel ------------------------------------------
//
// Each result depends only on its own pixel in the mixes and the flare, so any
// order of pixels gives the same bytes. The vector kernels go along the storage:
// bottom row first, each row left to right, so that every picture is read and
// written at rising addresses. Going top down instead (falling from row to
// row) was measured about twice as slow on 4K pictures.

void CrossFade(TPixelSheet& Display, const TPixelSheet& Landscape, const TPixelSheet& Leafs, int Position)
{
    const std::int32_t W = std::min({Display.Width(), Landscape.Width(), Leafs.Width()});
    const std::int32_t H = std::min({Display.Height(), Landscape.Height(), Leafs.Height()});
    if (W <= 0 || H <= 0)
        return;
    const TMix Mix(Position);
    const auto& K = KernelsFor(TEffect::CrossFade, std::int64_t(W) * H, [&](const TKernelTable& T) {
        const TRows Rows{0, TrialRows(W, H, 1)};
        T.CrossFade(Display, Landscape, Leafs, W, Rows, TFadePlan(Mix, T.FadeCells));
        const TMix Trial(TrialPosition);
        T.CrossFade(Display, Landscape, Leafs, W, Rows, TFadePlan(Trial, T.FadeCells));
    });
    const TFadePlan Plan(Mix, K.FadeCells);
    InBands(W, TRows{0, H}, [&](TRows Rows) { K.CrossFade(Display, Landscape, Leafs, W, Rows, Plan); });
}

void Tint(TPixelSheet& Display, const TPixelSheet& Landscape, int Position)
{
    const std::int32_t W = std::min(Display.Width(), Landscape.Width());
    const std::int32_t H = std::min(Display.Height(), Landscape.Height());
    if (W <= 0 || H <= 0)
        return;
    // The tint is the mix of the landscape (weight p) with a flat picture of the
    // target colour (weight 100 - p), in the same order of products and sum.
    const TMix Mix(Position);
    const auto& K = KernelsFor(TEffect::Tint, std::int64_t(W) * H, [&](const TKernelTable& T) {
        T.Tint(Display, Landscape, W, TRows{0, TrialRows(W, H, 1)}, Mix);
    });
    InBands(W, TRows{0, H}, [&](TRows Rows) { K.Tint(Display, Landscape, W, Rows, Mix); });
}

void Blur(TPixelSheet& Display, const TPixelSheet& Landscape)
{
    const std::int32_t W = std::min(Display.Width(), Landscape.Width());
    const std::int32_t H = std::min(Display.Height(), Landscape.Height());
    if (W - 2 <= 0 || H - 2 <= 0)
        return;
    const auto& K = KernelsFor(TEffect::Blur, std::int64_t(W) * H, [&](const TKernelTable& T) {
        const std::int32_t Rows = TrialRows(W, H, 3);
        TSavedRows Saved(Display, 0, Rows);
        T.Blur(Display, Landscape, TBlurArea{1, W - 1, 1, Rows - 1});
        Saved.Restore();
    });
    BlurInParts(K, Display, Landscape, W, H);
}

void LightFlare(TPixelSheet& Display, const TPixelSheet& Lens, std::int32_t OriginX, std::int32_t OriginY)
{
    // Lens columns C0..C1-1 and rows R0..R1-1 fall on the display.
    const std::int64_t C0 = std::max<std::int64_t>(0, -std::int64_t(OriginX));
    const std::int64_t R0 = std::max<std::int64_t>(0, -std::int64_t(OriginY));
    const std::int64_t C1 = std::min<std::int64_t>(Lens.Width(), std::int64_t(Display.Width()) - OriginX);
    const std::int64_t R1 = std::min<std::int64_t>(Lens.Height(), std::int64_t(Display.Height()) - OriginY);
    if (C0 >= C1 || R0 >= R1)
        return;
    const TFlareArea Area{OriginX, OriginY, std::int32_t(C0), std::int32_t(C1), std::int32_t(R0), std::int32_t(R1)};
    const auto& K = KernelsFor(TEffect::Flare, (C1 - C0) * (R1 - R0), [&](const TKernelTable& T) {
        TFlareArea Band = Area;
        Band.R1 = Area.R0 + TrialRows(Area.C1 - Area.C0, Area.R1 - Area.R0, 1);
        TSavedRows Saved(Display, OriginY + Band.R0, OriginY + Band.R1);
        T.Flare(Display, Lens, Band);
        Saved.Restore();
    });
    InBands(Area.C1 - Area.C0, TRows{Area.R0, Area.R1}, [&](TRows Rows) {
        TFlareArea Band = Area;
        Band.R0 = Rows.Begin;
        Band.R1 = Rows.End;
        K.Flare(Display, Lens, Band);
    });
}

TFlarePlace DrawFlarePlace(std::int32_t Width, std::int32_t Height, std::int32_t LensWidth, std::int32_t LensHeight)
{
    // A range below 1 draws 0; the difference is clamped so that it cannot wrap.
    auto Range = [](std::int32_t Size, std::int32_t Part) {
        return std::int32_t(std::clamp<std::int64_t>(std::int64_t(Size) - Part, 0, INT32_MAX));
    };
    TFlarePlace Place;
    Place.X = rtl::Random(Range(Width, LensWidth));
    Place.Y = rtl::Random(Range(Height, LensHeight));
    return Place;
}

void Noise(TPixelSheet& Display, std::int32_t Width, std::int32_t Height)
{
    const std::int32_t W = std::min(Width, Display.Width());
    const std::int32_t H = std::min(Height, Display.Height());
    if (W <= 0 || H <= 0)
        return;
    for (int I = 0; I < NoiseBatch; ++I) {
        const std::int32_t X = rtl::Random(W);
        const std::int32_t Y = rtl::Random(H);
        TPixel24 P;
        P.Blue = std::uint8_t(rtl::Random(256));
        P.Red = std::uint8_t(rtl::Random(256));
        P.Green = std::uint8_t(rtl::Random(256));
        Display.WritePixel(X, Y, P);
    }
}

}  // namespace pixelsheet::effects
