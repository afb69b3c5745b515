#pragma once
// The target regions of the wider x86 kernels. A file opens its region after
// every header of the project is included: an inline function of a shared header
// (ReadPixel, WritePixel, the run walks, the plans) is then compiled for the
// baseline wherever the linker takes its one copy from, and is inlined into the
// kernels all the same. Inside the region come only the x86/ headers, whose
// every name has internal linkage, so that no copy made for a wider target can
// stand in for a narrower one.

#if defined(__clang__)
#define PIXELSHEET_TARGET_BEGIN(Features) \
    _Pragma(PIXELSHEET_TARGET_STRING(clang attribute push(__attribute__((target(Features))), apply_to = function)))
#define PIXELSHEET_TARGET_END _Pragma("clang attribute pop")
#else
#define PIXELSHEET_TARGET_BEGIN(Features) \
    _Pragma("GCC push_options") _Pragma(PIXELSHEET_TARGET_STRING(GCC target(Features)))
#define PIXELSHEET_TARGET_END _Pragma("GCC pop_options")
#endif
#define PIXELSHEET_TARGET_STRING(X) #X

// x86-64-v3, as the processor check asks for it.
#define PIXELSHEET_TARGET_AVX2 "avx2,bmi,bmi2,fma"
// AVX-512 F, BW, VL, VBMI and VBMI2 (GCC also told to use the full width).
#if defined(__clang__)
#define PIXELSHEET_TARGET_AVX512 "avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2"
#else
#define PIXELSHEET_TARGET_AVX512 "avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,prefer-vector-width=512"
#endif
