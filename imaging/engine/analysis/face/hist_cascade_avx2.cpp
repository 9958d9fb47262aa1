/*
 * Runs one cascade feature over the candidate list eight windows at a time, with the same bins as
 * the plain loop. ApplyHistFeature_AVX2 picks the Run instance for the shape. Run spreads the
 * feature's constants over the lanes, then for each group limits the positions, looks up the
 * tones, quantises the two differences and adds the table entries to the scores. CandidateLanes
 * supplies the coordinates and scores and takes the new scores back. The returned run tells the
 * caller where to continue, and the caller must have found AVX2 on the processor before calling.
 */
#include <immintrin.h>

#include <cstdint>

#include "face/candidate_lanes.h"
#include "face/hist_cascade_loops.h"

namespace qoro {
namespace {

// Allows AVX2 instructions in the marked functions without building the whole file for AVX2. The
// small helpers need the mark as well, to use the intrinsics and to be inlined into Run.
#define QEL_AVX2 __attribute__((target("avx2")))

// Equals std::clamp in each lane as long as lo is not above hi.
QEL_AVX2 inline __m256i Limit(__m256i v, __m256i lo, __m256i hi) {
    return _mm256_min_epi32(_mm256_max_epi32(v, lo), hi);
}

// The tones of the eight pixels at the positions from the level, read one by one (on these
// processors eight loads cost less than a gather).
QEL_AVX2 inline __m256i Tones(const std::uint8_t* level, const int* at, const std::int32_t* tones) {
    // setr puts its first argument into the lowest lane, so lane i stays with position at[i]. The
    // table entries in Run are gathered in the same order.
    return _mm256_setr_epi32(tones[level[at[0]]], tones[level[at[1]]], tones[level[at[2]]],
                             tones[level[at[3]]], tones[level[at[4]]], tones[level[at[5]]],
                             tones[level[at[6]]], tones[level[at[7]]]);
}

// HistDiffQuantizer: 5 from 0 on, plus one for each bound reached above, or one for each bound
// passed below.
QEL_AVX2 inline __m256i Quantize(__m256i d) {
    // A lane on one side of zero passes no bound of the other side, so all eight comparisons can
    // be summed. 20 passes 3 and 15 and gives 5 + 2 = 7; -20 passes -4 and -16 and gives 0 + 2 =
    // 2.
    const __m256i five =
        _mm256_and_si256(_mm256_cmpgt_epi32(d, _mm256_set1_epi32(-1)), _mm256_set1_epi32(5));
    __m256i passed = _mm256_add_epi32(_mm256_cmpgt_epi32(d, _mm256_set1_epi32(3)),
                                      _mm256_cmpgt_epi32(d, _mm256_set1_epi32(15)));
    passed = _mm256_add_epi32(passed, _mm256_cmpgt_epi32(d, _mm256_set1_epi32(51)));
    passed = _mm256_add_epi32(passed, _mm256_cmpgt_epi32(d, _mm256_set1_epi32(159)));
    passed = _mm256_add_epi32(passed, _mm256_cmpgt_epi32(_mm256_set1_epi32(-4), d));
    passed = _mm256_add_epi32(passed, _mm256_cmpgt_epi32(_mm256_set1_epi32(-16), d));
    passed = _mm256_add_epi32(passed, _mm256_cmpgt_epi32(_mm256_set1_epi32(-52), d));
    passed = _mm256_add_epi32(passed, _mm256_cmpgt_epi32(_mm256_set1_epi32(-160), d));
    return _mm256_sub_epi32(five, passed);  // each reached bound's lane holds -1
}

template <HistCombine kCombine>
QEL_AVX2 CandidateRun Run(const HistFeatureReach& c, const std::int8_t* entries, int threshold,
                          FaceCandidateList* candidates) {
    constexpr int kPoints = kCombine == HistCombine::Second     ? 5
                            : kCombine == HistCombine::TwoLevel ? 2
                                                                : 3;
    // One shift count serves all lanes, and the shift is arithmetic like >> in the plain loop.
    const __m128i k = _mm_cvtsi32_si128(c.k);
    const __m256i column = _mm256_set1_epi32(c.column), row = _mm256_set1_epi32(c.row);
    const __m256i minColumn = _mm256_set1_epi32(c.minColumn),
                  maxColumn = _mm256_set1_epi32(c.maxColumn);
    const __m256i minRow = _mm256_set1_epi32(c.minRow), maxRow = _mm256_set1_epi32(c.maxRow);
    const __m256i fineWidth = _mm256_set1_epi32(c.fineWidth);
    const __m256i minCoarseColumn = _mm256_set1_epi32(c.minCoarseColumn),
                  maxCoarseColumn = _mm256_set1_epi32(c.maxCoarseColumn);
    const __m256i minCoarseRow = _mm256_set1_epi32(c.minCoarseRow),
                  maxCoarseRow = _mm256_set1_epi32(c.maxCoarseRow);
    const __m256i coarseWidth = _mm256_set1_epi32(c.coarseWidth);
    const std::int32_t* const tones = c.tones;
    const std::uint8_t* points[kPoints];
#pragma GCC unroll 5
    // With each point's offset folded into its base pointer, all points of a window share the
    // single position in `at`.
    for (int i = 0; i < kPoints; ++i) points[i] = c.fine + c.fineOffsets[i];
    // Null for one-level shapes, whose Run instances contain no coarse read.
    const std::uint8_t* const coarse0 = c.coarse ? c.coarse + c.coarseOffsets[0] : nullptr;
    const std::uint8_t* const coarse1 = c.coarse ? c.coarse + c.coarseOffsets[1] : nullptr;
    CandidateLanes lanes(candidates);
    while (lanes.More()) {
        const __m256i x = lanes.X(), y = lanes.Y();
        const __m256i atColumn =
            Limit(_mm256_add_epi32(_mm256_sra_epi32(x, k), column), minColumn, maxColumn);
        const __m256i atRow = Limit(_mm256_add_epi32(_mm256_sra_epi32(y, k), row), minRow, maxRow);
        // The aligned store requires this 32-byte boundary. Positions are 32-bit, so row times
        // width must fit an int.
        alignas(32) int at[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at),
                           _mm256_add_epi32(_mm256_mullo_epi32(atRow, fineWidth), atColumn));
        __m256i f[kPoints];
#pragma GCC unroll 5
        for (int i = 0; i < kPoints; ++i) f[i] = Tones(points[i], at, tones);
        __m256i a = _mm256_sub_epi32(f[0], f[1]), b;
        if constexpr (kCombine == HistCombine::Corner) {
            b = _mm256_sub_epi32(f[0], f[2]);
        } else if constexpr (kCombine == HistCombine::Chain) {
            b = _mm256_sub_epi32(f[1], f[2]);
        } else if constexpr (kCombine == HistCombine::Second) {
            // Replaces the first difference taken above; the arithmetic shift floors, so -9
            // becomes -5 as in FineDifferences.
            const __m256i twice = _mm256_add_epi32(f[0], f[0]);
            a = _mm256_srai_epi32(_mm256_sub_epi32(_mm256_add_epi32(f[1], f[2]), twice), 1);
            b = _mm256_srai_epi32(_mm256_sub_epi32(_mm256_add_epi32(f[3], f[4]), twice), 1);
        } else {
            // Starts from the limited fine position, not from x and y, to reach the same coarse
            // pixel as the plain loop.
            const __m256i coarseColumn =
                Limit(_mm256_srai_epi32(atColumn, 1), minCoarseColumn, maxCoarseColumn);
            const __m256i coarseRow =
                Limit(_mm256_srai_epi32(atRow, 1), minCoarseRow, maxCoarseRow);
            alignas(32) int coarseAt[8];
            _mm256_store_si256(
                reinterpret_cast<__m256i*>(coarseAt),
                _mm256_add_epi32(_mm256_mullo_epi32(coarseRow, coarseWidth), coarseColumn));
            b = _mm256_sub_epi32(Tones(coarse0, coarseAt, tones), Tones(coarse1, coarseAt, tones));
        }
        const __m256i qa = Quantize(a);
        alignas(32) int bin[8];
        // Forms 10 * qa as 8 * qa + 2 * qa: classes 3 and 1 give 24 + 6 + 1 = 31.
        _mm256_store_si256(
            reinterpret_cast<__m256i*>(bin),
            _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(qa, 3), _mm256_slli_epi32(qa, 1)),
                             Quantize(b)));
        lanes.Keep(
            _mm256_add_epi32(lanes.Scores(),
                             _mm256_setr_epi32(entries[bin[0]], entries[bin[1]], entries[bin[2]],
                                               entries[bin[3]], entries[bin[4]], entries[bin[5]],
                                               entries[bin[6]], entries[bin[7]])),
            threshold);
    }
    return lanes.Run();
}

}  // namespace

QEL_AVX2 CandidateRun ApplyHistFeature_AVX2(const HistFeatureReach& reach, const std::int8_t* table,
                                            int threshold, FaceCandidateList* candidates) {
    const std::int8_t* const entries = table;
    // The shape is settled once here, so the loop inside Run carries no branch on it.
    switch (reach.combine) {
        case HistCombine::Corner:
            return Run<HistCombine::Corner>(reach, entries, threshold, candidates);
        case HistCombine::Chain:
            return Run<HistCombine::Chain>(reach, entries, threshold, candidates);
        case HistCombine::Second:
            return Run<HistCombine::Second>(reach, entries, threshold, candidates);
        default:
            return Run<HistCombine::TwoLevel>(reach, entries, threshold, candidates);
    }
}

#undef QEL_AVX2

}  // namespace qoro
