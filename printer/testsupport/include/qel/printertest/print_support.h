// Helpers of the print-path tests: test pictures, the preparation a port with its default
// parameters applies (the kernels in the print thread's order), and the frames of a run.
#pragma once

#include <cstring>
#include <vector>

#include "prep/krv_prep.h"
#include "qel/base/types.h"

namespace qel::krv::test {

// A picture with detail in every channel, different for every seed.
inline std::vector<BYTE> testPicture(int w, int h, int seed) {
    std::vector<BYTE> img(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        BYTE* row = &img[size_t(y) * w * 3];
        for (int x = 0; x < w; ++x) {
            row[3 * x] = BYTE((x * 7 + y + seed * 40) & 255);
            row[3 * x + 1] = BYTE((x + y * 3 + seed * 90) & 255);
            row[3 * x + 2] = BYTE(((x ^ y) * 5 + seed) & 255);
        }
    }
    return img;
}

// Lays `panel` (w x ph) into `page` (w wide) at row `row`.
inline void placeRows(std::vector<BYTE>& page, int w, int row, const std::vector<BYTE>& panel) {
    std::memcpy(page.data() + size_t(row) * w * 3, panel.data(), panel.size());
}

// The planes blue, green, red that a port with the defaults of its kind (no colour settings, no
// colour correction, print mode 0, gamma mode 0) sends for the w x h image.
inline std::vector<BYTE> expectedPlanes(int kind, int w, int h, std::vector<BYTE> img) {
    namespace prep = qel::krv::prep;
    const size_t pixels = size_t(w) * h;
    std::vector<BYTE> planes(pixels * 3, 0);
    if (kind == 4 || kind == 5 || kind == 8 || kind == 9) {
        prep::ColorAdjustParams ip;
        ip.biWidth = w;
        ip.biHeight = h;
        prep::GetColorAdjImage(&ip, img.data(), 1);
    }
    BYTE tone[prep::kToneTableSize];
    prep::LoadToneTable(0, kind, tone, 0);
    if (kind == 6 || kind == 7) {
        prep::SmearControlNew(img.data(), w, h, 0, kind, tone, planes.data(), int(pixels * 3));
    } else if (kind == 10 || kind == 11) {
        prep::SmearControlFast(img.data(), w, h, 0, kind, tone, planes.data(), int(pixels * 3), 0);
    } else {
        prep::SmearControl(img.data(), w, h, 0, kind, tone);
        for (size_t i = 0; i < pixels; ++i) {
            planes[i] = img[3 * i + 2];
            planes[pixels + i] = img[3 * i + 1];
            planes[2 * pixels + i] = img[3 * i];
        }
    }
    return planes;
}

// Packed R, G, B from planes blue, green, red.
inline std::vector<BYTE> rgbOfPlanes(const BYTE* planes, size_t pixels) {
    std::vector<BYTE> rgb(pixels * 3);
    for (size_t i = 0; i < pixels; ++i) {
        rgb[3 * i] = planes[2 * pixels + i];
        rgb[3 * i + 1] = planes[pixels + i];
        rgb[3 * i + 2] = planes[i];
    }
    return rgb;
}

}  // namespace qel::krv::test
