#pragma once
// What the processor offers beyond the build's baseline, for the layers that pick
// wider vector code at run time: one check for the whole program, so every layer
// takes its wide paths on the same processors.

namespace pixelsheet::rtl {

struct TCpuFeatures {
    bool Avx2 = false;
    bool Avx512 = false;
};

// Avx2: AVX2, BMI1, BMI2 and FMA. Avx512: AVX-512 F, BW, VL, VBMI and VBMI2. False
// off x86-64. Computed on the first call, which any thread may make.
const TCpuFeatures& CpuFeatures();

}  // namespace pixelsheet::rtl
