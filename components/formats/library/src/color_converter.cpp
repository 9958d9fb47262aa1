/*
 * Converts pixels between RGB, DIB and four-byte pixmap layouts and YCbCr strips, with 1:1 or 2:1
 * chroma in each direction. A factory picks a leaf class by pixel layout and arithmetic: table
 * look-ups when the tables are filled and the coefficients are the default ones, 16.16 fixed point
 * otherwise. The caller runs initialize with an RGB region, then feeds YCbCr data through copy or
 * setup; line methods convert one or two rows at a time, while the cosited loops advance the row
 * and strip pointers. The table arithmetic also has whole-row vector forms, and the image classes
 * wrap everything into whole-image conversions.
 */
#include "zopfmt/color_converter.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "wide_vectors.h"
#include "ycc_arithmetic.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace zopfmt {

namespace {

// The module's tables. Red and blue from Y and one chroma sample are kept as the chroma offset
// alone, and green as the offset row of the clamp table: clamp(Y + offset) gives exactly the
// entries of the full 256 x 256 tables (for a negative sum both forms clamp to 0).
std::once_flag g_once;
// Set by a release store after the last table entry is written. Unlike the once flag it can be
// asked without waiting, so a converter created before the tables exist takes the computing
// arithmetic instead.
std::atomic<bool> g_made{false};
// The offsets run from -179 to 178 for red and from -227 to 225 for blue, so with a luma of 0 to
// 255 the sums stay within -227 to 480, inside the range of the clamp table.
int16_t g_redOffset[256];           // floor(1.402 (Cr - 128) + 0.5)
int16_t g_blueOffset[256];          // floor(1.772 (Cb - 128) + 0.5)
uint16_t g_greenOffset[256 * 256];  // [Cr][Cb], 0 to 269
// Luma weights scaled by 256. For white the three entries are 19519 + 38319 + 7442 = 65280, and
// shifting by 8 gives exactly 255, so the sum of three entries never leaves a byte.
uint16_t g_lumaRed[256], g_lumaGreen[256], g_lumaBlue[256];
// Indexed by B - Y or R - Y plus 255, because the difference runs from -255 to 255.
uint8_t g_cbTable[511], g_crTable[511];
uint8_t g_clamp[1024];  // g_clamp[384 + v] = v limited to 0..255, for v from -384 to 639

inline uint8_t clamp255(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// n / d rounded to the nearest integer, halves to the even neighbour (d > 0).
inline int divTiesEven(int n, int d) {
    // Rounding works on the magnitude, so n and -n give mirrored results: 5 / 2 gives 2, 7 / 2
    // gives 4 and -5 / 2 gives -2.
    const int a = n < 0 ? -n : n;
    int q = a / d;
    const int r2 = 2 * (a % d);
    if (r2 > d || (r2 == d && (q & 1))) ++q;
    return n < 0 ? -q : q;
}

// The mean of two bytes is itself a byte, so the cast loses nothing. Ties go to the even value: 10
// and 11 give 10, 11 and 12 give 12.
inline uint8_t mean2(int a, int b) {
    return static_cast<uint8_t>(divTiesEven(a + b, 2));
}
inline uint8_t mean4(int a, int b, int c, int d) {
    return static_cast<uint8_t>(divTiesEven(a + b + c + d, 4));
}

// ---- pixel layouts ----

struct RgbLayout {
    // The leaf classes compare this with the pixel type of the image they are given, since load
    // and store would otherwise step through the row with the wrong size or order.
    static constexpr int32_t kType = Image_RGB::kRGB;
    static constexpr int kBytes = 3;
    static void load(const uint8_t* p, int& r, int& g, int& b) { r = p[0], g = p[1], b = p[2]; }
    static void store(uint8_t* p, uint8_t r, uint8_t g, uint8_t b) { p[0] = r, p[1] = g, p[2] = b; }
};
struct DibLayout {
    static constexpr int32_t kType = Image_RGB::kDIB;
    static constexpr int kBytes = 3;
    static void load(const uint8_t* p, int& r, int& g, int& b) { b = p[0], g = p[1], r = p[2]; }
    static void store(uint8_t* p, uint8_t r, uint8_t g, uint8_t b) { p[0] = b, p[1] = g, p[2] = r; }
};
struct PixLayout {
    static constexpr int32_t kType = Image_RGB::kPixMap;
    static constexpr int kBytes = 4;
    static void load(const uint8_t* p, int& r, int& g, int& b) { r = p[1], g = p[2], b = p[3]; }
    static void store(uint8_t* p, uint8_t r, uint8_t g, uint8_t b) {
        // The first byte is padding: it is written as 0 and load ignores it. The vector path in
        // storePixels writes the same four bytes, so both paths leave identical pixels.
        p[0] = 0, p[1] = r, p[2] = g, p[3] = b;
    }
};

// Coefficients in 16.16 as the computing variants need them: red and blue weights below 1,
// green above 0 (anything else would divide by zero or overflow).
ZopResult fixedCoefficients(const Image_Rational* c, int32_t& kr, int32_t& kg, int32_t& kb) {
    if (!c) return kBadArgument;
    // A weight of 65536 would make the divisor 65536 - k zero in the conversion to YCbCr, and a kg
    // of 0 would do the same where green is recovered. The three weights are not required to add
    // up to 65536.
    kr = c[0].fixed(), kg = c[1].fixed(), kb = c[2].fixed();
    const auto weight = [](int32_t k) { return k >= 0 && k < 65536; };
    return weight(kr) && weight(kg) && weight(kb) && kg > 0 ? kOk : kInvalidValue;
}

// ---- arithmetic, RGB to YCbCr ----

struct TableToYCC {
    static constexpr bool kTables = true;
    ZopResult prepare(const Image_Rational*) { return kOk; }
    // cb and cr come out as finished values from 0 to 255. Pure red (255, 0, 0) gives Y = 19519 >>
    // 8 = 76, Cb from the entry for -76, which is 85, and Cr from the entry for 179, which is 256
    // limited to 255.
    void pixel(int r, int g, int b, uint8_t& y, int& cb, int& cr) const {
        const int Y = (g_lumaRed[r] + g_lumaGreen[g] + g_lumaBlue[b]) >> 8;
        y = static_cast<uint8_t>(Y);
        cb = g_cbTable[b - Y + 255];
        cr = g_crTable[r - Y + 255];
    }
    // Divides a weighted sum by its total weight. The weight must be the sum of the factors the
    // caller applied, up to 16 for the co-sited 1-2-1 pattern in both directions.
    uint8_t chroma(int sum, int weight) const {
        // Table chroma is never negative and the weights are powers of two: ties to even
        // without a branch on the data.
        if (sum >= 0 && weight > 1 && !(weight & (weight - 1))) {
            // Adding half the weight less one rounds ties down, and the low bit of the truncated
            // quotient lifts them when that quotient is odd. With weight 4, a sum of 10 (2.5)
            // becomes 11 >> 2 = 2 and a sum of 14 (3.5) becomes 16 >> 2 = 4.
            const int s = std::countr_zero(static_cast<unsigned>(weight));
            return clamp255((sum + (weight >> 1) - 1 + ((sum >> s) & 1)) >> s);
        }
        // Reached for weight 1, where the sum passes unchanged apart from the limit to a byte.
        return clamp255(divTiesEven(sum, weight));
    }
};

// Its pixel delivers chroma in another unit than TableToYCC: signed, and twice the distance from
// 128. The code that sums chroma between pixel and chroma must therefore leave the values
// uninterpreted and hand them back to the same arithmetic.
struct CalcToYCC {
    static constexpr bool kTables = false;
    int32_t kr = 0, kg = 0, kb = 0;
    ZopResult prepare(const Image_Rational* c) { return fixedCoefficients(c, kr, kg, kb); }
    void pixel(int r, int g, int b, uint8_t& y, int& cb, int& cr) const {
        const int32_t y16 = kr * r + kg * g + kb * b;
        // Above 0xFF7FFF the rounding would carry to 256 and the cast would wrap it to 0, so such
        // sums are set to 255 first.
        y = static_cast<uint8_t>(y16 > 0xFF7FFF ? 255 : (y16 + 0x8000) >> 16);
        // (B - Y) / (1 - Kb) keeps one more bit than Cb itself, which postpones the rounding until
        // the samples of a group have been added. The division truncates toward zero.
        cb = (b * 65536 - y16) / (65536 - kb);  // twice (Cb - 128)
        cr = (r * 65536 - y16) / (65536 - kr);
    }
    uint8_t chroma(int sum, int weight) const {
        // The factor 2 undoes the doubling in pixel, and 128 is added after the rounding. A single
        // blue pixel at full strength has cb = 255: 255 / 2 rounds to 128, and 256 is limited to
        // 255.
        return clamp255(128 + divTiesEven(sum, 2 * weight));
    }
};

// ---- arithmetic, YCbCr to RGB ----

struct TableFromYCC {
    static constexpr bool kTables = true;
    // Rows of the clamp table shifted by the chroma's offsets: one look-up per primary.
    struct Terms {
        const uint8_t *r, *g, *b;
    };
    ZopResult prepare(const Image_Rational*) { return kOk; }
    Terms terms(int cb, int cr) const {
        const uint8_t* base = g_clamp + 384;
        // Each pointer is the clamp table moved by one chroma offset, so indexing it with Y adds
        // and limits in one step. Neutral chroma of 128 has the offsets 0, 135 - 135 and 0, which
        // gives a grey pixel equal to Y. The pointers refer to static storage and can be kept for
        // a group of pixels.
        return {base + g_redOffset[cr], base + 135 - g_greenOffset[cr * 256 + cb],
                base + g_blueOffset[cb]};
    }
    // The layout object carries no data; its type alone selects how the three bytes are stored.
    void store(uint8_t* p, int y, const Terms& t, auto layout) const {
        decltype(layout)::store(p, t.r[y], t.g[y], t.b[y]);
    }
};

struct CalcFromYCC {
    static constexpr bool kTables = false;
    struct Terms {
        int cb, cr;
    };
    int32_t kr = 0, kg = 0, kb = 0;
    ZopResult prepare(const Image_Rational* c) { return fixedCoefficients(c, kr, kg, kb); }
    Terms terms(int cb, int cr) const { return {cb, cr}; }
    static uint8_t primary(int y, int c, int32_t k) {
        // Y + 2 (1 - K) (C - 128) in 16.16, which holds for red with Cr and for blue with Cb. The
        // extremes stay near 33 million in magnitude, well within 32 bits.
        const int32_t v16 = y * 65536 + 2 * (c - 128) * (65536 - k);
        if (v16 < 0) return 0;
        // The threshold lies one unit below 255.0 in 16.16. Sums from there on yield 255, and the
        // ones below it are rounded by the division that follows.
        if (v16 >= 0xFEFFFF) return 255;
        return clamp255(divTiesEven(v16, 65536));
    }
    void store(uint8_t* p, int y, const Terms& t, auto layout) const {
        const uint8_t r = primary(y, t.cr, kr);
        const uint8_t b = primary(y, t.cb, kb);
        // Green is what remains of Y after the red and blue already rounded and limited to bytes,
        // divided by its weight, with kg / 2 to round. With a very small kg the quotient can be
        // far outside a byte, so it is limited to -1 to 256 in 64 bits before it is narrowed.
        const int64_t g = (int64_t{y} * 65536 + kg / 2 - int64_t{kr} * r - int64_t{kb} * b) / kg;
        decltype(layout)::store(p, r, clamp255(static_cast<int>(std::clamp<int64_t>(g, -1, 256))),
                                b);
    }
};

// ---- whole rows with the table arithmetic ----

// One row of pixels to Y (into the strip) and the unsubsampled Cb and Cr, written so that the
// compiler vectorises it: the table entries come from their exact arithmetic form.
template <class Layout>
inline __attribute__((always_inline)) void tableRowBody(const uint8_t* __restrict p, int32_t n,
                                                        uint8_t* __restrict y,
                                                        int32_t* __restrict cb,
                                                        int32_t* __restrict cr) {
    // The outputs hold one Cb and one Cr per pixel as 32-bit values; tableChroma reduces them to
    // strip samples later. The restrict qualifiers require that the source and the three output
    // rows do not overlap.
    for (int32_t i = 0; i < n; ++i) {
        int r, g, b;
        Layout::load(p + i * Layout::kBytes, r, g, b);
        const int32_t Y = (ycc::lumaRed(r) + ycc::lumaGreen(g) + ycc::lumaBlue(b)) >> 8;
        y[i] = static_cast<uint8_t>(Y);
        cb[i] = ycc::cbOfDifference(b - Y);
        cr[i] = ycc::crOfDifference(r - Y);
    }
}
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZOPFMT_ROWS_WIDE 1
// One primary of eight three-byte pixels in 32-bit lanes, from pixels 0 to 3 in the low half of
// `pixels` (bytes 0 to 11) and 4 to 7 in the high half (bytes 4 to 15 of it).
__attribute__((target("avx2"))) inline __m256i primary(__m256i pixels, int offset) {
    // A control byte with its high bit set makes the shuffle write 0, so each sample arrives
    // zero-extended in its 32-bit lane. In the high half pixel 4 begins at byte 4, because that
    // half was loaded from byte 8 of the group and the pixel starts at byte 12.
    alignas(32) int8_t control[32];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            control[4 * i + j] = j ? -128 : static_cast<int8_t>(3 * i + offset);
            control[16 + 4 * i + j] = j ? -128 : static_cast<int8_t>(4 + 3 * i + offset);
        }
    }
    return _mm256_shuffle_epi8(pixels,
                               _mm256_load_si256(reinterpret_cast<const __m256i*>(control)));
}

// v * whole + ((v * fraction + round) >> shift): the luma terms of ycc_arithmetic.h, with the
// products of 16-bit pairs (v with 1, so that the rounding term comes in the same step).
__attribute__((target("avx2"))) inline __m256i lumaTerm(__m256i v, int whole, int fraction,
                                                        int round, int shift) {
    // The 1 in the upper half of each lane is multiplied by the rounding term while the lower half
    // multiplies v by the fraction. For red 255 the fraction part is (255 * 4457 + 4013) >> 13 =
    // 139 and the whole part 255 * 76 = 19380, together 19519 as in the table.
    const __m256i withOne = _mm256_or_si256(v, _mm256_set1_epi32(1 << 16));
    const __m256i part = _mm256_srai_epi32(
        _mm256_madd_epi16(withOne, _mm256_set1_epi32(round << 16 | fraction)), shift);
    return _mm256_add_epi32(_mm256_madd_epi16(v, _mm256_set1_epi32(whole)), part);
}

// Chroma from a difference with 14 fractional bits, limited to a byte. For Cb and d = -76 it
// computes (-76 * 9246 + 2105334) >> 14 = 85, the same value as the table entry.
__attribute__((target("avx2"))) inline __m256i chromaOf(__m256i d, int factor, int offset) {
    const __m256i v =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(d, _mm256_set1_epi32(factor)),
                                           _mm256_set1_epi32(offset)),
                          14);
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// tableRowBody for three-byte pixels, eight at a time; the pixels done, a multiple of 8.
template <class Layout>
__attribute__((target("avx2"))) int32_t tableRowWide(const uint8_t* p, int32_t n, uint8_t* y,
                                                     int32_t* cb, int32_t* cr) {
    // Storing the numbers 0, 1 and 2 as if they were red, green and blue reveals the layout's byte
    // order. For a DIB pixel order becomes 2, 1, 0, so offset[0] is 2: red is the third byte.
    uint8_t order[3];  // which of red (0), green (1) and blue (2) each byte of a pixel holds
    Layout::store(order, 0, 1, 2);
    int offset[3];
    for (int i = 0; i < 3; ++i) offset[order[i]] = i;
    int32_t i = 0;
    // Stops before a group that would pass the end of the row; threeByteRow finishes the remaining
    // 0 to 7 pixels with the scalar body.
    for (; i + 8 <= n; i += 8) {
        const uint8_t* q = p + 3 * i;
        // The second load starts at byte 8, not 12, so the two 16-byte loads cover exactly the 24
        // bytes of eight pixels and read nothing beyond them.
        const __m256i pixels =
            _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 8)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
        const __m256i r = primary(pixels, offset[0]), g = primary(pixels, offset[1]),
                      b = primary(pixels, offset[2]);
        const __m256i luma = _mm256_srai_epi32(
            _mm256_add_epi32(
                _mm256_add_epi32(lumaTerm(r, 76, 4457, 4013, 13), lumaTerm(g, 150, 557, 1026, 11)),
                lumaTerm(b, 29, 377, 998, 11)),
            8);
        // The shuffle gathers the low byte of each of the four lanes into the first 32 bits of
        // each half, and the permutation brings those two groups together, so one 8-byte store
        // writes the luma of eight pixels in order.
        const __m256i bytes =
            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(luma, _mm256_set1_epi32(0x0C080400)),
                                        _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(y + i), _mm256_castsi256_si128(bytes));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cb + i),
                            chromaOf(_mm256_sub_epi32(b, luma), 9246, 2105334));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cr + i),
                            chromaOf(_mm256_sub_epi32(r, luma), 11686, 2105320));
    }
    return i;
}

// The processor has the vector units of the row functions.
bool wideRows() {
    // The processor is asked once; the initialisation of a function-local static is also correct
    // when several threads arrive first together.
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
}
#else
#define ZOPFMT_ROWS_WIDE 0
#endif

// Splits a row between the vector path and the scalar body. A width of 21 gives 16 pixels to the
// first and 5 to the second; without AVX2 done stays 0 and the body takes the whole row. Both must
// produce equal values, or a column boundary would show in the picture.
template <class Layout>
inline __attribute__((always_inline)) void threeByteRow(const uint8_t* p, int32_t n, uint8_t* y,
                                                        int32_t* cb, int32_t* cr) {
    int32_t done = 0;
#if ZOPFMT_ROWS_WIDE
    if (wideRows()) done = tableRowWide<Layout>(p, n, y, cb, cr);
#endif
    tableRowBody<Layout>(p + 3 * done, n - done, y + done, cb + done, cr + done);
}
// The unnamed layout argument only selects the overload. The row body is always inlined, so it is
// compiled with the attributes of the function that contains it.
ZOPFMT_WIDE_VECTORS void tableRow(RgbLayout, const uint8_t* p, int32_t n, uint8_t* y, int32_t* cb,
                                  int32_t* cr) {
    threeByteRow<RgbLayout>(p, n, y, cb, cr);
}
ZOPFMT_WIDE_VECTORS void tableRow(DibLayout, const uint8_t* p, int32_t n, uint8_t* y, int32_t* cb,
                                  int32_t* cr) {
    threeByteRow<DibLayout>(p, n, y, cb, cr);
}
// Four-byte pixels go straight to the scalar body, because the shuffles of the vector path assume
// samples three bytes apart.
ZOPFMT_WIDE_VECTORS void tableRow(PixLayout, const uint8_t* p, int32_t n, uint8_t* y, int32_t* cb,
                                  int32_t* cr) {
    tableRowBody<PixLayout>(p, n, y, cb, cr);
}

// Table chroma is never negative and the weights are powers of two: sum / 2^S, ties to even,
// without a branch on the data.
template <int S>
inline int32_t tiesToEven(int32_t sum) {
    // With one sample there is nothing to round, and the general form would shift by -1.
    if constexpr (S == 0) {
        return sum;
    } else {
        return (sum + (1 << (S - 1)) - 1 + ((sum >> S) & 1)) >> S;
    }
}

// Chroma samples of H x V pixels from one or two rows of unsubsampled chroma.
template <int H, int V>
inline __attribute__((always_inline)) void tableChromaBody(const int32_t* __restrict upper,
                                                           const int32_t* __restrict lower,
                                                           int32_t count, uint8_t* __restrict out) {
    // The base-two logarithm of the number of samples averaged: 0 for one, 1 for two, 2 for four.
    constexpr int kShift = (H == 2) + (V == 2);
    for (int32_t k = 0; k < count; ++k) {
        int32_t sum = upper[H * k];
        if constexpr (H == 2) sum += upper[2 * k + 1];
        // The lower row is read only for a vertical factor of 2. With a factor of 1 its scratch
        // slot may still hold values from elsewhere, or none at all.
        if constexpr (V == 2) {
            sum += lower[H * k];
            if constexpr (H == 2) sum += lower[2 * k + 1];
        }
        out[k] = static_cast<uint8_t>(tiesToEven<kShift>(sum));
    }
}
// H x V as 2 H + V - 3: 0 for 1 x 1 up to 3 for 2 x 2.
ZOPFMT_WIDE_VECTORS void tableChroma(int shape, const int32_t* upper, const int32_t* lower,
                                     int32_t count, uint8_t* out) {
    switch (shape) {
        case 3:
            return tableChromaBody<2, 2>(upper, lower, count, out);
        case 2:
            return tableChromaBody<2, 1>(upper, lower, count, out);
        case 1:
            return tableChromaBody<1, 2>(upper, lower, count, out);
        default:
            return tableChromaBody<1, 1>(upper, lower, count, out);
    }
}

// ---- to YCbCr ----

class ToYCCConverter : public Image_ColorConverter {
  public:
    // Marks the next strip as the first one. cosited needs this because the first chroma row has
    // no picture row above it to blend with.
    ZopResult initialize(Image_RGB* rgb, int32_t x, int32_t y, int32_t width,
                         int32_t height) override {
        if (ZopResult r = Image_ColorConverter::initialize(rgb, x, y, width, height)) return r;
        m_firstStrip = 1;
        return kOk;
    }

  protected:
    // Repeats the luma row just converted into the row below (the picture ends on an odd row).
    void squareLinePad() override {
        // With halved horizontal chroma the row is copied with its pad column, so an odd width is
        // rounded up to even.
        const int32_t n = m_hf1 ? (m_width + 1) & ~1 : m_width;
        std::memcpy(m_y + yStride(), m_y, n);
    }

    // With halved vertical chroma, chroma row n sits on picture row 2n. Five rows in the first
    // strip go as row 0 alone, row 1 luma only, rows 2 and 3 as a pair with chroma from rows 1 to
    // 3, and row 4 alone with its luma repeated below. Later strips start directly with pairs,
    // since the row above lies in the same RGB image.
    void cosited(int32_t rows) override {
        const auto single = [this] { m_hf1 ? cositedSingleLine() : copyLine(); };
        if (!m_vf1) {
            for (int32_t i = 0; i < rows; ++i) {
                single();
                m_row += 1;
                advanceLuma(1);
                advanceChroma();
            }
            m_firstStrip = 0;
            return;
        }
        int32_t left = rows;
        if (m_firstStrip && left >= 2) {
            // Chroma row 0 sits on picture row 0; row 1 only carries luma.
            single();
            m_row += 1;
            advanceLuma(1);
            advanceChroma();
            cositedYLine();
            m_row += 1;
            advanceLuma(1);
            left -= 2;
        }
        for (; left >= 2; left -= 2) {
            m_hf1 ? cositedSquareLine() : cositedMultiLine();
            m_row += 2;
            advanceLuma(2);
            advanceChroma();
        }
        if (left == 1) {  // the picture ends on the upper row of a pair
            single();
            squareLinePad();
            m_row += 1;
        }
        m_firstStrip = 0;
    }

    // cositedYLine writes one luma row and no chroma, cositedSingleLine one luma and one chroma
    // row. The other two write two luma rows and one chroma row, without and with horizontal
    // halving. None of them moves m_row or the strip pointers; cosited does that after each call.
    virtual void cositedYLine() = 0;
    virtual void cositedSingleLine() = 0;
    virtual void cositedMultiLine() = 0;
    virtual void cositedSquareLine() = 0;

    uint32_t m_firstStrip = 0;
};

template <class Layout, class Arith>
class ToYCCLeaf final : public ToYCCConverter {
  public:
    bool usesTables() const override { return Arith::kTables; }

    ZopResult initialize(Image_RGB* rgb, int32_t x, int32_t y, int32_t width,
                         int32_t height) override {
        // Checked before anything is allocated, since Layout::load relies on the image's bytes
        // being in this layout.
        if (!rgb || rgb->pixelType() != Layout::kType) return kBadArgument;
        if (ZopResult r = ToYCCConverter::initialize(rgb, x, y, width, height)) return r;
        // Room for three rows of scratch: the co-sited pair needs the row above, the row itself
        // and the row below. Each slot takes one luma row and two chroma rows, hence the factors 3
        // and 6.
        m_lumaRows.reset(new (std::nothrow) uint8_t[3 * static_cast<size_t>(width)]);
        m_chromaRows.reset(new (std::nothrow) int32_t[6 * static_cast<size_t>(width)]);
        return m_lumaRows && m_chromaRows ? kOk : kNoMemory;
    }

    ZopResult setup(Image_YCC* ycc, int32_t x, int32_t y, int32_t& rows) override {
        if (ycc) {
            // Coefficients are taken again with each strip image, as they belong to the image. The
            // table arithmetic ignores them here; its match with the default ones was decided when
            // the converter was created.
            if (ZopResult r = m_arith.prepare(ycc->coefficients())) return r;
        }
        return ToYCCConverter::setup(ycc, x, y, rows);
    }

  protected:
    uint8_t* lumaOf(int slot) const { return m_lumaRows.get() + slot * m_width; }
    // A chroma slot holds m_width Cb values followed by m_width Cr values, in the unit of the
    // arithmetic in use, so they become bytes only through m_arith.chroma.
    int32_t* cbOf(int slot) const { return m_chromaRows.get() + slot * 2 * m_width; }
    int32_t* crOf(int slot) const { return cbOf(slot) + m_width; }

    // Converts region row `line` into scratch slot `slot`.
    void convertRow(int32_t line, int slot) {
        const uint8_t* p = m_rgb->row(line) + static_cast<int64_t>(m_left) * Layout::kBytes;
        uint8_t* y = lumaOf(slot);
        int32_t* cb = cbOf(slot);
        int32_t* cr = crOf(slot);
        for (int32_t i = 0; i < m_width; ++i, p += Layout::kBytes) {
            int r, g, b;
            Layout::load(p, r, g, b);
            m_arith.pixel(r, g, b, y[i], cb[i], cr[i]);
        }
    }

    // Luma of a slot into a strip row; with 2:1 horizontal sampling an odd width gets a pad
    // column that repeats `padSlot`'s last luma.
    void lumaOut(int slot, uint8_t* out, int padSlot) const {
        std::memcpy(out, lumaOf(slot), m_width);
        if (m_hf1 && (m_width & 1)) out[m_width] = lumaOf(padSlot)[m_width - 1];
    }

    // One chroma row from `n` slots with vertical weights, centred or co-sited horizontally.
    void chromaOut(const int* slots, const int* weights, int n, bool cosited) {
        // The vertical weights are totalled here and multiplied by the horizontal total for each
        // sample, so that the division happens once and rounds once.
        int vsum = 0;
        for (int s = 0; s < n; ++s) vsum += weights[s];
        const auto sample = [&](int32_t col, int w, int& cb, int& cr) {
            for (int s = 0; s < n; ++s) {
                cb += w * weights[s] * cbOf(slots[s])[col];
                cr += w * weights[s] * crOf(slots[s])[col];
            }
        };
        if (!m_hf1) {
            for (int32_t i = 0; i < m_width; ++i) {
                int cb = 0, cr = 0;
                sample(i, 1, cb, cr);
                m_cb[i] = m_arith.chroma(cb, vsum);
                m_cr[i] = m_arith.chroma(cr, vsum);
            }
            return;
        }
        for (int32_t k = 0, c = 0; c < m_width; ++k, c += 2) {
            int cb = 0, cr = 0, hsum = 0;
            if (!cosited) {
                sample(c, 1, cb, cr);
                hsum = 1;
                if (c + 1 < m_width) sample(c + 1, 1, cb, cr), hsum = 2;
            } else if (k == 0 || c + 1 >= m_width) {
                sample(c, 1, cb, cr);
                hsum = 1;
            } else {
                // A co-sited sample inside the row weighs its left neighbour, itself and its right
                // neighbour 1, 2, 1. At width 5 the samples come from column 0 alone, columns 1 to
                // 3, and column 4 alone, because the first and last have a neighbour missing.
                sample(c - 1, 1, cb, cr);
                sample(c, 2, cb, cr);
                sample(c + 1, 1, cb, cr);
                hsum = 4;
            }
            m_cb[k] = m_arith.chroma(cb, vsum * hsum);
            m_cr[k] = m_arith.chroma(cr, vsum * hsum);
        }
    }

    void cositedRow() {
        static constexpr int kSlot[] = {0}, kWeight[] = {1};
        convertRow(m_row, 0);
        lumaOut(0, m_y, 0);
        chromaOut(kSlot, kWeight, 1, true);
    }

    // Reads the row above m_row, so it must not run for row 0; cosited handles the first two rows
    // of the picture separately. The row below is converted again as the row above when the next
    // pair comes.
    void cositedPair() {
        static constexpr int kSlots[] = {0, 1, 2}, kWeights[] = {1, 2, 1};
        convertRow(m_row - 1, 0);
        convertRow(m_row, 1);
        convertRow(m_row + 1, 2);
        lumaOut(1, m_y, 1);
        // The pad column of the lower row repeats the last luma of the upper row, so both pad
        // samples of an odd width are equal, as in the centred conversion.
        lumaOut(2, m_y + yStride(), 1);
        chromaOut(kSlots, kWeights, 3, true);
    }

    // Centred sampling straight from the picture rows: each chroma sample from its H x V pixels.
    template <int H, int V>
    void centred() {
        if constexpr (Arith::kTables) {
            centredRows<H, V>();
        } else {
            centredPixels<H, V>();
        }
    }

    // The table variant a whole row at a time: luma and full-resolution chroma of each row,
    // then the chroma of each H x V group.
    template <int H, int V>
    void centredRows() {
        uint8_t* y[2] = {m_y, m_y + yStride()};
        for (int j = 0; j < V; ++j) {
            const uint8_t* p =
                m_rgb->row(m_row + j) + static_cast<int64_t>(m_left) * Layout::kBytes;
            // Slot j receives the full-resolution chroma of picture row m_row + j; luma goes
            // straight into the strip without a scratch copy.
            tableRow(Layout{}, p, m_width, y[j], cbOf(j), crOf(j));
        }
        // Complete groups only. At width 5 with H = 2 these are columns 0-1 and 2-3; column 4
        // forms chroma sample 2 from its own V pixels, and luma column 5 is filled as padding.
        const int32_t whole = m_width / H;
        tableChroma(2 * H + V - 3, cbOf(0), cbOf(1), whole, m_cb);
        tableChroma(2 * H + V - 3, crOf(0), crOf(1), whole, m_cr);
        if (H == 2 && (m_width & 1)) {  // an odd last column: its own pixels, and a pad column
            const int32_t c = m_width - 1;
            int32_t cbSum = 0, crSum = 0;
            for (int j = 0; j < V; ++j) cbSum += cbOf(j)[c], crSum += crOf(j)[c];
            m_cb[whole] = m_arith.chroma(cbSum, V);
            m_cr[whole] = m_arith.chroma(crSum, V);
            for (int j = 0; j < V; ++j) y[j][m_width] = y[0][m_width - 1];
        }
    }

    template <int H, int V>
    void centredPixels() {
        const uint8_t* p[2] = {m_rgb->row(m_row) + static_cast<int64_t>(m_left) * Layout::kBytes,
                               nullptr};
        // The second row pointer is formed only for V = 2, when the row below belongs to the same
        // group.
        if (V == 2) p[1] = m_rgb->row(m_row + 1) + static_cast<int64_t>(m_left) * Layout::kBytes;
        uint8_t* y[2] = {m_y, m_y + yStride()};
        int32_t c = 0, k = 0;
        for (; c + H <= m_width; c += H, ++k) {
            int cbSum = 0, crSum = 0;
            for (int j = 0; j < V; ++j) {
                for (int i = 0; i < H; ++i) {
                    int r, g, b, cb, cr;
                    Layout::load(p[j] + (c + i) * Layout::kBytes, r, g, b);
                    m_arith.pixel(r, g, b, y[j][c + i], cb, cr);
                    cbSum += cb, crSum += cr;
                }
            }
            // The sum covers H * V pixels, and that count is the weight. For a 2 x 2 group of the
            // computing arithmetic it is finally divided by 8, since each value is already
            // doubled.
            m_cb[k] = m_arith.chroma(cbSum, H * V);
            m_cr[k] = m_arith.chroma(crSum, H * V);
        }
        if (c < m_width) {  // an odd last column: its own pixels, and a pad column
            int cbSum = 0, crSum = 0;
            for (int j = 0; j < V; ++j) {
                int r, g, b, cb, cr;
                Layout::load(p[j] + c * Layout::kBytes, r, g, b);
                m_arith.pixel(r, g, b, y[j][c], cb, cr);
                cbSum += cb, crSum += cr;
            }
            m_cb[k] = m_arith.chroma(cbSum, V);
            m_cr[k] = m_arith.chroma(crSum, V);
            for (int j = 0; j < V; ++j) y[j][m_width] = y[0][m_width - 1];
        }
    }

    void copyLine() override { centred<1, 1>(); }
    void centeredSingleLine() override { centred<2, 1>(); }
    void centeredMultiLine() override { centred<1, 2>(); }
    void centeredSquareLine() override { centred<2, 2>(); }
    void cositedYLine() override {
        // The chroma of this row lands in slot 0 but is not written out: the next pair converts
        // the row again for its 1-2-1 blend.
        convertRow(m_row, 0);
        lumaOut(0, m_y, 0);
    }
    void cositedSingleLine() override { cositedRow(); }
    void cositedMultiLine() override { cositedPair(); }
    void cositedSquareLine() override { cositedPair(); }

  private:
    Arith m_arith;
    std::unique_ptr<uint8_t[]> m_lumaRows;
    std::unique_ptr<int32_t[]> m_chromaRows;
};

// ---- from YCbCr in vector registers ----

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZOPFMT_CENTRED_WIDE 1
// The byte shuffles that interleave three planes of 16 samples into 48 bytes of three-byte
// pixels: control [block][plane] takes that plane's bytes of output block 0, 1 or 2.
struct Interleave {
    alignas(16) uint8_t control[3][3][16];
};
constexpr Interleave kInterleave = [] {
    Interleave t{};
    for (int block = 0; block < 3; ++block) {
        for (int plane = 0; plane < 3; ++plane) {
            for (int j = 0; j < 16; ++j) {
                const int i = 16 * block + j;
                // Output byte i belongs to plane i % 3 and sample i / 3: byte 16, the first of
                // block 1, is sample 5 of plane 1. The value 0x80 makes the shuffle write 0, so
                // the three planes of a block can be merged with OR.
                t.control[block][plane][j] = i % 3 == plane ? static_cast<uint8_t>(i / 3) : 0x80;
            }
        }
    }
    return t;
}();

#define ZOPFMT_AVX2_INLINE __attribute__((target("avx2"))) inline

// Eight chroma terms in 16 bits, each repeated for the two pixels of its pair.
ZOPFMT_AVX2_INLINE __m256i pairTerms(__m256i terms) {
    // Packing to 16 bits cannot saturate, because the terms lie between -227 and 225. Unpacking
    // the words with themselves turns terms a, b, c into a, a, b, b, c, c, in pixel order across
    // both halves.
    const __m128i words =
        _mm_packs_epi32(_mm256_castsi256_si128(terms), _mm256_extracti128_si256(terms, 1));
    return _mm256_set_m128i(_mm_unpackhi_epi16(words, words), _mm_unpacklo_epi16(words, words));
}

// The unsigned saturation does the work of the clamp table: negative sums become 0 and sums above
// 255 become 255.
ZOPFMT_AVX2_INLINE __m128i clampBytes(__m256i words) {
    return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

// 16 pixels of one luma row with their pairs' chroma terms, stored in the layout.
template <class Layout>
ZOPFMT_AVX2_INLINE void storePixels(const uint8_t* y, __m256i red, __m256i green, __m256i blue,
                                    uint8_t* p) {
    const __m256i luma = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)));
    const __m128i r = clampBytes(_mm256_add_epi16(luma, red));
    const __m128i g = clampBytes(_mm256_add_epi16(luma, green));
    const __m128i b = clampBytes(_mm256_add_epi16(luma, blue));
    // Pairing zero with red and green with blue, then interleaving those pairs as 16-bit units,
    // gives the byte order 0, R, G, B. Sixteen pixels fill 64 bytes.
    if constexpr (Layout::kBytes == 4) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i zr[2] = {_mm_unpacklo_epi8(zero, r), _mm_unpackhi_epi8(zero, r)};
        const __m128i gb[2] = {_mm_unpacklo_epi8(g, b), _mm_unpackhi_epi8(g, b)};
        for (int i = 0; i < 2; ++i) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32 * i),
                             _mm_unpacklo_epi16(zr[i], gb[i]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32 * i + 16),
                             _mm_unpackhi_epi16(zr[i], gb[i]));
        }
    } else {
        // The same probe as in tableRowWide: the layout's own store tells which plane feeds each
        // byte, so RGB and DIB share one path with different plane orders.
        uint8_t order[3];  // which of red (0), green (1) and blue (2) each byte of a pixel holds
        Layout::store(order, 0, 1, 2);
        const __m128i planes[3] = {order[0] == 0   ? r
                                   : order[0] == 1 ? g
                                                   : b,
                                   order[1] == 0   ? r
                                   : order[1] == 1 ? g
                                                   : b,
                                   order[2] == 0   ? r
                                   : order[2] == 1 ? g
                                                   : b};
        for (int block = 0; block < 3; ++block) {
            __m128i out = _mm_setzero_si128();
            for (int plane = 0; plane < 3; ++plane) {
                out = _mm_or_si128(
                    out,
                    _mm_shuffle_epi8(planes[plane], _mm_load_si128(reinterpret_cast<const __m128i*>(
                                                        kInterleave.control[block][plane]))));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * block), out);
        }
    }
}

// Centred chroma over pairs of pixels with the table arithmetic, 16 pixels at a time, for one
// row or (lower not null) two rows sharing the chroma; the pixels done, a multiple of 16.
template <class Layout>
__attribute__((target("avx2"))) int32_t centredPairsWide(const uint8_t* upper, const uint8_t* lower,
                                                         const uint8_t* cb, const uint8_t* cr,
                                                         uint8_t* out0, uint8_t* out1,
                                                         int32_t width) {
    const __m256i bias = _mm256_set1_epi32(128);
    int32_t c = 0;
    // Each step consumes 16 luma samples but 8 chroma samples, which is why the chroma index is c
    // / 2. At width 37 it stops at 32 and the scalar loop in centred does the other 5 pixels.
    for (; c + 16 <= width; c += 16) {
        const int32_t k = c / 2;
        const __m256i dcb = _mm256_sub_epi32(
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + k))), bias);
        const __m256i dcr = _mm256_sub_epi32(
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + k))), bias);
        // ycc::redOffset, blueOffset and 135 - greenOffset in eight lanes.
        const __m256i red =
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(dcr, _mm256_set1_epi32(91879)),
                                               _mm256_set1_epi32(32768)),
                              16);
        const __m256i blue =
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(dcb, _mm256_set1_epi32(116126)),
                                               _mm256_set1_epi32(33280)),
                              16);
        const __m256i green = _mm256_sub_epi32(
            _mm256_set1_epi32(135),
            _mm256_srai_epi32(
                _mm256_add_epi32(
                    _mm256_add_epi32(_mm256_mullo_epi32(dcr, _mm256_set1_epi32(748826)),
                                     _mm256_mullo_epi32(dcb, _mm256_set1_epi32(360853))),
                    _mm256_set1_epi32(142082054)),
                20));
        const __m256i r = pairTerms(red), g = pairTerms(green), b = pairTerms(blue);
        // Both rows of a pair use the same three chroma terms, so these are computed once.
        storePixels<Layout>(upper + c, r, g, b, out0 + c * Layout::kBytes);
        if (lower) storePixels<Layout>(lower + c, r, g, b, out1 + c * Layout::kBytes);
    }
    return c;
}

#else
#define ZOPFMT_CENTRED_WIDE 0
#endif

// ---- from YCbCr ----

class FromYCCConverter : public Image_ColorConverter {
  public:
    ZopResult setup(Image_YCC* ycc, int32_t x, int32_t y, int32_t& rows) override {
        // A cached row waits for the chroma row of the next strip. If the new image has other
        // factors or is not co-sited, that blend is impossible and the row is finished with its
        // own chroma. This must precede the base setup, while m_hf1 still describes the cached
        // strip.
        if (m_cached && ycc &&
            (ycc->horizontalFactor() - 1 != m_hf1 || ycc->verticalFactor() - 1 != m_vf1 ||
             ycc->positioning() != 2)) {
            finishCachedAlone();
        }
        return Image_ColorConverter::setup(ycc, x, y, rows);
    }

  protected:
    // The rows are passed as pointers because they may lie in the strip or in the cache.
    // cositedMultiLine and cositedSquareLine take the upper chroma row as arguments and read the
    // lower one from m_cb and m_cr.
    virtual void convertLine(const uint8_t* y, const uint8_t* cb, const uint8_t* cr) = 0;
    virtual void cositedSingleLine(const uint8_t* y, const uint8_t* cb, const uint8_t* cr) = 0;
    virtual void cositedMultiLine(const uint8_t* y, const uint8_t* cb, const uint8_t* cr) = 0;
    virtual void cositedSquareLine(const uint8_t* y, const uint8_t* cb, const uint8_t* cr) = 0;

    // The RGB side has no padding, so there is no row to repeat.
    void squareLinePad() override {}
    void copyLine() override { convertLine(m_y, m_cb, m_cr); }

    // Rounded up, so an odd last column has a sample of its own: width 5 has 3 samples.
    int32_t chromaCount() const { return m_hf1 ? (m_width + 1) / 2 : m_width; }

    // For a picture row on which a chroma row sits; between serves the rows halfway between two
    // chroma rows.
    void single(const uint8_t* y, const uint8_t* cb, const uint8_t* cr) {
        m_hf1 ? cositedSingleLine(y, cb, cr) : convertLine(y, cb, cr);
    }
    void between(const uint8_t* y, const uint8_t* cb, const uint8_t* cr) {
        m_hf1 ? cositedSquareLine(y, cb, cr) : cositedMultiLine(y, cb, cr);
    }

    void finishCachedAlone() {
        const uint8_t* y = m_cache.get();
        single(y, y + m_width, y + m_width + chromaCount());
        // keepInCache leaves m_row on the cached row, so it is counted only now that the row is
        // written.
        m_row += 1;
        m_cached = false;
    }

    void cosited(int32_t rows) override {
        if (!m_vf1) {
            for (int32_t i = 0; i < rows; ++i) {
                single(m_y, m_cb, m_cr);
                m_row += 1;
                advanceLuma(1);
                advanceChroma();
            }
            return;
        }
        if (m_cached) {  // the odd row left by the previous strip, now with its chroma row below
            // m_cb and m_cr still point at the first chroma row of the new strip, which is the
            // lower neighbour the cached row was waiting for. Once the loop below advances them
            // this would no longer hold.
            const uint8_t* y = m_cache.get();
            between(y, y + m_width, y + m_width + chromaCount());
            m_row += 1;
            m_cached = false;
        }
        if (rows <= 0) return;
        // Four rows go as row 0 alone, row 1 between chroma rows 0 and 1, row 2 alone, and row 3
        // into the cache or out with its own chroma. Three rows end after row 2, and a single row
        // skips the loop.
        for (int32_t i = 0; i < (rows - 1) / 2; ++i) {
            single(m_y, m_cb, m_cr);
            m_row += 1;
            advanceLuma(1);
            // The upper chroma pointers are saved before the advance, so that between sees them
            // together with the row that m_cb and m_cr then name.
            const uint8_t* cb = m_cb;
            const uint8_t* cr = m_cr;
            advanceChroma();
            between(m_y, cb, cr);
            m_row += 1;
            advanceLuma(1);
        }
        single(m_y, m_cb, m_cr);  // the last even row
        m_row += 1;
        if (rows & 1) return;
        advanceLuma(1);
        // The last odd row needs the chroma row below it, which the next strip brings.
        if (m_rowsRemaining > 0 && keepInCache()) return;
        single(m_y, m_cb, m_cr);
        m_row += 1;
    }

    bool keepInCache() {
        const int32_t n = chromaCount();
        if (!m_cache) m_cache.reset(new (std::nothrow) uint8_t[m_width + 2 * n]);
        if (!m_cache) return false;  // no memory: the row is finished with its own chroma
        // Luma, Cb and Cr are copied one after the other, so the row no longer depends on the
        // strip's buffers. finishCachedAlone and cosited find the parts again by the same offsets,
        // which rest on m_width and chromaCount.
        std::memcpy(m_cache.get(), m_y, m_width);
        std::memcpy(m_cache.get() + m_width, m_cb, n);
        std::memcpy(m_cache.get() + m_width + n, m_cr, n);
        m_cached = true;
        return true;
    }

    std::unique_ptr<uint8_t[]> m_cache;
    bool m_cached = false;
};

template <class Layout, class Arith>
class FromYCCLeaf final : public FromYCCConverter {
  public:
    bool usesTables() const override { return Arith::kTables; }

    ZopResult initialize(Image_RGB* rgb, int32_t x, int32_t y, int32_t width,
                         int32_t height) override {
        if (!rgb || rgb->pixelType() != Layout::kType) return kBadArgument;
        return FromYCCConverter::initialize(rgb, x, y, width, height);
    }

    ZopResult setup(Image_YCC* ycc, int32_t x, int32_t y, int32_t& rows) override {
        if (ycc) {
            if (ZopResult r = m_arith.prepare(ycc->coefficients())) return r;
        }
        return FromYCCConverter::setup(ycc, x, y, rows);
    }

  protected:
    uint8_t* out(int32_t line) const {
        return m_rgb->row(line) + static_cast<int64_t>(m_left) * Layout::kBytes;
    }
    void put(uint8_t* p, int y, const typename Arith::Terms& t) const {
        m_arith.store(p, y, t, Layout{});
    }

    void convertLine(const uint8_t* y, const uint8_t* cb, const uint8_t* cr) override {
        uint8_t* p = out(m_row);
        for (int32_t i = 0; i < m_width; ++i, p += Layout::kBytes) {
            put(p, y[i], m_arith.terms(cb[i], cr[i]));
        }
    }

    // Centred chroma is replicated over the pixels of its pair (and both rows of a pair).
    template <int H, int V>
    void centred() {
        // The second output row is looked up only for V = 2, when there is a row below to write.
        uint8_t* p[2] = {out(m_row), V == 2 ? out(m_row + 1) : nullptr};
        const uint8_t* y[2] = {m_y, m_y + yStride()};
        int32_t c = 0, k = 0;
#if ZOPFMT_CENTRED_WIDE
        // Only table arithmetic with halved horizontal chroma has a vector form. It returns the
        // columns done, and the scalar loop continues from that column and its chroma sample.
        if constexpr (H == 2 && Arith::kTables) {
            if (wideRows()) {
                c = centredPairsWide<Layout>(y[0], V == 2 ? y[1] : nullptr, m_cb, m_cr, p[0], p[1],
                                             m_width);
                k = c / 2;
            }
        }
#endif
        for (; c + H <= m_width; c += H, ++k) {
            const auto t = m_arith.terms(m_cb[k], m_cr[k]);
            for (int j = 0; j < V; ++j) {
                for (int i = 0; i < H; ++i) put(p[j] + (c + i) * Layout::kBytes, y[j][c + i], t);
            }
        }
        // An odd last column has a chroma sample but no partner: at width 5, column 4 uses sample
        // 2.
        if (c < m_width) {
            const auto t = m_arith.terms(m_cb[k], m_cr[k]);
            for (int j = 0; j < V; ++j) put(p[j] + c * Layout::kBytes, y[j][c], t);
        }
    }
    void centeredSingleLine() override {
        centred<2, 1>();
    }
    void centeredMultiLine() override {
        centred<1, 2>();
    }
    void centeredSquareLine() override {
        centred<2, 2>();
    }

    void cositedSingleLine(const uint8_t* y, const uint8_t* cb, const uint8_t* cr) override {
        uint8_t* p = out(m_row);
        const int32_t n = chromaCount();
        for (int32_t i = 0; i < m_width; ++i, p += Layout::kBytes) {
            const int32_t k = i / 2;
            // Even columns lie on a chroma sample and odd ones between two. At width 6 there are
            // three samples, so column 5 has no right neighbour and repeats sample 2.
            if (!(i & 1) || k + 1 >= n) {
                put(p, y[i], m_arith.terms(cb[k], cr[k]));
            } else {
                put(p, y[i], m_arith.terms(mean2(cb[k], cb[k + 1]), mean2(cr[k], cr[k + 1])));
            }
        }
    }

    void cositedMultiLine(const uint8_t* y, const uint8_t* cb, const uint8_t* cr) override {
        uint8_t* p = out(m_row);
        for (int32_t i = 0; i < m_width; ++i, p += Layout::kBytes) {
            // The row lies midway between two chroma rows: the upper one is passed in, the lower
            // one is the current m_cb and m_cr.
            put(p, y[i], m_arith.terms(mean2(cb[i], m_cb[i]), mean2(cr[i], m_cr[i])));
        }
    }

    void cositedSquareLine(const uint8_t* y, const uint8_t* cb, const uint8_t* cr) override {
        uint8_t* p = out(m_row);
        const int32_t n = chromaCount();
        const uint8_t* cb2 = m_cb;
        const uint8_t* cr2 = m_cr;
        for (int32_t i = 0; i < m_width; ++i, p += Layout::kBytes) {
            const int32_t k = i / 2;
            if (!(i & 1) || k + 1 >= n) {
                put(p, y[i], m_arith.terms(mean2(cb[k], cb2[k]), mean2(cr[k], cr2[k])));
            } else {
                // An odd column in this row is equally far from four samples. They are averaged in
                // one division, because rounding a mean of two means could give another result.
                put(p, y[i],
                    m_arith.terms(mean4(cb[k], cb[k + 1], cb2[k], cb2[k + 1]),
                                  mean4(cr[k], cr[k + 1], cr2[k], cr2[k + 1])));
            }
        }
    }

  private:
    Arith m_arith;
};

template <template <class, class> class Leaf, class Layout, class Table, class Calc>
Image_ColorConverter* make(const Image_Rational* coefficients) {
    // The choice is fixed for the life of the converter. Exif_MakeTable::makeTables must have run
    // before this point for the table leaf to be chosen; otherwise the computing leaf serves
    // default coefficients too. Null is returned when there is no memory.
    if (tablesAvailable(coefficients)) return new (std::nothrow) Leaf<Layout, Table>;
    return new (std::nothrow) Leaf<Layout, Calc>;
}

template <class Layout>
Image_ColorConverter* makeToYCC(const Image_Rational* c) {
    return make<ToYCCLeaf, Layout, TableToYCC, CalcToYCC>(c);
}
template <class Layout>
Image_ColorConverter* makeFromYCC(const Image_Rational* c) {
    return make<FromYCCLeaf, Layout, TableFromYCC, CalcFromYCC>(c);
}

}  // namespace

// ---- tables ----

namespace {

void fillTables() {
    for (int c = 0; c < 256; ++c) {
        g_redOffset[c] = static_cast<int16_t>(std::floor(1.402 * (c - 128) + 0.5));
        g_blueOffset[c] = static_cast<int16_t>(std::floor(1.772 * (c - 128) + 0.5));
        g_lumaRed[c] = static_cast<uint16_t>(std::lround(76.544 * c));
        g_lumaGreen[c] = static_cast<uint16_t>(std::lround(150.272 * c));
        g_lumaBlue[c] = static_cast<uint16_t>(std::lround(29.184 * c));
    }
    for (int cr = 0; cr < 256; ++cr) {
        for (int cb = 0; cb < 256; ++cb) {
            // The 135.5 is a bias of 135 plus one half for rounding. It keeps the value positive
            // even at Cb = Cr = 0, where it is about 0.04, so the cast to int acts as floor.
            const double v =
                0.7141362862010221 * (cr - 128) + 0.3441362862010222 * (cb - 128) + 135.5;
            g_greenOffset[cr * 256 + cb] =
                static_cast<uint16_t>(std::clamp(static_cast<int>(v), 0, 269));
        }
    }
    for (int v = -384; v < 640; ++v) g_clamp[v + 384] = clamp255(v);
    for (int d = -255; d <= 255; ++d) {
        // At the ends of the range the value leaves a byte, for instance about 272 at d = 255, and
        // is limited before it is stored.
        g_cbTable[d + 255] = clamp255(static_cast<int>(0.5643340857787811 * d + 128.5));
        g_crTable[d + 255] = clamp255(static_cast<int>(0.7132667617689015 * d + 128.5));
    }
    // Must stay the last statement: a thread that reads true through made may use the tables at
    // once, without passing through the once flag.
    g_made.store(true, std::memory_order_release);
}

}  // namespace

// Decoders on several threads may each make sure of the tables: they are filled once, and a
// converter that finds them made sees every entry.
void Exif_MakeTable::makeTables() {
    // A caller that arrives while another thread is filling waits until that is finished; later
    // calls return at once.
    std::call_once(g_once, fillTables);
}

bool Exif_MakeTable::made() {
    return g_made.load(std::memory_order_acquire);
}
uint8_t Exif_MakeTable::redTable(int y, int cr) {
    return clamp255(y + g_redOffset[cr]);
}
uint8_t Exif_MakeTable::blueTable(int y, int cb) {
    return clamp255(y + g_blueOffset[cb]);
}
// The result is biased by 135, so callers subtract it: clampRows turns the value 135 into Y
// unchanged. Both indices must be 0 to 255.
uint16_t Exif_MakeTable::greenOffset(int cr, int cb) {
    return g_greenOffset[cr * 256 + cb];
}
uint8_t Exif_MakeTable::clampRows(int row, int y) {
    return clamp255(135 - row + y);
}
uint16_t Exif_MakeTable::lumaRed(int v) {
    return g_lumaRed[v];
}
uint16_t Exif_MakeTable::lumaGreen(int v) {
    return g_lumaGreen[v];
}
uint16_t Exif_MakeTable::lumaBlue(int v) {
    return g_lumaBlue[v];
}
// d is B - Y, from -255 to 255; the table starts at the lowest difference. CrTable takes R - Y in
// the same way.
uint8_t Exif_MakeTable::CbTable(int d) {
    return g_cbTable[d + 255];
}
uint8_t Exif_MakeTable::CrTable(int d) {
    return g_crTable[d + 255];
}

// False for null coefficients and for tables not yet filled, in which case make takes the
// computing leaf.
bool tablesAvailable(const Image_Rational* c) {
    return c && Exif_MakeTable::made() && c[0] == kDefaultCoefficients[0] &&
           c[1] == kDefaultCoefficients[1] && c[2] == kDefaultCoefficients[2];
}

// This and the five factories below differ only in layout and direction. The caller owns the
// converter and must use it with an image of the matching pixel type, since initialize refuses
// others with kBadArgument.
Image_ColorConverter* Image_ColorConverter::pix2ycc(const Image_Rational* c) {
    return makeToYCC<PixLayout>(c);
}
Image_ColorConverter* Image_ColorConverter::dib2ycc(const Image_Rational* c) {
    return makeToYCC<DibLayout>(c);
}
Image_ColorConverter* Image_ColorConverter::rgb2ycc(const Image_Rational* c) {
    return makeToYCC<RgbLayout>(c);
}
Image_ColorConverter* Image_ColorConverter::ycc2rgb(const Image_Rational* c) {
    return makeFromYCC<RgbLayout>(c);
}
Image_ColorConverter* Image_ColorConverter::ycc2dib(const Image_Rational* c) {
    return makeFromYCC<DibLayout>(c);
}
Image_ColorConverter* Image_ColorConverter::ycc2pix(const Image_Rational* c) {
    return makeFromYCC<PixLayout>(c);
}

// ---- whole-image conversions ----

Image_RGB* Image_YCC::toRGB(int32_t pixelType) const {
    if (!m_y) return nullptr;
    std::unique_ptr<Image_RGB> out(new (std::nothrow) Image_RGB);
    if (!out || out->create(m_width, m_height, pixelType)) return nullptr;
    // Any pixel type other than RGB and DIB takes the pixmap converter, whose initialize then
    // checks the type of the new image. A failure at any step returns null, and the unfinished
    // image is freed.
    std::unique_ptr<Image_ColorConverter> converter(
        pixelType == Image_RGB::kRGB   ? Image_ColorConverter::ycc2rgb(m_coefficients)
        : pixelType == Image_RGB::kDIB ? Image_ColorConverter::ycc2dib(m_coefficients)
                                       : Image_ColorConverter::ycc2pix(m_coefficients));
    if (!converter || converter->initialize(out.get(), 0, 0, m_width, m_height) ||
        converter->copy(const_cast<Image_YCC*>(this), 0, 0)) {
        return nullptr;
    }
    return out.release();
}

Image_RGB* Image_YCC::asRGB() const {
    return toRGB(Image_RGB::kRGB);
}
Image_RGB* Image_YCC::asDIB() const {
    return toRGB(Image_RGB::kDIB);
}
Image_RGB* Image_YCC::asPix() const {
    return toRGB(Image_RGB::kPixMap);
}

ZopResult Image_YCC::fromRGB(const Image_RGB* rgb, int32_t pixelType) {
    if (!m_y || !rgb) return kBadArgument;
    std::unique_ptr<Image_ColorConverter> converter(
        pixelType == Image_RGB::kRGB   ? Image_ColorConverter::rgb2ycc(m_coefficients)
        : pixelType == Image_RGB::kDIB ? Image_ColorConverter::dib2ycc(m_coefficients)
                                       : Image_ColorConverter::pix2ycc(m_coefficients));
    if (!converter) return kNoMemory;
    // The overlap is taken from the middle of the larger of the two.
    const auto overlap = [](int32_t mine, int32_t theirs, int32_t factor, int32_t& src,
                            int32_t& dst, int32_t& n) {
        // A larger source is cropped around its middle: 100 columns from 120 start at source
        // column 10. A smaller one is centred in the target, rounded down to a multiple of the
        // factor so that it starts on a chroma sample: 95 columns in 100 with factor 2 start at
        // column 2.
        if (theirs >= mine) {
            src = (theirs - mine) / 2, dst = 0, n = mine;
        } else {
            src = 0, dst = (mine - theirs + factor - 1) / 2 / factor * factor, n = theirs;
        }
    };
    int32_t sx, dx, w, sy, dy, h;
    overlap(m_width, rgb->width(), m_hf, sx, dx, w);
    overlap(m_height, rgb->height(), m_vf, sy, dy, h);
    // Fails with kBadArgument when the image's pixel type is not the one the converter was chosen
    // for.
    if (ZopResult r = converter->initialize(const_cast<Image_RGB*>(rgb), sx, sy, w, h)) return r;
    return converter->copy(this, dx, dy);
}

ZopResult Image_YCC::copyFromRGB(const Image_RGB* rgb) {
    return fromRGB(rgb, Image_RGB::kRGB);
}
ZopResult Image_YCC::copyFromDIB(const Image_RGB* rgb) {
    return fromRGB(rgb, Image_RGB::kDIB);
}
ZopResult Image_YCC::copyFromPix(const Image_RGB* rgb) {
    return fromRGB(rgb, Image_RGB::kPixMap);
}

Image_YCC* Image_RGB::toYCC(int16_t hf, int16_t vf, bool roundHeight) const {
    if (!m_pixels || hf < 0 || hf > 2 || vf < 0 || vf > 2) return nullptr;
    std::unique_ptr<Image_YCC> out(new (std::nothrow) Image_YCC(hf, vf));
    if (!out) return nullptr;
    // Factors of 0 pass the check above, so the vertical factor is read back from the new image,
    // not taken from the argument.
    const int32_t v = out->verticalFactor();
    // Only 2 x 2 sampling is centred (1); other shapes are co-sited (2), which decides how the
    // converter blends chroma.
    out->setPositioning(hf == 2 && vf == 2 ? 1 : 2);
    // Height 5 with a vertical factor of 2 becomes 6 when rounding is asked for. The width is
    // raised to even in any case, also for a horizontal factor of 1.
    const int32_t height = roundHeight ? (m_height + v - 1) / v * v : m_height;
    if (out->create((m_width + 1) & ~1, height)) return nullptr;
    const ZopResult r = m_pixelType == kRGB   ? out->copyFromRGB(this)
                        : m_pixelType == kDIB ? out->copyFromDIB(this)
                                              : out->copyFromPix(this);
    return r ? nullptr : out.release();
}

Image_YCC* Image_RGB::asYCC(int16_t hf, int16_t vf) const {
    return m_pixelType == kRGB ? toYCC(hf, vf, true) : nullptr;
}
// Unlike its two neighbours this keeps the height as it is, even when it is odd and the vertical
// factor is 2.
Image_YCC* Image_RGB::asYCCDIB(int16_t hf, int16_t vf) const {
    return m_pixelType == kDIB ? toYCC(hf, vf, false) : nullptr;
}
Image_YCC* Image_RGB::asYCCPix(int16_t hf, int16_t vf) const {
    return m_pixelType == kPixMap ? toYCC(hf, vf, true) : nullptr;
}

}  // namespace zopfmt
