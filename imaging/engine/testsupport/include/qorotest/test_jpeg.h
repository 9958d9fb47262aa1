// Test pictures as JPEG files, made with libjpeg itself, for the engine's tests and benchmarks.
#pragma once

#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace qoro::test {

// Encodes width x height pixels of 1 (grey), 3 (RGB) or 4 (CMYK) components at the quality
// given, baseline with libjpeg's defaults (4:2:0 for colour); sample(x, y, c) gives each value.
template <class Sample>
std::vector<uint8_t> EncodeTestJpeg(int width, int height, int components, int quality,
                                    Sample sample) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(size_t(width) * size_t(components));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                row[size_t(x) * size_t(components) + size_t(c)] = uint8_t(sample(x, y, c));
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> bytes(out, out + outSize);
    std::free(out);
    return bytes;
}

// The same for 8-bit RGB rows of width x 3 bytes (their first sample for grey).
inline std::vector<uint8_t> EncodeTestJpegRgb(const uint8_t* rgb, int width, int height,
                                              int components, int quality) {
    return EncodeTestJpeg(width, height, components, quality, [&](int x, int y, int c) {
        return rgb[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(c)];
    });
}

}  // namespace qoro::test
