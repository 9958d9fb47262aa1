// The library's 48 export names, by family, and the 29 that the set-up process front end binds,
// in the order it looks them up.
#pragma once

#include <array>
#include <string_view>

namespace qoro::test {

// The families hold 7 B, 7 R, 3 F, 1 DEBUG, 7 TAG, 7 IMG, 5 PRF, 9 SUP and 2 ST names. The size in
// the type has to change together with the list: one name too many does not compile, but one too
// few does, and leaves an empty name at the end. The views point at string literals, so they stay
// valid for the whole run.
inline constexpr std::array<std::string_view, 48> kExportNames = {
    "ZyQORO_B_ResizeImage", "ZyQORO_B_RotateImage", "ZyQORO_B_FreeCropImage",
    "ZyQORO_B_Rendering", "ZyQORO_B_RenderingEx", "ZyQORO_B_CSConversion",
    "ZyQORO_B_FormatConversion", "ZyQORO_R_ResizeImage", "ZyQORO_R_RotateImage",
    "ZyQORO_R_FreeCropImage", "ZyQORO_R_Rendering", "ZyQORO_R_RenderingEx",
    "ZyQORO_R_CSConversion", "ZyQORO_R_FormatConversion", "ZyQORO_F_CheckSupport",
    "ZyQORO_F_ReadImage", "ZyQORO_F_ResizeImageFast", "ZyQORO_DEBUG_Write2Bmp",
    "ZyQORO_H_TAG_CreateHandle", "ZyQORO_H_TAG_GetDataSize", "ZyQORO_H_TAG_ExportData",
    "ZyQORO_H_TAG_ImportData", "ZyQORO_H_TAG_DeleteHandle", "ZyQORO_H_TAG_GetTagProp",
    "ZyQORO_H_TAG_GetTagValue", "ZyQORO_H_IMG_CreateHandle", "ZyQORO_H_IMG_GetDataSize",
    "ZyQORO_H_IMG_ExportData", "ZyQORO_H_IMG_ImportData", "ZyQORO_H_IMG_GetImageSize",
    "ZyQORO_H_IMG_GetImagePtr", "ZyQORO_H_IMG_DeleteHandle", "ZyQORO_H_PRF_CreateHandle",
    "ZyQORO_H_PRF_GetDataSize", "ZyQORO_H_PRF_ExportData", "ZyQORO_H_PRF_ImportData",
    "ZyQORO_H_PRF_DeleteHandle", "ZyQORO_H_SUP_CreateHandle", "ZyQORO_H_SUP_SetProfile",
    "ZyQORO_H_SUP_GetDataSize", "ZyQORO_H_SUP_ExportData", "ZyQORO_H_SUP_ImportData",
    "ZyQORO_H_SUP_AutoSetup", "ZyQORO_H_SUP_ManualSetup", "ZyQORO_H_SUP_RestoreParameter",
    "ZyQORO_H_SUP_DeleteHandle", "ZyQORO_ST_DefaultParameter", "ZyQORO_ST_ZyOffParameter",
};

// Each name here also stands in kExportNames, so a renamed export has to be changed in both. The
// order is part of the data and differs from the list above, with the SUP names ahead of the PRF
// names; sorting or regrouping it would lose the lookup order. As above, a missing entry would
// show up as an empty name.
inline constexpr std::array<std::string_view, 29> kSetupflowNames = {
    "ZyQORO_F_CheckSupport", "ZyQORO_R_ResizeImage", "ZyQORO_R_RotateImage",
    "ZyQORO_R_FormatConversion", "ZyQORO_B_Rendering", "ZyQORO_B_CSConversion",
    "ZyQORO_B_FormatConversion", "ZyQORO_H_TAG_CreateHandle", "ZyQORO_H_TAG_GetDataSize",
    "ZyQORO_H_TAG_ExportData", "ZyQORO_H_TAG_DeleteHandle", "ZyQORO_H_TAG_GetTagProp",
    "ZyQORO_H_TAG_GetTagValue", "ZyQORO_H_IMG_GetDataSize", "ZyQORO_H_IMG_ExportData",
    "ZyQORO_H_IMG_GetImageSize", "ZyQORO_H_IMG_GetImagePtr", "ZyQORO_H_IMG_DeleteHandle",
    "ZyQORO_H_SUP_CreateHandle", "ZyQORO_H_SUP_SetProfile", "ZyQORO_H_SUP_AutoSetup",
    "ZyQORO_H_SUP_ManualSetup", "ZyQORO_H_SUP_DeleteHandle", "ZyQORO_H_PRF_CreateHandle",
    "ZyQORO_H_PRF_GetDataSize", "ZyQORO_H_PRF_ExportData", "ZyQORO_H_PRF_DeleteHandle",
    "ZyQORO_ST_DefaultParameter", "ZyQORO_ST_ZyOffParameter",
};

}  // namespace qoro::test
