/*
 * Checks the block feature extraction on small synthetic frames with known answers. The frame
 * cases build a TestFrame, run it through Extract and inspect the returned code, record and
 * feature bytes; two others call ZigZagFrequency and ResampleCubic directly. Extract hands over a
 * cleared record and marked features, so a failing case can also show what was left unwritten.
 */
#include "Film/Numeric/film_block_features.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "film_test_data.h"

namespace qoro {
namespace {

using test::NegaRef;
using test::TestFrame;

struct FeatureRun {
    SetupCode code;
    std::unique_ptr<ExpCondData> record = std::make_unique<ExpCondData>();
    std::array<std::int8_t, kFrameFeatureBytes> features{};
};

FeatureRun Extract(const TestFrame& frame, const NegaRef& ref) {
    FeatureRun run{};
    *run.record = ExpCondData{};
    run.features.fill(-1);  // the caller's bytes, to see whether they are written
    run.code = ExtractFrameBlockFeatures(frame.image, ref.data(), run.record.get(), run.features);
    return run;
}

TEST(FilmBlockFeatures, ZigZagRunsEvenDiagonalsUpAndOddOnesDown) {
    const BlockFrequency expected[] = {{0, 0}, {1, 0}, {0, 1}, {0, 2}, {1, 1}, {2, 0}, {3, 0},
                                       {2, 1}, {1, 2}, {0, 3}, {0, 4}, {1, 3}, {2, 2}, {3, 1},
                                       {4, 0}, {5, 0}, {4, 1}, {3, 2}, {2, 3}, {1, 4}, {0, 5}};
    // The 21 entries are the six whole diagonals 0 to 5 (1 + 2 + 3 + 4 + 5 + 6), so both
    // directions occur more than once.
    for (int n = 0; n < 21; ++n) {
        EXPECT_EQ(ZigZagFrequency(n).v, expected[n].v) << n;
        EXPECT_EQ(ZigZagFrequency(n).u, expected[n].u) << n;
    }
}

TEST(FilmBlockFeatures, ResamplingPastTheRightEdgeRepeatsTheLastSample) {
    const std::int32_t samples[] = {0, 0, 40, 90};
    for (double x : {2.25, 2.5, 3.0, 3.75}) {
        const int k = static_cast<int>(x);
        const double t = x - k;
        const double w0 = -t * (t - 1) * (t - 1) / 2;
        const double w1 = (3 * t * t - 2 * t - 2) * (t - 1) / 2;
        const double w2 = -t * (3 * t * t - 4 * t - 1) / 2;
        const double w3 = 1 - w0 - w1 - w2;
        // Indices past 3 repeat samples[3]. At x = 2.5 the weights are -0.0625, 0.5625, 0.5625 and
        // -0.0625 on 40, 90, 90 and 90, which gives 93.125.
        const auto s = [&](int i) { return static_cast<double>(samples[std::min(i, 3)]); };
        const double expected = w0 * s(k) + w1 * s(k + 1) + w2 * s(k + 2) + w3 * s(k + 3);
        EXPECT_DOUBLE_EQ(ResampleCubic(samples, x), expected) << x;
    }
    // The taps start at k, so at a whole position the weight 1 falls on s[k + 1].
    EXPECT_DOUBLE_EQ(ResampleCubic(samples, 1.0), 40.0);
    EXPECT_DOUBLE_EQ(ResampleCubic(samples, 2.0), 90.0);
}

TEST(FilmBlockFeatures, AFlatFrameKeepsTruncatedDcCoefficients) {
    TestFrame frame(40, 30, 1500, 1500, 1500);
    const FeatureRun run = Extract(frame, NegaRef());
    ASSERT_EQ(run.code, kSetupOk);
    EXPECT_EQ(run.record->width, 40);
    EXPECT_EQ(run.record->height, 30);
    EXPECT_EQ(run.record->innerMeans[0], 1500);
    FrameBlockCoefficients blocks{};
    std::memcpy(&blocks, run.record->dctFeatures, sizeof blocks);
    // Centred at 128, Y = trunc(0.991 x 128) = 126; 64 x 126 / 8 = 1,007.99.. truncates to
    // 1,007, so the kept DC is 62, not 63. C1 43 and C2 20 keep 21 and 9 the same way.
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 9; ++c) {
            EXPECT_EQ(blocks.luminance[r][c][0], 62);
            EXPECT_EQ(blocks.colour1[r][c][0], 21);
            EXPECT_EQ(blocks.colour2[r][c][0], 9);
            // A flat frame has no variation inside a block, so the coefficient after the DC must
            // be 0.
            EXPECT_EQ(blocks.luminance[r][c][1], 0);
        }
    }
    // The 6 x 9 = 54 blocks form 27 pairs with their point reflections, so each plane takes 27
    // bytes: luminance, then colour1, then colour2.
    for (int i = 0; i < 27; ++i) {
        EXPECT_EQ(run.features[i], 62);
        EXPECT_EQ(run.features[27 + i], 21);
        EXPECT_EQ(run.features[54 + i], 9);
    }
}

TEST(FilmBlockFeatures, FeaturesAverageABlockWithItsPointReflection) {
    TestFrame frame(100, 80, 1000, 1000, 1000);
    // Brighten the top-left corner: the block at (0, 0) moves, its reflection (5, 8) does not.
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) frame.Set(x, y, 3000, 3000, 3000);
    }
    const FeatureRun run = Extract(frame, NegaRef());
    ASSERT_EQ(run.code, kSetupOk);
    FrameBlockCoefficients blocks{};
    std::memcpy(&blocks, run.record->dctFeatures, sizeof blocks);
    const int a = blocks.luminance[0][0][0];
    const int b = blocks.luminance[5][8][0];
    // If the two blocks were equal, the average could not be told from either block alone.
    EXPECT_NE(a, b);
    EXPECT_EQ(run.features[0], (std::abs(a) + std::abs(b)) / 2);
}

TEST(FilmBlockFeatures, InnerWindowFollowsTheMargins) {
    struct Case {
        const char* name;
        std::int16_t margin;
        SetupCode code;
        int innerMean;  // R mean when only columns 3..6 are bright
    };
    // An inset of 4 still leaves columns 4 and 5 of the 10; an inset of 5 leaves none.
    const Case cases[] = {
        {"margin 0 keeps the minimum of 3", 0, kSetupOk, 1000},
        {"margin 34 still 3", 34, kSetupOk, 1000},
        {"margin 35 takes 4", 35, kSetupOk, 1000},
        {"margin 45 leaves no column", 45, kFeatureNoInnerWindow, 0},
    };
    for (const Case& c : cases) {
        TestFrame frame(10, 60, 0, 0, 0);
        // Columns 3 to 6 are exactly the inner window for an inset of 3. A window one column wider
        // on each side would take in two dark columns and lower the mean to 4000 / 6 = 666.
        for (int y = 0; y < 60; ++y) {
            for (int x = 3; x <= 6; ++x) frame.Set(x, y, 1000, 0, 0);
        }
        NegaRef ref;
        ref.Set16(kNegaMarginX, c.margin);
        const FeatureRun run = Extract(frame, ref);
        EXPECT_EQ(run.code, c.code) << c.name;
        // The width is expected even when the inner window is refused, so it must be written
        // before that step gives up; innerMeans then keeps the cleared 0.
        EXPECT_EQ(run.record->width, 10) << c.name;
        EXPECT_EQ(run.record->innerMeans[0], c.innerMean) << c.name;
        if (c.code != kSetupOk) {
            for (std::int8_t f : run.features) EXPECT_EQ(f, -1) << c.name;
        }
    }
}

TEST(FilmBlockFeatures, WindowOutsideTheFrameIsRefused) {
    TestFrame frame(20, 20, 1000, 1000, 1000);
    // A start one column left of the frame is enough to be refused, although the size and pixels
    // are ordinary.
    frame.image.windowX = -1;
    EXPECT_EQ(Extract(frame, NegaRef()).code, kSetupBadWindow);
}

}  // namespace
}  // namespace qoro
