// The pre-balance of the white-balance estimator: a coarse, weighted gray-world shift of the
// red and blue density codes, estimated on samples stretched between robust black and white
// points, scaled by how much of the image took part, how the hues line up with the cast, the
// light source and the brightness, limited, and cancelled where it would spoil the faces'
// skin. It also marks the samples the illuminant search may use.
#pragma once

#include "whitebalance/awb_model.h"

namespace qoro {

// Sets the usable marks (1, or 2 for face skin) of the gray and skin maps and the sample
// limits of the work record; counts the marks.
void MarkUsableSamples(const AwbView& params, WbWorkRecord& work, const WbSamples& samples,
                       std::int32_t* grayCount, std::int32_t* skinCount);

// The shift in codes (integers): 0 and 0 when its buffers cannot be had, a channel's range is
// degenerate or a black or white point is missing from the search range.
void EstimatePreBalanceShift(const WbSamples& samples, std::int32_t* redShift,
                             std::int32_t* blueShift, WbWorkRecord& work, const AwbView& params);

struct PreBalanceMeans {
    std::int32_t red, green, blue;
};

// The strength (0 .. 1) of the shift: cast-direction region factor x alignment ramp at the
// cut bin x spread ramp. stretchedSums: one per sample.
double PreBalanceStrength(const WbSamples& samples, const std::int32_t* stretchedSums,
                          PreBalanceMeans mean, WbWorkRecord& work, const AwbView& params);

// The region factor of the cast vector (x, y).
double CastRegionFactor(double x, double y);

enum WbLimitState : std::int32_t {
    kLimitNone = 0,
    kLimitBrightNegative = 6,
    kLimitBrightPositive = 7,
};

// Limits both shifts to -(lower x 15.36) .. upper x 15.36 keeping their ratio, then damps them
// for bright scenes (dsc_slot::brightnessValue).
void LimitPreBalanceShift(const AwbView& params, WbWorkRecord& work, const DscSceneResult& scene,
                          std::int32_t* redShift, std::int32_t* blueShift, double* limitFactor,
                          std::int32_t* limitState);

// Cancels the shift, partly or wholly, when it makes the faces' skin less skin-like.
void CheckPreBalanceOnSkin(const AwbView& params, WbWorkRecord& work, const WbSamples& samples,
                           std::int32_t* redShift, std::int32_t* blueShift, double* skinFactor);

}  // namespace qoro
