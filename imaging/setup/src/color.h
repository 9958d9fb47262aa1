// Constant tables and colour-space conversions shared by the analysis and the table build.
#pragma once

#include <cstdint>

namespace presetta {

// Print densities (x 1000) of the 8-bit levels: 2230 at level 0 down to 100 at level 255.
extern const int16_t kLevelDensity[256];
// The zones of the 128 x 92 analysis thumbnail, one byte per 4 x 4 cell, 32 x 23 row-major:
// 0 corner, 1 outer ring, 2 middle ring, 3 centre.
extern const uint8_t kZoneMap[23][32];

// The 15 density curves, curve s + 7 for the step s = -7..7 (7 is the identity).
extern const uint8_t kDensityCurves[15][256];
// The largest chroma in the Cb/Cr plane of the table build for luma 1..255 (row luma - 1) and
// hue in whole degrees (0 = +Cb, 90 = +Cr).
extern const uint8_t kGamutLimit[255][360];

// Linear light of each level (the video transfer's inverse, rounded to 6 decimals) and the
// transfer itself on 1024 steps.
const float* LinearTable();    // 256 entries
const uint8_t* EncodeTable();  // 1024 entries

// Integer YCbCr of the analysis thumbnail (arithmetic shifts).
struct YCbCrInt {
    int y, cb, cr;
};
YCbCrInt ToYCbCrInt(int r, int g, int b);

// Floating (JFIF) YCbCr: single-precision coefficients, sums in double.
struct YCbCrF {
    double y, cb, cr;
};
YCbCrF ToYCbCr(double r, double g, double b);
void FromYCbCr(double y, double cb, double cr, double* r, double* g, double* b);

// sRGB levels <-> CIE XYZ (white 0.9505, 1.0, 1.089) <-> CIE L*a*b*.
void SrgbToXyz(int r, int g, int b, double* x, double* y, double* z);
void XyzToSrgb(double x, double y, double z, int* r, int* g, int* b);
void XyzToLab(double x, double y, double z, double* l, double* a, double* bb);
void LabToXyz(double l, double a, double bb, double* x, double* y, double* z);

}  // namespace presetta
