/*
 * Trains the feature detector's cascades, one per landmark class, and its position maps on
 * rendered faces, writes them as one model file and measures that file on held-out faces. For each
 * tilt, CollectSamples picks windows, BoostClass builds a cascade from them, CapKeptWindows raises
 * its last thresholds and AddClassTables packs it; BuildMaps then counts where the landmarks lie.
 * Bins and window scores come from the detector's own routine, so training and detection share one
 * arithmetic. The installed model set is shared state: an empty one while training, the loaded one
 * while measuring, null at the end. One random stream runs through rendering, sampling and
 * boosting, so an added or moved draw changes what follows it.
 */
#include "train/feature_c_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "face/feature_detector.h"
#include "face/feature_models.h"
#include "face/feature_select.h"
#include "models/model_file.h"
#include "render/face_render.h"
#include "train/cascade_trainer.h"

namespace irisweep::train {
namespace {

// The position maps have 100 x 100 cells of two patch pixels each, so this side belongs with the
// halving in BuildMaps.
constexpr std::int32_t kPatch = 200;
constexpr std::int32_t kWindowC = 24;
constexpr double kNegativeDistance = 3.5;  // patch pixels from the landmark
// Smaller than kNegativeDistance, so that a window near enough to count as a hit is not also
// taught as a negative.
constexpr double kCornerTolerance = 3.0;
constexpr std::int32_t kMapCeiling = 15;

struct SizeC {
    std::int32_t faces, heldFaces, backgrounds;
    std::int32_t featuresCap;  // 0: every class its full count
    std::int32_t pool;
    // Drawn in each search step of each patch, so the number of negatives grows with the patches
    // and the pyramid levels alike.
    std::int32_t negativesPerStep;
    std::size_t calibration;  // patches that set the last thresholds
};
constexpr SizeC kQuickC{12, 2, 3, 6, 16, 2, 4};
constexpr SizeC kFullC{700, 150, 150, 0, 360, 3, 60};
// Windows a class may keep in a patch: ten classes stay within a pass's 1,000 items.
constexpr std::int32_t kKeptFirstPass = 40;
// Ten classes at 80 windows make 800 items, which leaves some room for the patches where a class
// goes over its cap.
constexpr std::int32_t kKeptSecondPass = 80;

// The tilts of the set: frontal, then the two half profiles.
struct TiltSet {
    std::int16_t tilt;
    // Class numbers run from first to first + classes - 1. Landmarks, counts and the blocks of the
    // maps are indexed by the class number less first, so class 12 of the frontal set is entry 2.
    std::int32_t first, classes;
    const std::int32_t* counts;
    const char* prefix;  // of the class tables
    const char* maps;    // the maps' table
};
constexpr TiltSet kFrontalSet{
    0, 10, kFrontalFeatureClasses, kFeatureCountsFrontal, "frontal", "maps.frontal"};
constexpr TiltSet kProfileSets[2] = {
    {-45, 31, kProfileFeatureClasses, kFeatureCountsMinus45, "minus45_", "maps.minus45"},
    {45, 31, kProfileFeatureClasses, kFeatureCounts45, "plus45_", "maps.plus45"}};

// A patch with the pyramids built from it, kept so that the features can be evaluated on it again
// and again. For a background the landmarks stay at their zeros and mean nothing, so face has to
// be tested before they are read.
struct TrainingPatch {
    std::vector<std::uint8_t> grey;
    FeaturePatchPyramids pyramids;
    bool face = false;
    // By class - the tilt's first class, patch pixels.
    std::array<render::PointTruth, render::kFeatureLandmarks> landmarks{};
};

// Pixel i covers [i, i + 1): its index is the position less a half.
render::PointTruth PixelOf(const render::PointTruth& p) {
    return {p.x - 0.5, p.y - 0.5};
}

// A face drawn where the patch cut puts it: eyes 60 pixels apart, 30 above the centre (50 for
// a half profile, whose head is turned by the tilt give or take 5 degrees and whose eye points
// are the turned eyes, 60 pixels apart as drawn).
TrainingPatch RenderPatch(render::RenderRandom& rng, bool face, std::int16_t tilt = 0) {
    TrainingPatch patch;
    // The draws for a face stand in braced lists, which C++ evaluates from left to right. As
    // arguments of a plain call their order would be open, and one seed could give other patches
    // with another compiler.
    std::vector<render::FaceSpec> faces;
    if (face && tilt == 0)
        faces.push_back({kPatch / 2.0 + rng.Uniform(-1.5, 1.5),
                         kPatch / 2.0 + rng.Uniform(-1.5, 1.5), 60.0 * rng.Uniform(0.95, 1.05),
                         rng.Uniform(-4, 4), -1, -1});
    if (face && tilt != 0) {
        render::FaceSpec spec{0, 0, 0, rng.Uniform(-4, 4), -1, -1, tilt + rng.Uniform(-5, 5)};
        // A turned head shows its eye distance shortened by the cosine of the yaw, so the unturned
        // distance is made longer by as much: at 45 degrees about 60 / 0.707 = 84.9, which is
        // again drawn as 60.
        spec.eyeDistance =
            60.0 * rng.Uniform(0.95, 1.05) / std::cos(spec.yaw * 3.14159265358979 / 180);
        // The centre of spec is still (0, 0), so a and b are the eyes' offsets from it. Taking
        // their midpoint off the wanted position puts the eyes, not the head's centre, near (100,
        // 50).
        const render::PointTruth a = render::FacePoint(spec, -0.5, -0.5),
                                 b = render::FacePoint(spec, 0.5, -0.5);
        spec.centreX = kPatch / 2.0 + rng.Uniform(-1.5, 1.5) - (a.x + b.x) / 2;
        spec.centreY = kPatch / 2.0 - 50 + rng.Uniform(-1.5, 1.5) - (a.y + b.y) / 2;
        faces.push_back(spec);
    }
    // The picture takes one number of the shared stream as its own seed, so what is drawn inside
    // it does not shift the patches after it.
    const auto picture = render::RenderPicture(rng.Next(), kPatch, kPatch, faces);
    patch.grey = render::GreyOf(picture);
    patch.face = face;
    if (face && tilt == 0)
        for (int c = 0; c < render::kFeatureLandmarks; ++c)
            patch.landmarks[c] = PixelOf(picture.faces[0].features[c]);
    if (face && tilt != 0)
        for (int c = 0; c < render::kProfileLandmarks; ++c)
            patch.landmarks[c] = PixelOf(picture.faces[0].profile[c]);
    BuildFeaturePatchPyramids(patch.grey.data(), kPatch, kPatch, &patch.pyramids);
    return patch;
}

// One window of one search step: an index into the patches, the pyramid scale and level, and the
// window's corner in pixels of that level, not of the patch.
struct Sample {
    std::int32_t patch;
    std::int32_t scale, level;
    std::int16_t x, y;
};

// The patch pixel a window's point lands on, as the conversion computes it.
double PointOf(std::int32_t corner, std::int32_t scaleValue) {
    // In sixteenths of a level pixel, 192 is half the 24-pixel window and 8192 / 1024 = 8 is half
    // a pixel; the 0.5 taken off at the end turns the position back into an index. At scale 1024,
    // corner 88 gives (1408 + 192 + 8) / 16 - 0.5 = 100.
    return static_cast<double>((std::int64_t{corner} * 16 + 192) * 1024 + 8192) / scaleValue /
               16.0 -
           0.5;
}

// The window corner whose point lands nearest a patch position.
std::int32_t NearestCorner(double position, std::int32_t scaleValue) {
    // The guess leaves out the half-pixel terms and rounds down, so the corners around it are
    // compared through PointOf itself. At scale 1024, position 100.7 gives the guess 88 (point
    // 100), and the search moves on to 89 (point 101).
    const auto guess = static_cast<std::int32_t>(std::floor(position * scaleValue / 1024.0 - 12));
    std::int32_t best = guess;
    for (std::int32_t x = guess - 1; x <= guess + 2; ++x)
        if (std::abs(PointOf(x, scaleValue) - position) <
            std::abs(PointOf(best, scaleValue) - position))
            best = x;
    return best;
}

// Positives and negatives of one class over every search step of every patch, grouped by patch
// and step (the order FeatureBins evaluates them in).
void CollectSamples(const std::vector<TrainingPatch>& patches, const TiltSet& set,
                    std::int32_t featureClass, std::int32_t negativesPerStep,
                    render::RenderRandom& rng, std::vector<Sample>* positives,
                    std::vector<Sample>* negatives) {
    const int c = featureClass - set.first;
    for (std::int32_t p = 0; p < static_cast<std::int32_t>(patches.size()); ++p) {
        const TrainingPatch& patch = patches[p];
        for (const FeatureSearchStep& step : FeatureSearchOrder(patch.pyramids.scales)) {
            const PlaneRecord& level = patch.pyramids.pyramid[step.scale].level[step.level];
            // Sampling follows the detector's own skips and regions, so the cascade learns from
            // windows that the search can really visit. An empty region is passed over below,
            // before a draw from it.
            if (SkipFeatureClass(level.stride, level.rows, featureClass)) continue;
            const FeatureRegion r =
                FeatureSearchRegion(featureClass, set.tilt, level.stride, level.rows);
            if (r.x0 > r.x1 || r.y0 > r.y1) continue;
            if (patch.face) {
                const std::int32_t x = NearestCorner(patch.landmarks[c].x, level.scale);
                const std::int32_t y = NearestCorner(patch.landmarks[c].y, level.scale);
                // A landmark whose nearest corner lies outside the region gives no positive in
                // this step. Moving the corner to the region's edge would teach a window that is
                // off the point.
                if (x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1)
                    positives->push_back({p, step.scale, step.level, static_cast<std::int16_t>(x),
                                          static_cast<std::int16_t>(y)});
            }
            // The bound on tries ends the loop where a small region lies wholly within
            // kNegativeDistance of the landmark; such a step yields fewer negatives, or none.
            for (std::int32_t n = 0, tries = 0; n < negativesPerStep && tries < 20; ++tries) {
                // The region's ends belong to it, hence the + 1.
                const std::int32_t x = r.x0 + rng.Below(r.x1 - r.x0 + 1);
                const std::int32_t y = r.y0 + rng.Below(r.y1 - r.y0 + 1);
                if (patch.face &&
                    std::hypot(PointOf(x, level.scale) - patch.landmarks[c].x,
                               PointOf(y, level.scale) - patch.landmarks[c].y) < kNegativeDistance)
                    continue;
                negatives->push_back({p, step.scale, step.level, static_cast<std::int16_t>(x),
                                      static_cast<std::int16_t>(y)});
                ++n;
            }
        }
    }
}

// The detector's code of one feature on every sample.
std::vector<std::uint8_t> FeatureBinsC(const std::vector<TrainingPatch>& patches,
                                       const std::vector<Sample>& samples, const Feature& feature) {
    std::vector<std::uint8_t> bins(samples.size(), 0);
    std::int8_t identity[kLutEntries];
    // With a table that maps bin b to b, a run of this single feature leaves the bin number itself
    // as the window's score. The training thus reads the detector's bins without a second copy of
    // the feature code.
    for (int b = 0; b < kLutEntries; ++b) identity[b] = static_cast<std::int8_t>(b);
    // The lowest int16 as both thresholds keeps windows from being rejected, so the items stay in
    // their places and can be matched to the samples by position.
    const std::int16_t passAll[2] = {INT16_MIN, INT16_MIN};
    std::vector<FrontCandidate> items;
    for (std::size_t start = 0; start < samples.size();) {
        std::size_t end = start;
        const Sample& s = samples[start];
        items.clear();
        // One call handles one patch, scale and level, so a run of neighbouring samples with equal
        // keys forms a batch. Samples in another order would still get their bins, but in many
        // small calls.
        while (end < samples.size() && samples[end].patch == s.patch &&
               samples[end].scale == s.scale && samples[end].level == s.level) {
            items.push_back({samples[end].x, samples[end].y, 0, 0, 0});
            ++end;
        }
        FrontCandidateSet set{items.data(), static_cast<std::int32_t>(items.size()),
                              static_cast<std::int32_t>(items.size())};
        const PlaneRecord* levels = &patches[s.patch].pyramids.pyramid[s.scale].level[s.level];
        // A failed call or a lost window returns an empty list. BoostClass sees that its size
        // differs from the number of samples and drops the feature.
        if (ApplyFaceHistNewMain2_Feature(levels, &set, feature.record.data(), passAll, identity,
                                          &feature.type, 0, 0, 0) != 0 ||
            set.count != static_cast<std::int32_t>(items.size()))
            return {};
        for (std::size_t i = start; i < end; ++i)
            bins[i] = static_cast<std::uint8_t>(items[i - start].score);
        start = end;
    }
    return bins;
}

// One side of the boosting: weights, running scores (as the detector sums them) and who is in.
struct Pool {
    // Samples that are out keep their place in all three lists, because the bins are indexed by
    // sample; left counts those still in.
    std::vector<double> weight;
    std::vector<std::int32_t> score;
    std::vector<bool> in;
    std::int32_t left;
    explicit Pool(std::size_t n)
        : weight(n, 1.0 / std::max<std::size_t>(n, 1)),
          score(n, 0),
          in(n, true),
          left(static_cast<std::int32_t>(n)) {}
};

// The score below which no more than (1 - keep) of all the pool's samples (those out already
// included) fall.
std::int16_t ThresholdKeeping(const Pool& positives, double keep) {
    std::vector<std::int32_t> in;
    for (std::size_t i = 0; i < positives.score.size(); ++i)
        if (positives.in[i]) in.push_back(positives.score[i]);
    if (in.empty()) return INT16_MIN;
    std::sort(in.begin(), in.end());
    // The losses are counted against the starting number, not against what is left. With 1,000
    // positives and keep 0.995, 5 may go; if 2 are gone, the threshold is the score at index 3 of
    // the 998 sorted ones, so at most 3 more lie below it. Once the allowance is used up, index 0
    // is taken and no further sample falls.
    const auto allowed = static_cast<std::size_t>((1.0 - keep) * positives.score.size());
    const std::size_t gone = positives.score.size() - in.size();
    return static_cast<std::int16_t>(
        in[std::min(allowed > gone ? allowed - gone : 0, in.size() - 1)]);
}

// Adds one weak learner to a pool: scores and weights first, then the rejection by the new
// threshold. sign is 1 for positives and -1 for negatives.
void Step(Pool* pool, const std::vector<std::uint8_t>& bins, const std::int8_t* lut, double scale,
          double sign, std::int16_t threshold) {
    double sum = 0;
    for (std::size_t i = 0; i < bins.size(); ++i) {
        if (!pool->in[i]) continue;
        pool->score[i] = std::min(pool->score[i] + lut[bins[i]], 32512);
        // A table entry that is right for the sample shrinks its weight, and a wrong one makes it
        // grow. An entry of 20 at scale 40 multiplies a positive's weight by exp(-0.5) = 0.61 and
        // a negative's by 1.65.
        pool->weight[i] *= std::exp(-sign * lut[bins[i]] / scale);
        sum += pool->weight[i];
    }
    // The sum covers the samples that were in before this threshold; those rejected below take
    // their share with them. With a sum of 0 the weights stay as they are, which avoids a division
    // by zero.
    if (sum > 0)
        for (double& w : pool->weight) w /= sum;
    for (std::size_t i = 0; i < bins.size(); ++i)
        if (pool->in[i] && pool->score[i] < threshold) {
            pool->in[i] = false;
            --pool->left;
        }
}

// One class's cascade of up to `features` weak learners.
TrainedCascade BoostClass(const std::vector<TrainingPatch>& patches,
                          const std::vector<Sample>& positives,
                          const std::vector<Sample>& negatives, std::int32_t features,
                          std::int32_t poolSize, std::int32_t scale, std::uint64_t seed) {
    render::RenderRandom rng(seed);
    std::vector<Feature> candidates;
    std::vector<std::vector<std::uint8_t>> pBins, nBins;
    // The candidates are drawn once and their bins stored for all samples, so a boosting round
    // only has to add up weights. The bound on tries ends the loop when too many features fail to
    // evaluate.
    for (std::int32_t tries = 0;
         static_cast<std::int32_t>(candidates.size()) < poolSize && tries < 4 * poolSize; ++tries) {
        const Feature f = DrawWindowFeature(rng, kWindowC, 3);
        auto p = FeatureBinsC(patches, positives, f), n = FeatureBinsC(patches, negatives, f);
        if (p.size() != positives.size() || n.size() != negatives.size()) continue;
        candidates.push_back(f);
        pBins.push_back(std::move(p));
        nBins.push_back(std::move(n));
    }
    Pool pos(positives.size()), neg(negatives.size());
    TrainedCascade out;
    // The cascade ends early when one side has no samples left, since a further table would have
    // nothing to separate. It may therefore be shorter than asked, or empty, and the functions
    // that use it allow for that.
    while (static_cast<std::int32_t>(out.features.size()) < features && neg.left > 0 &&
           pos.left > 0 && !candidates.empty()) {
        double wp[kLutEntries], wn[kLutEntries], bestP[kLutEntries] = {}, bestN[kLutEntries] = {};
        double bestZ = 1e300;
        std::size_t best = 0;
        for (std::size_t k = 0; k < candidates.size(); ++k) {
            // Weight histograms over the bins, one for each side, from the samples still in. The
            // smallest loss wins, a tie goes to the candidate drawn first, and a chosen candidate
            // stays in the pool and can be chosen again.
            std::fill(wp, wp + kLutEntries, 0.0);
            std::fill(wn, wn + kLutEntries, 0.0);
            for (std::size_t i = 0; i < positives.size(); ++i)
                if (pos.in[i]) wp[pBins[k][i]] += pos.weight[i];
            for (std::size_t i = 0; i < negatives.size(); ++i)
                if (neg.in[i]) wn[nBins[k][i]] += neg.weight[i];
            const double z = PairLoss(wp, wn);
            if (z < bestZ) {
                bestZ = z;
                best = k;
                std::copy(wp, wp + kLutEntries, bestP);
                std::copy(wn, wn + kLutEntries, bestN);
            }
        }
        const std::array<std::int8_t, kLutEntries> lut = LogRatioTable(bestP, bestN, scale);
        // The thresholds follow the positives' scores with this feature added.
        Pool trial = pos;
        // The thresholds need the scores with the new table added, yet the real pool may only be
        // stepped once. A copy is stepped instead, with a threshold meant to reject nothing.
        Step(&trial, pBins[best], lut.data(), scale, 1.0, INT16_MIN);
        const std::int16_t strict = ThresholdKeeping(trial, 0.995);
        // The strict threshold is the one that takes positives out. Once more than 0.1 % are gone,
        // the lenient allowance is used up and this becomes the lowest score still in.
        const std::int16_t lenient = ThresholdKeeping(trial, 0.999);
        Step(&pos, pBins[best], lut.data(), scale, 1.0, strict);
        // Negatives go by the strict threshold as well, so later features concentrate on the
        // backgrounds that still pass as faces do.
        Step(&neg, nBins[best], lut.data(), scale, -1.0, strict);
        out.features.push_back(candidates[best]);
        out.luts.push_back(lut);
        // Entry 0 is strict and entry 1 lenient, the order in which a selector of 0 or 1 picks
        // them.
        out.thresholds.push_back({strict, lenient});
    }
    return out;
}

// The final scores of the windows a cascade keeps in one patch over the whole search, with the
// thresholds of the selector, as the detector's evaluation scores them.
std::vector<std::int32_t> KeptScores(const TrainingPatch& patch, std::int16_t tilt,
                                     std::int32_t featureClass, const TrainedCascade& cascade,
                                     std::int32_t selector) {
    const auto n = static_cast<std::int32_t>(cascade.features.size());
    const FlatCascade flat = FlattenCascade(cascade);
    std::vector<std::int32_t> scores;
    std::vector<FrontCandidate> grid;
    for (const FeatureSearchStep& step : FeatureSearchOrder(patch.pyramids.scales)) {
        const PlaneRecord* levels = &patch.pyramids.pyramid[step.scale].level[step.level];
        // An empty cascade has no last feature for the call below, so it gives no scores.
        if (n == 0 || SkipFeatureClass(levels[0].stride, levels[0].rows, featureClass)) continue;
        const FeatureRegion r =
            FeatureSearchRegion(featureClass, tilt, levels[0].stride, levels[0].rows);
        // Each corner of the region is tried, as opposed to the few that CollectSamples draws,
        // because the count of survivors is what matters here.
        grid.clear();
        for (std::int32_t y = r.y0; y <= r.y1; ++y)
            for (std::int32_t x = r.x0; x <= r.x1; ++x)
                grid.push_back(
                    {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0, 0, 0});
        FrontCandidateSet set{grid.data(), static_cast<std::int32_t>(grid.size()),
                              static_cast<std::int32_t>(grid.size())};
        if (ApplyFaceHistNewMain2_Feature(levels, &set, flat.records.data(), flat.thresholds.data(),
                                          flat.luts.data(), flat.types.data(), 0, n - 1,
                                          selector) != 0)
            continue;
        // After the call, set.count is the number of windows still in, and they stand at the front
        // of the list.
        for (std::int32_t i = 0; i < set.count; ++i) scores.push_back(set.items[i].score);
    }
    return scores;
}

// Raises the last threshold of a selector so that in nine patches of ten the search keeps no
// more than `cap` windows of the class: a pass over ten classes must stay within the detector's
// 1,000 items.
void CapKeptWindows(const std::vector<TrainingPatch>& patches, std::int16_t tilt,
                    std::int32_t featureClass, std::int32_t selector, std::int32_t cap,
                    std::size_t calibration, TrainedCascade* cascade) {
    if (cascade->features.empty()) return;
    std::vector<std::int32_t> needed;
    // In the lists passed here the face patches come before the backgrounds, so the calibration
    // looks at faces, where the windows around a landmark pile up.
    for (std::size_t p = 0; p < std::min(calibration, patches.size()); ++p) {
        const TrainingPatch& patch = patches[p];
        std::vector<std::int32_t> scores =
            KeptScores(patch, tilt, featureClass, *cascade, selector);
        if (static_cast<std::int32_t>(scores.size()) <= cap) {
            needed.push_back(INT16_MIN);
            continue;
        }
        // Puts the score that is one too many at index cap; one above it shuts out that window and
        // its ties. With cap 2 and scores 9, 7, 7, 5 the needed threshold is 8, which keeps a
        // single window.
        std::nth_element(scores.begin(), scores.begin() + cap, scores.end(), std::greater<>());
        needed.push_back(scores[cap] + 1);
    }
    if (needed.empty()) return;
    std::sort(needed.begin(), needed.end());
    // With 60 patches this is entry 54 of the sorted list, so up to 5 patches may stay over the
    // cap. With 4 patches it is entry 3, the highest.
    const std::int32_t threshold = needed[needed.size() * 9 / 10];
    std::int16_t& last = cascade->thresholds.back()[selector];
    // The threshold is raised but not lowered, and the cap goes before the share of positives that
    // the boosting kept. 32512 is where the running score stops, so a higher threshold would
    // reject even a window at the ceiling.
    last = static_cast<std::int16_t>(
        std::clamp<std::int32_t>(std::max<std::int32_t>(last, threshold), INT16_MIN, 32512));
}

std::string ClassName(const char* prefix, std::int32_t featureClass) {
    // The two-digit class number follows the prefix, as in "frontal10" or "minus45_31";
    // AddClassTables appends the table's own suffix to it.
    char text[32];
    std::snprintf(text, sizeof text, "%s%02d", prefix, static_cast<int>(featureClass));
    return text;
}

// One class's four tables at its full count: untrained features change nothing.
void AddClassTables(const char* prefix, std::int32_t featureClass, const TrainedCascade& trained,
                    std::int32_t count, std::vector<ModelTableSource>* tables) {
    std::vector<std::uint8_t> types(count, 0), records(13 * static_cast<std::size_t>(count), 0);
    // Entries past the trained features keep INT16_MIN as their thresholds and zeros in their
    // tables. The last trained feature, whose thresholds CapKeptWindows has raised, thus still
    // decides which windows remain.
    std::vector<std::int16_t> thresholds(2 * static_cast<std::size_t>(count), INT16_MIN);
    std::vector<std::int8_t> luts(static_cast<std::size_t>(count) * kLutEntries, 0);
    for (std::size_t f = 0; f < trained.features.size() && f < std::size_t(count); ++f) {
        types[f] = trained.features[f].type;
        std::copy(trained.features[f].record.begin(), trained.features[f].record.end(),
                  records.begin() + 13 * f);
        thresholds[2 * f] = trained.thresholds[f][0];
        thresholds[2 * f + 1] = trained.thresholds[f][1];
        std::copy(trained.luts[f].begin(), trained.luts[f].end(), luts.begin() + f * kLutEntries);
    }
    const std::string name = ClassName(prefix, featureClass);
    tables->push_back(MakeModelTable<std::uint8_t>(name + ".types", ModelElement::kUInt8, types));
    tables->push_back(
        MakeModelTable<std::uint8_t>(name + ".records", ModelElement::kUInt8, records));
    tables->push_back(
        MakeModelTable<std::int16_t>(name + ".thresholds", ModelElement::kInt16, thresholds));
    tables->push_back(MakeModelTable<std::int8_t>(name + ".luts", ModelElement::kInt8, luts));
}

// Counts spread over the cells within `spread`, scaled to 1..kMapCeiling where reached.
void ScaleMap(const std::vector<std::int32_t>& counts, std::int32_t spread, std::uint8_t* map) {
    // Each count is added to the square of cells around it, cut off at the map's edge, so a few
    // hundred faces give a smooth map instead of single dots.
    std::vector<std::int32_t> wide(kMapBytes, 0);
    for (std::int32_t row = 0; row < 100; ++row)
        for (std::int32_t column = 0; column < 100; ++column) {
            const std::int32_t n = counts[row * 100 + column];
            if (n == 0) continue;
            for (std::int32_t j = std::max(0, row - spread); j <= std::min(99, row + spread); ++j)
                for (std::int32_t i = std::max(0, column - spread);
                     i <= std::min(99, column + spread); ++i)
                    wide[j * 100 + i] += n;
        }
    // Rounds to the nearest step of the ceiling: 3 with a top of 30 gives (45 + 15) / 30 = 2. A
    // cell with 1 of 40 would round to 0 and is lifted to 1, so that a place seen in training
    // differs from one never reached. The lower limit of 1 for top covers an empty map.
    const std::int32_t top = std::max(1, *std::max_element(wide.begin(), wide.end()));
    for (std::int32_t k = 0; k < kMapBytes; ++k)
        map[k] = static_cast<std::uint8_t>(
            wide[k] == 0 ? 0 : std::max<std::int32_t>(1, (wide[k] * kMapCeiling + top / 2) / top));
}

std::vector<std::uint8_t> BuildMaps(const std::vector<TrainingPatch>& patches, const TiltSet& set) {
    const bool frontal = set.tilt == 0;
    std::vector<std::uint8_t> maps(frontal ? kFrontalMapTableBytes : kProfileMapTableBytes, 0);
    // One block for each class b, holding one map for each supporting class a; where a equals b,
    // it is the class's own map.
    const std::size_t block = frontal ? kFrontalMapBlock : kProfileMapBlock;
    // A half profile's own maps are read 20 pixels lower than the point.
    const std::int32_t ownShift = frontal ? 0 : 20;
    const MapCell* anchors = FeatureAnchors(set.tilt);
    for (std::int32_t b = 0; b < set.classes; ++b)
        for (std::int32_t a = 0; a < set.classes; ++a) {
            std::vector<std::int32_t> counts(kMapBytes, 0);
            for (const TrainingPatch& patch : patches) {
                if (!patch.face) continue;
                const auto bx = static_cast<std::int32_t>(std::lround(patch.landmarks[b].x));
                const auto by = static_cast<std::int32_t>(std::lround(patch.landmarks[b].y));
                const auto ax = static_cast<std::int32_t>(std::lround(patch.landmarks[a].x));
                const auto ay = static_cast<std::int32_t>(std::lround(patch.landmarks[a].y));
                // The cells the selection reads: the own map by the point, the pair map by the
                // offset from the supporting point placed at its anchor.
                const std::int32_t column =
                    a == b ? bx / 2 : std::clamp((bx - ax) / 2 + anchors[a].column, 0, 99);
                // For a pair, b at (130, 80) and a at (100, 100) give a cell 15 columns right of
                // a's anchor and 10 rows above it. Offsets that run off the map count in its edge
                // cell. In a half profile's own map, a point at y 60 falls in row (60 + 20) / 2 =
                // 40.
                const std::int32_t row = a == b ? (by + ownShift) / 2
                                                : std::clamp((by - ay) / 2 + anchors[a].row, 0, 99);
                // Pair cells are already clamped, so this test concerns the own map, where a point
                // outside the patch is left out.
                if (column >= 0 && column < 100 && row >= 0 && row < 100)
                    ++counts[row * 100 + column];
            }
            ScaleMap(counts, a == b ? 3 : 2,
                     maps.data() + static_cast<std::size_t>(b) * block +
                         static_cast<std::size_t>(a) * kMapBytes);
        }
    return maps;
}

bool WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
               std::string* error) {
    // The bytes go to a neighbouring ".part" file that takes the real name once it is complete, so
    // a failed write leaves an earlier model in place.
    const std::filesystem::path part = path.string() + ".part";
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing first writes out what is still buffered, so an error at that point also shows in
    // out.fail() and stops the rename.
    out.close();
    std::error_code failed;
    if (out.fail() || (std::filesystem::rename(part, path, failed), failed)) {
        *error = "cannot write " + path.string();
        return false;
    }
    return true;
}

struct HeldOutRates {
    std::int32_t faces = 0;
    // Has kProfileFeatureClasses entries, so the measured count passed to MeasureHeldOut must not
    // exceed that.
    std::array<std::int32_t, kProfileFeatureClasses> within{};  // the measured classes, in order
    std::int32_t supported = 0, truthPoints = 0;
};

// The loaded model on held-out patches of a tilt: the whole feature search (one pick per class,
// the second pass for frontal faces only, as the feature check runs it), how often each of the
// first `measured` classes lands within the tolerance of its landmark, and how many of the
// searched classes' true points keep a support above the selection's threshold.
HeldOutRates MeasureHeldOut(const std::vector<TrainingPatch>& held, const TiltSet& set,
                            std::int32_t measured) {
    const bool frontal = set.tilt == 0;
    const std::int32_t searched = frontal ? 10 : kProfileFeatureClasses;
    HeldOutRates rates;
    std::vector<t_FaceInfo> points(1000);
    for (const TrainingPatch& patch : held) {
        if (!patch.face) continue;
        ++rates.faces;
        std::int32_t count = 0;
        // A search that fails counts as a miss for each measured class, since the face has already
        // been added to the total. A class is counted at most once per face, at its first point
        // within the tolerance.
        if (FindFaceFeaturePoints(patch.grey.data(), kPatch, kPatch, points.data(), &count, 1000, 0,
                                  1, frontal ? 1 : 0, set.tilt) == 0)
            for (int c = 0; c < measured; ++c)
                for (std::int32_t j = 0; j < count; ++j)
                    if (points[j].tiltOrClass == set.first + c &&
                        std::hypot(points[j].centreX - patch.landmarks[c].x,
                                   points[j].centreY - patch.landmarks[c].y) <= kCornerTolerance) {
                        ++rates.within[c];
                        break;
                    }
        // Puts the true landmarks in place of detected points, which tests the position maps apart
        // from the cascades.
        std::vector<t_FaceInfo> truth;
        for (int c = 0; c < searched; ++c) {
            t_FaceInfo p{};
            p.centreX = static_cast<std::int32_t>(std::lround(patch.landmarks[c].x));
            p.centreY = static_cast<std::int32_t>(std::lround(patch.landmarks[c].y));
            p.tiltOrClass = static_cast<std::int16_t>(set.first + c);
            truth.push_back(p);
        }
        // n goes in as the number of true points and comes back as the number that kept enough
        // support.
        std::int32_t n = static_cast<std::int32_t>(truth.size());
        ScoreFeatureSupport(truth.data(), &n, 5, frontal ? 30 : 0, set.tilt);
        rates.supported += n;
        rates.truthPoints += searched;
    }
    return rates;
}

// Every class of a tilt, trained on the patches, into the tables.
void TrainTiltClasses(const TiltSet& set, const std::vector<TrainingPatch>& train,
                      const SizeC& size, render::RenderRandom& rng, std::ostream& out,
                      std::vector<ModelTableSource>* tables) {
    std::int32_t longest = 0;
    for (std::int32_t i = 0; i < set.classes; ++i) longest = std::max(longest, set.counts[i]);
    // One scale for all classes of a tilt, taken from the longest cascade or from the quick run's
    // cap, so that their table entries are in the same unit.
    const std::int32_t scale = ScaleFor(size.featuresCap > 0 ? size.featuresCap : longest);
    for (std::int32_t i = 0; i < set.classes; ++i) {
        const std::int32_t featureClass = set.first + i, count = set.counts[i];
        std::vector<Sample> positives, negatives;
        CollectSamples(train, set, featureClass, size.negativesPerStep, rng, &positives,
                       &negatives);
        TrainedCascade cascade =
            BoostClass(train, positives, negatives,
                       size.featuresCap > 0 ? std::min(size.featuresCap, count) : count, size.pool,
                       scale, rng.Next());
        // Selector 0 gets the smaller cap of the first pass and selector 1 the larger one of the
        // second. Both work on the finished cascade, before it is packed into tables.
        CapKeptWindows(train, set.tilt, featureClass, 0, kKeptFirstPass, size.calibration,
                       &cascade);
        CapKeptWindows(train, set.tilt, featureClass, 1, kKeptSecondPass, size.calibration,
                       &cascade);
        out << (set.tilt == 0 ? "" : set.prefix) << "class " << featureClass << ": "
            << cascade.features.size() << " of " << count << " features trained on "
            << positives.size() << " positives and " << negatives.size() << " negative windows"
            << std::endl;
        AddClassTables(set.prefix, featureClass, cascade, count, tables);
    }
    // Needs the landmarks alone, not the cascades, and adds one table for the whole tilt after
    // those of its classes.
    tables->push_back(
        MakeModelTable<std::uint8_t>(set.maps, ModelElement::kUInt8, BuildMaps(train, set)));
}

}  // namespace

int TrainFeaturesC(const TrainOptions& options, std::ostream& out, std::ostream& err) {
    constexpr const char* kProgram = "qel-train-detectors";
    if (!options.labels.empty()) {
        err << kProgram << ": features-c trains on rendered faces only\n";
        return 1;
    }
    // The search regions are read through the detector's tables: an empty set installed keeps
    // the library from reading the model folder's file, which this run replaces.
    static const FeatureModelSetC kNoSet{};
    // Handed over by address and still installed when an error below returns early, which is why
    // the set is static.
    SetFeatureModelSetC(&kNoSet);
    const SizeC size = options.quick ? kQuickC : kFullC;
    render::RenderRandom rng(options.seed);
    std::vector<TrainingPatch> train, held;
    for (std::int32_t i = 0; i < size.faces + size.backgrounds; ++i)
        train.push_back(RenderPatch(rng, i < size.faces));
    // Held-out faces have a stream of their own that takes a single number from the main one, so a
    // change in how many are drawn leaves the training of the half profiles as it was.
    render::RenderRandom heldRng(rng.Next());
    for (std::int32_t i = 0; i < size.heldFaces; ++i) held.push_back(RenderPatch(heldRng, true));
    out << size.faces << " rendered faces and " << size.backgrounds << " backgrounds\n";

    std::vector<ModelTableSource> tables;
    TrainTiltClasses(kFrontalSet, train, size, rng, out, &tables);

    // The half profiles, on faces of their own and the same backgrounds.
    std::vector<TrainingPatch> backgrounds;
    // The backgrounds are moved rather than copied, as each carries its pyramids. What stays
    // behind in train is no longer needed, and clearing it frees the frontal faces before the half
    // profiles are rendered.
    for (TrainingPatch& patch : train)
        if (!patch.face) backgrounds.push_back(std::move(patch));
    train.clear();
    std::array<std::vector<TrainingPatch>, 2> profileHeld;
    for (int t = 0; t < 2; ++t) {
        const TiltSet& set = kProfileSets[t];
        std::vector<TrainingPatch> profile;
        // A quick run keeps its profile part smaller still: it only shows the path works.
        for (std::int32_t i = 0; i < (options.quick ? size.faces / 2 : size.faces); ++i)
            profile.push_back(RenderPatch(rng, true, set.tilt));
        // Lent to this tilt's patches, after the faces; the loop at the end of the round takes
        // them back for the next tilt.
        for (TrainingPatch& patch : backgrounds) profile.push_back(std::move(patch));
        render::RenderRandom profileHeldRng(rng.Next());
        for (std::int32_t i = 0; i < size.heldFaces; ++i)
            profileHeld[t].push_back(RenderPatch(profileHeldRng, true, set.tilt));
        TrainTiltClasses(set, profile, size, rng, out, &tables);
        // Holds just the moved-from shells by now, which have to go before the patches return.
        backgrounds.clear();
        for (TrainingPatch& patch : profile)
            if (!patch.face) backgrounds.push_back(std::move(patch));
    }
    std::string error;
    if (!WriteFile(options.out / kFeatureModelFileName, WriteModelFile(tables), &error)) {
        err << kProgram << ": " << error << "\n";
        return 1;
    }
    // Read back through the library's own loader, which keeps what it reads.
    static FeatureModels loaded;
    // Reads the folder that was just written, so the figures in the report describe the stored
    // model and not the tables in memory.
    LoadFeatureModels(options.out, &loaded);
    if (!loaded.set.present) {
        err << kProgram << ": the library's loader refused " << kFeatureModelFileName << "\n";
        return 1;
    }
    // The search and the support scoring take no model as an argument, so both the cascades and
    // the maps must be installed before MeasureHeldOut runs.
    SetFeatureModelSetC(&loaded.set);
    SetFeaturePositionMaps(&loaded.maps);
    // The first four frontal classes, 10 to 13, are the eye corners that the report names; its
    // loop below uses the same count.
    const HeldOutRates rates = MeasureHeldOut(held, kFrontalSet, 4);
    std::array<HeldOutRates, 2> profileRates;
    for (int t = 0; t < 2; ++t)
        profileRates[t] = MeasureHeldOut(profileHeld[t], kProfileSets[t], kProfileFeatureClasses);
    // Takes the trained model out again after the last measurement, so that later calls in the
    // process do not go on using it.
    SetFeatureModelSetC(nullptr);
    SetFeaturePositionMaps(nullptr);

    std::ostringstream report;
    report << "## features-c, seed " << options.seed << (options.quick ? " (quick)" : "") << "\n\n"
           << "Held-out rendered faces: " << rates.faces << "; eye corners within "
           << kCornerTolerance << " px (classes 10, 11, 12, 13):";
    for (int c = 0; c < 4; ++c) {
        char share[32];
        // The divisor is at least 1, so a run without held-out faces reports 0 % instead of
        // dividing by zero.
        std::snprintf(share, sizeof share, " %.1f %%",
                      100.0 * rates.within[c] / std::max(rates.faces, 1));
        report << share;
    }
    char support[96];
    std::snprintf(support, sizeof support,
                  ". True points of classes 10..19 with support above 30: %.1f %%.\n\n",
                  100.0 * rates.supported / std::max(rates.truthPoints, 1));
    report << support;
    for (int t = 0; t < 2; ++t) {
        const HeldOutRates& r = profileRates[t];
        report << "Tilt " << kProfileSets[t].tilt
               << ", held-out rendered half profiles: " << r.faces << "; classes 31 to 37 within "
               << kCornerTolerance << " px:";
        for (int c = 0; c < kProfileFeatureClasses; ++c) {
            char share[32];
            std::snprintf(share, sizeof share, "%s %.1f %%", c == 0 ? "" : ",",
                          100.0 * r.within[c] / std::max(r.faces, 1));
            report << share;
        }
        char line[96];
        std::snprintf(line, sizeof line, ". True points with support above 0: %.1f %%.\n\n",
                      100.0 * r.supported / std::max(r.truthPoints, 1));
        report << line;
    }
    out << report.str();
    // Opened for appending, so that the sections which other runs wrote into the same folder stay
    // in the report.
    std::ofstream reportFile(options.out / "REPORT.md", std::ios::app);
    reportFile << report.str();
    if (!reportFile) {
        err << kProgram << ": cannot write " << (options.out / "REPORT.md").string() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace irisweep::train
