// Noise reduction and skin smoothing of 8-bit three-sample pictures (samples in memory order
// taken as red, green, blue; rows packed), both into a separate destination:
//   ExecuteNoiseReduction estimates the picture's own noise per luminance band from the chroma
//   detail between two reduced levels, turns the estimates into coring thresholds and
//   luminance-dependent gains, and cores the luminance and both chroma planes with the
//   smoothing pyramid.
//   ExecuteDermalis cores the luminance in bright areas only, with fixed thresholds and a gain
//   that rises with luminance; the chroma is left as it is.
// Both work on signed 16-bit planes of 10-bit scale and convert back with rounding. Pictures
// narrower or lower than 129 pixels are copied unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int {
    kSkinNullPointer = 260,
    kSkinPyramid = 262,
    kNoiseNullPointer = 263,
    kNoisePyramid = 265,
};

// 263 src or dst null; 40 work memory short; 265 the pyramid cannot be made; 266 from the
// pyramid; else 0. Ae above 256 lowers the strength; Scale selects the depth (below 7,500: one
// analysis level and four pyramid levels; up to 12,499: two and four; from 12,500: three and
// five).
int ExecuteNoiseReduction(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width,
                          std::uint32_t height, std::uint32_t Ae, std::uint32_t Scale);

// 260 src or dst null; 40 work memory short; 262 the pyramid cannot be made; 266 from the
// pyramid; else 0. flag bit 0: strength 0.5 (clear: 0.3); bit 1: smoothing from luminance 512
// (clear: 307) on.
int ExecuteDermalis(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width,
                    std::uint32_t height, std::int32_t flag);

// Steps of the two operations, for tests.
struct NoiseDepth {
    int analysis;  // c: reduced levels of the noise analysis, 1..3
    int pyramid;   // n: 4 or 5
};
NoiseDepth NoiseLevels(std::uint32_t Scale);
double NoiseStrength(std::uint32_t Ae);
// Band bounds (bounds[0] = 0, bands never closed 1023) and the band of every luminance value,
// from the luminance plane of count values: a band closes when it holds count / 16 values.
void LumaBands(const std::int16_t* y, std::size_t count, std::int32_t bounds[16],
               std::int32_t band[1024]);
// Luminance estimates become (v - 1) x 2 within 0..20, chroma estimates (v - 1.5) x 3 within
// 0..40.
void ShapeNoiseEstimates(double luma[16], double cr[16], double cb[16]);
// Coring thresholds of the five levels and the gain of every luminance value from the 16 band
// estimates, the band bounds, the analysis depth c and the strength x.
void MakeNoiseGains(const double v[16], const std::int32_t bounds[16], int c, double x,
                    std::int32_t thresholds[5], std::int32_t gains[1024]);
// The skin smoothing's gains by luminance for a flag.
void DermalisGains(std::int32_t flag, std::int32_t gains[1024]);
