#include "whitebalance/illuminant_search.h"

#include <gtest/gtest.h>

#include "awb_builder.h"
#include "kernel/ops/kernel_memory.h"

namespace qoro {
namespace {

using wbtest::AwbBuilder;
using wbtest::SampleSet;

// Samples that fall on the flat gray locus (r = 1/3) exactly under gains (0.9, 1.1), at blue
// chromaticities from 0.2 to 0.45.
SampleSet GrayUnderGains(double green, double red) {
    SampleSet set(10, 5);
    for (int i = 0; i < set.s.n; ++i) {
        const double b = 0.2 + 0.25 * i / (set.s.n - 1);
        set.SetLinear(i, (1.0 / 3) / red, (2.0 / 3 - b) / green, b);
        set.gray[i] = kMarkUsable;
    }
    return set;
}

TEST(EvaluateIlluminantGains, NoVotesGiveDefaultsAndZero) {
    AwbBuilder awb;
    SampleSet set(4, 4);
    for (int i = 0; i < set.s.n; ++i) set.SetLinear(i, 0.5, 0.3, 0.2);  // unmarked
    WbWorkRecord w = StartWorkRecord();
    double value = -1;
    EvaluateIlluminantGains(set.s, awb.View(), w, 1.3, 0.7, &value, 1);
    EXPECT_EQ(w.grayTemperature[1], 5500);
    EXPECT_EQ(w.skinTemperature[1], 5500);
    EXPECT_EQ(w.gainGreen[1], 1.0);
    EXPECT_EQ(w.gainRed[1], 1.0);
    EXPECT_EQ(value, 0.0);
    // And the general search ends on gains 1.
    SearchIlluminantGains(set.s, awb.View(), w, &value, 1);
    EXPECT_EQ(w.gainGreen[1], 1.0);
    EXPECT_EQ(w.gainRed[1], 1.0);
}

TEST(SearchIlluminantGains, FindsTheGainsThatPutTheSamplesOnTheGrayLocus) {
    AwbBuilder awb;
    awb.GrayTemperatures(6000);
    SampleSet set = GrayUnderGains(0.9, 1.1);
    WbWorkRecord w = StartWorkRecord();
    double value = 0;
    SearchIlluminantGains(set.s, awb.View(), w, &value, 1);
    EXPECT_NEAR(w.gainGreen[1], 0.9, 0.03);
    EXPECT_NEAR(w.gainRed[1], 1.1, 0.03);
    // Votes away from the locus weigh less than 1, which pulls the mean below 6,000.
    EXPECT_GT(w.grayTemperature[1], 5900);
    EXPECT_LE(w.grayTemperature[1], 6000);
    EXPECT_LT(value, -6000);
    // The general limits hold; the face-guided search is not bound by them.
    awb.Set(awb::redGainMax, 1.05);
    SearchIlluminantGains(set.s, awb.View(), w, &value, 1);
    EXPECT_LE(w.gainRed[1], 1.05);
    w.faceGainGreen = 0.9;
    w.faceGainRed = 1.1;
    SearchIlluminantGainsFaceGuided(set.s, awb.View(), w, &value, 1);
    EXPECT_GT(w.gainRed[1], 1.05);
}

TEST(SearchIlluminantGains, ShortOfMemoryForItsVotersItBalancesNothing) {
    AwbBuilder awb;
    awb.GrayTemperatures(6000);
    SampleSet set = GrayUnderGains(0.9, 1.1);
    for (int failAt : {1, 2}) {  // the locus tables, the voters
        const long live = KernelLiveAllocations();
        WbWorkRecord w = StartWorkRecord();
        double value = -1;
        KernelFailAllocationAfter(failAt);
        SearchIlluminantGains(set.s, awb.View(), w, &value, 1);
        KernelFailAllocationAfter(0);
        EXPECT_EQ(KernelLiveAllocations(), live) << failAt;
        EXPECT_EQ(w.gainGreen[1], 1.0) << failAt;
        EXPECT_EQ(w.gainRed[1], 1.0) << failAt;
        EXPECT_EQ(w.grayTemperature[1], 5500) << failAt;
    }
}

TEST(ProbeSearchStart, AProbeWithoutVotesNeverWins) {
    AwbBuilder awb;
    awb.GrayTemperatures(6000);
    // Votes only under (1, 1): every probe sees none and keeps the default start.
    SampleSet unit = GrayUnderGains(1.0, 1.0);
    WbWorkRecord w = StartWorkRecord();
    w.vertex[1].gainGreen = 7;
    ProbeSearchStart(unit.s, awb.View(), w, 1);
    EXPECT_EQ(w.vertex[1].gainGreen, 7);
    // Votes under the first probe: its shrink table starts the simplex.
    SampleSet probe = GrayUnderGains(0.9, 1.1);
    ProbeSearchStart(probe.s, awb.View(), w, 1);
    EXPECT_DOUBLE_EQ(w.vertex[0].gainGreen, 1 - 0.1 * 0.4);
    EXPECT_DOUBLE_EQ(w.vertex[0].gainRed, 1 + 0.1 * 0.4);
    EXPECT_DOUBLE_EQ(w.vertex[2].gainGreen, 1 + 0.1 * 0.5);
}

TEST(SearchIlluminantGains, IterationLimitAndTemperatureLimits) {
    // Every sample votes on both loci at any gains (wide tolerance and spreads), as a tungsten
    // candidate weighted above 1: the mean votes pass 10,000 K.
    AwbBuilder awb;
    awb.GrayTemperatures(10000).SkinTemperatures(10000);
    awb.Set(awb::toleranceC0, 1).Set(awb::graySpread, 10).Set(awb::skinSpread, 10);
    awb.Set(awb::temperatureT2, 15000).Set(awb::temperatureT3, 20000).Set(awb::brightnessB3, 2);
    awb.Set(awb::generalGrayTungstenScale, 4).Set(awb::generalSkinTungstenScale, 4);
    SampleSet set = GrayUnderGains(0.9, 1.1);
    for (int i = 0; i < set.s.n; ++i) {
        set.SetLinear(i, 0.3, 0.3, 0.2);
        set.gray[i] = set.skin[i] = kMarkTungsten;
    }
    WbWorkRecord w = StartWorkRecord();
    w.lightSourceWeight = 1;
    double value = 0;
    awb.Set(awb::convergenceLimit, -1);  // never converges
    SearchIlluminantGains(set.s, awb.View(), w, &value, 1);
    EXPECT_EQ(w.simplexIterations, 50);
    EXPECT_EQ(w.grayTemperature[1], 9999);
    EXPECT_EQ(w.skinTemperature[1], 9994);
    awb.Set(awb::convergenceLimit, 1e9);
    SearchIlluminantGains(set.s, awb.View(), w, &value, 1);
    EXPECT_EQ(w.simplexIterations, 0);
}

TEST(ComputePassWeight, SupportCornersAndFactors) {
    AwbBuilder awb;  // knots 10 % and 10 %, corner 0.5
    awb.Set(awb::passFaceFactor2, 0.5);
    const struct {
        double gray, skin, faceWeight, weight;
    } cases[] = {
        {20, 20, 0, 1}, {20, 5, 0, 0.75}, {5, 20, 0, 0.75}, {0, 0, 0, 0}, {0, 0, 0.9, 0.5},
    };
    for (const auto& c : cases) {
        WbWorkRecord w = StartWorkRecord();
        w.graySupport[0] = c.gray;
        w.skinSupport[0] = c.skin;
        w.grayTemperature[0] = w.skinTemperature[0] = 5500;
        w.faceWeight = c.faceWeight;
        double weights[2] = {-1, -1};
        ComputePassWeight(awb.View(), w, 100, weights, 0);
        EXPECT_DOUBLE_EQ(weights[0], c.weight) << c.gray << "/" << c.skin;
    }
}

TEST(AdjustWeakSupportGains, PullsTheGreenGainBackAlongItsLine) {
    AwbBuilder awb;
    awb.Set(awb::weakSupportOffset, 0).Set(awb::weakConstant, 0.5);
    awb.Set(awb::weakLowerKnee, 0.9).Set(awb::weakUpperKnee, 1.1);
    WbWorkRecord w = StartWorkRecord();
    w.gainGreen[0] = 0.7;
    w.gainRed[0] = 1.3;
    AdjustWeakSupportGains(awb.View(), w, 0);
    EXPECT_DOUBLE_EQ(w.gainGreen[0], 0.8);
    EXPECT_DOUBLE_EQ(w.gainRed[0], 1.2);
    w.graySupport[0] = 5;  // enough support: unchanged
    AdjustWeakSupportGains(awb.View(), w, 0);
    EXPECT_DOUBLE_EQ(w.gainGreen[0], 0.8);
}

}  // namespace
}  // namespace qoro
