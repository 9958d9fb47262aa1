/*
 * Runs the complete red-eye re-detection on a drawn scene and checks the rules by which its passes
 * choose faces and keep eyes. DrawnScene supplies the picture and its faces, the fixture turns the
 * picture into an interleaved source and an image pyramid, and Run rewrites the face list in
 * place, so the list has to be filled again before another run. Level 0 of the pyramid is compared
 * with the drawn picture after runs, because the passes recolour it and must put it back. The rule
 * tests at the end need no picture: they call the selection and merging functions directly on
 * single face candidates.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "detection/eye_redetection.h"
#include "detection/iFcomFaceEyeList.h"
#include "detection_test_support.h"
#include "redetect_test_support.h"
#include "support/detect_memory.h"

namespace irisweep {
namespace {

using testing::Picture;

constexpr testing::Rgb kDarkPupil{40, 30, 30};

// A face of scale 0.25 (box side 128) centred on (cx, cy) with its expected eyes 20 pixels to
// either side and 10 up; the eyes given (kind 0 or 1) hold a strong candidate on their point.
SFCOMFaceEye DrawnFace(float cx, float cy, std::int32_t kind, std::int32_t profile = 0) {
    SFCOMFaceEye f{};
    f.left = cx - 64;
    f.right = cx + 64;
    f.top = cy - 64;
    f.bottom = cy + 64;
    f.scale = 0.25f;
    f.score = 300;
    f.profile = profile;
    f.detected = 1;
    for (int i = 0; i < 2; ++i) {
        // For a face centred on (90, 110) this gives (70, 100) and (110, 100), which are the
        // points where the scene draws its pupils.
        f.expectedEyePos[i] = {cx + (i ? 20.0f : -20.0f), cy - 10};
        // The kind of a one-eyed face equals its slot index, so it can be compared with i
        // directly. Skipped slots keep zeros and count as absent.
        if (kind != i && kind != kFaceEyeBoth) continue;
        f.eyePos[i] = f.expectedEyePos[i];
        f.eyeScore[i] = 2.0f;
        f.eyeScale[i] = 1.0f;
        f.eyeStage1Score[i] = 3.0f;
        f.eyeStage2Score[i] = 2.0f;
    }
    return f;
}

// Skin with red pupils on both eyes of three faces: a frontal one holding only its first eye, a
// frontal one holding only its second, and a side face (90: its first eye showing) whose
// second eye lies up and right of its centre. Two eyeless faces come before and between them,
// the first with a dark pupil where its first eye should be.
struct DrawnScene {
    Picture picture{600, 240, testing::kSkin};
    std::vector<SFCOMFaceEye> faces;

    DrawnScene() {
        SFCOMFaceEye side = DrawnFace(490, 130, kFaceEyeSlot0, 90);
        // A side face has one visible eye, so both expected points share it. It lies 20 left of
        // and 40 above the centre (490, 130); the pupil to be found is drawn 40 further right, at
        // 510.
        side.expectedEyePos[0] = side.expectedEyePos[1] = side.eyePos[0] = {470, 90};
        // The eyeless faces sit at positions 0 and 2 so that dropping them has to close gaps in
        // front of and between faces that stay. The memory test below also relies on the first two
        // entries being an eyeless and a one-eyed face.
        faces = {DrawnFace(200, 200, kFaceEyeNone), DrawnFace(90, 110, kFaceEyeSlot0),
                 DrawnFace(400, 200, kFaceEyeNone), DrawnFace(290, 110, kFaceEyeSlot1), side};
        for (const float x : {70.0f, 110.0f, 270.0f, 310.0f})
            picture.Disc(x, 100, 3, testing::kPupilRed);
        picture.Disc(470, 90, 3, testing::kPupilRed);
        picture.Disc(510, 90, 3, testing::kPupilRed);
        // This is the expected first eye of the face centred on (200, 200): 20 to the left and 10
        // up.
        picture.Disc(180, 190, 3, kDarkPupil);
    }
};

class ReDetection : public ::testing::Test {
  protected:
    void SetUp() override {
        // These values are shared by the process, so they are set here rather than trusted to be
        // what an earlier test left.
        iFace_FCOM_FPTPControlSetData(nullptr, 10, 10, 4, 1, 1.0f, 1.0f);
        source_ = scene_.picture.Interleaved();
        set_ = testing::PyramidOf(scene_.picture, 5);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
        // levels without checking them again.
        ASSERT_NE(set_.images, nullptr);
    }
    void TearDown() override {
        // Safe to call after a run that has already released the items, because releasing a list
        // with null items succeeds.
        iFace_FCOM_ReleaseFaceEyeList(&instance_, &list_);
        iFace_FCOM_ReleaseImageSet(nullptr, &set_);
    }

    // The list of the scene's faces in a fresh item area.
    void FillList(const std::vector<SFCOMFaceEye>& faces) {
        // Tests fill the list several times, so the previous item area is given back first;
        // otherwise it would leak and disturb the counts of live allocations.
        iFace_FCOM_ReleaseFaceEyeList(&instance_, &list_);
        // A failure here leaves this helper but not the calling test, which is how ASSERT macros
        // behave in a subroutine.
        ASSERT_EQ(iFace_FCOM_InitFaceEyeList(&list_), kFcomSuccess);
        for (const SFCOMFaceEye& f : faces) list_.items[list_.count++] = f;
    }
    FCOMError Run() { return iFace_FCOM_ReDetectRedEye(&instance_, &source_, &set_, &list_); }
    // Compares the three planes byte by byte with the drawn picture, which relies on level 0
    // having the same size and no padding between its rows.
    bool LevelZeroUnchanged() const {
        auto* const* planes = static_cast<std::uint8_t* const*>(set_.images[0].data);
        for (int c = 0; c < 3; ++c)
            if (!std::equal(scene_.picture.planes[c].begin(), scene_.picture.planes[c].end(),
                            planes[c]))
                return false;
        return true;
    }

    DrawnScene scene_;
    testing::RedetectModels models_;
    testing::Reports reports_;
    // Must stay declared after reports_, since members are initialised in the order of declaration
    // and this initialiser calls into reports_.
    FcomInstance instance_ = reports_.Instance();
    FcomImage source_{};
    FcomImageSet set_{};
    SFCOMFaceEyeList list_{};
};

// Five faces go in and three come out. The two frontal faces gain the eye they lacked, the side
// face gains its second eye and becomes frontal, and the two without an eye are removed.
TEST_F(ReDetection, FillsMissingEyesTurnsTheSideFaceAndDropsEyelessFaces) {
    FillList(scene_.faces);
    ASSERT_EQ(Run(), kFcomSuccess);
    EXPECT_TRUE(LevelZeroUnchanged());
    EXPECT_TRUE(reports_.texts.empty());
    EXPECT_EQ(reports_.progress,
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 100}, {100, 100}}));
    ASSERT_EQ(list_.count, 3);
    // The centres tell which faces survived: those at 200 and 400 are gone, the first of them in
    // spite of the dark pupil drawn at its expected eye.
    const float centres[] = {90, 290, 490};
    for (std::int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const SFCOMFaceEye& f = list_.items[i];
        EXPECT_EQ((f.left + f.right) / 2, centres[i]);
        EXPECT_EQ(getEyeKind(&f), kFaceEyeBoth);
        // For the last face this is a change, as it entered with profile 90.
        EXPECT_EQ(f.profile, 0);
        EXPECT_EQ(f.detected, 1);
        const float pupils[2] = {i == 2 ? 470.0f : centres[i] - 20,
                                 i == 2 ? 510.0f : centres[i] + 20};
        for (int e = 0; e < 2; ++e) {
            EXPECT_NEAR(f.eyePos[e].x, pupils[e], 2.5f) << e;
            EXPECT_NEAR(f.eyePos[e].y, i == 2 ? 90.0f : 100.0f, 2.5f) << e;
            // A flag of 0 on the newly found eyes agrees with the first pass, which clears it; the
            // later passes would hand on a 1.
            EXPECT_EQ(f.patchFlag[e], 0) << e;
        }
    }
    // The side face's new expected point is its new eye's.
    EXPECT_NEAR(list_.items[2].expectedEyePos[1].x, 510, 2.5f);
    // The eye that was visible from the start keeps its expected point exactly; just the other
    // side's point moves.
    EXPECT_EQ(list_.items[2].expectedEyePos[0].x, 470);
}

TEST_F(ReDetection, AnEmptyListOrStrongFacesSkipThePasses) {
    FillList({});
    ASSERT_EQ(Run(), kFcomSuccess);
    // With no face to work on the run ends before the closing progress report of 100, yet it still
    // counts as a success.
    EXPECT_EQ(reports_.progress, (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 100}}));
    EXPECT_NE(list_.items, nullptr);

    // Two strong eyes on their pupils: verified once, written back, no pass.
    SFCOMFaceEye strong = DrawnFace(90, 110, kFaceEyeBoth);
    strong.eyeScale[0] = strong.eyeScale[1] = 1.0f;
    FillList({strong});
    // Counts requests rather than live blocks, because a temporary copy would already be freed by
    // the end of the run and leave no trace in the live count.
    const long before = DetectAllocationCount();
    ASSERT_EQ(Run(), kFcomSuccess);
    EXPECT_LT(DetectAllocationCount() - before, 100);  // no crop, no copy of level 0
    ASSERT_EQ(list_.count, 1);
    EXPECT_EQ(list_.items[0].eyePos[1].x, 110);
    EXPECT_TRUE(LevelZeroUnchanged());
}

// Spoils one argument at a time and expects the matching message, the same error code and an
// untouched face list.
TEST_F(ReDetection, ArgumentsAreCheckedAndReportedBeforeAnythingChanges) {
    FillList(scene_.faces);
    struct Case {
        const char* name;
        void (*spoil)(FcomImage& source, FcomImageSet& set, SFCOMFaceEyeList& list);
        const char* message;
    };
    const Case cases[] = {
        {"source without data",
         [](FcomImage& s, FcomImageSet&, SFCOMFaceEyeList&) { s.data = nullptr; },
         "[in_SrcImage] is invalid."},
        {"source of one channel",
         [](FcomImage& s, FcomImageSet&, SFCOMFaceEyeList&) { s.channels = 1; },
         "[in_SrcImage] is not RGB image."},
        {"source blue first",
         [](FcomImage& s, FcomImageSet&, SFCOMFaceEyeList&) { s.dataOrder = kFcomOrderBgr; },
         "[in_SrcImage->dataOrder] is invalid."},
        {"source of words",
         [](FcomImage& s, FcomImageSet&, SFCOMFaceEyeList&) {
             s.dataType = 2;
             // Words take twice the bytes per row. Doubling the stride keeps the image consistent,
             // so the data type is the one thing left to refuse.
             s.stride *= 2;
         },
         "[in_SrcImage->dataType] is not kFCOMDataTypeByte."},
        {"set without levels",
         [](FcomImage&, FcomImageSet& set, SFCOMFaceEyeList&) { set.count = 0; },
         "[in_RGBImage] is invalid."},
        {"set with an interleaved level 0",
         [](FcomImage&, FcomImageSet& set, SFCOMFaceEyeList&) {
             set.images[0].dataOrder = kFcomOrderRgb;
             // An interleaved row holds three channels, so the stride grows with the order and the
             // refusal must come from the order itself.
             set.images[0].stride *= 3;
         },
         "[in_RGBImage] is invalid."},
        {"items missing", [](FcomImage&, FcomImageSet&, SFCOMFaceEyeList& l) { l.items = nullptr; },
         "[in_FaceEyeList->items] is NULL."},
        {"count beyond the item area",
         [](FcomImage&, FcomImageSet&, SFCOMFaceEyeList& l) { l.count = kFaceEyeCapacity + 1; },
         "convertFaceEyeListToFaceCandidates"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FcomImage source = source_;
        FcomImageSet set = set_;
        // Copying the set copies its pointer to the levels but not the levels. Without this
        // separate level 0 a case would spoil the fixture's own image. Deeper levels are not
        // copied, so the refusal has to come before one is read.
        FcomImage level0 = set_.images[0];
        set.images = &level0;
        SFCOMFaceEyeList list = list_;
        c.spoil(source, set, list);
        reports_.texts.clear();
        EXPECT_EQ(iFace_FCOM_ReDetectRedEye(&instance_, &source, &set, &list), kFcomMaskInvalid);
        // The last case carries a function name instead of an argument message, because the count
        // is checked by the conversion to candidates and not with the other arguments.
        EXPECT_EQ(reports_.LastMessage(), c.message);
        EXPECT_EQ(reports_.LastFile(), "iFcomMaskImage");
        // The first letter picks out the one case that changes the count itself. A new case whose
        // name starts with "c" would wrongly be expected to hold the oversized count.
        EXPECT_EQ(list.count, c.name[0] == 'c' ? kFaceEyeCapacity + 1 : 5);
    }
    reports_.texts.clear();
    // Null pointers are tried outside the table, since the spoiling functions take references.
    EXPECT_EQ(iFace_FCOM_ReDetectRedEye(&instance_, &source_, nullptr, &list_), kFcomMaskInvalid);
    EXPECT_EQ(reports_.LastMessage(), "[in_RGBImage] is NULL.");
    EXPECT_EQ(iFace_FCOM_ReDetectRedEye(&instance_, &source_, &set_, nullptr), kFcomMaskInvalid);
    EXPECT_EQ(reports_.LastMessage(), "[in_FaceEyeList] is NULL.");
    EXPECT_EQ(list_.count, 5);
    EXPECT_TRUE(LevelZeroUnchanged());
}

TEST_F(ReDetection, AMissingClassifierReleasesTheItemsWithoutAReport) {
    FillList(scene_.faces);
    models_.Remove(3);
    const long live = DetectLiveAllocations();
    // No report is made here, so the returned error and the emptied list are the caller's signs of
    // the failure.
    EXPECT_EQ(Run(), 10u);
    EXPECT_TRUE(reports_.texts.empty());
    EXPECT_EQ(list_.items, nullptr);
    EXPECT_EQ(list_.count, 0);
    EXPECT_LT(DetectLiveAllocations(), live);  // the item area went
}

TEST_F(ReDetection, LevelZeroComesBackWholeWhenMemoryRunsOutAnywhere) {
    // The eyeless face with the dark pupil and the face holding one eye: all three passes run.
    const std::vector<SFCOMFaceEye> faces(scene_.faces.begin(), scene_.faces.begin() + 2);
    FillList(faces);
    const long before = DetectAllocationCount();
    ASSERT_EQ(Run(), kFcomSuccess);
    // The undisturbed run gives the total number of requests, which the loop uses to place its
    // failures.
    const long requests = DetectAllocationCount() - before;
    // Failures spread over the whole run reach the driver, each of the passes and the
    // verifications inside them; the first pass makes most of the requests (about four in
    // five here), so the points crowd towards the end.
    for (const double at : {0.0, 0.5, 0.82, 0.88, 0.95, 0.97, 1.0}) {
        // Maps 0.0 to the first request and 1.0 to the last. With 1001 requests, 0.5 gives 1 +
        // 1000 * 0.5 = 501.
        const int n = int(1 + double(requests - 1) * at);
        SCOPED_TRACE(n);
        // The previous round may have rewritten or released the list, so each round starts from a
        // fresh one, and the live count below includes its item area.
        FillList(faces);
        reports_.texts.clear();
        const long live = DetectLiveAllocations();
        DetectFailAllocationAfter(n);
        const FCOMError error = Run();
        // Switched off before the checks, so that a failure still pending cannot hit a later
        // allocation.
        DetectFailAllocationAfter(0);
        EXPECT_TRUE(LevelZeroUnchanged());
        EXPECT_LE(list_.count, 2);
        // Three endings are accepted. The run may succeed in spite of the failed request, it may
        // fail while making the candidates and leave the list as it was, or it may fail later and
        // release the items.
        if (error == kFcomSuccess) {
            EXPECT_LE(DetectLiveAllocations(), live);
        } else if (reports_.LastMessage() == "convertFaceEyeListToFaceCandidates") {
            EXPECT_EQ(list_.count, 2);  // nothing changed
            EXPECT_EQ(DetectLiveAllocations(), live);
        } else {
            // The items are released and nothing of the call is left.
            EXPECT_TRUE(reports_.texts.empty() ||
                        reports_.LastMessage() == "createSFCOMEyeMaskList");
            EXPECT_EQ(list_.items, nullptr);
            EXPECT_LT(DetectLiveAllocations(), live);
        }
    }
}

// A face for the rule tables: centre (100, 100), scale 0.25, both eyes with score 1.0 and
// scale 1.0 at their expected points (50, 90) and (150, 90).
mask::FaceCandidate RuleFace(std::int32_t kind) {
    mask::FaceCandidate f{};
    f.centerX = f.centerY = 100;
    f.scale = 0.25f;
    f.faceScore = 300;
    // Both slots carry full values whatever the kind says, so a function that looked at the values
    // instead of the kind would pick up an eye the face does not hold.
    f.eyeKind = kind;
    for (int i = 0; i < 2; ++i) {
        f.eyeX[i] = f.expectX[i] = i ? 150.0f : 50.0f;
        f.eyeY[i] = f.expectY[i] = 90;
        f.eyeScore[i] = 1.0f;
        f.eyeScale[i] = 1.0f;
    }
    return f;
}

TEST(ReDetectionRules, KeepBetterTakesTheSecondEyeThenTheFirst) {
    struct Case {
        const char* name;
        std::int32_t before, after;  // eye kinds
        float afterScore0, afterScore1, beforeScale;
        bool brightened;
        std::int32_t kindAfter;
        float eyeX0, eyeX1;  // before's eye points afterwards (after's are 10 further right)
        std::int32_t patchOnly1;
    };
    // An eye is taken when it is missing or when the other score is strictly higher: 1.5 beats 1,
    // but 1 does not beat 1. In the first pass a held eye of scale 0.5 also gives way at equal
    // scores. In the last case the second eye's score of 2 is ignored, because the after face's
    // kind says it lacks that eye.
    const Case cases[] = {
        {"the missing second eye", kFaceEyeSlot0, kFaceEyeBoth, 1, 1, 1, false, kFaceEyeBoth, 50,
         160, 1},
        {"the missing first eye, patch flag cleared in the first pass", kFaceEyeSlot1,
         kFaceEyeSlot0, 1, 1, 1, true, kFaceEyeBoth, 60, 150, 0},
        {"a better second eye", kFaceEyeBoth, kFaceEyeBoth, 1, 1.5f, 1, false, kFaceEyeBoth, 50,
         160, 1},
        {"equal scores change nothing", kFaceEyeBoth, kFaceEyeBoth, 1, 1, 1, false, kFaceEyeBoth,
         50, 150, 0},
        {"a small-scaled eye is replaced in the first pass", kFaceEyeBoth, kFaceEyeBoth, 1, 1, 0.5f,
         true, kFaceEyeBoth, 60, 160, 0},
        {"but not in the others", kFaceEyeBoth, kFaceEyeBoth, 1, 1, 0.5f, false, kFaceEyeBoth, 50,
         150, 0},
        {"an after face lacking the eye gives nothing", kFaceEyeBoth, kFaceEyeSlot0, 2, 2, 1, false,
         kFaceEyeBoth, 60, 150, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mask::FaceCandidate before = RuleFace(c.before);
        before.eyeScale[0] = before.eyeScale[1] = c.beforeScale;
        mask::FaceCandidate after = RuleFace(c.after);
        for (int i = 0; i < 2; ++i) {
            // The shift marks the origin of an eye: 60 or 160 came from the after face, 50 or 150
            // was kept.
            after.eyeX[i] += 10;
            after.patchOnly[i] = 1;
            after.eyeChecked[i] = 1;
        }
        after.eyeScore[0] = c.afterScore0;
        after.eyeScore[1] = c.afterScore1;
        KeepBetterEyes(&before, after, c.brightened);
        EXPECT_EQ(before.eyeKind, c.kindAfter);
        EXPECT_EQ(before.eyeX[0], c.eyeX0);
        EXPECT_EQ(before.eyeX[1], c.eyeX1);
        EXPECT_EQ(before.patchOnly[1], c.patchOnly1);
        // The checked mark travels with the eye it belongs to, so it is 1 exactly where the second
        // eye was replaced.
        EXPECT_EQ(before.eyeChecked[1], c.eyeX1 == 160 ? 1 : 0);
    }

    // A side face taking the eye it did not show turns frontal in the first pass only.
    for (const bool brightened : {true, false}) {
        mask::FaceCandidate before = RuleFace(kFaceEyeSlot0);
        before.profile = 90;
        mask::FaceCandidate after = RuleFace(kFaceEyeBoth);
        // Differs from the 150 of RuleFace, so a copied expected point can be told from a kept
        // one. The eye is taken in both rounds, but the point and the profile change in the first
        // pass alone.
        after.expectX[1] = 170;
        KeepBetterEyes(&before, after, brightened);
        EXPECT_EQ(before.eyeKind, kFaceEyeBoth);
        EXPECT_EQ(before.profile, brightened ? 0 : 90);
        EXPECT_EQ(before.expectX[1], brightened ? 170 : 150);
    }
}

TEST(ReDetectionRules, RecolouredPassesSelectFaces) {
    struct Case {
        const char* name;
        void (*change)(mask::FaceCandidate&);
        bool dark, tint;
    };
    // R is 15 divided by the scale: 15 / 0.2 = 75 for the basic face, while 15 / 0.41 is about
    // 36.6 and falls below 37. The two selections differ, so cases are included in which one pass
    // takes a face that the other refuses.
    const Case cases[] = {
        {"one fair eye", [](mask::FaceCandidate&) {}, true, true},
        {"a side face", [](mask::FaceCandidate& f) { f.profile = -90; }, false, false},
        {"too small (R below 37)", [](mask::FaceCandidate& f) { f.scale = 0.41f; }, false, false},
        {"low face score and a weak eye",
         [](mask::FaceCandidate& f) {
             f.faceScore = 46;
             f.eyeScore[0] = 1.4f;
         },
         false, false},
        {"a large face with a small-scaled weak eye",
         [](mask::FaceCandidate& f) {
             // Here R is 15 / 0.25 = 60. With an eye of score 1.0 and scale 1.0 the tint pass
             // takes the face and the dark pupil pass does not.
             f.scale = 0.25f;
             f.eyeScore[0] = 1.0f;
             f.eyeScale[0] = 1.0f;
         },
         false, true},
        {"an eyeless face", [](mask::FaceCandidate& f) { f.eyeKind = kFaceEyeNone; }, true, true},
        {"two fair eyes: tint only when tiny and weak",
         [](mask::FaceCandidate& f) { f.eyeKind = kFaceEyeBoth; }, true, false},
        {"two eyes, tiny face, one weak",
         [](mask::FaceCandidate& f) {
             f.eyeKind = kFaceEyeBoth;
             f.scale = 0.06f;
             f.eyeScore[1] = 0.9f;
         },
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Scale 0.2 (R = 75), face score 300, eye 0 of score 1.7 and scale 0.5.
        mask::FaceCandidate f = RuleFace(kFaceEyeSlot0);
        f.scale = 0.2f;
        f.eyeScore[0] = 1.7f;
        f.eyeScale[0] = 0.5f;
        // The second eye has a score although the basic kind holds just the first; it matters for
        // the cases that switch the kind to both.
        f.eyeScore[1] = 1.7f;
        c.change(f);
        EXPECT_EQ(SelectedForDarkPupils(f), c.dark);
        EXPECT_EQ(SelectedForTint(f), c.tint);
    }
}

}  // namespace
}  // namespace irisweep
