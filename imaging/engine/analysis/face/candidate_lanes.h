// The candidate list's windows in AVX2 lanes, shared by the cascades' AVX2 runs: eight windows'
// positions and scores widened to 32-bit lanes, and the kept ones written back at the front.
// Included by the AVX2 files only; each keeps its own copy (internal linkage).
#pragma once

#include <immintrin.h>

#include <array>
#include <cstdint>

#include "face/face_images.h"

namespace qoro {
namespace {

// For each 8-bit mask of kept lanes, the kept lanes' numbers first to last, a byte each.
constexpr std::array<std::uint64_t, 256> MakeKeptLanes() {
    std::array<std::uint64_t, 256> order{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        int at = 0;
        for (unsigned lane = 0; lane < 8; ++lane)
            if (mask & (1u << lane)) order[mask] |= std::uint64_t{lane} << (8 * at++);
    }
    return order;
}
constexpr std::array<std::uint64_t, 256> kKeptLanes = MakeKeptLanes();

__attribute__((target("avx2"))) inline __m256i Widen(const std::int16_t* at) {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}

__attribute__((target("avx2"))) inline void Narrow(__m256i v, std::int16_t* at) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                     _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

// A walk through a candidate list eight windows at a time: the windows' positions and scores
// in 32-bit lanes, and the kept ones written back at the front of the list.
class CandidateLanes {
  public:
    __attribute__((target("avx2"))) explicit CandidateLanes(FaceCandidateList* list)
        : m_xs(list->x), m_ys(list->y), m_scores(list->score), m_count(list->count) {
        if (m_count >= 8) Read(0, &m_x, &m_y, &m_before);
    }

    // True while eight windows are left.
    __attribute__((target("avx2"))) bool More() const { return m_done + 8 <= m_count; }
    __attribute__((target("avx2"))) __m256i X() const { return m_x; }
    __attribute__((target("avx2"))) __m256i Y() const { return m_y; }
    __attribute__((target("avx2"))) __m256i Scores() const { return m_before; }
    // Where the walk stands.
    __attribute__((target("avx2"))) CandidateRun Run() const { return {m_done, m_kept}; }

    // Gives the eight windows their new scores (wrapped to signed 16 bits) and keeps those that
    // reach the threshold: moved to the front of the eight and written at the next kept place,
    // which is never past the first of them (kept <= done), so the eight places hold windows
    // already read. The next eight are read before, so that no read waits for a write that could
    // be to its place.
    __attribute__((target("avx2"))) void Keep(__m256i score, int threshold) {
        score = _mm256_srai_epi32(_mm256_slli_epi32(score, 16), 16);
        const auto mask = static_cast<unsigned>(_mm256_movemask_ps(
            _mm256_castsi256_ps(_mm256_cmpgt_epi32(score, _mm256_set1_epi32(threshold - 1)))));
        __m256i x = m_x, y = m_y, next = m_before;
        if (m_done + 16 <= m_count) Read(m_done + 8, &x, &y, &next);
        const __m256i order = _mm256_cvtepu8_epi32(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kKeptLanes[mask])));
        Narrow(_mm256_permutevar8x32_epi32(m_x, order), m_xs + m_kept);
        Narrow(_mm256_permutevar8x32_epi32(m_y, order), m_ys + m_kept);
        Narrow(_mm256_permutevar8x32_epi32(score, order), m_scores + m_kept);
        m_kept += __builtin_popcount(mask);
        m_done += 8;
        m_x = x, m_y = y, m_before = next;
    }

  private:
    __attribute__((target("avx2"))) void Read(std::int32_t at, __m256i* x, __m256i* y,
                                              __m256i* scores) const {
        *x = Widen(m_xs + at);
        *y = Widen(m_ys + at);
        *scores = Widen(m_scores + at);
    }

    std::int16_t* m_xs;
    std::int16_t* m_ys;
    std::int16_t* m_scores;
    std::int32_t m_count;
    std::int32_t m_done = 0, m_kept = 0;
    __m256i m_x{}, m_y{}, m_before{};
};

}  // namespace
}  // namespace qoro
