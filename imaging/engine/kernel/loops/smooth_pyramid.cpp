/*
 * Runs a multi-scale smoother whose state lives in one pyramid object: creation checks the sizes
 * and allocates the planes, and each execution refills them. An execution derives the gains,
 * scales the input by 32 in place, builds one coring column per level, reduces the scaled input
 * level by level and then synthesizes the output row by row. The order matters, because the
 * reduction reads the scaled input, and the synthesis reads the levels, coring table and gains
 * left in the pyramid. The coring curves are computed from two tables made on first use and kept
 * afterwards.
 */
#include "kernel/loops/smooth_pyramid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kernel/loops/cpu_features.h"
#include "kernel/loops/smooth_pyramid_rows.h"
#include "kernel/ops/kernel_error.h"
#include "kernel/ops/kernel_memory.h"

namespace {

constexpr int kPyramidNull = 266;

// T[k] = (1 - 2 / p(u)) x 2^23 + 0.5, p(u) = 1 + e^u by its Taylor polynomial of degree 5 plus
// one, u = k x 0.000976562 (each entry computed on its own, not accumulated): about
// 2^23 tanh(k / 2048). One entry past the 32768 of the curve, so that the interpolation at the
// very top never reads beyond the table.
const std::int32_t* SaturationTable() {
    // Built on the first call; the language guards the start of a function-local static, so
    // concurrent first calls still build it once.
    static const std::vector<std::int32_t> table = [] {
        std::vector<std::int32_t> t(32769);
        for (int k = 0; k <= 32768; ++k) {
            const double u = k * 0.000976562;
            // The closing 2 is the 1 of p plus the leading 1 of the series, so p(0) = 2 and T[0] =
            // 0.
            const double p = ((((u / 120 + 1.0 / 24) * u + 1.0 / 6) * u + 0.5) * u + 1) * u + 2;
            t[k] = static_cast<std::int32_t>((1 - 2 / p) * 8388608.0 + 0.5);
        }
        return t;
    }();
    return table.data();
}

// Picks S so that 2^S / d keeps at least 20 significant bits without exceeding 2^23. Each range
// starts where the quotient is exactly 2^23, such as 2^27 / 16 and 2^30 / 128.
int ReciprocalShift(std::int64_t d) {
    return d == 1      ? 23
           : d < 16    ? 24
           : d < 128   ? 27
           : d < 2048  ? 30
           : d < 8192  ? 34
           : d < 16384 ? 36
                       : 37;
}

// 2^S / d + 0.5 cut towards zero, exactly, with S = ReciprocalShift(d), for d in 1..32767: made
// once, since every coring table of every execution needs all of them (at most 2^23 + 1).
struct Reciprocals {
    // Entry 0 stays zero and is not used: the coring loop that reads the table starts at t + 1, at
    // least 1.
    std::int32_t value[32768];
    std::int8_t shift[32768];
};

const Reciprocals& ReciprocalTable() {
    static const Reciprocals* const table = [] {
        // Static storage keeps these 160 KiB off the stack.
        static Reciprocals r{};
        for (std::int64_t d = 1; d <= 32767; ++d) {
            const int S = ReciprocalShift(d);
            r.shift[d] = static_cast<std::int8_t>(S);
            // Adding d before dividing by 2d rounds in integers: for d = 3, S = 24 and (2^25 + 3)
            // / 6 gives 5592405.
            r.value[d] = static_cast<std::int32_t>(((std::int64_t{1} << (S + 1)) + d) / (2 * d));
        }
        return &r;
    }();
    return *table;
}

// Cubic B-spline kernel, zero from distance 2 on, which is why four coarse samples suffice for
// each output. The two pieces meet at t = 1 with the value 1/6.
double CubicBSpline(double t) {
    t = std::fabs(t);
    if (t < 1) return 2.0 / 3 - t * t + t * t * t / 2;
    if (t < 2) return (2 - t) * (2 - t) * (2 - t) / 6;
    return 0;
}

struct Weights {
    std::int32_t w[4];
};

// Each level is reduced from the one before it, so the order is finest first. The sizes
// PyramidReduce writes match the planes allocated at creation, as both halve with (w + 1) / 2.
int BuildPyramidLevels(SmoothPyramid* p, const std::int16_t* in) {
    const std::int16_t* src = in;
    std::int32_t w = p->width, h = p->height;
    for (int k = 0; k < p->levels; ++k) {
        if (int rc = PyramidReduce(src, p->level[k].plane, w, h)) return rc;
        src = p->level[k].plane;
        w = p->level[k].width;
        h = p->level[k].height;
    }
    return kKernelOk;
}

// For each output row, blends four horizontally expanded coarse rows per level into E[1..n], puts
// the input row in E[0], and lets the core step turn the differences into the output.
int SynthesizeSmoothPyramid(SmoothPyramid* p, const std::int16_t* in, std::int16_t* out) {
    const int n = p->levels;
    const std::size_t W = static_cast<std::size_t>(p->width);
    // Four expanded rows per level (a ring keyed by coarse row), and a piece of a row of expanded
    // values per level: each row goes through in pieces, so that the expanded values of every
    // level stay in the first-level cache between the vertical pass that makes them and the core
    // step that reads them.
    constexpr std::size_t kPiece = 512;
    std::int16_t* windows = static_cast<std::int16_t*>(KernelAllocArray(4 * W * n, 2));
    std::int32_t* expanded = static_cast<std::int32_t*>(KernelAllocArray(kPiece * (n + 1), 4));
    if (!windows || !expanded) {
        KernelFree(windows);
        KernelFree(expanded);
        return kKernelOutOfMemory;
    }
    Weights phases[5][32];
    for (int k = 1; k <= n; ++k)
        for (int f = 0; f < (1 << k); ++f) ExpansionWeights(1 << k, f, phases[k - 1][f].w);
    // Window slot of virtual coarse row r of level k (rows beyond either end repeat the end row).
    auto window = [&](int k, std::int64_t r) {
        // Adding 4 keeps the remainder non-negative for r = -1, which lands in slot 3 until row 3
        // replaces it.
        return windows +
               (static_cast<std::size_t>(k - 1) * 4 + static_cast<std::size_t>((r + 4) % 4)) * W;
    };
    // The vector rows when the processor has them; the core step's 32-bit products need gains
    // within its limit.
    const bool fast = HasKernelAVX2() != 0;
    const auto expandRow = fast ? ExpandPyramidRow_AVX2 : ExpandPyramidRow;
    auto expand = [&](int k, std::int64_t r) {
        const SmoothPyramidLevel& lv = p->level[k - 1];
        const std::int64_t row = std::clamp<std::int64_t>(r, 0, lv.height - 1);
        expandRow(lv.plane + row * lv.width, lv.width, window(k, r), p->width, k);
    };
    // Rows -1, 0 and 1 are loaded ahead; the main loop adds row 2 at y = 0, which completes the
    // first window.
    for (int k = 1; k <= n; ++k)
        for (int r = -1; r <= 1; ++r) expand(k, r);

    bool smallGains = true;
    for (int i = 0; i < 1024; ++i)
        smallGains = smallGains && p->gain[i] >= -kCoreRowAVX2GainLimit &&
                     p->gain[i] <= kCoreRowAVX2GainLimit;
    const auto vertical = fast ? VerticalExpandRow_AVX2 : VerticalExpandRow;
    const auto widen = fast ? WidenRow_AVX2 : WidenRow;
    const auto core = fast && smallGains ? CoreRow_AVX2 : CoreRow;
    for (std::int32_t y = 0; y < p->height; ++y) {
        // When y enters a new coarse row q, only row q + 2 is missing. It overwrites row q - 2,
        // which is no longer needed: at k = 3, y = 8 loads row 3 over row -1.
        for (int k = 1; k <= n; ++k)
            if ((y & ((1 << k) - 1)) == 0) expand(k, (y >> k) + 2);
        const std::size_t row = static_cast<std::size_t>(y) * W;
        for (std::size_t x = 0; x < W; x += kPiece) {
            const std::size_t len = std::min(kPiece, W - x);
            std::int32_t* E[6];
            for (int k = 0; k <= n; ++k) E[k] = expanded + static_cast<std::size_t>(k) * kPiece;
            // The input piece is copied out before the core step writes the same positions, so out
            // may be in.
            widen(in + row + x, E[0], len);
            for (int k = 1; k <= n; ++k) {
                const std::int32_t phase = y & ((1 << k) - 1);
                const std::int64_t q = y >> k;
                vertical(window(k, q - 1) + x, window(k, q) + x, window(k, q + 1) + x,
                         window(k, q + 2) + x, phases[k - 1][phase].w, E[k], len);
            }
            // The gain array follows coring in SmoothPyramid and supplies the readable bytes that
            // the AVX2 lookup needs after the table.
            core(E, n, p->coring, p->gain, p->copy + row + x, out + row + x, len);
        }
    }
    KernelFree(windows);
    KernelFree(expanded);
    return kKernelOk;
}

}  // namespace

int PyramidReduce(const std::int16_t* src, std::int16_t* dst, std::int32_t width,
                  std::int32_t height) {
    const std::int32_t ow = (width + 1) / 2, oh = (height + 1) / 2;
    std::int16_t* ring =
        static_cast<std::int16_t*>(KernelAllocArray(5 * static_cast<std::size_t>(ow), 2));
    if (!ring) return kKernelOutOfMemory;
    // Five slots suffice because the vertical filter spans rows 2k - 2 to 2k + 2, and five
    // consecutive rows have distinct remainders modulo 5.
    auto reduced = [&](std::int32_t r) { return ring + static_cast<std::size_t>(r % 5) * ow; };
    const bool fast = HasKernelAVX2() != 0;
    const auto reduceRow = fast ? ReducePyramidRow_AVX2 : ReducePyramidRow;
    const auto reduceColumns = fast ? ReduceColumns_AVX2 : ReduceColumns;
    std::int32_t ready = 0;  // rows reduced so far
    for (std::int32_t k = 0; k < oh; ++k) {
        // The first output row reduces source rows 0 to 2, and later ones add at most two more, so
        // each source row is filtered horizontally once.
        const std::int32_t need = std::min(height - 1, 2 * k + 2);
        for (; ready <= need; ++ready)
            reduceRow(src + static_cast<std::size_t>(ready) * width, reduced(ready), width);
        const std::int32_t r[5] = {std::max(2 * k - 2, 0), std::max(2 * k - 1, 0), 2 * k,
                                   std::min(2 * k + 1, height - 1),
                                   std::min(2 * k + 2, height - 1)};
        reduceColumns(reduced(r[0]), reduced(r[1]), reduced(r[2]), reduced(r[3]), reduced(r[4]),
                      dst + static_cast<std::size_t>(k) * ow, static_cast<std::size_t>(ow));
    }
    KernelFree(ring);
    return kKernelOk;
}

void ExpansionWeights(int P, int phase, std::int32_t w[4]) {
    const double f = static_cast<double>(phase) / P;
    // Distances from the output position to coarse samples q - 1, q, q + 1 and q + 2, in coarse
    // steps.
    const double t[4] = {1 + f, f, 1 - f, 2 - f};
    int largest = 0;
    std::int32_t sum = 0;
    for (int j = 0; j < 4; ++j) {
        w[j] = static_cast<std::int32_t>(std::lround(CubicBSpline(t[j]) * 32768));
        sum += w[j];
        if (w[j] > w[largest]) largest = j;
    }
    // The rounding error goes to the largest weight, where it matters least. Phase 0 rounds to
    // 5461, 21845, 5461, 0, a sum of 32767, so the second weight becomes 21846. An exact sum lets
    // a constant plane pass through expansion unchanged.
    w[largest] += 32768 - sum;
}

void BuildCoringTable(std::int16_t (*table)[5], int level, float factor, std::int32_t threshold) {
    const std::int64_t t = std::clamp(threshold, 0, 32767);
    // The slope with 15 fractional bits; a factor of 1 becomes 32768.
    const auto a = static_cast<std::int64_t>(static_cast<double>(factor) * 32768 + 0.5);
    const std::int32_t* T = SaturationTable();
    const Reciprocals& R = ReciprocalTable();
    auto G = [&](std::int64_t d) -> std::int16_t& { return table[d + 32768][level]; };
    G(0) = 0;
    for (std::int64_t d = 1; d <= t; ++d) G(d) = static_cast<std::int16_t>((a * d + 16384) >> 15);
    // The running maximum keeps rounding and interpolation from making the saturating part fall as
    // d grows.
    std::int16_t rising = 0;
    for (std::int64_t d = t + 1; d <= 32767; ++d) {
        const int S = R.shift[d];
        // P is 32 t / d with S fractional bits and needs 64 bits. Its top part k, with 10
        // fractional bits, indexes T, so h approximates tanh(16 t / d). As t < d, k stays at or
        // below 32767 and T[k + 1] exists. With t = 0 the whole column is zero.
        const std::int64_t P = 32 * t * R.value[d];
        const std::int64_t k = P >> (S - 10);
        // The next 10 bits of the ratio, rounded, place the value between T[k] and T[k + 1];
        // rounding up may give 1024, which selects T[k + 1] itself.
        const std::int64_t phi = ((P + (std::int64_t{1} << (S - 21))) >> (S - 20)) - 1024 * k;
        const std::int64_t h = phi == 0 ? T[k] : T[k] + ((phi * (T[k + 1] - T[k]) + 512) >> 10);
        const std::int64_t q = (d * h + 16384) >> 15;
        // Removes the 8 fractional bits left in q and the 15 of a. With t = 100, d = 1600 and
        // factor 1, k is 2048, h is about 0.758 x 2^23 and the result is about 1213.
        const auto v = static_cast<std::int16_t>((q * a + 4194304) >> 23);
        rising = std::max(rising, v);
        G(d) = rising;
    }
    for (std::int64_t d = 1; d <= 32767; ++d) G(-d) = static_cast<std::int16_t>(-G(d));
    // -32768 has no positive counterpart in 16 bits, so it shares the value of -32767.
    G(-32768) = static_cast<std::int16_t>(-G(32767));
}

SmoothPyramid* CreateSmoothPyramid(const std::int16_t* plane, std::uint32_t width,
                                   std::uint32_t height, std::uint32_t n, const float* levelFactors,
                                   double strength) {
    // The synthesis is defined for four and five levels.
    if (n < 4 || n > 5 || !plane || !levelFactors) return nullptr;
    // At the minimum size the coarsest level still has 5 samples a side: 65, 33, 17, 9, 5 for four
    // levels.
    const std::uint32_t m = (4u << n) | 1u;
    if (width < m || height < m || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return nullptr;
    SmoothPyramid* p = KernelNewBlock<SmoothPyramid>();
    if (!p) return nullptr;
    // The pyramid owns this copy, so the caller's plane need not outlive the call.
    p->copy = static_cast<std::int16_t*>(KernelAllocArray(std::size_t{width} * height, 2));
    p->width = static_cast<std::int32_t>(width);
    p->height = static_cast<std::int32_t>(height);
    p->levels = static_cast<std::int32_t>(n);
    bool ok = p->copy != nullptr;
    if (ok) std::memcpy(p->copy, plane, std::size_t{width} * height * 2);
    std::int32_t w = p->width, h = p->height;
    for (std::uint32_t k = 0; ok && k < n; ++k) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        p->level[k] = {static_cast<std::int16_t*>(KernelAllocArray(std::size_t(w) * h, 2)), w, h};
        ok = p->level[k].plane != nullptr;
    }
    if (!ok) {
        DeleteSmoothPyramid(p);
        return nullptr;
    }
    p->strength = strength;
    for (std::uint32_t k = 0; k < n; ++k) p->factors[k] = levelFactors[k];
    return p;
}

void DeleteSmoothPyramid(SmoothPyramid* pyramid) {
    if (!pyramid) return;
    // The planes go first, since their pointers live in the block that is cleared and freed next.
    for (auto& lv : pyramid->level) KernelFree(lv.plane);
    KernelFree(pyramid->copy);
    std::memset(static_cast<void*>(pyramid), 0, sizeof *pyramid);
    KernelFree(pyramid);
}

int ExecuteSmoothPyramid(SmoothPyramid* pyramid, std::int16_t* in, std::int16_t* out,
                         const std::int32_t* thresholds, const std::int32_t* gains) {
    if (!pyramid || !in || !out || !thresholds || !gains) return kPyramidNull;
    SmoothPyramid* p = pyramid;
    for (int i = 0; i < 1024; ++i) {
        // Clamped while still a double, because converting an out-of-range value to a 32-bit
        // integer is undefined.
        const double g = std::clamp(gains[i] * p->strength + 0.5, -2147483648.0, 2147483647.0);
        p->gain[i] = static_cast<std::int32_t>(g);
    }
    const std::size_t count = static_cast<std::size_t>(p->width) * p->height;
    (HasKernelAVX2() ? ScaleRow32_AVX2 : ScaleRow32)(in, count);
    for (int k = 0; k < p->levels; ++k)
        BuildCoringTable(p->coring, k, p->factors[k], thresholds[k]);
    // If work memory runs short here or in the synthesis, no output has been written, but in is
    // already scaled.
    if (int rc = BuildPyramidLevels(p, in)) return rc;
    return SynthesizeSmoothPyramid(p, in, out);
}
