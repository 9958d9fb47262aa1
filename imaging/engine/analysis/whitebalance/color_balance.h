// The colour balance of a camera frame: the offsets (density codes) of its three GRAY_BALANCE
// curves, red, green, blue. When the region analysis found usable near-neutral areas
// (grayBalanceLevel not 0) they come from the channels' mean and highlight densities; else
// from the white-balance estimator.
#pragma once

#include <cstdint>
#include <span>

#include "setuprecords/dsc_records.h"
#include "setuprecords/setup_curves.h"
#include "setuprecords/setup_image.h"
#include "whitebalance/awb_model.h"

namespace qoro {

// Writes only the offset coefficient (p[0]) of the three records.
void DscColorBalance(const DscImageRgb16& image, const DscSceneResult& scene,
                     const DscWhiteBalanceModel& params, std::span<CompactCurve, 3> grayBalance,
                     const FaceRectList& faces);

// Corrections in hundredths of density from meanRed..meanBlue (means) and lightRed..lightBlue
// (highlight points); level 1 halves them. All three 0 when the two weights sum below 0.00001.
void DscGrayBalanceFromAverages(const DscWhiteBalanceModel& params, const DscSceneResult& scene,
                                std::int32_t level, std::int32_t* red, std::int32_t* green,
                                std::int32_t* blue);

}  // namespace qoro
