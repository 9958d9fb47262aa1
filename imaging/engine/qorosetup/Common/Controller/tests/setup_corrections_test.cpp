/*
 * Checks how user adjustments become channel coefficients and how curve and coefficient sets are
 * written to a profile. The Calc functions limit their input in the caller's array, return a code
 * and fill a ChannelCoefSet. The Add and Replace writers turn such sets into named profile
 * parameters and raise their errors, which CodeRaisedBy catches as a number. A parameter marked as
 * nop stays in the profile with its data but counts as inactive.
 */
#include "Controller/setup_corrections.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Controller/tests/setup_test_util.h"
#include "qoroprofile/qoro_param_kinds.h"
#include "qoroprofile/qoro_profile.h"

namespace qoro::test {
namespace {

// The shift is a whole number: for "Dsc", 10 * 10000 / 3515 = 28.4 is stored as 28. A null class
// gives the same 51 as "Srgb".
TEST(CalcDcmyCoef, ShiftsByClassDivisorWithTheNegativeFilmNegated) {
    struct Case {
        const char* cls;
        double red;
    } cases[] = {{"Dsc", 28},    {"Scnrng", -23}, {"Scnrbw", -23},
                 {"Scnrrv", 31}, {"Srgb", 51},    {nullptr, 51}};
    for (const auto& c : cases) {
        int16_t values[9] = {10, 0, 0, 0, 0, 0, 0, 0, 0};
        ChannelCoefSet out{};
        ASSERT_EQ(CalcDcmyCoef(values, c.cls, &out), 0);
        EXPECT_EQ(out[0].p[0], c.red) << (c.cls ? c.cls : "null");
        // With p[1] at 1 and the higher terms at 0, each channel's curve is a pure shift by p[0].
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(out[k].type, 1);
            EXPECT_EQ(out[k].p[1], 1.0);
            EXPECT_EQ(out[k].p[2], 0.0);
            EXPECT_EQ(out[k].p[3], 0.0);
        }
        EXPECT_EQ(out[1].p[0], 0.0);
        EXPECT_EQ(out[2].p[0], 0.0);
    }
}

TEST(CalcDcmyCoef, ClampsInTheCallersArrayAndAddsTheThreeTriples) {
    // The first triple is limited to -512..512 and the last to -999..999. Channel 0 then adds 512
    // and 999: 1511 * 10000 / 3515 gives 4298. Channel 1 gives -507 * 10000 / 3515 = -1442.
    int16_t values[9] = {700, -700, 0, 0, 0, 0, 1000, 5, -1000};
    ChannelCoefSet out{};
    ASSERT_EQ(CalcDcmyCoef(values, "Dsc", &out), 0);
    const int16_t clamped[9] = {512, -512, 0, 0, 0, 0, 999, 5, -999};
    EXPECT_EQ(std::memcmp(values, clamped, sizeof values), 0);
    EXPECT_EQ(out[0].p[0], (512 + 999) * 10000 / 3515);
    EXPECT_EQ(out[1].p[0], (-512 + 5) * 10000 / 3515);  // truncated toward zero
    EXPECT_EQ(out[2].p[0], -999 * 10000 / 3515);

    // Zero adjustments still enable every channel: an active identity.
    int16_t zeros[9] = {};
    ASSERT_EQ(CalcDcmyCoef(zeros, "Srgb", &out), 0);
    for (const auto& ch : out) EXPECT_EQ(ch.type, 1);
    EXPECT_EQ(CalcDcmyCoef(nullptr, "Dsc", &out), 0x6021);
    EXPECT_EQ(CalcDcmyCoef(zeros, "Dsc", nullptr), 0x6021);
}

// The value is limited to -50..100 and becomes the slope 1 + value / 100; the constant is chosen
// so that the pivot maps to itself. For the camera, 20 gives slope 1.2 and -102.4, and 1.2 * 512 -
// 102.4 = 512.
TEST(CalcContrastKeyCoef, LinesThroughTheClassPivot) {
    // The film classes read their pivot as an int16 from the parameter data, at byte 44 for
    // negatives and at byte 242432 for reversal film. The two pivots differ so that a read from
    // the wrong place shows. The camera and print scan rows need no data.
    std::vector<uint8_t> nega(64, 0), reversal(242440, 0);
    const int16_t negaPivot = 600, reversalPivot = 700;
    std::memcpy(nega.data() + 44, &negaPivot, 2);
    std::memcpy(reversal.data() + 242432, &reversalPivot, 2);
    struct Case {
        const char* name;
        int16_t value;
        const char* cls;
        const void* data;
        int16_t clamped;
        double c1;
        double c0;
    } cases[] = {
        {"camera", 20, "Dsc", nullptr, 20, 1.2, -102.4},
        {"clamped below", -80, "Dsc", nullptr, -50, 0.5, 256.0},
        {"clamped above", 150, "Dsc", nullptr, 100, 2.0, -512.0},
        {"print scan", 20, "Scnrref", nullptr, 20, 1.2, 1066.0 * -200.0 / 1000.0},
        {"negative", 20, "Scnrng", nega.data(), 20, 1.2, 600.0 * -200.0 / 1000.0},
        {"black and white", 20, "Scnrbw", nega.data(), 20, 1.2, 600.0 * -200.0 / 1000.0},
        {"reversal", 20, "Scnrrv", reversal.data(), 20, 1.2, 700.0 * -200.0 / 1000.0},
    };
    for (const auto& c : cases) {
        // A copy for each row, because the function writes the limited value back through the
        // pointer.
        int16_t value = c.value;
        ChannelCoefSet out{};
        ASSERT_EQ(CalcContrastKeyCoef(&value, c.data, c.cls, &out), 0) << c.name;
        EXPECT_EQ(value, c.clamped) << c.name;
        for (const auto& ch : out) {
            EXPECT_EQ(ch.type, 1) << c.name;
            EXPECT_DOUBLE_EQ(ch.p[1], c.c1) << c.name;
            EXPECT_DOUBLE_EQ(ch.p[0], c.c0) << c.name;
            EXPECT_EQ(ch.p[2], 0.0);
        }
    }
    // A film class without its parameters: 32, the output untouched.
    int16_t value = 20;
    ChannelCoefSet out{};
    // A mark that must survive the failing call.
    out[0].p[0] = 77.0;
    EXPECT_EQ(CalcContrastKeyCoef(&value, nullptr, "Scnrrv", &out), 32);
    EXPECT_EQ(out[0].p[0], 77.0);
    EXPECT_EQ(out[0].type, 0);
    EXPECT_EQ(CalcContrastKeyCoef(nullptr, nullptr, "Dsc", &out), 0x6101);
    EXPECT_EQ(CalcContrastKeyCoef(&value, nullptr, "Dsc", nullptr), 0x6101);
}

// Fills coefficients and table whatever the type, so a test can tell which of the two a writer
// took. Channel c gets p[0] = 10 * (c + 1), and each table falls from 4095 to 0.
ChannelCurveSet CurvesOfTypes(int32_t r, int32_t g, int32_t b) {
    ChannelCurveSet set{};
    const int32_t types[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) {
        set[c].type = types[c];
        set[c].p[0] = 10.0 * (c + 1);
        set[c].p[1] = 2.0;
        for (int i = 0; i < 4096; ++i) set[c].table[i] = static_cast<int16_t>(4095 - i);
    }
    return set;
}

// A parameter holds one kind of data for all three channels. Three channels of type 1 give
// coefficients and three of type 2 give tables; a mix or three unused channels give a table
// parameter that is marked inactive.
TEST(SetupWriters, CurveSetsBecomeCoefficientsTablesOrANopTable) {
    struct Case {
        const char* name;
        int32_t r, g, b;
        uint32_t dataType;
        bool nop;
    } cases[] = {{"all coefficients", 1, 1, 1, kQoroParamCoef, false},
                 {"all tables", 2, 2, 2, kQoroParamTable1D, false},
                 {"mixed", 1, 2, 1, kQoroParamTable1D, true},
                 {"none", 0, 0, 0, kQoroParamTable1D, true}};
    for (const auto& c : cases) {
        CQoroProfile profile;
        AddCurveParam("CURVE", CurvesOfTypes(c.r, c.g, c.b), &profile, 0x124, 0x124);
        ASSERT_EQ(profile.GetCount(), 1) << c.name;
        CQoroProfileParam* param = profile.Find("CURVE");
        EXPECT_EQ(param->GetDataType(), c.dataType) << c.name;
        EXPECT_EQ(param->IsNop(), c.nop) << c.name;
        if (c.dataType == kQoroParamCoef) {
            EXPECT_EQ(param->GetCoef()->coef[2][0], 30.0);
            EXPECT_EQ(param->GetCoef()->coef[2][1], 2.0);
        } else {
            // Checked for the inactive rows too: even there the table entries come from the given
            // set.
            EXPECT_EQ(param->GetTable1D()->G[0], 4095);
            EXPECT_EQ(param->GetTable1D()->B[4095], 0);
        }
    }
}

TEST(SetupWriters, ReplacingAMixOnlyMarksTheOldParameter) {
    CQoroProfile profile;
    AddCurveParam("CURVE", CurvesOfTypes(2, 2, 2), &profile, 0x124, 0x124);
    // Kept to tell marking from replacing: the same pointer afterwards means that the old
    // parameter stayed. It is not used after the next replacement, which puts a new parameter in
    // its place.
    CQoroProfileParam* before = profile.Find("CURVE");
    ReplaceCurveParam("CURVE", CurvesOfTypes(1, 2, 1), &profile, 0x124, 0x124);
    EXPECT_EQ(profile.Find("CURVE"), before);
    EXPECT_TRUE(before->IsNop());

    ReplaceCurveParam("CURVE", CurvesOfTypes(1, 1, 1), &profile, 0x124, 0x122);
    ASSERT_EQ(profile.GetCount(), 1);
    EXPECT_EQ(profile.Find("CURVE")->GetDataType(), kQoroParamCoef);
    EXPECT_FALSE(profile.Find("CURVE")->IsNop());
    // The old parameter had 0x124 here, so 0x122 shows that the new one takes its types from this
    // call.
    EXPECT_EQ(profile.Find("CURVE")->GetOutType(), 0x122u);
    // Nothing of that name: the profile's own error.
    EXPECT_EQ(CodeRaisedBy([&] {
                  ReplaceCurveParam("OTHER", CurvesOfTypes(1, 1, 1), &profile, 0x124, 0x124);
              }),
              711);
}

TEST(SetupWriters, CoefficientSetsKeepEnabledChannelsAndAllDisabledIsANopIdentity) {
    ChannelCoefSet set{};
    // Channel 1 is left at type 0, which makes it the disabled one.
    set[0] = {1, {}, {5.0, 1.5, 0.25, 0.125}};
    set[2] = {1, {}, {-3.0, 1.0, 0.0, 0.0}};
    CQoroProfile profile;
    AddCoefParam("DCMY", set, &profile, 0x124, 0x124);
    const ColorCoef* coef = profile.Find("DCMY")->GetCoef();
    EXPECT_EQ(coef->coef[0][3], 0.125);
    EXPECT_EQ(coef->coef[1][0], 0.0);
    EXPECT_EQ(coef->coef[1][1], 1.0);  // disabled: the identity
    EXPECT_EQ(coef->coef[2][0], -3.0);
    EXPECT_FALSE(profile.Find("DCMY")->IsNop());

    CQoroProfile off;
    AddCoefParam("DCMY", ChannelCoefSet{}, &off, 0x124, 0x124);
    EXPECT_TRUE(off.Find("DCMY")->IsNop());
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(off.Find("DCMY")->GetCoef()->coef[c][0], 0.0);
        EXPECT_EQ(off.Find("DCMY")->GetCoef()->coef[c][1], 1.0);
    }

    // Replace: all disabled marks the existing one; otherwise a new active parameter.
    CQoroProfileParam* kept = profile.Find("DCMY");
    ReplaceCoefParam("DCMY", ChannelCoefSet{}, &profile, 0x124, 0x124);
    EXPECT_EQ(profile.Find("DCMY"), kept);
    EXPECT_TRUE(kept->IsNop());
    // The parameter being replaced was inactive; the new one must not take over that mark.
    ReplaceCoefParam("DCMY", set, &off, 0x124, 0x124);
    EXPECT_FALSE(off.Find("DCMY")->IsNop());
    EXPECT_EQ(off.Find("DCMY")->GetCoef()->coef[0][0], 5.0);
    // Adding under a name already present raises 712, while replacing a name that is absent raises
    // 711 above.
    EXPECT_EQ(CodeRaisedBy([&] { AddCoefParam("DCMY", set, &off, 0x124, 0x124); }), 712);
}

}  // namespace
}  // namespace qoro::test
