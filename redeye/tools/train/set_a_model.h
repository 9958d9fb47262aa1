// Model set A (the red-eye search's face detector: a first stage and 60 directions, twelve
// rotations at each of five tilts, in eight groups of shared tables), trained in set A's own
// arithmetic (ApplyFaceHistNewMain2) and written in the model container under the loader's names.
//
// The first stage (30 of its 50 features) is trained on upright faces of all twelve rotations;
// group 0 (0/90/180/270) at 0 degrees and group 1 (the other eight rotations) at 30 degrees,
// derived by mirrors and quarter turns as set B's first twelve directions are. The turned groups
// (2 to 7: profiles and half profiles at 0, 30 and 60 degrees) are trained on their positive
// tilt (the nose towards the picture's right), each drawn so that its eyes lie on the
// direction's landmarks; the negative tilt is the mirror image. They train one a training
// thread, each group from generators of its own seeded by the run's seed, so a seed gives the
// same bytes, and the frontal part's bytes are those it had before the turned groups were
// trained.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "face/detector_a.h"
#include "models/model_file.h"
#include "train/cascade_trainer.h"
#include "train/set_b_model.h"
#include "train/train_tool.h"

namespace irisweep::train {

inline constexpr const char* kSetAFileName = "irisweep-faces-a.qelm";

// Set A's derivation of direction d (0..59): the tilt-0 directions as set B's first twelve.
Derivation SetADerivation(int direction);

// Where a tilted direction's window, upright, expects the renderer's eyes 0 and 1: its tilt's
// landmarks B and A at rotation 0, in pixels from the window centre. A tilted direction has no
// centre correction, so its landmarks turn with its angle about the window centre.
void SetAExpectedEyes(std::int32_t direction, render::PointTruth eyes[2]);

// Adds to the look-up tables of the first features (as far as int8 allows) and to the
// thresholds after them, so that every running score rises by `raise` from the feature where
// the raise is complete on: set A accepts a frontal face only with a verification score of 300.
void RaiseCascadeScores(TrainedCascade* cascade, std::int32_t raise);
// The same from feature `from` on and by any amount, lowering scores too; a cascade shorter
// than needed is lengthened by rows that change nothing but the score. Every decision the
// cascade makes stays the same.
void ShiftCascadeScores(TrainedCascade* cascade, std::size_t from, std::int32_t amount);

// The median score of the samples after the first n features of a cascade (thresholds aside).
std::int32_t MedianScoreAfter(const TrainedCascade& cascade, std::size_t n,
                              const SampleMosaic& samples);

// Reads folder's set A through the library's loader into the library's models (they stay
// installed) and fills *model; false when the loader refused the file.
bool LoadSetA(const std::filesystem::path& folder, FaceDetectorModel* model);

// The windows of one direction of a loaded model that the detector accepts (full rescoring,
// verification, then the conversion's rule: score >= 0 and, frontal, verifyScore >= 300).
std::int32_t CountAcceptedA(const FaceDetectorModel& model, std::int32_t direction,
                            const SampleMosaic& samples);
// The windows that the detector takes for a face of the tilt with every direction of the
// rotation (as SetDirectionMask reads it) competing: direction choice, both segments, full
// rescoring, verification and the conversion's rule. A tilt below -180 counts a face of any tilt.
std::int32_t CountChosenA(const FaceDetectorModel& model, std::int32_t rotation, std::int32_t tilt,
                          const SampleMosaic& samples);
// The windows that pass the first stage.
std::int32_t CountFirstStage(const FaceDetectorModel& model, const SampleMosaic& samples);

// The whole run of --model faces-a.
int TrainSetA(const TrainOptions& options, std::ostream& out, std::ostream& err);

// Writes set A's tables into options.out and reads them back; with `calibrate` (faces trained
// with real ones), each group's last verification threshold first raised by the threshold step
// (ThresholdFaceSet): the upright groups keep kRenderedFloor of rendered faces of their base
// direction, the turned ones 80 %. False with the reason.
bool WriteThresholdedSetA(const TrainOptions& options, const std::vector<ModelTableSource>& tables,
                          bool calibrate, std::ostream& out, std::string* error);

// --rethreshold: the threshold step on a trained set A's tables (its trained raise taken off),
// written into options.out, and the report of held-out rates on faces drawn apart.
int RethresholdSetA(const TrainOptions& options, const std::vector<ModelTableSource>& tables,
                    std::ostream& out, std::ostream& err);

}  // namespace irisweep::train
