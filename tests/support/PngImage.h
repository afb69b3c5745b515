#pragma once
// A PNG file read into 8-bit RGBA rows, top row first: the reference renderings of
// the conformance corpus, read without any GUI library. Colour spaces and gamma
// are left as stored, as a plain viewer would show them.

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

struct TRgba {
    std::uint8_t Red, Green, Blue, Alpha;
};

struct TPngImage {
    int Width = 0, Height = 0;
    std::vector<TRgba> Pixels;  // Width * Height, row by row from the top

    bool IsNull() const { return Pixels.empty(); }
    const TRgba& Pixel(int X, int Y) const { return Pixels[std::size_t(Y) * std::size_t(Width) + std::size_t(X)]; }

    // An empty image when the file is missing or not a readable PNG. 16-bit
    // channels are scaled to 8 bits with rounding, with no colour conversion.
    static TPngImage Read(const std::string& File)
    {
        TPngImage Out;
        std::FILE* F = std::fopen(File.c_str(), "rb");
        if (!F)
            return Out;
        png_structp Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop Info = Png ? png_create_info_struct(Png) : nullptr;
        std::vector<png_bytep> Rows;
        if (!Png || !Info || !Decode(Png, Info, F, Out, Rows))
            Out = TPngImage{};
        png_destroy_read_struct(Png ? &Png : nullptr, Info ? &Info : nullptr, nullptr);
        std::fclose(F);
        return Out;
    }

private:
    // libpng reports errors by a long jump back here, so nothing with a destructor
    // is local to this function.
    static bool Decode(png_structp Png, png_infop Info, std::FILE* F, TPngImage& Out, std::vector<png_bytep>& Rows)
    {
        if (setjmp(png_jmpbuf(Png)) != 0)
            return false;
        png_init_io(Png, F);
        png_read_info(Png, Info);
        png_set_expand(Png);
        png_set_scale_16(Png);
        png_set_gray_to_rgb(Png);
        png_set_filler(Png, 0xFF, PNG_FILLER_AFTER);
        png_set_interlace_handling(Png);
        png_read_update_info(Png, Info);
        Out.Width = int(png_get_image_width(Png, Info));
        Out.Height = int(png_get_image_height(Png, Info));
        Out.Pixels.resize(std::size_t(Out.Width) * std::size_t(Out.Height));
        Rows.resize(std::size_t(Out.Height));
        for (std::size_t Y = 0; Y < Rows.size(); ++Y)
            Rows[Y] = reinterpret_cast<png_bytep>(Out.Pixels.data() + Y * std::size_t(Out.Width));
        png_read_image(Png, Rows.data());
        return true;
    }
};

}  // namespace testsupport
