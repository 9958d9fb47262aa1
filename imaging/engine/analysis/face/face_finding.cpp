/*
 * Turns a camera or film picture into a short list of face rectangles. Both kinds of input meet in
 * FindWithSkin, which samples a coarse skin mask from the full-size picture, while FindFaces
 * searches a resampled luminance copy; the image scale from CalcDetectionSize relates the two
 * sizes. Working buffers are released as soon as the next stage no longer needs them. A search
 * that finds nothing returns kSetupOk with a count of 0, so callers must look at the result to
 * tell it from a failed one.
 */
#include "face/face_finding.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "face/face_detector.h"
#include "face/face_images.h"
#include "face/face_models.h"
#include "face/mask_filters.h"
#include "kernel/ops/kernel_memory.h"
#include "setuprecords/setup_error.h"
#include "setuprecords/setup_image.h"

namespace qoro {

namespace {

// The camera list ends after nine codes; the film list has the same nine in the same order and
// then 6, 5 and 7.
constexpr std::uint8_t kCameraOrder[12] = {0, 3, 9, 11, 1, 10, 8, 2, 4, 255, 255, 255};
constexpr std::uint8_t kFilmOrder[12] = {0, 3, 9, 11, 1, 10, 8, 2, 4, 6, 5, 7};
constexpr int kErodeRadius = 2;
constexpr int kDilateRadius = 8;
constexpr int kMinCameraSide = 32;

// The cleaned skin mask of packed 8-bit RGB rows; null when memory is short (an image without
// cells answers a mask of no cells, which the detector treats as none).
template <typename SkinTest>
std::uint8_t* BuildSkinMask(const std::uint8_t* rgb, int width, const SkinGrid& grid,
                            SkinTest test) {
    auto* mask = static_cast<std::uint8_t*>(KernelAllocArray(grid.cols, grid.rows));
    if (!mask) return nullptr;
    for (int r = 0; r < grid.rows; ++r) {
        for (int c = 0; c < grid.cols; ++c) {
            // For a 640 x 480 image the step is 8, so the cell c = 1, r = 2 reads from byte (2 x 8
            // x 640 + 1 x 8) x 3 = 30744. The cast makes the row offset a size_t product instead
            // of an int one.
            const std::uint8_t* p =
                rgb + (static_cast<std::size_t>(r) * grid.step * width + c * grid.step) * 3;
            mask[r * grid.cols + c] = test(p[0], p[1], p[2]);
        }
    }
    // Erosion has to come first: it removes small specks, which dilation would otherwise grow into
    // large patches. Both steps work in place, with the mask as source and destination.
    if (!MaskErodeSquare(mask, mask, grid.cols, grid.rows, kErodeRadius) ||
        !MaskDilateSquare(mask, mask, grid.cols, grid.rows, kDilateRadius)) {
        KernelFree(mask);
        return nullptr;
    }
    return mask;
}

bool FitsFinder(std::uint32_t width, std::uint32_t height) {
    constexpr auto kMax = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    // Dividing the limit by 3 keeps the byte count width x height x 3 within a signed 32-bit
    // number, and the 64-bit product cannot wrap before it is compared. The callers rely on this
    // test when they cast both sides to int.
    return width > 0 && height > 0 && width <= kMax && height <= kMax &&
           static_cast<std::uint64_t>(width) * height <= kMax / 3;
}

// Whether the camera search looks at an image of this size at all (smaller or larger ones have
// no face, without a search).
bool CameraSearches(std::uint32_t width, std::uint32_t height) {
    return std::min(width, height) >= kMinCameraSide && FitsFinder(width, height);
}

template <typename SkinTest>
std::int32_t FindWithSkin(const std::uint8_t* rgb, int width, int height, int targetSize,
                          const std::uint8_t* order, SkinTest test, FaceRectList* faces) {
    const SkinGrid grid = SkinMaskGrid(width, height);
    std::uint8_t* mask = BuildSkinMask(rgb, width, grid, test);
    if (!mask) return kSetupNoMemory;
    // FindFaces only reads the mask, so it is freed here whatever the result.
    const std::int32_t result =
        FindFaces(rgb, width, height, targetSize, order, mask, grid.cols, grid.rows, faces);
    KernelFree(mask);
    return result;
}

// The luminance plane of the resampled image as a detector image; null when memory is short.
UcharImage* LumaImage(const std::uint8_t* rgb, int width, int height) {
    std::uint8_t* pairs = nullptr;
    // The converters report failure through a null output pointer alone. An odd width loses its
    // last column on the way, so the plane and the image made from it are EvenWidth(width) wide.
    RGBtoYYCbCr(rgb, width, height, &pairs);
    if (!pairs) return nullptr;
    std::uint8_t* plane = nullptr;
    YYCbCrToLuma(pairs, EvenWidth(width), height, &plane);
    KernelFree(pairs);
    if (!plane) return nullptr;
    UcharImage* image = CopyToUcharImage(plane, EvenWidth(width), height, 1);
    KernelFree(plane);
    return image;
}

void ReportFaces(FaceNode* first, FaceRectList* faces) {
    int count = 0;
    // The walk stops at the node whose next is null, so the last node of the list only marks the
    // end and is not reported. Confirmed nodes beyond kMaxFaces are dropped.
    for (const FaceNode* n = first; n && n->next && count < kMaxFaces; n = n->next) {
        if (n->state != kFaceConfirmed) continue;
        FaceRect& f = faces->entry[count++];
        // Positions are in sixteenths of a pixel and the added 8 rounds to the nearest: x16 = 1000
        // gives 63. A scale of 256 gives a size of 80.
        f.centreX = (n->x16 + 8) / 16;
        f.centreY = (n->y16 + 8) / 16;
        f.width = f.height = 20480 / n->scale;
        // With a size of 80 the shift is 13 pixels: up for 0, right for 1, down for 2 and left for
        // any other value.
        switch (n->quarterTurn) {
            case 0:
                f.centreY -= f.height / 6;
                break;
            case 1:
                f.centreX += f.width / 6;
                break;
            case 2:
                f.centreY += f.height / 6;
                break;
            default:
                f.centreX -= f.width / 6;
                break;
        }
        f.score = n->score;
    }
    faces->count = count;
}

}  // namespace

std::span<const std::uint8_t, 12> CameraDetectorOrder() {
    return std::span<const std::uint8_t, 12>(kCameraOrder);
}

std::span<const std::uint8_t, 12> FilmDetectorOrder() {
    return std::span<const std::uint8_t, 12>(kFilmOrder);
}

SkinGrid SkinMaskGrid(std::int32_t width, std::int32_t height) {
    const std::int32_t m = std::min(width, height);
    // The lower bound of 1 matters for sides under 60, where the quotient truncates to 0 and would
    // then be a divisor. An image of 640 x 480 gives step 8 and 79 x 59 cells; counting from width
    // - 1 and height - 1 keeps every sampled pixel inside the image.
    const std::int32_t step = std::max(1, static_cast<std::int32_t>(m / 60.0));
    return {step, std::max(0, (width - 1) / step), std::max(0, (height - 1) / step)};
}

std::uint8_t CameraSkinTest(int r, int g, int b) {
    // Any one of these conditions rules a pixel out. (200, 150, 120) passes them all and is skin;
    // with b = 50 the sum 350 reaches 6 x 50, so the pixel is too yellow.
    const bool notSkin = r <= g - 30 || g <= b - 20 || (b >= 150 && r <= b - 10) ||
                         r >= g + b + 80 || (g >= r && g >= b + 30) ||
                         (b >= 30 && r + g >= 6 * b) || b == 255 || (r <= g && 2 * g >= 3 * b);
    return notSkin ? 0 : 1;
}

std::uint8_t FilmSkinTest(int r, int g, int b) {
    // All bounds are exclusive: r - g must be 1 to 99 and g - b must be -54 to 45. (200, 150, 120)
    // gives 50 and 30 and passes; b = 100 gives 50 for the second and fails.
    return r - g > 0 && r - g < 100 && g - b > -55 && g - b < 46 ? 1 : 0;
}

bool CalcDetectionSize(std::int32_t width, std::int32_t height, std::int32_t targetSize,
                       DetectionSize* out) {
    if (width <= 0 || height <= 0 || targetSize <= 0) return false;
    double s = 0;
    if (width > height) {
        // For 640 x 480 and a target of 416, s is 0.8667, the width 555 and the image scale 887.
        // The cap keeps the conversion to int32 defined for very long, thin images.
        s = static_cast<double>(targetSize) / height;
        out->height = targetSize;
        out->width = static_cast<std::int32_t>(std::min(width * s + 0.5, 2147483647.0));
    } else {
        s = static_cast<double>(targetSize) / width;
        out->width = targetSize;
        out->height = static_cast<std::int32_t>(std::min(height * s + 0.5, 2147483647.0));
    }
    // The size fields are already written when this test fails, so out is meaningful only after
    // true.
    const double scale = 1024 * s;
    if (scale < 1 || scale > 32767) return false;
    out->imageScale = static_cast<std::int16_t>(scale);
    return true;
}

std::int32_t DscFindFaces(const std::uint16_t* rgb, std::uint32_t width, std::uint32_t height,
                          FaceRectList* faces) {
    faces->count = 0;
    // Checked before the copy is made, so that such an image needs no memory.
    if (!CameraSearches(width, height)) return kSetupOk;
    const std::size_t samples = static_cast<std::size_t>(width) * height * 3;
    auto* copy = static_cast<std::uint8_t*>(KernelAlloc(samples));
    if (!copy) return kSetupNoMemory;
    const std::span<const std::uint8_t, kDensityCodes> table = Density12To8Table();
    for (std::size_t i = 0; i < samples; ++i) copy[i] = table[DensityIndex(rgb[i])];
    const std::int32_t result = DscFindFacesOnVideo(copy, width, height, faces);
    KernelFree(copy);
    return result;
}

std::int32_t DscFindFacesOnVideo(const std::uint8_t* video, std::uint32_t width,
                                 std::uint32_t height, FaceRectList* faces) {
    faces->count = 0;
    // Repeated here because this function is also called directly with an 8-bit image.
    if (!CameraSearches(width, height)) return kSetupOk;
    return FindWithSkin(video, static_cast<int>(width), static_cast<int>(height), kCameraTargetSize,
                        kCameraOrder, CameraSkinTest, faces);
}

std::int32_t FilmFindFaces(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
                           FaceRectList* faces, std::int32_t targetSize) {
    faces->count = 0;
    DetectionSize size{};
    // The computed size is not used; the call only avoids building a mask for a search that
    // FindFaces would decline anyway.
    if (!FitsFinder(width, height) ||
        !CalcDetectionSize(static_cast<int>(width), static_cast<int>(height), targetSize, &size))
        return kSetupOk;
    return FindWithSkin(rgb, static_cast<int>(width), static_cast<int>(height), targetSize,
                        kFilmOrder, FilmSkinTest, faces);
}

std::int32_t FindFaces(const std::uint8_t* rgb, std::int32_t width, std::int32_t height,
                       std::int32_t targetSize, const std::uint8_t* order,
                       const std::uint8_t* skinMask, std::int32_t cols, std::int32_t rows,
                       FaceRectList* faces) {
    faces->count = 0;
    DetectionSize size{};
    if (!CalcDetectionSize(width, height, targetSize, &size)) return kSetupOk;
    // Holding the shared pointer until the function returns keeps the models alive for the whole
    // search, which itself gets only a raw pointer.
    const std::shared_ptr<const FaceModels> models = GetFaceModels();
    std::int32_t newWidth = size.width, newHeight = size.height;
    std::uint8_t* resized = nullptr;
    // newWidth and newHeight go in as the requested size and come back as the size produced, which
    // the luminance step must use. A mismatch only prints a warning.
    if (!ResizeImage(rgb, width, height, &newWidth, &newHeight, &resized)) return kSetupNoMemory;
    if (newWidth != size.width || newHeight != size.height)
        std::fputs("Warning: ResizeImage size mismatch.\n", stdout);
    UcharImage* luma = LumaImage(resized, newWidth, newHeight);
    KernelFree(resized);
    if (!luma) return kSetupNoMemory;
    const FaceSearch search{MakeFaceDetectionLevels(targetSize), models.get(), {}};
    FaceNode* first = RunFaceDetectors(search, *luma, size.imageScale, order, skinMask, cols, rows);
    FreeUcharImage(luma);
    // A null list means the search failed, not that there are no faces; a list of just its end
    // node reports a count of 0.
    if (!first) return kSetupNoMemory;
    ReportFaces(first, faces);
    FreeFaceNodes(first);
    return kSetupOk;
}

}  // namespace qoro
