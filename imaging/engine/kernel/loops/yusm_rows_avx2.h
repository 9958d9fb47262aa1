// AVX2 twins of the unsharp mask's fixed-mask and generic vertical row steps: the same values as
// the plain steps, 16 samples at a time, the row's last samples by the plain formula. The
// 3-tap steps hold for inputs 0..16383 and the 5-tap step for 0..4095 (the callers' bit limits);
// `rows` are the tap rows already resolved from the ring, top first.
#pragma once

#include <cstdint>

int FilterYRowH_Tap3_AVX2(const std::int16_t* in, std::int16_t* out, int width);
int FilterYRowsV_Tap3_AVX2(const std::int16_t* const* rows, std::int16_t* out, int width);
int FilterYRowsV_Tap5_AVX2(const std::int16_t* const* rows, std::int16_t* out, int width);
// Generic vertical step: 32-bit sums of mask[j] x row j (wrapping as the plain sums do), then
// acc >> 7 clamped to 0..top. `accumulator` is not needed by this form and left alone.
int FilterYRowsV_TapN_AVX2(const std::int16_t* const* rows, std::int16_t* out, int width, int M,
                           const std::int16_t* mask, std::int32_t top, std::int32_t* accumulator);
