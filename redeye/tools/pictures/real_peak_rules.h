// The peak rule stage's learnt rows re-learnt on rendered and real red-eye pictures together
// (qel-redeye-pictures peak-rules).
//
// The rendered faces are qel-train-detectors --model peak-rules' own (CollectPeakSamples, the
// same seed and counts). The real ones are the faces the real face step makes on real pictures:
// the detection runs as the removal runs it (pyramid, red-eye candidates, face-eye detection,
// re-detection of eyes inside the faces) with the shipped models, and every face the rule stage
// would read is a sample, true when its eyes lie on rendered flash pupils (red or gold), false
// otherwise. The real pictures are RealLearningPictures; mirrored, the same pictures are the
// learning's held-out check. A real face
// weighs as much as kRealWeight rendered ones, since there are a few dozen of them against
// thousands.
//
// The learning itself is the trainer's (FitPeakRules: the designers' rows first, then decision
// lists), so the eye-corner veto is re-learnt with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <vector>

#include "pictures/learning_pictures.h"
#include "pictures/red_eye_pictures.h"
#include "train/peak_rules_model.h"

namespace irisweep::pictures {

inline constexpr std::int32_t kRealWeight = 25;

// The faces the rule stage reads on one picture, labelled by the rendered eyes.
std::vector<train::PeakSample> RealPeakSamples(const RgbImage& picture,
                                               const std::vector<RenderedEye>& eyes);

// The whole step: writes OUT/peak-rules-table.inc (the rows for
// redeye/detection/peak_rules_learned.inc) and appends its rates to OUT/REPORT.md; progress on
// `progress`. 0, or 1 with the failure on `progress`.
int LearnPeakRules(const std::filesystem::path& data, PictureReader read, std::uint64_t seed,
                   const std::filesystem::path& out, std::ostream& report, std::ostream& progress);

}  // namespace irisweep::pictures
