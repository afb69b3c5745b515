#include "Bands.h"

namespace pixelsheet::bands {
namespace {

// Measured on an 8-core x86-64 (bench_loading): below about 1 MB a band, the
// team's start and the split page faults cost more than the threads save.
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
