// The camera analysis image shared by the face region statistics and the region analysis: the
// luminance density plane of the full frame, and the frame as density bytes, either as it is
// (up to 190 x 190) or reduced by block means on a centred grid with its plane.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "setuprecords/setup_image.h"

namespace qoro {

// The input pixels of one output pixel: columns x0..x1 - 1, rows y0..y1 - 1.
struct BlockSpan {
    int x0, x1, y0, y1;
    std::int64_t Count() const {
        return std::max<std::int64_t>(std::int64_t{x1 - x0} * (y1 - y0), 1);
    }
};

struct ReductionGrid {
    std::int32_t step;
    std::int32_t width;
    std::int32_t height;
    std::int32_t offsetX;
    std::int32_t offsetY;

    // Block of output pixel (x, y), cut at the image's edges: when one side is far shorter
    // than the step its single row of blocks would otherwise reach past the image.
    BlockSpan Block(int x, int y, int imageWidth, int imageHeight) const {
        const int x0 = offsetX + x * step;
        const int y0 = offsetY + y * step;
        return {x0, std::min(x0 + step, imageWidth), y0, std::min(y0 + step, imageHeight)};
    }
};

ReductionGrid MakeReductionGrid(std::int32_t width, std::int32_t height);

// Frees the KernelAlloc blocks it holds (null ones included) when it goes out of scope.
template <int N>
struct KernelBlocksOnExit {
    void* block[N];
    ~KernelBlocksOnExit();
};

// Owns the buffers (KernelAlloc); every pointer is null until built.
class CameraAnalysisImage {
  public:
    CameraAnalysisImage() = default;
    CameraAnalysisImage(const CameraAnalysisImage&) = delete;
    CameraAnalysisImage& operator=(const CameraAnalysisImage&) = delete;
    ~CameraAnalysisImage();

    // The luminance density plane of the whole frame; false when memory is short.
    bool BuildPlane(const DscImageRgb16& image);
    // The density-byte image and its plane (after BuildPlane); false when memory is short.
    bool BuildImage(const DscImageRgb16& image);

    std::uint8_t* fullPlane = nullptr;
    std::uint8_t* rgb = nullptr;          // width x height x 3 density bytes
    const std::uint8_t* plane = nullptr;  // width x height luminance density bytes
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t step = 1;
    std::int32_t offsetX = 0;
    std::int32_t offsetY = 0;
    bool reduced = false;

  private:
    std::uint8_t* reducedPlane_ = nullptr;
};

}  // namespace qoro
