// The last step of the 9 x 9 normalisation, eight pixels at a time. The two divisions are done
// in double precision and truncated: a quotient of integers below 2^30 by 81 or 6561 lies at
// least 1/6561 from the next integer, far more than a double's rounding, so the truncated
// quotient is the integer one.
#include <immintrin.h>

#include "face/local_contrast.h"

namespace irisweep {
namespace {

__attribute__((target("avx2"))) inline __m256i TruncatedQuotient(__m256i numerator,
                                                                 double divisor) {
    const __m256d d = _mm256_set1_pd(divisor);
    const __m128i low = _mm256_cvttpd_epi32(
        _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(numerator)), d));
    const __m128i high = _mm256_cvttpd_epi32(
        _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(numerator, 1)), d));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

}  // namespace

__attribute__((target("avx2"))) void NormaliseContrastPixels_AVX2(const std::int32_t* tones,
                                                                  const std::int32_t* sums,
                                                                  const std::int32_t* squares,
                                                                  std::int32_t count,
                                                                  std::uint8_t* destination) {
    // The four gain tables lie one after the other: table k at k x 512.
    const std::int32_t* gains = ContrastGainTable(0);
    const __m256i area = _mm256_set1_epi32(81);
    const __m256i top = _mm256_set1_epi32(32767);
    const __m256i capGain = _mm256_set1_epi32(68);
    const __m256i half = _mm256_set1_epi32(32768);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i white = _mm256_set1_epi32(255);
    const __m256i step1 = _mm256_set1_epi32(511), step2 = _mm256_set1_epi32(2047),
                  step3 = _mm256_set1_epi32(8191);
    std::int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i));
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(squares + i));
        const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tones + i));
        const __m256i mean = TruncatedQuotient(s, 81.0);
        const __m256i spread =
            _mm256_sub_epi32(_mm256_mullo_epi32(area, q), _mm256_mullo_epi32(s, s));
        const __m256i variance = TruncatedQuotient(spread, 6561.0);
        // k = the table of the variance's step: (v > 511) + (v > 2047) + (v > 8191).
        const __m256i v = _mm256_min_epi32(variance, top);
        const __m256i k = _mm256_sub_epi32(
            zero, _mm256_add_epi32(
                      _mm256_add_epi32(_mm256_cmpgt_epi32(v, step1), _mm256_cmpgt_epi32(v, step2)),
                      _mm256_cmpgt_epi32(v, step3)));
        const __m256i index =
            _mm256_add_epi32(_mm256_slli_epi32(k, 9), _mm256_srlv_epi32(v, _mm256_add_epi32(k, k)));
        __m256i gain = _mm256_i32gather_epi32(gains, index, 4);
        gain = _mm256_blendv_epi8(gain, capGain, _mm256_cmpgt_epi32(variance, top));
        const __m256i d = _mm256_sub_epi32(t, mean);
        __m256i out = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(d, gain), half), 8);
        out = _mm256_min_epi32(_mm256_max_epi32(out, zero), white);
        const __m256i words = _mm256_packus_epi32(out, out);
        const __m256i bytes = _mm256_packus_epi16(words, words);
        const int lowBytes = _mm_cvtsi128_si32(_mm256_castsi256_si128(bytes));
        const int highBytes = _mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1));
        __builtin_memcpy(destination + i, &lowBytes, 4);
        __builtin_memcpy(destination + i + 4, &highBytes, 4);
    }
    NormaliseContrastPixels(tones + i, sums + i, squares + i, count - i, 9, destination + i);
}

}  // namespace irisweep
