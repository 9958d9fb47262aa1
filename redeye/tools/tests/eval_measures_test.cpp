// The real-face evaluation's own arithmetic: overlaps, the suppression of a face's repeated
// boxes, the threshold that leaves the allowed false boxes, and the counting of found faces.
#include "train/eval_measures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "train/real_face_eval.h"

namespace irisweep::train {
namespace {

TEST(EvalMeasures, BoxIoUOfNamedPairs) {
    struct Case {
        const char* name;
        EvalBox a, b;
        double iou;
    };
    const Case cases[] = {
        {"the same box", {10, 10, 20, 20, 0}, {10, 10, 20, 20, 0}, 1.0},
        {"half shifted sideways", {0, 0, 20, 20, 0}, {10, 0, 20, 20, 0}, 200.0 / 600},
        {"a quarter inside", {0, 0, 20, 20, 0}, {5, 5, 10, 10, 0}, 0.25},
        {"touching edges", {0, 0, 10, 10, 0}, {10, 0, 10, 10, 0}, 0.0},
        {"apart", {0, 0, 10, 10, 0}, {50, 50, 10, 10, 0}, 0.0},
        {"an empty box", {0, 0, 0, 10, 0}, {0, 0, 10, 10, 0}, 0.0},
        // 50 px truth, a 40 px box centred on it: 1600 / 2500.
        {"smaller, centred", {0, 0, 50, 50, 0}, {5, 5, 40, 40, 0}, 0.64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(BoxIoU(c.a, c.b), c.iou, 1e-12);
        EXPECT_NEAR(BoxIoU(c.b, c.a), c.iou, 1e-12);
    }
}

TEST(EvalMeasures, SuppressionKeepsTheBestOfOverlapsAndCommutesWithAThreshold) {
    const std::vector<EvalBox> boxes = {{0, 0, 20, 20, 5},   {2, 0, 20, 20, 9},
                                        {40, 0, 20, 20, 3},  {41, 1, 20, 20, 7},
                                        {100, 0, 20, 20, 1}, {10, 0, 20, 20, 6}};
    const auto kept = SuppressOverlaps(boxes, 0.3);
    // 9 beats 5 (IoU 0.82); 6 overlaps 9 by 0.43, so goes; 7 beats 3; 1 stands alone.
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].score, 9);
    EXPECT_EQ(kept[1].score, 7);
    EXPECT_EQ(kept[2].score, 1);
    for (const double threshold : {0.0, 2.0, 5.5, 8.0, 10.0}) {
        std::vector<EvalBox> above;
        for (const EvalBox& b : boxes)
            if (b.score >= threshold) above.push_back(b);
        EXPECT_EQ(CountAtLeast(kept, threshold),
                  static_cast<std::int32_t>(SuppressOverlaps(above, 0.3).size()))
            << threshold;
    }
}

TEST(EvalMeasures, ThresholdLeavesAtMostTheAllowedFalseBoxes) {
    constexpr double kNone = -std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<double> falseScores;
        std::int32_t allowed;
        double above;  // the threshold is just above this (kNone: no threshold)
        std::int32_t left;
    };
    const Case cases[] = {
        {"no false boxes", {}, 1, kNone, 0},
        {"as many as allowed", {4}, 1, kNone, 1},
        {"one too many", {4, 9}, 1, 4, 1},
        {"none allowed", {4, 9, 2}, 0, 9, 0},
        {"a tie at the cut leaves fewer", {7, 5, 5, 1}, 2, 5, 1},
        {"a tie above the cut", {7, 7, 5}, 2, 5, 2},
        {"negative scores", {-3, -1, -2}, 1, -2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double t = ChooseThreshold(c.falseScores, c.allowed);
        if (std::isinf(c.above)) {
            EXPECT_EQ(t, kNone);
        } else {
            EXPECT_GT(t, c.above);
            EXPECT_EQ(t, std::nextafter(c.above, std::numeric_limits<double>::infinity()));
        }
        std::vector<EvalBox> boxes;
        for (const double s : c.falseScores) boxes.push_back({0, 0, 1, 1, s});
        EXPECT_EQ(CountAtLeast(boxes, t), c.left);
        EXPECT_LE(c.left, c.allowed);
    }
    EXPECT_EQ(AllowedFalseBoxes(20), 1);
    EXPECT_EQ(AllowedFalseBoxes(19), 0);
    EXPECT_EQ(AllowedFalseBoxes(40), 2);
}

// Two face tiles (50 and 75 px), a non-face tile, two photos and the portrait, with boxes: the
// counts at a threshold take only the boxes at or above it, and a face counts as found only by
// a box of IoU >= 0.3.
TEST(EvalMeasures, CountsAtAThresholdMatchFacesByOverlap) {
    EvalInputs inputs;
    EvalPicture tile50, tile75, blank, photo, portrait;
    tile50.faces = {{10, 10, 50, 50, 0}};
    tile50.faceSide = 50;
    tile75.faces = {{20, 20, 75, 75, 0}};
    tile75.faceSide = 75;
    portrait.faces = {kAstronautFace};
    inputs.faceTiles = {tile50, tile75};
    inputs.nonFaceTiles = {blank};
    inputs.photos = {photo, photo};
    inputs.portrait = portrait;
    EvalBoxes boxes;
    boxes.faceTiles = {// IoU 0.64 at score 3, and a box beside the face at score 8.
                       {{15, 15, 40, 40, 3}, {100, 100, 30, 30, 8}},
                       // IoU about 0.12 only.
                       {{60, 60, 75, 75, 9}}};
    boxes.nonFaceTiles = {{{0, 0, 30, 30, 2}}};
    boxes.photos = {{{0, 0, 30, 30, 6}, {50, 50, 30, 30, 1}}, {}};
    boxes.portrait = {{176, 88, 96, 96, 4}};
    struct Case {
        const char* name;
        double threshold;
        std::int32_t found, at50, at75, nonFaceTiles, falseBoxes, photos;
        double portraitIoU;
    };
    const Case cases[] = {
        {"every box", -std::numeric_limits<double>::infinity(), 1, 1, 0, 1, 2, 1, 1.0},
        {"above the non-face tile's box", 2.5, 1, 1, 0, 0, 1, 1, 1.0},
        {"above the found face's box", 5, 0, 0, 0, 0, 1, 1, 0.0},
        {"above every box", 10, 0, 0, 0, 0, 0, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EvalCounts n = CountAt(inputs, boxes, c.threshold);
        EXPECT_EQ(n.found, c.found);
        ASSERT_EQ(n.foundBySide.size(), 2u);
        EXPECT_EQ(n.foundBySide[0], c.at50);
        EXPECT_EQ(n.foundBySide[1], c.at75);
        EXPECT_EQ(n.nonFaceTilesWithBox, c.nonFaceTiles);
        EXPECT_EQ(n.falseBoxesOnPhotos, c.falseBoxes);
        EXPECT_EQ(n.photosWithBox, c.photos);
        EXPECT_DOUBLE_EQ(n.portraitIoU, c.portraitIoU);
    }
}

}  // namespace
}  // namespace irisweep::train
