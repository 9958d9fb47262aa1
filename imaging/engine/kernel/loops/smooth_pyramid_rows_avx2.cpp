#include <immintrin.h>

#include "kernel/loops/smooth_pyramid_rows.h"

namespace {

// Eight samples widened to 32 bits.
__attribute__((target("avx2"))) inline __m256i Widen(const std::int16_t* r) {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r)));
}

}  // namespace

__attribute__((target("avx2"))) void VerticalExpandRow_AVX2(
    const std::int16_t* r0, const std::int16_t* r1, const std::int16_t* r2, const std::int16_t* r3,
    const std::int32_t* v, std::int32_t* e, std::size_t W) {
    const __m256i v0 = _mm256_set1_epi32(v[0]), v1 = _mm256_set1_epi32(v[1]),
                  v2 = _mm256_set1_epi32(v[2]), v3 = _mm256_set1_epi32(v[3]);
    std::size_t x = 0;
    for (; x + 8 <= W; x += 8) {
        __m256i s = _mm256_mullo_epi32(v0, Widen(r0 + x));
        s = _mm256_add_epi32(s, _mm256_mullo_epi32(v1, Widen(r1 + x)));
        s = _mm256_add_epi32(s, _mm256_mullo_epi32(v2, Widen(r2 + x)));
        s = _mm256_add_epi32(s, _mm256_mullo_epi32(v3, Widen(r3 + x)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(e + x), _mm256_srai_epi32(s, 15));
    }
    VerticalExpandRow(r0 + x, r1 + x, r2 + x, r3 + x, v, e + x, W - x);
}

__attribute__((target("avx2"))) void CoreRow_AVX2(const std::int32_t* const* E, int n,
                                                  const std::int16_t (*coring)[5],
                                                  const std::int32_t* gain, const std::int16_t* lum,
                                                  std::int16_t* dst, std::size_t W) {
    const int* table = reinterpret_cast<const int*>(&coring[0][0]);
    const __m256i lo16 = _mm256_set1_epi32(-32768), hi16 = _mm256_set1_epi32(32767);
    const __m256i bias = _mm256_set1_epi32(32768), five = _mm256_set1_epi32(5);
    const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(1023);
    const __m256i half = _mm256_set1_epi32(256);
    std::size_t x = 0;
    for (; x + 8 <= W; x += 8) {
        __m256i s = zero;
        __m256i fine = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(E[0] + x));
        const __m256i e0 = fine;
        for (int i = 0; i < n; ++i) {
            const __m256i coarse =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(E[i + 1] + x));
            __m256i d = _mm256_sub_epi32(fine, coarse);
            d = _mm256_min_epi32(_mm256_max_epi32(d, lo16), hi16);
            const __m256i idx = _mm256_add_epi32(
                _mm256_mullo_epi32(_mm256_add_epi32(d, bias), five), _mm256_set1_epi32(i));
            const __m256i g = _mm256_i32gather_epi32(table, idx, 2);  // entry in the low half
            s = _mm256_add_epi32(s, _mm256_srai_epi32(_mm256_slli_epi32(g, 16), 16));
            fine = coarse;
        }
        __m256i l =
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lum + x)));
        l = _mm256_min_epi32(_mm256_max_epi32(l, zero), top);
        const __m256i gv = _mm256_i32gather_epi32(gain, l, 4);
        const __m256i u = _mm256_sub_epi32(zero, _mm256_mullo_epi32(s, gv));
        // Halves away from zero: + 256 for u >= 0, + 255 below.
        const __m256i v = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_add_epi32(u, half), _mm256_srai_epi32(u, 31)), 9);
        __m256i o = _mm256_add_epi32(_mm256_srai_epi32(e0, 5), v);
        o = _mm256_min_epi32(_mm256_max_epi32(o, zero), top);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(o, o), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm256_castsi256_si128(packed));
    }
    const std::int32_t* rest[6];
    for (int i = 0; i <= n; ++i) rest[i] = E[i] + x;
    CoreRow(rest, n, coring, gain, lum + x, dst + x, W - x);
}

__attribute__((target("avx2"))) void ReduceColumns_AVX2(
    const std::int16_t* a, const std::int16_t* b, const std::int16_t* c, const std::int16_t* d,
    const std::int16_t* e, std::int16_t* o, std::size_t W) {
    const __m256i k3 = _mm256_set1_epi32(3), k16 = _mm256_set1_epi32(16),
                  k26 = _mm256_set1_epi32(26);
    std::size_t x = 0;
    for (; x + 8 <= W; x += 8) {
        __m256i s = _mm256_mullo_epi32(k3, _mm256_add_epi32(Widen(a + x), Widen(e + x)));
        s = _mm256_add_epi32(s,
                             _mm256_mullo_epi32(k16, _mm256_add_epi32(Widen(b + x), Widen(d + x))));
        s = _mm256_add_epi32(s, _mm256_mullo_epi32(k26, Widen(c + x)));
        s = _mm256_srai_epi32(s, 6);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(s, s), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), _mm256_castsi256_si128(packed));
    }
    ReduceColumns(a + x, b + x, c + x, d + x, e + x, o + x, W - x);
}
