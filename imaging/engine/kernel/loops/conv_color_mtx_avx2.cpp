// Eight pixels (24 samples) a step, three vectors of eight output samples each. Output sample n
// of the interleaved row takes input samples n - r .. n - r + 2 of its pixel (r = n mod 3), so it
// is the sum over d = -2..2 of W_d[n] x[n + d], with W_d[n] = k[r][r + d] where r + d lies in
// 0..2 and 0 elsewhere: five shifted loads of the row times weights that repeat every 24
// samples. A step reads one pixel on each side of its eight with weight 0 only, and loads all
// its samples before it stores, so a conversion in place stays correct. The row's first pixel
// and its last ones run the plain formula.
#include <immintrin.h>

#include <cstddef>

#include "kernel/loops/conv_color_mtx_loops.h"
#include "kernel/loops/conv_rows.h"

namespace {

struct Weights {
    __m256i w[3][5];    // [vector][d + 2]
    __m256i offset[3];  // per vector
};

__attribute__((target("avx2"))) void MakeWeights(const LinearMtx& m, Weights* out) {
    alignas(32) std::int32_t lanes[8];
    for (int v = 0; v < 3; ++v) {
        for (int d = -2; d <= 2; ++d) {
            for (int l = 0; l < 8; ++l) {
                const int n = 8 * v + l;
                const int r = n % 3;
                const int j = r + d;
                lanes[l] = j >= 0 && j <= 2 ? static_cast<std::int32_t>(m.k[r][j]) : 0;
            }
            out->w[v][d + 2] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
        }
        for (int l = 0; l < 8; ++l) lanes[l] = static_cast<std::int32_t>(m.offset[(8 * v + l) % 3]);
        out->offset[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
    }
}

template <bool DEEP>
__attribute__((target("avx2"))) inline __m256i Load8(const std::uint8_t* p) {
    if constexpr (DEEP)
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    else
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

template <bool DEEP>
__attribute__((target("avx2"))) inline void Store8(std::uint8_t* p, __m256i v) {
    const __m128i words =
        _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    if constexpr (DEEP)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), words);
    else
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words));
}

template <bool DEEP_IN, bool DEEP_OUT>
void PlainPixel(const std::uint8_t* in, std::uint8_t* out, const LinearMtx& m,
                std::int64_t outMax) {
    std::int64_t x[3];
    for (int i = 0; i < 3; ++i) x[i] = DEEP_IN ? LoadSample16(in + 2 * i) : in[i];
    for (int r = 0; r < 3; ++r) {
        const std::int32_t v = LinearMtxSample(m, r, x[0], x[1], x[2], outMax);
        if constexpr (DEEP_OUT)
            StoreSample16(out + 2 * r, static_cast<std::uint16_t>(v));
        else
            out[r] = static_cast<std::uint8_t>(v);
    }
}

template <bool DEEP_IN, bool DEEP_OUT>
__attribute__((target("avx2"))) int Linear(const void* src, void* dst, std::uint32_t width,
                                           std::uint32_t height, int outBits, int alignBytes,
                                           const LinearMtx* m) {
    constexpr std::size_t kIn = DEEP_IN ? 2 : 1;
    constexpr std::size_t kOut = DEEP_OUT ? 2 : 1;
    const std::size_t inStride = ConvRowBytes(width, 3, DEEP_IN ? 16 : 8, alignBytes);
    const std::size_t outStride = ConvRowBytes(width, 3, DEEP_OUT ? 16 : 8, alignBytes);
    const std::int64_t outMax = (std::int64_t{1} << outBits) - 1;
    Weights w;
    MakeWeights(*m, &w);
    const __m256i round = _mm256_set1_epi32(1 << (m->shift - 1));
    const __m128i shift = _mm_cvtsi32_si128(m->shift);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi32(static_cast<std::int32_t>(outMax));
    const std::uint8_t* inRow = static_cast<const std::uint8_t*>(src);
    std::uint8_t* outRow = static_cast<std::uint8_t*>(dst);
    for (std::uint32_t row = 0; row < height; ++row, inRow += inStride, outRow += outStride) {
        PlainPixel<DEEP_IN, DEEP_OUT>(inRow, outRow, *m, outMax);
        std::size_t p = 1;
        // The step's last load ends two samples past its eight pixels: one pixel must follow.
        for (; p + 9 <= width; p += 8) {
            const std::uint8_t* base = inRow + 3 * p * kIn;
            __m256i acc[3];
            for (int v = 0; v < 3; ++v) {
                acc[v] = round;
                for (int d = -2; d <= 2; ++d) {
                    const __m256i x =
                        Load8<DEEP_IN>(base + (8 * v + d) * static_cast<std::ptrdiff_t>(kIn));
                    acc[v] = _mm256_add_epi32(acc[v], _mm256_mullo_epi32(x, w.w[v][d + 2]));
                }
            }
            std::uint8_t* outBase = outRow + 3 * p * kOut;
            for (int v = 0; v < 3; ++v) {
                __m256i y = _mm256_add_epi32(_mm256_sra_epi32(acc[v], shift), w.offset[v]);
                y = _mm256_min_epi32(_mm256_max_epi32(y, zero), top);
                Store8<DEEP_OUT>(outBase + 8 * v * kOut, y);
            }
        }
        for (; p < width; ++p)
            PlainPixel<DEEP_IN, DEEP_OUT>(inRow + 3 * p * kIn, outRow + 3 * p * kOut, *m, outMax);
    }
    return 0;
}

}  // namespace

int ConvColorMtxLinear8To8_AVX2(const void* src, void* dst, std::uint32_t width,
                                std::uint32_t height, int outBits, int alignBytes,
                                const LinearMtx* matrix) {
    return Linear<false, false>(src, dst, width, height, outBits, alignBytes, matrix);
}
int ConvColorMtxLinear8To16_AVX2(const void* src, void* dst, std::uint32_t width,
                                 std::uint32_t height, int outBits, int alignBytes,
                                 const LinearMtx* matrix) {
    return Linear<false, true>(src, dst, width, height, outBits, alignBytes, matrix);
}
int ConvColorMtxLinear16To8_AVX2(const void* src, void* dst, std::uint32_t width,
                                 std::uint32_t height, int outBits, int alignBytes,
                                 const LinearMtx* matrix) {
    return Linear<true, false>(src, dst, width, height, outBits, alignBytes, matrix);
}
int ConvColorMtxLinear16To16_AVX2(const void* src, void* dst, std::uint32_t width,
                                  std::uint32_t height, int outBits, int alignBytes,
                                  const LinearMtx* matrix) {
    return Linear<true, true>(src, dst, width, height, outBits, alignBytes, matrix);
}
