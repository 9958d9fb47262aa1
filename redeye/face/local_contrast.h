// The local-contrast normalisation that turns a pyramid level into the cascade's working plane
// (all three face model sets use it): every sample's tone against the mean and spread of its
// n x n neighbourhood, samples beyond an edge taking the nearest edge sample's value.
//
// output = clamp((d x G(var) + 32768) >> 8, 0, 255) with t = tone[sample], mean = S / N,
// var = (N Q - S S) / (N N), d = t - mean (integer divisions; S and Q the window's sum and sum
// of squares of t, N = n x n), that is 128 + 48 (t - mean) / sigma with the gain capped at 6.
#pragma once

#include <cstdint>

namespace irisweep {

// Sample value to tone (0 to 351).
extern const std::int32_t kContrastTone[256];

// G(v) = min(1536, round(12288 / sqrt(v))), G(0) = 1536, for v taken at steps of 1 below 512,
// 4 below 2,048, 16 below 8,192 and 64 below 32,768 (rounded down to the step); 68 from 32,768.
std::int32_t ContrastGain(std::int32_t variance);
// Table k (0..3) of the four gain tables: entry i is G(i x 4^k).
const std::int32_t* ContrastGainTable(int k);

// For every pixel the sum and the sum of squares of the samples in the window x window box
// centred on it (window odd, 1 to 63), edges replicated; sliding sums, so the cost per pixel
// does not grow with the window. Planes of any size from 1 x 1.
void CalcWindowSums(const std::int32_t* samples, std::int32_t width, std::int32_t height,
                    std::int32_t windowWidth, std::int32_t windowHeight, std::int32_t* sums,
                    std::int32_t* squares);

// source and destination are width x height bytes without padding and may be the same; the
// three work areas hold one int32 per pixel. Nothing happens for a window that is even or
// outside 1..63.
void NormaliseLocalContrast(const std::uint8_t* source, std::int32_t width, std::int32_t height,
                            std::uint8_t* destination, std::int32_t window, std::int32_t* sums,
                            std::int32_t* squares, std::int32_t* tones);

// The last step of the normalisation over count pixels, plain and AVX2 (the same bytes).
void NormaliseContrastPixels(const std::int32_t* tones, const std::int32_t* sums,
                             const std::int32_t* squares, std::int32_t count, std::int32_t n,
                             std::uint8_t* destination);
void NormaliseContrastPixels_AVX2(const std::int32_t* tones, const std::int32_t* sums,
                                  const std::int32_t* squares, std::int32_t count,
                                  std::uint8_t* destination);

}  // namespace irisweep
