/*
 * Allocates and frees the item area of a face-eye list; the count is set before the allocation and
 * the pointer cleared after the free, so a failed or released record reads as empty.
 */
#include "detection/iFcomFaceEyeList.h"

#include "support/detect_memory.h"

namespace irisweep {

FCOMError iFace_FCOM_InitFaceEyeList(SFCOMFaceEyeList* list) {
    if (!list) return kFcomFaceEyeInvalid;
    list->count = 0;
    list->items = static_cast<SFCOMFaceEye*>(DetectAlloc(kFaceEyeAreaBytes));
    return list->items ? kFcomSuccess : kFcomFaceEyeOutOfMemory;
}

FCOMError iFace_FCOM_ReleaseFaceEyeList(FcomInstance* instance, SFCOMFaceEyeList* list) {
    if (!instance || !list) return kFcomFaceEyeInvalid;
    DetectFree(list->items);
    list->items = nullptr;
    list->count = 0;
    return kFcomSuccess;
}

}  // namespace irisweep
