/*
 * Blends one frame's tone result with those of its roll and turns the blend into curves and
 * parameter-record entries. The fixed and plain averages give every frame weight 1 and pass their
 * means to BuildAveragedProfile. The weighted one starts from a copy of the current frame's
 * result, averages the gray balance over accepted neighbours, then blends the other fields by
 * histogram similarity and writes its curves itself. Sums are kept in 64 bits and divided once, at
 * the end.
 */
#include "Film/Numeric/film_roll_average.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Film/Numeric/film_params.h"
#include "Film/Numeric/film_tone_curves.h"
#include "Film/Numeric/film_work_buffer.h"

namespace qoro {
namespace {

constexpr int kSimilarityBins = 128;

// The fields the averages take, one int64 sum each.
struct AveragedFields {
    // Only the weighted average reads the targetOffset sum and only the plain one reads
    // targetLevel; one Add serves all three modes.
    std::int64_t targetOffset = 0;
    std::int64_t targetLevel = 0;
    std::int64_t contrast = 0;
    std::int64_t slopes[3] = {};
    std::int64_t offsets[3] = {};
    std::int64_t gains[3] = {};
    std::int64_t grayOffsets[3] = {};

    void Add(const FilmToneResult& r, std::int64_t w) {
        targetOffset += w * r.targetOffset;
        targetLevel += w * r.kernelWords[kWordTargetLevel];
        contrast += w * r.contrastLevel;
        for (int c = 0; c < 3; ++c) {
            slopes[c] += w * r.grayBalanceGain[c];
            offsets[c] += w * r.grayBalanceOffset[c];
            gains[c] += w * r.classGain[c];
            grayOffsets[c] += w * r.classOffset[c];
        }
    }
};

// The division drops the fraction toward zero: 7 / 2 gives 3 and -7 / 2 gives -3. The total must
// not be 0; callers pass a count of at least 1 or a weight sum that starts at 100.
std::int16_t Mean(std::int64_t sum, std::int64_t total) {
    return static_cast<std::int16_t>(sum / total);
}

bool AnyNull(const ToneAverageArgs& a) {
    return !a.profiles || !a.results || !a.set || !a.negaRef || !a.outputProfile ||
           !a.averagedResult || !a.paramOutput;
}

// The frames' entries [0, count) must be present too.
bool AnyFrameNull(const ToneAverageArgs& a, int count) {
    for (int j = 0; j < count; ++j) {
        if (!a.profiles[j] || !a.results[j]) return true;
    }
    return false;
}

void SetOffsetCurves(double p0, ChannelCoefSet* curves) {
    const double all[3] = {p0, p0, p0};
    SetOffsetCurves(all, curves);
}

void BuildAveragedProfile(const FilmToneResult& a, int aimV, FilmToneProfile* p, ExpCondData* out) {
    SetFilmEndFromSlopes(a.grayBalanceGain, a.grayBalanceOffset, &p->filmEnd);
    // The 512 taken off equals the 512 that SetFilmEndFromSlopes adds to each FilmEnd entry; a
    // class offset of 0 therefore gives a gray-balance offset of -512.
    const double grayP0[3] = {a.classOffset[0] - 512.0, a.classOffset[1] - 512.0,
                              a.classOffset[2] - 512.0};
    SetOffsetCurves(grayP0, &p->grayBalance);
    const int targetLevel = a.kernelWords[kWordTargetLevel];
    SetOffsetCurves(static_cast<double>(aimV - targetLevel), &p->density);
    SetContrastCoefficients(aimV, a.contrastLevel, &p->contrast);
    out->densityOffset = static_cast<std::int16_t>(aimV - targetLevel);
    out->contrastLevel = a.contrastLevel;
    for (int c = 0; c < 3; ++c) {
        out->filmEndSlopes[c] = a.grayBalanceGain[c];
        out->filmEndOffsets[c] = a.grayBalanceOffset[c];
        out->gains[c] = a.classGain[c];
        out->grayOffsets[c] = a.classOffset[c];
    }
}

int AimLevel(const std::uint8_t* negaRef) {
    return RefInt16(negaRef, kNegaAimLevel);
}

// The gray-balance weight of frame j against the current references, or 0 when refused.
double GrayBalanceWeight(const FilmToneResult& r, const std::int64_t ref[3],
                         const std::uint8_t* negaRef) {
    const std::int64_t m[3] = {r.channelMeans[0], r.channelMeans[1], r.channelMeans[2]};
    const auto limited = [](std::int64_t v) {
        return static_cast<int>(std::min<std::int64_t>(std::llabs(v), 127));
    };
    // The caps at 127 keep the indices inside the 128 factors. With reference means 310, 320, 350
    // (ref -10, 30, 326) and frame means 300, 320, 360, g is 0 while h and l are both 10.
    const int g = limited(((m[0] + m[1] + m[2]) / 3 - ref[2]) / 2);
    const int h = limited((m[0] - m[1]) - ref[0]);
    const int l = limited((m[2] - m[1]) - ref[1]);
    const double w = RefDouble(negaRef, kNegaSimilarityFactors, g) *
                     RefDouble(negaRef, kNegaSimilarityFactors, h) *
                     RefDouble(negaRef, kNegaSimilarityFactors, l);
    // Written as a negated test so that a NaN product is refused too, along with zero and negative
    // ones.
    if (!(w > 0) || r.skipClassification != 0) return 0;
    return w;
}

void AverageGrayBalance(const ToneAverageArgs& a, int k, ChannelCoefSet* out) {
    const FilmToneResult& current = *a.results[k];
    const std::int64_t mR = current.channelMeans[0];
    const std::int64_t mG = current.channelMeans[1];
    const std::int64_t mB = current.channelMeans[2];
    const std::int64_t ref[3] = {mR - mG, mB - mG, (mR + mG + mB) / 3};
    double total = 0;
    double sums[3] = {0, 0, 0};
    // Each walk stops at its first refused frame, so a similar frame beyond a dissimilar one does
    // not count. The forward walk starts at k itself, whose three differences are 0; if even that
    // is refused, no later frame is taken.
    const auto walk = [&](int from, int to, int step) {
        for (int j = from; j != to; j += step) {
            const double w = GrayBalanceWeight(*a.results[j], ref, a.negaRef);
            if (w == 0) return;
            total += w;
            for (int c = 0; c < 3; ++c) sums[c] += w * a.profiles[j]->grayBalance[c].p[0];
        }
    };
    walk(k - 1, -1, -1);
    walk(k, a.set->count, 1);
    const ChannelCoefSet& own = a.profiles[k]->grayBalance;
    *out = own;
    // With no accepted frame the current frame's own coefficients stand; otherwise only p[0] is
    // replaced, rounded half away from zero (-3.5 becomes -4).
    if (!(total > 0)) return;
    for (int c = 0; c < 3; ++c) {
        const double mean = sums[c] / total;
        (*out)[c].p[0] = std::trunc(mean < 0 ? mean - 0.5 : mean + 0.5);
    }
}

}  // namespace

int CalcFrameSimilarity(const FilmToneResult& other, const FilmToneResult& current) {
    std::int64_t difference = 0;
    for (int c = 0; c < 3; ++c) {
        const std::int64_t spread = current.kernelWords[kWordSpreads + c];
        const std::int64_t mid = current.kernelWords[kWordMids + c];
        // A channel without spread gives no scale for the bins, so the whole comparison yields 0
        // even if the other channels match.
        if (spread == 0) return 0;
        std::int64_t binsA[kSimilarityBins] = {};
        std::int64_t binsB[kSimilarityBins] = {};
        for (int j = 0; j < kDensityCodes; ++j) {
            // Levels are measured from current's mid in units of spread / 512: the mid falls in
            // bin 64, mid - spread in bin 0, and mid + spread or more in bin 127. Because the
            // scale is current's, swapping the two frames can change the score.
            const std::int64_t q = ((j - mid) * 512) / spread;
            const int bin = static_cast<int>(std::clamp<std::int64_t>((q + 512) / 8, 0, 127));
            binsA[bin] += current.histogram[c][j];
            binsB[bin] += other.histogram[c][j];
        }
        for (int b = 0; b < kSimilarityBins; ++b) difference += std::llabs(binsB[b] - binsA[b]);
    }
    const std::int64_t n =
        3LL * current.kernelWords[kWordBlockWidth] * current.kernelWords[kWordBlockHeight];
    // The score reaches 0 once the bin differences add up to half the sample count. For a 100 x
    // 100 block image n is 30,000 and half 15,000, so a difference of 3,000 scores 80.
    const std::int64_t half = n / 2;
    if (half <= 0) return 0;  // no block image: nothing to compare
    return static_cast<int>(
        std::clamp<std::int64_t>((100 * half - 100 * difference) / half, 0, 100));
}

SetupCode AverageToneResultsFixed::Execute(const ToneAverageArgs& a) {
    if (AnyNull(a)) return kFixedNullArgument;
    const int count = a.set->count;
    if (count < 1) return kFixedEmptySet;
    if (AnyFrameNull(a, count)) return kFixedNullArgument;
    AveragedFields sums;
    for (int j = 0; j < count; ++j) sums.Add(*a.results[j], 1);
    FilmToneResult& out = *a.averagedResult;
    // Only the slopes and offsets come from the roll; the constants must be stored before
    // BuildAveragedProfile, which reads them back from the result.
    for (int c = 0; c < 3; ++c) {
        out.grayBalanceGain[c] = Mean(sums.slopes[c], count);
        out.grayBalanceOffset[c] = Mean(sums.offsets[c], count);
        out.classGain[c] = 1024;
        out.classOffset[c] = 0;
    }
    out.kernelWords[kWordTargetLevel] = 595;
    out.contrastLevel = 1000;
    BuildAveragedProfile(out, AimLevel(a.negaRef), a.outputProfile, a.paramOutput);
    return kSetupOk;
}

SetupCode AverageToneResultsPlain::Execute(const ToneAverageArgs& a) {
    if (AnyNull(a)) return kPlainNullArgument;
    const int count = a.set->count;
    if (count < 1) return kSetupFlatImage;
    if (AnyFrameNull(a, count)) return kPlainNullArgument;
    AveragedFields sums;
    // Frames marked skipClassification count here like the others.
    for (int j = 0; j < count; ++j) sums.Add(*a.results[j], 1);
    FilmToneResult& out = *a.averagedResult;
    out.kernelWords[kWordTargetLevel] = Mean(sums.targetLevel, count);
    out.contrastLevel = Mean(sums.contrast, count);
    for (int c = 0; c < 3; ++c) {
        out.grayBalanceGain[c] = Mean(sums.slopes[c], count);
        out.grayBalanceOffset[c] = Mean(sums.offsets[c], count);
        out.classGain[c] = Mean(sums.gains[c], count);
        out.classOffset[c] = Mean(sums.grayOffsets[c], count);
    }
    BuildAveragedProfile(out, AimLevel(a.negaRef), a.outputProfile, a.paramOutput);
    return kSetupOk;
}

SetupCode AverageToneResultsWeighted::Execute(const ToneAverageArgs& a) {
    if (AnyNull(a)) return kWeightedNullArgument;
    const int count = a.set->count;
    const int k = a.set->position;
    // A position outside the set would read a frame that is not there.
    if (k < 0 || k >= count) return kWeightedBadPosition;
    if (AnyFrameNull(a, count)) return kWeightedNullArgument;
    FilmToneResult& out = *a.averagedResult;
    // The copy supplies the fields that are not averaged and serves as the reference for
    // CalcFrameSimilarity, so the means may be stored in it only after the loop.
    out = *a.results[k];
    if (out.skipClassification != 0) {
        a.outputProfile->grayBalance = a.profiles[k]->grayBalance;
    } else {
        AverageGrayBalance(a, k, &a.outputProfile->grayBalance);
    }
    KernelBuffer<std::int32_t> weights;
    if (!weights.Allocate(static_cast<std::size_t>(count))) return kSetupNoMemory;
    AveragedFields sums;
    // The current frame weighs as much as a perfect match, which also keeps the total above 0.
    // With others at 80 and 20 the total is 200; target offsets 10, 20 and 0 then average to 13.
    sums.Add(out, 100);
    std::int64_t total = 100;
    for (int j = 0; j < count; ++j) {
        if (j == k) continue;
        weights[j] = CalcFrameSimilarity(*a.results[j], out);
        total += weights[j];
        sums.Add(*a.results[j], weights[j]);
    }
    out.targetOffset = Mean(sums.targetOffset, total);
    out.contrastLevel = Mean(sums.contrast, total);
    for (int c = 0; c < 3; ++c) {
        out.grayBalanceGain[c] = Mean(sums.slopes[c], total);
        out.grayBalanceOffset[c] = Mean(sums.offsets[c], total);
        out.classGain[c] = Mean(sums.gains[c], total);
        out.classOffset[c] = Mean(sums.grayOffsets[c], total);
    }
    const int aimV = AimLevel(a.negaRef);
    // The frame keeps its own image mean and takes only the target offset from the roll: mean 600
    // and offset 13 give 613, so an aim level of 620 yields a density offset of 7.
    const int d = out.kernelWords[kWordImageMean] + out.targetOffset;
    SetOffsetCurves(static_cast<double>(aimV - d), &a.outputProfile->density);
    SetContrastCoefficients(aimV, out.contrastLevel, &a.outputProfile->contrast);
    // FilmEnd is the current frame's own; the averaged slopes and offsets go into the averaged
    // result only.
    a.outputProfile->filmEnd = a.profiles[k]->filmEnd;
    a.paramOutput->densityOffset = static_cast<std::int16_t>(aimV - d);
    a.paramOutput->contrastLevel = out.contrastLevel;
    return kSetupOk;
}

std::unique_ptr<CToneAverager> MakeToneAverager(int mode, std::int16_t parameter) {
    if (mode == 1) return std::make_unique<AverageToneResultsFixed>();
    if (mode == 2) return std::make_unique<AverageToneResultsPlain>();
    return std::make_unique<AverageToneResultsWeighted>(parameter);
}

}  // namespace qoro
