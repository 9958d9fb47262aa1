// AVX2 twins of the 3D lookup-table loops: groups of eight pixels, the row's last pixels by the
// plain formula. For a group the cells and fractions are looked up as in the plain loops; the
// weights of all eight pixels are then formed in one vector and turned into one weight block per
// pixel (4096, w123, w12, w23, w13, f1, f2, f3: the order of C0..C7). 8-bit input multiplies its
// int16 coefficient blocks by the int16 weight blocks with pairwise multiply-adds; deeper input
// multiplies its int32 blocks by int32 weights. Sums wrap exactly as the plain loops' 32-bit sums
// do, and the clamps are the same, so the bytes are the same.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "kernel/loops/conv_color3d_loops.h"
#include "kernel/loops/conv_color3d_pixel.h"

namespace {

constexpr int kGroup = 8;

#define LUT3D_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Byte shuffles that run within each 128-bit lane, the same pattern in both lanes.
struct LaneMask {
    alignas(32) std::int8_t b[32];
};
template <typename F>
constexpr LaneMask MakeMask(F byteFor) {
    LaneMask m{};
    for (int j = 0; j < 16; ++j) m.b[j] = m.b[j + 16] = static_cast<std::int8_t>(byteFor(j));
    return m;
}
// Bytes [o0 q0..q3, o1 q0..q3, o2 ..., o3 ...] of a lane into pixel order, kOut samples a pixel.
constexpr LaneMask kBytes3 = MakeMask([](int j) { return j < 12 ? 4 * (j % 3) + j / 3 : 0x80; });
constexpr LaneMask kBytes4 = MakeMask([](int j) { return 4 * (j % 4) + j / 4; });
// 16-bit samples, three a pixel: words [a0..a3 b0..b3] and [c0..c3 c0..c3] of a lane into
// a0 b0 c0 a1 b1 c1 a2 b2 (first) and c2 a3 b3 c3 (second).
template <bool kFromAB, bool kSecond>
constexpr LaneMask Words3() {
    return MakeMask([](int j) {
        const int word = j / 2 + (kSecond ? 8 : 0);
        if (kSecond && word >= 12) return 0x80;
        const int pixel = word / 3, sample = word % 3;
        if ((sample < 2) != kFromAB) return 0x80;
        const int from = kFromAB ? 4 * sample + pixel : pixel;
        return 2 * from + (j & 1);
    });
}
constexpr LaneMask kWords3AB1 = Words3<true, false>(), kWords3C1 = Words3<false, false>();
constexpr LaneMask kWords3AB2 = Words3<true, true>(), kWords3C2 = Words3<false, true>();

LUT3D_AVX2 __m256i Load(const LaneMask& m) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(m.b));
}

// (acc + 2048) >> 12, clamped to 0..maxOut.
LUT3D_AVX2 __m256i Finish(__m256i acc, __m256i maxOut) {
    acc = _mm256_srai_epi32(_mm256_add_epi32(acc, _mm256_set1_epi32(2048)), 12);
    return _mm256_min_epi32(_mm256_max_epi32(acc, _mm256_setzero_si256()), maxOut);
}

// The group's weights, one lane a pixel.
struct GroupWeights {
    __m256i f1, f2, f3, w12, w23, w13, w123;
};
LUT3D_AVX2 GroupWeights MakeWeights(const std::int32_t (&f)[3][kGroup]) {
    GroupWeights g;
    g.f1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(f[0]));
    g.f2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(f[1]));
    g.f3 = _mm256_load_si256(reinterpret_cast<const __m256i*>(f[2]));
    g.w12 = _mm256_srli_epi32(_mm256_mullo_epi32(g.f1, g.f2), 12);
    g.w23 = _mm256_srli_epi32(_mm256_mullo_epi32(g.f2, g.f3), 12);
    g.w13 = _mm256_srli_epi32(_mm256_mullo_epi32(g.f1, g.f3), 12);
    g.w123 = _mm256_srli_epi32(_mm256_mullo_epi32(g.f3, g.w12), 12);
    return g;
}

// Two weights of at most 4096 as the two int16 halves of each lane.
LUT3D_AVX2 __m256i PairUp(__m256i lo, __m256i hi) {
    return _mm256_or_si256(lo, _mm256_slli_epi32(hi, 16));
}

// 8-bit input: int16 weight blocks of pixels p and p + 4 in the two lanes of blocks[p].
LUT3D_AVX2 void Blocks16(const GroupWeights& g, __m256i (&blocks)[4]) {
    const __m256i k = PairUp(_mm256_set1_epi32(4096), g.w123);
    const __m256i b = PairUp(g.w12, g.w23);
    const __m256i d = PairUp(g.w13, g.f1);
    const __m256i f = PairUp(g.f2, g.f3);
    const __m256i t0 = _mm256_unpacklo_epi32(k, b), t1 = _mm256_unpackhi_epi32(k, b);
    const __m256i t2 = _mm256_unpacklo_epi32(d, f), t3 = _mm256_unpackhi_epi32(d, f);
    blocks[0] = _mm256_unpacklo_epi64(t0, t2);
    blocks[1] = _mm256_unpackhi_epi64(t0, t2);
    blocks[2] = _mm256_unpacklo_epi64(t1, t3);
    blocks[3] = _mm256_unpackhi_epi64(t1, t3);
}

// Deeper input: int32 weight blocks, one a pixel (an 8 x 8 transpose).
LUT3D_AVX2 void Blocks32(const GroupWeights& g, __m256i (&blocks)[kGroup]) {
    const __m256i r[8] = {_mm256_set1_epi32(4096), g.w123, g.w12, g.w23, g.w13, g.f1, g.f2, g.f3};
    __m256i t[8], s[8];
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm256_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
        t[2 * i + 1] = _mm256_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
    }
    for (int h = 0; h < 2; ++h) {
        s[4 * h + 0] = _mm256_unpacklo_epi64(t[4 * h], t[4 * h + 2]);
        s[4 * h + 1] = _mm256_unpackhi_epi64(t[4 * h], t[4 * h + 2]);
        s[4 * h + 2] = _mm256_unpacklo_epi64(t[4 * h + 1], t[4 * h + 3]);
        s[4 * h + 3] = _mm256_unpackhi_epi64(t[4 * h + 1], t[4 * h + 3]);
    }
    for (int p = 0; p < 4; ++p) {
        blocks[p] = _mm256_permute2x128_si256(s[p], s[p + 4], 0x20);
        blocks[p + 4] = _mm256_permute2x128_si256(s[p], s[p + 4], 0x31);
    }
}

// Output sample o of the eight pixels, in pixel order.
LUT3D_AVX2 __m256i Sums16(const std::int16_t* const (&cell)[kGroup], const __m256i (&blocks)[4],
                          int o) {
    __m256i m[4];
    for (int p = 0; p < 4; ++p) {
        const __m256i coefs = _mm256_inserti128_si256(
            _mm256_castsi128_si256(
                _mm_load_si128(reinterpret_cast<const __m128i*>(cell[p] + 8 * o))),
            _mm_load_si128(reinterpret_cast<const __m128i*>(cell[p + 4] + 8 * o)), 1);
        m[p] = _mm256_madd_epi16(coefs, blocks[p]);
    }
    return _mm256_hadd_epi32(_mm256_hadd_epi32(m[0], m[1]), _mm256_hadd_epi32(m[2], m[3]));
}

LUT3D_AVX2 __m256i Sums32(const std::int32_t* const (&cell)[kGroup],
                          const __m256i (&blocks)[kGroup], int o) {
    __m256i v[kGroup];
    for (int p = 0; p < kGroup; ++p)
        v[p] = _mm256_mullo_epi32(
            _mm256_load_si256(reinterpret_cast<const __m256i*>(cell[p] + 8 * o)), blocks[p]);
    const __m256i u0 =
        _mm256_hadd_epi32(_mm256_hadd_epi32(v[0], v[1]), _mm256_hadd_epi32(v[2], v[3]));
    const __m256i u1 =
        _mm256_hadd_epi32(_mm256_hadd_epi32(v[4], v[5]), _mm256_hadd_epi32(v[6], v[7]));
    return _mm256_add_epi32(_mm256_permute2x128_si256(u0, u1, 0x20),
                            _mm256_permute2x128_si256(u0, u1, 0x31));
}

// Writes the group's outputs (each 0..4095, so the packs are exact) in pixel order. Nothing is
// written beyond the group's own output bytes.
template <typename Out, int kOut>
LUT3D_AVX2 void Store(Out* d, const __m256i (&s)[kOut]) {
    if constexpr (sizeof(Out) == 1) {
        const __m256i ab = _mm256_packs_epi32(s[0], s[1]);
        const __m256i cd = _mm256_packs_epi32(s[2], kOut == 4 ? s[3] : s[2]);
        const __m256i bytes =
            _mm256_shuffle_epi8(_mm256_packus_epi16(ab, cd), Load(kOut == 4 ? kBytes4 : kBytes3));
        if constexpr (kOut == 4) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), bytes);
        } else {
            // Pixels 0..3 then 4..7, twelve bytes each; the first store's last four bytes are
            // rewritten by the second part.
            const __m128i hi = _mm256_extracti128_si256(bytes, 1);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(bytes));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 12), hi);
            const int last = _mm_extract_epi32(hi, 2);
            __builtin_memcpy(d + 20, &last, 4);
        }
    } else if constexpr (kOut == 4) {
        const __m256i ab = _mm256_packus_epi32(s[0], s[1]);  // lane: a0..a3 b0..b3
        const __m256i cd = _mm256_packus_epi32(s[2], s[3]);  // lane: c0..c3 d0..d3
        const __m256i acLo = _mm256_unpacklo_epi16(ab, cd), acHi = _mm256_unpackhi_epi16(ab, cd);
        const __m256i x = _mm256_unpacklo_epi16(acLo, acHi);  // lanes: pixels 0-1 / 4-5
        const __m256i y = _mm256_unpackhi_epi16(acLo, acHi);  // pixels 2-3 / 6-7
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permute2x128_si256(x, y, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 16),
                            _mm256_permute2x128_si256(x, y, 0x31));
    } else {
        const __m256i ab = _mm256_packus_epi32(s[0], s[1]);
        const __m256i cc = _mm256_packus_epi32(s[2], s[2]);
        const __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(ab, Load(kWords3AB1)),
                                              _mm256_shuffle_epi8(cc, Load(kWords3C1)));
        const __m256i second = _mm256_or_si256(_mm256_shuffle_epi8(ab, Load(kWords3AB2)),
                                               _mm256_shuffle_epi8(cc, Load(kWords3C2)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(first));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 8), _mm256_castsi256_si128(second));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 12), _mm256_extracti128_si256(first, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 20), _mm256_extracti128_si256(second, 1));
    }
}

template <typename In, typename Out, bool kDeep, int kOut>
__attribute__((target("avx2"))) int FastLoop(const ConvColor3DLoopArgs& args) {
    using Coef = std::conditional_t<kDeep, std::int32_t, std::int16_t>;
    // A local copy: stores through byte pointers cannot then change the tables' addresses.
    const ConvColor3DLoopArgs a = args;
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
            alignas(32) std::int32_t f[3][kGroup];
            const Coef* cell[kGroup];
#pragma GCC unroll 8
            for (int p = 0; p < kGroup; ++p) {
                const lut3d::CellLookup<In, kDeep> look(a, s + 3 * p, inMax);
                cell[p] = coefs + look.cell;
                for (int n = 0; n < 3; ++n) f[n][p] = static_cast<std::int32_t>(look.f[n]);
            }
            const GroupWeights g = MakeWeights(f);
            __m256i sums[kOut];
            if constexpr (kDeep) {
                __m256i blocks[kGroup];
                Blocks32(g, blocks);
                for (int o = 0; o < kOut; ++o) sums[o] = Finish(Sums32(cell, blocks, o), maxVec);
            } else {
                __m256i blocks[4];
                Blocks16(g, blocks);
                for (int o = 0; o < kOut; ++o) sums[o] = Finish(Sums16(cell, blocks, o), maxVec);
            }
            Store<Out, kOut>(d, sums);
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
