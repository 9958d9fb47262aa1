#include "whitebalance/illuminant_search.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "awb_builder.h"
#include "kernel/loops/cpu_features.h"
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
    for (int failAt : {1, 2, 3}) {  // the locus tables, the voters, their colour planes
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

// One table serves every step of both passes: votes it keeps for gains it has counted give
// what a table made afresh for the step gives, bit for bit, whatever the pass, variant or
// light-source weight. Seven voters (not a whole number of lane groups) of every mark, near
// and away from both loci, some not voting at all.
TEST(IlluminantVoters, KeptVotesGiveWhatAFreshTableGives) {
    AwbBuilder awb;
    awb.GrayTemperatures(6000).SkinTemperatures(4000);
    awb.Set(awb::brightnessB3, 2.0);  // the tungsten marks' brightness factor is not 0
    SampleSet set(4, 2);
    // Chromaticities (r, b) under unit gains: on the gray locus (r = 1/3), a little and further
    // off it (in and beyond the flat width), on the skin locus (r = 0.45) and off both.
    const double rb[8][2] = {{1.0 / 3, 0.30}, {0.337, 0.25}, {0.45, 0.20}, {0.455, 0.15},
                             {0.345, 0.40},   {0.46, 0.22},  {0.44, 0.10}, {0.10, 0.10}};
    const std::uint8_t gray[8] = {kMarkUsable, kMarkTungsten, kMarkNone, kMarkNone,
                                  kMarkUsable, kMarkTungsten, kMarkNone, kMarkNone};
    const std::uint8_t skin[8] = {kMarkNone, kMarkNone,   kMarkUsable,   kMarkTungsten,
                                  kMarkNone, kMarkUsable, kMarkTungsten, kMarkNone};
    for (int i = 0; i < 8; ++i) {
        set.SetLinear(i, rb[i][0], 1 - rb[i][0] - rb[i][1], rb[i][1]);
        set.gray[i] = gray[i];
        set.skin[i] = skin[i];
    }
    struct Step {
        const char* name;
        double green, red, lightSource;
        int pass;
        IlluminantVariant variant;
    };
    constexpr auto kGeneral = IlluminantVariant::kGeneral;
    constexpr auto kFace = IlluminantVariant::kFaceGuided;
    const Step steps[] = {
        {"unit gains", 1.0, 1.0, 0.0, 0, kGeneral},
        {"the same again", 1.0, 1.0, 0.0, 0, kGeneral},
        {"the same in the other pass", 1.0, 1.0, 0.0, 1, kGeneral},
        {"the same face-guided", 1.0, 1.0, 0.0, 1, kFace},
        {"another light source", 1.0, 1.0, 0.8, 1, kGeneral},
        {"a negative light source", 1.0, 1.0, -0.5, 0, kGeneral},
        {"warm gains", 0.9, 1.1, 0.8, 0, kGeneral},
        {"warm gains again", 0.9, 1.1, 0.8, 1, kGeneral},
        {"beyond the general limits", 3.0, 0.2, 0.0, 1, kGeneral},
        {"the same unlimited", 3.0, 0.2, 0.0, 1, kFace},
        {"unit gains at the end", 1.0, 1.0, 0.0, 0, kGeneral},
    };
    const AwbView view = awb.View();  // the table reads the parameters through it
    const IlluminantVoters shared(set.s, view);
    bool voted = false;  // some step sees votes on both loci
    for (const Step& step : steps) {
        WbWorkRecord kept = StartWorkRecord(), fresh = StartWorkRecord();
        kept.lightSourceWeight = fresh.lightSourceWeight = step.lightSource;
        double keptValue = 0, freshValue = 0;
        shared.Evaluate(kept, step.green, step.red, &keptValue, step.pass, step.variant);
        EvaluateIlluminantGains(set.s, awb.View(), fresh, step.green, step.red, &freshValue,
                                step.pass, step.variant);
        const int p = step.pass;
        EXPECT_EQ(keptValue, freshValue) << step.name;
        EXPECT_EQ(kept.graySupport[p], fresh.graySupport[p]) << step.name;
        EXPECT_EQ(kept.skinSupport[p], fresh.skinSupport[p]) << step.name;
        EXPECT_EQ(kept.grayTemperature[p], fresh.grayTemperature[p]) << step.name;
        EXPECT_EQ(kept.skinTemperature[p], fresh.skinTemperature[p]) << step.name;
        EXPECT_EQ(kept.gainGreen[p], fresh.gainGreen[p]) << step.name;
        EXPECT_EQ(kept.gainRed[p], fresh.gainRed[p]) << step.name;
        voted = voted || (kept.graySupport[p] > 0 && kept.skinSupport[p] > 0);
    }
    EXPECT_TRUE(voted);
    // The searches over the shared table end where those over a table of their own do.
    for (int pass = 0; pass < 2; ++pass) {
        WbWorkRecord a = StartWorkRecord(), b = StartWorkRecord();
        double va = 0, vb = 0;
        SearchIlluminantGains(shared, view, a, &va, pass);
        SearchIlluminantGains(set.s, awb.View(), b, &vb, pass);
        EXPECT_EQ(va, vb) << pass;
        EXPECT_EQ(a.gainGreen[pass], b.gainGreen[pass]) << pass;
        EXPECT_EQ(a.gainRed[pass], b.gainRed[pass]) << pass;
        a.faceGainGreen = b.faceGainGreen = 0.95;
        a.faceGainRed = b.faceGainRed = 1.05;
        SearchIlluminantGainsFaceGuided(shared, view, a, &va, pass);
        SearchIlluminantGainsFaceGuided(set.s, awb.View(), b, &vb, pass);
        EXPECT_EQ(va, vb) << pass;
        EXPECT_EQ(a.gainGreen[pass], b.gainGreen[pass]) << pass;
        EXPECT_EQ(a.gainRed[pass], b.gainRed[pass]) << pass;
    }
}

// Where the AVX2 loops run, a screen lists the voters of each locus, and the general variant
// screens only the voters that may vote under gains within its limits; the counts over its lists
// give what the count over every voter gives, bit for bit: voters of every mark near and away
// from both loci, at the edges of their b ranges, and with colours whose chromaticity is not a
// number or lies outside 0 .. 1, under gains inside, at and past the general limits, wide,
// narrow or crossed.
TEST(IlluminantVoters, TheScreenedCountGivesWhatTheCountOverEveryVoterGives) {
    if (!HasKernelAVX2()) GTEST_SKIP() << "the processor runs no AVX2 loops";
    SampleSet set(25, 12);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> r(0.28, 0.5), b(-0.02, 0.5);
    const std::uint8_t marks[] = {kMarkNone, kMarkUsable, kMarkTungsten};
    for (int i = 0; i < set.s.n; ++i) {
        const double ri = r(rng), bi = b(rng);
        set.SetLinear(i, ri, 1 - ri - bi, bi);
        set.gray[i] = marks[rng() % 3];
        set.skin[i] = marks[rng() % 3];
    }
    const double odd[][3] = {{0, 0, 0},                                // no chromaticity
                             {0.2, 0.9, -0.1},                         // b below 0
                             {-0.6, -0.6, 0.2},                        // b above 1
                             {std::nan(""), 0.3, 0.3},                 // not a number
                             {1.0 / 3, 2.0 / 3 - 0.008309, 0.008309},  // the gray range's ends
                             {1.0 / 3, 2.0 / 3 - 0.480816, 0.480816},
                             {0.45, 0.549, 0.001},  // the skin range's ends
                             {0.45, 0.55 - 0.336642, 0.336642}};
    for (int i = 0; i < 8; ++i) {
        set.SetLinear(i, odd[i][0], odd[i][1], odd[i][2]);
        set.gray[i] = set.skin[i] = kMarkUsable;
    }
    const struct {
        const char* name;
        double greenMin, greenMax, redMin, redMax;
    } limits[] = {{"wide limits", 0.6, 1.5, 0.6, 1.5},
                  {"narrow limits", 0.95, 1.05, 0.9, 1.1},
                  {"crossed limits", 1.2, 0.9, 1.1, 0.8}};
    const struct {
        double green, red, lightSource;
        IlluminantVariant variant;
    } steps[] = {{1.0, 1.0, 0.0, IlluminantVariant::kGeneral},
                 {0.9, 1.1, 0.8, IlluminantVariant::kGeneral},
                 {0.96, 1.04, 0.3, IlluminantVariant::kGeneral},
                 {0.6, 1.5, 0.0, IlluminantVariant::kGeneral},
                 {1.5, 0.6, 0.8, IlluminantVariant::kGeneral},
                 {5.0, 0.01, 0.0, IlluminantVariant::kGeneral},
                 {0.01, 5.0, 0.3, IlluminantVariant::kGeneral},
                 {1.1, 0.85, 0.3, IlluminantVariant::kFaceGuided},
                 {3.0, 0.2, 0.0, IlluminantVariant::kFaceGuided}};
    for (const auto& limit : limits) {
        AwbBuilder awb;
        awb.GrayTemperatures(6000).SkinTemperatures(4000);
        awb.Set(awb::brightnessB3, 2.0);
        awb.Set(awb::greenGainMin, limit.greenMin).Set(awb::greenGainMax, limit.greenMax);
        awb.Set(awb::redGainMin, limit.redMin).Set(awb::redGainMax, limit.redMax);
        bool voted = false;
        for (const auto& step : steps) {
            WbWorkRecord every = StartWorkRecord(), screened = StartWorkRecord();
            every.lightSourceWeight = screened.lightSourceWeight = step.lightSource;
            double everyValue = 0, screenedValue = 0;
            SetKernelPlainLoopsOnly(true);
            EvaluateIlluminantGains(set.s, awb.View(), every, step.green, step.red, &everyValue, 0,
                                    step.variant);
            SetKernelPlainLoopsOnly(false);
            EvaluateIlluminantGains(set.s, awb.View(), screened, step.green, step.red,
                                    &screenedValue, 0, step.variant);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(everyValue),
                      std::bit_cast<std::uint64_t>(screenedValue))
                << limit.name << " " << step.green;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(every.graySupport[0]),
                      std::bit_cast<std::uint64_t>(screened.graySupport[0]))
                << limit.name << " " << step.green;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(every.skinSupport[0]),
                      std::bit_cast<std::uint64_t>(screened.skinSupport[0]))
                << limit.name << " " << step.green;
            EXPECT_EQ(every.grayTemperature[0], screened.grayTemperature[0])
                << limit.name << " " << step.green;
            EXPECT_EQ(every.skinTemperature[0], screened.skinTemperature[0])
                << limit.name << " " << step.green;
            voted = voted || (every.graySupport[0] > 0 && every.skinSupport[0] > 0);
        }
        EXPECT_TRUE(voted) << limit.name;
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
