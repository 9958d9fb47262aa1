/*
 * Tests a tone curve estimate built from three stages and a combination. Pixels and their
 * four-channel histogram go with a parameter block into the gray balance, region and level stages,
 * whose outputs RevCombineStages merges; RevToneCalcCurve goes from raw samples and a model block
 * to three curve sets. The fixtures start from a mostly zero block, and a test changes the few
 * words it is about. The stages take the histogram next to the pixels, so Count() has to follow a
 * pixel change before the next stage call.
 */
#include "film/rev_tone_curve.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace qoro {
namespace {

// ---- Primitives -------------------------------------------------------------------------------

TEST(RevPrimitives, BreakpointLookupFollowsTheLineAndLimitsTheCount) {
    std::int32_t x[8] = {0, 100}, y[8] = {0, 800};
    struct Case {
        int n;
        std::int64_t a;
        std::int32_t want;
    };
    const Case cases[] = {{2, -5, 0},
                          {2, 100, 800},
                          {2, 5000, 800},
                          {2, 50, 400},
                          // n 0 reads only the first point, n 9 no further than the eighth
                          {0, 50, 0},
                          {9, 50, 400},
                          {1, 50, 0}};
    for (const Case& c : cases) EXPECT_EQ(BreakpointLookup(x, y, c.n, c.a), c.want) << c.a;
    // Two points at x = 10 leave an interval of zero width. The answer has to be y[0] = 0, not the
    // 800 of the second point.
    std::int32_t same[8] = {10, 10, 20};
    EXPECT_EQ(BreakpointLookup(same, y, 3, 10), 0);  // at x[0]: y[0]
    EXPECT_EQ(BreakpointLookup(nullptr, y, 2, 10), 0);
}

TEST(RevPrimitives, HistogramQueries) {
    std::vector<std::int32_t> h(kRevLevels, 0);
    // Seven samples on level 7. The query returns the first level where the running count reaches
    // the target: 1 gives 7, 0 is already met at level 0, and 8 is never met, so the last level
    // comes back. A histogram of no levels gives -1.
    h[7] = 7;
    EXPECT_EQ(HistogramLevelAt(h.data(), kRevLevels, 1), 7);
    EXPECT_EQ(HistogramLevelAt(h.data(), kRevLevels, 0), 0);
    EXPECT_EQ(HistogramLevelAt(h.data(), kRevLevels, 8), kRevLevels - 1);
    EXPECT_EQ(HistogramLevelAt(h.data(), 0, 1), -1);
    EXPECT_EQ(HistogramMeanBin(h.data(), kRevLevels), 7);
    h[8] = 7;  // mean 7.5 rounds up
    EXPECT_EQ(HistogramMeanBin(h.data(), kRevLevels), 8);
    std::fill(h.begin(), h.end(), 0);
    EXPECT_EQ(HistogramMeanBin(h.data(), kRevLevels), 0);
}

TEST(RevPrimitives, FitsAndTheirFallbacks) {
    RevCurve c = {{9, 9, 9, 42}};
    // The return value is the degree of the fit. The points (0, 1), (1, 2), (2, 5) lie on 1 + x²,
    // and c[3] is a sentinel the fit must not touch.
    EXPECT_EQ(FitQuadratic3(0, 1, 1, 2, 2, 5, &c), 2);
    EXPECT_NEAR(c.c[0], 1, 1e-12);
    EXPECT_NEAR(c.c[1], 0, 1e-12);
    EXPECT_NEAR(c.c[2], 1, 1e-12);
    EXPECT_EQ(c.c[3], 42);
    // Points 1 and 2 share x = 3, so the line runs through points 2 and 3: slope (10 - 6) / (5 -
    // 3) = 2, intercept 6 - 2 * 3 = 0.
    EXPECT_EQ(FitQuadratic3(3, 4, 3, 6, 5, 10, &c), 1);
    EXPECT_DOUBLE_EQ(c.c[1], 2);
    EXPECT_DOUBLE_EQ(c.c[0], 0);
    EXPECT_EQ(c.c[2], 0);
    EXPECT_EQ(FitQuadratic3(3, 4, 5, 8, 5, 10, &c), 1);  // points 1-2
    EXPECT_DOUBLE_EQ(c.c[1], 2);
    EXPECT_DOUBLE_EQ(c.c[0], -2);
    EXPECT_EQ(FitQuadratic3(4, 3, 4, 6, 4, 9, &c), 0);
    EXPECT_DOUBLE_EQ(c.c[0], 6);
    EXPECT_EQ(c.c[1], 0);
    // Unlike the fallbacks of FitQuadratic3, FitLine2 does not clear the quadratic term, so a
    // caller that wants a pure line has to zero it. With equal x the constant is the mean (1 + 3)
    // / 2 = 2.
    c.c[2] = 5;
    EXPECT_EQ(FitLine2(1, 1, 1, 3, &c), 0);
    EXPECT_DOUBLE_EQ(c.c[0], 2);
    EXPECT_EQ(c.c[2], 5);  // left as the caller set it
}

// ---- Fixtures ---------------------------------------------------------------------------------

struct RevFrame {
    // The histogram is not kept in step with the pixels: at() and Fill change the pixels alone,
    // and Count() rebuilds the bins.
    int w, h;
    std::vector<RevPixel> pixels;
    std::unique_ptr<RevHistograms> hist = std::make_unique<RevHistograms>();
    RevFrame(int width, int height)
        : w(width), h(height), pixels(static_cast<std::size_t>(width) * height) {}
    RevPixel& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * w + x]; }
    void Fill(int r, int g, int b) {
        for (RevPixel& p : pixels) p = Make(r, g, b);
    }
    // The level truncates: (900, 800, 700) gives 3200 >> 2 = 800. Values are not limited here and
    // Count() uses them as bin indices, so they must stay below kRevLevels.
    static RevPixel Make(int r, int g, int b) {
        return {static_cast<std::uint16_t>(r), static_cast<std::uint16_t>(g),
                static_cast<std::uint16_t>(b), static_cast<std::uint16_t>((r + 2 * g + b) >> 2)};
    }
    void Count() {
        std::memset(hist.get(), 0, sizeof *hist);
        for (const RevPixel& p : pixels) {
            ++hist->bins[0][p.r];
            ++hist->bins[1][p.g];
            ++hist->bins[2][p.b];
            ++hist->bins[3][p.l];
        }
    }
};

// A breakpoint table takes 17 words: x in 0..7, y in 8..15 and the number of points in 16. With a
// single point the lookup has only that y to return, which makes the table a constant.
void RevConstant(std::int32_t* table, std::int32_t y) {
    table[8] = y;
    table[16] = 1;
}

// A stage-1 block that passes every check: shifts 10 / 8 / 8, unit divisors, windows 0..2047.
std::vector<std::int32_t> RevStage1Params() {
    std::vector<std::int32_t> p(kRevStage1Words, 0);
    // Words 1 to 3 are shares over 2^10 that pick Q0, Q1 and Q2. For 64 pixels they give counts of
    // 64 * 100 >> 10 = 6, 32 and 56, which in RevGradient are the levels 655, 915 and 1155.
    p[0] = 10;
    p[1] = 100;
    p[2] = 512;
    p[3] = 900;
    RevConstant(&p[21], 1);  // table B
    p[38] = 8;
    p[171] = 1;
    // A window block has two nine-word halves, lower and upper bound, with the constant at word 3
    // and the divisor at word 7. The divisors must not be zero: UnusableParametersEndTheStage
    // clears two of them, 183 and 228, and the stage fails.
    for (int base : {176, 194, 212}) {
        p[base + 3] = 0;  // lower bound 0
        p[base + 7] = 1;
        p[base + 9 + 3] = 2047;  // upper bound 2047
        p[base + 9 + 7] = 1;
    }
    for (int k = 0; k < 3; ++k) {
        p[173 + k] = 1 << 20;
        RevConstant(&p[230 + 17 * k], 256);  // class weight 1.0
    }
    p[281] = 8;
    p[282] = 1;  // fitted middle = the shadow point
    p[289] = 1;
    for (int w = 0; w < 3; ++w) p[331 + 2 * w] = 2047;
    return p;
}

TEST(RevGrayBalance, ZeroConfidenceGivesTheConstantsOnly) {
    RevFrame f(8, 8);
    f.Fill(900, 800, 700);
    f.Count();
    auto p = RevStage1Params();
    RevConstant(&p[313], 10000);  // first loss 1: W = 0
    p[336] = 5;
    p[337] = 6;
    p[338] = 7;
    auto r = std::make_unique<RevStage1Record>();
    ASSERT_EQ(RevGrayBalanceStage(r.get(), f.pixels.data(), f.w, f.h, f.hist.get(), p.data()), 0);
    EXPECT_EQ(r->out.weight, 0.0);
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(r->blended[ch].c[0], 0.0);
        EXPECT_EQ(r->blended[ch].c[1], 1.0);
        EXPECT_EQ(r->blended[ch].c[2], 0.0);
    }
    EXPECT_EQ(r->out.value[0], 5);
    EXPECT_EQ(r->out.value[1], 6);
    EXPECT_EQ(r->out.value[2], 7);
    EXPECT_EQ(r->out.value[3], 6);
}

// 64 pixels with a red cast of 20 on levels 605 + 10 i, and parameters that put Q0, Q1, Q2 on
// the shadow, middle and highlight levels (655, 915, 1155) with full confidence.
RevFrame RevGradient() {
    RevFrame f(8, 8);
    // The level at i = 0 is (620 + 2 * 600 + 600) >> 2 = 605. Green and blue are equal, so red
    // alone carries the cast.
    for (int i = 0; i < 64; ++i)
        f.pixels[i] = RevFrame::Make(620 + 10 * i, 600 + 10 * i, 600 + 10 * i);
    f.Count();
    return f;
}
void RevIdentityTable(std::int32_t* table) {
    table[1] = 4096;
    table[9] = 4096;
    table[16] = 2;
}
std::vector<std::int32_t> RevGradientParams() {
    auto p = RevStage1Params();
    RevConstant(&p[4], 10000);  // spread weights 0
    RevIdentityTable(&p[76]);
    RevIdentityTable(&p[93]);
    return p;
}

TEST(RevGrayBalance, ClassOffsetsNeedNearNeutralPixels) {
    // Limit 0 rejects the pixels, whose red differs from green by 20. The wide limit accepts all
    // 64 in each of the three classes, so one pixel can count in several classes.
    for (const std::int32_t limit : {0, 1 << 20}) {
        RevFrame f = RevGradient();
        auto p = RevGradientParams();
        for (int k = 0; k < 3; ++k) p[173 + k] = limit;
        auto r = std::make_unique<RevStage1Record>();
        ASSERT_EQ(RevGrayBalanceStage(r.get(), f.pixels.data(), f.w, f.h, f.hist.get(), p.data()),
                  0);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(r->classCount[k], limit ? 64 : 0);
            EXPECT_EQ(r->classOffset[k][0], limit ? 20 : 0);
            EXPECT_EQ(r->classOffset[k][1], 0);
            EXPECT_EQ(r->classOffset[k][2], 0);
        }
        // Without neutral pixels the red curve is the identity through Q0 and Q2.
        EXPECT_EQ(r->out.value[0], limit ? -20 : 0);  // y = x - 20 over the whole window
    }
}

// Recomputes a channel offset independently of the stage: the mean of y - x over the levels whose
// curve value y, not x, lies in low..high. For y = x - 20 and 0..2047 that is -20. At least one
// level must qualify, or the division is 0 / 0.
double RevMeanOffset(const RevCurve& c, double low, double high) {
    double sx = 0, sy = 0;
    int n = 0;
    for (int x = 0; x < kRevLevels; ++x) {
        const double y = c.c[0] + c.c[1] * x + c.c[2] * x * x;
        if (low <= y && y <= high) sx += x, sy += y, ++n;
    }
    return (sy - sx) / n;
}

TEST(RevGrayBalance, AWindowOneChannelNeverEntersIsSkipped) {
    RevFrame f = RevGradient();
    auto p = RevGradientParams();
    RevConstant(&p[130], -100);  // middle lift: slopes 0.8, green and blue from 131, red from 115
    p[330] = 115;                // window 0: only the red curve reaches it
    p[331] = 130;
    p[332] = 0;
    p[333] = 2047;
    auto r = std::make_unique<RevStage1Record>();
    ASSERT_EQ(RevGrayBalanceStage(r.get(), f.pixels.data(), f.w, f.h, f.hist.get(), p.data()), 0);
    // Guards the setup: the narrow window separates the channels only if the red curve differs
    // from the other two.
    ASSERT_GT(r->classOffset[0][0], 0);
    for (int ch = 0; ch < 3; ++ch) {
        const double want = RevMeanOffset(r->curve[ch], 0, 2047);
        // Rounds half away from zero. Only windows 1 and 2, both 0..2047, may contribute, so the
        // raw offset must equal the plain mean over that range in all three channels.
        EXPECT_EQ(r->rawOffset[ch], static_cast<int>(want >= 0 ? want + 0.5 : want - 0.5)) << ch;
    }
    EXPECT_EQ(r->q[0], 655);
    EXPECT_EQ(r->q[2], 1155);
    EXPECT_NE(r->rawOffset[0], static_cast<int>(RevMeanOffset(r->curve[0], 115, 130) + 0.5));
}

TEST(RevGrayBalance, UnusableParametersEndTheStage) {
    RevFrame f(4, 4);
    f.Fill(800, 800, 800);
    f.Count();
    struct Case {
        int index;
        std::int32_t value;
    };
    // The first four cases zero a unit divisor, 29 zeroes the value of table B, and the last three
    // put a shift out of range (32, -1, 40).
    for (const Case c : {Case{289, 0}, Case{183, 0}, Case{228, 0}, Case{171, 0}, Case{29, 0},
                         Case{0, 32}, Case{38, -1}, Case{281, 40}}) {
        auto p = RevStage1Params();
        p[c.index] = c.value;
        auto r = std::make_unique<RevStage1Record>();
        // The 99 makes it visible that a failing stage clears its output.
        r->out.value[0] = 99;
        EXPECT_EQ(RevGrayBalanceStage(r.get(), f.pixels.data(), f.w, f.h, f.hist.get(), p.data()),
                  kRevStage1Failed)
            << c.index;
        EXPECT_EQ(r->out.value[0], 0);
    }
    auto p = RevStage1Params();
    auto r = std::make_unique<RevStage1Record>();
    EXPECT_EQ(RevGrayBalanceStage(r.get(), f.pixels.data(), 0, 4, f.hist.get(), p.data()), 544);
}

// ---- Stage 2 ----------------------------------------------------------------------------------

void RevPut32(std::vector<std::uint8_t>& b, std::size_t at, std::int32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i));
}

// Region threshold t, border threshold 0, level window from the 1/1024 to the 1023/1024 point;
// values = the kept-pixel mean C (k3 = D).
std::vector<std::uint8_t> RevStage2Params(int threshold, int border = 0, int low = 0) {
    std::vector<std::uint8_t> b(kRevStage2Bytes, 0);
    // The block starts with one 16-bit threshold per level, 2 * 2048 = 4096 bytes. The 256 border
    // entries after it get only their low byte, so border must be at most 255.
    for (int i = 0; i < kRevLevels; ++i)
        b[2 * i] = static_cast<std::uint8_t>(threshold),
              b[2 * i + 1] = static_cast<std::uint8_t>(threshold >> 8);
    for (int i = 0; i < 256; ++i) b[4096 + 2 * i] = static_cast<std::uint8_t>(border);
    RevPut32(b, 4608, low);
    RevPut32(b, 4612, 2048);  // never reached: Z = 2047
    RevPut32(b, 4616, 10);
    RevPut32(b, 4828, 1);
    RevPut32(b, 4832 + 8, 1);  // k3
    return b;
}

TEST(RevRegionStage, FlatFrameIsOneRegionAndThresholdZeroSplitsEveryPixel) {
    RevFrame f(8, 8);
    f.Fill(900, 800, 700);
    f.Count();
    auto r = std::make_unique<RevStage2Record>();
    ASSERT_EQ(
        RevRegionStage(r.get(), f.pixels.data(), 8, 8, f.hist.get(), RevStage2Params(5).data()), 0);
    EXPECT_EQ(r->regions, 1);
    EXPECT_EQ(r->keptRegions, 1);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(r->meanA[c], r->meanB[c]);
        EXPECT_EQ(r->meanB[c], r->meanC[c]);
    }
    EXPECT_EQ(r->out.value[0], 900);
    EXPECT_EQ(r->out.value[3], 800);
    r = std::make_unique<RevStage2Record>();
    ASSERT_EQ(
        RevRegionStage(r.get(), f.pixels.data(), 8, 8, f.hist.get(), RevStage2Params(0).data()), 0);
    // Threshold 0 keeps even equal neighbours apart, so joining needs a difference strictly below
    // the threshold; hence 8 * 8 regions.
    EXPECT_EQ(r->regions, 64);
}

TEST(RevRegionStage, ExclusionByLevelWindowAndNeutralBorder) {
    // A neutral square off the border inside a coloured frame whose border is not neutral.
    RevFrame f(10, 10);
    f.Fill(840, 800, 760);  // near-neutral (80) on the border
    // Both parts have level 800, as (840 + 1600 + 760) >> 2 = 800, so the two regions are told
    // apart by their channels, not by the level.
    for (int y = 3; y < 7; ++y)
        for (int x = 3; x < 7; ++x) f.at(x, y) = RevFrame::Make(800, 800, 800);
    f.Count();
    auto params = RevStage2Params(50, 255);
    auto r = std::make_unique<RevStage2Record>();
    ASSERT_EQ(RevRegionStage(r.get(), f.pixels.data(), 10, 10, f.hist.get(), params.data()), 0);
    EXPECT_EQ(r->regions, 2);
    EXPECT_EQ(r->keptRegions, 1);  // the neutral square is kept, the frame is not
    EXPECT_EQ(r->keptPixels, 16);
    const int square = r->labels[4 * 10 + 3];
    EXPECT_EQ(r->excluded[square], 0);
    // One slightly darker pixel of the square at Y (the 1/100 point) excludes the whole square.
    f.at(4, 4) = RevFrame::Make(790, 790, 790);
    // The recount matters because the low level is a histogram point: 100 * 11 >> 10 = 1, so the
    // single pixel at 790 sets levelLow.
    f.Count();
    r = std::make_unique<RevStage2Record>();
    ASSERT_EQ(RevRegionStage(r.get(), f.pixels.data(), 10, 10, f.hist.get(),
                             RevStage2Params(50, 0, 11).data()),
              0);
    EXPECT_EQ(r->regions, 2);
    EXPECT_EQ(r->levelLow, 790);
    EXPECT_EQ(r->excluded[r->labels[4 * 10 + 3]], 1);
    EXPECT_EQ(r->keptRegions, 1);  // the frame, its border no longer counted near-neutral
}

TEST(RevRegionStage, SmallFramesAndBadInput) {
    RevFrame f(5, 8);
    f.Fill(100, 100, 100);
    f.Count();
    auto r = std::make_unique<RevStage2Record>();
    EXPECT_EQ(
        RevRegionStage(r.get(), f.pixels.data(), 5, 8, f.hist.get(), RevStage2Params(5).data()),
        768);
    EXPECT_EQ(
        RevRegionStage(r.get(), f.pixels.data(), 0, 8, f.hist.get(), RevStage2Params(5).data()),
        800);
    EXPECT_EQ(
        RevRegionStage(nullptr, f.pixels.data(), 5, 8, f.hist.get(), RevStage2Params(5).data()),
        800);
    // A shift of 32 on the same 5 x 8 frame gives 800 instead of 768, so the parameters are
    // checked before the minimum size.
    auto bad = RevStage2Params(5);
    RevPut32(bad, 4616, 32);
    EXPECT_EQ(RevRegionStage(r.get(), f.pixels.data(), 5, 8, f.hist.get(), bad.data()), 800);
}

// ---- Stage 3 and combination ------------------------------------------------------------------

TEST(RevCombine, MedianStageAndRounding) {
    struct Case {
        std::int32_t l1, l2, l3;
        int chosen;
    };
    // The stage with the median level is chosen: 10, 30, 20 gives index 2. When two levels are 30
    // the median belongs to both and the first wins. The weight is the largest of the three, 0.7,
    // whichever stage is chosen.
    for (const Case c : {Case{10, 30, 20, 2}, Case{30, 30, 10, 0}, Case{5, 1, 9, 0}}) {
        RevStageOutput s[3] = {
            {{1, 2, 3, c.l1}, 0.1}, {{4, 5, 6, c.l2}, 0.7}, {{7, 8, 9, c.l3}, 0.3}};
        const std::int32_t p[7] = {1, 0, 0, 0, 1, 0, 0};  // result = chosen stage
        RevCombineRecord rec{};
        RevPixel px{};
        auto hist = std::make_unique<RevHistograms>();
        ASSERT_EQ(RevCombineStages(&rec, &px, 1, 1, hist.get(), p, &s[0], &s[1], &s[2]), 0);
        for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(rec.result[ch], s[c.chosen].value[ch]);
        EXPECT_EQ(rec.weight, 0.7);
    }
    // All stages off: P5 / d + P6 / d, rounded half away from zero.
    struct Round {
        std::int32_t p5, p6, want;
    };
    // The two constants are added before rounding: 30 / 100 + 20 / 100 = 0.5 gives 1, while
    // rounding them separately would give 0.
    for (const Round c : {Round{49, 0, 0}, Round{-49, 0, 0}, Round{30, 20, 1}, Round{-30, -20, -1},
                          Round{150, 0, 2}}) {
        const std::int32_t p[7] = {100, 1, 1, 1, 1, c.p5, c.p6};
        const RevStageOutput off{};
        RevCombineRecord rec{};
        RevPixel px{};
        auto hist = std::make_unique<RevHistograms>();
        ASSERT_EQ(RevCombineStages(&rec, &px, 1, 1, hist.get(), p, &off, &off, &off), 0);
        EXPECT_EQ(rec.result[3], c.want) << c.p5 << " " << c.p6;
        EXPECT_EQ(rec.weight, 0.0);
    }
    const std::int32_t half[7] = {2, 0, 0, 0, 0, -1, 0};  // -0.5 -> -1
    RevCombineRecord rec{};
    RevPixel px{};
    auto hist = std::make_unique<RevHistograms>();
    // Null stage outputs are accepted and leave only the constants, whereas a null pixel pointer
    // is refused with 288.
    RevCombineStages(&rec, &px, 1, 1, hist.get(), half, nullptr, nullptr, nullptr);
    EXPECT_EQ(rec.result[0], -1);
    EXPECT_EQ(RevCombineStages(&rec, nullptr, 1, 1, hist.get(), half, nullptr, nullptr, nullptr),
              288);
}

TEST(RevLevelStage, MeanWeightGivesTheReshapedMeanLevel) {
    RevFrame f(8, 8);
    for (int i = 0; i < 64; ++i) f.pixels[i] = RevFrame::Make(400 + i, 400 + i, 400 + i);
    f.Count();
    std::vector<std::int32_t> p(kRevStage3Words, 0);
    // The seven words are shares over 2^10: the first gives 64 * 128 >> 10 = 8, and the eighth
    // pixel has level 407.
    for (int i = 0; i < 7; ++i) p[i] = 128 * (i + 1);
    p[7] = 10;
    // reshaping: every occupied bin keeps its share (x and y both 0..1024)
    p[8] = 0;
    p[9] = 1024;
    p[16] = 0;
    p[17] = 1024;
    p[24] = 2;
    p[25] = 1;
    p[54] = 1;
    p[56] = 4;
    p[57] = 3;
    auto r = std::make_unique<RevStage3Record>();
    ASSERT_EQ(RevLevelStage(r.get(), f.pixels.data(), 8, 8, f.hist.get(), p.data()), 0);
    EXPECT_EQ(r->out.value[3], HistogramMeanBin(r->reshaped[3], kRevLevels));
    EXPECT_EQ(r->out.value[0], 0);
    EXPECT_EQ(r->out.weight, 0.75);
    EXPECT_EQ(r->level[0][3], 407);  // target 8 of 64
    p[7] = -1;
    EXPECT_EQ(RevLevelStage(r.get(), f.pixels.data(), 8, 8, f.hist.get(), p.data()), 1056);
}

// ---- The curve --------------------------------------------------------------------------------

std::vector<std::uint8_t> RevModel(int version) {
    std::vector<std::uint8_t> m(kRevModelBytes, 0);
    RevPut32(m, 0, version);
    return m;
}

TEST(RevToneCalcCurve, ChecksInOrderAndLimitsThePixels) {
    std::vector<std::uint16_t> px(3 * 41001, 500);
    auto model = RevModel(4);
    RevCurveSet s1, s2, s3;
    std::uint8_t flag = 7;
    // 200 * 205 = 41000 pixels are accepted, one more is refused. With all stage switches zero the
    // call still succeeds and clears the flag.
    EXPECT_EQ(RevToneCalcCurve(1, px.data(), 200, 205, model.data(), &s1, &s2, &s3, &flag), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(RevToneCalcCurve(1, px.data(), 41001, 1, model.data(), &s1, &s2, &s3, &flag), 4128);
    EXPECT_EQ(RevToneCalcCurve(1, nullptr, 1, 1, model.data(), &s1, &s2, &s3, &flag), 4128);
    auto old = RevModel(3);
    EXPECT_EQ(RevToneCalcCurve(1, px.data(), 1, 1, old.data(), &s1, &s2, &s3, &flag), 4160);
    // Two wrong inputs at once reveal the order: an old version is reported before too many
    // pixels, but a zero width before the old version.
    EXPECT_EQ(RevToneCalcCurve(1, px.data(), 41001, 1, old.data(), &s1, &s2, &s3, &flag), 4160);
    EXPECT_EQ(RevToneCalcCurve(1, px.data(), 0, 1, old.data(), &s1, &s2, &s3, &flag), 4128);
}

TEST(RevToneCalcCurve, OffsetOnlyInTheThirdSetAndNotForModeZero) {
    // A 12 x 12 frame with raw values past 11 bits; stage 3 on in both halves: L = its constant.
    std::vector<std::uint16_t> px(3 * 144);
    for (std::size_t i = 0; i < 144; ++i)
        px[3 * i] = 3000, px[3 * i + 1] = 2048, px[3 * i + 2] = 100;
    auto model = RevModel(4);
    // The model holds two halves, used by modes 1 and 2: switches 20 bytes apart, stage 3 blocks
    // 232 bytes apart, combination blocks 28 bytes apart. The combination words are those
    // RevCombineStages takes: divisor first, stage 3 weight at word 3.
    for (int k = 0; k < 2; ++k) {
        RevPut32(model, 4 * (5 + 5 * k), 1);                // stage 3 switch
        RevPut32(model, 12532 + 232 * k + 4 * 7, 10);       // shift
        RevPut32(model, 12532 + 232 * k + 4 * 25, 1);       // D
        RevPut32(model, 12532 + 232 * k + 4 * 55, 40 + k);  // constant: L = 40 (+1 for mode 2)
        RevPut32(model, 44 + 28 * k, 1);                    // combination: stage 3 value
        RevPut32(model, 44 + 28 * k + 12, 1);
    }
    for (const int mode : {0, 1, 2}) {
        RevCurveSet s[3];
        std::uint8_t flag = 1;
        ASSERT_EQ(
            RevToneCalcCurve(mode, px.data(), 12, 12, model.data(), &s[0], &s[1], &s[2], &flag), 0);
        for (int set = 0; set < 3; ++set) {
            for (int ch = 0; ch < 3; ++ch) {
                const double o = set == 2 && mode != 0 ? 40 + (mode == 2) : 0.0;
                EXPECT_EQ(s[set][ch].c[0], o) << mode << set;
                EXPECT_EQ(s[set][ch].c[1], 1.0);
                EXPECT_EQ(s[set][ch].c[2], 0.0);
                EXPECT_EQ(s[set][ch].c[3], 0.0);
            }
        }
    }
}

TEST(RevToneCalcCurve, PreparationLimitsEachValueAfterTheLevel) {
    const std::uint16_t raw[] = {2048, 100, 100, 4000, 2048, 0, 2047, 2047, 2047};
    RevPixel px[3];
    auto hist = std::make_unique<RevHistograms>();
    hist->bins[0][5] = 9;  // cleared first
    RevPreparePixels(raw, 3, px, hist.get());
    EXPECT_EQ(px[0].r, 2047);
    // Limiting first would give (2047 + 200 + 100) >> 2 = 586, so 587 proves that the level uses
    // the raw values.
    EXPECT_EQ(px[0].l, 587);  // (2048 + 200 + 100) >> 2
    EXPECT_EQ(px[1].r, 2047);
    EXPECT_EQ(px[1].g, 2047);
    EXPECT_EQ(px[1].l, 2024);
    EXPECT_EQ(px[2].l, 2047);
    EXPECT_EQ(hist->bins[0][2047], 3);
    EXPECT_EQ(hist->bins[0][5], 0);
    EXPECT_EQ(hist->bins[3][2024], 1);
}

TEST(RevToneCalcCurve, RawValuesAreLimitedAfterTheLevelIsFormed) {
    // The level stage's L is the level-channel mean: raw (4000 + 2 x 2048 + 0) >> 2 = 2024,
    // whereas the limited values would give (2047 + 4094 + 0) >> 2 = 1535.
    std::vector<std::uint16_t> px(3 * 36);
    for (std::size_t i = 0; i < 36; ++i) px[3 * i] = 4000, px[3 * i + 1] = 2048, px[3 * i + 2] = 0;
    auto model = RevModel(4);
    // Only the first half of the model is filled, which is enough for mode 1.
    RevPut32(model, 4 * 5, 1);
    RevPut32(model, 12532 + 4 * 7, 10);
    RevPut32(model, 12532 + 4 * 25, 1);
    RevPut32(model, 12532 + 4 * 54, 1);            // weight of the reshaped level mean
    RevPut32(model, 12532 + 4 * 8 + 4 * 1, 1024);  // reshaping keeps the shares
    RevPut32(model, 12532 + 4 * 16 + 4 * 1, 1024);
    RevPut32(model, 12532 + 4 * 24, 2);
    RevPut32(model, 44, 1);
    RevPut32(model, 44 + 12, 1);
    RevCurveSet s[3];
    std::uint8_t flag = 0;
    ASSERT_EQ(RevToneCalcCurve(1, px.data(), 6, 6, model.data(), &s[0], &s[1], &s[2], &flag), 0);
    EXPECT_EQ(s[2][0].c[0], 2024);
}

}  // namespace
}  // namespace qoro
