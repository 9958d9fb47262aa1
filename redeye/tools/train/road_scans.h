// The red-eye detection's two face scans over one grey crop of the size it cuts around a
// candidate, called as it calls them: the frontal scan (set B) and set A's window search.
#pragma once

#include <cstdint>
#include <vector>

#include "face/face_records.h"
#include "irisweep/irisweep_faces.h"

namespace irisweep::train {

// The red-eye detection's crops and search windows.
inline constexpr std::int32_t kRoadCrop = 58;

// The faces the frontal scan finds in a kRoadCrop x kRoadCrop crop (centres and half sides in
// pixels of the crop); none when the scan fails.
std::vector<t_FaceInfo> SetBCropFaces(const std::vector<std::uint8_t>& crop);

// Set A's search over a kRoadCrop x kRoadCrop crop as the red-eye detection runs it: the
// normalised three-level pyramid, seeds every four pixels, the first two stages, the survivors'
// 5 x 5 neighbourhoods, all four stages again and the conversion's acceptance, over the
// directions of the tilt mode (as SetDirectionMask reads it). The faces accepted (positions in
// sixteenths of a pixel of the crop).
std::vector<FaceListItem> SetACropFaces(const std::vector<std::uint8_t>& crop,
                                        std::int32_t tiltMode = 0);

// The score the face-eye stage gives an item of set A's search: (5 score + 2 verification)
// over 30 for an upright face, over 27 for a turned head.
double SetAFaceScore(const FaceListItem& item);

}  // namespace irisweep::train
