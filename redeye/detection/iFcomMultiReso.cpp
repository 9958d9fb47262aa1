/*
 * Builds a pyramid of ever smaller copies of an RGB image and, on request, a second one of its
 * luminance; it also creates and deletes the instance that carries the callbacks. A checked source
 * is resized to level 0, and further levels are averaged from the one before. The luminance image
 * is made first, because building the RGB set takes level 0's samples over. A failed build hands
 * them back, so the samples have one owner at a time. Scales and level records of a set share one
 * block, released together.
 */
#include "detection/iFcomMultiReso.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "support/detect_memory.h"
#include "support/detect_support.h"

namespace irisweep {
namespace {

constexpr const char* kFile = "iFcomMultiReso";

// Takes the place of a callback the caller left null, so that an instance has both functions set.
void IgnoreText(const char*, std::int32_t, void*) {}
void IgnoreProgress(std::int32_t, std::int32_t, void*) {}

bool Planar(const FcomImage& image) {
    return image.dataOrder == kFcomOrderRgbPlanes || image.dataOrder == kFcomOrderBgrPlanes;
}

std::size_t BytesPerSample(std::int32_t dataType) {
    return dataType == 1 ? 1 : (dataType <= 3 ? 2 : 4);
}

// The samples of plane p of an image (planar: its pointer, else the block of planes in data).
template <typename Sample>
Sample* PlaneOf(const FcomImage& image, std::int32_t p) {
    // Planes in one block follow each other at width * height samples, so rows are packed and
    // stride plays no part.
    if (Planar(image)) return static_cast<Sample**>(image.data)[p];
    const std::size_t plane = std::size_t(image.width) * std::size_t(image.height);
    return static_cast<Sample*>(image.data) + plane * std::size_t(p);
}

template <typename Sample>
void Halve(const Sample* source, std::int32_t width, std::int32_t height, Sample* target) {
    // Each target sample is the rounded-down mean of a 2 x 2 block. An odd last row or column is
    // dropped: a width of 5 gives 2, from columns 0 to 3.
    const std::int32_t tw = width / 2, th = height / 2;
    for (std::int32_t y = 0; y < th; ++y) {
        const Sample* r0 = source + std::size_t(2 * y) * std::size_t(width);
        const Sample* r1 = r0 + width;
        Sample* out = target + std::size_t(y) * std::size_t(tw);
        for (std::int32_t x = 0; x < tw; ++x) {
            // Four 32-bit samples can exceed 32 bits, so the first is widened and the rest of the
            // sum follows it.
            const std::uint64_t sum =
                std::uint64_t(r0[2 * x]) + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1];
            out[x] = static_cast<Sample>(sum >> 2);
        }
    }
}

template <typename Sample>
void AverageBlocks(const Sample* source, std::int32_t width, std::int32_t height, std::int32_t n,
                   Sample* target) {
    // The same reduction for a block side of n: a width of 10 with n = 3 gives 3, and column 9 is
    // not read.
    const std::int32_t tw = width / n, th = height / n;
    const std::uint64_t area = std::uint64_t(n) * std::uint64_t(n);
    for (std::int32_t y = 0; y < th; ++y) {
        for (std::int32_t x = 0; x < tw; ++x) {
            std::uint64_t sum = 0;
            for (std::int32_t v = 0; v < n; ++v) {
                const Sample* row =
                    source + std::size_t(y * n + v) * std::size_t(width) + std::size_t(x * n);
                for (std::int32_t u = 0; u < n; ++u) sum += row[u];
            }
            target[std::size_t(y) * std::size_t(tw) + std::size_t(x)] =
                static_cast<Sample>(sum / area);
        }
    }
}

// New storage of an image's size: planar images get a pointer array and one block of planes.
FCOMError AllocateLike(FcomImage* image) {
    // Size, channels, dataType and dataOrder must already be those of the new image, since the
    // layout follows from them. On a failure data is left as it was and nothing stays allocated.
    const std::size_t bytes = BytesPerSample(image->dataType);
    std::size_t plane = 0, block = 0;
    if (!DetectMultiply(std::size_t(image->width) * std::size_t(image->height), bytes, &plane) ||
        !DetectMultiply(plane, std::size_t(image->channels), &block))
        return kFcomResizeOutOfMemory;
    auto* samples = static_cast<std::uint8_t*>(DetectAlloc(block));
    if (!samples) return kFcomResizeOutOfMemory;
    if (!Planar(*image)) {
        image->data = samples;
        return kFcomSuccess;
    }
    auto** planes = static_cast<std::uint8_t**>(
        DetectAllocArray(std::size_t(image->channels), sizeof(std::uint8_t*)));
    if (!planes) {
        DetectFree(samples);
        return kFcomResizeOutOfMemory;
    }
    // planes[0] is the start of the block, which FreeFcomImageData relies on to free the samples.
    for (std::int32_t c = 0; c < image->channels; ++c) planes[c] = samples + plane * std::size_t(c);
    image->data = planes;
    return kFcomSuccess;
}

// Forgets the pointers without freeing them, so whatever the set owns has to be released first.
void ClearSet(FcomImageSet* set) {
    if (!set) return;
    set->count = 0;
    set->scales = nullptr;
    set->images = nullptr;
}

// The first argument error of the source and the request, with its message.
FCOMError CheckRequest(const FcomImage* source, const FcomResizeInfo* resize,
                       const char** message) {
    *message = nullptr;
    if (ValidateFCOMImage(source) != kFcomSuccess)
        *message = "[in_SrcImage] is invalid.";
    else if (source->channels != 3 || source->colorCode != kFcomColorRgb)
        *message = "[in_SrcImage] is not RGB image.";
    else if (source->dataOrder != kFcomOrderRgb && source->dataOrder != kFcomOrderRgbPlanes)
        *message = "[in_SrcImage->dataOrder] is invalid.";
    else if (source->dataType != kFCOMDataTypeByte)
        *message = "[in_SrcImage->dataType] is not kFCOMDataTypeByte.";
    else if (resize && resize->step != kFcomPyramidStep)
        *message = "[in_ResizeInfo->step] is not 2.";
    else if (resize && (resize->shortSide != kFcomShortSideLimit ||
                        resize->longSide != kFcomLongSideLimit || resize->levels < 1))
        *message = "[in_ResizeInfo]is invalid.";
    return *message ? kFcomResizeInvalid : kFcomSuccess;
}

// Level 4 must exist and measure at least 3 x 3. With a step of 2 it is a sixteenth of level 0,
// whose sides must then be at least 48.
bool EnoughLevels(const FcomImageSet& set) {
    return set.count >= 5 && set.images[4].width >= 3 && set.images[4].height >= 3;
}

}  // namespace

// The callbacks are copied, so the caller's record need not outlive the call. The new instance
// belongs to the caller until iFace_FCOM_DeleteInstance, which also nulls the handle.
FCOMError iFace_FCOM_CreateInstance(const FcomInstance* callbacks, FcomInstance** handle) {
    if (!callbacks || !handle) return kFcomInstanceInvalid;
    auto* instance = static_cast<FcomInstance*>(DetectAlloc(sizeof(FcomInstance)));
    if (!instance) return kFcomInstanceOutOfMemory;
    *instance = *callbacks;
    if (!instance->text) instance->text = IgnoreText;
    if (!instance->progress) instance->progress = IgnoreProgress;
    *handle = instance;
    return kFcomSuccess;
}

FCOMError iFace_FCOM_DeleteInstance(FcomInstance** handle) {
    if (!handle) return kFcomInstanceInvalid;
    DetectFree(*handle);
    *handle = nullptr;
    return kFcomSuccess;
}

// Counts how often the resized short side can be halved before it falls below one pixel, plus
// level 0. A side of 240 gives 7.9, cut to 7, and so 8 levels: 240, 120, 60, 30, 15, 7, 3 and 1.
std::int32_t DefaultPyramidLevels(std::int32_t shortSide, std::int32_t longSide) {
    const float s = std::min(float(kFcomShortSideLimit) / float(shortSide),
                             float(kFcomLongSideLimit) / float(longSide));
    const float side = s * float(shortSide);
    return static_cast<std::int32_t>(std::log(double(side)) / std::log(2.0)) + 1;
}

// The smaller ratio keeps both sides within their limits. It exceeds 1 for a source below both
// limits, which is then enlarged.
FCOMError CalculateResizeScale(const FcomImage* source, float* scale) {
    if (ValidateFCOMImage(source) != kFcomSuccess || !scale) return kFcomResizeInvalid;
    const std::int32_t shortSide = std::min(source->width, source->height);
    const std::int32_t longSide = std::max(source->width, source->height);
    const float byShort = float(kFcomShortSideLimit) / float(shortSide);
    const float byLong = float(kFcomLongSideLimit) / float(longSide);
    *scale = byShort < byLong ? byShort : byLong;
    return kFcomSuccess;
}

FCOMError iFace_FCOM_CreateMultiResoImage(FcomInstance* instance, const FcomImage* source,
                                          const FcomResizeInfo* resize, FcomImageSet* rgbSet,
                                          FcomImageSet* ySet) {
    NotifyFCOMProgress(instance, 0, 100);
    if (!rgbSet) {
        ReportFCOMError(instance, kFcomResizeInvalid, kFile,
                        "[out_RGBImage] is not kFCOMDataTypeByte.");
        return kFcomResizeInvalid;
    }
    // Emptied before the request is checked, so a refused call leaves no stale pointers in the
    // outputs.
    ClearSet(rgbSet);
    ClearSet(ySet);
    const char* message = nullptr;
    if (CheckRequest(source, resize, &message) != kFcomSuccess) {
        ReportFCOMError(instance, kFcomResizeInvalid, kFile, message);
        return kFcomResizeInvalid;
    }
    FcomResizeInfo request{kFcomLongSideLimit, kFcomShortSideLimit, kFcomPyramidStep, 0};
    if (resize)
        request = *resize;
    else
        request.levels = DefaultPyramidLevels(std::min(source->width, source->height),
                                              std::max(source->width, source->height));
    float scale = 0;
    FCOMError error = CalculateResizeScale(source, &scale);
    if (error != kFcomSuccess) {
        ReportFCOMError(instance, error, kFile, "CalculateResizeScale");
        return error;
    }
    FcomImage level0{};
    error = ResizeQOROUcharImage(source, scale, &level0);
    if (error != kFcomSuccess) {
        ReportFCOMError(instance, error, kFile, "_ResizeQOROUcharImage");
        return error;
    }
    // On success rgbSet owns the samples of level0. Too few usable levels is found after the sets
    // are complete, and turning it into an error here lets the cleanup below release them.
    error = makeMultiResolution(instance, scale, &request, &level0, rgbSet, ySet);
    if (error == kFcomSuccess && !EnoughLevels(*rgbSet)) error = kFcomTooFewUsableLevels;
    if (error != kFcomSuccess) {
        iFace_FCOM_ReleaseImageSet(instance, rgbSet);
        iFace_FCOM_ReleaseImageSet(instance, ySet);
        ClearSet(rgbSet);
        ClearSet(ySet);
        // level0 holds its samples again if the build failed, and null if the released set had
        // taken them over; both cases end without a leak or a double free.
        FreeFcomImageData(&level0);
        ReportFCOMError(instance, error, kFile, "makeMultiResolution");
        return error;
    }
    NotifyFCOMProgress(instance, 100, 100);
    return kFcomSuccess;
}

FCOMError makeMultiResolution(FcomInstance*, float scale, const FcomResizeInfo* request,
                              FcomImage* level0, FcomImageSet* rgbSet, FcomImageSet* ySet) {
    if (!level0 || !rgbSet || level0->width == 0 || level0->height == 0 || level0->stride == 0 ||
        level0->channels < 1)
        return kFcomResizeInvalid;
    const std::int32_t step = request ? request->step : kFcomPyramidStep;
    const std::int32_t levels = request ? request->levels : 10;
    // A step of 1 gives 0, a step of 0 minus infinity and a negative step NaN. None of these is
    // above 0, so they are refused before the division below.
    const double logStep = std::log(double(step));
    if (logStep == 0 || !(logStep > 0)) return kFcomResizeInvalid;
    const double shortSide = double(std::min(level0->width, level0->height));
    // The last level keeps at least one pixel on the short side: 240 with a step of 2 allows 8
    // levels.
    const auto bound = static_cast<std::int32_t>(std::log(shortSide) / logStep) + 1;
    if (levels < 1 || levels > bound) return kFcomResizeInvalid;
    FcomImage y{};
    if (ySet) {
        // Must precede the RGB set, which leaves level0 without samples.
        FCOMError error = MakeYImage(level0, &y);
        if (error != kFcomSuccess) return error;
        error = CreateFcomImageSet(levels, step, scale, &y, ySet);
        if (error != kFcomSuccess) {
            FreeFcomImageData(&y);
            return error;
        }
    }
    const FCOMError error = CreateFcomImageSet(levels, step, scale, level0, rgbSet);
    // By now ySet owns the luminance samples and y holds null, so they are freed once, through the
    // set. level0 has its samples back and remains the caller's to free.
    if (error != kFcomSuccess) {
        iFace_FCOM_ReleaseImageSet(nullptr, ySet);
        if (ySet) ClearSet(ySet);
        FreeFcomImageData(&y);
    }
    return error;
}

FCOMError MakeYImage(const FcomImage* source, FcomImage* y) {
    if (!source || !y || source->channels != 3 || source->colorCode != kFcomColorRgb ||
        !Planar(*source) || source->dataType != kFCOMDataTypeByte || !source->data)
        return kFcomResizeInvalid;
    *y = *source;
    y->channels = 1;
    y->stride = 4 * source->width;
    y->dataType = kFCOMDataTypeUint;
    // The result is one plain block, not an array of plane pointers, so it needs a non-planar
    // order; Planar would otherwise make later steps read samples as pointers.
    y->dataOrder = source->dataOrder == kFcomOrderRgbPlanes ? kFcomOrderRgb : kFcomOrderBgr;
    y->colorCode = kFcomColorLuminance;
    // Drops the source's pointer copied above, so that a failed allocation does not leave y
    // sharing those samples.
    y->data = nullptr;
    auto* plane = static_cast<std::uint32_t*>(DetectAllocArray(
        std::size_t(source->width) * std::size_t(source->height), sizeof(std::uint32_t)));
    if (!plane) return kFcomResizeOutOfMemory;
    auto* const* rgb = static_cast<const std::uint8_t* const*>(source->data);
    for (std::int32_t row = 0; row < source->height; ++row) {
        const std::size_t at = std::size_t(row) * std::size_t(source->stride);
        const std::uint8_t *r = rgb[0] + at, *g = rgb[1] + at, *b = rgb[2] + at;
        std::uint32_t* out = plane + std::size_t(row) * std::size_t(source->width);
        // The weights add up to 255, so the result stays below 255: white gives 65025 >> 8 = 254,
        // and 200, 50, 50 gives 24150 >> 8 = 94.
        for (std::int32_t x = 0; x < source->width; ++x)
            out[x] = (76u * r[x] + 150u * g[x] + 29u * b[x]) >> 8;
    }
    y->data = plane;
    return kFcomSuccess;
}

void FillLevelScales(std::int32_t levels, std::int32_t step, float scale, float* scales) {
    if (levels < 1) return;
    scales[0] = scale;
    for (std::int32_t i = 1; i < levels; ++i) scales[i] = scales[i - 1] / float(step);
}

// Level 0 takes the source's data over, level i reduces level i - 1 by step. On a failure the
// made levels are freed and level 0's data goes back to the source.
static FCOMError BuildImageLevels(std::int32_t levels, std::int32_t step, FcomImage* level0,
                                  FcomImage* images) {
    // A factor of 1 moves the pointer and copies no samples.
    FCOMError error = ReduceFcomImage(1, level0, &images[0]);
    for (std::int32_t i = 1; error == kFcomSuccess && i < levels; ++i) {
        error = ReduceFcomImage(step, &images[i - 1], &images[i]);
        // Level i has no data after its failure, so levels 1 to i - 1 are freed. Level 0 is left
        // out, as its samples return to the source.
        if (error != kFcomSuccess) {
            for (std::int32_t k = 1; k < i; ++k) FreeFcomImageData(&images[k]);
            level0->data = images[0].data;
        }
    }
    return error;
}

FCOMError CreateFcomImageSet(std::int32_t levels, std::int32_t step, float scale, FcomImage* level0,
                             FcomImageSet* set) {
    if (!level0 || !set || levels < 1) return kFcomResizeInvalid;
    // The level records follow the scales, aligned for their pointer.
    constexpr std::size_t align = alignof(FcomImage);
    // Rounds the scales up to the alignment: five take 20 bytes, which become 24 where the
    // alignment is 8. The records then start right behind them in the same block.
    const std::size_t scaleBytes = (std::size_t(levels) * sizeof(float) + align - 1) & ~(align - 1);
    void* block = DetectAllocZero(scaleBytes + std::size_t(levels) * sizeof(FcomImage));
    if (!block) return kFcomResizeOutOfMemory;
    auto* scales = static_cast<float*>(block);
    auto* images = reinterpret_cast<FcomImage*>(static_cast<std::uint8_t*>(block) + scaleBytes);
    FillLevelScales(levels, step, scale, scales);
    const FCOMError error = BuildImageLevels(levels, step, level0, images);
    if (error != kFcomSuccess) {
        DetectFree(block);
        return error;
    }
    // The set is written only after the levels exist, so a failure leaves it untouched.
    set->count = levels;
    set->scales = scales;
    set->images = images;
    return kFcomSuccess;
}

// With factor 1 the target takes the samples over and the source is left with null. With a larger
// factor the source keeps its own and the target gets new storage. A failure leaves the target's
// data null, so it needs no freeing.
FCOMError ReduceFcomImage(std::int32_t factor, FcomImage* source, FcomImage* target) {
    if (!source || !target) return kFcomResizeInvalid;
    target->data = nullptr;
    if (factor < 1 || source->width == 0 || source->height == 0 || source->stride == 0 ||
        source->channels < 1 ||
        (source->dataType != kFCOMDataTypeByte && source->dataType != kFCOMDataTypeUint))
        return kFcomResizeInvalid;
    const std::size_t bytes = BytesPerSample(source->dataType);
    *target = *source;
    target->data = nullptr;
    // The division drops the remainder, as the averaging does: 15 reduced by 2 gives 7. These
    // sizes must be set before AllocateLike reads them.
    target->width = source->width / factor;
    target->height = source->height / factor;
    target->stride = static_cast<std::int32_t>(bytes) * target->width;
    if (factor == 1) {
        target->data = source->data;
        source->data = nullptr;
        return kFcomSuccess;
    }
    if (!source->data) return kFcomResizeInvalid;
    const FCOMError error = AllocateLike(target);
    if (error != kFcomSuccess) return error;
    for (std::int32_t c = 0; c < source->channels; ++c) {
        if (source->dataType == kFCOMDataTypeByte) {
            const auto* in = PlaneOf<const std::uint8_t>(*source, c);
            auto* out = PlaneOf<std::uint8_t>(*target, c);
            // The special case gives the same values as the general one with n = 2, using a shift
            // in place of the division.
            if (factor == 2)
                HalveUchar(in, source->width, source->height, out);
            else
                AverageBlocksUchar(in, source->width, source->height, factor, out);
        } else {
            const auto* in = PlaneOf<const std::uint32_t>(*source, c);
            auto* out = PlaneOf<std::uint32_t>(*target, c);
            if (factor == 2)
                HalveUint(in, source->width, source->height, out);
            else
                AverageBlocksUint(in, source->width, source->height, factor, out);
        }
    }
    return kFcomSuccess;
}

void HalveUchar(const std::uint8_t* source, std::int32_t width, std::int32_t height,
                std::uint8_t* target) {
    Halve(source, width, height, target);
}

void HalveUint(const std::uint32_t* source, std::int32_t width, std::int32_t height,
               std::uint32_t* target) {
    Halve(source, width, height, target);
}

void AverageBlocksUchar(const std::uint8_t* source, std::int32_t width, std::int32_t height,
                        std::int32_t n, std::uint8_t* target) {
    AverageBlocks(source, width, height, n, target);
}

void AverageBlocksUint(const std::uint32_t* source, std::int32_t width, std::int32_t height,
                       std::int32_t n, std::uint32_t* target) {
    AverageBlocks(source, width, height, n, target);
}

// The planes share one block that starts at the first pointer, so that is freed before the pointer
// array it is read from. dataOrder must still be the one the image was allocated with.
void FreeFcomImageData(FcomImage* image) {
    if (!image || !image->data) return;
    if (Planar(*image)) DetectFree(static_cast<void**>(image->data)[0]);
    DetectFree(image->data);
    image->data = nullptr;
}

FCOMError iFace_FCOM_ReleaseImageSet(FcomInstance*, FcomImageSet* set) {
    if (!set) return kFcomSuccess;
    if (set->scales && set->images)
        for (std::int32_t i = 0; i < set->count; ++i) FreeFcomImageData(&set->images[i]);
    // Frees the level records too, as they lie in the same block; their samples therefore have to
    // go first.
    DetectFree(set->scales);
    set->scales = nullptr;
    set->images = nullptr;
    return kFcomSuccess;
}

}  // namespace irisweep
