/*
 * Scores candidate windows with model set A's histogram cascade and turns the accepted ones into
 * face-list items. The feature loop, the stages and the conversion come from the templates of
 * cascade_core.h, and TraitsA gives them what is particular to set A: quantisation, fault
 * handling, geometry and acceptance. The evaluation at positions has its own loop here, with fixed
 * score limits in place of the thresholds of the cascade. ApplyFaceHistToCandidates runs that loop
 * on the work set and merges the survivors back by place, which relies on both sets keeping the
 * same order.
 */
#include "face/face_cascade.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "face/cascade_core.h"
#include "support/detect_memory.h"

namespace irisweep {

// clang-format off
const std::uint8_t kFaceQuantiser[64] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // -32..-9
    0, 1, 1, 1, 1, 2, 2, 3, 4, 5, 5, 6, 6, 6, 6, 7,                          // -8..7
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,  // 8..31
};

// Eight rows of 64 give one entry for each combination of three quantiser outputs of 0..7 (8 x 8 x
// 8 = 512). No entry is above 127, which keeps a code inside the 128 look-up values of its
// feature.
const std::uint8_t kFaceCodeTable[512] = {
    96, 96, 97, 97, 98, 98, 99, 99, 96, 96, 97, 97, 98, 98, 99, 99, 100, 100, 101, 101, 102, 102, 103, 103, 100, 100, 101, 101, 102, 102, 103, 103, 104, 104, 105, 105, 106, 106, 107, 107, 104, 104, 105, 105, 106, 106, 107, 107, 108, 108, 109, 109, 110, 110, 111, 111, 108, 108, 109, 109, 110, 110, 111, 111,
    72, 72, 73, 73, 74, 74, 75, 75, 54, 36, 36, 37, 37, 38, 38, 63, 54, 36, 36, 37, 37, 38, 38, 63, 55, 39, 39, 40, 40, 41, 41, 64, 55, 39, 39, 40, 40, 41, 41, 64, 56, 42, 42, 43, 43, 44, 44, 65, 56, 42, 42, 43, 43, 44, 44, 65, 84, 84, 85, 85, 86, 86, 87, 87,
    72, 72, 73, 73, 74, 74, 75, 75, 54, 24, 24, 25, 25, 26, 26, 63, 54, 16, 8, 8, 9, 9, 20, 63, 55, 16, 8, 8, 9, 9, 20, 64, 55, 17, 10, 10, 11, 11, 21, 64, 56, 17, 10, 10, 11, 11, 21, 65, 56, 30, 30, 31, 31, 32, 32, 65, 84, 84, 85, 85, 86, 86, 87, 87,
    76, 76, 77, 77, 78, 78, 79, 79, 57, 24, 24, 25, 25, 26, 26, 66, 57, 16, 4, 4, 5, 5, 20, 66, 58, 16, 2, 0, 0, 3, 20, 67, 58, 17, 2, 0, 0, 3, 21, 67, 59, 17, 6, 6, 7, 7, 21, 68, 59, 30, 30, 31, 31, 32, 32, 68, 88, 88, 89, 89, 90, 90, 91, 91,
    76, 76, 77, 77, 78, 78, 79, 79, 57, 27, 27, 28, 28, 29, 29, 66, 57, 18, 4, 4, 5, 5, 22, 66, 58, 18, 2, 1, 1, 3, 22, 67, 58, 19, 2, 1, 1, 3, 23, 67, 59, 19, 6, 6, 7, 7, 23, 68, 59, 33, 33, 34, 34, 35, 35, 68, 88, 88, 89, 89, 90, 90, 91, 91,
    80, 80, 81, 81, 82, 82, 83, 83, 60, 27, 27, 28, 28, 29, 29, 69, 60, 18, 12, 12, 13, 13, 22, 69, 61, 18, 12, 12, 13, 13, 22, 70, 61, 19, 14, 14, 15, 15, 23, 70, 62, 19, 14, 14, 15, 15, 23, 71, 62, 33, 33, 34, 34, 35, 35, 71, 92, 92, 93, 93, 94, 94, 95, 95,
    80, 80, 81, 81, 82, 82, 83, 83, 60, 45, 45, 46, 46, 47, 47, 69, 60, 45, 45, 46, 46, 47, 47, 69, 61, 48, 48, 49, 49, 50, 50, 70, 61, 48, 48, 49, 49, 50, 50, 70, 62, 51, 51, 52, 52, 53, 53, 71, 62, 51, 51, 52, 52, 53, 53, 71, 92, 92, 93, 93, 94, 94, 95, 95,
    112, 112, 113, 113, 114, 114, 115, 115, 112, 112, 113, 113, 114, 114, 115, 115, 116, 116, 117, 117, 118, 118, 119, 119, 116, 116, 117, 117, 118, 118, 119, 119, 120, 120, 121, 121, 122, 122, 123, 123, 120, 120, 121, 121, 122, 122, 123, 123, 124, 124, 125, 125, 126, 126, 127, 127, 124, 124, 125, 125, 126, 126, 127, 127,
};

const std::int16_t kRotationAngles[12] = {0, 30, 60, 90, 120, 150, 180, 210, 240, 270, 300, 330};
// The order differs from the rows of kLandmarkOffsets (0, 45, -45, 90, -90), so a tilt index must
// not be used as a row number there; TraitsA::Geometry translates by value.
const std::int16_t kTiltValues[5] = {0, 90, -90, 45, -45};

// Entry r + 6, half a turn on, is the negation of entry r in every row. A changed value therefore
// has a counterpart six places away that should change with it.
const std::int16_t kLandmarkOffsets[5][12][4] = {
    {{96, -96, -96, -96}, {131, -35, -35, -131}, {131, 35, 35, -131}, {96, 96, 96, -96}, {35, 131, 131, -35}, {-35, 131, 131, 35},
     {-96, 96, 96, 96}, {-131, 35, 35, 131}, {-131, -35, -35, 131}, {-96, -96, -96, 96}, {-35, -131, -131, 35}, {35, -131, -131, -35}},
    {{159, -57, 46, -57}, {166, 30, 68, -27}, {129, 110, 72, 11}, {57, 159, 57, 46}, {-30, 166, 27, 68}, {-110, 129, -11, 72},
     {-159, 57, -46, 57}, {-166, -30, -68, 27}, {-129, -110, -72, -11}, {-57, -159, -57, -46}, {30, -166, -27, -68}, {110, -129, 11, -72}},
    {{-46, -57, -159, -57}, {-11, -72, -110, -129}, {27, -68, -30, -166}, {57, -46, 57, -159}, {72, -11, 129, -110}, {68, 27, 166, -30},
     {46, 57, 159, 57}, {11, 72, 110, 129}, {-27, 68, 30, 166}, {-57, 46, -57, 159}, {-72, 11, -129, 110}, {-68, -27, -166, 30}},
    {{64, 224, 64, -128}, {-57, 226, 119, -79}, {-162, 167, 143, -9}, {-224, 64, 128, 64}, {-226, -57, 79, 119}, {-167, -162, 9, 143},
     {-64, -224, -64, 128}, {57, -226, -119, 79}, {162, -167, -143, 9}, {224, -64, -128, -64}, {226, 57, -79, -119}, {167, 162, -9, -143}},
    {{-64, -128, -64, 224}, {9, -143, -167, 162}, {79, -119, -226, 57}, {128, -64, -224, -64}, {143, 9, -162, -167}, {119, 79, -57, -226},
     {64, 128, 64, -224}, {-9, 143, 167, -162}, {-79, 119, 226, -57}, {-128, 64, 224, 64}, {-143, -9, 162, 167}, {-119, -79, 57, 226}},
};

const std::int16_t kCentreCorrections[12][2] = {
    {0, 0}, {-48, -13}, {13, 48}, {0, 0}, {13, -48}, {-48, 13}, {0, 0}, {48, 13}, {-13, -48}, {0, 0}, {13, 48}, {48, -13}};
// clang-format on

namespace {

// Model set A: candidates carry their level offsets, the feature evaluation reads levels 0 to 2
// whatever the base level, and an unknown feature type ends the evaluation silently.
struct TraitsA {
    static constexpr bool kFaultEndsStage = false;
    // The type-1 value shifts its terms apart and the bars divide by 24: no summed form.
    static constexpr bool kSummedForm = false;
    static constexpr std::int32_t kFrontalHintScore = 3000;
    static constexpr const char* kStageTypeError =
        "Error: Invalid Search Stage Type (%d). [ApplyFaceHistNew2()]\n";
    static constexpr const char* kDirectionError =
        "Error: Invalid direction type (%d). [AppendFaceList2()]\n";

    // The offsets were computed when the candidate was made, so the base level has no part here. A
    // level above 1 reads offset2.
    static std::int32_t Offset(const FaceCandidate& c, std::uint32_t level, std::int32_t) {
        return level == 0 ? c.offset0 : level == 1 ? c.offset1 : c.offset2;
    }
    // The quantiser index d + 32 has to stay in 0..63; with 8-bit samples the result lies in
    // -31..31. Shifting each term before subtracting is part of the value: p = q = 100 and centre
    // = 103 give 12 - 12 = 0 and output 4, whereas (200 - 206) >> 4 would be -1 and output 3.
    static std::int32_t TypeOne(std::int32_t centre, std::int32_t p, std::int32_t q) {
        return FaceQuantise(((p + q) >> 4) - (centre >> 3));
    }
    // The division truncates towards zero, so -23..23 all give 0 and output 4. d must lie in
    // -791..767 to stay inside the quantiser table.
    static std::int32_t Bar(std::int32_t d) { return FaceQuantise(d / 24); }
    static std::int32_t Fault(CandidateSet*, std::uint32_t) { return 1; }

    static cascade::DirectionGeometry Geometry(const FaceDetectorModel& model, std::int32_t d) {
        const DirectionDescriptor& descriptor = model.descriptor[d];
        const std::int16_t tilt = kTiltValues[descriptor.tilt];
        // The 45-degree cases are tested by value before the sign decides between 90 and -90. Tilt
        // index 1, for example, is 90 degrees and selects row 3.
        const int table = tilt == 0 ? 0 : tilt == 45 ? 1 : tilt == -45 ? 2 : tilt > 0 ? 3 : 4;
        // The centre corrections have no tilt dimension and apply to untilted directions; tilted
        // ones get zero.
        const bool frontal = tilt == 0;
        return {kRotationAngles[descriptor.rotation],
                tilt,
                frontal ? kCentreCorrections[descriptor.rotation][0] : std::int16_t{0},
                frontal ? kCentreCorrections[descriptor.rotation][1] : std::int16_t{0},
                kLandmarkOffsets[table][descriptor.rotation],
                0};
    }
    // Untilted faces need a verification score of 300, tilted ones 0. The -1000 of a rejected
    // verification fails both.
    static bool Accepted(const FaceCandidate& c, std::int16_t tilt) {
        return c.score >= 0 && c.verifyScore >= (tilt == 0 ? 300 : 0);
    }
    static std::int32_t Append(CandidateList* list, const FaceListItem& item, std::int32_t) {
        return candidates_append(list, &item);
    }
};

}  // namespace

// The limits lie one past multiples of 30, so each of the twelve rotation angles falls clearly
// into a quarter: 60, 90 and 120 give 90, while 330 wraps round to 0.
std::int16_t RotationHintOf(std::int32_t angle) {
    if (angle < 31) return 0;
    if (angle < 121) return 90;
    if (angle < 211) return 180;
    if (angle < 301) return 270;
    return 0;
}

std::int32_t ApplyFaceHistNewMain2(const PlaneRecord* pyramid, std::int32_t /*baseLevel*/,
                                   CandidateSet* candidates, const std::uint8_t* records,
                                   const std::int16_t* thresholds, const std::int8_t* luts,
                                   const std::uint8_t* types, std::int32_t first, std::int32_t last,
                                   std::int32_t selector) {
    return cascade::EvaluateFeatures<TraitsA>({pyramid}, candidates, records, thresholds, luts,
                                              types, first, last, selector);
}

std::int32_t ApplyFaceHistNew2(const FaceDetectorModel* model, const PlaneRecord* pyramid,
                               std::int32_t /*baseLevel*/, std::int32_t selector,
                               CandidateSet* candidates, CandidateSet* work,
                               std::int32_t stageType) {
    return cascade::RunStage<TraitsA>(*model, {pyramid}, selector, candidates, work, stageType);
}

namespace {

// Working values of one candidate, at the same index as in the candidate set. Keeping them apart
// lets an evaluation that fails midway leave the candidates as they were.
struct PositionState {
    std::int32_t offset[3];
    std::int32_t score;
};

bool FitsInt16(std::int64_t v) {
    return v >= INT16_MIN && v <= INT16_MAX;
}

// Whether every point of the feature lies in the window's top 13 rows.
bool InTopRows(const std::uint8_t* record) {
    // The odd bytes are the points' rows at the feature's own level; the shift brings them to
    // level 0. At level 2 row 3 becomes 12 and passes, while row 4 becomes 16 and rules the
    // feature out.
    const std::int32_t level = record[12];
    for (int i = 0; i < 6; ++i)
        if ((record[2 * i + 1] << level) > 12) return false;
    return true;
}

}  // namespace

// The candidates are written after the last feature, so a return of 1 leaves the set unchanged.
// The thresholds of the cascade are not read: -420 applies during the loop and 500 at its end.
std::int32_t ApplyFaceHistAtPositions(const PlaneRecord* pyramid, std::int32_t baseLevel,
                                      CandidateSet* candidates, const CascadeStage& cascade,
                                      std::int32_t first, std::int32_t last) {
    const std::int32_t n = candidates->count;
    if (n <= 0) return 0;
    const PlaneRecord* levels = pyramid + baseLevel;
    // Every score is independent of the others, so the whole set is taken at once.
    auto* state = static_cast<PositionState*>(DetectAllocArray(n, sizeof(PositionState)));
    if (!state) return 1;
    for (std::int32_t i = 0; i < n; ++i) {
        const FaceCandidate& c = candidates->items[i];
        for (int level = 0; level < 3; ++level) {
            // Computed afresh from x and y, not taken from the candidate's stored offsets, because
            // the base level can differ. With x = 101, y = 50 and stride 80, level 2 gives 12 x 80
            // + 25 = 985.
            const std::int64_t offset =
                std::int64_t{c.y >> level} * levels[level].stride + (c.x >> level);
            // One offset beyond 16 bits fails the whole call, not just its candidate: at stride
            // 640 this happens from row 52 on (33,280).
            if (!FitsInt16(offset)) {
                DetectFree(state);
                return 1;
            }
            state[i].offset[level] = static_cast<std::int32_t>(offset);
        }
        state[i].score = 0;
    }
    std::int32_t alive = n;
    std::vector<bool> out(static_cast<std::size_t>(n), false);
    // Scores start at 0 and are limited after every feature, so the filling after the trained
    // features leaves them as they are.
    last = std::min({last, cascade.tableSize - 1, cascade.trainedEnd - 1});
    for (std::int32_t f = first; f <= last && alive > 0; ++f) {
        const std::uint8_t* record =
            cascade.records + static_cast<std::size_t>(f) * cascade::kRecordBytes;
        const std::uint32_t type = cascade.types[f];
        // The level indexes offset[3] and the planes, so it is checked before use. The check also
        // precedes the row test, so a faulty record fails the call even if it would have been
        // skipped.
        if (type > 3 || record[12] > 2) {
            DetectFree(state);
            return 1;
        }
        if (!InTopRows(record)) continue;
        const PlaneRecord& plane = levels[record[12]];
        std::int32_t points[6];
        // The point offsets depend on the feature and the stride alone, so they are computed once
        // and shared by all candidates.
        cascade::FeaturePoints(record, plane.stride, points);
        const std::int8_t* lut = cascade.luts + static_cast<std::size_t>(f) * cascade::kLutEntries;
        for (std::int32_t i = 0; i < n; ++i) {
            if (out[i]) continue;
            const std::uint8_t* window = plane.samples + state[i].offset[record[12]];
            cascade::Points at;
            for (int k = 0; k < 6; ++k) at.p[k] = window + points[k];
            const std::int32_t score =
                state[i].score + lut[cascade::FeatureCode<TraitsA>(type, at, plane.stride)];
            // The ceiling keeps the later conversion to 16 bits within range.
            state[i].score = std::min(score, cascade::kScoreCeiling);
            if (state[i].score < -420) {
                // Dropped candidates are flagged, not removed, because state, out and the items
                // must keep a common index until the final pass.
                out[i] = true;
                --alive;
            }
        }
    }
    std::int32_t kept = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        // A score of 499 survives the loop but is removed here. If no feature counted, every score
        // is still 0 and the set ends empty.
        if (out[i] || state[i].score < 500) continue;
        FaceCandidate c = candidates->items[i];
        c.score = static_cast<std::int16_t>(state[i].score);
        // kept never passes i, so compacting in place overwrites no candidate that is still to be
        // read.
        candidates->items[kept++] = c;
    }
    candidates->count = kept;
    DetectFree(state);
    return 0;
}

std::int32_t ApplyFaceHistToCandidates(const FaceDetectorModel* model, const PlaneRecord* pyramid,
                                       std::int32_t baseLevel, std::int32_t /*selector*/,
                                       CandidateSet* candidates, CandidateSet* work) {
    // Without directions there is no cascade to run, and the set stays as it is.
    if (model->directionCount < 1) return 0;
    cascade::CopyCandidates(*candidates, work, 0, true);
    const CascadeStage& stage = model->direction[0];
    // The evaluation shrinks the work set, so on failure the caller's candidates are untouched.
    // fullEnd is one past the last feature, hence the minus 1.
    if (ApplyFaceHistAtPositions(pyramid, baseLevel, work, stage, 0, stage.fullEnd - 1) != 0)
        return 1;
    std::int32_t j = 0, kept = 0;
    for (std::int32_t i = 0; i < candidates->count; ++i) {
        FaceCandidate c = candidates->items[i];
        if (c.direction == 0) {
            // The survivors keep their order, so comparing with the next one is enough. If A, B
            // and C went in and B was rejected, work holds A and C: B differs from C and is
            // dropped, then C matches. The count test covers rejected candidates after the last
            // survivor.
            if (j >= work->count || !cascade::SamePlace(c, work->items[j])) continue;
            c.score = work->items[j++].score;
        }
        candidates->items[kept++] = c;
    }
    candidates->count = kept;
    return 0;
}

std::int32_t AppendFaceList2(const FaceDetectorModel* model, const CandidateSet* candidates,
                             std::int32_t scale, std::int16_t* rotationHint,
                             CandidateList* faceList) {
    return cascade::AppendFaces<TraitsA>(*model, *candidates, scale, rotationHint, faceList,
                                         cascade::Acceptance::kByRule);
}

// Differs from AppendFaceList2 in the acceptance alone, so candidates that the verification
// rejected are converted too.
std::int32_t AppendFaceList2Ex(const FaceDetectorModel* model, const CandidateSet* candidates,
                               std::int32_t scale, std::int16_t* rotationHint,
                               CandidateList* faceList) {
    return cascade::AppendFaces<TraitsA>(*model, *candidates, scale, rotationHint, faceList,
                                         cascade::Acceptance::kAll);
}

}  // namespace irisweep
