// The colour-region search of a film frame: when no face was found, the areas of the frame's
// analysis window whose colour belongs to a reference colour class (a 64 x 64 table over two
// colour differences, from the film parameter block) are found on three small, level-compressed
// and median-filtered channel planes of the window, and stored as rectangles (at most 100, in
// frame coordinates, score 10) in the region table of the tone result; their numbers go into
// the driver's 8-bit region map.
#pragma once

#include <cstddef>
#include <cstdint>

#include "film/region_rectangles.h"
#include "setuprecords/setup_records.h"

namespace qoro {

// Words of the film parameter block ("NegaRefParam.dat"; word n at byte offset 2n) holding the
// two 64 x 64 colour tables: the first for rolls of 13 frames or more, the second for fewer.
inline constexpr std::size_t kColourTableManyFramesWord = 19137;
inline constexpr std::size_t kColourTableFewFramesWord = 23233;
inline constexpr std::size_t kColourTableWords = 64 * 64;

// Returns 0; 33 when the FilmEnd image has no pixels or the map no data; 97 when the window
// around the frame's extent leaves the FilmEnd image or the map; 17 for memory; or the first
// non-zero code of the search stages (17, or 256: no region, a status and not an error). The
// region count is 0 on every failure; the map is cleared first and may be partly written.
int ToneFindColourRegions(const FilmFrameImage& frame, const std::int16_t* colourTable,
                          const ImageRgb16& filmEnd, const ImagePlane8& regionMap,
                          std::int16_t (*regions)[6], std::uint8_t* regionCount);

// The part of the FilmEnd image and of the map that the search reads: the (w c) x (h c)
// pixels from (x0, y0) around the window's centre, c the reduction factor, w x h the planes.
struct ToneSearchArea {
    std::int32_t x0, y0, c, w, h;
};
ToneSearchArea ToneColourSearchArea(const FilmFrameImage& frame);

// The steps, for the tests.

// 1 when the shorter analysed side m is at most 55, else the least c >= 2 with m / c <= 55.
std::int32_t ToneReductionFactor(std::int32_t shorterSide);

// A 12-bit code on the search's 10-bit level scale: ((800 v) >> 10) - 103, in 0..1023.
std::int32_t ToneCompressLevels(std::int32_t v);

// Every sample off the border becomes the median of its 3 x 3 neighbourhood in the unchanged
// plane. Returns 0 or 17.
int ToneMedian3x3(std::int16_t* plane, std::int32_t w, std::int32_t h);

// The first min(count, 100) rectangles of the list into the region table, moved by (x0, y0),
// score 10; returns their number.
std::uint8_t ToneStoreRegions(const RegionRectList& list, std::int32_t x0, std::int32_t y0,
                              std::int16_t (*regions)[6]);

}  // namespace qoro
