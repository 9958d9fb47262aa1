/*
 * Turns a detector's scored boxes into the evaluation's numbers. ChooseThreshold works out a
 * threshold from the false boxes' scores; CountAtLeast and BestIoU then apply a threshold with the
 * same "at least" comparison, so both agree on a score that equals it. BoxIoU is the one overlap
 * measure beneath SuppressOverlaps and BestIoU.
 */
#include "train/eval_measures.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace irisweep::train {

double BoxIoU(const EvalBox& a, const EvalBox& b) {
    if (a.width <= 0 || a.height <= 0 || b.width <= 0 || b.height <= 0) return 0;
    const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    if (w <= 0 || h <= 0) return 0;
    const double both = w * h;
    // Both areas are above 0 here, so the union is too. Two 10 x 10 boxes 5 apart in x share 50 of
    // 150, which gives 0.33.
    return both / (a.width * a.height + b.width * b.height - both);
}

std::vector<EvalBox> SuppressOverlaps(std::vector<EvalBox> boxes, double iou) {
    std::stable_sort(boxes.begin(), boxes.end(),
                     [](const EvalBox& a, const EvalBox& b) { return a.score > b.score; });
    std::vector<EvalBox> kept;
    for (const EvalBox& box : boxes)
        if (std::none_of(kept.begin(), kept.end(),
                         [&](const EvalBox& k) { return BoxIoU(k, box) > iou; }))
            kept.push_back(box);
    return kept;
}

std::int32_t CountAtLeast(std::span<const EvalBox> boxes, double threshold) {
    return static_cast<std::int32_t>(std::count_if(
        boxes.begin(), boxes.end(), [&](const EvalBox& b) { return b.score >= threshold; }));
}

double BestIoU(std::span<const EvalBox> boxes, const EvalBox& truth, double threshold) {
    double best = 0;
    for (const EvalBox& b : boxes)
        if (b.score >= threshold) best = std::max(best, BoxIoU(b, truth));
    return best;
}

double ChooseThreshold(std::vector<double> falseScores, std::int32_t allowed) {
    if (allowed < 0) allowed = 0;
    if (falseScores.size() <= static_cast<std::size_t>(allowed))
        return -std::numeric_limits<double>::infinity();
    std::sort(falseScores.begin(), falseScores.end(), std::greater<>());
    // Scores 9, 7, 7, 4 with one allowed: index 1 holds 7, and the next double above it leaves
    // just the 9.
    return std::nextafter(falseScores[static_cast<std::size_t>(allowed)],
                          std::numeric_limits<double>::infinity());
}

}  // namespace irisweep::train
