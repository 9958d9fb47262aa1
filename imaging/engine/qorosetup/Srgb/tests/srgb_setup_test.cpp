/*
 * Checks what three device set-ups write into a profile, first by calling them directly and then
 * through the set-up factory. A typical case lets GetProfile fill an empty profile, has
 * ChangeImage rework it from the adjustment values, then looks a parameter up by name and
 * evaluates its cubic coefficients. That order matters for the sRGB set-up, whose ChangeImage
 * needs the "DCMY" that GetProfile left. Refused calls are caught as numeric codes: 621 from the
 * set-ups themselves, 711 and 712 passed on from the profile.
 */
#include "Srgb/srgb_setup.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Controller/setup_condition.h"
#include "Controller/tests/setup_test_util.h"
#include "qoroprofile/qoro_param_kinds.h"
#include "qoroprofile/qoro_profile.h"
#include "qoroprofile/qoro_user_prm.h"
#include "qorosetup/qoro_setup_struct.h"

namespace qoro::test {
namespace {

// Channel c of a coefficient parameter at x.
double EvaluateCoef(const CQoroProfileParam& param, int c, double x) {
    // The coefficients are stored constant term first, one row for each channel.
    const auto& k = param.GetCoef()->coef[c];
    // For example, a row {384, 0.125, 0, 0} at 4095 gives 384 + 511.875 = 895.875. The fractions
    // used in these tests are exact in binary, which is why results can be compared with
    // EXPECT_EQ.
    return k[0] + k[1] * x + k[2] * x * x + k[3] * x * x * x;
}

// Puts a named parameter with 0x124 on both sides into the profile, for cases where only its
// presence, name or position matters.
void AddMarker(CQoroProfile* profile, const char* name) {
    // All coefficients are zero, so a marker evaluates to 0 and cannot be mistaken for an
    // identity.
    ColorCoef coef{};
    profile->Add(CreateCoefParam(name, 0x124, 0x124, &coef));
}

// GetProfile on an empty profile leaves an identity that is present but marked NOP; ChangeImage
// later swaps it for an active one.
TEST(SrgbSetup, TheSetUpProfileHoldsOneNopIdentityDcmy) {
    CSrgbSetup setup("/data/Setup/General");
    CQoroProfile profile;
    EXPECT_EQ(setup.GetProfile(0, &profile), 0);
    ASSERT_EQ(profile.GetCount(), 1);
    CQoroProfileParam* dcmy = profile.Find("DCMY");
    ASSERT_NE(dcmy, nullptr);
    EXPECT_TRUE(dcmy->IsNop());
    EXPECT_EQ(dcmy->GetInType(), 0x124u);
    EXPECT_EQ(dcmy->GetOutType(), 0x124u);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(EvaluateCoef(*dcmy, c, 1000.0), 1000.0);

    // A profile that holds anything is refused and left as it is.
    EXPECT_EQ(CodeRaisedBy([&] { setup.GetProfile(0, &profile); }), 621);
    // The count shows that the refused call added nothing before it raised.
    EXPECT_EQ(profile.GetCount(), 1);
    EXPECT_EQ(CodeRaisedBy([&] { setup.GetProfile(0, nullptr); }), 621);
    EXPECT_STREQ(setup.GetHubClass12(), "HubClass,8,ExBT709D,HubImageDepth,2,12");
    // The 10-bit string also ends in 12 for this set-up, while the other two set-ups end theirs in
    // 10.
    EXPECT_STREQ(setup.GetHubClass10(), "HubClass,8,ExBT709D,HubImageDepth,2,12");
    EXPECT_EQ(setup.GetStateSize(), 0u);
}

// Even adjustments that were never set turn the NOP parameter into an active one, still an
// identity: 100 stays 100.
TEST(SrgbSetup, ChangeImageReplacesDcmyFromTheAdjustmentsEvenWhenTheyAreZero) {
    CSrgbSetup setup;
    CQoroProfile profile;
    // ChangeImage replaces an existing "DCMY", so the profile has to be filled first.
    setup.GetProfile(0, &profile);
    CSetupConditionImp condition;
    EXPECT_EQ(setup.ChangeImage(0, &condition, &profile), 0);
    ASSERT_EQ(profile.GetCount(), 1);
    EXPECT_FALSE(profile.Find("DCMY")->IsNop());
    EXPECT_EQ(EvaluateCoef(*profile.Find("DCMY"), 0, 100.0), 100.0);

    // Entry 0 reaches the constant term of channel 0 and entry 4 that of channel 1. The 700 lies
    // outside the accepted range on purpose.
    const int16_t values[9] = {10, 0, 0, 0, 700, 0, 0, 0, 0};
    condition.SetAdjustValues(values);
    setup.ChangeImage(0, &condition, &profile);
    // The division is between integers, so the fraction is dropped: 100000 / 1953 gives 51.
    EXPECT_EQ(profile.Find("DCMY")->GetCoef()->coef[0][0], 100000 / 1953);
    // The 700 counts as 512 only: 5120000 / 1953 gives 2621, where an unlimited 700 would give
    // 3584.
    EXPECT_EQ(profile.Find("DCMY")->GetCoef()->coef[1][0], 512 * 10000 / 1953);

    EXPECT_EQ(CodeRaisedBy([&] { setup.ChangeImage(0, nullptr, &profile); }), 621);
    EXPECT_EQ(CodeRaisedBy([&] { setup.ChangeImage(0, &condition, nullptr); }), 621);
    // Without its DCMY the profile's own error passes through.
    CQoroProfile empty;
    EXPECT_EQ(CodeRaisedBy([&] { setup.ChangeImage(0, &condition, &empty); }), 711);
}

// The exposure-condition forms of the sRGB and QA7LM slots, each case on a fresh profile: what
// it raises (621 with sub-code 0 and the default text; the profile's own errors as they are)
// and the parameters it leaves, in their order.
struct ExposureFormCase {
    // Shown by SCOPED_TRACE, so that a failure in the shared loop can be traced to its case. "flag
    // 0" in a name means that the last argument is a null pointer.
    const char* name;
    // Parameters put in the profile first, "DCMY" marked NOP.
    std::vector<const char*> before;
    // Gets the case's own profile. The cases for a null profile ignore it and pass nullptr
    // themselves, so their profile has to stay empty.
    std::function<int(CQoroProfile*)> call;
    // The code raised, or 0 when the call must return normally.
    int code;
    // Names in profile order, since the loop compares them position by position.
    std::vector<const char*> after;
};

// A subclass whose plain forms fail: the exposure-condition forms must not run them.
class RefusingSrgbSetup : public CSrgbSetup {
  public:
    // If an exposure form ran this one and passed its answer on, the -1 would fail the check for 0
    // in the case loop.
    int GetProfile(int32_t, CQoroProfile*) override { return -1; }
    int ChangeImage(int32_t, CSetupCondition*, CQoroProfile*) override { return -1; }
};

// Each refused case also lists the parameters it started with as its result, so a form that writes
// before it has checked its arguments fails here.
TEST(SrgbSetup, ExposureFormsCheckInOrderAndWriteTheirParameters) {
    RefusingSrgbSetup srgb;
    CQA7LMSetup qa7lm;
    CSetupConditionImp condition;
    const int16_t adjust[9] = {0, 0, 0, 0, 0, 0, 20, 0, 0};
    condition.SetAdjustValues(adjust);
    // The successful calls pass the address of this int, while a null pointer in its place is
    // refused with 621.
    int expCond = 0;
    void* flag = &expCond;
    // The lambdas capture the set-ups, the condition and the flag by reference, so the table must
    // not outlive them. The successful calls pass 7 as first argument in places, which shows that
    // a value other than 0 is accepted too.
    const std::vector<ExposureFormCase> cases = {
        {"srgb profile null",
         {},
         [&](CQoroProfile*) { return srgb.GetProfileEx(0, nullptr, flag); },
         621,
         {}},
        {"srgb profile not empty, flag 0",
         {"OTHER"},
         [&](CQoroProfile* p) { return srgb.GetProfileEx(0, p, nullptr); },
         621,
         {"OTHER"}},
        {"srgb profile not empty",
         {"OTHER"},
         [&](CQoroProfile* p) { return srgb.GetProfileEx(0, p, flag); },
         621,
         {"OTHER"}},
        {"srgb get, flag 0",
         {},
         [&](CQoroProfile* p) { return srgb.GetProfileEx(0, p, nullptr); },
         621,
         {}},
        {"srgb get",
         {},
         [&](CQoroProfile* p) { return srgb.GetProfileEx(7, p, flag); },
         0,
         {"DCMY"}},
        {"srgb condition null, flag 0",
         {"DCMY"},
         [&](CQoroProfile* p) { return srgb.ChangeImageEx(0, nullptr, p, nullptr); },
         621,
         {"DCMY"}},
        {"srgb change profile null",
         {},
         [&](CQoroProfile*) { return srgb.ChangeImageEx(0, &condition, nullptr, flag); },
         621,
         {}},
        {"srgb change, flag 0",
         {"DCMY"},
         [&](CQoroProfile* p) { return srgb.ChangeImageEx(0, &condition, p, nullptr); },
         621,
         {"DCMY"}},
        {"srgb change",
         {"DCMY"},
         [&](CQoroProfile* p) { return srgb.ChangeImageEx(7, &condition, p, flag); },
         0,
         {"DCMY"}},
        // The profile's own error passes through as it is.
        {"srgb change without DCMY",
         {"OTHER"},
         [&](CQoroProfile* p) { return srgb.ChangeImageEx(0, &condition, p, flag); },
         711,
         {"OTHER"}},
        {"qa7lm profile null, flag 0",
         {},
         [&](CQoroProfile*) { return qa7lm.GetProfileEx(0, nullptr, nullptr); },
         621,
         {}},
        {"qa7lm flag 0",
         {"OTHER"},
         [&](CQoroProfile* p) { return qa7lm.GetProfileEx(0, p, nullptr); },
         621,
         {"OTHER"}},
        {"qa7lm appends",
         {"OTHER", "DCMY"},
         [&](CQoroProfile* p) { return qa7lm.GetProfileEx(7, p, flag); },
         0,
         {"OTHER", "DCMY", "12TO10_1DTBL"}},
        {"qa7lm twice",
         {"12TO10_1DTBL"},
         [&](CQoroProfile* p) { return qa7lm.GetProfileEx(0, p, flag); },
         712,
         {"12TO10_1DTBL"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CQoroProfile profile;
        for (const char* name : c.before) {
            AddMarker(&profile, name);
            // Marks "DCMY" as GetProfile leaves it, so the change cases start from a realistic
            // profile.
            if (std::string(name) == "DCMY") profile.SetNop(name, true);
        }
        // The inner check runs only when the call returns, so a normal return must also answer 0.
        // A raised error skips it and is judged by its code below.
        const auto raised = RaisedBy([&] { EXPECT_EQ(c.call(&profile), 0); });
        EXPECT_EQ(raised ? raised->code : 0, c.code);
        // Sub-code and text are checked for 621 alone; 711 and 712 come from the profile and pass
        // through unchanged.
        if (raised && c.code == 621) {
            EXPECT_EQ(raised->subCode, 0);
            EXPECT_EQ(raised->message, "Unknown diagnostic message.");
        }
        // This must be an ASSERT: the loop below indexes the profile by the expected count and
        // would run past the end of a shorter one.
        ASSERT_EQ(profile.GetCount(), int32_t(c.after.size()));
        for (std::size_t i = 0; i < c.after.size(); ++i)
            EXPECT_STREQ(profile.GetAt(int32_t(i))->GetName(), c.after[i]) << i;
    }
}

// Uses the real set-up, not the refusing subclass, and repeats the expected values of the
// plain-form tests.
TEST(SrgbSetup, ExposureFormsLeaveTheSameParametersAsThePlainForms) {
    CSrgbSetup srgb;
    int expCond = 0;
    CQoroProfile profile;
    ASSERT_EQ(srgb.GetProfileEx(0, &profile, &expCond), 0);
    CQoroProfileParam* dcmy = profile.Find("DCMY");
    EXPECT_TRUE(dcmy->IsNop());
    EXPECT_EQ(dcmy->GetInType(), 0x124u);
    EXPECT_EQ(dcmy->GetOutType(), 0x124u);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(EvaluateCoef(*dcmy, c, 1000.0), 1000.0);

    CSetupConditionImp condition;
    const int16_t adjust[9] = {10, 0, 0, 0, 700, 0, 0, 0, 0};
    condition.SetAdjustValues(adjust);
    ASSERT_EQ(srgb.ChangeImageEx(0, &condition, &profile, &expCond), 0);
    // Looked up again because ChangeImageEx replaces the parameter, after which the earlier
    // pointer must not be used.
    dcmy = profile.Find("DCMY");
    EXPECT_FALSE(dcmy->IsNop());
    EXPECT_EQ(dcmy->GetCoef()->coef[0][0], 100000 / 1953);
    EXPECT_EQ(dcmy->GetCoef()->coef[1][0], 512 * 10000 / 1953);
    // The adjustments move constant terms; the slope of an unadjusted channel stays 1.
    EXPECT_EQ(dcmy->GetCoef()->coef[2][1], 1.0);

    CQA7LMSetup qa7lm;
    CQoroProfile other;
    ASSERT_EQ(qa7lm.GetProfileEx(0, &other, &expCond), 0);
    CQoroProfileParam* table = other.Find("12TO10_1DTBL");
    EXPECT_FALSE(table->IsNop());
    EXPECT_EQ(table->GetInType(), 0x124u);
    EXPECT_EQ(table->GetOutType(), 0x122u);
    // A slope of 0.25 takes the 12-bit maximum to 4095 / 4 = 1023.75, without rounding.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(EvaluateCoef(*table, c, 4095), 1023.75);
}

TEST(QA7LMSetup, AppendsAnActiveQuarterTableToAnyProfile) {
    CQA7LMSetup setup("/data/Setup/QA7LM");
    CQoroProfile profile;
    // Unlike the sRGB set-up, this one accepts a profile that already holds something.
    AddMarker(&profile, "OTHER");
    EXPECT_EQ(setup.GetProfile(0, &profile), 0);
    ASSERT_EQ(profile.GetCount(), 2);
    CQoroProfileParam* table = profile.Find("12TO10_1DTBL");
    ASSERT_NE(table, nullptr);
    EXPECT_FALSE(table->IsNop());
    EXPECT_EQ(table->GetInType(), 0x124u);
    EXPECT_EQ(table->GetOutType(), 0x122u);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(EvaluateCoef(*table, c, 4095), 1023.75);
        EXPECT_EQ(EvaluateCoef(*table, c, 2048), 512.0);
    }
    // The table's name is already present, so a second append raises the profile's 712, and the
    // count checked below stays 2.
    EXPECT_EQ(CodeRaisedBy([&] { setup.GetProfile(0, &profile); }), 712);
    EXPECT_EQ(CodeRaisedBy([&] { setup.GetProfile(0, nullptr); }), 621);
    CSetupConditionImp condition;
    EXPECT_EQ(setup.ChangeImage(0, &condition, &profile), 0);
    EXPECT_EQ(profile.GetCount(), 2);
    CQoroProfile other;
    int expCond = 0;
    EXPECT_EQ(CodeRaisedBy([&] { setup.GetProfileEx(0, &other, nullptr); }), 621);
    // This succeeds only if the refused call before it left no table behind, since a second one
    // would raise 712.
    EXPECT_EQ(setup.GetProfileEx(0, &other, &expCond), 0);
    EXPECT_EQ(other.GetCount(), 1);
    EXPECT_STREQ(setup.GetHubClass12(), "HubClass,5,QA7LM,HubImageDepth,2,12");
    EXPECT_STREQ(setup.GetHubClass10(), "HubClass,5,QA7LM,HubImageDepth,2,10");
    EXPECT_EQ(setup.GetStateSize(), 0u);
}

// The table maps x to 384 + x / 8 and is left out when "DCMY" is already there, which counts as
// success and not as an error.
TEST(Srgb12Setup, TwelveToTenBitsUnlessTheProfileHoldsDcmy) {
    CSrgb12Setup setup;
    CQoroProfile profile;
    EXPECT_EQ(setup.GetProfile(0, &profile), 0);
    ASSERT_EQ(profile.GetCount(), 1);
    CQoroProfileParam* table = profile.Find("12TO10_1DTBL");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->GetInType(), 0x124u);
    EXPECT_EQ(table->GetOutType(), 0x122u);
    for (int c = 0; c < 3; ++c) {
        // 384 + 4095 / 8 = 895.875, so the output spans 384 to just under 896.
        EXPECT_EQ(EvaluateCoef(*table, c, 4095), 895.875);
        EXPECT_EQ(EvaluateCoef(*table, c, 0), 384.0);
    }

    CQoroProfile withDcmy;
    AddMarker(&withDcmy, "DCMY");
    EXPECT_EQ(setup.GetProfile(0, &withDcmy), 0);
    EXPECT_EQ(withDcmy.GetCount(), 1);

    int expCond = 0;
    EXPECT_EQ(CodeRaisedBy([&] { setup.GetProfile(0, nullptr); }), 621);
    CQoroProfile other;
    EXPECT_EQ(CodeRaisedBy([&] { setup.GetProfileEx(0, &other, nullptr); }), 621);
    EXPECT_EQ(setup.GetProfileEx(0, &other, &expCond), 0);
    EXPECT_EQ(other.GetCount(), 1);

    // The structure is not touched; every other slot answers 0.
    CSetupStruct structure;
    // A non-zero mark, so that a block cleared by GetFeatureData would show as well as one written
    // to.
    structure.Block()[7] = 9;
    EXPECT_EQ(setup.GetFeatureData(0, &structure), 0);
    EXPECT_EQ(structure.Block()[7], 9);
    // Null pointers are valid here, so these slots must not come to read their arguments without a
    // check.
    EXPECT_EQ(setup.SetImage(0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(setup.ChangeImage(0, nullptr, nullptr), 0);
    EXPECT_EQ(setup.SetFrameCount(4), 0);
    EXPECT_EQ(setup.Dump(1, "x"), 0);
    // The number before each value is its length in characters: 4 for "Srgb", 2 for "12". Both
    // must change together.
    EXPECT_STREQ(setup.GetHubClass12(), "HubClass,4,Srgb,HubImageDepth,2,12");
    EXPECT_STREQ(setup.GetHubClass10(), "HubClass,4,Srgb,HubImageDepth,2,10");
}

}  // namespace
}  // namespace qoro::test

namespace qoro::test {
namespace {

// The automatic set-up's order through the factory: controller, hub, image parameters,
// condition, user values; SetImage, GetProfile, ChangeImage, the hub, GetFeatureData.
struct SetupRun {
    // Owned here because the test inspects them after the factory, a local of the run function, is
    // gone.
    std::unique_ptr<CSetupController> controller;
    std::unique_ptr<CQoroDeviceHub> hub;
    CQoroProfile setupProfile;
    CSetupStruct structure;
};

// Returns void because ASSERT_EQ leaves the function with a plain return; a failed step ends this
// run only, not the calling test.
void RunAutomaticSetup(const char* cls, int32_t mode, SetupRun* run) {
    CSetupFactory factory(cls);
    run->controller = factory.CreateSetup("/data", mode, 0, 0);
    run->hub = factory.CreateDeviceHub("/data");
    auto image = factory.CreateImagePrm();
    auto condition = factory.CreateCondition();
    auto user = factory.CreateUserPrm();
    const int16_t adjust[9] = {0, 0, 0, 0, 0, 0, 20, 0, 0};
    condition->SetAdjustValues(adjust);
    image->SetImageSize(4, 2);
    // Four by two pixels with three samples each, 24 values, all 2048.
    const std::vector<uint16_t> pixels(4 * 2 * 3, 2048);
    ASSERT_EQ(run->controller->SetImage(0, pixels.data(), condition.get(), image.get()), 0);
    ASSERT_EQ(run->controller->GetProfile(0, &run->setupProfile), 0);
    ASSERT_EQ(run->controller->ChangeImage(0, condition.get(), &run->setupProfile), 0);
    // The hub gets a profile of its own, so its parameters cannot disturb the counts checked on
    // the set-up profile.
    CQoroProfile preference;
    run->hub->ApplyUserPrm(user.get(), &preference);
    ASSERT_EQ(run->controller->GetFeatureData(0, &run->structure), 0);
}

TEST(SrgbSetupRun, ThroughTheFactoryEachModeAndClassLeavesItsProfile) {
    // Declared ahead of the runs, so it is in place when the factory creates a hub and outlives
    // them all. The casts to RecordedHub below depend on the factory handing out that type.
    RecordedHubs hubs;
    {
        SetupRun run;
        RunAutomaticSetup("Srgb", 0, &run);
        EXPECT_EQ(static_cast<RecordedHub&>(*run.hub).kind, SetupHubKind::kScnrref);
        ASSERT_EQ(run.setupProfile.GetCount(), 1);
        CQoroProfileParam* dcmy = run.setupProfile.Find("DCMY");
        EXPECT_FALSE(dcmy->IsNop());
        // The 20 in adjustment entry 6 reaches channel 0 as 200000 / 1953 = 102.
        EXPECT_EQ(dcmy->GetCoef()->coef[0][0], 20 * 10000 / 1953);
    }
    {
        SetupRun run;
        // The same class name with mode 3 yields the 12-to-10-bit table in place of "DCMY", and a
        // different hub kind.
        RunAutomaticSetup("Srgb", 3, &run);
        EXPECT_EQ(static_cast<RecordedHub&>(*run.hub).kind, SetupHubKind::kSrgb);
        EXPECT_EQ(static_cast<RecordedHub&>(*run.hub).folder, "/data/Preference/Srgb");
        ASSERT_EQ(run.setupProfile.GetCount(), 1);
        EXPECT_EQ(run.setupProfile.Find("12TO10_1DTBL")->GetCoef()->coef[1][0], 384.0);
    }
    {
        SetupRun run;
        RunAutomaticSetup("QA7LM", 0, &run);
        EXPECT_EQ(static_cast<RecordedHub&>(*run.hub).kind, SetupHubKind::kQA7LM);
        ASSERT_EQ(run.setupProfile.GetCount(), 1);
        EXPECT_EQ(run.setupProfile.Find("12TO10_1DTBL")->GetCoef()->coef[2][1], 0.25);
        // Counting zeros over the whole block proves that no element was left non-zero by
        // GetFeatureData.
        EXPECT_EQ(
            std::count(run.structure.Block(), run.structure.Block() + CSetupStruct::kBlockSize, 0),
            static_cast<long>(CSetupStruct::kBlockSize));
    }
}

}  // namespace
}  // namespace qoro::test
