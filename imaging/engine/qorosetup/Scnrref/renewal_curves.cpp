/*
 * Computes three tone tables and a colour matrix from a 16-bit RGB image. The central pixels are
 * counted into one histogram per channel, three percentile positions are read from each, and the
 * slopes between them decide the shape for all channels: straight fallback lines, or two-segment
 * curves whose bend is then smoothed. The matrix depends on the parameters alone. If the work
 * memory cannot be had, tables and matrix are left as they were.
 */
#include "Scnrref/renewal_curves.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "kernel/ops/kernel_memory.h"
#include "setuprecords/setup_convert.h"

namespace qoro {
namespace {

constexpr int kChannels = 3;
constexpr std::uint16_t kSaturatedLevel = 4095;
// The bright-side rule looks for saturation below this index first.
constexpr std::int32_t kBrightLimit = 2560;

// A double rounded to single precision; beyond the float range it becomes an infinity.
float Single(double v) {
    // Casting a double beyond the float range is undefined, so the limits are tested first. NaN
    // fails both tests and stays NaN.
    constexpr double kLargest = std::numeric_limits<float>::max();
    if (v > kLargest) return std::numeric_limits<float>::infinity();
    if (v < -kLargest) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

// A curve value in single precision onto 0..65535, truncated; NaN gives 0.
std::uint16_t TableValue(float v) {
    // Written as a negation so that NaN, which fails every comparison, ends here and never reaches
    // the integer cast.
    if (!(v > 0.0f)) return 0;
    if (v > 65535.0f) return 65535;
    return static_cast<std::uint16_t>(v);
}

// Halving in double, truncated toward zero: a distance of 1 gives 0, of 0 gives -1.
std::int32_t HalfMinusOne(std::int32_t distance) {
    return static_cast<std::int32_t>(distance / 2.0 - 1);
}

// Returns h, which is both the half-width of the smoothed window and the distance of the averaging
// taps, so smoothing reads from k - 2h to k + 2h. It starts at two fifths of k: k = 1000 gives
// 400, reading 200 to 1800. The later steps narrow it where a tap would land on a clipped part of
// the curve. A negative result means no smoothing.
std::int32_t KneeHalfWidth(std::int32_t k, const std::uint16_t* p) {
    std::int32_t h = (2 * k) / 5;
    const std::int32_t b = k / 5;
    // The lowest tap lies at about k / 5. If the curve is still 0 there, h shrinks until that tap
    // reaches the first non-zero entry: with k = 1000 and entry 500, (502 / 2) - 1 = 250, and 1000
    // - 500 = 500. A curve that is 0 all the way up to k keeps its h.
    if (p[b] == 0 && b < k) {
        for (std::int32_t i = b; i < k; ++i) {
            if (p[i] != 0) {
                h = HalfMinusOne(k - i + 2);
                break;
            }
        }
    }
    if (k + 2 * h > kBrightLimit) {
        if (p[kBrightLimit] != kSaturatedLevel) {
            // For k = 2000 this gives 560 / 2 - 1 = 279, so the top tap is at 2558, just under the
            // limit. A knee at or above the limit gets a negative h and stays unsmoothed.
            h = HalfMinusOne(kBrightLimit - k);
        } else {
            for (std::int32_t i = k; i < kBrightLimit; ++i) {
                if (p[i] == kSaturatedLevel) {
                    // Keeps the top tap below the saturated entry: a distance of 7 gives h = 2 and
                    // a tap at k + 4. If the knee itself is saturated, the distance is 0 and h
                    // becomes -1.
                    h = HalfMinusOne(i - k);
                    break;
                }
            }
        }
    } else if (p[k + 2 * h] == kSaturatedLevel) {
        for (std::int32_t i = k; i < kDensityCodes; ++i) {
            if (p[i] == kSaturatedLevel) {
                h = HalfMinusOne(i - k);
                break;
            }
        }
    }
    // Keep the taps inside the table: a knee high up, or a curve that saturates only from the
    // bright limit on, would otherwise reach past its end.
    if (h >= 0 && k + 2 * h > kLargestDensityCode)
        h = k <= kLargestDensityCode ? (kLargestDensityCode - k) / 2 : -1;
    if (h >= 0 && k - 2 * h < 0) h = k / 2;
    return h;
}

// The averages are read from p and written to out, so the two must not overlap; otherwise smoothed
// entries would feed later averages. A knee outside the table, possible when the percentile search
// runs to the end, leaves a plain copy.
void SmoothKnee(std::int32_t k, const std::uint16_t* p, std::uint16_t* out) {
    std::memcpy(out, p, sizeof(std::uint16_t) * kDensityCodes);
    if (k < 0 || k > kLargestDensityCode) return;
    const std::int32_t h = KneeHalfWidth(k, p);
    // On a straight stretch the mean equals the middle entry, so mainly the bend changes: 1000,
    // 2000 and 2400 give 1800. The sum is formed in int and cannot overflow 16 bits. With h = -1
    // the loop does not run.
    for (std::int32_t i = k - h; i <= k + h; ++i)
        out[i] = static_cast<std::uint16_t>((p[i - h] + p[i] + p[i + h]) / 3);
}

// Does not own the bins; the caller allocates, zeroes and frees them. The count is in pixels, so
// it is the total of each single channel's histogram and not of all three.
struct ChannelHistograms {
    std::int32_t* bins;  // kChannels x 4,096
    std::int64_t counted;
    std::span<const std::int32_t, kDensityCodes> Channel(int c) const {
        return std::span<const std::int32_t, kDensityCodes>(bins + c * kDensityCodes,
                                                            kDensityCodes);
    }
};

// The central region: from 10 % of each side, 80 % of it, integer percent arithmetic.
void CountCentre(const ImageRgb16& image, ChannelHistograms* h) {
    h->counted = 0;
    if (image.pixels == nullptr || image.width <= 0 || image.height <= 0) return;
    // A width of 1001 gives a start of 100 and 800 columns. At width 1 the region is empty and the
    // count stays 0.
    const int x0 = image.width * 10 / 100;
    const int y0 = image.height * 10 / 100;
    const int w = image.width * 80 / 100;
    const int rows = image.height * 80 / 100;
    for (int r = 0; r < rows; ++r) {
        const std::uint16_t* px =
            image.pixels + (static_cast<std::size_t>(y0 + r) * image.width + x0) * kChannels;
        for (int c = 0; c < w; ++c, px += kChannels)
            for (int ch = 0; ch < kChannels; ++ch)
                ++h->bins[ch * kDensityCodes + DensityIndex(px[ch])];
    }
    h->counted = static_cast<std::int64_t>(w) * rows;
}

struct Segments {
    float slope1, slope2;
};

// Gives the rise per table index on either side of the middle point: outputs 200 and 2000 at
// indices 500 and 1400 make a slope of 2. If two points coincide, a rising output divided by zero
// becomes infinity, which exceeds any finite slope limit and so selects the fallback.
Segments ChannelSlopes(const RenewalParams& p, int c, const RenewalPoints& at) {
    const float low = Single(p.lowOutput[c]);
    const float middle = Single(p.middleOutput[c]);
    const float high = Single(p.highOutput[c]);
    return {(middle - low) / static_cast<float>(at.middle - at.low),
            (high - middle) / static_cast<float>(at.high - at.middle)};
}

// Ignores the middle point. The line meets the two fallback outputs at the low and high indices
// and continues beyond them, with TableValue clipping the ends.
void FallbackLine(const RenewalParams& p, int c, const RenewalPoints& at, std::uint16_t* out) {
    const float low = Single(p.fallbackLowOutput[c]);
    const float rise = Single(p.fallbackHighOutput[c]) - low;
    const float run = static_cast<float>(at.high - at.low);
    for (int j = 0; j < kDensityCodes; ++j)
        out[j] = TableValue(low + static_cast<float>(j - at.low) * rise / run);
}

void TwoSegments(const RenewalParams& p, int c, const RenewalPoints& at, const Segments& s,
                 std::uint16_t* out) {
    const float low = Single(p.lowOutput[c]);
    const float middle = Single(p.middleOutput[c]);
    for (int j = 0; j < kDensityCodes; ++j) {
        // The middle index belongs to the second segment with offset 0, so it gets exactly the
        // middle output. The first segment also runs on below the low point, where negative values
        // become the run of zeros that KneeHalfWidth looks for.
        const float v = j < at.middle ? low + static_cast<float>(j - at.low) * s.slope1
                                      : middle + static_cast<float>(j - at.middle) * s.slope2;
        out[j] = TableValue(v);
    }
}

}  // namespace

// One pass serves all three percentages, because the sum and the position carry over between the
// calls. They should therefore ascend; a smaller later one just repeats the previous index. The
// index is one past the last bin taken: 1000 pixels all in bin 400 give 401 for any percentage
// from 1 to 100. It can reach 4,096, and a target of 0 takes no bin.
RenewalPoints RenewalPercentileIndices(std::span<const std::int32_t, kDensityCodes> histogram,
                                       std::int64_t counted, double lowPercent,
                                       double middlePercent, double highPercent) {
    std::int64_t sum = 0;
    std::int32_t k = 0;
    auto next = [&](double percent) {
        // Adding 0.5 rounds to the nearest count: 1 % of 999 is 9.99, which becomes 10.
        const std::int64_t target =
            SaturatingTrunc<std::int64_t>(percent * static_cast<double>(counted) / 100 + 0.5);
        while (sum < target && k < kDensityCodes) sum += histogram[k++];
        return k;
    };
    RenewalPoints points{};
    points.low = next(lowPercent);
    points.middle = next(middlePercent);
    points.high = next(highPercent);
    return points;
}

void SmoothRenewalKnee(std::span<const std::int32_t, 3> knees,
                       std::span<const std::uint16_t* const, 3> working, RenewalTables tables) {
    for (int c = 0; c < kChannels; ++c) SmoothKnee(knees[c], working[c], tables[c]);
}

void BuildRenewalCurves(const ImageRgb16& image, const RenewalParams& params, RenewalTables tables,
                        ColorMatrix* matrix) {
    auto* bins = static_cast<std::int32_t*>(
        KernelAllocArray(kChannels * kDensityCodes, sizeof(std::int32_t)));
    auto* work = static_cast<std::uint16_t*>(
        KernelAllocArray(kChannels * kDensityCodes, sizeof(std::uint16_t)));
    if (bins == nullptr || work == nullptr) {
        KernelFree(bins);
        KernelFree(work);
        return;
    }
    std::memset(bins, 0, sizeof(std::int32_t) * kChannels * kDensityCodes);
    std::memset(work, 0, sizeof(std::uint16_t) * kChannels * kDensityCodes);

    ChannelHistograms histograms{bins, 0};
    CountCentre(image, &histograms);
    RenewalPoints points[kChannels];
    for (int c = 0; c < kChannels; ++c)
        points[c] = RenewalPercentileIndices(histograms.Channel(c), histograms.counted,
                                             params.lowPercent[c], params.middlePercent[c],
                                             params.highPercent[c]);

    // One channel steeper than allowed sends all three onto the fallback line.
    const float maxSlope = Single(params.maxSlope);
    bool fallback = false;
    Segments slopes[kChannels];
    // Stops at the first channel that is too steep. The slopes not yet computed do no harm, since
    // only the other branch reads them, after all three have been filled. A slope equal to the
    // limit is still allowed.
    for (int c = 0; c < kChannels && !fallback; ++c) {
        slopes[c] = ChannelSlopes(params, c, points[c]);
        fallback = slopes[c].slope1 > maxSlope || slopes[c].slope2 > maxSlope;
    }
    if (fallback) {
        for (int c = 0; c < kChannels; ++c) FallbackLine(params, c, points[c], tables[c]);
    } else {
        // The curves go into the work buffer first because smoothing needs the unsmoothed
        // neighbours. Each channel's middle percentile index is its knee.
        const std::uint16_t* working[kChannels];
        std::int32_t knees[kChannels];
        for (int c = 0; c < kChannels; ++c) {
            std::uint16_t* w = work + c * kDensityCodes;
            TwoSegments(params, c, points[c], slopes[c], w);
            working[c] = w;
            knees[c] = points[c].middle;
        }
        SmoothRenewalKnee(knees, working, tables);
    }

    // Runs after both branches. The parameters are percentages in row order, so 100 becomes 1.0;
    // each is rounded to single precision before the division in double.
    for (int r = 0; r < 3; ++r)
        for (int t = 0; t < 3; ++t)
            matrix->term[r][t] = static_cast<double>(Single(params.matrix[3 * r + t])) / 100;
    KernelFree(bins);
    KernelFree(work);
}

}  // namespace qoro
