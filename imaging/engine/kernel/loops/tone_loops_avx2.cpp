/*
 * Computes sliding and pairwise maxima of signed 16-bit rows sixteen at a time, handing row ends
 * and short rows to the scalar functions so that results match theirs.
 */
#include <immintrin.h>

#include "kernel/loops/tone_loops.h"

// Sixteen outputs a step inside the row, where the whole window lies in it.
__attribute__((target("avx2"))) void MaxFilterRow_AVX2(const std::int16_t* row, std::int16_t* out,
                                                       std::uint32_t n, std::uint32_t r) {
    std::uint32_t x = 0;
    if (n > 2 * r + 16) {
        MaxFilterSpan(row, out, n, r, 0, r);
        // The last load ends at x + r + 15, which this bound keeps inside the row. For n = 100 and
        // r = 4 the vectors write 4 to 83, and the scalar call below finishes 84 to 99.
        for (x = r; x + r + 16 <= n; x += 16) {
            const std::int16_t* p = row + x - r;
            __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            for (std::uint32_t j = 1; j <= 2 * r; ++j)
                m = _mm256_max_epi16(m,
                                     _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + j)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), m);
        }
    }
    MaxFilterSpan(row, out, n, r, x, n);
}

__attribute__((target("avx2"))) void MaxIntoRow_AVX2(std::int16_t* dst, const std::int16_t* v,
                                                     std::size_t n) {
    std::size_t x = 0;
    for (; x + 16 <= n; x += 16) {
        __m256i* d = reinterpret_cast<__m256i*>(dst + x);
        _mm256_storeu_si256(
            d, _mm256_max_epi16(_mm256_loadu_si256(d),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + x))));
    }
    // Takes the last n % 16 values, or none.
    MaxIntoRow(dst + x, v + x, n - x);
}
