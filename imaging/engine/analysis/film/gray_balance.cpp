/*
 * Derives per-channel gains (1024 is 1.0), offsets and 4096-entry level tables that bring red and
 * blue into line with green, from the gray statistics of similar frames on a roll. FilmToneResult
 * carries the state between the steps. ToneCollectFrames first adds up samples frame by frame;
 * ToneBuildFrameHistograms then pools the statistics, fits a line per channel, limits the gains
 * and fills the tables; ToneInitGains last turns these into the film-end curves. The order
 * matters, because the second step replaces the collected sums with means and the third reads the
 * tables before it overwrites them.
 */
#include "film/gray_balance.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "film/film_buffer.h"
#include "setuprecords/setup_convert.h"

namespace qoro {
namespace {

// Takes 64 bits so that a product of level and gain can be limited after it is formed: -7 gives 0
// and 5000 gives 4095.
std::int32_t ClampLevel(std::int64_t v) {
    return v < 1 ? 0 : v > 4095 ? 4095 : static_cast<std::int32_t>(v);
}

// to[j] = to[j] + from[j] limited to the int32 range (as the sum in double precision truncated
// would be), for j < n: in 32-bit steps, four at a time, which the compiler runs side by side.
// A wrapped sum overflowed when it has neither addend's sign, and then takes the limit on the
// first addend's side.
inline void AddSaturatingAt(std::int32_t* __restrict to, const std::int32_t* __restrict from,
                            int j) {
    const std::int32_t a = to[j], b = from[j];
    // Adds as unsigned because signed overflow is undefined in C++, whereas the unsigned sum
    // wraps.
    const auto sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(a) +
                                               static_cast<std::uint32_t>(b));
    // With a = 2147483647 and b = 1 the sum wraps to INT32_MIN; both XORs are negative, the mask
    // is all ones and the limit INT32_MAX is taken.
    const std::int32_t overflow = ((a ^ sum) & (b ^ sum)) >> 31;  // all ones or 0
    const std::int32_t limit = (a >> 31) ^ INT32_MAX;             // INT32_MIN when a < 0
    to[j] = (overflow & limit) | (~overflow & sum);
}
// The arrays must not overlap, as __restrict promises. An n of 0 or less does nothing, which
// BuildFrameHistograms relies on for an empty level range.
void AddSaturating(std::int32_t* __restrict to, const std::int32_t* __restrict from, int n) {
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        AddSaturatingAt(to, from, j);
        AddSaturatingAt(to, from, j + 1);
        AddSaturatingAt(to, from, j + 2);
        AddSaturatingAt(to, from, j + 3);
    }
    for (; j < n; ++j) AddSaturatingAt(to, from, j);
}
// to[j] += from[j] for j < n, two at a time.
void AddSums(double* __restrict to, const double* __restrict from, int n) {
    int j = 0;
    for (; j + 2 <= n; j += 2) {
        to[j] += from[j];
        to[j + 1] += from[j + 1];
    }
    for (; j < n; ++j) to[j] += from[j];
}

// Keeps a channel mean usable as a table index whatever its value.
std::int32_t LevelIndex(std::int32_t v) {
    return std::clamp(v, 0, kDensityCodes - 1);
}

// The pooled gray-axis statistics of the similar frames.
struct Pool {
    FilmBuffer<std::int32_t> counts;
    FilmBuffer<std::int32_t> weights;
    FilmBuffer<double> sums;
    // The channels lie one after another, 4096 levels each, so level 10 of channel 2 is element 2
    // * 4096 + 10 = 8202. The indices are not checked.
    std::int32_t Count(int c, int j) const { return counts[c * kDensityCodes + j]; }
    std::int32_t Weight(int c, int j) const { return weights[c * kDensityCodes + j]; }
    double Sum(int c, int j) const { return sums[c * kDensityCodes + j]; }
};

// Maps a level x of one channel to slope * x + intercept in the next, in the cycle 0 to 1, 1 to 2,
// 2 to 0. The default is the identity.
struct Line {
    double slope = 1.0;
    double intercept = 0.0;
};

// The levels of channel ch that the line fit reads (from..to, empty when from > to): the
// current frame's stage-0 range, at least two levels, within 0..4095.
struct LevelRange {
    std::int32_t from;
    std::int32_t to;
};
// Filling and fitting the pool both take their range from here, so the fit reads just the levels
// that were pooled. A range of 700..700 becomes 700..701; one wholly below 0 comes out with from >
// to.
LevelRange FitLevels(const FilmFrameAnalysis& c, int ch) {
    const std::int32_t lo = c.stats.stage0Low[ch];
    std::int32_t hi = c.stats.stage0High[ch];
    if (hi <= lo) hi = lo + 1;
    return {std::max(lo, 0), std::min(hi, kDensityCodes - 1)};
}

// Writes a first version of gains, offsets and tables, and replaces result->sums with the channel
// means that ToneMeanGrayBalance reads afterwards.
int ToneFitGrayBalance(const FilmFrameAnalysis& c, std::span<const std::int16_t> words,
                       std::int32_t pixels, const Pool& pool, FilmToneResult* result) {
    FilmBuffer<std::int32_t> levelWeights = NewFilmBuffer<std::int32_t>(3 * kDensityCodes);
    FilmBuffer<double> levelMeans = NewFilmBuffer<double>(3 * kDensityCodes);
    if (!levelWeights || !levelMeans) return kSetupNoMemory;

    const std::int32_t k = result->pixelCount;
    const std::int32_t tenth = pixels / 10;
    // Trust in the collected samples grows until they reach a tenth of the pixels: with 15000
    // pixels, 750 samples give 0.5. Below 10 pixels tenth is 0, and the comparison then avoids a
    // division by zero.
    const double alpha = k >= tenth ? 1.0 : static_cast<double>(k) / tenth;
    std::int32_t m[3];
    for (int ch = 0; ch < 3; ++ch) {
        const std::int32_t ref = c.stats.channelMeans[ch];
        // A zero green film base means the bases are not used at all; otherwise a mean of 1000 and
        // a base of 500 start at 850.
        const double start =
            c.filmBases[1] == 0
                ? static_cast<double>(ref)
                : static_cast<double>(static_cast<std::int32_t>(0.7 * ref + 0.3 * c.filmBases[ch]));
        // The test for k == 0 avoids dividing by zero; alpha is dropped to 0 in that case too, so
        // the start value stands.
        const double collected = k == 0 ? start : static_cast<double>(result->sums[ch] / k);
        const double a = k < 1 ? 0.0 : alpha;
        m[ch] = static_cast<std::int32_t>(start * (1.0 - a) + collected * a);
        // From here on sums holds means, not sums. Building again without collecting afresh would
        // divide these means by pixelCount.
        result->sums[ch] = m[ch];
    }
    // Shifts that carry each channel's mean to the next channel's: means of 900, 1000 and 1100
    // give 100, 100 and -200. They add up to 0 round the cycle.
    const double defaults[3] = {static_cast<double>(m[1] - m[0]), static_cast<double>(m[2] - m[1]),
                                static_cast<double>(m[0] - m[2])};
    Line lines[3];
    for (int ch = 0; ch < 3; ++ch) lines[ch].intercept = defaults[ch];

    if (result->rangeClass == 0) {
        // The two 16-bit words form one threshold, multiplied in 64 bits.
        const std::int64_t threshold = static_cast<std::int64_t>(words[kGrayFitMinWeightWords]) *
                                       words[kGrayFitMinWeightWords + 1];
        Line fitted[3];
        double weightTotal[3] = {0.0, 0.0, 0.0};
        bool usable = true;
        for (int ch = 0; ch < 3; ++ch) {
            const LevelRange levels = FitLevels(c, ch);
            double s0 = 0.0, sx = 0.0, sxx = 0.0, sy = 0.0, sxy = 0.0;
            for (std::int32_t j = levels.from; j <= levels.to; ++j) {
                const std::int32_t wsum = pool.Weight(ch, j);
                // Levels without weight have no mean and would divide by zero.
                if (wsum == 0) continue;
                const double y = pool.Sum(ch, j) / wsum;
                // The weight comes from a table of 256 words, indexed by the level's share of the
                // pixels: 30 of 15000 pixels is index 20.
                const double w =
                    words[kLevelWeightWord + ToneLevelWeightIndex(pool.Count(ch, j), pixels)];
                levelWeights[ch * kDensityCodes + j] = static_cast<std::int32_t>(w);
                levelMeans[ch * kDensityCodes + j] = y;
                s0 += w;
                sx += w * j;
                sxx += w * j * j;
                sy += w * y;
                sxy += w * j * y;
            }
            weightTotal[ch] = s0;
            // Weighted least squares with numerator and denominator both negated. Points (1, 3)
            // and (2, 5) of weight 1 give s0 = 2, sx = 3, sxx = 5, sy = 8, sxy = 13, so the
            // denominator is -1, the slope 2 and the intercept 1.
            const double denominator = sx * sx - s0 * sxx;
            // All weight on one level leaves the line undetermined: the defaults stay.
            if (s0 <= static_cast<double>(threshold) || denominator == 0.0) {
                // One poor channel rejects all three fits, since the gains below combine the
                // lines. The loop still goes on, because the confidence needs the weight of the
                // remaining channels.
                usable = false;
                continue;
            }
            fitted[ch].slope = (sx * sy - s0 * sxy) / denominator;
            fitted[ch].intercept = (sxy * sx - sxx * sy) / denominator;
            if (fitted[ch].slope < 0.0) usable = false;
        }
        if (usable) std::copy(fitted, fitted + 3, lines);
        // The average weight above the threshold picks one of 300 confidence words, and the clamp
        // keeps the index within them.
        const std::int64_t t = std::clamp<std::int64_t>(
            static_cast<std::int64_t>(weightTotal[0] + weightTotal[1] + weightTotal[2]) / 3 -
                threshold,
            0, 299);
        const double p = words[kFitConfidenceWord + t];
        for (int ch = 0; ch < 3; ++ch) {
            // Blends fit and default by p percent: p = 40 and a fitted slope of 1.2 give (60 + 48)
            // / 100 = 1.08. When the fit was rejected, lines still holds the defaults and the
            // blend leaves them as they were.
            lines[ch].slope = ((100.0 - p) + p * lines[ch].slope) / 100.0;
            lines[ch].intercept = (defaults[ch] * (100.0 - p) + p * lines[ch].intercept) / 100.0;
        }
    }

    const double a = lines[0].slope;
    const double b = lines[1].slope;
    const double cc = lines[2].slope;
    const double iR = lines[0].intercept;
    const double iG = lines[1].intercept;
    const double iB = lines[2].intercept;
    // The product of the slopes round the cycle is 1 when the three lines agree; then red's gain
    // is a and blue's a * cc, which equals 1 / b. Slopes of 0 or more keep both denominators below
    // positive.
    const double abc = a * b * cc;
    result->gains[0] = SaturatingTrunc<std::int32_t>(3.0 * 1024.0 * a / (abc + 2.0));
    result->gains[1] = 1024;
    result->gains[2] = SaturatingTrunc<std::int32_t>(3.0 * 1024.0 * a * cc / (2.0 * abc + 1.0));
    // With slopes of 1 and intercepts 100, 100 and -200 this gives -(-300 / 3) = 100 for red, and
    // the blue formula gives -100: the shifts that bring means of 900 and 1100 to green's 1000.
    result->offsets[0] =
        -SaturatingTrunc<std::int32_t>((a * iB + a * cc * iG - 2.0 * iR) / (abc + 2.0));
    result->offsets[1] = 0;
    result->offsets[2] =
        SaturatingTrunc<std::int32_t>((a * iB + iR - 2.0 * a * cc * iG) / (2.0 * abc + 1.0));
    ToneBuildGainTable(result->gains, result->offsets, result->lut);
    return 0;
}

// Overrides the fitted result for range class 1 with plain shifts to the green mean. It must
// follow ToneFitGrayBalance, which leaves the means in sums.
void ToneMeanGrayBalance(FilmToneResult* result) {
    if (result->rangeClass != 1) return;
    const std::int32_t* m = result->sums;
    const std::int32_t gains[3] = {1024, 1024, 1024};
    const std::int32_t offsets[3] = {m[1] - m[0], 0, m[1] - m[2]};
    std::copy(gains, gains + 3, result->gains);
    std::copy(offsets, offsets + 3, result->offsets);
    ToneBuildGainTable(result->gains, result->offsets, result->lut);
}

// Confines the gains and then moves the offsets so that the level at the channel mean keeps its
// output. For a kind other than 0 both limits stay 1024, which forces the gain to 1.0.
void ToneLimitGains(std::int32_t n, const FilmFrameAnalysis& c, std::span<const std::int16_t> words,
                    std::int32_t kind, FilmToneResult* result) {
    for (int ch = 0; ch < 3; ++ch) {
        std::int32_t floor = 1024;
        std::int32_t ceiling = 1024;
        if (kind == 0) {
            // The strength h is a percentage chosen by the number of frames, with 31 and more
            // sharing the last word.
            const std::int32_t h = words[kLimitStrengthWord + std::clamp(n, 0, 31)];
            // Moves the limit h percent of the way from 1024 to its word: h = 50 and a floor word
            // of 900 give (45000 - 51200 + 102400) / 100 = 962.
            floor = (h * words[kGainFloorWord + ch] - 1024 * h + 102400) / 100;
            ceiling = (h * words[kGainCeilingWord + ch] - 1024 * h + 102400) / 100;
        }
        std::int32_t& gain = result->gains[ch];
        // std::clamp would be undefined if the words put the floor above the ceiling; in this form
        // the ceiling wins.
        gain = std::min(std::max(gain, floor), ceiling);
        const std::int32_t ref = LevelIndex(c.stats.channelMeans[ch]);
        // Reads the table still built from the old gain. With ref = 1000, an output of 1100 and a
        // new gain of 962, the scaled level is 939 and the offset becomes 161, so 1000 still maps
        // to 1100.
        result->offsets[ch] =
            result->lut[ch][ref] -
            static_cast<std::int32_t>(static_cast<std::int64_t>(ref) * gain / 1024);
    }
    ToneBuildGainTable(result->gains, result->offsets, result->lut);
}

}  // namespace

// Share of the pixels in ten-thousandths, limited to 0..255 so that it can index the weight words;
// no pixels at all gives the top index.
std::int32_t ToneLevelWeightIndex(std::int64_t count, std::int32_t pixels) {
    if (pixels < 1) return 255;
    // The two forms round differently and cannot be merged: 300000 of 20000000 gives (30000000 /
    // 20000000) * 100 = 100 in the first, while the second would give 150.
    const std::int64_t u = count >= 214741 ? (count * 100 / pixels) * 100 : count * 10000 / pixels;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(u, 0, 255));
}

// The division truncates before the offset is added: gain 1536 and offset -100 take level 1000 to
// 1500 - 100 = 1400.
void ToneBuildGainTable(const std::int32_t gains[3], const std::int32_t offsets[3],
                        std::int32_t table[3][kDensityCodes]) {
    for (int ch = 0; ch < 3; ++ch) {
        for (std::int32_t j = 0; j < kDensityCodes; ++j) {
            table[ch][j] =
                ClampLevel(static_cast<std::int64_t>(j) * gains[ch] / 1024 + offsets[ch]);
        }
    }
}

namespace {

// The frames of a roll, as records side by side or as a list of pointers.
const FilmFrameAnalysis& FrameAt(const FilmFrameAnalysis* frames, std::int32_t i) {
    return frames[i];
}
// This overload lets the templates below serve both layouts with a single body.
const FilmFrameAnalysis& FrameAt(FilmFrameAnalysis* const* frames, std::int32_t i) {
    return *frames[i];
}

template <typename Frames>
void CollectFrames(const ImageRgb16& sampled, Frames frames, ToneFrameSetIndex set, std::int32_t i,
                   FilmToneResult* result) {
    // Leaves the result untouched when there is no image or an index lies outside the roll.
    if (!sampled.pixels || i < 0 || i >= set.n || set.current < 0 || set.current >= set.n) return;
    const FilmFrameAnalysis& frame = FrameAt(frames, i);
    const FilmFrameAnalysis& c = FrameAt(frames, set.current);
    const std::int32_t n =
        std::min<std::int32_t>(std::max(sampled.width * sampled.height, 0), kMaxSampledPixels);
    // Frames of a non-zero range class, and wide-range frames at either end of the roll, count
    // without the range test.
    const bool whole =
        frame.rangeClass != 0 || (frame.wideRange != 0 && (i == 0 || i == set.n - 1));
    // The marks come from frame i in either case, so an image passed for a whole frame must hold
    // the samples of that same frame, in the same order.
    const std::uint16_t* colours = (whole || i == set.current) ? sampled.pixels : frame.sampled;
    // The range test on 16-bit levels with the bounds limited to -1..65536; without the test
    // every level counts, and an empty range takes none. The three levels of a sample share one
    // 64-bit word, a 21-bit field each, so that one addition and one subtraction test all
    // three bounds: a field of w + (2^20 - low) keeps its bit 20 exactly when the level is at
    // least low, one of (2^20 + high) - w when it is at most high (neither can borrow from or
    // carry into the next field, as every level and bound is within 2^17).
    std::int32_t low[3] = {-1, -1, -1}, high[3] = {65536, 65536, 65536};
    if (!whole) {
        for (int ch = 0; ch < 3; ++ch) {
            low[ch] = std::clamp<std::int32_t>(c.stats.stage0Low[ch], -1, 65536);
            high[ch] = std::clamp<std::int32_t>(c.stats.stage0High[ch], -1, 65536);
            if (high[ch] < low[ch]) return;
        }
    }
    constexpr int kField = 21;
    constexpr std::uint64_t kFieldMask = (std::uint64_t{1} << kField) - 1;
    constexpr std::uint64_t kGuard = (std::uint64_t{1} << 20) * (1 + (std::uint64_t{1} << kField) +
                                                                 (std::uint64_t{1} << 2 * kField));
    std::uint64_t fromLow = 0, toHigh = 0;
    for (int ch = 0; ch < 3; ++ch) {
        // With low = 700, a level of 700 makes the field exactly 2^20 and keeps its guard bit; 699
        // makes it 2^20 - 1 and clears it.
        fromLow |= static_cast<std::uint64_t>((1 << 20) - low[ch]) << kField * ch;
        toHigh |= static_cast<std::uint64_t>((1 << 20) + high[ch]) << kField * ch;
    }
    // A field holds the sum of 31 levels of 16 bits; the sums leave it for 32-bit accumulators
    // (15,000 levels of 16 bits fit 32 bits) every 31 samples.
    constexpr std::int32_t kRun = 31;
    std::uint32_t sumR = 0, sumG = 0, sumB = 0, taken = 0;
    for (std::int32_t start = 0; start < n; start += kRun) {
        const std::int32_t end = std::min(start + kRun, n);
        std::uint64_t packed = 0;
        for (std::int32_t p = start; p < end; ++p) {
            const std::uint64_t w = colours[3 * p] |
                                    static_cast<std::uint64_t>(colours[3 * p + 1]) << kField |
                                    static_cast<std::uint64_t>(colours[3 * p + 2]) << 2 * kField;
            // The guard bits a bound clears, or the sample's mark: 0 exactly when it is taken,
            // and below 2^63, so that one less than it is negative only then.
            const std::uint64_t out =
                (((w + fromLow) & (toHigh - w) & kGuard) ^ kGuard) | frame.regionMap[p];
            // An out of 0 wraps to all ones and the shift spreads the sign bit, so take is all
            // ones for an accepted sample and 0 otherwise, without a branch.
            const std::uint64_t take =
                static_cast<std::uint64_t>(static_cast<std::int64_t>(out - 1) >> 63);
            // Subtracting all ones in unsigned arithmetic adds 1.
            taken -= static_cast<std::uint32_t>(take);
            packed += w & take;
        }
        sumR += static_cast<std::uint32_t>(packed & kFieldMask);
        sumG += static_cast<std::uint32_t>(packed >> kField & kFieldMask);
        // The top field needs no mask, as nothing is stored above it.
        sumB += static_cast<std::uint32_t>(packed >> 2 * kField);
    }
    // Adds to what earlier calls left, so the totals run over the frames; 64 bits hold the sum
    // until it is limited to int32 below.
    const std::int64_t sums[3] = {result->sums[0] + static_cast<std::int64_t>(sumR),
                                  result->sums[1] + static_cast<std::int64_t>(sumG),
                                  result->sums[2] + static_cast<std::int64_t>(sumB)};
    const std::int64_t count = result->pixelCount + static_cast<std::int64_t>(taken);
    for (int ch = 0; ch < 3; ++ch) {
        result->sums[ch] = SaturatingTrunc<std::int32_t>(static_cast<double>(sums[ch]));
    }
    result->pixelCount = SaturatingTrunc<std::int32_t>(static_cast<double>(count));
}

template <typename Frames>
int BuildFrameHistograms(Frames frames, ToneFrameSetIndex set, std::span<const std::int16_t> words,
                         std::int32_t pixels, std::int32_t kind, FilmToneResult* result) {
    // The fit and the limits index the words without further tests, so a short span is refused
    // here before anything is changed.
    if (words.size() < kGrayBalanceWordsEnd) return kSetupOutOfRange;
    if (set.current < 0 || set.current >= set.n) return kSetupOutOfRange;
    Pool pool;
    pool.counts = NewFilmBuffer<std::int32_t>(3 * kDensityCodes);
    pool.weights = NewFilmBuffer<std::int32_t>(3 * kDensityCodes);
    pool.sums = NewFilmBuffer<double>(3 * kDensityCodes);
    if (!pool.counts || !pool.weights || !pool.sums) return kSetupNoMemory;
    const FilmFrameAnalysis& c = FrameAt(frames, set.current);
    // Differences between the upper range bounds of two channels, which compare the colour of two
    // frames independently of their overall level.
    const auto spread = [](const FilmFrameAnalysis& f, int hi, int lo) {
        return f.stats.stage0High[hi] - f.stats.stage0High[lo];
    };
    // Only the fit reads the pool, and only at its levels: a frame of range class 0.
    for (std::int32_t i = 0; i < set.n && result->rangeClass == 0; ++i) {
        const FilmFrameAnalysis& f = FrameAt(frames, i);
        // The current frame differs from itself by 0 and so joins its own pool; another frame may
        // differ by up to 250 in green minus red and 180 in blue minus green.
        if (std::abs(spread(f, 1, 0) - spread(c, 1, 0)) >= 251 ||
            std::abs(spread(f, 2, 1) - spread(c, 2, 1)) >= 181) {
            continue;
        }
        for (int ch = 0; ch < 3; ++ch) {
            std::int32_t* counts = &pool.counts[static_cast<std::size_t>(ch) * kDensityCodes];
            std::int32_t* weights = &pool.weights[static_cast<std::size_t>(ch) * kDensityCodes];
            double* sums = &pool.sums[static_cast<std::size_t>(ch) * kDensityCodes];
            // Takes the range of the current frame, not of f, so levels outside it stay 0 in the
            // pool.
            const LevelRange levels = FitLevels(c, ch);
            const int n = levels.to - levels.from + 1;  // none when from > to
            AddSaturating(counts + levels.from, &f.grayCounts[ch][levels.from], n);
            AddSaturating(weights + levels.from, &f.grayWeights[ch][levels.from], n);
            AddSums(sums + levels.from, &f.graySums[ch][levels.from], n);
        }
    }
    if (const int rc = ToneFitGrayBalance(c, words, pixels, pool, result); rc != 0) return rc;
    // Has to run between the fit, whose means it reads, and the limits, which start from whichever
    // table was written last.
    ToneMeanGrayBalance(result);
    ToneLimitGains(set.n, c, words, kind, result);
    return 0;
}

}  // namespace

void ToneCollectFrames(const ImageRgb16& sampled, const FilmFrameAnalysis* frames,
                       ToneFrameSetIndex set, std::int32_t i, FilmToneResult* result) {
    CollectFrames(sampled, frames, set, i, result);
}
void ToneCollectFrames(const ImageRgb16& sampled, FilmFrameAnalysis* const* frames,
                       ToneFrameSetIndex set, std::int32_t i, FilmToneResult* result) {
    CollectFrames(sampled, frames, set, i, result);
}

int ToneBuildFrameHistograms(const FilmFrameAnalysis* frames, ToneFrameSetIndex set,
                             std::span<const std::int16_t> words, std::int32_t pixels,
                             std::int32_t kind, FilmToneResult* result) {
    return BuildFrameHistograms(frames, set, words, pixels, kind, result);
}
int ToneBuildFrameHistograms(FilmFrameAnalysis* const* frames, ToneFrameSetIndex set,
                             std::span<const std::int16_t> words, std::int32_t pixels,
                             std::int32_t kind, FilmToneResult* result) {
    return BuildFrameHistograms(frames, set, words, pixels, kind, result);
}

// Takes over the tables from ToneBuildFrameHistograms and leaves them 512 higher, so a second call
// on the same result would report a different mean offset.
int ToneInitGains(std::int32_t kind, const FilmFrameAnalysis& current,
                  std::span<const std::int16_t> words, ChannelCurveSet* filmEnd,
                  FilmToneResult* result, ToneGrayBalanceWords* out) {
    if (words.size() < kGrayBalanceWordsEnd) return kSetupOutOfRange;
    for (int ch = 0; ch < 3; ++ch) {
        const std::int32_t ref = LevelIndex(current.stats.channelMeans[ch]);
        // The shift the balance gives at the channel mean, read before this channel's table is
        // overwritten further down.
        std::int32_t meanOffset = result->lut[ch][ref] - ref;
        if (kind == 2) {
            result->gains[ch] = 1024;
            result->offsets[ch] = words[kFixedOffsetWord + ch];
            meanOffset = result->offsets[ch];
        } else if (kind == 3) {
            result->gains[ch] = 1024;
            // Averages the fixed and the computed offset: -100 and 60 give -20. The mean offset
            // keeps the value from the computed table.
            result->offsets[ch] = (words[kMixedOffsetWord + ch] + result->offsets[ch]) / 2;
        }
        const std::int32_t gain = result->gains[ch];
        const std::int32_t offset = result->offsets[ch];
        // The 16-bit copies are limited to their range, while the curve below still uses the
        // 32-bit gain and offset.
        result->grayBalanceGain[ch] = SaturatingTrunc<std::int16_t>(gain);
        result->grayBalanceOffset[ch] = SaturatingTrunc<std::int16_t>(offset);
        out->gains[ch] = result->grayBalanceGain[ch];
        out->offsets[ch] = result->grayBalanceOffset[ch];
        out->meanOffsets[ch] = SaturatingTrunc<std::int16_t>(meanOffset);
        ChannelCurve& curve = (*filmEnd)[ch];
        curve.type = 2;
        for (std::int32_t j = 0; j < kDensityCodes; ++j) {
            // The 512 is added before the limit, so gain 1024 and offset -20 take level 1000 to
            // 1492, and high levels level off at 4095, which fits the 16-bit table.
            const std::int32_t v =
                ClampLevel(offset + static_cast<std::int64_t>(j) * gain / 1024 + 512);
            curve.table[j] = static_cast<std::int16_t>(v);
            result->lut[ch][j] = v;
        }
    }
    return 0;
}

}  // namespace qoro
