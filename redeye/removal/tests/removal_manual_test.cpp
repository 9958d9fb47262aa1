/*
 * Drives the manual removal, in which the caller gives a rectangle around the touched eye. The
 * rectangle is widened to a search area, the detection runs there in one or more passes,
 * candidates outside the rectangle are dropped, and the faces found are shifted back to image
 * pixels and recorded. ScriptedDetection supplies candidates and faces through static lists, so
 * the tests must give them in the coordinates of the step concerned: pyramid level 0 for
 * candidates, search-area pixels for faces.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "correct/eye_records.h"
#include "removal/red_eye_removal_imp.h"
#include "removal_test_support.h"

namespace irisweep {
namespace {

using testing::RgbPicture;
using testing::ScriptedDetection;

TEST(TouchPoint, SearchAreaAroundTheRectangle) {
    // In the expected areas x and y tell where the rectangle starts inside the area, counted from
    // one: 500 - 448 + 1 = 53. The area is cut at the image's borders: the second case starts at
    // 0, where x becomes 1, and the last one ends at 570 + 30 = 600, the image width.
    struct Case {
        std::int32_t x, y, w, h, W, H;
        TouchArea expected;
    } cases[] = {
        {500, 400, 20, 20, 2000, 1500, {448, 348, 125, 125, 53, 53, 20, 20}},
        {0, 0, 10, 30, 2000, 1500, {0, 0, 37, 64, 1, 1, 10, 30}},
        {100, 100, 60, 8, 600, 400, {34, 80, 193, 49, 67, 21, 60, 8}},
        {590, 390, 8, 8, 600, 400, {570, 370, 30, 30, 21, 21, 8, 8}},
    };
    for (const Case& c : cases) {
        const TouchArea a = CalcTouchSearchArea(c.x, c.y, c.w, c.h, c.W, c.H);
        const TouchArea& e = c.expected;
        // Comparing vectors makes a failure print all eight values at once.
        EXPECT_EQ(std::vector<std::int32_t>({a.left, a.top, a.width, a.height, a.x, a.y, a.w, a.h}),
                  std::vector<std::int32_t>({e.left, e.top, e.width, e.height, e.x, e.y, e.w, e.h}))
            << c.x << ", " << c.y;
    }
}

// Zero tries stand for five passes; other numbers are held between 1 and 10, so 11 gives 10 and -3
// gives 1. As no candidate turns up, the passes run to the end, and the calls of the red-eye step
// count them.
TEST(TouchPoint, PassesFollowTheNumberOfTries) {
    ScriptedDetection script;
    script.UseTinyPyramids();
    ScriptedDetection::candidates().clear();  // nothing is ever found
    const std::pair<std::int32_t, int> cases[] = {{0, 5}, {11, 10}, {-3, 1}, {4, 4}};
    RgbPicture picture(200, 160);
    std::vector<std::uint8_t> out(picture.pixels.size());
    const RedEyeImageInfo info = picture.Info();
    for (auto [tries, passes] : cases) {
        std::unique_ptr<CRedEyeRemoval> object(CRedEyeRemoval::CreateInstance(false, nullptr));
        // The counter is shared by the whole process and has to be cleared before each case.
        ScriptedDetection::redEyeCalls() = 0;
        EXPECT_EQ(object->RemovalRedEyeManual(&info, 80, 60, 20, 20, tries, out.data()), 0);
        EXPECT_EQ(ScriptedDetection::redEyeCalls(), passes) << tries;
        EXPECT_EQ(TouchPasses(tries), passes) << tries;
    }
}

TEST(TouchPoint, SmallSearchAreaWarnsInEveryPass) {
    ScriptedDetection script;
    testing::TempFolder folder;
    const auto log = folder.path / "touch.txt";
    std::unique_ptr<CRedEyeRemoval> object(CRedEyeRemoval::CreateInstance(true, log.c_str()));
    RgbPicture picture(200, 160);
    std::vector<std::uint8_t> out(picture.pixels.size());
    const RedEyeImageInfo info = picture.Info();
    // A 4 x 4 rectangle leads to a search area below the size gate. The three passes each log the
    // warning without calling the detection, the run still returns 0 with a single "Not Found"
    // line, and the output receives the unchanged picture.
    EXPECT_EQ(object->RemovalRedEyeManual(&info, 80, 60, 4, 4, 3, out.data()), 0);
    EXPECT_EQ(ScriptedDetection::redEyeCalls(), 0);
    const auto lines = testing::LogLines(log);
    EXPECT_EQ(
        testing::CountLines(lines, "Warning::Image size or Aspect ratio is outside the range"), 3);
    EXPECT_EQ(testing::CountLines(
                  lines, "CRedEyeRemovalImp::RemovalRedEyeManual() EXIT(Not Found RedEye)"),
              1);
    EXPECT_EQ(out, picture.pixels);
}

TEST(TouchPoint, OnlyCandidatesInsideTheRectangleReachTheFaceSearch) {
    ScriptedDetection script;
    script.UseTinyPyramids();
    RgbPicture picture(600, 400);
    std::vector<std::uint8_t> out(picture.pixels.size());
    const RedEyeImageInfo info = picture.Info();
    // The 60 x 8 rectangle at (100, 100): a 193 x 49 search area, whose pyramid's first level
    // is scaled by 3000 / 193 (the long side binds), not by 49 / 900.
    const float s0 = 3000.0f / 193;
    // In the search area the rectangle starts at (67, 21) and its last row is 21 + 8 - 1 = 28. The
    // second and third cases lie on these edges and are refused, so a candidate has to be inside
    // the edges, as (72, 25) is.
    struct Case {
        const char* name;
        float x, y;  // search-area pixels
        int passed;
    } cases[] = {{"inside", 72, 25, 1},
                 {"left of it", 67, 25, 0},
                 {"below it", 72, 28, 0},
                 {"far", 5, 5, 0}};
    for (const Case& c : cases) {
        // Candidates are given in level 0 pixels. The added half aims at the middle of the
        // search-area pixel, away from rounding at its border: column 72 becomes 72.5 * 15.54,
        // about 1127.
        ScriptedDetection::candidates().assign(
            1, SFCOMRedEyeCandidate{(c.x + 0.5f) * s0, (c.y + 0.5f) * s0, 1, 2, 0, 0, 0});
        std::unique_ptr<CRedEyeRemoval> object(CRedEyeRemoval::CreateInstance(false, nullptr));
        EXPECT_EQ(object->RemovalRedEyeManual(&info, 100, 100, 60, 8, 1, out.data()), 0) << c.name;
        EXPECT_EQ(ScriptedDetection::givenCandidates(), c.passed) << c.name;
        std::int32_t last = -1, nodes = -1;
        // No face is scripted in this test, so nothing is recorded even when the candidate gets
        // through.
        object->GetRedEyeCorrectInfoData(&last, &nodes);
        EXPECT_EQ(last, 0) << c.name;
    }
}

TEST(TouchPoint, FoundEyesAreShiftedToImagePixelsAndRecorded) {
    IRISWEEP_SINGLE_THREADED_ONLY();
    ScriptedDetection script;
    RgbPicture picture(480, 360);
    picture.Eye(200, 150, 4);
    picture.Eye(240, 150, 4);
    // The 20 x 20 rectangle at (190, 140): the search area (138, 88, 125, 125), in whose pixels
    // the scripted faces are given.
    const std::int32_t left = 138, top = 88;
    // In search-area pixels the eyes are at (62, 62) and (102, 62). The shift back adds 138 and
    // 88, which gives the drawn pupils at (200, 150) and (240, 150).
    ScriptedDetection::faces().push_back(
        {200.0f - left, 150.0f - top, 240.0f - left, 150.0f - top});
    // Here the short side binds: 900 / 125 = 7.2 is less than 3000 / 125 = 24. The candidate at 63
    // * 7.2 = 453.6 falls at area pixel 63, inside the rectangle that starts at 53 and is 20 wide.
    const float s0 = 900.0f / 125;
    ScriptedDetection::candidates().assign(1,
                                           SFCOMRedEyeCandidate{63 * s0, 63 * s0, 1, 2, 0, 0, 0});
    std::unique_ptr<CRedEyeRemoval> object(CRedEyeRemoval::CreateInstance(false, nullptr));
    std::vector<std::uint8_t> out(picture.pixels.size());
    const RedEyeImageInfo info = picture.Info();
    ASSERT_EQ(object->RemovalRedEyeManual(&info, 190, 140, 20, 20, 2, out.data()), 0);
    std::int32_t count = 0;
    const RedEyeInfoData* faces = object->GetRedEyeInfoData(&count);
    ASSERT_EQ(count, 1);
    EXPECT_NEAR(faces[0].leftEyeX, 200, 1);
    EXPECT_NEAR(faces[0].leftEyeY, 150, 1);
    EXPECT_NEAR(faces[0].rightEyeX, 240, 1);
    EXPECT_NE(out, picture.pixels);
    std::int32_t last = 0, nodes = 0;
    object->GetRedEyeCorrectInfoData(&last, &nodes);
    // Two tries were asked for, yet the face is recorded once.
    EXPECT_EQ(nodes, 1);
}

// An eye-corner check that takes every face for an eye's corner.
std::int32_t RejectEveryFace(const FcomImage*, SFCOMEyeMaskList* list) {
    // Both scores are overwritten with the check's mark of rejection, so a score of 2 in the edit
    // records later shows that the removal took the rejection back.
    for (std::int32_t i = 0; i < list->count; ++i)
        list->items[i].eyeScore[0] = list->items[i].eyeScore[1] = -1.0f;
    return list->count > 0;
}

TEST(TouchPoint, AFaceOfTwoFlashPupilsIsNoEyeCornerOfTheTouchedOne) {
    IRISWEEP_SINGLE_THREADED_ONLY();
    constexpr std::uint8_t kGold[3] = {235, 205, 60};
    struct Case {
        const char* name;
        std::uint8_t other[3];  // the colour of the face's other pupil
        bool kept;              // the check's rejection taken back
    } cases[] = {
        {"the other eye a gold flash pupil", {235, 205, 60}, true},
        {"the other eye a red flash pupil", {225, 35, 40}, true},
        // Reddish, but not the clear red or yellow of a flash: it may be an eye's corner.
        {"the other eye a dull red spot", {150, 80, 75}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDetection script;
        // Starts from the steps in force and swaps the corner check alone, so that the scripted
        // steps stay in place.
        RemovalDetectionSteps steps = CurrentRemovalDetectionSteps();
        steps.suppressCornerOfEye = &RejectEveryFace;
        SetRemovalDetectionSteps(&steps);
        // A touched gold pupil (its face's plan is not taken again as a red one's would be).
        RgbPicture picture(480, 360);
        picture.Eye(200, 150, 4);
        picture.Eye(240, 150, 4);
        // Recolours the two discs of radius 4 (4 * 4 = 16) and leaves what Eye() drew around them.
        // The left disc is the touched pupil and stays gold in all cases; the right one takes the
        // case's colour.
        for (std::int32_t y = 146; y <= 154; ++y)
            for (std::int32_t x = 196; x <= 244; ++x) {
                const bool left = (x - 200) * (x - 200) + (y - 150) * (y - 150) <= 16;
                const bool right = (x - 240) * (x - 240) + (y - 150) * (y - 150) <= 16;
                if (left || right)
                    std::copy_n(left ? kGold : c.other, 3,
                                &picture.pixels[std::size_t(y * 480 + x) * 3]);
            }
        // The search area of the 20 x 20 rectangle at (190, 140) starts at (138, 88).
        ScriptedDetection::faces().push_back({200.0f - 138, 150.0f - 88, 240.0f - 138, 62});
        const float s0 = 900.0f / 125;
        ScriptedDetection::candidates().assign(
            1, SFCOMRedEyeCandidate{63 * s0, 63 * s0, 1, 2, 0, 0, 0});
        std::unique_ptr<CRedEyeRemoval> object(CRedEyeRemoval::CreateInstance(false, nullptr));
        std::vector<std::uint8_t> out(picture.pixels.size());
        const RedEyeImageInfo info = picture.Info();
        ASSERT_EQ(object->RemovalRedEyeManual(&info, 190, 140, 20, 20, 1, out.data()), 0);
        std::int32_t last = 0, nodes = 0;
        // The node's edit data is an array of two records, left eye first. The touched pupil at
        // (200, 150) is the face's left eye, hence the look at slot 0 below.
        const RedEyeCorrectInfoData* node = object->GetRedEyeCorrectInfoData(&last, &nodes);
        ASSERT_EQ(nodes, 1);
        ASSERT_TRUE(node && node->editData);
        // The touched eye's plan carries the face's score as detected, or the check's -1, under
        // which the correction weakens both eyes' masks.
        const auto* edits = static_cast<const EyeEditRecord*>(node->editData);
        EXPECT_FLOAT_EQ(float(edits[0].eyeScore), c.kept ? 2.0f : -1.0f);
    }
    // Takes back the steps set in the loop, so that RejectEveryFace does not stay in force for
    // later tests.
    SetRemovalDetectionSteps(nullptr);
}

}  // namespace
}  // namespace irisweep
