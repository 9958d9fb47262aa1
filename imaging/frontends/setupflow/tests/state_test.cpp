// The library's state: Init and Finish over the fake engine, the parameter block and the status
// rule of the public exports.
#include <gtest/gtest.h>

#include "fakes.h"
#include "setup_process.h"

namespace setupflow::test {
namespace {

using State_ = SetupflowTest;

// The second Init is refused before it reaches the engine, so the call list still holds just the
// two creations. Finish destroys the first red-eye object and the Init after it makes another,
// hence created 2 against destroyed 1.
TEST_F(State_, InitTwiceRefusesTheSecondAndFinishThenInitStartsAgain) {
    EXPECT_EQ(ISPL_Init(), 0);
    EXPECT_EQ(engine().calls, (std::vector<std::string>{"H_SUP_CreateHandle Dsc /kit/Param",
                                                        "H_PRF_CreateHandle"}));
    EXPECT_EQ(ISPL_Init(), ISPL_E_ALREADY_INITIALISED);
    EXPECT_EQ(engine().calls.size(), 2u);
    EXPECT_EQ(ISPL_Finish(), 0);
    EXPECT_EQ(FakeEyes().destroyed, 1);
    EXPECT_EQ(ISPL_Init(), 0);
    EXPECT_EQ(FakeEyes().created, 2);
}

TEST_F(State_, FinishWithoutInitSucceedsAndCallsNothing) {
    EXPECT_EQ(ISPL_Finish(), 0);
    EXPECT_TRUE(engine().calls.empty());
}

// Both deletions fail with different statuses, so the result shows which one is kept: the profile
// handle's 9 replaces the set-up handle's 7. Both pointers must still end up null, or later calls
// could use a handle already given back.
TEST_F(State_, FinishReleasesBothHandlesAndTheLaterFailureWins) {
    ASSERT_EQ(ISPL_Init(), 0);
    engine().failWith = {{"H_SUP_DeleteHandle", 7}, {"H_PRF_DeleteHandle", 9}};
    EXPECT_EQ(ISPL_Finish(), 9);
    EXPECT_EQ(State().setupHandle, nullptr);
    EXPECT_EQ(State().profileHandle, nullptr);
    // A status of 1 is the public 1011.
    engine().failWith = {{"H_PRF_DeleteHandle", 1}};
    ASSERT_EQ(ISPL_Init(), 0);
    EXPECT_EQ(ISPL_Finish(), ISPL_E_STATUS_ONE);
}

// The set-up handle is made before the profile handle. When the second creation fails with 2001,
// the first handle stays in the state although the library counts as uninitialised, and the next
// Init has to dispose of it.
TEST_F(State_, AFailedCreationLeavesTheLibraryUninitialisedAndALaterInitTriesAgain) {
    engine().failWith = {{"H_PRF_CreateHandle", 2001}};
    EXPECT_EQ(ISPL_Init(), 2001);
    EXPECT_FALSE(State().initialised);
    engine().failWith.clear();
    // Emptied so that front() below is the first call of the retry.
    engine().calls.clear();
    EXPECT_EQ(ISPL_Init(), 0);
    // The set-up handle left over from the failed call is deleted first.
    EXPECT_EQ(engine().calls.front(), "H_SUP_DeleteHandle");
}

// Init reports an error here and yet leaves the library initialised, so a Finish is needed before
// Init can be tried again. The export returns the same code without calling the object.
TEST_F(State_, WithoutARedEyeObjectInitReports1101AndTheRedEyeExportsRefuse) {
    FakeEyes().refuseCreate = true;
    EXPECT_EQ(ISPL_Init(), ISPL_E_RED_EYE_OBJECT);
    EXPECT_TRUE(State().initialised);
    auto dib = Dib(32, 32);
    EXPECT_EQ(ISPL_RedEye(dib.data(), 0, 0, 0, nullptr), ISPL_E_RED_EYE_OBJECT);
    EXPECT_TRUE(FakeEyes().calls.empty());
    // Nothing installed at all is the same.
    ISPL_Finish();
    InstallRedEyeProvider(nullptr);
    EXPECT_EQ(ISPL_Init(), ISPL_E_RED_EYE_OBJECT);
}

TEST_F(State_, DefaultsPassTheCheckAndEachFieldIsRefusedJustPastItsBounds) {
    IsplSetupParam p;
    ISPL_SetDefaultParam(&p);
    EXPECT_EQ(p.reservedRate1, 100);
    EXPECT_EQ(p.reservedRate2, 100);
    EXPECT_EQ(p.toneKind, 0);
    EXPECT_EQ(CheckSetupParam(p), 0);
    // Lambdas without captures convert to this plain function pointer, which lets int16_t and int
    // fields share one table.
    struct Case {
        const char* name;
        void (*set)(IsplSetupParam&, int);
        int low, high, code;
    };
    const Case cases[] = {
        {"adjustStep1", [](IsplSetupParam& q, int v) { q.adjustStep1 = int16_t(v); }, -9, 9, 1201},
        {"adjustStep2", [](IsplSetupParam& q, int v) { q.adjustStep2 = int16_t(v); }, -9, 9, 1201},
        {"adjustStep3", [](IsplSetupParam& q, int v) { q.adjustStep3 = int16_t(v); }, -9, 9, 1201},
        {"levelStep", [](IsplSetupParam& q, int v) { q.levelStep = int16_t(v); }, -9, 9, 1202},
        {"userStep", [](IsplSetupParam& q, int v) { q.userStep = int16_t(v); }, -9, 9, 1203},
        {"toneKind", [](IsplSetupParam& q, int v) { q.toneKind = v; }, 0, 2, 1204},
        {"reservedShort1", [](IsplSetupParam& q, int v) { q.reservedShort1 = int16_t(v); }, -50, 50,
         1205},
        {"reservedShort2", [](IsplSetupParam& q, int v) { q.reservedShort2 = int16_t(v); }, -9, 9,
         1206},
        {"reservedShort3", [](IsplSetupParam& q, int v) { q.reservedShort3 = int16_t(v); }, -500,
         500, 1207},
        {"reservedSwitch1", [](IsplSetupParam& q, int v) { q.reservedSwitch1 = v; }, 0, 1, 2010},
        {"reservedRate1", [](IsplSetupParam& q, int v) { q.reservedRate1 = int16_t(v); }, 0, 100,
         1208},
        {"reservedSwitch2", [](IsplSetupParam& q, int v) { q.reservedSwitch2 = v; }, 0, 1, 2010},
        {"reservedRate2", [](IsplSetupParam& q, int v) { q.reservedRate2 = int16_t(v); }, 0, 100,
         1209},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int v : {c.low, c.high}) {
            IsplSetupParam q = p;
            c.set(q, v);
            EXPECT_EQ(CheckSetupParam(q), 0) << v;
        }
        // One step outside on either side: adjustStep1 at -10 and at 10 must both give 1201.
        // Starting again from the defaults for each value keeps an earlier bad field from deciding
        // the result.
        for (int v : {c.low - 1, c.high + 1}) {
            IsplSetupParam q = p;
            c.set(q, v);
            EXPECT_EQ(CheckSetupParam(q), c.code) << v;
        }
    }
}

// With two bad fields at once, the code returned reveals the order of the checks. In the second
// pair the switch's 2010 wins over the rate's 1208, so position decides, not the size of the code.
TEST_F(State_, TheFirstFailingFieldDecides) {
    IsplSetupParam p = Defaults();
    p.adjustStep2 = 10;
    p.toneKind = 5;
    EXPECT_EQ(CheckSetupParam(p), ISPL_E_ADJUST_STEP);
    p = Defaults();
    p.reservedSwitch1 = -1;
    p.reservedRate1 = 101;
    EXPECT_EQ(CheckSetupParam(p), ISPL_E_RESERVED_SWITCH);
}

TEST(SetupflowNames, WideNamesBecomeUtf8OfAnyLength) {
    EXPECT_EQ(NarrowPath(nullptr), "");
    // The three characters after "a/" take two, three and four bytes in UTF-8, 11 bytes in all.
    EXPECT_EQ(NarrowPath(L"a/\u00e9\u65e5\U0001F600"), "a/\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80");
    const std::wstring longName(600, L'x');
    EXPECT_EQ(NarrowPath(longName.c_str()).size(), 600u);
}

}  // namespace
}  // namespace setupflow::test
