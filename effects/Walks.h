#pragma once
// The walks of the per-pixel effects over their pictures, in the runs of
// Runs.h. Internal linkage, so that a file may include this inside its target
// region (see x86/Targets.h), after KernelTable.h and Runs.h: the walks' own
// lambdas are then compiled for that target, and the blocks they call are
// inlined into them.

namespace pixelsheet::effects {
namespace {

// Step(X, Run) for the runs of N pixels from Begin on, then for the short run up
// to End, if any. Step takes the run as TFullRun<N> or TShortRun and passes it on
// to ReadRun and WriteRun.
template <int N, typename TStep>
inline __attribute__((always_inline)) void ForEachRun(std::int32_t Begin, std::int32_t End, TStep&& Step)
{
    std::int32_t X = Begin;
    for (; X + N <= End; X += N)
        Step(X, TFullRun<N>{});
    if (X < End)
        Step(X, TShortRun{End - X});
}

// Block(In..., Out, Count) for every run of N pixels of the pictures, bottom row
// first, each row left to right; Count is the run's pixels, below N only for a
// row's last run, whose missing pixels were zeroed. Each run has blocks of its
// own: one set for the full and the short runs made the SSE4.1 and AVX2 kernels
// run some 5 to 20 % more instructions, counted.

template <int N, typename TBlock>
inline __attribute__((always_inline)) void FadeRows(TPixelSheet& Display, const TPixelSheet& Landscape,
                                                    const TPixelSheet& Leafs, std::int32_t W, TRows Rows,
                                                    TBlock&& Block)
{
    for (std::int32_t Y = Rows.End - 1; Y >= Rows.Begin; --Y)
        ForEachRun<N>(
            0, W, [&](std::int32_t X, auto R) __attribute__((always_inline)) {
                TPixel24 L[N], S[N], Out[N];
                ReadRun(Leafs, X, Y, L, R);
                ReadRun(Landscape, X, Y, S, R);
                Block(L, S, Out, R.Count);
                WriteRun(Display, X, Y, Out, R);
            });
}

template <int N, typename TBlock>
inline __attribute__((always_inline)) void TintRows(TPixelSheet& Display, const TPixelSheet& Landscape, std::int32_t W,
                                                    TRows Rows, TBlock&& Block)
{
    for (std::int32_t Y = Rows.End - 1; Y >= Rows.Begin; --Y)
        ForEachRun<N>(
            0, W, [&](std::int32_t X, auto R) __attribute__((always_inline)) {
                TPixel24 S[N], Out[N];
                ReadRun(Landscape, X, Y, S, R);
                Block(S, Out);
                WriteRun(Display, X, Y, Out, R);
            });
}

// The lens's part on the display (see TFlareArea): Block(Display's pixels, the
// lens's, Out).
template <int N, typename TBlock>
inline __attribute__((always_inline)) void FlareRows(TPixelSheet& Display, const TPixelSheet& Lens, const TFlareArea& A,
                                                     TBlock&& Block)
{
    for (std::int32_t R = A.R1 - 1; R >= A.R0; --R) {
        const std::int32_t Y = A.OriginY + R;
        ForEachRun<N>(
            A.C0, A.C1, [&](std::int32_t C, auto Part) __attribute__((always_inline)) {
                TPixel24 Dp[N], Lp[N], Out[N];
                ReadRun(Display, A.OriginX + C, Y, Dp, Part);
                ReadRun(Lens, C, R, Lp, Part);
                Block(Dp, Lp, Out);
                WriteRun(Display, A.OriginX + C, Y, Out, Part);
            });
    }
}

}  // namespace
}  // namespace pixelsheet::effects
