// The plain forms of the preparation kernels (see krv_prep_plain.h).
#include "prep/krv_prep_plain.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "prep/krv_prep_internal.h"

namespace qel::krv::prep::plain {

namespace {
// Computes the image kernels with plain loops over pixels and bytes: colour adjustment with
// sharpening, density mapping, three forms of smear compensation, and plane splitting. The smear
// forms walk the rows from the top and carry memories for each byte column from row to row, so an
// output byte depends on the rows above it. They reseed one dither generator at each call and draw
// from it in row and column order, which makes the loop order part of the result. Their memories
// are allocated before the first output byte is written.
void colourRow(const AdjustTables& t, const uint8_t* src, uint8_t* dst, int width) {
    for (int x = 0; x < width; ++x, src += 3, dst += 3) {
        const int r = src[0], g = src[1], b = src[2];
        // The difference from the mean of the other two channels lies in -255..255, so adding 255
        // gives a valid index 0..510. For 200, 100, 50 the red index is 200 - 75 + 255 = 380.
        const int r1 = clip255(r + t.sat[r - (g + b) / 2 + 255]);
        const int g1 = clip255(g + t.sat[g - (r + b) / 2 + 255]);
        const int b1 = clip255(b + t.sat[b - (r + g) / 2 + 255]);
        dst[0] = t.curve[0][r1];
        dst[1] = t.curve[1][g1];
        dst[2] = t.curve[2][b1];
    }
}

// Sharpens by the distance of each byte from the mean of its 5x5 neighbourhood, less strongly on
// skin. The result is built in a separate buffer because later pixels still need their unsharpened
// neighbours. That buffer starts at 255 and replaces the whole image, so a border two pixels wide
// ends up white.
int sharpenSkinAware(uint8_t* image, int width, int height, int s) {
    const size_t stride = size_t(width) * 3;
    std::vector<uint8_t> out;
    try {
        out.assign(stride * size_t(height), 255);
    } catch (const std::bad_alloc&) {
        return 2;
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
                // With s = 5 outside skin f is about 1.1: a byte of 100 over a mean of 85 gives
                // 116.5, stored as 116.
                double v = px[c] + f * (px[c] - m);
                // The limits come before the conversion, since converting a double outside the
                // byte range is undefined.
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

int GetColorAdjImage(const ColorAdjustParams* param, uint8_t* image, int mode) {
    if (!param || !image) return 1;
    const int width = param->biWidth, height = param->biHeight;
    if (width <= 0 || height <= 0) return 0;
    const size_t stride = size_t(width) * 3;
    AdjustTables tables;
    std::vector<uint8_t> copy;
    std::vector<uint8_t> work;
    if (mode < 0 || mode > 3) mode = 0;
    const KernelRow row = sharpenKernel(mode, param->caSharpness);
    // The 3x3 filter needs a neighbour on every side, so smaller images get colour only; mode 2
    // sharpens in its own function afterwards.
    const bool plain = mode == 3 || mode == 2 || row.a < 1 || width < 3 || height < 3;
    try {
        copy.assign(image, image + stride * size_t(height));
        if (!plain) work.resize(2 * stride);
    } catch (const std::bad_alloc&) {
        return 2;
    }
    buildAdjustTables(*param, tables);
    if (plain) {
        for (int y = 0; y < height; ++y)
            colourRow(tables, copy.data() + size_t(y) * stride, image + size_t(y) * stride, width);
        if (mode == 2 && param->caSharpness >= 1)
            return sharpenSkinAware(image, width, height, param->caSharpness);
        return 0;
    }
    // Two buffers delay the writes: the sharpened row y + 1 waits in buf[y & 1] until row y + 2 is
    // computed, because that step still reads the unsharpened row y + 1 as its upper neighbour.
    uint8_t* buf[2] = {work.data(), work.data() + stride};
    colourRow(tables, copy.data(), image, width);
    colourRow(tables, copy.data() + stride, image + stride, width);
    // The last byte that still has a neighbour three bytes to its right. Bytes 3 to last make last
    // - 2 bytes; the outermost pixels and rows keep their colour-adjusted values.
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
    // The loop writes each row one step late, so row height - 2 is still waiting in its buffer.
    std::memcpy(image + size_t(height - 2) * stride + 3, buf[(height - 3) & 1] + 3,
                size_t(last - 2));
    return 0;
}

void ConvertImage3D(const uint8_t* table, uint8_t* image, size_t pixels, bool improvement) {
    for (size_t i = 0; i < pixels; ++i, image += 3) {
        int r = image[0], g = image[1], b = image[2];
        if (improvement)
            ImprovementChange3D(table, &r, &g, &b);
        else
            Change3D(table, &r, &g, &b);
        image[0] = uint8_t(r);
        image[1] = uint8_t(g);
        image[2] = uint8_t(b);
    }
}

int SmearControl(uint8_t* image, int width, int height, int printMode, int printerKind,
                 const uint8_t* tone) {
    if (!image || !tone) return 1;
    if (width <= 0 || height <= 0) return 0;
    const bool later = isLaterKind(printerKind);
    // Later kinds do not use the fine settings, even in print mode 1.
    const SmearSet p = readSmearSet(printerKind, printMode == 1 && !later);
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
    const int meanRows = std::min(200, height);
    for (size_t x = 0; x < rowBytes; ++x) {
        // Starting level of the memories: the fixed level 102, or for later kinds the mean of the
        // column over up to 200 rows. It is read before the image is overwritten.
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
        // For later kinds the long weight grows linearly from 0: at row 300 it is half of the
        // setting, from row 600 the whole.
        const i64 wl = (later && y < 600) ? p.longWeight * y / 600 : p.longWeight;
        uint8_t* row = image + size_t(y) * rowBytes;
        for (size_t x = 0; x < rowBytes; ++x) {
            const int v = row[x];
            int q = v;
            // White bytes draw no random word, so they do not advance the generator; drawing for
            // them would change the dither of all bytes after them.
            if (!kind8 && v != 255) q = std::min(255, v + int(mt.next() & 1U));
            const int t = tone[(x % 3) * 256 + size_t(q)];
            if (y == 0) {
                row[x] = uint8_t(t);
                R[x] = t;
                counter[x] = 0;
                continue;
            }
            const i64 T = i64(t) * 1024;
            // Pushes the value away from the memory. With a tone of 100, a memory of 90 and a
            // weight of 100, 102400 + (10240 * 100 >> 10) = 103400. The middle and short stages
            // then do the same to the result of the stage before.
            const i64 l = clamp32(T + sh10((T - L[x]) * wl));
            const i64 m = clamp32(l + sh10((l - M[x]) * p.middleWeight));
            i64 k;
            // R is the tone last accepted for the column. While the new tone differs by
            // changeLimit or more, shortWeight applies for up to changeCount rows; after that, or
            // once the tone is close again, R takes the new tone and shortWeightN applies.
            if ((R[x] > t ? R[x] - t : t - R[x]) >= p.changeLimit && counter[x] < p.changeCount) {
                counter[x] += 1;
                k = p.shortWeight;
            } else {
                counter[x] = 0;
                R[x] = t;
                k = p.shortWeightN;
            }
            const i64 s = clamp32(m + sh10((m - S[x]) * k));
            const i64 sOut = kind8 ? s + i64(mt.next() % 4098U) : s;
            row[x] = uint8_t(std::clamp<i64>(sh10(sOut), 0, 255));
            // The memories change only after the output is computed, since the stages above need
            // their values from the previous row.
            L[x] = decay(L[x], l, p.longLength);
            M[x] = decay(M[x], m, p.middleLength);
            S[x] = decay(S[x], s, p.shortLength);
        }
        // For a width of 1, rowBytes - 4 would wrap round to a huge unsigned number.
        if (rowBytes >= 7) {
            for (size_t j = 3; j <= rowBytes - 4; ++j) {
                // Works in place from left to right, so the left neighbour is already smoothed and
                // the right one is not; reversing the loop would change the result.
                S[j] = smoothed(S[j - 3], S[j], S[j + 3], p.shortWideDiff);
                M[j] = smoothed(M[j - 3], M[j], M[j + 3], p.middleWideDiff);
                L[j] = smoothed(L[j - 3], L[j], L[j + 3], p.longWideDiff);
            }
        }
    }
    return 0;
}

int SmearControlNew(const uint8_t* image, int width, int height, int printMode, int /*kind*/,
                    const uint8_t* tone, uint8_t* planes, int total) {
    if (!image || !tone || !planes) return 1;
    if (width <= 0 || height <= 0) return 0;
    if (!planesFit(width, height, total)) return 1;
    const SmearNewSet p = readSmearNewSet(printMode == 1);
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
            // Row 0 is written as the tone of level 102 whatever the image holds, and the memories
            // start from the same value.
            if (y == 0) {
                const int t = tone[c * 256 + 102];
                plane[c][base + px] = uint8_t(t);
                S[x] = M[x] = L[x] = t * 1024;
            } else {
                const int v = row[x];
                const i64 T = i64(tone[c * 256 + v]) * 1024;
                // The short stage works on the inverted byte without the tone table, so dark input
                // gives large values; its result feeds only the threshold test below.
                const i64 inv = i64(255 - v) * 1024;
                e[c] = clamp32(inv + sh10((inv - S[x]) * p.shortWeight));
                const i64 m = clamp32(T + sh10((T - M[x]) * p.middleWeight));
                const i64 l = clamp32(m + sh10((m - L[x]) * p.longWeight));
                // The dither adds 0 to 2047 on the 1024 scale, just under two levels, before the
                // shift rounds down.
                plane[c][base + px] =
                    uint8_t(std::clamp<i64>(sh10(i64(mt.next() & 0x7FFU) + l), 0, 255));
                L[x] = decay(L[x], l, p.longLength);
                // The decay factor runs from middleLengthH at T = 0 to middleLength at T = 261120,
                // which is 255 * 1024.
                const i64 dm =
                    m < 0 ? p.middleLengthL
                          : p.middleLengthH + (p.middleLength - p.middleLengthH) * T / 261120;
                M[x] = decay(M[x], m, dm);
                S[x] = decay(S[x], e[c], p.shortLength);
                // Only at the third byte does e hold the values of all three channels of this
                // pixel. When all exceed the threshold, the same pixel in the row above is raised;
                // it exists because y is at least 1 here.
                if (c == 2 && e[0] > p.threshold && e[1] > p.threshold && e[2] > p.threshold) {
                    const i64 t = e[0] - p.threshold;
                    for (int pc = 0; pc < 3; ++pc) {
                        uint8_t& prev = plane[pc][base - size_t(width) + px];
                        const i64 cur = plane[pc][base + px];
                        // The gain is proportional to the excess: half of thresholdDiv adds half
                        // of the current byte. As t is positive, the division is reached only with
                        // a positive divisor.
                        const i64 gain = t < p.thresholdDiv ? cur * t / p.thresholdDiv : cur;
                        prev = uint8_t(std::min<i64>(255, prev + gain));
                    }
                }
            }
            // Column x - 3 can be smoothed once x is updated, because no later byte of this row
            // uses it for its output. S is not smoothed.
            if (x > 6) {
                L[x - 3] = smoothed(L[x - 6], L[x - 3], L[x], p.longWideDiff);
                M[x - 3] = smoothed(M[x - 6], M[x - 3], M[x], p.middleWideDiff);
            }
        }
    }
    clearLastRows(planes, width, height, total);
    return 0;
}

namespace {
int sharpenedByte(const uint8_t* image, int width, int height, int y, size_t x, int s) {
    const size_t rowBytes = size_t(width) * 3;
    const uint8_t* row = image + size_t(y) * rowBytes;
    // The window reaches two pixels to each side, so the first and last two pixels of a row pass
    // unchanged, as do the first and last three rows.
    if (y < 3 || y > height - 4 || x < 6 || x + 7 > rowBytes) return row[x];
    const size_t px = x / 3;
    const uint8_t* pix = row + px * 3;
    // The skin test takes the whole pixel, so its three channels share one factor.
    const int k = sharpenFactor(isSkinScaled(pix[0], pix[1], pix[2]), s);
    int sum = 0;
    for (int dy = -2; dy <= 2; ++dy) {
        const uint8_t* r = row + std::ptrdiff_t(dy) * std::ptrdiff_t(rowBytes);
        for (int dx = -6; dx <= 6; dx += 3) sum += r[std::ptrdiff_t(x) + dx];
    }
    const int c = row[x];
    const int m = sum / 25;
    // The factor k is in 1/1024: c = 100, m = 90 and k = 512 give (102400 + 5120) >> 10 = 105.
    return std::clamp(c * 1024 + k * (c - m), 0, 261120) >> 10;
}
}  // namespace

int SmearControlFast(const uint8_t* image, int width, int height, int printMode, int printerKind,
                     const uint8_t* tone, uint8_t* planes, int total, int16_t caSharpness) {
    if (!image || !tone || !planes) return 1;
    if (width <= 0 || height <= 0) return 0;
    if (!planesFit(width, height, total)) return 1;
    const FastSet f = fastSet(printerKind, printMode);
    // Strengths above 8 count as 8; values below 1 turn sharpening off.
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
            // The first row is the plain tone value, and both memories start at 0 instead of at a
            // tone level.
            if (y == 0) {
                plane[c][base + px] = tone[c * 256 + p];
                A[x] = B[x] = 0;
            } else {
                const i64 T = i64(tone[c * 256 + p]) * 1024;
                const i64 a = T + sh10((T - A[x]) * f.a1);
                const i64 b = a + sh10((a - B[x]) * f.a2);
                i64 o = sh10(i64(mt.next() & 0x7FFU) + b);
                // Bright output fades towards the side edges over ten pixels: the factor is 0.5 at
                // the first pixel and 0.95 at the tenth, and falls to 0.55 at the last. A value of
                // 240 in the first pixel becomes 120, while 200 stays 200.
                if (o > 200) {
                    if (x < 30) o = i64((0.5 + 0.05 * double(px)) * double(o));
                    if (x + 30 > rowBytes)
                        o = i64((1 - 0.05 * (double(px) - width + 10)) * double(o));
                }
                plane[c][base + px] = uint8_t(std::clamp<i64>(o, 0, 255));
                // The decay factor grows with the tone by up to 80, reached at T = 261120;
                // negative values use a fixed factor.
                const i64 d = a < 0 ? f.d1neg : f.d1 + T * 80 / 261120;
                A[x] = decay(A[x], a, d);
                B[x] = decay(B[x], b, f.d2);
            }
            if (x > 6) {
                B[x - 3] = smoothed(B[x - 6], B[x - 3], B[x], f.s2);
                A[x - 3] = smoothed(A[x - 6], A[x - 3], A[x], f.s1);
            }
        }
    }
    clearLastRows(planes, width, height, total);
    return 0;
}

// The planes must not overlap the image, which is still being read while they are written. With 4
// pixels, byte 0 of pixel 1 goes to planes[9].
void SplitPlanes(const uint8_t* image, size_t pixels, uint8_t* planes) {
    for (size_t i = 0; i < pixels; ++i) {
        planes[i] = image[3 * i + 2];
        planes[pixels + i] = image[3 * i + 1];
        planes[2 * pixels + i] = image[3 * i];
    }
}

}  // namespace qel::krv::prep::plain
