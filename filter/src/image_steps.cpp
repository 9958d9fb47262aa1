/*
 * Turns a page of packed 8-bit RGB into the B, G and R density planes that runJob sends to the
 * printer. Colour correction and the optional resize work in place on the caller's image;
 * SmearControl then sharpens each row, looks up its densities and compensates them with state
 * carried down from the rows above. Colour correction, row sharpening, smear control and bulk
 * random numbers each have a plain loop here and an AVX2 counterpart, picked through HasFilterAVX2
 * at the call. The MT19937 generator at the end supplies the dither noise.
 */
#include "rastertodune/image_steps.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "image_steps_loops.h"

namespace rastertodune {

namespace {

std::atomic<bool> g_plainOnly{false};

}  // namespace

bool HasFilterAVX2() {
    // The processor is asked once, but the switch is read at each call, so SetFilterPlainLoopsOnly
    // also affects work that follows the first call.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && !g_plainOnly.load();
}

void SetFilterPlainLoopsOnly(bool plainOnly) {
    g_plainOnly.store(plainOnly);
}

// ---- Colour correction ----

int16_t CorrectionTable::saturation(int difference) const {
    int16_t v;
    // Differences run from -255 to 255, so the entries take bytes 770 to 1791, behind the three
    // 256-byte curves. They are copied with memcpy because the storage is plain bytes.
    std::memcpy(&v, bytes.data() + 1280 + 2 * difference, 2);
    return v;
}

void CorrectionTable::setSaturation(int difference, int16_t value) {
    std::memcpy(bytes.data() + 1280 + 2 * difference, &value, 2);
}

CorrectionTable makeCorrectionTable(int b, int c, int s, int r, int g, int bl, bool monochrome) {
    CorrectionTable t;
    // Monochrome ignores s: -10/15 of a channel's distance from the mean of the other two brings
    // it to the mean of all three. For 90, 60, 30 the differences 45, 0, -45 give -30, 0, +30, so
    // each becomes 60.
    const int step = monochrome ? -10 : s;
    for (int i = 0; i <= 255; ++i) {
        const int a = i * step;
        t.setSaturation(i, static_cast<int16_t>(a / 15));
        t.setSaturation(-i, static_cast<int16_t>(-(a / 15)));
    }
    for (int i = 0; i <= 255; ++i) {
        // Contrast turns about 128, which stays 128 for any c, and c = 0 gives h = i. The divisor
        // must stay positive, so c may be at most 25. With c = 10, i = 0 gives -6400 / 78 = -82,
        // which the clamp makes 0.
        const int h = (128 * i - 640 * c) / (128 - 5 * c);
        // The balance depends only on how the three settings differ: equal values cancel out. With
        // bl = 1 and the others 0, blue gains 3 and green and red lose 1, as -3 / 2 truncates to
        // -1.
        t.bytes[i] = static_cast<uint8_t>(clampByte(h + 5 * b + ((2 * bl - g - r) * 3) / 2));
        t.bytes[256 + i] = static_cast<uint8_t>(clampByte(h + 5 * b + ((2 * g - bl - r) * 3) / 2));
        t.bytes[512 + i] = static_cast<uint8_t>(clampByte(h + 5 * b + ((2 * r - bl - g) * 3) / 2));
    }
    return t;
}

void ColorCorrection(uint8_t* row, int w, const CorrectionTable& table) {
    (HasFilterAVX2() ? ColorCorrection_AVX2 : ColorCorrection_Plain)(row, w, table);
}

void ColorCorrection_Plain(uint8_t* row, int w, const CorrectionTable& table) {
    for (int x = 0; x < w; ++x) {
        uint8_t* p = row + 3 * x;
        const int r = p[0], g = p[1], b = p[2];
        // All three differences come from the uncorrected r, g and b, so the order of the channels
        // does not matter. The clamp keeps the result a valid index into the 256-entry curves.
        const int r1 = clampByte(r + table.saturation(r - ((g + b) >> 1)));
        const int g1 = clampByte(g + table.saturation(g - ((r + b) >> 1)));
        const int b1 = clampByte(b + table.saturation(b - ((r + g) >> 1)));
        p[0] = table.red()[r1];
        p[1] = table.green()[g1];
        p[2] = table.blue()[b1];
    }
}

// ---- Resize ----

void ResizePicture(uint8_t* image, int w, int h, int percentX, int percentY) {
    // Enlarges only: a negative percentage would start the positions before the image, so runJob
    // sends those to ResizePictureAverage. The page keeps its size and the margins fall away.
    if (percentX == 0 && percentY == 0) return;
    const double sx = (percentX + 100) / 100.0;
    const double sy = (percentY + 100) / 100.0;
    // Half the growth is the first source position: w = 1536 at 10 percent grows to 1689, so x
    // starts at 76 and moves 1 / 1.1 per output pixel, ending near 1471, inside the row.
    const int x0 = (static_cast<int>(w * sx) - w) / 2;
    const int y0 = (static_cast<int>(h * sy) - h) / 2;
    const size_t rowBytes = size_t(w) * 3;
    std::vector<uint8_t> out(rowBytes * h);
    // Positions are accumulated as the source steps through them, row by row and column by
    // column; the far neighbour is held inside the page.
    double y = y0;
    for (int j = 0; j < h; ++j, y += 1.0 / sy) {
        const int iy = static_cast<int>(y);
        const double fy = y - iy;
        const int iy1 = std::min(iy + 1, h - 1);
        const uint8_t* r0 = image + rowBytes * iy;
        const uint8_t* r1 = image + rowBytes * iy1;
        uint8_t* o = out.data() + rowBytes * j;
        double x = x0;
        for (int k = 0; k < w; ++k, x += 1.0 / sx) {
            const int ix = static_cast<int>(x);
            const double fx = x - ix;
            const int ix1 = std::min(ix + 1, w - 1);
            for (int c = 0; c < 3; ++c) {
                const int p00 = r0[3 * ix + c], p10 = r0[3 * ix1 + c];
                const int p01 = r1[3 * ix + c], p11 = r1[3 * ix1 + c];
                // Bilinear mix of the four neighbours; the cast drops the fraction, so halfway
                // between 10 and 21 gives 15.
                const double v =
                    p00 + (p10 - p00) * fx + (p01 - p00) * fy + (p11 - p01 - p10 + p00) * fx * fy;
                o[3 * k + c] = static_cast<uint8_t>(clampByte(static_cast<int>(v)));
            }
        }
    }
    // The result is copied back only now, because later output rows still read the original
    // pixels.
    std::memcpy(image, out.data(), out.size());
}

namespace {

// Area averaging of n samples (stride `stride` apart) to m (m <= n) on the grid of lcm(n, m)
// positions: output k covers the positions k a .. (k + 1) a - 1 (a = L / m), source x covers
// x b .. (x + 1) b - 1 (b = L / n). The overlaps are summed in closed form per source sample.
struct AreaAverage {
    // For n = 5 and m = 4, L = 20, a = 5 and b = 4: output 0 is (4 s0 + s1) / 5 and output 1 is (3
    // s1 + 2 s2) / 5. The weights add up to a, so a mean of bytes stays within a byte.
    int64_t a, b;
    AreaAverage(int n, int m) {
        const int64_t l = std::lcm<int64_t>(n, m);
        a = l / m;
        b = l / n;
    }
    template <class Get>
    int value(int k, Get get) const {
        const int64_t start = k * a, end = start + a;
        int64_t sum = 0;
        // start / b is the first source sample that reaches into the output's span; the loop ends
        // at the first one starting at or after its end.
        for (int64_t x = start / b; x * b < end; ++x) {
            const int64_t lo = std::max(start, x * b), hi = std::min(end, (x + 1) * b);
            sum += (hi - lo) * get(static_cast<int>(x));
        }
        return static_cast<int>(sum / a);
    }
};

}  // namespace

// Shrinks only, since AreaAverage needs m <= n. The page keeps its size and gets a white margin.
void ResizePictureAverage(uint8_t* image, int w, int h, int percentX, int percentY) {
    if (percentX == 0 && percentY == 0) return;
    const double sx = (percentX + 100) / 100.0;
    const double sy = (percentY + 100) / 100.0;
    const int w2 = static_cast<int>(w * sx);
    const int h2 = static_cast<int>(h * sy);
    // With no pixel left in a direction the image stays as it was; AreaAverage would otherwise
    // divide by zero.
    if (w2 <= 0 || h2 <= 0) return;
    const size_t rowBytes = size_t(w) * 3;
    // Horizontal pass: every source row to w2 pixels.
    std::vector<uint8_t> narrow(size_t(w2) * 3 * h);
    const AreaAverage across(w, w2);
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = image + rowBytes * y;
        uint8_t* dst = narrow.data() + size_t(w2) * 3 * y;
        for (int k = 0; k < w2; ++k)
            for (int c = 0; c < 3; ++c)
                dst[3 * k + c] = static_cast<uint8_t>(
                    across.value(k, [&](int x) { return int(src[3 * x + c]); }));
    }
    // Vertical pass: h rows to h2.
    std::vector<uint8_t> small(size_t(w2) * 3 * h2);
    const AreaAverage down(h, h2);
    const size_t narrowRow = size_t(w2) * 3;
    for (int k = 0; k < h2; ++k)
        for (size_t i = 0; i < narrowRow; ++i) {
            int v = down.value(k, [&](int y) { return int(narrow[narrowRow * y + i]); });
            small[narrowRow * k + i] = static_cast<uint8_t>(v > 254 ? 255 : v);
        }
    // White page, the result in its middle (an odd h2 leaves out the last result row).
    std::memset(image, 255, rowBytes * h);
    // A byte offset that must be a multiple of 3, or the colours would shift. For w = 1536 and w2
    // = 1383 it is 2304 + 1 - 2074 = 231, or 77 pixels; the remainder term makes up for the halved
    // odd byte count. This holds for even w.
    const long left = long(rowBytes / 2) + (3 * w2) % 2 - (3 * w2) / 2;
    const int top = h / 2 - h2 / 2;
    for (int r = 0; r < 2 * (h2 / 2); ++r)
        std::memcpy(image + rowBytes * (top + r) + left, small.data() + narrowRow * r, narrowRow);
}

// ---- Density compensation ----

void GetSmearlut(uint8_t* table, bool highQuality) {
    // The source blocks are B, G, R, while SmearControl indexes with 256 * ch and channel 0 is
    // red, so the outer blocks change places.
    const uint8_t* src = highQuality ? QHW_Dune_HighQuality : QHW_Dune_Normal;
    std::memset(table, 0, 768);
    std::memcpy(table + 512, src, 256);        // block B
    std::memcpy(table + 256, src + 256, 256);  // block G
    std::memcpy(table, src + 512, 256);        // block R
}

int sharpeningLevel(int sharpnessOption) {
    // Options -3 to 4 become levels 1 to 8; anything else, 5 included, becomes level 0.
    return sharpnessOption >= -3 && sharpnessOption <= 4 ? sharpnessOption + 4 : 0;
}

// Fixed-point tables scaled by 1024, one block of 256 per channel, so a conversion is three
// lookups and two additions. The chroma weights of each row add up to 0, which puts greys at about
// 0.
YccTables::YccTables() {
    const double cy[3] = {0.298912, 0.586611, 0.114477};
    const double ccb[3] = {-0.1687771, -0.3312229, 0.5};
    const double ccr[3] = {0.5, -0.4183576, -0.0816424};
    for (int k = 0; k < 3; ++k)
        for (int v = 0; v < 256; ++v) {
            y[256 * k + v] = static_cast<int32_t>(std::lround(cy[k] * 1024 * v));
            cb[256 * k + v] = static_cast<int32_t>(std::lround(ccb[k] * 1024 * v));
            cr[256 * k + v] = static_cast<int32_t>(std::lround(ccr[k] * 1024 * v));
        }
}

const YccTables& yccTables() {
    // Built on the first call; the language makes this initialisation happen once even with
    // several threads.
    static const YccTables t;
    return t;
}

bool isSkin(const YccTables& t, const uint8_t* px) {
    const int y = t.y[px[0]] + t.y[256 + px[1]] + t.y[512 + px[2]];
    const int cb = t.cb[px[0]] + t.cb[256 + px[1]] + t.cb[512 + px[2]];
    const int cr = t.cr[px[0]] + t.cr[256 + px[1]] + t.cr[512 + px[2]];
    // The limits carry the scale of 1024: luma about 88 to 250, cb about -39 to -9, cr about 1 to
    // 54. The pixel 200, 150, 120 has about 161.5, -23.4 and 27.4 and counts as skin. Greys fail
    // on cb.
    return y - 90001 >= 0 && y - 90001 <= 165998 && cb > -40000 && cb < -9000 && cr >= 1025 &&
           cr <= 54999;
}

// The seeds are fixed and SmearControl_Plain asks for a new generator per call, so the same page
// and settings give the same noise each time.
Mt19937 seededDither() {
    Mt19937 mt;
    const uint32_t seeds[4] = {0x123, 0x234, 0x345, 0x456};
    mt.initByArray(seeds);
    return mt;
}

int ChangeSharpness(const uint8_t* image, int y, int i, int h, int w, int level) {
    const size_t rowBytes = size_t(w) * 3;
    const int value = image[rowBytes * y + i];
    // i is a byte index in the row. Three rows at the top and bottom and two pixels at each side
    // keep their value, so the 5 x 5 window below never leaves the image.
    if (y < 3 || y > h - 4 || i < 6 || i > 3 * w - 7) return value;
    int sum = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) sum += image[rowBytes * (y + dy) + i + 3 * dx];
    // Skin is judged on the whole pixel, so i is taken back to the pixel's first byte.
    const uint8_t* px = image + rowBytes * y + 3 * (i / 3);
    return sharpened(value, sum / 25, isSkin(yccTables(), px), level);
}

// The column sums of the five rows about y, then a sliding window of five pixels of one channel.
void ChangeSharpnessRow(const uint8_t* image, int y, int w, int h, int level, int* out) {
    (HasFilterAVX2() ? ChangeSharpnessRow_AVX2 : ChangeSharpnessRow_Plain)(image, y, w, h, level,
                                                                           out);
}

// Computes the blur of ChangeSharpness for a whole row with running sums instead of 25 reads per
// value.
void ChangeSharpnessRow_Plain(const uint8_t* image, int y, int w, int h, int level, int* out) {
    const size_t rowBytes = size_t(w) * 3;
    const uint8_t* row = image + rowBytes * y;
    const int n = 3 * w;
    // The sums below read rows y - 2 to y + 2, so rows too near the top or bottom must be dealt
    // with here.
    if (copyUnsharpenedRow(row, y, h, n, out)) return;
    // Kept per thread so that its memory is reused from row to row; assign clears the old sums.
    thread_local std::vector<int> column;
    column.assign(n, 0);
    for (int dy = -2; dy <= 2; ++dy) {
        const uint8_t* r = image + rowBytes * (y + dy);
        for (int i = 0; i < n; ++i) column[i] += r[i];
    }
    const YccTables& t = yccTables();
    int window[3] = {0, 0, 0};
    for (int i = 0; i < 15 && i < n; ++i) window[i % 3] += column[i];  // pixels 0..4
    bool skin = false;
    for (int i = 0; i < n; ++i) {
        if (i < 6 || i > n - 7) {
            out[i] = row[i];
            continue;
        }
        const int c = i % 3;
        // Decided at the pixel's first channel and kept for the other two. Sharpening starts at i
        // = 6, a first channel, so the flag is set before its first use.
        if (c == 0) skin = isSkin(t, row + i);
        // window[c] holds pixels px - 2 .. px + 2 when i enters pixel px.
        out[i] = sharpened(row[i], window[c] / 25, skin, level);
        // Leaving i = 6 (pixel 2), the window drops column 0 and takes in column 15, moving from
        // pixels 0..4 to 1..5. The check stops reads past the row's end.
        if (i + 9 < n) window[c] += column[i + 9] - column[i - 6];
    }
}

void SmearControl(const uint8_t* image, int w, int h, const uint8_t* densityTable, uint8_t* planes,
                  bool highQuality, int sharpnessOption, SmearOptions options) {
    (HasFilterAVX2() ? SmearControl_AVX2 : SmearControl_Plain)(
        image, w, h, densityTable, planes, highQuality, sharpnessOption, options);
}

void SmearControl_Plain(const uint8_t* image, int w, int h, const uint8_t* densityTable,
                        uint8_t* planes, bool highQuality, int sharpnessOption,
                        SmearOptions options) {
    const int level = sharpeningLevel(sharpnessOption);
    Mt19937 mt = seededDither();
    const SmearConstants k = highQuality ? kSmearHighQuality : kSmearNormal;
    const int n = 3 * w;
    // State per column and channel, carried from one row to the next, so rows must be processed
    // from top to bottom.
    std::vector<int32_t> a(n, 0), b(n, 0);
    std::vector<int> values(n);
    const size_t planeSize = size_t(w) * h;
    uint8_t* plane[3] = {planes + 2 * planeSize, planes + planeSize, planes};  // R, G, B
    for (int y = 0; y < h; ++y) {
        pageRowValues(image, y, w, h, level, values.data(), ChangeSharpnessRow_Plain);
        for (int i = 0; i < n; ++i) {
            const int ch = i % 3, px = i / 3;
            const int32_t d = densityTable[256 * ch + values[i]];
            uint8_t& dst = plane[ch][size_t(y) * w + px];
            // The first row has no history: its densities go out unchanged, the state starts at 0
            // and no random number is drawn.
            if (y == 0) {
                dst = static_cast<uint8_t>(d);
                a[i] = b[i] = 0;
                continue;
            }
            // From here values have 10 fraction bits. g1 and then t push the density away from the
            // history in a and b, so a change from the rows above is exaggerated and a steady
            // value is left nearly alone.
            const int32_t x = d << 10;
            const int32_t g1 = (((x - a[i]) * k.ka) >> 10) + x;
            const int32_t t = (((g1 - b[i]) * k.kb) >> 10) + g1;
            const uint32_t noise = mt.genrandInt32();
            // Noise of 0 to 2047 is just under two levels: t = 102400 gives 100 or 101, evenly
            // split. The number is drawn even when zeroDither discards it.
            int32_t o = (t + static_cast<int32_t>(options.zeroDither ? 0 : noise & 0x7ff)) >> 10;
            if (o > 200) o = softenedAtEdges(o, i, w);
            dst = static_cast<uint8_t>(clampByte(o));
            // A weighted mean of the old state and t, with kc / 1024 as the share of the old
            // state.
            b[i] = ((k.kc * b[i]) >> 10) + t - ((t * k.kc) >> 10);
            if (g1 < 0) {
                a[i] = g1 + ((k.ke * a[i]) >> 10) - ((g1 * k.ke) >> 10);
            } else {
                // x is at most 255 * 1024 = 261120, so the old state's share grows from kd at
                // density 0 to kd + 80 at 255.
                const int32_t kg = 80 * x / 261120 + k.kd;
                a[i] = ((kg * a[i]) >> 10) + g1 - ((g1 * kg) >> 10);
            }
            // Blends the previous pixel's state with its neighbours of the same channel; the
            // weights add up to 1024. That pixel's output is already written, so this acts on the
            // next row. The left neighbour is already blended, so the left-to-right order affects
            // the result.
            if (i > 6) {
                b[i - 3] = (404 * b[i - 3] + 310 * b[i - 6] + 310 * b[i]) >> 10;
                a[i - 3] = (k.kf * a[i] + k.kf * a[i - 6] + (1024 - 2 * k.kf) * a[i - 3]) >> 10;
            }
        }
    }
}

// ---- MT19937 ----

void Mt19937::initGenrand(uint32_t seed) {
    m_state[0] = seed;
    for (int i = 1; i < 624; ++i)
        m_state[i] = 1812433253u * (m_state[i - 1] ^ (m_state[i - 1] >> 30)) + uint32_t(i);
    // Marks the state as used up, so the next draw generates a fresh block first.
    m_index = 624;
}

// The key must not be empty, as key[j] is read in the first round.
void Mt19937::initByArray(std::span<const uint32_t> key) {
    initGenrand(19650218u);
    size_t i = 1, j = 0;
    const size_t len = key.size();
    // Runs at least once over the state and, for a key longer than 624 words, until each key word
    // has been used.
    for (size_t k = std::max<size_t>(624, len); k; --k) {
        m_state[i] = (m_state[i] ^ ((m_state[i - 1] ^ (m_state[i - 1] >> 30)) * 1664525u)) +
                     key[j] + uint32_t(j);
        if (++i >= 624) {
            // Each step reads the word before it, so the last word is copied to slot 0 before i
            // restarts at 1.
            m_state[0] = m_state[623];
            i = 1;
        }
        if (++j >= len) j = 0;
    }
    // Goes on from the i where the first pass stopped instead of starting over.
    for (size_t k = 623; k; --k) {
        m_state[i] =
            (m_state[i] ^ ((m_state[i - 1] ^ (m_state[i - 1] >> 30)) * 1566083941u)) - uint32_t(i);
        if (++i >= 624) {
            m_state[0] = m_state[623];
            i = 1;
        }
    }
    // The set top bit guarantees a state that is not all zero; an all-zero state would yield zeros
    // for ever.
    m_state[0] = 0x80000000u;
}

void Mt19937::genrandInt32s(uint32_t* out, size_t n) {
    (HasFilterAVX2() ? GenrandInt32s_AVX2 : GenrandInt32s_Plain)(*this, out, n);
}

void GenrandInt32s_Plain(Mt19937& mt, uint32_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = mt.genrandInt32();
}

uint32_t Mt19937::genrandInt32() {
    constexpr uint32_t kUpper = 0x80000000u, kLower = 0x7fffffffu, kMatrix = 0x9908b0dfu;
    if (m_index >= 624) {
        // An index of 625 stands for a generator that was never seeded, which gets the default
        // seed 5489.
        if (m_index == 625) initGenrand(5489u);
        for (int kk = 0; kk < 624; ++kk) {
            const uint32_t y = (m_state[kk] & kUpper) | (m_state[(kk + 1) % 624] & kLower);
            // Works in place and in ascending order: from kk = 227 on, (kk + 397) % 624 points at
            // words already renewed in this pass, which the algorithm relies on.
            m_state[kk] = m_state[(kk + 397) % 624] ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
        }
        m_index = 0;
    }
    uint32_t y = m_state[m_index++];
    // Tempering scrambles only the returned copy; the stored state stays as it is.
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

}  // namespace rastertodune
