// The near-neutral areas of the camera analysis image: bright highlights and dark shadows
// whose channels are almost equal. A coarse grid of cells is seeded by a luminance grade and a
// centre-weighted colour spread, regions grow around the seeds, the thresholds are re-tuned
// once when too few or too many cells were found, and the regions are marked in the region
// map (-1 bright, -2 dark) for the face region statistics to average.
//
// Pure computation on the caller's records; calls for different images may run at once.
#pragma once

#include <cstdint>

namespace qoro {

inline constexpr int kAnalysisSide = 190;  // largest side of the camera analysis image
inline constexpr int kNeutralGridSide = 100;
inline constexpr int kNeutralCells = kNeutralGridSide * kNeutralGridSide;

// One int8 entry per analysis pixel, row length 190: 0 plain, -1 bright near-neutral, -2
// dark near-neutral, 1..12 the face level of a face box.
using RegionMap = std::int8_t[kAnalysisSide * kAnalysisSide];

enum NeutralLabel : std::uint8_t {
    kNeutralBright = 1,
    kNeutralDark = 2,
    kNeutralNone = 255,
};

// Failures of the search: any of them leaves the map unmarked.
enum NeutralSearchFailure : std::int32_t {
    kNeutralSeedsAtLimit = -1,  // the seed list already holds the growth limit
    kNeutralFlatGrid = -2,      // top and bottom levels are equal
    kNeutralNoMemory = -3,      // queue or grid memory is not available
    kNeutralGrowthFull = -4,    // growth filled the limit; every label was cleared
};

// Cell values, labels and measures; indices are row x 100 + column.
struct NeutralSearchWork {
    std::uint8_t label[kNeutralCells];
    std::int16_t seedRow[kNeutralCells];
    std::int16_t seedColumn[kNeutralCells];
    std::int32_t labelledCount;
    std::int16_t chroma[kNeutralCells][3];
    std::int32_t spread[kNeutralCells];
    std::int16_t grade[kNeutralCells];  // 0..2,999
    std::int32_t brightImage;           // 1: no bright cell may be seeded
    std::int32_t cellsAcross;
    std::int32_t cellsDown;
    std::int32_t originX;
    std::int32_t originY;
    std::int32_t topLevel;
    std::int32_t bottomLevel;
    std::int32_t cellSize;
    RegionMap map;  // all 0 on entry
};

// Per-channel cell brightness 4 x sum(255 - density byte) / s^2 (0..1,020, larger brighter).
struct NeutralCellGrid {
    std::int16_t value[kNeutralCells][3];
};

struct NeutralTuning {
    std::int32_t a = 0;  // bright spread threshold offset
    std::int32_t b = 0;  // dark spread threshold offset
    std::int32_t c = 1;  // top share, per mille
    std::int32_t d = 3;  // bottom share, per mille
    std::int32_t e = 0;  // bright growth threshold offset
    std::int32_t f = 0;  // dark growth threshold offset
};

// image: width x height pixels of three density bytes (width, height 1..190); the work's
// bright-image flag and map are set by the caller. Returns the labelled cells per mille of
// the last pass, or a failure code above.
std::int32_t NeutralRegionSearch(const std::uint8_t* image, std::int32_t width, std::int32_t height,
                                 NeutralSearchWork* work);

// The tuning for the second pass from the first pass's labelled share R and its bright and
// dark shares (per mille); the first pass's tuning when R lies in 10..600.
NeutralTuning RetuneNeutralSearch(std::int32_t labelledShare, std::int32_t brightShare,
                                  std::int32_t darkShare);

// Labels seed cells afresh (clearing every label first). Returns 0, or -2 for a flat grid.
std::int32_t ClassifyNeutralCells(const NeutralCellGrid& grid, NeutralSearchWork* work,
                                  std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d,
                                  std::int32_t* brightShare, std::int32_t* darkShare);

// Grows the labelled regions around the seeds. Returns 0, -1, -3 or -4.
std::int32_t GrowNeutralRegions(NeutralSearchWork* work, std::int32_t e, std::int32_t f);

// The mean levels of the top share t and the bottom share b (per mille of count) of a
// 1,024-bin histogram; the top one is raised by 1.
void HistogramTailMeans(const std::int32_t* histogram, std::int32_t count, std::int32_t* top,
                        std::int32_t* bottom, std::int32_t topShare, std::int32_t bottomShare);

}  // namespace qoro
