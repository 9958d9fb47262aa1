#include "Srgb/srgb_setup.h"

#include <memory>

#include "Controller/setup_corrections.h"
#include "qoroprofile/qoro_param_kinds.h"
#include "qoroprofile/qoro_profile.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

constexpr int kControllerBadArgument = 621;
constexpr int kControllerRoutineFailed = 622;
constexpr const char* kDcmy = "DCMY";
constexpr const char* kTo10Table = "12TO10_1DTBL";

[[noreturn]] void Refuse() {
    ThrowQoroError(kControllerBadArgument);
}

// Every channel c0 + c1 x.
void AddLineCoef(CQoroProfile* profile, const char* name, QoroImageType out, double c0, double c1) {
    ColorCoef coef{};
    for (auto& row : coef.coef) {
        row[0] = c0;
        row[1] = c1;
    }
    coef.cols = 3;
    profile->Add(
        std::unique_ptr<CQoroProfileParam>(CreateCoefParam(name, kSetupRgb12, out, &coef)));
}

}  // namespace

int CProfileOnlySetup::SetImage(int32_t, const void*, CSetupCondition*, CSetupImagePrm*) {
    return 0;
}

int CProfileOnlySetup::ChangeImage(int32_t, CSetupCondition*, CQoroProfile*) {
    return 0;
}

int CProfileOnlySetup::GetFeatureData(int32_t, CSetupStruct*) {
    return 0;
}

CSrgbSetup::CSrgbSetup(const char*) {}

int CSrgbSetup::GetProfile(int32_t, CQoroProfile* setupProfile) {
    if (!setupProfile || setupProfile->GetCount() != 0) Refuse();
    AddLineCoef(setupProfile, kDcmy, kSetupRgb12, 0.0, 1.0);
    setupProfile->SetNop(kDcmy, true);
    return 0;
}

int CSrgbSetup::ChangeImage(int32_t, CSetupCondition* condition, CQoroProfile* setupProfile) {
    if (!condition || !setupProfile) Refuse();
    int16_t values[9];
    condition->GetAdjustValues(values);
    ChannelCoefSet dcmy{};
    if (SetupCode rc = CalcDcmyCoef(values, "Srgb", &dcmy))
        ThrowQoroErrorSub(kControllerRoutineFailed, rc);
    ReplaceCoefParam(kDcmy, dcmy, setupProfile, kSetupRgb12, kSetupRgb12);
    return 0;
}

const char* CSrgbSetup::GetHubClass12() {
    return "HubClass,8,ExBT709D,HubImageDepth,2,12";
}

const char* CSrgbSetup::GetHubClass10() {
    return "HubClass,8,ExBT709D,HubImageDepth,2,12";
}

int CSrgbSetup::GetProfileEx(int32_t frame, CQoroProfile* setupProfile, void* expCondData) {
    if (!setupProfile || setupProfile->GetCount() != 0 || !expCondData) Refuse();
    return GetProfile(frame, setupProfile);
}

int CSrgbSetup::ChangeImageEx(int32_t frame, CSetupCondition* condition, CQoroProfile* setupProfile,
                              void* expCondData) {
    if (!condition || !setupProfile || !expCondData) Refuse();
    return ChangeImage(frame, condition, setupProfile);
}

CQA7LMSetup::CQA7LMSetup(const char*) {}

int CQA7LMSetup::GetProfile(int32_t, CQoroProfile* setupProfile) {
    if (!setupProfile) Refuse();
    AddLineCoef(setupProfile, kTo10Table, kSetupRgb10, 0.0, 0.25);
    return 0;
}

const char* CQA7LMSetup::GetHubClass12() {
    return "HubClass,5,QA7LM,HubImageDepth,2,12";
}

const char* CQA7LMSetup::GetHubClass10() {
    return "HubClass,5,QA7LM,HubImageDepth,2,10";
}

int CQA7LMSetup::GetProfileEx(int32_t frame, CQoroProfile* setupProfile, void* expCondData) {
    if (!setupProfile || !expCondData) Refuse();
    return GetProfile(frame, setupProfile);
}

int CSrgb12Setup::GetProfile(int32_t, CQoroProfile* setupProfile) {
    if (!setupProfile) Refuse();
    if (setupProfile->Find(kDcmy)) return 0;
    AddLineCoef(setupProfile, kTo10Table, kSetupRgb10, 384.0, 0.125);
    return 0;
}

const char* CSrgb12Setup::GetHubClass12() {
    return "HubClass,4,Srgb,HubImageDepth,2,12";
}

const char* CSrgb12Setup::GetHubClass10() {
    return "HubClass,4,Srgb,HubImageDepth,2,10";
}

int CSrgb12Setup::GetProfileEx(int32_t frame, CQoroProfile* setupProfile, void* expCondData) {
    if (!setupProfile || !expCondData) Refuse();
    return GetProfile(frame, setupProfile);
}

}  // namespace qoro
