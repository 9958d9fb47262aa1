// Luminance unsharp mask. Each pixel's 10-bit luminance Y (weights 19, 38, 7 for red, green,
// blue) is low-passed with a separable mask of M coefficients (units of 1/128) to L, and one
// detail value, level[Y] x product[Y - L + 1024] scaled back to sample units, is added to the
// colour samples (to the first sample only of a luminance-chroma pixel). The level table weights
// the detail by brightness; the product table holds the difference times the gain curve times the
// strength (gain factor - 1).
//
// MakeYUsmTables builds the caller's two curve tables (1024 and 2048 int16 entries, curve value x
// 128) from breakpoint curves; CreateYUsm turns a mask, a gain factor and the curve tables into a
// YUsmState; ExecuteYUsm sharpens a whole image, in place or into a buffer of the same layout;
// DeleteYUsm frees the state. Accepted images: 1, 3 or 4 channels of 8 to 14 bits, layouts 0
// (one channel), 0x100, 0x200, 0x300 (three) and 0x1000, 0x1100 (four), variant 0, any row
// alignment and order (rows are processed in memory order).
#pragma once

#include <cstdint>

#include "kernel/loops/image_type.h"

struct YUsmCurvePoint {
    double x;
    double y;
};
static_assert(sizeof(YUsmCurvePoint) == 16);

constexpr int kYUsmMaxMask = 64;
constexpr int kYUsmLevelEntries = 1024;
constexpr int kYUsmGainEntries = 2048;

struct YUsmState {
    std::int32_t maskSize;
    std::int32_t coef[kYUsmMaxMask];
    std::int32_t level[kYUsmLevelEntries];
    // Entry i + 1024 = i x gain curve entry x (gain factor - 1) x S, S = 2^(depth - 10) above
    // 10 bits, else 1.
    std::int32_t gain[kYUsmGainEntries];
};
static_assert(sizeof(YUsmState) == 4 * (1 + 64 + 1024 + 2048));

// Level curve x in 0..1 (1.0 is luminance 1024), gain curve x in -1..1 (a difference of 1024);
// x strictly increasing; y written x 128. Codes: 116 null table or curve, 124 a count of 0, 125
// bad level curve, 126 bad gain curve, the type codes of CheckYUsmType. Nothing is written on
// failure. A curve of one point leaves its table as it was.
int MakeYUsmTables(QoroImageType type, std::int32_t levelCount, const YUsmCurvePoint* levelCurve,
                   std::int32_t gainCount, const YUsmCurvePoint* gainCurve,
                   std::int16_t* levelTable, std::int16_t* gainCurveTable);

// On success *holder owns a new state; on failure it is null. Codes: 116 holder null or
// coefficients null with a positive size, 122 mask size outside 1..64, 123 a table null, 40,
// the type codes.
int CreateYUsm(QoroImageType type, std::int32_t maskSize, const std::int32_t* coefficients,
               float gainFactor, const std::int16_t* levelTable, const std::int16_t* gainCurveTable,
               YUsmState** holder);

// Codes: 116 null pointer, 117 width or height below M, 122 M of 0, the type codes, 40. dst is
// untouched on failure.
int ExecuteYUsm(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                QoroImageType type, const YUsmState* state);

// 116 for a null holder; else frees the state (if any), clears *holder and returns 0.
int DeleteYUsm(YUsmState** holder);

// 118 channels not 1, 3 or 4; 119 more than 14 bits; 120 layout not fitting the channels; 121
// variant not 0; the decoder's 129..134 first.
int CheckYUsmType(QoroImageType type);

// The table builder behind MakeYUsmTables (no type check).
int BuildYUsmTables(std::int32_t levelCount, const YUsmCurvePoint* levelCurve,
                    std::int32_t gainCount, const YUsmCurvePoint* gainCurve,
                    std::int16_t* levelTable, std::int16_t* gainCurveTable);
