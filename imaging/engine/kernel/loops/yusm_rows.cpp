/*
 * Sharpens luminance one image row at a time: a row becomes 16-bit luminance, is smoothed
 * horizontally, is smoothed again across a window of M filtered rows, and the table-shaped
 * difference between luminance and its smoothed value goes back into the samples. The caller owns
 * the buffers, so before output row k the ring must hold the horizontally filtered rows up to k +
 * M / 2 or the last image row. The two filter dispatchers test for the fixed masks first and leave
 * other masks to the generic steps.
 */
#include "kernel/loops/yusm_rows.h"

#include <algorithm>

#include "kernel/loops/cpu_features.h"
#include "kernel/loops/yusm_rows_avx2.h"

namespace {

// Weights of the first three samples for the weighted layouts; single-sample layouts use none.
struct LumaWeights {
    // The weights sum to 64, so a weighted sum carries 6 extra bits, which the shifts in both
    // extract functions take off again.
    int w0, w1, w2;
};

bool IsWeighted(int layout) {
    return layout == kYUsmLayoutRgb || layout == kYUsmLayoutBgr || layout == kYUsmLayoutRgbx ||
           layout == kYUsmLayoutBgrx;
}

LumaWeights WeightsOf(int layout) {
    if (layout == kYUsmLayoutBgr || layout == kYUsmLayoutBgrx) return {7, 38, 19};
    return {19, 38, 7};
}

// Index reflected at both ends without repeating the end sample (-t reads t, n - 1 + t reads
// n - 1 - t). The callers keep t below n.
inline int Reflect(int i, int n) {
    // With n = 5, index -2 reads sample 2 and index 6 reads 2 * 4 - 6 = 2.
    if (i < 0) return -i;
    if (i > n - 1) return 2 * (n - 1) - i;
    return i;
}

// A 32-bit product as the 32-bit arithmetic gives it, wrapping instead of overflowing.
inline std::int32_t Mul32(std::int32_t a, std::int32_t b) {
    // Unsigned products wrap modulo 2^32 where signed overflow would be undefined; the AVX2 sums
    // wrap alike, which keeps both paths equal.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

bool FastRows(bool fastAllowed) {
    return fastAllowed && HasKernelAVX2();
}

}  // namespace

int YUsmSamplesPerPixel(int layout) {
    if (layout == kYUsmLayoutMono) return 1;
    if (layout == kYUsmLayoutRgbx || layout == kYUsmLayoutBgrx) return 4;
    return 3;
}

bool IsYUsmTap3(int M, const std::int16_t* mask) {
    // M is compared first, so a shorter mask is not read past its end. Over 128 this mask is 1, 2,
    // 1 over 4, and (32 * s) >> 7 equals s >> 2, so the short step matches the generic sum
    // exactly.
    return M == 3 && mask[0] == 32 && mask[1] == 64 && mask[2] == 32;
}

bool IsYUsmTap5(int M, const std::int16_t* mask) {
    // Over 128 this is 1, 4, 6, 4, 1 over 16, which is 1, 2, 1 applied twice.
    return M == 5 && mask[0] == 8 && mask[1] == 32 && mask[2] == 48 && mask[3] == 32 &&
           mask[4] == 8;
}

int ExtractYRow(const std::uint8_t* row, std::int16_t* y, int width, int layout, int bits) {
    const int spp = YUsmSamplesPerPixel(layout);
    if (!IsWeighted(layout)) {
        for (int i = 0; i < width; ++i)
            y[i] =
                static_cast<std::int16_t>(row[static_cast<std::ptrdiff_t>(i) * spp] << (bits - 8));
        return 0;
    }
    const LumaWeights w = WeightsOf(layout);
    // The weights lift 8-bit samples to 14 bits. At 10 bits, red 200, green 100 and blue 50 give
    // (3800 + 3800 + 350) >> 4 = 496.
    const int shift = 14 - bits;
    for (int i = 0; i < width; ++i) {
        const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(i) * spp;
        y[i] = static_cast<std::int16_t>((w.w0 * p[0] + w.w1 * p[1] + w.w2 * p[2]) >> shift);
    }
    return 0;
}

int ExtractYRow16(const std::uint16_t* row, std::int16_t* y, int width, int depth, int bits,
                  int layout) {
    const int spp = YUsmSamplesPerPixel(layout);
    const int maxValue = (1 << depth) - 1;
    auto sample = [&](const std::uint16_t* p, int k) { return std::min<int>(p[k], maxValue); };
    if (!IsWeighted(layout)) {
        for (int i = 0; i < width; ++i) {
            const int v = sample(row + static_cast<std::ptrdiff_t>(i) * spp, 0);
            // The two branches avoid a negative shift count. At 10 bits, a 12-bit 4095 becomes
            // 4095 >> 2 = 1023 and a 9-bit 511 becomes 511 << 1 = 1022.
            const int out = depth >= bits ? v >> (depth - bits) : v << (bits - depth);
            y[i] = static_cast<std::int16_t>(out);
        }
        return 0;
    }
    const LumaWeights w = WeightsOf(layout);
    // From 12 bits to 10 the shift is 8, so full scale gives (4095 * 64) >> 8 = 1023. The cut in
    // sample() is what keeps the result within the luminance range.
    const int shift = depth - bits + 6;
    for (int i = 0; i < width; ++i) {
        const std::uint16_t* p = row + static_cast<std::ptrdiff_t>(i) * spp;
        y[i] = static_cast<std::int16_t>(
            (w.w0 * sample(p, 0) + w.w1 * sample(p, 1) + w.w2 * sample(p, 2)) >> shift);
    }
    return 0;
}

int FilterYRowH_Tap3(const std::int16_t* in, std::int16_t* out, int width) {
    // A single sample has no neighbour to reflect, and in[1] would lie outside the row.
    if (width == 1) {
        out[0] = in[0];
        return 0;
    }
    // Reflection puts in[1] at position -1 as well, so the sum is in[1] + 2 * in[0] + in[1]; the
    // last sample mirrors in[width - 2] the same way. The output must be a different row, because
    // in[i - 1] is read after out[i - 1] is written.
    out[0] = static_cast<std::int16_t>(((in[0] + in[1]) * 2) >> 2);
    for (int i = 1; i < width - 1; ++i)
        out[i] = static_cast<std::int16_t>((in[i - 1] + 2 * in[i] + in[i + 1]) >> 2);
    out[width - 1] = static_cast<std::int16_t>(((in[width - 2] + in[width - 1]) * 2) >> 2);
    return 0;
}

int FilterYRowH_Tap5(const std::int16_t* in, std::int16_t* out, int width, std::int16_t* scratch) {
    // Each pass truncates, so this can differ from one 1, 4, 6, 4, 1 pass: a lone 3 among zeros
    // becomes 1 and then 0, where (6 * 3) >> 4 gives 1. The AVX2 branch therefore has to keep two
    // passes too.
    FilterYRowH_Tap3(in, scratch, width);
    return FilterYRowH_Tap3(scratch, out, width);
}

int FilterYRowH_TapN(const std::int16_t* in, std::int16_t* out, int width, int M,
                     const std::int16_t* mask) {
    const int h = M / 2;
    // Odd masks are centred; even ones take one more sample on the right.
    const int first = M % 2 ? -h : -h + 1;
    for (int i = 0; i < width; ++i) {
        std::int32_t sum = 0;
        // Only windows that cross a row end go through the reflection. M = 5 covers offsets -2 to
        // 2, M = 4 covers -1 to 2.
        const bool edge = i + first < 0 || i + first + M - 1 > width - 1;
        for (int j = 0; j < M; ++j) {
            const int at = edge ? Reflect(i + first + j, width) : i + first + j;
            sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(sum) +
                                            static_cast<std::uint32_t>(Mul32(mask[j], in[at])));
        }
        // Negative weights can push the value below 0 or above the luminance range, and it is
        // stored that way; the generic vertical step is the one that clamps.
        out[i] = static_cast<std::int16_t>(sum >> 7);
    }
    return 0;
}

int FilterYRowH(const std::int16_t* in, std::int16_t* out, int width, int bits, int M,
                const std::int16_t* mask, bool fastAllowed, std::int16_t* scratch) {
    if (IsYUsmTap3(M, mask)) {
        // Four times 16383 is 65532, which still fits an unsigned 16-bit lane; higher precisions
        // need the int sums of the plain step.
        if (FastRows(fastAllowed) && bits <= 14) return FilterYRowH_Tap3_AVX2(in, out, width);
        return FilterYRowH_Tap3(in, out, width);
    }
    if (IsYUsmTap5(M, mask)) {
        if (FastRows(fastAllowed) && bits <= 12) {
            FilterYRowH_Tap3_AVX2(in, scratch, width);
            return FilterYRowH_Tap3_AVX2(scratch, out, width);
        }
        return FilterYRowH_Tap5(in, out, width, scratch);
    }
    return FilterYRowH_TapN(in, out, width, M, mask);
}

int FilterYRowsV_Tap3(const std::int16_t* const* rows, std::int16_t* out, int width) {
    for (int x = 0; x < width; ++x)
        out[x] = static_cast<std::int16_t>((rows[0][x] + 2 * rows[1][x] + rows[2][x]) >> 2);
    return 0;
}

int FilterYRowsV_Tap5(const std::int16_t* const* rows, std::int16_t* out, int width) {
    // The weights are positive and sum to 16, so the result stays between the smallest and the
    // largest of the five inputs.
    for (int x = 0; x < width; ++x)
        out[x] = static_cast<std::int16_t>(
            (rows[0][x] + 4 * rows[1][x] + 6 * rows[2][x] + 4 * rows[3][x] + rows[4][x]) >> 4);
    return 0;
}

int FilterYRowsV_TapN(const std::int16_t* const* rows, std::int16_t* out, int width, int bits,
                      int M, const std::int16_t* mask, std::int32_t* accumulator) {
    const std::int32_t top = (1 << bits) - 1;
    // The first row seeds the sums, so the accumulator need not be cleared beforehand.
    for (int x = 0; x < width; ++x) accumulator[x] = Mul32(mask[0], rows[0][x]);
    for (int j = 1; j < M; ++j)
        for (int x = 0; x < width; ++x)
            accumulator[x] =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(accumulator[x]) +
                                          static_cast<std::uint32_t>(Mul32(mask[j], rows[j][x])));
    for (int x = 0; x < width; ++x) {
        const std::int32_t acc = accumulator[x];
        // At 10 bits the limit is 1023 * 128 = 130944: a sum of 130943 gives 1022, while 140000
        // would give 1093 and is held at 1023.
        out[x] = static_cast<std::int16_t>(acc < 0 ? 0 : acc >= top * 128 ? top : acc >> 7);
    }
    return 0;
}

int FilterYRowsV(const std::int16_t* ring, std::int16_t* out, int width, int H, int bits, int M,
                 const std::int16_t* mask, int k, bool fastAllowed, std::int32_t* accumulator) {
    const int h = M / 2;
    const int first = M % 2 ? -h : -h + 1;
    // M must not exceed 64, the room for row pointers here.
    const std::int16_t* rows[64];
    for (int j = 0; j < M; ++j) {
        // Reflection comes before the modulo, since only real image rows have a slot. With M = 5,
        // H = 10 and k = 9, rows 7 to 11 fold to 7, 8, 9, 8, 7 and are found in slots 2, 3, 4, 3,
        // 2.
        const int r = Reflect(k + first + j, H);
        rows[j] = ring + static_cast<std::ptrdiff_t>(r % M) * width;
    }
    const bool fast = FastRows(fastAllowed);
    if (IsYUsmTap3(M, mask))
        return fast && bits <= 14 ? FilterYRowsV_Tap3_AVX2(rows, out, width)
                                  : FilterYRowsV_Tap3(rows, out, width);
    if (IsYUsmTap5(M, mask))
        return fast && bits <= 12 ? FilterYRowsV_Tap5_AVX2(rows, out, width)
                                  : FilterYRowsV_Tap5(rows, out, width);
    if (fast)
        return FilterYRowsV_TapN_AVX2(rows, out, width, M, mask, (1 << bits) - 1, accumulator);
    return FilterYRowsV_TapN(rows, out, width, bits, M, mask, accumulator);
}

namespace {

// The detail step for one pixel shape: Spp samples a pixel, the first Changed of them sharpened.
template <int Spp, int Changed, typename Sample>
void AddDetailRow(const Sample* src, Sample* dst, const std::int16_t* y, const std::int16_t* low,
                  int width, int shift, int maxValue, const std::int32_t* level,
                  const std::int32_t* gain) {
    for (int i = 0; i < width; ++i) {
        // The offset of 1024 lets negative differences index the gain table; 10-bit values of y
        // and low give indexes 1 to 2047. The shift rounds down, so a product of -100000 shifted
        // by 16 gives -2.
        const int d =
            static_cast<std::int16_t>(Mul32(level[y[i]], gain[y[i] - low[i] + 1024]) >> shift);
        const Sample* s = src + static_cast<std::ptrdiff_t>(i) * Spp;
        Sample* o = dst + static_cast<std::ptrdiff_t>(i) * Spp;
        Sample keep[Spp];
        for (int c = 0; c < Spp; ++c) keep[c] = s[c];  // src may be dst
        // Cutting the sample before adding matters for negative detail: at 12 bits, 5000 with d =
        // -100 ends at 3995, not at 4095.
        for (int c = 0; c < Changed; ++c)
            o[c] =
                static_cast<Sample>(std::clamp(std::min<int>(keep[c], maxValue) + d, 0, maxValue));
        for (int c = Changed; c < Spp; ++c) o[c] = keep[c];
    }
}

template <typename Sample>
void AddDetailByLayout(const Sample* src, Sample* dst, const std::int16_t* y,
                       const std::int16_t* low, int width, int shift, int maxValue, int layout,
                       const std::int32_t* level, const std::int32_t* gain) {
    // The layout is tested once a row, so the pixel loop runs with a fixed shape. Layouts not
    // named here are treated as three sharpened samples.
    if (layout == kYUsmLayoutMono)
        AddDetailRow<1, 1>(src, dst, y, low, width, shift, maxValue, level, gain);
    else if (layout == kYUsmLayoutYcc)
        AddDetailRow<3, 1>(src, dst, y, low, width, shift, maxValue, level, gain);
    else if (YUsmSamplesPerPixel(layout) == 4)
        AddDetailRow<4, 3>(src, dst, y, low, width, shift, maxValue, level, gain);
    else
        AddDetailRow<3, 3>(src, dst, y, low, width, shift, maxValue, level, gain);
}

}  // namespace

int AddYUsmDetail(const std::uint8_t* src, std::uint8_t* dst, const std::int16_t* y,
                  const std::int16_t* low, int width, int bits, int layout,
                  const std::int32_t* level, const std::int32_t* gain) {
    // At 10 bits the shift is 16: a product of 327680 adds 5, and a sample of 253 ends at 255
    // instead of 258.
    AddDetailByLayout(src, dst, y, low, width, bits + 6, 255, layout, level, gain);
    return 0;
}

int AddYUsmDetail16(const std::uint16_t* src, std::uint16_t* dst, const std::int16_t* y,
                    const std::int16_t* low, int width, int depth, int layout,
                    const std::int32_t* level, const std::int32_t* gain) {
    AddDetailByLayout(src, dst, y, low, width, 14, (1 << depth) - 1, layout, level, gain);
    return 0;
}
