// Coverage-guided fuzzing of the BMP reader, through the same path a program
// takes: a memory stream into TPixelSheet::LoadFromStream (which converts to 24
// bits), then every pixel read back through ReadPixel.
//
// A finding is anything the sanitizers report, an allocation past the fuzzer's
// malloc limit, an exception that is not one of the layer's own, or a failed
// load that changed the sheet.

#include <pixelsheet/PixelSheet.h>
#include <pixelsheet/rtl/Exception.h>
#include <pixelsheet/rtl/Rtl.h>

#include "BmpBuilder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

using namespace pixelsheet;

namespace {

// Inputs whose header asks for more 24-bit storage than this are skipped. The
// reader accepts up to MaxDibBytes (2 GiB) on purpose, and a short file with an
// honest huge header must load (its missing rows stay black), so such inputs
// are valid but cost seconds and up to 2.7 GiB each (own depth plus 24 bits),
// and would throttle the run and trip the memory limit with no fault. Their
// code paths are the ones small pictures take (1 MiB still spans several blocks
// of the top-down row reader); the size checks themselves are
// covered by the hostile-file table. The peek below is deliberately simpler
// than the reader: if it misjudges an input as small, a real oversized
// allocation still surfaces as a finding.
constexpr std::int64_t MaxFuzzBytes24 = 1 << 20;

std::uint32_t Le(const std::uint8_t* P, int N)
{
    std::uint32_t V = 0;
    for (int I = N - 1; I >= 0; --I)
        V = (V << 8) | P[I];
    return V;
}

bool HeaderAsksTooMuch(const std::uint8_t* Data, std::size_t Size)
{
    if (Size < 18)
        return false;
    const std::uint32_t InfoSize = Le(Data + 14, 4);
    std::int64_t W, H;
    if (InfoSize == 12) {
        if (Size < 22)
            return false;
        W = Le(Data + 18, 2);
        H = Le(Data + 20, 2);
    } else {
        if (Size < 26)
            return false;
        W = std::int32_t(Le(Data + 18, 4));
        H = std::int32_t(Le(Data + 22, 4));
    }
    W = W < 0 ? -W : W;
    H = H < 0 ? -H : H;
    const std::int64_t Stride = ((W * 24 + 31) / 32) * 4;
    return H != 0 && Stride > MaxFuzzBytes24 / H;
}

volatile std::uint32_t Sink;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The sheet's credit notice would otherwise go to standard error now and then.
    rtl::SetMessageBoxHandler([](const std::string&, const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (HeaderAsksTooMuch(Data, Size))
        return 0;

    // The sheet holds a known picture before each input, so that a failed load can
    // be checked to leave it untouched.
    static const std::vector<std::uint8_t> Known = testsupport::KnownPicture();
    TPixelSheet Sheet;
    TMemoryStream KnownStream(Known);
    Sheet.LoadFromStream(KnownStream);
    const std::int32_t KnownWidth = Sheet.Width(), KnownHeight = Sheet.Height();
    if (KnownWidth != 5 || KnownHeight != 3)
        std::abort();  // the known picture itself did not load
    const std::uint8_t* const KnownRow = Sheet.RowZero();
    // Row 0 is the top one, at the highest address: the rows below it come first.
    const std::uint8_t* const KnownStart = KnownRow - std::ptrdiff_t(KnownHeight - 1) * Sheet.RowStride();
    const std::vector<std::uint8_t> KnownBytes(KnownStart, KnownRow + Sheet.RowStride());

    TMemoryStream Stream(std::span<const std::uint8_t>(Data, Size));
    try {
        Sheet.LoadFromStream(Stream);
    } catch (const Exception&) {
        // A refused file leaves the sheet as it was.
        if (Sheet.Width() != KnownWidth || Sheet.Height() != KnownHeight || Sheet.RowZero() != KnownRow ||
            std::memcmp(KnownStart, KnownBytes.data(), KnownBytes.size()) != 0)
            std::abort();
        return 0;
    }
    if (Sheet.Empty())
        return 0;
    // The sheet converted itself; its cached layout has to describe 24 bits.
    if (Sheet.PixelFormat() != TPixelFormat::pf24bit || Sheet.RowStride() != TDib::StrideFor(Sheet.Width(), 24) ||
        Sheet.RowZero() != Sheet.ScanLine(0))
        std::abort();
    std::uint32_t Sum = 0;
    for (std::int32_t Y = 0; Y < Sheet.Height(); ++Y)
        for (std::int32_t X = 0; X < Sheet.Width(); ++X) {
            const TPixel24 P = Sheet.ReadPixel(X, Y);
            Sum += P.Blue + P.Green * 3u + P.Red * 7u;
        }
    Sink = Sum;
    return 0;
}
