/*
 * Scores one feature for a candidate list in groups of eight lanes. For each group, CandidateLanes
 * supplies the coordinates, Steps turns them into byte offsets and a missing-partner mask for each
 * of the two points, and ClassAt looks up the classes. The table entries are then added to the
 * scores and handed to Keep with the threshold. Coordinates and scores are handled as vectors,
 * while the map and table lookups go lane by lane.
 */
#include <immintrin.h>

#include <cstdint>

#include "face/candidate_lanes.h"
#include "face/wavelet_pair_loops.h"

namespace qoro {
namespace {

#define QEL_AVX2 __attribute__((target("avx2")))

// The eight windows' steps from the point's origin, and the mask of those whose partner is
// missing.
QEL_AVX2 inline unsigned Steps(const WaveletPointReach& p, __m256i x, __m256i y, int* steps) {
    const __m128i shift = _mm_cvtsi32_si128(p.shift);
    const __m256i sx = _mm256_sra_epi32(x, shift), sy = _mm256_sra_epi32(y, shift);
    // The store is an aligned one, so steps must start on a 32-byte boundary, as the caller's
    // alignas(32) arrays do.
    _mm256_store_si256(reinterpret_cast<__m256i*>(steps),
                       _mm256_add_epi32(_mm256_mullo_epi32(sx, _mm256_set1_epi32(p.acrossX)),
                                        _mm256_mullo_epi32(sy, _mm256_set1_epi32(p.acrossY))));
    // Gives one bit a lane, lane 0 in bit 0: a result of 5 marks lanes 0 and 2.
    return static_cast<unsigned>(_mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_cmpeq_epi32(sy, _mm256_set1_epi32(p.lastWindowRow)))));
}

// The class of the point for one window, its codes read one by one.
inline int ClassAt(const WaveletPointReach& p, const std::uint8_t* pairMap, int step,
                   bool missing) {
    const std::uint8_t* at = p.origin + step;
    // The test comes before the read, so no byte is fetched for a missing partner.
    const int partner = missing ? 0 : at[p.partner];
    // Partner 3 beside code 5 reads pairMap[29].
    return pairMap[partner * 8 + *at];
}

}  // namespace

QEL_AVX2 CandidateRun ApplyWaveletFeature_AVX2(const WaveletPointReach& a,
                                               const WaveletPointReach& b,
                                               const std::uint8_t* pairMap,
                                               const std::int16_t* table, int threshold,
                                               FaceCandidateList* candidates) {
    CandidateLanes lanes(candidates);
    while (lanes.More()) {
        alignas(32) int stepsA[8], stepsB[8];
        const unsigned missingA = Steps(a, lanes.X(), lanes.Y(), stepsA);
        const unsigned missingB = Steps(b, lanes.X(), lanes.Y(), stepsB);
        auto entry = [&](int lane) -> int {
            const int classA = ClassAt(a, pairMap, stepsA[lane], (missingA >> lane) & 1);
            const int classB = ClassAt(b, pairMap, stepsB[lane], (missingB >> lane) & 1);
            return table[16 * classA + classB];
        };
        // setr puts its first argument in the lowest lane, which matches the order of the stored
        // steps; set would reverse the lanes.
        lanes.Keep(_mm256_add_epi32(lanes.Scores(),
                                    _mm256_setr_epi32(entry(0), entry(1), entry(2), entry(3),
                                                      entry(4), entry(5), entry(6), entry(7))),
                   threshold);
    }
    return lanes.Run();
}

#undef QEL_AVX2

}  // namespace qoro
