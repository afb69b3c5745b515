#include <pixelsheet/forms/Forms.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

#include <string>

namespace pixelsheet::forms {

TApplication* Application = nullptr;

namespace {

TApplication::TErrorBoxHandler GErrorBox;
// Set while a form repaints: a modal box opened from inside a paint event would
// re-enter Qt's painting, so errors raised there are shown once it has finished.
int GPaintDepth = 0;

// Qt keeps references to argc and argv for the whole life of the application.
int GArgc = 1;
char GArgv0[] = "pixelsheet";
char* GArgv[] = {GArgv0, nullptr};

// Qt places a parentless box by a frame it guesses, off centre; this one centres
// itself once its final size is known (QMessageBox fixes it in showEvent).
class TCentredBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* Event) override
    {
        QMessageBox::showEvent(Event);
        if (const QScreen* Screen = QGuiApplication::primaryScreen()) {
            const QRect S = Screen->geometry();
            const QSize Size = frameGeometry().size();
            move(S.x() + (S.width() - Size.width()) / 2, S.y() + (S.height() - Size.height()) / 2);
        }
    }
};

void ShowBox(QMessageBox::Icon Icon, const std::string& Caption, const std::string& Text)
{
    TCentredBox Box(Icon, QString::fromStdString(Caption), QString::fromStdString(Text), QMessageBox::Ok);
    // One button that Enter and Esc both press.
    Box.setDefaultButton(QMessageBox::Ok);
    Box.setEscapeButton(QMessageBox::Ok);
    Box.setWindowModality(Qt::ApplicationModal);
    Box.exec();
}

void Report(const std::string& Message)
{
    const std::string Text = TApplication::ErrorText(Message);
    const std::string Caption = rtl::ApplicationTitle();
    const auto Show = [Caption, Text] {
        if (GErrorBox)
            GErrorBox(Caption, Text);
        else
            TApplication::ErrorBox(Caption, Text);
    };
    if (GPaintDepth > 0 && QCoreApplication::instance())
        QTimer::singleShot(0, QCoreApplication::instance(), Show);
    else
        Show();
}

}  // namespace

// Used by the form's painting to defer error boxes (see GPaintDepth).
void FormsEnterPaint() { ++GPaintDepth; }
void FormsLeavePaint() { --GPaintDepth; }

TApplication::TApplication() : TApplication(GArgc, GArgv) {}

TApplication::TApplication(int& Argc, char** Argv)
{
    if (!QApplication::instance())
        FOwnApp = std::make_unique<QApplication>(Argc, Argv);
    // Message boxes and the error box must not end the program when they close
    // before the main window exists; the main form's closing ends the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    rtl::SetMessageBoxHandler(&TApplication::MessageBox);
    Application = this;
}

TApplication::~TApplication()
{
    ReleaseForms();
    rtl::SetMessageBoxHandler({});
    if (Application == this)
        Application = nullptr;
}

void TApplication::AddForm(std::unique_ptr<TForm> Form)
{
    if (!FMainForm)
        FMainForm = Form.get();
    FForms.push_back(std::move(Form));
}

void TApplication::ReleaseForms()
{
    FMainForm = nullptr;
    // Newest first, as they were made.
    while (!FForms.empty())
        FForms.pop_back();
}

void TApplication::Run()
{
    if (!FMainForm)
        return;
    FMainForm->Show();
    if (FMainForm->Visible())
        QApplication::exec();
}

void TApplication::MainFormClosed() { QCoreApplication::exit(0); }

bool TApplication::Dispatch(const std::function<void()>& Handler)
{
    try {
        Handler();
        return true;
    } catch (const std::exception& E) {
        ShowException(E);
    } catch (...) {
        Report("Unknown exception");
    }
    return false;
}

void TApplication::ShowException(const std::exception& E) { Report(E.what()); }

std::string TApplication::ErrorText(const std::string& Message)
{
    if (!Message.empty() && static_cast<unsigned char>(Message.back()) > static_cast<unsigned char>('.'))
        return Message + ".";
    return Message;
}

void TApplication::SetErrorBoxHandler(TErrorBoxHandler Handler) { GErrorBox = std::move(Handler); }

void TApplication::MessageBox(const std::string& Caption, const std::string& Text)
{
    ShowBox(QMessageBox::NoIcon, Caption, Text);
}

void TApplication::ErrorBox(const std::string& Caption, const std::string& Text)
{
    ShowBox(QMessageBox::Critical, Caption, Text);
}

}  // namespace pixelsheet::forms
