/*
 * Scales an image crop while its source arrives one row per call, keeping just enough filtered
 * rows to finish each output row as early as possible. BuildResizeBand checks the request,
 * allocates the buffers and computes the weights once. ExecuteResizeBand then sends each row down
 * one of three roads: a copy when crop and output sizes match, the strong reduction below scale
 * 0.33, or the ring filter. Progress lives in the state's counters, so rows must come in memory
 * order without gaps, and a state serves a single pass.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/loops/reduce.h"
#include "kernel/loops/resize_passes.h"
#include "kernel/ops/kernel_error.h"
#include "kernel/ops/resize.h"
#include "kernel/ops/resize_internal.h"

namespace {

constexpr int kReduceTaps = 8;

// Also runs on half-built states: BuildResizeBand zeroes the block first, so a buffer not
// allocated is null here. The state goes last because the pointers are read from it.
void FreeBandBuffers(ResizeBandState* st) {
    KernelFree(st->weights);
    KernelFree(st->index);
    KernelFree(st->ring);
    KernelFree(st->boxX);
    KernelFree(st->boxY);
    KernelFree(st->accumulator);
    KernelFree(st->reductionRow);
    KernelFree(st);
}

// Failure exit for the stage where state and maxRowsOut are known to be non-null; it writes
// through both unchecked. A null st means that the state block does not exist yet.
int FailBuild(ResizeBandState* st, int rc, ResizeBandState** state, int* maxRowsOut) {
    if (st) FreeBandBuffers(st);
    *state = nullptr;
    *maxRowsOut = 0;
    return rc;
}

}  // namespace

int CreateResizeBand(int srcW, int srcH, int dstW, int dstH, QoroImageType type, int cropX,
                     int cropY, int cropW, int cropH, ResizeBandState** state, int* maxRowsOut) {
    if (int rc = CheckResizeType(type)) return rc;
    ImageTypeInfo t;
    DecodeImageType(type, &t);
    int winX, winY, winW, winH;
    double scale;
    if (int rc = CalcResizeFit(srcW, srcH, cropX, cropY, cropW, cropH, dstW, dstH, t.rowOrder,
                               &winX, &winY, &winW, &winH, &scale))
        return rc;
    int taps;
    float stretch;
    ChooseResizeTaps(scale, &taps, &stretch);
    // The table is temporary: blocks frees it on return, when BuildResizeBand has already turned
    // it into the integer weights that the state keeps.
    KernelBlocks blocks;
    ResizeKernelTable* table = blocks.Take<ResizeKernelTable>(1);
    if (!table) return kKernelOutOfMemory;
    CreateCubicTable(-0.75f, table);
    return BuildResizeBand(srcW, srcH, dstW, dstH, cropX, cropY, cropW, cropH, type, table, stretch,
                           taps, state, maxRowsOut);
}

int CreateResizeBandTable(int srcW, int srcH, int dstW, int dstH, QoroImageType type, int cropX,
                          int cropY, int cropW, int cropH, const ResizeKernelTable* table,
                          float stretch, int taps, ResizeBandState** state, int* maxRowsOut) {
    return BuildResizeBand(srcW, srcH, dstW, dstH, cropX, cropY, cropW, cropH, type, table, stretch,
                           taps, state, maxRowsOut);
}

int BuildResizeBand(int srcW, int srcH, int dstW, int dstH, int cropX, int cropY, int cropW,
                    int cropH, QoroImageType type, const ResizeKernelTable* table, float stretch,
                    int taps, ResizeBandState** state, int* maxRowsOut) {
    if (!table) return kResizeNullTable;
    // The negated form rejects a NaN stretch along with zero and negative values.
    if (!(stretch > 0)) return kResizeBadStretch;
    if (taps < 4) return kResizeFewTaps;
    if (!state || !maxRowsOut) return kResizeNullPointer;
    if (int rc = CheckResizeType(type)) return FailBuild(nullptr, rc, state, maxRowsOut);
    auto* st = static_cast<ResizeBandState*>(KernelAlloc(sizeof(ResizeBandState)));
    if (!st) return FailBuild(nullptr, kKernelOutOfMemory, state, maxRowsOut);
    std::memset(st, 0, sizeof *st);
    ImageTypeInfo t;
    DecodeImageType(type, &t);
    int winW, winH;
    if (int rc = CalcResizeFit(srcW, srcH, cropX, cropY, cropW, cropH, dstW, dstH, t.rowOrder,
                               &st->winX, &st->winY, &winW, &winH, &st->scale))
        return FailBuild(st, rc, state, maxRowsOut);
    st->stretch = stretch;
    st->taps = taps;
    // Must precede the allocations, which are sized from the output dimensions.
    if (int rc = CheckResizeSize(srcW, srcH, dstW, dstH, cropX, cropY, cropW, cropH, taps))
        return FailBuild(st, rc, state, maxRowsOut);

    // ExecuteResizeBand repeats this test on the stored scale; the two limits must stay equal, or
    // the reduction would run without its box buffers.
    const bool reduce = st->scale < 0.33;
    // The reduction always runs 8 taps, whatever the caller's tap count: its ring and weights
    // are sized for that.
    const int ringTaps = reduce ? std::max(taps, kReduceTaps) : taps;
    // The ring holds horizontally filtered values, int16 for 8-bit sources and int32 for deeper
    // ones, matching the ring types ExecuteResizeBand instantiates.
    const int sampleBytes = t.bits == 8 ? 2 : 4;
    const int pitch = ResizeRingPitch(dstW, t.channels, sampleBytes);
    st->ring = KernelAllocArray(static_cast<std::size_t>(pitch), ringTaps);
    if (!st->ring) return FailBuild(st, kKernelOutOfMemory, state, maxRowsOut);
    // Both axes share one scale, so one set of weights serves columns and rows and must cover the
    // longer side: an 800 x 600 output gives L = 800, and the rows use the first 600 entries.
    const int L = std::max(dstW, dstH);
    st->weights = static_cast<std::int16_t*>(
        KernelAllocArray(static_cast<std::size_t>(ringTaps) * (L + 1), sizeof(std::int16_t)));
    st->index = static_cast<std::int16_t*>(
        KernelAllocArray(static_cast<std::size_t>(L) + 1, sizeof(std::int16_t)));
    if (!st->weights || !st->index) return FailBuild(st, kKernelOutOfMemory, state, maxRowsOut);
    if (reduce) {
        const std::size_t columns = 2 * static_cast<std::size_t>(dstW);
        const std::size_t rows = 2 * static_cast<std::size_t>(dstH);
        st->boxX = static_cast<std::int16_t*>(KernelAllocArray(columns + 1, sizeof(std::int16_t)));
        st->boxY = static_cast<std::int16_t*>(KernelAllocArray(rows + 1, sizeof(std::int16_t)));
        const int accBytes = ReduceAccumulatorBytes(t.bits);
        // The box sums, then the per-column sums of the fast form.
        const std::size_t accumulators =
            ReduceAccumulatorCount(static_cast<int>(columns), srcW, t.channels);
        st->accumulator = KernelAllocArray(accumulators, accBytes);
        st->reductionRow = KernelAllocArray(columns * t.channels, BytesPerSample(t.bits));
        if (!st->boxX || !st->boxY || !st->accumulator || !st->reductionRow)
            return FailBuild(st, kKernelOutOfMemory, state, maxRowsOut);
        std::memset(st->accumulator, 0, accumulators * accBytes);
        st->columnSums = ReduceUsesColumnSums(t.bits);
        // At scale 0.25 a crop side of 4000 is averaged into 2000 boxes at scale 0.5, and the
        // halving then gives 1000.
        MakeBoxBounds(st->boxX, st->boxY, static_cast<int>(columns), static_cast<int>(rows),
                      2 * st->scale);
        MakeResizeWeights(L, kReduceTaps, 0.5, table, 2.0f, st->weights, st->index);
    } else {
        MakeResizeWeights(L, taps, st->scale, table, stretch, st->weights, st->index);
    }
    st->srcW = srcW;
    st->srcH = srcH;
    st->dstW = dstW;
    st->dstH = dstH;
    st->cropW = cropW;
    st->cropH = cropH;
    st->type = type;
    st->rowsIn = 0;
    st->slot = 0;
    st->nextOut = 0;
    st->rowsAdded = 0;
    st->midRowsDone = 0;
    // Far below the real rows, so the first output row finds no overlapping window and no row to
    // duplicate, and loads its whole window.
    st->lastLoaded = -999;
    st->lastCentre = -999;
    *state = st;
    *maxRowsOut =
        static_cast<int>(std::max(static_cast<double>(taps), std::ceil(taps * st->scale)));
    return 0;
}

namespace {

// Same size: the crop's rows pass one by one.
void CopyBandRow(const void* srcRow, void* dstRows, int* rowsOut, ResizeBandState* st,
                 const ImageTypeInfo& t) {
    *rowsOut = 0;
    // Rows outside the crop are counted but give no output: with winY 10 and cropH 5, rows 10 to
    // 14 pass.
    if (st->winY <= st->rowsIn && st->rowsIn < st->winY + st->cropH) {
        const int pixelBytes = t.channels * BytesPerSample(t.bits);
        std::memcpy(dstRows,
                    static_cast<const std::uint8_t*>(srcRow) +
                        static_cast<std::ptrdiff_t>(st->winX) * pixelBytes,
                    static_cast<std::size_t>(st->cropW) * pixelBytes);
        *rowsOut = 1;
    }
    ++st->rowsIn;
}

// The band form of the frame ring loop: every output row whose last tap row has arrived is
// written in the call that delivers that row.
template <typename S, typename R, typename H, typename V>
void ResizeBandRows(const S* row, std::uint8_t* out, int* rowsOut, ResizeBandState* st,
                    int channels, int dstStride, H horizontal, V vertical) {
    const int taps = st->taps;
    // The window runs from c - before to c + after, taps rows in all: 4 taps give 1 and 2, 5 taps
    // give 2 and 2.
    const int before = (taps - 1) / 2;
    const int after = taps / 2;
    R* ring = static_cast<R*>(st->ring);
    *rowsOut = 0;
    for (int i = st->nextOut; i < st->dstH; ++i) {
        const int c = st->winY + st->index[i];
        if (c != st->lastCentre) {
            // An overlapping window continues after the last one's final row; otherwise loading
            // starts afresh and the rows between are skipped. With 4 taps and last centre 10 (rows
            // 9 to 12), centre 12 loads from row 13 and centre 15 from row 14.
            const int first = c < st->lastCentre + taps ? st->lastCentre + after + 1 : c - before;
            for (int r = first; r <= c + after; ++r) {
                // Taps beyond the image repeat the edge row. With centre 0 and 4 taps, r runs from
                // -1 to 2, so row 0 fills two slots.
                const int f = std::clamp(r, 0, st->srcH - 1);
                // The window needs a later row. nextOut and lastCentre stay unchanged, so the next
                // call walks the same window again and passes over rows below rowsIn, which are
                // already in the ring.
                if (f > st->rowsIn) {
                    ++st->rowsIn;
                    return;
                }
                if (f == st->rowsIn) {
                    // A repeated edge row was just filtered into the previous slot, so it is
                    // copied; adding taps - 1 keeps that index non-negative at slot 0.
                    if (f == st->lastLoaded) {
                        if constexpr (sizeof(R) == 2)
                            CopyRingRow16(ring, (st->slot + taps - 1) % taps, st->slot, st->dstW,
                                          channels);
                        else
                            CopyRingRow32(ring, (st->slot + taps - 1) % taps, st->slot, st->dstW,
                                          channels);
                    } else {
                        horizontal(row, st->srcW, st->dstW, ring, st->slot, st->weights, st->index,
                                   st->winX, channels, taps);
                    }
                    st->lastLoaded = f;
                    st->slot = (st->slot + 1) % taps;
                }
            }
        }
        // With the window complete, slot points at the oldest ring row, which is the window's
        // first tap.
        vertical(reinterpret_cast<S*>(out + RowOffset(*rowsOut, dstStride)), st->dstW, ring, i,
                 st->slot, st->weights, channels, taps);
        ++*rowsOut;
        st->lastCentre = c;
        ++st->nextOut;
    }
    ++st->rowsIn;
}

}  // namespace

int ExecuteResizeBand(const void* srcRow, void* dstRows, int* rowsOut, ResizeBandState* st) {
    if (!srcRow || !dstRows || !rowsOut || !st) return kResizeNullPointer;
    int bits;
    if (int rc = GetTypeDepth(st->type, &bits)) return rc;
    ImageTypeInfo t;
    DecodeImageType(st->type, &t);
    if (st->cropW == st->dstW && st->cropH == st->dstH) {
        CopyBandRow(srcRow, dstRows, rowsOut, st, t);
        return 0;
    }
    if (st->scale < 0.33)
        return bits == 8 ? ResizeBandReduce8(srcRow, dstRows, rowsOut, st)
                         : ResizeBandReduce16(srcRow, dstRows, rowsOut, st);
    const int dstStride = CalcRowBytes(st->dstW, t.channels, t.bits, t.alignBytes);
    auto* out = static_cast<std::uint8_t*>(dstRows);
    if (bits == 8) {
        ResizeRowH8 h;
        ResizeRowV8 v;
        SelectResizePasses8(st->taps, &h, &v);
        ResizeBandRows<std::uint8_t, std::int16_t>(static_cast<const std::uint8_t*>(srcRow), out,
                                                   rowsOut, st, t.channels, dstStride, h, v);
    } else {
        ResizeRowH16 h;
        ResizeRowV16 v;
        SelectResizePasses16(st->taps, &h, &v);
        // The 16-bit vertical pass also takes the bit depth; binding it here lets ResizeBandRows
        // call both depths with the same arguments.
        auto vertical = [v, bits](std::uint16_t* o, int w, const std::int32_t* ring, int i,
                                  int first, const std::int16_t* wt, int ch,
                                  int n) { v(o, w, ring, i, first, wt, ch, bits, n); };
        ResizeBandRows<std::uint16_t, std::int32_t>(static_cast<const std::uint16_t*>(srcRow), out,
                                                    rowsOut, st, t.channels, dstStride, h,
                                                    vertical);
    }
    return 0;
}

int DeleteResizeBand(ResizeBandState** state) {
    if (!state) return kResizeNullPointer;
    if (*state) {
        FreeBandBuffers(*state);
        *state = nullptr;
    }
    return 0;
}
