#include <immintrin.h>

#include "kernel/loops/tone_filters.h"

namespace {

// Eight columns at a time in wrapping unsigned 32-bit lanes, the rest by the plain step.
template <std::uint32_t kMax>
__attribute__((target("avx2"))) void ColumnStepAVX2(std::uint32_t a, std::uint32_t c,
                                                    std::uint32_t n, const std::uint16_t* row,
                                                    std::uint32_t* state, std::uint16_t* out) {
    const __m256i va = _mm256_set1_epi32(static_cast<int>(a));
    const __m256i vc = _mm256_set1_epi32(static_cast<int>(c));
    const __m256i top = _mm256_set1_epi32(static_cast<int>(kMax));
    std::uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i x =
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)));
        __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(state + i));
        s = _mm256_add_epi32(_mm256_srli_epi32(_mm256_mullo_epi32(va, s), 7),
                             _mm256_slli_epi32(x, 7));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(state + i), s);
        const __m256i y = _mm256_min_epu32(_mm256_srli_epi32(_mm256_mullo_epi32(vc, s), 14), top);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(y, y), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(packed));
    }
    if (i < n) {
        if constexpr (kMax == 4095)
            RecursiveColumnStep12(a, c, n - i, row + i, state + i, out + i);
        else
            RecursiveColumnStep10(a, c, n - i, row + i, state + i, out + i);
    }
}

}  // namespace

void RecursiveColumnStep10_AVX2(std::uint32_t a, std::uint32_t c, std::uint32_t n,
                                const std::uint16_t* row, std::uint32_t* state,
                                std::uint16_t* out) {
    ColumnStepAVX2<1023>(a, c, n, row, state, out);
}

void RecursiveColumnStep12_AVX2(std::uint32_t a, std::uint32_t c, std::uint32_t n,
                                const std::uint16_t* row, std::uint32_t* state,
                                std::uint16_t* out) {
    ColumnStepAVX2<4095>(a, c, n, row, state, out);
}
