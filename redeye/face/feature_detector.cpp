/*
 * Finds facial feature points in a face patch by running one cascade of lookup-table features per
 * feature class over a pyramid of scaled planes. DetectFacialFeatures drives the work:
 * SearchFeatureClasses builds the model and the contrast-normalised planes, fills a grid of window
 * origins for each step, has ApplyFaceHistNew2_Feature thin it out and turns the survivors into
 * patch coordinates. A second pass with the other thresholds can replace the points of classes
 * found fewer than three times. Counters, tables and model data share one index, counted from the
 * tilt's first class.
 */
#include "face/feature_detector.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "face/cascade_core.h"
#include "face/face_pyramid.h"
#include "face/feature_models.h"
#include "face/local_contrast.h"
#include "support/detect_memory.h"

namespace irisweep {

// Number of features in each class's cascade, entry i belonging to class 10 + i. The order must
// match the region rows and the model set, since one index reads all three.
const std::int32_t kFeatureCountsFrontal[kFrontalFeatureClasses] = {
    100, 132, 100, 132, 84, 84, 99, 99, 116, 133, 170, 160, 170, 160, 104, 104, 126, 126};
const std::int32_t kFeatureCountsMinus45[kProfileFeatureClasses] = {180, 217, 131, 157,
                                                                    248, 192, 168};
const std::int32_t kFeatureCounts45[kProfileFeatureClasses] = {131, 157, 180, 217, 248, 168, 192};

// Each row gives left, top, right and bottom of the search area as fractions of the plane's width
// and height.
const double kFeatureRegionsFrontal[kFrontalFeatureClasses][4] = {
    {0.25, 0.25, 0.65, 0.5},  {0.1, 0.25, 0.5, 0.5},    {0.35, 0.25, 0.75, 0.5},
    {0.5, 0.25, 0.9, 0.5},    {0.25, 0.4, 0.6, 0.75},   {0.4, 0.4, 0.75, 0.75},
    {0.2, 0.5, 0.5, 0.85},    {0.5, 0.5, 0.8, 0.85},    {0.35, 0.4, 0.65, 0.8},
    {0.35, 0.5, 0.65, 0.95},  {0.25, 0.25, 0.45, 0.45}, {0.25, 0.25, 0.45, 0.45},
    {0.55, 0.25, 0.75, 0.45}, {0.55, 0.25, 0.75, 0.45}, {0.35, 0.4, 0.65, 0.8},
    {0.35, 0.4, 0.65, 0.8},   {0.35, 0.5, 0.65, 0.95},  {0.35, 0.5, 0.65, 0.95}};
const double kFeatureRegionsMinus45[kProfileFeatureClasses][4] = {
    {0.3, 0.15, 0.55, 0.37}, {0.2, 0.15, 0.45, 0.37}, {0.47, 0.15, 0.72, 0.37},
    {0.6, 0.14, 0.85, 0.38}, {0.18, 0.25, 0.6, 0.65}, {0.15, 0.4, 0.71, 0.9},
    {0.3, 0.3, 0.93, 0.9}};
const double kFeatureRegions45[kProfileFeatureClasses][4] = {
    {0.28, 0.15, 0.53, 0.37}, {0.15, 0.14, 0.4, 0.38},  {0.45, 0.15, 0.7, 0.37},
    {0.55, 0.15, 0.8, 0.37},  {0.25, 0.25, 0.82, 0.65}, {0.07, 0.3, 0.7, 0.9},
    {0.29, 0.4, 0.85, 0.9}};

namespace {

constexpr std::int32_t kNormaliseWindowC = 9;
constexpr std::int32_t kFirstSegmentEnd = 200;

const FeatureModelSetC* g_featureModels = nullptr;

struct ClassTables {
    const CascadeData* data;
    const std::int32_t* counts;
    const double (*regions)[4];
    std::int32_t first;
    std::int32_t count;
};

// Only tilts 0, -45 and 45 have tables. Any other value gives null pointers and a count of 0,
// which lead to an empty model and an empty search region, so such a search has no candidates.
ClassTables TablesOf(std::int16_t tilt) {
    const FeatureModelSetC& m = GetFeatureModelSetC();
    if (tilt == 0)
        return {m.frontal.data(), kFeatureCountsFrontal, kFeatureRegionsFrontal, 10,
                kFrontalFeatureClasses};
    if (tilt == -45)
        return {m.minus45.data(), kFeatureCountsMinus45, kFeatureRegionsMinus45, 31,
                kProfileFeatureClasses};
    if (tilt == 45)
        return {m.plus45.data(), kFeatureCounts45, kFeatureRegions45, 31, kProfileFeatureClasses};
    return {nullptr, nullptr, nullptr, 0, 0};
}

std::int32_t Clamp(std::int32_t v, std::int32_t lo, std::int32_t hi) {
    return std::max(lo, std::min(v, hi));
}

// One sample of a feature of the given type at (x, y) of a plane, the coordinates limited to the
// plane: types 0 and 1 read the pixel, type 2 the mean of a horizontal bar of three, type 3 of a
// vertical one (the bar's centre kept one pixel from the edge across the bar).
template <std::uint32_t Type>
inline std::int32_t ReadPoint(const PlaneRecord& plane, std::int32_t x, std::int32_t y) {
    const std::uint8_t* samples = plane.samples;
    const std::int32_t stride = plane.stride;
    auto at = [samples, stride](std::int32_t px, std::int32_t py) -> std::int32_t {
        return samples[static_cast<std::size_t>(py) * stride + px];
    };
    if constexpr (Type == 2) {
        // The bar needs a plane at least three pixels wide, as its centre may move only between 1
        // and stride - 2.
        const std::int32_t cx = Clamp(x, 1, stride - 2);
        const std::int32_t cy = Clamp(y, 0, plane.rows - 1);
        return (at(cx - 1, cy) + at(cx, cy) + at(cx + 1, cy)) / 3;
    } else if constexpr (Type == 3) {
        const std::int32_t cx = Clamp(x, 0, stride - 1);
        const std::int32_t cy = Clamp(y, 1, plane.rows - 2);
        return (at(cx, cy - 1) + at(cx, cy) + at(cx, cy + 1)) / 3;
    } else {
        return at(Clamp(x, 0, stride - 1), Clamp(y, 0, plane.rows - 1));
    }
}

// Turns a sample difference of -255 to 255 into an index of -32 to 31, one step per eight, rounded
// down: -1 gives 255 >> 3 = 31 and so -1, while 8 gives 33 and so 1. CodeOfSamples uses the result
// as a base-8 digit, so FaceQuantise has to return 0 to 7.
std::int32_t QuantiseC(std::int32_t d) {
    return FaceQuantise(((d + 256) >> 3) - 32);
}

// The code of a feature of the given type from its six samples, sample k being read(k).
template <std::uint32_t Type, typename Read>
inline std::uint32_t CodeOfSamples(Read read) {
    const std::int32_t s0 = read(0), s1 = read(1), s2 = read(2), s3 = read(3), s4 = read(4),
                       s5 = read(5);
    std::int32_t a, b, c;
    if constexpr (Type == 1) {
        // Type 1 compares the mean of two samples with a third; halving keeps the difference
        // within the range QuantiseC expects. With s0 = 100, s1 = 110 and s2 = 121, a is 31 / 2 =
        // 15.
        a = (s1 + s2 - 2 * s0) / 2;
        b = (s3 + s4 - 2 * s0) / 2;
        c = (s1 + s3 - 2 * s5) / 2;
    } else {
        a = s0 - s1;
        b = s2 - s3;
        c = s4 - s5;
    }
    // The three digits pick one of 512 entries, and that entry indexes a feature's 128 lut bytes,
    // so it must stay below 128.
    return kFaceCodeTable[QuantiseC(a) * 64 + QuantiseC(b) * 8 + QuantiseC(c)];
}

// One feature of the given type on every candidate of the set; survivors keep their order. A
// candidate whose six reads all lie inside the limits reads them straight from its offsets, the
// limits changing nothing there; the others read through ReadPoint.
template <std::uint32_t Type>
void ApplyFeature(const PlaneRecord& plane, std::uint32_t level, const std::uint8_t* record,
                  std::int32_t threshold, const std::int8_t* lut, FrontCandidateSet* set) {
    constexpr std::int32_t kAcross = Type == 2 ? 1 : 0, kDown = Type == 3 ? 1 : 0;
    std::int32_t reachX = 0, reachY = 0, offsets[6];
    for (int k = 0; k < 6; ++k) {
        reachX = std::max<std::int32_t>(reachX, record[2 * k]);
        reachY = std::max<std::int32_t>(reachY, record[2 * k + 1]);
        offsets[k] = record[2 * k] + record[2 * k + 1] * plane.stride;
    }
    // Origins from `kAcross` to `lastX` (and down to `lastY`) keep every read inside.
    const std::int32_t lastX = plane.stride - 1 - kAcross - reachX;
    // On a plane of stride 50, type 2 with a largest x offset of 23 gives lastX = 50 - 1 - 1 - 23
    // = 25, and the farthest read is column 25 + 23 + 1 = 49. If the plane is smaller than the
    // pattern, a limit turns negative and every candidate takes the clamped reads.
    const std::int32_t lastY = plane.rows - 1 - kDown - reachY;
    const std::int32_t step = Type == 2 ? 1 : plane.stride;
    // Held apart from the plane and the set, so that they stay in registers.
    const std::uint8_t* const samples = plane.samples;
    const std::int32_t stride = plane.stride;
    const std::int32_t o0 = offsets[0], o1 = offsets[1], o2 = offsets[2], o3 = offsets[3],
                       o4 = offsets[4], o5 = offsets[5];
    std::int32_t kept = 0;
    for (std::int32_t i = 0; i < set->count; ++i) {
        FrontCandidate candidate = set->items[i];
        // Origins are in pixels of the step's first plane, so a feature on level 2 halves them
        // twice. They can be negative near the border, and the test below then sends them to
        // ReadPoint.
        const std::int32_t x = candidate.x >> level, y = candidate.y >> level;
        std::uint32_t code;
        if (x >= kAcross && y >= kDown && x <= lastX && y <= lastY) {
            const std::uint8_t* window = samples + static_cast<std::ptrdiff_t>(y) * stride + x;
            code = CodeOfSamples<Type>([=](int k) -> std::int32_t {
                const std::int32_t at[6] = {o0, o1, o2, o3, o4, o5};
                const std::uint8_t* q = window + at[k];
                if constexpr (Type >= 2) {
                    return (q[-step] + q[0] + q[step]) / 3;
                } else {
                    static_cast<void>(step);
                    return q[0];
                }
            });
        } else {
            code = CodeOfSamples<Type>([&plane, x, y, record](int k) {
                return ReadPoint<Type>(plane, x + record[2 * k], y + record[2 * k + 1]);
            });
        }
        // The cap is applied before the score is tested and cast to 16 bits; a score equal to the
        // threshold survives.
        const std::int32_t score = std::min(candidate.score + lut[code], cascade::kScoreCeiling);
        if (score < threshold) continue;
        candidate.score = static_cast<std::int16_t>(score);
        set->items[kept++] = candidate;
    }
    set->count = kept;
}

// The pyramid of the five scales with its work areas; everything is released on every path.
struct FeatureBuffers {
    LevelPyramid pyramid[kFeatureScales]{};
    std::int32_t* work[3] = {};
    FrontCandidate* grid = nullptr;
    FrontCandidate* workSet = nullptr;
    FeatureListItem* items = nullptr;

    // Only levels below p.count are released, so the count must be raised as soon as a level's
    // samples are allocated. Copying this struct would release the same memory twice.
    ~FeatureBuffers() {
        for (LevelPyramid& p : pyramid)
            for (std::int32_t l = 0; l < p.count; ++l) DetectFree(p.level[l].samples);
        for (std::int32_t* area : work) DetectFree(area);
        DetectFree(grid);
        DetectFree(workSet);
        DetectFree(items);
    }
};

// The planes belong to buffers even when this returns false, so a caller only has to let buffers
// go out of scope. The three work areas are sized by the patch, the largest plane, and reused for
// every level.
bool BuildFeaturePyramids(const std::uint8_t* patch, std::int32_t width, std::int32_t height,
                          const std::array<FeatureScale, kFeatureScales>& scales,
                          FeatureBuffers* buffers) {
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    for (std::int32_t*& area : buffers->work) {
        area = static_cast<std::int32_t*>(DetectAllocArray(pixels, sizeof(std::int32_t)));
        if (!area) return false;
    }
    for (int k = 0; k < kFeatureScales; ++k) {
        const FeatureScale& scale = scales[k];
        LevelPyramid& pyramid = buffers->pyramid[k];
        const std::int32_t levels = std::min(scale.levels, kMaxPyramidLevels);
        for (std::int32_t l = 0; l < levels; ++l) {
            PlaneRecord& level = pyramid.level[l];
            level.rows = scale.height >> l;
            level.stride = scale.width >> l;
            level.scale = scale.scaleValue >> l;
            level.samples = static_cast<std::uint8_t*>(
                DetectAlloc(static_cast<std::size_t>(level.rows) * level.stride));
            if (!level.samples) return false;
            pyramid.count = l + 1;
        }
        if (pyramid.count < 1) continue;
        if (k == 0) {
            std::memcpy(pyramid.level[0].samples, patch, pixels);
        } else if (ResizeForPyramid(patch, width, height,
                                    static_cast<std::int16_t>(scale.scaleValue), scale.width,
                                    scale.height, pyramid.level[0].samples, nullptr) != 0) {
            return false;
        }
        // Halving must run before the normalising loop, which overwrites each plane in place; the
        // smaller levels would otherwise be made from normalised pixels.
        HalveLevelPyramid(&pyramid);
        for (std::int32_t l = 0; l < pyramid.count; ++l) {
            PlaneRecord& level = pyramid.level[l];
            NormaliseLocalContrast(level.samples, level.stride, level.rows, level.samples,
                                   kNormaliseWindowC, buffers->work[0], buffers->work[1],
                                   buffers->work[2]);
        }
    }
    return true;
}

}  // namespace

const FeatureModelSetC& GetFeatureModelSetC() {
    return g_featureModels ? *g_featureModels : FeatureModelsFromFiles().set;
}

// Keeps the pointer only: the set must outlive every search that uses it, since models built from
// it hold its array pointers. Null goes back to the set read from the files.
void SetFeatureModelSetC(const FeatureModelSetC* models) {
    g_featureModels = models;
}

// Each level is copied into out->planes and its samples pointer redirected there, because buffers
// releases the originals on return. The pointers hold only while those elements exist. On failure
// out has its scales but no planes.
bool BuildFeaturePatchPyramids(const std::uint8_t* patch, std::int32_t width, std::int32_t height,
                               FeaturePatchPyramids* out) {
    *out = {};
    out->scales = FeaturePyramidScales(width, height);
    FeatureBuffers buffers;
    if (!BuildFeaturePyramids(patch, width, height, out->scales, &buffers)) return false;
    for (int k = 0; k < kFeatureScales; ++k) {
        const LevelPyramid& from = buffers.pyramid[k];
        LevelPyramid& to = out->pyramid[k];
        to.count = from.count;
        for (std::int32_t l = 0; l < from.count; ++l) {
            const PlaneRecord& level = from.level[l];
            out->planes.emplace_back(
                level.samples, level.samples + static_cast<std::size_t>(level.rows) * level.stride);
            to.level[l] = level;
            to.level[l].samples = out->planes.back().data();
        }
    }
    return true;
}

// Frontal searches cover classes 10 to 19, although the frontal tables go on to 27.
// BuildFeatureDetectorModel still reads a counter for every table row, so a counter array must
// have the full length, with zeros past this range.
FeatureClassRange FeatureClassesOf(std::int16_t tilt) {
    return IsProfileTilt(tilt) ? FeatureClassRange{31, kProfileFeatureClasses}
                               : FeatureClassRange{10, 10};
}

std::array<FeatureScale, kFeatureScales> FeaturePyramidScales(std::int32_t width,
                                                              std::int32_t height) {
    std::array<FeatureScale, kFeatureScales> scales{};
    const std::int32_t shortSide = std::min(width, height);
    const std::int32_t longSide = std::max(width, height);
    std::int32_t side = shortSide;
    std::int32_t value = 1024;
    for (int k = 0; k < kFeatureScales; ++k) {
        if (k > 0) {
            // One step shrinks by 1782 / 2048, about 0.87, with rounding: a side of 200 becomes
            // (348 + 1) >> 1 = 174, and the value 1024 becomes 891. The value is thus the plane's
            // size relative to the patch in 1/1024.
            side = ((side * 1782 >> 10) + 1) >> 1;
            value = ((value * 1782 >> 10) + 1) >> 1;
        }
        // The long side follows the short one, rounded to the nearest pixel: a 300 by 200 patch
        // gives (522 + 1) >> 1 = 261 beside 174. The product is taken in 64 bits, and a short side
        // below 1 avoids the division.
        const std::int32_t other =
            k == 0 || shortSide < 1
                ? longSide
                : static_cast<std::int32_t>(
                      (static_cast<std::int64_t>(side) * 2 * longSide / shortSide + 1) >> 1);
        scales[k].width = width >= height ? other : side;
        scales[k].height = width >= height ? side : other;
        scales[k].scaleValue = value;
        scales[k].levels = side > 0 ? my_log2(static_cast<std::uint32_t>(side)) - 2 : 0;
    }
    return scales;
}

// A step needs three consecutive levels, as a record may ask for level 0, 1 or 2 counted from the
// start, so the last start is the level count less 3. With five levels the starts are 2, 1 and 0.
// Coarse levels come first, and within a level the smallest scale.
std::vector<FeatureSearchStep> FeatureSearchOrder(
    const std::array<FeatureScale, kFeatureScales>& scales) {
    std::vector<FeatureSearchStep> steps;
    for (std::int32_t level = scales[0].levels - 3; level >= 0; --level)
        for (std::int32_t k = kFeatureScales - 1; k >= 0; --k)
            if (level <= std::min(scales[k].levels, kMaxPyramidLevels) - 3)
                steps.push_back({level, k});
    return steps;
}

// Gives inclusive limits for a window's origin, not its centre, which lies 12 pixels further in.
// At height 100, class 10 spans y from 0.25 * 100 - 13 = 12 to 0.5 * 100 - 13 = 37; at height 40
// it starts at -3, which the clamped reads allow. An unknown class or tilt gives an end before the
// start, so loops over it do not run.
FeatureRegion FeatureSearchRegion(std::int32_t featureClass, std::int16_t tilt, std::int32_t width,
                                  std::int32_t height) {
    const ClassTables tables = TablesOf(tilt);
    const std::int32_t i = featureClass - tables.first;
    if (!tables.regions || i < 0 || i >= tables.count) return {0, 0, -1, -1};
    const double* r = tables.regions[i];
    return {static_cast<std::int32_t>(r[0] * width - 13),
            static_cast<std::int32_t>(r[1] * height - 13),
            static_cast<std::int32_t>(r[2] * width - 13),
            static_cast<std::int32_t>(r[3] * height - 13)};
}

// Decides by plane width alone: above 190 no class is searched, from 101 to 190 only those outside
// the lower group, and up to 100 every class. A 200-pixel patch is therefore skipped at full size
// and searched in part at 174.
std::int32_t SkipFeatureClass(std::int32_t width, std::int32_t, std::int32_t featureClass) {
    if (width > 190) return 1;
    if (width > 100) {
        const bool lower = (featureClass >= 16 && featureClass <= 19) ||
                           (featureClass >= 24 && featureClass <= 27) || featureClass == 36 ||
                           featureClass == 37;
        return lower ? 1 : 0;
    }
    return 0;
}

// Packs the classes with a positive counter into consecutive directions, so a direction is not a
// class index and the descriptor is needed to get back. With only counters 1 and 3 set for tilt 0,
// direction 0 is class 11 and direction 1 is class 13. A class with incomplete data is left out
// without an error, and the model may end up empty.
void BuildFeatureDetectorModel(FeatureDetectorModel* model, const std::int32_t* counters,
                               std::int16_t tilt) {
    *model = {};
    const ClassTables tables = TablesOf(tilt);
    if (!tables.data || !GetFeatureModelSetC().present) return;
    for (std::int32_t i = 0; i < tables.count; ++i) {
        if (counters[i] <= 0) continue;
        const CascadeData& data = tables.data[i];
        if (!data.types || !data.records || !data.thresholds || !data.luts) continue;
        const std::int32_t d = model->directionCount++;
        model->direction[d] = {data.types,
                               data.records,
                               data.thresholds,
                               data.luts,
                               tables.counts[i],
                               tables.counts[i],
                               kFirstSegmentEnd,
                               0,
                               1,
                               data.trainedEnd};
        model->descriptor[d] = {0, static_cast<std::int16_t>(tables.first + i)};
    }
}

// Runs features first to last, both included, until no candidate is left. A feature owns 13 record
// bytes (six x, y pairs and the level), two thresholds, one of them picked by selector, and 128
// lut bytes: feature 2 with selector 1 starts at record byte 26, threshold 5 and lut byte 256. The
// levels array must hold every plane the records name, up to three.
std::int32_t ApplyFaceHistNewMain2_Feature(const PlaneRecord* levels, FrontCandidateSet* set,
                                           const std::uint8_t* records,
                                           const std::int16_t* thresholds, const std::int8_t* luts,
                                           const std::uint8_t* types, std::int32_t first,
                                           std::int32_t last, std::int32_t selector) {
    for (std::int32_t f = first; f <= last && set->count > 0; ++f) {
        const std::uint8_t* record = records + static_cast<std::size_t>(f) * 13;
        const std::uint32_t type = types[f];
        const std::uint32_t level = record[12];
        if (type > 3 || level > 2) {
            std::fputs("Error: Invalid feature type. [ApplyFaceHistNewMain2()]\n", stderr);
            set->count = 0;
            return 1;
        }
        const std::int32_t threshold = thresholds[2 * f + selector];
        const std::int8_t* lut = luts + static_cast<std::size_t>(f) * 128;
        const PlaneRecord& plane = levels[level];
        switch (type) {
            case 0:
                ApplyFeature<0>(plane, level, record, threshold, lut, set);
                break;
            case 1:
                ApplyFeature<1>(plane, level, record, threshold, lut, set);
                break;
            case 2:
                ApplyFeature<2>(plane, level, record, threshold, lut, set);
                break;
            default:
                ApplyFeature<3>(plane, level, record, threshold, lut, set);
                break;
        }
    }
    return 0;
}

// Scores one direction at a time in work and carries the results back to candidates, where
// rejected entries are removed at the end. Candidates of a direction that is not enabled pass
// through unscored. On an error the list is emptied and the result is 1.
std::int32_t ApplyFaceHistNew2_Feature(const FeatureDetectorModel* model, const PlaneRecord* levels,
                                       std::int32_t selector, FrontCandidateSet* candidates,
                                       FrontCandidateSet* work, std::int32_t stageType) {
    if (stageType != kStageFullRescoring) {
        std::fprintf(stderr, "Error: Invalid Search Stage Type (%d). [ApplyFaceHistNew2()]\n",
                     static_cast<int>(stageType));
        candidates->count = 0;
        return 1;
    }
    for (std::int32_t d = 0; d < model->directionCount; ++d) {
        const CascadeStage& stage = model->direction[d];
        if (!stage.enabled) continue;
        cascade::CopyCandidates(*candidates, work, d, true);
        const cascade::StageRange range = cascade::RangeOf(stage, 0, stage.fullEnd);
        if (ApplyFaceHistNewMain2_Feature(levels, work, stage.records, stage.thresholds, stage.luts,
                                          stage.types, range.first, range.trainedLast,
                                          selector) != 0) {
            candidates->count = 0;
            return 1;
        }
        if (range.SkipsFilling()) cascade::LimitScores(work);
        std::int32_t j = 0;
        for (std::int32_t i = 0; i < candidates->count; ++i) {
            FrontCandidate& candidate = candidates->items[i];
            if (candidate.direction != d) continue;
            // Survivors keep their order, so one index into work is enough. If A, B and C enter
            // and A and C survive, A takes the first score, B differs from C and is marked -1, and
            // C takes the second. Reordering either list would break this.
            if (j < work->count && cascade::SamePlace(candidate, work->items[j]))
                candidate.score = work->items[j++].score;
            else
                candidate.direction = -1;
        }
    }
    cascade::RemoveWithoutDirection(candidates);
    return 0;
}

// A result of 1 means an invalid candidate or scale stopped the loop, while -1 means some item
// could not be appended and the rest were still tried. SearchFeatureClasses gives up only on 1.
std::int32_t AppendFaceList2_Feature(const FeatureDetectorModel* model,
                                     const FrontCandidateSet* candidates, std::int32_t scale,
                                     CandidateList* items) {
    std::int32_t result = 0;
    for (std::int32_t i = 0; i < candidates->count; ++i) {
        const FrontCandidate& c = candidates->items[i];
        if (c.direction < 0 || c.direction >= model->directionCount || scale < 1) {
            std::fprintf(stderr, "Error: Invalid direction type (%d). [AppendFaceList2()]\n",
                         static_cast<int>(c.direction));
            return 1;
        }
        // Positions are in sixteenths of a pixel, and 192 is the 12 pixels from a window's origin
        // to its centre. Adding 8192 and taking off 8 makes the scaling work from pixel centres.
        // For x = 20 at scale 512, X is 512 and (524288 + 8192) / 512 - 8 is 1032, or 64.5 patch
        // pixels.
        const std::int64_t X = std::int64_t{c.x} * 16 + 192;
        const std::int64_t Y = std::int64_t{c.y} * 16 + 192;
        FeatureListItem item{};
        item.face.live = 1;
        item.face.centreX = static_cast<std::int32_t>((X * 1024 + 8192) / scale - 8);
        item.face.centreY = static_cast<std::int32_t>((Y * 1024 + 8192) / scale - 8);
        // The landmark fields have no meaning for a feature point: they repeat the centre.
        item.face.landmarkAX = item.face.landmarkBX = item.face.centreX;
        item.face.landmarkAY = item.face.landmarkBY = item.face.centreY;
        item.face.angle = 0;
        // The tilt field carries the class number from here on; SecondPassCounters and
        // FeaturePointsOfPasses read it back.
        item.face.tilt = model->descriptor[c.direction].featureClass;
        item.face.direction = c.direction;
        item.face.scale = static_cast<std::int16_t>(scale);
        item.face.score = item.face.scoreCopy = c.score;
        item.face.verifyScore = item.face.verifyScoreCopy = c.verifyScore;
        if (candidates_append(items, &item) != 0) result = -1;
    }
    return result;
}

// Points are collected in a local list and copied to items at the very end, because the local
// storage lies in buffers and is released on return. A failure before that leaves items untouched.
std::int32_t SearchFeatureClasses(const std::uint8_t* patch, std::int32_t width,
                                  std::int32_t height, CandidateList* items,
                                  const std::int32_t* counters, std::int32_t pass,
                                  std::int16_t tilt) {
    FeatureDetectorModel model;
    BuildFeatureDetectorModel(&model, counters, tilt);
    const auto scales = FeaturePyramidScales(width, height);

    FeatureBuffers buffers;
    if (!BuildFeaturePyramids(patch, width, height, scales, &buffers)) return 1;
    const std::size_t gridCapacity =
        static_cast<std::size_t>(std::max(model.directionCount, 1)) * width * height;
    buffers.grid =
        static_cast<FrontCandidate*>(DetectAllocArray(gridCapacity, sizeof(FrontCandidate)));
    buffers.workSet =
        static_cast<FrontCandidate*>(DetectAllocArray(gridCapacity, sizeof(FrontCandidate)));
    buffers.items = static_cast<FeatureListItem*>(
        DetectAllocArray(kFeatureItemsPerSearch, sizeof(FeatureListItem)));
    if (!buffers.grid || !buffers.workSet || !buffers.items) return 1;

    CandidateList found{buffers.items, sizeof(FeatureListItem), kFeatureItemsPerSearch, 0};
    candidates_clear(&found);
    const std::int32_t capacity = static_cast<std::int32_t>(gridCapacity);
    for (const FeatureSearchStep& step : FeatureSearchOrder(scales)) {
        const PlaneRecord* levels = &buffers.pyramid[step.scale].level[step.level];
        const std::int32_t W = levels[0].stride;
        const std::int32_t H = levels[0].rows;
        FrontCandidateSet grid{buffers.grid, 0, capacity};
        FrontCandidateSet work{buffers.workSet, 0, capacity};
        bool full = false;
        for (std::int32_t d = 0; d < model.directionCount && !full; ++d) {
            const std::int32_t featureClass = model.descriptor[d].featureClass;
            if (SkipFeatureClass(W, H, featureClass)) continue;
            const FeatureRegion r = FeatureSearchRegion(featureClass, tilt, W, H);
            for (std::int32_t y = r.y0; y <= r.y1 && !full; ++y)
                for (std::int32_t x = r.x0; x <= r.x1; ++x) {
                    if (grid.count >= grid.capacity) {
                        std::fputs("Warning: cannot append any more. (ijindex)\n", stdout);
                        full = true;
                        break;
                    }
                    grid.items[grid.count++] = {static_cast<std::int16_t>(x),
                                                static_cast<std::int16_t>(y), 0, 0,
                                                static_cast<std::int16_t>(d)};
                }
        }
        if (grid.count == 0) continue;
        // Pass 0 uses the first threshold of each pair, any other pass the second.
        if (ApplyFaceHistNew2_Feature(&model, levels, pass == 0 ? 0 : 1, &grid, &work,
                                      kStageFullRescoring) != 0)
            return 1;
        if (grid.count > 0 && AppendFaceList2_Feature(&model, &grid, levels[0].scale, &found) == 1)
            return 1;
    }
    return candidates_copy(&found, items);
}

// Counts down from three, so a counter stays positive only for a class with fewer than three
// first-pass points: one find leaves 2, three leave 0, five leave -2. DetectFacialFeatures
// searches the positive ones again.
void SecondPassCounters(const CandidateList& first, FeatureClassRange classes,
                        std::int32_t* counters) {
    for (std::int32_t i = 0; i < classes.count; ++i) counters[i] = 3;
    const auto* items = static_cast<const FeatureListItem*>(first.items);
    for (std::int32_t i = 0; i < first.count; ++i) {
        const std::int32_t c = items[i].face.tilt - classes.first;
        if (c >= 0 && c < classes.count) --counters[c];
    }
}

// A positive counter marks a class that was searched again, and its first-pass points give way to
// those of the second pass. With all counters at 0 the whole first list is written. leftOver is
// set only when an item meets a full array, not when the last place is filled.
std::int32_t FeaturePointsOfPasses(const CandidateList& first, const CandidateList& second,
                                   FeatureClassRange classes, const std::int32_t* counters,
                                   t_FaceInfo* points, std::int32_t capacity, bool* leftOver) {
    std::int32_t written = 0;
    *leftOver = false;
    auto emit = [&](const FeatureListItem& item) {
        if (written >= capacity) {
            *leftOver = true;
            return;
        }
        t_FaceInfo& p = points[written++];
        p.point1X = p.point1Y = p.point2X = p.point2Y = 0;
        p.centreX = item.face.centreX / 16;
        p.centreY = item.face.centreY / 16;
        // 12288 is 12 * 1024, the window's half side at full scale; scale 512 gives 24 patch
        // pixels.
        p.halfSide = item.face.scale > 0 ? 12288 / item.face.scale : 0;
        p.angle = item.face.angle;
        p.tiltOrClass = item.face.tilt;
        p.score = item.face.score;
        p.further = 0;
    };
    const auto* one = static_cast<const FeatureListItem*>(first.items);
    for (std::int32_t i = 0; i < first.count; ++i) {
        const std::int32_t c = one[i].face.tilt - classes.first;
        if (c < 0 || c >= classes.count || counters[c] < 1) emit(one[i]);
    }
    const auto* two = static_cast<const FeatureListItem*>(second.items);
    for (std::int32_t i = 0; i < second.count; ++i) emit(two[i]);
    return written;
}

// On entry count holds the capacity of points, and on return the number written; the early returns
// leave it unchanged.
std::int32_t DetectFacialFeatures(const std::uint8_t* patch, std::int32_t width,
                                  std::int32_t height, t_FaceInfo* points, std::int32_t* count,
                                  std::int32_t secondPass, std::int16_t tilt) {
    const FeatureClassRange classes = FeatureClassesOf(tilt);
    std::int32_t counters[kFrontalFeatureClasses] = {};
    for (std::int32_t i = 0; i < classes.count; ++i) counters[i] = 1;

    FeatureListItem* lists[2] = {static_cast<FeatureListItem*>(DetectAllocArray(
                                     kFeatureItemsPerPass, sizeof(FeatureListItem))),
                                 static_cast<FeatureListItem*>(DetectAllocArray(
                                     kFeatureItemsPerPass, sizeof(FeatureListItem)))};
    // Declared before the null check so that each return below releases both lists.
    struct Release {
        FeatureListItem** lists;
        ~Release() {
            DetectFree(lists[0]);
            DetectFree(lists[1]);
        }
    } release{lists};
    if (!lists[0] || !lists[1]) return 1;
    CandidateList first{lists[0], sizeof(FeatureListItem), kFeatureItemsPerPass, 0};
    CandidateList second{lists[1], sizeof(FeatureListItem), kFeatureItemsPerPass, 0};

    std::int32_t result = SearchFeatureClasses(patch, width, height, &first, counters, 0, tilt);
    if (result != 0) return result;

    // Zero counters make FeaturePointsOfPasses keep every first-pass point, so they must be
    // cleared even when no second pass follows.
    for (std::int32_t i = 0; i < classes.count; ++i) counters[i] = 0;
    if (secondPass) {
        SecondPassCounters(first, classes, counters);
        bool any = false;
        for (std::int32_t i = 0; i < classes.count; ++i) any = any || counters[i] > 0;
        if (any) result = SearchFeatureClasses(patch, width, height, &second, counters, 1, tilt);
    }
    bool leftOver = false;
    *count = FeaturePointsOfPasses(first, second, classes, counters, points, *count, &leftOver);
    if (leftOver) {
        std::fputs("Too many faces are found(3).\n", stdout);
        result |= 1;
    }
    return result;
}

}  // namespace irisweep
