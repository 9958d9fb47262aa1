// Face records and the fixed-capacity candidate lists in which the face detectors hand their
// results around.
//
// A CandidateList holds equal-sized items in one caller-owned block; the first 32-bit word of
// every item is its live flag (1 live, 0 deleted). Positions of a FaceListItem are in 1/16
// pixel of the full-resolution image; its face box side is 32768 / scale pixels.
//
// The warnings of a full list go to standard output and the call goes on. A list count may be
// negative; the operations then treat the list as empty.
#pragma once

#include <cstdint>

#include "irisweep/irisweep_faces.h"

namespace irisweep {

struct CandidateList {
    void* items;
    std::int32_t itemSize;  // bytes, at least 4
    std::int32_t capacity;
    std::int32_t count;
};

// The item written by the cascade's conversion.
struct FaceListItem {
    std::uint32_t live;
    std::int32_t centreY;
    std::int32_t centreX;
    std::int32_t landmarkBY;
    std::int32_t landmarkAY;
    std::int32_t landmarkBX;
    std::int32_t landmarkAX;
    std::int16_t angle;  // 0, 30, ..., 330
    std::int16_t tilt;   // 0, 45, -45, 90, -90
    std::int16_t direction;
    std::int16_t scale;  // 1024 = full resolution
    std::int32_t score;
    std::int32_t scoreCopy;
    std::int32_t verifyScore;
    std::int32_t verifyScoreCopy;
};
static_assert(sizeof(FaceListItem) == 52);

// The frontal detector's item: a FaceListItem followed by the face class 0 to 4.
struct FrontFaceListItem {
    FaceListItem face;
    std::int32_t faceClass;
};
static_assert(sizeof(FrontFaceListItem) == 56);

static_assert(sizeof(t_FaceInfo) == 44);

void candidates_clear(CandidateList* list);
// Item index, or nullptr when index is negative or not below the capacity (the count is not
// checked: a slot past the count holds whatever it held).
void* candidates_get(const CandidateList* list, std::int32_t index);
// 0, or -1 with "Warning in candidates_append: cannot append any more.\n" when the list is full.
std::int32_t candidates_append(CandidateList* list, const void* item);
// Clears the destination and appends every source item in order: 0; when the source does not
// fit, "Warning in candidates_copy: not enough max_number.\n", the first items that fit, -1.
std::int32_t candidates_copy(const CandidateList* source, CandidateList* destination);
// Moves the live items to the front in their order; count = their number.
void candidates_pack(CandidateList* list);
// Clears the live flag of every later item whose centre and landmarks equal an earlier one's;
// does not pack. Items must be FaceListItems (or begin with one).
void candidates_remove_duplicates(CandidateList* list);
// The three merge passes over FaceListItems, each followed by packing; mode is not used.
void candidates_merge_overlaps(CandidateList* list, std::int32_t mode);

// Releases a block of the face detectors.
void detector_free(void* block);

// The overlap rules that the merges share, on whole pixels (position / 16).
namespace face_overlap {
std::int64_t SquaredCentreDistance(const FaceListItem& a, const FaceListItem& b);
// (size_a + size_b)^2 / divisor with size = 32768 / scale.
std::int64_t SizeLimit(const FaceListItem& a, const FaceListItem& b, std::int64_t divisor);
std::int64_t SquaredLandmarkDistance(const FaceListItem& a, const FaceListItem& b, bool useB);
bool AnglesAgree(std::int32_t first, std::int32_t second);
// 0 frontal, 1 half profile (45, -45), 2 profile (90, -90).
int TiltClass(std::int32_t tilt);
}  // namespace face_overlap

// 4096 sin and 4096 cos of an angle in degrees at 15-degree steps: the angle is brought into
// -180..179 and the table read at angle / 15.
std::int32_t GetSin4096(std::int16_t angle);
std::int32_t GetCos4096(std::int16_t angle);
// (px, py) rotated about (cx, cy) by the angle, in whole pixels.
std::int32_t RotatePointX(std::int32_t px, std::int32_t py, std::int32_t cx, std::int32_t cy,
                          std::int16_t angle);
std::int32_t RotatePointY(std::int32_t px, std::int32_t py, std::int32_t cx, std::int32_t cy,
                          std::int16_t angle);

}  // namespace irisweep
