// The face candidate list made from a face-eye list, and the module-wide FP/TP control values
// of the eye verification.
//
// A face candidate list is doubly linked, each node allocated on its own and zero-filled, and
// always ends in a closing node that holds no face (its next is null). Steps walk it up to
// that node and never read the closing node's data. Results are words of module 355.
//
// The face library has a record of the same name (its cascade's candidate), so this one lives
// in the nested namespace mask; the functions take it from there.
//
// The FP/TP values are one set for the whole process, without a lock: detections must not run
// at the same time in one process, and the values must not change during one.
#pragma once

#include <cstdint>

#include "detection/fcom_records.h"
#include "detection/iFcomDetectRedEye.h"

namespace irisweep {
namespace mask {

// One face as a node; positions are level-0 pixels of the multi-resolution RGB image. The pairs
// are indexed by eye slot.
struct FaceCandidate {
    FaceCandidate* prev;
    FaceCandidate* next;  // null only at the closing node
    float halfHeight;
    float halfWidth;
    float centerY;
    float centerX;
    float scale;
    float faceScore;
    std::int32_t roll;  // whole degrees
    float eyeY[2];
    float eyeX[2];
    float eyeScale[2];  // the eye window is about 15 / scale pixels wide
    float peakSpreadY[2];
    float peakSpreadX[2];
    float expectY[2];
    float expectX[2];
    float expectDistance;
    std::int32_t eyeKind;  // FaceEyeKind
    float eyeScore[2];
    float eyeValueA[2];  // stage-1 score of the eye's candidate
    float eyeValueB[2];  // stage-2 score
    std::int32_t eyeChecked[2];
    std::int32_t patchOnly[2];
    std::int32_t detected;
    std::int32_t profile;  // 0 frontal; 90 or -90 side face
    float reserved;
};

}  // namespace mask

// Which eye slots of a face hold a red-eye candidate.
enum FaceEyeKind : std::int32_t {
    kFaceEyeNone = -1,
    kFaceEyeSlot0 = 0,
    kFaceEyeSlot1 = 1,
    kFaceEyeBoth = 2,
};

// The six FP/TP control values the eye verification reads.
struct FPTPControl {
    std::int32_t minHits;         // V1: minimum number of eye-classifier hits
    std::int32_t minDetections;   // V2: minimum number of cascade detections
    std::int32_t hitFloor;        // V3
    std::int32_t detectionFloor;  // V4
    float detectionWeight;        // V5
    float hitWeight;              // V6
};

// The values in use (10, 10, 4, 1, 1.0, 1.0 at load).
const FPTPControl& GetFPTPControl();

// Mode 0: 10, 10, 4, 0, 1.0, 1.0; mode 1: 0, 0, 0, 0, 1.0, 1.0; any other mode is reported as
// "iFace_FCOM_FPTPControlSwitch" with kFcomMaskInvalid and leaves the values.
FCOMError iFace_FCOM_FPTPControlSwitch(FcomInstance* instance, std::int32_t mode);
// Stores the six values without checks; 0.
FCOMError iFace_FCOM_FPTPControlSetData(FcomInstance* instance, std::int32_t v1, std::int32_t v2,
                                        std::int32_t v3, std::int32_t v4, float v5, float v6);

// The list of a face-eye list's items, with its closing node; *first must hold null. A failure
// frees every node made and leaves *first null. kFcomMaskInvalid for a null argument or a list
// whose count does not fit its item area; kFcomMaskOutOfMemory.
FCOMError convertFaceEyeListToFaceCandidates(const SFCOMFaceEyeList* list,
                                             mask::FaceCandidate** first);
// A node made from item, linked behind previous when given.
FCOMError makeFaceCandidate(const SFCOMFaceEye* item, mask::FaceCandidate* previous,
                            mask::FaceCandidate** out);
// FaceEyeKind of an item (kFaceEyeNone for null). A slot is present when its score, scale and
// both coordinates are non-zero (NaN counts as non-zero).
std::int32_t getEyeKind(const SFCOMFaceEye* item);
// Unlinks and frees the node *cursor names and moves the cursor to its successor; nothing for
// a null address or cursor.
void removeFaceCandidate(mask::FaceCandidate** cursor);
// Frees the whole list a node belongs to: back to the first node, then along next.
void FreeFaceCandidates(mask::FaceCandidate* node);

// The building blocks of the re-detection of eyes inside the faces found.
//
// 1 when some face of the list (up to its closing node) lacks an eye or has a weak or
// implausibly sized one, so that the re-detection passes are worth running; 0 otherwise and for
// an empty list.
std::int32_t checkFacesNeedReDetection(const mask::FaceCandidate* first);

// A face window: the square of half side trunc(15 / scale) around the face centre, start
// inclusive and end exclusive, clipped so that the last row and column of the image are never
// part of it.
struct FaceWindow {
    std::int32_t x0, y0, x1, y1;
};
FaceWindow FaceWindowOf(const mask::FaceCandidate& face, const FcomImage& level0);

// Pixel operations on level 0 (planar 8-bit R, G, B) inside every face window, in list order.
// The copy is interleaved R, G, B over the whole image, or null when memory is short.
std::uint8_t* saveImagePlanes(const mask::FaceCandidate* first, const FcomImage* level0);
void restoreImagePlanes(const std::uint8_t* copy, FcomImage* level0);
void restoreFaceWindows(const mask::FaceCandidate* first, const std::uint8_t* copy,
                        FcomImage* level0);
// Lifts a window whose mean brightest channel is below 150 to 150, keeping the hue.
void brightenFaceWindows(const mask::FaceCandidate* first, FcomImage* level0);
// Dark, not reddish pixels become red in proportion to their darkness; 1 when one changed.
std::int32_t paintDarkPixelsRed(const mask::FaceCandidate* first, FcomImage* level0);
// Dark pixels become pure red, the others move half-way towards their red; each pixel at most
// once. 1, 0 for an empty list, -1 when the visited map cannot be had.
std::int32_t tintFaceWindowsRed(const mask::FaceCandidate* first, FcomImage* level0);

// Re-initialises the face-eye list (its items must have been released) and writes every face of
// the list into it in order. 0 or the error of the initialisation.
FCOMError convertFaceCandidatesToFaceEyeList(FcomInstance* instance,
                                             const mask::FaceCandidate* first,
                                             SFCOMFaceEyeList* list);
// Removes the items without an eye, keeping the order of the others.
void RemoveEyelessFaces(SFCOMFaceEyeList* list);

// Candidates found in recoloured face crops (positions and scales in level 0) given to the eye
// of a face whose expected point they are strictly closer to, when they are better than what
// the face holds. Eyes set here must pass the patch verification (patchOnly 1). Every face and
// every candidate up to the closing nodes; later candidates see the earlier ones' changes.
void mergeRecolouredEyeCandidates(mask::FaceCandidate* first, const SFCOMCandidateNode* candidates);
// The same for candidates of brightened crops: knows profile faces (a candidate on the missing
// side turns the face frontal), and the eyes it sets need no patch verification.
void mergeEyeCandidates(mask::FaceCandidate* first, const SFCOMCandidateNode* candidates);

}  // namespace irisweep
