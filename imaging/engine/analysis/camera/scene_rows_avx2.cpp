// The row sums of the scene features in AVX2: eight columns at a time in 32-bit lanes (integers
// only, so any order gives the same sums).
#include <immintrin.h>

#include "camera/scene_rows.h"

namespace qoro {
namespace {

// Adds up the eight 32-bit lanes by folding three times, halving the lanes that matter at each
// step: 8 to 4, 4 to 2, 2 to 1. The additions wrap modulo 2^32 and the total comes back unsigned,
// so the scalar tail can go on adding to it.
__attribute__((target("avx2"))) inline std::uint32_t LaneTotal(__m256i v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    // 0x4E swaps the two 64-bit halves, and 0xB1 below swaps the neighbours within each half, so
    // lane 0 ends up holding the whole total.
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(s));
}

}  // namespace

__attribute__((target("avx2"))) SceneRowSums SumSceneRow_AVX2(const std::uint8_t* values, int width,
                                                              const std::int32_t* byColumn,
                                                              const std::int32_t* byWeight,
                                                              std::uint32_t* evenHistogram,
                                                              std::uint32_t* oddHistogram) {
    int x = 0;
    // The counts are added to what the histograms already hold, so a caller can gather many rows
    // and merge the two afterwards. Width 5 counts the pairs (0, 1) and (2, 3) here and column 4
    // after the loop, which is an even column.
    for (; x + 1 < width; x += 2) {
        ++evenHistogram[values[x]];
        ++oddHistogram[values[x + 1]];
    }
    if (x < width) ++evenHistogram[values[x]];
    __m256i sums = _mm256_setzero_si256(), columns = sums, weights = sums;
    int i = 0;
    // The bound keeps the 8-byte load and both weight loads inside the row: width 20 takes two
    // rounds and leaves columns 16 to 19 to the scalar loop.
    for (; i + 8 <= width; i += 8) {
        // Zero extension keeps a byte of 255 at 255; sign extension would make it -1.
        const __m256i v =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(values + i)));
        sums = _mm256_add_epi32(sums, v);
        columns = _mm256_add_epi32(
            columns, _mm256_mullo_epi32(
                         v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(byColumn + i))));
        weights = _mm256_add_epi32(
            weights, _mm256_mullo_epi32(
                         v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(byWeight + i))));
    }
    std::uint32_t sum = LaneTotal(sums), column = LaneTotal(columns), weight = LaneTotal(weights);
    for (; i < width; ++i) {
        const std::uint32_t v = values[i];
        sum += v;
        column += v * static_cast<std::uint32_t>(byColumn[i]);
        weight += v * static_cast<std::uint32_t>(byWeight[i]);
    }
    return {static_cast<std::int32_t>(sum), static_cast<std::int32_t>(column),
            static_cast<std::int32_t>(weight)};
}

}  // namespace qoro
