// The camera frame's density (exposure) shift: the cluster model's base shift, corrected by
// fixed rules on the face, highlight, colourfulness and lightness slots of the scene result
// (a lift for dark estimates, a face lift, a cut for dense scenes, a lower bound from the
// mean density), limited, moved by the three key shifts and kept gentle when the gray balance
// is active. A positive shift adds density to every channel.
#pragma once

#include <cstdint>
#include <span>

#include "setuprecords/dsc_records.h"
#include "setuprecords/setup_curves.h"

namespace qoro {

// Writes the exposure class code and the final shift (hundredths of density), and the shift
// x 5.12 as the offset (p[0]) of the three DENSITY records.
void DscCalcDensityShift(const DscSceneResult& result, const DscExposureParams& params,
                         std::span<CompactCurve, 3> density, std::int32_t* classCode,
                         std::int32_t* shift);

// The lift (>= 0) of a dark estimate c < -10.
std::int32_t DarkSceneLift(const DscSceneResult& result, std::int32_t c);

// The correction (<= 0) of a dense, light-spread scene at shift c.
std::int32_t BrightSceneCut(const DscSceneResult& result, std::int32_t c);

}  // namespace qoro
