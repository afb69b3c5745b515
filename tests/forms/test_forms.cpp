// The window layer on the offscreen platform: error handling at the dispatch
// boundary, the boxes, the timer, scroll bars and the form's repaint rules.
#include <pixelsheet/forms/Forms.h>
#include <pixelsheet/rtl/Exception.h>

#include <QApplication>
#include <QCheckBox>
#include <QExposeEvent>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace pixelsheet;
using namespace pixelsheet::forms;

namespace {

struct TBox {
    std::string Caption, Text;
};

// Records what would go to the error box.
class TErrorLog {
public:
    TErrorLog()
    {
        TApplication::SetErrorBoxHandler([this](const std::string& Caption, const std::string& Text) {
            Boxes.push_back({Caption, Text});
        });
    }
    ~TErrorLog() { TApplication::SetErrorBoxHandler({}); }
    std::vector<TBox> Boxes;
};

// What a modal box looked like when it was closed by a key.
struct TSeenBox {
    bool Seen = false;
    QString Title, Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    int Buttons = 0;
    bool Modal = false;
    QPoint Centre, ScreenCentre;
};

// Closes the next modal message box with Key once it shows, noting its look.
void CloseNextBoxWith(Qt::Key Key, TSeenBox& Seen)
{
    auto* Timer = new QTimer(qApp);
    QObject::connect(Timer, &QTimer::timeout, [Timer, Key, &Seen] {
        auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!Box || !Box->isVisible())
            return;
        Seen.Seen = true;
        Seen.Title = Box->windowTitle();
        Seen.Text = Box->text();
        Seen.Icon = Box->icon();
        Seen.Buttons = int(Box->buttons().size());
        Seen.Modal = Box->isModal();
        Seen.Centre = Box->frameGeometry().center();
        Seen.ScreenCentre = QGuiApplication::primaryScreen()->geometry().center();
        QTest::keyClick(Box, Key);
        Timer->stop();
        Timer->deleteLater();
    });
    Timer->start(10);
}

// A bare form with one control, for the layer's own rules.
class TPlainForm : public TForm {
public:
    TPlainForm()
    {
        SetPosition(50, 40);
        SetClientSize(300, 200);
        Button = MakeComponent<TButton>("Button");
        Button->SetBounds(200, 100, 50, 20);
        Button->SetCaption("Go");
        OnPaint = [this](TObject*) {
            PaintClips.push_back(Canvas().ClipRect());
            Canvas().Brush.Color = PaintColour;
            Canvas().FillRect(Canvas().ClipRect());
        };
    }
    TButton* Button = nullptr;
    TColor PaintColour = RGB(10, 20, 30);
    std::vector<TRect> PaintClips;
};

QImage Grab(TForm& Form)
{
    return Form.Window()->screen()->grabWindow(Form.Window()->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

void Settle()
{
    for (int I = 0; I < 5; ++I) {
        QCoreApplication::processEvents();
        QTest::qWait(5);
    }
}

QRgb Q(TColor C) { return qRgb(GetRValue(C), GetGValue(C), GetBValue(C)); }

}  // namespace

// ---- Errors ------------------------------------------------------------------------

TEST(ErrorText, FullStopWhenTheLastCharacterSortsAfterTheFullStop)
{
    const struct {
        std::string Message, Shown;
    } Cases[] = {
        {"Stream read error", "Stream read error."},
        {"Cannot open file ../lens.bmp", "Cannot open file ../lens.bmp."},
        {"Done.", "Done."},
        {"", ""},
        {"Why?", "Why?."},  // '?' sorts after '.'
        {"a/", "a/."},      // '/' is the next character after '.'
        {"a-", "a-"},       // '-' is the one before
        {"(x)", "(x)"},
        {"Fin!", "Fin!"},
        {"caf\xC3\xA9", "caf\xC3\xA9."},  // a byte of a multi-byte character
    };
    for (const auto& C : Cases)
        EXPECT_EQ(TApplication::ErrorText(C.Message), C.Shown) << '"' << C.Message << '"';
}

TEST(Dispatch, CatchesEveryExceptionAndShowsItsMessageUnderTheTitle)
{
    TErrorLog Log;
    EXPECT_FALSE(TApplication::Dispatch([] { throw EReadError(rtl::msg::ReadError); }));
    EXPECT_FALSE(TApplication::Dispatch([] { throw std::runtime_error("plain std"); }));
    EXPECT_FALSE(TApplication::Dispatch([] { throw 42; }));
    EXPECT_TRUE(TApplication::Dispatch([] {}));
    ASSERT_EQ(Log.Boxes.size(), 3u);
    EXPECT_EQ(Log.Boxes[0].Text, "Stream read error.");
    EXPECT_EQ(Log.Boxes[1].Text, "plain std.");
    EXPECT_EQ(Log.Boxes[0].Caption, rtl::ApplicationTitle());
}

// Exceptions out of a control's event must stop at the dispatch boundary, never
// unwind through Qt; the loop carries on and the next event is handled.
TEST(Dispatch, ExceptionsFromControlsTimersAndPaintingReachTheErrorBox)
{
    TErrorLog Log;
    TPlainForm Form;
    auto* Bar = Form.MakeComponent<TTrackBar>("Bar");
    Bar->SetBounds(0, 0, 100, 25);
    Bar->SetRange(0, 10);
    auto* Check = Form.MakeComponent<TCheckBox>("Check");
    Check->SetBounds(0, 30, 60, 17);
    auto* Timer = Form.MakeComponent<TTimer>("Timer");
    int Clicks = 0;
    Form.Button->OnClick = [&](TObject* Sender) {
        EXPECT_EQ(Sender, Form.Button);
        if (++Clicks == 1)
            throw EInvalidGraphic(rtl::msg::InvalidBitmap);
    };
    Bar->OnChange = [](TObject*) { throw EReadError(rtl::msg::ReadError); };
    Check->OnClick = [](TObject*) { throw EOutOfResources(rtl::msg::NoTimers); };
    Form.OnPaint = [](TObject*) { throw std::runtime_error("paint"); };
    Form.DoCreate();
    Form.Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.Window()));
    Settle();

    QTest::mouseClick(Form.Button->Widget(), Qt::LeftButton);
    QTest::mouseClick(Form.Button->Widget(), Qt::LeftButton);
    EXPECT_EQ(Clicks, 2);
    Bar->SetFocus();
    QTest::keyClick(Bar->Widget(), Qt::Key_Right);
    EXPECT_EQ(Bar->Position(), 1);
    QTest::mouseClick(Check->Widget(), Qt::LeftButton, {}, QPoint(7, 8));  // on the indicator
    EXPECT_TRUE(Check->Checked());
    int Ticks = 0;
    Timer->SetInterval(1);
    Timer->SetOnTimer([&](TObject*) {
        ++Ticks;
        throw EStreamError("tick");
    });
    QTest::qWait(30);
    Timer->SetEnabled(false);
    EXPECT_GE(Ticks, 1);

    std::vector<std::string> Texts;
    for (const TBox& B : Log.Boxes)
        Texts.push_back(B.Text);
    ASSERT_GE(Texts.size(), 5u);
    EXPECT_EQ(Texts[0], "paint.");  // the first paint, shown once painting is over
    EXPECT_EQ(Texts[1], "Bitmap image is not valid.");
    EXPECT_EQ(Texts[2], "Stream read error.");
    EXPECT_EQ(Texts[3], "Not enough timers available.");
    EXPECT_EQ(Texts[4], "tick.");
}

// The real error box: stop icon, one OK button, the title, the completed text.
TEST(Boxes, ErrorBoxHasAStopIconAndOneOkButton)
{
    TSeenBox Seen;
    CloseNextBoxWith(Qt::Key_Return, Seen);
    TApplication::Dispatch([] { throw EReadError(rtl::msg::ReadError); });
    ASSERT_TRUE(Seen.Seen);
    EXPECT_EQ(Seen.Icon, QMessageBox::Critical);
    EXPECT_EQ(Seen.Buttons, 1);
    EXPECT_EQ(Seen.Title.toStdString(), rtl::ApplicationTitle());
    EXPECT_EQ(Seen.Text, "Stream read error.");
}

// The run-time library's notices: modal, the title, no icon, OK as default and
// escape button, centred on the screen; Enter and Esc each close one box.
TEST(Boxes, MessageBoxIsCentredAndClosesWithEnterAndEsc)
{
    for (Qt::Key Key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        TSeenBox Seen;
        CloseNextBoxWith(Key, Seen);
        rtl::ShowMessageBox("Line one\nline two");  // returns once the box is closed
        ASSERT_TRUE(Seen.Seen) << Key;
        EXPECT_EQ(Seen.Icon, QMessageBox::NoIcon);
        EXPECT_EQ(Seen.Buttons, 1);
        EXPECT_TRUE(Seen.Modal);
        EXPECT_EQ(Seen.Title.toStdString(), rtl::ApplicationTitle());
        EXPECT_EQ(Seen.Text, "Line one\nline two");
        EXPECT_LE((Seen.Centre - Seen.ScreenCentre).manhattanLength(), 2) << Key;
    }
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// ---- Timer -------------------------------------------------------------------------

TEST(Timer, RunsOnlyWhileEnabledWithAHandler)
{
    TTimer Timer;
    Timer.SetEnabled(false);
    Timer.SetInterval(1);
    int Ticks = 0;
    Timer.SetOnTimer([&](TObject* Sender) {
        EXPECT_EQ(Sender, &Timer);
        ++Ticks;
    });
    QTest::qWait(20);
    EXPECT_EQ(Ticks, 0);
    EXPECT_FALSE(Timer.Running());
    Timer.SetEnabled(true);
    EXPECT_TRUE(Timer.Running());
    QTest::qWait(30);
    EXPECT_GT(Ticks, 0);
    Timer.SetEnabled(false);
    EXPECT_FALSE(Timer.Running());
    const int Stopped = Ticks;
    QTest::qWait(20);
    EXPECT_EQ(Ticks, Stopped);
}

// A thread without an event dispatcher gets no timer from Qt.
TEST(Timer, NoTimerAvailableRaisesOutOfResources)
{
    std::string Message;
    bool WasOutOfResources = false, StaysEnabled = false;
    std::thread Worker([&] {
        TTimer Timer;
        Timer.SetEnabled(false);
        Timer.SetOnTimer([](TObject*) {});
        try {
            Timer.SetEnabled(true);
        } catch (const EOutOfResources& E) {
            WasOutOfResources = true;
            Message = E.what();
        }
        StaysEnabled = Timer.Enabled() && !Timer.Running();
    });
    Worker.join();
    EXPECT_TRUE(WasOutOfResources);
    EXPECT_EQ(Message, "Not enough timers available");
    EXPECT_TRUE(StaysEnabled);
}

// ---- Form --------------------------------------------------------------------------

class FormTest : public ::testing::Test {
protected:
    void Open()
    {
        Form.DoCreate();
        Form.Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.Window()));
        Settle();
    }
    TPlainForm Form;
};

TEST_F(FormTest, FirstPaintCoversTheClientAreaAndTheCanvasClipIsTheClientOutsidePainting)
{
    Open();
    EXPECT_EQ(Form.Window()->frameGeometry().topLeft(), QPoint(50, 40));
    ASSERT_EQ(Form.PaintClips.size(), 1u);
    EXPECT_EQ(Form.PaintClips[0], Rect(0, 0, 300, 200));
    EXPECT_EQ(Form.ClientRect(), Rect(0, 0, 300, 200));
    EXPECT_EQ(Form.Canvas().ClipRect(), Form.ClientRect());
    const QImage Shot = Grab(Form);
    EXPECT_EQ(Shot.pixel(0, 0), Q(Form.PaintColour));
    EXPECT_EQ(Shot.pixel(299, 199), Q(Form.PaintColour));
    EXPECT_EQ(Form.Caption(), "");
}

// Hovering, pressing and focusing a control repaint the control alone.
TEST_F(FormTest, ControlRepaintsNeverReachTheFormsPainting)
{
    Open();
    const std::size_t Before = Form.PaintClips.size();
    QTest::mouseMove(Form.Button->Widget(), QPoint(10, 10));
    QTest::mouseClick(Form.Button->Widget(), Qt::LeftButton);
    Form.Button->SetFocus();
    Form.Button->Widget()->repaint();
    Settle();
    EXPECT_EQ(Form.PaintClips.size(), Before);
}

// Drawing outside painting is on the screen when the drawing call returns.
TEST_F(FormTest, DrawingOutsidePaintingIsShownAtOnce)
{
    Open();
    Form.Canvas().Brush.Color = RGB(200, 0, 0);
    Form.Canvas().FillRect(Rect(10, 10, 20, 20));
    const QImage Shot = Grab(Form);  // no events processed in between
    EXPECT_EQ(Shot.pixel(15, 15), qRgb(200, 0, 0));
    EXPECT_EQ(Shot.pixel(25, 25), Q(Form.PaintColour));
}

TEST_F(FormTest, AnUncoveredPartIsErasedAndRepaintedClippedToIt)
{
    Open();
    Form.PaintClips.clear();
    Form.PaintColour = RGB(0, 120, 0);
    const QRegion Uncovered = QRegion(100, 50, 40, 30) + QRegion(20, 150, 30, 10);
    QExposeEvent Expose(Uncovered);
    QCoreApplication::sendEvent(Form.Window()->windowHandle(), &Expose);
    Settle();
    ASSERT_EQ(Form.PaintClips.size(), 1u);
    EXPECT_EQ(Form.PaintClips[0], Rect(20, 50, 140, 160));  // the bounding box
    const QImage Shot = Grab(Form);
    EXPECT_EQ(Shot.pixel(100, 50), qRgb(0, 120, 0));
    EXPECT_EQ(Shot.pixel(25, 155), qRgb(0, 120, 0));
    EXPECT_EQ(Shot.pixel(60, 100), Q(RGB(10, 20, 30)));  // inside the box, outside the parts
}

// Scroll bars come when the client area is smaller than the controls' extent
// (250 x 120 here) and take their room from the client area.
TEST_F(FormTest, ScrollBarsAppearWhenTheClientIsSmallerThanTheControls)
{
    Open();
    const auto Bars = [&] {
        const auto List = Form.Window()->findChildren<QScrollBar*>();
        bool H = false, V = false;
        for (const QScrollBar* B : List)
            (B->orientation() == Qt::Horizontal ? H : V) = B->isVisible();
        return std::pair{H, V};
    };
    EXPECT_EQ(Bars(), std::pair(false, false));
    Form.Window()->resize(200, 300);
    Settle();
    EXPECT_EQ(Bars(), std::pair(true, false));
    EXPECT_LT(Form.ClientRect().Height(), 300);
    EXPECT_EQ(Form.ClientRect().Width(), 200);
    EXPECT_EQ(Form.Canvas().ClipRect(), Form.ClientRect());
    Form.Window()->resize(200, 100);
    Settle();
    EXPECT_EQ(Bars(), std::pair(true, true));
    // Scrolling moves the controls, not the designed bounds.
    for (QScrollBar* B : Form.Window()->findChildren<QScrollBar*>())
        if (B->orientation() == Qt::Horizontal)
            B->setValue(B->maximum());
    EXPECT_LT(Form.Button->Widget()->x(), 200);
    EXPECT_EQ(Form.Button->Left(), 200);
    Form.Window()->resize(400, 300);
    Settle();
    EXPECT_EQ(Bars(), std::pair(false, false));
    EXPECT_EQ(Form.Button->Widget()->pos(), QPoint(200, 100));
}

TEST_F(FormTest, CloseAsksOnCloseAndCaNoneKeepsTheWindow)
{
    Open();
    TCloseAction Answer = TCloseAction::caNone;
    int Asked = 0;
    Form.OnClose = [&](TObject* Sender, TCloseAction& Action) {
        EXPECT_EQ(Sender, &Form);
        EXPECT_EQ(Action, TCloseAction::caHide);
        Action = Answer;
        ++Asked;
    };
    Form.Close();
    EXPECT_TRUE(Form.Visible());
    Answer = TCloseAction::caHide;
    Form.Close();
    EXPECT_FALSE(Form.Visible());
    EXPECT_EQ(Asked, 2);
}

TEST(Controls, TabOrderFollowsTabOrderNotCreation)
{
    TPlainForm Form;
    auto* A = Form.MakeComponent<TButton>("A");
    auto* B = Form.MakeComponent<TCheckBox>("B");
    A->SetBounds(0, 0, 30, 20);
    B->SetBounds(0, 30, 30, 20);
    Form.Button->TabOrder = 2;
    A->TabOrder = 1;
    B->TabOrder = 0;
    Form.DoCreate();
    Form.Show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.Window()));
    EXPECT_TRUE(B->Focused());  // the first in tab order has the focus at start
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(A->Focused());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(Form.Button->Focused());
}
