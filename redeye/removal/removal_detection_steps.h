// The detection steps the red-eye object runs, as one installable table: the defaults are the
// detection component's own (the re-detection of eyes inside the faces found included), tests
// put scripted steps in their place.
#pragma once

#include "detection/iFcomEyeMask.h"
#include "detection/iFcomFaceEye.h"
#include "detection/iFcomMultiReso.h"

namespace irisweep {

struct RemovalDetectionSteps {
    FCOMError (*createMultiResoImage)(FcomInstance* instance, const FcomImage* source,
                                      const FcomResizeInfo* resize, FcomImageSet* rgbSet,
                                      FcomImageSet* ySet);
    FCOMError (*detectRedEye)(FcomInstance* instance, const FcomImageSet* rgbSet,
                              const FcomImageSet* ySet, SFCOMEyeList* out);
    FCOMError (*detectFaceEye)(FcomInstance* instance, const FcomImageSet* rgbSet,
                               const FcomImageSet* ySet, const SFCOMEyeList* eyes,
                               SFCOMFaceEyeList* out);
    FCOMError (*reDetectRedEye)(FcomInstance* instance, const FcomImage* source,
                                FcomImageSet* rgbSet, SFCOMFaceEyeList* faces);
    FCOMError (*createMaskImage)(FcomInstance* instance, const FcomImage* source,
                                 const FcomImageSet* rgbSet, const SFCOMFaceEyeList* faces,
                                 SFCOMEyeMaskList* out);
    std::int32_t (*suppressCornerOfEye)(const FcomImage* image, SFCOMEyeMaskList* list);
};

RemovalDetectionSteps DefaultRemovalDetectionSteps();
// The steps in use; nullptr goes back to the defaults (the caller keeps its table alive).
const RemovalDetectionSteps& CurrentRemovalDetectionSteps();
void SetRemovalDetectionSteps(const RemovalDetectionSteps* steps);

}  // namespace irisweep
