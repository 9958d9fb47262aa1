/*
 * Runs the whole red-eye detection on drawn pictures, and its pyramid scan and near-point scan on
 * their own. The fixture supplies a test cascade and an instance that records progress and
 * messages. The public call finds its classifiers itself, while tests of the inner scans load a
 * set with cascade_.Load, pass it in and free it. Image sets, eye lists and candidate lists are
 * likewise released by the test that obtained them. The last test checks what the detection needs
 * from the classifier loader, the image check and the resampler.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "detection/iFcomDetectRedEye.h"
#include "detection_test_support.h"
#include "kernel/resample/resizer.h"
#include "support/detect_memory.h"
#include "support/detect_support.h"

namespace irisweep {
namespace {

using testing::NodesOf;
using testing::Picture;
using testing::Reports;
using testing::TestCascade;

struct DrawnDisc {
    float x, y, radius;
};

// Skin on the left, grey from x = 400; red discs of pupil size for levels 0, 1 and 2 on skin
// and one for level 0 on grey.
constexpr DrawnDisc kDiscs[] = {
    {100, 100, 3}, {300.5f, 100.5f, 6}, {241.5f, 249.5f, 12}, {540, 250, 3}};

Picture DrawnPicture() {
    Picture picture(640, 360, testing::kSkin);
    // Grey goes on before the discs, since a later fill would cover the disc at (540, 250).
    picture.Fill(400, 0, 640, 360, testing::kGrey);
    for (const DrawnDisc& d : kDiscs) picture.Disc(d.x, d.y, d.radius, testing::kPupilRed);
    return picture;
}

// Null for an empty list. The result points into list.items, so it must not be used after the list
// is released; of two equally near candidates the earlier one is returned.
const SFCOMRedEyeCandidate* Nearest(const SFCOMEyeList& list, float x, float y) {
    const SFCOMRedEyeCandidate* best = nullptr;
    for (std::int32_t i = 0; i < list.count; ++i) {
        const SFCOMRedEyeCandidate& c = list.items[i];
        if (!best || std::hypot(c.x - x, c.y - y) < std::hypot(best->x - x, best->y - y)) best = &c;
    }
    return best;
}

class DetectRedEye : public ::testing::Test {
  protected:
    TestCascade cascade_;
    // Must stay ahead of instance_: members are initialised in the order of their declaration, and
    // instance_ is made from reports_.
    Reports reports_;
    FcomInstance instance_ = reports_.Instance();
};

TEST_F(DetectRedEye, FindsEachDiscAtItsCentreWithItsSkinShare) {
    Picture picture = DrawnPicture();
    FcomImageSet set = testing::PyramidOf(picture, 5);
    SFCOMEyeList list{};
    ASSERT_EQ(iFace_FCOM_DetectRedEye(&instance_, &set, nullptr, &list), kFcomSuccess);
    // A lower bound, because a disc may leave more than one candidate here; the loop below
    // therefore judges the one nearest to each disc.
    ASSERT_GE(list.count, 4);
    for (const DrawnDisc& d : kDiscs) {
        SCOPED_TRACE(::testing::Message() << "disc at " << d.x << ", " << d.y);
        const SFCOMRedEyeCandidate* c = Nearest(list, d.x, d.y);
        ASSERT_NE(c, nullptr);
        EXPECT_LE(std::fabs(c->x - d.x), 1.0f);
        EXPECT_LE(std::fabs(c->y - d.y), 1.0f);
        EXPECT_GT(c->score, 0.0f);
        // The grey part starts at x = 400, so only the disc at x = 540 has no skin around it.
        if (d.x < 400)
            EXPECT_GT(c->skinShare, 50);
        else
            EXPECT_EQ(c->skinShare, 0);
    }
    // Nothing away from the discs, and the list is sorted.
    for (std::int32_t i = 0; i < list.count; ++i) {
        const SFCOMRedEyeCandidate& c = list.items[i];
        float nearest = 1e9f;
        for (const DrawnDisc& d : kDiscs)
            nearest = std::min(nearest, std::hypot(c.x - d.x, c.y - d.y));
        // 24 pixels is twice the radius of the largest disc; a candidate further from all four
        // discs would be a false hit.
        EXPECT_LT(nearest, 2 * 12.0f) << i;
        if (i > 0) {
            EXPECT_GE(list.items[i - 1].score, c.score) << i;
        }
    }
    // One report at the start and one at the end, each out of 100, and no message on success.
    EXPECT_EQ(reports_.progress,
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 100}, {100, 100}}));
    EXPECT_TRUE(reports_.texts.empty());
    iFace_FCOM_ReleaseEyeList(&instance_, &list);
    iFace_FCOM_ReleaseImageSet(nullptr, &set);
}

TEST_F(DetectRedEye, PyramidScanFindsEachDiscOnceOnItsLevel) {
    Picture picture = DrawnPicture();
    FcomImageSet set = testing::PyramidOf(picture, 5);
    RedEyeClassifiers classifiers = cascade_.Load();
    SFCOMCandidateNode* first = nullptr;
    ASSERT_EQ(detectRedeyeCandidates(&set, &classifiers, &first, 1, 13), kFcomSuccess);
    const auto nodes = NodesOf(first);
    ASSERT_EQ(nodes.size(), 4u);
    // In the order of kDiscs. The radii 3, 6 and 12 times 1, 0.5 and 0.25 all give 3, the size the
    // cascade looks for. The centres sit on level pixels, (150 + 0.5) / 0.5 - 0.5 = 300.5 and (60
    // + 0.5) / 0.25 - 0.5 = 241.5, which is why the positions above can be compared with ==.
    const float scales[] = {1, 0.5f, 0.25f, 1};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto found = std::find_if(
            nodes.begin(), nodes.end(),
            [&](const SFCOMCandidateNode& n) { return n.x == kDiscs[i].x && n.y == kDiscs[i].y; });
        ASSERT_NE(found, nodes.end());
        EXPECT_EQ(found->scale, scales[i]);
    }
    // Numbered from the back, so the head of four candidates carries 3.
    EXPECT_EQ(nodes.front().index, 3);
    EXPECT_EQ(nodes.back().index, 0);
    freeCandidateNodes(first);
    TestCascade::Free(classifiers);
    iFace_FCOM_ReleaseImageSet(nullptr, &set);
}

TEST_F(DetectRedEye, APictureWithoutHitsGivesAnEmptyList) {
    Picture picture(200, 150, testing::kSkin);
    FcomImageSet set = testing::PyramidOf(picture, 5);
    // The count starts at 9 so that the reset to 0 shows. A picture without hits is a success,
    // with both progress reports made.
    SFCOMEyeList list{9, nullptr};
    ASSERT_EQ(iFace_FCOM_DetectRedEye(&instance_, &set, nullptr, &list), kFcomSuccess);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.items, nullptr);
    EXPECT_EQ(reports_.progress.size(), 2u);
    iFace_FCOM_ReleaseImageSet(nullptr, &set);
}

TEST_F(DetectRedEye, RefusesMissingAndShortSetsWithTheirMessages) {
    Picture picture(200, 150, testing::kSkin);
    FcomImageSet five = testing::PyramidOf(picture, 5);
    // The variants are shallow copies that share the images of five, so five alone is released at
    // the end.
    FcomImageSet four = five;
    four.count = 4;
    FcomImageSet noScales = five;
    noScales.scales = nullptr;
    struct Case {
        const char* name;
        const FcomImageSet* set;
        bool withList;
        const char* message;
    };
    const Case cases[] = {
        {"no out list", &five, false, "[out_EyeList] is NULL."},
        {"no set", nullptr, true, "[in_RGBImage] or [in_YImage] is NULL."},
        {"four levels", &four, true, "[in_RGBImage] is invalid."},
        {"no scales", &noScales, true, "[in_RGBImage] is invalid."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that the single message counted below belongs to this call.
        reports_.texts.clear();
        // Starts at 3 because a refused call must still reset the count of a list it was given.
        SFCOMEyeList list{3, nullptr};
        EXPECT_EQ(iFace_FCOM_DetectRedEye(&instance_, c.set, nullptr, c.withList ? &list : nullptr),
                  0x1610003u);
        ASSERT_EQ(reports_.texts.size(), 1u);
        EXPECT_EQ(reports_.LastMessage(), c.message);
        EXPECT_EQ(reports_.LastFile(), "iFcomDetectRedEye");
        if (c.withList) {
            EXPECT_EQ(list.count, 0);
        }
    }
    iFace_FCOM_ReleaseImageSet(nullptr, &five);
}

TEST_F(DetectRedEye, AFeatureOfAnUnknownKindFailsTheDetection) {
    Picture picture(200, 150, testing::kSkin);
    // The disc is needed: the changed feature is evaluated only in windows that stage 1 accepts,
    // and plain skin gives no hits.
    picture.Disc(100, 75, 3, testing::kPupilRed);
    FcomImageSet set = testing::PyramidOf(picture, 5);
    cascade_.SetFeature(1, 1, 4, 6, 6, 2, -32768);  // reached once stage 1 accepts
    SFCOMEyeList list{};
    EXPECT_EQ(iFace_FCOM_DetectRedEye(&instance_, &set, nullptr, &list), 0x1610005u);
    EXPECT_EQ(reports_.LastMessage(), "detectRedeyeCandidates");
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.items, nullptr);
    // The opening report has gone out, but a failed run does not send the closing one.
    EXPECT_EQ(reports_.progress.size(), 1u);
    iFace_FCOM_ReleaseImageSet(nullptr, &set);
}

TEST_F(DetectRedEye, WithoutClassifiersItAnswersOutOfMemoryUnreported) {
    Picture picture(200, 150, testing::kSkin);
    FcomImageSet set = testing::PyramidOf(picture, 5);
    const IrisweepModels empty{};
    // Replaces the models with an empty set, so the classifiers cannot be loaded. The answer is
    // the out-of-memory code, but no message goes with it.
    SetIrisweepModels(&empty);
    SFCOMEyeList list{};
    EXPECT_EQ(iFace_FCOM_DetectRedEye(&instance_, &set, nullptr, &list), 0x161000Au);
    EXPECT_TRUE(reports_.texts.empty());
    iFace_FCOM_ReleaseImageSet(nullptr, &set);
}

TEST_F(DetectRedEye, AFailureAtEachAllocationLeavesNothingAndAnEmptyList) {
    Picture picture(200, 150, testing::kSkin);
    picture.Disc(100, 75, 3, testing::kPupilRed);
    FcomImageSet set = testing::PyramidOf(picture, 5);
    // Taken after the set is built, because the set stays allocated throughout and belongs to the
    // baseline.
    const long live = DetectLiveAllocations();
    const long before = DetectAllocationCount();
    SFCOMEyeList list{};
    ASSERT_EQ(iFace_FCOM_DetectRedEye(&instance_, &set, nullptr, &list), kFcomSuccess);
    ASSERT_GE(list.count, 1);
    iFace_FCOM_ReleaseEyeList(&instance_, &list);
    // A successful run counts the requests, and the loop then fails the first, the second and so
    // on up to the last. The disc makes this run produce a candidate, so the allocation of the
    // result list is among them.
    const long requests = DetectAllocationCount() - before;
    for (long n = 1; n <= requests; ++n) {
        DetectFailAllocationAfter(int(n));
        const FCOMError error = iFace_FCOM_DetectRedEye(&instance_, &set, nullptr, &list);
        // Zero switches the failure off before anything else allocates.
        DetectFailAllocationAfter(0);
        // Two forms of out of memory: the detection's own code, and the plain 10 that
        // makeRedEyeList answers when its allocation fails.
        EXPECT_TRUE(error == 0x161000Au || error == 10u) << n << ": " << error;
        EXPECT_EQ(list.items, nullptr) << n;
        EXPECT_EQ(DetectLiveAllocations(), live) << n;
    }
    iFace_FCOM_ReleaseImageSet(nullptr, &set);
}

TEST_F(DetectRedEye, NearPointsScanLooksOnlyInsideItsSquares) {
    Picture picture(80, 60, testing::kSkin);
    picture.Disc(40, 30, 3, testing::kPupilRed);
    const FcomImage image = picture.Planar();
    RedEyeClassifiers classifiers = cascade_.Load();
    struct Case {
        const char* name;
        float x1, y1, x2, y2, margin;
        bool found;
    };
    // A window centred on the disc has its top-left corner at (34, 24).
    const Case cases[] = {
        {"first square holds the disc", 34, 24, 5, 5, 4, true},
        {"second square holds the disc", 5, 50, 36, 26, 3, true},
        {"both squares away from it", 5, 5, 70, 50, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SFCOMCandidateNode* first = nullptr;
        ASSERT_EQ(detectCandidatesNearPoints(&image, &classifiers, &first, c.x1, c.y1, c.x2, c.y2,
                                             c.margin),
                  kFcomSuccess);
        const auto nodes = NodesOf(first);
        if (c.found) {
            ASSERT_EQ(nodes.size(), 1u);
            EXPECT_NEAR(nodes[0].x, 40.5f, 1.0f);
            EXPECT_NEAR(nodes[0].y, 30.5f, 1.0f);
            EXPECT_EQ(nodes[0].scale, 1.0f);
            EXPECT_LE(nodes[0].score, 1.3f);
            EXPECT_GT(nodes[0].skinShare, 50);
        } else {
            EXPECT_TRUE(nodes.empty());
        }
        freeCandidateNodes(first);
    }
    TestCascade::Free(classifiers);
}

TEST_F(DetectRedEye, PyramidScanChecksItsArguments) {
    Picture picture(200, 150, testing::kSkin);
    FcomImageSet set = testing::PyramidOf(picture, 5);
    RedEyeClassifiers classifiers = cascade_.Load();
    // A non-null junk value, so that the null check below proves the refused call cleared it. It
    // must never be followed.
    SFCOMCandidateNode* first = reinterpret_cast<SFCOMCandidateNode*>(&set);
    FcomImageSet four = set;
    four.count = 4;
    EXPECT_EQ(detectRedeyeCandidates(&four, &classifiers, &first, 1, 13), kFcomRedEyeInvalid);
    EXPECT_EQ(first, nullptr);
    FcomImageSet badFifth = set;
    FcomImage levels[5];
    // The level records are copied, so the zero stride does not reach set, which the valid call
    // below still needs. The pixels stay shared, and levels needs no release.
    std::copy(set.images, set.images + 5, levels);
    levels[4].stride = 0;
    badFifth.images = levels;
    EXPECT_EQ(detectRedeyeCandidates(&badFifth, &classifiers, &first, 1, 13), kFcomRedEyeInvalid);
    EXPECT_EQ(detectRedeyeCandidates(&set, nullptr, &first, 1, 13), kFcomRedEyeInvalid);
    ASSERT_EQ(detectRedeyeCandidates(&set, &classifiers, &first, 1, 13), kFcomSuccess);
    // Without hits the list is not null but holds its end node, which still has to be freed.
    EXPECT_EQ(first->next, nullptr);  // only the end node
    freeCandidateNodes(first);
    TestCascade::Free(classifiers);
    iFace_FCOM_ReleaseImageSet(nullptr, &set);
}

}  // namespace
}  // namespace irisweep

namespace irisweep {
namespace {

// What the detection takes from the support services, the classifiers and the resampler.
TEST(DetectionServices, WhatTheDetectionReliesOn) {
    EXPECT_EQ(ValidateFCOMImage(nullptr), 0x15E0003u);
    testing::TestCascade cascade;
    struct Shape {
        std::int32_t kind;
        std::uint16_t features, bins;
        // Compared for equality, so the loader must hand on the exact float.
        float normaliser;
    };
    const Shape shapes[] = {
        {0, 1117, 64, 31.086687f}, {1, 797, 64, 40.067726f}, {2, 3, 64, 6853.5117f}};
    for (const Shape& s : shapes) {
        BoostedClassifier* c = LoadBoostedClassifier(s.kind);
        ASSERT_NE(c, nullptr) << s.kind;
        EXPECT_EQ(c->featureCount, s.features) << s.kind;
        EXPECT_EQ(c->bins, s.bins) << s.kind;
        EXPECT_EQ(c->normaliser, s.normaliser) << s.kind;
        FreeBoostedClassifier(c);
    }
    for (const QoroImageType type : {0u, 0x120u})
        for (const std::int32_t kind : {1, 2, 3, 4, 5, 7}) {
            const ResizerParams params{kind, 64, 1.0};
            ResizerContext* resizer = nullptr;
            // Both image types are tried with each of the six listed kinds, and each resizer is
            // deleted before the next is made.
            EXPECT_EQ(CreateResizer(type, &params, &resizer), 0u) << type << " kind " << kind;
            EXPECT_EQ(DeleteResizer(&resizer), 0u);
        }
}

}  // namespace
}  // namespace irisweep
