// One feature of the histogram cascade (hist_cascade.h) as constants of the level, shared by the
// plain run over a candidate list (hist_cascade.cpp) and its AVX2 twin (hist_cascade_avx2.cpp),
// which takes eight windows at a time and gives the same scores, kept windows and order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "face/face_images.h"

namespace qoro {

// How a shape's point tones become its two differences.
enum class HistCombine : std::uint8_t { Corner, Chain, Second, TwoLevel };

// What one feature reads for the window whose top-left pixel is (x, y): the reference point
// ((x >> k) + column, (y >> k) + row) limited to the ranges, the points at the offsets from it in
// the fine level's memory; a two-level shape's coarse reference point is the fine one's halved,
// limited, its two points at their offsets.
struct HistFeatureReach {
    HistCombine combine;
    int k, column, row;
    int minColumn, maxColumn, minRow, maxRow;
    const std::uint8_t* fine;
    int fineWidth;
    int fineOffsets[5];
    const std::uint8_t* coarse;
    int coarseWidth;
    int minCoarseColumn, maxCoarseColumn, minCoarseRow, maxCoarseRow;
    int coarseOffsets[2];
    const std::int32_t* tones;  // the tone of each pixel value, 256 entries
};

// Adds the feature's table entry to the windows from the first on, eight at a time, keeping
// those whose score reaches the threshold; stops before the last (count mod 8) windows, which
// the caller takes window by window. For the processors that run the kernel's AVX2 loops.
CandidateRun ApplyHistFeature_AVX2(const HistFeatureReach& reach, const std::int8_t* table,
                                   int threshold, FaceCandidateList* candidates);

}  // namespace qoro
