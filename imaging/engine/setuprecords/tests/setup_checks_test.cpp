/*
 * Pins the results of the set-up checks and the order of their steps. A check returns 0 or an
 * error code, and some also clamp fields in place while they run, so a refused record can be left
 * partly changed. The tests therefore look at both the return value and the fields: a clamped
 * field shows that its step ran before the failure, an untouched one that the check had already
 * stopped. Reordering the steps in a check would break these expectations even if its final result
 * stayed the same.
 */
#include "setuprecords/setup_checks.h"

#include <gtest/gtest.h>

namespace qoro {
namespace {

// In hex the accepted codes end in 1: 17 is 0x11, 145 is 0x91, 209 is 0xD1. 144 is 0x90 and so is
// no error, and neither is 2, whose low four bits are non-zero but not 1.
TEST(IsSetupError, IsTheLowestFourBitsEqualToOne) {
    for (int code : {17, 33, 97, 145, 209, 0x2011}) EXPECT_EQ(IsSetupError(code), 1) << code;
    for (int code : {0, 16, 144, 0x2010, 2, 0x2000}) EXPECT_EQ(IsSetupError(code), 0) << code;
}

TEST(CheckRange, PassesBothEndsAndRefusesBeyond) {
    // The argument order is value, upper limit, lower limit; swapping the limits would refuse even
    // valid values.
    EXPECT_EQ(CheckRange(10, 1000, 10), kSetupOk);
    EXPECT_EQ(CheckRange(1000, 1000, 10), kSetupOk);
    EXPECT_EQ(CheckRange(9, 1000, 10), kSetupOutOfRange);
    EXPECT_EQ(CheckRange(1001, 1000, 10), kSetupOutOfRange);
    EXPECT_EQ(CheckFlag(0), kSetupOk);
    EXPECT_EQ(CheckFlag(1), kSetupOk);
    EXPECT_EQ(CheckFlag(2), kSetupOutOfRange);
}

FilmFrameImage GoodFrame() {
    // The pixel pointer stays null, and the checks built on this frame still return 0.
    FilmFrameImage frame{};
    frame.width = frame.height = frame.windowWidth = frame.windowHeight = 100;
    frame.extentX = frame.extentY = 50;
    frame.windowX = frame.windowY = -5;  // never checked
    frame.radiusScale = 1;
    return frame;
}

TEST(CheckFilmFrameImage, ChecksEveryFieldButTheWindowOrigin) {
    const struct {
        const char* name;
        void (*edit)(FilmFrameImage&);
        int result;
    } cases[] = {
        {"good", [](FilmFrameImage&) {}, 0},
        {"width 9", [](FilmFrameImage& f) { f.width = 9; }, 145},
        {"height 1001", [](FilmFrameImage& f) { f.height = 1001; }, 145},
        {"window width 1000", [](FilmFrameImage& f) { f.windowWidth = 1000; }, 0},
        {"window height 9", [](FilmFrameImage& f) { f.windowHeight = 9; }, 145},
        {"extent x 4", [](FilmFrameImage& f) { f.extentX = 4; }, 145},
        {"extent y 501", [](FilmFrameImage& f) { f.extentY = 501; }, 145},
        {"radius scale 0", [](FilmFrameImage& f) { f.radiusScale = 0; }, 145},
        {"radius scale above 2^31 is unsigned",
         [](FilmFrameImage& f) { f.radiusScale = 0xFFFFFFFFu; }, 0},
    };
    for (const auto& c : cases) {
        FilmFrameImage frame = GoodFrame();
        c.edit(frame);
        EXPECT_EQ(CheckFilmFrameImage(frame), c.result) << c.name;
    }
    // The frame is good and the first two bases sit on the ends of their range, so only the -1 can
    // cause the 145.
    const std::int32_t bases[3] = {0, 2147483647, -1};
    EXPECT_EQ(CheckFrameImageAndBase(GoodFrame(), bases), 145);
}

// Puts slopes and percentages outside their ranges on both sides, while midSlope stays valid to
// show that a clamp leaves such values alone. Kind, lens key, flags and bases are 0 and pass, so a
// test picks its failure by changing one of them.
ToneCondition WildCondition() {
    ToneCondition c{};
    for (int i = 0; i < 3; ++i) {
        c.shadowSlope[i] = 2000;
        c.grayBase[i] = -2000;
        c.midSlope[i] = 5;
        c.highlightSlope[i] = 1000;
    }
    c.gain1Percent = 300;
    c.gain2Percent = -300;
    c.furtherPercent = 150;
    return c;
}

// The cases together fix the order: bases, the twelve slope values, kind, the two gain
// percentages, lens key, and last the further percentage.
TEST(CheckToneCondition, StopsAtTheFirstFailureAndKeepsTheClampsBeforeIt) {
    ToneCondition c = WildCondition();
    c.lensKey = 62;
    EXPECT_EQ(CheckToneCondition(GoodFrame(), &c), 145);
    EXPECT_EQ(c.shadowSlope[2], 999);
    EXPECT_EQ(c.grayBase[0], -999);
    EXPECT_EQ(c.midSlope[1], 5);
    EXPECT_EQ(c.highlightSlope[0], 999);
    EXPECT_EQ(c.gain2Percent, -100);
    EXPECT_EQ(c.gain1Percent, 100);
    EXPECT_EQ(c.furtherPercent, 150) << "the clamp after the lens key is not reached";

    // The condition is rebuilt before each case, since the call before has already clamped it.
    c = WildCondition();
    c.kind = 4;
    EXPECT_EQ(CheckToneCondition(GoodFrame(), &c), 145);
    EXPECT_EQ(c.shadowSlope[0], 999) << "clamped before the kind";
    EXPECT_EQ(c.gain1Percent, 300) << "not reached";

    c = WildCondition();
    c.lensKey = 61;
    c.gain1Enable = 1;
    c.shadingEnable = 1;
    EXPECT_EQ(CheckToneCondition(GoodFrame(), &c), 0);
    EXPECT_EQ(c.furtherPercent, 100);

    c = WildCondition();
    c.baseG = -1;
    EXPECT_EQ(CheckToneCondition(GoodFrame(), &c), 145);
    EXPECT_EQ(c.shadowSlope[0], 2000) << "bases come before the clamps";
}

TEST(CheckFilmCurveCondition, ClampsShiftsAndRaisesTheMagnification) {
    // Shift 3 has the range -50..0, so its 30 becomes 0 while the same 30 in shift 2 stays.
    FilmSharpCondition c{1, 60, 30, 30, -70, 500, 0};
    EXPECT_EQ(CheckFilmCurveCondition(&c), 0);
    EXPECT_EQ(c.shift1, 50);
    EXPECT_EQ(c.shift2, 30);
    EXPECT_EQ(c.shift3, 0);
    EXPECT_EQ(c.shift4, -50);
    EXPECT_EQ(c.baseMagnification, 10000u);
    // The magnification lies above 2^31; read as signed it would be negative and be raised to
    // 10000. The flag fails only after the clamps, so shift 3 has already moved.
    FilmSharpCondition big{0, 0, 0, -60, 0, 4000000000u, 2};
    EXPECT_EQ(CheckFilmCurveCondition(&big), 145) << "option flag 2";
    EXPECT_EQ(big.shift3, -50);
    EXPECT_EQ(big.baseMagnification, 4000000000u);
    FilmSharpCondition badMode{3, 60, 0, 0, 0, 0, 0};
    EXPECT_EQ(CheckFilmCurveCondition(&badMode), 145);
    EXPECT_EQ(badMode.shift1, 60) << "mode comes first";
}

TEST(CheckFilmCurveInputs, ChecksTheConditionScanAndPrintInTurn) {
    FilmSharpCondition condition{0, 0, 0, 0, 0, 500, 0};
    FilmScanInfo scan{100, 100, 1, 0, 1, 7};
    // 26754 is the widest side allowed: 3 x 26754 x 26754 = 2147329548 is below 2^31, while 26755
    // gives 2147490075. The print kind -5 passes because it is not checked.
    FilmPrintInfo print{26754, 1, 1, 1, -5, 1};
    EXPECT_EQ(CheckFilmCurveInputs(&condition, scan, print), 0);
    EXPECT_EQ(condition.baseMagnification, 10000u);
    scan.filmFormatKind = 8;
    EXPECT_EQ(CheckFilmCurveInputs(&condition, scan, print), 145);
    // Valid values are put back before the next step, so that each 145 has a single cause.
    scan.filmFormatKind = 0;
    print.width = 26755;
    EXPECT_EQ(CheckFilmCurveSizes(print), 145);
    print.width = 1;
    print.magnification = 0;
    EXPECT_EQ(CheckFilmCurveInputs(&condition, scan, print), 145);
}

TEST(SetupClamps, ClampTheirFieldsAndAlwaysSucceed) {
    // The first six values are limited to -512..512, the last three to -999..999.
    std::int16_t values[9] = {600, -600, 0, 512, -512, 1, 1000, -1000, 999};
    EXPECT_EQ(ClampUserAdjustValues(values), 0);
    const std::int16_t expected[9] = {512, -512, 0, 512, -512, 1, 999, -999, 999};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(values[i], expected[i]) << i;
    // The rate has unequal limits, -50 and 100.
    std::int16_t rate = -60;
    EXPECT_EQ(ClampAdjustRate(&rate), 0);
    EXPECT_EQ(rate, -50);
    rate = 101;
    ClampAdjustRate(&rate);
    EXPECT_EQ(rate, 100);
}

TEST(SelectChecks, FollowTheirOrders) {
    EXPECT_EQ(CheckSelectFlag({3, 1}), 0);
    EXPECT_EQ(CheckSelectFlag({4, 1}), 145);
    EXPECT_EQ(CheckSelectFlag({0, 2}), 145);
    // The switch value 2 is refused, which leaves 200 in place; once it is 1, the same record
    // passes and its adjustments are clamped.
    SelectFlagAdjust adjust{1, 0, 2, {200, -200, 5, 100}};
    EXPECT_EQ(CheckSelectFlagAdjust(&adjust), 145);
    EXPECT_EQ(adjust.adjustments[0], 200) << "switch fails before the clamp";
    adjust.onSwitch = 1;
    EXPECT_EQ(CheckSelectFlagAdjust(&adjust), 0);
    EXPECT_EQ(adjust.adjustments[0], 100);
    EXPECT_EQ(adjust.adjustments[1], -100);
    EXPECT_EQ(CheckPositiveCount({0}), 145);
    EXPECT_EQ(CheckPositiveCount({2147483647}), 0);

    // The order is not that of the fields: adjustments 1 and 2 are clamped before flag C is
    // checked, adjustment 3 after it. The 9999 values sit in the two unchecked fields and pass in
    // the second call.
    ExposureSelect e{0, 0, 5, 9999, 2, 300, -300, 9999, 300};
    EXPECT_EQ(CheckExposureSelect(&e), 145) << "flag c";
    EXPECT_EQ(e.adjust1, 100);
    EXPECT_EQ(e.adjust2, -100);
    EXPECT_EQ(e.adjust3, 300) << "after flag c";
    e.flagC = 1;
    EXPECT_EQ(CheckExposureSelect(&e), 0);
    EXPECT_EQ(e.adjust3, 100);
    // Flag A is refused before any adjustment is clamped.
    ExposureSelect a{2, 0, 0, 0, 0, 300, 300, 0, 0};
    EXPECT_EQ(CheckExposureSelect(&a), 145) << "flag a";
    EXPECT_EQ(a.adjust1, 300);
}

TEST(CheckImageSize, TakesTenToAThousand) {
    // Only the two sides count here; a null pixel pointer does not make the check fail.
    EXPECT_EQ(CheckImageSize({nullptr, 10, 1000}), 0);
    EXPECT_EQ(CheckImageSize({nullptr, 10, 1001}), 145);
    EXPECT_EQ(CheckImageSize({nullptr, 9, 10}), 145);
}

}  // namespace
}  // namespace qoro
