/*
 * Resamples in two passes: AffineBicubicRow filters a source row horizontally into a packed line,
 * and AffineVerticalPass blends several packed lines into one output row. A negative xIndices
 * entry marks a column outside the source; it takes no space in the packed line and becomes
 * background in the output. Both passes must therefore get the same xIndices and channels, or the
 * packed offsets no longer match. Each splits the row into runs of inside columns and hands every
 * run to a plain or an AVX2 loop.
 */
#include "iFace_CAffineEngine_loops.h"

#include "kernel/loops/cpu_features.h"

namespace irisweep {

namespace {

std::int32_t ClampColumn(std::int32_t v, std::int32_t last) {
    return v < 0 ? 0 : v > last ? last : v;
}

bool HasFastBicubic(std::uint32_t taps) {
    return (taps == 4 || taps == 8 || taps == 16) && HasKernelAVX2();
}

}  // namespace

void AffineBicubicRun(const std::int32_t* src, std::int32_t lastColumn, std::uint32_t channels,
                      const std::int32_t* xIndices, const std::int32_t* table, std::uint32_t first,
                      std::uint32_t count, std::uint32_t taps, std::uint32_t halfTaps,
                      std::int32_t* packed) {
    for (std::uint32_t x = first; x < first + count; ++x) {
        const std::int32_t* w = table + std::size_t(x) * taps;
        // Taps past the edge repeat the border pixel. With xIndices[x] = 1 and halfTaps = 2, four
        // taps ask for columns -1, 0, 1 and 2 and read 0, 0, 1 and 2.
        const std::int32_t start = xIndices[x] - std::int32_t(halfTaps);
        for (std::uint32_t c = 0; c < channels; ++c) {
            std::int32_t acc = 0;
            for (std::uint32_t k = 0; k < taps; ++k) {
                const std::int32_t column = ClampColumn(start + std::int32_t(k), lastColumn);
                acc = Add32(acc, Mul32(w[k], src[std::size_t(column) * channels + c]));
            }
            *packed++ = AffineRound12(acc);
        }
    }
}

void AffineBicubicRow(const std::int32_t* src, std::uint32_t srcWidth, std::uint32_t channels,
                      const std::int32_t* xIndices, const std::int32_t* table,
                      std::uint32_t outWidth, std::uint32_t taps, std::uint32_t halfTaps,
                      std::int32_t* packed) {
    // The twin is taken at 4, 8 or 16 taps only; other counts use the plain loop even where AVX2
    // is present.
    const auto run = HasFastBicubic(taps) ? AffineBicubicRun_AVX2 : AffineBicubicRun;
    const std::int32_t last = std::int32_t(srcWidth) - 1;
    std::uint32_t x = 0;
    while (x < outWidth) {
        if (xIndices[x] < 0) {
            ++x;
            continue;
        }
        std::uint32_t end = x;
        while (end < outWidth && xIndices[end] >= 0) ++end;
        run(src, last, channels, xIndices, table, x, end - x, taps, halfTaps, packed);
        // Only inside columns advance packed, while the table and xIndices stay indexed by output
        // column.
        packed += std::size_t(end - x) * channels;
        x = end;
    }
}

void AffineVerticalRun(const std::int32_t* const* rows, std::size_t offset,
                       const std::int32_t* weights, std::uint32_t taps, std::size_t n,
                       std::int32_t* out) {
    for (std::size_t i = 0; i < n; ++i) {
        std::int32_t acc = 0;
        for (std::uint32_t j = 0; j < taps; ++j)
            acc = Add32(acc, Mul32(rows[j][offset + i], weights[j]));
        out[i] = AffineRound12(acc);
    }
}

void AffineVerticalPass(const std::int32_t* const* rows, const std::int32_t* weights,
                        std::uint32_t taps, const std::int32_t* xIndices, std::uint32_t outWidth,
                        std::uint32_t channels, const std::uint32_t backColor[4],
                        std::int32_t* out) {
    const auto run = HasKernelAVX2() ? AffineVerticalRun_AVX2 : AffineVerticalRun;
    // Grows by inside samples alone: with 3 channels and columns 0 and 1 outside, column 2 is read
    // at offset 0 but written at out + 6.
    std::size_t offset = 0;  // into the packed lines
    std::uint32_t x = 0;
    while (x < outWidth) {
        if (xIndices[x] < 0) {
            for (std::uint32_t c = 0; c < channels; ++c)
                out[std::size_t(x) * channels + c] = static_cast<std::int32_t>(backColor[c]);
            ++x;
            continue;
        }
        std::uint32_t end = x;
        while (end < outWidth && xIndices[end] >= 0) ++end;
        const std::size_t n = std::size_t(end - x) * channels;
        run(rows, offset, weights, taps, n, out + std::size_t(x) * channels);
        offset += n;
        x = end;
    }
}

}  // namespace irisweep
