// The row converter: its tables and the choice of rows, made once per picture;
// the plain loops, and the portable vectors of the baseline.

#include "RowConverter.h"

#include "PortableRows.h"

#include <pixelsheet/rtl/Cpu.h>

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(PIXELSHEET_GRAPHICS_AVX512)
#include "avx512/Rows.h"
#endif
#if defined(__SSSE3__)
#include <immintrin.h>
#endif
#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace pixelsheet {

#if defined(PIXELSHEET_GRAPHICS_AVX512)
namespace avx512 = conversion::avx512;
#endif

namespace {

#if defined(PIXELSHEET_GRAPHICS_AVX512)
// Integer constants for a channel: floor((V * M + H * C) / 2^Down) = Table[V] for
// every V up to Values, with M, H and C each in a signed 16-bit word, as one
// multiply-add of words takes them. A larger Down leaves less rounding in M, but M
// must stay a word: the few multipliers next to 255 * 2^Down / Max are tried at each
// shift, and for each the addends that fit every value narrow to a range.
bool FindWordScale(const std::vector<std::uint8_t>& Table, std::uint32_t Values, std::uint64_t Max,
                   std::uint32_t& Factor, std::uint32_t& High, int& Down)
{
    constexpr std::int64_t Word = 0x7FFF;
    if (Values > Word || Table.size() <= Values)
        return false;
    for (int K = 0; K <= 23; ++K) {
        const std::int64_t Near = std::int64_t((std::uint64_t(255) << K) / std::max<std::uint64_t>(Max, 1));
        for (std::int64_t M = std::max<std::int64_t>(0, Near - 2); M <= std::min(Near + 2, Word); ++M) {
            std::int64_t Lo = 0, Hi = std::int64_t(1) << 40;
            for (std::int64_t V = 0; V <= std::int64_t(Values) && Lo <= Hi; ++V) {
                const std::int64_t T = Table[std::size_t(V)];
                Lo = std::max(Lo, (T << K) - V * M);
                Hi = std::min(Hi, ((T + 1) << K) - 1 - V * M);
            }
            if (Lo > Hi)
                continue;
            // The addend as H * C: the smallest H that lets C reach Lo, then a few more.
            const std::int64_t First = Lo == 0 ? 0 : (Lo + Word - 1) / Word;
            for (std::int64_t H = First; H <= std::min(First + 64, Word); ++H) {
                const std::int64_t C = H == 0 ? 0 : (Lo + H - 1) / H;
                if (C <= Word && H * C <= Hi) {
                    Factor = std::uint32_t(M) | std::uint32_t(C) << 16;
                    High = std::uint32_t(H) << 16;
                    Down = K;
                    return true;
                }
            }
        }
    }
    return false;
}
#endif

// 8-bit channels on byte boundaries in the baseline vectors: four pixels a step,
// their twelve bytes picked by one byte shuffle and stored as sixteen, whose last
// four the next step overwrites. A step stores no further than it has read, so
// the rows may be converted in place, and stops four pixels short of the row's
// end, so it never writes past it. Returns how many pixels were done.
std::size_t PortableBytes32Rows(const std::uint8_t* S, std::uint8_t* D, std::size_t W, const std::uint8_t* Pick)
{
    std::size_t X = 0;
#if defined(__SSSE3__)
    const __m128i P = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Pick));
    for (; X + 6 <= W; X += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(D + 3 * X),
                         _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(S + 4 * X)), P));
#elif defined(__ARM_NEON)
    const uint8x16_t P = vld1q_u8(Pick);
    for (; X + 6 <= W; X += 4)
        vst1q_u8(D + 3 * X, vqtbl1q_u8(vld1q_u8(S + 4 * X), P));
#else
    (void)S, (void)D, (void)W, (void)Pick;
#endif
    return X;
}

std::size_t PortableScaledRows(int BitCount, const std::uint8_t* S, std::uint8_t* D, std::size_t W, const int* Shift,
                               const std::uint32_t* Values, const std::int32_t* Max, const std::int32_t* Divisor,
                               const float* Inverse)
{
    return conversion::ScaledRowsOf<4>(BitCount, S, D, W, Shift, Values, Max, Divisor, Inverse);
}

}  // namespace

std::uint8_t TRowConverter::TChannelTable::operator()(std::uint32_t Pixel) const noexcept
{
    const std::uint32_t V = (Pixel >> Shift) & Values;
    if (!Table.empty())
        return Table[V];
    // Wider than 64K values: floor((510 V + Max) / (2 Max)) as a multiplication by
    // the rounded-up reciprocal, exact for every numerator below 2^42.
    if (V >= Max)
        return 255;
    const unsigned __int128 N = std::uint64_t(V) * 510 + Max;
    return std::uint8_t((N * Reciprocal) >> ReciprocalShift);
}

TRowConverter::TRowConverter(const TDib& Source) : FBitCount(Source.BitCount)
{
#if defined(PIXELSHEET_GRAPHICS_AVX512)
    FVector = rtl::CpuFeatures().Avx512;
#endif
    auto Colour = [&](std::size_t I) { return I < Source.Palette.size() ? Source.Palette[I] : TRGBQuad{}; };
    switch (Source.BitCount) {
    case 1:
    case 4:
    case 8: {
        FKind = Source.BitCount == 1 ? TKind::Palette1 : Source.BitCount == 4 ? TKind::Palette4 : TKind::Palette8;
        FPlanes.assign(3 * 256, 0);
        for (std::size_t I = 0; I < (std::size_t(1) << Source.BitCount); ++I) {
            FPlanes[I] = Colour(I).Blue;
            FPlanes[256 + I] = Colour(I).Green;
            FPlanes[512 + I] = Colour(I).Red;
        }
        // One entry per source byte: its 8, 2 or 1 pixels, three bytes each; entries
        // of 8-bit and 4-bit rows are widened to 4 and 8 bytes, so that each is one
        // store that the next one partly overwrites.
        const std::size_t Pixels = 8 / std::size_t(Source.BitCount);
        const std::size_t Entry = Source.BitCount == 1 ? 24 : Source.BitCount == 4 ? 8 : 4;
        FByteTable.assign(256 * Entry, 0);
        for (std::size_t Byte = 0; Byte < 256; ++Byte)
            for (std::size_t P = 0; P < Pixels; ++P) {
                const std::size_t Bits = std::size_t(Source.BitCount);
                const std::size_t Index = (Byte >> ((Pixels - 1 - P) * Bits)) & ((std::size_t(1) << Bits) - 1);
                std::uint8_t* E = FByteTable.data() + Byte * Entry + 3 * P;
                E[0] = Colour(Index).Blue;
                E[1] = Colour(Index).Green;
                E[2] = Colour(Index).Red;
            }
        if (Source.BitCount == 1)
            FVector = false;  // the table of whole bytes is as fast
        break;
    }
    case 24: FKind = TKind::Copy24; break;
    default: {
        const std::uint32_t Masks[3] = {Source.BlueMask, Source.GreenMask, Source.RedMask};
        const std::uint32_t PixelBits = Source.BitCount == 16 ? 0xFFFFu : 0xFFFFFFFFu;
        bool Bytes = Source.BitCount == 32;
        for (int C = 0; C < 3; ++C) {
            const std::uint32_t M = Masks[C];
            Bytes = Bytes && (M == 0xFFu || M == 0xFF00u || M == 0xFF0000u || M == 0xFF000000u);
            if (Bytes)
                FOffset[C] = std::countr_zero(M) / 8;
            TChannelTable& T = FChannel[C];
            if (M == 0) {
                T.Table.assign(256, 0);
                continue;
            }
            T.Shift = std::countr_zero(M);
            T.Max = std::uint64_t(M) >> T.Shift;
            // Bits above the pixel's own can never be set: only the values the
            // pixel can hold need an entry.
            T.Values = (M & PixelBits) >> T.Shift;
            if (T.Values <= 0xFFFF) {
                T.Table.assign(std::max<std::size_t>(256, std::size_t(T.Values) + 1), 0);
                for (std::uint32_t V = 0; V <= T.Values; ++V)
                    T.Table[V] = conversion::Scale(V, T.Max);
            } else {
                const int S = int(std::bit_width(2 * T.Max - 1));  // ceil(log2(2 Max))
                T.ReciprocalShift = 42 + S;
                const unsigned __int128 One = 1;
                T.Reciprocal = std::uint64_t(((One << T.ReciprocalShift) + 2 * T.Max - 1) / (2 * T.Max));
            }
        }
        FKind = Bytes ? TKind::Bytes32 : TKind::Channels;
        if (FKind == TKind::Channels) {
            // Up to 16 bits, 510 V + Max stays below 2^25: the float quotient is then
            // within one of the exact one, which the remainder puts right.
            FPortable = true;
            for (int C = 0; C < 3; ++C) {
                const TChannelTable& T = FChannel[C];
                FPortable = FPortable && T.Max <= 0xFFFF;
                FScale[C].Shift = T.Shift;
                FScale[C].Values = T.Values;
                FScale[C].Max = std::int32_t(std::min<std::uint64_t>(T.Max, 0xFFFF));
                FScale[C].Divisor = T.Max == 0 ? 1 : 2 * FScale[C].Max;
                FScale[C].Inverse = 1.0f / float(FScale[C].Divisor);
            }
        }
        if (Bytes) {
            // The vectors' byte picks, made once here rather than on every row: output
            // byte J of part K is channel J % 3 of pixel J / 3, counted from 64 K, and
            // part K starts in source register K (pixels 16 K ..) and runs into K + 1.
            // The first sixteen, their last four cleared, are the baseline vectors'
            // pick of four pixels.
            for (int K = 0; K < 3; ++K)
                for (int J = 0; J < 64; ++J) {
                    const int Byte = 64 * K + J, Pixel = Byte / 3;
                    FShuffle[Byte] = std::uint8_t(4 * (Pixel - 16 * K) + FOffset[Byte % 3]);
                }
            std::copy(FShuffle, FShuffle + 12, FPick);
#if defined(__SSSE3__) || defined(__ARM_NEON)
            FPortable = true;
#endif
        }
        if (FKind == TKind::Channels) {
            bool Bytes8 = true;
            for (const TChannelTable& T : FChannel)
                Bytes8 = Bytes8 && T.Values <= 0xFF;
            FVector = FVector && (Bytes8 || FPortable);
#if defined(PIXELSHEET_GRAPHICS_AVX512)
            // Wide channels in 16-bit words where every channel has constants for them.
            FWords = FVector && !Bytes8;
            for (int C = 0; C < 3 && FWords; ++C) {
                TScale& Sc = FScale[C];
                const TChannelTable& T = FChannel[C];
                FWords = FindWordScale(T.Table, T.Values, T.Max, Sc.Factor, Sc.High, Sc.Down);
            }
            // Else in floats. The exact result (510 V + Max) / (2 Max) is
            // V * 255 / Max + 1/2, and where it is not whole its fraction stays
            // 1 / (2 Max) short of the next whole number: aiming B at half that leaves
            // room for the rounding of A and of the sum. Whether it suffices is checked
            // on every value.
            FFused = FVector && !Bytes8 && !FWords;
            for (int C = 0; C < 3 && FFused; ++C) {
                TScale& Sc = FScale[C];
                const TChannelTable& T = FChannel[C];
                if (T.Max == 0)
                    continue;  // A = B = 0: every pixel gives 0
                Sc.A = float(255.0 / double(T.Max));
                Sc.B = float(0.5 + 0.25 / double(T.Max));
                FFused = avx512::FusedExact(T.Table.data(), T.Values, Sc.A, Sc.B);
            }
#endif
        }
        break;
    }
    }
    if (FKind == TKind::Copy24)
        FVector = false;
}

void TRowConverter::Plain(const std::uint8_t* S, std::uint8_t* D, std::int32_t Width) const noexcept
{
    const std::size_t W = std::size_t(Width);
    std::uint8_t* const End = D + 3 * W;
    const std::uint8_t* const Table = FByteTable.data();
    switch (FKind) {
    case TKind::Palette1: {
        std::size_t X = 0;
        for (; X + 8 <= W; X += 8, D += 24)
            std::memcpy(D, Table + 24 * std::size_t(*S++), 24);
        if (X < W)
            std::memcpy(D, Table + 24 * std::size_t(*S), 3 * (W - X));
        return;
    }
    case TKind::Palette4: {
        // Eight bytes a store while they fit in the row, the last two overwritten by
        // the next store.
        for (; D + 8 <= End; D += 6)
            std::memcpy(D, Table + 8 * std::size_t(*S++), 8);
        for (std::size_t Left = std::size_t(End - D); Left > 0; Left -= std::min<std::size_t>(Left, 6), D += 6)
            std::memcpy(D, Table + 8 * std::size_t(*S++), std::min<std::size_t>(Left, 6));
        return;
    }
    case TKind::Palette8: {
        for (; D + 4 <= End; D += 3)
            std::memcpy(D, Table + 4 * std::size_t(*S++), 4);
        if (D < End)
            std::memcpy(D, Table + 4 * std::size_t(*S), 3);
        return;
    }
    case TKind::Copy24: std::memcpy(D, S, 3 * W); return;
    case TKind::Bytes32: {
        const int B = FOffset[0], G = FOffset[1], R = FOffset[2];
        // Each pixel is read whole before its bytes are written: the rows may be
        // converted in place.
        if (B == 0 && G == 1 && R == 2) {
            for (; D + 4 <= End; D += 3, S += 4) {
                std::uint32_t P;
                std::memcpy(&P, S, 4);
                std::memcpy(D, &P, 4);
            }
            if (D < End)
                std::memmove(D, S, 3);
            return;
        }
        for (; D < End; D += 3, S += 4) {
            const std::uint8_t Blue = S[B], Green = S[G], Red = S[R];
            D[0] = Blue;
            D[1] = Green;
            D[2] = Red;
        }
        return;
    }
    case TKind::Channels: {
        const TChannelTable &B = FChannel[0], &G = FChannel[1], &R = FChannel[2];
        if (FBitCount == 16) {
            for (; D < End; D += 3, S += 2) {
                const std::uint32_t P = conversion::Pixel16(S);
                D[0] = B(P);
                D[1] = G(P);
                D[2] = R(P);
            }
        } else {
            for (; D < End; D += 3, S += 4) {
                const std::uint32_t P = conversion::Pixel32(S);
                D[0] = B(P);
                D[1] = G(P);
                D[2] = R(P);
            }
        }
        return;
    }
    }
}

void TRowConverter::operator()(const std::uint8_t* S, std::uint8_t* D, std::int32_t Width) const noexcept
{
    std::size_t Done = 0;
    const int Shift[3] = {FScale[0].Shift, FScale[1].Shift, FScale[2].Shift};
    const std::uint32_t Values[3] = {FScale[0].Values, FScale[1].Values, FScale[2].Values};
    const std::int32_t Max[3] = {FScale[0].Max, FScale[1].Max, FScale[2].Max};
    const std::int32_t Divisor[3] = {FScale[0].Divisor, FScale[1].Divisor, FScale[2].Divisor};
    const float Inverse[3] = {FScale[0].Inverse, FScale[1].Inverse, FScale[2].Inverse};
    if (!FVector && FPortable)
        Done = FKind == TKind::Bytes32
                   ? PortableBytes32Rows(S, D, std::size_t(Width), FPick)
                   : PortableScaledRows(FBitCount, S, D, std::size_t(Width), Shift, Values, Max, Divisor, Inverse);
#if defined(PIXELSHEET_GRAPHICS_AVX512)
    if (FVector) {
        const std::size_t W = std::size_t(Width);
        switch (FKind) {
        case TKind::Palette8: Done = avx512::Palette8Rows(S, D, W, FPlanes.data()); break;
        case TKind::Palette4: Done = avx512::Palette4Rows(S, D, W, FPlanes.data()); break;
        case TKind::Bytes32: Done = avx512::Bytes32Rows(S, D, W, FShuffle); break;
        case TKind::Channels: {
            if (FWords) {
                const std::uint32_t Factor[3] = {FScale[0].Factor, FScale[1].Factor, FScale[2].Factor};
                const std::uint32_t High[3] = {FScale[0].High, FScale[1].High, FScale[2].High};
                const int Down[3] = {FScale[0].Down, FScale[1].Down, FScale[2].Down};
                Done = FBitCount == 32 ? avx512::WordScaled32Rows(S, D, W, Shift, Values, Factor, High, Down)
                                       : avx512::WordScaled16Rows(S, D, W, Shift, Values, Factor, High, Down);
                break;
            }
            if (FFused) {
                const float A[3] = {FScale[0].A, FScale[1].A, FScale[2].A};
                const float B[3] = {FScale[0].B, FScale[1].B, FScale[2].B};
                Done = FBitCount == 32 ? avx512::Fused32Rows(S, D, W, Shift, Values, A, B)
                                       : avx512::Fused16Rows(S, D, W, Shift, Values, A, B);
                break;
            }
            if (Values[0] > 0xFF || Values[1] > 0xFF || Values[2] > 0xFF) {
                Done = FBitCount == 32 ? avx512::WideScaled32Rows(S, D, W, Shift, Values, Max, Divisor, Inverse)
                                       : avx512::WideScaled16Rows(S, D, W, Shift, Values, Max, Divisor, Inverse);
                break;
            }
            const std::uint8_t* Tables[3] = {FChannel[0].Table.data(), FChannel[1].Table.data(),
                                             FChannel[2].Table.data()};
            Done = FBitCount == 32 ? avx512::Channels32Rows(S, D, W, Tables, Shift, Values)
                                   : avx512::Channels16Rows(S, D, W, Tables, Shift, Values);
            break;
        }
        default: break;
        }
    }
#endif
    if (Done < std::size_t(Width)) {
        // The rest of the row, from a whole source byte (Done is a multiple of 64).
        Plain(S + Done * std::size_t(FBitCount) / 8, D + 3 * Done, Width - std::int32_t(Done));
    }
}

}  // namespace pixelsheet
