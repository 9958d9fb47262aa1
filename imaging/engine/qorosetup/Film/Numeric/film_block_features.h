// The block-transform features of a negative frame: the inner part of the analysis window is
// resampled to 72 x 48 pixels centred on its mean, turned into a luminance and two
// colour-difference components and cut into 6 x 9 blocks of 8 x 8, whose low-frequency cosine
// coefficients (21 for the luminance, 6 for each colour difference, in zig-zag order) go into
// the frame feature record as signed bytes. From the blocks' DC coefficients come 81 feature
// bytes: a block and its point reflection through the picture's centre count equally.
//
// The frame feature record is the first part of the frame's exposure-condition block
// (ExpCondData): coefficients, window width and height, inner-window means. It belongs to the
// caller, who clears it; so does the feature data. Nothing is kept between calls; the work
// images are freed on every path.
#pragma once

#include <cstdint>
#include <span>

#include "setuprecords/film_records.h"
#include "setuprecords/setup_error.h"

namespace qoro {

inline constexpr int kFrameFeatureBytes = 81;

enum : SetupCode {
    kFeatureNoInnerMemory = 0x90,    // the inner window could not be allocated
    kFeatureNoInnerWindow = 0x7090,  // the margins leave no inner column or row
};

// The coefficient blocks inside the feature record's first 1,782 bytes: [row][column][k].
struct FrameBlockCoefficients {
    std::int8_t luminance[6][9][21];
    std::int8_t colour1[6][9][6];
    std::int8_t colour2[6][9][6];
};
static_assert(sizeof(FrameBlockCoefficients) == sizeof(ExpCondData::dctFeatures));

// 0; 17 or 97 from the window copy (memory, window outside the frame); 0x7090 when the margins
// leave no inner window; 0x90 when its memory cannot be had. The window width and height are
// stored first; the feature data is written only on success.
SetupCode ExtractFrameBlockFeatures(const FilmFrameImage& frame, const std::uint8_t* negaRef,
                                    ExpCondData* featureRecord,
                                    std::span<std::int8_t, kFrameFeatureBytes> featureData);

// The zig-zag scan of an 8 x 8 block: entry n is {vertical frequency v, horizontal u}. Even
// diagonals run v upwards from 0, odd ones downwards.
struct BlockFrequency {
    int v;
    int u;
};
BlockFrequency ZigZagFrequency(int n);

// The resampling at position x: w0 s[k] + w1 s[k+1] + w2 s[k+2] + w3 s[k+3], k = trunc(x), with
// the cubic weights of t = x - k and an index past the end taking the last sample.
double ResampleCubic(std::span<const std::int32_t> samples, double x);

}  // namespace qoro
