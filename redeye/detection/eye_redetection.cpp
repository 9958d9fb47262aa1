// The re-detection driver and its three passes over face crops of level 0.
#include "detection/eye_redetection.h"

#include <cmath>
#include <cstring>

#include "detection/iFcomFaceEyeList.h"
#include "detection/iFcomMultiReso.h"
#include "detection/rgb_access.h"
#include "support/detect_memory.h"
#include "support/detect_support.h"

namespace irisweep {
namespace {

using mask::FaceCandidate;

constexpr const char* kFile = "iFcomMaskImage";
constexpr const char* kPassFailure = "createSFCOMEyeMaskList";
constexpr std::int32_t kEyeClassifierKind = 3;

// Face lists use the same layout as candidate lists: the last node holds no face, and the loops
// stop on it.
bool IsEnd(const FaceCandidate* node) {
    return node->next == nullptr;
}

// The working sizes a crop is scanned at, in this order.
enum class StageSize : std::int32_t { k160 = 160, k200 = 200, k240 = 240, k120 = 120 };
// The order matters because the stage rules read the eyes that earlier stages have merged. 120
// comes last, so in the brightened pass it serves only faces that the larger sizes left without
// two eyes.
constexpr StageSize kStageOrder[] = {StageSize::k160, StageSize::k200, StageSize::k240,
                                     StageSize::k120};

// What distinguishes the three passes.
struct PassRules {
    // Asked once per face, just before its crop is scanned, so it sees changes that earlier crops
    // of the same pass have merged into the face.
    bool (*selects)(const FaceCandidate& face);
    // Whether a stage runs for a face of the given crop size, as the pass's merges left it.
    bool (*runsStage)(StageSize stage, const FaceCandidate& face, std::int32_t size);
    // Receives the head of the face list, not just the face whose crop was scanned.
    void (*merge)(FaceCandidate* first, const SFCOMCandidateNode* candidates);
    std::int32_t verifyMode;
    bool brightened;  // the first pass's keep-better rules
};

bool AllFaces(const FaceCandidate&) {
    return true;
}

// Two eyes of fair score and plausible size: the first pass leaves such a face after its first
// stage.
bool LooksGood(const FaceCandidate& f) {
    // The eye scales are judged relative to the face: at a face scale of 0.1 both eyes need a
    // scale of at least 0.2. A score of exactly 0.62 is not enough.
    return f.eyeKind == kFaceEyeBoth && f.eyeScale[0] / f.scale >= 2.0f &&
           f.eyeScale[1] / f.scale >= 2.0f && f.eyeScore[0] > 0.62f && f.eyeScore[1] > 0.62f;
}

// A face with two weak eyes gets 160 and 200 only, while one that still lacks an eye goes on to
// 240 and, if its crop is large enough, to 120.
bool BrightenedStage(StageSize stage, const FaceCandidate& f, std::int32_t size) {
    switch (stage) {
        case StageSize::k160:
            return true;
        case StageSize::k200:
            return !LooksGood(f);
        case StageSize::k240:
            return f.eyeKind != kFaceEyeBoth;
        case StageSize::k120:
            // The crop side follows from the face scale: 0.25 gives 121 and passes, 0.5 gives 61
            // and does not.
            return size > 100 && f.eyeKind != kFaceEyeBoth;
    }
    return false;
}

// Unlike in the brightened pass, 240 is not used, and 120 depends on the crop size alone, so a
// large face with both eyes known is scanned at 160 and 120.
bool RecolouredStage(StageSize stage, const FaceCandidate& f, std::int32_t size) {
    switch (stage) {
        case StageSize::k160:
            return true;
        case StageSize::k200:
            return f.eyeKind != kFaceEyeBoth;
        case StageSize::k240:
            return false;
        case StageSize::k120:
            return size > 100;
    }
    return false;
}

constexpr PassRules kBrightenedPass{AllFaces, BrightenedStage, mergeEyeCandidates,
                                    kEyeVerifyKeepPoints, true};
// Differs from the tinted pass only in the faces selected and in leaving accepted eye points where
// they are.
constexpr PassRules kDarkPupilPass{SelectedForDarkPupils, RecolouredStage,
                                   mergeRecolouredEyeCandidates, kEyeVerifyKeepPoints, false};
constexpr PassRules kTintedPass{SelectedForTint, RecolouredStage, mergeRecolouredEyeCandidates,
                                kEyeVerifyMovePoints, false};

// The crop of a face: side trunc(30 / scale + 1) with its top-left corner in level 0.
struct FaceCrop {
    // The corner may be negative for a face near the border, so it must not index level 0
    // directly; CopyCrop gets the level's size along with it.
    std::int32_t size, x0, y0;
};

// false for a face whose scale or centre gives no usable crop.
bool CropOf(const FaceCandidate& f, FaceCrop* crop) {
    // A scale of 0.25 gives a side of 121; with the centre at 200 the corner is 200 - 60.5 =
    // 139.5, cut to 139.
    const float side = 30 / f.scale + 1;
    // The comparisons are negated so that NaN fails them too, and a scale of 0 fails as an
    // infinite side. The limits keep the integer conversions below in range.
    if (!(side >= 1 && side <= 65536) || !(std::fabs(f.centerX) < 1e6f) ||
        !(std::fabs(f.centerY) < 1e6f))
        return false;
    crop->size = std::int32_t(side);
    const float half = float(crop->size) / 2;
    crop->x0 = std::int32_t(f.centerX - half);
    crop->y0 = std::int32_t(f.centerY - half);
    return true;
}

// One stage: the crop resized to the stage's size, scanned near the eyes, the candidates mapped
// back to level 0 and merged into the faces.
FCOMError RunStage(StageSize stage, const FcomImage& crop, const FaceCrop& at, FaceCandidate* first,
                   const FaceCandidate& f, const RedEyeClassifiers* cascade,
                   const PassRules& rules) {
    // z is stage pixels per level-0 pixel, about 1.32 for stage 160 and a crop of 121. Multiplying
    // leads into the resized crop, dividing leads back.
    const float z = float(std::int32_t(stage)) / float(at.size);
    FcomImage resized{};
    FCOMError error = ResizeQOROUcharImage(&crop, z, &resized);
    if (error != kFcomSuccess) return error;
    const std::int32_t w = resized.width;
    float points[4];
    float margin = float(w / 2);
    // A frontal face is searched a quarter of the width around each expected eye. For a side face
    // both points are the middle and the margin is half the width, so the search can span the
    // whole crop.
    if (f.profile == 0) {
        for (int i = 0; i < 2; ++i) {
            // The corner is subtracted before scaling: an expected x of 170 with the corner at 139
            // is 31 crop pixels, or 40 at z = 1.32 after truncation.
            points[2 * i] = float(std::int32_t((f.expectX[i] - float(at.x0)) * z));
            points[2 * i + 1] = float(std::int32_t((f.expectY[i] - float(at.y0)) * z));
        }
        margin = float(w / 4);
    } else {
        points[0] = points[1] = points[2] = points[3] = float(w / 2);
    }
    SFCOMCandidateNode* found = nullptr;
    error = detectCandidatesNearPoints(&resized, cascade, &found, points[0], points[1], points[2],
                                       points[3], margin);
    if (error == kFcomSuccess) {
        // A successful scan must return at least an end node, since found is dereferenced without
        // a null test.
        for (SFCOMCandidateNode* d = found; d->next; d = d->next) {
            // The hit was found at one fixed size, so the stage's zoom becomes its scale relative
            // to level 0. The merge compares it with other sizes' results and needs scale and
            // position in level-0 terms.
            d->scale = z;
            d->x = d->x / z + float(at.x0);
            d->y = d->y / z + float(at.y0);
        }
        // A lone end node means nothing was found, and the faces stay as they are.
        if (found->next) rules.merge(first, found);
    }
    // Reached after success and failure alike; freeCandidateNodes accepts the null that found may
    // still be. The merge must not keep pointers into this list.
    freeCandidateNodes(found);
    FreeFcomImageData(&resized);
    return error;
}

// The stages of one face over its crop.
FCOMError ScanFace(const FcomImage& level0, const RgbAccess& rgb, FaceCandidate* first,
                   FaceCandidate& f, const RedEyeClassifiers* cascade, const PassRules& rules) {
    FaceCrop at{};
    // An unusable crop is not an error: the face keeps its eyes and the pass goes on with the next
    // one.
    if (!CropOf(f, &at)) return kFcomSuccess;
    auto* pixels = static_cast<std::uint8_t*>(
        DetectAllocZero(std::size_t(at.size) * std::size_t(at.size) * 3));
    if (!pixels) return kFcomPlainOutOfMemory;
    CopyCrop(rgb, level0.width, level0.height, at.x0, at.y0, at.size, pixels);
    // The record only borrows pixels, as interleaved RGB with rows of 3 x size bytes, so it must
    // not be used after the buffer is freed below.
    const FcomImage crop{at.size, at.size,           3 * at.size,   3,
                         pixels,  kFCOMDataTypeByte, kFcomOrderRgb, kFcomColorRgb};
    FCOMError error = kFcomSuccess;
    for (StageSize stage : kStageOrder) {
        // Asked anew before each stage, because the merge in RunStage may have changed the eyes of
        // f, which is itself a node of the list.
        if (!rules.runsStage(stage, f, at.size)) continue;
        error = RunStage(stage, crop, at, first, f, cascade, rules);
        // Leaves the loop instead of returning, so that the crop buffer is still freed.
        if (error != kFcomSuccess) break;
    }
    DetectFree(pixels);
    return error;
}

// A list of copies of every face of first, in order, with its end node; null without memory.
FaceCandidate* CopyFaceList(const FaceCandidate* first) {
    FaceCandidate* copy = nullptr;
    FaceCandidate* last = nullptr;
    // The loop has no condition of its own because the end node needs a counterpart too. That one
    // is allocated and linked, then returned without data, so it stays zeroed.
    for (const FaceCandidate* f = first;; f = f->next) {
        auto* node = static_cast<FaceCandidate*>(DetectAllocZero(sizeof(FaceCandidate)));
        if (!node) {
            FreeFaceCandidates(copy);
            return nullptr;
        }
        if (last) {
            // Linking comes before the data copy, so a later failed allocation can release all
            // earlier nodes through copy. copyFaceCandidateData leaves the links alone.
            node->prev = last;
            last->next = node;
        } else {
            copy = node;
        }
        last = node;
        if (IsEnd(f)) return copy;
        copyFaceCandidateData(*f, node);
    }
}

FCOMError RunPass(FcomImage* level0, FaceCandidate** faces, const RedEyeClassifiers* cascade,
                  const BoostedClassifier* eyeClassifier, const PassRules& rules) {
    RgbAccess rgb{};
    if (!faces || !*faces || !level0 || !GetRgbAccess(*level0, &rgb)) return kFcomMaskInvalid;
    // The snapshot must be taken before the first scan, as the merges and the verification work
    // directly on *faces.
    FaceCandidate* before = CopyFaceList(*faces);
    if (!before) return kFcomPlainOutOfMemory;
    FCOMError error = kFcomSuccess;
    // Faces are scanned one after another on the same list, so a merge from one crop is already
    // visible when the next face is selected.
    for (FaceCandidate* f = *faces; error == kFcomSuccess && !IsEnd(f); f = f->next)
        if (rules.selects(*f)) error = ScanFace(*level0, rgb, *faces, *f, cascade, rules);
    if (error == kFcomSuccess)
        error = verifyFaceEyes(level0, faces, eyeClassifier, cascade, rules.verifyMode);
    // On failure the caller keeps and still owns the partly changed list; only the snapshot is
    // freed.
    if (error != kFcomSuccess) {
        FreeFaceCandidates(before);
        return error;
    }
    // Faces are paired by centre, within one pixel each way, and not by position in the list,
    // since the verification may have removed some. A snapshot face without a partner keeps its
    // old eyes.
    for (FaceCandidate* n = before; !IsEnd(n); n = n->next)
        for (const FaceCandidate* o = *faces; !IsEnd(o); o = o->next)
            if (std::fabs(o->centerX - n->centerX) <= 1.0f &&
                std::fabs(o->centerY - n->centerY) <= 1.0f)
                KeepBetterEyes(n, *o, rules.brightened);
    // The snapshot, now holding the better eyes, replaces the worked list. No face is lost by a
    // pass, but pointers to the former nodes are invalid afterwards.
    FreeFaceCandidates(*faces);
    *faces = before;
    return kFcomSuccess;
}

// Eye i of after taken into before (the second eye for i = 1, the first for i = 0).
void TakeBetterEye(FaceCandidate* before, const FaceCandidate& after, int i, bool brightened) {
    const std::int32_t lacking = i == 1 ? kFaceEyeSlot0 : kFaceEyeSlot1;  // holds the other only
    const std::int32_t gaining = i == 1 ? kFaceEyeSlot1 : kFaceEyeSlot0;  // holds this one only
    // Either before holds only the other eye and after has this one, or neither is marked as
    // holding only the other and the higher score wins. A tie keeps the old eye. In the brightened
    // pass a small eye yields regardless of score: at face scale 0.1, an eye of scale 0.19 scoring
    // 0.9 gives way to one scoring 0.5.
    const bool applies = (before->eyeKind == lacking &&
                          (after.eyeKind == kFaceEyeBoth || after.eyeKind == gaining)) ||
                         (before->eyeKind != lacking && after.eyeKind != lacking &&
                          (before->eyeScore[i] < after.eyeScore[i] ||
                           (brightened && before->eyeScale[i] / before->scale < 2.05f)));
    if (!applies) return;
    // Must follow the test above, which still needs the old kind. The other eye's data remain, so
    // the face now has two.
    if (before->eyeKind == lacking) before->eyeKind = kFaceEyeBoth;
    // The eye's fields are taken over together, so that point, scores and scale describe the same
    // detection.
    before->eyeX[i] = after.eyeX[i];
    before->eyeY[i] = after.eyeY[i];
    before->eyeScore[i] = after.eyeScore[i];
    before->eyeValueA[i] = after.eyeValueA[i];
    before->eyeValueB[i] = after.eyeValueB[i];
    before->eyeScale[i] = after.eyeScale[i];
    before->eyeChecked[i] = after.eyeChecked[i];
    before->patchOnly[i] = brightened ? 0 : after.patchOnly[i];
    // A side face that gained the eye it was not showing is frontal now.
    const std::int32_t sideShowingOther = i == 1 ? 90 : -90;
    // With profile 0, RunStage aims at the expected points instead of the crop's middle, so this
    // eye's point has to be taken over along with the reset.
    if (brightened && before->profile == sideShowingOther) {
        before->profile = 0;
        before->expectX[i] = after.expectX[i];
        before->expectY[i] = after.expectY[i];
    }
}

// The eye score and scale the selections read: the present eye's, the stronger eye's of a
// two-eyed face, zeros for an eyeless one.
void SelectionEye(const FaceCandidate& f, float* e, float* c) {
    *e = *c = 0;
    // The kind itself serves as the array index, which relies on the two slot constants being 0
    // and 1.
    if (f.eyeKind == kFaceEyeSlot0 || f.eyeKind == kFaceEyeSlot1) {
        *e = f.eyeScore[f.eyeKind];
        *c = f.eyeScale[f.eyeKind];
    } else if (f.eyeKind == kFaceEyeBoth) {
        // Equal scores choose eye 0.
        const int i = f.eyeScore[1] > f.eyeScore[0] ? 1 : 0;
        *e = f.eyeScore[i];
        *c = f.eyeScale[i];
    }
}

bool Selected(const FaceCandidate& f, float scoreLimit) {
    float e = 0, c = 0;
    SelectionEye(f, &e, &c);
    const float r = 15 / f.scale;
    // r is about half the crop side. At scale 0.3 it is 50, which passes 37 but not 52, so an eye
    // score of at least 1.4 is needed. An eyeless face has e = 0 and c = 0 and therefore needs a
    // face score of 47 and r of 52. The caller's limit matters only for a one-eyed face with a
    // scale above 0.245 and an eye scale of 1 or more.
    return f.profile == 0 && (f.faceScore >= 47 || e >= 1.5f) && r >= 37 &&
           (f.eyeKind == kFaceEyeBoth || f.scale <= 0.245f || e >= scoreLimit || c < 1.0f) &&
           (r >= 52 || e >= 1.4f);
}

// The cascade (kinds 0 to 2) and the eye classifier (kind 3); false when one cannot be had
// (those that were are still to be freed).
bool LoadClassifiers(RedEyeClassifiers* cascade, BoostedClassifier** eye) {
    bool all = true;
    for (std::int32_t k = 0; k < 3; ++k) {
        cascade->stage[k] = LoadBoostedClassifier(k);
        // Loading continues after a failure, so the stages before and after a missing one may be
        // set; FreeClassifiers skips the null ones.
        all = all && cascade->stage[k];
    }
    *eye = LoadBoostedClassifier(kEyeClassifierKind);
    return all && *eye;
}

// Frees the four classifiers (null entries allowed).
void FreeClassifiers(RedEyeClassifiers* cascade, BoostedClassifier* eye) {
    for (BoostedClassifier*& stage : cascade->stage)
        if (stage) FreeBoostedClassifier(stage);
    if (eye) FreeBoostedClassifier(eye);
}

// The list's items go; with no instance to name the release still happens, so that the fresh
// area of the write-back does not leave the old one behind.
void ReleaseItems(FcomInstance* instance, SFCOMFaceEyeList* list) {
    FcomInstance none{};
    iFace_FCOM_ReleaseFaceEyeList(instance ? instance : &none, list);
}

FCOMError Invalid(FcomInstance* instance, const char* message) {
    ReportFCOMError(instance, kFcomMaskInvalid, kFile, message);
    return kFcomMaskInvalid;
}

// The argument checks of the driver; 0 or kFcomMaskInvalid after its report.
FCOMError CheckArguments(FcomInstance* instance, const FcomImage* source,
                         const FcomImageSet* rgbSet, const SFCOMFaceEyeList* list) {
    // This check comes first because the following ones read the fields of source.
    if (ValidateFCOMImage(source) != kFcomSuccess)
        return Invalid(instance, "[in_SrcImage] is invalid.");
    if (source->channels != 3 || source->colorCode != kFcomColorRgb)
        return Invalid(instance, "[in_SrcImage] is not RGB image.");
    if (source->dataOrder != kFcomOrderRgb && source->dataOrder != kFcomOrderRgbPlanes)
        return Invalid(instance, "[in_SrcImage->dataOrder] is invalid.");
    if (source->dataType != kFCOMDataTypeByte)
        return Invalid(instance, "[in_SrcImage->dataType] is not kFCOMDataTypeByte.");
    if (!rgbSet) return Invalid(instance, "[in_RGBImage] is NULL.");
    // The pixel operations work on the planes of an 8-bit RGB level 0.
    if (rgbSet->count <= 0 || !rgbSet->scales || !rgbSet->images ||
        ValidateFCOMImage(&rgbSet->images[0]) != kFcomSuccess ||
        rgbSet->images[0].dataOrder != kFcomOrderRgbPlanes || rgbSet->images[0].channels != 3 ||
        rgbSet->images[0].dataType != kFCOMDataTypeByte)
        return Invalid(instance, "[in_RGBImage] is invalid.");
    // Only the list pointer is checked here. The caller looks at items after the count, as an
    // empty list may have none.
    if (!list) return Invalid(instance, "[in_FaceEyeList] is NULL.");
    return kFcomSuccess;
}

}  // namespace

// The limit of 1.6 is far stricter than the 0.5 of the tinted pass for a one-eyed face whose size
// and eye scale do not already admit it.
bool SelectedForDarkPupils(const FaceCandidate& face) {
    return Selected(face, 1.6f);
}

bool SelectedForTint(const FaceCandidate& f) {
    if (!Selected(f, 0.5f)) return false;
    // A face with one eye or none needs nothing beyond Selected; the conditions below restrict
    // two-eyed faces.
    if (f.eyeKind != kFaceEyeBoth) return true;
    // A two-eyed face must be large and have a weak eye, and the larger it is, the less weak that
    // eye must be. Scores of 0.9 and 0.6 do not qualify at scale 0.1, but they do at 0.06.
    return (f.scale <= 0.065f && (f.eyeScore[0] <= 1.0f || f.eyeScore[1] <= 1.0f)) ||
           (f.scale <= 0.125f && (f.eyeScore[0] <= 0.5f || f.eyeScore[1] <= 0.5f));
}

// Each eye is judged separately, so the result may combine one eye from before with the other from
// after.
void KeepBetterEyes(FaceCandidate* before, const FaceCandidate& after, bool brightened) {
    TakeBetterEye(before, after, 1, brightened);
    TakeBetterEye(before, after, 0, brightened);
}

// Changes no pixels itself: the windows must be brightened before the call, and restoring them is
// left to the caller.
FCOMError reDetectBrightenedFaces(FcomImage* level0, FaceCandidate** faces,
                                  const RedEyeClassifiers* cascade,
                                  const BoostedClassifier* eyeClassifier) {
    return RunPass(level0, faces, cascade, eyeClassifier, kBrightenedPass);
}

FCOMError reDetectDarkPupilFaces(FcomImage* level0, FaceCandidate** faces,
                                 const RedEyeClassifiers* cascade,
                                 const BoostedClassifier* eyeClassifier) {
    return RunPass(level0, faces, cascade, eyeClassifier, kDarkPupilPass);
}

FCOMError reDetectTintedFaces(FcomImage* level0, FaceCandidate** faces,
                              const RedEyeClassifiers* cascade,
                              const BoostedClassifier* eyeClassifier) {
    return RunPass(level0, faces, cascade, eyeClassifier, kTintedPass);
}

FCOMError reDetectInFaces(FcomImageSet* rgbSet, FaceCandidate** faces,
                          const RedEyeClassifiers* cascade) {
    FcomImage* level0 = &rgbSet->images[0];
    // Taken before any window is changed; the restores below all draw on this copy.
    std::uint8_t* saved = saveImagePlanes(*faces, level0);
    if (!saved) return kFcomPlainOutOfMemory;
    // The driver's own copy of this classifier is not passed in, so this one is loaded here and
    // freed below.
    BoostedClassifier* eyeClassifier = LoadBoostedClassifier(kEyeClassifierKind);
    if (!eyeClassifier) {
        DetectFree(saved);
        return kFcomPlainOutOfMemory;
    }
    FCOMError error = kFcomSuccess;
    if (checkFacesNeedReDetection(*faces) == 1) {
        brightenFaceWindows(*faces, level0);
        error = reDetectBrightenedFaces(level0, faces, cascade, eyeClassifier);
        // Runs after a failed pass as well. Without it the dark-pupil painting would start from
        // brightened pixels.
        restoreFaceWindows(*faces, saved, level0);
    }
    // This pass does not depend on the check above: it runs when the painting answers 1, even if
    // the brightened pass was skipped. The error is tested first, so nothing is painted after a
    // failure.
    if (error == kFcomSuccess && paintDarkPixelsRed(*faces, level0) == 1) {
        error = reDetectDarkPupilFaces(level0, faces, cascade, eyeClassifier);
        restoreFaceWindows(*faces, saved, level0);
    }
    if (error == kFcomSuccess) {
        // 1 means there are windows to scan and -1 is treated as lack of memory; other answers
        // skip the pass without an error.
        const std::int32_t tinted = tintFaceWindowsRed(*faces, level0);
        if (tinted == 1) {
            error = reDetectTintedFaces(level0, faces, cascade, eyeClassifier);
            restoreFaceWindows(*faces, saved, level0);
        } else if (tinted == -1) {
            error = kFcomPlainOutOfMemory;
        }
    }
    FreeBoostedClassifier(eyeClassifier);
    // Puts the saved planes back whichever passes ran or failed, so the caller gets level 0 back
    // unchanged. It must precede the freeing of saved.
    restoreImagePlanes(saved, level0);
    DetectFree(saved);
    return error;
}

FCOMError iFace_FCOM_ReDetectRedEye(FcomInstance* instance, const FcomImage* sourceImage,
                                    FcomImageSet* rgbSet, SFCOMFaceEyeList* list) {
    NotifyFCOMProgress(instance, 0, 100);
    FCOMError error = CheckArguments(instance, sourceImage, rgbSet, list);
    if (error != kFcomSuccess) return error;
    // An empty list succeeds before its items pointer is looked at, and without the closing
    // progress notice.
    if (list->count == 0) return kFcomSuccess;
    if (!list->items) return Invalid(instance, "[in_FaceEyeList->items] is NULL.");
    FaceCandidate* faces = nullptr;
    error = convertFaceEyeListToFaceCandidates(list, &faces);
    // The list's items are not released on this path, unlike in the later failures.
    if (error != kFcomSuccess) {
        ReportFCOMError(instance, error, kFile, "convertFaceEyeListToFaceCandidates");
        return error;
    }
    // Zeroed so that FreeClassifiers can tell the stages that were not loaded.
    RedEyeClassifiers cascade{};
    BoostedClassifier* eyeClassifier = nullptr;
    // Without the classifiers, or when the first look at the eyes fails, the items go and the
    // answer is the plain 10.
    if (!LoadClassifiers(&cascade, &eyeClassifier) ||
        verifyFaceEyes(&rgbSet->images[0], &faces, eyeClassifier, &cascade, kEyeVerifyMovePoints) !=
            kFcomSuccess) {
        // The verification is reached only with all four classifiers loaded, so this branch may
        // find some of them null.
        FreeClassifiers(&cascade, eyeClassifier);
        ReleaseItems(instance, list);
        FreeFaceCandidates(faces);
        return kFcomPlainOutOfMemory;
    }
    // The passes are skipped when the first verification leaves no face in need; the verified eyes
    // are still written back below.
    if (faces && checkFacesNeedReDetection(faces) == 1)
        error = reDetectInFaces(rgbSet, &faces, &cascade);
    FreeClassifiers(&cascade, eyeClassifier);
    // The faces list already holds the data, so the old items can go before the write-back makes
    // new ones. They go after a failed pass too, so the caller must not expect its former items
    // then.
    ReleaseItems(instance, list);
    if (error == kFcomSuccess) error = convertFaceCandidatesToFaceEyeList(instance, faces, list);
    // Done before the error test, so that the success and failure paths share it.
    FreeFaceCandidates(faces);
    if (error != kFcomSuccess) {
        ReportFCOMError(instance, error, kFile, kPassFailure);
        return error;
    }
    NotifyFCOMProgress(instance, 100, 100);
    // Works on the rewritten list, so the caller may get fewer faces than it passed in.
    RemoveEyelessFaces(list);
    return kFcomSuccess;
}

}  // namespace irisweep
