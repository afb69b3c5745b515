#pragma once
// Which inner loops the effects run. The window never calls this: by default
// each effect runs the kernel measured fastest for it on this processor (see
// Current). The tests force each kernel in turn so that every one of them is
// compared with the plain loops on the machine that runs them. All kernels give
// the same bytes, so the choice never changes a result, only the time.

namespace pixelsheet::effects::kernels {

enum class TKernel {
    Scalar,  // one pixel at a time from per-run tables; any processor
    Sse41,   // sixteen pixels a step (the x86-64-v2 baseline)
    Avx2,    // thirty-two bytes a register (x86-64-v3: AVX2, BMI1/2, FMA); chosen
             // at run time
    Avx512,  // sixty-four pixels a step for the cross-fade, the tint and the
             // flare, the AVX2 blur; chosen at run time where the processor
             // has AVX-512 F, BW, VL, VBMI and VBMI2
    Neon,    // Advanced SIMD, which every 64-bit ARM processor has
};
inline constexpr TKernel AllKernels[] = {TKernel::Scalar, TKernel::Sse41, TKernel::Avx2, TKernel::Avx512,
                                         TKernel::Neon};
// "Scalar", "Sse41", ...
const char* Name(TKernel Kernel);

// The effects that have kernels of their own (the noise writes single pixels).
enum class TEffect { CrossFade, Tint, Blur, Flare };
inline constexpr TEffect AllEffects[] = {TEffect::CrossFade, TEffect::Tint, TEffect::Blur, TEffect::Flare};
const char* Name(TEffect Effect);

// The kernels this build and processor can run.
bool Available(TKernel Kernel);

// The kernel Effect runs: the forced one, or else the fastest available vector
// kernel for that effect, timed once at its first call of 16,384 pixels or more,
// on a band of that call's pictures (a millisecond or two; without a clock that
// moves, and before that call, the widest one).
TKernel Current(TEffect Effect);
// The forced kernel, or else the one the cross-fade runs (the effect a slider
// step spends its time in).
TKernel Current();
// Every effect runs Kernel from now on (an unavailable one is ignored).
void Force(TKernel Kernel);
// Back to the measured choice (kept from the first measurement).
void Reset();
// Drops the measured choices: each effect measures again on its next call. For
// tests and benchmarks; a program has no need of it.
void Forget();

}  // namespace pixelsheet::effects::kernels
