// The combined print table and the conversions through it. All floating point stays in the
// table build (32,768 nodes); each pixel costs one integer trilinear lookup.
#include "conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "color.h"
#include "curves.h"
#include "state.h"

namespace presetta {

namespace {

// Grid cell and fraction of each input level: v' = (v + 1) >> 1 up to 13 (the first cell spans
// 0..15), else v - 7; cell v' >> 3, fraction v' & 7.
struct Cells {
    uint32_t node[3][256];  // red, green, blue: the cell's first node along the axis
    uint8_t frac[256];
    Cells() {
        for (int v = 0; v < 256; ++v) {
            // Level 13 gives p = 7 and level 15 gives p = 8, the start of cell 1. Level 255 gives
            // p = 248, which is cell 31 with fraction 0, so the neighbour beyond the grid gets no
            // weight.
            const int p = v <= 13 ? (v + 1) >> 1 : v - 7;
            // Red varies slowest and blue fastest, matching the order in which BuildCombinedLut
            // writes its nodes.
            const int steps[3] = {32 * 32, 32, 1};
            for (int a = 0; a < 3; ++a) node[a][v] = static_cast<uint32_t>((p >> 3) * steps[a]);
            frac[v] = static_cast<uint8_t>(p & 7);
        }
    }
};

const Cells kCells;

// The conversion pass works on the table with each node's three bytes in 21-bit lanes of one
// word: the weighted sums of all three channels then take one multiplication per weight, with
// the same integer result per lane (at most 255 x 512 + 256, far below 2^21).
constexpr int kLaneBits = 21;
constexpr uint64_t kLaneMask = (uint64_t{1} << kLaneBits) - 1;
// Counts the whole block, not just the 32,768 grid nodes, because interpolate also reads
// neighbours past the last one.
constexpr size_t kTableNodes = kLutBlockSize / 3;

uint64_t packNode(const uint8_t* n) {
    return uint64_t{n[0]} | uint64_t{n[1]} << kLaneBits | uint64_t{n[2]} << 2 * kLaneBits;
}

// Returns null when memory runs out; ConvertWithCombinedLut then reads the byte table directly.
// The copy does not follow later changes to the table.
std::unique_ptr<uint64_t[]> laneTable(const uint8_t* table) {
    std::unique_ptr<uint64_t[]> wide(new (std::nothrow) uint64_t[kTableNodes]);
    if (!wide) return wide;
    for (size_t i = 0; i < kTableNodes; ++i) wide[i] = packNode(table + 3 * i);
    return wide;
}

// The trilinear sum of the eight nodes around (r, g, b), weights in eighths applied axis by axis
// (blue, green, red): the same integer per lane as the sum of the eight products. node(i) gives
// node i of the table in lanes. A node at index 32 is read with weight 0; the table blocks are
// large enough for it.
template <class Node>
void interpolate(uint8_t r, uint8_t g, uint8_t b, Node node, uint8_t out[3]) {
    // For r = 20, p is 13: cell 1, fraction 5. The red neighbours stand for levels 15 and 23 and
    // get weights 3 and 5, and (15 * 3 + 23 * 5) / 8 is 20 again.
    const uint32_t i = kCells.node[0][r] + kCells.node[1][g] + kCells.node[2][b];
    const uint64_t fr = kCells.frac[r], fg = kCells.frac[g], fb = kCells.frac[b];
    constexpr uint32_t G = 32, R = 32 * 32;
    const uint64_t b00 = node(i) * (8 - fb) + node(i + 1) * fb;
    const uint64_t b01 = node(i + G) * (8 - fb) + node(i + G + 1) * fb;
    const uint64_t b10 = node(i + R) * (8 - fb) + node(i + R + 1) * fb;
    const uint64_t b11 = node(i + R + G) * (8 - fb) + node(i + R + G + 1) * fb;
    const uint64_t g0 = b00 * (8 - fg) + b01 * fg;
    const uint64_t g1 = b10 * (8 - fg) + b11 * fg;
    // The three weights multiply up to 8 * 8 * 8 = 512, so adding 256 to each lane makes the shift
    // by 9 round to nearest.
    constexpr uint64_t kHalf = 256 | uint64_t{256} << kLaneBits | uint64_t{256} << 2 * kLaneBits;
    const uint64_t v = g0 * (8 - fr) + g1 * fr + kHalf;
    out[0] = static_cast<uint8_t>((v & kLaneMask) >> 9);
    out[1] = static_cast<uint8_t>(((v >> kLaneBits) & kLaneMask) >> 9);
    out[2] = static_cast<uint8_t>((v >> 2 * kLaneBits) >> 9);
}

// The input level that lands exactly on a node, the inverse of the Cells mapping: 0, 15, 23, ...
// 255. The first interval is 15 levels wide and the others 8.
int gridInput(int index) {
    return index == 0 ? 0 : 8 * index + 7;
}

uint8_t clampByte(float v) {
    return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

// Walks the pixels of a rectangle: op(pixel, order).
template <class Op>
void forRect(uint8_t* bits, int width, int layout, const Rect& rect, Op op) {
    // Both ends of the rectangle are inclusive. The row length comes from the full image width,
    // not from the rectangle, so op can change pixels in place without touching row padding.
    const size_t row = RowBytes(width, layout);
    for (int y = rect.top; y <= rect.bottom; ++y) {
        uint8_t* p = bits + row * static_cast<size_t>(y) + static_cast<size_t>(rect.left) * 3;
        for (int x = rect.left; x <= rect.right; ++x, p += 3) op(p);
    }
}

// The printer's rule for a 3D-converted pixel: white stays white, anything else keeps every
// channel at most 254.
void whiteRule(uint8_t out[3]) {
    // (255, 255, 200) becomes (254, 254, 200), while (255, 255, 255) is kept.
    if (out[0] == 255 && out[1] == 255 && out[2] == 255) return;
    for (int c = 0; c < 3; ++c) out[c] = std::min<uint8_t>(out[c], 254);
}

// Sends the content rectangle through the density table as it stands, so a builder must have run
// first. White margins outside the rectangle keep their value; white pixels inside it are mapped
// like the rest.
void applyDensity(uint8_t* bits, int width, int height, int layout) {
    const Rect rect = FindContentRect(bits, layout, FullRect(width, height));
    const ChannelOrder o = OrderOf(layout);
    const auto& t = State().density_table;
    forRect(bits, width, layout, rect, [&](uint8_t* p) {
        p[o.r] = t[p[o.r]][0];
        p[o.g] = t[p[o.g]][1];
        p[o.b] = t[p[o.b]][2];
    });
}

// Limits the steps and stores them as curve numbers, so -7 becomes 0 and 9 becomes 14. They remain
// in the shared state and also apply to later table builds.
void storeSteps(int s1, int s2, int s3) {
    PresettaState& s = State();
    s.density_index[0] = static_cast<int16_t>(HoldStep(s1) + 7);
    s.density_index[1] = static_cast<int16_t>(HoldStep(s2) + 7);
    s.density_index[2] = static_cast<int16_t>(HoldStep(s3) + 7);
}

}  // namespace

int HoldStep(int step) {
    return std::clamp(step, -7, 7);
}

// Packs the eight nodes as it reads them, so it works on a plain byte table with no preparation
// and gives the same result as the widened copy. The inputs are passed by value, so out may
// overwrite their source.
void LookupLut32(uint8_t r, uint8_t g, uint8_t b, const uint8_t* table, uint8_t out[3]) {
    interpolate(
        r, g, b, [table](uint32_t i) { return packNode(table + 3 * size_t{i}); }, out);
}

// Combines the curve chosen for each channel with the printer's 1D table, so that a pixel needs
// one lookup. Bit 2 of color_conv_mode, or an absent 1D table, leaves the curve alone. The steps
// must be stored before this runs.
void BuildDensityTable() {
    PresettaState& s = State();
    const bool through1d = !(s.color_conv_mode & 2);
    for (int v = 0; v < 256; ++v)
        for (int c = 0; c < 3; ++c) {
            const uint8_t d = kDensityCurves[std::clamp<int>(s.density_index[c], 0, 14)][v];
            // The curve's output d is the index into the 1D table, whose channels are interleaved.
            s.density_table[v][c] = through1d && s.lut1d ? s.lut1d[d * 3 + c] : d;
        }
}

// Fills the same table as BuildDensityTable but leaves out the 1D table whatever the mode. The
// builder that ran last decides what applyDensity and BuildCombinedLut use.
void BuildDensityCurveTable() {
    PresettaState& s = State();
    for (int v = 0; v < 256; ++v)
        for (int c = 0; c < 3; ++c)
            s.density_table[v][c] = kDensityCurves[std::clamp<int>(s.density_index[c], 0, 14)][v];
}

// Runs each grid colour through the setup corrections, the density table and, if enabled, the
// printer's 3D table, and stores the result as a node. The tone, gamma, saturation and density
// tables must be current before the call. It also changes the state: the chroma shifts are limited
// and the manual bit may be cleared.
void BuildCombinedLut() {
    PresettaState& s = State();
    uint8_t* lut = s.combined_lut.get();
    std::memset(lut, 0, kLutBlockSize);
    s.cb_shift = std::clamp<int16_t>(s.cb_shift, -7, 7);
    s.cr_shift = std::clamp<int16_t>(s.cr_shift, -7, 7);
    // Neutral manual settings drop the manual bit before setup_mode is tested below. If no other
    // bit is set, the mode becomes 0 and the corrections are skipped.
    if (s.gamma == 100 && s.contrast == 0 && s.saturation == 0 && s.cb_shift == 0 &&
        s.cr_shift == 0)
        s.setup_mode &= static_cast<uint16_t>(~kModeManual);

    // The share of the fully corrected colour in the result; the rest is a plain per-channel
    // stretch of the input.
    float w = 1.0f;
    // In these two modes a narrow span between the clip points reduces the correction. A span of
    // 150 gives 50 * 0.6 / 100 + 0.2 = 0.5. The ramp meets 0 and 1 at the two limits, so the
    // weight does not jump there.
    if ((s.setup_mode == 0x1F || s.setup_mode == 0x1B) && s.exif.base.CustomRendered != 1) {
        const float d = static_cast<float>(s.wt_clp - s.bk_clp);
        if (d < 66.666664f)
            w = 0.0f;
        else if (d >= 233.33333f)
            w = 1.0f;
        else
            w = ((d - 100.0f) * 0.6f) / 100.0f + 0.2f;
    }

    const float* linear = LinearTable();
    const uint8_t* encode = EncodeTable();
    const bool apply3d = !(s.color_conv_mode & 1);
    for (int i = 0; i < 32; ++i)
        for (int j = 0; j < 32; ++j)
            for (int k = 0; k < 32; ++k) {
                const int grid[3] = {gridInput(i), gridInput(j), gridInput(k)};
                // With setup_mode 0 the grid colour goes unchanged to the density step.
                uint8_t out[3] = {static_cast<uint8_t>(grid[0]), static_cast<uint8_t>(grid[1]),
                                  static_cast<uint8_t>(grid[2])};
                if (s.setup_mode != 0) {
                    int v[3] = {grid[0], grid[1], grid[2]};
                    if (s.setup_mode & kModeSkin) {
                        double X, Y, Z, L, A, B;
                        SrgbToXyz(v[0], v[1], v[2], &X, &Y, &Z);
                        XyzToLab(X, Y, Z, &L, &A, &B);
                        const double dl = L - 85, da = A - 14, db = B - 15;
                        const double d = std::sqrt(dl * dl + da * da + db * db);
                        // Colours closer than 30 to the Lab point (85, 14, 15) are drawn towards
                        // it. Excluding d = 0 avoids the division by zero below.
                        if (d > 0 && d < 30) {
                            // The pull is d / 3 up to distance 15, where it peaks at 5, then falls
                            // back to 0 at 30. A colour at distance 12 moves by 4 and ends at 8,
                            // and there is no step at the edge of the zone.
                            const double m = d <= 15 ? 5 * 2 * d / 30 : (30 - d) * 5 * 2 / 30;
                            L -= dl * m / d;
                            A -= da * m / d;
                            B -= db * m / d;
                            LabToXyz(L, A, B, &X, &Y, &Z);
                            XyzToSrgb(X, Y, Z, &v[0], &v[1], &v[2]);
                        }
                    }
                    // The white node skips the gains, so a channel gain below 1 cannot tint or
                    // darken pure white here.
                    if (i == 31 && j == 31 && k == 31) {
                        v[0] = v[1] = v[2] = 255;
                    } else {
                        for (int c = 0; c < 3; ++c) {
                            // The gain acts on linear light, not on the encoded level. Clamping to
                            // 1023 before the cast keeps the index inside the 1024-entry encode
                            // table.
                            const float x = std::clamp(s.channel_gain[c] * linear[v[c]] * 1023.0f,
                                                       0.0f, 1023.0f);
                            v[c] = encode[static_cast<int>(x)];
                        }
                    }
                    const float R = static_cast<float>(v[0]), G = static_cast<float>(v[1]),
                                B = static_cast<float>(v[2]);
                    const float Y = 0.299f * R + 0.587f * G + 0.114f * B;
                    float cb = -0.1687f * R - 0.3313f * G + 0.5f * B + s.cb_shift;
                    float cr = 0.5f * R - 0.4187f * G - 0.0813f * B + s.cr_shift;
                    const int yi = std::clamp(static_cast<int>(Y), 0, 255);
                    // Luma passes the contrast tone first and its result indexes the gamma table.
                    // Chroma is still that of the colour before this change.
                    const int y2 = s.gamma_table[s.tone[yi]];
                    float hue =
                        static_cast<float>(std::atan2(cr, cb) * (180.0f / 3.14159265358979f));
                    // atan2 returns -180..180, so -90 becomes 270. The remainder below catches a
                    // tiny negative angle that rounds to 360, which would be past the end of the
                    // row.
                    if (hue < 0) hue += 360.0f;
                    const int h = static_cast<int>(hue) % 360;
                    // The gamut table starts at luma 1, so black has no row; its chroma is set to
                    // 0.
                    if (y2 == 0) {
                        cb = cr = 0;
                    } else {
                        const int limit = kGamutLimit[y2 - 1][h];
                        const float c = std::sqrt(cb * cb + cr * cr);
                        if (limit == 0 || c == 0) {
                            // Both cases end without chroma, and testing the limit here keeps the
                            // division below from meeting a zero.
                            cb = cr = 0;
                        } else if (c <= static_cast<float>(limit)) {
                            // Chroma as a rounded percentage of the largest at this luma and hue:
                            // 30 of 60 gives 50 and picks sat_coef[49], where 1024 means
                            // unchanged. Chroma already above the limit skips this branch and
                            // keeps its value.
                            const int st =
                                static_cast<int>(100.0f * c / static_cast<float>(limit) + 0.5f);
                            const float factor =
                                st == 0 ? 1.0f : s.sat_coef[std::min(st, 100) - 1] / 1024.0f;
                            cb *= factor;
                            cr *= factor;
                        }
                    }
                    const float yf = static_cast<float>(y2);
                    const float x1[3] = {yf + 1.402f * cr, yf - 0.34414f * cb - 0.71414f * cr,
                                         yf + 1.772f * cb};
                    for (int c = 0; c < 3; ++c) {
                        // The stretch starts from the untouched grid level, not from the corrected
                        // v. With a black clip of 7 and a channel white of 247, level 127 gives
                        // 120 * 255 / 240 = 127.5.
                        const float lc = std::clamp((static_cast<float>(grid[c]) - s.bk_clp) *
                                                        255.0f / (s.channel_white[c] - s.bk_clp),
                                                    0.0f, 255.0f);
                        // x1 can lie outside 0..255, so the blend is limited before it becomes a
                        // byte and an index into the density table.
                        out[c] = clampByte(std::trunc(x1[c] * w + (1 - w) * lc + 0.5f));
                    }
                }
                // Density applies in every setup mode, and before the 3D table, which takes its
                // output as input.
                for (int c = 0; c < 3; ++c) out[c] = s.density_table[out[c]][c];
                if (apply3d) {
                    const uint8_t in[3] = {out[0], out[1], out[2]};
                    LookupLut32(in[0], in[1], in[2], s.printer_lut.get(), out);
                }
                std::memcpy(lut + ((i * 32 + j) * 32 + k) * 3, out, 3);
            }
}

// Returns to neutral clip points, whites and gains, then rebuilds the tables from the settings in
// the state. The span of 255 keeps the blend weight at 1. BuildCombinedLut comes last because it
// reads what the other builders write.
void RebuildConversionTables() {
    PresettaState& s = State();
    s.bk_clp = 0;
    s.wt_clp = 255;
    for (int c = 0; c < 3; ++c) {
        s.channel_white[c] = 255.0f;
        s.channel_gain[c] = 1.0f;
    }
    BuildManualSaturationCurve();
    BuildContrastTone();
    BuildGammaCurve();
    BuildDensityTable();
    BuildCombinedLut();
}

// Converts the rectangle in place with the combined table as last built; it rebuilds nothing, so
// changed settings need a new table first.
int ConvertWithCombinedLut(uint8_t* bits, int width, int layout, const Rect& content) {
    const PresettaState& s = State();
    const uint8_t* lut = s.combined_lut.get();
    // In modes 0 and 2 bit 1 is clear, so the table already includes the 3D step and the printer's
    // white rule applies.
    const bool white = s.color_conv_mode == 0 || s.color_conv_mode == 2;
    const ChannelOrder o = OrderOf(layout);
    // Widened once per call, as the cost is spread over the pixels. Without memory for it the loop
    // uses the byte table, slower but with equal results.
    const std::unique_ptr<uint64_t[]> wide = laneTable(lut);
    forRect(bits, width, layout, content, [&](uint8_t* p) {
        uint8_t out[3];
        if (wide)
            interpolate(
                p[o.r], p[o.g], p[o.b], [&wide](uint32_t i) { return wide[i]; }, out);
        else
            LookupLut32(p[o.r], p[o.g], p[o.b], lut, out);
        if (white) whiteRule(out);
        p[o.r] = out[0];
        p[o.g] = out[1];
        p[o.b] = out[2];
    });
    return 0;
}

// Searches for the content again instead of taking a rectangle, since a density pass before it may
// have changed which pixels are white.
void ApplyPrinterLut(uint8_t* bits, int width, int height, int layout) {
    const Rect rect = FindContentRect(bits, layout, FullRect(width, height));
    const uint8_t* lut = State().printer_lut.get();
    const ChannelOrder o = OrderOf(layout);
    forRect(bits, width, layout, rect, [&](uint8_t* p) {
        uint8_t out[3];
        LookupLut32(p[o.r], p[o.g], p[o.b], lut, out);
        whiteRule(out);
        p[o.r] = out[0];
        p[o.g] = out[1];
        p[o.b] = out[2];
    });
}

void ApplyDensityTable(uint8_t* bits, int width, int height, int layout, int s1, int s2, int s3) {
    storeSteps(s1, s2, s3);
    BuildDensityTable();
    applyDensity(bits, width, height, layout);
}

void ApplyColorBalance(uint8_t* bits, int width, int height, int layout, int s1, int s2, int s3) {
    storeSteps(s1, s2, s3);
    BuildDensityCurveTable();
    applyDensity(bits, width, height, layout);
}

Rect FindContentRect(const uint8_t* bits, int layout, const Rect& full) {
    const size_t row = RowBytes(full.width(), layout);
    // left starts beyond the last column so that the first find replaces it, and top = -1 marks
    // that no content has been seen.
    Rect r{full.right + 1, -1, -1, -1};
    for (int y = full.top; y <= full.bottom; ++y) {
        const uint8_t* p = bits + row * static_cast<size_t>(y);
        int first = -1, last = -1;
        // A pixel counts as content if one of its bytes differs from 255, so the channel order
        // does not matter. With such pixels at columns 3 and 7, the row yields 3..7, including
        // white between them.
        for (int x = full.left; x <= full.right; ++x, p += 3)
            if (p[0] != 255 || p[1] != 255 || p[2] != 255) {
                if (first < 0) first = x;
                last = x;
            }
        if (first < 0) continue;
        if (r.top < 0) r.top = y;
        r.bottom = y;
        r.left = std::min(r.left, first);
        r.right = std::max(r.right, last);
    }
    // An entirely white image returns the full rectangle, so callers still convert it.
    return r.top < 0 ? full : r;
}

}  // namespace presetta

using namespace presetta;

namespace {

// The checks of the stand-alone exports, in their order; 0 when all pass.
int firstFailure(std::initializer_list<int> statuses, const void* bits) {
    // The first nonzero status wins, so a failed setup is reported ahead of a null image pointer.
    for (int s : statuses)
        if (s != 0) return s;
    return bits ? 0 : PRESETTA_BAD_ARGUMENT;
}

int den2qj(uint8_t* bits, int w, int h, int layout, int s1, int s2, int s3) {
    // Held through both passes, because the steps and the density table are shared and another
    // call could replace them in between.
    StateLock lock;
    const PresettaState& s = State();
    if (int e = firstFailure({s.init_status, s.lut1d_status, s.lut3d_status}, bits)) return e;
    // Density goes first: the 3D table expects levels that have already passed the curves and the
    // 1D table.
    ApplyDensityTable(bits, w, h, layout, s1, s2, s3);
    ApplyPrinterLut(bits, w, h, layout);
    return 0;
}

int vorn2qj(uint8_t* bits, int w, int h, int layout) {
    StateLock lock;
    const PresettaState& s = State();
    if (int e = firstFailure({s.init_status, s.lut3d_status}, bits)) return e;
    ApplyPrinterLut(bits, w, h, layout);
    return 0;
}

int den2vorn(uint8_t* bits, int w, int h, int layout, int s1, int s2, int s3) {
    StateLock lock;
    const PresettaState& s = State();
    if (int e = firstFailure({s.init_status, s.lut1d_status}, bits)) return e;
    ApplyDensityTable(bits, w, h, layout, s1, s2, s3);
    return 0;
}

int colorBalance(uint8_t* bits, int w, int h, int layout, int s1, int s2, int s3) {
    StateLock lock;
    if (int e = firstFailure({State().init_status}, bits)) return e;
    // Either orientation must cover 128 x 92: 92 x 128 passes, but 100 x 100 fails because neither
    // side reaches 128.
    const bool fits = ((w >= 128 && h >= 92) || (w >= 92 && h >= 128)) && w <= 6144 && h <= 6144;
    if (!fits) return PRESETTA_BAD_SIZE;
    ApplyColorBalance(bits, w, h, layout, s1, s2, s3);
    return 0;
}

// Reverses the row order between the two layouts through a copy of the image.
void swapLayout(uint8_t* bits, int width, int height, bool toRgb) {
    // Invalid arguments, like a failed allocation below, leave the image as it was.
    if (!bits || width < 1 || height < 1) return;
    // The two layouts differ in row length, so bits must have room for the longer rows times the
    // height, whichever way the conversion goes.
    const size_t tight = RowBytes(width, kLayoutRgb), padded = RowBytes(width, kLayoutBgr);
    const size_t rows = static_cast<size_t>(height);
    const size_t fromRow = toRgb ? padded : tight, toRow = toRgb ? tight : padded;
    // Writing row 0 from the last row in place would destroy rows still to be read, hence the
    // copy.
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[fromRow * rows]);
    if (!copy) return;
    std::memcpy(copy.get(), bits, fromRow * rows);
    for (size_t y = 0; y < rows; ++y) {
        const uint8_t* src = copy.get() + fromRow * (rows - 1 - y);
        uint8_t* dst = bits + toRow * y;
        for (size_t x = 0; x < tight; x += 3) {
            dst[x] = src[x + 2];
            dst[x + 1] = src[x + 1];
            dst[x + 2] = src[x];
        }
        // Clears the padding, which would otherwise keep bytes of the old image.
        if (toRow > tight) std::memset(dst + tight, 0, toRow - tight);
    }
}

}  // namespace

// Steps of 0 select the identity curve. They also replace the steps that an earlier call stored.
PRESETTA_API int Den2QJ(unsigned char* bits, int width, int height) {
    return den2qj(bits, width, height, kLayoutRgb, 0, 0, 0);
}
PRESETTA_API int Den2QJ_BGR(unsigned char* bits, int width, int height) {
    return den2qj(bits, width, height, kLayoutBgr, 0, 0, 0);
}
PRESETTA_API int Den2QJEx(unsigned char* bits, int width, int height, int s1, int s2, int s3) {
    return den2qj(bits, width, height, kLayoutRgb, s1, s2, s3);
}
PRESETTA_API int Den2QJ_BGREx(unsigned char* bits, int width, int height, int s1, int s2, int s3) {
    return den2qj(bits, width, height, kLayoutBgr, s1, s2, s3);
}
PRESETTA_API int Vorn2QJ(unsigned char* bits, int width, int height) {
    return vorn2qj(bits, width, height, kLayoutRgb);
}
PRESETTA_API int Vorn2QJ_BGR(unsigned char* bits, int width, int height) {
    return vorn2qj(bits, width, height, kLayoutBgr);
}
PRESETTA_API int Den2Vorn(unsigned char* bits, int width, int height) {
    return den2vorn(bits, width, height, kLayoutRgb, 0, 0, 0);
}
PRESETTA_API int Den2Vorn_BGR(unsigned char* bits, int width, int height) {
    return den2vorn(bits, width, height, kLayoutBgr, 0, 0, 0);
}
PRESETTA_API int Den2VornEx(unsigned char* bits, int width, int height, int s1, int s2, int s3) {
    return den2vorn(bits, width, height, kLayoutRgb, s1, s2, s3);
}
PRESETTA_API int Den2Vorn_BGREx(unsigned char* bits, int width, int height, int s1, int s2,
                                int s3) {
    return den2vorn(bits, width, height, kLayoutBgr, s1, s2, s3);
}
// Uses the density curves without the printer tables, so a failed load of those does not stop it.
PRESETTA_API int ColorBalanceAdj(unsigned char* bits, int width, int height, int s1, int s2,
                                 int s3) {
    return colorBalance(bits, width, height, kLayoutRgb, s1, s2, s3);
}
PRESETTA_API int ColorBalanceAdj_BGR(unsigned char* bits, int width, int height, int s1, int s2,
                                     int s3) {
    return colorBalance(bits, width, height, kLayoutBgr, s1, s2, s3);
}
// Takes no lock, as it works on the caller's buffer and not on the shared state.
PRESETTA_API void BgrRgbConversion(unsigned char* bits, int width, int height) {
    swapLayout(bits, width, height, true);
}
PRESETTA_API void RgbBgrConversion(unsigned char* bits, int width, int height) {
    swapLayout(bits, width, height, false);
}
