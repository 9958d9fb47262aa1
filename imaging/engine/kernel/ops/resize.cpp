/*
 * Scales a crop of an image to a given size with a horizontal and a vertical filter pass.
 * ExecuteResizeCubic builds a kernel table, derives the scale, and sends moderate scales to the
 * table path and strong reductions to ExecuteResizeReduce. The table path checks its arguments,
 * copies the crop when no scaling is needed, and otherwise computes 16-bit weights and runs the
 * ring loop. In that loop, source rows are filtered horizontally into a small ring of rows, and
 * output rows are made vertically from it. CalcResizeFit gives both stages the same scale, so they
 * must keep passing it the same crop and output size.
 */
#include "kernel/ops/resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/loops/reduce.h"
#include "kernel/loops/resize_passes.h"
#include "kernel/ops/kernel_error.h"
#include "kernel/ops/resize_internal.h"

namespace {

// References and weights are 16-bit, so windows and outputs stay within this.
constexpr int kResizeMaxSide = 32767;

}  // namespace

// Tabulates the cubic convolution kernel with parameter a by distance from the sample,
// kResizeTableUnit entries per source pixel. The first unit covers distances 0 to 1 and the second
// 1 to 2. The coefficients arrive ready made in double, so both table types are computed alike and
// rounded just once, on storing.
template <typename T>
void FillCubicTable(double aPlus2, double aPlus3, double a, double twoA,
                    ResizeKernelTableOf<T>* table) {
    for (int k = 0; k < kResizeTableUnit; ++k) {
        double x = k / static_cast<double>(kResizeTableUnit);
        // For a = -0.75 and x = 0.5 this gives 0.59375 and the next line -0.09375; two of each add
        // up to 1, so a flat area keeps its value.
        table->value[k] = static_cast<T>(aPlus2 * x * x * x - aPlus3 * x * x + 1);
        table->value[kResizeTableUnit + k] = static_cast<T>(a * x * x * x - twoA * x * x + a * x);
    }
    // The kernel ends at distance 2, so the rest of the table has to read as 0.
    std::fill(table->value + 2 * kResizeTableUnit, table->value + kResizeTableEntries, T{0});
}
// The template body is visible here alone, so a further value type needs its own instantiation
// line.
template void FillCubicTable<float>(double, double, double, double, ResizeKernelTable*);
template void FillCubicTable<double>(double, double, double, double, ResizeKernelTableDouble*);

int CreateCubicTable(float a, ResizeKernelTable* table) {
    if (!table) return kResizeNullTable;
    // Widening first keeps the sums a + 2 and a + 3 in double precision.
    const double ad = a;
    FillCubicTable(ad + 2, ad + 3, ad, 2 * ad, table);
    return 0;
}

int CreateCubicTableDouble(double a, ResizeKernelTableDouble* table) {
    if (!table) return kResizeNullTable;
    FillCubicTable(a + 2, a + 3, a, 2 * a, table);
    return 0;
}

// Builds a smoothing kernel in the same table form. With a = 0 it is the cubic B-spline: 4/6 at
// the centre and 1/6 at distance 1, so even an unshifted sample is blended with its neighbours.
// With a = 1 those become 1 and 0. For other values of a the centre and its two neighbours still
// add up to 1.
int CreateBsplineTable(float a, ResizeKernelTable* table) {
    if (!table) return kResizeNullTable;
    const double ad = a;
    for (int k = 0; k < kResizeTableUnit; ++k) {
        double x = k / static_cast<double>(kResizeTableUnit);
        table->value[k] = static_cast<float>(
            ((6 * ad + 3) * x * x * x - (9 * ad + 6) * x * x + (2 * ad + 4)) / 6);
        table->value[kResizeTableUnit + k] = static_cast<float>(
            (-(2 * ad + 1) * x * x * x + (3 * ad + 3) * x * x - 3 * x + (1 - ad)) / 6);
    }
    std::fill(table->value + 2 * kResizeTableUnit, table->value + kResizeTableEntries, 0.0f);
    return 0;
}

// Finds the part of the crop that has the output's proportions, centred in the crop, together with
// the scale from source to output. The window is given in the order in which rows lie in memory,
// whereas cropY counts from the top of the picture.
int CalcResizeFit(int srcW, int srcH, int cropX, int cropY, int cropW, int cropH, int dstW,
                  int dstH, int rowOrder, int* winX, int* winY, int* winW, int* winH,
                  double* scale) {
    if (srcW == 0 || cropW == 0 || cropH == 0) return kResizeFitSize;
    // The larger ratio wins, so the output is filled and the excess of the crop is cut off. A 1000
    // x 400 crop for a 400 x 200 output gives max(0.4, 0.5) = 0.5, a window of 800 x 400 and a
    // left edge 100 pixels into the crop.
    double s = std::max(static_cast<double>(dstW) / cropW, static_cast<double>(dstH) / cropH);
    // A zero (or negative) output makes the scale 0 or less; the size check refuses it later,
    // and the window must not come from a division by it.
    int w = 0;
    int h = 0;
    if (s > 0) {
        w = KernelTruncToInt32(dstW / s);
        h = KernelTruncToInt32(dstH / s);
    }
    *winW = w;
    *winH = h;
    *winX = KernelTruncToInt32(cropX + (static_cast<double>(cropW) - w) / 2.0);
    if (rowOrder == 0) {
        *winY = KernelTruncToInt32(cropY + (static_cast<double>(cropH) - h) / 2.0);
    } else {
        // In a bottom-up image the crop's first stored row is its lowest one: with 1000 rows,
        // cropY 100 and cropH 300, that is row 600.
        double mirrored = static_cast<double>(srcH) - cropY - cropH;
        *winY = KernelTruncToInt32(mirrored + (static_cast<double>(cropH) - h) / 2.0);
    }
    *scale = s;
    return 0;
}

// The smaller the scale, the more source pixels share one output pixel, so the kernel is stretched
// and given more taps to keep fine detail from aliasing. A scale of 0.7 takes 6 taps and a stretch
// of about 1.41; enlargements take 4 taps and the unstretched kernel.
void ChooseResizeTaps(double scale, int* taps, float* stretch) {
    const float s = static_cast<float>(scale);
    if (s >= 0.917) {
        *taps = 4, *stretch = 1.0f;
    } else if (s >= 0.771) {
        *taps = 5, *stretch = 1.1848341f;
    } else if (s >= 0.648) {
        *taps = 6, *stretch = 1.4094433f;
    } else if (s >= 0.545) {
        *taps = 7, *stretch = 1.676446f;
    } else {
        *taps = 8, *stretch = 2.0f;
    }
}

int CheckResizeType(QoroImageType type) {
    ImageTypeInfo t;
    if (int rc = DecodeImageType(type, &t)) return rc;
    if (t.channels < 1 || t.channels > 4) return kResizeBadChannels;
    if (t.bits > 16) return kResizeBadDepth;
    // Layout 0 takes one channel here, so a two-channel type passes the channel check above but is
    // refused with the layout code.
    bool fits = (t.layout == 0 && t.channels == 1) ||
                (t.layout >= 0x100 && t.layout <= 0x700 && t.channels == 3) ||
                (t.layout >= 0x1000 && t.layout <= 0x1200 && t.channels == 4);
    if (!fits) return kResizeBadLayout;
    if (t.variant != 0) return kResizeBadVariant;
    return 0;
}

// Both the source and the crop must hold at least one full set of taps, so the limits depend on
// the tap count chosen for the scale. The crop's size is tested before its place, and the order
// decides which code is returned.
int CheckResizeSize(int srcW, int srcH, int dstW, int dstH, int cropX, int cropY, int cropW,
                    int cropH, int taps) {
    if (srcW < taps || srcH < taps) return kResizeSourceSize;
    if (dstW < taps || dstH < taps || dstW > kResizeMaxSide || dstH > kResizeMaxSide)
        return kResizeOutputSize;
    if (cropW < taps || cropH < taps || cropW > srcW || cropH > srcH || cropW > kResizeMaxSide ||
        cropH > kResizeMaxSide)
        return kResizeCropSize;
    // The sums are made in 64 bits because cropX can be close to the int limit: 2147483000 + 1000
    // would overflow an int and could seem to fit.
    if (cropX < 0 || cropY < 0 || static_cast<std::int64_t>(cropX) + cropW > srcW ||
        static_cast<std::int64_t>(cropY) + cropH > srcH)
        return kResizeCropPlace;
    return 0;
}

// Runs the cubic resize with a = -0.75. The type moves from before the crop to the end of the
// argument list in the inner call.
int ExecuteResize(const void* src, int srcW, int srcH, void* dst, int dstW, int dstH,
                  QoroImageType type, int cropX, int cropY, int cropW, int cropH) {
    return ExecuteResizeCubic(src, srcW, srcH, dst, dstW, dstH, cropX, cropY, cropW, cropH, -0.75f,
                              type);
}

int ExecuteResizeCubic(const void* src, int srcW, int srcH, void* dst, int dstW, int dstH,
                       int cropX, int cropY, int cropW, int cropH, float a, QoroImageType type) {
    ImageTypeInfo t;
    // The type is decoded this early because the fit needs the row order; whether the resize
    // supports it is checked further on.
    if (int rc = DecodeImageType(type, &t)) return rc;
    KernelBlocks blocks;
    ResizeKernelTable* table = blocks.Take<ResizeKernelTable>(1);
    if (!table) return kKernelOutOfMemory;
    CreateCubicTable(a, table);
    int winX, winY, winW, winH;
    double scale;
    // Just the scale is used here; the window is worked out again where the pixels are processed.
    if (int rc = CalcResizeFit(srcW, srcH, cropX, cropY, cropW, cropH, dstW, dstH, t.rowOrder,
                               &winX, &winY, &winW, &winH, &scale))
        return rc;
    int taps;
    float stretch;
    ChooseResizeTaps(scale, &taps, &stretch);
    // Reducing a side of 4000 to 1000 gives 0.25 and takes the reduction path, which gets the
    // table but neither stretch nor taps.
    if (scale >= 0.33)
        return ExecuteResizeTable(src, srcW, srcH, dst, dstW, dstH, type, cropX, cropY, cropW,
                                  cropH, table, stretch, taps);
    return ExecuteResizeReduce(src, srcW, srcH, dst, dstW, dstH, type, cropX, cropY, cropW, cropH,
                               table);
}

namespace {

// Same size: the crop row by row (or the whole buffer as one block when the crop is the image,
// row padding included); the output's own padding is not written.
void CopyResizeCrop(const std::uint8_t* src, int srcW, int srcH, std::uint8_t* dst, int dstW,
                    const ImageTypeInfo& t, int cropX, int cropY, int cropW, int cropH) {
    const int srcStride = CalcRowBytes(srcW, t.channels, t.bits, t.alignBytes);
    // The output is as large as the crop, so both images have the same row length here and one
    // block copy fits.
    if (srcW == cropW && srcH == cropH) {
        std::memcpy(dst, src, static_cast<std::size_t>(srcStride) * srcH);
        return;
    }
    const int dstStride = CalcRowBytes(dstW, t.channels, t.bits, t.alignBytes);
    const int pixelBytes = t.channels * BytesPerSample(t.bits);
    // Rows are copied in stored order, so a bottom-up image starts at the crop's lowest row and
    // the output keeps that row order.
    const int firstRow = t.bottomUp() ? srcH - cropY - cropH : cropY;
    for (int r = 0; r < cropH; ++r)
        std::memcpy(dst + RowOffset(r, dstStride),
                    src + RowOffset(firstRow + r, srcStride) +
                        static_cast<std::ptrdiff_t>(cropX) * pixelBytes,
                    static_cast<std::size_t>(cropW) * pixelBytes);
}

// The ring loop: each output row's taps are the source rows c - before .. c + after around its
// reference row c, clamped to the image; rows new to the ring are filtered horizontally once
// (or copied from the previous slot when clamping repeats a row), then the vertical pass makes
// the output row from the ring starting at its oldest slot.
template <typename S, typename R, typename H, typename V>
void RunResizeRing(const S* src, int srcW, int srcH, int srcStride, S* dst, int dstW, int dstH,
                   int dstStride, int winX, int winY, R* ring, const std::int16_t* weights,
                   const std::int16_t* index, int channels, int taps, H horizontal, V vertical) {
    // The two add up to taps - 1. Four taps read rows c - 1 to c + 2, five read c - 2 to c + 2.
    const int before = (taps - 1) / 2;
    const int after = taps / 2;
    const auto* srcBytes = reinterpret_cast<const std::uint8_t*>(src);
    auto* dstBytes = reinterpret_cast<std::uint8_t*>(dst);
    // The slot to be filled next. Once the ring is full it is also the oldest row, which is where
    // the vertical pass begins.
    int slot = 0;
    // Far enough below any real row that the first output row loads the full set of taps and no
    // row counts as already loaded.
    int previous = -999;
    int lastLoaded = -999;
    for (int i = 0; i < dstH; ++i) {
        const int c = winY + index[i];
        // When enlarging, neighbouring output rows often share a reference row; the ring is then
        // reused as it is, and just the weights change.
        if (c != previous) {
            // Overlapping rows stay in the ring. With 4 taps and a step from 10 to 12, rows 9 to
            // 12 are held and 13 and 14 are added; a step to 14 loads 13 to 16 afresh. Reference
            // rows must not decrease from one output row to the next, as the loop has no way to
            // bring back an older row.
            const int first = c < previous + taps ? previous + after + 1 : c - before;
            for (int r = first; r <= c + after; ++r) {
                const int u = std::clamp(r, 0, srcH - 1);
                // With 4 taps and c = 0, the wanted rows -1, 0, 1, 2 clamp to 0, 0, 1, 2, so the
                // second is a copy of the slot just filled instead of another filter run.
                if (u == lastLoaded) {
                    if constexpr (sizeof(R) == 2)
                        CopyRingRow16(ring, (slot + taps - 1) % taps, slot, dstW, channels);
                    else
                        CopyRingRow32(ring, (slot + taps - 1) % taps, slot, dstW, channels);
                } else {
                    horizontal(reinterpret_cast<const S*>(srcBytes + RowOffset(u, srcStride)), srcW,
                               dstW, ring, slot, weights, index, winX, channels, taps);
                }
                lastLoaded = u;
                slot = (slot + 1) % taps;
            }
        }
        vertical(reinterpret_cast<S*>(dstBytes + RowOffset(i, dstStride)), dstW, ring, i, slot,
                 weights, channels, taps);
        previous = c;
    }
}

// Sets up the ring, weights and row functions for one sample type S, with ring type R and kernel
// precision T, then runs the ring loop. Arguments must already have passed the checks in
// ResizeFrameOf.
template <typename S, typename R, typename T>
int ResizeFrame(const void* src, int srcW, int srcH, void* dst, int dstW, int dstH,
                const ImageTypeInfo& t, int cropX, int cropY, int cropW, int cropH,
                const ResizeKernelTableOf<T>* table, T stretch, int taps) {
    // Both directions share one scale, so a single set of weights and references, long enough for
    // the longer side, serves both. References are relative to the window, whose origin is added
    // when they are used.
    const int L = std::max(dstW, dstH);
    int winX, winY, winW, winH;
    double scale;
    if (int rc = CalcResizeFit(srcW, srcH, cropX, cropY, cropW, cropH, dstW, dstH, t.rowOrder,
                               &winX, &winY, &winW, &winH, &scale))
        return rc;
    KernelBlocks blocks;
    const int pitch = ResizeRingPitch(dstW, t.channels, sizeof(R));
    // The pitch is in bytes, hence the division; the ring holds one row per tap.
    R* ring = blocks.Take<R>(static_cast<std::size_t>(pitch / sizeof(R)) * taps);
    std::int16_t* weights = blocks.Take<std::int16_t>(static_cast<std::size_t>(taps) * L);
    std::int16_t* index = blocks.Take<std::int16_t>(L);
    if (!ring || !weights || !index) return kKernelOutOfMemory;
    MakeResizeWeights(L, taps, scale, table, stretch, weights, index);
    const int srcStride = CalcRowBytes(srcW, t.channels, t.bits, t.alignBytes);
    const int dstStride = CalcRowBytes(dstW, t.channels, t.bits, t.alignBytes);
    if constexpr (sizeof(S) == 1) {
        ResizeRowH8 h;
        ResizeRowV8 v;
        SelectResizePasses8(taps, &h, &v);
        RunResizeRing(static_cast<const std::uint8_t*>(src), srcW, srcH, srcStride,
                      static_cast<std::uint8_t*>(dst), dstW, dstH, dstStride, winX, winY, ring,
                      weights, index, t.channels, taps, h, v);
    } else {
        ResizeRowH16 h;
        ResizeRowV16 v;
        SelectResizePasses16(taps, &h, &v);
        const int bits = t.bits;
        // Binds the sample depth, so that the 16-bit vertical pass can be called with the same
        // arguments as the 8-bit one.
        auto vertical = [v, bits](std::uint16_t* out, int w, const std::int32_t* ring, int i,
                                  int first, const std::int16_t* wt, int ch,
                                  int n) { v(out, w, ring, i, first, wt, ch, bits, n); };
        RunResizeRing(static_cast<const std::uint16_t*>(src), srcW, srcH, srcStride,
                      static_cast<std::uint16_t*>(dst), dstW, dstH, dstStride, winX, winY, ring,
                      weights, index, t.channels, taps, h, vertical);
    }
    return 0;
}

template <typename T>
int ResizeFrameOf(const void* src, int srcW, int srcH, void* dst, int dstW, int dstH,
                  QoroImageType type, int cropX, int cropY, int cropW, int cropH,
                  const ResizeKernelTableOf<T>* table, T stretch, int taps) {
    if (!src || !dst) return kResizeNullPointer;
    if (!table) return kResizeNullTable;
    // Written as a negation so that a NaN stretch is refused too.
    if (!(stretch > 0)) return kResizeBadStretch;
    if (taps < 4) return kResizeFewTaps;
    if (int rc = CheckResizeType(type)) return rc;
    if (int rc = CheckResizeSize(srcW, srcH, dstW, dstH, cropX, cropY, cropW, cropH, taps))
        return rc;
    ImageTypeInfo t;
    DecodeImageType(type, &t);
    // A crop of the output's size needs no filtering and is copied exactly, but the table, stretch
    // and taps must still be valid to get this far.
    if (cropW == dstW && cropH == dstH) {
        CopyResizeCrop(static_cast<const std::uint8_t*>(src), srcW, srcH,
                       static_cast<std::uint8_t*>(dst), dstW, t, cropX, cropY, cropW, cropH);
        return 0;
    }
    // 8-bit samples use a ring of 16-bit values; deeper ones need 32-bit values.
    if (t.bits == 8)
        return ResizeFrame<std::uint8_t, std::int16_t, T>(
            src, srcW, srcH, dst, dstW, dstH, t, cropX, cropY, cropW, cropH, table, stretch, taps);
    return ResizeFrame<std::uint16_t, std::int32_t, T>(src, srcW, srcH, dst, dstW, dstH, t, cropX,
                                                       cropY, cropW, cropH, table, stretch, taps);
}

}  // namespace

// Takes the caller's table, stretch and taps as given and does not switch to the reduction path,
// whatever the scale.
int ExecuteResizeTable(const void* src, int srcW, int srcH, void* dst, int dstW, int dstH,
                       QoroImageType type, int cropX, int cropY, int cropW, int cropH,
                       const ResizeKernelTable* table, float stretch, int taps) {
    return ResizeFrameOf(src, srcW, srcH, dst, dstW, dstH, type, cropX, cropY, cropW, cropH, table,
                         stretch, taps);
}

// The same path with the kernel table and stretch in double; the weights it produces are still
// 16-bit.
int ExecuteResizeTableDouble(const void* src, int srcW, int srcH, void* dst, int dstW, int dstH,
                             QoroImageType type, int cropX, int cropY, int cropW, int cropH,
                             const ResizeKernelTableDouble* table, double stretch, int taps) {
    return ResizeFrameOf(src, srcW, srcH, dst, dstW, dstH, type, cropX, cropY, cropW, cropH, table,
                         stretch, taps);
}
