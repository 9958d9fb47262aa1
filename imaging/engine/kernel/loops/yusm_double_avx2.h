// AVX2 step of the double unsharp mask's low-pass for masks whose coefficients sum to 128 (the
// fixed 3- and 11-tap masks among them): out[i] = (sum over k of c[|k - half|] x taps[k][i]) >> 7
// for i = 0..count - 1, with taps[k] pointing at the values of tap k. Values are luminances
// (0..1023) and coefficients non-negative, so the sums are exact in 32 bits and equal the plain
// formula. Returns the number of outputs done (a multiple of 16); the caller does the rest.
#pragma once

#include <cstdint>

int LowPassTaps128_AVX2(const std::int16_t* const* taps, int half, const std::int32_t* c,
                        std::int16_t* out, int count);
