/*
 * Prepares a camera frame for analysis as a luminance plane and a small density-byte image.
 * BuildPlane has to succeed first, because BuildImage either uses its plane directly or reduces
 * it. A false return leaves the blocks obtained so far to the destructor.
 */
#include "camera/analysis_image.h"

#include "camera/face_region_stats.h"
#include "kernel/ops/kernel_memory.h"

namespace qoro {

ReductionGrid MakeReductionGrid(std::int32_t width, std::int32_t height) {
    ReductionGrid g{};
    // A 3000 x 2000 frame with side 190 gives step 3060 / 190 = 16, a grid of 187 x 125 and
    // offsets 4 and 0.
    g.step = std::clamp((std::max(width, height) + 60) / kAnalysisSide, 1, 1000);
    g.width = std::clamp(width / g.step, 1, kAnalysisSide);
    g.height = std::clamp(height / g.step, 1, kAnalysisSide);
    g.offsetX = std::clamp((width - g.step * g.width) / 2, 0, 100);
    g.offsetY = std::clamp((height - g.step * g.height) / 2, 0, 100);
    return g;
}

template <int N>
KernelBlocksOnExit<N>::~KernelBlocksOnExit() {
    for (void* b : block) KernelFree(b);
}
// The destructor is defined in this source file, so any other N needs its own instantiation here
// to link.
template struct KernelBlocksOnExit<1>;
template struct KernelBlocksOnExit<2>;

CameraAnalysisImage::~CameraAnalysisImage() {
    KernelFree(fullPlane);
    KernelFree(rgb);
    KernelFree(reducedPlane_);
}

bool CameraAnalysisImage::BuildPlane(const DscImageRgb16& image) {
    const bool any = image.width > 0 && image.height > 0;
    fullPlane = static_cast<std::uint8_t*>(
        KernelAllocArray(any ? static_cast<std::size_t>(image.width) : 0, any ? image.height : 0));
    if (!fullPlane) return false;
    if (any) DensityToLuminancePlane(image, fullPlane);
    return true;
}

bool CameraAnalysisImage::BuildImage(const DscImageRgb16& image) {
    rgb = static_cast<std::uint8_t*>(KernelAlloc(kAnalysisSide * kAnalysisSide * 3));
    if (!rgb) return false;
    if (image.width <= kAnalysisSide && image.height <= kAnalysisSide) {
        width = image.width;
        height = image.height;
        const std::size_t samples = static_cast<std::size_t>(width) * height * 3;
        for (std::size_t i = 0; i < samples; ++i) rgb[i] = DensityByte(image.pixels[i]);
        // Borrowed, not copied: plane must not be freed itself, and it stays valid only as long as
        // fullPlane.
        plane = fullPlane;
        return true;
    }
    reducedPlane_ = static_cast<std::uint8_t*>(KernelAlloc(kAnalysisSide * kAnalysisSide));
    if (!reducedPlane_) return false;
    width = image.width;
    height = image.height;
    ReduceToAnalysisImage(image, rgb, &width, &height, &step, &offsetX, &offsetY);
    ReducePlane(fullPlane, image.width, image.height, step, offsetX, offsetY, reducedPlane_, width,
                height);
    plane = reducedPlane_;
    reduced = true;
    return true;
}

}  // namespace qoro
