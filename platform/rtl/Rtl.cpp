/*
 * Keeps the run-time's process-wide state in file-local globals behind free functions. These are
 * the generator state, which Random advances on every call and Randomize reseeds from the clock, a
 * replaceable clock that falls back to the system one, and a message hook that sends notices to
 * standard error when empty. The caption title is read lazily on first use.
 */
#include <pixelsheet/rtl/Rtl.h>

#include <pixelsheet/rtl/Exception.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

namespace pixelsheet::rtl {

namespace {

std::uint64_t GState = 0;
TClock GClock;
TMessageBoxHandler GMessageBox;
std::string GTitle;
// Tells "never set" apart from "set to empty", so an empty title given by the caller is kept and
// not replaced by the program name.
bool GTitleSet = false;

TSystemTime SystemClock()
{
    using namespace std::chrono;
    const auto Now = system_clock::now();
    const auto Day = floor<days>(Now);
    const year_month_day Ymd{Day};
    // Time since UTC midnight, cut to milliseconds, so subseconds() gives 0..999.
    const hh_mm_ss Tod{floor<milliseconds>(Now - Day)};
    TSystemTime T;
    T.Year = int(Ymd.year());
    T.Month = int(unsigned(Ymd.month()));
    T.Day = int(unsigned(Ymd.day()));
    T.Hour = int(Tod.hours().count());
    T.Minute = int(Tod.minutes().count());
    T.Second = int(Tod.seconds().count());
    T.Milliseconds = int(Tod.subseconds().count());
    return T;
}

std::string ProgramName()
{
    std::ifstream Comm("/proc/self/comm");
    std::string Name;
    if (Comm && std::getline(Comm, Name) && !Name.empty())
        return Name;
    // When /proc/self/comm cannot be read or is empty, this fixed name is used.
    return "Application";
}

}  // namespace

std::uint64_t RandSeed() { return GState; }
void SetRandSeed(std::uint64_t Seed) { GState = Seed; }

std::int32_t Random(std::int32_t Range)
{
    GState += 0x9E3779B97F4A7C15ull;
    std::uint64_t Z = GState;
    Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
    Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
    Z ^= Z >> 31;
    // The state has already advanced here, so Random(0) still moves the sequence on.
    if (Range <= 0)
        return 0;
    const auto High = static_cast<std::uint32_t>(Z >> 32);
    // Example: High = 0x80000000 and Range = 10 give (2^31 * 10) >> 32 = 5.
    return static_cast<std::int32_t>((std::uint64_t(High) * std::uint32_t(Range)) >> 32);
}

TSystemTime GetSystemTime() { return GClock ? GClock() : SystemClock(); }
void SetClock(TClock Clock) { GClock = std::move(Clock); }

std::uint32_t TimeOfDaySeed(const TSystemTime& T)
{
    return ((std::uint32_t(T.Hour) * 60 + std::uint32_t(T.Minute)) * 60 + std::uint32_t(T.Second)) * 1000 +
           std::uint32_t(T.Milliseconds);
}

void Randomize() { SetRandSeed(TimeOfDaySeed(GetSystemTime())); }

bool FileExists(const std::string& FileName)
{
    std::error_code Ec;
    // The error_code overload makes a failed lookup return false instead of throwing.
    return !FileName.empty() && std::filesystem::is_regular_file(FileName, Ec);
}

void SetMessageBoxHandler(TMessageBoxHandler Handler) { GMessageBox = std::move(Handler); }

void ShowMessageBox(const std::string& Text)
{
    if (GMessageBox) {
        GMessageBox(ApplicationTitle(), Text);
        return;
    }
    std::cerr << ApplicationTitle() << ": " << Text << std::endl;
}

const std::string& ApplicationTitle()
{
    if (!GTitleSet) {
        GTitle = ProgramName();
        GTitleSet = true;
    }
    return GTitle;
}

void SetApplicationTitle(std::string Title)
{
    GTitle = std::move(Title);
    GTitleSet = true;
}

namespace msg {
std::string FormatFOpenError(const std::string& FileName) { return "Cannot open file " + FileName; }
}  // namespace msg

}  // namespace pixelsheet::rtl
