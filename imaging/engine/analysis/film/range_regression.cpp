/*
 * Evaluates two stored regression models on a frame's features and turns a model result into an
 * exposure offset. Both models first standardise their features, then project them and measure
 * class distances; only after that are the raw inputs clamped with the picked model's limits, and
 * both models predict from the clamped values. The raw array is shared between the models, so the
 * order of these passes affects the result. ToneRangeExposureOffset is a separate step that takes
 * a model result as its argument.
 */
#include "film/range_regression.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace qoro {
namespace {

// Assembles the value byte by byte, so neither the host's byte order nor the alignment of the
// offset matters.
std::int32_t Int32At(const std::uint8_t* p, std::size_t offset) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p[offset + i]) << (8 * i);
    return static_cast<std::int32_t>(v);
}

double DoubleAt(const std::uint8_t* p, std::size_t offset) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p[offset + i]) << (8 * i);
    return std::bit_cast<double>(v);
}

// One stored model, read by field.
struct Model {
    // Points into the parameter block without copying it, so the block must outlive the model.
    const std::uint8_t* base;
    int n, c, m;

    Model(const std::uint8_t* ae, int index) : base(ae + kRangeModelOffset[index]) {
        // The counts are read before Usable can judge them, so the block must reach both model
        // headers even when a model is unusable.
        n = Int32At(base, 0);
        c = Int32At(base, 4);
        m = Int32At(base, 8);
    }
    // Counts that leave the tables make the model unread (its result stays 0).
    bool Usable() const {
        return n >= 0 && n <= kRangeMaxFeatures && c >= 0 && c <= kRangeMaxClasses && m >= 0 &&
               m <= kRangeMaxComponents;
    }
    std::int32_t FeatureNumber(int i) const { return Int32At(base, kRangeFeatureNumbers + 4 * i); }
    double Mean(int i) const { return DoubleAt(base, kRangeMeans + 8 * i); }
    double Deviation(int i) const { return DoubleAt(base, kRangeDeviations + 8 * i); }
    double Component(int i, int k) const {
        // Ten values per feature: feature 3, component 2 is entry 32, 256 bytes into the table.
        return DoubleAt(base, kRangeComponents + 8 * (10 * i + k));
    }
    double Centre(int k, int j) const { return DoubleAt(base, kRangeCentres + 8 * (7 * k + j)); }
    double Coefficient(int i, int j) const {
        return DoubleAt(base, kRangeCoefficients + 8 * (7 * i + j));
    }
    double Intercept(int j) const { return DoubleAt(base, kRangeIntercepts + 8 * j); }
};

int CompareByDistance(const RangeClassEntry& a, const RangeClassEntry& b) {
    // A distance that is not a number compares as equal, so the sort leaves such a class behind
    // its predecessor.
    const double d = a.distance - b.distance;
    return d < 0 ? -1 : d > 0 ? 1 : 0;
}

void ToneRangeStandardise(const Model& model, const ToneMeasurements& measures,
                          RangeRegressionHalf* half, double* raw) {
    for (int i = 0; i < model.n; ++i) {
        const double value = measures.features.Get(model.FeatureNumber(i));
        // Model 1 runs second and overwrites the entries it shares with model 0; entries past its
        // count keep model 0's values.
        raw[i] = value;
        const double deviation = model.Deviation(i);
        // A feature with no spread gets 0 instead of a division by zero, and so adds nothing to
        // the projection.
        half->z[i] = deviation == 0 ? 0 : (value - model.Mean(i)) / deviation;
    }
}

void ToneRangeProject(const Model& model, RangeRegressionHalf* half) {
    for (int k = 0; k < model.m; ++k) {
        double sum = 0;
        for (int i = 0; i < model.n; ++i) sum += half->z[i] * model.Component(i, k);
        half->projection[k] = sum;
    }
}

void ToneRangeDistances(const Model& model, RangeRegressionHalf* half) {
    for (int j = 0; j < model.c; ++j) {
        double sum = 0;
        for (int k = 0; k < model.m; ++k) {
            const double d = half->projection[k] - model.Centre(k, j);
            sum += d * d;
        }
        // Recorded before the sort, since afterwards the position no longer tells the class.
        half->classes[j].classNumber = j;
        half->classes[j].distance = std::sqrt(sum);
    }
}

void ToneRangeClampInputs(const std::uint8_t* ae, const Model& model, int index, double* raw,
                          ToneMeasurements* measures) {
    for (int i = 0; i < model.n; ++i) {
        if (Int32At(ae, kRangeClampSwitchOffset[index] + 4 * i) == 0) continue;
        // The limits lie a stored number of deviations around the mean: mean 100, deviation 20 and
        // width 1.5 keep 70 to 130, so 150 becomes 130.
        const double d = DoubleAt(ae, kRangeClampWidthOffset[index] + 8 * i) * model.Deviation(i);
        const double mean = model.Mean(i);
        if (raw[i] < mean - d) {
            raw[i] = mean - d;
        } else if (raw[i] >= mean + d) {
            raw[i] = mean + d;
        }
    }
    // Writes back by position in raw, not by feature number. It must follow both standardising
    // passes, which read these features.
    for (int i = 0; i < 52; ++i) measures->features.SetDouble(i, raw[i]);
}

double ToneRangePredictClass(const Model& model, const double* raw, int j) {
    // Works on the raw values, not the standardised ones; z only serves the distances.
    double sum = model.Intercept(j);
    for (int i = 0; i < model.n; ++i) sum += raw[i] * model.Coefficient(i, j);
    return sum;
}

void ToneRangePredictAll(const Model& model, const double* raw, RangeRegressionHalf* half) {
    for (int j = 0; j < model.c; ++j)
        half->classes[j].prediction = ToneRangePredictClass(model, raw, j);
}

void ToneRangeSortClasses(RangeClassEntry* entries, int count) {
    // Insertion sort: stable, so classes at equal distance keep their class order.
    for (int i = 1; i < count; ++i) {
        const RangeClassEntry entry = entries[i];
        int j = i;
        for (; j > 0 && CompareByDistance(entry, entries[j - 1]) < 0; --j)
            entries[j] = entries[j - 1];
        entries[j] = entry;
    }
}

void ToneRangeBlend(const Model& model, RangeRegressionHalf* half) {
    // Without classes the nearest class and the result keep the caller's zeros.
    if (model.c <= 0) return;
    ToneRangeSortClasses(half->classes, model.c);
    half->nearestClass = half->classes[0].classNumber;
    double value = half->classes[0].prediction;
    // The nearest class counts double: predictions 30 and 60 give (60 + 60) / 3 = 40.
    if (model.c > 1) value = (2 * half->classes[0].prediction + half->classes[1].prediction) / 3;
    if (std::isnan(value)) value = 0;  // from a model of non-numbers
    // Limits the value before the cast, which then cuts toward zero: -7.9 becomes -7.
    value = std::clamp(value, -100.0, 100.0);
    half->result = static_cast<std::int32_t>(value);
}

}  // namespace

int ToneRangeRegression(const std::uint8_t* aeParams, ToneMeasurements* measures,
                        RangeRegressionWork* work) {
    const Model models[2] = {Model(aeParams, 0), Model(aeParams, 1)};
    for (int k = 0; k < 2; ++k) {
        if (models[k].Usable())
            ToneRangeStandardise(models[k], *measures, &work->half[k], work->raw);
    }
    for (int k = 0; k < 2; ++k) {
        if (!models[k].Usable()) continue;
        ToneRangeProject(models[k], &work->half[k]);
        ToneRangeDistances(models[k], &work->half[k]);
    }
    // Any nonzero selector picks model 1 here, whereas ToneRangeExposureOffset demands exactly 1.
    const int picked = measures->features.Get(kRangeSelectorFeature) != 0 ? 1 : 0;
    if (models[picked].Usable()) {
        ToneRangeClampInputs(aeParams, models[picked], picked, work->raw, measures);
    }
    for (int k = 0; k < 2; ++k) {
        if (!models[k].Usable()) continue;
        ToneRangePredictAll(models[k], work->raw, &work->half[k]);
        ToneRangeBlend(models[k], &work->half[k]);
    }
    return 0;
}

std::int32_t ToneRangeExposureOffset(const ToneMeasurements& measures, std::int32_t modelResult) {
    const FilmToneFeatures& f = measures.features;
    if (f.Get(44) > 256 || f.Get(3) > 380) return 0;
    if (f.Get(kRangeSelectorFeature) != 1) return 0;
    // With feature 38 at 100, v is about 3.38. A model result of -2 gives 5.38, cut to 5; a result
    // of 10 gives -6, raised to -5.
    const double v = std::clamp(0.092928825 * f.Get(38) - 5.913805567, -20.0, 10.0);
    const std::int32_t r = static_cast<std::int32_t>(v - modelResult);
    return std::clamp(r, -5, 30);
}

}  // namespace qoro
