// The region analysis of a negative frame, the last step of its tone profile: the block image
// of the analysis window and its brightness statistics, the frame's sampled image through its
// FilmEnd and gray-balance curves, the near-neutral seeds grown into regions, the faces or
// colour regions brought onto the block grid, their weights, the gray points and brightness
// distribution, and from these the frame's target level (through the class regression of
// film/range_regression.h) and the density curves of its profile. The kernels share one
// ToneRegionWork record, cleared by the caller before the first; they run in the order listed.
#pragma once

#include <cstdint>

#include "film/tone_measures.h"
#include "setuprecords/film_records.h"
#include "setuprecords/setup_image.h"

namespace qoro {

struct ToneRegionWork {
    std::uint8_t regionMapB[kTonePlaneBytes];  // 255, or 10 at skin-coloured bright seeds
    std::uint8_t seedMap[kTonePlaneBytes];     // 255 no seed, 20 dark, 10 bright
    std::int16_t seedRows[kToneMaxBlockPixels];
    std::int16_t seedColumns[kToneMaxBlockPixels];
    std::int32_t seedCount;
    // (R + G + B) / 3 of the block image, rows of the block width; then the upper and lower
    // brightness means.
    std::int16_t brightness[kToneMaxBlockPixels + 2];
    std::int16_t scaledColour[kTonePlaneBytes * 3];  // (channel - lower mean) x 1000 / 512
    std::int32_t chroma[kToneMaxBlockPixels];
    std::int16_t relativeLevel[kToneMaxBlockPixels];  // 0..2999
    std::int32_t targetLevel;
    std::int32_t weightedLevelOffset;
    std::int32_t featureSource[24];
    std::int16_t grayNonSeed[6];  // upper R, G, B, lower R, G, B
    std::int16_t grayAll[6];
    std::int16_t imageMean;
    std::int16_t centreMean;
    std::int16_t outerMean;
    std::int16_t thresholds[4];  // T0 > T1 > T2 > T3
    std::int32_t regionBrightnessMean;
    std::int32_t grid[4];  // margin x, margin y, step x, step y
    ToneMeasurements measures;
};

inline constexpr int kUpperBrightnessMean = kToneMaxBlockPixels;
inline constexpr int kLowerBrightnessMean = kToneMaxBlockPixels + 1;

// The kernels' words of the tone result (kernelWords); the roll averaging reads them by the same
// indices.
enum RegionResultWord : int {
    kBlockWidthWord = 0,
    kBlockHeightWord = 1,
    kChannelMeanWords = 2,  // R, G, B
    kSpreadWords = 5,
    kMidLevelWords = 8,
    kTargetLevelWord = 11,
    kImageMeanWord = 12,
};

// Words of the film parameter block read by the region analysis.
inline constexpr std::size_t kSeedShareWord = 7;
inline constexpr std::size_t kAimLevelWord = 22;
inline constexpr std::size_t kRegionMarginWord = 26;   // x, then y
inline constexpr std::size_t kDefaultBaseWord = 28;    // R, G, B
inline constexpr std::size_t kShareWeightWord = 4421;  // 1,024 values
// kPositionWeightWord (the position weight table): film/tone_measures.h.
inline constexpr std::size_t kFewFramesColourWord = 23233;
inline constexpr std::size_t kManyFramesColourWord = 19137;

// The region table of the tone result and the driver's label and weight tables.
using ToneRegionEntry = std::int16_t[6];  // left, top, right, bottom, score, number / label
struct ToneWeightEntry {
    std::int16_t label;
    std::int16_t pixelCount;
    std::int16_t score;
    std::int16_t weight;  // 0..100
    std::int16_t share;   // per mille of the non-seed pixels
};

// Where the block image lies in a density image of width x height: the grid of words 26 and
// 27 over the frame's window, and the first pixel of the window in the middle of the image.
// 0, or 97 for no grid, a block past 200 x 200 samples or a window larger than the image.
struct ToneBlockLayout {
    AnalysisBlockGrid grid;
    int originX;
    int originY;
};
int ToneBlockLayoutOf(const FilmFrameImage& frame, int width, int height,
                      const std::uint8_t* negaRef, ToneBlockLayout* layout);
// The block image (allocated here, the caller frees it) sampled on that layout from the
// density image, which is read only at the samples. 0, 97 as above, 17 for memory.
int ToneSetupBlocks(const FilmFrameImage& frame, const ImageRgb16& densityImage,
                    const std::uint8_t* negaRef, ToneRegionWork* work, ImageRgb16* block);
// The brightness plane and its statistics (features 172..177, 219, 220, the result's two
// brightness points). 0, or 177 for an empty image.
int ToneDensityHistogram(const ImageRgb16& block, const std::uint8_t* negaRef,
                         FilmToneResult* result, ToneRegionWork* work);
// The source through the profile's FilmEnd then GrayBlance curves into the balanced image (the
// caller's, the source's size); the result's block size, histogram, means, spreads and mid
// levels. 0, or the composition's code.
int ToneLoadChannelLuts(const ImageRgb16& source, const std::uint8_t* negaRef,
                        const FilmToneProfile& profile, FilmToneResult* result,
                        const void* reserved, ImageRgb16* balanced);

// Dark and bright near-neutral seeds of the balanced image. 0, 177 for a flat image, 97 for an
// image past 200 x 200 samples or 15,000 pixels.
int ToneSelectSeeds(const std::uint8_t* negaRef, const ImageRgb16& balanced, ToneRegionWork* work);
// Grows the seeds over neighbours of similar colour; reaching the seed share discards every
// seed. 0, or 17 for memory.
int ToneGrowRegions(const std::uint8_t* negaRef, const ImageRgb16& block, ToneRegionWork* work);

// Region labels 1..count (the higher score keeps an overlap, an equal score the earlier) in the
// label plane (the region map's size); the label table gets each region with its label.
void ToneLabelRegions(const ImagePlane8& regionMap, const ToneRegionEntry* regions, int count,
                      const ImagePlane8& labels, ToneRegionEntry* labelTable);
// The face numbers of the region map at the skin-coloured pixels of the FilmEnd image into the
// label plane (cleared when the filter fails). Returns 0.
int ToneApplyRegionFilter(const FilmFrameImage& frame, const std::uint8_t* negaRef, FrameSet set,
                          const ImageRgb16& filmEnd, const ImageRgb16& densityImage,
                          const ImagePlane8& regionMap, const ToneRegionEntry* regions, int count,
                          ToneRegionWork* work, const ImagePlane8& labels);
// The label plane's window, sampled on the block grid into the block label plane (the block
// image's size). Returns 0.
int ToneExtractRegion(const ImagePlane8& labels, int windowWidth, int windowHeight,
                      ToneRegionWork* work, const ImagePlane8& blockLabels);
// Labelled block pixels lose their seed and get region code + 8 (nothing without regions).
void ToneMarkRegionMask(const ImagePlane8& blockLabels, int count, ToneRegionWork* work);
// Skin-coloured bright seeds into region map B (and out of the seeds), the bright-seed colour
// share, then the region-code flags.
void ToneBuildRegionMap(const ImagePlane8& blockLabels, ToneRegionWork* work);
// True for 50 <= t - u <= 250 and -100 <= u - o <= 100.
bool ToneSkinColour(int t, int u, int o);

// The weights of colour regions and of faces (features 157, 158, 212..216).
void ToneWeightRegions(const ImagePlane8& blockLabels, const ToneRegionEntry* regions, int count,
                       ToneRegionWork* work, ToneWeightEntry* weights);
void ToneWeightFaceRegions(const ImagePlane8& blockLabels, const ToneRegionEntry* regions,
                           int count, ToneRegionWork* work, ToneWeightEntry* weights);

// Upper and lower points of three channels over all pixels (kind 0) or the non-seeds (1).
int ToneChannelHistogramPoints(const std::uint8_t* negaRef, const ImageRgb16& block, int kind,
                               ToneRegionWork* work, std::int32_t upper[3], std::int32_t lower[3]);
int ToneGetGrayPoints1(const std::uint8_t* negaRef, const ImageRgb16& block, ToneRegionWork* work);
int ToneGetGrayPoints0(const std::uint8_t* negaRef, const ImageRgb16& block, ToneRegionWork* work);
// Image mean, thresholds, distribution values 2..23 and their features. 0, or 177 for an empty
// or flat image, no neighbour pair or an empty centre or outer part.
int ToneCalcDistribution(int position, const ImageRgb16& block, ToneRegionWork* work);

// The colour-cube weighted brightness of the pixels outside region map B's marks, with face
// weights. 0, or 177 for an empty image or a flat channel.
int ToneWeightedLevel(const void* reserved, const std::uint8_t* negaRef, const ImageRgb16& block,
                      ToneRegionWork* work, const ImagePlane8& blockLabels,
                      const ToneWeightEntry* weights, int count);
// Channel means of the sampled image against the film base (features 44, 48, 160..171).
void ToneBaseOffsets(const ImageRgb16& sampled, const std::uint8_t* negaRef,
                     const FilmFrameAnalysis& frame, FilmToneResult* result, ToneRegionWork* work);
// The target level from the class regression of the exposure parameters ("NegaAeParam.dat").
void ToneTargetLevel(const ToneCondition& condition, const FilmFrameAnalysis& frame,
                     const FilmToneResult& result, const std::uint8_t* aeParams,
                     ToneRegionWork* work);
// The brightness-spread correction k (before halving) of the target level.
int ToneSpreadCorrection(int spread);
// Dens curves, density offset and the result's level words and base levels.
void ToneFillProfileDefaults(const ToneCondition& condition, const std::uint8_t* negaRef,
                             const FilmFrameAnalysis& frame, FilmToneResult* result,
                             FilmToneProfile* profile, ToneRegionWork* work,
                             ExpCondData* paramOutput);

}  // namespace qoro
