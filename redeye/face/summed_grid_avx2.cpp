// Set B's code indices at the sixteen windows of a grid row at once: a point's values at the
// row's windows are one or two loads from its summed plane (every second value, each value, or
// each value twice, by the feature's level), and a value's quantisation is the count of the steps
// it reaches. And the scores of a grid chunk's candidates, eight at a time.
#include <immintrin.h>

#include <cstring>

#include "face/cascade_core.h"

namespace irisweep::cascade {
namespace {

// Minus the quantised value: each step reached gives -1. Written out, the steps stay in
// registers.
struct Steps {
    __m256i below[7];
};

__attribute__((target("avx2"), always_inline)) inline __m256i Quantised(__m256i sum,
                                                                        const Steps& s) {
    const __m256i r0 =
        _mm256_add_epi16(_mm256_cmpgt_epi16(sum, s.below[0]), _mm256_cmpgt_epi16(sum, s.below[1]));
    const __m256i r1 =
        _mm256_add_epi16(_mm256_cmpgt_epi16(sum, s.below[2]), _mm256_cmpgt_epi16(sum, s.below[3]));
    const __m256i r2 =
        _mm256_add_epi16(_mm256_cmpgt_epi16(sum, s.below[4]), _mm256_cmpgt_epi16(sum, s.below[5]));
    return _mm256_add_epi16(_mm256_add_epi16(r0, r1),
                            _mm256_add_epi16(r2, _mm256_cmpgt_epi16(sum, s.below[6])));
}

__attribute__((target("avx2"), always_inline)) inline __m256i Load256(const std::int16_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

__attribute__((target("avx2"), always_inline)) inline __m128i Load128(const std::int16_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// The values of a point at the sixteen windows of a grid row, the first window's at at.
template <GridSpread Spread>
__attribute__((target("avx2"), always_inline)) inline __m256i Load(const std::int16_t* at) {
    if constexpr (Spread == GridSpread::kSideBySide) {
        return Load256(at);
    } else if constexpr (Spread == GridSpread::kEverySecond) {
        // Values at at + 0, 2, ..., 30: the low halves of the 32-bit pairs (the values are not
        // negative, so the packing keeps them), put back in order across the two 128-bit lanes.
        const __m256i low = _mm256_set1_epi32(0xFFFF);
        const __m256i evens = _mm256_packus_epi32(_mm256_and_si256(Load256(at), low),
                                                  _mm256_and_si256(Load256(at + 16), low));
        return _mm256_permute4x64_epi64(evens, 0xD8);
    } else {
        // Values at at + 0, 0, 1, 1, ..., 7, 7, or shifted at + 0, 1, 1, 2, 2, ..., 7, 7, 8.
        const __m128i first = Load128(at), second = Load128(at + 8);
        __m128i lower = _mm_unpacklo_epi16(first, first), upper = _mm_unpackhi_epi16(first, first);
        if constexpr (Spread == GridSpread::kTwoByTwoShifted) {
            const __m128i next = _mm_unpacklo_epi16(second, second);
            lower = _mm_alignr_epi8(upper, lower, 2);
            upper = _mm_alignr_epi8(next, upper, 2);
        }
        return _mm256_set_m128i(upper, lower);
    }
}

// The index from the three negative counts: minus a's by 64, b's by 8 and c's.
__attribute__((target("avx2"), always_inline)) inline __m256i Index(__m256i a, __m256i b, __m256i c,
                                                                    const Steps& s) {
    const __m256i negative =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(Quantised(a, s), 6),
                                          _mm256_slli_epi16(Quantised(b, s), 3)),
                         Quantised(c, s));
    return _mm256_sub_epi16(_mm256_setzero_si256(), negative);
}

template <GridSpread Spread>
__attribute__((target("avx2"))) void GridIndices(const std::int16_t* const base[6],
                                                 const std::int32_t* rowOffsets, std::int32_t rows,
                                                 std::int32_t columns, bool centred, const Steps& s,
                                                 std::int16_t* out) {
    const std::int16_t *p0 = base[0], *p1 = base[1], *p2 = base[2], *p3 = base[3], *p4 = base[4],
                       *p5 = base[5];
    for (std::int32_t r = 0; r < rows; ++r, out += columns) {
        const std::ptrdiff_t at = rowOffsets[r];
        __m256i index;
        if (centred) {
            const __m256i v1 = Load<Spread>(p1 + at), v3 = Load<Spread>(p3 + at),
                          centre = Load<Spread>(p0 + at), other = Load<Spread>(p5 + at),
                          twice = _mm256_add_epi16(centre, centre);
            index = Index(
                _mm256_sub_epi16(_mm256_add_epi16(v1, Load<Spread>(p2 + at)), twice),
                _mm256_sub_epi16(_mm256_add_epi16(v3, Load<Spread>(p4 + at)), twice),
                _mm256_sub_epi16(_mm256_add_epi16(v1, v3), _mm256_add_epi16(other, other)), s);
        } else {
            index = Index(_mm256_sub_epi16(Load<Spread>(p0 + at), Load<Spread>(p1 + at)),
                          _mm256_sub_epi16(Load<Spread>(p2 + at), Load<Spread>(p3 + at)),
                          _mm256_sub_epi16(Load<Spread>(p4 + at), Load<Spread>(p5 + at)), s);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), index);
    }
}

}  // namespace

__attribute__((target("avx2"))) void SummedGridIndices_AVX2(const std::int16_t* const base[6],
                                                            const std::int32_t* rowOffsets,
                                                            std::int32_t rows, std::int32_t columns,
                                                            GridSpread spread, bool centred,
                                                            const std::int16_t (*below)[kGridLanes],
                                                            std::int16_t* out) {
    Steps s;
    for (int k = 0; k < 7; ++k)
        s.below[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(below[k]));
    switch (spread) {
        case GridSpread::kEverySecond:
            return GridIndices<GridSpread::kEverySecond>(base, rowOffsets, rows, columns, centred,
                                                         s, out);
        case GridSpread::kSideBySide:
            return GridIndices<GridSpread::kSideBySide>(base, rowOffsets, rows, columns, centred, s,
                                                        out);
        case GridSpread::kTwoByTwo:
            return GridIndices<GridSpread::kTwoByTwo>(base, rowOffsets, rows, columns, centred, s,
                                                      out);
        case GridSpread::kTwoByTwoShifted:
            return GridIndices<GridSpread::kTwoByTwoShifted>(base, rowOffsets, rows, columns,
                                                             centred, s, out);
    }
}

__attribute__((target("avx2"))) std::int32_t StepGridFeature_AVX2(
    const std::int8_t* lut, std::int32_t threshold, const std::int16_t* indices, std::int32_t m,
    std::int32_t* scores, std::int32_t* live) {
    const std::int32_t rounded = (m + 7) / 8 * 8;
    std::int32_t values[kSummedChunk + 8];
    for (std::int32_t j = 0; j < m; ++j) values[j] = lut[kFaceCodeTable[indices[j]]];
    for (std::int32_t j = m; j < rounded; ++j) values[j] = 0;
    const __m256i below = _mm256_set1_epi32(threshold - 1);
    const __m256i ceiling = _mm256_set1_epi32(kScoreCeiling);
    std::int32_t count = 0;
    for (std::int32_t j = 0; j < rounded; j += 8) {
        auto* at = reinterpret_cast<__m256i*>(scores + j);
        auto* flags = reinterpret_cast<__m256i*>(live + j);
        const __m256i score =
            _mm256_add_epi32(_mm256_loadu_si256(at),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + j)));
        const __m256i standing =
            _mm256_and_si256(_mm256_loadu_si256(flags), _mm256_cmpgt_epi32(score, below));
        _mm256_storeu_si256(flags, standing);
        _mm256_storeu_si256(at, _mm256_min_epi32(score, ceiling));
        count += __builtin_popcount(
            static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(standing))));
    }
    return count;
}

__attribute__((target("avx2"))) void PlacePoints_AVX2(const std::uint8_t* record,
                                                      std::int32_t stride,
                                                      const std::int16_t* plane,
                                                      const std::int16_t* at[6]) {
    // The twelve bytes read as eight and four (a record's thirteenth byte is its level, and the
    // last record of a table has nothing after it), widened to (x, y) pairs of 16 bits and
    // multiplied by (1, stride) and added pairwise: the six offsets, then the places in bytes.
    std::int32_t tail;
    std::memcpy(&tail, record + 8, sizeof tail);
    const __m128i bytes = _mm_unpacklo_epi64(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(record)), _mm_cvtsi32_si128(tail));
    const __m256i offsets =
        _mm256_madd_epi16(_mm256_cvtepu8_epi16(bytes), _mm256_set1_epi32((stride << 16) | 1));
    const __m256i base = _mm256_set1_epi64x(reinterpret_cast<std::intptr_t>(plane));
    const __m256i first = _mm256_add_epi64(
        base, _mm256_slli_epi64(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(offsets)), 1));
    const __m256i second = _mm256_add_epi64(
        base, _mm256_slli_epi64(_mm256_cvtepu32_epi64(_mm256_extracti128_si256(offsets, 1)), 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 4), _mm256_castsi256_si128(second));
}

namespace {

__attribute__((target("avx2"), always_inline)) inline __m256i Widened(const std::uint8_t* at) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}

}  // namespace

__attribute__((target("avx2"))) void WidenSamples_AVX2(const std::uint8_t* s, std::int32_t n,
                                                       std::int16_t* out) {
    std::int32_t i = 0;
    for (; i + 16 <= n; i += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), Widened(s + i));
    for (; i < n; ++i) out[i] = s[i];
}

__attribute__((target("avx2"))) void SumThree_AVX2(const std::uint8_t* s, std::int32_t step,
                                                   std::int32_t first, std::int32_t end,
                                                   std::int16_t* sum) {
    std::int32_t i = first;
    for (; i + 16 <= end; i += 16)
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(sum + i),
            _mm256_add_epi16(_mm256_add_epi16(Widened(s + i - step), Widened(s + i)),
                             Widened(s + i + step)));
    for (; i < end; ++i) sum[i] = static_cast<std::int16_t>(s[i - step] + s[i] + s[i + step]);
}

}  // namespace irisweep::cascade
