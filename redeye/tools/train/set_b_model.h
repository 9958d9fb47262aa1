// Model set B (the frontal scan's 28 directions in five groups) from trained cascades: the
// tables in the project's model container under the names and counts the library's loader
// reads, the file written beside its report, read back through the loader and measured on
// held-out windows with the detector's own stage runner.
//
// Every group is trained once, on one direction of it (its base); the group's other directions
// get the same tables with the base's features mirrored left to right and turned by quarter
// turns, as their faces are: group 0 (upright, 0/90/180/270) from 0 degrees; group 1 (30, 60,
// ... 330) from 30 degrees, 60 being 30 mirrored (330) and turned once; group 2 (the face nine
// pixels left of the window centre, and mirrored, right) from direction 12; groups 3 and 4 (the
// face above, below) from directions 20 and 24. Cascades shorter than their count are filled
// with features that change nothing (zero tables, lowest thresholds). A group without a trained
// cascade is written closed: its first threshold rejects every window, so the scan finds nothing
// in its directions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "models/irisweep_models.h"
#include "models/model_file.h"
#include "train/cascade_trainer.h"

namespace irisweep::train {

inline constexpr const char* kSetBFileName = "irisweep-faces-b.qelm";

struct SetBCascades {
    // By group, the direction and the verification cascades; empty for a group left closed.
    std::vector<TrainedCascade> direction;
    std::vector<TrainedCascade> verify;
    TrainedCascade first;  // a set with a first stage only (set A)
};

// How a direction's windows see its group's base direction: mirrored left to right first
// (when mirror), then turned by quarter turns clockwise.
struct Derivation {
    bool mirror;
    int quarters;
};

// Set B's derivation of direction d (0..27) from its group's base.
Derivation SetBDerivation(int direction);

// The base direction of a group: its first direction that is neither mirrored nor turned.
int BaseDirection(const FaceSetShape& shape, Derivation (*derive)(int), int group);

// The feature records and types of a direction from its base's.
Feature DeriveFeature(const Feature& feature, Derivation derivation);
// The base's tile as the direction's windows see it.
std::vector<std::uint8_t> DeriveTile(const std::vector<std::uint8_t>& tile, Derivation derivation);

// Every table of a set, in the loader's names and counts; false in *error when a trained
// cascade is longer than its count.
std::optional<std::vector<ModelTableSource>> BuildFaceSetTables(const FaceSetShape& shape,
                                                                Derivation (*derive)(int),
                                                                const SetBCascades& cascades,
                                                                std::string* error);
std::optional<std::vector<ModelTableSource>> BuildSetBTables(const SetBCascades& cascades,
                                                             std::string* error);

// The score scale of a set B: every look-up value and every stage threshold multiplied by
// `factor` (the thresholds that open a feature or close a group stay as they are). The score
// of any window after any feature is then `factor` times what it was, so every decision of the
// cascades stays the same: the scan keeps the same windows in the same directions, and their
// scores and verification scores, and so the face scores the frontal scan reports, come out
// `factor` times larger (within the integer division of the class normalisers). Only what
// compares those scores with fixed values changes its answer: the frontal scan's rotation hint
// (a score above 3500) and the red-eye search's gates on the face score. False with the reason,
// the tables unchanged, when a look-up value would leave int8 or a cascade's highest or lowest
// reachable score would reach the clamp of 32,512 or leave 16 bits.
bool RescaleFaceSetB(std::vector<ModelTableSource>* tables, std::int32_t factor,
                     std::string* error);

// Writes the container to folder/name (through a temporary file and a rename).
bool WriteModel(const std::filesystem::path& folder, const char* name,
                const std::vector<ModelTableSource>& tables, std::string* error);
bool WriteSetB(const std::filesystem::path& folder, const std::vector<ModelTableSource>& tables,
               std::string* error);

// Reads the folder's model files through the library's loader and installs them in the library
// (they stay installed until replaced).
const IrisweepModels& InstallFolderModels(const std::filesystem::path& folder);

// Reads folder's set B through the library's loader into the library's models (they stay
// installed) and fills *model; false when the loader refused the file (a count off, a damaged
// file).
bool LoadSetB(const std::filesystem::path& folder, FaceDetectorModelFront* model);

// The accepted windows of one direction of a loaded model (full rescoring, then verification,
// then the detector's acceptance) on the samples given.
std::int32_t CountAccepted(const FaceDetectorModelFront& model, std::int32_t direction,
                           const SampleMosaic& samples);

}  // namespace irisweep::train
