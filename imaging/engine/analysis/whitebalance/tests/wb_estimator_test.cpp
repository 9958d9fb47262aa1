/*
 * Tests the white balance estimate as a whole and several of its stages by themselves. Whole runs
 * go through Estimate, which starts the three offsets at a sentinel, so a test can tell a run that
 * gave up early from one that wrote zeros. Stage tests fill a SampleSet or a fresh work record by
 * hand, call one function and compare with values worked from the parameters. The allocation test
 * relies on a process-wide failure counter that has to be reset after each run.
 */
#include "whitebalance/wb_estimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "awb_builder.h"
#include "kernel/ops/kernel_memory.h"
#include "whitebalance/final_rules.h"

namespace qoro {
namespace {

using wbtest::AwbBuilder;
using wbtest::CodeImage;
using wbtest::SampleSet;

// Must differ from 0, because a run that finds nothing to correct writes explicit zeros.
constexpr double kSentinel = 7.0;

struct Offsets {
    double red = kSentinel, green = kSentinel, blue = kSentinel;
    std::int32_t status = 0;
    bool Untouched() const { return red == kSentinel && green == kSentinel && blue == kSentinel; }
};

Offsets Estimate(const AwbBuilder& awb, const DscImageRgb16& image,
                 const DscSceneResult& scene = DscSceneResult{}, const FaceRectList& faces = {}) {
    Offsets o;
    DscEstimateWhiteBalance(image, scene, awb.Model(), faces, &o.red, &o.green, &o.blue, &o.status);
    return o;
}

CodeImage NeutralCard() {
    return CodeImage(60, 40, [](int, int, std::uint16_t* p) { p[0] = p[1] = p[2] = 900; });
}

// Varied colours with a warm cast.
CodeImage ColouredScene(int width = 120, int height = 90) {
    // Higher codes are darker, so blue starting at 860 against red's 700 makes the cast warm. Red
    // follows x, green y and blue their sum, each wrapping at its own period, which spreads the
    // colours instead of leaving them on one line.
    return CodeImage(width, height, [](int x, int y, std::uint16_t* p) {
        p[0] = std::uint16_t(700 + (x * 7) % 400);
        p[1] = std::uint16_t(768 + (y * 5) % 300);
        p[2] = std::uint16_t(860 + ((x + y) * 3) % 350);
    });
}

TEST(CheckWhiteBalanceParameters, EachBrokenConditionLeavesTheOutputsUntouched) {
    const auto card = NeutralCard();
    // The unmodified parameters have to pass first. Each case below then changes one value, so a
    // refusal can be put down to that value.
    AwbBuilder valid;
    ASSERT_TRUE(CheckWhiteBalanceParameters(valid.View()));
    const Offsets ran = Estimate(valid, card.image);
    EXPECT_EQ(ran.red, 0.0);
    EXPECT_EQ(ran.green, 0.0);
    EXPECT_EQ(ran.blue, 0.0);

    // Comparisons with NaN are false, so a check that only refused values below 0 would let it
    // through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Positions are byte offsets of 8-byte doubles: probeGain + 24 is the fourth gain and
    // probeShrink + 88 the twelfth shrink factor. The alignment value 100.5 is refused because the
    // knots are compared as whole numbers, where it becomes 100.
    const struct {
        const char* name;
        std::size_t at;
        double value;
    } cases[] = {
        {"dark factor negative", awb::darkFactor1, -1},
        {"dark factor NaN", awb::darkFactor1, nan},
        {"coverage knots equal", awb::coverageHigh, 10},
        {"alignment knots truncate equal", awb::alignmentHigh, 100.5},
        {"spread knots equal", awb::spreadHigh, 10},
        {"gray spread negative", awb::graySpread, -0.1},
        {"skin spread negative", awb::skinSpread, -0.1},
        {"first probe gain low", awb::probeGain, 0.7},
        {"fourth probe gain high", awb::probeGain + 24, 1.3},
        {"last shrink factor negative", awb::probeShrink + 88, -0.1},
        {"brightness ramp codes equal", awb::brightLowerKnot, 100},
        {"S0 zero", awb::fullStrength, 0},
        {"S1 zero", awb::redStrength, 0},
        {"S2 negative", awb::bandStrength, -1},
        {"limiter factor zero", awb::limiterRedFactor, 0},
        {"dark-scene knots equal", awb::darkKnotLower, 30},
        {"bright-scene knots equal", awb::brightKnotUpper, 900},
        {"brightness knots equal", awb::brightnessKnotHigh, 900},
        {"skin score-gain knots", awb::skinScoreGainLow, 10},
        {"skin face-area knots", awb::skinAreaHigh, 0.1},
        {"skin score knot", awb::skinScoreKnot, 0},
        {"face thresholds", awb::faceLowerThreshold, 0.8},
        {"brightness b1", awb::brightnessB1, 0},
        {"brightness b3 - b2", awb::brightnessB3, 0.8},
        {"temperature T1", awb::temperatureT1, 2000},
        {"temperature T3 - T2", awb::temperatureT3, 7000},
        {"gray-balance weights", awb::grayMeanWeight, -0.5},
        {"face-skin rule knots", awb::faceKnotLower, 0.8},
        {"skin-b scale", awb::skinBScale, 0},
        {"full face area", awb::fullFaceArea, 0},
        {"brightness p2 - p1", awb::brightnessP2, 0.05},
        {"brightness p4 - p3", awb::brightnessP4, 0.8},
        {"t2 - t1", awb::tungstenT2, 0.5},
        {"s1 - s2", awb::sunlightS2, 0.8},
        {"t1 - t0", awb::tungstenT0, 0.5},
    };
    for (const auto& c : cases) {
        AwbBuilder broken;
        broken.Set(c.at, c.value);
        EXPECT_FALSE(CheckWhiteBalanceParameters(broken.View())) << c.name;
        EXPECT_TRUE(Estimate(broken, card.image).Untouched()) << c.name;
    }
}

TEST(SampleImageGrid, StepsFollowTheLargerSideAndTheSampleLimit) {
    const struct {
        int width, height;
        bool ok;
        SampleGrid grid;
    } cases[] = {
        {94, 50, true, {1, 94, 50, 4700}},
        {960, 960, true, {11, 87, 87, 7569}},
        {1900, 100, true, {20, 95, 5, 475}},
        {0, 50, false, {}},
        {60000, 1, false, {}},
        {-5, 80, false, {}},
    };
    // Columns and rows are whole-number quotients: 960 / 11 gives 87 each way, so n = 87 x 87 =
    // 7569, and 1900 x 100 at step 20 gives 95 x 5 = 475.
    for (const auto& c : cases) {
        SampleGrid g{};
        ASSERT_EQ(SampleImageGrid(c.width, c.height, &g), c.ok) << c.width << "x" << c.height;
        if (!c.ok) continue;
        EXPECT_EQ(g.step, c.grid.step) << c.width;
        EXPECT_EQ(g.columns, c.grid.columns) << c.width;
        EXPECT_EQ(g.rows, c.grid.rows) << c.width;
        EXPECT_EQ(g.n, c.grid.n) << c.width;
    }
    // The sample of cell (i, j) is the pixel at row i x step, column j x step.
    const CodeImage image(960, 960, [](int x, int y, std::uint16_t* p) {
        p[0] = std::uint16_t(x);
        p[1] = std::uint16_t(y);
        p[2] = 7;
    });
    SampleGrid g{};
    ASSERT_TRUE(SampleImageGrid(960, 960, &g));
    SampleSet set(g.columns, g.rows, g.step);
    SampleImage(image.image, set.s);
    // Codes are stored three to a sample, row after row. Column 5 of row 2 at step 11 is the pixel
    // at x = 55, y = 22, and the image holds its own coordinates as codes.
    const int cell = 3 * (2 * g.columns + 5);
    EXPECT_EQ(set.codes[cell], 55);
    EXPECT_EQ(set.codes[cell + 1], 22);
}

// A sample's linear values and luminance follow from its own codes, whatever the samples before
// it held: each alone in a set gives what it gives among the others. Codes past 12 bits read the
// last code's entry.
TEST(LineariseSamples, ASamplesLumaFollowsFromItsCodesAlone) {
    AwbBuilder awb;
    // The order matters: the checks at the end pick cases by index, and repeated or rearranged
    // codes follow different ones so that a value carried over from the sample before would show.
    const struct {
        const char* name;
        int r, g, b;
    } cases[] = {{"white", 768, 768, 768},
                 {"dark, in the transfer's linear part", 1800, 1900, 2000},
                 {"middle", 1000, 1100, 1300},
                 {"the same codes in other channels", 1300, 1000, 1100},
                 {"one code in every channel", 1100, 1100, 1100},
                 {"the last code", 4095, 4095, 4095},
                 {"past 12 bits", 5000, 65535, 4096},
                 {"white again", 768, 768, 768}};
    constexpr int n = static_cast<int>(std::size(cases));
    SampleSet all(n, 1);
    for (int i = 0; i < n; ++i) all.SetCodes(i, cases[i].r, cases[i].g, cases[i].b);
    LineariseSamples(awb.View(), all.s);
    for (int i = 0; i < n; ++i) {
        SampleSet one(1, 1);
        one.SetCodes(0, cases[i].r, cases[i].g, cases[i].b);
        LineariseSamples(awb.View(), one.s);
        EXPECT_EQ(all.luma[i], one.luma[0]) << cases[i].name;
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(all.linear[3 * i + c], one.linear[c]) << cases[i].name;
    }
    // Case 6 has all three codes above 4095, so it must equal case 5. The rest run from white to
    // dark: 768, then 1000 to 1300, then 1800 to 2000.
    EXPECT_EQ(all.luma[6], all.luma[5]);
    EXPECT_GT(all.luma[0], all.luma[2]);
    EXPECT_GT(all.luma[2], all.luma[1]);
    EXPECT_GT(all.luma[1], 0);
}

TEST(DscEstimateWhiteBalance, UniformAndOneLineScenesGiveExplicitZeros) {
    AwbBuilder awb;
    const Offsets card = Estimate(awb, NeutralCard().image);
    EXPECT_EQ(card.red, 0.0);
    EXPECT_EQ(card.green, 0.0);
    EXPECT_EQ(card.blue, 0.0);
    // r from 0.31 to 0.37 with b = 0.62 - r: every colour on one line.
    const CodeImage line(80, 60, [](int x, int, std::uint16_t* p) {
        // Red and blue always add up to 0.62 and green is fixed, so the sum stays 1.02 and only
        // the split between red and blue varies. Dividing by 19 lets x % 20 reach both ends of the
        // range.
        const double r = 0.31 + 0.06 * (x % 20) / 19.0;
        p[0] = wbtest::CodeOfLinear(r);
        p[1] = wbtest::CodeOfLinear(0.4);
        p[2] = wbtest::CodeOfLinear(0.62 - r);
    });
    const Offsets o = Estimate(awb, line.image);
    EXPECT_EQ(o.red, 0.0);
    EXPECT_EQ(o.green, 0.0);
    EXPECT_EQ(o.blue, 0.0);
}

TEST(DscEstimateWhiteBalance, OffsetsOfACompleteRunSumToZero) {
    AwbBuilder awb;
    const auto scene = ColouredScene();
    FaceRectList faces{};
    faces.count = 2;
    faces.entry[0] = {30, 30, 24, 24, 900};
    faces.entry[1] = {80, 50, 30, 30, 900};
    // The zero sum has to hold with and without faces: green takes up whatever red and blue are
    // moved by.
    for (const FaceRectList& f : {FaceRectList{}, faces}) {
        const Offsets o = Estimate(awb, scene.image, DscSceneResult{}, f);
        ASSERT_FALSE(o.Untouched());
        EXPECT_TRUE(std::isfinite(o.red) && std::isfinite(o.blue));
        EXPECT_NEAR(o.red + o.green + o.blue, 0.0, 1e-9);
    }
}

TEST(DscEstimateWhiteBalance, EachFailedAllocationFreesEverything) {
    AwbBuilder awb;
    const auto scene = ColouredScene();
    const Offsets whole = Estimate(awb, scene.image);
    ASSERT_FALSE(whole.Untouched());
    // Codes, linear values, luma and the four maps end the call; the two pre-balance buffers
    // only drop the pre-balance.
    for (int failAt = 1; failAt <= 10; ++failAt) {
        // Taken before the failure is armed, so it is the level the run must return to, whichever
        // allocation fails.
        const long live = KernelLiveAllocations();
        KernelFailAllocationAfter(failAt);
        const Offsets o = Estimate(awb, scene.image);
        // Disarmed before anything else is checked, or the setting could reach into the next run.
        KernelFailAllocationAfter(0);
        EXPECT_EQ(KernelLiveAllocations(), live) << failAt;
        // Three sample buffers and four maps make seven allocations the estimate cannot do
        // without. From the eighth on it still has to deliver offsets that sum to zero.
        if (failAt <= 7) {
            EXPECT_TRUE(o.Untouched()) << failAt;
        } else {
            EXPECT_NEAR(o.red + o.green + o.blue, 0.0, 1e-9) << failAt;
        }
    }
}

TEST(WbUsedFaceCount, FiveAtMostAndNoneForAnInvalidCount) {
    // Counts of 6 to 20 are cut to five, but 21 already counts as invalid and gives 0, not 5.
    const int cases[][2] = {{-1, 0}, {0, 0},  {1, 1},  {5, 5}, {6, 5},
                            {7, 5},  {20, 5}, {21, 0}, {25, 0}};
    for (const auto& c : cases) EXPECT_EQ(WbUsedFaceCount(c[0]), c[1]) << c[0];
}

TEST(ComputeLightSourceWeight, TungstenAndSunlightRamps) {
    AwbBuilder awb;
    const struct {
        int tungsten, sunlight;
        double weight;
    } cases[] = {
        {900, 100, 1.0},    // above t2, below s2
        {650, 650, 0.25},   // halfway up both ramps
        {900, 800, 0.0},    // sunlight at s1
        {100, 900, -0.5},   // sunlight above s3, tungsten below t0: -(U - s3) / (1 - s3)
        {350, 900, -0.25},  // tungsten halfway from t0 to t1
        {400, 700, 0.0},    // neither
    };
    // Confidences are in thousandths. Sunlight 900 gives -(0.9 - 0.8) / (1 - 0.8) = -0.5; tungsten
    // half way from t0 to t1 halves that to -0.25. On the positive side, 650 for both gives 0.5 x
    // 0.5 = 0.25.
    for (const auto& c : cases) {
        DscSceneResult scene{};
        scene.slot[dsc_slot::tungstenConfidence] = c.tungsten;
        scene.slot[dsc_slot::sunlightConfidence] = c.sunlight;
        WbWorkRecord w = StartWorkRecord();
        ComputeLightSourceWeight(awb.View(), scene, w);
        EXPECT_NEAR(w.lightSourceWeight, c.weight, 1e-12) << c.tungsten << "/" << c.sunlight;
    }
}

TEST(MarkTungstenCandidates, OnlyUnclippedSamplesNearALocusUnderTungsten) {
    AwbBuilder awb;
    SampleSet set(5, 1);
    set.SetLinear(0, 0.5, 0.5, 0.5);  // on the gray locus
    set.SetLinear(1, 1.2, 1.2, 1.2);  // clipped
    set.SetLinear(2, 0.3, 0.3, 0.3);  // gray, on face skin
    set.face[2] = 51;
    set.SetLinear(3, 0.45, 0.35, 0.2);  // on the skin locus
    set.SetLinear(4, 0.5, 0.5, 0.5);    // already usable in both maps
    set.gray[4] = set.skin[4] = kMarkUsable;
    WbWorkRecord w = StartWorkRecord();
    // The negative weight goes first because both calls share one set: it must add no marks, so
    // the second call still starts from unmarked samples. With 0.6, candidates get 3, or 4 in the
    // gray map on face skin, and marks already usable stay 1.
    w.lightSourceWeight = -0.5;
    MarkTungstenCandidates(awb.View(), w, set.s);
    EXPECT_EQ(set.gray, (std::vector<std::uint8_t>{0, 0, 0, 0, 1}));
    w.lightSourceWeight = 0.6;
    MarkTungstenCandidates(awb.View(), w, set.s);
    EXPECT_EQ(set.gray, (std::vector<std::uint8_t>{3, 0, 4, 0, 1}));
    EXPECT_EQ(set.skin, (std::vector<std::uint8_t>{0, 0, 0, 3, 1}));
}

TEST(FinishIlluminantPass, AWarmGapSetsStatusTwoAndTheSpectrumUsesTheMeanTemperature) {
    AwbBuilder awb;
    // Each of the three tables holds 31 doubles, or 248 bytes, for 400 to 700 nm in steps of 10.
    // With a single 1 left in each, a channel sees one wavelength and the expected ratios shrink
    // to quotients of two spectrum entries.
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 31; ++k) awb.Set(248 * c + 8 * k, 0.0);
    awb.Set(0, 1.0).Set(248 + 8 * 15, 1.0).Set(496 + 8 * 30, 1.0);  // blue 400, green 550, red 700
    double e[31];
    PlanckSpectrum((3000 + 5000) / 2, e);
    // Planck's law at 0.55 micrometres and 4000 K without its leading constant, which cancels in
    // the ratios below.
    EXPECT_DOUBLE_EQ(e[15], 1 / (std::pow(0.55, 5) * (std::exp(14380 / (0.55 * 4000)) - 1)));
    const struct {
        int gray, skin, status;
    } cases[] = {{3000, 5000, 2}, {3000, 4799, 0}, {5000, 3000, 0}};
    // Only skin warmer in number than gray counts: a gap of 2000 sets status 2, 1799 does not, and
    // the same 2000 the other way round does not either. Gains of 1 keep the ratios purely
    // spectral.
    for (const auto& c : cases) {
        WbWorkRecord w = StartWorkRecord();
        w.grayTemperature[0] = std::int16_t(c.gray);
        w.skinTemperature[0] = std::int16_t(c.skin);
        w.gainGreen[0] = w.gainRed[0] = 1.0;
        WbPassResult out;
        std::int32_t status = 0;
        FinishIlluminantPass(awb.View(), w, 100, 0, out, &status);
        EXPECT_EQ(status, c.status) << c.skin;
        // Whole-number division is part of the expectation: 3000 and 4799 average to 3899, and
        // half a degree more would miss the 1e-9 tolerance.
        PlanckSpectrum((c.gray + c.skin) / 2, e);
        EXPECT_NEAR(out.redRatio[0], e[15] / e[30], 1e-9) << c.skin;
        EXPECT_NEAR(out.blueRatio[0], e[15] / e[0], 1e-9) << c.skin;
    }
}

}  // namespace
}  // namespace qoro
