// The library's own two-step automatic set-up: the analysis driver and its curve step, and the
// YCbCr pass of a stored analysis.
#pragma once

#include "presetta/presetta.h"

namespace presetta {

// The analysis steps that the set-up mode allows, in order: statistics, differences, colour
// groups (retried once with wider tolerances when there are too many), effective density and
// subject. Clears the automatic bits the picture does not suit.
void RunAutoSetupAnalysis(_ThumbnailData& thumb);
// The curves of an analysis: colour balance kept or reset, saturation, tone and gamma.
void SelectAutoSetupCurves();

// Converts the planes of a width x height YCbCr picture through the combined table; the
// descriptor has been checked.
void ConvertYCbCrPlanes(const YCbCrPlanes& planes, int width, int height);

}  // namespace presetta
