// The window started on hostile picture files (fuzz/corpus/hostile-*.bmp), each
// once as the landscape and once as the lens: the load either succeeds or ends in
// one of the reader's messages in the error box, the window opens, and every
// handler and a repaint then stay within the pictures (the sanitizer build
// watches each access).
#include "WindowSupport.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

using namespace pixelsheet;
using namespace pixelsheet::forms;
using namespace pixelsheet::demo;

namespace fs = std::filesystem;
using namespace wintest;

namespace {

// PIXELSHEET_HOSTILE_DIR in the environment overrides the folder in the tree.
fs::path HostileDir()
{
    // An unset or empty variable falls through to the folder compiled into the test.
    if (const char* Dir = std::getenv("PIXELSHEET_HOSTILE_DIR"); Dir && *Dir)
        return Dir;
    return PIXELSHEET_HOSTILE_CORPUS;
}

// Collects the regular files named hostile-*.bmp. A missing or unreadable folder sets Ec and
// yields an empty list rather than throwing, and the test then skips.
std::vector<fs::path> HostileFiles()
{
    std::vector<fs::path> Files;
    std::error_code Ec;
    for (const auto& E : fs::directory_iterator(HostileDir(), Ec)) {
        const std::string Name = E.path().filename().string();
        if (E.is_regular_file() && Name.starts_with("hostile-") && Name.ends_with(".bmp"))
            Files.push_back(E.path());
    }
    // The directory order is unspecified, so sorting keeps the order of rounds and traces the same
    // from run to run.
    std::sort(Files.begin(), Files.end());
    return Files;
}

enum class TRole { Landscape, Lens };

class HostileWindowTest : public ::testing::Test {
protected:
    // This runs even when an ASSERT ends the loop early. The working directory is restored before
    // Root is removed, since the loop leaves it inside Root/work.
    void TearDown() override
    {
        Application->ReleaseForms();
        TApplication::SetErrorBoxHandler({});
        rtl::SetClock({});
        // Both paths stay empty when the test skips before setting them, so nothing is changed or
        // deleted then.
        if (!OldDir.empty())
            fs::current_path(OldDir);
        if (!Root.empty())
            fs::remove_all(Root);
    }
    fs::path OldDir, Root;
};

}  // namespace

TEST_F(HostileWindowTest, StartsOnEveryHostilePictureAsLandscapeAndAsLens)
{
    const std::vector<fs::path> Files = HostileFiles();
    if (Files.empty())
        GTEST_SKIP() << "no hostile-*.bmp in " << HostileDir();

    OldDir = fs::current_path();
    // The process id keeps concurrent runs apart. The remove_all below clears anything left under
    // the same name.
    Root = fs::temp_directory_path() / ("pixelsheet-winhostile-" + std::to_string(::getpid()));
    fs::remove_all(Root);
    const fs::path Good = Root / "good", Work = Root / "work";
    fs::create_directories(Good);
    fs::create_directories(Work);
    // The good pictures are written once and copied into Work on every round.
    WritePicture(Good / "landscape.bmp", 441, 363, 0x5A);
    WritePicture(Good / "leafs.bmp", 441, 363, 0x33);
    WritePicture(Good / "lens.bmp", 64, 48, 0x71);
    // Work becomes the current directory, where each round places the three picture files under
    // these names.
    fs::current_path(Work);

    std::vector<std::string> Errors;
    // Each error box's text is recorded in Errors instead of being lost, so the test can count and
    // match messages.
    TApplication::SetErrorBoxHandler([&](const std::string&, const std::string& Text) { Errors.push_back(Text); });
    PinClockWithoutNotice();
    const std::vector<std::string> ReaderMessages = {"Bitmap image is not valid.", "Stream read error."};

    int Loaded = 0, Refused = 0;
    for (const fs::path& File : Files) {
        for (TRole Role : {TRole::Landscape, TRole::Lens}) {
            const char* RoleName = Role == TRole::Landscape ? "landscape" : "lens";
            SCOPED_TRACE(File.filename().string() + " as the " + RoleName);
            // Restoring all three good files first means that only the hostile file differs from a
            // clean start, whatever the previous round replaced.
            for (const char* Name : {"landscape.bmp", "leafs.bmp", "lens.bmp"})
                fs::copy_file(Good / Name, Work / Name, fs::copy_options::overwrite_existing);
            // For the lens role, for example, the hostile file becomes lens.bmp, and landscape.bmp
            // and leafs.bmp stay good.
            fs::copy_file(File, Work / (std::string(RoleName) + ".bmp"), fs::copy_options::overwrite_existing);
            Errors.clear();

            TForm_test* Form = nullptr;
            Application->CreateForm(Form);
            Form->Show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(Form->Window()));
            // At most one message is allowed, because loading stops at the first failing picture.
            ASSERT_LE(Errors.size(), 1u);
            EXPECT_TRUE(Form->Visible());
            TPixelSheet* Hostile = Role == TRole::Landscape ? Form->Landscape() : Form->Lens();
            ASSERT_NE(Hostile, nullptr);
            if (Errors.empty()) {
                ++Loaded;
                ASSERT_NE(Form->Display(), nullptr);
                ASSERT_NE(Form->Lens(), nullptr);
                // Only the landscape decides the display size, so the size check is skipped for
                // the lens role.
                if (Role == TRole::Landscape) {
                    EXPECT_EQ(Form->Display()->Width(), Hostile->Width());
                    EXPECT_EQ(Form->Display()->Height(), Hostile->Height());
                }
            } else {
                ++Refused;
                EXPECT_NE(std::find(ReaderMessages.begin(), ReaderMessages.end(), Errors[0]), ReaderMessages.end())
                    << Errors[0];
                // The loading stops at the failing picture, whose sheet stays empty.
                EXPECT_TRUE(Hostile->Empty());
                if (Role == TRole::Landscape) {
                    // A failed landscape stops loading before leafs.bmp is read, so no leaf sheet
                    // exists.
                    EXPECT_EQ(Form->Leafs(), nullptr);
                }
            }

            // Every handler, through its control where it has one, then a repaint.
            Form->TrackBar1->SetPosition(37);
            QTest::keyClick(Form->TrackBar1->Widget(), Qt::Key_End);
            Form->TrackBar3->SetPosition(13);
            QTest::keyClick(Form->TrackBar3->Widget(), Qt::Key_Home);
            QTest::mouseClick(Form->button_blur->Widget(), Qt::LeftButton);
            QTest::mouseClick(Form->Button2->Widget(), Qt::LeftButton);
            QTest::mouseClick(Form->Button2->Widget(), Qt::LeftButton);
            // The handler is called directly, with Timer1 as the sender.
            Form->Button1Click(Form->Timer1);
            Form->FormPaint(Form);
            Form->Window()->resize(480, 400);
            Settle();
            // Errors may still hold the one load message, so the limit stays at one rather than
            // zero.
            EXPECT_LE(Errors.size(), 1u) << "no handler raises";
            // Releasing the form each round makes the next CreateForm load the freshly copied
            // files again.
            Application->ReleaseForms();
        }
    }
    // When no assertion stops the loop, Loaded plus Refused equals twice the number of files.
    std::cout << Files.size() << " hostile files: " << Loaded << " starts with a clean load, " << Refused
              << " with the error box\n";
}
