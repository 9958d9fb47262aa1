// presetta_tables: writes the density curves and the gamut limit of the image set-up library as
// C++ source. The curves and the limit are known only at sample points; this tool fills them in
// by fixed rules that pass through every sample exactly, so the committed table can be rebuilt
// and checked at any time:
//
//   presetta_tables imaging/setup/src/generated_tables.cpp
//
// Density curves: for each step, a monotone cubic (Fritsch-Carlson) through (0, 0) and the
// samples at 16, 32, 64, ..., 224, 254, 255, rounded to the nearest level.
//
// Gamut limit: the boundary of the RGB cube in the Cb/Cr plane of the table build (for luma Y
// and hue h, the largest chroma c at which Y + 1.402 Cr, Y - 0.34414 Cb - 0.71414 Cr and
// Y + 1.772 Cb all stay in 0..255), times a correction factor that is 1 at luma 1 and 255 and at
// the sampled lumas 64, 128 and 192 equals sample / boundary at the sampled hues. The factor runs
// along the hue by a periodic cubic (Catmull-Rom) through the eight sampled hues and along the
// luma linearly between the sampled lumas; the result is rounded and kept at least 1 (at most 2
// at luma 1 and 255, where the cube leaves almost no chroma), so every luma and hue has a
// positive limit that follows the cube's boundary smoothly.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "table_samples.h"

namespace {

using namespace presetta_tables;

// Monotone cubic interpolation through (x[i], y[i]).
std::vector<int> monotoneCurve(const int* xs, const int* ys, int n) {
    std::vector<double> d(n - 1), m(n);
    for (int i = 0; i < n - 1; ++i) d[i] = double(ys[i + 1] - ys[i]) / (xs[i + 1] - xs[i]);
    m[0] = d[0];
    m[n - 1] = d[n - 2];
    for (int i = 1; i < n - 1; ++i) m[i] = d[i - 1] * d[i] <= 0 ? 0 : (d[i - 1] + d[i]) / 2;
    for (int i = 0; i < n - 1; ++i) {
        if (d[i] == 0) {
            m[i] = m[i + 1] = 0;
            continue;
        }
        const double a = m[i] / d[i], b = m[i + 1] / d[i], s = a * a + b * b;
        if (s > 9) {
            const double t = 3 / std::sqrt(s);
            m[i] = t * a * d[i];
            m[i + 1] = t * b * d[i];
        }
    }
    std::vector<int> out(256);
    for (int v = 0; v < 256; ++v) {
        int i = 0;
        while (i < n - 2 && v > xs[i + 1]) ++i;
        const double h = xs[i + 1] - xs[i], t = (v - xs[i]) / h;
        const double t2 = t * t, t3 = t2 * t;
        const double y = (2 * t3 - 3 * t2 + 1) * ys[i] + (t3 - 2 * t2 + t) * h * m[i] +
                         (-2 * t3 + 3 * t2) * ys[i + 1] + (t3 - t2) * h * m[i + 1];
        out[v] = static_cast<int>(std::lround(y));
    }
    return out;
}

// The chroma at which the first channel leaves 0..255, in the direction of hue h.
double cubeBoundary(int luma, int hue) {
    const double a = hue * 3.14159265358979 / 180.0, cb = std::cos(a), cr = std::sin(a);
    const double k[3] = {1.402 * cr, -0.34414 * cb - 0.71414 * cr, 1.772 * cb};
    double c = 1e9;
    for (double kc : k) {
        if (kc > 1e-12) c = std::min(c, (255.0 - luma) / kc);
        if (kc < -1e-12) c = std::min(c, luma / -kc);
    }
    return c;
}

// Periodic Catmull-Rom through eight values at 0, 45, ..., 315 degrees.
double alongHue(const double* f, int hue) {
    const int i = hue / 45;
    const double t = (hue % 45) / 45.0;
    const double p0 = f[(i + 7) % 8], p1 = f[i], p2 = f[(i + 1) % 8], p3 = f[(i + 2) % 8];
    return 0.5 * (2 * p1 + (-p0 + p2) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t +
                  (-p0 + 3 * p1 - 3 * p2 + p3) * t * t * t);
}

std::vector<std::vector<int>> gamutLimit() {
    double factor[3][8];
    for (int l = 0; l < 3; ++l)
        for (int s = 0; s < 8; ++s)
            factor[l][s] = kGamutSamples[l][s] / cubeBoundary(kGamutLumas[l], 45 * s);
    std::vector<std::vector<int>> rows(255, std::vector<int>(360));
    for (int luma = 1; luma <= 255; ++luma)
        for (int hue = 0; hue < 360; ++hue) {
            // Factor at the neighbouring sampled lumas (1 at both ends of the scale).
            const int knots[5] = {1, 64, 128, 192, 255};
            double fk[5] = {1, 0, 0, 0, 1};
            for (int l = 0; l < 3; ++l) fk[l + 1] = alongHue(factor[l], hue);
            int j = 0;
            while (j < 3 && luma > knots[j + 1]) ++j;
            const double t = double(luma - knots[j]) / (knots[j + 1] - knots[j]);
            const double f = fk[j] + (fk[j + 1] - fk[j]) * t;
            const long v = std::lround(cubeBoundary(luma, hue) * f);
            // At both ends of the luma scale almost no colour fits the cube: at most 2 there.
            const long cap = luma == 1 || luma == 255 ? 2 : 255;
            rows[luma - 1][hue] = static_cast<int>(std::max(1L, std::min(cap, v)));
        }
    return rows;
}

void writeRows(FILE* out, const std::vector<int>& row) {
    for (size_t i = 0; i < row.size(); i += 16) {
        std::fputs("     ", out);
        for (size_t j = i; j < i + 16 && j < row.size(); ++j) std::fprintf(out, " %d,", row[j]);
        std::fputs("\n", out);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::printf(
            "usage: presetta_tables OUTPUT.cpp\n"
            "Writes the density curves and the gamut limit of the image set-up library as C++\n"
            "source (the rules are described at the top of this tool's source). Needs nothing\n"
            "else; the station's copy is imaging/setup/src/generated_tables.cpp.\n");
        return argc == 2 ? 0 : 2;
    }
    FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::fprintf(stderr, "presetta_tables: cannot write %s\n", argv[1]);
        return 1;
    }
    std::fputs(
        "// Generated by imaging/setup/tools/presetta_tables.cpp: do not edit; rebuild with the "
        "tool.\n#include \"color.h\"\n\n// clang-format off\nnamespace presetta {\n\nconst uint8_t "
        "kDensityCurves[15][256] = {\n",
        out);
    for (int s = 0; s < 15; ++s) {
        int ys[11] = {0};
        std::memcpy(ys + 1, kCurveSamples[s], sizeof kCurveSamples[s]);
        std::fprintf(out, "    {  // step %+d\n", s - 7);
        writeRows(out, monotoneCurve(kCurveInputs, ys, 11));
        std::fputs("    },\n", out);
    }
    std::fputs("};\n\nconst uint8_t kGamutLimit[255][360] = {\n", out);
    const auto rows = gamutLimit();
    for (int l = 0; l < 255; ++l) {
        std::fprintf(out, "    {  // luma %d\n", l + 1);
        writeRows(out, rows[l]);
        std::fputs("    },\n", out);
    }
    std::fputs("};\n\n}  // namespace presetta\n// clang-format on\n", out);
    std::printf("presetta_tables: wrote %s (15 density curves, 255 x 360 gamut limit)\n", argv[1]);
    return std::fclose(out) == 0 ? 0 : 1;
}
