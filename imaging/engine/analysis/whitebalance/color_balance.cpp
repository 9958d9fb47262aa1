/*
 * Chooses one of two sources for the three curve offsets and stores them as density codes. A
 * non-zero gray balance level takes the averages path, where channel deviations from neutral are
 * weighted, limited and turned into corrections; level 0 runs the estimator on the image and faces
 * instead.
 */
#include "whitebalance/color_balance.h"

#include <cmath>

#include "setuprecords/setup_convert.h"
#include "whitebalance/wb_estimator.h"

namespace qoro {
namespace {

// Limits dev[first] to +-limit and scales the other two by the same factor.
void LimitKeepingRatios(double dev[3], int first, double limit) {
    const double magnitude = std::fabs(dev[first]);
    // Also returns for NaN and for a zero deviation, so the division below has a positive divisor.
    // With limit 45, {90, 20, 10} becomes {45, 10, 5}.
    if (!(magnitude > limit)) return;
    for (int c = 0; c < 3; ++c)
        if (c != first) dev[c] *= limit / magnitude;
    dev[first] = dev[first] > 0 ? limit : -limit;
}

}  // namespace

void DscGrayBalanceFromAverages(const DscWhiteBalanceModel& model, const DscSceneResult& scene,
                                std::int32_t level, std::int32_t* red, std::int32_t* green,
                                std::int32_t* blue) {
    const AwbView p(model);
    const double wH = p.Double(awb::grayHighlightWeight);
    const double wM = p.Double(awb::grayMeanWeight);
    if (!(wH + wM >= 0.00001)) {
        *red = *green = *blue = 0;
        return;
    }
    const double g = p.Double(awb::grayGain);
    const double mean[3] = {double(scene.slot[dsc_slot::meanRed]),
                            double(scene.slot[dsc_slot::meanGreen]),
                            double(scene.slot[dsc_slot::meanBlue])};
    const double high[3] = {double(scene.slot[dsc_slot::lightRed]),
                            double(scene.slot[dsc_slot::lightGreen]),
                            double(scene.slot[dsc_slot::lightBlue])};
    const double M = (mean[0] + mean[1] + mean[2]) / 3;
    const double H = (high[0] + high[1] + high[2]) / 3;
    double dev[3];
    // Each set of densities is compared with its own three-channel mean, so overall brightness
    // cancels and just the colour cast remains.
    for (int c = 0; c < 3; ++c) dev[c] = g * (wH * (high[c] - H) + wM * (mean[c] - M)) / (wH + wM);
    dev[0] *= p.Double(awb::grayRedFactor);
    // Halving comes before the limits: a red deviation of 80 becomes 40 and escapes the limit of
    // 45.
    if (level == 1)
        for (double& d : dev) d /= 2;
    // Each call can only shrink the other channels, so a limit met earlier still holds after the
    // later calls.
    LimitKeepingRatios(dev, 0, 45);
    LimitKeepingRatios(dev, 1, 15);
    LimitKeepingRatios(dev, 2, 15);
    // Subtracting from the mean makes the corrections sum to zero before truncation: {30, 0, 0}
    // gives -20, 10, 10.
    const double s = (dev[0] + dev[1] + dev[2]) / 3;
    *red = SaturatingTrunc<std::int32_t>(s - dev[0]);
    *green = SaturatingTrunc<std::int32_t>(s - dev[1]);
    *blue = SaturatingTrunc<std::int32_t>(s - dev[2]);
}

void DscColorBalance(const DscImageRgb16& image, const DscSceneResult& scene,
                     const DscWhiteBalanceModel& params, std::span<CompactCurve, 3> grayBalance,
                     const FaceRectList& faces) {
    double offset[3] = {0.0, 0.0, 0.0};
    const std::int32_t level = scene.slot[dsc_slot::grayBalanceLevel];
    if (level != 0) {
        std::int32_t correction[3];
        DscGrayBalanceFromAverages(params, scene, level, &correction[0], &correction[1],
                                   &correction[2]);
        // Converts hundredths of density to codes at 512 codes per unit of density, so -20 becomes
        // -102.4.
        for (int c = 0; c < 3; ++c) offset[c] = correction[c] * 5.12;
    } else {
        // The estimator's status word is not used here.
        std::int32_t status = 0;
        DscEstimateWhiteBalance(image, scene, params, faces, &offset[0], &offset[1], &offset[2],
                                &status);
    }
    for (int c = 0; c < 3; ++c) grayBalance[c].p[0] = offset[c];
}

}  // namespace qoro
