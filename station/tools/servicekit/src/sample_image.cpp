/*
 * Builds the test image in memory as a complete 24-bit BMP file. SampleImageFile writes the
 * headers with put16 and put32, then asks colourAt for each pixel and appends the picture row by
 * row.
 */
#include "servicekit/sample_image.h"

#include <cstdint>
#include <vector>

namespace servicekit {

namespace {

constexpr int kWidth = kSampleImageWidth;
constexpr int kHeight = kSampleImageHeight;

// Writes the low byte first, as BMP needs on any host: 54 becomes 36 00 00 00 in hexadecimal.
void put32(std::string& out, uint32_t v) {
    for (int b = 0; b < 4; ++b) out += char((v >> (8 * b)) & 0xFF);
}
void put16(std::string& out, uint16_t v) {
    out += char(v & 0xFF);
    out += char(v >> 8);
}

// The picture's colour (red, green, blue) at (x, y), y from the top.
void colourAt(int x, int y, uint8_t rgb[3]) {
    static const uint8_t bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                       {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    if (y < kHeight / 2) {
        // Integer division picks the bar: x = 0 gives bar 0, white, and x = kWidth - 1 gives bar
        // 7, black.
        const int bar = x * 8 / kWidth;
        for (int c = 0; c < 3; ++c) rgb[c] = bars[bar][c];
    } else if (y < kHeight * 3 / 4) {
        // Dividing by kWidth - 1 lets the grey ramp reach both ends, 0 at the left edge and 255 at
        // the right.
        const uint8_t v = uint8_t(x * 255 / (kWidth - 1));
        rgb[0] = rgb[1] = rgb[2] = v;
    } else {
        const int third = x * 3 / kWidth;
        const uint8_t v = uint8_t((x % (kWidth / 3)) * 255 / (kWidth / 3 - 1));
        rgb[0] = third == 0 ? v : 0;
        rgb[1] = third == 1 ? v : 0;
        rgb[2] = third == 2 ? v : 0;
    }
}

}  // namespace

std::string SampleImageFile() {
    // BMP rows are padded to a multiple of four bytes: a width of 3 needs 9 bytes and takes 12.
    const uint32_t stride = (3 * kWidth + 3) / 4 * 4;
    const uint32_t rows = stride * kHeight;
    std::string out = "BM";
    // The pixels start after 54 bytes, the 14 of the file header and the 40 of the information
    // header.
    put32(out, 54 + rows);
    put32(out, 0);
    put32(out, 54);
    put32(out, 40);
    put32(out, kWidth);
    put32(out, kHeight);
    put16(out, 1);
    put16(out, 24);
    put32(out, 0);
    put32(out, rows);
    put32(out, 11811);  // 300 dots an inch
    put32(out, 11811);
    put32(out, 0);
    put32(out, 0);
    std::vector<char> row(stride, 0);
    for (int stored = 0; stored < kHeight; ++stored) {
        // A positive height in the header means that the bottom row is stored first.
        const int y = kHeight - 1 - stored;
        for (int x = 0; x < kWidth; ++x) {
            uint8_t rgb[3];
            colourAt(x, y, rgb);
            // BMP stores blue, green, red. Padding bytes keep the zero that row started with.
            row[size_t(3 * x)] = char(rgb[2]);
            row[size_t(3 * x + 1)] = char(rgb[1]);
            row[size_t(3 * x + 2)] = char(rgb[0]);
        }
        out.append(row.data(), row.size());
    }
    return out;
}

}  // namespace servicekit
