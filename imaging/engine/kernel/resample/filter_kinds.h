// The resampler's filter kinds, its sampled cubic kernel and the integer weights the passes
// apply.
//
//   kind   1    2          3          4         5    6    7               8..15
//   taps   4    5          6          7         8    16   8               1..8
//   stretch 1.0 1/0.844    1/0.7095   1/0.5965  2.0  4.0  (its own 2.0)   none (box average)
//
// Any other kind has 0 taps, and a resizer is not made for it. The stretches of kinds 2 to 4 are
// held in single precision for the single-precision form and in double for the double form.
//
// The kernel table holds the cubic convolution kernel with parameter a at distances i / 4096,
// i = 0..16383 (entries from 8192 on are 0). The weights of one output coordinate are 10-bit
// fixed point (1024 = 1.0), truncated toward zero and not corrected when they add up to less.
#pragma once

#include <cstdint>

#include "kernel/ops/resize_table.h"

namespace irisweep {

using CubicKernelTable = ::ResizeKernelTable;
using CubicKernelTableDouble = ::ResizeKernelTableDouble;

std::uint16_t GetFilterTaps(std::int32_t kind);
// The stretch of kinds 1..6; 0.0 for every other kind, 7 included.
float GetFilterKernelScale(std::int32_t kind);
double GetFilterKernelScaleDouble(std::int32_t kind);

// Fills the table. In single precision a + 2, a + 3 and 2a are rounded to float before the
// values are computed (in double, then stored as float); in double nothing is rounded. 0.
std::uint32_t MakeCubicKernelTable(float a, CubicKernelTable* table);
std::uint32_t MakeCubicKernelTable(double a, CubicKernelTableDouble* table);

// Weights (n x taps, coordinate-major) and base source coordinates (n) of output coordinates
// 0..n-1 for a window scale (output over window size); tap k of coordinate i belongs to source
// coordinate index[i] - (taps - 1) / 2 + k. Nothing is written when n < 1.
void MakeResampleWeights(std::int32_t n, std::uint16_t taps, double scale,
                         const CubicKernelTable* kernelTable, float stretch, std::int16_t* weights,
                         std::int16_t* index);
void MakeResampleWeights(std::int32_t n, std::uint16_t taps, double scale,
                         const CubicKernelTableDouble* kernelTable, double stretch,
                         std::int16_t* weights, std::int16_t* index);

}  // namespace irisweep
