// Splitting three-sample pixels into one vector a sample and joining them back, by byte
// shuffles over the three 16-byte blocks that hold 16 pixels of 8-bit or 8 pixels of 16-bit
// samples. For the AVX2 loops only (the functions are compiled for AVX2).
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace rgb_shuffle {

// [sample][block][byte]: the byte that a shuffle takes, or -128 for none.
struct Masks {
    alignas(16) std::int8_t m[3][3][16];
};

// Sample s of pixel i sits at element 3 i + s of the pixel run; elements are `size` bytes.
constexpr Masks SplitMasks(int size) {
    Masks k{};
    for (int s = 0; s < 3; ++s)
        for (int block = 0; block < 3; ++block)
            for (int j = 0; j < 16; ++j) {
                const int at = size * (3 * (j / size) + s) + j % size;
                k.m[s][block][j] = static_cast<std::int8_t>(at / 16 == block ? at % 16 : -128);
            }
    return k;
}

constexpr Masks JoinMasks(int size) {
    Masks k{};
    for (int s = 0; s < 3; ++s)
        for (int block = 0; block < 3; ++block)
            for (int j = 0; j < 16; ++j) {
                const int element = (16 * block + j) / size;
                const int at = size * (element / 3) + (16 * block + j) % size;
                k.m[s][block][j] = static_cast<std::int8_t>(element % 3 == s ? at : -128);
            }
    return k;
}

inline constexpr Masks kSplit8 = SplitMasks(1), kJoin8 = JoinMasks(1);
inline constexpr Masks kSplit16 = SplitMasks(2), kJoin16 = JoinMasks(2);

inline __m128i Mask(const Masks& k, int s, int block) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(k.m[s][block]));
}

// The three samples of the 48 bytes at p, each in order in one vector.
__attribute__((target("avx2"))) inline void Split(const Masks& k, const void* p, __m128i out[3]) {
    const __m128i* q = static_cast<const __m128i*>(p);
    const __m128i b0 = _mm_loadu_si128(q), b1 = _mm_loadu_si128(q + 1), b2 = _mm_loadu_si128(q + 2);
    for (int s = 0; s < 3; ++s)
        out[s] = _mm_or_si128(
            _mm_or_si128(_mm_shuffle_epi8(b0, Mask(k, s, 0)), _mm_shuffle_epi8(b1, Mask(k, s, 1))),
            _mm_shuffle_epi8(b2, Mask(k, s, 2)));
}

// The inverse of Split: 48 bytes of pixels at p.
__attribute__((target("avx2"))) inline void Join(const Masks& k, const __m128i in[3], void* p) {
    __m128i* q = static_cast<__m128i*>(p);
    for (int block = 0; block < 3; ++block)
        _mm_storeu_si128(q + block,
                         _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(in[0], Mask(k, 0, block)),
                                                   _mm_shuffle_epi8(in[1], Mask(k, 1, block))),
                                      _mm_shuffle_epi8(in[2], Mask(k, 2, block))));
}

}  // namespace rgb_shuffle
