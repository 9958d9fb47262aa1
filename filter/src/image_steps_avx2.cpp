// AVX2 twins of the filter's row loops: eight 32-bit lanes at once with the same integer steps
// as the plain loops (32-bit products, arithmetic shifts, clamps), so the same bytes for every
// input. Table lookups are gathers, each from a table that holds all four bytes it reads; a group
// of lanes runs only where its reads stay inside the row, the plain steps do the rest.
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "image_steps_loops.h"

namespace rastertodune {

namespace {

// Byte offsets of the eight pixels of a group (3 bytes each).
__attribute__((target("avx2"))) inline __m256i PixelOffsets() {
    return _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21);
}

// The bytes at base + offset, one a lane (each gather reads 4 bytes from its offset).
__attribute__((target("avx2"))) inline __m256i GatherBytes(const uint8_t* base, __m256i offsets) {
    const __m256i words = _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), offsets, 1);
    return _mm256_and_si256(words, _mm256_set1_epi32(0xff));
}

__attribute__((target("avx2"))) inline __m256i GatherInts(const int32_t* table, __m256i index) {
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), index, 4);
}

__attribute__((target("avx2"))) inline __m256i ClampTo(__m256i v, int high) {
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(high));
}

// (a * b) >> 10 with the 32-bit product.
__attribute__((target("avx2"))) inline __m256i MulShift10(__m256i a, __m256i b) {
    return _mm256_srai_epi32(_mm256_mullo_epi32(a, b), 10);
}

// ---- Colour correction ----

// The saturation entries of eight colour differences d: the 4 bytes that start 2 bytes before
// entry d end with it (so the highest difference reads inside the table); it is their high half.
__attribute__((target("avx2"))) inline __m256i Saturation(const CorrectionTable& t, __m256i d) {
    const __m256i words = _mm256_i32gather_epi32(
        reinterpret_cast<const int*>(t.bytes.data() + 1278), _mm256_add_epi32(d, d), 1);
    return _mm256_srai_epi32(words, 16);
}

// One channel before the curves: v + sat(v - ((o1 + o2) >> 1)), clamped.
__attribute__((target("avx2"))) inline __m256i Saturated(const CorrectionTable& t, __m256i v,
                                                         __m256i o1, __m256i o2) {
    const __m256i d = _mm256_sub_epi32(v, _mm256_srai_epi32(_mm256_add_epi32(o1, o2), 1));
    return ClampTo(_mm256_add_epi32(v, Saturation(t, d)), 255);
}

// The low 12 bytes of a 16-byte lane (four pixels) to p.
__attribute__((target("avx2"))) inline void Store12(uint8_t* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    const uint32_t tail = static_cast<uint32_t>(_mm_extract_epi32(v, 2));
    std::memcpy(p + 8, &tail, 4);
}

// ---- Sharpening ----

// The 25-pixel mean: sum / 25 for every sum up to 25 x 255, as (sum x 5243) >> 17.
__attribute__((target("avx2"))) inline __m256i DivideBy25(__m256i sum) {
    return _mm256_srli_epi32(_mm256_mullo_epi32(sum, _mm256_set1_epi32(5243)), 17);
}

// The sum of a YCbCr table's entries of eight pixels (r, g and b already offset to their blocks).
__attribute__((target("avx2"))) inline __m256i TableSum(const int32_t* table, __m256i r, __m256i g,
                                                        __m256i b) {
    return _mm256_add_epi32(_mm256_add_epi32(GatherInts(table, r), GatherInts(table, g)),
                            GatherInts(table, b));
}

// All ones in the lanes where above < v < below.
__attribute__((target("avx2"))) inline __m256i Between(__m256i v, int above, int below) {
    return _mm256_and_si256(_mm256_cmpgt_epi32(v, _mm256_set1_epi32(above)),
                            _mm256_cmpgt_epi32(_mm256_set1_epi32(below), v));
}

// The sharpening weight of each of eight pixels by the skin test.
__attribute__((target("avx2"))) __m256i SkinWeights(const YccTables& t, const uint8_t* p,
                                                    int level) {
    const __m256i r = GatherBytes(p, PixelOffsets());
    const __m256i g = _mm256_add_epi32(GatherBytes(p + 1, PixelOffsets()), _mm256_set1_epi32(256));
    const __m256i b = _mm256_add_epi32(GatherBytes(p + 2, PixelOffsets()), _mm256_set1_epi32(512));
    const __m256i y = _mm256_sub_epi32(TableSum(t.y, r, g, b), _mm256_set1_epi32(90001));
    const __m256i skin = _mm256_and_si256(
        _mm256_and_si256(Between(y, -1, 165999), Between(TableSum(t.cb, r, g, b), -40000, -9000)),
        Between(TableSum(t.cr, r, g, b), 1024, 55000));
    return _mm256_blendv_epi8(_mm256_set1_epi32(kWeightBack[level]),
                              _mm256_set1_epi32(kWeightFace[level]), skin);
}

// column[i] = the sum of byte column i over the five rows from `top`.
__attribute__((target("avx2"))) void ColumnSums(const uint8_t* top, size_t rowBytes, int n,
                                                int32_t* column) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i s = _mm256_setzero_si256();
        for (int dy = 0; dy < 5; ++dy) {
            const __m128i bytes =
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + rowBytes * dy + i));
            s = _mm256_add_epi32(s, _mm256_cvtepu8_epi32(bytes));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(column + i), s);
    }
    for (; i < n; ++i) {
        int s = 0;
        for (int dy = 0; dy < 5; ++dy) s += top[rowBytes * dy + i];
        column[i] = s;
    }
}

// ---- Density compensation ----

// The row's column filters over eight byte columns at once; `channelBase` gives 256 x the
// channel of each lane.
struct SmearRow {
    const int32_t* density;  // 768 entries: the density table as 32-bit values
    const int32_t* kg;       // by density: 80 x (d << 10) / 261120 + kd
    SmearConstants k;
    uint32_t ditherMask;  // of each generator output: 0x7ff, or 0 without the dither

    __attribute__((target("avx2"))) void run(const int* values, const uint32_t* noise, int n,
                                             int32_t* a, int32_t* b, int32_t* o) const {
        // Lane l of a group starting at byte column i is channel (i + l) mod 3.
        const __m256i channelBase[3] = {
            _mm256_setr_epi32(0, 256, 512, 0, 256, 512, 0, 256),
            _mm256_setr_epi32(256, 512, 0, 256, 512, 0, 256, 512),
            _mm256_setr_epi32(512, 0, 256, 512, 0, 256, 512, 0),
        };
        const __m256i ka = _mm256_set1_epi32(k.ka), kb = _mm256_set1_epi32(k.kb);
        const __m256i kc = _mm256_set1_epi32(k.kc), ke = _mm256_set1_epi32(k.ke);
        int i = 0;
        for (; i + 8 <= n; i += 8) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i));
            const __m256i d = GatherInts(density, _mm256_add_epi32(v, channelBase[i % 3]));
            const __m256i x = _mm256_slli_epi32(d, 10);
            const __m256i av = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
            const __m256i bv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
            const __m256i g1 = _mm256_add_epi32(MulShift10(_mm256_sub_epi32(x, av), ka), x);
            const __m256i t = _mm256_add_epi32(MulShift10(_mm256_sub_epi32(g1, bv), kb), g1);
            const __m256i dither =
                _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(noise + i)),
                                 _mm256_set1_epi32(int(ditherMask)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i),
                                _mm256_srai_epi32(_mm256_add_epi32(t, dither), 10));
            const __m256i bNew =
                _mm256_sub_epi32(_mm256_add_epi32(MulShift10(kc, bv), t), MulShift10(t, kc));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + i), bNew);
            const __m256i kg = GatherInts(this->kg, d);
            const __m256i aNegative =
                _mm256_sub_epi32(_mm256_add_epi32(g1, MulShift10(ke, av)), MulShift10(g1, ke));
            const __m256i aOther =
                _mm256_sub_epi32(_mm256_add_epi32(MulShift10(kg, av), g1), MulShift10(g1, kg));
            const __m256i negative = _mm256_cmpgt_epi32(_mm256_setzero_si256(), g1);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + i),
                                _mm256_blendv_epi8(aOther, aNegative, negative));
        }
        for (; i < n; ++i) {
            const int32_t d = density[256 * (i % 3) + values[i]];
            const int32_t x = d << 10;
            const int32_t g1 = (((x - a[i]) * k.ka) >> 10) + x;
            const int32_t t = (((g1 - b[i]) * k.kb) >> 10) + g1;
            o[i] = (t + static_cast<int32_t>(noise[i] & ditherMask)) >> 10;
            b[i] = ((k.kc * b[i]) >> 10) + t - ((t * k.kc) >> 10);
            a[i] = g1 < 0 ? g1 + ((k.ke * a[i]) >> 10) - ((g1 * k.ke) >> 10)
                          : ((kg[d] * a[i]) >> 10) + g1 - ((g1 * kg[d]) >> 10);
        }
    }
};

// Each entry from 4 on but the last three with its neighbours of the same channel, left to right:
// the left neighbour is already smoothed, the right one not. Once every column of the row is
// updated this is the same as smoothing entry i - 3 right after column i. The smoothed left
// neighbour of each channel stays in a register.
void SmoothColumnState(int32_t* a, int32_t* b, int n, int kf) {
    if (n < 8) {
        for (int i = 7; i < n; ++i) {
            b[i - 3] = (404 * b[i - 3] + 310 * b[i - 6] + 310 * b[i]) >> 10;
            a[i - 3] = (kf * a[i] + kf * a[i - 6] + (1024 - 2 * kf) * a[i - 3]) >> 10;
        }
        return;
    }
    int32_t leftA[3] = {a[1], a[2], a[3]}, leftB[3] = {b[1], b[2], b[3]};
    const int keep = 1024 - 2 * kf;
    const auto step = [&](int j, int c) {
        leftB[c] = b[j] = (404 * b[j] + 310 * leftB[c] + 310 * b[j + 3]) >> 10;
        leftA[c] = a[j] = (kf * a[j + 3] + kf * leftA[c] + keep * a[j]) >> 10;
    };
    int j = 4;
    for (; j + 2 <= n - 4; j += 3) {
        step(j, 0);
        step(j + 1, 1);
        step(j + 2, 2);
    }
    for (int c = 0; j <= n - 4; ++j, ++c) step(j, c);
}

// The row's bytes: o clamped to 0..255 into the three planes' rows (R, G, B).
__attribute__((target("avx2"))) void StorePlaneRows(const int32_t* o, int w, uint8_t* r, uint8_t* g,
                                                    uint8_t* b) {
    // Eight pixels at a time: their 24 values to bytes in order, then to the planes.
    int px = 0;
    alignas(32) uint8_t bytes[32];
    for (; px + 8 <= w; px += 8) {
        const int32_t* p = o + 3 * px;
        const __m256i v0 = ClampTo(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), 255);
        const __m256i v1 =
            ClampTo(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8)), 255);
        const __m256i v2 =
            ClampTo(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16)), 255);
        // 32-bit lanes to bytes in order: packs work per 128-bit half, the permute restores it.
        const __m256i w01 = _mm256_permute4x64_epi64(_mm256_packus_epi32(v0, v1), 0xD8);
        const __m256i w2 = _mm256_permute4x64_epi64(_mm256_packus_epi32(v2, v2), 0xD8);
        const __m256i b01 = _mm256_permute4x64_epi64(_mm256_packus_epi16(w01, w2), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes), b01);
        for (int k = 0; k < 8; ++k) {
            r[px + k] = bytes[3 * k];
            g[px + k] = bytes[3 * k + 1];
            b[px + k] = bytes[3 * k + 2];
        }
    }
    for (; px < w; ++px) {
        r[px] = static_cast<uint8_t>(clampByte(o[3 * px]));
        g[px] = static_cast<uint8_t>(clampByte(o[3 * px + 1]));
        b[px] = static_cast<uint8_t>(clampByte(o[3 * px + 2]));
    }
}

// ---- The dither generator ----

// One twist step of eight consecutive state words kk..kk+7: `next` holds words kk+1..kk+8 and
// `far` the words (kk + 397) mod 624 onward.
__attribute__((target("avx2"))) inline __m256i TwistEight(__m256i here, __m256i next, __m256i far) {
    const __m256i y = _mm256_or_si256(_mm256_and_si256(here, _mm256_set1_epi32(int(0x80000000u))),
                                      _mm256_and_si256(next, _mm256_set1_epi32(0x7fffffff)));
    const __m256i odd =
        _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_and_si256(y, _mm256_set1_epi32(1)));
    const __m256i matrix = _mm256_and_si256(odd, _mm256_set1_epi32(int(0x9908b0dfu)));
    return _mm256_xor_si256(_mm256_xor_si256(far, _mm256_srli_epi32(y, 1)), matrix);
}

__attribute__((target("avx2"))) inline __m256i Temper(__m256i y) {
    y = _mm256_xor_si256(y, _mm256_srli_epi32(y, 11));
    y = _mm256_xor_si256(
        y, _mm256_and_si256(_mm256_slli_epi32(y, 7), _mm256_set1_epi32(int(0x9d2c5680u))));
    y = _mm256_xor_si256(
        y, _mm256_and_si256(_mm256_slli_epi32(y, 15), _mm256_set1_epi32(int(0xefc60000u))));
    return _mm256_xor_si256(y, _mm256_srli_epi32(y, 18));
}

__attribute__((target("avx2"))) inline __m256i Load8(const uint32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The whole state's twist, eight words at a time where the words it reads are all old (the
// first 227, which read words 397 on) or all new (the rest, which read words 227 back).
__attribute__((target("avx2"))) void TwistState(uint32_t* mt) {
    constexpr uint32_t kUpper = 0x80000000u, kLower = 0x7fffffffu, kMatrix = 0x9908b0dfu;
    const auto one = [mt](int kk) {
        const uint32_t y = (mt[kk] & kUpper) | (mt[(kk + 1) % 624] & kLower);
        mt[kk] = mt[(kk + 397) % 624] ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
    };
    int kk = 0;
    for (; kk + 8 <= 227; kk += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(mt + kk),
                            TwistEight(Load8(mt + kk), Load8(mt + kk + 1), Load8(mt + kk + 397)));
    for (; kk < 227; ++kk) one(kk);
    for (; kk + 8 <= 623; kk += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(mt + kk),
                            TwistEight(Load8(mt + kk), Load8(mt + kk + 1), Load8(mt + kk - 227)));
    for (; kk < 624; ++kk) one(kk);
}

}  // namespace

__attribute__((target("avx2"))) void GenrandInt32s_AVX2(Mt19937& mt, uint32_t* out, size_t n) {
    if (mt.m_index == 625) mt.initGenrand(5489u);
    size_t i = 0;
    while (i < n) {
        if (mt.m_index >= 624) {
            TwistState(mt.m_state.data());
            mt.m_index = 0;
        }
        size_t k = size_t(mt.m_index);
        for (; k + 8 <= 624 && i + 8 <= n; k += 8, i += 8)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                                Temper(Load8(mt.m_state.data() + k)));
        mt.m_index = int(k);
        for (; mt.m_index < 624 && i < n && (i + 8 > n || mt.m_index + 8 > 624); ++i)
            out[i] = mt.genrandInt32();
    }
}

__attribute__((target("avx2"))) void ColorCorrection_AVX2(uint8_t* row, int w,
                                                          const CorrectionTable& table) {
    // r | g << 8 | b << 16 in each lane to three bytes a pixel, four pixels a 16-byte lane.
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                          1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int x = 0;
    // The gathers read a byte past each pixel's last: a group runs while a pixel follows it.
    for (; x + 9 <= w; x += 8) {
        uint8_t* p = row + 3 * x;
        const __m256i r = GatherBytes(p, PixelOffsets());
        const __m256i g = GatherBytes(p + 1, PixelOffsets());
        const __m256i b = GatherBytes(p + 2, PixelOffsets());
        const __m256i r1 = Saturated(table, r, g, b);
        const __m256i g1 = Saturated(table, g, r, b);
        const __m256i b1 = Saturated(table, b, r, g);
        const __m256i rgb =
            _mm256_or_si256(GatherBytes(table.red(), r1),
                            _mm256_or_si256(_mm256_slli_epi32(GatherBytes(table.green(), g1), 8),
                                            _mm256_slli_epi32(GatherBytes(table.blue(), b1), 16)));
        const __m256i packed = _mm256_shuffle_epi8(rgb, pack);
        Store12(p, _mm256_castsi256_si128(packed));
        Store12(p + 12, _mm256_extracti128_si256(packed, 1));
    }
    if (x < w) ColorCorrection_Plain(row + 3 * x, w - x, table);
}

__attribute__((target("avx2"))) void ChangeSharpnessRow_AVX2(const uint8_t* image, int y, int w,
                                                             int h, int level, int* out) {
    const size_t rowBytes = size_t(w) * 3;
    const uint8_t* row = image + rowBytes * y;
    const int n = 3 * w;
    if (copyUnsharpenedRow(row, y, h, n, out)) return;
    thread_local std::vector<int32_t> columnStore;
    columnStore.resize(size_t(n));
    int32_t* column = columnStore.data();
    ColumnSums(row - 2 * rowBytes, rowBytes, n, column);
    const YccTables& t = yccTables();
    const auto onePixel = [&](int px) {
        const bool skin = isSkin(t, row + 3 * px);
        for (int i = 3 * px; i < 3 * px + 3; ++i) {
            if (i < 6 || i > n - 7) {
                out[i] = row[i];
                continue;
            }
            const int sum =
                column[i - 6] + column[i - 3] + column[i] + column[i + 3] + column[i + 6];
            out[i] = sharpened(row[i], sum / 25, skin, level);
        }
    };
    // The pixel of each lane of the group's three runs of eight bytes.
    const __m256i pixelOf[3] = {
        _mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2),
        _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5),
        _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7),
    };
    int px = 0;
    for (; px < 2 && px < w; ++px) onePixel(px);
    // A group of eight pixels lies inside the sharpened part and its windows inside the row.
    for (; px + 8 <= w - 2; px += 8) {
        const __m256i weights = SkinWeights(t, row + 3 * px, level);
        for (int part = 0; part < 3; ++part) {
            const int i = 3 * px + 8 * part;
            const __m256i value =
                _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + i)));
            __m256i sum = _mm256_setzero_si256();
            for (int dx = -6; dx <= 6; dx += 3)
                sum = _mm256_add_epi32(
                    sum, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(column + i + dx)));
            const __m256i d = _mm256_sub_epi32(value, DivideBy25(sum));
            const __m256i weight = _mm256_permutevar8x32_epi32(weights, pixelOf[part]);
            const __m256i v =
                _mm256_add_epi32(_mm256_slli_epi32(value, 10), _mm256_mullo_epi32(d, weight));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                                _mm256_srai_epi32(ClampTo(v, 261120), 10));
        }
    }
    for (; px < w; ++px) onePixel(px);
}

void SmearControl_AVX2(const uint8_t* image, int w, int h, const uint8_t* densityTable,
                       uint8_t* planes, bool highQuality, int sharpnessOption,
                       SmearOptions options) {
    const int level = sharpeningLevel(sharpnessOption);
    Mt19937 mt = seededDither();
    SmearRow filter;
    filter.k = highQuality ? kSmearHighQuality : kSmearNormal;
    filter.ditherMask = options.zeroDither ? 0 : 0x7ff;
    int32_t density[768], kg[256];
    for (int i = 0; i < 768; ++i) density[i] = densityTable[i];
    for (int d = 0; d < 256; ++d) kg[d] = 80 * (d << 10) / 261120 + filter.k.kd;
    filter.density = density;
    filter.kg = kg;
    const int n = 3 * w;
    std::vector<int32_t> a(n, 0), b(n, 0), o(n);
    std::vector<int> values(n);
    std::vector<uint32_t> noise(n);
    const size_t planeSize = size_t(w) * h;
    uint8_t* plane[3] = {planes + 2 * planeSize, planes + planeSize, planes};  // R, G, B
    for (int y = 0; y < h; ++y) {
        pageRowValues(image, y, w, h, level, values.data(), ChangeSharpnessRow_AVX2);
        if (y == 0) {  // the plain densities; the column state starts at 0
            for (int i = 0; i < n; ++i) o[i] = density[256 * (i % 3) + values[i]];
        } else {
            GenrandInt32s_AVX2(mt, noise.data(), size_t(n));  // one output a byte, used or not
            filter.run(values.data(), noise.data(), n, a.data(), b.data(), o.data());
            // Dense bytes within 30 byte columns of either edge are softened.
            const int leftEnd = std::min(n, 30);
            for (int i = 0; i < leftEnd; ++i)
                if (o[i] > 200) o[i] = softenedAtEdges(o[i], i, w);
            for (int i = std::max(leftEnd, n - 29); i < n; ++i)
                if (o[i] > 200) o[i] = softenedAtEdges(o[i], i, w);
            SmoothColumnState(a.data(), b.data(), n, filter.k.kf);
        }
        const size_t at = size_t(y) * w;
        StorePlaneRows(o.data(), w, plane[0] + at, plane[1] + at, plane[2] + at);
    }
}

}  // namespace rastertodune
