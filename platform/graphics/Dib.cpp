#include <pixelsheet/graphics/Dib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// GCC 12 takes the undefined vectors these headers pass for "no source" as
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
// The AVX-512 rows are built into every x86-64 build and chosen at run time where
// the processor has the instructions. They are written with 512-bit intrinsics, so
// no preferred vector width is needed.
#define PIXELSHEET_DIB_AVX512 1
#define PIXELSHEET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))
#endif
#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace pixelsheet {

namespace {
constexpr std::size_t HugePage = std::size_t(2) << 20;

// Size bytes on a 64-byte boundary; from Huge bytes up, on whole huge pages, from
// a 2 MB boundary to the next one. The pages are asked for, not sure: where the
// system refuses, they are small as before.
TStorage Allocate(std::size_t Size, [[maybe_unused]] std::size_t Huge)
{
#if defined(__linux__)
    if (Size >= Huge && Size <= std::size_t(MaxDibBytes)) {
        const std::size_t Whole = (Size + HugePage - 1) & ~(HugePage - 1);
        TStorage Storage(new (std::align_val_t(HugePage)) std::uint8_t[Whole], TStorageDelete{HugePage});
        ::madvise(Storage.get(), Whole, MADV_HUGEPAGE);
        return Storage;
    }
#endif
    return TStorage(new (std::align_val_t(StorageAlignment)) std::uint8_t[Size]);
}
}  // namespace

TStorage NewStorage(std::size_t Size) { return Allocate(Size, HugePage); }
TStorage NewBuffer(std::size_t Size) { return Allocate(Size, HugePage / 16); }

bool TDib::SizeFits(std::int64_t Width, std::int64_t Height, int BitCount)
{
    if (Width < 0 || Height < 0 || Width > MaxDibBytes || Height > MaxDibBytes)
        return false;
    const std::int64_t Own = StrideFor(Width, BitCount) * Height;
    const std::int64_t As24 = StrideFor(Width, 24) * Height;
    return Own <= MaxDibBytes && As24 <= MaxDibBytes;
}

TDib TDib::Create(std::int32_t Width, std::int32_t Height, int BitCount)
{
    TDib D;
    D.Width = Width;
    D.Height = Height;
    D.BitCount = BitCount;
    D.Stride = std::int32_t(StrideFor(Width, BitCount));
    if (BitCount <= 8)
        D.Palette.assign(std::size_t(1) << BitCount, TRGBQuad{});
    if (BitCount == 16) {
        D.RedMask = 0x7C00;
        D.GreenMask = 0x03E0;
        D.BlueMask = 0x001F;
    } else if (BitCount == 32) {
        D.RedMask = 0xFF0000;
        D.GreenMask = 0x00FF00;
        D.BlueMask = 0x0000FF;
    }
    D.Bits = NewStorage(D.SizeInBytes());
    std::memset(D.Bits.get(), 0, D.SizeInBytes());
    return D;
}

TDib TDib::Clone() const
{
    TDib D;
    D.Width = Width;
    D.Height = Height;
    D.BitCount = BitCount;
    D.Stride = Stride;
    D.Palette = Palette;
    D.RedMask = RedMask;
    D.GreenMask = GreenMask;
    D.BlueMask = BlueMask;
    if (Bits) {
        D.Bits = NewStorage(SizeInBytes());
        std::memcpy(D.Bits.get(), Bits.get(), SizeInBytes());
    }
    return D;
}

namespace {

// Full-scale rounding of one channel value V to 0..255, for a channel whose mask
// moved down is Max: V * 255 / Max rounded to nearest. A mask with holes can give
// values above Max; they saturate.
std::uint8_t Scale(std::uint64_t V, std::uint64_t Max)
{
    if (Max == 0)
        return 0;
    if (V >= Max)
        return 255;
    return std::uint8_t((V * 255 * 2 + Max) / (2 * Max));
}

// Extracts one channel and scales it, one pixel at a time.
struct TChannel {
    std::uint32_t Mask = 0;
    int Shift = 0;
    std::uint64_t Max = 0;

    explicit TChannel(std::uint32_t M) : Mask(M)
    {
        if (M == 0)
            return;
        Shift = std::countr_zero(M);
        Max = std::uint64_t(M) >> Shift;
    }
    std::uint8_t operator()(std::uint32_t Pixel) const { return Scale((std::uint64_t(Pixel & Mask) >> Shift), Max); }
};

std::uint32_t Pixel16(const std::uint8_t* S) { return std::uint32_t(S[0]) | (std::uint32_t(S[1]) << 8); }
std::uint32_t Pixel32(const std::uint8_t* S)
{
    return std::uint32_t(S[0]) | (std::uint32_t(S[1]) << 8) | (std::uint32_t(S[2]) << 16) | (std::uint32_t(S[3]) << 24);
}

TDib Empty24(const TDib& Source)
{
    TDib Out;
    Out.Width = Source.Width;
    Out.Height = Source.Height;
    Out.BitCount = 24;
    Out.Stride = std::int32_t(TDib::StrideFor(Source.Width, 24));
    return Out;
}

#if defined(PIXELSHEET_DIB_AVX512)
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

bool HasAvx512()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
}

// Whether V * A + B, fused and truncated, is Table[V] for every V up to Values,
// computed as the rows compute it.
PIXELSHEET_AVX512 bool FusedExact(const std::uint8_t* Table, std::uint32_t Values, float A, float B)
{
    const __m512i Step = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512 Av = _mm512_set1_ps(A), Bv = _mm512_set1_ps(B);
    for (std::uint32_t V = 0; V <= Values; V += 16) {
        const __mmask16 Lanes = Values - V >= 15 ? __mmask16(0xFFFF) : __mmask16((1u << (Values - V + 1)) - 1);
        const __m512i Index = _mm512_add_epi32(_mm512_set1_epi32(int(V)), Step);
        const __m512i Got = _mm512_cvttps_epi32(_mm512_fmadd_ps(_mm512_cvtepi32_ps(Index), Av, Bv));
        const __m512i Want = _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(Lanes, Table + V));
        if (_mm512_mask_cmpneq_epi32_mask(Lanes, Got, Want) != 0)
            return false;
    }
    return true;
}
#endif

}  // namespace

TDib ConvertTo24Reference(const TDib& Source)
{
    if (Source.Empty()) {
        TDib D;
        return D;
    }
    if (Source.BitCount == 24)
        return Source.Clone();

    TDib Out = Empty24(Source);
    Out.Bits = NewStorage(Out.SizeInBytes());

    const int Bpp = Source.BitCount;
    const TChannel R(Source.RedMask), G(Source.GreenMask), B(Source.BlueMask);
    const std::size_t PaletteSize = Source.Palette.size();
    for (std::int32_t Y = 0; Y < Source.Height; ++Y) {
        const std::uint8_t* S = Source.Row(Y);
        std::uint8_t* D = Out.Row(Y);
        for (std::int32_t X = 0; X < Source.Width; ++X, D += 3) {
            if (Bpp <= 8) {
                const int PerByte = 8 / Bpp;
                const std::uint8_t Byte = S[X / PerByte];
                const int Index = (Byte >> ((PerByte - 1 - X % PerByte) * Bpp)) & ((1 << Bpp) - 1);
                const TRGBQuad Q = std::size_t(Index) < PaletteSize ? Source.Palette[std::size_t(Index)] : TRGBQuad{};
                D[0] = Q.Blue;
                D[1] = Q.Green;
                D[2] = Q.Red;
            } else {
                const std::uint32_t P = Bpp == 16 ? Pixel16(S + 2 * X) : Pixel32(S + 4 * X);
                D[0] = B(P);
                D[1] = G(P);
                D[2] = R(P);
            }
        }
        // Row padding is part of the storage: keep it defined.
        std::memset(Out.Row(Y) + 3 * std::ptrdiff_t(Source.Width), 0,
                    std::size_t(Out.Stride) - 3 * std::size_t(Source.Width));
    }
    return Out;
}

// ---- Row converters ------------------------------------------------------------------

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
#if defined(PIXELSHEET_DIB_AVX512)
    static const bool Avx512 = HasAvx512();
    FVector = Avx512;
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
                    T.Table[V] = Scale(V, T.Max);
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
#if defined(PIXELSHEET_DIB_AVX512)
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
                FFused = FusedExact(T.Table.data(), T.Values, Sc.A, Sc.B);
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
                const std::uint32_t P = Pixel16(S);
                D[0] = B(P);
                D[1] = G(P);
                D[2] = R(P);
            }
        } else {
            for (; D < End; D += 3, S += 4) {
                const std::uint32_t P = Pixel32(S);
                D[0] = B(P);
                D[1] = G(P);
                D[2] = R(P);
            }
        }
        return;
    }
    }
}

namespace {

// Vectors of L 32-bit lanes, in the compiler's portable form: SSE at the x86-64-v2
// baseline, NEON on ARM, and 512 bits in the AVX-512 build of the same code.
template <int L>
struct TLanes {
    typedef std::uint32_t U32 __attribute__((vector_size(4 * L)));
    typedef std::int32_t I32 __attribute__((vector_size(4 * L)));
    typedef float F32 __attribute__((vector_size(4 * L)));
    typedef std::uint16_t U16 __attribute__((vector_size(2 * L)));
    typedef std::uint8_t U8 __attribute__((vector_size(4 * L)));
};

// Byte J of L three-byte pixels, from L pixels of four bytes.
constexpr int PackedByte(int J, int L) { return J < 3 * L ? 4 * (J / 3) + J % 3 : 0; }

// Whole groups of L pixels of channels up to 16 bits; returns how many pixels were
// done. Each group is read whole before its bytes are written, and writes no
// further than its pixels read: the rows may be converted in place.
template <int L, int BitCount, std::size_t... J>
[[gnu::always_inline]] inline std::size_t ScaledRows(const std::uint8_t* S, std::uint8_t* D, std::size_t W,
                                                     const int* Shift, const std::uint32_t* Values,
                                                     const std::int32_t* Max, const std::int32_t* Divisor,
                                                     const float* Inverse, std::index_sequence<J...>)
{
    using T = TLanes<L>;
    std::size_t X = 0;
    for (; X + L <= W; X += L) {
        typename T::U32 P;
        if constexpr (BitCount == 16) {
            typename T::U16 H;
            std::memcpy(&H, S + 2 * X, sizeof H);
            P = __builtin_convertvector(H, typename T::U32);
        } else {
            std::memcpy(&P, S + 4 * X, sizeof P);
        }
        typename T::I32 Out = {};
        for (int C = 0; C < 3; ++C) {
            const auto V = __builtin_bit_cast(typename T::I32, (P >> Shift[C]) & Values[C]);
            const typename T::I32 N = V * 510 + Max[C];
            typename T::I32 Q =
                __builtin_convertvector(__builtin_convertvector(N, typename T::F32) * Inverse[C], typename T::I32);
            const typename T::I32 R = N - Q * Divisor[C];
            Q += R < 0;            // true is -1
            Q -= R >= Divisor[C];  // likewise
            Out |= Q << (8 * C);
        }
        const auto Quads = __builtin_bit_cast(typename T::U8, Out);
        const typename T::U8 Packed = __builtin_shufflevector(Quads, Quads, PackedByte(int(J), L)...);
        // The whole vector where the row has room, its last quarter overwritten next.
        if (3 * (X + L) + L <= 3 * W)
            std::memcpy(D + 3 * X, &Packed, 4 * L);
        else
            std::memcpy(D + 3 * X, &Packed, 3 * L);
    }
    return X;
}

template <int L>
[[gnu::always_inline]] inline std::size_t ScaledRowsOf(int BitCount, const std::uint8_t* S, std::uint8_t* D,
                                                       std::size_t W, const int* Shift, const std::uint32_t* Values,
                                                       const std::int32_t* Max, const std::int32_t* Divisor,
                                                       const float* Inverse)
{
    return BitCount == 16
               ? ScaledRows<L, 16>(S, D, W, Shift, Values, Max, Divisor, Inverse, std::make_index_sequence<4 * L>())
               : ScaledRows<L, 32>(S, D, W, Shift, Values, Max, Divisor, Inverse, std::make_index_sequence<4 * L>());
}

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
    return ScaledRowsOf<4>(BitCount, S, D, W, Shift, Values, Max, Divisor, Inverse);
}

}  // namespace

#if defined(PIXELSHEET_DIB_AVX512)
namespace {

// Sixty-four pixels given as planes of blue, green and red bytes, stored as 192
// bytes of three-byte pixels.
PIXELSHEET_AVX512 inline void StoreInterleaved(std::uint8_t* D, __m512i B, __m512i G, __m512i R)
{
    // Output byte J of part K is channel J % 3 of pixel J / 3, counted from 64 K:
    // blue and green come from the first two planes by one two-source permute, red
    // is merged in by a masked permute of its plane.
    alignas(64) static const auto Tables = [] {
        struct {
            std::uint8_t BlueGreen[3][64];
            std::uint8_t Red[3][64];
            std::uint64_t RedLanes[3];
        } T{};
        for (int K = 0; K < 3; ++K)
            for (int J = 0; J < 64; ++J) {
                const int Byte = 64 * K + J, Pixel = Byte / 3, Channel = Byte % 3;
                T.BlueGreen[K][J] = std::uint8_t(Channel == 1 ? 64 + Pixel : Pixel);
                T.Red[K][J] = std::uint8_t(Pixel);
                if (Channel == 2)
                    T.RedLanes[K] |= std::uint64_t(1) << J;
            }
        return T;
    }();
    for (int K = 0; K < 3; ++K) {
        const __m512i BG = _mm512_permutex2var_epi8(B, _mm512_load_si512(Tables.BlueGreen[K]), G);
        const __m512i Out = _mm512_mask_permutexvar_epi8(BG, Tables.RedLanes[K], _mm512_load_si512(Tables.Red[K]), R);
        _mm512_storeu_si512(D + 64 * K, Out);
    }
}

// A 256-entry byte table, four registers of it.
struct TPlane {
    __m512i Part[4];
};

PIXELSHEET_AVX512 inline TPlane LoadPlane(const std::uint8_t* T)
{
    return TPlane{
        {_mm512_loadu_si512(T), _mm512_loadu_si512(T + 64), _mm512_loadu_si512(T + 128), _mm512_loadu_si512(T + 192)}};
}

// Each byte of Index looked up in the plane: the low seven bits pick among 128
// entries, the top bit which half.
PIXELSHEET_AVX512 inline __m512i Lookup(const TPlane& P, __m512i Index)
{
    const __m512i Low = _mm512_permutex2var_epi8(P.Part[0], Index, P.Part[1]);
    const __m512i High = _mm512_permutex2var_epi8(P.Part[2], Index, P.Part[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(Index), Low, High);
}

// Whole groups of 64 pixels; returns how many pixels were done.
PIXELSHEET_AVX512 std::size_t Palette8Rows(const std::uint8_t* S, std::uint8_t* D, std::size_t W,
                                           const std::uint8_t* Planes)
{
    const TPlane B = LoadPlane(Planes), G = LoadPlane(Planes + 256), R = LoadPlane(Planes + 512);
    std::size_t X = 0;
    for (; X + 64 <= W; X += 64) {
        const __m512i I = _mm512_loadu_si512(S + X);
        StoreInterleaved(D + 3 * X, Lookup(B, I), Lookup(G, I), Lookup(R, I));
    }
    return X;
}

PIXELSHEET_AVX512 std::size_t Palette4Rows(const std::uint8_t* S, std::uint8_t* D, std::size_t W,
                                           const std::uint8_t* Planes)
{
    // Sixteen entries: one register per plane, looked up with a one-source permute.
    const __m512i B = _mm512_loadu_si512(Planes), G = _mm512_loadu_si512(Planes + 256),
                  R = _mm512_loadu_si512(Planes + 512);
    std::size_t X = 0;
    for (; X + 64 <= W; X += 64) {
        // Each source byte holds two pixels, the high nibble first: widened to 16
        // bits, (b >> 4) | (b & 15) << 8 puts them in pixel order.
        const __m512i Bytes = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(S + X / 2)));
        const __m512i I = _mm512_or_si512(_mm512_srli_epi16(Bytes, 4),
                                          _mm512_slli_epi16(_mm512_and_si512(Bytes, _mm512_set1_epi16(15)), 8));
        StoreInterleaved(D + 3 * X, _mm512_permutexvar_epi8(I, B), _mm512_permutexvar_epi8(I, G),
                         _mm512_permutexvar_epi8(I, R));
    }
    return X;
}

// 8-bit channels on byte boundaries: sixteen pixels a register, 64 a step, each
// third of the output one two-source permute of two neighbouring registers.
PIXELSHEET_AVX512 std::size_t Bytes32Rows(const std::uint8_t* S, std::uint8_t* D, std::size_t W,
                                          const std::uint8_t* Index)
{
    const __m512i I0 = _mm512_loadu_si512(Index), I1 = _mm512_loadu_si512(Index + 64),
                  I2 = _mm512_loadu_si512(Index + 128);
    std::size_t X = 0;
    for (; X + 64 <= W; X += 64) {
        const std::uint8_t* P = S + 4 * X;
        const __m512i A = _mm512_loadu_si512(P), B = _mm512_loadu_si512(P + 64), C = _mm512_loadu_si512(P + 128),
                      E = _mm512_loadu_si512(P + 192);
        std::uint8_t* Out = D + 3 * X;
        _mm512_storeu_si512(Out, _mm512_permutex2var_epi8(A, I0, B));
        _mm512_storeu_si512(Out + 64, _mm512_permutex2var_epi8(B, I1, C));
        _mm512_storeu_si512(Out + 128, _mm512_permutex2var_epi8(C, I2, E));
    }
    return X;
}

// Channels of at most 256 values at 16 bits a pixel: each channel's values moved
// down and narrowed to bytes, then looked up in its table.
PIXELSHEET_AVX512 std::size_t Channels16Rows(const std::uint8_t* S, std::uint8_t* D, std::size_t W,
                                             const TPlane* Planes, const int* Shift, const std::uint32_t* Values)
{
    std::size_t X = 0;
    for (; X + 64 <= W; X += 64) {
        const __m512i P0 = _mm512_loadu_si512(S + 2 * X), P1 = _mm512_loadu_si512(S + 2 * X + 64);
        __m512i C[3];
        for (int K = 0; K < 3; ++K) {
            const __m128i N = _mm_cvtsi32_si128(Shift[K]);
            const __m512i M = _mm512_set1_epi16(short(Values[K]));
            const __m256i L = _mm512_cvtepi16_epi8(_mm512_and_si512(_mm512_srl_epi16(P0, N), M));
            const __m256i H = _mm512_cvtepi16_epi8(_mm512_and_si512(_mm512_srl_epi16(P1, N), M));
            C[K] = Lookup(Planes[K], _mm512_inserti64x4(_mm512_castsi256_si512(L), H, 1));
        }
        StoreInterleaved(D + 3 * X, C[0], C[1], C[2]);
    }
    return X;
}

PIXELSHEET_AVX512 std::size_t Channels32Rows(const std::uint8_t* S, std::uint8_t* D, std::size_t W,
                                             const TPlane* Planes, const int* Shift, const std::uint32_t* Values)
{
    std::size_t X = 0;
    for (; X + 64 <= W; X += 64) {
        __m512i P[4];
        for (int Q = 0; Q < 4; ++Q)
            P[Q] = _mm512_loadu_si512(S + 4 * X + 64 * Q);
        __m512i C[3];
        for (int K = 0; K < 3; ++K) {
            const __m128i N = _mm_cvtsi32_si128(Shift[K]);
            const __m512i M = _mm512_set1_epi32(int(Values[K]));
            __m128i Part[4];
            for (int Q = 0; Q < 4; ++Q)
                Part[Q] = _mm512_cvtepi32_epi8(_mm512_and_si512(_mm512_srl_epi32(P[Q], N), M));
            const __m512i I = _mm512_inserti64x4(
                _mm512_castsi256_si512(_mm256_inserti128_si256(_mm256_castsi128_si256(Part[0]), Part[1], 1)),
                _mm256_inserti128_si256(_mm256_castsi128_si256(Part[2]), Part[3], 1), 1);
            C[K] = Lookup(Planes[K], I);
        }
        StoreInterleaved(D + 3 * X, C[0], C[1], C[2]);
    }
    return X;
}

// 64 pixels of 16 or 32 bits from S, each widened to a 32-bit lane.
template <int BitCount>
PIXELSHEET_AVX512 inline void LoadPixels(const std::uint8_t* S, __m512i (&P)[4])
{
    for (int Q = 0; Q < 4; ++Q)
        P[Q] = BitCount == 32 ? _mm512_loadu_si512(S + 64 * Q)
                              : _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(S + 32 * Q)));
}

// Channels of more than 256 values that one fused multiply-add scales exactly
// (see Fused()): each channel's values moved down, scaled and truncated in floats,
// narrowed to bytes, and the three planes stored as pixels.
template <int BitCount>
PIXELSHEET_AVX512 std::size_t FusedRows(const std::uint8_t* S, std::uint8_t* D, std::size_t W, const int* Shift,
                                        const std::uint32_t* Values, const float* A, const float* B)
{
    std::size_t X = 0;
    for (; X + 64 <= W; X += 64) {
        __m512i P[4];
        LoadPixels<BitCount>(S + BitCount / 8 * X, P);
        __m512i C[3];
        for (int K = 0; K < 3; ++K) {
            const __m128i N = _mm_cvtsi32_si128(Shift[K]);
            const __m512i M = _mm512_set1_epi32(int(Values[K]));
            const __m512 Av = _mm512_set1_ps(A[K]), Bv = _mm512_set1_ps(B[K]);
            __m128i Part[4];
            for (int Q = 0; Q < 4; ++Q) {
                const __m512 V = _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srl_epi32(P[Q], N), M));
                Part[Q] = _mm512_cvtepi32_epi8(_mm512_cvttps_epi32(_mm512_fmadd_ps(V, Av, Bv)));
            }
            C[K] = _mm512_inserti64x4(
                _mm512_castsi256_si512(_mm256_inserti128_si256(_mm256_castsi128_si256(Part[0]), Part[1], 1)),
                _mm256_inserti128_si256(_mm256_castsi128_si256(Part[2]), Part[3], 1), 1);
        }
        StoreInterleaved(D + 3 * X, C[0], C[1], C[2]);
    }
    return X;
}

// The three channels' bytes as one pixel a 32-bit lane (blue, green, red, and a
// fourth byte nobody reads): the stores' byte picks of Bytes32Rows for that layout.
constexpr auto PixelPicks = [] {
    std::array<std::uint8_t, 192> Pick{};
    for (int Byte = 0; Byte < 192; ++Byte)
        Pick[std::size_t(Byte)] = std::uint8_t(4 * (Byte / 3 - 16 * (Byte / 64)) + Byte % 3);
    return Pick;
}();

// Channels of more than 256 values scaled in integers (see Words()): each channel
// moved down, masked to V with H in the word above it, multiplied and added as
// words, and its result's byte picked out at Down; the three bytes are blended
// into pixels, which are stored as the 8-bit-channel rows store theirs.
template <int BitCount>
PIXELSHEET_AVX512 std::size_t WordScaledRows(const std::uint8_t* S, std::uint8_t* D, std::size_t W, const int* Shift,
                                             const std::uint32_t* Values, const std::uint32_t* Factor,
                                             const std::uint32_t* High, const int* Down)
{
    __m128i N[3];
    __m512i Mask[3], Above[3], By[3], Pick[3];
    for (int K = 0; K < 3; ++K) {
        N[K] = _mm_cvtsi32_si128(Shift[K]);
        Mask[K] = _mm512_set1_epi32(int(Values[K]));
        Above[K] = _mm512_set1_epi32(int(High[K]));
        By[K] = _mm512_set1_epi32(int(Factor[K]));
        // Every byte of a lane takes the 8 bits from Down, in its own half of the 64.
        Pick[K] =
            _mm512_set1_epi64(std::int64_t(0x0101010101010101ull * std::uint64_t(Down[K]) + 0x2020202000000000ull));
    }
    const __m512i I0 = _mm512_loadu_si512(PixelPicks.data()), I1 = _mm512_loadu_si512(PixelPicks.data() + 64),
                  I2 = _mm512_loadu_si512(PixelPicks.data() + 128);
    std::size_t X = 0;
    for (; X + 64 <= W; X += 64) {
        __m512i P[4];
        LoadPixels<BitCount>(S + BitCount / 8 * X, P);
        for (int Q = 0; Q < 4; ++Q) {
            __m512i C[3];
            for (int K = 0; K < 3; ++K) {
                // (P >> Shift) & Values | H << 16
                const __m512i V = _mm512_ternarylogic_epi32(_mm512_srl_epi32(P[Q], N[K]), Mask[K], Above[K], 0xEA);
                C[K] = _mm512_multishift_epi64_epi8(Pick[K], _mm512_madd_epi16(V, By[K]));
            }
            P[Q] = _mm512_mask_blend_epi8(__mmask64(0x4444444444444444ull),
                                          _mm512_mask_blend_epi8(__mmask64(0x2222222222222222ull), C[0], C[1]), C[2]);
        }
        std::uint8_t* Out = D + 3 * X;
        _mm512_storeu_si512(Out, _mm512_permutex2var_epi8(P[0], I0, P[1]));
        _mm512_storeu_si512(Out + 64, _mm512_permutex2var_epi8(P[1], I1, P[2]));
        _mm512_storeu_si512(Out + 128, _mm512_permutex2var_epi8(P[2], I2, P[3]));
    }
    return X;
}

PIXELSHEET_AVX512 std::size_t WideScaledRows(int BitCount, const std::uint8_t* S, std::uint8_t* D, std::size_t W,
                                             const int* Shift, const std::uint32_t* Values, const std::int32_t* Max,
                                             const std::int32_t* Divisor, const float* Inverse)
{
    return ScaledRowsOf<16>(BitCount, S, D, W, Shift, Values, Max, Divisor, Inverse);
}

PIXELSHEET_AVX512 std::size_t ChannelRows(const std::uint8_t* S, std::uint8_t* D, std::size_t W, int BitCount,
                                          const std::uint8_t* const* Tables, const int* Shift,
                                          const std::uint32_t* Values)
{
    const TPlane Planes[3] = {LoadPlane(Tables[0]), LoadPlane(Tables[1]), LoadPlane(Tables[2])};
    return BitCount == 16 ? Channels16Rows(S, D, W, Planes, Shift, Values)
                          : Channels32Rows(S, D, W, Planes, Shift, Values);
}

}  // namespace
#endif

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
#if defined(PIXELSHEET_DIB_AVX512)
    if (FVector) {
        const std::size_t W = std::size_t(Width);
        switch (FKind) {
        case TKind::Palette8: Done = Palette8Rows(S, D, W, FPlanes.data()); break;
        case TKind::Palette4: Done = Palette4Rows(S, D, W, FPlanes.data()); break;
        case TKind::Bytes32: Done = Bytes32Rows(S, D, W, FShuffle); break;
        case TKind::Channels: {
            if (FWords) {
                const std::uint32_t Factor[3] = {FScale[0].Factor, FScale[1].Factor, FScale[2].Factor};
                const std::uint32_t High[3] = {FScale[0].High, FScale[1].High, FScale[2].High};
                const int Down[3] = {FScale[0].Down, FScale[1].Down, FScale[2].Down};
                Done = FBitCount == 32 ? WordScaledRows<32>(S, D, W, Shift, Values, Factor, High, Down)
                                       : WordScaledRows<16>(S, D, W, Shift, Values, Factor, High, Down);
                break;
            }
            if (FFused) {
                const float A[3] = {FScale[0].A, FScale[1].A, FScale[2].A};
                const float B[3] = {FScale[0].B, FScale[1].B, FScale[2].B};
                Done = FBitCount == 32 ? FusedRows<32>(S, D, W, Shift, Values, A, B)
                                       : FusedRows<16>(S, D, W, Shift, Values, A, B);
                break;
            }
            if (Values[0] > 0xFF || Values[1] > 0xFF || Values[2] > 0xFF) {
                Done = WideScaledRows(FBitCount, S, D, W, Shift, Values, Max, Divisor, Inverse);
                break;
            }
            const std::uint8_t* Tables[3] = {FChannel[0].Table.data(), FChannel[1].Table.data(),
                                             FChannel[2].Table.data()};
            Done = ChannelRows(S, D, W, FBitCount, Tables, Shift, Values);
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

// ---- Whole pictures ------------------------------------------------------------------

namespace {

// Rows in memory order, the bottom one first, at rising addresses in both storages.
void ConvertRows(const std::uint8_t* Source, std::int32_t SourceStride, std::int32_t Width, std::int32_t Height,
                 std::uint8_t* Target, std::int32_t TargetStride, const TRowConverter& Rows)
{
    const std::size_t Used = 3 * std::size_t(Width), Pad = std::size_t(TargetStride) - Used;
    for (std::int32_t I = 0; I < Height; ++I) {
        std::uint8_t* D = Target + std::ptrdiff_t(I) * TargetStride;
        Rows(Source + std::ptrdiff_t(I) * SourceStride, D, Width);
        std::memset(D + Used, 0, Pad);
    }
}

}  // namespace

TConversionTo24::TConversionTo24(const TDib& Source, bool Recycled)
    : FTarget(Empty24(Source)), FRows(Source), FInPlace(Source.BitCount == 32 && !Recycled)
{
    if (!FInPlace && !Recycled)
        FTarget.Bits = NewStorage(FTarget.SizeInBytes());
}

TDib TConversionTo24::Run(TDib& Source) noexcept
{
    if (FInPlace)
        FTarget.Bits = std::move(Source.Bits);
    const std::uint8_t* From = FInPlace ? FTarget.Bits.get() : Source.Bits.get();
    ConvertRows(From, Source.Stride, Source.Width, Source.Height, FTarget.Bits.get(), FTarget.Stride, FRows);
    Source = TDib{};
    return std::move(FTarget);
}

TDib ConvertTo24(const TDib& Source)
{
    if (Source.Empty())
        return TDib{};
    if (Source.BitCount == 24)
        return Source.Clone();
    TDib Out = Empty24(Source);
    const TRowConverter Rows(Source);
    Out.Bits = NewStorage(Out.SizeInBytes());
    ConvertRows(Source.Bits.get(), Source.Stride, Source.Width, Source.Height, Out.Bits.get(), Out.Stride, Rows);
    return Out;
}

}  // namespace pixelsheet
