// The user's colour adjustment of the print image (brightness, contrast, saturation, colour
// balance) with the kind's sharpening.
#include <cstring>
#include <new>
#include <vector>

#include "prep/krv_prep.h"
#include "prep/krv_prep_internal.h"

namespace qel::krv::prep {

namespace {
struct KernelRow {
    int16_t a, b, s;
};
// Indexed by caSharpness + 1; in every row that sharpens a - 8 b = 2^s, so flat areas keep
// their value.
constexpr KernelRow kStandard[10] = {{0, 0, 0},    {0, 0, 0},    {224, 12, 7}, {240, 14, 7},
                                     {256, 16, 7}, {144, 10, 6}, {168, 13, 6}, {208, 18, 6},
                                     {320, 32, 6}, {0, 0, 0}};
constexpr KernelRow kMode1[10] = {{0, 0, 0},    {224, 12, 7}, {288, 20, 7}, {336, 26, 7},
                                  {392, 33, 7}, {448, 40, 7}, {504, 47, 7}, {560, 54, 7},
                                  {616, 61, 7}, {0, 0, 0}};

struct AdjustTables {
    uint8_t curve[3][256];
    int16_t sat[511];  // index d + 255
};

void buildTables(const ColorAdjustParams& p, AdjustTables& t) {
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

void colourRow(const AdjustTables& t, const uint8_t* src, uint8_t* dst, int width) {
    for (int x = 0; x < width; ++x, src += 3, dst += 3) {
        const int r = src[0], g = src[1], b = src[2];
        const int r1 = clip255(r + t.sat[r - (g + b) / 2 + 255]);
        const int g1 = clip255(g + t.sat[g - (r + b) / 2 + 255]);
        const int b1 = clip255(b + t.sat[b - (r + g) / 2 + 255]);
        dst[0] = t.curve[0][r1];
        dst[1] = t.curve[1][g1];
        dst[2] = t.curve[2][b1];
    }
}

bool isSkin(int r, int g, int b) {
    const double Y = 0.29891 * r + 0.58661 * g + 0.11448 * b;
    const double Cb = -0.16874 * r - 0.33126 * g + 0.5 * b;
    const double Cr = 0.5 * r - 0.41869 * g - 0.08131 * b;
    return Y > 80 && Y < 250 && Cb > -35 && Cb < -10 && Cr > 10 && Cr < 45;
}

// The 5x5 unsharp mask with a gentler factor on skin; the two outermost rows and columns become
// white.
int sharpenSkinAware(uint8_t* image, int width, int height, int s) {
    const size_t stride = size_t(width) * 3;
    std::vector<uint8_t> out;
    try {
        out.assign(stride * size_t(height), 255);
    } catch (const std::bad_alloc&) {
        return 2;  // the colour-adjusted image stays
    }
    for (int y = 2; y <= height - 3; ++y) {
        for (int x = 2; x <= width - 3; ++x) {
            const uint8_t* px = image + size_t(y) * stride + size_t(x) * 3;
            const double f = (isSkin(px[0], px[1], px[2]) ? 0.06 : 0.22) * s;
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = -2; dy <= 2; ++dy) {
                    const uint8_t* row = image + size_t(y + dy) * stride;
                    for (int dx = -2; dx <= 2; ++dx) sum += row[size_t(x + dx) * 3 + c];
                }
                const int m = sum / 25;
                double v = px[c] + f * (px[c] - m);
                if (v < 0.0) v = 0.0;
                if (v > 255.0) v = 255.0;
                out[size_t(y) * stride + size_t(x) * 3 + c] = uint8_t(v);
            }
        }
    }
    std::memcpy(image, out.data(), out.size());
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
    AdjustTables tables;
    std::vector<uint8_t> copy;
    std::vector<uint8_t> work;
    if (mode < 0 || mode > 3) mode = 0;
    int k = param->caSharpness + 1;
    if (k < 0) k = 0;
    if (k > 9) k = 9;
    const KernelRow row = (mode == 1 ? kMode1 : kStandard)[k];
    const bool plain = mode == 3 || mode == 2 || row.a < 1 || width < 3 || height < 3;
    try {
        copy.assign(image, image + stride * size_t(height));
        if (!plain) work.resize(2 * stride);
    } catch (const std::bad_alloc&) {
        return 2;
    }
    buildTables(*param, tables);
    if (plain) {
        for (int y = 0; y < height; ++y)
            colourRow(tables, copy.data() + size_t(y) * stride, image + size_t(y) * stride, width);
        if (mode == 2 && param->caSharpness >= 1)
            return sharpenSkinAware(image, width, height, param->caSharpness);
        return 0;
    }
    // 3x3 sharpening over colour-adjusted but unsharpened neighbours: row y + 1 is filtered
    // into one of two buffers while row y still holds its unsharpened values.
    uint8_t* buf[2] = {work.data(), work.data() + stride};
    colourRow(tables, copy.data(), image, width);
    colourRow(tables, copy.data() + stride, image + stride, width);
    const int last = int(stride) - 4;
    for (int y = 0; y <= height - 3; ++y) {
        colourRow(tables, copy.data() + size_t(y + 2) * stride, image + size_t(y + 2) * stride,
                  width);
        const uint8_t* up = image + size_t(y) * stride;
        const uint8_t* mid = up + stride;
        const uint8_t* down = mid + stride;
        uint8_t* dst = buf[y & 1];
        for (int j = 3; j <= last; ++j) {
            const int n = mid[j - 3] + mid[j + 3] + up[j - 3] + up[j] + up[j + 3] + down[j - 3] +
                          down[j] + down[j + 3];
            dst[j] = uint8_t(clip255((row.a * mid[j] - row.b * n) >> row.s));
        }
        if (y > 0)
            std::memcpy(image + size_t(y) * stride + 3, buf[(y - 1) & 1] + 3, size_t(last - 2));
    }
    std::memcpy(image + size_t(height - 2) * stride + 3, buf[(height - 3) & 1] + 3,
                size_t(last - 2));
    return 0;
}

}  // namespace qel::krv::prep
