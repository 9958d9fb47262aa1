// The red-eye likelihood of a colour in the working colour space: RednessTable[row][column]
// with row (R' - B' + 256) >> 3 and column (R' - G' + 256) >> 3, where R', G', B' are the
// channels through EyeToneCurves. Index 32 means equal channels; entries are 0..250.
#pragma once

#include <cstdint>

namespace irisweep {

extern const std::uint8_t RednessTable[64][64];

}  // namespace irisweep
