/*
 * Holds the plain per-row arithmetic of the pyramid: horizontal and vertical reduction, horizontal
 * and vertical expansion, and the coring step that yields output pixels. The span functions
 * compute a chosen range of outputs, and the whole-row functions call them with the full range.
 * Filters use integer weights followed by a shift, and samples beyond a row's ends repeat the end
 * sample. The expansion weights come from a table shared by later calls.
 */
#include "kernel/loops/smooth_pyramid_rows.h"

#include <algorithm>
#include <array>

#include "kernel/loops/smooth_pyramid.h"

namespace {

// The taps sum to 64, so the shift by 6 leaves a constant row unchanged.
inline std::int16_t ReduceTap(const std::int16_t* in, std::int32_t n, std::int32_t i) {
    auto at = [&](std::int32_t j) {
        return static_cast<std::int32_t>(in[std::clamp(j, 0, n - 1)]);
    };
    return static_cast<std::int16_t>(
        (3 * at(i - 2) + 16 * at(i - 1) + 26 * at(i) + 16 * at(i + 1) + 3 * at(i + 2)) >> 6);
}

}  // namespace

void ReducePyramidSpan(const std::int16_t* in, std::int16_t* out, std::int32_t n, std::int32_t from,
                       std::int32_t to) {
    for (std::int32_t k = from; k < to; ++k) {
        const std::int16_t* p = in + 2 * k;
        // Outputs whose five taps lie inside the row need no end handling.
        out[k] = k >= 1 && 2 * k + 2 < n
                     ? static_cast<std::int16_t>(
                           (3 * p[-2] + 16 * p[-1] + 26 * p[0] + 16 * p[1] + 3 * p[2]) >> 6)
                     : ReduceTap(in, n, 2 * k);
    }
}

void ReducePyramidRow(const std::int16_t* in, std::int16_t* out, std::int32_t n) {
    ReducePyramidSpan(in, out, n, 0, (n + 1) / 2);
}

// k must be 1..5, as it indexes the array directly. The tables for all five values are filled on
// the first call.
const ExpansionPhases& PyramidExpansionPhases(int k) {
    static const std::array<ExpansionPhases, 5> tables = [] {
        std::array<ExpansionPhases, 5> t{};
        for (int level = 1; level <= 5; ++level) {
            const int P = 1 << level;
            for (int f = 0; f < 40; ++f) {
                std::int32_t w[4];
                // For P = 32, entries 32 to 39 repeat phases 0 to 7; for P = 2, the two phases
                // alternate throughout.
                ExpansionWeights(P, f % P, w);
                for (int j = 0; j < 4; ++j) t[level - 1].w[j][f] = w[j];
            }
        }
        return t;
    }();
    return tables[k - 1];
}

void ExpandPyramidSpan(const std::int16_t* c, std::int32_t cw, std::int16_t* out, std::int32_t from,
                       std::int32_t to, int k) {
    const ExpansionPhases& t = PyramidExpansionPhases(k);
    const std::int32_t mask = (1 << k) - 1;
    auto at = [&](std::int32_t j) {
        return static_cast<std::int32_t>(c[std::clamp(j, 0, cw - 1)]);
    };
    for (std::int32_t x = from; x < to; ++x) {
        // At k = 3, x = 21 gives q = 2 and f = 5: the output lies 5/8 of the way from coarse
        // sample 2 to 3 and blends samples 1 to 4.
        const std::int32_t q = x >> k, f = x & mask;
        const std::int32_t v0 = t.w[0][f], v1 = t.w[1][f], v2 = t.w[2][f], v3 = t.w[3][f];
        if (q >= 1 && q + 2 < cw) {
            // The four coarse samples lie inside the row.
            out[x] = static_cast<std::int16_t>(
                (v0 * c[q - 1] + v1 * c[q] + v2 * c[q + 1] + v3 * c[q + 2]) >> 15);
        } else {
            // The weights are non-negative and sum to 32768, so the 32-bit sum stays within 2^30
            // in magnitude and the result fits 16 bits.
            out[x] = static_cast<std::int16_t>(
                (v0 * at(q - 1) + v1 * at(q) + v2 * at(q + 1) + v3 * at(q + 2)) >> 15);
        }
    }
}

void ExpandPyramidRow(const std::int16_t* c, std::int32_t cw, std::int16_t* out, std::int32_t W,
                      int k) {
    ExpandPyramidSpan(c, cw, out, 0, W, k);
}

void ScaleRow32(std::int16_t* r, std::size_t W) {
    // The largest 10-bit value, 1023, becomes 32736 and still fits.
    for (std::size_t x = 0; x < W; ++x) r[x] = static_cast<std::int16_t>(r[x] * 32);
}

void WidenRow(const std::int16_t* r, std::int32_t* e, std::size_t W) {
    for (std::size_t x = 0; x < W; ++x) e[x] = r[x];
}

void VerticalExpandRow(const std::int16_t* r0, const std::int16_t* r1, const std::int16_t* r2,
                       const std::int16_t* r3, const std::int32_t* v, std::int32_t* e,
                       std::size_t W) {
    const std::int32_t v0 = v[0], v1 = v[1], v2 = v[2], v3 = v[3];
    for (std::size_t x = 0; x < W; ++x)
        e[x] = (v0 * r0[x] + v1 * r1[x] + v2 * r2[x] + v3 * r3[x]) >> 15;
}

// The differences telescope to E[0] - E[n], so if coring passed them unchanged at gain 16, the
// output would be the coarsest expansion E[n].
void CoreRow(const std::int32_t* const* E, int n, const std::int16_t (*coring)[5],
             const std::int32_t* gain, const std::int16_t* lum, std::int16_t* dst, std::size_t W) {
    for (std::size_t x = 0; x < W; ++x) {
        std::int32_t s = 0;
        for (int i = 0; i < n; ++i) {
            // Two 16-bit values can differ by up to 65535, so the clamp keeps the index within the
            // table's 65536 entries.
            const std::int32_t d = std::clamp(E[i][x] - E[i + 1][x], -32768, 32767);
            s += coring[d + 32768][i];
        }
        const std::int64_t u =
            -static_cast<std::int64_t>(s) * gain[std::clamp<int>(lum[x], 0, 1023)];
        // s carries a factor of 32 and a full gain is 16, hence the division by 512. The smaller
        // offset for negative u makes halves round away from zero: -256 gives -1 and -255 gives 0.
        // With s = 320 and gain 16, v is -10.
        const std::int64_t v = u >= 0 ? (u + 256) >> 9 : (u + 255) >> 9;
        dst[x] = static_cast<std::int16_t>(std::clamp<std::int64_t>((E[0][x] >> 5) + v, 0, 1023));
    }
}

void ReduceColumns(const std::int16_t* a, const std::int16_t* b, const std::int16_t* c,
                   const std::int16_t* d, const std::int16_t* e, std::int16_t* o, std::size_t W) {
    // The caller may pass the same row for several inputs, as happens at the top and bottom of the
    // plane.
    for (std::size_t x = 0; x < W; ++x)
        o[x] = static_cast<std::int16_t>(
            (3 * a[x] + 16 * b[x] + 26 * c[x] + 16 * d[x] + 3 * e[x]) >> 6);
}
