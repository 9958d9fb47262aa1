/*
 * Checks the gray balance of a roll of film frames: pixels are pooled into sums, the sums become
 * channel means, and a line fit over gray-axis data or the means alone give the gains, offsets and
 * lookup tables. The tests share a synthetic roll whose frames are alike, so each one changes just
 * the field it is about. A gain of 722 is the sign that the fit was used, and 1024 the sign that
 * it was not.
 */
#include "film/gray_balance.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kernel/ops/kernel_memory.h"

namespace qoro {
namespace {

// A roll of frames with stage-0 ranges 100..200, analysis means (1000, 1100, 1300), no film
// base, and a parameter block whose fit takes every line (threshold 0, confidence 100, level
// weights 1) and whose kind-0 limits span 512..2048 for any frame count.
struct Roll {
    std::vector<FilmFrameAnalysis> frames;
    std::vector<std::int16_t> words;
    std::unique_ptr<FilmToneResult> result = std::make_unique<FilmToneResult>();
    explicit Roll(int n) : frames(n), words(kGrayBalanceWordsEnd, 0) {
        for (FilmFrameAnalysis& f : frames) {
            for (int c = 0; c < 3; ++c) {
                f.stats.stage0Low[c] = 100;
                f.stats.stage0High[c] = 200;
            }
            f.stats.channelMeans[0] = 1000;
            f.stats.channelMeans[1] = 1100;
            f.stats.channelMeans[2] = 1300;
        }
        for (int c = 0; c < 3; ++c) {
            words[kGainCeilingWord + c] = 2048;
            words[kGainFloorWord + c] = 512;
        }
        for (int i = 0; i < 32; ++i) words[kLimitStrengthWord + i] = 100;
        for (int i = 0; i < 300; ++i) words[kFitConfidenceWord + i] = 100;
        for (int i = 0; i < 256; ++i) words[kLevelWeightWord + i] = 1;
    }
    // Gray-axis data of slope s on every channel over levels lo..hi of frame i.
    void Line(int i, double s, int lo = 100, int hi = 200) {
        for (int c = 0; c < 3; ++c) {
            for (int j = lo; j <= hi; ++j) {
                frames[i].grayCounts[c][j] = 1;
                frames[i].grayWeights[c][j] = 1;
                frames[i].graySums[c][j] = s * j + 100.0;
            }
        }
    }
    // The result is kept between calls, so a test can place counts, sums or a range class in it
    // before building.
    int Build(int current, int kind, std::int32_t pixels = 100) {
        return ToneBuildFrameHistograms(frames.data(),
                                        {static_cast<std::int32_t>(frames.size()), current}, words,
                                        pixels, kind, result.get());
    }
};

TEST(ToneCollectFrames, OneFrameRollPoolsItselfSelectively) {
    Roll roll(1);
    std::vector<std::uint16_t> pixels = {150, 150, 150, 250, 150, 150,
                                         100, 200, 120, 180, 180, 180};
    // Pixel 3 is the last of the four; any collecting mode has to leave it out.
    roll.frames[0].regionMap[3] = 30;  // marked: skipped
    ToneCollectFrames(ImageRgb16{pixels.data(), 2, 2}, roll.frames.data(), {1, 0}, 0,
                      roll.result.get());
    // The pixels (150, 150, 150) and (100, 200, 120) are taken, which shows that both range ends,
    // 100 and 200, belong to the range. Red sums to 150 + 100 = 250 and blue to 150 + 120 = 270.
    EXPECT_EQ(roll.result->pixelCount, 2);  // the second pixel's red is above 200
    EXPECT_EQ(roll.result->sums[0], 250);
    EXPECT_EQ(roll.result->sums[2], 270);
    roll.frames[0].rangeClass = 1;  // whole: every unmarked pixel
    ToneCollectFrames(ImageRgb16{pixels.data(), 2, 2}, roll.frames.data(), {1, 0}, 0,
                      roll.result.get());
    // The second call adds to the first: 2 pixels from before and the 3 unmarked ones now. A
    // caller who wants a fresh pool has to clear the result first.
    EXPECT_EQ(roll.result->pixelCount, 5);
}

TEST(ToneBuildFrameHistograms, MeansLeanTowardTheAnalysisMeansUnderATenth) {
    // With 10 pixels or more the collected mean stands alone; below that it is weighted by count /
    // 10. Five pixels give (1200 + 1000) / 2 = 1100. With a green film base the analysis side
    // becomes 790, and five pixels give (1200 + 790) / 2 = 995. The red base is 300 in every case,
    // yet without a green base it changes nothing.
    struct Case {
        std::int32_t count;
        std::int16_t baseG;
        std::int32_t meanR;
    };
    // 100 pixels: a tenth is 10. Collected red mean 1200 against the analysis mean 1000.
    for (const Case c : {Case{10, 0, 1200}, Case{5, 0, 1100}, Case{0, 0, 1000}, Case{0, 300, 790},
                         Case{5, 300, 995}}) {
        Roll roll(1);
        roll.frames[0].filmBases[0] = 300;
        roll.frames[0].filmBases[1] = c.baseG;
        roll.result->pixelCount = c.count;
        roll.result->sums[0] = 1200 * c.count;
        roll.result->rangeClass = 1;
        ASSERT_EQ(roll.Build(0, 1), 0);
        // After the build the sums fields hold the channel means, no longer the pooled sums.
        EXPECT_EQ(roll.result->sums[0], c.meanR) << c.count << " " << c.baseG;
    }
}

TEST(ToneBuildFrameHistograms, RangeClassOneGivesTheMeanBalance) {
    for (const std::uint8_t rangeClass : {std::uint8_t{1}, std::uint8_t{2}}) {
        Roll roll(1);
        // This data would give a gain of 722 if it were fitted, so the 1024 below shows that range
        // classes 1 and 2 pass the fit by.
        roll.Line(0, 0.5);
        roll.result->rangeClass = rangeClass;
        ASSERT_EQ(roll.Build(0, 0), 0);
        EXPECT_EQ(roll.result->gains[0], 1024);
        EXPECT_EQ(roll.result->gains[2], 1024);
        // No pixels were collected, so the means are the analysis means 1000, 1100 and 1300. Green
        // is the reference: 1100 - 1000 = 100 and 1100 - 1300 = -200.
        EXPECT_EQ(roll.result->offsets[0], 100);  // mG - mR
        EXPECT_EQ(roll.result->offsets[1], 0);
        EXPECT_EQ(roll.result->offsets[2], -200);  // mG - mB
        EXPECT_EQ(roll.result->lut[0][1000], 1100);
    }
}

TEST(ToneBuildFrameHistograms, SimilarFramesArePooled) {
    struct Case {
        int dGR;
        int dBG;
        bool pooled;
    };
    // Frame 0 has equal range tops, so dGR and dBG are the differences between the two frames.
    // Green minus red may differ by 250 and blue minus green by 180, limits included; one more
    // keeps the frame out of the pool.
    for (const Case c : {Case{250, 0, true}, Case{251, 0, false}, Case{0, 180, true},
                         Case{0, 181, false}, Case{-250, -180, true}}) {
        Roll roll(2);
        roll.Line(1, 0.5);  // only the other frame has gray data
        roll.frames[1].stats.stage0High[0] = 200 - c.dGR;
        roll.frames[1].stats.stage0High[2] = 200 + c.dBG;
        ASSERT_EQ(roll.Build(0, 0), 0);
        // Slopes 0.5: gain R = 3 x 1024 x 0.5 / 2.125 = 722; the defaults keep 1024.
        EXPECT_EQ(roll.result->gains[0], c.pooled ? 722 : 1024) << c.dGR << " " << c.dBG;
    }
}

TEST(ToneBuildFrameHistograms, KindsOtherThan0EndAt1024) {
    // The gray data is the same as in the kind-0 build at the end of the test, so the kind alone
    // makes the difference between 1024 and 722.
    for (const int kind : {1, 2, 3}) {
        Roll roll(1);
        roll.Line(0, 0.5);
        ASSERT_EQ(roll.Build(0, kind), 0);
        EXPECT_EQ(roll.result->gains[0], 1024) << kind;
        EXPECT_EQ(roll.result->gains[2], 1024) << kind;
        // The limits keep the analysis mean's output: offset = table[ref] - ref.
    }
    Roll roll(1);
    roll.Line(0, 0.5);
    ASSERT_EQ(roll.Build(0, 0), 0);
    EXPECT_EQ(roll.result->gains[0], 722);
}

TEST(ToneBuildFrameHistograms, OneLevelOrTooLittleWeightKeepsTheDefaults) {
    struct Case {
        const char* name;
        int lo;
        int hi;
        std::int16_t threshold;
    };
    // A single level fixes no slope. In the second case the 101 levels weigh 101 in total, equal
    // to the threshold; the weight has to exceed it for the fit to count.
    for (const Case c :
         {Case{"one level", 100, 100, 0}, Case{"weight at the threshold", 100, 200, 101}}) {
        Roll roll(1);
        roll.words[kGrayFitMinWeightWords] = c.threshold;
        roll.words[kGrayFitMinWeightWords + 1] = 1;
        roll.Line(0, 0.5, c.lo, c.hi);
        ASSERT_EQ(roll.Build(0, 0), 0);
        EXPECT_EQ(roll.result->gains[0], 1024) << c.name;
        EXPECT_EQ(roll.result->gains[2], 1024) << c.name;
    }
}

TEST(ToneBuildFrameHistograms, FailedAccumulatorsGive17AndLeaveTheTables) {
    // Taken before a roll exists and compared while one is alive, so the roll's own storage is not
    // part of this count; only the build's work arrays are.
    const long live = KernelLiveAllocations();
    // Fails the first to the fifth allocation in turn. Each failure has to release what was
    // already allocated and return before a table is written.
    for (int n = 1; n <= 5; ++n) {
        Roll roll(1);
        roll.result->lut[0][5] = 77;
        KernelFailAllocationAfter(n);
        EXPECT_EQ(roll.Build(0, 0), 17) << n;
        KernelFailAllocationAfter(0);
        EXPECT_EQ(roll.result->lut[0][5], 77) << n;
        EXPECT_EQ(KernelLiveAllocations(), live);
    }
}

TEST(ToneLevelWeightIndex, CoarseFormFrom214741) {
    // The usual form is count x 10000 / pixels, limited to 255: 3 x 10000 / 1000 = 30, and 214740
    // gives 21.47, cut to 21. One count more switches form and the result falls to 0, as it does
    // when the whole-number division comes before the scaling. Zero pixels give 255, so the index
    // always stays inside the 256 level weights.
    const std::vector<std::tuple<std::int64_t, std::int32_t, std::int32_t>> cases = {
        {214740, 100000000, 21},
        {214741, 100000000, 0},
        {5, 0, 255},
        {1000, 100, 255},
        {3, 1000, 30}};
    for (const auto& [count, pixels, u] : cases) {
        EXPECT_EQ(ToneLevelWeightIndex(count, pixels), u) << count << " " << pixels;
    }
}

TEST(ToneInitGains, KindsSetGainsOffsetsAndFilmEndCurves) {
    Roll roll(1);
    roll.words[kFixedOffsetWord] = 40;
    roll.words[kMixedOffsetWord] = 60;
    struct Case {
        int kind;
        std::int32_t gain;
        std::int32_t offset;
        std::int16_t meanOffset;
    };
    // Before: gain 800, offset 100 and a table that maps the red mean 1000 to 1025.
    for (const Case c : {Case{2, 1024, 40, 40}, Case{3, 1024, 80, 25}, Case{0, 800, 100, 25}}) {
        // Set again for each kind because the call overwrites the gain, the offset and the table.
        roll.result->gains[0] = 800;
        roll.result->offsets[0] = 100;
        roll.result->lut[0][1000] = 1025;
        ChannelCurveSet curves{};
        ToneGrayBalanceWords out{};
        ASSERT_EQ(
            ToneInitGains(c.kind, roll.frames[0], roll.words, &curves, roll.result.get(), &out), 0);
        EXPECT_EQ(roll.result->gains[0], c.gain) << c.kind;
        // Kind 2 takes the fixed word 40, kind 0 keeps the earlier 100, and the 80 of kind 3 lies
        // midway between that 100 and the word 60.
        EXPECT_EQ(roll.result->offsets[0], c.offset) << c.kind;
        EXPECT_EQ(roll.result->grayBalanceGain[0], c.gain) << c.kind;
        EXPECT_EQ(out.offsets[0], c.offset) << c.kind;
        // For kinds 3 and 0 this is 1025 - 1000 = 25, read from the table as it stood before the
        // call. It must be taken before the new curve replaces that table.
        EXPECT_EQ(out.meanOffsets[0], c.meanOffset) << c.kind;
        EXPECT_EQ(curves[0].type, 2);
        EXPECT_EQ(curves[0].table[0], c.offset + 512) << c.kind;
        // The curve is offset + level x gain / 1024 + 512. At level 2048 kind 0 gives 100 + 1600 +
        // 512 = 2212 and kind 2 gives 40 + 2048 + 512 = 2600.
        EXPECT_EQ(curves[0].table[2048], std::min(4095, c.offset + 2048 * c.gain / 1024 + 512))
            << c.kind;
        // The result's table must agree with the curve handed out, since both describe the same
        // mapping.
        EXPECT_EQ(roll.result->lut[0][2048], curves[0].table[2048]);
    }
}

}  // namespace
}  // namespace qoro
