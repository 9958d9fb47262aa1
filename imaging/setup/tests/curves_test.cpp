/*
 * Checks the builders of the tone, gamma, saturation and density curves, which read their settings
 * from the shared state and write their tables back into it. The tests set the fields, call one
 * builder and read the table entries. Contrast, gamma and saturation values beyond their range are
 * also held and stored back, so the setting itself may change during a build. The automatic tone
 * test recomputes the expected stretch on its own, with the density curve kept neutral so that
 * only the stretch remains.
 */
#include "curves.h"

#include <cmath>

#include "fixture.h"

using namespace presetta_test;

namespace {

class CurvesTest : public PresettaTest {
  protected:
    void SetUp() override { Attach(); }
};

TEST_F(CurvesTest, NeutralManualValuesGiveIdentityCurves) {
    state().setup_mode = 0x40;
    presetta::BuildContrastTone();
    presetta::BuildGammaCurve();
    presetta::BuildSaturationCurve();
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(state().tone[i], i);
        ASSERT_EQ(state().gamma_table[i], i);
    }
    // 1024 is the neutral coefficient, the value that stands for no change in saturation.
    for (uint16_t c : state().sat_coef) ASSERT_EQ(c, 1024);
}

TEST_F(CurvesTest, ContrastTone) {
    state().contrast = 45;  // held to 30 and stored back
    presetta::BuildContrastTone();
    EXPECT_EQ(state().contrast, 30);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(state().tone[i], 0) << i;
    for (int i = 225; i < 256; ++i) EXPECT_EQ(state().tone[i], 255) << i;
    // Contrast 30 stretches 30..225 over 0..255. Level 128 gives 98 * 255 / 195 = 128.2, stored as
    // 128, and 224 gives 253.7, stored as 254, so this curve rounds to nearest.
    EXPECT_EQ(state().tone[30], 0);
    EXPECT_EQ(state().tone[128], 128);
    EXPECT_EQ(state().tone[224], 254);

    state().contrast = -30;
    presetta::BuildContrastTone();
    // A negative contrast squeezes the output instead: 0 rises to 30 and 255 falls to 225, while
    // the middle stays in place.
    EXPECT_EQ(state().tone[0], 30);
    EXPECT_EQ(state().tone[255], 225);
    EXPECT_EQ(state().tone[128], 128);
}

TEST_F(CurvesTest, GammaCurveTruncates) {
    struct Case {
        int gamma, stored, at64, at128;
    } cases[] = {{100, 100, 64, 128}, {130, 130, 42, 104}, {10, 70, 96, 157}, {200, 130, 42, 104}};
    // Gamma is held to 70..130 and used as an exponent in hundredths. For 70, level 64 gives 255 *
    // (64 / 255)^0.7 = 96.9, which is stored as 96 because the fraction is dropped.
    for (const Case& c : cases) {
        state().gamma = static_cast<int16_t>(c.gamma);
        presetta::BuildGammaCurve();
        EXPECT_EQ(state().gamma, c.stored) << c.gamma;
        EXPECT_EQ(state().gamma_table[64], c.at64) << c.gamma;
        EXPECT_EQ(state().gamma_table[128], c.at128) << c.gamma;
        EXPECT_EQ(state().gamma_table[0], 0);
        EXPECT_EQ(state().gamma_table[255], 255);
    }
}

TEST_F(CurvesTest, SaturationCurveThroughOneHundred) {
    state().setup_mode = 0x1F;  // automatic at full strength, manual 0
    presetta::BuildSaturationCurve();
    EXPECT_EQ(state().sat_coef[0], 1116);
    EXPECT_EQ(state().sat_coef[49], 1068);
    EXPECT_EQ(state().sat_coef[99], 1024);

    state().setup_mode = 0x40;
    // A negative saturation starts below 1024 and climbs to it; a positive one starts above. Both
    // meet 1024 at the last entry, index 99.
    state().saturation = -150;
    presetta::BuildManualSaturationCurve();
    EXPECT_EQ(state().sat_coef[0], 626);
    EXPECT_EQ(state().sat_coef[99], 1024);
    for (int k = 1; k < 100; ++k) ASSERT_GE(state().sat_coef[k], state().sat_coef[k - 1]) << k;

    state().saturation = 400;  // held
    presetta::BuildManualSaturationCurve();
    EXPECT_EQ(state().saturation, 150);
    EXPECT_EQ(state().sat_coef[99], 1024);
    EXPECT_GT(state().sat_coef[0], 1024);
}

TEST_F(CurvesTest, DensityMappingAtTheTargetIsTheIdentity) {
    presetta::BuildDensityMapping(675.0f, 675.0f);
    for (int i = 0; i < 255; ++i) ASSERT_NEAR(state().density_curve[i], i, 0.01) << i;
    // A darker target pulls the middle levels down.
    presetta::BuildDensityMapping(600.0f, 800.0f);
    EXPECT_LT(state().density_curve[128], 120.0f);
    EXPECT_NEAR(state().density_curve[0], 0.0f, 0.01);
}

TEST_F(CurvesTest, LimitDensityShift) {
    EXPECT_EQ(presetta::LimitDensityShift(700.0f, 700.0f), 700);
    // Far above or below the target the shift is limited; near it the density passes.
    EXPECT_LT(presetta::LimitDensityShift(2000.0f, 700.0f), 2000);
    EXPECT_GT(presetta::LimitDensityShift(110.0f, 700.0f), 110);
    EXPECT_EQ(presetta::LimitDensityShift(710.0f, 700.0f), 710);
}

// Subject weight w = 0.5 (1200 selected), grouping skipped (all 11,776 kept): target 675 and the
// effective density equals the average. The picture at the target leaves only the stretch.
TEST_F(CurvesTest, AutoToneStretchCases) {
    struct Case {
        const char* name;
        int black, white, contrast;
    } cases[] = {
        {"inside", 20, 230, 0},
        {"white beyond 255", 20, 250, -10},
        {"black below 0", 5, 200, -10},
        {"both beyond", 0, 255, -10},
    };
    for (const Case& c : cases) {
        presetta::PresettaState& s = state();
        s.setup_mode = 0x1F;
        s.sel_count = 1200;
        s.kept_count = 11776;
        s.dens_av = 675;
        // Cleared first, so the 675 expected below can only come from BuildAutoTone.
        s.dens_eff = 0;
        s.dens_sel = 675;
        s.sat_av = 0;
        for (int& z : s.zone_dens) z = 0;
        s.bk_clp = static_cast<int16_t>(c.black);
        s.wt_clp = static_cast<int16_t>(c.white);
        s.contrast = static_cast<int16_t>(c.contrast);
        presetta::BuildAutoTone();
        EXPECT_EQ(s.dens_eff, 675) << c.name;
        // A negative contrast moves both ends outwards: black 20 and white 250 with -10 give lo 10
        // and hi 260.
        const int lo = c.black + c.contrast, hi = c.white - c.contrast;
        for (int i = 0; i < 256; ++i) {
            float p;
            if (lo >= 0 && hi < 256) {
                if (i < lo || i >= hi) continue;
                p = (i - lo) * 255.0f / (hi - lo);
            } else if (lo >= 0) {
                if (i < lo) continue;
                // An end beyond the range is mirrored back inside. With lo 10 and hi 260, level
                // 255 reaches 510 - 260 = 250 and not full white.
                p = (510.0f - hi) * (i - lo) / (255.0f - lo);
            } else if (hi < 256) {
                if (i >= hi) continue;
                p = (lo + 255.0f) * i / hi - lo;
            } else {
                // With lo -10 and hi 265 the line runs from 10 at level 0 to 245 at level 255.
                p = (510.0f - hi + lo) * i / 255.0f - lo;
            }
            // At the target the density curve is the identity: the tone is the position.
            ASSERT_NEAR(s.tone[i], std::clamp(p, 0.0f, 255.0f), 1.01) << c.name << " at " << i;
        }
        // The loop skipped the levels outside lo and hi; here the last level below the black end
        // must be 0, and level 255 must be full white if the white end lies inside.
        if (lo >= 0) {
            EXPECT_EQ(s.tone[lo > 0 ? lo - 1 : 0], 0) << c.name;
        }
        if (hi < 256) {
            EXPECT_EQ(s.tone[255], 255) << c.name;
        }
    }
}

}  // namespace
