// The demonstration program: one window.
//   pixelsheet-demo [options] [FOLDER]   starts as if started in FOLDER
//   pixelsheet-demo -h | --help | --help-all | -v | --version
// Qt's standard options (-platform, -style, -display, -reverse, ...) are passed on
// to Qt.
#include "testPixelSheet.h"

#include <pixelsheet/Version.h>
#include <pixelsheet/forms/Forms.h>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

namespace {

constexpr const char* ProgramName = "pixelsheet-demo";

// The options QGuiApplication and QApplication take out of the command line for
// themselves, and whether each takes a value. They are known here so that the
// command line can be checked, and --help answered, before there is an
// application object, which needs a display.
struct TQtOption {
    const char* Name;
    const char* Value;  // nullptr: a switch
    const char* Description;
};
constexpr TQtOption QtOptions[] = {
    {"platform", "name[:options]", "The platform plugin (xcb, wayland, offscreen, ...)."},
    {"platformpluginpath", "path", "Where to look for platform plugins."},
    {"platformtheme", "name", "The platform theme."},
    {"plugin", "name", "An additional plugin to load."},
    {"display", "host:screen", "The X display to use."},
    {"geometry", "geometry", "The main window's geometry (X11)."},
    {"qwindowgeometry", "geometry", "The main window's geometry."},
    {"title", "title", "The main window's title (X11)."},
    {"qwindowtitle", "title", "The main window's title."},
    {"icon", "file", "The main window's icon (X11)."},
    {"qwindowicon", "file", "The main window's icon."},
    {"style", "style", "The widget style (Fusion, Windows, ...)."},
    {"stylesheet", "file", "A style sheet for the widgets."},
    {"session", "session", "Restore the application from an earlier session."},
    {"name", "name", "The application's resource name (X11)."},
    {"qmljsdebugger", "port", "Enable the QML/JS debugger."},
    {"reverse", nullptr, "Lay the widgets out right to left."},
    {"widgetcount", nullptr, "Print how many widgets were left undestroyed."},
    {"nograb", nullptr, "Never grab the mouse or the keyboard (X11)."},
    {"dograb", nullptr, "Grab the mouse and the keyboard even under a debugger (X11)."},
};

// The folder of the pictures that come with the program: installed, beside the
// program's bin/ folder; in a build tree, the build's pictures/ folder.
std::optional<std::filesystem::path> BundledPictures()
{
    std::error_code Ec;
    const std::filesystem::path Program = std::filesystem::read_symlink("/proc/self/exe", Ec);
    if (Ec)
        return std::nullopt;
    const std::filesystem::path Dir = Program.parent_path();
    for (const auto& Candidate : {Dir.parent_path() / "share" / ProgramName, Dir.parent_path() / "pictures"})
        if (std::filesystem::is_regular_file(Candidate / "landscape.bmp", Ec))
            return std::filesystem::weakly_canonical(Candidate, Ec);
    return std::nullopt;
}

void SetUp(QCommandLineParser& Parser, bool ShowQtOptions)
{
    // -platform, not -p -l -a ...: Qt's own options are words after one dash.
    Parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    QString Description =
        "Shows a window with five effects on a 24-bit bitmap: a cross-fade, a tint,\n"
        "a blur, a lens light flare and random noise.\n"
        "\n"
        "The pictures landscape.bmp, leafs.bmp and lens.bmp are read from the working\n"
        "directory, or else from its parent. With FOLDER the program starts as if it\n"
        "had been started in FOLDER.";
    if (const auto Pictures = BundledPictures())
        Description += "\n\nThe pictures that come with the program are in " +
                       QString::fromStdString(Pictures->string()) + ":\n  " + ProgramName + " " +
                       QString::fromStdString(Pictures->string());
    Description +=
        "\n\nQt's standard options (-platform, -style, -display, -reverse, ...) are passed\n"
        "on to Qt; --help-all lists them.";
    Parser.setApplicationDescription(Description);
    Parser.addHelpOption();
    Parser.addVersionOption();
    for (const TQtOption& O : QtOptions) {
        QCommandLineOption Option(O.Name, O.Description);
        if (O.Value)
            Option.setValueName(O.Value);
        if (!ShowQtOptions)
            Option.setFlags(QCommandLineOption::HiddenFromHelp);
        Parser.addOption(Option);
    }
    Parser.addPositionalArgument("FOLDER", "Start as if started in FOLDER.", "[FOLDER]");
}

// One line on standard error; the caller exits with 2, a usage error.
int UsageError(const std::string& Message)
{
    std::cerr << ProgramName << ": " << Message << " (try '" << ProgramName << " --help')\n";
    return 2;
}

void PrintHelp(const QStringList& Arguments, bool ShowQtOptions)
{
    QCommandLineParser Parser;
    SetUp(Parser, ShowQtOptions);
    Parser.parse(Arguments);
    // Without an application object the parser cannot know the program's name.
    std::cout << Parser.helpText().replace("<executable_name>", ProgramName).toStdString();
}

}  // namespace

using pixelsheet::demo::Form_test;
using pixelsheet::forms::TApplication;

int main(int argc, char** argv)
{
    // The command line is settled before the application object exists, so the
    // help, the version and usage errors need no display.
    QCoreApplication::setApplicationName(ProgramName);
    QCoreApplication::setApplicationVersion(PIXELSHEET_VERSION_STRING);
    QStringList Arguments;
    for (int I = 0; I < argc; ++I)
        Arguments << QString::fromLocal8Bit(argv[I]);
    QCommandLineParser Parser;
    SetUp(Parser, false);
    if (!Parser.parse(Arguments))
        return UsageError(Parser.errorText().remove(QRegularExpression("\\.$")).toStdString());
    if (Parser.isSet("version")) {
        std::cout << ProgramName << " " << PIXELSHEET_VERSION_STRING << "\n";
        return 0;
    }
    if (Parser.isSet("help") || Parser.isSet("help-all")) {
        PrintHelp(Arguments, Parser.isSet("help-all"));
        return 0;
    }
    const QStringList Positional = Parser.positionalArguments();
    if (Positional.size() > 1)
        return UsageError("only one folder may be given");

    // The pictures are looked up relative to the working directory, so starting
    // "in" FOLDER is changing into it; nothing else about the start-up differs.
    if (!Positional.isEmpty()) {
        const std::string Folder = Positional.front().toLocal8Bit().toStdString();
        std::error_code Ec;
        if (!std::filesystem::is_directory(Folder, Ec))
            return UsageError("no such folder: " + Folder);
        std::filesystem::current_path(Folder, Ec);
        if (Ec)
            return UsageError("cannot enter folder " + Folder + ": " + Ec.message());
    }

    // Qt takes its own options out of argc and argv here.
    TApplication App(argc, argv);
    App.Initialize();
    App.CreateForm(Form_test);
    App.Run();
    return 0;
}
