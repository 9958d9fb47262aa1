// Result codes of the resampler. Every resampler function answers one of these as a uint32
// (0 success).
#pragma once

#include <cstdint>

namespace irisweep {

using ResampleErrorCode = std::uint32_t;

enum : ResampleErrorCode {
    kResampleOk = 0,
    // ResizeByScale: output height 0, or the source or output smaller than the kind's taps (or,
    // for the cubic and reduction kinds, a side above 32,767).
    kResampleNoOutput = 1,
    // A depth the passes do not handle (not reachable after the type check).
    kResampleBadDepthForPass = 2,
    // A null pointer; a kind with no taps at creation; the cubic path with a stretch not above
    // 0 or fewer than 4 taps.
    kResampleNullPointer = 3,
    // ResizeByScale: source height 0; the paths: a size check or the fit failed; a line length
    // past 32 bits.
    kResampleSizeOrFit = 10,
    // The image-type decoders and the type check.
    kResampleBadDepth = 12,
    kResampleBadChannels = 13,
    kResampleBadLayout = 14,
    kResampleBadSequence = 15,
    kResampleBadAlignment = 16,
    kResampleBadRowOrder = 17,
    // Kind 7 with a fit scale of 0.5 or more.
    kResampleReduceScale = 31,
    kResampleOutOfMemory = 100,
};

}  // namespace irisweep
