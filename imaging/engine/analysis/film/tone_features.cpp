// The two measurement passes of the exposure classification over the converted sampled image.
// A pass sees the pixels whose mask word is 0; pass 0 all of them, pass 1 the near-neutral ones.
// A pass without counted pixels, and a ratio whose divisor is 0, give 0.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "Numeric/setup_curves.h"
#include "film/tone_class.h"

namespace qoro {
namespace {

constexpr int kLumaBins = 3 * kDensityCodes;

double Ratio(double a, double b) {
    return b == 0.0 ? 0.0 : a / b;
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

Points OnePercentPoints(const Image& im, std::int32_t* hist /* 3 x 4096 */) {
    std::memset(hist, 0, sizeof(std::int32_t) * 3 * kDensityCodes);
    std::int32_t n = 0;
    for (int i = 0; i < im.P(); ++i) {
        if (!im.Counted(i)) continue;
        ++n;
        for (int c = 0; c < 3; ++c) ++hist[c * kDensityCodes + im.At(i, c)];
    }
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
int HueSector(std::int64_t r, std::int64_t g, std::int64_t b) {
    if (r == g && g == b) return -1;
    const std::int64_t x = ((r - g) * 887) >> 10;
    const std::int64_t y = b - (((r + g) << 9) >> 10);
    const std::int64_t Y = 100 * y;
    const std::int64_t F = (59100 * x) >> 10;
    if (x > 0) return Y >= F ? 0 : Y >= -F ? 1 : 2;
    if (x == 0) return Y < 0 ? 2 : 5;
    return Y <= F ? 3 : Y < -F ? 4 : 5;
}

struct Sectors {
    std::int32_t count[6] = {};
    double sum[6][3] = {};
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
        f[6] = Ratio(sum[best][1] - sum[best][0], c);
        f[7] = Ratio(sum[best][1] - sum[best][2], c);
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

class Pass {
  public:
    Pass(const Image& im, std::int32_t* hist, double* trans, double* f)
        : m_im(im), m_hist(hist), m_trans(trans), m_f(f) {}

    void Run(const Slots& at, const Points& all) {
        m_n = 0;
        for (int i = 0; i < m_im.P(); ++i) m_n += m_im.Counted(i) ? 1 : 0;
        if (at.neutral) {
            m_f[at.first] = Ratio(m_n, m_im.P());
            m_f[164] = m_f[at.first];
        } else {
            m_f[at.first] = 1.0;
        }
        if (m_n == 0) return;
        m_means = MeansOf([](int, int) { return true; });
        // Pass 0 counts every pixel: its 1 % points are those of all pixels.
        Basics(at.first, at.neutral ? OnePercentPoints(m_im, m_hist) : all);
        const std::int32_t centre = CentreCount();
        if (at.neutral) {
            Adjacency();
            m_f[104] = Ratio(centre, m_n);
        }
        Centre(at.centre, centre);
        Zones(at.centre + 4);
        Bands(at.centre + 12);
        Hues(at.centre + 43, all);
        Transmittance(at.transm);
        LuminanceRange(at.range);
    }

  private:
    template <typename In>
    Means MeansOf(In in) const {
        // One accumulator a channel, held in a register.
        double r = 0.0, g = 0.0, b = 0.0;
        std::int32_t k = 0;
        for (int y = 0; y < m_im.h; ++y)
            for (int x = 0; x < m_im.w; ++x) {
                const int i = y * m_im.w + x;
                if (!m_im.Counted(i) || !in(x, y)) continue;
                ++k;
                r += m_im.At(i, 0);
                g += m_im.At(i, 1);
                b += m_im.At(i, 2);
            }
        return {Ratio(r, k), Ratio(g, k), Ratio(b, k)};
    }

    static void Colour(double* f, const Means& m) {
        f[0] = m.g - m.r;
        f[1] = m.g - m.b;
        f[2] = Ratio(m.r, m.S());
        f[3] = Ratio(m.b, m.S());
    }

    void Basics(int at, const Points& p) {
        double* f = m_f + at;
        const Means& m = m_means;
        const double mean[3] = {m.r, m.g, m.b};
        f[1] = m.g - m.r;
        f[2] = m.g - m.b;
        f[3] = Ratio(m.r, m.S());
        f[4] = Ratio(m.b, m.S());
        // The sums in registers: squares of R, G, B and the products RG, GB, BR.
        double ssR = 0.0, ssG = 0.0, ssB = 0.0, covRG = 0.0, covGB = 0.0, covBR = 0.0;
        for (int i = 0; i < m_im.P(); ++i) {
            if (!m_im.Counted(i)) continue;
            const double dR = m_im.At(i, 0) - mean[0];
            const double dG = m_im.At(i, 1) - mean[1];
            const double dB = m_im.At(i, 2) - mean[2];
            ssR += dR * dR;
            ssG += dG * dG;
            ssB += dB * dB;
            covRG += dR * dG;
            covGB += dG * dB;
            covBR += dB * dR;
        }
        const double ss[3] = {ssR, ssG, ssB}, cov[3] = {covRG, covGB, covBR};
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

    void Adjacency() {
        std::int64_t pairs = 0;
        const int w = m_im.w, h = m_im.h;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int i = y * w + x;
                if (!m_im.Counted(i)) continue;
                pairs += (x > 0 && m_im.Counted(i - 1)) + (x + 1 < w && m_im.Counted(i + 1)) +
                         (y > 0 && m_im.Counted(i - w)) + (y + 1 < h && m_im.Counted(i + w));
            }
        m_f[103] = Ratio(static_cast<double>(pairs), 4.0 * m_n);
    }

    bool InCentre(int x, int y) const {
        return m_im.h / 5 < y && y < 4 * m_im.h / 5 && m_im.w / 5 < x && x < 4 * m_im.w / 5;
    }

    std::int32_t CentreCount() const {
        std::int32_t k = 0;
        for (int y = 0; y < m_im.h; ++y)
            for (int x = 0; x < m_im.w; ++x) k += m_im.Counted(y * m_im.w + x) && InCentre(x, y);
        return k;
    }

    void Centre(int at, std::int32_t count) {
        if (count == 0) return;  // all four stay 0
        Colour(m_f + at, MeansOf([this](int x, int y) { return InCentre(x, y); }));
    }

    static int Zone(int v, int size) {
        int z = 0;
        while (z < 4 && v >= (z + 1) * size / 5) ++z;
        return z;
    }

    // The zone of every column and row, computed once a pass.
    static std::vector<int> ZoneTable(int size) {
        std::vector<int> zones(static_cast<std::size_t>(std::max(size, 0)));
        for (int v = 0; v < size; ++v) zones[v] = Zone(v, size);
        return zones;
    }

    void Zones(int at) {
        double sum[5][5][3] = {};
        std::int32_t count[5][5] = {};
        const std::vector<int> rowZones = ZoneTable(m_im.h), columnZones = ZoneTable(m_im.w);
        for (int y = 0; y < m_im.h; ++y)
            for (int x = 0; x < m_im.w; ++x) {
                const int i = y * m_im.w + x;
                if (!m_im.Counted(i)) continue;
                const int zr = rowZones[y], zc = columnZones[x];
                ++count[zr][zc];
                for (int c = 0; c < 3; ++c) sum[zr][zc][c] += m_im.At(i, c);
            }
        double smooth[9][3] = {};
        for (int zr = 1; zr <= 3; ++zr)
            for (int zc = 1; zc <= 3; ++zc)
                for (int c = 0; c < 3; ++c) {
                    double s = 0.0;
                    for (int dr = -1; dr <= 1; ++dr)
                        for (int dc = -1; dc <= 1; ++dc)
                            s += Ratio(sum[zr + dr][zc + dc][c], count[zr + dr][zc + dc]);
                    smooth[3 * (zr - 1) + (zc - 1)][c] = s / 9.0;
                }
        for (int q = 0; q < 4; ++q) {
            const double* a = smooth[8 - q];
            const double* b = smooth[q];
            m_f[at + 2 * q] = ((a[1] - a[0]) + (b[1] - b[0])) / 2.0;
            m_f[at + 2 * q + 1] = ((a[1] - a[2]) + (b[1] - b[2])) / 2.0;
        }
    }

    std::int32_t Luma(int i) const { return m_im.At(i, 0) + m_im.At(i, 1) + m_im.At(i, 2); }

    void Bands(int at) {
        std::memset(m_hist, 0, sizeof(std::int32_t) * kLumaBins);
        for (int i = 0; i < m_im.P(); ++i)
            if (m_im.Counted(i)) ++m_hist[Luma(i)];
        std::int32_t lo = 0, hi = kLumaBins - 1;
        while (m_hist[lo] == 0) ++lo;
        while (m_hist[hi] == 0) --hi;
        const std::int32_t range = hi - lo;
        if (m_n < 2 || range <= 4) return;  // all band values and their sum stay 0
        std::int32_t t[4];
        for (int k = 1; k <= 4; ++k) t[k - 1] = lo + range * k / 5;
        std::int32_t count[5] = {};
        double sum[5][3] = {};
        for (int i = 0; i < m_im.P(); ++i) {
            if (!m_im.Counted(i)) continue;
            const std::int32_t s = Luma(i);
            int b = 0;
            while (b < 4 && s > t[b]) ++b;
            ++count[b];
            for (int c = 0; c < 3; ++c) sum[b][c] += m_im.At(i, c);
        }
        double chromaSum = 0.0;
        for (int b = 0; b < 5; ++b) {
            double* f = m_f + at + 6 * b;
            if (count[b] == 0) continue;
            const Means m{sum[b][0] / count[b], sum[b][1] / count[b], sum[b][2] / count[b]};
            f[0] = Ratio(count[b], m_n);
            Colour(f + 1, m);
            const double s = m.S();
            f[5] = std::trunc(s * s - 3.0 * (m.g * m.b + m.r * m.g + m.r * m.b));
            chromaSum += f[5];
        }
        m_f[at + 30] = chromaSum;
    }

    void Hues(int at, const Points& p) {
        Sectors plain, normalised;
        const double g = p.hi[1] - p.lo[1];
        // Red and blue on green's range, from a table of the 12-bit levels.
        const auto onGreen = [&](std::int32_t v, int c) {
            return NormalisedLevel((v - p.lo[c]) * g / (p.hi[c] - p.lo[c]));
        };
        std::vector<std::int32_t> red(kDensityCodes), blue(kDensityCodes);
        for (std::int32_t v = 0; v < kDensityCodes; ++v) {
            red[v] = onGreen(v, 0);
            blue[v] = onGreen(v, 2);
        }
        const auto level = [&](const std::vector<std::int32_t>& table, std::int32_t v, int c) {
            return v >= 0 && v < kDensityCodes ? table[v] : onGreen(v, c);
        };
        for (int i = 0; i < m_im.P(); ++i) {
            if (!m_im.Counted(i)) continue;
            const std::int32_t r = m_im.At(i, 0), gg = m_im.At(i, 1), b = m_im.At(i, 2);
            plain.Add(HueSector(r, gg, b), r, gg, b);
            const std::int32_t u = level(red, r, 0);
            const std::int32_t v = NormalisedLevel(gg - p.lo[1]);
            const std::int32_t w = level(blue, b, 2);
            normalised.Add(HueSector(u, v, w), r, gg, b);
        }
        plain.Write(m_f + at, m_n);
        normalised.Write(m_f + at + 8, m_n);
    }

    void Transmittance(int at) {
        int ref = -1;
        double refNorm = -1.0;
        for (int i = 0; i < m_im.P(); ++i) {
            if (!m_im.Counted(i)) continue;
            const double r = m_im.At(i, 0), g = m_im.At(i, 1), b = m_im.At(i, 2);
            const double norm = std::sqrt(r * r + g * g + b * b);
            if (norm >= refNorm) {
                refNorm = norm;
                ref = i;
            }
            // Red and blue of every pixel; green serves only the reference pixel's norm.
            m_trans[3 * i] = TransmittanceOf(m_im.At(i, 0));
            m_trans[3 * i + 2] = TransmittanceOf(m_im.At(i, 2));
        }
        double tr[3];
        for (int c = 0; c < 3; ++c) tr[c] = TransmittanceOf(m_im.At(ref, c));
        const double refT = std::sqrt(tr[0] * tr[0] + tr[1] * tr[1] + tr[2] * tr[2]);
        double maxR = 0.0, maxB = 0.0, minR = 1.0, minB = 1.0, sR = 0.0, sB = 0.0;
        for (int i = 0; i < m_im.P(); ++i) {
            if (!m_im.Counted(i)) continue;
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
        const double mR = sR / m_n, mB = sB / m_n;
        double ssR = 0.0, ssB = 0.0, cov = 0.0;
        for (int i = 0; i < m_im.P(); ++i) {
            if (!m_im.Counted(i)) continue;
            const double dR = m_trans[3 * i] - mR, dB = m_trans[3 * i + 2] - mB;
            ssR += dR * dR;
            ssB += dB * dB;
            cov += dR * dB;
        }
        double* f = m_f + at;
        f[0] = maxR - minR;
        f[1] = maxB - minB;
        f[2] = std::sqrt(ssR / m_n);
        f[3] = std::sqrt(ssB / m_n);
        f[4] = ssR == 0.0 || ssB == 0.0 ? 1.0 : cov / std::sqrt(ssR * ssB);
        f[5] = ssR != 0.0 ? cov / ssR : Ratio(mB, mR);
    }

    void LuminanceRange(int at) {
        if (m_n < 2) return;
        std::int32_t lo = kLumaBins, hi = -1;
        for (int i = 0; i < m_im.P(); ++i) {
            if (!m_im.Counted(i)) continue;
            lo = std::min(lo, Luma(i));
            hi = std::max(hi, Luma(i));
        }
        m_f[at] = hi - lo;
    }

    const Image& m_im;
    std::int32_t* m_hist;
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
    FilmBuffer<std::int32_t> hist = NewFilmBuffer<std::int32_t>(kLumaBins);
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
    Pass pass(im, hist.get(), trans.get(), vector.get());
    pass.Run(kPass0, all);
    MarkChromatic(im, all, mask.get());
    pass.Run(kPass1, all);

    Gather(vector.get(), model, arrays);
    if (features) std::copy_n(vector.get(), kToneFeatureSlots, features);
    return kSetupOk;
}

}  // namespace qoro
