#include <immintrin.h>

#include "whitebalance/awb_model.h"
#include "whitebalance/voter_screen.h"

namespace qoro {
namespace {

// a >= lo and a <= hi, false where either side is not a number, as the count compares.
__attribute__((target("avx2"))) inline __m256d Within(__m256d a, __m256d lo, __m256d hi) {
    return _mm256_and_pd(_mm256_cmp_pd(a, lo, _CMP_GE_OQ), _mm256_cmp_pd(a, hi, _CMP_LE_OQ));
}

// The table entries at the four indexes, read one by one (on these processors four loads cost
// less than a gather).
__attribute__((target("avx2"))) inline __m256d Entries(const double* table, const int* k) {
    return _mm256_setr_pd(table[k[0]], table[k[1]], table[k[2]], table[k[3]]);
}

}  // namespace

__attribute__((target("avx2"))) std::size_t ScreenVoters_AVX2(const VoterScreen& s, std::size_t n,
                                                              std::uint32_t* out) {
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    const __m256d thousand = _mm256_set1_pd(1000.0);
    const __m256d grayLow = _mm256_set1_pd(kGrayLocusLowB),
                  grayHigh = _mm256_set1_pd(kGrayLocusHighB);
    const __m256d skinLow = _mm256_set1_pd(kSkinLocusLowB),
                  skinHigh = _mm256_set1_pd(kSkinLocusHighB);
    const __m256d lowTolerance = _mm256_set1_pd(s.lowTolerance);
    const __m256d highTolerance = _mm256_set1_pd(s.highTolerance);
    const __m256d gainGreen = _mm256_set1_pd(s.gainGreen), gainRed = _mm256_set1_pd(s.gainRed);
    // The arrays held apart from the screen record, which the stores below could otherwise
    // overwrite for all the compiler knows.
    const double *const reds = s.red, *const greens = s.green, *const blues = s.blue;
    double *const rs = s.r, *const bs = s.b;
    const double *const votesGray = s.votesGray, *const votesSkin = s.votesSkin;
    const double *const grayLoci = s.grayLocus, *const skinLoci = s.skinLocus;
    const double* const tolerances = s.tolerance;
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; i += 4) {
        const __m256d red = _mm256_mul_pd(gainRed, _mm256_loadu_pd(reds + i));
        const __m256d green = _mm256_mul_pd(gainGreen, _mm256_loadu_pd(greens + i));
        const __m256d blue = _mm256_loadu_pd(blues + i);
        const __m256d sum = _mm256_add_pd(_mm256_add_pd(red, green), blue);
        const __m256d r = _mm256_div_pd(red, sum), b = _mm256_div_pd(blue, sum);
        _mm256_storeu_pd(rs + i, r);
        _mm256_storeu_pd(bs + i, b);
        // b in 0 .. 1: its index trunc(1,000 b) lies in the tables; any other b goes to the count.
        const __m256d tabled = Within(b, zero, one);
        alignas(16) int k[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(k),
                        _mm256_cvttpd_epi32(_mm256_and_pd(tabled, _mm256_mul_pd(b, thousand))));
        const __m256d grayLocus = Entries(grayLoci, k);
        const __m256d skinLocus = Entries(skinLoci, k);
        __m256d t = Entries(tolerances, k);
        t = _mm256_blendv_pd(t, highTolerance, _mm256_cmp_pd(b, skinHigh, _CMP_GT_OQ));
        t = _mm256_blendv_pd(t, lowTolerance, _mm256_cmp_pd(b, grayLow, _CMP_LT_OQ));
        const __m256d gray = _mm256_and_pd(
            _mm256_and_pd(_mm256_cmp_pd(_mm256_loadu_pd(votesGray + i), zero, _CMP_NEQ_OQ),
                          Within(b, grayLow, grayHigh)),
            Within(r, _mm256_sub_pd(grayLocus, t), _mm256_add_pd(grayLocus, t)));
        const __m256d skin = _mm256_and_pd(
            _mm256_and_pd(_mm256_cmp_pd(_mm256_loadu_pd(votesSkin + i), zero, _CMP_NEQ_OQ),
                          Within(b, skinLow, skinHigh)),
            Within(r, _mm256_sub_pd(skinLocus, t), _mm256_add_pd(skinLocus, t)));
        const __m256d may = _mm256_or_pd(_mm256_or_pd(gray, skin), _mm256_andnot_pd(tabled, all));
        for (unsigned mask = static_cast<unsigned>(_mm256_movemask_pd(may)); mask; mask &= mask - 1)
            out[count++] = static_cast<std::uint32_t>(i + __builtin_ctz(mask));
    }
    return count;
}

}  // namespace qoro
