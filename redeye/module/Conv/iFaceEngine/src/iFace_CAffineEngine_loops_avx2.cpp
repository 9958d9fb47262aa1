// AVX2 twins of the affine engine's loops. Until a twin is written for a loop, its entry runs
// the plain loop, so that the dispatch stays one place.
#include "iFace_CAffineEngine_loops.h"

namespace irisweep {

void AffineBicubicRun_AVX2(const std::int32_t* src, std::int32_t lastColumn, std::uint32_t channels,
                           const std::int32_t* xIndices, const std::int32_t* table,
                           std::uint32_t first, std::uint32_t count, std::uint32_t taps,
                           std::uint32_t halfTaps, std::int32_t* packed) {
    AffineBicubicRun(src, lastColumn, channels, xIndices, table, first, count, taps, halfTaps,
                     packed);
}

void AffineVerticalRun_AVX2(const std::int32_t* const* rows, std::size_t offset,
                            const std::int32_t* weights, std::uint32_t taps, std::size_t n,
                            std::int32_t* out) {
    AffineVerticalRun(rows, offset, weights, taps, n, out);
}

}  // namespace irisweep
