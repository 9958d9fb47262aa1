#include "camera/tone_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace qoro {
namespace {

// The inputs of the tone tables: an identity tone curve (type 0) unless a test changes it.
struct ToneFixture {
    DscSceneResult scene{};
    DscContrastParams params{1.0, -2.55, 0.0, 6, 3};
    std::array<CompactCurve, 6> balance{};
    std::array<CompactCurve, 3> user{};
    DscToneSettings settings{1, 0, {0, 0}};
    std::unique_ptr<ChannelCurveSet> curve = std::make_unique<ChannelCurveSet>();
    std::unique_ptr<ToneTableSet> setB = std::make_unique<ToneTableSet>();
    std::unique_ptr<ToneTableSet> setA = std::make_unique<ToneTableSet>();

    ToneFixture() {
        for (ChannelCurve& c : *curve)
            for (int x = 0; x < kDensityCodes; ++x) c.table[x] = static_cast<std::int16_t>(x);
        for (ToneTableSet* s : {setB.get(), setA.get()}) {
            std::memset(s, 0x5A, sizeof *s);
            s->mode = 99;
        }
    }
    void Run() {
        DscApplyToneTables(scene, params, balance, user, settings, setB.get(), setA.get(), *curve);
    }
};

bool AllZero(const ToneTableSet& s) {
    for (const ChannelCurve& c : s.curves)
        if (std::any_of(std::begin(c.table), std::end(c.table), [](std::int16_t v) { return v; }))
            return false;
    return true;
}

TEST(ToneTables, OffLeavesBothSetsDisabledWithZeroTablesAndTheRestAsItWas) {
    ToneFixture f;
    f.settings.on = 0;
    const double weight = f.setA->weight[0];
    const std::int32_t shift = f.setA->shift;
    f.Run();
    for (const ToneTableSet* s : {f.setB.get(), f.setA.get()}) {
        EXPECT_EQ(s->enabled, 0);
        EXPECT_EQ(s->mode, 99);
        EXPECT_TRUE(AllZero(*s));
        EXPECT_EQ(std::memcmp(&s->weight[0], &weight, sizeof weight), 0);
    }
    EXPECT_EQ(f.setA->shift, shift);
}

TEST(ToneTables, GrayBalanceDisablesSetBButKeepsItsMode) {
    for (int level : {1, 2}) {
        ToneFixture f;
        f.scene.slot[dsc_slot::grayBalanceLevel] = level;
        f.Run();
        EXPECT_EQ(f.setB->enabled, 0) << level;
        EXPECT_EQ(f.setB->mode, 4) << level;
        EXPECT_TRUE(AllZero(*f.setB)) << level;
        EXPECT_EQ(f.setB->weight[1], 0.375);
    }
}

TEST(ToneTables, NoLightPointShiftLeavesSetADisabled) {
    // slot 307 = 0 puts the low point at code 768, which the shifted curve keeps at 768 when the
    // offsets add to 0 (D = 0) or, with a density offset of -512 (D = -1), when it lies at 1,280.
    struct Case {
        const char* name;
        double densityOffset;
        int lowPoint, mode;
    } cases[] = {{"no offset", 0.0, 0, 4}, {"negative offset", -512.0, 100, 12}};
    for (const Case& c : cases) {
        ToneFixture f;
        f.balance[0].p[0] = c.densityOffset;
        f.scene.slot[307] = c.lowPoint;
        f.Run();
        EXPECT_EQ(f.setA->enabled, 0) << c.name;
        EXPECT_EQ(f.setA->mode, c.mode) << c.name;
        EXPECT_TRUE(AllZero(*f.setA)) << c.name;
        EXPECT_EQ(f.setA->shift, static_cast<std::int32_t>(c.densityOffset)) << c.name;
        EXPECT_EQ(f.setB->enabled, 1) << c.name;
        EXPECT_EQ(f.setB->mode, 4) << c.name;
    }
}

TEST(ToneTables, BrightLowPointCompressesTheLightEndWithinTheOffsetBand) {
    // A density offset of -100 codes: the low point (code 768) reads the curve at 668, x_low =
    // -100 / 512, k = 0.44 / (0.44 + 100 / 512). Red is limited to the band of 100 codes, green
    // and blue share it 65 / 35 by their gains; nothing changes from code 1,043 on.
    ToneFixture f;
    f.balance[0].p[0] = -100.0;
    f.Run();
    EXPECT_EQ(f.setA->enabled, 1);
    EXPECT_EQ(f.setA->curves[0].table[0], 100);
    EXPECT_EQ(f.setA->curves[1].table[0], 65);
    EXPECT_EQ(f.setA->curves[2].table[0], 35);
    for (const ChannelCurve& c : f.setA->curves)
        for (int x = 993 + 50; x < kDensityCodes; ++x) ASSERT_EQ(c.table[x], 0) << x;
    EXPECT_EQ(f.setA->mode, 12);
    EXPECT_EQ(f.setA->shift, -100);
    EXPECT_EQ(f.setA->weight[0], 0.3125);
    EXPECT_EQ(f.setA->weight[1], 0.375);
    EXPECT_EQ(f.setA->weight[2], 0.3125);
}

TEST(ToneTables, AnchorStaysBetween993And1433) {
    // A large positive offset moves the anchor to 1.3 (code 1,433): set A changes nothing from
    // code 1,483 on; colour class 4 keeps it at 0.44.
    struct Case {
        const char* name;
        int colourClass, firstUnchanged;
    } cases[] = {{"class 3", 3, 1433 + 50}, {"class 4", 4, 993 + 50}};
    for (const Case& c : cases) {
        ToneFixture f;
        f.balance[0].p[0] = 2000.0;
        f.scene.slot[307] = -150;
        f.params.colourClass = c.colourClass;
        f.Run();
        for (const ChannelCurve& t : f.setA->curves)
            for (int x = c.firstUnchanged; x < kDensityCodes; ++x)
                ASSERT_EQ(t.table[x], 0) << c.name;
    }
}

TEST(ToneTables, CodesFromOutsideSlotsReadInsideTheTables) {
    // Imported slots far outside the code range are limited before they index a table.
    for (int v : {30000, -30000, INT32_MAX, INT32_MIN}) {
        ToneFixture f;
        f.scene.slot[307] = v;
        f.scene.slot[312] = v;
        f.scene.slot[234] = v;
        f.balance[0].p[0] = v;
        f.user[0].p[0] = -static_cast<double>(v);
        for (double g : {0.7, 1.3}) {
            f.params.contrast = g;
            f.Run();
            EXPECT_LE(f.setB->mode, 12);
        }
    }
}

TEST(ToneTables, SmoothingRoundsTowardZeroAndRepeatsTheEdges) {
    std::array<std::int16_t, kDensityCodes> t{};
    t[0] = 11;
    t[100] = t[101] = t[102] = -10;  // mean -30 / 11 = -2.7 around 101
    t[4095] = 22;
    t[3000] = 500;
    SmoothTable11(t, 4000);
    EXPECT_EQ(t[0], 6);     // 6 copies of 11: 66 / 11 + 0.5
    EXPECT_EQ(t[1], 5);     // from the values before smoothing: 55 / 11 + 0.5
    EXPECT_EQ(t[101], -2);  // -2.7 + 0.5 truncated toward zero
    EXPECT_EQ(t[2995], 45);
    EXPECT_EQ(t[4095], 22);  // from end on nothing changes
}

TEST(ToneTables, RampsMayReachTheTableLength) {
    ToneTable t;
    for (int x = 0; x < kDensityCodes; ++x) t[x] = static_cast<std::int16_t>(x);
    LinearRamp(t, 4000, 2.0, kDensityCodes);
    EXPECT_EQ(t[3999], 3999);
    EXPECT_EQ(t[4047], 4094);
    EXPECT_EQ(t[4095], 4096);
}

TEST(ToneTables, ShadowSlopeKinds) {
    // From an identity table at 1,000 toward 1,100 over 40 codes: c' = 2.5, limited by class.
    struct Case {
        const char* name;
        std::int32_t colourClass;
        ShadowFit kind;
        double previous, slope;
    } cases[] = {
        {"slope only blends c' and b", 3, ShadowFit::kSlopeOnly, 1.0, (1.2 + 1.16) / 2},
        {"blended takes b", 3, ShadowFit::kBlended, 1.0, 40 * 0.2 / 50 + 1},
        {"bounded by the previous slope", 3, ShadowFit::kBounded, 0.7, 1.1},
        {"class 4 uses class 3's limits", 4, ShadowFit::kBounded, 1.0, 1.2},
        {"class 1", 1, ShadowFit::kBounded, 1.0, 1.1},
    };
    for (const Case& c : cases) {
        ToneTable t;
        for (int x = 0; x < kDensityCodes; ++x) t[x] = static_cast<std::int16_t>(x);
        const double slope =
            FitShadowSlope(t, 1000, 1040, 1100, kDensityCodes, c.previous, c.colourClass, c.kind);
        EXPECT_DOUBLE_EQ(slope, c.slope) << c.name;
        const int at2000 =
            c.kind == ShadowFit::kSlopeOnly ? 2000 : static_cast<int>(1000 + slope * 1000);
        EXPECT_EQ(t[2000], at2000) << c.name;
    }
}

TEST(ToneTables, TableCrossing) {
    ToneTable t;
    for (int x = 0; x < kDensityCodes; ++x) t[x] = static_cast<std::int16_t>(x);
    EXPECT_EQ(FindTableCrossing(-5, t), -5);
    EXPECT_EQ(FindTableCrossing(700, t), 700);
    for (int x = 0; x < kDensityCodes; ++x) t[x] = static_cast<std::int16_t>(x / 2 + 2000);
    EXPECT_EQ(FindTableCrossing(100, t), -1);  // every entry above 100
    EXPECT_EQ(FindTableCrossing(3000, t), 2001);
    for (int x = 0; x < kDensityCodes; ++x) t[x] = static_cast<std::int16_t>(x / 4);
    EXPECT_EQ(FindTableCrossing(2000, t), 4095);  // never reached
}

}  // namespace
}  // namespace qoro
