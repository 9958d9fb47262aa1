// The facial-feature detector (model set C): one small cascade per feature class, each searched
// only inside its own region of a normalised 200 x 200 face patch, over a five-scale pyramid of
// the patch, with a second pass that retries weak classes with lenient thresholds. Found windows
// become feature points (t_FaceInfo records in patch pixels).
//
// Classes: 10 to 27 for a frontal face (the search asks for 10 to 19), 31 to 37 for a face of
// tilt 45 or -45 (a table set of its own per tilt); any other tilt has no classes.
//
// Unlike the face detectors, a fault of the model data (an unknown feature type, a candidate
// without direction) writes its "Error ..." line on standard error and makes the search answer
// 1; the process goes on. Each feature type has a candidate loop of its own with its point
// reading inlined, and the detector holds no module state beyond the installed model.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "face/detector_b.h"
#include "face/face_cascade.h"
#include "face/face_pyramid.h"
#include "face/face_records.h"
#include "models/irisweep_models.h"

namespace irisweep {

constexpr int kDirectionsC = 36;
constexpr int kFrontalFeatureClasses = 18;  // 10..27
constexpr int kProfileFeatureClasses = 7;   // 31..37
constexpr int kFeatureWindow = 24;
constexpr int kFeatureScales = 5;
constexpr std::int32_t kFeatureItemsPerPass = 1000;
constexpr std::int32_t kFeatureItemsPerSearch = 100000;

// Feature counts of every class's cascade by tilt.
extern const std::int32_t kFeatureCountsFrontal[kFrontalFeatureClasses];
extern const std::int32_t kFeatureCountsMinus45[kProfileFeatureClasses];
extern const std::int32_t kFeatureCounts45[kProfileFeatureClasses];
// Search regions (left, top, right, bottom as fractions of a level's width and height).
extern const double kFeatureRegionsFrontal[kFrontalFeatureClasses][4];
extern const double kFeatureRegionsMinus45[kProfileFeatureClasses][4];
extern const double kFeatureRegions45[kProfileFeatureClasses][4];

// The first class and class count of a tilt: (10, 10) for frontal, (31, 7) for 45 and -45.
struct FeatureClassRange {
    std::int32_t first;
    std::int32_t count;
};
FeatureClassRange FeatureClassesOf(std::int16_t tilt);
inline bool IsProfileTilt(std::int16_t tilt) {
    return tilt == 45 || tilt == -45;
}

// Model set C's tables: per class its feature types, records, thresholds and look-up tables.
struct FeatureModelSetC {
    bool present;  // false: no class has a cascade, the search finds nothing
    std::array<CascadeData, kFrontalFeatureClasses> frontal;
    std::array<CascadeData, kProfileFeatureClasses> minus45;
    std::array<CascadeData, kProfileFeatureClasses> plus45;
};

// The set in use: the installed one, else the one read from the model file (feature_models.h;
// empty when the file is missing or damaged). Tests and tools install theirs (the caller keeps
// it alive); nullptr goes back to the file's.
const FeatureModelSetC& GetFeatureModelSetC();
void SetFeatureModelSetC(const FeatureModelSetC* models);

struct FeatureDirectionDescriptor {
    std::int16_t rotation;  // always 0
    std::int16_t featureClass;
};

struct FeatureDetectorModel {
    CascadeStage first;  // not filled and never run
    CascadeStage direction[kDirectionsC];
    CascadeStage verify[kDirectionsC];  // not filled and never run
    FeatureDirectionDescriptor descriptor[kDirectionsC];
    std::int32_t directionCount;
};

// The 56-byte item of set C's lists.
struct FeatureListItem {
    FaceListItem face;
    std::int32_t spare;  // 0
};
static_assert(sizeof(FeatureListItem) == 56);

// One scale of the patch pyramid.
struct FeatureScale {
    std::int32_t width;
    std::int32_t height;
    std::int32_t scaleValue;  // 1024 = the patch
    std::int32_t levels;
};
// The five scales of a patch of width x height.
std::array<FeatureScale, kFeatureScales> FeaturePyramidScales(std::int32_t width,
                                                              std::int32_t height);

// The search's normalised pyramids of a patch in storage of their own, for training and tests:
// scale k's levels are pyramid[k].level[0 .. count - 1], exactly as the search reads them. False
// when memory ran out.
struct FeaturePatchPyramids {
    std::array<FeatureScale, kFeatureScales> scales;
    std::array<LevelPyramid, kFeatureScales> pyramid;
    std::vector<std::vector<std::uint8_t>> planes;
};
bool BuildFeaturePatchPyramids(const std::uint8_t* patch, std::int32_t width, std::int32_t height,
                               FeaturePatchPyramids* out);

// A search step: base level L of scale k.
struct FeatureSearchStep {
    std::int32_t level;
    std::int32_t scale;
};
// Base levels from the top down, within each the scales 4 down to 0 that have levels L..L + 2.
std::vector<FeatureSearchStep> FeatureSearchOrder(
    const std::array<FeatureScale, kFeatureScales>& scales);

// Search range of a class's window corner on a level: trunc(fraction x size - 13).
struct FeatureRegion {
    std::int32_t x0, y0, x1, y1;
};
FeatureRegion FeatureSearchRegion(std::int32_t featureClass, std::int16_t tilt, std::int32_t width,
                                  std::int32_t height);

// 1 when the class is not searched on a level of that width.
std::int32_t SkipFeatureClass(std::int32_t width, std::int32_t height, std::int32_t featureClass);

// The record for the classes whose counter (index class - 10, or class - 31) is positive;
// classes without model data get none.
void BuildFeatureDetectorModel(FeatureDetectorModel* model, const std::int32_t* counters,
                               std::int16_t tilt);

// Features first..last of one cascade on the candidates at pyramid levels 0..2 of `levels`,
// reads clamped into each plane. 0, or 1 after "Error: Invalid feature type. ..." (set emptied).
std::int32_t ApplyFaceHistNewMain2_Feature(const PlaneRecord* levels, FrontCandidateSet* candidates,
                                           const std::uint8_t* records,
                                           const std::int16_t* thresholds, const std::int8_t* luts,
                                           const std::uint8_t* types, std::int32_t first,
                                           std::int32_t last, std::int32_t selector);

// Stage type 3 (every direction rescoring its own candidates over its whole cascade); set C runs
// no other. 0, or 1 (set emptied) for another stage type or a faulty feature.
std::int32_t ApplyFaceHistNew2_Feature(const FeatureDetectorModel* model, const PlaneRecord* levels,
                                       std::int32_t selector, FrontCandidateSet* candidates,
                                       FrontCandidateSet* work, std::int32_t stageType);

// Every candidate becomes an item at scale value s: 0, -1 when an item did not fit, 1 after
// "Error: Invalid direction type (%d). [AppendFaceList2()]\n" for a candidate without direction.
std::int32_t AppendFaceList2_Feature(const FeatureDetectorModel* model,
                                     const FrontCandidateSet* candidates, std::int32_t scale,
                                     CandidateList* items);

// One pass over the classes with a positive counter; the items go into the caller's list of
// FeatureListItems. 0, -1 when the list was too small, 1 when memory ran out or the model is
// faulty.
std::int32_t SearchFeatureClasses(const std::uint8_t* patch, std::int32_t width,
                                  std::int32_t height, CandidateList* items,
                                  const std::int32_t* counters, std::int32_t pass,
                                  std::int16_t tilt);

// The second pass's counters by class index: 3 minus the class's items in the first pass.
void SecondPassCounters(const CandidateList& first, FeatureClassRange classes,
                        std::int32_t* counters);
// The points of both passes, in list order: the first pass's items of classes whose counter is
// below 1, then every item of the second. The number written (at most capacity); *leftOver tells
// whether items did not fit.
std::int32_t FeaturePointsOfPasses(const CandidateList& first, const CandidateList& second,
                                   FeatureClassRange classes, const std::int32_t* counters,
                                   t_FaceInfo* points, std::int32_t capacity, bool* leftOver);

// Both passes and the conversion into points (centre in patch pixels, half side 12288 / s).
// On entry *count is the capacity of points; on return the number written. 0, or the failing
// pass's result; bit 0 set after "Too many faces are found(3).\n" when points were left over.
std::int32_t DetectFacialFeatures(const std::uint8_t* patch, std::int32_t width,
                                  std::int32_t height, t_FaceInfo* points, std::int32_t* count,
                                  std::int32_t secondPass, std::int16_t tilt);

}  // namespace irisweep
