/*
 * Binds the shared cascade templates to a second face model set, whose directions also carry a
 * face class. TraitsB supplies what is particular to this set: feature arithmetic, fault handling,
 * direction geometry, acceptance and the list item. The public functions are thin: they pick the
 * pyramid level and pass the work on to a template instantiated with TraitsB.
 * InitFaceDetectorModel_Front has to fill the record before a mask is set, since the mask loop
 * reads its descriptors and direction count.
 */
#include "face/detector_b.h"

#include <cstdio>

#include "face/cascade_core.h"
#include "face/detector_a.h"

namespace irisweep {

// Entries 0 to 11 go round in steps of 30 degrees; from 12 on, each group of four holds the
// quarter turns for one further face class. The correction and landmark tables below use the same
// index, so the three have to be changed together.
const std::int16_t kFrontAngles[kDirectionsB] = {0,   30,  60,  90,  120, 150, 180, 210, 240, 270,
                                                 300, 330, 0,   90,  180, 270, 0,   90,  180, 270,
                                                 0,   90,  180, 270, 0,   90,  180, 270};
// Indices 0 and 3 both mean no tilt, so code has to compare the looked-up value, not the index.
const std::int16_t kFrontTilts[4] = {0, 90, -90, 0};

// In the first twelve entries the quarter turns need no correction; from index 12 on, each pair
// has one value of 144 in size and one zero.
const std::int16_t kFrontCentreCorrections[kDirectionsB][2] = {
    {0, 0},   {-48, -13}, {13, 48},  {0, 0},   {13, -48}, {-48, 13}, {0, 0},
    {48, 13}, {-13, -48}, {0, 0},    {13, 48}, {48, -13}, {-144, 0}, {0, -144},
    {0, 144}, {0, 144},   {144, 0},  {0, 144}, {144, 0},  {0, -144}, {0, -144},
    {144, 0}, {0, 144},   {-144, 0}, {0, 144}, {-144, 0}, {0, -144}, {144, 0}};

// Each entry is two pairs turned with the direction's angle. Turning (96, -96) by 30 degrees gives
// 96 * (0.866 + 0.5) = 131 and 96 * (0.5 - 0.866) = -35, the first pair of entry 1. Entries from
// 12 on repeat entries 0, 3, 6 and 9, as the offsets depend on the angle and not on the face
// class.
const std::int16_t kFrontLandmarkOffsets[kDirectionsB][4] = {
    {96, -96, -96, -96},   {131, -35, -35, -131}, {131, 35, 35, -131},   {96, 96, 96, -96},
    {35, 131, 131, -35},   {-35, 131, 131, 35},   {-96, 96, 96, 96},     {-131, 35, 35, 131},
    {-131, -35, -35, 131}, {-96, -96, -96, 96},   {-35, -131, -131, 35}, {35, -131, -131, -35},
    {96, -96, -96, -96},   {96, 96, 96, -96},     {-96, 96, 96, 96},     {-96, -96, -96, 96},
    {96, -96, -96, -96},   {96, 96, 96, -96},     {-96, 96, 96, 96},     {-96, -96, -96, 96},
    {96, -96, -96, -96},   {96, 96, 96, -96},     {-96, 96, 96, 96},     {-96, -96, -96, 96},
    {96, -96, -96, -96},   {96, 96, 96, -96},     {-96, 96, 96, 96},     {-96, -96, -96, 96},
};

namespace {

// Compile-time settings and small functions for the cascade templates, with no state of their own.
// Changing a value here affects each entry point below that is instantiated with it.
struct TraitsB {
    static constexpr bool kFaultEndsStage = true;
    // Every type's values are sums divided and shifted (cascade::SummedQuantisers).
    static constexpr bool kSummedForm = true;
    static constexpr std::int32_t kFrontalHintScore = 3500;
    static constexpr const char* kStageTypeError =
        "Error: Invalid Search Stage Type (%d). [ApplyFaceHistNew2_Front()]\n";
    static constexpr const char* kDirectionError =
        "Error: Invalid direction type (%d). [AppendFaceList2_Front()]\n";

    // Both coordinates are shifted down to the level before the stride is applied: y 37 and x 50
    // at level 2 with stride 80 give 9 * 80 + 12 = 732.
    static std::int32_t Offset(const FrontCandidate& c, std::uint32_t level, std::int32_t stride) {
        return (c.y >> level) * stride + (c.x >> level);
    }
    // A second difference, which is 0 where the centre is the mean of p and q. Centre 100 with 180
    // and 140 gives 120, and 7 after the shift.
    static std::int32_t TypeOne(std::int32_t centre, std::int32_t p, std::int32_t q) {
        return FaceQuantise((p + q - 2 * centre) >> 4);
    }
    // The division rounds toward zero and the shift rounds down, so the two cannot be merged into
    // d / 24: -100 gives -33 and then -5, where -100 / 24 is -4.
    static std::int32_t Bar(std::int32_t d) { return FaceQuantise((d / 3) >> 3); }
    // Emptying the set drops the candidates scored so far too, so none goes on with a partial
    // score after an unknown feature type.
    static std::int32_t Fault(FrontCandidateSet* set, std::uint32_t type) {
        std::fprintf(stderr, "Error: Invalid feature type (%d). [ApplyFaceHistNewMain2_Front()]\n",
                     static_cast<int>(type));
        set->count = 0;
        return 1;
    }

    // The landmark pointer refers to the static table and needs no freeing. It is null for a
    // tilted direction, so a reader has to test it first.
    static cascade::DirectionGeometry Geometry(const FaceDetectorModelFront& model,
                                               std::int32_t d) {
        const FrontDirectionDescriptor& descriptor = model.descriptor[d];
        const std::int16_t tilt = kFrontTilts[descriptor.tilt];
        return {kFrontAngles[descriptor.rotation],
                tilt,
                kFrontCentreCorrections[descriptor.rotation][0],
                kFrontCentreCorrections[descriptor.rotation][1],
                tilt == 0 ? kFrontLandmarkOffsets[descriptor.rotation] : nullptr,
                descriptor.faceClass};
    }
    // Both scores have to be at least 0, and exactly 0 passes. The second argument plays no part
    // in this set.
    static bool Accepted(const FrontCandidate& c, std::int16_t) {
        return c.score >= 0 && c.verifyScore >= 0;
    }
    // The item handed over is a FrontFaceListItem, so the list has to be set up for that type and
    // not for the plain FaceListItem.
    static std::int32_t Append(CandidateList* list, const FaceListItem& face,
                               std::int32_t faceClass) {
        const FrontFaceListItem item{face, faceClass};
        return candidates_append(list, &item);
    }
};

// The feature count also serves as the full end, so a stage of this set has no separate limit as
// the first stage of set A does.
CascadeStage StageOf(const CascadeData& data, std::int32_t features, std::int32_t firstEnd,
                     std::int32_t secondEnd) {
    return {data.types, data.records, data.thresholds, data.luts, features,
            features,   firstEnd,     secondEnd,       1,         data.trainedEnd};
}

// Works like the mask of set A except for tilt: mode 90 keeps both signs through tilt != 0, and
// modes other than 0 and 90 filter nothing, 45 included. The descriptors written by
// InitFaceDetectorModel_Front all have tilt 0, so on them mode 90 enables no direction.
template <bool (*Keeps)(std::int32_t, std::int32_t)>
std::int32_t MaskFront(FaceDetectorModelFront* model, std::int32_t firstStage,
                       std::int32_t rotation, std::int32_t tiltMode) {
    model->first.enabled = firstStage != 0;
    std::int32_t enabled = 0;
    for (std::int32_t d = 0; d < model->directionCount; ++d) {
        const FrontDirectionDescriptor& descriptor = model->descriptor[d];
        const std::int16_t tilt = kFrontTilts[descriptor.tilt];
        const bool tiltKept = tiltMode == 0 ? tilt == 0 : tiltMode == 90 ? tilt != 0 : true;
        const bool keep = Keeps(kFrontAngles[descriptor.rotation], rotation) && tiltKept;
        model->direction[d].enabled = keep;
        model->verify[d].enabled = keep;
        enabled += keep;
    }
    return enabled;
}

}  // namespace

// Clearing first leaves a direction count of 0 when the model data is absent, so the mask loop
// then has nothing to do.
void InitFaceDetectorModel_Front(FaceDetectorModelFront* model) {
    *model = {};
    const FaceModelData& data = GetIrisweepModels().faceB;
    if (!data.present) return;
    const FaceSetShape& shape = FaceSetShapeB();
    for (int d = 0; d < shape.directions; ++d) {
        model->direction[d] = StageOf(data.direction[d], shape.features[d], 50, 200);
        model->verify[d] = StageOf(data.verify[d], shape.verifyFeatures[d], 0, 0);
        // Directions 0 to 11 share class 0, then each four form the next class: d = 18 gives (18 -
        // 12) / 4 + 1 = 2.
        const std::int16_t faceClass = d < 12 ? 0 : static_cast<std::int16_t>((d - 12) / 4 + 1);
        model->descriptor[d] = {static_cast<std::int16_t>(d), 0, faceClass};
    }
    model->directionCount = shape.directions;
}

std::int32_t SetDirectionMask_Front(FaceDetectorModelFront* model, std::int32_t firstStage,
                                    std::int32_t rotation, std::int32_t tiltMode) {
    return MaskFront<KeepsAngle>(model, firstStage, rotation, tiltMode);
}

std::int32_t SetDirectionMaskEx_Front(FaceDetectorModelFront* model, std::int32_t firstStage,
                                      std::int32_t rotation, std::int32_t tiltMode) {
    return MaskFront<KeepsAngleExactly>(model, firstStage, rotation, tiltMode);
}

// Evaluates features on one level's plane without summed tables; level is an index into pyramid,
// which has to reach that far.
std::int32_t ApplyFaceHistNewMain2_Front(const PlaneRecord* pyramid, std::int32_t level,
                                         FrontCandidateSet* candidates, const std::uint8_t* records,
                                         const std::int16_t* thresholds, const std::int8_t* luts,
                                         const std::uint8_t* types, std::int32_t first,
                                         std::int32_t last, std::int32_t selector) {
    return cascade::EvaluateFeatures<TraitsB>({pyramid + level}, candidates, records, thresholds,
                                              luts, types, first, last, selector);
}

// Forwards to the overload below with no summed tables, for callers that have only the pyramid.
std::int32_t ApplyFaceHistNew2_Front(const FaceDetectorModelFront* model,
                                     const PlaneRecord* pyramid, std::int32_t level,
                                     std::int32_t selector, FrontCandidateSet* candidates,
                                     FrontCandidateSet* work, std::int32_t stageType) {
    return ApplyFaceHistNew2_Front(model, pyramid, nullptr, level, selector, candidates, work,
                                   stageType);
}

std::int32_t ApplyFaceHistNew2_Front(const FaceDetectorModelFront* model,
                                     const PlaneRecord* pyramid, const cascade::SummedLevel* summed,
                                     std::int32_t level, std::int32_t selector,
                                     FrontCandidateSet* candidates, FrontCandidateSet* work,
                                     std::int32_t stageType) {
    // The null test comes before the offset, because null plus a level would no longer read as
    // null. When given, summed is indexed by the same level as pyramid.
    const cascade::StageLevels levels{pyramid + level, summed ? summed + level : nullptr};
    return cascade::RunStage<TraitsB>(*model, levels, selector, candidates, work, stageType);
}

// Takes the candidates that passed as a read-only set beside the ones to be rescored, and picks
// its levels as the stage function above does.
std::int32_t RescoreWidened_Front(const FaceDetectorModelFront* model, const PlaneRecord* pyramid,
                                  const cascade::SummedLevel* summed, std::int32_t level,
                                  std::int32_t selector, FrontCandidateSet* candidates,
                                  const FrontCandidateSet& passed, FrontCandidateSet* work) {
    const cascade::StageLevels levels{pyramid + level, summed ? summed + level : nullptr};
    return cascade::RescoreResuming<TraitsB>(*model, levels, selector, candidates, passed, work);
}

// The acceptance mode is fixed to kByRule here, so callers cannot choose another.
std::int32_t AppendFaceList2_Front(const FaceDetectorModelFront* model,
                                   const FrontCandidateSet* candidates, std::int32_t scale,
                                   std::int16_t* rotationHint, CandidateList* faceList) {
    return cascade::AppendFaces<TraitsB>(*model, *candidates, scale, rotationHint, faceList,
                                         cascade::Acceptance::kByRule);
}

}  // namespace irisweep
