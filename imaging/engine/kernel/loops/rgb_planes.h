// The colour planes of noise reduction and skin smoothing: 8-bit RGB pixels to a luminance and
// two chroma planes of 10-bit scale and back. The noise planes carry the chroma offset by 512,
// the skin planes none. The AVX2 twins give the same values and are chosen only when
// HasKernelAVX2() answers 1.
#pragma once

#include <cstddef>
#include <cstdint>

// y = (77 R + 150 G + 29 B) >> 6, c1 = ((128 R - 107 G - 21 B) >> 6) + offset,
// c2 = ((128 B - 43 R - 85 G) >> 6) + offset, over count packed pixels.
void RgbToPlanes(const std::uint8_t* src, std::size_t count, std::int16_t* y, std::int16_t* c1,
                 std::int16_t* c2, int offset);
void RgbToPlanes_AVX2(const std::uint8_t* src, std::size_t count, std::int16_t* y, std::int16_t* c1,
                      std::int16_t* c2, int offset);

// With Y = 256 y, r = c1 - offset, b = c2 - offset: R = (Y + 359 r + 512) >> 10,
// G = (Y - 88 b - 183 r + 512) >> 10, B = (Y + 454 b + 512) >> 10, each within 0..255.
void PlanesToRgb(const std::int16_t* y, const std::int16_t* c1, const std::int16_t* c2,
                 std::size_t count, std::uint8_t* dst, int offset);
void PlanesToRgb_AVX2(const std::int16_t* y, const std::int16_t* c1, const std::int16_t* c2,
                      std::size_t count, std::uint8_t* dst, int offset);
