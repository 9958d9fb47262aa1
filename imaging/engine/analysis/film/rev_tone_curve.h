// The tone curve of a reversal (slide) frame: the frame's pixels at 11-bit precision with a
// fourth level channel L = (R + 2G + B) / 4, three analysis stages driven by the reversal model
// (a gray-balance stage over three brightness classes, a region stage over colour regions of a
// half-resolution copy, a level stage over reshaped histograms), their combination into one
// level offset and the three curve sets the reversal tone profile takes.
//
// Parameter blocks are the model's little-endian int32 words (stages 1 and 3, the
// combination: the caller hands them decoded) or its bytes (stage 2, which mixes uint16 tables
// and int32 fields). Shift counts outside 0..31 and zero divisors taken from the parameters end
// a stage with its code and a zero record, as if it were switched off. Every integer product
// and left shift is formed in 64 bits. Nothing keeps state between calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qoro {

inline constexpr int kRevLevels = 2048;         // 11-bit levels 0..2047
inline constexpr int kRevMaxPixels = 41000;     // the largest frame the curve takes
inline constexpr int kRevHalfCapacity = 10250;  // half-resolution pixels of such a frame
inline constexpr std::size_t kRevModelBytes = 12996;

// One prepared pixel: red, green, blue and level, each 0..2047.
struct RevPixel {
    std::uint16_t r, g, b, l;
};

// The four histograms of the prepared pixels: red, green, blue, level.
struct RevHistograms {
    std::int32_t bins[4][kRevLevels];
};

// y = c0 + c1 x + c2 x^2 (+ c3 x^3 where a caller uses the fourth coefficient).
struct RevCurve {
    double c[4];
};
using RevCurveSet = std::array<RevCurve, 3>;  // R, G, B

// ---- Primitives -------------------------------------------------------------------------------

// A breakpoint table of a parameter block: x[8], y[8], n, as 17 int32 words.
inline constexpr int kBreakpointWords = 17;

// The straight line between the two breakpoints around a (rounded by a half step), y[0] at or
// below x[0], y[n - 1] past the last point; 0 for a missing table or two equal x. n is limited
// to 1..8.
std::int32_t BreakpointLookup(const std::int32_t* x, const std::int32_t* y, int n, std::int64_t a);
// The same for the table whose 17 words start at table.
std::int32_t BreakpointLookup(const std::int32_t* table, std::int64_t a);

// The first level whose cumulative count reaches target; the last level when it is never
// reached; -1 without bins.
std::int32_t HistogramLevelAt(const std::int32_t* histogram, int bins, std::int64_t target);
// The mean level rounded half away from zero (0 for an empty histogram).
std::int32_t HistogramMeanBin(const std::int32_t* histogram, int bins);

// The parabola through three points (2), else a line through two of them (1: points 1-2, 2-3,
// 1-3 in that order), else the constant mean (0). c3 is not set.
int FitQuadratic3(double x1, double y1, double x2, double y2, double x3, double y3,
                  RevCurve* curve);
// The line through two points (1), else their mean (0). c2 and c3 are not set.
int FitLine2(double x1, double y1, double x2, double y2, RevCurve* curve);

// ---- Stages -----------------------------------------------------------------------------------

// What the combination reads of a stage: values R, G, B, L and the stage weight.
struct RevStageOutput {
    std::int32_t value[4];
    double weight;
};

inline constexpr int kRevStage1Words = 339;
inline constexpr int kRevStage3Words = 58;
inline constexpr int kRevCombineWords = 7;
inline constexpr std::size_t kRevStage2Bytes = 4860;

enum : int {
    kRevStage1Failed = 544,
    kRevStage2NoRegion = 768,
    kRevStage2Failed = 800,
    kRevStage3Failed = 1056,
    kRevCombineFailed = 288,
    kRevCurveBadArgument = 4128,
    kRevCurveBadModel = 4160,
    kRevCurveNoMemory = 4112,
};

struct RevStage1Record {
    std::int32_t shadow[4], middle[4], highlight[4];  // levels of R, G, B, L
    std::int64_t weightS, weightM, weightH, lift;
    // The target levels of shadow, middle and highlight; the curve points q and their gains g.
    std::int64_t shadowTarget, middleTarget, highlightTarget, q[3], g[3];
    std::int32_t classCount[3];
    std::int64_t classSum[3][3];
    std::int32_t classWeight[3];
    std::int64_t classOffset[3][3];  // [class][channel]
    RevCurve curve[3];
    std::int32_t rawOffset[3];  // the offsets of the unblended curves
    double confidence;
    RevCurve blended[3];
    std::int32_t offset[3];
    RevStageOutput out;
};

// The gray-balance stage: 0, or 544 for a missing pointer, a side below 1 or an unusable
// parameter (the record then zero).
int RevGrayBalanceStage(RevStage1Record* record, const RevPixel* pixels, int w, int h,
                        const RevHistograms* histograms, const std::int32_t* params);

struct RevStage2Record {
    RevPixel half[kRevHalfCapacity];  // the half-resolution planes the driver fills
    std::int32_t halfWidth, halfHeight;
    std::int32_t pixelCount;
    std::int32_t labels[kRevMaxPixels];
    std::int32_t work[kRevMaxPixels + 1];
    std::int32_t regionCount[kRevMaxPixels + 1];
    std::int64_t regionSum[kRevMaxPixels][4];
    std::uint8_t excluded[kRevMaxPixels];
    std::int32_t regions, levelLow, levelHigh;
    double meanA[4], meanB[4], meanC[4];
    std::int32_t keptRegions, keptPixels;
    double share[3];
    RevStageOutput out;
};

// Labels colour regions of the w x h pixels (4-neighbour union by the region threshold of each
// pixel's level, 2,048 entries), numbered 0..K-1; counts and sums (R, G, B, L) per region.
// labels and sums take w x h entries, counts and work w x h + 1. Returns K, or -1 for a missing
// pointer, w or h at most 5 or above 32,768.
int RevColourRegions(const RevPixel* pixels, int w, int h, const std::uint16_t* threshold,
                     std::int32_t* labels, std::int32_t* counts, std::int64_t (*sums)[4],
                     std::int32_t* work);

// The region stage: 0; 768 when no region was formed (a side at most 5 included); 800 for a
// missing pointer, a side below 1, more than 41,000 pixels or an unusable parameter. params is
// the stage's 4,860 bytes.
int RevRegionStage(RevStage2Record* record, const RevPixel* pixels, int w, int h,
                   const RevHistograms* histograms, const std::uint8_t* params);

struct RevStage3Record {
    std::int32_t pixelCount;
    double fraction[7];
    std::int32_t level[7][4];
    std::int32_t mean[4];
    std::int32_t reshaped[4][kRevLevels];
    std::int64_t total[4];
    std::int32_t reshapedLevel[7][4];
    std::int32_t reshapedMean[4];
    RevStageOutput out;
};

// The level stage: 0, or 1056 for a missing pointer, a side below 1 or an unusable shift.
int RevLevelStage(RevStage3Record* record, const RevPixel* pixels, int w, int h,
                  const RevHistograms* histograms, const std::int32_t* params);

// The combination record, 30 int32 words: o, the combined level, is word 27.
struct RevCombineRecord {
    std::int32_t stageValue[4][4];  // stages 1, 2, 3 and the median-chosen one
    double stageWeight[4];
    std::int32_t result[4];  // R, G, B, L
    double weight;
};
static_assert(sizeof(RevCombineRecord) == 120 && offsetof(RevCombineRecord, result) == 96);

// 0, or 288 when the pixels, the record, the parameters or the histograms are missing or a side
// is below 1. A missing stage output counts as a switched-off stage.
int RevCombineStages(RevCombineRecord* record, const RevPixel* pixels, int w, int h,
                     const RevHistograms* histograms, const std::int32_t* params,
                     const RevStageOutput* stage1, const RevStageOutput* stage2,
                     const RevStageOutput* stage3);

// ---- The curve --------------------------------------------------------------------------------

// The tone curve of w x h pixels (16-bit R, G, B) under the reversal model (kRevModelBytes
// bytes, version 4). Mode 2 uses the model's second half. Sets 1 and 2 get the identity, set 3
// {o, 1, 0, 0} (mode 0: the identity in all three). 0; 4128 for a missing pointer, a side below
// 1 or more than 41,000 pixels; 4160 for another model version; 4112 when memory is short.
// The flag byte is cleared; the sets are written only on success.
int RevToneCalcCurve(int mode, const std::uint16_t* pixels, int w, int h, const std::uint8_t* model,
                     RevCurveSet* set1, RevCurveSet* set2, RevCurveSet* set3, std::uint8_t* flag);

// Prepares count raw pixels (16-bit R, G, B): L = (R + 2G + B) >> 2 of the raw values, then
// each of R, G, B and L limited to at most 2047, counted in the (cleared) histograms.
void RevPreparePixels(const std::uint16_t* pixels, std::int64_t count, RevPixel* out,
                      RevHistograms* histograms);

// The 2 x 2 means of one channel (0..3) of w x h pixels into the w/2 x h/2 plane (an entry of
// RevPixel each), limited to 0..32767; a source below 3 pixels in either side writes nothing.
void RevHalfPlane(const RevPixel* pixels, int w, int h, int channel, RevPixel* half);

}  // namespace qoro
