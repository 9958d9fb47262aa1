// Double unsharp mask for 8-bit three-channel images (0x120 red first, 0x320 luminance and
// chroma; rows of exactly 3 x width bytes, top row first). Each pixel's 10-bit luminance Y is
// split by two low-passes, L with the wide mask L and ML with the narrower mask ML, into a base
// L, a middle band ML - L and a high band Y - ML. Each band is multiplied by a gain taken from a
// level table (by Y), a gain table (by the band's amplitude) and a power; the bands are added back
// onto the base and the change of luminance, in 8-bit units, is added to the three samples (to
// the first sample of a luminance-chroma pixel). Unity tables (128) and powers 1.0 change nothing.
//
// Images up to 2138 x 1536 in either orientation run on whole 16-bit planes; larger ones through
// windows of mask-L rows. Both give the same bytes; both accept dst == src.
#pragma once

#include <cstdint>

#include "kernel/loops/image_type.h"

constexpr int kYUsmDoubleMaxMask = 25;

struct YUsmDoubleBlock {
    std::int32_t maskLSize;
    std::int32_t maskL[kYUsmDoubleMaxMask];
    std::int32_t maskMLSize;
    std::int32_t maskML[kYUsmDoubleMaxMask];
    float midPower;
    std::int16_t midLevel[1024];
    std::int16_t midGain[2048];  // by ML - L + 1024
    float highPower;
    std::int16_t highLevel[1024];
    std::int16_t highGain[2048];  // by Y - ML + 1024
};

// The engine's profile parameter record (little-endian, 12,816 bytes): each mask has 64 slots, of
// which the first `size` are used.
struct YUsmDoubleParamRecord {
    std::int32_t maskLSize;
    std::int32_t maskL[64];
    std::int32_t maskMLSize;
    std::int32_t maskML[64];
    float midPower;
    std::int16_t midLevel[1024];
    std::int16_t midGain[2048];
    float highPower;
    std::int16_t highLevel[1024];
    std::int16_t highGain[2048];
};
static_assert(sizeof(YUsmDoubleParamRecord) == 12816);

// Copies the masks, powers and tables into a new block (released with DeleteKernelParam). A mask
// is an odd number 1..25 of non-negative coefficients with a positive sum, read as its centre and
// the coefficients to the right of it (each applied at both sides); mask ML is not longer than
// mask L. Codes: 201 type not 0x120 or 0x320; 202 holder, a mask or a table null, or a mask
// outside that model; 40. *holder is null on failure.
int CreateYUsmDouble(QoroImageType type, std::int32_t maskLSize, const std::int32_t* maskL,
                     std::int32_t maskMLSize, const std::int32_t* maskML, float midPower,
                     const std::int16_t* midLevel, const std::int16_t* midGain, float highPower,
                     const std::int16_t* highLevel, const std::int16_t* highGain,
                     YUsmDoubleBlock** holder);

// Codes: 201 type; 202 null pointer, width or height 0 or below either mask size; 40. dst is
// untouched on failure.
int ExecuteYUsmDouble(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width,
                      std::uint32_t height, QoroImageType type, const YUsmDoubleBlock* block);

// The path choice by size (after ExecuteYUsmDouble's checks).
int RunYUsmDouble(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width,
                  std::uint32_t height, QoroImageType type, const YUsmDoubleBlock& block);

// One path whatever the size, after ExecuteYUsmDouble's checks (for tests comparing the two):
// wholeImage true for the planes, false for the windows.
int RunYUsmDoublePath(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width,
                      std::uint32_t height, QoroImageType type, const YUsmDoubleBlock& block,
                      bool wholeImage);

// The change of an 8-bit sample of 128 for a pixel of luminance Y with low-passes L and ML: the
// detail D of one pixel (within -128..127).
int YUsmDoubleDetail(int Y, int L, int ML, const YUsmDoubleBlock& block);

// The path choice: true for the whole-image planes.
bool YUsmDoubleUsesWholeImage(std::uint32_t width, std::uint32_t height);

// Low-pass of one line of N values with edge replication: floor((c0 v[x] + sum over k of
// ck (v[x - k] + v[x + k])) / S), S = c0 + 2 sum ck. The masks 32, 64, 32 and 1, 3, 8, 15, 23,
// 28, 23, 15, 8, 3, 1 run as fixed filters, others by shift (S = 128) or division. `in` and
// `out` are read and written with their own steps, so a line may be a row or a column.
void LowPassYLine(const std::int16_t* in, std::ptrdiff_t inStep, std::int16_t* out,
                  std::ptrdiff_t outStep, int N, int maskSize, const std::int32_t* mask);
// The generic formula alone, for comparison with the fixed filters.
void LowPassYLineGeneric(const std::int16_t* in, std::ptrdiff_t inStep, std::int16_t* out,
                         std::ptrdiff_t outStep, int N, int maskSize, const std::int32_t* mask);
