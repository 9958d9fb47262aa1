#include "kernel/resample/resizer.h"

#include <cmath>
#include <cstdint>
#include <new>
#include <type_traits>

#include "kernel/resample/resample_memory.h"

namespace irisweep {

namespace {

// Contexts live in kernel blocks and are freed without a destructor.
static_assert(std::is_trivially_destructible_v<ResizerContext>);

// The cubic and reduction kinds hold coordinates in 16 bits.
constexpr std::uint32_t kShortSideLimit = 32767;

// A product that is not finite or not above 0 gives no output (never an undefined conversion);
// one past the 32-bit range is held at its top, which every later size check then refuses or
// no allocation can serve.
template <typename F>
std::uint32_t HeightOf(F value) {
    if (!(value > 0) || !std::isfinite(value)) return 0;
    if (!(value < static_cast<F>(4294967296.0))) return UINT32_MAX;
    return static_cast<std::uint32_t>(value);
}

// trunc(scale x srcH) in single precision.
std::uint32_t OutputHeight(float scale, std::uint32_t srcH) {
    if (!(scale > 0) || !std::isfinite(scale)) return 0;
    return HeightOf(scale * static_cast<float>(srcH));
}

// trunc(scale x srcH + 0.5) in double precision.
std::uint32_t OutputHeight(double scale, std::uint32_t srcH) {
    if (!(scale > 0) || !std::isfinite(scale)) return 0;
    return HeightOf(scale * srcH + 0.5);
}

// min(trunc(i x step), limit), with a step that may be infinite or NaN when the row factor is.
std::uint32_t IndexAt(std::uint64_t i, double step, std::uint32_t limit) {
    const double at = static_cast<double>(i) * step;
    if (!(at < limit)) return limit;
    if (!(at > 0)) return 0;
    return static_cast<std::uint32_t>(at);
}

// The column table: allocated once for outWidth + 1 entries and kept, refilled when the source
// width or the scale changes.
std::uint32_t MakeColumnTable(ResizerContext* ctx, std::uint32_t srcW, double scale) {
    if (srcW == ctx->cachedSrcWidth && scale == ctx->columnScale && ctx->columnTable) return 0;
    ctx->cachedSrcWidth = 0;
    const std::size_t entries = std::size_t{ctx->outWidth} + 1;
    if (!ctx->columnTable) {
        ctx->columnTable =
            static_cast<std::uint32_t*>(ResampleAlloc(entries, sizeof(std::uint32_t)));
        if (!ctx->columnTable) return kResampleOutOfMemory;
    }
    const double step = 1.0 / scale;
    for (std::size_t i = 0; i < entries; ++i) ctx->columnTable[i] = IndexAt(i, step, srcW);
    ctx->cachedSrcWidth = srcW;
    ctx->columnScale = scale;
    return 0;
}

// The row table: made anew for outH + 1 entries when the source height, the scale or the output
// height changes.
std::uint32_t MakeRowTable(ResizerContext* ctx, std::uint32_t srcH, double scale,
                           std::uint32_t outH) {
    if (srcH == ctx->cachedSrcHeight && scale == ctx->rowScale && outH == ctx->rowTableHeight &&
        ctx->rowTable)
        return 0;
    ResampleFree(ctx->rowTable);
    ctx->rowTable = nullptr;
    ctx->cachedSrcHeight = 0;
    const std::size_t entries = std::size_t{outH} + 1;
    ctx->rowTable = static_cast<std::uint32_t*>(ResampleAlloc(entries, sizeof(std::uint32_t)));
    if (!ctx->rowTable) return kResampleOutOfMemory;
    const double step = 1.0 / (ctx->rowFactor * scale);
    for (std::size_t j = 0; j < entries; ++j) ctx->rowTable[j] = IndexAt(j, step, srcH);
    ctx->cachedSrcHeight = srcH;
    ctx->rowScale = scale;
    ctx->rowTableHeight = outH;
    return 0;
}

template <typename Scale>
std::uint32_t CalcResizeOutputWith(std::uint32_t srcH, Scale scale, std::uint32_t* outW,
                                   std::uint32_t* outLineBytes, std::uint32_t* outH,
                                   const ResizerContext* ctx) {
    if (!outW || !outLineBytes || !outH || !ctx) return kResampleNullPointer;
    std::uint16_t channels, bits, alignment;
    if (std::uint32_t rc = GetImageTypeChannels(ctx->type, &channels)) return rc;
    if (std::uint32_t rc = GetImageTypeBits(ctx->type, &bits)) return rc;
    if (std::uint32_t rc = GetImageTypeAlignment(ctx->type, &alignment)) return rc;
    // The line length in 32 bits must be the true one, or the caller would size its buffer
    // from a wrapped value.
    const std::uint64_t bytes = std::uint64_t{ctx->outWidth} * channels * BitsToBytes(bits);
    if (bytes + alignment - 1 > UINT32_MAX) return kResampleSizeOrFit;
    *outW = ctx->outWidth;
    *outLineBytes = CalcLineBytes(ctx->outWidth, channels, bits, alignment);
    *outH = OutputHeight(scale, srcH);
    return 0;
}

template <typename Scale>
std::uint32_t ResizeByScaleWith(const void* src, std::uint32_t srcW, std::uint32_t srcH,
                                Scale scale, void* dst, std::uint32_t* outH, ResizerContext* ctx) {
    if (!ctx || !outH) return kResampleNullPointer;
    if (srcH == 0) return kResampleSizeOrFit;
    *outH = OutputHeight(scale, srcH);
    if (*outH == 0) return kResampleNoOutput;
    const std::int32_t kind = ctx->filterKind;
    if (CheckResamplerSizes(srcW, srcH, ctx->outWidth, *outH, 0, 0, srcW, srcH,
                            GetFilterTaps(kind)))
        return kResampleNoOutput;
    if (kind >= 1 && kind <= 7 &&
        (srcW > kShortSideLimit || srcH > kShortSideLimit || ctx->outWidth > kShortSideLimit ||
         *outH > kShortSideLimit))
        return kResampleNoOutput;
    const double tableScale = static_cast<double>(scale);
    if (std::uint32_t rc = MakeColumnTable(ctx, srcW, tableScale)) return rc;
    if (std::uint32_t rc = MakeRowTable(ctx, srcH, tableScale, *outH)) return rc;
    return ResizeWindow<Scale>(
        {src, srcW, srcH, 0, 0, srcW, srcH}, {dst, ctx->outWidth, *outH},
        {static_cast<Scale>(-0.75), ctx->type, kind, ctx->columnTable, ctx->rowTable});
}

}  // namespace

std::uint32_t CreateResizer(QoroImageType type, const ResizerParams* params,
                            ResizerContext** handle) {
    if (!handle || !params || GetFilterTaps(params->filterKind) == 0) return kResampleNullPointer;
    void* block = ResampleAlloc(1, sizeof(ResizerContext));
    if (!block) return kResampleOutOfMemory;
    auto* ctx = new (block) ResizerContext{};
    ctx->type = type;
    ctx->filterKind = params->filterKind;
    ctx->outWidth = static_cast<std::uint32_t>(params->outWidth);
    ctx->rowFactor = params->rowFactor;
    *handle = ctx;
    return 0;
}

std::uint32_t CalcResizeOutput(std::uint32_t, std::uint32_t srcH, float scale, std::uint32_t* outW,
                               std::uint32_t* outLineBytes, std::uint32_t* outH,
                               const ResizerContext* ctx) {
    return CalcResizeOutputWith(srcH, scale, outW, outLineBytes, outH, ctx);
}

std::uint32_t CalcResizeOutput(std::uint32_t, std::uint32_t srcH, double scale, std::uint32_t* outW,
                               std::uint32_t* outLineBytes, std::uint32_t* outH,
                               const ResizerContext* ctx) {
    return CalcResizeOutputWith(srcH, scale, outW, outLineBytes, outH, ctx);
}

std::uint32_t ResizeByScale(const void* src, std::uint32_t srcW, std::uint32_t srcH, float scale,
                            void* dst, std::uint32_t* outH, ResizerContext* ctx) {
    return ResizeByScaleWith(src, srcW, srcH, scale, dst, outH, ctx);
}

std::uint32_t ResizeByScale(const void* src, std::uint32_t srcW, std::uint32_t srcH, double scale,
                            void* dst, std::uint32_t* outH, ResizerContext* ctx) {
    return ResizeByScaleWith(src, srcW, srcH, scale, dst, outH, ctx);
}

std::uint32_t DeleteResizer(ResizerContext** handle) {
    if (!handle) return kResampleNullPointer;
    if (ResizerContext* ctx = *handle) {
        ResampleFree(ctx->columnTable);
        ResampleFree(ctx->rowTable);
        ResampleFree(ctx);
    }
    *handle = nullptr;
    return 0;
}

}  // namespace irisweep
