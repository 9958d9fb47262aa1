/*
 * Checks how film parameters, switches and image statistics become the two Lumivex records. A
 * shared fixture supplies neutral input, a uniform image and zeroed records; its full calculation
 * measures the image and keeps the statistics in the exposure data, while its refresh has no image
 * to measure. Other tests call the curve builders, the merge and the record B fill directly, with
 * hand-made statistics or parameters, to pin gains, limits and byte decoding.
 */
#include "Controller/setup_lumivex.h"

#include <gtest/gtest.h>

#include <cstring>

#include "Controller/tests/film_test_util.h"

namespace qoro::test {
namespace {

// Byte offsets into the film parameter block. A shape holds 1024 entries of 16 bits, or 2048
// bytes, so the mode shape at 29840 ends at 31888, where the targets begin, and the target shape
// at 31896 ends at 33944, where the share shape begins.
constexpr std::size_t kModeShape = 29840;
constexpr std::size_t kLowerTarget = 31888, kUpperTarget = 31890;
constexpr std::size_t kLowerTolerance = 31892, kUpperTolerance = 31894;
constexpr std::size_t kTargetShape = 31896, kShareShape = 33944;
constexpr std::size_t kLutw = 36000;

struct LumivexCase {
    LumivexInput input{0, 1, 0, {0, 0, 0, 0}};
    FilmParam param;
    ChannelCoefSet dcmy{};
    WorkImage work{20, 20, 600, 600, 600};  // level (3 x 600) / 12 = 150
    std::unique_ptr<FrameFeatureBlock> features = Features();
    ExpCondData expCond{};
    LumivexRecordA a{};
    LumivexRecordB b{};

    LumivexCase() {
        // The window covers the whole 20 by 20 image, so every pixel counts unless a test changes
        // it.
        features->windowX = 0;
        features->windowY = 0;
        features->windowWidth = 20;
        features->windowHeight = 20;
    }
    SetupCode Calc() {
        return CalcLumivexRecords(&work.image, &input, param.data(), &dcmy, &a, &b, features.get(),
                                  &expCond);
    }
    // Takes neither image nor features, so a refresh can run from parameters and exposure data
    // alone.
    SetupCode Refresh() {
        return RefreshLumivexRecords(&input, param.data(), &dcmy, &expCond, &a, &b);
    }
};

bool AllZero(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i)
        if (b[i]) return false;
    return true;
}

TEST(LumivexRecords, SwitchOffWithoutModeCurveDisablesOnCalcAndFillsOnRefresh) {
    LumivexCase t;
    t.input.enable = 0;
    t.param.Fill16(kLutw, 0, 1024, 7);
    // The non-zero fill proves that the calculation clears record B itself instead of leaving it
    // as it found it.
    std::memset(&t.b, 0x5A, sizeof t.b);
    ASSERT_EQ(t.Calc(), 0);
    EXPECT_EQ(t.a.enabled, 0);
    EXPECT_EQ(t.a.curve.kind, 0);
    EXPECT_TRUE(AllZero(&t.b, sizeof t.b));

    // The refresh fills both records although the input switch is still off, and record B now
    // carries the value 7 placed in the parameters.
    ASSERT_EQ(t.Refresh(), 0);
    EXPECT_EQ(t.a.enabled, 1);
    EXPECT_EQ(t.a.curve.kind, 0);
    EXPECT_TRUE(AllZero(t.a.curve.table, sizeof t.a.curve.table));
    EXPECT_EQ(t.a.weights[1], 0.375);
    EXPECT_EQ(t.b.enabled, 1);
    EXPECT_EQ(t.b.kind, 2);
    EXPECT_EQ(t.b.table[1023], 7);
}

TEST(LumivexRecords, OtherFilmKeysGetOnlyTheModeCurve) {
    for (std::int16_t key : {1, 2, 3}) {
        LumivexCase t;
        t.input.selector = key;
        ASSERT_EQ(t.Calc(), 0);
        // With neutral adjustments there is no curve for these keys; the second calculation
        // differs only by adjustment 2 and a mode shape.
        EXPECT_EQ(t.a.curve.kind, 0) << key;
        t.input.adjustments[2] = 50;
        // The end index is exclusive, so this fills the upper half, 512 to 1023. The curve comes
        // out with the opposite sign: shape 100 gives -100 at entry 700.
        t.param.Fill16(kModeShape, 512, 1024, 100);
        ASSERT_EQ(t.Calc(), 0);
        EXPECT_EQ(t.a.curve.kind, 2) << key;
        EXPECT_EQ(t.a.enabled, 1) << key;
        EXPECT_EQ(t.a.curve.table[700], -100) << key;
    }
}

TEST(LumivexRecords, BadInputFailsBothRoutinesAndWritesNothing) {
    LumivexCase t;
    t.input.onSwitch = 2;
    t.input.adjustments[0] = 300;
    // Different fill bytes mark the two records, so an untouched field still shows its pattern:
    // 0x11 in the one-byte field of A, 0x2222 in the two-byte field of B.
    std::memset(&t.a, 0x11, sizeof t.a);
    std::memset(&t.b, 0x22, sizeof t.b);
    const ExpCondData before = t.expCond;
    EXPECT_EQ(t.Calc(), 0x5191);
    EXPECT_EQ(t.Refresh(), 0x5191);
    EXPECT_EQ(t.a.enabled, 0x11);
    EXPECT_EQ(t.b.enabled, 0x2222);
    EXPECT_EQ(std::memcmp(&before, &t.expCond, sizeof before), 0);

    LumivexCase small;
    small.work = WorkImage(9, 20, 0, 0, 0);
    EXPECT_EQ(small.Calc(), 0x5191);
    // The input still holds the bad switch, yet the code differs from 0x5191, so the missing image
    // is detected before the input ranges are judged.
    EXPECT_EQ(CalcLumivexRecords(nullptr, &t.input, t.param.data(), &t.dcmy, &t.a, &t.b,
                                 t.features.get(), &t.expCond),
              0x5121);
}

TEST(LumivexStatsTest, EmptyRegionKeepsThePointsAndGivesAllShareLow) {
    LumivexCase t;
    t.features->windowWidth = 0;  // right = left
    // Seeds the two points and then four shares. An empty region leaves 44 and 88 alone but
    // replaces the shares 1, 2, 3, 4 with 0, 0, 0, 100.
    StoreLumivexStats({44, 88, 1, 2, 3, 4}, &t.expCond);
    ASSERT_EQ(t.Calc(), 0);
    const LumivexStats s = LoadLumivexStats(t.expCond);
    EXPECT_EQ(s.upperPoint, 44);
    EXPECT_EQ(s.lowerPoint, 88);
    EXPECT_EQ(s.highShare, 0.0);
    EXPECT_EQ(s.lowShare, 0.0);
    EXPECT_EQ(s.midHighShare, 0.0);
    EXPECT_EQ(s.midLowShare, 100.0);
}

TEST(LumivexStatsTest, PointsAndSharesOfAFrameWithMoreThanSixteenBitsAtOneLevel) {
    LumivexCase t;
    // 999,999 pixels stay at level 150 once one is changed. A 16-bit counter would wrap to 16,959
    // and spoil the shares.
    t.work = WorkImage(1000, 1000, 600, 600, 600);  // 1,000,000 pixels at level 150
    t.features->windowWidth = 2000;                 // clipped to the image
    t.features->windowHeight = 2000;
    *t.work.At(0, 0) = 3060;  // (3060 + 600 + 600) / 12 = 355 -> 255
    ASSERT_EQ(t.Calc(), 0);
    const LumivexStats s = LoadLumivexStats(t.expCond);
    // Points are in quarter levels: 150 x 4 = 600. The single bright pixel adds 0.0001 percent to
    // the high share but moves neither point.
    EXPECT_EQ(s.upperPoint, 600);
    EXPECT_EQ(s.lowerPoint, 600);
    EXPECT_DOUBLE_EQ(s.highShare, 1 * 100.0 / 1e6);
    EXPECT_EQ(s.lowShare, 0.0);
    EXPECT_DOUBLE_EQ(s.midHighShare, 100.0);
    EXPECT_DOUBLE_EQ(s.midLowShare, 0.0);
}

TEST(LumivexToneCurve, TargetFormWithinToleranceGivesNoCurveOutsideScalesTheShape) {
    LumivexCase t;
    t.param.Set16(kUpperTarget, 600);
    t.param.Set16(kLowerTarget, 600);
    ASSERT_EQ(t.Calc(), 0);  // both points at 600: on target
    EXPECT_EQ(t.a.curve.kind, 0);
    EXPECT_EQ(t.a.enabled, 0);

    // Lower target 700, lower tolerance 10: dl = (700 - 600) x 100 / (400 / 4) = 100, gain 100
    // plus mode3 20 = 120; T0 400 -> 480 below 479; the upper half stays 0 (gain 0 + 0).
    t.param.Set16(kLowerTarget, 700);
    t.param.Set16(kLowerTolerance, 10);
    t.param.Set16(kUpperTolerance, 1000);
    // The shape is filled over both halves, so the zero expected at entry 1023 comes from the gain
    // and not from an empty shape.
    t.param.Fill16(kTargetShape, 0, 1024, 400);
    t.input.adjustments[1] = 20;
    ASSERT_EQ(t.Calc(), 0);
    EXPECT_EQ(t.a.curve.kind, 2);
    EXPECT_EQ(t.a.enabled, 1);
    EXPECT_EQ(t.a.curve.table[0], 480);
    EXPECT_EQ(t.a.curve.table[1023], 0);
}

TEST(LumivexToneCurve, ShareFormTakesTheRampGainsAndLimitsBothHalves) {
    FilmParam param;
    param.Set16(38048, 10);  // ramp A: start 10, end 0, maximum 60 -> 60 at share 0
    param.Set16(38064, 60);
    param.Set16(38060, 10);  // ramp D: start 10, end 0, maximum 40 -> 40 at share 0
    param.Set16(38070, 40);
    param.Fill16(kShareShape, 0, 512, 1000);
    param.Fill16(kShareShape, 512, 1024, -2000);
    // One entry is raised far above its neighbours, so that the limit shows in the lower half
    // while entry 0 stays unlimited. The offset is in bytes, hence twice the index.
    param.Set16(kShareShape + 2 * 300, 3000);
    // Both targets at 0 with points at 0: zero distances.
    const LumivexInput input{0, 1, 1, {50, 0, 0, 0}};
    const LumivexStats stats{0, 0, 0.0, 0.0, 0.0, 100.0};
    LumivexCurve curve{};
    BuildLumivexToneCurve(input, stats, param.data(), ChannelCoefSet{}, &curve);
    EXPECT_EQ(curve.kind, 2);
    EXPECT_EQ(curve.table[0], 400);       // 1000 x 40 x 0.01
    EXPECT_EQ(curve.table[300], 732);     // 3000 x 0.4 = 1200, limited
    EXPECT_EQ(curve.table[1023], -1050);  // -2000 x (60 x 1.5) x 0.01 = -1800, limited
}

TEST(LumivexToneCurve, RampWithEqualEndsAndZeroShapeGiveNothing) {
    FilmParam param;  // all zero: every ramp has start = end, every shape value 0
    param.Set16(kUpperTarget, 900);
    // Share form again, now with ramps whose start equals their end, where a slope cannot be
    // formed by division.
    const LumivexInput input{0, 1, 1, {0, 0, 0, 0}};
    const LumivexStats stats{100, 100, 50.0, 50.0, 50.0, 50.0};
    LumivexCurve curve{};
    // A leftover value shows that the builder overwrites the table even when the result is all
    // zero; the kind is still 2.
    curve.table[5] = 77;
    BuildLumivexToneCurve(input, stats, param.data(), ChannelCoefSet{}, &curve);
    EXPECT_EQ(curve.kind, 2);
    EXPECT_EQ(curve.table[5], 0);
}

TEST(LumivexModeCurve, LowerHalfFollowsModeExtra2) {
    LumivexCase t;
    // The builder makes the mode curve even with the switch off. Adjustment 3 drives entries 0 to
    // 511, and entry 512 is the first one outside its reach.
    t.input.enable = 0;
    t.input.adjustments[3] = 50;
    t.param.Fill16(kModeShape, 0, 512, 100);
    LumivexCurve mode{};
    BuildLumivexModeCurve(t.input, t.param.data(), &mode);
    EXPECT_EQ(mode.kind, 2);
    EXPECT_EQ(mode.table[0], -100);
    EXPECT_EQ(mode.table[511], -100);
    EXPECT_EQ(mode.table[512], 0);
}

// A single spike is merged with an empty curve. The results 4 and -4 fit entries spaced 4 apart:
// entry 100 stands at 400, and adding 40 would pass entry 101 at 404, so only 4 remains. At 600
// the same happens downwards against entry 599. The spikes at both ends point outwards, break no
// order and meet only the limit of 1024.
TEST(LumivexMerge, MakesLevelsNonDecreasingOutwardsAndLimitsTheTable) {
    struct Case {
        const char* name;
        int at;
        std::int16_t value;
        int expectAt;
        std::int16_t expect;
    } cases[] = {
        {"raised below the middle", 100, 40, 100, 4},
        {"lowered above the middle", 600, -40, 600, -4},
        {"far above the top", 1023, 8000, 1023, 1024},
        {"far below the bottom", 0, -8000, 0, -1024},
    };
    for (const Case& c : cases) {
        LumivexCurve curve{};
        curve.kind = 2;
        curve.table[c.at] = c.value;
        MergeLumivexCurves(&curve, LumivexCurve{});
        EXPECT_EQ(curve.table[c.expectAt], c.expect) << c.name;
    }
}

TEST(LumivexRecordBTest, ParameterBytesGiveTheFilterConstants) {
    FilmParam param;
    // The bytes are read as signed, so 0xFE is -2 and 0xFF is -1. They do not share one scale: 64
    // gives 0.5 while 3 gives 3.0.
    param.bytes[35992] = 0xFE;  // -2
    param.bytes[35993] = 64;
    param.bytes[35994] = 3;
    param.bytes[35995] = 0xFF;
    LumivexRecordB b{};
    FillLumivexRecordB(param.data(), &b);
    EXPECT_EQ(b.groupDelay, -2);
    EXPECT_EQ(b.bigAlpha, 0.5);
    EXPECT_EQ(b.bigHinit, 2.0);
    EXPECT_EQ(b.smallAlpha, 3.0);
    EXPECT_EQ(b.smallHinit, -1.0);
}

}  // namespace
}  // namespace qoro::test
