#include "kernel/ops/yusm_double.h"

#include <algorithm>
#include <cstring>

#include "kernel/loops/cpu_features.h"
#include "kernel/loops/yusm_double_avx2.h"
#include "kernel/ops/kernel_error.h"
#include "kernel/ops/kernel_memory.h"
#include "kernel/ops/sharpness_math.h"

namespace {

constexpr QoroImageType kTypeRgb8 = 0x120;
constexpr QoroImageType kTypeYcc8 = 0x320;
constexpr std::int32_t kTap11[6] = {28, 23, 15, 8, 3, 1};

// Scaled level entries are kept within 2^40: far beyond any useful curve, and small enough that
// the band products below stay exact in 64 bits.
constexpr std::int64_t kScaledLimit = std::int64_t{1} << 40;

enum class LineKind { Tap3, Tap11, Shift, Divide };

// A mask as the filters read it: the centre and the coefficients to its right.
struct LineMask {
    LineKind kind = LineKind::Divide;
    int half = 0;
    std::int32_t c[kYUsmDoubleMaxMask / 2 + 1] = {};
    std::int64_t sum = 0;
};

LineMask ReadMask(int n, const std::int32_t* mask) {
    LineMask m;
    m.half = n / 2;
    for (int k = 0; k <= m.half; ++k) m.c[k] = mask[m.half + k];
    m.sum = m.c[0];
    for (int k = 1; k <= m.half; ++k) m.sum += 2 * static_cast<std::int64_t>(m.c[k]);
    if (n == 3 && m.c[0] == 64 && m.c[1] == 32)
        m.kind = LineKind::Tap3;
    else if (n == 11 && std::equal(kTap11, kTap11 + 6, m.c))
        m.kind = LineKind::Tap11;
    else
        m.kind = m.sum == 128 ? LineKind::Shift : LineKind::Divide;
    return m;
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0))) --q;
    return q;
}

// The general formula over one line; the sum decides between a shift by 7 (sum 128) and a
// division.
void LowPassRowsMask(const std::int16_t* in, std::ptrdiff_t is, std::int16_t* out,
                     std::ptrdiff_t os, int N, const LineMask& m) {
    for (int x = 0; x < N; ++x) {
        std::int64_t s = static_cast<std::int64_t>(m.c[0]) * in[x * is];
        for (int k = 1; k <= m.half; ++k) {
            const int left = std::max(x - k, 0), right = std::min(x + k, N - 1);
            s += static_cast<std::int64_t>(m.c[k]) * (in[left * is] + in[right * is]);
        }
        out[x * os] = static_cast<std::int16_t>(m.sum == 128 ? s >> 7 : FloorDiv(s, m.sum));
    }
}

// 32, 64, 32 without multiplications.
void LowPassRows3(const std::int16_t* in, std::ptrdiff_t is, std::int16_t* out, std::ptrdiff_t os,
                  int N) {
    if (N == 1) {
        out[0] = in[0];
        return;
    }
    out[0] = static_cast<std::int16_t>((3 * in[0] + in[is]) >> 2);
    for (int x = 1; x < N - 1; ++x)
        out[x * os] = static_cast<std::int16_t>(
            (in[x * is] + ((in[(x - 1) * is] + in[(x + 1) * is]) >> 1)) >> 1);
    out[(N - 1) * os] = static_cast<std::int16_t>((in[(N - 2) * is] + 3 * in[(N - 1) * is]) >> 2);
}

// The 11-tap mask with its fixed coefficients; the first and last five positions fold the taps
// outside the line onto the end value.
void LowPassRows11(const std::int16_t* in, std::ptrdiff_t is, std::int16_t* out, std::ptrdiff_t os,
                   int N) {
    auto v = [&](int i) { return static_cast<std::int32_t>(in[std::clamp(i, 0, N - 1) * is]); };
    auto at = [&](int x, auto get) {
        return (28 * get(x) + 23 * (get(x - 1) + get(x + 1)) + 15 * (get(x - 2) + get(x + 2)) +
                8 * (get(x - 3) + get(x + 3)) + 3 * (get(x - 4) + get(x + 4)) +
                (get(x - 5) + get(x + 5))) >>
               7;
    };
    auto straight = [&](int i) { return static_cast<std::int32_t>(in[i * is]); };
    for (int x = 0; x < N; ++x) {
        const bool inside = x >= 5 && x + 5 <= N - 1;
        out[x * os] = static_cast<std::int16_t>(inside ? at(x, straight) : at(x, v));
    }
}

// A row whose interior the AVX2 step takes: the first and last `half` positions replicate the
// ends and run by the plain filter, which also finishes what the vector step leaves.
bool LowPassRowFast(const std::int16_t* in, std::int16_t* out, int N, const LineMask& m) {
    const int half = m.half;
    const int interior = N - 2 * half;
    if (m.sum != 128 || interior < 16 || !HasKernelAVX2()) return false;
    const std::int16_t* taps[kYUsmDoubleMaxMask];
    for (int k = 0; k <= 2 * half; ++k) taps[k] = in + k;
    const int done = LowPassTaps128_AVX2(taps, half, m.c, out + half, interior);
    // The ends and the interior's remainder by the plain formula, on a window wide enough to
    // replicate exactly as the whole row does.
    auto plainAt = [&](int x) {
        std::int32_t s = m.c[0] * in[x];
        for (int k = 1; k <= half; ++k)
            s += m.c[k] * (in[std::max(x - k, 0)] + in[std::min(x + k, N - 1)]);
        out[x] = static_cast<std::int16_t>(s >> 7);
    };
    for (int x = 0; x < half; ++x) plainAt(x);
    for (int x = half + done; x < N; ++x) plainAt(x);
    return true;
}

void LowPassLine(const std::int16_t* in, std::ptrdiff_t is, std::int16_t* out, std::ptrdiff_t os,
                 int N, const LineMask& m) {
    if (is == 1 && os == 1 && LowPassRowFast(in, out, N, m)) return;
    switch (m.kind) {
        case LineKind::Tap3:
            return LowPassRows3(in, is, out, os, N);
        case LineKind::Tap11:
            return LowPassRows11(in, is, out, os, N);
        default:
            return LowPassRowsMask(in, is, out, os, N, m);
    }
}

// Vertical step: rows[k] is the row at distance k - half from the output row, already
// replicated at the image ends. Masks of sum 128 (the fixed ones among them) have coefficients of
// at most 128, so their sums fit 32 bits; others are summed in 64 bits and divided.
void LowPassColumns(const std::int16_t* const* rows, std::int16_t* out, int w, const LineMask& m) {
    const int c = m.half;
    if (m.sum == 128) {
        const int done = HasKernelAVX2() ? LowPassTaps128_AVX2(rows, c, m.c, out, w) : 0;
        for (int x = done; x < w; ++x) {
            std::int32_t s = m.c[0] * rows[c][x];
            for (int k = 1; k <= c; ++k) s += m.c[k] * (rows[c - k][x] + rows[c + k][x]);
            out[x] = static_cast<std::int16_t>(s >> 7);
        }
        return;
    }
    for (int x = 0; x < w; ++x) {
        std::int64_t s = static_cast<std::int64_t>(m.c[0]) * rows[c][x];
        for (int k = 1; k <= c; ++k)
            s += static_cast<std::int64_t>(m.c[k]) * (rows[c - k][x] + rows[c + k][x]);
        out[x] = static_cast<std::int16_t>(FloorDiv(s, m.sum));
    }
}

// Separable low-pass of a plane of w x h values through the scratch plane: rows first, each
// floored, then columns, both with the ends replicated.
void LowPassYPlane(const std::int16_t* in, std::int16_t* out, std::int16_t* scratch, int w, int h,
                   const LineMask& m) {
    for (int y = 0; y < h; ++y) {
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * w;
        LowPassLine(in + at, 1, scratch + at, 1, w, m);
    }
    const std::int16_t* rows[kYUsmDoubleMaxMask];
    for (int y = 0; y < h; ++y) {
        for (int k = 0; k <= 2 * m.half; ++k)
            rows[k] =
                scratch + static_cast<std::ptrdiff_t>(std::clamp(y - m.half + k, 0, h - 1)) * w;
        LowPassColumns(rows, out + static_cast<std::ptrdiff_t>(y) * w, w, m);
    }
}

struct ScaledLevels {
    std::int64_t mid[1024];
    std::int64_t high[1024];
};

void ScaleLevels(const YUsmDoubleBlock& b, ScaledLevels* s) {
    const double mid = static_cast<double>(b.midPower) * 1024;
    const double high = static_cast<double>(b.highPower) * 1024;
    for (int i = 0; i < 1024; ++i) {
        s->mid[i] = TruncToInt64Within(b.midLevel[i] * mid, kScaledLimit);
        s->high[i] = TruncToInt64Within(b.highLevel[i] * high, kScaledLimit);
    }
}

inline int LumaOf(const std::uint8_t* p, bool ycc) {
    return ycc ? 4 * p[0] : (19 * p[0] + 38 * p[1] + 7 * p[2]) >> 4;
}

// Luminance of `count` pixels in memory order: (19 R + 38 G + 7 B) >> 4, or four times the
// first sample of a luminance-chroma pixel.
void ExtractYUsmDoubleLuma(const std::uint8_t* src, std::int16_t* y, std::size_t count, bool ycc) {
    for (std::size_t i = 0; i < count; ++i)
        y[i] = static_cast<std::int16_t>(LumaOf(src + 3 * i, ycc));
}

// One pixel: the bands' terms in 64 bits (the same values as 32-bit arithmetic wherever that
// does not overflow), D = ((L - Y) + midTerm + highTerm) >> 2 as int16, added with a clamp.
inline void CombineYUsmDoubleDetail(const std::uint8_t* s, std::uint8_t* d, int Y, int L, int ML,
                                    bool ycc, const YUsmDoubleBlock& b, const ScaledLevels& sc) {
    const int mid = ML - L, high = Y - ML;
    const std::int64_t midFactor = (b.midGain[mid + 1024] * sc.mid[Y]) >> 8;
    const std::int64_t midTerm = (mid * midFactor) >> 16;
    const std::int64_t highFactor = (b.highGain[high + 1024] * sc.high[Y]) >> 8;
    const std::int64_t highTerm = (high * highFactor) >> 16;
    const auto D = static_cast<std::int16_t>(((L - Y) + midTerm + highTerm) >> 2);
    d[0] = static_cast<std::uint8_t>(std::clamp(s[0] + D, 0, 255));
    if (ycc) {
        d[1] = s[1];
        d[2] = s[2];
    } else {
        d[1] = static_cast<std::uint8_t>(std::clamp(s[1] + D, 0, 255));
        d[2] = static_cast<std::uint8_t>(std::clamp(s[2] + D, 0, 255));
    }
}

int YUsmDoubleFrame(const std::uint8_t* src, std::uint8_t* dst, int w, int h, bool ycc,
                    const YUsmDoubleBlock& b) {
    const std::size_t n = static_cast<std::size_t>(w) * h;
    std::int16_t* planes[4] = {};
    for (auto*& p : planes) {
        p = static_cast<std::int16_t*>(KernelAllocArray(n, 2));
        if (!p) {
            for (auto* q : planes) KernelFree(q);
            return kKernelOutOfMemory;
        }
    }
    std::int16_t *Y = planes[0], *L = planes[1], *ML = planes[2], *scratch = planes[3];
    ExtractYUsmDoubleLuma(src, Y, n, ycc);
    LowPassYPlane(Y, ML, scratch, w, h, ReadMask(b.maskMLSize, b.maskML));
    LowPassYPlane(Y, L, scratch, w, h, ReadMask(b.maskLSize, b.maskL));
    ScaledLevels scaled;
    ScaleLevels(b, &scaled);
    for (std::size_t i = 0; i < n; ++i)
        CombineYUsmDoubleDetail(src + 3 * i, dst + 3 * i, Y[i], L[i], ML[i], ycc, b, scaled);
    for (auto* q : planes) KernelFree(q);
    return 0;
}

int YUsmDoubleBand(const std::uint8_t* src, std::uint8_t* dst, int w, int h, bool ycc,
                   const YUsmDoubleBlock& b) {
    const int nL = b.maskLSize;
    const int half = nL / 2;
    const LineMask maskL = ReadMask(b.maskLSize, b.maskL);
    const LineMask maskML = ReadMask(b.maskMLSize, b.maskML);
    const std::size_t windowSize = static_cast<std::size_t>(w) * nL;
    // The three windows, then the low-pass rows of the output row.
    std::int16_t* windows[5] = {};
    const std::size_t sizes[5] = {windowSize, windowSize, windowSize, static_cast<std::size_t>(w),
                                  static_cast<std::size_t>(w)};
    auto freeAll = [&] {
        for (auto* p : windows) KernelFree(p);
    };
    for (int i = 0; i < 5; ++i) {
        windows[i] = static_cast<std::int16_t*>(KernelAllocArray(sizes[i], 2));
        if (!windows[i]) {
            freeAll();
            return kKernelOutOfMemory;
        }
    }
    ScaledLevels scaled;
    ScaleLevels(b, &scaled);
    std::int16_t *lumaWin = windows[0], *lWin = windows[1], *mlWin = windows[2];
    std::int16_t *lRow = windows[3], *mlRow = windows[4];
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(w) * 3;
    // Window slot of virtual row v (v may lie above the image; such rows copy row 0).
    auto slot = [&](int v) { return ((v % nL) + nL) % nL; };
    auto fill = [&](int v) {
        const std::uint8_t* row = src + std::clamp(v, 0, h - 1) * stride;
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(slot(v)) * w;
        ExtractYUsmDoubleLuma(row, lumaWin + at, static_cast<std::size_t>(w), ycc);
        LowPassLine(lumaWin + at, 1, lWin + at, 1, w, maskL);
        LowPassLine(lumaWin + at, 1, mlWin + at, 1, w, maskML);
    };
    for (int v = -half; v <= half; ++v) fill(v);
    const std::int16_t* lRows[kYUsmDoubleMaxMask];
    const std::int16_t* mlRows[kYUsmDoubleMaxMask];
    for (int y = 0; y < h; ++y) {
        for (int k = 0; k < nL; ++k)
            lRows[k] = lWin + static_cast<std::ptrdiff_t>(slot(y - half + k)) * w;
        for (int k = 0; k < b.maskMLSize; ++k)
            mlRows[k] = mlWin + static_cast<std::ptrdiff_t>(slot(y - maskML.half + k)) * w;
        LowPassColumns(lRows, lRow, w, maskL);
        LowPassColumns(mlRows, mlRow, w, maskML);
        const std::int16_t* yRow = lumaWin + static_cast<std::ptrdiff_t>(slot(y)) * w;
        const std::uint8_t* s = src + y * stride;
        std::uint8_t* d = dst + y * stride;
        for (int x = 0; x < w; ++x)
            CombineYUsmDoubleDetail(s + 3 * x, d + 3 * x, yRow[x], lRow[x], mlRow[x], ycc, b,
                                    scaled);
        // The next output row needs one more row below; after the last row nothing is read, so
        // an in-place run never reads a row it has written.
        if (y + 1 < h) fill(y + half + 1);
    }
    freeAll();
    return 0;
}

bool MaskFits(int n, const std::int32_t* mask) {
    if (!mask || n < 1 || n > kYUsmDoubleMaxMask || n % 2 == 0) return false;
    for (int i = 0; i < n; ++i)
        if (mask[i] < 0) return false;
    // The divisor the filters use: the centre and both sides as read from the right.
    return ReadMask(n, mask).sum > 0;
}

}  // namespace

int YUsmDoubleDetail(int Y, int L, int ML, const YUsmDoubleBlock& block) {
    ScaledLevels scaled;
    ScaleLevels(block, &scaled);
    const std::uint8_t zero[3] = {128, 128, 128};
    std::uint8_t out[3];
    CombineYUsmDoubleDetail(zero, out, Y, L, ML, false, block, scaled);
    return out[0] - 128;
}

bool YUsmDoubleUsesWholeImage(std::uint32_t width, std::uint32_t height) {
    return (width <= 2138 && height <= 1536) || (height <= 2138 && width <= 1536);
}

void LowPassYLine(const std::int16_t* in, std::ptrdiff_t inStep, std::int16_t* out,
                  std::ptrdiff_t outStep, int N, int maskSize, const std::int32_t* mask) {
    LowPassLine(in, inStep, out, outStep, N, ReadMask(maskSize, mask));
}

void LowPassYLineGeneric(const std::int16_t* in, std::ptrdiff_t inStep, std::int16_t* out,
                         std::ptrdiff_t outStep, int N, int maskSize, const std::int32_t* mask) {
    LowPassRowsMask(in, inStep, out, outStep, N, ReadMask(maskSize, mask));
}

int CreateYUsmDouble(QoroImageType type, std::int32_t maskLSize, const std::int32_t* maskL,
                     std::int32_t maskMLSize, const std::int32_t* maskML, float midPower,
                     const std::int16_t* midLevel, const std::int16_t* midGain, float highPower,
                     const std::int16_t* highLevel, const std::int16_t* highGain,
                     YUsmDoubleBlock** holder) {
    if (!holder) return kYUsmDoubleBadArgument;
    *holder = nullptr;
    if (type != kTypeRgb8 && type != kTypeYcc8) return kYUsmDoubleBadType;
    if (!midLevel || !midGain || !highLevel || !highGain) return kYUsmDoubleBadArgument;
    if (!MaskFits(maskLSize, maskL) || !MaskFits(maskMLSize, maskML) || maskMLSize > maskLSize)
        return kYUsmDoubleBadArgument;
    auto* block = KernelNewBlock<YUsmDoubleBlock>();
    if (!block) return kKernelOutOfMemory;
    block->maskLSize = maskLSize;
    std::copy(maskL, maskL + maskLSize, block->maskL);
    block->maskMLSize = maskMLSize;
    std::copy(maskML, maskML + maskMLSize, block->maskML);
    block->midPower = midPower;
    std::copy(midLevel, midLevel + 1024, block->midLevel);
    std::copy(midGain, midGain + 2048, block->midGain);
    block->highPower = highPower;
    std::copy(highLevel, highLevel + 1024, block->highLevel);
    std::copy(highGain, highGain + 2048, block->highGain);
    *holder = block;
    return 0;
}

int ExecuteYUsmDouble(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width,
                      std::uint32_t height, QoroImageType type, const YUsmDoubleBlock* block) {
    if (type != kTypeRgb8 && type != kTypeYcc8) return kYUsmDoubleBadType;
    if (!src || !dst || width == 0 || height == 0 || !block) return kYUsmDoubleBadArgument;
    const auto nL = static_cast<std::uint32_t>(block->maskLSize);
    const auto nML = static_cast<std::uint32_t>(block->maskMLSize);
    if (width < nL || height < nL || width < nML || height < nML) return kYUsmDoubleBadArgument;
    // Rows of 3 x width bytes must be addressable.
    if (width > (1u << 28) || height > (1u << 28)) return kKernelOutOfMemory;
    return RunYUsmDouble(src, dst, width, height, type, *block);
}

int RunYUsmDouble(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width,
                  std::uint32_t height, QoroImageType type, const YUsmDoubleBlock& block) {
    return RunYUsmDoublePath(src, dst, width, height, type, block,
                             YUsmDoubleUsesWholeImage(width, height));
}

int RunYUsmDoublePath(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width,
                      std::uint32_t height, QoroImageType type, const YUsmDoubleBlock& block,
                      bool wholeImage) {
    const bool ycc = type == kTypeYcc8;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    return wholeImage ? YUsmDoubleFrame(src, dst, w, h, ycc, block)
                      : YUsmDoubleBand(src, dst, w, h, ycc, block);
}
