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
// 5 x 5 neighbourhoods (none above the seeds' first row), all four stages again and the
// conversion's acceptance, over the directions of the tilt mode (as SetDirectionMask reads it). The
// faces accepted (positions in sixteenths of a pixel of the crop).
std::vector<FaceListItem> SetACropFaces(const std::vector<std::uint8_t>& crop,
                                        std::int32_t tiltMode = 0);

// The score the face-eye stage gives an item of set A's search: (5 score + 2 verification)
// over 30 for an upright face, over 27 for a turned head.
double SetAFaceScore(const FaceListItem& item);

// What the red-eye detection's face step takes from each face set on one colour picture, run as
// the removal runs it: the picture's red-eye candidates, then the face-eye passes around them.
// The faces are those of the face-eye list the step returns, each counted for the set whose
// search found it; the many a search adds on the way (every scale, turn and angle that fires)
// and the refinements merge or drop are not faces the step takes. On a face-free picture every
// face is a false one.
struct RoadFaces {
    std::int32_t candidates = 0;  // red-eye candidates the passes search around
    std::int32_t setB = 0;        // faces of the list found by the frontal scan (set B)
    std::int32_t setA = 0;        // faces of the list found by set A's searches and rechecks
};

// Watches the face-eye passes for as long as it lives, so that CountRoadFaces can tell which
// set each face came from; one at a time, made before the pictures are shared out over threads.
class RoadFaceWatch {
  public:
    RoadFaceWatch();
    ~RoadFaceWatch();
    RoadFaceWatch(const RoadFaceWatch&) = delete;
    RoadFaceWatch& operator=(const RoadFaceWatch&) = delete;
};

// The faces on an interleaved 8-bit RGB picture with the installed models (safe on several
// threads at once); a RoadFaceWatch must be alive. All zero when a step fails.
RoadFaces CountRoadFaces(const std::uint8_t* rgb, std::int32_t width, std::int32_t height);

}  // namespace irisweep::train
