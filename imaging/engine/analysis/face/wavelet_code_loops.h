// The loops that make one level of the wavelet code image (wavelet_cascade.h): the bands, the
// local sums over the contrast window and the codes. Included by wavelet_cascade.cpp (the plain
// loops) and by wavelet_code_avx2.cpp, which compiles the same statements for AVX2; each file
// keeps its own copy (the loops have internal linkage). The loops do integer arithmetic only,
// so both copies give the same codes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "face/face_images.h"

namespace qoro {

// One level coded by the AVX2 copy of the loops in 32-bit samples; chosen when the kernel's AVX2
// loops may run and the level is one of the first four (kShortSampleLevels).
void CodeWaveletLevel_AVX2(const std::int32_t* g, int W, int H, std::int32_t* const* buffers,
                           UcharImage* out);

// The levels whose samples, bands and local sums all fit 32 bits. With |g| <= B a level's
// smoothing and bands stay within 12 B (the five taps weigh 12 in all), so the next level image
// (12 x 12 / 64) within 2.25 B: from 255, 255, 574, 1,291 and 2,905 for the first four levels,
// whose sums of 121 squares stay below 121 x 2,905^2 < 2^31. The contrast and the codes' products
// are taken in 64 bits at every level.
inline constexpr int kShortSampleLevels = 4;

namespace {

constexpr std::int64_t kContrastFloor = 1464100;  // 121 x 121 x 100: a deviation of 10
constexpr int kContrastWindow = 11;

// Box sums of 2h + 1 samples along the rows and down the columns, the samples beyond a line's
// ends being its end samples. Both keep a running sum that takes in the sample entering the
// window and gives back the one leaving it, the indexes limited to the line; the sums of
// integers are exact, so they equal adding up every tap.
template <bool Squares, typename T>
inline void SumRows(const T* in, T* out, int width, int height, int h) {
    if (width < 1) return;
    const int last = width - 1;
    for (int r = 0; r < height; ++r) {
        const T* a = in + static_cast<std::ptrdiff_t>(r) * width;
        T* o = out + static_cast<std::ptrdiff_t>(r) * width;
        auto at = [a](int i) -> T { return Squares ? a[i] * a[i] : a[i]; };
        T sum = 0;
        for (int k = -h; k <= h; ++k) sum += at(std::clamp(k, 0, last));
        o[0] = sum;
        // Where neither end of the window passes a line's end the indexes need no limit.
        const int inner = std::min(width, std::max(1, width - h));
        int i = 1;
        for (; i < std::min(inner, h + 1); ++i) {
            sum += at(std::min(i + h, last)) - at(0);
            o[i] = sum;
        }
        for (; i < inner; ++i) {
            sum += at(i + h) - at(i - 1 - h);
            o[i] = sum;
        }
        for (; i < width; ++i) {
            sum += at(last) - at(std::max(i - 1 - h, 0));
            o[i] = sum;
        }
    }
}

// SumRows of the samples into `sums` and of their squares into `squares` in one pass over each
// row: the two running sums are independent, so the processor keeps both going at once.
template <typename T>
inline void SumRowsAndSquares(const T* in, T* sums, T* squares, int width, int height, int h) {
    if (width < 1) return;
    const int last = width - 1;
    for (int r = 0; r < height; ++r) {
        const T* a = in + static_cast<std::ptrdiff_t>(r) * width;
        T* o = sums + static_cast<std::ptrdiff_t>(r) * width;
        T* q = squares + static_cast<std::ptrdiff_t>(r) * width;
        T sum = 0, sumSquares = 0;
        for (int k = -h; k <= h; ++k) {
            const T v = a[std::clamp(k, 0, last)];
            sum += v;
            sumSquares += v * v;
        }
        o[0] = sum;
        q[0] = sumSquares;
        auto step = [&](int i, T entering, T leaving) {
            sum += entering - leaving;
            sumSquares += entering * entering - leaving * leaving;
            o[i] = sum;
            q[i] = sumSquares;
        };
        // Where neither end of the window passes a line's end the indexes need no limit.
        const int inner = std::min(width, std::max(1, width - h));
        int i = 1;
        for (; i < std::min(inner, h + 1); ++i) step(i, a[std::min(i + h, last)], a[0]);
        for (; i < inner; ++i) step(i, a[i + h], a[i - 1 - h]);
        for (; i < width; ++i) step(i, a[last], a[std::max(i - 1 - h, 0)]);
    }
}

template <typename T>
inline void SumColumns(const T* in, T* out, int width, int height, int h) {
    if (width < 1 || height < 1) return;
    const int last = height - 1;
    auto row = [width](const T* plane, int r) {
        return plane + static_cast<std::ptrdiff_t>(r) * width;
    };
    std::fill(out, out + width, 0);
    for (int k = -h; k <= h; ++k) {
        const T* a = row(in, std::clamp(k, 0, last));
        for (int j = 0; j < width; ++j) out[j] += a[j];
    }
    for (int r = 1; r < height; ++r) {
        const T* entering = row(in, std::min(r + h, last));
        const T* leaving = row(in, std::max(r - 1 - h, 0));
        const T* above = row(out, r - 1);
        T* o = out + static_cast<std::ptrdiff_t>(r) * width;
        for (int j = 0; j < width; ++j) o[j] = above[j] + entering[j] - leaving[j];
    }
}

// The five taps 2 (p[-s] + p[s] + 3 p[0]) - (p[-2s] + p[2s]) of a line at step s.
template <typename T>
inline T FiveTaps(const T* p, std::ptrdiff_t s) {
    return 2 * (p[-s] + p[s] + 3 * p[0]) - (p[-2 * s] + p[2 * s]);
}

// A row of a band whose two first and two last columns copy the level image and whose others
// are inner(j): the columns are taken in three runs, so that the inner run tests nothing.
template <typename T, typename Inner>
inline void EdgeCopiedRow(const T* g, int W, T* out, Inner inner) {
    const int lo = std::min(2, W), hi = std::max(lo, W - 2);
    for (int j = 0; j < lo; ++j) out[j] = g[j];
    for (int j = lo; j < hi; ++j) out[j] = inner(j);
    for (int j = hi; j < W; ++j) out[j] = g[j];
}

// The bands of one level image g (W x H) into b0, b1 and the low band ll.
template <typename T>
inline void Decompose(const T* g, int W, int H, T* work, T* b0, T* b1, T* ll) {
    auto row = [W](auto* plane, int r) { return plane + static_cast<std::ptrdiff_t>(r) * W; };
    // Vertical detail V, then band 1 from it.
    T* v = work;
    for (int r = 1; r < H - 1; ++r) {
        const T *up = row(g, r - 1), *mid = row(g, r), *down = row(g, r + 1);
        T* out = row(v, r);
        for (int j = 0; j < W; ++j) out[j] = up[j] + down[j] - 2 * mid[j];
    }
    for (int r = 0; r < H; ++r) {
        T* out = row(b1, r);
        if (r == 0 || r == H - 1) {
            std::fill(out, out + W, 0);
            continue;
        }
        const T* vr = row(v, r);
        EdgeCopiedRow(row(g, r), W, out, [vr](int j) { return FiveTaps(vr + j, 1) >> 3; });
    }
    // Vertical smoothing Lv (gain 8), then band 0 and the low band from it.
    T* lv = work;
    for (int r = 0; r < H; ++r) {
        const T* gr = row(g, r);
        T* out = row(lv, r);
        if (r < 2 || r >= H - 2) {
            for (int j = 0; j < W; ++j) out[j] = 8 * gr[j];
        } else {
            for (int j = 0; j < W; ++j) out[j] = FiveTaps(gr + j, W);
        }
    }
    for (int r = 0; r < H; ++r) {
        const T* lr = row(lv, r);
        T* band = row(b0, r);
        band[0] = 0;
        for (int j = 1; j < W - 1; ++j) band[j] = (lr[j - 1] + lr[j + 1] - 2 * lr[j]) >> 3;
        band[W - 1] = 0;
        EdgeCopiedRow(row(g, r), W, row(ll, r), [lr](int j) { return FiveTaps(lr + j, 1) >> 6; });
    }
}

inline std::uint8_t Code(std::int64_t s, std::int64_t e) {
    const std::int64_t q = 900 * s * s;
    return static_cast<std::uint8_t>((s > 0 ? 4 : 0) + ((e >> 5) <= q) + ((e >> 7) <= q) +
                                     ((e >> 9) <= q));
}

// The codes of samples i .. n - 1 from their bands b0, b1 and local sums s1 (of the samples)
// and s2 (of their squares), two bytes a sample.
template <typename T>
inline void CodeSamples(const T* b0, const T* b1, const T* s1, const T* s2, std::size_t i,
                        std::size_t n, std::uint8_t* codes) {
    for (; i < n; ++i) {
        const std::int64_t e =
            std::max(121 * std::int64_t{s2[i]} - std::int64_t{s1[i]} * s1[i], kContrastFloor);
        codes[2 * i] = Code(b0[i], e);
        codes[2 * i + 1] = Code(b1[i], e);
    }
}

// The plain loops' codes step.
struct PlainCodes {
    template <typename T>
    void operator()(const T* b0, const T* b1, const T* s1, const T* s2, std::size_t n,
                    std::uint8_t* codes) const {
        CodeSamples(b0, b1, s1, s2, 0, n, codes);
    }
};

// Codes one level: g holds the level image; the bands and contrast use the work buffers, and
// codeSamples (as PlainCodes) makes the codes.
template <typename T, typename CodesStep = PlainCodes>
inline void CodeLevel(const T* g, int W, int H, T* const* buffers, UcharImage* out,
                      CodesStep codeSamples = {}) {
    T *b0 = buffers[0], *b1 = buffers[1], *ll = buffers[2], *s1 = buffers[3], *s2 = buffers[4],
      *rows = buffers[6], *rowSquares = buffers[7];
    const std::size_t n = static_cast<std::size_t>(W) * H;
    Decompose(g, W, H, s1, b0, b1, ll);
    // The local sums of the samples and of their squares over the contrast window.
    constexpr int h = kContrastWindow / 2;
    SumRowsAndSquares(g, rows, rowSquares, W, H, h);
    SumColumns(rows, s1, W, H, h);
    SumColumns(rowSquares, s2, W, H, h);
    // The codes' pointer is read once: a byte stored through it could be the pointer's own.
    std::uint8_t* const codes = out->pixels;
    codeSamples(b0, b1, s1, s2, n, codes);
}

}  // namespace
}  // namespace qoro
