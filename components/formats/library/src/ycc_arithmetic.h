// The entries of the RGB-to-YCbCr tables as integer arithmetic that gives exactly the same value
// for every index (the tests compare all of them), so a whole row can be converted in vector
// registers instead of one look-up at a time.
#pragma once

#include <cstdint>

namespace zopfmt::ycc {

// round(76.544 v), round(150.272 v), round(29.184 v) for v from 0 to 255: the integer part of
// the factor, plus the rounded fraction in fixed point.
constexpr int32_t lumaRed(int32_t v) {
    return 76 * v + ((4457 * v + 4013) >> 13);
}
constexpr int32_t lumaGreen(int32_t v) {
    return 150 * v + ((557 * v + 1026) >> 11);
}
constexpr int32_t lumaBlue(int32_t v) {
    return 29 * v + ((377 * v + 998) >> 11);
}

constexpr int32_t clamp255(int32_t v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// clamp(0.5643340857787811 d + 128.5) and clamp(0.7132667617689015 d + 128.5), truncated, for
// d from -255 to 255 (a negative sum clamps to 0 either way).
constexpr int32_t cbOfDifference(int32_t d) {
    return clamp255((9246 * d + 2105334) >> 14);
}
constexpr int32_t crOfDifference(int32_t d) {
    return clamp255((11686 * d + 2105320) >> 14);
}

// The chroma terms of the YCbCr-to-RGB tables for every sample value: floor(1.402 (Cr - 128)
// + 0.5), floor(1.772 (Cb - 128) + 0.5) and the green offset of Cr and Cb,
// floor(0.7141362862010221 (Cr - 128) + 0.3441362862010222 (Cb - 128) + 135.5), which never
// leaves 0 to 269 (so its limits never act).
constexpr int32_t redOffset(int32_t cr) {
    return (91879 * (cr - 128) + 32768) >> 16;
}
constexpr int32_t blueOffset(int32_t cb) {
    return (116126 * (cb - 128) + 33280) >> 16;
}
constexpr int32_t greenOffset(int32_t cr, int32_t cb) {
    return (748826 * (cr - 128) + 360853 * (cb - 128) + 142082054) >> 20;
}

}  // namespace zopfmt::ycc
