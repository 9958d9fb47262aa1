/*
 * Resizes in two separable passes with integer weights. MakeResizeWeights gives each output
 * position a centre sample and a set of taps; a horizontal pass filters one source row into a slot
 * of a ring that has as many rows as there are taps, and a vertical pass combines the ring into
 * one output row. Weights carry 10 fractional bits and ring values 4, and the vertical pass
 * removes the 14 that result. The selectors pair the passes by tap count and processor, so both
 * passes of a pair must keep the same ring layout and scaling.
 */
#include "kernel/loops/resize_passes.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "kernel/loops/cpu_features.h"
#include "kernel/loops/resize_passes_avx2.h"

std::int32_t KernelTruncToInt32(double value) {
    // The lower limit is one below INT32_MIN because -2147483648.5 still truncates into range. The
    // negated test also sends NaN to INT32_MIN, the result the x86 truncating conversion gives.
    if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

namespace {

// Looks the kernel up without interpolation, taking the entry at or below the scaled distance. The
// distance must not be negative, as the kernel is stored for one side only.
template <typename T>
T TableAt(const ResizeKernelTableOf<T>* table, double distance, double invStretch) {
    double at = distance * invStretch * kResizeTableUnit;
    // Past the table's end the kernel is 0; a caller-supplied taps/stretch pair may reach there.
    if (!(at < kResizeTableEntries)) return T{0};
    return table->value[static_cast<int>(at)];
}

}  // namespace

// The stretch is kept out of template deduction, so the table alone decides whether the arithmetic
// runs in float or double entries. Output needs room for count x taps weights and count centres.
template <typename T>
void MakeResizeWeights(int count, int taps, double scale, const ResizeKernelTableOf<T>* table,
                       std::type_identity_t<T> stretch, std::int16_t* weights,
                       std::int16_t* index) {
    const int before = (taps - 1) / 2;
    const double invScale = 1.0 / scale;
    // Lines up sample centres: pos equals (i + 0.5) / scale - 0.5. At scale 0.5, output 3 falls at
    // 6 + 0.5 = 6.5, so its centre is 6 and its fraction 0.5.
    const double offset = (1.0 - scale) / (2.0 * scale);
    const double invStretch = 1.0 / static_cast<double>(stretch);
    for (int i = 0; i < count; ++i) {
        double pos = i * invScale + offset;
        double base = std::floor(pos);
        double frac = pos - base;
        index[i] = static_cast<std::int16_t>(KernelTruncToInt32(base));
        // Both branches are non-negative, since frac is at least 0 and below 1. With 8 taps,
        // before is 3, so taps 0 to 3 lie at or left of the position and taps 4 to 7 right of it.
        auto distance = [&](int l) {
            return l <= before ? frac + (before - l) : (l - before) - frac;
        };
        double sum = 0.0;
        for (int l = 0; l < taps; ++l) sum += TableAt(table, distance(l), invStretch);
        // If the kernel is 0 at every tap, this avoids a division by zero and the weights all come
        // out as 0.
        if (sum == 0.0) sum = 1.0;
        std::int16_t* w = weights + static_cast<std::ptrdiff_t>(i) * taps;
        for (int l = 0; l < taps; ++l) {
            double v = TableAt(table, distance(l), invStretch);
            // Dividing by the sum makes the taps add up to about 1024, which keeps flat areas at
            // their level. Each weight is truncated towards zero, so the integer total can miss
            // 1024 slightly.
            w[l] = static_cast<std::int16_t>(KernelTruncToInt32(v / sum * 1024));
        }
    }
}
// The template is defined in a source file, so the two table types that callers use must be
// instantiated here.
template void MakeResizeWeights<float>(int, int, double, const ResizeKernelTable*, float,
                                       std::int16_t*, std::int16_t*);
template void MakeResizeWeights<double>(int, int, double, const ResizeKernelTableDouble*, double,
                                        std::int16_t*, std::int16_t*);

// Rounds a ring row up to a multiple of 32 bytes: 11 pixels of 3 channels at 2 bytes take 66 bytes
// and get 96. Everything that touches the ring must derive its pitch from the same width, channels
// and sample size.
int ResizeRingPitch(int dstW, int channels, int sampleBytes) {
    int bytes = dstW * channels * sampleBytes;
    return (bytes + 31) / 32 * 32;
}

namespace {

// One horizontal pass. TAPS 0 and CH 0 take the counts at run time. Positions whose taps reach
// past either edge of the row clamp their columns; the middle runs without clamping.
// Positions outside from..to-1 are left as they are.
template <typename S, typename R, int TAPS, int CH>
void HorizontalRow(const S* src, int srcW, int dstW, R* out, const std::int16_t* weights,
                   const std::int16_t* index, int winX, int channels, int taps, int from = 0,
                   int to = INT_MAX) {
    const int n = TAPS ? TAPS : taps;
    const int ch = CH ? CH : channels;
    const int before = (n - 1) / 2;
    const int after = n - 1 - before;
    auto clamped = [&](int j) {
        const std::int16_t* w = weights + static_cast<std::ptrdiff_t>(j) * n;
        // Columns are clamped to the whole source row and not to the crop window, so taps near a
        // crop edge use the real samples beyond it.
        int first = winX + index[j] - before;
        for (int k = 0; k < ch; ++k) {
            // Products are summed as unsigned, where negative weights work modulo 2^32 and
            // wrapping is defined; the sum is turned back to signed before the shift.
            std::uint32_t acc = 0;
            for (int l = 0; l < n; ++l) {
                int col = std::clamp(first + l, 0, srcW - 1);
                acc += static_cast<std::uint32_t>(w[l]) *
                       static_cast<std::uint32_t>(src[static_cast<std::ptrdiff_t>(col) * ch + k]);
            }
            // Drops 6 of the 10 weight bits with rounding and keeps 4 for the vertical pass. A
            // flat 255 gives 255 x 1024 = 261120, and (261120 + 32) >> 6 = 4080, which is 255 x
            // 16.
            out[static_cast<std::ptrdiff_t>(j) * ch + k] =
                static_cast<R>(static_cast<std::int32_t>(acc + 32u) >> 6);
        }
    };
    // Finds the middle part whose taps all lie inside the row, which relies on centres never
    // decreasing. Halving 20 samples to 10 with 8 taps gives left = 2 and right = 8, so positions
    // 0, 1, 8 and 9 are clamped. In a very narrow row left meets right and every position is
    // clamped.
    int left = 0;
    while (left < dstW && winX + index[left] - before < 0) ++left;
    int right = dstW;
    while (right > left && winX + index[right - 1] + after >= srcW) --right;
    const int end = std::min(to, dstW);
    for (int j = from; j < std::min(left, end); ++j) clamped(j);
    for (int j = std::max(left, from); j < std::min(right, end); ++j) {
        const std::int16_t* w = weights + static_cast<std::ptrdiff_t>(j) * n;
        const S* p = src + static_cast<std::ptrdiff_t>(winX + index[j] - before) * ch;
        R* o = out + static_cast<std::ptrdiff_t>(j) * ch;
        for (int k = 0; k < ch; ++k) {
            std::uint32_t acc = 0;
            for (int l = 0; l < n; ++l)
                acc += static_cast<std::uint32_t>(w[l]) * static_cast<std::uint32_t>(p[l * ch + k]);
            o[k] = static_cast<R>(static_cast<std::int32_t>(acc + 32u) >> 6);
        }
    }
    for (int j = std::max(right, from); j < end; ++j) clamped(j);
}

// Turns the slot into a row address, with the pitch converted from bytes to elements, and fixes
// the common channel counts at compile time so the inner loops have constant bounds.
template <typename S, typename R, int TAPS>
void HorizontalByChannels(const S* src, int srcW, int dstW, R* ring, int slot,
                          const std::int16_t* weights, const std::int16_t* index, int winX,
                          int channels, int taps) {
    R* out = ring + static_cast<std::ptrdiff_t>(slot) *
                        (ResizeRingPitch(dstW, channels, sizeof(R)) / static_cast<int>(sizeof(R)));
    switch (channels) {
        case 1:
            return HorizontalRow<S, R, TAPS, 1>(src, srcW, dstW, out, weights, index, winX, 1,
                                                taps);
        case 2:
            return HorizontalRow<S, R, TAPS, 2>(src, srcW, dstW, out, weights, index, winX, 2,
                                                taps);
        case 3:
            return HorizontalRow<S, R, TAPS, 3>(src, srcW, dstW, out, weights, index, winX, 3,
                                                taps);
        case 4:
            return HorizontalRow<S, R, TAPS, 4>(src, srcW, dstW, out, weights, index, winX, 4,
                                                taps);
        default:
            return HorizontalRow<S, R, TAPS, 0>(src, srcW, dstW, out, weights, index, winX,
                                                channels, taps);
    }
}

// Combines the ring rows into one output row. firstSlot holds the row for the first tap and the
// others follow round the ring: with 8 taps and firstSlot 6, the taps read slots 6, 7, 0, 1 and so
// on. The ring must therefore have exactly as many rows as there are taps.
template <typename O, typename R, int TAPS>
void VerticalRow(O* out, int dstW, const R* ring, int position, int firstSlot,
                 const std::int16_t* weights, int channels, int taps, std::int32_t maxValue) {
    const std::ptrdiff_t pitch = ResizeRingPitch(dstW, channels, sizeof(R)) / sizeof(R);
    const int samples = dstW * channels;
    auto store = [&](int s, std::uint32_t acc) {
        // Rounds by half of 2^14 and removes the fractional bits of both passes: 4080 x 1024 =
        // 4177920, and adding 8192 and shifting gives 255 again. Kernels with negative weights can
        // overshoot, so the result is clamped at both ends. A full 16-bit sample already reaches
        // half the signed 32-bit range here.
        std::int32_t t = static_cast<std::int32_t>(acc + 8192u);
        out[s] = static_cast<O>(t < 0 ? 0 : std::min(t >> 14, maxValue));
    };
    if constexpr (TAPS == 0) {
        // Any tap count: the taps are found per sample.
        const std::int16_t* w = weights + static_cast<std::ptrdiff_t>(position) * taps;
        for (int s = 0; s < samples; ++s) {
            std::uint32_t acc = 0;
            for (int k = 0; k < taps; ++k)
                acc += static_cast<std::uint32_t>(w[k]) *
                       static_cast<std::uint32_t>(
                           static_cast<std::int32_t>(ring[((firstSlot + k) % taps) * pitch + s]));
            store(s, acc);
        }
    } else {
        // The taps' weights and ring rows gathered once for the row.
        const std::int16_t* w = weights + static_cast<std::ptrdiff_t>(position) * TAPS;
        const R* rows[TAPS];
        // Weights become unsigned for the same modulo arithmetic as in the horizontal pass; ring
        // values are widened as signed first, so negative ones keep their value.
        std::uint32_t wt[TAPS];
        for (int k = 0; k < TAPS; ++k) {
            rows[k] = ring + ((firstSlot + k) % TAPS) * pitch;
            wt[k] = static_cast<std::uint32_t>(w[k]);
        }
        for (int s = 0; s < samples; ++s) {
            std::uint32_t acc = 0;
            for (int k = 0; k < TAPS; ++k)
                acc += wt[k] * static_cast<std::uint32_t>(static_cast<std::int32_t>(rows[k][s]));
            store(s, acc);
        }
    }
}

}  // namespace

// Passes with a fixed count ignore the taps argument and carry it only so that they share one
// function type with the TapN form. Weights must still be laid out with that fixed count per
// position.
#define QEL_H_PASS(name, S, R, TAPS)                                                            \
    void name(const S* src, int srcW, int dstW, R* ring, int slot, const std::int16_t* weights, \
              const std::int16_t* index, int winX, int channels, int taps) {                    \
        HorizontalByChannels<S, R, TAPS>(src, srcW, dstW, ring, slot, weights, index, winX,     \
                                         channels, taps);                                       \
    }
QEL_H_PASS(ResizeRowH8_Tap4, std::uint8_t, std::int16_t, 4)
QEL_H_PASS(ResizeRowH8_Tap5, std::uint8_t, std::int16_t, 5)
QEL_H_PASS(ResizeRowH8_Tap6, std::uint8_t, std::int16_t, 6)
QEL_H_PASS(ResizeRowH8_Tap7, std::uint8_t, std::int16_t, 7)
QEL_H_PASS(ResizeRowH8_Tap8, std::uint8_t, std::int16_t, 8)
QEL_H_PASS(ResizeRowH8_Tap16, std::uint8_t, std::int16_t, 16)
QEL_H_PASS(ResizeRowH8_TapN, std::uint8_t, std::int16_t, 0)
QEL_H_PASS(ResizeRowH16_Tap4, std::uint16_t, std::int32_t, 4)
QEL_H_PASS(ResizeRowH16_Tap5, std::uint16_t, std::int32_t, 5)
QEL_H_PASS(ResizeRowH16_Tap6, std::uint16_t, std::int32_t, 6)
QEL_H_PASS(ResizeRowH16_Tap7, std::uint16_t, std::int32_t, 7)
QEL_H_PASS(ResizeRowH16_Tap8, std::uint16_t, std::int32_t, 8)
QEL_H_PASS(ResizeRowH16_Tap16, std::uint16_t, std::int32_t, 16)
QEL_H_PASS(ResizeRowH16_TapN, std::uint16_t, std::int32_t, 0)
#undef QEL_H_PASS

void ResizeRowH8_Positions(const std::uint8_t* src, int srcW, int dstW, std::int16_t* out,
                           const std::int16_t* weights, const std::int16_t* index, int winX,
                           int channels, int taps, int from, int to) {
    // Writes straight to the given row instead of a ring slot, and each position lands at its
    // usual place in that row, not at an offset from the first one.
    HorizontalRow<std::uint8_t, std::int16_t, 0, 0>(src, srcW, dstW, out, weights, index, winX,
                                                    channels, taps, from, to);
}

// Filters just part of a row with the run-time counts, giving the same values there as the
// fixed-count scalar passes.
void ResizeRowH16_Positions(const std::uint16_t* src, int srcW, int dstW, std::int32_t* out,
                            const std::int16_t* weights, const std::int16_t* index, int winX,
                            int channels, int taps, int from, int to) {
    HorizontalRow<std::uint16_t, std::int32_t, 0, 0>(src, srcW, dstW, out, weights, index, winX,
                                                     channels, taps, from, to);
}

namespace {

// The vertical passes unrolled for the tap counts of the tap rule and 16, the generic one else.
template <typename O, typename R>
void VerticalUnrolled(O* out, int dstW, const R* ring, int position, int firstSlot,
                      const std::int16_t* weights, int channels, int taps, std::int32_t maxValue) {
    using Pass = void (*)(O*, int, const R*, int, int, const std::int16_t*, int, int, std::int32_t);
    Pass pass;
    // These cases and kUnrolledTaps list the same counts; a count in only one of them would pair
    // an unrolled pass with a generic one.
    switch (taps) {
        case 4:
            pass = VerticalRow<O, R, 4>;
            break;
        case 5:
            pass = VerticalRow<O, R, 5>;
            break;
        case 6:
            pass = VerticalRow<O, R, 6>;
            break;
        case 7:
            pass = VerticalRow<O, R, 7>;
            break;
        case 8:
            pass = VerticalRow<O, R, 8>;
            break;
        case 16:
            pass = VerticalRow<O, R, 16>;
            break;
        default:
            pass = VerticalRow<O, R, 0>;
            break;
    }
    pass(out, dstW, ring, position, firstSlot, weights, channels, taps, maxValue);
}

// The order matters: entry i names the tap count of entry i in the kHorizontal arrays of the
// selectors below.
constexpr int kUnrolledTaps[] = {4, 5, 6, 7, 8, 16};

// The unrolled pair for the listed tap counts, the generic pair for any other.
template <typename H, typename V>
void SelectPasses(int taps, const H (&unrolled)[6], H generic, V unrolledVertical,
                  V genericVertical, H* horizontal, V* vertical) {
    for (int i = 0; i < 6; ++i) {
        if (taps == kUnrolledTaps[i]) {
            *horizontal = unrolled[i];
            *vertical = unrolledVertical;
            return;
        }
    }
    *horizontal = generic;
    *vertical = genericVertical;
}

}  // namespace

// Accepts any tap count, but only the listed ones get the unrolled loop.
void ResizeRowV8_Taps(std::uint8_t* out, int dstW, const std::int16_t* ring, int position,
                      int firstSlot, const std::int16_t* weights, int channels, int taps) {
    VerticalUnrolled(out, dstW, ring, position, firstSlot, weights, channels, taps, 255);
}

void ResizeRowV8_TapN(std::uint8_t* out, int dstW, const std::int16_t* ring, int position,
                      int firstSlot, const std::int16_t* weights, int channels, int taps) {
    VerticalRow<std::uint8_t, std::int16_t, 0>(out, dstW, ring, position, firstSlot, weights,
                                               channels, taps, 255);
}

void ResizeRowV16_Taps(std::uint16_t* out, int dstW, const std::int32_t* ring, int position,
                       int firstSlot, const std::int16_t* weights, int channels, int bits,
                       int taps) {
    // The ceiling follows the real depth, so 12-bit samples stop at 4095 even though they are
    // stored in 16 bits.
    VerticalUnrolled(out, dstW, ring, position, firstSlot, weights, channels, taps,
                     (1 << bits) - 1);
}

void ResizeRowV16_TapN(std::uint16_t* out, int dstW, const std::int32_t* ring, int position,
                       int firstSlot, const std::int16_t* weights, int channels, int bits,
                       int taps) {
    VerticalRow<std::uint16_t, std::int32_t, 0>(out, dstW, ring, position, firstSlot, weights,
                                                channels, taps, (1 << bits) - 1);
}

// For a listed count the vertical pass comes from SelectReduceVertical8, so this resize and the
// strong reduction make the same choice.
void SelectResizePasses8(int taps, ResizeRowH8* horizontal, ResizeRowV8* vertical) {
    static constexpr ResizeRowH8 kHorizontal[6] = {ResizeRowH8_Tap4, ResizeRowH8_Tap5,
                                                   ResizeRowH8_Tap6, ResizeRowH8_Tap7,
                                                   ResizeRowH8_Tap8, ResizeRowH8_Tap16};
    SelectPasses(taps, kHorizontal, ResizeRowH8_TapN, SelectReduceVertical8(), ResizeRowV8_TapN,
                 horizontal, vertical);
    // Comparing with the generic pass shows whether a listed count was found; other counts stay
    // with the scalar generic pass even when AVX2 is present.
    if (*horizontal != ResizeRowH8_TapN && HasKernelAVX2()) *horizontal = ResizeRowH8_Taps_AVX2;
}

void SelectResizePasses16(int taps, ResizeRowH16* horizontal, ResizeRowV16* vertical) {
    static constexpr ResizeRowH16 kHorizontal[6] = {ResizeRowH16_Tap4, ResizeRowH16_Tap5,
                                                    ResizeRowH16_Tap6, ResizeRowH16_Tap7,
                                                    ResizeRowH16_Tap8, ResizeRowH16_Tap16};
    SelectPasses(taps, kHorizontal, ResizeRowH16_TapN,
                 HasKernelAVX2() ? ResizeRowV16_Taps_AVX2 : ResizeRowV16_Taps, ResizeRowV16_TapN,
                 horizontal, vertical);
    if (*horizontal != ResizeRowH16_TapN && HasKernelAVX2()) *horizontal = ResizeRowH16_Taps_AVX2;
}

ResizeRowV8 SelectReduceVertical8() {
    return HasMMX() && HasKernelAVX2() ? ResizeRowV8_Taps_AVX2 : ResizeRowV8_Taps;
}

// The scalar choice is the fixed 8-tap pass because the reduction works with 8 taps; the AVX2 pass
// is given that count at run time.
ResizeRowH8 SelectReduceHorizontal8() {
    return HasKernelAVX2() ? ResizeRowH8_Taps_AVX2 : ResizeRowH8_Tap8;
}

ResizeRowH16 SelectReduceHorizontal16() {
    return HasKernelAVX2() ? ResizeRowH16_Taps_AVX2 : ResizeRowH16_Tap8;
}

// Repeats a filtered row in another slot. The two slots must differ, as memcpy does not allow
// overlap, and width and channels must be those the ring was filled with, or the pitch would point
// elsewhere. The padding after the samples is not copied.
void CopyRingRow16(std::int16_t* ring, int fromRow, int toRow, int width, int channels) {
    const std::ptrdiff_t pitch = ResizeRingPitch(width, channels, 2) / 2;
    std::memcpy(ring + toRow * pitch, ring + fromRow * pitch,
                static_cast<std::size_t>(width) * channels * 2);
}

// The same copy for the 32-bit ring of 16-bit images, with 4-byte elements in both pitch and
// length.
void CopyRingRow32(std::int32_t* ring, int fromRow, int toRow, int width, int channels) {
    const std::ptrdiff_t pitch = ResizeRingPitch(width, channels, 4) / 4;
    std::memcpy(ring + toRow * pitch, ring + fromRow * pitch,
                static_cast<std::size_t>(width) * channels * 4);
}
