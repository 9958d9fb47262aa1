/*
 * Cuts a rotated, optionally scaled rectangle out of a source image by walking the destination and
 * mapping each pixel back to a source position. The entry points pick sample type, filter and
 * scaling, TrimByChannels turns the channel count into a template argument, and TrimLoop does the
 * walk. Positions outside the source get the background colour; the others go to Filter, which
 * interpolates between neighbours. Source and destination must not overlap, because a pixel may
 * read from any part of the source.
 */
#include "kernel/loops/free_trimming_loops.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/loops/image_type.h"

// Fills the four weights of cubic convolution with parameter -0.75 for 128 phases, scaled by 1024.
// Phase 0 gives 0, 1024, 0, 0 and so returns the pixel itself; phase 64 gives -96, 608, 608, -96.
// Each weight is truncated by itself, so a set can miss 1024 slightly: phase 3 gives -17, 1022,
// 18, 0, which sums to 1023.
void MakeCubicPhaseTable(std::int32_t weight[4][128]) {
    for (int l = 0; l < 128; ++l) {
        const double t = l / 128.0;
        const double t2 = t * t;
        const double t3 = t2 * t;
        weight[0][l] = static_cast<std::int32_t>((-0.75 * t3 + 1.5 * t2 - 0.75 * t) * 1024);
        weight[1][l] = static_cast<std::int32_t>((1.25 * t3 - 2.25 * t2 + 1) * 1024);
        weight[2][l] = static_cast<std::int32_t>((-1.25 * t3 + 1.5 * t2 + 0.75 * t) * 1024);
        weight[3][l] = static_cast<std::int32_t>((0.75 * t3 - 0.75 * t2) * 1024);
    }
}

// The angle is in tenths of a degree. Quarter turns are listed because the library functions leave
// tiny residues there, and a position a hair below a whole pixel would then truncate to the pixel
// before it.
void FreeTrimTrig(int angle, double* cosA, double* sinA) {
    switch (angle) {
        case 0:
            *cosA = 1, *sinA = 0;
            return;
        case 900:
            *cosA = 0, *sinA = 1;
            return;
        case 1800:
            *cosA = -1, *sinA = 0;
            return;
        case 2700:
            *cosA = 0, *sinA = -1;
            return;
        default: {
            const double radians = angle * 3.141592653589793 / 1800;
            *cosA = std::cos(radians);
            *sinA = std::sin(radians);
        }
    }
}

namespace {

// Places the destination grid around its centre: m counts columns to the right of cw, and k counts
// rows against memory order, falling by one with each row from k0.
struct Geometry {
    int cw;     // destination centre column
    int k0;     // k of the first memory row
    int angle;  // working angle A
    int yc;     // vertical origin in source memory rows
};

Geometry MakeGeometry(int srcH, int dstW, int dstH, int centreY, int e, int rowOrder) {
    Geometry g;
    g.cw = (dstW - 1) / 2;
    if (rowOrder == 0) {
        g.k0 = (dstH - 1) / 2;
        g.angle = e;
        g.yc = centreY;
    } else {
        // A nonzero rowOrder mirrors the geometry vertically: the angle is negated and centreY is
        // counted from the last memory row. The centre row is mirrored too, which matters for even
        // heights: with dstH 4, k0 is 2 here against 1 above, so k = 0 falls on memory row 2
        // instead of row 1. Odd heights give the same k0 in both cases.
        g.k0 = static_cast<int>((dstH - 1) / 2.0 + 0.5);
        // The remainder keeps an angle of 0 at 0 instead of 3600, so it still meets the exact case
        // in FreeTrimTrig.
        g.angle = (3600 - e) % 3600;
        g.yc = srcH - 1 - centreY;
    }
    return g;
}

// A position in the source: integer parts and phases, or outside.
struct Sample {
    // Once handed to Filter, n and g lie inside the image; only their neighbours may fall outside.
    int n;   // column
    int g;   // memory row
    // Phases run 0..127 for bicubic, as an index into the weight table, and 0..1023 for bilinear,
    // as a weight.
    int px;  // phase along x
    int py;  // phase along y
};

// Interpolates one pixel, channel by channel, in 32-bit integers.
template <typename T, bool BICUBIC, int CH>
struct Filter {
    const T* src;
    std::ptrdiff_t stride;  // samples
    int w, h;
    std::int32_t maxValue;
    // Filled only for the bicubic filter; the bilinear one does not read it.
    const std::int32_t (*cubic)[128];

    // Coordinates beyond the image repeat the nearest edge sample, so the filters can ask for
    // columns -1 or w + 1 without a bounds check of their own.
    T at(int col, int row, int k) const {
        col = std::clamp(col, 0, w - 1);
        row = std::clamp(row, 0, h - 1);
        return src[row * stride + static_cast<std::ptrdiff_t>(col) * CH + k];
    }

    void operator()(const Sample& s, T* out) const {
        for (int k = 0; k < CH; ++k) {
            std::int32_t v;
            if constexpr (BICUBIC) {
                std::int32_t sum = 0;
                for (int j = 0; j < 4; ++j) {
                    std::int32_t row = 0;
                    for (int i = 0; i < 4; ++i)
                        row += cubic[i][s.px] *
                               static_cast<std::int32_t>(at(s.n - 1 + i, s.g - 1 + j, k));
                    // Both passes together scale by 2^20. Bytes leave room for that in 32 bits,
                    // but 65535 * 2^20 does not fit, so words drop ten bits after the horizontal
                    // pass and the other ten at the end.
                    if constexpr (sizeof(T) == 2) row >>= 10;
                    sum += cubic[j][s.py] * row;
                }
                v = sum >> (sizeof(T) == 1 ? 20 : 10);
            } else {
                const std::int32_t fx = s.px, fy = s.py;
                // For bytes 10 and 20 with fx 512 and fy 0, top is 15360, and 15360 * 1024 >> 20
                // gives 15. Nothing is added for rounding, so a result of 10.5 would become 10.
                std::int32_t top = at(s.n, s.g, k) * (1024 - fx) + at(s.n + 1, s.g, k) * fx;
                std::int32_t bottom =
                    at(s.n, s.g + 1, k) * (1024 - fx) + at(s.n + 1, s.g + 1, k) * fx;
                if constexpr (sizeof(T) == 2) {
                    top >>= 10;
                    bottom >>= 10;
                }
                v = (top * (1024 - fy) + bottom * fy) >> (sizeof(T) == 1 ? 20 : 10);
            }
            // The negative cubic weights can overshoot past either end of the range near sharp
            // edges. The clamp also limits words that hold more than the depth allows.
            out[k] = static_cast<T>(std::clamp(v, 0, maxValue));
        }
    }
};

// Writes the destination row by row in memory order, each row followed by dstPad bytes. The
// background must hold at least CH entries.
template <typename T, bool BICUBIC, bool SCALED, int CH>
void TrimLoop(const T* src, int srcW, int srcH, T* dst, int dstW, int dstH, int centreX,
              int centreY, int e, const std::uint16_t* background, int rowOrder, int depth,
              int srcPad, int dstPad, double scale) {
    // Byte images ignore depth. A background entry above the limit is lowered to it, so 300 is
    // written as 255 in a byte image.
    const std::int32_t maxValue = sizeof(T) == 1 ? 255 : (1 << depth) - 1;
    T fill[CH];
    for (int k = 0; k < CH; ++k)
        fill[k] = static_cast<T>(std::min<std::int32_t>(background[k], maxValue));
    std::int32_t cubic[4][128];
    if constexpr (BICUBIC) MakeCubicPhaseTable(cubic);
    const Filter<T, BICUBIC, CH> filter{
        src,      static_cast<std::ptrdiff_t>(srcW) * CH + srcPad / static_cast<int>(sizeof(T)),
        srcW,     srcH,
        maxValue, cubic};
    const Geometry geo = MakeGeometry(srcH, dstW, dstH, centreY, e, rowOrder);
    double cosA, sinA;
    FreeTrimTrig(geo.angle, &cosA, &sinA);
    // Seven bits match the 128 phases of the cubic table; ten match the 1024 scale of the bilinear
    // weights.
    constexpr int kPhaseBits = BICUBIC ? 7 : 10;
    auto* out = reinterpret_cast<std::uint8_t*>(dst);
    for (int row = 0; row < dstH; ++row) {
        const int k = geo.k0 - row;
        T* o = reinterpret_cast<T*>(out);
        if constexpr (SCALED) {
            const double ks = k * scale;
            for (int m = -geo.cw; m < dstW - geo.cw; ++m, o += CH) {
                const double ms = m * scale;
                // Rotates the offset from the centre and adds the source centre. y is subtracted
                // because k grows against memory rows: at angle 0, one row further down lowers k
                // by 1 and raises y by scale.
                const double x = (cosA * ms + (-sinA) * ks) + centreX;
                const double y = geo.yc - (sinA * ms + cosA * ks);
                // Tested before any conversion: positions far outside int32 are outside too.
                if (!(x > -1.0 && x < srcW && y > -1.0 && y < srcH)) {
                    std::memcpy(o, fill, sizeof fill);
                    continue;
                }
                Sample s;
                s.n = static_cast<int>(x);
                s.g = static_cast<int>(y);
                // A position such as -0.4 takes the edge pixel itself with phase 0; its negative
                // fraction would otherwise index before the table. At 12.75 the column is 12 and
                // the phase 96 for bicubic or 768 for bilinear.
                s.px = x < 0 ? 0 : static_cast<int>((x - s.n) * (1 << kPhaseBits));
                s.py = y < 0 ? 0 : static_cast<int>((y - s.g) * (1 << kPhaseBits));
                filter(s, o);
            }
        } else {
            // Positions here have ten fraction bits, with sine and cosine truncated to match: cos
            // 30 degrees becomes 886. The sums below stay within 32 bits as long as the magnitudes
            // of centre, m and k add up to less than 2^21.
            const std::int32_t cosQ = static_cast<std::int32_t>(1024 * cosA);
            const std::int32_t sinQ = static_cast<std::int32_t>(1024 * sinA);
            for (int m = -geo.cw; m < dstW - geo.cw; ++m, o += CH) {
                const std::int32_t xq = centreX * 1024 + m * cosQ - k * sinQ;
                const std::int32_t yq = geo.yc * 1024 - (m * sinQ + k * cosQ);
                Sample s;
                // The shift rounds down, so anything below 0 becomes a negative index and gets the
                // background, unlike in the scaled branch.
                s.n = xq >> 10;
                s.g = yq >> 10;
                if (s.n < 0 || s.n >= srcW || s.g < 0 || s.g >= srcH) {
                    std::memcpy(o, fill, sizeof fill);
                    continue;
                }
                // The remainder is 0..1023, and bicubic drops its low three bits. For xq = 5900
                // the column is 5 and the remainder 780, giving phase 97 for bicubic or 780 for
                // bilinear.
                s.px = (xq - s.n * 1024) >> (10 - kPhaseBits);
                s.py = (yq - s.g * 1024) >> (10 - kPhaseBits);
                filter(s, o);
            }
        }
        // o now stands just past the last pixel, so the padding is cleared from there and the next
        // row starts right after it.
        std::uint8_t* end = reinterpret_cast<std::uint8_t*>(o);
        std::memset(end, 0, dstPad);
        out = end + dstPad;
    }
}

// Making the channel count a compile-time constant gives the per-channel loops fixed bounds.
template <typename T, bool BICUBIC, bool SCALED>
int TrimByChannels(const T* src, int srcW, int srcH, T* dst, int dstW, int dstH, int centreX,
                   int centreY, std::uint16_t e, const std::uint16_t* background, int rowOrder,
                   int channels, int depth, int srcPad, int dstPad, double scale) {
    switch (channels) {
        case 1:
            TrimLoop<T, BICUBIC, SCALED, 1>(src, srcW, srcH, dst, dstW, dstH, centreX, centreY, e,
                                            background, rowOrder, depth, srcPad, dstPad, scale);
            break;
        case 2:
            TrimLoop<T, BICUBIC, SCALED, 2>(src, srcW, srcH, dst, dstW, dstH, centreX, centreY, e,
                                            background, rowOrder, depth, srcPad, dstPad, scale);
            break;
        case 3:
            TrimLoop<T, BICUBIC, SCALED, 3>(src, srcW, srcH, dst, dstW, dstH, centreX, centreY, e,
                                            background, rowOrder, depth, srcPad, dstPad, scale);
            break;
        // Any count other than 1, 2 or 3 is processed as four channels, so the buffers and
        // background must have four.
        default:
            TrimLoop<T, BICUBIC, SCALED, 4>(src, srcW, srcH, dst, dstW, dstH, centreX, centreY, e,
                                            background, rowOrder, depth, srcPad, dstPad, scale);
            break;
    }
    return 0;
}

}  // namespace

// The scale of 1.0 is only a placeholder, since the unscaled loop does not read it.
int FreeTrimBicubic8(const std::uint8_t* src, int srcW, int srcH, std::uint8_t* dst, int dstW,
                     int dstH, int cx, int cy, std::uint16_t e, const std::uint16_t* bg,
                     int rowOrder, int ch, int srcPad, int dstPad) {
    return TrimByChannels<std::uint8_t, true, false>(src, srcW, srcH, dst, dstW, dstH, cx, cy, e,
                                                     bg, rowOrder, ch, 8, srcPad, dstPad, 1.0);
}
int FreeTrimBilinear8(const std::uint8_t* src, int srcW, int srcH, std::uint8_t* dst, int dstW,
                      int dstH, int cx, int cy, std::uint16_t e, const std::uint16_t* bg,
                      int rowOrder, int ch, int srcPad, int dstPad) {
    return TrimByChannels<std::uint8_t, false, false>(src, srcW, srcH, dst, dstW, dstH, cx, cy, e,
                                                      bg, rowOrder, ch, 8, srcPad, dstPad, 1.0);
}
int FreeTrimBicubicScaled8(const std::uint8_t* src, int srcW, int srcH, std::uint8_t* dst, int dstW,
                           int dstH, int cx, int cy, std::uint16_t e, const std::uint16_t* bg,
                           int rowOrder, int ch, int srcPad, int dstPad, double s) {
    return TrimByChannels<std::uint8_t, true, true>(src, srcW, srcH, dst, dstW, dstH, cx, cy, e, bg,
                                                    rowOrder, ch, 8, srcPad, dstPad, s);
}
int FreeTrimBilinearScaled8(const std::uint8_t* src, int srcW, int srcH, std::uint8_t* dst,
                            int dstW, int dstH, int cx, int cy, std::uint16_t e,
                            const std::uint16_t* bg, int rowOrder, int ch, int srcPad, int dstPad,
                            double s) {
    return TrimByChannels<std::uint8_t, false, true>(src, srcW, srcH, dst, dstW, dstH, cx, cy, e,
                                                     bg, rowOrder, ch, 8, srcPad, dstPad, s);
}
// For words, depth sets only the upper limit of results and background, for instance 4095 at depth
// 12; both paddings remain in bytes.
int FreeTrimBicubic16(const std::uint16_t* src, int srcW, int srcH, std::uint16_t* dst, int dstW,
                      int dstH, int cx, int cy, std::uint16_t e, const std::uint16_t* bg,
                      int rowOrder, int ch, int depth, int srcPad, int dstPad) {
    return TrimByChannels<std::uint16_t, true, false>(src, srcW, srcH, dst, dstW, dstH, cx, cy, e,
                                                      bg, rowOrder, ch, depth, srcPad, dstPad, 1.0);
}
int FreeTrimBilinear16(const std::uint16_t* src, int srcW, int srcH, std::uint16_t* dst, int dstW,
                       int dstH, int cx, int cy, std::uint16_t e, const std::uint16_t* bg,
                       int rowOrder, int ch, int depth, int srcPad, int dstPad) {
    return TrimByChannels<std::uint16_t, false, false>(
        src, srcW, srcH, dst, dstW, dstH, cx, cy, e, bg, rowOrder, ch, depth, srcPad, dstPad, 1.0);
}
int FreeTrimBicubicScaled16(const std::uint16_t* src, int srcW, int srcH, std::uint16_t* dst,
                            int dstW, int dstH, int cx, int cy, std::uint16_t e,
                            const std::uint16_t* bg, int rowOrder, int ch, int depth, int srcPad,
                            int dstPad, double s) {
    return TrimByChannels<std::uint16_t, true, true>(src, srcW, srcH, dst, dstW, dstH, cx, cy, e,
                                                     bg, rowOrder, ch, depth, srcPad, dstPad, s);
}
int FreeTrimBilinearScaled16(const std::uint16_t* src, int srcW, int srcH, std::uint16_t* dst,
                             int dstW, int dstH, int cx, int cy, std::uint16_t e,
                             const std::uint16_t* bg, int rowOrder, int ch, int depth, int srcPad,
                             int dstPad, double s) {
    return TrimByChannels<std::uint16_t, false, true>(src, srcW, srcH, dst, dstW, dstH, cx, cy, e,
                                                      bg, rowOrder, ch, depth, srcPad, dstPad, s);
}
