/*
 * Checks the set B detector, which has 28 directions and its own candidate and list item types, at
 * the points where its results differ from set A. The fixture installs the models and builds the
 * detector model, and the tests then go through direction masks, the evaluation of one bar
 * feature, and the conversion of candidates to faces with a direction hint. Failing calls are
 * checked by return value, by message and, for the evaluation calls, by the emptied set.
 */
#include "face/detector_b.h"

#include <gtest/gtest.h>

#include <vector>

#include "face/tests/face_test_support.h"

namespace irisweep {
namespace {

using testing_support::InstalledFaceModels;
using testing_support::TestFaceSet;

class ModelSetB : public ::testing::Test {
  protected:
    void SetUp() override { InitFaceDetectorModel_Front(&model_); }

    // Indices come out in ascending order, so a test can compare the whole list and notice a
    // direction left over from an earlier mask.
    std::vector<int> Enabled() const {
        std::vector<int> d;
        for (int i = 0; i < model_.directionCount; ++i)
            if (model_.direction[i].enabled) d.push_back(i);
        return d;
    }

    InstalledFaceModels models_;
    FaceDetectorModelFront model_{};
};

TEST_F(ModelSetB, DirectionMasksKeepTheirAnglesAndClasses) {
    ASSERT_EQ(model_.directionCount, 28);
    EXPECT_EQ(model_.descriptor[21].faceClass, 3);
    EXPECT_EQ(model_.direction[21].tableSize, 2560);
    EXPECT_EQ(model_.verify[24].fullEnd, 392);
    EXPECT_EQ(model_.direction[3].firstEnd, 50);

    // The first twelve directions are rotations in steps of 30 degrees, so 2, 3 and 4 are 60, 90
    // and 120. The other classes follow in blocks of four, which adds 13, 17, 21 and 25 and makes
    // 7.
    EXPECT_EQ(SetDirectionMask_Front(&model_, 0, 90, 0), 7);
    EXPECT_EQ(Enabled(), (std::vector<int>{2, 3, 4, 13, 17, 21, 25}));
    EXPECT_EQ(SetDirectionMask_Front(&model_, 0, 90, 90), 0);
    EXPECT_EQ(SetDirectionMaskEx_Front(&model_, 0, 0, 0), 5);
    EXPECT_EQ(Enabled(), (std::vector<int>{0, 12, 16, 20, 24}));
    EXPECT_EQ(SetDirectionMaskEx_Front(&model_, 0, 45, 0), 20);
    // A rotation of -1 enables the full 28, whatever the tilt argument of 7 would select.
    EXPECT_EQ(SetDirectionMask_Front(&model_, 0, -1, 7), 28);
}

TEST_F(ModelSetB, BarsQuantiseTheThirdOfTheDifferenceShiftedDown) {
    // Bars of three samples differing by 4 in all: D = -4 gives Q((-4 / 3) >> 3) = Q(-1) = 3,
    // so a, b and c are 3 and the code is 0, where set A's D / 24 would give Q(0) and code 1.
    std::vector<std::uint8_t> samples(16 * 16, 100);
    samples[5 * 16 + 6] = 104;  // the middle of the second bar, centred on (6, 5)
    const PlaneRecord levels[3] = {{samples.data(), 16, 16, 1024},
                                   {samples.data(), 16, 16, 512},
                                   {samples.data(), 16, 16, 256}};
    const std::uint8_t type = 2;
    // The same pair of bar centres, (2, 5) and (6, 5), is given three times so that a, b and c
    // come out equal.
    const std::uint8_t record[13] = {2, 5, 6, 5, 2, 5, 6, 5, 2, 5, 6, 5, 0};
    const std::int16_t thresholds[2] = {-32768, -32768};
    std::int8_t lut[128];
    // Each code has its own value, from -64 to 63, so the score reveals the code: -64 means code
    // 0, where code 1 would give -63.
    for (int k = 0; k < 128; ++k) lut[k] = static_cast<std::int8_t>(k - 64);
    FrontCandidate items[1] = {{0, 0, 0, 0, 0}};
    FrontCandidateSet set{items, 1, 1};
    EXPECT_EQ(ApplyFaceHistNewMain2_Front(levels, 0, &set, record, thresholds, lut, &type, 0, 0, 0),
              0);
    ASSERT_EQ(set.count, 1);
    EXPECT_EQ(items[0].score, 0 - 64);

    // Unlike ApplyFaceHistNewMain2 of set A, which leaves the set standing on an unknown type,
    // this one also empties it.
    const std::uint8_t badType = 9;
    testing::internal::CaptureStderr();
    EXPECT_EQ(
        ApplyFaceHistNewMain2_Front(levels, 0, &set, record, thresholds, lut, &badType, 0, 0, 0),
        1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Invalid feature type (9). [ApplyFaceHistNewMain2_Front()]\n");
    EXPECT_EQ(set.count, 0);
}

TEST_F(ModelSetB, ConversionAcceptsFromZeroAndTheHintNeedsMoreThan3500) {
    std::vector<FrontFaceListItem> storage(4);
    CandidateList list{storage.data(), sizeof(FrontFaceListItem), 4, 0};
    FrontCandidate items[3] = {{10, 20, 3500, 0, 3}, {10, 20, 3501, 0, 21}, {4, 4, -1, 5, 0}};
    FrontCandidateSet set{items, 3, 3};
    std::int16_t hint = -1;
    // Scores from 0 up are accepted, so the item with -1 is dropped and two faces are appended.
    EXPECT_EQ(AppendFaceList2_Front(&model_, &set, 1024, &hint, &list), 0);
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(hint, 90);  // from the second face (90 degrees), not the first
    EXPECT_EQ(storage[0].faceClass, 0);
    EXPECT_EQ(storage[1].faceClass, 3);
    // Direction 21 moves its centre by (144, 0) sixteenths.
    EXPECT_EQ(storage[1].face.centreX, 10 * 16 + 256 + 144);
    EXPECT_EQ(storage[1].face.landmarkAY, storage[1].face.centreY + 96);

    // With the 3501 candidate out of the set, a score of exactly 3500 leaves the hint at -1, so
    // the limit is strict. The new face goes behind the two already in the list, which has room
    // for four.
    set.count = 1;
    hint = -1;
    items[0].score = 3500;
    AppendFaceList2_Front(&model_, &set, 1024, &hint, &list);
    EXPECT_EQ(hint, -1);

    items[0].direction = -2;
    testing::internal::CaptureStderr();
    EXPECT_EQ(AppendFaceList2_Front(&model_, &set, 1024, &hint, &list), -2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Invalid direction type (-2). [AppendFaceList2_Front()]\n");

    FrontCandidate scratch[1];
    FrontCandidateSet work{scratch, 0, 1};
    testing::internal::CaptureStderr();
    // No planes are passed, so the stage has to be refused before a sample is read.
    EXPECT_EQ(ApplyFaceHistNew2_Front(&model_, nullptr, 0, 0, &set, &work, 5), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Invalid Search Stage Type (5). [ApplyFaceHistNew2_Front()]\n");
    EXPECT_EQ(set.count, 0);
}

}  // namespace
}  // namespace irisweep
