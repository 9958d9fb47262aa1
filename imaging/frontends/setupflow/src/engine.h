// The image engine Lumaforge as the library binds it: 29 entry points, all bound or none.
//
// The table is bound at load from the station's library folder (never the library search path)
// and freed at unload; the library holds one counted reference of its own, so freeing it never
// drops a reference that somebody else in the process took. Tests install a table of their own
// (a recording fake) in place of a bound library.
#pragma once

#include <string>

#include "qoroexport/lumaforge.h"

namespace setupflow {

struct EngineTable {
    decltype(&ZyQORO_F_CheckSupport) checkSupport = nullptr;
    decltype(&ZyQORO_R_ResizeImage) resizeRaw = nullptr;
    decltype(&ZyQORO_R_RotateImage) rotateRaw = nullptr;
    decltype(&ZyQORO_R_FormatConversion) rawToDib = nullptr;
    decltype(&ZyQORO_B_Rendering) rendering = nullptr;
    decltype(&ZyQORO_B_CSConversion) csConversion = nullptr;
    decltype(&ZyQORO_B_FormatConversion) dibToRaw = nullptr;
    decltype(&ZyQORO_H_TAG_CreateHandle) tagCreate = nullptr;
    decltype(&ZyQORO_H_TAG_GetDataSize) tagDataSize = nullptr;
    decltype(&ZyQORO_H_TAG_ExportData) tagExport = nullptr;
    decltype(&ZyQORO_H_TAG_DeleteHandle) tagDelete = nullptr;
    decltype(&ZyQORO_H_TAG_GetTagProp) tagProp = nullptr;
    decltype(&ZyQORO_H_TAG_GetTagValue) tagValue = nullptr;
    decltype(&ZyQORO_H_IMG_GetDataSize) imageDataSize = nullptr;
    decltype(&ZyQORO_H_IMG_ExportData) imageExport = nullptr;
    decltype(&ZyQORO_H_IMG_GetImageSize) imageSize = nullptr;
    decltype(&ZyQORO_H_IMG_GetImagePtr) imagePixels = nullptr;
    decltype(&ZyQORO_H_IMG_DeleteHandle) imageDelete = nullptr;
    decltype(&ZyQORO_H_SUP_CreateHandle) setupCreate = nullptr;
    decltype(&ZyQORO_H_SUP_SetProfile) setupSetProfile = nullptr;
    decltype(&ZyQORO_H_SUP_AutoSetup) autoSetup = nullptr;
    decltype(&ZyQORO_H_SUP_ManualSetup) manualSetup = nullptr;
    decltype(&ZyQORO_H_SUP_DeleteHandle) setupDelete = nullptr;
    decltype(&ZyQORO_H_PRF_CreateHandle) profileCreate = nullptr;
    decltype(&ZyQORO_H_PRF_GetDataSize) profileDataSize = nullptr;
    decltype(&ZyQORO_H_PRF_ExportData) profileExport = nullptr;
    decltype(&ZyQORO_H_PRF_DeleteHandle) profileDelete = nullptr;
    decltype(&ZyQORO_ST_DefaultParameter) defaultParameter = nullptr;
    decltype(&ZyQORO_ST_ZyOffParameter) offParameter = nullptr;
};

// The table in use (every entry null while no engine is bound or installed).
const EngineTable& Engine();

// Loads the engine library by name ("Lumaforge": the station's library folder) or by path and
// binds the 29 entries in their fixed order. 0, or 1001 when the library or one entry is missing
// (the library is then freed again and the table stays empty). An engine already bound is kept.
int BindEngine(const std::string& library);
// Frees the library's own reference to the engine and clears the table.
void UnbindEngine();
// Tests: the table to use in place of a bound library (no module is held).
void InstallEngine(const EngineTable& table);

}  // namespace setupflow
