// Test frames of 12-bit density codes built from density bytes (hundredths of density).
#pragma once

#include <cstdint>
#include <vector>

#include "setuprecords/setup_image.h"

namespace qoro::test_frames {

// The smallest code whose density byte is b.
inline std::uint16_t CodeOfDensityByte(int b) {
    return static_cast<std::uint16_t>(768 + (b * 512 + 99) / 100);
}

struct DensityFrame {
    int width, height;
    std::vector<std::uint16_t> pixels;
    DensityFrame(int w, int h, int r, int g, int b)
        : width(w), height(h), pixels(std::size_t(w) * h * 3) {
        Fill(0, 0, w, h, r, g, b);
    }
    void Set(int x, int y, int r, int g, int b) {
        std::uint16_t* p = &pixels[(std::size_t(y) * width + x) * 3];
        p[0] = CodeOfDensityByte(r);
        p[1] = CodeOfDensityByte(g);
        p[2] = CodeOfDensityByte(b);
    }
    void Fill(int x0, int y0, int x1, int y1, int r, int g, int b) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) Set(x, y, r, g, b);
    }
    void Grey(int x0, int y0, int x1, int y1, int v) { Fill(x0, y0, x1, y1, v, v, v); }
    DscImageRgb16 View() { return {pixels.data(), width, height}; }
};

}  // namespace qoro::test_frames
