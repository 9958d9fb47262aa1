// The resampling front ends of the detection: 8-bit images and planes through the resampler's
// single-precision form.
#include <climits>
#include <cmath>
#include <cstring>

#include "detection/iFcomMultiReso.h"
#include "face/face_patch.h"
#include "kernel/resample/resizer.h"
#include "support/detect_memory.h"

namespace irisweep {
namespace {

// Planar images go through the resizer one plane at a time under the first type, interleaved ones
// in a single call under the second.
constexpr QoroImageType kOnePlane = 0;
constexpr QoroImageType kInterleavedRgb = 0x120;

// Tells which form the data pointer has: a table of plane pointers when true, the samples
// themselves when false. Taking one for the other would follow pixel bytes as addresses.
bool Planar(const FcomImage& image) {
    return image.dataOrder == kFcomOrderRgbPlanes || image.dataOrder == kFcomOrderBgrPlanes;
}

// Walks the bands from the top, so each test needs only its lower bound: 0.7 fails 0.771, passes
// 0.648 and gives 3. Scales above 1 give 1; those below 0.5, and NaN, give 7. The bounds are
// converted to the argument's own type, so that a float 0.917f still meets its bound instead of
// being compared with the slightly different double.
template <typename Scale>
std::int32_t KindOf(Scale scale) {
    if (scale >= Scale(0.917)) return 1;
    if (scale >= Scale(0.771)) return 2;
    if (scale >= Scale(0.648)) return 3;
    if (scale >= Scale(0.545)) return 4;
    if (scale >= Scale(0.5)) return 5;
    return 7;
}

FCOMError ResizerError(std::uint32_t code) {
    return MakeFCOMError(kFcomModuleMultiResolution, MapResizerError(code));
}

// The source's samples with rows of exactly their tight length: the source's own when its
// stride already is that, else a copy (planar sources keep the plane-pointer form). *copy is
// what to free.
struct TightSource {
    const std::uint8_t* planes[4]{};
    const std::uint8_t* samples = nullptr;  // interleaved
    void* copy = nullptr;
    void* copyPlanes = nullptr;
};

// rowBytes is in bytes, not pixels, as is the stride it is compared with. When they match, only
// pointers are borrowed and the source must outlive the run; otherwise one block takes the planes
// end to end and tight->copy owns it.
FCOMError MakeTight(const FcomImage& source, std::size_t rowBytes, TightSource* tight) {
    const std::size_t rows = std::size_t(source.height), stride = std::size_t(source.stride);
    const bool planar = Planar(source);
    const std::int32_t planes = planar ? source.channels : 1;
    auto* const* given = static_cast<const std::uint8_t* const*>(source.data);
    if (stride == rowBytes) {
        if (!planar) tight->samples = static_cast<const std::uint8_t*>(source.data);
        for (std::int32_t p = 0; planar && p < planes; ++p) tight->planes[p] = given[p];
        return kFcomSuccess;
    }
    // Checked before allocating, since an overflowed product would give a block smaller than the
    // copy below writes.
    std::size_t plane = 0;
    if (!DetectMultiply(rowBytes, rows, &plane)) return kFcomResizeOutOfMemory;
    auto* block = static_cast<std::uint8_t*>(DetectAllocArray(plane, std::size_t(planes)));
    if (!block) return kFcomResizeOutOfMemory;
    tight->copy = block;
    for (std::int32_t p = 0; p < planes; ++p) {
        const std::uint8_t* from =
            planar ? given[p] : static_cast<const std::uint8_t*>(source.data);
        std::uint8_t* to = block + plane * std::size_t(p);
        for (std::size_t r = 0; r < rows; ++r)
            std::memcpy(to + r * rowBytes, from + r * stride, rowBytes);
        tight->planes[p] = to;
    }
    if (!planar) tight->samples = block;
    return kFcomSuccess;
}

// Splits interleaved three-byte pixels into a new block of three planes.
std::uint8_t* SplitPixels(const std::uint8_t* pixels, std::size_t count) {
    // For a count of 2 the bytes r0 g0 b0 r1 g1 b1 come out as r0 r1 g0 g1 b0 b1. The caller owns
    // the block; null means the allocation failed.
    auto* planes = static_cast<std::uint8_t*>(DetectAllocArray(count, 3));
    if (!planes) return nullptr;
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t c = 0; c < 3; ++c) planes[c * count + i] = pixels[i * 3 + c];
    return planes;
}

struct ResizeRun {
    ResizerContext* resizer = nullptr;
    TightSource tight;
    std::uint8_t* output = nullptr;
    // The early returns of both resize functions rely on this clean-up. A block that goes to the
    // caller must be cleared from output first, or it would be freed here.
    ~ResizeRun() {
        if (resizer) DeleteResizer(&resizer);
        DetectFree(tight.copy);
        DetectFree(output);
    }
};

}  // namespace

std::uint32_t MapResizerError(std::uint32_t code) {
    switch (code) {
        case 0:
        case 1:
        case 3:
            return code;
        case 17:
            return 1506;
        case 30:
            return 2004;
        case 31:
            return 2005;
        case 100:
            return kFcomOutOfMemory;
        default:
            // Codes 10 to 16 move up by 20, so 12 becomes 32; a code without an entry becomes 5.
            return code >= 10 && code <= 16 ? code + 20 : 5;
    }
}

std::int32_t ResizeFilterKind(float scale) {
    return KindOf(scale);
}

std::int32_t ResizeFilterKind(double scale) {
    return KindOf(scale);
}

// The result's data is cleared before the source is checked, so a failed call leaves it null.
// Source and result must therefore be different structs: a shared one would lose its samples and
// be refused.
FCOMError ResizeQOROUcharImage(const FcomImage* source, float scale, FcomImage* result) {
    if (!result) return kFcomResizeInvalid;
    result->data = nullptr;
    if (!source || scale == 0 || source->width == 0 || source->height == 0 || source->stride == 0 ||
        source->channels == 0 || !source->data)
        return kFcomResizeInvalid;
    const bool planar = Planar(*source);
    // The interleaved form is resized as three-byte pixels; any other channel count would be
    // read past its rows.
    if (source->width < 0 || source->height < 0 || source->channels < 1 || source->channels > 4 ||
        (!planar && source->channels != 3))
        return kFcomResizeInvalid;
    const std::size_t sampleBytes =
        source->dataType == 1 ? 1 : (source->dataType == 2 || source->dataType == 3 ? 2 : 4);
    // The row length without padding: 100 one-byte pixels take 100 bytes in a plane and 300
    // interleaved.
    const std::size_t rowBytes =
        std::size_t(source->width) * (planar ? 1 : std::size_t(source->channels)) * sampleBytes;
    ResizeRun run;
    FCOMError error = MakeTight(*source, rowBytes, &run.tight);
    if (error != kFcomSuccess) return error;

    // A target width past 32 bits (or a scale that is not a number) has no resize.
    const double target = std::round(double(float(source->width) * scale));
    // The test is negated so that NaN, for which both comparisons are false, is refused along with
    // negative and oversized values; casting those to 32 bits would be undefined.
    if (!(target >= 0 && target <= double(INT32_MAX))) return kFcomResizeInvalid;
    const ResizerParams params{KindOf(scale), static_cast<std::int32_t>(target), 1.0};
    std::uint32_t code = CreateResizer(planar ? kOnePlane : kInterleavedRgb, &params, &run.resizer);
    std::uint32_t outW = 0, outRow = 0, outH = 0;
    if (code == 0)
        code = CalcResizeOutput(std::uint32_t(source->width), std::uint32_t(source->height), scale,
                                &outW, &outRow, &outH, run.resizer);
    if (code != 0) return ResizerError(code);
    const std::size_t planeBytes = std::size_t(outRow) * std::size_t(outH);
    const std::size_t planes = planar ? std::size_t(source->channels) : 1;
    run.output = static_cast<std::uint8_t*>(DetectAllocArray(planeBytes, planes));
    if (!run.output) return kFcomResizeOutOfMemory;
    for (std::size_t p = 0; p < planes; ++p) {
        const void* in = planar ? run.tight.planes[p] : run.tight.samples;
        std::uint32_t height = 0;
        code = ResizeByScale(in, std::uint32_t(source->width), std::uint32_t(source->height), scale,
                             run.output + planeBytes * p, &height, run.resizer);
        if (code != 0) return ResizerError(code);
    }
    const std::int32_t channels = planar ? source->channels : 3;
    // Counts pixels, not bytes. The split below steps through them without a gap between rows, so
    // it counts on outRow being three times outW.
    const std::size_t planeSize = std::size_t(outW) * std::size_t(outH);
    if (!planar) {
        std::uint8_t* split = SplitPixels(run.output, planeSize);
        if (!split) return kFcomResizeOutOfMemory;
        DetectFree(run.output);
        run.output = split;
    }
    // A failure here still frees the samples through run, as nothing has been handed over yet.
    auto** pointers =
        static_cast<std::uint8_t**>(DetectAllocArray(std::size_t(channels), sizeof(void*)));
    if (!pointers) return kFcomResizeOutOfMemory;
    const std::size_t step = planar ? planeBytes : planeSize;
    for (std::int32_t c = 0; c < channels; ++c) pointers[c] = run.output + step * std::size_t(c);
    *result = *source;
    result->width = std::int32_t(outW);
    result->height = std::int32_t(outH);
    result->stride = std::int32_t(outW);
    result->channels = channels;
    result->dataOrder = kFcomOrderRgbPlanes;
    result->data = pointers;
    // The caller now owns two blocks, the samples starting at pointers[0] and the pointer table.
    // releaseFcomImage can free the pair because the order is marked as planes, even with one
    // channel.
    run.output = nullptr;
    return kFcomSuccess;
}

// Returns 0 on success and 1 on failure. The target sizes go in as wishes and come out as the size
// the resizer worked out, changed only on success.
std::int32_t ResizeUcharPlane(const std::uint8_t* plane, std::int32_t width, std::int32_t height,
                              std::int32_t* targetWidth, std::int32_t* targetHeight,
                              std::uint8_t** out) {
    if (!out) return 1;
    *out = nullptr;
    if (!plane || !targetWidth || !targetHeight || width < 1 || height < 1) return 1;
    // The shorter side picks the filter, but the resize goes by width. Taking 200 x 100 to a
    // wished 100 x 60 uses the filter for 60 / 100 = 0.6, kind 4, with a scale of 100 / 200 = 0.5,
    // so the height that comes out need not be the wished one.
    const double ratio = width <= height ? double(*targetWidth) / double(width)
                                         : double(*targetHeight) / double(height);
    ResizeRun run;
    const ResizerParams params{KindOf(ratio), *targetWidth, 1.0};
    if (CreateResizer(kOnePlane, &params, &run.resizer) != 0) return 1;
    const auto scale = static_cast<float>(double(*targetWidth) / double(width));
    std::uint32_t outW = 0, outRow = 0, outH = 0;
    if (CalcResizeOutput(std::uint32_t(width), std::uint32_t(height), scale, &outW, &outRow, &outH,
                         run.resizer) != 0)
        return 1;
    run.output = static_cast<std::uint8_t*>(DetectAllocArray(outRow, outH));
    if (!run.output) return 1;
    std::uint32_t rows = 0;
    if (ResizeByScale(plane, std::uint32_t(width), std::uint32_t(height), scale, run.output, &rows,
                      run.resizer) != 0)
        return 1;
    *out = run.output;
    run.output = nullptr;
    *targetWidth = std::int32_t(outW);
    *targetHeight = std::int32_t(outH);
    return 0;
}

// Pairs the resize with the free function that matches its allocator, so a caller can release the
// plane without knowing where it came from.
const PlaneResizer& DetectionPlaneResizer() {
    static const PlaneResizer resizer{ResizeUcharPlane, DetectFree};
    return resizer;
}

}  // namespace irisweep
