/*
 * Runs one resize from a source window to a target and holds the checks and the crop copy that go
 * with it. ResizeWindow decodes the type, builds the cubic table, tests the fit and then hands
 * over to the reduction, box or cubic path by filter kind. The reduction and cubic paths call the
 * engine kernel, whose result codes FromKernelCode translates; the box path returns resampler
 * codes directly. The templates carry single or double precision through to the matching kernel
 * function, and the overloads with flat arguments are single precision entries to them.
 */
#include <cstring>

#include "kernel/loops/image_type.h"
#include "kernel/ops/kernel_error.h"
#include "kernel/ops/resize.h"
#include "kernel/resample/resample_memory.h"
#include "kernel/resample/resizer.h"

namespace irisweep {

namespace {

// The engine kernel's codes in the resampler's terms. The kernel makes its checks in the same
// order as the resampler describes them, so the first failing check gives the same answer.
std::uint32_t FromKernelCode(int rc) {
    // Several kernel codes fold into one resampler code, so the answer does not tell, for
    // instance, a null table from too few taps. A code without a case passes through with its
    // number unchanged.
    switch (rc) {
        case kKernelOk:
            return 0;
        case kResizeNullPointer:
        case kResizeNullTable:
        case kResizeBadStretch:
        case kResizeFewTaps:
            return kResampleNullPointer;
        case kTypeBadDepth:
        case kResizeBadDepth:
            return kResampleBadDepth;
        case kTypeBadChannels:
        case kResizeBadChannels:
            return kResampleBadChannels;
        case kTypeBadLayout:
        case kResizeBadLayout:
            return kResampleBadLayout;
        case kTypeBadVariant:
        case kResizeBadVariant:
            return kResampleBadSequence;
        case kTypeBadAlign:
            return kResampleBadAlignment;
        case kTypeBadRowOrder:
            return kResampleBadRowOrder;
        case kResizeFitSize:
        case kResizeSourceSize:
        case kResizeOutputSize:
        case kResizeCropSize:
        case kResizeCropPlace:
            return kResampleSizeOrFit;
        case kResizeReduceScale:
            return kResampleReduceScale;
        case kKernelOutOfMemory:
            return kResampleOutOfMemory;
        default:
            return static_cast<std::uint32_t>(rc);
    }
}

// The kernel counts sizes in int; a side past its range arrives negative and is refused there.
int Side(std::uint32_t value) {
    // For example, 3,000,000,000 becomes -1,294,967,296 in a 32-bit int.
    return static_cast<int>(value);
}

// The unnamed second parameter only selects the overload: passing options.a, whose type is Real,
// brings back the stretch in the same precision.
float StretchOf(std::int32_t kind, float) {
    return GetFilterKernelScale(kind);
}

double StretchOf(std::int32_t kind, double) {
    return GetFilterKernelScaleDouble(kind);
}

}  // namespace

// Steps run from cheap to costly, and no pixel is written before the type, the table's memory and
// the fit have all passed. The first failure decides the code returned.
template <typename Real>
std::uint32_t ResizeWindow(const ResampleSource& source, const ResampleTarget& target,
                           const WindowResizeOptions<Real>& options) {
    std::uint16_t channels, bits, alignment;
    std::uint32_t layout, sequence, rowOrder;
    if (std::uint32_t rc = SplitImageType(options.type, &channels, &bits, &layout, &sequence,
                                          &alignment, &rowOrder))
        return rc;
    using Table = CubicKernelTableOf<Real>;
    // This function owns the table until the ResampleFree below. Everything in between must record
    // its result in `rc` and fall through, since an early return would leak the block.
    auto* table = static_cast<Table*>(ResampleAlloc(1, sizeof(Table)));
    if (!table) return kResampleOutOfMemory;
    MakeCubicKernelTable(options.a, table);
    std::int32_t x0, y0, fitW, fitH;
    double scale;
    // Only the result code matters here: the fitted origin, size and scale stay local and are not
    // passed to the paths, which get the source and target as they came.
    std::uint32_t rc = CalcResizeWindow(
        static_cast<std::int32_t>(source.width), static_cast<std::int32_t>(source.height),
        static_cast<std::int32_t>(source.cropX), static_cast<std::int32_t>(source.cropY),
        static_cast<std::int32_t>(source.cropWidth), static_cast<std::int32_t>(source.cropHeight),
        static_cast<std::int32_t>(target.width), static_cast<std::int32_t>(target.height), rowOrder,
        &x0, &y0, &fitW, &fitH, &scale);
    const std::int32_t kind = options.kind;
    if (rc == 0) {
        // Kind 7 takes no stretch or taps from here. Kinds 8..15 use the two index tables and the
        // whole source, without the crop. Everything else goes to the cubic path, including
        // unknown kinds: those arrive with stretch 0 and 0 taps, which that path answers with
        // kResampleNullPointer.
        if (kind == 7)
            rc = ReduceResize<Real>(source, target, options.type, table);
        else if (kind >= 8 && kind <= 15)
            rc = BoxResize(source.pixels, source.width, source.height, target.pixels, target.width,
                           target.height, options.type, GetFilterTaps(kind), options.columnTable,
                           options.rowTable);
        else
            rc = KernelResize<Real>(source, target, options.type, table, StretchOf(kind, options.a),
                                    GetFilterTaps(kind));
    }
    ResampleFree(table);
    return rc;
}

// The template bodies live in this source file, so other files can link only to the precisions
// instantiated here.
template std::uint32_t ResizeWindow(const ResampleSource&, const ResampleTarget&,
                                    const WindowResizeOptions<float>&);
template std::uint32_t ResizeWindow(const ResampleSource&, const ResampleTarget&,
                                    const WindowResizeOptions<double>&);

// The braces fill the structs by position, so the order of the values must follow the order of the
// fields.
std::uint32_t ResizeWindow(const void* src, std::uint32_t srcW, std::uint32_t srcH, void* dst,
                           std::uint32_t outW, std::uint32_t outH, std::uint32_t cropX,
                           std::uint32_t cropY, std::uint32_t cropW, std::uint32_t cropH, float a,
                           QoroImageType type, std::int32_t kind, const std::uint32_t* columnTable,
                           const std::uint32_t* rowTable) {
    return ResizeWindow<float>({src, srcW, srcH, cropX, cropY, cropW, cropH}, {dst, outW, outH},
                               {a, type, kind, columnTable, rowTable});
}

// Stricter than SplitImageType: it compares fields with each other and admits fewer values.
// Decoder failures are returned first, so the code tells whether a field is invalid in itself or
// merely not handled here.
std::uint32_t CheckResamplerType(QoroImageType type) {
    std::uint16_t channels, bits, alignment;
    std::uint32_t layout, sequence, rowOrder;
    if (std::uint32_t rc =
            SplitImageType(type, &channels, &bits, &layout, &sequence, &alignment, &rowOrder))
        return rc;
    if (channels < 1 || channels > 4) return kResampleBadChannels;
    // Turns away depth code 9, which decodes properly to 32 bits; samples here take one or two
    // bytes.
    if (bits > 16) return kResampleBadDepth;
    // Layout and channel count must agree: 0x120 is layout 0x100 with 3 channels and passes, while
    // 0x100 has the same layout with 1 channel and is refused. Two channels match no layout.
    const bool fits = (layout == 0 && channels == 1) ||
                      (layout >= 0x100 && layout <= 0x700 && channels == 3) ||
                      (layout >= 0x1000 && layout <= 0x1200 && channels == 4);
    if (!fits) return kResampleBadLayout;
    if (sequence != 0) return kResampleBadSequence;
    return 0;
}

// Every side, the crop's included, must hold at least `taps` samples, so with taps of 1 or more an
// empty side is refused. For the origin test, take cropX 4,294,967,290 and cropW 10: 32-bit
// arithmetic would give 4 and pass, the 64-bit sum is past any srcW.
std::uint32_t CheckResamplerSizes(std::uint32_t srcW, std::uint32_t srcH, std::uint32_t outW,
                                  std::uint32_t outH, std::uint32_t cropX, std::uint32_t cropY,
                                  std::uint32_t cropW, std::uint32_t cropH, std::uint16_t taps) {
    if (srcW < taps || srcH < taps || outW < taps || outH < taps || cropW < taps || cropH < taps)
        return kResampleSizeOrFit;
    if (cropW > srcW || cropH > srcH) return kResampleSizeOrFit;
    // In 64 bits: a crop origin near 2^32 must not wrap back inside the source.
    if (std::uint64_t{cropX} + cropW > srcW || std::uint64_t{cropY} + cropH > srcH)
        return kResampleSizeOrFit;
    return 0;
}

std::uint32_t CalcResizeWindow(std::int32_t srcW, std::int32_t srcH, std::int32_t cropX,
                               std::int32_t cropY, std::int32_t cropW, std::int32_t cropH,
                               std::int32_t outW, std::int32_t outH, std::uint32_t rowOrder,
                               std::int32_t* x0, std::int32_t* y0, std::int32_t* fitW,
                               std::int32_t* fitH, double* scale) {
    // The kernel has its own constant for bottom-up rows, so the flag is translated rather than
    // passed on; other values count as top row first.
    const int order = rowOrder == kResampleBottomUp ? static_cast<int>(kRowOrderBottomUp) : 0;
    return FromKernelCode(CalcResizeFit(srcW, srcH, cropX, cropY, cropW, cropH, outW, outH, order,
                                        x0, y0, fitW, fitH, scale));
}

// Copies the crop into an image of its own with the same row order. Nothing is checked: the crop
// must lie inside the source, `dst` must hold cropH lines of the padded crop width, and the
// buffers must not overlap because of memcpy.
std::uint32_t CopyCropWindow(const void* src, std::uint32_t srcW, std::uint32_t srcH,
                             std::uint32_t cropX, std::uint32_t cropY, std::uint32_t cropW,
                             std::uint32_t cropH, void* dst, std::uint16_t channels,
                             std::uint16_t bits, std::uint16_t alignment, std::uint32_t rowOrder) {
    const std::size_t srcLine = CalcLineBytes(srcW, channels, bits, alignment);
    const std::size_t dstLine = CalcLineBytes(cropW, channels, bits, alignment);
    const std::size_t pixelBytes = std::size_t{channels} * BitsToBytes(bits);
    // cropY counts from the top of the picture, but bottom-up images store the last row first.
    // With srcH 10, cropY 2 and cropH 3, the wanted picture rows 2..4 are memory rows 5..7, so
    // copying starts at 10 - 2 - 3 = 5.
    const std::uint32_t firstRow = rowOrder == kResampleBottomUp ? srcH - cropY - cropH : cropY;
    const auto* from = static_cast<const std::uint8_t*>(src);
    auto* to = static_cast<std::uint8_t*>(dst);
    // Only pixel bytes are copied; padding at the end of each target line keeps what it held.
    for (std::uint32_t r = 0; r < cropH; ++r)
        std::memcpy(to + r * dstLine,
                    from + (firstRow + std::size_t{r}) * srcLine + cropX * pixelBytes,
                    cropW * pixelBytes);
    return 0;
}

// Cubic path. Window and sizes go to the kernel as int, and its own checks decide whether they are
// usable.
template <typename Real>
std::uint32_t KernelResize(const ResampleSource& source, const ResampleTarget& target,
                           QoroImageType type, const CubicKernelTableOf<Real>* kernelTable,
                           Real stretch, std::uint32_t taps) {
    // A generic lambda keeps the long argument list in one place, although the two kernel
    // functions have different types.
    const auto run = [&](auto execute) {
        return FromKernelCode(execute(
            source.pixels, Side(source.width), Side(source.height), target.pixels,
            Side(target.width), Side(target.height), type, Side(source.cropX), Side(source.cropY),
            Side(source.cropWidth), Side(source.cropHeight), kernelTable, stretch, Side(taps)));
    };
    // With if constexpr the branch for the other precision is discarded, so its function is never
    // matched against a table of the wrong type.
    if constexpr (std::is_same_v<Real, float>)
        return run(ExecuteResizeTable);
    else
        return run(ExecuteResizeTableDouble);
}

template std::uint32_t KernelResize<float>(const ResampleSource&, const ResampleTarget&,
                                           QoroImageType, const CubicKernelTable*, float,
                                           std::uint32_t);
template std::uint32_t KernelResize<double>(const ResampleSource&, const ResampleTarget&,
                                            QoroImageType, const CubicKernelTableDouble*, double,
                                            std::uint32_t);

std::uint32_t KernelResize(const void* src, std::uint32_t srcW, std::uint32_t srcH, void* dst,
                           std::uint32_t outW, std::uint32_t outH, QoroImageType type,
                           std::uint32_t cropX, std::uint32_t cropY, std::uint32_t cropW,
                           std::uint32_t cropH, const CubicKernelTable* kernelTable, float stretch,
                           std::uint32_t taps) {
    return KernelResize<float>({src, srcW, srcH, cropX, cropY, cropW, cropH}, {dst, outW, outH},
                               type, kernelTable, stretch, taps);
}

// Works like KernelResize but has no stretch or taps to pass, as the reduction settles these
// itself. A fit scale of 0.5 or more comes back as kResampleReduceScale.
template <typename Real>
std::uint32_t ReduceResize(const ResampleSource& source, const ResampleTarget& target,
                           QoroImageType type, const CubicKernelTableOf<Real>* kernelTable) {
    const auto run = [&](auto execute) {
        return FromKernelCode(execute(
            source.pixels, Side(source.width), Side(source.height), target.pixels,
            Side(target.width), Side(target.height), type, Side(source.cropX), Side(source.cropY),
            Side(source.cropWidth), Side(source.cropHeight), kernelTable));
    };
    if constexpr (std::is_same_v<Real, float>)
        return run(ExecuteResizeReduce);
    else
        return run(ExecuteResizeReduceDouble);
}

template std::uint32_t ReduceResize<float>(const ResampleSource&, const ResampleTarget&,
                                           QoroImageType, const CubicKernelTable*);
template std::uint32_t ReduceResize<double>(const ResampleSource&, const ResampleTarget&,
                                            QoroImageType, const CubicKernelTableDouble*);

// Naming <float> selects the template above; the caller's table must be the single precision one.
std::uint32_t ReduceResize(const void* src, std::uint32_t srcW, std::uint32_t srcH, void* dst,
                           std::uint32_t outW, std::uint32_t outH, QoroImageType type,
                           std::uint32_t cropX, std::uint32_t cropY, std::uint32_t cropW,
                           std::uint32_t cropH, const CubicKernelTable* kernelTable) {
    return ReduceResize<float>({src, srcW, srcH, cropX, cropY, cropW, cropH}, {dst, outW, outH},
                               type, kernelTable);
}

}  // namespace irisweep
