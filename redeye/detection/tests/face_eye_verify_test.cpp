/*
 * Checks the code that cuts patches around eyes and the code that keeps, moves or rejects a face's
 * eyes by looking at such patches. The patch tests recompute each sample with slow reference
 * functions and demand exact equality, because the rounding steps are part of the contract. The
 * verification tests draw one red pupil on skin, place eyes on it or away from it, and read the
 * outcome from the face list, which shrinks when a face loses its last eye. Allocation counts
 * stand in for the amount of work done: they show whether patches were cut and whether an eye was
 * tried again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "detection/eye_redetection.h"
#include "detection_test_support.h"
#include "redetect_test_support.h"
#include "support/detect_memory.h"

namespace irisweep {
namespace {

using testing::Picture;

// The plane resamplers against a direct evaluation of the same fixed-point rules, every
// sample clamped on its own.
std::uint8_t ScaledReference(const Picture& p, int c, float zoom, float cx, float cy, int outW,
                             int outH, int i, int j) {
    // Maps a patch index to a source sample and a weight in 256ths for the sample after it. With
    // 31 samples and zoom 2, index 0 lies 15 / 2 = 7.5 pixels before the centre. Truncation turns
    // -0.3 into zero, so the test for a negative fraction catches positions just before the plane.
    // Before the plane the result is index 0 with full weight on the next sample, so index 1 is
    // what gets read.
    const auto tap = [&](float centre, int index, int count, int size, int* at, int* fraction) {
        const float pos = centre + (float(index) - float(count - 1) / 2) / zoom;
        const float whole = std::trunc(pos);
        const float f = std::round((pos - whole) * 256);
        if (whole < 0 || f < 0) {
            *at = 0;
            *fraction = 256;
        } else if (whole >= float(size)) {
            *at = size - 1;
            *fraction = 256;
        } else {
            *at = int(whole);
            *fraction = int(f);
        }
    };
    int x = 0, fx = 0, y = 0, fy = 0;
    tap(cx, i, outW, p.width, &x, &fx);
    tap(cy, j, outH, p.height, &y, &fy);
    const auto px = [&](int xx, int yy) {
        return int(p.planes[c][std::size_t(yy) * std::size_t(p.width) + std::size_t(xx)]);
    };
    // The neighbour stops at the last column and row, so a full weight there still reads the edge
    // sample.
    const int x1 = x + 1 < p.width ? x + 1 : x, y1 = y + 1 < p.height ? y + 1 : y;
    // Each blend drops its fraction before the next one starts. Blending in both directions at
    // once, or vertically first, could differ by one and break the exact comparison.
    const int a = (px(x, y) * (256 - fx) + px(x1, y) * fx) >> 8;
    const int b = (px(x, y1) * (256 - fx) + px(x1, y1) * fx) >> 8;
    return std::uint8_t((a * (256 - fy) + b * fy) >> 8);
}

std::uint8_t RotatedReference(const Picture& p, int c, float angle, float zoom, float cx, float cy,
                              int outW, int outH, int i, int j) {
    const float rad = angle * (3.141592f / 180.0f);
    // The steps are counted in 4096ths of a pixel but rounded to 64ths first. For 30 degrees at
    // zoom 1, 0.866 * 64 rounds to 55, which gives a step of 3520.
    const long long sc = std::llround(double(std::cos(rad) / zoom) * 64) * 64;
    const long long ss = std::llround(double(std::sin(rad) / zoom) * 64) * 64;
    const double hw = (outW - 1) / 2.0, hh = (outH - 1) / 2.0;
    // The origin is chosen so that the middle of the patch falls on (cx, cy). It is rounded once;
    // after that each sample is reached by whole-number steps, so no further rounding error builds
    // up.
    const long long x0 =
        std::llround((cx - hw * double(sc) / 4096 + hh * double(ss) / 4096) * 4096);
    const long long y0 =
        std::llround((cy - hw * double(ss) / 4096 - hh * double(sc) / 4096) * 4096);
    const long long px = x0 + i * sc - j * ss, py = y0 + i * ss + j * sc;
    // Outside the plane the edge sample is held with weight 0, so a position left of the plane
    // reads column 0. This differs from the scaled rule, which reads column 1 there. The shift
    // rounds negative positions down, so -0.3 already counts as outside.
    const auto hold = [](long long pos, int size, int* at, int* w) {
        const long long whole = pos >> 12;
        *at = whole < 0 ? 0 : whole >= size - 1 ? size - 1 : int(whole);
        *w = whole < 0 || whole >= size - 1 ? 0 : int(pos & 4095);
    };
    int x = 0, fx = 0, y = 0, fy = 0;
    hold(px, p.width, &x, &fx);
    hold(py, p.height, &y, &fy);
    const auto v = [&](int xx, int yy) {
        return int(p.planes[c][std::size_t(yy) * std::size_t(p.width) + std::size_t(xx)]);
    };
    const int x1 = x + 1 < p.width ? x + 1 : x, y1 = y + 1 < p.height ? y + 1 : y;
    const int a = (v(x, y) * (4096 - fx) + v(x1, y) * fx) >> 12;
    const int b = (v(x, y1) * (4096 - fx) + v(x1, y1) * fx) >> 12;
    return std::uint8_t((a * (4096 - fy) + b * fy) >> 12);
}

TEST(EyePatches, BothResamplersFollowTheirFixedPointRulesInsideAndOverTheEdges) {
    // Each plane gets its own pattern, so swapped planes or swapped axes show up. The third one
    // wraps past 255, which gives sharp jumps that expose small weight errors.
    Picture picture(40, 30, testing::kSkin);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            picture.Set(x, y, {std::uint8_t(x * 6), std::uint8_t(y * 8), std::uint8_t(x * y)});
    FcomImage level0 = picture.Planar();
    struct Case {
        const char* name;
        float angle, zoom, cx, cy;
    };
    // The centres are picked to cross the borders. At zoom 2 and cx -3.4 the columns run from
    // -10.9 to 4.1, while the last case lies wholly outside and reads only the bottom left corner.
    const Case cases[] = {
        {"scaled inside", 0, 1.7f, 20.3f, 14.6f},
        {"scaled over every edge", 0, 0.6f, 3.2f, 27.5f},
        {"scaled left of the plane", 0, 2.0f, -3.4f, 10},
        {"rotated inside", 30, 2.2f, 20.3f, 14.6f},
        {"rotated over the edges", 30, 0.7f, 2.5f, 28.0f},
        {"rotated far outside", 30, 1.0f, -50, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FcomImage* patch = nullptr;
        // The vertical centre is passed before the horizontal one, the reverse of the order in the
        // cases.
        ASSERT_EQ(extractEyePatch(&level0, c.angle, c.zoom, c.cy, c.cx, 31, 31, &patch),
                  kFcomSuccess);
        EXPECT_EQ(patch->width, 31);
        EXPECT_EQ(patch->stride, 31);
        EXPECT_EQ(patch->dataOrder, kFcomOrderRgbPlanes);
        auto* const* planes = static_cast<std::uint8_t* const*>(patch->data);
        // Differences are counted over all 2883 samples, so a broken rule gives one failure and
        // not thousands.
        int differing = 0;
        for (int ch = 0; ch < 3; ++ch)
            for (int j = 0; j < 31; ++j)
                for (int i = 0; i < 31; ++i) {
                    const std::uint8_t expected =
                        c.angle == 0
                            ? ScaledReference(picture, ch, c.zoom, c.cx, c.cy, 31, 31, i, j)
                            : RotatedReference(picture, ch, c.angle, c.zoom, c.cx, c.cy, 31, 31, i,
                                               j);
                    differing += planes[ch][j * 31 + i] != expected;
                }
        EXPECT_EQ(differing, 0);
        ReleaseEyePatch(patch);
    }
    FcomImage* patch = nullptr;
    EXPECT_EQ(extractEyePatch(&level0, 0, 1, 10, 10, -1, 31, &patch), kFcomMaskInvalid);
    EXPECT_EQ(extractEyePatch(&level0, 0, 1, 10, 10, 31, 31, nullptr), kFcomMaskInvalid);
    EXPECT_EQ(sampleImagePatch(nullptr, 0, 1, 10, 10, 31, 31, &level0), kFcomMaskMissingRecord);
    // The second request is made to fail. The setting must go back to 0 afterwards, or it could
    // hit later allocations.
    DetectFailAllocationAfter(2);
    EXPECT_EQ(extractEyePatch(&level0, 0, 1, 10, 10, 31, 31, &patch), kFcomMaskOutOfMemory);
    DetectFailAllocationAfter(0);
    EXPECT_EQ(patch, nullptr);
}

TEST(EyePatches, RollsAboveAHalfTurnCountBackwards) {
    // A half turn itself stays positive; from 181 on, 360 is taken off, so 270 becomes -90.
    const std::pair<std::int32_t, float> cases[] = {{0, 0},      {30, 30},   {180, 180},
                                                    {181, -179}, {270, -90}, {330, -30}};
    for (const auto& [roll, angle] : cases) EXPECT_EQ(PatchAngleOfRoll(roll), angle) << roll;
}

class EyeVerification : public ::testing::Test {
  protected:
    void SetUp() override { iFace_FCOM_FPTPControlSetData(nullptr, 10, 10, 4, 1, 1.0f, 1.0f); }
    void TearDown() override {
        // Every Load adds one set of classifiers, and all of them are freed here, whatever the
        // test's outcome.
        for (auto& c : loaded_) testing::RedetectModels::Free(c);
    }

    // Skin with a red pupil of radius 3 at (60, 50).
    Picture picture_ = [] {
        Picture p(120, 100, testing::kSkin);
        p.Disc(60, 50, 3, testing::kPupilRed);
        return p;
    }();
    testing::RedetectModels models_;
    std::vector<testing::LoadedClassifiers> loaded_;

    // The returned reference holds only until the next Load, since a growing vector may move its
    // elements.
    testing::LoadedClassifiers& Load() { return loaded_.emplace_back(models_.Load()); }
    FCOMError Verify(testing::FaceList& faces, std::int32_t mode) {
        FcomImage level0 = picture_.Planar();
        testing::LoadedClassifiers& c = Load();
        // The address of the list head is passed so that the first face can be removed too.
        return verifyFaceEyes(&level0, &faces.first, c.eye, &c.cascade, mode);
    }
};

TEST_F(EyeVerification, StrongEyesNearTheirPlaceNeedNoPatchUnlessFlagged) {
    // Eye 0 on plain skin, where every patch look fails: only the quick accept keeps it. The
    // limit is 3 / scale = 12 pixels from the expected point.
    struct Case {
        const char* name;
        float score, offset;  // distance from the expected point
        std::int32_t patchOnly;
        bool kept, looked;  // looked: patches were cut
    };
    // The retry gains two pixels: 14.1 becomes 12.1 and is still beyond the limit of 12, while
    // 13.9 becomes 11.9 and passes. A score of 3.0 is accepted even at 40 pixels, but 1.89 goes to
    // the patches even at distance 0.
    const Case cases[] = {
        {"score 2.0 within reach", 2.0f, 11.9f, 0, true, false},
        {"score 2.0 too far, also when tried two pixels closer", 2.0f, 14.1f, 0, false, true},
        {"score 2.0 brought within reach by the retry", 2.0f, 13.9f, 0, true, true},
        {"score 3.0 far away", 3.0f, 40, 0, true, false},
        {"score 1.89", 1.89f, 0, 0, false, true},
        {"flagged for the patches", 2.0f, 0, 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FaceList faces({testing::FaceItem(30, 20, c.score, 0.25f, c.offset)});
        faces.first->patchOnly[0] = c.patchOnly;
        faces.first->eyeKind = kFaceEyeSlot0;
        const long before = DetectAllocationCount();
        ASSERT_EQ(Verify(faces, kEyeVerifyMovePoints), kFcomSuccess);
        EXPECT_EQ(faces.Count(), c.kept ? 1 : 0);
        // The count also covers whatever loading the classifiers requests. It stays at 40 or below
        // without patches, while a single look at an eye takes about 200.
        EXPECT_EQ(DetectAllocationCount() - before > 40, c.looked);
        if (c.kept) {
            EXPECT_EQ(faces.first->eyeChecked[0], 1);
            EXPECT_EQ(faces.first->eyeX[0], 30 + c.offset);  // a retry's shift is undone
        }
    }
}

TEST_F(EyeVerification, ARejectedEyeLeavesItsPartnerOrTakesItsFace) {
    struct Case {
        const char* name;
        float score0, score1;
        std::int32_t kind;
        std::int32_t kindAfter;  // -2: the face is gone
        bool retried;
    };
    // Whether a failed eye is tried again depends on the score sum for two eyes (0.3 + 2.0 reaches
    // 2.3) and on the eye's own score for one (1.5). On plain skin the retry fails as well, so
    // both rows of a pair end alike and only the work differs.
    const Case cases[] = {
        {"two eyes, the first fails: sum 2.29", 0.29f, 2.0f, kFaceEyeBoth, kFaceEyeSlot1, false},
        {"two eyes, the first fails: sum 2.3, tried again", 0.3f, 2.0f, kFaceEyeBoth, kFaceEyeSlot1,
         true},
        {"one eye below 1.5", 1.49f, 0, kFaceEyeSlot0, -2, false},
        {"one eye of 1.5, tried again", 1.5f, 0, kFaceEyeSlot0, -2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second eye sits on the expected point with a quick-accept score; the first on
        // plain skin.
        SFCOMFaceEye item = testing::FaceItem(30, 20, c.score0, 0.25f, 0);
        item.eyeScore[1] = c.score1;
        testing::FaceList faces({item});
        faces.first->eyeKind = c.kind;
        const long before = DetectAllocationCount();
        ASSERT_EQ(Verify(faces, kEyeVerifyMovePoints), kFcomSuccess);
        const long used = DetectAllocationCount() - before;
        if (c.kindAfter == -2) {
            EXPECT_EQ(faces.Count(), 0);
        } else {
            ASSERT_EQ(faces.Count(), 1);
            EXPECT_EQ(faces.first->eyeKind, c.kindAfter);
            EXPECT_EQ(faces.first->eyeScore[1], c.score1);
        }
        // Ten patches for one look at the eye (about 200 requests); 25 more looks when it is
        // tried again.
        constexpr long kOneLook = 200;
        // A retried eye takes 26 looks, about 5200 requests, well above the bound of 4000. One
        // look stays well below 400.
        if (c.retried)
            EXPECT_GT(used, 20 * kOneLook);
        else
            EXPECT_LT(used, 2 * kOneLook);
    }
}

TEST_F(EyeVerification, AcceptedEyesMoveOnlyInModeOneAndBelow228) {
    struct Case {
        const char* name;
        std::int32_t mode;
        float score;
        bool moves;
    };
    const Case cases[] = {
        {"mode 0 keeps the point", kEyeVerifyKeepPoints, 1.0f, false},
        {"mode 1 moves a weak eye", kEyeVerifyMovePoints, 1.0f, true},
        {"mode 1 keeps a score of 2.28", kEyeVerifyMovePoints, 2.28f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The eye point one pixel left of the pupil, the expected point on it.
        SFCOMFaceEye item = testing::FaceItem(59, 50, c.score, 0.1f, 0);
        item.eyePos[0].x = 59;
        item.expectedEyePos[0] = {60, 50};
        item.eyeScale[0] = 1.0f;
        testing::FaceList faces({item});
        faces.first->eyeKind = kFaceEyeSlot0;
        // The flag forces the patch look even at 2.28, a score that could otherwise be accepted
        // without one. The unmoved point in that case therefore comes from the score limit on
        // moving.
        faces.first->patchOnly[0] = 1;
        ASSERT_EQ(Verify(faces, c.mode), kFcomSuccess);
        ASSERT_EQ(faces.Count(), 1);
        EXPECT_EQ(faces.first->eyeY[0] != 50 || faces.first->eyeX[0] != 59, c.moves);
        if (c.moves) {
            EXPECT_GT(faces.first->eyeX[0], 59.2f);
            EXPECT_LT(faces.first->eyeX[0], 61.0f);
        }
    }
}

TEST_F(EyeVerification, AZeroScoreSumLeavesItsCentreOut) {
    // Hits or detections that all score 0 once divided by their sum and moved the eye to NaN.
    for (const std::int32_t kind : {3, 2}) {
        SCOPED_TRACE(kind);
        // Set before Verify, which loads the classifiers anew. Only one kind scores 0 per round,
        // so the other still supplies a centre and the eye still moves towards the pupil.
        models_.SetAcceptedValue(kind, 0);
        SFCOMFaceEye item = testing::FaceItem(59, 50, 1.0f, 0.1f, 0);
        item.expectedEyePos[0] = {60, 50};
        testing::FaceList faces({item});
        faces.first->eyeKind = kFaceEyeSlot0;
        ASSERT_EQ(Verify(faces, kEyeVerifyMovePoints), kFcomSuccess);
        ASSERT_EQ(faces.Count(), 1);
        EXPECT_TRUE(std::isfinite(faces.first->eyeX[0]));
        EXPECT_GT(faces.first->eyeX[0], 59.0f);
        EXPECT_LT(faces.first->eyeX[0], 61.0f);
        // Without this the second round would run with both kinds at 0 and have no centre left.
        models_.SetAcceptedValue(kind, kind == 3 ? 100 : 40);
    }
}

TEST_F(EyeVerification, CheckedEyesAreLeftAndErrorsKeepTheList) {
    testing::FaceList faces(
        {testing::FaceItem(30, 20, 0.4f, 0.25f, 0), testing::FaceItem(80, 20, 0.4f, 0.25f, 0)});
    faces.first->eyeKind = kFaceEyeSlot0;
    faces.first->next->eyeKind = kFaceEyeSlot0;
    // Both eyes are equally weak and lie on plain skin, so this mark alone decides which face
    // survives.
    faces.first->eyeChecked[0] = 1;
    ASSERT_EQ(Verify(faces, kEyeVerifyMovePoints), kFcomSuccess);
    ASSERT_EQ(faces.Count(), 1);  // the unchecked weak eye on skin goes
    EXPECT_EQ(faces.first->centerX, 30);

    // The third request is the first patch's hit list.
    testing::FaceList more({testing::FaceItem(30, 20, 0.4f, 0.25f, 0)});
    more.first->eyeKind = kFaceEyeSlot0;
    FcomImage level0 = picture_.Planar();
    // The classifiers are loaded before the live count is taken and the failure is armed.
    // Otherwise their memory would look like a leak and their own requests could use up the count
    // of three.
    testing::LoadedClassifiers& c = Load();
    const long live = DetectLiveAllocations();
    DetectFailAllocationAfter(3);
    const FCOMError error = verifyFaceEyes(&level0, &more.first, c.eye, &c.cascade, 1);
    DetectFailAllocationAfter(0);
    EXPECT_EQ(error, kFcomMaskOutOfMemory);
    EXPECT_EQ(more.Count(), 1);
    EXPECT_EQ(DetectLiveAllocations(), live);

    mask::FaceCandidate* none = nullptr;
    // The cascade comes before the eye classifier here, the other way round than in
    // verifyFaceEyes. An empty list is refused as invalid, and so is an image of width 0.
    EXPECT_EQ(verifyEyesByPatches(&level0, &none, &c.cascade, c.eye, 0), kFcomMaskInvalid);
    level0.width = 0;
    EXPECT_EQ(verifyEyesByPatches(&level0, &more.first, &c.cascade, c.eye, 0), kFcomMaskInvalid);
}

TEST_F(EyeVerification, ADroppedTwoEyedFaceIsFaintSmallAndLowScored) {
    SFCOMFaceEye item = testing::FaceItem(30, 20, 0.29f, 0.25f, 0);
    item.eyeScore[1] = 0.3f;
    item.score = 49;
    testing::FaceList faces({item});
    faces.first->eyeKind = kFaceEyeBoth;
    // Eyes marked as checked are not looked at again, so the face is dropped for its own values:
    // eye scores of 0.29 and 0.3 and a face score of 49.
    faces.first->eyeChecked[0] = faces.first->eyeChecked[1] = 1;
    FcomImage level0 = picture_.Planar();
    testing::LoadedClassifiers& c = Load();
    ASSERT_EQ(verifyEyesByPatches(&level0, &faces.first, &c.cascade, c.eye, 0), kFcomSuccess);
    EXPECT_EQ(faces.Count(), 0);
}

}  // namespace
}  // namespace irisweep
