#include "train/engine_face_models.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <sstream>
#include <thread>
#include <vector>

#include "face/face_detector.h"
#include "face/face_images.h"
#include "face/face_models.h"
#include "face/face_verify.h"
#include "face/hist_cascade.h"
#include "face/wavelet_cascade.h"
#include "models/irisweep_models.h"
#include "models/model_file.h"
#include "qel/base/files.h"
#include "render/face_render.h"
#include "train/real_face_eval.h"
#include "train/real_faces.h"
#include "train/real_thresholds.h"

namespace irisweep::train {
namespace {

using qoro::FaceHistModel;
using qoro::HistDescriptor;
using qoro::UcharPyramid;
using qoro::WaveletPairFeature;
using qoro::WaveletPairModel;
using qoro::WaveletPoint;
using render::RenderRandom;

constexpr const char* kProgram = "qel-train-detectors";

struct PyramidFree {
    void operator()(UcharPyramid* p) const { qoro::FreeUcharPyramid(p); }
};
using Pyramid = std::shared_ptr<UcharPyramid>;
Pyramid MakePyramid(UcharPyramid* p) {
    return Pyramid(p, PyramidFree());
}

enum class EngineModel { Frontal, Tilted, Wavelet };

struct EngineModelInfo {
    const char* name;
    const char* file;
    EngineModel kind;
    std::int32_t features;
    double angle;  // the faces' in-plane angle, degrees (the renderer's sense)
};
constexpr EngineModelInfo kEngineModels[] = {
    {"face-hist-frontal", "face_hist_frontal.dat", EngineModel::Frontal, 1006, 0},
    {"face-hist-tilted", "face_hist_tilted.dat", EngineModel::Tilted, 960, -30},
    {"face-wavelet-pair", "face_wavelet_pair.dat", EngineModel::Wavelet, 800, 0},
};

const EngineModelInfo* FindModel(const std::string& name) {
    for (const EngineModelInfo& m : kEngineModels)
        if (name == m.name) return &m;
    return nullptr;
}

struct RunSize {
    std::int32_t positives, negatives, heldPositives, heldNegatives;
    std::int32_t features, pool, mineImages, background;
};
constexpr RunSize kQuick{40, 80, 20, 100, 12, 16, 4, 96};
constexpr RunSize kFull{6000, 10000, 800, 40000, 0, 400, 1500, 192};

// ---------------------------------------------------------------------------------------------
// Rendering

constexpr std::int32_t kHistTile = 64;
constexpr std::int32_t kHistOrigin = 16;  // the window's corner in a tile
constexpr std::int32_t kPatchSide = 44;   // the verification's upright patch
constexpr std::int32_t kPatchWindow = 6;  // the centred window of a patch

// A face of the engine window's geometry (eyes 12 pixels apart in 32, box centred), with the
// jitter the detector's scale steps and grid leave: size within one scale step, place within
// the grid's reach, a little turn.
std::vector<std::uint8_t> RenderFaceTile(RenderRandom& rng, std::int32_t side, double angle) {
    const double centre = side / 2.0;
    const render::FaceSpec face{centre + rng.Uniform(-1.5, 1.5),
                                centre + rng.Uniform(-1.5, 1.5),
                                12.0 * std::exp(rng.Uniform(std::log(0.89), std::log(1.12))),
                                angle + rng.Uniform(-12, 12),
                                -1,
                                -1};
    return render::GreyOf(render::RenderPicture(rng.Next(), side, side, {&face, 1}));
}

struct GreyImage {
    std::int32_t width, height;
    std::vector<std::uint8_t> samples;
    std::vector<render::FaceTruth> faces;
};

// The real pictures of a full run: the augmented real faces and, as backgrounds, windows of the
// training wallpapers and the face-free photos at three sides (a background, a tile, a patch).
struct RealPictures {
    RealTrainingSet set;
    std::shared_ptr<WallpaperWindows> backgrounds, tiles, patches;
    RenderRandom rng{0};
    bool empty() const { return set.empty() || !backgrounds || backgrounds->empty(); }
};

bool ReadRealPictures(const TrainOptions& options, std::uint64_t seed, std::int32_t backgroundSide,
                      RealPictures* real, std::ostream& out, std::ostream& err) {
    std::string error;
    if (options.quick || options.realData.empty()) return true;
    if (!ReadRunRealSet(options.realData, false, &real->set, out, &error, options.markedEyes)) {
        err << kProgram << ": " << error << "\n";
        return false;
    }
    std::vector<std::filesystem::path> files = SplitWallpapers(false).train;
    files.insert(files.end(), real->set.photos.begin(), real->set.photos.end());
    std::vector<std::string> skipped;
    const std::uint64_t windows = seed ^ kTrainWallpaperSeed;
    real->backgrounds =
        std::make_shared<WallpaperWindows>(files, windows, &skipped, 1, backgroundSide);
    real->tiles = std::make_shared<WallpaperWindows>(files, windows + 1, &skipped, 1, kHistTile);
    real->patches = std::make_shared<WallpaperWindows>(files, windows + 2, &skipped, 1, kPatchSide);
    real->rng = RenderRandom(seed ^ 0x5245'414cull);
    out << files.size() << " wallpapers and face-free photos as backgrounds" << std::endl;
    return true;
}

// A training face tile: every other one an augmented real face when there are real pictures.
std::vector<std::uint8_t> TrainingFace(RenderRandom& rng, RealPictures& real, std::int32_t i,
                                       std::int32_t side, double angle) {
    if (real.empty() || i % 2 == 0) return RenderFaceTile(rng, side, angle);
    auto& windows = side == kHistTile ? *real.tiles : *real.patches;
    return AugmentedRealFace(real.set, real.rng, side, side / 2.0, side / 2.0, 12, angle, 1.5,
                             windows.Next());
}

// A face-free background, or (every other one) a background with faces of many sizes and
// turns, whose windows that do not hold a face as the window should are negatives too.
GreyImage RenderBackground(RenderRandom& rng, std::int32_t side, bool withFaces = false) {
    std::vector<render::FaceSpec> faces;
    if (withFaces)
        for (int i = rng.Below(3) + 1; i > 0; --i)
            faces.push_back({rng.Uniform(0, side), rng.Uniform(0, side),
                             std::exp(rng.Uniform(std::log(5.0), std::log(48.0))),
                             rng.Uniform(-180, 180), -1, -1});
    const auto picture = render::RenderPicture(rng.Next(), side, side, faces);
    return {side, side, render::GreyOf(picture), picture.faces};
}

// The pictures negatives are mined from: rendered when first needed (every other one with
// faces), then walked round again, so that a deep cascade's few false windows are looked for in
// many pictures without rendering them anew.
class BackgroundPool {
  public:
    // With real windows, every other picture is one of them.
    BackgroundPool(RenderRandom& rng, std::int32_t capacity, std::int32_t side,
                   std::shared_ptr<WallpaperWindows> real = nullptr)
        : m_rng(rng), m_capacity(capacity), m_side(side), m_real(std::move(real)) {}
    const GreyImage& Next() {
        if (static_cast<std::int32_t>(m_images.size()) < m_capacity) {
            const std::size_t n = m_images.size();
            const bool real = m_real && !m_real->empty();
            if (real && n % 2 == 0)
                m_images.push_back({m_side, m_side, m_real->Next(), {}});
            else
                m_images.push_back(RenderBackground(m_rng, m_side, real ? n % 4 == 1 : n % 2 == 1));
            return m_images.back();
        }
        const GreyImage& image = m_images[m_cursor];
        m_cursor = (m_cursor + 1) % m_images.size();
        return image;
    }
    std::int32_t capacity() const { return m_capacity; }

  private:
    RenderRandom& m_rng;
    std::int32_t m_capacity, m_side;
    std::shared_ptr<WallpaperWindows> m_real;
    std::vector<GreyImage> m_images;
    std::size_t m_cursor = 0;
};

// True when a window of `side` pixels centred at (x, y) holds one of the faces about as a
// detection would: near its centre, of about its size, turned little from `angle`.
bool HoldsFace(const GreyImage& image, double x, double y, double side, double angle) {
    for (const render::FaceTruth& f : image.faces) {
        const double size = 2 * f.halfSide;
        double turn = std::fmod(std::fabs(f.angle - angle), 360.0);
        turn = std::min(turn, 360 - turn);
        if (std::hypot(f.centreX - x, f.centreY - y) < 0.5 * side && size > 0.5 * side &&
            size < 2 * side && turn < 50)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// The boosting core, shared by both layouts: Real AdaBoost over integer tables whose running
// score the engine adds in int16, each table shifted so that one fixed threshold keeps the
// scheduled share of the positives.

struct BoostParams {
    std::int32_t features;
    std::int32_t bins;
    std::int32_t pool;
    double scale;  // table units per unit of log ratio
    double cap;    // largest |log ratio| kept
    int tableMin, tableMax;
    int threshold;  // the one rejection threshold (score >= threshold stays)
    int margin;     // how far above it the lowest kept training positive is put
    double loss;    // share of the positives the whole cascade may lose
};

template <typename Feature>
struct TrainedTables {
    std::vector<Feature> features;
    std::vector<std::vector<int>> tables;  // as stored
    std::vector<std::vector<int>> raw;     // before the shift, for the boosting weights
    std::vector<int> thresholds;
};

// samples: index -> anything; bin(feature, sample) the engine's bin.
template <typename Feature, typename Sample, typename BinFn>
class Booster {
  public:
    Booster(const BoostParams& params, BinFn bin) : m_p(params), m_bin(bin) {}

    void AddPositives(std::vector<Sample> samples) {
        for (auto& s : samples) Add(std::move(s), true);
        m_positivesAtStart = m_positivesAlive;
    }
    void AddNegative(Sample s) { Add(std::move(s), false); }
    std::int32_t NegativesAlive() const { return m_negativesAlive; }

    // Scores a sample through the tables trained so far: false when rejected.
    bool Replay(const Sample& s, int* score, double* raw) const {
        int total = 0;
        double f = 0;
        for (std::size_t t = 0; t < m_out.features.size(); ++t) {
            const int b = m_bin(m_out.features[t], s);
            total = static_cast<std::int16_t>(total + m_out.tables[t][b]);
            f += m_out.raw[t][b] / m_p.scale;
            if (total < m_out.thresholds[t]) return false;
        }
        *score = total;
        *raw = f;
        return true;
    }

    // Adds one weak learner from the pool drawn; false when no negative is left.
    template <typename Draw>
    bool Step(Draw& draw, std::size_t stepIndex) {
        if (m_negativesAlive == 0 || m_positivesAlive == 0) return false;
        std::vector<Feature> pool;
        if (stepIndex < m_fixed.size())
            pool.push_back(m_fixed[stepIndex]);
        else
            for (std::int32_t i = 0; i < m_p.pool; ++i) pool.push_back(draw());
        Compact();
        const std::vector<double> w = Weights();
        // Each candidate's loss Z = 2 sum sqrt(W+ W-), on two threads.
        std::vector<double> z(pool.size());
        auto work = [&](std::size_t from, std::size_t step) {
            std::vector<double> wp(m_p.bins), wn(m_p.bins);
            for (std::size_t c = from; c < pool.size(); c += step) {
                std::fill(wp.begin(), wp.end(), 0.0);
                std::fill(wn.begin(), wn.end(), 0.0);
                for (std::size_t i = 0; i < m_samples.size(); ++i)
                    (m_positive[i] ? wp : wn)[m_bin(pool[c], m_samples[i])] += w[i];
                double sum = 0;
                for (int b = 0; b < m_p.bins; ++b) sum += std::sqrt(wp[b] * wn[b]);
                z[c] = sum;
            }
        };
        std::thread helper(work, 1, 2);
        work(0, 2);
        helper.join();
        const std::size_t best = std::min_element(z.begin(), z.end()) - z.begin();
        const Feature feature = pool[best];

        std::vector<int> bins(m_samples.size());
        std::vector<double> wp(m_p.bins), wn(m_p.bins);
        for (std::size_t i = 0; i < m_samples.size(); ++i) {
            bins[i] = m_bin(feature, m_samples[i]);
            (m_positive[i] ? wp : wn)[bins[i]] += w[i];
        }
        const double eps = 1.0 / (2.0 * m_samples.size());
        std::vector<int> raw(m_p.bins);
        for (int b = 0; b < m_p.bins; ++b) {
            const double h =
                std::clamp(0.5 * std::log((wp[b] + eps) / (wn[b] + eps)), -m_p.cap, m_p.cap);
            raw[b] = static_cast<int>(std::lround(m_p.scale * h));
        }
        // The shift that puts the scheduled quantile of the positives on the threshold.
        const double progress = std::sqrt(double(m_out.features.size() + 1) / double(m_p.features));
        const auto allowedLost =
            static_cast<std::int32_t>(m_p.loss * m_positivesAtStart * std::min(1.0, progress));
        const std::int32_t mayLose =
            std::max(0, allowedLost - (m_positivesAtStart - m_positivesAlive));
        std::vector<int> positiveScores;
        for (std::size_t i = 0; i < m_samples.size(); ++i)
            if (m_positive[i]) positiveScores.push_back(m_score[i] + raw[bins[i]]);
        std::sort(positiveScores.begin(), positiveScores.end());
        const int keptLowest =
            positiveScores[std::min<std::size_t>(mayLose, positiveScores.size() - 1)];
        const int shift = m_p.threshold + m_p.margin - keptLowest;
        std::vector<int> table(m_p.bins);
        for (int b = 0; b < m_p.bins; ++b)
            table[b] = std::clamp(raw[b] + shift, m_p.tableMin, m_p.tableMax);
        // Apply: a sample below the threshold leaves.
        for (std::size_t i = 0; i < m_samples.size(); ++i) {
            m_score[i] = static_cast<std::int16_t>(m_score[i] + table[bins[i]]);
            m_raw[i] += raw[bins[i]] / m_p.scale;
            if (m_score[i] >= m_p.threshold) continue;
            m_alive[i] = false;
            --(m_positive[i] ? m_positivesAlive : m_negativesAlive);
        }
        m_out.features.push_back(feature);
        m_out.tables.push_back(std::move(table));
        m_out.raw.push_back(std::move(raw));
        m_out.thresholds.push_back(m_p.threshold);
        return true;
    }

    // Features that must come first (given rows), their tables still trained.
    void FixFirst(std::vector<Feature> fixed) { m_fixed = std::move(fixed); }

    void AddMined(Sample s) {
        int score = 0;
        double raw = 0;
        if (!Replay(s, &score, &raw)) return;
        m_samples.push_back(std::move(s));
        m_positive.push_back(false);
        m_alive.push_back(true);
        m_score.push_back(score);
        m_raw.push_back(raw);
        ++m_negativesAlive;
    }

    const TrainedTables<Feature>& out() const { return m_out; }
    std::int32_t PositivesAlive() const { return m_positivesAlive; }
    std::int32_t PositivesAtStart() const { return m_positivesAtStart; }

  private:
    void Add(Sample s, bool positive) {
        m_samples.push_back(std::move(s));
        m_positive.push_back(positive);
        m_alive.push_back(true);
        m_score.push_back(0);
        m_raw.push_back(0);
        ++(positive ? m_positivesAlive : m_negativesAlive);
    }

    void Compact() {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < m_samples.size(); ++i) {
            if (!m_alive[i]) continue;
            if (kept != i) {
                m_samples[kept] = std::move(m_samples[i]);
                m_positive[kept] = m_positive[i];
                m_score[kept] = m_score[i];
                m_raw[kept] = m_raw[i];
            }
            m_alive[kept] = true;
            ++kept;
        }
        m_samples.resize(kept);
        m_positive.resize(kept);
        m_alive.resize(kept);
        m_score.resize(kept);
        m_raw.resize(kept);
    }

    // exp(-y F), each class summing to one half.
    std::vector<double> Weights() const {
        std::vector<double> w(m_samples.size());
        double sums[2] = {0, 0};
        for (std::size_t i = 0; i < w.size(); ++i) {
            const double margin = m_positive[i] ? -m_raw[i] : m_raw[i];
            w[i] = std::exp(std::clamp(margin, -30.0, 30.0));
            sums[m_positive[i]] += w[i];
        }
        for (std::size_t i = 0; i < w.size(); ++i) w[i] *= 0.5 / sums[m_positive[i]];
        return w;
    }

    BoostParams m_p;
    BinFn m_bin;
    std::vector<Feature> m_fixed;
    std::vector<Sample> m_samples;
    std::vector<bool> m_positive, m_alive;
    std::vector<int> m_score;
    std::vector<double> m_raw;
    std::int32_t m_positivesAlive = 0, m_negativesAlive = 0, m_positivesAtStart = 0;
    TrainedTables<Feature> m_out;
};

// ---------------------------------------------------------------------------------------------
// The histogram cascades

Pyramid HistTile(const std::uint8_t* grey) {
    return MakePyramid(qoro::CreateUcharPyramid(grey, kHistTile, kHistTile, 1, 3));
}

int HistBin(const HistDescriptor& d, const Pyramid& tile) {
    return qoro::HistFeatureBin(*tile, 0, kHistOrigin, kHistOrigin, d, qoro::HistOrientation::O0);
}

// A descriptor of one of the ten shapes, its reference point inside the window of its level.
HistDescriptor DrawHistDescriptor(RenderRandom& rng) {
    static constexpr std::uint8_t kShapes[17][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2},
                                                    {2, 0}, {2, 1}, {2, 2}, {3, 1}, {3, 2}, {4, 1},
                                                    {4, 2}, {5, 0}, {5, 1}, {5, 2}, {6, 0}};
    const int pick = rng.Below(18);
    const std::uint8_t type = pick == 17 ? 6 : kShapes[pick][0];
    const std::uint8_t variant = pick == 17 ? 3 : kShapes[pick][1];
    static constexpr int kLevel[7] = {0, 1, 2, 1, 0, 2, 1};
    const int side = 32 >> kLevel[type];
    const int low = type == 6 ? 2 : 0, high = type == 6 ? side - 3 : side - 1;
    const auto v = static_cast<std::uint8_t>(low + rng.Below(high - low + 1));
    const auto u = static_cast<std::uint8_t>(low + rng.Below(high - low + 1));
    return {type, variant, v, u};
}

FaceHistModel ToHistModel(const TrainedTables<HistDescriptor>& t) {
    FaceHistModel m;
    for (std::size_t i = 0; i < t.features.size(); ++i) {
        m.descriptors.push_back(t.features[i]);
        std::array<std::int8_t, 10> th;
        th.fill(static_cast<std::int8_t>(t.thresholds[i]));
        m.thresholds.push_back(th);
        std::array<std::int8_t, 100> table;
        for (int b = 0; b < 100; ++b) table[b] = static_cast<std::int8_t>(t.tables[i][b]);
        m.tables.push_back(table);
    }
    return m;
}

std::vector<std::uint8_t> StoreHist(const FaceHistModel& m) {
    std::vector<std::uint8_t> bytes;
    for (const auto& d : m.descriptors) bytes.insert(bytes.end(), {d.type, d.variant, d.v, d.u});
    for (const auto& t : m.thresholds)
        for (auto v : t) bytes.push_back(static_cast<std::uint8_t>(v));
    for (const auto& t : m.tables)
        for (auto v : t) bytes.push_back(static_cast<std::uint8_t>(v));
    return bytes;
}

// The windows of a background (and its two coarser scale copies) that the partial cascade,
// run by the engine, keeps: at most `cap` of each picture, as tiles of the window's pyramid.
template <typename Keep>
void MineHistWindows(const GreyImage& image, const FaceHistModel& partial, double angle,
                     RenderRandom& rng, std::int32_t cap, Keep keep) {
    Pyramid pyramid = MakePyramid(
        qoro::CreateUcharPyramid(image.samples.data(), image.width, image.height, 1, 5));
    if (!pyramid) return;
    std::vector<std::pair<int, std::array<std::int16_t, 2>>> found;
    for (int level = 0; qoro::HistLevelsReadable(*pyramid, level); ++level) {
        const qoro::UcharImage& im = *pyramid->levels[level];
        std::vector<std::int16_t> xs, ys, scores;
        for (int y = kHistOrigin; y + kHistTile - kHistOrigin <= im.height; y += 4)
            for (int x = kHistOrigin; x + kHistTile - kHistOrigin <= im.width; x += 4) {
                const double unit = double(1 << level);
                if (HoldsFace(image, (x + 16) * unit, (y + 16) * unit, 32 * unit, angle)) continue;
                xs.push_back(static_cast<std::int16_t>(x));
                ys.push_back(static_cast<std::int16_t>(y));
                scores.push_back(0);
            }
        qoro::FaceCandidateList list{xs.data(), ys.data(), scores.data(),
                                     static_cast<std::int32_t>(xs.size())};
        if (!partial.descriptors.empty())
            qoro::ApplyFaceHistOriented(*pyramid, level, &list, partial.size(), 1, partial,
                                        qoro::HistOrientation::O0);
        for (std::int32_t i = 0; i < list.count; ++i) found.push_back({level, {xs[i], ys[i]}});
    }
    for (std::int32_t n = 0; n < cap && !found.empty(); ++n) {
        const auto pick =
            static_cast<std::size_t>(rng.Below(static_cast<std::int32_t>(found.size())));
        const auto [level, at] = found[pick];
        found[pick] = found.back();
        found.pop_back();
        keep(*pyramid->levels[level], at[0], at[1]);
    }
}

// The side x side grey square at (x, y) of a level image (inside it).
std::vector<std::uint8_t> CutSquare(const qoro::UcharImage& im, int x, int y, int side) {
    std::vector<std::uint8_t> square(std::size_t(side) * side);
    for (int r = 0; r < side; ++r)
        std::copy_n(im.pixels + std::ptrdiff_t(y + r) * im.width + x, side,
                    square.data() + std::ptrdiff_t(r) * side);
    return square;
}

// The window's tile, as a hist sample.
auto AsHistTile = [](auto keep) {
    return [keep](const qoro::UcharImage& im, int x, int y) {
        keep(HistTile(CutSquare(im, x - kHistOrigin, y - kHistOrigin, kHistTile).data()));
    };
};

// ---------------------------------------------------------------------------------------------
// The pair cascade

struct WaveletSample {
    Pyramid codes;  // of a 44 x 44 patch
    std::int16_t x, y;
};

Pyramid PatchCodes(const std::uint8_t* patch) {
    return MakePyramid(qoro::WaveletImage(patch, kPatchSide, kPatchSide, 3));
}

int WaveletBin(const WaveletPairFeature& f, const WaveletSample& s) {
    const qoro::WaveletClasses c = qoro::WaveletFeatureClasses(*s.codes, 0, f, s.x, s.y, 0);
    return 16 * c.a + c.b;
}

WaveletPoint DrawPoint(RenderRandom& rng, int level) {
    const int limit = 31 >> (3 - level);
    const int rows = level == 3 ? 29 : limit, columns = level == 3 ? 28 : limit;
    return {static_cast<std::int16_t>(level), static_cast<std::int16_t>(rng.Below(2)),
            static_cast<std::int16_t>(rng.Below(rows)),
            static_cast<std::int16_t>(rng.Below(columns))};
}

// Level pairs in the shares the verification is built for: mostly the finest codes.
WaveletPairFeature DrawPairFeature(RenderRandom& rng) {
    const int pick = rng.Below(800);
    const int la = pick < 505 ? 3 : pick < 718 ? 2 : pick < 780 ? 1 : 2;
    const int lb = pick < 780 ? la : 1;
    WaveletPairFeature f{DrawPoint(rng, la), DrawPoint(rng, lb)};
    if (la == lb && rng.Below(2) == 0) {
        // Half the pairs compare neighbouring codes.
        const int limit = la == 3 ? 27 : 31 >> (3 - la);
        f.b = f.a;
        f.b.channel = static_cast<std::int16_t>(rng.Below(2));
        f.b.row = static_cast<std::int16_t>(std::clamp(f.a.row + rng.Below(7) - 3, 0, limit));
        f.b.column = static_cast<std::int16_t>(std::clamp(f.a.column + rng.Below(7) - 3, 0, limit));
    }
    return f;
}

WaveletPairModel ToWaveletModel(const TrainedTables<WaveletPairFeature>& t) {
    WaveletPairModel m;
    for (std::size_t i = 0; i < t.features.size(); ++i) {
        m.records.push_back(t.features[i]);
        const auto th = static_cast<std::int16_t>(t.thresholds[i]);
        m.thresholds.push_back({th, th});
        std::array<std::int16_t, 256> table{};
        for (int b = 0; b < 256; ++b) table[b] = static_cast<std::int16_t>(t.tables[i][b]);
        m.tables.push_back(table);
    }
    return m;
}

void PutInt16(std::vector<std::uint8_t>* bytes, std::int16_t v) {
    bytes->push_back(static_cast<std::uint8_t>(v & 0xff));
    bytes->push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
}

std::vector<std::uint8_t> StoreWavelet(const WaveletPairModel& m) {
    std::vector<std::uint8_t> bytes;
    for (const auto& r : m.records)
        for (const WaveletPoint& p : {r.a, r.b})
            for (std::int16_t v : {p.level, p.channel, p.row, p.column}) PutInt16(&bytes, v);
    for (const auto& t : m.thresholds)
        for (auto v : t) PutInt16(&bytes, v);
    for (const auto& t : m.tables)
        for (auto v : t) PutInt16(&bytes, v);
    return bytes;
}

// A 44 x 44 grey patch cut from a background at a seeded place and one of three scales, away
// from a face the verification should confirm.
std::vector<std::uint8_t> BackgroundPatch(const GreyImage& image, RenderRandom& rng) {
    const int step = 1 + rng.Below(std::clamp(image.width / kPatchSide, 1, 3));
    const int span = kPatchSide * step;
    int x0 = 0, y0 = 0;
    for (int tries = 0; tries < 20; ++tries) {
        x0 = rng.Below(image.width - span + 1), y0 = rng.Below(image.height - span + 1);
        if (!HoldsFace(image, x0 + span / 2.0, y0 + span / 2.0, 32.0 * step, 0)) break;
    }
    std::vector<std::uint8_t> patch(kPatchSide * kPatchSide);
    for (int r = 0; r < kPatchSide; ++r)
        for (int c = 0; c < kPatchSide; ++c) {
            int sum = 0;
            for (int dy = 0; dy < step; ++dy)
                for (int dx = 0; dx < step; ++dx)
                    sum += image.samples[(y0 + r * step + dy) * image.width + x0 + c * step + dx];
            patch[r * kPatchSide + c] = static_cast<std::uint8_t>(sum / (step * step));
        }
    return patch;
}

// ---------------------------------------------------------------------------------------------
// Files and reports

bool WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                std::string* error) {
    const std::filesystem::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            *error = "cannot write " + temporary.string();
            return false;
        }
    }
    std::error_code failed;
    std::filesystem::rename(temporary, path, failed);
    if (failed) {
        *error = "cannot rename " + temporary.string() + " to " + path.string();
        return false;
    }
    return true;
}

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    return qel::readWholeFile(path).value_or(std::vector<std::uint8_t>());
}

// Writes the model's bytes to its file and reads them back through the engine's loader: false,
// after the reason, when either fails or the count read is not the count written.
template <typename Model>
bool WriteAndReload(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                    bool (*load)(std::span<const std::uint8_t>, Model*), std::int32_t features,
                    Model* loaded, std::ostream& err) {
    std::string error;
    if (!WriteBytes(path, bytes, &error)) {
        err << kProgram << ": " << error << "\n";
        return false;
    }
    if (!load(ReadBytes(path), loaded) || static_cast<std::int32_t>(loaded->size()) != features) {
        err << kProgram << ": " << path.string() << " does not load through the engine's loader\n";
        return false;
    }
    return true;
}

std::string Rate(std::int32_t hits, std::int32_t of) {
    char text[96];
    std::snprintf(text, sizeof text, "%.4f (%d of %d)", of ? double(hits) / of : 0.0, hits, of);
    return text;
}

int AppendReport(const TrainOptions& options, const std::string& report, std::ostream& out,
                 std::ostream& err) {
    out << report;
    std::ofstream file(options.out / "REPORT.md", std::ios::app);
    file << report << "\n";
    if (!file) {
        err << kProgram << ": cannot write " << (options.out / "REPORT.md").string() << "\n";
        return 1;
    }
    return 0;
}

// The engine's whole detector on held-out rendered pictures, when the folder holds all three
// models: upright faces found (a confirmed face within a quarter eye distance... of the truth,
// see below) and faces reported on face-free backgrounds.
void EndToEnd(const TrainOptions& options, std::int32_t pictures, std::ostream& report) {
    const qoro::FaceModels models = qoro::LoadFaceModels(options.out);
    if (models.frontal.size() == 0 || models.tilted.size() == 0 || models.wavelet.size() == 0)
        return;
    RenderRandom rng(options.seed ^ 0x454e'4445ull);
    constexpr std::int32_t kSide = 160;
    const std::uint8_t order[12] = {0, 3, 9, 11, 1, 10, 8, 2, 4, 6, 5, 7};
    std::int32_t found = 0, falseFaces = 0, tiltedFound = 0;
    auto detect = [&](const std::vector<std::uint8_t>& grey, std::vector<qoro::FaceNode>* out) {
        qoro::UcharImage* luma = qoro::CopyToUcharImage(grey.data(), kSide, kSide, 1);
        const qoro::FaceSearch search{qoro::MakeFaceDetectionLevels(kSide), &models, {}};
        qoro::FaceNode* first = qoro::RunFaceDetectors(search, *luma, 1024, order, nullptr, 0, 0);
        qoro::FreeUcharImage(luma);
        for (const qoro::FaceNode* n = first; n && n->next; n = n->next)
            if (n->state == qoro::kFaceConfirmed) out->push_back(*n);
        qoro::FreeFaceNodes(first);
    };
    auto near = [](const std::vector<qoro::FaceNode>& nodes, const render::FaceTruth& t) {
        for (const qoro::FaceNode& n : nodes) {
            const double size = 32.0 * 1024 / n.scale;
            const double dx = n.x16 / 16.0 - t.centreX, dy = n.y16 / 16.0 - t.centreY;
            if (std::hypot(dx, dy) < 0.3 * 2 * t.halfSide && size > t.halfSide &&
                size < 4 * t.halfSide)
                return true;
        }
        return false;
    };
    for (std::int32_t i = 0; i < pictures; ++i) {
        for (const double angle : {0.0, -30.0}) {
            const double eyes = rng.Uniform(14, 30);
            const render::FaceSpec face{rng.Uniform(60, 100),
                                        rng.Uniform(60, 100),
                                        eyes,
                                        angle + rng.Uniform(-8, 8),
                                        -1,
                                        -1};
            const auto picture = render::RenderPicture(rng.Next(), kSide, kSide, {&face, 1});
            std::vector<qoro::FaceNode> nodes;
            detect(render::GreyOf(picture), &nodes);
            (angle == 0 ? found : tiltedFound) += near(nodes, picture.faces[0]);
        }
        std::vector<qoro::FaceNode> nodes;
        detect(render::GreyOf(render::RenderPicture(rng.Next(), kSide, kSide, {})), &nodes);
        falseFaces += static_cast<std::int32_t>(nodes.size());
    }
    report << "- the engine's whole detector (three models of this folder), 160 x 160 held-out "
              "pictures: upright faces found "
           << Rate(found, pictures) << ", faces turned 30 degrees found "
           << Rate(tiltedFound, pictures) << "; faces reported on " << pictures
           << " face-free backgrounds: " << falseFaces << "\n";
}

// The most weak learners a full run trains into the pair model (each mining of real backgrounds
// costs more than the last; the rest of its count is filler that changes nothing). The learners
// past 300 part real faces from face-like real clutter further: at the raise that leaves one
// false face on the calibration cuts, more real faces are kept.
constexpr std::int32_t kMostTrainedPairFeatures = 450;
// The most a calibration raises the pair model's last trained thresholds.
constexpr std::int32_t kMostPairRaise = 8192;

// When the folder holds all three models: the pair model's last trained thresholds raised until
// the camera path (DscFindFaces, its skin mask included) leaves at most kCalibrationBoxes faces
// on the cuts of held-out wallpapers, and the pair file rewritten. The camera path is what the
// station runs, so its false faces set the raise. False after a line on err when it cannot be
// written.
bool SetEngineThreshold(const TrainOptions& options, std::ostream& out, std::ostream& err) {
    const qoro::FaceModels models = qoro::LoadFaceModels(options.out);
    if (models.frontal.size() == 0 || models.tilted.size() == 0 || models.wavelet.size() == 0)
        return true;
    const std::vector<EvalPicture> cuts = CalibrationCuts(options.seed, options.quick, out);
    std::size_t last = models.wavelet.size();
    while (last > 0 && models.wavelet.thresholds[last - 1][0] == INT16_MIN) --last;
    if (cuts.empty() || last == 0) return true;
    const std::vector<EvalDetector> detectors = ShippedDetectors();
    auto install = [&](std::int32_t raise) {
        auto raised = std::make_shared<qoro::FaceModels>(models);
        for (std::int16_t& t : raised->wavelet.thresholds[last - 1])
            t = static_cast<std::int16_t>(
                std::clamp<std::int32_t>(t + raise, INT16_MIN, INT16_MAX));
        qoro::SetFaceModels(raised);
        return raised;
    };
    const std::int32_t raise = LeastRaise(
        kMostPairRaise, kCalibrationBoxes,
        [&](std::int32_t r) {
            install(r);
            return CountBoxes(detectors[3], cuts);
        },
        out);
    const auto raised = install(raise);
    qoro::SetFaceModels(nullptr);
    WaveletPairModel loaded;
    const EngineModelInfo& pair = kEngineModels[2];
    if (!WriteAndReload(options.out / pair.file, StoreWavelet(raised->wavelet),
                        &qoro::LoadWaveletPairModel, pair.features, &loaded, err))
        return false;
    out << "the pair model's last trained thresholds (feature " << last << ") raised by " << raise
        << ", rewritten" << std::endl;
    return true;
}

int TrainHist(const TrainOptions& options, const EngineModelInfo& info, std::ostream& out,
              std::ostream& err) {
    const RunSize size = options.quick ? kQuick : kFull;
    const std::int32_t features = options.quick ? size.features : info.features;
    RenderRandom rng(options.seed ^ (info.kind == EngineModel::Frontal ? 0x4652ull : 0x5449ull));
    RenderRandom poolRng(rng.Next()), mineRng(rng.Next()), heldRng(rng.Next());
    // The node thresholds of the detector are 80 (after 200 features) and 90 (all): the
    // rejection threshold keeps the faces above them.
    const BoostParams params{features, 100, size.pool, 12.0, 3.5, -128, 127, 91, 6, 0.005};
    Booster<HistDescriptor, Pyramid, int (*)(const HistDescriptor&, const Pyramid&)> booster(
        params, &HistBin);
    // The given first rows: a two-level bar along the rows near the eyes.
    booster.FixFirst({info.kind == EngineModel::Frontal ? HistDescriptor{4, 2, 7, 23}
                                                        : HistDescriptor{4, 2, 10, 8}});
    RealPictures real;
    if (!ReadRealPictures(options, options.seed ^ 0x4849ull, size.background, &real, out, err))
        return 1;
    std::vector<Pyramid> faces;
    for (std::int32_t i = 0; i < size.positives; ++i)
        faces.push_back(HistTile(TrainingFace(rng, real, i, kHistTile, info.angle).data()));
    booster.AddPositives(std::move(faces));
    std::int32_t backgrounds = 0;
    bool exhausted = false;  // a mining that found next to nothing is not tried again
    BackgroundPool pool(mineRng, size.mineImages, size.background, real.backgrounds);
    auto mine = [&](const FaceHistModel& partial) {
        if (exhausted) return;
        const std::int32_t perImage = std::max<std::int32_t>(8, size.negatives / 64);
        const std::int32_t before = booster.NegativesAlive();
        for (std::int32_t n = 0; n < pool.capacity() && booster.NegativesAlive() < size.negatives;
             ++n, ++backgrounds)
            MineHistWindows(pool.Next(), partial, info.angle, mineRng, perImage,
                            AsHistTile([&](Pyramid tile) { booster.AddMined(std::move(tile)); }));
        exhausted = booster.NegativesAlive() - before < size.negatives / 20;
    };
    mine({});
    out << info.name << ": " << size.positives << " faces ("
        << (real.empty() ? 0 : size.positives / 2) << " real), " << booster.NegativesAlive()
        << " background windows" << std::endl;
    auto draw = [&] { return DrawHistDescriptor(poolRng); };
    for (std::int32_t t = 0; t < features; ++t) {
        if (booster.NegativesAlive() < size.negatives / 2) mine(ToHistModel(booster.out()));
        if (!booster.Step(draw, static_cast<std::size_t>(t))) break;
        if (t % 50 == 49 || t + 1 == features)
            out << "  feature " << t + 1 << ": positives " << booster.PositivesAlive() << " of "
                << booster.PositivesAtStart() << ", negatives " << booster.NegativesAlive()
                << ", backgrounds used " << backgrounds << std::endl;
    }
    FaceHistModel model = ToHistModel(booster.out());
    // Too few negatives to go on: the rest of the count changes nothing (zero tables, the
    // lowest threshold).
    while (static_cast<std::int32_t>(model.size()) < features) {
        model.descriptors.push_back({0, 0, 0, 0});
        std::array<std::int8_t, 10> low;
        low.fill(-128);
        model.thresholds.push_back(low);
        model.tables.push_back({});
    }
    const std::filesystem::path path = options.out / info.file;
    FaceHistModel loaded;
    if (!WriteAndReload(path, StoreHist(model), &qoro::LoadFaceHistModel, features, &loaded, err))
        return 1;
    // Held out: faces as the grid and the neighbour pass see them, and background windows.
    std::int32_t kept200 = 0, keptAll = 0, false200 = 0, falseAll = 0, windows = 0;
    const qoro::HistOrientation o0 = qoro::HistOrientation::O0;
    auto score = [&](const Pyramid& tile, std::size_t count, std::int16_t* out) {
        std::int16_t x = kHistOrigin, y = kHistOrigin;
        *out = 0;
        qoro::FaceCandidateList list{&x, &y, out, 1};
        qoro::ApplyFaceHistOriented(*tile, 0, &list, count, 1, loaded, o0);
        return list.count == 1;
    };
    for (std::int32_t i = 0; i < size.heldPositives; ++i) {
        const Pyramid tile = HistTile(RenderFaceTile(heldRng, kHistTile, info.angle).data());
        std::int16_t s = 0;
        kept200 += score(tile, 200, &s) && s > 80;
        keptAll += score(tile, loaded.size(), &s) && s > 90;
    }
    while (windows < size.heldNegatives) {
        MineHistWindows(RenderBackground(heldRng, size.background), {}, info.angle, heldRng, 256,
                        AsHistTile([&](Pyramid tile) {
                            if (windows >= size.heldNegatives) return;
                            ++windows;
                            std::int16_t s = 0;
                            false200 += score(tile, 200, &s) && s > 80;
                            falseAll += score(tile, loaded.size(), &s) && s > 90;
                        }));
    }
    std::ostringstream report;
    report << "## " << info.name << ", seed " << options.seed << (options.quick ? " (quick)" : "")
           << "\n\n"
           << "- " << features << " features (" << booster.out().features.size()
           << " trained), scale 12 per unit of log ratio, rejection threshold 91\n"
           << "- held-out faces kept with score above 80 after 200 features: "
           << Rate(kept200, size.heldPositives)
           << "; above 90 after all: " << Rate(keptAll, size.heldPositives) << "\n"
           << "- held-out background windows kept after 200 features: " << Rate(false200, windows)
           << "; after all: " << Rate(falseAll, windows) << "\n";
    // The last of the three runs sets the whole detector's threshold on real photos.
    if (info.kind == EngineModel::Tilted && !options.realData.empty() &&
        !SetEngineThreshold(options, out, err))
        return 1;
    EndToEnd(options, options.quick ? 2 : 60, report);
    out << "wrote " << path.string() << "\n";
    return AppendReport(options, report.str(), out, err);
}

int TrainWavelet(const TrainOptions& options, const EngineModelInfo& info, std::ostream& out,
                 std::ostream& err) {
    const RunSize size = options.quick ? kQuick : kFull;
    const std::int32_t features = options.quick ? size.features : info.features;
    RenderRandom rng(options.seed ^ 0x5741'5645ull);
    RenderRandom poolRng(rng.Next()), mineRng(rng.Next()), heldRng(rng.Next());
    const BoostParams params{features, 256, size.pool, 64.0, 4.0, -32768, 32767, 1, 32, 0.01};
    Booster<WaveletPairFeature, WaveletSample,
            int (*)(const WaveletPairFeature&, const WaveletSample&)>
        booster(params, &WaveletBin);
    booster.FixFirst({WaveletPairFeature{{3, 1, 19, 12}, {3, 1, 19, 14}}});
    RealPictures real;
    if (!ReadRealPictures(options, options.seed ^ 0x5750ull, size.background, &real, out, err))
        return 1;
    std::vector<WaveletSample> faces;
    for (std::int32_t i = 0; i < size.positives; ++i)
        faces.push_back({PatchCodes(TrainingFace(rng, real, i, kPatchSide, 0).data()), kPatchWindow,
                         kPatchWindow});
    booster.AddPositives(std::move(faces));
    std::int32_t patches = 0;
    FaceHistModel frontal;
    qoro::LoadFaceHistModel(ReadBytes(options.out / kEngineModels[0].file), &frontal);
    bool exhausted = false;
    BackgroundPool pool(mineRng, size.mineImages, size.background, real.backgrounds);
    auto mine = [&] {
        if (exhausted) return;
        const std::int32_t before = booster.NegativesAlive();
        // Every window of fresh background patches that the cascade so far keeps.
        for (std::int32_t n = 0; n < pool.capacity() && booster.NegativesAlive() < size.negatives;
             ++n) {
            const GreyImage& background = pool.Next();
            // The patch and its shadow-lifted copy, which the verification tries too; a patch
            // is confirmed by its best window, so every window is a negative.
            auto addPatch = [&](std::vector<std::uint8_t> patch) {
                ++patches;
                for (int lifted = 0; lifted < 2; ++lifted) {
                    if (lifted)
                        for (auto& p : patch) p = qoro::PatchLiftTable()[p];
                    const Pyramid codes = PatchCodes(patch.data());
                    for (std::int16_t y = 0; y < 12; ++y)
                        for (std::int16_t x = 0; x < 12; ++x) booster.AddMined({codes, x, y});
                }
            };
            for (int k = 0; k < 4; ++k) addPatch(BackgroundPatch(background, mineRng));
            // The hypotheses the upright histogram cascade of the folder, when there is one,
            // makes on the picture: what the verification really sees.
            if (frontal.size() > 0)
                MineHistWindows(
                    background, frontal, 0, mineRng, 16,
                    [&](const qoro::UcharImage& im, int x, int y) {
                        addPatch(CutSquare(im, x - kPatchWindow, y - kPatchWindow, kPatchSide));
                    });
        }
        exhausted = booster.NegativesAlive() - before < size.negatives / 200;
    };
    mine();
    out << info.name << ": " << size.positives << " face patches ("
        << (real.empty() ? 0 : size.positives / 2) << " real), " << booster.NegativesAlive()
        << " background windows" << std::endl;
    auto draw = [&] { return DrawPairFeature(poolRng); };
    // Real backgrounds never run dry, so a full run stops at kMostTrainedPairFeatures.
    const std::int32_t trained =
        options.quick ? features : std::min(features, kMostTrainedPairFeatures);
    for (std::int32_t t = 0; t < trained; ++t) {
        if (booster.NegativesAlive() < size.negatives / 2) mine();
        if (!booster.Step(draw, static_cast<std::size_t>(t))) break;
        if (t % 50 == 49 || t + 1 == trained)
            out << "  feature " << t + 1 << ": positives " << booster.PositivesAlive() << " of "
                << booster.PositivesAtStart() << ", negatives " << booster.NegativesAlive()
                << ", patches used " << patches << std::endl;
    }
    WaveletPairModel model = ToWaveletModel(booster.out());
    while (static_cast<std::int32_t>(model.size()) < features) {
        model.records.push_back({{3, 0, 0, 0}, {3, 0, 0, 0}});
        model.thresholds.push_back({-32768, -32768});
        model.tables.push_back({});
    }
    const std::filesystem::path path = options.out / info.file;
    WaveletPairModel loaded;
    if (!WriteAndReload(path, StoreWavelet(model), &qoro::LoadWaveletPairModel, features, &loaded,
                        err))
        return 1;
    // Held out through the engine's verification of a patch (every window, the shadow lift).
    std::int32_t confirmed = 0, falsePatches = 0, heldPatches = size.heldNegatives / 40;
    for (std::int32_t i = 0; i < size.heldPositives; ++i) {
        const auto patch = RenderFaceTile(heldRng, kPatchSide, 0);
        std::int32_t s = 0;
        confirmed += qoro::VerifyFacePatch(patch.data(), kPatchSide, kPatchSide, 0, 0, loaded,
                                           &s) == qoro::VerifyResult::Face;
    }
    for (std::int32_t i = 0; i < heldPatches; i += 8) {
        const GreyImage background = RenderBackground(heldRng, size.background);
        for (int k = 0; k < 8; ++k) {
            const auto patch = BackgroundPatch(background, heldRng);
            std::int32_t s = 0;
            falsePatches += qoro::VerifyFacePatch(patch.data(), kPatchSide, kPatchSide, 0, 0,
                                                  loaded, &s) == qoro::VerifyResult::Face;
        }
    }
    heldPatches = (heldPatches + 7) / 8 * 8;
    std::ostringstream report;
    report << "## " << info.name << ", seed " << options.seed << (options.quick ? " (quick)" : "")
           << "\n\n"
           << "- " << features << " features (" << booster.out().features.size()
           << " trained), scale 64 per unit of log ratio, rejection threshold 1 (a face's best "
              "window scores above 0)\n"
           << "- held-out face patches confirmed by the engine's verification: "
           << Rate(confirmed, size.heldPositives) << "\n"
           << "- held-out 44 x 44 background patches confirmed (144 windows each): "
           << Rate(falsePatches, heldPatches) << "\n";
    EndToEnd(options, options.quick ? 2 : 60, report);
    out << "wrote " << path.string() << "\n";
    return AppendReport(options, report.str(), out, err);
}

}  // namespace

bool IsEngineFaceModel(const std::string& name) {
    return FindModel(name) != nullptr;
}

int TrainEngineFaceModel(const TrainOptions& options, std::ostream& out, std::ostream& err) {
    const EngineModelInfo* info = FindModel(options.model);
    if (!info) {
        err << kProgram << ": unknown engine model " << options.model << "\n";
        return 1;
    }
    return info->kind == EngineModel::Wavelet ? TrainWavelet(options, *info, out, err)
                                              : TrainHist(options, *info, out, err);
}

int UpdateKind4(const TrainOptions& options, std::ostream& out, std::ostream& err) {
    WaveletPairModel pair;
    if (options.pairModel.empty() ||
        !qoro::LoadWaveletPairModel(ReadBytes(options.pairModel), &pair)) {
        err << kProgram << ": --pair-model must name a pair model the engine loads\n";
        return 1;
    }
    const std::uint32_t n = kClassifierShapes[4].features;
    if (pair.size() != n) {
        err << kProgram << ": " << options.pairModel.string() << " holds " << pair.size()
            << " features, kind 4 takes " << n << "\n";
        return 1;
    }
    std::vector<std::int16_t> records, lut;
    for (std::size_t i = 0; i < pair.size(); ++i) {
        const WaveletPairFeature& f = pair.records[i];
        records.insert(records.end(),
                       {f.a.level, f.a.channel, f.a.row, f.a.column, f.b.level, f.b.channel,
                        f.b.row, f.b.column, pair.thresholds[i][0], pair.thresholds[i][1]});
        lut.insert(lut.end(), pair.tables[i].begin(), pair.tables[i].end());
    }
    const std::filesystem::path path = options.out / kClassifiersFileName;
    std::vector<ModelTableSource> tables;
    if (std::filesystem::exists(path)) {
        std::string error;
        const auto existing = QelModelFile::Load(path, &error);
        if (!existing) {
            err << kProgram << ": " << path.string() << ": " << error << "\n";
            return 1;
        }
        for (const ModelTable& t : existing->tables()) {
            if (t.name == "kind4.features" || t.name == "kind4.lut") continue;
            const auto* first = static_cast<const std::uint8_t*>(t.data);
            tables.push_back({t.name, t.type,
                              std::vector<std::uint8_t>(
                                  first, first + std::size_t(t.count) * ModelElementSize(t.type))});
        }
    }
    tables.push_back(MakeModelTable("kind4.features", ModelElement::kInt16,
                                    std::span<const std::int16_t>(records)));
    tables.push_back(
        MakeModelTable("kind4.lut", ModelElement::kInt16, std::span<const std::int16_t>(lut)));
    std::string error;
    if (!WriteBytes(path, WriteModelFile(tables), &error)) {
        err << kProgram << ": " << error << "\n";
        return 1;
    }
    out << "wrote kind 4 (" << n << " features) into " << path.string() << "\n";
    return 0;
}

}  // namespace irisweep::train
