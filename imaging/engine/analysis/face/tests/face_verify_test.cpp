#include "face/face_verify.h"

#include <gtest/gtest.h>

#include <vector>

#include "face_test_models.h"

namespace qoro {
namespace {

using face_test::DrawPattern;
using face_test::Plane;

TEST(CopyPatchClamped, NeverReachesTheLastColumnOrRow) {
    std::vector<std::uint8_t> level(100 * 60);
    for (int i = 0; i < 100 * 60; ++i) level[i] = static_cast<std::uint8_t>(i % 251);
    const struct {
        int left, top, width, height;
    } cases[] = {
        {-5, -5, 44, 44}, {55, 10, 44, 44}, {67, 15, 32, 44}, {98, 0, 1, 44}, {99, 0, 0, 44}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> patch(44 * 44, 0);
        std::int32_t w = 44, h = 44;
        CopyPatchClamped(level.data(), 100, 60, patch.data(), c.left, c.top, &w, &h);
        EXPECT_EQ(w, c.width) << c.left;
        EXPECT_EQ(h, std::min(44, 59 - std::max(c.top, 0))) << c.left;
        if (w > 0) {
            EXPECT_EQ(patch[0], level[std::max(c.top, 0) * 100 + std::max(c.left, 0)]);
        }
    }
}

WaveletPairModel ConstantWavelet(std::int16_t gain) {
    WaveletPairModel m;
    m.records = {{{3, 0, 0, 0}, {3, 1, 0, 0}}};
    m.thresholds = {{-32768, -32768}};
    m.tables.resize(1);
    m.tables[0].fill(gain);
    return m;
}

TEST(VerifyFacePatch, ABestScoreOfZeroRejectsAndAPatchOf32HasNoWindow) {
    std::vector<std::uint8_t> patch(57 * 57, 100);
    std::int32_t score = -1;
    EXPECT_EQ(VerifyFacePatch(patch.data(), 44, 44, 0, 0, ConstantWavelet(0), &score),
              VerifyResult::NotFace);
    EXPECT_EQ(VerifyFacePatch(patch.data(), 44, 44, 1, 90, ConstantWavelet(3), &score),
              VerifyResult::Face);
    EXPECT_EQ(score, 3);
    // Tilted: cut at 57 x 57, scored upright at 44 x 44.
    EXPECT_EQ(VerifyFacePatch(patch.data(), 57, 57, 0, 30, ConstantWavelet(2), &score),
              VerifyResult::Face);
    EXPECT_EQ(VerifyFacePatch(patch.data(), 32, 44, 0, 0, ConstantWavelet(3), &score),
              VerifyResult::NotFace);
    EXPECT_EQ(VerifyFacePatch(patch.data(), 44, 32, 1, 90, ConstantWavelet(3), &score),
              VerifyResult::NotFace);  // turned: the columns come from the height
}

// Three pyramids of gray square levels (416, 330, 262), the pattern drawn into one level image.
struct Pyramids {
    UcharPyramid* p[3];
    Pyramids() {
        const int sides[3] = {416, 330, 262};
        for (int s = 0; s < 3; ++s) {
            const std::vector<std::uint8_t> gray(sides[s] * sides[s], face_test::kBackground);
            p[s] = CreateUcharPyramid(gray.data(), sides[s], sides[s], 1, 6);
        }
    }
    ~Pyramids() {
        for (auto* q : p) FreeUcharPyramid(q);
    }
    void Draw(int s, int level, int x, int y) {
        UcharImage& im = *p[s]->levels[level];
        Plane plane(im.width, im.height);
        plane.pixels.assign(im.pixels, im.pixels + im.width * im.height);
        DrawPattern(plane, x, y, 0);
        std::copy(plane.pixels.begin(), plane.pixels.end(), im.pixels);
    }
};

// One unverified node of the list node -> end, centred at level-image column and row c.
struct OneNode {
    FaceNode node{}, end{};
    OneNode(int pyramid, int level, std::int16_t scale, std::int32_t x16) {
        node = {nullptr, &end, x16, x16, scale, 100, 0, 0, pyramid, level, kFaceUnverified};
        end = {&node, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, kFaceUnverified};
    }
};

TEST(VerifyFaceNodes, TriesTheCoarserThenTheFinerScale) {
    const face_test::PatternModels models;
    const WaveletPairModel& wavelet = models.models().wavelet;
    {
        // Pyramid 2 at level 0 (centre 131 of 262): the second attempt is pyramid 0 at level 1,
        // centre 208 x 131 / 262 = 104.
        Pyramids pyramids;
        pyramids.Draw(0, 1, 104 - 16, 104 - 16);
        OneNode n(2, 0, 644, 3340);
        EXPECT_EQ(VerifyFaceNodes(pyramids.p, &n.node, wavelet), 1);
        EXPECT_EQ(n.node.state, kFaceConfirmed);
        EXPECT_GT(n.node.score, 0);
    }
    {
        // Pyramid 1 at level 0: the third attempt is pyramid 0 at level 0 (centre 416 x 165 / 330).
        Pyramids pyramids;
        pyramids.Draw(0, 0, 208 - 16, 208 - 16);
        OneNode n(1, 0, 812, 165 * 16 * 1024 / 812 + 1);
        EXPECT_EQ(VerifyFaceNodes(pyramids.p, &n.node, wavelet), 1);
    }
    {
        // Pyramid 0 at level 0 has no third attempt: the pattern in pyramid 2 at level 0 is
        // never looked at.
        Pyramids pyramids;
        pyramids.Draw(2, 0, 131 - 16, 131 - 16);
        OneNode n(0, 0, 1024, 208 * 16);
        EXPECT_EQ(VerifyFaceNodes(pyramids.p, &n.node, wavelet), 0);
        EXPECT_EQ(n.node.state, kFaceRejected);
    }
}

TEST(InitTiltMaps, BuildsOnceAndStraightensATiltedPatch) {
    // A flat patch stays flat whatever the tilt; a patch clipped to 32 in one side has no window.
    std::vector<std::uint8_t> patch(57 * 57, 90);
    std::int32_t score = 0;
    InitTiltMaps();
    EXPECT_EQ(VerifyFacePatch(patch.data(), 57, 57, 2, 150, ConstantWavelet(1), &score),
              VerifyResult::Face);
    EXPECT_EQ(VerifyFacePatch(patch.data(), 57, 32, 2, 150, ConstantWavelet(1), &score),
              VerifyResult::Face);  // straightened to 44 x 44 whatever was cut
}

}  // namespace
}  // namespace qoro
