#pragma once
// What the benchmarks share: the least time of a call over several runs, and a
// temporary folder for their files.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace benchsupport {

// The least time of Call over Runs runs, in seconds: the runs the machine's other
// work disturbed least.
template <typename TCall>
double LeastSeconds(int Runs, TCall&& Call)
{
    double Least = 1e30;
    for (int I = 0; I < Runs; ++I) {
        const auto Start = std::chrono::steady_clock::now();
        Call();
        benchmark::ClobberMemory();
        Least = std::min(Least, std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
    }
    return Least;
}

// A folder of its own under the system's temporary folder for a benchmark's
// files, removed with everything in it when the program ends.
struct TTempFolder {
    std::filesystem::path Path;
    explicit TTempFolder(const std::string& Prefix)
    {
        std::string Template = (std::filesystem::temp_directory_path() / (Prefix + "-XXXXXX")).string();
        if (::mkdtemp(Template.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        Path = Template;
    }
    ~TTempFolder() { std::filesystem::remove_all(Path); }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;
};

}  // namespace benchsupport
