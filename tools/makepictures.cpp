// Writes the demo's three pictures into a folder: makepictures [output-dir].

#include "Pictures.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

using namespace pixelsheet;

namespace {

using PaintFn = void (*)(TBitmap&);

struct TPictureFile {
    const char* Name;
    PaintFn Paint;
};

// The pictures are painted and saved in this order, so an earlier file is already on disk if a
// later one fails.
constexpr TPictureFile Files[] = {
    {"landscape.bmp", pictures::PaintLandscape},
    {"leafs.bmp", pictures::PaintLeafs},
    {"lens.bmp", pictures::PaintLens},
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 2) {
        std::cerr << "usage: makepictures [output-dir]\n";
        return 2;
    }
    const std::filesystem::path Dir = argc == 2 ? argv[1] : ".";
    // Current starts as the folder, so a failure in create_directories reports the folder; inside
    // the loop it names the file being written.
    std::string Current = Dir.string();
    try {
        std::filesystem::create_directories(Dir);
        for (const TPictureFile& File : Files) {
            Current = (Dir / File.Name).string();
            // Each picture gets a fresh bitmap, and its paint function sets the size and fills it
            // before the bitmap is saved.
            TBitmap Bitmap;
            File.Paint(Bitmap);
            Bitmap.SaveToFile(Current);
        }
    } catch (const std::exception& E) {
        std::cerr << "makepictures: cannot write " << Current << ": " << E.what() << "\n";
        return 1;
    }
    return 0;
}
