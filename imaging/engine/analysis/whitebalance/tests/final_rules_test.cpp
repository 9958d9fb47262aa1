/*
 * Runs the last correction step on synthetic parameters and compares the red and blue it leaves
 * with products worked by hand. A test sets strengths, limits or knots in an AwbBuilder, puts
 * scene readings into numbered slots and sends both through Final, which applies the rules once to
 * a fresh work record. The tungsten score is also tested alone, since the override case depends on
 * its range.
 */
#include "whitebalance/final_rules.h"

#include <gtest/gtest.h>

#include "awb_builder.h"

namespace qoro {
namespace {

using wbtest::AwbBuilder;

struct FinalResult {
    double red, blue;
    std::int32_t status;
};

// Corrections, status and shifts come in by value, so the rules write only to local copies. Green
// goes in as 0 and must come back as 0.
FinalResult Final(const AwbBuilder& awb, double red, double blue, std::int32_t status = 0,
                  const DscSceneResult& scene = DscSceneResult{}, std::int32_t redShift = 0,
                  std::int32_t blueShift = 0, std::int32_t limitState = 0) {
    WbWorkRecord w = StartWorkRecord();
    double green = 0;
    ApplyFinalBalanceRules(awb.View(), w, scene, &status, &red, &green, &blue, &redShift,
                           &blueShift, limitState);
    EXPECT_EQ(green, 0.0);
    return {red, blue, status};
}

DscSceneResult LitScene(int lightness = 100) {
    DscSceneResult scene{};
    scene.slot[206] = lightness;
    return scene;
}

TEST(ApplyFinalBalanceRules, BothPositiveSetsStatusThreeAndTheStatusRulesDecide) {
    AwbBuilder awb;  // S0 1, S1 0.5
    const FinalResult r = Final(awb, 20, 10, 0, LitScene());
    EXPECT_EQ(r.status, kWbStatusBothPositive);
    EXPECT_DOUBLE_EQ(r.red, 10);  // the red rule: S1
    EXPECT_DOUBLE_EQ(r.blue, 5);
    // A dark scene (slot 206 far below the lower knot) keeps 0.2 S0.
    const FinalResult dark = Final(awb, 20, 10, 0, LitScene(-1000));
    EXPECT_DOUBLE_EQ(dark.red, 4);
    EXPECT_DOUBLE_EQ(dark.blue, 2);
    // The pre-balance shift counts in the correction; with a limit state it keeps S0.
    const FinalResult shifted = Final(awb, 10, 0, 0, LitScene(), 10, 6, 7);
    EXPECT_EQ(shifted.status, kWbStatusBothPositive);
    // Red is 10 + 5 = 15. Blue's own correction is 0, so its 6 shows that the shift is the part
    // kept at S0 = 1, while the correction takes S1 = 0.5.
    EXPECT_DOUBLE_EQ(shifted.red, 10 * 1.0 + 10 * 0.5);
    EXPECT_DOUBLE_EQ(shifted.blue, 6 * 1.0);
    // Small corrections stay at status 0 and full strength.
    const FinalResult small = Final(awb, 4, 4, 0, LitScene());
    EXPECT_EQ(small.status, 0);
    EXPECT_DOUBLE_EQ(small.red, 4);
}

TEST(ApplyFinalBalanceRules, OffsetsBeyondTheirLimitsEndOnThem) {
    AwbBuilder awb;
    awb.Set(awb::redOffsetMax, 10).Set(awb::blueOffsetMax, 5);
    const FinalResult r = Final(awb, 100, 100, 0, LitScene());
    EXPECT_EQ(r.red, 10);
    EXPECT_EQ(r.blue, 5);
}

TEST(TungstenSceneScore, LimitedToTenEitherWayWithFeatureDefaults) {
    const struct {
        const char* name;
        std::int32_t c0, c1;
        int r, g, b;
        double z;
    } cases[] = {
        {"beyond +10", 200000, 0, 0, 0, 0, 10},
        {"beyond -10", -200000, 0, 0, 0, 0, -10},
        {"red share", 0, 100, 50, 30, 20, 0.5},
        {"no density: default 33", 0, 100, 0, 0, 0, 0.33},
    };
    // A red share of 50 / (50 + 30 + 20) = 0.5 with a coefficient of 100 gives 0.5, so z is that
    // product in hundredths. It starts at 99, outside the limits, so a call that wrote nothing
    // would fail.
    for (const auto& c : cases) {
        AwbBuilder awb;
        awb.SetInt32(awb::scoreCoefficients, c.c0).SetInt32(awb::scoreCoefficients + 4, c.c1);
        DscSceneResult scene{};
        scene.slot[39] = c.r;
        scene.slot[40] = c.g;
        scene.slot[41] = c.b;
        double z = 99;
        TungstenSceneScore(awb.View(), scene, &z);
        EXPECT_DOUBLE_EQ(z, c.z) << c.name;
    }
}

TEST(ApplyFinalBalanceRules, TheTungstenScoreOverrulesAboveOneHalf) {
    // Red up, blue down, status 1: the red rule (S1 = 0.5) leaves the override open.
    const struct {
        std::int32_t c0;
        double red;
    } cases[] = {{0, 10}, {5000, 20}, {100000, 5}, {2000000000, 5}};
    // With 20 going in, c0 = 0 gives 20 x 0.5 = 10, 5000 gives the full 20, and the two large
    // values give 20 x 0.25 = 5.
    for (const auto& c : cases) {
        AwbBuilder awb;
        awb.Set(awb::tungstenStrength, 0.25).SetInt32(awb::scoreCoefficients, c.c0);
        DscSceneResult scene = LitScene();
        scene.slot[40] = scene.slot[41] = 1;
        EXPECT_DOUBLE_EQ(Final(awb, 20, -20, 1, scene).red, c.red) << c.c0;
    }
}

TEST(ApplyFinalBalanceRules, DampingByRegion) {
    AwbBuilder awb;
    awb.Set(awb::dampingScale, 0.5).Set(awb::dampingKnotA, -2).Set(awb::dampingKnotB, -2);
    awb.Set(awb::dampingConstant, 0.4);
    const struct {
        const char* name;
        double x, y, factor;
    } cases[] = {
        {"red up", 1, -0.5, 1},
        {"A <= x < 0, y <= B", -1, -3, 0.75},
        {"A <= x < 0, on the plane", -1, -1.5, 0.8},
        {"A <= x < 0, y >= B - x", -1, 0, 1},
        {"x < A, y <= B", -3, -3, 0.5},
        {"x < A, B < y < 0", -3, -1, 0.75},
        {"x < A, y >= 0", -3, 0.5, 1},
    };
    // One unit of x or y is 15.36 in red or blue, so the knots at -2 lie at -30.72. With x = -1,
    // half way to A, the scale of 0.5 is half applied: 1 - 0.5 x 0.5 = 0.75. Once x is past A, y =
    // -1 gives 0.75 in the same way.
    for (const auto& c : cases) {
        const FinalResult r = Final(awb, c.x * 15.36, c.y * 15.36, 0, LitScene(0));
        EXPECT_NEAR(r.red, c.x * 15.36 * c.factor, 1e-9) << c.name;
        EXPECT_NEAR(r.blue, c.y * 15.36 * c.factor, 1e-9) << c.name;
    }
}

}  // namespace
}  // namespace qoro
