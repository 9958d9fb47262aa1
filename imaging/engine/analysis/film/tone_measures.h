// The measurement block of a film frame's region analysis and its small measurement routines:
// the numbered feature area that the stored target-level models read by number (so every
// feature number used by the region kernels is fixed), the sorted-channel value plane with its
// level statistics, the colour-table filter of the face mask, the region-code flag marks, the
// level statistics of the unmasked pixels, the brightness contrast and shares, the colour-cell
// weighted brightness and a grid of brightness means. Nothing here keeps state.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "setuprecords/setup_image.h"

namespace qoro {

// The planes of the region analysis keep rows of kToneRowStride entries, at most that many rows,
// and at most kToneMaxBlockPixels block pixels.
inline constexpr int kToneRowStride = 200;
inline constexpr int kTonePlaneBytes = kToneRowStride * kToneRowStride;
inline constexpr int kToneMaxBlockPixels = 15000;
inline constexpr int kFilmFeatureSlots = 256;

// Word n of the film parameter block ("NegaRefParam.dat", the int16 at byte offset 2n).
inline std::int16_t ToneWord(const std::uint8_t* negaRef, std::size_t n) {
    return static_cast<std::int16_t>(
        static_cast<std::uint16_t>(negaRef[2 * n] | (negaRef[2 * n + 1] << 8)));
}

// The numbered int32 feature slots. A number outside the slots reads 0 and writes nothing.
struct FilmToneFeatures {
    std::int32_t slot[kFilmFeatureSlots];

    std::int32_t Get(std::int64_t n) const { return n >= 0 && n < kFilmFeatureSlots ? slot[n] : 0; }
    void Set(int n, std::int64_t value) {
        if (n >= 0 && n < kFilmFeatureSlots) slot[n] = static_cast<std::int32_t>(value);
    }
    // Slots 53 + 2i, 54 + 2i hold the double i (i < 52).
    void SetDouble(int i, double value) { std::memcpy(&slot[53 + 2 * i], &value, sizeof value); }
    double GetDouble(int i) const {
        double value;
        std::memcpy(&value, &slot[53 + 2 * i], sizeof value);
        return value;
    }
};

// Level statistics of three channels: upper means, lower means, upper points, lower points.
enum ToneLevelStat : int { kUpperMeans = 0, kLowerMeans = 3, kUpperPoints = 6, kLowerPoints = 9 };

struct ToneMeasurements {
    // Region code bits: 0x01 bright seed, 0x02 dark seed, 0x04 grown, 0x08 inside a region,
    // 0x10 skin colour, 0x20 left out of the statistics, 0x40 neutral.
    std::uint8_t regionCode[kTonePlaneBytes];
    std::int32_t levelStats[12];
    std::int16_t sortedValues[kToneMaxBlockPixels];
    std::int32_t channelMeans[3];
    std::int32_t brightSeedShare;  // percent of bright seeds of skin colour
    FilmToneFeatures features;
};

struct ToneRegionWork;  // film/region_profile.h

// (smallest + 3 middle + 6 largest) / 10.
std::int32_t SortedChannelValue(std::int32_t a, std::int32_t b, std::int32_t c);
// Channel and sorted-value means and the sorted-value levels (features 178..186); the sorted
// values into the plane and the histogram (4,096 zeroed bins, a value past 4095 in bin 4095).
// 0, or 177 for an empty image (the features unchanged).
int ToneValueStatistics(const ImageRgb16& block, const std::uint8_t* negaRef,
                        ToneMeasurements* measures, std::int32_t* histogram);

struct ToneSampleBuffer {
    std::uint16_t* samples;
    std::size_t count;
};
// s -> ((800 s) >> 10) - 103 below 1443, else 1023; negative results 0. Returns 0.
int ScaleToAnalysisRange(ToneSampleBuffer buffer);
// Frees the samples and zeroes both fields.
void ReleaseBuffer(ToneSampleBuffer* buffer);

// The face mask's bytes at the pixels whose compressed colour differences fall in a class cell
// (table value >= 2) of the 64 x 64 colour table go into the region map (the other bytes stay);
// features 212 and 214 = the density image's brightness mean over the copied non-zero bytes.
// The images, the mask and the map have one size. 0, or 17 for memory.
int ToneColourTableFilter(const ImageRgb16& levelImage, const ImageRgb16& densityImage,
                          const ImagePlane8& mask, const std::int16_t* colourTable,
                          ToneMeasurements* measures, const ImagePlane8& regionMap);

// Codes 1, 2, 5, 6 get | 0x60; 9, 10, 13, 14 get | 0x20.
void MarkRegionCodeFlags(int width, int height, std::uint8_t* regionCode);
// Level statistics of the pixels without the bits 0x01, 0x02 and 0x20 (features 193..198).
int ToneUnmaskedLevelStats(const std::uint8_t* negaRef, const ImageRgb16& block,
                           ToneMeasurements* measures);
// Feature 42 from the brightness plane split at (F172 + F173) / 2; 177 without contrast.
int ToneBrightnessContrast(const ImageRgb16& block, ToneRegionWork* work);
// Brightness-class shares of the pixels outside region map B's marks and of the pixels without
// bit 0x20 (features 24..35, 207, 208).
void ToneBrightnessShares(const ImageRgb16& block, ToneRegionWork* work,
                          ToneMeasurements* measures);
// The colour-cube weighted brightness and sorted value (features 210, 211, 36, 37).
void ToneColourCellBrightness(const std::uint8_t* negaRef, const ImageRgb16& block,
                              ToneRegionWork* work, ToneMeasurements* measures);
// Means of a 5 x 4 grid of cells (features 221.., 217, 218, 39, 241..244). An image under
// 5 x 4 gives its empty cells the mean 0.
void ToneGridBrightness(const ImageRgb16& block, ToneRegionWork* work, ToneMeasurements* measures);
// The colour cell (red index slowest, blue fastest) of a pixel: each channel's
// (value - lower) x 8 / (upper - lower) limited to 0..7, with gray levels {upper R, G, B, lower
// R, G, B} whose ranges are not 0.
inline int ToneColourCellPart(int value, const std::int16_t* grayLevels, int c) {
    const int cell = (value - grayLevels[3 + c]) * 8 / (grayLevels[c] - grayLevels[3 + c]);
    return cell < 0 ? 0 : cell > 7 ? 7 : cell;
}
inline int ToneColourCell(const std::uint16_t* pixel, const std::int16_t* grayLevels) {
    int index = 0;
    for (int c = 0; c < 3; ++c) index = index * 8 + ToneColourCellPart(pixel[c], grayLevels, c);
    return index;
}
// The same cells from a table of the 12-bit levels of each channel, made once for a block's
// pixels instead of three divisions a pixel.
class ToneColourCells {
  public:
    // A channel's cell is monotonic in the level (the quotient is, and so is its truncation),
    // so the table is a few runs, each found by halving rather than a division a level.
    explicit ToneColourCells(const std::int16_t* grayLevels) : m_gray(grayLevels) {
        for (int c = 0; c < 3; ++c) {
            const int weight = c == 0 ? 64 : c == 1 ? 8 : 1;
            for (int v = 0; v < kTableLevels;) {
                const int cell = ToneColourCellPart(v, m_gray, c);
                int last = v;  // the run's last level
                for (int step = kTableLevels; step > 0; step /= 2) {
                    if (last + step < kTableLevels &&
                        ToneColourCellPart(last + step, m_gray, c) == cell) {
                        last += step;
                    }
                }
                std::fill(m_parts[c] + v, m_parts[c] + last + 1,
                          static_cast<std::uint16_t>(weight * cell));
                v = last + 1;
            }
        }
    }
    int Of(const std::uint16_t* pixel) const {
        if (pixel[0] < kTableLevels && pixel[1] < kTableLevels && pixel[2] < kTableLevels)
            return m_parts[0][pixel[0]] + m_parts[1][pixel[1]] + m_parts[2][pixel[2]];
        return ToneColourCell(pixel, m_gray);
    }

  private:
    static constexpr int kTableLevels = 4096;
    const std::int16_t* m_gray;
    std::uint16_t m_parts[3][kTableLevels];
};
// The position weights of the pixels of a w x h block: the weight of pixel (x, y) is the mean
// of its row's and its column's entries of the position weight table (words 7625..7724), entry
// min(y x 100 / h, 99) and min(x x 100 / w, 99).
inline constexpr std::size_t kPositionWeightWord = 7625;  // 100 values
class TonePositionWeights {
  public:
    TonePositionWeights(const std::uint8_t* negaRef, int w, int h);
    std::int32_t At(int x, int y) const { return (m_rows[y] + m_columns[x]) / 2; }

  private:
    std::vector<std::int32_t> m_rows;
    std::vector<std::int32_t> m_columns;
};
// Features 1..23 = source values 1..23.
void ToneCopyFeatures(const std::int32_t source[24], ToneMeasurements* measures);

// The level statistics of k channels of n samples each (k blocks of 2^bits bins): the upper
// and lower mean of the top and bottom shares of words 4 and 2, the upper and lower point where
// the count passes the shares of words 5 and 3; a point or mean pair that meets is moved one
// level apart. Returns 0.
int ToneHistogramPoints(const std::uint8_t* negaRef, const std::int32_t* histograms, std::int64_t n,
                        int bits, int k, std::int32_t* upperPoints, std::int32_t* lowerPoints,
                        std::int32_t* upperMeans, std::int32_t* lowerMeans);
// The same with the four percentages given.
int ToneHistogramPointsAt(const std::int32_t percent[4], const std::int32_t* histograms,
                          std::int64_t n, int bits, int k, std::int32_t* upperPoints,
                          std::int32_t* lowerPoints, std::int32_t* upperMeans,
                          std::int32_t* lowerMeans);

}  // namespace qoro
