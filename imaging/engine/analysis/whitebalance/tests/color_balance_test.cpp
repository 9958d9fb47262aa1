/*
 * Checks the gray balance that is worked out from scene averages, first by itself and then through
 * the colour balance that writes it into the curves. Scenes carry hand-picked means and a level,
 * and the builder's weights decide whether means or highlight points count. At level 0 the same
 * means must have no effect, because the estimator takes over.
 */
#include "whitebalance/color_balance.h"

#include <gtest/gtest.h>

#include "awb_builder.h"

namespace qoro {
namespace {

using wbtest::AwbBuilder;

DscSceneResult MeansScene(int r, int g, int b, int level) {
    DscSceneResult scene{};
    scene.slot[39] = r;
    scene.slot[40] = g;
    scene.slot[41] = b;
    scene.slot[dsc_slot::grayBalanceLevel] = level;
    return scene;
}

AwbBuilder MeansOnly(double redFactor) {
    AwbBuilder awb;
    // With the highlight weight at 0, slots 190 to 192 play no part and the expected values follow
    // from the three means.
    awb.Set(awb::grayHighlightWeight, 0).Set(awb::grayMeanWeight, 1).Set(awb::grayGain, 1);
    awb.Set(awb::grayRedFactor, redFactor);
    return awb;
}

TEST(DscGrayBalanceFromAverages, LevelsLimitsAndWeights) {
    // Corrections are the negated deviations from the common mean. Level 1 halves before limiting:
    // 20 becomes 10, within 15. In the last case -45, -5 and 10 are centred on their mean of
    // -13.3, giving -31.7, 8.3 and 23.3, cut to whole numbers.
    const struct {
        const char* name;
        double redFactor;
        int r, g, b, level;
        int expected[3];
    } cases[] = {
        // Deviations 20, 0, -20: blue is limited to -15 and red scaled with it.
        {"level 2", 1, 70, 50, 30, 2, {-15, 0, 15}},
        {"level -1 as level 2", 1, 70, 50, 30, -1, {-15, 0, 15}},
        {"level 1 halves", 1, 70, 50, 30, 1, {-10, 0, 10}},
        {"equal means", 1, 44, 44, 44, 2, {0, 0, 0}},
        // Deviations 90, 10, -20: red limited to 45, green and blue to 5 and -10.
        {"red limit first", 9, 60, 60, 30, 2, {-31, 8, 23}},
    };
    for (const auto& c : cases) {
        // No case expects 99, so an output left unwritten shows up, even where 0 is expected.
        std::int32_t out[3] = {99, 99, 99};
        DscGrayBalanceFromAverages(MeansOnly(c.redFactor).Model(),
                                   MeansScene(c.r, c.g, c.b, c.level), c.level, &out[0], &out[1],
                                   &out[2]);
        EXPECT_EQ(out[0], c.expected[0]) << c.name;
        EXPECT_EQ(out[1], c.expected[1]) << c.name;
        EXPECT_EQ(out[2], c.expected[2]) << c.name;
    }
    // Highlight points alone, through their weight.
    AwbBuilder highlights;
    highlights.Set(awb::grayHighlightWeight, 1).Set(awb::grayMeanWeight, 0);
    DscSceneResult scene = MeansScene(0, 0, 0, 2);
    scene.slot[190] = 30;
    scene.slot[191] = 20;
    scene.slot[192] = 10;
    std::int32_t out[3];
    DscGrayBalanceFromAverages(highlights.Model(), scene, 2, &out[0], &out[1], &out[2]);
    EXPECT_EQ(out[0], -10);
    EXPECT_EQ(out[2], 10);
    // Weights that sum to 0 give no correction instead of a division by zero.
    AwbBuilder none;
    // out still holds -10 and 10 from the highlight check, so the zeros below must have been
    // written.
    none.Set(awb::grayHighlightWeight, 0).Set(awb::grayMeanWeight, 0);
    DscGrayBalanceFromAverages(none.Model(), MeansScene(90, 10, 40, 2), 2, &out[0], &out[1],
                               &out[2]);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
}

TEST(DscColorBalance, GrayLevelScalesCorrectionsAndLevelZeroUsesTheEstimator) {
    std::array<CompactCurve, 3> curves{};
    // The offset 9 is a marker to be overwritten; type and slope must survive.
    for (auto& c : curves) c = {1, {}, {9, 1.0, 0.0, 0.0}};
    const wbtest::CodeImage card(40, 30,
                                 [](int, int, std::uint16_t* p) { p[0] = p[1] = p[2] = 900; });
    const FaceRectList faces{};
    DscColorBalance(card.image, MeansScene(60, 60, 30, 2), MeansOnly(9).Model(), curves, faces);
    // The whole-number results of the "red limit first" case, scaled by 5.12 after the cut: -31
    // gives -158.72.
    EXPECT_DOUBLE_EQ(curves[0].p[0], -31 * 5.12);
    EXPECT_DOUBLE_EQ(curves[1].p[0], 8 * 5.12);
    EXPECT_DOUBLE_EQ(curves[2].p[0], 23 * 5.12);
    EXPECT_EQ(curves[0].type, 1);
    EXPECT_EQ(curves[0].p[1], 1.0);

    // Level 0: the estimator's result (a neutral card: exactly 0), whatever the means say; a
    // parameter file it refuses leaves the offsets at 0.0.
    AwbBuilder valid = MeansOnly(9);
    AwbBuilder refused = MeansOnly(9);
    refused.Set(awb::fullStrength, 0);
    for (const AwbBuilder* awb : {&valid, &refused}) {
        // Marks the offsets again, so that a refused file must also write 0.0 rather than leave
        // them as they were.
        for (auto& c : curves) c.p[0] = 9;
        DscColorBalance(card.image, MeansScene(60, 60, 30, 0), awb->Model(), curves, faces);
        for (const auto& c : curves) EXPECT_EQ(c.p[0], 0.0);
    }
}

}  // namespace
}  // namespace qoro
