#include "train/set_a_model.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "models/irisweep_models.h"
#include "train/real_faces.h"
#include "train/real_thresholds.h"
#include "train/rendered_samples.h"

namespace irisweep::train {
namespace {

struct SizeA {
    std::int32_t positives, negatives, heldPositives, heldNegatives;
    std::int32_t firstFeatures, directionFeatures, verifyFeatures, pool;
    // The shares of the training faces the strict thresholds keep: of the upright groups, the
    // profiles and the half profiles.
    double keep, profileKeep, halfProfileKeep;
    // Mosaics of windows a mining of wallpapers may look through (a source of rendered
    // backgrounds alone takes one), and whether a re-mining keeps the negatives that the
    // cascade still lets by beside the new ones.
    std::int32_t wallpaperMineBatches;
    bool keepSurvivors;
    // Faces a profile and a half-profile group train on: their cascades run longer than the
    // upright ones and, on as many faces, keep far fewer held-out faces than training ones.
    std::int32_t profilePositives, halfProfilePositives;
    // Faces a profile and a half-profile group hold back from the boosting to set its
    // thresholds on (0: the thresholds are set on the training faces), the shares of them its
    // strict and lenient thresholds keep, and over how many weak learners that loss is spread
    // evenly (0: over each cascade's most).
    std::int32_t profileHeldBack, halfProfileHeldBack;
    double heldBackKeep, heldBackKeepLenient;
    std::int32_t heldBackSpread;
    // Pictures of the minings' pool, drawn once a run (0: no pool).
    std::int32_t poolPictures;
    // Every how many-th negative, first and mined, of an upright group is a face of a
    // neighbouring rotation (0: none), and whether a turned group's look-alikes are also faces
    // of its own tilt a rotation step away, beside upright faces within 45 degrees of its angle
    // (false: upright faces and the other tilt within 15 degrees).
    std::int32_t neighbourEvery;
    bool neighbourLookAlikes;
};
// A full run trains the first stage and sixteen cascades of up to 600 (direction) and 300
// (verification) weak learners; a quick one a few weak learners in seconds.
constexpr SizeA kQuickA{80,    120, 40, 60, 4, 10, 5, 32, 0.995, 0.998, 0.998, 1,
                        false, 80,  80, 0,  0, 0,  0, 0,  0,     0,     false};
// Eight thousand faces an upright group, sixteen thousand a profile group and forty thousand a
// half-profile group; the upright groups and the profiles keep 99.9 % of them and the half
// profiles, whose cascades run longest, 99.8 %; minings look through a pool of two million
// pictures and up to 6 million windows of wallpapers and rendered pictures and keep the
// negatives still in (RUNLOG.md, "A pool for the minings"). The thresholds are set on the
// training faces: set on 16,000 held-back faces (profileHeldBack and halfProfileHeldBack 16000),
// the turned groups found more of their held-out faces but let twice as many windows by, and
// the half profiles more still with the loss spread over 25 to 100 learners (heldBackSpread;
// RUNLOG.md, "Thresholds set on held-back faces"). A pool of four million pictures, and faces of
// the neighbouring rotations among the negatives (neighbourEvery 6, neighbourLookAlikes), lift
// the held-out rates of some directions but lose more faces in the red-eye face search, and with
// the shipped pool the neighbouring rotations cost the upright groups held-out faces that a keep
// of 99.95 % does not win back (RUNLOG.md, "Set A with a pool of four million pictures").
constexpr SizeA kFullA{8000, 5000,  500,   400000, 30, 600,  300,  800, 0.999,   0.999, 0.998, 150,
                       true, 16000, 40000, 0,      0,  0.98, 0.99, 0,   2000000, 0,     false};
constexpr std::int32_t kFirstStageEnd = 30;  // the first stage's full end
constexpr std::int32_t kFrontalVerifyScore = 300;
constexpr int kFrontalGroups = 2;  // the tilt-0 groups
// The seed of the real faces' and real negatives' augmentation, mixed into a run's seed, and the
// most a calibration raises the last verification thresholds.
constexpr std::uint64_t kRealSetASeed = 0x5245'414c'4153ull;
constexpr std::int32_t kMostSetARaise = 4096;
constexpr int kDerivedCheck[2] = {3, 2};  // a turned and a mirrored direction
constexpr int kGroups = 8;
constexpr double kYawJitter = 8;  // degrees
// The turned faces vary more than the upright ones and their cascades run longer, so their
// lenient thresholds keep a larger share of the training faces.
constexpr double kTurnedKeepLenient = 0.9995;
constexpr std::size_t kFirstSegmentEnd = 50;  // where the direction choice compares scores

bool Frontal(std::int32_t direction) {
    return direction < 12;
}

// n rendered faces of a tilted direction as its windows should see them.
std::vector<std::vector<std::uint8_t>> TurnedFacesAt(render::RenderRandom& rng, std::int32_t n,
                                                     std::int32_t direction) {
    render::PointTruth eyes[2];
    SetAExpectedEyes(direction, eyes);
    return RenderTurnedFaceTiles(rng, n, kRotationAngles[direction % 12],
                                 kTiltValues[direction / 12], kYawJitter, eyes);
}

std::unique_ptr<SampleMosaic> MosaicOf(const std::vector<std::vector<std::uint8_t>>& tiles,
                                       const Derivation& derivation = {false, 0}) {
    auto m = std::make_unique<SampleMosaic>(static_cast<std::int32_t>(tiles.size()),
                                            Arithmetic::kRedEye);
    for (const auto& t : tiles) m->Add(DeriveTile(t, derivation).data());
    return m;
}

std::string DirectionName(std::int32_t direction, int group) {
    return "direction " + std::to_string(direction) + " (group " + std::to_string(group) + ", " +
           std::to_string(kRotationAngles[direction % 12]) + " degrees, tilt " +
           std::to_string(kTiltValues[direction / 12]) + ")";
}

// The generator of a turned group's own: its training faces, negatives and held-out faces.
std::uint64_t GroupSeed(std::uint64_t seed, int group, std::uint64_t use) {
    return (seed * 0x9E37'79B9'7F4A'7C15ull) ^ (static_cast<std::uint64_t>(group) << 56) ^ use;
}
constexpr std::uint64_t kTrainUse = 0x5455'524e'4544ull, kHeldUse = 0x4845'4c44'4f55ull,
                        kThresholdUse = 0x5448'5245'5348ull, kLookAlikeUse = 0x4c4f'4f4b'414cull,
                        kFloorUse = 0x464c'4f4f'52ull;
// The share of its rendered calibration faces a turned group's threshold step must keep: the
// half profiles and profiles find fewer of them than the upright faces do to begin with.
constexpr double kTurnedRenderedFloor = 0.8;

// The rows of tiles of a mosaic, each evaluated by the model's stage runner on candidates of
// the direction given; the count of candidates that `keep` accepts afterwards.
template <typename Stages, typename Keep>
std::int32_t CountRows(const FaceDetectorModel& model, std::int16_t direction,
                       const SampleMosaic& samples, Stages stages, Keep keep) {
    std::int32_t accepted = 0;
    for (std::int32_t first = 0; first < samples.count(); first += kMosaicColumns) {
        const std::int32_t end = std::min(first + kMosaicColumns, samples.count());
        std::vector<FaceCandidate> items, work(static_cast<std::size_t>(end - first));
        for (std::int32_t i = first; i < end; ++i)
            items.push_back(samples.RedEyeCandidateOf(i, direction));
        CandidateSet set{items.data(), end - first, end - first};
        CandidateSet scratch{work.data(), 0, end - first};
        PlaneRecord levels[3];
        samples.RowLevels(first / kMosaicColumns, levels);
        for (const std::int32_t stage : stages)
            if (ApplyFaceHistNew2(&model, levels, 0, 1, &set, &scratch, stage) != 0) return 0;
        for (std::int32_t k = 0; k < set.count; ++k) accepted += keep(set.items[k]);
    }
    return accepted;
}

}  // namespace

void SetAExpectedEyes(std::int32_t direction, render::PointTruth eyes[2]) {
    const std::int16_t tilt = kTiltValues[direction / 12];
    const int table = tilt == 45 ? 1 : tilt == -45 ? 2 : tilt == 90 ? 3 : 4;
    const std::int16_t* a = kLandmarkOffsets[table][0];
    eyes[0] = {a[2] / 16.0, a[3] / 16.0};
    eyes[1] = {a[0] / 16.0, a[1] / 16.0};
}

Derivation SetADerivation(int direction) {
    if (direction < 12) return SetBDerivation(direction);
    // A positive tilt is its group's base turned; a negative one the mirror of a positive tilt:
    // the base's angle 30 b mirrored and turned q quarters is 30 r with r + b = 3 q.
    const int tilt = direction / 12, r = direction % 12;
    if (tilt == 1 || tilt == 3) return {false, r / 3};
    const int b = (3 - r % 3) % 3;
    return {true, ((r + b) / 3) % 4};
}

void RaiseCascadeScores(TrainedCascade* cascade, std::int32_t raise) {
    ShiftCascadeScores(cascade, 0, std::max(raise, 0));
}

void ShiftCascadeScores(TrainedCascade* cascade, std::size_t from, std::int32_t amount) {
    std::int32_t left = amount, done = 0;
    for (std::size_t f = from; f < cascade->features.size() || left != 0; ++f) {
        while (f >= cascade->features.size()) {
            cascade->features.push_back(NeutralFeature());
            cascade->luts.push_back({});
            cascade->thresholds.push_back({INT16_MIN, INT16_MIN});
        }
        auto& lut = cascade->luts[f];
        const auto [low, high] = std::minmax_element(lut.begin(), lut.end());
        const std::int32_t add =
            left >= 0 ? std::min(left, 127 - *high) : std::max(left, -127 - *low);
        for (std::int8_t& v : lut) v = static_cast<std::int8_t>(v + add);
        left -= add;
        done += add;
        for (std::int16_t& t : cascade->thresholds[f])
            if (t != INT16_MIN)
                t = static_cast<std::int16_t>(
                    std::clamp<std::int32_t>(t + done, INT16_MIN + 1, INT16_MAX));
    }
}

std::int32_t MedianScoreAfter(const TrainedCascade& cascade, std::size_t n,
                              const SampleMosaic& samples) {
    std::vector<std::int32_t> scores(static_cast<std::size_t>(samples.count()), 0);
    for (std::size_t f = 0; f < std::min(n, cascade.features.size()); ++f) {
        const auto bins = FeatureBins(samples, cascade.features[f]);
        for (std::size_t i = 0; i < bins.size(); ++i) scores[i] += cascade.luts[f][bins[i]];
    }
    if (scores.empty()) return 0;
    std::nth_element(scores.begin(), scores.begin() + scores.size() / 2, scores.end());
    return scores[scores.size() / 2];
}

bool LoadSetA(const std::filesystem::path& folder, FaceDetectorModel* model) {
    const bool present = InstallFolderModels(folder).faceA.present;
    InitFaceDetectorModel(model);
    return present && model->directionCount == FaceSetShapeA().directions;
}

std::int32_t CountAcceptedA(const FaceDetectorModel& loaded, std::int32_t direction,
                            const SampleMosaic& samples) {
    FaceDetectorModel model = loaded;
    for (std::int32_t d = 0; d < model.directionCount; ++d)
        model.direction[d].enabled = model.verify[d].enabled = d == direction;
    const std::int32_t verifyFloor = Frontal(direction) ? kFrontalVerifyScore : 0;
    return CountRows(model, static_cast<std::int16_t>(direction), samples,
                     std::initializer_list<std::int32_t>{kStageFullRescoring, kStageVerification},
                     [verifyFloor](const FaceCandidate& c) {
                         return c.score >= 0 && c.verifyScore >= verifyFloor;
                     });
}

std::int32_t CountFirstStage(const FaceDetectorModel& loaded, const SampleMosaic& samples) {
    FaceDetectorModel model = loaded;
    model.first.enabled = 1;
    return CountRows(model, -1, samples, std::initializer_list<std::int32_t>{kStageFirst},
                     [](const FaceCandidate&) { return 1; });
}

std::int32_t CountChosenA(const FaceDetectorModel& loaded, std::int32_t rotation, std::int32_t tilt,
                          const SampleMosaic& samples) {
    FaceDetectorModel model = loaded;
    SetDirectionMask(&model, 0, rotation, -1);
    return CountRows(model, -1, samples,
                     std::initializer_list<std::int32_t>{kStageDirectionChoice, kStageSecondSegment,
                                                         kStageFullRescoring, kStageVerification},
                     [&model, tilt](const FaceCandidate& c) {
                         const std::int16_t chosen =
                             kTiltValues[model.descriptor[c.direction].tilt];
                         return (tilt < -180 || chosen == tilt) && c.score >= 0 &&
                                c.verifyScore >= (chosen == 0 ? kFrontalVerifyScore : 0);
                     });
}

namespace {

struct GroupCascades {
    TrainedCascade direction, verify;
};

// A face of a direction's own kind a rotation step (30 degrees, give or take 5) to either side:
// the direction choice must leave it to the neighbouring direction, whose own it is.
std::vector<std::uint8_t> NeighbourFace(render::RenderRandom& rng, int direction) {
    constexpr double kStep = 30, kStepJitter = 5;
    const int rotation = direction % 12;
    const double angle = kRotationAngles[rotation] + (rng.Below(2) == 0 ? -kStep : kStep);
    if (Frontal(direction))
        return RenderFaceTiles(rng, 1, angle, kCentreCorrections[rotation][0] / 16.0,
                               kCentreCorrections[rotation][1] / 16.0, kStepJitter)[0];
    render::PointTruth eyes[2];
    SetAExpectedEyes(direction, eyes);
    return RenderTurnedFaceTiles(rng, 1, angle, kTiltValues[direction / 12], kYawJitter, eyes,
                                 kStepJitter)[0];
}

// A window a turned group must tell from its own faces: an upright face, or a turned one of the
// other tilt, at the group's angle and near the window's size, anywhere near its centre; with
// `neighbours`, the upright face within 45 degrees of the angle, or one of its own tilt a
// rotation step away.
std::vector<std::uint8_t> LookAlikeNegative(render::RenderRandom& rng, int direction,
                                            bool neighbours) {
    constexpr double kTileCentre = kWindowOrigin + kWindowSide / 2.0;
    std::uint32_t kind = 0;  // 0 upright, 1 the other tilt, 2 a neighbouring rotation
    if (neighbours) kind = rng.Below(3);
    if (kind == 2) return NeighbourFace(rng, direction);
    const double turn = neighbours && kind == 0 ? 45 : 15;
    const double angle = kRotationAngles[direction % 12] + rng.Uniform(-turn, turn);
    const double dx = rng.Uniform(-8, 8), dy = rng.Uniform(-8, 8), size = rng.Uniform(0.8, 1.25);
    render::FaceSpec face{kTileCentre + dx, kTileCentre + dy, 12 * size, angle, -1, -1};
    if (neighbours ? kind == 1 : rng.Below(2) == 0) {
        // The base is a positive tilt; its mirror image is the next tilt index.
        const int other = (direction / 12 + 1) * 12 + direction % 12;
        render::PointTruth eyes[2];
        SetAExpectedEyes(other, eyes);
        face = PlaceTurnedFace(kTileCentre + dx / 2, kTileCentre + dy / 2, angle,
                               kTiltValues[other / 12], size, eyes);
    }
    return render::GreyOf(render::RenderPicture(rng.Next(), kTileSide, kTileSide, {&face, 1}));
}

// Draws a group's negatives, first and mined, with every `every`-th a look-alike of its base
// direction in place of the source's picture: for an upright group a face of the neighbouring
// rotation, for a turned one LookAlikeNegative's.
struct LookAlikeMix {
    std::shared_ptr<render::RenderRandom> rng;
    std::shared_ptr<std::int32_t> drawn;
    int direction, every;
    bool neighbours;

    LookAlikeMix(std::uint64_t seed, int base, int share, bool turnedNeighbours)
        : rng(std::make_shared<render::RenderRandom>(seed)),
          drawn(std::make_shared<std::int32_t>(0)),
          direction(base),
          every(share),
          neighbours(turnedNeighbours) {}
    std::vector<std::uint8_t> operator()(const NegativeSource& source) const {
        if ((*drawn)++ % every != every - 1) return source();
        return Frontal(direction) ? NeighbourFace(*rng, direction)
                                  : LookAlikeNegative(*rng, direction, neighbours);
    }
    NegativeSource Over(NegativeSource source) const {
        if (!source) return nullptr;
        return [mix = *this, source = std::move(source)] { return mix(source); };
    }
};

std::int32_t Spread(const SizeA& size, std::int32_t features) {
    return size.heldBackSpread > 0 ? std::min(size.heldBackSpread, features) : features;
}

// One turned group, trained on its base direction with negatives of its own: backgrounds and
// look-alikes, mined afresh as the cascade grows.
//
// The direction choice compares the directions' scores after the first segment, and a longer
// cascade gathers more score there from any face: the group's scores are moved over the first
// segment (and back after it) so that its own faces' median there is the upright faces' median
// under the upright cascade, `reference`.
GroupCascades TrainTurnedGroup(int group, const SizeA& size, const TrainOptions& options,
                               std::int32_t scale, std::int32_t reference, const NegativePool& pool,
                               const Progress& progress) {
    const std::uint64_t seed = GroupSeed(options.seed, group, kTrainUse);
    render::RenderRandom rng(seed);
    std::ostringstream quiet;
    NegativeSupply supply = MakeNegativeSupply(options.quick, seed, rng, quiet);
    if (supply.mineBatches > 1) supply.mineBatches = size.wallpaperMineBatches;
    const FaceSetShape& shape = FaceSetShapeA();
    const int base = BaseDirection(shape, SetADerivation, group);
    const bool profile = kTiltValues[base / 12] == 90;
    const auto positives = MosaicOf(
        TurnedFacesAt(rng, profile ? size.profilePositives : size.halfProfilePositives, base));
    // From a generator of their own, so that they change no other face or negative.
    render::RenderRandom heldRng(GroupSeed(options.seed, group, kThresholdUse));
    const auto heldBack = MosaicOf(
        TurnedFacesAt(heldRng, profile ? size.profileHeldBack : size.halfProfileHeldBack, base));
    // Of the negatives, first and mined, every third of a profile group is a look-alike, every
    // sixth of a half-profile group: a half profile is much like an upright face off the centre,
    // and more of those cost it more of its own faces.
    const LookAlikeMix mix(rng.Next(), base, profile ? 3 : 6, size.neighbourLookAlikes);
    const bool held = heldBack->count() > 0;
    const double keep = held      ? size.heldBackKeep
                        : profile ? size.profileKeep
                                  : size.halfProfileKeep;
    const double keepLenient = held ? size.heldBackKeepLenient : kTurnedKeepLenient;
    SampleMosaic negatives(size.negatives, Arithmetic::kRedEye);
    for (std::int32_t i = 0; i < size.negatives; ++i) negatives.Add(mix(supply.train).data());
    const NegativeSource mine = options.quick ? nullptr : mix.Over(supply.mine);
    std::string line = "direction cascade at " + DirectionName(base, group) + ", " +
                       std::to_string(positives->count()) + " rendered faces";
    if (held) line += ", thresholds set on " + std::to_string(heldBack->count()) + " others";
    progress(line);
    GroupCascades out;
    const std::int32_t directionFeatures = std::min(size.directionFeatures, shape.features[base]);
    out.direction =
        TrainCascade(*positives, negatives,
                     {directionFeatures, size.pool, scale, rng.Next(), keep, keepLenient,
                      size.keepSurvivors, held ? Spread(size, directionFeatures) : 0},
                     progress, mine, supply.mineBatches, supply.mineFurther, &pool, heldBack.get());
    const std::int32_t shift =
        reference - MedianScoreAfter(out.direction, kFirstSegmentEnd, *positives);
    ShiftCascadeScores(&out.direction, 0, shift);
    ShiftCascadeScores(&out.direction, kFirstSegmentEnd, -shift);
    progress("scores over the first segment moved by " + std::to_string(shift));
    progress("verification cascade");
    const std::int32_t verifyFeatures = std::min(size.verifyFeatures, shape.verifyFeatures[base]);
    out.verify =
        TrainCascade(*positives, negatives,
                     {verifyFeatures, size.pool, scale, rng.Next(), keep, keepLenient,
                      size.keepSurvivors, held ? Spread(size, verifyFeatures) : 0},
                     progress, mine, supply.mineBatches, supply.mineFurther, &pool, heldBack.get());
    // The conversion takes a turned face whose verification score is 0 or more.
    if (!out.verify.features.empty())
        RaiseCascadeScores(&out.verify, -out.verify.thresholds.back()[1]);
    return out;
}

// The turned groups side by side on the training threads, each group on one of them (so the run
// uses no more threads than it was given), each from generators of its own, so that the bytes
// do not depend on the threads.
std::vector<GroupCascades> TrainTurnedGroups(const SizeA& size, const TrainOptions& options,
                                             std::int32_t scale, std::int32_t reference,
                                             const NegativePool& pool, std::ostream& out) {
    std::vector<GroupCascades> groups(kGroups - kFrontalGroups);
    std::mutex lock;
    ParallelFor(
        static_cast<std::int32_t>(groups.size()), [&](std::int32_t begin, std::int32_t end) {
            for (std::int32_t k = begin; k < end; ++k) {
                const int g = k + kFrontalGroups;
                auto progress = [&lock, &out, g](const std::string& line) {
                    const std::lock_guard<std::mutex> guard(lock);
                    out << "  group " << g << ": " << line << std::endl;
                };
                groups[k] = TrainTurnedGroup(g, size, options, scale, reference, pool, progress);
            }
        });
    return groups;
}

using Tiles = std::vector<std::vector<std::uint8_t>>;
using CountA = std::function<std::int32_t(const FaceDetectorModel&, const SampleMosaic&)>;

// One line of set A's held-out report: faces (an index into HeldOutA::faces) read through a
// derivation, counted by `found`, and the held-out windows counted by `passed` (none measured
// when it is empty).
struct HeldLine {
    std::string what;
    std::size_t faces;
    Derivation derivation;
    CountA found, passed;
};

// The held-out faces and windows of a run, drawn once, so that any set A (this run's, or one
// to compare with) is measured on the same ones.
struct HeldOutA {
    std::vector<Tiles> faces;
    std::vector<HeldLine> lines;
    Tiles windows;

    std::size_t AddFaces(Tiles tiles) {
        faces.push_back(std::move(tiles));
        return faces.size() - 1;
    }
    void AddLine(std::string what, std::size_t set, Derivation derivation, CountA found,
                 CountA passed = nullptr) {
        lines.push_back({std::move(what), set, derivation, std::move(found), std::move(passed)});
    }
};

CountA AcceptedIn(std::int32_t direction) {
    return [direction](const FaceDetectorModel& m, const SampleMosaic& s) {
        return CountAcceptedA(m, direction, s);
    };
}

CountA ChosenIn(std::int32_t rotation, std::int32_t tilt) {
    return [rotation, tilt](const FaceDetectorModel& m, const SampleMosaic& s) {
        return CountChosenA(m, rotation, tilt, s);
    };
}

// Held-out faces of each turned group: its base direction, the base turned a quarter and the
// mirror (the other tilt), all from the base's faces, then faces rendered at the mirror's own
// tilt; and how many the model finds with every tilt of their rotation competing.
void AddTurnedGroupLines(const SizeA& size, const TrainOptions& options, HeldOutA* held) {
    const FaceSetShape& shape = FaceSetShapeA();
    for (int g = kFrontalGroups; g < kGroups; ++g) {
        render::RenderRandom rng(GroupSeed(options.seed, g, kHeldUse));
        const int base = BaseDirection(shape, SetADerivation, g);
        const int tilt = base / 12;
        const int mirror = (tilt + 1) * 12 + (12 - base % 12) % 12;
        const std::size_t tiles = held->AddFaces(TurnedFacesAt(rng, size.heldPositives, base));
        for (const int d : {base, base + 3, mirror})
            held->AddLine(DirectionName(d, g), tiles, SetADerivation(d), AcceptedIn(d),
                          AcceptedIn(d));
        held->AddLine(DirectionName(mirror, g) + ", faces rendered at its tilt",
                      held->AddFaces(TurnedFacesAt(rng, size.heldPositives, mirror)), {false, 0},
                      AcceptedIn(mirror));
        const std::int32_t rotation = base % 12 < 2 ? 0 : 90;
        held->AddLine(DirectionName(base, g) + ", every tilt competing, found at its tilt", tiles,
                      {false, 0}, ChosenIn(rotation, kTiltValues[tilt]));
    }
}

// The held-out rates of the set A in a folder, read through the loader, one line a HeldLine:
// false, with a line on err, when it does not load.
bool MeasureSetA(const std::filesystem::path& folder, const HeldOutA& held, std::ostream& report,
                 std::ostream& err) {
    FaceDetectorModel model;
    if (!LoadSetA(folder, &model)) {
        err << "qel-train-detectors: " << (folder / kSetAFileName).string()
            << " does not load through the detector's loader\n";
        return false;
    }
    std::vector<std::int32_t> passed(held.lines.size(), 0);
    ForEachHeldMosaic(held.windows, Arithmetic::kRedEye, [&](const SampleMosaic& windows) {
        for (std::size_t k = 0; k < held.lines.size(); ++k)
            if (held.lines[k].passed) passed[k] += held.lines[k].passed(model, windows);
    });
    for (std::size_t k = 0; k < held.lines.size(); ++k) {
        const HeldLine& line = held.lines[k];
        const auto faces = MosaicOf(held.faces[line.faces], line.derivation);
        const auto negatives = line.passed ? static_cast<std::int32_t>(held.windows.size()) : 0;
        PrintRates(report, line.what.c_str(),
                   {faces->count(), line.found(model, *faces), negatives, passed[k]});
    }
    return true;
}

// The held-out report of the set A written into options.out: faces from rng's sequence (the
// turned groups' from generators of their own) and windows of the held-out negatives.
int ReportSetA(const SizeA& size, const TrainOptions& options, render::RenderRandom& rng,
               const NegativeSupply& negatives, const std::string& title, std::ostream& out,
               std::ostream& err) {
    const FaceSetShape& shape = FaceSetShapeA();
    auto facesAt = [&](std::int32_t n, int rotation) {
        return RenderFaceTiles(rng, n, kRotationAngles[rotation],
                               kCentreCorrections[rotation][0] / 16.0,
                               kCentreCorrections[rotation][1] / 16.0);
    };
    HeldOutA held;
    {
        Tiles tiles;
        for (int r = 0; r < 12; ++r)
            for (auto& t : facesAt(std::max(size.heldPositives / 12, 1), r))
                tiles.push_back(std::move(t));
        held.AddLine("first stage (12 rotations)", held.AddFaces(std::move(tiles)), {false, 0},
                     CountFirstStage, CountFirstStage);
    }
    for (int g = 0; g < kFrontalGroups; ++g) {
        const int base = BaseDirection(shape, SetADerivation, g);
        const std::size_t tiles = held.AddFaces(facesAt(size.heldPositives, base % 12));
        for (const int d : {base, kDerivedCheck[g]})
            held.AddLine(DirectionName(d, g), tiles, SetADerivation(d), AcceptedIn(d),
                         AcceptedIn(d));
    }
    held.AddLine("direction 0, every tilt competing, found at tilt 0",
                 held.AddFaces(facesAt(size.heldPositives, 0)), {false, 0}, ChosenIn(0, 0),
                 ChosenIn(-1, -1000));
    AddTurnedGroupLines(size, options, &held);
    held.windows = DrawPictures(negatives.held, size.heldNegatives);

    return ReportRun(
        title, "set A", options.compare, options.out, kSetAFileName, held.windows.size(),
        [&](const std::filesystem::path& folder, std::ostream& report) {
            return MeasureSetA(folder, held, report, err);
        },
        out, err);
}

}  // namespace

bool WriteThresholdedSetA(const TrainOptions& options, const std::vector<ModelTableSource>& tables,
                          bool calibrate, std::ostream& out, std::string* error) {
    FaceDetectorModel model;
    auto write = [&](const std::vector<ModelTableSource>& t) {
        if (!WriteModel(options.out, kSetAFileName, t, error)) return false;
        if (LoadSetA(options.out, &model)) return true;
        *error = (options.out / kSetAFileName).string() + " does not load through the loader";
        return false;
    };
    if (!calibrate) return write(tables);
    const FaceSetShape& shape = FaceSetShapeA();
    FaceDetectorModel unraised;
    std::vector<std::unique_ptr<SampleMosaic>> faces;
    auto floors = [&](const std::vector<std::optional<GroupRow>>& rows)
        -> std::optional<std::vector<GroupFloor>> {
        InitFaceDetectorModel(&unraised);
        if (unraised.directionCount != shape.directions) return std::nullopt;
        std::vector<GroupFloor> groups;
        for (int g = 0; g < kGroups; ++g) {
            const int base = BaseDirection(shape, SetADerivation, g);
            render::RenderRandom rng(GroupSeed(options.seed, g, kFloorUse));
            faces.push_back(
                MosaicOf(g < kFrontalGroups
                             ? RenderFaceTiles(rng, kThresholdFaces, kRotationAngles[base % 12],
                                               kCentreCorrections[base % 12][0] / 16.0,
                                               kCentreCorrections[base % 12][1] / 16.0)
                             : TurnedFacesAt(rng, kThresholdFaces, base)));
            groups.push_back({g < kFrontalGroups ? kRenderedFloor : kTurnedRenderedFloor,
                              KeptWithRaise(unraised, *faces.back(), rows[std::size_t(g)], base,
                                            shape.verifyFeatures[base], CountAcceptedA)});
        }
        return groups;
    };
    return ThresholdFaceSet(options.out, kSetAFileName, kGroups, options.seed, kMostSetARaise,
                            false, tables, floors, write, out, error);
}

int RethresholdSetA(const TrainOptions& options, const std::vector<ModelTableSource>& tables,
                    std::ostream& out, std::ostream& err) {
    std::string error;
    if (!WriteThresholdedSetA(options, tables, true, out, &error)) {
        err << "qel-train-detectors: " << error << "\n";
        return 1;
    }
    render::RenderRandom rng(options.seed ^ kRethresholdSeed);
    const NegativeSupply negatives = MakeNegativeSupply(false, options.seed, rng, out);
    return ReportSetA(kFullA, options, rng, negatives,
                      "## faces-a, seed " + std::to_string(options.seed) +
                          ", thresholds set anew on " + options.rethreshold.string(),
                      out, err);
}

int TrainSetA(const TrainOptions& options, std::ostream& out, std::ostream& err) {
    const SizeA size = options.quick ? kQuickA : kFullA;
    render::RenderRandom rng(options.seed ^ 0x5345'5441ull);
    RealTrainingSet real;
    std::string error;
    if (!ReadRunRealSet(options.realData, options.quick, &real, out, &error, options.markedEyes)) {
        err << "qel-train-detectors: " << error << "\n";
        return 1;
    }
    render::RenderRandom realRng(options.seed ^ kRealSetASeed);
    NegativeSupply negatives =
        MakeNegativeSupply(options.quick, options.seed, rng, out, real.photos);
    if (negatives.mineBatches > 1) negatives.mineBatches = size.wallpaperMineBatches;
    // With neighbourEvery, kept as tiles too: each upright group mixes its look-alikes in.
    std::vector<std::vector<std::uint8_t>> trainTiles;
    SampleMosaic trainNegatives(size.negatives, Arithmetic::kRedEye);
    // A fifth of the first negatives are windows of the real non-face crops.
    const std::int32_t realNegatives = real.nonFaces.empty() ? 0 : size.negatives / 5;
    for (std::int32_t i = 0; i < size.negatives; ++i) {
        std::vector<std::uint8_t> tile =
            i < realNegatives ? AugmentedRealNonFace(real, realRng, kTileSide) : negatives.train();
        trainNegatives.Add(tile.data());
        if (size.neighbourEvery > 0) trainTiles.push_back(std::move(tile));
    }
    out << size.negatives << " negatives from " << negatives.what << "\n";
    const std::int32_t scale = ScaleFor(size.directionFeatures);
    auto progress = [&out](const std::string& line) { out << "  " << line << std::endl; };
    // One pool for every group: it is only read.
    const NegativePool pool(negatives.pool, size.poolPictures, progress);
    auto facesAt = [&](std::int32_t n, int rotation) {
        auto tiles = RenderFaceTiles(rng, n, kRotationAngles[rotation],
                                     kCentreCorrections[rotation][0] / 16.0,
                                     kCentreCorrections[rotation][1] / 16.0);
        return tiles;
    };
    // Training faces of a rotation: n rendered ones and, where there are real faces, half as many
    // augmented real faces over training negatives beside them. Real faces that took the places
    // of half the rendered ones cost the rendered faces, which the real crops do not stand for:
    // the upright groups found 88-91 % of their held-out rendered faces so, 94-95 % beside them
    // (RUNLOG.md, "Set A with real faces beside the rendered ones").
    auto trainFacesAt = [&](std::int32_t n, int rotation) {
        const std::int32_t realFaces = real.empty() ? 0 : n / 2;
        auto tiles = facesAt(n, rotation);
        constexpr double kCentre = kWindowOrigin + kWindowSide / 2.0;
        for (const auto& background : DrawPictures(negatives.train, realFaces))
            tiles.push_back(AugmentedRealFace(real, realRng, kTileSide,
                                              kCentre + kCentreCorrections[rotation][0] / 16.0,
                                              kCentre + kCentreCorrections[rotation][1] / 16.0, 12,
                                              kRotationAngles[rotation], 1.5, background));
        return tiles;
    };

    SetBCascades cascades;
    {
        // The first stage runs before any direction is chosen: faces of every rotation.
        std::vector<std::vector<std::uint8_t>> tiles;
        for (int r = 0; r < 12; ++r)
            for (auto& t : trainFacesAt(size.positives / 12, r)) tiles.push_back(std::move(t));
        const auto positives = MosaicOf(tiles);
        out << "first stage (" << positives->count()
            << " faces of 12 rotations, a third of them real where there are real faces)\n";
        cascades.first = TrainCascade(
            *positives, trainNegatives,
            {std::min(size.firstFeatures, kFirstStageEnd), size.pool, scale, rng.Next()}, progress,
            nullptr);
    }
    const FaceSetShape& shape = FaceSetShapeA();
    std::int32_t reference = INT32_MIN;  // the upright faces' median after the first segment
    for (int g = 0; g < kFrontalGroups; ++g) {
        const int base = BaseDirection(shape, SetADerivation, g);
        const auto positives = MosaicOf(trainFacesAt(size.positives, base % 12));
        // With neighbourEvery, faces of a neighbouring rotation among the negatives teach the
        // group to leave them to the neighbouring direction.
        std::optional<SampleMosaic> neighbourNegatives;
        NegativeSource mine = options.quick ? nullptr : negatives.mine;
        if (size.neighbourEvery > 0) {
            const LookAlikeMix mix(GroupSeed(options.seed, g, kLookAlikeUse), base,
                                   size.neighbourEvery, false);
            std::size_t next = 0;
            const NegativeSource tiles = [&trainTiles, &next] { return trainTiles[next++]; };
            neighbourNegatives.emplace(size.negatives, Arithmetic::kRedEye);
            for (std::int32_t i = 0; i < size.negatives; ++i)
                neighbourNegatives->Add(mix(tiles).data());
            mine = mix.Over(mine);
        }
        const SampleMosaic& groupNegatives =
            neighbourNegatives ? *neighbourNegatives : trainNegatives;
        out << "group " << g << " direction cascade at direction " << base << " ("
            << positives->count()
            << " faces (a third of them real where there are real faces), scale " << scale << ")\n";
        cascades.direction.push_back(
            TrainCascade(*positives, groupNegatives,
                         {std::min(size.directionFeatures, shape.features[base]), size.pool, scale,
                          rng.Next(), size.keep, 0.999, size.keepSurvivors},
                         progress, mine, negatives.mineBatches, negatives.mineFurther, &pool));
        out << "group " << g << " verification cascade\n";
        TrainedCascade verify =
            TrainCascade(*positives, groupNegatives,
                         {std::min(size.verifyFeatures, shape.verifyFeatures[base]), size.pool,
                          scale, rng.Next(), size.keep, 0.999, size.keepSurvivors},
                         progress, mine, negatives.mineBatches, negatives.mineFurther, &pool);
        // The last strict threshold keeps the faces the cascade keeps; raise it to the score
        // the conversion asks of a frontal face.
        if (!verify.features.empty())
            RaiseCascadeScores(&verify, kFrontalVerifyScore - verify.thresholds.back()[1]);
        cascades.verify.push_back(std::move(verify));
        reference = std::max(
            reference, MedianScoreAfter(cascades.direction.back(), kFirstSegmentEnd, *positives));
    }
    out << "groups 2 to 7 (half profiles and profiles), "
        << std::min(TrainingThreads(), unsigned(kGroups - kFrontalGroups)) << " at a time, scale "
        << scale << ", upright median after the first segment " << reference << "\n";
    for (GroupCascades& g : TrainTurnedGroups(size, options, scale, reference, pool, out)) {
        cascades.direction.push_back(std::move(g.direction));
        cascades.verify.push_back(std::move(g.verify));
    }

    // The thresholds are set on real photos when the faces include real ones.
    const auto tables = BuildFaceSetTables(shape, SetADerivation, cascades, &error);
    if (!tables ||
        !WriteThresholdedSetA(options, *tables, !options.quick && !real.empty(), out, &error)) {
        err << "qel-train-detectors: " << error << "\n";
        return 1;
    }
    return ReportSetA(
        size, options, rng, negatives,
        "## faces-a, seed " + std::to_string(options.seed) + (options.quick ? " (quick)" : ""), out,
        err);
}

}  // namespace irisweep::train
