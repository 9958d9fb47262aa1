/*
 * Decides from the tags of the input and output profiles whether sharpening goes into the
 * structure profile, and leaves the work to a sharpness helper. The build switch picks that helper
 * at compile time, and the two variants differ in the tags they test and in the sizes they pass
 * on. The second builder adds nothing.
 */
#include "Srgb/srgb_struct.h"

#include "Dsc/dsc_struct.h"
#include "Scnrref/reflect_struct.h"

namespace qoro {

int CSrgbStruct::GetProfile(int64_t magnification10000, int32_t inputResolution,
                            int32_t outputResolution, CSetupStruct*, CSetupCondition* condition,
                            CSetupImagePrm*, int32_t, int32_t, int32_t outputWidth,
                            int32_t outputHeight, CQoroProfile* inputProfile,
                            CQoroProfile* outputProfile, CQoroProfile*,
                            CQoroProfile* structureProfile) {
#if QORO_TAGFORGE_BUILD
    (void)inputResolution, (void)outputResolution, (void)outputWidth, (void)outputHeight;
    // An input profile that carries only "V2bP" gets no sharpening in this variant.
    if (HasProfileTag(inputProfile, "SHRP") || HasProfileTag(outputProfile, "SHRP"))
        AddBuildSharpness(magnification10000, condition, inputProfile, outputProfile,
                          structureProfile);
#else
    if (HasProfileTag(inputProfile, "SHRP") || HasProfileTag(inputProfile, "V2bP") ||
        HasProfileTag(outputProfile, "SHRP"))
        AddServiceSharpness(magnification10000, inputResolution, outputResolution, condition,
                            outputWidth, outputHeight, inputProfile, outputProfile,
                            structureProfile);
#endif
    // The answer is 0 whether or not sharpness was added.
    return 0;
}

CQA7LMStruct::CQA7LMStruct(const char*, const char*) {}

int CQA7LMStruct::GetProfile(int64_t, int32_t, int32_t, CSetupStruct*, CSetupCondition*,
                             CSetupImagePrm*, int32_t, int32_t, int32_t, int32_t, CQoroProfile*,
                             CQoroProfile*, CQoroProfile*, CQoroProfile*) {
    return 0;
}

}  // namespace qoro
