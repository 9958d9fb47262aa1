// --model peak-rules: the peak rule stage's two-eye and one-eye cascades learned from rendered
// pictures. Each picture's red-eye candidates come from the real candidate detection with the
// shipped classifiers; the face step is the renderer's truth (a face box from its box and the
// candidate nearest each true eye in its slot), so the measures are the ones the rule stage
// reads. Red and gold pupils are the true eyes; black pupils and faces made of candidates away
// from the eyes (backgrounds, other red things) are the false ones. Rules are single
// thresholds that no training positive meets, chosen greedily by the false faces they remove.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "detection/iFcomPeakRules.h"
#include "train/train_tool.h"

namespace irisweep::train {

inline constexpr const char* kPeakRulesModelName = "peak-rules";

struct PeakSample {
    PeakMeasures measures;
    bool twoEyes;
    bool redEye;  // a true red (or gold) eye pair / eye
};

// One rendered picture's face candidates (the list the rule stage reads, in level-0 pixels of
// the picture), made from the real candidates and the truth: pupil 0 black, 1 red, 2 gold, -1
// no face (then faces are paired from candidates alone). The caller frees the list with
// freeFaceCandidates; nullptr when the detection fails. *level0 is the picture's level 0 (the
// caller releases *set).
mask::FaceCandidate* RenderedFaceCandidates(std::uint64_t seed, std::int32_t pupil,
                                            FcomImageSet* set);

std::vector<PeakSample> CollectPeakSamples(std::uint64_t seed, std::int32_t pictures);

struct LearnedPeakRules {
    std::vector<PeakRuleRow> twoEye, oneEye;
};
// At most maxRules a cascade, each removing at least minRemoved false faces the earlier ones
// left.
LearnedPeakRules FitPeakRules(const std::vector<PeakSample>& samples, std::int32_t maxRules,
                              std::size_t minRemoved);

// The rows as C++ initialisers.
std::string PeakRulesSource(const LearnedPeakRules& rules);

int TrainPeakRules(const TrainOptions& options, std::ostream& out, std::ostream& err);

}  // namespace irisweep::train
