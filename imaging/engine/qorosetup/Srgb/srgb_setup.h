// The set-up controllers that analyse nothing and only give the set-up profile what their class
// needs: "Srgb" (CSrgbSetup, the user's colour correction "DCMY"; in mode 3 CSrgb12Setup, the
// 12-to-10-bit table) and "QA7LM" (CQA7LMSetup, its fixed 12-to-10-bit table). None keeps state;
// every call works on the profile it is given, and the slots they do not need answer 0. Errors:
// kSetupBadArgument (621) (sub-code 0) for a null or refused argument, kSetupRoutineFailed (622)
// with the routine's code as sub-code when the DCMY computation fails; the profile's own errors
// pass through.
#pragma once

#include "qorosetup/qoro_setup_services.h"
#include "qorotool/qoro_engine_build.h"

namespace qoro {

// Image types of the set-up profiles.
constexpr QoroImageType kSetupRgb12 = 0x124;
constexpr QoroImageType kSetupRgb10 = 0x122;

// What the three share: no analysis, no structure, no change by hand unless a class overrides it.
class CProfileOnlySetup : public CSetupController {
  public:
    int SetImage(int32_t frame, const void* pixels, CSetupCondition* condition,
                 CSetupImagePrm* image) override;
    int ChangeImage(int32_t frame, CSetupCondition* condition, CQoroProfile* setupProfile) override;
    // The set-up structure is not touched.
    int GetFeatureData(int32_t frame, CSetupStruct* structure) override;
};

#if !QORO_TAGFORGE_BUILD
class CSrgbSetup : public CProfileOnlySetup {
  public:
    // The class folder is not read.
    explicit CSrgbSetup(const char* classFolder = nullptr);

    // The identity "DCMY" (0x124 to 0x124), marked NOP, on an empty profile; kSetupBadArgument
    // (621) for a null profile or one that holds parameters.
    int GetProfile(int32_t frame, CQoroProfile* setupProfile) override;
    // "DCMY" from the condition's nine adjustment values; kSetupBadArgument (621) for a null
    // condition or profile.
    int ChangeImage(int32_t frame, CSetupCondition* condition, CQoroProfile* setupProfile) override;
    const char* GetHubClass12() override;
    const char* GetHubClass10() override;
    // What GetProfile and ChangeImage write, with their own checks and kSetupBadArgument (621) for
    // null exposure-condition data checked last; a subclass's plain forms do not run here.
    int GetProfileEx(int32_t frame, CQoroProfile* setupProfile, void* expCondData) override;
    int ChangeImageEx(int32_t frame, CSetupCondition* condition, CQoroProfile* setupProfile,
                      void* expCondData) override;
};

#else
// The Tagforge build's sRGB controller: construction reads "Setup12_10.dat" (24,576 bytes, three
// int16 tables of 4,096 entries) from the class folder; GetProfile writes the identity "DCMY"
// (NOP) and then "12TO10_1DTBL" (0x124 to 0x122) over those tables; the hub texts are ExSrgbD's.
class CSrgbSetup : public CProfileOnlySetup {
  public:
    explicit CSrgbSetup(const char* classFolder);

    // kSetupBadArgument (621) for a null profile or one that holds parameters.
    int GetProfile(int32_t frame, CQoroProfile* setupProfile) override;
    // "DCMY" from the condition's nine adjustment values; kSetupBadArgument (621) for a null
    // condition or profile.
    int ChangeImage(int32_t frame, CSetupCondition* condition, CQoroProfile* setupProfile) override;
    const char* GetHubClass12() override;
    const char* GetHubClass10() override;

  private:
    int16_t m_twelveToTen[3][4096]{};
};

#endif  // QORO_TAGFORGE_BUILD

class CQA7LMSetup : public CProfileOnlySetup {
  public:
    explicit CQA7LMSetup(const char* classFolder = nullptr);

    // Appends the active "12TO10_1DTBL" (0x124 to 0x122, x / 4) to any profile; kSetupBadArgument
    // (621) when null.
    int GetProfile(int32_t frame, CQoroProfile* setupProfile) override;
    const char* GetHubClass12() override;
    const char* GetHubClass10() override;
    // What GetProfile writes; kSetupBadArgument (621) for a null profile, then for null
    // exposure-condition data.
    int GetProfileEx(int32_t frame, CQoroProfile* setupProfile, void* expCondData) override;
};

// "Srgb" in mode 3.
class CSrgb12Setup : public CProfileOnlySetup {
  public:
    // A profile holding "DCMY" stays as it is; else "12TO10_1DTBL" (0x124 to 0x122,
    // 384 + x / 8) is appended. kSetupBadArgument (621) when null.
    int GetProfile(int32_t frame, CQoroProfile* setupProfile) override;
    const char* GetHubClass12() override;
    const char* GetHubClass10() override;
    // As GetProfile, and kSetupBadArgument (621) for null exposure-condition data.
    int GetProfileEx(int32_t frame, CQoroProfile* setupProfile, void* expCondData) override;
};

}  // namespace qoro
