// What the set-up tests share: the exception a call raises, and a hub maker that records what the
// factory asked for.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "Controller/setup_hubs.h"
#include "qoroprofile/qoro_profile_services.h"
#include "qorosetup/qoro_setup_services.h"
#include "qorotool/qoro_exception.h"

namespace qoro::test {

struct RaisedError {
    int code = 0;
    int subCode = 0;
    std::string message;
};

// The error the call raises, or none.
inline std::optional<RaisedError> RaisedBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const CQoroException& e) {
        return RaisedError{e.GetCode(), e.GetSubCode(), e.GetMessage()};
    }
    return std::nullopt;
}

inline int CodeRaisedBy(const std::function<void()>& call) {
    auto raised = RaisedBy(call);
    return raised ? raised->code : 0;
}

// The analysing controllers' exposure-condition forms on a frame above the last slot: without
// exposure-condition data 621, checked before anything else; with it the plain form's 633.
inline void ExpectExposureFormsRefuseNullDataFirst(CSetupController& setup, const void* pixels,
                                                   CSetupCondition* condition,
                                                   CSetupImagePrm* image, CQoroProfile* profile) {
    int expCond = 0;
    const std::function<void(void*)> forms[] = {
        [&](void* flag) { setup.SetImageEx(4096, pixels, condition, image, flag); },
        [&](void* flag) { setup.GetProfileEx(4096, profile, flag); },
        [&](void* flag) { setup.ChangeImageEx(-1, condition, profile, flag); },
    };
    for (const auto& form : forms) {
        EXPECT_EQ(CodeRaisedBy([&] { form(nullptr); }), 621);
        EXPECT_EQ(CodeRaisedBy([&] { form(&expCond); }), 633);
    }
}

class RecordedHub : public CQoroDeviceHub {
  public:
    RecordedHub(SetupHubKind kind, std::string cls, std::string folder)
        : kind(kind), deviceClass(std::move(cls)), folder(std::move(folder)) {}
    const char* GetHubClass() const override { return SetupHubClassName(kind); }
    void ApplyUserPrm(const CQoroUserPrm*, CQoroProfile*) override {}
    SetupHubKind kind;
    std::string deviceClass;
    std::string folder;
};

// Installs a maker of RecordedHub objects for the life of the object.
class RecordedHubs {
  public:
    RecordedHubs() { m_previous = SetSetupHubMaker(&Make); }
    ~RecordedHubs() { SetSetupHubMaker(m_previous); }

  private:
    static std::unique_ptr<CQoroDeviceHub> Make(SetupHubKind kind, const std::string& cls,
                                                const std::string& folder) {
        return std::make_unique<RecordedHub>(kind, cls, folder);
    }
    SetupHubMaker m_previous = nullptr;
};

}  // namespace qoro::test
