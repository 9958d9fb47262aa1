// The resampler: resizer contexts for one pixel layout, filter kind and output width, the window
// resize that picks the path by kind, and the paths themselves.
//
// Every function answers a code of resample_error.h (0 success).
//
// Two forms share everything but the arithmetic of the output height and of the weights: the
// single-precision form (float scale and a, 64 KB float kernel table, output height
// trunc(scale x srcH) in float) and the double form (double scale and a, 128 KB double table,
// output height trunc(scale x srcH + 0.5) in double). The context calls are overloads on the
// type of the scale; the window resize and its paths are one template over the type of a
// (WindowResizeOptions<float> or <double>), with the single-precision form also taking its
// arguments in a row.
//
// The cubic kinds (1..6) and the strong reduction (7) hold coordinates in 16 bits, so their
// crops, fit windows and outputs stay within 32,767 pixels a side; the box kinds (8..15) work
// on the context's 32-bit index tables and have no such limit.
#pragma once

#include <cstdint>
#include <type_traits>

#include "kernel/resample/filter_kinds.h"
#include "kernel/resample/image_type.h"

namespace irisweep {

struct ResizerParams {
    std::int32_t filterKind;  // 1..15
    std::int32_t outWidth;    // fixed for the resizer's life
    double rowFactor;         // multiplies the scale of the row index table (box kinds only)
};

struct ResizerContext {
    QoroImageType type;  // of every image resized with it; not checked at creation
    std::int32_t filterKind;
    std::uint32_t outWidth;
    double rowFactor;
    // The source width and height the index tables were made for; 0 when a table has none.
    std::uint32_t cachedSrcWidth, cachedSrcHeight;
    // outWidth + 1 entries: column i maps to source column min(trunc(i / scale), srcW).
    std::uint32_t* columnTable;
    // outH + 1 entries: row j maps to source row min(trunc(j / (rowFactor x scale)), srcH).
    std::uint32_t* rowTable;
    // What else the tables were made for. A table is made again when the source side, the
    // scale or (for the row table) the output height differs, so a context reused at another
    // scale, or by the other form, never lets the box kinds read past a table made shorter.
    double columnScale, rowScale;
    std::uint32_t rowTableHeight;
};

// kResampleNullPointer (3: a null handle or params, or a kind with no taps) and
// kResampleOutOfMemory (100) leave *handle as it was.
std::uint32_t CreateResizer(QoroImageType type, const ResizerParams* params,
                            ResizerContext** handle);

// *outW = outWidth, *outLineBytes = its line length, *outH as ResizeByScale computes it; srcW is
// not used. kResampleNullPointer (3) for a null pointer, kResampleBadChannels (13),
// kResampleBadDepth (12), kResampleBadAlignment (16) (decoded in this order), or
// kResampleSizeOrFit (10) when the line length does not fit 32 bits; nothing is written on failure.
// A scale that is not finite or not above 0 gives height 0.
std::uint32_t CalcResizeOutput(std::uint32_t srcW, std::uint32_t srcH, float scale,
                               std::uint32_t* outW, std::uint32_t* outLineBytes,
                               std::uint32_t* outH, const ResizerContext* ctx);
std::uint32_t CalcResizeOutput(std::uint32_t srcW, std::uint32_t srcH, double scale,
                               std::uint32_t* outW, std::uint32_t* outLineBytes,
                               std::uint32_t* outH, const ResizerContext* ctx);

// Resizes src into dst (*outH lines of CalcResizeOutput's line length). *outH is written before
// the size checks. A failure leaves the context usable: a table whose making failed is left
// without entries and with a cached size of 0.
std::uint32_t ResizeByScale(const void* src, std::uint32_t srcW, std::uint32_t srcH, float scale,
                            void* dst, std::uint32_t* outH, ResizerContext* ctx);
std::uint32_t ResizeByScale(const void* src, std::uint32_t srcW, std::uint32_t srcH, double scale,
                            void* dst, std::uint32_t* outH, ResizerContext* ctx);

// Frees the context and its tables and sets *handle to null; kResampleNullPointer (3) when
// handle is null.
std::uint32_t DeleteResizer(ResizerContext** handle);

// A source picture (rows of CalcLineBytes of its width) and the crop of it that a resize reads,
// rows counted from the top of the picture.
struct ResampleSource {
    const void* pixels;
    std::uint32_t width, height;
    std::uint32_t cropX, cropY, cropWidth, cropHeight;
};
// The output picture: width x height pixels, rows of CalcLineBytes of its width.
struct ResampleTarget {
    void* pixels;
    std::uint32_t width, height;
};

// The kernel table of each form: Real is float for the single-precision form, double for the
// double form.
template <typename Real>
using CubicKernelTableOf =
    std::conditional_t<std::is_same_v<Real, float>, CubicKernelTable, CubicKernelTableDouble>;

// What a window resize does besides its pictures: the cubic parameter a, the pixel layout, the
// filter kind, and the index tables the box kinds read.
template <typename Real>
struct WindowResizeOptions {
    Real a;
    QoroImageType type;
    std::int32_t kind;
    const std::uint32_t* columnTable;
    const std::uint32_t* rowTable;
};

// Resizes the crop of the source to the target with the cubic kernel of parameter a: kind 7 by
// the strong reduction, kinds 8..15 by box averages over the index tables (the crop is not used
// there), any other kind by the separable cubic resize. Made for float and double.
template <typename Real>
std::uint32_t ResizeWindow(const ResampleSource& source, const ResampleTarget& target,
                           const WindowResizeOptions<Real>& options);
// The single-precision form with its arguments in a row.
std::uint32_t ResizeWindow(const void* src, std::uint32_t srcW, std::uint32_t srcH, void* dst,
                           std::uint32_t outW, std::uint32_t outH, std::uint32_t cropX,
                           std::uint32_t cropY, std::uint32_t cropW, std::uint32_t cropH, float a,
                           QoroImageType type, std::int32_t kind, const std::uint32_t* columnTable,
                           const std::uint32_t* rowTable);

// One-channel planes and three- or four-channel interleaved pixels of 8 to 16 bits with sample
// sequence 0: the decoders' codes, then kResampleBadChannels (13), kResampleBadDepth (12, depth
// above 16), kResampleBadLayout (14, layout against channels), kResampleBadSequence (15, a
// non-zero sequence).
std::uint32_t CheckResamplerType(QoroImageType type);
// kResampleSizeOrFit (10) when a source, output or crop side is below taps or the crop leaves the
// source.
std::uint32_t CheckResamplerSizes(std::uint32_t srcW, std::uint32_t srcH, std::uint32_t outW,
                                  std::uint32_t outH, std::uint32_t cropX, std::uint32_t cropY,
                                  std::uint32_t cropW, std::uint32_t cropH, std::uint16_t taps);
// The fit of the output aspect into the crop: scale = max(outW / cropW, outH / cropH), so the
// output is filled and the window cropped (never letterboxed); the window fitW x fitH centred
// in the crop, y0 a memory row (mirrored for bottom-up rows). kResampleSizeOrFit (10) when srcW,
// cropW or cropH is 0.
std::uint32_t CalcResizeWindow(std::int32_t srcW, std::int32_t srcH, std::int32_t cropX,
                               std::int32_t cropY, std::int32_t cropW, std::int32_t cropH,
                               std::int32_t outW, std::int32_t outH, std::uint32_t rowOrder,
                               std::int32_t* x0, std::int32_t* y0, std::int32_t* fitW,
                               std::int32_t* fitH, double* scale);
// Copies the crop unfiltered into an image cropW wide (rows counted from the top of the
// picture). Always 0.
std::uint32_t CopyCropWindow(const void* src, std::uint32_t srcW, std::uint32_t srcH,
                             std::uint32_t cropX, std::uint32_t cropY, std::uint32_t cropW,
                             std::uint32_t cropH, void* dst, std::uint16_t channels,
                             std::uint16_t bits, std::uint16_t alignment, std::uint32_t rowOrder);

// Kinds 8..15: output sample (i, j) is the truncated mean of the at most taps x taps samples at
// the top-left of the box columnTable[i] .. columnTable[i + 1] - 1 by rowTable[j] ..
// rowTable[j + 1] - 1; an empty box gives the sample at its origin (limited to the image).
std::uint32_t BoxResize(const void* src, std::uint32_t srcW, std::uint32_t srcH, void* dst,
                        std::uint32_t outW, std::uint32_t outH, QoroImageType type,
                        std::uint16_t taps, const std::uint32_t* columnTable,
                        const std::uint32_t* rowTable);
// The mean of the box whose first sample is at `sample`, over at most taps columns and rows of
// the spans, counting only the samples before `end` (the end of the source buffer).
std::uint32_t AverageBoxSample(const std::uint8_t* sample, std::uint16_t bytesPerSample,
                               std::uint16_t channels, std::uint32_t lineBytes, std::uint16_t taps,
                               std::uint32_t columnSpan, std::uint32_t rowSpan,
                               const std::uint8_t* end);

// The separable cubic resize of a crop (kinds 1..6), with the caller's table, stretch and taps.
// Made for float and double.
template <typename Real>
std::uint32_t KernelResize(const ResampleSource& source, const ResampleTarget& target,
                           QoroImageType type, const CubicKernelTableOf<Real>* kernelTable,
                           Real stretch, std::uint32_t taps);
// The single-precision form with its arguments in a row.
std::uint32_t KernelResize(const void* src, std::uint32_t srcW, std::uint32_t srcH, void* dst,
                           std::uint32_t outW, std::uint32_t outH, QoroImageType type,
                           std::uint32_t cropX, std::uint32_t cropY, std::uint32_t cropW,
                           std::uint32_t cropH, const CubicKernelTable* kernelTable, float stretch,
                           std::uint32_t taps);

// The strong reduction (kind 7): box averages down to twice the output size, then the 8-tap
// halving. kResampleReduceScale (31) when the fit scale is 0.5 or more. Made for float and double.
template <typename Real>
std::uint32_t ReduceResize(const ResampleSource& source, const ResampleTarget& target,
                           QoroImageType type, const CubicKernelTableOf<Real>* kernelTable);
// The single-precision form with its arguments in a row.
std::uint32_t ReduceResize(const void* src, std::uint32_t srcW, std::uint32_t srcH, void* dst,
                           std::uint32_t outW, std::uint32_t outH, QoroImageType type,
                           std::uint32_t cropX, std::uint32_t cropY, std::uint32_t cropW,
                           std::uint32_t cropH, const CubicKernelTable* kernelTable);

extern template std::uint32_t ResizeWindow(const ResampleSource&, const ResampleTarget&,
                                           const WindowResizeOptions<float>&);
extern template std::uint32_t ResizeWindow(const ResampleSource&, const ResampleTarget&,
                                           const WindowResizeOptions<double>&);
extern template std::uint32_t KernelResize<float>(const ResampleSource&, const ResampleTarget&,
                                                  QoroImageType, const CubicKernelTable*, float,
                                                  std::uint32_t);
extern template std::uint32_t KernelResize<double>(const ResampleSource&, const ResampleTarget&,
                                                   QoroImageType, const CubicKernelTableDouble*,
                                                   double, std::uint32_t);
extern template std::uint32_t ReduceResize<float>(const ResampleSource&, const ResampleTarget&,
                                                  QoroImageType, const CubicKernelTable*);
extern template std::uint32_t ReduceResize<double>(const ResampleSource&, const ResampleTarget&,
                                                   QoroImageType, const CubicKernelTableDouble*);

// Test hook: the blocks the resampler itself has allocated since the process started (contexts,
// index tables, kernel tables; not the passes' working buffers).
long ResamplerAllocationCount();

}  // namespace irisweep
