// The first measuring passes of the analysis: thumbnail statistics with the colour balance, and
// the neighbour differences that set the grouping tolerances.
#pragma once

#include "presetta/presetta.h"

namespace presetta {

// Reads the thumbnail (R, G, B in ch1..ch3), turns its sample planes into Cr + 128, Y and
// Cb + 128, and writes the histograms, clip levels, densities, colour cast, channel gains and
// white levels into the state. Returns 1 when the picture suits automatic set-up, else 0; may
// clear the full-strength saturation bit of the set-up mode.
int AnalyseThumbnailStatistics(_ThumbnailData& thumb);

// The mean differences between neighbouring pixels of yy, Cb and Cr and the grouping
// tolerances (each at least 1), on a thumbnail that the statistics pass has converted.
void MeasureThumbnailDifferences(const _ThumbnailData& thumb);

}  // namespace presetta
