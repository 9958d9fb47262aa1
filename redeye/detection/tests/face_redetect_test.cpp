/*
 * Tests the building blocks of the re-detection one by one: recolouring face windows and undoing
 * it, deciding whether faces need another look, writing candidates back to items, and merging
 * found eye candidates into faces. FaceChain links hand-made faces into the form these functions
 * walk, ending in a closing node. The image handed to the pixel functions shares the memory of the
 * test picture, so results are read from the picture itself. A copy of the planes has to be saved
 * before the first recolouring, since both ways of restoring read from it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "detection/iFcomFaceEyeList.h"
#include "detection/iFcomMaskImage.h"
#include "detection_test_support.h"
#include "support/detect_memory.h"

namespace irisweep {
namespace {

// A face list of the given faces with its closing node, owned by the test.
struct FaceChain {
    // The links point into this vector. It must not grow after construction, and a copied
    // FaceChain would still link to the nodes of the original.
    std::vector<mask::FaceCandidate> nodes;
    explicit FaceChain(std::vector<mask::FaceCandidate> faces) : nodes(std::move(faces)) {
        // Added before the links are set, because push_back may move the elements and leave
        // earlier pointers dangling.
        nodes.push_back(mask::FaceCandidate{});
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            nodes[i].prev = i ? &nodes[i - 1] : nullptr;
            nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
        }
    }
    // With no faces this is the closing node, so the functions under test receive a valid pointer
    // even for an empty chain.
    const mask::FaceCandidate* First() const { return nodes.data(); }
};

// Window half side trunc(15 / scale) = 5 around (cx, cy).
mask::FaceCandidate WindowFaceNode(float cx, float cy) {
    mask::FaceCandidate f{};
    f.centerX = cx;
    f.centerY = cy;
    f.scale = 3.0f;
    return f;
}

// A face that needs no re-detection: two eyes, each with a score of 2.0, well above the limit of
// 1.3. The cases below spoil it one way at a time.
mask::FaceCandidate TwoEyedFace() {
    mask::FaceCandidate f{};
    f.scale = 0.2f;
    f.eyeKind = kFaceEyeBoth;
    f.eyeScore[0] = f.eyeScore[1] = 2.0f;
    f.eyeScale[0] = f.eyeScale[1] = 0.5f;
    return f;
}

TEST(ReDetectionBlocks, PixelOperationsOnOneWindow) {
    struct Case {
        const char* name;
        testing::Rgb ground, pixel, expected;
        int operation;  // 0 brighten, 1 paint dark pixels red, 2 tint
    };
    // Brightening lifts the window's mean red to 150, so a mean of 50 gives a factor of 3. With a
    // mean of 75 the factor is 2, but 150 would become 300; that pixel is scaled by 255 / 150 =
    // 1.7 instead, which turns 30 into 51 and keeps the proportions of its colour. A black window
    // has a mean of 0, which yields no factor, and stays black. In the light tint case the
    // expected values equal the averages with 200: (100 + 200) / 2 = 150 and (50 + 200) / 2 = 125.
    const Case cases[] = {
        {"brighten a mean of 50", {50, 25, 10}, {50, 25, 10}, {150, 75, 30}, 0},
        {"brighten with the largest capped",
         {75, 20, 20},
         {150, 30, 30},
         {255, 51, 51},
         0},  // the window's mean is 75
        {"brighten leaves a bright window", {160, 10, 10}, {160, 10, 10}, {160, 10, 10}, 0},
        {"brighten leaves black", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0},
        {"paint a dark pixel", {60, 50, 40}, {60, 50, 40}, {45, 0, 0}, 1},
        {"paint leaves red 69", {69, 50, 40}, {69, 50, 40}, {69, 50, 40}, 1},
        {"tint a light pixel", {200, 100, 50}, {200, 100, 50}, {200, 150, 125}, 2},
        {"tint a dark pixel", {50, 50, 50}, {50, 50, 50}, {200, 0, 0}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Picture picture(20, 20, c.ground);
        // The window is columns and rows 5..14 around (10, 10); one pixel of the case at (10, 10)
        // among 99 of the ground. For the capped case the mean is (99 x 75 + 150) / 100 = 75.
        picture.Set(10, 10, c.pixel);
        // Refers to the planes of the picture instead of copying them, which is why the checks
        // below can read the outcome from picture.
        FcomImage level0 = picture.Planar();
        FaceChain chain({WindowFaceNode(10, 10)});
        if (c.operation == 0) brightenFaceWindows(chain.First(), &level0);
        if (c.operation == 1) paintDarkPixelsRed(chain.First(), &level0);
        if (c.operation == 2) {
            // 1 means that windows were tinted; the next test shows 0 for a chain without faces
            // and -1 when memory runs out.
            EXPECT_EQ(tintFaceWindowsRed(chain.First(), &level0), 1);
        }
        // The planes are stored row by row without padding, so the index is the row times the
        // width of 20 plus the column.
        const std::size_t at = 10 * 20 + 10;
        EXPECT_EQ(picture.planes[0][at], c.expected.r);
        EXPECT_EQ(picture.planes[1][at], c.expected.g);
        EXPECT_EQ(picture.planes[2][at], c.expected.b);
        // Outside the window nothing changes.
        EXPECT_EQ(picture.planes[0][4 * 20 + 10], c.ground.r);
        // Column 15 is the first one right of the window, as row 4 above is the last one over it;
        // the window's end is exclusive.
        EXPECT_EQ(picture.planes[0][10 * 20 + 15], c.ground.r);
    }
}

TEST(ReDetectionBlocks, WindowsSpareTheLastRowAndColumnAndRestoreExactly) {
    testing::Picture picture(16, 12, {40, 30, 20});
    for (std::int32_t y = 0; y < 12; ++y)
        for (std::int32_t x = 0; x < 16; ++x)
            picture.Set(x, y, {std::uint8_t(x * 7), std::uint8_t(y * 9), std::uint8_t(x + y)});
    const testing::Picture before = picture;
    FcomImage level0 = picture.Planar();
    // Windows across every edge, and two that overlap.
    FaceChain chain({WindowFaceNode(14, 10), WindowFaceNode(1, 1), WindowFaceNode(3, 2)});
    // Around (14, 10) the window would reach to 19 and 15. Its exclusive ends are cut to 15 and
    // 11, one less than the width and height, so column 15 and row 11 stay out of it.
    const FaceWindow w = FaceWindowOf(chain.nodes[0], level0);
    EXPECT_EQ(w.x1, 15);
    EXPECT_EQ(w.y1, 11);
    // 1 - 5 = -4 is cut to 0.
    EXPECT_EQ(FaceWindowOf(chain.nodes[1], level0).x0, 0);

    // Saved before the first change, because overlapping windows are recoloured more than once and
    // the original pixels could not be worked out afterwards. The caller frees the copy with
    // DetectFree.
    std::uint8_t* copy = saveImagePlanes(chain.First(), &level0);
    ASSERT_NE(copy, nullptr);
    brightenFaceWindows(chain.First(), &level0);
    EXPECT_EQ(paintDarkPixelsRed(chain.First(), &level0), 1);
    EXPECT_EQ(tintFaceWindowsRed(chain.First(), &level0), 1);
    for (std::int32_t c = 0; c < 3; ++c) {
        for (std::int32_t x = 0; x < 16; ++x)
            EXPECT_EQ(picture.planes[c][11 * 16 + std::size_t(x)],
                      before.planes[c][11 * 16 + std::size_t(x)]);
        for (std::int32_t y = 0; y < 12; ++y)
            EXPECT_EQ(picture.planes[c][std::size_t(y) * 16 + 15],
                      before.planes[c][std::size_t(y) * 16 + 15]);
    }
    // Shows that the operations changed something, without which the comparison after restoring
    // would prove nothing.
    EXPECT_NE(picture.planes[1], before.planes[1]);
    // Puts back the pixels inside the windows alone. That the full planes then match also proves
    // that no operation wrote outside them.
    restoreFaceWindows(chain.First(), copy, &level0);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(picture.planes[c], before.planes[c]);
    // Changes the picture again, so that the restoring of whole planes has something to undo.
    paintDarkPixelsRed(chain.First(), &level0);
    restoreImagePlanes(copy, &level0);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(picture.planes[c], before.planes[c]);
    DetectFree(copy);

    FaceChain empty({});
    EXPECT_EQ(tintFaceWindowsRed(empty.First(), &level0), 0);
    DetectFailAllocationAfter(1);
    EXPECT_EQ(tintFaceWindowsRed(chain.First(), &level0), -1);
    DetectFailAllocationAfter(1);
    EXPECT_EQ(saveImagePlanes(chain.First(), &level0), nullptr);
    DetectFailAllocationAfter(0);
    // The saved copy is already freed here, so the pixels can match just because neither failed
    // call touched them.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(picture.planes[c], before.planes[c]);
}

TEST(ReDetectionBlocks, GoodFacesNeedNoReDetection) {
    struct Case {
        const char* name;
        void (*change)(mask::FaceCandidate&);
        std::int32_t answer;
    };
    // The limit itself counts as weak: 1.3 asks for another look, while 1.3000001f, the next float
    // above it, does not.
    const Case cases[] = {
        {"two strong eyes", [](mask::FaceCandidate&) {}, 0},
        {"one eye", [](mask::FaceCandidate& f) { f.eyeKind = kFaceEyeSlot0; }, 1},
        {"score 1.3 is weak", [](mask::FaceCandidate& f) { f.eyeScore[1] = 1.3f; }, 1},
        {"score just above 1.3", [](mask::FaceCandidate& f) { f.eyeScore[1] = 1.3000001f; }, 0},
        {"small eyes on a large face",
         [](mask::FaceCandidate& f) {
             // The eye scale of 0.5 is the same as in the unchanged face. Raising the face scale
             // from 0.2 to 0.25 is what turns the answer to 1.
             f.scale = 0.25f;
             f.eyeScale[0] = 0.5f;
         },
         1},
        {"tiny face with a faint, far-scaled eye",
         [](mask::FaceCandidate& f) {
             f.scale = 0.1f;
             f.eyeScale[0] = 2.0f;
             f.eyeScore[0] = 2.0f;
             f.eyeValueA[0] = -2.0f;
             f.eyeValueB[0] = 6.0f;
         },
         1},
        {"tiny face with a clear eye",
         [](mask::FaceCandidate& f) {
             // Shares the face scale, eye scale and eye score of the case before. The different
             // eyeValueA and eyeValueB alone turn the answer back to 0.
             f.scale = 0.1f;
             f.eyeScale[0] = 2.0f;
             f.eyeValueA[0] = -1.0f;
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mask::FaceCandidate face = TwoEyedFace();
        c.change(face);
        // The good face comes first, so the check has to walk past it to find the one that
        // decides.
        FaceChain chain({TwoEyedFace(), face});
        EXPECT_EQ(checkFacesNeedReDetection(chain.First()), c.answer);
    }
    FaceChain empty({});
    // The closing node must not be judged as a face: it has no eyes and would otherwise ask for a
    // re-detection.
    EXPECT_EQ(checkFacesNeedReDetection(empty.First()), 0);
}

TEST(ReDetectionBlocks, WriteBackAndEyelessFacesOut) {
    mask::FaceCandidate a = TwoEyedFace();
    a.centerX = 100;
    a.centerY = 80;
    a.halfWidth = 16;
    a.halfHeight = 12;
    a.faceScore = 420;
    a.roll = 30;
    a.eyeKind = kFaceEyeSlot1;
    a.eyeX[0] = a.eyeY[0] = 7;  // not taken: the first eye is not present
    a.eyeX[1] = 110;
    a.eyeY[1] = 75;
    a.eyeValueA[1] = 1.5f;
    a.eyeValueB[1] = 6.5f;
    a.expectX[0] = 90;
    a.expectY[0] = 75;
    a.patchOnly[1] = 1;
    a.detected = 1;
    a.profile = 90;
    // Not carried over; the item written back holds 0 in this field.
    a.reserved = 9;
    mask::FaceCandidate none = a;
    none.eyeKind = kFaceEyeNone;
    // Eyeless faces stand in a pair at the front and singly in between, so removing them has to
    // cope with neighbours and with gaps.
    FaceChain chain({none, none, a, none, a});
    FcomInstance instance{};
    SFCOMFaceEyeList list{};
    // The list was not initialised before, so the conversion supplies the item area and the caller
    // releases it. It writes the eyeless faces too; taking them out is a separate step.
    ASSERT_EQ(convertFaceCandidatesToFaceEyeList(&instance, chain.First(), &list), kFcomSuccess);
    ASSERT_EQ(list.count, 5);
    const SFCOMFaceEye& item = list.items[2];
    // 100 - 16 = 84 for the left edge and 80 + 12 = 92 for the bottom.
    EXPECT_EQ(item.left, 84);
    EXPECT_EQ(item.bottom, 92);
    EXPECT_EQ(item.score, 420);
    EXPECT_EQ(item.angle, 30);
    // The stray 7 of the absent first eye is replaced by 0, which keeps getEyeKind from counting
    // that slot.
    EXPECT_EQ(item.eyePos[0].x, 0);
    EXPECT_EQ(item.eyeScore[0], 0);
    EXPECT_EQ(item.eyePos[1].x, 110);
    EXPECT_EQ(item.eyeStage2Score[1], 6.5f);
    EXPECT_EQ(item.expectedEyePos[0].x, 90);
    EXPECT_EQ(item.patchFlag[1], 1);
    EXPECT_EQ(item.profile, 90);
    EXPECT_EQ(item.reserved, 0);
    // The items written without an eye go; the others keep their order and data.
    list.items[4].score = 421;
    // Moves items 2 and 4 to places 0 and 1. The score of 421 set on the last item tells the two
    // otherwise equal faces apart and shows that their order is kept.
    RemoveEyelessFaces(&list);
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(list.items[0].score, 420);
    EXPECT_EQ(list.items[1].score, 421);
    EXPECT_EQ(list.items[1].eyePos[1].y, 75);
    iFace_FCOM_ReleaseFaceEyeList(&instance, &list);

    FaceChain empty({});
    ASSERT_EQ(convertFaceCandidatesToFaceEyeList(&instance, empty.First(), &list), kFcomSuccess);
    EXPECT_EQ(list.count, 0);
    iFace_FCOM_ReleaseFaceEyeList(&instance, &list);
}

}  // namespace
}  // namespace irisweep

namespace irisweep {
namespace {

// A frontal face on (100, 100), box half side 60, expected eyes (80, 90) and (120, 90); it holds
// its first eye with score 1.0.
mask::FaceCandidate RecolourFace(std::int32_t kind) {
    mask::FaceCandidate f{};
    f.centerX = f.centerY = 100;
    f.scale = 0.25f;
    f.faceScore = 300;
    f.expectX[0] = 80;
    f.expectX[1] = 120;
    f.expectY[0] = f.expectY[1] = 90;
    f.eyeKind = kind;
    if (kind == kFaceEyeSlot0 || kind == kFaceEyeBoth) {
        f.eyeX[0] = 80;
        f.eyeY[0] = 90;
        f.eyeScale[0] = 1;
        f.eyeScore[0] = 1.0f;
    }
    if (kind == kFaceEyeBoth) {
        // One pixel right of the expected 120, so an eye's own position cannot be mistaken for the
        // expected one.
        f.eyeX[1] = 121;
        f.eyeY[1] = 90;
        f.eyeScale[1] = 1;
        f.eyeScore[1] = 1.5f;
    }
    return f;
}

SFCOMCandidateNode RecolourCandidate(float x, float y, float scale, float score) {
    SFCOMCandidateNode d{};
    d.x = x;
    d.y = y;
    d.scale = scale;
    d.score = score;
    // Both stage scores are fixed here, so the cases differ in position, scale and total score
    // unless they set a stage score themselves.
    d.stage1Score = 1;
    d.stage2Score = 5;
    return d;
}

// Recoloured candidates may fill an eye that is missing, but a held eye gains a better score and
// nothing else.
TEST(ReDetectionMerges, RecolouredCandidatesFillOrStrengthenEyes) {
    struct Case {
        const char* name;
        std::int32_t kind;
        SFCOMCandidateNode candidate;
        std::int32_t kindAfter;
        float eyeX1, score1;
        std::int32_t patchOnly1;
    };
    // A candidate at x 100 is 20 away from both expected eyes, at 80 and 120, and so belongs to
    // neither. For the held eye the score rises from 1.5 to 2.1 while x stays at 121, although the
    // candidate lies at 122. The eyeless face takes the values of an eye but keeps its kind, so it
    // still counts as having none.
    const Case cases[] = {
        {"the missing eye filled", kFaceEyeSlot0, RecolourCandidate(121, 90, 1.0f, 2.0f),
         kFaceEyeBoth, 121, 2.0f, 1},
        {"score below 0.5", kFaceEyeSlot0, RecolourCandidate(121, 90, 1.0f, 0.49f), kFaceEyeSlot0,
         0, 0, 0},
        {"half-way between the eyes", kFaceEyeSlot0, RecolourCandidate(100, 90, 1.0f, 3.0f),
         kFaceEyeSlot0, 0, 0, 0},
        {"outside the scale window", kFaceEyeSlot0, RecolourCandidate(121, 90, 4.0f, 2.0f),
         kFaceEyeSlot0, 0, 0, 0},
        {"an eyeless face keeps its kind", kFaceEyeNone, RecolourCandidate(121, 90, 1.0f, 2.0f),
         kFaceEyeNone, 121, 2.0f, 1},
        {"only the score of a held eye", kFaceEyeBoth, RecolourCandidate(122, 91, 1.0f, 2.1f),
         kFaceEyeBoth, 121, 2.1f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaceChain chain({RecolourFace(c.kind)});
        // Candidate lists end in a closing node as face chains do, so one real candidate needs two
        // linked nodes.
        SFCOMCandidateNode nodes[2] = {c.candidate, SFCOMCandidateNode{}};
        nodes[0].next = &nodes[1];
        nodes[1].prev = &nodes[0];
        mergeRecolouredEyeCandidates(chain.nodes.data(), nodes);
        const mask::FaceCandidate& f = chain.nodes[0];
        EXPECT_EQ(f.eyeKind, c.kindAfter);
        EXPECT_EQ(f.eyeX[1], c.eyeX1);
        EXPECT_EQ(f.eyeScore[1], c.score1);
        EXPECT_EQ(f.patchOnly[1], c.patchOnly1);
        // The candidates were aimed at the second eye, so the first must keep its score.
        EXPECT_EQ(f.eyeScore[0], c.kind == kFaceEyeNone ? 0.0f : 1.0f);
    }
}

}  // namespace
}  // namespace irisweep

namespace irisweep {
namespace {

TEST(ReDetectionMerges, BrightenedCandidatesOnFrontalFaces) {
    struct Case {
        const char* name;
        SFCOMCandidateNode candidate;
        std::int32_t kindAfter;
        float score1;
    };
    SFCOMCandidateNode faint = RecolourCandidate(121, 90, 1.0f, 0.45f);
    // Together with the score of 0.45 this is accepted on a brightened picture. The recoloured
    // merge above refuses 0.49 even though the first stage gives 1 there.
    faint.stage1Score = -1.0f;
    const Case cases[] = {
        {"the missing eye filled", RecolourCandidate(121, 90, 1.0f, 2.0f), kFaceEyeBoth, 2.0f},
        {"a weak score with a fair first stage counts", faint, kFaceEyeBoth, 0.45f},
        {"half-way between the eyes", RecolourCandidate(100, 90, 1.0f, 3.0f), kFaceEyeSlot0, 0},
        {"outside the scale window", RecolourCandidate(121, 90, 4.0f, 2.0f), kFaceEyeSlot0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaceChain chain({RecolourFace(kFaceEyeSlot0)});
        SFCOMCandidateNode nodes[2] = {c.candidate, SFCOMCandidateNode{}};
        nodes[0].next = &nodes[1];
        mergeEyeCandidates(chain.nodes.data(), nodes);
        const mask::FaceCandidate& f = chain.nodes[0];
        EXPECT_EQ(f.eyeKind, c.kindAfter);
        EXPECT_EQ(f.eyeScore[1], c.score1);
        // An eye found after brightening is not marked, unlike one filled from a recoloured
        // picture, which carries a 1.
        EXPECT_EQ(f.patchOnly[1], 0);
        EXPECT_EQ(f.eyeScore[0], 1.0f);
    }
}

TEST(ReDetectionMerges, AProfileFaceGivenItsMissingSideTurnsFrontal) {
    // Visible second eye up and right of the centre; the candidate up and left.
    mask::FaceCandidate f{};
    f.centerX = 100;
    f.centerY = 130;
    f.scale = 0.25f;
    f.faceScore = 300;
    f.profile = -90;
    f.eyeKind = kFaceEyeSlot1;
    // Both expected points lie on the visible eye at (120, 90), as a side face has no point of its
    // own for the hidden one.
    f.expectX[0] = f.expectX[1] = 120;
    f.expectY[0] = f.expectY[1] = 90;
    f.eyeX[1] = 120;
    f.eyeY[1] = 90;
    f.eyeScale[1] = 1;
    f.eyeScore[1] = 2.0f;
    FaceChain chain({f});
    // 80 mirrors the visible eye across the centre: one lies 20 left of 100, the other 20 right.
    SFCOMCandidateNode nodes[2] = {RecolourCandidate(80, 90, 1.0f, 2.0f), SFCOMCandidateNode{}};
    nodes[0].next = &nodes[1];
    mergeEyeCandidates(chain.nodes.data(), nodes);
    const mask::FaceCandidate& out = chain.nodes[0];
    EXPECT_EQ(out.profile, 0);
    EXPECT_EQ(out.eyeKind, kFaceEyeBoth);
    EXPECT_EQ(out.eyeX[0], 80);
    // The expected point of the found side moves from 120 to the candidate, while the visible side
    // keeps its own.
    EXPECT_EQ(out.expectX[0], 80);
    EXPECT_EQ(out.expectX[1], 120);
    EXPECT_EQ(out.eyeScore[1], 2.0f);

    // An eyeless face may take eye values but keeps its kind.
    f.eyeKind = kFaceEyeNone;
    // The first chain worked on a copy, so f still has its profile of -90 and its untouched eye
    // values here.
    FaceChain eyeless({f});
    mergeEyeCandidates(eyeless.nodes.data(), nodes);
    EXPECT_EQ(eyeless.nodes[0].eyeKind, kFaceEyeNone);
    // The profile is cleared even though the kind stays at none, so a profile of 0 does not by
    // itself mean that the face holds two eyes.
    EXPECT_EQ(eyeless.nodes[0].profile, 0);
}

}  // namespace
}  // namespace irisweep
