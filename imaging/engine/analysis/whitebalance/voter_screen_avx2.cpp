#include <immintrin.h>

#include "whitebalance/awb_model.h"
#include "whitebalance/voter_screen.h"

namespace qoro {
namespace {

// a >= lo and a <= hi, false where either side is not a number, as the count compares.
__attribute__((target("avx2"))) inline __m256d Within(__m256d a, __m256d lo, __m256d hi) {
    return _mm256_and_pd(_mm256_cmp_pd(a, lo, _CMP_GE_OQ), _mm256_cmp_pd(a, hi, _CMP_LE_OQ));
}

// The lanes' places in order for every mask of four lanes: the list takes the first
// popcount(mask) of them.
alignas(16) constexpr std::uint32_t kListed[16][4] = {
    {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {2, 0, 0, 0}, {0, 2, 0, 0},
    {1, 2, 0, 0}, {0, 1, 2, 0}, {3, 0, 0, 0}, {0, 3, 0, 0}, {1, 3, 0, 0}, {0, 1, 3, 0},
    {2, 3, 0, 0}, {0, 2, 3, 0}, {1, 2, 3, 0}, {0, 1, 2, 3}};

// Appends the lanes of `mask` of the group at `first` to the list: all four places are written
// (a list never holds more than the voters before the group, so they lie inside it) and the
// count moves by the lanes taken, without a branch on the mask.
__attribute__((target("avx2"))) inline std::size_t List(std::uint32_t* list, std::size_t count,
                                                        unsigned mask, __m128i first) {
    const __m128i places = _mm_load_si128(reinterpret_cast<const __m128i*>(kListed[mask]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(list + count), _mm_add_epi32(first, places));
    return count + static_cast<std::size_t>(__builtin_popcount(mask));
}

}  // namespace

__attribute__((target("avx2"))) VoterLists ScreenVoters_AVX2(const VoterScreen& s, std::size_t n,
                                                             std::uint32_t* gray,
                                                             std::uint32_t* skin) {
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
    const __m256d thousand = _mm256_set1_pd(1000.0);
    const __m256d grayLow = _mm256_set1_pd(kGrayLocusLowB),
                  grayHigh = _mm256_set1_pd(kGrayLocusHighB);
    const __m256d skinLow = _mm256_set1_pd(kSkinLocusLowB),
                  skinHigh = _mm256_set1_pd(kSkinLocusHighB);
    const __m256d gainGreen = _mm256_set1_pd(s.gainGreen), gainRed = _mm256_set1_pd(s.gainRed);
    // The arrays held apart from the screen record, which the stores below could otherwise
    // overwrite for all the compiler knows.
    const double *const reds = s.red, *const greens = s.green, *const blues = s.blue;
    double *const rs = s.r, *const bs = s.b;
    const double *const votesGray = s.votesGray, *const votesSkin = s.votesSkin;
    const VoterBounds* const bounds = s.bounds;
    VoterLists lists{0, 0};
    for (std::size_t i = 0; i < n; i += 4) {
        const __m256d red = _mm256_mul_pd(gainRed, _mm256_loadu_pd(reds + i));
        const __m256d green = _mm256_mul_pd(gainGreen, _mm256_loadu_pd(greens + i));
        const __m256d blue = _mm256_loadu_pd(blues + i);
        const __m256d sum = _mm256_add_pd(_mm256_add_pd(red, green), blue);
        const __m256d r = _mm256_div_pd(red, sum), b = _mm256_div_pd(blue, sum);
        _mm256_storeu_pd(rs + i, r);
        _mm256_storeu_pd(bs + i, b);
        // b in 0 .. 1: its index trunc(1,000 b) lies in the table; any other b votes nowhere
        // (index 0 stands in for it).
        const __m256d tabled = Within(b, zero, one);
        alignas(16) int k[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(k),
                        _mm256_cvttpd_epi32(_mm256_and_pd(tabled, _mm256_mul_pd(b, thousand))));
        // Each lane's four bounds in one load, turned into a vector of each bound.
        const __m256d e0 = _mm256_loadu_pd(&bounds[k[0]].grayLow);
        const __m256d e1 = _mm256_loadu_pd(&bounds[k[1]].grayLow);
        const __m256d e2 = _mm256_loadu_pd(&bounds[k[2]].grayLow);
        const __m256d e3 = _mm256_loadu_pd(&bounds[k[3]].grayLow);
        const __m256d lo01 = _mm256_unpacklo_pd(e0, e1), hi01 = _mm256_unpackhi_pd(e0, e1);
        const __m256d lo23 = _mm256_unpacklo_pd(e2, e3), hi23 = _mm256_unpackhi_pd(e2, e3);
        const __m256d grayFrom = _mm256_permute2f128_pd(lo01, lo23, 0x20);
        const __m256d grayTo = _mm256_permute2f128_pd(hi01, hi23, 0x20);
        const __m256d skinFrom = _mm256_permute2f128_pd(lo01, lo23, 0x31);
        const __m256d skinTo = _mm256_permute2f128_pd(hi01, hi23, 0x31);
        const __m256d onGray = _mm256_and_pd(
            _mm256_and_pd(_mm256_cmp_pd(_mm256_loadu_pd(votesGray + i), zero, _CMP_NEQ_OQ),
                          Within(b, grayLow, grayHigh)),
            Within(r, grayFrom, grayTo));
        const __m256d onSkin = _mm256_and_pd(
            _mm256_and_pd(_mm256_cmp_pd(_mm256_loadu_pd(votesSkin + i), zero, _CMP_NEQ_OQ),
                          Within(b, skinLow, skinHigh)),
            Within(r, skinFrom, skinTo));
        const __m128i first = _mm_set1_epi32(static_cast<int>(i));
        lists.gray =
            List(gray, lists.gray, static_cast<unsigned>(_mm256_movemask_pd(onGray)), first);
        lists.skin =
            List(skin, lists.skin, static_cast<unsigned>(_mm256_movemask_pd(onSkin)), first);
    }
    return lists;
}

}  // namespace qoro
