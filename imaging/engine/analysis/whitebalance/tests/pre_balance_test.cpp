/*
 * Checks how a preliminary red and blue shift is estimated from sample codes, cut to its limits,
 * weakened in bright scenes and cancelled when face skin suffers, and which samples are marked
 * usable. Each test calls one step directly with its own parameters and work record, so the steps
 * do not feed each other here. Shifts are whole codes changed in place through pointers, and
 * higher codes mean darker samples.
 */
#include "whitebalance/pre_balance.h"

#include <gtest/gtest.h>

#include "awb_builder.h"

namespace qoro {
namespace {

using wbtest::AwbBuilder;
using wbtest::SampleSet;

TEST(LimitPreBalanceShift, KeepsTheRatioThenDampsBrightScenes) {
    AwbBuilder awb;  // limits 2 and 2: +-30.72; brightness knots 900 / 1000
    const struct {
        const char* name;
        int red, blue, brightness;
        int outRed, outBlue, state;
        double factor;
    } cases[] = {
        {"red beyond the upper limit", 100, -40, 0, 30, -12, kLimitNone, 1.0},
        {"blue beyond the lower limit", 10, -60, 900, 5, -30, kLimitNone, 1.0},
        {"bright, red positive", 100, -40, 950, 15, -6, kLimitBrightPositive, 0.5},
        {"bright, red negative", -20, 10, 975, -5, 2, kLimitBrightNegative, 0.25},
    };
    // The larger shift is cut to 30.72 and the other is scaled with it: 100 and -40 become 30.72
    // and -12.288, stored as 30 and -12 because fractions are dropped towards zero. Brightness 975
    // lies three quarters of the way from 900 to 1000, so a quarter of the shift stays: -20 and 10
    // give -5 and 2.
    for (const auto& c : cases) {
        DscSceneResult scene{};
        scene.slot[5] = c.brightness;
        WbWorkRecord w = StartWorkRecord();
        std::int32_t red = c.red, blue = c.blue, state = kLimitNone;
        double factor = 0;
        LimitPreBalanceShift(awb.View(), w, scene, &red, &blue, &factor, &state);
        EXPECT_EQ(red, c.outRed) << c.name;
        EXPECT_EQ(blue, c.outBlue) << c.name;
        EXPECT_EQ(state, c.state) << c.name;
        EXPECT_DOUBLE_EQ(factor, c.factor) << c.name;
    }
}

// Samples with codes spread over 1,000 .. 1,400 in every channel, red kept 300 above.
SampleSet SpreadSamples(int redLift) {
    SampleSet set(20, 20);
    for (int i = 0; i < set.s.n; ++i) {
        // 37 and 400 share no factor, so the 400 samples take each green code from 1000 to 1399
        // exactly once. Blue stays within 2 codes of green.
        const int g = 1000 + (i * 37) % 400;
        set.SetCodes(i, g + redLift, g, g + (i % 3));
        set.SetLinear(i, 0.3, 0.3, 0.3);
    }
    return set;
}

TEST(EstimatePreBalanceShift, NoShiftWithoutPointsOrWeight) {
    WbWorkRecord w = StartWorkRecord();
    // A start of 5 makes the expected 0 something the call has to write.
    std::int32_t red = 5, blue = 5;
    // The search range holds no code: black and white points keep 0 and 4,095.
    AwbBuilder narrow;
    narrow.Set(awb::searchLowCode, 2000).Set(awb::searchHighCode, 3000);
    SampleSet a = SpreadSamples(0);
    EstimatePreBalanceShift(a.s, &red, &blue, w, narrow.View());
    EXPECT_EQ(red, 0);
    EXPECT_EQ(blue, 0);
    // Every sample too colourful for the raw chroma limit: no weight, means 768, shift 0.
    AwbBuilder strict;
    strict.Set(awb::rawChromaLimit, 100);
    SampleSet b = SpreadSamples(1000);
    red = blue = 5;
    EstimatePreBalanceShift(b.s, &red, &blue, w, strict.View());
    EXPECT_EQ(red, 0);
    EXPECT_EQ(blue, 0);
    EXPECT_EQ(b.cls, std::vector<std::uint8_t>(b.s.n, 1));
}

TEST(EstimatePreBalanceShift, PullsAGrayWorldCastTowardGreen) {
    // Gray-locus colours with red 100 codes denser than green: red is lightened. Every hue lies
    // along the cast, so the alignment ramp is at its top.
    AwbBuilder awb;
    awb.Set(awb::cutFraction, 99.9).Set(awb::strongBinFraction, 100);
    SampleSet set = SpreadSamples(100);
    WbWorkRecord w = StartWorkRecord();
    std::int32_t red = 0, blue = 0;
    EstimatePreBalanceShift(set.s, &red, &blue, w, awb.View());
    // The shift may take back at most the 100 codes of cast that were put in. Blue lies 0 to 2
    // codes above green, which bounds its shift at -2.
    EXPECT_LT(red, -50);
    EXPECT_GE(red, -100);
    EXPECT_LE(blue, 0);
    EXPECT_GE(blue, -2);
    EXPECT_EQ(w.hueCutBin, 199);
}

TEST(CastRegionFactor, RegionsOfTheCastVector) {
    const struct {
        double x, y, g;
    } cases[] = {
        {0.03, 0, 1},        {0.2, 0, 0},          {0.075, 0, 0.5},
        {0.03, -0.075, 0.5}, {-0.01, -0.065, 0.5}, {-0.07, 0.01, 0.5},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(CastRegionFactor(c.x, c.y), c.g, 1e-9) << c.x << "," << c.y;
}

TEST(CheckPreBalanceOnSkin, AShiftThatSpoilsTheSkinIsCancelled) {
    const struct {
        const char* name;
        std::int32_t likelihood;
        double areaTerm;
        double factor;
    } cases[] = {
        {"skin less skin-like, full area", 0, 1.0, 0.0},
        {"skin less skin-like, small area", 0, 0.0, 1.0},
        {"skin improved", 255, 1.0, 1.0},
    };
    // The likelihood is set against the score of 200 in the record: 0 counts as spoiled, 255 as
    // improved. A spoiled score cancels the shift only when the area term supports it, so a term
    // of 0 leaves the factor at 1.
    for (const auto& c : cases) {
        AwbBuilder awb;
        awb.Likelihood(c.likelihood);
        SampleSet set(4, 4);
        for (int i = 0; i < set.s.n; ++i) {
            set.SetCodes(i, 900, 950, 1000);
            set.face[i] = 51;
        }
        WbWorkRecord w = StartWorkRecord();
        w.faceCount = 1;
        w.skinScore = 200;
        w.faceAreaTerm = c.areaTerm;
        std::int32_t red = 20, blue = -10;
        double factor = -1;
        CheckPreBalanceOnSkin(awb.View(), w, set.s, &red, &blue, &factor);
        EXPECT_DOUBLE_EQ(factor, c.factor) << c.name;
        EXPECT_EQ(red, c.factor == 0 ? 0 : 20) << c.name;
    }
}

TEST(MarkUsableSamples, DarkAndHighLimitsAndFaceSkin) {
    AwbBuilder awb;
    SampleSet set(4, 1);
    set.SetCodes(0, 900, 900, 900);     // usable
    set.SetCodes(1, 4000, 4000, 4000);  // too dark
    set.SetCodes(2, 900, 900, 900);     // usable face skin
    set.face[2] = 51;
    set.SetCodes(3, 768, 900, 900);  // red at the maximum: above its high limit
    WbWorkRecord w = StartWorkRecord();
    std::int32_t gray = 0, skin = 0;
    MarkUsableSamples(awb.View(), w, set.s, &gray, &skin);
    // Samples 0 and 2 have the same codes, so the face map alone turns the gray mark from 1 into
    // 2, while the skin mark stays 1. Sample 3 drops out through red alone. The counts include
    // both kinds of mark.
    EXPECT_EQ(set.gray, (std::vector<std::uint8_t>{1, 0, 2, 0}));
    EXPECT_EQ(set.skin, (std::vector<std::uint8_t>{1, 0, 1, 0}));
    EXPECT_EQ(gray, 2);
    EXPECT_EQ(skin, 2);
}

}  // namespace
}  // namespace qoro
