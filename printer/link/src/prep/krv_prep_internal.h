// Helpers shared by the preparation kernels and their plain reference forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "prep/krv_prep.h"

namespace qel::krv::prep {

// Reads up to maxBytes of the Windows folder's file name (matched without regard to case) from
// offset over buffer: -1 when the file does not open, -2 when the read fails, else the bytes read.
long readOverride(const char* name, long offset, uint8_t* buffer, size_t maxBytes);

// The row loops that vectorise are also built for AVX2 and chosen when the processor has it
// (the baseline x86-64 has no 32-bit vector multiplication). Not under ThreadSanitizer, which
// instruments the choosing resolvers, and they run before its runtime is up.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define QEL_PREP_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QEL_PREP_VECTOR_CLONES
#endif

inline int clip255(int v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Eight bytes whose first is of channel c through the channels' tables, read and written as one
// word each (lookups are bound by the loads and stores of single bytes otherwise).
template <int c>
inline void lookupWord(const uint8_t* const* part, const uint8_t* in, uint8_t* out) {
    uint64_t v, o = 0;
    std::memcpy(&v, in, 8);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) o |= uint64_t(part[(c + k) % 3][(v >> (8 * k)) & 255]) << (8 * k);
    std::memcpy(out, &o, 8);
}

// The n bytes (whole pixels) of a row through the tables of their channels; in may be out.
inline void lookupRow(const uint8_t* const* part, const uint8_t* in, uint8_t* out, size_t n) {
    size_t i = 0;
    for (; i + 24 <= n; i += 24) {
        lookupWord<0>(part, in + i, out + i);
        lookupWord<2>(part, in + i + 8, out + i + 8);
        lookupWord<1>(part, in + i + 16, out + i + 16);
    }
    for (; i < n; i += 3) {
        out[i] = part[0][in[i]];
        out[i + 1] = part[1][in[i + 1]];
        out[i + 2] = part[2][in[i + 2]];
    }
}

// A sum of 25 bytes divided by 25: exact for every sum up to 25 x 255, without the division
// that vector units lack.
inline int32_t mean25(int32_t sum) {
    return (sum * 5243) >> 17;
}

// --- Colour adjustment ---

// A 3x3 sharpening row: value = (a c - b n) >> s; a < 1 means no sharpening.
struct KernelRow {
    int16_t a, b, s;
};
// The row of the mode (1: the stronger table, other modes the standard one) for caSharpness.
KernelRow sharpenKernel(int mode, int caSharpness);

struct AdjustTables {
    uint8_t curve[3][256];
    int16_t sat[511];  // index d + 255
};
void buildAdjustTables(const ColorAdjustParams& p, AdjustTables& t);

// The skin range of the skin-aware unsharp mask, in double precision. Every comparison is made
// (& rather than &&), so that loops over pixels vectorise.
inline bool isSkin(int r, int g, int b) {
    const double Y = 0.29891 * r + 0.58661 * g + 0.11448 * b;
    const double Cb = -0.16874 * r - 0.33126 * g + 0.5 * b;
    const double Cr = 0.5 * r - 0.41869 * g - 0.08131 * b;
    return (Y > 80) & (Y < 250) & (Cb > -35) & (Cb < -10) & (Cr > 10) & (Cr < 45);
}

// --- Smear compensation ---
// The filters keep their memories scaled by 1024. The reference arithmetic is 64-bit with every
// stored memory clamped to the 32-bit range, so settings from "SmearParam.ini" that would overflow
// 32-bit arithmetic give bounded results; with the built-in settings nothing comes near the
// clamp and the results equal 32-bit arithmetic.
using i64 = int64_t;

inline i64 clamp32(i64 v) {
    constexpr i64 lo = std::numeric_limits<int32_t>::min();
    constexpr i64 hi = std::numeric_limits<int32_t>::max();
    return v < lo ? lo : (v > hi ? hi : v);
}

// Arithmetic shift by 10 (floor division by 1024), clamped to the 32-bit range.
inline i64 sh10(i64 v) {
    return clamp32(v >> 10);
}

// A memory decays towards the new value: V' = V d / 1024 - v d / 1024 + v, each product shifted.
inline int32_t decay(i64 memory, i64 value, i64 d) {
    return int32_t(clamp32(sh10(memory * d) - sh10(value * d) + value));
}

// Smoothing across the row of one memory between the byte columns j - 3 and j + 3.
inline int32_t smoothed(i64 before, i64 at, i64 after, i64 d) {
    return int32_t(clamp32(sh10((before + after) * d + (512 - d) * at * 2)));
}

// The settings of SmearControl for the kind and section, from "SmearParam.ini" over the defaults.
struct SmearSet {
    i64 shortWeight, shortWeightN, shortLength, middleWeight, middleLength, longWeight, longLength,
        shortWideDiff, middleWideDiff, longWideDiff, changeLimit, changeCount;
};
// Kinds 4, 5, 8, 9: start values from the image, a long weight that grows over the first rows.
bool isLaterKind(int kind);
SmearSet readSmearSet(int kind, bool fine);

// The settings of SmearControlNew ("NORMAL" section; defaults by print mode).
struct SmearNewSet {
    i64 shortWeight, shortLength, middleWeight, middleLength, middleLengthH, middleLengthL,
        middleWideDiff, longWeight, longLength, longWideDiff, threshold, thresholdDiv;
};
SmearNewSet readSmearNewSet(bool fine);

// The fixed settings of SmearControlFast for the kind and print mode.
struct FastSet {
    i64 a1, a2, d1, d1neg, d2, s1, s2;
};
FastSet fastSet(int kind, int mode);
// The skin range of SmearControlFast's sharpening, in integers scaled by 1024.
bool isSkinScaled(int r, int g, int b);
// The sharpening factor (in 1/1024) of strength s (1..8) on skin or elsewhere.
int sharpenFactor(bool skin, int s);

bool planesFit(int width, int height, int total);
size_t planeOffset(int c, int total);
// The passes write rows 0 .. height - 2 only; the last row of each plane is sent as zeros.
void clearLastRows(uint8_t* planes, int width, int height, int total);

}  // namespace qel::krv::prep
