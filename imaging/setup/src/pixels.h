// Pixel rows of the two layouts and the content rectangle.
#pragma once

#include <cstddef>
#include <cstdint>

namespace presetta {

// 0: top-down rows of R, G, B; 1: bottom-up bitmap rows of B, G, R filled to 4 bytes.
constexpr int kLayoutRgb = 0;
constexpr int kLayoutBgr = 1;

// Bytes of one row of width pixels, 3 bytes a pixel.
inline size_t RowBytes(int width, int layout) {
    const size_t tight = static_cast<size_t>(width > 0 ? width : 0) * 3;
    return layout == kLayoutBgr ? (tight + 3) & ~size_t{3} : tight;
}

// Inclusive rectangle in pixels and memory rows.
struct Rect {
    int left = 0, top = 0, right = -1, bottom = -1;
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
    bool operator==(const Rect&) const = default;
};

inline Rect FullRect(int width, int height) {
    return {0, 0, width - 1, height - 1};
}

// The bounding box of the pixels that are not pure white (all three bytes 255); the full
// rectangle when every pixel is white.
Rect FindContentRect(const uint8_t* bits, int layout, const Rect& full);

// The byte offsets of the red, green and blue byte of a pixel in a layout.
struct ChannelOrder {
    int r, g, b;
};
inline ChannelOrder OrderOf(int layout) {
    return layout == kLayoutBgr ? ChannelOrder{2, 1, 0} : ChannelOrder{0, 1, 2};
}

}  // namespace presetta
