// The smoothing pyramid: removes small-amplitude detail from a signed 16-bit plane of 10-bit
// values by multi-scale coring. The plane (times 32: five fractional bits) is reduced into n
// coarser levels with the 5-tap filter (3, 16, 26, 16, 3) / 64; each level is expanded back to
// full resolution with cubic B-spline weights; the differences between adjacent expanded levels
// pass through a per-level coring curve that is linear with slope f up to the threshold t and
// then saturates towards 16 f t; their sum, scaled by a gain looked up at the pixel's luminance
// (from the plane given at creation), is subtracted from the pixel.
//
// One pyramid serves one execution at a time: each execution rewrites its levels, coring table
// and gains.
#pragma once

#include <cstdint>

struct SmoothPyramidLevel {
    std::int16_t* plane;
    std::int32_t width;
    std::int32_t height;
};

struct SmoothPyramid {
    std::int16_t* copy;  // the plane given at creation (0..1023): the gain index
    std::int32_t width, height;
    std::int32_t levels;            // n: 4 or 5
    float factors[5];               // coring slope of each level, finest first
    double strength;                // multiplies the gains at each execution
    SmoothPyramidLevel level[5];    // level i + 1: width / 2^(i+1) x height / 2^(i+1), rounded up
    std::int16_t coring[65536][5];  // by difference + 32768, the five levels side by side
    std::int32_t gain[1024];
};

// null when n is outside 4..5, the plane or the factors are null, width or height is below
// (4 << n) | 1 (65 for 4 levels, 129 for 5), or memory is short.
SmoothPyramid* CreateSmoothPyramid(const std::int16_t* plane, std::uint32_t width,
                                   std::uint32_t height, std::uint32_t n, const float* levelFactors,
                                   double strength);

// Smooths in into out (out may be in); in is multiplied by 32 on the way and no longer holds the
// caller's values afterwards. thresholds: one per level (0..32767); gains: 1024 entries by
// luminance, 16 subtracting the cored detail at full weight. 266 for a null pointer, 40 when
// work memory is short, else 0.
int ExecuteSmoothPyramid(SmoothPyramid* pyramid, std::int16_t* in, std::int16_t* out,
                         const std::int32_t* thresholds, const std::int32_t* gains);

// Frees the pyramid and its planes; null is ignored.
void DeleteSmoothPyramid(SmoothPyramid* pyramid);

// dst = the plane reduced to (width + 1) / 2 x (height + 1) / 2 by the 5-tap filter, rows first,
// each pass truncated, the ends repeated. 0, or 40 when its row ring cannot be allocated.
int PyramidReduce(const std::int16_t* src, std::int16_t* dst, std::int32_t width,
                  std::int32_t height);

// The building blocks, for tests.
void ReducePyramidRow(const std::int16_t* in, std::int16_t* out, std::int32_t n);
// Weights of one phase of the expansion by P = 2^k (they sum to exactly 32768).
void ExpansionWeights(int P, int phase, std::int32_t w[4]);
// Expands coarse row c (cw samples) by P = 2^k to W samples.
void ExpandPyramidRow(const std::int16_t* c, std::int32_t cw, std::int16_t* out, std::int32_t W,
                      int k);
// The coring curve of one level into column `level` of table.
void BuildCoringTable(std::int16_t (*table)[5], int level, float factor, std::int32_t threshold);
