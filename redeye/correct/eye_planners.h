// The two eye planners. Each cuts a window around an eye out of the photograph, measures the
// skin, extracts and shapes the pupil mask, builds the colour transform and the gold-eye data
// and leaves the plan in the eye's EyeEditRecord; no pixel of the photograph changes.
//
// Results: 0, or the first failing step's code with the planner's mark ORed in
// (kMarkOneEyePlanner (0x200), kMarkBothEyePlanner (0x300)): kCorrectNoPlaneMemory (35) for memory
// from the plane and image allocators, kCorrectNoLabelMemory (3) from the falloff, the pupil
// extraction's code with kMarkEyeMain (0x10), the gold-eye step's code. After a failure the records
// may hold planes already; they belong to the records' owner (FreeEditBuffer).
#pragma once

#include <cstdint>

#include "correct/correct_error.h"
#include "correct/eye_records.h"
#include "irisweep/redeye_records.h"

namespace irisweep {

// An eye window by its inclusive corners.
struct EyeWindow {
    std::int32_t top, left, bottom, right;

    std::int32_t Width() const { return right - left + 1; }
    std::int32_t Height() const { return bottom - top + 1; }
};

// The window of half-size r around (cx, cy) in a W x H photograph. A window that would start
// left of the photograph shrinks to stay centred on cx ([0, left + right]); one that would end
// past its right edge becomes [left + right - W - 1, W - 1]; both kept inside 0 .. W - 1. The
// same vertically with H.
EyeWindow ClampEyeWindow(std::int32_t cx, std::int32_t cy, std::int32_t r, std::int32_t W,
                         std::int32_t H);

// Plans one eye of a face seen from the side from its box (x, y, width, height) and the
// detection's size factor: the window's half-size is (15 / sizeFactor) >> 4, at least the box's
// longer side, and the skin is measured in the window of twice that
// half-size, where the eye is a small part of the pixels. A box that does not lie inside the
// photograph gives 0 with the record left empty. With `gentle` (a side face's eye) the mask and
// the offset are weakened at the end.
std::int32_t CorrectOneEye(const CorrectImageInfo* src, std::int32_t x, std::int32_t y,
                           std::int32_t width, std::int32_t height, float sizeFactor,
                           std::int32_t margin, bool gentle, EyeEditRecord* edit,
                           const SceneCharInfo* sceneInfo, RedEyeLogCallback log, void* context);

// Plans both eyes of a face from its eye points (left x, y, right x, y); detectionMasks are the
// detection component's masks of the two eyes (data null when there is none). A point outside
// the photograph gives 0 with both records empty.
std::int32_t CorrectBothEye(const CorrectImageInfo* src, const std::int32_t eyePoints[4],
                            std::int32_t margin, EyeEditRecord edits[2],
                            const SceneCharInfo* sceneInfo, const EyePlane detectionMasks[2],
                            const std::int32_t weakFlags[2], std::int32_t pairFlag,
                            RedEyeLogCallback log, void* context);

}  // namespace irisweep
