/*
 * Converts 16 pixels a step between packed RGB bytes and three 16-bit planes, then passes the
 * remaining 0 to 15 pixels to the plain functions. The forward path splits the bytes by colour and
 * works in 16-bit lanes; the way back widens to 32 bits, packs down with saturation and joins the
 * colours again. Results have to match the plain loops bit for bit, since one run of pixels can be
 * served by both.
 */
#include <immintrin.h>

#include "kernel/loops/rgb_planes.h"
#include "kernel/loops/rgb_shuffle_avx2.h"

namespace {

// 16 values in order from two vectors of eight 32-bit values, saturated to 16 bits.
__attribute__((target("avx2"))) inline __m256i Pack16(__m256i lo, __m256i hi) {
    // The pack works within each 128-bit half and leaves the quarters as lo, hi, lo, hi; 0xD8
    // picks quarters 0, 2, 1, 3 to restore the order.
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
}

// 16 bytes in order from 16 values, saturated to 0..255.
__attribute__((target("avx2"))) inline __m128i PackBytes(__m256i v) {
    return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

__attribute__((target("avx2"))) inline __m256i Splat16(int v) {
    return _mm256_set1_epi16(static_cast<std::int16_t>(v));
}

// Eight values from p widened to 32 bits.
__attribute__((target("avx2"))) inline __m256i Widen(const std::int16_t* p) {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

}  // namespace

// Sixteen pixels a step in 16-bit lanes: every sum of the plain loop lies within 16 bits
// (the luminance sum as unsigned, the chroma sums as signed), so the wrapping lanes are exact.
__attribute__((target("avx2"))) void RgbToPlanes_AVX2(const std::uint8_t* src, std::size_t count,
                                                      std::int16_t* y, std::int16_t* c1,
                                                      std::int16_t* c2, int offset) {
    const __m256i off = _mm256_set1_epi16(static_cast<std::int16_t>(offset));
    std::size_t i = 0;
    // A step runs only with 16 whole pixels left, so the 48-byte load and the three 16-value
    // stores stay within count.
    for (; i + 16 <= count; i += 16, src += 48) {
        __m128i s[3];
        rgb_shuffle::Split(rgb_shuffle::kSplit8, src, s);
        const __m256i R = _mm256_cvtepu8_epi16(s[0]), G = _mm256_cvtepu8_epi16(s[1]),
                      B = _mm256_cvtepu8_epi16(s[2]);
        // White reaches 65280, which is negative as a signed lane but right as an unsigned one.
        const __m256i luma = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(R, Splat16(77)),
                                                               _mm256_mullo_epi16(G, Splat16(150))),
                                              _mm256_mullo_epi16(B, Splat16(29)));
        // Subtracting in this order keeps even the partial sums within -32640..32640; the shift by
        // 7 is the factor 128.
        const __m256i red = _mm256_sub_epi16(
            _mm256_sub_epi16(_mm256_slli_epi16(R, 7), _mm256_mullo_epi16(G, Splat16(107))),
            _mm256_mullo_epi16(B, Splat16(21)));
        const __m256i blue = _mm256_sub_epi16(
            _mm256_sub_epi16(_mm256_slli_epi16(B, 7), _mm256_mullo_epi16(R, Splat16(43))),
            _mm256_mullo_epi16(G, Splat16(85)));
        // The luminance shift must be logical: an arithmetic one would turn 65280 into -4 instead
        // of 1020. The chroma sums are signed and need the arithmetic shift.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + i), _mm256_srli_epi16(luma, 6));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(c1 + i),
                            _mm256_add_epi16(_mm256_srai_epi16(red, 6), off));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(c2 + i),
                            _mm256_add_epi16(_mm256_srai_epi16(blue, 6), off));
    }
    // src has moved along with the loop but the planes have not, hence + i on them alone. A count
    // below 16 is handled entirely here.
    RgbToPlanes(src, count - i, y + i, c1 + i, c2 + i, offset);
}

// Sixteen pixels a step, the sums in 32-bit lanes as in the plain loop.
__attribute__((target("avx2"))) void PlanesToRgb_AVX2(const std::int16_t* y, const std::int16_t* c1,
                                                      const std::int16_t* c2, std::size_t count,
                                                      std::uint8_t* dst, int offset) {
    // The rounding 512 is added once into Y below and so reaches all three colours.
    const __m256i off = _mm256_set1_epi32(offset), round = _mm256_set1_epi32(512);
    const __m256i k359 = _mm256_set1_epi32(359), k88 = _mm256_set1_epi32(88),
                  k183 = _mm256_set1_epi32(183), k454 = _mm256_set1_epi32(454);
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16, dst += 48) {
        __m256i out[3][2];
        // Each half handles eight of the 16 pixels, because a register holds eight 32-bit sums; h
        // = 1 starts at pixel i + 8.
        for (int h = 0; h < 2; ++h) {
            const std::size_t at = i + 8 * static_cast<std::size_t>(h);
            const __m256i Y = _mm256_add_epi32(_mm256_slli_epi32(Widen(y + at), 8), round);
            const __m256i r = _mm256_sub_epi32(Widen(c1 + at), off);
            const __m256i b = _mm256_sub_epi32(Widen(c2 + at), off);
            out[0][h] = _mm256_srai_epi32(_mm256_add_epi32(Y, _mm256_mullo_epi32(k359, r)), 10);
            out[1][h] =
                _mm256_srai_epi32(_mm256_sub_epi32(_mm256_sub_epi32(Y, _mm256_mullo_epi32(k88, b)),
                                                   _mm256_mullo_epi32(k183, r)),
                                  10);
            out[2][h] = _mm256_srai_epi32(_mm256_add_epi32(Y, _mm256_mullo_epi32(k454, b)), 10);
        }
        __m128i s[3];
        // Saturating twice equals the plain clamp: a value beyond 16 bits stops at the limit on
        // its own side, and the byte pack then takes it to 0 or 255.
        for (int c = 0; c < 3; ++c) s[c] = PackBytes(Pack16(out[c][0], out[c][1]));
        rgb_shuffle::Join(rgb_shuffle::kJoin8, s, dst);
    }
    PlanesToRgb(y + i, c1 + i, c2 + i, count - i, dst, offset);
}
