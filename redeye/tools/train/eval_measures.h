// The arithmetic of the real-face evaluation: boxes and their overlap, the suppression of
// overlapping boxes a detector puts on one face from neighbouring crops, and the score threshold
// that leaves at most a given number of false boxes on face-free photos.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace irisweep::train {

// A detected or true face: corner (x, y), width and height in pixels of the picture, and the
// detector's score (larger is surer).
struct EvalBox {
    double x = 0, y = 0, width = 0, height = 0;
    double score = 0;
};

// Intersection over union of two boxes; 0 when either is empty.
double BoxIoU(const EvalBox& a, const EvalBox& b);

// Greedy suppression: boxes by descending score (ties in the given order), each kept unless it
// overlaps a kept one by more than `iou`. As the kept boxes of any score depend only on the boxes
// above them, raising a score threshold afterwards keeps what suppressing after the threshold
// would.
std::vector<EvalBox> SuppressOverlaps(std::vector<EvalBox> boxes, double iou);

// Boxes whose score is at least `threshold`.
std::int32_t CountAtLeast(std::span<const EvalBox> boxes, double threshold);

// The largest IoU with `truth` among the boxes scoring at least `threshold` (0 when none does).
double BestIoU(std::span<const EvalBox> boxes, const EvalBox& truth, double threshold);

// A face counts as found when a box scoring at least the threshold overlaps it this much.
inline constexpr double kFoundIoU = 0.3;

// The lowest threshold that leaves at most `allowed` of the false boxes' scores at or above it:
// minus infinity when there are no more than `allowed`, else just above the score that would be
// one too many (ties at that score all fall below it).
double ChooseThreshold(std::vector<double> falseScores, std::int32_t allowed);

// The false boxes the threshold allows on `photos` face-free photos: one per 20.
inline constexpr std::int32_t AllowedFalseBoxes(std::int32_t photos) {
    return photos / 20;
}

}  // namespace irisweep::train
