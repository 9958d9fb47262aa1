#include "film/region_verify.h"

#include <gtest/gtest.h>

#include <vector>

namespace qoro {
namespace {

TEST(ToneDistanceScore, Bands) {
    const std::vector<std::pair<std::int64_t, int>> cases = {
        {-1, 20},    {0, 100},    {4999, 100}, {5000, 100}, {9999, 40},
        {10000, 40}, {15000, 31}, {21999, 20}, {22000, 20}, {1000000, 20}};
    for (const auto& [d, score] : cases) EXPECT_EQ(ToneDistanceScore(d), score) << d;
}

TEST(ToneRegionDecision, ShareAndContrastBounds) {
    struct Case {
        int s;
        int c;
        int out;
    };
    for (const Case k : {Case{83, 20, 4}, Case{82, 54, 0}, Case{50, 55, 4}, Case{8, 30, 1},
                         Case{9, 11, 0}, Case{50, 10, 1}, Case{90, 5, 4}}) {
        EXPECT_EQ(ToneRegionDecision(k.s, k.c), k.out) << k.s << " " << k.c;
    }
}

TEST(ToneTemplateSide, SmallOnlyBelow20OnBothSides) {
    EXPECT_EQ(ToneTemplateSide(19, 19), 10);
    EXPECT_EQ(ToneTemplateSide(19, 25), 20);
    EXPECT_EQ(ToneTemplateSide(20, 5), 20);
}

TEST(ToneModeShare, FlatSpreadTakesTheModeLevelAlone) {
    // Half the samples at 100, half at 101: with k = 0 the window is one level wide.
    std::vector<std::int16_t> plane(100, 100);
    for (int i = 50; i < 100; ++i) plane[i] = 101;
    EXPECT_EQ(ToneModeShare(plane.data(), 10, 10, 1.0 / 61.0), 50);
    // A spread of 1/60 gives k = 1: both levels inside.
    EXPECT_EQ(ToneModeShare(plane.data(), 10, 10, 1.0 / 60.0 + 1e-9), 100);
    const std::vector<std::int16_t> flat(100, 700);
    EXPECT_EQ(ToneModeShare(flat.data(), 10, 10, 0.0), 100);
}

TEST(ToneLocalContrast, MeanOfNeighbourDifferences) {
    const std::vector<std::int16_t> flat(12, 300);
    EXPECT_EQ(ToneLocalContrast(flat.data(), 4, 3), 0);
    // One bright sample in a 3 x 3 plane: centre |8 x -80| / 8 = 80; corners |80| / 3 = 26;
    // edges |80| / 5 = 16: (80 + 4 x 26 + 4 x 16) / 9 = 27.
    std::vector<std::int16_t> spot(9, 0);
    spot[4] = 80;
    EXPECT_EQ(ToneLocalContrast(spot.data(), 3, 3), 27);
}

TEST(ToneResamplePlane, BoxMeansNearestAndCopy) {
    std::vector<std::int16_t> source(4 * 4);
    for (int i = 0; i < 16; ++i) source[i] = static_cast<std::int16_t>(i);
    std::vector<std::int16_t> target(4);
    // Factor 2: boxes of 2 x 2 from (0, 0) and (2, 2): columns cx..cx+1.
    ToneResamplePlane(source.data(), 4, 4, target.data(), 2, 2);
    EXPECT_EQ(target, (std::vector<std::int16_t>{2, 4, 10, 12}));
    // Enlarging: nearest samples.
    std::vector<std::int16_t> big(8 * 2);
    ToneResamplePlane(source.data(), 4, 1, big.data(), 8, 2);
    EXPECT_EQ(big, (std::vector<std::int16_t>{0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2, 3, 3}));
    std::vector<std::int16_t> same(16);
    ToneResamplePlane(source.data(), 4, 4, same.data(), 4, 4);
    EXPECT_EQ(same, source);
}

TEST(ToneBoxSmooth, OddAndEvenWindows) {
    const std::vector<std::int16_t> row = {0, 30, 60, 90};
    std::vector<std::int16_t> out(4);
    ToneBoxSmooth(row.data(), out.data(), 4, 1, 3);
    EXPECT_EQ(out, (std::vector<std::int16_t>{15, 30, 60, 75}));
    ToneBoxSmooth(row.data(), out.data(), 4, 1, 2);  // offsets 0 .. 1
    EXPECT_EQ(out, (std::vector<std::int16_t>{15, 45, 75, 90}));
    ToneBoxSmooth(row.data(), out.data(), 4, 1, 1);
    EXPECT_EQ(out, row);
}

TEST(ToneStretchPlane, PointsAndModeOntoTheFixedLevels) {
    // 200 samples: one at 100 (below the lower 0.5 % point), one at 3000 (above the upper),
    // the rest between 1000 and 1100 with the mode at 1050.
    std::vector<std::int16_t> plane(200);
    plane[0] = 100;
    plane[1] = 3000;
    for (int i = 2; i < 200; ++i)
        plane[i] = static_cast<std::int16_t>(i < 150 ? 1050 : 1000 + i % 2 * 100);
    ToneStretchPlane(plane.data(), 20, 10, 356, 650, 779);
    EXPECT_EQ(plane[0], 356);
    EXPECT_EQ(plane[1], 779);
    EXPECT_EQ(plane[2], 356 + 50 * 294 / 52);  // 1050 lies below the mode 1052
    EXPECT_EQ(plane[150], 356);                // 1000 is the lower point
    EXPECT_EQ(plane[151], 779);                // 1100 the upper
}

// A 40 x 40 frame, window 30 x 30 at its centre, luminance codes; templates flat 650.
struct Frame {
    std::vector<std::uint16_t> pixels;
    std::vector<std::int16_t> words;
    FilmFrameImage frame{};
    Frame() : pixels(40 * 40 * 3, 1000), words(kTemplateWordsEnd, 650) {
        frame.pixels = pixels.data();
        frame.width = 40;
        frame.height = 40;
        frame.windowWidth = 30;
        frame.windowHeight = 30;
        frame.extentX = 20;
        frame.extentY = 20;
    }
    void Set(int x, int y, std::uint16_t v) {
        for (int k = 0; k < 3; ++k) pixels[(y * 40 + x) * 3 + k] = v;
    }
};

TEST(ToneVerifyRegions, UniformAndBusyRegionsScore4) {
    Frame f;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) f.Set(x, y, (x / 2 + y) % 2 ? 1000 : 1400);
    }
    for (int y = 5; y < 15; ++y) {
        for (int x = 5; x < 15; ++x) f.Set(x, y, 900);  // uniform
    }
    std::int16_t regions[3][6] = {
        {5, 5, 14, 14, 10, 1}, {20, 20, 31, 29, 10, 2}, {-3, 0, 4, 4, 10, 3}};
    ASSERT_EQ(ToneVerifyRegions(f.frame, f.words, 3, regions), 0);
    EXPECT_EQ(regions[0][4], 4);
    EXPECT_EQ(regions[1][4], 4);   // contrast 400 between neighbours
    EXPECT_EQ(regions[2][4], 10);  // not inside the frame: kept
}

TEST(ToneVerifyRegions, ShortParameterBlockIs145) {
    Frame f;
    std::int16_t regions[1][6] = {{5, 5, 14, 14, 10, 1}};
    const std::vector<std::int16_t> words(kTemplateWordsEnd - 1, 0);
    EXPECT_EQ(ToneVerifyRegions(f.frame, words, 1, regions), 145);
    EXPECT_EQ(regions[0][4], 10);
}

TEST(ToneVerifyRegions, GradedRegionIsComparedWithTheTemplates) {
    // A gentle ramp with moderate contrast: neither uniform nor busy; the stretched sample is
    // compared with flat templates of 650 and with templates far away.
    for (const std::int16_t level : {std::int16_t{650}, std::int16_t{30000}}) {
        Frame f;
        std::fill(f.words.begin(), f.words.end(), level);
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 40; ++x)
                f.Set(x, y, static_cast<std::uint16_t>(1000 + 20 * ((x + y) % 4)));
        }
        std::int16_t regions[1][6] = {{10, 10, 19, 19, 10, 1}};
        ASSERT_EQ(ToneVerifyRegions(f.frame, f.words, 1, regions), 0);
        if (level == 30000) {
            EXPECT_EQ(regions[0][4], 20);
        } else {
            EXPECT_GE(regions[0][4], 20);
            EXPECT_LE(regions[0][4], 100);
        }
    }
}

}  // namespace
}  // namespace qoro
