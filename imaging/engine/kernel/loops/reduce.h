// The strong reduction: below a fit scale of 0.33 the source window is box-averaged to twice the
// output size, one intermediate row at a time, and each intermediate row is halved by the 8-tap
// passes into a ring of 8 rows from which the vertical pass makes the output rows. The whole
// image (ExecuteResizeReduce in ops/resize.h) and the band form give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/ops/resize.h"

// bound[i] = floor(i x (1 / k)) for i = 0..columns (boxX) and 0..rows (boxY).
void MakeBoxBounds(std::int16_t* boxX, std::int16_t* boxY, int columns, int rows, double k);

// One incoming source row of a band resize whose fit scale is below 0.33; always 0.
int ResizeBandReduce8(const void* srcRow, void* dstRows, int* rowsOut, ResizeBandState* state);
int ResizeBandReduce16(const void* srcRow, void* dstRows, int* rowsOut, ResizeBandState* state);

// Bytes of one accumulator value: box sums of 16-bit samples are 64-bit so that any box fits.
inline int ReduceAccumulatorBytes(int bits) {
    return bits == 8 ? 4 : 8;
}

// Accumulators of a reduction: the box sums of one intermediate row, then one per source sample
// of a row for the fast form, which adds whole source rows into per-column sums (AVX2) and sums
// the columns of each box once per intermediate row: the same sums in another order.
inline std::size_t ReduceAccumulatorCount(int columns, int srcW, int channels) {
    return (static_cast<std::size_t>(columns) + srcW) * channels;
}

// Whether the reduction of this depth takes the fast form on this processor (asked per call).
bool ReduceUsesColumnSums(int bits);

// The fast form's row step: sums[i] += row[i] for i < count.
void AddColumnSums8_AVX2(const std::uint8_t* row, int count, std::uint32_t* sums);
