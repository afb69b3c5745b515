// The demonstration program: one window.
//   pixelsheet-demo [FOLDER]   starts as if started in FOLDER
//   pixelsheet-demo --version | --help
#include "testPixelSheet.h"

#include <pixelsheet/Version.h>
#include <pixelsheet/forms/Forms.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

namespace {

constexpr const char* ProgramName = "pixelsheet-demo";

void PrintUsage()
{
    std::cout << "Usage: " << ProgramName << " [FOLDER]\n"
              << "Shows a window with five effects on a 24-bit bitmap: a cross-fade, a tint,\n"
              << "a blur, a lens light flare and random noise.\n"
              << "\n"
              << "The pictures landscape.bmp, leafs.bmp and lens.bmp are read from the working\n"
              << "directory, or else from its parent. With FOLDER the program starts as if it\n"
              << "had been started in FOLDER.\n"
              << "\n"
              << "  --help     show this help and exit\n"
              << "  --version  show the version and exit\n";
}

// One line on standard error; the caller exits with 2, a usage error.
int UsageError(const std::string& Message)
{
    std::cerr << ProgramName << ": " << Message << " (try '" << ProgramName << " --help')\n";
    return 2;
}

}  // namespace

using pixelsheet::demo::Form_test;
using pixelsheet::forms::TApplication;

int main(int argc, char** argv)
{
    // Options are settled before the application object exists, so --help and
    // --version need no display.
    std::optional<std::string> Folder;
    bool OptionsEnded = false;
    for (int I = 1; I < argc; ++I) {
        const std::string Arg = argv[I];
        if (!OptionsEnded && Arg == "--") {
            OptionsEnded = true;
        } else if (!OptionsEnded && Arg == "--help") {
            PrintUsage();
            return 0;
        } else if (!OptionsEnded && Arg == "--version") {
            std::cout << ProgramName << " " << PIXELSHEET_VERSION_STRING << "\n";
            return 0;
        } else if (!OptionsEnded && Arg.size() > 1 && Arg[0] == '-') {
            return UsageError("unknown option '" + Arg + "'");
        } else if (Folder) {
            return UsageError("only one folder may be given");
        } else {
            Folder = Arg;
        }
    }
    // The pictures are looked up relative to the working directory, so starting
    // "in" FOLDER is changing into it; nothing else about the start-up differs.
    if (Folder) {
        std::error_code Ec;
        if (!std::filesystem::is_directory(*Folder, Ec))
            return UsageError("no such folder: " + *Folder);
        std::filesystem::current_path(*Folder, Ec);
        if (Ec)
            return UsageError("cannot enter folder " + *Folder + ": " + Ec.message());
    }

    TApplication App;
    App.Initialize();
    App.CreateForm(Form_test);
    App.Run();
    return 0;
}
