#pragma once
// The window layer: the application object, forms, the few controls the
// demonstration needs, and a timer, on Qt 6 Widgets.
//
// Every event a control or form raises runs through TApplication::Dispatch, which
// catches whatever the handler throws and shows it in the error box: an exception
// must never unwind through Qt's event loop.
//
// A form's client area is a persistent image (TForm::Canvas draws on it) and is
// exactly what the window shows. The form repaints by its own rules rather than
// Qt's, which repaints a top-level window whole on every resize:
//   - growing the client area keeps the old pixels and repaints only the newly
//     exposed band (a strip, or an L); shrinking repaints nothing;
//   - a part uncovered by another window is repainted the same way;
//   - repainting a band = erase it to Color, then OnPaint with the canvas clipped
//     to the band (Canvas().ClipRect() is the band's bounding box).
// Outside OnPaint the canvas clip is the whole client area, and anything drawn on
// the canvas is on screen before the drawing call returns.
//
// Geometry is in logical pixels. On a scaled screen Qt enlarges the window and
// the client image is blown up by pixel repetition, never smoothed.

#include <pixelsheet/graphics/Graphics.h>
#include <pixelsheet/graphics/Types.h>
#include <pixelsheet/rtl/Rtl.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

class QApplication;
class QWidget;
class QObject;
class QImage;

namespace pixelsheet::forms {

class TForm;

// ---- Components ------------------------------------------------------------------

class TComponent : public TObject {
public:
    TComponent() = default;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    std::string Name;
};

// A control placed on a form's client area; a Qt widget does the work.
class TControl : public TComponent {
public:
    ~TControl() override;

    // Position in client coordinates as designed (the form scrolls them when its
    // client area is smaller than the controls).
    void SetBounds(std::int32_t Left, std::int32_t Top, std::int32_t Width, std::int32_t Height);
    TRect BoundsRect() const { return FBounds; }
    std::int32_t Left() const { return FBounds.Left; }
    std::int32_t Top() const { return FBounds.Top; }
    std::int32_t Width() const { return FBounds.Width(); }
    std::int32_t Height() const { return FBounds.Height(); }

    // Place in the form's tab order; the form chains its controls by it when it
    // is created.
    int TabOrder = 0;

    bool Focused() const;
    void SetFocus();

    // The widget behind the control (tests drive it with QTest).
    QWidget* Widget() const { return FWidget; }

protected:
    TControl(TForm& Owner, QWidget* Widget);
    TForm& Owner() const { return FOwner; }

private:
    friend class TForm;
    TForm& FOwner;
    QWidget* FWidget;
    TRect FBounds;
};

class TButton : public TControl {
public:
    explicit TButton(TForm& Owner);

    void SetCaption(const std::string& Caption);
    std::string Caption() const;

    // Runs OnClick as a press of the button does.
    void Click();

    TNotifyEvent OnClick;
};

class TCheckBox : public TControl {
public:
    explicit TCheckBox(TForm& Owner);

    void SetCaption(const std::string& Caption);
    std::string Caption() const;

    // Every change of the state, by the user or by SetChecked, raises OnClick.
    bool Checked() const;
    void SetChecked(bool Value);

    TNotifyEvent OnClick;
};

enum class TTrackBarOrientation { trHorizontal, trVertical };
enum class TTickMark { tmBottomRight, tmTopLeft, tmBoth };
enum class TTickStyle { tsNone, tsAuto };

class TTrackBar : public TControl {
public:
    explicit TTrackBar(TForm& Owner);

    void SetOrientation(TTrackBarOrientation Value);
    void SetRange(int Min, int Max);
    int Min() const;
    int Max() const;
    int Position() const;
    void SetPosition(int Value);   // raises OnChange when the position changes
    void SetFrequency(int Value);  // distance between ticks
    void SetLineSize(int Value);   // arrow keys
    void SetPageSize(int Value);   // page keys, clicks on the groove
    void SetTickMarks(TTickMark Value);
    void SetTickStyle(TTickStyle Value);

    // Raised on every scroll step the slider reports: each keyboard or page step,
    // each step of a drag, each repeat of a held click.
    TNotifyEvent OnChange;

private:
    void UpdateTicks();
    TTickMark FTickMarks = TTickMark::tmBottomRight;
    TTickStyle FTickStyle = TTickStyle::tsAuto;
};

// A repeating timer. It runs while Enabled, with a non-zero Interval and an
// OnTimer handler; starting it when the system gives no timer raises
// EOutOfResources "Not enough timers available" (Enabled stays set).
class TTimer : public TComponent {
public:
    TTimer();
    ~TTimer() override;

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    unsigned Interval() const { return FInterval; }  // milliseconds
    void SetInterval(unsigned Value);
    void SetOnTimer(TNotifyEvent Handler);
    const TNotifyEvent& OnTimer() const { return FOnTimer; }

    // True while the system timer is running.
    bool Running() const;

private:
    class TTimerObject;
    void Update();
    void Tick();

    std::unique_ptr<TTimerObject> FObject;
    int FId = 0;
    bool FInTick = false;
    bool FEnabled = true;
    unsigned FInterval = 1000;
    TNotifyEvent FOnTimer;
};

// ---- Forms ---------------------------------------------------------------------------

enum class TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

struct TFont {
    std::string Name = "MS Sans Serif";
    // Negative: the character height in pixels without internal leading (the
    // em size); positive: the cell height.
    std::int32_t Height = -11;
    TColor Color = clBlack;
};

class TFormWindow;
class TClientArea;

class TForm : public TComponent {
public:
    TForm();
    ~TForm() override;

    // The stored description: frame position, client size, caption, colour, font.
    void SetPosition(std::int32_t Left, std::int32_t Top);
    void SetClientSize(std::int32_t Width, std::int32_t Height);
    void SetCaption(const std::string& Caption);
    std::string Caption() const;
    void SetColor(TColor Color);
    TColor Color() const { return FColor; }
    void SetFont(const TFont& Font);
    const TFont& Font() const { return FFont; }

    // The client area: the window without its scroll bars.
    TRect ClientRect() const;

    // Draws on the client image. Its clip is the whole client area outside
    // painting and the band being repainted inside OnPaint.
    TCanvas& Canvas();

    void Show();
    // Asks OnClose; unless it answers caNone the window hides, and closing the
    // application's main form ends the message loop.
    void Close();
    bool Visible() const;

    TNotifyEvent OnCreate;
    TNotifyEvent OnPaint;
    TCloseEvent OnClose;

    // Creates a component owned by the form (destroyed with it). Controls take
    // the form; other components take nothing.
    template <class T>
    T* MakeComponent(const std::string& ComponentName)
    {
        std::unique_ptr<T> Component;
        if constexpr (std::is_constructible_v<T, TForm&>)
            Component = std::make_unique<T>(*this);
        else
            Component = std::make_unique<T>();
        T* Result = Component.get();
        Result->Name = ComponentName;
        FComponents.push_back(std::move(Component));
        return Result;
    }

    // Finishes creation: chains the tab order, then raises OnCreate.
    // TApplication::CreateForm calls it once the form's constructor has run.
    void DoCreate();

    // The Qt widgets: the top-level window and the client area inside it.
    QWidget* Window() const;
    QWidget* ClientWidget() const;
    // A copy of the image the client area shows.
    QImage ClientImage() const;

private:
    friend class TControl;
    friend class TFormWindow;
    friend class TClientArea;

    // The window's parts call these from their Qt event handlers.
    void ClientResized(std::int32_t OldWidth, std::int32_t OldHeight);
    void Uncovered(const std::vector<TRect>& Region);
    void PaintPending();
    bool CloseRequested();
    void CanvasChanged();
    void LayoutClient();
    void PlaceControls();

    std::unique_ptr<TFormWindow> FWindow;
    TClientArea* FClient = nullptr;
    std::unique_ptr<QImage> FImage;
    TSurfaceCanvas FCanvas;
    std::vector<TRect> FPending;  // bands waiting for their repaint
    bool FPainting = false;
    TColor FColor = clWhite;
    TFont FFont;
    std::vector<TControl*> FControls;
    std::vector<std::unique_ptr<TComponent>> FComponents;
};

// ---- Application -------------------------------------------------------------------

class TApplication : public TObject {
public:
    // Creates the Qt application unless one exists already (a test's), and
    // installs the message-box service of the run-time library.
    TApplication();
    // The same with the program's command line, from which Qt takes its standard
    // options (-platform, -style, ...) and removes them. Both must outlive the
    // application object.
    TApplication(int& Argc, char** Argv);
    ~TApplication() override;
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    void Initialize() {}

    // Creates a form of class T, stores it in Reference, makes the first one the
    // main form, and finishes its creation (OnCreate). An exception thrown by
    // OnCreate is shown in the error box; the form stays.
    template <class T>
    void CreateForm(T*& Reference)
    {
        auto Form = std::make_unique<T>();
        Reference = Form.get();
        AddForm(std::move(Form));
        Reference->DoCreate();
    }

    // Shows the main form and runs the message loop until it closes.
    void Run();

    // Destroys every form (tests, between cases).
    void ReleaseForms();

    TForm* MainForm() const { return FMainForm; }
    const std::string& Title() const { return rtl::ApplicationTitle(); }
    void SetTitle(std::string Title) { rtl::SetApplicationTitle(std::move(Title)); }

    // Runs a handler, catching everything it throws: the message goes to the error
    // box and the caller goes on. Returns false when the handler threw.
    static bool Dispatch(const std::function<void()>& Handler);

    // The error box: stop icon, one OK button, the application title as caption,
    // and a full stop added when the message's last character sorts after ".".
    static void ShowException(const std::exception& E);
    static std::string ErrorText(const std::string& Message);

    // Replaces the error box (tests record the texts); empty restores the box.
    using TErrorBoxHandler = std::function<void(const std::string& Caption, const std::string& Text)>;
    static void SetErrorBoxHandler(TErrorBoxHandler Handler);

    // The modal boxes, centred on the primary screen. Both block until closed.
    static void MessageBox(const std::string& Caption, const std::string& Text);  // no icon, OK
    static void ErrorBox(const std::string& Caption, const std::string& Text);    // stop icon, OK

private:
    void AddForm(std::unique_ptr<TForm> Form);
    friend class TForm;
    void MainFormClosed();

    std::unique_ptr<QApplication> FOwnApp;
    std::vector<std::unique_ptr<TForm>> FForms;
    TForm* FMainForm = nullptr;
};

// The one application object (set by TApplication's constructor).
extern TApplication* Application;

}  // namespace pixelsheet::forms
