// make_eye_tone_curves: writes the tone curves of the red-eye correction's working colour space
// (EyeToneCurves) and their inverse (InverseToneCurves) as a C++ source file.
//
// Only every sixteenth value of each curve is fixed (the samples below); the values between
// them are this project's own, made by fixed rules so that the committed file can be rebuilt
// and checked at any time:
//
// Forward curve of a channel: a monotone piecewise cubic (Fritsch-Carlson slopes) through the
// 17 forward samples and through the 17 inverse samples read backwards (inverse u -> v gives
// the point (v, u)), leaving out a backward point whose input lies within the channel's
// round-trip bound (3, 2, 3) of a forward sample's input; rounded half up; then G and B raised
// to at least R - 7, which keeps a grey pixel's redness weight in the neutral cells.
// Inverse curve: the same interpolation through the inverse samples, each value clamped into
// the interval the round-trip bound allows for it (every v with forward(v) = u must come back
// within the bound), then made non-decreasing.
//
// The tool refuses to write anything unless the curves meet every sample, run non-decreasing
// from 1 (inverse 0) to 255, come back within the round-trip bound, weigh every grey pixel 53
// to 65 in the redness table and weigh (255, 0, 0) 219 and (120, 80, 80) 98.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "correct/redness_table.h"
#include "correct/rounding.h"

namespace {

constexpr int kSamples = 17;
constexpr int kSampleInput[kSamples] = {0,   16,  32,  48,  64,  80,  96,  112, 128,
                                        144, 160, 176, 192, 208, 224, 240, 255};
constexpr int kForward[3][kSamples] = {
    {1, 43, 57, 69, 81, 92, 101, 108, 115, 121, 128, 136, 145, 157, 176, 223, 255},
    {1, 38, 55, 67, 78, 86, 94, 102, 110, 119, 128, 138, 150, 164, 183, 226, 255},
    {1, 55, 68, 77, 86, 94, 101, 107, 114, 121, 128, 137, 148, 160, 178, 226, 255}};
constexpr int kInverse[3][kSamples] = {
    {0, 5, 9, 22, 43, 64, 88, 123, 161, 192, 212, 225, 233, 238, 241, 248, 255},
    {0, 6, 13, 25, 45, 70, 101, 133, 161, 185, 204, 219, 231, 237, 239, 248, 255},
    {0, 3, 6, 10, 27, 55, 87, 125, 162, 188, 209, 223, 232, 236, 239, 247, 255}};
constexpr int kRoundTrip[3] = {3, 2, 3};
constexpr const char* kChannel[3] = {"R", "G", "B"};

using Curve = std::vector<int>;

struct Point {
    double x, y;
};

// Fritsch-Carlson: three-point slopes, set to 0 at a flat or turning secant, then scaled down
// where (alpha, beta) leaves the circle of radius 3, which keeps every piece monotone.
class FritschCarlson {
  public:
    explicit FritschCarlson(std::vector<Point> p) : m_p(std::move(p)), m_slope(m_p.size()) {
        const std::size_t n = m_p.size();
        std::vector<double> secant(n - 1);
        for (std::size_t k = 0; k + 1 < n; ++k)
            secant[k] = (m_p[k + 1].y - m_p[k].y) / (m_p[k + 1].x - m_p[k].x);
        m_slope[0] = secant[0];
        m_slope[n - 1] = secant[n - 2];
        for (std::size_t k = 1; k + 1 < n; ++k)
            m_slope[k] = secant[k - 1] * secant[k] <= 0 ? 0 : (secant[k - 1] + secant[k]) / 2;
        for (std::size_t k = 0; k + 1 < n; ++k) {
            if (secant[k] == 0) {
                m_slope[k] = m_slope[k + 1] = 0;
                continue;
            }
            const double a = m_slope[k] / secant[k], b = m_slope[k + 1] / secant[k];
            const double r = a * a + b * b;
            if (r > 9) {
                const double tau = 3 / std::sqrt(r);
                m_slope[k] = tau * a * secant[k];
                m_slope[k + 1] = tau * b * secant[k];
            }
        }
    }

    double At(double x) const {
        std::size_t k = 0;
        while (k + 2 < m_p.size() && x > m_p[k + 1].x) ++k;
        const double h = m_p[k + 1].x - m_p[k].x, t = (x - m_p[k].x) / h;
        const double t2 = t * t, t3 = t2 * t;
        return (2 * t3 - 3 * t2 + 1) * m_p[k].y + (t3 - 2 * t2 + t) * h * m_slope[k] +
               (-2 * t3 + 3 * t2) * m_p[k + 1].y + (t3 - t2) * h * m_slope[k + 1];
    }

  private:
    std::vector<Point> m_p;
    std::vector<double> m_slope;
};

bool Fail(const std::string& what) {
    std::fprintf(stderr, "make_eye_tone_curves: %s\n", what.c_str());
    return false;
}

Curve Sampled(const FritschCarlson& f) {
    Curve c(256);
    for (int v = 0; v < 256; ++v) c[v] = std::clamp(irisweep::RoundedInt(f.At(v)), 0, 255);
    return c;
}

bool ForwardCurve(int ch, Curve* out) {
    std::vector<Point> p;
    for (int k = 0; k < kSamples; ++k)
        p.push_back({double(kSampleInput[k]), double(kForward[ch][k])});
    for (int k = 0; k < kSamples; ++k) {
        const int input = kInverse[ch][k];
        const bool nearSample =
            std::any_of(std::begin(kSampleInput), std::end(kSampleInput),
                        [&](int x) { return std::abs(x - input) <= kRoundTrip[ch]; });
        if (!nearSample) p.push_back({double(input), double(kSampleInput[k])});
    }
    std::sort(p.begin(), p.end(), [](const Point& a, const Point& b) { return a.x < b.x; });
    for (std::size_t k = 1; k < p.size(); ++k)
        if (p[k].x == p[k - 1].x || p[k].y < p[k - 1].y)
            return Fail(std::string("the points of curve ") + kChannel[ch] + " are not monotone");
    *out = Sampled(FritschCarlson(p));
    return true;
}

Curve InverseCurve(int ch, const Curve& forward) {
    std::vector<Point> p;
    for (int k = 0; k < kSamples; ++k)
        p.push_back({double(kSampleInput[k]), double(kInverse[ch][k])});
    Curve c = Sampled(FritschCarlson(p));
    for (int u = 0; u < 256; ++u) {
        int lo = 0, hi = 255;
        for (int v = 0; v < 256; ++v) {
            if (forward[v] != u) continue;
            lo = std::max(lo, v - kRoundTrip[ch]);
            hi = std::min(hi, v + kRoundTrip[ch]);
        }
        if (lo <= hi) c[u] = std::clamp(c[u], lo, hi);
        if (u > 0) c[u] = std::max(c[u], c[u - 1]);
    }
    return c;
}

bool Monotone(const Curve& c, int first, const char* what, int ch) {
    if (c[0] != first || c[255] != 255)
        return Fail(std::string(what) + " " + kChannel[ch] + " does not run from " +
                    std::to_string(first) + " to 255");
    for (int v = 1; v < 256; ++v)
        if (c[v] < c[v - 1])
            return Fail(std::string(what) + " " + kChannel[ch] + " falls at " + std::to_string(v));
    return true;
}

int RednessWeight(const Curve* f, int r, int g, int b) {
    const int rt = f[0][r], gt = f[1][g], bt = f[2][b];
    return irisweep::RednessTable[(rt - bt + 256) >> 3][(rt - gt + 256) >> 3];
}

bool Check(const Curve* f, const Curve* inv) {
    for (int ch = 0; ch < 3; ++ch) {
        for (int k = 0; k < kSamples; ++k) {
            if (f[ch][kSampleInput[k]] != kForward[ch][k] ||
                inv[ch][kSampleInput[k]] != kInverse[ch][k])
                return Fail(std::string("curve ") + kChannel[ch] + " misses its sample at " +
                            std::to_string(kSampleInput[k]));
        }
        if (!Monotone(f[ch], 1, "curve", ch) || !Monotone(inv[ch], 0, "inverse curve", ch))
            return false;
        for (int v = 0; v < 256; ++v)
            if (std::abs(inv[ch][f[ch][v]] - v) > kRoundTrip[ch])
                return Fail(std::string("curve ") + kChannel[ch] + " does not come back at " +
                            std::to_string(v));
    }
    for (int v = 0; v < 256; ++v) {
        const int w = RednessWeight(f, v, v, v);
        if (w < 53 || w > 65)
            return Fail("grey " + std::to_string(v) + " weighs " + std::to_string(w));
    }
    if (RednessWeight(f, 255, 0, 0) != 219 || RednessWeight(f, 120, 80, 80) != 98)
        return Fail("the red test pixels do not weigh 219 and 98");
    return true;
}

void AppendCurves(std::string* out, const char* name, const Curve* c) {
    *out += std::string("const std::uint8_t ") + name + "[3][256] = {\n";
    for (int ch = 0; ch < 3; ++ch) {
        *out += std::string("    // ") + kChannel[ch] + "\n    {";
        for (int v = 0; v < 256; ++v) {
            if (v % 16 == 0) *out += "\n        ";
            *out += std::to_string(c[ch][v]) + (v % 16 == 15 ? "," : ", ");
        }
        *out += "\n    },\n";
    }
    *out += "};\n";
}

std::string Source(const Curve* forward, const Curve* inverse) {
    std::string s =
        "// Generated by redeye/tools/make_eye_tone_curves; do not edit.\n"
        "// The curves meet their samples at every sixteenth input; the values between\n"
        "// them follow the rules described in that tool and are this project's own.\n"
        "#include \"correct/eye_records.h\"\n\n"
        "namespace irisweep {\n\n";
    AppendCurves(&s, "EyeToneCurves", forward);
    s += "\n";
    AppendCurves(&s, "InverseToneCurves", inverse);
    s += "\n}  // namespace irisweep\n";
    return s;
}

// Writes the text to the file, or to standard output without one; false after telling why.
bool Emit(const std::string& text, const char* path) {
    std::FILE* f = path ? std::fopen(path, "w") : stdout;
    if (!f) return Fail(std::string("cannot write \"") + path + "\": " + std::strerror(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const bool closed = path ? std::fclose(f) == 0 : std::fflush(f) == 0;
    if (!written || !closed)
        return Fail(std::string("writing ") + (path ? path : "the curves") + " failed");
    if (path) std::fprintf(stderr, "make_eye_tone_curves: wrote %s\n", path);
    return true;
}

int Usage(std::FILE* to, int rc) {
    std::fprintf(to,
                 "usage: make_eye_tone_curves [--output FILE]\n"
                 "Writes the red-eye correction's tone curves and inverse tone curves as C++\n"
                 "source (redeye/correct/eye_tone_tables.cpp in the source tree) to FILE, or to\n"
                 "standard output without --output, after checking them. Needs nothing else: no\n"
                 "station root, no environment variables, no input files.\n");
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    const char* output = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return Usage(stdout, 0);
        if (!std::strcmp(argv[i], "--output") && i + 1 < argc && !output) {
            output = argv[++i];
            continue;
        }
        std::fprintf(stderr, "make_eye_tone_curves: unexpected argument \"%s\"; run with --help\n",
                     argv[i]);
        return 2;
    }
    Curve forward[3], inverse[3];
    for (int ch = 0; ch < 3; ++ch)
        if (!ForwardCurve(ch, &forward[ch])) return 1;
    for (int ch = 1; ch < 3; ++ch)
        for (int v = 0; v < 256; ++v) forward[ch][v] = std::max(forward[ch][v], forward[0][v] - 7);
    for (int ch = 0; ch < 3; ++ch) inverse[ch] = InverseCurve(ch, forward[ch]);
    if (!Check(forward, inverse)) return 1;
    return Emit(Source(forward, inverse), output) ? 0 : 1;
}
