// Face detector A, the red-eye detection's face model set: the resampling of a 32-bit detection
// image into a working image at an angle, scale and centre, the check of a detection image list,
// the direction masks and the model record. Its cascade routines are in face_cascade.h, the
// normalisation of its working planes in local_contrast.h.
#pragma once

#include <cstdint>

#include "face/face_cascade.h"
#include "support/detect_support.h"

namespace irisweep {

// Fills out's first plane (rows, columns and samples set by the caller) with the detection
// image resampled at angle (degrees), scale and centre (source coordinates); out's stride
// becomes columns x 4. 0; kFcomImageInvalid for a missing image or out, data order other than
// 1 or 2, data type other than 4 or 5, a stride that is not a multiple of 4 or does not hold a
// row, or a source under 2 x 2; kFcomDetectionOutOfMemory when the column tables of the scaling
// path cannot be had (out unchanged). Rows of the source are read at its stride.
FCOMError PrepareDetectionImage(const FCOMImage* image, Int32Image* out, std::int32_t angle,
                                float scale, float centreY, float centreX);

// 1 when the list may be searched: a count above 0 whose images all are single 32-bit planes
// (data type 4 or 5, colour code 7 or 8, a stride of at least 4 x width, data given), or a
// negative count; 0 for a missing list, a count of 0 or any other image.
std::int32_t CheckDetectionImageList(const FCOMImageList* list);

// Enable the first stage (unless the flag is 0) and the directions the rotation and the tilt
// mode keep; a disabled direction has its verification disabled too. The result counts the
// enabled directions. Rotation 0, 90, 180, 270 keeps the angles within 30 degrees (the Ex form:
// exactly that angle); any other rotation keeps every angle (the Ex form: 0, 90, 180, 270).
// Tilt mode 0 keeps tilt 0, 90 keeps 90 and -90, 45 keeps 45 and -45, any other all.
std::int32_t SetDirectionMask(FaceDetectorModel* model, std::int32_t firstStage,
                              std::int32_t rotation, std::int32_t tiltMode);
std::int32_t SetDirectionMaskEx(FaceDetectorModel* model, std::int32_t firstStage,
                                std::int32_t rotation, std::int32_t tiltMode);

// Fills the record from the library's model set A; without model data it has no directions.
void InitFaceDetectorModel(FaceDetectorModel* model);

// Whether an angle passes a rotation of the masks (shared by model set B).
bool KeepsAngle(std::int32_t angle, std::int32_t rotation);
bool KeepsAngleExactly(std::int32_t angle, std::int32_t rotation);

}  // namespace irisweep
