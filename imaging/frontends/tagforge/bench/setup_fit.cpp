#include "setup_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "camera/density_shift.h"
#include "camera/exposure_cluster.h"
#include "camera/scene_features.h"
#include "qorosetup/setup_drivers.h"
#include "setup_kit.h"
#include "setuprecords/setup_image.h"

namespace tagforge::eval {

namespace {

// The scene, gray-balance offsets and scene features of the last frame the camera analysis ran
// on.
qoro::DscSceneResult g_lastScene{};
std::array<double, 3> g_lastGrayBalance{};
qoro::SceneFeatureVector g_lastFeatures{};
// While set, the final density shift the analysis hands the road, in place of its own (the print
// target's search); the frame is not captured then.
std::optional<std::int32_t> g_forcedShift;

qoro::SetupCode CapturingAnalysis(const qoro::DscImageRecord* image, const qoro::DscExifInfo* exif,
                                  const qoro::DscExposureParams* exposure, const std::uint8_t* awb,
                                  const qoro::LightSourceModel* lightModels,
                                  qoro::DscCurveRecord* curves, qoro::DscSceneResult* scene) {
    const qoro::SetupCode rc = qoro::BuiltInSetupDrivers().dscAnalyzeScene(
        image, exif, exposure, awb, lightModels, curves, scene);
    if (g_forcedShift) {
        // As the density shift writes its result: the offset of the three density curves.
        scene->slot[qoro::dsc_slot::densityShift] = *g_forcedShift;
        for (size_t c = 0; c < 3; ++c) curves->density[c].p[0] = *g_forcedShift * 5.12;
        return rc;
    }
    g_lastScene = *scene;
    // The light-source models' input, as the analysis computes it from the frame's 8-bit copy.
    const size_t samples = size_t(image->width) * size_t(image->height) * 3;
    std::vector<std::uint8_t> video(samples);
    for (size_t i = 0; i < samples; ++i) video[i] = qoro::Density12To8(image->pixels[i]);
    std::int32_t count = 0, status = 0;
    g_lastFeatures.fill(0);
    qoro::DscComputeSceneFeatures(video.data(), image->width, image->height, &count, g_lastFeatures,
                                  &status);
    for (size_t c = 0; c < 3; ++c) g_lastGrayBalance[c] = curves->grayBalance[c].p[0];
    return rc;
}

// The model's terms over kExposureFitSlots.
std::array<qoro::ExposureTerm, kExposureFitSlots.size()> Terms(const ExposureFit& model) {
    std::array<qoro::ExposureTerm, kExposureFitSlots.size()> terms{};
    for (size_t j = 0; j < terms.size(); ++j)
        terms[j] = {model.feature[j].slot, model.coefficient[j]};
    return terms;
}

// The base shift the model's cluster data gives the scene.
std::int32_t BaseShift(const qoro::DscSceneResult& scene, const std::string& clusters) {
    qoro::ExposureClusterWork work;
    std::int32_t classCode = 0, base = 0;
    qoro::PredictBaseShift(scene, reinterpret_cast<const std::uint8_t*>(clusters.data()), &work,
                           &classCode, &base);
    return base;
}

// The intercept of a featureless model whose base shift is c (-100..20): half a step beyond c,
// so that the truncation lands on c.
double InterceptGiving(int c) {
    return c < 0 ? (c - 0.5) / 5 : (c == 0 ? 0.0 : 2 * (c + 0.5) / 5);
}

// The final shift of the density rules on the scene with the cluster data and key shifts.
std::int32_t FinalShift(const qoro::DscSceneResult& scene, const std::string& clusters,
                        const std::array<std::int16_t, 3>& keyShift) {
    qoro::DscExposureParams params{};
    std::memcpy(params.keyShift, keyShift.data(), sizeof params.keyShift);
    std::memcpy(params.aeClusters, clusters.data(), clusters.size());
    std::array<qoro::CompactCurve, 3> density{};
    std::int32_t classCode = 0, shift = 0;
    qoro::DscCalcDensityShift(scene, params, density, &classCode, &shift);
    return shift;
}

double Weight(const ExposureSample& s) {
    if (s.cast) return kCastWeight;
    return s.unfaulted ? kUnfaultedWeight : 1.0;
}

// Forces the final shift the analysis hands the road while it lives.
class ForcedShift {
  public:
    explicit ForcedShift(std::int32_t shift) { g_forcedShift = shift; }
    ~ForcedShift() { g_forcedShift.reset(); }
    ForcedShift(const ForcedShift&) = delete;
    ForcedShift& operator=(const ForcedShift&) = delete;
};

// The mean |DL*| against the photo of the road's print of the faulty copy at a forced final
// shift.
double PrintLightnessError(const Balancer& road, const Photo& faulty, const Photo& photo,
                           std::int32_t shift) {
    return MeanDifference(PrintAtShift(road, faulty, shift), photo).L;
}

// The model's cluster data.
std::string ClustersOf(const ExposureFit& model) {
    std::string clusters = qoro::LinearExposureClusters(model.intercept, Terms(model));
    qoro::SetDarkFaceFrames(clusters, model.dark);
    return clusters;
}

// The dark split's component of a scene (see qoro::DarkFaceFrames).
double DarkComponent(const qoro::DscSceneResult& scene, double lightWeight, double meanWeight) {
    return scene.slot[qoro::dsc_slot::faceDensity] +
           lightWeight * scene.slot[qoro::dsc_slot::lumaLight] +
           meanWeight * scene.slot[qoro::dsc_slot::meanLuma];
}

// The split of dark frames with faces over the model kept: every weight and drop of the grid,
// and for each the thresholds of least loss; of these the middle of the first run, so that the
// split lies halfway between the training frames it parts. Of equal losses the split with the
// widest run (measured across the component's direction) wins. No split is kept unless one
// lowers the loss below `loss`, which it then becomes.
qoro::DarkFaceFrames FitDarkFaceFrames(const std::vector<ExposureSample>& samples,
                                       const ExposureFit& model, double& loss) {
    const std::string kept = qoro::LinearExposureClusters(model.intercept, Terms(model));
    std::vector<double> before, weight;
    for (const ExposureSample& s : samples) {
        before.push_back(s.finalShift[size_t(BaseShift(s.scene, kept) + 100)] - s.needed);
        weight.push_back(Weight(s));
    }
    qoro::DarkFaceFrames best{};
    double bestRun = -1;
    std::vector<double> dark(samples.size()), component(samples.size());
    for (int d = 1; d <= kDarkDropSteps; ++d) {
        const double drop = d * kDarkDropStep;
        const std::string lowered =
            qoro::LinearExposureClusters(model.intercept - drop, Terms(model));
        for (size_t i = 0; i < samples.size(); ++i) {
            const ExposureSample& s = samples[i];
            dark[i] = s.scene.slot[qoro::dsc_slot::faceCount] == 0
                          ? before[i]
                          : s.finalShift[size_t(BaseShift(s.scene, lowered) + 100)] - s.needed;
        }
        for (int ab = 0; ab < (kDarkWeightSteps + 1) * (kDarkWeightSteps + 1); ++ab) {
            const double lightWeight = (ab / (kDarkWeightSteps + 1)) * kDarkWeightStep;
            const double meanWeight = (ab % (kDarkWeightSteps + 1)) * kDarkWeightStep;
            for (size_t i = 0; i < samples.size(); ++i)
                component[i] = DarkComponent(samples[i].scene, lightWeight, meanWeight);
            double least = INFINITY;
            int first = 0, last = 0;
            for (int t = 0; t <= kDarkThresholdMax; ++t) {
                double sum = 0;
                for (size_t i = 0; i < samples.size(); ++i) {
                    const double e = component[i] > t ? dark[i] : before[i];
                    sum += weight[i] * e * e;
                }
                if (sum < least - 1e-9) {
                    least = sum;
                    first = last = t;
                } else if (std::abs(sum - least) <= 1e-9 && last == t - 1) {
                    last = t;
                }
            }
            const double run =
                (last - first) / std::sqrt(1 + lightWeight * lightWeight + meanWeight * meanWeight);
            if (least < loss - 1e-9 ||
                (std::abs(least - loss) <= 1e-9 && run > bestRun && best.interceptDrop != 0)) {
                loss = least;
                bestRun = run;
                best = {lightWeight, meanWeight, (first + last) / 2.0, drop};
            }
        }
    }
    return best;
}

}  // namespace

std::array<double, kExposureFitSlots.size()> ExposureSample::features() const {
    std::array<double, kExposureFitSlots.size()> v{};
    for (size_t j = 0; j < v.size(); ++j) v[j] = scene.slot[kExposureFitSlots[j].slot];
    return v;
}

std::array<double, 3> CastOffsets(const Fault& fault) {
    std::array<double, 3> offsets{};
    if (fault.kind != FaultKind::kCast) return offsets;
    const auto& m = fault.matrix;
    for (size_t c = 0; c < 3; ++c)
        offsets[c] = 512 * std::log10(m[3 * c] + m[3 * c + 1] + m[3 * c + 2]);
    const double mean = (offsets[0] + offsets[1] + offsets[2]) / 3;
    for (double& v : offsets) v -= mean;
    return offsets;
}

double ExposureSample::ShareOfCastTakenOff() const {
    double along = 0, size = 0;
    for (size_t c = 0; c < 3; ++c) {
        along += grayBalance[c] * castOffsets[c];
        size += castOffsets[c] * castOffsets[c];
    }
    return size > 0 ? along / size : 0;
}

double NeededShift(const Fault& fault) {
    if (fault.kind != FaultKind::kExposure) return 0;
    return fault.matrix[0] > 1 ? 30 : -30;
}

NeutralExposureStation::NeutralExposureStation() {
    const std::filesystem::path file =
        Root() / "Lumaforge" / "Data" / "Setup" / "Dsc" / "DscAeClst.dat";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << qoro::NeutralExposureClusters();
}

Photo PrintAtShift(const Balancer& road, const Photo& photo, std::int32_t shift) {
    const SceneAnalysisOverride capture(CapturingAnalysis);
    const ForcedShift forced(shift);
    return road.correct(photo);
}

int FindPrintTarget(const std::function<double(int)>& error, double& bestError) {
    int best = kPrintTargetLow;
    bestError = INFINITY;
    for (int c = kPrintTargetLow; c <= kPrintTargetHigh; c += 10) {
        const double e = error(c);
        if (e < bestError) {
            bestError = e;
            best = c;
        }
    }
    for (const int step : {5, 2, 1}) {
        for (const int direction : {-1, 1}) {
            for (bool nearer = true; nearer;) {
                const int c = best + direction * step;
                nearer = false;
                if (c < kPrintTargetLow || c > kPrintTargetHigh) break;
                const double e = error(c);
                if (e < bestError) {
                    bestError = e;
                    best = c;
                    nearer = true;
                }
            }
        }
    }
    return best;
}

std::vector<ExposureSample> CaptureExposureSamples(
    const std::vector<Photo>& photos, const std::vector<Fault>& faults, const std::string& paramDir,
    const std::function<void(const std::string&)>& progress, ExposureTarget target) {
    const Balancer road = PrintRoadBalancer(paramDir);
    const SceneAnalysisOverride capture(CapturingAnalysis);
    std::vector<ExposureSample> samples;
    for (size_t p = 0; p < photos.size(); ++p) {
        if (progress)
            progress("photo " + std::to_string(p + 1) + "/" + std::to_string(photos.size()) + ": " +
                     photos[p].name);
        for (const Fault& fault : faults) {
            const Photo faulty = ApplyFault(photos[p], fault);
            road.correct(faulty);
            ExposureSample s{photos[p].name, fault.name, g_lastScene};
            s.grayBalance = g_lastGrayBalance;
            s.sceneFeatures = g_lastFeatures;
            s.castOffsets = CastOffsets(fault);
            s.needed = NeededShift(fault);
            s.cast = fault.kind == FaultKind::kCast;
            s.unfaulted = fault.kind == FaultKind::kNone;
            for (int c = -100; c <= 20; ++c)
                s.finalShift[size_t(c + 100)] =
                    FinalShift(s.scene, qoro::LinearExposureClusters(InterceptGiving(c), {}), {});
            if (target == ExposureTarget::kPrint) {
                s.needed = FindPrintTarget(
                    [&](int c) { return PrintLightnessError(road, faulty, photos[p], c); },
                    s.targetL);
                s.rulesL = PrintLightnessError(road, faulty, photos[p], s.finalShift[100]);
            }
            samples.push_back(std::move(s));
        }
    }
    return samples;
}

std::int32_t FinalShiftUnder(const ExposureSample& sample, const ExposureFit& model) {
    return FinalShift(sample.scene, ClustersOf(model), model.keyShift);
}

qoro::LightSourceRamp FitTungstenModel(const std::vector<ExposureSample>& samples) {
    qoro::LightSourceRamp best{};
    double widest = 0;
    for (int f = 0; f < qoro::kSceneFeatureCount; ++f) {
        double lightLow = INFINITY, lightHigh = -INFINITY, otherLow = INFINITY,
               otherHigh = -INFINITY;
        for (const ExposureSample& s : samples) {
            if (s.fault == "cast 4000 K half") continue;
            const bool tungsten =
                s.fault.starts_with("cast 2856 K") || s.fault == "cast 4000 K full";
            const double v = s.sceneFeatures[size_t(f)];
            (tungsten ? lightLow : otherLow) = std::min(tungsten ? lightLow : otherLow, v);
            (tungsten ? lightHigh : otherHigh) = std::max(tungsten ? lightHigh : otherHigh, v);
        }
        const double range = std::max(lightHigh, otherHigh) - std::min(lightLow, otherLow);
        if (!(range > 0)) continue;
        if ((otherLow - lightHigh) / range > widest) {
            widest = (otherLow - lightHigh) / range;
            best = {f + 1, true, lightHigh, otherLow};
        }
        if ((lightLow - otherHigh) / range > widest) {
            widest = (lightLow - otherHigh) / range;
            best = {f + 1, false, lightLow, otherHigh};
        }
    }
    return best;
}

namespace {

// The model of the grid over the intercept and the model's features' coefficients whose final
// shifts come nearest the needed ones, kept in `best` when it lowers `bestLoss`.
void FitLinearModel(const std::vector<ExposureSample>& samples,
                    const std::array<ExposureFitFeature, kExposureFitSlots.size()>& features,
                    ExposureFit& best, double& bestLoss) {
    ExposureFit model;
    model.feature = features;
    std::string clusters = qoro::LinearExposureClusters(0.0, Terms(model));
    std::array<int, kExposureFitSlots.size()> k{};
    for (int i = 0; i <= 2 * kInterceptSteps; ++i) {
        model.intercept = (i % 2 == 1 ? -(i + 1) / 2 : i / 2) * kInterceptStep;
        // Every combination of the coefficients' grid steps, the first feature's slowest.
        k.fill(0);
        for (bool more = true; more;) {
            for (size_t j = 0; j < k.size(); ++j) model.coefficient[j] = k[j] * features[j].step;
            qoro::SetLinearExposureModel(clusters, model.intercept, Terms(model));
            double loss = 0;
            for (const ExposureSample& s : samples) {
                const double d =
                    s.finalShift[size_t(BaseShift(s.scene, clusters) + 100)] - s.needed;
                loss += Weight(s) * d * d;
            }
            if (loss < bestLoss) {
                bestLoss = loss;
                best = model;
            }
            more = false;
            for (size_t j = k.size(); j-- > 0;) {
                if (k[j] < features[j].steps) {
                    ++k[j];
                    more = true;
                    break;
                }
                k[j] = 0;
            }
        }
    }
}

// The features the print target's fit tries beside kExposureFitSlots: the scene slots that
// correlate most with the target's difference from the fixed rules' shift (not those that the
// density shift writes), each with a coefficient of the correlation's sign whose grid reaches a
// prediction of kPrintFeatureReach across the slot's range over the frames.
std::vector<ExposureFitFeature> PrintTargetFeatures(const std::vector<ExposureSample>& samples) {
    std::vector<ExposureFeaturePart> parts = PartExposureFeatures(samples);
    SortByCorrelation(parts);
    std::vector<ExposureFitFeature> features;
    for (const ExposureFeaturePart& part : parts) {
        if (features.size() == kPrintFeatureCandidates) break;
        if (part.slot == qoro::dsc_slot::densityShift ||
            part.slot == qoro::dsc_slot::exposureClassCode ||
            part.slot == kExposureFitSlots[0].slot || part.correlation == 0)
            continue;
        const int steps = 100;
        features.push_back(
            {part.slot,
             std::copysign(kPrintFeatureReach / (steps * (part.high - part.low)), part.correlation),
             steps});
    }
    return features;
}

double KeyedLoss(const std::vector<ExposureSample>& samples, const std::string& clusters,
                 const std::array<std::int16_t, 3>& keyShift) {
    double loss = 0;
    for (const ExposureSample& s : samples) {
        const double d = FinalShift(s.scene, clusters, keyShift) - s.needed;
        loss += Weight(s) * d * d;
    }
    return loss;
}

}  // namespace

ExposureFit FitExposureModel(const std::vector<ExposureSample>& samples, ExposureTarget target) {
    double totalWeight = 0;
    for (const ExposureSample& s : samples) totalWeight += Weight(s);
    ExposureFit best;
    double bestLoss = INFINITY;
    FitLinearModel(samples, kExposureFitSlots, best, bestLoss);
    if (target == ExposureTarget::kPrint)
        for (const ExposureFitFeature& feature : PrintTargetFeatures(samples))
            FitLinearModel(samples, {feature}, best, bestLoss);
    best.dark = FitDarkFaceFrames(samples, best, bestLoss);
    // The key shifts, the model kept: with the fault's target only that of bright frames; with
    // the print target each of the three in turn, twice over (each on its grid, the others as
    // found so far).
    const std::string fitted = ClustersOf(best);
    const std::vector<size_t> keys = target == ExposureTarget::kPrint
                                         ? std::vector<size_t>{0, 1, 2, 0, 1, 2}
                                         : std::vector<size_t>{2};
    for (const size_t key : keys) {
        ExposureFit keyed = best;
        for (int i = 1; i <= 2 * kKeyShiftSteps; ++i) {
            keyed.keyShift[key] = std::int16_t(i % 2 == 1 ? -(i + 1) / 2 : i / 2);
            const double loss = KeyedLoss(samples, fitted, keyed.keyShift);
            if (loss < bestLoss) {
                bestLoss = loss;
                best.keyShift = keyed.keyShift;
            }
        }
    }
    best.samples = int(samples.size());
    best.meanSquaredError = bestLoss / totalWeight;
    return best;
}

std::vector<ExposureFeaturePart> PartExposureFeatures(const std::vector<ExposureSample>& samples) {
    std::vector<ExposureFeaturePart> parts;
    constexpr int kSlots = int(sizeof(qoro::DscSceneResult::slot) / sizeof(std::int32_t));
    for (int slot = 0; slot < kSlots; ++slot) {
        ExposureFeaturePart part{slot};
        double lightLow = INFINITY, lightHigh = -INFINITY, darkLow = INFINITY, darkHigh = -INFINITY;
        double low = INFINITY, high = -INFINITY;
        double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
        for (const ExposureSample& s : samples) {
            const double x = s.scene.slot[slot], y = s.needed - s.finalShift[100];
            low = std::min(low, x);
            high = std::max(high, x);
            if (y <= -kFeaturePartShift) {
                ++part.lighter;
                lightLow = std::min(lightLow, x);
                lightHigh = std::max(lightHigh, x);
            } else if (y >= kFeaturePartShift) {
                ++part.darker;
                darkLow = std::min(darkLow, x);
                darkHigh = std::max(darkHigh, x);
            }
            n += 1;
            sx += x;
            sy += y;
            sxx += x * x;
            syy += y * y;
            sxy += x * y;
        }
        if (!(high > low) || part.lighter == 0 || part.darker == 0) continue;
        part.low = low;
        part.high = high;
        part.gap = std::max(darkLow - lightHigh, lightLow - darkHigh) / (high - low);
        const double vx = sxx - sx * sx / n, vy = syy - sy * sy / n;
        part.correlation = vx > 0 && vy > 0 ? (sxy - sx * sy / n) / std::sqrt(vx * vy) : 0;
        parts.push_back(part);
    }
    std::stable_sort(
        parts.begin(), parts.end(),
        [](const ExposureFeaturePart& a, const ExposureFeaturePart& b) { return a.gap > b.gap; });
    return parts;
}

void SortByCorrelation(std::vector<ExposureFeaturePart>& parts) {
    std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) {
        return std::abs(a.correlation) > std::abs(b.correlation);
    });
}

}  // namespace tagforge::eval
