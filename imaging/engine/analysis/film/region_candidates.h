// The first two stages of the film colour-region search, on three small channel planes (red,
// green, blue; signed 16-bit samples in 0..1023, w x h each) of a frame's analysis window:
//
// 1. RegionCandidateMask: the pixels whose colour-difference cell of a 64 x 64 table is at least
//    2. When more than 5 % of the window are candidates, a brightness / red-difference histogram
//    of them is split into clusters and the clusters that are implausible for the reference
//    colour (by brightness and red difference) are dropped.
// 2. RegionLabelHomogeneous: the candidates split into regions of similar red value (a neighbour
//    joins within a tolerance from the window's diagonal contrast); regions of three interior
//    pixels or fewer are dropped.
//
// Results: 0, 17 (memory) or 256 (no usable candidate, labels exhausted, too many regions).
// Work buffers are allocated per call and released on every path; no state between calls.
#pragma once

#include <cstdint>

namespace qoro {

inline constexpr int kRegionNoCandidate = 256;

// Writes the candidate mask (0/255) into mask; on failure mask is left as it was. Samples
// outside 0..1023 are taken as the nearest end of that range.
int RegionCandidateMask(const std::int16_t* table, std::int32_t tableColumns,
                        std::int32_t tableRows, const std::int16_t* red, const std::int16_t* green,
                        const std::int16_t* blue, std::int32_t w, std::int32_t h,
                        std::int16_t* mask);

// Turns the candidate mask, in place, into the region label plane (0 = no region, 1..n; the
// outer two rows and columns 0) and sets *regionCount (0 on failure; the plane then holds a
// partial result).
int RegionLabelHomogeneous(const std::int16_t* red, std::int16_t* mask, std::int32_t w,
                           std::int32_t h, std::int32_t* regionCount);

// The steps, for the tests.

// Candidate bytes (255) by the table; returns their number.
std::int32_t RegionClassifyByTable(const std::int16_t* table, std::int32_t tableColumns,
                                   std::int32_t tableRows, const std::int16_t* red,
                                   const std::int16_t* green, const std::int16_t* blue,
                                   std::int32_t w, std::int32_t h, std::uint8_t* candidates);

// One cluster of the brightness / red-difference histogram.
struct ColourClusterStats {
    std::int32_t peakColumn = 0;
    std::int32_t peakRow = 0;
    std::int32_t peakCount = 0;
    std::int32_t significant = 0;  // 0 or 255
    std::int32_t total = 0;        // after the rejection: 0 keep, 255 reject
};

// The rejection passes over clusters[0..count-1] (cluster k + 1 at index k); labels is the
// histogram's cluster plane (W x H), used for the greatest column of a bright cluster. The
// histogram columns of red differences follow from cMin; the rows from H.
void RegionRejectClusters(ColourClusterStats* clusters, std::int32_t count,
                          const std::int16_t* labels, std::int32_t histogramWidth,
                          std::int32_t histogramHeight, std::int32_t cMin);

// The tolerance of the homogeneous labelling: the population deviation of the candidates'
// greatest diagonal red differences (those not 0), truncated, at least 1.
std::int32_t RegionContrastTolerance(const std::int16_t* red, const std::int16_t* mask,
                                     std::int32_t w, std::int32_t h);

// Removes labels with at most limit interior pixels (a pixel whose label equals the bitwise AND
// of its four neighbours' labels) and renumbers the others; *kept gets the number kept. Clears
// the outermost row and column first. Returns 0 or 17.
int RegionDropSmall(std::int16_t* labels, std::int32_t w, std::int32_t h, std::int32_t count,
                    std::int32_t limit, std::int32_t* kept);

}  // namespace qoro
