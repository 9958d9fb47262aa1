#include "face/wavelet_cascade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace qoro {
namespace {

// Box sums by their definition: every tap of the win x win box added, each index limited to
// the plane, so the samples beyond an edge are the edge samples.
std::vector<std::int64_t> TapByTapSums(const std::vector<std::int64_t>& v, int width, int height,
                                       int win) {
    std::vector<std::int64_t> sums(v.size());
    const int h = win / 2;
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            std::int64_t sum = 0;
            for (int dy = -h; dy <= h; ++dy)
                for (int dx = -h; dx <= h; ++dx)
                    sum += v[std::clamp(r + dy, 0, height - 1) * width +
                             std::clamp(c + dx, 0, width - 1)];
            sums[r * width + c] = sum;
        }
    return sums;
}

// The running sums equal the tap-by-tap sums on planes narrower, shorter and wider than the
// window, where edge samples count several times over.
TEST(SumRect, EqualsEveryTapAddedWithTheEdgeSamplesRepeated) {
    const struct {
        const char* name;
        int width, height, win;
    } cases[] = {{"one pixel", 1, 1, 11},
                 {"one row", 23, 1, 11},
                 {"one column", 1, 17, 11},
                 {"narrower than the window", 4, 30, 11},
                 {"between half the window and the window", 8, 3, 11},
                 {"exactly the window", 11, 11, 11},
                 {"wider than the window", 44, 37, 11},
                 {"a window of 3", 9, 6, 3},
                 {"a window of 1", 5, 4, 1}};
    std::mt19937 rng(3);
    std::uniform_int_distribution<std::int64_t> sample(-300, 70000);
    for (const auto& c : cases) {
        std::vector<std::int64_t> values(static_cast<std::size_t>(c.width) * c.height);
        for (auto& v : values) v = sample(rng);
        std::vector<std::int64_t> sums = values, squares(values.size());
        ASSERT_TRUE(SumRect(sums.data(), c.width, c.height, c.win)) << c.name;
        EXPECT_EQ(sums, TapByTapSums(values, c.width, c.height, c.win)) << c.name;
        ASSERT_TRUE(SumRectSquares(values.data(), squares.data(), c.width, c.height, c.win));
        std::vector<std::int64_t> squared(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) squared[i] = values[i] * values[i];
        EXPECT_EQ(squares, TapByTapSums(squared, c.width, c.height, c.win)) << c.name;
    }
}

TEST(WaveletImage, LevelSizesAndAFlatPatchCodesZeroEverywhere) {
    const struct {
        int side;
        int levels[3];
    } cases[] = {{44, {44, 22, 11}}, {37, {37, 19, 10}}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> flat(c.side * c.side, 120);
        UcharPyramid* codes = WaveletImage(flat.data(), c.side, c.side, 3);
        ASSERT_NE(codes, nullptr);
        for (int k = 0; k < 3; ++k) {
            const UcharImage& level = *codes->levels[k];
            EXPECT_EQ(level.width, c.levels[k]) << c.side << " level " << k;
            EXPECT_EQ(level.height, c.levels[k]);
            EXPECT_EQ(level.channels, 2);
        }
        FreeUcharPyramid(codes);
    }
    // Flat: band 0 is 0 everywhere; band 1 carries the image itself in its edge columns.
    std::vector<std::uint8_t> flat(44 * 44, 120);
    UcharPyramid* codes = WaveletImage(flat.data(), 44, 44, 3);
    const UcharImage& level0 = *codes->levels[0];
    EXPECT_EQ(level0.pixels[(5 * 44 + 20) * 2], 0);
    EXPECT_EQ(level0.pixels[(5 * 44 + 20) * 2 + 1], 0);
    EXPECT_EQ(level0.pixels[(5 * 44 + 0) * 2 + 1], 4 + 3);  // 120 is large against the floor
    const WaveletPairFeature inner{{3, 0, 10, 10}, {3, 1, 12, 12}};
    const WaveletClasses c = WaveletFeatureClasses(*codes, 0, inner, 3, 3, 0);
    EXPECT_EQ(c.a, 10);
    EXPECT_EQ(c.b, 10);
    FreeUcharPyramid(codes);
}

// A random code image with square levels 44, 22, 11, and its view for a quarter turn: codes
// moved and (for turns 1 and 3) channels swapped as the cascade reads them.
UcharPyramid* RandomCodes(std::mt19937& rng) {
    UcharPyramid* p =
        CreateUcharPyramid(std::vector<std::uint8_t>(44 * 44 * 2).data(), 44, 44, 2, 3);
    for (int k = 0; k < 3; ++k) {
        UcharImage& l = *p->levels[k];
        for (int i = 0; i < l.width * l.height * 2; ++i) l.pixels[i] = rng() % 8;
    }
    return p;
}

UcharPyramid* Turned(const UcharPyramid& in, int quarterTurn) {
    UcharPyramid* out = CreateUcharPyramid(in.levels[0]->pixels, 44, 44, 2, 3);
    for (int k = 0; k < 3; ++k) {
        const UcharImage& a = *in.levels[k];
        UcharImage& b = *out->levels[k];
        const int n = a.width;
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                for (int ch = 0; ch < 2; ++ch) {
                    int c = x, r = y, ch2 = ch;
                    if (quarterTurn == 1) c = n - 1 - y, r = x, ch2 = 1 - ch;
                    if (quarterTurn == 2) c = n - 1 - x, r = n - 1 - y;
                    if (quarterTurn == 3) c = y, r = n - 1 - x, ch2 = 1 - ch;
                    b.pixels[(r * n + c) * 2 + ch2] = a.pixels[(y * n + x) * 2 + ch];
                }
            }
        }
    }
    return out;
}

TEST(WaveletCascade, EachQuarterTurnReadsTheTurnedCodesAsTheUprightOnes) {
    std::mt19937 rng(11);
    UcharPyramid* upright = RandomCodes(rng);
    const WaveletPairFeature features[] = {{{3, 0, 4, 9}, {3, 1, 31, 2}},
                                           {{2, 1, 15, 0}, {1, 0, 7, 7}},
                                           {{1, 1, 2, 5}, {2, 0, 11, 13}}};
    for (int q = 1; q < 4; ++q) {
        UcharPyramid* turned = Turned(*upright, q);
        for (const auto& f : features) {
            for (const auto& [x, y] : {std::pair{0, 0}, std::pair{11, 5}, std::pair{7, 11}}) {
                const WaveletClasses want = WaveletFeatureClasses(*upright, 0, f, x, y, 0);
                const WaveletClasses got =
                    WaveletFeatureClasses(*turned, 0, f, x, y, static_cast<std::int16_t>(q));
                EXPECT_EQ(got.a, want.a) << "turn " << q << " at " << x << "," << y;
                EXPECT_EQ(got.b, want.b) << "turn " << q << " at " << x << "," << y;
            }
        }
        FreeUcharPyramid(turned);
    }
    FreeUcharPyramid(upright);
}

TEST(WaveletCascade, TypeOneStopsAfter150FeaturesAndBadArgumentsFail) {
    WaveletPairModel model;
    for (int i = 0; i < 200; ++i) {
        model.records.push_back({{3, 0, 0, 0}, {3, 0, 0, 0}});
        // Past feature 149 every window is dropped.
        const std::int16_t t = i < 150 ? -30000 : 32767;
        model.thresholds.push_back({t, t});
        model.tables.push_back({});
    }
    std::vector<std::uint8_t> flat(44 * 44, 50);
    UcharPyramid* codes = WaveletImage(flat.data(), 44, 44, 3);
    std::int16_t x[2] = {0, 1}, y[2] = {0, 0}, score[2] = {};
    FaceCandidateList list{x, y, score, 2};
    ASSERT_TRUE(ApplyFaceHistogram_WithRot90(&list, 1, *codes, 0, 0, model));
    EXPECT_EQ(list.count, 2);
    ASSERT_TRUE(ApplyFaceHistogram_WithRot90(&list, 0, *codes, 0, 0, model));
    EXPECT_EQ(list.count, 0);
    list.count = 2;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ApplyFaceHistogram_WithRot90(&list, 0, *codes, 0, 4, model));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error in ApplyFaceHistogram_WithRot90: invalid rotation.\n");
    FreeUcharPyramid(codes);
}

}  // namespace
}  // namespace qoro
