/*
 * Turns a scene's feature vector into a confidence in two steps: the table lookups of an additive
 * model are summed to a score, and a piecewise-linear curve maps that score to the result. The
 * tungsten and sunlight entry points share one body and differ only in the model and curve that
 * the caller passes. CheckLightSourceModel is the gate to run before evaluation, because the
 * scoring code uses the table length and array pointers unchecked. No state is kept between calls.
 */
#include "camera/light_source_confidence.h"

#include <cstddef>

#include "setuprecords/setup_convert.h"

namespace qoro {
namespace {

// Takes the place of the sum when status is not 0; it still passes through the curve, so the final
// confidence depends on the ordinate found there.
constexpr double kBlackImageScore = -10000.0;

bool IsFeatureIndex(std::int32_t index) {
    return index >= 1 && index <= kSceneFeatureCount;
}

// The value of a term table of length entries at feature value v.
double TermLookup(const double* table, std::int32_t length, double v) {
    // With length 4 and v = 0.5, u is 2 and p is 1.5, so the result is the mean of entries 1 and
    // 2, whose centres are 0.375 and 0.625.
    const double u = v * length;
    if (u <= 0.5) return table[0];
    // Together with the test above this keeps p strictly between 0 and length - 1, so table[i + 1]
    // exists. A table of one entry is answered by these two tests; negative features take the
    // first entry.
    if (length - 0.5 <= u) return table[length - 1];
    const double p = u - 0.5;
    const std::int32_t i = SaturatingTrunc<std::int32_t>(p);
    const double f = p - i;
    return table[i] * (1 - f) + table[i + 1] * f;
}

std::int32_t Confidence(std::span<const double, kSceneFeatureCount> features, std::int32_t status,
                        const LightSourceModel& model, const double* curveX, const double* curveY,
                        std::int32_t curvePoints, double* confidence) {
    *confidence = ConfidenceCurveValue(LightSourceScore(features, status, model), curveX, curveY,
                                       curvePoints);
    return 0;
}

}  // namespace

std::int32_t CheckLightSourceModel(const LightSourceModel& model) {
    const std::int32_t terms = model.termCount;
    if (terms < 0 || terms > kLightSourceTermCap) return kLightModelRefused;
    if (terms >= 1) {
        // Needed only with terms: a model without any may leave the length and both arrays unset
        // and scores 0.0.
        if (model.tableLength < 1 || !model.featureIndex || !model.tables)
            return kLightModelRefused;
        for (std::int32_t t = 0; t < terms; ++t) {
            if (!IsFeatureIndex(model.featureIndex[t])) return kLightModelRefused;
        }
    }
    if (model.curvePoints < 2 || !model.curveX || !model.curveY) return kLightModelRefused;
    for (std::int32_t j = 1; j < model.curvePoints; ++j) {
        // Written as a negated comparison so that a NaN abscissa is refused along with equal and
        // falling ones.
        if (!(model.curveX[j] > model.curveX[j - 1])) return kLightModelRefused;
    }
    return kLightModelOk;
}

double LightSourceScore(std::span<const double, kSceneFeatureCount> features, std::int32_t status,
                        const LightSourceModel& model) {
    if (status != 0) return kBlackImageScore;
    double sum = 0.0;
    for (std::int32_t t = 0; t < model.termCount; ++t) {
        const std::int32_t index = model.featureIndex[t];
        if (!IsFeatureIndex(index)) continue;
        // The product is formed in the wider type: term 65,535 with a table length of 40,000
        // starts at 2,621,400,000, beyond 32 bits.
        const double* table = model.tables + static_cast<std::ptrdiff_t>(t) * model.tableLength;
        sum += TermLookup(table, model.tableLength, features[index - 1]);
    }
    return sum;
}

double ConfidenceCurveValue(double score, const double* x, const double* y, std::int32_t n) {
    // Settling both ends first leaves only interior scores for the loop, and a curve of one point
    // is answered here without reading a second.
    if (x[0] >= score) return y[0];
    if (x[n - 1] <= score) return y[n - 1];
    for (std::int32_t j = 0; j + 1 < n; ++j) {
        if (x[j] < score && score <= x[j + 1]) {
            const double span = x[j + 1] - x[j];
            // Avoids dividing by a vanishing span, where the quotient would be dominated by
            // rounding.
            if (span <= kCurveSegmentEpsilon) return y[j];
            // Between (10, 0.2) and (20, 0.6) a score of 15 gives 0.2 + 5 x 0.4 / 10 = 0.4.
            return y[j] + (score - x[j]) * (y[j + 1] - y[j]) / span;
        }
    }
    return y[n - 1];  // abscissae that do not increase (a model the loader refuses)
}

std::int32_t DscTungstenConfidence(std::span<const double, kSceneFeatureCount> features,
                                   std::int32_t status, const LightSourceModel& model,
                                   const double* curveX, const double* curveY,
                                   std::int32_t curvePoints, double* confidence) {
    return Confidence(features, status, model, curveX, curveY, curvePoints, confidence);
}

std::int32_t DscSunlightConfidence(std::span<const double, kSceneFeatureCount> features,
                                   std::int32_t status, const LightSourceModel& model,
                                   const double* curveX, const double* curveY,
                                   std::int32_t curvePoints, double* confidence) {
    return Confidence(features, status, model, curveX, curveY, curvePoints, confidence);
}

}  // namespace qoro
