/*
 * Turns a film block's pixels into numbered feature slots. Percentile levels come from per-channel
 * histograms that ToneHistogramPointsAt walks inward from both ends; the means and shares come
 * from planes held in ToneMeasurements and ToneRegionWork. Order matters: ToneValueStatistics must
 * fill sortedValues before ToneColourCellBrightness averages it, and bits set by
 * MarkRegionCodeFlags decide which pixels the later statistics leave out. The region code and
 * region map B are indexed with the fixed kToneRowStride, while the brightness and sorted planes
 * are packed at the block's own width, so the two indexes must not be mixed.
 */
#include "film/tone_measures.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "film/film_buffer.h"
#include "film/region_profile.h"

namespace qoro {
namespace {

// A zero or negative side counts as no pixels, so loops bounded by the result do not run.
int PixelCount(const ImageRgb16& image) {
    return image.width > 0 && image.height > 0 ? image.width * image.height : 0;
}

// Makes the mean or share of an empty group 0 instead of dividing by zero.
std::int64_t Div(std::int64_t a, std::int64_t b) {
    return b == 0 ? 0 : a / b;
}

// The mean of the `wanted` extreme samples of one channel, walking from `from` by `step`; the
// bin that crosses the count gives only the samples needed.
std::int32_t ExtremeMean(const std::int32_t* h, int from, int step, int bins, std::int64_t wanted) {
    std::int64_t count = 0, sum = 0;
    for (int level = from; level >= 0 && level < bins; level += step) {
        // With wanted 5 and, from the top, 3 samples at level 10 and 4 at level 9, the second bin
        // gives only 2 samples: (30 + 18) / 5 = 9.
        if (count + h[level] >= wanted) {
            sum += static_cast<std::int64_t>(level) * (wanted - count);
            count = wanted;
            break;
        }
        count += h[level];
        sum += static_cast<std::int64_t>(level) * h[level];
    }
    // The divisor is the wanted count, so it must be at least 1; a histogram without samples gives
    // 0.
    return static_cast<std::int32_t>(sum / wanted);
}

// The first level from `from` by `step` at which the running count exceeds `limit`. When it
// never does (fewer samples than the limit), the last level holding samples, so that a tiny
// image's points meet at its levels; 0 for no samples.
std::int32_t ExceedingLevel(const std::int32_t* h, int from, int step, int bins,
                            std::int64_t limit) {
    std::int64_t count = 0;
    std::int32_t last = 0;
    for (int level = from; level >= 0 && level < bins; level += step) {
        count += h[level];
        if (h[level] != 0) last = level;
        if (count > limit) return level;
    }
    return last;
}

// Leaves the upper value above the lower one. Normally the upper moves: 7 and 7 become 8 and 7.
// When the lower is already the highest level there is no room above, so the lower moves instead:
// 4095 and 4095 become 4095 and 4094.
void Separate(std::int32_t* upper, std::int32_t* lower, int top) {
    if (*lower < *upper) return;
    if (*lower == top) {
        *lower = *upper - 1;
    } else {
        *upper = *lower + 1;
    }
}

// A small share of few samples truncates to 0, for instance 30 x 2 / 100; raising it to 1 keeps
// ExtremeMean's divisor valid.
std::int64_t AtLeastOne(std::int64_t v) {
    return v < 1 ? 1 : v;
}

}  // namespace

// With n = 0 every mean and point is first 0, and Separate then makes each pair upper 1, lower 0,
// so callers still get a pair that differs.
int ToneHistogramPointsAt(const std::int32_t percent[4], const std::int32_t* histograms,
                          std::int64_t n, int bits, int k, std::int32_t* upperPoints,
                          std::int32_t* lowerPoints, std::int32_t* upperMeans,
                          std::int32_t* lowerMeans) {
    const int bins = 1 << bits;
    const std::int64_t lowerMeanCount = AtLeastOne(n * percent[0] / 100);
    const std::int64_t lowerPointCount = AtLeastOne(n * percent[1] / 100);
    // The upper percentages are counted from the dark end, so the share taken from the top is what
    // remains to 100: with n = 1000 and 98 the walk takes 20 samples.
    const std::int64_t upperMeanCount = AtLeastOne(n * (100 - percent[2]) / 100);
    const std::int64_t upperPointCount = AtLeastOne(n * (100 - percent[3]) / 100);
    for (int c = 0; c < k; ++c) {
        // The channels' histograms lie one after another, each of 2^bits bins.
        const std::int32_t* h = histograms + static_cast<std::size_t>(c) * bins;
        upperMeans[c] = ExtremeMean(h, bins - 1, -1, bins, upperMeanCount);
        upperPoints[c] = ExceedingLevel(h, bins - 1, -1, bins, upperPointCount);
        lowerMeans[c] = ExtremeMean(h, 0, 1, bins, lowerMeanCount);
        lowerPoints[c] = ExceedingLevel(h, 0, 1, bins, lowerPointCount);
        Separate(&upperPoints[c], &lowerPoints[c], bins - 1);
        Separate(&upperMeans[c], &lowerMeans[c], bins - 1);
    }
    return 0;
}

int ToneHistogramPoints(const std::uint8_t* negaRef, const std::int32_t* histograms, std::int64_t n,
                        int bits, int k, std::int32_t* upperPoints, std::int32_t* lowerPoints,
                        std::int32_t* upperMeans, std::int32_t* lowerMeans) {
    const std::int32_t percent[4] = {ToneWord(negaRef, 2), ToneWord(negaRef, 3),
                                     ToneWord(negaRef, 4), ToneWord(negaRef, 5)};
    return ToneHistogramPointsAt(percent, histograms, n, bits, k, upperPoints, lowerPoints,
                                 upperMeans, lowerMeans);
}

// For 100, 300 and 200 the result is (100 + 600 + 1800) / 10 = 250. The argument order does not
// matter, and the 64-bit sums keep the weighting from overflowing.
std::int32_t SortedChannelValue(std::int32_t a, std::int32_t b, std::int32_t c) {
    // The middle one is what the smallest and largest leave of the sum.
    const std::int64_t low = std::min({a, b, c}), high = std::max({a, b, c});
    const std::int64_t middle = std::int64_t{a} + b + c - low - high;
    return static_cast<std::int32_t>((low + 3 * middle + 6 * high) / 10);
}

// The block must not hold more than kToneMaxBlockPixels pixels, because sortedValues is filled
// without a bounds check. The histogram is added to, not cleared, so it must arrive zeroed.
int ToneValueStatistics(const ImageRgb16& block, const std::uint8_t* negaRef,
                        ToneMeasurements* measures, std::int32_t* histogram) {
    const int n = PixelCount(block);
    std::int64_t sums[4] = {};
    for (int i = 0; i < n; ++i) {
        const std::uint16_t* p = block.pixels + 3 * i;
        for (int c = 0; c < 3; ++c) sums[c] += p[c];
        const std::int32_t v = SortedChannelValue(p[0], p[1], p[2]);
        sums[3] += v;
        measures->sortedValues[i] = static_cast<std::int16_t>(v);
        ++histogram[DensityIndex(static_cast<unsigned>(v))];
    }
    // This must come before the means, which divide by n.
    if (n == 0) return 177;
    FilmToneFeatures& f = measures->features;
    for (int c = 0; c < 3; ++c) f.Set(179 + c, sums[c] / n);
    f.Set(178, sums[3] / n);
    std::int32_t up, low, upMean, lowMean;
    // One channel of 12 bits, so each output pointer needs room for a single value.
    ToneHistogramPoints(negaRef, histogram, n, 12, 1, &up, &low, &upMean, &lowMean);
    f.Set(182, upMean);
    f.Set(183, lowMean);
    f.Set(185, up);
    f.Set(186, low);
    f.Set(184, (upMean + lowMean) / 2);
    return 0;
}

// The struct is a copy but its pointer is shared, so the caller's samples are rewritten in place.
// The ramp meets the cap without a jump: 1442 gives 1126 - 103 = 1023. At the low end 133 still
// gives 0 and 134 gives 1.
int ScaleToAnalysisRange(ToneSampleBuffer buffer) {
    for (std::size_t i = 0; i < buffer.count; ++i) {
        const int s = buffer.samples[i];
        const int v = s < 1443 ? ((s * 800) >> 10) - 103 : 1023;
        buffer.samples[i] = static_cast<std::uint16_t>(v < 0 ? 0 : v);
    }
    return 0;
}

void ReleaseBuffer(ToneSampleBuffer* buffer) {
    KernelFree(buffer->samples);
    buffer->samples = nullptr;
    buffer->count = 0;
}

int ToneColourTableFilter(const ImageRgb16& levelImage, const ImageRgb16& densityImage,
                          const ImagePlane8& mask, const std::int16_t* colourTable,
                          ToneMeasurements* measures, const ImagePlane8& regionMap) {
    // The scaling works in place, so it runs on a copy and levelImage keeps its values. At least
    // one pixel is allocated, so an empty image does not ask for zero bytes.
    const int n = PixelCount(levelImage);
    ToneSampleBuffer copy{static_cast<std::uint16_t*>(KernelAllocArray(
                              static_cast<std::size_t>(n > 0 ? n : 1) * 3, sizeof(std::uint16_t))),
                          static_cast<std::size_t>(n) * 3};
    if (!copy.samples) return 17;
    if (n > 0) std::memcpy(copy.samples, levelImage.pixels, copy.count * sizeof(std::uint16_t));
    ScaleToAnalysisRange(copy);
    // Per pixel: the two colour differences and the table cell they fall in.
    FilmBuffer<std::int32_t> planes[4] = {
        NewFilmBuffer<std::int32_t>(n), NewFilmBuffer<std::int32_t>(n),
        NewFilmBuffer<std::int32_t>(n), NewFilmBuffer<std::int32_t>(n)};
    for (const auto& plane : planes) {
        if (!plane) {
            // The copy is a plain struct with no destructor, so each way out after its allocation
            // has to release it.
            ReleaseBuffer(&copy);
            return 17;
        }
    }
    std::int64_t count = 0, sum = 0;
    for (int i = 0; i < n; ++i) {
        const std::uint16_t* p = copy.samples + 3 * i;
        planes[0][i] = p[0] - p[1];
        planes[1][i] = p[2] - p[1];
        // The division truncates toward zero, so differences from -3 to 3 share column 25. Columns
        // 0 to 63 cover first minus second channel differences of -103 to 155; rows cover third
        // minus second differences of -127 to 131. Pixels beyond that are skipped.
        planes[2][i] = planes[0][i] / 4 + 25;
        planes[3][i] = planes[1][i] / 4 + 31;
        const int column = planes[2][i], row = planes[3][i];
        if (column < 0 || column > 63 || row < 0 || row > 63) continue;
        if (colourTable[row * 64 + column] < 2) continue;
        const std::uint8_t byte = mask.data[i];
        // A zero mask byte is copied too and clears the map there; only non-zero bytes enter the
        // mean.
        regionMap.data[i] = byte;
        if (byte != 0) {
            const std::uint16_t* d = densityImage.pixels + 3 * i;
            ++count;
            // The mean uses the density image at its own scale, not the rescaled copy that chose
            // the cell.
            sum += (d[0] + d[1] + d[2]) / 3;
        }
    }
    measures->features.Set(212, Div(sum, count));
    measures->features.Set(214, Div(sum, count));
    ReleaseBuffer(&copy);
    return 0;
}

// The comparison is with the whole byte, so a code carrying another bit, such as 0x11, stays as it
// is. Code 5 becomes 0x65 and 10 becomes 0x2A; neither matches again, so a second pass changes
// nothing.
void MarkRegionCodeFlags(int width, int height, std::uint8_t* regionCode) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t& b = regionCode[y * kToneRowStride + x];
            if (b == 1 || b == 2 || b == 5 || b == 6) {
                b |= 0x60;
            } else if (b == 9 || b == 10 || b == 13 || b == 14) {
                b |= 0x20;
            }
        }
    }
}

int ToneUnmaskedLevelStats(const std::uint8_t* negaRef, const ImageRgb16& block,
                           ToneMeasurements* measures) {
    std::vector<std::int32_t> h(3 * kDensityCodes, 0);
    std::int64_t counted = 0;
    for (int y = 0; y < std::max<int>(block.height, 0); ++y) {
        for (int x = 0; x < std::max<int>(block.width, 0); ++x) {
            // 0x23 joins the two seed bits and the left-out bit; one of them is enough to drop the
            // pixel.
            if (measures->regionCode[y * kToneRowStride + x] & 0x23) continue;
            const std::uint16_t* p = block.pixels + 3 * (y * block.width + x);
            ++counted;
            for (int c = 0; c < 3; ++c) ++h[c * kDensityCodes + DensityIndex(p[c])];
        }
    }
    std::int32_t* s = measures->levelStats;
    // The percentages apply to the pixels counted, not to the whole block.
    ToneHistogramPoints(negaRef, h.data(), counted, 12, 3, s + kUpperPoints, s + kLowerPoints,
                        s + kUpperMeans, s + kLowerMeans);
    for (int c = 0; c < 3; ++c) {
        measures->features.Set(193 + c, s[kUpperPoints + c]);
        measures->features.Set(196 + c, s[kLowerPoints + c]);
    }
    return 0;
}

// Slots 172 and 173 must be set beforehand. When 172 is not above 173, slot 42 keeps its old
// value.
int ToneBrightnessContrast(const ImageRgb16& block, ToneRegionWork* work) {
    FilmToneFeatures& f = work->measures.features;
    const std::int32_t a = f.Get(172), b = f.Get(173);
    if (a - b <= 0) return 177;
    const std::int32_t s = (a + b) / 2;
    std::int64_t bright = 0, brightCount = 0, dark = 0, darkCount = 0;
    const int n = PixelCount(block);
    for (int i = 0; i < n; ++i) {
        const int v = work->brightness[i];
        // A brightness equal to the split counts as dark.
        if (v > s) {
            bright += v;
            ++brightCount;
        } else {
            dark += v;
            ++darkCount;
        }
    }
    // If no pixel is above the split, the bright mean is 0 and the difference would be negative;
    // the limit stores 0.
    f.Set(42, std::max<std::int64_t>(Div(bright, brightCount) - Div(dark, darkCount), 0));
    return 0;
}

void ToneBrightnessShares(const ImageRgb16& block, ToneRegionWork* work,
                          ToneMeasurements* measures) {
    // Counts one pixel group by four thresholds. The classes nest: a very bright pixel is also
    // counted as bright, and a very dark one as dark. Store truncates to whole percent, so 3 of 8
    // gives 37.
    struct Group {
        std::int64_t count = 0, veryBright = 0, bright = 0, dark = 0, veryDark = 0;
        void Add(int r, const std::int16_t* t) {
            ++count;
            if (r >= t[1]) {
                ++bright;
                if (r > t[0]) ++veryBright;
            } else if (r <= t[2]) {
                ++dark;
                if (r < t[3]) ++veryDark;
            }
        }
        void Store(FilmToneFeatures& f, int first) const {
            f.Set(first, Div(veryBright * 100, count));
            f.Set(first + 1, Div(bright * 100, count));
            f.Set(first + 2, Div(dark * 100, count));
            f.Set(first + 3, Div(veryDark * 100, count));
        }
    } group1, group2;
    std::int64_t sum = 0;
    for (int y = 0; y < std::max<int>(block.height, 0); ++y) {
        for (int x = 0; x < std::max<int>(block.width, 0); ++x) {
            const int r = work->brightness[y * block.width + x];
            // The two groups are tested separately, so a pixel may fall in both, one or neither.
            if (work->regionMapB[y * kToneRowStride + x] == 255) {
                group1.Add(r, work->thresholds);
                sum += r;
            }
            if (!(measures->regionCode[y * kToneRowStride + x] & 0x20))
                group2.Add(r, work->thresholds);
        }
    }
    FilmToneFeatures& f = measures->features;
    group1.Store(f, 24);
    group2.Store(f, 28);
    f.Set(207, Div(sum, group1.count));
    f.Set(208, Div(sum, group2.count));
    // These differences read back slots written just above, so they must come after them.
    f.Set(32, f.Get(207) - work->imageMean);
    f.Set(33, f.Get(208) - work->imageMean);
    f.Set(34, f.Get(207) - work->outerMean);
    f.Set(35, f.Get(208) - work->outerMean);
}

void ToneColourCellBrightness(const std::uint8_t* negaRef, const ImageRgb16& block,
                              ToneRegionWork* work, ToneMeasurements* measures) {
    const int w = block.width, h = block.height;
    if (w <= 0 || h <= 0) return;
    const std::int16_t* upper = work->grayAll;
    const std::int16_t* lower = work->grayAll + 3;
    for (int c = 0; c < 3; ++c) {
        // An empty range in one channel would make the colour cell division divide by zero, so the
        // features are left unchanged.
        if (upper[c] == lower[c]) return;
    }
    struct Cell {
        std::int64_t brightness, sorted, count, position;
    };
    // Eight parts for each of three channels give 8 x 8 x 8 = 512 cells.
    std::vector<Cell> cells(512, Cell{0, 0, 0, 0});
    const TonePositionWeights positions(negaRef, w, h);
    const auto colourCells = std::make_unique<ToneColourCells>(work->grayAll);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (measures->regionCode[y * kToneRowStride + x] & 0x20) continue;
            const int i = y * w + x;
            const std::uint16_t* p = block.pixels + 3 * i;
            const int pw = positions.At(x, y);
            Cell& cell = cells[colourCells->Of(p)];
            cell.brightness += work->brightness[i];
            cell.sorted += measures->sortedValues[i];
            cell.count += 1;
            cell.position += pw;
        }
    }
    std::int64_t s = 0, sa = 0, sb = 0;
    for (const Cell& cell : cells) {
        if (cell.count == 0) continue;
        // The share is in ten-thousandths of the whole block, left-out pixels included, and is
        // capped at 1023 to bound the table index. In a block of 15000 pixels a cell with 1 pixel
        // gives 0 and is dropped, while 150 pixels give 100.
        const std::int64_t share = std::min<std::int64_t>(cell.count * 10000 / (w * h), 1023);
        if (share == 0) continue;
        // A mean position weight of 50 and a table word of 20 give 50 x 20 / 10 = 100.
        const std::int64_t weight =
            (cell.position / cell.count) * ToneWord(negaRef, kShareWeightWord + share) / 10;
        s += weight;
        sa += (cell.brightness / cell.count) * weight;
        sb += (cell.sorted / cell.count) * weight;
    }
    // Without any weight the image mean stands in, so features 36 and 37 become 0.
    const std::int64_t bright = s != 0 ? sa / s : work->imageMean;
    const std::int64_t value = s != 0 ? sb / s : work->imageMean;
    FilmToneFeatures& f = measures->features;
    f.Set(210, bright);
    f.Set(211, value);
    f.Set(36, bright - work->imageMean);
    f.Set(37, value - work->imageMean);
}

void ToneGridBrightness(const ImageRgb16& block, ToneRegionWork* work, ToneMeasurements* measures) {
    const int w = std::max<int>(block.width, 0), h = std::max<int>(block.height, 0);
    const int cw = w / 5, ch = h / 4;
    // The columns and rows left over by the division are split between both sides: at width 203
    // the cells are 40 wide, and 1 column is skipped on the left and 2 on the right.
    const int x0 = (w % 5) / 2, y0 = (h % 4) / 2;
    FilmToneFeatures& f = measures->features;
    for (int n = 221; n <= 240; ++n) f.Set(n, 0);
    std::int32_t greatest = 0, smallest = 4096;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 5; ++c) {
            std::int64_t sum = 0;
            for (int y = y0 + r * ch; y < y0 + (r + 1) * ch; ++y) {
                for (int x = x0 + c * cw; x < x0 + (c + 1) * cw; ++x)
                    sum += work->brightness[y * w + x];
            }
            const std::int16_t mean =
                static_cast<std::int16_t>(Div(sum, static_cast<std::int64_t>(cw) * ch));
            f.Set(221 + 4 * r + c, mean);
            greatest = std::max<std::int32_t>(greatest, mean);
            smallest = std::min<std::int32_t>(smallest, mean);
        }
    }
    f.Set(217, greatest);
    f.Set(218, smallest);
    f.Set(39, greatest - smallest);
    f.Set(241, 5);
    f.Set(242, 4);
    f.Set(243, cw);
    f.Set(244, ch);
}

// Looking up each row and column once leaves At with one addition and a halving per pixel. A side
// of 0 or less gives an empty table, and its loop does not run, so nothing divides by it.
TonePositionWeights::TonePositionWeights(const std::uint8_t* negaRef, int w, int h)
    : m_rows(static_cast<std::size_t>(std::max(h, 0))),
      m_columns(static_cast<std::size_t>(std::max(w, 0))) {
    const auto entry = [negaRef](int share) {
        return ToneWord(negaRef, kPositionWeightWord + std::min(share, 99));
    };
    for (int y = 0; y < h; ++y) m_rows[y] = entry(y * 100 / h);
    for (int x = 0; x < w; ++x) m_columns[x] = entry(x * 100 / w);
}

// Source index and slot number are the same; source[0] is not read.
void ToneCopyFeatures(const std::int32_t source[24], ToneMeasurements* measures) {
    for (int n = 1; n <= 23; ++n) measures->features.Set(n, source[n]);
}

}  // namespace qoro
