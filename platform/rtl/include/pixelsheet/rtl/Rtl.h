#pragma once
// Run-time pieces: the pseudo-random generator and its time-of-day reseed, the
// file test, truncation of extended values, and the message-box service that
// components use for user-facing notices.

#include <cstdint>
#include <functional>
#include <string>

namespace pixelsheet::rtl {

// ---- Pseudo-random generator ------------------------------------------------
// The generator is splitmix64: the 64-bit state advances by a fixed odd constant
// and each output is a strong mix of the new state, so neighbouring seeds (one
// millisecond apart) give unrelated sequences. Random(n) maps the top 32 bits of
// the output onto 0..n-1 by a multiply-shift, (u32 * n) >> 32: nearly uniform,
// no division, and every call advances the state, Random(0) included.
// The state is one global, like the seed variable of a classic run-time library:
// the program is single-threaded and every component shares one sequence.

// Current state. Reading then writing it back replays the sequence from there.
std::uint64_t RandSeed();
void SetRandSeed(std::uint64_t Seed);

// 0..Range-1 for Range > 0, and 0 for Range <= 0.
std::int32_t Random(std::int32_t Range);

// ---- Clock -------------------------------------------------------------------
struct TSystemTime {
    int Year = 0, Month = 0, Day = 0;
    int Hour = 0, Minute = 0, Second = 0, Milliseconds = 0;
};

// The current time in Coordinated Universal Time.
TSystemTime GetSystemTime();

// Replace the clock (tests pin it); an empty function restores the system clock.
using TClock = std::function<TSystemTime()>;
void SetClock(TClock Clock);

// Seed = ((hour * 60 + minute) * 60 + second) * 1000 + millisecond of the UTC
// time of day, so 0 .. 86'399'999.
std::uint32_t TimeOfDaySeed(const TSystemTime& Time);
void Randomize();

// ---- Files -------------------------------------------------------------------
// True only for an existing regular file (a symbolic link to one counts);
// false for directories, devices and anything that cannot be examined.
bool FileExists(const std::string& FileName);

// ---- Arithmetic ----------------------------------------------------------------
// Truncation toward zero. The caller keeps the value within the 64-bit range.
inline std::int64_t Trunc(long double Value) { return static_cast<std::int64_t>(Value); }

// ---- Message box service -----------------------------------------------------
// Components show notices through this hook. A window toolkit installs a real
// modal box; without one, notices go to standard error and the program goes on.
using TMessageBoxHandler = std::function<void(const std::string& Caption, const std::string& Text)>;
void SetMessageBoxHandler(TMessageBoxHandler Handler);  // empty: back to stderr
void ShowMessageBox(const std::string& Text);           // caption: ApplicationTitle()

// The application's title, used as the caption of message boxes. It defaults to
// the program's file name.
const std::string& ApplicationTitle();
void SetApplicationTitle(std::string Title);

}  // namespace pixelsheet::rtl
