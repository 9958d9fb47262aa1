// Model set A (the red-eye search's face detector: a first stage and 60 directions, twelve
// rotations at each of five tilts, in eight groups of shared tables), trained in set A's own
// arithmetic (ApplyFaceHistNewMain2) and written in the model container under the loader's names.
//
// The renderer draws frontal faces only, so the three tilt-0 parts are trained: the first stage
// (30 of its 50 features) on faces of all twelve rotations, group 0 (0/90/180/270) at 0 degrees
// and group 1 (the other eight rotations) at 30 degrees, derived by mirrors and quarter turns as
// set B's first twelve directions are. The half-profile and profile groups (2 to 7) are written
// closed, so those directions find nothing until profile faces can be drawn.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>

#include "face/detector_a.h"
#include "train/cascade_trainer.h"
#include "train/set_b_model.h"
#include "train/train_tool.h"

namespace irisweep::train {

inline constexpr const char* kSetAFileName = "irisweep-faces-a.qelm";

// Set A's derivation of direction d (0..59): the tilt-0 directions as set B's first twelve.
Derivation SetADerivation(int direction);

// Adds to the look-up tables of the first features (as far as int8 allows) and to the
// thresholds after them, so that every running score rises by `raise` from the feature where
// the raise is complete on: set A accepts a frontal face only with a verification score of 300.
void RaiseCascadeScores(TrainedCascade* cascade, std::int32_t raise);

// Reads folder's set A through the library's loader into the library's models (they stay
// installed) and fills *model; false when the loader refused the file.
bool LoadSetA(const std::filesystem::path& folder, FaceDetectorModel* model);

// The windows of one direction of a loaded model that the detector accepts (full rescoring,
// verification, then the conversion's rule: score >= 0 and, frontal, verifyScore >= 300).
std::int32_t CountAcceptedA(const FaceDetectorModel& model, std::int32_t direction,
                            const SampleMosaic& samples);
// The windows that pass the first stage.
std::int32_t CountFirstStage(const FaceDetectorModel& model, const SampleMosaic& samples);

// The whole run of --model faces-a.
int TrainSetA(const TrainOptions& options, std::ostream& out, std::ostream& err);

}  // namespace irisweep::train
