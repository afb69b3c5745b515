// The team behind RunTeam, on the compiler's OpenMP runtime, or the calling
// thread alone where the build has none.

#include <pixelsheet/rtl/Parallel.h>

#include <algorithm>
#include <atomic>
#include <sched.h>
#include <thread>

#if defined(PIXELSHEET_OPENMP)
#include <omp.h>
#endif

#if defined(__SANITIZE_THREAD__)
#define PIXELSHEET_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PIXELSHEET_TSAN 1
#endif
#endif
#if defined(PIXELSHEET_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace pixelsheet::rtl {
namespace {

std::atomic<int> Setting{0};

// The processors the process may run on, read once, at first need.
int Processors()
{
    static const int Count = [] {
        cpu_set_t Set;
        CPU_ZERO(&Set);
        if (sched_getaffinity(0, sizeof Set, &Set) == 0 && CPU_COUNT(&Set) > 0)
            return CPU_COUNT(&Set);
        return int(std::max(1u, std::thread::hardware_concurrency()));
    }();
    return Count;
}

struct TJob {
    void (*Body)(void*, int, int) noexcept;
    void* Context;
};

void RunPart(TJob* Job, int Part, int Parts) noexcept
{
#if defined(PIXELSHEET_TSAN)
    // The runtime hands the job over and joins the team in code the sanitizer
    // does not see; these give it the same order the runtime keeps.
    __tsan_acquire(Job);
#endif
    Job->Body(Job->Context, Part, Parts);
#if defined(PIXELSHEET_TSAN)
    __tsan_release(Job);
#endif
}

#if defined(PIXELSHEET_OPENMP)
// Only the job's address crosses into the team; it is read in the runtime's
// hand-over, which the sanitizer does not see either.
#if defined(PIXELSHEET_TSAN)
__attribute__((no_sanitize("thread")))
#endif
void RunOnTeam(TJob* Job, int Parts)
{
#pragma omp parallel num_threads(Parts)
    RunPart(Job, omp_get_thread_num(), omp_get_num_threads());
}
#endif

}  // namespace

void SetThreads(int Count) { Setting.store(std::max(Count, 0), std::memory_order_relaxed); }

int ThreadsSetting() { return Setting.load(std::memory_order_relaxed); }

int ThreadLimit()
{
#if defined(PIXELSHEET_OPENMP)
    const int Set = ThreadsSetting();
    return Set > 0 ? Set : Processors();
#else
    return 1;
#endif
}

bool ThreadsBuiltIn()
{
#if defined(PIXELSHEET_OPENMP)
    return true;
#else
    return false;
#endif
}

int PartsFor(std::int64_t Work, std::int64_t MinPerPart)
{
    const std::int64_t Worth = MinPerPart > 0 ? Work / MinPerPart : Work;
    return int(std::clamp<std::int64_t>(Worth, 1, ThreadLimit()));
}

namespace detail {

void RunTeam(int Parts, void (*Body)(void*, int, int) noexcept, void* Context)
{
    TJob Job{Body, Context};
#if defined(PIXELSHEET_OPENMP)
    if (Parts > 1) {
#if defined(PIXELSHEET_TSAN)
        __tsan_release(&Job);
#endif
        RunOnTeam(&Job, Parts);
#if defined(PIXELSHEET_TSAN)
        __tsan_acquire(&Job);
#endif
        return;
    }
#endif
    (void)Parts;
    RunPart(&Job, 0, 1);
}

}  // namespace detail
}  // namespace pixelsheet::rtl
