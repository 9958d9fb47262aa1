// ResizeExec: crop to the target's aspect ratio around the centre, then resample the window in
// two separable passes (rows into a top-down block, then columns into the caller's bitmap) with
// integer taps computed once per output position.
#include "resize.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "presetta/presetta.h"

namespace presetta {

namespace {

// The source taps of each output position: result = (sum of weight x value + round) / divisor.
struct Taps {
    std::vector<int> first;  // index into index/weight of each position's first tap (plus end)
    std::vector<int> index;
    std::vector<int64_t> weight;
    int64_t round = 32768;
    int64_t divisor = 65536;

    void add(int i, int64_t w, int limit) {
        index.push_back(std::clamp(i, 0, limit - 1));
        weight.push_back(w);
    }
    void next() { first.push_back(int(index.size())); }
};

// Enlarge and linear: two neighbours at position W (2x + 1) / 2N, less half a pixel for linear.
Taps twoPointTaps(int64_t W, int64_t N, int count, int limit, bool linear) {
    Taps t;
    t.round = N;
    t.divisor = 2 * N;
    for (int x = 0; x < count; ++x) {
        t.next();
        const int64_t num = std::max<int64_t>(0, W * (2 * x + 1) - (linear ? N : 0));
        const int64_t i = num / (2 * N);
        const int64_t a = num - 2 * N * i;
        t.add(int(i), 2 * N - a, limit);
        t.add(int(i + 1), a, limit);
    }
    t.next();
    return t;
}

// Weighted two-or-three: W pixels split into N runs of 2 or 3, each weighted by its distance
// from the run's centre. The weights of run x; first receives the run's first pixel.
std::vector<int64_t> runWeights(int64_t W, int64_t N, int64_t x, int64_t& first) {
    const auto end = [&](int64_t r) { return r < 0 ? -1 : ((r + 1) * 2 * W - N) / (2 * N); };
    first = end(x - 1) + 1;
    const int64_t count = std::clamp<int64_t>(end(x) - first + 1, 1, 3);
    const int64_t centre = (W - N) + 2 * x * W;
    std::vector<int64_t> raw(static_cast<size_t>(count));
    int64_t sum = 0;
    for (int64_t k = 0; k < count; ++k) {
        const int64_t d = std::abs(centre - 2 * N * (first + k));
        raw[size_t(k)] = std::max<int64_t>(0, (3 * W - 6 * N) + (W - d));
        sum += raw[size_t(k)];
    }
    std::vector<int64_t> w(static_cast<size_t>(count));
    int64_t total = 0;
    for (int64_t k = 0; k < count; ++k) {
        w[size_t(k)] = sum > 0 ? raw[size_t(k)] * 65536 / sum : 65536 / count;
        total += w[size_t(k)];
    }
    // The remainder goes to the middle of three, or to the larger of two (the second if equal).
    size_t to = 0;
    if (count == 3) to = 1;
    if (count == 2) to = w[0] > w[1] ? 0 : 1;
    w[to] += 65536 - total;
    return w;
}

// The runs follow one another; the column pass reuses the runs of the row pass (the window has
// the target's aspect ratio) and holds its last run inside the window.
Taps weightedTaps(int64_t W, int64_t N, int count, int limit, bool columns) {
    Taps t;
    int64_t start = 0;
    for (int y = 0; y < count; ++y) {
        t.next();
        int64_t first = 0;
        const std::vector<int64_t> w = runWeights(W, N, y % N, first);
        if (columns && start >= limit - 2) start = std::max<int64_t>(0, limit - 3);
        for (size_t k = 0; k < w.size(); ++k) t.add(int(start + int64_t(k)), w[k], limit);
        start += int64_t(w.size());
    }
    t.next();
    return t;
}

// Box: every source pixel within half a box of the centre, with fixed weights up to ten.
const int64_t kBoxWeights[11][10] = {
    {},
    {65536},
    {32768, 32768},
    {18725, 28086, 18725},
    {13107, 19661, 19661, 13107},
    {10347, 13797, 17248, 13797, 10347},
    {8192, 10922, 13654, 13654, 10922, 8192},
    {6931, 8822, 10713, 12604, 10713, 8822, 6931},
    {5813, 7399, 8984, 10572, 10572, 8984, 7399, 5813},
    {5617, 6553, 7489, 8427, 9364, 8427, 7489, 6553, 5617},
    {4915, 5734, 6553, 7373, 8194, 8194, 7373, 6553, 5734, 4915},
};

Taps boxTaps(int W, int N, int count, int limit) {
    Taps t;
    const float s = float(N) / float(W);
    const float half = 1.0f / (2.0f * s);
    for (int x = 0; x < count; ++x) {
        t.next();
        const float c = (float(x) + 0.5f) / s - 0.5f;
        const int from = int(c - half + 1.0f);
        const int n = std::max(1, int(c + half) - from + 1);
        for (int k = 0; k < n; ++k) t.add(from + k, n <= 10 ? kBoxWeights[n][k] : 65536 / n, limit);
    }
    t.next();
    return t;
}

int boxSize(int64_t length, int64_t W, int64_t N) {
    const int64_t num = (length + 1) * 2 * N + W % N;
    return int(num / (2 * W) - (num % (2 * W) == 0 ? 1 : 0));
}

uint8_t apply(const Taps& t, int position, const uint8_t* base, size_t step) {
    int64_t sum = t.round;
    for (int k = t.first[size_t(position)]; k < t.first[size_t(position) + 1]; ++k)
        sum += t.weight[size_t(k)] * base[size_t(t.index[size_t(k)]) * step];
    return uint8_t(std::min<int64_t>(255, sum / t.divisor));
}

size_t rowBytes(int width) {
    return size_t((int64_t(width) * 24 + 31) & ~int64_t(31)) / 8;
}

}  // namespace

bool PlanResize(int srcWidth, int srcHeight, int newWidth, int newHeight, ResizePlan& plan) {
    plan = {};
    if (srcWidth < 1 || srcHeight < 1 || newWidth < 1 || newHeight < 1) return false;
    const float sw = float(srcWidth), sh = float(srcHeight);
    const float nw = float(newWidth), nh = float(newHeight);
    const float aspect = sw / sh;
    const float scale = nw / aspect > nh ? nw / sw : nh / sh;
    const float x0 = ((sw * scale - nw) / 2.0f) / scale;
    const float y0 = ((sh * scale - nh) / 2.0f) / scale;
    plan.left = int(x0);
    plan.top = int(y0);
    plan.right = int(x0 + (sw - 2.0f * x0));
    plan.bottom = int(y0 + (sh - 2.0f * y0));
    const int W = plan.right - plan.left, H = plan.bottom - plan.top;
    if (W < 1 || H < 1 || plan.left < 0 || plan.top < 0 || plan.right > srcWidth ||
        plan.bottom > srcHeight)
        return false;
    const float s = nw / float(W);
    plan.outWidth = newWidth;
    plan.outHeight = newHeight;
    if (s > 1.0f) {
        plan.routine = ResizeRoutine::kEnlarge;
    } else if (s > 0.5f) {
        plan.routine = ResizeRoutine::kLinear;
    } else if (s > 0.33333334f) {
        plan.routine = ResizeRoutine::kWeighted;
    } else {
        plan.routine = ResizeRoutine::kBox;
        plan.outWidth = boxSize(W, W, newWidth);
        plan.outHeight = boxSize(H, W, newWidth);
        if (plan.outWidth < 1 || plan.outHeight < 1) return false;
    }
    return true;
}

}  // namespace presetta

using namespace presetta;

PRESETTA_API int ResizeExec(const BITMAPINFOHEADER* srcHeader, const void* srcBits,
                            BITMAPINFOHEADER* dstHeader, void* dstBits, int newWidth,
                            int newHeight) {
    if (!srcHeader || !srcBits || !dstHeader || !dstBits) return PRESETTA_BAD_ARGUMENT;
    const int sw = srcHeader->biWidth, sh = srcHeader->biHeight;
    ResizePlan plan;
    if (!PlanResize(sw, sh, newWidth, newHeight, plan)) return PRESETTA_BAD_ARGUMENT;
    const int W = plan.right - plan.left, H = plan.bottom - plan.top;
    const int outW = plan.outWidth, outH = plan.outHeight;
    try {
        Taps rows, cols;
        switch (plan.routine) {
            case ResizeRoutine::kEnlarge:
            case ResizeRoutine::kLinear: {
                const bool linear = plan.routine == ResizeRoutine::kLinear;
                rows = twoPointTaps(W, newWidth, outW, W, linear);
                cols = twoPointTaps(W, newWidth, outH, H, linear);
                break;
            }
            case ResizeRoutine::kWeighted:
                rows = weightedTaps(W, newWidth, outW, W, false);
                cols = weightedTaps(W, newWidth, outH, H, true);
                break;
            case ResizeRoutine::kBox:
                rows = boxTaps(W, newWidth, outW, W);
                cols = boxTaps(W, newWidth, outH, H);
                break;
        }
        // Rows of the window into a top-down block of outW x H pixels.
        std::vector<uint8_t> block(size_t(outW) * size_t(H) * 3);
        const auto* src = static_cast<const uint8_t*>(srcBits);
        const size_t srcRow = rowBytes(sw);
        for (int y = 0; y < H; ++y) {
            const uint8_t* line =
                src + size_t(sh - 1 - (plan.top + y)) * srcRow + size_t(plan.left) * 3;
            uint8_t* out = block.data() + size_t(y) * size_t(outW) * 3;
            for (int x = 0; x < outW; ++x)
                for (int c = 0; c < 3; ++c) out[x * 3 + c] = apply(rows, x, line + c, 3);
        }
        // Columns of the block into the caller's bottom-up rows.
        auto* dst = static_cast<uint8_t*>(dstBits);
        const size_t dstRow = rowBytes(outW);
        const size_t blockRow = size_t(outW) * 3;
        for (int y = 0; y < outH; ++y) {
            uint8_t* out = dst + size_t(outH - 1 - y) * dstRow;
            std::memset(out + blockRow, 0, dstRow - blockRow);
            for (int x = 0; x < outW; ++x)
                for (int c = 0; c < 3; ++c)
                    out[x * 3 + c] = apply(cols, y, block.data() + x * 3 + c, blockRow);
        }
    } catch (const std::bad_alloc&) {
        return PRESETTA_NO_MEMORY;
    }
    *dstHeader = *srcHeader;
    dstHeader->biWidth = outW;
    dstHeader->biHeight = outH;
    return PRESETTA_OK;
}
