// The tone curve of a camera frame: one 12-bit table, stored in all three channel records of
// the frame's first curve set, that turns the density codes around the pivot with the frame's
// contrast; with the gray balance active (level above 0) a fixed mid-tone correction is added.
// Pure computation: nothing allocated, nothing kept; calls may run at once.
#pragma once

#include <cstdint>

#include "setuprecords/dsc_records.h"
#include "setuprecords/setup_curves.h"

namespace qoro {

// The code of a density level L (density units): trunc(L x 512 + 768), limited to 0..4095
// (NaN gives 0).
std::int32_t DensityLevelCode(double level);

// The mid-tone correction added at gray-balance levels above 0: 97 knots 16 codes apart from
// code 767, linear between them and truncated toward zero; 0 outside 767..2302.
std::int32_t MidToneCorrection(std::int32_t code);

// Sets the three tables to the identity and the types to 0; then, unless the level is 0 and
// the contrast at most 1.0, the types to 2 and every code x to trunc((x - p) g + p [+ the
// correction]) limited to 0..4095.
void DscBuildToneCurve(const DscSceneResult& scene, const DscContrastParams& params,
                       ChannelCurveSet* curves);

}  // namespace qoro
