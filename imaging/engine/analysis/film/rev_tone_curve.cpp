/*
 * Turns 16-bit r, g, b pixels and a packed model into three sets of per-channel curves.
 * RevToneCalcCurve limits the pixels to the level range, counts four histograms and runs up to
 * three stages, each leaving four values and a weight in its own record. RevCombineStages mixes
 * those outputs, counting the median stage a second time, and its fourth result becomes the
 * constant term of the third curve set. The stages read the pixels and histograms without changing
 * them, so preparation comes first. Some record fields are added to rather than assigned, so the
 * records have to start zeroed.
 */
#include "film/rev_tone_curve.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "film/film_buffer.h"

namespace qoro {
namespace {

// Products of parameter words can pass 64 bits for values no sound model holds; they are
// formed wide and limited to the int32 range where they are kept.
__extension__ using Wide = __int128;

// The limits are tested while the value is still 128 bits wide, because narrowing first would drop
// the high bits and could turn a huge value into a plausible small one.
std::int32_t ClampInt32(Wide v) {
    if (v < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    if (v > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

// Rounded half away from zero, saturated to int32 (NaN gives 0).
std::int32_t RoundAway(double v) {
    // NaN fails every ordered comparison, so without this test it would pass both range checks
    // below and reach the cast.
    if (std::isnan(v)) return 0;
    // For example, 2.5 becomes trunc(3.0) = 3 and -2.5 becomes trunc(-3.0) = -3.
    const double r = v >= 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5);
    // The range is tested on the double, since converting an out-of-range double to an integer is
    // undefined.
    if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(r);
}

// Shifting by a negative count, or by the width of the type or more, is undefined. The upper limit
// of 31 is enough here because the values shifted by model words are held in 64 or 128 bits.
bool UsableShift(std::int32_t s) {
    return s >= 0 && s <= 31;
}

// Assembles the word byte by byte, so the offset needs no alignment and the result doesn't depend
// on the byte order of the machine. The work is done unsigned, so that the top byte can reach the
// sign bit.
std::int32_t Le32(const std::uint8_t* bytes, std::size_t offset) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
    return static_cast<std::int32_t>(v);
}
std::uint16_t Le16(const std::uint8_t* bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// Uses the first three coefficients only; c[3] has no effect on the value.
double Eval2(const RevCurve& curve, double x) {
    return curve.c[0] + curve.c[1] * x + curve.c[2] * x * x;
}

const RevCurve kIdentity = {{0.0, 1.0, 0.0, 0.0}};

}  // namespace

// Linear interpolation through up to eight points, held flat outside them: at or below x[0] it
// gives y[0], at or beyond the last x it gives the last y. A count outside 1 to 8 is limited to
// that range, so a bad count can't lead past the arrays. Null arrays give 0.
std::int32_t BreakpointLookup(const std::int32_t* x, const std::int32_t* y, int n, std::int64_t a) {
    if (!x || !y) return 0;
    n = std::clamp(n, 1, 8);
    if (a <= x[0]) return y[0];
    // The search stops at the first x above a, so the chosen segment satisfies x[i - 1] <= a <
    // x[i]. When several points share an x, the segment starts at the last of them.
    int i = 1;
    while (i < n && !(a < x[i])) ++i;
    if (i >= n) return y[n - 1];
    const Wide x0 = x[i - 1], x1 = x[i], y0 = y[i - 1], y1 = y[i];
    if (x0 == x1) return 0;
    // This is the line equation over the common denominator x0 - x1, which is negative here;
    // adding half of it rounds a non-negative result to nearest. From (0, 0) to (10, 5) with a =
    // 3, the sum is -15 - 5 = -20, and -20 / -10 = 2, from an exact 1.5.
    const Wide num = a * (y0 - y1) + x0 * y1 - x1 * y0 + ((x0 - x1) >> 1);
    return ClampInt32(num / (x0 - x1));
}

// A packed table is 17 words: eight x values, eight y values, then the number of points in use.
std::int32_t BreakpointLookup(const std::int32_t* table, std::int64_t a) {
    if (!table) return 0;
    return BreakpointLookup(table, table + 8, table[16], a);
}

// Gives the first level at which the running count reaches the target. A target of 0 or less is
// met at level 0 even when that bin is empty, and a target above the total gives the last level.
// The -1 for a missing histogram lies outside the level range.
std::int32_t HistogramLevelAt(const std::int32_t* histogram, int bins, std::int64_t target) {
    if (!histogram || bins <= 0) return -1;
    std::int64_t sum = 0;
    for (int level = 0; level < bins; ++level) {
        sum += histogram[level];
        if (sum >= target) return level;
    }
    return bins - 1;
}

// Averages the bin indices weighted by their counts. An empty histogram gives 0, which also avoids
// a division by zero.
std::int32_t HistogramMeanBin(const std::int32_t* histogram, int bins) {
    if (!histogram || bins <= 0) return 0;
    double weighted = 0.0;
    std::uint32_t count = 0;
    for (int level = 0; level < bins; ++level) {
        weighted += static_cast<double>(level) * histogram[level];
        count += static_cast<std::uint32_t>(histogram[level]);
    }
    if (count == 0) return 0;
    return RoundAway(weighted / static_cast<double>(count));
}

// Returns the degree of the fit: 1 for a line, 0 when both x are equal and the curve becomes the
// constant mean of the two y. Points (0, 10) and (10, 30) give c[1] = -20 / -10 = 2 and c[0] =
// -100 / -10 = 10. The higher coefficients aren't touched, so a caller that needs them zero must
// set them.
int FitLine2(double x1, double y1, double x2, double y2, RevCurve* curve) {
    if (x1 != x2) {
        curve->c[1] = (y1 - y2) / (x1 - x2);
        curve->c[0] = (x1 * y2 - y1 * x2) / (x1 - x2);
        return 1;
    }
    curve->c[1] = 0.0;
    curve->c[0] = (y2 + y1) / 2.0;
    return 0;
}

// Solves the parabola through three points directly and returns the degree reached. Points (0, 0),
// (1, 1) and (2, 4) give d = 2 and the coefficients 0, 0, 1. c[3] keeps whatever the caller had
// there.
int FitQuadratic3(double x1, double y1, double x2, double y2, double x3, double y3,
                  RevCurve* curve) {
    const double d12 = x2 - x1, d23 = x3 - x2, d13 = x3 - x1;
    const double d = d12 * d23 * d13;
    // The product is zero as soon as two x coincide; no parabola is determined then, and the
    // division would fail.
    if (d != 0.0) {
        curve->c[1] = ((y3 - y1) * (x2 + x3) * d23 - (y3 - y2) * (x1 + x3) * d13) / d;
        curve->c[0] = (d13 * x1 * (x2 * y3 - y2 * x3) - (y3 * x1 - y1 * x3) * d23 * x2) / d;
        curve->c[2] = (d12 * (y3 - y2) - (y2 - y1) * d23) / d;
        return 2;
    }
    // FitLine2 writes only the first two coefficients, so the quadratic one is cleared before
    // falling back. The first pair with different x supplies the line, and three equal x leave the
    // mean of the y values.
    curve->c[2] = 0.0;
    if (x1 != x2) return FitLine2(x1, y1, x2, y2, curve);
    if (x2 != x3) return FitLine2(x2, y2, x3, y3, curve);
    if (x1 != x3) return FitLine2(x1, y1, x3, y3, curve);
    curve->c[1] = 0.0;
    curve->c[0] = (y3 + y2 + y1) / 3.0;
    return 0;
}

// ---- Stage 1 ----------------------------------------------------------------------------------

namespace {

// Stage-1 word indices.
enum : int {
    kS1Shift = 0,
    kS1Fractions = 1,
    kS1TableA = 4,
    kS1TableB = 21,
    kS1WeightShift = 38,
    kS1TableC = 39,
    kS1TableD = 56,
    kS1Targets = 73,
    kS1TableE = 76,
    kS1TableF = 93,
    kS1RefShadow = 110,
    kS1RefMiddle = 111,
    kS1TableG = 113,
    kS1TableH = 130,
    kS1TableI = 147,
    kS1ShareFactor = 164,
    kS1LevelFactor = 165,
    kS1ShareConstant = 166,
    kS1ShareScale = 171,
    kS1DeviationLimits = 173,
    kS1ClassWeightTables = 230,  // three tables, 17 words apart
    kS1ClassShift = 281,
    kS1MiddleCoefs = 282,
    kS1MiddleDivisor = 289,
    kS1ConfidenceDivisor = 291,
    kS1SecondPair = 292,
    kS1TableK = 294,
    kS1FirstPair = 311,
    kS1TableJ = 313,
    kS1Windows = 330,
    kS1Constants = 336,
};
// Lower-bound blocks of the three classes; each upper bound follows 9 words later; the
// divisor is 7 words after the block's first coefficient.
constexpr int kS1ClassLower[3] = {176, 194, 212};
// For the first class, the lower-bound coefficients are words 176 to 179 with the divisor at 183;
// the upper-bound ones are words 185 to 188 with the divisor at 192.
constexpr int kClassUpperStep = 9;
constexpr int kClassDivisorStep = 7;
// Checks at compile time that the last words of the layout, the three constants at 336 to 338, and
// table J at 313 to 329 fit in the block. Adding words to the layout means keeping this in step.
static_assert(kS1Constants + 3 <= kRevStage1Words &&
              kS1TableJ + kBreakpointWords <= kRevStage1Words);

// A bounds-checked view of one stage-1 block of kRevStage1Words words: a word outside the block
// reads 0 and a breakpoint table that would leave it reads as missing (0), so no index, whatever
// the code computes, reads past the block.
class RevStage1View {
  public:
    // The view keeps the pointer without copying, so the block has to outlive it.
    explicit RevStage1View(const std::int32_t* words) : m_words(words) {}
    std::int32_t operator[](int index) const {
        return index >= 0 && index < kRevStage1Words ? m_words[index] : 0;
    }
    std::int32_t Lookup(int table, std::int64_t a) const {
        // The whole table has to fit, not just its first word, because the lookup reads the point
        // count from the table's last word.
        if (table < 0 || table + kBreakpointWords > kRevStage1Words) return 0;
        return BreakpointLookup(m_words + table, a);
    }

  private:
    const std::int32_t* m_words;
};

// The shifts of the stage: histogram fractions, the weights' unit, the class weights.
struct RevStage1Shifts {
    std::int32_t fraction, weight, classWeight;
};

// The offset search over the three level windows: the first window every channel's curve
// enters gives the offsets (mean of y - x over the entering x); none gives 0.
void SearchOffsets(const RevCurve curves[3], const RevStage1View& p, std::int32_t offsets[3]) {
    // Windows are tried in order and the first usable one ends the search, so an earlier window
    // takes precedence even if a later one would cover more levels.
    for (int window = 0; window < 3; ++window) {
        const double low = p[kS1Windows + 2 * window], high = p[kS1Windows + 2 * window + 1];
        double sumX[3] = {}, sumY[3] = {};
        int count[3] = {};
        bool all = true;
        // Stops at the first channel with no level inside the window, because one empty channel is
        // enough to reject it.
        for (int ch = 0; ch < 3 && all; ++ch) {
            for (int x = 0; x < kRevLevels; ++x) {
                const double y = Eval2(curves[ch], x);
                if (low <= y && y <= high) {
                    ++count[ch];
                    sumX[ch] += x;
                    sumY[ch] += y;
                }
            }
            all = count[ch] > 0;
        }
        if (!all) continue;
        // All three counts are above 0 here, so the division is defined. A curve y = x + 3 gives
        // an offset of 3 whatever levels entered the window.
        for (int ch = 0; ch < 3; ++ch) offsets[ch] = RoundAway((sumY[ch] - sumX[ch]) / count[ch]);
        return;
    }
    offsets[0] = offsets[1] = offsets[2] = 0;
}

// Clears the whole record, including parts already filled in, so the combination that later reads
// its output finds zero values and a zero weight.
int FailStage1(RevStage1Record* record) {
    std::memset(record, 0, sizeof *record);
    return kRevStage1Failed;
}

// The level at a histogram fraction of the n pixels.
std::int32_t LevelAt(const RevHistograms& histograms, int channel, std::int32_t fraction,
                     std::int64_t n, const RevStage1Shifts& shifts) {
    // The fraction is fixed point: with a shift of 10, a fraction of 512 over 1000 pixels gives
    // 512000 >> 10 = 500, so the result is the level where the running count reaches half the
    // pixels.
    return HistogramLevelAt(histograms.bins[channel], kRevLevels,
                            (fraction * n) >> shifts.fraction);
}

// The shadow, middle and highlight levels, their weights and target levels, and the three
// curve points with their gains. False when a weight divisor is 0.
bool Stage1Points(const RevStage1View& p, const RevHistograms& histograms, std::int64_t n,
                  const RevStage1Shifts& shifts, RevStage1Record& r) {
    const std::int32_t* levelHist = histograms.bins[3];
    // Index 3 selects the level histogram, so entry 3 of each set serves below as the reference
    // for its r, g and b entries.
    for (int c = 0; c < 4; ++c) {
        r.shadow[c] = LevelAt(histograms, c, p[kS1Fractions], n, shifts);
        r.middle[c] = LevelAt(histograms, c, p[kS1Fractions + 1], n, shifts);
        r.highlight[c] = LevelAt(histograms, c, p[kS1Fractions + 2], n, shifts);
    }
    // This is the value 1.0 in the fixed point of the weights, which run from 0 to u.
    const std::int64_t u = std::int64_t{1} << shifts.weight;
    const std::int32_t* sets[3] = {r.shadow, r.middle, r.highlight};
    std::int64_t weights[3];
    for (int k = 0; k < 3; ++k) {
        const std::int64_t lk = sets[k][3];
        const std::int64_t a = p.Lookup(kS1TableA, lk);
        const std::int64_t b = p.Lookup(kS1TableB, lk);
        if (b == 0) return false;
        std::int64_t spread = 0;
        // The spread is the largest distance of an r, g or b level from the overall level at the
        // same histogram fraction.
        for (int c = 0; c < 3; ++c) spread = std::max(spread, std::abs(lk - sets[k][c]));
        // The weight rises linearly from 0 at a spread of a to u at a spread of a + b. With u =
        // 1024, a = 10, b = 40 and a spread of 30, it is 20 * 1024 / 40 = 512, or one half.
        weights[k] = std::clamp<std::int64_t>((spread * u - a * u) / b, 0, u);
    }
    r.weightS = weights[0];
    r.weightM = weights[1];
    r.weightH = weights[2];
    const std::int64_t c1 = p.Lookup(kS1TableC, r.middle[3]);
    const std::int64_t c2 = p.Lookup(kS1TableD, r.middle[3]);
    r.lift = (c2 * (u - r.weightM)) >> shifts.weight;

    const Wide wu = u, ws = r.weightS, wm = r.weightM, wh = r.weightH;
    // The adjustment c1 moves the shadow level only when negative and the highlight level only
    // when positive, while the middle level follows it in both directions. It fades out as the
    // matching weight approaches u.
    Wide sLevel = r.shadow[3];
    if (c1 < 0) sLevel += (c1 * (u - r.weightS)) >> shifts.weight;
    // A blend of the measured level and the model's target by the weight. With u = 1024, a weight
    // of 512, a level of 200 and a target of 100, the result is 153600 >> 10 = 150.
    r.shadowTarget = ClampInt32((wu * sLevel + p[kS1Targets] * ws - ws * sLevel) >> shifts.weight);
    const Wide mLevel = r.middle[3] + ((c1 * (u - r.weightM)) >> shifts.weight);
    // The model's middle target is relative to the shadow target just found, and the highlight
    // target is relative to the middle one, so the three must be computed in this order.
    r.middleTarget = ClampInt32(
        (mLevel * (wu - wm) + (p[kS1Targets + 1] + Wide{r.shadowTarget}) * wm) >> shifts.weight);
    Wide hLevel = r.highlight[3];
    if (c1 > 0) hLevel += (c1 * (u - r.weightH)) >> shifts.weight;
    r.highlightTarget = ClampInt32(
        (hLevel * (wu - wh) + (p[kS1Targets + 2] + Wide{r.middleTarget}) * wh) >> shifts.weight);

    // The outer points are placed around the middle target: the distances to the shadow and
    // highlight targets go through their own tables, and the results are taken below and above it.
    r.q[0] =
        ClampInt32(Wide{r.middleTarget} - p.Lookup(kS1TableE, r.middleTarget - r.shadowTarget));
    r.q[1] = r.middleTarget;
    r.q[2] =
        ClampInt32(Wide{r.middleTarget} + p.Lookup(kS1TableF, r.highlightTarget - r.middleTarget));
    // Looked up by the distance of each point from its reference level, so the q values must be
    // final before this.
    r.g[0] = p.Lookup(kS1TableG, p[kS1RefShadow] - r.q[0]);
    r.g[1] = p.Lookup(kS1TableH, p[kS1RefMiddle] - r.q[1]);
    // Limiting j keeps the highest bin read below, j + 4, at 2046 or less however far the
    // highlight point was pushed.
    const std::int64_t j = std::clamp<std::int64_t>(r.q[2], 3, 2042);
    std::int64_t near = 0;
    // The ten bins around j; those below level 0 (j under 5) do not exist and count nothing.
    for (std::int64_t level = std::max<std::int64_t>(j - 5, 0); level <= j + 4; ++level)
        near += levelHist[level];
    const Wide scale = p[kS1ShareScale];
    // The pixel share is scaled by ten times the scale: with a scale of 1000 and 50 of 1000 pixels
    // near j, it is 50 * 10000 / 1000 = 500, which the final division reduces to 0.5 times the
    // share factor. The caller has already rejected a scale of 0.
    const Wide shareArg = (Wide{r.q[2]} * p[kS1LevelFactor] + p[kS1ShareConstant] +
                           ((near * (scale * 100 / 10)) / n) * p[kS1ShareFactor]) /
                          scale;
    r.g[2] = p.Lookup(kS1TableI, ClampInt32(shareArg));
    return true;
}

// Brightness classes over the near-neutral pixels.
void Stage1Classes(const RevStage1View& p, const RevPixel* pixels, std::int64_t n,
                   const RevStage1Shifts& shifts, RevStage1Record& r) {
    std::int64_t lower[3], upper[3];
    for (int k = 0; k < 3; ++k) {
        // A bound is a weighted sum of the three curve points plus a constant, over its divisor,
        // so the classes move with the image's own levels. It needs q from Stage1Points and
        // divisors the caller has tested for 0.
        auto bound = [&](int base) {
            return ClampInt32((Wide{p[base]} * r.q[0] + Wide{p[base + 1]} * r.q[1] +
                               Wide{p[base + 2]} * r.q[2] + p[base + 3]) /
                              p[base + kClassDivisorStep]);
        };
        lower[k] = bound(kS1ClassLower[k]);
        upper[k] = bound(kS1ClassLower[k] + kClassUpperStep);
    }
    for (std::int64_t i = 0; i < n; ++i) {
        const RevPixel& px = pixels[i];
        const std::int64_t dr = px.r - px.g, dg = px.g - px.b, db = px.b - px.r;
        // The sum is 0 for a pixel with equal channels and grows with colour. For r, g, b of 100,
        // 104, 101 the differences are -4, 3 and 1, giving 16 + 9 + 1 = 26.
        const std::int64_t deviation = dr * dr + dg * dg + db * db;
        for (int k = 0; k < 3; ++k) {
            // The skip applies to one class only: where bounds overlap a pixel counts in several
            // classes, and it may count in none.
            if (px.l < lower[k] || px.l > upper[k] || deviation > p[kS1DeviationLimits + k])
                continue;
            // Counts and sums are added to without being reset here, so a record holding an
            // earlier result would distort the means.
            ++r.classCount[k];
            r.classSum[k][0] += px.r;
            r.classSum[k][1] += px.g;
            r.classSum[k][2] += px.b;
        }
    }
    for (int k = 0; k < 3; ++k) {
        const std::int64_t count = r.classCount[k];
        // The weight comes from the class's share of all pixels in fixed point, so it can depend
        // on how much evidence the class has.
        r.classWeight[k] = p.Lookup(kS1ClassWeightTables + kBreakpointWords * k,
                                    (count << shifts.classWeight) / n);
        // An empty class has no mean; its offsets stay as they were, which is 0 in a zeroed
        // record.
        if (count == 0) continue;
        const std::int64_t mr = r.classSum[k][0] / count, mg = r.classSum[k][1] / count,
                           mb = r.classSum[k][2] / count;
        // Offsets are measured against green, so the green entry isn't written and green keeps its
        // points unshifted. With a shift of 10, a weight of 512 and a red mean 20 above green, the
        // offset is 10240 >> 10 = 10.
        r.classOffset[k][0] = ((mr - mg) * r.classWeight[k]) >> shifts.classWeight;
        r.classOffset[k][2] = ((mb - mg) * r.classWeight[k]) >> shifts.classWeight;
    }
}

// One curve per channel through the shadow, fitted middle and highlight points, then the
// curves blended with the identity by the confidence, and the stage's output.
void Stage1Curves(const RevStage1View& p, const RevHistograms& histograms, std::int64_t n,
                  const RevStage1Shifts& shifts, RevStage1Record& r) {
    for (int ch = 0; ch < 3; ++ch) {
        // Each x is a curve point shifted by the channel's class offset, and each y is the same
        // point plus its gain without that offset, so the curve maps a channel's cast back towards
        // a common value.
        const Wide x0 = Wide{r.q[0]} + r.classOffset[0][ch], y0 = Wide{r.q[0]} + r.g[0];
        const Wide x1 = Wide{r.q[1]} + r.classOffset[1][ch], y1 = Wide{r.q[1]} + r.g[1] + r.lift;
        // The middle gain is included in the highlight's y, with the highlight gain on top of it.
        const Wide x2 = Wide{r.q[2]} + r.classOffset[2][ch], y2 = Wide{r.q[2]} + r.g[1] + r.g[2];
        auto middle = [&](Wide a, Wide b, Wide c) {
            return (p[kS1MiddleCoefs] * a + p[kS1MiddleCoefs + 3] + p[kS1MiddleCoefs + 1] * b +
                    p[kS1MiddleCoefs + 2] * c) /
                   p[kS1MiddleDivisor];
        };
        // The fitted middle point is a weighted combination of all three points plus a constant,
        // applied alike to x and y. The shadow and highlight points enter the fit unchanged.
        const Wide xm = middle(x0, x1, x2), ym = middle(y0, y1, y2);
        FitQuadratic3(static_cast<double>(x0), static_cast<double>(y0), static_cast<double>(xm),
                      static_cast<double>(ym), static_cast<double>(x2), static_cast<double>(y2),
                      &r.curve[ch]);
    }
    // These offsets come from the unblended curves and are only recorded; the output uses the
    // second search, made after the blend.
    SearchOffsets(r.curve, p, r.rawOffset);

    auto level = [&](std::int32_t fraction) { return LevelAt(histograms, 3, fraction, n, shifts); };
    // A divisor below 1 falls back to 10000, which also rules out dividing by zero.
    const double confDivisor = p[kS1ConfidenceDivisor] < 1 ? 10000.0 : p[kS1ConfidenceDivisor];
    const std::int32_t la = level(p[kS1FirstPair]), lb = level(p[kS1FirstPair + 1]);
    // The ratio depends on the distance between two histogram levels, so it reflects how widely
    // the image's levels are spread.
    const double r1 = p.Lookup(kS1TableJ, std::abs(lb - la)) / confDivisor;
    const std::int32_t lc = level(p[kS1SecondPair]), ld = level(p[kS1SecondPair + 1]);
    const double r2 = p.Lookup(kS1TableK, std::abs(ld - lc)) / confDivisor;
    // Either ratio reaching 1 is enough to bring the confidence to 0. Ratios of 0.5 and 0.2 give
    // 0.5 * 0.8 = 0.4.
    const double weight = (1.0 - std::clamp(r1, 0.0, 1.0)) * (1.0 - std::clamp(r2, 0.0, 1.0));
    r.confidence = weight;
    for (int ch = 0; ch < 3; ++ch) {
        // Blending with y = x scales every coefficient by the weight and gives the rest to the
        // slope. At a weight of 0.4, a constant of 10 becomes 4 and a slope of 1.5 becomes 0.6 +
        // 0.6 = 1.2; at 0 the curve is the identity.
        r.blended[ch].c[0] = weight * r.curve[ch].c[0];
        r.blended[ch].c[1] = weight * r.curve[ch].c[1] + (1.0 - weight);
        r.blended[ch].c[2] = weight * r.curve[ch].c[2];
        r.blended[ch].c[3] = weight * r.curve[ch].c[3];
    }
    SearchOffsets(r.blended, p, r.offset);
    for (int ch = 0; ch < 3; ++ch) {
        r.out.value[ch] = ClampInt32(std::int64_t{r.offset[ch]} + p[kS1Constants + ch]);
    }
    // The fourth value repeats green. RevCombineStages picks its median stage by this value, so it
    // can't be left unset.
    r.out.value[3] = r.out.value[1];
    r.out.weight = weight;
}

}  // namespace

// Runs the stage in a fixed order: the points give q, the classes use q to find the colour
// offsets, and the curves need both. Unusable arguments return without touching the record, while
// an unusable parameter block clears it.
int RevGrayBalanceStage(RevStage1Record* record, const RevPixel* pixels, int w, int h,
                        const RevHistograms* histograms, const std::int32_t* params) {
    if (!record || !pixels || !histograms || !params || w < 1 || h < 1) return kRevStage1Failed;
    const RevStage1View p(params);
    const std::int64_t n = static_cast<std::int64_t>(w) * h;
    const RevStage1Shifts shifts{p[kS1Shift], p[kS1WeightShift], p[kS1ClassShift]};
    if (!UsableShift(shifts.fraction) || !UsableShift(shifts.weight) ||
        !UsableShift(shifts.classWeight))
        return FailStage1(record);
    // These divisors, and the six class divisors below, are plain parameter words, so they are
    // tested once before any work and the later steps divide without checks. Divisors read from a
    // table depend on the image and are tested in Stage1Points.
    if (p[kS1ShareScale] == 0 || p[kS1MiddleDivisor] == 0) return FailStage1(record);
    for (int k = 0; k < 3; ++k) {
        if (p[kS1ClassLower[k] + kClassDivisorStep] == 0 ||
            p[kS1ClassLower[k] + kClassUpperStep + kClassDivisorStep] == 0)
            return FailStage1(record);
    }
    if (!Stage1Points(p, *histograms, n, shifts, *record)) return FailStage1(record);
    Stage1Classes(p, pixels, n, shifts, *record);
    Stage1Curves(p, *histograms, n, shifts, *record);
    return 0;
}

// ---- Stage 2 ----------------------------------------------------------------------------------

namespace {

// Byte offsets into the stage-2 block, which mixes 16-bit and 32-bit values and so is read through
// Le16 and Le32. The seven coefficients at 4832 end at byte 4860, which is also the distance
// between the model's two stage-2 blocks.
enum : std::size_t {
    kS2RegionThreshold = 0,     // 2,048 uint16
    kS2BorderThreshold = 4096,  // 256 uint16
    kS2LowFraction = 4608,
    kS2HighFraction = 4612,
    kS2Shift = 4616,
    kS2ShareScale = 4620,
    kS2ShareTables = 4624,  // three tables of 68 bytes
    kS2Divisor = 4828,
    kS2Coefs = 4832,
};

// Sums the r, g and b differences; the separate level value takes no part.
std::int32_t Distance(const RevPixel& a, const RevPixel& b) {
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

// Limited to the last level because the result indexes the threshold table. For r, g, b of 100,
// 200, 60 it is 560 >> 2 = 140.
std::int32_t PixelLevelIndex(const RevPixel& p) {
    return std::min<std::int32_t>((p.r + 2 * p.g + p.b) >> 2, kRevLevels - 1);
}

// The walk ends because links are only ever made to an equal or lower label, so they can't form a
// loop.
std::int32_t Root(const std::int32_t* u, std::int32_t label) {
    while (u[label] != label) label = u[label];
    return label;
}

}  // namespace

// Labels connected regions of similar colour in two passes: the first gives provisional labels and
// records which ones meet, the second replaces them with region numbers from 0. The labels array
// needs w * h entries, counts and work need one more, and sums needs a row for each region.
// Returns the number of regions, or -1 when an argument is missing or a side is 5 or less or above
// 32768.
int RevColourRegions(const RevPixel* pixels, int w, int h, const std::uint16_t* threshold,
                     std::int32_t* labels, std::int32_t* counts, std::int64_t (*sums)[4],
                     std::int32_t* work) {
    if (!pixels || !threshold || !labels || !counts || !sums || !work) return -1;
    // The upper limit keeps w * h at 2^30 or less, so pixel counts and labels fit in int32.
    if (w <= 5 || h <= 5 || w > 32768 || h > 32768) return -1;
    const std::int64_t n = static_cast<std::int64_t>(w) * h;
    std::int32_t* u = work;
    // Each label starts as its own root. At most one label is created per pixel, starting from 1,
    // so n + 1 entries are enough.
    for (std::int64_t i = 0; i <= n; ++i) u[i] = static_cast<std::int32_t>(i);
    std::fill(labels, labels + n, 0);
    // The threshold is the one for the level of the pixel being labelled, not of the neighbour it
    // is compared with.
    auto t = [&](std::int64_t i) { return std::int32_t{threshold[PixelLevelIndex(pixels[i])]}; };
    std::int32_t counter = 1;
    labels[0] = 1;
    for (int x = 1; x < w; ++x) {
        // The first row has only a left neighbour and the first column only an upper one, so
        // neither can join two regions and no links are needed there.
        labels[x] = Distance(pixels[x], pixels[x - 1]) >= t(x) ? ++counter : labels[x - 1];
    }
    for (int y = 1; y < h; ++y) {
        const std::int64_t row = static_cast<std::int64_t>(y) * w;
        labels[row] =
            Distance(pixels[row], pixels[row - w]) >= t(row) ? ++counter : labels[row - w];
        for (int x = 1; x < w; ++x) {
            const std::int64_t i = row + x;
            const std::int32_t ti = t(i);
            std::int32_t candidates[2];
            int m = 0;
            // Only the upper and left neighbours are tested, as they are the ones already
            // labelled.
            if (Distance(pixels[i], pixels[i - w]) < ti) candidates[m++] = labels[i - w];
            if (Distance(pixels[i], pixels[i - 1]) < ti) candidates[m++] = labels[i - 1];
            if (m == 0) {
                labels[i] = ++counter;
                continue;
            }
            // When both neighbours match, their regions are one. The lower root becomes the
            // pixel's label and the parent of both roots: neighbours with roots 2 and 5 give label
            // 2 and the link u[5] = 2.
            std::int32_t smallest = Root(u, candidates[0]);
            for (int c = 1; c < m; ++c) smallest = std::min(smallest, Root(u, candidates[c]));
            labels[i] = smallest;
            for (int c = 0; c < m; ++c) u[Root(u, candidates[c])] = smallest;
        }
    }
    // Afterwards each label points straight at its root, so a single lookup per pixel resolves the
    // labels.
    for (std::int32_t label = counter; label >= 2; --label) u[label] = Root(u, label);
    for (std::int64_t i = 0; i < n; ++i) labels[i] = u[labels[i]];
    std::fill(counts, counts + n + 1, 0);
    for (std::int64_t i = 0; i < n; ++i) ++counts[labels[i]];
    // The work array changes role here: it now maps each surviving label to a consecutive region
    // number, with -1 for labels no pixel carries.
    std::fill(u, u + n + 1, -1);
    std::int32_t regions = 0;
    for (std::int64_t label = 0; label <= n; ++label) {
        if (counts[label] > 0) u[label] = regions++;
    }
    for (std::int64_t i = 0; i < n; ++i) labels[i] = u[labels[i]];
    // The counts were per label until now and are rebuilt per region, since the labels have just
    // been renumbered.
    std::fill(counts, counts + n + 1, 0);
    for (std::int32_t k = 0; k < regions; ++k)
        sums[k][0] = sums[k][1] = sums[k][2] = sums[k][3] = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const RevPixel& px = pixels[i];
        const std::int32_t k = labels[i];
        ++counts[k];
        sums[k][0] += px.r;
        sums[k][1] += px.g;
        sums[k][2] += px.b;
        // The level is computed again from r, g and b, so the caller's level value doesn't enter
        // the sums.
        sums[k][3] += (px.r + 2 * px.g + px.b) >> 2;
    }
    return regions;
}

// Splits the image into colour regions, drops those that look unsuitable, and mixes three kinds of
// average into the output. The weight grows from how many regions and pixels were found and kept.
// When no region is found it returns before writing any output, so the record keeps what it held.
int RevRegionStage(RevStage2Record* record, const RevPixel* pixels, int w, int h,
                   const RevHistograms* histograms, const std::uint8_t* params) {
    if (!record || !pixels || !histograms || !params || w < 1 || h < 1) return kRevStage2Failed;
    const std::int64_t n = static_cast<std::int64_t>(w) * h;
    const std::int32_t shift = Le32(params, kS2Shift);
    if (n > kRevMaxPixels || !UsableShift(shift)) {
        // The record's tables hold at most 41,000 pixels.
        std::memset(&record->out, 0, sizeof record->out);
        return kRevStage2Failed;
    }
    std::uint16_t threshold[kRevLevels], border[256];
    for (int i = 0; i < kRevLevels; ++i) threshold[i] = Le16(params, kS2RegionThreshold + 2 * i);
    for (int i = 0; i < 256; ++i) border[i] = Le16(params, kS2BorderThreshold + 2 * i);
    RevStage2Record& r = *record;
    r.pixelCount = static_cast<std::int32_t>(n);
    const int k =
        RevColourRegions(pixels, w, h, threshold, r.labels, r.regionCount, r.regionSum, r.work);
    if (k < 1) return kRevStage2NoRegion;
    r.regions = k;

    // A: the average of the region means.
    int withPixels = 0;
    for (int region = 0; region < k; ++region) {
        if (r.regionCount[region] == 0) continue;
        ++withPixels;
        // Each region counts once whatever its size. Regions of 90 pixels at 100 and 10 pixels at
        // 200 average 150 here, where a mean over pixels would give 110.
        for (int c = 0; c < 4; ++c)
            r.meanA[c] += static_cast<double>(r.regionSum[region][c]) / r.regionCount[region];
    }
    for (int c = 0; c < 4 && withPixels > 0; ++c) r.meanA[c] /= withPixels;

    const std::int32_t* levelHist = histograms->bins[3];
    r.levelLow = HistogramLevelAt(levelHist, kRevLevels,
                                  (std::int64_t{Le32(params, kS2LowFraction)} * n) >> shift);
    r.levelHigh = HistogramLevelAt(levelHist, kRevLevels,
                                   (std::int64_t{Le32(params, kS2HighFraction)} * n) >> shift);
    // Clears the flags of the regions in use only, as the tables are sized for the largest image.
    std::memset(r.excluded, 0, static_cast<std::size_t>(k));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::int64_t i = static_cast<std::int64_t>(y) * w + x;
            const RevPixel& px = pixels[i];
            const std::int32_t lv = px.l;
            // A single pixel at or beyond either level limit is enough to drop its whole region,
            // not just that pixel.
            bool exclude = lv <= r.levelLow || lv >= r.levelHigh;
            if (!exclude && (x == 0 || y == 0 || x == w - 1 || y == h - 1)) {
                // Pixels on the image's edge are also tested for being close to neutral, against a
                // threshold for their level. One threshold covers eight levels, and the index is
                // limited to the last of the 256.
                const std::int32_t neutral =
                    std::abs(px.r - lv) + std::abs(px.g - lv) + std::abs(px.b - lv);
                exclude = neutral < border[std::min(lv / 8, 255)];
            }
            if (exclude) r.excluded[r.labels[i]] = 1;
        }
    }
    // Two averages are taken over the kept regions: meanB gives each region the same say, while
    // meanC divides the summed pixels by their number, so large regions dominate it.
    std::int64_t pixelSum[4] = {};
    for (int region = 0; region < k; ++region) {
        if (r.excluded[region] || r.regionCount[region] == 0) continue;
        ++r.keptRegions;
        r.keptPixels += r.regionCount[region];
        for (int c = 0; c < 4; ++c) {
            r.meanB[c] += static_cast<double>(r.regionSum[region][c]) / r.regionCount[region];
            pixelSum[c] += r.regionSum[region][c];
        }
    }
    // With no region kept, the loop doesn't run and both averages stay as they were, instead of
    // dividing by zero.
    for (int c = 0; c < 4 && r.keptRegions > 0; ++c) {
        r.meanB[c] /= r.keptRegions;
        r.meanC[c] = static_cast<double>(pixelSum[c]) / r.keptPixels;
    }

    const std::int32_t rawDivisor = Le32(params, kS2Divisor);
    const double d = rawDivisor == 0 ? 10000.0 : rawDivisor;
    double coef[7];
    for (int i = 0; i < 7; ++i) coef[i] = Le32(params, kS2Coefs + 4 * i);
    for (int c = 0; c < 4; ++c) {
        const double a = r.meanA[c], b = r.meanB[c], cc = r.meanC[c];
        // The sum has three linear terms, three pairwise products and a constant, all over d. The
        // extra division by 256 holds the products down: a = b = 256 with a coefficient equal to d
        // contributes 256, not 65536.
        const double v = a * coef[0] / d + b * coef[1] / d + cc * coef[2] / d +
                         a * b * coef[3] / 256.0 / d + b * cc * coef[4] / 256.0 / d +
                         a * cc * coef[5] / 256.0 / d + coef[6] / d;
        r.out.value[c] = RoundAway(v);
    }

    const std::int32_t rawScale = Le32(params, kS2ShareScale);
    const std::int64_t r0 = rawScale == 0 ? 10000 : rawScale;
    const std::int64_t shares[3] = {k, r.keptRegions, r.keptPixels};
    double v = 0.0;
    for (int i = 0; i < 3; ++i) {
        std::int32_t table[kBreakpointWords];
        for (int word = 0; word < kBreakpointWords; ++word)
            table[word] = Le32(params, kS2ShareTables + 68 * i + 4 * word);
        // The share is passed to the table in units of 1 / r0, and the result is brought back to a
        // fraction. With r0 = 10000, 50 regions over 5000 pixels look up 100.
        r.share[i] = BreakpointLookup(table, r0 * shares[i] / n) / static_cast<double>(r0);
        v += r.share[i];
    }
    // The total serves as the stage's weight, so it is held at 1 and the recorded shares are
    // scaled to add up to it.
    if (v >= 1.0) {
        for (double& share : r.share) share /= v;
        v = 1.0;
    }
    r.out.weight = v;
    return 0;
}

// ---- Stage 3 and the combination --------------------------------------------------------------

namespace {

// Word indices; words 0 to 6 hold the seven histogram fractions. The reshaping table fills 8 to
// 24, and the distance weights fill 33 to 53 with three for each fraction.
enum : int {
    kS3Shift = 7,
    kS3Reshape = 8,
    kS3Divisor = 25,
    kS3LevelWeights = 26,
    kS3DistanceWeights = 33,
    kS3MeanWeight = 54,
    kS3Constant = 55,
    kS3WeightDivisor = 56,
    kS3WeightNumerator = 57,
};

// Limits the target to the range 1 to total - 1 for totals above 1. A target of 0 would be met by
// level 0 even if no pixel had it, whereas 1 finds the first occupied level. A full fraction over
// 500 pixels gives 499.
std::int64_t PercentileTarget(std::int32_t fraction, std::int64_t total, std::int32_t shift) {
    const Wide t = (Wide{fraction} * total) >> shift;
    return t < 1 ? 1 : static_cast<std::int64_t>(std::min<Wide>(t, total - 1));
}

}  // namespace

// Measures seven histogram levels and the mean, repeats this on histograms whose bin counts were
// reshaped by a table, and forms one output level as a weighted sum of the reshaped figures. The
// unreshaped ones are kept in the record but don't enter the output.
int RevLevelStage(RevStage3Record* record, const RevPixel* pixels, int w, int h,
                  const RevHistograms* histograms, const std::int32_t* params) {
    if (!record || !pixels || !histograms || !params || w < 1 || h < 1) return kRevStage3Failed;
    const std::int32_t* p = params;
    const std::int32_t s = p[kS3Shift];
    if (!UsableShift(s)) {
        std::memset(record, 0, sizeof *record);
        return kRevStage3Failed;
    }
    RevStage3Record& r = *record;
    const std::int64_t n = static_cast<std::int64_t>(w) * h;
    r.pixelCount = ClampInt32(n);
    for (int i = 0; i < 7; ++i) {
        const std::int64_t target = PercentileTarget(p[i], n, s);
        // Records the fraction after the target was limited, which can differ from the one in the
        // parameters.
        r.fraction[i] = static_cast<double>(target) / static_cast<double>(n);
        for (int c = 0; c < 4; ++c)
            r.level[i][c] = HistogramLevelAt(histograms->bins[c], kRevLevels, target);
    }
    for (int c = 0; c < 4; ++c) {
        r.mean[c] = HistogramMeanBin(histograms->bins[c], kRevLevels);
        r.total[c] = 0;
        for (int j = 0; j < kRevLevels; ++j) {
            const std::int64_t count = histograms->bins[c][j];
            // The count is turned into a share of all pixels, looked up, and turned back. With a
            // shift of 10 and 100 of 1000 pixels, the share is 102; if the table gives 204, the
            // new count is 204000 >> 10 = 199.
            const std::int64_t shaped =
                (n * BreakpointLookup(p + kS3Reshape, (count << s) / n)) >> s;
            r.reshaped[c][j] = ClampInt32(shaped);
            r.total[c] += r.reshaped[c][j];
        }
    }
    for (int i = 0; i < 7; ++i) {
        for (int c = 0; c < 4; ++c) {
            // Reshaping changes the number of pixels counted, so the targets come from each
            // channel's new total and not from n.
            r.reshapedLevel[i][c] =
                HistogramLevelAt(r.reshaped[c], kRevLevels, PercentileTarget(p[i], r.total[c], s));
        }
    }
    for (int c = 0; c < 4; ++c) r.reshapedMean[c] = HistogramMeanBin(r.reshaped[c], kRevLevels);

    const double d = p[kS3Divisor] <= 0 ? 100000.0 : p[kS3Divisor];
    double v = 0.0;
    for (int i = 0; i < 7; ++i) {
        const std::int32_t* lv = r.reshapedLevel[i];
        v += static_cast<double>(p[kS3LevelWeights + i]) * lv[3] / d;
        for (int c = 0; c < 3; ++c) {
            // Adds the distance of each channel's level from the overall level at the same
            // fraction, so channels that drift apart can change the result.
            v += static_cast<double>(p[kS3DistanceWeights + 3 * i + c]) *
                 std::abs(static_cast<double>(lv[3]) - lv[c]) / d;
        }
    }
    v += static_cast<double>(p[kS3MeanWeight]) * r.reshapedMean[3] / d;
    v += p[kS3Constant] / d;
    // This stage supplies a level only, so its three colour values are 0.
    r.out.value[0] = r.out.value[1] = r.out.value[2] = 0;
    r.out.value[3] = RoundAway(v);
    const double wd = p[kS3WeightDivisor] <= 0 ? 10000.0 : p[kS3WeightDivisor];
    // The weight is a ratio of two parameter words and doesn't depend on the image.
    r.out.weight = p[kS3WeightNumerator] / wd;
    return 0;
}

// Mixes the stage outputs linearly with the model's coefficients. The pixels, sizes and histograms
// are only checked, not read. A null stage is replaced by zeros, and those zeros take part in the
// sums and in the choice of the median.
int RevCombineStages(RevCombineRecord* record, const RevPixel* pixels, int w, int h,
                     const RevHistograms* histograms, const std::int32_t* params,
                     const RevStageOutput* stage1, const RevStageOutput* stage2,
                     const RevStageOutput* stage3) {
    if (!record || !pixels || !histograms || !params || w < 1 || h < 1) return kRevCombineFailed;
    const RevStageOutput off = {};
    const RevStageOutput* stages[3] = {stage1 ? stage1 : &off, stage2 ? stage2 : &off,
                                       stage3 ? stage3 : &off};
    for (int s = 0; s < 3; ++s) {
        std::copy(stages[s]->value, stages[s]->value + 4, record->stageValue[s]);
        record->stageWeight[s] = stages[s]->weight;
    }
    const double l1 = stages[0]->value[3], l2 = stages[1]->value[3], l3 = stages[2]->value[3];
    // For 10, 40 and 25 this is max(10, min(40, 25)) = 25, so the third stage is chosen. With two
    // stages at 0 the median is 0, whatever the third one says.
    const double median = std::max(std::min(l1, l2), std::min(std::max(l1, l2), l3));
    // Matching by equality is exact, since the values are int32 numbers held in doubles. On a tie
    // the earliest stage wins.
    const int chosen = l1 == median ? 0 : (l2 == median ? 1 : 2);
    // The median stage is stored as a fourth row, so it contributes twice: once with its own
    // coefficient and once with the median's.
    std::copy(stages[chosen]->value, stages[chosen]->value + 4, record->stageValue[3]);
    record->stageWeight[3] = stages[chosen]->weight;

    const double d = params[0] <= 0 ? 100000.0 : params[0];
    for (int c = 0; c < 4; ++c) {
        double v = 0.0;
        for (int s = 0; s < 4; ++s)
            v += static_cast<double>(params[1 + s]) * record->stageValue[s][c] / d;
        // Two constants are added to every result. They are words 5 and 6, the last of the seven
        // words in this block.
        v += params[5] / d + params[6] / d;
        record->result[c] = RoundAway(v);
    }
    // The largest stage weight is taken whichever stage was the median.
    record->weight = std::max({stages[0]->weight, stages[1]->weight, stages[2]->weight});
    return 0;
}

// ---- The curve --------------------------------------------------------------------------------

namespace {

struct RevPixelStore {
    std::int32_t width, height;
    // Sized for the largest accepted image, so the pixel count must be checked against
    // kRevMaxPixels before anything is written here.
    RevPixel pixels[kRevMaxPixels];
    RevHistograms histograms;
    RevCurve offsetCurves[3];
};

// Model layout: int32 words; two halves k = 0, 1.
constexpr std::size_t kModelSwitchWord = 3;  // + 5 k: stages 1, 2, 3
// The blocks follow each other without gaps: 44 + 2 * 28 = 100, 100 + 2 * 1356 = 2812 and 2812 + 2
// * 4860 = 12532. Changing the size of one block therefore moves all the later ones.
constexpr std::size_t kModelCombineByte = 44, kModelCombineStep = 28;
constexpr std::size_t kModelStage1Byte = 100, kModelStage1Step = 1356;
constexpr std::size_t kModelStage2Byte = 2812, kModelStage2Step = 4860;
constexpr std::size_t kModelStage3Byte = 12532, kModelStage3Step = 232;
constexpr std::int32_t kModelVersion = 4;

void CopyCurveCoefficients(const RevCurve& from, RevCurve* to) {
    std::copy(from.c, from.c + 4, to->c);
}

void SetIdentityCurve(RevCurve* curve) {
    CopyCurveCoefficients(kIdentity, curve);
}

}  // namespace

// Writes one channel of a half-size image and leaves the others alone, so four calls are needed
// for complete pixels. Each output is the mean of a 2 by 2 block, rounded down: 10, 11, 12 and 14
// give 47 >> 2 = 11. An odd last row or column is dropped, and for sides below 3 nothing is
// written.
void RevHalfPlane(const RevPixel* pixels, int w, int h, int channel, RevPixel* half) {
    if (!pixels || !half || w < 3 || h < 3 || channel < 0 || channel > 3) return;
    auto sample = [&](int row, int col) -> std::int32_t {
        const RevPixel& p = pixels[static_cast<std::int64_t>(row) * w + col];
        const std::uint16_t v[4] = {p.r, p.g, p.b, p.l};
        return v[channel];
    };
    const int hw = w / 2;
    for (int i = 0; i < h / 2; ++i) {
        for (int j = 0; j < hw; ++j) {
            const std::int32_t mean = (sample(2 * i, 2 * j) + sample(2 * i, 2 * j + 1) +
                                       sample(2 * i + 1, 2 * j) + sample(2 * i + 1, 2 * j + 1)) >>
                                      2;
            const auto v = static_cast<std::uint16_t>(std::clamp(mean, 0, 32767));
            // The half-size rows are packed at w / 2 pixels each, so readers must use that width
            // and not the original one.
            RevPixel& out = half[static_cast<std::int64_t>(i) * hw + j];
            (channel == 0 ? out.r : channel == 1 ? out.g : channel == 2 ? out.b : out.l) = v;
        }
    }
}

// Expects interleaved r, g, b triples, and room for count pixels in the output. The histograms are
// cleared first, so each one adds up to exactly count.
void RevPreparePixels(const std::uint16_t* pixels, std::int64_t count, RevPixel* out,
                      RevHistograms* histograms) {
    std::memset(histograms, 0, sizeof *histograms);
    for (std::int64_t i = 0; i < count; ++i) {
        const std::uint32_t r = pixels[3 * i], g = pixels[3 * i + 1], b = pixels[3 * i + 2];
        // The level is formed from the full 16-bit values and limited afterwards, so for a clipped
        // pixel it can exceed what the stored r, g and b would give.
        const std::uint32_t l = (r + 2 * g + b) >> 2;
        RevPixel& px = out[i];
        px.r = static_cast<std::uint16_t>(std::min<std::uint32_t>(r, kRevLevels - 1));
        px.g = static_cast<std::uint16_t>(std::min<std::uint32_t>(g, kRevLevels - 1));
        px.b = static_cast<std::uint16_t>(std::min<std::uint32_t>(b, kRevLevels - 1));
        px.l = static_cast<std::uint16_t>(std::min<std::uint32_t>(l, kRevLevels - 1));
        ++histograms->bins[0][px.r];
        ++histograms->bins[1][px.g];
        ++histograms->bins[2][px.b];
        ++histograms->bins[3][px.l];
    }
}

// The entry point: checks the arguments and model, prepares the pixels, runs the stages that are
// switched on and writes the curves. The curve sets are written only at the very end, so after any
// error code they are as the caller left them.
int RevToneCalcCurve(int mode, const std::uint16_t* pixels, int w, int h, const std::uint8_t* model,
                     RevCurveSet* set1, RevCurveSet* set2, RevCurveSet* set3, std::uint8_t* flag) {
    if (!pixels || !model || !flag || !set1 || !set2 || !set3 || w < 1 || h < 1)
        return kRevCurveBadArgument;
    if (Le32(model, 0) != kModelVersion) return kRevCurveBadModel;
    const std::int64_t n = static_cast<std::int64_t>(w) * h;
    // Must come before the pixels are prepared, because the store and the stage-2 record have
    // fixed-size tables.
    if (n > kRevMaxPixels) return kRevCurveBadArgument;
    *flag = 0;
    auto storeBuffer = NewFilmBuffer<RevPixelStore>(1);
    auto stage1Buffer = NewFilmBuffer<RevStage1Record>(1);
    auto stage2Buffer = NewFilmBuffer<RevStage2Record>(1);
    auto stage3Buffer = NewFilmBuffer<RevStage3Record>(1);
    auto combineBuffer = NewFilmBuffer<RevCombineRecord>(1);
    if (!storeBuffer || !stage1Buffer || !stage2Buffer || !stage3Buffer || !combineBuffer)
        return kRevCurveNoMemory;
    RevPixelStore& store = storeBuffer[0];
    RevStage1Record& stage1 = stage1Buffer[0];
    RevStage2Record& stage2 = stage2Buffer[0];
    RevStage3Record& stage3 = stage3Buffer[0];
    RevCombineRecord& combine = combineBuffer[0];

    std::int32_t words[kRevModelBytes / 4];
    // Stages 1 and 3 and the combination index int32 words, so the model is converted once here.
    // Stage 2 is given the original bytes, as its block also holds 16-bit values.
    for (std::size_t i = 0; i < kRevModelBytes / 4; ++i) words[i] = Le32(model, 4 * i);

    store.width = w;
    store.height = h;
    RevHistograms& hist = store.histograms;
    RevPreparePixels(pixels, n, store.pixels, &hist);

    // Mode 2 selects the second half of the model, and every other mode the first.
    const std::size_t k = mode == 2 ? 1 : 0;
    const std::int32_t* switches = words + kModelSwitchWord + 5 * k;
    // Stage results are not checked: a stage that fails leaves a zero record, like one that is
    // switched off.
    if (switches[0] != 0) {
        RevGrayBalanceStage(&stage1, store.pixels, w, h, &hist,
                            words + (kModelStage1Byte + kModelStage1Step * k) / 4);
    }
    // Fills the half-size image one channel at a time before stage 2 reads it. The region search
    // rejects sides of 5 or less, so stage 2 contributes only when the original is at least 12
    // pixels in both directions.
    for (int channel = 0; channel < 4; ++channel)
        RevHalfPlane(store.pixels, w, h, channel, stage2.half);
    stage2.halfWidth = w / 2;
    stage2.halfHeight = h / 2;
    if (switches[1] != 0) {
        RevRegionStage(&stage2, stage2.half, stage2.halfWidth, stage2.halfHeight, &hist,
                       model + kModelStage2Byte + kModelStage2Step * k);
    }
    if (switches[2] != 0) {
        RevLevelStage(&stage3, store.pixels, w, h, &hist,
                      words + (kModelStage3Byte + kModelStage3Step * k) / 4);
    }
    // Has to follow the stages, as it reads their outputs straight from the records.
    RevCombineStages(&combine, store.pixels, w, h, &hist,
                     words + (kModelCombineByte + kModelCombineStep * k) / 4, &stage1.out,
                     &stage2.out, &stage3.out);
    // Only the fourth result reaches the curves, so the three channels share one offset o and the
    // curve y = x + o.
    const double o = combine.result[3];
    for (RevCurve& curve : store.offsetCurves) curve = {{o, 1.0, 0.0, 0.0}};
    for (int ch = 0; ch < 3; ++ch) {
        SetIdentityCurve(&(*set1)[ch]);
        SetIdentityCurve(&(*set2)[ch]);
        // In mode 0 the third set is the identity too, though the stages have run; the first two
        // sets are the identity in every mode.
        if (mode == 0) {
            SetIdentityCurve(&(*set3)[ch]);
        } else {
            CopyCurveCoefficients(store.offsetCurves[ch], &(*set3)[ch]);
        }
    }
    return 0;
}

}  // namespace qoro
