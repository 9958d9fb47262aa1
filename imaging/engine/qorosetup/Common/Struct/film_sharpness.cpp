/*
 * Turns the device profile's sharpness tables and the user's settings into two filter blocks, one
 * for film and one for sRGB, and the ratio of their luminance strengths. BuildFilmSharpnessParams
 * checks its input, then picks table positions from format, print, magnification and exposure and
 * keeps them in a FilmSharpWork. RunPass then runs twice over that one record, pass 0 for film and
 * pass 1 for sRGB. Each pass reloads the values that the previous one changed, while the
 * selections stay. The steps within a pass depend on each other's results, so their order is
 * fixed.
 */
#include "Struct/film_sharpness.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "setuprecords/setup_checks.h"
#include "setuprecords/setup_convert.h"

namespace qoro {

namespace {

// Input table offsets.
constexpr std::size_t kMagThresholds = 512;  // 13 int32
// The 13 thresholds give 14 classes, so each table from here to kMagParamRows5 has 14 entries: 568
// + 14 x 2 = 596 is where the next one starts, and the rows of nine take 14 x 18 = 252 bytes, from
// 624 to 876.
constexpr std::size_t kMagParamFirst = 568;
constexpr std::size_t kMagParamSecond = 596;
constexpr std::size_t kMagParamRows9 = 624;
constexpr std::size_t kMagParamThird = 876;
constexpr std::size_t kMagParamFourth = 904;
constexpr std::size_t kMagParamRows5 = 932;
constexpr std::size_t kMask1 = 1332;
constexpr std::size_t kMask2 = 3379;
constexpr std::size_t kBandsNormal = 6664;
constexpr std::size_t kBandsAlternative = 7144;
constexpr std::size_t kFormatThresholds = 7880;  // 7 rows of 10 int32
// Source table offsets (from kSharpSourceOffset).
constexpr std::size_t kSrcLevelPoints = 256;
// Tables up to kSrcEmphasis are shared by all rows. From there on, a table of pairs takes 40 bytes
// a row (ten magnification classes of two int16), so eight rows fill the 320 bytes between 426 and
// 746. Tables with one value per class take 20 bytes a row.
constexpr std::size_t kSrcGains = 290;
constexpr std::size_t kSrcLuminanceGains = 392;
constexpr std::size_t kSrcEmphasis = 426;
constexpr std::size_t kSrcLuminanceEmphasis = 746;
constexpr std::size_t kSrcCosineWidth = 1066;
constexpr std::size_t kSrcRampWidth1 = 1386;
constexpr std::size_t kSrcRampWidth2 = 1706;
constexpr std::size_t kSrcLow = 2026;
constexpr std::size_t kSrcHigh = 2346;
constexpr std::size_t kSrcLuminanceLow = 2666;
constexpr std::size_t kSrcLuminanceHigh = 2986;
constexpr std::size_t kSrcWeights = 3466;
constexpr std::size_t kSrcLowerLimit = 3946;
constexpr std::size_t kSrcUpperLimit = 4266;
constexpr std::size_t kSrcRampCount = 4586;
constexpr std::size_t kSrcSrgbFactorLow = 4746;
constexpr std::size_t kSrcSrgbFactorHigh = 4906;
constexpr std::size_t kSrcSrgbValues = 5066;
constexpr std::size_t kSrcUserGainFactor1 = 5706;
constexpr std::size_t kSrcUserGainFactor2 = 5866;
constexpr std::size_t kSrcWidthFactor = 6026;
constexpr std::size_t kSrcStrengthFactor = 6186;
constexpr std::size_t kSrcShift1Coef = 6350;
constexpr std::size_t kSrcUserGainCoef = 6354;
constexpr std::size_t kSrcShift2Coef = 6358;
constexpr std::size_t kSrcShift3Coef = 6366;
constexpr std::size_t kSrcShift4Coef = 6374;
constexpr std::size_t kSrcReferenceLevel = 6378;
constexpr std::size_t kSrcLevelThresholds = 6442;
// Output table offsets.
constexpr std::size_t kOutThresholds = 256;  // 8 uint32
constexpr std::size_t kOutFactors = 296;     // 9 int32

constexpr double kStrengthHighMax = 15.968;
constexpr double kStrengthByteMax = 3.9841875;  // x 64 still fits a byte
constexpr double kSecondByteMax = 15.93675;     // x 16 still fits a byte
constexpr std::int16_t kOffLowerLimit = -1023;
constexpr std::int16_t kOffUpperLimit = 1023;
constexpr std::int16_t kFlatGain = 20480;
constexpr int kLevelPoints = 17;
constexpr int kMaxCode = 4095;

// Values are put together byte by byte, low byte first, so neither the alignment of the table nor
// the byte order of the machine matters. The offset is not tested here; the length check in
// BuildFilmSharpnessParams has to cover it.
std::int16_t I16(SharpTable t, std::size_t at) {
    return static_cast<std::int16_t>(t[at] | (t[at + 1] << 8));
}
std::uint32_t U32(SharpTable t, std::size_t at) {
    return static_cast<std::uint32_t>(t[at]) | (static_cast<std::uint32_t>(t[at + 1]) << 8) |
           (static_cast<std::uint32_t>(t[at + 2]) << 16) |
           (static_cast<std::uint32_t>(t[at + 3]) << 24);
}
std::int32_t I32(SharpTable t, std::size_t at) {
    return static_cast<std::int32_t>(U32(t, at));
}

// x limited to lo..hi; NaN stays NaN (every later conversion saturates it to 0).
double Limit(double x, double lo, double hi) {
    return x < lo ? lo : (x > hi ? hi : x);
}
int LimitInt(int x, int lo, int hi) {
    return x < lo ? lo : (x > hi ? hi : x);
}

std::uint8_t RoundByte(double x) {
    return SaturatingTrunc<std::uint8_t>(x + 0.5);
}
std::int16_t RoundInt16(double x) {
    return SaturatingTrunc<std::int16_t>(x + 0.5);
}

// A level point used as an index of a 4,096-entry curve table.
int CodeIndex(int level) {
    return LimitInt(level, 0, kMaxCode);
}

bool IsClass(const char* className, const char* name) {
    return std::strcmp(className, name) == 0;
}
bool IsFilmClass(const char* className) {
    return IsClass(className, "Scnrng") || IsClass(className, "Scnrbw") ||
           IsClass(className, "Scnrrv");
}

// True only for the film pass of mode 1. That pass takes the alternative bands, a flat gain, a
// straight strength ramp and zeroed ramp tables; the sRGB pass of the same mode is built the
// normal way.
bool LinearPass(const FilmSharpCondition& condition, int pass) {
    return condition.mode == 1 && pass == 0;
}

// The blend of a {normal, under-exposed} pair by the exposure step's weight.
double BlendPair(SharpTable source, std::size_t at, double t) {
    // With t = 0 the first element counts alone, with t = 1 the second. A pair {100, 200} at t =
    // 1/3 gives 133.3.
    return I16(source, at + 2) * t + I16(source, at) * (1.0 - t);
}

void CopyBandTables(const FilmSharpCondition& condition, int pass, SharpTable input,
                    FilmSharpnessBlock* block) {
    // The stored order of the bands differs from the block's: B2 comes from stored table 4, which
    // is 320 bytes into the set, and B4 from stored table 2.
    static constexpr int kSourceOfBand[6] = {0, 1, 4, 5, 2, 3};
    block->bandCount = 10;
    const std::size_t set = LinearPass(condition, pass) ? kBandsAlternative : kBandsNormal;
    for (int b = 0; b < 6; ++b) {
        std::memcpy(block->bands[b], input.data() + set + 80 * kSourceOfBand[b], 80);
    }
}

// Fills a block with neutral values: 64 and 16 are 1.0 in the fixed-point scales of the strengths
// and ramps, and all gains are 0. Masks and magnification parameters are left as the caller set
// them. Only pass 1 writes the four sRGB values, so the film call leaves them alone.
void SetSharpnessOff(const FilmSharpCondition& condition, int pass, SharpTable input,
                     FilmSharpnessBlock* block, std::int32_t srgbValues[4]) {
    // A copy with mode 0 makes CopyBandTables take the normal bands whatever the mode and pass;
    // the caller's condition is not changed.
    FilmSharpCondition normal = condition;
    normal.mode = 0;
    CopyBandTables(normal, pass, input, block);
    std::memset(block->strengthS, 64, sizeof block->strengthS);
    std::memset(block->strengthT, 16, sizeof block->strengthT);
    std::memset(block->ramp1, 64, sizeof block->ramp1);
    std::memset(block->ramp2, 64, sizeof block->ramp2);
    block->counter = 0;
    block->lowerLimit = kOffLowerLimit;
    block->upperLimit = kOffUpperLimit;
    std::memset(block->gains, 0, sizeof block->gains);
    std::memset(block->fourthGain, 0, sizeof block->fourthGain);
    if (pass == 1) {
        srgbValues[0] = 100;
        srgbValues[1] = 100;
        srgbValues[2] = 255;
        srgbValues[3] = 0;
    }
}

// Channel strengths split by the channel weights, the low ones shared.
void SplitStrengths(FilmSharpWork* w) {
    // Scales the weights so that the 0.3 / 0.59 / 0.11 mean of the channel strengths equals
    // luminanceHigh, as long as no limit applies. With all weights 100 and a strength of 2.0, k is
    // 0.02 and each channel gets 2.0.
    const double k = w->luminanceHigh / (0.3 * w->channelWeights[0] + 0.59 * w->channelWeights[1] +
                                         0.11 * w->channelWeights[2]);
    for (int c = 0; c < 3; ++c) {
        w->secondHigh[c] = Limit(w->channelWeights[c] * k, 0.0, kStrengthHighMax);
        // The low strength is capped by the channel's own high one, so that must be set first.
        w->secondLow[c] = Limit(w->luminanceLow, 0.0, w->secondHigh[c]);
    }
}

// A coefficient pair's share of a user shift: (coefficient / 100) x shift / 10.
double ShiftShare(SharpTable source, std::size_t at, int shift) {
    // A coefficient of 50 with a shift of 4 gives 0.5 x 4 / 10 = 0.2.
    return I16(source, at) / 100.0 * shift / 10.0;
}

// Raised cosine from 0 at x = 0 to 1 at x = width.
double RaisedCosine(int x, int width) {
    // The width must not be 0. Callers ensure this by asking only for x from 0 to below the width.
    return (1.0 - std::cos(std::numbers::pi * x / width)) / 2.0;
}

// Fills one block from the shared work record. Loading comes first because the later steps scale,
// limit and replace the work values in place, so a second pass without it would start from the
// first pass's results. Gains need the emphasis and level points that ApplyUserSharpness leaves,
// and the strength tables need the limits and splits made by AdjustMaskParams.
void RunPass(const FilmSharpCondition& condition, int pass, const FilmPrintInfo& print,
             const ChannelCurveSet& filmCurves, SharpTable input, FilmSharpWork* work,
             FilmSharpnessBlock* block, std::int32_t srgbValues[4]) {
    const SharpTable source = input.subspan(kSharpSourceOffset);
    CopyBandTables(condition, pass, input, block);
    LoadSharpnessWork(work->rowIndex, work->magnificationClass, condition, source, work);
    work->counter = 0;
    block->counter = 0;
    ApplyUserSharpness(filmCurves, source, condition, pass, work);
    BuildGainTables(condition, *work, pass, block);
    AdjustMaskParams(print.magnification, condition, source, pass, srgbValues, work);
    BuildStrengthTables(condition, work, pass, block);
    BuildRampTables(condition, *work, pass, block);
}

}  // namespace

SetupCode SelectFilmFormatIndex(const char* className, const FilmScanInfo& scan,
                                std::int32_t* index) {
    // A square scan counts as landscape.
    const bool portrait = scan.width < scan.height;
    // Index 3 serves every class outside the three film classes, and film of an unlisted format
    // kind.
    std::int32_t f = 3;
    if (IsFilmClass(className)) {
        switch (scan.filmFormatKind) {
            case 1:
                f = portrait ? 2 : 3;
                break;
            case 2:
                f = 1;
                break;
            case 3:
                f = 0;
                break;
            case 4:
            case 5:
                f = portrait ? 5 : 6;
                break;
            case 6:
                f = 4;
                break;
            default:
                f = 3;
                break;
        }
    }
    *index = f;
    return kSetupOk;
}

SetupCode SelectSharpnessRow(const char* className, const FilmScanInfo& scan,
                             const FilmPrintInfo& print, std::int32_t* row) {
    const bool portrait = scan.width < scan.height;
    const bool small = print.printKind == 1 || print.printKind == 7;
    // The fallback row is 3 for print kind 1 only. Print kind 7 counts as small but falls back to
    // 2, so the two tests are not interchangeable.
    const std::int32_t neutral = print.printKind == 1 ? 3 : 2;
    std::int32_t r = neutral;
    if (IsFilmClass(className)) {
        switch (scan.filmFormatKind) {
            case 2:
            case 3:
            case 6:
                r = small ? 1 : 0;
                break;
            case 1:
                r = portrait ? (small ? 1 : 0) : (small ? 3 : 2);
                break;
            case 4:
            case 5:
                // These two formats depend on the orientation alone; the print kind has no effect.
                r = portrait ? 5 : 6;
                break;
            default:
                r = neutral;
                break;
        }
    }
    *row = r;
    return kSetupOk;
}

SetupCode SelectMagnificationClass(std::int32_t formatIndex, std::int32_t magnification,
                                   SharpTable input, std::int32_t* magnificationClass) {
    // Counts the thresholds in the format's row that are at or below the magnification, stopping
    // at the first larger one, so the row must be ascending. The result runs from 0 to 9, which
    // matches the ten classes of the source tables. A magnification equal to a threshold belongs
    // to the class above it.
    std::int32_t n = 0;
    while (n < 9 && I32(input, kFormatThresholds + 40 * formatIndex + 4 * n) <= magnification) ++n;
    *magnificationClass = n;
    return kSetupOk;
}

// Expresses the exposure as a whole step, negative for under-exposure. It needs rowIndex, and it
// also stores referenceLevel, which AdaptLevelPoints reads for every class name; neither pass
// reloads it. Class names other than "Scnrng" and "Scnrrv" keep step 0.
SetupCode CalcExposureStep(const char* className, SharpTable input,
                           const ChannelCurveSet& filmCurves, std::int32_t greenLevel,
                           FilmSharpWork* work) {
    const SharpTable source = input.subspan(kSharpSourceOffset);
    const int r = work->rowIndex;
    work->referenceLevel = I16(source, kSrcReferenceLevel + 2 * r);
    for (int i = 0; i < 4; ++i)
        work->levelThresholds[i] = I16(source, kSrcLevelThresholds + 8 * r + 2 * i);
    const double t0 = work->levelThresholds[0], t1 = work->levelThresholds[1],
                 t2 = work->levelThresholds[2], t3 = work->levelThresholds[3];
    double step = 0.0;
    if (IsClass(className, "Scnrng")) {
        // The thresholds descend here, and the three pieces meet at them: t0 is step 0, t1 is -1,
        // t2 is -2. With 2000, 1600, 1200 and 800, a green level of 1400 gives (1400 - 1600) / 400
        // - 1 = -1.5, which is rounded to -2. The ends of the range skip the formula and give -99
        // or 99.
        const double v = greenLevel;
        if (greenLevel < 1) {
            step = -99.0;
        } else if (greenLevel >= 4092) {
            step = 99.0;
        } else if (v < t2) {
            step = Limit((v - t2) / (t2 - t3) - 2.0, -10.0, -2.0);
        } else if (v < t1) {
            step = Limit((v - t1) / (t1 - t2) - 1.0, -2.0, -1.0);
        } else {
            step = Limit((v - t0) / (t0 - t1), -1.0, 10.0);
        }
    } else if (IsClass(className, "Scnrrv")) {
        const std::int16_t* green = filmCurves[1].table;
        int found = -1;
        // Looks for the first code at which the green curve rises above the reference level. A
        // later code means a lower step, so the formulas mirror those above and expect ascending
        // thresholds. If the curve never gets there, the step stays 0.
        for (int j = 0; j < kDensityCodes && found < 0; ++j) {
            if (green[j] > work->referenceLevel) found = j;
        }
        if (found >= 0) {
            const double k = found;
            if (k > t2) {
                step = Limit((t2 - k) / (t3 - t2) - 2.0, -10.0, -2.0);
            } else if (k > t1) {
                step = Limit((t1 - k) / (t2 - t1) - 1.0, -2.0, -1.0);
            } else {
                step = Limit((t0 - k) / (t1 - t0), -1.0, 10.0);
            }
        }
    }
    // Half away from zero; a step the thresholds leave undefined (0 / 0) counts as 0.
    work->exposureStep = SaturatingTrunc<std::int32_t>(step < 0.0 ? step - 0.5 : step + 0.5);
    return kSetupOk;
}

SetupCode SelectMagnificationParams(std::int32_t magnification, SharpTable input,
                                    FilmSharpnessBlock* block) {
    // Thirteen thresholds select one of 14 parameter sets, with the same rule as
    // SelectMagnificationClass: an equal value moves up. For n = 2 the row of nine starts at 624 +
    // 36 = 660.
    std::size_t n = 0;
    while (n < 13 && I32(input, kMagThresholds + 4 * n) <= magnification) ++n;
    std::int16_t* p = block->magnificationParams;
    p[0] = I16(input, kMagParamFirst + 2 * n);
    p[1] = I16(input, kMagParamSecond + 2 * n);
    for (std::size_t j = 0; j < 9; ++j) p[2 + j] = I16(input, kMagParamRows9 + 18 * n + 2 * j);
    p[11] = I16(input, kMagParamThird + 2 * n);
    p[12] = I16(input, kMagParamFourth + 2 * n);
    for (std::size_t j = 0; j < 5; ++j) p[13 + j] = I16(input, kMagParamRows5 + 10 * n + 2 * j);
    return kSetupOk;
}

SetupCode SelectOutputFactor(SharpTable output, std::uint32_t printPixelsPerMetre,
                             double* outputFactor) {
    // Unlike the magnification lookups, the comparison is strict, so a resolution equal to a
    // threshold stays in the lower class. Factors are stored in thousandths: 1250 gives 1.25.
    // Above all eight thresholds the ninth factor is used.
    std::size_t n = 0;
    while (n < 8 && U32(output, kOutThresholds + 4 * n) < printPixelsPerMetre) ++n;
    *outputFactor = I32(output, kOutFactors + 4 * n) / 1000.0;
    return kSetupOk;
}

SetupCode LoadSharpnessWork(std::int32_t row, std::int32_t magnificationClass,
                            const FilmSharpCondition& condition, SharpTable source,
                            FilmSharpWork* work) {
    // Weight of the under-exposed element of each pair: 0 for step 0 and above, 1/3 at step -1,
    // and 1 from step -3 down, which includes the -99 marker.
    const double t = Limit(-work->exposureStep / 3.0, 0.0, 1.0);
    // For row 2 and class 3 the pair starts 92 bytes into its table and the single value 46 bytes
    // into its own. Values read through pairValue and classValue are hundredths; widths read
    // through pairWord are plain counts.
    const std::size_t pair = 40 * static_cast<std::size_t>(row) + 4 * magnificationClass;
    const std::size_t cls = 20 * static_cast<std::size_t>(row) + 2 * magnificationClass;
    const auto pairValue = [&](std::size_t table) {
        return BlendPair(source, table + pair, t) / 100.0;
    };
    const auto pairWord = [&](std::size_t table) {
        return RoundInt16(BlendPair(source, table + pair, t));
    };
    const auto classValue = [&](std::size_t table) { return I16(source, table + cls) / 100.0; };

    for (int k = 0; k < kLevelPoints; ++k) {
        const std::int16_t level = I16(source, kSrcLevelPoints + 2 * k);
        for (int c = 0; c < 3; ++c) {
            work->levelPoints[k][c] = level;
            work->gains[k][c] = I16(source, kSrcGains + 6 * k + 2 * c);
        }
        work->luminanceGains[k] = I16(source, kSrcLuminanceGains + 2 * k);
    }
    const double emphasis = pairValue(kSrcEmphasis);
    const std::int16_t cosineWidth = pairWord(kSrcCosineWidth);
    const double low = pairValue(kSrcLow);
    const double high = pairValue(kSrcHigh);
    for (int c = 0; c < 3; ++c) {
        work->emphasis[c] = emphasis;
        work->cosineWidths[c] = cosineWidth;
        work->strengthLow[c] = low;
        work->strengthHigh[c] = high;
        work->channelWeights[c] =
            I16(source, kSrcWeights + 60 * row + 6 * magnificationClass + 2 * c);
        work->secondLow[c] = 0.0;
        work->secondHigh[c] = 0.0;
    }
    work->luminanceEmphasis = pairValue(kSrcLuminanceEmphasis);
    // With the option flag set both widths are 0, and BuildRampTables then gives flat tables of
    // 64.
    work->rampWidth1 = condition.optionFlag ? 0 : pairWord(kSrcRampWidth1);
    work->rampWidth2 = condition.optionFlag ? 0 : pairWord(kSrcRampWidth2);
    work->luminanceLow = pairValue(kSrcLuminanceLow);
    work->luminanceHigh = pairValue(kSrcLuminanceHigh);
    // This pair is not blended by exposure: the option flag picks its second element, two bytes
    // on.
    const std::size_t element = condition.optionFlag ? 2 : 0;
    work->lowerLimit = I16(source, kSrcLowerLimit + pair + element);
    work->upperLimit = I16(source, kSrcUpperLimit + pair + element);
    work->rampCount = I16(source, kSrcRampCount + cls);
    work->srgbFactorLow = classValue(kSrcSrgbFactorLow);
    work->srgbFactorHigh = classValue(kSrcSrgbFactorHigh);
    for (std::size_t j = 0; j < 4; ++j)
        work->srgbValues[j] =
            I16(source, kSrcSrgbValues + 80 * row + 8 * magnificationClass + 2 * j);
    work->userGainFactor1 = classValue(kSrcUserGainFactor1);
    work->userGainFactor2 = classValue(kSrcUserGainFactor2);
    work->widthFactor = classValue(kSrcWidthFactor);
    work->strengthFactor = classValue(kSrcStrengthFactor);
    return kSetupOk;
}

SetupCode ApplyUserSharpness(const ChannelCurveSet& filmCurves, SharpTable source,
                             const FilmSharpCondition& condition, int pass, FilmSharpWork* work) {
    // Runs in both passes, because each pass has just reloaded the level points and gains. The
    // user's shift below applies to the film pass only.
    AdaptLevelPoints(filmCurves, work);
    if (pass == 0) {
        const int v = condition.shift2;
        double a, b;
        if (v < 0) {
            // A negative shift takes away up to a quarter at -10: an emphasis of 2.0 with shift -4
            // becomes 2.0 - 4 x 0.5 / 10 = 1.8. Green stands for all three channels, which were
            // loaded with the same value.
            a = work->emphasis[1] * 0.25;
            b = work->luminanceEmphasis * 0.25;
        } else {
            a = I16(source, kSrcUserGainCoef) * work->userGainFactor1 / 100.0;
            b = I16(source, kSrcUserGainCoef + 2) * work->userGainFactor2 / 100.0;
        }
        for (double& e : work->emphasis) e += v * a / 10.0;
        work->luminanceEmphasis += v * b / 10.0;
    }
    for (double& e : work->emphasis) e = Limit(e, 0.0, 10.0);
    work->luminanceEmphasis = Limit(work->luminanceEmphasis, 0.0, 10.0);
    return kSetupOk;
}

// Adapts the gains to the local slope of the film curves, then moves the level points from curve
// input codes to curve output levels. The slope is measured at the input codes, so the mapping has
// to come last.
SetupCode AdaptLevelPoints(const ChannelCurveSet& filmCurves, FilmSharpWork* work) {
    const ChannelCurve& red = filmCurves[0];
    // Without a rising red table there is no slope to measure: the points become an even scale,
    // 56, 112 up to 952, and the gains stay as loaded.
    if (!(red.type == kCurveTable && red.table[2048] < red.table[4094])) {
        for (int k = 0; k < kLevelPoints; ++k)
            for (int c = 0; c < 3; ++c)
                work->levelPoints[k][c] = static_cast<std::int16_t>(56 * (k + 1));
        return kSetupOk;
    }
    const auto mapAll = [&] {
        for (int k = 0; k < kLevelPoints; ++k)
            for (int c = 0; c < 3; ++c)
                work->levelPoints[k][c] = filmCurves[c].table[CodeIndex(work->levelPoints[k][c])];
    };
    // Holds, for each channel, the first point whose curve value lies above the reference level.
    // All three are found before a gain is touched, so when one channel has no such point the
    // early return leaves every gain as loaded.
    int below[3];
    for (int c = 0; c < 3; ++c) {
        const std::int16_t* table = filmCurves[c].table;
        int n = 0;
        while (n < kLevelPoints &&
               table[CodeIndex(work->levelPoints[n][c])] <= work->referenceLevel)
            ++n;
        if (n == kLevelPoints) {
            mapAll();
            return kSetupOk;
        }
        below[c] = n;
    }
    for (int c = 0; c < 3; ++c) {
        const std::int16_t* table = filmCurves[c].table;
        const int lo = LimitInt(table[0], 0, 1023);
        const int hi = LimitInt(table[4092], 0, 1023);
        // The slope is taken over 1/32 of the curve's output range, centred on the point. A range
        // of 1023 gives w = 31 and h = 15.
        const int w = (hi - lo) / 32;
        const int h = w / 2;
        // The local contrast around point k, or false when the point cannot be measured.
        const auto measure = [&](int k, double* q) {
            // A range below 32, or a falling curve, gives no usable width; the test also prevents
            // a division by zero below.
            if (w <= 0) return false;
            const int x0 = CodeIndex(work->levelPoints[k][c]) - h;
            if (x0 < 1 || x0 + w > 4091) return false;
            const int y0 = table[x0], y1 = table[x0 + w];
            // Both ends must lie strictly inside the curve's range, so the flat parts at its ends
            // are not measured. A rise of 62 over 31 codes then gives q = 2.
            if (!(y0 > lo && y0 < hi && y1 > lo && y1 < hi)) return false;
            *q = Limit(std::abs(y1 - y0) / static_cast<double>(w), 0.25, 4.0);
            return true;
        };
        // Multiplies the gain by the measured slope, or copies the already adapted gain of the
        // neighbour. The luminance gains follow the green channel.
        const auto adapt = [&](int k, int neighbour) {
            double q;
            if (measure(k, &q)) {
                work->gains[k][c] *= q;
                if (c == 1) work->luminanceGains[k] *= q;
            } else if (neighbour >= 0) {
                work->gains[k][c] = work->gains[neighbour][c];
                if (c == 1) work->luminanceGains[k] = work->luminanceGains[neighbour];
            }
        };
        const int n = below[c];
        // Works outwards from the point at the reference level, so the neighbour copied from is
        // finished by then. This first point has no neighbour and keeps its loaded gain if it
        // cannot be measured.
        adapt(n, -1);
        for (int k = n + 1; k < kLevelPoints; ++k) adapt(k, k - 1);
        for (int k = n - 1; k >= 0; --k) adapt(k, k + 1);
    }
    mapAll();
    return kSetupOk;
}

SetupCode BuildGainTables(const FilmSharpCondition& condition, const FilmSharpWork& work, int pass,
                          FilmSharpnessBlock* block) {
    if (LinearPass(condition, pass)) {
        for (auto& table : block->gains) std::fill(std::begin(table), std::end(table), kFlatGain);
        std::fill(std::begin(block->fourthGain), std::end(block->fourthGain), 0);
        return kSetupOk;
    }
    constexpr int kEntries = 256;
    const double e4 = work.luminanceEmphasis;
    for (int c = 0; c < 3; ++c) {
        std::int16_t* gain = block->gains[c];
        std::int16_t* fourth = block->fourthGain;
        const double e = work.emphasis[c];
        int p[kLevelPoints];
        // Levels of 0 to 1023 become table positions of 0 to 255.
        for (int k = 0; k < kLevelPoints; ++k) p[k] = work.levelPoints[k][c] >> 2;
        // Loaded tables hold any level: only entries 0..255 are written.
        for (int x = 0; x < std::min(p[0], kEntries); ++x) {
            gain[x] = RoundInt16(work.gains[0][c] * e);
            fourth[x] = RoundInt16(work.luminanceGains[0] * e4);
        }
        for (int k = 0; k + 1 < kLevelPoints; ++k) {
            // Equal or falling neighbours have no entries between them, and equal ones would make
            // the span 0.
            if (!(p[k] < p[k + 1])) continue;
            const double span = p[k + 1] - p[k];
            for (int x = std::max(p[k], 0); x < std::min(p[k + 1], kEntries); ++x) {
                // Share of the left point. Between positions 10 and 14, entry 11 has a = 0.75, so
                // gains of 100 and 200 give 125 before the emphasis.
                const double a = (p[k + 1] - x) / span;
                gain[x] = RoundInt16((work.gains[k + 1][c] * (1.0 - a) + work.gains[k][c] * a) * e);
                fourth[x] = RoundInt16(
                    e4 * (work.luminanceGains[k] * a + work.luminanceGains[k + 1] * (1.0 - a)));
            }
        }
        for (int x = std::max(p[16], 0); x < kEntries; ++x) {
            gain[x] = RoundInt16(work.gains[16][c] * e);
            fourth[x] = RoundInt16(work.luminanceGains[16] * e4);
        }
    }
    return kSetupOk;
}

SetupCode AdjustMaskParams(std::int32_t magnification, const FilmSharpCondition& condition,
                           SharpTable source, int pass, std::int32_t outputs[4],
                           FilmSharpWork* work) {
    FilmSharpWork& w = *work;
    // The sRGB pass uses no user shifts: it scales the loaded luminance strengths by the table's
    // factors, splits them over the channels and hands out the four sRGB values.
    if (pass != 0) {
        w.luminanceLow *= w.srgbFactorLow;
        w.luminanceHigh *= w.srgbFactorHigh;
        SplitStrengths(work);
        for (int j = 0; j < 4; ++j) outputs[j] = w.srgbValues[j];
        return kSetupOk;
    }
    // s1 drives the channel strengths and s2 the luminance strengths. The third shift joins in
    // only at exposure step -2 or lower, the fourth only above the base magnification. Both sums
    // are limited after all shares are in.
    double s1 = ShiftShare(source, kSrcShift1Coef, condition.shift1);
    double s2 = ShiftShare(source, kSrcShift1Coef + 2, condition.shift1);
    if (w.exposureStep <= -2.0) {
        s1 += ShiftShare(source, kSrcShift3Coef, condition.shift3);
        s2 += ShiftShare(source, kSrcShift3Coef + 2, condition.shift3);
    }
    if (static_cast<std::int64_t>(condition.baseMagnification) < magnification) {
        s1 += ShiftShare(source, kSrcShift4Coef, condition.shift4);
        s2 += ShiftShare(source, kSrcShift4Coef + 2, condition.shift4);
    }
    s1 = Limit(s1, -5.0, 5.0);
    s2 = Limit(s2, -5.0, 5.0);

    // Computed once, from the green high strength before it changes.
    const double f = std::pow(
        std::pow(3.0 * w.widthFactor / std::max(w.strengthHigh[1], 0.01) + 1.0, 1.0 / 3.0), s1);
    for (int c = 0; c < 3; ++c) {
        w.strengthHigh[c] = Limit(w.strengthHigh[c] * f, 1.0, 3.992);
        w.strengthLow[c] = Limit(w.strengthLow[c] * f, 0.0, 1.0);
    }
    const double fl = std::pow(
        std::pow(3.0 * w.strengthFactor / std::max(w.luminanceHigh, 0.01) + 1.0, 1.0 / 3.0), s2);
    w.luminanceHigh = Limit(w.luminanceHigh * fl, 1.0, kStrengthHighMax);
    w.luminanceLow = Limit(w.luminanceLow * fl, 0.0, w.luminanceHigh);

    const double t1 = Limit(ShiftShare(source, kSrcShift2Coef, condition.shift2), -5.0, 5.0);
    const double t2 = Limit(ShiftShare(source, kSrcShift2Coef + 2, condition.shift2), -5.0, 5.0);
    // The second shift moves the low strengths only. It comes after the scaling, so the cap is the
    // high strength already adjusted.
    for (int c = 0; c < 3; ++c) {
        w.strengthLow[c] = Limit(w.strengthLow[c] - t1 * w.widthFactor, 0.0, w.strengthHigh[c]);
        w.strengthLow[c] = std::min(w.strengthLow[c], 1.0);
    }
    w.luminanceLow = Limit(w.luminanceLow - t2 * w.strengthFactor, 0.0, w.luminanceHigh);

    // The output resolution scales the luminance strengths only, and before the split, so that the
    // channel strengths derived from them carry it too.
    w.luminanceHigh = Limit(w.luminanceHigh * w.outputFactor, 1.0, kStrengthHighMax);
    w.luminanceLow = Limit(w.luminanceLow * w.outputFactor, 0.0, w.luminanceHigh);
    SplitStrengths(work);

    if (condition.mode == 1) {
        // Mode 1 starts its ramps at exactly 1.0. The high values are raised to at least 1.0, so
        // the ramp never falls.
        for (int c = 0; c < 3; ++c) {
            w.strengthLow[c] = 1.0;
            w.secondLow[c] = 1.0;
            w.strengthHigh[c] = std::max(w.strengthHigh[c], 1.0);
            w.secondHigh[c] = std::max(w.secondHigh[c], 1.0);
        }
        // A shift of 10 lengthens the ramp by half: a count of 40 with shift 5 becomes 40 + 10 =
        // 50. The limit rules out a negative count.
        const int n = w.rampCount + static_cast<int>(w.rampCount * (condition.shift2 / 10.0) / 2.0);
        w.rampCount = static_cast<std::int16_t>(LimitInt(n, 0, 511));
    }
    return kSetupOk;
}

SetupCode BuildStrengthTables(const FilmSharpCondition& condition, FilmSharpWork* work, int pass,
                              FilmSharpnessBlock* block) {
    constexpr int kEntries = 512;
    FilmSharpWork& w = *work;
    for (int c = 0; c < 3; ++c) {
        w.strengthLow[c] = Limit(w.strengthLow[c], 0.0, kStrengthByteMax);
        w.strengthHigh[c] = Limit(w.strengthHigh[c], 0.0, kStrengthByteMax);
        // The second strengths are stored as the excess over 1.0, so a value of 1.0 gives a 0 in
        // the table. This changes the work record, so the function must run once for each load;
        // luminanceHigh stays intact for the ratio.
        w.secondLow[c] = Limit(w.secondLow[c] - 1.0, 0.0, kSecondByteMax);
        w.secondHigh[c] = Limit(w.secondHigh[c] - 1.0, 0.0, kSecondByteMax);
    }
    for (int c = 0; c < 3; ++c) {
        const double lo = w.strengthLow[c], hi = w.strengthHigh[c];
        const double tl = w.secondLow[c], th = w.secondHigh[c];
        std::uint8_t* s = block->strengthS[c];
        std::uint8_t* t = block->strengthT[c];
        int x = 0;
        if (LinearPass(condition, pass)) {
            const int n = w.rampCount;
            // The low value holds up to n, a straight ramp runs from n to 2n, and the high value
            // follows. With n = 10, low 1.0 and high 2.0, entry 15 is 64 x 1.5 = 96. For n = 0
            // neither loop runs, so nothing is divided by zero.
            const int e = std::min(2 * n, kEntries);
            for (; x < std::min(n, kEntries); ++x) {
                s[x] = RoundByte(64.0 * lo);
                t[x] = RoundByte(16.0 * tl);
            }
            for (x = std::max(x, 0); x < e; ++x) {
                const double f = static_cast<double>(x - n) / n;
                s[x] = RoundByte(64.0 * (lo + (hi - lo) * f));
                t[x] = RoundByte(16.0 * (tl + f * (th - tl)));
            }
        } else {
            // Widths above the table stop at its end; the curve keeps the given width.
            const int n = w.cosineWidths[c];
            for (; x < std::min(n, kEntries); ++x) {
                const double f = RaisedCosine(x, n);
                s[x] = RoundByte(64.0 * (lo + (hi - lo) * f));
                t[x] = RoundByte(16.0 * (tl + (th - tl) * f));
            }
        }
        for (x = std::max(x, 0); x < kEntries; ++x) {
            s[x] = RoundByte(64.0 * hi);
            t[x] = RoundByte(16.0 * th);
        }
    }
    block->lowerLimit = w.lowerLimit;
    block->upperLimit = w.upperLimit;
    return kSetupOk;
}

SetupCode BuildRampTables(const FilmSharpCondition& condition, const FilmSharpWork& work, int pass,
                          FilmSharpnessBlock* block) {
    if (LinearPass(condition, pass)) {
        std::memset(block->ramp1, 0, sizeof block->ramp1);
        std::memset(block->ramp2, 0, sizeof block->ramp2);
        return kSetupOk;
    }
    const auto ramp = [](std::uint8_t* table, int width) {
        // The limit applies to the number of cosine entries, not to the curve's width, so a wide
        // ramp is cut off rather than compressed, and entry 511 is always 64. A width of 100 gives
        // 32 at entry 50; a width of 0 or less gives 64 throughout.
        const int n = LimitInt(width, 0, 511);
        for (int x = 0; x < 512; ++x)
            table[x] = x < n ? RoundByte(64.0 * RaisedCosine(x, width)) : 64;
    };
    ramp(block->ramp1, work.rampWidth1);
    ramp(block->ramp2, work.rampWidth2);
    return kSetupOk;
}

// Returns the missing-input code for a null pointer or a short table, and the input check's own
// code with a prefix for bad settings. In those cases the blocks, the ratio and the sRGB values
// are not written here. The selections run before the passes because they fill the work fields
// that the passes read but do not reload.
SetupCode BuildFilmSharpnessParams(const char* className, FilmSharpCondition* condition,
                                   FilmScanInfo* scan, FilmPrintInfo* print, const void* extra,
                                   const ChannelCurveSet* filmCurves, const std::uint8_t* input,
                                   std::size_t inputBytes, const std::uint8_t* output,
                                   std::size_t outputBytes, const std::uint8_t* setupData,
                                   FilmSharpnessBlock* filmBlock, FilmSharpnessBlock* srgbBlock,
                                   float* ratio, std::int32_t srgbValues[4]) {
    (void)extra;
    if (!className || !condition || !scan || !print || !filmCurves || !input || !output ||
        !setupData || !filmBlock || !srgbBlock || !ratio || !srgbValues)
        return kFilmSharpMissing;
    // The tables are device-profile data of any length: a short one counts as missing.
    if (inputBytes < kFilmSharpInputBytes || outputBytes < kFilmSharpOutputBytes)
        return kFilmSharpMissing;
    const SetupCode check = CheckFilmCurveInputs(condition, *scan, *print);
    if (check != kSetupOk) return check | kFilmSharpPrefix;

    const SharpTable in(input, inputBytes);
    const SharpTable out(output, outputBytes);
    std::memset(static_cast<void*>(filmBlock), 0, sizeof *filmBlock);
    std::memset(static_cast<void*>(srgbBlock), 0, sizeof *srgbBlock);
    *ratio = 1.0f;
    FilmSharpWork work{};

    // No length comes with setupData, so the caller must supply at least 108 bytes; the green
    // level is the last four of them.
    const std::int32_t greenLevel = I32(SharpTable(setupData, 108), 104);
    SetupCode code = SelectFilmFormatIndex(className, *scan, &work.formatIndex);
    if (code == kSetupOk) code = SelectSharpnessRow(className, *scan, *print, &work.rowIndex);
    if (code == kSetupOk)
        code = SelectMagnificationClass(work.formatIndex, print->magnification, in,
                                        &work.magnificationClass);
    if (code == kSetupOk) {
        // Written before the film block is copied to the sRGB block, since neither pass writes the
        // masks.
        std::memcpy(filmBlock->mask1, input + kMask1, sizeof filmBlock->mask1);
        std::memcpy(filmBlock->mask2, input + kMask2, sizeof filmBlock->mask2);
        code = CalcExposureStep(className, in, *filmCurves, greenLevel, &work);
    }
    if (code == kSetupOk) code = SelectMagnificationParams(print->magnification, in, filmBlock);
    if (code == kSetupOk)
        code = SelectOutputFactor(out, print->printPixelsPerMetre, &work.outputFactor);
    // The sRGB block keeps the film block's masks and magnification parameters.
    std::memcpy(static_cast<void*>(srgbBlock), filmBlock, sizeof *srgbBlock);
    if (code != kSetupOk) return code;

    if (condition->mode == 2) {
        // Mode 2 skips both passes. The masks chosen above stay in the blocks, and the ratio is 1.
        SetSharpnessOff(*condition, 0, in, filmBlock, srgbValues);
        SetSharpnessOff(*condition, 1, in, srgbBlock, srgbValues);
        filmBlock->enable = 0;
        srgbBlock->enable = 0;
        *ratio = 1.0f;
        return kSetupOk;
    }
    RunPass(*condition, 0, *print, *filmCurves, in, &work, filmBlock, srgbValues);
    // Must be read between the passes, because the second one reloads luminanceHigh.
    const double filmHigh = work.luminanceHigh;
    RunPass(*condition, 1, *print, *filmCurves, in, &work, srgbBlock, srgbValues);
    filmBlock->enable = 1;
    srgbBlock->enable = 1;
    const double srgbHigh = work.luminanceHigh;
    // The ratio is taken only when the sRGB strength is clear of 0 and below its upper limit;
    // otherwise it stays 1. Strengths of 3.0 for film and 2.0 for sRGB give 1.5.
    if (srgbHigh > 0.01 && srgbHigh < kStrengthHighMax)
        *ratio = static_cast<float>(filmHigh / srgbHigh);
    return kSetupOk;
}

}  // namespace qoro
