/*
 * Turns the level distribution of a negative frame into a signed correction table of 1,024
 * entries, plus the filter values that go with it. CalcLumivexRecords counts levels, derives two
 * end points and the shares of bright and dark pixels, and stores them in the exposure-condition
 * block. From these it builds a tone curve, adds a second curve made from the manual adjustments,
 * and forces the sum to rise steadily. RefreshLumivexRecords repeats only the curve steps, so it
 * relies on statistics stored by an earlier full run. Table values are quarter levels: 4 moves an
 * entry by one level.
 */
#include "Controller/setup_lumivex.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Controller/setup_film_param.h"
#include "setuprecords/setup_checks.h"
#include "setuprecords/setup_convert.h"

namespace qoro {

namespace {

// Offsets in "NegaRefParam.dat".
constexpr std::size_t kModeShape = 29840;
// A shape table holds 1,024 two-byte values, so the one at 29,840 ends at 29,840 + 2,048 = 31,888,
// where the targets begin. The tables at 31,896, 33,944 and 36,000 likewise end where the next
// entry starts.
constexpr std::size_t kLowerTarget = 31888;
constexpr std::size_t kUpperTarget = 31890;
constexpr std::size_t kLowerTolerance = 31892;
constexpr std::size_t kUpperTolerance = 31894;
constexpr std::size_t kTargetShape = 31896;
constexpr std::size_t kShareShape = 33944;
constexpr std::size_t kGroupDelay = 35992;
constexpr std::size_t kBigAlpha = 35993;
constexpr std::size_t kSmallAlpha = 35994;
constexpr std::size_t kSmallHinit = 35995;
constexpr std::size_t kLutw = 36000;
// Ramps A..D: start and end at 38,048 + 4 k, maximum at 38,064 + 2 k.
constexpr std::size_t kRampStart = 38048;
constexpr std::size_t kRampMax = 38064;

// The three add up to exactly 1.
constexpr double kWeights[3] = {0.3125, 0.375, 0.3125};

// The index is not checked; callers keep it within 0 to 1,023, as a larger one would read the
// neighbouring parameters.
std::int16_t Shape(const std::uint8_t* param, std::size_t table, int i) {
    return ParamInt16(param, table + 2 * static_cast<std::size_t>(i));
}

// Percentages of a shape table: 100 applies it as stored. The lower gain serves the start of the
// table, the upper gain the rest.
struct Gains {
    double upper;
    double lower;
};

// The two points' distances to their targets, measured in the shape table S.
struct Distances {
    double upper;
    double lower;
};

// Gives the percentage of the shape that would carry each point to its target. With target 700,
// point 740 and a shape value of -400, which is -100 levels, the distance is -40 x 100 / -100 =
// 40. Forty percent of -400 is -160, or -40 levels, and 740 becomes 700.
Distances TargetDistances(const LumivexStats& stats, const std::uint8_t* param, std::size_t shape,
                          double a) {
    const int hi = std::clamp(SaturatingTrunc<int>(a + stats.upperPoint), 0, kLumivexEntries - 1);
    const int lo = std::clamp(SaturatingTrunc<int>(a + stats.lowerPoint), 0, kLumivexEntries - 1);
    // A zero shape value has no distance to measure.
    const auto distance = [&](std::size_t target, int at) {
        const double s = Shape(param, shape, at) / 4.0;
        return s == 0.0 ? 0.0 : (ParamInt16(param, target) - at) * 100.0 / s;
    };
    return {distance(kUpperTarget, hi), distance(kLowerTarget, lo)};
}

// The distance is limited to 0..100 before the manual adjustment is added, so a point needing no
// correction starts from 0. A distance of 130 with an adjustment of 20 gives 100 + 20 = 120.
Gains TargetGains(const LumivexInput& input, const LumivexStats& stats, const std::uint8_t* param,
                  double a) {
    const Distances d = TargetDistances(stats, param, kTargetShape, a);
    return {std::clamp(std::clamp(d.upper, 0.0, 100.0) + input.adjustments[0], 0.0, 150.0),
            std::clamp(std::clamp(d.lower, 0.0, 100.0) + input.adjustments[1], 0.0, 180.0)};
}

// Rises linearly from 0 at start to max at end, in whichever direction end lies: start 10, end 30,
// max 60 and s 20 give 60 x -10 / -20 = 30. Equal ends would divide by zero and yield 0 instead.
// The stored max must not be negative, as std::clamp needs its bounds in order.
double Ramp(double s, const std::uint8_t* param, int k) {
    const double start = ParamInt16(param, kRampStart + 4 * k);
    const double end = ParamInt16(param, kRampStart + 4 * k + 2);
    const double max = ParamInt16(param, kRampMax + 2 * k);
    if (start == end) return 0.0;
    return std::clamp(max * (start - s) / (start - end), 0.0, max);
}

// Both gains draw on both shares, each through its own ramp. Unlike in TargetGains, a negative
// distance counts and can pull the gain down.
Gains ShareGains(const LumivexInput& input, const LumivexStats& stats, const std::uint8_t* param,
                 double a) {
    enum { kA, kB, kC, kD };
    const Distances d = TargetDistances(stats, param, kShareShape, a);
    const double g1 =
        std::clamp(Ramp(stats.highShare, param, kA) + Ramp(stats.lowShare, param, kB), 0.0, 120.0);
    const double g2 =
        std::clamp(Ramp(stats.lowShare, param, kD) + Ramp(stats.highShare, param, kC), 0.0, 120.0);
    const auto gain = [](double g, double distance, int mode) {
        // The adjustment scales the gain here instead of being added: g 60, distance -20 and mode
        // 50 give 40 x 150 / 100 = 60, and mode -100 switches the gain off.
        return std::clamp(
            std::clamp(g + std::clamp(distance, -120.0, 100.0), 0.0, 130.0) * (mode + 100) / 100.0,
            0.0, 150.0);
    };
    return {gain(g1, d.upper, input.adjustments[0]), gain(g2, d.lower, input.adjustments[1])};
}

// table[i] = trunc(S[i] x gain x 0.01) limited to lo..hi for i in [from, to).
void FillShaped(LumivexCurve* curve, const std::uint8_t* param, std::size_t shape, int from, int to,
                double gain, int lo, int hi) {
    for (int i = from; i < to; ++i) {
        const int v = SaturatingTrunc<int>(Shape(param, shape, i) * gain * 0.01);
        curve->table[i] = static_cast<std::int16_t>(std::clamp(v, lo, hi));
    }
}

void ClearCurve(LumivexCurve* curve) {
    std::memset(curve, 0, sizeof *curve);
}

void FinishRecords(const std::uint8_t* param, LumivexRecordA* recordA, LumivexRecordB* recordB) {
    std::copy(std::begin(kWeights), std::end(kWeights), recordA->weights);
    recordA->enabled = 1;
    FillLumivexRecordB(param, recordB);
}

}  // namespace

// Loading and storing walk the same VisitFields, so the two cannot disagree about where a field
// lies.
LumivexStats LoadLumivexStats(const ExpCondData& data) {
    LumivexStats stats{};
    ByteLoad io(data.lumivexStats);
    VisitFields(io, stats);
    return stats;
}

void StoreLumivexStats(const LumivexStats& stats, ExpCondData* data) {
    GapKeepingStore io(data->lumivexStats);
    VisitFields(io, stats);
}

void CountLumivexLevels(const NegaWorkImage& work, LumivexRegion region,
                        std::uint32_t histogram[256]) {
    std::fill(histogram, histogram + 256, 0u);
    // The region is clipped to the image, with right and bottom exclusive. One that lies outside
    // leaves the histogram all zero, which CalcLumivexStats handles.
    const int left = std::max(region.left, 0);
    const int top = std::max(region.top, 0);
    const int right = std::min(region.right, static_cast<int>(work.width));
    const int bottom = std::min(region.bottom, static_cast<int>(work.height));
    for (int y = top; y < bottom; ++y) {
        const std::uint16_t* row = work.pixels + static_cast<std::size_t>(y) * work.width * 3;
        for (int x = left; x < right; ++x) {
            const std::uint16_t* px = row + 3 * x;
            // Dividing the sum by 12 averages three samples and drops 10 bits to 8: 3 x 1,023 / 12
            // is cut to 255. Samples are read as signed, so one above 32,767 counts as negative,
            // and the clamp keeps the index in range.
            const int level = (static_cast<std::int16_t>(px[0]) + static_cast<std::int16_t>(px[1]) +
                               static_cast<std::int16_t>(px[2])) /
                              12;
            ++histogram[std::clamp(level, 0, 255)];
        }
    }
}

void CalcLumivexStats(const std::uint32_t histogram[256], LumivexStats* stats) {
    std::uint64_t n = 0;
    for (int i = 0; i < 256; ++i) n += histogram[i];
    // The points skip the outermost one percent at each end. With 5,000 pixels the limit is 50 and
    // the level holding the 51st pixel is taken; below 100 pixels the limit is 0 and the outermost
    // occupied level wins.
    const std::uint64_t limit = n / 100;
    std::uint64_t sum = 0;
    for (int level = 255; level >= 0; --level) {
        sum += histogram[level];
        if (sum > limit) {
            // Times 4 returns to the 10-bit scale, so level 200 becomes 800.
            stats->upperPoint = static_cast<std::int16_t>(4 * level);
            break;
        }
    }
    sum = 0;
    for (int level = 0; level < 256; ++level) {
        sum += histogram[level];
        if (sum > limit) {
            stats->lowerPoint = static_cast<std::int16_t>(4 * level);
            break;
        }
    }
    // Without pixels neither loop found a point, so upperPoint and lowerPoint keep the values the
    // caller passed in. Returning here also avoids dividing by zero.
    if (n == 0) {
        stats->highShare = stats->lowShare = stats->midHighShare = 0.0;
        stats->midLowShare = 100.0;
        return;
    }
    const auto share = [&](int from, int to) {
        std::uint64_t count = 0;
        for (int i = from; i <= to; ++i) count += histogram[i];
        return static_cast<double>(count) * 100.0 / static_cast<double>(n);
    };
    // Both bounds are inclusive. Levels 99 to 151 belong to neither the high nor the low share,
    // whereas the two mid shares split the whole range at 103 and add up to 100.
    stats->highShare = share(152, 255);
    stats->lowShare = share(0, 98);
    stats->midHighShare = share(103, 255);
    stats->midLowShare = 100.0 - stats->midHighShare;
}

// When no curve results, only kind is set and the table keeps its old content; MergeLumivexCurves
// then replaces or clears it.
void BuildLumivexToneCurve(const LumivexInput& input, const LumivexStats& stats,
                           const std::uint8_t* param, const ChannelCoefSet& dcmy,
                           LumivexCurve* curve) {
    if (input.selector != 0 || input.enable != 1) {
        curve->kind = kCurveNone;
        return;
    }
    curve->kind = kCurveTable;
    const double a = DcmyWorkOffset(dcmy);
    if (input.onSwitch == 0) {
        const Gains g = TargetGains(input, stats, param, a);
        // The test is one-sided: with target 700 and tolerance 10, any shifted point up to 710
        // passes. If both points pass there is no tone curve, and the first two adjustments have
        // no effect.
        const bool upperWithin = stats.upperPoint + a - ParamInt16(param, kUpperTarget) <=
                                 ParamInt16(param, kUpperTolerance);
        const bool lowerWithin = ParamInt16(param, kLowerTarget) - (stats.lowerPoint + a) <=
                                 ParamInt16(param, kLowerTolerance);
        if (upperWithin && lowerWithin) {
            curve->kind = kCurveNone;
            return;
        }
        // The lower part can only raise levels and the upper part only lower them, by at most 973
        // / 4, about 243 levels.
        FillShaped(curve, param, kTargetShape, 0, 479, g.lower, 0, 973);
        FillShaped(curve, param, kTargetShape, 479, kLumivexEntries, g.upper, -973, 0);
    } else {
        const Gains g = ShareGains(input, stats, param, a);
        FillShaped(curve, param, kShareShape, 0, 512, g.lower, 0, 732);
        FillShaped(curve, param, kShareShape, 512, kLumivexEntries, g.upper, -1050, 0);
    }
}

// An adjustment of 50 applies the shape once with its sign reversed; 25 turns a shape value of 200
// into -100. The fourth adjustment drives entries below 512, the third those from 512 up.
void BuildLumivexModeCurve(const LumivexInput& input, const std::uint8_t* param,
                           LumivexCurve* curve) {
    const double k1 = input.adjustments[2] / 50.0;
    const double k2 = input.adjustments[3] / 50.0;
    if (k1 == 0.0 && k2 == 0.0) {
        curve->kind = kCurveNone;
        return;
    }
    curve->kind = kCurveTable;
    for (int i = 0; i < kLumivexEntries; ++i) {
        const double k = i < 512 ? -k2 : -k1;
        const int v = SaturatingTrunc<int>(Shape(param, kModeShape, i) * k);
        curve->table[i] = static_cast<std::int16_t>(std::clamp(v, -819, 819));
    }
}

void MergeLumivexCurves(LumivexCurve* curve, const LumivexCurve& mode) {
    if (curve->kind == kCurveNone) {
        if (mode.kind != kCurveNone) {
            *curve = mode;
        } else {
            // The zeroed table passes through the steps below unchanged, since y[i] = i already
            // rises.
            ClearCurve(curve);
        }
    } else {
        curve->kind = kCurveTable;
        if (mode.kind != kCurveNone) {
            for (int i = 0; i < kLumivexEntries; ++i) {
                // The parts are limited to -1,050..973 and -819..819, so the sum stays within
                // -1,869..1,792 and fits 16 bits.
                curve->table[i] = static_cast<std::int16_t>(curve->table[i] + mode.table[i]);
            }
        }
    }
    double y[kLumivexEntries];
    for (int i = 0; i < kLumivexEntries; ++i) y[i] = i + curve->table[i] / 4.0;
    // Entry 512 stays fixed and the order is repaired outwards from it. Going down, an entry may
    // not exceed the one above it: 515 below 510 becomes 510. Going up, an entry may not fall
    // under the one before it. The loop direction matters, because each step uses the neighbour
    // just corrected.
    for (int i = 512; i >= 1; --i) y[i - 1] = std::min(y[i - 1], y[i]);
    for (int i = 512; i <= 1022; ++i) y[i + 1] = std::max(y[i + 1], y[i]);
    for (int i = 0; i < kLumivexEntries; ++i) {
        // Back to quarter levels, limited to 256 levels either way. That limit follows i itself,
        // so the curve still does not fall.
        const int v = SaturatingTrunc<int>((y[i] - i) * 4.0);
        curve->table[i] = static_cast<std::int16_t>(std::clamp(v, -1024, 1024));
    }
}

void FillLumivexRecordB(const std::uint8_t* param, LumivexRecordB* record) {
    record->enabled = 1;
    record->groupDelay = ParamInt8(param, kGroupDelay);
    record->smallAlpha = ParamInt8(param, kSmallAlpha);
    record->smallHinit = ParamInt8(param, kSmallHinit);
    // A signed byte reaches at most 127, so bigAlpha stays below 1 and the division on the next
    // line cannot meet zero. A byte of 64 gives 0.5 and a bigHinit of 2.
    record->bigAlpha = ParamInt8(param, kBigAlpha) / 128.0;
    record->bigHinit = 1.0 / (1.0 - record->bigAlpha);
    record->kind = kCurveTable;
    for (int i = 0; i < kLumivexEntries; ++i) record->table[i] = Shape(param, kLutw, i);
}

SetupCode CalcLumivexRecords(const NegaWorkImage* work, LumivexInput* input,
                             const std::uint8_t* param, const ChannelCoefSet* dcmy,
                             LumivexRecordA* recordA, LumivexRecordB* recordB,
                             const FrameFeatureBlock* features, ExpCondData* expCond) {
    if (!work || !input || !param || !dcmy || !recordA || !recordB || !features || !expCond) {
        return kLumivexNullArgument;
    }
    SetupCode code = CheckSelectFlagAdjust(input);
    if (code == kSetupOk) code = CheckImageSize(*work);
    // A failed check returns before the records or the statistics are written.
    if (code != kSetupOk) return code | kLumivexStep;
    // Cleared first so that with enable 0 the merge finds no tone curve and takes the adjustment
    // curve alone; the third and fourth adjustments therefore work even then.
    recordA->enabled = 0;
    recordA->curve.kind = kCurveNone;
    LumivexCurve mode{};
    if (input->enable != 0) {
        std::uint32_t histogram[256];
        CountLumivexLevels(
            *work,
            {features->windowX, features->windowY, features->windowWidth, features->windowHeight},
            histogram);
        // The stored statistics are loaded first because CalcLumivexStats leaves the two points
        // untouched when no pixel was counted.
        LumivexStats stats = LoadLumivexStats(*expCond);
        CalcLumivexStats(histogram, &stats);
        StoreLumivexStats(stats, expCond);
        BuildLumivexToneCurve(*input, stats, param, *dcmy, &recordA->curve);
    }
    BuildLumivexModeCurve(*input, param, &mode);
    MergeLumivexCurves(&recordA->curve, mode);
    if (recordA->curve.kind != kCurveNone) {
        FinishRecords(param, recordA, recordB);
    } else {
        recordA->enabled = 0;
        std::memset(recordB, 0, sizeof *recordB);
    }
    return kSetupOk;
}

// The stored statistics contain neither the adjustments nor the channel offset, so changes to
// these take effect here without the image. Statistics are written only by a CalcLumivexRecords
// run with enable set.
SetupCode RefreshLumivexRecords(LumivexInput* input, const std::uint8_t* param,
                                const ChannelCoefSet* dcmy, const ExpCondData* expCond,
                                LumivexRecordA* recordA, LumivexRecordB* recordB) {
    if (!input || !param || !dcmy || !expCond || !recordA || !recordB) {
        return kLumivexNullArgument;
    }
    const SetupCode code = CheckSelectFlagAdjust(input);
    if (code != kSetupOk) return code | kLumivexStep;
    recordA->enabled = 0;
    recordA->curve.kind = kCurveNone;
    LumivexCurve mode{};
    if (input->enable != 0) {
        BuildLumivexToneCurve(*input, LoadLumivexStats(*expCond), param, *dcmy, &recordA->curve);
    }
    BuildLumivexModeCurve(*input, param, &mode);
    MergeLumivexCurves(&recordA->curve, mode);
    // Both records are filled and enabled here whatever kind the merged curve has, whereas
    // CalcLumivexRecords does so only when a curve remains.
    FinishRecords(param, recordA, recordB);
    return kSetupOk;
}

}  // namespace qoro
