// The resampling kernels against a per-pixel oracle of their integer formulas, written here
// without the kernels' shared passes and tap tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "dib_fixture.h"

namespace curveimage::test {
namespace {

// --- The oracle. ---

struct OracleInput {
    // Only a reference is kept, so the picture has to outlive this object.
    const Picture& pic;
    DibRect rect;
    // Rectangle pixel (x, y), channel c; outside the rectangle its edge repeats.
    int at(int x, int y, int c) const {
        // Clamping comes before the rectangle's offset is added, so picture pixels just outside
        // the rectangle never blend in. Width and height must be at least 1.
        x = std::clamp(x, 0, rect.width - 1);
        y = std::clamp(y, 0, rect.height - 1);
        return pic.at(rect.x0 + x, rect.y0 + y, c);
    }
};

int clampToByte(int64_t v) {
    return int(std::clamp<int64_t>(v, 0, 255));
}

// One linear tap: position P over 2W, the first of the two inputs held below limit - 1.
int linearAt(int64_t P, int limit, int W, const std::function<int(int)>& input) {
    const int64_t w2 = 2 * int64_t(W);
    int64_t t = P / w2;
    // For a limit of 1 this gives t = -1. Both inputs then clamp to the single pixel, and the
    // weights' constant sum returns its value unchanged.
    if (t >= limit - 1) t = limit - 2;
    const int64_t a = P - w2 * t;
    const int64_t b = w2 * (t + 1) - P;
    // Adding W, half the divisor, rounds to the nearest value.
    return clampToByte((b * input(int(t)) + a * input(int(t) + 1) + W) / w2);
}

// The horizontal tap is nested in the vertical one and returns a rounded, clamped byte, just as
// the kernel's intermediate image stores it. Keeping more precision between the two would change
// some results.
Picture oracleLinear(const OracleInput& in, int W, int H, bool nearCentres) {
    const int S = in.rect.width, R = in.rect.height;
    Picture out{W, H, std::vector<uint8_t>(size_t(W) * size_t(H) * 3)};
    // Rows use S and W too, not R and H, so both directions step by the horizontal factor.
    // Subtracting W shifts the position back by half a source pixel.
    auto position = [&](int j) { return int64_t(S) * (2 * j + 1) - (nearCentres ? W : 0); };
    for (int i = 0; i < H; ++i)
        for (int j = 0; j < W; ++j)
            for (int c = 0; c < 3; ++c)
                out.bgr[(size_t(i) * size_t(W) + size_t(j)) * 3 + size_t(c)] =
                    uint8_t(linearAt(position(i), R, W, [&](int row) {
                        return linearAt(position(j), S, W, [&](int x) { return in.at(x, row, c); });
                    }));
    return out;
}

// The length of w is also the footprint's length, which sets where the next one starts.
struct Foot {
    int start = 0;  // first source pixel of the footprint
    std::vector<int64_t> w;
};

// Tent column j: e(j) = (2S(j + 1) - W) div 2W; the footprint begins behind e(j - 1), and its
// pixels' centres lie at 2W k.
Foot tentFoot(int j, int S, int W) {
    // S = 5 and W = 2 give e(0) = 2 and e(1) = 4, so the footprints cover pixels 0 to 2 and 3 to
    // 4. The value -1 before the first column makes it start at pixel 0.
    auto e = [&](int k) { return k < 0 ? -1 : (2 * int64_t(S) * (k + 1) - W) / (2 * int64_t(W)); };
    Foot f;
    f.start = int(e(j - 1) + 1);
    const int n = int(e(j) - e(j - 1));
    // Valid only for tent factors, where n is 2 or 3 and the total is not zero; the branches below
    // rely on both. For S = 5, W = 2 and column 0, K = 8 and P = 3, so the distances 3, 1 and 5
    // leave 5, 7 and 3.
    const int64_t K = 4 * int64_t(S) - 6 * int64_t(W);
    const int64_t P = int64_t(S) * (2 * j + 1) - W;
    const int64_t G = 2 * int64_t(W) * f.start;
    std::vector<int64_t> a;
    for (int k = 0; k < n; ++k) a.push_back(K - std::llabs(P - (G + 2 * int64_t(W) * k)));
    int64_t total = 0;
    for (int64_t v : a) total += v;
    // Truncation can leave the weights short of 65536. The larger one takes the rest, or the
    // second on a tie: 7 and 5 of 12 give 38229 and 27306, and the first becomes 38230.
    if (n == 2) {
        int64_t w0 = a[0] * 65536 / total, w1 = a[1] * 65536 / total;
        (w1 < w0 ? w0 : w1) += 65536 - w0 - w1;
        f.w = {w0, w1};
    } else {
        // With three pixels the middle weight absorbs the rest: 5, 7 and 3 of 15 become 21845,
        // 30584 and 13107.
        const int64_t w0 = a[0] * 65536 / total, w2 = a[2] * 65536 / total;
        f.w = {w0, 65536 - w0 - w2, w2};
    }
    return f;
}

// Area column j: n(j) from the footprint's centre and half-width in single-precision scale.
int areaLength(int j, int S, int W) {
    // The scale must pass through float as in the kernel, since a tiny difference can move a bound
    // across an integer and change the length. S = 10 and W = 3 give lengths 3, 4 and 3.
    const float r = float(double(W) / S);
    const double h = 0.5 / r;
    const double c = (j + 0.5) / r - 0.5;
    return int(std::trunc(c + h)) - int(std::trunc(c - h + 1)) + 1;
}

Foot areaFoot(int j, int S, int W) {
    Foot f;
    // The start is the sum of the earlier lengths, not a position computed from the centre,
    // because the kernel's cursor simply runs on.
    for (int k = 0; k < j; ++k) f.start += areaLength(k, S, W);
    const int n = areaLength(j, S, W);
    // Equal weights are truncated, so they may sum to slightly less than 65536: eleven times 5957
    // is 65527.
    for (int l = 0; l < n; ++l)
        f.w.push_back(n <= AreaTapRowLimit ? AreaTapWeights[size_t(n - 1)][size_t(l)] : 65536 / n);
    return f;
}

Picture oracleFootprints(const OracleInput& in, int W, int H, bool tent) {
    const int S = in.rect.width, R = in.rect.height;
    auto foot = [&](int j) { return tent ? tentFoot(j, S, W) : areaFoot(j, S, W); };
    // Each output row's first intermediate row and its column pattern.
    std::vector<int> first(static_cast<size_t>(H));
    int f = 0;
    for (int i = 0; i < H; ++i) {
        first[size_t(i)] = f;
        // Rows borrow the columns' footprints in turn, starting again at column 0 after W rows.
        f += int(foot(i % W).w.size());
        // R - 3 is the last start from which three rows fit. With R = 10 and lengths of 3, the
        // starts run 0, 3, 6 and then 7 instead of 9. For R below 3 the start turns negative, and
        // the clamp on y covers that.
        if (tent && f >= R - 2) f = R - 3;
    }
    auto horizontal = [&](int y, int j, int c) {
        const Foot ft = foot(j);
        int64_t sum = 0;
        for (size_t l = 0; l < ft.w.size(); ++l) sum += ft.w[l] * in.at(ft.start + int(l), y, c);
        // The weights are in 1/65536 units, so 32768 adds one half before the shift. Rounding to a
        // byte here matters, because the vertical sum works on bytes.
        return clampToByte((sum + 32768) >> 16);
    };
    Picture out{W, H, std::vector<uint8_t>(size_t(W) * size_t(H) * 3)};
    for (int i = 0; i < H; ++i) {
        const Foot rows = foot(i % W);
        for (int j = 0; j < W; ++j)
            for (int c = 0; c < 3; ++c) {
                int64_t sum = 0;
                for (size_t l = 0; l < rows.w.size(); ++l) {
                    const int y = std::clamp(first[size_t(i)] + int(l), 0, R - 1);
                    sum += rows.w[l] * horizontal(y, j, c);
                }
                out.bgr[(size_t(i) * size_t(W) + size_t(j)) * 3 + size_t(c)] =
                    uint8_t(clampToByte((sum + 32768) >> 16));
            }
    }
    return out;
}

// The caller names the kernel, so a kernel can also be checked at sizes for which the factor would
// choose another.
Picture oracle(ResampleKernel kernel, const OracleInput& in, int W, int H) {
    switch (kernel) {
        case ResampleKernel::Enlarge:
            return oracleLinear(in, W, H, false);
        case ResampleKernel::Near:
            return oracleLinear(in, W, H, true);
        case ResampleKernel::Tent:
            return oracleFootprints(in, W, H, true);
        case ResampleKernel::Area:
            break;
    }
    return oracleFootprints(in, W, H, false);
}

// --- Running the kernels on a picture. ---

struct Resampled {
    HeapDib dib;
    Picture picture;
};

// By default the factor picks the kernel; passing one forces it. The source block is freed on
// return, which is fine because the result holds its own copy of the header and its own rows. On
// failure the picture stays empty.
Resampled resample(const Picture& source, const DibRect& rect, int W, int H,
                   HeapDib (*kernel)(int, int, const DibRect&, const BITMAPINFOHEADER*,
                                     const uint8_t*) = ResampleDib) {
    BlockGuard block{makeDib(source)};
    auto* bytes = static_cast<const uint8_t*>(GlobalLock(block.block));
    Resampled r;
    r.dib = kernel(W, H, rect, reinterpret_cast<const BITMAPINFOHEADER*>(bytes), bytes + 40);
    GlobalUnlock(block.block);
    if (r.dib) r.picture = pictureOf(r.dib.bytes.get());
    return r;
}

// The lower bound is one third rounded to single precision, about 0.333333343 and so slightly
// above the true third. That is why 100/300 goes to Area, while 1000001/3000000, about
// 0.333333667, is still Tent.
TEST(Resample, TheFactorChoosesTheKernel) {
    struct Case {
        const char* name;
        int W, S;
        ResampleKernel kernel;
    } cases[] = {
        {"above 1", 301, 300, ResampleKernel::Enlarge},
        {"exactly 1", 300, 300, ResampleKernel::Near},
        {"just above 0.5", 151, 300, ResampleKernel::Near},
        {"exactly 0.5", 150, 300, ResampleKernel::Tent},
        {"just above one third in single precision", 1000001, 3000000, ResampleKernel::Tent},
        {"exactly one third", 100, 300, ResampleKernel::Area},
        {"just below the single-precision third", 33333333, 100000000, ResampleKernel::Area},
        {"far below", 10, 300, ResampleKernel::Area},
    };
    for (const Case& c : cases) EXPECT_EQ(ChooseResampleKernel(c.W, c.S), c.kernel) << c.name;
}

TEST(Resample, AFactorOfOneCopiesTheRectangle) {
    const Picture source = patternPicture(13, 9, 5);
    // W equals S, so the Near kernel puts the whole weight on one pixel in both passes and no
    // rounding can alter a byte.
    const Resampled r = resample(source, {2, 3, 8, 5}, 8, 5);
    ASSERT_TRUE(r.dib);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 8; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(r.picture.at(x, y, c), source.at(2 + x, 3 + y, c));
    const BITMAPINFOHEADER* h = r.dib.header();
    EXPECT_EQ(h->biWidth, 8);
    EXPECT_EQ(h->biHeight, 5);
    EXPECT_EQ(h->biSizeImage, 24u * 5u);
    EXPECT_EQ(r.dib.size, 40u + 24u * 5u);
}

// The weights are spelled out again because the oracle reads the same table as the kernel, so a
// wrong entry would go unnoticed in the comparisons.
TEST(AreaTapWeights, HoldTheFootprintWeights) {
    const std::vector<std::vector<int32_t>> rows = {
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
    };
    for (size_t n = 0; n < rows.size(); ++n)
        for (size_t k = 0; k < 10; ++k)
            EXPECT_EQ(AreaTapWeights[n][k], k < rows[n].size() ? rows[n][k] : 0) << n << "," << k;
}

// Random rectangles of every kernel's range against the oracle, byte for byte.
TEST(Resample, EveryKernelMatchesTheOracleOnRandomSizes) {
    struct Range {
        ResampleKernel kernel;
        double low, high;  // factor range (low excluded)
    } ranges[] = {
        {ResampleKernel::Enlarge, 1.0, 3.0},
        {ResampleKernel::Near, 0.5, 1.0},
        {ResampleKernel::Tent, 1.0 / 3, 0.5},
        {ResampleKernel::Area, 0.04, 1.0 / 3},
    };
    // The fixed seed gives the same sizes on every run, so a failure can be repeated.
    uint32_t seed = 99;
    auto next = [&](int n) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % uint32_t(n));
    };
    for (const Range& range : ranges) {
        int checked = 0;
        for (int round = 0; round < 12; ++round) {
            // At least three rows keep the tent's held-back start from going negative here.
            const int S = 3 + next(60);
            const int R = 3 + next(40);
            int W = int(
                std::lround(S * (range.low + (range.high - range.low) * (1 + next(98)) / 100.0)));
            W = std::max(W, 1);
            // Rounding W can push the factor out of the range: S = 3 with a wanted factor of 1.02
            // gives W = 3, a factor of exactly 1, which belongs to Near.
            if (ChooseResampleKernel(W, S) != range.kernel) continue;
            // The height follows the horizontal factor, since that is what the vertical pass steps
            // by.
            const int H = std::max(1, int(std::lround(double(R) * W / S)));
            const Picture source = patternPicture(S + 5, R + 4, unsigned(round + 17));
            // The offsets reach at most 5 and 4, exactly the margin added to the source, so the
            // rectangle always fits.
            const DibRect rect{next(6), next(5), S, R};
            SCOPED_TRACE(testing::Message() << "S " << S << " R " << R << " W " << W << " H " << H
                                            << " at " << rect.x0 << "," << rect.y0);
            const Resampled r = resample(source, rect, W, H);
            ASSERT_TRUE(r.dib);
            EXPECT_TRUE(r.picture == oracle(range.kernel, {source, rect}, W, H));
            ++checked;
        }
        // Guards against the skips above quietly emptying the test.
        EXPECT_GE(checked, 8) << "sizes of kernel " << int(range.kernel);
    }
}

TEST(ResampleArea, FootprintRowsPastTheBottomRepeatTheLastRow) {
    // S 10, W 3: footprints 3, 4, 3; four output rows need 13 of the 10 rows.
    Picture source{10, 10, std::vector<uint8_t>(300, 40)};
    for (int x = 0; x < 10; ++x)
        for (int c = 0; c < 3; ++c) source.bgr[size_t((9 * 10 + x) * 3 + c)] = 200;
    // The output rows start at rows 0, 3, 7 and 10. The last one wants rows 10 to 12, which all
    // clamp to row 9, and its weights sum to 65536, so it comes out as exactly 200.
    const Resampled r = resample(source, {0, 0, 10, 10}, 3, 4, ResampleArea);
    ASSERT_TRUE(r.dib);
    for (int x = 0; x < 3; ++x) EXPECT_EQ(r.picture.at(x, 3, 0), 200) << x;
    EXPECT_TRUE(r.picture == oracle(ResampleKernel::Area, {source, {0, 0, 10, 10}}, 3, 4));
}

// Rectangles smaller than a kernel reads repeat their edge pixel.
TEST(Resample, TinyRectanglesRepeatTheirEdge) {
    // The kernels are called directly, and kind names the matching oracle, because the factor need
    // not lead to the kernel under test.
    struct Case {
        const char* name;
        HeapDib (*kernel)(int, int, const DibRect&, const BITMAPINFOHEADER*, const uint8_t*);
        ResampleKernel kind;
        DibRect rect;
        int W, H;
    } cases[] = {
        {"one pixel enlarged", ResampleEnlarge, ResampleKernel::Enlarge, {1, 1, 1, 1}, 4, 3},
        {"one column enlarged", ResampleEnlarge, ResampleKernel::Enlarge, {0, 0, 1, 3}, 2, 6},
        {"one row, near", ResampleNear, ResampleKernel::Near, {0, 1, 4, 1}, 3, 1},
        {"one pixel, near", ResampleNear, ResampleKernel::Near, {2, 0, 1, 1}, 1, 1},
        {"two rows, tent", ResampleTent, ResampleKernel::Tent, {0, 0, 8, 2}, 4, 1},
        {"one row, tent", ResampleTent, ResampleKernel::Tent, {0, 2, 10, 1}, 4, 1},
    };
    const Picture source = patternPicture(10, 4, 23);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Resampled r = resample(source, c.rect, c.W, c.H, c.kernel);
        ASSERT_TRUE(r.dib);
        EXPECT_TRUE(r.picture == oracle(c.kind, {source, c.rect}, c.W, c.H));
    }
    // A single pixel stays its own colour whatever the kernel makes of it.
    const Resampled one = resample(source, {1, 1, 1, 1}, 4, 3, ResampleEnlarge);
    // In column 0 the weights are -1 and 9 over 8, both on the same pixel, so extrapolation
    // cancels out and the colour stays exact.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(one.picture.at(x, y, c), source.at(1, 1, c));
}

}  // namespace
}  // namespace curveimage::test
