/*
 * Trains a boosted cascade of lookup-table features on face tiles and scores its samples with the
 * detector's own routines, so the training sees the values the detector computes. Grey tiles are
 * normalised into a mosaic of three levels, where one detector call scores many of them, and a
 * pool of random features is reduced to one bin per sample. In each round the pool feature that
 * separates the two sides best becomes a table, the scores and weights follow it, and thresholds
 * are cut. When negatives run short, new ones are mined with the cascade trained so far, whose
 * scores they carry on from.
 */
#include "train/cascade_trainer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "face/face_pyramid.h"
#include "face/local_contrast.h"
#include "render/face_render.h"

namespace irisweep::train {
namespace {

// A kTileSide x kTileSide tile from rows `stride` bytes apart into a packed one.
void CopyTile(const std::uint8_t* from, std::int32_t stride, std::uint8_t* to) {
    for (std::int32_t y = 0; y < kTileSide; ++y)
        std::memcpy(to + static_cast<std::size_t>(y) * kTileSide,
                    from + static_cast<std::size_t>(y) * stride, kTileSide);
}

// Cap on half a bin's log ratio. ScaleFor divides the 16-bit score range by it, so a larger cap
// here also makes the scale of long cascades coarser.
constexpr double kMaxLogRatio = 4.0;
// The range Apply keeps scores in: a sum under the floor takes the sample out, one over the
// ceiling is clipped. The ceiling plus a table entry of 127 is 32639, still within 16 bits.
constexpr std::int32_t kScoreFloor = -32768;
constexpr std::int32_t kScoreCeiling = 32512;

std::atomic<unsigned> g_trainingThreads{1};
// Set while this thread runs a part of a ParallelFor, so that a ParallelFor called from inside the
// part runs on the same thread instead of starting more.
thread_local bool t_inPart = false;

}  // namespace

// Zero is raised to 1, because ParallelFor needs the calling thread at least.
void SetTrainingThreads(unsigned threads) {
    g_trainingThreads = std::max(threads, 1u);
}

unsigned TrainingThreads() {
    return g_trainingThreads;
}

// Cuts 0..n-1 into contiguous ranges, one per thread, and returns after the last has finished. The
// parts run at the same time in no fixed order, so a part may write only to places that belong to
// its own range. It must not throw: an exception leaving a helper thread ends the process.
void ParallelFor(std::int32_t n, const std::function<void(std::int32_t, std::int32_t)>& part) {
    if (n <= 0) return;
    const auto parts = static_cast<std::int32_t>(
        t_inPart ? 1u : std::min<unsigned>(g_trainingThreads, static_cast<unsigned>(n)));
    if (parts <= 1) {
        // The flag is put back rather than cleared: in a nested call the outer part is still
        // running and needs it set for its next ParallelFor.
        const bool inPart = t_inPart;
        t_inPart = true;
        part(0, n);
        t_inPart = inPart;
        return;
    }
    auto run = [&](std::int32_t p) {
        t_inPart = true;
        // The product is taken in 64 bits, as n * p can pass 32. Neighbouring parts share a bound,
        // so nothing is left out or done twice: 10 items in 4 parts give 0-2, 2-5, 5-7 and 7-10,
        // the ends excluded.
        part(static_cast<std::int32_t>(std::int64_t{n} * p / parts),
             static_cast<std::int32_t>(std::int64_t{n} * (p + 1) / parts));
        t_inPart = false;
    };
    std::vector<std::thread> helpers;
    for (std::int32_t p = 1; p < parts; ++p) helpers.emplace_back(run, p);
    // The calling thread takes the first range itself, so `parts` threads need one helper fewer.
    run(0);
    for (std::thread& t : helpers) t.join();
}

// A capacity outside 1..kMaxSamples is moved to the nearer bound, so the mosaic can hold fewer
// samples than asked for; the Add methods report what they took. Rows of tiles are rounded up, and
// unused places stay at grey 128.
SampleMosaic::SampleMosaic(std::int32_t capacity, Arithmetic arithmetic)
    : m_arithmetic(arithmetic), m_capacity(std::clamp(capacity, 1, kMaxSamples)) {
    const std::int32_t rows = (m_capacity + kMosaicColumns - 1) / kMosaicColumns;
    for (int l = 0; l < 3; ++l) {
        const std::int32_t tile = kTileSide >> l;
        m_planes[l].assign(static_cast<std::size_t>(tile) * kMosaicColumns * tile * rows, 128);
        // The levels hold raw pointers into m_planes, so the planes must not be resized after
        // this.
        m_levels[l] = {m_planes[l].data(), tile * rows, tile * kMosaicColumns, 1024 >> l};
    }
}

// `grey` is a packed tile of kTileSide x kTileSide bytes. A full mosaic is left as it is and
// returns false.
bool SampleMosaic::Add(const std::uint8_t* grey) {
    if (m_count >= m_capacity) return false;
    Place(m_count, grey, kTileSide);
    ++m_count;
    return true;
}

// Each picture must hold a whole packed tile, as no size is checked on the way to Place.
std::int32_t SampleMosaic::AddAll(std::span<const std::vector<std::uint8_t>> greys) {
    std::vector<const std::uint8_t*> pictures;
    pictures.reserve(greys.size());
    for (const auto& grey : greys) pictures.push_back(grey.data());
    return AddAll(pictures);
}

// Takes the pictures from the front until the mosaic is full and returns how many went in; the
// rest are dropped without an error. Sample i of the call gets index count() + i, as it would from
// single calls of Add.
std::int32_t SampleMosaic::AddAll(std::span<const std::uint8_t* const> greys) {
    const std::int32_t first = m_count;
    const auto n = static_cast<std::int32_t>(
        std::min<std::size_t>(greys.size(), static_cast<std::size_t>(m_capacity - m_count)));
    // Every sample has its own place in the planes.
    ParallelFor(n, [&](std::int32_t begin, std::int32_t end) {
        for (std::int32_t i = begin; i < end; ++i) Place(first + i, greys[i], kTileSide);
    });
    // Raised once the threads are done, since the parts work out their places from the count
    // before the call.
    m_count += n;
    return n;
}

// Copies the sample's three normalised tiles instead of normalising again, so it scores here as it
// did in `other`. `i` has to be below other.count(). Tiles are numbered along the rows: sample
// kMosaicColumns + 2 stands in row 1, column 2.
bool SampleMosaic::AddFrom(const SampleMosaic& other, std::int32_t i) {
    if (m_count >= m_capacity) return false;
    for (int l = 0; l < 3; ++l) {
        const std::int32_t side = kTileSide >> l;
        const PlaneRecord &from = other.m_levels[l], &to = m_levels[l];
        const std::uint8_t* source = from.samples +
                                     static_cast<std::size_t>(i / kMosaicColumns) * side *
                                         from.stride +
                                     static_cast<std::size_t>(i % kMosaicColumns) * side;
        std::uint8_t* target = to.samples +
                               static_cast<std::size_t>(m_count / kMosaicColumns) * side *
                                   to.stride +
                               static_cast<std::size_t>(m_count % kMosaicColumns) * side;
        for (std::int32_t y = 0; y < side; ++y)
            std::memcpy(target + static_cast<std::size_t>(y) * to.stride,
                        source + static_cast<std::size_t>(y) * from.stride, side);
    }
    ++m_count;
    return true;
}

// Stops at the first sample that does not fit; the result is the number copied, from sample 0 on.
std::int32_t SampleMosaic::AddAllFrom(const SampleMosaic& other) {
    std::int32_t added = 0;
    while (added < other.count() && AddFrom(other, added)) ++added;
    return added;
}

// As AddAll, but levels 0 and 1 are taken from planes that are normalised already, which saves
// most of the work of a placed window. The planes behind the cuts must stay valid during the call.
std::int32_t SampleMosaic::AddAllCuts(std::span<const PrenormalisedCut> cuts) {
    const std::int32_t first = m_count;
    const auto n = static_cast<std::int32_t>(
        std::min<std::size_t>(cuts.size(), static_cast<std::size_t>(m_capacity - m_count)));
    ParallelFor(n, [&](std::int32_t begin, std::int32_t end) {
        for (std::int32_t i = begin; i < end; ++i)
            Place(first + i, cuts[i].grey, cuts[i].greyStride, &cuts[i]);
    });
    m_count += n;
    return n;
}

// A packed copy of the grey tile that no longer depends on the plane the cut points into.
std::vector<std::uint8_t> PrenormalisedCut::Tile() const {
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(kTileSide) * kTileSide);
    CopyTile(grey, greyStride, tile.data());
    return tile;
}

// Writes sample `index` into its place on all three levels without touching m_count, which lets
// several threads place different indexes at once. `grey` may lie in a larger picture, with rows
// greyStride bytes apart.
void SampleMosaic::Place(std::int32_t index, const std::uint8_t* grey, std::int32_t greyStride,
                         const PrenormalisedCut* cut) {
    // The detector's pyramid of the tile alone: level 0 a copy, the others halved, all
    // normalised, as the frontal scan builds it. A mining places tens of thousands of tiles a
    // batch on every thread, so the planes are the thread's own, kept between calls.
    thread_local std::vector<std::uint8_t> own[3];
    // Room for the three scratch buffers of the normalisation, sized for level 0 and so large
    // enough for the smaller levels.
    thread_local std::vector<std::int32_t> work;
    LevelPyramid pyramid{};
    for (int l = 0; l < 3; ++l) {
        const std::int32_t side = kTileSide >> l;
        own[l].resize(static_cast<std::size_t>(side) * side);
        pyramid.level[l] = {own[l].data(), side, side, 1024 >> l};
    }
    pyramid.count = 3;
    // Level 0 has to be filled before the halving, which makes levels 1 and 2 from it. With a cut
    // this is still needed, because level 2 is normalised here in either case.
    CopyTile(grey, greyStride, own[0].data());
    HalveLevelPyramid(&pyramid);
    work.resize(3 * own[0].size());
    const std::int32_t column = index % kMosaicColumns, row = index / kMosaicColumns;
    for (int l = 0; l < 3; ++l) {
        const std::int32_t side = kTileSide >> l;
        const std::size_t n = own[l].size();
        const PlaneRecord& plane = m_levels[l];
        std::uint8_t* corner =
            plane.samples + static_cast<std::size_t>(row * side) * plane.stride + column * side;
        if (l < 2 && cut) {
            // Inside the margin the plane's normalisation is the tile's own; the edges keep
            // the mosaic's filling, which no window feature reads.
            for (std::int32_t y = kCutMargin; y < side - kCutMargin; ++y)
                std::memcpy(
                    corner + static_cast<std::size_t>(y) * plane.stride + kCutMargin,
                    cut->normalised[l] + static_cast<std::size_t>(y) * cut->stride[l] + kCutMargin,
                    side - 2 * kCutMargin);
            continue;
        }
        // Normalised in the small buffer, before it is copied into the mosaic, so that
        // neighbouring tiles cannot influence each other's contrast.
        NormaliseLocalContrast(own[l].data(), side, side, own[l].data(), kNormaliseWindow,
                               work.data(), work.data() + n, work.data() + 2 * n);
        for (std::int32_t y = 0; y < side; ++y)
            std::memcpy(corner + static_cast<std::size_t>(y) * plane.stride,
                        own[l].data() + static_cast<std::size_t>(y) * side, side);
    }
}

// The window of sample i begins kWindowOrigin samples inside its tile, both across and down.
// Positions are stored in 16 bits, so a mosaic wider or higher than 32767 could not be addressed.
FrontCandidate SampleMosaic::CandidateOf(std::int32_t i, std::int16_t direction) const {
    const std::int32_t column = i % kMosaicColumns, row = i / kMosaicColumns;
    return {static_cast<std::int16_t>(column * kTileSide + kWindowOrigin),
            static_cast<std::int16_t>(row * kTileSide + kWindowOrigin), 0, 0, direction};
}

// A view of one row of tiles, sharing the mosaic's samples and strides. Its sample pointers start
// at that row, which keeps the offsets of RedEyeCandidateOf small.
void SampleMosaic::RowLevels(std::int32_t row, PlaneRecord out[3]) const {
    for (int l = 0; l < 3; ++l) {
        out[l] = m_levels[l];
        out[l].samples += static_cast<std::size_t>(row) * (kTileSide >> l) * m_levels[l].stride;
        out[l].rows = kTileSide >> l;
    }
}

// x and y stay positions in the whole mosaic, from which RunFeatures finds the sample again, while
// the three offsets count from the start of the sample's row of tiles. The candidate therefore has
// to be used with the levels RowLevels gives for row i / kMosaicColumns.
FaceCandidate SampleMosaic::RedEyeCandidateOf(std::int32_t i, std::int16_t direction) const {
    const std::int32_t column = i % kMosaicColumns;
    const FrontCandidate at = CandidateOf(i, direction);
    FaceCandidate c{at.x, at.y, 0, 0, direction, 0, 0, 0};
    // The window's corner in its row's levels: kWindowOrigin >> l rows down.
    c.offset0 = static_cast<std::int16_t>(kWindowOrigin * m_levels[0].stride + at.x);
    // Column and origin are halved separately, since the tile begins at column * (kTileSide / 2)
    // on this level.
    c.offset1 = static_cast<std::int16_t>((kWindowOrigin / 2) * m_levels[1].stride +
                                          column * (kTileSide / 2) + kWindowOrigin / 2);
    c.offset2 = static_cast<std::int16_t>((kWindowOrigin / 4) * m_levels[2].stride +
                                          column * (kTileSide / 4) + kWindowOrigin / 4);
    return c;
}

namespace {

// A sample that passed: its index in the mosaic and the score it ended with.
struct Survivor {
    std::int32_t index;
    std::int32_t score;
};

// Features 0..n-1 of a cascade run by the samples' detector over every sample from score 0:
// the samples that pass every threshold, in order, with their scores; nullopt when the
// detector refused a feature.
std::optional<std::vector<Survivor>> RunFeatures(const SampleMosaic& samples,
                                                 const std::uint8_t* types,
                                                 const std::uint8_t* records,
                                                 const std::int16_t* thresholds,
                                                 const std::int8_t* luts, std::int32_t n,
                                                 std::int32_t selector) {
    std::vector<Survivor> out;
    // A cascade without features rejects nothing.
    if (n <= 0) {
        for (std::int32_t i = 0; i < samples.count(); ++i) out.push_back({i, 0});
        return out;
    }
    // The inverse of CandidateOf. The detector leaves the survivors at the front of the list, so a
    // candidate's place there no longer tells which sample it was.
    auto indexOf = [](std::int32_t x, std::int32_t y) {
        return (y - kWindowOrigin) / kTileSide * kMosaicColumns + (x - kWindowOrigin) / kTileSide;
    };
    // Every window is scored on its own: the rows of tiles are cut into parts, each part's
    // survivors kept in order and joined in order.
    const std::int32_t rows = (samples.count() + kMosaicColumns - 1) / kMosaicColumns;
    // One list per row of tiles, though a part uses just the list of its first row. No two parts
    // share a first row, so no lock is needed, and joining the lists in order gives rising sample
    // indexes.
    std::vector<std::vector<Survivor>> parts(static_cast<std::size_t>(rows));
    std::atomic<bool> refused{false};
    const bool front = samples.arithmetic() == Arithmetic::kFront;
    ParallelFor(rows, [&](std::int32_t firstRow, std::int32_t endRow) {
        const std::int32_t first = firstRow * kMosaicColumns;
        // The last row of tiles may be partly filled; its empty places are not scored.
        const std::int32_t end = std::min(endRow * kMosaicColumns, samples.count());
        std::vector<Survivor>& kept = parts[firstRow];
        if (front) {
            // Set B's candidates address the whole mosaic.
            std::vector<FrontCandidate> items;
            for (std::int32_t i = first; i < end; ++i) items.push_back(samples.CandidateOf(i, 0));
            FrontCandidateSet set{items.data(), end - first, end - first};
            if (ApplyFaceHistNewMain2_Front(samples.levels(), 0, &set, records, thresholds, luts,
                                            types, 0, n - 1, selector) != 0) {
                refused = true;
                return;
            }
            for (std::int32_t k = 0; k < set.count; ++k)
                kept.push_back({indexOf(items[k].x, items[k].y), items[k].score});
            return;
        }
        // Set A's keep 16-bit level offsets: one row of tiles at a time.
        for (std::int32_t row = firstRow; row < endRow; ++row) {
            const std::int32_t from = row * kMosaicColumns;
            const std::int32_t to = std::min(from + kMosaicColumns, samples.count());
            std::vector<FaceCandidate> items;
            for (std::int32_t i = from; i < to; ++i)
                items.push_back(samples.RedEyeCandidateOf(i, 0));
            CandidateSet set{items.data(), to - from, to - from};
            PlaneRecord levels[3];
            samples.RowLevels(row, levels);
            if (ApplyFaceHistNewMain2(levels, 0, &set, records, thresholds, luts, types, 0, n - 1,
                                      selector) != 0) {
                refused = true;
                return;
            }
            for (std::int32_t k = 0; k < set.count; ++k)
                kept.push_back({indexOf(items[k].x, items[k].y), items[k].score});
        }
    });
    // One refusal discards the survivors of the other parts too, as a partial list would look like
    // rejected samples.
    if (refused) return std::nullopt;
    for (const std::vector<Survivor>& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace

// Runs the feature as a cascade of its own whose table maps each bin to its own number, so the
// score that comes back is the bin: a sample in bin 5 starts at 0 and ends at 5. An empty result
// stands for a feature the detector refused.
std::vector<std::uint8_t> FeatureBins(const SampleMosaic& samples, const Feature& feature) {
    std::int8_t identity[kLutEntries];
    for (int b = 0; b < kLutEntries; ++b) identity[b] = static_cast<std::int8_t>(b);
    // The lowest thresholds possible, so that samples in low bins are not rejected and each one
    // gets its bin.
    const std::int16_t passAll[2] = {INT16_MIN, INT16_MIN};
    const auto run =
        RunFeatures(samples, &feature.type, feature.record.data(), passAll, identity, 1, 0);
    // Bins are looked up by sample index later, so a list with gaps is of no use.
    if (!run || static_cast<std::int32_t>(run->size()) != samples.count()) return {};
    std::vector<std::uint8_t> bins(run->size());
    for (const Survivor& s : *run) bins[s.index] = static_cast<std::uint8_t>(s.score);
    return bins;
}

Feature NeutralFeature() {
    return {0, {}};
}

// Turns the feature clockwise by quarter turns. The record holds six x, y pairs in bytes 0 to 11
// and the level in byte 12, and the points are turned within the window as that level sees it. A
// point at 0,0 goes to side - 1,0, the move TurnTile makes with samples.
Feature TurnFeature(const Feature& feature, int quarters) {
    Feature out = feature;
    const std::int32_t side = kWindowSide >> feature.record[12];
    // Brings negative and large counts into 0..3: -1 becomes 3 turns, 5 becomes 1.
    for (int q = 0; q < ((quarters % 4) + 4) % 4; ++q) {
        for (int i = 0; i < 6; ++i) {
            const std::uint8_t x = out.record[2 * i], y = out.record[2 * i + 1];
            out.record[2 * i] = static_cast<std::uint8_t>(side - 1 - y);
            out.record[2 * i + 1] = x;
        }
        // A quarter turn makes a bar that reads left and right one that reads above and below, so
        // types 2 and 3 change places.
        if (out.type == 2 || out.type == 3) out.type = out.type == 2 ? 3 : 2;
    }
    return out;
}

// The type stays as it is: a bar of type 2 reads one sample on either side, which mirroring merely
// swaps.
Feature MirrorFeature(const Feature& feature) {
    Feature out = feature;
    const std::int32_t side = kWindowSide >> feature.record[12];
    for (int i = 0; i < 6; ++i)
        out.record[2 * i] = static_cast<std::uint8_t>(side - 1 - feature.record[2 * i]);
    return out;
}

// Tells whether windows cut from larger normalised planes may stand in for tiles normalised alone.
// One read within kCutMargin of an edge is enough for false, and MineNegatives then draws whole
// pictures instead.
bool CutReadsMatch(const std::vector<Feature>& features) {
    for (const Feature& f : features) {
        const std::int32_t level = f.record[12];
        // Place normalises level 2 from the tile itself even for a cut, so its edges are as good
        // as its middle.
        if (level >= 2) continue;
        const std::int32_t origin = kWindowOrigin >> level, side = kTileSide >> level;
        // Bars of type 2 read a sample either side, of type 3 one above and one below.
        const std::int32_t dx = f.type == 2 ? 1 : 0, dy = f.type == 3 ? 1 : 0;
        for (int i = 0; i < 6; ++i) {
            const std::int32_t x = origin + f.record[2 * i], y = origin + f.record[2 * i + 1];
            if (x - dx < kCutMargin || x + dx >= side - kCutMargin || y - dy < kCutMargin ||
                y + dy >= side - kCutMargin)
                return false;
        }
    }
    return true;
}

// Mirrors left to right, row by row: the sample in column 0 goes to column kTileSide - 1.
std::vector<std::uint8_t> MirrorTile(const std::vector<std::uint8_t>& tile) {
    std::vector<std::uint8_t> out(tile.size());
    for (std::int32_t y = 0; y < kTileSide; ++y)
        for (std::int32_t x = 0; x < kTileSide; ++x)
            out[static_cast<std::size_t>(y) * kTileSide + (kTileSide - 1 - x)] =
                tile[static_cast<std::size_t>(y) * kTileSide + x];
    return out;
}

// A clockwise quarter turn: row y becomes column kTileSide - 1 - y, so the top row ends up as the
// right-hand column. Four turns give the tile back.
std::vector<std::uint8_t> TurnTile(const std::vector<std::uint8_t>& tile) {
    std::vector<std::uint8_t> out(tile.size());
    for (std::int32_t y = 0; y < kTileSide; ++y)
        for (std::int32_t x = 0; x < kTileSide; ++x)
            out[static_cast<std::size_t>(x) * kTileSide + (kTileSide - 1 - y)] =
                tile[static_cast<std::size_t>(y) * kTileSide + x];
    return out;
}

// Draws six points scattered round a random centre, so the feature looks at one neighbourhood of
// the window. The draws are made in a fixed order of type, level, centre and points; changing it
// changes the features that a seed gives. windowSide has to be 12 or more, so that a bar on level
// 2 has room: 12 >> 2 is 3, which leaves position 1.
Feature DrawWindowFeature(render::RenderRandom& rng, std::int32_t windowSide,
                          std::int32_t reachDivisor) {
    Feature f{};
    f.type = static_cast<std::uint8_t>(rng.Below(4));
    const std::int32_t level = rng.Below(3);
    const std::int32_t side = windowSide >> level;
    f.record[12] = static_cast<std::uint8_t>(level);
    // Bars of type 2 keep one column free at either side and those of type 3 one row, so that the
    // samples beside a point are still in the window.
    const std::int32_t loX = f.type == 2 ? 1 : 0, hiX = f.type == 2 ? side - 2 : side - 1;
    const std::int32_t loY = f.type == 3 ? 1 : 0, hiY = f.type == 3 ? side - 2 : side - 1;
    // A window of 32 with divisor 4 has side 16 on level 1 and a reach of 4. On level 2 the side
    // is 8 and the reach 2, the least allowed, which keeps the points apart on small levels.
    const std::int32_t reach = std::max(2, side / reachDivisor);
    const std::int32_t cx = loX + rng.Below(hiX - loX + 1), cy = loY + rng.Below(hiY - loY + 1);
    for (int i = 0; i < 6; ++i) {
        // The offset runs from -reach to reach. Points past the border are moved onto it, so
        // border positions come up more often for centres near it.
        const std::int32_t x = std::clamp(cx + rng.Below(2 * reach + 1) - reach, loX, hiX);
        const std::int32_t y = std::clamp(cy + rng.Below(2 * reach + 1) - reach, loY, hiY);
        f.record[2 * i] = static_cast<std::uint8_t>(x);
        f.record[2 * i + 1] = static_cast<std::uint8_t>(y);
    }
    return f;
}

// Lays the cascade out as the parallel arrays the detector's calls take: one type, one record, two
// thresholds and kLutEntries table values per feature. The cascade's three lists must be of equal
// length.
FlatCascade FlattenCascade(const TrainedCascade& cascade) {
    FlatCascade flat;
    for (std::size_t f = 0; f < cascade.features.size(); ++f) {
        flat.types.push_back(cascade.features[f].type);
        flat.records.insert(flat.records.end(), cascade.features[f].record.begin(),
                            cascade.features[f].record.end());
        flat.thresholds.insert(flat.thresholds.end(), cascade.thresholds[f].begin(),
                               cascade.thresholds[f].end());
        flat.luts.insert(flat.luts.end(), cascade.luts[f].begin(), cascade.luts[f].end());
    }
    return flat;
}

// Measures how far two histograms overlap, lower being better. With each side summing to 1, equal
// histograms give 1 and histograms without a common bin give 0; 0.9, 0.1 against 0.1, 0.9 gives
// 0.3 + 0.3 = 0.6.
double PairLoss(const double* positive, const double* negative) {
    double z = 0;
    for (int b = 0; b < kLutEntries; ++b) z += std::sqrt(positive[b] * negative[b]);
    return z;
}

// Turns two histograms into the values a feature adds to the score: positive where faces outweigh
// the others, negative where they are outweighed, and 0 for a bin that neither side reaches.
std::array<std::int8_t, kLutEntries> LogRatioTable(const double* positive, const double* negative,
                                                   std::int32_t scale) {
    // Each side's weights sum to 1: half a bin's even share keeps a bin that few samples reach
    // from deciding much.
    constexpr double kSmoothing = 0.5 / kLutEntries;
    std::array<std::int8_t, kLutEntries> lut{};
    for (int b = 0; b < kLutEntries; ++b) {
        // Weights of 0.4 against 0.1 give, smoothing left aside, half of ln 4, about 0.69; at
        // scale 8 that is 5.5 and is stored as 6.
        const double h =
            std::clamp(0.5 * std::log((positive[b] + kSmoothing) / (negative[b] + kSmoothing)),
                       -kMaxLogRatio, kMaxLogRatio);
        lut[b] = static_cast<std::int8_t>(std::clamp(std::lround(h * scale), -127L, 127L));
    }
    return lut;
}

// The largest scale at which the table values of that many features cannot add up past 16 bits.
// For 1000 features 32767 / 4000 is 8.19, so the scale is 8, an entry at most 32 and the sum at
// most 32000. Short cascades stop at 31, where an entry reaches 124 and still fits a signed byte.
std::int32_t ScaleFor(std::int32_t features) {
    const double perFeature = 32767.0 / (std::max(features, 1) * kMaxLogRatio);
    return static_cast<std::int32_t>(std::clamp(std::floor(perFeature), 1.0, 127.0 / kMaxLogRatio));
}

namespace {

Feature DrawFeature(render::RenderRandom& rng) {
    return DrawWindowFeature(rng, kWindowSide, 4);
}

// The boosting's state for one set of samples, indexed like its mosaic and its bins. Samples that
// are out keep their places, so the indexes stay good; aliveCount must equal the number of set
// `alive` flags, which Apply and Reject see to.
struct Side {
    std::vector<double> weight;
    std::vector<std::int32_t> score;
    std::vector<std::uint8_t> alive;
    std::int32_t aliveCount;
};

// Equal weights, score 0 and everything in. An empty set is allowed, the divisor being at least 1.
Side StartSide(std::int32_t n) {
    return {std::vector<double>(n, 1.0 / std::max(n, 1)), std::vector<std::int32_t>(n, 0),
            std::vector<std::uint8_t>(n, 1), n};
}

// Adds up the weights of the live samples per bin. `bins` must come from the mosaic the side
// stands for.
void Histogram(const Side& side, const std::vector<std::uint8_t>& bins, double* out) {
    std::fill(out, out + kLutEntries, 0.0);
    for (std::size_t i = 0; i < bins.size(); ++i)
        if (side.alive[i]) out[bins[i]] += side.weight[i];
}

// The threshold after which the given share of all the positives the cascade started with is
// still in: positives already out count against the share, so that a cascade of any length
// keeps it (a share of the survivors at every feature would lose them all over a thousand).
// Only the part `spent` of what the share lets go may be gone so far.
std::int16_t KeepThreshold(const Side& positives, double keep, double spent) {
    std::vector<std::int32_t> scores;
    for (std::size_t i = 0; i < positives.score.size(); ++i)
        if (positives.alive[i]) scores.push_back(positives.score[i]);
    // With nobody left there is no score to cut at, and the lowest value rejects no one.
    if (scores.empty()) return INT16_MIN;
    std::sort(scores.begin(), scores.end());
    // With 1000 faces, a keep of 0.99 and half of the loss spent, 5 faces may be gone. If 3 are
    // out already, 2 more may go, and the threshold is the third lowest live score.
    const auto budget =
        static_cast<std::size_t>(std::floor((1.0 - keep) * spent * positives.score.size()));
    const std::size_t out = positives.score.size() - scores.size();
    const std::size_t drop = budget > out ? budget - out : 0;
    // Reject drops scores below the threshold and not those equal to it, so ties can leave more
    // faces in than the share asks for. The index stops at the highest score, so one live face at
    // least remains. Apply has kept the scores within 16 bits.
    return static_cast<std::int16_t>(scores[std::min(drop, scores.size() - 1)]);
}

// Adds the table to the live samples' scores as the detector does, reweights by the table's
// real value, and takes out the samples below the strict threshold.
void Apply(Side* side, const std::vector<std::uint8_t>& bins, const std::int8_t* lut, double scale,
           double sign) {
    double total = 0;
    for (std::size_t i = 0; i < bins.size(); ++i) {
        if (!side->alive[i]) continue;
        const std::int32_t s = side->score[i] + lut[bins[i]];
        // Out at once, without a weight update; the sample no longer counts in `total` either.
        if (s < kScoreFloor) {
            side->alive[i] = 0;
            --side->aliveCount;
            continue;
        }
        side->score[i] = std::min(s, kScoreCeiling);
        // `sign` is 1 for faces and -1 for negatives, so samples the table judges rightly lose
        // weight and the others gain. With an entry of 8 at scale 8 a face's weight falls to 0.37
        // of what it was, while a negative's grows 2.72 times.
        side->weight[i] *= std::exp(-sign * lut[bins[i]] / scale);
        total += side->weight[i];
    }
    // The live weights add up to 1 again. When nobody is left the total is 0 and there is nothing
    // to divide.
    if (total > 0)
        for (double& w : side->weight) w /= total;
}

// Has to follow Apply, whose new scores the threshold was cut from. The weights are left alone;
// the next Apply scales those of the remaining samples.
void Reject(Side* side, std::int16_t threshold) {
    for (std::size_t i = 0; i < side->score.size(); ++i)
        if (side->alive[i] && side->score[i] < threshold) {
            side->alive[i] = 0;
            --side->aliveCount;
        }
}

// The pool's bins on every sample of a side.
std::vector<std::vector<std::uint8_t>> PoolBins(const std::vector<Feature>& pool,
                                                const SampleMosaic& samples) {
    // One list per feature, left empty for a refused one. The threads are spread over the
    // features, so the ParallelFor inside RunFeatures stays on its own thread.
    std::vector<std::vector<std::uint8_t>> bins(pool.size());
    ParallelFor(static_cast<std::int32_t>(pool.size()), [&](std::int32_t begin, std::int32_t end) {
        for (std::int32_t k = begin; k < end; ++k) bins[k] = FeatureBins(samples, pool[k]);
    });
    return bins;
}

// After 50 and after 200 features the negatives are mined anew even if many are still in.
bool SegmentEnd(std::size_t trained) {
    return trained == 50 || trained == 200;
}

}  // namespace

// Draws n pictures, with the same result for any number of threads as long as the recipes do not
// depend on one another.
std::vector<std::vector<std::uint8_t>> DrawPictures(const NegativeSource& source, std::int32_t n) {
    std::vector<std::vector<std::uint8_t>> pictures(static_cast<std::size_t>(std::max(n, 0)));
    // std::function hands out its target only for the exact type stored, so a DeferredPictures
    // wrapped in a lambda counts as a plain source. A plain source is called one picture at a
    // time, on this thread.
    const DeferredPictures* deferred = source.target<DeferredPictures>();
    if (!deferred) {
        for (auto& picture : pictures) picture = source();
        return pictures;
    }
    std::vector<std::function<std::vector<std::uint8_t>()>> recipes;
    // The recipes are taken in order on this thread, and just the work of carrying them out is
    // shared among the threads.
    for (std::int32_t i = 0; i < n; ++i) recipes.push_back(deferred->recipe());
    ParallelFor(n, [&](std::int32_t begin, std::int32_t end) {
        for (std::int32_t i = begin; i < end; ++i) pictures[i] = recipes[i]();
    });
    return pictures;
}

// Collects up to `want` pictures that the cascade so far takes for faces, trying `tried` of them
// per batch and stopping early once it has enough. Sample i of the result has its score in
// (*scores)[i]. The first batch comes from `source`, later ones from `further` if there is one.
// Fewer than `want` come back when the batches run out.
SampleMosaic MineNegatives(const TrainedCascade& partial, const NegativeSource& source,
                           std::int32_t want, std::int32_t tried, std::vector<std::int32_t>* scores,
                           Arithmetic arithmetic, std::int32_t batches,
                           const NegativeSource& further) {
    const auto n = static_cast<std::int32_t>(partial.features.size());
    const FlatCascade flat = FlattenCascade(partial);
    tried = std::clamp(tried, 0, kMaxSamples);  // what one mosaic holds
    // Windows cut from normalised planes score as their own tiles do when the cascade reads no
    // level-0 or level-1 sample near a tile's edge, which a window feature never does.
    const bool cutsMatch = CutReadsMatch(partial.features);
    std::vector<std::vector<std::uint8_t>> found;
    scores->clear();
    // One mosaic for every batch: its planes are written anew by each batch's samples.
    SampleMosaic batch(tried, arithmetic);
    for (std::int32_t b = 0; b < std::max(batches, 1) && std::int32_t(found.size()) < want; ++b) {
        // Without this the second batch would find the mosaic full and add nothing.
        batch.Clear();
        const NegativeSource& from = b > 0 && further ? further : source;
        std::vector<std::vector<std::uint8_t>> pictures;
        std::vector<PrenormalisedCut> cuts;
        const PrenormalisedWindows* windows = from.target<PrenormalisedWindows>();
        if (windows && cutsMatch) {
            // Only the windows kept are copied out.
            cuts.resize(static_cast<std::size_t>(tried));
            // Cuts are fetched in order on this thread. They hold pointers, so what they point to
            // must last until Tile has copied this batch's survivors.
            for (PrenormalisedCut& cut : cuts) cut = windows->next();
            batch.AddAllCuts(cuts);
        } else {
            pictures = DrawPictures(from, tried);
            batch.AddAll(pictures);
        }
        const auto run = RunFeatures(batch, flat.types.data(), flat.records.data(),
                                     flat.thresholds.data(), flat.luts.data(), n, 1);
        // A batch with a refused feature yields nothing, instead of letting unjudged pictures
        // through.
        const std::vector<Survivor> passed = run ? *run : std::vector<Survivor>{};
        for (std::size_t k = 0; k < passed.size() && std::int32_t(found.size()) < want; ++k) {
            const std::int32_t i = passed[k].index;
            // An index passes once at most, so its picture can be moved out. An empty `cuts` means
            // that the batch was drawn as whole pictures.
            found.push_back(cuts.empty() ? std::move(pictures[i]) : cuts[i].Tile());
            scores->push_back(passed[k].score);
        }
    }
    // The tiles are normalised anew from their grey samples, which also fills the edges that a cut
    // leaves out.
    SampleMosaic kept(std::max(static_cast<std::int32_t>(found.size()), 1), arithmetic);
    for (const auto& picture : found) kept.Add(picture.data());
    return kept;
}

// Draws all n pictures once and packs them one after another, so that repeated minings need not
// render them again. The source must give whole packed tiles, or later pictures would not start
// where they are expected.
NegativePool::NegativePool(const NegativeSource& source, std::int32_t n, const Progress& progress) {
    // Drawing in chunks keeps at most this many separate pictures in memory beside the packed
    // ones; 100000 pictures come as 40000, 40000 and 20000.
    constexpr std::int32_t kChunk = 40000;
    const std::size_t side = kTileSide * kTileSide;
    m_pictures.reserve(static_cast<std::size_t>(std::max(n, 0)) * side);
    while (m_count < n) {
        const std::int32_t part = std::min(kChunk, n - m_count);
        for (const auto& picture : DrawPictures(source, part))
            m_pictures.insert(m_pictures.end(), picture.begin(), picture.end());
        m_count += part;
        if (progress && (m_count % (10 * kChunk) == 0 || m_count == n))
            progress("drew " + std::to_string(m_count) + " of " + std::to_string(n) +
                     " pictures of the minings' pool");
    }
}

// Starts with the whole pool still in. The pool is held by pointer and has to outlive this object.
PoolMining::PoolMining(const NegativePool& pool) : m_pool(&pool), m_in(pool.count()) {
    for (std::int32_t i = 0; i < pool.count(); ++i) m_in[i] = i;
}

// Runs the cascade over the pictures still in and hands out the first `want` that pass. Rejected
// pictures are dropped for good, so `partial` must be the cascade of the last call with features
// added to its end: what failed before would fail again. Later calls have fewer pictures to score.
SampleMosaic PoolMining::Mine(const TrainedCascade& partial, std::int32_t want,
                              Arithmetic arithmetic, std::vector<std::int32_t>* scores) {
    const FlatCascade flat = FlattenCascade(partial);
    const auto n = static_cast<std::int32_t>(partial.features.size());
    std::vector<std::int32_t> still, taken;
    scores->clear();
    SampleMosaic batch(std::min(left(), kMaxSamples), arithmetic);
    // Goes through the pictures in blocks of what one mosaic can hold.
    for (std::size_t done = 0; done < m_in.size(); done += kMaxSamples) {
        const std::size_t end = std::min(m_in.size(), done + kMaxSamples);
        std::vector<const std::uint8_t*> pictures;
        for (std::size_t k = done; k < end; ++k) pictures.push_back(m_pool->picture(m_in[k]));
        batch.Clear();
        batch.AddAll(pictures);
        const auto run = RunFeatures(batch, flat.types.data(), flat.records.data(),
                                     flat.thresholds.data(), flat.luts.data(), n, 1);
        if (!run) return SampleMosaic(1, arithmetic);  // a refused feature rejects nothing
        for (const Survivor& s : *run) {
            // The index counts within the block: `done` leads to the entry of m_in, which names
            // the picture in the pool.
            const std::int32_t picture = m_in[done + s.index];
            if (static_cast<std::int32_t>(taken.size()) < want) {
                taken.push_back(picture);
                scores->push_back(s.score);
            } else {
                // Passed but not wanted now, so it stays for the next mining. Taken pictures do
                // not, which keeps one from being handed out twice.
                still.push_back(picture);
            }
        }
    }
    m_in = std::move(still);
    SampleMosaic kept(std::max(static_cast<std::int32_t>(taken.size()), 1), arithmetic);
    for (const std::int32_t picture : taken) kept.Add(m_pool->picture(picture));
    return kept;
}

// Runs up to settings.features rounds and returns the features, tables and threshold pairs in the
// order they were chosen. It ends sooner when the faces or the negatives run out or a mining finds
// too little. Without `mine` the given negatives are all it has, and picturePool is not used.
TrainedCascade TrainCascade(const SampleMosaic& positives, const SampleMosaic& negatives,
                            const BoostSettings& settings, const Progress& progress,
                            const NegativeSource& mine, std::int32_t mineBatches,
                            const NegativeSource& mineFurther, const NegativePool* picturePool,
                            const SampleMosaic* heldBack) {
    render::RenderRandom rng(settings.seed);
    std::vector<Feature> pool;
    std::vector<std::vector<std::uint8_t>> posBins, negBins;
    while (static_cast<std::int32_t>(pool.size()) < settings.pool) {
        // The features still wanted are drawn in order and their bins computed together; one
        // that the detector refuses is left out and another drawn after the rest.
        std::vector<Feature> drawn;
        while (static_cast<std::int32_t>(pool.size() + drawn.size()) < settings.pool)
            drawn.push_back(DrawFeature(rng));
        auto p = PoolBins(drawn, positives), n = PoolBins(drawn, negatives);
        for (std::size_t k = 0; k < drawn.size(); ++k) {
            // Both sides need the bins, so a feature refused on either is left out.
            if (p[k].empty() || n[k].empty()) continue;
            pool.push_back(drawn[k]);
            posBins.push_back(std::move(p[k]));
            negBins.push_back(std::move(n[k]));
        }
    }
    Side pos = StartSide(positives.count()), neg = StartSide(negatives.count());
    // The tables are fitted to the training faces, which therefore score higher than new ones:
    // thresholds set on faces the boosting never saw keep the share they promise of new faces.
    if (heldBack && heldBack->count() == 0) heldBack = nullptr;
    std::vector<std::vector<std::uint8_t>> heldBins;
    if (heldBack) heldBins = PoolBins(pool, *heldBack);
    Side held = StartSide(heldBack ? heldBack->count() : 0);
    // A reference, so each round's thresholds see the scores just updated, whichever set it names.
    const Side& thresholdFaces = heldBack ? held : pos;
    const double scale = settings.scale;
    TrainedCascade out;
    std::optional<SampleMosaic> mined, previous;
    std::optional<PoolMining> pooled;
    if (picturePool && picturePool->count() > 0 && mine) pooled.emplace(*picturePool);
    for (std::int32_t round = 0; round < settings.features && pos.aliveCount > 0 && !pool.empty();
         ++round) {
        // Few: a quarter or less of the set that the last mining (or the caller) gave.
        const bool few = neg.aliveCount <= static_cast<std::int32_t>(neg.score.size()) / 4;
        // Round 0 is left out, as a cascade without features would take any window for a face.
        if (mine && round > 0 && (few || SegmentEnd(out.features.size()))) {
            std::vector<std::int32_t> scores;
            // Eight windows are tried for each negative wanted, up to what one mosaic holds.
            const std::int32_t tried = std::min(8 * negatives.count(), kMaxSamples);
            // The set trained on so far, whose survivors may stay.
            if (mined) previous = std::move(mined);
            std::string fromPool;
            if (pooled) {
                // Half at most from the pool, so that the mosaics' pictures stay in the training.
                mined = pooled->Mine(out, negatives.count() / 2, negatives.arithmetic(), &scores);
                fromPool = " (" + std::to_string(scores.size()) + " from the pool, " +
                           std::to_string(pooled->left()) + " of its pictures still in)";
                std::vector<std::int32_t> mosaicScores;
                const SampleMosaic fromMosaics = MineNegatives(
                    out, mine, negatives.count() - mined->count(), tried, &mosaicScores,
                    negatives.arithmetic(), mineBatches, mineFurther);
                SampleMosaic joined(mined->count() + fromMosaics.count(), negatives.arithmetic());
                joined.AddAllFrom(*mined);
                joined.AddAllFrom(fromMosaics);
                // Scores are joined in the order of the samples, the pool's first, because they
                // are matched by index.
                scores.insert(scores.end(), mosaicScores.begin(), mosaicScores.end());
                mined = std::move(joined);
            } else {
                mined = MineNegatives(out, mine, negatives.count(), tried, &scores,
                                      negatives.arithmetic(), mineBatches, mineFurther);
            }
            if (progress)
                progress("re-mined " + std::to_string(scores.size()) + " negatives" + fromPool +
                         " from " +
                         (mineBatches > 1 ? "up to " + std::to_string(mineBatches) + " x " : "") +
                         std::to_string(tried) + " windows");
            // A handful of windows would only teach the cascade those windows: the source has
            // nothing left that the cascade takes for a face.
            if (static_cast<std::int32_t>(scores.size()) < std::max(negatives.count() / 100, 1))
                break;
            if (settings.keepSurvivors && neg.aliveCount > 0) {
                // Those still in first, then the new ones.
                const SampleMosaic& before = previous ? *previous : negatives;
                SampleMosaic joined(neg.aliveCount + mined->count(), negatives.arithmetic());
                std::vector<std::int32_t> joinedScores;
                for (std::int32_t i = 0; i < before.count(); ++i)
                    if (neg.alive[i]) {
                        joined.AddFrom(before, i);
                        joinedScores.push_back(neg.score[i]);
                    }
                joined.AddAllFrom(*mined);
                joinedScores.insert(joinedScores.end(), scores.begin(), scores.end());
                mined = std::move(joined);
                scores = std::move(joinedScores);
                if (progress)
                    progress("kept " + std::to_string(neg.aliveCount) +
                             " negatives still in beside them");
            }
            previous.reset();
            // The old bins belong to samples that are no longer in the set.
            negBins = PoolBins(pool, *mined);
            // The new set starts with equal weights but not from score 0: its samples have been
            // through the features so far, and the next thresholds apply to the running sum.
            neg = StartSide(static_cast<std::int32_t>(scores.size()));
            neg.score = scores;
        }
        // Nothing is left to tell the faces from, so further features could not be fitted.
        if (neg.aliveCount == 0) break;
        // Both sides weigh one half, so the smoothing means the same in every round.
        std::vector<double> losses(pool.size());
        ParallelFor(static_cast<std::int32_t>(pool.size()), [&](std::int32_t begin,
                                                                 std::int32_t end) {
            double wp[kLutEntries], wn[kLutEntries];
            for (std::int32_t k = begin; k < end; ++k) {
                Histogram(pos, posBins[k], wp);
                Histogram(neg, negBins[k], wn);
                losses[k] = PairLoss(wp, wn);
            }
        });
        // The first of the lowest losses, as one thread would choose.
        double bestZ = 1e300;
        std::size_t best = 0;
        for (std::size_t k = 0; k < pool.size(); ++k)
            if (losses[k] < bestZ) {
                bestZ = losses[k];
                best = k;
            }
        double bestP[kLutEntries], bestN[kLutEntries];
        Histogram(pos, posBins[best], bestP);
        Histogram(neg, negBins[best], bestN);
        const std::array<std::int8_t, kLutEntries> lut =
            LogRatioTable(bestP, bestN, settings.scale);
        // The table was made from the weights before this step. The scores have to move before the
        // thresholds are cut, and the held-back faces go through the same table as the rest.
        Apply(&pos, posBins[best], lut.data(), scale, 1.0);
        Apply(&neg, negBins[best], lut.data(), scale, -1.0);
        if (heldBack) Apply(&held, heldBins[best], lut.data(), scale, 1.0);
        // With spreadOver at 200 the 50th feature may have used up a quarter of the permitted
        // loss, and from the 200th on all of it may be gone. Zero or less permits the whole loss
        // at once.
        const double spent =
            settings.spreadOver > 0 ? std::min(1.0, (round + 1.0) / settings.spreadOver) : 1.0;
        // Both thresholds are cut from the same scores, before anyone is rejected. The training
        // itself rejects by the strict one; the lenient one is just stored with it.
        const std::int16_t lenient = KeepThreshold(thresholdFaces, settings.keepLenient, spent);
        const std::int16_t strict = KeepThreshold(thresholdFaces, settings.keep, spent);
        Reject(&pos, strict);
        Reject(&neg, strict);
        // Held-back faces that fall out here count against the share in the next round. Without
        // held-back faces the side is empty and this does nothing.
        Reject(&held, strict);
        // The feature stays in the pool and can be chosen again in a later round.
        out.features.push_back(pool[best]);
        out.luts.push_back(lut);
        out.thresholds.push_back({lenient, strict});
        if (progress) {
            char line[160];
            // The loss is printed as twice the value compared, so 2 stands for sides that cannot
            // be told apart.
            std::snprintf(line, sizeof line,
                          "feature %d: type %d level %d, loss %.4f, positives in %d, negatives in "
                          "%d",
                          static_cast<int>(round + 1), pool[best].type, pool[best].record[12],
                          2 * bestZ, static_cast<int>(pos.aliveCount),
                          static_cast<int>(neg.aliveCount));
            std::string text = line;
            if (heldBack) text += ", held-back faces in " + std::to_string(held.aliveCount);
            progress(text);
        }
    }
    return out;
}

}  // namespace irisweep::train
