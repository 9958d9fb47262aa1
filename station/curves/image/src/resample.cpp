// The four resampling kernels. Each makes the result, runs a horizontal pass over the rectangle's
// rows into a W x R intermediate image (3 bytes a pixel, rows top-down, no padding) and a
// vertical pass from it into the result's bottom-up rows; the per-column taps are computed once
// and the vertical pass reuses them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "curveimage/dib_transform.h"

namespace curveimage {

const std::array<std::array<int32_t, 10>, 10> AreaTapWeights = {{
    {0},
    {0, 0},
    {18725, 28086, 18725},
    {13107, 19661, 19661, 13107},
    {10347, 13797, 17248, 13797, 10347},
    {8192, 10922, 13654, 13654, 10922, 8192},
    {6931, 8822, 10713, 12604, 10713, 8822, 6931},
    {5813, 7399, 8984, 10572, 10572, 8984, 7399, 5813},
    {5617, 6553, 7489, 8427, 9364, 8427, 7489, 6553, 5617},
    {4915, 5734, 6553, 7373, 8194, 8194, 7373, 6553, 5734, 4915},
}};

namespace {

uint8_t clampByte(int64_t v) {
    return uint8_t(std::clamp<int64_t>(v, 0, 255));
}

// The rectangle of a bottom-up source, row by row from its top; rows and pixels outside it
// repeat its edge.
struct SourceRect {
    const uint8_t* pixels;
    size_t stride;
    int storedRows;
    DibRect r;

    const uint8_t* row(int y) const {
        y = std::clamp(y, 0, r.height - 1);
        return pixels + size_t(storedRows - 1 - r.y0 - y) * stride + size_t(r.x0) * 3;
    }
    int column(int x) const { return std::clamp(x, 0, r.width - 1); }
};

// The intermediate image of the horizontal pass.
struct Intermediate {
    std::vector<uint8_t> bytes;
    int width;
    int height;
    Intermediate(int w, int h) : bytes(size_t(w) * size_t(h) * 3), width(w), height(h) {}
    uint8_t* row(int y) { return bytes.data() + size_t(y) * size_t(width) * 3; }
    const uint8_t* rowClamped(int y) const {
        y = std::clamp(y, 0, height - 1);
        return bytes.data() + size_t(y) * size_t(width) * 3;
    }
};

HeapDib makeResult(int W, int H, const BITMAPINFOHEADER* header) {
    HeapDib out;
    const size_t stride = size_t(DibStride(W));
    out.size = kDibHeaderSize + stride * size_t(H);
    out.bytes.reset(new (std::nothrow) uint8_t[out.size]());
    if (!out.bytes) return {};
    std::memcpy(out.bytes.get(), header, kDibHeaderSize);
    BITMAPINFOHEADER* h = out.header();
    h->biWidth = W;
    h->biHeight = H;
    h->biSizeImage = DWORD(stride * size_t(H));
    return out;
}

// Output row i from the top of the result.
uint8_t* resultRow(HeapDib& out, int H, int i) {
    return out.bytes.get() + kDibHeaderSize +
           size_t(DibStride(out.header()->biWidth)) * size_t(H - 1 - i);
}

// --- Linear kernels: two neighbours weighed over 2W. ---

struct LinearTap {
    int t;      // first of the two pixels (or rows)
    int64_t a;  // weight of the second
    int64_t b;  // weight of the first
};

// The taps of count outputs over limit inputs: position P = S (2j + 1) - shift in units of
// 1/(2W) source pixel; t = P div 2W held below limit - 1 (from there on the last two inputs
// extrapolate).
std::vector<LinearTap> linearTaps(int count, int limit, int S, int W, int shift) {
    std::vector<LinearTap> taps(static_cast<size_t>(count));
    const int64_t w2 = 2 * int64_t(W);
    for (int j = 0; j < count; ++j) {
        const int64_t P = int64_t(S) * (2 * int64_t(j) + 1) - shift;
        int64_t t = P / w2;
        if (t >= limit - 1) t = limit - 2;
        taps[size_t(j)] = {int(t), P - w2 * t, w2 * (t + 1) - P};
    }
    return taps;
}

uint8_t linearValue(const LinearTap& tap, int first, int second, int W) {
    return clampByte((tap.b * first + tap.a * second + W) / (2 * int64_t(W)));
}

HeapDib resampleLinear(int W, int H, const DibRect& rect, const BITMAPINFOHEADER* header,
                       const uint8_t* pixels, int shift) {
    HeapDib out = makeResult(W, H, header);
    if (!out) return {};
    const SourceRect src{pixels, size_t(DibStride(header->biWidth)), header->biHeight, rect};
    const int S = rect.width;
    const int R = rect.height;
    Intermediate mid(W, R);
    const std::vector<LinearTap> cols = linearTaps(W, S, S, W, shift);
    for (int y = 0; y < R; ++y) {
        const uint8_t* in = src.row(y);
        uint8_t* o = mid.row(y);
        for (int j = 0; j < W; ++j) {
            const LinearTap& tap = cols[size_t(j)];
            const uint8_t* p0 = in + size_t(src.column(tap.t)) * 3;
            const uint8_t* p1 = in + size_t(src.column(tap.t + 1)) * 3;
            for (int c = 0; c < 3; ++c) o[3 * j + c] = linearValue(tap, p0[c], p1[c], W);
        }
    }
    const std::vector<LinearTap> rows = linearTaps(H, R, S, W, shift);
    for (int i = 0; i < H; ++i) {
        const LinearTap& tap = rows[size_t(i)];
        const uint8_t* r0 = mid.rowClamped(tap.t);
        const uint8_t* r1 = mid.rowClamped(tap.t + 1);
        uint8_t* o = resultRow(out, H, i);
        for (size_t k = 0; k < size_t(W) * 3; ++k) o[k] = linearValue(tap, r0[k], r1[k], W);
    }
    return out;
}

// --- Reducing kernels: footprints of n pixels with 16.16 weights. ---

struct Footprint {
    int n = 0;
    std::vector<int32_t> w;
};

// The rows of the vertical pass: where each output row's footprint starts, and which column
// pattern it takes.
struct RowStart {
    int first;
    int pattern;
};

uint8_t footprintValue(int64_t sum) {
    return clampByte((sum + 32768) >> 16);
}

// Both passes over the columns' footprints. The horizontal cursor runs on over the rectangle
// (pixels past its right edge repeat the last one); rowStarts gives each output row's first
// intermediate row (rows past the bottom repeat the last one).
HeapDib resampleFootprints(int W, int H, const DibRect& rect, const BITMAPINFOHEADER* header,
                           const uint8_t* pixels, const std::vector<Footprint>& feet,
                           const std::vector<RowStart>& rowStarts) {
    HeapDib out = makeResult(W, H, header);
    if (!out) return {};
    const SourceRect src{pixels, size_t(DibStride(header->biWidth)), header->biHeight, rect};
    const int R = rect.height;
    Intermediate mid(W, R);
    for (int y = 0; y < R; ++y) {
        const uint8_t* in = src.row(y);
        uint8_t* o = mid.row(y);
        int x = 0;
        for (int j = 0; j < W; ++j) {
            const Footprint& f = feet[size_t(j)];
            int64_t sum[3] = {0, 0, 0};
            for (int l = 0; l < f.n; ++l, ++x) {
                const uint8_t* p = in + size_t(std::min(x, rect.width - 1)) * 3;
                for (int c = 0; c < 3; ++c) sum[c] += int64_t(f.w[size_t(l)]) * p[c];
            }
            for (int c = 0; c < 3; ++c) o[3 * j + c] = footprintValue(sum[c]);
        }
    }
    std::vector<int64_t> sum(size_t(W) * 3);
    for (int i = 0; i < H; ++i) {
        const RowStart& start = rowStarts[size_t(i)];
        const Footprint& f = feet[size_t(start.pattern)];
        std::fill(sum.begin(), sum.end(), 0);
        for (int l = 0; l < f.n; ++l) {
            const uint8_t* r = mid.rowClamped(start.first + l);
            const int64_t w = f.w[size_t(l)];
            for (size_t k = 0; k < sum.size(); ++k) sum[k] += w * r[k];
        }
        uint8_t* o = resultRow(out, H, i);
        for (size_t k = 0; k < sum.size(); ++k) o[k] = footprintValue(sum[k]);
    }
    return out;
}

// The tent kernel's footprints (2 or 3 pixels) and weights: one source pixel is 2W long and
// pixel k is centred at 2W k; each weight falls off linearly with the distance from the output
// pixel's centre over K = 4S - 6W.
std::vector<Footprint> tentFootprints(int W, int S) {
    std::vector<Footprint> feet(static_cast<size_t>(W));
    const int64_t w2 = 2 * int64_t(W);
    const int64_t K = 4 * int64_t(S) - 6 * int64_t(W);
    int64_t G = 0;
    int64_t previous = -1;
    for (int j = 0; j < W; ++j) {
        const int64_t e = (2 * int64_t(S) * (j + 1) - W) / w2;
        Footprint& f = feet[size_t(j)];
        f.n = int(e - previous);
        previous = e;
        const int64_t P = int64_t(S) * (2 * int64_t(j) + 1) - W;
        if (f.n == 2) {
            const int64_t a0 = K - std::abs(P - G);
            const int64_t a1 = K - std::abs(P - (G + w2));
            const int64_t total = a0 + a1;
            int64_t w0 = total ? a0 * 65536 / total : 32768;
            int64_t w1 = total ? a1 * 65536 / total : 32768;
            const int64_t rest = 65536 - w0 - w1;
            if (w1 < w0)
                w0 += rest;
            else
                w1 += rest;
            f.w = {int32_t(w0), int32_t(w1)};
            G += 2 * w2;
        } else if (f.n == 3) {
            const int64_t a0 = K - std::abs(P - G);
            const int64_t a1 = K - std::abs(P - (G + w2));
            const int64_t a2 = K - std::abs(P - (G + 2 * w2));
            const int64_t total = a0 + a1 + a2;
            const int64_t w0 = total ? a0 * 65536 / total : 21845;
            const int64_t w2v = total ? a2 * 65536 / total : 21845;
            f.w = {int32_t(w0), int32_t(65536 - w0 - w2v), int32_t(w2v)};
            G += 3 * w2;
        } else {
            // Only a factor outside the tent's range gives other lengths: a plain mean.
            f.n = std::max(f.n, 1);
            f.w.assign(size_t(f.n), int32_t(65536 / f.n));
            G += int64_t(f.n) * w2;
        }
    }
    return feet;
}

std::vector<Footprint> areaFootprints(int W, int S) {
    std::vector<Footprint> feet(static_cast<size_t>(W));
    const float r = float(double(W) / double(S));
    const double h = 0.5 / double(r);
    for (int j = 0; j < W; ++j) {
        const double c = (j + 0.5) / double(r) - 0.5;
        Footprint& f = feet[size_t(j)];
        f.n = std::max(1, int(std::trunc(c + h)) - int(std::trunc(c - h + 1)) + 1);
        if (f.n <= AreaTapRowLimit) {
            const auto& row = AreaTapWeights[size_t(f.n - 1)];
            f.w.assign(row.begin(), row.begin() + f.n);
        } else {
            f.w.assign(size_t(f.n), int32_t(65536 / f.n));
        }
    }
    return feet;
}

// Output row i starts where row i - 1's footprint (pattern q - 1, cyclic over the W columns)
// ended; holdBack keeps the tent's three rows inside the rectangle.
std::vector<RowStart> rowStarts(int H, int R, const std::vector<Footprint>& feet, bool holdBack) {
    std::vector<RowStart> starts(static_cast<size_t>(H));
    int f = 0;
    size_t q = 0;
    for (int i = 0; i < H; ++i) {
        starts[size_t(i)] = {f, int(q)};
        f += feet[q].n;
        if (holdBack && f >= R - 2) f = R - 3;
        q = q + 1 < feet.size() ? q + 1 : 0;
    }
    return starts;
}

template <class Kernel>
HeapDib guarded(Kernel kernel) {
    try {
        return kernel();
    } catch (const std::bad_alloc&) {
        return {};
    }
}

bool usable(int W, int H, const DibRect& rect) {
    return W >= 1 && H >= 1 && rect.width >= 1 && rect.height >= 1;
}

}  // namespace

HeapDib ResampleEnlarge(int W, int H, const DibRect& rect, const BITMAPINFOHEADER* header,
                        const uint8_t* pixels) {
    if (!usable(W, H, rect)) return {};
    return guarded([&] { return resampleLinear(W, H, rect, header, pixels, 0); });
}

HeapDib ResampleNear(int W, int H, const DibRect& rect, const BITMAPINFOHEADER* header,
                     const uint8_t* pixels) {
    if (!usable(W, H, rect)) return {};
    return guarded([&] { return resampleLinear(W, H, rect, header, pixels, W); });
}

HeapDib ResampleTent(int W, int H, const DibRect& rect, const BITMAPINFOHEADER* header,
                     const uint8_t* pixels) {
    if (!usable(W, H, rect)) return {};
    return guarded([&] {
        const std::vector<Footprint> feet = tentFootprints(W, rect.width);
        return resampleFootprints(W, H, rect, header, pixels, feet,
                                  rowStarts(H, rect.height, feet, true));
    });
}

HeapDib ResampleArea(int W, int H, const DibRect& rect, const BITMAPINFOHEADER* header,
                     const uint8_t* pixels) {
    if (!usable(W, H, rect)) return {};
    return guarded([&] {
        const std::vector<Footprint> feet = areaFootprints(W, rect.width);
        return resampleFootprints(W, H, rect, header, pixels, feet,
                                  rowStarts(H, rect.height, feet, false));
    });
}

ResampleKernel ChooseResampleKernel(int W, int S) {
    const double factor = double(W) / double(S);
    if (factor > 1.0) return ResampleKernel::Enlarge;
    if (factor > 0.5) return ResampleKernel::Near;
    if (factor > double(0.33333334f)) return ResampleKernel::Tent;
    return ResampleKernel::Area;
}

HeapDib ResampleDib(int W, int H, const DibRect& rect, const BITMAPINFOHEADER* header,
                    const uint8_t* pixels) {
    if (!usable(W, H, rect)) return {};
    switch (ChooseResampleKernel(W, rect.width)) {
        case ResampleKernel::Enlarge:
            return ResampleEnlarge(W, H, rect, header, pixels);
        case ResampleKernel::Near:
            return ResampleNear(W, H, rect, header, pixels);
        case ResampleKernel::Tent:
            return ResampleTent(W, H, rect, header, pixels);
        case ResampleKernel::Area:
            break;
    }
    return ResampleArea(W, H, rect, header, pixels);
}

}  // namespace curveimage
