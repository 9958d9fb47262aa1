/*
 * Shrinks 8-bit planes for the face detectors. HalveLevelPyramid derives each level from the one
 * before; ResizeForPyramid reaches other scales by halving into a temporary buffer and leaving the
 * last factor to AffineSingleNoRot_Bilinear. There FillTaps works out source index and weight once
 * per column and row, and the pixel loop only looks them up.
 */
#include "face/face_pyramid.h"

#include <cstddef>
#include <cstdio>

namespace irisweep {
namespace {

constexpr std::int32_t kMaxResampleSide = 4096;

struct Taps {
    std::int32_t index[kMaxResampleSide];
    std::int32_t fraction[kMaxResampleSide];
};

// Source index and 1/1024 fraction of every output position along one side.
void FillTaps(Taps* taps, std::int32_t outSize, std::int32_t size, std::int32_t scale) {
    for (std::int32_t i = 0; i < outSize; ++i) {
        // u is the centre of output pixel i in 1/16 source pixels; taking off 8, half a pixel,
        // makes it relative to sample centres. Scale 512, i = 1: u = 48, x0 = 40 / 16 = 2, f =
        // 2560 - 2048 = 512, halfway between samples 2 and 3.
        const std::int32_t u = (8192 + 16384 * i) / scale;
        std::int32_t x0 = (u - 8) / 16;
        std::int32_t f = 0;
        if (x0 < 0) {
            x0 = 0;
        } else if (x0 < size - 1) {
            f = (u - 8) * 64 - x0 * 1024;
        } else {
            // From the last sample on, the pair is the last two with full weight on the second, so
            // index + 1 stays inside the source.
            x0 = size - 2;
            f = 1024;
        }
        taps->index[i] = x0;
        taps->fraction[i] = f;
    }
}

}  // namespace

std::int32_t my_log2(std::uint32_t n) {
    if (n == 0) {
        std::fputs("Error in my_log2: invalid input value.\n", stderr);
        return -1;
    }
    std::int32_t halvings = 0;
    // 10 goes to 5, 2, 1: three halvings, answer 3.
    while (n >= 2) {
        n /= 2;
        ++halvings;
    }
    return halvings;
}

void HalveLevelPyramid(LevelPyramid* pyramid) {
    const std::int32_t count =
        pyramid->count < kMaxPyramidLevels ? pyramid->count : kMaxPyramidLevels;
    // Levels go in ascending order, since each reads the one just written.
    for (std::int32_t l = 1; l < count; ++l) {
        const PlaneRecord& from = pyramid->level[l - 1];
        HalvePlane(from.samples, from.stride, from.rows, pyramid->level[l].samples);
    }
}

std::int32_t AffineSingleNoRot_Bilinear(const std::uint8_t* source, std::int32_t width,
                                        std::int32_t height, std::int16_t scale,
                                        std::int32_t outWidth, std::int32_t outHeight,
                                        std::uint8_t* destination) {
    if (outWidth > kMaxResampleSide || outHeight > kMaxResampleSide) {
        std::fputs("Error in AffineSingleNoRot_Bilinear: too large.\n", stderr);
        return 1;
    }
    if (scale < 1 || scale > 1024 || width < 2 || height < 2 || outWidth < 0 || outHeight < 0)
        return 1;
    // These tables take 32 KB each and stay off the stack; being per thread, parallel calls do not
    // overwrite each other's.
    static thread_local Taps columns, rows;
    FillTaps(&columns, outWidth, width, scale);
    FillTaps(&rows, outHeight, height, scale);
    for (std::int32_t j = 0; j < outHeight; ++j) {
        const std::uint8_t* r0 = source + static_cast<std::size_t>(rows.index[j]) * width;
        const std::uint8_t* r1 = r0 + width;
        const std::int32_t fy = rows.fraction[j];
        std::uint8_t* out = destination + static_cast<std::size_t>(j) * outWidth;
        for (std::int32_t i = 0; i < outWidth; ++i) {
            const std::int32_t x = columns.index[i], fx = columns.fraction[i];
            const std::int64_t top = r0[x] * (1024 - fx) + r0[x + 1] * fx;
            const std::int64_t bottom = r1[x] * (1024 - fx) + r1[x + 1] * fx;
            // Both weight pairs sum to 1024, so the total is scaled by 2^20; the shift truncates,
            // and 255 stays 255.
            out[i] = static_cast<std::uint8_t>((top * (1024 - fy) + bottom * fy) >> 20);
        }
    }
    return 0;
}

std::int32_t ResizeForPyramid(const std::uint8_t* source, std::int32_t width, std::int32_t height,
                              std::int16_t scale, std::int32_t outWidth, std::int32_t outHeight,
                              std::uint8_t* destination, std::uint8_t* temporary) {
    // A scale of 0 would never leave the pre-halving.
    if (scale < 1 || scale > 1024) return 1;
    if (scale > 512)
        return AffineSingleNoRot_Bilinear(source, width, height, scale, outWidth, outHeight,
                                          destination);
    if (!temporary) {
        std::fputs("Invalid temporal buffer.\n", stderr);
        return 1;
    }
    // A halved side has to keep at least 2 samples, the least the resampler takes.
    if (width < 4 || height < 4) return 1;
    HalvePlane(source, width, height, temporary);
    width /= 2;
    height /= 2;
    std::int32_t s = scale * 2;
    // Scale 200: the first halving makes s 400, this loop halves once more to 800, and the
    // resample does the rest. s ends above 512 and at most 1024, which fits the cast below.
    while (s <= 512) {
        if (width < 4 || height < 4) return 1;
        HalvePlane(temporary, width, height, temporary);
        width /= 2;
        height /= 2;
        s *= 2;
    }
    return AffineSingleNoRot_Bilinear(temporary, width, height, static_cast<std::int16_t>(s),
                                      outWidth, outHeight, destination);
}

}  // namespace irisweep
