/*
 * Tests the analysis of a scanned film frame on small synthetic images whose results can be worked
 * out by hand. Analyze runs the whole analysis on a frame, reference data and a given film base,
 * and returns the code with the outputs. The tests follow the order of the work: argument and
 * image checks, film base, seeds and the regions grown from them, percentile points per stage,
 * range class and gray-axis sums. Two helper functions, for percentile points and for the hue
 * factor, are also called directly. Most images are 10 x 10, so one pixel is exactly one percent.
 */
#include "Film/Numeric/film_frame_analysis.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <set>
#include <vector>

#include "film_test_data.h"
#include "kernel/ops/kernel_memory.h"

namespace qoro {
namespace {

using test::NegaRef;
using test::TestFrame;

// Holds the outputs of one run. The two large records live on the heap, and the feature bytes
// start at zero, so a run that stops early is read as zeros.
struct AnalysisRun {
    SetupCode code = 0;
    std::unique_ptr<FilmFrameAnalysis> analysis = std::make_unique<FilmFrameAnalysis>();
    std::unique_ptr<ExpCondData> record = std::make_unique<ExpCondData>();
    std::array<std::int8_t, kFrameFeatureBytes> features{};
};

AnalysisRun Analyze(const TestFrame& frame, const NegaRef& ref, std::array<std::int32_t, 3> given) {
    AnalysisRun run;
    // Cleared before the call so that fields a failing or shortened analysis does not reach have a
    // known value.
    std::memset(static_cast<void*>(run.analysis.get()), 0, sizeof(FilmFrameAnalysis));
    *run.record = ExpCondData{};
    run.code = AnalyzeFilmFrame(&frame.image, given.data(), ref.data(), run.analysis.get(),
                                run.record.get(), run.features.data());
    return run;
}

constexpr std::array<std::int32_t, 3> kGivenBase = {300, 400, 500};

// A 10 x 10 frame sampled pixel for pixel: gray (relative to the given base) everywhere.
TestFrame GrayFrame() {
    // The samples lie 600 above the base in each channel: 900 - 300, 1000 - 400 and 1100 - 500.
    // Equal distances are what makes the frame gray.
    return TestFrame(10, 10, 900, 1000, 1100);
}

TEST(FilmFrameAnalysis, CodesInTheOrderOfTheChecks) {
    struct Case {
        const char* name;
        int width;
        std::int16_t windowX;
        std::uint16_t sample;  // of pixel 0
        std::int16_t divisor;
        SetupCode code;
    };
    // Each failing row breaks one condition and leaves the others valid, so its code can be tied
    // to that check. Samples are limited to 12 bits, with 4095 the last value accepted. A frame
    // too narrow and a divisor of 0 share the code 0x1291.
    const Case cases[] = {
        {"width 9", 9, 0, 1000, 1000, 0x1291},
        {"a sample of 4096", 20, 0, 4096, 1000, 0x1081},
        {"a sample of 4095 passes", 20, 0, 4095, 1000, 0},
        {"window x -1", 20, -1, 1000, 1000, 0x1161},
        {"normalisation divisor 0", 20, 0, 1000, 0, 0x1291},
    };
    for (const Case& c : cases) {
        TestFrame frame(c.width, 20, 1000, 1000, 1000);
        frame.image.windowWidth = 10;
        frame.image.windowX = c.windowX;
        frame.pixels[0] = c.sample;
        NegaRef ref;
        ref.Set16(kNegaNormDivisor, c.divisor);
        EXPECT_EQ(Analyze(frame, ref, kGivenBase).code, c.code) << c.name;
    }
    // Margins from the data file that put the grid outside the window.
    for (std::int16_t margin : {-10, 60}) {
        NegaRef ref;
        ref.Set16(kNegaMarginX, margin);
        EXPECT_EQ(Analyze(GrayFrame(), ref, kGivenBase).code, 0x1161) << margin;
    }
    {
        // Margin 45 of a 10-wide window still samples, but leaves the features no inner column.
        NegaRef ref;
        // The sampling succeeds here and the later feature step fails, which is why the code
        // differs from the 0x1161 of the margins above.
        ref.Set16(kNegaMarginX, 45);
        const AnalysisRun run = Analyze(GrayFrame(), ref, kGivenBase);
        EXPECT_EQ(run.code, 0x7490);
        for (std::int8_t f : run.features) EXPECT_EQ(f, 0);
    }
    TestFrame frame = GrayFrame();
    NegaRef ref;
    AnalysisRun run;
    std::int32_t given[3] = {0, 0, 0};
    EXPECT_EQ(AnalyzeFilmFrame(nullptr, given, ref.data(), run.analysis.get(), run.record.get(),
                               run.features.data()),
              kAnalysisNullArgument);
    EXPECT_EQ(AnalyzeFilmFrame(&frame.image, given, ref.data(), run.analysis.get(),
                               run.record.get(), nullptr),
              kAnalysisNullArgument);
}

// Two adjacent seeds, each with one similar neighbour that only it touches.
TestFrame SeedFrame() {
    // Above the base 300, 400, 500 a seed has the mean (1200 + 600 + 600) / 3 = 800, a neighbour
    // 2390 / 3 = 796 and the gray rest 600. The 1490 pixels are therefore below the seed threshold
    // and can be marked only by growing.
    TestFrame frame = GrayFrame();
    frame.Set(2, 4, 1490, 1000, 1100);  // reached only from the seed at column 3
    frame.Set(3, 4, 1500, 1000, 1100);
    frame.Set(4, 4, 1500, 1000, 1100);
    frame.Set(5, 4, 1490, 1000, 1100);  // reached only from the seed at column 4
    return frame;
}

NegaRef SeedRef() {
    NegaRef ref;
    ref.Set16(kNegaNormDivisor, 1);
    // Seeds only at means of 798 and above: the seeds' mean is 800, their neighbours' 796.
    for (int m = 798; m < 1024; ++m) ref.Set32(kNegaSeedThresholds, m, 0);
    // The same wide distance limit for the whole table, so a red difference of 10 between seed and
    // neighbour is accepted.
    for (int i = 0; i < 300; ++i) ref.Set16(kNegaDistanceThresholds, i, 50);
    return ref;
}

TEST(FilmFrameAnalysis, EveryAllocationFailedInTurnGivesItsStepAndLeavesNothing) {
    const TestFrame frame = SeedFrame();
    const NegaRef ref = SeedRef();
    std::vector<SetupCode> codes;
    const long before = KernelLiveAllocations();
    // Fails the first allocation, then the second and so on, until a run gets through without
    // reaching the failing one. The count of live allocations is checked after each run, the
    // successful one included.
    for (int n = 1; n < 40; ++n) {
        KernelFailAllocationAfter(n);
        const SetupCode code = Analyze(frame, ref, kGivenBase).code;
        KernelFailAllocationAfter(0);
        EXPECT_EQ(KernelLiveAllocations(), before) << n;
        if (code == 0) break;
        // Steps with several allocations give the same code repeatedly; keeping only changes
        // leaves the codes in the order of the steps.
        if (codes.empty() || codes.back() != code) codes.push_back(code);
    }
    EXPECT_EQ(codes, (std::vector<SetupCode>{0x1011, 0x1111, 0x1211, 0x1411, 0x1490}));
}

TEST(FilmFrameAnalysis, FilmBaseMeasuredGivenOrNone) {
    struct Case {
        const char* name;
        std::uint16_t low[3];  // the darkest pixel, below the rest of the frame
        std::array<std::int32_t, 3> given;
        std::array<std::int16_t, 3> base;
    };
    // The measured base counts when red is at least 5, blue is above 220 and it lies below the
    // given one. If one channel fails, the given base replaces all three values, not just that
    // channel. The given base must itself be plausible, with green not under red and at most 80
    // above blue, or else the result is 0, 0, 0.
    const Case cases[] = {
        {"measured under the given", {5, 210, 221}, {300, 400, 500}, {5, 210, 221}},
        {"measured blue at 220 is no base", {5, 210, 220}, {300, 400, 500}, {300, 400, 500}},
        {"red point 4, given plausible", {4, 210, 221}, {300, 400, 500}, {300, 400, 500}},
        {"red point 4, given green under red", {4, 210, 221}, {500, 400, 500}, {0, 0, 0}},
        {"given green above blue + 80", {4, 210, 221}, {300, 581, 500}, {0, 0, 0}},
        {"given green at blue + 80", {4, 210, 221}, {300, 580, 500}, {300, 580, 500}},
        {"measured not below the given", {5, 210, 221}, {5, 400, 500}, {5, 400, 500}},
    };
    for (const Case& c : cases) {
        TestFrame frame = GrayFrame();
        // One pixel of 100 is enough to set the low one-percent point, so these values become the
        // measured base.
        frame.Set(0, 0, c.low[0], c.low[1], c.low[2]);  // 1 % of 100 pixels
        const AnalysisRun run = Analyze(frame, NegaRef(), c.given);
        ASSERT_EQ(run.code, 0) << c.name;
        for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(run.analysis->filmBases[ch], c.base[ch]) << c.name;
    }
}

TEST(FilmFrameAnalysis, WithoutAFilmBaseNoSeedIsMade) {
    NegaRef ref = SeedRef();
    const AnalysisRun with = Analyze(SeedFrame(), ref, kGivenBase);
    // A given base of zero cannot be undercut by a measured one, so the frame ends up with no
    // base, and the seed search is left out without an error.
    const AnalysisRun without = Analyze(SeedFrame(), ref, {0, 0, 0});
    ASSERT_EQ(with.code, 0);
    ASSERT_EQ(without.code, 0);
    EXPECT_EQ(with.analysis->stats.seedCount, 2);
    EXPECT_EQ(without.analysis->filmBases[1], 0);
    EXPECT_EQ(without.analysis->stats.seedCount, 0);
    // Index 43 is row 4, column 3, which is a seed in the run with a base.
    EXPECT_EQ(without.analysis->regionMap[43], kMarkNone);
}

TEST(FilmFrameAnalysis, AdjacentSeedsEachStartARegion) {
    const AnalysisRun run = Analyze(SeedFrame(), SeedRef(), kGivenBase);
    ASSERT_EQ(run.code, 0);
    const std::uint8_t* map = run.analysis->regionMap;
    EXPECT_EQ(map[4 * 10 + 3], kMarkSeed);
    EXPECT_EQ(map[4 * 10 + 4], kMarkSeed);
    EXPECT_EQ(map[4 * 10 + 2], kMarkGrown);
    EXPECT_EQ(map[4 * 10 + 5], kMarkGrown);
    EXPECT_EQ(map[0], kMarkNone);
    EXPECT_EQ(run.analysis->stats.finalSeedCount, 2);
    // Stage 3 leaves the four marked pixels out: the red high point is the gray one.
    EXPECT_EQ(run.analysis->stats.stage0High[0], 1500);
    // The pixels left are all 900 in red, so the high and low points would coincide; the high one
    // is moved up by one to 901.
    EXPECT_EQ(run.analysis->stats.stage3High[0], 901);
}

TEST(FilmFrameAnalysis, EveryPixelMarkedKeepsStageZeroInAllStages) {
    NegaRef ref;
    // A threshold this far below zero makes each of the 100 pixels a seed. Stages that leave
    // marked pixels out then have nothing to count, and they must take over the points of stage 0
    // instead of reading an empty histogram.
    for (int m = 0; m < 1024; ++m) ref.Set32(kNegaSeedThresholds, m, -20000);
    TestFrame frame = GrayFrame();
    frame.Set(1, 1, 2000, 1500, 1200);
    const AnalysisRun run = Analyze(frame, ref, kGivenBase);
    ASSERT_EQ(run.code, 0);
    const FilmDensityStats& s = run.analysis->stats;
    EXPECT_EQ(s.seedCount, 100);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(s.stage1High[c], s.stage0High[c]);
        EXPECT_EQ(s.stage2Low[c], s.stage0Low[c]);
        EXPECT_EQ(s.stage3High[c], s.stage0High[c]);
        EXPECT_EQ(s.ranges[3][c], s.ranges[0][c]);
    }
    EXPECT_EQ(s.chromaticCount, 100);
}

// A frame of two gray levels whose mean stage-0 range is `range`.
TestFrame TwoLevelFrame(int low, int range) {
    TestFrame frame(10, 10, static_cast<std::uint16_t>(low), static_cast<std::uint16_t>(low),
                    static_cast<std::uint16_t>(low));
    // The last row holds the high level, 10 pixels of 100, so both one-percent points fall exactly
    // on the two levels and the range is the same in the three channels.
    for (int x = 0; x < 10; ++x) {
        const auto high = static_cast<std::uint16_t>(low + range);
        frame.Set(x, 9, high, high, high);
    }
    return frame;
}

TEST(FilmFrameAnalysis, RangeClassesAtTheirThresholds) {
    struct Case {
        const char* name;
        int range;
        std::array<std::int32_t, 3> given;
        std::uint8_t rangeClass;
        std::int16_t wide;
    };
    // K 1000: narrow up to K / 5 = 200, wide from K x 18 / 10 = 1800.
    const Case cases[] = {
        {"range K / 5 without base", 200, {0, 0, 0}, 1, 0},
        {"range K / 5 with a base close below", 200, {850, 850, 850}, 2, 0},
        {"range K / 5 with a base far below", 200, {300, 400, 500}, 1, 0},
        {"range K / 5 + 1", 201, {0, 0, 0}, 0, 0},
        {"range K x 18 / 10 - 1", 1799, {0, 0, 0}, 0, 0},
        {"range K x 18 / 10", 1800, {0, 0, 0}, 0, 1},
    };
    for (const Case& c : cases) {
        const AnalysisRun run = Analyze(TwoLevelFrame(800, c.range), NegaRef(), c.given);
        ASSERT_EQ(run.code, 0) << c.name;
        EXPECT_EQ(run.analysis->rangeClass, c.rangeClass) << c.name;
        EXPECT_EQ(run.analysis->skipClassification, c.rangeClass != 0 ? 1 : 0) << c.name;
        EXPECT_EQ(run.analysis->wideRange, c.wide) << c.name;
        // Level 800 is filled in the gray-axis table only for class 0, so narrow frames skip these
        // sums along with the classification.
        const bool summed = run.analysis->grayCounts[0][800] != 0;
        EXPECT_EQ(summed, c.rangeClass == 0) << c.name;
    }
}

TEST(FilmFrameAnalysis, ANeutralPixelCountsInAllThreeGrayAxisTables) {
    NegaRef ref;
    for (int i = 1; i < 1024; ++i) ref.Set16(kNegaGrayAxisWeights, i, 0);  // only |axis| 0
    TestFrame frame = TwoLevelFrame(1000, 1000);
    // Off the axis: t = 443 and b = -442 miss their weights, a = 0 counts it in the B-by-G
    // table at its G level.
    frame.Set(0, 0, 1500, 1000, 1000);
    const AnalysisRun run = Analyze(frame, ref, {0, 0, 0});
    ASSERT_EQ(run.code, 0);
    const FilmFrameAnalysis& a = *run.analysis;
    for (int table = 0; table < 3; ++table) {
        // Of the 90 low pixels one was changed, which leaves 89. The changed pixel still has green
        // 1000 and is counted in table 1, giving 90 there.
        EXPECT_EQ(a.grayCounts[table][1000], table == 1 ? 90 : 89) << table;
        EXPECT_EQ(a.grayCounts[table][2000], 10) << table;
        EXPECT_EQ(a.grayWeights[table][2000], 10) << table;
        // Ten pixels of weight 1 at level 2000 sum to 20000.
        EXPECT_DOUBLE_EQ(a.graySums[table][2000], 20000.0) << table;
    }
    EXPECT_EQ(a.grayCounts[0][1500], 0);
}

TEST(FilmFrameAnalysis, PercentilePointsAndTheirCollision) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> bins;  // {level, count}
        PercentilePoints points;
    };
    // High must stay above low. When both land on 1000 the high point moves up to 1001; at 4095
    // there is no room above, so the low point moves down to 4094.
    const Case cases[] = {
        {"spread", {{100, 1}, {200, 98}, {3000, 1}}, {3000, 100}},
        {"all at 4095", {{4095, 100}}, {4095, 4094}},
        {"all at 1000", {{1000, 100}}, {1001, 1000}},
        {"empty histogram ends at the walks' ends", {}, {4095, 4094}},
    };
    for (const Case& c : cases) {
        std::vector<std::int32_t> histogram(4096, 0);
        std::int64_t n = 0;
        for (auto [level, count] : c.bins) {
            histogram[level] = count;
            n += count;
        }
        const PercentilePoints p = FindPercentilePoints(histogram.data(), n, 1, 99);
        EXPECT_EQ(p.high, c.points.high) << c.name;
        EXPECT_EQ(p.low, c.points.low) << c.name;
    }
}

TEST(FilmFrameAnalysis, HueFactorBands) {
    struct Case {
        const char* name;
        int dR, dG, dB;
        double factor;
    };
    // u = (887 (dR - dB)) >> 10, v = dG - (((dR + dB) 512) >> 10).
    const Case cases[] = {
        {"u = -87: beside the axis", 0, 0, 100, 1.0},
        {"u 86, v 150 at or above 49", 100, 200, 0, 1.0},
        {"u 86, v 30: rising, q 357", 100, 80, 0, 0.3 + 0.7 * 357 / 591},
        {"u 86, v -50 not below -148", 100, 0, 0, 0.3},
        {"u 866, v -400 not below -1499", 1000, 100, 0, 0.3},
        {"u 866, v -2500: falling, q 354", 1000, -2000, 0, 0.3 + 0.7 * (1 - 354 / 591.0)},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(FilmHueFactor(c.dR, c.dG, c.dB), c.factor) << c.name;
    }
}

}  // namespace
}  // namespace qoro
