// The structure builder of the device class "Scnrref": the sharpness service's unsharp mask when
// the input or the output device profile carries a sharpness table ("SHRP"), else nothing. The
// set-up profile and the set-up structure are not used. Slots 4 and 5 complete the builder's
// table; nothing in the engine calls them. In the Tagforge build the sharpness routine of that
// build takes the service's place, and without "SHRP" slot 4 (BuildReflectUsmProfile) gives the
// camera builder's mask from the condition's sharpness mode.
#pragma once

#include "qorosetup/qoro_setup_services.h"
#include "qorotool/qoro_engine_build.h"

namespace qoro {

class CReflectStruct : public CStructController {
  public:
    // Neither argument is used.
    CReflectStruct(const char* classFolder = nullptr, const char* className = nullptr);

    int GetProfile(int64_t magnification10000, int32_t inputResolution, int32_t outputResolution,
                   CSetupStruct* structure, CSetupCondition* condition, CSetupImagePrm* image,
                   int32_t inputWidth, int32_t inputHeight, int32_t outputWidth,
                   int32_t outputHeight, CQoroProfile* inputProfile, CQoroProfile* outputProfile,
                   CQoroProfile* setupProfile, CQoroProfile* structureProfile) override;
    // The camera builder's unsharp mask from the structure block (no tone, no NextUnit), set NOP
    // when the condition's auto flag is 0. 605 for a null structure, condition or profile.
    virtual int BuildReflectUsmProfile(int32_t magnification10000, int32_t dpmIn, int32_t dpmOut,
                                       CSetupStruct* structure, CSetupCondition* condition,
                                       CSetupImagePrm* image, int32_t inputWidth,
                                       int32_t inputHeight, int32_t printWidth, int32_t printHeight,
                                       CQoroProfile* setupProfile, CQoroProfile* structureProfile);
    // Always raises 650.
    virtual int UnnamedSlot();
};

#if QORO_TAGFORGE_BUILD
// The Tagforge build's sharpness routine for the condition's mode, level and auto flag (605 for
// a null condition or structure profile).
void AddBuildSharpness(int64_t magnification10000, CSetupCondition* condition,
                       CQoroProfile* inputProfile, CQoroProfile* outputProfile,
                       CQoroProfile* structureProfile);
#endif

// With sharpness data (the tags tested by the caller), the sharpness service's mask for the
// condition's mode, level and auto flag.
void AddServiceSharpness(int64_t magnification10000, int32_t inputResolution,
                         int32_t outputResolution, CSetupCondition* condition, int32_t printWidth,
                         int32_t printHeight, CQoroProfile* inputProfile,
                         CQoroProfile* outputProfile, CQoroProfile* structureProfile);

}  // namespace qoro
