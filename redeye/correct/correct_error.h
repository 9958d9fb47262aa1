// Result codes of the correction core. 0 is success; a failing step's code travels up with the
// mark of each layer it passes ORed in, so the final code tells both what failed and where.
#pragma once

#include <cstdint>

namespace irisweep {

constexpr std::int32_t kCorrectOk = 0;
// A missing or empty argument of the correction entry points.
constexpr std::int32_t kCorrectBadArgument = 260;
// Out of memory: 3 from the region labelling, 35 from the plane and image allocators (and from
// a layout conversion that cannot have its temporary copy).
constexpr std::int32_t kCorrectNoLabelMemory = 3;
constexpr std::int32_t kCorrectNoPlaneMemory = 35;

// Marks of the correction layers.
constexpr std::int32_t kMarkEyeMain = 0x10;
constexpr std::int32_t kMarkOneEyePlanner = 0x200;
constexpr std::int32_t kMarkBothEyePlanner = 0x300;
constexpr std::int32_t kMarkApply = 0x400;
constexpr std::int32_t kApplyBadRecord = 0x404;

// Pupil extraction: its own codes and the bits its layers add.
constexpr std::int32_t kPupilNoMemory = 1;           // a work plane or table could not be had
constexpr std::int32_t kPupilNoSmoothingRows = 999;  // no room for the smoothing row sums
constexpr std::int32_t kPupilNoRegion = -1;          // nothing scored red (not an error)
constexpr std::int32_t kMarkRegionMaking = 48;
constexpr std::int32_t kMarkRenumbering = 64;
constexpr std::int32_t kMarkScoring = 80;

// Region labelling: more regions than one byte can number.
constexpr std::int32_t kLabelTooManyRegions = -1;

}  // namespace irisweep
