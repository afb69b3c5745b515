// A program outside the tree, compiled with the flags pkg-config gives for the
// installed effects (and through them the sheet, its graphics layer and rtl).
#include <pixelsheet/effects/Effects.h>
#include <pixelsheet/PixelSheet.h>

#include <pixelsheet/rtl/Rtl.h>

#include <cstdio>

int main()
{
    pixelsheet::rtl::SetMessageBoxHandler([](const std::string&, const std::string&) {});

    pixelsheet::TPixelSheet Landscape, Leafs, Display;
    for (pixelsheet::TPixelSheet* Sheet : {&Landscape, &Leafs, &Display})
        Sheet->SetSize(2, 1);
    Landscape.WritePixel(1, 0, pixelsheet::TPixel24{10, 20, 30});
    Leafs.WritePixel(1, 0, pixelsheet::TPixel24{110, 120, 130});

    // The far end of the cross-fade is the leaf picture; the tint's far end is the
    // flat pale green.
    pixelsheet::effects::CrossFade(Display, Landscape, Leafs, 100);
    const pixelsheet::TPixel24 Faded = Display.ReadPixel(1, 0);
    pixelsheet::effects::Tint(Display, Landscape, 0);
    const pixelsheet::TPixel24 Tinted = Display.ReadPixel(1, 0);
    if (Faded.Blue != 110 || Faded.Green != 120 || Faded.Red != 130 || Tinted.Blue != 200 || Tinted.Green != 255 ||
        Tinted.Red != 200) {
        std::fprintf(stderr, "unexpected pixels: faded %d %d %d, tinted %d %d %d\n", Faded.Blue, Faded.Green, Faded.Red,
                     Tinted.Blue, Tinted.Green, Tinted.Red);
        return 1;
    }
    std::printf("cross-fade and tint through pkg-config: %d %d %d, %d %d %d\n", Faded.Blue, Faded.Green, Faded.Red,
                Tinted.Blue, Tinted.Green, Tinted.Red);
    return 0;
}
