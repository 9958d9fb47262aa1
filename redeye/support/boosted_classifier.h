// Boosted classifiers whose weak learners are look-up tables, built by kind from the library's
// read-only model data (models/irisweep_models.h).
//
// Kinds 0 to 3 have 64 bins a feature, any other kind value loads kind 4 (800 features, 256
// bins). A classifier holds private copies of its feature records and its look-up table and is
// freed whole with FreeBoostedClassifier. Without model data for the kind the load answers
// nullptr, as when memory is short.
//
// Scoring (the detection component's): the running sum starts at 0; each feature in order adds
// its table row's value at the bin it computes; for kinds 0 to 3 a sum below the feature's
// rejection threshold (field 8) rejects the patch at once; a patch that passes all features gets
// the confidence sum / normaliser.
#pragma once

#include <cstdint>

namespace irisweep {

struct BoostedClassifier {
    std::int16_t* features;  // featureCount records of ten int16
    std::int16_t* lut;       // featureCount x bins; feature f's row starts at f x bins
    std::uint16_t featureCount;
    std::uint16_t bins;
    float normaliser;
};

BoostedClassifier* LoadBoostedClassifier(std::int32_t kind);
// The classifier must be given.
void FreeBoostedClassifier(BoostedClassifier* classifier);

}  // namespace irisweep
