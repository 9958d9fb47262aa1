/*
 * Checks that each exposure-condition form of the frame controller rejects null exposure data
 * before anything else and otherwise hands its remaining arguments on to the matching plain form.
 * A recording subclass replaces the plain forms, noting the call and the pointers received and
 * returning a distinct number, so forwarding and return value can both be seen. Each case first
 * calls with a null flag, then with a real address, and the record is cleared between cases.
 */
#include "Controller/setup_frames.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Controller/setup_condition.h"
#include "Controller/tests/setup_test_util.h"
#include "qoroprofile/qoro_profile.h"

namespace qoro::test {
namespace {

// A frame controller whose plain forms only record what they were given, so that what the
// exposure-condition forms pass on, and whether they pass anything on, shows.
class RecordingFrameSetup : public CFrameSetupController {
  public:
    int SetImage(int32_t frame, const void* pixels, CSetupCondition* condition,
                 CSetupImagePrm* image) override {
        calls.push_back("SetImage " + std::to_string(frame));
        // Pointers are kept as bare addresses, in parameter order, so the test can compare
        // identity without reading what they point to.
        seen = {pixels, condition, image};
        return 41;
    }
    int GetProfile(int32_t frame, CQoroProfile* setupProfile) override {
        calls.push_back("GetProfile " + std::to_string(frame));
        seen = {setupProfile};
        return 42;
    }
    int ChangeImage(int32_t frame, CSetupCondition* condition,
                    CQoroProfile* setupProfile) override {
        calls.push_back("ChangeImage " + std::to_string(frame));
        seen = {condition, setupProfile};
        return 43;
    }
    int GetFeatureData(int32_t, CSetupStruct*) override { return 0; }
    const char* GetHubClass12() override { return ""; }

    std::vector<std::string> calls;
    std::vector<const void*> seen;
};

TEST(FrameSetupController, ExposureFormsRefuseNullDataFirstAndElseRunThePlainForm) {
    RecordingFrameSetup setup;
    CSetupConditionImp condition;
    CSetupImagePrmImp image;
    CQoroProfile profile;
    const uint16_t pixels[3] = {};
    int expCond = 0;
    struct Case {
        const char* name;
        std::function<int(void* flag)> call;
        std::string plainCall;
        std::vector<const void*> passed;
    };
    // Frames above the last slot and null arguments are the plain form's to refuse.
    const std::vector<Case> cases = {
        {"SetImageEx",
         [&](void* flag) { return setup.SetImageEx(4096, pixels, &condition, &image, flag); },
         "SetImage 4096",
         {pixels, &condition, &image}},
        {"GetProfileEx",
         [&](void* flag) { return setup.GetProfileEx(-1, nullptr, flag); },
         "GetProfile -1",
         {nullptr}},
        {"ChangeImageEx",
         [&](void* flag) { return setup.ChangeImageEx(3, nullptr, &profile, flag); },
         "ChangeImage 3",
         {nullptr, &profile}},
    };
    // The plain forms return 41, 42 and 43 in the order of the cases, so one increment per case
    // follows them. Reordering the cases breaks this.
    int expected = 41;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without clearing, the call recorded by the previous case would make the emptiness check
        // after the null flag fail.
        setup.calls.clear();
        const auto raised = RaisedBy([&] { c.call(nullptr); });
        ASSERT_TRUE(raised);
        EXPECT_EQ(raised->code, 621);
        EXPECT_EQ(raised->subCode, 0);
        EXPECT_TRUE(setup.calls.empty());
        EXPECT_EQ(c.call(&expCond), expected++);
        EXPECT_EQ(setup.calls, std::vector<std::string>{c.plainCall});
        EXPECT_EQ(setup.seen, c.passed);
    }
}

}  // namespace
}  // namespace qoro::test
