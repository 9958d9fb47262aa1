// The image steps' row loops: each plain loop and its AVX2 twin, which gives the same bytes for
// every input. The public steps (image_steps.h) choose the twin at run time by the processor's
// features; tests call both directly and compare.
#pragma once

#include <cstdint>
#include <vector>

#include "rastertodune/image_steps.h"

namespace rastertodune {

// 1 when the AVX2 twins may run (the processor has AVX2 and the tests did not switch them off).
bool HasFilterAVX2();
// true: the steps use the plain loops only, until switched back. For tests.
void SetFilterPlainLoopsOnly(bool plainOnly);

void ColorCorrection_Plain(uint8_t* row, int w, const CorrectionTable& table);
void ColorCorrection_AVX2(uint8_t* row, int w, const CorrectionTable& table);

void ChangeSharpnessRow_Plain(const uint8_t* image, int y, int w, int h, int level, int* out);
void ChangeSharpnessRow_AVX2(const uint8_t* image, int y, int w, int h, int level, int* out);

void GenrandInt32s_Plain(Mt19937& mt, uint32_t* out, size_t n);
void GenrandInt32s_AVX2(Mt19937& mt, uint32_t* out, size_t n);

void SmearControl_Plain(const uint8_t* image, int w, int h, const uint8_t* densityTable,
                        uint8_t* planes, bool highQuality, int sharpnessOption,
                        SmearOptions options);
void SmearControl_AVX2(const uint8_t* image, int w, int h, const uint8_t* densityTable,
                       uint8_t* planes, bool highQuality, int sharpnessOption,
                       SmearOptions options);

// ---- Shared by both forms ----

inline constexpr int clampByte(int v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

inline constexpr int kWeightFace[9] = {0, 61, 123, 184, 246, 307, 368, 430, 492};
inline constexpr int kWeightBack[9] = {0, 255, 451, 676, 901, 1126, 1351, 1577, 1802};

// The luma and colour-difference tables (x 1024) of the skin test: entry 256 k + v for value v of
// channel k (0 R, 1 G, 2 B).
struct YccTables {
    int32_t y[768], cb[768], cr[768];
    YccTables();
};
const YccTables& yccTables();
bool isSkin(const YccTables& t, const uint8_t* px);

// A byte of value after the unsharp mask with the mean of its 5 x 5 block.
inline int sharpened(int value, int mean, bool skin, int level) {
    const int d = value - mean;
    const int weight = skin ? kWeightFace[level] : kWeightBack[level];
    const int v = value * 1024 + d * weight;
    return (v < 0 ? 0 : v > 261120 ? 261120 : v) >> 10;
}

// The bytes of a row within three rows of the top or bottom stay as they are: copies row y's n
// bytes to out and returns true for such a row.
inline bool copyUnsharpenedRow(const uint8_t* row, int y, int h, int n, int* out) {
    if (y >= 3 && y <= h - 4) return false;
    for (int i = 0; i < n; ++i) out[i] = row[i];
    return true;
}

// The column filters' constants of a quality.
struct SmearConstants {
    int ka, kb, kc, kd, ke, kf;
};
inline constexpr SmearConstants kSmearHighQuality{900, 135, 1019, 750, 830, 200};
inline constexpr SmearConstants kSmearNormal{970, 150, 1020, 835, 900, 100};

// The dither generator of a page, seeded as every page is.
Mt19937 seededDither();

// The rows of the sharpening (level 1..8) or the page's own bytes (level 0) of each row in turn.
template <class SharpenRow>
void pageRowValues(const uint8_t* image, int y, int w, int h, int level, int* values,
                   SharpenRow sharpen) {
    const int n = 3 * w;
    if (level > 0)
        sharpen(image, y, w, h, level, values);
    else
        for (int i = 0; i < n; ++i) values[i] = image[size_t(n) * y + i];
}

// A dense byte o (above 200) at byte column i of a row of w pixels, softened when it lies at the
// left or right edge.
inline int softenedAtEdges(int o, int i, int w) {
    const int px = i / 3, n = 3 * w;
    if (i < 30) o = static_cast<int>(o * px * 0.05);
    if (i > n - 30) o = static_cast<int>(((px - w + 10) * -0.05 + 1.0) * o);
    return o;
}

}  // namespace rastertodune
