// Result codes of the correction core. 0 is success; a failing step's code travels up with the
// mark of each layer it passes ORed in, so the final code tells both what failed and where.
#pragma once

#include <cstdint>

namespace irisweep {

using CorrectErrorCode = std::int32_t;

enum : CorrectErrorCode {
    kCorrectOk = 0,
    // A missing or empty argument of the correction entry points.
    kCorrectBadArgument = 260,
    // Out of memory: 3 from the region labelling, 35 from the plane and image allocators (and
    // from a layout conversion that cannot have its temporary copy).
    kCorrectNoLabelMemory = 3,
    kCorrectNoPlaneMemory = 35,

    // Marks of the correction layers.
    kMarkEyeMain = 0x10,
    kMarkOneEyePlanner = 0x200,
    kMarkBothEyePlanner = 0x300,
    kMarkApply = 0x400,
    kApplyBadRecord = 0x404,

    // Pupil extraction: its own codes and the bits its layers add.
    kPupilNoMemory = 1,           // a work plane or table could not be had
    kPupilNoSmoothingRows = 999,  // no room for the smoothing row sums
    kPupilNoRegion = -1,          // nothing scored red (not an error)
    kMarkRegionMaking = 48,
    kMarkRenumbering = 64,
    kMarkScoring = 80,

    // Gold eyes: a driver's highlight buffer could not be had; the mark of the both-eye path.
    kGoldNoHighlightBuffer = 99,
    kMarkGoldBoth = 96,

    // Region labelling: more regions than one byte can number.
    kLabelTooManyRegions = -1,
};

}  // namespace irisweep
