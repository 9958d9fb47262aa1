/*
 * Exercises the set A face cascade on small hand-made planes and candidates, from the quantiser
 * and a single feature up to the stages of ApplyFaceHistNew2 and the conversion of candidates to
 * list items. The fixture installs test models and builds a detector model from them; the tests
 * then write feature rows into its groups to decide which candidates score, survive or fall.
 * Candidates are changed in place: scores are rewritten, survivors move to the front and set.count
 * shrinks, so items and count must be put back before a set is reused. The planes are flat apart
 * from one sample in one test, which lets the expected scores be added up by hand.
 */
#include <gtest/gtest.h>

#include <vector>

#include "face/detector_a.h"
#include "face/face_cascade.h"
#include "face/tests/face_test_support.h"
#include "support/detect_memory.h"

namespace irisweep {
namespace {

using testing_support::InstalledFaceModels;
using testing_support::TestCascade;
using testing_support::TestFaceSet;

TEST(FaceQuantiser, BoundariesOfItsEightValues) {
    struct Case {
        std::int32_t d;
        std::uint8_t q;
    };
    // The cases sit on both sides of a step, so a boundary moved by one fails: -8 gives 0 but -7
    // gives 1, and 2 gives 5 but 3 gives 6. Zero belongs to the upper half, with -1 at 3 and 0 at
    // 4.
    const Case cases[] = {{-32, 0}, {-8, 0}, {-7, 1}, {-4, 1}, {-3, 2}, {-2, 2}, {-1, 3},
                          {0, 4},   {1, 5},  {2, 5},  {3, 6},  {6, 6},  {7, 7},  {31, 7}};
    for (const Case& c : cases) EXPECT_EQ(FaceQuantise(c.d), c.q) << c.d;
    // The index is a * 64 + b * 8 + c for three quantised values, so 511 is 7, 7, 7, the last
    // entry. A code picks one of the 128 entries of a feature's lut.
    EXPECT_EQ(kFaceCodeTable[0], 96);
    EXPECT_EQ(kFaceCodeTable[3 * 64 + 3 * 8 + 3], 0);
    EXPECT_EQ(kFaceCodeTable[4 * 64 + 4 * 8 + 4], 1);
    EXPECT_EQ(kFaceCodeTable[511], 127);
}

// One plane of 64 x 64 samples whose (0, 0) is value a and (1, 0) value b: a type-0 feature
// reading them gives the code of Q((a - b) >> 3) with b and c at Q(0).
struct Plane {
    std::vector<std::uint8_t> samples = std::vector<std::uint8_t>(64 * 64, 100);
    PlaneRecord levels[3];
    Plane() {
        // The three levels share one buffer, so a flat plane reads the same at any level. They
        // point into samples, and a copied Plane would still point at the buffer of the first.
        for (auto& level : levels) level = {samples.data(), 64, 64, 1024};
    }
};

struct Feature {
    std::uint8_t type = 0;
    std::uint8_t record[13] = {0, 0, 1, 0};  // p1 (0, 0), p2 (1, 0), the others (0, 0)
    // The lowest 16-bit value as threshold lets any score pass until a test sets its own.
    std::int16_t thresholds[2] = {-32768, -32768};
    std::int8_t lut[128] = {};
};

// The last three values are sample offsets into rows of 64, one for each level, with x and y
// halved and quartered. For (12, 20) they are 20 * 64 + 12 = 1292, 10 * 64 + 6 = 646 and 5 * 64 +
// 3 = 323. The row length must match that of Plane.
FaceCandidate CandidateAt(std::int16_t x, std::int16_t y, std::int16_t score = 0) {
    return {x,
            y,
            score,
            0,
            -1,
            static_cast<std::int16_t>(y * 64 + x),
            static_cast<std::int16_t>((y / 2) * 64 + x / 2),
            static_cast<std::int16_t>((y / 4) * 64 + x / 4)};
}

TEST(ApplyFaceHistNewMain2, ThresholdBeforeTheCeilingAndSurvivorsInOrder) {
    Plane plane;
    plane.samples[0] = 200;  // candidate at (0, 0): d = 100 >> 3 = 12, Q 7
    Feature feature;
    const std::uint8_t strong = kFaceCodeTable[7 * 64 + 4 * 8 + 4];
    const std::uint8_t flat = kFaceCodeTable[4 * 64 + 4 * 8 + 4];
    feature.lut[strong] = 100;
    feature.lut[flat] = -10;
    feature.thresholds[0] = 32600;  // strict: only the clamped-over candidate
    feature.thresholds[1] = -5;     // lenient
    std::vector<FaceCandidate> items = {CandidateAt(0, 0, 32500), CandidateAt(4, 4, 0),
                                        CandidateAt(8, 8, 10)};
    CandidateSet set{items.data(), 3, 3};
    // The last argument picks the threshold, here the strict one. The scores become 32500 + 100 =
    // 32600, 0 - 10 = -10 and 10 - 10 = 0, and 32600 is kept because reaching the threshold is
    // enough. With the ceiling of 32512 applied first, it would have been dropped too.
    ApplyFaceHistNewMain2(plane.levels, 0, &set, feature.record, feature.thresholds, feature.lut,
                          &feature.type, 0, 0, 0);
    ASSERT_EQ(set.count, 1);
    EXPECT_EQ(items[0].score, 32512);  // 32,600 passed the threshold, then the ceiling

    items = {CandidateAt(0, 0, 32500), CandidateAt(4, 4, 0), CandidateAt(8, 8, 10)};
    // The set is built again because the first run cut its count to 1, and assigning to the vector
    // may move its storage.
    set = {items.data(), 3, 3};
    ApplyFaceHistNewMain2(plane.levels, 0, &set, feature.record, feature.thresholds, feature.lut,
                          &feature.type, 0, 0, 1);
    ASSERT_EQ(set.count, 2);
    EXPECT_EQ(items[0].score, 32512);
    EXPECT_EQ(items[1].x, 8);  // (4, 4) fell to -10, below -5
    EXPECT_EQ(items[1].score, 0);

    // An unknown type ends the evaluation where it stands.
    feature.type = 4;
    EXPECT_EQ(ApplyFaceHistNewMain2(plane.levels, 0, &set, feature.record, feature.thresholds,
                                    feature.lut, &feature.type, 0, 0, 1),
              1);
    EXPECT_EQ(set.count, 2);
}

// SetUp runs once the members are constructed, so the models are in place when
// InitFaceDetectorModel reads them. Keep models_ declared before model_: members are destroyed in
// reverse order, so the models outlast the detector model.
class ModelSetA : public ::testing::Test {
  protected:
    void SetUp() override { InitFaceDetectorModel(&model_); }

    InstalledFaceModels models_;
    FaceDetectorModel model_{};
    Plane plane_;
};

TEST_F(ModelSetA, DirectionChoiceTiesKeepTheEarlierAndDisabledDirectionsAreSkipped) {
    ASSERT_EQ(model_.directionCount, 60);
    SetDirectionMask(&model_, 0, -1, 0);  // the twelve frontal directions
    // Group 0 (rotations 0, 90, 180, 270) and group 1 both give 5 to the first feature.
    TestFaceSet::SetRow(models_.a().group(0), 0, -32768, 5);
    TestFaceSet::SetRow(models_.a().group(1), 0, -32768, 5);
    // With direction 0 out, direction 1 is the first to reach 5. Direction 3, at 90 degrees,
    // shares group 0 and reaches 5 as well, but an equal score does not replace the earlier
    // choice.
    model_.direction[0].enabled = 0;
    std::vector<FaceCandidate> items = {CandidateAt(2, 2), CandidateAt(6, 2)};
    std::vector<FaceCandidate> scratch(2);
    CandidateSet set{items.data(), 2, 2}, work{scratch.data(), 0, 2};
    EXPECT_EQ(ApplyFaceHistNew2(&model_, plane_.levels, 0, 0, &set, &work, kStageDirectionChoice),
              0);
    ASSERT_EQ(set.count, 2);
    EXPECT_EQ(items[0].direction, 1);
    EXPECT_EQ(items[0].score, 5);

    // Stage 4 of a disabled verification leaves the verify score; an enabled one sets it.
    items[0].verifyScore = 77;
    items[1].direction = 3;
    items[1].verifyScore = 77;
    model_.verify[1].enabled = 0;
    // The row has a threshold of 1 and adds 0, so a score of 0 fails it. Direction 3 is verified
    // by group 0 and gets -1000, while direction 1 is skipped. Verification marks a failure in
    // verifyScore and leaves the candidate in the set, so the count stays 2.
    TestFaceSet::SetRow(models_.a().verifyGroup(0), 0, 1, 0);  // rejects everything
    ApplyFaceHistNew2(&model_, plane_.levels, 0, 0, &set, &work, kStageVerification);
    EXPECT_EQ(items[0].verifyScore, 77);
    EXPECT_EQ(items[1].verifyScore, -1000);
    EXPECT_EQ(set.count, 2);
}

TEST_F(ModelSetA, SegmentsRescoreOnlyTheirDirectionAndAnUnknownStageEmptiesTheSet) {
    TestFaceSet::SetRow(models_.a().group(0), 60, 1, 0);  // in the second segment: rejects
    std::vector<FaceCandidate> items = {CandidateAt(2, 2), CandidateAt(6, 2)};
    items[0].direction = 0;
    items[1].direction = 1;
    std::vector<FaceCandidate> scratch(2);
    CandidateSet set{items.data(), 2, 2}, work{scratch.data(), 0, 2};
    // Direction 0 uses group 0 and falls at feature 60; direction 1 uses group 1, which has no
    // such row, and moves to the front.
    ApplyFaceHistNew2(&model_, plane_.levels, 0, 0, &set, &work, kStageSecondSegment);
    ASSERT_EQ(set.count, 1);
    EXPECT_EQ(items[0].direction, 1);

    // Capturing has to start before the call that prints. A stage number outside the known ones
    // returns 1 and drops the remaining candidate.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ApplyFaceHistNew2(&model_, plane_.levels, 0, 0, &set, &work, 7), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Invalid Search Stage Type (7). [ApplyFaceHistNew2()]\n");
    EXPECT_EQ(set.count, 0);
}

TEST_F(ModelSetA, EvaluationAtPositionsCountsOnlyTheTopRowsAndKeepsFromFiveHundred) {
    TestCascade& cascade = models_.a().direction(0);
    for (int f = 0; f < 4; ++f) TestFaceSet::SetRow(models_.a().group(0), f, 0, 127);
    TestFaceSet::SetRow(models_.a().group(0), 4, 0, 119);
    // Feature 3 has a point in row 13; feature 4 reads row 6 of level 1, that is row 12.
    TestFaceSet::SetFeature(cascade, 3, 0, 0, {0, 0, 0, 13});
    TestFaceSet::SetFeature(cascade, 4, 0, 1, {0, 6, 0, 0});
    // The last index is inclusive, so features 0 to 4 are evaluated. Feature 3 is left out because
    // row 13 is beyond the rows counted, while row 12 still counts. Including it would give 4 *
    // 127 + 119 = 627 instead of 500.
    const std::int32_t last = 4;
    std::vector<FaceCandidate> items = {CandidateAt(2, 2)};
    CandidateSet set{items.data(), 1, 1};
    EXPECT_EQ(ApplyFaceHistAtPositions(plane_.levels, 0, &set, model_.direction[0], 0, last), 0);
    ASSERT_EQ(set.count, 1);
    EXPECT_EQ(items[0].score, 3 * 127 + 119);  // features 0, 1, 2 and 4

    TestFaceSet::SetRow(models_.a().group(0), 4, 0, 118);
    set.count = 1;
    // The item still holds 500 from the first call, yet the result is below 500, so the evaluation
    // starts from zero and does not add to the old score.
    ApplyFaceHistAtPositions(plane_.levels, 0, &set, model_.direction[0], 0, last);
    EXPECT_EQ(set.count, 0);  // 499: below 500

    // The whole cascade of direction 0 through ApplyFaceHistToCandidates: the last candidate of
    // direction 0 reaches 499 and is removed; the candidate of direction 5 stays as it was.
    TestFaceSet::SetRow(models_.a().group(0), 4, 0, 119);
    // Feature 5 takes one away from the 500 reached after feature 4, which makes the final score
    // 499.
    TestFaceSet::SetRow(models_.a().group(0), 5, 0, -1);
    items = {CandidateAt(2, 2), CandidateAt(6, 2)};
    items[0].direction = 5;
    items[0].score = 42;
    items[1].direction = 0;
    std::vector<FaceCandidate> scratch(2);
    set = {items.data(), 2, 2};
    CandidateSet work{scratch.data(), 0, 2};
    EXPECT_EQ(ApplyFaceHistToCandidates(&model_, plane_.levels, 0, 0, &set, &work), 0);
    ASSERT_EQ(set.count, 1);
    EXPECT_EQ(items[0].score, 42);

    const long live = DetectLiveAllocations();
    DetectFailAllocationAfter(1);
    set.count = 1;
    // The remaining candidate has direction 5, so there is nothing to evaluate for direction 0,
    // and the call succeeds although an allocation failure is armed.
    EXPECT_EQ(ApplyFaceHistToCandidates(&model_, plane_.levels, 0, 0, &set, &work), 0);
    items[0].direction = 0;
    DetectFailAllocationAfter(1);
    // Now there is a candidate of direction 0 and the allocation is needed. Its failure must
    // return 1, keep the set as it was and leave no block behind, which the comparison with live
    // confirms.
    EXPECT_EQ(ApplyFaceHistToCandidates(&model_, plane_.levels, 0, 0, &set, &work), 1);
    DetectFailAllocationAfter(0);
    EXPECT_EQ(set.count, 1);
    EXPECT_EQ(DetectLiveAllocations(), live);
}

TEST_F(ModelSetA, ConversionAcceptsFrontalFacesFromThreeHundredAndPlacesTheLandmarks) {
    std::vector<FaceListItem> storage(4);
    CandidateList list{storage.data(), sizeof(FaceListItem), 4, 0};
    std::vector<FaceCandidate> items = {CandidateAt(10, 20), CandidateAt(12, 20),
                                        CandidateAt(30, 20)};
    items[0].direction = 1;  // 30 degrees, tilt 0
    items[0].verifyScore = 299;
    items[1].direction = 1;
    items[1].verifyScore = 300;
    items[1].score = 3001;
    items[2].direction = 12 + 4;  // tilt 90 at 120 degrees
    items[2].score = 2000;
    const CandidateSet set{items.data(), 3, 3};
    std::int16_t hint = -1;
    // The frontal face with 299 is refused and the one with 300 accepted. The tilted face passes
    // without a verify score being set for it.
    EXPECT_EQ(AppendFaceList2(&model_, &set, 512, &hint, &list), 0);
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(hint, 0);  // from the 30-degree face
    const FaceListItem& face = storage[0];
    // X = 12 x 16 + 256 - 48 = 400, Y = 576 - 13 = 563; at scale 512 twice as far.
    EXPECT_EQ(face.centreX, (400 * 1024 + 8192) / 512 - 8);
    EXPECT_EQ(face.centreY, (563 * 1024 + 8192) / 512 - 8);
    EXPECT_EQ(face.landmarkAX, face.centreX + 131 * 2);
    EXPECT_EQ(face.landmarkBY, face.centreY - 131 * 2);
    EXPECT_EQ(face.angle, 30);
    EXPECT_EQ(face.scale, 512);
    EXPECT_EQ(face.verifyScoreCopy, 300);
    EXPECT_EQ(storage[1].tilt, 90);
    EXPECT_EQ(storage[1].landmarkAX, storage[1].centreX + (-226 * 1024) / 512);

    list.count = 0;
    hint = -1;
    // The Ex variant also takes the face with 299, so the three candidates become three items.
    EXPECT_EQ(AppendFaceList2Ex(&model_, &set, 1024, &hint, &list), 0);
    EXPECT_EQ(list.count, 3);
    items[0].direction = -1;
    testing::internal::CaptureStderr();
    // A direction of -1 means that none was chosen, which is reported as an error and not passed
    // over like a low score.
    EXPECT_EQ(AppendFaceList2(&model_, &set, 1024, &hint, &list), -2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Invalid direction type (-1). [AppendFaceList2()]\n");
}

}  // namespace
}  // namespace irisweep
