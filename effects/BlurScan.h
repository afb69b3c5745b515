#pragma once
// The blur a row at a time, eight bytes of a row at once, as the SSE4.1 and AVX2
// kernels compute it: the tables they share, a band's rows and runs, and the
// copies of the samples at a row's end. No intrinsics.
//
// Row by row the bytes equal those of the column-by-column order: a pixel's left
// and upper neighbours are already blurred in both, its right one not yet. Byte i
// of a row (pixel i / 3, channel i % 3) is then
//   o(i) = (o(i - 3) + c(i)) div 5,
// where c(i) sums the four samples other than the left neighbour, all known once
// the row above is blurred:
//   blue:  L(x) + D(x + 1) + D(x, y - 1) + L(x, y + 1)
//   green: D(x) + D(x + 1) + L(x, y - 1) + L(x, y + 1)
//   red:   D(x) + L(x + 1) + D(x, y - 1) + L(x, y + 1).
// Since floor((floor(a / 5) + b) / 5) = floor((a + 5 b) / 25), eight bytes
// i0 .. i0 + 7 follow from the three before them at once:
//   o(i0 + l) = (o(i0 + l % 3 - 3) + T(l)) div 5^d,  d = 1 + l / 3,
//   T(l) = c(i0 + l) 5^(d - 1) + c(i0 + l - 3) 5^(d - 2) + ... + c(i0 + l % 3),
// at most 255 + 31 x 1020 = 31875: 16-bit lanes, and no left neighbour waited on
// within the run. The next run takes its three from this one's last. The first
// run of a row starts at byte 3 (pixel 1) and takes the border pixel's bytes.

#include <pixelsheet/PixelSheet.h>
#include "KernelTable.h"
#include "Runs.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace pixelsheet::effects::blurscan {

// How many runs of 16 bytes the lower row of a pair of lanes runs behind the
// upper one: its upper samples are the upper row's results, and with fewer runs
// between them the two lanes would wait on each other. A multiple of three, so
// that both runs of a pair start on the same channel.
inline constexpr int PairLag = 3;
static_assert(PairLag % 3 == 0);

struct TTables {
    // Byte t of the table from byte Phase marks blue where (Phase + t) % 3 == 0,
    // from byte Phase + 1 red, from Phase + 2 green: the channels of a run of
    // bytes whose first has the channel Phase.
    alignas(16) std::uint8_t IsBlue[64];
    // The weight 5^(d - 1) of c(i0 + l) in T, in both bytes of word l: with
    // X(l) = 5^(d - 1) c(i0 + l), T(l) = X(l) + X(l - 3) + X(l - 6), X taken as
    // zero before word 0.
    alignas(16) std::uint8_t Weight[16];
    // div 5^d for the sums of T: (n m) >> 16, then times 2^(16 - s) >> 16, for
    // (m, s) = (52429, 2), (41944, 4), (33555, 6), exact for n below 262144,
    // 43690 and 59074 (d = 1, 2, 3).
    alignas(16) std::uint16_t Magic[8], Scale[8];
    // Words 5, 6, 7 of a run, repeated across its eight: o(i0 - 3), o(i0 - 2),
    // o(i0 - 1) for the next run.
    alignas(16) std::uint8_t Carry[16];

    constexpr TTables() : IsBlue{}, Weight{}, Magic{}, Scale{}, Carry{}
    {
        for (int B = 0; B < 64; ++B)
            IsBlue[B] = B % 3 == 0 ? 0xFF : 0;
        for (int L = 0; L < 8; ++L) {
            const int D = 1 + L / 3;
            Weight[2 * L] = Weight[2 * L + 1] = std::uint8_t(D == 1 ? 1 : D == 2 ? 5 : 25);
            Magic[L] = std::uint16_t(D == 1 ? 52429 : D == 2 ? 41944 : 33555);
            Scale[L] = std::uint16_t(1u << (16 - 2 * D));
            const int Word = 5 + L % 3;
            Carry[2 * L] = std::uint8_t(2 * Word);
            Carry[2 * L + 1] = std::uint8_t(2 * Word + 1);
        }
    }
};
inline constexpr TTables Tables;

// Where a run reads its samples, each at the run's first byte: the display's
// row (blurred in place) and the one above it, the landscape's row and the ones
// above and below it.
struct TSamples {
    const std::uint8_t *D, *Du, *L, *La, *Lb;
};

// The rows Y .. Y + Rows - 1 of the area's columns, in runs of Run bytes from
// byte 3 (pixel X0) to End (pixel X1, excluded), every address counted from
// pixel X0 - 1.
template <int Rows, int Run>
struct TBand {
    std::uint8_t* D[Rows + 1];        // rows Y - 1 .. Y + Rows - 1
    const std::uint8_t* L[Rows + 2];  // rows Y - 1 .. Y + Rows
    std::ptrdiff_t Bytes, End;
    // Runs whose loads (three bytes past them) and stores stay within pixels
    // X0 - 1 .. X1 (and within X0 .. X1 - 1 on the row above, 16 bytes from the
    // run's start): the others go through copies (see EndOfRow).
    std::ptrdiff_t Full;

    TBand(TPixelSheet& Dp, const TPixelSheet& Lp, const TBlurArea& A, std::int32_t Y)
        : Bytes(3 * (std::ptrdiff_t(A.X1) - A.X0 + 2)),
          End(Bytes - 3),
          Full(Bytes >= Run + 6 ? (Bytes - Run - 6) / Run + 1 : 0)
    {
        const std::ptrdiff_t From = 3 * (std::ptrdiff_t(A.X0) - 1);
        for (int R = -1; R < Rows; ++R)
            D[R + 1] = static_cast<std::uint8_t*>(Dp.ScanLine(Y + R)) + From;
        for (int R = -1; R <= Rows; ++R)
            L[R + 1] = RowOf(Lp, Y + R) + From;
    }
    // Row R's run J (from byte 3 + Run J), and where its bytes go.
    TSamples At(int R, std::ptrdiff_t J) const
    {
        const std::ptrdiff_t B = 3 + Run * J;
        return {D[R + 1] + B, D[R] + B, L[R + 1] + B, L[R] + B, L[R + 2] + B};
    }
    std::uint8_t* Out(int R, std::ptrdiff_t J) const { return D[R + 1] + 3 + Run * J; }
    // The channel of the first byte of run J.
    static int Phase(std::ptrdiff_t J) { return int((3 + Run * J) % 3); }
};

// The runs of row R past the full ones, from copies of their samples, zero past
// the row's end: Blur(Samples, Phase, Out) blurs Run bytes into Out, of which
// those before End are written. A row's chain goes on from its last full run.
template <int Rows, int Run, typename TBlurRun>
void EndOfRow(const TBand<Rows, Run>& Band, int R, TBlurRun&& Blur)
{
    for (std::ptrdiff_t J = Band.Full;; ++J) {
        const std::ptrdiff_t At = 3 + Run * J;
        if (At >= Band.End)
            return;
        alignas(64) std::uint8_t Copy[5][Run + 32] = {};
        const TSamples From = Band.At(R, J);
        const std::uint8_t* Source[5] = {From.D, From.Du, From.L, From.La, From.Lb};
        const auto Count = std::size_t(std::clamp<std::ptrdiff_t>(Band.Bytes - At, 0, Run + 3));
        // Of the rows above only the run's own pixels: the ones past X1 may be
        // another part's, being written. No byte before End uses them.
        const auto Above = std::size_t(std::clamp<std::ptrdiff_t>(Band.End - At, 0, Run));
        for (int K = 0; K < 5; ++K)
            std::memcpy(Copy[K], Source[K], K == 1 || K == 3 ? Above : Count);
        alignas(64) std::uint8_t Out[Run];
        Blur(TSamples{Copy[0], Copy[1], Copy[2], Copy[3], Copy[4]}, Band.Phase(J), Out);
        std::memcpy(Band.Out(R, J), Out, std::size_t(std::min<std::ptrdiff_t>(Run, Band.End - At)));
    }
}

}  // namespace pixelsheet::effects::blurscan
