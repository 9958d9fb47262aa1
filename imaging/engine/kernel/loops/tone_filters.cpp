/*
 * Smooths luminance with a recursive filter, takes box means over square windows and derives skin
 * weights from three-sample pixels. Templates hold the arithmetic once, and the exported functions
 * fix the depth or sample type. MakeSkinWeights fills the weights and, for a large exposure shift,
 * a strength plane, then gives both to RefineSkinWeights, which is built on the box means. A
 * column pass needs RecursiveColumnInit first, then one step per row in order, with the caller
 * keeping the state array between steps. The box means pick plain or AVX2 column sums at run time.
 */
#include "kernel/loops/tone_filters.h"

#include <algorithm>
#include <cstdlib>

#include "kernel/loops/cpu_features.h"
#include "kernel/loops/tone_tables.h"
#include "kernel/ops/kernel_memory.h"

namespace {

// An upper limit is enough because y is unsigned: a sum that wrapped is cut at kMax like any other
// large value.
template <std::uint32_t kMax>
inline std::uint16_t Limit(std::uint32_t y) {
    return static_cast<std::uint16_t>(y > kMax ? kMax : y);
}

// A flat input passes unchanged once e has settled. With a = 64, c = 64 and samples of 100, e =
// 25600 maps to 12800 + 12800 = 25600, and the output is (64 * 25600) >> 14 = 100. Here h = 256
// would start e at that value.
template <std::uint32_t kMax>
void RowFilter(std::uint32_t a, std::uint32_t h, std::uint32_t c, std::uint32_t D, std::uint32_t n,
               const std::uint16_t* in, std::uint16_t* out) {
    std::uint32_t e = h * in[0];
    for (std::uint32_t i = 0; i < n; ++i) {
        e = ((a * e) >> 7) + 128u * in[i];
        out[i] = Limit<kMax>((c * e) >> 14);
    }
    // Read after the forward loop has written out, so with D > 0 in and out must be separate
    // buffers. The D held samples let the accumulator settle towards the edge value before the
    // filter turns round.
    const std::uint32_t last = in[n - 1];
    for (std::uint32_t i = n; i < n + D; ++i) {
        e = ((a * e) >> 7) + 128u * last;
        out[i] = Limit<kMax>((c * e) >> 14);
    }
    // The backward pass seeds itself from the last forward value just as the forward pass did from
    // in[0], then reads and replaces out[i] in one step, so it needs no second buffer.
    std::uint32_t b = h * out[n + D - 1];
    for (std::uint32_t i = n + D; i-- > 0;) {
        b = ((a * b) >> 7) + 128u * out[i];
        out[i] = Limit<kMax>((c * b) >> 14);
    }
}

// Holds one accumulator per column in state, which is why rows must come in order. The limit
// applies to out alone; state keeps the full value for the next row.
template <std::uint32_t kMax>
void ColumnStep(std::uint32_t a, std::uint32_t c, std::uint32_t n, const std::uint16_t* row,
                std::uint32_t* state, std::uint16_t* out) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t s = ((a * state[i]) >> 7) + 128u * row[i];
        state[i] = s;
        out[i] = Limit<kMax>((c * s) >> 14);
    }
}

// Adds the entering row before taking off the leaving one. An intermediate wrap does no harm, as
// unsigned arithmetic brings the difference back. A null sub means that the window is still
// filling, a null out that no output row is due.
template <typename T>
void BoxColumnRow(std::uint32_t* col, const std::uint32_t* add, const std::uint32_t* sub, T* out,
                  std::size_t n, std::uint32_t shift) {
    for (std::size_t x = 0; x < n; ++x) col[x] += add[x];
    if (sub)
        for (std::size_t x = 0; x < n; ++x) col[x] -= sub[x];
    if (out)
        for (std::size_t x = 0; x < n; ++x) out[x] = static_cast<T>(col[x] >> shift);
}

// sums[x] = the sum of row[x - half .. x + half - 1], indexes outside the row replaced by the
// nearest end.
template <typename T>
void BoxRowSums(const T* row, std::uint32_t* sums, long width, long half) {
    // For width = 10 and half = 2, sums[0] is three times row[0] plus row[1]. Each step right adds
    // sample x + 1 and drops sample x - 3.
    const long last = width - 1;
    auto at = [&](long u) { return row[std::clamp(u, 0L, last)]; };
    std::uint32_t s = 0;
    for (long u = -half; u < half; ++u) s += at(u);
    sums[0] = s;
    // Inside the row from x = half + 1 to width - half: no end handling.
    const long inFrom = std::min(half + 1, width), inTo = std::max(inFrom, width - half + 1);
    long x = 1;
    for (; x < inFrom; ++x) sums[x] = s += at(x + half - 1) - at(x - half - 1);
    for (; x < inTo; ++x) sums[x] = s += row[x + half - 1] - row[x - half - 1];
    for (; x <= last; ++x) sums[x] = s += at(x + half - 1) - at(x - half - 1);
}

// Running box sums. Virtual input rows run from -W/2 to height - 1 + W/2 - 1 (outside rows are
// the edge rows). rowIn(r) hands out input row r, for r = 0 .. height - 1 in order (row 0 twice,
// before any output); output row y is written to rowOut(y) and handed to rowDone(y) once virtual
// row y + W/2 - 1 has been summed, which is after every input row it needs has been read and
// before any later row is asked for. So an output row may replace its input row, and rowDone
// may change what rowIn makes of the rows below y + W/2 - 1.
template <typename T, typename In, typename Out, typename Done>
bool BoxMeanRows(std::uint32_t width, std::uint32_t height, std::uint32_t W, std::uint32_t shift,
                 In rowIn, Out rowOut, Done rowDone) {
    if (width == 0 || height == 0) return true;
    const std::size_t w = width;
    const long half = static_cast<long>(W / 2);
    // W + 1 row sums are needed, not W, because row v is stored while row v - W is still waiting
    // to be subtracted. Subtracting from the ring instead of reading the input again is what
    // allows output rows to replace input rows.
    std::uint32_t* ring = static_cast<std::uint32_t*>(KernelAllocArray((W + 1) * w, 4));
    std::uint32_t* col = static_cast<std::uint32_t*>(KernelAllocArray(w, 4));
    if (!ring || !col) {
        KernelFree(ring);
        KernelFree(col);
        return false;
    }
    // Tested once per call, so all rows of a plane go through the same column routine; the sample
    // size picks the 8-bit or 16-bit pair.
    const bool fast = HasKernelAVX2() != 0;
    auto columnRow = [fast](std::uint32_t* c, const std::uint32_t* add, const std::uint32_t* sub,
                            T* out, std::size_t n, std::uint32_t sh) {
        if constexpr (sizeof(T) == 1)
            (fast ? BoxColumnRow8_AVX2 : BoxColumnRow8)(c, add, sub, out, n, sh);
        else
            (fast ? BoxColumnRow16_AVX2 : BoxColumnRow16)(c, add, sub, out, n, sh);
    };
    std::fill(col, col + w, 0u);
    auto slot = [&](long v) { return ring + static_cast<std::size_t>((v + half) % (W + 1)) * w; };
    const long rows = static_cast<long>(height);
    // For W = 4 and height = 3, v runs from -2 to 3. Row 0 is summed at v = -2, copied at -1 and
    // summed again at 0; rows 1 and 2 follow, and v = 3 copies row 2.
    for (long v = -half; v < rows + half - 1; ++v) {
        std::uint32_t* sums = slot(v);
        if (v > 0 && v >= rows) {
            std::copy(slot(v - 1), slot(v - 1) + w, sums);  // the last row repeated
        } else if (v < 0 && v > -half) {
            std::copy(slot(v - 1), slot(v - 1) + w, sums);  // the first row repeated
        } else {
            BoxRowSums(rowIn(static_cast<std::size_t>(std::max(v, 0L))), sums,
                       static_cast<long>(width), half);
        }
        // Null for the first W virtual rows, when nothing has left the window. Afterwards col
        // holds exactly rows v - W + 1 to v.
        const std::uint32_t* gone =
            v - static_cast<long>(W) >= -half ? slot(v - static_cast<long>(W)) : nullptr;
        // Output y spans virtual rows y - half to y + half - 1, so it is due when the latter has
        // been added. With W = 4, row 0 comes out at v = 1, from rows -2..1.
        const long y = v - (half - 1);
        T* out = y >= 0 && y < rows ? rowOut(static_cast<std::size_t>(y)) : nullptr;
        columnRow(col, sums, gone, out, w, shift);
        if (out) rowDone(static_cast<std::size_t>(y));
    }
    KernelFree(ring);
    KernelFree(col);
    return true;
}

// The result is a true mean when 1 << shift equals W * W, as with W = 8 and shift 6 or W = 32 and
// shift 10.
template <typename T>
bool BoxMean(const T* src, T* dst, std::uint32_t width, std::uint32_t height, std::uint32_t W,
             std::uint32_t shift) {
    const std::size_t w = width;
    return BoxMeanRows<T>(
        width, height, W, shift, [&](std::size_t r) { return src + r * w; },
        [&](std::size_t y) { return dst + y * w; }, [](std::size_t) {});
}

template <int kBits>
bool MakeSkinWeights(const std::uint16_t* image, std::size_t rowStride, std::uint8_t* weights,
                     std::uint32_t width, std::uint32_t height, std::int32_t AE,
                     std::uint8_t flag) {
    constexpr std::int64_t kMax = (1 << kBits) - 1;
    const std::uint16_t* density = kBits == 12 ? DensityTable12 : DensityTable10;
    // The division truncates towards zero, so AE = -155 shifts 10-bit samples by -77. The
    // thresholds for the passes use AE itself at both depths.
    const std::int64_t shift = kBits == 12 ? AE : AE / 2;
    const std::int64_t magnitude = std::llabs(static_cast<long long>(AE));
    const int passes = magnitude >= 308 ? 2 : magnitude >= 154 ? 1 : 0;
    const bool refine = width >= 32 && height >= 32 && passes > 0 && flag != 1;
    std::uint8_t* strength = nullptr;
    if (refine) {
        strength =
            static_cast<std::uint8_t*>(KernelAllocArray(static_cast<std::size_t>(width), height));
        if (!strength) return false;
    }
    // The sample is cut to the depth before the shift and the result clamped again after it, so
    // the table index stays in 0..kMax for either sign of AE.
    auto code = [&](std::uint16_t s) {
        const std::int64_t v = std::min<std::int64_t>(s, kMax) - shift;
        return static_cast<int>(density[std::clamp<std::int64_t>(v, 0, kMax)]);
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint16_t* p = image + y * rowStride;
        std::uint8_t* wrow = weights + static_cast<std::size_t>(y) * width;
        std::uint8_t* srow = strength ? strength + static_cast<std::size_t>(y) * width : nullptr;
        for (std::uint32_t x = 0; x < width; ++x, p += 3) {
            const int r = code(p[0]), g = code(p[1]), b = code(p[2]);
            // Halving rounds down and 128 recentres: g - b = -7 gives -4 + 128 = 124. Differences
            // in -256..255 map to indexes 0..255.
            wrow[x] = SkinWeightTable[((g - b) >> 1) + 128][((r - g) >> 1) + 128];
            if (srow) {
                // One close pair of codes is enough: 100, 100, 160 gives m = 0. Strength is 0 once
                // both differences exceed 20.
                const int m = std::min(std::abs(r - g), std::abs(g - b));
                srow[x] = m <= 20 ? NeutralStrengthTable[m] : 0;
            }
        }
    }
    bool ok = true;
    if (refine) ok = RefineSkinWeights(weights, strength, width, height, passes);
    KernelFree(strength);
    return ok;
}

}  // namespace

void RecursiveRowFilter10(std::uint32_t a, std::uint32_t h, std::uint32_t c, std::uint32_t D,
                          std::uint32_t n, const std::uint16_t* in, std::uint16_t* out) {
    RowFilter<1023>(a, h, c, D, n, in, out);
}

void RecursiveRowFilter12(std::uint32_t a, std::uint32_t h, std::uint32_t c, std::uint32_t D,
                          std::uint32_t n, const std::uint16_t* in, std::uint16_t* out) {
    RowFilter<4095>(a, h, c, D, n, in, out);
}

void ToneLumaRow(std::uint32_t w0, std::uint32_t w1, std::uint32_t w2, const std::uint16_t* p,
                 std::uint16_t* y, std::uint32_t n) {
    for (std::uint32_t x = 0; x < n; ++x, p += 3)
        y[x] = static_cast<std::uint16_t>((w0 * p[0] + w1 * p[1] + w2 * p[2]) >> 7);
}

void ToneMinRow(const std::uint16_t* p, std::uint16_t* y, std::uint32_t n) {
    for (std::uint32_t x = 0; x < n; ++x, p += 3) y[x] = std::min({p[0], p[1], p[2]});
}

void BoxColumnRow8(std::uint32_t* col, const std::uint32_t* add, const std::uint32_t* sub,
                   std::uint8_t* out, std::size_t n, std::uint32_t shift) {
    BoxColumnRow(col, add, sub, out, n, shift);
}

void BoxColumnRow16(std::uint32_t* col, const std::uint32_t* add, const std::uint32_t* sub,
                    std::uint16_t* out, std::size_t n, std::uint32_t shift) {
    BoxColumnRow(col, add, sub, out, n, shift);
}

// Gives each column the seed that RowFilter takes from in[0]. The first row still has to go
// through the step afterwards, as sample 0 does there.
void RecursiveColumnInit(std::uint32_t h, std::uint32_t n, const std::uint16_t* row,
                         std::uint32_t* state) {
    for (std::uint32_t i = 0; i < n; ++i) state[i] = h * row[i];
}

void RecursiveColumnStep10(std::uint32_t a, std::uint32_t c, std::uint32_t n,
                           const std::uint16_t* row, std::uint32_t* state, std::uint16_t* out) {
    ColumnStep<1023>(a, c, n, row, state, out);
}

void RecursiveColumnStep12(std::uint32_t a, std::uint32_t c, std::uint32_t n,
                           const std::uint16_t* row, std::uint32_t* state, std::uint16_t* out) {
    ColumnStep<4095>(a, c, n, row, state, out);
}

bool BoxMean8(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width, std::uint32_t height,
              std::uint32_t W, std::uint32_t shift) {
    return BoxMean(src, dst, width, height, W, shift);
}

bool BoxMean16(const std::uint16_t* src, std::uint16_t* dst, std::uint32_t width,
               std::uint32_t height, std::uint32_t W, std::uint32_t shift) {
    return BoxMean(src, dst, width, height, W, shift);
}

bool MakeSkinWeights10(const std::uint16_t* image, std::size_t rowStride, std::uint8_t* weights,
                       std::uint32_t width, std::uint32_t height, std::int32_t AE,
                       std::uint8_t flag) {
    return MakeSkinWeights<10>(image, rowStride, weights, width, height, AE, flag);
}

bool MakeSkinWeights12(const std::uint16_t* image, std::size_t rowStride, std::uint8_t* weights,
                       std::uint32_t width, std::uint32_t height, std::int32_t AE,
                       std::uint8_t flag) {
    return MakeSkinWeights<12>(image, rowStride, weights, width, height, AE, flag);
}

bool RefineSkinWeights(std::uint8_t* weights, std::uint8_t* strength, std::uint32_t width,
                       std::uint32_t height, int passes) {
    const std::size_t w = width, count = w * height;
    // The support (128 where the strength is not 0) is made in place of its own mean; the
    // weights' products with it are made a row at a time as the box mean asks for them, and each
    // mean row pulls its weights as soon as it is complete (the rows that the later products
    // read are not pulled yet).
    std::uint8_t* supportMean = static_cast<std::uint8_t*>(KernelAllocArray(count, 1));
    // w elements of 4 bytes make two 16-bit rows, one for the products and one for the means.
    std::uint16_t* rows = static_cast<std::uint16_t*>(KernelAllocArray(w, 4));
    bool ok = supportMean && rows && BoxMean8(strength, strength, width, height, 8, 6);
    if (ok) {
        // Uses the strength after its 8 x 8 mean, so support reaches slightly beyond the
        // near-neutral pixels themselves. Strength and support then stay fixed for all passes.
        for (std::size_t i = 0; i < count; ++i) supportMean[i] = strength[i] > 0 ? 128 : 0;
        ok = BoxMean8(supportMean, supportMean, width, height, 32, 10);
    }
    std::uint16_t* product = rows;
    std::uint16_t* mean = rows ? rows + w : nullptr;
    // The mask must match the one behind supportMean, or the quotient in pull would not be a mean
    // weight. Weights up to 128 give products up to 16384, which fit 16 bits.
    auto productRow = [&](std::size_t r) {
        const std::uint8_t* wr = weights + r * w;
        const std::uint8_t* sr = strength + r * w;
        for (std::size_t x = 0; x < w; ++x)
            product[x] = static_cast<std::uint16_t>(wr[x] * (sr[x] > 0 ? 128 : 0));
        return static_cast<const std::uint16_t*>(product);
    };
    auto pull = [&](std::size_t y) {
        std::uint8_t* wr = weights + y * w;
        const std::uint8_t* sr = strength + y * w;
        const std::uint8_t* mr = supportMean + y * w;
        for (std::size_t x = 0; x < w; ++x) {
            const int m = mr[x];
            // Avoids a division by zero. Fewer than eight supported pixels in the window give 0,
            // since 7 * 128 = 896 is shifted out by 10; such weights stay as they are.
            if (m == 0) continue;
            // With half the window supported at a mean weight of 100, m = 64 and mean = 6400, so
            // the quotient is 100. A weight of 40 at strength 64 then gains (64 * 60) >> 7 = 30
            // and becomes 70.
            const int p = sr[x] * (mean[x] / m - wr[x]);
            wr[x] = static_cast<std::uint8_t>(wr[x] + (p >> 7));
        }
    };
    // Each pass starts from the weights that the pass before left, and a failed allocation stops
    // the loop.
    for (int pass = 0; ok && pass < passes; ++pass)
        ok = BoxMeanRows<std::uint16_t>(
            width, height, 32, 10, productRow, [&](std::size_t) { return mean; }, pull);
    KernelFree(supportMean);
    KernelFree(rows);
    return ok;
}
