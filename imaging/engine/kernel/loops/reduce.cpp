/*
 * Shrinks an image in two steps: boxes of source samples are averaged into intermediate rows of
 * twice the output size, and 8-tap passes at scale 0.5 halve these both ways. The horizontal pass
 * fills one slot of an 8-row ring for each intermediate row; once the rows around an output row
 * are loaded, the vertical pass reads the ring from its oldest slot. The whole-image form fetches
 * the source rows it needs, while the band form is handed one row a call and keeps its place in
 * ResizeBandState. Both loops must load the ring in the same order to give equal output.
 */
#include "kernel/loops/reduce.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/loops/cpu_features.h"
#include "kernel/loops/resize_passes.h"
#include "kernel/ops/kernel_error.h"
#include "kernel/ops/resize_internal.h"

// Deeper samples have no column-sum step, so they are summed box by box on every processor.
bool ReduceUsesColumnSums(int bits) {
    return bits == 8 && HasKernelAVX2();
}

// Box i runs from bound[i] up to but not including bound[i + 1], so boxes neither overlap nor
// leave gaps, and each array needs one entry more than there are boxes. A fit scale of 0.2 gives k
// = 0.4 and 1 / k = 2.5, hence bounds 0, 2, 5, 7, 10 and boxes 2 and 3 samples wide in turn. While
// k is at most 1 no box is empty, which the division in FinishBoxRow depends on. Bounds are kept
// in 16 bits, so they must stay below 32768.
void MakeBoxBounds(std::int16_t* boxX, std::int16_t* boxY, int columns, int rows, double k) {
    const double inv = 1.0 / k;
    for (int i = 0; i <= columns; ++i)
        boxX[i] = static_cast<std::int16_t>(KernelTruncToInt32(std::floor(i * inv)));
    for (int i = 0; i <= rows; ++i)
        boxY[i] = static_cast<std::int16_t>(KernelTruncToInt32(std::floor(i * inv)));
}

namespace {

constexpr int kReduceTaps = 8;

// A 32-bit sum has room for over 16 million samples of 255, but for only 65,537 samples of 65535,
// so 16-bit samples are summed in 64 bits.
template <typename S>
using AccumulatorOf = std::conditional_t<sizeof(S) == 1, std::uint32_t, std::uint64_t>;

// Adds one source row into the per-column box sums.
template <typename S, typename A>
void AccumulateBoxRow(const S* row, int winX, const std::int16_t* boxX, int columns, int channels,
                      A* acc) {
    for (int x = 0; x < columns; ++x) {
        const S* p = row + static_cast<std::ptrdiff_t>(winX + boxX[x]) * channels;
        const int width = boxX[x + 1] - boxX[x];
        A* a = acc + static_cast<std::ptrdiff_t>(x) * channels;
        for (int c = 0; c < width; ++c)
            for (int k = 0; k < channels; ++k) a[k] += p[c * channels + k];
    }
}

// Divides the box sums into one intermediate row (truncating) and clears them.
template <typename S, typename A>
void FinishBoxRow(A* acc, const std::int16_t* boxX, const std::int16_t* boxY, int l, int columns,
                  int channels, S* out) {
    const A height = static_cast<A>(boxY[l + 1] - boxY[l]);
    for (int x = 0; x < columns; ++x) {
        // Boxes differ in size along the row, so the divisor is found per box: a box 3 wide and 2
        // high with sum 1000 gives 1000 / 6 = 166.
        const A area = static_cast<A>(boxX[x + 1] - boxX[x]) * height;
        for (int k = 0; k < channels; ++k) {
            A& a = acc[static_cast<std::ptrdiff_t>(x) * channels + k];
            out[static_cast<std::ptrdiff_t>(x) * channels + k] = static_cast<S>(a / area);
            // The band form relies on this clearing, since it starts its next box row without
            // resetting the sums itself.
            a = 0;
        }
    }
}

// The box sums of one intermediate row (acc), and for the fast form the per-column sums of its
// source rows (columns, zero between intermediate rows) from which they are made once.
template <typename S, typename A>
struct BoxSums {
    A* acc;
    A* columnSums;
    bool fast;

    // In the fast form the row is added from the window's left edge to the end of the last box, so
    // entry 0 of columnSums belongs to the window's first column. Finish must use the same boxX
    // and channel count to find the columns again.
    void Add(const S* row, int winX, const std::int16_t* boxX, int columns, int channels) {
        // The AVX2 step takes only 8-bit rows and 32-bit sums, so the call must not be compiled
        // for 16-bit samples.
        if constexpr (sizeof(S) == 1) {
            if (fast) {
                AddColumnSums8_AVX2(row + static_cast<std::ptrdiff_t>(winX) * channels,
                                    boxX[columns] * channels, columnSums);
                return;
            }
        }
        AccumulateBoxRow(row, winX, boxX, columns, channels, acc);
    }

    void Finish(const std::int16_t* boxX, const std::int16_t* boxY, int l, int columns,
                int channels, S* out) {
        // Each column sum already covers all rows of the box, so adding the columns of a box gives
        // its full total. The column sums are then zeroed up to the last box's end, ready for the
        // next intermediate row.
        if (fast) {
            for (int x = 0; x < columns; ++x) {
                const A* col = columnSums + static_cast<std::ptrdiff_t>(boxX[x]) * channels;
                const int width = boxX[x + 1] - boxX[x];
                A* a = acc + static_cast<std::ptrdiff_t>(x) * channels;
                for (int c = 0; c < width; ++c)
                    for (int k = 0; k < channels; ++k) a[k] += col[c * channels + k];
            }
            std::fill(columnSums,
                      columnSums + static_cast<std::ptrdiff_t>(boxX[columns]) * channels, A{0});
        }
        FinishBoxRow(acc, boxX, boxY, l, columns, channels, out);
    }
};

// Intermediate row l of the whole image, any box size.
template <typename S, typename A>
void BoxAverageRow(const std::uint8_t* src, int srcStride, int winX, int winY,
                   const std::int16_t* boxX, const std::int16_t* boxY, int l, int columns,
                   int channels, BoxSums<S, A>& sums, S* out) {
    std::fill(sums.acc, sums.acc + static_cast<std::ptrdiff_t>(columns) * channels, A{0});
    for (int r = winY + boxY[l]; r < winY + boxY[l + 1]; ++r)
        sums.Add(reinterpret_cast<const S*>(src + RowOffset(r, srcStride)), winX, boxX, columns,
                 channels);
    sums.Finish(boxX, boxY, l, columns, channels, out);
}

// Intermediate row l when every box is one or two samples each way: shifts in place of the
// division, with the same values.
template <typename S>
void BoxAverageRowMax2(const std::uint8_t* src, int srcStride, int winX, int winY,
                       const std::int16_t* boxX, const std::int16_t* boxY, int l, int columns,
                       int channels, S* out) {
    // When a box is one row high, bottom repeats top, and when it is one column wide, c1 repeats
    // c0, so no sample outside the box is read. The divisors are 1, 2 and 4, for which a shift
    // truncates just as the division does.
    const S* top = reinterpret_cast<const S*>(src + RowOffset(winY + boxY[l], srcStride));
    const bool tall = boxY[l] + 1 < boxY[l + 1];
    const S* bottom =
        tall ? reinterpret_cast<const S*>(src + RowOffset(winY + boxY[l] + 1, srcStride)) : top;
    for (int x = 0; x < columns; ++x) {
        const bool wide = boxX[x] + 1 < boxX[x + 1];
        const std::ptrdiff_t c0 = static_cast<std::ptrdiff_t>(winX + boxX[x]) * channels;
        const std::ptrdiff_t c1 = wide ? c0 + channels : c0;
        for (int k = 0; k < channels; ++k) {
            std::uint32_t a = top[c0 + k], b = top[c1 + k], c = bottom[c0 + k], d = bottom[c1 + k];
            std::uint32_t v;
            if (tall && wide)
                v = (a + b + c + d) >> 2;
            else if (wide)
                v = (a + b) >> 1;
            else if (tall)
                v = (a + c) >> 1;
            else
                v = a;
            out[static_cast<std::ptrdiff_t>(x) * channels + k] = static_cast<S>(v);
        }
    }
}

template <typename R>
void CopyRingSlot(R* ring, int from, int to, int width, int channels) {
    if constexpr (sizeof(R) == 2)
        CopyRingRow16(ring, from, to, width, channels);
    else
        CopyRingRow32(ring, from, to, width, channels);
}

template <typename S>
struct ReducePasses;
// Gives both depths the same call shape, so the loops below are written once. The 8-bit vertical
// pass ignores the bit depth because its ceiling is fixed at 255, while the 16-bit one needs it to
// clamp to the real sample range. The 8-bit ring holds 16-bit values and the 16-bit ring 32-bit
// values.
template <>
struct ReducePasses<std::uint8_t> {
    using R = std::int16_t;
    ResizeRowH8 horizontal = SelectReduceHorizontal8();
    ResizeRowV8 v = SelectReduceVertical8();
    void vertical(std::uint8_t* out, int w, const R* ring, int i, int first, const std::int16_t* wt,
                  int ch, int) const {
        v(out, w, ring, i, first, wt, ch, kReduceTaps);
    }
};
template <>
struct ReducePasses<std::uint16_t> {
    using R = std::int32_t;
    ResizeRowH16 horizontal = SelectReduceHorizontal16();
    void vertical(std::uint16_t* out, int w, const R* ring, int i, int first,
                  const std::int16_t* wt, int ch, int bits) const {
        ResizeRowV16_Taps(out, w, ring, i, first, wt, ch, bits, kReduceTaps);
    }
};

// Makes a whole output image. Output row i needs intermediate rows 2i - 3 to 2i + 4, so after the
// first row, which fills the whole ring, each output row loads only two new ones. The caller has
// checked the arguments and ensured that the scale is below 0.5.
template <typename S, typename T>
int ReduceImage(const void* src, int srcW, int srcH, void* dst, int dstW, int dstH, int cropX,
                int cropY, int cropW, int cropH, const ResizeKernelTableOf<T>* table,
                const ImageTypeInfo& t) {
    using A = AccumulatorOf<S>;
    using Passes = ReducePasses<S>;
    using R = typename Passes::R;
    int winX, winY, winW, winH;
    double s;
    if (int rc = CalcResizeFit(srcW, srcH, cropX, cropY, cropW, cropH, dstW, dstH, t.rowOrder,
                               &winX, &winY, &winW, &winH, &s))
        return rc;
    const int ch = t.channels;
    // Both axes are halved with the same scale and kernel, so one table of weights and centres,
    // long enough for the larger side, serves the horizontal and the vertical pass.
    const int L = std::max(dstW, dstH);
    const int columns = 2 * dstW;
    const int rows = 2 * dstH;
    KernelBlocks blocks;
    const int pitch = ResizeRingPitch(dstW, ch, sizeof(R));
    R* ring = blocks.Take<R>(static_cast<std::size_t>(pitch / sizeof(R)) * kReduceTaps);
    std::int16_t* weights =
        blocks.Take<std::int16_t>(static_cast<std::size_t>(kReduceTaps) * (L + 1));
    std::int16_t* index = blocks.Take<std::int16_t>(L + 1);
    std::int16_t* boxX = blocks.Take<std::int16_t>(columns + 1);
    std::int16_t* boxY = blocks.Take<std::int16_t>(rows + 1);
    A* acc = blocks.Take<A>(ReduceAccumulatorCount(columns, srcW, ch));
    S* mid = blocks.Take<S>(static_cast<std::size_t>(columns) * ch);
    if (!ring || !weights || !index || !boxX || !boxY || !acc || !mid) return kKernelOutOfMemory;
    // The boxes reduce by 2s and the 8-tap passes by 0.5, which together give the fit scale s.
    MakeBoxBounds(boxX, boxY, columns, rows, 2 * s);
    // At scale 0.5 position i falls at 2i + 0.5, so index[i] is 2i and the taps lie 0.5, 1.5, 2.5
    // and 3.5 samples away on either side. The stretch of 2 halves these distances before the
    // kernel lookup.
    MakeResizeWeights(L, kReduceTaps, 0.5, table, T{2}, weights, index);
    std::fill(acc, acc + ReduceAccumulatorCount(columns, srcW, ch), A{0});
    // The column sums sit in the same block, just after the box sums of one intermediate row.
    BoxSums<S, A> sums{acc, acc + static_cast<std::ptrdiff_t>(columns) * ch,
                       ReduceUsesColumnSums(t.bits)};

    const Passes passes;
    // In this range 1 / (2s) is at least 1 and below 2, so each box is one or two samples wide and
    // high.
    const bool max2 = s > 0.25 && s <= 0.5;
    const int srcStride = CalcRowBytes(srcW, ch, t.bits, t.alignBytes);
    const int dstStride = CalcRowBytes(dstW, ch, t.bits, t.alignBytes);
    const auto* srcBytes = static_cast<const std::uint8_t*>(src);
    auto* dstBytes = static_cast<std::uint8_t*>(dst);
    constexpr int n = kReduceTaps;
    // Low enough that the first output row takes the branch that loads all eight rows, and that no
    // clamped row number matches lastLoaded.
    int lastCentre = -999;
    int lastLoaded = -999;
    int slot = 0;
    for (int i = 0; i < dstH; ++i) {
        const int v = index[i];
        if (v != lastCentre) {
            // Loads only the rows the ring does not yet hold. The first centre is 0, so j runs
            // from -3 to 4; the next is 2, which is below 0 + 8, so j starts at 0 + 4 + 1 = 5 and
            // stops at 6.
            const int j0 = v < lastCentre + n ? lastCentre + n / 2 + 1 : v - (n - 1) / 2;
            for (int j = j0; j <= v + n / 2; ++j) {
                // Rows beyond the image repeat the edge row: for j = -3 to 4 in a tall enough
                // image the rows are 0, 0, 0, 0, 1, 2, 3, 4.
                const int l = std::clamp(j, 0, rows - 1);
                if (l == lastLoaded) {
                    // A repeated edge row is already filtered in the slot written just before, so
                    // it is copied instead of being averaged again.
                    CopyRingSlot(ring, (slot + n - 1) % n, slot, dstW, ch);
                } else {
                    if (max2)
                        BoxAverageRowMax2(srcBytes, srcStride, winX, winY, boxX, boxY, l, columns,
                                          ch, mid);
                    else
                        BoxAverageRow(srcBytes, srcStride, winX, winY, boxX, boxY, l, columns, ch,
                                      sums, mid);
                    // The intermediate row starts at the window's edge, so its offset is 0 and
                    // taps past either end repeat the window's own edge samples.
                    passes.horizontal(mid, columns, dstW, ring, slot, weights, index, 0, ch, n);
                }
                lastLoaded = l;
                slot = (slot + 1) % n;
            }
        }
        // After loading, slot names the next one to overwrite, which is the oldest row and so
        // belongs to the first tap.
        passes.vertical(reinterpret_cast<S*>(dstBytes + RowOffset(i, dstStride)), dstW, ring, i,
                        slot, weights, ch, t.bits);
        lastCentre = v;
    }
    return 0;
}

// Takes one source row and resumes the loop of ReduceImage where the last call stopped. All
// progress is in the state: the output row, how many rows of its group are done, the ring slot and
// the partly filled sums. A call may yield no output row; with two or more output rows, the last
// box completes the final two together, because the second needs only repeats of the edge row, so
// dstRows must have room for both.
template <typename S>
int ResizeBandReduce(const void* srcRow, void* dstRows, int* rowsOut, ResizeBandState* st) {
    using A = AccumulatorOf<S>;
    using Passes = ReducePasses<S>;
    using R = typename Passes::R;
    *rowsOut = 0;
    ImageTypeInfo t;
    DecodeImageType(st->type, &t);
    const int ch = t.channels;
    const int dstStride = CalcRowBytes(st->dstW, ch, t.bits, t.alignBytes);
    const int columns = 2 * st->dstW;
    const int rows = 2 * st->dstH;
    const Passes passes;
    constexpr int n = kReduceTaps;
    R* ring = static_cast<R*>(st->ring);
    BoxSums<S, A> sums{static_cast<A*>(st->accumulator),
                       static_cast<A*>(st->accumulator) + static_cast<std::ptrdiff_t>(columns) * ch,
                       st->columnSums};
    S* mid = static_cast<S*>(st->reductionRow);
    const S* row = static_cast<const S*>(srcRow);
    auto* out = static_cast<std::uint8_t*>(dstRows);
    while (st->nextOut < st->dstH) {
        const int i = st->nextOut;
        const int v = st->index[i];
        if (v != st->lastCentre) {
            // lastCentre changes only once the output row is written, so j0 comes out the same on
            // each call for this row, and midRowsDone skips the intermediate rows already in the
            // ring.
            const int j0 = v < st->lastCentre + n ? st->lastCentre + n / 2 + 1 : v - (n - 1) / 2;
            for (int j = st->midRowsDone + j0; j <= v + n / 2; ++j) {
                const int l = std::clamp(j, 0, rows - 1);
                if (l == st->lastLoaded) {
                    CopyRingSlot(ring, (st->slot + n - 1) % n, st->slot, st->dstW, ch);
                } else {
                    // Rows before rowsIn were added by earlier calls. Only the current row is
                    // added, and if the box reaches further down, the call returns with the sums
                    // kept. Rows above the window are just counted.
                    const int last = st->winY + st->boxY[l + 1] - 1;
                    for (int k = st->winY + st->boxY[l]; k <= last; ++k) {
                        if (k > st->rowsIn) {
                            ++st->rowsIn;
                            return 0;  // the box needs rows that have not come yet
                        }
                        if (k == st->rowsIn) {
                            sums.Add(row, st->winX, st->boxX, columns, ch);
                            ++st->rowsAdded;
                        }
                    }
                    sums.Finish(st->boxX, st->boxY, l, columns, ch, mid);
                    passes.horizontal(mid, columns, st->dstW, ring, st->slot, st->weights,
                                      st->index, 0, ch, n);
                }
                // Counted only after the slot is filled, so a return in the middle of a box starts
                // that same box again on the next call.
                ++st->midRowsDone;
                st->lastLoaded = l;
                st->slot = (st->slot + 1) % n;
            }
        }
        passes.vertical(reinterpret_cast<S*>(out + RowOffset(*rowsOut, dstStride)), st->dstW, ring,
                        i, st->slot, st->weights, ch, t.bits);
        ++*rowsOut;
        st->lastCentre = v;
        ++st->nextOut;
        // The next output row has its own group of rows, so its count must start from zero.
        st->midRowsDone = 0;
    }
    // Reached once all output rows are written; later source rows are counted and otherwise
    // ignored.
    ++st->rowsIn;
    return 0;
}

}  // namespace

namespace {

// Checks in a fixed order, so the first fault decides the code: pointers, table, sizes, type, fit,
// then scale. Nothing is written to the destination before all of them pass.
template <typename T>
int ReduceImageOf(const void* src, int srcW, int srcH, void* dst, int dstW, int dstH,
                  QoroImageType type, int cropX, int cropY, int cropW, int cropH,
                  const ResizeKernelTableOf<T>* table) {
    if (!src || !dst) return kResizeNullPointer;
    if (!table) return kResizeNullTable;
    if (int rc = CheckResizeSize(srcW, srcH, dstW, dstH, cropX, cropY, cropW, cropH, kReduceTaps))
        return rc;
    if (int rc = CheckResizeType(type)) return rc;
    ImageTypeInfo t;
    if (int rc = DecodeImageType(type, &t)) return rc;
    int winX, winY, winW, winH;
    double s;
    if (int rc = CalcResizeFit(srcW, srcH, cropX, cropY, cropW, cropH, dstW, dstH, t.rowOrder,
                               &winX, &winY, &winW, &winH, &s))
        return rc;
    // At 0.5 or more the boxes would shrink to one sample or less, and above it some would be
    // empty.
    if (s >= 0.5) return kResizeReduceScale;
    if (t.bits == 8)
        return ReduceImage<std::uint8_t, T>(src, srcW, srcH, dst, dstW, dstH, cropX, cropY, cropW,
                                            cropH, table, t);
    return ReduceImage<std::uint16_t, T>(src, srcW, srcH, dst, dstW, dstH, cropX, cropY, cropW,
                                         cropH, table, t);
}

}  // namespace

int ExecuteResizeReduce(const void* src, int srcW, int srcH, void* dst, int dstW, int dstH,
                        QoroImageType type, int cropX, int cropY, int cropW, int cropH,
                        const ResizeKernelTable* table) {
    return ReduceImageOf(src, srcW, srcH, dst, dstW, dstH, type, cropX, cropY, cropW, cropH, table);
}

int ExecuteResizeReduceDouble(const void* src, int srcW, int srcH, void* dst, int dstW, int dstH,
                              QoroImageType type, int cropX, int cropY, int cropW, int cropH,
                              const ResizeKernelTableDouble* table) {
    return ReduceImageOf(src, srcW, srcH, dst, dstW, dstH, type, cropX, cropY, cropW, cropH, table);
}

int ResizeBandReduce8(const void* srcRow, void* dstRows, int* rowsOut, ResizeBandState* state) {
    return ResizeBandReduce<std::uint8_t>(srcRow, dstRows, rowsOut, state);
}

int ResizeBandReduce16(const void* srcRow, void* dstRows, int* rowsOut, ResizeBandState* state) {
    return ResizeBandReduce<std::uint16_t>(srcRow, dstRows, rowsOut, state);
}
