#pragma once
// The public BMP corpus: a folder beside the repository that a clone of the
// repository alone does not have. Its tests skip without it, saying what is
// missing, unless the build requires it (PIXELSHEET_REQUIRE_CORPUS, as the test
// command does): then they fail, so that a moved corpus cannot pass unnoticed.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#if !defined(PIXELSHEET_BMPSUITE_DIR) || !defined(PIXELSHEET_BMPSUITE_REQUIRED)
#error "the corpus folder and whether it is required are set by the build (tests/CMakeLists.txt)"
#endif

namespace testsupport {

inline const std::string& CorpusDir()
{
    static const std::string Dir = PIXELSHEET_BMPSUITE_DIR;
    return Dir;
}

// Empty when the corpus is there, else what is missing.
inline std::string CorpusMissing()
{
    std::error_code Ec;
    for (const char* Folder : {"g", "q", "b", "x", "html"})
        if (!std::filesystem::is_directory(CorpusDir() + "/" + Folder, Ec))
            return "the BMP corpus is not at " + CorpusDir() + " (no folder " + Folder +
                   "/); configure with -DPIXELSHEET_BMPSUITE_DIR=<folder of the corpus>";
    return {};
}

}  // namespace testsupport

// At the start of a test or of a fixture's SetUp.
#define PIXELSHEET_NEED_CORPUS()                                   \
    do {                                                           \
        const std::string Missing_ = testsupport::CorpusMissing(); \
        if (!Missing_.empty()) {                                   \
            if (PIXELSHEET_BMPSUITE_REQUIRED)                      \
                FAIL() << Missing_;                                \
            else                                                   \
                GTEST_SKIP() << Missing_;                          \
        }                                                          \
    } while (false)
