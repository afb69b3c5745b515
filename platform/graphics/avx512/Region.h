#pragma once
// The AVX-512 target region of the graphics layer's 512-bit rows (the row
// converter's and the stretching copy's): the intrinsics' header, then
// PIXELSHEET_GRAPHICS_AVX512_BEGIN and _END around the code built for AVX-512 F,
// BW, VL, VBMI and VBMI2. A file includes every other header before this one: an
// inline function of a header is then compiled for the baseline wherever the
// linker takes its one copy from.

// GCC 12 takes the undefined vectors this header passes for "no source" as
// uninitialised values.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Written with 512-bit intrinsics, so no preferred vector width is needed.
#define PIXELSHEET_GRAPHICS_STRING(X) #X
#if defined(__clang__)
#define PIXELSHEET_GRAPHICS_AVX512_BEGIN                     \
    _Pragma(PIXELSHEET_GRAPHICS_STRING(clang attribute push( \
        __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2"))), apply_to = function)))
#define PIXELSHEET_GRAPHICS_AVX512_END _Pragma("clang attribute pop")
#else
#define PIXELSHEET_GRAPHICS_AVX512_BEGIN \
    _Pragma("GCC push_options") _Pragma("GCC target(\"avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2\")")
#define PIXELSHEET_GRAPHICS_AVX512_END _Pragma("GCC pop_options")
#endif
