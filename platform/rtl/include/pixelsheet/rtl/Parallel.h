#pragma once
// Work on several threads, for the parts of the library that go over whole
// pictures (the effects, the stretching copy, loading). The threads come from
// the compiler's OpenMP runtime: none start before the first call that runs on
// more than one, and a process that never asks for that never has them.
//
// A part's body must not throw, and must not depend on which thread runs it:
// every caller splits its work so that the bytes come out the same for any number
// of parts.

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace pixelsheet::rtl {

// How many threads the library may use: 0 (the default) lets it decide, which is
// every processor this process may run on; 1 keeps everything on the calling
// thread; n uses at most n. A negative count is taken as 0.
void SetThreads(int Count);
// The count as set (0 for the library's own choice).
int ThreadsSetting();
// The most threads a call may use now: the set count, or the processors the
// process may run on. At least 1.
int ThreadLimit();
// Whether the library was built with threads at all (without OpenMP every part
// runs on the calling thread, whatever the setting).
bool ThreadsBuiltIn();

// How many parts to split Work units into, where a part of fewer than MinPerPart
// does not pay for its thread: at most ThreadLimit(), at least 1.
int PartsFor(std::int64_t Work, std::int64_t MinPerPart);

namespace detail {
void RunTeam(int Parts, void (*Body)(void* Context, int Part, int Parts) noexcept, void* Context);
}

// Runs Body(Part, Parts) once for each Part of 0 .. Parts - 1, on a team of
// threads of which the calling thread is one, and returns when every part has
// returned. The team's members run at the same time, so one part may wait for
// another's progress. The team may be smaller than asked for (no threads in the
// build, or a call from inside another team): Body is then given the smaller
// count, and must split its work by that.
template <typename TBody>
void RunTeam(int Parts, TBody&& Body)
{
    using TFunction = std::remove_reference_t<TBody>;
    detail::RunTeam(
        Parts, [](void* Context, int Part, int Count) noexcept { (*static_cast<TFunction*>(Context))(Part, Count); },
        const_cast<void*>(static_cast<const void*>(&Body)));
}

// The items Begin .. End - 1 of part Part of Parts: equal shares, the first
// Count % Parts parts one item longer.
struct TShare {
    std::int64_t Begin, End;
};
constexpr TShare ShareOf(std::int64_t Count, std::int64_t Part, std::int64_t Parts)
{
    const std::int64_t Base = Count / Parts, Extra = Count % Parts;
    const std::int64_t Begin = Part * Base + (Part < Extra ? Part : Extra);
    return {Begin, Begin + Base + (Part < Extra ? 1 : 0)};
}

// Shares of ForShares a member of the team: more than one, so that a member the
// system starts late, or stops a while, takes fewer of them and the others more.
inline constexpr int SharesPerPart = 4;

// Body(Begin, End) over Count items split into shares (see ShareOf), on a team
// of up to Parts members, each taking the next share when it is free; Parts 1
// calls it once on the calling thread.
template <typename TBody>
void ForShares(std::int64_t Count, int Parts, TBody&& Body)
{
    if (Count <= 0)
        return;
    if (Parts <= 1 || Count == 1) {
        Body(std::int64_t(0), Count);
        return;
    }
    const int Team = int(Parts < Count ? Parts : Count);
    const std::int64_t Shares = Count < std::int64_t(Team) * SharesPerPart ? Count : std::int64_t(Team) * SharesPerPart;
    std::atomic<std::int64_t> Next{0};
    RunTeam(Team, [&](int, int) {
        for (std::int64_t S; (S = Next.fetch_add(1, std::memory_order_relaxed)) < Shares;) {
            const TShare Share = ShareOf(Count, S, Shares);
            Body(Share.Begin, Share.End);
        }
    });
}

}  // namespace pixelsheet::rtl
