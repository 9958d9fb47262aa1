/*
 * Finds how far a camera frame's density is shifted, in hundredths, and writes it into the three
 * density curves. DscCalcDensityShift starts from the prediction of PredictBaseShift and corrects
 * it in a fixed order: a lift for dark scenes or for faces, a cut for bright scenes, limits, the
 * key shifts and a tighter limit for frames with a gray-balance level above 0. Each correction
 * works on the shift left by the one before, so their order is part of the result.
 */
#include "camera/density_shift.h"

#include <algorithm>
#include <cmath>

#include "camera/exposure_cluster.h"
#include "setuprecords/setup_convert.h"

namespace qoro {
namespace {

// Integer quotients stay integer quotients here: a limit in doubles applies to the truncated
// quotient.
std::int32_t Trunc(double v) {
    return SaturatingTrunc<std::int32_t>(v);
}

std::int32_t SaturationLift(const std::int32_t* s, std::int32_t lift) {
    const int spread = s[dsc_slot::spreadTopPerMille] + s[dsc_slot::spreadTopPerMille + 1] +
                       s[dsc_slot::spreadTopPerMille + 2] + s[dsc_slot::spreadTopPerMille + 3] +
                       s[dsc_slot::spreadTopPerMille + 4] + s[dsc_slot::centreSpreadTop];
    if (spread <= 0) return 0;
    // The integer quotients make a and b switches for non-negative shares: a turns to 1 at a
    // clipped sum of 100, b at a spread sum of 5. The result is thus nothing, half the lift or all
    // of it.
    const double a = std::min<double>(
        (s[dsc_slot::clippedRed] + s[dsc_slot::clippedGreen] + s[dsc_slot::clippedBlue]) / 100,
        1.0);
    const double b = std::min<double>(spread / 5, 1.0);
    return std::clamp(Trunc(lift * (a + b) / 2.0), 0, lift);
}

std::int32_t ColourfulSceneLift(const std::int32_t* s, std::int32_t lift) {
    const int k = s[dsc_slot::faceClass];
    if (k >= 7 || s[dsc_slot::brightnessValue] < 300 || s[dsc_slot::flashFired] == 1 ||
        s[dsc_slot::spreadClassShare + 2] < 50)
        return 0;
    if (s[dsc_slot::spreadClassShare + 2] >= 70 && k <= 0) return lift;
    // p is 0 for shares 50 to 69 and 1 from 70; r is 1 up to face class 2 and 0 for 3 to 6. A
    // share of 60 with class 1 gives half the lift.
    const double p = std::min<double>((s[dsc_slot::spreadClassShare + 2] - 50) / 20, 1.0);
    const double r = std::clamp<double>((7 - k) / 5, 0.0, 1.0);
    return std::clamp(Trunc(lift * (p + r) / 2.0), 0, lift);
}

// The second condition asks that the red mean exceed the average of green and blue by more than 5.
// Like the next test, this one vetoes the general lift at the end of DarkSceneLift.
bool IsRedDenseScene(const std::int32_t* s) {
    return s[dsc_slot::spreadPerMille + 1] + s[dsc_slot::spreadPerMille + 2] +
                   s[dsc_slot::spreadPerMille + 3] + s[dsc_slot::spreadPerMille + 4] >
               700 &&
           2 * s[dsc_slot::meanRed] - s[dsc_slot::meanGreen] - s[dsc_slot::meanBlue] > 10 &&
           s[dsc_slot::meanGreen] > s[dsc_slot::meanBlue];
}

bool IsAscendingDensityScene(const std::int32_t* s) {
    return s[dsc_slot::spreadPerMille + 2] + s[dsc_slot::spreadPerMille + 3] +
                   s[dsc_slot::spreadPerMille + 4] >
               500 &&
           s[dsc_slot::meanGreen] + s[dsc_slot::meanBlue] - 2 * s[dsc_slot::meanRed] > 70 &&
           s[dsc_slot::meanRed] < s[dsc_slot::meanGreen] &&
           s[dsc_slot::meanGreen] < s[dsc_slot::meanBlue];
}

}  // namespace

// Returns how much to add to shift c, or 0. The darkest of the three channel averages after the
// shift has to lie below -10: t = -40 gives a lift of 30, or 3 when k is under 200 and q falls to
// 0.1.
std::int32_t DarkSceneLift(const DscSceneResult& result, std::int32_t c) {
    const std::int32_t* s = result.slot;
    const int t = std::min(
        {(s[dsc_slot::centreVividPoints + 1] + s[dsc_slot::centreVividPoints + 2]) / 2 + c,
         (s[dsc_slot::centreVividPoints + 4] + s[dsc_slot::centreVividPoints + 5]) / 2 + c,
         (s[dsc_slot::centreVividPoints + 7] + s[dsc_slot::centreVividPoints + 8]) / 2 + c});
    const int k = 1000 - (s[dsc_slot::spreadPerMille] + s[dsc_slot::spreadPerMille + 1] +
                          s[dsc_slot::spreadPerMille + 2]);
    const double q = std::clamp<double>(k / 200, 0.1, 1.0);
    const std::int32_t lift = Trunc((-10 - t) * q);
    if (lift <= 0) return 0;
    if (s[dsc_slot::smallestLight] > 0 &&
        s[dsc_slot::clippedRed] + s[dsc_slot::clippedGreen] + s[dsc_slot::clippedBlue] < 5 &&
        s[dsc_slot::upperGroup + dsc_group::lowShares] +
                s[dsc_slot::lowerGroup + dsc_group::lowShares] <
            10 &&
        (s[dsc_slot::meanRed] + 2 * s[dsc_slot::meanGreen] + s[dsc_slot::meanBlue]) / 4 > 150)
        return 0;
    // The order matters: the first rule with a positive value decides, and 0 passes the scene on.
    for (auto rule : {SaturationLift, ColourfulSceneLift}) {
        const std::int32_t v = rule(s, lift);
        if (v > 0) return std::min(lift, v);
    }
    if (IsRedDenseScene(s) || IsAscendingDensityScene(s) || k <= 300) return 0;
    // Truncation makes the middle case 0.5, so a is 0.5 up to a blue mean of 200 and 0.25 above
    // it.
    double a =
        s[dsc_slot::meanBlue] > 200
            ? 0.25
            : (s[dsc_slot::meanBlue] < 150 ? 0.5 : (150 - s[dsc_slot::meanBlue]) / 200 + 0.5);
    a = std::clamp(a, 0.25, 0.5);
    const double b = std::clamp<double>((k - 300) / 600, 0.0, 1.5);
    // Since b is 0 below k = 900, a lift of 30 with a blue mean of 180 gives 7 at k = 600 and 22
    // at k = 950.
    return std::clamp(Trunc(lift * (a + b) / 2.0), 0, lift);
}

// Returns a value of 0 or less that, added to c, brings the shift down to the target v; a shift
// already at or below v is left alone.
std::int32_t BrightSceneCut(const DscSceneResult& result, std::int32_t c) {
    const std::int32_t* s = result.slot;
    if (s[dsc_slot::grayBalanceLevelCopy] >= 1 || s[dsc_slot::meanLuma] < 100) return 0;
    const int y = std::clamp(s[dsc_slot::meanLuma], 100, 250);
    const int l = std::clamp(s[dsc_slot::lumaRange], 50, 200);
    // Comes out as 0 or 1: 1 needs a mean of at least 250 or a range of at least 200. With 0 the
    // target v is 0, so a shift of 20 is cancelled rather than turned negative.
    const int g = std::clamp((y - 100) / 150 + (l - 100) / 100, 0, 1);
    const int f = s[dsc_slot::wideSmallestLight];
    const int k = s[dsc_slot::faceClass];
    if (k < 4) {
        if (f <= 0) return 0;
        const int v = std::clamp(-f * g, -100, 0);
        return v < c ? v - c : 0;
    }
    const int a = (s[dsc_slot::faceLumaLighter] + s[dsc_slot::faceLuma]) / 2 - 80;
    if (a <= 0) return 0;
    // With f = 20, k = 6, a = 30 and g = 1 this is (-80 - 180) / 10 = -26, so c = 4 gives a
    // correction of -30.
    const int v = std::clamp((f * (k - 10) - a * k) / 10 * g, -100, 0);
    int correction = v < c ? v - c : 0;
    // This halving and the next can both apply and leave a quarter.
    if (f == 0) correction /= 2;
    if (s[dsc_slot::facePerMille] < 10) correction /= 2;
    return correction;
}

void DscCalcDensityShift(const DscSceneResult& result, const DscExposureParams& params,
                         std::span<CompactCurve, 3> density, std::int32_t* classCode,
                         std::int32_t* shift) {
    const std::int32_t* s = result.slot;
    const int k = s[dsc_slot::faceClass];
    ExposureClusterWork work;
    std::int32_t c = 0;
    PredictBaseShift(result, params.aeClusters, &work, classCode, &c);

    if (s[dsc_slot::grayBalanceLevelCopy] <= 0 && c < -10 && k < 4) c += DarkSceneLift(result, c);
    if (k >= 4) {
        const int m = (s[dsc_slot::faceLumaLighter] + s[dsc_slot::faceLuma]) / 2;
        // t is what the shifted face density lacks to reach 40, or 35 when c is not negative: m =
        // 45 and c = -20 give 15, and c becomes -5.
        int t = c < 0 ? 40 - (m + c) : 35 - (m + c);
        if (t > 0) {
            if (c >= 0) {
                const bool fewFacePixels = s[dsc_slot::facePerMille] < 10;
                const bool weakFaces = k < 6;
                if (fewFacePixels && weakFaces)
                    t = 0;
                else if (fewFacePixels || weakFaces)
                    t /= 2;
            }
            // Faces lift the shift to 15 at most. If c is already above that, t turns negative and
            // the next line leaves c as it is.
            if (c + t > 15) t = 15 - c;
            if (t >= 0) c += t;
        }
    }
    const std::int32_t cut = BrightSceneCut(result, c);
    if (cut < 0) c += cut;
    // Without a clear face class the shifted mean is kept at 25 or more, as far as the clamp below
    // allows: a mean of 60 permits no shift under -35.
    if (k < 4) c = std::max(c, 25 - s[dsc_slot::meanLuma]);
    c = std::clamp(c, -150, 60);

    // The key shifts come after the clamp and can therefore carry the shift beyond -150 to 60.
    const std::int16_t* key = params.keyShift;
    if (key[0] != 0) c += key[0];
    if (key[1] != 0 && s[dsc_slot::lumaLight] > 0 && s[dsc_slot::meanLuma] > 100) c += key[1];
    if (key[2] != 0 && s[dsc_slot::lumaLight] < 10 && s[dsc_slot::meanLuma] < 100 &&
        s[dsc_slot::lumaBelow20] > 75 && s[dsc_slot::lumaRange] < 200 &&
        s[dsc_slot::faceWeightedLuma] < 150)
        c += key[2];
    if (s[dsc_slot::grayBalanceLevel] > 0) {
        // A positive shift is limited first and then halved, so 40 becomes 25 and then 12;
        // negative ones are only limited.
        c = std::clamp(c, -50, 25);
        if (c > 0) c /= 2;
        c = std::min(c, 15);
    }
    *shift = c;
    // All three channels get the same offset, which keeps the colour balance out of this step; a
    // shift of 25 is stored as 128.
    for (CompactCurve& curve : density) curve.p[0] = c * 5.12;
}

}  // namespace qoro
