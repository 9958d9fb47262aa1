// --model peak-rules: the peak rule stage's two-eye and one-eye cascades and its eye-corner veto
// learned from rendered pictures. Each picture's red-eye candidates come from the real candidate
// detection with the shipped classifiers; the face step is the renderer's truth as a face
// detector would report it (the truth's box, the roll rounded to the face searches' 30-degree
// steps, expected eye points a little off the true ones, and the candidate nearest each true eye
// in its slot), so the measures are the ones the rule stage reads. Red and gold pupils are the true
// eyes; black pupils and faces made of candidates away from the eyes (backgrounds, other red
// things) are the false ones. Every two-eye face also gets the real eye-corner search (the shipped
// feature models on the picture's level 0), so that the learning knows which faces a second chance
// would keep.
//
// Each cascade grows as a decision list after the hand-set rows: every new rule, an "and" of up
// to three comparisons of a measure with a constant or with a multiple of another measure, is
// the one that turns away the most false faces while the whole cascade keeps 99.5 % of the true
// ones. A two-eye rule either removes or sends to the eye-corner check, which costs only the
// true faces whose corners are not found; then veto rules are learned over the faces that the
// check would keep. Growth stops when the held-out false faces stop falling (or a rule would lose
// more than 0.5 % of the held-out true faces, rounded up).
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
    bool redEye;   // a true red (or gold) eye pair / eye
    bool corners;  // two eyes: the eye-corner search (without the veto) keeps the face
};

// One rendered picture's face candidates (the list the rule stage reads, in level-0 pixels of
// the picture), made from the real candidates and the truth: pupil 0 black, 1 red, 2 gold, -1
// no face (then faces are paired from candidates alone). The caller frees the list with
// FreeFaceCandidates; nullptr when the detection fails. *level0 is the picture's level 0 (the
// caller releases *set).
mask::FaceCandidate* RenderedFaceCandidates(std::uint64_t seed, std::int32_t pupil,
                                            FcomImageSet* set);

// The eye-corner search runs with the installed feature models and patch resizer (the caller
// installs DetectionPlaneResizer when none is).
std::vector<PeakSample> CollectPeakSamples(std::uint64_t seed, std::int32_t pictures);

// The learnt rows only, numbered from 1 in each part.
struct LearnedPeakRules {
    std::vector<PeakRuleRow> twoEye, oneEye, veto;
};
// The hand-set rows followed by learnt ones in each part, and the rule table over them (valid
// while the object lives and is not changed).
struct JoinedPeakRules {
    LearnedPeakRules rows;
    PeakRuleTable Table() const { return {rows.twoEye, rows.oneEye, rows.veto}; }
};
JoinedPeakRules JoinWithHandSet(const LearnedPeakRules& learnt);
// Over the hand-set table, at most maxRules a part, each rule turning away at least minRemoved
// training false faces and some held-out ones.
LearnedPeakRules FitPeakRules(const std::vector<PeakSample>& samples,
                              const std::vector<PeakSample>& heldOut, std::int32_t maxRules,
                              std::size_t minRemoved);

// Whether the rule stage keeps the face of a sample under the table (duplicates aside).
bool PeakRulesKeep(const PeakRuleTable& table, const PeakSample& sample);

// The rows as C++ initialisers.
std::string PeakRulesSource(const LearnedPeakRules& rules);

int TrainPeakRules(const TrainOptions& options, std::ostream& out, std::ostream& err);

}  // namespace irisweep::train
