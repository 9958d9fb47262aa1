// Stages 3 and 4 of the film colour-region search. RegionBuildRectangles describes every region
// of the region label plane by rectangles: a compact region (ring² / area below 17, holes
// filled) by its bounding box, any other by boxes found through repeated erosion, with compact
// holes filled and elongated ones (cracks) cut out first. RegionRefineRectangles drops boxes
// that are too empty or not compact, merges boxes of one region whose centres lie in each
// other, numbers the rectangles, replaces the label plane by the plane of rectangle numbers,
// scales the rectangles by the reduction factor and writes the numbers into a byte map.
//
// Results: 0, 17 (memory) or 256 (rectangle list full, or a labelling ran out of labels); on a
// failure the list and the plane hold partial results. No state between calls.
#pragma once

#include <cstdint>

namespace qoro {

// Bounds inclusive; label: the region number, after stage 4 the rectangle's own number.
struct RegionRect {
    std::int32_t left = 0;
    std::int32_t right = 0;
    std::int32_t top = 0;
    std::int32_t bottom = 0;
    std::int32_t label = 0;
};

// Entry 0 is the header {rectangle count, index of the first decomposition rectangle}; entries
// 1..count the rectangles (whole-region rectangles before the first decomposition one). At most
// 127 rectangles fit.
struct RegionRectList {
    static constexpr std::int32_t kEntries = 128;
    RegionRect entries[kEntries];

    std::int32_t& count() { return entries[0].left; }
    std::int32_t& first() { return entries[0].right; }
};

// list must be zeroed by the caller.
int RegionBuildRectangles(const std::int16_t* labels, std::int32_t w, std::int32_t h,
                          std::int32_t regionCount, RegionRectList* list);

// map: the byte image position of the plane's first sample, stride its row stride; w x factor
// columns and h x factor rows are written. factor >= 1.
int RegionRefineRectangles(std::int16_t* labels, std::int32_t w, std::int32_t h,
                           RegionRectList* list, std::uint8_t* map, std::int32_t stride,
                           std::int32_t factor);

// The steps, for the tests.

// On a 0/255 crop of one region (margin of two samples): fills its holes and cuts its cracks
// in place; *compact tells whether the region counts as compact. Returns 0, 17 or 256.
int RegionShapeCheck(std::int16_t* crop, std::int32_t cw, std::int32_t ch, bool* compact);

// The erosion boxes of a processed crop m (cleared box by box), appended to list from entry
// *next on in crop coordinates. Returns 0, 17 or 256 (list full).
int RegionErosionBoxes(std::int16_t* m, std::int32_t cw, std::int32_t ch, RegionRectList* list,
                       std::int32_t* next);

// Keeps the decomposition rectangles holding more than 20 samples of their label and a share of
// them above 44 %.
void RectFillFilter(const std::int16_t* labels, std::int32_t w, std::int32_t h,
                    RegionRectList* list);

// Merges the decomposition rectangles of one region whose centres lie in each other's boxes,
// in passes until nothing merges.
int RectMergeSameRegion(RegionRectList* list);

}  // namespace qoro
