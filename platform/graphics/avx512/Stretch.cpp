// The stretching copy's AVX-512 rows: sixteen destination pixels at a time, from
// one 64-byte window of the source row by one byte permute, or from two by one
// two-source permute. Where the pixels lie further apart the source rows are read
// whole anyway, and a gather of four bytes a pixel measured slower than the plain
// loop. Built into every x86-64 build and chosen at run time, with the same
// processor check as the row converter's rows (avx512/Rows.cpp); the target region
// opens after every header is included, for the same reason.

#include "avx512/Stretch.h"

#include <cstdint>

#include "avx512/Region.h"

PIXELSHEET_GRAPHICS_AVX512_BEGIN

namespace pixelsheet::stretch::avx512 {

namespace {

template <int DestBpp>
void GroupsOf(const std::uint8_t* Kind, const std::int32_t* Load, const std::uint8_t* Pick, std::int32_t Count,
              std::uint8_t* D, const std::uint8_t* S)
{
    const __m512i Alpha = _mm512_set1_epi32(int(0xFF000000u));
    for (std::int32_t G = 0; G < Count; ++G) {
        const std::uint8_t* W = S + Load[G];
        const __m512i P = _mm512_loadu_si512(Pick + 64 * std::ptrdiff_t(G));
        __m512i R;
        switch (Kind[G]) {
        case 1: R = _mm512_permutexvar_epi8(P, _mm512_loadu_si512(W)); break;
        case 2: R = _mm512_permutex2var_epi8(_mm512_loadu_si512(W), P, _mm512_loadu_si512(W + 64)); break;
        default: continue;
        }
        if constexpr (DestBpp == 4)
            _mm512_storeu_si512(D + 64 * std::ptrdiff_t(G), _mm512_or_si512(R, Alpha));
        else
            _mm512_mask_storeu_epi8(D + 48 * std::ptrdiff_t(G), (std::uint64_t(1) << 48) - 1, R);
    }
}

}  // namespace

void Groups(const std::uint8_t* Kind, const std::int32_t* Load, const std::uint8_t* Pick, std::int32_t Count,
            int DestBpp, std::uint8_t* D, const std::uint8_t* S)
{
    if (DestBpp == 4)
        GroupsOf<4>(Kind, Load, Pick, Count, D, S);
    else
        GroupsOf<3>(Kind, Load, Pick, Count, D, S);
}

}  // namespace pixelsheet::stretch::avx512

PIXELSHEET_GRAPHICS_AVX512_END
