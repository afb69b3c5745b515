#pragma once
// Rows of a large picture in bands, one a thread: how many bands a picture is
// worth, and a team that runs them and carries a band's exception back to the
// caller. Private to the graphics layer; its tests reach it through
// PixelSheet::GraphicsInternals.

#include <pixelsheet/rtl/Parallel.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>

namespace pixelsheet::bands {

// The least bytes of rows (read and written) a band is given: a picture of less
// than twice this stays on the calling thread, as does every one where the thread
// count is 1.
std::int64_t MinBytes();
// For the tests only: a smaller least band, and blocks of a quarter of it, so
// that small pictures are split, and go through several blocks a band, as large
// ones do; 0 restores the measured sizes.
void SetMinBytesForTests(std::int64_t Bytes);
// The bytes of file rows a band reads at a time, where they do not go straight
// into their place: a block that stays in the processor's cache.
std::size_t BlockBytes();

// Bands for a picture of Bytes bytes of rows: at least 1.
inline int PartsFor(std::int64_t Bytes) { return rtl::PartsFor(Bytes, MinBytes()); }

// Body(Part, Begin, End) for the rows Begin .. End - 1 of each share of Rows (see
// rtl::ShareOf), Part below Parts, one share a member of a team. A band that
// throws stops there; the others run to their end, and the first exception is
// raised again here.
template <typename TBody>
void InBands(std::int64_t Rows, int Parts, TBody&& Body)
{
    std::atomic<bool> Failed{false};
    std::exception_ptr Error;
    rtl::RunTeam(Parts, [&](int Part, int Team) {
        const rtl::TShare S = rtl::ShareOf(Rows, Part, Team);
        if (S.Begin >= S.End)
            return;
        try {
            Body(Part, S.Begin, S.End);
        } catch (...) {
            if (!Failed.exchange(true))
                Error = std::current_exception();
        }
    });
    if (Error)
        std::rethrow_exception(Error);
}

}  // namespace pixelsheet::bands
