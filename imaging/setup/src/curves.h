// The tone, gamma and saturation curves that the combined table applies.
#pragma once

namespace presetta {

// Each reads the adjustments and analysis results of the state (holding the manual values to
// their ranges and storing them back) and writes its curve into the state.
void BuildContrastTone();           // tone from contrast
void BuildGammaCurve();             // gamma_table from gamma
void BuildAutoTone();               // tone from the analysis, in the print-density domain
void BuildSaturationCurve();        // sat_coef from the automatic strength and saturation
void BuildManualSaturationCurve();  // sat_coef from the manual saturation alone

// Steps of the automatic tone curve.
void BuildDensityMapping(float x0, float y0);  // density_curve through (x0, y0)
int LimitDensityShift(float x, float y);

}  // namespace presetta
