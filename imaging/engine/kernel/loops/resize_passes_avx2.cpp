/*
 * Filters resize rows with AVX2, in 16- or 8-sample steps for the vertical passes and one output
 * pixel at a time for the horizontal ones. The results are meant to match the plain formula bit
 * for bit, so sums wrap at 32 bits and rounding and clamping follow the same order. Each
 * horizontal pass splits its row in three: positions whose wide loads stay inside the source row
 * and the weight table go through the vector code, and the plain pass takes those on either side.
 * The vertical passes finish the samples short of a full vector one at a time. Callers must have
 * established that the processor supports AVX2.
 */
#include "kernel/loops/resize_passes_avx2.h"

#include <immintrin.h>

#include <cstring>

#include "kernel/loops/resize_passes.h"

namespace {

// Sizes the stack arrays of the vertical passes. Neither pass checks `taps` against it, so the tap
// count must be between 1 and 16 on entry.
constexpr int kMaxTaps = 16;

// The plain formula for one sample (the row's tail).
template <typename O, typename R>
O FinishOne(const R* const* rows, const std::int16_t* w, int taps, int s, std::int32_t maxValue) {
    // Unsigned, so that overflow wraps as the vector adds do; signed overflow would be undefined.
    std::uint32_t acc = 0;
    for (int k = 0; k < taps; ++k)
        acc += static_cast<std::uint32_t>(w[k]) *
               static_cast<std::uint32_t>(static_cast<std::int32_t>(rows[k][s]));
    // The sum is read as signed only after rounding, so one that wrapped past 2^31 counts as
    // negative and gives 0, as in the vector loops. For a flat 8-bit area of 255 the ring holds
    // 4080; with weights summing to 1024 this is 4177920 + 8192, and the shift returns 255.
    const std::int32_t t = static_cast<std::int32_t>(acc + 8192u);
    if (t < 0) return 0;
    const std::int32_t v = t >> 14;
    return static_cast<O>(v < maxValue ? v : maxValue);
}

}  // namespace

// Needs a ring already holding all `taps` rows this position reads. Weights are taken at position
// x taps, while the ring rows are found from firstSlot alone.
__attribute__((target("avx2"))) void ResizeRowV8_Taps_AVX2(std::uint8_t* out, int dstW,
                                                           const std::int16_t* ring, int position,
                                                           int firstSlot,
                                                           const std::int16_t* weights,
                                                           int channels, int taps) {
    // The pitch comes in bytes and is a multiple of 32, so halving it gives an exact step in int16
    // samples.
    const std::ptrdiff_t pitch = ResizeRingPitch(dstW, channels, 2) / 2;
    const std::int16_t* w = weights + static_cast<std::ptrdiff_t>(position) * taps;
    const std::int16_t* rows[kMaxTaps + 1];
    // The ring is circular: firstSlot holds the row of the first tap and later taps wrap round.
    // With 4 taps and firstSlot 3, rows 3, 0, 1, 2 meet weights 0, 1, 2, 3.
    for (int k = 0; k < taps; ++k) rows[k] = ring + ((firstSlot + k) % taps) * pitch;
    // Rows are taken in pairs with their two weights; an odd last row pairs with weight 0.
    const int pairs = (taps + 1) / 2;
    __m256i pairWeights[kMaxTaps / 2];
    for (int p = 0; p < pairs; ++p) {
        const int a = w[2 * p];
        const int b = 2 * p + 1 < taps ? w[2 * p + 1] : 0;
        // The first weight goes in the low half because the unpacks below put row a's sample
        // there. The 16-bit casts stop a negative first weight from spreading its sign into the
        // second: -1 becomes 0x0000FFFF, not 0xFFFFFFFF.
        pairWeights[p] = _mm256_set1_epi32(
            static_cast<int>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(b)) << 16) |
                             static_cast<std::uint16_t>(a)));
    }
    const __m256i zero = _mm256_setzero_si256();
    const __m256i round = _mm256_set1_epi32(8192);
    const int samples = dstW * channels;
    int s = 0;
    for (; s + 16 <= samples; s += 16) {
        __m256i lo = zero, hi = zero;
        for (int p = 0; p < pairs; ++p) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * p] + s));
            // With an odd tap count rows[taps] is never set, so the last pair must take zeros
            // instead of loading through it.
            const __m256i b =
                2 * p + 1 < taps
                    ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * p + 1] + s))
                    : zero;
            // Interleaving puts the two rows' samples next to each other, so one multiply-add
            // yields a 32-bit sum per sample. The unpacks work within 128-bit halves: lo gets
            // samples 0-3 and 8-11, hi gets 4-7 and 12-15, an order the signed pack further down
            // undoes.
            lo = _mm256_add_epi32(lo,
                                  _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pairWeights[p]));
            hi = _mm256_add_epi32(hi,
                                  _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pairWeights[p]));
        }
        lo = _mm256_srai_epi32(_mm256_add_epi32(lo, round), 14);
        hi = _mm256_srai_epi32(_mm256_add_epi32(hi, round), 14);
        // Signed saturation to 16 bits, then unsigned to bytes: the clamp to 0..255.
        const __m256i words = _mm256_packs_epi32(lo, hi);
        // Packing a register with itself leaves bytes 0-7 in quarter 0 and 8-15 in quarter 2; 0x08
        // brings those two together in the low 16 bytes.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + s), _mm256_castsi256_si128(bytes));
    }
    // Fewer than 16 samples remain here. A full vector store would run past the row's end in
    // `out`.
    for (; s < samples; ++s) out[s] = FinishOne<std::uint8_t>(rows, w, taps, s, 255);
}

// The deeper ring holds int32 samples, too wide for the 16-bit multiply-add, so each tap is
// multiplied on its own and no row pairing is needed.
__attribute__((target("avx2"))) void ResizeRowV16_Taps_AVX2(std::uint16_t* out, int dstW,
                                                            const std::int32_t* ring, int position,
                                                            int firstSlot,
                                                            const std::int16_t* weights,
                                                            int channels, int bits, int taps) {
    const std::ptrdiff_t pitch = ResizeRingPitch(dstW, channels, 4) / 4;
    const std::int16_t* w = weights + static_cast<std::ptrdiff_t>(position) * taps;
    const std::int32_t* rows[kMaxTaps];
    __m256i tapWeights[kMaxTaps];
    for (int k = 0; k < taps; ++k) {
        rows[k] = ring + ((firstSlot + k) % taps) * pitch;
        tapWeights[k] = _mm256_set1_epi32(w[k]);
    }
    const std::int32_t maxValue = (1 << bits) - 1;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i round = _mm256_set1_epi32(8192);
    const __m256i top = _mm256_set1_epi32(maxValue);
    const int samples = dstW * channels;
    int s = 0;
    for (; s + 8 <= samples; s += 8) {
        __m256i acc = zero;
        // mullo keeps the low 32 bits of each product, the same bits FinishOne's unsigned multiply
        // keeps.
        for (int k = 0; k < taps; ++k)
            acc = _mm256_add_epi32(
                acc, _mm256_mullo_epi32(
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + s)),
                         tapWeights[k]));
        __m256i v = _mm256_srai_epi32(_mm256_add_epi32(acc, round), 14);
        // The clamp has to come before the pack, which saturates only at 65535: a 10-bit output
        // must stop at 1023.
        v = _mm256_min_epi32(_mm256_max_epi32(v, zero), top);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + s), _mm256_castsi256_si128(packed));
    }
    for (; s < samples; ++s) out[s] = FinishOne<std::uint16_t>(rows, w, taps, s, maxValue);
}

namespace {

// One output pixel's filtered channels, 8-bit source: `taps` (4 to 8, or 16 in two blocks of 8)
// pixels from p with their weights w, summed per channel into the low CH lanes.
template <int CH>
__attribute__((target("avx2"))) __m128i HorizontalSums8(const std::uint8_t* p,
                                                        const std::int16_t* w, int blocks,
                                                        __m128i weightMask) {
    // The callers pass weightMask to clear weights beyond `taps`. All 8 pixels of a block are
    // still loaded, so they must lie within the source row even when fewer count.
    const __m256i zero = _mm256_setzero_si256();
    if constexpr (CH == 1) {
        __m128i acc = _mm_setzero_si128();
        for (int b = 0; b < blocks; ++b) {
            const __m128i px =
                _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * b)));
            const __m128i wt = _mm_and_si128(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8 * b)), weightMask);
            acc = _mm_add_epi32(acc, _mm_madd_epi16(px, wt));
        }
        // Folds four partial sums into one: 0x4E swaps the register's halves, then 0xB1 swaps
        // neighbours, which leaves the total in lane 0, the one lane Store writes for a single
        // channel.
        acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));
        return _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xB1));
    } else {
        // Each lane takes four taps; within it, every channel's two samples of a tap pair sit
        // side by side (the fourth channel of three-channel pixels is zero), to meet the pair's
        // two weights in one multiply-add.
        const __m256i pairs =
            CH == 4 ? _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4,
                                       1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15)
                    : _mm256_setr_epi8(0, 3, 1, 4, 2, 5, -1, -1, 6, 9, 7, 10, 8, 11, -1, -1, 0, 3,
                                       1, 4, 2, 5, -1, -1, 6, 9, 7, 10, 8, 11, -1, -1);
        // Indexes of weight pairs, a pair being one 32-bit lane. The low half of the pixels holds
        // taps 0-3 and the high half taps 4-7, so the first pairs of each half are 0 (taps 0, 1)
        // and 2 (taps 4, 5); the second pairs are 1 and 3.
        const __m256i firstPairs = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2);
        const __m256i secondPairs = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
        __m256i acc = zero;
        for (int b = 0; b < blocks; ++b) {
            const std::uint8_t* q = p + 8 * CH * b;
            // Three-channel pixels need 12 bytes per half, so the second load starts at byte 12,
            // overlapping the first. It ends at byte 28, 4 beyond the 24 in use, which LoadBytes
            // accounts for.
            const __m256i px =
                CH == 4 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q))
                        : _mm256_inserti128_si256(
                              _mm256_castsi128_si256(
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(q))),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 12)), 1);
            const __m256i grouped = _mm256_shuffle_epi8(px, pairs);
            const __m256i wt = _mm256_broadcastsi128_si256(_mm_and_si128(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8 * b)), weightMask));
            acc = _mm256_add_epi32(acc,
                                   _mm256_madd_epi16(_mm256_unpacklo_epi8(grouped, zero),
                                                     _mm256_permutevar8x32_epi32(wt, firstPairs)));
            acc = _mm256_add_epi32(acc,
                                   _mm256_madd_epi16(_mm256_unpackhi_epi8(grouped, zero),
                                                     _mm256_permutevar8x32_epi32(wt, secondPairs)));
        }
        // The halves hold the same channels for different taps, so adding them leaves one complete
        // sum per channel.
        return _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    }
}

// One output pixel's filtered channels, 16-bit source: tap pairs of 32-bit products (the low
// 32 bits, as the plain pass's wrapping products), one tap per lane half.
template <int CH>
__attribute__((target("avx2"))) __m128i HorizontalSums16(const std::uint16_t* p,
                                                         const std::int16_t* w, int blocks,
                                                         __m128i weightMask) {
    __m256i acc = _mm256_setzero_si256();
    for (int b = 0; b < blocks; ++b) {
        // Weights are sign-extended and samples zero-extended to 32 bits. A 16-bit multiply-add
        // would not do here, as it would read samples of 32768 and up as negative.
        const __m256i wt = _mm256_cvtepi16_epi32(_mm_and_si128(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8 * b)), weightMask));
        if constexpr (CH == 1) {
            const __m256i px =
                _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 * b)));
            acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(px, wt));
        } else {
#pragma GCC unroll 4
            for (int m = 0; m < 4; ++m) {
                // Each step takes two pixels: step m of block b starts at tap 8b + 2m. With three
                // channels the 16-byte load uses 12 bytes, so the last one reads 4 bytes past the
                // block's pixels.
                const std::uint16_t* q = p + (8 * b + 2 * m) * CH;
                __m128i two = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
                // Three-channel pixels get a zero fourth sample.
                if constexpr (CH == 3)
                    two = _mm_shuffle_epi8(
                        two, _mm_setr_epi8(0, 1, 2, 3, 4, 5, -1, -1, 6, 7, 8, 9, 10, 11, -1, -1));
                // Repeats tap 2m's weight over the low four lanes and tap 2m + 1's over the high
                // four, matching the two widened pixels.
                const __m256i pairWeights = _mm256_permutevar8x32_epi32(
                    wt, _mm256_setr_epi32(2 * m, 2 * m, 2 * m, 2 * m, 2 * m + 1, 2 * m + 1,
                                          2 * m + 1, 2 * m + 1));
                acc = _mm256_add_epi32(acc,
                                       _mm256_mullo_epi32(_mm256_cvtepu16_epi32(two), pairWeights));
            }
        }
    }
    __m128i sums = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    if constexpr (CH == 1) {
        sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0x4E));
        sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0xB1));
    }
    return sums;
}

// The sums and their reach by depth.
template <typename S>
struct HorizontalTwin;

template <>
struct HorizontalTwin<std::uint8_t> {
    using R = std::int16_t;
    // Bytes read from a position's first tap.
    static constexpr int LoadBytes(int channels, int blocks) {
        // HorizontalPass compares this reach with the row's end, so it must change whenever the
        // loads in HorizontalSums8 do. For three channels and 16 taps the last load starts at byte
        // 24 + 12 and ends at 52, which is 24 x 2 + 4.
        return channels == 1 ? 8 * blocks : channels == 3 ? 24 * blocks + 4 : 32 * blocks;
    }
    template <int CH>
    __attribute__((target("avx2"))) static __m128i Sums(const std::uint8_t* p,
                                                        const std::int16_t* w, int blocks,
                                                        __m128i mask) {
        return HorizontalSums8<CH>(p, w, blocks, mask);
    }
    // Low 16 bits of each value, as the plain pass's conversion keeps them.
    template <int CH>
    __attribute__((target("avx2"))) static void Store(std::int16_t* o, __m128i v) {
        v = _mm_shuffle_epi8(
            v, _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1));
        if constexpr (CH == 4) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o), v);
        } else {
            // Copies exactly CH samples, 6 bytes for three channels, so that the last position
            // cannot write past its own pixel.
            alignas(16) std::int16_t lanes[8];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
            std::memcpy(o, lanes, CH * sizeof(std::int16_t));
        }
    }
    static void Plain(const std::uint8_t* src, int srcW, int dstW, std::int16_t* out,
                      const std::int16_t* weights, const std::int16_t* index, int winX,
                      int channels, int taps, int from, int to) {
        ResizeRowH8_Positions(src, srcW, dstW, out, weights, index, winX, channels, taps, from, to);
    }
};

template <>
struct HorizontalTwin<std::uint16_t> {
    using R = std::int32_t;
    static constexpr int LoadBytes(int channels, int blocks) {
        // Counted in bytes, not samples, and tied to the loads of HorizontalSums16. With three
        // channels and 8 taps the last load starts at byte 36 and ends at 52, or 48 + 4.
        return channels == 1 ? 16 * blocks : channels == 3 ? 48 * blocks + 4 : 64 * blocks;
    }
    template <int CH>
    __attribute__((target("avx2"))) static __m128i Sums(const std::uint16_t* p,
                                                        const std::int16_t* w, int blocks,
                                                        __m128i mask) {
        return HorizontalSums16<CH>(p, w, blocks, mask);
    }
    template <int CH>
    __attribute__((target("avx2"))) static void Store(std::int32_t* o, __m128i v) {
        // The ring sample is as wide as the sum here, so nothing is narrowed.
        if constexpr (CH == 4) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
        } else {
            alignas(16) std::int32_t lanes[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
            std::memcpy(o, lanes, CH * sizeof(std::int32_t));
        }
    }
    static void Plain(const std::uint16_t* src, int srcW, int dstW, std::int32_t* out,
                      const std::int16_t* weights, const std::int16_t* index, int winX,
                      int channels, int taps, int from, int to) {
        ResizeRowH16_Positions(src, srcW, dstW, out, weights, index, winX, channels, taps, from,
                               to);
    }
};

// Does no column clamping: each position in from..to-1 must have its whole load inside the source
// row and 8 weights per block inside the table. HorizontalPass picks the range accordingly.
template <typename S, int CH>
__attribute__((target("avx2"))) void HorizontalMiddle(const S* src,
                                                      typename HorizontalTwin<S>::R* out,
                                                      const std::int16_t* weights,
                                                      const std::int16_t* index, int first,
                                                      int taps, int from, int to) {
    using Twin = HorizontalTwin<S>;
    const int blocks = taps > 8 ? 2 : 1;
    // Weights past the tap count belong to the next position: masked to 0.
    const __m128i lanes = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    // With 5 taps lanes 0-4 pass and 5-7 are cleared. Two blocks use every lane, which is right
    // only for exactly 16 taps, so counts of 9 to 15 must not come here.
    const __m128i weightMask =
        blocks == 2 ? _mm_set1_epi16(-1)
                    : _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<short>(taps)), lanes);
    const __m128i round = _mm_set1_epi32(32);
    for (int j = from; j < to; ++j) {
        const S* p = src + static_cast<std::ptrdiff_t>(first + index[j]) * CH;
        const __m128i sums = Twin::template Sums<CH>(
            p, weights + static_cast<std::ptrdiff_t>(j) * taps, blocks, weightMask);
        // A flat area of 255 with weights summing to 1024 gives 261120; adding 32 and shifting by
        // 6 stores 4080, which is 16 x 255.
        Twin::template Store<CH>(out + static_cast<std::ptrdiff_t>(j) * CH,
                                 _mm_srai_epi32(_mm_add_epi32(sums, round), 6));
    }
}

// The fast middle between the plain pass's edges.
template <typename S>
void HorizontalPass(const S* src, int srcW, int dstW, typename HorizontalTwin<S>::R* ring, int slot,
                    const std::int16_t* weights, const std::int16_t* index, int winX, int channels,
                    int taps) {
    using Twin = HorizontalTwin<S>;
    using R = typename Twin::R;
    // The pitch is in bytes; dividing by the sample size turns it into the step that pointer
    // arithmetic on R needs.
    R* out = ring + static_cast<std::ptrdiff_t>(slot) *
                        (ResizeRingPitch(dstW, channels, sizeof(R)) / static_cast<int>(sizeof(R)));
    const int before = (taps - 1) / 2;
    const int first = winX - before;  // first tap of position j: first + index[j]
    const int blocks = taps > 8 ? 2 : 1;
    // Both stay 0 for other channel counts, so the middle is empty and the last plain call covers
    // the whole row.
    int from = 0, to = 0;
    if (channels == 1 || channels == 3 || channels == 4) {
        constexpr std::ptrdiff_t kSampleBytes = sizeof(S);
        const std::ptrdiff_t rowBytes = static_cast<std::ptrdiff_t>(srcW) * channels * kSampleBytes;
        const std::ptrdiff_t weightCount = static_cast<std::ptrdiff_t>(dstW) * taps;
        while (from < dstW && first + index[from] < 0) ++from;
        // Drops positions from the right until the last one's loads fit both the source row and
        // the weight table. Three 8-bit channels and 8 taps need 28 bytes, so the first tap must
        // lie at least 10 pixels before the row's end. With 4 taps and 100 positions the last
        // would read weights 396 to 403 of 400, so it goes too. Only the ends are tested, which
        // relies on index[] never decreasing; stopping at `from` keeps the three ranges from
        // overlapping.
        to = dstW;
        while (to > from &&
               (static_cast<std::ptrdiff_t>(first + index[to - 1]) * channels * kSampleBytes +
                        Twin::LoadBytes(channels, blocks) >
                    rowBytes ||
                static_cast<std::ptrdiff_t>(to - 1) * taps + 8 * blocks > weightCount))
            --to;
    }
    Twin::Plain(src, srcW, dstW, out, weights, index, winX, channels, taps, 0, from);
    switch (channels) {
        case 1:
            HorizontalMiddle<S, 1>(src, out, weights, index, first, taps, from, to);
            break;
        case 3:
            HorizontalMiddle<S, 3>(src, out, weights, index, first, taps, from, to);
            break;
        case 4:
            HorizontalMiddle<S, 4>(src, out, weights, index, first, taps, from, to);
            break;
        default:
            break;
    }
    // Starts where the middle stopped, so the three calls together write each position exactly
    // once.
    Twin::Plain(src, srcW, dstW, out, weights, index, winX, channels, taps, to, dstW);
}

}  // namespace

// The sample type of `src` selects HorizontalTwin<std::uint8_t>, and with it the int16 ring and
// the 8-bit loads.
void ResizeRowH8_Taps_AVX2(const std::uint8_t* src, int srcW, int dstW, std::int16_t* ring,
                           int slot, const std::int16_t* weights, const std::int16_t* index,
                           int winX, int channels, int taps) {
    HorizontalPass(src, srcW, dstW, ring, slot, weights, index, winX, channels, taps);
}

void ResizeRowH16_Taps_AVX2(const std::uint16_t* src, int srcW, int dstW, std::int32_t* ring,
                            int slot, const std::int16_t* weights, const std::int16_t* index,
                            int winX, int channels, int taps) {
    HorizontalPass(src, srcW, dstW, ring, slot, weights, index, winX, channels, taps);
}
