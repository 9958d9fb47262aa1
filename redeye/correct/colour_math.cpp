/*
 * Converts colours between RGB, luminance with two colour differences, and hue with chroma, and
 * multiplies 3 x 3 matrices. The functions keep no state and write only to their out arrays.
 */
#include "correct/colour_math.h"

#include <algorithm>
#include <cmath>

namespace irisweep {

void SetPoint(std::int32_t point[2], std::int16_t a, std::int16_t b) {
    point[0] = b;
    point[1] = a;
}

// Elements of out are written while a and b are still being read, so out must not overlap either
// of them.
void MultiplyMatrix(const double a[9], const double b[9], double out[9]) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) sum += a[3 * i + k] * b[3 * k + j];
            out[3 * i + j] = sum;
        }
    }
}

void TransformVector(const double m[9], const double v[3], double out[3]) {
    for (int i = 0; i < 3; ++i) {
        double sum = 0;
        for (int k = 0; k < 3; ++k) sum += m[3 * i + k] * v[k];
        out[i] = sum;
    }
}

void RgbToYcc(const double rgb[3], double out[3]) {
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    out[0] = 0.3 * r + 0.59 * g + 0.11 * b;
    out[1] = 0.7 * r - 0.59 * g - 0.11 * b;
    out[2] = -0.3 * r - 0.59 * g + 0.89 * b;
}

void YccToPolar(const double ycc[3], double out[3]) {
    out[0] = GetHue(ycc);
    out[1] = GetChroma(ycc);
    out[2] = ycc[0];
}

void PolarToYcc(const double polar[3], double out[3]) {
    double h = polar[0];
    if (h < 0)
        h += kEyeTwoPi;
    else if (h > kEyeTwoPi)
        h -= kEyeTwoPi;
    const double c = polar[1];
    out[0] = polar[2];
    out[1] = c * std::cos(h);
    out[2] = c * std::sin(h);
}

double GetChroma(const double ycc[3]) {
    return std::sqrt(ycc[1] * ycc[1] + ycc[2] * ycc[2]);
}

double GetHue(const double ycc[3]) {
    const double a = ycc[1], b = ycc[2];
    double angle;
    // The zero test avoids a division by zero. Grey, with both differences 0, gets -pi / 2 here
    // and is clamped to hue 0 at the end.
    if (a == 0)
        angle = b > 0 ? kEyeHalfPi : -kEyeHalfPi;
    else
        angle = std::atan(b / a);
    // atan covers only half a turn, so the signs pick the rest: (35, -15) gives -0.405 and becomes
    // 5.878.
    if (a < 0)
        angle += kEyePi;
    else if (b < 0)
        angle += kEyeTwoPi;
    return std::clamp(angle, 0.0, kEyeTwoPi);
}

}  // namespace irisweep
