// Real AdaBoost training of one look-up-table cascade of the frontal detector (model set B) or
// of the red-eye search's face detector (model set A), in the detector's own arithmetic: every
// sample is the detector's pyramid of a 48 x 48 grey picture (three levels, each normalised by the
// detector's local-contrast routine), and every weak learner's bin is the code that the detector's
// feature evaluation (ApplyFaceHistNewMain2_Front, or ApplyFaceHistNewMain2 for set A) computes,
// read back through an identity look-up table.
//
// A weak learner is one feature of types 0 to 3 on levels 0 to 2 of the 32 x 32 window, drawn
// from a seeded candidate pool; its table is the smoothed log ratio of the weighted positive
// and negative bin histograms, rounded to int8 with the model's one scale. Features are chosen
// greedily by the boosting loss; after each, the rejection thresholds keep a share (unless set,
// 99.5 % for selector 1 and 99.9 % for selector 0) of all the positives the cascade started
// with (or of faces held back from the boosting), and the samples below
// the strict one leave the training. When a quarter of the negatives or fewer are left, and at the
// ends of the first two segments (after 50 and 200 features), the negatives are mined afresh from a
// source of pictures: the windows that the partial cascade, run by the detector, keeps (from
// one mosaic of windows, or several for a source of photographs; with a pool of pictures drawn
// once for the run, up to half of them from those of the pool it still lets by). Training stops
// early when no negative is left, or when fewer than a hundredth of the negatives can be mined.
//
// The costly loops (the samples' pyramids, the detector's evaluation of a mining's windows, the
// pool's bins and losses, the drawing of deferred pictures) run on the training threads, in
// contiguous parts whose results are joined in order: the cascade does not depend on how many
// threads there are.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "face/detector_b.h"
#include "render/face_render.h"

namespace irisweep::train {

constexpr std::int32_t kTileSide = 48;
constexpr std::int32_t kWindowOrigin = 8;  // the 32 x 32 window's corner in a tile
constexpr std::int32_t kWindowSide = 32;
constexpr std::int32_t kMosaicColumns = 64;
constexpr std::int32_t kMaxSamples = kMosaicColumns * (32767 / kTileSide - 1);
constexpr std::int32_t kFeatureRecordBytes = 13;
constexpr std::int32_t kLutEntries = 128;
// The side of the local-contrast normalisation's neighbourhood, as the frontal scan uses it.
constexpr std::int32_t kNormaliseWindow = 9;

// The threads the trainer's costly loops use (at least 1; 1 until set).
void SetTrainingThreads(unsigned threads);
unsigned TrainingThreads();
// Runs part(begin, end) over [0, n) cut into contiguous parts, one a training thread, and waits
// for all; inside a part (a nested call) it runs on the calling thread alone.
void ParallelFor(std::int32_t n, const std::function<void(std::int32_t, std::int32_t)>& part);

// A tile cut from a larger grey picture whose levels 0 and 1 are already normalised as wholes:
// for each, the normalised plane's sample at the tile's corner (level 1 halved from the
// picture's samples at the tile's parity, so that its 2 x 2 blocks are the tile's) and its
// stride. A tile sample whose normalisation neighbourhood lies inside the tile normalises to
// the plane's, so the tile's own normalisation is needed only at its edges, which no window
// feature reads, and on level 2, whose window reaches within the neighbourhood of its edge.
// The cut only points into the planes, which must outlive it: a mining copies the tiles of the
// few windows it keeps.
struct PrenormalisedCut {
    const std::uint8_t* grey = nullptr;  // the tile's corner in the grey picture
    std::int32_t greyStride = 0;
    std::array<const std::uint8_t*, 2> normalised{};
    std::array<std::int32_t, 2> stride{};
    // The kTileSide x kTileSide tile.
    std::vector<std::uint8_t> Tile() const;
};

// Whose evaluation scores the samples: the frontal scan's (set B) or the red-eye search's face
// cascade (set A), which differ in the type-1 and bar quantisation and in the candidate record.
enum class Arithmetic { kFront, kRedEye };

// Samples side by side in the detector's three normalised levels.
class SampleMosaic {
  public:
    explicit SampleMosaic(std::int32_t capacity, Arithmetic arithmetic = Arithmetic::kFront);
    // The level records point into the planes: a move keeps them right, a copy would not.
    SampleMosaic(const SampleMosaic&) = delete;
    SampleMosaic& operator=(const SampleMosaic&) = delete;
    SampleMosaic(SampleMosaic&&) = default;
    SampleMosaic& operator=(SampleMosaic&&) = default;
    // Adds the detector pyramid of a kTileSide x kTileSide grey picture; false when full.
    bool Add(const std::uint8_t* grey);
    // Empties the mosaic for new samples, keeping its planes (a tile's edges keep what they
    // held until a sample is added there).
    void Clear() { m_count = 0; }
    // Adds the pictures in order (as many as fit), their pyramids built on the training threads;
    // the number added.
    std::int32_t AddAll(std::span<const std::vector<std::uint8_t>> greys);
    std::int32_t AddAll(std::span<const std::uint8_t* const> greys);
    // Adds the cuts' tiles in order (as many as fit), levels 0 and 1 taken from their normalised
    // planes inside kCutMargin of the tile's edges, level 2 built as Add builds it
    // (on the training threads); the number added. The samples read as Add's wherever a window
    // feature that CutReadsMatch accepts reads them.
    std::int32_t AddAllCuts(std::span<const PrenormalisedCut> cuts);
    // Adds sample i of another mosaic (its levels as they are); false when full.
    bool AddFrom(const SampleMosaic& other, std::int32_t i);
    // Adds all of another mosaic's samples in order (as many as fit); the number added.
    std::int32_t AddAllFrom(const SampleMosaic& other);
    std::int32_t count() const { return m_count; }
    const PlaneRecord* levels() const { return m_levels; }
    // The candidate whose window is sample i's, with score 0 and the given direction.
    FrontCandidate CandidateOf(std::int32_t i, std::int16_t direction) const;
    Arithmetic arithmetic() const { return m_arithmetic; }
    // Set A's candidates keep 16-bit level offsets, so its evaluation runs one row of tiles at
    // a time: the levels of tile row `row`, and sample i's candidate in its row's levels.
    void RowLevels(std::int32_t row, PlaneRecord out[3]) const;
    FaceCandidate RedEyeCandidateOf(std::int32_t i, std::int16_t direction) const;

  private:
    void Place(std::int32_t index, const std::uint8_t* grey, std::int32_t greyStride,
               const PrenormalisedCut* cut = nullptr);

    Arithmetic m_arithmetic;
    std::int32_t m_capacity, m_count = 0;
    std::vector<std::uint8_t> m_planes[3];
    PlaneRecord m_levels[3]{};
};

struct Feature {
    std::uint8_t type;
    std::array<std::uint8_t, kFeatureRecordBytes> record;  // x0 y0 .. x5 y5 level
};

// The feature's code (0..127) on every sample, computed by the detector; empty when the
// detector refused the feature.
std::vector<std::uint8_t> FeatureBins(const SampleMosaic& samples, const Feature& feature);

// A feature that changes nothing: type 0 at the window's origin, to be given a zero table and
// the lowest thresholds.
Feature NeutralFeature();

// The feature turned by quarter turns (clockwise in the picture) inside the window: bars swap
// between types 2 and 3.
Feature TurnFeature(const Feature& feature, int quarters);

// The feature mirrored left to right inside the window, for the mirrored picture (MirrorTile).
Feature MirrorFeature(const Feature& feature);
std::vector<std::uint8_t> MirrorTile(const std::vector<std::uint8_t>& tile);

// How far inside a tile's edge the normalisation neighbourhood stays inside the tile.
constexpr std::int32_t kCutMargin = kNormaliseWindow / 2;
// Whether every level-0 and level-1 sample the features read (their points and the bars'
// neighbours) lies at least kCutMargin inside the tile at its level, so that a mosaic of cuts
// scores them as Add's does.
bool CutReadsMatch(const std::vector<Feature>& features);

// A kTileSide x kTileSide grey picture turned a quarter clockwise on the screen: the picture
// whose windows a quarter-turned feature reads as the feature reads the original.
std::vector<std::uint8_t> TurnTile(const std::vector<std::uint8_t>& tile);

struct TrainedCascade {
    std::vector<Feature> features;
    std::vector<std::array<std::int8_t, kLutEntries>> luts;
    std::vector<std::array<std::int16_t, 2>> thresholds;  // selector 0 lenient, 1 strict
};

struct BoostSettings {
    std::int32_t features;  // the most weak learners to train
    std::int32_t pool;      // candidate features drawn per cascade
    std::int32_t scale;     // look-up value per unit of log ratio (see ScaleFor)
    std::uint64_t seed;
    // The shares of the positives that the strict and the lenient thresholds keep.
    double keep = 0.995;
    double keepLenient = 0.999;
    // Whether a re-mining keeps the negatives that the cascade still lets by beside the new
    // ones: they are the hardest it has seen, and a deep mining finds few others.
    bool keepSurvivors = false;
    // Over how many weak learners the positives the thresholds may lose (1 - keep of them) are
    // spent, evenly; 0: all at the first. Thresholds set on held-back faces need it: the
    // boosting never lifts those, so a few low ones would hold every later threshold down.
    std::int32_t spreadOver = 0;
};

// The one scale of a model whose cascades hold at most `features` weak learners: log ratios
// are capped at 4, so no running score of positives and negatives can leave int16.
std::int32_t ScaleFor(std::int32_t features);

// A random feature of types 0 to 3 on levels 0 to 2 of a windowSide window, its points (and bar
// ends) inside the window at its level and within side / reachDivisor of a centre, so that it
// measures local structure.
Feature DrawWindowFeature(render::RenderRandom& rng, std::int32_t windowSide,
                          std::int32_t reachDivisor);

// A cascade's tables laid end to end, as a detector's evaluation reads them.
struct FlatCascade {
    std::vector<std::uint8_t> types, records;
    std::vector<std::int16_t> thresholds;
    std::vector<std::int8_t> luts;
};
FlatCascade FlattenCascade(const TrainedCascade& cascade);

// The boosting loss of a weak learner from its weighted positive and negative bin histograms
// (each side summing to 1): the sum over the bins of sqrt(p n).
double PairLoss(const double* positive, const double* negative);

// Its table: the smoothed half log ratio of the histograms, capped at 4, times the scale,
// rounded to int8.
std::array<std::int8_t, kLutEntries> LogRatioTable(const double* positive, const double* negative,
                                                   std::int32_t scale);

// One line per chosen weak learner.
using Progress = std::function<void(const std::string&)>;

// One kTileSide x kTileSide grey picture without a face (as the window sees it) each call.
using NegativeSource = std::function<std::vector<std::uint8_t>()>;

// A source whose pictures are costly to draw: each call of `recipe` takes what the picture
// needs from the source's state (in order) and returns how to draw it, which may run on any
// thread. As a NegativeSource it draws each picture at once; a mining that finds it inside a
// NegativeSource draws a batch's pictures on the training threads, the same pictures in the
// same order.
struct DeferredPictures {
    std::function<std::function<std::vector<std::uint8_t>()>()> recipe;
    std::vector<std::uint8_t> operator()() const { return recipe()(); }
};

// A source of windows cut from pictures normalised once (see PrenormalisedCut): a mining that
// finds it inside a NegativeSource builds a batch's levels 0 and 1 from the normalised planes
// rather than normalising every tile on its own, and copies out only the tiles it keeps; as a
// NegativeSource it gives the tiles.
struct PrenormalisedWindows {
    std::function<PrenormalisedCut()> next;
    std::vector<std::uint8_t> operator()() const { return next().Tile(); }
};

// n pictures of the source in order, drawn on the training threads when it is a
// DeferredPictures.
std::vector<std::vector<std::uint8_t>> DrawPictures(const NegativeSource& source, std::int32_t n);

// Of `tried` pictures drawn from the source (at most a mosaic's worth), up to `want` whose
// windows pass the whole partial cascade, scored by the detector's evaluation with the strict
// thresholds; their scores go to *scores. With batches above 1, further sets of `tried` pictures
// are drawn (from `further` when given) while fewer than `want` are found, up to that many sets.
SampleMosaic MineNegatives(const TrainedCascade& partial, const NegativeSource& source,
                           std::int32_t want, std::int32_t tried, std::vector<std::int32_t>* scores,
                           Arithmetic arithmetic = Arithmetic::kFront, std::int32_t batches = 1,
                           const NegativeSource& further = nullptr);

// Pictures drawn once for a run that every mining of a cascade looks through whole: a deep
// mining sees many more of those costly to draw (rendered ones) than it could draw afresh.
class NegativePool {
  public:
    // n pictures of the source in order, drawn on the training threads when it is a
    // DeferredPictures; `progress` (when set) hears how many are drawn as they are.
    NegativePool(const NegativeSource& source, std::int32_t n, const Progress& progress = nullptr);
    std::int32_t count() const { return m_count; }
    // Picture i, kTileSide x kTileSide.
    const std::uint8_t* picture(std::int32_t i) const {
        return m_pictures.data() + static_cast<std::size_t>(i) * kTileSide * kTileSide;
    }

  private:
    std::int32_t m_count = 0;
    std::vector<std::uint8_t> m_pictures;
};

// One cascade's minings of a pool: the pictures it has neither rejected nor taken. A cascade
// only grows, so a picture its partial cascade rejects is rejected by every later one and
// leaves for good; a picture taken as a negative is never given again.
class PoolMining {
  public:
    explicit PoolMining(const NegativePool& pool);
    // Up to `want` of the pictures still in that pass the whole partial cascade (scored by the
    // detector's evaluation with the strict thresholds), in the pool's order, taken; their
    // scores go to *scores.
    SampleMosaic Mine(const TrainedCascade& partial, std::int32_t want, Arithmetic arithmetic,
                      std::vector<std::int32_t>* scores);
    // The pictures still in.
    std::int32_t left() const { return static_cast<std::int32_t>(m_in.size()); }

  private:
    const NegativePool* m_pool;
    std::vector<std::int32_t> m_in;
};

// mine may be empty: no re-mining. mineBatches: how many mosaics of windows one mining may look
// through (a source of photographs needs more than one once the cascade rejects most of it), the
// first from mine, the others from mineFurther when given. With a pool, each mining first takes
// up to half its negatives from the pool's pictures that the partial cascade lets by, then the
// rest from the mosaics. With held-back faces (of the training faces' kind, never fitted by the
// boosting), the thresholds keep their shares of those rather than of the training faces; a
// training face below the strict threshold leaves the training as before.
TrainedCascade TrainCascade(const SampleMosaic& positives, const SampleMosaic& negatives,
                            const BoostSettings& settings, const Progress& progress,
                            const NegativeSource& mine = nullptr, std::int32_t mineBatches = 1,
                            const NegativeSource& mineFurther = nullptr,
                            const NegativePool* picturePool = nullptr,
                            const SampleMosaic* heldBack = nullptr);

}  // namespace irisweep::train
