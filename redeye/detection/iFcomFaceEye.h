// Face-eye detection: faces looked for around the red-eye candidates, and the refinement that
// turns the raw faces into the face-eye list (one item per face that carries a candidate on an
// eye, with the candidate on its other eye where one is found).
//
// The searches place a 58 x 58 window of the luminance pyramid on a candidate and run the face
// library's histogram-feature cascade (or its frontal detector) there at several scales and
// angles; every face found is appended to the face-eye list with its two expected eye points.
// The searches reach the face library only through FaceLibraryServices, so that tests can
// script what the cascade finds. Results are 0 or words of module 354 (kFcomFaceEye*); a few
// out-of-memory paths answer the plain 10.
#pragma once

#include <cstdint>

#include "detection/fcom_records.h"
#include "face/detector_a.h"
#include "face/frontal_scan.h"
#include "support/detect_support.h"

namespace irisweep {

constexpr std::int32_t kFaceWindowSide = 58;
// Twelve byte planes of the window: three int32 planes for the normalisation.
constexpr std::size_t kFaceEyeWorkBufferBytes = 12u * kFaceWindowSide * kFaceWindowSide;
static_assert(kFaceEyeWorkBufferBytes == 40368);

constexpr FCOMError kFcomFaceEyeListFull = MakeFCOMError(kFcomModuleFaceDetection, 6);
static_assert(kFcomFaceEyeListFull == 0x1620006);

// What the searches use of the face library. The defaults are the library's own functions.
struct FaceLibraryServices {
    std::int32_t (*checkImageList)(const FCOMImageList* list);
    FCOMError (*prepareImage)(const FCOMImage* image, Int32Image* out, std::int32_t angle,
                              float scale, float centreY, float centreX);
    void (*normalise)(const std::uint8_t* source, std::int32_t width, std::int32_t height,
                      std::uint8_t* destination, std::int32_t window, std::int32_t* sums,
                      std::int32_t* squares, std::int32_t* tones);
    std::int32_t (*setDirectionMask)(FaceDetectorModel* model, std::int32_t firstStage,
                                     std::int32_t rotation, std::int32_t tiltMode);
    std::int32_t (*setDirectionMaskEx)(FaceDetectorModel* model, std::int32_t firstStage,
                                       std::int32_t rotation, std::int32_t tiltMode);
    std::int32_t (*applyStage)(const FaceDetectorModel* model, const PlaneRecord* pyramid,
                               std::int32_t baseLevel, std::int32_t selector,
                               CandidateSet* candidates, CandidateSet* work,
                               std::int32_t stageType);
    std::int32_t (*applyAtCandidates)(const FaceDetectorModel* model, const PlaneRecord* pyramid,
                                      std::int32_t baseLevel, std::int32_t selector,
                                      CandidateSet* candidates, CandidateSet* work);
    std::int32_t (*appendFaces)(const FaceDetectorModel* model, const CandidateSet* candidates,
                                std::int32_t scale, std::int16_t* rotationHint,
                                CandidateList* faceList);
    std::int32_t (*appendFacesEx)(const FaceDetectorModel* model, const CandidateSet* candidates,
                                  std::int32_t scale, std::int16_t* rotationHint,
                                  CandidateList* faceList);
    void (*clearFaces)(CandidateList* list);
    void (*removeDuplicates)(CandidateList* list);
    void (*mergeOverlaps)(CandidateList* list, std::int32_t mode);
    std::int32_t (*detectFrontal)(const std::uint8_t* image, std::int32_t width,
                                  std::int32_t height, std::int32_t sizeA, std::int32_t sizeB,
                                  std::int32_t rotation, std::int32_t tiltMode,
                                  std::int32_t useHint, std::int32_t hintCountdown,
                                  std::int32_t gridMode, std::int32_t minimumScore,
                                  t_FaceInfo* faces, std::int32_t* count);
};

FaceLibraryServices DefaultFaceLibraryServices();
// nullptr puts the defaults back. Only one detection runs at a time (the model carries the
// direction masks of the running search), so one module-wide table is enough.
void SetFaceLibraryServices(const FaceLibraryServices* services);
const FaceLibraryServices& CurrentFaceLibraryServices();

// The work record of a search: the window image of side x side int32 samples.
struct FaceDetectorWork {
    Int32Image* window;
    std::int32_t width;
    std::int32_t height;
};

FCOMError createDetectorWork(FaceDetectorWork** out, std::int32_t width, std::int32_t height);
FCOMError releaseDetectorWork(FaceDetectorWork* work);

// The five candidate searches share one argument list; the colour set is not read.
using CandidateFaceSearch = FCOMError (*)(FcomInstance* instance, const FcomImageSet* rgbSet,
                                          const FcomImageSet* ySet, const SFCOMEyeList* eyes,
                                          std::int32_t index, SFCOMFaceEyeList* faces,
                                          std::int32_t side, std::int32_t* rotationSlot,
                                          std::uint8_t* workBuffer, FaceDetectorModel* model,
                                          std::int32_t angleOffset);
using FaceRecheck = FCOMError (*)(FcomInstance* instance, const FcomImageSet* rgbSet,
                                  const FcomImageSet* ySet, std::int32_t x, std::int32_t y,
                                  double score, SFCOMFaceEyeList* faces, std::int32_t side,
                                  std::uint8_t* workBuffer, FaceDetectorModel* model, float scale,
                                  std::int32_t angle);

FCOMError searchFaceByImageSize(FcomInstance* instance, const FcomImageSet* rgbSet,
                                const FcomImageSet* ySet, const SFCOMEyeList* eyes,
                                std::int32_t index, SFCOMFaceEyeList* faces, std::int32_t side,
                                std::int32_t* foundRotation, std::uint8_t* workBuffer,
                                FaceDetectorModel* model, std::int32_t angleOffset);
FCOMError searchFaceByEyeSize(FcomInstance* instance, const FcomImageSet* rgbSet,
                              const FcomImageSet* ySet, const SFCOMEyeList* eyes,
                              std::int32_t index, SFCOMFaceEyeList* faces, std::int32_t side,
                              std::int32_t* excludedRotation, std::uint8_t* workBuffer,
                              FaceDetectorModel* model, std::int32_t angleOffset);
FCOMError searchTiltedFaceByEyeSize(FcomInstance* instance, const FcomImageSet* rgbSet,
                                    const FcomImageSet* ySet, const SFCOMEyeList* eyes,
                                    std::int32_t index, SFCOMFaceEyeList* faces, std::int32_t side,
                                    std::int32_t* excludedRotation, std::uint8_t* workBuffer,
                                    FaceDetectorModel* model, std::int32_t angleOffset);
FCOMError searchFaceWithSecondDetector(FcomInstance* instance, const FcomImageSet* rgbSet,
                                       const FcomImageSet* ySet, const SFCOMEyeList* eyes,
                                       std::int32_t index, SFCOMFaceEyeList* faces,
                                       std::int32_t side, std::int32_t* excludedRotation,
                                       std::uint8_t* workBuffer, FaceDetectorModel* model,
                                       std::int32_t angleOffset);
FCOMError searchFaceWithFrontalDetector(FcomInstance* instance, const FcomImageSet* rgbSet,
                                        const FcomImageSet* ySet, const SFCOMEyeList* eyes,
                                        std::int32_t index, SFCOMFaceEyeList* faces,
                                        std::int32_t side, std::int32_t* excludedRotation,
                                        std::uint8_t* workBuffer, FaceDetectorModel* model,
                                        std::int32_t angleOffset);
FCOMError recheckFaceAround(FcomInstance* instance, const FcomImageSet* rgbSet,
                            const FcomImageSet* ySet, std::int32_t x, std::int32_t y, double score,
                            SFCOMFaceEyeList* faces, std::int32_t side, std::uint8_t* workBuffer,
                            FaceDetectorModel* model, float scale, std::int32_t angle);

// Maps a window point (1/16 pixel) through the rotation by angle (degrees) about the window
// centre and then into the image around (x, y) at scale.
struct FaceWindowMapping {
    float c, s, h, scale, x, y;
    FaceWindowMapping(std::int32_t side, float angleDegrees, float scale, float x, float y);
    SFCOMFacePoint Map(float px16, float py16) const;
};

// The detector runs of the passes; the defaults are the searches above. Tests replace them to
// watch the passes.
struct FaceEyeSearches {
    CandidateFaceSearch byImageSize;
    CandidateFaceSearch byEyeSize;
    CandidateFaceSearch tiltedByEyeSize;
    CandidateFaceSearch secondDetector;
    CandidateFaceSearch frontalDetector;
    FaceRecheck recheck;
};
FaceEyeSearches DefaultFaceEyeSearches();
// nullptr puts the defaults back.
void SetFaceEyeSearches(const FaceEyeSearches* searches);

// The whole face-eye detection: initialises *faces, runs the eight passes and their refinements.
// On an error after the list was initialised the list is released.
FCOMError iFace_FCOM_DetectFaceEye(FcomInstance* instance, const FcomImageSet* rgbSet,
                                   const FcomImageSet* ySet, const SFCOMEyeList* eyes,
                                   SFCOMFaceEyeList* faces);

// One red-eye candidate given to one eye slot of one face.
struct EyeAssignment {
    std::int32_t face;  // index in the face-eye list
    std::int32_t slot;  // 0 or 1
    const SFCOMRedEyeCandidate* candidate;
    const SFCOMRedEyeCandidate* partner;  // the candidate on the other slot, or null
};

struct EyeAssignmentList {
    std::int32_t count;
    EyeAssignment* items;
    std::int32_t capacityBytes;
};

// The refinement and its five steps; each step runs only after the one before succeeded.
FCOMError refineFaceEyeList(SFCOMFaceEyeList* faces, const SFCOMEyeList* eyes);
FCOMError removeDuplicateFaces(SFCOMFaceEyeList* faces);
FCOMError assignRedEyesToFaces(const SFCOMFaceEyeList* faces, const SFCOMEyeList* eyes,
                               EyeAssignmentList** out);
FCOMError findPartnerEyes(const SFCOMFaceEyeList* faces, const SFCOMEyeList* eyes,
                          EyeAssignmentList* assignments);
FCOMError mergeFaceAssignments(SFCOMFaceEyeList* faces, EyeAssignmentList* assignments,
                               std::int32_t** dropFlags, const SFCOMEyeList* eyes);
FCOMError rebuildFaceEyeList(SFCOMFaceEyeList* faces, const EyeAssignmentList* assignments,
                             const std::int32_t* dropFlags);

// Drops the faces that lie on red things rather than on a face:
// - a box holding more than kPatternCandidates red-eye candidates (its eyes' among them) at
//   least kPatternShare of its stronger eye's score (a red-dotted cloth, a tray of berries): a face
//   holds its two red pupils and seldom another candidate as strong, while a printed or woven
//   pattern gives the face search pairs of dots at every distance and roll, which the rule stage
//   cannot tell from eyes;
// - a face none of whose eyes' candidates has at least kEyeSkinShare percent of its ring
//   skin-toned (a red patch on clothing): a pupil lies in an eye in skin.
// Faces without an eye score stay, and so does an eye whose candidate is not in the list.
constexpr std::int32_t kPatternCandidates = 6;
constexpr float kPatternShare = 0.8f;
constexpr std::uint8_t kEyeSkinShare = 50;
void RemoveFacesOnRedThings(SFCOMFaceEyeList* faces, const SFCOMEyeList* eyes);

// The signed sine and the cosine of the angle between u and w (0 for a zero vector).
float SignedSine(float ux, float uy, float wx, float wy);
float Cosine(float ux, float uy, float wx, float wy);

}  // namespace irisweep
