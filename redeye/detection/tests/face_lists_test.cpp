/*
 * Exercises the fixed-capacity face-eye item array, its conversion into a doubly linked chain of
 * face candidates, and the FPTP control values. Items built by FaceWithEyes go into an initialised
 * list, the conversion turns the counted ones into nodes followed by a closing node, and the chain
 * and the item area are then released separately. Allocation failures are armed through a counter
 * that has to be switched off again with 0. The control values are shared by the whole process, so
 * the test that changes them puts the load-time values back at its end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "detection/iFcomFaceEyeList.h"
#include "detection/iFcomMaskImage.h"
#include "detection_test_support.h"
#include "support/detect_memory.h"

namespace irisweep {
namespace {

TEST(FaceEyeList, InitialisesTheFixedAreaAndReleasesTwice) {
    FcomInstance instance{};
    // The count starts at 5 so that the 0 read back is proof that initialising resets it.
    SFCOMFaceEyeList list{5, nullptr};
    ASSERT_EQ(iFace_FCOM_InitFaceEyeList(&list), kFcomSuccess);
    EXPECT_EQ(list.count, 0);
    ASSERT_NE(list.items, nullptr);
    list.items[kFaceEyeCapacity - 1].angle = 359;  // the whole area is there
    EXPECT_EQ(iFace_FCOM_ReleaseFaceEyeList(nullptr, &list), 0x1620003u);
    EXPECT_NE(list.items, nullptr);  // nothing freed
    // A non-zero count shows that a successful release clears the count as well as the pointer.
    list.count = 3;
    EXPECT_EQ(iFace_FCOM_ReleaseFaceEyeList(&instance, &list), kFcomSuccess);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.items, nullptr);
    // Releasing a list whose items are already null succeeds, so cleanup code may run after an
    // earlier release.
    EXPECT_EQ(iFace_FCOM_ReleaseFaceEyeList(&instance, &list), kFcomSuccess);
    EXPECT_EQ(iFace_FCOM_ReleaseFaceEyeList(&instance, nullptr), 0x1620003u);
    EXPECT_EQ(iFace_FCOM_InitFaceEyeList(nullptr), 0x1620003u);
    // Makes the next allocation fail; the list must then keep null items rather than a half-made
    // area.
    DetectFailAllocationAfter(1);
    EXPECT_EQ(iFace_FCOM_InitFaceEyeList(&list), 0x162000Au);
    DetectFailAllocationAfter(0);
    EXPECT_EQ(list.items, nullptr);
}

SFCOMFaceEye FaceWithEyes(bool slot0, bool slot1) {
    SFCOMFaceEye face{};
    face.left = 10;
    face.top = 20;
    face.right = 42;
    face.bottom = 52;
    face.scale = 1;
    face.score = 3.5f;
    face.angle = 350;
    face.expectedEyePos[0] = {18, 30};
    face.expectedEyePos[1] = {34, 30};
    face.detected = 1;
    face.profile = 0;
    for (int s = 0; s < 2; ++s) {
        // A skipped slot keeps the zeros of the value initialisation, and getEyeKind reads zeros
        // as an absent eye.
        if (!(s == 0 ? slot0 : slot1)) continue;
        face.eyeScore[s] = 1.5f + float(s);
        face.eyeScale[s] = 0.5f;
        face.eyePos[s] = {18.0f + 16.0f * float(s), 31};
        face.eyeStage1Score[s] = 0.25f;
        face.eyeStage2Score[s] = 0.75f;
        // The flag equals the slot index, so a conversion that mixed up the two slots would show
        // in patchOnly.
        face.patchFlag[s] = s;
    }
    return face;
}

// A slot counts as present when its score, scale, x and y are all non-zero. The kind is 0 for the
// first slot alone, 1 for the second alone, 2 for both and -1 for neither.
TEST(GetEyeKind, SlotsNeedScoreScaleAndBothCoordinates) {
    struct Case {
        const char* name;
        void (*change)(SFCOMFaceEye&);
        std::int32_t kind;
    };
    const Case cases[] = {
        {"both", [](SFCOMFaceEye&) {}, 2},
        {"slot 1 score 0", [](SFCOMFaceEye& f) { f.eyeScore[1] = 0; }, 0},
        {"slot 0 scale 0", [](SFCOMFaceEye& f) { f.eyeScale[0] = 0; }, 1},
        {"slot 0 x 0", [](SFCOMFaceEye& f) { f.eyePos[0].x = 0; }, 1},
        {"slot 1 y 0", [](SFCOMFaceEye& f) { f.eyePos[1].y = 0; }, 0},
        {"neither", [](SFCOMFaceEye& f) { f.eyeScore[0] = f.eyeScore[1] = 0; }, -1},
        {"NaN counts as present",
         [](SFCOMFaceEye& f) {
             // NaN compares unequal to 0, so the second slot still counts and the kind is 1.
             // Rewriting the check as "greater than 0" would change this result.
             f.eyeScore[0] = 0;
             f.eyeScore[1] = std::numeric_limits<float>::quiet_NaN();
         },
         1},
    };
    for (const Case& c : cases) {
        SFCOMFaceEye face = FaceWithEyes(true, true);
        c.change(face);
        EXPECT_EQ(getEyeKind(&face), c.kind) << c.name;
    }
    EXPECT_EQ(getEyeKind(nullptr), -1);
}

TEST(FaceCandidates, MadeFromTheItemsWithAClosingNode) {
    SFCOMFaceEyeList list{};
    ASSERT_EQ(iFace_FCOM_InitFaceEyeList(&list), kFcomSuccess);
    list.items[0] = FaceWithEyes(true, false);
    list.items[1] = FaceWithEyes(true, true);
    list.count = 2;
    mask::FaceCandidate* first = nullptr;
    ASSERT_EQ(convertFaceEyeListToFaceCandidates(&list, &first), kFcomSuccess);
    const mask::FaceCandidate& a = *first;
    EXPECT_EQ(a.prev, nullptr);
    // The box runs from 10 to 42 and from 20 to 52, so the centre is (52 / 2, 72 / 2) = (26, 36)
    // and both half sides are 32 / 2 = 16.
    EXPECT_EQ(a.centerX, 26.0f);
    EXPECT_EQ(a.centerY, 36.0f);
    EXPECT_EQ(a.halfWidth, 16.0f);
    EXPECT_EQ(a.halfHeight, 16.0f);
    EXPECT_EQ(a.faceScore, 3.5f);
    EXPECT_EQ(a.roll, 350);
    EXPECT_EQ(a.eyeKind, 0);
    EXPECT_EQ(a.eyeX[0], 18.0f);
    EXPECT_EQ(a.eyeY[0], 31.0f);
    EXPECT_EQ(a.eyeValueA[0], 0.25f);
    EXPECT_EQ(a.eyeValueB[0], 0.75f);
    // The expected eyes lie at x 18 and 34 on the same row, which makes their distance 16.
    EXPECT_EQ(a.expectDistance, 16.0f);
    EXPECT_EQ(a.detected, 1);
    const mask::FaceCandidate& b = *a.next;
    EXPECT_EQ(b.prev, &a);
    EXPECT_EQ(b.eyeKind, 2);
    EXPECT_EQ(b.eyeScore[1], 2.5f);
    EXPECT_EQ(b.patchOnly[1], 1);
    // Two items give three nodes. The extra one holds no face, and code walking the chain can stop
    // at the node whose next is null.
    const mask::FaceCandidate& closing = *b.next;
    EXPECT_EQ(closing.next, nullptr);
    EXPECT_EQ(closing.eyeKind, -1);
    EXPECT_EQ(closing.faceScore, 0.0f);
    FreeFaceCandidates(b.next);  // from any node

    // An empty list still gives a chain, made of the closing node alone, so callers need no
    // special case for a null head.
    list.count = 0;
    first = nullptr;
    ASSERT_EQ(convertFaceEyeListToFaceCandidates(&list, &first), kFcomSuccess);
    EXPECT_EQ(first->next, nullptr);
    EXPECT_EQ(first->prev, nullptr);
    EXPECT_EQ(first->eyeKind, -1);
    FreeFaceCandidates(first);
    EXPECT_EQ(convertFaceEyeListToFaceCandidates(nullptr, &first), 0x1630003u);
    EXPECT_EQ(convertFaceEyeListToFaceCandidates(&list, nullptr), 0x1630003u);
    // One more than the capacity is refused, because converting that many items would read past
    // the fixed area.
    list.count = kFaceEyeCapacity + 1;
    EXPECT_EQ(convertFaceEyeListToFaceCandidates(&list, &first), 0x1630003u);
    FcomInstance instance{};
    iFace_FCOM_ReleaseFaceEyeList(&instance, &list);
}

TEST(FaceCandidates, AFailedNodeFreesEveryNodeMade) {
    SFCOMFaceEyeList list{};
    ASSERT_EQ(iFace_FCOM_InitFaceEyeList(&list), kFcomSuccess);
    for (int i = 0; i < 3; ++i) list.items[i] = FaceWithEyes(true, true);
    list.count = 3;
    // Taken after the item area is allocated, so a return to this number means that just the nodes
    // were freed.
    const long live = DetectLiveAllocations();
    // Three faces and the closing node need four allocations; failing the first to the fourth in
    // turn covers a break at each point of the building.
    for (int n = 1; n <= 4; ++n) {
        mask::FaceCandidate* first = nullptr;
        DetectFailAllocationAfter(n);
        EXPECT_EQ(convertFaceEyeListToFaceCandidates(&list, &first), 0x163000Au) << n;
        DetectFailAllocationAfter(0);
        EXPECT_EQ(first, nullptr) << n;
        EXPECT_EQ(DetectLiveAllocations(), live) << n;
    }
    mask::FaceCandidate* out = nullptr;
    EXPECT_EQ(makeFaceCandidate(nullptr, nullptr, &out), 0x1630003u);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(makeFaceCandidate(&list.items[0], nullptr, nullptr), 0x1630003u);
    FcomInstance instance{};
    iFace_FCOM_ReleaseFaceEyeList(&instance, &list);
}

TEST(FaceCandidates, RemovingTheOnlyFaceLeavesTheClosingNodeAsCursor) {
    SFCOMFaceEyeList list{};
    ASSERT_EQ(iFace_FCOM_InitFaceEyeList(&list), kFcomSuccess);
    list.items[0] = FaceWithEyes(true, true);
    list.items[1] = FaceWithEyes(false, true);
    list.items[2] = FaceWithEyes(true, false);
    // The items at 1 and 2 stay outside the first chain and come into use when the count is raised
    // to 3 below.
    list.count = 1;
    mask::FaceCandidate* cursor = nullptr;
    ASSERT_EQ(convertFaceEyeListToFaceCandidates(&list, &cursor), kFcomSuccess);
    // Saved beforehand, because the removal changes cursor itself.
    mask::FaceCandidate* closing = cursor->next;
    removeFaceCandidate(&cursor);
    EXPECT_EQ(cursor, closing);
    EXPECT_EQ(cursor->prev, nullptr);
    removeFaceCandidate(nullptr);
    FreeFaceCandidates(cursor);

    // A middle face: its neighbours are linked and the cursor moves on.
    list.count = 3;
    mask::FaceCandidate* first = nullptr;
    ASSERT_EQ(convertFaceEyeListToFaceCandidates(&list, &first), kFcomSuccess);
    mask::FaceCandidate* middle = first->next;
    mask::FaceCandidate* third = middle->next;
    // The caller's own pointer is moved to the following node, so a loop that removes faces must
    // not advance again after a removal.
    removeFaceCandidate(&middle);
    EXPECT_EQ(middle, third);
    EXPECT_EQ(first->next, third);
    EXPECT_EQ(third->prev, first);
    FreeFaceCandidates(third);
    FcomInstance instance{};
    iFace_FCOM_ReleaseFaceEyeList(&instance, &list);
}

TEST(FPTPControl, ModesSetTheValuesAndOtherModesAreRefused) {
    // Held by reference, so the lambda below reads the current values at each call.
    const FPTPControl& v = GetFPTPControl();
    auto values = [&] {
        return std::vector<float>{float(v.minHits),  float(v.minDetections),
                                  float(v.hitFloor), float(v.detectionFloor),
                                  v.detectionWeight, v.hitWeight};
    };
    // Holds only while nothing earlier in the process has left other values behind.
    EXPECT_EQ(values(), (std::vector<float>{10, 10, 4, 1, 1, 1}));  // at load
    testing::Reports reports;
    FcomInstance instance = reports.Instance();
    ASSERT_EQ(iFace_FCOM_FPTPControlSwitch(&instance, 0), kFcomSuccess);
    // Mode 0 differs from the load-time state in one value: the detection floor is 0 instead of 1.
    EXPECT_EQ(values(), (std::vector<float>{10, 10, 4, 0, 1, 1}));
    ASSERT_EQ(iFace_FCOM_FPTPControlSwitch(&instance, 1), kFcomSuccess);
    EXPECT_EQ(values(), (std::vector<float>{0, 0, 0, 0, 1, 1}));
    // Six different numbers reveal swapped arguments. The -3 is stored as given, without a range
    // check, and a null instance is accepted.
    ASSERT_EQ(iFace_FCOM_FPTPControlSetData(nullptr, -3, 7, 2, 9, 0.5f, 2.5f), kFcomSuccess);
    EXPECT_EQ(values(), (std::vector<float>{-3, 7, 2, 9, 0.5f, 2.5f}));
    EXPECT_TRUE(reports.texts.empty());
    EXPECT_EQ(iFace_FCOM_FPTPControlSwitch(&instance, 2), 0x1630003u);
    EXPECT_EQ(iFace_FCOM_FPTPControlSwitch(&instance, -1), 0x1630003u);
    // A refused mode reports an error and leaves the earlier values standing.
    EXPECT_EQ(values(), (std::vector<float>{-3, 7, 2, 9, 0.5f, 2.5f}));
    EXPECT_EQ(reports.LastMessage(), "iFace_FCOM_FPTPControlSwitch");
    EXPECT_EQ(reports.LastFile(), "iFcomMaskImage");
    // Puts the load-time values back for tests that run later in the same process.
    iFace_FCOM_FPTPControlSetData(nullptr, 10, 10, 4, 1, 1.0f, 1.0f);
}

}  // namespace
}  // namespace irisweep
