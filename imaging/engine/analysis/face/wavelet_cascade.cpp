#include "face/wavelet_cascade.h"

#include <algorithm>
#include <cstdio>

#include "kernel/ops/kernel_memory.h"

namespace qoro {

namespace {

constexpr std::uint8_t kPairMap[64] = {
    10, 9, 8, 7, 10, 11, 12, 13,  //
    2,  9, 8, 7, 2,  11, 12, 13,  //
    1,  1, 8, 7, 1,  1,  12, 13,  //
    0,  0, 0, 7, 0,  0,  0,  13,  //
    10, 9, 8, 7, 10, 11, 12, 13,  //
    4,  9, 8, 7, 4,  11, 12, 13,  //
    5,  5, 8, 7, 5,  5,  12, 13,  //
    6,  6, 6, 7, 6,  6,  6,  13,
};

constexpr std::int64_t kContrastFloor = 1464100;  // 121 x 121 x 100: a deviation of 10
constexpr int kContrastWindow = 11;

void Complain() {
    std::fputs("Error in WaveletImage: malloc error.\n", stderr);
}

std::int64_t* AllocValues(std::size_t count) {
    return static_cast<std::int64_t*>(KernelAllocArray(count, sizeof(std::int64_t)));
}

// Box sums of 2h + 1 samples along the rows and down the columns, the samples beyond a line's
// ends being its end samples. Both keep a running sum that takes in the sample entering the
// window and gives back the one leaving it, the indexes limited to the line; the sums of
// integers are exact, so they equal adding up every tap.
template <bool Squares>
void SumRows(const std::int64_t* in, std::int64_t* out, int width, int height, int h) {
    if (width < 1) return;
    const int last = width - 1;
    for (int r = 0; r < height; ++r) {
        const std::int64_t* a = in + static_cast<std::ptrdiff_t>(r) * width;
        std::int64_t* o = out + static_cast<std::ptrdiff_t>(r) * width;
        auto at = [a](int i) { return Squares ? a[i] * a[i] : a[i]; };
        std::int64_t sum = 0;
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

void SumColumns(const std::int64_t* in, std::int64_t* out, int width, int height, int h) {
    if (width < 1 || height < 1) return;
    const int last = height - 1;
    auto row = [width](const std::int64_t* plane, int r) {
        return plane + static_cast<std::ptrdiff_t>(r) * width;
    };
    std::fill(out, out + width, 0);
    for (int k = -h; k <= h; ++k) {
        const std::int64_t* a = row(in, std::clamp(k, 0, last));
        for (int j = 0; j < width; ++j) out[j] += a[j];
    }
    for (int r = 1; r < height; ++r) {
        const std::int64_t* entering = row(in, std::min(r + h, last));
        const std::int64_t* leaving = row(in, std::max(r - 1 - h, 0));
        const std::int64_t* above = row(out, r - 1);
        std::int64_t* o = out + static_cast<std::ptrdiff_t>(r) * width;
        for (int j = 0; j < width; ++j) o[j] = above[j] + entering[j] - leaving[j];
    }
}

// The five taps 2 (p[-s] + p[s] + 3 p[0]) - (p[-2s] + p[2s]) of a line at step s.
std::int64_t FiveTaps(const std::int64_t* p, std::ptrdiff_t s) {
    return 2 * (p[-s] + p[s] + 3 * p[0]) - (p[-2 * s] + p[2 * s]);
}

// A row of a band whose two first and two last columns copy the level image and whose others
// are inner(j): the columns are taken in three runs, so that the inner run tests nothing.
template <typename Inner>
void EdgeCopiedRow(const std::int64_t* g, int W, std::int64_t* out, Inner inner) {
    const int lo = std::min(2, W), hi = std::max(lo, W - 2);
    for (int j = 0; j < lo; ++j) out[j] = g[j];
    for (int j = lo; j < hi; ++j) out[j] = inner(j);
    for (int j = hi; j < W; ++j) out[j] = g[j];
}

// The bands of one level image g (W x H) into b0, b1 and the low band ll.
void Decompose(const std::int64_t* g, int W, int H, std::int64_t* work, std::int64_t* b0,
               std::int64_t* b1, std::int64_t* ll) {
    auto row = [W](auto* plane, int r) { return plane + static_cast<std::ptrdiff_t>(r) * W; };
    // Vertical detail V, then band 1 from it.
    std::int64_t* v = work;
    for (int r = 1; r < H - 1; ++r) {
        const std::int64_t *up = row(g, r - 1), *mid = row(g, r), *down = row(g, r + 1);
        std::int64_t* out = row(v, r);
        for (int j = 0; j < W; ++j) out[j] = up[j] + down[j] - 2 * mid[j];
    }
    for (int r = 0; r < H; ++r) {
        std::int64_t* out = row(b1, r);
        if (r == 0 || r == H - 1) {
            std::fill(out, out + W, 0);
            continue;
        }
        const std::int64_t* vr = row(v, r);
        EdgeCopiedRow(row(g, r), W, out, [vr](int j) { return FiveTaps(vr + j, 1) >> 3; });
    }
    // Vertical smoothing Lv (gain 8), then band 0 and the low band from it.
    std::int64_t* lv = work;
    for (int r = 0; r < H; ++r) {
        const std::int64_t* gr = row(g, r);
        std::int64_t* out = row(lv, r);
        if (r < 2 || r >= H - 2) {
            for (int j = 0; j < W; ++j) out[j] = 8 * gr[j];
        } else {
            for (int j = 0; j < W; ++j) out[j] = FiveTaps(gr + j, W);
        }
    }
    for (int r = 0; r < H; ++r) {
        const std::int64_t* lr = row(lv, r);
        std::int64_t* band = row(b0, r);
        band[0] = 0;
        for (int j = 1; j < W - 1; ++j) band[j] = (lr[j - 1] + lr[j + 1] - 2 * lr[j]) >> 3;
        band[W - 1] = 0;
        EdgeCopiedRow(row(g, r), W, row(ll, r), [lr](int j) { return FiveTaps(lr + j, 1) >> 6; });
    }
}

std::uint8_t Code(std::int64_t s, std::int64_t e) {
    const std::int64_t q = 900 * s * s;
    return static_cast<std::uint8_t>((s > 0 ? 4 : 0) + ((e >> 5) <= q) + ((e >> 7) <= q) +
                                     ((e >> 9) <= q));
}

// Codes one level: g holds the level image; the bands and contrast use the work buffers.
void CodeLevel(const std::int64_t* g, int W, int H, std::int64_t* const* buffers, UcharImage* out) {
    std::int64_t *b0 = buffers[0], *b1 = buffers[1], *ll = buffers[2], *s1 = buffers[3],
                 *s2 = buffers[4], *rows = buffers[6];
    const std::size_t n = static_cast<std::size_t>(W) * H;
    Decompose(g, W, H, s1, b0, b1, ll);
    // The local sums of the samples and of their squares over the contrast window.
    constexpr int h = kContrastWindow / 2;
    SumRows<false>(g, rows, W, H, h);
    SumColumns(rows, s1, W, H, h);
    SumRows<true>(g, rows, W, H, h);
    SumColumns(rows, s2, W, H, h);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t e = std::max(121 * s2[i] - s1[i] * s1[i], kContrastFloor);
        out->pixels[2 * i] = Code(b0[i], e);
        out->pixels[2 * i + 1] = Code(b1[i], e);
    }
}

}  // namespace

std::span<const std::uint8_t, 64> WaveletPairMap() {
    return std::span<const std::uint8_t, 64>(kPairMap);
}

bool SumRect(std::int64_t* values, std::int32_t width, std::int32_t height, std::int32_t win) {
    const std::size_t n = static_cast<std::size_t>(width) * height;
    std::int64_t* work = AllocValues(n);
    if (!work) {
        std::fputs("Error in SumRect: malloc error.\n", stderr);
        return false;
    }
    const int h = win / 2;
    SumRows<false>(values, work, width, height, h);
    SumColumns(work, values, width, height, h);
    KernelFree(work);
    return true;
}

bool SumRectSquares(const std::int64_t* values, std::int64_t* sums, std::int32_t width,
                    std::int32_t height, std::int32_t win) {
    const std::size_t n = static_cast<std::size_t>(width) * height;
    std::int64_t* work = AllocValues(n);
    if (!work) {
        std::fputs("Error in SumRect: malloc error.\n", stderr);
        return false;
    }
    SumRows<true>(values, work, width, height, win / 2);
    SumColumns(work, sums, width, height, win / 2);
    KernelFree(work);
    return true;
}

UcharPyramid* WaveletImage(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                           std::int32_t levels) {
    if (width <= 0 || height <= 0 || levels <= 0) return nullptr;
    const std::size_t n = static_cast<std::size_t>(width) * height;
    UcharPyramid* codes = KernelNewBlock<UcharPyramid>();
    UcharImage** images =
        codes ? static_cast<UcharImage**>(KernelAllocArray(levels, sizeof(UcharImage*))) : nullptr;
    // b0, b1, the low band, the two local sums, the level image and the row sums.
    std::int64_t* buffers[7] = {};
    bool ok = images != nullptr;
    for (auto& b : buffers) ok = ok && (b = AllocValues(n)) != nullptr;
    if (!ok) {
        Complain();
        for (auto* b : buffers) KernelFree(b);
        KernelFree(images);
        KernelFree(codes);
        return nullptr;
    }
    std::fill(images, images + levels, nullptr);
    *codes = {images, levels};
    std::int64_t* g = buffers[5];
    for (std::size_t i = 0; i < n; ++i) g[i] = pixels[i];
    int W = width, H = height;
    for (int k = 0; k < levels && ok; ++k) {
        images[k] = CreateUcharImage(W, H, 2);
        ok = images[k] != nullptr;
        if (ok) CodeLevel(g, W, H, buffers, images[k]);
        if (!ok || k + 1 == levels) break;
        // The next level image: the low band at every second row and column.
        const std::int64_t* ll = buffers[2];
        const int nextW = (W - 1) / 2 + 1, nextH = (H - 1) / 2 + 1;
        for (int r = 0; r < nextH; ++r)
            for (int j = 0; j < nextW; ++j)
                g[static_cast<std::ptrdiff_t>(r) * nextW + j] =
                    ll[static_cast<std::ptrdiff_t>(2 * r) * W + 2 * j];
        W = nextW;
        H = nextH;
    }
    for (auto* b : buffers) KernelFree(b);
    if (!ok) {
        FreeUcharPyramid(codes);
        return nullptr;
    }
    return codes;
}

namespace {

int PointClass(const UcharPyramid& codes, std::int32_t levelOffset, const WaveletPoint& p,
               std::int32_t x, std::int32_t y, std::int16_t quarterTurn) {
    const int shift = 3 - p.level;
    const UcharImage& im = *codes.levels[shift + levelOffset];
    const int W = im.width, H = im.height;
    const int mc = p.column + (x >> shift), mr = p.row + (y >> shift);
    int channel = p.channel, col = 0, row = 0, pc = 0, pr = 0, lastRow = 0;
    switch (quarterTurn) {
        case 0:
            col = mc, row = mr, pc = mc, pr = mr + 1, lastRow = H - 1;
            break;
        case 1:
            channel = 1 - channel, col = W - 1 - mr, row = mc, pc = W - 2 - mr, pr = mc;
            lastRow = W - 1;
            break;
        case 2:
            col = W - 1 - mc, row = H - 1 - mr, pc = col, pr = H - 2 - mr, lastRow = H - 1;
            break;
        default:
            channel = 1 - channel, col = mr, row = H - 1 - mc, pc = mr + 1, pr = row;
            lastRow = W - 1;
            break;
    }
    auto code = [&](int c, int r) {
        return im.pixels[(static_cast<std::ptrdiff_t>(r) * W + c) * 2 + channel];
    };
    const int point = code(col, row);
    const int partner = mr == lastRow ? 0 : code(pc, pr);
    return kPairMap[partner * 8 + point];
}

// What PointClass reads, as constants of the code image and quarter turn: the point's code lies
// at step (x >> shift) x acrossX + (y >> shift) x acrossY from the window (0, 0)'s, its partner
// a fixed step from it, and the partner is missing (code 0) on the window rows where the model
// row reaches the last row. The windows lie inside the image, as for PointClass.
class PointReach {
  public:
    PointReach(const UcharPyramid& codes, std::int32_t levelOffset, const WaveletPoint& p,
               std::int16_t quarterTurn)
        : m_shift(3 - p.level) {
        const UcharImage& im = *codes.levels[m_shift + levelOffset];
        const std::ptrdiff_t W = im.width, H = im.height;
        int channel = p.channel, col = 0, row = 0;
        std::ptrdiff_t lastRow = 0;
        switch (quarterTurn) {
            case 0:
                col = p.column, row = p.row, m_acrossX = 2, m_acrossY = 2 * W;
                m_partner = 2 * W, lastRow = H - 1;
                break;
            case 1:
                channel = 1 - channel, col = static_cast<int>(W - 1 - p.row), row = p.column;
                m_acrossX = 2 * W, m_acrossY = -2, m_partner = -2, lastRow = W - 1;
                break;
            case 2:
                col = static_cast<int>(W - 1 - p.column), row = static_cast<int>(H - 1 - p.row);
                m_acrossX = -2, m_acrossY = -2 * W, m_partner = -2 * W, lastRow = H - 1;
                break;
            default:
                channel = 1 - channel, col = p.row, row = static_cast<int>(H - 1 - p.column);
                m_acrossX = -2 * W, m_acrossY = 2, m_partner = 2, lastRow = W - 1;
                break;
        }
        m_origin = im.pixels + (row * W + col) * 2 + channel;
        m_lastWindowRow = lastRow - p.row;
    }

    int Class(int x, int y) const {
        const std::ptrdiff_t sx = x >> m_shift, sy = y >> m_shift;
        const std::uint8_t* at = m_origin + sx * m_acrossX + sy * m_acrossY;
        const int partner = sy == m_lastWindowRow ? 0 : at[m_partner];
        return kPairMap[partner * 8 + *at];
    }

  private:
    int m_shift;
    const std::uint8_t* m_origin = nullptr;
    std::ptrdiff_t m_acrossX = 0, m_acrossY = 0, m_partner = 0, m_lastWindowRow = 0;
};

}  // namespace

WaveletClasses WaveletFeatureClasses(const UcharPyramid& codes, std::int32_t levelOffset,
                                     const WaveletPairFeature& feature, std::int32_t x,
                                     std::int32_t y, std::int16_t quarterTurn) {
    return {PointClass(codes, levelOffset, feature.a, x, y, quarterTurn),
            PointClass(codes, levelOffset, feature.b, x, y, quarterTurn)};
}

bool ApplyFaceHistogram_WithRot90(FaceCandidateList* candidates, std::int32_t thresholdType,
                                  const UcharPyramid& codes, std::int32_t levelOffset,
                                  std::int16_t quarterTurn, const WaveletPairModel& model) {
    if (quarterTurn < 0 || quarterTurn > 3) {
        std::fputs("Error in ApplyFaceHistogram_WithRot90: invalid rotation.\n", stderr);
        return false;
    }
    std::size_t features = 0;
    int finalThreshold = 0;
    if (thresholdType == 0) {
        features = 800, finalThreshold = -14;
    } else if (thresholdType == 1) {
        features = 150, finalThreshold = -426;
    } else {
        std::fputs("Error in ApplyFaceHistogram_WithRot90: invalid threshold type.\n", stderr);
        return false;
    }
    features = std::min(features, model.size());
    auto keepIf = [candidates](auto stays) {
        std::int32_t kept = 0;
        for (std::int32_t w = 0; w < candidates->count; ++w) {
            if (!stays(w)) continue;
            candidates->x[kept] = candidates->x[w];
            candidates->y[kept] = candidates->y[w];
            candidates->score[kept] = candidates->score[w];
            ++kept;
        }
        candidates->count = kept;
    };
    for (std::size_t i = 0; i < features && candidates->count > 0; ++i) {
        const PointReach a(codes, levelOffset, model.records[i].a, quarterTurn);
        const PointReach b(codes, levelOffset, model.records[i].b, quarterTurn);
        const std::int16_t* table = model.tables[i].data();
        const int threshold = model.thresholds[i][thresholdType];
        keepIf([&](std::int32_t w) {
            const int x = candidates->x[w], y = candidates->y[w];
            const auto score = static_cast<std::int16_t>(candidates->score[w] +
                                                         table[16 * a.Class(x, y) + b.Class(x, y)]);
            candidates->score[w] = score;
            return score >= threshold;
        });
    }
    keepIf([&](std::int32_t w) { return candidates->score[w] >= finalThreshold; });
    return true;
}

}  // namespace qoro
