// The contrast parameters of a camera frame's tone curve: how steeply the curve turns around
// its pivot density, where the pivot lies, the shape code of the tone tables and the scene's
// dense-colour class. The first step of the tone-table driver; the tone curve
// (camera/tone_curve.h) and the tone tables (camera/tone_tables.h) read the result.
//
// Scene slots are hundredths of density unless named otherwise. Integer rules divide as C++
// does (toward zero); they run in 64 bits, so a scene record imported from outside bytes cannot
// overflow them, and give the same numbers as 32-bit arithmetic for every in-range record.
// Pure computation: nothing allocated, nothing kept; calls may run at once.
#pragma once

#include <cstdint>
#include <span>

#include "setuprecords/dsc_records.h"
#include "setuprecords/setup_curves.h"

namespace qoro {

// Writes the contrast (t / 100 of an integer t), the black level -2.55, the pivot (density
// units), the shape code (1..6) and the colour class (0..4). balance: the six scaled balance
// curves (DENSITY R, G, B, then GRAY_BALANCE R, G, B); user: the user's three adjustment curves.
void DscCalcContrastParams(const DscSceneResult& scene, std::span<const CompactCurve, 6> balance,
                           std::span<const CompactCurve, 3> user, DscContrastParams* params);

// 0..3 from the per-mille shares of the dense colour classes (dsc_slot::denseColourClasses on).
std::int32_t DenseColourClassIndex(const DscSceneResult& scene);

// The contrast and pivot of a frame without usable gray areas (gray-balance level 0 or -1).
struct RangeContrast {
    std::int64_t t;            // contrast x 100
    std::int64_t pivot;        // hundredths of density
    std::int32_t colourClass;  // the class given, or 4 for a short-range class-3 scene
};
// f: density shift in hundredths; e: the user's mean shift in hundredths.
RangeContrast ContrastFromRange(const DscSceneResult& scene, std::int64_t f, std::int64_t e,
                                std::int32_t colourClass);

// The shape code 1..6 (2..6 in practice) from the shifts, the level and the contrast x 100.
std::int32_t ToneShapeCode(const DscSceneResult& scene, std::int64_t f, std::int64_t e,
                           std::int32_t level, std::int64_t t);

}  // namespace qoro
