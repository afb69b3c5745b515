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
                FScale.Shift[C] = T.Shift;
                FScale.Values[C] = T.Values;
                FScale.Max[C] = std::int32_t(std::min<std::uint64_t>(T.Max, 0xFFFF));
                FScale.Divisor[C] = T.Max == 0 ? 1 : 2 * FScale.Max[C];
                FScale.Inverse[C] = 1.0f / float(FScale.Divisor[C]);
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
                const TChannelTable& T = FChannel[C];
                FWords = FindWordScale(T.Table, T.Values, T.Max, FScale.Factor[C], FScale.High[C], FScale.Down[C]);
            }
            // Else in floats. The exact result (510 V + Max) / (2 Max) is
            // V * 255 / Max + 1/2, and where it is not whole its fraction stays
            // 1 / (2 Max) short of the next whole number: aiming B at half that leaves
            // room for the rounding of A and of the sum. Whether it suffices is checked
            // on every value.
            FFused = FVector && !Bytes8 && !FWords;
            for (int C = 0; C < 3 && FFused; ++C) {
                const TChannelTable& T = FChannel[C];
                if (T.Max == 0)
                    continue;  // A = B = 0: every pixel gives 0
                FScale.A[C] = float(255.0 / double(T.Max));
                FScale.B[C] = float(0.5 + 0.25 / double(T.Max));
                FFused = avx512::FusedExact(T.Table.data(), T.Values, FScale.A[C], FScale.B[C]);
            }
#endif
        }
        break;
    }
    }
    if (FKind == TKind::Copy24)
        FVector = false;
    Choose();
}

// ---- The rows ------------------------------------------------------------------------
//
// A row is the vectors' whole groups of pixels, where the picture has vectors, and
// then the plain loop of its layout for the rest: both are template arguments of
// the one function the converter keeps, so nothing is decided again on a row.

struct TRowConverter::TRows {
    // Whole groups of pixels from the start of a row of W; returns how many were done.
    using TPart = std::size_t (*)(const TRowConverter&, const std::uint8_t*, std::uint8_t*, std::size_t) noexcept;
    // W pixels one at a time (or a table entry at a time).
    using TPlain = void (*)(const TRowConverter&, const std::uint8_t*, std::uint8_t*, std::size_t) noexcept;

    template <TPlain Plain>
    static void PlainRow(const TRowConverter& C, const std::uint8_t* S, std::uint8_t* D, std::int32_t Width) noexcept
    {
        Plain(C, S, D, std::size_t(Width));
    }

    template <TPart Part, TPlain Plain>
    static void VectorRow(const TRowConverter& C, const std::uint8_t* S, std::uint8_t* D, std::int32_t Width) noexcept
    {
        const std::size_t W = std::size_t(Width), Done = Part(C, S, D, W);
        // The rest of the row, from a whole source byte (Done is a multiple of 4).
        if (Done < W)
            Plain(C, S + Done * std::size_t(C.FBitCount) / 8, D + 3 * Done, W - Done);
    }

    // ---- Plain loops, one per layout ----

    static void Palette1(const TRowConverter& C, const std::uint8_t* S, std::uint8_t* D, std::size_t W) noexcept
    {
        const std::uint8_t* const Table = C.FByteTable.data();
        std::size_t X = 0;
        for (; X + 8 <= W; X += 8, D += 24)
            std::memcpy(D, Table + 24 * std::size_t(*S++), 24);
        if (X < W)
            std::memcpy(D, Table + 24 * std::size_t(*S), 3 * (W - X));
    }

    static void Palette4(const TRowConverter& C, const std::uint8_t* S, std::uint8_t* D, std::size_t W) noexcept
    {
        const std::uint8_t* const Table = C.FByteTable.data();
        std::uint8_t* const End = D + 3 * W;
        // Eight bytes a store while they fit in the row, the last two overwritten by
        // the next store.
        for (; D + 8 <= End; D += 6)
            std::memcpy(D, Table + 8 * std::size_t(*S++), 8);
        for (std::size_t Left = std::size_t(End - D); Left > 0; Left -= std::min<std::size_t>(Left, 6), D += 6)
            std::memcpy(D, Table + 8 * std::size_t(*S++), std::min<std::size_t>(Left, 6));
    }

    static void Palette8(const TRowConverter& C, const std::uint8_t* S, std::uint8_t* D, std::size_t W) noexcept
    {
        const std::uint8_t* const Table = C.FByteTable.data();
        std::uint8_t* const End = D + 3 * W;
        for (; D + 4 <= End; D += 3)
            std::memcpy(D, Table + 4 * std::size_t(*S++), 4);
        if (D < End)
            std::memcpy(D, Table + 4 * std::size_t(*S), 3);
    }

    static void Copy24(const TRowConverter&, const std::uint8_t* S, std::uint8_t* D, std::size_t W) noexcept
    {
        std::memcpy(D, S, 3 * W);
    }

    // Each pixel is read whole before its bytes are written: the rows may be
    // converted in place. Blue, green and red as the first three bytes of a pixel...
    static void Bytes32InOrder(const TRowConverter&, const std::uint8_t* S, std::uint8_t* D, std::size_t W) noexcept
    {
        std::uint8_t* const End = D + 3 * W;
        for (; D + 4 <= End; D += 3, S += 4) {
            std::uint32_t P;
            std::memcpy(&P, S, 4);
            std::memcpy(D, &P, 4);
        }
        if (D < End)
            std::memmove(D, S, 3);
    }

    // ...or in any other place.
    static void Bytes32(const TRowConverter& C, const std::uint8_t* S, std::uint8_t* D, std::size_t W) noexcept
    {
        const int B = C.FOffset[0], G = C.FOffset[1], R = C.FOffset[2];
        std::uint8_t* const End = D + 3 * W;
        for (; D < End; D += 3, S += 4) {
            const std::uint8_t Blue = S[B], Green = S[G], Red = S[R];
            D[0] = Blue;
            D[1] = Green;
            D[2] = Red;
        }
    }

    template <int BitCount>
    static void Channels(const TRowConverter& C, const std::uint8_t* S, std::uint8_t* D, std::size_t W) noexcept
    {
        const TChannelTable &B = C.FChannel[0], &G = C.FChannel[1], &R = C.FChannel[2];
        std::uint8_t* const End = D + 3 * W;
        for (; D < End; D += 3, S += BitCount / 8) {
            const std::uint32_t P = BitCount == 16 ? conversion::Pixel16(S) : conversion::Pixel32(S);
            D[0] = B(P);
            D[1] = G(P);
            D[2] = R(P);
        }
    }

    // ---- The portable vectors ----

    static std::size_t PortableBytes32(const TRowConverter& C, const std::uint8_t* S, std::uint8_t* D,
                                       std::size_t W) noexcept
    {
        return PortableBytes32Rows(S, D, W, C.FPick);
    }

    template <int BitCount>
    static std::size_t PortableScaled(const TRowConverter& C, const std::uint8_t* S, std::uint8_t* D,
                                      std::size_t W) noexcept
    {
        const TScales& K = C.FScale;
        return conversion::ScaledRows<4, BitCount>(S, D, W, K.Shift, K.Values, K.Max, K.Divisor, K.Inverse,
                                                   std::make_index_sequence<16>());
    }

    // ---- The AVX-512 rows (avx512/Rows.cpp) ----

#if defined(PIXELSHEET_GRAPHICS_AVX512)
    static std::size_t Avx512Palette8(const TRowConverter& C, const std::uint8_t* S, std::uint8_t* D,
                                      std::size_t W) noexcept
    {
        return avx512::Palette8Rows(S, D, W, C.FPlanes.data());
    }

    static std::size_t Avx512Palette4(const TRowConverter& C, const std::uint8_t* S, std::uint8_t* D,
                                      std::size_t W) noexcept
    {
        return avx512::Palette4Rows(S, D, W, C.FPlanes.data());
    }

    static std::size_t Avx512Bytes32(const TRowConverter& C, const std::uint8_t* S, std::uint8_t* D,
                                     std::size_t W) noexcept
    {
        return avx512::Bytes32Rows(S, D, W, C.FShuffle);
    }

    template <int BitCount>
    static std::size_t Avx512Tables(const TRowConverter& C, const std::uint8_t* S, std::uint8_t* D,
                                    std::size_t W) noexcept
    {
        const std::uint8_t* const Tables[3] = {C.FChannel[0].Table.data(), C.FChannel[1].Table.data(),
                                               C.FChannel[2].Table.data()};
        const TScales& K = C.FScale;
        return BitCount == 16 ? avx512::Channels16Rows(S, D, W, Tables, K.Shift, K.Values)
                              : avx512::Channels32Rows(S, D, W, Tables, K.Shift, K.Values);
    }

    template <int BitCount>
    static std::size_t Avx512Words(const TRowConverter& C, const std::uint8_t* S, std::uint8_t* D,
                                   std::size_t W) noexcept
    {
        const TScales& K = C.FScale;
        return BitCount == 16 ? avx512::WordScaled16Rows(S, D, W, K.Shift, K.Values, K.Factor, K.High, K.Down)
                              : avx512::WordScaled32Rows(S, D, W, K.Shift, K.Values, K.Factor, K.High, K.Down);
    }

    template <int BitCount>
    static std::size_t Avx512Fused(const TRowConverter& C, const std::uint8_t* S, std::uint8_t* D,
                                   std::size_t W) noexcept
    {
        const TScales& K = C.FScale;
        return BitCount == 16 ? avx512::Fused16Rows(S, D, W, K.Shift, K.Values, K.A, K.B)
                              : avx512::Fused32Rows(S, D, W, K.Shift, K.Values, K.A, K.B);
    }

    template <int BitCount>
    static std::size_t Avx512Scaled(const TRowConverter& C, const std::uint8_t* S, std::uint8_t* D,
                                    std::size_t W) noexcept
    {
        const TScales& K = C.FScale;
        return BitCount == 16 ? avx512::WideScaled16Rows(S, D, W, K.Shift, K.Values, K.Max, K.Divisor, K.Inverse)
                              : avx512::WideScaled32Rows(S, D, W, K.Shift, K.Values, K.Max, K.Divisor, K.Inverse);
    }
#endif

    // ---- The choice ----

    // The widest vectors where the converter takes them, else the portable ones
    // where the layout has them, else the plain loop alone.
    template <TPlain Plain>
    static TRowFunction Bytes32Rows(const TRowConverter& C) noexcept
    {
#if defined(PIXELSHEET_GRAPHICS_AVX512)
        if (C.FVector)
            return VectorRow<Avx512Bytes32, Plain>;
#endif
        return C.FPortable ? VectorRow<PortableBytes32, Plain> : PlainRow<Plain>;
    }

    template <int BitCount>
    static TRowFunction ChannelRows(const TRowConverter& C) noexcept
    {
        constexpr TPlain Plain = Channels<BitCount>;
#if defined(PIXELSHEET_GRAPHICS_AVX512)
        if (C.FVector) {
            // Channels of more than 256 values in words, else in fused floats, else
            // as the portable rows scale them; narrower ones by their tables.
            if (C.FWords)
                return VectorRow<Avx512Words<BitCount>, Plain>;
            if (C.FFused)
                return VectorRow<Avx512Fused<BitCount>, Plain>;
            const std::uint32_t* const Values = C.FScale.Values;
            if (Values[0] > 0xFF || Values[1] > 0xFF || Values[2] > 0xFF)
                return VectorRow<Avx512Scaled<BitCount>, Plain>;
            return VectorRow<Avx512Tables<BitCount>, Plain>;
        }
#endif
        return C.FPortable ? VectorRow<PortableScaled<BitCount>, Plain> : PlainRow<Plain>;
    }

    static TRowFunction Choose(const TRowConverter& C) noexcept
    {
        switch (C.FKind) {
        case TKind::Palette1: return PlainRow<Palette1>;
#if defined(PIXELSHEET_GRAPHICS_AVX512)
        case TKind::Palette4: return C.FVector ? VectorRow<Avx512Palette4, Palette4> : PlainRow<Palette4>;
        case TKind::Palette8: return C.FVector ? VectorRow<Avx512Palette8, Palette8> : PlainRow<Palette8>;
#else
        case TKind::Palette4: return PlainRow<Palette4>;
        case TKind::Palette8: return PlainRow<Palette8>;
#endif
        case TKind::Copy24: return PlainRow<Copy24>;
        case TKind::Bytes32:
            return C.FOffset[0] == 0 && C.FOffset[1] == 1 && C.FOffset[2] == 2 ? Bytes32Rows<Bytes32InOrder>(C)
                                                                               : Bytes32Rows<Bytes32>(C);
        case TKind::Channels: return C.FBitCount == 16 ? ChannelRows<16>(C) : ChannelRows<32>(C);
        }
        return PlainRow<Copy24>;
    }
};

void TRowConverter::Choose() noexcept { FRows = TRows::Choose(*this); }

}  // namespace pixelsheet
