#pragma once
// The x86 intrinsics for the kernels that open a wider target region. GCC 12
// takes the undefined vectors these headers pass for "no source" as
// uninitialised values.

#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
