// The gray balance of a negative frame across the frames of its roll: the colour of the pixels
// inside the frame's channel ranges is averaged, the per-level neutral-pixel statistics of the
// similar frames are pooled, one weighted line per channel pair is fitted, and the three lines
// become channel gains and offsets (green fixed, 1024 = 1.0), limited by the number of frames
// and stored as a 4096-entry table per channel, as gain and offset words and as the FilmEnd
// curves of the roll's profile.
#pragma once

#include <cstdint>
#include <span>

#include "setuprecords/film_records.h"
#include "setuprecords/setup_image.h"

namespace qoro {

// Words of the film parameter block ("NegaRefParam.dat"; word n at byte offset 2n).
inline constexpr std::size_t kGrayFitMinWeightWords = 14;  // 14 x 15: least weight total
inline constexpr std::size_t kGainCeilingWord = 16;        // R, G, B
inline constexpr std::size_t kGainFloorWord = 19;
inline constexpr std::size_t kFixedOffsetWord = 31;      // kind 2
inline constexpr std::size_t kMixedOffsetWord = 34;      // kind 3
inline constexpr std::size_t kLimitStrengthWord = 37;    // 32 entries, by frame count
inline constexpr std::size_t kFitConfidenceWord = 6469;  // 300 entries
inline constexpr std::size_t kLevelWeightWord = 7369;    // 256 entries
inline constexpr std::size_t kGrayBalanceWordsEnd = kLevelWeightWord + 256;

struct ToneFrameSetIndex {
    std::int32_t n;        // frames of the roll
    std::int32_t current;  // the frame being balanced
};

// The gray-balance words of the driver's parameter output record.
struct ToneGrayBalanceWords {
    std::int16_t gains[3];
    std::int16_t offsets[3];
    std::int16_t meanOffsets[3];  // analysis mean's offset through the table
};

// Adds frame i's collected pixels of the current sampled image to result->sums and
// result->pixelCount (saturated to 32 bits).
void ToneCollectFrames(const ImageRgb16& sampled, const FilmFrameAnalysis* frames,
                       ToneFrameSetIndex set, std::int32_t i, FilmToneResult* result);
// The same over a list of the frames' records (the driver's form).
void ToneCollectFrames(const ImageRgb16& sampled, FilmFrameAnalysis* const* frames,
                       ToneFrameSetIndex set, std::int32_t i, FilmToneResult* result);

// Pools the similar frames, fits, balances by the mean for range class 1 and limits the gains;
// writes result's sums (as means), gains, offsets and table. pixels: the sampled image's size.
// Returns 0, 17 (memory; the result's tables unchanged) or 145 (parameter block too short).
int ToneBuildFrameHistograms(const FilmFrameAnalysis* frames, ToneFrameSetIndex set,
                             std::span<const std::int16_t> words, std::int32_t pixels,
                             std::int32_t kind, FilmToneResult* result);
int ToneBuildFrameHistograms(FilmFrameAnalysis* const* frames, ToneFrameSetIndex set,
                             std::span<const std::int16_t> words, std::int32_t pixels,
                             std::int32_t kind, FilmToneResult* result);

// The film kind's gains and offsets into the result's words, the output words and the FilmEnd
// curves (type 2: offset + j x gain / 1024 + 512), which the result's table also receives.
// Returns 0, or 145 when the parameter block is too short.
int ToneInitGains(std::int32_t kind, const FilmFrameAnalysis& current,
                  std::span<const std::int16_t> words, ChannelCurveSet* filmEnd,
                  FilmToneResult* result, ToneGrayBalanceWords* out);

// The level-weight index of a pooled level count: count x 10,000 / pixels ((count x 100 /
// pixels) x 100 from 214,741 on, where the product would leave 32 bits), at most 255; 255 for
// an empty image.
std::int32_t ToneLevelWeightIndex(std::int64_t count, std::int32_t pixels);

// The table of gains and offsets: j x gain / 1024 + offset, below 1 -> 0, above 4095 -> 4095.
void ToneBuildGainTable(const std::int32_t gains[3], const std::int32_t offsets[3],
                        std::int32_t table[3][kDensityCodes]);

}  // namespace qoro
