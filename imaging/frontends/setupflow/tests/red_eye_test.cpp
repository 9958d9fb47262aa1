// The red-eye front end over the fake red-eye object: the frame, the records, the undo state and
// the base the corrections are rebuilt from. The fake marks a correction by adding 10 to the
// green of its eye boxes, so a correction applied twice or left behind shows in the pixels.
#include <gtest/gtest.h>

#include "fakes.h"

namespace setupflow::test {
namespace {

constexpr uint8_t kGreen = 120;  // of Dib()'s pixels

// The fixture starts a test with an initialised library and an empty engine log, so a list
// compared with engine().calls holds nothing from ISPL_Init. The 64x48 image is the frame handed
// to the exports, which change it in place.
class RedEye : public SetupflowTest {
  protected:
    void SetUp() override {
        SetupflowTest::SetUp();
        ASSERT_EQ(ISPL_Init(), 0);
        engine().calls.clear();
    }
    // Pixels are stored blue, green, red, so byte 1 is the green that the fake raises.
    int GreenAt(int x, int y) { return DibPixel(image, x, y)[1]; }
    static IsplRedEyeEntry Entry(uint8_t kind, int32_t x, int32_t y, int32_t w, int32_t h) {
        return {kind, {}, x, y, w, h};
    }
    std::vector<uint8_t> image = Dib(64, 48);
    // No successful call reports -1, so a test can tell a written count of 0 from a result that
    // was left alone.
    IsplRedEyeResult out{-1, nullptr};
};

TEST_F(RedEye, AutomaticRemovalRebuildsCorrectsWritesBackAndReportsTheActiveCorrections) {
    FakeEyes().faces = {FaceAt(4, 4, 6, 6), FaceAt(30, 20, 4, 4)};
    ASSERT_EQ(ISPL_RedEye(image.data(), 0, 0, 0, &out), 0);
    EXPECT_EQ(FakeEyes().calls, (std::vector<std::string>{"MakeRemovalImage", "RemovalRedEye"}));
    // The first four calls bring the frame into the form the removal works on, the last three
    // bring the result back to the caller's pixels. Both halves export the data before they delete
    // the image handle; the other way round there would be nothing left to export.
    EXPECT_EQ(engine().calls,
              (std::vector<std::string>{"B_FormatConversion 64x48", "H_IMG_GetDataSize",
                                        "H_IMG_ExportData", "H_IMG_DeleteHandle",
                                        "R_FormatConversion 64x48", "H_IMG_ExportData",
                                        "H_IMG_DeleteHandle"}));
    // The boxes span x 4 to 9 and x 30 to 33, so the first two points lie inside a box and the
    // third lies outside both.
    EXPECT_EQ(GreenAt(5, 5), kGreen + 10);
    EXPECT_EQ(GreenAt(31, 21), kGreen + 10);
    EXPECT_EQ(GreenAt(40, 40), kGreen);
    ASSERT_EQ(out.count, 2);
    // The result points at the array in the library's state; the caller gets no copy of its own.
    EXPECT_EQ(out.records, State().redEyeRecords);
    // The eye centre is the box corner plus half the box size: 30 + 4 / 2 = 32 across and 20 + 4 /
    // 2 = 22 down. The face has one box here, and its right eye is reported as 0.
    const IsplRedEyeRecord& r = out.records[1];
    EXPECT_EQ((std::vector<int>{r.leftEyeX, r.leftEyeY, r.leftBoxX, r.leftBoxY, r.leftBoxWidth,
                                r.leftBoxHeight, r.rightEyeX}),
              (std::vector<int>{32, 22, 30, 20, 4, 4, 0}));
    EXPECT_EQ(State().undoKind, UndoKind::Automatic);
    EXPECT_EQ(State().undoCount, 2);
}

TEST_F(RedEye, WithoutAResultTheImageAndTheUndoStateChangeAllTheSame) {
    FakeEyes().faces = {FaceAt(4, 4, 6, 6)};
    ASSERT_EQ(ISPL_RedEyeAutoRemoval(image.data(), nullptr), 0);
    EXPECT_EQ(GreenAt(5, 5), kGreen + 10);
    ASSERT_EQ(ISPL_RedEyeUndo(image.data(), 0, 0, 0, nullptr), 0);
    EXPECT_EQ(GreenAt(5, 5), kGreen);
}

TEST_F(RedEye, AtMostFiftyRecordsAreReported) {
    // Twelve columns 5 pixels apart and five rows 8 pixels apart keep the 3x3 boxes from
    // overlapping and inside the 64x48 frame, so these are 60 separate faces.
    for (int i = 0; i < 60; ++i) FakeEyes().faces.push_back(FaceAt(i % 12 * 5, i / 12 * 8, 3, 3));
    ASSERT_EQ(ISPL_RedEye(image.data(), 0, 0, 0, &out), 0);
    EXPECT_EQ(out.count, 50);
    ASSERT_EQ(ISPL_RedEyeProc(image.data(), &out), 0);
    EXPECT_EQ(out.count, 50);
    // Record 49 is still face 49, at x = 1 * 5, so the limit cuts the tail of the list and keeps
    // its order.
    EXPECT_EQ(out.records[49].leftBoxX, 49 % 12 * 5);
}

TEST_F(RedEye, FailuresMapByTheirLowBitsThenTheirStageAndLeaveTheImage) {
    const auto before = image;
    struct Case {
        int code, result;
    };
    // Low bits of 3 give 1102 whatever the stage, so 0x4003 differs from 0x4002, whose stage 4
    // gives 1106. The stage is the fourth hex digit from the right: 0x1602005 is stage 2, and the
    // digits above it do not count. Stages 0 and 5 have no result of their own and end as 9999.
    const Case cases[] = {{0x4003, 1102}, {3, 1102},      {0x1001, 1103}, {0x1602005, 1104},
                          {0x3005, 1105}, {0x4002, 1106}, {1, 9999},      {0x5001, 9999}};
    for (const Case& c : cases) {
        FakeEyes().failWith = c.code;
        out.count = -1;
        EXPECT_EQ(ISPL_RedEyeAutoRemoval(image.data(), &out), c.result) << std::hex << c.code;
        EXPECT_EQ(out.count, -1) << "not written on a failure";
        EXPECT_EQ(image, before);
    }
    ISPL_Finish();
    EXPECT_EQ(ISPL_RedEyeProc(image.data(), &out), ISPL_E_NOT_INITIALISED);
}

TEST_F(RedEye, UndoNeedsAChangeAndTakesBackTheLastCall) {
    EXPECT_EQ(ISPL_RedEyeUndo(image.data(), 0, 0, 0, &out), ISPL_E_NO_UNDO);
    FakeEyes().faces = {FaceAt(4, 4, 6, 6)};
    ASSERT_EQ(ISPL_RedEye(image.data(), 0, 0, 0, &out), 0);
    // The second run finds a different face, so the undo below has one correction to take back and
    // an older one to keep.
    FakeEyes().faces = {FaceAt(30, 20, 4, 4)};
    ASSERT_EQ(ISPL_RedEye(image.data(), 0, 0, 0, &out), 0);
    ASSERT_EQ(ISPL_RedEyeUndo(image.data(), 0, 0, 0, &out), 0);
    EXPECT_EQ(FakeEyes().calls.back(), "MakeRemovalImage");
    ASSERT_EQ(out.count, 1) << "the corrections that remain";
    EXPECT_EQ(out.records[0].leftBoxX, 4);
    EXPECT_EQ(GreenAt(5, 5), kGreen + 10);
    EXPECT_EQ(GreenAt(31, 21), kGreen);
    // The undo goes back one call. It is refused now although the first run's correction is still
    // active.
    EXPECT_EQ(ISPL_RedEyeUndo(image.data(), 0, 0, 0, &out), ISPL_E_NO_UNDO);
}

TEST_F(RedEye, TwoManualEntriesAreUndoneTogetherAndEachEyeIsCorrectedOnce) {
    const IsplRedEyeEntry entries[] = {Entry(0, 4, 4, 6, 6), Entry(0, 30, 20, 4, 4)};
    ASSERT_EQ(ISPL_RedEyeManual(image.data(), 0, 0, 0, 2, entries, &out), 0);
    EXPECT_EQ(out.count, 2);
    EXPECT_EQ(GreenAt(5, 5), kGreen + 10) << "not applied again by the second entry";
    EXPECT_EQ(GreenAt(31, 21), kGreen + 10);
    EXPECT_EQ(State().undoKind, UndoKind::Manual);
    EXPECT_EQ(State().undoCount, 2);
    // A second call on the written image: still once each.
    const IsplRedEyeEntry third = Entry(0, 50, 30, 4, 4);
    // The image passed in already carries the first call's corrections. Rebuilding from the base
    // keeps the green at 130; correcting the written pixels again would give 140.
    ASSERT_EQ(ISPL_RedEyeManual(image.data(), 0, 0, 0, 1, &third, &out), 0);
    EXPECT_EQ(GreenAt(5, 5), kGreen + 10);
    EXPECT_EQ(GreenAt(51, 31), kGreen + 10);
    ASSERT_EQ(ISPL_RedEyeUndo(image.data(), 0, 0, 0, &out), 0);
    EXPECT_EQ(FakeEyes().calls.back(), "MakeRemovalImage");
    EXPECT_EQ(GreenAt(51, 31), kGreen);
    EXPECT_EQ(GreenAt(5, 5), kGreen + 10);
    // The same two rectangles are added once more, and the undo removes as many as this call
    // added, which leaves the two of the first call.
    ASSERT_EQ(ISPL_RedEyeManual(image.data(), 0, 0, 0, 2, entries, &out), 0);
    ASSERT_EQ(ISPL_RedEyeUndo(image.data(), 0, 0, 0, &out), 0);
    EXPECT_EQ(out.count, 2) << "both entries of the call taken back";
}

TEST_F(RedEye, ADeletionDropsWhatItsRectanglesCoverAndCannotBeUndone) {
    FakeEyes().faces = {FaceAt(4, 4, 6, 6), FaceAt(30, 20, 4, 4), FaceAt(50, 30, 4, 4)};
    ASSERT_EQ(ISPL_RedEye(image.data(), 0, 0, 0, &out), 0);
    // The second rectangle holds the second face only partly: kept.
    const IsplRedEyeEntry entries[] = {Entry(0, 40, 4, 4, 4), Entry(1, 2, 2, 10, 10),
                                       Entry(1, 31, 20, 30, 20)};
    // The deletion at 2, 2 spans x 2 to 11 and holds the box at 4 to 9 whole. The one at 31, 20
    // holds the box at 50, 30 but starts one pixel right of the box at 30, 20.
    ASSERT_EQ(ISPL_RedEyeManual(image.data(), 0, 0, 0, 3, entries, &out), 0);
    // Three found faces and one manual entry, less two deleted, leave 2.
    ASSERT_EQ(out.count, 2) << "the manual entry's face and the one only partly covered stay";
    EXPECT_EQ(GreenAt(5, 5), kGreen) << "the base's pixels again";
    EXPECT_EQ(GreenAt(31, 21), kGreen + 10);
    EXPECT_EQ(GreenAt(41, 5), kGreen + 10);
    EXPECT_EQ(GreenAt(51, 31), kGreen);
    EXPECT_EQ(State().undoKind, UndoKind::Deletion);
    EXPECT_EQ(ISPL_RedEyeUndo(image.data(), 0, 0, 0, &out), ISPL_E_NO_UNDO);
    EXPECT_EQ(ISPL_RedEyeUndo(image.data(), 0, 0, 0, &out), ISPL_E_NO_UNDO);
}

TEST_F(RedEye, ARemovalAtARectangleCoveredByTheCallsDeletionIsNotDroppedAgain) {
    // The deletion spans x 30 to 37 and so misses the box at 4 to 9 that the same call has just
    // added.
    const IsplRedEyeEntry entries[] = {Entry(0, 4, 4, 6, 6), Entry(1, 30, 20, 8, 8)};
    ASSERT_EQ(ISPL_RedEyeManual(image.data(), 0, 0, 0, 2, entries, &out), 0);
    EXPECT_EQ(out.count, 1);
    EXPECT_EQ(GreenAt(5, 5), kGreen + 10);
}

TEST_F(RedEye, ManualRectanglesAndKindsAreChecked) {
    struct Case {
        const char* name;
        IsplRedEyeEntry entry;
        int result;
    };
    // The edges are tested on the 64x48 frame: 60 + 5 = 65 and 44 + 5 = 49 are refused, while 60 +
    // 4 = 64 and 44 + 4 = 48 just fit.
    const Case cases[] = {
        {"width 1", Entry(0, 4, 4, 1, 6), ISPL_E_RED_EYE_RECT},
        {"height 1", Entry(0, 4, 4, 6, 1), ISPL_E_RED_EYE_RECT},
        {"one pixel past the right edge", Entry(0, 60, 4, 5, 6), ISPL_E_RED_EYE_RECT},
        {"one pixel past the bottom", Entry(0, 4, 44, 4, 5), ISPL_E_RED_EYE_RECT},
        {"negative x", Entry(0, -1, 4, 4, 4), ISPL_E_RED_EYE_RECT},
        {"at the corner", Entry(0, 60, 44, 4, 4), 0},
        {"kind 5 as the last entry", Entry(5, 4, 4, 4, 4), ISPL_E_RED_EYE_KIND},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ISPL_RedEyeManual(image.data(), 0, 0, 0, 1, &c.entry, &out), c.result) << c.name;
    // An unknown kind is passed over and does not stop the call. It decides the result when it is
    // the last entry, as in the two-entry call below.
    const IsplRedEyeEntry mixed[] = {Entry(0, 4, 4, 4, 4), Entry(5, 4, 4, 4, 4),
                                     Entry(0, 20, 4, 4, 4)};
    EXPECT_EQ(ISPL_RedEyeManual(image.data(), 0, 0, 0, 3, mixed, &out), 0);
    // The count covers this call alone; the correction made by the corner case above is not in it.
    EXPECT_EQ(State().undoCount, 2) << "the first and third applied";
    EXPECT_EQ(ISPL_RedEyeManual(image.data(), 0, 0, 0, 2, mixed, &out), ISPL_E_RED_EYE_KIND);
    EXPECT_EQ(ISPL_RedEyeManual(image.data(), 0, 0, 0, 0, mixed, &out), 0);
}

TEST_F(RedEye, TheDetectionReportListsTheRunsFacesAndCanBeUndone) {
    FakeEyes().faces = {FaceAt(4, 4, 6, 6)};
    ASSERT_EQ(ISPL_RedEyeProc(image.data(), &out), 0);
    // Unlike ISPL_RedEye, this export does not rebuild the image from the base before the removal,
    // so MakeRemovalImage first appears with the undo.
    EXPECT_EQ(FakeEyes().calls, (std::vector<std::string>{"RemovalRedEye"}));
    ASSERT_EQ(out.count, 1);
    EXPECT_EQ(out.records[0].leftEyeX, 7);
    ASSERT_EQ(ISPL_RedEyeUndo(image.data(), 0, 0, 0, &out), 0);
    EXPECT_EQ(FakeEyes().calls.back(), "MakeRemovalImage");
    EXPECT_EQ(out.count, 0) << "its own correction taken back";
    EXPECT_EQ(GreenAt(5, 5), kGreen);
}

TEST_F(RedEye, AnotherImageBecomesTheNewBase) {
    FakeEyes().faces = {FaceAt(4, 4, 6, 6)};
    ASSERT_EQ(ISPL_RedEye(image.data(), 0, 0, 0, &out), 0);
    // Different colours let the library notice that this is not the picture it wrote last. The
    // green here is 60.
    std::vector<uint8_t> other = Dib(64, 48, 90, 60, 150);
    FakeEyes().faces.clear();
    ASSERT_EQ(ISPL_RedEye(other.data(), 0, 0, 0, &out), 0);
    // No face was found in this run, so the 70 comes from the first picture's correction, 60 + 10:
    // the list outlives the change of base.
    EXPECT_EQ(DibPixel(other, 5, 5)[1], 70) << "the list's correction on the new picture";
}

}  // namespace
}  // namespace setupflow::test
