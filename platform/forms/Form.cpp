#include <pixelsheet/forms/Forms.h>

#include <QCloseEvent>
#include <QExposeEvent>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace pixelsheet::forms {

void FormsEnterPaint();
void FormsLeavePaint();

namespace {

QRegion ToRegion(const std::vector<TRect>& Rects)
{
    QRegion R;
    for (const TRect& T : Rects)
        R += QRect(T.Left, T.Top, T.Width(), T.Height());
    return R;
}

std::vector<TRect> ToRects(const QRegion& Region)
{
    std::vector<TRect> Out;
    for (const QRect& R : Region)
        Out.push_back(Bounds(R.x(), R.y(), R.width(), R.height()));
    return Out;
}

QColor ToQColor(TColor C) { return QColor(GetRValue(C), GetGValue(C), GetBValue(C)); }

}  // namespace

// ---- The Qt widgets of a form ------------------------------------------------------

// The top-level window: holds the client area and the scroll bars, and watches
// the expose events of its native window for parts uncovered by other windows.
class TFormWindow : public QWidget {
public:
    explicit TFormWindow(TForm& Form) : FForm(Form) {}

    QScrollBar* HBar = nullptr;
    QScrollBar* VBar = nullptr;

    void WatchExposes()
    {
        if (!FWatching && windowHandle()) {
            windowHandle()->installEventFilter(this);
            FWatching = true;
        }
    }

protected:
    void resizeEvent(QResizeEvent* Event) override
    {
        QWidget::resizeEvent(Event);
        FResizedSinceExpose = true;
        FForm.LayoutClient();
    }

    void closeEvent(QCloseEvent* Event) override
    {
        if (FForm.CloseRequested())
            Event->accept();
        else
            Event->ignore();
    }

    bool eventFilter(QObject* Object, QEvent* Event) override
    {
        if (Object == windowHandle() && Event->type() == QEvent::Expose) {
            // The expose that follows a resize reports the new band (or, after
            // shrinking and on the offscreen platform, the whole window): the
            // resize has dealt with it. Any other expose is an uncovering.
            if (FResizedSinceExpose) {
                FResizedSinceExpose = false;
            } else {
                QT_WARNING_PUSH
                QT_WARNING_DISABLE_DEPRECATED
                const QRegion Region = static_cast<QExposeEvent*>(Event)->region();
                QT_WARNING_POP
                if (!Region.isEmpty())
                    FForm.Uncovered(ToRects(Region));
            }
        }
        return false;
    }

private:
    TForm& FForm;
    bool FResizedSinceExpose = true;
    bool FWatching = false;
};

// The client area. Its painting only copies the form's image to the screen.
class TClientArea : public QWidget {
public:
    TClientArea(TForm& Form, QWidget* Parent) : QWidget(Parent), FForm(Form)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent* Event) override
    {
        FForm.PaintPending();
        QPainter P(this);
        // Pixel repetition, never smoothing, when the screen is scaled.
        P.setRenderHint(QPainter::SmoothPixmapTransform, false);
        P.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect& R : Event->region())
            P.drawImage(R.topLeft(), *FForm.FImage, R);
    }

private:
    TForm& FForm;
};

// ---- TForm -------------------------------------------------------------------------

TForm::TForm() : FWindow(std::make_unique<TFormWindow>(*this)), FImage(std::make_unique<QImage>())
{
    FClient = new TClientArea(*this, FWindow.get());
    FWindow->HBar = new QScrollBar(Qt::Horizontal, FWindow.get());
    FWindow->VBar = new QScrollBar(Qt::Vertical, FWindow.get());
    for (QScrollBar* Bar : {FWindow->HBar, FWindow->VBar}) {
        Bar->hide();
        Bar->setSingleStep(8);
        QObject::connect(Bar, &QScrollBar::valueChanged, [this] { PlaceControls(); });
    }
    FCanvas.OnChange = [this](TObject*) { CanvasChanged(); };
    SetColor(FColor);
    SetFont(FFont);
}

TForm::~TForm()
{
    // The controls' widgets go before the window that holds them.
    FComponents.clear();
    FCanvas.OnChange = nullptr;
}

void TForm::SetPosition(std::int32_t Left, std::int32_t Top) { FWindow->move(Left, Top); }

void TForm::SetClientSize(std::int32_t Width, std::int32_t Height)
{
    FWindow->resize(Width, Height);
    LayoutClient();
}

void TForm::SetCaption(const std::string& Caption) { FWindow->setWindowTitle(QString::fromStdString(Caption)); }
std::string TForm::Caption() const { return FWindow->windowTitle().toStdString(); }

void TForm::SetColor(TColor Color)
{
    FColor = Color;
    QPalette P = FWindow->palette();
    P.setColor(QPalette::Window, ToQColor(Color));
    FWindow->setPalette(P);
}

void TForm::SetFont(const TFont& Font)
{
    FFont = Font;
    QFont F;
    // The designed face first; where it is missing, a plain sans face of the same
    // size (the classic face exists only on one system).
    F.setFamilies({QString::fromStdString(Font.Name), QStringLiteral("DejaVu Sans"), QStringLiteral("Nimbus Sans")});
    F.setStyleHint(QFont::SansSerif);
    F.setPixelSize(std::max(1, Font.Height < 0 ? -Font.Height : Font.Height));
    FWindow->setFont(F);
    QPalette P = FWindow->palette();
    for (auto Role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        P.setColor(Role, ToQColor(Font.Color));
    FWindow->setPalette(P);
}

TRect TForm::ClientRect() const { return TRect{0, 0, FImage->width(), FImage->height()}; }

TCanvas& TForm::Canvas() { return FCanvas; }

void TForm::Show()
{
    // The native window must exist before it is first exposed, so that the
    // expose watch sees every expose.
    FWindow->winId();
    FWindow->WatchExposes();
    FWindow->show();
}

void TForm::Close() { FWindow->close(); }
bool TForm::Visible() const { return FWindow->isVisible(); }

QWidget* TForm::Window() const { return FWindow.get(); }
QWidget* TForm::ClientWidget() const { return FClient; }
QImage TForm::ClientImage() const { return FImage->copy(); }

void TForm::DoCreate()
{
    std::vector<TControl*> Order = FControls;
    std::stable_sort(Order.begin(), Order.end(),
                     [](const TControl* A, const TControl* B) { return A->TabOrder < B->TabOrder; });
    // Qt 6.4's QWidget::setTabOrder leaves the chain unchanged when the first
    // widget is the last of the chain, so chained calls lose steps. Adding a
    // widget to a parent puts it at the end of the focus chain: re-adding the
    // controls in tab order gives exactly that order.
    for (TControl* C : Order) {
        QWidget* W = C->Widget();
        const bool Shown = !W->isHidden();
        W->setParent(nullptr);
        W->setParent(FClient);
        W->setVisible(Shown);
    }
    PlaceControls();
    TApplication::Dispatch([this] {
        if (OnCreate)
            OnCreate(this);
    });
}

bool TForm::CloseRequested()
{
    TCloseAction Action = TCloseAction::caHide;
    if (OnClose && !TApplication::Dispatch([&] { OnClose(this, Action); }))
        return false;
    if (Action == TCloseAction::caNone)
        return false;
    if (Action == TCloseAction::caMinimize) {
        FWindow->showMinimized();
        return false;
    }
    if (Application && Application->MainForm() == this)
        Application->MainFormClosed();
    return true;
}

// Scroll bars appear when the client area is smaller than the area the controls
// occupy (from the origin to their furthest right and bottom edges); each bar
// takes room from the other direction, so settle both together.
void TForm::LayoutClient()
{
    const QSize Outer = FWindow->size();
    std::int32_t ExtentRight = 0, ExtentBottom = 0;
    for (const TControl* C : FControls) {
        ExtentRight = std::max(ExtentRight, C->FBounds.Right);
        ExtentBottom = std::max(ExtentBottom, C->FBounds.Bottom);
    }
    const int Bar = FWindow->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    bool NeedH = false, NeedV = false;
    for (int Pass = 0; Pass < 3; ++Pass) {
        const int W = Outer.width() - (NeedV ? Bar : 0), H = Outer.height() - (NeedH ? Bar : 0);
        NeedH = W < ExtentRight;
        NeedV = H < ExtentBottom;
    }
    const int W = std::max(0, Outer.width() - (NeedV ? Bar : 0));
    const int H = std::max(0, Outer.height() - (NeedH ? Bar : 0));

    QScrollBar* HBar = FWindow->HBar;
    QScrollBar* VBar = FWindow->VBar;
    HBar->setRange(0, NeedH ? ExtentRight - W : 0);
    HBar->setPageStep(std::max(1, W));
    HBar->setGeometry(0, H, W, Bar);
    HBar->setVisible(NeedH);
    VBar->setRange(0, NeedV ? ExtentBottom - H : 0);
    VBar->setPageStep(std::max(1, H));
    VBar->setGeometry(W, 0, Bar, H);
    VBar->setVisible(NeedV);

    FClient->setGeometry(0, 0, W, H);
    if (FImage->size() != QSize(W, H))
        ClientResized(FImage->width(), FImage->height());
    PlaceControls();
}

void TForm::PlaceControls()
{
    const int Dx = FWindow->HBar->value(), Dy = FWindow->VBar->value();
    for (TControl* C : FControls)
        C->Widget()->setGeometry(C->FBounds.Left - Dx, C->FBounds.Top - Dy, C->FBounds.Width(), C->FBounds.Height());
}

// The image follows the client size: what was shown stays where it was, and the
// band that growing exposes waits for its repaint. Shrinking repaints nothing.
void TForm::ClientResized(std::int32_t OldWidth, std::int32_t OldHeight)
{
    const QSize New = FClient->size();
    QImage Next;
    if (!New.isEmpty()) {
        Next = QImage(New, QImage::Format_RGB32);
        Next.fill(ToQColor(FColor));
        if (!FImage->isNull()) {
            QPainter P(&Next);
            P.setCompositionMode(QPainter::CompositionMode_Source);
            P.drawImage(0, 0, *FImage);
        }
    }
    *FImage = std::move(Next);
    const QRect Whole(QPoint(0, 0), New);
    QRegion Pending = ToRegion(FPending) & Whole;
    Pending += QRegion(Whole) - QRegion(0, 0, std::max(0, OldWidth), std::max(0, OldHeight));
    FPending = ToRects(Pending);

    if (FImage->isNull())
        FCanvas.SetSurface(TPixelSurface{});
    else
        FCanvas.SetSurface(TPixelSurface{FImage->bits(), FImage->bytesPerLine(), FImage->width(), FImage->height(), 4});
}

// An uncovered part gets the same repaint as a newly exposed band.
void TForm::Uncovered(const std::vector<TRect>& Region)
{
    QRegion Pending = ToRegion(FPending);
    Pending += ToRegion(Region) & QRect(QPoint(0, 0), FImage->size());
    FPending = ToRects(Pending);
    FClient->update(Pending);
}

// The repaint of the waiting bands, as the window's painting would do it: erase
// them to the form's colour, then OnPaint with the canvas clipped to them.
void TForm::PaintPending()
{
    if (FPending.empty())
        return;
    const QRegion Band = ToRegion(FPending) & QRect(QPoint(0, 0), FImage->size());
    FPending.clear();
    if (Band.isEmpty())
        return;
    {
        QPainter P(FImage.get());
        for (const QRect& R : Band)
            P.fillRect(R, ToQColor(FColor));
    }
    FCanvas.SetClipRegion(ToRects(Band));
    FPainting = true;
    FormsEnterPaint();
    TApplication::Dispatch([this] {
        if (OnPaint)
            OnPaint(this);
    });
    FormsLeavePaint();
    FPainting = false;
    FCanvas.ResetClip();
}

// Drawing outside painting goes to the screen at once: the present step's
// picture is shown before the next event is taken.
void TForm::CanvasChanged()
{
    if (FPainting)
        return;
    if (FClient->isVisible())
        FClient->repaint();
}

}  // namespace pixelsheet::forms
