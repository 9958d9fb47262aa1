/*
 * Drives iFace_FCOM_DetectFaceEye with scripted searches in place of real detectors, so the tests
 * see which search runs for which candidate, in what order and with which slot value and offset.
 * SetUp installs the hooks and points g_pass at the fixture's script; a test fills eyes and
 * script, calls Run and compares the recorded calls and the face list. The hooks can also add a
 * face, write a rotation or return an error. Run only adds to the recorded calls, so cases that
 * share a fixture clear them first. The picture is a flat 100, since the results come from the
 * script and not from pixels.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detection/iFcomFaceEye.h"
#include "detection/iFcomFaceEyeList.h"
#include "support/detect_memory.h"

namespace irisweep {
namespace {

// One detector run as the scripted searches saw it.
struct PassCall {
    char search;  // 'I' by image size, 'E' by eye size, 'T' tilted, 'S' second, 'F' frontal
    std::int32_t index;
    std::int32_t offset;
    std::int32_t rotation;  // the slot's value at the call
};

struct PassScript {
    std::vector<PassCall> calls;
    std::vector<std::int32_t> rechecked;  // x of every recheck
    bool appendFaces = false;             // a face on the candidate for every run
    std::int32_t faceAngle = 0;
    std::int32_t lockRotation = -1;  // written into the slot by the first pass's runs
    FCOMError failWith = 0;
    // The value 0 equals no search letter, so by default nothing fails.
    char failIn = 0;
};
// The searches are plain functions without a parameter for user data, so they reach the running
// test's script through this pointer. It is valid only between SetUp and TearDown.
PassScript* g_pass = nullptr;

FCOMError Scripted(char search, const SFCOMEyeList* eyes, std::int32_t index,
                   SFCOMFaceEyeList* faces, std::int32_t* slot, std::int32_t offset) {
    // Recorded before the slot is written or a failure returned, so the log shows the value the
    // detector passed in and includes the failing call. A null slot is logged as -99, distinct
    // from the starting value -1.
    g_pass->calls.push_back({search, index, offset, slot ? *slot : -99});
    if (search == g_pass->failIn) return g_pass->failWith;
    if (search == 'I' && g_pass->lockRotation >= 0) *slot = g_pass->lockRotation;
    if (g_pass->appendFaces) {
        // The box is 128 x 128 and holds the candidate off centre: its middle lies 20 to the right
        // and 10 below. The second expected eye lies 40 to the right of the candidate on the same
        // row.
        const SFCOMRedEyeCandidate& c = eyes->items[index];
        SFCOMFaceEye f{};
        f.left = c.x - 44;
        f.right = c.x + 84;
        f.top = c.y - 54;
        f.bottom = c.y + 74;
        f.scale = 0.25f;
        f.score = 300;
        f.angle = g_pass->faceAngle;
        f.expectedEyePos[0] = {c.x, c.y};
        f.expectedEyePos[1] = {c.x + 40, c.y};
        f.detected = 1;
        // Appends without a bounds check, so the detector has to provide the item area, with room
        // left, before it calls a search.
        faces->items[faces->count++] = f;
    }
    return kFcomSuccess;
}

// A search is installed as a plain function pointer and can't carry its letter along, so the macro
// stamps out one function per letter, all ending in Scripted.
#define PASS_SEARCH(name, letter)                                                         \
    FCOMError name(FcomInstance*, const FcomImageSet*, const FcomImageSet*,               \
                   const SFCOMEyeList* eyes, std::int32_t index, SFCOMFaceEyeList* faces, \
                   std::int32_t, std::int32_t* slot, std::uint8_t*, FaceDetectorModel*,   \
                   std::int32_t offset) {                                                 \
        return Scripted(letter, eyes, index, faces, slot, offset);                        \
    }
PASS_SEARCH(PassByImage, 'I')
PASS_SEARCH(PassByEye, 'E')
PASS_SEARCH(PassTilted, 'T')
PASS_SEARCH(PassSecond, 'S')
PASS_SEARCH(PassFrontal, 'F')
#undef PASS_SEARCH

FCOMError PassRecheck(FcomInstance*, const FcomImageSet*, const FcomImageSet*, std::int32_t x,
                      std::int32_t, double, SFCOMFaceEyeList*, std::int32_t, std::uint8_t*,
                      FaceDetectorModel*, float, std::int32_t) {
    // Logs the position and leaves the face list alone, so the number of faces after a run is what
    // the refinement kept.
    g_pass->rechecked.push_back(x);
    if (g_pass->failIn == 'R') return g_pass->failWith;
    return kFcomSuccess;
}

// A luminance set of one 64 x 64 level and the scripted searches.
struct FaceEyePasses : ::testing::Test {
    PassScript script;
    // Order matters here: level takes the address of these samples, and ySet those of scales and
    // level, so each has to be declared before its user. The stride 256 is 64 samples of 4 bytes.
    std::vector<std::uint32_t> samples = std::vector<std::uint32_t>(64 * 64, 100);
    FcomImage level{
        64, 64, 256, 1, samples.data(), kFCOMDataTypeUint, kFcomOrderRgb, kFcomColorLuminance};
    float scales[1] = {1.0f};
    FcomImageSet ySet{1, scales, &level};
    FcomInstance instance{};
    SFCOMFaceEyeList faces{};
    std::vector<SFCOMRedEyeCandidate> eyes;

    void SetUp() override {
        g_pass = &script;
        const FaceEyeSearches searches{PassByImage, PassByEye,   PassTilted,
                                       PassSecond,  PassFrontal, PassRecheck};
        SetFaceEyeSearches(&searches);
    }
    // The hooks go first, while the script still exists; g_pass is cleared last.
    void TearDown() override {
        SetFaceEyeSearches(nullptr);
        iFace_FCOM_ReleaseFaceEyeList(&instance, &faces);
        g_pass = nullptr;
    }
    FCOMError Run() {
        const SFCOMEyeList list{std::int32_t(eyes.size()), eyes.data()};
        return iFace_FCOM_DetectFaceEye(&instance, &ySet, &ySet, &list, &faces);
    }
    std::int32_t Runs(char search) const {
        std::int32_t n = 0;
        for (const PassCall& c : script.calls) n += c.search == search;
        return n;
    }
};

// The argument order differs from the field order: q comes first here but is stored after s.
SFCOMRedEyeCandidate PassEye(float q, float s, int k, float a1 = 0, float a2 = 0, float x = 100,
                             float y = 100) {
    return {x, y, s, q, std::uint8_t(k), a1, a2};
}

// Each row runs one candidate alone and compares the letters of its calls as a string, so a
// missing, extra or reordered search shows up. No faces are added, so a candidate is not dropped
// for being covered by an earlier find.
TEST_F(FaceEyePasses, SelectionAndRunRulesByPass) {
    struct Case {
        const char* name;
        SFCOMRedEyeCandidate eye;
        const char* runs;  // the searches that run, in order
    };
    const Case cases[] = {
        {"looked at in the first pass, no run anywhere", PassEye(2.0f, 0.5f, 35), ""},
        {"skin 40 runs the first two passes' searches and the frontal one", PassEye(2.0f, 0.5f, 40),
         "IETF"},
        {"weak, small and skin-rich: only the first pass", PassEye(0.4f, 0.3f, 90), "I"},
        {"strong with little skin: not the first pass, the eye sizes and the frontal one",
         PassEye(4.6f, 0.5f, 21), "ETF"},
        {"strong, skin-rich and small: every pass", PassEye(4.0f, 0.5f, 90), "IETEFFS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.calls.clear();
        eyes = {c.eye};
        ASSERT_EQ(Run(), kFcomSuccess);
        std::string order;
        for (const PassCall& call : script.calls) order += call.search;
        EXPECT_EQ(order, c.runs);
        iFace_FCOM_ReleaseFaceEyeList(&instance, &faces);
    }
}

TEST_F(FaceEyePasses, FortyCountedRunsAndTheRecheckOfEveryFace) {
    script.appendFaces = true;
    // The candidates stand 300 apart while a scripted face is 128 wide, so the faces don't
    // overlap. Positions far outside the 64 x 64 picture do no harm, as the scripted searches read
    // no pixels.
    for (int i = 0; i < 60; ++i)
        eyes.push_back(PassEye(3.0f, 0.5f, 90, 0, 0, 300.0f * float(i + 1), 300));
    ASSERT_EQ(Run(), kFcomSuccess);
    // All 60 candidates qualify for the first pass, but the count stops at 40 and leaves no run
    // for the later searches.
    EXPECT_EQ(script.calls.size(), 40u);
    EXPECT_EQ(Runs('I'), 40);
    // Every face the refinement kept is rechecked at its truncated centre.
    ASSERT_EQ(script.rechecked.size(), 40u);
    // The first face spans 300 - 44 = 256 to 300 + 84 = 384, so its centre is 320.
    EXPECT_EQ(script.rechecked[0], 320);
    EXPECT_EQ(faces.count, 40);
}

TEST_F(FaceEyePasses, LockedRotationExcludesItsOppositeLater) {
    script.lockRotation = 1;
    eyes = {PassEye(4.0f, 0.5f, 90)};
    ASSERT_EQ(Run(), kFcomSuccess);
    ASSERT_EQ(script.calls.size(), 7u);
    EXPECT_EQ(script.calls[0].rotation, -1);
    // The first run sees -1 and writes 1; later runs are given 3, the opposite of 1, as the
    // rotation to leave out.
    for (std::size_t i = 1; i < script.calls.size(); ++i) EXPECT_EQ(script.calls[i].rotation, 3);
    // Read beside the order IETEFFS, which the same candidate gives in the selection test: the
    // eye-size search runs at 15 and -15, and the frontal one at 0 and 15.
    const std::int32_t offsets[] = {0, 15, 0, -15, 0, 15, 0};
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(script.calls[i].offset, offsets[i]);
}

TEST_F(FaceEyePasses, CoveredCandidatesAreSkippedAndAnglesEndPositive) {
    script.appendFaces = true;
    script.faceAngle = -30;
    // Both candidates lie in the box of the face the first pass found: the eye-size passes
    // leave them alone.
    eyes = {PassEye(4.0f, 0.5f, 90), PassEye(4.0f, 0.5f, 90, 0, 0, 110, 100)};
    ASSERT_EQ(Run(), kFcomSuccess);
    // The first pass runs for both candidates, although the face found for the first, 56 to 184
    // across and 46 to 174 down, already holds the second at (110, 100).
    EXPECT_EQ(Runs('I'), 2);
    EXPECT_EQ(Runs('E'), 0);
    EXPECT_EQ(Runs('T'), 0);
    ASSERT_GT(faces.count, 0);
    // -30 comes back as -30 + 360 = 330.
    for (std::int32_t i = 0; i < faces.count; ++i) EXPECT_EQ(faces.items[i].angle, 330);
}

TEST_F(FaceEyePasses, OnlyAFaceWithAnAlignedPairCoversACandidateForTheFrontalSearch) {
    // Every search finds an upright face whose expected eyes lie on the candidate and 40 px to
    // its right. A face holding the candidate as its only eye has no eye line: the frontal
    // search still looks for the face pairing it (the empty slot is no point to align with).
    struct Case {
        const char* name;
        std::vector<SFCOMRedEyeCandidate> eyes;
        std::int32_t frontalRuns;
    };
    // In the last case the second eye at 140 is the first eye's 100 plus the 40 between the
    // scripted expected eyes, so both candidates lie exactly on the expected points and form an
    // eye line.
    const Case cases[] = {
        {"one eye, the face holds it alone", {PassEye(2.0f, 0.5f, 90)}, 1},
        {"one eye far from the picture's corner", {PassEye(2.0f, 0.5f, 90, 0, 0, 600, 100)}, 1},
        {"a level pair, the face holds both",
         {PassEye(2.0f, 0.5f, 90), PassEye(2.0f, 0.5f, 90, 0, 0, 140, 100)},
         0},
    };
    script.appendFaces = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.calls.clear();
        eyes = c.eyes;
        ASSERT_EQ(Run(), kFcomSuccess);
        EXPECT_EQ(Runs('F'), c.frontalRuns);
        iFace_FCOM_ReleaseFaceEyeList(&instance, &faces);
    }
}

TEST_F(FaceEyePasses, ArgumentsEmptyListsAndFailures) {
    SFCOMFaceEye sentinel{};
    // The count 7 and the sentinel address are only marks: a refused call has to leave both as
    // they were. The count doesn't match the storage, so this list must not be read or released.
    SFCOMFaceEyeList untouched{7, &sentinel};
    const SFCOMEyeList missing{2, nullptr};
    EXPECT_EQ(iFace_FCOM_DetectFaceEye(&instance, &ySet, &ySet, &missing, &untouched), 0x1620003u);
    EXPECT_EQ(untouched.count, 7);
    EXPECT_EQ(untouched.items, &sentinel);
    // Null items are accepted when the count is 0; with count 2 above they are refused. The two
    // calls with bad arguments that follow are refused despite the empty candidate list.
    const SFCOMEyeList empty{0, nullptr};
    FcomImage bad = level;
    bad.channels = 3;
    FcomImageSet badSet{1, scales, &bad};
    EXPECT_EQ(iFace_FCOM_DetectFaceEye(&instance, &ySet, &badSet, &empty, &untouched), 0x1620003u);
    EXPECT_EQ(iFace_FCOM_DetectFaceEye(nullptr, &ySet, &ySet, &empty, &untouched), 0x1620003u);

    EXPECT_EQ(iFace_FCOM_DetectFaceEye(&instance, &ySet, &ySet, &empty, &faces), kFcomSuccess);
    EXPECT_EQ(faces.count, 0);
    // Success with no candidates still allocates the item area, so even an empty result has to be
    // released.
    EXPECT_NE(faces.items, nullptr);
    iFace_FCOM_ReleaseFaceEyeList(&instance, &faces);

    struct Failure {
        char in;
        FCOMError code;
        bool faces;  // faces found (the recheck needs one; the second detector runs without)
    };
    const Failure failures[] = {
        {'I', 0x162000A, true}, {'S', 0x1620006, false}, {'R', 0x15E0003, true}};
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.in);
        // Assigned in place, so g_pass still points at the script. The flags must be set after
        // this line.
        script = {};
        script.appendFaces = f.faces;
        script.failIn = f.in;
        script.failWith = f.code;
        eyes = {PassEye(4.0f, 0.5f, 90)};
        const long live = DetectLiveAllocations();
        // The search's own code has to come back unchanged, the recheck's 0x15E0003 included, with
        // the face list emptied and its memory given back.
        EXPECT_EQ(Run(), f.code);
        EXPECT_EQ(faces.items, nullptr);
        EXPECT_EQ(faces.count, 0);
        EXPECT_EQ(DetectLiveAllocations(), live);
    }
    script = {};
    eyes = {PassEye(4.0f, 0.5f, 90)};
    DetectFailAllocationAfter(2);  // the work buffer after the item area
    EXPECT_EQ(Run(), 10u);
    // Turned off before TearDown and later tests allocate.
    DetectFailAllocationAfter(0);
    EXPECT_EQ(faces.items, nullptr);
}

}  // namespace
}  // namespace irisweep
