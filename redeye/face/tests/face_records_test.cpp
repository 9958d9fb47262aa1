/*
 * Builds small face lists by hand and checks how candidate lists append, copy, drop duplicates and
 * pack, how overlapping faces are merged, and how the fixed-point rotation rounds. The list tests
 * fill a fixture with synthetic faces, call the function on the fixture's list and read the result
 * back from its storage. The last test loads the drawing function from the built shared library at
 * run time, so that library must be in place, and checks single pixels of a blank image.
 */
#include "face/face_records.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "qel/base/module.h"

namespace irisweep {
namespace {

// The list only points into the vector, so items must be declared before list, and a copied
// fixture would still point at the storage of the first one.
struct FaceListFixture {
    std::vector<FaceListItem> items;
    CandidateList list;

    explicit FaceListFixture(int capacity)
        : items(capacity), list{items.data(), sizeof(FaceListItem), capacity, 0} {}
    void Add(FaceListItem item) {
        // A full list makes the append print a warning; capturing it here keeps it out of the test
        // log. The return value is dropped, so a test of a refused append calls candidates_append
        // itself.
        testing::internal::CaptureStdout();
        candidates_append(&list, &item);
        testing::internal::GetCapturedStdout();
    }
};

// A face at (x, y) pixels whose landmarks sit as an upright frontal face's at scale 1024.
FaceListItem FaceAt(int x, int y, std::int16_t scale = 1024, std::int16_t direction = 0,
                    std::int16_t angle = 0, std::int16_t tilt = 0, std::int32_t score = 10,
                    std::int32_t verify = 0) {
    FaceListItem f{};
    f.live = 1;
    // Positions are held in sixteenths of a pixel. FaceAt(20, 20) gives a centre of 320 and
    // landmarks at x 416 and 224, y 224, that is 6 pixels to either side and 6 above.
    f.centreX = x * 16;
    f.centreY = y * 16;
    f.landmarkAX = f.centreX + 96;
    f.landmarkAY = f.centreY - 96;
    f.landmarkBX = f.centreX - 96;
    f.landmarkBY = f.centreY - 96;
    f.angle = angle;
    f.tilt = tilt;
    f.direction = direction;
    f.scale = scale;
    // Score and copy start out equal, so a merge that changes only the score can be told from one
    // that changes both.
    f.score = f.scoreCopy = score;
    f.verifyScore = f.verifyScoreCopy = verify;
    return f;
}

TEST(CandidateList, AppendGetCopyPackAndDuplicates) {
    FaceListFixture a(3);
    for (int i = 0; i < 3; ++i) a.Add(FaceAt(i, 0));
    FaceListItem extra = FaceAt(9, 9);
    testing::internal::CaptureStdout();
    EXPECT_EQ(candidates_append(&a.list, &extra), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning in candidates_append: cannot append any more.\n");
    EXPECT_EQ(a.list.count, 3);

    // The lookup is bounded by the capacity of 3, not by the count: index 2 still yields its slot
    // with the count at 1, while 3 and -1 yield null.
    a.list.count = 1;
    EXPECT_EQ(candidates_get(&a.list, 2), &a.items[2]);  // past the count: a stale slot
    EXPECT_EQ(candidates_get(&a.list, 3), nullptr);
    EXPECT_EQ(candidates_get(&a.list, -1), nullptr);
    a.list.count = 3;

    // Three items go into room for two. The copy keeps the two that fit and still returns -1, so a
    // failed copy leaves usable items behind.
    FaceListFixture b(2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(candidates_copy(&a.list, &b.list), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning in candidates_copy: not enough max_number.\n");
    ASSERT_EQ(b.list.count, 2);
    EXPECT_EQ(b.items[1].centreX, 16);

    // Slot 1 becomes a twin of slot 0 and slot 2 is already dead. Removing duplicates only clears
    // the live flag; the count falls from 3 to 1 once the list is packed.
    a.items[1] = a.items[0];
    a.items[2].live = 0;
    candidates_remove_duplicates(&a.list);
    EXPECT_EQ(a.items[1].live, 0u);
    EXPECT_EQ(a.list.count, 3);  // not packed
    candidates_pack(&a.list);
    EXPECT_EQ(a.list.count, 1);

    a.list.count = -2;  // a negative count is an empty list
    candidates_pack(&a.list);
    EXPECT_EQ(a.list.count, 0);
}

TEST(MergeOverlaps, SameDirectionNeedsScalesWithinAFactorOfTwo) {
    // The pair differs in tilt class, so that a pair the first pass leaves is decided by the
    // third pass on the combined values instead of the scores.
    struct Case {
        const char* name;
        std::int16_t otherScale;
        std::int32_t survivorScore;
    };
    // The first scale is 1024: 2 * 512 just equals it and is refused, 2 * 513 = 1026 exceeds it
    // and is accepted. By score alone 9 beats 5; by score plus verify score 5 + 100 beats 9 + 0,
    // so the survivor's score tells which pass decided.
    const Case cases[] = {{"exactly x2: left to the third pass", 512, 5},
                          {"just under x2: the first pass, by score", 513, 9}};
    for (const Case& c : cases) {
        FaceListFixture f(4);
        f.Add(FaceAt(20, 20, 1024, 0, 0, 0, 5, 100));
        f.Add(FaceAt(21, 20, c.otherScale, 0, 0, 45, 9, 0));
        f.items[1].landmarkBX = f.items[0].landmarkBX + 50 * 16;  // landmarks far apart
        candidates_merge_overlaps(&f.list, 1);
        ASSERT_EQ(f.list.count, 1) << c.name;
        EXPECT_EQ(f.items[0].score, c.survivorScore) << c.name;
    }
}

TEST(MergeOverlaps, AProfileFaceGivesWayAndHandsOverTheStrongerScores) {
    FaceListFixture f(4);
    f.Add(FaceAt(20, 20, 1024, 0, 0, 0, 100, 50));
    // The profile's sum, 300 + 10, beats the frontal face's 100 + 50. The frontal face survives
    // but takes both scores as a pair, which is why its verify score drops from 50 to 10.
    FaceListItem profile = FaceAt(20, 20, 1024, 24, 30, 90, 300, 10);
    f.Add(profile);
    candidates_merge_overlaps(&f.list, 1);
    ASSERT_EQ(f.list.count, 1);
    EXPECT_EQ(f.items[0].tilt, 0);
    EXPECT_EQ(f.items[0].score, 300);
    EXPECT_EQ(f.items[0].verifyScore, 10);
    EXPECT_EQ(f.items[0].scoreCopy, 100);  // the copies stay

    // Now the profile comes first and is the weaker one, 1 against 150: the frontal face survives
    // again and keeps its own scores.
    FaceListFixture g(4);
    g.Add(FaceAt(20, 20, 1024, 24, 30, 90, 1, 0));
    g.Add(FaceAt(20, 20, 1024, 0, 0, 0, 100, 50));
    candidates_merge_overlaps(&g.list, 1);
    ASSERT_EQ(g.list.count, 1);
    EXPECT_EQ(g.items[0].tilt, 0);
    EXPECT_EQ(g.items[0].score, 100);
}

TEST(MergeOverlaps, AnglesAgreeAcrossZero) {
    struct Case {
        std::int32_t first, second;
        bool agree;
    };
    // Angles agree up to 30 degrees apart, measured the short way round the circle: 0 and 330 are
    // 30 apart and agree, 330 and 30 are 60 apart and don't, and 120 against 151 fails by one
    // degree.
    const Case cases[] = {{0, 330, true},   {0, 300, false}, {330, 300, true},
                          {0, 30, true},    {0, 60, false},  {330, 0, true},
                          {330, 30, false}, {120, 90, true}, {120, 151, false}};
    for (const Case& c : cases)
        EXPECT_EQ(face_overlap::AnglesAgree(c.first, c.second), c.agree)
            << c.first << " " << c.second;
}

TEST(FixedPointRotation, TableValuesAndAngleFolding) {
    struct Case {
        std::int16_t angle;
        std::int32_t sin, cos;
    };
    // 4096 stands for 1.0. The values fit folding into -180 to 180 and then cutting toward zero to
    // a multiple of 15: 187 becomes -173, then -165, whose sine is -1060; 14 and -14 both become
    // 0.
    const Case cases[] = {{0, 0, 4096},       {90, 4096, 0},       {-180, 0, -4096},
                          {180, 0, -4096},    {187, -1060, -3956}, {30, 2048, 3547},
                          {-45, -2896, 2896}, {359, 0, 4096},      {14, 0, 4096},
                          {-14, 0, 4096},     {720, 0, 4096},      {165, 1060, -3956}};
    for (const Case& c : cases) {
        EXPECT_EQ(GetSin4096(c.angle), c.sin) << c.angle;
        EXPECT_EQ(GetCos4096(c.angle), c.cos) << c.angle;
    }
    EXPECT_EQ(RotatePointX(20, 10, 10, 10, 90), 10);
    EXPECT_EQ(RotatePointY(20, 10, 10, 10, 90), 20);
}

using ShowFacesFunction = void (*)(unsigned char*, long, long, const t_FaceInfo*, long);

ShowFacesFunction LoadExportedShowFaces() {
    const auto path = qel::libraryFolder() / "libIrisweep.so";
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    // Only the C exports leave the library.
    if (dlsym(library, "_ZN8irisweep17DetectFrontalFacesEPKhiiiiiiiiiiP10t_FaceInfoPi"))
        return nullptr;
    // The library is left open, so the returned pointer stays valid for the caller.
    return reinterpret_cast<ShowFacesFunction>(dlsym(library, "ShowFrontalFaces"));
}

TEST(ShowFrontalFaces, DrawsTheBoxTheCentreAndTheLandmarksFromTheLibrary) {
    const ShowFacesFunction show = LoadExportedShowFaces();
    ASSERT_NE(show, nullptr) << dlerror();
    constexpr long W = 64, H = 48;
    std::vector<unsigned char> image(W * H * 3, 0);
    auto pixel = [&](long x, long y) {
        const unsigned char* p = &image[(y * W + x) * 3];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    t_FaceInfo faces[2] = {};
    faces[0] = {20, 18, 40, 18, 30, 24, 10, 0, 0, 0, 1, 0};
    faces[1] = faces[0];
    faces[1].halfSide = 0;  // no drawing, no division by zero
    show(image.data(), W, H, faces, 2);
    // k = 1638, h = 10: the top edge runs at y 14, the bottom at 34, the sides at x 20 and 40.
    EXPECT_EQ(pixel(30, 14), (std::array<int, 3>{255, 0, 0}));
    // The edge at y 14 reaches three pixels to each side, from 11 to 17, so y 10 is the first one
    // left black.
    EXPECT_EQ(pixel(30, 11), (std::array<int, 3>{255, 0, 0}));  // seven pixels thick
    EXPECT_EQ(pixel(30, 10), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(pixel(30, 34), (std::array<int, 3>{0, 255, 0}));
    EXPECT_EQ(pixel(40, 24), (std::array<int, 3>{0, 255, 0}));
    EXPECT_EQ(pixel(31, 25), (std::array<int, 3>{0, 255, 0}));  // the centre mark
    EXPECT_EQ(pixel(32, 26), (std::array<int, 3>{0, 0, 0}));
    // L = 0 at k = 1638: each cross is its one pixel, drawn after the box.
    EXPECT_EQ(pixel(20, 18), (std::array<int, 3>{0, 255, 255}));
    EXPECT_EQ(pixel(40, 18), (std::array<int, 3>{255, 0, 255}));

    // A face over the corner is clamped into the image.
    std::vector<unsigned char> small(4 * 4 * 3, 0);
    // A half side of 16384 puts the box far outside a 4 x 4 image whose buffer holds only 48
    // bytes, so an unclamped write would leave the buffer.
    const t_FaceInfo corner = {0, 0, 0, 0, 0, 0, 16384, 45, 0, 0, 1, 0};
    show(small.data(), 4, 4, &corner, 1);
    EXPECT_EQ(small[0], 255);
}

}  // namespace
}  // namespace irisweep
