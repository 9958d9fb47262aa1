/*
 * Provides AVX2 versions of the column filter step, the box means' column sums, and the luminance
 * and minimum rows. Each takes blocks of eight or sixteen and passes what is left to the plain
 * routine of the same job, with pointers moved on, so the two must agree bit for bit. Sums wrap in
 * 32-bit lanes and are masked or limited before packing, because the pack instructions saturate
 * where plain conversions cut. The caller owns all buffers, including the filter state and column
 * sums that carry over between rows.
 */
#include <immintrin.h>

#include "kernel/loops/rgb_shuffle_avx2.h"
#include "kernel/loops/tone_filters.h"

namespace {

// Eight columns at a time in wrapping unsigned 32-bit lanes, the rest by the plain step.
template <std::uint32_t kMax>
__attribute__((target("avx2"))) void ColumnStepAVX2(std::uint32_t a, std::uint32_t c,
                                                    std::uint32_t n, const std::uint16_t* row,
                                                    std::uint32_t* state, std::uint16_t* out) {
    const __m256i va = _mm256_set1_epi32(static_cast<int>(a));
    const __m256i vc = _mm256_set1_epi32(static_cast<int>(c));
    const __m256i top = _mm256_set1_epi32(static_cast<int>(kMax));
    std::uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i x =
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)));
        // Both shifts are logical, as in the unsigned plain step: a product with its top bit set
        // must not be treated as negative.
        __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(state + i));
        s = _mm256_add_epi32(_mm256_srli_epi32(_mm256_mullo_epi32(va, s), 7),
                             _mm256_slli_epi32(x, 7));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(state + i), s);
        // After the limit all lanes fit 16 bits, so the pack changes no value. The row block was
        // loaded before this store, which lets out be the same row.
        const __m256i y = _mm256_min_epu32(_mm256_srli_epi32(_mm256_mullo_epi32(vc, s), 14), top);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(y, y), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(packed));
    }
    if (i < n) {
        // The tail goes on with state + i, so the leftover columns keep their own accumulators
        // from row to row.
        if constexpr (kMax == 4095)
            RecursiveColumnStep12(a, c, n - i, row + i, state + i, out + i);
        else
            RecursiveColumnStep10(a, c, n - i, row + i, state + i, out + i);
    }
}

// Eight column sums: col += add, col -= sub (when given); the new sums.
__attribute__((target("avx2"))) inline __m256i ColumnSums(std::uint32_t* col,
                                                          const std::uint32_t* add,
                                                          const std::uint32_t* sub) {
    __m256i c = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(col)),
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(add)));
    // The order of adding and subtracting matters only to intermediate values, since the lanes
    // wrap. Storing the sums here keeps col current even when the caller wants no output row.
    if (sub) c = _mm256_sub_epi32(c, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sub)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(col), c);
    return c;
}

// Sixteen column sums a step; the means are cut to the sample's width (not saturated), as the
// plain conversion does.
template <typename T>
__attribute__((target("avx2"))) void BoxColumnRowAVX2(std::uint32_t* col, const std::uint32_t* add,
                                                      const std::uint32_t* sub, T* out,
                                                      std::size_t n, std::uint32_t shift) {
    // The shift is known only at run time, so its count goes into a vector register for the
    // variable form of the shift.
    const __m128i count = _mm_cvtsi32_si128(static_cast<int>(shift));
    // Masking first makes the packs below lossless and equal to a plain cast: a shifted sum of 300
    // becomes 44 for 8-bit output, where packing it unmasked would give 255.
    const __m256i low = _mm256_set1_epi32(sizeof(T) == 1 ? 0xFF : 0xFFFF);
    std::size_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m256i a = ColumnSums(col + x, add + x, sub ? sub + x : nullptr);
        const __m256i b = ColumnSums(col + x + 8, add + x + 8, sub ? sub + x + 8 : nullptr);
        // While the window is still filling there is no output row, but both calls above have
        // already updated col.
        if (!out) continue;
        const __m256i ma = _mm256_and_si256(_mm256_srl_epi32(a, count), low);
        const __m256i mb = _mm256_and_si256(_mm256_srl_epi32(b, count), low);
        // Packing a and b interleaves them by 128-bit halves: a 0..3, b 0..3, a 4..7, b 4..7. 0xD8
        // swaps the middle quarters, so columns 0..15 are in order.
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(ma, mb), 0xD8);
        if constexpr (sizeof(T) == 1)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                             _mm_packus_epi16(_mm256_castsi256_si128(words),
                                              _mm256_extracti128_si256(words, 1)));
        else
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), words);
    }
    // Null sub and out are passed on as null, not as null plus x, because the plain routine
    // decides by them whether to subtract and to write.
    if constexpr (sizeof(T) == 1)
        BoxColumnRow8(col + x, add + x, sub ? sub + x : nullptr, out ? out + x : nullptr, n - x,
                      shift);
    else
        BoxColumnRow16(col + x, add + x, sub ? sub + x : nullptr, out ? out + x : nullptr, n - x,
                       shift);
}

}  // namespace

// Eight pixels a step: the samples split by shuffles, the sums in 32-bit lanes.
__attribute__((target("avx2"))) void ToneLumaRow_AVX2(std::uint32_t w0, std::uint32_t w1,
                                                      std::uint32_t w2, const std::uint16_t* p,
                                                      std::uint16_t* y, std::uint32_t n) {
    const __m256i k0 = _mm256_set1_epi32(static_cast<int>(w0)),
                  k1 = _mm256_set1_epi32(static_cast<int>(w1)),
                  k2 = _mm256_set1_epi32(static_cast<int>(w2));
    // Keeps the low 16 bits of the shifted sum, so packing gives what the plain cast gives instead
    // of 65535 for larger values.
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    std::uint32_t x = 0;
    for (; x + 8 <= n; x += 8, p += 24) {
        __m128i s[3];
        // Separates 24 interleaved samples into three registers of eight, so that each can be
        // multiplied by its own weight.
        rgb_shuffle::Split(rgb_shuffle::kSplit16, p, s);
        __m256i sum = _mm256_mullo_epi32(k0, _mm256_cvtepu16_epi32(s[0]));
        sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(k1, _mm256_cvtepu16_epi32(s[1])));
        sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(k2, _mm256_cvtepu16_epi32(s[2])));
        const __m256i v = _mm256_and_si256(_mm256_srli_epi32(sum, 7), low);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x), _mm256_castsi256_si128(packed));
    }
    // p has moved on with the blocks while y has not, which is why only y is offset by x.
    ToneLumaRow(w0, w1, w2, p, y + x, n - x);
}

__attribute__((target("avx2"))) void ToneMinRow_AVX2(const std::uint16_t* p, std::uint16_t* y,
                                                     std::uint32_t n) {
    std::uint32_t x = 0;
    for (; x + 8 <= n; x += 8, p += 24) {
        __m128i s[3];
        rgb_shuffle::Split(rgb_shuffle::kSplit16, p, s);
        // The comparison is unsigned, so samples of 32768 and above count as large, as they do in
        // the plain row.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x),
                         _mm_min_epu16(_mm_min_epu16(s[0], s[1]), s[2]));
    }
    ToneMinRow(p, y + x, n - x);
}

// The type of out selects the template's 8-bit path: a mask of 0xFF and a second pack down to
// bytes.
void BoxColumnRow8_AVX2(std::uint32_t* col, const std::uint32_t* add, const std::uint32_t* sub,
                        std::uint8_t* out, std::size_t n, std::uint32_t shift) {
    BoxColumnRowAVX2(col, add, sub, out, n, shift);
}

void BoxColumnRow16_AVX2(std::uint32_t* col, const std::uint32_t* add, const std::uint32_t* sub,
                         std::uint16_t* out, std::size_t n, std::uint32_t shift) {
    BoxColumnRowAVX2(col, add, sub, out, n, shift);
}

// Depth changes only the limit and the plain step that takes the tail; the state evolves alike for
// 10 and 12 bits.
void RecursiveColumnStep10_AVX2(std::uint32_t a, std::uint32_t c, std::uint32_t n,
                                const std::uint16_t* row, std::uint32_t* state,
                                std::uint16_t* out) {
    ColumnStepAVX2<1023>(a, c, n, row, state, out);
}

void RecursiveColumnStep12_AVX2(std::uint32_t a, std::uint32_t c, std::uint32_t n,
                                const std::uint16_t* row, std::uint32_t* state,
                                std::uint16_t* out) {
    ColumnStepAVX2<4095>(a, c, n, row, state, out);
}
