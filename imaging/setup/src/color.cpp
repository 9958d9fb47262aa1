// Colour-space conversions and the linear-light tables.
#include "color.h"

#include <cmath>

namespace presetta {

namespace {

// Converts single colours between sRGB levels, XYZ, L*a*b* and YCbCr, and builds two lookup tables
// between 8-bit levels and linear light. The tables are filled on the first call of Light() and
// stay constant afterwards; the conversions keep no state. The Lab path runs SrgbToXyz, XyzToLab,
// LabToXyz, XyzToSrgb, and stays in double until the last step rounds and limits to 0..255.
struct LightTables {
    float linear[256];
    uint8_t encode[1024];
    LightTables() {
        for (int v = 0; v < 256; ++v) {
            const double V = v / 255.0;
            const double L = V < 0.018 ? V / 4.5 : std::pow((V + 0.099) / 1.099, 1.0 / 0.45);
            linear[v] = static_cast<float>(std::round(L * 1e6) / 1e6);
        }
        for (int x = 0; x < 1024; ++x) {
            const double L = x / 1023.0;
            const double E = L < 0.018 ? 4.5 * L : 1.099 * std::pow(L, 0.45) - 0.099;
            encode[x] = static_cast<uint8_t>(std::lround(255.0 * E));
        }
    }
};

const LightTables& Light() {
    // Built by the first caller; the language makes later or concurrent callers wait for the
    // finished tables.
    static const LightTables t;
    return t;
}

double linearise(int v) {
    const double c = v / 255.0;
    return c > 0.04045 ? std::pow((c + 0.055) / 1.055, 2.4) : c / 12.92;
}

int encodeLevel(double c) {
    c = c > 0.0031308 ? 1.055 * std::pow(c, 1.0 / 2.4) - 0.055 : 12.92 * c;
    const double level = std::trunc(255.0 * c + 0.5);
    // The negated test sends NaN to 0 before the cast to int, which is undefined for it.
    if (!(level >= 1.0)) return 0;  // also NaN
    if (level > 255.0) return 255;
    return static_cast<int>(level);
}

double labF(double t) {
    return t > 0.008856 ? std::cbrt(t) : 7.78 * t + 16.0 / 116.0;
}

double labFInverse(double f) {
    const double cube = f * f * f;
    // Choosing by the cube puts the switch at the same t as labF, so each branch undoes its
    // counterpart.
    return cube > 0.008856 ? cube : (f - 16.0 / 116.0) / 7.78;
}

}  // namespace

const float* LinearTable() {
    return Light().linear;
}

const uint8_t* EncodeTable() {
    return Light().encode;
}

YCbCrInt ToYCbCrInt(int r, int g, int b) {
    // The luma weights add up to 1024 and each chroma row to 0, so a grey of 200 gives exactly
    // (200, 0, 0). The shift rounds negative sums down: (0, 1, 0) has cb = -339 >> 10 = -1.
    return {(306 * r + 601 * g + 117 * b) >> 10, (-173 * r - 339 * g + 512 * b) >> 10,
            (512 * r - 429 * g - 83 * b) >> 10};
}

YCbCrF ToYCbCr(double r, double g, double b) {
    return {double{0.299f} * r + double{0.587f} * g + double{0.114f} * b,
            double{-0.1687f} * r - double{0.3313f} * g + double{0.5f} * b,
            double{0.5f} * r - double{0.4187f} * g - double{0.0813f} * b};
}

void FromYCbCr(double y, double cb, double cr, double* r, double* g, double* b) {
    *r = y + double{1.402f} * cr;
    *g = y - double{0.34414f} * cb - double{0.71414f} * cr;
    *b = y + double{1.772f} * cb;
}

void SrgbToXyz(int r, int g, int b, double* x, double* y, double* z) {
    const double lr = linearise(r), lg = linearise(g), lb = linearise(b);
    *x = 0.4124 * lr + 0.3576 * lg + 0.1805 * lb;
    *y = 0.2126 * lr + 0.7152 * lg + 0.0722 * lb;
    *z = 0.0193 * lr + 0.1192 * lg + 0.9505 * lb;
}

void XyzToSrgb(double x, double y, double z, int* r, int* g, int* b) {
    *r = encodeLevel(3.2406 * x - 1.5372 * y - 0.4986 * z);
    *g = encodeLevel(-0.9689 * x + 1.8758 * y + 0.0415 * z);
    *b = encodeLevel(0.0557 * x - 0.2040 * y + 1.0570 * z);
}

void XyzToLab(double x, double y, double z, double* l, double* a, double* bb) {
    const double fx = labF(x / 0.9505), fy = labF(y / 1.0), fz = labF(z / 1.089);
    *l = y > 0.008856 ? 116.0 * fy - 16.0 : 903.29 * y;
    *a = 500.0 * (fx - fy);
    *bb = 200.0 * (fy - fz);
}

void LabToXyz(double l, double a, double bb, double* x, double* y, double* z) {
    double fy, yy;
    // The limit is 903.29 * 0.008856, the lightness at which XyzToLab changes formula. Below it, y
    // comes straight from l and fy is rebuilt from y.
    if (l <= 7.99953624) {
        yy = l / 903.29;
        fy = 7.78 * yy + 16.0 / 116.0;
    } else {
        fy = (l + 16.0) / 116.0;
        yy = fy * fy * fy;
    }
    *x = 0.9505 * labFInverse(a / 500.0 + fy);
    *y = yy;
    *z = 1.089 * labFInverse(fy - bb / 200.0);
}

}  // namespace presetta
