// The histogram-feature cascade: feature evaluation over candidate sets, the five search-stage
// types, the evaluation at given positions and the conversion of survivors into face-list
// items, for model set A (the red-eye detection's face detector). Model set B's builds are in
// detector_b.h and share the machinery of cascade_core.h.
//
// A feature reads six points of a window at pyramid level 0, 1 or 2, quantises three sample
// differences (or bar sums) into a 7-bit code and adds its look-up value to the candidate's
// running score; a candidate whose new score falls below the feature's threshold drops out.
// Scores are computed in 32 bits: a new score below -32,768 drops out too, and survivors keep
// at most 32,512. Sets shrink in place; survivors keep their order.
//
// Faults that only a damaged model or a faulty caller can cause (an unknown stage type, a
// candidate without direction at the conversion) write their "Error ..." line on standard error
// and give up: stage runners return 1 with the set emptied, conversions -2. The process goes
// on.
#pragma once

#include <cstdint>

#include "face/face_records.h"
#include "models/irisweep_models.h"

namespace irisweep {

// One pyramid level: 8-bit samples and their line stride in bytes. The detector pyramids of
// the frontal scan fill all four words (rows, stride = columns, scale).
struct PlaneRecord {
    std::uint8_t* samples;
    std::int32_t rows;
    std::int32_t stride;
    std::int32_t scale;
};

struct FaceCandidate {
    std::int16_t x;  // the window's top-left corner in level 0
    std::int16_t y;
    std::int16_t score;
    std::int16_t verifyScore;  // -1000 when the verification rejected it
    std::int16_t direction;    // -1: none
    std::int16_t offset0;      // y x stride0 + x
    std::int16_t offset1;      // (y / 2) x stride1 + x / 2
    std::int16_t offset2;      // (y / 4) x stride2 + x / 4
};
static_assert(sizeof(FaceCandidate) == 16);

struct CandidateSet {
    FaceCandidate* items;
    std::int32_t count;
    std::int32_t capacity;
};

struct CascadeStage {
    const std::uint8_t* types;
    const std::uint8_t* records;  // 13 bytes a feature
    const std::int16_t* thresholds;
    const std::int8_t* luts;  // 128 a feature
    std::int32_t tableSize;
    std::int32_t fullEnd;
    std::int32_t firstEnd;
    std::int32_t secondEnd;
    std::int32_t enabled;
    // One past the last trained feature (CascadeData::trainedEnd): the stage runners stop there
    // and only limit the scores to the ceiling for the filling they skip.
    std::int32_t trainedEnd = kEveryFeature;
};

struct DirectionDescriptor {
    std::int16_t rotation;  // index into the rotation angles
    std::int16_t tilt;      // index into the tilt values
};

constexpr int kDirectionsA = 60;

struct FaceDetectorModel {
    CascadeStage first;
    CascadeStage direction[kDirectionsA];
    CascadeStage verify[kDirectionsA];
    DirectionDescriptor descriptor[kDirectionsA];
    std::int32_t directionCount;
};

enum SearchStageType : std::int32_t {
    kStageFirst = 0,
    kStageDirectionChoice = 1,
    kStageSecondSegment = 2,
    kStageFullRescoring = 3,
    kStageVerification = 4,
};

// The fixed tables.
extern const std::uint8_t kFaceQuantiser[64];  // index d + 32, d = -32..31
extern const std::uint8_t kFaceCodeTable[512];
extern const std::int16_t kRotationAngles[12];
extern const std::int16_t kTiltValues[5];
// By tilt class (0, 45, -45, 90, -90) and rotation index: (a0, a1, a2, a3).
extern const std::int16_t kLandmarkOffsets[5][12][4];
extern const std::int16_t kCentreCorrections[12][2];

inline std::uint8_t FaceQuantise(std::int32_t d) {
    return kFaceQuantiser[d + 32];
}

// Features first..last of one cascade on every candidate; 1 when a feature type outside 0..3
// ended the evaluation (the set as it stood after the previous feature), else 0.
std::int32_t ApplyFaceHistNewMain2(const PlaneRecord* pyramid, std::int32_t baseLevel,
                                   CandidateSet* candidates, const std::uint8_t* records,
                                   const std::int16_t* thresholds, const std::int8_t* luts,
                                   const std::uint8_t* types, std::int32_t first, std::int32_t last,
                                   std::int32_t selector);

// One search stage; the work set needs room for the candidate set's count. 0, or 1 for an
// unknown stage type (after its line on standard error, the set emptied).
std::int32_t ApplyFaceHistNew2(const FaceDetectorModel* model, const PlaneRecord* pyramid,
                               std::int32_t baseLevel, std::int32_t selector,
                               CandidateSet* candidates, CandidateSet* work,
                               std::int32_t stageType);

// Direction 0's cascade evaluated at the positions of the candidates of direction 0 (levels
// base to base + 2): survivors get their score, the others lose their direction and are
// removed; candidates of other directions stay. 0, or 1 when the position memory cannot be had
// (candidates unchanged), a feature type is unknown or a level offset does not fit 16 bits.
std::int32_t ApplyFaceHistToCandidates(const FaceDetectorModel* model, const PlaneRecord* pyramid,
                                       std::int32_t baseLevel, std::int32_t selector,
                                       CandidateSet* candidates, CandidateSet* work);
// The evaluation at positions itself, over any number of candidates (taken 100 at a time):
// only features whose points all lie in the window's top 13 rows count, a candidate stays while
// its score is at least -420 and survivors below 500 are removed.
std::int32_t ApplyFaceHistAtPositions(const PlaneRecord* pyramid, std::int32_t baseLevel,
                                      CandidateSet* candidates, const CascadeStage& cascade,
                                      std::int32_t first, std::int32_t last);

// Converts accepted candidates into FaceListItems appended to the list: 0, -1 when an item did
// not fit, -2 for a candidate without direction. The rotation hint (-1 unknown) is set once
// from the first strong face. The Ex form accepts every candidate.
std::int32_t AppendFaceList2(const FaceDetectorModel* model, const CandidateSet* candidates,
                             std::int32_t scale, std::int16_t* rotationHint,
                             CandidateList* faceList);
std::int32_t AppendFaceList2Ex(const FaceDetectorModel* model, const CandidateSet* candidates,
                               std::int32_t scale, std::int16_t* rotationHint,
                               CandidateList* faceList);

// The hint for an angle: below 31 gives 0, below 121 90, below 211 180, below 301 270, else 0.
std::int16_t RotationHintOf(std::int32_t angle);

}  // namespace irisweep
