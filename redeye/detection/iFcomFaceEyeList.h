// The face-eye list: the faces the red-eye detection finds around its candidates, each with the
// candidates on its eyes, in one fixed item area of 4,096 items (kFaceEyeAreaBytes).
//
// The list record belongs to its caller; the item area comes from the detection allocator and
// is freed only by iFace_FCOM_ReleaseFaceEyeList. Results are words of module 354.
#pragma once

#include "detection/fcom_records.h"

namespace irisweep {

// count 0 and a new item area. It does not free an area already there: release a list before
// initialising it again. kFcomFaceEyeInvalid for a null list (nothing changed);
// kFcomFaceEyeOutOfMemory with items null.
FCOMError iFace_FCOM_InitFaceEyeList(SFCOMFaceEyeList* list);
// Frees the area when present; items null and count 0. kFcomFaceEyeInvalid (nothing freed)
// when the instance or the list is null; the instance is not otherwise used.
FCOMError iFace_FCOM_ReleaseFaceEyeList(FcomInstance* instance, SFCOMFaceEyeList* list);

}  // namespace irisweep
