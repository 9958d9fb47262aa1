// Shaping of an eye's correction mask, in the fixed order the planners run the steps: the pupil
// extraction and its binarisation (CorrectEyeMain), a fade away from the window centre
// (MakeRadialFalloff, MultiplyPlanes), a weighting by redness stretched to the full range
// (FinalAdjust), the scaling and merging of masks that also temper the record's offset
// (WeakenMask, CompositeMask), and the catch-light point (GetCatchPoint).
//
// All steps work on caller-owned planes and images of the window's size and on the eye's
// EyeEditRecord; none keeps state.
#pragma once

#include <cstdint>

#include "correct/correct_error.h"
#include "correct/eye_records.h"

namespace irisweep {

// Weakening levels: (mask factor, offset factor) 0: (0.4, 0.4), 1: (0.4, 0.75), 2: (0.4, 0.4).
enum WeakenLevel : std::uint8_t { kWeakenDetection = 0, kWeakenOneEye = 1, kWeakenPair = 2 };

// The pupil extraction (mode 1 from the one-eye planner, 2 from the both-eye planner), then
// pupil = 255 where it is non-zero and edit->maskCount their number, then edit->eyeColor and
// the growth into the red rim. Returns 0 or the first failing step's code | kMarkEyeMain (0x10)
// (the plane may then be partly processed).
std::int32_t CorrectEyeMain(std::uint8_t mode, EyeImage* window, EyePlane* pupil,
                            EyeEditRecord* edit, std::int32_t margin);
// A weight of 255 near the centre (column width >> 1, row height >> 1) that falls in four
// straight pieces to 0 at radius / 8; radius 0 gives 255 everywhere. Returns 0, or 3 with the
// plane unchanged when its row and column work arrays cannot be had.
std::int32_t MakeRadialFalloff(EyePlane* plane, double radius);
// a = trunc((b / 255) x (a / 255) x 255) byte by byte, in doubles. Returns 0.
std::int32_t MultiplyPlanes(EyePlane* a, const EyePlane* b);
// Each pupil byte p becomes (p x w) / 255 with w the pixel's redness weight, then the weights
// from the smallest non-zero one to the largest are stretched to 0..255. Returns 0.
std::int32_t FinalAdjust(const EyeImage* window, EyePlane* pupil);
// Scales every non-zero mask byte by the level's factor in single precision (counting them in
// maskCount, also those that fall to 0) and the offset by the level's offset factor.
void WeakenMask(EyeEditRecord* edit, std::uint8_t level);
// Merges the detection component's mask (centred in a window-sized plane) into edit->mask in
// single precision: 0.75 u + 0.85 m where both are set; where only one is, the mask's factor
// 0.75 and the detection's 0.65 for windows of at most 5,000 pixels (whose offset is also
// scaled by 0.75), else 0.85 and 1.0. maskCount counts the non-zero results. Returns 0.
std::int32_t CompositeMask(const EyePlane* detectionMask, EyeEditRecord* edit);
// Adds the window's top-left corner (row in the low 16 bits, column in the high 16) to the
// catch point: in a new record the point becomes the corner in source pixels. Returns 0.
std::int32_t GetCatchPoint(const EyeImage* window, EyeEditRecord* edit,
                           std::uint32_t windowTopLeft);

}  // namespace irisweep
