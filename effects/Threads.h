#pragma once
// How the effects split a call over threads (Effects.cpp). Internal: the tests
// make the parts small, to run the threaded paths on small pictures.

#include <cstdint>

namespace pixelsheet::effects::threads {

struct TSplit {
    // The fewest pixels worth a thread of their own: a call of fewer than twice
    // as many stays on the calling thread.
    std::int64_t PixelsPerThread;
    // The blur's wavefront: the narrowest part a band of rows is blurred in.
    std::int32_t BlurPartColumns;
};
// Sets the split; returns the former one.
TSplit SetSplit(TSplit Split);

// The blur's wavefront: the bands of rows each member of the team takes in turn,
// and the parts of columns a band is blurred in, at most.
inline constexpr int BlurBandsPerThread = 4;
inline constexpr int BlurPartsPerBand = 16;

}  // namespace pixelsheet::effects::threads
