/*
 * Derives two sets of correction tables from a frame's tone curve, its offsets and its scene
 * slots. The curve is first read through the summed offsets; where its low point then lands
 * decides how the light end is stretched around an anchor code, which fills set A. Set B gets a
 * shadow table made of fitted ramps, unless the gray balance is active. Working tables start as
 * identities and hold absolute codes until the end, when they are stored as differences from the
 * identity and smoothed. The mode of set A is chosen last because it may read the smoothed red
 * table.
 */
#include "camera/tone_tables.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "camera/tone_curve.h"
#include "setuprecords/setup_convert.h"

namespace qoro {
namespace {

using Wide = std::int64_t;

constexpr double kToneWeights[3] = {0.3125, 0.375, 0.3125};
constexpr double kBaseAnchor = 0.44;
constexpr double kHighestAnchor = 1.3;
// Set A's corrections and its band limits stop this many codes above the anchor.
constexpr std::int32_t kAnchorReach = 50;
// The ramps' limit: the table length, so a ramp may reach the value 4,096.
constexpr std::int32_t kRampLimit = kDensityCodes;

// Takes 64 bits so that sums such as a code plus the total offset are limited before they are
// narrowed.
std::int32_t ClampIndex(Wide v) {
    return static_cast<std::int32_t>(std::clamp<Wide>(v, 0, kLargestDensityCode));
}

std::int16_t ClampEntry(Wide v) {
    return static_cast<std::int16_t>(std::clamp<Wide>(v, std::numeric_limits<std::int16_t>::min(),
                                                      std::numeric_limits<std::int16_t>::max()));
}

std::int32_t Trunc(double v) {
    return SaturatingTrunc<std::int32_t>(v);
}

ToneTable IdentityTable() {
    ToneTable t;
    for (int x = 0; x < kDensityCodes; ++x) t[x] = static_cast<std::int16_t>(x);
    return t;
}

// Every entry j from p down to 0 becomes trunc(v_p + k (T(j) - v_p)) limited to 0..4095.
void ScaleAroundAnchor(ToneTable& table, std::int32_t p, double k) {
    // With k below 1 the entries move toward the anchor's value: for an identity table, p = 993
    // and k = 0.5, entry 0 becomes 496. Entries above p stay as they are.
    const double vp = table[p];
    for (int j = p; j >= 0; --j)
        table[j] = static_cast<std::int16_t>(
            std::clamp(Trunc(vp + k * (table[j] - vp)), 0, kLargestDensityCode));
}

// The shared ramp of the slope fits: from start (limited to the table) to limit - 1.
void Ramp(ToneTable& table, std::int32_t start, double slope, std::int32_t limit) {
    const std::int32_t q = ClampIndex(start);
    // Read before the loop overwrites the entry; the ramp continues from the value that earlier
    // steps left at q.
    const double base = table[q];
    for (std::int32_t j = q; j < limit && j < kDensityCodes; ++j)
        table[j] = static_cast<std::int16_t>(std::clamp(Trunc(base + slope * (j - q)), 0, limit));
}

// The fitted slope toward (target x, target y) from the table's entry at start, or 1.0 when
// the run is shorter than 2, limited to the class's slopes.
double ClassSlope(const ToneTable& table, std::int32_t start, Wide run, Wide rise,
                  SlopeLimits limits) {
    // A run of 0, 1 or a negative length has no usable slope. The 1.0 used instead lies within the
    // limits of each class, so the clamp keeps it.
    const double c =
        run < 2 ? 1.0
                : static_cast<double>(rise - table[ClampIndex(start)]) / static_cast<double>(run);
    return std::clamp(c, limits.lower, limits.upper);
}

Wide MeanOffset(std::span<const CompactCurve> curves) {
    return Trunc((curves[0].p[0] + curves[1].p[0] + curves[2].p[0]) / 3);
}

}  // namespace

SlopeLimits ToneSlopeLimits(std::int32_t colourClass) {
    static constexpr SlopeLimits kLimits[5] = {
        {1.0, 1.0}, {0.95, 1.1}, {0.9, 1.15}, {0.8, 1.2}, {0.6, 1.5}};
    // A class outside 0..4 uses entry 0, which fixes the slope at exactly 1.0.
    return kLimits[colourClass >= 0 && colourClass <= 4 ? colourClass : 0];
}

// Returns the gain k for the light end, from the low point x on the shifted curve, and scales the
// table around the anchor with it. A negative x compresses (k below 1), a positive x may expand,
// and 0 leaves the table alone.
double HighlightStretch(const ToneTable& shifted, double x, ToneTable& table, double anchor,
                        std::int32_t faceClass, std::int32_t colourClass, bool* changed) {
    *changed = false;
    double k = 1.0;
    if (x < 0) {
        k = std::clamp(anchor / (anchor - x), 0.48, 1.0);
        // Within 0.09 of zero the gain fades to 1, so a small shift causes no jump: x = -0.045 at
        // anchor 0.44 gives 0.907, faded halfway to 0.954.
        if (x > -0.09) k = 1 - (1 - k) * (-x) / 0.09;
    } else if (x > 0) {
        const double light = (shifted[DensityLevelCode(anchor)] - 768) / 512.0;
        k = std::clamp(light / anchor, 1.0, colourClass == 4 ? 1.8 : 1.5);
        // Halves the part above 1, so 1.5 becomes 1.25.
        if (faceClass > 3) k = (k - 1) / 2 + 1;
        if (x < 0.09) k = 1 - x * (1 - k) / 0.09;
    }
    // The exact comparison holds because a gain limited to 1.0 passes through the halving and the
    // fade unchanged.
    if (k == 1.0) return k;
    ScaleAroundAnchor(table, DensityLevelCode(anchor), k);
    *changed = true;
    return k;
}

GreenBlueGains StretchGreenBlue(ToneTable& green, ToneTable& blue, double anchor, double k,
                                std::int32_t faceClass) {
    if (faceClass >= 4) k = std::clamp(k, 0.6, 1.25);
    if (k == 1.0) return {1.0, 1.0, false};
    GreenBlueGains gains{1.0, k, true};
    if (k < 1.0) {
        gains.green = std::max(k, 0.8);
        // The two reductions add up to 1 - k: k = 0.69 gives green 0.8 and blue 0.89. Above 1,
        // green keeps 1.0 and blue takes the whole gain.
        gains.blue = 1 - (gains.green - k);
    }
    const std::int32_t p = DensityLevelCode(anchor);
    if (gains.green != 1.0) ScaleAroundAnchor(green, p, gains.green);
    ScaleAroundAnchor(blue, p, gains.blue);
    return gains;
}

// Keeps each entry below end within bound codes of its own index: with a bound of 100, an entry 0
// holding 300 becomes 100.
void LimitToBand(ToneTable& table, Wide bound, std::int32_t end) {
    for (std::int32_t x = 0; x < end && x < kDensityCodes; ++x) {
        const Wide v = table[x];
        if (v < x - bound)
            table[x] = ClampEntry(x - bound);
        else if (v >= x + bound)
            table[x] = ClampEntry(x + bound);
    }
}

double FitMidSlope(ToneTable& table, std::int32_t start, std::int32_t targetX, std::int32_t targetY,
                   std::int32_t limit, double k, std::int32_t colourClass) {
    start = ClampIndex(start);
    const SlopeLimits limits = ToneSlopeLimits(colourClass);
    const double c = ClassSlope(table, start, Wide{targetX} - start, targetY, limits);
    // The mean of k and the fitted slope meets the class limits first and then the tighter
    // 0.9..1.1: k = 0.69 with a fit of 1.0 gives 0.845, raised to 0.9 in class 3.
    const double slope = std::clamp(std::clamp((k + c) / 2, limits.lower, limits.upper), 0.9, 1.1);
    Ramp(table, start, slope, limit);
    return slope;
}

double FitShadowSlope(ToneTable& table, std::int32_t start, std::int32_t end, std::int32_t target,
                      std::int32_t limit, double previous, std::int32_t colourClass,
                      ShadowFit kind) {
    start = ClampIndex(start);
    const SlopeLimits limits = ToneSlopeLimits(colourClass == 4 ? 3 : colourClass);
    const Wide w = Wide{end} - start;
    const double c = ClassSlope(table, start, w, target, limits);
    double slope = c;
    if (kind == ShadowFit::kBounded) {
        slope = std::clamp(c, previous - 0.4, previous + 0.4);
    } else if (w > 1 && w < 50) {
        // Short runs pull the slope toward 1 in proportion to their length: w = 40 and c = 1.2
        // give 40 x 0.2 / 50 + 1 = 1.16.
        const double b = static_cast<double>(w) * (c - 1) / 50 + 1;
        slope = kind == ShadowFit::kBlended ? b : (c + b) / 2;
    }
    // The slope-only kind leaves the table untouched, so a caller can measure a slope before
    // drawing the ramp.
    if (kind != ShadowFit::kSlopeOnly) Ramp(table, start, slope, limit);
    return slope;
}

void LinearRamp(ToneTable& table, std::int32_t start, double slope, std::int32_t limit) {
    Ramp(table, start, slope, limit);
}

// Searches from index v toward the place where the table reaches the value v, so it relies on a
// rising table. A negative v comes back unchanged, -1 means that no entry down to 0 is small
// enough, and 4,095 also stands for a value never reached.
std::int32_t FindTableCrossing(std::int32_t v, const ToneTable& table) {
    if (v < 0) return v;
    const std::int32_t from = ClampIndex(v);
    if (v < table[from]) {
        for (std::int32_t i = from; i >= 0; --i)
            if (table[i] <= v) return i;
        return -1;
    }
    for (std::int32_t i = from; i < kDensityCodes; ++i)
        if (table[i] >= v) return i;
    return kLargestDensityCode;
}

void SmoothTable11(std::span<std::int16_t, kDensityCodes> table, std::int32_t end) {
    // The means need the unsmoothed neighbours; working in place would feed finished entries into
    // the next sums.
    ToneTable before;
    std::copy(table.begin(), table.end(), before.begin());
    for (std::int32_t i = 0; i < end && i < kDensityCodes; ++i) {
        int sum = 0;
        for (int d = -5; d <= 5; ++d) sum += before[ClampIndex(Wide{i} + d)];
        table[i] = static_cast<std::int16_t>(Trunc(sum / 11.0 + 0.5));
    }
}

namespace {

// Offsets of the frame in code units: the mean gray-balance, the user's mean and the red
// density offset, each truncated.
struct ToneOffsets {
    Wide grayBalance, user, density;
    // The parts are 32-bit results held in 64 bits, so their sum cannot overflow.
    Wide Total() const { return grayBalance + user + density; }
};

// The shadow table (set B's red channel before differencing) on T4, starting from the
// identity; ca the anchor code, k the light end's gain.
void BuildShadowTable(const DscSceneResult& scene, const DscContrastParams& params,
                      const ToneTable& shifted, Wide total, std::int32_t ca, double k,
                      ToneTable& t4) {
    const std::int32_t i = params.colourClass;
    const std::int32_t high = DensityLevelCode(scene.slot[dsc_slot::wideLargestDark] / 100.0);
    const double g = params.contrast;
    if (g > 1) {
        const std::int32_t y = shifted[high];
        const std::int32_t q = std::clamp(high, 1280, 2304);
        // Starts a third of the way back from q toward 1,280: q = 2,304 gives 1,963.
        std::int32_t start = q - (q - 1280) / 3;
        const std::int32_t h = std::max(high, 1971);
        const double s1 = FitMidSlope(t4, ca, y, h, kRampLimit, k, i);
        // Moves the start back to 102 codes before y, so that the second fit does not work on a
        // very short run: y = 1,500 turns a start of 1,450 into 1,398.
        if (y - start < 102) start = y - 102;
        FitShadowSlope(t4, start, y, h, kRampLimit, s1, i, ShadowFit::kBounded);
        return;
    }
    const auto e = static_cast<std::int32_t>(std::clamp<Wide>(high + total, 1433, 2560));
    const std::int32_t s = e - (e - 1280) / 3;
    const std::int32_t h = std::max(ClampIndex(e - total), 1971);
    LinearRamp(t4, ca, g, kRampLimit);
    // Measured on the ramp just drawn, without changing it. With e = 1,433, g = 1 and class 3, s
    // is 1,382 and the steep fit is limited to 1.2.
    const double s2 = FitShadowSlope(t4, s, e, h, kRampLimit, 1.0, i, ShadowFit::kSlopeOnly);
    const std::int32_t j = FindTableCrossing((s + 1280) / 2, t4);
    // The middle section takes the mean of both slopes, 1.1 in that example, and begins at j =
    // 1,331. It must be drawn before the last fit, which starts from its value at s.
    const double s1 = (s2 + g) / 2;
    LinearRamp(t4, j, s1, kRampLimit);
    FitShadowSlope(t4, s, e, h, kRampLimit, s1, i, ShadowFit::kBlended);
}

void StoreDifferences(const ToneTable& t, std::int16_t* out) {
    for (int x = 0; x < kDensityCodes; ++x) out[x] = static_cast<std::int16_t>(t[x] - x);
}

}  // namespace

void DscApplyToneTables(const DscSceneResult& scene, const DscContrastParams& params,
                        std::span<const CompactCurve, 6> balance,
                        std::span<const CompactCurve, 3> user, const DscToneSettings& settings,
                        ToneTableSet* setB, ToneTableSet* setA, const ChannelCurveSet& toneCurve) {
    // Cleared before the switch is tested, so a disabled call also leaves zero tables; modes,
    // weights and shift then keep their old values.
    for (ToneTableSet* set : {setB, setA})
        for (ChannelCurve& c : set->curves) std::fill(std::begin(c.table), std::end(c.table), 0);
    if (settings.on != 1) {
        setB->enabled = 0;
        setA->enabled = 0;
        return;
    }

    const ToneOffsets offsets{MeanOffset(balance.subspan<3, 3>()), MeanOffset(user),
                              Trunc(balance[0].p[0])};
    const Wide total = offsets.Total();
    const double density = static_cast<double>(total) / 512;
    for (ToneTableSet* set : {setB, setA})
        std::copy(std::begin(kToneWeights), std::end(kToneWeights), set->weight);
    // The gray-balance offset is left out here, though it counts in the total.
    setA->shift =
        SaturatingTrunc<std::int32_t>(static_cast<double>(offsets.density + offsets.user));

    // The curve as seen through the offsets: with a total of -100, code 768 reads entry 668. Codes
    // pushed past either end read the end entry.
    ToneTable shifted;
    for (int x = 0; x < kDensityCodes; ++x)
        shifted[x] = toneCurve[1].table[ClampIndex(Wide{x} + total)];

    double anchor = kBaseAnchor;
    if (density > 0) anchor = std::clamp(density + kBaseAnchor, kBaseAnchor, kHighestAnchor);
    // Must follow the density step, because class 4 overrides the moved anchor.
    if (params.colourClass == 4) anchor = kBaseAnchor;
    const std::int32_t ca = DensityLevelCode(anchor);
    const std::int32_t low = DensityLevelCode(scene.slot[dsc_slot::wideSmallestLight] / 100.0);
    const double xLow = (shifted[low] - 768) / 512.0;
    const std::int32_t faceClass = scene.slot[dsc_slot::faceClass];

    ToneTable t1 = IdentityTable(), t2 = IdentityTable(), t3 = IdentityTable(),
              t4 = IdentityTable();
    bool stretched = false;
    const double k =
        HighlightStretch(shifted, xLow, t1, anchor, faceClass, params.colourClass, &stretched);
    setA->enabled = stretched ? 1 : 0;
    if (stretched) {
        LimitToBand(t1, k < 1 ? -total : total, ca + kAnchorReach);
        const GreenBlueGains gains = StretchGreenBlue(t2, t3, anchor, k, faceClass);
        if (gains.changed) {
            const double dg = std::fabs(1 - gains.green);
            const double db = std::fabs(1 - gains.blue);
            // Splits the band in the ratio of the two gain changes; at least one gain differs from
            // 1 here, so the divisor is not 0. A total of -100 with gains 0.8 and 0.893 gives m =
            // -65, and n takes the remainder, -35, so truncation loses nothing. Both are then
            // negated into widths.
            Wide m = Trunc(dg / (dg + db) * density * 512);
            Wide n = total - m;
            if (total <= 0) {
                m = -m;
                n = -n;
            }
            LimitToBand(t2, m, ca + kAnchorReach);
            LimitToBand(t3, n, ca + kAnchorReach);
        }
    }

    // With the gray balance active t4 stays an identity, so set B stores zeros.
    const bool shadow = scene.slot[dsc_slot::grayBalanceLevel] <= 0;
    setB->enabled = shadow ? 1 : 0;
    if (shadow) BuildShadowTable(scene, params, shifted, total, ca, k, t4);

    StoreDifferences(t1, setA->curves[0].table);
    StoreDifferences(t2, setA->curves[1].table);
    StoreDifferences(t3, setA->curves[2].table);
    StoreDifferences(t4, setB->curves[0].table);
    // Smoothing spreads a correction at most 5 codes past the anchor, well inside the reach of 50.
    for (ChannelCurve& c : setA->curves) SmoothTable11(c.table, ca + kAnchorReach);
    SmoothTable11(setB->curves[0].table, kDensityCodes);

    int e = 1;
    if (settings.mode == 2) {
        e = 2;
    } else if (settings.mode != 1 && k < 1) {
        // Without a forced setting, a compressed light end is judged by its smoothed red
        // correction at the low point, with the user's offset taken out; 204 codes or more select
        // the second kind.
        const std::int32_t cu = DensityLevelCode(xLow - static_cast<double>(offsets.user) / 512);
        e = setA->curves[0].table[cu] < 204 ? 1 : 2;
    }
    if (density >= 0)
        setA->mode = e == 2 ? 0 : 4;
    else
        setA->mode = e == 2 ? 8 : 12;
    setB->mode = 4;
}

}  // namespace qoro
