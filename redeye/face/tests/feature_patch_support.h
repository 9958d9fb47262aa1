// A plane resizer with the detection resizer's contract for the patch tests: nearest-neighbour
// to the requested size, a new malloc'd plane.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "face/face_patch.h"

namespace irisweep::testing_support {

inline std::int32_t NearestPlaneResize(const std::uint8_t* plane, std::int32_t width,
                                       std::int32_t height, std::int32_t* targetWidth,
                                       std::int32_t* targetHeight, std::uint8_t** out) {
    *out = nullptr;
    if (!plane || width < 1 || height < 1 || *targetWidth < 1 || *targetHeight < 1) return 1;
    auto* to = static_cast<std::uint8_t*>(
        std::malloc(static_cast<std::size_t>(*targetWidth) * *targetHeight));
    if (!to) return 1;
    for (std::int32_t y = 0; y < *targetHeight; ++y)
        for (std::int32_t x = 0; x < *targetWidth; ++x) {
            const std::int64_t sx = std::int64_t{x} * width / *targetWidth;
            const std::int64_t sy = std::int64_t{y} * height / *targetHeight;
            to[y * *targetWidth + x] = plane[sy * width + sx];
        }
    *out = to;
    return 0;
}

inline void ReleasePlane(void* plane) {
    std::free(plane);
}

// Installs the resizer for the life of the object.
class InstalledPlaneResizer {
  public:
    InstalledPlaneResizer() { SetFacePatchResizer(&resizer_); }
    ~InstalledPlaneResizer() { SetFacePatchResizer(nullptr); }
    InstalledPlaneResizer(const InstalledPlaneResizer&) = delete;
    InstalledPlaneResizer& operator=(const InstalledPlaneResizer&) = delete;

  private:
    PlaneResizer resizer_{&NearestPlaneResize, &ReleasePlane};
};

}  // namespace irisweep::testing_support
