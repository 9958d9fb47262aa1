/*
 * The tests run the candidate face searches with the face library's services replaced by scripted
 * functions, so the script decides which faces turn up. The fixture builds a four-level image set
 * and an empty face list, points g_lib at its script and installs the services. During a search
 * the scripted functions log prepare calls, direction stages and masks, and hand out faces by
 * append call number or through the frontal detector. A test fills the script first, runs a
 * search, then checks the log and the face list. Assigning lib = {} restarts the log and the call
 * numbering.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "detection/iFcomFaceEye.h"
#include "detection/iFcomFaceEyeList.h"
#include "support/detect_memory.h"

namespace irisweep {
namespace {

// What the scripted face library saw and what it answers.
struct LibraryScript {
    struct Prepared {
        std::int32_t angle;
        float scale, centreY, centreX;
        std::int32_t width;  // of the level
    };
    std::vector<Prepared> prepared;
    std::vector<std::uint8_t> secondPixel;  // plane 0's pixel (1, 0) at each direction stage
    // Counts the direction-choice calls. The expectations reckon two of them for each rotation
    // tried, so a count of 12 stands for six rotations.
    std::int32_t stageOne = 0;
    // ScriptAppend increments this before its lookup, so the keys of facesByCall start at 1, and
    // key 2 is the second append call.
    std::int32_t appendCalls = 0;
    std::map<std::int32_t, std::vector<FaceListItem>> facesByCall;  // append call number -> faces
    std::vector<t_FaceInfo> frontal;
    std::vector<std::int32_t> masks;  // 0 plain, 1 variant, then the tilt mode
};
LibraryScript* g_lib = nullptr;

// Fills plane 0 with a pattern that tells where a pixel came from: (1, 0) holds 1 and (0, 1) holds
// 3. The image's samples are not read; its width is logged because it shows which level the search
// chose.
FCOMError ScriptPrepare(const FCOMImage* image, Int32Image* out, std::int32_t angle, float scale,
                        float cy, float cx) {
    g_lib->prepared.push_back({angle, scale, cy, cx, image->width});
    for (std::int32_t y = 0; y < out->rows; ++y)
        for (std::int32_t x = 0; x < out->columns; ++x)
            out->planes[0][y * out->columns + x] = (x + 3 * y) & 0xFF;
    return kFcomSuccess;
}
// Writes nothing, so this step leaves the pattern of ScriptPrepare as it was for the direction
// stage to sample.
void ScriptNormalise(const std::uint8_t*, std::int32_t, std::int32_t, std::uint8_t*, std::int32_t,
                     std::int32_t*, std::int32_t*, std::int32_t*) {}
std::int32_t ScriptMask(FaceDetectorModel*, std::int32_t, std::int32_t, std::int32_t tilt) {
    g_lib->masks.push_back(0);
    g_lib->masks.push_back(tilt);
    return 1;
}
std::int32_t ScriptMaskEx(FaceDetectorModel*, std::int32_t, std::int32_t, std::int32_t tilt) {
    g_lib->masks.push_back(1);
    g_lib->masks.push_back(tilt);
    return 1;
}
std::int32_t ScriptStage(const FaceDetectorModel*, const PlaneRecord* pyramid, std::int32_t,
                         std::int32_t, CandidateSet*, CandidateSet*, std::int32_t type) {
    if (type == kStageDirectionChoice) {
        // The calls come in pairs for each rotation, so sampling at even counts records the plane
        // once per rotation. The increment has to follow this test, or the first call would count
        // as odd.
        if (g_lib->stageOne % 2 == 0) g_lib->secondPixel.push_back(pyramid[0].samples[1]);
        ++g_lib->stageOne;
    }
    return 0;
}
std::int32_t ScriptAtCandidates(const FaceDetectorModel*, const PlaneRecord*, std::int32_t,
                                std::int32_t, CandidateSet*, CandidateSet*) {
    return 0;
}
// Stands in for both appendFaces and appendFacesEx, so the two share one call numbering. A call
// number without an entry adds no face but still advances the count.
std::int32_t ScriptAppend(const FaceDetectorModel*, const CandidateSet*, std::int32_t,
                          std::int16_t*, CandidateList* list) {
    const auto found = g_lib->facesByCall.find(++g_lib->appendCalls);
    if (found == g_lib->facesByCall.end()) return 0;
    for (const FaceListItem& f : found->second) candidates_append(list, &f);
    return 0;
}
void ScriptNoMerge(CandidateList*) {}
void ScriptNoOverlap(CandidateList*, std::int32_t) {}
// The count parameter brings in the capacity and takes out the number of faces written. Since the
// script is emptied afterwards, later calls of the same search report zero faces, and a scripted
// face is not found again at each further angle or scale.
std::int32_t ScriptFrontal(const std::uint8_t*, std::int32_t, std::int32_t, std::int32_t,
                           std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                           std::int32_t, std::int32_t, t_FaceInfo* faces, std::int32_t* count) {
    const std::int32_t n = std::min<std::int32_t>(*count, std::int32_t(g_lib->frontal.size()));
    for (std::int32_t i = 0; i < n; ++i) faces[i] = g_lib->frontal[std::size_t(i)];
    *count = n;
    g_lib->frontal.clear();  // once
    return 0;
}

// A face of the window: centre (40, 20), first eye (35, 15), second eye (45, 15) window pixels.
FaceListItem WindowFace(std::int16_t tilt, std::int32_t a, std::int32_t b = 0,
                        std::int16_t roll = 0) {
    FaceListItem f{};
    f.live = 1;
    // Positions are in sixteenths of a window pixel: 640 / 16 = 40 and 320 / 16 = 20. The B
    // landmark is the first eye (560 / 16 = 35) and the A landmark the second (720 / 16 = 45).
    f.centreX = 640;
    f.centreY = 320;
    f.landmarkBX = 560;
    f.landmarkBY = 240;
    f.landmarkAX = 720;
    f.landmarkAY = 240;
    f.angle = roll;
    f.tilt = tilt;
    f.scale = 1024;
    f.score = a;
    f.verifyScore = b;
    return f;
}

// The levels, ySet and g_lib hold raw pointers into members of this fixture, so samples, levels
// and scales must not be resized after SetUp. The eyes can be replaced at will, because Search
// wraps them anew on each call.
struct FaceSearches : ::testing::Test {
    LibraryScript lib;
    std::vector<std::vector<std::uint32_t>> samples;
    std::vector<FcomImage> levels;
    std::vector<float> scales;
    FcomImageSet ySet{};
    FcomInstance instance{};
    SFCOMFaceEyeList faces{};
    std::vector<SFCOMRedEyeCandidate> eyes;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kFaceEyeWorkBufferBytes);
    FaceDetectorModel model{};

    void SetUp() override {
        g_lib = &lib;
        FaceLibraryServices s = DefaultFaceLibraryServices();
        s.prepareImage = ScriptPrepare;
        s.normalise = ScriptNormalise;
        s.setDirectionMask = ScriptMask;
        s.setDirectionMaskEx = ScriptMaskEx;
        s.applyStage = ScriptStage;
        s.applyAtCandidates = ScriptAtCandidates;
        s.appendFaces = ScriptAppend;
        s.appendFacesEx = ScriptAppend;
        s.removeDuplicates = ScriptNoMerge;
        s.mergeOverlaps = ScriptNoOverlap;
        s.detectFrontal = ScriptFrontal;
        SetFaceLibraryServices(&s);
        // Four levels: 128, 64, 32, 16.
        for (std::int32_t side = 128, i = 0; i < 4; side /= 2, ++i) {
            // A level holds side x side samples of 32 bits, which is why the row pitch given below
            // is side * 4 bytes, 512 for the first level.
            samples.emplace_back(std::size_t(side) * side, 100);
            scales.push_back(1.0f / float(1 << i));
        }
        for (std::int32_t side = 128, i = 0; i < 4; side /= 2, ++i)
            levels.push_back({side, side, side * 4, 1, samples[std::size_t(i)].data(),
                              kFCOMDataTypeUint, kFcomOrderRgb, kFcomColorLuminance});
        ySet = {4, scales.data(), levels.data()};
        ASSERT_EQ(iFace_FCOM_InitFaceEyeList(&faces), kFcomSuccess);
        // Some tests raise faces.count without writing the items below it; clearing the area makes
        // those items read as zeros.
        std::memset(faces.items, 0, kFaceEyeAreaBytes);
    }
    // The scripted services are dropped before the script they write to goes away with the
    // fixture.
    void TearDown() override {
        SetFaceLibraryServices(nullptr);
        iFace_FCOM_ReleaseFaceEyeList(&instance, &faces);
        g_lib = nullptr;
    }
    // Passes ySet for both image sets, so a test that changes it changes both. The slot is read as
    // well as written: -1 leaves every rotation open, while an index is the rotation to keep in
    // searchFaceByImageSize but the one to skip in searchFaceByEyeSize.
    FCOMError Search(CandidateFaceSearch search, std::int32_t index, std::int32_t* slot,
                     std::int32_t offset = 0) {
        const SFCOMEyeList list{std::int32_t(eyes.size()), eyes.data()};
        return search(&instance, &ySet, &ySet, &list, index, &faces, kFaceWindowSide, slot,
                      buffer.data(), &model, offset);
    }
};

SFCOMRedEyeCandidate SearchEye(float x, float y, float sz, float q) {
    return {x, y, sz, q, 90, 0, 0};
}

TEST_F(FaceSearches, NoScaleInTheFaceRangeFindsNothing) {
    eyes = {SearchEye(64, 64, 100, 3.0f)};
    std::int32_t slot = -1;
    EXPECT_EQ(Search(searchFaceByImageSize, 0, &slot), kFcomSuccess);
    // An empty log shows that the search ended before preparing a window. Having no usable scale
    // counts as success, not as an error.
    EXPECT_TRUE(lib.prepared.empty());
    EXPECT_EQ(faces.count, 0);
}

TEST_F(FaceSearches, AStrongFaceLocksTheRotation) {
    eyes = {SearchEye(64, 64, 1, 3.0f)};
    lib.facesByCall[2] = {WindowFace(0, 2000)};  // rotation 1 of the first scale: 333
    std::int32_t slot = -1;
    ASSERT_EQ(Search(searchFaceByImageSize, 0, &slot), kFcomSuccess);
    EXPECT_EQ(slot, 1);
    ASSERT_EQ(lib.prepared.size(), 5u);  // 372/128 down by 1.1892071 while 31 / s fits
    // The first scale costs four calls for rotations 0 and 1. The score of 333 then locks rotation
    // 1, and the other four scales cost two calls each: 4 + 8 = 12.
    EXPECT_EQ(lib.stageOne, 4 + 2 * 4);  // rotations 0 and 1, then only 1
    EXPECT_EQ(lib.masks, (std::vector<std::int32_t>{0, -1}));

    // The slot still holds 1 from the first run, so this search starts out locked and spends two
    // stage calls per scale, although no face is scripted now.
    lib = {};
    ASSERT_EQ(Search(searchFaceByImageSize, 0, &slot), kFcomSuccess);
    EXPECT_EQ(lib.stageOne, 2 * std::int32_t(lib.prepared.size()));
}

// The last row and column have index 57. Successive quarter turns bring (0, 56), (56, 57) and (57,
// 1) to pixel (1, 0). Rotation 1 is skipped here, yet the planes must still turn for it: otherwise
// the second sample would be 3 * 56 = 168 instead of 56 + 171 = 227.
TEST_F(FaceSearches, PlanesTurnAfterEveryRotationSkippedOnesToo) {
    eyes = {SearchEye(64, 64, 1, 3.0f)};
    std::int32_t excluded = 1;
    ASSERT_EQ(Search(searchFaceByEyeSize, 0, &excluded), kFcomSuccess);
    // Pixel (1, 0) of the pattern x + 3y at rotations 0, 2 and 3 of the first scale.
    ASSERT_GE(lib.secondPixel.size(), 3u);
    EXPECT_EQ(lib.secondPixel[0], 1);
    EXPECT_EQ(lib.secondPixel[1], 56 + 3 * 57);
    EXPECT_EQ(lib.secondPixel[2], 57 + 3 * 1);
}

// Window point (29, 29) lands on the candidate. The face centre (40, 20) is (11, -9) away from it,
// or (57.97, -47.43) after multiplying by 5.27. Turned by -105 degrees this becomes (-60.82,
// -43.72), and adding (100, 80) gives (39.18, 36.28).
TEST_F(FaceSearches, FaceItemsThroughRotationAndOffset) {
    struct Case {
        const char* name;
        FaceListItem face;
        SFCOMFacePoint centre, eye0, eye1;
        std::int32_t profile, angle;
        float score;
    };
    // Rotation 1 and offset 15: t = -105 degrees, scale 1 / 5.27 around (100, 80).
    const SFCOMFacePoint centre{39.1824f, 36.2810f}, first{20.5501f, 68.5531f},
        second{6.9104f, 17.6488f};
    // A profile has one visible eye, so both expected positions are the same point: the second eye
    // for negative tilts, the first for positive ones. Half profiles are reported as -90 or 90
    // too, but their centre moves by 2.5 window pixels, to the left for -45 and to the right for
    // 45.
    const Case cases[] = {
        {"frontal", WindowFace(0, 300, 150), centre, first, second, 0, -105, 60},
        {"profile -90", WindowFace(-90, 270), centre, second, second, -90, -105, 50},
        {"profile 90", WindowFace(90, 270), centre, first, first, 90, -105, 50},
        {"half profile -45",
         WindowFace(-45, 270),
         {42.5924f, 49.0071f},
         second,
         second,
         -90,
         -105,
         50},
        {"half profile 45", WindowFace(45, 270), {35.7725f, 23.5550f}, first, first, 90, -105, 50},
        {"roll 330", WindowFace(0, 300, 150, 330), centre, first, second, 0, -135, 60},
        {"roll 30", WindowFace(0, 300, 150, 30), centre, first, second, 0, -75, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lib = {};
        faces.count = 0;
        lib.facesByCall[2] = {c.face};
        eyes = {SearchEye(100, 80, 1, 3.0f)};
        ASSERT_EQ(Search(searchFaceByEyeSize, 0, nullptr, 15), kFcomSuccess);
        ASSERT_EQ(faces.count, 1);
        const SFCOMFaceEye& f = faces.items[0];
        EXPECT_NEAR((f.left + f.right) / 2, c.centre.x, 0.01f);
        EXPECT_NEAR((f.top + f.bottom) / 2, c.centre.y, 0.01f);
        EXPECT_NEAR(f.right - f.left, 32 * 5.27f, 0.01f);
        EXPECT_NEAR(f.expectedEyePos[0].x, c.eye0.x, 0.01f);
        EXPECT_NEAR(f.expectedEyePos[0].y, c.eye0.y, 0.01f);
        EXPECT_NEAR(f.expectedEyePos[1].x, c.eye1.x, 0.01f);
        EXPECT_NEAR(f.expectedEyePos[1].y, c.eye1.y, 0.01f);
        EXPECT_EQ(f.profile, c.profile);
        // The roll is added to -105 as a signed angle: 330 counts as -30 and gives -135, while 30
        // gives -75.
        EXPECT_EQ(f.angle, c.angle);
        EXPECT_FLOAT_EQ(f.score, c.score);
        EXPECT_FLOAT_EQ(f.scale, 1 / 5.27f);
        EXPECT_EQ(f.detected, 1);
        // The first scale's level: int(log2(5.27)) = 2, centre in that level.
        EXPECT_EQ(lib.prepared[0].width, 32);
        // The library receives just the negated offset; the -90 of rotation 1 comes from turning
        // the planes afterwards.
        EXPECT_EQ(lib.prepared[0].angle, -15);
        // Coordinates refer to pixel centres, hence the half pixel added before the division and
        // taken off after it: 100.5 / 4 - 0.5 = 24.625. The level is already reduced by 4, so a
        // factor of 4 / 5.27 is left for the library.
        EXPECT_NEAR(lib.prepared[0].centreX, 100.5f / 4 - 0.5f, 1e-5f);
        EXPECT_NEAR(lib.prepared[0].scale, 4 / 5.27f, 1e-6f);
    }
}

TEST_F(FaceSearches, TheScannerStopsGrowingAt4093Items) {
    // The first face fills item 4092 and raises the count to 4093. The other two go to slot 4093
    // without being counted, so the score of 10 from b is replaced by the 15 from c.
    faces.count = 4092;
    FaceListItem a = WindowFace(0, 30), b = WindowFace(0, 60), c = WindowFace(0, 90);
    lib.facesByCall[1] = {a, b, c};
    eyes = {SearchEye(100, 80, 1, 3.0f)};
    ASSERT_EQ(Search(searchFaceByEyeSize, 0, nullptr), kFcomSuccess);
    EXPECT_EQ(faces.count, 4093);
    EXPECT_FLOAT_EQ(faces.items[4092].score, 5.0f);
    EXPECT_FLOAT_EQ(faces.items[4093].score, 15.0f);  // the slot after the last, overwritten
}

// Unlike the scanner, which drops surplus faces and succeeds, this search reports an error and
// empties the whole list, including what was there before.
TEST_F(FaceSearches, TheSecondDetectorFailsAtAFullList) {
    faces.count = 4095;
    lib.facesByCall[1] = {WindowFace(0, 30)};
    eyes = {SearchEye(100, 80, 1, 3.0f)};
    EXPECT_EQ(Search(searchFaceWithSecondDetector, 0, nullptr), 0x1620006u);
    EXPECT_EQ(faces.count, 0);
}

TEST_F(FaceSearches, TheSecondDetectorLocksOntoAStrongSize) {
    lib.facesByCall[1] = {WindowFace(0, 3100)};  // 5 x 3100 / 30 > 500 at divisor 5
    eyes = {SearchEye(100, 80, 1, 3.0f)};
    ASSERT_EQ(Search(searchFaceWithSecondDetector, 0, nullptr), kFcomSuccess);
    // Divisor 5, then 4 and 6 for the first angle; 4, 5 and 6 for the other two.
    ASSERT_EQ(lib.prepared.size(), 9u);
    EXPECT_FLOAT_EQ(faces.items[0].score, 5 * 3100 / 30.0f);
    EXPECT_EQ(faces.items[0].angle, 0);
    EXPECT_EQ(lib.masks, (std::vector<std::int32_t>{1, -1}));
}

// The face list stays empty here, so it is the stronger candidate at the same place that stops the
// search. The limits are inclusive: a quality of exactly 1.4 or 2.0 still searches, and one just
// below prepares nothing.
TEST_F(FaceSearches, WeakCandidatesNearFacesOrEarlierCandidatesStop) {
    struct Case {
        const char* name;
        CandidateFaceSearch search;
        float q;
        std::size_t prepared;
    };
    const Case cases[] = {
        {"by image size 1.39", searchFaceByImageSize, 1.39f, 0},
        {"by image size 1.4", searchFaceByImageSize, 1.4f, 5},
        {"by eye size 1.99", searchFaceByEyeSize, 1.99f, 0},
        {"by eye size 2.0", searchFaceByEyeSize, 2.0f, 10},
        {"tilted 1.99", searchTiltedFaceByEyeSize, 1.99f, 0},
        {"tilted 2.0", searchTiltedFaceByEyeSize, 2.0f, 30},
        {"second detector 1.99", searchFaceWithSecondDetector, 1.99f, 0},
        {"frontal detector 2.0", searchFaceWithFrontalDetector, 2.0f, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lib = {};
        // The second candidate sits on the first.
        eyes = {SearchEye(64, 64, 1, 5.0f), SearchEye(64, 64, 1, c.q)};
        std::int32_t slot = -1;
        ASSERT_EQ(Search(c.search, 1, &slot), kFcomSuccess);
        EXPECT_EQ(lib.prepared.size(), c.prepared);
    }
}

TEST_F(FaceSearches, FrontalFacesComeBackThroughTheAngle) {
    t_FaceInfo face{};
    face.centreX = 29;
    face.centreY = 29;
    face.point1X = 24;
    face.point1Y = 25;
    face.point2X = 34;
    face.point2Y = 25;
    face.halfSide = 0;
    face.angle = 10;
    face.score = 420;
    lib.frontal = {face};
    eyes = {SearchEye(100, 80, 1, 3.0f)};
    ASSERT_EQ(Search(searchFaceWithFrontalDetector, 0, nullptr), kFcomSuccess);
    ASSERT_EQ(faces.count, 1);
    const SFCOMFaceEye& f = faces.items[0];
    const float s = 1 / 5.27f;
    EXPECT_FLOAT_EQ(f.scale, s * 32 / 2);  // half size 0 counts as 1
    EXPECT_FLOAT_EQ(f.left, f.right);      // but the box keeps it
    EXPECT_NEAR(f.left, 100, 1e-3f);       // the window centre is the candidate
    // The first point lies 5 window pixels left of the centre: 100 - 26.35 = 73.65. Its vertical
    // offset of -4 does not enter x, so this pass ran unturned, and the reported angle of 10 is
    // the face's own.
    EXPECT_NEAR(f.expectedEyePos[0].x, 100 - 5 * 5.27f, 1e-3f);
    EXPECT_EQ(f.angle, 10);
    EXPECT_EQ(f.score, 420);
    EXPECT_EQ(f.profile, 0);
}

TEST_F(FaceSearches, TheRecheckTriesThreeAnglesAndFiveOrSevenScales) {
    struct Case {
        double score;
        std::size_t perAngle;
    };
    // A score of 300 is enough for the short list of five scales; 299.5 falls below it and gets
    // seven. With three angles that makes 15 and 21 prepare calls, running from 20 - 15 = 5 up to
    // 20 + 15 = 35 degrees.
    for (const Case& c : {Case{300, 5}, Case{299.5, 7}}) {
        SCOPED_TRACE(c.score);
        lib = {};
        ASSERT_EQ(recheckFaceAround(&instance, &ySet, &ySet, 60, 50, c.score, &faces,
                                    kFaceWindowSide, buffer.data(), &model, 0.3f, 20),
                  kFcomSuccess);
        ASSERT_EQ(lib.prepared.size(), 3 * c.perAngle);
        EXPECT_EQ(lib.prepared.front().angle, 5);
        EXPECT_EQ(lib.prepared.back().angle, 35);
        EXPECT_EQ(lib.stageOne, 2 * std::int32_t(lib.prepared.size()));  // one rotation each
    }
}

TEST_F(FaceSearches, RefusedArguments) {
    SFCOMRedEyeCandidate* none = nullptr;
    // The list claims one item but has a null pointer, so the count alone must not be taken as
    // proof of data.
    const SFCOMEyeList noItems{1, none};
    std::int32_t slot = -1;
    EXPECT_EQ(searchFaceByEyeSize(&instance, &ySet, &ySet, &noItems, 0, &faces, kFaceWindowSide,
                                  &slot, buffer.data(), &model, 0),
              0x1620003u);
    eyes = {SearchEye(64, 64, 1, 3.0f)};
    ySet.count = 0;
    EXPECT_EQ(Search(searchFaceByImageSize, 0, &slot), 0x1620003u);
    EXPECT_EQ(releaseDetectorWork(nullptr), 0x1620003u);
}

TEST_F(FaceSearches, OutOfMemoryEmptiesTheList) {
    faces.count = 3;
    eyes = {SearchEye(64, 64, 1, 3.0f)};
    // Taken after SetUp has allocated the face list, so an equal count at the end means that the
    // failed search gave back whatever it had obtained.
    const long live = DetectLiveAllocations();
    DetectFailAllocationAfter(1);
    EXPECT_EQ(Search(searchFaceByEyeSize, 0, nullptr), 0x162000Au);
    DetectFailAllocationAfter(0);
    EXPECT_EQ(faces.count, 0);
    EXPECT_EQ(DetectLiveAllocations(), live);
}

}  // namespace
}  // namespace irisweep
