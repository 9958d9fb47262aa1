// The strong reduction: below a fit scale of 0.33 the source window is box-averaged to twice the
// output size, one intermediate row at a time, and each intermediate row is halved by the 8-tap
// passes into a ring of 8 rows from which the vertical pass makes the output rows. The whole
// image (ExecuteResizeReduce in ops/resize.h) and the band form give the same bytes.
#pragma once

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
