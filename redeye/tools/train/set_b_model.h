// Model set B (the frontal scan's 28 directions in five groups) from trained cascades: the
// tables in the project's model container under the names and counts the library's loader
// reads, the file written beside its report, read back through the loader and measured on
// held-out windows with the detector's own stage runner.
//
// Group 0 (the upright face at 0, 90, 180 and 270 degrees) is trained once at 0 degrees; the
// other three directions get the same tables with their features turned by quarter turns.
// Cascades shorter than their count are filled with features that change nothing (zero
// tables, lowest thresholds). A group without a trained cascade is written closed: its first
// threshold rejects every window, so the scan finds nothing in its directions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "models/model_file.h"
#include "train/cascade_trainer.h"

namespace irisweep::train {

inline constexpr const char* kSetBFileName = "irisweep-faces-b.qelm";

struct SetBCascades {
    // By group, the direction and the verification cascades; empty for a group left closed.
    std::vector<TrainedCascade> direction;
    std::vector<TrainedCascade> verify;
};

// Every table of the set, in the loader's names and counts; false in *error when a trained
// cascade is longer than its count.
std::optional<std::vector<ModelTableSource>> BuildSetBTables(const SetBCascades& cascades,
                                                             std::string* error);

// Writes the container to folder/kSetBFileName (through a temporary file and a rename).
bool WriteSetB(const std::filesystem::path& folder, const std::vector<ModelTableSource>& tables,
               std::string* error);

struct HeldOutRates {
    std::int32_t positives = 0, found = 0;
    std::int32_t negatives = 0, falsePositives = 0;
};

// Reads folder's set B through the library's loader into the library's models (they stay
// installed) and fills *model; false when the loader refused the file (a count off, a damaged
// file).
bool LoadSetB(const std::filesystem::path& folder, FaceDetectorModelFront* model);

// The accepted windows of one direction of a loaded model (full rescoring, then verification,
// then the detector's acceptance) on the samples given.
std::int32_t CountAccepted(const FaceDetectorModelFront& model, std::int32_t direction,
                           const SampleMosaic& samples);

}  // namespace irisweep::train
