// The final thresholds of the face detectors set on face-free real photos: cuts of the wallpapers
// that no model trains on, scanned by each detector as its caller runs it, and the last trained
// threshold of its last cascade raised until at most one box is left on them.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "train/cascade_trainer.h"
#include "train/real_face_eval.h"

namespace irisweep::train {

// How many 640 x 480 cuts the thresholds are set on, and how many boxes they may keep: one in
// twice the evaluation's twenty, so that other cuts of the same kind keep at most one in twenty.
inline constexpr std::int32_t kCalibrationCuts = 40;
inline constexpr std::int32_t kCalibrationBoxes = 1;

// The cuts (from a generator of the seed's own) of the held-out wallpapers; none for a quick run
// or without wallpapers. A line on out says what they are.
std::vector<EvalPicture> CalibrationCuts(std::uint64_t seed, bool quick, std::ostream& out);

// The boxes the detector reports on the pictures (the pictures shared out over the training
// threads).
std::int32_t CountBoxes(const EvalDetector& detector, const std::vector<EvalPicture>& pictures);

// The least raise in [0, most] whose count is at most `allowed` (count falls as the raise grows),
// found by halving; most when even that keeps more. A line on progress for every try.
std::int32_t LeastRaise(std::int32_t most, std::int32_t allowed,
                        const std::function<std::int32_t(std::int32_t)>& count,
                        std::ostream& progress);

// Writes a model at the least raise of its last thresholds (write(raise) writes the raised model
// and installs it where the detector reads it; false on failure) that leaves at most
// kCalibrationBoxes of the detector's boxes on the seed's calibration cuts, with a line on out;
// at raise 0 when there are no cuts. False when a write failed.
bool WriteCalibrated(std::uint64_t seed, bool quick, const EvalDetector& detector,
                     std::int32_t most, const std::function<bool(std::int32_t)>& write,
                     std::ostream& out);

// Raises the strict and lenient thresholds of the cascade's last trained feature (none when it
// has no feature), capped at the int16 range.
void RaiseLastThreshold(TrainedCascade* cascade, std::int32_t raise);

}  // namespace irisweep::train
