// The illuminant search of the white-balance estimator: for one pass, the green and red gains
// (blue fixed at 1) under which the samples near the gray locus and those near the skin locus
// vote for the same colour temperature with the most support. A two-dimensional Nelder-Mead
// simplex over the gains, started from fixed or probed gains (general search) or from the
// faces' skin gains (face-guided search). Pass 0 rewards skin support, pass 1 gray support.
#pragma once

#include "whitebalance/awb_model.h"

namespace qoro {

enum class IlluminantVariant { kGeneral, kFaceGuided };

// The objective at trial gains (green, red): writes the pass's temperatures, supports and
// gains (clamped to the general limits in the general variant) and the value (smaller is
// better). samples.linear holds the normalised linear values.
int EvaluateIlluminantGains(const WbSamples& samples, const AwbView& params, WbWorkRecord& work,
                            double gainGreen, double gainRed, double* value, int pass,
                            IlluminantVariant variant = IlluminantVariant::kGeneral);
int EvaluateIlluminantGainsFaceGuided(const WbSamples& samples, const AwbView& params,
                                      WbWorkRecord& work, double gainGreen, double gainRed,
                                      double* value, int pass);

// The general search: default start, probe stage, simplex, clamps and weak-support
// adjustment. Writes the smallest value to *bestValue; returns 0.
int SearchIlluminantGains(const WbSamples& samples, const AwbView& params, WbWorkRecord& work,
                          double* bestValue, int pass);
// The face-guided search: started around the face gains; no probes and no final gain clamp.
int SearchIlluminantGainsFaceGuided(const WbSamples& samples, const AwbView& params,
                                    WbWorkRecord& work, double* bestValue, int pass);

// The probe stage: may replace the three start vertices (gains only) in work.vertex.
void ProbeSearchStart(const WbSamples& samples, const AwbView& params, WbWorkRecord& work,
                      int pass);

// Pulls a green gain outside its knees back toward them when the pass saw little support,
// moving the red gain along the same line through (1, 1).
void AdjustWeakSupportGains(const AwbView& params, WbWorkRecord& work, int pass);

// weights[pass] from the pass's supports, temperatures, the light source and the faces.
void ComputePassWeight(const AwbView& params, const WbWorkRecord& work, std::int32_t n,
                       double* weights, int pass);

}  // namespace qoro
