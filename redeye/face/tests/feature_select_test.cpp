#include "face/feature_select.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "face/tests/feature_test_support.h"

namespace irisweep {
namespace {

using testing_support::FeaturePoint;
using testing_support::InstalledFeatureModels;
using testing_support::PlantLandmark;

TEST(PositionMap, ByteZeroIsOffAndIndexesOutsideTheMapReadAsZero) {
    InstalledFeatureModels models;
    models.FrontalMap(12, 12)[(40 / 2) * 100 + 61 / 2] = 3;
    models.Plus45Map(33, 33)[((60 + 20) / 2) * 100 + 30 / 2] = 1;
    // A byte of the next map must not be read for a profile point low in the patch.
    models.Plus45Map(33, 34)[0] = 1;
    struct Case {
        const char* name;
        t_FaceInfo point;
        std::int16_t tilt;
        std::int32_t off;
    } cases[] = {
        {"on its map", FeaturePoint(12, 61, 40), 0, 0},
        {"same cell", FeaturePoint(12, 60, 41), 0, 0},
        {"another class", FeaturePoint(13, 61, 40), 0, 1},
        {"profile row shifted", FeaturePoint(33, 30, 60), 45, 0},
        {"profile other tilt", FeaturePoint(33, 30, 60), -45, 1},
        {"negative", FeaturePoint(12, -1, 40), 0, 1},
        {"profile past the map", FeaturePoint(33, 0, 180), 45, 1},
        {"past the right edge", FeaturePoint(12, 200, 40), 0, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(IsOffPositionMap(&c.point, c.tilt), c.off) << c.name;
}

TEST(TopPerClass, BestOnTheirMapsEarlierFirstOnTies) {
    InstalledFeatureModels models;
    models.OpenOwnMaps();
    models.FrontalMap(10, 10)[0] = 0;  // the cell of (0, 0) and (1, 1)
    std::vector<t_FaceInfo> points = {
        FeaturePoint(11, 50, 50, 5), FeaturePoint(10, 0, 0, 900), FeaturePoint(10, 20, 20, 7),
        FeaturePoint(10, 30, 30, 7), FeaturePoint(10, 40, 40, 3), FeaturePoint(25, 40, 40, 99),
        FeaturePoint(11, 60, 60, 6),
    };
    std::int32_t count = static_cast<std::int32_t>(points.size());
    SelectTopPerClass(points.data(), &count, 2, 0);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(points[0].centreX, 20);  // equal scores: the earlier one
    EXPECT_EQ(points[1].centreX, 30);
    EXPECT_EQ(points[2].centreX, 60);
    EXPECT_EQ(points[3].centreX, 50);
}

TEST(Support, CountsOtherClassesThroughRelativeMapsAndWeights) {
    InstalledFeatureModels models;
    // Class 12 at (100, 70) is supported by class 10 at (60, 70): the cell (20 + 41, 0 + 36) of
    // M(12, 10); by mouth class 16 at nothing (weight 0).
    models.FrontalMap(12, 10)[36 * 100 + 61] = 50;
    models.FrontalMap(12, 16)[(0 / 2 + 65) * 100 + (100 - 100) / 2 + 38] = 90;
    models.FrontalMap(14, 10)[((90 - 70) / 2 + 36) * 100 + (80 - 60) / 2 + 41] = 31;
    std::vector<t_FaceInfo> points = {FeaturePoint(10, 60, 70), FeaturePoint(10, 63, 70),
                                      FeaturePoint(12, 100, 70), FeaturePoint(16, 100, 70),
                                      FeaturePoint(14, 80, 90)};
    std::int32_t count = 5;
    // Threshold -101 keeps every class's best and its neighbours.
    ScoreFeatureSupport(points.data(), &count, 5, -101, 0);
    auto supportOf = [&](int featureClass) {
        for (int i = 0; i < count; ++i)
            if (points[i].tiltOrClass == featureClass) return points[i].further;
        return -999;
    };
    // Two points of class 10, each read x 10 / 2, then / 10; the second (dx 37 -> column 59)
    // reads another cell.
    EXPECT_EQ(supportOf(12), (50 * 10 / 2) / 10);
    // Weight 0.5 of the eye band for the nose: trunc(31 x 0.5) = 15, x 10 / 2, / 10.
    EXPECT_EQ(supportOf(14), (15 * 10 / 2) / 10);
    EXPECT_EQ(supportOf(16), 0);
}

TEST(Support, AClassWhoseBestIsExactlyTheThresholdLosesItsPoints) {
    InstalledFeatureModels models;
    models.FrontalMap(12, 10)[36 * 100 + 61] = 30;
    models.FrontalMap(13, 10)[36 * 100 + 61] = 31;
    std::vector<t_FaceInfo> points = {FeaturePoint(10, 60, 70), FeaturePoint(12, 100, 70),
                                      FeaturePoint(13, 100, 70)};
    std::int32_t count = 3;
    // Supports 0 (class 10), 30 (class 12) and 31 (class 13).
    ScoreFeatureSupport(points.data(), &count, 5, 30, 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(points[0].tiltOrClass, 13);
    EXPECT_EQ(points[0].further, 31);
}

TEST(NearBest, DistanceTenIsDroppedAndNinePointNineKept) {
    std::vector<t_FaceInfo> points = {FeaturePoint(10, 50, 50), FeaturePoint(10, 60, 50),
                                      FeaturePoint(10, 57, 57), FeaturePoint(10, 20, 20),
                                      FeaturePoint(11, 90, 90)};
    points[0].further = 40;
    points[1].further = 39;  // 10.0 away
    points[2].further = 39;  // 9.9 away
    points[3].further = 40;  // equal support later: not the best
    points[4].further = 31;
    std::int32_t count = 5;
    KeepNearBestSupported(points.data(), &count, 1, 30, 0);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(points[0].centreX, 50);
    EXPECT_EQ(points[1].centreX, 57);
    EXPECT_EQ(points[2].tiltOrClass, 11);
}

TEST(Completion, MissingClassesAtTheirPeaksLaterPointsOverwriting) {
    InstalledFeatureModels models;
    // Points of classes 10 to 15 at (60, 100). Class 16's grid is written from class 14's map
    // (base cell (41 - 30, 54 - 50)), then overwritten from class 15's (base (58 - 30, 4)).
    models.FrontalMap(16, 14)[94 * 100 + 51] = 9;  // grid (90, 40)
    models.FrontalMap(16, 15)[94 * 100 + 68] = 5;  // grid (90, 40): 5, not 14
    models.FrontalMap(16, 15)[94 * 100 + 73] = 6;  // grid (90, 45): the peak
    models.FrontalMap(16, 15)[94 * 100 + 75] = 6;  // equal and later: not the peak
    // Eye-band points do not take part for the mouth (weight 0).
    models.FrontalMap(16, 10)[0] = 100;
    std::vector<t_FaceInfo> points(20);
    std::int32_t count = 0;
    for (int c = 10; c <= 15; ++c) points[count++] = FeaturePoint(c, 60, 100);
    ASSERT_EQ(CompleteMissingClasses(points.data(), &count, 20, 0), 0);
    ASSERT_EQ(count, 10);
    for (int i = 6; i < 10; ++i) {
        EXPECT_EQ(points[i].tiltOrClass, 10 + i);
        EXPECT_EQ(points[i].halfSide, 100);
        EXPECT_EQ(points[i].score, -1);
        EXPECT_EQ(points[i].further, -1);
    }
    EXPECT_EQ(points[6].centreX, 90);
    EXPECT_EQ(points[6].centreY, 180);
    // An all-zero grid peaks at its first cell.
    EXPECT_EQ(points[7].centreX, 0);
    EXPECT_EQ(points[7].centreY, 0);

    // The new points are refused as a whole when they do not fit; the completion still answers 0.
    count = 6;
    testing::internal::CaptureStdout();
    EXPECT_EQ(CompleteMissingClasses(points.data(), &count, 8, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error! in add_face_list\n");
    EXPECT_EQ(count, 6);
}

TEST(AddFaceList, RoundsHalfUpAndRefusesABatchThatDoesNotFit) {
    t_FaceInfo source[2] = {FeaturePoint(10, 5, -5, 7), FeaturePoint(11, 3, 4, 8)};
    source[0].halfSide = 24;
    source[0].number = 4;
    source[0].further = 9;
    t_FaceInfo list[3] = {};
    std::int32_t count = 1;
    ASSERT_EQ(add_face_list(source, 2, list, &count, 3, 2.0), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(list[1].centreX, 3);   // 2.5 up
    EXPECT_EQ(list[1].centreY, -2);  // -2.5 + 0.5 truncated toward zero
    EXPECT_EQ(list[1].halfSide, 12);
    EXPECT_EQ(list[1].tiltOrClass, 10);
    EXPECT_EQ(list[1].score, 7);
    EXPECT_EQ(list[1].number, 4);
    EXPECT_EQ(list[1].further, 9);
    testing::internal::CaptureStdout();
    EXPECT_EQ(add_face_list(source, 1, list, &count, 3, 1.0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error! in add_face_list\n");
    EXPECT_EQ(count, 3);
}

// The whole search of one patch with landmarks of classes 10 to 15. Each class may occur only
// around its own landmark (its own map), the eye and nose classes support one another everywhere,
// and each mouth class 16 to 19 expects class 15 at one cell of its map. The rule tree's picks
// (1) leave one point per class that fires: completion needs more than 5.
TEST(WholeSearch, FivePointsAreNotCompletedSixAreCompletedAtThePeaks) {
    struct Landmark {
        std::int32_t featureClass, x, y;
    } const landmarks[] = {{10, 70, 70},  {11, 40, 70},  {12, 130, 70},
                           {13, 160, 70}, {14, 85, 115}, {15, 115, 115}};
    // Cells of M(16..19, 15) where the mouth classes expect class 15.
    const MapCell peaks[4] = {{39, 72}, {63, 72}, {51, 67}, {51, 77}};
    struct Case {
        const char* name;
        std::int32_t lastFiring;
        std::int32_t points;
    } const cases[] = {{"classes 10 to 14", 14, 5}, {"classes 10 to 15", 15, 10}};
    std::vector<std::uint8_t> patch(200 * 200, 128);
    for (const Landmark& l : landmarks) PlantLandmark(patch, 200, l.x, l.y);
    for (const Case& c : cases) {
        InstalledFeatureModels models;
        for (int k = 10; k < 28; ++k) models.frontal(k).SetRow(0, 32767, 32767, -100);
        for (const Landmark& l : landmarks) {
            if (l.featureClass <= c.lastFiring)
                testing_support::FireOnLandmark(models.frontal(l.featureClass));
            for (int a = 10; a <= 15; ++a)
                if (a != l.featureClass)
                    std::fill_n(models.FrontalMap(l.featureClass, a), kMapBytes, 100);
            for (int row = l.y / 2 - 4; row <= l.y / 2 + 4; ++row)
                for (int column = l.x / 2 - 4; column <= l.x / 2 + 4; ++column)
                    models.FrontalMap(l.featureClass, l.featureClass)[row * 100 + column] = 1;
        }
        for (int k = 0; k < 4; ++k)
            models.FrontalMap(16 + k, 15)[peaks[k].row * 100 + peaks[k].column] = 7;

        std::vector<t_FaceInfo> points(1000);
        std::int32_t count = 0;
        ASSERT_EQ(
            FindFaceFeaturePoints(patch.data(), 200, 200, points.data(), &count, 1000, 0, 1, 1, 0),
            0)
            << c.name;
        ASSERT_EQ(count, c.points) << c.name;
        for (int i = 0; i <= c.lastFiring - 10; ++i) {
            EXPECT_EQ(points[i].tiltOrClass, 10 + i) << c.name;
            EXPECT_LE(std::abs(points[i].centreX - landmarks[i].x), 1) << c.name << " " << i;
            EXPECT_LE(std::abs(points[i].centreY - landmarks[i].y), 1) << c.name << " " << i;
            EXPECT_GT(points[i].score, 0) << c.name;
        }
        if (count == 5) continue;
        // A completed class sits where class 15's point, at its anchor, puts the peak cell.
        const t_FaceInfo& nose = points[5];
        const MapCell anchor = FeatureAnchors(0)[15 - 10];
        for (int k = 0; k < 4; ++k) {
            const t_FaceInfo& p = points[6 + k];
            EXPECT_EQ(p.tiltOrClass, 16 + k);
            EXPECT_EQ(p.centreX, 2 * (peaks[k].column - anchor.column + nose.centreX / 2)) << k;
            EXPECT_EQ(p.centreY, 2 * (peaks[k].row - anchor.row + nose.centreY / 2)) << k;
            EXPECT_EQ(p.score, -1);
            EXPECT_EQ(p.further, -1);
            EXPECT_EQ(p.halfSide, 100);
        }
    }
}

}  // namespace
}  // namespace irisweep
