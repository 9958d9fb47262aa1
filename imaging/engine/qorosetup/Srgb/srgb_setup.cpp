/*
 * Fills set-up profiles with fixed or user-adjusted colour parameters, without looking at any
 * pixels. Each slot checks its arguments first and raises an error before the profile is changed;
 * the shared helpers then build a coefficient block and hand it to the profile. The sRGB
 * controller adds a neutral DCMY that ChangeImage later replaces with the user's values, while the
 * other two controllers add a 12-to-10-bit line. The build switch selects one of two sRGB
 * controllers, and only the Tagforge one reads a table file.
 */
#include "Srgb/srgb_setup.h"

#include <memory>

#include "Controller/setup_corrections.h"
#include "Controller/setup_errors.h"
#include "Controller/setup_folders.h"
#include "Dsc/param_file.h"
#include "qoroprofile/qoro_param_kinds.h"
#include "qoroprofile/qoro_profile.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

constexpr const char* kDcmy = "DCMY";
constexpr const char* kTo10Table = "12TO10_1DTBL";

// Does not return, so the code after a failed check can use the pointers without testing them
// again.
[[noreturn]] void Refuse() {
    ThrowQoroError(kSetupBadArgument);
}

// Every channel c0 + c1 x, count 3 (the parameter recomputes it).
constexpr ColorCoef LineBlock(double c0, double c1) {
    // Value initialisation leaves the terms after the first two at zero, which makes every row a
    // plain line.
    ColorCoef coef{};
    for (auto& row : coef.coef) {
        row[0] = c0;
        row[1] = c1;
    }
    coef.cols = 3;
    return coef;
}

constexpr ColorCoef kIdentityBlock = LineBlock(0.0, 1.0);
// The top code 4,095 becomes 1,023.75, so the line spans the 10-bit range.
constexpr ColorCoef kTwelveToTenBlock = LineBlock(0.0, 0.25);
// Codes 0 to 4,095 land on 384 to 895.875, inside the 10-bit range with room at both ends.
constexpr ColorCoef kTwelveToTenOffsetBlock = LineBlock(384.0, 0.125);

// The input type is fixed at 12-bit RGB; only the output type varies. The blocks passed in are
// constants that live as long as the program.
void AddFixedCoef(CQoroProfile* profile, const char* name, QoroImageType out,
                  const ColorCoef& block) {
    profile->Add(
        std::unique_ptr<CQoroProfileParam>(CreateCoefParam(name, kSetupRgb12, out, &block)));
}

// The steps after the checks, shared by both forms of each slot: the forms differ only in what
// they refuse, and each must keep its own checks even when a subclass changes the other form.
void AddNopIdentityDcmy(CQoroProfile* setupProfile) {
    AddFixedCoef(setupProfile, kDcmy, kSetupRgb12, kIdentityBlock);
    // The mark is set by name, so the parameter has to be added first.
    setupProfile->SetNop(kDcmy, true);
}

void StoreUserDcmy(CSetupCondition* condition, CQoroProfile* setupProfile) {
    int16_t values[9];
    condition->GetAdjustValues(values);
    ChannelCoefSet dcmy{};
    // A non-zero code leaves here as the sub-code of the error, before the profile is touched.
    if (SetupCode rc = CalcDcmyCoef(values, "Srgb", &dcmy))
        ThrowQoroErrorSub(kSetupRoutineFailed, rc);
    ReplaceCoefParam(kDcmy, dcmy, setupProfile, kSetupRgb12, kSetupRgb12);
}

}  // namespace

// The arguments are ignored, so null pointers are accepted here.
int CProfileOnlySetup::SetImage(int32_t, const void*, CSetupCondition*, CSetupImagePrm*) {
    return 0;
}

int CProfileOnlySetup::ChangeImage(int32_t, CSetupCondition*, CQoroProfile*) {
    return 0;
}

int CProfileOnlySetup::GetFeatureData(int32_t, CSetupStruct*) {
    return 0;
}

#if !QORO_TAGFORGE_BUILD
CSrgbSetup::CSrgbSetup(const char*) {}

int CSrgbSetup::GetProfile(int32_t, CQoroProfile* setupProfile) {
    // The null test comes first because GetCount needs a profile. Requiring an empty one means a
    // second call on the same profile is refused.
    if (!setupProfile || setupProfile->GetCount() != 0) Refuse();
    AddNopIdentityDcmy(setupProfile);
    return 0;
}

int CSrgbSetup::ChangeImage(int32_t, CSetupCondition* condition, CQoroProfile* setupProfile) {
    if (!condition || !setupProfile) Refuse();
    StoreUserDcmy(condition, setupProfile);
    return 0;
}

// The number before each value is its length in characters, 8 for ExBT709D and 2 for 12, so both
// must change together.
const char* CSrgbSetup::GetHubClass12() {
    return "HubClass,8,ExBT709D,HubImageDepth,2,12";
}

const char* CSrgbSetup::GetHubClass10() {
    return "HubClass,8,ExBT709D,HubImageDepth,2,12";
}

// Repeats the checks instead of calling GetProfile, which is virtual and could run a subclass's
// version. The condition data is only tested for null.
int CSrgbSetup::GetProfileEx(int32_t, CQoroProfile* setupProfile, void* expCondData) {
    if (!setupProfile || setupProfile->GetCount() != 0 || !expCondData) Refuse();
    AddNopIdentityDcmy(setupProfile);
    return 0;
}

int CSrgbSetup::ChangeImageEx(int32_t, CSetupCondition* condition, CQoroProfile* setupProfile,
                              void* expCondData) {
    if (!condition || !setupProfile || !expCondData) Refuse();
    StoreUserDcmy(condition, setupProfile);
    return 0;
}

#else
CSrgbSetup::CSrgbSetup(const char* classFolder) {
    // The size is that of the whole member array, 3 x 4,096 x 2 = 24,576 bytes. A null folder is
    // treated as an empty path.
    ReadParamFile(JoinSetupPath(classFolder ? classFolder : "", "Setup12_10.dat").c_str(),
                  sizeof m_twelveToTen, m_twelveToTen);
}

int CSrgbSetup::GetProfile(int32_t, CQoroProfile* setupProfile) {
    if (!setupProfile || setupProfile->GetCount() != 0) Refuse();
    AddNopIdentityDcmy(setupProfile);
    // Comes after DCMY because it takes 12-bit input and leaves 10-bit output, while DCMY works
    // from 12 bits to 12 bits.
    AddFileTableParam(kTo10Table, m_twelveToTen, setupProfile, kSetupRgb12, kSetupRgb10);
    return 0;
}

int CSrgbSetup::ChangeImage(int32_t, CSetupCondition* condition, CQoroProfile* setupProfile) {
    if (!condition || !setupProfile) Refuse();
    StoreUserDcmy(condition, setupProfile);
    return 0;
}

const char* CSrgbSetup::GetHubClass12() {
    return "HubClass,7,ExSrgbD,HubImageDepth,2,12";
}

const char* CSrgbSetup::GetHubClass10() {
    return "HubClass,7,ExSrgbD,HubImageDepth,2,10";
}

#endif  // QORO_TAGFORGE_BUILD

CQA7LMSetup::CQA7LMSetup(const char*) {}

// Unlike the sRGB controller, this accepts a profile that already holds parameters.
int CQA7LMSetup::GetProfile(int32_t, CQoroProfile* setupProfile) {
    if (!setupProfile) Refuse();
    AddFixedCoef(setupProfile, kTo10Table, kSetupRgb10, kTwelveToTenBlock);
    return 0;
}

const char* CQA7LMSetup::GetHubClass12() {
    return "HubClass,5,QA7LM,HubImageDepth,2,12";
}

const char* CQA7LMSetup::GetHubClass10() {
    return "HubClass,5,QA7LM,HubImageDepth,2,10";
}

int CQA7LMSetup::GetProfileEx(int32_t, CQoroProfile* setupProfile, void* expCondData) {
    if (!setupProfile || !expCondData) Refuse();
    AddFixedCoef(setupProfile, kTo10Table, kSetupRgb10, kTwelveToTenBlock);
    return 0;
}

int CSrgb12Setup::GetProfile(int32_t, CQoroProfile* setupProfile) {
    if (!setupProfile) Refuse();
    // A profile with DCMY counts as already served: the call succeeds and adds nothing.
    if (setupProfile->Find(kDcmy)) return 0;
    AddFixedCoef(setupProfile, kTo10Table, kSetupRgb10, kTwelveToTenOffsetBlock);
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
    // This is a virtual call, so a subclass that overrides GetProfile changes this form too,
    // unlike in CSrgbSetup.
    return GetProfile(frame, setupProfile);
}

}  // namespace qoro
