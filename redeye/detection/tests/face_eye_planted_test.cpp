// The whole face-eye detection over the face library's own cascade, with a small model that
// fires only at a drawn pair of pupils, and the re-detection of its result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "detection/eye_redetection.h"
#include "detection/iFcomFaceEye.h"
#include "detection/iFcomFaceEyeList.h"
#include "detection/iFcomMaskImage.h"
#include "detection/iFcomMultiReso.h"
#include "detection_test_support.h"
#include "planted_face_model.h"
#include "redetect_test_support.h"

namespace irisweep {
namespace {

constexpr float kEyeY = 120, kLeftX = 104, kRightX = 152;
constexpr std::int32_t kSide = 256;

class PlantedFaceRun : public ::testing::Test {
  protected:
    void TearDown() override {
        iFace_FCOM_ReleaseFaceEyeList(&instance_, &faces_);
        iFace_FCOM_ReleaseImageSet(nullptr, &ySet_);
        iFace_FCOM_ReleaseImageSet(nullptr, &rgbSet_);
    }

    // Red pupils of radius 3 on skin at the given points, and both pyramids of the picture. At
    // that size the tests' redness cascade also finds a pupil again in the re-detection's crop
    // of the face.
    void Draw(std::vector<float> pupilXs) {
        for (const float x : pupilXs) picture_.Disc(x, kEyeY, 3, testing::kPupilRed);
        rgbSet_ = testing::PyramidOf(picture_, 5);
        ASSERT_NE(rgbSet_.images, nullptr);
        FcomImage planar = picture_.Planar(), y{};
        ASSERT_EQ(MakeYImage(&planar, &y), kFcomSuccess);
        ASSERT_EQ(CreateFcomImageSet(5, 2, 1.0f, &y, &ySet_), kFcomSuccess);
    }
    FCOMError Detect(const SFCOMEyeList& eyes) {
        return iFace_FCOM_DetectFaceEye(&instance_, &rgbSet_, &ySet_, &eyes, &faces_);
    }
    bool LevelZeroUnchanged() const {
        auto* const* planes = static_cast<std::uint8_t* const*>(rgbSet_.images[0].data);
        for (int c = 0; c < 3; ++c)
            if (!std::equal(picture_.planes[c].begin(), picture_.planes[c].end(), planes[c]))
                return false;
        return true;
    }

    testing::RedetectModels classifiers_;  // installed first: the face model keeps them
    testing::PlantedFaceModel faceModel_;
    testing::Picture picture_{kSide, kSide, testing::kSkin};
    testing::Reports reports_;
    FcomInstance instance_ = reports_.Instance();
    FcomImageSet rgbSet_{}, ySet_{};
    SFCOMFaceEyeList faces_{};
};

SFCOMRedEyeCandidate GivenEye(float x, float score) {
    return {x, kEyeY, 1.0f, score, 90, 0, 0};
}

TEST_F(PlantedFaceRun, FindsThePlantedFaceWithItsEyesAndNothingElse) {
    struct Case {
        const char* name;
        std::vector<float> pupils;
        std::vector<SFCOMRedEyeCandidate> eyes;
        std::int32_t faces;
        std::int32_t eyeKind;
    };
    const Case cases[] = {
        {"both pupils, a candidate on each",
         {kLeftX, kRightX},
         {GivenEye(kLeftX, 4.0f), GivenEye(kRightX, 3.9f)},
         1,
         kFaceEyeBoth},
        {"both pupils, a candidate on the left one",
         {kLeftX, kRightX},
         {GivenEye(kLeftX, 4.0f)},
         1,
         kFaceEyeSlot0},
        {"one pupil", {kLeftX}, {GivenEye(kLeftX, 4.0f), GivenEye(kRightX, 3.9f)}, 0, 0},
        {"bare skin", {}, {GivenEye(kLeftX, 4.0f), GivenEye(kRightX, 3.9f)}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        picture_ = testing::Picture(kSide, kSide, testing::kSkin);
        Draw(c.pupils);
        std::vector<SFCOMRedEyeCandidate> eyes = c.eyes;
        ASSERT_EQ(Detect({std::int32_t(eyes.size()), eyes.data()}), kFcomSuccess);
        ASSERT_EQ(faces_.count, c.faces);
        if (c.faces == 0) continue;
        const SFCOMFaceEye& f = faces_.items[0];
        EXPECT_EQ(getEyeKind(&f), c.eyeKind);
        EXPECT_EQ(f.profile, 0);
        EXPECT_EQ(f.angle, 0);
        EXPECT_EQ(f.detected, 1);
        EXPECT_FLOAT_EQ(f.score, testing::PlantedFaceModel::FaceScore());
        // The cascade's eyes lie 12 window pixels apart, the drawn ones 48 picture pixels: the
        // face comes from the scale near 1/4 of the series by picture size.
        EXPECT_NEAR(f.scale, 0.25f, 0.015f);
        EXPECT_FLOAT_EQ(f.right - f.left, 32 / f.scale);
        EXPECT_NEAR(f.expectedEyePos[1].x - f.expectedEyePos[0].x, 12 / f.scale, 1e-3f);
        EXPECT_NEAR(f.expectedEyePos[0].x, kLeftX, 6);
        EXPECT_NEAR(f.expectedEyePos[1].x, kRightX, 6);
        EXPECT_NEAR(f.expectedEyePos[0].y, kEyeY, 12);
        EXPECT_EQ(f.eyePos[0].x, kLeftX);
        EXPECT_EQ(f.eyePos[0].y, kEyeY);
        EXPECT_EQ(f.eyeScore[0], 4.0f);
        if (c.eyeKind == kFaceEyeBoth) {
            EXPECT_EQ(f.eyePos[1].x, kRightX);
            EXPECT_EQ(f.eyePos[1].y, kEyeY);
            EXPECT_EQ(f.eyeScore[1], 3.9f);
        }
        // Both pupils lie inside the face's box.
        EXPECT_LT(f.left, kLeftX);
        EXPECT_GT(f.right, kRightX);
        EXPECT_LT(f.top, kEyeY);
        EXPECT_GT(f.bottom, kEyeY);
    }
}

TEST_F(PlantedFaceRun, ReDetectionOverTheDetectedFaces) {
    for (const bool bothGiven : {true, false}) {
        SCOPED_TRACE(bothGiven ? "two-eyed face" : "one-eyed face");
        TearDown();
        picture_ = testing::Picture(kSide, kSide, testing::kSkin);
        Draw({kLeftX, kRightX});
        SFCOMRedEyeCandidate eyes[2] = {GivenEye(kLeftX, 4.0f), GivenEye(kRightX, 3.9f)};
        ASSERT_EQ(Detect({bothGiven ? 2 : 1, eyes}), kFcomSuccess);
        ASSERT_EQ(faces_.count, 1);
        const SFCOMFaceEye before = faces_.items[0];
        FcomImage source = picture_.Interleaved();
        reports_.texts.clear();
        ASSERT_EQ(iFace_FCOM_ReDetectRedEye(&instance_, &source, &rgbSet_, &faces_), kFcomSuccess);
        EXPECT_TRUE(reports_.texts.empty());
        EXPECT_TRUE(LevelZeroUnchanged());
        ASSERT_LE(faces_.count, 1);
        if (bothGiven) {
            // A face holding both eyes with strong scores is good as it is.
            ASSERT_EQ(faces_.count, 1);
            const SFCOMFaceEye& f = faces_.items[0];
            EXPECT_EQ(getEyeKind(&f), kFaceEyeBoth);
            for (int i = 0; i < 2; ++i) {
                EXPECT_EQ(f.eyePos[i].x, before.eyePos[i].x);
                EXPECT_EQ(f.eyePos[i].y, before.eyePos[i].y);
            }
            EXPECT_NEAR(f.left, before.left, 1e-3f);
            EXPECT_NEAR(f.scale, before.scale, 1e-5f);
        } else {
            ASSERT_EQ(faces_.count, 1);
            const SFCOMFaceEye& f = faces_.items[0];
            // The re-detection finds the pupil the candidate detection left out.
            EXPECT_EQ(getEyeKind(&f), kFaceEyeBoth);
            EXPECT_EQ(f.profile, 0);
            EXPECT_EQ(f.eyePos[0].x, kLeftX);
            EXPECT_EQ(f.eyePos[0].y, kEyeY);
            EXPECT_NEAR(f.eyePos[1].x, kRightX, 2);
            EXPECT_NEAR(f.eyePos[1].y, kEyeY, 2);
            EXPECT_GT(f.eyeScore[1], 0);
        }
    }
}

TEST_F(PlantedFaceRun, AFaceTurnedAQuarterComesFromATurnedWindow) {
    // The pupils one above the other, 48 pixels apart: only the window turned a quarter shows
    // them side by side. Which candidate is stronger does not change the face.
    constexpr float kX = 120, kUpper = 104, kLower = 152;
    for (const bool upperFirst : {true, false}) {
        SCOPED_TRACE(upperFirst ? "upper pupil strongest" : "lower pupil strongest");
        TearDown();
        picture_ = testing::Picture(kSide, kSide, testing::kSkin);
        picture_.Disc(kX, kUpper, 3, testing::kPupilRed);
        picture_.Disc(kX, kLower, 3, testing::kPupilRed);
        Draw({});
        SFCOMRedEyeCandidate eyes[2] = {{kX, upperFirst ? kUpper : kLower, 1.0f, 4.0f, 90, 0, 0},
                                        {kX, upperFirst ? kLower : kUpper, 1.0f, 3.9f, 90, 0, 0}};
        ASSERT_EQ(Detect({2, eyes}), kFcomSuccess);
        ASSERT_EQ(faces_.count, 1);
        const SFCOMFaceEye& f = faces_.items[0];
        EXPECT_EQ(f.angle, 270);
        EXPECT_EQ(f.profile, 0);
        EXPECT_EQ(getEyeKind(&f), kFaceEyeBoth);
        EXPECT_NEAR(f.scale, 0.25f, 0.015f);
        // The first eye is the lower pupil; the face lies to the right of its eyes.
        EXPECT_EQ(f.eyePos[0].y, kLower);
        EXPECT_EQ(f.eyePos[1].y, kUpper);
        EXPECT_NEAR(f.expectedEyePos[0].y, kLower, 6);
        EXPECT_NEAR(f.expectedEyePos[1].y, kUpper, 6);
        EXPECT_NEAR(f.expectedEyePos[0].y - f.expectedEyePos[1].y, 12 / f.scale, 1e-3f);
        EXPECT_NEAR(f.expectedEyePos[0].x, kX, 12);
        EXPECT_GT((f.left + f.right) / 2, kX);
    }
}

}  // namespace
}  // namespace irisweep
