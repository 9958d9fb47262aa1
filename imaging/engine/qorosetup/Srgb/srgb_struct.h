// The structure builders of the device classes "Srgb" and "QA7LM". CSrgbStruct adds the
// sharpness service's unsharp mask when the input profile carries "SHRP" or "V2bP" or the output
// profile "SHRP", else nothing; CQA7LMStruct writes nothing. Neither reads the set-up profile or
// the set-up structure.
#pragma once

#include "qorosetup/qoro_setup_services.h"

namespace qoro {

class CSrgbStruct : public CStructController {
  public:
    int GetProfile(int64_t magnification10000, int32_t inputResolution, int32_t outputResolution,
                   CSetupStruct* structure, CSetupCondition* condition, CSetupImagePrm* image,
                   int32_t inputWidth, int32_t inputHeight, int32_t outputWidth,
                   int32_t outputHeight, CQoroProfile* inputProfile, CQoroProfile* outputProfile,
                   CQoroProfile* setupProfile, CQoroProfile* structureProfile) override;
};

class CQA7LMStruct : public CStructController {
  public:
    // Neither argument is used.
    CQA7LMStruct(const char* classFolder = nullptr, const char* className = nullptr);
    int GetProfile(int64_t magnification10000, int32_t inputResolution, int32_t outputResolution,
                   CSetupStruct* structure, CSetupCondition* condition, CSetupImagePrm* image,
                   int32_t inputWidth, int32_t inputHeight, int32_t outputWidth,
                   int32_t outputHeight, CQoroProfile* inputProfile, CQoroProfile* outputProfile,
                   CQoroProfile* setupProfile, CQoroProfile* structureProfile) override;
};

}  // namespace qoro
