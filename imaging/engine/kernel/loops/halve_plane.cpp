/*
 * Walks the source rows in pairs and writes the truncated mean of each 2 x 2 block; the sum is
 * made in int, where at most 4 x 255 = 1020 is reached.
 */
#include "kernel/loops/halve_plane.h"

#include <cstddef>

void HalvePlane(const std::uint8_t* source, int width, int height, std::uint8_t* destination) {
    // A width below 2 also leaves the destination untouched.
    if (height < 2 || width < 2) return;
    const int outWidth = width / 2, outHeight = height / 2;
    for (int y = 0; y < outHeight; ++y) {
        const std::uint8_t* top = source + static_cast<std::size_t>(2 * y) * width;
        const std::uint8_t* bottom = top + width;
        std::uint8_t* out = destination + static_cast<std::size_t>(y) * outWidth;
        for (int x = 0; x < outWidth; ++x)
            out[x] = static_cast<std::uint8_t>(
                (top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1]) >> 2);
    }
}
