/*
 * Checks how the contrast parameters follow from the slots of a scene result. The helpers start
 * from an all-zero scene and fill in just the slots a case needs, so an expected value can be
 * traced to a few inputs. Some tests run the whole calculation through Contrast, while others call
 * its steps directly: the range contrast, the dense colour class and the tone shape code. The last
 * test feeds extreme values and checks only that the results stay within bounds.
 */
#include "camera/contrast_params.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>

namespace qoro {
namespace {

struct ContrastSlot {
    int slot, value;
};

// Slots not listed stay 0, and a slot listed twice keeps its last value. The slot number is used
// as an index without a check.
DscSceneResult ContrastScene(std::initializer_list<ContrastSlot> values) {
    DscSceneResult r{};
    for (const ContrastSlot& v : values) r.slot[v.slot] = v.value;
    return r;
}

// A scene whose largest channel range (slots 193..195 minus 190..192) is range.
DscSceneResult RangeScene(int level, int range) {
    // The other two channels stay at 0 - 0 = 0, so the first one decides the largest range for any
    // range from 0 up.
    return ContrastScene({{400, level}, {190, 10}, {193, 10 + range}});
}

// The density offset goes into the first of the six balance curves alone, the user offset into all
// three user curves; every other curve parameter is 0.
DscContrastParams Contrast(const DscSceneResult& scene, double densityOffset = 0.0,
                           double userOffset = 0.0) {
    std::array<CompactCurve, 6> balance{};
    std::array<CompactCurve, 3> user{};
    balance[0].p[0] = densityOffset;
    for (CompactCurve& c : user) c.p[0] = userOffset;
    DscContrastParams params{};
    DscCalcContrastParams(scene, balance, user, &params);
    return params;
}

// Range 0 must end at the same limit as range 100, so a flat frame cannot upset the result. Range
// 130 at level 2 gives 1.30, a value strictly between the limit of 1.50 and the neutral 1.00.
TEST(ContrastParams, GrayBalanceLevelsStretchTheRangeUpToTheirLimits) {
    struct Case {
        const char* name;
        int level, range;
        double contrast;
    } cases[] = {
        {"level 1, range 100 stops below 1.4", 1, 100, 1.39},
        {"level 2, range 100", 2, 100, 1.50},
        {"level 1, range 200", 1, 200, 1.00},
        {"level 2, range 250", 2, 250, 1.00},
        {"level 1, flat frame", 1, 0, 1.39},
        {"level 2, flat frame", 2, 0, 1.50},
        {"level 2, range 130", 2, 130, 1.30},
    };
    for (const Case& c : cases) {
        const DscContrastParams p = Contrast(RangeScene(c.level, c.range));
        EXPECT_DOUBLE_EQ(p.contrast, c.contrast) << c.name;
        EXPECT_DOUBLE_EQ(p.blackLevel, -2.55) << c.name;
    }
}

// Slot 400 is 0 here, so the level is 0 and the lift is 1.15 instead of the 1.39 or 1.50 that a
// flat frame gets at levels 1 and 2. The class reported is 4, although DenseColourClassIndex gives
// 3 for an empty scene.
TEST(ContrastParams, AllZeroSceneGetsTheShortRangeLift) {
    const DscContrastParams p = Contrast(DscSceneResult{});
    EXPECT_DOUBLE_EQ(p.contrast, 1.15);
    EXPECT_DOUBLE_EQ(p.pivotLevel, 0.0);
    EXPECT_EQ(p.colourClass, 4);
    EXPECT_EQ(p.shapeCode, 6);
    EXPECT_DOUBLE_EQ(p.blackLevel, -2.55);
}

// The order of the arithmetic shows in the result: multiplying first, 90 x 140 / 100, would give
// exactly 126.
TEST(ContrastParams, ShortRangeQuotientIsTakenInDoubleFirst) {
    // 140.0 / 100 lies just below 1.4, so 90 times it truncates to 125; a shift above 15 keeps
    // the whole lift.
    const DscSceneResult scene = ContrastScene({{205, 100}});
    const RangeContrast r = ContrastFromRange(scene, 20, 0, 3);
    EXPECT_EQ(r.t, 125);
    EXPECT_EQ(r.colourClass, 4);
    // A negative shift halves the lift: 25 / 2 = 12.
    EXPECT_EQ(ContrastFromRange(scene, -1, 0, 3).t, 112);
}

TEST(ContrastParams, LongRangeContrastFallsToTheClassFloor) {
    // Range 200 with a spread of 200: the shift u = 9 lowers t to 91 within m(i)..100.
    const DscSceneResult scene = ContrastScene({{205, 200}, {202, 40}});
    // Class 0 has no room below 100 and class 1 stops at 95. The other three show t itself, so
    // their floors are at most 91 and are not pinned down here.
    const int expected[5] = {100, 95, 91, 91, 91};
    for (int i = 0; i < 5; ++i) {
        const RangeContrast r = ContrastFromRange(scene, 0, 0, i);
        EXPECT_EQ(r.t, expected[i]) << "class " << i;
        EXPECT_EQ(r.pivot, 40) << "class " << i;
    }
    // A spread below 150 leaves the contrast alone.
    EXPECT_EQ(ContrastFromRange(ContrastScene({{205, 149}, {193, 200}}), 0, 0, 3).t, 100);
}

// One slot is set at a time, so the cases do not show which class wins when several shares are
// high.
TEST(ContrastParams, DenseColourClassFollowsTheShares) {
    struct Case {
        const char* name;
        int slot, value, expected;
    } cases[] = {
        {"no dense colour", 350, 0, 3},   {"strong class in slot 352", 352, 11, 0},
        {"wide class c", 350, 31, 1},     {"wide group g", 363, 31, 1},
        {"some colour in h", 361, 11, 2}, {"just 10 stays class 3", 359, 10, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DenseColourClassIndex(ContrastScene({{c.slot, c.value}})), c.expected) << c.name;
}

TEST(ContrastParams, ShapeCodeRules) {
    struct Case {
        const char* name;
        // The lists only view their values, which live as long as the cases array because it is
        // initialised in place; a copy of a Case must not outlive it.
        std::initializer_list<ContrastSlot> slots;
        int f, e, level, t, expected;
    } cases[] = {
        {"dark scene, level 0", {}, 0, 0, 0, 100, 6},
        {"gray balance caps at 4", {}, 0, 0, 1, 100, 4},
        {"lift with a negative shift", {}, -20, 0, 0, 110, 4},
        {"positive shift reads the shares", {{113, 40}, {133, 20}}, 30, 0, 0, 100, 4},
        {"positive shift, no shares", {{25, 100}}, 30, 0, 0, 100, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToneShapeCode(ContrastScene(c.slots), c.f, c.e, c.level, c.t), c.expected)
            << c.name;
}

TEST(ContrastParams, ExtremeSlotsAndOffsetsStayDefined) {
    DscSceneResult scene{};
    // Neighbouring slots hold opposite extremes, so a difference such as slot 193 minus slot 190
    // is 2^32 - 1 and does not fit in 32 bits.
    for (int i = 0; i < 401; ++i) scene.slot[i] = (i % 2) ? INT32_MAX : INT32_MIN;
    for (int level : {-1, 0, 1, 2}) {
        // The level is put back to a real one in each round, so that each level's path meets the
        // extreme slots and the huge offsets.
        scene.slot[400] = level;
        const DscContrastParams p = Contrast(scene, 1e300, -1e300);
        EXPECT_GE(p.contrast, 0.0);
        EXPECT_LE(p.contrast, 1.5);
        EXPECT_GE(p.shapeCode, 1);
        EXPECT_LE(p.shapeCode, 6);
    }
}

}  // namespace
}  // namespace qoro
