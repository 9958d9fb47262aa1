/*
 * Runs the planner for a single eye end to end on synthetic photos, from the clamped window to the
 * finished edit record. The planner gathers skin statistics, extracts and adjusts the pupil mask,
 * derives the colour transform, places the catch point, handles gold eyes and finally weakens the
 * plan. Tests read the outcome from the record and the order of steps from the log. The record
 * owns its mask, so each fixture releases it on destruction.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "correct/eye_memory.h"
#include "correct/eye_planners.h"
#include "correct/skin_colour.h"
#include "photo_test_support.h"

namespace irisweep {
namespace {

using test::LogLines;
using test::Photo;

// Bounds are inclusive. On the left the half-size shrinks to the distance from the edge, so centre
// 5 gives 0 to 10. On the right the rule differs: centre 97 with half-size 18 spans 79 to 115, and
// 79 + 115 - 101 gives 93 as the left bound, so the window is not centred on 97.
TEST(ClampEyeWindow, KeepsTheWindowInsideThePhoto) {
    struct Case {
        const char* name;
        std::int32_t cx, r;
        std::int32_t left, right;
    } cases[] = {
        {"fits", 50, 18, 32, 68},
        {"5 px from the left edge shrinks to stay centred", 5, 18, 0, 10},
        {"at W - 3", 97, 18, 93, 99},  // left + right - W - 1 = W - 7
        {"half-size 0", 40, 0, 40, 40},
        {"at the left edge", 0, 18, 0, 0},
        {"wider than the photo", 50, 80, 0, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same centre and photo size go in for both axes, so one row of the table checks
        // horizontal and vertical clamping together.
        const EyeWindow w = ClampEyeWindow(c.cx, c.cx, c.r, 100, 100);
        EXPECT_EQ(w.left, c.left);
        EXPECT_EQ(w.right, c.right);
        EXPECT_EQ(w.top, c.left);
        EXPECT_EQ(w.bottom, c.right);
    }
}

// Bundles the photo, record, scene colours and log for one run. The result starts at -1, so a test
// that never ran the planner cannot pass as a success. Do not copy it: both copies would release
// the same mask.
struct OneEye {
    Photo photo;
    EyeEditRecord edit{};
    SceneCharInfo scene{{20, 20, 20}, {150, 140, 130}};
    LogLines log;
    std::int32_t result = -1;

    explicit OneEye(std::int32_t w = 120, std::int32_t h = 90) : photo(w, h) {}
    ~OneEye() { test::FreeRecords(&edit, 1); }
    void Run(std::int32_t x, std::int32_t y, std::int32_t bw, std::int32_t bh, float sizeFactor,
             bool logged = true) {
        CorrectImageInfo info = photo.Info();
        result = CorrectOneEye(&info, x, y, bw, bh, sizeFactor, 0, true, &edit, &scene,
                               logged ? LogLines::Keep : nullptr, &log);
    }
};

// The half-size is the larger of the box's longer side and the value derived from the size factor,
// then clamped to the photo. For the first box, centre (55, 44) and half-size 10 give columns 45
// to 65, a width of 21. A smaller factor means a larger window, and the tiny one pushes the
// half-size far past the photo, so it must end at 120 x 90 without overflowing.
TEST(CorrectOneEye, WindowFromTheSizeFactor) {
    struct Case {
        const char* name;
        std::int32_t x, y, w, h;
        float sizeFactor;
        std::int32_t rect[4];
    } cases[] = {
        {"size factor 0: the box's longer side", 50, 40, 10, 8, 0.0f, {45, 34, 21, 21}},
        {"size factor 0.2: r = 75 >> 4 = 4, below the box's 10",
         50,
         40,
         10,
         8,
         0.2f,
         {45, 34, 21, 21}},
        {"size factor 0.05: r = 299 >> 4 = 18", 50, 40, 10, 8, 0.05f, {37, 26, 37, 37}},
        {"centre 5 px from the left", 0, 40, 10, 8, 0.05f, {0, 26, 11, 37}},
        {"centre at W - 3", 114, 40, 6, 8, 0.05f, {113, 26, 7, 37}},
        {"tiny size factor covers the photo", 50, 40, 10, 8, 1e-30f, {0, 0, 120, 90}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneEye e;
        e.photo.Eye(c.x + c.w / 2, c.y + c.h / 2, test::kRedPupil, 4);
        e.Run(c.x, c.y, c.w, c.h, c.sizeFactor);
        EXPECT_EQ(e.result, 0);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(e.edit.rect[i], c.rect[i]) << i;
        EXPECT_EQ(e.edit.size, c.rect[2] * c.rect[3]);
        EXPECT_EQ(e.edit.mask.width, c.rect[2]);
        EXPECT_EQ(e.edit.mask.height, c.rect[3]);
    }
}

// A bad box is skipped, not reported: the result is 0, so callers have to look at size or the mask
// pointer to see that nothing was planned. The huge width would overflow a plain 32-bit x + w, so
// the bounds check must not form that sum.
TEST(CorrectOneEye, BoxOutsideThePhotoLeavesTheRecordEmpty) {
    struct Case {
        const char* name;
        std::int32_t x, y, w, h;
    } cases[] = {
        {"negative x", -1, 10, 10, 10},         {"past the right edge", 111, 10, 10, 10},
        {"past the bottom", 10, 81, 10, 10},    {"zero width", 10, 10, 0, 10},
        {"huge width", 10, 10, 0x7fffffff, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneEye e;
        e.Run(c.x, c.y, c.w, c.h, 0.05f);
        EXPECT_EQ(e.result, 0);
        EXPECT_EQ(e.edit.size, 0);
        EXPECT_EQ(e.edit.mask.data, nullptr);
        EXPECT_TRUE(e.log.lines.empty());
    }
}

TEST(CorrectOneEye, RedEyeIsWeakenedAtTheEnd) {
    OneEye e;
    e.photo.Eye(60, 45, test::kRedPupil);
    e.edit.eyeScore = 1.5;
    e.Run(55, 40, 10, 10, 0.05f);
    ASSERT_EQ(e.result, 0);
    EXPECT_EQ(e.edit.goldFlag, 0);
    EXPECT_EQ(e.edit.eyeScoreFlag, 1);
    int masked = 0;
    for (std::size_t i = 0; i < EyePixels(e.edit.mask.width, e.edit.mask.height); ++i) {
        // Weakening scales by 0.4, so a full 255 comes out as 102 and nothing may exceed it.
        ASSERT_LE(e.edit.mask.data[i], 102);
        masked += e.edit.mask.data[i] != 0;
    }
    EXPECT_GT(masked, 20);
    // The catch point started at zero, so after the window's corner has been added it equals that
    // corner.
    EXPECT_EQ(e.edit.catchX, e.edit.rect[0]);
    EXPECT_EQ(e.edit.catchY, e.edit.rect[1]);
    // The offset is three quarters of the colour transform's.
    std::int32_t hist[3][256], count;
    CorrectImageInfo info = e.photo.Info();
    // The rectangle stores left, top, width and height, whereas the window wants top, left, bottom
    // and right with inclusive ends, hence the swapped indices and the -1.
    const EyeWindow w{e.edit.rect[1], e.edit.rect[0], e.edit.rect[1] + e.edit.rect[3] - 1,
                      e.edit.rect[0] + e.edit.rect[2] - 1};
    BuildWindowHistogram(&info, PackCorner(w.top, w.left), PackCorner(w.bottom, w.right), hist,
                         &count);
    SkinInfo skin{};
    GetAllSkinInfo(hist, count, &skin);
    // The transform is repeated on a copy so that its unweakened offset can be set against the
    // planned one, which the final step has scaled by 0.75.
    EyeEditRecord again = e.edit;
    double ycc[3];
    ColorAdjust(&e.scene, &skin, ycc, &again, 0);
    EXPECT_GT(again.offset, 0);
    EXPECT_DOUBLE_EQ(e.edit.offset, again.offset * double(0.75f));
}

// The list pins the order of steps: skin statistics, extraction, final adjustment, colour
// transform, catch point, gold eye. A red eye passes through gold separation but gets no
// ChangeGoldeye entry. Passing no callback must leave offset, matrix and mask bit for bit the
// same.
TEST(CorrectOneEye, LogsItsStepsAndPlansTheSameWithoutALog) {
    OneEye logged, silent;
    logged.photo.Eye(60, 45, test::kRedPupil);
    silent.photo.Eye(60, 45, test::kRedPupil);
    logged.Run(55, 40, 10, 10, 0.05f, true);
    silent.Run(55, 40, 10, 10, 0.05f, false);
    ASSERT_EQ(logged.result, 0);
    ASSERT_EQ(silent.result, 0);
    const std::vector<std::string> expected = {
        "\t\tCore Function::Start GetAllSkinInfo() \n",
        "\t\tCore Function::End GetAllSkinInfo() \n",
        logged.log.lines[2],
        "\t\tCore Function::Start CorrectEyeMain() \n",
        "\t\tCore Function::End CorrectEyeMain() \n",
        "\t\tCore Function::Start FinalAdjust() \n",
        "\t\tCore Function::End FinalAdjust() \n",
        "\t\tCore Function::Start ColorAdjust() \n",
        "\t\tCore Function::End ColorAdjust() \n",
        "\t\tCore Function::Start GetCatchPoint() \n",
        "\t\tCore Function::End GetCatchPoint() \n",
        "\t\tCore Function::Start CorrectGoldEyeOne() \n",
        "\t\tCore Function::Start SeparateGoldeye() \n",
        "\t\tCore Function::End SeparateGoldeye() \n",
        "\t\tCore Function::End CorrectGoldEyeOne() \n",
    };
    EXPECT_EQ(logged.log.lines, expected);
    // The third entry contains measured values, so the expected list borrows it from the log and
    // only its prefix and reported length are checked here.
    EXPECT_EQ(logged.log.lines[2].rfind("\tALL SKIN INFO:", 0), 0u);
    EXPECT_EQ(logged.log.lengths[2], 256);
    EXPECT_TRUE(silent.log.lines.empty());
    EXPECT_EQ(logged.edit.offset, silent.edit.offset);
    EXPECT_EQ(0, std::memcmp(logged.edit.matrix, silent.edit.matrix, sizeof(silent.edit.matrix)));
    EXPECT_EQ(0, std::memcmp(logged.edit.mask.data, silent.edit.mask.data,
                             static_cast<std::size_t>(silent.edit.size)));
}

TEST(CorrectOneEye, AGoldEyeIsRepaintedInItsPlan) {
    OneEye e;
    e.photo.Eye(60, 45, test::kGoldPupil);
    e.Run(55, 40, 10, 10, 0.05f);
    ASSERT_EQ(e.result, 0);
    EXPECT_EQ(e.edit.goldFlag, 1);
    EXPECT_GT(e.edit.goldCount, 0);
    // This step is logged only when separation has found gold, so its presence confirms that the
    // repainting branch ran.
    EXPECT_NE(e.log.lines.end(), std::find(e.log.lines.begin(), e.log.lines.end(),
                                           "\t\tCore Function::Start ChangeGoldeye() \n"));
}

// The fixture is built inside the callback, so every failure starts from a fresh photo and record
// and releases its mask before the next one.
TEST(CorrectOneEye, EveryFailedAllocationIsMarkedAndFreed) {
    const long total = test::FailEachAllocation(
        [] {
            OneEye e;
            e.photo.Eye(60, 45, test::kGoldPupil);
            e.Run(55, 40, 10, 10, 0.05f);
            // Even after a failed step the mask is either absent or already weakened;
            // full-strength values must not leak out with an error.
            for (std::size_t i = 0; i < EyePixels(e.edit.mask.width, e.edit.mask.height); ++i)
                EXPECT_LE(e.edit.mask.data[i], 102);
            return e.result;
        },
        [](std::int32_t result, long failAt) {
            EXPECT_NE(result, 0) << failAt;
            // 0x200 marks a failure in this planner and is combined with other bits, so it is
            // tested with a mask instead of for equality.
            EXPECT_EQ(result & 0x200, 0x200) << failAt << ": " << result;
        });
    // Guards against a run in which hardly any allocation was reached, which would let the checks
    // above pass without proving much.
    EXPECT_GT(total, 10);
}

}  // namespace
}  // namespace irisweep
