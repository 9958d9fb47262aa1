// The numeric work of the hub tone computation: anchor positions on tone curves, a three-segment
// remap of a curve's input axis, inverse tables of curves, and RGB interpolation in colour grids
// on a uniform spacing or along the grid's own axis positions.
//
// All routines work on fixed-size tables in automatic storage; none allocates or fails. Every
// index they form stays inside its table whatever the data holds: grid inputs, axis positions,
// curve values and anchors are brought into the table's range before they are used, so
// out-of-range data gives bounded, if meaningless, results. Data within the ranges the colour
// data files promise (10-bit curves and axes, ascending axes, anchors within the curves) is
// computed exactly as the rules below say.
#pragma once

#include <cstdint>

#include "devicedb/qoro_color_data.h"

namespace qoro {

// Per channel: a0 = the first index whose entry is at most t0 (4,096 when none); a1 the first
// index from a0 on whose entry is at most t1; a2 likewise from a1 with t2. anchors[n] is the
// integer average of the three channels' an.
void FindToneAnchors(const ToneCurves4096& curves, int32_t t0, int32_t t1, int32_t t2,
                     int32_t anchors[3]);

// Remaps each channel's input axis in three linear segments joined at s0 and s2 around s1:
// below s0 with the low gain, from s0 to s2 with the middle gain, from s2 on with the high gain
// (n reads the old entry at the source index the segment gives; the high segment wins where the
// low and high segments overlap). The 4,096 variant leaves a channel whose three gains are all
// exactly 1.0 untouched; the 1,024 variant ends by putting 991 in place of every entry above 990.
void RemapToneCurves(ToneCurves4096& curves, int32_t s0, int32_t s1, int32_t s2,
                     const double low[3], const double middle[3], const double high[3]);
void RemapToneCurves(ToneCurves1024& curves, int32_t s0, int32_t s1, int32_t s2,
                     const double low[3], const double middle[3], const double high[3]);
// The 1,024-entry remap by the 4,096 variant's rules: unit-gain channels untouched, no cap.
void RemapToneCurvesUncapped(ToneCurves1024& curves, int32_t s0, int32_t s1, int32_t s2,
                             const double low[3], const double middle[3], const double high[3]);

// The inverse of each channel (10-bit value -> curve index), built outward from the middle of
// the curve: values between two neighbouring samples get the smaller of their indices, values
// beyond the curve's ends get the end indices, in the direction the second channel (G) runs.
void InvertToneCurves(const ToneCurves4096& curves, ToneCurves1024& inverse);
// The same on 1,024-entry curves, replacing them by their inverse.
void InvertToneCurves(ToneCurves1024& curves);

// Trilinear interpolation with grid point n standing for the value 32 n (inputs 0..991; others
// are clamped into it), rounded half up. The axis records are not read.
void LookupGrid32(const ColorGridBlock& grid, int32_t r, int32_t g, int32_t b, int32_t out[3]);
// The same on the 17-point blend table with spacing 64 (inputs 0..1,023, clamped).
void LookupBlendTable64(const ColorBlendTable& table, int32_t r, int32_t g, int32_t b,
                        int32_t out[3]);
// Trilinear interpolation along the grid's own axis positions (inputs clamped to the axis),
// truncated; the corner weights are halved until they sum to at most 131,072. A cell of zero
// width (axes not ascending) gives the cell's lower corner.
void LookupGridAxes(const ColorGridBlock& grid, int32_t r, int32_t g, int32_t b, int32_t out[3]);
void LookupBlendTableAxes(const ColorBlendTable& table, int32_t r, int32_t g, int32_t b,
                          int32_t out[3]);

// Conversion of a double to an integer toward zero, saturating at the int32 limits; NaN gives 0.
int32_t TruncToInt(double value);

}  // namespace qoro
