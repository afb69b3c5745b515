#pragma once
// The demonstration window: four pixel sheets, two sliders, two buttons, a check
// box and a timer, and the present step that shows the display sheet.

#include <pixelsheet/PixelSheet.h>
#include <pixelsheet/forms/Forms.h>

#include <memory>

namespace pixelsheet::demo {

using forms::TButton;
using forms::TCheckBox;
using forms::TCloseAction;
using forms::TForm;
using forms::TTimer;
using forms::TTrackBar;

class TForm_test : public TForm {
public:
    TForm_test();
    ~TForm_test() override;

    // Components, in declaration order (owned by the form).
    TTimer* Timer1 = nullptr;
    TButton* button_blur = nullptr;
    TTrackBar* TrackBar1 = nullptr;
    TTrackBar* TrackBar3 = nullptr;
    TCheckBox* CheckBox1 = nullptr;
    TButton* Button2 = nullptr;

    // Event handlers, in declaration order.
    void Button1Click(TObject* Sender);
    void FormCreate(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void button_blurClick(TObject* Sender);
    void Button_blendClick(TObject* Sender);
    void FormPaint(TObject* Sender);
    void TrackBar2Change(TObject* Sender);
    void CheckBox1Click(TObject* Sender);
    void Button2Click(TObject* Sender);

    // The pictures (null when not created); the window keeps ownership.
    TPixelSheet* Landscape() const { return bitmap_landscape.get(); }
    TPixelSheet* Leafs() const { return bitmap_leafs.get(); }
    TPixelSheet* Display() const { return bitmap_display.get(); }
    TPixelSheet* Lens() const { return bitmap_lens.get(); }

private:
    // Copies the whole display sheet into the canvas's clip rectangle, with the
    // source rectangle taken from Source's canvas.
    void Present(TPixelSheet* Source);

    std::unique_ptr<TPixelSheet> bitmap_landscape;
    std::unique_ptr<TPixelSheet> bitmap_leafs;
    std::unique_ptr<TPixelSheet> bitmap_display;
    std::unique_ptr<TPixelSheet> bitmap_lens;
};

extern TForm_test* Form_test;

}  // namespace pixelsheet::demo
