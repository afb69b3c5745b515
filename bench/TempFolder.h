#pragma once
// A folder of its own under the system's temporary folder for a benchmark's
// files, removed with everything in it when the program ends.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace benchsupport {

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
