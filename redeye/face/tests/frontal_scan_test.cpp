#include "face/frontal_scan.h"

#include <gtest/gtest.h>

#include <vector>

#include "face/tests/face_test_support.h"
#include "support/detect_memory.h"

namespace irisweep {
namespace {

using testing_support::InstalledFaceModels;
using testing_support::TestFaceSet;

TEST(SeedFrontalGrid, GridModesSeedTheirCounts) {
    struct Case {
        std::int32_t mode, count;
    };
    for (const Case c : {Case{1, 91}, Case{0, 28}, Case{-1, 28}}) {
        std::vector<FrontCandidate> items(200);
        FrontCandidateSet seeds{items.data(), 0, 200};
        EXPECT_EQ(SeedFrontalGrid(&seeds, FrontScanGridOf(c.mode)), 0);
        EXPECT_EQ(seeds.count, c.count) << c.mode;
        EXPECT_EQ(items[0].x, 2);
        EXPECT_EQ(items[0].y, 14);
        EXPECT_EQ(items[0].direction, -1);
    }
    EXPECT_EQ(FrontScanGridOf(-1).selector, 0);
    std::vector<FrontCandidate> items(10);
    FrontCandidateSet seeds{items.data(), 0, 10};
    testing::internal::CaptureStdout();
    EXPECT_EQ(SeedFrontalGrid(&seeds, FrontScanGridOf(1)), -1);
    EXPECT_NE(
        testing::internal::GetCapturedStdout().find("Warning: cannot append any more. (ijindex)\n"),
        std::string::npos);
}

TEST(WidenFrontalSurvivors, NineNeighboursAndTheLaterSeedWinsWhereSquaresOverlap) {
    std::vector<std::uint8_t> samples(58 * 58);
    const PlaneRecord level{samples.data(), 58, 58, 1024};
    FrontCandidate survivors[2] = {{10, 20, 5, 0, 3}, {11, 20, 5, 0, 7}};
    std::vector<FrontCandidate> items(58 * 58);
    FrontCandidateSet work{items.data(), 0, 58 * 58};
    FrontCandidateSet one{survivors, 1, 2};
    ASSERT_EQ(WidenFrontalSurvivors(one, level, FrontScanGridOf(1), &work), 0);
    ASSERT_EQ(work.count, 9);
    EXPECT_EQ(items[0].x, 9);
    EXPECT_EQ(items[0].y, 19);
    EXPECT_EQ(items[8].x, 11);
    EXPECT_EQ(items[8].direction, 3);
    EXPECT_EQ(items[8].score, 0);

    FrontCandidateSet two{survivors, 2, 2};
    ASSERT_EQ(WidenFrontalSurvivors(two, level, FrontScanGridOf(1), &work), 0);
    ASSERT_EQ(work.count, 12);
    EXPECT_EQ(items[0].direction, 3);  // (9, 19): only the first square
    EXPECT_EQ(items[1].direction, 7);  // (10, 19): both, the later wins
    EXPECT_EQ(items[3].direction, 7);  // (12, 19)

    // A seed at the grid's last place: its neighbours at 27 would read row and column 58.
    FrontCandidate corner[1] = {{26, 26, 5, 0, 2}};
    FrontCandidateSet last{corner, 1, 1};
    ASSERT_EQ(WidenFrontalSurvivors(last, level, FrontScanGridOf(0), &work), 0);
    ASSERT_EQ(work.count, 9);  // x and y 24 to 26 of -2..2
    EXPECT_EQ(items[0].x, 24);
    EXPECT_EQ(items[8].x, 26);
    EXPECT_EQ(items[8].y, 26);

    DetectFailAllocationAfter(1);
    EXPECT_EQ(WidenFrontalSurvivors(two, level, FrontScanGridOf(1), &work), 1);
    DetectFailAllocationAfter(0);
}

TEST(FilterFacesByRotation, KeepsAnglesWithinThirtyDegreesOfTheHint) {
    struct Case {
        std::int16_t hint;
        std::vector<std::int16_t> angles, kept;
    };
    const Case cases[] = {{90, {60, 120, 150, 30}, {60, 120}},
                          {0, {330, 30, 31, 329, 0}, {330, 30, 0}},
                          {-1, {150, 0}, {150, 0}}};
    for (const Case& c : cases) {
        std::vector<FrontFaceListItem> items(c.angles.size());
        CandidateList list{items.data(), sizeof(FrontFaceListItem),
                           static_cast<std::int32_t>(items.size()), 0};
        for (std::size_t i = 0; i < c.angles.size(); ++i) {
            items[i].face.live = 1;
            items[i].face.angle = c.angles[i];
        }
        list.count = static_cast<std::int32_t>(items.size());
        FilterFacesByRotation(&list, c.hint);
        std::vector<std::int16_t> kept;
        for (int i = 0; i < list.count; ++i) kept.push_back(items[i].face.angle);
        EXPECT_EQ(kept, c.kept) << c.hint;
    }
}

TEST(FrontFaceValue, ClassesAreRescaledToTheFrontalCascadeLengths) {
    FrontFaceListItem item{};
    item.face.score = 2560;
    item.face.verifyScore = 445;
    item.faceClass = 3;
    EXPECT_EQ(FrontFaceValue(&item), 168);
    EXPECT_EQ(item.face.score, 1056);
    EXPECT_EQ(item.face.verifyScore, 376);
    item.face.score = 300;
    item.face.verifyScore = 60;
    item.faceClass = 0;
    EXPECT_EQ(FrontFaceValue(&item), (5 * 300 + 2 * 60) / 30);
}

// A 58 x 58 crop with two bright blocks whose left edges stand at columns 20 and 40, and a set
// B whose direction 0 fires only where the window's point (16, 16) lies on such an edge and
// (15, 16) just outside it; every other direction rejects at its first feature.
class PlantedEdge : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int y = 0; y < 58; ++y)
            for (int x = 0; x < 58; ++x)
                crop_[y * 58 + x] =
                    (x >= 40 || (x >= 20 && x < 30)) && y >= 20 && y < 52 ? 200 : 60;
        TestFaceSet& b = models_.b();
        for (int g = 0; g < 5; ++g) TestFaceSet::SetRow(b.group(g), 0, 0, -100);
        for (int d = 0; d < 28; ++d)
            TestFaceSet::SetFeature(b.direction(d), 0, 0, 0, {16, 16, 15, 16});
        // Strongly brighter at (16, 16): a = 7, b = c = Q(0): the code 122.
        b.group(0).luts[kFaceCodeTable[7 * 64 + 4 * 8 + 4]] = 100;
    }

    std::int32_t Detect(std::int32_t tiltMode, t_FaceInfo* faces, std::int32_t* count) {
        return DetectFrontalFaces(crop_.data(), 58, 58, 2, 2, -1, tiltMode, 1, 1, 1, 0, faces,
                                  count);
    }

    InstalledFaceModels models_;
    std::vector<std::uint8_t> crop_ = std::vector<std::uint8_t>(58 * 58);
};

TEST_F(PlantedEdge, SeedsWidenRescoreConvertMergeAndReportTheFaces) {
    t_FaceInfo faces[10] = {};
    std::int32_t count = 10;
    ASSERT_EQ(Detect(0, faces, &count), 0);
    // Each edge's windows (x 4 and x 24, rows 13 to 27) merge into one face: the first pass
    // compares every pair, so the chain of overlapping windows leaves the first.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(faces[0].centreY, faces[1].centreY);
    for (int i = 0; i < count; ++i) {
        // Box side 32 around the window's centre.
        EXPECT_EQ(faces[i].centreX, 20 + 20 * i) << i;
        EXPECT_EQ(faces[i].halfSide, 16) << i;
        EXPECT_EQ(faces[i].angle, 0) << i;
        EXPECT_EQ(faces[i].score, (5 * 100 + 2 * 0) / 30) << i;
        EXPECT_EQ(faces[i].number, i + 1) << i;
        EXPECT_EQ(faces[i].point2X - faces[i].point1X, 12) << i;  // landmarks 6 pixels aside
    }
    // The drawing shows the first face's top edge.
    std::vector<unsigned char> rgb(58 * 58 * 3, 0);
    ShowFrontalFaces(rgb.data(), 58, 58, faces, 1);
    const unsigned char* top = &rgb[((faces[0].centreY - 16) * 58 + 20) * 3];
    EXPECT_EQ(top[0], 255);
    EXPECT_EQ(top[1], 0);

    // A caller's room for fewer faces: the first ones, and bit 1.
    std::int32_t one = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Detect(0, faces, &one), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Too many faces are found.\n");
    EXPECT_EQ(one, 1);
    EXPECT_EQ(faces[0].centreX, 20);
}

TEST_F(PlantedEdge, MoreFacesThanTheOutListHoldsMakeTheDriverReportAnOverflow) {
    // DetectFrontalFaces hands its driver a list of 100, which no crop can fill: the seeds lie
    // on a fixed grid of each base level and faces whose centres lie closer than a fifth of
    // their two sizes together merge, so the scan keeps a few faces a level (with cascades that
    // reject nothing, measured: one a level, four on a 464 x 464 picture). The driver's
    // overflow is therefore shown with room for one, which two faces overflow the same way; the
    // call's result is then the driver's.
    FrontFaceListItem room[1];
    CandidateList out{room, sizeof(FrontFaceListItem), 1, 0};
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunFrontalFaceDetector(crop_.data(), 58, 58, 64, -1, 0, 1, 1, 1, &out), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning in candidates_copy: not enough max_number.\n");
    EXPECT_EQ(out.count, 1);
}

TEST_F(PlantedEdge, NoDirectionLeftOrNoMemoryReturnsOneWithoutFaces) {
    t_FaceInfo faces[4] = {};
    std::int32_t count = 4;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Detect(90, faces, &count), 1);  // set B has no tilted direction
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No detectors to use.\n");
    EXPECT_EQ(count, 4);

    const long live = DetectLiveAllocations();
    const long before = DetectAllocationCount();
    ASSERT_EQ(Detect(0, faces, &count), 0);
    const long requests = DetectAllocationCount() - before;
    for (long failAt = 1; failAt <= requests; ++failAt) {
        std::int32_t room = 4;
        DetectFailAllocationAfter(static_cast<int>(failAt));
        EXPECT_EQ(Detect(0, faces, &room), 1) << failAt;
        DetectFailAllocationAfter(0);
        EXPECT_EQ(room, 4) << failAt;
        EXPECT_EQ(DetectLiveAllocations(), live) << failAt;
    }
}

TEST(DetectFrontalFaces, WithoutModelDataNoDetectorIsLeft) {
    const IrisweepModels empty{};
    SetIrisweepModels(&empty);
    std::vector<std::uint8_t> crop(58 * 58, 128);
    t_FaceInfo faces[1];
    std::int32_t count = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DetectFrontalFaces(crop.data(), 58, 58, 2, 2, -1, 0, 1, 1, 1, 0, faces, &count), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No detectors to use.\n");
    SetIrisweepModels(nullptr);
}

}  // namespace
}  // namespace irisweep
