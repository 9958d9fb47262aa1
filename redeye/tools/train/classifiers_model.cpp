#include "train/classifiers_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <utility>

#include "detection/iFcomDetectRedEye.h"
#include "detection/iFcomMultiReso.h"
#include "models/irisweep_models.h"
#include "pictures/learning_pictures.h"
#include "render/face_render.h"
#include "support/boosted_classifier.h"
#include "train/wallpapers.h"

namespace irisweep::train {
namespace {

constexpr const char* kProgram = "qel-train-detectors";
constexpr std::int32_t kCrop = 25;         // a sample: the feature planes of a crop this size
constexpr std::int32_t kWindowAt = 6;      // the window's top-left corner in the crop
constexpr std::int32_t kWindowCentre = 6;  // the window's centre from its corner
constexpr std::int32_t kPicture = 48;      // rendered pictures, the eye at their centre
constexpr double kMaxLogRatio = 4.0;
constexpr std::int16_t kOpen = INT16_MIN;  // a threshold that rejects nothing

enum Field : std::size_t { kType = 0, kX = 5, kY = 6, kPlane = 7, kThreshold = 8 };

using EvaluatorFn = FCOMError (*)(const BoostedClassifier*, const FcomImage*, std::int32_t,
                                  std::int32_t, std::int32_t*, float*);

std::array<std::int16_t, 10> Record(std::int32_t type, std::int32_t x, std::int32_t y,
                                    std::int32_t plane, std::int16_t threshold) {
    std::array<std::int16_t, 10> r{};
    r[kType] = std::int16_t(type);
    r[kX] = std::int16_t(x);
    r[kY] = std::int16_t(y);
    r[kPlane] = std::int16_t(plane);
    r[kThreshold] = threshold;
    return r;
}

// Windows as the detector sees them: each the four feature planes of a crop with the window at
// (kWindowAt, kWindowAt).
class WindowSamples {
  public:
    std::int32_t count() const { return std::int32_t(m_planes.size() / kBytes); }
    void Add(const FcomImage& features, std::int32_t left, std::int32_t top) {
        auto* const* planes = static_cast<std::uint8_t* const*>(features.data);
        const std::size_t at = m_planes.size();
        m_planes.resize(at + kBytes);
        for (std::int32_t p = 0; p < 4; ++p)
            for (std::int32_t y = 0; y < kCrop; ++y)
                for (std::int32_t x = 0; x < kCrop; ++x) {
                    const std::int32_t sx = std::clamp(left + x, 0, features.width - 1);
                    const std::int32_t sy = std::clamp(top + y, 0, features.height - 1);
                    m_planes[at + std::size_t(p * kCrop * kCrop + y * kCrop + x)] =
                        planes[p][std::size_t(sy * features.width + sx)];
                }
    }
    void Append(const WindowSamples& other, std::int32_t i) {
        const auto* from = other.m_planes.data() + std::size_t(i) * kBytes;
        m_planes.insert(m_planes.end(), from, from + kBytes);
    }
    // The feature image of sample i; `pointers` holds its plane pointers while it is used.
    FcomImage Image(std::int32_t i, std::array<std::uint8_t*, 4>* pointers) const {
        auto* base = const_cast<std::uint8_t*>(m_planes.data()) + std::size_t(i) * kBytes;
        for (std::size_t p = 0; p < 4; ++p) (*pointers)[p] = base + p * kCrop * kCrop;
        return FcomImage{kCrop, kCrop, kCrop, 4, pointers->data(), 1, 3, 6};
    }

  private:
    static constexpr std::size_t kBytes = 4 * kCrop * kCrop;
    std::vector<std::uint8_t> m_planes;
};

// A classifier over the records and tables given, in the layout the evaluators read.
struct OwnedClassifier {
    std::vector<std::int16_t> features, lut;
    BoostedClassifier record{};
    OwnedClassifier(const TrainedClassifier& c, float normaliser) {
        for (const auto& f : c.features) features.insert(features.end(), f.begin(), f.end());
        for (const auto& l : c.luts) lut.insert(lut.end(), l.begin(), l.end());
        record = {features.data(), lut.data(), std::uint16_t(c.features.size()),
                  std::uint16_t(kClassifierBins), normaliser};
    }
};

// Whether window (x, y) of a feature image passes the classifier.
bool Passes(EvaluatorFn evaluate, const BoostedClassifier& c, const FcomImage& image,
            std::int32_t x, std::int32_t y, float* score = nullptr) {
    if (c.featureCount == 0) return true;
    std::int32_t result = kClassifierRejected;
    float s = 0;
    if (evaluate(&c, &image, x, y, &result, &s) != kFcomSuccess) return false;
    if (score) *score = s;
    return result == kClassifierAccepted;
}

// The feature's code on every sample, computed by the detector's evaluator through an identity
// table.
std::vector<std::uint8_t> Bins(EvaluatorFn evaluate, const std::array<std::int16_t, 10>& feature,
                               const WindowSamples& samples) {
    TrainedClassifier one;
    auto open = feature;
    open[kThreshold] = kOpen;
    one.features.push_back(open);
    one.luts.emplace_back();
    for (std::int32_t b = 0; b < kClassifierBins; ++b) one.luts[0][b] = std::int16_t(b);
    const OwnedClassifier c(one, 1.0f);
    std::vector<std::uint8_t> bins(std::size_t(samples.count()));
    std::array<std::uint8_t*, 4> pointers{};
    for (std::int32_t i = 0; i < samples.count(); ++i) {
        const FcomImage image = samples.Image(i, &pointers);
        float score = 0;
        Passes(evaluate, c.record, image, kWindowAt, kWindowAt, &score);
        bins[std::size_t(i)] = std::uint8_t(std::clamp(std::lround(score), 0L, 63L));
    }
    return bins;
}

// Every feature of the evaluator whose reads stay inside the window.
std::vector<std::array<std::int16_t, 10>> FeaturePool(EvaluatorFn evaluate) {
    std::vector<std::array<std::int16_t, 10>> pool;
    for (std::int32_t plane = 0; plane < 4; ++plane) {
        if (evaluate == evalRadialClassifier) {
            pool.push_back(Record(0, 0, 0, plane, kOpen));
            continue;
        }
        const std::int32_t edge = evaluate == evalBlockClassifier ? 1 : 0;
        for (std::int32_t type = 0; type < 4; ++type)
            for (std::int32_t y = edge; y <= 12 - edge; ++y)
                for (std::int32_t x = edge; x <= 12 - edge; ++x) {
                    const std::int32_t reachX = type == 0 ? 3 : type == 2 ? 6 : 0;
                    const std::int32_t reachY = type == 0 ? 3 : type == 3 ? 6 : 0;
                    if (x + reachX + edge > 12 || y + reachY + edge > 12) continue;
                    pool.push_back(Record(type, x, y, plane, kOpen));
                }
    }
    return pool;
}

struct KindPlan {
    std::int32_t kind;
    EvaluatorFn evaluate;
    std::int32_t features;  // the kind's count
    std::int32_t train;     // how many of them to train (the rest change nothing)
    std::int32_t scale;     // table value per unit of log ratio
    std::vector<std::array<std::int16_t, 10>> fixed;  // leading rows with given thresholds
    double smoothing = 0.5 / kClassifierBins;         // added to each bin's weight
};

struct Side {
    std::vector<double> weight;
    std::vector<std::int32_t> score;
    std::vector<std::uint8_t> alive;
    std::int32_t aliveCount = 0;
    explicit Side(std::int32_t n)
        : weight(std::size_t(n), 1.0 / std::max(n, 1)),
          score(std::size_t(n), 0),
          alive(std::size_t(n), 1),
          aliveCount(n) {}
};

// The threshold that keeps `keep` of all the positives the kind started with (those already
// out count against the share).
std::int16_t KeepThreshold(const Side& pos, double keep) {
    std::vector<std::int32_t> in;
    for (std::size_t i = 0; i < pos.score.size(); ++i)
        if (pos.alive[i]) in.push_back(pos.score[i]);
    if (in.empty()) return kOpen;
    std::sort(in.begin(), in.end());
    const auto budget = std::size_t(std::floor((1.0 - keep) * double(pos.score.size())));
    const std::size_t gone = pos.score.size() - in.size();
    const std::size_t drop = budget > gone ? budget - gone : 0;
    return std::int16_t(std::clamp(in[std::min(drop, in.size() - 1)], -32767, 32767));
}

void Step(Side* side, const std::vector<std::uint8_t>& bins,
          const std::array<std::int16_t, kClassifierBins>& lut, double scale, double sign,
          std::int16_t threshold) {
    double total = 0;
    for (std::size_t i = 0; i < bins.size(); ++i) {
        if (!side->alive[i]) continue;
        side->score[i] += lut[bins[i]];
        if (side->score[i] < threshold) {
            side->alive[i] = 0;
            --side->aliveCount;
            continue;
        }
        side->weight[i] *= std::exp(-sign * lut[bins[i]] / scale);
        total += side->weight[i];
    }
    if (total > 0)
        for (double& w : side->weight) w /= total;
}

// Windows of fresh pictures that the classifiers given pass (in order), up to `want`.
using WindowSource = std::function<void(WindowSamples*, std::int32_t want,
                                        const std::vector<const BoostedClassifier*>&,
                                        const std::vector<EvaluatorFn>&)>;

TrainedClassifier TrainKind(const KindPlan& plan, const WindowSamples& positives,
                            WindowSamples negatives, std::uint64_t seed, const WindowSource& mine,
                            std::int32_t poolSize, std::ostream& out) {
    render::RenderRandom rng(seed);
    auto pool = FeaturePool(plan.evaluate);
    for (std::size_t i = pool.size(); i > 1; --i)
        std::swap(pool[i - 1], pool[std::size_t(rng.Below(std::int32_t(i)))]);
    if (std::int32_t(pool.size()) > poolSize) pool.resize(std::size_t(poolSize));
    for (auto row : plan.fixed) {
        row[kThreshold] = kOpen;
        if (std::find(pool.begin(), pool.end(), row) == pool.end()) pool.push_back(row);
    }
    auto allBins = [&](const WindowSamples& s) {
        std::vector<std::vector<std::uint8_t>> b;
        for (const auto& f : pool) b.push_back(Bins(plan.evaluate, f, s));
        return b;
    };
    auto posBins = allBins(positives), negBins = allBins(negatives);
    Side pos(positives.count()), neg(negatives.count());
    const double scale = plan.scale;
    TrainedClassifier c;
    const std::int32_t minedSize = negatives.count();
    bool mining = bool(mine);
    for (std::int32_t round = 0; round < plan.train && pos.aliveCount > 0; ++round) {
        const bool given = round < std::int32_t(plan.fixed.size());
        if (!given && mining && neg.aliveCount <= minedSize / 4) {
            const OwnedClassifier partial(c, 1.0f);
            WindowSamples fresh;
            mine(&fresh, minedSize, {&partial.record}, {plan.evaluate});
            // The survivors stay, with their scores; the mined ones start at the partial sum.
            WindowSamples next;
            std::vector<std::int32_t> scores;
            for (std::int32_t i = 0; i < negatives.count(); ++i)
                if (neg.alive[std::size_t(i)]) {
                    next.Append(negatives, i);
                    scores.push_back(neg.score[std::size_t(i)]);
                }
            std::array<std::uint8_t*, 4> pointers{};
            for (std::int32_t i = 0; i < fresh.count(); ++i) {
                next.Append(fresh, i);
                float s = 0;
                Passes(plan.evaluate, partial.record, fresh.Image(i, &pointers), kWindowAt,
                       kWindowAt, &s);
                scores.push_back(std::int32_t(std::lround(s)));
            }
            out << "  kind " << plan.kind << ": feature " << round << ", mined " << fresh.count()
                << " negatives" << std::endl;
            // The pictures are spent when a whole budget gives a tenth of a set or less: the
            // kind trains on what is left and stops when no negative is.
            if (fresh.count() <= minedSize / 10) mining = false;
            if (fresh.count() > 0) {
                negatives = std::move(next);
                negBins = allBins(negatives);
                neg = Side(negatives.count());
                neg.score = scores;
            }
        }
        if (neg.aliveCount == 0) break;
        double wp[kClassifierBins], wn[kClassifierBins];
        double bestZ = 1e300;
        std::size_t best = 0;
        std::array<double, kClassifierBins> bp{}, bn{};
        auto histogram = [](const Side& side, const std::vector<std::uint8_t>& bins, double* h) {
            std::fill(h, h + kClassifierBins, 0.0);
            for (std::size_t i = 0; i < bins.size(); ++i)
                if (side.alive[i]) h[bins[i]] += side.weight[i];
        };
        for (std::size_t k = 0; k < pool.size(); ++k) {
            if (given) {
                auto row = plan.fixed[std::size_t(round)];
                row[kThreshold] = kOpen;
                if (pool[k] != row) continue;
            }
            histogram(pos, posBins[k], wp);
            histogram(neg, negBins[k], wn);
            double z = 0;
            for (std::int32_t b = 0; b < kClassifierBins; ++b) z += std::sqrt(wp[b] * wn[b]);
            if (z < bestZ) {
                bestZ = z;
                best = k;
                std::copy(wp, wp + kClassifierBins, bp.begin());
                std::copy(wn, wn + kClassifierBins, bn.begin());
            }
        }
        if (bestZ > 1e299) {
            out << "  kind " << plan.kind << ": a given row is not in the pool\n";
            break;
        }
        const double smoothing = plan.smoothing;
        std::array<std::int16_t, kClassifierBins> lut{};
        for (std::int32_t b = 0; b < kClassifierBins; ++b) {
            const double h = std::clamp(0.5 * std::log((bp[b] + smoothing) / (bn[b] + smoothing)),
                                        -kMaxLogRatio, kMaxLogRatio);
            lut[b] = std::int16_t(std::lround(h * scale));
        }
        auto record = pool[best];
        // Given rows keep their threshold; the rest keep 99.5 % of the positives.
        std::int16_t threshold = given ? plan.fixed[std::size_t(round)][kThreshold] : kOpen;
        if (!given) {
            Side trial = pos;
            Step(&trial, posBins[best], lut, scale, 1.0, kOpen);
            threshold = KeepThreshold(trial, 0.995);
        }
        record[kThreshold] = threshold;
        Step(&pos, posBins[best], lut, scale, 1.0, threshold);
        Step(&neg, negBins[best], lut, scale, -1.0, threshold);
        c.features.push_back(record);
        c.luts.push_back(lut);
        if (round < 10 || round % 50 == 0)
            out << "  kind " << plan.kind << ": feature " << round + 1 << " type " << record[kType]
                << " at (" << record[kX] << ", " << record[kY] << ") plane " << record[kPlane]
                << ", threshold " << threshold << ", positives in " << pos.aliveCount
                << ", negatives in " << neg.aliveCount << std::endl;
    }
    return c;
}

// Rendered pictures with one eye at the centre: its pupil red, gold or black, of the radius
// given (the face is as large as that makes it, turned any way in the picture's plane, and
// turned away by `yaw` degrees).
render::RenderedPicture EyePicture(render::RenderRandom& rng, std::int32_t pupil, double radius,
                                   double yaw = 0) {
    const double fraction = pupil == 0 ? 0.0425 : 0.0575;
    const double e = radius / fraction;
    const double angle = rng.Uniform(0, 360), t = angle * 3.14159265358979 / 180;
    const double ox = -e / 2, oy = -e / 2;
    const double rx = ox * std::cos(t) - oy * std::sin(t), ry = ox * std::sin(t) + oy * std::cos(t);
    const double centre = kPicture / 2.0 + rng.Uniform(-0.5, 0.5);
    const render::FaceSpec face{centre - rx, centre - ry, e, angle, pupil, -1, yaw};
    return render::RenderPicture(rng.Next(), kPicture, kPicture, {&face, 1});
}

struct Features {
    FcomImage image{};
    Features(const render::RenderedPicture& p) : Features(p.rgb.data(), p.width, p.height) {}
    // Interleaved RGB samples, width x height.
    Features(const std::uint8_t* samples, std::int32_t width, std::int32_t height)
        : Features(FcomImage{width, height, 3 * width, 3, const_cast<std::uint8_t*>(samples), 1, 1,
                             1}) {}
    explicit Features(const FcomImage& rgb) {
        if (makeFeaturePlanes(&rgb, 0, &image) != kFcomSuccess) image.data = nullptr;
    }
    ~Features() { releaseFcomImage(&image); }
    Features(const Features&) = delete;
    Features& operator=(const Features&) = delete;
};

struct PupilSamples {
    WindowSamples centred;   // window centre on the pupil
    WindowSamples jittered;  // within one pixel of it (stage 1 runs on a checkerboard)
};

// Red and gold pupils of radius low to high; with a yaw, of heads turned that far either way
// (as many as land inside the picture in 20 n tries).
void AddPupils(render::RenderRandom& rng, std::int32_t n, double low, double high,
               PupilSamples* out, double yaw = 0) {
    for (std::int32_t i = 0, tries = 0; i < n && (yaw == 0 || tries < 20 * n); ++tries) {
        const double turn = yaw == 0 ? 0.0 : rng.Below(2) ? yaw : -yaw;
        const auto picture = EyePicture(rng, i % 2 ? 2 : 1, rng.Uniform(low, high), turn);
        const auto& p = picture.faces[0].pupils[0];
        const std::int32_t cx = std::int32_t(std::floor(p.x)), cy = std::int32_t(std::floor(p.y));
        if (cx < 12 || cy < 12 || cx > kPicture - 13 || cy > kPicture - 13) continue;
        const Features f(picture);
        if (!f.image.data) continue;
        const std::int32_t left = cx - kWindowCentre, top = cy - kWindowCentre;
        out->centred.Add(f.image, left - kWindowAt, top - kWindowAt);
        out->jittered.Add(f.image, left + rng.Below(3) - 1 - kWindowAt,
                          top + rng.Below(3) - 1 - kWindowAt);
        ++i;
    }
}

// Windows of a feature image of width x height pixels (at least 16 each) that pass the
// classifiers given, none of them centred within `miss` pixels of a pupil, until `out` holds
// `want`; each window looked at counts in *tried. A few windows at seeded places, or with
// classifiers to pass a grid.
void AddWindows(const FcomImage& image, std::int32_t width, std::int32_t height,
                const std::vector<std::pair<double, double>>& pupils, std::int32_t miss,
                render::RenderRandom& rng, std::int32_t want, std::int32_t* tried,
                WindowSamples* out, const std::vector<const BoostedClassifier*>& classifiers,
                const std::vector<EvaluatorFn>& evaluators) {
    const std::int32_t spanX = width - 12, spanY = height - 12, phase = rng.Below(4);
    const std::int32_t windows = classifiers.empty() ? 24 : (spanX / 2) * (spanY / 2);
    for (std::int32_t k = 0; k < windows && out->count() < want; ++k, ++*tried) {
        const std::int32_t x =
            classifiers.empty() ? rng.Below(spanX) : (k % (spanX / 2)) * 2 + phase % 2;
        const std::int32_t y =
            classifiers.empty() ? rng.Below(spanY) : (k / (spanX / 2)) * 2 + phase / 2;
        bool nearPupil = false;
        for (const auto& [px, py] : pupils) nearPupil |= std::hypot(x + 6 - px, y + 6 - py) < miss;
        if (nearPupil) continue;
        bool pass = true;
        for (std::size_t c = 0; pass && c < classifiers.size(); ++c)
            pass = Passes(evaluators[c], *classifiers[c], image, x, y);
        if (pass) out->Add(image, x - kWindowAt, y - kWindowAt);
    }
}

// Negative windows of one fresh picture: a background, a black-pupil eye, or a red or gold
// eye's surroundings at least `miss` pixels from the pupil centre. Each window found passes
// the classifiers given.
void AddNegatives(render::RenderRandom& rng, std::int32_t want, std::int32_t tries,
                  std::int32_t miss, WindowSamples* out,
                  const std::vector<const BoostedClassifier*>& classifiers,
                  const std::vector<EvaluatorFn>& evaluators) {
    std::int32_t tried = 0;
    for (std::int32_t picture = 0; out->count() < want && tried < tries; ++picture) {
        const std::int32_t kind = picture % 3;
        // Backgrounds at two sizes, so their shapes come at more scales.
        const std::int32_t side = kind == 0 && picture % 2 ? 2 * kPicture : kPicture;
        const auto rendered =
            kind == 0 ? render::RenderPicture(rng.Next(), side, side, {})
                      : EyePicture(rng, kind == 1 ? 0 : 1 + rng.Below(2), rng.Uniform(1.2, 5.0));
        const Features f(rendered);
        if (!f.image.data) continue;
        // Both pupils of a red or gold face stay out (the other eye may be in the picture too).
        std::vector<std::pair<double, double>> pupils;
        if (kind == 2)
            for (const auto& p : rendered.faces[0].pupils)
                pupils.emplace_back(std::floor(p.x), std::floor(p.y));
        AddWindows(f.image, side, side, pupils, miss, rng, want, &tried, out, classifiers,
                   evaluators);
    }
}

// Colour windows of the installed wallpapers for one use (training and mining, or held out),
// with a generator of their own, so that the rendered samples the run's generator draws stay
// as they were. Empty when no wallpaper is installed and for a quick run.
struct WallpaperTiles {
    std::shared_ptr<WallpaperWindows> windows;
    render::RenderRandom rng;
    bool empty() const { return !windows || windows->empty(); }
};

WallpaperTiles MakeWallpaperTiles(const std::vector<std::filesystem::path>& files,
                                  std::uint64_t seed, std::vector<std::string>* skipped) {
    return {std::make_shared<WallpaperWindows>(files, seed, skipped, 3, kPicture),
            render::RenderRandom(seed ^ 0x5749'4e44ull)};
}

// Negative windows of wallpaper pictures (kPicture pixels a side, cut from the pictures and their
// halvings) that pass the classifiers given, until `out` holds `want` or `tries` windows were
// looked at.
void AddWallpaperNegatives(WallpaperTiles* walls, std::int32_t want, std::int32_t tries,
                           WindowSamples* out,
                           const std::vector<const BoostedClassifier*>& classifiers,
                           const std::vector<EvaluatorFn>& evaluators) {
    if (walls->empty()) return;
    for (std::int32_t tried = 0; out->count() < want && tried < tries;) {
        const auto tile = walls->windows->Next();
        const Features f(tile.data(), kPicture, kPicture);
        if (!f.image.data) break;
        AddWindows(f.image, kPicture, kPicture, {}, 0, walls->rng, want, &tried, out, classifiers,
                   evaluators);
    }
}

// The real pictures of --real-data (pictures::RealLearningPictures: flash eyes rendered into the
// training faces, face-free crops, a grey portrait, drawn red things; never a held-out picture)
// on the pyramid levels the scan reads, with a generator of their own so that the rendered
// samples stay as they are without them.
constexpr std::uint64_t kRealSeed = 0x5245'414cull;
// Each flash picture's eyes drawn from this many seeds (and mirrored), for the positives.
constexpr std::int32_t kRealFlashSeeds = 3;
// And from this many seeds more for the scoring stage (kind 2) alone, relit by a generator of
// their own, so that the other kinds learn on what they learnt before: the scoring stage's sum
// is the score the face search reads of a candidate and of an eye.
constexpr std::int32_t kScoringFlashSeeds = 6;
constexpr std::uint64_t kScoringSeed = 0x5343'4f52ull;
// The scoring stage learns against the few windows its earlier stages pass, so most of its bins
// hold no negative and their entry is set by the smoothing alone; at the other kinds' smoothing
// that caps a pupil's score at about 2, under the face search's 1.85 for most real flash pupils.
// With real pupils it takes a quarter of it.
constexpr double kRealScoringSmoothing = 0.5 / kClassifierBins / 4;
// Rendered half-profile pupils that join them.
constexpr std::int32_t kTurnedPupils = 1000;
constexpr std::int32_t kScanLevels = 3;

// One pyramid level of a real picture as a feature image, with its pupils where AddWindows
// reads them (window centres) and the largest pupil radius there.
struct RealLevel {
    std::unique_ptr<Features> features;
    std::vector<std::pair<double, double>> pupils;
    double largest = 0;
};

// The scan's levels of a picture (the detection's own pyramid), each with its scale from the
// picture's pixels; none when the pyramid cannot be made.
void ForEachScanLevel(const pictures::RgbImage& picture,
                      const std::function<void(const FcomImage&, float scale)>& visit) {
    const FcomInstance silent{[](const char*, std::int32_t, void*) {}, nullptr,
                              [](std::int32_t, std::int32_t, void*) {}, nullptr};
    FcomInstance* instance = nullptr;
    FcomImageSet rgb{}, y{};
    const FcomImage source{picture.width,
                           picture.height,
                           3 * picture.width,
                           3,
                           const_cast<std::uint8_t*>(picture.pixels.data()),
                           kFCOMDataTypeByte,
                           kFcomOrderRgb,
                           kFcomColorRgb};
    if (iFace_FCOM_CreateInstance(&silent, &instance) == kFcomSuccess &&
        iFace_FCOM_CreateMultiResoImage(instance, &source, nullptr, &rgb, &y) == kFcomSuccess)
        for (std::int32_t L = 0; L < std::min(kScanLevels, rgb.count); ++L)
            visit(rgb.images[L], rgb.scales[L]);
    iFace_FCOM_ReleaseImageSet(instance, &y);
    iFace_FCOM_ReleaseImageSet(instance, &rgb);
    iFace_FCOM_DeleteInstance(&instance);
}

struct RealSamples {
    PupilSamples train;             // the cascade's: pupils of 1.5 to 3.5 px on a level
    WindowSamples eye;              // the eye classifier's: 1.2 to 5 px
    WindowSamples scoring;          // more of the cascade's size, for the scoring stage alone
    std::vector<RealLevel> levels;  // for negatives: every level of the one-seed pictures
    render::RenderRandom rng{kRealSeed};
    std::size_t next = 0;  // the level the next negatives come from
    bool empty() const { return levels.empty(); }
};

// The positives of one picture: every eye at every level where its pupil has a size the
// classifiers see, at its centre (and within a pixel of it, for stage 1); or, for the scoring
// stage's own, the centred windows of the cascade's size only.
enum class PupilUse { kEveryKind, kScoringOnly };
void AddRealPupils(const pictures::RgbImage& picture,
                   const std::vector<pictures::RenderedEye>& eyes, PupilUse use,
                   RealSamples* real) {
    ForEachScanLevel(picture, [&](const FcomImage& level, float scale) {
        const Features f(level);
        if (!f.image.data) return;
        for (const pictures::RenderedEye& e : eyes) {
            const double r = e.radius * scale;
            const auto cx = std::int32_t(std::lround((e.x + 0.5) * scale - 0.5));
            const auto cy = std::int32_t(std::lround((e.y + 0.5) * scale - 0.5));
            if (cx < 12 || cy < 12 || cx > level.width - 13 || cy > level.height - 13) continue;
            const std::int32_t left = cx - kWindowCentre - kWindowAt,
                               top = cy - kWindowCentre - kWindowAt;
            if (use == PupilUse::kScoringOnly) {
                if (r >= 1.5 && r <= 3.5) real->scoring.Add(f.image, left, top);
                continue;
            }
            if (r >= 1.5 && r <= 3.5) {
                real->train.centred.Add(f.image, left, top);
                real->train.jittered.Add(f.image, left + real->rng.Below(3) - 1,
                                         top + real->rng.Below(3) - 1);
            }
            if (r >= 1.2 && r <= 5.0) real->eye.Add(f.image, left, top);
        }
    });
}

// A picture's levels kept for negative windows (those too small for a grid are left out).
void AddRealLevels(const pictures::RgbImage& picture,
                   const std::vector<pictures::RenderedEye>& eyes, RealSamples* real) {
    ForEachScanLevel(picture, [&](const FcomImage& level, float scale) {
        if (level.width < 16 || level.height < 16) return;
        RealLevel l{std::make_unique<Features>(level), {}, 0};
        if (!l.features->image.data) return;
        for (const pictures::RenderedEye& e : eyes) {
            l.pupils.emplace_back(std::lround((e.x + 0.5) * scale - 0.5),
                                  std::lround((e.y + 0.5) * scale - 0.5));
            l.largest = std::max(l.largest, double(e.radius * scale));
        }
        real->levels.push_back(std::move(l));
    });
}

// A seeded change of light on a picture's copy (a gain on every channel).
pictures::RgbImage Relit(const pictures::RgbImage& picture, render::RenderRandom& rng) {
    pictures::RgbImage out = picture;
    const double gain = rng.Uniform(0.8, 1.15);
    for (std::uint8_t& v : out.pixels)
        v = std::uint8_t(std::clamp(std::lround(v * gain), 0L, 255L));
    return out;
}

// The real samples of the data folder: positives from the flash pictures, mirrored too and
// relit, each eye of kRealFlashSeeds seeds for every kind and kScoringFlashSeeds more for the
// scoring stage; negative levels from the pictures of one seed.
bool ReadRealSamples(const std::filesystem::path& data, std::uint64_t seed, RealSamples* real,
                     std::ostream& out, std::string* error) {
    real->rng = render::RenderRandom(seed ^ kRealSeed);
    render::RenderRandom scoringRng(seed ^ kRealSeed ^ kScoringSeed);
    constexpr std::int32_t kSeeds = kRealFlashSeeds + kScoringFlashSeeds;
    for (const bool mirrored : {false, true}) {
        const auto pictures =
            pictures::RealLearningPictures(data, &ReadDataPicture, mirrored, error, kSeeds);
        if (pictures.empty()) return false;
        // Each flash picture comes kSeeds times in a row, its first seeds' copies first.
        std::int32_t flash = 0;
        for (const pictures::LabelledPicture& p : pictures) {
            if (p.eyes.empty()) continue;
            if (flash++ % kSeeds < kRealFlashSeeds)
                AddRealPupils(Relit(p.image, real->rng), p.eyes, PupilUse::kEveryKind, real);
            else
                AddRealPupils(Relit(p.image, scoringRng), p.eyes, PupilUse::kScoringOnly, real);
        }
    }
    const auto pictures = pictures::RealLearningPictures(data, &ReadDataPicture, false, error);
    if (pictures.empty()) return false;
    for (const pictures::LabelledPicture& p : pictures) AddRealLevels(p.image, p.eyes, real);
    out << "real pictures of " << data.string() << ": " << real->train.centred.count()
        << " pupils for the red-eye cascade (" << real->scoring.count()
        << " more for its scoring stage), " << real->eye.count() << " for the eye classifier, "
        << real->levels.size() << " levels of " << pictures.size() << " pictures for negatives\n";
    return true;
}

// Negative windows of the real levels in turn, none centred within `miss` pixels of a pupil
// (more for pupils larger than the classifiers see), that pass the classifiers given, until
// `out` holds `want` or `tries` windows were looked at.
void AddRealNegatives(RealSamples* real, std::int32_t miss, std::int32_t want, std::int32_t tries,
                      WindowSamples* out, const std::vector<const BoostedClassifier*>& classifiers,
                      const std::vector<EvaluatorFn>& evaluators) {
    if (real->empty()) return;
    for (std::int32_t tried = 0; out->count() < want && tried < tries;) {
        const RealLevel& l = real->levels[real->next];
        real->next = (real->next + 1) % real->levels.size();
        const auto reach = miss + std::int32_t(std::ceil(std::max(0.0, l.largest - 3.5)));
        AddWindows(l.features->image, l.features->image.width, l.features->image.height, l.pupils,
                   reach, real->rng, want, &tried, out, classifiers, evaluators);
    }
}

struct RunSize {
    std::int32_t positives, negatives, heldPositives, heldNegatives, pool, mineTries;
    std::array<std::int32_t, 4> train;
};
constexpr RunSize kQuick{60, 150, 40, 200, 40, 20000, {9, 4, 3, 4}};
constexpr RunSize kFull{3000, 8000, 1000, 20000, 500, 3000000, {1117, 797, 3, 339}};

std::int32_t ScaleOf(std::int32_t features) {
    return std::clamp(std::int32_t(32767.0 / (features * kMaxLogRatio)), 1, 2730);
}

}  // namespace

std::optional<std::vector<ModelTableSource>> BuildClassifierTables(
    const std::array<TrainedClassifier, 4>& kinds, std::string* error) {
    std::vector<ModelTableSource> tables;
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        const auto n = std::size_t(kClassifierShapes[k].features);
        if (kinds[k].features.size() > n) {
            *error = "kind " + std::to_string(k) + " has more than its features";
            return std::nullopt;
        }
        std::vector<std::int16_t> features, lut;
        for (std::size_t f = 0; f < n; ++f) {
            const bool trained = f < kinds[k].features.size();
            const auto record = trained ? kinds[k].features[f] : Record(0, 0, 0, 0, kOpen);
            features.insert(features.end(), record.begin(), record.end());
            if (trained)
                lut.insert(lut.end(), kinds[k].luts[f].begin(), kinds[k].luts[f].end());
            else
                lut.insert(lut.end(), kClassifierBins, 0);
        }
        const std::string name = "kind" + std::to_string(k);
        tables.push_back(
            MakeModelTable<std::int16_t>(name + ".features", ModelElement::kInt16, features));
        tables.push_back(MakeModelTable<std::int16_t>(name + ".lut", ModelElement::kInt16, lut));
    }
    return tables;
}

namespace {

struct HeldOut {
    std::int32_t pupils = 0, found = 0, eyeFound = 0;
    std::int32_t windows = 0, falsePositives = 0, eyeFalsePositives = 0;
};

// The shipped classifiers as the library loads them: the red-eye cascade found at the pupil
// when stage 1 passes somewhere within a pixel of it and stages 2 and 3 there or beside it;
// the eye classifier at the pupil itself. Negatives count per window.
HeldOut Measure(const WindowSamples& pupils, const WindowSamples& negatives) {
    HeldOut h;
    BoostedClassifier* c[4] = {};
    for (std::int32_t k = 0; k < 4; ++k) c[k] = LoadBoostedClassifier(k);
    if (!c[0] || !c[1] || !c[2] || !c[3]) {
        for (auto* k : c)
            if (k) FreeBoostedClassifier(k);
        return h;
    }
    std::array<std::uint8_t*, 4> pointers{};
    auto cascadeAt = [&](const FcomImage& image, std::int32_t x, std::int32_t y) {
        return Passes(evalPixelClassifier, *c[0], image, x, y) &&
               Passes(evalBlockClassifier, *c[1], image, x, y) &&
               Passes(evalRadialClassifier, *c[2], image, x, y);
    };
    for (std::int32_t i = 0; i < pupils.count(); ++i) {
        const FcomImage image = pupils.Image(i, &pointers);
        bool found = false;
        for (std::int32_t d = 0; d < 9 && !found; ++d) {
            const std::int32_t x = kWindowAt + d % 3 - 1, y = kWindowAt + d / 3 - 1;
            if (!Passes(evalPixelClassifier, *c[0], image, x, y)) continue;
            for (std::int32_t e = 0; e < 9 && !found; ++e) {
                const std::int32_t xx = x + e % 3 - 1, yy = y + e / 3 - 1;
                found = Passes(evalBlockClassifier, *c[1], image, xx, yy) &&
                        Passes(evalRadialClassifier, *c[2], image, xx, yy);
            }
        }
        h.found += found;
        h.eyeFound += Passes(evalBlockClassifier, *c[3], image, kWindowAt, kWindowAt);
    }
    for (std::int32_t i = 0; i < negatives.count(); ++i) {
        const FcomImage image = negatives.Image(i, &pointers);
        h.falsePositives += cascadeAt(image, kWindowAt, kWindowAt);
        h.eyeFalsePositives += Passes(evalBlockClassifier, *c[3], image, kWindowAt, kWindowAt);
    }
    h.pupils = pupils.count();
    h.windows = negatives.count();
    for (auto* k : c) FreeBoostedClassifier(k);
    return h;
}

bool WriteClassifiers(const std::filesystem::path& folder,
                      const std::vector<ModelTableSource>& tables, std::string* error) {
    const auto bytes = WriteModelFile(tables);
    const auto path = folder / kClassifiersFileName;
    const auto temporary = folder / (std::string(kClassifiersFileName) + ".new");
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!file) {
            *error = "cannot write " + temporary.string();
            return false;
        }
    }
    std::error_code failed;
    std::filesystem::rename(temporary, path, failed);
    if (failed) *error = "cannot rename " + temporary.string() + " to " + path.string();
    return !failed;
}

}  // namespace

pictures::RgbImage ReadDataPicture(const std::filesystem::path& file, std::string* error) {
    if (file.extension() == ".pgm") return pictures::ReadPgmAsRgb(file, error);
    const Picture p = ReadColourPicture(file, error);
    return pictures::RgbImage{p.width, p.height, p.samples};
}

int TrainClassifiers(const TrainOptions& options, std::ostream& out, std::ostream& err) {
    if (!options.labels.empty()) {
        err << kProgram << ": model classifiers trains on rendered pupils only\n";
        return 1;
    }
    // The real pictures first, so that a folder without them fails before the training.
    RealSamples real;
    if (!options.realData.empty() && !options.quick) {
        std::string error;
        if (!ReadRealSamples(options.realData, options.seed, &real, out, &error)) {
            err << kProgram << ": " << error << "\n";
            return 1;
        }
    }
    const RunSize size = options.quick ? kQuick : kFull;
    render::RenderRandom rng(options.seed);
    // Stage 1 to 3 see pupils of 1.5 to 3.5 pixels on some pyramid level; the eye classifier
    // sees them through patches zoomed from half to more than twice the eye's scale.
    PupilSamples train, held, eyeTrain;
    AddPupils(rng, size.positives, 1.5, 3.5, &train);
    AddPupils(rng, size.positives, 1.2, 5.0, &eyeTrain);
    AddPupils(rng, size.heldPositives, 1.5, 3.5, &held);
    // The real pictures' positives join the rendered ones; their negatives come below.
    if (!real.empty()) {
        for (std::int32_t i = 0; i < real.train.centred.count(); ++i) {
            train.centred.Append(real.train.centred, i);
            train.jittered.Append(real.train.jittered, i);
        }
        for (std::int32_t i = 0; i < real.eye.count(); ++i) eyeTrain.centred.Append(real.eye, i);
        // Real faces are often turned: rendered pupils of half profiles too, so that the
        // real negatives do not cost the turned heads their eyes.
        PupilSamples turned;
        AddPupils(real.rng, kTurnedPupils, 1.5, 3.5, &turned, 45);
        for (std::int32_t i = 0; i < turned.centred.count(); ++i) {
            train.centred.Append(turned.centred, i);
            train.jittered.Append(turned.jittered, i);
        }
        out << "rendered " << turned.centred.count() << " pupils of half profiles\n";
    }
    WindowSamples negatives, eyeNegatives, heldNegatives, heldWallNegatives;
    AddNegatives(rng, size.negatives, size.negatives, 4, &negatives, {}, {});
    AddNegatives(rng, size.negatives, size.negatives, 3, &eyeNegatives, {}, {});
    AddNegatives(rng, size.heldNegatives, size.heldNegatives, 4, &heldNegatives, {}, {});
    // As many wallpaper windows again, in colour (the feature image needs it), when the
    // packages are installed; held out, wallpapers of their own, measured apart from the
    // rendered ones.
    const WallpaperSplit files = SplitWallpapers(options.quick);
    std::vector<std::string> skipped;
    WallpaperTiles walls =
        MakeWallpaperTiles(files.train, options.seed ^ kTrainWallpaperSeed, &skipped);
    WallpaperTiles heldWalls =
        MakeWallpaperTiles(files.held, options.seed ^ kHeldWallpaperSeed, &skipped);
    for (const std::string& reason : skipped) out << "skipped wallpaper " << reason << "\n";
    const std::int32_t wallCount = walls.empty() ? size.negatives : 2 * size.negatives;
    const std::int32_t startCount = wallCount + (real.empty() ? 0 : size.negatives);
    AddWallpaperNegatives(&walls, wallCount, wallCount, &negatives, {}, {});
    AddRealNegatives(&real, 4, startCount, startCount, &negatives, {}, {});
    AddWallpaperNegatives(&walls, wallCount, wallCount, &eyeNegatives, {}, {});
    AddRealNegatives(&real, 3, startCount, startCount, &eyeNegatives, {}, {});
    AddWallpaperNegatives(&heldWalls, size.heldNegatives, size.heldNegatives, &heldWallNegatives,
                          {}, {});
    out << "rendered " << train.centred.count() << " pupils and " << negatives.count()
        << " negative windows";
    if (!walls.empty())
        out << " (" << size.negatives << " of them from " << files.train.size() << " wallpapers, "
            << files.held.size() << " held out)";
    out << "\n";

    std::array<TrainedClassifier, 4> kinds;
    std::vector<const BoostedClassifier*> before;
    std::vector<EvaluatorFn> beforeEvaluators;
    std::vector<std::unique_ptr<OwnedClassifier>> owned;
    // Mines windows that the kinds already trained and the partial one pass.
    auto mineWith = [&](std::int32_t miss) {
        return [&, miss](WindowSamples* into, std::int32_t want,
                         const std::vector<const BoostedClassifier*>& partial,
                         const std::vector<EvaluatorFn>& partialEvaluators) {
            auto all = before;
            auto evaluators = beforeEvaluators;
            if (miss == 3) all.clear(), evaluators.clear();  // the eye classifier stands alone
            all.insert(all.end(), partial.begin(), partial.end());
            evaluators.insert(evaluators.end(), partialEvaluators.begin(), partialEvaluators.end());
            // Equal shares from rendered pictures, the wallpapers and the real pictures, of
            // those there are.
            const std::int32_t shares = 1 + !walls.empty() + !real.empty();
            AddNegatives(rng, want / shares, size.mineTries, miss, into, all, evaluators);
            AddWallpaperNegatives(&walls, real.empty() ? want : want * 2 / shares, size.mineTries,
                                  into, all, evaluators);
            AddRealNegatives(&real, miss, want, size.mineTries, into, all, evaluators);
        };
    };
    const std::vector<std::array<std::int16_t, 10>> stage1Given = {
        Record(1, 4, 6, 1, -44), Record(1, 8, 6, 1, -39), Record(2, 6, 6, 0, -38),
        Record(2, 0, 6, 0, -41), Record(3, 6, 6, 2, -46), Record(1, 0, 12, 1, -45),
        Record(0, 7, 0, 2, -49)};
    const std::vector<std::array<std::int16_t, 10>> stage3Given = {
        Record(0, 0, 0, 1, -6170), Record(0, 0, 0, 0, -7481), Record(0, 0, 0, 2, 0)};
    const EvaluatorFn evaluators[4] = {evalPixelClassifier, evalBlockClassifier,
                                       evalRadialClassifier, evalBlockClassifier};
    for (std::int32_t k = 0; k < 4; ++k) {
        const std::int32_t count = kClassifierShapes[std::size_t(k)].features;
        KindPlan plan{k,
                      evaluators[k],
                      count,
                      std::min(size.train[std::size_t(k)], count),
                      ScaleOf(count),
                      k == 0   ? stage1Given
                      : k == 2 ? stage3Given
                               : decltype(stage1Given){}};
        const bool eye = k == 3;
        // The scoring stage learns on the real pupils of its own seeds too, with less smoothing.
        WindowSamples scoring;
        if (k == 2 && !real.empty()) {
            plan.smoothing = kRealScoringSmoothing;
            scoring = train.centred;
            for (std::int32_t i = 0; i < real.scoring.count(); ++i) scoring.Append(real.scoring, i);
        }
        const WindowSamples& positives = k == 0            ? train.jittered
                                         : eye             ? eyeTrain.centred
                                         : scoring.count() ? scoring
                                                           : train.centred;
        WindowSamples start;
        if (eye)
            start = eyeNegatives;
        else if (k == 0)
            start = negatives;
        else
            mineWith(4)(&start, startCount, {}, {});
        out << "kind " << k << " (" << count << " features, scale " << plan.scale << ", "
            << start.count() << " negatives)" << std::endl;
        if (k == 2) {
            // The given thresholds bind: a smaller scale while the first two cut more than
            // 0.5 % of the positives, then the last table lifted so that its threshold of 0
            // keeps 99.5 % of them.
            for (std::int32_t attempt = 0;; ++attempt) {
                kinds[2] = TrainKind(plan, positives, start, rng.Next(), nullptr, size.pool, out);
                if (kinds[2].features.size() < 3) break;
                auto open = kinds[2];
                for (auto& f : open.features) f[kThreshold] = kOpen;
                const OwnedClassifier c(open, 1.0f);
                std::array<std::uint8_t*, 4> pointers{};
                std::vector<std::int32_t> sums;
                std::int32_t cut = 0;
                for (std::int32_t i = 0; i < positives.count(); ++i) {
                    const FcomImage image = positives.Image(i, &pointers);
                    std::int32_t sum = 0;
                    for (std::size_t f = 0; f < 3; ++f) {
                        std::int32_t one = 0;
                        float score = 0;
                        TrainedClassifier single{{open.features[f]}, {open.luts[f]}};
                        const OwnedClassifier s(single, 1.0f);
                        Passes(evalRadialClassifier, s.record, image, kWindowAt, kWindowAt, &score);
                        one = std::int32_t(std::lround(score));
                        sum += one;
                        if (f < 2 && sum < stage3Given[f][kThreshold]) {
                            ++cut;
                            break;
                        }
                    }
                    sums.push_back(sum);
                }
                if (cut > 0.005 * positives.count() && attempt < 6) {
                    plan.scale = plan.scale * 2 / 3;
                    continue;
                }
                std::sort(sums.begin(), sums.end());
                const std::int32_t low = sums[std::size_t(0.005 * double(sums.size()))];
                if (low < 0)
                    for (auto& v : kinds[2].luts[2])
                        v = std::int16_t(std::clamp(v - low, -32767, 32767));
                out << "  scale " << plan.scale << ", last table lifted by " << std::max(-low, 0)
                    << "\n";
                break;
            }
        } else {
            kinds[std::size_t(k)] =
                TrainKind(plan, positives, std::move(start), rng.Next(),
                          options.quick ? WindowSource() : WindowSource(mineWith(eye ? 3 : 4)),
                          size.pool, out);
        }
        if (!eye) {
            owned.push_back(std::make_unique<OwnedClassifier>(
                kinds[std::size_t(k)], kClassifierShapes[std::size_t(k)].normaliser));
            before.push_back(&owned.back()->record);
            beforeEvaluators.push_back(evaluators[k]);
        }
    }

    std::string error;
    const auto tables = BuildClassifierTables(kinds, &error);
    if (!tables || !WriteClassifiers(options.out, *tables, &error)) {
        err << kProgram << ": " << error << "\n";
        return 1;
    }
    // Read back through the library's loader (the models stay installed for the measure).
    static IrisweepModels models;
    LoadIrisweepModels(options.out, &models);
    for (std::int32_t k = 0; k < 4; ++k)
        if (!models.classifier[std::size_t(k)].features) {
            err << kProgram << ": " << (options.out / kClassifiersFileName).string()
                << " does not load through the detector's loader\n";
            return 1;
        }
    SetIrisweepModels(&models);
    const HeldOut h = Measure(held.centred, heldNegatives);
    std::ostringstream report;
    char line[200];
    report << "## classifiers, seed " << options.seed << (options.quick ? " (quick)" : "")
           << "\n\n";
    if (!walls.empty())
        report << "- negatives: rendered, and colour windows of " << files.train.size()
               << " wallpapers (" << files.held.size() << " others held out)\n";
    if (!real.empty())
        report << "- real pictures of " << options.realData.string() << " (training pictures "
               << "only): " << real.train.centred.count() << " flash pupils for the red-eye "
               << "cascade (" << real.scoring.count() << " more for its scoring stage), "
               << real.eye.count() << " for the eye classifier, windows of " << real.levels.size()
               << " pyramid levels among the negatives\n";
    std::snprintf(line, sizeof line,
                  "- red-eye cascade (kinds 0-2): %d of %d held-out red and gold pupils found "
                  "(%.1f %%), %d of %d negative windows passed (%.2g a window)\n",
                  h.found, h.pupils, 100.0 * h.found / std::max(h.pupils, 1), h.falsePositives,
                  h.windows, double(h.falsePositives) / std::max(h.windows, 1));
    report << line;
    std::snprintf(line, sizeof line,
                  "- eye classifier (kind 3): %d of %d pupils accepted (%.1f %%), %d of %d "
                  "negative windows (%.2g a window)\n",
                  h.eyeFound, h.pupils, 100.0 * h.eyeFound / std::max(h.pupils, 1),
                  h.eyeFalsePositives, h.windows,
                  double(h.eyeFalsePositives) / std::max(h.windows, 1));
    report << line;
    if (heldWallNegatives.count() > 0) {
        const HeldOut w = Measure(held.centred, heldWallNegatives);
        std::snprintf(line, sizeof line,
                      "- held-out wallpaper windows passed: red-eye cascade %d of %d (%.2g a "
                      "window), eye classifier %d (%.2g a window)\n",
                      w.falsePositives, w.windows,
                      double(w.falsePositives) / std::max(w.windows, 1), w.eyeFalsePositives,
                      double(w.eyeFalsePositives) / std::max(w.windows, 1));
        report << line;
    }
    for (std::int32_t k = 0; k < 4; ++k)
        report << "- kind " << k << ": " << kinds[std::size_t(k)].features.size() << " of "
               << kClassifierShapes[std::size_t(k)].features << " features trained\n";
    out << "wrote " << (options.out / kClassifiersFileName).string() << "\n" << report.str();
    std::ofstream reportFile(options.out / "REPORT.md", std::ios::app);
    reportFile << report.str() << "\n";
    if (!reportFile) {
        err << kProgram << ": cannot write " << (options.out / "REPORT.md").string() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace irisweep::train
