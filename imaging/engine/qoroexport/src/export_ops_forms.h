// The pixel work of the image exports that needs no engine chain: the two buffer forms and
// their conversions, the bitmap header the library writes, and the position checks of a crop
// rectangle.
//
// Raw (kind 1): R, G, B bytes, top row first, no padding. DIB (kind 3): a 40-byte info header,
// then B, G, R rows, bottom row first, each padded with zeros to a multiple of 4 bytes.
#pragma once

#include <cstdint>

namespace qoro {

// Bytes of one bitmap row of the width: width x 3 rounded up to a multiple of 4.
uint64_t QoroDibStride(uint32_t width);

// The header the library writes: size 40, the width and height, 1 plane, 24 bits, no
// compression, 2835 pixels a metre both ways, every other field 0.
void QoroWriteDibHeader(void* header, uint32_t width, uint32_t height);

// The rows of the DIB (header included) as raw RGB of width x height x 3 bytes.
void QoroDibToRaw(const void* dib, uint32_t width, uint32_t height, void* raw);
// The raw RGB pixels as a DIB with the library's header and zero padding.
void QoroRawToDib(const void* raw, uint32_t width, uint32_t height, void* dib);

// 0 when the crop rectangle, given by its centre and size, lies inside an image of the size,
// else 2014 (horizontally outside) or 2015 (vertically), by the first failing comparison:
// centre x above the width, centre y above the height, crop width above the width, crop height
// above the height (these four compare unsigned), then each half-size edge (integer halves)
// before the left, above the top, past the right and past the bottom.
int QoroCheckCropPosition(uint32_t imageWidth, uint32_t imageHeight, int32_t centreX,
                          int32_t centreY, uint32_t cropWidth, uint32_t cropHeight);

}  // namespace qoro
