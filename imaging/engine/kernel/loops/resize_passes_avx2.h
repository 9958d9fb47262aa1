// AVX2 twins of the resize row passes for 4 to 8 and 16 taps: the same sums as the plain passes
// (products and sums wrap as 32-bit integers do, the same shifts, truncations and clamps).
// Chosen only when HasKernelAVX2() answers 1.
//
// Vertical: 16 or 8 samples at a time, the row's last samples by the plain formula.
#pragma once

#include <cstdint>

void ResizeRowV8_Taps_AVX2(std::uint8_t* out, int dstW, const std::int16_t* ring, int position,
                           int firstSlot, const std::int16_t* weights, int channels, int taps);
void ResizeRowV16_Taps_AVX2(std::uint16_t* out, int dstW, const std::int32_t* ring, int position,
                            int firstSlot, const std::int16_t* weights, int channels, int bits,
                            int taps);

// Horizontal: one output pixel of 1, 3 or 4 channels at a time, its taps in pairs (8-bit samples
// through 16-bit multiply-adds, deeper ones through 32-bit products). Positions whose taps reach
// past the row's edges (or whose loads would), and other channel counts, go through the plain pass.
void ResizeRowH8_Taps_AVX2(const std::uint8_t* src, int srcW, int dstW, std::int16_t* ring,
                           int slot, const std::int16_t* weights, const std::int16_t* index,
                           int winX, int channels, int taps);
void ResizeRowH16_Taps_AVX2(const std::uint16_t* src, int srcW, int dstW, std::int32_t* ring,
                            int slot, const std::int16_t* weights, const std::int16_t* index,
                            int winX, int channels, int taps);
