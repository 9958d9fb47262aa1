// make_tone_tables: writes the constant tables of the hybrid tone loops (the density tables and
// the skin weight table) as a C++ source file. The tables are built by fixed rules from a few
// anchor values, so that the committed file can be regenerated and checked at any time:
//
// DensityTable12 (4096 entries, 8-bit density code of a 12-bit sample):
//   255 for 0..768; from (768, 255) through the anchors 820..2220 to (2245, 1) a monotone
//   piecewise cubic (Fritsch-Carlson), rounded to nearest; 1 for 2245..2448; 0 from 2449.
// DensityTable10 (1024 entries): entry x is DensityTable12[2x + 256].
// SkinWeightTable (256 x 256, row (G'-B')>>1 and column (R'-G')>>1, both -128..127):
//   the first non-zero column of each row is interpolated linearly (rounded to nearest) through
//   the anchor rows -128, -64, -16, 0, 16, 64 and 127; each profile row (-64, 0, 16, 32, 127) is
//   a monotone cubic through (its first non-zero column - 1, 0) and seven anchor samples at
//   columns 0, 16, 32, 48, 64, 96 and 127; other rows blend the two neighbouring profile rows
//   linearly by row index (rows below -64 take row -64's profile); each row is then 0 before its
//   first non-zero column, at least 1 from it on, at most 127 outside rows 10..127 and at most
//   128 everywhere, rounded to nearest.
//
// These tables are this build's own: a hybrid tone result made with them is not expected to
// match other builds byte for byte.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Point {
    double x, y;
};

// Monotone piecewise cubic Hermite interpolation (Fritsch-Carlson slopes with the usual
// shape-preserving end conditions). Outside the points the curve holds the end values.
class MonotoneCubic {
  public:
    explicit MonotoneCubic(std::vector<Point> p) : m_p(std::move(p)), m_m(m_p.size(), 0.0) {
        const std::size_t n = m_p.size();
        if (n < 2) return;
        std::vector<double> h(n - 1), d(n - 1);
        for (std::size_t k = 0; k + 1 < n; ++k) {
            h[k] = m_p[k + 1].x - m_p[k].x;
            d[k] = (m_p[k + 1].y - m_p[k].y) / h[k];
        }
        if (n == 2) {
            m_m[0] = m_m[1] = d[0];
            return;
        }
        for (std::size_t k = 1; k + 1 < n; ++k) {
            if (d[k - 1] * d[k] <= 0) continue;
            const double w1 = 2 * h[k] + h[k - 1], w2 = h[k] + 2 * h[k - 1];
            m_m[k] = (w1 + w2) / (w1 / d[k - 1] + w2 / d[k]);
        }
        m_m[0] = EndSlope(h[0], h[1], d[0], d[1]);
        m_m[n - 1] = EndSlope(h[n - 2], h[n - 3], d[n - 2], d[n - 3]);
    }

    double operator()(double x) const {
        if (x <= m_p.front().x) return m_p.front().y;
        if (x >= m_p.back().x) return m_p.back().y;
        std::size_t k = 0;
        while (x > m_p[k + 1].x) ++k;
        const double h = m_p[k + 1].x - m_p[k].x, t = (x - m_p[k].x) / h;
        const double t2 = t * t, t3 = t2 * t;
        return (2 * t3 - 3 * t2 + 1) * m_p[k].y + (t3 - 2 * t2 + t) * h * m_m[k] +
               (-2 * t3 + 3 * t2) * m_p[k + 1].y + (t3 - t2) * h * m_m[k + 1];
    }

  private:
    static double Sign(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }
    static double EndSlope(double h0, double h1, double d0, double d1) {
        double m = ((2 * h0 + h1) * d0 - h0 * d1) / (h0 + h1);
        if (Sign(m) != Sign(d0)) return 0;
        if (Sign(d0) != Sign(d1) && std::fabs(m) > 3 * std::fabs(d0)) return 3 * d0;
        return m;
    }

    std::vector<Point> m_p;
    std::vector<double> m_m;
};

// Strength of the skin weight refinement by the smaller chroma difference (0..20).
const std::vector<int> kNeutralStrength = {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
                                           116, 103, 90,  77,  64,  52,  39,  26,  13,  0};

int RoundNearest(double v) {
    return static_cast<int>(std::lround(v));
}

std::vector<int> MakeDensity12() {
    const MonotoneCubic curve({{768, 255},
                               {820, 227},
                               {920, 180},
                               {1020, 142},
                               {1120, 111},
                               {1220, 86},
                               {1320, 65},
                               {1420, 49},
                               {1520, 35},
                               {1620, 24},
                               {1720, 16},
                               {1820, 10},
                               {1920, 6},
                               {2020, 4},
                               {2120, 3},
                               {2220, 2},
                               {2245, 1}});
    std::vector<int> t(4096);
    for (int x = 0; x < 4096; ++x) {
        if (x <= 768)
            t[x] = 255;
        else if (x < 2245)
            t[x] = RoundNearest(curve(x));
        else if (x <= 2448)
            t[x] = 1;
        else
            t[x] = 0;
    }
    return t;
}

// First non-zero column by row, linear between the anchor rows.
int FirstColumn(int row) {
    static const int rows[] = {-128, -64, -16, 0, 16, 64, 127};
    static const int cols[] = {58, 24, 0, -6, -18, -61, -121};
    for (int k = 0; k + 1 < 7; ++k) {
        if (row > rows[k + 1]) continue;
        const double t = double(row - rows[k]) / (rows[k + 1] - rows[k]);
        return RoundNearest(cols[k] + t * (cols[k + 1] - cols[k]));
    }
    return cols[6];
}

struct ProfileRow {
    int row;
    int samples[7];
};

const int kSampleColumns[7] = {0, 16, 32, 48, 64, 96, 127};
const ProfileRow kProfiles[] = {
    {-64, {0, 0, 9, 41, 63, 84, 90}},         {0, {12, 100, 122, 124, 125, 126, 126}},
    {16, {30, 103, 127, 128, 128, 128, 128}}, {32, {44, 90, 123, 127, 128, 128, 128}},
    {127, {58, 66, 79, 100, 120, 128, 128}},
};

MonotoneCubic ProfileCurve(const ProfileRow& p) {
    std::vector<Point> pts;
    const int zero = FirstColumn(p.row) - 1;
    bool placed = false;
    for (int k = 0; k < 7; ++k) {
        if (!placed && zero < kSampleColumns[k]) {
            pts.push_back({double(zero), 0});
            placed = true;
        }
        if (kSampleColumns[k] != zero)
            pts.push_back({double(kSampleColumns[k]), double(p.samples[k])});
    }
    return MonotoneCubic(pts);
}

std::vector<int> MakeSkinWeights() {
    std::vector<MonotoneCubic> curves;
    for (const auto& p : kProfiles) curves.push_back(ProfileCurve(p));
    const int profiles = static_cast<int>(curves.size());
    std::vector<int> t(256 * 256);
    for (int row = -128; row <= 127; ++row) {
        int lo = 0, hi = 0;
        double blend = 0;
        if (row > kProfiles[0].row) {
            lo = 0;
            while (lo + 1 < profiles && row > kProfiles[lo + 1].row) ++lo;
            hi = std::min(lo + 1, profiles - 1);
            if (hi != lo)
                blend = double(row - kProfiles[lo].row) / (kProfiles[hi].row - kProfiles[lo].row);
        }
        const int first = FirstColumn(row);
        const int cap = (row >= 10) ? 128 : 127;
        for (int col = -128; col <= 127; ++col) {
            int v = 0;
            if (col >= first) {
                const double real = (1 - blend) * curves[lo](col) + blend * curves[hi](col);
                v = std::clamp(RoundNearest(real), 1, cap);
            }
            t[(row + 128) * 256 + (col + 128)] = v;
        }
    }
    return t;
}

// count values from v[from], 16 a line, each line starting with indent.
void WriteValues(std::FILE* f, const std::vector<int>& v, std::size_t from, std::size_t count,
                 const char* indent) {
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 16 == 0) std::fprintf(f, "\n%s", indent);
        std::fprintf(f, "%d,%s", v[from + i], i % 16 == 15 || i + 1 == count ? "" : " ");
    }
    std::fprintf(f, "\n");
}

int Usage(std::FILE* to, int rc) {
    std::fprintf(to,
                 "usage: make_tone_tables [--output FILE]\n"
                 "Writes the density tables and the skin weight table of the hybrid tone loops\n"
                 "as C++ source (imaging/engine/kernel/loops/tone_tables.cpp in the source tree)\n"
                 "to FILE, or to standard output without --output. Needs nothing else: no\n"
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
        std::fprintf(stderr, "make_tone_tables: unexpected argument \"%s\"; run with --help\n",
                     argv[i]);
        return 2;
    }
    std::FILE* f = output ? std::fopen(output, "w") : stdout;
    if (!f) {
        std::fprintf(stderr, "make_tone_tables: cannot write \"%s\": %s\n", output,
                     std::strerror(errno));
        return 1;
    }
    const std::vector<int> d12 = MakeDensity12();
    std::vector<int> d10(1024);
    for (int x = 0; x < 1024; ++x) d10[x] = d12[2 * x + 256];
    const std::vector<int> skin = MakeSkinWeights();

    std::fprintf(f,
                 "// Generated by imaging/engine/kernel/tools/make_tone_tables; do not edit.\n"
                 "// The rules that make these tables are described in that tool. They are this\n"
                 "// build's own tables: hybrid tone results made with them are not expected to\n"
                 "// match other builds byte for byte.\n"
                 "#include \"kernel/loops/tone_tables.h\"\n\n");
    std::fprintf(f, "const std::uint16_t DensityTable12[4096] = {");
    WriteValues(f, d12, 0, 4096, "    ");
    std::fprintf(f, "};\n\nconst std::uint16_t DensityTable10[1024] = {");
    WriteValues(f, d10, 0, 1024, "    ");
    std::fprintf(f, "};\n\nconst std::uint8_t NeutralStrengthTable[21] = {");
    WriteValues(f, kNeutralStrength, 0, 21, "    ");
    std::fprintf(f, "};\n\nconst std::uint8_t SkinWeightTable[256][256] = {\n");
    for (int r = 0; r < 256; ++r) {
        std::fprintf(f, "    // row %d\n    {", r - 128);
        WriteValues(f, skin, static_cast<std::size_t>(r) * 256, 256, "        ");
        std::fprintf(f, "    },\n");
    }
    std::fprintf(f, "};\n");
    const bool ok = !std::ferror(f);
    if (output && std::fclose(f) != 0) {
        std::fprintf(stderr, "make_tone_tables: cannot finish \"%s\"\n", output);
        return 1;
    }
    if (!ok) {
        std::fprintf(stderr, "make_tone_tables: writing the tables failed\n");
        return 1;
    }
    if (output) std::fprintf(stderr, "make_tone_tables: wrote %s\n", output);
    return 0;
}
