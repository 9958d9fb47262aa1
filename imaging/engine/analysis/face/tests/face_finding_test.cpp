/*
 * Follows a picture from its RGB samples to the list of face rectangles, with a drawn pattern in
 * place of a face and PatternModels that respond to it. FindIn turns a gray plane into RGB and
 * searches it without a mask, while the camera and film entry points are called directly for their
 * size limits and failures. Tests that expect a face keep a PatternModels object alive during the
 * search. Allocation failures are injected by a counter that must be set back to 0 afterwards.
 */
#include "face/face_finding.h"

#include <gtest/gtest.h>

#include <thread>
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

// The odd fill values tell an entry that was written from one left alone; a count of 0 after a
// failed call must therefore have been stored by that call.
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
    // The 32-pixel window drawn at 96 has its centre at 96 + 16 = 112. A 416-pixel picture
    // searched at 416 keeps its scale, so results compare directly with drawing positions.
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

TEST(FindFaces, TheFilmOrderFindsEveryTurnAndTheCameraOrderNeverTurnTwo) {
    const PatternModels models;
    // The head points up at turn 0, right at 1, down at 2 and left at 3, which gives the signs of
    // the offsets below.
    for (int turn = 0; turn < 4; ++turn) {
        Plane plane(416, 416);
        DrawPattern(plane, 96, 96, turn);
        FaceRectList film = UntouchedFaces(), camera = UntouchedFaces();
        ASSERT_EQ(FindIn(plane, FilmDetectorOrder().data(), &film), 0);
        ASSERT_EQ(FindIn(plane, CameraDetectorOrder().data(), &camera), 0);
        EXPECT_EQ(film.count, 1) << "turn " << turn;
        EXPECT_EQ(camera.count, turn == 2 ? 0 : 1) << "turn " << turn;
        // The centre moves a sixth of the face towards the top of the head.
        const int dx[4] = {0, 3, 0, -3}, dy[4] = {-3, 0, 3, 0};
        EXPECT_EQ(film.entry[0].centreX, 112 + dx[turn]) << "turn " << turn;
        EXPECT_EQ(film.entry[0].centreY, 112 + dy[turn]) << "turn " << turn;
    }
}

TEST(FindFaces, ReportsAtMostTwentyFaces) {
    const PatternModels models;
    Plane plane(416, 416);
    // One pattern more than the list reports, in three rows of seven. The 48-pixel spacing keeps
    // the windows apart so that merging does not lower the count, and the last column ends at 300
    // + 32 = 332, inside the picture.
    for (int i = 0; i < 21; ++i) DrawPattern(plane, 12 + 48 * (i % 7), 12 + 48 * (i / 7), 0);
    FaceRectList faces = UntouchedFaces();
    ASSERT_EQ(FindIn(plane, CameraDetectorOrder().data(), &faces), 0);
    EXPECT_EQ(faces.count, 20);
}

TEST(DscFindFaces, ShortSidesUnder32FindNothingAtOnceAnd32IsSearchedAt416) {
    FaceRectList faces = UntouchedFaces();
    std::vector<std::uint16_t> rgb(31 * 900 * 3, 1200);
    // With the first allocation set to fail, a result of 0 proves that the 31-pixel side was
    // turned away before any memory was asked for; the 32-pixel call then meets the failure and
    // returns 17.
    KernelFailAllocationAfter(1);  // nothing is allocated at all
    EXPECT_EQ(DscFindFaces(rgb.data(), 31, 900, &faces), 0);
    EXPECT_EQ(faces.count, 0);
    EXPECT_EQ(DscFindFaces(rgb.data(), 32, 32, &faces), 17);  // searched: the copy failed
    KernelFailAllocationAfter(0);
    DetectionSize size{};
    ASSERT_TRUE(CalcDetectionSize(32, 32, kCameraTargetSize, &size));
    EXPECT_EQ(size.width, 416);
    EXPECT_EQ(size.height, 416);
    // 1024 x 416 / 32 = 13312, the enlargement in units of 1/1024.
    EXPECT_EQ(size.imageScale, 13312);
    EXPECT_EQ(DscFindFaces(rgb.data(), 32, 32, &faces), 0);
}

TEST(FilmFindFaces, TargetsTheImageScaleCannotHoldFindNothing) {
    FaceRectList faces = UntouchedFaces();
    std::vector<std::uint8_t> rgb(20 * 20 * 3, 100);
    KernelFailAllocationAfter(1);
    EXPECT_EQ(FilmFindFaces(rgb.data(), 20, 20, &faces, 0), 0);
    EXPECT_EQ(FilmFindFaces(rgb.data(), 20, 20, &faces, 640), 0);  // 1024 x 640 / 20 = 32768
    KernelFailAllocationAfter(0);
    EXPECT_EQ(faces.count, 0);
    DetectionSize size{};
    // 639 is the largest target that fits for a 20-pixel side: 1024 x 639 / 20 = 32716 stays
    // within 16 signed bits.
    EXPECT_TRUE(CalcDetectionSize(20, 40, 639, &size));
    EXPECT_EQ(size.height, 1278);
}

TEST(SkinMask, GridAndTests) {
    EXPECT_EQ(SkinMaskGrid(206, 154).step, 2);
    EXPECT_EQ(SkinMaskGrid(206, 154).cols, 102);
    EXPECT_EQ(SkinMaskGrid(206, 154).rows, 76);
    // A picture too narrow for a cell gives 0 columns, the value with which the search runs
    // without a mask.
    EXPECT_EQ(SkinMaskGrid(1, 500).cols, 0);
    const struct {
        int r, g, b;
        int camera, film;
    } cases[] = {{200, 150, 120, 1, 1}, {100, 130, 90, 0, 0}, {120, 100, 255, 0, 0},
                 {200, 60, 40, 0, 0},   {150, 150, 90, 0, 0}, {140, 100, 101, 1, 1},
                 {250, 200, 10, 1, 0},  {180, 100, 140, 0, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(CameraSkinTest(c.r, c.g, c.b), c.camera) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(FilmSkinTest(c.r, c.g, c.b), c.film) << c.r << "," << c.g << "," << c.b;
    }
}

TEST(FindFaces, EachFailedAllocationGivesNoFacesAndLeavesNothing) {
    const PatternModels models;
    Plane plane(416, 416);
    DrawPattern(plane, 96, 96, 0);
    // Red raised by 2: skin for the film test, the same luminance.
    std::vector<std::uint8_t> rgb = ToRgb(plane);
    for (std::size_t i = 0; i < rgb.size(); i += 3) rgb[i] = static_cast<std::uint8_t>(rgb[i] + 2);
    const long live = KernelLiveAllocations();
    int failures = 0;
    // Each round fails one allocation later than the round before, until a run completes and finds
    // the face. The live count is compared before the exit, so the successful run is held to it
    // too.
    for (int n = 1;; ++n) {
        FaceRectList faces = UntouchedFaces();
        KernelFailAllocationAfter(n);
        testing::internal::CaptureStderr();
        const std::int32_t result = FilmFindFaces(rgb.data(), 416, 416, &faces, 416);
        testing::internal::GetCapturedStderr();
        KernelFailAllocationAfter(0);
        EXPECT_EQ(KernelLiveAllocations(), live) << n;
        if (result == 0 && faces.count == 1) break;
        EXPECT_EQ(result, 17) << n;
        EXPECT_EQ(faces.count, 0) << n;
        ++failures;
    }
    // Guards against the loop ending early, which would leave most allocation points untried.
    EXPECT_GT(failures, 20);
}

TEST(FindFaces, TwoThreadsAtOnceGetTheirOwnFaces) {
    const PatternModels models;
    Plane one(416, 416), two(416, 416);
    DrawPattern(one, 96, 96, 0);
    DrawPattern(two, 240, 192, 0);
    FaceRectList a{}, b{};
    std::thread first([&] { FindIn(one, CameraDetectorOrder().data(), &a); });
    std::thread second([&] { FindIn(two, CameraDetectorOrder().data(), &b); });
    // Both threads are joined before any ASSERT, because an early return with a joinable
    // std::thread would terminate the program.
    first.join();
    second.join();
    ASSERT_EQ(a.count, 1);
    ASSERT_EQ(b.count, 1);
    EXPECT_EQ(a.entry[0].centreX, 112);
    EXPECT_EQ(b.entry[0].centreX, 256);
}

}  // namespace
}  // namespace qoro
