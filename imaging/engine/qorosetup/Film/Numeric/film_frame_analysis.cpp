/*
 * Samples a grid from the frame's window and derives density statistics, a range class and
 * gray-axis sums from it. SampleFrame supplies the pixels and the film base; FrameStatistics then
 * computes low and high points in four stages, marking coloured pixels in the region map so that
 * later stages rest on the more neutral remainder. ClassifyRange uses the first stage for the
 * range and the last for the gray axis. Each step builds on results the previous one left in
 * FilmFrameAnalysis. The region map must arrive as kMarkNone and the gray sums and flags as zero,
 * since nothing here resets them.
 */
#include "Film/Numeric/film_frame_analysis.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Film/Numeric/film_params.h"
#include "Film/Numeric/film_work_buffer.h"
#include "setuprecords/setup_checks.h"
#include "setuprecords/setup_image.h"

namespace qoro {
namespace {

// Threshold indices are clamped to 0 through 299, whatever density a pixel has.
constexpr int kThresholdCount = 300;
constexpr std::int64_t kSeedMargin = 10404;

// The parameters of "NegaRefParam.dat" the analysis reads.
struct AnalysisParams {
    int rangeK;
    int lowPercent;
    int highPercent;
    int divisor;  // P
    int marginX;
    int marginY;
};

// The initialiser is positional, so the order here must match the fields of AnalysisParams.
AnalysisParams ReadParams(const std::uint8_t* ref) {
    return {RefInt16(ref, kNegaRangeK),      RefInt16(ref, kNegaLowPercent),
            RefInt16(ref, kNegaHighPercent), RefInt16(ref, kNegaNormDivisor),
            RefInt16(ref, kNegaMarginX),     RefInt16(ref, kNegaMarginY)};
}

// S^2 - 3 (dG (dR + dB) + dR dB), at least 0, in 64 bits.
std::int64_t Chroma(std::int64_t dR, std::int64_t dG, std::int64_t dB) {
    const std::int64_t s = dR + dG + dB;
    return std::max<std::int64_t>(0, s * s - 3 * (dG * (dR + dB) + dR * dB));
}

// Needed because chroma of int16 deviations can exceed 32 bits: 32767 against two channels at
// -32768 gives 65535 squared, about 4.29 billion.
std::int32_t SaturateInt32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

std::int32_t* StageHigh(FilmDensityStats& s, int stage) {
    switch (stage) {
        case 0:
            return s.stage0High;
        case 1:
            return s.stage1High;
        case 2:
            return s.stage2High;
        default:
            return s.stage3High;
    }
}
std::int32_t* StageLow(FilmDensityStats& s, int stage) {
    switch (stage) {
        case 0:
            return s.stage0Low;
        case 1:
            return s.stage1Low;
        case 2:
            return s.stage2Low;
        default:
            return s.stage3Low;
    }
}

// The sampled frame and its work buffers for the statistics.
class FrameStatistics {
  public:
    // Keeps params by reference, so they must outlive the object. The work buffers stay empty
    // until Run allocates them; the other steps rely on that.
    FrameStatistics(const AnalysisParams& params, const std::uint8_t* ref,
                    FilmFrameAnalysis* analysis, int pixelCount, int width)
        : m_params(params), m_ref(ref), m_a(analysis), m_n(pixelCount), m_width(width) {}

    SetupCode Run();

  private:
    const std::uint16_t* Pixel(int p) const { return m_a->sampled + 3 * p; }
    // Histograms of the pixels for which keep(p) holds into stages [first, 3]; false when none.
    template <typename Keep>
    bool Recompute(int first, int last, Keep keep);
    void SetStage(int stage, const PercentilePoints points[3]);
    void DensitySums();
    void StrongSeeds();
    void ColourPass(int pass, int stage);
    SetupCode GrowRegions();
    // Callers append a pixel only when they give it a mark that lasts, so no pixel enters twice
    // and the list cannot outgrow its m_n entries.
    void Append(int p) {
        m_rows[m_listCount] = static_cast<std::int16_t>(p / m_width);
        m_cols[m_listCount] = static_cast<std::int16_t>(p % m_width);
        ++m_listCount;
    }
    int MarkedCount() const {
        return static_cast<int>(std::count_if(m_a->regionMap, m_a->regionMap + m_n,
                                              [](std::uint8_t m) { return m != kMarkNone; }));
    }

    const AnalysisParams& m_params;
    const std::uint8_t* m_ref;
    FilmFrameAnalysis* m_a;
    int m_n;
    int m_width;
    // Counts the entries in use in m_rows and m_cols: first the seeds, then the pixels added by
    // region growing.
    int m_listCount = 0;
    KernelBuffer<std::int16_t> m_rows;
    KernelBuffer<std::int16_t> m_cols;
    KernelBuffer<std::int32_t> m_hist;
    // Three scaled deviations per pixel, overwritten by each ColourPass. GrowRegions works with
    // those of the last pass.
    KernelBuffer<std::int16_t> m_dev;
};

// The range is at least 1 because FindPercentilePoints keeps the two points apart; the later
// divisions by a range depend on this.
void FrameStatistics::SetStage(int stage, const PercentilePoints points[3]) {
    FilmDensityStats& s = m_a->stats;
    for (int c = 0; c < 3; ++c) {
        StageHigh(s, stage)[c] = points[c].high;
        StageLow(s, stage)[c] = points[c].low;
        s.ranges[stage][c] = points[c].high - points[c].low;
    }
}

template <typename Keep>
bool FrameStatistics::Recompute(int first, int last, Keep keep) {
    // The histogram buffer is shared by all recomputations, so old counts must go first.
    std::memset(m_hist.data(), 0, sizeof(std::int32_t) * kChannelHistogramBins);
    std::int64_t counted = 0;
    for (int p = 0; p < m_n; ++p) {
        if (!keep(p)) continue;
        // Each channel owns kDensityCodes consecutive bins. A larger code would be counted in the
        // next channel's bins or beyond the buffer, which is why the frame's samples are checked
        // before sampling.
        for (int c = 0; c < 3; ++c) ++m_hist[c * kDensityCodes + Pixel(p)[c]];
        ++counted;
    }
    // With no pixel kept, the stages hold their earlier values. This is why the first call fills
    // all four stages: a later stage without pixels still has usable points and nonzero ranges.
    if (counted == 0) return false;
    PercentilePoints points[3];
    for (int c = 0; c < 3; ++c) {
        points[c] = FindPercentilePoints(m_hist.data() + c * kDensityCodes, counted,
                                         m_params.lowPercent, m_params.highPercent);
    }
    for (int stage = first; stage <= last; ++stage) SetStage(stage, points);
    return true;
}

// Scales each channel's height above its stage 0 low point to the green range and adds the three.
// With P = 1000, equal ranges and a pixel 100 above each low point, the sum is 300 and contributes
// 30 to the threshold index. If the green low point lies 50 above the film base, e adds 50 * 3000
// / 1000 / 10 = 15, giving index 45.
void FrameStatistics::DensitySums() {
    const FilmDensityStats& s = m_a->stats;
    const std::int64_t greenScale = static_cast<std::int64_t>(s.ranges[0][1]) * 1000;
    const int greenBase = m_a->filmBases[1];
    const int e = greenBase != 0
                      ? static_cast<int>(static_cast<std::int64_t>(s.stage0Low[1] - greenBase) *
                                         3000 / m_params.divisor / 10)
                      : 0;
    for (int p = 0; p < m_n; ++p) {
        std::int64_t sum = 0;
        for (int c = 0; c < 3; ++c) {
            sum += (Pixel(p)[c] - s.stage0Low[c]) * greenScale /
                   (static_cast<std::int64_t>(m_params.divisor) * s.ranges[0][c]);
        }
        m_a->densitySums[p] = static_cast<std::int16_t>(sum);
        m_a->thresholdIndex[p] = static_cast<std::int16_t>(
            std::clamp<std::int64_t>(e + m_a->densitySums[p] / 10, 0, kThresholdCount - 1));
    }
}

// Marks strongly coloured pixels from raw densities above the film base, before any scaling by
// ranges. The threshold is looked up by the mean density, clamped to 0 through 1023 to stay inside
// the table. These marks are kept through both colour passes.
void FrameStatistics::StrongSeeds() {
    const std::int16_t* base = m_a->filmBases;
    for (int p = 0; p < m_n; ++p) {
        const std::int64_t dR = Pixel(p)[0] - base[0];
        const std::int64_t dG = Pixel(p)[1] - base[1];
        const std::int64_t dB = Pixel(p)[2] - base[2];
        const int mean = static_cast<int>(std::clamp<std::int64_t>((dR + dG + dB) / 3, 0, 1023));
        if (Chroma(dR, dG, dB) >= RefInt32(m_ref, kNegaSeedThresholds, mean) + kSeedMargin) {
            m_a->regionMap[p] = kMarkSeed;
            Append(p);
        }
    }
}

// Scales the pixels by the given stage and marks the coloured ones. Pass 0 is provisional: its
// marks are not listed and Run removes them again. Pass 1 lists its pixels as seeds for growing
// and records the counts.
void FrameStatistics::ColourPass(int pass, int stage) {
    FilmDensityStats& s = m_a->stats;
    const std::int32_t* lo = StageLow(s, stage);
    const std::int64_t greenScale = static_cast<std::int64_t>(s.ranges[stage][1]) * 1000;
    int chromatic = 0;
    for (int p = 0; p < m_n; ++p) {
        std::int16_t* d = m_dev.data() + 3 * p;
        for (int c = 0; c < 3; ++c) {
            d[c] = static_cast<std::int16_t>(
                (Pixel(p)[c] - lo[c]) * greenScale /
                (static_cast<std::int64_t>(s.ranges[stage][c]) * m_params.divisor));
        }
        const std::int64_t chroma = Chroma(d[0], d[1], d[2]);
        m_a->chroma[p] = SaturateInt32(chroma);
        const std::int64_t t = RefInt16(m_ref, kNegaChromaThresholds, m_a->thresholdIndex[p]);
        // Chroma is a squared quantity, so the table value is squared too: t = 40 gives 1600, and
        // a hue factor of 0.3 lowers the marking limit to about 480.
        const std::int64_t threshold = t * t;
        const double limit = static_cast<double>(threshold) * FilmHueFactor(d[0], d[1], d[2]);
        if (static_cast<std::int64_t>(limit) <= chroma && m_listCount < m_n &&
            m_a->regionMap[p] == kMarkNone) {
            m_a->regionMap[p] = kMarkColoured;
            if (pass == 1) Append(p);
        }
        // Counts against the threshold without the hue factor, so a pixel marked only because of a
        // lowered limit is not counted, whereas a strong seed is.
        if (m_a->regionMap[p] == kMarkSeed || threshold <= chroma) ++chromatic;
    }
    if (pass == 1) {
        s.chromaticCount = chromatic;
        // Taken before region growing adds to the same list, so it covers seeds alone.
        s.finalSeedCount = m_listCount;
    }
}

// Grows a region from each seed through the eight neighbours, with regionRows and regionCols as a
// queue. A pixel is marked when queued, so it joins one region at most and the queue never needs
// more than m_n entries.
SetupCode FrameStatistics::GrowRegions() {
    KernelBuffer<std::int16_t> regionRows;
    KernelBuffer<std::int16_t> regionCols;
    if (!regionRows.Allocate(m_n) || !regionCols.Allocate(m_n)) return kSetupNoMemory;
    const int height = m_n / m_width;
    // Fixed before the loop because Append raises m_listCount; grown pixels are expanded in their
    // own region and must not start new ones.
    const int seeds = m_listCount;
    for (int seed = 0; seed < seeds && m_listCount < m_n; ++seed) {
        int size = 1;
        regionRows[0] = m_rows[seed];
        regionCols[0] = m_cols[seed];
        for (int at = 0; at < size && m_listCount < m_n; ++at) {
            const int row = regionRows[at];
            const int col = regionCols[at];
            const std::int16_t* d = m_dev.data() + 3 * (row * m_width + col);
            // The threshold and the comparison belong to the pixel being expanded, not to the
            // seed, so a region can follow a gradual colour change.
            const std::int64_t t =
                RefInt16(m_ref, kNegaDistanceThresholds, m_a->thresholdIndex[row * m_width + col]);
            for (int y = std::max(0, row - 1); y <= std::min(height - 1, row + 1); ++y) {
                for (int x = std::max(0, col - 1); x <= std::min(m_width - 1, col + 1); ++x) {
                    const int q = y * m_width + x;
                    if (m_a->regionMap[q] != kMarkNone) continue;
                    const std::int16_t* e = m_dev.data() + 3 * q;
                    std::int64_t distance = 0;
                    for (int c = 0; c < 3; ++c) {
                        const std::int64_t diff = e[c] - d[c];
                        distance += diff * diff;
                    }
                    // Both sides are squared: differences of 3, 4 and 0 give 25 and still join at
                    // t = 5.
                    if (distance > t * t) continue;
                    m_a->regionMap[q] = kMarkGrown;
                    regionRows[size] = static_cast<std::int16_t>(y);
                    regionCols[size] = static_cast<std::int16_t>(x);
                    ++size;
                    Append(q);
                }
            }
        }
    }
    return kSetupOk;
}

// Alternates between measuring and marking: the points of one stage scale the pixels for the next
// marking, and the next stage is measured on what stays unmarked. Moving a step changes the scale
// that later steps work with.
SetupCode FrameStatistics::Run() {
    if (!m_rows.Allocate(m_n) || !m_cols.Allocate(m_n) || !m_hist.Allocate(kChannelHistogramBins) ||
        !m_dev.Allocate(3 * static_cast<std::size_t>(m_n))) {
        return kSetupNoMemory;
    }
    FilmDensityStats& s = m_a->stats;
    // Stage 0 over every pixel, into all four stages, with the channel means.
    Recompute(0, 3, [](int) { return true; });
    std::int64_t sums[3] = {0, 0, 0};
    for (int p = 0; p < m_n; ++p) {
        for (int c = 0; c < 3; ++c) sums[c] += Pixel(p)[c];
    }
    for (int c = 0; c < 3; ++c) s.channelMeans[c] = static_cast<std::int32_t>(sums[c] / m_n);

    DensitySums();
    // A green base of 0 stands for no film base, and without one there is nothing to measure raw
    // deviations from.
    if (m_a->filmBases[1] != 0) StrongSeeds();
    s.seedCount = m_listCount;
    const int marked = MarkedCount();
    const auto unmarked = [this](int p) { return m_a->regionMap[p] == kMarkNone; };
    // With nothing marked the points would not change, and with everything marked no pixel would
    // be left to measure.
    if (marked != 0 && marked != m_n) Recompute(1, 3, unmarked);

    ColourPass(0, 1);
    Recompute(2, 3, unmarked);
    // Drops the provisional marks so that the second pass judges these pixels again on the stage 2
    // scale. Strong seeds keep theirs.
    for (int p = 0; p < m_n; ++p) {
        if (m_a->regionMap[p] == kMarkColoured) m_a->regionMap[p] = kMarkNone;
    }
    ColourPass(1, 2);
    // Without seeds there is nothing to grow from, and a full list means that no pixel is left to
    // add.
    if (m_listCount > 0 && m_listCount < m_n) {
        if (const SetupCode code = GrowRegions(); code != kSetupOk) return code;
    }
    // Measures the last stage after growing, so the grown regions no longer affect the points used
    // for the gray axis.
    Recompute(3, 3, unmarked);
    return kSetupOk;
}

// The range class, the wide-range flag and, for a normal frame, the gray axis.
void ClassifyRange(const AnalysisParams& params, const std::uint8_t* ref, int n,
                   FilmFrameAnalysis* a) {
    FilmDensityStats& s = a->stats;
    const int r0 = (s.ranges[0][0] + s.ranges[0][1] + s.ranges[0][2]) / 3;
    const int k = params.rangeK;
    // A mean range of at most a fifth of K counts as narrow: for K = 500 that is 100. The class is
    // 2 when a film base exists and even the high points average no more than 100 above it,
    // otherwise 1.
    if (!(k / 5 < r0)) {
        const int headroom = (s.stage0High[0] - a->filmBases[0] + s.stage0High[1] -
                              a->filmBases[1] + s.stage0High[2] - a->filmBases[2]) /
                             3;
        a->rangeClass = (a->filmBases[1] != 0 && k / 5 >= headroom) ? 2 : 1;
    }
    // For K = 500 the wide-range flag is set from a mean range of 900.
    if (r0 >= k * 18 / 10) a->wideRange = 1;
    // A narrow frame gets no gray-axis sums.
    if (a->rangeClass != 0) {
        a->skipClassification = 1;
        return;
    }
    const auto weight = [ref](int v) {
        return RefInt16(ref, kNegaGrayAxisWeights, std::min(std::abs(v), 1023));
    };
    for (int p = 0; p < n; ++p) {
        if (a->regionMap[p] != kMarkNone) continue;
        const std::uint16_t* x = a->sampled + 3 * p;
        int d[3];
        // Maps the stage 3 low point to 0 and the high point to 1024 in each channel, so the axes
        // below compare channels on one scale.
        for (int c = 0; c < 3; ++c) d[c] = ((x[c] - s.stage3Low[c]) * 1024) / s.ranges[3][c];
        // The three axes measure the distance from neutral in different directions. A pixel with d
        // = (512, 512, 512) gives t = 0, m = 512 and h = 0, so all three axes are 0 and each table
        // uses the weight at index 0.
        const int t = static_cast<int>((d[0] - d[1]) * 0.866025404 + 0.5);
        const int m = static_cast<int>((d[0] + d[1]) * 0.5 + 0.5);
        const int h = d[2] - m;
        const int axisA = static_cast<int>(h * 0.866025404 + t * 0.5 + 0.5);
        const int axisB = static_cast<int>(h * 0.866025404 - t * 0.5 + 0.5);
        // Table k follows channel (k + 1) by channel k: G by R, B by G, R by B.
        const int axes[3] = {t, axisA, axisB};
        for (int table = 0; table < 3; ++table) {
            const int w = weight(axes[table]);
            if (w <= 0) continue;
            const int level = x[table];
            // Accumulates the next channel's weighted codes by this channel's code, so sum divided
            // by weight is a mean. For R = 800, G = 900 and a weight of 2, table 0 gains 1800 in
            // the sum and 2 in the weight at level 800.
            a->graySums[table][level] += static_cast<double>(x[(table + 1) % 3]) * w;
            a->grayWeights[table][level] += w;
            a->grayCounts[table][level] += 1;
        }
    }
}

// The film base: the measured 1 % points when they lie below the given densities and look like
// a film base, else the given densities when plausible, else none.
void FindFilmBase(const std::int32_t* hist, int n, const std::int32_t* given,
                  FilmFrameAnalysis* a) {
    int m[3];
    // With 15,000 samples the point is the code where the running count reaches 150. Below 100
    // samples the target is 0, every point becomes code 0 and the measured base is rejected by the
    // limits below.
    const std::int64_t target = n / 100;
    for (int c = 0; c < 3; ++c) {
        std::int64_t acc = 0;
        m[c] = kLargestDensityCode;
        for (int level = 0; level < kDensityCodes; ++level) {
            acc += hist[c * kDensityCodes + level];
            if (acc >= target) {
                m[c] = level;
                break;
            }
        }
    }
    // The measured points are accepted or rejected together, so a base never mixes measured and
    // given channels.
    const bool measured = m[0] < given[0] && m[1] < given[1] && m[2] < given[2] && m[0] >= 5 &&
                          m[1] >= 210 && m[2] > 220 && m[0] <= m[1] && m[1] <= m[2];
    const std::int64_t gR = given[0], gG = given[1], gB = given[2];
    const bool plausible = gR >= 5 && gG >= 210 && gB > 220 && gG >= gR && gG <= gB + 80;
    for (int c = 0; c < 3; ++c) {
        if (measured) {
            a->filmBases[c] = static_cast<std::int16_t>(std::clamp(m[c], 0, kLargestDensityCode));
        } else if (plausible) {
            a->filmBases[c] = static_cast<std::int16_t>(given[c]);  // keeps the low 16 bits
        } else {
            // Later steps test the green entry for 0 to recognise a missing base; both conditions
            // above demand a green density of at least 210.
            a->filmBases[c] = 0;
        }
    }
}

// The margins come from the data file: a grid must lie inside the window, sample something and
// fit the analysis record's per-pixel arrays (15,000 samples).
bool GridFits(const AnalysisBlockGrid& g, int width, int height) {
    if (g.marginX < 0 || g.marginY < 0 || g.samplesPerRow < 1 || g.sampledRows < 1) return false;
    if (static_cast<long long>(g.samplesPerRow) * g.sampledRows > kMaxSampledPixels) return false;
    // The half step leaves room for samples shifted sideways by up to stepX / 2. With margin 10,
    // 100 samples and a step of 8, the last column is 10 + 792 + 4 = 806, which must lie below the
    // width.
    const long long lastX =
        g.marginX + static_cast<long long>(g.samplesPerRow - 1) * g.stepX + g.stepX / 2;
    const long long lastY = g.marginY + static_cast<long long>(g.sampledRows - 1) * g.stepY;
    return lastX < width && lastY < height;
}

// The sampled window into *sampled (allocated here) and its histograms; the film base.
SetupCode SampleFrame(const FilmFrameImage& frame, const AnalysisParams& params,
                      const std::int32_t* given, ImageRgb16* sampled, FilmFrameAnalysis* a) {
    // The samples are read from the frame itself, offset to the window: the same values a copy
    // of the window would give, without copying megabytes for a few thousand samples. The
    // window must lie inside the frame, as for a window copy.
    const int wx = frame.windowX;
    const int wy = frame.windowY;
    if (wx < 0 || wy < 0 || wx + frame.windowWidth > frame.width ||
        wy + frame.windowHeight > frame.height) {
        return kSetupBadWindow;
    }
    // The view starts at the window's corner but keeps the frame's width, because that is the
    // distance between rows. Its size therefore does not describe the window; GridFits is what
    // keeps the samples inside.
    const ImageRgb16 window{frame.pixels + (static_cast<std::size_t>(wy) * frame.width + wx) * 3,
                            frame.width, frame.height};
    AnalysisBlockGrid grid{};
    if (CalcAnalysisBlockGrid(frame.windowWidth, frame.windowHeight, params.marginX, params.marginY,
                              &grid) != kSetupOk ||
        !GridFits(grid, frame.windowWidth, frame.windowHeight)) {
        return kSetupBadWindow;
    }
    KernelBuffer<std::int32_t> hist;
    // The row count is passed before the column count. Both fit int16 because GridFits has limited
    // their product.
    if (AllocImageRgb16(sampled, static_cast<std::int16_t>(grid.sampledRows),
                        static_cast<std::int16_t>(grid.samplesPerRow)) != kSetupOk ||
        !hist.Allocate(kChannelHistogramBins)) {
        return kSetupNoMemory;
    }
    SampleImageBlocks(window, grid.marginX, grid.marginY, grid.stepX, grid.stepY,
                      grid.samplesPerRow, grid.sampledRows, sampled);
    HistogramImageBlocks(
        window, grid.marginX, grid.marginY, grid.stepX, grid.stepY, grid.samplesPerRow,
        grid.sampledRows,
        std::span<std::int32_t, kChannelHistogramBins>(hist.data(), kChannelHistogramBins));
    FindFilmBase(hist.data(), grid.samplesPerRow * grid.sampledRows, given, a);
    return kSetupOk;
}

// Covers the whole frame and not just the window, three samples per pixel, with the size computed
// in size_t.
bool FrameInRange(const FilmFrameImage& frame) {
    return SamplesWithin12Bits(frame.pixels,
                               static_cast<std::size_t>(frame.width) * frame.height * 3);
}

}  // namespace

// Returns a factor between 0.3 and 1 that lowers the colour threshold for some hues. u follows R
// minus B and v is green against the mean of R and B. The factor is 1 for u <= 0 or v from about
// 0.577 u upward, and 0.3 for v between about -1.73 u and 0, with ramps joining these zones.
double FilmHueFactor(int dR, int dG, int dB) {
    const int u = (887 * (dR - dB)) >> 10;
    const int v = dG - (((dR + dB) * 512) >> 10);
    if (v >= ((591 * u) >> 10) || u <= 0) return 1.0;
    if (v > 0) {
        // On this ramp (1024, 767, 0) gives u = 887, v = 255 and q = 294, so the factor is about
        // 0.65.
        const int q = (v * 1024) / u;
        return 0.3 + 0.7 * q / 591;
    }
    if (v >= -((1773 * u) >> 10)) return 0.3;
    // v is negative here, so the division cannot fail and q is positive. It falls from about 591
    // towards 0 as v drops, which raises the factor from 0.3 towards 1.
    const int q = (-u * 1024) / v;
    return 0.3 + 0.7 * (1 - q / 591.0);
}

// Counts down from the top code and up from 0 until each share is reached. For n = 15,000 with 1
// and 99 percent both targets are 150. The minimum of 1 matters for small n: a target of 0 would
// stop at the end code even if no pixel has it.
PercentilePoints FindPercentilePoints(const std::int32_t* histogram, std::int64_t n, int lowPercent,
                                      int highPercent) {
    const std::int64_t highTarget = std::max<std::int64_t>(1, n * (100 - highPercent) / 100);
    const std::int64_t lowTarget = std::max<std::int64_t>(1, n * lowPercent / 100);
    PercentilePoints points{0, kLargestDensityCode};
    std::int64_t acc = 0;
    for (int level = kLargestDensityCode; level >= 0; --level) {
        acc += histogram[level];
        if (acc >= highTarget) {
            points.high = level;
            break;
        }
    }
    acc = 0;
    for (int level = 0; level < kDensityCodes; ++level) {
        acc += histogram[level];
        if (acc >= lowTarget) {
            points.low = level;
            break;
        }
    }
    // Keeps the points at least one code apart for the divisions by the range. If all pixels have
    // code 700, the result is 700 and 701; at the largest code the low point moves down instead.
    if (points.low >= points.high) {
        if (points.low > kLargestDensityCode - 1) {
            points.low = kLargestDensityCode - 1;
            points.high = kLargestDensityCode;
        } else {
            points.high = points.low + 1;
        }
    }
    return points;
}

// Runs the checks, the sampling, the statistics, the classification and the feature extraction in
// that order, and tags a failure with the step it came from. Outputs written before a failure are
// not undone.
SetupCode AnalyzeFilmFrame(const FilmFrameImage* frameImage, const std::int32_t* givenFilmBase,
                           const std::uint8_t* negaRef, FilmFrameAnalysis* analysis,
                           ExpCondData* featureRecord, std::int8_t* featureData) {
    if (!frameImage || !givenFilmBase || !negaRef || !analysis || !featureRecord || !featureData) {
        return kAnalysisNullArgument;
    }
    if (const SetupCode code = CheckFrameImageAndBase(*frameImage, givenFilmBase); code != 0) {
        return code | kAnalysisStatisticsStep;
    }
    if (!FrameInRange(*frameImage)) return kAnalysisSampleRange;
    // From here to the release below, failures set code instead of returning, so the record and
    // its pixels are freed on every path.
    ImageRgb16* sampled = KernelNewBlock<ImageRgb16>();
    if (!sampled) return kAnalysisNoRecord;
    const AnalysisParams params = ReadParams(negaRef);
    SetupCode code = SampleFrame(*frameImage, params, givenFilmBase, sampled, analysis);
    if (code != kSetupOk) {
        code |= kAnalysisSamplingStep;
    } else if (params.divisor == 0) {
        // Every deviation divides by P: a data file without it cannot be analysed.
        code = SetupCode{kSetupOutOfRange} | kAnalysisStatisticsStep;
    } else {
        const int n = sampled->width * sampled->height;
        // The copy fits because GridFits has limited the sample count to kMaxSampledPixels.
        std::memcpy(analysis->sampled, sampled->pixels, sizeof(std::uint16_t) * 3 * n);
        FrameStatistics statistics(params, negaRef, analysis, n, sampled->width);
        code = statistics.Run();
        if (code != kSetupOk) {
            code |= kAnalysisStatisticsStep;
        } else {
            ClassifyRange(params, negaRef, n, analysis);
        }
    }
    FreeImageRgb16(sampled);
    KernelFree(sampled);
    if (code != kSetupOk) return code;
    // Works on the frame itself rather than the samples, which are already freed, and runs only if
    // the statistics succeeded.
    code = ExtractFrameBlockFeatures(
        *frameImage, negaRef, featureRecord,
        std::span<std::int8_t, kFrameFeatureBytes>(featureData, kFrameFeatureBytes));
    return code == kSetupOk ? kSetupOk : code | kAnalysisFeatureStep;
}

}  // namespace qoro
