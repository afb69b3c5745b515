#include "Bands.h"

namespace pixelsheet::bands {
namespace {

// Measured with bench_loading on 8 cores: at 1 MB a band, a 1920 x 1080 load
// into a used sheet takes a third of its time on one thread, and a first load
// about as long or less; larger least bands kept it on fewer threads for no gain.
constexpr std::int64_t MeasuredMinBytes = std::int64_t(1) << 20;

// A block of rows read at a time, as the reading on one thread has it.
constexpr std::size_t MeasuredBlockBytes = 512 << 10;

std::atomic<std::int64_t> TestMinBytes{0};

}  // namespace

std::int64_t MinBytes()
{
    const std::int64_t Set = TestMinBytes.load(std::memory_order_relaxed);
    return Set > 0 ? Set : MeasuredMinBytes;
}

std::size_t BlockBytes()
{
    const std::int64_t Set = TestMinBytes.load(std::memory_order_relaxed);
    return Set > 0 ? std::size_t(Set / 4) : MeasuredBlockBytes;
}

void SetMinBytesForTests(std::int64_t Bytes) { TestMinBytes.store(Bytes, std::memory_order_relaxed); }

}  // namespace pixelsheet::bands
