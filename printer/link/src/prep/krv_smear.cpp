// Smear (density) compensation of the thermal head: a recursive filter along the paper feed with
// short-, middle- and long-term memories per byte column, a small fixed-seed dither, and the
// tone table; plus the unsharp mask of the early printer kinds.
//
// SmearControl and SmearControlNew work a row at a time in passes: the dither words and tone
// values of the row, the filter over every byte column, then the smoothing of the memories
// across the row. The filter runs in 32-bit arithmetic whenever the settings and the memories
// entering the row bound every product and sum below 2^31 (always, with the built-in settings
// and ordinary files), and in the 64-bit arithmetic with clamps otherwise; the two agree exactly
// wherever the first is used.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "prep/krv_prep.h"
#include "prep/krv_prep_internal.h"
#include "qel/base/ini.h"

namespace qel::krv::prep {

namespace {
constexpr const char* kSmearIni = "SmearParam.ini";

// Settings are clamped to +-2^20 (a thousand times the unit 1024, far beyond any useful value)
// so that no product of a setting and a clamped memory leaves 64 bits.
i64 readInt(const char* section, const char* key, int def) {
    return int32_t(GetPrivateProfileIntA(section, key, def, kSmearIni));
}
i64 readWeight(const char* section, const char* key, int def) {
    const i64 v = readInt(section, key, def);
    constexpr i64 limit = i64(1) << 20;
    return v < -limit ? -limit : (v > limit ? limit : v);
}

SmearSet smearDefaults(int kind, bool fine) {
    switch (kind) {
        case 3:
            return fine ? SmearSet{819, 819, 737, 56, 1007, 36, 1018, 154, 409, 409, 40, 2}
                        : SmearSet{922, 922, 829, 87, 1013, 56, 1021, 154, 409, 409, 40, 2};
        case 4:
        case 5:
        case 9:
            return {730, 280, 800, 115, 1015, 73, 1022, 154, 510, 510, 40, 3};
        case 8:
            return {730, 280, 800, 120, 1015, 70, 1022, 154, 510, 510, 40, 3};
        default:
            return fine ? SmearSet{819, 819, 737, 44, 1007, 36, 1016, 154, 409, 409, 40, 2}
                        : SmearSet{911, 911, 829, 87, 1013, 38, 1023, 154, 341, 341, 40, 2};
    }
}

constexpr i64 kMax32 = std::numeric_limits<int32_t>::max();
constexpr i64 kToneMax = 255 * 1024;  // the largest tone value scaled by 1024

bool within(i64 v, i64 lo, i64 hi) {
    return v >= lo && v <= hi;
}

// A bound on the magnitude of the values of three rows (c may be b), at most twice the
// largest: the OR of the values with their sign folded away (v or -v - 1) is at least each.
QEL_PREP_VECTOR_CLONES
i64 magnitudeBound(const int32_t* __restrict a, const int32_t* __restrict b,
                   const int32_t* __restrict c, size_t n) {
    uint32_t acc = 0;
    for (size_t i = 0; i < n; ++i)
        acc |= uint32_t(a[i] ^ (a[i] >> 31)) | uint32_t(b[i] ^ (b[i] >> 31)) |
               uint32_t(c[i] ^ (c[i] >> 31));
    return int64_t(acc) + 1;
}

// v + (d w) / 1024 for |d| up to spread: the bound of a filter step.
i64 stepBound(i64 v, i64 spread, i64 w) {
    return v + ((spread * w) >> 10) + 1;
}

// The dither words a row needs, drawn from the generator in its order.
class WordPool {
  public:
    explicit WordPool(size_t rowBytes) : m_words(rowBytes + 624) { seedSmearDither(m_mt); }
    // At least n words from the next unused one on.
    const uint32_t* take(size_t n) {
        if (m_end - m_pos < n) {
            std::memmove(m_words.data(), m_words.data() + m_pos, (m_end - m_pos) * 4);
            m_end -= m_pos;
            m_pos = 0;
            m_mt.fill(m_words.data() + m_end, m_words.size() - m_end);
            m_end = m_words.size();
        }
        return m_words.data() + m_pos;
    }
    void used(size_t n) { m_pos += n; }

  private:
    Mt19937 m_mt;
    std::vector<uint32_t> m_words;
    size_t m_pos = 0, m_end = 0;
};

// The 32-bit filter of SmearControl over one row (see Smear::fits32 for when it is exact).
struct Weights32 {
    int32_t wl, mw, sw, swN, dl, dm, ds, limit, count;
};
// kNoise: the kind-8 noise words are added to the output (other kinds have none).
template <bool kNoise>
QEL_PREP_VECTOR_CLONES void smearRow32(const Weights32 w, size_t n, const uint8_t* __restrict T,
                                       const int32_t* __restrict noise, int32_t* __restrict S,
                                       int32_t* __restrict M, int32_t* __restrict L,
                                       int32_t* __restrict counter, int32_t* __restrict R,
                                       uint8_t* __restrict row) {
    for (size_t x = 0; x < n; ++x) {
        const int32_t t = T[x];
        const int32_t tt = t * 1024;
        const int32_t l = tt + (((tt - L[x]) * w.wl) >> 10);
        const int32_t m = l + (((l - M[x]) * w.mw) >> 10);
        // A change of the reference value counts for up to count rows; the selections are masks
        // so that the loop has no branches.
        const int32_t diff = R[x] - t;
        const int32_t change = -(int32_t((diff ^ (diff >> 31)) - (diff >> 31) >= w.limit) &
                                 int32_t(counter[x] < w.count));
        counter[x] = (counter[x] + 1) & change;
        R[x] = t + ((R[x] - t) & change);
        const int32_t k = w.swN + ((w.sw - w.swN) & change);
        const int32_t s = m + (((m - S[x]) * k) >> 10);
        row[x] = uint8_t(std::clamp((kNoise ? s + noise[x] : s) >> 10, 0, 255));
        L[x] = ((L[x] * w.dl) >> 10) - ((l * w.dl) >> 10) + l;
        M[x] = ((M[x] * w.dm) >> 10) - ((m * w.dm) >> 10) + m;
        S[x] = ((S[x] * w.ds) >> 10) - ((s * w.ds) >> 10) + s;
    }
}

// The 32-bit filter of SmearControlNew over one row (see SmearNew::fits32 for when it is exact).
struct NewWeights32 {
    int32_t sw, mw, lw, dl, ds, dmNeg;
};
// Per byte it reads the image byte and its packed tone value and middle decay (the decay above
// the eight bits of the tone value), so that a row is one table lookup a byte.
QEL_PREP_VECTOR_CLONES
void smearNewRow32(const NewWeights32 w, size_t n, const uint32_t* __restrict words,
                   const uint8_t* __restrict row, const int32_t* __restrict packed,
                   int32_t* __restrict S, int32_t* __restrict M, int32_t* __restrict L,
                   int32_t* __restrict E, uint8_t* __restrict out) {
    for (size_t x = 0; x < n; ++x) {
        const int32_t tt = (packed[x] & 255) * 1024, iv = (255 - int32_t(row[x])) * 1024;
        const int32_t e = iv + (((iv - S[x]) * w.sw) >> 10);
        const int32_t m = tt + (((tt - M[x]) * w.mw) >> 10);
        const int32_t l = m + (((m - L[x]) * w.lw) >> 10);
        out[x] = uint8_t(std::clamp((int32_t(words[x] & 0x7FFU) + l) >> 10, 0, 255));
        E[x] = e;
        L[x] = ((L[x] * w.dl) >> 10) - ((l * w.dl) >> 10) + l;
        const int32_t dm = m < 0 ? w.dmNeg : packed[x] >> 8;
        M[x] = ((M[x] * dm) >> 10) - ((m * dm) >> 10) + m;
        S[x] = ((S[x] * w.ds) >> 10) - ((e * w.ds) >> 10) + e;
    }
}

// The smoothing of memories across the row, j from first to n - 4, in place and in order: each
// value takes the already smoothed one three bytes before it. The terms that do not depend on
// that value are formed first in a loop that vectorises; what is left is the chain itself, run
// for all memories at once so that their chains overlap.
QEL_PREP_VECTOR_CLONES
void smoothPart32(const int32_t* __restrict v, int32_t* __restrict part, size_t first, size_t n,
                  int32_t d) {
    const int32_t e = (512 - d) * 2;
    for (size_t j = first; j + 4 <= n; ++j) part[j] = v[j + 3] * d + e * v[j];
}
// The chain of one memory: v[j] = (v[j - 3] d + part[j]) >> 10, with the three values of the
// last pixel kept in registers rather than read back from memory just written.
struct Chain {
    int32_t* __restrict v;
    const int32_t* __restrict part;
    int32_t d, p0, p1, p2;
    Chain(int32_t* values, const int32_t* parts, int32_t weight, size_t first)
        : v(values),
          part(parts),
          d(weight),
          p0(values[first - 3]),
          p1(values[first - 2]),
          p2(values[first - 1]) {}
    void pixel(size_t j) {
        p0 = (p0 * d + part[j]) >> 10;
        p1 = (p1 * d + part[j + 1]) >> 10;
        p2 = (p2 * d + part[j + 2]) >> 10;
        v[j] = p0;
        v[j + 1] = p1;
        v[j + 2] = p2;
    }
    void single(size_t j) { v[j] = (v[j - 3] * d + part[j]) >> 10; }
};

#if defined(__x86_64__) && defined(__GNUC__)
// The smoothing of kCount memories with AVX2 for j from first to before tail, one pixel a step,
// the terms of the row formed on the way. The three values of a pixel sit in 64-bit lanes of
// one register per memory, so that the multiplication is the one with the shortest latency
// (32 x 32 to 64 bits); the low 32 bits of each lane are exact, as the sums fit 32 bits
// wherever this filter runs, and only the low halves are read back. Each step stores four
// values, the fourth a placeholder that the next step overwrites, after it has read the values
// it needs; tail leaves the last of them to the scalar chain.
#define QEL_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

QEL_AVX2_INLINE __m256i loadPixel(const int32_t* v) {
    return _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)));
}

struct VectorChain {
    __m256i value, at, d, e;  // the smoothed pixel before, the pixel's values, the weights
    int32_t* v;
    QEL_AVX2_INLINE VectorChain(int32_t* values, int32_t weight, size_t first)
        : value(loadPixel(values + first - 3)),
          at(loadPixel(values + first)),
          d(_mm256_set1_epi64x(weight)),
          e(_mm256_set1_epi64x((512 - weight) * 2)),
          v(values) {}
    QEL_AVX2_INLINE void step(size_t j) {
        const __m256i after = loadPixel(v + j + 3);
        const __m256i sum =
            _mm256_add_epi64(_mm256_mul_epi32(value, d),
                             _mm256_add_epi64(_mm256_mul_epi32(after, d), _mm256_mul_epi32(at, e)));
        value = _mm256_srli_epi64(sum, 10);
        at = after;
        const __m256i low = _mm256_setr_epi32(0, 2, 4, 6, 6, 6, 6, 6);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + j),
                         _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(value, low)));
    }
};

template <int kCount>
__attribute__((target("avx2"))) void smoothChainsAvx2(int32_t* const* v, const int32_t* d,
                                                      size_t first, size_t tail) {
    // Named chains rather than an array, which the compiler would keep in memory.
    VectorChain a(v[0], d[0], first), b(v[1], d[1], first), c(v[kCount - 1], d[kCount - 1], first);
    for (size_t j = first; j < tail; j += 3) {
        a.step(j);
        b.step(j);
        if constexpr (kCount == 3) c.step(j);
    }
}
#endif

void smoothRows32(int32_t* const* v, int32_t* const* part, const int32_t* d, int count,
                  size_t first, size_t n) {
    const size_t end = n - 3;  // one past the last j
    size_t j = first;
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports("avx2")) {
        // The vector steps need four values after j + 3; the terms of the scalar rest are
        // formed before the steps overwrite the first of them.
        j = end >= first + 4 ? first + 3 * ((end - first - 4) / 3 + 1) : first;
        for (int i = 0; i < count; ++i) smoothPart32(v[i], part[i], j, n, d[i]);
        if (count == 3)
            smoothChainsAvx2<3>(v, d, first, j);
        else
            smoothChainsAvx2<2>(v, d, first, j);
    } else
#endif
        for (int i = 0; i < count; ++i) smoothPart32(v[i], part[i], first, n, d[i]);
    Chain a(v[0], part[0], d[0], j), b(v[1], part[1], d[1], j);
    Chain c(v[count - 1], part[count - 1], d[count - 1], j);
    if (count == 3) {
        for (; j + 3 <= end; j += 3) {
            a.pixel(j);
            b.pixel(j);
            c.pixel(j);
        }
        for (; j < end; ++j) {
            a.single(j);
            b.single(j);
            c.single(j);
        }
        return;
    }
    for (; j + 3 <= end; j += 3) {
        a.pixel(j);
        b.pixel(j);
    }
    for (; j < end; ++j) {
        a.single(j);
        b.single(j);
    }
}
void smoothRow64(int32_t* v, size_t first, size_t n, i64 d) {
    for (size_t j = first; j + 4 <= n; ++j) v[j] = smoothed(v[j - 3], v[j], v[j + 3], d);
}
}  // namespace

bool isLaterKind(int kind) {
    return kind == 4 || kind == 5 || kind == 8 || kind == 9;
}

SmearSet readSmearSet(int kind, bool fine) {
    const char* sec = fine ? "FINE" : "NORMAL";
    const SmearSet d = smearDefaults(kind, fine);
    return {readWeight(sec, "ShortWeight", int(d.shortWeight)),
            readWeight(sec, "ShortWeightN", int(d.shortWeightN)),
            readWeight(sec, "ShortLength", int(d.shortLength)),
            readWeight(sec, "MiddleWeight", int(d.middleWeight)),
            readWeight(sec, "MiddleLength", int(d.middleLength)),
            readWeight(sec, "LongWeight", int(d.longWeight)),
            readWeight(sec, "LongLength", int(d.longLength)),
            readWeight(sec, "ShortWideDiff", int(d.shortWideDiff)),
            readWeight(sec, "MiddleWideDiff", int(d.middleWideDiff)),
            readWeight(sec, "LongWideDiff", int(d.longWideDiff)),
            readInt(sec, "ChangeLimit", int(d.changeLimit)),
            readInt(sec, "ChangeCount", int(d.changeCount))};
}

// Always the "NORMAL" section; the defaults follow the print mode.
SmearNewSet readSmearNewSet(bool fine) {
    const char* sec = "NORMAL";
    SmearNewSet p{readWeight(sec, "ShortWeight", 1023),
                  readWeight(sec, "ShortLength", 800),
                  readWeight(sec, "MiddleWeight", fine ? 800 : 1023),
                  readWeight(sec, "MiddleLength", fine ? 900 : 940),
                  readWeight(sec, "MiddleLength_H", fine ? 600 : 750),
                  readWeight(sec, "MiddleLength_L", fine ? 900 : 960),
                  readWeight(sec, "MiddleWideDiff", fine ? 130 : 55),
                  readWeight(sec, "LongWeight", fine ? 150 : 145),
                  readWeight(sec, "LongLength", fine ? 1016 : 1020),
                  readWeight(sec, "LongWideDiff", fine ? 551 : 341),
                  readInt(sec, "Threshold", fine ? 100000000 : 510000),
                  readInt(sec, "ThresholdDiv", 12000)};
    if (p.thresholdDiv == 0) p.thresholdDiv = 1;  // a zero divisor would trap
    return p;
}

bool planesFit(int width, int height, int total) {
    return total >= 0 && i64(total) / 3 >= i64(width) * height;
}

size_t planeOffset(int c, int total) {
    return c == 2 ? 0 : (c == 1 ? size_t(total) / 3 : 2 * (size_t(total) / 3));
}

void clearLastRows(uint8_t* planes, int width, int height, int total) {
    for (int c = 0; c < 3; ++c)
        std::memset(planes + planeOffset(c, total) + size_t(height - 1) * size_t(width), 0,
                    size_t(width));
}

namespace {
QEL_PREP_VECTOR_CLONES
void splitRow(const uint8_t* __restrict image, size_t pixels, uint8_t* __restrict blue,
              uint8_t* __restrict green, uint8_t* __restrict red) {
    for (size_t i = 0; i < pixels; ++i) {
        blue[i] = image[3 * i + 2];
        green[i] = image[3 * i + 1];
        red[i] = image[3 * i];
    }
}
}  // namespace

void SplitPlanes(const uint8_t* image, size_t pixels, uint8_t* planes) {
    splitRow(image, pixels, planes, planes + pixels, planes + 2 * pixels);
}

namespace {
QEL_PREP_VECTOR_CLONES
void lowBits(const uint32_t* __restrict words, size_t n, uint8_t* __restrict bits) {
    for (size_t i = 0; i < n; ++i) bits[i] = uint8_t(words[i] & 1U);
}

// SmearControl's state and its row passes.
class Smear {
  public:
    Smear(int kind, const SmearSet& p, size_t rowBytes)
        : m_p(p), m_kind8(kind == 8), m_n(rowBytes), m_pool(rowBytes) {
        for (auto* v : {&S, &M, &L, &counter, &R, &noise, &scratch[0], &scratch[1], &scratch[2]})
            v->resize(rowBytes);
        T.resize(rowBytes);
        bits.resize(rowBytes);
        dithered.resize(rowBytes);
        // 32-bit arithmetic needs every setting that multiplies a memory within 0..1024 and the
        // smoothing weights within 0..512 (each smoothing then stays within its inputs).
        m_settings32 = within(p.shortWeight, 0, 1024) && within(p.shortWeightN, 0, 1024) &&
                       within(p.shortLength, 0, 1024) && within(p.middleWeight, 0, 1024) &&
                       within(p.middleLength, 0, 1024) && within(p.longWeight, 0, 1024) &&
                       within(p.longLength, 0, 1024) && within(p.shortWideDiff, 0, 512) &&
                       within(p.middleWideDiff, 0, 512) && within(p.longWideDiff, 0, 512);
        m_changeLimit = int32_t(std::clamp<i64>(p.changeLimit, -1, 256));
        m_changeCount = int32_t(std::clamp<i64>(p.changeCount, -1, kMax32));
    }

    // The dithered tone value of every byte of the row (and the kind-8 noise words).
    void tones(const uint8_t* row, const uint8_t* tone, bool first) {
        const size_t n = m_n;  // byte stores could otherwise change it for the compiler
        const uint8_t* part[3] = {tone, tone + 256, tone + 512};
        if (m_kind8) {
            const uint32_t* w = first ? nullptr : m_pool.take(n);
            for (size_t x = 0; x < n; x += 3)
                for (size_t c = 0; c < 3; ++c) {
                    T[x + c] = part[c][row[x + c]];
                    noise[x + c] = first ? 0 : int32_t(w[x + c] % 4098U);
                }
            if (!first) m_pool.used(n);
            return;
        }
        // One word for every byte that is not white, in byte order; only its lowest bit counts,
        // and a value below 255 plus one stays within 255. Runs without white take their words
        // in a row.
        const uint32_t* w = m_pool.take(n);
        uint8_t* bit = bits.data();
        uint8_t* q = dithered.data();
        lowBits(w, n, bit);
        size_t k = 0, x = 0;
        auto byByte = [&](size_t end) {
            for (; x < end; ++x) {
                const int v = row[x];
                const int dark = v != 255;
                q[x] = uint8_t(v + (bit[k] & dark));
                k += size_t(dark);
            }
        };
        while (x + 16 <= n) {
            uint8_t white = 0;
            for (size_t i = 0; i < 16; ++i) white |= uint8_t(row[x + i] == 255);
            if (white) {
                byByte(x + 16);
                continue;
            }
            for (size_t i = 0; i < 16; ++i) q[x + i] = uint8_t(row[x + i] + bit[k + i]);
            k += 16;
            x += 16;
        }
        byByte(n);
        lookupRow(part, q, T.data(), n);
        m_pool.used(k);
    }

    // Whether the 32-bit filter is exact for a row with long weight wl.
    bool fits32(i64 wl) const {
        if (!m_settings32 || !within(wl, 0, 1024)) return false;
        const i64 b = m_bound;
        const i64 bl = stepBound(kToneMax, kToneMax + b, wl);
        const i64 bm = stepBound(bl, bl + b, m_p.middleWeight);
        const i64 bs = stepBound(bm, bm + b, std::max(m_p.shortWeight, m_p.shortWeightN));
        const i64 next = std::max(b, bs) + 1;  // each decay stays between memory and value
        return (bm + b) * 1024 <= kMax32 && bs + 4098 <= kMax32 && next * 1024 <= kMax32;
    }

    void filter32(uint8_t* row, int32_t wl) {
        const Weights32 w{wl,
                          int32_t(m_p.middleWeight),
                          int32_t(m_p.shortWeight),
                          int32_t(m_p.shortWeightN),
                          int32_t(m_p.longLength),
                          int32_t(m_p.middleLength),
                          int32_t(m_p.shortLength),
                          m_changeLimit,
                          m_changeCount};
        if (m_kind8)
            smearRow32<true>(w, m_n, T.data(), noise.data(), S.data(), M.data(), L.data(),
                             counter.data(), R.data(), row);
        else
            smearRow32<false>(w, m_n, T.data(), noise.data(), S.data(), M.data(), L.data(),
                              counter.data(), R.data(), row);
    }

    void filter64(uint8_t* row, i64 wl) {
        for (size_t x = 0; x < m_n; ++x) {
            const int t = T[x];
            const i64 tt = i64(t) * 1024;
            const i64 l = clamp32(tt + sh10((tt - L[x]) * wl));
            const i64 m = clamp32(l + sh10((l - M[x]) * m_p.middleWeight));
            i64 k;
            if ((R[x] > t ? R[x] - t : t - R[x]) >= m_p.changeLimit &&
                counter[x] < m_p.changeCount) {
                counter[x] += 1;
                k = m_p.shortWeight;
            } else {
                counter[x] = 0;
                R[x] = t;
                k = m_p.shortWeightN;
            }
            const i64 s = clamp32(m + sh10((m - S[x]) * k));
            row[x] = uint8_t(std::clamp<i64>(sh10(s + noise[x]), 0, 255));
            L[x] = decay(L[x], l, m_p.longLength);
            M[x] = decay(M[x], m, m_p.middleLength);
            S[x] = decay(S[x], s, m_p.shortLength);
        }
    }

    void smooth(bool exact32) {
        if (m_n >= 7) {
            if (exact32) {
                int32_t* v[3] = {S.data(), M.data(), L.data()};
                int32_t* part[3] = {scratch[0].data(), scratch[1].data(), scratch[2].data()};
                const int32_t d[3] = {int32_t(m_p.shortWideDiff), int32_t(m_p.middleWideDiff),
                                      int32_t(m_p.longWideDiff)};
                smoothRows32(v, part, d, 3, 3, m_n);
            } else {
                smoothRow64(S.data(), 3, m_n, m_p.shortWideDiff);
                smoothRow64(M.data(), 3, m_n, m_p.middleWideDiff);
                smoothRow64(L.data(), 3, m_n, m_p.longWideDiff);
            }
        }
        measure();
    }

    // The bound of the memories entering the next row.
    void measure() { m_bound = magnitudeBound(S.data(), M.data(), L.data(), m_n); }

    std::vector<int32_t> S, M, L, counter, R, noise;
    std::vector<uint8_t> T;               // the tone values of the row
    std::vector<int32_t> scratch[3];      // for the smoothing
    std::vector<uint8_t> bits, dithered;  // the dither bits of the row's words, the values

  private:
    const SmearSet m_p;
    const bool m_kind8;
    const size_t m_n;
    WordPool m_pool;
    bool m_settings32 = false;
    int32_t m_changeLimit = 0, m_changeCount = 0;
    i64 m_bound = kMax32;
};
}  // namespace

int SmearControl(uint8_t* image, int width, int height, int printMode, int printerKind,
                 const uint8_t* tone) {
    if (!image || !tone) return 1;
    if (width <= 0 || height <= 0) return 0;
    const bool later = isLaterKind(printerKind);
    const size_t rowBytes = size_t(width) * 3;
    const SmearSet p = readSmearSet(printerKind, printMode == 1 && !later);
    std::vector<int32_t> sum;
    std::unique_ptr<Smear> smear;
    try {
        smear = std::make_unique<Smear>(printerKind, p, rowBytes);
        sum.resize(later ? rowBytes : 0);
    } catch (const std::bad_alloc&) {
        return 2;
    }
    // Start values: the tone of the mean of the first rows (later kinds) or of 102.
    const int meanRows = std::min(200, height);
    for (int y = 0; later && y < meanRows; ++y) {
        const uint8_t* row = image + size_t(y) * rowBytes;
        for (size_t x = 0; x < rowBytes; ++x) sum[x] += row[x];
    }
    for (size_t x = 0; x < rowBytes; ++x) {
        const int a = later ? sum[x] / meanRows : 102;
        smear->S[x] = smear->M[x] = smear->L[x] = tone[(x % 3) * 256 + size_t(a)] * 1024;
    }
    smear->measure();
    for (int y = 0; y < height; ++y) {
        const i64 wl = (later && y < 600) ? p.longWeight * y / 600 : p.longWeight;
        uint8_t* row = image + size_t(y) * rowBytes;
        smear->tones(row, tone, y == 0);
        bool exact32 = true;
        if (y == 0) {
            for (size_t x = 0; x < rowBytes; ++x) {
                row[x] = uint8_t(smear->T[x]);
                smear->R[x] = smear->T[x];
                smear->counter[x] = 0;
            }
            exact32 = smear->fits32(0);
        } else if (smear->fits32(wl)) {
            smear->filter32(row, int32_t(wl));
        } else {
            smear->filter64(row, wl);
            exact32 = false;
        }
        smear->smooth(exact32);
    }
    return 0;
}

namespace {
// The bytes of a row inverted and scaled by 1024.
QEL_PREP_VECTOR_CLONES
void inverted(const uint8_t* __restrict row, size_t n, int32_t* __restrict inv) {
    for (size_t x = 0; x < n; ++x) inv[x] = (255 - int32_t(row[x])) * 1024;
}

// SmearControlNew's state and its row passes.
class SmearNew {
  public:
    SmearNew(const SmearNewSet& p, size_t rowBytes) : m_p(p), m_n(rowBytes), m_pool(rowBytes) {
        for (auto* v : {&S, &M, &L, &T, &inv, &dmPos, &E}) v->resize(rowBytes);
        out.resize(rowBytes);
        m_settings32 = within(p.shortWeight, 0, 1024) && within(p.shortLength, 0, 1024) &&
                       within(p.middleWeight, 0, 1024) && within(p.middleLength, 0, 1024) &&
                       within(p.middleLengthH, 0, 1024) && within(p.middleLengthL, 0, 1024) &&
                       within(p.longWeight, 0, 1024) && within(p.longLength, 0, 1024) &&
                       within(p.middleWideDiff, 0, 512) && within(p.longWideDiff, 0, 512);
    }

    void first(const uint8_t* tone) {
        for (size_t x = 0; x < m_n; ++x) {
            const int t = tone[(x % 3) * 256 + 102];
            out[x] = uint8_t(t);
            S[x] = M[x] = L[x] = t * 1024;
        }
        measure();
    }

    // The tone value and the middle decay of every channel value, for tones(), and both in
    // one word for packedTones() (the decay lies between the two middle lengths, within 24 bits).
    void toneTables(const uint8_t* tone) {
        for (int i = 0; i < kToneTableSize; ++i) {
            const i64 tt = i64(tone[i]) * 1024;
            m_tone[i] = int32_t(tt);
            m_decay[i] =
                int32_t(m_p.middleLengthH + (m_p.middleLength - m_p.middleLengthH) * tt / 261120);
            m_packed[i] = int32_t(uint32_t(m_decay[i]) << 8 | tone[i]);
        }
    }

    // The packed tone value and middle decay of every byte of the row, for filter32().
    void packedTones(const uint8_t* row) {
        const size_t n = m_n;  // int stores could otherwise change it for the compiler
        int32_t* t = T.data();
        const int32_t *p0 = m_packed, *p1 = m_packed + 256, *p2 = m_packed + 512;
        for (size_t x = 0; x < n; x += 3) {
            t[x] = p0[row[x]];
            t[x + 1] = p1[row[x + 1]];
            t[x + 2] = p2[row[x + 2]];
        }
    }

    // Tone values, inverted values and the middle decay of every byte of the row.
    void tones(const uint8_t* row) {
        const size_t n = m_n;  // int stores could otherwise change it for the compiler
        int32_t* t = T.data();
        int32_t* iv = inv.data();
        int32_t* dm = dmPos.data();
        const int32_t *t0 = m_tone, *t1 = m_tone + 256, *t2 = m_tone + 512;
        const int32_t *d0 = m_decay, *d1 = m_decay + 256, *d2 = m_decay + 512;
        for (size_t x = 0; x < n; x += 3) {
            const uint8_t v0 = row[x], v1 = row[x + 1], v2 = row[x + 2];
            t[x] = t0[v0];
            t[x + 1] = t1[v1];
            t[x + 2] = t2[v2];
            dm[x] = d0[v0];
            dm[x + 1] = d1[v1];
            dm[x + 2] = d2[v2];
        }
        inverted(row, n, iv);
    }

    bool fits32() const {
        if (!m_settings32) return false;
        const i64 b = m_bound;
        const i64 be = stepBound(kToneMax, kToneMax + b, m_p.shortWeight);
        const i64 bm = stepBound(kToneMax, kToneMax + b, m_p.middleWeight);
        const i64 bl = stepBound(bm, bm + b, m_p.longWeight);
        const i64 next = std::max({b, be, bl}) + 1;
        return (bm + b) * 1024 <= kMax32 && bl + 2048 <= kMax32 && next * 1024 <= kMax32;
    }

    void filter32(const uint8_t* row) {
        packedTones(row);
        const NewWeights32 w{int32_t(m_p.shortWeight), int32_t(m_p.middleWeight),
                             int32_t(m_p.longWeight),  int32_t(m_p.longLength),
                             int32_t(m_p.shortLength), int32_t(m_p.middleLengthL)};
        smearNewRow32(w, m_n, m_pool.take(m_n), row, T.data(), S.data(), M.data(), L.data(),
                      E.data(), out.data());
        m_pool.used(m_n);
    }

    void filter64(const uint8_t* row) {
        tones(row);
        const uint32_t* w = m_pool.take(m_n);
        for (size_t x = 0; x < m_n; ++x) {
            const i64 tt = T[x], iv = inv[x];
            const i64 e = clamp32(iv + sh10((iv - S[x]) * m_p.shortWeight));
            const i64 m = clamp32(tt + sh10((tt - M[x]) * m_p.middleWeight));
            const i64 l = clamp32(m + sh10((m - L[x]) * m_p.longWeight));
            out[x] = uint8_t(std::clamp<i64>(sh10(i64(w[x] & 0x7FFU) + l), 0, 255));
            E[x] = int32_t(e);
            L[x] = decay(L[x], l, m_p.longLength);
            M[x] = decay(M[x], m, m < 0 ? m_p.middleLengthL : dmPos[x]);
            S[x] = decay(S[x], e, m_p.shortLength);
        }
        m_pool.used(m_n);
    }

    void smooth(bool exact32) {
        if (m_n >= 8) {
            if (exact32) {
                int32_t* v[2] = {L.data(), M.data()};
                int32_t* part[2] = {T.data(), inv.data()};
                const int32_t d[2] = {int32_t(m_p.longWideDiff), int32_t(m_p.middleWideDiff)};
                smoothRows32(v, part, d, 2, 4, m_n);
            } else {
                smoothRow64(L.data(), 4, m_n, m_p.longWideDiff);
                smoothRow64(M.data(), 4, m_n, m_p.middleWideDiff);
            }
        }
        measure();
    }

    void measure() { m_bound = magnitudeBound(S.data(), M.data(), L.data(), m_n); }

    const SmearNewSet& settings() const { return m_p; }

    std::vector<int32_t> S, M, L, T, inv, dmPos, E;
    std::vector<uint8_t> out;

  private:
    const SmearNewSet m_p;
    const size_t m_n;
    WordPool m_pool;
    bool m_settings32 = false;
    i64 m_bound = kMax32;
    int32_t m_tone[kToneTableSize] = {}, m_decay[kToneTableSize] = {};
    int32_t m_packed[kToneTableSize] = {};
};
}  // namespace

int SmearControlNew(const uint8_t* image, int width, int height, int printMode, int /*kind*/,
                    const uint8_t* tone, uint8_t* planes, int total) {
    if (!image || !tone || !planes) return 1;
    if (width <= 0 || height <= 0) return 0;
    if (!planesFit(width, height, total)) return 1;
    const size_t rowBytes = size_t(width) * 3;
    std::unique_ptr<SmearNew> smear;
    try {
        smear = std::make_unique<SmearNew>(readSmearNewSet(printMode == 1), rowBytes);
    } catch (const std::bad_alloc&) {
        return 2;
    }
    const SmearNewSet& p = smear->settings();
    smear->toneTables(tone);
    uint8_t* plane[3] = {planes + planeOffset(0, total), planes + planeOffset(1, total),
                         planes + planeOffset(2, total)};
    for (int y = 0; y < height - 1; ++y) {
        const size_t base = size_t(y) * size_t(width);
        bool exact32 = true;
        if (y == 0) {
            smear->first(tone);
            exact32 = smear->fits32();
        } else {
            const uint8_t* row = image + size_t(y) * rowBytes;
            exact32 = smear->fits32();
            if (exact32)
                smear->filter32(row);
            else
                smear->filter64(row);
        }
        splitRow(smear->out.data(), size_t(width), plane[2] + base, plane[1] + base,
                 plane[0] + base);
        // A pixel dark in all three channels lends its value to the row above.
        const int32_t* e = smear->E.data();
        for (size_t px = 0; y > 0 && px < size_t(width); ++px) {
            if (e[3 * px] <= p.threshold || e[3 * px + 1] <= p.threshold ||
                e[3 * px + 2] <= p.threshold)
                continue;
            const i64 t = e[3 * px] - p.threshold;
            for (int pc = 0; pc < 3; ++pc) {
                uint8_t& prev = plane[pc][base - size_t(width) + px];
                const i64 cur = plane[pc][base + px];
                const i64 gain = t < p.thresholdDiv ? cur * t / p.thresholdDiv : cur;
                prev = uint8_t(std::min<i64>(255, prev + gain));
            }
        }
        smear->smooth(exact32);
    }
    clearLastRows(planes, width, height, total);
    return 0;
}

// The fixed settings of SmearControlFast by kind and print mode.
FastSet fastSet(int kind, int mode) {
    if (kind == 10)
        return mode == 0 ? FastSet{800, 180, 700, 780, 1020, 200, 310}
                         : FastSet{650, 160, 680, 700, 1017, 200, 410};
    return mode == 0 ? FastSet{970, 150, 835, 900, 1020, 100, 310}
                     : FastSet{930, 135, 750, 830, 1019, 200, 310};
}

namespace {
// 1024 x luma and colour differences, each per-value product rounded to an integer.
struct YccTable {
    int v[9][256];
    YccTable() {
        static const double k[9] = {0.29891, 0.58661, 0.11448,  -0.16874, -0.33126,
                                    0.5,     0.5,     -0.41869, -0.08131};
        for (int i = 0; i < 9; ++i)
            for (int x = 0; x < 256; ++x) {
                const double p = k[i] * 1024.0 * x;
                v[i][x] = int(p < 0 ? p - 0.5 : p + 0.5);
            }
    }
};

const YccTable& ycc() {
    static const YccTable t;
    return t;
}

constexpr int kSkinK[9] = {0, 61, 123, 184, 246, 307, 368, 430, 492};
constexpr int kOtherK[9] = {0, 255, 451, 676, 901, 1126, 1351, 1577, 1802};
}  // namespace

bool isSkinScaled(int r, int g, int b) {
    const YccTable& t = ycc();
    const int Y = t.v[0][r] + t.v[1][g] + t.v[2][b];
    const int Cb = t.v[3][r] + t.v[4][g] + t.v[5][b];
    const int Cr = t.v[6][r] + t.v[7][g] + t.v[8][b];
    return Y >= 90001 && Y < 256000 && Cb >= -39999 && Cb < -9000 && Cr >= 1025 && Cr < 55000;
}

int sharpenFactor(bool skin, int s) {
    return (skin ? kSkinK : kOtherK)[s];
}

namespace {
// The 32-bit filter of SmearControlFast over one row (see SmearFast::fits32 for when it is
// exact): the stage values, the unclipped output and the decayed memories.
struct FastWeights32 {
    int32_t a1, a2, d1neg, d2;
};
QEL_PREP_VECTOR_CLONES
void smearFastRow32(const FastWeights32 w, size_t n, const uint32_t* __restrict words,
                    const int32_t* __restrict T, const int32_t* __restrict dPos,
                    int32_t* __restrict A, int32_t* __restrict B, int32_t* __restrict out) {
    for (size_t x = 0; x < n; ++x) {
        const int32_t tt = T[x];
        const int32_t a = tt + (((tt - A[x]) * w.a1) >> 10);
        const int32_t b = a + (((a - B[x]) * w.a2) >> 10);
        out[x] = (int32_t(words[x] & 0x7FFU) + b) >> 10;
        const int32_t d = a < 0 ? w.d1neg : dPos[x];
        A[x] = ((A[x] * d) >> 10) - ((a * d) >> 10) + a;
        B[x] = ((B[x] * w.d2) >> 10) - ((b * w.d2) >> 10) + b;
    }
}

// Sums of five source rows per byte, for the sharpening.
QEL_PREP_VECTOR_CLONES
void columnSums(const uint8_t* __restrict r0, size_t stride, size_t n, int32_t* __restrict col) {
    const uint8_t* r1 = r0 + stride;
    const uint8_t* r2 = r1 + stride;
    const uint8_t* r3 = r2 + stride;
    const uint8_t* r4 = r3 + stride;
    for (size_t x = 0; x < n; ++x) col[x] = r0[x] + r1[x] + r2[x] + r3[x] + r4[x];
}

// Bytes begin .. end - 1 of a sharpened row: the byte moved away from the mean of the 5 x 5
// pixels around it by its pixel's factor k (in 1/1024).
QEL_PREP_VECTOR_CLONES
void sharpenedRow(const uint8_t* __restrict row, const int32_t* __restrict col,
                  const int32_t* __restrict k, uint8_t* __restrict out, size_t begin, size_t end) {
    for (size_t x = begin; x < end; ++x) {
        const int32_t m = mean25(col[x - 6] + col[x - 3] + col[x] + col[x + 3] + col[x + 6]);
        const int32_t c = row[x];
        const int32_t v = c * 1024 + k[x] * (c - m);
        out[x] = uint8_t((v < 0 ? 0 : (v > 261120 ? 261120 : v)) >> 10);
    }
}

// SmearControlFast's state and its row passes.
class SmearFast {
  public:
    SmearFast(const FastSet& f, int sharp, size_t rowBytes)
        : m_f(f), m_sharp(sharp), m_n(rowBytes), m_pool(rowBytes) {
        for (auto* v : {&A, &B, &T, &dPos, &out, &col, &k}) v->resize(rowBytes);
        input.resize(rowBytes);
    }

    // The input values of row y: the image bytes, sharpened away from the image's edges.
    void sharpen(const uint8_t* image, int width, int height, int y) {
        const uint8_t* row = image + size_t(y) * m_n;
        uint8_t* in = input.data();
        std::memcpy(in, row, m_n);
        if (m_sharp < 1 || y < 3 || y > height - 4 || width < 5) return;
        columnSums(row - 2 * m_n, m_n, m_n, col.data());
        for (size_t px = 2; px + 2 < size_t(width); ++px) {
            const uint8_t* p = row + 3 * px;
            const int f = sharpenFactor(isSkinScaled(p[0], p[1], p[2]), m_sharp);
            k[3 * px] = k[3 * px + 1] = k[3 * px + 2] = f;
        }
        sharpenedRow(row, col.data(), k.data(), in, 6, m_n - 6);
    }

    // The tone value and the first stage's decay where it is not negative of every channel
    // value, for tones().
    void toneTables(const uint8_t* tone) {
        for (int i = 0; i < kToneTableSize; ++i) {
            const int32_t tt = tone[i] * 1024;
            m_tone[i] = tt;
            m_decay[i] = int32_t(m_f.d1 + i64(tt) * 80 / 261120);
        }
    }

    // The tone values of the input and the decay of the first stage where it is not negative.
    void tones() {
        const size_t n = m_n;  // int stores could otherwise change it for the compiler
        const uint8_t* in = input.data();
        int32_t* t = T.data();
        int32_t* dp = dPos.data();
        const int32_t *t0 = m_tone, *t1 = m_tone + 256, *t2 = m_tone + 512;
        const int32_t *d0 = m_decay, *d1 = m_decay + 256, *d2 = m_decay + 512;
        for (size_t x = 0; x < n; x += 3) {
            const uint8_t v0 = in[x], v1 = in[x + 1], v2 = in[x + 2];
            t[x] = t0[v0];
            t[x + 1] = t1[v1];
            t[x + 2] = t2[v2];
            dp[x] = d0[v0];
            dp[x + 1] = d1[v1];
            dp[x + 2] = d2[v2];
        }
    }

    bool fits32() const {
        const i64 b = m_bound;
        const i64 ba = stepBound(kToneMax, kToneMax + b, m_f.a1);
        const i64 bb = stepBound(ba, ba + b, m_f.a2);
        const i64 next = std::max({b, ba, bb}) + 1;
        return (ba + b) * 1024 <= kMax32 && bb + 2048 <= kMax32 && next * 1024 <= kMax32;
    }

    void filter32() {
        const FastWeights32 w{int32_t(m_f.a1), int32_t(m_f.a2), int32_t(m_f.d1neg),
                              int32_t(m_f.d2)};
        smearFastRow32(w, m_n, m_pool.take(m_n), T.data(), dPos.data(), A.data(), B.data(),
                       out.data());
        m_pool.used(m_n);
    }

    void filter64() {
        const uint32_t* w = m_pool.take(m_n);
        for (size_t x = 0; x < m_n; ++x) {
            const i64 tt = T[x];
            const i64 a = tt + sh10((tt - A[x]) * m_f.a1);
            const i64 b = a + sh10((a - B[x]) * m_f.a2);
            out[x] = int32_t(sh10(i64(w[x] & 0x7FFU) + b));
            A[x] = decay(A[x], a, a < 0 ? m_f.d1neg : dPos[x]);
            B[x] = decay(B[x], b, m_f.d2);
        }
        m_pool.used(m_n);
    }

    void smooth(bool exact32) {
        if (m_n >= 8) {
            if (exact32) {
                int32_t* v[2] = {A.data(), B.data()};
                int32_t* part[2] = {T.data(), dPos.data()};
                const int32_t d[2] = {int32_t(m_f.s1), int32_t(m_f.s2)};
                smoothRows32(v, part, d, 2, 4, m_n);
            } else {
                smoothRow64(A.data(), 4, m_n, m_f.s1);
                smoothRow64(B.data(), 4, m_n, m_f.s2);
            }
        }
        measure();
    }

    void measure() { m_bound = magnitudeBound(A.data(), B.data(), B.data(), m_n); }

    std::vector<int32_t> A, B, T, dPos, out, col, k;
    std::vector<uint8_t> input;

  private:
    const FastSet m_f;
    const int m_sharp;
    const size_t m_n;
    WordPool m_pool;
    i64 m_bound = 0;
    int32_t m_tone[kToneTableSize] = {}, m_decay[kToneTableSize] = {};
};

// The edge fade of SmearControlFast: a value above 200 in the ten pixels at either side is
// scaled down, towards half at the outermost pixel.
int32_t fadeEdges(int32_t o, size_t x, size_t rowBytes, int width) {
    if (o <= 200) return o;
    i64 v = o;
    const double px = double(x / 3);
    if (x < 30) v = i64((0.5 + 0.05 * px) * double(v));
    if (x + 30 > rowBytes) v = i64((1 - 0.05 * (px - width + 10)) * double(v));
    return int32_t(v);
}
}  // namespace

int SmearControlFast(const uint8_t* image, int width, int height, int printMode, int printerKind,
                     const uint8_t* tone, uint8_t* planes, int total, int16_t caSharpness) {
    if (!image || !tone || !planes) return 1;
    if (width <= 0 || height <= 0) return 0;
    if (!planesFit(width, height, total)) return 1;
    const size_t rowBytes = size_t(width) * 3;
    std::unique_ptr<SmearFast> smear;
    try {
        smear = std::make_unique<SmearFast>(fastSet(printerKind, printMode),
                                            std::min<int>(caSharpness, 8), rowBytes);
    } catch (const std::bad_alloc&) {
        return 2;
    }
    uint8_t* plane[3] = {planes + planeOffset(0, total), planes + planeOffset(1, total),
                         planes + planeOffset(2, total)};
    int32_t* out = smear->out.data();
    smear->toneTables(tone);
    for (int y = 0; y < height - 1; ++y) {
        const size_t base = size_t(y) * size_t(width);
        smear->sharpen(image, width, height, y);
        bool exact32 = true;
        if (y == 0) {
            const uint8_t* part[3] = {tone, tone + 256, tone + 512};
            const uint8_t* in = smear->input.data();
            for (size_t x = 0; x < rowBytes; ++x) out[x] = part[x % 3][in[x]];
            smear->measure();
        } else {
            smear->tones();
            exact32 = smear->fits32();
            if (exact32)
                smear->filter32();
            else
                smear->filter64();
            for (size_t x = 0; x < rowBytes && x < 30; ++x)
                out[x] = fadeEdges(out[x], x, rowBytes, width);
            for (size_t x = rowBytes > 30 ? rowBytes - 29 : 0; x < rowBytes; ++x)
                if (x >= 30) out[x] = fadeEdges(out[x], x, rowBytes, width);
        }
        for (size_t px = 0; px < size_t(width); ++px)
            for (int c = 0; c < 3; ++c)
                plane[c][base + px] = uint8_t(std::clamp<int32_t>(out[3 * px + c], 0, 255));
        smear->smooth(exact32);
    }
    clearLastRows(planes, width, height, total);
    return 0;
}

int fnUnsharp(const UnsharpParams* param, uint8_t* image) {
    if (!param || !image) return 1;
    const UnsharpParams& p = *param;
    if (p.Color != 0 || p.Type != 0 || p.iRange < 1 || p.iRange > 20 || p.dRef < 0 ||
        p.dRef > 255 || !(p.iWeight >= 0.0 && p.iWeight <= 1.0))
        return 1;
    const int width = p.Width, height = p.Height;
    if (width == 0 || height == 0) return 0;
    const size_t rowBytes = size_t(width) * 3;
    std::vector<uint8_t> blurred;
    std::vector<int> rowSum;
    try {
        blurred.resize(rowBytes * size_t(height));
        rowSum.resize(3);
    } catch (const std::bad_alloc&) {
        return 2;
    }
    const int range = p.iRange;
    const int taps = 2 * range;  // rows y, y - 9, ..., y - 9 (2 range - 1)
    for (int y = 0; y < height; ++y) {
        int rows = 0;
        for (int t = 0; t < taps && y - 9 * t >= 0; ++t) ++rows;
        // Column sums over the used rows, slid along the row.
        int sum[3] = {0, 0, 0};
        auto column = [&](int px, int c) {
            int s = 0;
            for (int t = 0; t < rows; ++t)
                s += image[size_t(y - 9 * t) * rowBytes + size_t(px) * 3 + c];
            return s;
        };
        const int first = std::min(range, width - 1);
        for (int px = 0; px <= first; ++px)
            for (int c = 0; c < 3; ++c) sum[c] += column(px, c);
        for (int px = 0; px < width; ++px) {
            const int lo = std::max(0, px - range), hi = std::min(width - 1, px + range);
            const int count = (hi - lo + 1) * rows;
            for (int c = 0; c < 3; ++c)
                blurred[size_t(y) * rowBytes + size_t(px) * 3 + c] = uint8_t(sum[c] / count);
            if (px + range + 1 < width)
                for (int c = 0; c < 3; ++c) sum[c] += column(px + range + 1, c);
            if (px - range >= 0)
                for (int c = 0; c < 3; ++c) sum[c] -= column(px - range, c);
        }
    }
    for (size_t i = 0; i < blurred.size(); ++i) {
        const int c = image[i];
        const int d = c - blurred[i];
        int v = c;
        if (d < -p.dRef || d > p.dRef) v = int(d * p.iWeight + c);
        image[i] = uint8_t(clip255(v));
    }
    return 0;
}

}  // namespace qel::krv::prep
