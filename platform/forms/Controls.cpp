/*
 * Wraps Qt widgets as controls that belong to a form. Each control parents its widget to the
 * form's client widget and adds itself to the form's control list. Its destructor takes it off
 * that list and deletes the widget. Every widget signal a control listens to (click, toggle, value
 * change) runs its handler through TApplication::Dispatch, so a handler's exception is reported in
 * an error box instead of passing into Qt. TTimer keeps one Qt timer id and restarts it from
 * scratch whenever its enabled state, interval or handler changes.
 */
#include <pixelsheet/forms/Forms.h>

#include <pixelsheet/rtl/Exception.h>

#include <QCheckBox>
#include <QObject>
#include <QPushButton>
#include <QSlider>
#include <QTimerEvent>

#include <algorithm>

namespace pixelsheet::forms {

// ---- TControl --------------------------------------------------------------------

TControl::TControl(TForm& Owner, QWidget* Widget) : FOwner(Owner), FWidget(Widget)
{
    // Parenting before show() makes the widget appear inside the form's client area rather than as
    // a window of its own.
    FWidget->setParent(Owner.ClientWidget());
    // A control paints its own background: the picture never shows through it,
    // and its repaints (hover, focus) never reach the form's painting.
    FWidget->setAutoFillBackground(true);
    FWidget->show();
    // The list keeps a plain pointer to this control; the destructor takes it out again.
    Owner.FControls.push_back(this);
}

TControl::~TControl()
{
    auto& List = FOwner.FControls;
    // Erase-remove drops every entry equal to this, so a control registered twice leaves no entry
    // behind.
    List.erase(std::remove(List.begin(), List.end(), this), List.end());
    delete FWidget;
}

void TControl::SetBounds(std::int32_t Left, std::int32_t Top, std::int32_t Width, std::int32_t Height)
{
    // Only the bounds are stored here; the form's LayoutClient places the widget from them.
    FBounds = Bounds(Left, Top, Width, Height);
    FOwner.LayoutClient();
}

bool TControl::Focused() const { return FWidget->hasFocus(); }
void TControl::SetFocus() { FWidget->setFocus(Qt::OtherFocusReason); }

// ---- TButton ---------------------------------------------------------------------

TButton::TButton(TForm& Owner) : TControl(Owner, new QPushButton)
{
    auto* Button = static_cast<QPushButton*>(Widget());
    Button->setAutoDefault(false);
    // Dispatch catches whatever Click or OnClick throws, so the exception never unwinds through
    // Qt's signal delivery.
    QObject::connect(Button, &QPushButton::clicked, [this] { TApplication::Dispatch([this] { Click(); }); });
}

void TButton::SetCaption(const std::string& Caption)
{
    static_cast<QPushButton*>(Widget())->setText(QString::fromStdString(Caption));
}
std::string TButton::Caption() const { return static_cast<QPushButton*>(Widget())->text().toStdString(); }

void TButton::Click()
{
    if (OnClick)
        OnClick(this);
}

// ---- TCheckBox -------------------------------------------------------------------

TCheckBox::TCheckBox(TForm& Owner) : TControl(Owner, new QCheckBox)
{
    // Like the form's own colour behind it, as a check box takes its parent's.
    QPalette P = Widget()->palette();
    const TColor C = Owner.Color();
    // Only the Window role gets the form's colour, split into its red, green and blue parts; the
    // rest of the palette is the widget's own.
    P.setColor(QPalette::Window, QColor(GetRValue(C), GetGValue(C), GetBValue(C)));
    Widget()->setPalette(P);
    // Qt emits toggled for every change of state, SetChecked included, so OnClick also runs when
    // code changes the box to a different value.
    QObject::connect(static_cast<QCheckBox*>(Widget()), &QCheckBox::toggled, [this] {
        TApplication::Dispatch([this] {
            if (OnClick)
                OnClick(this);
        });
    });
}

void TCheckBox::SetCaption(const std::string& Caption)
{
    static_cast<QCheckBox*>(Widget())->setText(QString::fromStdString(Caption));
}
std::string TCheckBox::Caption() const { return static_cast<QCheckBox*>(Widget())->text().toStdString(); }
bool TCheckBox::Checked() const { return static_cast<QCheckBox*>(Widget())->isChecked(); }
void TCheckBox::SetChecked(bool Value) { static_cast<QCheckBox*>(Widget())->setChecked(Value); }

// ---- TTrackBar -------------------------------------------------------------------

namespace {
QSlider* Slider(QWidget* W) { return static_cast<QSlider*>(W); }
}  // namespace

TTrackBar::TTrackBar(TForm& Owner) : TControl(Owner, new QSlider(Qt::Horizontal))
{
    QSlider* S = Slider(Widget());
    // The defaults are range 0 to 10, steps of 1, pages of 2 and a tick at every value; the
    // setters below replace them.
    S->setRange(0, 10);
    S->setSingleStep(1);
    S->setPageStep(2);
    S->setTracking(true);
    S->setTickInterval(1);
    // Applies the initial FTickMarks and FTickStyle to the slider, so its first ticks follow those
    // fields.
    UpdateTicks();
    // valueChanged comes once for every step that moves the slider: keys, pages,
    // each delivered move of a drag, each repeat of a held click.
    QObject::connect(S, &QSlider::valueChanged, [this] {
        TApplication::Dispatch([this] {
            if (OnChange)
                OnChange(this);
        });
    });
}

void TTrackBar::SetOrientation(TTrackBarOrientation Value)
{
    Slider(Widget())->setOrientation(Value == TTrackBarOrientation::trHorizontal ? Qt::Horizontal : Qt::Vertical);
}
void TTrackBar::SetRange(int Min, int Max) { Slider(Widget())->setRange(Min, Max); }
int TTrackBar::Min() const { return Slider(Widget())->minimum(); }
int TTrackBar::Max() const { return Slider(Widget())->maximum(); }
int TTrackBar::Position() const { return Slider(Widget())->value(); }
// Qt clamps the value to the range and emits valueChanged only when the value actually changes, so
// OnChange runs for moves made from code as well.
void TTrackBar::SetPosition(int Value) { Slider(Widget())->setValue(Value); }
void TTrackBar::SetFrequency(int Value) { Slider(Widget())->setTickInterval(Value); }
void TTrackBar::SetLineSize(int Value) { Slider(Widget())->setSingleStep(Value); }
void TTrackBar::SetPageSize(int Value) { Slider(Widget())->setPageStep(Value); }
void TTrackBar::SetTickMarks(TTickMark Value)
{
    FTickMarks = Value;
    UpdateTicks();
}
void TTrackBar::SetTickStyle(TTickStyle Value)
{
    FTickStyle = Value;
    UpdateTicks();
}

void TTrackBar::UpdateTicks()
{
    QSlider::TickPosition P = QSlider::NoTicks;
    // With tsNone no ticks are shown, whatever FTickMarks says; any other style places them on the
    // side FTickMarks names.
    if (FTickStyle != TTickStyle::tsNone) {
        switch (FTickMarks) {
        case TTickMark::tmBottomRight: P = QSlider::TicksBelow; break;
        case TTickMark::tmTopLeft: P = QSlider::TicksAbove; break;
        case TTickMark::tmBoth: P = QSlider::TicksBothSides; break;
        }
    }
    Slider(Widget())->setTickPosition(P);
}

// ---- TTimer ----------------------------------------------------------------------

class TTimer::TTimerObject : public QObject {
public:
    explicit TTimerObject(TTimer& Owner) : FOwner(Owner) {}

protected:
    void timerEvent(QTimerEvent* Event) override
    {
        // The id check ignores any timer event on this object whose id is not the current one.
        if (Event->timerId() == FOwner.FId)
            FOwner.Tick();
    }

private:
    TTimer& FOwner;
};

TTimer::TTimer() : FObject(std::make_unique<TTimerObject>(*this)) {}

TTimer::~TTimer()
{
    // The timer is stopped here, while FObject still exists.
    if (FId != 0)
        FObject->killTimer(FId);
}

void TTimer::SetEnabled(bool Value)
{
    if (Value == FEnabled)
        return;
    FEnabled = Value;
    Update();
}

void TTimer::SetInterval(unsigned Value)
{
    if (Value == FInterval)
        return;
    FInterval = Value;
    Update();
}

void TTimer::SetOnTimer(TNotifyEvent Handler)
{
    FOnTimer = std::move(Handler);
    Update();
}

bool TTimer::Running() const { return FId != 0; }

void TTimer::Update()
{
    // The old timer is always stopped first, so a new interval or handler restarts the countdown
    // from zero.
    if (FId != 0) {
        FObject->killTimer(FId);
        FId = 0;
    }
    // A disabled timer, a zero interval or a missing handler each leave the timer stopped, with
    // Running() false.
    if (FEnabled && FInterval != 0 && FOnTimer) {
        // startTimer answers 0 when the thread has no event dispatcher or the
        // system gives no timer.
        FId = FObject->startTimer(std::chrono::milliseconds(FInterval), Qt::CoarseTimer);
        // By the time this throws, the setter has already stored its new value, so the timer stays
        // stopped with FEnabled true.
        if (FId == 0)
            throw EOutOfResources(rtl::msg::NoTimers);
    }
}

void TTimer::Tick()
{
    // A handler that opens a modal box keeps the loop running; its ticks must not
    // start the handler again inside itself.
    if (FInTick || !FOnTimer)
        return;
    // Dispatch catches the handler's exceptions, so the flag is cleared even after a handler
    // fails.
    FInTick = true;
    TApplication::Dispatch([this] { FOnTimer(this); });
    FInTick = false;
}

}  // namespace pixelsheet::forms
