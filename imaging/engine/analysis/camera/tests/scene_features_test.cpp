/*
 * Tests the scene features: 23 quantities derived from each pixel's red, green and blue, each
 * summarised by 55 statistics of its histogram and its position in the image, which makes 1,265
 * numbers. Tiny images pin single rules by hand, and a plain second implementation supplies the
 * expected values for random images. Further tests compare the AVX2 path with the plain loops and
 * force allocations to fail. Two of the controls used, the forced failure and the plain-loops
 * switch, act beyond a single call, so they are reset directly after the call they are meant for.
 */
#include "camera/scene_features.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "kernel/loops/cpu_features.h"
#include "kernel/ops/kernel_memory.h"

namespace qoro {
namespace {

struct Image {
    int width, height;
    std::vector<std::uint8_t> rgb;
    Image(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) : width(w), height(h) {
        for (int i = 0; i < w * h; ++i) rgb.insert(rgb.end(), {r, g, b});
    }
    void Set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        // Widened before multiplying, so the offset is not computed in int.
        std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        p[0] = r;
        p[1] = g;
        p[2] = b;
    }
};

struct Result {
    // The -99 marks show whether a call wrote its outputs at all.
    std::int32_t code = -99;
    std::int32_t count = -99;
    std::int32_t status = -99;
    SceneFeatureVector features;
    // The features lie quantity after quantity, so statistic 21 of quantity 2 is at 2 x 55 + 21 =
    // 131.
    double At(int k, int m) const { return features[k * kSceneStatistics + m]; }
};

Result Compute(const Image& image) {
    Result r;
    // The features lie between 0 and 1, so -7 can only be an entry that was not written.
    r.features.fill(-7.0);
    r.code = DscComputeSceneFeatures(image.rgb.data(), image.width, image.height, &r.count,
                                     r.features, &r.status);
    return r;
}

TEST(DscComputeSceneFeatures, OnePixelGivesItsValueEverywhereAndNoSpread) {
    const Result r = Compute(Image(1, 1, 10, 200, 30));  // Y = 8000 >> 6 = 125
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.count, 1265);
    EXPECT_EQ(r.status, 0);
    const struct {
        // Quantity 3 is red scaled by the largest luminance: 10 x 255 / 125 = 20.4, cut to 20.
        // Quantity 18 scales the luminance itself and so reaches 255 at the brightest pixel.
        int k;
        double value;
    } blocks[] = {{0, 10.0}, {1, 200.0}, {2, 30.0}, {6, 125.0}, {18, 255.0}, {3, 20.0}};
    for (const auto& b : blocks) {
        for (int m = 0; m <= 20; ++m)
            EXPECT_DOUBLE_EQ(r.At(b.k, m), b.value / 255.0) << b.k << " " << m;
        EXPECT_DOUBLE_EQ(r.At(b.k, 21), b.value / 255.0) << b.k;
    }
    for (int k = 0; k < kSceneQuantities; ++k) {
        // Statistics 22 to 31 are differences between upper and lower percentiles, 0 when all
        // pixels agree. Statistics 32 to 52 are offsets from the mean, stored so that 0.5 stands
        // for no offset.
        for (int m = 22; m <= 31; ++m) EXPECT_EQ(r.At(k, m), 0.0) << k << " " << m;
        for (int m = 32; m <= 52; ++m) EXPECT_DOUBLE_EQ(r.At(k, m), 0.5) << k << " " << m;
    }
}

TEST(DscComputeSceneFeatures, AUniformImageHasNoSpreadNoOffsetAndAFlatCentre) {
    const Result r = Compute(Image(5, 4, 60, 90, 120));
    ASSERT_EQ(r.code, 0);
    for (int k = 0; k < kSceneQuantities; ++k) {
        for (int m = 22; m <= 31; ++m) EXPECT_EQ(r.At(k, m), 0.0) << k << " " << m;
        for (int m = 32; m <= 52; ++m) EXPECT_DOUBLE_EQ(r.At(k, m), 0.5) << k << " " << m;
        // Statistic 53 measures how far the weight of the values lies off the middle, and 54
        // compares a centre-weighted mean with the plain one, where 128 means equal.
        EXPECT_EQ(r.At(k, 53), 0.0) << k;
        EXPECT_DOUBLE_EQ(r.At(k, 54), 128.0 / 255.0) << k;
    }
}

TEST(DscComputeSceneFeatures, ABlackImageGoesOnWithLargestLuminanceOne) {
    Image image(3, 2, 3, 0, 0);  // 19 x 3 = 57 < 64: Y = 0 everywhere
    image.Set(1, 1, 0, 0, 0);
    const Result r = Compute(image);
    ASSERT_EQ(r.code, 0);
    // The status reports the black image, yet the call succeeds. A largest luminance of 1 stands
    // in for 0 as divisor, so red 3 becomes 765 and is held at 255.
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.count, 1265);
    EXPECT_EQ(r.At(3, 20), 1.0) << "R x 255 / 1.0 lands in bin 255";
    EXPECT_EQ(r.At(3, 0), 0.0) << "the black pixel";
    EXPECT_EQ(r.At(18, 20), 0.0);
    EXPECT_EQ(r.At(10, 20), 0.0) << "chroma per luminance is 0 where Y = 0";
}

TEST(DscComputeSceneFeatures, HueClosenessPeaksAtTheReferenceAndIsZeroForGrey) {
    const Result skin = Compute(Image(1, 1, 200, 0, 200));  // Y 81, a = b = 119: hue 45
    ASSERT_EQ(skin.code, 0);
    EXPECT_EQ(skin.At(16, 0), 1.0) << "bin 255 of the 45 degree quantity";
    const Result grey = Compute(Image(2, 2, 77, 77, 77));
    // A grey pixel has no hue, so the six hue quantities are set to 0 instead of taking the angle
    // of a zero vector.
    for (int k = 12; k <= 17; ++k) EXPECT_EQ(grey.At(k, 20), 0.0) << "bin 0 of quantity " << k;
    // The distance is taken the short way round, 2 degrees and not 358, and (2 / 30)^2 = 4 / 900.
    EXPECT_DOUBLE_EQ(HueCloseness(179.0, -179.0, 30.0), std::exp(-4.0 / 900.0)) << "across 180";
    // A width of 0 cannot be divided by; it leaves 1 for an exact match and 0 otherwise.
    EXPECT_EQ(HueCloseness(10.0, 10.0, 0.0), 1.0);
    EXPECT_EQ(HueCloseness(10.0, 11.0, 0.0), 0.0);
}

TEST(DscComputeSceneFeatures, ComparesPercentileCountsAsRealNumbers) {
    Image image(1, 30, 100, 100, 100);
    image.Set(0, 0, 10, 100, 100);
    const Result r = Compute(image);
    // 5 % of 30 pixels is 1.5: one pixel at 10 is not enough.
    EXPECT_DOUBLE_EQ(r.At(0, 1), 100.0 / 255.0);
    // The minimum is simply the first occupied bin, so one pixel is enough for it.
    EXPECT_DOUBLE_EQ(r.At(0, 0), 10.0 / 255.0);
}

// The features with the request-th allocation failing; the call holds nothing after.
Result ComputeFailing(const Image& image, int request) {
    const long live = KernelLiveAllocations();
    KernelFailAllocationAfter(request);
    Result r = Compute(image);
    // Disarmed before the check below, so the failure cannot carry over into a later call.
    KernelFailAllocationAfter(0);
    EXPECT_EQ(KernelLiveAllocations(), live) << "request " << request;
    return r;
}

TEST(DscComputeSceneFeatures, FailingWorkMemoryWritesNothingAndHoldsNothing) {
    const Image image(4, 3, 1, 2, 3);
    // These four requests are indispensable; the later ones, tried in the last test, are not.
    for (int request = 1; request <= 4; ++request) {
        const Result r = ComputeFailing(image, request);
        EXPECT_EQ(r.code, 2) << "request " << request;
        EXPECT_EQ(r.count, -99) << "request " << request;
        EXPECT_EQ(r.status, -99) << "request " << request;
        EXPECT_TRUE(
            std::all_of(r.features.begin(), r.features.end(), [](double v) { return v == -7.0; }));
    }
}

// A plain restatement of the definitions, quantity by quantity, to compare a random image with.
int Clamp255(double v) {
    // Cut towards zero first, then limited while still a double, because converting a double
    // outside the range of int is undefined.
    const double t = std::trunc(v);
    return t > 255 ? 255 : (t <= 0 ? 0 : static_cast<int>(t));
}

int OracleValue(int k, int r, int g, int b, double ymax) {
    // The weights add up to 64, so a grey pixel's luminance equals its byte exactly and both
    // colour differences are 0.
    const int y = (19 * r + 38 * g + 7 * b) >> 6;
    const int a = r - y;
    const int bb = b - y;
    const double c = std::sqrt(static_cast<double>(a * a + bb * bb));
    // Reference hues in degrees for quantities 12 to 17, in that order.
    const double refs[6] = {113.2, 225.0, 353.0, 293.2, 45.0, 173.0};
    switch (k) {
        case 0:
            return r;
        case 1:
            return g;
        case 2:
            return b;
        case 3:
            // The product is an integer, but ymax is a double, so the fraction survives until the
            // value is cut.
            return Clamp255(r * 255 / ymax);
        case 4:
            return Clamp255(g * 255 / ymax);
        case 5:
            return Clamp255(b * 255 / ymax);
        case 6:
            return y;
        case 7:
            // Colour differences can be negative; 128 moves zero to the middle of the byte range.
            return Clamp255(a + 128);
        case 8:
            return Clamp255(bb + 128);
        case 9:
            return Clamp255(c);
        case 10:
            return y == 0 ? 0 : Clamp255(c / (y / 100.0));
        case 11:
            return Clamp255(c * (y / 100.0));
        case 18:
            return Clamp255(y * 255 / ymax);
        case 19:
            return Clamp255(a * 255 / ymax + 128);
        case 20:
            return Clamp255(bb * 255 / ymax + 128);
        case 21:
            return Clamp255(c * 255 / ymax);
        case 22:
            return Clamp255((c * 255 / ymax) * (y / 100.0 * 255 / ymax));
        default: {
            // Needed because atan2(0, 0) would give hue 0, only 7 degrees from the reference 353,
            // and put a grey pixel at about 241 instead of 0.
            if (a == 0 && bb == 0) return 0;
            const double h =
                std::atan2(static_cast<double>(a), static_cast<double>(bb)) * 180.0 / 3.14159265;
            // The angle runs from -180 to 180 while the references go up to 353, so this relies on
            // the closeness wrapping round the circle.
            return Clamp255(255.0 * HueCloseness(h, refs[k - 12], 30.0));
        }
    }
}

std::vector<double> OracleFeatures(const Image& im) {
    const int w = im.width, h = im.height;
    const double n = static_cast<double>(w) * h;
    double ymax = 0;
    for (int i = 0; i < w * h; ++i) {
        const auto* p = &im.rgb[i * 3];
        ymax = std::max(ymax, static_cast<double>((19 * p[0] + 38 * p[1] + 7 * p[2]) >> 6));
    }
    if (ymax == 0) ymax = 1.0;
    std::vector<double> out;
    for (int k = 0; k < 23; ++k) {
        std::vector<double> hist(256, 0.0);
        double hx = 0, hy = 0, hw = 0, sw = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const auto* p = &im.rgb[(y * w + x) * 3];
                const int v = OracleValue(k, p[0], p[1], p[2], ymax);
                // Distance to the nearer edge, counted from 1, in both directions: a row of five
                // pixels has the factors 1, 2, 3, 2, 1, so the middle weighs most.
                const double weight = std::min(w - x, x + 1) * 1.0 * std::min(h - y, y + 1);
                hist[v] += 1;
                hx += v * (x + 1.0);
                hy += v * (y + 1.0);
                hw += weight * v;
                sw += weight;
            }
        // Returns the lowest value at which the running count reaches the share. The share stays a
        // real number, as in 1 x 30 / 20 = 1.5.
        auto point = [&](double share) {
            double c = 0;
            for (int i = 0; i < 256; ++i)
                if ((c += hist[i]) >= share) return i / 255.0;
            return 1.0;
        };
        double s[55];
        // Ends only because the image has at least one pixel and thus one occupied bin.
        int first = 0;
        while (hist[first] == 0) ++first;
        s[0] = first / 255.0;
        for (int m = 1; m <= 19; ++m) s[m] = point(m * n / 20);
        s[20] = point(n);
        double sum = 0;
        for (int i = 0; i < 256; ++i) sum += i * hist[i];
        const double mean = sum / n;
        s[21] = mean / 255.0;
        // Spread between mirrored percentiles, from maximum minus minimum at j = 0 to the 55 %
        // point minus the 45 % point at j = 9.
        for (int j = 0; j <= 9; ++j) s[22 + j] = s[20 - j] - s[j];
        for (int j = 0; j <= 20; ++j) s[32 + j] = (s[j] - s[21]) / 2 + 0.5;
        // For equal values v the sum hx is v x n x (w + 1) / 2, so the quotient is v and the
        // offset from the mean 0. Values heavier on the right or at the bottom raise it.
        const double d = std::max(std::fabs(hx / (n * (w + 1) / 2) - mean),
                                  std::fabs(hy / (n * (h + 1) / 2) - mean));
        s[53] = std::clamp(4 * d, 0.0, 255.0) / 255.0;
        s[54] = std::clamp(2 * (hw / sw - mean) + 128, 0.0, 255.0) / 255.0;
        out.insert(out.end(), s, s + 55);
    }
    return out;
}

// Random images: a small one, one of a few colours repeated all over (whose hue bins are looked
// up far more often than worked out), and one with tens of thousands of colour pairs.
TEST(DscComputeSceneFeatures, MatchesAPlainStatementOfTheRulesOnARandomImage) {
    const struct {
        const char* name;
        int width, height, colours;  // colours 0: every byte random
    } cases[] = {{"random", 37, 23, 0}, {"few colours", 64, 48, 40}, {"many pairs", 400, 300, 0}};
    for (const auto& c : cases) {
        // The generator's output is fixed by the standard and used without a distribution, so the
        // images are the same on each platform.
        std::mt19937 random(20261216);
        Image image(c.width, c.height, 0, 0, 0);
        if (c.colours == 0) {
            for (auto& byte : image.rgb) byte = static_cast<std::uint8_t>(random() % 256);
        } else {
            std::vector<std::uint8_t> palette(3 * c.colours);
            for (auto& byte : palette) byte = static_cast<std::uint8_t>(random() % 256);
            for (std::size_t i = 0; i < image.rgb.size(); i += 3) {
                const std::size_t colour = 3 * (random() % c.colours);
                std::copy_n(palette.begin() + colour, 3, image.rgb.begin() + i);
            }
        }
        const Result r = Compute(image);
        ASSERT_EQ(r.code, 0) << c.name;
        const auto expected = OracleFeatures(image);
        for (int i = 0; i < kSceneFeatureCount; ++i) {
            // Tight enough to catch one pixel in a wrong bin: among 120,000 pixels, a shift by one
            // bin moves the mean by 1 / (255 x 120,000), about 3e-8.
            ASSERT_NEAR(r.features[i], expected[i], 1e-12)
                << c.name << ": quantity " << i / 55 << " statistic " << i % 55;
        }
    }
}

// Where the AVX2 loops run the sums are taken row by row in integers; every feature is the
// pixel-by-pixel pass's to the bit: one pixel, a row, a column, odd sides, a black and a grey
// image, saturated colours (colour differences at their ends), noise with tens of thousands of
// colour pairs, and sides near the widest row summed so.
TEST(DscComputeSceneFeatures, RowWiseSumsGiveThePixelByPixelFeaturesBitForBit) {
    // Without AVX2 both runs would take the same loops and the comparison would prove nothing.
    if (!HasKernelAVX2()) GTEST_SKIP() << "the processor runs no AVX2 loops";
    enum class Fill { Noise, Black, Grey, Saturated };
    const struct {
        const char* name;
        int width, height;
        Fill fill;
    } cases[] = {{"one pixel", 1, 1, Fill::Noise},
                 {"a row", 9, 1, Fill::Noise},
                 {"a column", 1, 13, Fill::Noise},
                 {"odd sides", 37, 23, Fill::Noise},
                 {"analysis image", 206, 154, Fill::Noise},
                 {"black", 17, 9, Fill::Black},
                 {"grey", 16, 10, Fill::Grey},
                 {"saturated", 33, 31, Fill::Saturated},
                 {"many pairs", 400, 300, Fill::Noise},
                 {"widest row", 4000, 3, Fill::Noise},
                 {"wider row", 4001, 2, Fill::Noise}};
    for (const auto& c : cases) {
        std::mt19937 random(7);
        Image image(c.width, c.height, 0, 0, 0);
        for (std::size_t i = 0; i < image.rgb.size(); ++i) {
            const auto v = static_cast<std::uint8_t>(random() % 256);
            switch (c.fill) {
                case Fill::Noise:
                    image.rgb[i] = v;
                    break;
                case Fill::Black:
                    break;
                case Fill::Grey:
                    image.rgb[i] = 128;
                    break;
                case Fill::Saturated:
                    image.rgb[i] = v < 128 ? 0 : 255;
                    break;
            }
        }
        SetKernelPlainLoopsOnly(true);
        const Result plain = Compute(image);
        // The switch outlives the call, so it must be turned back before the second run; otherwise
        // that run and later tests would use the plain loops too.
        SetKernelPlainLoopsOnly(false);
        const Result rows = Compute(image);
        ASSERT_EQ(plain.code, 0) << c.name;
        EXPECT_EQ(rows.code, plain.code) << c.name;
        EXPECT_EQ(rows.count, plain.count) << c.name;
        EXPECT_EQ(rows.status, plain.status) << c.name;
        for (int i = 0; i < kSceneFeatureCount; ++i) {
            // Comparing bit patterns also tells 0.0 from -0.0, which == would not.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(rows.features[i]),
                      std::bit_cast<std::uint64_t>(plain.features[i]))
                << c.name << ": quantity " << i / 55 << " statistic " << i % 55;
        }
    }
    // Without memory for the rows (requests 5 to 7; the hue bins' table is the thread's own and
    // not asked of the kernel's allocator) the same features come out, the sums then taken
    // pixel by pixel.
    Image image(31, 17, 0, 0, 0);
    std::mt19937 random(8);
    for (auto& byte : image.rgb) byte = static_cast<std::uint8_t>(random() % 256);
    const Result expected = Compute(image);
    for (int request = 5; request <= 7; ++request) {
        const Result r = ComputeFailing(image, request);
        // The failed request is absorbed: the call reports success and not code 2, since the rows'
        // memory is needed only for speed.
        ASSERT_EQ(r.code, 0) << "request " << request;
        EXPECT_EQ(r.status, expected.status) << "request " << request;
        EXPECT_TRUE(std::equal(r.features.begin(), r.features.end(), expected.features.begin(),
                               [](double a, double b) {
                                   return std::bit_cast<std::uint64_t>(a) ==
                                          std::bit_cast<std::uint64_t>(b);
                               }))
            << "request " << request;
    }
}

}  // namespace
}  // namespace qoro
