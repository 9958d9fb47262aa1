// The two parameter presets of a device class. They run without the floating-point guard: they
// only store constants.
#include <cstring>

#include "qoro_export_frame.h"

using namespace qoro;

namespace {

// Both presets call this before they write, so a refused call leaves all three blocks unchanged.
// The null test has to come first, because the two after it read the class name.
int CheckPresetArguments(const char* deviceClass, const void* imagePrm, const void* userPrm,
                         const void* outputPrm) {
    if (!deviceClass || !imagePrm || !userPrm || !outputPrm) return ZYQORO_E_NULL;
    if (!*deviceClass) return ZYQORO_E_EMPTY;
    if (!QoroIsSetupClass(deviceClass)) return ZYQORO_E_CLASS;
    return 0;
}

}  // namespace

ZYQORO_API int ZyQORO_ST_DefaultParameter(const char* deviceClass, ZyQORO_ImagePrm* imagePrm,
                                          ZyQORO_UserPrm* userPrm, ZyQORO_OutputPrm* outputPrm) {
    if (int rc = CheckPresetArguments(deviceClass, imagePrm, userPrm, outputPrm)) return rc;
    *imagePrm = ZyQORO_ImagePrm{};
    imagePrm->autoFlag = 1;
    imagePrm->autoRate1 = 100;
    imagePrm->autoRate2 = 100;
    // Bytes 10-11 and 42-43 of the user block are the caller's: only the fields are written.
    auto* user = reinterpret_cast<uint8_t*>(userPrm);
    // The two calls clear bytes 0 to 9 and 12 to 41 (12 + 30 = 42); userSwitch then gets its value
    // by name.
    std::memset(user, 0, 10);
    std::memset(user + 12, 0, 30);
    userPrm->userSwitch = 1;
    *outputPrm = ZyQORO_OutputPrm{};
    outputPrm->scale = 1.0;
    outputPrm->outputMode = 1;
    // Scene-referred or not is decided by name alone: this class turns both switches back off and
    // selects correction kind 4, while the rates of 100 and the output block stay as set above.
    if (std::strcmp(deviceClass, "Scnrref") == 0) {
        imagePrm->autoFlag = 0;
        userPrm->correctionKind = 4;
        userPrm->userSwitch = 0;
    }
    return 0;
}

ZYQORO_API int ZyQORO_ST_ZyOffParameter(const char* deviceClass, ZyQORO_ImagePrm* imagePrm,
                                        ZyQORO_UserPrm* userPrm, ZyQORO_OutputPrm* outputPrm) {
    if (int rc = CheckPresetArguments(deviceClass, imagePrm, userPrm, outputPrm)) return rc;
    // Unlike the default preset, this one clears the user block completely, bytes 10-11 and 42-43
    // included, and gives the same values for both classes.
    std::memset(imagePrm, 0, sizeof *imagePrm);
    std::memset(userPrm, 0, sizeof *userPrm);
    std::memset(outputPrm, 0, sizeof *outputPrm);
    userPrm->correctionKind = 4;
    outputPrm->scale = 1.0;
    outputPrm->outputMode = 2;
    return 0;
}
