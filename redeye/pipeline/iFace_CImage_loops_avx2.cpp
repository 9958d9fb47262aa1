/*
 * Runs the widening and clamping loops on whole AVX2 vectors and passes the remaining samples to
 * the scalar twins, so n may be anything, including 0. The clamping functions share two helpers,
 * which clamp in 32-bit lanes and then narrow to words in sample order. Each function carries its
 * own avx2 target attribute, and the loads and stores are the unaligned forms, so callers need not
 * align their buffers.
 */
#include <immintrin.h>

#include "iFace_CImage_loops.h"

namespace irisweep {

namespace {

// The comparisons are signed, so negative samples become 0 before any narrowing takes place.
__attribute__((target("avx2"))) inline __m256i ClampLanes(const std::int32_t* p, __m256i limit) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), limit);
}

// Sixteen clamped samples as sixteen words in order (every lane already within 0..65535).
__attribute__((target("avx2"))) inline __m256i ClampedWords(const std::int32_t* p, __m256i limit) {
    // The pack works within 128-bit halves and leaves samples 0-3, 8-11, 4-7, 12-15; 0xD8 picks
    // quadwords 0, 2, 1, 3, which restores the order 0 to 15.
    const __m256i packed = _mm256_packus_epi32(ClampLanes(p, limit), ClampLanes(p + 8, limit));
    return _mm256_permute4x64_epi64(packed, 0xD8);
}

}  // namespace

__attribute__((target("avx2"))) void WidenBytes_AVX2(const std::uint8_t* raw, std::int32_t* samples,
                                                     std::size_t n) {
    std::size_t i = 0;
    // Sixteen bytes a load, widened eight at a time.
    for (; i + 16 <= n; i += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(samples + i), _mm256_cvtepu8_epi32(b));
        // The widening reads only the low eight bytes, so the upper eight are shifted down first.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(samples + i + 8),
                            _mm256_cvtepu8_epi32(_mm_srli_si128(b, 8)));
    }
    for (; i + 8 <= n; i += 8) {
        // Loads just eight bytes, so nothing past the last sample is read.
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(raw + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(samples + i), _mm256_cvtepu8_epi32(b));
    }
    WidenBytes(raw + i, samples + i, n - i);
}

__attribute__((target("avx2"))) void WidenWords_AVX2(const std::uint8_t* raw, std::int32_t* samples,
                                                     std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + 2 * i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(samples + i), _mm256_cvtepu16_epi32(w));
    }
    WidenWords(raw + 2 * i, samples + i, n - i);
}

__attribute__((target("avx2"))) void ClampToBytes_AVX2(const std::int32_t* samples,
                                                       std::uint8_t* raw, std::int32_t limit,
                                                       std::size_t n) {
    // The vector pack saturates while the scalar store truncates: with limit 1000 a sample of 600
    // would give 255 here but 88 there. Larger limits therefore take the scalar loop.
    if (limit > 255) return ClampToBytes(samples, raw, limit, n);
    const __m256i lim = _mm256_set1_epi32(limit);
    std::size_t i = 0;
    // Thirty-two samples a store: two vectors of sixteen words packed to bytes.
    for (; i + 32 <= n; i += 32) {
        // This pack also interleaves the 128-bit halves, hence the second permute before the
        // store.
        const __m256i bytes = _mm256_packus_epi16(ClampedWords(samples + i, lim),
                                                  ClampedWords(samples + i + 16, lim));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(raw + i),
                            _mm256_permute4x64_epi64(bytes, 0xD8));
    }
    for (; i + 16 <= n; i += 16) {
        const __m256i words = ClampedWords(samples + i, lim);
        const __m128i bytes =
            _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(raw + i), bytes);
    }
    // For n = 55 the loops above take 32 and 16 samples, and the last 7 are done here.
    ClampToBytes(samples + i, raw + i, limit, n - i);
}

__attribute__((target("avx2"))) void ClampToWords_AVX2(const std::int32_t* samples,
                                                       std::uint8_t* raw, std::int32_t limit,
                                                       std::size_t n) {
    // Same reason as for bytes: above 65535 the word pack would saturate where the scalar store
    // keeps the low 16 bits.
    if (limit > 65535) return ClampToWords(samples, raw, limit, n);
    const __m256i lim = _mm256_set1_epi32(limit);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(raw + 2 * i),
                            ClampedWords(samples + i, lim));
    ClampToWords(samples + i, raw + 2 * i, limit, n - i);
}

}  // namespace irisweep
