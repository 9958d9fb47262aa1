// The verification of the film colour-region search's regions: every region of the frame's
// luminance gets a score by its inner structure. A region too uniform or too busy scores 4, one
// too flat or without contrast 1; the others are resampled to the size of four stored face
// templates (10 x 10 for regions under 20 samples on both sides, else 20 x 20), smoothed and
// stretched onto fixed levels, and score 20..100 by their least distance to a template.
#pragma once

#include <cstdint>
#include <span>

#include "setuprecords/setup_records.h"

namespace qoro {

// Words of the film parameter block ("NegaRefParam.dat"; word n at byte offset 2n) holding the
// templates: four small ones from 27,329 (100 words each), four large ones from 27,729 (400).
inline constexpr std::size_t kSmallTemplateWord = 27329;
inline constexpr std::size_t kLargeTemplateWord = 27729;
inline constexpr std::size_t kTemplateWordsEnd = kLargeTemplateWord + 4 * 400;

// Writes each region's score (table entry word 4). Returns 0; 17 when a work plane cannot be had
// (nothing changed); 145 when the parameter block ends before the templates. Regions not inside
// the frame keep their score.
int ToneVerifyRegions(const FilmFrameImage& frame, std::span<const std::int16_t> parameterWords,
                      std::int32_t regionCount, std::int16_t (*regions)[6]);

// The steps, for the tests.

// The mode share of a w x h plane (percent of the samples within the mode window of half-width
// trunc(60 spread)).
std::int32_t ToneModeShare(const std::int16_t* plane, std::int32_t w, std::int32_t h,
                           double spread);

// Mean over the samples of |sum of (neighbour - sample)| / (neighbours - 1).
std::int32_t ToneLocalContrast(const std::int16_t* plane, std::int32_t w, std::int32_t h);

// 4 (too uniform or too busy), 1 (too flat or too little contrast) or 0 (compare with the
// templates) from the mode share and the local contrast.
std::int32_t ToneRegionDecision(std::int32_t share, std::int32_t contrast);

// The template side for a region of w x h: 10 when both sides are under 20, else 20.
std::int32_t ToneTemplateSide(std::int32_t w, std::int32_t h);

// The score of a template distance.
std::int32_t ToneDistanceScore(std::int64_t distance);

// Source w x h to target tw x th.
void ToneResamplePlane(const std::int16_t* source, std::int32_t w, std::int32_t h,
                       std::int16_t* target, std::int32_t tw, std::int32_t th);

// Box mean of size a (samples outside the plane skipped) from source into target.
void ToneBoxSmooth(const std::int16_t* source, std::int16_t* target, std::int32_t w, std::int32_t h,
                   std::int32_t a);

// Maps the plane onto the levels low, mid, high through its 0.5 % points and its mode.
void ToneStretchPlane(std::int16_t* plane, std::int32_t w, std::int32_t h, std::int32_t low,
                      std::int32_t mid, std::int32_t high);

}  // namespace qoro
