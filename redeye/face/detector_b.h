// Face detector B, the model set of the frontal-face scan: 28 directions in five classes (the
// face window in twelve rotations, and windows at 0, 90, 180 and 270 degrees whose face lies
// nine pixels off centre), its direction masks and its builds of the cascade routines. They
// differ from model set A's (face_cascade.h) in the candidate (five int16, level offsets
// computed per feature from x and y at levels base + 0..2), the type-1 and bar quantisation,
// the unknown feature type (an "Error ..." line, the set emptied, 1), acceptance (score and
// verifyScore at least 0), the rotation hint (above 3,500) and the item (a FrontFaceListItem).
#pragma once

#include <cstdint>

#include "face/face_cascade.h"

namespace irisweep {
namespace cascade {
struct SummedLevel;
}

struct FrontCandidate {
    std::int16_t x;
    std::int16_t y;
    std::int16_t score;
    std::int16_t verifyScore;
    std::int16_t direction;
};
static_assert(sizeof(FrontCandidate) == 10);

struct FrontCandidateSet {
    FrontCandidate* items;
    std::int32_t count;
    std::int32_t capacity;
};

struct FrontDirectionDescriptor {
    std::int16_t rotation;  // index into kFrontAngles
    std::int16_t tilt;      // index into kFrontTilts (0 for all of set B)
    std::int16_t faceClass;
};

constexpr int kDirectionsB = 28;

struct FaceDetectorModelFront {
    CascadeStage first;  // not filled: set B has no first stage
    CascadeStage direction[kDirectionsB];
    CascadeStage verify[kDirectionsB];
    FrontDirectionDescriptor descriptor[kDirectionsB];
    std::int32_t directionCount;
};

extern const std::int16_t kFrontAngles[kDirectionsB];
extern const std::int16_t kFrontTilts[4];
extern const std::int16_t kFrontCentreCorrections[kDirectionsB][2];
extern const std::int16_t kFrontLandmarkOffsets[kDirectionsB][4];

// Fills the direction and verification records, the descriptors and the count from the
// library's model set B; without model data the record has no directions.
void InitFaceDetectorModel_Front(FaceDetectorModelFront* model);

// The masks of set A's rules over B's angles and tilts; the result counts the enabled
// directions.
std::int32_t SetDirectionMask_Front(FaceDetectorModelFront* model, std::int32_t firstStage,
                                    std::int32_t rotation, std::int32_t tiltMode);
std::int32_t SetDirectionMaskEx_Front(FaceDetectorModelFront* model, std::int32_t firstStage,
                                      std::int32_t rotation, std::int32_t tiltMode);

// Features first..last at pyramid levels level to level + 2. 0, or 1 after "Error: Invalid
// feature type (%d). [ApplyFaceHistNewMain2_Front()]\n" with the set emptied.
std::int32_t ApplyFaceHistNewMain2_Front(const PlaneRecord* pyramid, std::int32_t level,
                                         FrontCandidateSet* candidates, const std::uint8_t* records,
                                         const std::int16_t* thresholds, const std::int8_t* luts,
                                         const std::uint8_t* types, std::int32_t first,
                                         std::int32_t last, std::int32_t selector);

// One search stage (SearchStageType). 0, or 1 with the set emptied for an unknown stage type or
// a faulty feature.
std::int32_t ApplyFaceHistNew2_Front(const FaceDetectorModelFront* model,
                                     const PlaneRecord* pyramid, std::int32_t level,
                                     std::int32_t selector, FrontCandidateSet* candidates,
                                     FrontCandidateSet* work, std::int32_t stageType);
// The same with the levels' summed planes (cascade::SummedLevel, one a pyramid level, nullptr:
// none), from which set B's features read their values in one form for every type; the scores
// and survivors are those of the samples.
std::int32_t ApplyFaceHistNew2_Front(const FaceDetectorModelFront* model,
                                     const PlaneRecord* pyramid, const cascade::SummedLevel* summed,
                                     std::int32_t level, std::int32_t selector,
                                     FrontCandidateSet* candidates, FrontCandidateSet* work,
                                     std::int32_t stageType);

// Stage 3 (kStageFullRescoring) as ApplyFaceHistNew2_Front gives it, for candidates widened from
// passed, the survivors of stage 2 of the same pyramid level and selector: a candidate at the place
// of one of them with its direction goes on from its score where stage 2 ended instead of from
// feature 0. The same scores and survivors, and the same faults. work needs room for the
// candidates.
std::int32_t RescoreWidened_Front(const FaceDetectorModelFront* model, const PlaneRecord* pyramid,
                                  const cascade::SummedLevel* summed, std::int32_t level,
                                  std::int32_t selector, FrontCandidateSet* candidates,
                                  const FrontCandidateSet& passed, FrontCandidateSet* work);

// Converts accepted candidates into FrontFaceListItems: 0, -1 when an item did not fit, -2
// (after its "Error ..." line) for a candidate without direction.
std::int32_t AppendFaceList2_Front(const FaceDetectorModelFront* model,
                                   const FrontCandidateSet* candidates, std::int32_t scale,
                                   std::int16_t* rotationHint, CandidateList* faceList);

}  // namespace irisweep
