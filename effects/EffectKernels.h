#pragma once
// Which inner loops the effects run. The window never calls this: the best the
// build offers is the default. The tests force each kernel in turn so that every
// one of them is compared with the plain loops on the machine that runs them.

namespace effects::kernels {

enum class TKernel {
    Scalar,  // one pixel at a time from per-run tables; any processor
    Sse41,   // sixteen pixels a step (the x86-64-v2 baseline)
    Avx512,  // sixty-four pixels a step for the cross-fade, the tint and the
             // flare, four rows at a time for the blur; chosen at run time
             // where the processor has AVX-512 F, BW, VL, VBMI and VBMI2
};

// The kernels this build and processor can run, best last.
bool Available(TKernel Kernel);
// The kernel in use; Force replaces it (an unavailable one is ignored).
TKernel Current();
void Force(TKernel Kernel);
// Back to the best available.
void Reset();

}  // namespace effects::kernels
