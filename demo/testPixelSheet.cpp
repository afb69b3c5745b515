#include "testPixelSheet.h"

#include <pixelsheet/effects/Effects.h>
#include <pixelsheet/rtl/Rtl.h>

#include <algorithm>
#include <string>

namespace pixelsheet::demo {

using forms::TFont;
using forms::TTickMark;
using forms::TTickStyle;
using forms::TTrackBarOrientation;

TForm_test* Form_test = nullptr;

namespace {

bool Holds(const TPixelSheet* Sheet) { return Sheet != nullptr && !Sheet->Empty(); }

// The slider whose step raised the event, else the one the handler belongs to.
int PositionOf(TObject* Sender, const TTrackBar* Fallback)
{
    if (const auto* Bar = dynamic_cast<const TTrackBar*>(Sender))
        return Bar->Position();
    return Fallback->Position();
}

}  // namespace

TForm_test::TForm_test()
{
    // The window as designed: frame at 196,110, a 441 x 363 client area (what a
    // 457 x 402 frame leaves at 96 pixels per inch), white, 8-point sans.
    Name = "Form_test";
    SetPosition(196, 110);
    SetClientSize(441, 363);
    SetCaption("Form_test");
    SetColor(clWhite);
    TFont F;
    F.Name = "MS Sans Serif";
    F.Height = -11;
    F.Color = clBlack;
    SetFont(F);

    Timer1 = MakeComponent<TTimer>("Timer1");
    button_blur = MakeComponent<TButton>("button_blur");
    TrackBar1 = MakeComponent<TTrackBar>("TrackBar1");
    TrackBar3 = MakeComponent<TTrackBar>("TrackBar3");
    CheckBox1 = MakeComponent<TCheckBox>("CheckBox1");
    Button2 = MakeComponent<TButton>("Button2");

    Timer1->SetEnabled(false);
    Timer1->SetInterval(1);

    button_blur->SetBounds(166, 2, 37, 25);
    button_blur->SetCaption("Blur");
    button_blur->TabOrder = 0;

    for (TTrackBar* Bar : {TrackBar1, TrackBar3}) {
        Bar->SetOrientation(TTrackBarOrientation::trHorizontal);
        Bar->SetRange(0, 100);
        Bar->SetFrequency(1);
        Bar->SetLineSize(1);
        Bar->SetPageSize(2);
        Bar->SetTickMarks(TTickMark::tmBottomRight);
        Bar->SetTickStyle(TTickStyle::tsAuto);
    }
    TrackBar1->SetBounds(0, 1, 165, 25);
    TrackBar1->SetPosition(0);
    TrackBar1->TabOrder = 1;
    TrackBar3->SetBounds(0, 26, 165, 25);
    TrackBar3->SetPosition(100);
    TrackBar3->TabOrder = 2;

    CheckBox1->SetBounds(206, 6, 57, 17);
    CheckBox1->SetCaption("Noise");
    CheckBox1->SetChecked(false);
    CheckBox1->TabOrder = 3;

    Button2->SetBounds(166, 28, 37, 25);
    Button2->SetCaption("Light");
    Button2->TabOrder = 4;

    // Wiring: event -> handler. The names need not match the controls.
    const auto On = [this](void (TForm_test::*Handler)(TObject*)) {
        return TNotifyEvent([this, Handler](TObject* Sender) { (this->*Handler)(Sender); });
    };
    OnCreate = On(&TForm_test::FormCreate);
    OnPaint = On(&TForm_test::FormPaint);
    OnClose = [this](TObject* Sender, TCloseAction& Action) { FormClose(Sender, Action); };
    button_blur->OnClick = On(&TForm_test::button_blurClick);
    TrackBar1->OnChange = On(&TForm_test::Button_blendClick);
    TrackBar3->OnChange = On(&TForm_test::TrackBar2Change);
    CheckBox1->OnClick = On(&TForm_test::CheckBox1Click);
    Button2->OnClick = On(&TForm_test::Button2Click);
    Timer1->SetOnTimer(On(&TForm_test::Button1Click));
}

TForm_test::~TForm_test() = default;

// Loads the four pictures in order; the first that fails ends the loading (its
// sheet stays, empty; the later ones are not created) and its error goes on to
// the application's error box.
void TForm_test::FormCreate(TObject* /*Sender*/)
{
    const auto Load = [](std::unique_ptr<TPixelSheet>& Sheet, const std::string& FileName) {
        Sheet = std::make_unique<TPixelSheet>();
        Sheet->LoadFromFile(rtl::FileExists(FileName) ? FileName : "../" + FileName);
    };
    Load(bitmap_landscape, "landscape.bmp");
    Load(bitmap_leafs, "leafs.bmp");
    Load(bitmap_display, "landscape.bmp");
    Load(bitmap_lens, "lens.bmp");
}

void TForm_test::FormClose(TObject* /*Sender*/, TCloseAction& /*Action*/)
{
    bitmap_landscape.reset();
    bitmap_leafs.reset();
    bitmap_display.reset();
    bitmap_lens.reset();
}

// The present step. Without a display sheet nothing is drawn (a repaint then
// shows the erased white); without the source sheet the rectangle is empty and
// nothing is drawn either. When the source rectangle is larger than the display
// sheet, the copy takes only display pixels that exist and leaves the rest of the
// window as it was.
void TForm_test::Present(TPixelSheet* Source)
{
    if (!bitmap_display || !Source)
        return;
    Canvas().CopyRect(Canvas().ClipRect(), bitmap_display->Canvas(), Source->Canvas().ClipRect());
}

void TForm_test::FormPaint(TObject* /*Sender*/) { Present(bitmap_display.get()); }

// Where a picture an effect needs is missing or empty, the handler only presents.
// The effects clip themselves to the pictures they are given, so sheets of
// different sizes never lead to a pixel outside a picture.

void TForm_test::Button_blendClick(TObject* Sender)
{
    if (Holds(bitmap_display.get()) && Holds(bitmap_landscape.get()) && Holds(bitmap_leafs.get()))
        effects::CrossFade(*bitmap_display, *bitmap_landscape, *bitmap_leafs, PositionOf(Sender, TrackBar1));
    Present(bitmap_landscape.get());
}

void TForm_test::TrackBar2Change(TObject* Sender)
{
    if (Holds(bitmap_display.get()) && Holds(bitmap_landscape.get()))
        effects::Tint(*bitmap_display, *bitmap_landscape, PositionOf(Sender, TrackBar3));
    Present(bitmap_landscape.get());
}

void TForm_test::button_blurClick(TObject* /*Sender*/)
{
    if (Holds(bitmap_display.get()) && Holds(bitmap_landscape.get()))
        effects::Blur(*bitmap_display, *bitmap_landscape);
    Present(bitmap_landscape.get());
}

// A lens larger than the landscape in either direction has no place to go: no
// flare and no random draws, only the present step.
void TForm_test::Button2Click(TObject* /*Sender*/)
{
    if (Holds(bitmap_display.get()) && Holds(bitmap_landscape.get()) && Holds(bitmap_lens.get()) &&
        bitmap_lens->Width() <= bitmap_landscape->Width() && bitmap_lens->Height() <= bitmap_landscape->Height()) {
        const effects::TFlarePlace Place = effects::DrawFlarePlace(
            bitmap_landscape->Width(), bitmap_landscape->Height(), bitmap_lens->Width(), bitmap_lens->Height());
        effects::LightFlare(*bitmap_display, *bitmap_lens, Place.X, Place.Y);
    }
    Present(bitmap_landscape.get());
}

// The noise lands within the landscape's size, cut to the display's should the
// display be the smaller one.
void TForm_test::Button1Click(TObject* /*Sender*/)
{
    if (Holds(bitmap_display.get()) && Holds(bitmap_landscape.get()))
        effects::Noise(*bitmap_display, std::min(bitmap_landscape->Width(), bitmap_display->Width()),
                       std::min(bitmap_landscape->Height(), bitmap_display->Height()));
    Present(bitmap_display.get());
}

void TForm_test::CheckBox1Click(TObject* /*Sender*/) { Timer1->SetEnabled(CheckBox1->Checked()); }

}  // namespace pixelsheet::demo
