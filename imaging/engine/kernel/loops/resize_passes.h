// The two row passes of the separable resize and the weight builder they read.
//
// Weights are 16-bit fixed point (1024 = 1.0), `taps` per output position, in ascending source
// order from index[i] - before to index[i] + after (before = (taps - 1) / 2, after = taps / 2).
// The horizontal pass filters one source row into one ring row, clamping source columns to the
// source image, and stores (sum + 32) >> 6: 16 times the filtered value, as int16 for 8-bit
// sources and int32 for deeper ones. The vertical pass combines the ring rows tap by tap,
// (sum + 8192) >> 14, clamped to 0..255 or 0..(1 << bits) - 1. Sums are 32-bit and wrap as
// 32-bit integers do.
//
// Ring rows are `taps` rows, each dstW x channels samples, row r starting r x pitch bytes in
// with pitch the row's bytes made up to a multiple of 32 (ResizeRingPitch).
#pragma once

#include <cstdint>
#include <type_traits>

#include "kernel/ops/resize_table.h"

// Weights and references of `count` output positions for a fit scale (output over window size),
// from a single- or double-precision table with a stretch of the same precision. A table
// distance that falls at index 16384 or beyond reads 0.
template <typename T>
void MakeResizeWeights(int count, int taps, double scale, const ResizeKernelTableOf<T>* table,
                       std::type_identity_t<T> stretch, std::int16_t* weights, std::int16_t* index);
extern template void MakeResizeWeights<float>(int, int, double, const ResizeKernelTable*, float,
                                              std::int16_t*, std::int16_t*);
extern template void MakeResizeWeights<double>(int, int, double, const ResizeKernelTableDouble*,
                                               double, std::int16_t*, std::int16_t*);

// Bytes from one ring row to the next.
int ResizeRingPitch(int dstW, int channels, int sampleBytes);

using ResizeRowH8 = void (*)(const std::uint8_t* src, int srcW, int dstW, std::int16_t* ring,
                             int slot, const std::int16_t* weights, const std::int16_t* index,
                             int winX, int channels, int taps);
using ResizeRowV8 = void (*)(std::uint8_t* out, int dstW, const std::int16_t* ring, int position,
                             int firstSlot, const std::int16_t* weights, int channels, int taps);
using ResizeRowH16 = void (*)(const std::uint16_t* src, int srcW, int dstW, std::int32_t* ring,
                              int slot, const std::int16_t* weights, const std::int16_t* index,
                              int winX, int channels, int taps);
using ResizeRowV16 = void (*)(std::uint16_t* out, int dstW, const std::int32_t* ring, int position,
                              int firstSlot, const std::int16_t* weights, int channels, int bits,
                              int taps);

// The plain passes: the 8-tap ones serve the strong reduction directly; the generic ones take any
// tap count.
void ResizeRowH8_Tap8(const std::uint8_t*, int, int, std::int16_t*, int, const std::int16_t*,
                      const std::int16_t*, int, int, int);
void ResizeRowH16_Tap8(const std::uint16_t*, int, int, std::int32_t*, int, const std::int16_t*,
                       const std::int16_t*, int, int, int);
void ResizeRowV8_Taps(std::uint8_t*, int, const std::int16_t*, int, int, const std::int16_t*, int,
                      int);
void ResizeRowV16_Taps(std::uint16_t*, int, const std::int32_t*, int, int, const std::int16_t*, int,
                       int, int);
void ResizeRowH8_TapN(const std::uint8_t*, int, int, std::int16_t*, int, const std::int16_t*,
                      const std::int16_t*, int, int, int);
void ResizeRowV8_TapN(std::uint8_t*, int, const std::int16_t*, int, int, const std::int16_t*, int,
                      int);
void ResizeRowH16_TapN(const std::uint16_t*, int, int, std::int32_t*, int, const std::int16_t*,
                       const std::int16_t*, int, int, int);
void ResizeRowV16_TapN(std::uint16_t*, int, const std::int32_t*, int, int, const std::int16_t*, int,
                       int, int);

// The plain horizontal pass over output positions from..to-1 only, into `out` (a ring row):
// the fast twins leave the positions near the row's edges to it.
void ResizeRowH8_Positions(const std::uint8_t* src, int srcW, int dstW, std::int16_t* out,
                           const std::int16_t* weights, const std::int16_t* index, int winX,
                           int channels, int taps, int from, int to);
void ResizeRowH16_Positions(const std::uint16_t* src, int srcW, int dstW, std::int32_t* out,
                            const std::int16_t* weights, const std::int16_t* index, int winX,
                            int channels, int taps, int from, int to);

// The pass pair for a tap count. Unrolled passes serve 4 to 8 and 16 taps, generic ones the
// rest; the passes for 4 to 8 and 16 taps are their fast twins when the processor has them.
void SelectResizePasses8(int taps, ResizeRowH8* horizontal, ResizeRowV8* vertical);
void SelectResizePasses16(int taps, ResizeRowH16* horizontal, ResizeRowV16* vertical);

// The unrolled vertical passes and the 8-tap horizontal passes (also the strong reduction's):
// their fast twins when the processor has them, asked on every call.
ResizeRowV8 SelectReduceVertical8();
ResizeRowH8 SelectReduceHorizontal8();
ResizeRowH16 SelectReduceHorizontal16();

// Copies ring row `fromRow` onto `toRow`.
void CopyRingRow16(std::int16_t* ring, int fromRow, int toRow, int width, int channels);
void CopyRingRow32(std::int32_t* ring, int fromRow, int toRow, int width, int channels);

// x86-style truncation of a double to int32: values outside the range (and NaN) give INT32_MIN,
// as the processor's conversion does, instead of undefined behaviour.
std::int32_t KernelTruncToInt32(double value);
