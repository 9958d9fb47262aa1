/*
 * Validates a rotated-cut request, turns it into a loop angle, row paddings and one scale, and
 * hands the pixel work to one of eight loops. The loop is chosen by sample width, by whether the
 * scale is exactly 1, and by filter. The checks run before the first access to pixels, and their
 * order decides which code a caller with several bad arguments gets.
 */
#include "kernel/ops/free_trimming.h"

#include <algorithm>

#include "kernel/loops/free_trimming_loops.h"
#include "kernel/ops/kernel_error.h"

namespace {

// Exclusive bound: 16383 is the largest accepted side or centre coordinate, so the later casts to
// int and the row byte counts cannot overflow.
constexpr std::uint32_t kTrimSideLimit = 16384;
constexpr std::uint32_t kTrimMinSource = 8;

}  // namespace

int CheckFreeTrimType(QoroImageType type) {
    ImageTypeInfo t;
    if (int rc = DecodeImageType(type, &t)) return rc;
    if (t.channels < 1 || t.channels > 4) return kGeomBadChannels;
    if (t.bits > 16) return kGeomBadDepth;
    // The layout values here are 256 times the numbers used in the header: 0x100 stands for 1 and
    // 0x1200 for 18.
    bool fits = (t.layout == 0 && (t.channels == 1 || t.channels == 2)) ||
                (t.layout >= 0x100 && t.layout <= 0x700 && t.channels == 3) ||
                (t.layout >= 0x1000 && t.layout <= 0x1200 && t.channels == 4);
    if (!fits) return kGeomBadLayout;
    if (t.variant != 0) return kGeomBadVariant;
    return 0;
}

int FreeTrimLoopAngle(int angle) {
    // Because 65536 is not a multiple of 3600, a negative angle does not wrap to its positive
    // equivalent: 2700 gives 900, but -900 becomes 64636, then 3436, and gives 164. The result
    // stays within 0..3599 and so fits 16 bits.
    const int t = static_cast<int>(static_cast<std::uint32_t>(angle) & 0xFFFF) % 3600;
    return t == 0 ? 0 : 3600 - t;
}

int ExecuteFreeTrimming(const void* src, std::uint32_t srcWidth, std::uint32_t srcHeight, void* dst,
                        std::uint32_t dstWidth, std::uint32_t dstHeight, std::uint32_t regionWidth,
                        std::uint32_t regionHeight, std::uint32_t centreX, std::uint32_t centreY,
                        QoroImageType type, int angle, int bilinear,
                        const std::uint16_t* background) {
    const auto e = static_cast<std::uint16_t>(FreeTrimLoopAngle(angle));
    // The background is read for every pixel that falls outside the source.
    if (!src || !dst || !background) return kTrimNullPointer;
    if (srcWidth == 0 || srcHeight == 0 || dstWidth == 0 || dstHeight == 0) return kTrimSize;
    // The minimum of 8 binds the source alone; a destination may be a single pixel.
    if (srcWidth < kTrimMinSource || srcHeight < kTrimMinSource) return kTrimSize;
    if (regionWidth == 0 || regionHeight == 0) return kTrimRegion;
    if (srcWidth >= kTrimSideLimit || srcHeight >= kTrimSideLimit || dstWidth >= kTrimSideLimit ||
        dstHeight >= kTrimSideLimit)
        return kTrimSizeLimit;
    if (centreX >= kTrimSideLimit || centreY >= kTrimSideLimit) return kTrimCentre;
    if (int rc = CheckFreeTrimType(type)) return rc;
    ImageTypeInfo t;
    // The result can be ignored, since CheckFreeTrimType has just decoded the same word
    // successfully.
    DecodeImageType(type, &t);

    const int bps = BytesPerSample(t.bits);
    const int sw = static_cast<int>(srcWidth), sh = static_cast<int>(srcHeight);
    const int dw = static_cast<int>(dstWidth), dh = static_cast<int>(dstHeight);
    const int cx = static_cast<int>(centreX), cy = static_cast<int>(centreY);
    // Bytes in a row beyond its pixels: 101 pixels of three 8-bit channels take 303 bytes, so a
    // row length of 304 gives 1.
    const int srcPad = CalcRowBytes(sw, t.channels, t.bits, t.alignBytes) - sw * bps * t.channels;
    const int dstPad = CalcRowBytes(dw, t.channels, t.bits, t.alignBytes) - dw * bps * t.channels;
    // Source pixels per destination pixel. A 2000 x 1000 region for a 1000 x 800 output gives
    // min(2, 1.25) = 1.25, so 1250 x 1000 source pixels are used.
    const double scale = std::min(static_cast<double>(regionWidth) / dstWidth,
                                  static_cast<double>(regionHeight) / dstHeight);
    const int ch = t.channels;
    const int order = t.rowOrder;
    if (bps == 1) {
        const auto* s = static_cast<const std::uint8_t*>(src);
        auto* d = static_cast<std::uint8_t*>(dst);
        // The exact comparison works because equal sides divide to exactly 1.0. The loops without
        // a scale argument serve this case.
        if (scale == 1.0)
            return bilinear ? FreeTrimBilinear8(s, sw, sh, d, dw, dh, cx, cy, e, background, order,
                                                ch, srcPad, dstPad)
                            : FreeTrimBicubic8(s, sw, sh, d, dw, dh, cx, cy, e, background, order,
                                               ch, srcPad, dstPad);
        return bilinear ? FreeTrimBilinearScaled8(s, sw, sh, d, dw, dh, cx, cy, e, background,
                                                  order, ch, srcPad, dstPad, scale)
                        : FreeTrimBicubicScaled8(s, sw, sh, d, dw, dh, cx, cy, e, background, order,
                                                 ch, srcPad, dstPad, scale);
    }
    const auto* s = static_cast<const std::uint16_t*>(src);
    auto* d = static_cast<std::uint16_t*>(dst);
    // The 16-bit loops also need the sample depth, which the 8-bit ones do without.
    const int depth = t.bits;
    if (scale == 1.0)
        return bilinear ? FreeTrimBilinear16(s, sw, sh, d, dw, dh, cx, cy, e, background, order, ch,
                                             depth, srcPad, dstPad)
                        : FreeTrimBicubic16(s, sw, sh, d, dw, dh, cx, cy, e, background, order, ch,
                                            depth, srcPad, dstPad);
    return bilinear ? FreeTrimBilinearScaled16(s, sw, sh, d, dw, dh, cx, cy, e, background, order,
                                               ch, depth, srcPad, dstPad, scale)
                    : FreeTrimBicubicScaled16(s, sw, sh, d, dw, dh, cx, cy, e, background, order,
                                              ch, depth, srcPad, dstPad, scale);
}
