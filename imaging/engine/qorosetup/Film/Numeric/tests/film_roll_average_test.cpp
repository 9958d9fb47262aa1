/*
 * Tests three ways of averaging tone results over a roll of film: a fixed mode with neutral
 * levels, a plain mean, and a mean weighted by how similar the frames are to the current one. Roll
 * builds frames that are identical at first, and a test changes the few fields whose effect it
 * follows. Args bundles pointers to these inputs and to the three outputs for Execute. The
 * weighted mode copies the current frame's values and averages the gray balance before it computes
 * the weights, and the tests check what is left behind when that last step fails.
 */
#include "Film/Numeric/film_roll_average.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "film_test_data.h"
#include "kernel/ops/kernel_memory.h"

namespace qoro {
namespace {

using test::Cleared;
using test::NegaRef;

// A roll of n frames with their profiles and results, and the outputs of one averaging.
struct Roll {
    // The objects are held by unique_ptr, so the raw pointers collected beside them stay valid
    // while the vectors grow.
    explicit Roll(int n) {
        for (int j = 0; j < n; ++j) {
            profiles.push_back(Cleared<FilmToneProfile>());
            results.push_back(Cleared<FilmToneResult>());
            FilmToneResult& r = *results.back();
            // A block grid of 10 x 10 has 100 pixels, which must match the total of each histogram
            // below.
            r.kernelWords[kWordBlockWidth] = 10;
            r.kernelWords[kWordBlockHeight] = 10;
            for (int c = 0; c < 3; ++c) {
                r.kernelWords[kWordSpreads + c] = 512;
                r.kernelWords[kWordMids + c] = 2048;
                r.histogram[c][2048] = 100;  // 100 block pixels, all at the mid level
                r.channelMeans[c] = 1000;
                r.grayBalanceGain[c] = 1024;
                profiles.back()->grayBalance[c] =
                    CompactCurve{kCurveCubic, {}, {-512.0, 1.0, 0, 0}};
            }
            profilePointers.push_back(profiles.back().get());
            resultPointers.push_back(results.back().get());
        }
        set = FrameSet{n, 0, 0};
    }
    // The arguments point into this Roll, the frame set included, so they are usable only while it
    // exists.
    ToneAverageArgs Args() {
        return {profilePointers.data(), resultPointers.data(), &set,     ref.data(),
                output.get(),           averaged.get(),        out.get()};
    }
    FilmToneResult& R(int j) { return *results[j]; }

    std::vector<std::unique_ptr<FilmToneProfile>> profiles;
    std::vector<std::unique_ptr<FilmToneResult>> results;
    std::vector<const FilmToneProfile*> profilePointers;
    std::vector<const FilmToneResult*> resultPointers;
    FrameSet set{};
    NegaRef ref;
    std::unique_ptr<FilmToneProfile> output = Cleared<FilmToneProfile>();
    std::unique_ptr<FilmToneResult> averaged = Cleared<FilmToneResult>();
    std::unique_ptr<ExpCondData> out = Cleared<ExpCondData>();
};

TEST(FilmRollAverage, CodesOfTheThreeObjects) {
    struct Case {
        const char* name;
        int mode;
        bool nullResults;
        FrameSet set;
        SetupCode code;
    };
    // Modes 0 and 3 both lead to the weighted averager. Positions count from 0, so position 2 in a
    // set of 2 is already past the end. The plain mode reports an empty set as 177, which is 0xB1,
    // without the high byte that its other code carries.
    const Case cases[] = {
        {"fixed, null", 1, true, {1, 0, 0}, 0x3121},
        {"fixed, empty set", 1, false, {0, 0, 0}, 0x31B1},
        {"plain, null", 2, true, {1, 0, 0}, 0x3221},
        {"plain, empty set", 2, false, {0, 0, 0}, 177},
        {"weighted, null", 0, true, {1, 0, 0}, 0x3021},
        {"weighted, position past the set", 3, false, {2, 2, 2}, 0x3091},
        {"weighted, negative position", 3, false, {2, -1, 0}, 0x3091},
        {"weighted, empty set", 3, false, {0, 0, 0}, 0x3091},
    };
    for (const Case& c : cases) {
        Roll roll(2);
        roll.set = c.set;
        ToneAverageArgs args = roll.Args();
        if (c.nullResults) args.results = nullptr;
        EXPECT_EQ(MakeToneAverager(c.mode, 0)->Execute(args), c.code) << c.name;
        // The outputs are still cleared after each refusal, so the checks come before the first
        // write.
        EXPECT_EQ(roll.output->density[0].type, kCurveNone) << c.name << ": nothing written";
        EXPECT_EQ(roll.averaged->contrastLevel, 0) << c.name;
    }
}

TEST(FilmRollAverage, FixedModeSetsTheNeutralLevels) {
    // The gain mean is 3101 / 3, cut to 1033, and the blue offset is -30 / 3 = -10. The other
    // outputs are fixed whatever the frames hold, such as the density offset 1066 - 595 = 471.
    Roll roll(3);
    roll.R(0).grayBalanceGain[1] = 1000;
    roll.R(1).grayBalanceGain[1] = 1100;
    roll.R(2).grayBalanceGain[1] = 1001;  // mean 1033 (integer)
    roll.R(0).grayBalanceOffset[2] = -30;
    roll.R(1).classGain[0] = 9999;  // not averaged in this mode
    roll.set = FrameSet{3, 1, 1};
    ASSERT_EQ(AverageToneResultsFixed().Execute(roll.Args()), 0);
    const FilmToneProfile& p = *roll.output;
    for (int c = 0; c < 3; ++c) {
        EXPECT_DOUBLE_EQ(p.density[c].p[0], 1066 - 595);
        EXPECT_DOUBLE_EQ(p.contrast[c].p[0], 0.0);
        EXPECT_DOUBLE_EQ(p.contrast[c].p[1], 1.0);
        EXPECT_DOUBLE_EQ(p.grayBalance[c].p[0], -512.0);
        EXPECT_EQ(roll.out->gains[c], 1024);
        EXPECT_EQ(roll.out->grayOffsets[c], 0);
    }
    EXPECT_EQ(roll.out->densityOffset, 1066 - 595);
    EXPECT_EQ(roll.out->contrastLevel, 1000);
    EXPECT_EQ(roll.out->filmEndSlopes[1], 1033);
    EXPECT_EQ(roll.out->filmEndOffsets[2], -10);
    // FilmEnd: offset + trunc(i slope / 1024) + 512, limited.
    EXPECT_EQ(p.filmEnd[1].type, kCurveTable);
    EXPECT_EQ(p.filmEnd[1].table[1024], 1033 + 512);
    EXPECT_EQ(p.filmEnd[2].table[0], 512 - 10);
    // 4095 + 512 = 4607 is cut to the highest table value 4095.
    EXPECT_EQ(p.filmEnd[0].table[4095], 4095);
}

TEST(FilmRollAverage, FilmEndValueIsTakenAs16BitsBeforeItsLimit) {
    Roll roll(1);
    // 32767 + 0 + 512 wraps to a negative 16-bit value: 0, not 4095.
    roll.R(0).grayBalanceOffset[0] = 32767;
    // A gain of 0 removes the index from the sum, so the sum is 33279 for every entry, and 33279 -
    // 65536 = -32257 as a 16-bit value.
    roll.R(0).grayBalanceGain[0] = 0;
    ASSERT_EQ(AverageToneResultsPlain().Execute(roll.Args()), 0);
    EXPECT_EQ(roll.output->filmEnd[0].table[100], 0);
}

// Means are integers: the target levels give 1301 / 2 = 650 and the density offset 416. The mean
// class offset 150 is stored as the gray offset and enters the gray-balance curve as 150 - 512 =
// -362.
TEST(FilmRollAverage, PlainModeAveragesEveryField) {
    Roll roll(2);
    roll.R(0).kernelWords[kWordTargetLevel] = 600;
    roll.R(1).kernelWords[kWordTargetLevel] = 701;
    roll.R(0).contrastLevel = 900;
    roll.R(1).contrastLevel = 1100;
    roll.R(0).classOffset[1] = 100;
    roll.R(1).classOffset[1] = 200;
    ASSERT_EQ(AverageToneResultsPlain().Execute(roll.Args()), 0);
    EXPECT_EQ(roll.out->densityOffset, 1066 - 650);
    EXPECT_EQ(roll.out->contrastLevel, 1000);
    EXPECT_EQ(roll.out->grayOffsets[1], 150);
    EXPECT_DOUBLE_EQ(roll.output->grayBalance[1].p[0], 150 - 512);
}

TEST(FilmRollAverage, SimilarityOfHistograms) {
    Roll roll(2);
    // Identical histograms have no difference and give the full similarity of 100.
    EXPECT_EQ(CalcFrameSimilarity(roll.R(1), roll.R(0)), 100);
    // Half of the other frame's pixels in another bin: D = 3 x 100, M = 150.
    for (int c = 0; c < 3; ++c) {
        // A channel differs by 50 in bin 2048 and by 50 in bin 100. The sum over three channels,
        // 300, is more than M can offset, and the result stops at 0 instead of turning negative.
        roll.R(1).histogram[c][2048] = 50;
        roll.R(1).histogram[c][100] = 50;
    }
    EXPECT_EQ(CalcFrameSimilarity(roll.R(1), roll.R(0)), 0);
    for (int c = 0; c < 3; ++c) {
        roll.R(1).histogram[c][2048] = 90;
        roll.R(1).histogram[c][100] = 10;
    }
    // Ten moved pixels count twice per channel, so D = 3 x 20 = 60 and the similarity is 9000 /
    // 150 = 60.
    EXPECT_EQ(CalcFrameSimilarity(roll.R(1), roll.R(0)), (100 * 150 - 100 * 60) / 150);
    // A spread of 0 in one channel is enough to give similarity 0.
    roll.R(0).kernelWords[kWordSpreads + 2] = 0;
    EXPECT_EQ(CalcFrameSimilarity(roll.R(1), roll.R(0)), 0);
}

TEST(FilmRollAverage, WeightedSetOfOneKeepsTheFrameOwnValues) {
    // With a single frame the averages must reproduce its own values. The target level is the
    // image mean plus the offset, 700 - 40 = 660, so the density offset is 1066 - 660 = 406, and a
    // contrast level of 1200 gives the slope 1.2.
    Roll roll(1);
    roll.R(0).targetOffset = -40;
    roll.R(0).kernelWords[kWordImageMean] = 700;
    roll.R(0).contrastLevel = 1200;
    roll.R(0).classGain[2] = 1111;
    for (ChannelCurve& c : roll.profiles[0]->filmEnd) {
        c.type = kCurveTable;
        c.table[5] = 77;
    }
    ASSERT_EQ(AverageToneResultsWeighted(9).Execute(roll.Args()), 0);
    EXPECT_EQ(roll.averaged->targetOffset, -40);
    EXPECT_EQ(roll.averaged->contrastLevel, 1200);
    EXPECT_EQ(roll.averaged->classGain[2], 1111);
    EXPECT_DOUBLE_EQ(roll.output->density[0].p[0], 1066 - (700 - 40));
    EXPECT_EQ(roll.out->densityOffset, 1066 - 660);
    EXPECT_EQ(roll.out->contrastLevel, 1200);
    EXPECT_DOUBLE_EQ(roll.output->contrast[0].p[1], 1.2);
    // The film-end table comes from the frame's own profile: entry 5 keeps its 77 and is not built
    // from slope and offset as in the fixed mode.
    EXPECT_EQ(roll.output->filmEnd[1].table[5], 77);
    EXPECT_DOUBLE_EQ(roll.output->grayBalance[0].p[0], -512.0);
}

TEST(FilmRollAverage, WeightedNeighboursCountByTheirSimilarity) {
    Roll roll(3);
    // Frame 1 is the current one and has weight 100 for itself, so the mean is (100 x 100 + 100 x
    // 0 + 0 x 3000) / 200 = 50. The disjoint frame adds to neither the sum nor the divisor.
    roll.set = FrameSet{3, 1, 1};
    roll.R(0).targetOffset = 100;  // similar: weight 100
    roll.R(1).targetOffset = 0;
    roll.R(2).targetOffset = 3000;  // disjoint histograms: weight 0
    for (int c = 0; c < 3; ++c) {
        roll.R(2).histogram[c][2048] = 0;
        roll.R(2).histogram[c][0] = 100;
    }
    ASSERT_EQ(AverageToneResultsWeighted().Execute(roll.Args()), 0);
    EXPECT_EQ(roll.averaged->targetOffset, 50);
}

TEST(FilmRollAverage, WeightsShortOfMemoryLeaveTheCopyAndGrayBalanceWritten) {
    Roll roll(2);
    roll.R(0).contrastLevel = 1234;
    const long before = KernelLiveAllocations();
    // The first allocation of the call fails. By then the current frame's values and the gray
    // balance are written, so a caller has to go by the code, not by the state of the outputs.
    KernelFailAllocationAfter(1);
    EXPECT_EQ(AverageToneResultsWeighted().Execute(roll.Args()), kSetupNoMemory);
    KernelFailAllocationAfter(0);
    EXPECT_EQ(KernelLiveAllocations(), before);
    EXPECT_EQ(roll.averaged->contrastLevel, 1234);
    EXPECT_EQ(roll.output->grayBalance[0].type, kCurveCubic);
}

TEST(FilmRollAverage, GrayBalanceWalksStopAtARefusedFrame) {
    // Five frames, current 2; gray-balance p0 of frame j is 10 j. Factors 1.0 up to index 20,
    // 0.5 at 127, 0 between.
    Roll roll(5);
    roll.set = FrameSet{5, 2, 2};
    for (int i = 0; i <= 20; ++i) roll.ref.SetDouble(kNegaSimilarityFactors, i, 1.0);
    roll.ref.SetDouble(kNegaSimilarityFactors, 127, 0.5);
    for (int j = 0; j < 5; ++j) {
        for (int c = 0; c < 3; ++c) roll.profiles[j]->grayBalance[c].p[0] = 10.0 * j;
    }
    struct Case {
        const char* name;
        int skipFrame;  // -1: none
        int farFrame;   // frame whose red mean is moved by `shift`, -1: none
        int shift;
        double p0;
    };
    // The walks start at the current frame and go outward. Skipping frame 1 therefore loses frame
    // 0 as well and leaves (20 + 30 + 40) / 3 = 30; skipping frame 3 also loses frame 4 and leaves
    // 10. Refusing the outermost frame 0 costs that frame alone and gives 25.
    const Case cases[] = {
        {"all frames agree", -1, -1, 0, 20.0},
        {"frame 1 skipped: the downward walk ends", 1, -1, 0, (20 + 30 + 40) / 3.0},
        {"frame 3 skipped: the upward walk ends", 3, -1, 0, (20 + 10 + 0) / 3.0},
        // A difference of -200 in red uses entry 127 for h (0.5) and g = |(-200/3)/2| = 33 (0).
        {"red 200 below: refused", -1, 0, -200, (10 + 20 + 30 + 40) / 4.0},
    };
    for (const Case& c : cases) {
        // A fresh roll for each case, so a skipped or shifted frame does not carry over into the
        // next one.
        Roll r(5);
        r.set = roll.set;
        r.ref = roll.ref;
        for (int j = 0; j < 5; ++j) r.profiles[j]->grayBalance = roll.profiles[j]->grayBalance;
        if (c.skipFrame >= 0) r.R(c.skipFrame).skipClassification = 1;
        if (c.farFrame >= 0) r.R(c.farFrame).channelMeans[0] += c.shift;
        ASSERT_EQ(AverageToneResultsWeighted().Execute(r.Args()), 0) << c.name;
        const double expected = std::trunc(c.p0 + 0.5);
        EXPECT_DOUBLE_EQ(r.output->grayBalance[0].p[0], expected) << c.name;
        EXPECT_DOUBLE_EQ(r.output->grayBalance[0].p[1], 1.0) << c.name;
    }
}

TEST(FilmRollAverage, GrayBalanceRoundsHalfAwayFromZeroAndUsesEntry127) {
    Roll roll(2);
    roll.set = FrameSet{2, 1, 1};
    // Differences beyond the table use its last entry, so 200 reads entry 127.
    roll.ref.SetDouble(kNegaSimilarityFactors, 127, 1.0);  // 0 between 1 and 126
    roll.profiles[0]->grayBalance[0].p[0] = -3.0;
    roll.profiles[1]->grayBalance[0].p[0] = -4.0;
    // Frame 0: green 200 above the current: h = l = |-200| -> 127, g = |200/3 / 2| = 33 -> 0.
    roll.R(0).channelMeans[1] += 200;
    ASSERT_EQ(AverageToneResultsWeighted().Execute(roll.Args()), 0);
    EXPECT_DOUBLE_EQ(roll.output->grayBalance[0].p[0], -4.0);  // frame 0 refused by g
    // Entry 33 now accepts frame 0, and the mean becomes (-3 - 4) / 2 = -3.5. Rounding away from
    // zero gives -4, where adding 0.5 and truncating would give -3, so the sign has to be taken
    // into account.
    roll.ref.SetDouble(kNegaSimilarityFactors, 33, 1.0);
    ASSERT_EQ(AverageToneResultsWeighted().Execute(roll.Args()), 0);
    EXPECT_DOUBLE_EQ(roll.output->grayBalance[0].p[0], -4.0);  // -3.5 away from zero
}

}  // namespace
}  // namespace qoro
