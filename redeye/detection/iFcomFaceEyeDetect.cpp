// The face-eye detection: eight passes of face searches over the red-eye candidates (highest
// score first), each followed by the refinement of the face-eye list.
#include <cmath>

#include "detection/iFcomFaceEye.h"
#include "detection/iFcomFaceEyeList.h"
#include "support/detect_memory.h"

namespace irisweep {

namespace {

// Detections reach their searches through this one table, looked up again at each call, so
// replacing it mid-run changes the searches still to come.
FaceEyeSearches g_searches = DefaultFaceEyeSearches();

// Counts the searches of all passes of one detection together, not per pass; the recheck's
// searches stay outside it.
constexpr std::int32_t kCountedRunLimit = 40;

// Short names for the rule functions: s is the scale, q the score, a1 and a2 the stage scores, k
// the skin share.
struct Candidate {
    float x, y, s, q, a1, a2;
    int k;
};

Candidate Read(const SFCOMRedEyeCandidate& c) {
    return {c.x, c.y, c.scale, c.score, c.stage1Score, c.stage2Score, int(c.skinShare)};
}

// Which tests a pass's coverage applies.
enum Coverage : int {
    kNoCoverage = 0,
    kBoxTest = 1,
    kEyeTest = 2,
    kAlignmentTest = 4,
};

// A candidate must pass selected, then be unexplained by the faces already listed, then pass runs;
// failing any of the three uses up nothing of the run limit. The search is a member pointer, so it
// follows a replaced table.
struct PassRule {
    CandidateFaceSearch FaceEyeSearches::*search;
    std::int32_t angleOffset;
    bool (*selected)(const Candidate&);
    int coverage;
    float minimumScore;
    bool (*runs)(const Candidate&);
};

// Small candidates and those with little skin need more score: with s 0.2 the score must reach
// 0.65, and with k 35 it must exceed 1.6. RunPass1 then asks 2.5 of that second kind, so a score
// of 2.0 is selected but not searched.
bool SelectPass1(const Candidate& c) {
    return c.q >= 0.35f && (c.s >= 0.25f || c.q >= 0.65f) &&
           (c.k >= 40 || (c.k >= 30 && c.q > 1.6f));
}
bool RunPass1(const Candidate& c) {
    return c.k >= 40 || c.q >= 2.5f;
}
bool SelectStrong(const Candidate& c) {
    return c.q >= 1.85f;
}
bool RunPass2(const Candidate& c) {
    return c.k >= 40 || (c.q > 4.5f && c.k > 20);
}
bool RunPass4(const Candidate& c) {
    return c.q > 3.75f && c.k > 83 && c.s < 0.63f;
}
bool SelectPass6(const Candidate& c) {
    return c.q >= 1.85f || (c.s < 0.63f && c.q >= 1.41f && c.k >= 90 && c.a2 >= 4.0f) ||
           (c.s <= 1.0f && c.q >= 1.65f && c.k >= 90 && c.a1 >= 6.0f && c.a2 >= 8.0f) ||
           (c.s <= 0.9f && c.q >= 1.6f && c.k >= 70 && c.a2 >= 5.0f);
}
bool SelectPass7(const Candidate& c) {
    return (c.s <= 1.26f && c.q >= 4.0f && c.k >= 60) ||
           (c.s <= 0.9f && c.q >= 2.8f && c.k >= 80) || (c.s <= 1.0f && c.q >= 3.39f && c.k >= 75);
}
bool RunPass6(const Candidate& c) {
    return c.k >= 40 || (c.q > 4.0f && c.k > 20) || (c.q > 2.5f && c.s < 0.6f);
}
bool SelectPass8(const Candidate& c) {
    return (c.s < 0.23f && c.q >= 1.9f) || (c.s < 0.63f && c.q >= 2.1f) || c.q >= 2.8f;
}
bool RunPass8(const Candidate& c) {
    return c.k >= 80;
}

// Passes 1-4 then 6-8; pass 5 (the recheck of every face) runs between them.
const PassRule kPassesBefore[] = {
    {&FaceEyeSearches::byImageSize, 0, SelectPass1, kNoCoverage, 0, RunPass1},
    {&FaceEyeSearches::byEyeSize, 15, SelectStrong, kBoxTest, 250, RunPass2},
    {&FaceEyeSearches::tiltedByEyeSize, 0, SelectStrong, kBoxTest, 250, RunPass2},
    {&FaceEyeSearches::byEyeSize, -15, SelectStrong, kBoxTest, 250, RunPass4},
};
const PassRule kPassesAfter[] = {
    {&FaceEyeSearches::frontalDetector, 0, SelectPass6, kEyeTest | kBoxTest | kAlignmentTest, 0,
     RunPass6},
    {&FaceEyeSearches::frontalDetector, 15, SelectPass7, kEyeTest | kBoxTest | kAlignmentTest, 0,
     RunPass6},
    {&FaceEyeSearches::secondDetector, 0, SelectPass8, kEyeTest | kBoxTest, 150, RunPass8},
};

bool Explains(const SFCOMFaceEye& f, const Candidate& c, int tests, float minimumScore) {
    const float cx = (f.left + f.right) / 2, cy = (f.top + f.bottom) / 2;
    // With scale 0.5, h is 30: the box test takes candidates up to 30 pixels from the face centre
    // on each axis, and the eye test those less than 12.9 pixels from an expected eye.
    const float h = 15 / f.scale;
    if (!(f.score >= minimumScore)) return false;
    if ((tests & kBoxTest) && !(cx - h <= c.x && c.x <= cx + h && cy - h <= c.y && c.y <= cy + h))
        return false;
    if (tests & kEyeTest) {
        const float reach = h * 43 / 100;
        const auto near = [&](const SFCOMFacePoint& e) {
            return std::sqrt((c.x - e.x) * (c.x - e.x) + (c.y - e.y) * (c.y - e.y)) < reach;
        };
        if (!near(f.expectedEyePos[0]) && !near(f.expectedEyePos[1])) return false;
    }
    if (tests & kAlignmentTest) {
        // The test reads the line between the face's two eyes. A face holding one eye has no
        // such line (its empty slot is no point of the picture): it does not explain the
        // candidate as part of an aligned pair, so the frontal search still looks for the face
        // that pairs it.
        if (f.eyeScore[0] == 0 || f.eyeScore[1] == 0) return false;
        const float t = float(f.angle) * 3.141592f / 180;
        const float vx = f.eyePos[1].x - f.eyePos[0].x, vy = f.eyePos[1].y - f.eyePos[0].y;
        const float cross = vx * std::sin(t) - vy * std::cos(t);
        // Zero means an eye line parallel to the face's direction, which passes; a nonzero cross
        // also guarantees a nonzero length for the division below.
        if (cross != 0) {
            const float cosine =
                (vx * std::cos(t) + vy * std::sin(t)) / std::sqrt(vx * vx + vy * vy);
            // The sine ignores which eye comes first; 0.8 lets the line lean about 53 degrees from
            // the face's angle.
            if (!(std::sqrt(1 - cosine * cosine) < 0.8f)) return false;
        }
    }
    return true;
}

struct DetectionRun {
    FcomInstance* instance;
    const FcomImageSet* rgbSet;
    const FcomImageSet* ySet;
    const SFCOMEyeList* eyes;
    SFCOMFaceEyeList* faces;
    std::uint8_t* buffer;
    FaceDetectorModel* model;
    std::int32_t counted = 0;

    // Coverage looks only at the faces present when the pass starts, so a face found for one
    // candidate does not keep later candidates of the same pass from their own search; the
    // refinement at the end settles the duplicates.
    FCOMError Pass(const PassRule& rule, std::int32_t* rotation) {
        const std::int32_t present = faces->count;
        for (std::int32_t i = 0; i < eyes->count; ++i) {
            const Candidate c = Read(eyes->items[i]);
            if (!rule.selected(c)) continue;
            bool covered = false;
            if (rule.coverage != kNoCoverage)
                for (std::int32_t f = 0; f < present && !covered; ++f)
                    covered = Explains(faces->items[f], c, rule.coverage, rule.minimumScore);
            if (covered || counted >= kCountedRunLimit || !rule.runs(c)) continue;
            const FCOMError result =
                (g_searches.*rule.search)(instance, rgbSet, ySet, eyes, i, faces, kFaceWindowSide,
                                          rotation, buffer, model, rule.angleOffset);
            if (result != kFcomSuccess) return result;
            ++counted;
        }
        return faces->count > 0 ? refineFaceEyeList(faces, eyes) : kFcomSuccess;
    }

    FCOMError Recheck() {
        // The count is taken first, so faces that the searches append are not rechecked in turn.
        const std::int32_t present = faces->count;
        for (std::int32_t f = 0; f < present; ++f) {
            // A copy, since the search receives the list itself and may change the item.
            const SFCOMFaceEye face = faces->items[f];
            const FCOMError result = g_searches.recheck(
                instance, rgbSet, ySet, std::int32_t((face.left + face.right) / 2),
                std::int32_t((face.top + face.bottom) / 2), double(face.score), faces,
                kFaceWindowSide, buffer, model, face.scale, face.angle);
            if (result != kFcomSuccess) return result;
        }
        return refineFaceEyeList(faces, eyes);
    }
};

// Steps two on in the cycle of four values, so 1 gives 3 and 3 gives 1; -1 comes back when pass 1
// left no value from 0 to 3.
std::int32_t ExcludedRotationOf(std::int32_t locked) {
    switch (locked) {
        case 0:
            return 2;
        case 1:
            return 3;
        case 2:
            return 0;
        case 3:
            return 1;
        default:
            return -1;
    }
}

}  // namespace

FaceEyeSearches DefaultFaceEyeSearches() {
    return {searchFaceByImageSize,        searchFaceByEyeSize,           searchTiltedFaceByEyeSize,
            searchFaceWithSecondDetector, searchFaceWithFrontalDetector, recheckFaceAround};
}

// Copies the table, so the caller's need not outlive the call; null brings back the defaults.
void SetFaceEyeSearches(const FaceEyeSearches* searches) {
    g_searches = searches ? *searches : DefaultFaceEyeSearches();
}

FCOMError iFace_FCOM_DetectFaceEye(FcomInstance* instance, const FcomImageSet* rgbSet,
                                   const FcomImageSet* ySet, const SFCOMEyeList* eyes,
                                   SFCOMFaceEyeList* faces) {
    FCOMImageList yList{};
    if (ySet) yList = FCOMImageList{ySet->count, 0, ySet->images};
    if (!ySet || !CurrentFaceLibraryServices().checkImageList(&yList) || !instance || !faces ||
        !eyes || (eyes->count != 0 && !eyes->items))
        return kFcomFaceEyeInvalid;
    const FCOMError init = iFace_FCOM_InitFaceEyeList(faces);
    if (init != kFcomSuccess) return init;
    // Success with an allocated, empty list: the caller has to release it here as well.
    if (eyes->count <= 0) return kFcomSuccess;
    auto* buffer = static_cast<std::uint8_t*>(DetectAlloc(kFaceEyeWorkBufferBytes));
    if (!buffer) {
        iFace_FCOM_ReleaseFaceEyeList(instance, faces);
        return kFcomPlainOutOfMemory;
    }
    FaceDetectorModel model;
    InitFaceDetectorModel(&model);

    DetectionRun run{instance, rgbSet, ySet, eyes, faces, buffer, &model};
    // Pass 1 gets locked to write to; its value then decides excluded, one variable that the later
    // passes share by pointer.
    std::int32_t locked = -1, excluded = -1;
    FCOMError result = run.Pass(kPassesBefore[0], &locked);
    if (result == kFcomSuccess) {
        excluded = ExcludedRotationOf(locked);
        for (std::size_t p = 1; p < std::size(kPassesBefore) && result == kFcomSuccess; ++p)
            result = run.Pass(kPassesBefore[p], &excluded);
    }
    if (result == kFcomSuccess) result = run.Recheck();
    for (std::size_t p = 0; p < std::size(kPassesAfter) && result == kFcomSuccess; ++p)
        result = run.Pass(kPassesAfter[p], &excluded);
    DetectFree(buffer);
    if (result != kFcomSuccess) {
        iFace_FCOM_ReleaseFaceEyeList(instance, faces);
        return result;
    }
    // Done after the last refinement; -15 becomes 345.
    for (std::int32_t i = 0; i < faces->count; ++i)
        if (faces->items[i].angle < 0) faces->items[i].angle += 360;
    // Needs the final eye positions, which the last refinement copied from the candidates; it can
    // leave an empty list, which still counts as success.
    RemoveFacesOnRedThings(faces, eyes);
    return kFcomSuccess;
}

}  // namespace irisweep
