// The affine engine's pixel loops: 32-bit sample arithmetic with 12 fraction bits that wraps as
// 32-bit registers do (so that a fast twin gives the same bits for any input), the horizontal
// bicubic pass into a packed intermediate line, the vertical pass over packed intermediate
// lines, and the rotate path's bilinear pixel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "iFace_CAffineEngine.h"

namespace irisweep {

inline std::int32_t Mul32(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
inline std::int32_t Add32(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Every inside output column (xIndices not -1) of one source row, resampled with its `taps`
// weights of the table, C samples each appended to packed.
void AffineBicubicRow(const std::int32_t* src, std::uint32_t srcWidth, std::uint32_t channels,
                      const std::int32_t* xIndices, const std::int32_t* table,
                      std::uint32_t outWidth, std::uint32_t taps, std::uint32_t halfTaps,
                      std::int32_t* packed);
// The plain loop of one run of consecutive inside columns (first .. first + count - 1); the
// AVX2 twin at 4, 8 and 16 taps gives the same samples.
void AffineBicubicRun(const std::int32_t* src, std::int32_t lastColumn, std::uint32_t channels,
                      const std::int32_t* xIndices, const std::int32_t* table, std::uint32_t first,
                      std::uint32_t count, std::uint32_t taps, std::uint32_t halfTaps,
                      std::int32_t* packed);
void AffineBicubicRun_AVX2(const std::int32_t* src, std::int32_t lastColumn, std::uint32_t channels,
                           const std::int32_t* xIndices, const std::int32_t* table,
                           std::uint32_t first, std::uint32_t count, std::uint32_t taps,
                           std::uint32_t halfTaps, std::int32_t* packed);

// The output line from `taps` packed intermediate lines and their weights: background for the
// outside columns, round12 of the weighted sum for each sample of the inside ones.
void AffineVerticalPass(const std::int32_t* const* rows, const std::int32_t* weights,
                        std::uint32_t taps, const std::int32_t* xIndices, std::uint32_t outWidth,
                        std::uint32_t channels, const std::uint32_t backColor[4],
                        std::int32_t* out);
// n packed samples of every row (from offset on) weighted into out.
void AffineVerticalRun(const std::int32_t* const* rows, std::size_t offset,
                       const std::int32_t* weights, std::uint32_t taps, std::size_t n,
                       std::int32_t* out);
void AffineVerticalRun_AVX2(const std::int32_t* const* rows, std::size_t offset,
                            const std::int32_t* weights, std::uint32_t taps, std::size_t n,
                            std::int32_t* out);

// The rotate path's bilinear sample of the four neighbours with their axis weights.
inline void AffineBilinearPixel(const std::int32_t* p00, const std::int32_t* p01,
                                const std::int32_t* p10, const std::int32_t* p11, std::int32_t wx0,
                                std::int32_t wx1, std::int32_t wy0, std::int32_t wy1,
                                std::uint32_t channels, std::int32_t* out) {
    const std::int32_t w00 = (wx0 * wy0) >> 12, w01 = (wx1 * wy0) >> 12;
    const std::int32_t w10 = (wx0 * wy1) >> 12, w11 = (wx1 * wy1) >> 12;
    for (std::uint32_t c = 0; c < channels; ++c)
        out[c] = AffineRound12(Add32(Add32(Mul32(p00[c], w00), Mul32(p01[c], w01)),
                                     Add32(Mul32(p10[c], w10), Mul32(p11[c], w11))));
}

}  // namespace irisweep
