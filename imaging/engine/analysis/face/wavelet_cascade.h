// The verification's description of a patch and its cascade. WaveletImage codes every pixel of
// each level of a 5/3-style decomposition by two small codes (bit 2: the band value is positive;
// bits 0..1: how many of 0.71, 0.36 and 0.18 local standard deviations its magnitude reaches)
// of a horizontal-detail band (channel 0) and a vertical-detail band (channel 1).
// ApplyFaceHistogram_WithRot90 scores windows of the code image with the pair-feature cascade:
// each feature reads two codes, each with the code one model row below it (its partner), turns
// each pair into a class (WaveletPairMap) and adds the entry of its table for the two classes.
//
// Work memory comes from KernelAlloc; a routine that cannot get it writes its "Error in ..."
// line to the error stream, frees what it holds and fails. Nothing here keeps state.
#pragma once

#include <cstdint>
#include <span>

#include "face/face_images.h"
#include "face/face_models.h"

namespace qoro {

// Class 0..13 of (partner code x 8 + point code): the stronger code of the pair.
std::span<const std::uint8_t, 64> WaveletPairMap();

// Box sums over win x win (offsets -win/2 .. +win/2), edge samples repeated, of the values or
// of their squares, in place. False, after "Error in SumRect: malloc error.\n", when the work
// buffer cannot be had.
bool SumRect(std::int64_t* values, std::int32_t width, std::int32_t height, std::int32_t win);
bool SumRectSquares(const std::int64_t* values, std::int64_t* sums, std::int32_t width,
                    std::int32_t height, std::int32_t win);

// The code image of width x height pixels over `levels` levels: a pyramid of two-channel
// images, level k of (width - 1) / 2^k + 1 by (height - 1) / 2^k + 1. Null when memory is short
// ("Error in WaveletImage: malloc error.\n" or the image message).
UcharPyramid* WaveletImage(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                           std::int32_t levels);

// The classes A and B of one feature for the window (x, y) of the code image, as the cascade
// reads them.
struct WaveletClasses {
    int a, b;
};
WaveletClasses WaveletFeatureClasses(const UcharPyramid& codes, std::int32_t levelOffset,
                                     const WaveletPairFeature& feature, std::int32_t x,
                                     std::int32_t y, std::int16_t quarterTurn);

// Threshold type 0 runs min(800, n) features and keeps at the end the scores from -14 on; type
// 1 runs min(150, n) features with the final threshold -426. Scores are signed 16-bit. The
// windows' reads are not limited: windows must lie inside the patch (the model's points are
// bounded by its loader). False, after its message, for another type or a quarter turn outside
// 0..3 ("Error in ApplyFaceHistogram_WithRot90: invalid rotation.\n").
bool ApplyFaceHistogram_WithRot90(FaceCandidateList* candidates, std::int32_t thresholdType,
                                  const UcharPyramid& codes, std::int32_t levelOffset,
                                  std::int16_t quarterTurn, const WaveletPairModel& model);

}  // namespace qoro
