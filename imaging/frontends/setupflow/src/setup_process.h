// The pieces of the set-up process that tests check on their own, and the red-eye and
// lookup-table steps the combined export chains.
#pragma once

#include <cstdint>

#include "setupflow/setupflow.h"

namespace setupflow {

// 0, or the code of the first field out of range (1201-1209, 2010).
int CheckSetupParam(const IsplSetupParam& param);
// The side of the square the analysis image is reduced to: min(206, trunc(142.9 max / min)).
uint32_t AnalysisSide(uint32_t width, uint32_t height);
// The six fields of the parameter block into the engine blocks of the state.
void MapSetupParam(const IsplSetupParam& param);
// Kinds 1 to 6 of the profile handle into the state's profile list; 0 or 2001.
int ExportProfileData();

}  // namespace setupflow
