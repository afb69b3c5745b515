// The demonstration window in process, on the offscreen platform: start-up from
// the working directory and its parent, the start-up failures, the present step,
// the repaint on resizing, the noise timer, the credit boxes and closing.
#include "WindowSupport.h"

#include <pixelsheet/rtl/Exception.h>
#include <pixelsheet/rtl/Rtl.h>

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace pixelsheet;
using namespace pixelsheet::forms;
using namespace pixelsheet::demo;

namespace fs = std::filesystem;
using namespace wintest;

namespace {

constexpr int PictureWidth = 441, PictureHeight = 363;
constexpr int LensWidth = 64, LensHeight = 48;

// Every picture here has a colour of its own at every pixel.
QRgb PatternRgb(int X, int Y, int Salt) { return Rgb(UniquePattern(X, Y, Salt)); }
constexpr int LandscapeSalt = 0x5A, LeafsSalt = 0x33, LensSalt = 0x71;

// The picture stretched into Dest, as the present step draws it: each pixel takes
// the source pixel under its centre.
QRgb Stretched(int X, int Y, const TRect& Dest, int SourceWidth, int SourceHeight, int Salt)
{
    const int Sx = int((std::int64_t(2 * (X - Dest.Left) + 1) * SourceWidth) / (2 * std::int64_t(Dest.Width())));
    const int Sy = int((std::int64_t(2 * (Y - Dest.Top) + 1) * SourceHeight) / (2 * std::int64_t(Dest.Height())));
    return PatternRgb(Sx, Sy, Salt);
}

bool BmpReaderReady()
{
    const fs::path File = fs::temp_directory_path() / ("pixelsheet-probe-" + std::to_string(::getpid()) + ".bmp");
    WritePicture(File, 3, 2, 1, UniquePattern);
    bool Ok = false;
    try {
        TBitmap B;
        B.LoadFromFile(File.string());
        Ok = B.Width() == 3 && B.Height() == 2;
    } catch (const std::exception&) {
    }
    fs::remove(File);
    return Ok;
}

enum class TWhere { Work, Parent, Nowhere, ZeroLength, NotBmp, CutShort };

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OldDir = fs::current_path();
        Root = fs::temp_directory_path() /
               ("pixelsheet-window-" + std::to_string(::getpid()) + "-" + std::to_string(Counter++));
        fs::remove_all(Root);
        Work = Root / "work";
        fs::create_directories(Work);
        fs::current_path(Work);
        TApplication::SetErrorBoxHandler([this](const std::string& Caption, const std::string& Text) {
            EXPECT_EQ(Caption, rtl::ApplicationTitle());
            Errors.push_back(Text);
        });
        PinClock(MillisecondWhere(false));
    }
    void TearDown() override
    {
        Application->ReleaseForms();
        Form = nullptr;
        TApplication::SetErrorBoxHandler({});
        rtl::SetClock({});
        fs::current_path(OldDir);
        fs::remove_all(Root);
    }

    void Put(const std::string& Name, TWhere Where, int W, int H, int Salt)
    {
        const fs::path File = (Where == TWhere::Parent ? Root : Work) / Name;
        switch (Where) {
        case TWhere::Work:
        case TWhere::Parent: WritePicture(File, W, H, Salt, UniquePattern); break;
        case TWhere::Nowhere: break;
        case TWhere::ZeroLength: std::ofstream(File, std::ios::binary).flush(); break;
        case TWhere::NotBmp: std::ofstream(File) << "not a picture, just some text\n"; break;
        case TWhere::CutShort: {
            WritePicture(File, W, H, Salt, UniquePattern);
            fs::resize_file(File, 20);  // inside the info header
            break;
        }
        }
    }
    void PutAll(TWhere Landscape, TWhere Leafs, TWhere Lens)
    {
        Put("landscape.bmp", Landscape, PictureWidth, PictureHeight, LandscapeSalt);
        Put("leafs.bmp", Leafs, PictureWidth, PictureHeight, LeafsSalt);
        Put("lens.bmp", Lens, LensWidth, LensHeight, LensSalt);
    }

    void Start()
    {
        Application->CreateForm(Form);
        Form->Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form->Window()));
        Settle();
    }

    // Starts on empty pictures and gives the landscape and the display their
    // pixels in memory: the window's own logic, whatever the file reader does.
    void StartInMemory()
    {
        PutAll(TWhere::ZeroLength, TWhere::ZeroLength, TWhere::ZeroLength);
        Start();
        ASSERT_TRUE(Errors.empty());
        FillSheet(*Form->Landscape(), PictureWidth, PictureHeight, LandscapeSalt, UniquePattern);
        FillSheet(*Form->Display(), PictureWidth, PictureHeight, LandscapeSalt, UniquePattern);
        FillSheet(*Form->Leafs(), PictureWidth, PictureHeight, LeafsSalt, UniquePattern);
        FillSheet(*Form->Lens(), LensWidth, LensHeight, LensSalt, UniquePattern);
        Form->FormPaint(Form);  // outside painting: the present step over the client area
    }

    // Records the clip rectangle of every FormPaint.
    void WatchPaints()
    {
        TNotifyEvent Original = Form->OnPaint;
        Form->OnPaint = [this, Original](TObject* Sender) {
            PaintClips.push_back(Form->Canvas().ClipRect());
            Original(Sender);
        };
    }

    QRgb Landscape(int X, int Y) const { return PatternRgb(X, Y, LandscapeSalt); }

    // The display sheet as it is now, stretched into Dest.
    QRgb DisplayIn(int X, int Y, const TRect& Dest) const
    {
        const TPixelSheet& D = *Form->Display();
        const int Sx = int((std::int64_t(2 * (X - Dest.Left) + 1) * D.Width()) / (2 * std::int64_t(Dest.Width())));
        const int Sy = int((std::int64_t(2 * (Y - Dest.Top) + 1) * D.Height()) / (2 * std::int64_t(Dest.Height())));
        return Rgb(D.ReadPixel(Sx, Sy));
    }

    static inline int Counter = 0;
    fs::path OldDir, Root, Work;
    TForm_test* Form = nullptr;
    std::vector<std::string> Errors;
    std::vector<TRect> PaintClips;
};

const QRgb White = qRgb(255, 255, 255);

}  // namespace

// ---- Start-up --------------------------------------------------------------------

TEST_F(WindowTest, StartsWithTheDesignedGeometryControlsAndTabOrder)
{
    StartInMemory();
    EXPECT_EQ(Form->Caption(), "Form_test");
    EXPECT_EQ(Form->Window()->frameGeometry().topLeft(), QPoint(196, 110));
    EXPECT_EQ(Form->ClientRect(), Rect(0, 0, 441, 363));
    const struct {
        const TControl* Control;
        TRect Bounds;
    } Controls[] = {
        {Form->button_blur, Bounds(166, 2, 37, 25)}, {Form->TrackBar1, Bounds(0, 1, 165, 25)},
        {Form->TrackBar3, Bounds(0, 26, 165, 25)},   {Form->CheckBox1, Bounds(206, 6, 57, 17)},
        {Form->Button2, Bounds(166, 28, 37, 25)},
    };
    for (const auto& C : Controls) {
        EXPECT_EQ(C.Control->BoundsRect(), C.Bounds) << C.Control->Name;
        const QRect G = C.Control->Widget()->geometry();
        EXPECT_EQ(Bounds(G.x(), G.y(), G.width(), G.height()), C.Bounds) << C.Control->Name;
    }
    EXPECT_EQ(Form->button_blur->Caption(), "Blur");
    EXPECT_EQ(Form->Button2->Caption(), "Light");
    EXPECT_EQ(Form->CheckBox1->Caption(), "Noise");
    EXPECT_FALSE(Form->CheckBox1->Checked());
    EXPECT_EQ(Form->TrackBar1->Position(), 0);
    EXPECT_EQ(Form->TrackBar3->Position(), 100);
    EXPECT_EQ(Form->TrackBar1->Max(), 100);
    EXPECT_FALSE(Form->Timer1->Enabled());
    EXPECT_EQ(Form->Timer1->Interval(), 1u);

    ASSERT_TRUE(QTest::qWaitForWindowActive(Form->Window()));
    const TControl* Order[] = {Form->button_blur, Form->TrackBar1, Form->TrackBar3, Form->CheckBox1, Form->Button2};
    for (const TControl* C : Order) {
        EXPECT_TRUE(C->Focused()) << C->Name;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_TRUE(Form->button_blur->Focused());
    EXPECT_EQ(Form->TrackBar1->Position(), 0);  // tabbing moves no slider
}

// The present step fills the client area with the picture; the controls keep
// their rectangles (the picture shows around them, never over them).
TEST_F(WindowTest, PresentFillsTheClientAreaAroundTheControls)
{
    StartInMemory();
    const QImage Shot = Grab(*Form);
    ASSERT_EQ(Shot.size(), QSize(441, 363));
    const TDiff D = Compare(
        *Form, Shot, [&](int X, int Y) { return Landscape(X, Y); }, Shot.rect());
    EXPECT_EQ(D.Outside, 0);
    EXPECT_EQ(D.PictureUnderControls, 0);
}

TEST_F(WindowTest, LoadsFromTheWorkingDirectoryItsParentOrBoth)
{
    if (!BmpReaderReady())
        GTEST_SKIP() << "BMP reading is not available in this build yet";
    const struct {
        const char* Name;
        TWhere Landscape, Leafs, Lens;
    } Cases[] = {
        {"all here", TWhere::Work, TWhere::Work, TWhere::Work},
        {"all in the parent", TWhere::Parent, TWhere::Parent, TWhere::Parent},
        {"split", TWhere::Parent, TWhere::Work, TWhere::Parent},
        {"split the other way", TWhere::Work, TWhere::Parent, TWhere::Work},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        for (const char* Name : {"landscape.bmp", "leafs.bmp", "lens.bmp"}) {
            fs::remove(Work / Name);
            fs::remove(Root / Name);
        }
        PutAll(C.Landscape, C.Leafs, C.Lens);
        Start();
        EXPECT_TRUE(Errors.empty()) << (Errors.empty() ? "" : Errors[0]);
        for (TPixelSheet* S : {Form->Landscape(), Form->Leafs(), Form->Display()}) {
            ASSERT_NE(S, nullptr);
            EXPECT_EQ(S->Width(), PictureWidth);
            EXPECT_EQ(S->Height(), PictureHeight);
        }
        ASSERT_NE(Form->Lens(), nullptr);
        EXPECT_EQ(Form->Lens()->Width(), LensWidth);
        EXPECT_EQ(Form->Lens()->ReadPixel(5, 7), UniquePattern(5, 7, LensSalt));
        EXPECT_EQ(Form->Leafs()->ReadPixel(300, 200), UniquePattern(300, 200, LeafsSalt));
        EXPECT_NE(Form->Display(), Form->Landscape());
        const QImage Shot = Grab(*Form);
        EXPECT_EQ(Compare(
                      *Form, Shot, [&](int X, int Y) { return Landscape(X, Y); }, Shot.rect())
                      .Outside,
                  0);
        Application->ReleaseForms();
    }
}

// Each failing picture ends the loading there: its sheet stays empty, the later
// ones are not made, its message goes to the error box, and the window opens and
// shows what it has. Every handler then stays within the pictures.
TEST_F(WindowTest, AFailingPictureStopsTheLoadingAndTheWindowStillOpens)
{
    const bool Reader = BmpReaderReady();
    const struct {
        const char* Name;
        TWhere Landscape, Leafs, Lens;
        std::string Message;
        int Made;  // sheets created, in the order landscape, leafs, display, lens
        bool NeedsReader;
    } Cases[] = {
        {"landscape nowhere", TWhere::Nowhere, TWhere::Work, TWhere::Work, "Cannot open file ../landscape.bmp.", 1,
         false},
        {"lens nowhere", TWhere::Work, TWhere::Work, TWhere::Nowhere, "Cannot open file ../lens.bmp.", 4, true},
        {"leafs not a picture", TWhere::Work, TWhere::NotBmp, TWhere::Work, "Bitmap image is not valid.", 2, true},
        {"landscape not a picture", TWhere::NotBmp, TWhere::Work, TWhere::Work, "Bitmap image is not valid.", 1, false},
        {"landscape cut short", TWhere::CutShort, TWhere::Work, TWhere::Work, "Stream read error.", 1, true},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        if (C.NeedsReader && !Reader)
            continue;
        for (const char* Name : {"landscape.bmp", "leafs.bmp", "lens.bmp"})
            fs::remove(Work / Name);
        Errors.clear();
        PutAll(C.Landscape, C.Leafs, C.Lens);
        Start();
        ASSERT_EQ(Errors.size(), 1u);
        EXPECT_EQ(Errors[0], C.Message);
        EXPECT_TRUE(Form->Visible());
        TPixelSheet* Sheets[] = {Form->Landscape(), Form->Leafs(), Form->Display(), Form->Lens()};
        for (int I = 0; I < 4; ++I) {
            EXPECT_EQ(Sheets[I] != nullptr, I < C.Made) << I;
            if (I == C.Made - 1) {
                ASSERT_NE(Sheets[I], nullptr);
                EXPECT_TRUE(Sheets[I]->Empty()) << I;
            }
        }
        // With the display loaded the window shows it; without, the erased white.
        const bool HasDisplay = Form->Display() && !Form->Display()->Empty();
        const auto Expected = [&](int X, int Y) { return HasDisplay ? Landscape(X, Y) : White; };
        EXPECT_EQ(Compare(*Form, Grab(*Form), Expected, QRect(0, 0, 441, 363)).Outside, 0);

        QTest::mouseClick(Form->button_blur->Widget(), Qt::LeftButton);
        QTest::mouseClick(Form->Button2->Widget(), Qt::LeftButton);
        Form->TrackBar1->SetPosition(40);
        Form->TrackBar3->SetPosition(60);
        Form->Button1Click(Form->Timer1);
        Form->Window()->resize(500, 400);
        Settle();
        EXPECT_EQ(Errors.size(), 1u);
        Application->ReleaseForms();
    }
}

// Pictures of mismatched sizes: every handler and every repaint stays within them
// (the sanitizers watch each access) and the window draws only display pixels.
TEST_F(WindowTest, MismatchedPicturesAreHandledWithinTheirBounds)
{
    const struct {
        const char* Name;
        int LandscapeW, LandscapeH, DisplayW, DisplayH, LeafsW, LeafsH, LensW, LensH;
    } Cases[] = {
        {"display smaller", 441, 363, 100, 80, 441, 363, 64, 48},
        {"display larger", 200, 150, 441, 363, 441, 363, 64, 48},
        {"leafs smaller", 441, 363, 441, 363, 50, 40, 64, 48},
        {"lens larger than the landscape", 441, 363, 441, 363, 441, 363, 500, 20},
        {"landscape empty", 0, 0, 441, 363, 441, 363, 64, 48},
        {"display empty", 441, 363, 0, 0, 441, 363, 64, 48},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        PutAll(TWhere::ZeroLength, TWhere::ZeroLength, TWhere::ZeroLength);
        Start();
        const auto Size = [](TPixelSheet* S, int W, int H, int Salt) {
            if (W > 0)
                FillSheet(*S, W, H, Salt, UniquePattern);
        };
        Size(Form->Landscape(), C.LandscapeW, C.LandscapeH, LandscapeSalt);
        Size(Form->Display(), C.DisplayW, C.DisplayH, LandscapeSalt);
        Size(Form->Leafs(), C.LeafsW, C.LeafsH, LeafsSalt);
        Size(Form->Lens(), C.LensW, C.LensH, LensSalt);
        Form->FormPaint(Form);
        QTest::mouseClick(Form->button_blur->Widget(), Qt::LeftButton);
        QTest::mouseClick(Form->Button2->Widget(), Qt::LeftButton);
        Form->TrackBar1->SetPosition(30);
        Form->TrackBar3->SetPosition(70);
        Form->Button1Click(Form->Timer1);
        Form->Window()->resize(520, 420);
        Settle();
        EXPECT_TRUE(Errors.empty());
        Application->ReleaseForms();
    }
}

// ---- Repainting -----------------------------------------------------------------

// Widening repaints only the new strip: erased, then the whole picture squeezed
// into it; the rest keeps what it showed.
TEST_F(WindowTest, WideningRepaintsOnlyTheNewStrip)
{
    StartInMemory();
    WatchPaints();
    Form->Window()->resize(541, 363);
    Settle();
    ASSERT_EQ(PaintClips.size(), 1u);
    EXPECT_EQ(PaintClips[0], Rect(441, 0, 541, 363));
    const QImage Shot = Grab(*Form);
    ASSERT_EQ(Shot.size(), QSize(541, 363));
    const TRect Strip = Rect(441, 0, 541, 363);
    EXPECT_EQ(Compare(
                  *Form, Shot,
                  [&](int X, int Y) {
                      return X < 441 ? Landscape(X, Y)
                                     : Stretched(X, Y, Strip, PictureWidth, PictureHeight, LandscapeSalt);
                  },
                  Shot.rect())
                  .Outside,
              0);
}

// Widening and heightening repaints the L: its bounding box is the whole client
// area, so the L shows the picture at the new size; the rest keeps the old one.
TEST_F(WindowTest, WideningAndHeighteningRepaintsTheL)
{
    StartInMemory();
    WatchPaints();
    Form->Window()->resize(541, 443);
    Settle();
    ASSERT_EQ(PaintClips.size(), 1u);
    EXPECT_EQ(PaintClips[0], Rect(0, 0, 541, 443));
    const QImage Shot = Grab(*Form);
    const TRect Whole = Rect(0, 0, 541, 443);
    EXPECT_EQ(Compare(
                  *Form, Shot,
                  [&](int X, int Y) {
                      return X < 441 && Y < 363 ? Landscape(X, Y)
                                                : Stretched(X, Y, Whole, PictureWidth, PictureHeight, LandscapeSalt);
                  },
                  Shot.rect())
                  .Outside,
              0);
}

// Shrinking repaints nothing; the next effect draws over the whole client area
// at the new size.
TEST_F(WindowTest, ShrinkingRepaintsNothingAndTheNextEffectFillsTheNewSize)
{
    StartInMemory();
    WatchPaints();
    Form->Window()->resize(341, 263);
    Settle();
    EXPECT_TRUE(PaintClips.empty());
    QImage Shot = Grab(*Form);
    ASSERT_EQ(Shot.size(), QSize(341, 263));
    EXPECT_EQ(Compare(
                  *Form, Shot, [&](int X, int Y) { return Landscape(X, Y); }, Shot.rect())
                  .Outside,
              0);

    QTest::mouseClick(Form->button_blur->Widget(), Qt::LeftButton);
    Shot = Grab(*Form);
    const TRect Whole = Rect(0, 0, 341, 263);
    EXPECT_EQ(Compare(
                  *Form, Shot, [&](int X, int Y) { return DisplayIn(X, Y, Whole); }, Shot.rect())
                  .Outside,
              0);
    EXPECT_TRUE(PaintClips.empty());
}

// A slider step presents before the handler returns: the screen holds the new
// picture with no event processed after the step.
TEST_F(WindowTest, ASliderStepIsOnScreenWhenItsHandlerReturns)
{
    StartInMemory();
    Form->Window()->resize(341, 263);
    Settle();
    Form->TrackBar1->SetFocus();
    QTest::keyClick(Form->TrackBar1->Widget(), Qt::Key_Right);
    EXPECT_EQ(Form->TrackBar1->Position(), 1);
    const QImage Shot = Grab(*Form);
    const TRect Whole = Rect(0, 0, 341, 263);
    EXPECT_EQ(Compare(
                  *Form, Shot, [&](int X, int Y) { return DisplayIn(X, Y, Whole); }, Shot.rect())
                  .Outside,
              0);
    EXPECT_NE(Form->Display()->ReadPixel(100, 100), UniquePattern(100, 100, LandscapeSalt));  // the cross-fade ran
}

// ---- Noise, credit boxes, closing ---------------------------------------------------

TEST_F(WindowTest, NoiseStartsAndStopsTheTimer)
{
    StartInMemory();
    int Ticks = 0;
    const TNotifyEvent Original = Form->Timer1->OnTimer();
    Form->Timer1->SetOnTimer([&, Original](TObject* Sender) {
        ++Ticks;
        Original(Sender);
    });
    QWidget* Box = Form->CheckBox1->Widget();
    QTest::mouseClick(Box, Qt::LeftButton, {}, QPoint(7, Box->height() / 2));
    EXPECT_TRUE(Form->CheckBox1->Checked());
    EXPECT_TRUE(Form->Timer1->Enabled());
    EXPECT_TRUE(Form->Timer1->Running());
    QTest::qWait(40);
    EXPECT_GT(Ticks, 0);
    QTest::mouseClick(Box, Qt::LeftButton, {}, QPoint(7, Box->height() / 2));
    EXPECT_FALSE(Form->Timer1->Enabled());
    EXPECT_FALSE(Form->Timer1->Running());
    const int Stopped = Ticks;
    QTest::qWait(20);
    EXPECT_EQ(Ticks, Stopped);
}

// At a millisecond whose seed draws the notice, each of the four sheets shows a
// credit box before the window; Enter or Esc closes each.
TEST_F(WindowTest, CreditBoxesCloseWithEnterAndEsc)
{
    for (Qt::Key Key : {Qt::Key_Return, Qt::Key_Escape}) {
        PutAll(TWhere::ZeroLength, TWhere::ZeroLength, TWhere::ZeroLength);
        PinClock(MillisecondWhere(true));
        int Closed = 0;
        QTimer Closer;
        QObject::connect(&Closer, &QTimer::timeout, [&] {
            auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!Box || !Box->isVisible())
                return;
            EXPECT_EQ(Box->windowTitle().toStdString(), rtl::ApplicationTitle());
            EXPECT_EQ(Box->text().toStdString(), TPixelSheet::CreditText());
            EXPECT_EQ(Box->icon(), QMessageBox::NoIcon);
            ++Closed;
            QTest::keyClick(Box, Key);
        });
        Closer.start(10);
        Start();
        Closer.stop();
        EXPECT_EQ(Closed, 4) << Key;
        EXPECT_TRUE(Form->Visible());
        EXPECT_TRUE(Errors.empty());
        Application->ReleaseForms();
    }
}

// The program's loop ends when the main window closes; the sheets are gone.
TEST_F(WindowTest, ClosingTheWindowReleasesTheSheetsAndEndsTheLoop)
{
    StartInMemory();
    QTimer::singleShot(20, Form->Window(), [this] { Form->Close(); });
    Application->Run();
    EXPECT_FALSE(Form->Visible());
    EXPECT_EQ(Form->Landscape(), nullptr);
    EXPECT_EQ(Form->Leafs(), nullptr);
    EXPECT_EQ(Form->Display(), nullptr);
    EXPECT_EQ(Form->Lens(), nullptr);
    // No handler may touch the released sheets.
    Form->Button1Click(Form->Timer1);
    Form->button_blurClick(Form->button_blur);
    Form->FormPaint(Form);
}
