/*
 * Checks how a scene's slot values become one density shift and three channel offsets, and checks
 * the lift for dark scenes and the cut for bright ones by themselves. Scene builds a result, Base
 * fixes the cluster estimate that a run starts from, and Calc passes both with the key shifts
 * through DscCalcDensityShift. DarkSceneLift and BrightSceneCut are called directly with an
 * estimate c, so their tables need no cluster data.
 */
#include "camera/density_shift.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "cluster_builder.h"

namespace qoro {
namespace {

using test_frames::ClusterBuilder;

struct SlotValue {
    int slot, value;
};

// Slots left out stay 0, which is itself a reading: slot 26 at 0 means a scene without faces.
DscSceneResult Scene(std::initializer_list<SlotValue> values) {
    DscSceneResult r{};
    for (const SlotValue& v : values) r.slot[v.slot] = v.value;
    return r;
}

struct Shift {
    std::int32_t classCode = -1;
    std::int32_t shift = -1;
    std::array<CompactCurve, 3> density{};
};

Shift Calc(const DscSceneResult& r, const ClusterBuilder& b = ClusterBuilder(),
           std::array<std::int16_t, 3> keys = {0, 0, 0}) {
    auto params = std::make_unique<DscExposureParams>();
    std::memset(params.get(), 0, sizeof(DscExposureParams));
    std::copy(keys.begin(), keys.end(), params->keyShift);
    std::memcpy(params->aeClusters, b.data(), kExposureClusterBytes);
    Shift s;
    // 99.0 marks an offset that was never written; the tests expect 76.8 or -768 here.
    for (auto& c : s.density) c.p[0] = 99.0;
    DscCalcDensityShift(r, *params, s.density, &s.classCode, &s.shift);
    return s;
}

// Both sets get the same intercept because slot 26 picks the set, so the estimate is the same with
// or without faces. An x of 8 gives 40, halved to 20, while -4 gives -20 with no halving.
ClusterBuilder Base(double x) {
    ClusterBuilder b;
    b.Intercept(0, 0, x).Intercept(1, 0, x);
    return b;
}

TEST(DscCalcDensityShift, TheGrayBalanceKeepsTheShiftGentle) {
    // Mean density 100: the lower bound 25 - 100 does not act; key shift 0 brings 40.
    const struct {
        int level;
        int shift;
    } cases[] = {{2, 12}, {1, 12}, {0, 40}, {-1, 40}};
    for (const auto& c : cases) {
        const Shift s =
            Calc(Scene({{206, 100}, {238, c.level}, {400, c.level}}), ClusterBuilder(), {40, 0, 0});
        EXPECT_EQ(s.shift, c.shift) << c.level;
    }
    // Slot 238 stays 0 here and slot 400 alone brings the limit: -80 ends at -50, above the -75
    // that the bound 25 - 100 would allow.
    EXPECT_EQ(Calc(Scene({{206, 100}, {400, 2}}), ClusterBuilder(), {-80, 0, 0}).shift, -50);
}

// The bound 25 - 10 = 15 replaces an estimate of 0. One hundredth of density is 5.12 codes, so
// each offset is 76.8.
TEST(DscCalcDensityShift, ALightSceneWithoutFacesIsRaisedToTheLowerBound) {
    const Shift s = Calc(Scene({{206, 10}}));
    EXPECT_EQ(s.shift, 15);
    EXPECT_EQ(s.classCode, 0);
    for (const auto& c : s.density) EXPECT_DOUBLE_EQ(c.p[0], 15 * 5.12);
}

// Mean density 200 puts the lower bound at -175, below the key shift, so -150 passes whole and
// becomes -150 x 5.12 = -768.
TEST(DscCalcDensityShift, TheShiftBecomesTheDensityOffsets) {
    const Shift s = Calc(Scene({{206, 200}}), ClusterBuilder(), {-150, 0, 0});
    EXPECT_EQ(s.shift, -150);
    for (const auto& c : s.density) EXPECT_EQ(c.p[0], -768.0);
}

TEST(DscCalcDensityShift, KeyShiftsApplyWhereTheirScenesAre) {
    const struct {
        const char* name;
        DscSceneResult scene;
        int shift;
    } cases[] = {
        {"k1 on a dense scene", Scene({{203, 1}, {206, 101}}), 0 + 7},
        {"k1 needs a dark point", Scene({{203, 0}, {206, 101}}), 0},
        {"k2 on a light flat scene", Scene({{206, 99}, {199, 76}, {205, 199}, {19, 149}, {203, 9}}),
         20},
        {"k2 needs dark pixels", Scene({{206, 99}, {199, 75}, {205, 199}, {19, 149}}), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Calc(c.scene, ClusterBuilder(), {0, 7, 20}).shift, c.shift) << c.name;
}

// Slot 206 stays 0, yet the bound 25 - 0 does not raise the results of 12 and 0, since it acts on
// scenes without faces. From an estimate of 0, a lift of 25 is halved to 12 for face class 5 and
// cut to 15 for class 6; from -20, a lift of 35 also ends at 15.
TEST(DscCalcDensityShift, TheFaceLiftNeverPassesFifteen) {
    const struct {
        const char* name;
        double base;
        int face, share, shift;
    } cases[] = {
        {"weak faces halve it", 0.0, 5, 50, 12},      // t 25 halved
        {"few pixels and weak faces", 0.0, 5, 5, 0},  // t 0
        {"strong faces, capped", 0.0, 6, 50, 15},     // t 25, cut to 15
        {"already above 15", 8.0, 6, 50, 20},         // t 5 would pass 15: unchanged
        {"dark estimate", -4.0, 6, 5, 15},            // c -20: t 50, cut to 35
    };
    for (const auto& c : cases) {
        const DscSceneResult r =
            Scene({{26, 1}, {234, c.face}, {25, c.share}, {293, 10}, {22, 10}});
        EXPECT_EQ(Calc(r, Base(c.base)).shift, c.shift) << c.name;
    }
}

// Central colourful points of 20 (t = -30 at c = -50) and no grey pixel: k 1,000, lift 20.
DscSceneResult DarkScene(std::initializer_list<SlotValue> more) {
    DscSceneResult r = Scene({{281, 20},
                              {282, 20},
                              {284, 20},
                              {285, 20},
                              {287, 20},
                              {288, 20},
                              {39, 100},
                              {40, 100},
                              {41, 100}});
    for (const SlotValue& v : more) r.slot[v.slot] = v.value;
    return r;
}

// With c = -50, points at 40 give t = -10 and no lift. Slot 260 at 850 takes the saturated lift
// from 10 to 1, as 10 x 150 / 1,000 = 1.5 does when its fraction is dropped.
TEST(DarkSceneLift, EachRuleByHand) {
    const struct {
        const char* name;
        DscSceneResult scene;
        int lift;
    } cases[] = {
        {"no lift for points at -10",
         DarkScene({{281, 40}, {282, 40}, {284, 40}, {285, 40}, {287, 40}, {288, 40}}), 0},
        {"one dark channel lifts", DarkScene({{281, 40}, {282, 40}, {284, 40}, {285, 40}}), 15},
        {"clean light scene", DarkScene({{202, 1}, {39, 160}, {40, 160}, {41, 160}}), 0},
        {"saturated pixels", DarkScene({{271, 10}}), 10},
        {"saturated and clipped", DarkScene({{271, 10}, {182, 100}}), 20},
        {"colourful without faces", DarkScene({{5, 400}, {29, 70}}), 20},
        {"colourful with faces", DarkScene({{5, 400}, {29, 60}, {234, 2}}), 10},
        {"colourful, flash fired", DarkScene({{5, 400}, {29, 70}, {6, 1}, {41, 210}}), 12},
        {"red dense", DarkScene({{263, 400}, {264, 400}, {39, 100}, {40, 80}, {41, 70}}), 0},
        {"ascending", DarkScene({{263, 300}, {264, 300}, {39, 50}, {40, 80}, {41, 120}}), 0},
        {"greyish", DarkScene({{260, 700}}), 0},
        {"plain, light blue", DarkScene({}), 15},
        {"plain, dense blue", DarkScene({{41, 210}}), 12},
        {"plain, middle blue", DarkScene({{41, 170}}), 15},
        {"plain, fewer colourful", DarkScene({{260, 200}}), 5},
        {"mostly grey, saturated", DarkScene({{260, 850}, {271, 10}}), 1},
    };
    for (const auto& c : cases) EXPECT_EQ(DarkSceneLift(c.scene, -50), c.lift) << c.name;
}

// The cut is relative to c: a low point of 40 in slot 307 gives -40 from c = 0 and -50 from c =
// 10, but nothing from c = -50, which is already lower. With faces, a low point of 30 gives -35,
// and few face pixels halve that to -17, the fraction dropped.
TEST(BrightSceneCut, EachRuleByHand) {
    const struct {
        const char* name;
        DscSceneResult scene;
        int c;
        int cut;
    } cases[] = {
        {"gray balance on", Scene({{238, 1}, {206, 250}, {307, 40}}), 0, 0},
        {"light scene", Scene({{206, 99}, {307, 40}}), 0, 0},
        {"dense, no faces", Scene({{206, 250}, {205, 100}, {307, 40}}), 0, -40},
        {"dense, already lower", Scene({{206, 250}, {205, 100}, {307, 40}}), -50, 0},
        {"not dense enough", Scene({{206, 200}, {205, 150}, {307, 40}}), 0, 0},
        {"wide spread", Scene({{206, 100}, {205, 200}, {307, 40}}), 10, -50},
        {"no low point", Scene({{206, 250}, {307, 0}}), 0, 0},
        {"faces", Scene({{206, 250}, {234, 5}, {293, 120}, {22, 120}, {307, 30}, {25, 50}}), 0,
         -35},
        {"faces, few pixels",
         Scene({{206, 250}, {234, 5}, {293, 120}, {22, 120}, {307, 30}, {25, 5}}), 0, -17},
        {"faces, no low point", Scene({{206, 250}, {234, 5}, {293, 120}, {22, 120}, {25, 5}}), 0,
         -5},
        {"light faces", Scene({{206, 250}, {234, 5}, {293, 80}, {22, 80}, {307, 30}}), 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(BrightSceneCut(c.scene, c.c), c.cut) << c.name;
}

}  // namespace
}  // namespace qoro
