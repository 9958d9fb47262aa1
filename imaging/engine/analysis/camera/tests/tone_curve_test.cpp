/*
 * Checks the tone curve builder and its two helpers against known codes. The shared helper fills a
 * curve set with junk values before it runs the builder, so an identity table found afterwards
 * must have been written by that call. The cases cover the early return, the forced table type,
 * the gain combined with the correction, and the limits of both helpers.
 */
#include "camera/tone_curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace qoro {
namespace {

std::unique_ptr<ChannelCurveSet> CurveOf(int level, double contrast, double pivotLevel) {
    DscSceneResult scene{};
    scene.slot[dsc_slot::grayBalanceLevel] = level;
    const DscContrastParams params{contrast, -2.55, pivotLevel, 6, 3};
    auto curves = std::make_unique<ChannelCurveSet>();
    for (ChannelCurve& c : *curves) {
        c.type = 7;
        c.p[0] = 42.0;
        std::fill(std::begin(c.table), std::end(c.table), std::int16_t{-9});
    }
    DscBuildToneCurve(scene, params, curves.get());
    return curves;
}

bool IsIdentity(const ChannelCurve& c) {
    for (int x = 0; x < kDensityCodes; ++x)
        if (c.table[x] != x) return false;
    return true;
}

TEST(ToneCurve, FlatContrastWithoutGrayBalanceIsAType0Identity) {
    const auto curves = CurveOf(0, 1.0, 0.3);
    for (const ChannelCurve& c : *curves) {
        EXPECT_EQ(c.type, kCurveNone);
        EXPECT_TRUE(IsIdentity(c));
        EXPECT_EQ(c.p[0], 42.0);  // coefficients are not the curve's to touch
    }
}

TEST(ToneCurve, LevelMinusOneMakesAType2IdentityAtContrastOne) {
    // Just level 0 can take the early return. A negative level still gets the table type, but no
    // correction, which needs a level above 0.
    const auto curves = CurveOf(-1, 1.0, 0.3);
    for (const ChannelCurve& c : *curves) {
        EXPECT_EQ(c.type, kCurveTable);
        EXPECT_TRUE(IsIdentity(c));
    }
}

TEST(ToneCurve, SteepCurveAroundThePivotWithTheCorrection) {
    // Pivot code 1,024 is density 0.5.
    const auto curves = CurveOf(2, 1.5, 0.5);
    // Code 2,048 gives 1,024 x 1.5 + 1,024 = 2,560, less 3 from the correction. Code 2,400 lies
    // past the last knot, so 3,088 is the gain alone. The end codes are limited from -512 and
    // 5,630.5.
    struct Case {
        int code, expected;
    } cases[] = {{0, 0}, {1024, 1100}, {2048, 2557}, {2400, 3088}, {4095, 4095}};
    for (const ChannelCurve& c : *curves) {
        EXPECT_EQ(c.type, kCurveTable);
        for (const Case& k : cases) EXPECT_EQ(c.table[k.code], k.expected) << "code " << k.code;
    }
}

TEST(ToneCurve, GainOneAtALevelAboveZeroIsTheIdentityPlusTheCorrection) {
    for (int level : {1, 2}) {
        const auto curves = CurveOf(level, 1.0, 0.0);
        const ChannelCurve& red = (*curves)[0];
        // Three neighbouring knots hold 107, at codes 1,263, 1,279 and 1,295, so the correction is
        // flat between them.
        for (int x = 1263; x <= 1295; ++x) EXPECT_EQ(red.table[x], x + 107) << "code " << x;
        for (int x = 0; x < kDensityCodes; ++x) {
            EXPECT_GE(red.table[x] - x, -3) << "code " << x;
            if (x < 767 || x > 2302) {
                EXPECT_EQ(red.table[x], x) << "code " << x;
            }
        }
    }
}

TEST(ToneCurve, CorrectionIsLinearBetweenKnotsAndTruncated) {
    struct Case {
        int code, expected;
    } cases[] = {{766, 0},   {767, 1},  {768, 1},  {775, 4},   {783, 7},
                 {2048, -3}, {2302, 0}, {2303, 0}, {1290, 107}};
    // Code 775 lies halfway between the knots 1 and 7, which gives 4.
    for (const Case& c : cases) EXPECT_EQ(MidToneCorrection(c.code), c.expected) << c.code;
}

TEST(ToneCurve, LevelCodesAreLimitedToTheTable) {
    EXPECT_EQ(DensityLevelCode(0.0), 768);
    EXPECT_EQ(DensityLevelCode(0.44), 993);
    EXPECT_EQ(DensityLevelCode(1.3), 1433);
    EXPECT_EQ(DensityLevelCode(300.0), 4095);
    EXPECT_EQ(DensityLevelCode(-300.0), 0);
    EXPECT_EQ(DensityLevelCode(std::nan("")), 0);
}

}  // namespace
}  // namespace qoro
