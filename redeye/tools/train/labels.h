// The labels file of a site's own photographs, for training on labelled faces
// (qel-train-detectors --positives DIR --labels FILE).
//
// Text, one face a line; '#' starts a comment that runs to the end of the line, blank lines are
// skipped. A face line is whitespace-separated fields:
//
//   PICTURE BOX_X BOX_Y BOX_WIDTH BOX_HEIGHT RIGHT_EYE_X RIGHT_EYE_Y LEFT_EYE_X LEFT_EYE_Y
//           [CLASS:X,Y ...]
//
// PICTURE is the photograph's path relative to DIR ('/' between folders; no empty, "." or ".."
// part, no leading '/', no control characters), so that a labels file can name nothing outside
// DIR. The box is the face's square or rectangle in pixels (corner, then width and height, both
// above 0); the eyes are the pupil centres, the face's own right eye (on the left of a frontal
// picture) first. Each optional CLASS:X,Y is a landmark of a feature class (0 to 63, each class
// at most once a face). Numbers are decimal (a fraction allowed), 0 to 65,535. Several lines
// may name one picture.
//
// Lines are at most 4,096 bytes; a file of more than 1,000,000 faces is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace irisweep::train {

struct LabelPoint {
    double x, y;
};

struct LabelLandmark {
    std::int32_t featureClass;
    LabelPoint point;
};

struct LabelledFace {
    std::string picture;
    double boxX, boxY, boxWidth, boxHeight;
    LabelPoint rightEye, leftEye;
    std::vector<LabelLandmark> landmarks;
};

constexpr std::size_t kMaxLabelLine = 4096;
constexpr std::size_t kMaxLabelledFaces = 1000000;
constexpr std::int32_t kMaxLandmarkClass = 63;

// The faces of a labels text; false with "line N: reason" in *error at the first fault.
bool ParseLabels(std::string_view text, std::vector<LabelledFace>* faces, std::string* error);

}  // namespace irisweep::train
