/*
 * Exercises profile parameters, the profile that strings them into units, and the provider that
 * makes databases and services. Parameters come from MakeParam, which wraps a plain byte record in
 * any data type, so no stored profile is needed. Refusals are checked by error code through
 * CodeOf, and several tests then read the object again to show that the refused call changed
 * nothing.
 */
#include "qoroprofile/qoro_profile.h"

#include <gtest/gtest.h>

#include <functional>

#include "qoroprofile/qoro_profile_services.h"
#include "qorotool/qoro_exception.h"
#include "record_param.h"

namespace qoro::test {
namespace {

// Turns a refusal into a comparable number: the code of a thrown CQoroException, or 0 when the
// call returns normally. A missing refusal therefore shows up as 0 against the expected code.
// Exceptions of other types are not caught and fail the test.
int CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const CQoroException& e) {
        return e.GetCode();
    }
    return 0;
}

TEST(ProfileParam, AParameterWithoutImplementationIsNopAndRefusesEverythingElse) {
    CQoroProfileParam invalid;
    EXPECT_FALSE(invalid.IsValid());
    EXPECT_TRUE(invalid.IsNop());
    // The lambdas drop the getters' results, so calls with different return types fit one array
    // and one loop.
    const std::function<void()> calls[] = {
        [&] { invalid.GetDataType(); }, [&] { invalid.GetData(); },    [&] { invalid.GetInType(); },
        [&] { invalid.GetOutType(); },  [&] { invalid.GetTable1D(); }, [&] { invalid.GetCoef(); },
        [&] { invalid.GetTable3D(); },  [&] { invalid.GetMatrix(); },  [&] { invalid.GetName(); },
        [&] { invalid.SetNop(true); },
    };
    for (const auto& call : calls) EXPECT_EQ(CodeOf(call), kQoroErrParamInvalid);
}

TEST(ProfileParam, EachTypedGetterAnswersOnlyItsOwnDataType) {
    struct Case {
        // Index into the getters array below; -1 matches no index, so for kQoroParamYUsm all four
        // getters must refuse.
        uint32_t type;
        int getter;  // 0 GetTable1D, 1 GetCoef, 2 GetTable3D, 3 GetMatrix
    } cases[] = {{kQoroParamTable1D, 0},
                 {kQoroParamCoef, 1},
                 {kQoroParamTable3D, 2},
                 {kQoroParamMatrix, 3},
                 {kQoroParamYUsm, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto param = MakeParam(c.type, "p", 0x120, 0x122, std::vector<uint8_t>(256, 7));
        EXPECT_EQ(param->GetDataType(), c.type);
        EXPECT_EQ(param->GetInType(), 0x120u);
        EXPECT_EQ(param->GetOutType(), 0x122u);
        EXPECT_FALSE(param->IsNop());
        // The getters return different pointer types; casting to void* lets each be compared with
        // GetData, which must be the same address and not a copy.
        const std::function<void*()> getters[] = {
            [&] { return static_cast<void*>(param->GetTable1D()); },
            [&] { return static_cast<void*>(param->GetCoef()); },
            [&] { return static_cast<void*>(param->GetTable3D()); },
            [&] { return static_cast<void*>(param->GetMatrix()); }};
        for (int g = 0; g < 4; ++g) {
            if (g == c.getter)
                EXPECT_EQ(getters[g](), param->GetData());
            else
                EXPECT_EQ(CodeOf([&] { getters[g](); }), kQoroErrParamWrongType) << g;
        }
    }
}

TEST(ProfileParam, TheNopFlagOfANopParameterCannotBeCleared) {
    auto active = MakeParam(kQoroParamTable1D, "a", 0, 0, {});
    active->SetNop(true);
    EXPECT_TRUE(active->IsNop());
    active->SetNop(false);
    EXPECT_FALSE(active->IsNop());

    auto nop = MakeParam(kQoroParamNop, "n", 0, 0, {}, true);
    // The refusal does not come from the flag alone: the 1D table above also had it set and could
    // clear it.
    EXPECT_EQ(CodeOf([&] { nop->SetNop(false); }), kQoroErrParamNopRequired);
    EXPECT_TRUE(nop->IsNop());
}

TEST(Profile, ParametersAreReadAsOneSequenceOverTheUnits) {
    CQoroProfile profile;
    EXPECT_EQ(profile.GetCount(), 0);
    EXPECT_EQ(profile.GetUnitCount(), 0);
    // A unit can be closed only once it holds a parameter, so this fails on an empty profile and
    // again right after a successful NextUnit.
    EXPECT_EQ(CodeOf([&] { profile.NextUnit(); }), kQoroErrProfileNoOpenUnit);
    profile.Add(MakeParam(kQoroParamTable1D, "A", 0, 0, {}));
    profile.Add(MakeParam(kQoroParamTable1D, "B", 0, 0, {}));
    EXPECT_EQ(profile.NextUnit(), 1);
    EXPECT_EQ(CodeOf([&] { profile.NextUnit(); }), kQoroErrProfileNoOpenUnit);
    profile.Add(MakeParam(kQoroParamTable1D, "C", 0, 0, {}));

    EXPECT_EQ(profile.GetCount(), 3);
    EXPECT_EQ(profile.GetUnitCount(), 2);
    const char* names[] = {"A", "B", "C"};
    // Indexes run on across the unit boundary: A and B are 0 and 1 in the first unit, and C, alone
    // in the second, is 2.
    for (int i = 0; i < 3; ++i) EXPECT_STREQ(profile.GetAt(i)->GetName(), names[i]);
    EXPECT_EQ(profile.GetAt(3), nullptr);
    EXPECT_EQ(profile.GetAt(-1), nullptr);
    EXPECT_EQ(profile.Find("C"), profile.GetAt(2));
    // Names match by case, and an unknown name gives null, while an empty or null name is an
    // error.
    EXPECT_EQ(profile.Find("c"), nullptr);
    EXPECT_EQ(CodeOf([&] { profile.Find(""); }), kQoroErrProfileEmptyName);
    EXPECT_EQ(CodeOf([&] { profile.Find(nullptr); }), kQoroErrProfileEmptyName);
}

TEST(Profile, AddRefusesNullInvalidUnnamedAndRepeatedParameters) {
    CQoroProfile profile;
    profile.Add(MakeParam(kQoroParamTable1D, "A", 0, 0, {}));
    EXPECT_EQ(CodeOf([&] { profile.Add(static_cast<CQoroProfileParam*>(nullptr)); }),
              kQoroErrProfileNullParam);
    EXPECT_EQ(CodeOf([&] { profile.Add(new CQoroProfileParam); }), kQoroErrProfileInvalidParam);
    EXPECT_EQ(CodeOf([&] { profile.Add(MakeParam(kQoroParamTable1D, "A", 0, 0, {})); }),
              kQoroErrProfileDuplicateName);
    // An unnamed parameter handed by pointer stays the caller's.
    auto unnamed = MakeParam(kQoroParamTable1D, "", 0, 0, {});
    // The unique_ptr still owns the parameter here, so an Add that deleted it on refusal would
    // cause a double free.
    EXPECT_EQ(CodeOf([&] { profile.Add(unnamed.get()); }), kQoroErrProfileEmptyName);
    EXPECT_EQ(CodeOf([&] { profile.Add(MakeParam(kQoroParamTable1D, "", 0, 0, {})); }),
              kQoroErrProfileEmptyName);
    // Only the first "A" was stored; none of the refused calls added anything.
    EXPECT_EQ(profile.GetCount(), 1);
}

// Linked alone, the profiles' provider has neither the database nor the service to make, and
// refuses them after checking the service's arguments.
TEST(ProfileServices, WithoutTheirPartsTheDatabaseAndServiceAreRefused) {
    CQoroProfileServices& services = QoroProfileServices();
    EXPECT_EQ(CodeOf([&] { services.NewProfileDb("/data"); }), 706);
    EXPECT_EQ(CodeOf([&] { services.NewService("Dsc", "/data"); }), 1101);
    // The class is the same as in the call above, so 1112 instead of 1101 shows that the name is
    // checked before the service is found to be absent.
    EXPECT_EQ(CodeOf([&] { services.NewService("Dsc", ""); }), 1112);
    EXPECT_EQ(CodeOf([&] { services.NewService("Dsc", nullptr); }), 1111);
}

}  // namespace
}  // namespace qoro::test
