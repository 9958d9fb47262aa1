/*
 * Checks the facial feature search from its parts up to the whole call: the scaled copies of a
 * patch, the order in which their levels are searched, the classes and regions tried on each, the
 * evaluation of single features, and the conversion of surviving windows to points. A second pass
 * looks again for classes the first found too rarely, using the other threshold of each pair. The
 * closing tests run the whole search on flat patches and on patches with planted bright spots,
 * after setting the model tables they depend on.
 */
#include "face/feature_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "face/tests/feature_test_support.h"

namespace irisweep {
namespace {

using testing_support::FeatureCascade;
using testing_support::FeatureCodeOf;
using testing_support::InstalledFeatureModels;

TEST(FeaturePyramid, FiveScalesOfA200SidePatch) {
    const auto scales = FeaturePyramidScales(200, 200);
    const std::int32_t sides[5] = {200, 174, 151, 131, 114};
    // Each value fits 0.87 times the one before, rounded: 1024 gives 890.88, so 891, then 775.17,
    // so 775. The sides follow the same ratio: 200, 174, 151.38 cut to 151, and so on.
    const std::int32_t values[5] = {1024, 891, 775, 674, 586};
    const std::int32_t levels[5] = {5, 5, 5, 5, 4};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(scales[k].width, sides[k]) << k;
        EXPECT_EQ(scales[k].height, sides[k]) << k;
        EXPECT_EQ(scales[k].scaleValue, values[k]) << k;
        EXPECT_EQ(scales[k].levels, levels[k]) << k;
    }
    // A wider patch keeps its proportions on the long side.
    const auto wide = FeaturePyramidScales(300, 200);
    EXPECT_EQ(wide[1].height, 174);
    EXPECT_EQ(wide[1].width, 261);
}

TEST(FeaturePyramid, SearchesBaseLevelsFromTheTopAndScaleFourOnlyLow) {
    const auto order = FeatureSearchOrder(FeaturePyramidScales(200, 200));
    std::vector<std::pair<int, int>> steps;
    for (const FeatureSearchStep& s : order) steps.emplace_back(s.level, s.scale);
    // The steps fit a search that reads its base level and the two above it. Five levels allow
    // bases 0 to 2, but scale 4 has only four and allows 0 and 1, so it is missing from the first
    // group: 4 + 5 + 5 = 14 steps.
    const std::vector<std::pair<int, int>> expected = {{2, 3}, {2, 2}, {2, 1}, {2, 0}, {1, 4},
                                                       {1, 3}, {1, 2}, {1, 1}, {1, 0}, {0, 4},
                                                       {0, 3}, {0, 2}, {0, 1}, {0, 0}};
    EXPECT_EQ(steps, expected);
}

TEST(FeatureSearch, SkipsClassesByLevelWidth) {
    // Level 0 of scale 0 (200 wide) skips every class; level 0 of scale 1 (174) the lower
    // classes 16 to 19, 24 to 27, 36 and 37; a level at most 100 wide none. The height is unused.
    auto lower = [](int c) { return (c >= 16 && c <= 19) || (c >= 24 && c <= 27) || c >= 36; };
    std::vector<int> classes;
    for (int c = 10; c < 28; ++c) classes.push_back(c);
    for (int c = 31; c < 38; ++c) classes.push_back(c);
    struct Case {
        // The widths sit on both sides of the two limits: 191 skips every class and 190 only the
        // lower ones, 101 still skips those and 100 none. Where skipsAll is set, skipsLower makes
        // no difference.
        std::int32_t width;
        bool skipsAll, skipsLower;
    } const cases[] = {{200, true, true},  {191, true, true},  {190, false, true},
                       {174, false, true}, {101, false, true}, {100, false, false},
                       {50, false, false}};
    for (const Case& c : cases)
        for (int featureClass : classes)
            EXPECT_EQ(SkipFeatureClass(c.width, 7, featureClass),
                      c.skipsAll || (c.skipsLower && lower(featureClass)) ? 1 : 0)
                << c.width << " " << featureClass;
}

TEST(FeatureSearch, RegionOfClassTenOnAHundredSampleLevel) {
    const FeatureRegion r = FeatureSearchRegion(10, 0, 100, 100);
    EXPECT_EQ(r.x0, 12);
    EXPECT_EQ(r.y0, 12);
    EXPECT_EQ(r.x1, 52);
    EXPECT_EQ(r.y1, 37);
    // Mirror classes about the centre line; a profile class by its own tilt.
    const FeatureRegion mirror = FeatureSearchRegion(12, 0, 100, 100);
    EXPECT_EQ(mirror.x0, 22);
    EXPECT_EQ(mirror.x1, 62);
    const FeatureRegion profile = FeatureSearchRegion(32, 45, 100, 100);
    EXPECT_EQ(profile.x0, 2);
    EXPECT_EQ(profile.y1, 25);
    // A small level can start left of the plane; reads are clamped.
    EXPECT_LT(FeatureSearchRegion(11, 0, 25, 25).x0, 0);
}

TEST(FeatureModel, DirectionsForPositiveCountersInClassOrder) {
    InstalledFeatureModels models;
    std::int32_t counters[18] = {};
    // Counter i belongs to class 10 + i, so these two ask for classes 11 and 14. Zero and negative
    // counters give no direction, and directions are packed without gaps, which is why class 14
    // ends up at index 1.
    counters[1] = 1;
    counters[4] = 3;
    counters[0] = -1;
    FeatureDetectorModel model;
    BuildFeatureDetectorModel(&model, counters, 0);
    ASSERT_EQ(model.directionCount, 2);
    EXPECT_EQ(model.descriptor[0].featureClass, 11);
    EXPECT_EQ(model.descriptor[1].featureClass, 14);
    EXPECT_EQ(model.descriptor[0].rotation, 0);
    const CascadeStage& stage = model.direction[0];
    EXPECT_EQ(stage.tableSize, 132);
    EXPECT_EQ(stage.fullEnd, 132);
    EXPECT_EQ(stage.firstEnd, 200);
    EXPECT_EQ(stage.secondEnd, 0);
    EXPECT_EQ(stage.enabled, 1);
    EXPECT_EQ(model.first.enabled, 0);

    // At tilt 45 or -45 the directions are the seven profile classes 31 to 37, although all 18
    // counters are positive. The sign keeps the classes but selects other tables, seen in the size
    // of 192 against 168. Tilt 90 has no classes, so even positive counters leave the model empty.
    std::int32_t all[18];
    std::fill_n(all, 18, 1);
    BuildFeatureDetectorModel(&model, all, 45);
    ASSERT_EQ(model.directionCount, 7);
    EXPECT_EQ(model.descriptor[6].featureClass, 37);
    EXPECT_EQ(model.direction[6].tableSize, 192);
    BuildFeatureDetectorModel(&model, all, -45);
    EXPECT_EQ(model.direction[6].tableSize, 168);
    BuildFeatureDetectorModel(&model, all, 90);
    EXPECT_EQ(model.directionCount, 0);
}

// A 6 x 4 plane as all three levels; one candidate at (x, y) and one feature.
struct EvaluationCase {
    const char* name;
    std::uint8_t type;
    std::uint8_t points[12];
    std::int16_t x, y;
    std::int32_t expectedCode;
};

TEST(FeatureEvaluation, ReadsThroughTheTypeRoutineClampedIntoThePlane) {
    std::uint8_t samples[24];
    // Each sample has a value of its own, from 0 to 230, so a read from a wrong row or column
    // changes the difference. The sample at column 4, row 1 is 100 and its right neighbour 110,
    // which makes the first case a difference of -10.
    for (int i = 0; i < 24; ++i) samples[i] = static_cast<std::uint8_t>(10 * i);
    // The height comes before the width here: 4 rows of 6 samples. Using the same plane for all
    // three levels keeps the level out of the results.
    const PlaneRecord plane{samples, 4, 6, 1024};
    const PlaneRecord levels[3] = {plane, plane, plane};
    auto at = [&](int x, int y) { return samples[y * 6 + x]; };
    const EvaluationCase cases[] = {
        // Column 4 + 5 clamps to 5, not into the next row.
        {"plain",
         0,
         {0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         4,
         1,
         FeatureCodeOf(at(4, 1) - at(5, 1), 0, 0)},
        // Row 3 + 2 clamps to the last row.
        {"plain rows",
         0,
         {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0},
         1,
         3,
         FeatureCodeOf(at(1, 3) - at(1, 3), 0, 0)},
        {"type one",
         1,
         {0, 0, 1, 0, 2, 0, 0, 1, 1, 1, 2, 1},
         0,
         0,
         FeatureCodeOf((at(1, 0) + at(2, 0) - 2 * at(0, 0)) / 2,
                       (at(0, 1) + at(1, 1) - 2 * at(0, 0)) / 2,
                       (at(1, 0) + at(0, 1) - 2 * at(2, 1)) / 2)},
        // The horizontal bar's column clamps into 1..4: point 1 at column 1, point 2 at 4.
        {"horizontal bar",
         2,
         {0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         0,
         2,
         FeatureCodeOf((at(0, 2) + at(1, 2) + at(2, 2)) / 3 - (at(3, 2) + at(4, 2) + at(5, 2)) / 3,
                       0, 0)},
        // The vertical bar's row clamps into 1..2.
        {"vertical bar",
         3,
         {0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0},
         2,
         0,
         FeatureCodeOf((at(2, 0) + at(2, 1) + at(2, 2)) / 3 - (at(2, 1) + at(2, 2) + at(2, 3)) / 3,
                       0, 0)},
        // Reads that stay inside the limits, up to their last row and column.
        {"plain inside",
         0,
         {1, 1, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0},
         1,
         1,
         FeatureCodeOf(at(2, 2) - at(4, 3), 0, 0)},
        {"horizontal bar inside",
         2,
         {0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0},
         1,
         1,
         FeatureCodeOf((at(0, 1) + at(1, 1) + at(2, 1)) / 3 - (at(2, 2) + at(3, 2) + at(4, 2)) / 3,
                       0, 0)},
        {"vertical bar inside",
         3,
         {0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0},
         2,
         1,
         FeatureCodeOf((at(2, 0) + at(2, 1) + at(2, 2)) / 3 - (at(3, 1) + at(3, 2) + at(3, 3)) / 3,
                       0, 0)},
    };
    for (const EvaluationCase& c : cases) {
        // A record is twelve coordinate bytes, six points as x and y, followed by the level byte,
        // which stays 0 here.
        std::uint8_t record[13] = {};
        std::memcpy(record, c.points, 12);
        std::int8_t lut[128];
        // Only the expected code scores 10; any other scores -10. Starting from 0 against a
        // threshold of 10, the candidate survives only if the routine computed exactly this code,
        // so the count and score below check the feature value indirectly.
        std::fill_n(lut, 128, std::int8_t{-10});
        lut[c.expectedCode] = 10;
        const std::int16_t thresholds[2] = {10, 10};
        FrontCandidate candidate{c.x, c.y, 0, 0, 0};
        FrontCandidateSet set{&candidate, 1, 1};
        EXPECT_EQ(
            ApplyFaceHistNewMain2_Feature(levels, &set, record, thresholds, lut, &c.type, 0, 0, 0),
            0)
            << c.name;
        EXPECT_EQ(set.count, 1) << c.name;
        EXPECT_EQ(candidate.score, 10) << c.name;
    }
}

TEST(FeatureEvaluation, ClampsTheScoreBeforeTheThresholdAndStopsOnAnUnknownType) {
    std::uint8_t samples[16] = {};
    const PlaneRecord plane{samples, 4, 4, 1024};
    const PlaneRecord levels[3] = {plane, plane, plane};
    std::uint8_t record[13] = {};
    std::int8_t lut[128];
    std::fill_n(lut, 128, std::int8_t{100});
    // 32500 + 100 would be 32600, but the score is limited to 32512 before the comparison. It
    // meets the first threshold exactly and passes, and misses the second by one. Comparing before
    // limiting would let both pass.
    const std::int16_t thresholds[2] = {32512, 32513};
    std::uint8_t type = 0;
    FrontCandidate candidates[2] = {{0, 0, 32500, 0, 0}, {1, 0, 32500, 0, 0}};
    FrontCandidateSet set{candidates, 2, 2};
    EXPECT_EQ(ApplyFaceHistNewMain2_Feature(levels, &set, record, thresholds, lut, &type, 0, 0, 0),
              0);
    EXPECT_EQ(set.count, 2);
    EXPECT_EQ(candidates[0].score, 32512);
    set.count = 2;
    // The last argument, now 1, selects the second threshold of the pair. The candidates enter
    // with the 32512 left by the first call, and the limit holds them there, so both are removed.
    EXPECT_EQ(ApplyFaceHistNewMain2_Feature(levels, &set, record, thresholds, lut, &type, 0, 0, 1),
              0);
    EXPECT_EQ(set.count, 0);

    // Types 0 to 3 have a routine. An unknown one returns 1 and also empties the set, so no
    // half-evaluated candidates are left for the caller.
    type = 4;
    set.count = 2;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ApplyFaceHistNewMain2_Feature(levels, &set, record, thresholds, lut, &type, 0, 0, 0),
              1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Invalid feature type. [ApplyFaceHistNewMain2()]\n");
    EXPECT_EQ(set.count, 0);
}

TEST(FeatureConversion, WindowCentreAtTheLevelScaleAndTheClass) {
    InstalledFeatureModels models;
    std::int32_t counters[18] = {};
    counters[2] = 1;
    FeatureDetectorModel model;
    BuildFeatureDetectorModel(&model, counters, 0);
    // The last field is the direction index into the model. The set's count of 1 hides the second
    // candidate, whose index is -1, until the count is raised to 2 below.
    FrontCandidate candidates[2] = {{10, 20, 77, 0, 0}, {0, 0, 5, 0, -1}};
    FrontCandidateSet set{candidates, 1, 2};
    std::vector<FeatureListItem> storage(4);
    CandidateList items{storage.data(), sizeof(FeatureListItem), 4, 0};
    ASSERT_EQ(AppendFaceList2_Feature(&model, &set, 1024, &items), 0);
    ASSERT_EQ(AppendFaceList2_Feature(&model, &set, 512, &items), 0);
    ASSERT_EQ(items.count, 2);
    // The window's corner plus 12 gives its centre, in sixteenths of a pixel: (10 + 12) * 16 = 352
    // and (20 + 12) * 16 = 512.
    EXPECT_EQ(storage[0].face.centreX, 352);
    EXPECT_EQ(storage[0].face.centreY, 512);
    // At scale 512 a level pixel covers two patch pixels. The value fits scaling about pixel
    // centres: (22 + 0.5) * 2 - 0.5 = 44.5, times 16 = 712, where plain doubling would give 704.
    EXPECT_EQ(storage[1].face.centreX, 712);
    // The model was built for counter 2 alone, so direction 0 stands for class 12, and the class
    // is stored in the tilt field.
    EXPECT_EQ(storage[0].face.tilt, 12);
    EXPECT_EQ(storage[0].face.angle, 0);
    EXPECT_EQ(storage[0].face.score, 77);
    EXPECT_EQ(storage[1].face.scale, 512);
    EXPECT_EQ(storage[0].spare, 0);

    set.count = 2;
    testing::internal::CaptureStderr();
    EXPECT_EQ(AppendFaceList2_Feature(&model, &set, 1024, &items), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Invalid direction type (-1). [AppendFaceList2()]\n");
}

FeatureListItem ItemOfClass(std::int16_t featureClass, std::int32_t x) {
    FeatureListItem item{};
    item.face.live = 1;
    item.face.tilt = featureClass;
    item.face.centreX = x * 16;
    item.face.centreY = 32;
    item.face.scale = 512;
    // The score repeats the class, and the scale of 512 makes one level pixel two patch pixels,
    // which gives the half side of 24 checked further on.
    item.face.score = featureClass;
    return item;
}

TEST(FeaturePasses, OnlyClassesBelowThreeItemsAreSearchedAgainAndReplaced) {
    std::vector<FeatureListItem> one, two;
    for (int i = 0; i < 5; ++i) one.push_back(ItemOfClass(10, i));
    one.push_back(ItemOfClass(11, 50));
    one.push_back(ItemOfClass(11, 51));
    two.push_back(ItemOfClass(11, 90));
    CandidateList first{one.data(), sizeof(FeatureListItem), 1000, 7};
    CandidateList second{two.data(), sizeof(FeatureListItem), 1000, 1};
    const FeatureClassRange classes = FeatureClassesOf(0);
    std::int32_t counters[18] = {};
    SecondPassCounters(first, classes, counters);
    // A counter is 3 minus the items found: 3 - 5 = -2 for class 10, 3 - 2 = 1 for class 11, and 3
    // for a class with none. Only positive counters lead to a second search.
    EXPECT_EQ(counters[0], -2);
    EXPECT_EQ(counters[1], 1);
    for (int i = 2; i < 10; ++i) EXPECT_EQ(counters[i], 3);

    t_FaceInfo points[8];
    bool leftOver = true;
    // Class 10 keeps its five first-pass items. Class 11 has a positive counter, so its two
    // first-pass items give way to the single second-pass one, even though that leaves fewer: 5 +
    // 1 = 6.
    ASSERT_EQ(FeaturePointsOfPasses(first, second, classes, counters, points, 8, &leftOver), 6);
    EXPECT_FALSE(leftOver);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(points[i].tiltOrClass, 10);
    EXPECT_EQ(points[5].tiltOrClass, 11);
    EXPECT_EQ(points[5].centreX, 90);
    EXPECT_EQ(points[5].halfSide, 24);

    // Without a second pass every first-pass item is a point, up to the capacity.
    const std::int32_t none[18] = {};
    CandidateList empty{two.data(), sizeof(FeatureListItem), 1000, 0};
    // With all counters at 0 nothing is replaced, so the seven first-pass items compete for six
    // places; the seventh is not written and is reported through leftOver.
    ASSERT_EQ(FeaturePointsOfPasses(first, empty, classes, none, points, 6, &leftOver), 6);
    EXPECT_TRUE(leftOver);
}

TEST(FacialFeatures, TiltNinetyHasNoDirectionsAndNoPoints) {
    InstalledFeatureModels models;
    std::vector<std::uint8_t> patch(200 * 200, 128);
    std::vector<t_FaceInfo> points(1000);
    // The count is the array's capacity on the way in and the number of points on the way out, so
    // it must be set again before each call.
    std::int32_t count = 1000;
    EXPECT_EQ(DetectFacialFeatures(patch.data(), 200, 200, points.data(), &count, 1, 90), 0);
    EXPECT_EQ(count, 0);
}

TEST(FacialFeatures, AFullFirstPassFailsTheSearch) {
    // Every window of class 10 passes: far more than 1,000 items.
    InstalledFeatureModels models;
    std::vector<std::uint8_t> patch(200 * 200, 128);
    std::vector<t_FaceInfo> points(1000);
    std::int32_t count = 1000;
    testing::internal::CaptureStdout();
    EXPECT_EQ(DetectFacialFeatures(patch.data(), 200, 200, points.data(), &count, 0, 0), -1);
    // The warning is searched for within the output instead of being compared with all of it, so
    // other lines printed on the way do not matter.
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "Warning in candidates_copy: not enough max_number.\n"),
              std::string::npos);
}

TEST(FacialFeatures, PointsBeyondTheArrayAreReportedWithBitZero) {
    InstalledFeatureModels models;
    for (int c = 10; c < 28; ++c) models.frontal(c).SetRow(0, 32767, 32767, -100);
    testing_support::FireOnLandmark(models.frontal(10));
    std::vector<std::uint8_t> patch(200 * 200, 128);
    testing_support::PlantLandmark(patch, 200, 70, 70);
    std::vector<t_FaceInfo> points(1000);
    std::int32_t found = 1000;
    ASSERT_EQ(DetectFacialFeatures(patch.data(), 200, 200, points.data(), &found, 0, 0), 0);
    // At least two points are needed so that found - 1 below is still a capacity of one or more.
    ASSERT_GT(found, 1);
    struct Case {
        std::int32_t capacity, result;
        const char* message;
    } const cases[] = {{found, 0, ""}, {found - 1, 1, "Too many faces are found(3).\n"}};
    // The first call, with ample room, measures how many points there are. Exactly that capacity
    // succeeds silently; one less returns 1 but still fills the array, so the count equals the
    // capacity in both cases.
    for (const Case& c : cases) {
        std::int32_t count = c.capacity;
        testing::internal::CaptureStdout();
        EXPECT_EQ(DetectFacialFeatures(patch.data(), 200, 200, points.data(), &count, 0, 0),
                  c.result)
            << c.capacity;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.capacity;
        EXPECT_EQ(count, c.capacity);
    }
}

// A bright blob on a flat patch, and a class that fires where its window's centre is brighter
// than the window's corner.
std::vector<std::uint8_t> PatchWithBlob(int cx, int cy) {
    // The blob is 3 x 3 around the given centre and is written without bounds checks, so the
    // centre must lie at least one pixel inside the patch.
    std::vector<std::uint8_t> patch(200 * 200, 128);
    for (int y = cy - 1; y <= cy + 1; ++y)
        for (int x = cx - 1; x <= cx + 1; ++x) patch[y * 200 + x] = 255;
    return patch;
}

void FireOnBrightCentre(FeatureCascade& cascade, std::int16_t threshold0, std::int16_t threshold1) {
    cascade.SetFeature(0, 0, 0, {12, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // The whole row is set to -100 first, then the codes of a centre at least 40 brighter are
    // raised to 10; the other order would wipe them out. On the planted blob the difference is 255
    // - 128 = 127.
    cascade.SetRow(0, threshold0, threshold1, -100);
    for (int a = 40; a < 256; ++a) cascade.luts[FeatureCodeOf(a, 0, 0)] = 10;
}

TEST(FacialFeatures, PointsComeBackAtThePlantedPlaceAndTheSecondPassIsLenient) {
    InstalledFeatureModels models;
    // Codes of bright-centre windows differ from flat and dark-centre ones.
    for (int a = 40; a < 256; ++a)
        for (int n = -255; n <= 0; ++n) ASSERT_NE(FeatureCodeOf(a, 0, 0), FeatureCodeOf(n, 0, 0));
    for (int c = 10; c < 28; ++c) models.frontal(c).SetRow(0, 32767, 32767, -100);
    // Class 10 fires in the first pass; class 12 only with the second pass's threshold.
    FireOnBrightCentre(models.frontal(10), 10, 10);
    // The score of 10 can't reach 32767, so class 12 finds nothing in the first pass. That leaves
    // its counter positive, and the second pass searches it again with the threshold of 10.
    FireOnBrightCentre(models.frontal(12), 32767, 10);
    auto patch = PatchWithBlob(70, 80);
    for (int y = 79; y <= 81; ++y)
        for (int x = 119; x <= 121; ++x) patch[y * 200 + x] = 255;

    for (int secondPass = 0; secondPass < 2; ++secondPass) {
        std::vector<t_FaceInfo> points(1000);
        std::int32_t count = 1000;
        ASSERT_EQ(
            DetectFacialFeatures(patch.data(), 200, 200, points.data(), &count, secondPass, 0), 0);
        int tens = 0, twelves = 0;
        for (int i = 0; i < count; ++i) {
            const t_FaceInfo& p = points[i];
            // Both blobs lie in both classes' regions. Windows whose centre lies anywhere on the
            // 3 x 3 blob fire: a point is as exact as the blob's half width plus its level's
            // pixel (halfSide / 12 patch pixels).
            const int px = std::abs(p.centreX - 70) < std::abs(p.centreX - 120) ? 70 : 120;
            // For a half side of 24 a level pixel is 2 patch pixels, and the blob's half width
            // adds 1, so a point may be off by 3.
            const int pixel = p.halfSide / 12 + 1;
            EXPECT_LE(std::abs(p.centreX - px), pixel) << p.tiltOrClass << " " << p.centreX;
            EXPECT_LE(std::abs(p.centreY - 80), pixel) << p.tiltOrClass << " " << p.centreY;
            EXPECT_GT(p.halfSide, 12);  // nothing from the 200-wide level
            tens += p.tiltOrClass == 10;
            twelves += p.tiltOrClass == 12;
        }
        EXPECT_GE(tens, 3);
        // Checks both ways: class 12 must appear with the second pass and must be absent without
        // it.
        EXPECT_EQ(twelves > 0, secondPass == 1);
    }
}

}  // namespace
}  // namespace irisweep
