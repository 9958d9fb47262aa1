// The evaluation's yardstick: OpenCV's LBP frontal face cascades (the first and the improved) and
// its Haar frontal face cascade (Debian's opencv-data) run on the same pictures, where the program
// was built with OpenCV; never part of a shipped library or of the models.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "train/real_face_eval.h"

namespace irisweep::train {

// The cascades of `folder` (lbpcascades/, haarcascades/ as opencv-data installs them) as
// detectors over the grey pictures: detectMultiScale at scale steps of 1.1 from 32 pixels, the
// score of a box the number of windows grouped into it, kept as shipped at 4 (what the default
// of 3 neighbours keeps). None, with the reason in *absent, without OpenCV or the files.
std::vector<EvalDetector> YardstickDetectors(const std::filesystem::path& folder,
                                             std::string* absent);

}  // namespace irisweep::train
