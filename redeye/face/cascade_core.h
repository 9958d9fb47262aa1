// The cascade machinery that model sets A and B share, written once over a traits class that
// says where the sets differ: the candidate record and its level offsets, the type-1 and bar
// quantisation, what an unknown feature type does, and the conversion's tables and limits.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

#include "face/face_cascade.h"
#include "kernel/loops/cpu_features.h"

namespace irisweep::cascade {

constexpr std::int32_t kScoreCeiling = 32512;
constexpr std::int32_t kScoreFloor = -32768;
constexpr int kRecordBytes = 13;
constexpr int kLutEntries = 128;

struct Points {
    const std::uint8_t* p[6];
};

// The three quantised values of a feature of type 0 to 3 at its six points, point k being
// at(k).
template <typename Traits, std::uint32_t Type, typename At>
inline std::uint32_t FeatureCodeOf(At at, std::int32_t stride) {
    std::int32_t a = 0, b = 0, c = 0;
    if constexpr (Type == 0) {
        a = FaceQuantise((at(0)[0] - at(1)[0]) >> 3);
        b = FaceQuantise((at(2)[0] - at(3)[0]) >> 3);
        c = FaceQuantise((at(4)[0] - at(5)[0]) >> 3);
    } else if constexpr (Type == 1) {
        a = Traits::TypeOne(at(0)[0], at(1)[0], at(2)[0]);
        b = Traits::TypeOne(at(0)[0], at(3)[0], at(4)[0]);
        c = Traits::TypeOne(at(5)[0], at(1)[0], at(3)[0]);
    } else {
        const std::int32_t step = Type == 2 ? 1 : stride;
        auto bar = [=](const std::uint8_t* q) { return q[-step] + q[0] + q[step]; };
        a = Traits::Bar(bar(at(0)) - bar(at(1)));
        b = Traits::Bar(bar(at(2)) - bar(at(3)));
        c = Traits::Bar(bar(at(4)) - bar(at(5)));
    }
    return kFaceCodeTable[a * 64 + b * 8 + c];
}

template <typename Traits>
inline std::uint32_t FeatureCode(std::uint32_t type, const Points& points, std::int32_t stride) {
    auto at = [&points](int k) { return points.p[k]; };
    switch (type) {
        case 0:
            return FeatureCodeOf<Traits, 0>(at, stride);
        case 1:
            return FeatureCodeOf<Traits, 1>(at, stride);
        case 2:
            return FeatureCodeOf<Traits, 2>(at, stride);
        default:
            return FeatureCodeOf<Traits, 3>(at, stride);
    }
}

// The feature's six points at its level, relative to a window's origin.
inline void FeaturePoints(const std::uint8_t* record, std::int32_t stride,
                          std::int32_t offsets[6]) {
    for (int i = 0; i < 6; ++i) offsets[i] = record[2 * i] + record[2 * i + 1] * stride;
}

// A pyramid level's 16-bit planes for the summed form, each laid out as the level's samples:
// the samples, the sums of each sample with its neighbours before and after it in memory
// (i - 1, i, i + 1, the step of a type-2 bar) and with those a line above and below (the step
// of a type-3 bar). A neighbour outside the level counts 0; no feature of a window inside the
// level reads such a sum.
// The block the planes lie in holds 2 kGridLanes values more than they need: a grid row's loads
// (SummedGridIndices_AVX2) may reach past the last plane.
struct SummedLevel {
    const std::int16_t* plane[3];
};

// The candidates of a grid row the fast code index loop takes at once.
constexpr std::int32_t kGridLanes = 16;

// What makes the summed planes, sixteen values at a time, for processors with AVX2: samples
// 0..n - 1 widened to 16 bits, and the sums s[i - step] + s[i] + s[i + step] for i in
// first..end - 1.
void WidenSamples_AVX2(const std::uint8_t* s, std::int32_t n, std::int16_t* out);
void SumThree_AVX2(const std::uint8_t* s, std::int32_t step, std::int32_t first, std::int32_t end,
                   std::int16_t* sum);

// How the windows of a grid row of step 2 at level 0 lie at a feature's level: two columns apart
// (level 0), side by side (level 1), or two by two on a column (level 2; shifted: the first window
// alone on its column).
enum class GridSpread { kEverySecond, kSideBySide, kTwoByTwo, kTwoByTwoShifted };

// The code index a * 64 + b * 8 + c of a summed feature at the windows of grid rows 0..rows - 1,
// kGridLanes windows a row: point k of row r's first window at base[k] + rowOffsets[r], the
// others as spread says, each value quantised as the number of the seven steps it reaches (step
// k less one in every lane of below[k], SummedStepLanes). Row r is written at out + r * columns,
// kGridLanes values of which those beyond columns are overwritten by the next row or left over.
// For processors with AVX2 (HasKernelAVX2).
void SummedGridIndices_AVX2(const std::int16_t* const base[6], const std::int32_t* rowOffsets,
                            std::int32_t rows, std::int32_t columns, GridSpread spread,
                            bool centred, const std::int16_t (*below)[kGridLanes],
                            std::int16_t* out);

// Where the six points of a feature record (x, y of each, in its first twelve bytes) lie in a
// plane of the given stride (at most INT16_MAX) for the window at offset 0: plane + x + y stride.
// For processors with AVX2 (HasKernelAVX2).
void PlacePoints_AVX2(const std::uint8_t* record, std::int32_t stride, const std::int16_t* plane,
                      const std::int16_t* at[6]);

struct SeedGrid;

// The levels a stage reads (base + 0..2) and, where the caller made them, their summed planes,
// and where the caller keeps it, the grid of a set whose every evaluation starts from the same
// candidates' places (seedGrid).
struct StageLevels {
    const PlaneRecord* planes;
    const SummedLevel* summed = nullptr;
    SeedGrid* seedGrid = nullptr;
};

// A feature made ready for the levels of one evaluation: its points as offsets from a window's
// origin at its level, and its level's stride (the step of a type-3 bar).
struct PreparedFeature {
    std::int32_t offsets[6];
    std::int32_t stride;
    std::int32_t threshold;
    const std::int8_t* lut;
    std::uint8_t type;
    std::uint8_t level;
};

// The reach of a summed value: the difference of two bar sums of 8-bit samples.
constexpr std::int32_t kSummedReach = 3 * 255;

// The quantisers of the summed form by feature type, indexed by the sum + kSummedReach: for
// traits whose three values are each a quantisation of P[a] + P[c] - 2 P[b] alone, P the
// feature's plane. Type 0 reads the samples with b = c (the difference of two samples), types 2
// and 3 their bar sums likewise, type 1 the samples with b the centre. One form for the four
// types, a bar's value costing two reads instead of six.
template <typename Traits>
const std::uint8_t* const* SummedQuantisers() {
    static const auto tables = [] {
        std::array<std::array<std::uint8_t, 2 * kSummedReach + 1>, 4> t{};
        for (std::int32_t d = -kSummedReach; d <= kSummedReach; ++d) {
            const std::size_t at = static_cast<std::size_t>(d + kSummedReach);
            if (d >= -255 && d <= 255) t[0][at] = FaceQuantise(d >> 3);
            if (d >= -510 && d <= 510)
                t[1][at] = static_cast<std::uint8_t>(Traits::TypeOne(0, d, 0));
            t[2][at] = t[3][at] = static_cast<std::uint8_t>(Traits::Bar(d));
        }
        return t;
    }();
    static const std::uint8_t* const centres[4] = {
        tables[0].data() + kSummedReach, tables[1].data() + kSummedReach,
        tables[2].data() + kSummedReach, tables[3].data() + kSummedReach};
    return centres;
}

// Each type's quantiser as steps: over the sums a feature of the type reaches, the smallest sum
// whose quantised value is at least k, for k = 1..7 (one past the reach where none is), so that
// the value of a sum is the number of steps it reaches. nullptr for a type whose quantiser does
// not rise in steps from 0 to at most 7.
template <typename Traits>
const std::int16_t* SummedSteps(std::uint32_t type) {
    struct Steps {
        std::int16_t at[4][7];
        bool rising[4];
    };
    static const Steps steps = [] {
        Steps out{};
        const std::int32_t reach[4] = {255, 2 * 255, kSummedReach, kSummedReach};
        for (int t = 0; t < 4; ++t) {
            const std::uint8_t* q = SummedQuantisers<Traits>()[t];
            out.rising[t] = true;
            for (std::int32_t k = 1; k <= 7; ++k) {
                std::int32_t d = -reach[t];
                while (d <= reach[t] && q[d] < k) ++d;
                out.at[t][k - 1] = static_cast<std::int16_t>(d);
            }
            for (std::int32_t d = -reach[t]; d <= reach[t]; ++d) {
                std::int32_t reached = 0;
                for (std::int16_t step : out.at[t]) reached += d >= step;
                out.rising[t] = out.rising[t] && q[d] == reached;
            }
        }
        return out;
    }();
    return steps.rising[type] ? steps.at[type] : nullptr;
}

// Each type's steps less one, kGridLanes times each: the operands of a grid row's comparisons
// (a value reaches step k when it is above step k less one). nullptr where SummedSteps is.
template <typename Traits>
const std::int16_t (*SummedStepLanes(std::uint32_t type))[kGridLanes] {
    struct Lanes {
        alignas(32) std::int16_t below[4][7][kGridLanes];
    };
    static const Lanes lanes = [] {
        Lanes out{};
        for (std::uint32_t t = 0; t < 4; ++t)
            if (const std::int16_t* at = SummedSteps<Traits>(t))
                for (int k = 0; k < 7; ++k)
                    std::fill_n(out.below[t][k], kGridLanes, static_cast<std::int16_t>(at[k] - 1));
        return out;
    }();
    return SummedSteps<Traits>(type) ? lanes.below[type] : nullptr;
}

// The features made ready together: a block on the stack.
constexpr std::int32_t kPreparedBlock = 64;

// The code of a prepared feature at a window of its level.
template <typename Traits>
inline std::uint32_t PreparedCode(const PreparedFeature& feature, const std::uint8_t* window) {
    auto at = [window, &feature](int k) { return window + feature.offsets[k]; };
    switch (feature.type) {
        case 0:
            return FeatureCodeOf<Traits, 0>(at, feature.stride);
        case 1:
            return FeatureCodeOf<Traits, 1>(at, feature.stride);
        case 2:
            return FeatureCodeOf<Traits, 2>(at, feature.stride);
        default:
            return FeatureCodeOf<Traits, 3>(at, feature.stride);
    }
}

// Features 0..n - 1 on every candidate of the set, one candidate at a time: each feature's
// look-up value added, a candidate dropped at the first feature it fails, survivors kept in
// order. A candidate's walk does not depend on the others, so this leaves the set as evaluating
// feature by feature over the whole set would, and a dropped candidate costs nothing after its
// last feature. code(feature, windows) gives a feature's code at the candidate whose windows'
// offsets at levels 0..2 windows holds.
template <typename Traits, typename Set, typename Feature, typename Code>
void WalkCandidates(const PlaneRecord* planes, const Feature* features, std::int32_t n, Set* set,
                    Code code) {
    std::int32_t kept = 0;
    for (std::int32_t i = 0; i < set->count; ++i) {
        auto candidate = set->items[i];
        const std::int32_t windows[3] = {Traits::Offset(candidate, 0, planes[0].stride),
                                         Traits::Offset(candidate, 1, planes[1].stride),
                                         Traits::Offset(candidate, 2, planes[2].stride)};
        std::int32_t score = candidate.score;
        std::int32_t f = 0;
        for (; f < n; ++f) {
            const Feature& feature = features[f];
            score += feature.lut[code(feature, windows)];
            if (score < kScoreFloor || score < feature.threshold) break;
            score = std::min(score, kScoreCeiling);
        }
        if (f < n) continue;
        candidate.score = static_cast<std::int16_t>(score);
        set->items[kept++] = candidate;
    }
    set->count = kept;
}

// The candidates a summed block takes at a time: their window offsets, scores and the list of
// those still standing fit on the stack.
constexpr std::int32_t kSummedChunk = 256;

// A feature made ready for the summed planes of one evaluation: its quantiser and look-up
// table, and where its points lie in its plane for the window at offset 0 (a window at offset w
// reads them w further on). Its three values are the differences of point pairs (0, 1), (2, 3),
// (4, 5), or for a centred feature (type 1) the sums of points 1 and 2 and of 3 and 4 about
// centre 0 and of 1 and 3 about centre 5.
struct SummedFeature {
    const std::int16_t* at[6];  // point k of the window at offset 0
    const std::uint8_t* quantiser;
    const std::int8_t* lut;
    std::int32_t threshold;                   // at least kScoreFloor: a score below both drops out
    const std::int16_t (*steps)[kGridLanes];  // SummedStepLanes of its type
    std::uint8_t level;
    bool centred;
};

// The code index a * 64 + b * 8 + c of a summed feature whose points p[k] lie in its plane for
// the window at offset 0, at the window at offset w.
template <bool Centred>
inline __attribute__((always_inline)) std::uint32_t SummedIndexOf(const std::int16_t* const* p,
                                                                  const std::uint8_t* quantiser,
                                                                  std::intptr_t w) {
    std::uint32_t a, b, c;
    if constexpr (Centred) {
        const std::intptr_t centre = 2 * std::intptr_t{p[0][w]}, v1 = p[1][w], v3 = p[3][w];
        a = quantiser[v1 + p[2][w] - centre];
        b = quantiser[v3 + p[4][w] - centre];
        c = quantiser[v1 + v3 - 2 * std::intptr_t{p[5][w]}];
    } else {
        a = quantiser[std::intptr_t{p[0][w]} - p[1][w]];
        b = quantiser[std::intptr_t{p[2][w]} - p[3][w]];
        c = quantiser[std::intptr_t{p[4][w]} - p[5][w]];
    }
    return a * 64 + b * 8 + c;
}

// One summed feature on the candidates standing[0..alive - 1] of a chunk, whose window offsets
// at the feature's level windows holds: each one's look-up value added, the list of those that
// pass rewritten in place. A candidate is written to the list and the count moves on only when
// it passes, so the walk has no branch that depends on the data. The new count.
template <bool Centred>
inline __attribute__((always_inline)) std::int32_t WalkSummedFeature(const SummedFeature& feature,
                                                                     const std::int32_t* windows,
                                                                     std::int32_t* scores,
                                                                     std::int32_t* standing,
                                                                     std::int32_t alive) {
    const std::int16_t* p[6];
    for (int k = 0; k < 6; ++k) p[k] = feature.at[k];
    const std::uint8_t* quantiser = feature.quantiser;
    const std::int8_t* lut = feature.lut;
    const std::int32_t threshold = feature.threshold;
    std::int32_t next = 0;
    for (std::int32_t k = 0; k < alive; ++k) {
        const std::int32_t j = standing[k];
        const std::int32_t score =
            scores[j] + lut[kFaceCodeTable[SummedIndexOf<Centred>(p, quantiser, windows[j])]];
        scores[j] = std::min(score, kScoreCeiling);
        standing[next] = j;
        next += score >= threshold;
    }
    return next;
}

// Below this many standing candidates a chunk is walked candidate by candidate.
constexpr std::int32_t kWalkByCandidate = 12;

// The code index of a summed feature at the window at offset w of its plane.
inline __attribute__((always_inline)) std::uint32_t SummedIndex(const SummedFeature& feature,
                                                                std::intptr_t w) {
    return feature.centred ? SummedIndexOf<true>(feature.at, feature.quantiser, w)
                           : SummedIndexOf<false>(feature.at, feature.quantiser, w);
}

// One candidate's walk over the summed features f..*end - 1 of a block, its window offsets at
// levels 0..2 in windows: each feature's look-up value added to *score until one fails. Each
// feature is made ready by isReady(g) before it is read (false where the model data cannot
// evaluate it: *end becomes g). Whether the candidate passed them all. Walking one candidate
// through its features keeps its score in a register and leaves one branch a feature that fails
// only once, which is cheaper than a feature over a short list of candidates.
template <typename IsReady>
inline __attribute__((always_inline)) bool WalkSummedCandidate(const SummedFeature* block,
                                                               std::int32_t f, std::int32_t* end,
                                                               IsReady isReady,
                                                               const std::intptr_t windows[3],
                                                               std::int32_t* score) {
    std::int32_t s = *score;
    for (; f < *end; ++f) {
        if (!isReady(f)) {
            *end = f;
            break;
        }
        const SummedFeature& feature = block[f];
        s += feature.lut[kFaceCodeTable[SummedIndex(feature, windows[feature.level])]];
        if (s < feature.threshold) return false;
        s = std::min(s, kScoreCeiling);
    }
    *score = s;
    return true;
}

// One summed feature on candidates 0..m - 1 of a chunk held by flags instead of a list, each
// candidate's code index given at indices[j]: those whose live[j] is set have their look-up
// value added and keep the flag when they pass. scores and live hold m values rounded up to a
// multiple of 8, live 0 beyond m. The count of those that still stand. For processors with AVX2.
std::int32_t StepGridFeature_AVX2(const std::int8_t* lut, std::int32_t threshold,
                                  const std::int16_t* indices, std::int32_t m, std::int32_t* scores,
                                  std::int32_t* live);

// The list of the candidates whose flag is set, in order; their count.
inline std::int32_t StandingOf(const std::int32_t* live, std::int32_t m, std::int32_t* standing) {
    std::int32_t next = 0;
    for (std::int32_t j = 0; j < m; ++j) {
        standing[next] = j;
        next += live[j] != 0;
    }
    return next;
}

// A chunk of candidates that lie on rows of a grid of step 2: candidate r * columns + i at
// x = x + 2 i, y = y[r] of level 0.
struct SummedGrid {
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    std::int32_t x = 0;
    std::int32_t y[kSummedChunk];
    std::int32_t rowOffsets[3][kSummedChunk];  // by level: row r's offset there (PlaceRows)
};

// The grid's row offsets at levels 0..2 of strides planes[level].stride.
inline void PlaceRows(const PlaneRecord* planes, SummedGrid* grid) {
    for (std::uint32_t level = 0; level < 3; ++level)
        for (std::int32_t r = 0; r < grid->rows; ++r)
            grid->rowOffsets[level][r] = (grid->y[r] >> level) * planes[level].stride;
}

// Whether the candidates 0..count - 1 of a set make such a grid of rows of at most kGridLanes.
template <typename Set>
bool FindSummedGrid(const Set& set, std::int32_t count, SummedGrid* grid) {
    if (count < 1) return false;
    const auto* c = set.items;
    std::int32_t columns = 1;
    while (columns < count && columns < kGridLanes && c[columns].y == c[0].y &&
           c[columns].x == c[0].x + 2 * columns)
        ++columns;
    if (count % columns != 0) return false;
    grid->rows = count / columns;
    grid->columns = columns;
    grid->x = c[0].x;
    for (std::int32_t r = 0; r < grid->rows; ++r) {
        grid->y[r] = c[r * columns].y;
        for (std::int32_t i = 0; i < columns; ++i) {
            const auto& candidate = c[r * columns + i];
            if (candidate.y != grid->y[r] || candidate.x != grid->x + 2 * i) return false;
        }
    }
    return true;
}

// The code indices of a summed feature at every candidate of a grid chunk (its rows placed),
// many windows at a time: false where its quantiser has no steps (the caller then walks the
// feature candidate by candidate).
inline bool SummedGridIndices(const SummedFeature& feature, const SummedGrid& grid,
                              std::int16_t* indices) {
    if (!feature.steps) return false;
    const std::int32_t level = feature.level;
    const std::int32_t across = grid.x >> level;  // the first window's column at the level
    const GridSpread spread = level == 0          ? GridSpread::kEverySecond
                              : level == 1        ? GridSpread::kSideBySide
                              : (grid.x >> 1) & 1 ? GridSpread::kTwoByTwoShifted
                                                  : GridSpread::kTwoByTwo;
    const std::int16_t* base[6];
    for (int k = 0; k < 6; ++k) base[k] = feature.at[k] + across;
    SummedGridIndices_AVX2(base, grid.rowOffsets[level], grid.rows, grid.columns, spread,
                           feature.centred, feature.steps, indices);
    return true;
}

// A seed grid found once for the evaluations that start from the same candidates' places (the
// direction choice's): whether the set lies on one (known, on) and its windows' offsets, placed
// once they are needed.
struct SeedGrid {
    bool known = false;
    bool on = false;
    bool placed = false;
    std::int32_t count = 0;
    SummedGrid grid;
    std::int32_t windows[3][kSummedChunk];
};

// Features first..last on every candidate of the set from the levels' summed planes, as
// EvaluateFeatures gives them: feature by feature over chunks of candidates kept as tables
// (window offsets by level, scores) with a list of those still standing, a block of features at
// a time. A feature is made ready when a candidate first reaches it, so a block whose candidates
// all drop early costs nothing for the features behind them; a feature the model data cannot
// evaluate is met only by candidates that reach it. Survivors keep their order.
template <typename Traits, typename Set>
std::int32_t EvaluateSummed(const StageLevels& levels, Set* set, const std::uint8_t* records,
                            const std::int16_t* thresholds, const std::int8_t* luts,
                            const std::uint8_t* types, std::int32_t first, std::int32_t last,
                            std::int32_t selector) {
    const PlaneRecord* planes = levels.planes;
    const std::uint8_t* const* quantisers = SummedQuantisers<Traits>();
    const std::int16_t(*const steps[4])[kGridLanes] = {
        SummedStepLanes<Traits>(0), SummedStepLanes<Traits>(1), SummedStepLanes<Traits>(2),
        SummedStepLanes<Traits>(3)};
    // By feature type and level: the summed plane its values read.
    const std::int16_t* planeOf[4][3];
    for (std::uint32_t type = 0; type < 4; ++type)
        for (std::uint32_t level = 0; level < 3; ++level)
            planeOf[type][level] = levels.summed[level].plane[type < 2 ? 0 : type - 1];
    SummedFeature block[kPreparedBlock];
    std::int32_t windows[3][kSummedChunk];
    std::int32_t scores[kSummedChunk + 8];
    std::int32_t standing[kSummedChunk];
    const bool fast = HasKernelAVX2() != 0;
    auto prepare = [&](SummedFeature* feature, std::int32_t f) {
        const std::uint8_t* record = records + static_cast<std::size_t>(f) * kRecordBytes;
        const std::uint32_t type = types[f], level = record[12];
        if (type > 3 || level > 2) return false;
        const std::int16_t* plane = planeOf[type][level];
        const std::int32_t stride = planes[level].stride;
        if (fast && stride <= INT16_MAX) {
            PlacePoints_AVX2(record, stride, plane, feature->at);
        } else {
            // The points straight from the record into the feature, the six written out.
#pragma GCC unroll 6
            for (int k = 0; k < 6; ++k)
                feature->at[k] = plane + record[2 * k] + record[2 * k + 1] * stride;
        }
        feature->quantiser = quantisers[type];
        feature->lut = luts + static_cast<std::size_t>(f) * kLutEntries;
        feature->threshold = std::max<std::int32_t>(thresholds[2 * f + selector], kScoreFloor);
        feature->steps = steps[type];
        feature->level = static_cast<std::uint8_t>(level);
        feature->centred = type == 1;
        return true;
    };
    // A set of one chunk on rows of a grid of step 2 (the seeds of a base level) has its code
    // indices made and its scores added many windows at a time while at least a third of it
    // stands, its candidates held by flags; then it goes on as a list.
    SummedGrid localGrid;
    std::int16_t indices[kSummedChunk + kGridLanes];
    std::int32_t live[kSummedChunk + 8];
    auto findGrid = [&](std::int32_t count, SummedGrid& grid) {
        if (!fast || set->count > kSummedChunk || !FindSummedGrid(*set, count, &grid)) return false;
        // Rows of fewer windows than half the lanes cost more in vectors than one by one.
        if (2 * grid.columns < kGridLanes) return false;
        // The first and the last window of each row lie where the traits place them.
        for (std::int32_t r = 0; r < grid.rows; ++r)
            for (std::uint32_t level = 0; level < 3; ++level)
                for (const std::int32_t i : {0, grid.columns - 1})
                    if (Traits::Offset(set->items[r * grid.columns + i], level,
                                       planes[level].stride) !=
                        (grid.y[r] >> level) * planes[level].stride + ((grid.x + 2 * i) >> level))
                        return false;
        PlaceRows(planes, &grid);
        return true;
    };
    for (std::int32_t from = first; from <= last && set->count > 0; from += kPreparedBlock) {
        const std::int32_t n = std::min(kPreparedBlock, last - from + 1);
        // The set the caller's seed grid describes is the one of the first block only.
        SeedGrid* seed = from == first && set->count <= kSummedChunk ? levels.seedGrid : nullptr;
        std::int32_t ready = 0, end = n;  // end: the block's faulty feature, else n
        std::int32_t kept = 0;
        for (std::int32_t base = 0; base < set->count; base += kSummedChunk) {
            const std::int32_t m = std::min(kSummedChunk, set->count - base);
            for (std::int32_t j = 0; j < m; ++j) {
                scores[j] = set->items[base + j].score;
                standing[j] = j;
            }
            std::int32_t alive = m;
            const bool remembered = seed && seed->known && seed->count == m;
            const bool flagged = remembered ? seed->on : findGrid(m, seed ? seed->grid : localGrid);
            if (seed && !remembered) {
                seed->known = true;
                seed->on = flagged;
                seed->placed = false;
                seed->count = m;
            }
            const SummedGrid& grid = seed ? seed->grid : localGrid;
            std::int32_t(*at)[kSummedChunk] = flagged && seed ? seed->windows : windows;
            // The windows' offsets, which a grid's candidates need only once they are a list.
            auto placeWindows = [&] {
                if (flagged && seed) {
                    if (seed->placed) return;
                    seed->placed = true;
                }
                for (std::uint32_t level = 0; level < 3; ++level) {
                    const std::int32_t stride = planes[level].stride;
                    std::int32_t* to = at[level];
                    if (flagged) {
                        for (std::int32_t r = 0; r < grid.rows; ++r)
                            for (std::int32_t i = 0; i < grid.columns; ++i)
                                *to++ = (grid.y[r] >> level) * stride + ((grid.x + 2 * i) >> level);
                    } else {
                        for (std::int32_t j = 0; j < m; ++j)
                            to[j] = Traits::Offset(set->items[base + j], level, stride);
                    }
                }
            };
            if (flagged) {
                for (std::int32_t j = 0; j < (m + 7) / 8 * 8; ++j) {
                    live[j] = j < m ? -1 : 0;
                    if (j >= m) scores[j] = 0;
                }
            } else {
                placeWindows();
            }
            // Features are made ready in order, by the first candidate that reaches each.
            auto isReady = [&](std::int32_t f) {
                if (f < ready) return true;
                if (!prepare(&block[f], from + f)) return false;
                ++ready;
                return true;
            };
            // While at least a third of a grid stands, its features many windows at a time.
            std::int32_t f = 0;
            if (flagged) {
                for (; f < end && alive > 0; ++f) {
                    if (!isReady(f)) {
                        end = f;
                        break;
                    }
                    if (3 * alive < m || !SummedGridIndices(block[f], grid, indices)) break;
                    alive = StepGridFeature_AVX2(block[f].lut, block[f].threshold, indices, m,
                                                 scores, live);
                }
                alive = StandingOf(live, m, standing);
                if (f < end && alive > 0) placeWindows();
            }
            // Then feature by feature over the list while it is long, candidate by candidate
            // once it is short; survivors in order.
            for (; f < end && alive >= kWalkByCandidate; ++f) {
                if (!isReady(f)) {
                    end = f;
                    break;
                }
                const SummedFeature& feature = block[f];
                const std::int32_t* offsets = at[feature.level];
                alive = feature.centred
                            ? WalkSummedFeature<true>(feature, offsets, scores, standing, alive)
                            : WalkSummedFeature<false>(feature, offsets, scores, standing, alive);
            }
            std::int32_t passed = 0;
            for (std::int32_t k = 0; k < alive; ++k) {
                const std::int32_t j = standing[k];
                if (f < end) {
                    const std::intptr_t offsets[3] = {at[0][j], at[1][j], at[2][j]};
                    if (!WalkSummedCandidate(block, f, &end, isReady, offsets, &scores[j]))
                        continue;
                }
                standing[passed++] = j;
            }
            for (std::int32_t k = 0; k < passed; ++k) {
                auto candidate = set->items[base + standing[k]];
                candidate.score = static_cast<std::int16_t>(scores[standing[k]]);
                set->items[kept++] = candidate;
            }
        }
        set->count = kept;
        if (end < n) return kept > 0 ? Traits::Fault(set, types[from + end]) : 0;
    }
    return 0;
}

// Features first..last on every candidate of the set. levels.planes[L] is the plane of a
// feature of level L. 0, or 1 when the model data held a feature it cannot evaluate (Traits::Fault
// says what becomes of the set, which holds the survivors of the features before it; a set that
// empties before that feature meets no fault). In the summed form where the traits have one and
// the levels their summed planes, else type by type from the samples.
template <typename Traits, typename Set>
std::int32_t EvaluateFeatures(const StageLevels& levels, Set* set, const std::uint8_t* records,
                              const std::int16_t* thresholds, const std::int8_t* luts,
                              const std::uint8_t* types, std::int32_t first, std::int32_t last,
                              std::int32_t selector) {
    if constexpr (Traits::kSummedForm) {
        if (levels.summed)
            return EvaluateSummed<Traits>(levels, set, records, thresholds, luts, types, first,
                                          last, selector);
    }
    const PlaneRecord* planes = levels.planes;
    PreparedFeature block[kPreparedBlock];
    std::int32_t f = first;
    while (f <= last && set->count > 0) {
        std::int32_t n = 0;
        bool fault = false;
        for (; f <= last && n < kPreparedBlock; ++f, ++n) {
            const std::uint8_t* record = records + static_cast<std::size_t>(f) * kRecordBytes;
            const std::uint32_t type = types[f];
            const std::uint32_t level = record[12];
            if (type > 3 || level > 2) {
                fault = true;
                break;
            }
            PreparedFeature& feature = block[n];
            FeaturePoints(record, planes[level].stride, feature.offsets);
            feature.stride = planes[level].stride;
            feature.threshold = thresholds[2 * f + selector];
            feature.lut = luts + static_cast<std::size_t>(f) * kLutEntries;
            feature.type = static_cast<std::uint8_t>(type);
            feature.level = static_cast<std::uint8_t>(level);
        }
        if (n > 0)
            WalkCandidates<Traits>(
                planes, block, n, set,
                [planes](const PreparedFeature& feature, const std::int32_t* windows) {
                    return PreparedCode<Traits>(
                        feature, planes[feature.level].samples + windows[feature.level]);
                });
        if (fault && set->count > 0) return Traits::Fault(set, types[f]);
        if (fault) return 0;
    }
    return 0;
}

// Features first..last of a stage, of which first..trainedLast are evaluated: the rest are the
// stage's filling (TrainedFeatureEnd).
struct StageRange {
    std::int32_t first;
    std::int32_t last;
    std::int32_t trainedLast;
    bool SkipsFilling() const { return std::max(first, trainedLast + 1) <= last; }
};

inline StageRange RangeOf(const CascadeStage& stage, std::int32_t first, std::int32_t end) {
    const std::int32_t last = std::min(end, stage.tableSize) - 1;
    return {first, last, std::min(last, stage.trainedEnd - 1)};
}

// What the skipped filling does to the candidates: every one passes, its score limited to the
// ceiling.
template <typename Set>
void LimitScores(Set* set) {
    for (std::int32_t i = 0; i < set->count; ++i)
        set->items[i].score =
            static_cast<std::int16_t>(std::min<std::int32_t>(set->items[i].score, kScoreCeiling));
}

template <typename Traits, typename Set>
std::int32_t EvaluateStage(const StageLevels& levels, Set* set, const CascadeStage& stage,
                           std::int32_t first, std::int32_t end, std::int32_t selector) {
    const StageRange range = RangeOf(stage, first, end);
    const std::int32_t result =
        EvaluateFeatures<Traits>(levels, set, stage.records, stage.thresholds, stage.luts,
                                 stage.types, range.first, range.trainedLast, selector);
    if (result == 0 && range.SkipsFilling()) LimitScores(set);
    return result;
}

// A stage whose evaluation met a fault of the model gives up with nothing left.
template <typename Set>
std::int32_t EmptyAfterFault(Set* set) {
    set->count = 0;
    return 1;
}

template <typename Set>
void RemoveWithoutDirection(Set* set) {
    std::int32_t kept = 0;
    for (std::int32_t i = 0; i < set->count; ++i)
        if (set->items[i].direction >= 0) set->items[kept++] = set->items[i];
    set->count = kept;
}

template <typename Candidate>
bool SamePlace(const Candidate& a, const Candidate& b) {
    return a.x == b.x && a.y == b.y;
}

// Copies the candidates of direction d (all of them for d < 0) into the work set.
template <typename Set>
void CopyCandidates(const Set& from, Set* work, std::int32_t d, bool zeroScores) {
    work->count = 0;
    for (std::int32_t i = 0; i < from.count; ++i) {
        if (d >= 0 && from.items[i].direction != d) continue;
        work->items[work->count] = from.items[i];
        if (zeroScores) work->items[work->count].score = 0;
        ++work->count;
    }
}

// Stage 1: every enabled direction scores all candidates on its first segment; each candidate
// keeps the direction that scored it highest (ties: the earlier direction).
template <typename Traits, typename Model, typename Set>
std::int32_t ChooseDirections(const Model& model, const StageLevels& levels, std::int32_t selector,
                              Set* candidates, Set* work) {
    // Every direction starts from all the candidates: their grid is found once.
    SeedGrid seedGrid;
    for (std::int32_t d = 0; d < model.directionCount; ++d) {
        const CascadeStage& stage = model.direction[d];
        if (!stage.enabled) continue;
        CopyCandidates(*candidates, work, -1, true);
        StageLevels at = levels;
        if (levels.summed) at.seedGrid = &seedGrid;
        if (EvaluateStage<Traits>(at, work, stage, 0, stage.firstEnd, selector) &&
            Traits::kFaultEndsStage)
            return EmptyAfterFault(candidates);
        std::int32_t j = 0;
        for (std::int32_t i = 0; i < candidates->count && j < work->count; ++i) {
            auto& candidate = candidates->items[i];
            if (!SamePlace(candidate, work->items[j])) continue;
            if (candidate.direction < 0 || work->items[j].score > candidate.score) {
                candidate.direction = static_cast<std::int16_t>(d);
                candidate.score = work->items[j].score;
            }
            ++j;
        }
    }
    RemoveWithoutDirection(candidates);
    return 0;
}

// The directions 0..63 that some candidate of the set has, direction d at bit d: a direction
// none has leaves the set as it is, so the stages that go direction by direction skip it.
template <typename Set>
std::uint64_t DirectionsPresent(const Set& set) {
    std::uint64_t present = 0;
    for (std::int32_t i = 0; i < set.count; ++i) {
        const std::int32_t d = set.items[i].direction;
        if (d >= 0 && d < 64) present |= std::uint64_t{1} << d;
    }
    return present;
}

inline bool Present(std::uint64_t present, std::int32_t d) {
    return d >= 64 || ((present >> d) & 1) != 0;
}

// Stages 2 and 3: each direction rescoring its own candidates over features first..end - 1;
// candidates that drop out lose their direction and are removed.
template <typename Traits, typename Model, typename Set>
std::int32_t RescoreByDirection(const Model& model, const StageLevels& levels,
                                std::int32_t selector, Set* candidates, Set* work,
                                bool fullCascade) {
    const std::uint64_t present = DirectionsPresent(*candidates);
    for (std::int32_t d = 0; d < model.directionCount; ++d) {
        const CascadeStage& stage = model.direction[d];
        if (!stage.enabled || !Present(present, d)) continue;
        CopyCandidates(*candidates, work, d, fullCascade);
        const std::int32_t first = fullCascade ? 0 : stage.firstEnd;
        const std::int32_t end = fullCascade ? stage.fullEnd : stage.secondEnd;
        if (EvaluateStage<Traits>(levels, work, stage, first, end, selector) &&
            Traits::kFaultEndsStage)
            return EmptyAfterFault(candidates);
        std::int32_t j = 0;
        for (std::int32_t i = 0; i < candidates->count; ++i) {
            auto& candidate = candidates->items[i];
            if (candidate.direction != d) continue;
            if (j < work->count && SamePlace(candidate, work->items[j])) {
                candidate.score = work->items[j++].score;
            } else {
                candidate.direction = -1;
            }
        }
    }
    RemoveWithoutDirection(candidates);
    return 0;
}

// Whether every feature first..last of a stage that is evaluated can be (type and level known).
inline bool EvaluableFeatures(const CascadeStage& stage, std::int32_t first, std::int32_t last) {
    for (std::int32_t f = first; f <= last; ++f)
        if (stage.types[f] > 3 ||
            stage.records[static_cast<std::size_t>(f) * kRecordBytes + 12] > 2)
            return false;
    return true;
}

// Stage 3 as RescoreByDirection gives it (every candidate from feature 0), for candidates of which
// those that lie where a candidate of passed (the survivors of stage 2, in the candidates' order
// of rows and columns) lies with its direction have already passed features 0..secondEnd - 1 with
// passed's score: those go on from secondEnd with it, which makes the same additions in the same
// order as a walk from 0. Where a direction's features from secondEnd on hold one that cannot be
// evaluated, its candidates all start from 0, so that a fault meets the same candidates. work
// needs room for the candidates.
template <typename Traits, typename Model, typename Set>
std::int32_t RescoreResuming(const Model& model, const StageLevels& levels, std::int32_t selector,
                             Set* candidates, const Set& passed, Set* work) {
    const std::uint64_t present = DirectionsPresent(*candidates);
    auto before = [](const auto& a, const auto& b) {
        return a.y < b.y || (a.y == b.y && a.x < b.x);
    };
    for (std::int32_t d = 0; d < model.directionCount; ++d) {
        const CascadeStage& stage = model.direction[d];
        if (!stage.enabled || !Present(present, d)) continue;
        const StageRange range = RangeOf(stage, stage.secondEnd, stage.fullEnd);
        const bool resume = EvaluableFeatures(stage, range.first, range.trainedLast);
        // Calls back each candidate of d with the passed candidate at its place, or nullptr.
        auto match = [&](auto use) {
            std::int32_t p = 0;
            for (std::int32_t i = 0; i < candidates->count; ++i) {
                const auto& candidate = candidates->items[i];
                if (candidate.direction != d) continue;
                while (p < passed.count &&
                       (passed.items[p].direction != d || before(passed.items[p], candidate)))
                    ++p;
                const bool known =
                    resume && p < passed.count && SamePlace(passed.items[p], candidate);
                use(candidate, known ? &passed.items[p] : nullptr);
            }
        };
        // Those from 0 first in work, then those that go on.
        std::int32_t fresh = 0, again = 0;
        match([&](const auto&, const auto* known) { known ? ++again : ++fresh; });
        std::int32_t f = 0, a = fresh;
        match([&](const auto& candidate, const auto* known) {
            if (known) {
                work->items[a++] = *known;
            } else {
                work->items[f] = candidate;
                work->items[f++].score = 0;
            }
        });
        Set fromZero{work->items, fresh, fresh}, goingOn{work->items + fresh, again, again};
        for (const auto& [set, first] : {std::pair{&fromZero, 0}, std::pair{&goingOn, -1}}) {
            if (set->count == 0) continue;
            if (EvaluateStage<Traits>(levels, set, stage, first < 0 ? stage.secondEnd : 0,
                                      stage.fullEnd, selector) &&
                Traits::kFaultEndsStage)
                return EmptyAfterFault(candidates);
        }
        std::int32_t j = 0, k = 0;
        for (std::int32_t i = 0; i < candidates->count; ++i) {
            auto& candidate = candidates->items[i];
            if (candidate.direction != d) continue;
            if (j < fromZero.count && SamePlace(candidate, fromZero.items[j]))
                candidate.score = fromZero.items[j++].score;
            else if (k < goingOn.count && SamePlace(candidate, goingOn.items[k]))
                candidate.score = goingOn.items[k++].score;
            else
                candidate.direction = -1;
        }
    }
    RemoveWithoutDirection(candidates);
    return 0;
}

// Stage 4: each enabled verification cascade scores its direction's candidates from 0; the
// score becomes their verifyScore, -1000 for those it rejects. Nothing is removed.
template <typename Traits, typename Model, typename Set>
std::int32_t Verify(const Model& model, const StageLevels& levels, std::int32_t selector,
                    Set* candidates, Set* work) {
    const std::uint64_t present = DirectionsPresent(*candidates);
    for (std::int32_t d = 0; d < model.directionCount; ++d) {
        const CascadeStage& stage = model.verify[d];
        if (!stage.enabled || !Present(present, d)) continue;
        CopyCandidates(*candidates, work, d, true);
        if (EvaluateStage<Traits>(levels, work, stage, 0, stage.fullEnd, selector) &&
            Traits::kFaultEndsStage)
            return EmptyAfterFault(candidates);
        std::int32_t j = 0;
        for (std::int32_t i = 0; i < candidates->count; ++i) {
            auto& candidate = candidates->items[i];
            if (candidate.direction != d) continue;
            if (j < work->count && SamePlace(candidate, work->items[j]))
                candidate.verifyScore = work->items[j++].score;
            else
                candidate.verifyScore = -1000;
        }
    }
    return 0;
}

template <typename Traits, typename Model, typename Set>
std::int32_t RunStage(const Model& model, const StageLevels& levels, std::int32_t selector,
                      Set* candidates, Set* work, std::int32_t stageType) {
    switch (stageType) {
        case kStageFirst:
            if (!model.first.enabled) return 0;
            if (EvaluateStage<Traits>(levels, candidates, model.first, 0, model.first.fullEnd,
                                      selector) &&
                Traits::kFaultEndsStage)
                return EmptyAfterFault(candidates);
            return 0;
        case kStageDirectionChoice:
            return ChooseDirections<Traits>(model, levels, selector, candidates, work);
        case kStageSecondSegment:
            return RescoreByDirection<Traits>(model, levels, selector, candidates, work, false);
        case kStageFullRescoring:
            return RescoreByDirection<Traits>(model, levels, selector, candidates, work, true);
        case kStageVerification:
            return Verify<Traits>(model, levels, selector, candidates, work);
        default:
            std::fprintf(stderr, Traits::kStageTypeError, stageType);
            candidates->count = 0;
            return 1;
    }
}

// What the conversion needs of a direction.
struct DirectionGeometry {
    std::int16_t angle;
    std::int16_t tilt;
    std::int16_t centreDx, centreDy;
    const std::int16_t* landmarks;  // (a0, a1, a2, a3), or nullptr: landmarks stay 0
    std::int32_t faceClass;
};

// The landmark and position formulas of the conversion.
template <typename Candidate>
FaceListItem MakeFaceItem(const Candidate& c, const DirectionGeometry& g, std::int32_t s) {
    FaceListItem item{};
    item.live = 1;
    const std::int64_t X = std::int64_t{c.x} * 16 + 256 + g.centreDx;
    const std::int64_t Y = std::int64_t{c.y} * 16 + 256 + g.centreDy;
    const std::int64_t ix = (X * 1024 + 8192) / s - 8;
    const std::int64_t iy = (Y * 1024 + 8192) / s - 8;
    item.centreX = static_cast<std::int32_t>(ix);
    item.centreY = static_cast<std::int32_t>(iy);
    if (g.landmarks) {
        item.landmarkAX = static_cast<std::int32_t>(ix + g.landmarks[0] * 1024 / s);
        item.landmarkAY = static_cast<std::int32_t>(iy + g.landmarks[1] * 1024 / s);
        item.landmarkBX = static_cast<std::int32_t>(ix + g.landmarks[2] * 1024 / s);
        item.landmarkBY = static_cast<std::int32_t>(iy + g.landmarks[3] * 1024 / s);
    }
    item.angle = g.angle;
    item.tilt = g.tilt;
    item.direction = c.direction;
    item.scale = static_cast<std::int16_t>(s);
    item.score = item.scoreCopy = c.score;
    item.verifyScore = item.verifyScoreCopy = c.verifyScore;
    return item;
}

enum class Acceptance { kByRule, kAll };

template <typename Traits, typename Model, typename Set>
std::int32_t AppendFaces(const Model& model, const Set& candidates, std::int32_t s,
                         std::int16_t* hint, CandidateList* faceList, Acceptance acceptance) {
    std::int32_t result = 0;
    for (std::int32_t i = 0; i < candidates.count; ++i) {
        const auto& c = candidates.items[i];
        if (c.direction < 0 || c.direction >= model.directionCount) {
            std::fprintf(stderr, Traits::kDirectionError, c.direction);
            return -2;
        }
        if (s < 1) return -2;
        const DirectionGeometry g = Traits::Geometry(model, c.direction);
        if (acceptance == Acceptance::kByRule && !Traits::Accepted(c, g.tilt)) continue;
        if (*hint < 0) {
            const bool frontal = g.tilt == 0;
            const bool strong = frontal ? c.score > Traits::kFrontalHintScore
                                        : acceptance == Acceptance::kByRule && c.score > 2000;
            if (strong) *hint = RotationHintOf(g.angle);
        }
        if (Traits::Append(faceList, MakeFaceItem(c, g, s), g.faceClass) != 0) result = -1;
    }
    return result;
}

}  // namespace irisweep::cascade
