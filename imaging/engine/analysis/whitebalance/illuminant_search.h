// The illuminant search of the white-balance estimator: for one pass, the green and red gains
// (blue fixed at 1) under which the samples near the gray locus and those near the skin locus
// vote for the same colour temperature with the most support. A two-dimensional Nelder-Mead
// simplex over the gains, started from fixed or probed gains (general search) or from the
// faces' skin gains (face-guided search). Pass 0 rewards skin support, pass 1 gray support.
#pragma once

#include "whitebalance/awb_model.h"
#include "whitebalance/voter_screen.h"

namespace qoro {

enum class IlluminantVariant { kGeneral, kFaceGuided };

// The votes for one locus: their weight and their sum of weighted temperatures.
struct LocusVotes {
    double weight = 0;
    double sum = 0;
};

// The samples that vote in a search (gray or skin mark usable or tungsten), read from the
// samples once: their linear values, marks and brightness factor, with the gray and skin locus
// values and the gray tolerance by b index and the temperature tables, so that a step of the
// simplex goes over a compact table and computes no brightness weight or tolerance polynomial
// per sample. A step first takes every voter's chromaticity under the trial gains in one pass
// without branches, several voters at a time, then goes over the voters in their order to add
// up the votes; where the kernel's AVX2 loops run, a screen (voter_screen.h) first lists the
// voters that vote on each locus under the gains (most vote on neither), and each locus's votes
// are added up over its own list in the voters' order. The votes of trial gains already
// evaluated (the simplex's shrink step evaluates its best vertex again, and both passes start from
// the same probes) are kept and reused: they depend only on the gains, the variant and the
// light-source weight, not on the pass. The evaluation gives what one from the samples gives, bit
// for bit. When memory is short the table is empty: the search sees no votes and balances nothing.
//
// One search at a time: the work space and the kept votes are the table's own.
class IlluminantVoters {
  public:
    IlluminantVoters(const WbSamples& samples, const AwbView& params);

    // The objective at trial gains, as EvaluateIlluminantGains.
    void Evaluate(WbWorkRecord& work, double gainGreen, double gainRed, double* value, int pass,
                  IlluminantVariant variant) const;

    // Voters whose chromaticities one step takes at once.
    static constexpr std::size_t kLanes = 4;

  private:
    struct Voter {
        double brightness;  // the tungsten weight's factor of the sample's brightness weights
        std::uint8_t grayMark, skinMark;
    };
    struct KeptVotes {
        std::uint64_t gainGreen, gainRed, lightSourceWeight;  // bit patterns
        IlluminantVariant variant;
        LocusVotes gray, skin;
    };
    // The loci, tolerance and temperature tables, and the loci's r ranges by b index
    // (VoterBounds, four values an index).
    enum TableKind { kGray, kSkin, kTolerance, kGrayTemperature, kSkinTemperature, kBounds };
    // With them the voters' loci (1 where a voter votes on the locus at all, else 0) and, per
    // step, the indexes of the voters that vote on each locus (as 32-bit values).
    enum PlaneKind {
        kRed,
        kGreen,
        kBlue,
        kR,
        kB,
        kVotesGray,
        kVotesSkin,
        kListGray,
        kListSkin,
        kPlanes
    };
    // The locus or tolerance value of a b index.
    double Tabled(TableKind kind, int bIndex) const;
    double* Table(TableKind kind) const;
    VoterBounds* Bounds() const;
    double* Plane(PlaneKind kind) const;
    // The voters a step of the general variant takes: those that may vote under some gains
    // within the general limits (its steps' gains are limited to them before the count), or
    // every voter.
    struct VoterSet {
        const Voter* voters;
        double* planes;
        std::size_t count, padded;
        double* Plane(PlaneKind kind) const { return planes + kind * padded; }
    };
    VoterSet Every() const;
    VoterSet WithinLimits() const;
    // Copies the voters that may vote under some gains within the general limits (when the
    // limits are positive numbers) to the limits' own set.
    void KeepVotersWithinLimits();
    // The gray and skin votes of every voter under the (limited) gains.
    void CountVotes(const WbWorkRecord& work, double gainGreen, double gainRed,
                    IlluminantVariant variant, LocusVotes* gray, LocusVotes* skin) const;
    const KeptVotes* FindKept(double gainGreen, double gainRed, double lightSourceWeight,
                              IlluminantVariant variant) const;

    const AwbView& m_p;
    std::int32_t m_n;  // all samples, voting or not: the supports are shares of them
    KernelBuffer<Voter> m_voters;
    // The voters' linear red, green and blue values and, per step, their chromaticities r and
    // b: planes of m_padded values (whole groups of lanes; the padding is never counted).
    KernelBuffer<double> m_planes;
    std::size_t m_count = 0, m_padded = 0;
    // The voters within the general limits, in their order, and their planes (none when every
    // voter may vote within them, the limits are not positive numbers or memory is short).
    KernelBuffer<Voter> m_limitedVoters;
    KernelBuffer<double> m_limitedPlanes;
    std::size_t m_limitedCount = 0, m_limitedPadded = 0;
    std::unique_ptr<void, KernelBlockFree> m_tables;
    static constexpr std::size_t kKeptVotes = 256;
    mutable KernelBuffer<KeptVotes> m_kept;
    mutable std::size_t m_keptCount = 0;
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
// adjustment. Writes the smallest value to *bestValue; returns 0. The forms over a voters'
// table let both passes of an estimation share one (the samples do not change between them).
int SearchIlluminantGains(const WbSamples& samples, const AwbView& params, WbWorkRecord& work,
                          double* bestValue, int pass);
int SearchIlluminantGains(const IlluminantVoters& voters, const AwbView& params, WbWorkRecord& work,
                          double* bestValue, int pass);
// The face-guided search: started around the face gains; no probes and no final gain clamp.
int SearchIlluminantGainsFaceGuided(const WbSamples& samples, const AwbView& params,
                                    WbWorkRecord& work, double* bestValue, int pass);
int SearchIlluminantGainsFaceGuided(const IlluminantVoters& voters, const AwbView& params,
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
