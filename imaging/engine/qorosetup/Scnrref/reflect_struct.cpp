#include "Scnrref/reflect_struct.h"

#include <vector>

#include "Controller/setup_sharpness.h"
#include "Dsc/dsc_struct.h"
#include "qoroprofile/qoro_profile.h"
#include "qorosetup/qoro_setup_struct.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

constexpr int kStructNullArgument = 605;
constexpr int kStructUnnamedSlot = 650;

}  // namespace

void AddServiceSharpness(int64_t magnification10000, int32_t inputResolution,
                         int32_t outputResolution, CSetupCondition* condition, int32_t printWidth,
                         int32_t printHeight, CQoroProfile* inputProfile,
                         CQoroProfile* outputProfile, CQoroProfile* structureProfile) {
    if (!condition || !structureProfile) ThrowQoroError(kStructNullArgument);
    int16_t mode = 0, level = 0, v1 = 0, v2 = 0, v3 = 0;
    int32_t film = 0;
    uint8_t byte = 0, autoFlag = 0;
    condition->GetOutputParam(&mode, &level, &v1, &v2, &v3, &film, &byte);
    condition->GetAutoFlag(&autoFlag);
    AddSharpnessProfile(static_cast<int32_t>(magnification10000), inputResolution, outputResolution,
                        inputProfile, outputProfile, mode, level, printWidth, printHeight,
                        structureProfile, autoFlag);
}

CReflectStruct::CReflectStruct(const char*, const char*) {}

int CReflectStruct::GetProfile(int64_t magnification10000, int32_t inputResolution,
                               int32_t outputResolution, CSetupStruct*, CSetupCondition* condition,
                               CSetupImagePrm*, int32_t, int32_t, int32_t outputWidth,
                               int32_t outputHeight, CQoroProfile* inputProfile,
                               CQoroProfile* outputProfile, CQoroProfile*,
                               CQoroProfile* structureProfile) {
    if (HasProfileTag(inputProfile, "SHRP") || HasProfileTag(outputProfile, "SHRP"))
        AddServiceSharpness(magnification10000, inputResolution, outputResolution, condition,
                            outputWidth, outputHeight, inputProfile, outputProfile,
                            structureProfile);
    return 0;
}

int CReflectStruct::BuildReflectUsmProfile(int32_t magnification10000, int32_t dpmIn,
                                           int32_t dpmOut, CSetupStruct* structure,
                                           CSetupCondition* condition, CSetupImagePrm*, int32_t,
                                           int32_t, int32_t printWidth, int32_t printHeight,
                                           CQoroProfile*, CQoroProfile* structureProfile) {
    if (!structure || !condition || !structureProfile) ThrowQoroError(kStructNullArgument);
    std::vector<uint8_t> block(CSetupStruct::kBlockSize);
    structure->GetData(block.data());
    int16_t mode = 0, level = 0, v1 = 0, v2 = 0, v3 = 0;
    int32_t film = 0;
    uint8_t byte = 0, autoFlag = 0;
    condition->GetOutputParam(&mode, &level, &v1, &v2, &v3, &film, &byte);
    condition->GetAutoFlag(&autoFlag);
    const char* added = AddCameraUsmParam(magnification10000, dpmIn, dpmOut, block.data(), mode,
                                          printWidth, printHeight, structureProfile);
    if (added && autoFlag == 0) structureProfile->SetNop(added, true);
    return 0;
}

int CReflectStruct::UnnamedSlot() {
    ThrowQoroError(kStructUnnamedSlot);
}

}  // namespace qoro
