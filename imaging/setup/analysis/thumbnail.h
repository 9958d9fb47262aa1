// The analysis thumbnail: a 128 x 92 landscape summary of a picture's content rectangle.
#pragma once

#include <cstdint>

#include "pixels.h"
#include "presetta/presetta.h"

namespace presetta {

// The neighbourhood that a block of step s averages: n cells within a disk of radius r in a
// size x size square. Steps outside 1..32 give 0, 0, 0.
struct DiskNeighbourhood {
    int pixels, radius, size;
};
DiskNeighbourhood GetDiskNeighbourhood(int step);

// Fill the thumbnail from the content rectangle (inclusive) of a picture; full gives the row
// length (its width). The Rgb form reads top-down unpadded R, G, B rows; the Dib form the
// rows of a bottom-up 24-bit bitmap (B, G, R, rows filled to 4 bytes) with the content
// rectangle in memory rows, so that thumbnail row 0 shows the top of the picture either way.
// A portrait content rectangle is turned a quarter turn counter-clockwise.
void BuildThumbnailFromRgb(const uint8_t* rgb, const Rect& content, const Rect& full,
                           _ThumbnailData& thumb);
void BuildThumbnailFromDib(const uint8_t* bits, const Rect& content, const Rect& full,
                           _ThumbnailData& thumb);

}  // namespace presetta
