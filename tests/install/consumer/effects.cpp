// A program outside the tree that loads a BMP and runs the cross-fade through the
// installed effects library, with the kernel the library chooses and with the
// plain one.
#include <pixelsheet/PixelSheet.h>
#include <pixelsheet/Version.h>
#include <pixelsheet/effects/EffectKernels.h>
#include <pixelsheet/effects/Effects.h>
#include <pixelsheet/rtl/Rtl.h>

#include <cstdio>
#include <string>

static_assert(PIXELSHEET_VERSION_MAJOR >= 1 && PIXELSHEET_VERSION >= 10000, "the generated version header");

namespace {

void Fill(pixelsheet::TPixelSheet& S, std::uint8_t Value)
{
    S.SetSize(67, 3);  // a full vector run and a short one in every row
    for (std::int32_t Y = 0; Y < S.Height(); ++Y)
        for (std::int32_t X = 0; X < S.Width(); ++X)
            S.WritePixel(X, Y, pixelsheet::TPixel24{Value, Value, Value});
}

}  // namespace

// effects_consumer PICTURE: PICTURE is the 3 x 2 file the other consumer wrote,
// pixel (2, 0) = Blue 10, Green 20, Red 30.
int main(int argc, char** argv)
{
    namespace kernels = pixelsheet::effects::kernels;
    if (argc != 2)
        return 2;
    pixelsheet::rtl::SetMessageBoxHandler([](const std::string&, const std::string&) {});

    pixelsheet::TPixelSheet Picture, Faded;
    Picture.LoadFromFile(argv[1]);
    Faded.SetSize(Picture.Width(), Picture.Height());
    // Position 0 is the first picture itself.
    pixelsheet::effects::CrossFade(Faded, Picture, Picture, 0);
    const pixelsheet::TPixel24 P = Faded.ReadPixel(2, 0);
    if (P.Blue != 10 || P.Green != 20 || P.Red != 30) {
        std::fprintf(stderr, "cross-fade of the loaded picture: pixel %d %d %d\n", P.Blue, P.Green, P.Red);
        return 1;
    }

    pixelsheet::TPixelSheet Landscape, Leafs, Display;
    Fill(Landscape, 0);
    Fill(Leafs, 10);
    Fill(Display, 99);
    // 10 over 0 at position 10 is 1 exactly, which the extended sum just misses.
    for (auto Kernel : {kernels::Current(), kernels::TKernel::Scalar}) {
        kernels::Force(Kernel);
        pixelsheet::effects::CrossFade(Display, Landscape, Leafs, 10);
        for (std::int32_t Y = 0; Y < Display.Height(); ++Y)
            for (std::int32_t X = 0; X < Display.Width(); ++X)
                if (Display.ReadPixel(X, Y).Green != 0) {
                    std::fprintf(stderr, "kernel %s: pixel %d,%d is %d, not 0\n", kernels::Name(Kernel), X, Y,
                                 Display.ReadPixel(X, Y).Green);
                    return 1;
                }
    }
    std::printf("%s: the loaded picture and the cross-fade through the installed effects as expected\n",
                PIXELSHEET_VERSION_STRING);
    return 0;
}
