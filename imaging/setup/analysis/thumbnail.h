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

// The generic members: pictures of any bytes per pixel and row stride, the sampled region
// centred in the whole picture, the disk laid unmirrored at every block's top-left pixel and
// yy from SumDiskLuminance (SumDiskPlane for YCbCr), for every step. Each also copies the
// thumbnail's R, G, B into the state's thumb_rgb_copy. Steps above 32 use the largest disk and
// a step of 0 one pixel. The Generic form reads top-down R, G, B rows, or with bottomUp 1
// hands the picture to the BottomUp form, which reads bottom-up B, G, R rows.
void BuildThumbnailGeneric(const uint8_t* bits, int width, int height, int stride,
                           int bytesPerPixel, int bottomUp, _ThumbnailData& thumb);
void BuildThumbnailBottomUp(const uint8_t* bits, int width, int height, int stride,
                            int bytesPerPixel, _ThumbnailData& thumb);

// Three planes of a YCbCr picture with their strides and subsampling factors (1 or 2).
struct YccPicture {
    const uint8_t* y;
    const uint8_t* cb;
    const uint8_t* cr;
    int yStride, cbStride, crStride;
    int hFactor, vFactor;
};
void BuildThumbnailFromYcc(const YccPicture& picture, int width, int height, _ThumbnailData& thumb);

// (2990 R + 5870 G + 1140 B summed over the disk at corner + addend) / divisor. With bgr set,
// R is byte 2 and B byte 0 and the disk's rows step backwards in memory.
int SumDiskLuminance(const uint8_t* corner, int stride, int bgr, int bytesPerPixel, int pixels,
                     int radius, int size, int addend, int divisor);
// The mean of one byte plane over the disk at corner, truncated.
int SumDiskPlane(const uint8_t* corner, int stride, int pixels, int radius, int size);

}  // namespace presetta
