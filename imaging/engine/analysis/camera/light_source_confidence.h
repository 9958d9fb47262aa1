// Light-source confidences: how strongly a camera scene looks lit by tungsten light and by
// sunlight. Each model is additive: every term looks up one scene feature in its own table
// (L equal cells over 0..1, entry i at the cell centre (i + 0.5) / L, linear between centres,
// constant beyond the first and the last), the terms sum to a score, and a piecewise-linear
// curve maps the score to the confidence (constant beyond its ends).
//
// The routines only read the features and the model, keep nothing and may run at once for
// different frames. The models are the set-up data folder's ("tung-bst.txt"/"tung-cnf.txt",
// "suns-bst.txt"/"suns-cnf.txt"); the controller's loader refuses a model that
// CheckLightSourceModel refuses.
#pragma once

#include <cstdint>
#include <span>

#include "camera/scene_features.h"
#include "setuprecords/dsc_records.h"

namespace qoro {

// The most terms a model may have: far above what a learned model over 1,265 features holds,
// low enough that the loader's arrays stay small.
inline constexpr std::int32_t kLightSourceTermCap = 65536;
// A curve segment whose abscissae differ by no more than this gives its first ordinate.
inline constexpr double kCurveSegmentEpsilon = 2.220446049250313e-16;

enum LightModelCheck : std::int32_t {
    kLightModelOk = 0,
    kLightModelRefused = 3,
};

// 0 for a model the confidences can evaluate, 3 otherwise: a term count outside
// 0..kLightSourceTermCap, a table length below 1 with terms, missing arrays, a feature index
// outside 1..1,265, fewer than 2 curve points or abscissae that do not increase strictly.
std::int32_t CheckLightSourceModel(const LightSourceModel& model);

// The model's score for the features: -10,000.0 when status is not 0 (a black image), else the
// sum of the term lookups in term order (a term whose feature index lies outside 1..1,265 is
// skipped; no terms: 0.0).
double LightSourceScore(std::span<const double, kSceneFeatureCount> features, std::int32_t status,
                        const LightSourceModel& model);

// The curve's value at score: y[0] up to x[0], y[n-1] from x[n-1], else linear in the first
// segment with x[j] < score <= x[j+1]. n must be at least 1.
double ConfidenceCurveValue(double score, const double* curveX, const double* curveY,
                            std::int32_t curvePoints);

// Writes the curve's value at the model's score into *confidence. model supplies the terms;
// the curve comes from the last three arguments (the model's own curve fields). Returns 0.
std::int32_t DscTungstenConfidence(std::span<const double, kSceneFeatureCount> features,
                                   std::int32_t status, const LightSourceModel& model,
                                   const double* curveX, const double* curveY,
                                   std::int32_t curvePoints, double* confidence);
// The same routine for the sunlight model.
std::int32_t DscSunlightConfidence(std::span<const double, kSceneFeatureCount> features,
                                   std::int32_t status, const LightSourceModel& model,
                                   const double* curveX, const double* curveY,
                                   std::int32_t curvePoints, double* confidence);

}  // namespace qoro
