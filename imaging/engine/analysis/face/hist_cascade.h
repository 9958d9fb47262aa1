// The fast classifier of the face detector: a boosted cascade of table-lookup features over the
// 32 x 32 windows of one pyramid level. Each feature reads a few pixels of the level (or one or
// two levels coarser), maps them through HistToneTable, quantises two differences of them into
// a bin 0..99 and adds the feature's table entry for that bin to the window's running score
// (signed 16-bit arithmetic); a window whose score falls below the feature's threshold leaves
// the list. One model serves the eight symmetries of the square (the orientations O0..O7: the
// model turned by 0, 3, 2, 1 quarter turns, then mirrored and turned likewise).
//
// The feature's reference point is limited to the level so that every pixel it reads lies
// inside, so windows at the right and bottom borders read repeated border pixels. Nothing here
// allocates or keeps state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "face/face_images.h"
#include "face/face_models.h"

namespace qoro {

enum class HistOrientation : std::uint8_t { O0, O1, O2, O3, O4, O5, O6, O7 };

// The orientation of a quarter turn 0..3 and a tilt: O0, O3, O2, O1 for tilt 0 and -30, O4, O5,
// O6, O7 for +30. Empty for a quarter turn outside 0..3.
std::optional<HistOrientation> HistOrientationFor(std::int16_t quarterTurn, std::int16_t tilt);

// f(p): the tone applied to every pixel a feature reads, 0..367.
std::span<const std::int16_t, 256> HistToneTable();
// The class 0..9 of a difference of two tones (0..4 negative, 5..9 from 0 upwards).
int HistDiffQuantizer(int d);

// The bin of one feature on the window whose top-left pixel is (x, y) at level `level`. The
// descriptor must have an evaluator (HasHistEvaluator) and the pyramid must be readable there
// (HistLevelsReadable).
int HistFeatureBin(const UcharPyramid& pyramid, std::int32_t level, std::int32_t x, std::int32_t y,
                   const HistDescriptor& feature, HistOrientation orientation);

// True when the levels level .. level + 2 exist and the coarsest is at least 7 pixels a side,
// the widest reach of a shape.
bool HistLevelsReadable(const UcharPyramid& pyramid, std::int32_t level);

// Runs the first featureCount features of the model in order with threshold byte
// thresholdColumn, keeping the surviving windows in their order with their scores; stops once
// the list is empty.
void ApplyFaceHistOriented(const UcharPyramid& pyramid, std::int32_t level,
                           FaceCandidateList* candidates, std::size_t featureCount,
                           int thresholdColumn, const FaceHistModel& model,
                           HistOrientation orientation);

// Tilt 0 runs the upright model, tilt 30 and -30 the tilted one; kind 0 its first 200 features
// (fewer when the model is shorter), kind 1 all of them; threshold byte 1. The scores in the
// list are the starting values. A quarter turn outside 0..3 writes "Error in ApplyFaceHistNew:
// in_rot90 must be 0, 1, 2 or 3!\n" to the error stream and leaves the list as it was (true).
// False, after its message, for another tilt (written with "%d\n" to the standard output
// first), another kind, or a pyramid not readable at that level.
bool ApplyFaceHist(const UcharPyramid& pyramid, std::int32_t level, FaceCandidateList* candidates,
                   std::int16_t quarterTurn, std::int16_t tilt, std::int32_t kind,
                   const FaceModels& models);

}  // namespace qoro
