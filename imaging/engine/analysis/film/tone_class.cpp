/*
 * Turns the features measured from a frame into a red and a blue offset and stores them as shift
 * curves and gain/offset words. ToneClassifyExposure drives the steps, and they share state only
 * through one local ToneFeatureArrays: each step reads what an earlier one filled, from raw
 * features to class distances. The numeric steps check neither counts nor pointers, so
 * ToneAllocFeatureArrays has to accept the model before they run. Green is never corrected.
 */
#include "film/tone_class.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "setuprecords/setup_convert.h"
#include "setuprecords/setup_curves.h"

namespace qoro {
namespace {

// std::round takes halves away from zero, 2.5 to 3 and -2.5 to -3, so the truncation that follows
// has no fraction left to drop.
std::int32_t RoundHalfAway(double v) {
    return SaturatingTrunc<std::int32_t>(std::round(v));
}

// The bound is the size of the feature vector, not the number of written features: 173..199 pass
// and read as 0.
bool IndexOk(std::int32_t index) {
    return index >= 0 && index < kToneFeatureSlots;
}

// The term count is checked before the loop because it bounds the reads of featureIndex.
bool PredictorOk(const TonePredictorSet& set) {
    if (set.termCount < 0 || set.termCount > kToneMaxTerms) return false;
    for (std::int32_t j = 0; j < set.termCount; ++j)
        if (!IndexOk(set.featureIndex[j])) return false;
    return true;
}

// Counts come first, then pointers, then the entries, so nothing is read through a null table or
// past a limit. The limits on features and components match the fixed row widths of projection
// (25) and centres (5). The class count has no upper limit, as it only sizes allocations and
// loops.
bool ModelOk(const ToneClassModel& m) {
    if (m.featureCount < 0 || m.featureCount > kToneMaxFeatures) return false;
    if (m.componentCount < 0 || m.componentCount > kToneMaxComponents) return false;
    if (m.classCount < 0 || m.predictionCount != m.classCount) return false;
    if ((m.featureCount > 0 && !m.features) || (m.componentCount > 0 && !m.projection) ||
        (m.classCount > 0 && (!m.centres || !m.predictions)))
        return false;
    for (std::int32_t i = 0; i < m.featureCount; ++i)
        if (!IndexOk(m.features[i].index)) return false;
    for (std::int32_t c = 0; c < m.classCount; ++c)
        if (!PredictorOk(m.predictions[c].red) || !PredictorOk(m.predictions[c].blue)) return false;
    return true;
}

}  // namespace

SetupCode ToneAllocFeatureArrays(const ToneClassModel& model, ToneFeatureArrays* arrays) {
    if (!ModelOk(model)) return kSetupOutOfRange;
    // Built in a local, so a failed allocation leaves the caller's arrays as they were.
    ToneFeatureArrays made;
    made.selected = NewFilmBuffer<double>(model.featureCount);
    made.standardised = NewFilmBuffer<double>(model.featureCount);
    made.components = NewFilmBuffer<double>(model.componentCount);
    made.distances = NewFilmBuffer<double>(model.classCount);
    made.inputs = NewFilmBuffer<TonePredictorInputs>(model.classCount);
    made.predictions = NewFilmBuffer<TonePredictedPair>(model.classCount);
    if (!made.selected || !made.standardised || !made.components || !made.distances ||
        !made.inputs || !made.predictions)
        return kSetupNoMemory;
    *arrays = std::move(made);
    return kSetupOk;
}

SetupCode ToneNormalizeFeatures(std::int32_t n, const ToneFeatureStat* stats, const double* raw,
                                double* standardised) {
    for (std::int32_t i = 0; i < n; ++i)
        standardised[i] = (raw[i] - stats[i].mean) / stats[i].deviation;
    return kSetupOk;
}

SetupCode ToneProjectFeatures(std::int32_t n, std::int32_t m, const double (*projection)[25],
                              const double* standardised, double* components) {
    for (std::int32_t k = 0; k < m; ++k) {
        double sum = 0.0;
        for (std::int32_t i = 0; i < n; ++i) sum += standardised[i] * projection[k][i];
        components[k] = sum;
    }
    return kSetupOk;
}

SetupCode ToneClassDistances(std::int32_t m, std::int32_t k, const double (*centres)[5],
                             const double* components, double* distances) {
    // The distances stay squared: only their order matters, and a square root would not change it.
    // With no components every distance is 0 and the first class wins.
    for (std::int32_t c = 0; c < k; ++c) {
        double sum = 0.0;
        for (std::int32_t j = 0; j < m; ++j) {
            const double d = centres[c][j] - components[j];
            sum += d * d;
        }
        distances[c] = sum;
    }
    return kSetupOk;
}

namespace {

std::int32_t Predict(const TonePredictorSet& set, const TonePredictorInputs::Group& in) {
    double sum = 0.0;
    // values[j] was gathered through featureIndex[j], so inputs and coefficients pair by position.
    // No terms gives 0.
    for (std::int32_t j = 0; j < set.termCount; ++j) sum += in.values[j] * set.coefficient[j];
    return RoundHalfAway(sum);
}

}  // namespace

SetupCode TonePredictCorrections(std::int32_t k, const TonePrediction* records,
                                 const TonePredictorInputs* inputs, TonePredictedPair* out) {
    for (std::int32_t c = 0; c < k; ++c) {
        out[c].red = Predict(records[c].red, inputs[c].red);
        out[c].blue = Predict(records[c].blue, inputs[c].blue);
    }
    return kSetupOk;
}

namespace {

// The correction's damping: density above the base, depth, size and hue of the prediction.
double CorrectionFactor(double level, double base, std::int32_t pR, std::int32_t pB) {
    const double above = level - base;
    // Rises from 0 at or below the base to 1 at 230.4 above it; a level 115.2 above gives 0.5.
    const double a = level > base + 230.4 ? 1.0 : (std::max(level, base) - base) / 230.4;
    // Full up to 588.8 above the base, then falling to 0 at 1228.8; the line meets both ends,
    // since 1.92 - 0.0015625 x 588.8 = 1. At 908.8 above it gives 0.5.
    const double b = level < base + 588.8    ? 1.0
                     : level > base + 1228.8 ? 0.0
                                             : 1.92 - 0.0015625 * above;
    // A cut, not a ramp: if either prediction reaches 200 in size, both corrections become 0.
    const double s = pR > -200 && pR < 200 && pB > -200 && pB < 200 ? 1.0 : 0.0;
    double h = 1.0;
    // Only predictions that are both negative are damped here. r squared equals pR² - pR·pB + pB²,
    // so equal predictions of -75 give r = 75 and h = 0.5.
    if (pR < 0 && pB < 0) {
        const double u = 0.866025404 * pR;
        const double v = pB - 0.5 * pR;
        const double r = std::sqrt(u * u + v * v);
        h = r < 50.0 ? 1.0 : r <= 100.0 ? 2.0 - 0.02 * r : 0.0;
    }
    return a * b * s * h;
}

}  // namespace

SetupCode ToneSelectBestClass(std::int32_t k, const double* distances, const FilmToneResult& result,
                              std::span<const std::int16_t> words,
                              const TonePredictedPair* predictions, std::int32_t correction[3]) {
    // Cleared before any return, so an early exit leaves no correction; element 1 is not written
    // again.
    correction[0] = correction[1] = correction[2] = 0;
    // Checked even when the result has its own bases and the defaults go unread.
    if (words.size() < kDefaultFilmBaseWord + 3) return kSetupOutOfRange;
    if (k <= 0) return kSetupOk;
    std::int32_t best = 0;
    // The strict comparison keeps the lowest class index on ties.
    for (std::int32_t c = 1; c < k; ++c)
        if (distances[c] < distances[best]) best = c;
    const std::int32_t pR = predictions[best].red;
    const std::int32_t pB = predictions[best].blue;

    // Only the first base selects the source. ToneClassifyExposure calls this with all three
    // non-zero, so the defaults serve other callers.
    const double base = result.filmBases[0] == 0
                            ? (static_cast<double>(words[kDefaultFilmBaseWord]) +
                               words[kDefaultFilmBaseWord + 1] + words[kDefaultFilmBaseWord + 2]) /
                                  3.0
                            : (static_cast<double>(result.filmBases[0]) + result.filmBases[1] +
                               result.filmBases[2]) /
                                  3.0;
    const double level = (static_cast<double>(result.channelMeans[0]) + result.channelMeans[1] +
                          result.channelMeans[2]) /
                         3.0;
    const double f = CorrectionFactor(level, base, pR, pB);
    // Rounded a second time, after damping: -75 x 0.5 = -37.5 becomes -38.
    correction[0] = RoundHalfAway(pR * f);
    correction[2] = RoundHalfAway(pB * f);
    return kSetupOk;
}

SetupCode ToneApplyClassCorrection(std::int32_t kind, const std::int32_t correction[3],
                                   ChannelCoefSet* grayBalance, FilmToneResult* result,
                                   ExpCondData* paramOutput) {
    const bool takes = kind == 0 || kind == 1;
    for (int c = 0; c < 3; ++c) {
        // Corrections from ToneSelectBestClass stay within ±199, because larger predictions are
        // cut to 0 and the factor never exceeds 1, so the 16-bit casts below keep their value.
        const std::int32_t k = takes ? correction[c] : 0;
        CompactCurve& curve = (*grayBalance)[c];
        curve.type = kCurveCubic;
        // The curve carries the extra -512 but the offset words do not: k = -38 gives -550 here
        // and -38 there.
        curve.p[0] = k - 512.0;
        curve.p[1] = 1.0;
        curve.p[2] = 0.0;
        curve.p[3] = 0.0;
        result->classGain[c] = 1024;
        result->classOffset[c] = static_cast<std::int16_t>(k);
        paramOutput->gains[c] = 1024;
        paramOutput->grayOffsets[c] = static_cast<std::int16_t>(k);
    }
    return kSetupOk;
}

// Also resets correction to zeros, so it has to be used before this call.
SetupCode ToneFreeFeatureArrays(ToneFeatureArrays* arrays) {
    *arrays = ToneFeatureArrays{};
    return kSetupOk;
}

SetupCode ToneClassifyExposure(const ImageRgb16& sampled, const ChannelCurveSet& frameFilmEnd,
                               const ToneClassModel& model, std::span<const std::int16_t> words,
                               std::int32_t kind, FilmToneProfile* profile, FilmToneResult* result,
                               ExpCondData* paramOutput) {
    ToneFeatureArrays arrays;
    SetupCode code = ToneAllocFeatureArrays(model, &arrays);
    if (code == kSetupOk)
        code = ToneExtractFeatures(sampled, frameFilmEnd, profile->filmEnd, model, &arrays);
    // Decides only whether a class is sought. Features are extracted either way, and when this is
    // false the correction keeps its initial zeros, so neutral curves and words are still written.
    const bool classify = result->filmBases[0] != 0 && result->filmBases[1] != 0 &&
                          result->filmBases[2] != 0 && result->skipClassification == 0;
    if (code == kSetupOk && classify) {
        const std::int32_t n = model.featureCount, m = model.componentCount, k = model.classCount;
        // The codes of these four steps are dropped because they return only kSetupOk.
        ToneNormalizeFeatures(n, model.features, arrays.selected.get(), arrays.standardised.get());
        ToneProjectFeatures(n, m, model.projection, arrays.standardised.get(),
                            arrays.components.get());
        ToneClassDistances(m, k, model.centres, arrays.components.get(), arrays.distances.get());
        TonePredictCorrections(k, model.predictions, arrays.inputs.get(), arrays.predictions.get());
        code = ToneSelectBestClass(k, arrays.distances.get(), *result, words,
                                   arrays.predictions.get(), arrays.correction);
    }
    // After a failure, profile, result and paramOutput are left unwritten by this step.
    if (code == kSetupOk)
        code = ToneApplyClassCorrection(kind, arrays.correction, &profile->grayBalance, result,
                                        paramOutput);
    ToneFreeFeatureArrays(&arrays);
    return code;
}

}  // namespace qoro
