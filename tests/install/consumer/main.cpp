// A program outside the tree, built against the installed package.
#include <pixelsheet/PixelSheet.h>

#include <pixelsheet/rtl/Rtl.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    // Exactly one argument, the file path, is accepted; any other count exits with 2, so a usage
    // error stays apart from the failure code 1.
    if (argc != 2)
        return 2;
    const std::string File = argv[1];
    pixelsheet::rtl::SetMessageBoxHandler([](const std::string&, const std::string&) {});

    pixelsheet::TPixelSheet Out;
    Out.SetSize(3, 2);
    // Pixel (2, 0) is the last column of row 0; the fields go Blue 10, Green 20, Red 30, as the
    // check below reads them.
    Out.WritePixel(2, 0, pixelsheet::TPixel24{10, 20, 30});
    Out.SaveToFile(File);

    pixelsheet::TPixelSheet In;
    // The size and the one written pixel must come back unchanged after the round trip through the
    // file.
    In.LoadFromFile(File);
    const pixelsheet::TPixel24 P = In.ReadPixel(2, 0);
    if (In.Width() != 3 || In.Height() != 2 || P.Blue != 10 || P.Green != 20 || P.Red != 30) {
        std::fprintf(stderr, "unexpected picture %dx%d, pixel %d %d %d\n", In.Width(), In.Height(), P.Blue, P.Green,
                     P.Red);
        return 1;
    }
    std::printf("loaded %dx%d, pixel (2,0) = %d %d %d\n", In.Width(), In.Height(), P.Blue, P.Green, P.Red);
    return 0;
}
