#include "face/face_finding.h"

#include <gtest/gtest.h>

#include <vector>

#include "face/face_detector.h"
#include "face_test_models.h"
#include "kernel/ops/kernel_memory.h"

namespace qoro {
namespace {

using face_test::DrawPattern;
using face_test::PatternModels;
using face_test::Plane;
using face_test::ToRgb;

FaceRectList UntouchedFaces() {
    FaceRectList faces{};
    for (FaceRect& f : faces.entry) f = {-7, -7, -7, -7, -7};
    faces.count = 99;
    return faces;
}

// FindFaces over a gray picture without a mask.
std::int32_t FindIn(const Plane& plane, const std::uint8_t* order, FaceRectList* faces,
                    std::int32_t target = 416) {
    const std::vector<std::uint8_t> rgb = ToRgb(plane);
    return FindFaces(rgb.data(), plane.width, plane.height, target, order, nullptr, 0, 0, faces);
}

TEST(FindFaces, ReportsThePlantedPatternWithItsCentreSizeAndHeadOffset) {
    const PatternModels models;
    Plane plane(416, 416);
    DrawPattern(plane, 96, 96, 0);
    FaceRectList faces = UntouchedFaces();
    ASSERT_EQ(FindIn(plane, CameraDetectorOrder().data(), &faces), 0);
    ASSERT_EQ(faces.count, 1);
    // Window centre (112, 112); a 20-pixel face; the centre moved 20 / 6 towards the head.
    EXPECT_EQ(faces.entry[0].centreX, 112);
    EXPECT_EQ(faces.entry[0].centreY, 112 - 3);
    EXPECT_EQ(faces.entry[0].width, 20);
    EXPECT_EQ(faces.entry[0].height, 20);
    EXPECT_GT(faces.entry[0].score, 0);
    EXPECT_EQ(faces.entry[1].centreX, -7);  // entries past the count are left alone
}

}  // namespace
}  // namespace qoro
