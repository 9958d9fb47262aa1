/*
 * Runs the feature check on a synthetic portrait with planted landmarks and looks at what it adds
 * to the face list. Faces go in and found points come out through the same array: points are
 * appended behind the faces and carry the number of the face they belong to. The fixture sets up
 * cascades and position maps before each test, and single tests then alter them or the faces to
 * provoke a full list, a failed cut or a failed search.
 */
#include "face/feature_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "face/tests/feature_patch_support.h"
#include "face/tests/feature_test_support.h"

namespace irisweep {
namespace {

using testing_support::InstalledFeatureModels;
using testing_support::InstalledPlaneResizer;
using testing_support::PlantLandmark;

// Classes 10, 12 and 14 fire on planted landmarks; every map is full, so every point is on its
// map and well supported.
class FeatureCheck : public testing::Test {
  protected:
    FeatureCheck() {
        // A threshold of 32767 with look-up values of -100 silences classes 10 to 27. The loop
        // covers 10, 12 and 14 too, so those are armed for the landmarks afterwards.
        for (int c = 10; c < 28; ++c) models_.frontal(c).SetRow(0, 32767, 32767, -100);
        for (int c : {10, 12, 14}) testing_support::FireOnLandmark(models_.frontal(c));
        for (int b = 10; b < 28; ++b)
            for (int a = 10; a < 28; ++a) std::fill_n(models_.FrontalMap(b, a), kMapBytes, 100);
        // Where each class may occur: 10 left of the centre line, 12 right of it, 14 below the
        // eyes.
        for (int row = 0; row < 100; ++row)
            for (int column = 0; column < 100; ++column) {
                // A map is 100 x 100 in row order, and 0 marks a place where the class may not
                // occur. Only the maps pairing a class with itself are cut, so each of the three
                // planted landmarks is left to one class.
                if (column >= 50) models_.FrontalMap(10, 10)[row * 100 + column] = 0;
                if (column < 50) models_.FrontalMap(12, 12)[row * 100 + column] = 0;
                if (row < 45) models_.FrontalMap(14, 14)[row * 100 + column] = 0;
            }
    }

    // Landmarks at the eyes (50, 100), (110, 100) and at the patch centre (81, 131).
    static std::vector<std::uint8_t> Portrait() {
        std::vector<std::uint8_t> image(240 * 240, 128);
        for (auto [x, y] : {std::pair{50, 100}, std::pair{110, 100}, std::pair{81, 131}})
            PlantLandmark(image, 240, x, y);
        return image;
    }
    // Only the two eye points, the tilt and the number are filled in; centre and half side stay 0.
    // The number is what ties the points found to their face.
    static t_FaceInfo Face(std::int32_t number, std::int16_t tilt = 0) {
        t_FaceInfo f{};
        f.point1X = 50;
        f.point1Y = 100;
        f.point2X = 110;
        f.point2Y = 100;
        f.tiltOrClass = tilt;
        f.number = number;
        return f;
    }

    // A new fixture is built for each test, so a test may change these tables without affecting
    // the next.
    InstalledFeatureModels models_;
    InstalledPlaneResizer resizer_;
};

TEST(FeaturePointMapping, PatchPointsMoveIntoTheImageAboutThePatchCentre) {
    struct Case {
        const char* name;
        std::int32_t x, y;
        double scale, angle;
        std::int32_t cx, cy;
        std::int32_t expectedX, expectedY;
    } const cases[] = {
        {"the patch centre", 100, 100, 1.0, 0.0, 81, 131, 81, 131},
        {"half scale, a quarter turn", 160, 100, 2.0, 90.0, 81, 131, 81, 161},
        {"truncated toward zero", 0, 0, 2.0, 0.0, 10, 10, -39, -39},
    };
    for (const Case& c : cases) {
        t_FaceInfo p{};
        p.centreX = c.x;
        p.centreY = c.y;
        MapPatchPointToImage(&p, c.scale, c.angle, c.cx, c.cy);
        EXPECT_EQ(p.centreX, c.expectedX) << c.name;
        EXPECT_EQ(p.centreY, c.expectedY) << c.name;
    }
}

TEST_F(FeatureCheck, AnEmptyListDoesNothing) {
    // With no faces the image is not needed, so a null pointer and a size of 0 must be accepted.
    std::int32_t count = 0;
    t_FaceInfo faces[1] = {};
    EXPECT_EQ(CheckFaceFeatures(nullptr, 0, 0, faces, &count, 1, 1, 1), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(FeatureCheck, AppendsThePointsMappedBackIntoTheImage) {
    const auto image = Portrait();
    std::vector<t_FaceInfo> faces(40);
    faces[0] = Face(3);
    std::int32_t count = 1;
    ASSERT_EQ(CallCheckFaceFeatures(image.data(), 240, 240, faces.data(), &count, 40, 1, 1), 0);
    // One face plus one point for each of the three armed classes.
    ASSERT_EQ(count, 4);
    const std::pair<int, int> expected[3] = {{50, 100}, {110, 100}, {81, 131}};
    for (int i = 1; i < count; ++i) {
        const t_FaceInfo& p = faces[i];
        // An unexpected class falls through to index 2 here and is then stopped by the assertion
        // below, before the index is used.
        const int k = p.tiltOrClass == 10 ? 0 : p.tiltOrClass == 12 ? 1 : 2;
        ASSERT_TRUE(p.tiltOrClass == 10 || p.tiltOrClass == 12 || p.tiltOrClass == 14);
        EXPECT_LE(std::abs(p.centreX - expected[k].first), 1) << p.tiltOrClass;
        EXPECT_LE(std::abs(p.centreY - expected[k].second), 1) << p.tiltOrClass;
        EXPECT_EQ(p.number, 3);
        EXPECT_EQ(p.point1X, 0);
        EXPECT_EQ(p.point2Y, 0);
        EXPECT_GT(p.further, 30);
        EXPECT_GT(p.score, 0);
    }
}

TEST_F(FeatureCheck, AFullListDropsAFacesPointsAndStillSucceeds) {
    const auto image = Portrait();
    // The face itself takes up the whole capacity of 1. Its points are dropped together with a
    // single message, and the result stays 0 because a lack of room does not count as a failed
    // face.
    t_FaceInfo faces[1] = {Face(1)};
    std::int32_t count = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(CheckFaceFeatures(image.data(), 240, 240, faces, &count, 1, 1, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error! in add_face_list\n");
    EXPECT_EQ(count, 1);
}

TEST_F(FeatureCheck, ACutThatFailsEndsTheCallKeepingEarlierPoints) {
    const auto image = Portrait();
    std::vector<t_FaceInfo> faces(40);
    faces[0] = Face(1);
    faces[1] = Face(2);
    faces[1].point2X = faces[1].point1X;  // both eyes on one pixel
    faces[1].point2Y = faces[1].point1Y;
    faces[2] = Face(3);
    std::int32_t count = 3;
    EXPECT_EQ(CheckFaceFeatures(image.data(), 240, 240, faces.data(), &count, 40, 1, 1), 1);
    // Three faces plus the three points of the first one. The second face ends the call, so the
    // third, though good, adds nothing.
    EXPECT_EQ(count, 6);
    for (int i = 3; i < count; ++i) EXPECT_EQ(faces[i].number, 1);
}

TEST_F(FeatureCheck, ATiltNinetyFaceYieldsNothingAndAFailedSearchIsCounted) {
    const auto image = Portrait();
    std::vector<t_FaceInfo> faces(40);
    faces[0] = Face(1, 90);
    std::int32_t count = 1;
    EXPECT_EQ(CheckFaceFeatures(image.data(), 240, 240, faces.data(), &count, 40, 1, 1), 0);
    EXPECT_EQ(count, 1);

    // Every window of class 10 passing fills the first pass: the face counts as failed.
    for (int f = 0; f < 7; ++f) models_.frontal(10).SetRow(f, -32768, -32768, 0);
    // The face at tilt 90 stays in slot 0 and again yields nothing without counting as failed, so
    // the result of 1 comes from this second face alone.
    faces[1] = Face(2);
    count = 2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(CheckFaceFeatures(image.data(), 240, 240, faces.data(), &count, 40, 1, 1), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(count, 2);
}

}  // namespace
}  // namespace irisweep
