// The region analysis' weights, gray points, brightness distribution, weighted level, target
// level and profile defaults.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "film/range_regression.h"
#include "film/region_profile.h"

namespace qoro {
namespace {

// The seed and region maps have a fixed row stride, whereas block pixels, labels and brightness
// are packed by the block's own width. An index from here must not be used on a packed plane, nor
// the reverse.
int Plane(int y, int x) {
    return y * kToneRowStride + x;
}

// A zero divisor gives 0, so an empty region or count yields a mean or share of 0. Later steps
// read a 0 in features 212 to 215 as "no mean" and fall back to another level.
std::int64_t Div(std::int64_t a, std::int64_t b) {
    return b == 0 ? 0 : a / b;
}

// Both sides are tested because two negative sizes would multiply to a positive count.
int BlockPixels(const ImagePlane8& plane) {
    return plane.width > 0 && plane.height > 0 ? plane.width * plane.height : 0;
}

// Pixel counts and brightness sums of the labelled block pixels (labels 1..100).
struct RegionSums {
    std::int64_t count[100] = {};
    std::int64_t sum[100] = {};
    // The upper counts and sums stay 0 after construction. ToneWeightRegions fills them in a
    // second pass, since its split needs the final least and greatest.
    std::int64_t upperCount[100] = {};
    std::int64_t upperSum[100] = {};
    int least = 65535, greatest = 0;

    // Labels and brightness are read with the same packed index, so both must have the same width.
    // Label v goes to index v - 1; label 0 and labels above 100 are skipped and do not affect
    // least or greatest.
    RegionSums(const ImagePlane8& labels, const ToneRegionWork& work) {
        const int n = BlockPixels(labels);
        for (int i = 0; i < n; ++i) {
            const int v = labels.data[i];
            if (v == 0 || v > 100) continue;
            const int b = work.brightness[i];
            ++count[v - 1];
            sum[v - 1] += b;
            least = std::min(least, b);
            greatest = std::max(greatest, b);
        }
    }
    std::int64_t Mean(int k) const { return Div(sum[k], count[k]); }
    std::int64_t UpperMean(int k) const { return Div(upperSum[k], upperCount[k]); }
    // regions must not exceed 100, the array size; both callers limit their count first.
    std::int64_t Largest(int regions) const {
        std::int64_t largest = 0;
        for (int k = 0; k < regions; ++k) largest = std::max(largest, count[k]);
        return largest;
    }
};

// Raises the base weight of a region smaller than cap in proportion to how much smaller it is, up
// to 100. With base 25 and cap 300, 100 pixels give f = 300 and weight 75, while 300 pixels or
// more leave 25. An empty region gets the plain base, which also avoids the division.
std::int16_t Weight(std::int64_t base, std::int64_t cap, std::int64_t pixels) {
    if (pixels == 0) return static_cast<std::int16_t>(base);
    const std::int64_t f = std::max<std::int64_t>(cap * 100 / pixels, 100);
    return static_cast<std::int16_t>(std::min<std::int64_t>(base * f / 100, 100));
}

// The region's pixels in thousandths of m, the block pixels less the seed count; 0 when m is 0.
std::int16_t Share(std::int64_t pixels, std::int64_t m) {
    return static_cast<std::int16_t>(m == 0 ? 0 : pixels * 1000 / m);
}

// The position of v in L..L + D, percent, limited to 0..100.
std::int64_t Position(std::int64_t v, std::int64_t lower, std::int64_t spread) {
    // spread must not be 0; the caller gets here with a spread above 50. For v = 130, lower = 100
    // and spread = 100 the result is 30.
    return std::clamp<std::int64_t>((v - lower) * 100 / spread, 0, 100);
}

// Counts how many samples lie beyond four thresholds, two from above and two from below. The
// shares overlap: with thresholds falling from t[0] to t[3], a sample above t[0] also counts for
// t[1], so the four percentages need not add up to 100. The outer pair is compared strictly, the
// inner pair inclusively.
struct ShareCounts {
    std::int64_t count = 0, above0 = 0, atOrAbove1 = 0, atOrBelow2 = 0, below3 = 0;
    void Add(int b, const std::int16_t* t) {
        ++count;
        above0 += b > t[0];
        atOrAbove1 += b >= t[1];
        atOrBelow2 += b <= t[2];
        below3 += b < t[3];
    }
    void Store(std::int32_t* values) const {
        values[0] = static_cast<std::int32_t>(Div(above0 * 100, count));
        values[1] = static_cast<std::int32_t>(Div(atOrAbove1 * 100, count));
        values[2] = static_cast<std::int32_t>(Div(atOrBelow2 * 100, count));
        values[3] = static_cast<std::int32_t>(Div(below3 * 100, count));
    }
};

}  // namespace

// Weights the regions by score and size and derives mean brightness features from them. The first
// pass, in RegionSums, finds the brightness range; the second sums the pixels of its upper half.
// ToneCalcDistribution and ToneWeightedLevel read features 212 to 215, so the weighting has to
// come before them. With count 0 or less, weights and features stay as they were.
void ToneWeightRegions(const ImagePlane8& blockLabels, const ToneRegionEntry* regions, int count,
                       ToneRegionWork* work, ToneWeightEntry* weights) {
    if (count <= 0) return;
    count = std::min(count, 100);
    // Clears 100 entries whatever count is, so weights must have room for 100. Beyond count, just
    // the pixel count is reset; the other members keep their old values.
    for (int k = 0; k < 100; ++k) weights[k].pixelCount = 0;
    RegionSums sums(blockLabels, *work);
    // The middle of the labelled pixels' brightness range: for 100 to 500 it is 300, and a pixel
    // at exactly 300 counts as upper.
    const int split = (sums.least + sums.greatest) / 2;
    const int n = BlockPixels(blockLabels);
    for (int i = 0; i < n; ++i) {
        const int v = blockLabels.data[i];
        if (v == 0 || v > 100 || work->brightness[i] < split) continue;
        ++sums.upperCount[v - 1];
        sums.upperSum[v - 1] += work->brightness[i];
    }
    const std::int64_t m = n - work->seedCount;
    // The size from which a region gets no boost in Weight: the largest region's size, but at most
    // 3 % of the non-seed pixels, so 300 for m = 10000.
    const std::int64_t cap = std::min<std::int64_t>(sums.Largest(count), 3 * m / 100);
    std::int64_t cb = 0, ucb = 0, mcb = 0, umcb = 0, c = 0, uc = 0, mc = 0, umc = 0;
    std::int64_t scoredMean = 0, scored = 0;
    bool weighted = false;
    for (int k = 0; k < count; ++k) {
        const std::int64_t pixels = sums.count[k], upper = sums.upperCount[k];
        const std::int64_t mean = sums.Mean(k), upperMean = sums.UpperMean(k);
        const int score = regions[k][4];
        const int s = std::min(score, 100);
        std::int64_t base = 0;
        // A score below 20 keeps base 0, which means weight 0 and no part in features 212 to 215.
        // From there the base rises linearly with the score: 20 gives 10, 50 gives 15 (15.625
        // truncated) and 100 or more gives 25.
        if (s >= 20) {
            base = static_cast<std::int64_t>((s / 2.0) * 15 / 40 + 6.25);
            cb += pixels * base;
            ucb += upper * base;
            mcb += base * mean * pixels;
            umcb += base * upperMean * upper;
            c += pixels;
            uc += upper;
            mc += mean * pixels;
            umc += upperMean * upper;
        }
        const std::int16_t weight = base == 0 ? 0 : Weight(base, cap, pixels);
        weights[k] = {static_cast<std::int16_t>(k + 1), static_cast<std::int16_t>(pixels),
                      static_cast<std::int16_t>(score), weight, Share(pixels, m)};
        weighted = weighted || weight != 0;
        // This mean uses the score without the limit of 100 and also takes in regions scoring
        // below 20, so it can differ from feature 213.
        scoredMean += mean * pixels * score;
        scored += pixels * score;
    }
    work->regionBrightnessMean = static_cast<std::int32_t>(Div(scoredMean, scored));
    FilmToneFeatures& f = work->measures.features;
    f.Set(213, Div(mcb, cb));
    f.Set(212, Div(mc, c));
    f.Set(215, Div(umcb, ucb));
    f.Set(214, Div(umc, uc));
    f.Set(216, split);
    f.Set(158, weighted ? 1 : 0);
}

// Weights face regions by a third of their score and by size. It writes features 213 and 215,
// which ToneWeightRegions writes too, so on the same work the later call wins. The mean here is by
// pixel count, without the score.
void ToneWeightFaceRegions(const ImagePlane8& blockLabels, const ToneRegionEntry* regions,
                           int count, ToneRegionWork* work, ToneWeightEntry* weights) {
    FilmToneFeatures& f = work->measures.features;
    if (count <= 0) {
        f.Set(213, 0);
        f.Set(157, 0);
        return;
    }
    count = std::min(count, 100);
    for (int k = 0; k < 100; ++k) weights[k].pixelCount = 0;
    RegionSums sums(blockLabels, *work);
    const int n = BlockPixels(blockLabels);
    const std::int64_t m = n - work->seedCount;
    // Regions under 0.05 % of the block, or under 4 pixels, get weight 0. A block of 21000 pixels
    // needs 10; one of 7000 would need 3 and so uses 4.
    const std::int64_t minimum = std::max<std::int64_t>(static_cast<std::int64_t>(0.0005 * n), 4);
    const std::int64_t cap =
        std::min<std::int64_t>(sums.Largest(count), static_cast<std::int64_t>(0.03 * m));
    std::int64_t total = 0, weightedSum = 0;
    bool weighted = false;
    for (int k = 0; k < count; ++k) {
        const std::int64_t pixels = sums.count[k];
        const int score = regions[k][4];
        // Integer division: a score of 90 gives 30, and scores of 0 to 2 give 0, which excludes
        // the region.
        const int s = std::min(score / 3, 100);
        const bool tooSmall = pixels < minimum || s == 0;
        std::int16_t weight = 0;
        // A single region has no others to be balanced against, so its weight is s without the
        // size factor of Weight.
        if (count == 1) {
            total = pixels;
            if (!tooSmall) {
                weight = static_cast<std::int16_t>(s);
                weightedSum = sums.Mean(k) * pixels;
            }
        } else if (!tooSmall) {
            total += pixels;
            weight = Weight(s, cap, pixels);
            weightedSum += sums.Mean(k) * pixels;
        }
        weights[k] = {static_cast<std::int16_t>(k + 1), static_cast<std::int16_t>(pixels),
                      static_cast<std::int16_t>(score), weight, Share(pixels, m)};
        weighted = weighted || weight != 0;
    }
    f.Set(213, Div(weightedSum, total));
    f.Set(215, Div(weightedSum, total));
    f.Set(157, weighted ? 1 : 0);
}

// Builds three histograms end to end in one vector, one per channel, and takes the upper and lower
// points from them. Kind 1 counts just the pixels whose seed map value is 255; another kind counts
// the whole block. counted goes up once per pixel, not once per channel.
int ToneChannelHistogramPoints(const std::uint8_t* negaRef, const ImageRgb16& block, int kind,
                               ToneRegionWork* work, std::int32_t upper[3], std::int32_t lower[3]) {
    std::vector<std::int32_t> h(3 * kDensityCodes, 0);
    std::int64_t counted = 0;
    for (int y = 0; y < std::max<int>(block.height, 0); ++y) {
        for (int x = 0; x < std::max<int>(block.width, 0); ++x) {
            if (kind == 1 && work->seedMap[Plane(y, x)] != 255) continue;
            const std::uint16_t* p = block.pixels + 3 * (y * block.width + x);
            ++counted;
            for (int c = 0; c < 3; ++c) ++h[c * kDensityCodes + DensityIndex(p[c])];
        }
    }
    std::int32_t upperMeans[3], lowerMeans[3];
    return ToneHistogramPoints(negaRef, h.data(), counted, 12, 3, upper, lower, upperMeans,
                               lowerMeans);
}

namespace {

// The layout is upper points at 0 to 2 and lower points at 3 to 5, with the six features in the
// same order. ToneCalcDistribution and ToneWeightedLevel index the levels by this layout.
void StoreGrayPoints(const std::int32_t upper[3], const std::int32_t lower[3], std::int16_t* levels,
                     FilmToneFeatures& f, int firstFeature) {
    for (int c = 0; c < 3; ++c) {
        levels[c] = static_cast<std::int16_t>(upper[c]);
        levels[3 + c] = static_cast<std::int16_t>(lower[c]);
        f.Set(firstFeature + c, upper[c]);
        f.Set(firstFeature + 3 + c, lower[c]);
    }
}

}  // namespace

// Fills grayNonSeed and features 187 to 192. It must run before ToneCalcDistribution, which takes
// its gray range from grayNonSeed.
int ToneGetGrayPoints1(const std::uint8_t* negaRef, const ImageRgb16& block, ToneRegionWork* work) {
    std::int32_t upper[3], lower[3];
    ToneChannelHistogramPoints(negaRef, block, 1, work, upper, lower);
    StoreGrayPoints(upper, lower, work->grayNonSeed, work->measures.features, 187);
    return ToneUnmaskedLevelStats(negaRef, block, &work->measures);
}

// Fills grayAll and features 199 to 204, from the whole block. ToneWeightedLevel builds its colour
// cells from grayAll, so this has to come first.
int ToneGetGrayPoints0(const std::uint8_t* negaRef, const ImageRgb16& block, ToneRegionWork* work) {
    std::int32_t upper[3], lower[3];
    ToneChannelHistogramPoints(negaRef, block, 0, work, upper, lower);
    StoreGrayPoints(upper, lower, work->grayAll, work->measures.features, 199);
    return 0;
}

// Describes how brightness is spread over the block, as entries 2 to 23 of featureSource, and sets
// imageMean, which ToneWeightedLevel and ToneTargetLevel use. A flat-image result can come after
// some of these have been written, so on that result they are incomplete.
int ToneCalcDistribution(int, const ImageRgb16& block, ToneRegionWork* work) {
    const int w = std::max<int>(block.width, 0), h = std::max<int>(block.height, 0);
    const int b = w * h;
    if (b == 0) return kSetupFlatImage;
    const std::int16_t* plane = work->brightness;
    std::int64_t total = 0;
    for (int i = 0; i < b; ++i) total += plane[i];
    const std::int64_t m = total / b;
    // The upper and lower brightness means are stored in the brightness array itself, at fixed
    // indices, and must be in place before this call.
    const std::int64_t U = plane[kUpperBrightnessMean], L = plane[kLowerBrightnessMean];
    if (U == L) return kSetupFlatImage;
    const std::int64_t D = U - L;
    std::int16_t* t = work->thresholds;
    // Thresholds at 90, 70, 30 and 10 % of the way from L to U. L = 100 and U = 200 give 190, 170,
    // 130 and 110.
    t[0] = static_cast<std::int16_t>(0.9 * D + L);
    t[1] = static_cast<std::int16_t>(L + 0.7 * D);
    t[2] = static_cast<std::int16_t>(L + 0.3 * D);
    t[3] = static_cast<std::int16_t>(L + 0.1 * D);
    std::int32_t* v = work->featureSource;
    FilmToneFeatures& f = work->measures.features;
    // Positive when the mean lies below the middle of the range. With U = 200, L = 100 and m =
    // 130, entries 2 to 4 become 20, 100 and 70.
    v[2] = static_cast<std::int32_t>((U + L) / 2 - m);
    v[3] = static_cast<std::int32_t>(D);
    v[4] = static_cast<std::int32_t>(U - m);
    f.Set(49, f.Get(220) - f.Get(219));
    // In so narrow a range a position says little, so the neutral 50 is used. The test also
    // catches a negative D, which keeps Position's divisor positive.
    if (D <= 50) {
        v[5] = 50;
        f.Set(41, 50);
        f.Set(45, 50);
    } else {
        v[5] = static_cast<std::int32_t>(Position(m, L, D));
        // Without a region mean (0) the position of the whole image's mean stands in.
        f.Set(41, f.Get(212) != 0 ? Position(f.Get(212), L, D) : v[5]);
        f.Set(45, f.Get(214) != 0 ? Position(f.Get(214), L, D) : v[5]);
    }
    work->imageMean = static_cast<std::int16_t>(m);
    ShareCounts all;
    for (int i = 0; i < b; ++i) all.Add(plane[i], t);
    all.Store(v + 6);
    const std::int16_t* g = work->grayNonSeed;
    const std::int64_t upperGray = (g[0] + g[1] + g[2]) / 3;
    v[10] = static_cast<std::int32_t>(upperGray - (g[3] + g[4] + g[5]) / 3);
    v[11] = static_cast<std::int32_t>(upperGray - m);

    std::int64_t pairs = 0, differences = 0, strong = 0, strongSum = 0;
    // Takes the contrast of two neighbours. Pairs differing by 20 or more also add their
    // brightness, to show where in the range the strong edges lie.
    auto pair = [&](int a, int c) {
        const int d = std::abs(a - c);
        ++pairs;
        differences += d;
        if (d >= 20) {
            ++strong;
            strongSum += a + c;
        }
    };
    // Looking just down and right visits each neighbouring pair once.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (y + 1 < h) pair(plane[y * w + x], plane[(y + 1) * w + x]);
            if (x + 1 < w) pair(plane[y * w + x], plane[y * w + x + 1]);
        }
    }
    // This happens for a block of one pixel, which has no neighbours.
    if (pairs == 0) return kSetupFlatImage;
    // The mean difference in tenths: a sum of 25 over 10 pairs is stored as 25, meaning 2.5.
    v[12] = static_cast<std::int32_t>(differences * 10 / pairs);
    // strongSum holds two pixels per pair, hence the halving. One strong pair of 100 and 140 gives
    // 120, which with m = 130 is stored as -10.
    v[13] = strong == 0 ? 0 : static_cast<std::int32_t>((strongSum / strong) / 2 - m);

    ShareCounts centre, outer;
    std::int64_t centreSum = 0, outerSum = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int value = plane[y * w + x];
            // Both bounds are strict: in a width of 10 the centre is columns 3 to 7.
            if (y > h / 5 && y < 4 * h / 5 && x > w / 5 && x < 4 * w / 5) {
                centre.Add(value, t);
                centreSum += value;
            } else {
                outer.Add(value, t);
                outerSum += value;
            }
        }
    }
    // The centre is empty when the block is less than 3 pixels wide or high; the means below would
    // then divide by 0.
    if (centre.count == 0 || outer.count == 0) return kSetupFlatImage;
    work->centreMean = static_cast<std::int16_t>(centreSum / centre.count);
    work->outerMean = static_cast<std::int16_t>(outerSum / outer.count);
    centre.Store(v + 14);
    outer.Store(v + 18);
    v[22] = static_cast<std::int32_t>(work->centreMean - m);
    v[23] = work->centreMean - work->outerMean;
    ToneBrightnessContrast(block, work);
    return kSetupOk;
}

// Finds a brightness level in which colours count by cell and not by plain area. Pixels are
// grouped into colour cells; each cell gives its mean brightness, weighted by its mean position
// weight and a table value for its share of the block. The result goes out as feature 209 and as
// offsets from imageMean, so ToneCalcDistribution has to run first.
int ToneWeightedLevel(const void*, const std::uint8_t* negaRef, const ImageRgb16& block,
                      ToneRegionWork* work, const ImagePlane8& blockLabels,
                      const ToneWeightEntry* weights, int count) {
    const int w = std::max<int>(block.width, 0), h = std::max<int>(block.height, 0);
    const int n = w * h;
    if (n == 0) return kSetupFlatImage;
    const std::int16_t* upper = work->grayAll;
    const std::int16_t* lower = work->grayAll + 3;
    for (int c = 0; c < 3; ++c) {
        if (upper[c] == lower[c]) return kSetupFlatImage;
    }
    struct Cell {
        std::int64_t brightness, count, weightedPosition, faceWeight, position;
    };
    std::vector<Cell> cells(512, Cell{0, 0, 0, 0, 0});
    const TonePositionWeights positions(negaRef, w, h);
    const auto colourCells = std::make_unique<ToneColourCells>(work->grayAll);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (work->regionMapB[Plane(y, x)] != 255) continue;
            const int i = y * w + x;
            const std::uint16_t* p = block.pixels + 3 * i;
            const std::int64_t position = positions.At(x, y);
            std::int64_t face = 0;
            // The size test stops the lookup from running past a label plane smaller than the
            // block; such pixels count as unlabelled.
            const int label = i < BlockPixels(blockLabels) ? blockLabels.data[i] : 0;
            if (count != 0 && label != 0 && label <= 100) face = weights[label - 1].weight;
            Cell& cell = cells[colourCells->Of(p)];
            cell.brightness += work->brightness[i];
            cell.count += 1;
            // A face weight multiplies the position weight, and a pixel without one counts with
            // factor 1. At position weight 5, a face weight of 30 adds 150 and no face adds 5.
            cell.weightedPosition += face != 0 ? face * position : position;
            cell.faceWeight += face;
            cell.position += position;
        }
    }
    std::int64_t S = 0, H = 0;
    for (const Cell& cell : cells) {
        if (cell.count == 0) continue;
        // The share is in ten-thousandths of the whole block, including pixels the region map left
        // out. For n = 40000, 3 pixels give 0 and are dropped, and 200 give 50. The limit of 1023
        // bounds the table index, so cells above 10.23 % are treated alike.
        const std::int64_t share = std::min<std::int64_t>(cell.count * 10000 / n, 1023);
        if (share == 0) continue;
        const std::int64_t weight =
            (cell.weightedPosition / cell.count) * ToneWord(negaRef, kShareWeightWord + share) / 10;
        S += weight;
        H += (cell.brightness / cell.count) * weight;
    }
    const std::int64_t m = work->imageMean;
    // When no cell contributed, the level is the image mean and the offsets from it become 0.
    const std::int64_t level = S != 0 ? H / S : m;
    FilmToneFeatures& f = work->measures.features;
    f.Set(209, level);
    work->weightedLevelOffset = static_cast<std::int32_t>(level - m);
    work->featureSource[1] = static_cast<std::int32_t>(level - m);
    const std::int64_t f212 = f.Get(212), f213 = f.Get(213), f214 = f.Get(214), f215 = f.Get(215);
    const std::int64_t f219 = f.Get(219);
    // A region mean of 0 means there was none, and the weighted level takes its place. Features
    // 38, 46 and 47 are relative to the image mean; 40, 50 and 51 are relative to feature 219.
    f.Set(38, (f212 != 0 ? f212 : level) - m);
    f.Set(46, (f214 != 0 ? f214 : level) - m);
    f.Set(50, (f214 != 0 ? f214 : level) - f219);
    f.Set(40, (f213 != 0 ? f213 : level) - f219);
    f.Set(47, (f215 != 0 ? f215 : level) - m);
    f.Set(51, (f215 != 0 ? f215 : level) - f219);
    const std::int64_t range = static_cast<std::int64_t>(f.Get(175)) - f.Get(176);
    // The level's position between features 176 and 175 in percent: 250 between 100 and 300 gives
    // 75. A range below 50 gives the neutral 50 and avoids dividing by 0 or a negative range.
    f.Set(43,
          range > 49 ? std::clamp<std::int64_t>((level - f.Get(176)) * 100 / range, 0, 100) : 50);
    ToneColourCellBrightness(negaRef, block, work, &work->measures);
    ToneGridBrightness(block, work, &work->measures);
    return kSetupOk;
}

void ToneBaseOffsets(const ImageRgb16& sampled, const std::uint8_t* negaRef,
                     const FilmFrameAnalysis& frame, FilmToneResult* result, ToneRegionWork* work) {
    std::int32_t base[3];
    for (int c = 0; c < 3; ++c) {
        // The first channel decides for the three: if its base is 0, the defaults are used
        // throughout, so measured and default bases are not mixed.
        base[c] =
            frame.filmBases[0] != 0 ? frame.filmBases[c] : ToneWord(negaRef, kDefaultBaseWord + c);
    }
    const int n = sampled.width > 0 && sampled.height > 0 ? sampled.width * sampled.height : 0;
    std::int64_t sums[3] = {};
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) sums[c] += sampled.pixels[3 * i + c];
    }
    FilmToneFeatures& f = work->measures.features;
    std::int64_t meanSum = 0, baseSum = 0;
    for (int c = 0; c < 3; ++c) {
        const std::int32_t mean = static_cast<std::int32_t>(Div(sums[c], n));
        work->measures.channelMeans[c] = mean;
        result->meanOffsets[c] = mean - base[c];
        f.Set(160 + c, base[c]);
        // These are the bases in result, which can differ from the ones the offsets are taken
        // from.
        f.Set(163 + c, result->filmBases[c]);
        f.Set(166 + c, mean);
        f.Set(169 + c, result->meanOffsets[c]);
        meanSum += mean;
        baseSum += base[c];
    }
    f.Set(44, (meanSum - baseSum) / 3);
    f.Set(48, result->regionCount != 0 ? 2 : 1);
}

// Full correction up to a spread of 256, then a linear fall to 0 at 460. The line meets both ends:
// 256 would give 100, and 358 gives 50.
int ToneSpreadCorrection(int spread) {
    if (spread <= 256) return 100;
    if (spread < 460) return -((100 * spread - 46000) / 204);
    return 0;
}

// Turns the regression result into the target brightness. featureSource must have been filled by
// ToneCalcDistribution and ToneWeightedLevel, because it is copied into the measures before the
// regression reads them.
void ToneTargetLevel(const ToneCondition&, const FilmFrameAnalysis& frame,
                     const FilmToneResult& result, const std::uint8_t* aeParams,
                     ToneRegionWork* work) {
    auto regression = std::make_unique<RangeRegressionWork>();
    std::memset(static_cast<void*>(regression.get()), 0, sizeof *regression);
    ToneCopyFeatures(work->featureSource, &work->measures);
    ToneRangeRegression(aeParams, &work->measures, regression.get());
    const FilmToneFeatures& f = work->measures.features;
    const bool faces = f.Get(kRangeSelectorFeature) == 1;
    std::int64_t r = regression->half[faces ? 1 : 0].result;
    const std::int32_t e = ToneRangeExposureOffset(work->measures, static_cast<std::int32_t>(r));
    r += e;
    // The spread correction applies just when the selector feature is 0 and no exposure offset was
    // added.
    if (f.Get(kRangeSelectorFeature) == 0 && e == 0) {
        const std::int64_t meanOffset = (static_cast<std::int64_t>(result.meanOffsets[0]) +
                                         result.meanOffsets[1] + result.meanOffsets[2]) /
                                        3;
        int k = 0;
        // Without a measured film base, or with a mean more than 256 above the base, k stays 0 and
        // r is unchanged.
        if (frame.filmBases[0] != 0 && meanOffset <= 256) {
            const std::int16_t spread = static_cast<std::int16_t>(
                work->brightness[kUpperBrightnessMean] - work->brightness[kLowerBrightnessMean]);
            k = ToneSpreadCorrection(spread);
        }
        // The correction lowers r by at most 5: k = 100 becomes -10 and then -5, and k = 50
        // becomes -5 and then -2, since the cast truncates.
        k = (-10 * k) / 100;
        r += static_cast<std::int64_t>(0.5 * k);
    }
    // One unit of r is worth about 4 levels (0.0079 * 512 = 4.0448), so r = 10 puts the target 38
    // + 40 above the image mean.
    work->targetLevel = static_cast<std::int32_t>(
        work->imageMean + 38 + static_cast<std::int64_t>(static_cast<double>(r) * 0.0079 * 512.0));
}

void ToneFillProfileDefaults(const ToneCondition& condition, const std::uint8_t* negaRef,
                             const FilmFrameAnalysis&, FilmToneResult* result,
                             FilmToneProfile* profile, ToneRegionWork* work,
                             ExpCondData* paramOutput) {
    // Kind 2 has a fixed target that replaces the one from ToneTargetLevel. It is set first
    // because the offset, the stored words and the bases below derive from it.
    if (condition.kind == 2) work->targetLevel = 532;
    const std::int32_t target = work->targetLevel;
    const std::int32_t offset = ToneWord(negaRef, kAimLevelWord) - target;
    // Each density curve starts as a plain shift with factor 1.0, by the distance from the target
    // to the aim level.
    for (CompactCurve& curve : profile->density) {
        curve = CompactCurve{};
        curve.type = 1;
        curve.p[0] = offset;
        curve.p[1] = 1.0;
    }
    paramOutput->densityOffset = static_cast<std::int16_t>(offset);
    result->kernelWords[kTargetLevelWord] = static_cast<std::int16_t>(target);
    result->kernelWords[kImageMeanWord] = work->imageMean;
    // A second base of 0 is taken to mean that none were set, and the three are filled with
    // defaults before the subtraction.
    if (result->filmBases[1] == 0) {
        for (int c = 0; c < 3; ++c) result->filmBases[c] = ToneWord(negaRef, kDefaultBaseWord + c);
    }
    // From here filmBases holds distances from base to target, not bases. The change is made in
    // place, so a second call would subtract again, and ToneBaseOffsets must have read the bases
    // before.
    for (int c = 0; c < 3; ++c) result->filmBases[c] = target - result->filmBases[c];
}

}  // namespace qoro
