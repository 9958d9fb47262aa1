// Smear (density) compensation of the thermal head: a recursive filter along the paper feed with
// short-, middle- and long-term memories per byte column, a small fixed-seed dither, and the
// tone table; plus the unsharp mask of the early printer kinds.
//
// The filters keep their memories scaled by 1024. They are computed in 64 bits and every stored
// memory is clamped to the 32-bit range, so settings from "SmearParam.ini" that would overflow
// 32-bit arithmetic give bounded results; with the built-in settings nothing comes near the
// clamp and the results equal 32-bit arithmetic.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "prep/krv_prep.h"
#include "prep/krv_prep_internal.h"
#include "qel/base/ini.h"

namespace qel::krv::prep {

namespace {
using i64 = int64_t;

constexpr const char* kSmearIni = "SmearParam.ini";

i64 clamp32(i64 v) {
    constexpr i64 lo = std::numeric_limits<int32_t>::min();
    constexpr i64 hi = std::numeric_limits<int32_t>::max();
    return v < lo ? lo : (v > hi ? hi : v);
}

// Arithmetic shift by 10 (floor division by 1024), clamped to the 32-bit range.
i64 sh10(i64 v) {
    return clamp32(v >> 10);
}

// A memory decays towards the new value: V' = V d / 1024 - v d / 1024 + v, each product shifted.
int32_t decay(i64 memory, i64 value, i64 d) {
    return int32_t(clamp32(sh10(memory * d) - sh10(value * d) + value));
}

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

// Smoothing across the row of one memory between the byte columns x - 3 and x + 3.
void smoothAt(std::vector<int32_t>& v, size_t j, i64 d) {
    v[j] = int32_t(clamp32(sh10((i64(v[j - 3]) + v[j + 3]) * d + (512 - d) * i64(v[j]) * 2)));
}

bool planesFit(int width, int height, int total) {
    return total >= 0 && i64(total) / 3 >= i64(width) * height;
}

struct SmearSet {
    int shortWeight, shortWeightN, shortLength, middleWeight, middleLength, longWeight, longLength,
        shortWideDiff, middleWideDiff, longWideDiff, changeLimit, changeCount;
};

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

bool isLaterKind(int kind) {
    return kind == 4 || kind == 5 || kind == 8 || kind == 9;
}
}  // namespace

int SmearControl(uint8_t* image, int width, int height, int printMode, int printerKind,
                 const uint8_t* tone) {
    if (!image || !tone) return 1;
    if (width <= 0 || height <= 0) return 0;
    const bool later = isLaterKind(printerKind);
    const bool fine = printMode == 1 && !later;
    const char* sec = fine ? "FINE" : "NORMAL";
    const SmearSet d = smearDefaults(printerKind, fine);
    const i64 shortWeight = readWeight(sec, "ShortWeight", d.shortWeight);
    const i64 shortWeightN = readWeight(sec, "ShortWeightN", d.shortWeightN);
    const i64 shortLength = readWeight(sec, "ShortLength", d.shortLength);
    const i64 middleWeight = readWeight(sec, "MiddleWeight", d.middleWeight);
    const i64 middleLength = readWeight(sec, "MiddleLength", d.middleLength);
    const i64 longWeight = readWeight(sec, "LongWeight", d.longWeight);
    const i64 longLength = readWeight(sec, "LongLength", d.longLength);
    const i64 shortWideDiff = readWeight(sec, "ShortWideDiff", d.shortWideDiff);
    const i64 middleWideDiff = readWeight(sec, "MiddleWideDiff", d.middleWideDiff);
    const i64 longWideDiff = readWeight(sec, "LongWideDiff", d.longWideDiff);
    const i64 changeLimit = readInt(sec, "ChangeLimit", d.changeLimit);
    const i64 changeCount = readInt(sec, "ChangeCount", d.changeCount);

    const size_t rowBytes = size_t(width) * 3;
    std::vector<int32_t> S, M, L, counter, R;
    try {
        S.resize(rowBytes);
        M.resize(rowBytes);
        L.resize(rowBytes);
        counter.resize(rowBytes);
        R.resize(rowBytes);
    } catch (const std::bad_alloc&) {
        return 2;
    }
    // Start values: the tone of the mean of the first rows (later kinds) or of 102.
    const int meanRows = std::min(200, height);
    for (size_t x = 0; x < rowBytes; ++x) {
        int a = 102;
        if (later) {
            i64 sum = 0;
            for (int y = 0; y < meanRows; ++y) sum += image[size_t(y) * rowBytes + x];
            a = int(sum / meanRows);
        }
        S[x] = M[x] = L[x] = tone[(x % 3) * 256 + size_t(a)] * 1024;
    }
    Mt19937 mt;
    seedSmearDither(mt);
    const bool kind8 = printerKind == 8;
    for (int y = 0; y < height; ++y) {
        const i64 wl = (later && y < 600) ? longWeight * y / 600 : longWeight;
        uint8_t* row = image + size_t(y) * rowBytes;
        for (size_t x = 0; x < rowBytes; ++x) {
            const int p = row[x];
            int q = p;
            if (!kind8 && p != 255) q = std::min(255, p + int(mt.next() & 1U));
            const int t = tone[(x % 3) * 256 + size_t(q)];
            if (y == 0) {
                row[x] = uint8_t(t);
                R[x] = t;
                counter[x] = 0;
                continue;
            }
            const i64 T = i64(t) * 1024;
            const i64 l = clamp32(T + sh10((T - L[x]) * wl));
            const i64 m = clamp32(l + sh10((l - M[x]) * middleWeight));
            i64 k;
            if ((R[x] > t ? R[x] - t : t - R[x]) >= changeLimit && counter[x] < changeCount) {
                counter[x] += 1;
                k = shortWeight;
            } else {
                counter[x] = 0;
                R[x] = t;
                k = shortWeightN;
            }
            const i64 s = clamp32(m + sh10((m - S[x]) * k));
            const i64 sOut = kind8 ? s + i64(mt.next() % 4098U) : s;
            row[x] = uint8_t(std::clamp<i64>(sh10(sOut), 0, 255));
            L[x] = decay(L[x], l, longLength);
            M[x] = decay(M[x], m, middleLength);
            S[x] = decay(S[x], s, shortLength);
        }
        if (rowBytes >= 7) {
            for (size_t j = 3; j <= rowBytes - 4; ++j) {
                smoothAt(S, j, shortWideDiff);
                smoothAt(M, j, middleWideDiff);
                smoothAt(L, j, longWideDiff);
            }
        }
    }
    return 0;
}

namespace {
size_t planeOffset(int c, int total) {
    return c == 2 ? 0 : (c == 1 ? size_t(total) / 3 : 2 * (size_t(total) / 3));
}

// The passes write rows 0 .. height - 2 only; the last row of each plane is sent as zeros.
void clearLastRows(uint8_t* planes, int width, int height, int total) {
    for (int c = 0; c < 3; ++c)
        std::memset(planes + planeOffset(c, total) + size_t(height - 1) * size_t(width), 0,
                    size_t(width));
}
}  // namespace

int SmearControlNew(const uint8_t* image, int width, int height, int printMode, int /*kind*/,
                    const uint8_t* tone, uint8_t* planes, int total) {
    if (!image || !tone || !planes) return 1;
    if (width <= 0 || height <= 0) return 0;
    if (!planesFit(width, height, total)) return 1;
    const bool fine = printMode == 1;
    // Always the "NORMAL" section; the defaults follow the print mode.
    const char* sec = "NORMAL";
    const i64 shortWeight = readWeight(sec, "ShortWeight", 1023);
    const i64 shortLength = readWeight(sec, "ShortLength", 800);
    const i64 middleWeight = readWeight(sec, "MiddleWeight", fine ? 800 : 1023);
    const i64 middleLength = readWeight(sec, "MiddleLength", fine ? 900 : 940);
    const i64 middleLengthH = readWeight(sec, "MiddleLength_H", fine ? 600 : 750);
    const i64 middleLengthL = readWeight(sec, "MiddleLength_L", fine ? 900 : 960);
    const i64 middleWideDiff = readWeight(sec, "MiddleWideDiff", fine ? 130 : 55);
    const i64 longWeight = readWeight(sec, "LongWeight", fine ? 150 : 145);
    const i64 longLength = readWeight(sec, "LongLength", fine ? 1016 : 1020);
    const i64 longWideDiff = readWeight(sec, "LongWideDiff", fine ? 551 : 341);
    const i64 threshold = readInt(sec, "Threshold", fine ? 100000000 : 510000);
    i64 thresholdDiv = readInt(sec, "ThresholdDiv", 12000);
    if (thresholdDiv == 0) thresholdDiv = 1;  // a zero divisor would trap

    const size_t rowBytes = size_t(width) * 3;
    std::vector<int32_t> S, M, L;
    try {
        S.resize(rowBytes);
        M.resize(rowBytes);
        L.resize(rowBytes);
    } catch (const std::bad_alloc&) {
        return 2;
    }
    uint8_t* plane[3] = {planes + planeOffset(0, total), planes + planeOffset(1, total),
                         planes + planeOffset(2, total)};
    Mt19937 mt;
    seedSmearDither(mt);
    for (int y = 0; y < height - 1; ++y) {
        const uint8_t* row = image + size_t(y) * rowBytes;
        const size_t base = size_t(y) * size_t(width);
        i64 e[3] = {0, 0, 0};
        for (size_t x = 0; x < rowBytes; ++x) {
            const int c = int(x % 3);
            const size_t px = x / 3;
            if (y == 0) {
                const int t = tone[c * 256 + 102];
                plane[c][base + px] = uint8_t(t);
                S[x] = M[x] = L[x] = t * 1024;
            } else {
                const int p = row[x];
                const i64 T = i64(tone[c * 256 + p]) * 1024;
                const i64 inv = i64(255 - p) * 1024;
                e[c] = clamp32(inv + sh10((inv - S[x]) * shortWeight));
                const i64 m = clamp32(T + sh10((T - M[x]) * middleWeight));
                const i64 l = clamp32(m + sh10((m - L[x]) * longWeight));
                plane[c][base + px] =
                    uint8_t(std::clamp<i64>(sh10(i64(mt.next() & 0x7FFU) + l), 0, 255));
                L[x] = decay(L[x], l, longLength);
                const i64 dm = m < 0 ? middleLengthL
                                     : middleLengthH + (middleLength - middleLengthH) * T / 261120;
                M[x] = decay(M[x], m, dm);
                S[x] = decay(S[x], e[c], shortLength);
                if (c == 2 && e[0] > threshold && e[1] > threshold && e[2] > threshold) {
                    const i64 t = e[0] - threshold;
                    for (int pc = 0; pc < 3; ++pc) {
                        uint8_t& prev = plane[pc][base - size_t(width) + px];
                        const i64 cur = plane[pc][base + px];
                        const i64 gain = t < thresholdDiv ? cur * t / thresholdDiv : cur;
                        prev = uint8_t(std::min<i64>(255, prev + gain));
                    }
                }
            }
            if (x > 6) {
                smoothAt(L, x - 3, longWideDiff);
                smoothAt(M, x - 3, middleWideDiff);
            }
        }
    }
    clearLastRows(planes, width, height, total);
    return 0;
}

namespace {
struct FastSet {
    i64 a1, a2, d1, d1neg, d2, s1, s2;
};

FastSet fastSet(int kind, int mode) {
    if (kind == 10)
        return mode == 0 ? FastSet{800, 180, 700, 780, 1020, 200, 310}
                         : FastSet{650, 160, 680, 700, 1017, 200, 410};
    return mode == 0 ? FastSet{970, 150, 835, 900, 1020, 100, 310}
                     : FastSet{930, 135, 750, 830, 1019, 200, 310};
}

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

bool isSkinScaled(int r, int g, int b) {
    const YccTable& t = ycc();
    const int Y = t.v[0][r] + t.v[1][g] + t.v[2][b];
    const int Cb = t.v[3][r] + t.v[4][g] + t.v[5][b];
    const int Cr = t.v[6][r] + t.v[7][g] + t.v[8][b];
    return Y >= 90001 && Y < 256000 && Cb >= -39999 && Cb < -9000 && Cr >= 1025 && Cr < 55000;
}

constexpr int kSkinK[9] = {0, 61, 123, 184, 246, 307, 368, 430, 492};
constexpr int kOtherK[9] = {0, 255, 451, 676, 901, 1126, 1351, 1577, 1802};

int sharpenedByte(const uint8_t* image, int width, int height, int y, size_t x, int s) {
    const size_t rowBytes = size_t(width) * 3;
    const uint8_t* row = image + size_t(y) * rowBytes;
    if (y < 3 || y > height - 4 || x < 6 || x + 7 > rowBytes) return row[x];
    const size_t px = x / 3;
    const uint8_t* pix = row + px * 3;
    const int k = (isSkinScaled(pix[0], pix[1], pix[2]) ? kSkinK : kOtherK)[s];
    int sum = 0;
    for (int dy = -2; dy <= 2; ++dy) {
        const uint8_t* r = row + std::ptrdiff_t(dy) * std::ptrdiff_t(rowBytes);
        for (int dx = -6; dx <= 6; dx += 3) sum += r[std::ptrdiff_t(x) + dx];
    }
    const int c = row[x];
    const int m = sum / 25;
    return std::clamp(c * 1024 + k * (c - m), 0, 261120) >> 10;
}
}  // namespace

int SmearControlFast(const uint8_t* image, int width, int height, int printMode, int printerKind,
                     const uint8_t* tone, uint8_t* planes, int total, int16_t caSharpness) {
    if (!image || !tone || !planes) return 1;
    if (width <= 0 || height <= 0) return 0;
    if (!planesFit(width, height, total)) return 1;
    const FastSet f = fastSet(printerKind, printMode);
    const int sharp = std::min<int>(caSharpness, 8);
    const size_t rowBytes = size_t(width) * 3;
    std::vector<int32_t> A, B;
    try {
        A.resize(rowBytes);
        B.resize(rowBytes);
    } catch (const std::bad_alloc&) {
        return 2;
    }
    uint8_t* plane[3] = {planes + planeOffset(0, total), planes + planeOffset(1, total),
                         planes + planeOffset(2, total)};
    Mt19937 mt;
    seedSmearDither(mt);
    for (int y = 0; y < height - 1; ++y) {
        const uint8_t* row = image + size_t(y) * rowBytes;
        const size_t base = size_t(y) * size_t(width);
        for (size_t x = 0; x < rowBytes; ++x) {
            const int c = int(x % 3);
            const size_t px = x / 3;
            const int p = sharp < 1 ? row[x] : sharpenedByte(image, width, height, y, x, sharp);
            if (y == 0) {
                plane[c][base + px] = tone[c * 256 + p];
                A[x] = B[x] = 0;
            } else {
                const i64 T = i64(tone[c * 256 + p]) * 1024;
                const i64 a = T + sh10((T - A[x]) * f.a1);
                const i64 b = a + sh10((a - B[x]) * f.a2);
                i64 o = sh10(i64(mt.next() & 0x7FFU) + b);
                if (o > 200) {
                    if (x < 30) o = i64((0.5 + 0.05 * double(px)) * double(o));
                    if (x + 30 > rowBytes)
                        o = i64((1 - 0.05 * (double(px) - width + 10)) * double(o));
                }
                plane[c][base + px] = uint8_t(std::clamp<i64>(o, 0, 255));
                const i64 d = a < 0 ? f.d1neg : f.d1 + T * 80 / 261120;
                A[x] = decay(A[x], a, d);
                B[x] = decay(B[x], b, f.d2);
            }
            if (x > 6) {
                smoothAt(B, x - 3, f.s2);
                smoothAt(A, x - 3, f.s1);
            }
        }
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
