/*
 * Builds a classifier by copying one kind's feature records and look-up table from the installed
 * models into blocks of its own. The shape table gives the size of both copies, so the model
 * arrays must hold at least that many words. A load that fails part way cleans up through the same
 * free function that callers use.
 */
#include "support/boosted_classifier.h"

#include <cstring>

#include "models/irisweep_models.h"
#include "support/detect_memory.h"

namespace irisweep {
namespace {

constexpr std::size_t kFeatureFields = 10;

std::int16_t* CopyWords(const std::int16_t* source, std::size_t count) {
    auto* copy = static_cast<std::int16_t*>(DetectAllocArray(count, sizeof(std::int16_t)));
    if (copy) std::memcpy(copy, source, count * sizeof(std::int16_t));
    return copy;
}

}  // namespace

BoostedClassifier* LoadBoostedClassifier(std::int32_t kind) {
    const std::size_t k = kind >= 0 && kind <= 3 ? static_cast<std::size_t>(kind) : 4;
    const ClassifierData& data = GetIrisweepModels().classifier[k];
    if (!data.features || !data.lut) return nullptr;
    const ClassifierShape& shape = kClassifierShapes[k];
    auto* classifier = static_cast<BoostedClassifier*>(DetectAllocZero(sizeof(BoostedClassifier)));
    if (!classifier) return nullptr;
    classifier->normaliser = shape.normaliser;
    classifier->featureCount = static_cast<std::uint16_t>(shape.features);
    classifier->bins = static_cast<std::uint16_t>(shape.bins);
    const auto n = static_cast<std::size_t>(shape.features);
    classifier->features = CopyWords(data.features, n * kFeatureFields);
    classifier->lut = CopyWords(data.lut, n * static_cast<std::size_t>(shape.bins));
    // The struct came zero-filled and DetectFree ignores nullptr, so this works whichever copy is
    // missing.
    if (!classifier->features || !classifier->lut) {
        FreeBoostedClassifier(classifier);
        return nullptr;
    }
    return classifier;
}

void FreeBoostedClassifier(BoostedClassifier* classifier) {
    // The two arrays go first because their pointers are read from the struct.
    DetectFree(classifier->features);
    DetectFree(classifier->lut);
    DetectFree(classifier);
}

}  // namespace irisweep
