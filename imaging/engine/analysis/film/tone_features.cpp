// The two measurement passes of the exposure classification over the converted sampled image.
// A pass sees the pixels whose mask word is 0; pass 0 all of them, pass 1 the near-neutral ones.
// A pass without counted pixels, and a ratio whose divisor is 0, give 0.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "film/tone_class.h"
#include "setuprecords/setup_curves.h"

namespace qoro {
namespace {

constexpr int kLumaBins = 3 * kDensityCodes;

double Ratio(double a, double b) {
    return b == 0.0 ? 0.0 : a / b;
}

// The pixels' levels are summed in integers: a partial sum of 12-bit levels over any picture of
// 16-bit sides is an integer far below 2^53, which a double holds exactly as well, so the sums
// and their means are those of double sums, without a conversion and a rounding add a level.
double Mean(std::int64_t sum, std::int32_t count) {
    return Ratio(static_cast<double>(sum), count);
}

struct Means {
    double r = 0.0, g = 0.0, b = 0.0;
    double S() const { return r + g + b; }
};

// The 1 % points of the counted pixels' channel histograms.
struct Points {
    std::int32_t hi[3];
    std::int32_t lo[3];
};

// Where a pass writes its features.
struct Slots {
    int first;     // 0..18
    int centre;    // centre, zones, bands, hue sectors (19..77 of pass 0)
    int transm;    // transmittance (78..83 of pass 0)
    int range;     // luminance range
    bool neutral;  // the pass-1-only features 103, 104, 164
};
constexpr Slots kPass0{0, 19, 78, 171, false};
constexpr Slots kPass1{84, 105, 165, 172, true};

struct Image {
    const std::int32_t* v;  // converted R, G, B of each pixel
    const std::uint16_t* mask;
    int w, h;
    std::int32_t P() const { return w * h; }
    bool Counted(int i) const { return mask[i] == 0; }
    std::int32_t At(int i, int c) const { return v[3 * i + c]; }
};

// The 1 % points of n pixels' channel histograms (3 x 4096).
Points PointsOf(const std::int32_t* hist, std::int32_t n) {
    const std::int32_t t = static_cast<std::int32_t>(n / 100.0 + 0.5);
    Points p{};
    for (int c = 0; c < 3; ++c) {
        const std::int32_t* h = hist + c * kDensityCodes;
        std::int32_t hi = 0, lo = kDensityCodes - 1, run = 0;
        for (int j = kDensityCodes - 1; j >= 0; --j) {
            run += h[j];
            if (run >= t) {
                hi = j;
                break;
            }
        }
        run = 0;
        for (int j = 0; j < kDensityCodes; ++j) {
            run += h[j];
            if (run >= t) {
                lo = j;
                break;
            }
        }
        if (hi <= lo) {
            if (lo >= kDensityCodes - 1) {
                lo = kDensityCodes - 2;
                hi = kDensityCodes - 1;
            } else {
                hi = lo + 1;
            }
        }
        p.hi[c] = hi;
        p.lo[c] = lo;
    }
    return p;
}

Points OnePercentPoints(const Image& im, std::int32_t* hist /* 3 x 4096 */) {
    std::memset(hist, 0, sizeof(std::int32_t) * 3 * kDensityCodes);
    std::int32_t n = 0;
    for (int i = 0; i < im.P(); ++i) {
        if (!im.Counted(i)) continue;
        ++n;
        for (int c = 0; c < 3; ++c) ++hist[c * kDensityCodes + im.At(i, c)];
    }
    return PointsOf(hist, n);
}

// Marks the chromatic pixels, which pass 1 skips.
void MarkChromatic(const Image& im, const Points& p, std::uint16_t* mask) {
    const double g = p.hi[1] - p.lo[1];
    for (int i = 0; i < im.P(); ++i) {
        const double r1 =
            std::max(0.0, (im.At(i, 0) - p.lo[0]) * g * 1000.0 / ((p.hi[0] - p.lo[0]) * 512.0));
        const double g1 = std::max(0.0, (im.At(i, 1) - p.lo[1]) * 1000.0 / 512.0);
        const double b1 =
            std::max(0.0, (im.At(i, 2) - p.lo[2]) * g * 1000.0 / ((p.hi[2] - p.lo[2]) * 512.0));
        const double s = r1 + g1 + b1;
        if (std::trunc(s * s - 3.0 * (g1 * b1 + r1 * g1 + r1 * b1) + 0.5) > 39999.0) mask[i] = 1;
    }
}

// The hue sector of a chroma (-1: R = G = B, no sector).
// In 64 bits: range-normalised levels can reach 4095 x 4095.
// Without branches: neighbouring pixels of a noisy picture fall in any sector. F has x's sign,
// so on either side the two comparisons count how far round the sector lies.
inline int HueSector(std::int64_t r, std::int64_t g, std::int64_t b) {
    const std::int64_t x = ((r - g) * 887) >> 10;
    const std::int64_t y = b - (((r + g) << 9) >> 10);
    const std::int64_t Y = 100 * y;
    const std::int64_t F = (59100 * x) >> 10;
    const int right = 2 - (Y >= F) - (Y >= -F);  // x > 0: 0, 1 or 2
    const int left = 3 + (Y > F) + (Y >= -F);    // x < 0: 3, 4 or 5
    const int middle = Y < 0 ? 2 : 5;            // x = 0
    const int sector = x > 0 ? right : x < 0 ? left : middle;
    return r == g && g == b ? -1 : sector;
}

struct Sectors {
    std::int32_t count[6] = {};
    std::int64_t sum[6][3] = {};
    void Add(int s, std::int32_t r, std::int32_t g, std::int32_t b) {
        if (s < 0) return;
        ++count[s];
        sum[s][0] += r;
        sum[s][1] += g;
        sum[s][2] += b;
    }
    // Shares, then the dominant sector's mG - mR, mG - mB (lowest sector on ties).
    void Write(double* f, std::int32_t n) const {
        int best = 0;
        for (int s = 0; s < 6; ++s) {
            f[s] = Ratio(count[s], n);
            if (count[s] > count[best]) best = s;
        }
        const double c = count[best];
        f[6] = Ratio(static_cast<double>(sum[best][1] - sum[best][0]), c);
        f[7] = Ratio(static_cast<double>(sum[best][1] - sum[best][2]), c);
    }
};

// 10^(v / 512) of the 12-bit levels. An ordinary function, so that the table below is filled at
// run time with the values std::pow gives there: a compiler that evaluates a constant
// initialiser may round some of them differently.
std::array<double, kDensityCodes> MakeTransmittanceTable() {
    std::array<double, kDensityCodes> table{};
    for (int level = 0; level < kDensityCodes; ++level)
        table[level] = std::pow(10.0, level / 512.0);
    return table;
}

// 10^(v / 512), from the table for the 12-bit levels.
double TransmittanceOf(std::int32_t v) {
    static const std::array<double, kDensityCodes> table = MakeTransmittanceTable();
    return v >= 0 && v < kDensityCodes ? table[v] : std::pow(10.0, v / 512.0);
}

std::int32_t NormalisedLevel(double value) {
    if (!(value > 0.0)) return 0;
    return static_cast<std::int32_t>(std::trunc(value + 0.5));
}

// A pass's features in three sweeps over the pixels rather than one a feature: a sweep
// gathers every sum that needs only what the sweeps before it gave, so that the sums' chains
// of additions run side by side. Each sum still takes its pixels in the same order, so every
// feature is, to the bit, what a loop of its own would give.
class Pass {
  public:
    Pass(const Image& im, std::int32_t* hist, std::int32_t* lumaHist, double* trans, double* f)
        : m_im(im), m_hist(hist), m_lumaHist(lumaHist), m_trans(trans), m_f(f) {}

    void Run(const Slots& at, const Points& all) {
        const First s = FirstSweep(at.neutral, all);
        m_n = s.n;
        if (at.neutral) {
            m_f[at.first] = Ratio(m_n, m_im.P());
            m_f[164] = m_f[at.first];
        } else {
            m_f[at.first] = 1.0;
        }
        if (m_n == 0) return;
        m_means = {Mean(s.sum[0], m_n), Mean(s.sum[1], m_n), Mean(s.sum[2], m_n)};
        // Pass 0 counts every pixel: its 1 % points are those of all pixels.
        const Points points = at.neutral ? PointsOf(m_hist, m_n) : all;
        if (at.neutral) {
            m_f[103] = Ratio(static_cast<double>(s.pairs), 4.0 * m_n);
            m_f[104] = Ratio(s.centre, m_n);
        }
        if (s.centre != 0) {  // else all four stay 0
            Colour(m_f + at.centre, {Mean(s.centreSum[0], s.centre),
                                     Mean(s.centreSum[1], s.centre),
                                     Mean(s.centreSum[2], s.centre)});
        }
        Zones(at.centre + 4, s);
        s.plain.Write(m_f + at.centre + 43, m_n);
        s.normalised.Write(m_f + at.centre + 43 + 8, m_n);

        // The bands' bounds from the luminance histogram.
        std::int32_t lo = 0, hi = kLumaBins - 1;
        while (m_lumaHist[lo] == 0) ++lo;
        while (m_lumaHist[hi] == 0) --hi;
        const std::int32_t range = hi - lo;
        Bands bands{};
        bands.on = !(m_n < 2 || range <= 4);  // else all band values and their sum stay 0
        for (int k = 1; k <= 4; ++k) bands.t[k - 1] = lo + range * k / 5;

        double tr[3];
        for (int c = 0; c < 3; ++c) tr[c] = TransmittanceOf(m_im.At(s.ref, c));
        const double refT = std::sqrt(tr[0] * tr[0] + tr[1] * tr[1] + tr[2] * tr[2]);
        const Second t = SecondSweep(&bands, refT);

        Basics(at.first, points, t);
        WriteBands(at.centre + 12, bands);
        Transmittance(at.transm, t);
        if (m_n >= 2) m_f[at.range] = s.lumaHigh - s.lumaLow;
    }

  private:
    // What the first sweep gathers: counts, sums, histograms, the hue sectors and the brightest
    // pixel, with every pixel's transmittances.
    struct First {
        std::int32_t n = 0;
        std::int64_t sum[3] = {};
        std::int32_t centre = 0;
        std::int64_t centreSum[3] = {};
        std::int64_t pairs = 0;
        std::int64_t zoneSum[5][5][3] = {};
        std::int32_t zoneCount[5][5] = {};
        Sectors plain, normalised;
        std::int32_t lumaLow = kLumaBins, lumaHigh = -1;
        int ref = -1;
    };
    struct Bands {
        bool on;
        std::int32_t t[4];
        std::int32_t count[5];
        std::int64_t sum[5][3];
    };
    // What the second sweep gathers: the channels' squared deviations and products, and the
    // transmittances relative to the brightest pixel's.
    struct Second {
        double ss[3] = {}, cov[3] = {};
        double maxR = 0.0, maxB = 0.0, minR = 1.0, minB = 1.0, sR = 0.0, sB = 0.0;
    };

    static std::vector<int> ZoneTable(int size) {
        std::vector<int> zones(static_cast<std::size_t>(std::max(size, 0)));
        for (int v = 0; v < size; ++v) {
            int z = 0;
            while (z < 4 && v >= (z + 1) * size / 5) ++z;
            zones[v] = z;
        }
        return zones;
    }
    // Whether a row or column lies in the middle three fifths (both ends left out).
    static std::vector<char> CentreTable(int size) {
        std::vector<char> inside(static_cast<std::size_t>(std::max(size, 0)));
        for (int v = 0; v < size; ++v) inside[v] = size / 5 < v && v < 4 * size / 5;
        return inside;
    }

    First FirstSweep(bool neutral, const Points& all) {
        First s;
        const int w = m_im.w, h = m_im.h;
        const std::vector<int> rowZones = ZoneTable(h), columnZones = ZoneTable(w);
        const std::vector<char> centreRows = CentreTable(h), centreColumns = CentreTable(w);
        if (neutral) std::memset(m_hist, 0, sizeof(std::int32_t) * 3 * kDensityCodes);
        std::memset(m_lumaHist, 0, sizeof(std::int32_t) * kLumaBins);
        // Red and blue on green's range, from a table of the 12-bit levels.
        const double g = all.hi[1] - all.lo[1];
        const auto onGreen = [&](std::int32_t v, int c) {
            return NormalisedLevel((v - all.lo[c]) * g / (all.hi[c] - all.lo[c]));
        };
        std::vector<std::int32_t> red(kDensityCodes), blue(kDensityCodes);
        for (std::int32_t v = 0; v < kDensityCodes; ++v) {
            red[v] = onGreen(v, 0);
            blue[v] = onGreen(v, 2);
        }
        const auto level = [&](const std::vector<std::int32_t>& table, std::int32_t v, int c) {
            return v >= 0 && v < kDensityCodes ? table[v] : onGreen(v, c);
        };
        std::int64_t sR = 0, sG = 0, sB = 0, cR = 0, cG = 0, cB = 0;
        std::int64_t refSquare = -1;
        for (int y = 0; y < h; ++y) {
            const bool centreRow = centreRows[y] != 0;
            const int zr = rowZones[y];
            for (int x = 0; x < w; ++x) {
                const int i = y * w + x;
                if (!m_im.Counted(i)) continue;
                ++s.n;
                const std::int32_t r = m_im.At(i, 0), gg = m_im.At(i, 1), b = m_im.At(i, 2);
                sR += r;
                sG += gg;
                sB += b;
                if (neutral) {
                    ++m_hist[r];
                    ++m_hist[kDensityCodes + gg];
                    ++m_hist[2 * kDensityCodes + b];
                    s.pairs += (x > 0 && m_im.Counted(i - 1)) +
                               (x + 1 < w && m_im.Counted(i + 1)) +
                               (y > 0 && m_im.Counted(i - w)) + (y + 1 < h && m_im.Counted(i + w));
                }
                if (centreRow && centreColumns[x]) {
                    ++s.centre;
                    cR += r;
                    cG += gg;
                    cB += b;
                }
                const int zc = columnZones[x];
                ++s.zoneCount[zr][zc];
                s.zoneSum[zr][zc][0] += r;
                s.zoneSum[zr][zc][1] += gg;
                s.zoneSum[zr][zc][2] += b;
                const std::int32_t luma = r + gg + b;
                ++m_lumaHist[luma];
                s.lumaLow = std::min(s.lumaLow, luma);
                s.lumaHigh = std::max(s.lumaHigh, luma);
                s.plain.Add(HueSector(r, gg, b), r, gg, b);
                const std::int32_t u = level(red, r, 0);
                const std::int32_t v = std::max(gg - all.lo[1], 0);  // an integer's rounding
                const std::int32_t ww = level(blue, b, 2);
                s.normalised.Add(HueSector(u, v, ww), r, gg, b);
                // The brightest by the square of the norm, ordered as the norms are.
                const std::int64_t square = std::int64_t{r} * r + std::int64_t{gg} * gg +
                                            std::int64_t{b} * b;
                if (square >= refSquare) {
                    refSquare = square;
                    s.ref = i;
                }
                // Red and blue of every pixel; green serves only the reference pixel's norm.
                m_trans[3 * i] = TransmittanceOf(r);
                m_trans[3 * i + 2] = TransmittanceOf(b);
            }
        }
        const std::int64_t sums[3] = {sR, sG, sB}, centreSums[3] = {cR, cG, cB};
        std::copy_n(sums, 3, s.sum);
        std::copy_n(centreSums, 3, s.centreSum);
        return s;
    }

    Second SecondSweep(Bands* bands, double refT) {
        const double mean[3] = {m_means.r, m_means.g, m_means.b};
        // The sums in registers: squares of R, G, B and the products RG, GB, BR.
        double ssR = 0.0, ssG = 0.0, ssB = 0.0, covRG = 0.0, covGB = 0.0, covBR = 0.0;
        double maxR = 0.0, maxB = 0.0, minR = 1.0, minB = 1.0, sR = 0.0, sB = 0.0;
        std::fill_n(bands->count, 5, 0);
        std::fill_n(&bands->sum[0][0], 15, 0);
        for (int i = 0; i < m_im.P(); ++i) {
            if (!m_im.Counted(i)) continue;
            const std::int32_t r = m_im.At(i, 0), g = m_im.At(i, 1), b = m_im.At(i, 2);
            const double dR = r - mean[0];
            const double dG = g - mean[1];
            const double dB = b - mean[2];
            ssR += dR * dR;
            ssG += dG * dG;
            ssB += dB * dB;
            covRG += dR * dG;
            covGB += dG * dB;
            covBR += dB * dR;
            if (bands->on) {
                // The bounds rise, so the band is the number of them below the level.
                const std::int32_t s = r + g + b;
                const int k = (s > bands->t[0]) + (s > bands->t[1]) + (s > bands->t[2]) +
                              (s > bands->t[3]);
                ++bands->count[k];
                bands->sum[k][0] += r;
                bands->sum[k][1] += g;
                bands->sum[k][2] += b;
            }
            // Kept relative to the reference for the deviations below.
            m_trans[3 * i] /= refT;
            m_trans[3 * i + 2] /= refT;
            const double tR = m_trans[3 * i], tB = m_trans[3 * i + 2];
            maxR = std::max(maxR, tR);
            minR = std::min(minR, tR);
            maxB = std::max(maxB, tB);
            minB = std::min(minB, tB);
            sR += tR;
            sB += tB;
        }
        return {{ssR, ssG, ssB}, {covRG, covGB, covBR}, maxR, maxB, minR, minB, sR, sB};
    }

    static void Colour(double* f, const Means& m) {
        f[0] = m.g - m.r;
        f[1] = m.g - m.b;
        f[2] = Ratio(m.r, m.S());
        f[3] = Ratio(m.b, m.S());
    }

    void Basics(int at, const Points& p, const Second& t) {
        double* f = m_f + at;
        const Means& m = m_means;
        const double mean[3] = {m.r, m.g, m.b};
        f[1] = m.g - m.r;
        f[2] = m.g - m.b;
        f[3] = Ratio(m.r, m.S());
        f[4] = Ratio(m.b, m.S());
        const double* ss = t.ss;
        const double* cov = t.cov;
        for (int c = 0; c < 3; ++c) {
            f[5 + c] = p.hi[c] - p.lo[c];
            f[8 + c] = p.hi[c] - mean[c];
            f[11 + c] = m_n < 2 ? 0.0 : std::sqrt(ss[c] / (m_n - 1));
            const double a = ss[c], b = ss[(c + 1) % 3];
            f[14 + c] = a == 0.0 || b == 0.0 ? 1.0 : cov[c] / std::sqrt(a * b);
        }
        const double kR = Ratio(cov[0], ss[0]), kG = Ratio(cov[1], ss[1]),
                     kB = Ratio(cov[2], ss[2]);
        const bool flat = kR == 0.0 || kG == 0.0 || kB == 0.0;
        const double kkk = kR * kG * kB;
        f[17] = flat ? 1.0 : Ratio(3.0 * kR, kkk + 2.0);
        f[18] = flat ? 1.0 : Ratio(3.0 * kR * kB, 2.0 * kkk + 1.0);
    }

    void Zones(int at, const First& s) {
        double smooth[9][3] = {};
        for (int zr = 1; zr <= 3; ++zr)
            for (int zc = 1; zc <= 3; ++zc)
                for (int c = 0; c < 3; ++c) {
                    double sum = 0.0;
                    for (int dr = -1; dr <= 1; ++dr)
                        for (int dc = -1; dc <= 1; ++dc)
                            sum += Mean(s.zoneSum[zr + dr][zc + dc][c],
                                        s.zoneCount[zr + dr][zc + dc]);
                    smooth[3 * (zr - 1) + (zc - 1)][c] = sum / 9.0;
                }
        for (int q = 0; q < 4; ++q) {
            const double* a = smooth[8 - q];
            const double* b = smooth[q];
            m_f[at + 2 * q] = ((a[1] - a[0]) + (b[1] - b[0])) / 2.0;
            m_f[at + 2 * q + 1] = ((a[1] - a[2]) + (b[1] - b[2])) / 2.0;
        }
    }

    void WriteBands(int at, const Bands& bands) {
        if (!bands.on) return;
        double chromaSum = 0.0;
        for (int b = 0; b < 5; ++b) {
            double* f = m_f + at + 6 * b;
            if (bands.count[b] == 0) continue;
            const std::int32_t count = bands.count[b];
            const Means m{static_cast<double>(bands.sum[b][0]) / count,
                          static_cast<double>(bands.sum[b][1]) / count,
                          static_cast<double>(bands.sum[b][2]) / count};
            f[0] = Ratio(count, m_n);
            Colour(f + 1, m);
            const double s = m.S();
            f[5] = std::trunc(s * s - 3.0 * (m.g * m.b + m.r * m.g + m.r * m.b));
            chromaSum += f[5];
        }
        m_f[at + 30] = chromaSum;
    }

    void Transmittance(int at, const Second& t) {
        const double mR = t.sR / m_n, mB = t.sB / m_n;
        double ssR = 0.0, ssB = 0.0, cov = 0.0;
        for (int i = 0; i < m_im.P(); ++i) {
            if (!m_im.Counted(i)) continue;
            const double dR = m_trans[3 * i] - mR, dB = m_trans[3 * i + 2] - mB;
            ssR += dR * dR;
            ssB += dB * dB;
            cov += dR * dB;
        }
        double* f = m_f + at;
        f[0] = t.maxR - t.minR;
        f[1] = t.maxB - t.minB;
        f[2] = std::sqrt(ssR / m_n);
        f[3] = std::sqrt(ssB / m_n);
        f[4] = ssR == 0.0 || ssB == 0.0 ? 1.0 : cov / std::sqrt(ssR * ssB);
        f[5] = ssR != 0.0 ? cov / ssR : Ratio(mB, mR);
    }

    const Image& m_im;
    std::int32_t* m_hist;
    std::int32_t* m_lumaHist;
    double* m_trans;
    double* m_f;
    std::int32_t m_n = 0;
    Means m_means;
};

void Gather(const double* f, const ToneClassModel& model, ToneFeatureArrays* arrays) {
    for (std::int32_t i = 0; i < model.featureCount; ++i)
        arrays->selected[i] = f[model.features[i].index];
    for (std::int32_t c = 0; c < model.classCount; ++c) {
        const TonePrediction& rec = model.predictions[c];
        TonePredictorInputs& in = arrays->inputs[c];
        in.red.lastTerm = rec.red.termCount - 1;
        in.blue.lastTerm = rec.blue.termCount - 1;
        for (std::int32_t j = 0; j < rec.red.termCount; ++j)
            in.red.values[j] = f[rec.red.featureIndex[j]];
        for (std::int32_t j = 0; j < rec.blue.termCount; ++j)
            in.blue.values[j] = f[rec.blue.featureIndex[j]];
    }
}

}  // namespace

SetupCode ToneExtractFeatures(const ImageRgb16& sampled, const ChannelCurveSet& frameFilmEnd,
                              const ChannelCurveSet& grayBalanceTables, const ToneClassModel& model,
                              ToneFeatureArrays* arrays, double* features) {
    const int w = std::max<int>(sampled.width, 0), h = std::max<int>(sampled.height, 0);
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    FilmBuffer<ChannelCurveSet> curves = NewFilmBuffer<ChannelCurveSet>(1);
    FilmBuffer<std::int16_t> luts = NewFilmBuffer<std::int16_t>(kChannelTableEntries);
    FilmBuffer<std::int32_t> work = NewUnclearedFilmBuffer<std::int32_t>(3 * pixels);
    FilmBuffer<std::uint16_t> mask = NewFilmBuffer<std::uint16_t>(pixels);
    FilmBuffer<double> vector = NewFilmBuffer<double>(kToneFeatureSlots);
    // The channels' histograms, then the luminance histogram.
    FilmBuffer<std::int32_t> hist = NewFilmBuffer<std::int32_t>(3 * kDensityCodes + kLumaBins);
    // The transmittances of the counted pixels, written by each pass before it reads them.
    FilmBuffer<double> trans = NewUnclearedFilmBuffer<double>(3 * pixels);
    if (!curves || !luts || !work || !mask || !vector || !hist || !trans) return kSetupNoMemory;

    // Gray-balance tables first, the frame's FilmEnd curves applied to their result.
    curves[0] = grayBalanceTables;
    const SetupCode composed = ComposeCurveSets(curves.get(), &frameFilmEnd, kChannelSource);
    if (composed != kSetupOk) return composed;
    BuildCurveLuts(ChannelTables(luts.get(), kChannelTableEntries), curves[0]);
    for (std::size_t i = 0; i < 3 * pixels; i += 3) {
        for (int c = 0; c < 3; ++c) {
            const int level = std::min<int>(sampled.pixels[i + c], kDensityCodes - 1);
            work[i + c] = luts[c * kDensityCodes + level];
        }
    }

    const Image im{work.get(), mask.get(), w, h};
    const Points all = OnePercentPoints(im, hist.get());
    Pass pass(im, hist.get(), hist.get() + 3 * kDensityCodes, trans.get(), vector.get());
    pass.Run(kPass0, all);
    MarkChromatic(im, all, mask.get());
    pass.Run(kPass1, all);

    Gather(vector.get(), model, arrays);
    if (features) std::copy_n(vector.get(), kToneFeatureSlots, features);
    return kSetupOk;
}

}  // namespace qoro
