/*
 * Chooses the sharpening mask that goes into the structure profile. GetProfile looks for a "SHRP"
 * tag in the two device profiles and, on finding one, hands the condition's sharpness choice to
 * the shared sharpness routine. What happens without the tag depends on the build switch: either
 * nothing is added, or the mask is derived from the set-up structure. The class declares no
 * fields, so each call works from its arguments alone.
 */
#include "Scnrref/reflect_struct.h"

#include <vector>

#include "Controller/setup_errors.h"
#include "Controller/setup_sharpness.h"
#include "Dsc/dsc_struct.h"
#include "qoroprofile/qoro_profile.h"
#include "qorosetup/qoro_setup_struct.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

// Only the condition and the destination profile are checked here; the device profiles are passed
// on as they come, null or not. The magnification is narrowed from 64 to 32 bits, so it has to fit
// an int32_t.
void AddServiceSharpness(int64_t magnification10000, int32_t inputResolution,
                         int32_t outputResolution, CSetupCondition* condition, int32_t printWidth,
                         int32_t printHeight, CQoroProfile* inputProfile,
                         CQoroProfile* outputProfile, CQoroProfile* structureProfile) {
    if (!condition || !structureProfile) ThrowQoroError(kSetupNullArgument);
    const SharpnessChoice choice = ReadSharpnessChoice(*condition);
    AddSharpnessProfile(static_cast<int32_t>(magnification10000), inputResolution, outputResolution,
                        inputProfile, outputProfile, choice.mode, choice.level, printWidth,
                        printHeight, structureProfile, choice.autoFlag);
}

#if QORO_TAGFORGE_BUILD
// Calls the AddSharpnessProfile overload without resolutions or print size, so those arguments of
// GetProfile have no effect on this path.
void AddBuildSharpness(int64_t magnification10000, CSetupCondition* condition,
                       CQoroProfile* inputProfile, CQoroProfile* outputProfile,
                       CQoroProfile* structureProfile) {
    if (!condition || !structureProfile) ThrowQoroError(kSetupNullArgument);
    const SharpnessChoice choice = ReadSharpnessChoice(*condition);
    AddSharpnessProfile(static_cast<int32_t>(magnification10000), inputProfile, outputProfile,
                        choice.mode, choice.level, structureProfile, choice.autoFlag);
}
#endif

CReflectStruct::CReflectStruct(const char*, const char*) {}

#if QORO_TAGFORGE_BUILD
// One tagged device profile is enough for the first path, which returns before the set-up
// structure is looked at. A null structure is therefore accepted there, but raises an error on the
// path without the tag.
int CReflectStruct::GetProfile(int64_t magnification10000, int32_t inputResolution,
                               int32_t outputResolution, CSetupStruct* structure,
                               CSetupCondition* condition, CSetupImagePrm* image,
                               int32_t inputWidth, int32_t inputHeight, int32_t outputWidth,
                               int32_t outputHeight, CQoroProfile* inputProfile,
                               CQoroProfile* outputProfile, CQoroProfile* setupProfile,
                               CQoroProfile* structureProfile) {
    if (HasProfileTag(inputProfile, "SHRP") || HasProfileTag(outputProfile, "SHRP")) {
        AddBuildSharpness(magnification10000, condition, inputProfile, outputProfile,
                          structureProfile);
        return 0;
    }
    // A virtual call, so a derived class can supply its own mask while keeping the tag test.
    return BuildReflectUsmProfile(static_cast<int32_t>(magnification10000), inputResolution,
                                  outputResolution, structure, condition, image, inputWidth,
                                  inputHeight, outputWidth, outputHeight, setupProfile,
                                  structureProfile);
}
#else
// The output size is passed on as the print size, and the input size is ignored. Without the tag
// the result is still 0, the structure profile stays unchanged, and even a null condition goes
// unnoticed because nothing reads it.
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
#endif

// Copies the structure's data into a local block and lets the camera routine derive the mask from
// it. Of the sharpness choice only the mode and the auto flag count here; the level is not used.
int CReflectStruct::BuildReflectUsmProfile(int32_t magnification10000, int32_t dpmIn,
                                           int32_t dpmOut, CSetupStruct* structure,
                                           CSetupCondition* condition, CSetupImagePrm*, int32_t,
                                           int32_t, int32_t printWidth, int32_t printHeight,
                                           CQoroProfile*, CQoroProfile* structureProfile) {
    if (!structure || !condition || !structureProfile) ThrowQoroError(kSetupNullArgument);
    // The buffer must hold a full block, because GetData receives no size. The vector also
    // releases it when a later call throws.
    std::vector<uint8_t> block(CSetupStruct::kBlockSize);
    structure->GetData(block.data());
    const SharpnessChoice choice = ReadSharpnessChoice(*condition);
    const char* added = AddCameraUsmParam(magnification10000, dpmIn, dpmOut, block.data(),
                                          choice.mode, printWidth, printHeight, structureProfile);
    // The returned name identifies the new entry for SetNop; a null name means there is nothing to
    // mark. With auto flag 0 the mask stays in the profile but is inactive.
    if (added && choice.autoFlag == 0) structureProfile->SetNop(added, true);
    return 0;
}

// There is no return statement because the throw helper does not come back.
int CReflectStruct::UnnamedSlot() {
    ThrowQoroError(kSetupUnnamedSlot);
}

}  // namespace qoro
