// The user's colour adjustment of the print image (brightness, contrast, saturation, colour
// balance) with the kind's sharpening.
//
// The work runs row by row in place: the colour pass of a pixel reads only that pixel, and the
// filters keep just the rows they still need to read (two result rows for the 3x3 sharpening,
// five source rows for the 5x5 unsharp mask), so a print is read and written about once.
#include <cstring>
#include <new>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "prep/krv_prep.h"
#include "prep/krv_prep_internal.h"

namespace qel::krv::prep {

namespace {
// Indexed by caSharpness + 1; in every row that sharpens a - 8 b = 2^s, so flat areas keep
// their value.
constexpr KernelRow kStandard[10] = {{0, 0, 0},    {0, 0, 0},    {224, 12, 7}, {240, 14, 7},
                                     {256, 16, 7}, {144, 10, 6}, {168, 13, 6}, {208, 18, 6},
                                     {320, 32, 6}, {0, 0, 0}};
constexpr KernelRow kMode1[10] = {{0, 0, 0},    {224, 12, 7}, {288, 20, 7}, {336, 26, 7},
                                  {392, 33, 7}, {448, 40, 7}, {504, 47, 7}, {560, 54, 7},
                                  {616, 61, 7}, {0, 0, 0}};
}  // namespace

KernelRow sharpenKernel(int mode, int caSharpness) {
    int k = caSharpness + 1;
    if (k < 0) k = 0;
    if (k > 9) k = 9;
    return (mode == 1 ? kMode1 : kStandard)[k];
}

void buildAdjustTables(const ColorAdjustParams& p, AdjustTables& t) {
    const int B = p.caBrightness, C = p.caContrast, S = p.caSaturation;
    const int R = p.caRed, G = p.caGreen, Bl = p.caBlue;
    const int off[3] = {5 * B + 3 * (2 * R - G - Bl) / 2, 5 * B + 3 * (2 * G - R - Bl) / 2,
                        5 * B + 3 * (2 * Bl - R - G) / 2};
    for (int i = 0; i < 256; ++i) {
        const int v = (i - 5 * C) * 128 / (128 - 5 * C);
        for (int c = 0; c < 3; ++c) t.curve[c][i] = uint8_t(clip255(v + off[c]));
    }
    for (int d = -255; d <= 255; ++d) t.sat[d + 255] = int16_t(S * d / 15);
}

namespace {
// The colour pass of one row in place. Without saturation it is one lookup a byte, and with
// identity curves nothing at all.
class ColourPass {
  public:
    explicit ColourPass(const ColorAdjustParams& p) {
        buildAdjustTables(p, m_t);
        m_saturate = p.caSaturation != 0;
        m_identity = !m_saturate;
        for (int c = 0; c < 3 && m_identity; ++c)
            for (int i = 0; i < 256; ++i)
                if (m_t.curve[c][i] != i) m_identity = false;
    }
    void operator()(uint8_t* px, int width) const {
        if (m_identity) return;
        const uint8_t* c0 = m_t.curve[0];
        const uint8_t* c1 = m_t.curve[1];
        const uint8_t* c2 = m_t.curve[2];
        if (!m_saturate) {
            const uint8_t* part[3] = {c0, c1, c2};
            lookupRow(part, px, px, size_t(width) * 3);
            return;
        }
        const int16_t* sat = m_t.sat + 255;
        for (int x = 0; x < width; ++x, px += 3) {
            const int r = px[0], g = px[1], b = px[2];
            px[0] = c0[clip255(r + sat[r - (g + b) / 2])];
            px[1] = c1[clip255(g + sat[g - (r + b) / 2])];
            px[2] = c2[clip255(b + sat[b - (r + g) / 2])];
        }
    }

  private:
    AdjustTables m_t;
    bool m_saturate = false;
    bool m_identity = false;
};

#if defined(__x86_64__) && defined(__GNUC__)
#define QEL_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

QEL_AVX2_INLINE __m256i widen(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Bytes 3 .. of the 3x3 filter sixteen at a time with AVX2; returns the first byte not done.
// The neighbour sum (at most 8 x 255) and the byte fit 16 bits, and so do both weights, so one
// multiply-add of the pairs (byte, sum) by (a, -b) gives the filter's 32-bit value.
__attribute__((target("avx2"))) int sharpenRowAvx2(const uint8_t* up, const uint8_t* mid,
                                                   const uint8_t* down, uint8_t* dst, int stride,
                                                   KernelRow k) {
    const __m256i w = _mm256_set1_epi32(
        int32_t(uint32_t(uint16_t(k.a)) | uint32_t(uint16_t(int16_t(-k.b))) << 16));
    const __m128i shift = _mm_cvtsi32_si128(k.s);
    int j = 3;
    for (; j + 16 <= stride - 3; j += 16) {
        const __m256i n = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_add_epi16(widen(mid + j - 3), widen(mid + j + 3)),
                             _mm256_add_epi16(widen(up + j - 3), widen(up + j))),
            _mm256_add_epi16(_mm256_add_epi16(widen(up + j + 3), widen(down + j - 3)),
                             _mm256_add_epi16(widen(down + j), widen(down + j + 3))));
        const __m256i c = widen(mid + j);
        const __m256i lo =
            _mm256_sra_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(c, n), w), shift);
        const __m256i hi =
            _mm256_sra_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(c, n), w), shift);
        // Saturating packs clip to 0 .. 255; the unpacks and packs keep the order per lane.
        const __m256i words = _mm256_packs_epi32(lo, hi);
        const __m256i bytes =
            _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);  // lanes 0, 2
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j), _mm256_castsi256_si128(bytes));
    }
    return j;
}
#endif

// One row of the 3x3 filter: bytes 3 .. stride - 4 of dst from the rows up, mid and down.
void sharpenRow(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* dst,
                int stride, KernelRow k) {
    const int a = k.a, b = k.b, s = k.s;
    int j = 3;
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports("avx2")) j = sharpenRowAvx2(up, mid, down, dst, stride, k);
#endif
    for (; j <= stride - 4; ++j) {
        const int n = mid[j - 3] + mid[j + 3] + up[j - 3] + up[j] + up[j + 3] + down[j - 3] +
                      down[j] + down[j + 3];
        const int v = (a * mid[j] - b * n) >> s;
        dst[j] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

// Bytes begin .. end - 1 of one row of the 5x5 unsharp mask: column holds the sums of the five
// rows around it, factor the factor of each byte's pixel.
QEL_PREP_VECTOR_CLONES
void unsharpRow(const uint8_t* __restrict src, const int* __restrict column,
                const double* __restrict factor, uint8_t* __restrict out, size_t begin,
                size_t end) {
    for (size_t j = begin; j < end; ++j) {
        const int m =
            mean25(column[j - 6] + column[j - 3] + column[j] + column[j + 3] + column[j + 6]);
        const int c = src[j];
        double v = c + factor[j] * (c - m);
        v = v < 0.0 ? 0.0 : v;
        v = v > 255.0 ? 255.0 : v;
        out[j] = uint8_t(int(v));
    }
}

// The factor of each byte of count pixels: fSkin where the pixel is skin, else fOther.
QEL_PREP_VECTOR_CLONES
void skinFactors(const uint8_t* __restrict px, size_t count, double fSkin, double fOther,
                 double* __restrict factor) {
    for (size_t i = 0; i < count; ++i) {
        const double f = isSkin(px[3 * i], px[3 * i + 1], px[3 * i + 2]) ? fSkin : fOther;
        factor[3 * i] = factor[3 * i + 1] = factor[3 * i + 2] = f;
    }
}

// The 5x5 unsharp mask with a gentler factor on skin, over the colour-adjusted image; the two
// outermost rows and columns become white. Each output row is made from a ring of the five
// source rows around it, kept before the row is overwritten.
int sharpenSkinAware(uint8_t* image, int width, int height, int s) {
    const size_t stride = size_t(width) * 3;
    std::vector<uint8_t> ring;
    std::vector<int> column;     // per byte: the sum of the five source rows
    std::vector<uint8_t> out;    // the row being made
    std::vector<double> factor;  // per byte: the factor of its pixel
    try {
        ring.resize(5 * stride);
        factor.resize(stride);
        column.resize(stride);
        out.resize(stride);
    } catch (const std::bad_alloc&) {
        return 2;  // the colour-adjusted image stays
    }
    const double fSkin = 0.06 * s, fOther = 0.22 * s;
    auto src = [&](int y) { return ring.data() + size_t(y % 5) * stride; };
    for (int y = 0; y < height && y < 2; ++y)
        std::memcpy(src(y), image + size_t(y) * stride, stride);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = image + size_t(y) * stride;
        if (y + 2 < height) std::memcpy(src(y + 2), image + size_t(y + 2) * stride, stride);
        if (y < 2 || y > height - 3 || width < 5) {
            std::memset(row, 255, stride);
            continue;
        }
        const uint8_t* r0 = src(y - 2);
        const uint8_t* r1 = src(y - 1);
        const uint8_t* r2 = src(y);
        const uint8_t* r3 = src(y + 1);
        const uint8_t* r4 = src(y + 2);
        int* col = column.data();
        for (size_t j = 0; j < stride; ++j) col[j] = r0[j] + r1[j] + r2[j] + r3[j] + r4[j];
        std::memset(out.data(), 255, stride);
        skinFactors(r2 + 6, size_t(width - 4), fSkin, fOther, factor.data() + 6);
        unsharpRow(r2, col, factor.data(), out.data(), 6, stride - 6);
        std::memcpy(row, out.data(), stride);
    }
    return 0;
}
}  // namespace

bool NeedsColorAdjust(const ColorAdjustParams& p) {
    return p.caBrightness || p.caContrast || p.caSaturation || p.caRed || p.caGreen || p.caBlue ||
           (p.caSharpness != 0 && p.caSharpness != -1);
}

int GetColorAdjImage(const ColorAdjustParams* param, uint8_t* image, int mode) {
    if (!param || !image) return 1;
    const int width = param->biWidth, height = param->biHeight;
    if (width <= 0 || height <= 0) return 0;
    const size_t stride = size_t(width) * 3;
    if (mode < 0 || mode > 3) mode = 0;
    const KernelRow k = sharpenKernel(mode, param->caSharpness);
    const bool sharpen3x3 = mode != 3 && mode != 2 && k.a >= 1 && width >= 3 && height >= 3;
    const bool skinAware = mode == 2 && param->caSharpness >= 1;
    std::vector<uint8_t> work;
    try {
        // The filters' buffers come first, so that a failure leaves the image as it came.
        if (sharpen3x3) work.resize(2 * stride);
    } catch (const std::bad_alloc&) {
        return 2;
    }
    const ColourPass colour(*param);
    if (!sharpen3x3) {
        for (int y = 0; y < height; ++y) colour(image + size_t(y) * stride, width);
        return skinAware ? sharpenSkinAware(image, width, height, param->caSharpness) : 0;
    }
    // Row y + 1 is filtered into one of two buffers while rows y .. y + 2 still hold their
    // colour-adjusted, unsharpened values; row y gets its result one round later.
    uint8_t* buf[2] = {work.data(), work.data() + stride};
    colour(image, width);
    colour(image + stride, width);
    const size_t inner = stride - 6;  // bytes 3 .. stride - 4
    for (int y = 0; y <= height - 3; ++y) {
        uint8_t* up = image + size_t(y) * stride;
        colour(up + 2 * stride, width);
        sharpenRow(up, up + stride, up + 2 * stride, buf[y & 1], int(stride), k);
        if (y > 0) std::memcpy(up + 3, buf[(y - 1) & 1] + 3, inner);
    }
    std::memcpy(image + size_t(height - 2) * stride + 3, buf[(height - 3) & 1] + 3, inner);
    return 0;
}

}  // namespace qel::krv::prep
