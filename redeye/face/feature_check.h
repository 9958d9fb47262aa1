// The face feature check: for every face of a list, its normalised patch, the feature search in
// it, and the found points mapped back into the image and appended to the same list.
#pragma once

#include <cstdint>

#include "irisweep/irisweep_faces.h"

namespace irisweep {

constexpr std::int32_t kFeaturePatchSide = 200;
constexpr std::int32_t kFeaturePointCapacity = 1000;

// A point of a face's patch (patch pixels) moved to the image: (c - 100.5) / scale, turned by
// the patch angle, then trunc(v + 0.5 + centre) about the patch centre (cx, cy) in the image.
void MapPatchPointToImage(t_FaceInfo* point, double scale, double angle, std::int32_t centreX,
                          std::int32_t centreY);

// image: 8-bit, rows of width bytes. Checks the faces counted at entry (their points 1 and 2,
// tilt and number); appends their feature points up to capacity. The number of faces whose
// search failed, or 1 at once when a patch could not be cut.
std::int32_t CheckFaceFeatures(const std::uint8_t* image, std::int32_t width, std::int32_t height,
                               t_FaceInfo* faces, std::int32_t* count, std::int32_t capacity,
                               std::int32_t picks, std::int32_t secondPass);

// The red-eye rule tree's way in (capacity 40, picks 1, second pass 1): CheckFaceFeatures.
std::int32_t CallCheckFaceFeatures(const std::uint8_t* image, std::int32_t width,
                                   std::int32_t height, t_FaceInfo* faces, std::int32_t* count,
                                   std::int32_t capacity, std::int32_t picks,
                                   std::int32_t secondPass);

}  // namespace irisweep
