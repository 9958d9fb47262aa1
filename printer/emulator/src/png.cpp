/*
 * Writes and reads 8-bit RGB PNG files through libpng, with pixels as packed rows of width x 3
 * bytes and no padding. libpng reports errors by jumping back to the setjmp point, so each
 * function has one place there that frees its structures and returns false.
 */
#include "qel/emulator/png.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace qel::emulator {

bool writePng(const std::filesystem::path& file, int width, int height, const uint8_t* rgb,
              std::string* error) {
    // The smart pointer closes the file on the early returns too.
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(file.c_str(), "wb"), &std::fclose);
    if (!f) {
        if (error) *error = "cannot create the file";
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        if (error) *error = "out of memory";
        return false;
    }
    // A later libpng error lands here a second time. Keep objects with destructors out of the code
    // below, since the jump would skip them.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        if (error) *error = "write failed";
        return false;
    }
    png_init_io(png, f.get());
    // Fast rather than small: prints are large and looked at, not archived.
    png_set_compression_level(png, 1);
    // Rows go to the compressor unfiltered, which saves work in keeping with the low level.
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(rgb + static_cast<size_t>(y) * width * 3));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool readPng(const std::filesystem::path& file, int& width, int& height,
             std::vector<uint8_t>& rgb) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(file.c_str(), "rb"), &std::fclose);
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, f.get());
    png_read_info(png, info);
    // Other colour types and depths are refused, not converted: the buffer below is sized for
    // exactly three bytes a pixel.
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB || png_get_bit_depth(png, info) != 8) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // From here on the outputs are changed even if a later row fails, so they are meaningful only
    // when true is returned.
    width = static_cast<int>(png_get_image_width(png, info));
    height = static_cast<int>(png_get_image_height(png, info));
    rgb.resize(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        png_read_row(png, rgb.data() + static_cast<size_t>(y) * width * 3, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace qel::emulator
