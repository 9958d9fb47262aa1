/*
 * Computes the 1, 2, 1 and 1, 4, 6, 4, 1 averages and the generic vertical sum on 16 luminance
 * samples at once. Whole vectors run while they fit in the row and scalar code finishes the rest,
 * so nothing past width is touched. The target attribute enables AVX2 for these functions alone,
 * so a caller must confirm processor support first, as the dispatchers in yusm_rows.cpp do.
 */
#include "kernel/loops/yusm_rows_avx2.h"

#include <immintrin.h>

namespace {

// Unaligned, because the horizontal step loads at i - 1, i and i + 1, which cannot all lie on a
// 32-byte boundary.
inline __attribute__((target("avx2"))) __m256i Load(const std::int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline __attribute__((target("avx2"))) void Store(std::int16_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

}  // namespace

__attribute__((target("avx2"))) int FilterYRowH_Tap3_AVX2(const std::int16_t* in, std::int16_t* out,
                                                          int width) {
    if (width < 2) {
        if (width == 1) out[0] = in[0];
        return 0;
    }
    out[0] = static_cast<std::int16_t>(((in[0] + in[1]) * 2) >> 2);
    int i = 1;
    // Lanes add as unsigned 16-bit values: with inputs up to 16383 the sum stays below 65536.
    for (; i + 16 <= width - 1; i += 16) {
        // The load of c reaches in[i + 16], hence the bound of width - 1. With width 20 one vector
        // covers pixels 1 to 16, the scalar loop 17 and 18, and the end formula 19.
        const __m256i a = Load(in + i - 1), b = Load(in + i), c = Load(in + i + 1);
        const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(a, c), _mm256_add_epi16(b, b));
        // The shift has to be logical: 65532 is -4 as a signed lane, and an arithmetic shift would
        // turn it into -1 instead of 16383.
        Store(out + i, _mm256_srli_epi16(sum, 2));
    }
    for (; i < width - 1; ++i)
        out[i] = static_cast<std::int16_t>((in[i - 1] + 2 * in[i] + in[i + 1]) >> 2);
    out[width - 1] = static_cast<std::int16_t>(((in[width - 2] + in[width - 1]) * 2) >> 2);
    return 0;
}

__attribute__((target("avx2"))) int FilterYRowsV_Tap3_AVX2(const std::int16_t* const* rows,
                                                           std::int16_t* out, int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i a = Load(rows[0] + x), b = Load(rows[1] + x), c = Load(rows[2] + x);
        const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(a, c), _mm256_add_epi16(b, b));
        Store(out + x, _mm256_srli_epi16(sum, 2));
    }
    for (; x < width; ++x)
        out[x] = static_cast<std::int16_t>((rows[0][x] + 2 * rows[1][x] + rows[2][x]) >> 2);
    return 0;
}

__attribute__((target("avx2"))) int FilterYRowsV_Tap5_AVX2(const std::int16_t* const* rows,
                                                           std::int16_t* out, int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i r0 = Load(rows[0] + x), r1 = Load(rows[1] + x), r2 = Load(rows[2] + x);
        const __m256i r3 = Load(rows[3] + x), r4 = Load(rows[4] + x);
        const __m256i outer = _mm256_add_epi16(r0, r4);
        // Shifts and adds stand in for the factors 4 and 6. With inputs of 4095 the full sum is 16
        // * 4095 = 65520; 13-bit inputs could wrap the lane.
        const __m256i inner = _mm256_slli_epi16(_mm256_add_epi16(r1, r3), 2);
        const __m256i centre = _mm256_add_epi16(_mm256_slli_epi16(r2, 2), _mm256_add_epi16(r2, r2));
        const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(outer, inner), centre);
        Store(out + x, _mm256_srli_epi16(sum, 4));
    }
    for (; x < width; ++x)
        out[x] = static_cast<std::int16_t>(
            (rows[0][x] + 4 * rows[1][x] + 6 * rows[2][x] + 4 * rows[3][x] + rows[4][x]) >> 4);
    return 0;
}

__attribute__((target("avx2"))) int FilterYRowsV_TapN_AVX2(const std::int16_t* const* rows,
                                                           std::int16_t* out, int width, int M,
                                                           const std::int16_t* mask,
                                                           std::int32_t top,
                                                           std::int32_t* /*accumulator*/) {
    // Rows are taken in pairs with their two coefficients; an odd last row pairs with 0.
    const int pairs = (M + 1) / 2;
    // Room for 32 pairs, so M may be at most 64, the same limit as the row array in FilterYRowsV.
    __m256i weights[32];
    for (int p = 0; p < pairs; ++p) {
        const int a = mask[2 * p];
        const int b = 2 * p + 1 < M ? mask[2 * p + 1] : 0;
        // The first coefficient takes the low half, matching the order the unpacks give the
        // samples. Going through uint16 stops a negative a from filling the upper half: -8 and 144
        // give 0x0090FFF8.
        weights[p] = _mm256_set1_epi32(
            static_cast<int>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(b)) << 16) |
                             static_cast<std::uint16_t>(a)));
    }
    const __m256i zero = _mm256_setzero_si256();
    const __m256i topV = _mm256_set1_epi32(top);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m256i lo = zero, hi = zero;
        for (int p = 0; p < pairs; ++p) {
            const __m256i a = Load(rows[2 * p] + x);
            const __m256i b = 2 * p + 1 < M ? Load(rows[2 * p + 1] + x) : zero;
            // Each 32-bit lane gains a times its coefficient plus b times its own, and the
            // additions wrap modulo 2^32.
            lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), weights[p]));
            hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), weights[p]));
        }
        // Raising to 0 before the shift and capping after it gives the same value as the three-way
        // choice in the scalar tail.
        lo = _mm256_min_epi32(_mm256_srai_epi32(_mm256_max_epi32(lo, zero), 7), topV);
        hi = _mm256_min_epi32(_mm256_srai_epi32(_mm256_max_epi32(hi, zero), 7), topV);
        // The unpacks split each 128-bit half; packing the halves back restores the order.
        Store(out + x, _mm256_packs_epi32(lo, hi));
    }
    for (; x < width; ++x) {
        std::uint32_t acc = 0;
        // Both factors are sign-extended before the unsigned multiply, so the low 32 bits equal
        // those of the signed product.
        for (int j = 0; j < M; ++j)
            acc += static_cast<std::uint32_t>(mask[j]) *
                   static_cast<std::uint32_t>(static_cast<std::int32_t>(rows[j][x]));
        const std::int32_t v = static_cast<std::int32_t>(acc);
        out[x] = static_cast<std::int16_t>(v < 0 ? 0 : v >= top * 128 ? top : v >> 7);
    }
    return 0;
}
