// Tone tables and density maps: the built-in choice by printer kind and the override files of
// the Windows folder, which are read on every call so that a replaced file takes effect with the
// next print.
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "prep/krv_prep.h"
#include "prep/krv_prep_internal.h"
#include "qel/base/files.h"
#include "qel/base/station_root.h"

namespace qel::krv::prep {

namespace {
enum Tone { A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P };

struct ToneChoice {
    int table;
    const char* file;
};

ToneChoice chooseTone(int gammaMode, int kind, bool fine) {
    const bool g0 = gammaMode == 0;
    switch (kind) {
        case 3:
            return {fine ? D : C, "KRVAvla.BIN"};
        case 4:
        case 9:
            return {g0 ? F : E, "KRVEbro.BIN"};
        case 5:
            return {g0 ? E : F, "KRVEbro.BIN"};
        case 6:
            return {fine ? I : H, "KRVFjel.BIN"};
        case 7:
            return {J, "MX41.BIN"};
        case 8:
            return {G, "KRVEbro.BIN"};
        case 10:
            return {fine ? (g0 ? L : N) : (g0 ? K : M), "KRVGala.BIN"};
        case 11:
            return {fine ? P : O, "KRVGala.BIN"};
        default:
            return {fine ? B : A, "KRVAvla.BIN"};
    }
}

int chooseDmap(int kind, bool fine, int gammaMode) {
    const bool g0 = gammaMode == 0;
    switch (kind) {
        case 4:
        case 9:
            return g0 ? 2 : 1;
        case 5:
            return g0 ? 1 : 2;
        case 6:
            return fine ? 5 : 4;
        case 7:
            return 4;
        case 8:
            return 3;
        case 10:
        case 11:
            return 6;
        default:
            return 0;
    }
}
}  // namespace

long readOverride(const char* name, long offset, uint8_t* buffer, size_t maxBytes) {
    const std::filesystem::path path = qel::findNoCase(qel::windowsDir() / name);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    long got = -2;
    if (std::fseek(f, offset, SEEK_SET) == 0) {
        size_t n = std::fread(buffer, 1, maxBytes, f);
        if (!std::ferror(f)) got = long(n);
    }
    std::fclose(f);
    return got;
}

int LoadToneTable(int gammaMode, int printerKind, uint8_t* table, int printMode) {
    if (!table) return 0;
    const bool fine = printMode == 1;
    const ToneChoice choice = chooseTone(gammaMode, printerKind, fine);
    uint8_t work[kToneTableSize];
    std::memcpy(work, kBuiltinTone[choice.table], kToneTableSize);
    std::memset(table, 0, kToneTableSize);
    int result = 1;
    long got = readOverride(choice.file, fine ? kToneTableSize : 0, work, kToneTableSize);
    if (got != -1) result = got >= 0 ? 1 : 0;
    // Stored blue, green, red; the table is red, green, blue.
    std::memcpy(table, work + 512, 256);
    std::memcpy(table + 256, work + 256, 256);
    std::memcpy(table + 512, work, 256);
    return result;
}

// Kinds 0 and 1 have no built-in map: the result is whether "DmapTbl.bin" could be read (a short
// file fills the rest with zeros). Every other kind gets its built-in map, over which the normal-
// or fine-mode map of "KRVAvla.BIN" is read where the file holds it; the result is then 1.
int InitDmapTbl(uint8_t* table, int size, int printerKind, int printMode, int gammaMode) {
    if (!table || size <= 0) return 0;
    const bool fine = printMode == 1;
    if (printerKind == 0 || printerKind == 1) {
        std::vector<uint8_t> tmp(size_t(size), 0);
        long got = readOverride("DmapTbl.bin", 0, tmp.data(), tmp.size());
        if (got < 0) return 0;
        std::memcpy(table, tmp.data(), tmp.size());
        return 1;
    }
    const int n = size < kDmapSize ? size : kDmapSize;
    std::memcpy(table, kBuiltinDmap[chooseDmap(printerKind, fine, gammaMode)], size_t(n));
    if (size > n) std::memset(table + n, 0, size_t(size - n));
    readOverride("KRVAvla.BIN", 2L * kToneTableSize + (fine ? size : 0), table, size_t(size));
    return 1;
}

namespace {
struct Axis {
    int n;
    int f;
};
Axis axis(int v) {
    if (v < 0) v = 0;
    if (v > 255) v = 255;
    int f = v & 31;
    return {v >> 5, f ? f + 1 : 0};
}

struct Term {
    int a, b, c, w;
};

int interpolate(const uint8_t* table, Axis r, Axis g, Axis b, const Term (&t)[4], int ch) {
    int s = 0;
    for (const Term& term : t) {
        const int off = 3 * (((r.n + term.a) * 9 + (g.n + term.b)) * 9 + (b.n + term.c));
        s += table[off + ch] * term.w;
    }
    if (s > 8191) return 255;
    if (s < 0) return 0;
    return s >> 5;
}

int apply(const uint8_t* table, int* red, int* green, int* blue, Axis r, Axis g, Axis b,
          const Term (&t)[4]) {
    *red = interpolate(table, r, g, b, t, 0);
    *green = interpolate(table, r, g, b, t, 1);
    *blue = interpolate(table, r, g, b, t, 2);
    return 1;
}
}  // namespace

int ImprovementChange3D(const uint8_t* table, int* red, int* green, int* blue) {
    const Axis r = axis(*red), g = axis(*green), b = axis(*blue);
    const int fR = r.f, fG = g.f, fB = b.f;
    if (fB >= fG && fG >= fR) {
        const Term t[4] = {
            {0, 0, 0, 32 - fB}, {0, 0, 1, fB - fG}, {0, 1, 1, fG - fR}, {1, 1, 1, fR}};
        return apply(table, red, green, blue, r, g, b, t);
    }
    if (fB >= fR && fR > fG) {
        const Term t[4] = {
            {0, 0, 0, 32 - fB}, {0, 0, 1, fB - fR}, {1, 0, 1, fR - fG}, {1, 1, 1, fG}};
        return apply(table, red, green, blue, r, g, b, t);
    }
    if (fR > fB && fB >= fG) {
        const Term t[4] = {
            {0, 0, 0, 32 - fR}, {1, 0, 0, fR - fB}, {1, 0, 1, fB - fG}, {1, 1, 1, fG}};
        return apply(table, red, green, blue, r, g, b, t);
    }
    if (fR >= fG && fG > fB) {
        const Term t[4] = {
            {0, 0, 0, 32 - fR}, {1, 0, 0, fR - fG}, {1, 1, 0, fG - fB}, {1, 1, 1, fB}};
        return apply(table, red, green, blue, r, g, b, t);
    }
    if (fG > fR && fR >= fB) {
        const Term t[4] = {
            {0, 0, 0, 32 - fG}, {0, 1, 0, fG - fR}, {1, 1, 0, fR - fB}, {1, 1, 1, fB}};
        return apply(table, red, green, blue, r, g, b, t);
    }
    const Term t[4] = {{0, 0, 0, 32 - fG}, {0, 1, 0, fG - fB}, {0, 1, 1, fB - fR}, {1, 1, 1, fR}};
    return apply(table, red, green, blue, r, g, b, t);
}

// Four of the six tetrahedra; in two of the cases a negative weight enters the sum, which the
// clipping keeps in range. Kept as it is: stored density maps were tuned against it.
int Change3D(const uint8_t* table, int* red, int* green, int* blue) {
    const Axis r = axis(*red), g = axis(*green), b = axis(*blue);
    const int fR = r.f, fG = g.f, fB = b.f;
    if (fB >= fG && fG >= fR) {
        const Term t[4] = {
            {0, 0, 0, 32 - fB}, {0, 0, 1, fB - fG}, {0, 1, 1, fG - fR}, {1, 1, 1, fR}};
        return apply(table, red, green, blue, r, g, b, t);
    }
    if (fB >= fG) {  // fR > fG
        const Term t[4] = {
            {0, 0, 0, 32 - fR}, {1, 0, 0, fR - fB}, {1, 0, 1, fB - fG}, {1, 1, 1, fG}};
        return apply(table, red, green, blue, r, g, b, t);
    }
    if (fR >= fG) {  // fG > fB
        const Term t[4] = {
            {0, 0, 0, 32 - fR}, {1, 0, 0, fR - fG}, {1, 1, 0, fG - fB}, {1, 1, 1, fB}};
        return apply(table, red, green, blue, r, g, b, t);
    }
    const Term t[4] = {{0, 0, 0, 32 - fG}, {0, 1, 0, fG - fB}, {0, 1, 1, fB - fR}, {1, 1, 1, fR}};
    return apply(table, red, green, blue, r, g, b, t);
}

}  // namespace qel::krv::prep

namespace qel::krv::prep {

namespace {
// Both routines weight four nodes of a tetrahedron: N(0,0,0) by 32 - f1, the node one step along
// the first axis by f1 - f2, the node one more step along the second axis by f2 - f3, and
// N(1,1,1) by f3, for an order (first, second, third) of the axes red, green, blue. The routines
// differ only in how they choose the order (ImprovementChange3D sorts the weights; Change3D has
// four fixed choices), so a whole image goes through one loop with the choice made by table.
struct Order {
    uint8_t first, second, third;
};
constexpr uint8_t kR = 0, kG = 1, kB = 2;

// Indexed by (fB >= fG) | (fG >= fR) << 1 | (fB >= fR) << 2. Any order that sorts the weights
// gives the same sum: where two weights are equal the node between them has weight 0. The two
// impossible codes get any order.
constexpr Order kSorted[8] = {
    {kR, kG, kB},  // fR > fG > fB
    {kR, kB, kG},  // fR > fB >= fG
    {kG, kR, kB},  // fG >= fR > fB
    {kB, kG, kR},  // impossible
    {kR, kG, kB},  // impossible
    {kB, kR, kG},  // fB >= fR > fG
    {kG, kB, kR},  // fG > fB >= fR
    {kB, kG, kR},  // fB >= fG >= fR
};
// Change3D, indexed by (fB >= fG) | (fG >= fR) << 1 | (fG > fR) << 2.
constexpr Order kFixed[8] = {
    {kR, kG, kB},  // fG > fB, fR >= fG
    {kR, kB, kG},  // fB >= fG, fR > fG
    {kR, kG, kB},  // fG > fB, fG == fR
    {kB, kG, kR},  // fB >= fG >= fR
    {kR, kG, kB},  // impossible
    {kR, kB, kG},  // impossible
    {kG, kB, kR},  // fG > fB, fG > fR
    {kB, kG, kR},  // fB >= fG > fR
};

constexpr int kAxisStep[3] = {81, 9, 1};  // node index step in red, green, blue
constexpr int kStepAll = 91;              // to N(1,1,1)

// What one order needs per pixel: the offsets of the second and third node from the first, and
// where the weights of the first, second and third axis lie in the packed weights (8 bits each).
struct Step {
    int16_t node1, node2;
    uint8_t shift1, shift2, shift3;
};
constexpr Step step(Order o) {
    return {int16_t(kAxisStep[o.first]), int16_t(kAxisStep[o.first] + kAxisStep[o.second]),
            uint8_t(8 * o.first), uint8_t(8 * o.second), uint8_t(8 * o.third)};
}

// A node's three bytes are packed into lanes of one 64-bit word, so that one multiplication
// weights all three. With the sorted order every weight is 0..32 and a channel's sum 0..8160, so
// 16-bit lanes hold it and no sum needs clipping. Change3D's weights may be negative: its sums
// lie within -2^15 .. 2^15, and 21-bit lanes with a bias of 2^20 each keep them apart.
template <bool kSortedOrder>
struct Lanes {
    static constexpr int kWidth = kSortedOrder ? 16 : 21;
    static constexpr int64_t kBias = kSortedOrder
                                         ? 0
                                         : (int64_t(1) << 20) | (int64_t(1) << (20 + kWidth)) |
                                               (int64_t(1) << (20 + 2 * kWidth));
    static int64_t pack(const uint8_t* n) {
        return int64_t(n[0]) | int64_t(n[1]) << kWidth | int64_t(n[2]) << (2 * kWidth);
    }
    static uint8_t out(int64_t sum, int lane) {
        if constexpr (kSortedOrder) {
            return uint8_t(sum >> (lane * kWidth + 5));
        } else {
            const int s = int((sum >> (lane * kWidth)) & ((1 << kWidth) - 1)) - (1 << 20);
            return uint8_t(s > 8191 ? 255 : (s < 0 ? 0 : s >> 5));
        }
    }
};

// The per-image tables of one routine: the packed nodes, the steps of every order, and per
// channel value its cell's node index along each axis and its weight.
template <bool kSortedOrder>
struct Convert3D {
    using Lane = Lanes<kSortedOrder>;
    int64_t node[729];
    Step steps[8];
    int cell[3][256];
    uint8_t weight[256];

    explicit Convert3D(const uint8_t* table) {
        for (int i = 0; i < 729; ++i) node[i] = Lane::pack(table + 3 * i);
        for (int c = 0; c < 8; ++c) steps[c] = step((kSortedOrder ? kSorted : kFixed)[c]);
        for (int v = 0; v < 256; ++v) {
            const Axis a = axis(v);
            for (int c = 0; c < 3; ++c) cell[c][v] = a.n * kAxisStep[c];
            weight[v] = uint8_t(a.f);
        }
    }

    void pixels(uint8_t* image, size_t count) const {
        for (size_t i = 0; i < count; ++i, image += 3) {
            const int r = image[0], g = image[1], b = image[2];
            const int fR = weight[r], fG = weight[g], fB = weight[b];
            const int code =
                int(fB >= fG) | int(fG >= fR) << 1 | int(kSortedOrder ? fB >= fR : fG > fR) << 2;
            const Step st = steps[code];
            const uint32_t f = uint32_t(fR) | uint32_t(fG) << 8 | uint32_t(fB) << 16;
            const int f1 = int((f >> st.shift1) & 63U), f2 = int((f >> st.shift2) & 63U),
                      f3 = int((f >> st.shift3) & 63U);
            const int64_t* n = node + cell[0][r] + cell[1][g] + cell[2][b];
            const int64_t sum = n[0] * (32 - f1) + n[st.node1] * (f1 - f2) +
                                n[st.node2] * (f2 - f3) + n[kStepAll] * f3 + Lane::kBias;
            image[0] = Lane::out(sum, 0);
            image[1] = Lane::out(sum, 1);
            image[2] = Lane::out(sum, 2);
        }
    }
};

#if defined(__x86_64__) && defined(__GNUC__)
#define QEL_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// The weight of a channel value: its low five bits, plus one unless they are 0.
QEL_AVX2_INLINE __m256i fraction(__m256i v) {
    const __m256i f = _mm256_and_si256(v, _mm256_set1_epi32(31));
    return _mm256_sub_epi32(f, _mm256_cmpgt_epi32(f, _mm256_setzero_si256()));
}

// The weight at the shift that the order of each pixel names for it, from the packed weights.
QEL_AVX2_INLINE __m256i pick(__m256i packed, __m256i shifts, __m256i code) {
    return _mm256_and_si256(_mm256_srlv_epi32(packed, _mm256_permutevar8x32_epi32(shifts, code)),
                            _mm256_set1_epi32(63));
}

// Eight weights into the four 16-bit lanes of their pixels: pixels 0..3 in low, 4..7 in high.
QEL_AVX2_INLINE void spreadWeights(__m256i w, __m256i& low, __m256i& high) {
    const __m256i both =
        _mm256_or_si256(_mm256_slli_epi32(w, 16), _mm256_and_si256(w, _mm256_set1_epi32(0xFFFF)));
    low = _mm256_permutevar8x32_epi32(both, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
    high = _mm256_permutevar8x32_epi32(both, _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7));
}

// The nodes of pixels 0..3 or 4..7 of eight indices. Loaded one by one: the gather
// instruction is far slower on the processors the station runs on.
QEL_AVX2_INLINE __m256i gatherNodes(const long long* nodes, const int32_t* index) {
    return _mm256_setr_epi64x(nodes[index[0]], nodes[index[1]], nodes[index[2]], nodes[index[3]]);
}

// Eight pixels at a time with AVX2. A node's bytes lie in 16-bit lanes (red, green, blue, 0) of
// one 64-bit word, gathered per pixel; each of the four products fits 16 bits and so does every
// channel's sum, whose range is -7905 .. 16065 in either routine, so the lanes wrap nowhere.
// Returns the pixels done; the rest go through the scalar loop, as the loads read 32 bytes.
template <bool kSortedOrder>
__attribute__((target("avx2"))) size_t convert3DAvx2(const uint8_t* table, uint8_t* image,
                                                     size_t pixels) {
    if (pixels < 11) return 0;
    long long nodes[729];
    for (int i = 0; i < 729; ++i)
        nodes[i] = (long long)(table[3 * i]) | (long long)(table[3 * i + 1]) << 16 |
                   (long long)(table[3 * i + 2]) << 32;
    alignas(32) int32_t node1[8], node2[8], shift1[8], shift2[8], shift3[8];
    for (int c = 0; c < 8; ++c) {
        const Step st = step((kSortedOrder ? kSorted : kFixed)[c]);
        node1[c] = st.node1;
        node2[c] = st.node2;
        shift1[c] = st.shift1;
        shift2[c] = st.shift2;
        shift3[c] = st.shift3;
    }
    const __m256i tNode1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(node1));
    const __m256i tNode2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(node2));
    const __m256i tShift1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(shift1));
    const __m256i tShift2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(shift2));
    const __m256i tShift3 = _mm256_load_si256(reinterpret_cast<const __m256i*>(shift3));
    const __m256i spread = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
    const __m256i pickR =
        _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1, 0, -1, -1, -1,
                         3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
    const __m256i pickG = _mm256_add_epi8(pickR, _mm256_set1_epi32(1));
    const __m256i pickB = _mm256_add_epi8(pickR, _mm256_set1_epi32(2));

    const __m256i one = _mm256_set1_epi32(1), two = _mm256_set1_epi32(2),
                  four = _mm256_set1_epi32(4), w32 = _mm256_set1_epi32(32);
    const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    const __m256i squeeze =
        _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6,
                         8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi16(8191);
    size_t i = 0;
    for (; 3 * i + 32 <= 3 * pixels; i += 8) {
        uint8_t* px = image + 3 * i;
        const __m256i in = _mm256_permutevar8x32_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px)), spread);
        const __m256i r = _mm256_shuffle_epi8(in, pickR);
        const __m256i g = _mm256_shuffle_epi8(in, pickG);
        const __m256i b = _mm256_shuffle_epi8(in, pickB);
        const __m256i fR = fraction(r), fG = fraction(g), fB = fraction(b);
        const __m256i nR = _mm256_srli_epi32(r, 5), nG = _mm256_srli_epi32(g, 5),
                      nB = _mm256_srli_epi32(b, 5);
        const __m256i base = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(nR, 6), _mm256_slli_epi32(nR, 4)),
                             _mm256_add_epi32(nR, _mm256_slli_epi32(nG, 3))),
            _mm256_add_epi32(nG, nB));
        const __m256i third = kSortedOrder ? _mm256_andnot_si256(_mm256_cmpgt_epi32(fR, fB), four)
                                           : _mm256_and_si256(_mm256_cmpgt_epi32(fG, fR), four);
        const __m256i code =
            _mm256_or_si256(_mm256_or_si256(_mm256_andnot_si256(_mm256_cmpgt_epi32(fG, fB), one),
                                            _mm256_andnot_si256(_mm256_cmpgt_epi32(fR, fG), two)),
                            third);
        const __m256i f = _mm256_or_si256(
            fR, _mm256_or_si256(_mm256_slli_epi32(fG, 8), _mm256_slli_epi32(fB, 16)));
        const __m256i f1 = pick(f, tShift1, code), f2 = pick(f, tShift2, code),
                      f3 = pick(f, tShift3, code);
        const __m256i idx1 = _mm256_add_epi32(base, _mm256_permutevar8x32_epi32(tNode1, code));
        const __m256i idx2 = _mm256_add_epi32(base, _mm256_permutevar8x32_epi32(tNode2, code));
        alignas(32) int32_t idx[3][8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(idx[0]), base);
        _mm256_store_si256(reinterpret_cast<__m256i*>(idx[1]), idx1);
        _mm256_store_si256(reinterpret_cast<__m256i*>(idx[2]), idx2);
        __m256i w0l, w0h, w1l, w1h, w2l, w2h, w3l, w3h;
        spreadWeights(_mm256_sub_epi32(w32, f1), w0l, w0h);
        spreadWeights(_mm256_sub_epi32(f1, f2), w1l, w1h);
        spreadWeights(_mm256_sub_epi32(f2, f3), w2l, w2h);
        spreadWeights(f3, w3l, w3h);
        __m256i sum[2];
        for (int h = 0; h < 2; ++h) {
            const int32_t* i0 = idx[0] + 4 * h;
            const __m256i s0 = _mm256_mullo_epi16(gatherNodes(nodes, i0), h ? w0h : w0l);
            const __m256i s1 =
                _mm256_mullo_epi16(gatherNodes(nodes, idx[1] + 4 * h), h ? w1h : w1l);
            const __m256i s2 =
                _mm256_mullo_epi16(gatherNodes(nodes, idx[2] + 4 * h), h ? w2h : w2l);
            const __m256i s3 = _mm256_mullo_epi16(gatherNodes(nodes + kStepAll, i0), h ? w3h : w3l);
            __m256i s = _mm256_add_epi16(_mm256_add_epi16(s0, s1), _mm256_add_epi16(s2, s3));
            // Change3D's sums may leave 0 .. 8191: below gives 0, above 255.
            if (!kSortedOrder) s = _mm256_min_epi16(_mm256_max_epi16(s, zero), top);
            sum[h] = _mm256_srli_epi16(s, 5);
        }
        const __m256i bytes = _mm256_permutevar8x32_epi32(
            _mm256_shuffle_epi8(
                _mm256_permutevar8x32_epi32(_mm256_packus_epi16(sum[0], sum[1]), order), squeeze),
            join);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(px), _mm256_castsi256_si128(bytes));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(px + 16), _mm256_extracti128_si256(bytes, 1));
    }
    return i;
}
#endif

template <bool kSortedOrder>
void convert3D(const uint8_t* table, uint8_t* image, size_t pixels) {
    size_t done = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports("avx2")) done = convert3DAvx2<kSortedOrder>(table, image, pixels);
#endif
    if (done == pixels) return;
    const Convert3D<kSortedOrder> c(table);
    c.pixels(image + 3 * done, pixels - done);
}
}  // namespace

void ConvertImage3D(const uint8_t* table, uint8_t* image, size_t pixels, bool improvement) {
    if (improvement)
        convert3D<true>(table, image, pixels);
    else
        convert3D<false>(table, image, pixels);
}

}  // namespace qel::krv::prep
