#include "kernel/loops/yusm_double_avx2.h"

#include <immintrin.h>

namespace {

// The sum of the two taps at distance d from the centre (the centre itself for d = 0).
__attribute__((target("avx2"))) inline __m256i AtDistance(const std::int16_t* const* taps, int half,
                                                          int d, int i) {
    const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taps[half + d] + i));
    if (d == 0) return right;
    const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taps[half - d] + i));
    return _mm256_add_epi16(left, right);
}

}  // namespace

__attribute__((target("avx2"))) int LowPassTaps128_AVX2(const std::int16_t* const* taps, int half,
                                                        const std::int32_t* c, std::int16_t* out,
                                                        int count) {
    // The two taps at one distance share a coefficient: their sum (at most 2046) is paired with
    // the sum of the next distance for one multiply-add into 32-bit lanes.
    const int pairs = (half + 2) / 2;  // distances 0..half, the centre counted once
    __m256i weights[8];
    for (int p = 0; p < pairs; ++p) {
        const int a = c[2 * p];
        const int b = 2 * p + 1 <= half ? c[2 * p + 1] : 0;
        weights[p] = _mm256_set1_epi32(
            static_cast<int>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(b)) << 16) |
                             static_cast<std::uint16_t>(a)));
    }
    const __m256i zero = _mm256_setzero_si256();
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        __m256i lo = zero, hi = zero;
        for (int p = 0; p < pairs; ++p) {
            const __m256i a = AtDistance(taps, half, 2 * p, i);
            const __m256i b = 2 * p + 1 <= half ? AtDistance(taps, half, 2 * p + 1, i) : zero;
            lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), weights[p]));
            hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), weights[p]));
        }
        lo = _mm256_srai_epi32(lo, 7);
        hi = _mm256_srai_epi32(hi, 7);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packs_epi32(lo, hi));
    }
    return i;
}
