// The 2 x 2 mean that halves an 8-bit plane, for every pyramid the engine and the red-eye
// library build: destination (x, y) = (s(2x, 2y) + s(2x + 1, 2y) + s(2x, 2y + 1)
// + s(2x + 1, 2y + 1)) >> 2 for x < width / 2 and y < height / 2; an odd last row or column is
// dropped. Source rows are width bytes apart, destination rows width / 2. The destination may
// be the source: no output sample overtakes an input still to be read. Nothing happens for a
// height below 2.
#pragma once

#include <cstdint>

void HalvePlane(const std::uint8_t* source, int width, int height, std::uint8_t* destination);
