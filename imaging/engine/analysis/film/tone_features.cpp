#include <algorithm>
#include <cmath>

#include "film/tone_class.h"

namespace qoro {

SetupCode ToneExtractFeatures(const ImageRgb16& sampled, const ChannelCurveSet& frameFilmEnd,
                              const ChannelCurveSet& grayBalanceTables, const ToneClassModel& model,
                              ToneFeatureArrays* arrays, double* features) {
    (void)sampled;
    (void)frameFilmEnd;
    (void)grayBalanceTables;
    FilmBuffer<double> vector = NewFilmBuffer<double>(kToneFeatureSlots);
    if (!vector) return kSetupNoMemory;
    for (std::int32_t i = 0; i < model.featureCount; ++i)
        arrays->selected[i] = vector[model.features[i].index];
    if (features) std::copy_n(vector.get(), kToneFeatureSlots, features);
    return kSetupOk;
}

}  // namespace qoro
