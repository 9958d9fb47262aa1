/*
 * Builds and reshapes 8-bit pixel buffers held in caller-owned records. The allocators set the
 * sides only once the memory is there, so a failed record has null data and zero sides. Splitting
 * and merging share one routine that reads from a temporary copy. CutEyeImage copies its window in
 * the photograph's own layout and then converts it in place. The copying functions rely on the
 * caller for buffers that are large enough.
 */
#include "correct/work_image.h"

#include <algorithm>
#include <cstring>

#include "correct/correct_error.h"
#include "correct/eye_memory.h"

namespace irisweep {
namespace {

// Zero passes and gives an empty buffer. A negative side has to stop here, before it enters a byte
// count.
bool SideFits(std::int32_t side) {
    return side >= 0 && side <= kMaxEyeSide;
}

// Rebuilds 3 x pixels bytes in place from a copy: out[3 i + c] or out[c plane + i] from the
// copy's byte at the other layout's place. toPlanar picks the direction.
std::int32_t Relayout(std::uint8_t* data, std::int32_t width, std::int32_t height,
                      std::int32_t reverse, bool toPlanar) {
    const std::size_t n = EyePixels(width, height);
    // Writing in place would destroy bytes still to be read: splitting two pixels puts the second
    // channel of the first into data[2], where its third channel still lies.
    auto* copy = static_cast<std::uint8_t*>(EyeAlloc(3 * n));
    if (!copy) return kCorrectNoPlaneMemory;
    std::memcpy(copy, data, 3 * n);
    for (std::size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) {
            // The mapping 0, 1, 2 to 2, 1, 0 is its own inverse, so a split and a merge with the
            // same flag cancel out. With n = 2, i = 1, c = 0 and no reverse, the split sets
            // data[1] from copy[3] and the merge data[3] from copy[1].
            const int from = reverse ? 2 - c : c;
            if (toPlanar)
                data[c * n + i] = copy[3 * i + from];
            else
                data[3 * i + c] = copy[from * n + i];
        }
    }
    EyeFree(copy);
    return 0;
}

}  // namespace

// Overwrites the record without freeing what it held, so release a plane before allocating into it
// again.
std::int32_t AllocEyePlane(EyePlane* plane, std::int32_t height, std::int32_t width) {
    *plane = EyePlane{};
    if (!SideFits(width) || !SideFits(height)) return kCorrectNoPlaneMemory;
    plane->data = static_cast<std::uint8_t*>(EyeAllocZero(EyePixels(width, height)));
    if (!plane->data) return kCorrectNoPlaneMemory;
    plane->width = width;
    plane->height = height;
    return 0;
}

std::int32_t AllocEyeImage(EyeImage* image, std::int32_t height, std::int32_t width,
                           std::int32_t planar) {
    // Cleared field by field, as assigning EyeImage{} would wipe reserved. A buffer still held
    // here is not freed.
    image->data = nullptr;
    image->width = image->height = image->stride = image->planar = 0;
    if (!SideFits(width) || !SideFits(height)) return kCorrectNoPlaneMemory;
    image->data = static_cast<std::uint8_t*>(EyeAllocZero(3 * EyePixels(width, height)));
    if (!image->data) return kCorrectNoPlaneMemory;
    image->width = width;
    image->height = height;
    image->planar = planar;
    image->stride = planar ? width : 3 * width;
    return 0;
}

void FreeEyePlane(EyePlane* plane) {
    // With null data the record is left untouched, sides included. A release sets data to null, so
    // a second call ends here.
    if (!plane->data) return;
    EyeFree(plane->data);
    *plane = EyePlane{};
}

void FreeEyeImage(EyeImage* image) {
    if (!image->data) return;
    EyeFree(image->data);
    *image = EyeImage{};
}

std::int32_t SplitToPlanes(std::uint8_t* data, std::int32_t width, std::int32_t height,
                           std::int32_t reverse) {
    return Relayout(data, width, height, reverse, true);
}

std::int32_t MergePlanes(std::uint8_t* data, std::int32_t width, std::int32_t height,
                         std::int32_t reverse) {
    return Relayout(data, width, height, reverse, false);
}

std::int32_t SwapRedBlue(std::uint8_t* data, std::int32_t width, std::int32_t height) {
    const std::size_t n = EyePixels(width, height);
    for (std::size_t i = 0; i < n; ++i) std::swap(data[3 * i], data[3 * i + 2]);
    return 0;
}

std::int32_t CutEyeImage(const CorrectImageInfo* src, EyeImage* dst, std::uint32_t origin) {
    // An origin of (4 << 16) | 2 means row 2, column 4.
    const std::size_t row = origin & 0xFFFFu;
    const std::size_t column = origin >> 16;
    // Row starts are computed from the width, so the source rows must be packed without padding.
    // At width 7, row 2 and column 4, the interleaved read starts at byte 3 x (2 x 7 + 4) = 54.
    const std::size_t srcWidth = static_cast<std::size_t>(src->width);
    const std::size_t w = static_cast<std::size_t>(dst->width);
    const std::int32_t h = dst->height;
    if (!src->planar) {
        const auto* pixels = static_cast<const std::uint8_t*>(src->data);
        for (std::int32_t r = 0; r < h; ++r)
            std::memcpy(dst->data + 3 * w * r, pixels + 3 * ((row + r) * srcWidth + column), 3 * w);
        return src->colorOrder == 1 ? SwapRedBlue(dst->data, dst->width, h) : 0;
    }
    const auto* const* planes = static_cast<const std::uint8_t* const*>(src->data);
    std::uint8_t* out = dst->data;
    // out runs on across the planes, so dst holds them back to back until the merge. If the merge
    // cannot get its copy, dst stays in that planar form.
    for (int p = 0; p < 3; ++p) {
        for (std::int32_t r = 0; r < h; ++r, out += w)
            std::memcpy(out, planes[p] + (row + r) * srcWidth + column, w);
    }
    // colorOrder serves as the reverse flag: with the planes stored blue first, the merge starts
    // each pixel from plane 2, which is red.
    return MergePlanes(dst->data, dst->width, h, src->colorOrder);
}

std::int32_t CopyPlane(const EyePlane* src, std::uint8_t** dst) {
    std::memcpy(*dst, src->data, EyePixels(src->width, src->height));
    return 0;
}

void UniteMaskPosition(const EyePlane* src, EyePlane* dst) {
    // The clear comes before src is read, so the two planes must not share a buffer.
    std::memset(dst->data, 0, EyePixels(dst->width, dst->height));
    // Where src is larger it is cropped from its offset; where smaller it lands at dst's.
    const std::int32_t srcX = src->width > dst->width ? (src->width - dst->width) >> 1 : 0;
    // On each axis at most one offset is non-zero: width 6 into 3 gives srcX 1 and dstX 0, height
    // 2 into 5 gives srcY 0 and dstY 1.
    const std::int32_t dstX = src->width > dst->width ? 0 : (dst->width - src->width) >> 1;
    const std::int32_t srcY = src->height > dst->height ? (src->height - dst->height) >> 1 : 0;
    const std::int32_t dstY = src->height > dst->height ? 0 : (dst->height - src->height) >> 1;
    const std::int32_t columns = std::min(src->width, dst->width);
    const std::int32_t rows = std::min(src->height, dst->height);
    for (std::int32_t r = 0; r < rows; ++r)
        std::memcpy(dst->data + static_cast<std::size_t>(dstY + r) * dst->width + dstX,
                    src->data + static_cast<std::size_t>(srcY + r) * src->width + srcX, columns);
}

}  // namespace irisweep
