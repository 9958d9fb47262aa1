/*
 * Runs the row steps of an image pyramid with AVX2: scaling by 32, widening to 32 bits, halving
 * across rows and columns, expanding back, and merging the level differences into output samples.
 * Each function works in blocks of eight or sixteen while they fit and hands the rest to the plain
 * function, so both must give the same values. CoreRow_AVX2 comes last, since it reads 32-bit rows
 * such as WidenRow_AVX2 and VerticalExpandRow_AVX2 write. No state is kept between calls, and
 * nothing here tests for AVX2, so the caller must.
 */
#include <immintrin.h>

#include <algorithm>

#include "kernel/loops/smooth_pyramid_rows.h"

namespace {

// Eight samples widened to 32 bits.
__attribute__((target("avx2"))) inline __m256i Widen(const std::int16_t* r) {
    // The load needs no alignment but reads eight samples whatever the row's length, so callers
    // check x + 8 first.
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r)));
}

// Sixteen samples.
__attribute__((target("avx2"))) inline __m256i Load16(const std::int16_t* r) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r));
}

}  // namespace

// Works in place and keeps the low 16 bits of each product, so samples have to lie in -1024..1023:
// 1023 becomes 32736, while 1024 would wrap to -32768.
__attribute__((target("avx2"))) void ScaleRow32_AVX2(std::int16_t* r, std::size_t W) {
    std::size_t x = 0;
    for (; x + 16 <= W; x += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r + x), _mm256_slli_epi16(Load16(r + x), 5));
    ScaleRow32(r + x, W - x);
}

__attribute__((target("avx2"))) void WidenRow_AVX2(const std::int16_t* r, std::int32_t* e,
                                                   std::size_t W) {
    std::size_t x = 0;
    for (; x + 8 <= W; x += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(e + x), Widen(r + x));
    WidenRow(r + x, e + x, W - x);
}

// Sixteen samples a step: the rows interleaved in pairs and multiplied by their pairs of weights
// into 32-bit sums (as the plain products), when every weight fits 16 bits, as the expansion
// weights do.
__attribute__((target("avx2"))) void VerticalExpandRow_AVX2(
    const std::int16_t* r0, const std::int16_t* r1, const std::int16_t* r2, const std::int16_t* r3,
    const std::int32_t* v, std::int32_t* e, std::size_t W) {
    bool narrow = true;
    // The 16-bit multiply sees just the low half of a weight: 32768 would be read as -32768. One
    // weight out of range therefore sends the whole row to the 32-bit loop.
    for (int j = 0; j < 4; ++j) narrow = narrow && v[j] >= -32768 && v[j] <= 32767;
    std::size_t x = 0;
    if (narrow) {
        // v[0] sits in the low half and v[1] in the high half, matching the order in which
        // unpacking interleaves a and b. The mask keeps the sign bits of a negative v[0] out of
        // v[1]'s half.
        const __m256i v01 = _mm256_set1_epi32((v[0] & 0xFFFF) | (v[1] << 16)),
                      v23 = _mm256_set1_epi32((v[2] & 0xFFFF) | (v[3] << 16));
        for (; x + 16 <= W; x += 16) {
            const __m256i a = Load16(r0 + x), b = Load16(r1 + x), c = Load16(r2 + x),
                          d = Load16(r3 + x);
            // Samples 0..3 and 8..11 in lo, 4..7 and 12..15 in hi.
            const __m256i lo = _mm256_srai_epi32(
                _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), v01),
                                 _mm256_madd_epi16(_mm256_unpacklo_epi16(c, d), v23)),
                15);
            const __m256i hi = _mm256_srai_epi32(
                _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), v01),
                                 _mm256_madd_epi16(_mm256_unpackhi_epi16(c, d), v23)),
                15);
            // Unpacking stays inside each 128-bit half, so order must be restored: 0x20 joins the
            // lower halves into samples 0..7, 0x31 the upper halves into 8..15.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(e + x),
                                _mm256_permute2x128_si256(lo, hi, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(e + x + 8),
                                _mm256_permute2x128_si256(lo, hi, 0x31));
        }
    }
    // Continues from x: the whole row when a weight is wide, otherwise at most one block of eight.
    // Both loops add all four products before the one shift by 15, so a sample's value does not
    // depend on the loop that made it.
    const __m256i v0 = _mm256_set1_epi32(v[0]), v1 = _mm256_set1_epi32(v[1]),
                  v2 = _mm256_set1_epi32(v[2]), v3 = _mm256_set1_epi32(v[3]);
    for (; x + 8 <= W; x += 8) {
        __m256i s = _mm256_mullo_epi32(v0, Widen(r0 + x));
        s = _mm256_add_epi32(s, _mm256_mullo_epi32(v1, Widen(r1 + x)));
        s = _mm256_add_epi32(s, _mm256_mullo_epi32(v2, Widen(r2 + x)));
        s = _mm256_add_epi32(s, _mm256_mullo_epi32(v3, Widen(r3 + x)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(e + x), _mm256_srai_epi32(s, 15));
    }
    VerticalExpandRow(r0 + x, r1 + x, r2 + x, r3 + x, v, e + x, W - x);
}

__attribute__((target("avx2"))) void CoreRow_AVX2(const std::int32_t* const* E, int n,
                                                  const std::int16_t (*coring)[5],
                                                  const std::int32_t* gain, const std::int16_t* lum,
                                                  std::int16_t* dst, std::size_t W) {
    // Seen as one flat array, the entry for difference d at level i is number (d + 32768) * 5 + i:
    // d = -3 at i = 2 gives 32765 * 5 + 2 = 163827.
    const int* table = reinterpret_cast<const int*>(&coring[0][0]);
    const __m256i lo16 = _mm256_set1_epi32(-32768), hi16 = _mm256_set1_epi32(32767);
    const __m256i bias = _mm256_set1_epi32(32768), five = _mm256_set1_epi32(5);
    const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(1023);
    const __m256i half = _mm256_set1_epi32(256);
    std::size_t x = 0;
    for (; x + 8 <= W; x += 8) {
        __m256i s = zero;
        __m256i fine = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(E[0] + x));
        const __m256i e0 = fine;
        for (int i = 0; i < n; ++i) {
            const __m256i coarse =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(E[i + 1] + x));
            __m256i d = _mm256_sub_epi32(fine, coarse);
            // Keeps d + 32768 within 0..65535; a larger difference uses the entry at the end it
            // passed.
            d = _mm256_min_epi32(_mm256_max_epi32(d, lo16), hi16);
            const __m256i idx = _mm256_add_epi32(
                _mm256_mullo_epi32(_mm256_add_epi32(d, bias), five), _mm256_set1_epi32(i));
            const __m256i g = _mm256_i32gather_epi32(table, idx, 2);  // entry in the low half
            // Shifting up and arithmetically back down drops the neighbouring entry from the upper
            // half and restores the sign of the wanted one.
            s = _mm256_add_epi32(s, _mm256_srai_epi32(_mm256_slli_epi32(g, 16), 16));
            // This level's coarse row is the next level's fine row, so n differences need the n +
            // 1 rows E[0] to E[n].
            fine = coarse;
        }
        __m256i l =
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lum + x)));
        l = _mm256_min_epi32(_mm256_max_epi32(l, zero), top);
        const __m256i gv = _mm256_i32gather_epi32(gain, l, 4);
        // The gained sum is subtracted, in units of 1/512. In the rounding below, u = 256 gives
        // 512 >> 9 = 1, u = -256 gives -1 >> 9 = -1, and u = -255 gives 0.
        const __m256i u = _mm256_sub_epi32(zero, _mm256_mullo_epi32(s, gv));
        // Halves away from zero: + 256 for u >= 0, + 255 below.
        const __m256i v = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_add_epi32(u, half), _mm256_srai_epi32(u, 31)), 9);
        __m256i o = _mm256_add_epi32(_mm256_srai_epi32(e0, 5), v);
        o = _mm256_min_epi32(_mm256_max_epi32(o, zero), top);
        // Packing a register with itself leaves the results in quarters 0 and 2; 0x08 moves them
        // together into the lower half. The other eight-wide narrowing loops end the same way.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(o, o), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm256_castsi256_si128(packed));
    }
    // Holds rows 0..n for the plain tail, so n may be at most 5, which is also the number of
    // entries in a coring row.
    const std::int32_t* rest[6];
    for (int i = 0; i <= n; ++i) rest[i] = E[i] + x;
    CoreRow(rest, n, coring, gain, lum + x, dst + x, W - x);
}

// The weights 3, 16, 26, 16, 3 add up to 64, so the shift by 6 gives a mean rounded down: five
// samples of 100 give 6400 >> 6 = 100. A mean of 16-bit samples fits 16 bits, so packing never
// saturates.
__attribute__((target("avx2"))) void ReduceColumns_AVX2(
    const std::int16_t* a, const std::int16_t* b, const std::int16_t* c, const std::int16_t* d,
    const std::int16_t* e, std::int16_t* o, std::size_t W) {
    const __m256i k3 = _mm256_set1_epi32(3), k16 = _mm256_set1_epi32(16),
                  k26 = _mm256_set1_epi32(26);
    std::size_t x = 0;
    for (; x + 8 <= W; x += 8) {
        __m256i s = _mm256_mullo_epi32(k3, _mm256_add_epi32(Widen(a + x), Widen(e + x)));
        s = _mm256_add_epi32(s,
                             _mm256_mullo_epi32(k16, _mm256_add_epi32(Widen(b + x), Widen(d + x))));
        s = _mm256_add_epi32(s, _mm256_mullo_epi32(k26, Widen(c + x)));
        s = _mm256_srai_epi32(s, 6);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(s, s), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), _mm256_castsi256_si128(packed));
    }
    ReduceColumns(a + x, b + x, c + x, d + x, e + x, o + x, W - x);
}

// Eight outputs a step from three overlapping loads of the row: pairs of neighbouring samples
// times (3, 16), (26, 16) and (3, 0) in 32-bit sums, as the plain taps.
__attribute__((target("avx2"))) void ReducePyramidRow_AVX2(const std::int16_t* in,
                                                           std::int16_t* out, std::int32_t n) {
    // Output k is centred on sample 2 k, so an odd n keeps its last sample as a centre: n = 5
    // gives outputs at 0, 2 and 4.
    const std::int32_t count = (n + 1) / 2;
    const __m256i outer = _mm256_set1_epi32(3 | (16 << 16)),
                  inner = _mm256_set1_epi32(26 | (16 << 16)), last = _mm256_set1_epi32(3);
    // Output 0 would need samples -2 and -1, so the plain span makes it; the minimum covers an
    // empty row.
    const std::int32_t first = std::min<std::int32_t>(1, count);
    ReducePyramidSpan(in, out, n, 0, first);
    std::int32_t k = first;
    // With n = 20, the block at k = 1 reads up to sample 19 and writes outputs 1..8, and the plain
    // span is left with output 9.
    for (; 2 * k + 17 < n; k += 8) {  // the third load reads up to sample 2 k + 17
        const std::int16_t* p = in + 2 * k;
        __m256i s = _mm256_madd_epi16(Load16(p - 2), outer);
        s = _mm256_add_epi32(s, _mm256_madd_epi16(Load16(p), inner));
        s = _mm256_add_epi32(s, _mm256_madd_epi16(Load16(p + 2), last));
        s = _mm256_srai_epi32(s, 6);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(s, s), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm256_castsi256_si128(packed));
    }
    ReducePyramidSpan(in, out, n, k, count);
}

// Eight outputs a step from eight coarse samples: lane i reads coarse samples (x + i) >> k - 1
// .. + 2 of the loaded ones and the weights of its phase. Outputs are weighted means of their
// coarse samples, so packing them to 16 bits cuts nothing.
__attribute__((target("avx2"))) void ExpandPyramidRow_AVX2(const std::int16_t* c, std::int32_t cw,
                                                           std::int16_t* out, std::int32_t W,
                                                           int k) {
    const ExpansionPhases& t = PyramidExpansionPhases(k);
    const std::int32_t P = 1 << k;
    // Coarse steps inside a block: 0,0,1,1,2,2,3,3 for k = 1, and all 0 from k = 3 on, where a
    // block stays within one coarse interval.
    const __m256i lane = _mm256_srli_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), k);
    const __m256i one = _mm256_set1_epi32(1);
    // Vector steps start at a multiple of 8 whose coarse sample q - 1 exists and end where the
    // eight loaded samples q - 1 .. q + 6 still lie in the row.
    const std::int32_t from = std::min(W, std::max(8, P));
    // q + 6 <= cw - 1 is the same as x < (cw - 6) << k, computed in 64 bits because the shift can
    // pass 32. For cw = 16, k = 1, W = 32 the end is 20: blocks run at 8 and 16, the second
    // loading samples 7..14, and the plain span does 24..31.
    const std::int64_t end = cw >= 7 ? std::min<std::int64_t>(W, std::int64_t{cw - 6} << k) : 0;
    std::int32_t x = from;
    if (x + 8 <= end) {
        ExpandPyramidSpan(c, cw, out, 0, from, k);
        for (; x + 8 <= W && x < end; x += 8) {
            const std::int32_t q = x >> k, f = x & (P - 1);
            const __m256i coarse = Widen(c + q - 1);
            __m256i idx = lane, s = _mm256_setzero_si256();
            for (int j = 0; j < 4; ++j, idx = _mm256_add_epi32(idx, one)) {
                // Lane i takes entry f + i, so eight entries must be readable from f on. When P is
                // below 8, f is 0 and those entries have to repeat the phases.
                const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.w[j] + f));
                s = _mm256_add_epi32(
                    s, _mm256_mullo_epi32(w, _mm256_permutevar8x32_epi32(coarse, idx)));
            }
            s = _mm256_srai_epi32(s, 15);
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(s, s), 0x08);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(packed));
        }
    } else {
        // No block fits, and nothing has been written yet, so the plain span takes the whole row.
        x = 0;
    }
    ExpandPyramidSpan(c, cw, out, x, W, k);
}
