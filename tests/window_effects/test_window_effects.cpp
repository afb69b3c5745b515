// The effects through the window's own controls, on the offscreen platform: the
// sliders dragged and stepped with keys, the buttons clicked, the noise switched
// on and off with the mouse. Every handler run is checked where it happens: the
// display sheet against the plain loop applied to a copy of what it held before,
// and the window's surface against the display sheet, before the next event.
#include "WindowSupport.h"

#include "LiteralEffects.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace pixelsheet;
using namespace pixelsheet::forms;
using namespace pixelsheet::demo;

namespace fs = std::filesystem;
using namespace wintest;

namespace {

constexpr int PictureWidth = 441, PictureHeight = 363;  // the client area: the present step copies 1:1
constexpr int LensWidth = 64, LensHeight = 48;

// One handler run as the test saw it when the handler returned.
struct TRun {
    int Position = -1;   // the slider's position (sliders only)
    bool Exact = false;  // the display holds what the plain loop gives
    int Surface = -1;    // surface pixels (outside the controls) that differ from the display
    int Changed = 0;     // display pixels the run changed
    int Darker = 0;      // display pixels with a channel darker than before
};

int DarkerPixels(const TSnapshot& Before, const TSnapshot& After)
{
    int N = 0;
    for (std::size_t I = 0; I < Before.Pixels.size(); ++I) {
        const TPixel24 B = Before.Pixels[I], A = After.Pixels[I];
        N += A.Red < B.Red || A.Green < B.Green || A.Blue < B.Blue;
    }
    return N;
}

QPoint HandleCentre(const QSlider& S)
{
    QStyleOptionSlider O;
    O.initFrom(&S);
    O.orientation = S.orientation();
    O.minimum = S.minimum();
    O.maximum = S.maximum();
    O.sliderPosition = S.sliderPosition();
    O.sliderValue = S.value();
    O.singleStep = S.singleStep();
    O.pageStep = S.pageStep();
    O.tickPosition = S.tickPosition();
    O.tickInterval = S.tickInterval();
    O.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    return S.style()->subControlRect(QStyle::CC_Slider, &O, QStyle::SC_SliderHandle, &S).center();
}

// Events queued as the window system delivers them, so that they compete with
// the running timer in the event loop.
void PostKey(QWidget* W, Qt::Key Key)
{
    QCoreApplication::postEvent(W, new QKeyEvent(QEvent::KeyPress, Key, Qt::NoModifier));
    QCoreApplication::postEvent(W, new QKeyEvent(QEvent::KeyRelease, Key, Qt::NoModifier));
}
void PostClick(QWidget* W)
{
    const QPointF At = QRectF(W->rect()).center();
    const QPointF Global = W->mapToGlobal(At);
    QCoreApplication::postEvent(
        W, new QMouseEvent(QEvent::MouseButtonPress, At, Global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(
        W, new QMouseEvent(QEvent::MouseButtonRelease, At, Global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

class WindowEffectsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OldDir = fs::current_path();
        Work = fs::temp_directory_path() / ("pixelsheet-wineffects-" + std::to_string(::getpid()));
        fs::remove_all(Work);
        fs::create_directories(Work);
        fs::current_path(Work);
        // Empty pictures load without an error; the test gives them their pixels.
        for (const char* Name : {"landscape.bmp", "leafs.bmp", "lens.bmp"})
            std::ofstream(Work / Name, std::ios::binary).flush();
        TApplication::SetErrorBoxHandler(
            [this](const std::string&, const std::string& Text) { Errors.push_back(Text); });
        PinClockWithoutNotice();
        Scratch = std::make_unique<TPixelSheet>();

        Application->CreateForm(Form);
        Form->Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form->Window()));
        FillSheet(*Form->Landscape(), PictureWidth, PictureHeight, 0x5A);
        FillSheet(*Form->Display(), PictureWidth, PictureHeight, 0x5A);
        FillSheet(*Form->Leafs(), PictureWidth, PictureHeight, 0x33);
        FillSheet(*Form->Lens(), LensWidth, LensHeight, 0x71);
        Form->FormPaint(Form);
        Settle();
        ASSERT_EQ(Form->ClientRect(), Rect(0, 0, PictureWidth, PictureHeight));
        ASSERT_TRUE(Errors.empty());
        Watch();
    }
    void TearDown() override
    {
        Application->ReleaseForms();
        Form = nullptr;
        Scratch.reset();
        TApplication::SetErrorBoxHandler({});
        rtl::SetClock({});
        fs::current_path(OldDir);
        fs::remove_all(Work);
    }

    // Wraps every effect handler with its check. Expected pictures come from the
    // plain loops on a copy of the display as it was before the run; the random
    // effects replay the generator from the state the handler started with.
    void Watch()
    {
        const auto Check = [this](TNotifyEvent Original, std::vector<TRun>& Runs, auto Expect, int Position) {
            return TNotifyEvent([=, this, &Runs](TObject* Sender) {
                const TSnapshot Before = Snap(*Form->Display());
                const std::uint64_t Seed = rtl::RandSeed();
                Original(Sender);
                const TSnapshot After = Snap(*Form->Display());
                const std::uint64_t SeedAfter = rtl::RandSeed();
                Restore(*Scratch, Before);
                rtl::SetRandSeed(Seed);
                Expect(*Scratch);
                rtl::SetRandSeed(SeedAfter);
                TRun R;
                R.Position = Position == 1   ? Form->TrackBar1->Position()
                             : Position == 3 ? Form->TrackBar3->Position()
                                             : -1;
                R.Exact = Snap(*Scratch) == After;
                R.Surface = SurfaceMismatches(*Form, Grab(*Form), After);
                R.Changed = Changed(Before, After);
                R.Darker = DarkerPixels(Before, After);
                Runs.push_back(R);
            });
        };
        TForm_test* F = Form;
        F->TrackBar1->OnChange = Check(
            F->TrackBar1->OnChange, Blend,
            [F](TPixelSheet& D) {
                literal::LiteralCrossFade(D, *F->Landscape(), *F->Leafs(), F->TrackBar1->Position());
            },
            1);
        F->TrackBar3->OnChange = Check(
            F->TrackBar3->OnChange, Tint,
            [F](TPixelSheet& D) { literal::LiteralTint(D, *F->Landscape(), F->TrackBar3->Position()); }, 3);
        F->button_blur->OnClick = Check(
            F->button_blur->OnClick, Blur, [F](TPixelSheet& D) { literal::LiteralBlur(D, *F->Landscape()); }, 0);
        F->Button2->OnClick = Check(
            F->Button2->OnClick, Light,
            [F](TPixelSheet& D) {
                const int X = rtl::Random(F->Landscape()->Width() - F->Lens()->Width());
                const int Y = rtl::Random(F->Landscape()->Height() - F->Lens()->Height());
                literal::LiteralFlare(D, *F->Lens(), X, Y);
            },
            0);
        F->Timer1->SetOnTimer(Check(
            F->Timer1->OnTimer(), Noise,
            [F](TPixelSheet& D) { literal::LiteralNoise(D, F->Landscape()->Width(), F->Landscape()->Height()); }, 0));
    }

    // Every run exact and on screen when its handler returned.
    static void ExpectAllShown(const std::vector<TRun>& Runs, const char* What)
    {
        for (std::size_t I = 0; I < Runs.size(); ++I) {
            EXPECT_TRUE(Runs[I].Exact) << What << " run " << I << " at position " << Runs[I].Position;
            EXPECT_EQ(Runs[I].Surface, 0) << What << " run " << I << " at position " << Runs[I].Position;
        }
    }
    static std::vector<int> Positions(const std::vector<TRun>& Runs)
    {
        std::vector<int> P;
        for (const TRun& R : Runs)
            P.push_back(R.Position);
        return P;
    }

    fs::path OldDir, Work;
    TForm_test* Form = nullptr;
    std::unique_ptr<TPixelSheet> Scratch;
    std::vector<std::string> Errors;
    std::vector<TRun> Blend, Tint, Blur, Light, Noise;
};

}  // namespace

// A paced drag of the handle from 0 to the far end, then keys: the cross-fade runs
// once for every step the slider reports, at that step's position, and each
// result is on the surface before the next step.
TEST_F(WindowEffectsTest, TrackBar1DragAndKeysCrossFadeAtEveryReportedStep)
{
    auto* Slider = qobject_cast<QSlider*>(Form->TrackBar1->Widget());
    ASSERT_NE(Slider, nullptr);
    std::vector<int> Reported;
    QObject::connect(Slider, &QSlider::valueChanged, Slider, [&](int V) { Reported.push_back(V); });

    const QPoint Handle = HandleCentre(*Slider);
    QTest::mousePress(Slider, Qt::LeftButton, {}, Handle);
    for (int X = Handle.x() + 4; X <= Slider->width() + 8; X += 4)
        QTest::mouseMove(Slider, QPoint(X, Handle.y()));
    QTest::mouseRelease(Slider, Qt::LeftButton, {}, QPoint(Slider->width() + 8, Handle.y()));
    EXPECT_EQ(Slider->value(), 100);
    const std::size_t Dragged = Reported.size();
    EXPECT_GE(Dragged, 30u) << "a paced drag reports a step per move";

    // Right at 100 and Left at 0 change nothing, so they raise nothing.
    const struct {
        Qt::Key Key;
        int Position;
    } Keys[] = {{Qt::Key_Right, 100}, {Qt::Key_Home, 0},     {Qt::Key_Left, 0}, {Qt::Key_Right, 1}, {Qt::Key_Right, 2},
                {Qt::Key_PageUp, 4},  {Qt::Key_PageDown, 2}, {Qt::Key_Up, 3},   {Qt::Key_End, 100}, {Qt::Key_Down, 99}};
    std::vector<int> KeyPositions;
    for (const auto& K : Keys) {
        QTest::keyClick(Slider, K.Key);
        EXPECT_EQ(Slider->value(), K.Position) << K.Key;
        if (KeyPositions.empty() ? K.Position != 100 : K.Position != KeyPositions.back())
            KeyPositions.push_back(K.Position);
    }
    EXPECT_EQ(std::vector<int>(Reported.begin() + std::ptrdiff_t(Dragged), Reported.end()), KeyPositions);

    EXPECT_EQ(Positions(Blend), Reported) << "one cross-fade per reported step, at its position";
    ExpectAllShown(Blend, "cross-fade");
    EXPECT_TRUE(Tint.empty() && Blur.empty() && Light.empty() && Noise.empty());
}

// The tint slider starts at 100 (the landscape unchanged): a drag to 0, then keys.
TEST_F(WindowEffectsTest, TrackBar3DragAndKeysTintAtEveryReportedStep)
{
    auto* Slider = qobject_cast<QSlider*>(Form->TrackBar3->Widget());
    ASSERT_NE(Slider, nullptr);
    std::vector<int> Reported;
    QObject::connect(Slider, &QSlider::valueChanged, Slider, [&](int V) { Reported.push_back(V); });

    const QPoint Handle = HandleCentre(*Slider);
    QTest::mousePress(Slider, Qt::LeftButton, {}, Handle);
    for (int X = Handle.x() - 5; X >= -8; X -= 5)
        QTest::mouseMove(Slider, QPoint(X, Handle.y()));
    QTest::mouseRelease(Slider, Qt::LeftButton, {}, QPoint(-8, Handle.y()));
    EXPECT_EQ(Slider->value(), 0);
    EXPECT_GE(Reported.size(), 20u);
    for (Qt::Key Key : {Qt::Key_Right, Qt::Key_PageUp, Qt::Key_End, Qt::Key_Left, Qt::Key_PageDown, Qt::Key_Home})
        QTest::keyClick(Slider, Key);
    const std::vector<int> Tail(Reported.end() - 6, Reported.end());
    EXPECT_EQ(Tail, (std::vector<int>{1, 3, 100, 99, 97, 0}));

    EXPECT_EQ(Positions(Tint), Reported);
    ExpectAllShown(Tint, "tint");
    ASSERT_FALSE(Tint.empty());
    // At 0 the picture is the flat pale green.
    EXPECT_EQ(Form->Display()->ReadPixel(123, 234), (TPixel24{200, 255, 200}));
}

// Clicks with the mouse: each blur changes the surface to the plain blur of what
// the display held; flares stack and never darken a channel.
TEST_F(WindowEffectsTest, BlurAndLightClicksChangeTheSurface)
{
    const struct {
        TButton* Button;
        std::vector<TRun>* Runs;
        const char* Name;
        int MaxChanged;
    } Cases[] = {
        {Form->button_blur, &Blur, "Blur", (PictureWidth - 2) * (PictureHeight - 2)},
        {Form->Button2, &Light, "Light", LensWidth * LensHeight},
    };
    for (const auto& C : Cases) {
        for (int Click = 0; Click < 4; ++Click) {
            const QImage Before = Grab(*Form);
            QTest::mouseClick(C.Button->Widget(), Qt::LeftButton);
            ASSERT_EQ(C.Runs->size(), std::size_t(Click + 1)) << C.Name;
            EXPECT_NE(Grab(*Form), Before) << C.Name << " click " << Click;
            EXPECT_GT(C.Runs->back().Changed, 0) << C.Name << " click " << Click;
            EXPECT_LE(C.Runs->back().Changed, C.MaxChanged) << C.Name << " click " << Click;
        }
        ExpectAllShown(*C.Runs, C.Name);
    }
    for (const TRun& R : Light)
        EXPECT_EQ(R.Darker, 0) << "a flare never darkens a channel";
    EXPECT_TRUE(Blend.empty() && Tint.empty() && Noise.empty());
}

// "Noise" checked with the mouse: batches keep coming, each the plain noise on
// what the display held and on screen; slider keys and button clicks queued
// meanwhile get through, and the noise goes on after them. Unchecked: no more
// ticks, and the display and the surface stay as they are.
TEST_F(WindowEffectsTest, NoiseRunsUntilUncheckedAndOtherEventsGetThrough)
{
    QWidget* Box = Form->CheckBox1->Widget();
    const QPoint Tick(7, Box->height() / 2);
    QTest::mouseClick(Box, Qt::LeftButton, {}, Tick);
    ASSERT_TRUE(Form->CheckBox1->Checked());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Noise.size() >= 5; }, 5000));

    const struct {
        QWidget* Target;
        bool Key;
        Qt::Key Which;
        std::vector<TRun>* Runs;
        const char* Name;
    } Events[] = {
        {Form->TrackBar1->Widget(), true, Qt::Key_PageUp, &Blend, "cross-fade key"},
        {Form->button_blur->Widget(), false, Qt::Key_unknown, &Blur, "Blur click"},
        {Form->TrackBar3->Widget(), true, Qt::Key_Left, &Tint, "tint key"},
        {Form->Button2->Widget(), false, Qt::Key_unknown, &Light, "Light click"},
    };
    for (const auto& E : Events) {
        const std::size_t Runs = E.Runs->size();
        if (E.Key)
            PostKey(E.Target, E.Which);
        else
            PostClick(E.Target);
        EXPECT_TRUE(QTest::qWaitFor([&] { return E.Runs->size() == Runs + 1; }, 5000)) << E.Name;
        const std::size_t Ticks = Noise.size();
        EXPECT_TRUE(QTest::qWaitFor([&] { return Noise.size() >= Ticks + 3; }, 5000)) << "noise after " << E.Name;
    }
    EXPECT_EQ(Positions(Blend), std::vector<int>{2});
    EXPECT_EQ(Positions(Tint), std::vector<int>{99});
    ExpectAllShown(Blend, "cross-fade");
    ExpectAllShown(Tint, "tint");
    ExpectAllShown(Blur, "blur");
    ExpectAllShown(Light, "flare");
    ExpectAllShown(Noise, "noise");
    for (const TRun& R : Noise) {
        EXPECT_GT(R.Changed, 0);
        EXPECT_LE(R.Changed, 10001);
    }

    QTest::mouseClick(Box, Qt::LeftButton, {}, Tick);
    ASSERT_FALSE(Form->CheckBox1->Checked());
    Settle();  // the check box's own repaint
    const std::size_t Ticks = Noise.size();
    const TSnapshot Shown = Snap(*Form->Display());
    const QImage Surface = Grab(*Form);
    QTest::qWait(60);
    QCoreApplication::processEvents();
    EXPECT_EQ(Noise.size(), Ticks);
    EXPECT_TRUE(Snap(*Form->Display()) == Shown) << "the noise written stays";
    EXPECT_EQ(Grab(*Form), Surface);
    EXPECT_TRUE(Errors.empty());
}
