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

// The blur's wavefront: the bands of rows each member of the team takes in turn.
// A band is blurred in as many parts of columns as the team has members, at
// most: that many parts are in work at once. Each part's rows cost the kernels'
// start and end of a row once more (some 1,000 instructions for the AVX2
// kernel, counted: 480 columns 1.4 times the instructions of whole rows, 960
// columns 1.2 times, 2,048 1.1 times); with many bands the wavefront's ramp is
// short.
inline constexpr int BlurBandsPerThread = 8;

}  // namespace pixelsheet::effects::threads
