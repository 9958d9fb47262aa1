// The target-level class regression of a negative frame: the frame's numbered features are
// standardised, projected on a few components and compared with class centres; the nearest
// classes' linear predictions give a correction in -100..100. The two models live in the
// exposure parameters ("NegaAeParam.dat", read whole by the controller, little-endian); the
// model selector feature (157) picks the one whose result the target level uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "film/tone_measures.h"

namespace qoro {

inline constexpr std::size_t kNegaAeParamFileBytes = 34872;
inline constexpr std::size_t kRangeModelOffset[2] = {8, 16240};
inline constexpr std::size_t kRangeClampSwitchOffset[2] = {32472, 33672};
inline constexpr std::size_t kRangeClampWidthOffset[2] = {32872, 34072};
// Inside a model.
inline constexpr std::size_t kRangeFeatureNumbers = 12;
inline constexpr std::size_t kRangeMeans = 416;
inline constexpr std::size_t kRangeDeviations = 1216;
inline constexpr std::size_t kRangeComponents = 2016;     // [100][10]
inline constexpr std::size_t kRangeCentres = 10016;       // [10][7]
inline constexpr std::size_t kRangeCoefficients = 10576;  // [100][7]
inline constexpr std::size_t kRangeIntercepts = 16176;
inline constexpr int kRangeMaxFeatures = 100;
inline constexpr int kRangeMaxClasses = 7;
inline constexpr int kRangeMaxComponents = 10;
inline constexpr int kRangeSelectorFeature = 157;

struct RangeClassEntry {
    std::int32_t classNumber;
    double distance;
    double prediction;
};

struct RangeRegressionHalf {
    double z[kRangeMaxFeatures];
    double projection[kRangeMaxComponents];
    RangeClassEntry classes[kRangeMaxClasses];
    std::int32_t nearestClass;
    std::int32_t result;
};

// Zeroed by the caller.
struct RangeRegressionWork {
    RangeRegressionHalf half[2];
    double raw[kRangeMaxFeatures];  // shared by both models
};

// Runs both models; a model whose counts leave its tables (n > 100, c > 7, m > 10 or any
// below 0) keeps the result 0 and reads nothing. Returns 0.
int ToneRangeRegression(const std::uint8_t* aeParams, ToneMeasurements* measures,
                        RangeRegressionWork* work);
// The exposure offset for the picked model's result: -5..30 with the selector 1, else 0; 0
// when feature 44 is above 256 or feature 3 above 380.
std::int32_t ToneRangeExposureOffset(const ToneMeasurements& measures, std::int32_t modelResult);

}  // namespace qoro
