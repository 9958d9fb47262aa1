// The wavelet code image's level loops compiled for AVX2 in 32-bit samples: the statements of the
// plain loops, which the compiler vectorises (integer arithmetic only, every value within its
// type, so the codes are the same), and the codes step in AVX2 intrinsics. Every
// function of the loops' header is made for AVX2 here; the standard headers come first, so
// that their inline functions stay as every other file has them.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "face/face_images.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#include "face/wavelet_code_loops.h"

namespace qoro {
namespace {

inline __m256i Load4(const std::int32_t* p) {
    return _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The contrasts max(121 s2 - s1 s1, floor) of four samples in 64-bit lanes. Within the 32-bit
// levels s2 < 2^31 and |s1| < 2^31, so the signed 32 x 32-bit products are exact.
inline __m256i Contrasts(const std::int32_t* s1, const std::int32_t* s2) {
    const __m256i a = Load4(s1);
    const __m256i e = _mm256_sub_epi64(_mm256_mul_epi32(Load4(s2), _mm256_set1_epi64x(121)),
                                       _mm256_mul_epi32(a, a));
    const __m256i floor = _mm256_set1_epi64x(kContrastFloor);
    return _mm256_blendv_epi8(floor, e, _mm256_cmpgt_epi64(e, floor));
}

// Code(s, e) of four samples in 64-bit lanes: 4 where s > 0, plus 3 less one for each of
// e >> 5, e >> 7 and e >> 9 above q = 900 s s. A band value stays within 6 x 2,905, so 900 s
// fits 32 bits and q is an exact signed product; e is positive, so its shifts are logical.
inline __m256i Codes(const std::int32_t* band, __m256i e) {
    const __m256i s = Load4(band);
    const __m256i q = _mm256_mul_epi32(_mm256_mul_epi32(s, _mm256_set1_epi64x(900)), s);
    __m256i code = _mm256_add_epi64(
        _mm256_and_si256(_mm256_cmpgt_epi64(s, _mm256_setzero_si256()), _mm256_set1_epi64x(4)),
        _mm256_set1_epi64x(3));
    code = _mm256_add_epi64(code, _mm256_cmpgt_epi64(_mm256_srli_epi64(e, 5), q));
    code = _mm256_add_epi64(code, _mm256_cmpgt_epi64(_mm256_srli_epi64(e, 7), q));
    return _mm256_add_epi64(code, _mm256_cmpgt_epi64(_mm256_srli_epi64(e, 9), q));
}

// Both codes of four samples, the band 0 code in the low byte and the band 1 code in the next,
// in the low 32 bits of each 64-bit lane.
inline __m256i CodePairs(const std::int32_t* b0, const std::int32_t* b1, const std::int32_t* s1,
                  const std::int32_t* s2, std::size_t i) {
    const __m256i e = Contrasts(s1 + i, s2 + i);
    return _mm256_or_si256(Codes(b0 + i, e), _mm256_slli_epi64(Codes(b1 + i, e), 8));
}

// The codes step eight samples at a time: their sixteen code bytes in one store.
struct Avx2Codes {
    void operator()(const std::int32_t* b0, const std::int32_t* b1, const std::int32_t* s1,
                    const std::int32_t* s2, std::size_t n, std::uint8_t* codes) const {
        const __m256i lowHalves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            const __m128i first = _mm256_castsi256_si128(
                _mm256_permutevar8x32_epi32(CodePairs(b0, b1, s1, s2, i), lowHalves));
            const __m128i second = _mm256_castsi256_si128(
                _mm256_permutevar8x32_epi32(CodePairs(b0, b1, s1, s2, i + 4), lowHalves));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(codes + 2 * i),
                             _mm_packus_epi32(first, second));
        }
        CodeSamples(b0, b1, s1, s2, i, n, codes);
    }
};

}  // namespace

void CodeWaveletLevel_AVX2(const std::int32_t* g, int W, int H, std::int32_t* const* buffers,
                           UcharImage* out) {
    CodeLevel(g, W, H, buffers, out, Avx2Codes{});
}

}  // namespace qoro
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
