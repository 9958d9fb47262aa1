// The re-detection of eyes inside the faces found, and the verification of eyes by rotated
// patches.
//
// iFace_FCOM_ReDetectRedEye runs between the face-eye detection and the eye masks. It turns the
// face-eye list into a face candidate list, verifies every eye once, and, when some face lacks
// an eye or holds a weak one, looks for the eyes again in up to three passes over square crops
// of level 0 of the RGB pyramid: with the face windows brightened, with their dark pupils
// painted red, and with them tinted red. Each pass scans the crop at fixed working sizes near
// the expected eye points, merges what it finds into the faces, verifies the eyes again and
// keeps, per face, the better of the eyes before and after. The faces are then written back and
// those without an eye are dropped.
//
// Level 0 must be planar 8-bit RGB (order 3). It is changed while the passes run and holds
// exactly its old pixels again when the call returns, on every path. The calls keep no state
// but read the module-wide FP/TP control values, so one detection runs at a time in a process.
// Results are 0, words of module 355 (kFcomMask*), the plain 10 where memory runs out in the
// driver's and the passes' own steps, or the unchanged word of a failing inner step.
#pragma once

#include <cstdint>

#include "detection/fcom_records.h"
#include "detection/iFcomDetectRedEye.h"
#include "detection/iFcomMaskImage.h"
#include "support/boosted_classifier.h"

namespace irisweep {

constexpr FCOMError kFcomMaskMissingRecord = MakeFCOMError(kFcomModuleMask, 6);
static_assert(kFcomMaskMissingRecord == 0x1630006);

// The whole re-detection. The source image is checked only; level 0 of rgbSet is read and
// changed for the time of the call; the list is rewritten in place (a fresh item area on
// success). Argument errors are reported under "iFcomMaskImage" with kFcomMaskInvalid before
// anything changes; a count of 0 answers 0 at once. Classifiers that cannot be loaded and a
// failing first verification release the list's items and answer 10 without a report; a
// failing pass or write-back is reported as "createSFCOMEyeMaskList".
FCOMError iFace_FCOM_ReDetectRedEye(FcomInstance* instance, const FcomImage* sourceImage,
                                    FcomImageSet* rgbSet, SFCOMFaceEyeList* faceEyeList);

// The three passes over *faces (each replaces the list with one of the same faces and changed
// eyes); level 0 restored whole afterwards. 0, 10 or the first failing step's word.
FCOMError reDetectInFaces(FcomImageSet* rgbSet, mask::FaceCandidate** faces,
                          const RedEyeClassifiers* cascade);
// One pass each, on level 0 as the caller prepared it.
FCOMError reDetectBrightenedFaces(FcomImage* level0, mask::FaceCandidate** faces,
                                  const RedEyeClassifiers* cascade,
                                  const BoostedClassifier* eyeClassifier);
FCOMError reDetectDarkPupilFaces(FcomImage* level0, mask::FaceCandidate** faces,
                                 const RedEyeClassifiers* cascade,
                                 const BoostedClassifier* eyeClassifier);
FCOMError reDetectTintedFaces(FcomImage* level0, mask::FaceCandidate** faces,
                              const RedEyeClassifiers* cascade,
                              const BoostedClassifier* eyeClassifier);

// The face selections of the recoloured passes: frontal faces of fair size whose eye (the
// stronger one of a two-eyed face; none for an eyeless one) makes a red pupil likely.
bool SelectedForDarkPupils(const mask::FaceCandidate& face);
bool SelectedForTint(const mask::FaceCandidate& face);

// The keep-better rules of a pass: before takes the second eye (rule A) and then the first eye
// (rule B) of after where those are better. brightened: the first pass's extra clause on small
// eye scales, its profile reset, and patchOnly cleared.
void KeepBetterEyes(mask::FaceCandidate* before, const mask::FaceCandidate& after, bool brightened);

// The verification.

// How the eyes that pass are treated.
enum EyeVerifyMode : std::int32_t {
    kEyeVerifyKeepPoints = 0,
    kEyeVerifyMovePoints = 1,  // accepted eyes below score 2.28 move to the responses' centre
};

// Verifies every face of *faces: an eye that fails is dropped (a face that has none left is
// removed), a strong one is first tried again from the 25 points within two pixels. *faces
// designates the first node afterwards, also on failure. 0, 10 (no memory for a copy) or the
// error of a called step.
FCOMError verifyFaceEyes(FcomImage* level0, mask::FaceCandidate** faces,
                         const BoostedClassifier* eyeClassifier, const RedEyeClassifiers* cascade,
                         std::int32_t mode);
// One verification round over every face of *faces in place. kFcomMaskInvalid for an invalid
// level 0 or a missing argument.
FCOMError verifyEyesByPatches(FcomImage* level0, mask::FaceCandidate** faces,
                              const RedEyeClassifiers* cascade,
                              const BoostedClassifier* eyeClassifier, std::int32_t mode);

// The angle in degrees the patches of a face are turned by: its roll, less 360 above 180.
float PatchAngleOfRoll(std::int32_t roll);

// A list of a copy of face and an end node, or null when memory is short.
mask::FaceCandidate* makeSingleFaceCandidateList(const mask::FaceCandidate& face);
// Copies every face field; the destination's links and peak spreads stay.
void copyFaceCandidateData(const mask::FaceCandidate& source, mask::FaceCandidate* destination);

// A response of the eye classifier in a patch: its offset from the eye point in level-0 pixels,
// turned by the face's angle.
struct PatchHit {
    PatchHit* prev;
    PatchHit* next;  // null only at the end node
    float y;
    float x;
    float zoom;
    float score;
    std::int32_t eye;     // 0 or 1
    std::int32_t number;  // running count of this eye's hits
};
// A zeroed node; kFcomMaskInvalid for a null address, kFcomMaskOutOfMemory.
FCOMError newPatchHit(PatchHit** out);
void FreePatchHits(PatchHit* node);

// A new width x height planar RGB patch of level 0 around (centreX, centreY), zoom patch pixels
// a level-0 pixel, turned by angle degrees; free it with ReleaseEyePatch. kFcomMaskInvalid for
// an invalid image, a negative size or a null address; kFcomMaskOutOfMemory.
FCOMError extractEyePatch(const FcomImage* level0, float angle, float zoom, float centreY,
                          float centreX, std::int32_t height, std::int32_t width, FcomImage** out);
void ReleaseEyePatch(FcomImage* patch);
// Fills a zeroed record with the patch planes; kFcomMaskMissingRecord for a null argument,
// kFcomMaskOutOfMemory, or 10 from a plane resampler.
FCOMError sampleImagePatch(const FcomImage* source, float angle, float zoom, float centreY,
                           float centreX, std::int32_t height, std::int32_t width,
                           FcomImage* patch);

// The plane resamplers of the patches (rows of stride bytes). Output pixel (i, j) samples the
// source at the centre plus (i - (outWidth - 1) / 2, j - (outHeight - 1) / 2) / zoom, turned by
// angle degrees in the rotated one.
//
// Scaled: per column and row a truncated position and a fraction in 1/256 (halves away from
// zero); a negative position or fraction samples as (0, 256), one at or beyond the size as the
// last pixel; the neighbour is the next pixel, the pixel itself at the last one. 0, or 10 when
// its tables cannot be had.
std::int32_t resamplePlaneScaled(const std::uint8_t* source, std::int32_t width,
                                 std::int32_t height, std::int32_t stride, float angle, float zoom,
                                 float centreX, float centreY, std::int32_t outWidth,
                                 std::int32_t outHeight, std::uint8_t* out);
// Rotated: steps cos a / zoom and sin a / zoom in 1/64 pixel and the start point in 1/4096 (both
// rounded halves away from zero), positions in 1/4096, bilinear with 12-bit weights. Without
// checks when the four corners lie inside columns 0..width - 2 and rows 0..height - 2; else each
// position is held to the plane (a negative part samples 0 with fraction 0, a part at or beyond
// the last pixel samples that pixel). 0.
std::int32_t resamplePlaneRotated(const std::uint8_t* source, std::int32_t width,
                                  std::int32_t height, std::int32_t stride, float angle, float zoom,
                                  float centreX, float centreY, std::int32_t outWidth,
                                  std::int32_t outHeight, std::uint8_t* out);

// The three-stage cascade at every position of a patch; hits at the window centre (+6) with
// scale 1 and the third stage's score. kFcomMaskInvalid for an invalid patch or a null argument.
FCOMError scanPatchForRedEyes(const FcomImage* patch, const RedEyeClassifiers* cascade,
                              SFCOMCandidateNode** out);

}  // namespace irisweep
