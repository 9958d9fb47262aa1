// The verification of eyes by rotated patches: ten small patches around an eye at growing zoom,
// turned to the face's angle, each scanned by the candidate cascade and by the eye classifier.
#include <cmath>
#include <cstring>

#include "detection/eye_redetection.h"
#include "support/detect_memory.h"
#include "support/detect_support.h"

namespace irisweep {
namespace {

using mask::FaceCandidate;

// Odd, so the patch has a middle pixel, index 15 of 0..30; VerifyEyeByPatches subtracts that 15
// from detection positions and must change with it.
constexpr std::int32_t kPatchSide = 31;
constexpr std::int32_t kPatchCount = 10;
// Zooms grow by a fourth root of two, doubling every four patches: ten of them run from 0.5 to
// about 2.38 times the eye's own scale.
constexpr float kZoomStart = 0.5f;
constexpr float kZoomStep = 1.1892071f;
constexpr float kDegrees = 3.141592f / 180.0f;
constexpr std::int32_t kHitReach = 9;  // eye-classifier offsets -9..9 around the window at 9

// Face lists close with an end node that holds no face, so a list is empty when its first node has
// no next. The node must not be null.
bool IsEnd(const FaceCandidate* node) {
    return node->next == nullptr;
}

FaceCandidate* FirstOf(FaceCandidate* node) {
    while (node && node->prev) node = node->prev;
    return node;
}

float RoundAway(float v) {
    return std::round(v);  // std::round takes halves away from zero
}

// 0, -1, 1, -2, 2, ... for k = 0, 1, 2, ...
std::int32_t AlternatingOffset(std::int32_t k) {
    // For odd k, k + 1 is even and the division is exact: k = 3 gives -2, k = 4 gives 2. The 19
    // values k = 0..18 therefore cover -9..9 once each.
    return k % 2 ? -(k + 1) / 2 : k / 2;
}

// What the patches of one eye answered.
struct PatchResponses {
    // The counts gate the eye's acceptance and also weight the two centres against each other;
    // hitScoreSum is the divisor of the hits' own centre.
    std::int32_t hits = 0;
    float hitScoreSum = 0;
    std::int32_t detections = 0;
    float w = 0, wx = 0, wy = 0;  // cascade scores and score-weighted positions
    // hitEnd is the blank node the next hit will fill, so the list is one node longer than hits
    // and walks over it stop where next is null.
    PatchHit* hitList = nullptr;
    PatchHit* hitEnd = nullptr;

    // Frees the whole list on any return from VerifyEyeByPatches, including the early ones after a
    // failed patch.
    ~PatchResponses() { FreePatchHits(hitList); }
};

// Fills the blank end node and hangs a fresh blank behind it. The allocation comes first, so a
// failure leaves the list and the totals as they were.
FCOMError AddHit(PatchResponses* r, float x, float y, float zoom, float score, std::int32_t eye) {
    PatchHit* node = r->hitEnd;
    PatchHit* next = nullptr;
    const FCOMError error = newPatchHit(&next);
    if (error != kFcomSuccess) return error;
    node->x = x;
    node->y = y;
    node->zoom = zoom;
    node->score = score;
    node->eye = eye;
    // Hits are numbered from 1 across all patches of the eye, since r outlives the single patch.
    node->number = r->hits + 1;
    node->next = next;
    next->prev = node;
    r->hitEnd = next;
    r->hits += 1;
    r->hitScoreSum += score;
    return kFcomSuccess;
}

// The cascade's detections and the eye classifier's hits of one patch.
FCOMError RespondToPatch(const FcomImage& patch, const RedEyeClassifiers* cascade,
                         const BoostedClassifier* eyeClassifier, float zoom, float c, float s,
                         std::int32_t eye, PatchResponses* r) {
    SFCOMCandidateNode* found = nullptr;
    FCOMError error = scanPatchForRedEyes(&patch, cascade, &found);
    if (error != kFcomSuccess) return error;
    // The last node is the blank end of the candidate list, so an empty scan still gives one node
    // and adds nothing here.
    for (const SFCOMCandidateNode* d = found; d->next; d = d->next) {
        r->detections += 1;
        // Positions are weighted by score in patch pixels; the division by w waits until all ten
        // patches are summed.
        r->w += d->score;
        r->wx += d->x * d->score;
        r->wy += d->y * d->score;
    }
    freeCandidateNodes(found);
    FcomImage features{};
    error = makeFeaturePlanes(&patch, 0, &features);
    if (error != kFcomSuccess) return error;
    const std::int32_t positions = 2 * kHitReach + 1;
    // Both loop conditions test error, so a failure in the classifier or in AddHit ends the scan
    // but still reaches the release of the feature planes.
    for (std::int32_t i = 0; error == kFcomSuccess && i < positions; ++i) {
        const std::int32_t dy = AlternatingOffset(i);
        for (std::int32_t j = 0; error == kFcomSuccess && j < positions; ++j) {
            const std::int32_t dx = AlternatingOffset(j);
            std::int32_t result = kClassifierRejected;
            float v = 0;
            error = evalBlockClassifier(eyeClassifier, &features, kHitReach + dx, kHitReach + dy,
                                        &result, &v);
            if (error != kFcomSuccess || result != kClassifierAccepted) continue;
            // A patch pixel spans 1/zoom image pixels, so dividing gives image distances: dx = 3
            // at zoom 1.5 is 2 pixels. The rotation on the next line then turns them from the
            // patch's axes to the image's, with the same signs as resamplePlaneRotated uses.
            const float u = float(dx) / zoom, t = float(dy) / zoom;
            error = AddHit(r, u * c - t * s, t * c + u * s, zoom, v, eye);
        }
    }
    releaseFcomImage(&features);
    return error;
}

// Looks at eye e of f through the patches; *accepted tells the outcome. In the moving mode a
// weak accepted eye moves to the weighted centre of the responses.
FCOMError VerifyEyeByPatches(const FcomImage* level0, FaceCandidate* f, std::int32_t e,
                             const RedEyeClassifiers* cascade,
                             const BoostedClassifier* eyeClassifier, std::int32_t mode,
                             bool* accepted) {
    *accepted = false;
    // The sampling and the turning back of offsets both use this one angle; were they to differ,
    // the centres would point away from the responses.
    const float angle = PatchAngleOfRoll(f->roll);
    const float c = std::cos(angle * kDegrees), s = std::sin(angle * kDegrees);
    PatchResponses r;
    FCOMError error = newPatchHit(&r.hitList);
    if (error != kFcomSuccess) return error;
    r.hitEnd = r.hitList;
    float k = kZoomStart;
    for (std::int32_t n = 0; n < kPatchCount; ++n, k *= kZoomStep) {
        // The zoom follows the eye's own scale, so the classifiers see a found eye at ten sizes
        // around the one it was detected at.
        const float z = k * f->eyeScale[e];
        FcomImage* patch = nullptr;
        error = extractEyePatch(level0, angle, z, f->eyeY[e], f->eyeX[e], kPatchSide, kPatchSide,
                                &patch);
        if (error != kFcomSuccess) return error;
        error = RespondToPatch(*patch, cascade, eyeClassifier, z, c, s, e, &r);
        // Released before the error is looked at, so a failed patch does not leak.
        ReleaseEyePatch(patch);
        if (error != kFcomSuccess) return error;
    }
    const FPTPControl& v = GetFPTPControl();
    // Either count may reach its minimum, but both must exceed their floors. Failing this returns
    // kFcomSuccess with *accepted still false: a refused eye is an outcome, not an error.
    if (!((r.hits >= v.minHits || r.detections >= v.minDetections) && r.hits > v.hitFloor &&
          r.detections > v.detectionFloor))
        return kFcomSuccess;
    if (r.detections > 0) {
        // A zero score sum leaves its centre out instead of dividing by it.
        float hx = 0, hy = 0;
        // Centre of the hits, weighted by score, as an offset in image pixels from the eye's
        // present point.
        if (r.hitScoreSum != 0) {
            for (const PatchHit* h = r.hitList; h->next; h = h->next) {
                hx += h->x * h->score;
                hy += h->y * h->score;
            }
            hx /= r.hitScoreSum;
            hy /= r.hitScoreSum;
        }
        float mx = 0, my = 0;
        if (r.w != 0) {
            // Measured from the patch's middle pixel, then turned to the image's axes as the hits
            // were.
            const float px = r.wx / r.w - 15, py = r.wy / r.w - 15;
            mx = px * c - py * s;
            my = px * s + py * c;
        }
        // Each centre counts by its weight times its number of responses. With both weights 1, 30
        // hits centred at 1 and 10 detections centred at 3 give (30 + 30) / 40 = 1.5.
        const float hitWeight = v.hitWeight * float(r.hits);
        const float detectionWeight = v.detectionWeight * float(r.detections);
        const float total = hitWeight + detectionWeight;
        float dX = 0, dY = 0;
        if (total != 0) {
            dX = (hitWeight * hx + detectionWeight * mx) / total;
            dY = (hitWeight * hy + detectionWeight * my) / total;
        }
        // A centre too far from the eye means the responses belong to something else, and the eye
        // is refused. The reach shrinks as the face scale grows: 5.2 pixels at scale 0.1, 2.6 at
        // 0.2.
        const float reach = 0.52f / f->scale;
        if (std::fabs(dX) > reach || std::fabs(dY) > reach) return kFcomSuccess;
        // A second, eye-sized bound applied just below eye scale 1.95: at 1.5 the centre may lie 2
        // pixels off along either axis.
        const float eyeReach = 3 / f->eyeScale[e];
        if (f->eyeScale[e] < 1.95f && (std::fabs(dX) > eyeReach || std::fabs(dY) > eyeReach))
            return kFcomSuccess;
        // Eyes scoring 2.28 or more keep their detected point even in the moving mode; the
        // responses then only confirm them.
        if (mode == kEyeVerifyMovePoints && f->eyeScore[e] < 2.28f) {
            f->eyeX[e] += dX;
            f->eyeY[e] += dY;
        }
    }
    *accepted = true;
    return kFcomSuccess;
}

// Face f of the round; false when f was removed (*cursor then designates its successor).
FCOMError VerifyFace(FcomImage* level0, FaceCandidate** cursor, const RedEyeClassifiers* cascade,
                     const BoostedClassifier* eyeClassifier, std::int32_t mode, bool* removed) {
    // f is not to be touched once removeFaceCandidate has run on the cursor. Removal is reported
    // through *removed; the return value carries errors alone.
    FaceCandidate* f = *cursor;
    *removed = false;
    // Drops a two-eyed face without sampling when its scores are weak throughout and its scale is
    // above 1/6 (15 / scale < 90).
    if (f->eyeKind == kFaceEyeBoth && f->eyeScore[0] + f->eyeScore[1] < 0.6f && f->faceScore < 50 &&
        15 / f->scale < 90) {
        removeFaceCandidate(cursor);
        *removed = true;
        return kFcomSuccess;
    }
    for (std::int32_t e = 0; e < 2; ++e) {
        // A one-eyed kind is compared with the slot number itself, so kFaceEyeSlot0 and
        // kFaceEyeSlot1 must be 0 and 1.
        if (f->eyeKind != kFaceEyeBoth && f->eyeKind != e) continue;
        // An eye already judged keeps its place unexamined. The flag is set before the verdict, so
        // a second pass over the same node does not sample it again.
        if (f->eyeChecked[e] == 1) continue;
        f->eyeChecked[e] = 1;
        const float d = std::hypot(f->eyeX[e] - f->expectX[e], f->eyeY[e] - f->expectY[e]);
        // An eye skips the patches if it scores at least 1.9, is not marked patchOnly, and either
        // lies within a tenth of this limit of its expected point or scores 3.0. At scale 0.2 the
        // limit is 150 pixels and the tenth 15.
        const float limit = 30 / f->scale;
        bool accepted = f->eyeScore[e] >= 1.9f && f->patchOnly[e] != 1 &&
                        (d <= limit / 10 || f->eyeScore[e] >= 3.0f);
        if (!accepted) {
            const FCOMError error =
                VerifyEyeByPatches(level0, f, e, cascade, eyeClassifier, mode, &accepted);
            if (error != kFcomSuccess) return error;
        }
        if (accepted) continue;
        // Losing one of two eyes leaves the face with the other. If eye 0 goes, the kind becomes
        // kFaceEyeSlot1 and the loop still judges eye 1; if that fails too, the kind is no longer
        // both and the face is removed below.
        if (f->eyeKind == kFaceEyeBoth) {
            f->eyeKind = e == 0 ? kFaceEyeSlot1 : kFaceEyeSlot0;
            continue;
        }
        removeFaceCandidate(cursor);
        *removed = true;
        return kFcomSuccess;
    }
    return kFcomSuccess;
}

// The kind of a face that holds eye i alone.
std::int32_t KindWithOnly(std::int32_t i) {
    return i == 0 ? kFaceEyeSlot0 : kFaceEyeSlot1;
}

// Tries eye i of n again from the 25 points within two pixels of it; *succeeded when one try
// kept the face with that eye (n then takes the try's data, with eye i at its own point).
FCOMError RetryEye(FcomImage* level0, FaceCandidate* n, std::int32_t i,
                   const BoostedClassifier* eyeClassifier, const RedEyeClassifiers* cascade,
                   std::int32_t mode, bool* succeeded) {
    *succeeded = false;
    // Retries cost up to 25 full verifications, so they are kept for eyes whose scores were good:
    // a sum of 2.3 for a pair, or 1.5 for eye i alone.
    const bool strong = (n->eyeKind == kFaceEyeBoth && n->eyeScore[0] + n->eyeScore[1] >= 2.3f) ||
                        (n->eyeKind == KindWithOnly(i) && n->eyeScore[i] >= 1.5f);
    if (!strong) return kFcomSuccess;
    // Tries run from (-2, -2) row by row and stop at the first that keeps the eye, so the outcome
    // depends on this order, not on the best score.
    for (std::int32_t dy = -2; dy <= 2; ++dy)
        for (std::int32_t dx = -2; dx <= 2; ++dx) {
            // Each try gets its own list, because verification can change the eye kind, move
            // points or remove the face; n stays intact until a try succeeds.
            FaceCandidate* trial = makeSingleFaceCandidateList(*n);
            if (!trial) return kFcomPlainOutOfMemory;
            trial->eyeX[i] += float(dx);
            trial->eyeY[i] += float(dy);
            const FCOMError error =
                verifyEyesByPatches(level0, &trial, cascade, eyeClassifier, mode);
            // An end node in first place means the try lost the face. A face kept by the other eye
            // alone does not count as success for eye i.
            const bool kept = error == kFcomSuccess && !IsEnd(trial) &&
                              (trial->eyeKind == kFaceEyeBoth || trial->eyeKind == KindWithOnly(i));
            if (kept) {
                // The shift served just to find responses, so eye i returns to its original point
                // before the data is copied. The other eye keeps whatever the try gave it.
                trial->eyeX[i] = n->eyeX[i];
                trial->eyeY[i] = n->eyeY[i];
                copyFaceCandidateData(*trial, n);
            }
            // Freed ahead of both returns below; kept was computed earlier because trial cannot be
            // read after this.
            FreeFaceCandidates(trial);
            if (error != kFcomSuccess) return error;
            if (kept) {
                *succeeded = true;
                return kFcomSuccess;
            }
        }
    return kFcomSuccess;
}

// The retries a face's outcome calls for: the second eye, then the first.
FCOMError RetryLostEyes(FcomImage* level0, FaceCandidate* n, std::int32_t kind, bool lost,
                        std::int32_t keptKind, const BoostedClassifier* eyeClassifier,
                        const RedEyeClassifiers* cascade, std::int32_t mode, bool* succeeded) {
    *succeeded = false;
    // An eye is retried if the face had it and the result does not. From a pair that kept slot 0,
    // eye 1 is retried; from a pair lost altogether, eye 1 and then eye 0; a lost single eye, just
    // itself.
    const bool retrySecond = (kind == kFaceEyeBoth && (lost || keptKind == kFaceEyeSlot0)) ||
                             (kind == kFaceEyeSlot1 && lost);
    const bool retryFirst = (kind == kFaceEyeBoth && (lost || keptKind == kFaceEyeSlot1)) ||
                            (kind == kFaceEyeSlot0 && lost);
    FCOMError error = kFcomSuccess;
    if (retrySecond) error = RetryEye(level0, n, 1, eyeClassifier, cascade, mode, succeeded);
    // Eye 0 is skipped once eye 1 succeeded, since n already holds that try's data. A failed retry
    // leaves n unchanged, so the second starts from the same face.
    if (error == kFcomSuccess && !*succeeded && retryFirst)
        error = RetryEye(level0, n, 0, eyeClassifier, cascade, mode, succeeded);
    return error;
}

}  // namespace

float PatchAngleOfRoll(std::int32_t roll) {
    // Maps a roll of 0..359 to -179..180: 350 becomes -10, while 180 stays. Upright faces give
    // exactly 0, which selects the unrotated sampler in sampleImagePatch.
    return float(roll > 180 ? roll - 360 : roll);
}

// The zeroed node has null links, which makes it a valid empty list by itself. The caller owns it
// and frees it with FreePatchHits.
FCOMError newPatchHit(PatchHit** out) {
    if (!out) return kFcomMaskInvalid;
    *out = static_cast<PatchHit*>(DetectAllocZero(sizeof(PatchHit)));
    return *out ? kFcomSuccess : kFcomMaskOutOfMemory;
}

// Accepts any node of the list, not just the first, because it rewinds over prev before freeing.
// Null is allowed.
void FreePatchHits(PatchHit* node) {
    if (!node) return;
    while (node->prev) node = node->prev;
    while (node) {
        // Read before the node is freed; afterwards its next is gone.
        PatchHit* next = node->next;
        DetectFree(node);
        node = next;
    }
}

// Replaces a face's data in place while it stays linked where it is. The peak spreads are also
// kept, because makeSingleFaceCandidateList does not carry them over and the copies used here
// would overwrite them.
void copyFaceCandidateData(const FaceCandidate& source, FaceCandidate* destination) {
    FaceCandidate* const prev = destination->prev;
    FaceCandidate* const next = destination->next;
    float spreadY[2], spreadX[2];
    std::memcpy(spreadY, destination->peakSpreadY, sizeof spreadY);
    std::memcpy(spreadX, destination->peakSpreadX, sizeof spreadX);
    *destination = source;
    // The assignment copied the source's links as well; without this the destination would point
    // into the other list, which its owner frees soon after.
    destination->prev = prev;
    destination->next = next;
    std::memcpy(destination->peakSpreadY, spreadY, sizeof spreadY);
    std::memcpy(destination->peakSpreadX, spreadX, sizeof spreadX);
}

// Builds a separate two-node list, the face and an end node, so that verification can alter or
// remove the face without touching the original. The caller frees it with FreeFaceCandidates; null
// means a node could not be made.
FaceCandidate* makeSingleFaceCandidateList(const FaceCandidate& face) {
    SFCOMFaceEye item{};
    // The item describes the face by its box edges, so they are rebuilt from centre and half
    // extents.
    item.left = face.centerX - face.halfWidth;
    item.right = face.centerX + face.halfWidth;
    item.top = face.centerY - face.halfHeight;
    item.bottom = face.centerY + face.halfHeight;
    item.scale = face.scale;
    item.score = face.faceScore;
    item.angle = face.roll;
    for (int i = 0; i < 2; ++i) {
        item.eyeScore[i] = face.eyeScore[i];
        item.eyeScale[i] = face.eyeScale[i];
        item.eyePos[i] = {face.eyeX[i], face.eyeY[i]};
        item.expectedEyePos[i] = {face.expectX[i], face.expectY[i]};
        item.eyeStage1Score[i] = face.eyeValueA[i];
        item.eyeStage2Score[i] = face.eyeValueB[i];
    }
    FaceCandidate* first = nullptr;
    FaceCandidate* end = nullptr;
    if (makeFaceCandidate(&item, nullptr, &first) != kFcomSuccess) return nullptr;
    // The second node is the end marker; its contents are not read as a face.
    if (makeFaceCandidate(&item, first, &end) != kFcomSuccess) {
        FreeFaceCandidates(first);
        return nullptr;
    }
    // These fields have no place in the item and are copied directly. Without eyeChecked and
    // eyeKind, eyes already judged or absent would be treated differently in the copy.
    for (int i = 0; i < 2; ++i) {
        first->eyeChecked[i] = face.eyeChecked[i];
        first->patchOnly[i] = face.patchOnly[i];
    }
    first->eyeKind = face.eyeKind;
    first->profile = face.profile;
    first->detected = face.detected;
    first->reserved = face.reserved;
    return first;
}

// Judges the faces of a list in place, removing those left without an eye. *faces may be changed
// even on failure and comes back as the first surviving node, or the end node if none is left.
FCOMError verifyEyesByPatches(FcomImage* level0, FaceCandidate** faces,
                              const RedEyeClassifiers* cascade,
                              const BoostedClassifier* eyeClassifier, std::int32_t mode) {
    if (ValidateFCOMImage(level0) != kFcomSuccess || !faces || !cascade || !eyeClassifier ||
        !*faces)
        return kFcomMaskInvalid;
    for (int k = 0; k < 3; ++k)
        if (!cascade->stage[k]) return kFcomMaskInvalid;
    FCOMError error = kFcomSuccess;
    while (!IsEnd(*faces)) {
        bool removed = false;
        error = VerifyFace(level0, faces, cascade, eyeClassifier, mode, &removed);
        if (error != kFcomSuccess) break;
        // After a removal the cursor already stands on the successor; advancing again would skip a
        // face.
        if (!removed) *faces = (*faces)->next;
    }
    *faces = FirstOf(*faces);
    return error;
}

// Like verifyEyesByPatches, but works on a copy of each face and gives lost eyes a second chance
// from nearby points before the result is written back.
FCOMError verifyFaceEyes(FcomImage* level0, FaceCandidate** faces,
                         const BoostedClassifier* eyeClassifier, const RedEyeClassifiers* cascade,
                         std::int32_t mode) {
    if (!faces || !*faces) return kFcomMaskInvalid;
    FaceCandidate* n = *faces;
    FCOMError error = kFcomSuccess;
    while (error == kFcomSuccess && !IsEnd(n)) {
        // Noted before verification, so the kept kind can be compared with what the face started
        // with.
        const std::int32_t kind = n->eyeKind;
        // n keeps its points and eyeChecked flags from before the check, which is what the retries
        // copy; checking n itself would mark its eyes as done.
        FaceCandidate* single = makeSingleFaceCandidateList(*n);
        if (!single) {
            error = kFcomPlainOutOfMemory;
            break;
        }
        error = verifyEyesByPatches(level0, &single, cascade, eyeClassifier, mode);
        const bool lost = IsEnd(single);
        const std::int32_t keptKind = lost ? kFaceEyeNone : single->eyeKind;
        bool retried = false;
        // A pair calls for a retry unless both eyes survived; a single eye, unless its face did.
        if (error == kFcomSuccess &&
            !(kind == kFaceEyeBoth ? !lost && keptKind == kFaceEyeBoth : !lost))
            error = RetryLostEyes(level0, n, kind, lost, keptKind, eyeClassifier, cascade, mode,
                                  &retried);
        // The face goes from the list only after its retries failed too; n then becomes the
        // successor.
        if (error == kFcomSuccess && !retried && lost) {
            FaceCandidate* cursor = n;
            removeFaceCandidate(&cursor);
            n = cursor;
        } else if (error == kFcomSuccess) {
            // A successful retry has already written its data to n. Otherwise the first result is
            // taken, which may be a pair reduced to one eye.
            if (!retried) copyFaceCandidateData(*single, n);
            n = n->next;
        }
        FreeFaceCandidates(single);
    }
    *faces = FirstOf(n);
    return error;
}

// On success the caller owns the patch and returns it with ReleaseEyePatch; on failure *out is
// null. Centre and size are given y first, x second.
FCOMError extractEyePatch(const FcomImage* level0, float angle, float zoom, float centreY,
                          float centreX, std::int32_t height, std::int32_t width, FcomImage** out) {
    if (!out) return kFcomMaskInvalid;
    *out = nullptr;
    if (ValidateFCOMImage(level0) != kFcomSuccess || height < 0 || width < 0)
        return kFcomMaskInvalid;
    auto* patch = static_cast<FcomImage*>(DetectAllocZero(sizeof(FcomImage)));
    if (!patch) return kFcomMaskOutOfMemory;
    const FCOMError error =
        sampleImagePatch(level0, angle, zoom, centreY, centreX, height, width, patch);
    if (error != kFcomSuccess) {
        ReleaseEyePatch(patch);
        return error;
    }
    *out = patch;
    return kFcomSuccess;
}

void ReleaseEyePatch(FcomImage* patch) {
    if (!patch) return;
    releaseFcomImage(patch);
    DetectFree(patch);
}

// Samples the three colour planes around a centre point. The order of arguments changes here: this
// method takes y and height first, the resamplers and createFcomImage x and width first.
FCOMError sampleImagePatch(const FcomImage* source, float angle, float zoom, float centreY,
                           float centreX, std::int32_t height, std::int32_t width,
                           FcomImage* patch) {
    if (!source || !patch) return kFcomMaskMissingRecord;
    // Level 0 is planar RGB; anything else has no planes to sample.
    if (source->dataOrder != kFcomOrderRgbPlanes || source->channels != 3 ||
        source->dataType != kFCOMDataTypeByte || !source->data)
        return kFcomMaskInvalid;
    FCOMError error = createFcomImage(width, height, 3, kFcomColorRgb, patch);
    // Image creation reports its own out-of-memory code, which is translated to the one this
    // module's callers expect.
    if (error != kFcomSuccess)
        return error == kFcomRedEyeOutOfMemory ? kFcomMaskOutOfMemory : kFcomMaskInvalid;
    auto* const* in = static_cast<const std::uint8_t* const*>(source->data);
    auto* const* out = static_cast<std::uint8_t* const*>(patch->data);
    for (int c = 0; c < 3; ++c) {
        // An exact zero takes the axis-by-axis sampler with 8-bit weights; any other angle,
        // however small, takes the rotated one with 12-bit weights. Their results may therefore
        // differ slightly.
        const std::int32_t status =
            angle == 0 ? resamplePlaneScaled(in[c], source->width, source->height, source->stride,
                                             angle, zoom, centreX, centreY, width, height, out[c])
                       : resamplePlaneRotated(in[c], source->width, source->height, source->stride,
                                              angle, zoom, centreX, centreY, width, height, out[c]);
        if (status != 0) {
            // Planes already filled are dropped, so the caller never receives a patch with some
            // channels missing.
            releaseFcomImage(patch);
            return FCOMError(status);
        }
    }
    return error;
}

namespace {

// The source index and 8-bit fraction of each output position of one axis.
struct AxisTaps {
    std::int32_t* index;
    std::int32_t* fraction;
};

// The middle output position falls on centre and the others lie 1/zoom apart. For count 31, centre
// 100 and zoom 2, i = 0 gives 92.5: index 92, fraction 128. On false one array may exist, and the
// caller frees both.
bool MakeAxisTaps(std::int32_t count, std::int32_t size, float centre, float zoom, AxisTaps* t) {
    t->index = static_cast<std::int32_t*>(DetectAllocArray(std::size_t(count), 4));
    t->fraction = static_cast<std::int32_t*>(DetectAllocArray(std::size_t(count), 4));
    if (!t->index || !t->fraction) return false;
    const float half = float(count - 1) / 2;
    for (std::int32_t i = 0; i < count; ++i) {
        const float pos = centre + (float(i) - half) / zoom;
        // Below 0 either the whole part or the fraction is negative (a NaN counts as below).
        if (!(pos >= 0)) {
            t->index[i] = 0;
            t->fraction[i] = 256;
        } else if (pos >= float(size)) {
            // The neighbour of the last pixel folds back onto it in resamplePlaneScaled, so the
            // result is the edge pixel whatever the fraction.
            t->index[i] = size - 1;
            t->fraction[i] = 256;
        } else {
            const float whole = std::trunc(pos);
            t->index[i] = std::int32_t(whole);
            // May round up to 256, as for 0.999; the blend then takes the next pixel in full,
            // which is the right limit.
            t->fraction[i] = std::int32_t(RoundAway((pos - whole) * 256));
        }
    }
    return true;
}

void FreeAxisTaps(AxisTaps* t) {
    DetectFree(t->index);
    DetectFree(t->fraction);
}

// A position in 1/4096 pixel held to a plane of size pixels: the index and its 12-bit weight.
void HoldToPlane(std::int64_t pos, std::int32_t size, std::int32_t* index, std::int32_t* weight) {
    // The shift rounds down, so slightly negative positions give -1 and are held to 0. Position
    // 10240 gives index 2 and weight 2048, halfway to pixel 3.
    const std::int64_t whole = pos >> 12;
    if (whole < 0) {
        *index = 0;
        *weight = 0;
    } else if (whole >= size - 1) {
        *index = size - 1;
        *weight = 0;
    } else {
        *index = std::int32_t(whole);
        *weight = std::int32_t(pos & 4095);
    }
}

// Rounded halves away from zero to 1/scale, in those units.
std::int64_t FixedPoint(double v, double scale) {
    return std::int64_t(std::round(v * scale));
}

}  // namespace

// Without rotation a column's source position is the same in each row, so the taps are worked out
// once per axis. The unused angle keeps the signature equal to resamplePlaneRotated's.
std::int32_t resamplePlaneScaled(const std::uint8_t* source, std::int32_t width,
                                 std::int32_t height, std::int32_t stride, float /*angle*/,
                                 float zoom, float centreX, float centreY, std::int32_t outWidth,
                                 std::int32_t outHeight, std::uint8_t* out) {
    // Zeroed because the && below may never reach the rows, and both are freed on failure.
    AxisTaps columns{}, rows{};
    const bool made = MakeAxisTaps(outWidth, width, centreX, zoom, &columns) &&
                      MakeAxisTaps(outHeight, height, centreY, zoom, &rows);
    if (!made) {
        FreeAxisTaps(&columns);
        FreeAxisTaps(&rows);
        return kFcomPlainOutOfMemory;
    }
    for (std::int32_t j = 0; j < outHeight; ++j) {
        const std::int32_t y = rows.index[j], fy = rows.fraction[j];
        // The last row has no row below it and is blended with itself, so no read passes the
        // plane's end.
        const std::int32_t y1 = y + 1 < height ? y + 1 : y;
        const std::uint8_t* top = source + std::size_t(y) * std::size_t(stride);
        const std::uint8_t* bottom = source + std::size_t(y1) * std::size_t(stride);
        for (std::int32_t i = 0; i < outWidth; ++i) {
            const std::int32_t x = columns.index[i], fx = columns.fraction[i];
            const std::int32_t x1 = x + 1 < width ? x + 1 : x;
            // Blends along the row first, then between rows, truncating each time: 100 and 200
            // with fx = 64 give (19200 + 12800) >> 8 = 125.
            const std::int32_t a = (top[x] * (256 - fx) + top[x1] * fx) >> 8;
            const std::int32_t b = (bottom[x] * (256 - fx) + bottom[x1] * fx) >> 8;
            // Output rows are packed at outWidth bytes; the out plane must be laid out the same
            // way.
            out[std::size_t(j) * std::size_t(outWidth) + std::size_t(i)] =
                std::uint8_t((a * (256 - fy) + b * fy) >> 8);
        }
    }
    FreeAxisTaps(&columns);
    FreeAxisTaps(&rows);
    return 0;
}

std::int32_t resamplePlaneRotated(const std::uint8_t* source, std::int32_t width,
                                  std::int32_t height, std::int32_t stride, float angle, float zoom,
                                  float centreX, float centreY, std::int32_t outWidth,
                                  std::int32_t outHeight, std::uint8_t* out) {
    const float radians = angle * kDegrees;
    const double cosStep = double(std::cos(radians) / zoom);
    const double sinStep = double(std::sin(radians) / zoom);
    // Written as negated comparisons so that NaN fails them too, as does the infinity of a zero
    // zoom. The bounds keep the fixed-point conversions in range; beyond them the patch is filled
    // with the plane's first pixel and counts as success.
    if (!(std::fabs(cosStep) < 1e6) || !(std::fabs(sinStep) < 1e6) ||
        !(std::fabs(centreX) < 1e6f) || !(std::fabs(centreY) < 1e6f)) {
        std::memset(out, source[0], std::size_t(outWidth) * std::size_t(outHeight));
        return 0;
    }
    // Steps in 1/64 pixel, kept with the positions in 1/4096.
    const std::int64_t sc = FixedPoint(cosStep, 64) * 64, ss = FixedPoint(sinStep, 64) * 64;
    const double hw = double(outWidth - 1) / 2, hh = double(outHeight - 1) / 2;
    // The origin is derived from the rounded steps, not the exact ones, so that the middle of the
    // output still falls on the centre and the rounding error grows only toward the edges.
    const std::int64_t x0 =
        FixedPoint(centreX - hw * double(sc) / 4096 + hh * double(ss) / 4096, 4096);
    const std::int64_t y0 =
        FixedPoint(centreY - hw * double(ss) / 4096 - hh * double(sc) / 4096, 4096);
    const auto at = [&](std::int32_t i, std::int32_t j, std::int64_t* px, std::int64_t* py) {
        *px = x0 + i * sc - j * ss;
        *py = y0 + i * ss + j * sc;
    };
    // Positions are linear in i and j, so their extremes lie at the corners. If all four corners
    // have a right and a lower neighbour in the plane, so has every pixel, and the clamping below
    // can be skipped.
    bool inside = true;
    for (std::int32_t corner = 0; corner < 4; ++corner) {
        std::int64_t px = 0, py = 0;
        // Bit 0 of corner picks the left or right column, bit 1 the top or bottom row.
        at(corner & 1 ? outWidth - 1 : 0, corner & 2 ? outHeight - 1 : 0, &px, &py);
        const std::int64_t ix = px >> 12, iy = py >> 12;
        inside = inside && ix >= 0 && ix <= width - 2 && iy >= 0 && iy <= height - 2;
    }
    for (std::int32_t j = 0; j < outHeight; ++j)
        for (std::int32_t i = 0; i < outWidth; ++i) {
            std::int64_t px = 0, py = 0;
            at(i, j, &px, &py);
            std::int32_t x = 0, y = 0, fx = 0, fy = 0, x1 = 0, y1 = 0;
            if (inside) {
                x = std::int32_t(px >> 12);
                y = std::int32_t(py >> 12);
                fx = std::int32_t(px & 4095);
                fy = std::int32_t(py & 4095);
                x1 = x + 1;
                y1 = y + 1;
            } else {
                HoldToPlane(px, width, &x, &fx);
                HoldToPlane(py, height, &y, &fy);
                x1 = x + 1 < width ? x + 1 : x;
                y1 = y + 1 < height ? y + 1 : y;
            }
            const std::uint8_t* top = source + std::size_t(y) * std::size_t(stride);
            const std::uint8_t* bottom = source + std::size_t(y1) * std::size_t(stride);
            // Weights sum to 4096, so the products stay near 255 * 4096, well within 32 bits.
            const std::int32_t a = (top[x] * (4096 - fx) + top[x1] * fx) >> 12;
            const std::int32_t b = (bottom[x] * (4096 - fx) + bottom[x1] * fx) >> 12;
            out[std::size_t(j) * std::size_t(outWidth) + std::size_t(i)] =
                std::uint8_t((a * (4096 - fy) + b * fy) >> 12);
        }
    return 0;
}

// Runs the three stages at each window position and lists the accepted windows by their centres.
// On success the caller owns the list, which has a blank end node even when nothing was found; on
// failure *out is null.
FCOMError scanPatchForRedEyes(const FcomImage* patch, const RedEyeClassifiers* cascade,
                              SFCOMCandidateNode** out) {
    if (!out) return kFcomMaskInvalid;
    *out = nullptr;
    if (!patch || ValidateFCOMImage(patch) != kFcomSuccess || !cascade || !cascade->stage[0] ||
        !cascade->stage[1] || !cascade->stage[2])
        return kFcomMaskInvalid;
    SFCOMCandidateNode* list = nullptr;
    FCOMError error = newCandidateNode(&list);
    if (error != kFcomSuccess) return error;
    FcomImage features{};
    error = makeFeaturePlanes(patch, 0, &features);
    SFCOMCandidateNode* end = list;
    std::int32_t count = 0;
    // A 31-pixel side gives positions 0..17. A patch of 13 pixels or less gives none and an empty
    // list.
    for (std::int32_t y = 0; error == kFcomSuccess && y < patch->height - 13; ++y)
        for (std::int32_t x = 0; error == kFcomSuccess && x < patch->width - 13; ++x) {
            std::int32_t result = kClassifierRejected;
            float s0 = 0, s1 = 0, s2 = 0;
            error = evalPixelClassifier(cascade->stage[0], &features, x, y, &result, &s0);
            // A rejection ends the work on this window, so later stages see just what the earlier
            // ones accepted. An error also lands here and stops both loops through their
            // conditions.
            if (error != kFcomSuccess || result != kClassifierAccepted) continue;
            error = evalBlockClassifier(cascade->stage[1], &features, x, y, &result, &s1);
            if (error != kFcomSuccess || result != kClassifierAccepted) continue;
            error = evalRadialClassifier(cascade->stage[2], &features, x, y, &result, &s2);
            if (error != kFcomSuccess || result != kClassifierAccepted) continue;
            // AppendCandidate moves end on to the new blank node, so the node being filled is
            // remembered in order to number it, from 1.
            SFCOMCandidateNode* filled = end;
            // Adding 6 turns the window's corner into its centre: the window at 9 gives 15, the
            // middle of a 31-pixel patch.
            error = AppendCandidate(&end, float(y) + 6.0f, float(x) + 6.0f, 1.0f, s2, s0, s1);
            if (error == kFcomSuccess) filled->index = ++count;
        }
    releaseFcomImage(&features);
    if (error != kFcomSuccess) {
        freeCandidateNodes(list);
        return error;
    }
    *out = list;
    return kFcomSuccess;
}

}  // namespace irisweep
