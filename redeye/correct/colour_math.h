// Colour and matrix arithmetic of the correction core, in doubles: a luminance/colour-difference
// split (Y, R - Y, B - Y) with its polar form (hue, chroma, Y) and 3 x 3 matrix products.
// Matrices are stored row by row (element (i, j) at index 3 i + j).
//
// The angle constants are written with these digits and no others: pi 3.14159265, 2 pi
// 6.2831853, pi / 2 1.570796325. A hue therefore lies in 0 .. 6.2831853, 0 along the positive
// R - Y axis, growing towards positive B - Y.
#pragma once

#include <cstdint>

namespace irisweep {

constexpr double kEyePi = 3.14159265;
constexpr double kEyeTwoPi = 6.2831853;
constexpr double kEyeHalfPi = 1.570796325;

// point[0] = b, point[1] = a.
void SetPoint(std::int32_t point[2], std::int16_t a, std::int16_t b);
// out = A x B.
void MultiplyMatrix(const double a[9], const double b[9], double out[9]);
// out = M v.
void TransformVector(const double m[9], const double v[3], double out[3]);
// Y = 0.3 R + 0.59 G + 0.11 B, then R - Y and B - Y.
void RgbToYcc(const double rgb[3], double out[3]);
// (hue, chroma, Y).
void YccToPolar(const double ycc[3], double out[3]);
// Back from (hue, chroma, Y); a hue outside 0 .. 2 pi is brought into range once.
void PolarToYcc(const double polar[3], double out[3]);
double GetChroma(const double ycc[3]);
double GetHue(const double ycc[3]);

}  // namespace irisweep
