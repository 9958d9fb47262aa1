// AVX2 twins of the 3D lookup-table loops: groups of eight pixels, the row's last pixels by the
// plain formula. Each pixel's weights are looked up and formed as in the plain loops; the
// products and sums of all output samples then run in vectors. 8-bit input multiplies its int16
// coefficient blocks by the int16 weight block with pairwise multiply-adds; deeper input
// multiplies its int32 blocks by int32 weights. Sums wrap exactly as the plain loops' do, so
// the bytes are the same.
#include <immintrin.h>

#include <type_traits>

#include "kernel/loops/conv_color3d_loops.h"
#include "kernel/loops/conv_color3d_pixel.h"

namespace {

constexpr int kGroup = 8;

// (acc + 2048) >> 12, clamped to 0..maxOut, for eight sums.
__attribute__((target("avx2"))) inline __m256i Finish(__m256i acc, __m256i maxOut) {
    acc = _mm256_srai_epi32(_mm256_add_epi32(acc, _mm256_set1_epi32(2048)), 12);
    return _mm256_min_epi32(_mm256_max_epi32(acc, _mm256_setzero_si256()), maxOut);
}

__attribute__((target("avx2"))) inline __m256i Pair(__m128i lo, __m128i hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// The eight sums of eight consecutive outputs (entries e .. e+7 of the group, entry = pixel x
// kOut + output sample), 8-bit input: two entries a multiply-add, each lane four pair sums.
template <int kOut>
__attribute__((target("avx2"))) inline __m256i Sums8(const std::int16_t* const cell[kGroup],
                                                     const __m128i weights[kGroup], int e) {
    __m256i m[4];
    for (int q = 0; q < 4; ++q) {
        const int e0 = e + 2 * q, e1 = e0 + 1;
        const int p0 = e0 / kOut, o0 = e0 % kOut, p1 = e1 / kOut, o1 = e1 % kOut;
        const __m256i coefs =
            Pair(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cell[p0] + 8 * o0)),
                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(cell[p1] + 8 * o1)));
        m[q] = _mm256_madd_epi16(coefs, Pair(weights[p0], weights[p1]));
    }
    // Lanes: low [e, e+2, e+4, e+6], high [e+1, e+3, e+5, e+7]; then into entry order.
    const __m256i h =
        _mm256_hadd_epi32(_mm256_hadd_epi32(m[0], m[1]), _mm256_hadd_epi32(m[2], m[3]));
    return _mm256_permutevar8x32_epi32(h, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// The same for deeper input: one entry a vector of eight products.
template <int kOut>
__attribute__((target("avx2"))) inline __m256i Sums16(const std::int32_t* const cell[kGroup],
                                                      const __m256i weights[kGroup], int e) {
    __m256i v[8];
    for (int r = 0; r < 8; ++r) {
        const int p = (e + r) / kOut, o = (e + r) % kOut;
        v[r] = _mm256_mullo_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cell[p] + 8 * o)), weights[p]);
    }
    const __m256i u0 =
        _mm256_hadd_epi32(_mm256_hadd_epi32(v[0], v[1]), _mm256_hadd_epi32(v[2], v[3]));
    const __m256i u1 =
        _mm256_hadd_epi32(_mm256_hadd_epi32(v[4], v[5]), _mm256_hadd_epi32(v[6], v[7]));
    // Lanes of u0: low [e .. e+3] first halves, high their second halves; u1 for e+4 .. e+7.
    return _mm256_add_epi32(_mm256_permute2x128_si256(u0, u1, 0x20),
                            _mm256_permute2x128_si256(u0, u1, 0x31));
}

template <typename In, typename Out, bool kDeep, int kOut>
__attribute__((target("avx2"))) int FastLoop(const ConvColor3DLoopArgs& a) {
    using Coef = std::conditional_t<kDeep, std::int32_t, std::int16_t>;
    const std::size_t inStride = ConvColor3DRowBytes(a.width, 3, a.inDepth, a.alignBytes);
    const std::size_t outStride = ConvColor3DRowBytes(a.width, kOut, a.outDepth, a.alignBytes);
    const std::uint32_t inMax = (1u << a.inDepth) - 1;
    const std::int32_t outMax = (1 << a.outDepth) - 1;
    const __m256i maxVec = _mm256_set1_epi32(outMax);
    const Coef* coefs = static_cast<const Coef*>(a.cellCoefs);
    for (std::uint32_t y = 0; y < a.height; ++y) {
        const In* s = lut3d::SourceRow<In>(a, inStride, y);
        Out* d = lut3d::DestRow<Out>(a, outStride, y);
        std::uint32_t x = 0;
        for (; x + kGroup <= a.width; x += kGroup, s += 3 * kGroup, d += kOut * kGroup) {
            // Every pixel of the group is read before any output is written (in place).
            const Coef* cell[kGroup];
            // Weight blocks C0..C7 order: 4096, w123, w12, w23, w13, f1, f2, f3.
            __m256i weights32[kGroup];
            __m128i weights16[kGroup];
            for (int p = 0; p < kGroup; ++p) {
                const lut3d::CellLookup<In, kDeep> look(a, s + 3 * p, inMax);
                const lut3d::Weights w(look.f);
                cell[p] = coefs + look.cell;
                if constexpr (kDeep)
                    weights32[p] =
                        _mm256_setr_epi32(4096, static_cast<int>(w.w123), static_cast<int>(w.w12),
                                          static_cast<int>(w.w23), static_cast<int>(w.w13),
                                          static_cast<int>(look.f[0]), static_cast<int>(look.f[1]),
                                          static_cast<int>(look.f[2]));
                else
                    weights16[p] =
                        _mm_setr_epi16(4096, static_cast<short>(w.w123), static_cast<short>(w.w12),
                                       static_cast<short>(w.w23), static_cast<short>(w.w13),
                                       static_cast<short>(look.f[0]), static_cast<short>(look.f[1]),
                                       static_cast<short>(look.f[2]));
            }
            alignas(32) std::int32_t out[kOut * kGroup];
            for (int e = 0; e < kOut * kGroup; e += 8) {
                __m256i sums;
                if constexpr (kDeep)
                    sums = Sums16<kOut>(cell, weights32, e);
                else
                    sums = Sums8<kOut>(cell, weights16, e);
                _mm256_store_si256(reinterpret_cast<__m256i*>(out + e), Finish(sums, maxVec));
            }
            for (int i = 0; i < kOut * kGroup; ++i) d[i] = static_cast<Out>(out[i]);
        }
        for (; x < a.width; ++x, s += 3, d += kOut)
            lut3d::ConvertPixel<In, Out, Coef, kDeep, kOut>(a, s, d, inMax, outMax);
    }
    return 0;
}

using U8 = std::uint8_t;
using U16 = std::uint16_t;

}  // namespace

int ConvColor3DLoop8To8_AVX2(const ConvColor3DLoopArgs& a) {
    return FastLoop<U8, U8, false, 3>(a);
}
int ConvColor3DLoop8To16_AVX2(const ConvColor3DLoopArgs& a) {
    return FastLoop<U8, U16, false, 3>(a);
}
int ConvColor3DLoop16To8_AVX2(const ConvColor3DLoopArgs& a) {
    return FastLoop<U16, U8, true, 3>(a);
}
int ConvColor3DLoop16To16_AVX2(const ConvColor3DLoopArgs& a) {
    return FastLoop<U16, U16, true, 3>(a);
}
int ConvColor3DLoop8To8Ch4_AVX2(const ConvColor3DLoopArgs& a) {
    return FastLoop<U8, U8, false, 4>(a);
}
int ConvColor3DLoop8To16Ch4_AVX2(const ConvColor3DLoopArgs& a) {
    return FastLoop<U8, U16, false, 4>(a);
}
int ConvColor3DLoop16To8Ch4_AVX2(const ConvColor3DLoopArgs& a) {
    return FastLoop<U16, U8, true, 4>(a);
}
int ConvColor3DLoop16To16Ch4_AVX2(const ConvColor3DLoopArgs& a) {
    return FastLoop<U16, U16, true, 4>(a);
}
