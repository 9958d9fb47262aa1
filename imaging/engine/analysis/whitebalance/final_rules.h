// The final rules of the white-balance estimator: how much of the estimated correction (the
// pre-balance shift plus the illuminant offsets) is applied, picked by a rule table on the
// size and sign of the correction, the scene's brightness and flash, the light source, the
// faces and the temperatures found; a logistic tungsten-scene score may overrule it; then a
// damping of blue-green corrections and fixed limits. Green is not touched.
#pragma once

#include "whitebalance/awb_model.h"

namespace qoro {

// Status 3: both corrections above 0.01 density.
inline constexpr std::int32_t kWbStatusWarmGap = 2;
inline constexpr std::int32_t kWbStatusBothPositive = 3;

void ApplyFinalBalanceRules(const AwbView& params, const WbWorkRecord& work,
                            const DscSceneResult& scene, std::int32_t* status, double* red,
                            double* green, double* blue, const std::int32_t* redShift,
                            const std::int32_t* blueShift, std::int32_t limitState);

// The linear tungsten-scene score z, limited to -10 .. 10.
void TungstenSceneScore(const AwbView& params, const DscSceneResult& scene, double* score);

}  // namespace qoro
