// Gold eyes: a flash pupil that reflects bright yellow-white instead of red. Once an eye's mask
// is known, the gold step splits it into a red part and a bright part, decides whether the eye
// is a gold eye and, if so, repaints its brightest pupil pixels with a dark target colour chosen
// from the pupil's brightness, keeping a small catch light. The both-eye path makes the two eyes
// agree, weakens each mask below a gold level found along the eye's vertical axis and balances
// the two pupils' darkness.
//
// Results: 0; kCorrectNoLabelMemory (3) when a plane, a work buffer or the pair and region sums
// cannot be had; kCorrectNoPlaneMemory (35) for a work image; kGoldNoHighlightBuffer (99) for a
// driver's highlight buffer; a labelling error as it comes. The both-eye path ORs kMarkGoldBoth
// (96) into every failure. Planes allocated into a record stay there for its owner.
#pragma once

#include <cstdint>

#include "correct/correct_error.h"
#include "correct/eye_log.h"
#include "correct/eye_records.h"
#include "irisweep/redeye_records.h"

namespace irisweep {

constexpr int kGoldTargets = 67;
// Target R, G, B of the repainted pupil as fractions of 255, by brightness index.
extern const double GoldTargetTable[kGoldTargets][3];

// The one-eye path: separate, and for a gold eye repaint a work copy, take the pupil colour
// from it under mask and rebuild the colour transform (scene, skin, eyeYcc and margin go to
// ColorAdjust). Returns 0 or the first failing step's code.
std::int32_t CorrectGoldEyeOne(const CorrectImageInfo* src, const SceneCharInfo* scene,
                               const SkinInfo* skin, double eyeYcc[3], std::int32_t margin,
                               const EyeImage* window, const EyePlane* mask, EyeEditRecord* edit,
                               const EyeLog& log);
// The both-eye path; eyePoints are left x, y, right x, y in photograph pixels. Bit 0 of
// *thresholdFlags is set for an eye whose gold level covers too little of its red plane.
std::int32_t CorrectGoldEyeBoth(const CorrectImageInfo* src, const std::int32_t eyePoints[4],
                                const SceneCharInfo* scene, const SkinInfo* skin,
                                double eyeYcc[2][3], std::int32_t margin, const EyeImage windows[2],
                                const EyePlane masks[2], EyeEditRecord edits[2],
                                std::uint32_t* thresholdFlags, const EyeLog& log);

// Splits edit->sourceMask into redPlane (strong values, largest region) and brightPlane
// (bright pixels joined to the red region but not to the mask's outline), adds their pixels'
// count, channel means (as fractions of 255) and maxima to the record and sets goldFlag.
std::int32_t SeparateGoldeye(const EyeImage* window, EyeEditRecord* edit);
// For a gold eye: out = the window with its highlight pixels repainted in the target colour,
// then the catch light near the red centre given back. highlight: width x height bytes of room.
// Returns 0 and leaves out alone when goldFlag is not 1.
std::int32_t ChangeGoldeye(const EyeImage* window, const EyeEditRecord* edit, EyeImage* out,
                           std::uint8_t* highlight);
// For a gold eye: mask values 0 < v < goldLevel become v >> weakenShift.
void WeakenGoldMask(EyePlane* mask, const EyeEditRecord* edit);
// Each record's eye point relative to its window, and the slope of the line through an eye
// perpendicular to the line joining the eyes (the y difference taken as 0.0000001 when none).
void SetEyeAxis(EyeEditRecord edits[2], const std::int32_t eyePoints[4]);
// Walks the eye's axis from both ends towards the eye point looking for the darkest masked
// red value; sets goldLevel and weakenShift, and bit 0 of *thresholdFlags when the level is
// dropped (windows 121 pixels wide or more clear the flags). profile: max(width, height) bytes.
void GetGoldThreshold(const EyeImage* window, EyeEditRecord* edit, std::uint8_t* profile,
                      std::uint32_t* thresholdFlags);

}  // namespace irisweep
