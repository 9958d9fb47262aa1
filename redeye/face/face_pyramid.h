// The pyramid routines of the frontal and the facial-feature detectors: the integer base-2
// logarithm that fixes the number of levels, the halving of a level pyramid (the kernel's
// HalvePlane), and the bilinear resize without rotation with its pre-halving front end.
//
// The resizers only reduce (scale / 1024 in 1..1024); a caller fault (a scale outside that
// range, an output above 4,096 a side, a source under 2 x 2, a missing temporary buffer)
// writes its line on standard error where the routine has one and answers 1, leaving the
// destination as it was.
#pragma once

#include <cstdint>

#include "face/face_cascade.h"
#include "kernel/loops/halve_plane.h"

namespace irisweep {

constexpr int kMaxPyramidLevels = 10;

// Ten levels, level 0 first; level l + 1 has half the rows, columns and scale of level l. The
// caller allocates every level's samples (rows x stride bytes, stride = columns).
struct LevelPyramid {
    PlaneRecord level[kMaxPyramidLevels];
    std::int32_t count;
};

// floor(log2(n)); "Error in my_log2: invalid input value.\n" and -1 for 0.
std::int32_t my_log2(std::uint32_t n);

// Fills levels 1 to count - 1 from the level before each; nothing for fewer than 2 levels.
void HalveLevelPyramid(LevelPyramid* pyramid);

// out = bilinear resample of source by scale / 1024 (1024 copies, 512 halves). 0 or 1.
std::int32_t AffineSingleNoRot_Bilinear(const std::uint8_t* source, std::int32_t width,
                                        std::int32_t height, std::int16_t scale,
                                        std::int32_t outWidth, std::int32_t outHeight,
                                        std::uint8_t* destination);
// As above for any reduction: a scale of 512 or less first halves the source into the temporary
// buffer ((width / 2) x (height / 2) bytes) until the scale is above 512. 0 or 1.
std::int32_t ResizeForPyramid(const std::uint8_t* source, std::int32_t width, std::int32_t height,
                              std::int16_t scale, std::int32_t outWidth, std::int32_t outHeight,
                              std::uint8_t* destination, std::uint8_t* temporary);

}  // namespace irisweep
