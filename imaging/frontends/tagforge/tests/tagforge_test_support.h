// Small fixtures of the library's tests: flags, tag handles, images and a parameter folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "tagforge/tagforge.h"

namespace tagforge::test {

inline AutoSetupFlags DefaultFlags() {
    AutoSetupFlags flags;
    ZyLUDR_ST_InitFlags(&flags);
    return flags;
}

// A tag handle, deleted with the fixture.
struct TagHandle {
    ExifTagHandle* h = nullptr;
    TagHandle() { EXPECT_EQ(ZyLUDR_T_CreateExifTag(&h), 0); }
    ~TagHandle() {
        if (h) ZyLUDR_T_DeleteExifTag(&h);
    }
    void SetShort(int id, uint16_t value) {
        EXPECT_EQ(ZyLUDR_T_SetExififdTag(h, id, 3, 1, &value), 0);
    }
};

// Packed R G B rows of a smooth picture.
inline std::vector<uint8_t> TestRgb(uint32_t width, uint32_t height) {
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            p[0] = uint8_t(x * 255 / (width - 1));
            p[1] = uint8_t(y * 255 / (height - 1));
            p[2] = uint8_t(128);
        }
    return rgb;
}

// A packed 24-bit DIB of the picture (the header's height and bit count as given).
inline std::vector<uint8_t> TestDib(int32_t width, int32_t height, uint16_t bitCount = 24,
                                    uint16_t planes = 1) {
    const uint32_t w = uint32_t(width < 0 ? -width : width);
    const uint32_t h = uint32_t(height < 0 ? -height : height);
    const uint32_t row = (w * 3 + 3) / 4 * 4;
    std::vector<uint8_t> dib(40 + size_t(row) * h, 0);
    const uint32_t headerSize = 40;
    std::memcpy(&dib[0], &headerSize, 4);
    std::memcpy(&dib[4], &width, 4);
    std::memcpy(&dib[8], &height, 4);
    std::memcpy(&dib[12], &planes, 2);
    std::memcpy(&dib[14], &bitCount, 2);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &dib[40 + size_t(y) * row + size_t(x) * 3];
            p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x + y);
        }
    return dib;
}

}  // namespace tagforge::test
