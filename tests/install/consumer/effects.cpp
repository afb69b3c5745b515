// A program outside the tree that runs the cross-fade through the installed
// effects library, with the kernel the library chooses and with the plain one.
#include "EffectKernels.h"
#include "Effects.h"

#include "rtl/Rtl.h"

#include <cstdio>

namespace {

void Fill(TPixelSheet& S, std::uint8_t Value)
{
    S.SetSize(67, 3);  // a full vector run and a short one in every row
    for (std::int32_t Y = 0; Y < S.Height(); ++Y)
        for (std::int32_t X = 0; X < S.Width(); ++X)
            S.WritePixel(X, Y, TPixel24{Value, Value, Value});
}

}  // namespace

int main()
{
    rtl::SetMessageBoxHandler([](const std::string&, const std::string&) {});
    TPixelSheet Landscape, Leafs, Display;
    Fill(Landscape, 0);
    Fill(Leafs, 10);
    Fill(Display, 99);
    // 10 over 0 at position 10 is 1 exactly, which the extended sum just misses.
    for (auto Kernel : {effects::kernels::Current(), effects::kernels::TKernel::Scalar}) {
        effects::kernels::Force(Kernel);
        effects::CrossFade(Display, Landscape, Leafs, 10);
        for (std::int32_t Y = 0; Y < Display.Height(); ++Y)
            for (std::int32_t X = 0; X < Display.Width(); ++X)
                if (Display.ReadPixel(X, Y).Green != 0) {
                    std::fprintf(stderr, "kernel %d: pixel %d,%d is %d, not 0\n", int(Kernel), X, Y,
                                 Display.ReadPixel(X, Y).Green);
                    return 1;
                }
    }
    std::printf("cross-fade through the installed effects: every pixel 0\n");
    return 0;
}
