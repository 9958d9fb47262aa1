#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "detection/iFcomFaceEye.h"
#include "detection/iFcomFaceEyeList.h"
#include "support/detect_memory.h"

namespace irisweep {
namespace {

// A face of box side 128 (scale 0.25) centred on (cx, cy) with its eyes 20 px either side of
// centre, 10 px above it.
SFCOMFaceEye RefineFace(float cx, float cy, float score, std::int32_t profile = 0) {
    SFCOMFaceEye f{};
    f.left = cx - 64;
    f.right = cx + 64;
    f.top = cy - 64;
    f.bottom = cy + 64;
    f.scale = 0.25f;
    f.score = score;
    f.detected = 1;
    f.profile = profile;
    if (profile == 0) {
        f.expectedEyePos[0] = {cx - 20, cy - 10};
        f.expectedEyePos[1] = {cx + 20, cy - 10};
    } else {
        f.expectedEyePos[0] = f.expectedEyePos[1] = {cx - 20, cy - 10};
    }
    return f;
}

SFCOMRedEyeCandidate Eye(float x, float y, float q, float s = 1.0f) {
    return {x, y, s, q, 90, 1.0f, 5.0f};
}

struct RefineList {
    SFCOMFaceEyeList list{};
    std::vector<SFCOMRedEyeCandidate> eyes;
    SFCOMEyeList eyeList{};
    explicit RefineList(const std::vector<SFCOMFaceEye>& faces) {
        EXPECT_EQ(iFace_FCOM_InitFaceEyeList(&list), kFcomSuccess);
        for (const SFCOMFaceEye& f : faces) list.items[list.count++] = f;
    }
    ~RefineList() {
        FcomInstance instance{};
        iFace_FCOM_ReleaseFaceEyeList(&instance, &list);
    }
    FCOMError Refine() {
        eyeList = {std::int32_t(eyes.size()), eyes.data()};
        return refineFaceEyeList(&list, &eyeList);
    }
};

TEST(FaceEyeRefinement, DuplicateFacesGoByScoreDifferenceAndSide) {
    struct Case {
        const char* name;
        float firstScore, secondScore;
        std::int32_t firstProfile, secondProfile;
        std::vector<float> left;  // scores left, in order
    };
    const Case cases[] = {
        {"frontal 500 over 250", 500, 250, 0, 0, {500}},
        {"frontal 250 under 500", 250, 500, 0, 0, {500}},
        {"frontal 500 and 350 stay", 500, 350, 0, 0, {500, 350}},
        {"side 300 loses to frontal 260", 300, 260, -90, 0, {260}},
        {"frontal 300 removes side 360", 300, 360, 0, 90, {300}},
        {"frontal 260 keeps side 340", 260, 340, 0, 90, {260, 340}},
        {"two side faces stay", 300, 100, 90, -90, {300, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefineList l({RefineFace(200, 200, c.firstScore, c.firstProfile),
                      RefineFace(210, 205, c.secondScore, c.secondProfile)});
        ASSERT_EQ(removeDuplicateFaces(&l.list), kFcomSuccess);
        ASSERT_EQ(l.list.count, std::int32_t(c.left.size()));
        for (std::size_t i = 0; i < c.left.size(); ++i) EXPECT_EQ(l.list.items[i].score, c.left[i]);
    }
}

TEST(FaceEyeRefinement, DuplicateScaleTestLooksOneWayOnly) {
    // First face at less than half the second's scale: the pair is skipped; the other way round
    // it is looked at.
    SFCOMFaceEye small = RefineFace(200, 200, 500);
    SFCOMFaceEye large = RefineFace(200, 200, 250);
    large.scale = 0.6f;
    RefineList skipped({small, large});
    removeDuplicateFaces(&skipped.list);
    EXPECT_EQ(skipped.list.count, 2);
    RefineList looked({large, small});
    removeDuplicateFaces(&looked.list);
    ASSERT_EQ(looked.list.count, 1);
    EXPECT_EQ(looked.list.items[0].score, 500);
}

TEST(FaceEyeRefinement, AssignsEyesWithPartnersAndDropsEmptyFaces) {
    RefineList l({RefineFace(200, 200, 300), RefineFace(800, 800, 300)});
    l.eyes = {Eye(180, 190, 2.0f), Eye(220, 190, 1.5f), Eye(221, 191, 0.15f)};
    ASSERT_EQ(l.Refine(), kFcomSuccess);
    // The second face gets nothing and leaves; both candidates of the first face appear once as
    // the candidate and once as the partner, and the two assignments merge into one item.
    ASSERT_EQ(l.list.count, 1);
    const SFCOMFaceEye& f = l.list.items[0];
    EXPECT_EQ(f.eyeScore[0], 2.0f);
    EXPECT_EQ(f.eyeScore[1], 1.5f);
    EXPECT_EQ(f.eyePos[1].x, 220);
    EXPECT_EQ(f.eyeStage2Score[0], 5.0f);
    EXPECT_EQ(f.patchFlag[0], 0);
    EXPECT_EQ(f.patchFlag[1], 0);
}

TEST(FaceEyeRefinement, WeakCandidatesAreNeitherAssignedNorPartners) {
    RefineList l({RefineFace(200, 200, 300)});
    l.eyes = {Eye(180, 190, 2.0f), Eye(220, 190, 0.19f)};
    ASSERT_EQ(l.Refine(), kFcomSuccess);
    ASSERT_EQ(l.list.count, 1);
    EXPECT_EQ(l.list.items[0].eyeScore[1], 0.0f);
    EXPECT_EQ(l.list.items[0].eyePos[1].x, 0.0f);

    RefineList none({RefineFace(200, 200, 300)});
    none.eyes = {Eye(180, 190, 0.19f), Eye(220, 190, 0.1f)};
    ASSERT_EQ(none.Refine(), kFcomSuccess);
    EXPECT_EQ(none.list.count, 0);
}

TEST(FaceEyeRefinement, OnePairHeldTwiceLeavesOneItem) {
    // Two equal boxes: both candidates go to the first, each finds the other as partner.
    RefineList l({RefineFace(200, 200, 300), RefineFace(200, 200, 300)});
    l.eyes = {Eye(180, 190, 2.0f), Eye(220, 190, 2.2f)};
    ASSERT_EQ(l.Refine(), kFcomSuccess);
    ASSERT_EQ(l.list.count, 1);
    EXPECT_EQ(l.list.items[0].eyePos[0].x, 180);
    EXPECT_EQ(l.list.items[0].eyePos[1].x, 220);
}

TEST(FaceEyeRefinement, EqualScoresAreNoPartnersButTheSlotsJoin) {
    RefineList l({RefineFace(200, 200, 300)});
    l.eyes = {Eye(180, 190, 2.0f), Eye(220, 190, 2.0f)};
    ASSERT_EQ(l.Refine(), kFcomSuccess);
    ASSERT_EQ(l.list.count, 1);
    EXPECT_EQ(l.list.items[0].eyePos[0].x, 180);
    EXPECT_EQ(l.list.items[0].eyePos[1].x, 220);
}

TEST(FaceEyeRefinement, TwoCandidatesOnASideFacesEyeBecomeAFrontalFace) {
    struct Case {
        const char* name;
        float secondX;  // the second candidate, left of the visible eye at 180
        bool merged;
        float roll = 0;         // the sine of the line between the candidates
        float secondScale = 1;  // the first candidate's scale is 1
        std::int32_t sideAngle = 0;
        std::int32_t mergedAngle = 0;  // the eye line's roll on the 15-degree grid
    };
    // The second candidate 20 pixels from the first (0.156 of the side) on a line of that sine.
    const auto rolled = [](const char* name, float roll, float scale, bool merged) {
        // asin 0.32 and asin 0.33 (18.7 and 19.3 degrees) are nearest 15.
        return Case{name, 180 - 20 * std::sqrt(1 - roll * roll), merged, roll, scale, 0, 15};
    };
    const Case cases[] = {
        {"0.156 of the side apart", 160, true},
        {"0.125 of the side apart", 164, false},
        rolled("sine 0.32, scales 2.5 apart", 0.32f, 2.5f, true),
        rolled("sine 0.33, scales 2.5 apart", 0.33f, 2.5f, false),
        rolled("sine 0.33, scales 2.4 apart", 0.33f, 2.4f, true),
        // A side view of an upright head found at 330 degrees, as on real faces: the frontal
        // face it becomes is upright.
        {"level eyes of a side view found at 330 degrees", 160, true, 0, 1, 330, 0},
        {"level eyes of a side view found at 30 degrees", 160, true, 0, 1, 30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SFCOMFaceEye side = RefineFace(200, 200, 300, -90);
        side.angle = c.sideAngle;
        RefineList l({side});
        l.eyes = {Eye(180, 190, 2.5f), Eye(c.secondX, 190 - 20 * c.roll, 3.0f, c.secondScale)};
        ASSERT_EQ(l.Refine(), kFcomSuccess);
        ASSERT_EQ(l.list.count, 1);
        const SFCOMFaceEye& f = l.list.items[0];
        if (c.merged) {
            EXPECT_EQ(f.profile, 0);
            EXPECT_EQ(f.eyePos[0].x, c.secondX);
            EXPECT_EQ(f.eyePos[1].x, 180);
            EXPECT_EQ(f.expectedEyePos[0].x, c.secondX);
            EXPECT_EQ(f.expectedEyePos[1].x, 180);
            EXPECT_EQ(f.angle, c.mergedAngle);
        } else {
            // The stronger visible-eye candidate is kept, the face stays a side face.
            EXPECT_EQ(f.profile, -90);
            EXPECT_EQ(f.eyeScore[1], 3.0f);
            EXPECT_EQ(f.eyeScore[0], 0.0f);
        }
    }
}

TEST(FaceEyeRefinement, OneCandidateInBothSlotsKeepsOnlyTheSlotOfTheNearerExpectedEye) {
    struct Case {
        const char* name;
        float x;  // the candidate; the expected eyes are at 180 and 220
        int kept;
    };
    const Case cases[] = {{"near the first expected eye", 182, 0},
                          {"near the second expected eye", 215, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefineList l({RefineFace(200, 200, 300)});
        const SFCOMRedEyeCandidate eye = Eye(c.x, 190, 2.0f);
        EyeAssignment both{0, 0, &eye, &eye};
        const EyeAssignmentList assignments{1, &both, 16};
        ASSERT_EQ(rebuildFaceEyeList(&l.list, &assignments, nullptr), kFcomSuccess);
        ASSERT_EQ(l.list.count, 1);
        const SFCOMFaceEye& f = l.list.items[0];
        EXPECT_EQ(f.eyeScore[c.kept], 2.0f);
        EXPECT_EQ(f.eyePos[c.kept].x, c.x);
        EXPECT_EQ(f.eyeScore[1 - c.kept], 0.0f);
        EXPECT_EQ(f.eyePos[1 - c.kept].x, 0.0f);
    }
}

TEST(FaceEyeRefinement, FacesOnRedPatternsOrOffSkinAreDropped) {
    struct Case {
        const char* name;
        std::int32_t others;    // candidates in the box besides the eyes
        float otherScore;       // their score (the stronger eye scores 2)
        float otherX;           // where they lie (the box spans 136 .. 264)
        std::uint8_t eyeSkin0;  // the eyes' skin shares
        std::uint8_t eyeSkin1;
        bool eyesListed;  // whether the eyes' candidates are in the list
        bool kept;
    };
    const Case cases[] = {
        {"a face with its two eyes", 0, 0, 0, 90, 90, true, true},
        {"four strong candidates besides the eyes", 4, 1.6f, 200, 90, 90, true, true},
        {"five strong candidates besides the eyes: a pattern", 5, 1.6f, 200, 90, 90, true, false},
        {"five weaker than 0.8 of the stronger eye", 5, 1.59f, 200, 90, 90, true, true},
        {"five strong candidates outside the box", 5, 2.0f, 300, 90, 90, true, true},
        {"both eyes off skin", 0, 0, 0, 43, 25, true, false},
        {"one eye in skin", 0, 0, 0, 50, 25, true, true},
        {"eyes not in the candidate list", 0, 0, 0, 0, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SFCOMFaceEye face = RefineFace(200, 200, 300);
        face.eyeScore[0] = 1.8f;
        face.eyeScore[1] = 2.0f;
        face.eyePos[0] = {180, 190};
        face.eyePos[1] = {220, 190};
        RefineList l({face});
        if (c.eyesListed) {
            l.eyes = {Eye(180, 190, 1.8f), Eye(220, 190, 2.0f)};
            l.eyes[0].skinShare = c.eyeSkin0;
            l.eyes[1].skinShare = c.eyeSkin1;
        }
        for (std::int32_t k = 0; k < c.others; ++k)
            l.eyes.push_back(Eye(c.otherX, 150 + 15 * float(k), c.otherScore));
        l.eyeList = {std::int32_t(l.eyes.size()), l.eyes.data()};
        RemoveFacesOnRedThings(&l.list, &l.eyeList);
        EXPECT_EQ(l.list.count, c.kept ? 1 : 0);
    }
}

TEST(FaceEyeRefinement, SignedSineFollowsTheCrossProduct) {
    EXPECT_EQ(SignedSine(1, 0, 2, 0), 0.0f);
    EXPECT_EQ(SignedSine(0, 0, 1, 1), 0.0f);
    EXPECT_NEAR(SignedSine(1, 0, 0, 1), -1.0f, 1e-6f);
    EXPECT_NEAR(SignedSine(0, 1, 1, 0), 1.0f, 1e-6f);
    EXPECT_NEAR(Cosine(1, 0, 1, 1), 0.70710677f, 1e-6f);
}

TEST(FaceEyeRefinement, AllocationFailuresReportAndLeaveNothing) {
    struct Case {
        int failAt;
        FCOMError result;
    };
    // Assignment block, drop flags, rebuild work array.
    const Case cases[] = {{1, 0x162000A}, {2, 0x162000A}, {3, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failAt);
        RefineList l({RefineFace(200, 200, 300)});
        l.eyes = {Eye(180, 190, 2.0f)};
        const long live = DetectLiveAllocations();
        DetectFailAllocationAfter(c.failAt);
        EXPECT_EQ(l.Refine(), c.result);
        DetectFailAllocationAfter(0);
        EXPECT_EQ(DetectLiveAllocations(), live);
        EXPECT_EQ(l.list.count, 1);
    }
}

}  // namespace
}  // namespace irisweep
