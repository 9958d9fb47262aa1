// The frontal-face scan: confirms faces in a small 8-bit grey crop with model set B. It builds
// and normalises a pyramid of the crop, seeds candidates on a fixed grid of each base level,
// runs the first three search stages, widens the survivors to their neighbourhood, rescores
// and verifies them, converts them into face-list items, merges overlaps and returns the best
// faces as t_FaceInfo records.
//
// Results: 0; 1 when memory is short or no direction of the model is left (after "No detectors
// to use.\n" on standard error); -1 when a working list overflowed. DetectFrontalFaces returns
// any such result at once with no face written; it ORs in 1 when faces were left out for want
// of room ("Too many faces are found.\n" on standard output).
#pragma once

#include <cstdint>

#include "face/cascade_core.h"
#include "face/detector_b.h"
#include "face/face_pyramid.h"

namespace irisweep {

constexpr int kMaxPyramidSets = 4;
constexpr std::int32_t kFrontFaceListCapacity = 50000;
constexpr std::int32_t kFrontOutListCapacity = 100;
// The seed grid reads 32-pixel windows at x and y up to 26.
constexpr std::int32_t kMinScanSide = 58;

struct PyramidSets {
    LevelPyramid set[kMaxPyramidSets];
    std::int32_t count;
};

// How a frontal scan runs. The defaults are the detection component's call.
struct FrontalScanMode {
    std::int32_t rotation = -1;  // the roll the direction mask looks for, in degrees; -1 any
    std::int32_t tiltMode = 0;   // the direction mask's tilt mode
    // Once a face has set the roll hint, the mask follows the hint, and the faces of other rolls
    // are dropped at the end.
    std::int32_t useHint = 1;
    // Once the hint is set, the third level visited caps the scales still scanned.
    std::int32_t hintCountdown = 1;
    std::int32_t gridMode = 1;  // the seed grid, FrontScanGridOf
};

// What the detector is asked for. The face-size limit is 32 x sizeA, or 32 x sizeB when sizeB is
// at least 1 and at most sizeA; faces whose value is below minimumScore are not reported.
struct FrontalFaceOptions {
    std::int32_t sizeA = 2;
    std::int32_t sizeB = 2;
    FrontalScanMode mode;
    std::int32_t minimumScore = 0;
};

// image: width x height bytes without padding. *count holds the capacity of faces on entry and
// the number written on return; face positions are given for a crop at scale (1024: as it is).
std::int32_t DetectFrontalFacesAtScale(const std::uint8_t* image, std::int32_t width,
                                       std::int32_t height, const FrontalFaceOptions& options,
                                       t_FaceInfo* faces, std::int32_t* count, std::int32_t scale);
// The library's entry with the arguments in a row, as the face library table calls it; the same
// as DetectFrontalFacesAtScale at 1024.
std::int32_t DetectFrontalFaces(const std::uint8_t* image, std::int32_t width, std::int32_t height,
                                std::int32_t sizeA, std::int32_t sizeB, std::int32_t rotation,
                                std::int32_t tiltMode, std::int32_t useHint,
                                std::int32_t hintCountdown, std::int32_t gridMode,
                                std::int32_t minimumScore, t_FaceInfo* faces, std::int32_t* count);

// outList: a CandidateList of FrontFaceListItems (the caller's capacity).
std::int32_t RunFrontalFaceDetector(const std::uint8_t* image, std::int32_t width,
                                    std::int32_t height, std::int32_t sizeLimit,
                                    const FrontalScanMode& mode, CandidateList* outList);
// The same with the mode's fields in a row.
std::int32_t RunFrontalFaceDetector(const std::uint8_t* image, std::int32_t width,
                                    std::int32_t height, std::int32_t sizeLimit,
                                    std::int32_t rotation, std::int32_t tiltMode,
                                    std::int32_t useHint, std::int32_t hintCountdown,
                                    std::int32_t gridMode, CandidateList* outList);

// The summed planes (cascade::SummedLevel) of every level of a scan's pyramids, made once and
// read by every stage of every base level that reads the level: set B's features then read their
// values in one form for every type, with the scores and survivors of the samples.
class FrontalSummedPlanes {
  public:
    FrontalSummedPlanes() = default;
    FrontalSummedPlanes(const FrontalSummedPlanes&) = delete;
    FrontalSummedPlanes& operator=(const FrontalSummedPlanes&) = delete;
    ~FrontalSummedPlanes();

    // The planes of the pyramids' levels as they are now; false when memory is short.
    bool Make(const PyramidSets& pyramids);
    // The levels of pyramid set p, indexed as its levels.
    const cascade::SummedLevel* Set(std::int32_t p) const { return m_set[p]; }

  private:
    cascade::SummedLevel m_set[kMaxPyramidSets][kMaxPyramidLevels]{};
    std::int16_t* m_block = nullptr;
};

// The seed and work sets need room for the largest base level's rows x columns.
std::int32_t ScanFrontalFaces(FaceDetectorModelFront* model, const PyramidSets* pyramids,
                              std::int32_t sizeLimit, const FrontalScanMode& mode,
                              FrontCandidateSet* seeds, FrontCandidateSet* work,
                              CandidateList* faceList);

// The seed grid of a grid mode: 0 step 4, neighbourhood -2..2, threshold selector 1; negative
// step 4, -2..2, selector 0; positive step 2, -1..1, selector 1.
struct FrontScanGrid {
    std::int32_t step;
    std::int32_t reach;  // the neighbourhood is -reach..reach
    std::int32_t selector;
};
FrontScanGrid FrontScanGridOf(std::int32_t mode);

// Seeds x = 2, 2 + step, ... 26 and y = 14, ... 26 (rows outer) with score 0 and no direction:
// 0, or -1 after "Warning: cannot append any more. (ijindex)\n" when the set filled.
std::int32_t SeedFrontalGrid(FrontCandidateSet* seeds, const FrontScanGrid& grid);

// The side of the scan's window at its base level.
constexpr std::int32_t kFrontWindow = 32;

// Marks the neighbourhood of every surviving seed with 100 + its direction on a plane of the
// level (a later seed wins where squares overlap; only pixels whose window lies inside the level)
// and gathers the marked pixels in row order as work candidates: 0, -1 when the work set filled, 1
// when the plane cannot be had.
std::int32_t WidenFrontalSurvivors(const FrontCandidateSet& seeds, const PlaneRecord& level,
                                   const FrontScanGrid& grid, FrontCandidateSet* work);

// Keeps the faces whose angle agrees with the hint (within 30 degrees; hint 0 keeps 330 to 30);
// hint -1 keeps all. Packs.
void FilterFacesByRotation(CandidateList* faceList, std::int16_t hint);

// The three merge passes of the scan over FrontFaceListItems, each followed by packing.
void MergeFrontalFaceOverlaps(CandidateList* faceList);

// The value a face of class c reports: class 0 (5 score + 2 verification) / 30; other classes
// rescale score and verification to class 0's cascade lengths first (and store them back) and
// report (3 score + 5 verification) / 30.
std::int32_t FrontFaceValue(FrontFaceListItem* item);

}  // namespace irisweep
