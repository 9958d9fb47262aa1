// Eight rows or columns of an 8 x 8 block in the 32-bit lanes of eight AVX2 vectors, for the
// transforms of the JPEG encoder and decoder: each lane runs the portable integer arithmetic, so
// the results are equal to it.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZOPFMT_X86 1
#include <immintrin.h>
#else
#define ZOPFMT_X86 0
#endif

#if ZOPFMT_X86
namespace zopfmt::lanes {

#define ZOPFMT_AVX2 __attribute__((target("avx2"))) inline
struct Lanes {
    __m256i v[8];
};

ZOPFMT_AVX2 void transpose(Lanes& a) {
    __m256i t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_epi32(a.v[i], a.v[i + 1]);
        t[i + 1] = _mm256_unpackhi_epi32(a.v[i], a.v[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
        u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
        u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
        u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        a.v[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
        a.v[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
    }
}

// The 32-bit lane operations the transforms are written in.
ZOPFMT_AVX2 __m256i add(__m256i x, __m256i y) {
    return _mm256_add_epi32(x, y);
}
ZOPFMT_AVX2 __m256i sub(__m256i x, __m256i y) {
    return _mm256_sub_epi32(x, y);
}
ZOPFMT_AVX2 __m256i mul(__m256i x, int k) {
    return _mm256_mullo_epi32(x, _mm256_set1_epi32(k));
}
}  // namespace zopfmt::lanes
#endif
