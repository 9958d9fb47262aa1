// Red-eye candidate detection: small bright, red, roughly round spots of pupil size anywhere in
// the photo.
//
// A three-stage cascade of boosted look-up-table classifiers (kinds 0, 1 and 2 of
// LoadBoostedClassifier) runs over 13 x 13 windows of a four-plane feature image on pyramid
// levels 0 to 2; every hit is checked again on rescaled crops around it, duplicates and weaker
// neighbours are merged away, and every survivor gets the share of skin-toned pixels in a ring
// around it. Positions are level-0 pixels.
//
// Every feature is read from the classifier record as it is: its kind, offsets, plane and
// rejection threshold (models differ from one another). A read outside the feature image takes
// the nearest edge pixel. Results are 0 or words of module 353 (kFcomRedEye*); a few
// out-of-memory paths answer the plain 10, as listed below. A failing call frees what it made
// and leaves its out list empty. Nothing keeps state between calls; the chroma tables are
// constant.
#pragma once

#include <cstdint>

#include "detection/fcom_records.h"
#include "support/boosted_classifier.h"

namespace irisweep {

// The working list of a detection: doubly linked, handed around by its first node, always
// closed by an empty end node (all values 0, keep 1). A list holding only its end node is
// empty. Appending writes into the end node and puts a new end node behind it.
struct SFCOMCandidateNode {
    SFCOMCandidateNode* prev;
    SFCOMCandidateNode* next;
    float y;  // centre, level-0 pixels
    float x;
    float scale;  // level factor 1, 0.5, 0.25, or the crop factor of a refined hit
    float score;
    float stage1Score;
    float stage2Score;
    std::int32_t index;
    std::uint8_t keep;
    std::uint8_t skinShare;  // percent
};

// The three cascade stages, in order: kinds 0, 1, 2.
struct RedEyeClassifiers {
    BoostedClassifier* stage[3];
};

enum ClassifierResult : std::int32_t {
    kClassifierAccepted = 1,
    kClassifierRejected = 2,
};

// The whole detection over a multi-resolution RGB set (at least five levels); the Y set is not
// read. Progress (0, 100) and (100, 100); reports through the instance under
// "iFcomDetectRedEye". *out is filled highest score first.
FCOMError iFace_FCOM_DetectRedEye(FcomInstance* instance, const FcomImageSet* rgbSet,
                                  const FcomImageSet* ySet, SFCOMEyeList* out);
// Frees the items and clears the pointer; the count stays. Always 0.
FCOMError iFace_FCOM_ReleaseEyeList(FcomInstance* instance, SFCOMEyeList* list);

// The pyramid scan on levels 0..2 and its merge with factor (13). flag is not read. Plain 10
// when a level's map or offset table cannot be had.
FCOMError detectRedeyeCandidates(const FcomImageSet* set, const RedEyeClassifiers* classifiers,
                                 SFCOMCandidateNode** first, std::int32_t flag, float factor);
// Checks every candidate again on crops of level 0 rescaled by four factors, then merges with
// factor 6. levels: the set's images (at least three). Plain 10 for a crop that cannot be had
// and for any failure of one crop's resize or scan.
FCOMError refineCandidates(const FcomImage* levels, const RedEyeClassifiers* classifiers,
                           SFCOMCandidateNode** first);
// The scan of one crop at every position, hits at (yy + 6.5, xx + 6.5) with scale 1, no merge.
FCOMError detectCandidatesInCrop(const FcomImage* image, const RedEyeClassifiers* classifiers,
                                 SFCOMCandidateNode** first);
// The scan restricted to skin-region positions within margin of either point (x1, y1) or
// (x2, y2); merged with factor 6 on the image as the only level. The caller frees the list
// with freeCandidateNodes.
FCOMError detectCandidatesNearPoints(const FcomImage* image, const RedEyeClassifiers* classifiers,
                                     SFCOMCandidateNode** first, float x1, float y1, float x2,
                                     float y2, float margin);

// The n x n interleaved RGB crop of an image of w0 x h0 pixels with its top-left at (x0, y0):
// only columns and rows up to w0 - 1 and h0 - 1 (exclusive) are copied, so the image's last
// column and row are left out; the rest of the crop keeps what it held.
struct RgbAccess;
void CopyCrop(const RgbAccess& rgb, std::int32_t w0, std::int32_t h0, std::int32_t x0,
              std::int32_t y0, std::int32_t n, std::uint8_t* crop);

// An image of width x height bytes a plane: one channel a single plane (order 1), two to four
// a block of planes with a pointer array (order 3); stride = width.
FCOMError createFcomImage(std::int32_t width, std::int32_t height, std::int32_t channels,
                          std::int32_t colorSpace, FcomImage* out);
void releaseFcomImage(FcomImage* image);

// The four feature planes (colour 6) of an 8-bit RGB image: Y, CR[R - Y], redness, CB[B - Y].
FCOMError makeFeaturePlanes(const FcomImage* rgb, std::int32_t reserved, FcomImage* out);
// The chroma tables at a difference d of -256..255.
std::uint8_t ChromaRed(std::int32_t d);
std::uint8_t ChromaBlue(std::int32_t d);
// The 3-bit code of a difference.
std::int32_t DifferenceCode(std::int32_t d);

// The cascade's evaluators on the window with top-left (x, y) of the feature image. *result
// is kClassifierAccepted or kClassifierRejected; *score = sum / normaliser on acceptance.
// kFcomRedEyeUnknownFeature for a feature kind the evaluator does not know; kFcomRedEyeInvalid
// for missing arguments or a feature plane outside 0..3.
FCOMError evalPixelClassifier(const BoostedClassifier* classifier, const FcomImage* features,
                              std::int32_t x, std::int32_t y, std::int32_t* result, float* score);
FCOMError evalBlockClassifier(const BoostedClassifier* classifier, const FcomImage* features,
                              std::int32_t x, std::int32_t y, std::int32_t* result, float* score);
FCOMError evalRadialClassifier(const BoostedClassifier* classifier, const FcomImage* features,
                               std::int32_t x, std::int32_t y, std::int32_t* result, float* score);
// The radial symmetry 0..255 of a plane at (cx, cy).
FCOMError calcRadialSymmetry(const std::uint8_t* plane, std::int32_t width, std::int32_t height,
                             std::int32_t cx, std::int32_t cy, std::uint8_t* out);

// 1 skin tone, 0 not, 2 a component above 255.
std::int32_t isSkinTone(std::int32_t r, std::int32_t g, std::int32_t b);
// 255 where skin-toned, dilated by a 7 x 7 square inside a 3-pixel border (colour 7).
FCOMError createSkinRegionMask(const FcomImage* image, FcomImage* out);

// List housekeeping. newCandidateNode makes a zeroed node (keep 1); kFcomRedEyeOutOfMemory.
FCOMError newCandidateNode(SFCOMCandidateNode** out);
// Frees the whole list a node belongs to; null is allowed.
void freeCandidateNodes(SFCOMCandidateNode* node);
// Removes *current; the pointers follow the rules of the list's ends.
FCOMError removeCandidateNode(SFCOMCandidateNode** current, SFCOMCandidateNode** first,
                              SFCOMCandidateNode** last);
// Writes a candidate into the end node *end and puts a new end node behind it.
FCOMError AppendCandidate(SFCOMCandidateNode** end, float y, float x, float scale, float score,
                          float stage1Score, float stage2Score);
// Numbers the real nodes from the back: the node before the end node gets 0.
void RenumberCandidates(SFCOMCandidateNode* first);
// The end node of a list.
SFCOMCandidateNode* LastCandidateNode(SFCOMCandidateNode* first);

FCOMError mergeCandidates(float factor, SFCOMCandidateNode** first);
// levels: count level images indexed by the candidates' level.
FCOMError calcSkinShare(const FcomImage* levels, std::int32_t count, float radius,
                        SFCOMCandidateNode** first);
FCOMError finishCandidates(const FcomImage* levels, std::int32_t count, float factor,
                           SFCOMCandidateNode** first);
// The list sorted by score, highest first, equal scores in list order. Plain 10 without memory.
FCOMError makeRedEyeList(const SFCOMRedEyeCandidate* candidates, std::int32_t count,
                         SFCOMEyeList* out);

}  // namespace irisweep
