// The analysis of one negative frame, run once per frame of a roll before its tone profile:
// AnalyzeFilmFrame samples the analysis window on the block grid, finds the density of the
// unexposed film base, measures the channels' density spread in four stages (all pixels, then
// without the strongly coloured, the coloured and the grown ones), separates coloured pixels
// from near-gray ones, grows coloured regions from their seeds, classifies the frame's density
// range and accumulates its gray axis (G by R, B by G, R by B over the near-gray pixels). It
// ends with the frame's block-transform features.
//
// The caller owns and clears the analysis record, the feature record and the feature data;
// after a failure they are partly written and the frame counts as not analysed. Work buffers
// come from KernelAlloc and are freed on every path. Nothing is kept between calls, so frames
// may be analysed on several threads at once.
#pragma once

#include <cstdint>

#include "Film/Numeric/film_block_features.h"
#include "setuprecords/film_records.h"
#include "setuprecords/setup_error.h"

namespace qoro {

enum : SetupCode {
    kAnalysisNullArgument = 0x1021,
    kAnalysisSampleRange = 0x1081,
    kAnalysisNoRecord = 0x1011,
    kAnalysisSamplingStep = 0x1100,    // ORed with the sampling's code (97, 17)
    kAnalysisStatisticsStep = 0x1200,  // ORed with the checks' or the statistics' code
    kAnalysisFeatureStep = 0x1400,     // ORed with ExtractFrameBlockFeatures' code
};

// Region map marks of the sampled pixels.
enum FilmPixelMark : std::uint8_t {
    kMarkNone = 0,
    kMarkColoured = 10,
    kMarkSeed = 20,
    kMarkGrown = 30,
};

// givenFilmBase: the three given film-base densities of the frame's tone condition. negaRef:
// the whole "NegaRefParam.dat". featureData: 81 bytes. Returns 0 or a code above; a
// normalisation divisor of 0 gives 0x1200 | 145 and a block grid of more than 15,000 samples
// (or none) 0x1100 | 97.
SetupCode AnalyzeFilmFrame(const FilmFrameImage* frameImage, const std::int32_t* givenFilmBase,
                           const std::uint8_t* negaRef, FilmFrameAnalysis* analysis,
                           ExpCondData* featureRecord, std::int8_t* featureData);

// The hue factor of a deviation triple: 1.0 beside the gray-to-green axis, down to 0.3 towards
// the magenta side.
double FilmHueFactor(int dR, int dG, int dB);

// The percentile points of one channel histogram of n pixels: high where the count from 4095
// down first reaches max(1, n (100 - highPercent) / 100), low where the count from 0 up first
// reaches max(1, n lowPercent / 100); a walk that never gets there ends at its last level.
// A low point not below the high point moves the high point to low + 1 (or gives 4094, 4095).
struct PercentilePoints {
    std::int32_t high;
    std::int32_t low;
};
PercentilePoints FindPercentilePoints(const std::int32_t* histogram, std::int64_t n, int lowPercent,
                                      int highPercent);

}  // namespace qoro
