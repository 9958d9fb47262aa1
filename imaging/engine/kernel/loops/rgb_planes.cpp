/*
 * One pixel at a time in plain integers; the AVX2 loops hand their last pixels to these functions,
 * so rounding must agree.
 */
#include "kernel/loops/rgb_planes.h"

#include <algorithm>

namespace {

inline std::uint8_t ToByte(int v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

}  // namespace

void RgbToPlanes(const std::uint8_t* src, std::size_t count, std::int16_t* y, std::int16_t* c1,
                 std::int16_t* c2, int offset) {
    for (std::size_t i = 0; i < count; ++i, src += 3) {
        const int R = src[0], G = src[1], B = src[2];
        // The weights sum to 256, so the shift leaves four times the 8-bit scale: white gives
        // 65280 >> 6 = 1020.
        y[i] = static_cast<std::int16_t>((77 * R + 150 * G + 29 * B) >> 6);
        // These weights sum to 0, as do those of c2, so greys land exactly on offset.
        c1[i] = static_cast<std::int16_t>(((128 * R - 107 * G - 21 * B) >> 6) + offset);
        c2[i] = static_cast<std::int16_t>(((128 * B - 43 * R - 85 * G) >> 6) + offset);
    }
}

void PlanesToRgb(const std::int16_t* y, const std::int16_t* c1, const std::int16_t* c2,
                 std::size_t count, std::uint8_t* dst, int offset) {
    for (std::size_t i = 0; i < count; ++i, dst += 3) {
        const int Y = 256 * y[i], r = c1[i] - offset, b = c2[i] - offset;
        dst[0] = ToByte((Y + 359 * r + 512) >> 10);
        dst[1] = ToByte((Y - 88 * b - 183 * r + 512) >> 10);
        dst[2] = ToByte((Y + 454 * b + 512) >> 10);
    }
}
