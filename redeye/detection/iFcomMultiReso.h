// The detection instance, the multi-resolution images every detection step works on, and the
// resampling front ends for 8-bit images and planes.
//
// iFace_FCOM_CreateMultiResoImage turns an 8-bit RGB image (interleaved or planar) into a pyramid
// of planar RGB levels and, when asked, a pyramid of 32-bit luminance levels of the same sizes.
// Level 0 is the source scaled so that its short side is at most 900 and its long side at most
// 3000 pixels (scaled up when both are smaller); each further level halves the previous one with
// integer means, odd rows and columns dropped. A result needs at least five levels with the
// fifth of 3 x 3 pixels or more, else the plain result 30.
//
// Argument errors of the entry point are reported once through the instance's text callback
// (file name "iFcomMultiReso"); every failure leaves both sets empty and nothing allocated.
// Progress is (0, 100) on entry and (100, 100) on success. Nothing keeps state: instances and
// sets may be used on several threads as long as each is used by one at a time.
//
// Memory comes from the detection allocator (support/detect_memory.h); sets are freed with
// iFace_FCOM_ReleaseImageSet, images made by the internal steps with FreeFcomImageData. Byte
// counts are computed in size_t.
#pragma once

#include <cstdint>

#include "detection/fcom_records.h"

namespace irisweep {

// Copies the four callback fields into a new instance; a null callback becomes one that does
// nothing. 0; kFcomInstanceInvalid for a null pointer; kFcomInstanceOutOfMemory.
FCOMError iFace_FCOM_CreateInstance(const FcomInstance* callbacks, FcomInstance** handle);
// Frees *handle (null allowed) and clears it; kFcomInstanceInvalid when handle is null.
FCOMError iFace_FCOM_DeleteInstance(FcomInstance** handle);

// source: 3 channels, colour 1, order 1 or 3, 8-bit. resize: null for the default request.
// rgbSet must be given; ySet may be null.
FCOMError iFace_FCOM_CreateMultiResoImage(FcomInstance* instance, const FcomImage* source,
                                          const FcomResizeInfo* resize, FcomImageSet* rgbSet,
                                          FcomImageSet* ySet);
// Frees every level and the set's block, clears scales and images (count keeps its value).
// Always 0; a null set or an already empty one frees nothing.
FCOMError iFace_FCOM_ReleaseImageSet(FcomInstance* instance, FcomImageSet* set);

// Resizes an 8-bit image by scale into a new planar image (order 3, stride = width) that owns
// a plane block and a plane-pointer array. Resampler codes come back as 0x1600000 + the mapped
// id (MapResizerError). Failures are reported under "_ResizeQOROUcharImage", the front end's
// name with the leading underscore that C++ reserves and the code therefore leaves out.
FCOMError ResizeQOROUcharImage(const FcomImage* source, float scale, FcomImage* result);
// Resizes one 8-bit plane (rows of width bytes) towards the target size; on success *out is a
// new plane of *targetWidth x *targetHeight bytes (free it with DetectFree) and the result is 0;
// any failure gives 1 and *out null.
std::int32_t ResizeUcharPlane(const std::uint8_t* plane, std::int32_t width, std::int32_t height,
                              std::int32_t* targetWidth, std::int32_t* targetHeight,
                              std::uint8_t** out);

struct PlaneResizer;  // face/face_patch.h
// ResizeUcharPlane with DetectFree, the resizer the face library's patch cut (and so the peak
// rule stage's eye-corner check) needs: the shared library installs it; programs made of the
// objects install it themselves with SetFacePatchResizer.
const PlaneResizer& DetectionPlaneResizer();

// The steps of the pyramid.

// The default request's level count for a source's short and long side.
std::int32_t DefaultPyramidLevels(std::int32_t shortSide, std::int32_t longSide);
// The level-0 scale of a valid source: min(900 / short side, 3000 / long side) in float.
FCOMError CalculateResizeScale(const FcomImage* source, float* scale);
FCOMError makeMultiResolution(FcomInstance* instance, float scale, const FcomResizeInfo* request,
                              FcomImage* level0, FcomImageSet* rgbSet, FcomImageSet* ySet);
// The luminance of a planar 8-bit RGB image, one uint32 plane.
FCOMError MakeYImage(const FcomImage* source, FcomImage* y);
// Makes the set's block and its levels; level 0 takes the data of *level0 over (it becomes
// null; on failure it is handed back and the set stays empty).
FCOMError CreateFcomImageSet(std::int32_t levels, std::int32_t step, float scale, FcomImage* level0,
                             FcomImageSet* set);
void FillLevelScales(std::int32_t levels, std::int32_t step, float scale, float* scales);
// Reduces source by factor into target: factor 1 hands the data over (source's becomes null),
// 2 halves, others take n x n truncated means. Data types 1 and 4 only.
FCOMError ReduceFcomImage(std::int32_t factor, FcomImage* source, FcomImage* target);
void HalveUchar(const std::uint8_t* source, std::int32_t width, std::int32_t height,
                std::uint8_t* target);
void HalveUint(const std::uint32_t* source, std::int32_t width, std::int32_t height,
               std::uint32_t* target);
void AverageBlocksUchar(const std::uint8_t* source, std::int32_t width, std::int32_t height,
                        std::int32_t n, std::uint8_t* target);
void AverageBlocksUint(const std::uint32_t* source, std::int32_t width, std::int32_t height,
                       std::int32_t n, std::uint32_t* target);
// The resampler's code as the component's error id.
std::uint32_t MapResizerError(std::uint32_t code);
// The resize filter kind of a scale: 1 from 0.917, 2 from 0.771, 3 from 0.648, 4 from 0.545,
// 5 from 0.5, else 7.
std::int32_t ResizeFilterKind(float scale);
std::int32_t ResizeFilterKind(double scale);

// Frees the data of an image the component made (planar: the plane block, then the pointer
// array) and clears the data pointer; an image without data is left as it is.
void FreeFcomImageData(FcomImage* image);

}  // namespace irisweep
