// AVX2 twins of the affine engine's separable passes: eight samples at once, with the same 32-bit
// wrapping products and sums (so the same bits for any input) and the same rounding.
#include <immintrin.h>

#include "iFace_CAffineEngine_loops.h"

namespace irisweep {

namespace {

// round12 of eight sums: |v| + 2048 shifted right as unsigned, the sign of v put back.
__attribute__((target("avx2"))) inline __m256i Round12(__m256i v) {
    // abs leaves the most negative value as 0x80000000, which the unsigned shift reads as 2^31, so
    // it still gives -524288; an arithmetic shift would spoil it. Halves go away from zero: -6144
    // becomes 6144 + 2048 = 8192, then 2, then -2.
    const __m256i magnitude =
        _mm256_srli_epi32(_mm256_add_epi32(_mm256_abs_epi32(v), _mm256_set1_epi32(2048)), 12);
    return _mm256_sign_epi32(magnitude, v);
}

}  // namespace

__attribute__((target("avx2"))) void AffineVerticalRun_AVX2(const std::int32_t* const* rows,
                                                            std::size_t offset,
                                                            const std::int32_t* weights,
                                                            std::uint32_t taps, std::size_t n,
                                                            std::int32_t* out) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i acc = _mm256_setzero_si256();
        for (std::uint32_t j = 0; j < taps; ++j) {
            const __m256i s =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[j] + offset + i));
            acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(s, _mm256_set1_epi32(weights[j])));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), Round12(acc));
    }
    // The last n % 8 samples go to the plain loop, since a full vector would write past the run: n
    // = 19 leaves 3, starting at offset + 16.
    if (i < n) AffineVerticalRun(rows, offset + i, weights, taps, n - i, out + i);
}

__attribute__((target("avx2"))) void AffineBicubicRun_AVX2(
    const std::int32_t* src, std::int32_t lastColumn, std::uint32_t channels,
    const std::int32_t* xIndices, const std::int32_t* table, std::uint32_t first,
    std::uint32_t count, std::uint32_t taps, std::uint32_t halfTaps, std::int32_t* packed) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // Weights lie taps apart from one output column to the next, so lane l finds tap k at w[l *
    // taps + k]; with 4 taps, lane 2 reads tap 1 at index 9.
    const __m256i laneWeights = _mm256_mullo_epi32(lane, _mm256_set1_epi32(std::int32_t(taps)));
    const __m256i last = _mm256_set1_epi32(lastColumn);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i stride = _mm256_set1_epi32(std::int32_t(channels));
    std::uint32_t done = 0;
    for (; done + 8 <= count; done += 8) {
        const std::uint32_t x = first + done;
        // Eight neighbouring columns need no outside test, as the caller's run holds inside
        // columns only.
        const __m256i start =
            _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(xIndices + x)),
                             _mm256_set1_epi32(std::int32_t(halfTaps)));
        const std::int32_t* w = table + std::size_t(x) * taps;
        // Room for four channels at most. Each channel is summed for eight columns on its own, so
        // the results need interleaving before they go into packed.
        alignas(32) std::int32_t sums[4][8];
        for (std::uint32_t c = 0; c < channels; ++c) {
            __m256i acc = zero;
            for (std::uint32_t k = 0; k < taps; ++k) {
                const __m256i column = _mm256_min_epi32(
                    _mm256_max_epi32(_mm256_add_epi32(start, _mm256_set1_epi32(std::int32_t(k))),
                                     zero),
                    last);
                // Gather takes signed 32-bit element indices, so lastColumn * channels + c has to
                // fit in them; the scale of 4 turns elements into bytes.
                const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(column, stride),
                                                    _mm256_set1_epi32(std::int32_t(c)));
                const __m256i s = _mm256_i32gather_epi32(src, at, 4);
                const __m256i weight = _mm256_i32gather_epi32(
                    w, _mm256_add_epi32(laneWeights, _mm256_set1_epi32(std::int32_t(k))), 4);
                acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(s, weight));
            }
            _mm256_store_si256(reinterpret_cast<__m256i*>(sums[c]), Round12(acc));
        }
        std::int32_t* to = packed + std::size_t(done) * channels;
        // With one channel there is nothing to interleave, so the vector is stored as it is.
        if (channels == 1) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                                _mm256_load_si256(reinterpret_cast<const __m256i*>(sums[0])));
        } else {
            for (int l = 0; l < 8; ++l)
                for (std::uint32_t c = 0; c < channels; ++c)
                    to[std::size_t(l) * channels + c] = sums[c][l];
        }
    }
    // first moves on together with packed, so the plain loop picks the right weights and indices
    // for the columns left over; a run shorter than eight comes here whole.
    if (done < count)
        AffineBicubicRun(src, lastColumn, channels, xIndices, table, first + done, count - done,
                         taps, halfTaps, packed + std::size_t(done) * channels);
}

}  // namespace irisweep
