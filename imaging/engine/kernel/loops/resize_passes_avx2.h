// AVX2 twins of the vertical resize passes for 4 to 8 and 16 taps: the same sums as the plain
// passes (products and sums wrap as 32-bit integers do, the same clamps), 16 or 8 samples at a
// time, the row's last samples by the plain formula. Chosen only when HasKernelAVX2() answers 1.
#pragma once

#include <cstdint>

void ResizeRowV8_Taps_AVX2(std::uint8_t* out, int dstW, const std::int16_t* ring, int position,
                           int firstSlot, const std::int16_t* weights, int channels, int taps);
void ResizeRowV16_Taps_AVX2(std::uint16_t* out, int dstW, const std::int32_t* ring, int position,
                            int firstSlot, const std::int16_t* weights, int channels, int bits,
                            int taps);
