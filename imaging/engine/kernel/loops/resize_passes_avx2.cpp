#include "kernel/loops/resize_passes_avx2.h"

#include <immintrin.h>

#include "kernel/loops/resize_passes.h"

namespace {

constexpr int kMaxTaps = 16;

// The plain formula for one sample (the row's tail).
template <typename O, typename R>
O FinishOne(const R* const* rows, const std::int16_t* w, int taps, int s, std::int32_t maxValue) {
    std::uint32_t acc = 0;
    for (int k = 0; k < taps; ++k)
        acc += static_cast<std::uint32_t>(w[k]) *
               static_cast<std::uint32_t>(static_cast<std::int32_t>(rows[k][s]));
    const std::int32_t t = static_cast<std::int32_t>(acc + 8192u);
    if (t < 0) return 0;
    const std::int32_t v = t >> 14;
    return static_cast<O>(v < maxValue ? v : maxValue);
}

}  // namespace

__attribute__((target("avx2"))) void ResizeRowV8_Taps_AVX2(std::uint8_t* out, int dstW,
                                                           const std::int16_t* ring, int position,
                                                           int firstSlot,
                                                           const std::int16_t* weights,
                                                           int channels, int taps) {
    const std::ptrdiff_t pitch = ResizeRingPitch(dstW, channels, 2) / 2;
    const std::int16_t* w = weights + static_cast<std::ptrdiff_t>(position) * taps;
    const std::int16_t* rows[kMaxTaps + 1];
    for (int k = 0; k < taps; ++k) rows[k] = ring + ((firstSlot + k) % taps) * pitch;
    // Rows are taken in pairs with their two weights; an odd last row pairs with weight 0.
    const int pairs = (taps + 1) / 2;
    __m256i pairWeights[kMaxTaps / 2];
    for (int p = 0; p < pairs; ++p) {
        const int a = w[2 * p];
        const int b = 2 * p + 1 < taps ? w[2 * p + 1] : 0;
        pairWeights[p] = _mm256_set1_epi32(
            static_cast<int>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(b)) << 16) |
                             static_cast<std::uint16_t>(a)));
    }
    const __m256i zero = _mm256_setzero_si256();
    const __m256i round = _mm256_set1_epi32(8192);
    const int samples = dstW * channels;
    int s = 0;
    for (; s + 16 <= samples; s += 16) {
        __m256i lo = zero, hi = zero;
        for (int p = 0; p < pairs; ++p) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * p] + s));
            const __m256i b =
                2 * p + 1 < taps
                    ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * p + 1] + s))
                    : zero;
            lo = _mm256_add_epi32(lo,
                                  _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pairWeights[p]));
            hi = _mm256_add_epi32(hi,
                                  _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pairWeights[p]));
        }
        lo = _mm256_srai_epi32(_mm256_add_epi32(lo, round), 14);
        hi = _mm256_srai_epi32(_mm256_add_epi32(hi, round), 14);
        // Signed saturation to 16 bits, then unsigned to bytes: the clamp to 0..255.
        const __m256i words = _mm256_packs_epi32(lo, hi);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + s), _mm256_castsi256_si128(bytes));
    }
    for (; s < samples; ++s) out[s] = FinishOne<std::uint8_t>(rows, w, taps, s, 255);
}

__attribute__((target("avx2"))) void ResizeRowV16_Taps_AVX2(std::uint16_t* out, int dstW,
                                                            const std::int32_t* ring, int position,
                                                            int firstSlot,
                                                            const std::int16_t* weights,
                                                            int channels, int bits, int taps) {
    const std::ptrdiff_t pitch = ResizeRingPitch(dstW, channels, 4) / 4;
    const std::int16_t* w = weights + static_cast<std::ptrdiff_t>(position) * taps;
    const std::int32_t* rows[kMaxTaps];
    __m256i tapWeights[kMaxTaps];
    for (int k = 0; k < taps; ++k) {
        rows[k] = ring + ((firstSlot + k) % taps) * pitch;
        tapWeights[k] = _mm256_set1_epi32(w[k]);
    }
    const std::int32_t maxValue = (1 << bits) - 1;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i round = _mm256_set1_epi32(8192);
    const __m256i top = _mm256_set1_epi32(maxValue);
    const int samples = dstW * channels;
    int s = 0;
    for (; s + 8 <= samples; s += 8) {
        __m256i acc = zero;
        for (int k = 0; k < taps; ++k)
            acc = _mm256_add_epi32(
                acc, _mm256_mullo_epi32(
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + s)),
                         tapWeights[k]));
        __m256i v = _mm256_srai_epi32(_mm256_add_epi32(acc, round), 14);
        v = _mm256_min_epi32(_mm256_max_epi32(v, zero), top);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + s), _mm256_castsi256_si128(packed));
    }
    for (; s < samples; ++s) out[s] = FinishOne<std::uint16_t>(rows, w, taps, s, maxValue);
}
