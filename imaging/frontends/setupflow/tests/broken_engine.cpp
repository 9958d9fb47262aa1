// An engine library that lacks ZyQORO_ST_ZyOffParameter, the last of the entries the set-up
// process library binds; the other 28 are there and do nothing.
// The entries take no arguments here: nothing calls them.
#define STUB(name)                                                 \
    extern "C" __attribute__((visibility("default"))) int name() { \
        return 0;                                                  \
    }
STUB(ZyQORO_F_CheckSupport)
STUB(ZyQORO_R_ResizeImage)
STUB(ZyQORO_R_RotateImage)
STUB(ZyQORO_R_FormatConversion)
STUB(ZyQORO_B_Rendering)
STUB(ZyQORO_B_CSConversion)
STUB(ZyQORO_B_FormatConversion)
STUB(ZyQORO_H_TAG_CreateHandle)
STUB(ZyQORO_H_TAG_GetDataSize)
STUB(ZyQORO_H_TAG_ExportData)
STUB(ZyQORO_H_TAG_DeleteHandle)
STUB(ZyQORO_H_TAG_GetTagProp)
STUB(ZyQORO_H_TAG_GetTagValue)
STUB(ZyQORO_H_IMG_GetDataSize)
STUB(ZyQORO_H_IMG_ExportData)
STUB(ZyQORO_H_IMG_GetImageSize)
STUB(ZyQORO_H_IMG_GetImagePtr)
STUB(ZyQORO_H_IMG_DeleteHandle)
STUB(ZyQORO_H_SUP_CreateHandle)
STUB(ZyQORO_H_SUP_SetProfile)
STUB(ZyQORO_H_SUP_AutoSetup)
STUB(ZyQORO_H_SUP_ManualSetup)
STUB(ZyQORO_H_SUP_DeleteHandle)
STUB(ZyQORO_H_PRF_CreateHandle)
STUB(ZyQORO_H_PRF_GetDataSize)
STUB(ZyQORO_H_PRF_ExportData)
STUB(ZyQORO_H_PRF_DeleteHandle)
STUB(ZyQORO_ST_DefaultParameter)
