// The illuminant search of the white-balance estimator: for one pass, the green and red gains
// (blue fixed at 1) under which the samples near the gray locus and those near the skin locus
// vote for the same colour temperature with the most support. A two-dimensional Nelder-Mead
// simplex over the gains, started from fixed or probed gains (general search) or from the
// faces' skin gains (face-guided search). Pass 0 rewards skin support, pass 1 gray support.
#pragma once

#include "whitebalance/awb_model.h"

namespace qoro {

enum class IlluminantVariant { kGeneral, kFaceGuided };

// The samples that vote in a search (gray or skin mark usable or tungsten), read from the
// samples once: their linear values, marks and brightness factor, with the gray and skin locus
// values and the gray tolerance by b index and the temperature tables, so that a step of the
// simplex goes over a compact table and computes no brightness weight or tolerance polynomial
// per sample. The evaluation
// gives what one from the samples gives, bit for bit. When memory is short the table is empty:
// the search sees no votes and balances nothing.
class IlluminantVoters {
  public:
    IlluminantVoters(const WbSamples& samples, const AwbView& params);

    // The objective at trial gains, as EvaluateIlluminantGains.
    void Evaluate(WbWorkRecord& work, double gainGreen, double gainRed, double* value, int pass,
                  IlluminantVariant variant) const;

  private:
    struct Voter {
        double linear[3];
        double brightness;  // the tungsten weight's factor of the sample's brightness weights
        std::uint8_t grayMark, skinMark;
    };
    enum TableKind { kGray, kSkin, kTolerance, kGrayTemperature, kSkinTemperature };
    // The locus or tolerance value of a b index.
    double Tabled(TableKind kind, int bIndex) const;
    double* Table(TableKind kind) const;

    const AwbView& m_p;
    std::int32_t m_n;  // all samples, voting or not: the supports are shares of them
    KernelBuffer<Voter> m_voters;
    std::size_t m_count = 0;
    std::unique_ptr<void, KernelBlockFree> m_tables;
};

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
void ProbeSearchStart(const IlluminantVoters& voters, const AwbView& params, WbWorkRecord& work,
                      int pass);

// Pulls a green gain outside its knees back toward them when the pass saw little support,
// moving the red gain along the same line through (1, 1).
void AdjustWeakSupportGains(const AwbView& params, WbWorkRecord& work, int pass);

// weights[pass] from the pass's supports, temperatures, the light source and the faces.
void ComputePassWeight(const AwbView& params, const WbWorkRecord& work, std::int32_t n,
                       double* weights, int pass);

}  // namespace qoro
