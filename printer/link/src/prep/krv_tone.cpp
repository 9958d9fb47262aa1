// Tone tables and density maps: the built-in choice by printer kind and the override files of
// the Windows folder, which are read on every call so that a replaced file takes effect with the
// next print.
#include <cstdio>
#include <cstring>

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

template <bool kSortedOrder>
void convert3D(const uint8_t* table, uint8_t* image, size_t pixels) {
    using Lane = Lanes<kSortedOrder>;
    int64_t node[729];
    for (int i = 0; i < 729; ++i) node[i] = Lane::pack(table + 3 * i);
    Step steps[8];
    for (int c = 0; c < 8; ++c) steps[c] = step((kSortedOrder ? kSorted : kFixed)[c]);
    // Per channel value: the node index of its cell along each axis, and its weight.
    int cell[3][256];
    uint8_t weight[256];
    for (int v = 0; v < 256; ++v) {
        const Axis a = axis(v);
        for (int c = 0; c < 3; ++c) cell[c][v] = a.n * kAxisStep[c];
        weight[v] = uint8_t(a.f);
    }
    for (size_t i = 0; i < pixels; ++i, image += 3) {
        const int r = image[0], g = image[1], b = image[2];
        const int fR = weight[r], fG = weight[g], fB = weight[b];
        const int code =
            int(fB >= fG) | int(fG >= fR) << 1 | int(kSortedOrder ? fB >= fR : fG > fR) << 2;
        const Step st = steps[code];
        const uint32_t f = uint32_t(fR) | uint32_t(fG) << 8 | uint32_t(fB) << 16;
        const int f1 = int((f >> st.shift1) & 63U), f2 = int((f >> st.shift2) & 63U),
                  f3 = int((f >> st.shift3) & 63U);
        const int64_t* n = node + cell[0][r] + cell[1][g] + cell[2][b];
        const int64_t sum = n[0] * (32 - f1) + n[st.node1] * (f1 - f2) + n[st.node2] * (f2 - f3) +
                            n[kStepAll] * f3 + Lane::kBias;
        image[0] = Lane::out(sum, 0);
        image[1] = Lane::out(sum, 1);
        image[2] = Lane::out(sum, 2);
    }
}
}  // namespace

void ConvertImage3D(const uint8_t* table, uint8_t* image, size_t pixels, bool improvement) {
    if (improvement)
        convert3D<true>(table, image, pixels);
    else
        convert3D<false>(table, image, pixels);
}

}  // namespace qel::krv::prep
