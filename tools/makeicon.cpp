// Writes the program's icon as a PNG file: makeicon SIZE OUTPUT.png

#include "Pictures.h"
#include "Png.h"

#include <exception>
#include <iostream>
#include <string>

using namespace pixelsheet;

int main(int argc, char** argv)
{
    // Size stays 0 when the argument count is wrong or stoi throws, so every bad argument falls
    // through to the usage check.
    int Size = 0;
    try {
        if (argc == 3)
            Size = std::stoi(argv[1]);
    } catch (const std::exception&) {
    }
    // The exit status is 2 for a usage error and 1 when painting or writing fails.
    if (Size < 16 || Size > 1024) {
        std::cerr << "usage: makeicon SIZE OUTPUT.png   (SIZE 16..1024)\n";
        return 2;
    }
    try {
        pictures::WritePng(argv[2], Size, Size, pictures::PaintIcon(Size));
    } catch (const std::exception& E) {
        std::cerr << "makeicon: " << E.what() << "\n";
        return 1;
    }
    return 0;
}
