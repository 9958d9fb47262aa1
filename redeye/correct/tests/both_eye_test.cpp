/*
 * Runs CorrectBothEye on photos with two painted eyes and checks the pair of records it plans:
 * windows, masks, offsets, flags and log lines. BothEyes holds the inputs and the results
 * together; a test changes its fields after construction, calls Run, then reads edits and log.
 * Several tests compare two runs that differ in one input, so the expected values come from the
 * planner itself and only the difference is checked. Planes placed in the records belong to the
 * fixture and are freed with it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

struct BothEyes {
    Photo photo;
    EyeEditRecord edits[2] = {};
    SceneCharInfo scene{{20, 20, 20}, {150, 140, 130}};
    std::int32_t points[4];
    // Planes without data stand for eyes that have no detection mask.
    EyePlane detection[2] = {};
    std::int32_t weak[2] = {0, 0};
    std::int32_t pairFlag = 0;
    LogLines log;
    // Starts at -1 so that a test which never calls Run cannot pass its check for 0.
    std::int32_t result = -1;

    BothEyes(std::int32_t lx, std::int32_t ly, std::int32_t rx, std::int32_t ry,
             test::Colour left = test::kRedPupil, test::Colour right = test::kRedPupil)
        : photo(260, 200), points{lx, ly, rx, ry} {
        photo.Eye(lx, ly, left);
        photo.Eye(rx, ry, right);
        // 0.9 triggers neither score rule: a score of 0.4 weakens the masks, and two scores of 1
        // or more set eyeScoreFlag.
        edits[0].eyeScore = edits[1].eyeScore = 0.9;
    }
    // Frees the planes also when an ASSERT leaves a test early. Copying a BothEyes would make two
    // owners of the same planes.
    ~BothEyes() { test::FreeRecords(edits, 2); }
    void Run(bool logged = true) {
        CorrectImageInfo info = photo.Info();
        result = CorrectBothEye(&info, points, 0, edits, &scene, detection, weak, pairFlag,
                                logged ? LogLines::Keep : nullptr, &log);
    }
    std::vector<std::uint8_t> Mask(int i) const {
        const EyePlane& m = edits[i].mask;
        return std::vector<std::uint8_t>(m.data, m.data + EyePixels(m.width, m.height));
    }
    // Matches whole lines only, so the text has to include the leading tabs and the final newline.
    long Count(const std::string& line) const {
        return std::count(log.lines.begin(), log.lines.end(), line);
    }
};

TEST(CorrectBothEye, EyesSixtyPixelsApart) {
    BothEyes e(100, 100, 160, 100);
    // The skin window: 30 x 30 from (115, 85), framed by a brighter border it must not reach.
    for (int y = 84; y <= 115; ++y)
        for (int x = 114; x <= 145; ++x)
            e.photo.Set(x, y,
                        y == 84 || y == 115 || x == 114 || x == 145 ? test::Colour{250, 250, 250}
                                                                    : test::Colour{180, 140, 120});
    e.Run();
    ASSERT_EQ(e.result, 0);
    // The window reaches 20 pixels to each side of the eye: it starts at 100 - 20 = 80 and is 2 x
    // 20 + 1 = 41 wide.
    EXPECT_EQ(e.edits[0].rect[0], 80);
    EXPECT_EQ(e.edits[0].rect[1], 80);
    EXPECT_EQ(e.edits[1].rect[0], 140);
    for (const EyeEditRecord& r : e.edits) {
        EXPECT_EQ(r.rect[2], 41);
        EXPECT_EQ(r.rect[3], 41);
        EXPECT_EQ(r.size, 41 * 41);
    }
    char skin[256];
    // The skin window has a single colour, so each mean equals the tone-curve value of that
    // colour; one border pixel counted in would raise the mean's sum. The dark values that follow
    // on the same log line are not compared.
    std::snprintf(skin, sizeof(skin), "\tALL SKIN INFO:%f %f %f", double(EyeToneCurves[0][180]),
                  double(EyeToneCurves[1][140]), double(EyeToneCurves[2][120]));
    ASSERT_GT(e.log.lines.size(), 2u);
    EXPECT_EQ(e.log.lines[2].rfind(skin, 0), 0u) << e.log.lines[2];
    // Each pupil mask fades to 0 at 7.5 pixels from its window centre.
    for (int i = 0; i < 2; ++i) {
        const auto mask = e.Mask(i);
        int inside = 0;
        for (int y = 0; y < 41; ++y)
            for (int x = 0; x < 41; ++x) {
                // Index 20 is the middle of the 41 pixels. In the middle row, column 27 is 7 away
                // and may carry weight, while column 28 is 8 away and must be 0.
                const double d = std::hypot(x - 20, y - 20);
                if (d > 7.5) {
                    ASSERT_EQ(mask[y * 41 + x], 0) << i << ": " << x << ", " << y;
                }
                inside += mask[y * 41 + x] != 0;
            }
        // Without this an empty mask would pass the loop above; a disc of radius 7.5 covers about
        // 177 pixels.
        EXPECT_GT(inside, 50) << i;
        EXPECT_GT(e.edits[i].offset, 0) << i;
    }
    EXPECT_EQ(e.edits[0].eyeScoreFlag, 0);
}

TEST(CorrectBothEye, EqualPointsGiveOnePixelWindowsAndAnEmptySkinWindow) {
    BothEyes e(100, 100, 100, 100);
    e.Run();
    ASSERT_EQ(e.result, 0);
    for (const EyeEditRecord& r : e.edits) {
        EXPECT_EQ(r.rect[0], 100);
        EXPECT_EQ(r.rect[1], 100);
        EXPECT_EQ(r.size, 1);
    }
    // The empty window follows from the histogram leaving out the bottom row and right column. A
    // count of 0 gives means of 128, and no running count exceeds 0 / 100, so the dark values stay
    // 0. The left eye starts from these figures: its walk can only lower a dark value and leaves
    // the means alone, hence the same numbers again.
    const std::vector<std::string> start = {
        "\t\tCore Function::Start GetAllSkinInfo() \n",
        "\t\tCore Function::End GetAllSkinInfo() \n",
        "\tALL SKIN INFO:128.000000 128.000000 128.000000 0.000000 0.000000 0.000000\n",
        "\tAutoCorrectCore Function::[Left Eye Process Start] \n",
        "\t\tCore Function::Start GetEyeSkinInfo() \n",
        "\t\tCore Function::End GetEyeSkinInfo() \n",
        "\tEYE SKIN INFO:128.000000 128.000000 128.000000 0.000000 0.000000 0.000000\n",
    };
    ASSERT_GE(e.log.lines.size(), start.size());
    EXPECT_EQ(std::vector<std::string>(e.log.lines.begin(), e.log.lines.begin() + 7), start);
}

TEST(CorrectBothEye, PointOutsideThePhotoLeavesBothRecordsEmpty) {
    for (auto points : {std::array<int, 4>{-1, 10, 50, 10}, std::array<int, 4>{10, 10, 261, 10},
                        std::array<int, 4>{10, 10, 50, 201}}) {
        BothEyes e(20, 20, 60, 20);
        // The eyes are painted at valid places first and only the points handed to the planner are
        // moved, since 261 and 201 lie beyond the 260 x 200 photo.
        std::copy(points.begin(), points.end(), e.points);
        e.Run();
        // A point outside is not an error: the result is 0, and a caller can tell only by the size
        // of 0 and the missing mask.
        EXPECT_EQ(e.result, 0);
        EXPECT_EQ(e.edits[0].size, 0);
        EXPECT_EQ(e.edits[1].size, 0);
        EXPECT_EQ(e.edits[0].mask.data, nullptr);
        EXPECT_TRUE(e.log.lines.empty());
    }
}

// Each mask byte m weakened once by 0.4 in single precision.
std::vector<std::uint8_t> Weakened(std::vector<std::uint8_t> mask) {
    // The cast drops the fraction: 128 x 0.4 = 51.2 becomes 51.
    for (std::uint8_t& m : mask) m = static_cast<std::uint8_t>(m * 0.4f);
    return mask;
}

TEST(CorrectBothEye, WeakeningByScoresAndWeakFlags) {
    BothEyes base(100, 100, 160, 100);
    base.Run();
    ASSERT_EQ(base.result, 0);
    // The reference has to be unweakened, or comparing the other runs with it would prove nothing.
    ASSERT_EQ(base.Count("\t\tCore Function::Start WeakenMask() \n"), 0);

    // The two causes reach differently far: a low score of one eye weakens both masks, while a
    // weak flag weakens its own eye only.
    struct Case {
        const char* name;
        double leftScore;
        std::int32_t leftWeak;
        bool left, right;
        long weakenLines;
    } cases[] = {
        {"scores 0.4 and 0.9", 0.4, 0, true, true, 2},
        {"weak flag on the left", 0.9, 1, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BothEyes e(100, 100, 160, 100);
        e.edits[0].eyeScore = c.leftScore;
        e.weak[0] = c.leftWeak;
        e.Run();
        ASSERT_EQ(e.result, 0);
        EXPECT_EQ(e.Count("\t\tCore Function::Start WeakenMask() \n"), c.weakenLines);
        EXPECT_EQ(e.Count("\t\tCore Function::End WeakenMask() \n"), c.weakenLines);
        const bool weakened[2] = {c.left, c.right};
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(e.Mask(i), weakened[i] ? Weakened(base.Mask(i)) : base.Mask(i)) << i;
            // The factor is the single-precision 0.4 widened to double, about 0.400000006. A plain
            // 0.4 would differ by more than EXPECT_DOUBLE_EQ tolerates.
            EXPECT_DOUBLE_EQ(e.edits[i].offset, weakened[i] ? base.edits[i].offset * double(0.4f)
                                                            : base.edits[i].offset)
                << i;
            EXPECT_EQ(e.edits[i].eyeScoreFlag, 0);
        }
    }
}

TEST(CorrectBothEye, DisagreeingGoldPairIsWeakenedOnceForBoth) {
    // Left: a yellow-white pupil; right: no red at all, only a faint detection mask, so that its
    // red plane stays empty and the threshold search flags it. Their offsets differ by far more
    // than 22.
    struct Case {
        // The pair is the same in both cases; only with the flag set does the disagreement lead to
        // weakening. One logged call then covers both eyes, unlike the two calls of the low-score
        // case.
        std::int32_t pairFlag;
        long weakenLines;
    } cases[] = {{0, 0}, {1, 1}};
    double offsets[2][2] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pairFlag);
        BothEyes e(100, 100, 160, 100, {250, 246, 232}, test::kIris);
        e.photo.Disc(160, 100, 400, {60, 120, 160});
        std::vector<std::uint8_t> detected(15 * 15, 100);
        // The plane only points at the vector, which therefore has to live until Run has returned.
        e.detection[1] = {detected.data(), 15, 15};
        e.pairFlag = c.pairFlag;
        e.Run();
        ASSERT_EQ(e.result, 0);
        EXPECT_EQ(e.edits[1].redCount, 0);
        EXPECT_EQ(e.Count("\t\tCore Function::Start WeakenMask() \n"), c.weakenLines);
        EXPECT_EQ(e.Count("\t\tCore Function::End WeakenMask() \n"), c.weakenLines);
        // pairFlag doubles as the row index: row 0 keeps the plain offsets and row 1 the weakened
        // ones.
        offsets[c.pairFlag][0] = e.edits[0].offset;
        offsets[c.pairFlag][1] = e.edits[1].offset;
    }
    // Confirms that the pair really disagrees by 22 or more, with the left offset the larger;
    // otherwise the flag would have nothing to act on.
    EXPECT_GE(offsets[0][0] - offsets[0][1], 22);
    EXPECT_DOUBLE_EQ(offsets[1][0], offsets[0][0] * double(0.4f));
    EXPECT_DOUBLE_EQ(offsets[1][1], offsets[0][1] * double(0.4f));
}

TEST(CorrectBothEye, BothScoresOfOneOrMoreSetTheFlag) {
    BothEyes e(100, 100, 160, 100);
    // Exactly 1.0 on one side shows that the limit itself counts.
    e.edits[0].eyeScore = 1.0;
    e.edits[1].eyeScore = 1.2;
    e.Run();
    EXPECT_EQ(e.edits[0].eyeScoreFlag, 1);
    EXPECT_EQ(e.edits[1].eyeScoreFlag, 1);
}

TEST(CorrectBothEye, MergesTheDetectionMaskWhereThereIsOne) {
    BothEyes e(100, 100, 160, 100);
    std::vector<std::uint8_t> detected(31 * 31, 0);
    // Leaves a border of zeros two pixels wide, so the weights fill 27 x 27 of the 31 x 31 mask.
    for (int y = 2; y < 29; ++y)
        for (int x = 2; x < 29; ++x) detected[y * 31 + x] = 200;
    e.detection[1] = {detected.data(), 31, 31};
    e.Run();
    ASSERT_EQ(e.result, 0);
    EXPECT_EQ(e.Count("\t\tCore Function::Start CompositeMask() \n"), 1);
    EXPECT_EQ(e.Count("\t\tCore Function::Start UniteMaskPosition() \n"), 1);
    // Right window 41 x 41 (at most 5,000 pixels), the detection mask centred at (5, 5): a
    // detection-only pixel 12 pixels left of the centre gets 0.65 x 200.
    const auto mask = e.Mask(1);
    // The smaller mask is centred, (41 - 31) / 2 = 5, so window column 8 reads detection column 3,
    // which holds 200. Column 5 reads column 0 in the empty border and stays 0.
    EXPECT_EQ(mask[20 * 41 + 8], static_cast<std::uint8_t>(0.65f * 200));
    EXPECT_EQ(mask[20 * 41 + 5], 0);
    // The left eye has no detection mask, so 12 pixels from its centre nothing adds weight.
    EXPECT_EQ(e.Mask(0)[20 * 41 + 8], 0);
    // sourceMask has the window's width for both eyes, with or without a detection mask, and not
    // the 31 of the mask passed in.
    EXPECT_EQ(e.edits[0].sourceMask.width, 41);
    EXPECT_EQ(e.edits[1].sourceMask.width, 41);
}

TEST(CorrectBothEye, PlansTheSameWithoutALog) {
    BothEyes logged(100, 100, 160, 100, test::kGoldPupil),
        silent(100, 100, 160, 100, test::kGoldPupil);
    logged.Run(true);
    silent.Run(false);
    ASSERT_EQ(logged.result, 0);
    EXPECT_TRUE(silent.log.lines.empty());
    // Makes sure the comparison below runs on a gold plan, not on a red one.
    EXPECT_EQ(logged.edits[0].goldFlag, 1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(logged.Mask(i), silent.Mask(i));
        EXPECT_EQ(logged.edits[i].offset, silent.edits[i].offset);
        // Compares the matrices bit for bit, so logging may not change even the rounding of a
        // coefficient.
        EXPECT_EQ(0, std::memcmp(logged.edits[i].matrix, silent.edits[i].matrix,
                                 sizeof(logged.edits[i].matrix)));
    }
}

TEST(CorrectBothEye, EveryFailedAllocationIsMarkedAndFreed) {
    const long total = test::FailEachAllocation(
        [] {
            // The fixture is built anew for each attempt and destroyed when the lambda returns,
            // which also frees what a failed run had already stored in the records.
            BothEyes e(100, 100, 160, 100, test::kGoldPupil);
            e.Run();
            return e.result;
        },
        [](std::int32_t result, long failAt) {
            EXPECT_NE(result, 0) << failAt;
            // Both bits of 0x300 have to be set, whichever step ran out of memory; applying
            // records marks its failures with 0x400 instead.
            EXPECT_EQ(result & 0x300, 0x300) << failAt << ": " << result;
        });
    // Guards against a loop that ends after a few allocations and so leaves most failure paths
    // untried.
    EXPECT_GT(total, 20);
}

}  // namespace
}  // namespace irisweep
