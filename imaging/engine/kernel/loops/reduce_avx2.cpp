// The strong reduction's fast row step: whole source rows added into per-column sums.
#include <immintrin.h>

#include "kernel/loops/reduce.h"

// The target attribute enables AVX2 for this function alone, so callers must test the processor
// first, as ReduceUsesColumnSums does.
__attribute__((target("avx2"))) void AddColumnSums8_AVX2(const std::uint8_t* row, int count,
                                                         std::uint32_t* sums) {
    int i = 0;
    // Loads and stores are unaligned, so neither pointer needs alignment.
    for (; i + 16 <= count; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        auto* lo = reinterpret_cast<__m256i*>(sums + i);
        auto* hi = reinterpret_cast<__m256i*>(sums + i + 8);
        _mm256_storeu_si256(lo,
                            _mm256_add_epi32(_mm256_loadu_si256(lo), _mm256_cvtepu8_epi32(bytes)));
        // The widening reads only the low eight bytes, so bytes 8 to 15 are shifted down first.
        _mm256_storeu_si256(hi, _mm256_add_epi32(_mm256_loadu_si256(hi),
                                                 _mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8))));
    }
    for (; i < count; ++i) sums[i] += row[i];
}
