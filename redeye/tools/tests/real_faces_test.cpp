// Real face crops placed into training tiles: a crop placed by its own marked eyes puts them where
// the tile asks, whatever its size, place and tilt in the crop; the mean crop's geometry does not.
#include "train/real_faces.h"

#include <gtest/gtest.h>

#include <cmath>

#include "train/real_face_eval.h"
#include "train/real_face_marks.h"

namespace irisweep::train {
namespace {

constexpr std::int32_t kSide = 64;

// A light 25 x 25 crop with two dark eyes at the given centres.
Picture CropWithEyes(double lx, double ly, double rx, double ry) {
    Picture p{25, 25, std::vector<std::uint8_t>(625, 200)};
    for (std::int32_t y = 0; y < 25; ++y)
        for (std::int32_t x = 0; x < 25; ++x)
            for (const auto& [ex, ey] : {std::pair{lx, ly}, std::pair{rx, ry}})
                if (std::hypot(x + 0.5 - ex, y + 0.5 - ey) < 1.3) p.samples[y * 25 + x] = 20;
    return p;
}

struct Point {
    double x, y;
};

// The centroids of the dark samples in the left and right halves of the tile's eye band (where
// the face's light does not reach the darkest quarter).
std::pair<Point, Point> DarkCentroids(const std::vector<std::uint8_t>& tile) {
    std::uint8_t low = 255, high = 0;
    for (std::uint8_t v : tile) low = std::min(low, v), high = std::max(high, v);
    const double cut = low + 0.25 * (high - low);
    double sum[2][3] = {};
    for (std::int32_t y = 16; y < 36; ++y)
        for (std::int32_t x = 12; x < 52; ++x) {
            const double w = cut - tile[std::size_t(y) * kSide + x];
            if (w <= 0) continue;
            double* s = sum[x < kSide / 2 ? 0 : 1];
            s[0] += w * (x + 0.5), s[1] += w * (y + 0.5), s[2] += w;
        }
    return {{sum[0][0] / sum[0][2], sum[0][1] / sum[0][2]},
            {sum[1][0] / sum[1][2], sum[1][1] / sum[1][2]}};
}

TEST(RealFaces, CropsPlacedByTheirOwnEyesPutThemWhereTheTileAsks) {
    // Eyes 7 px apart left of the middle, and 10.4 px apart, right of it and tilted 17 degrees.
    const double eyes[2][4] = {{6, 9, 13, 9}, {9, 7, 19, 10}};
    RealTrainingSet set;
    for (const auto& e : eyes) {
        set.faces.push_back(CropWithEyes(e[0], e[1], e[2], e[3]));
        set.geometry.push_back(GeometryOfEyes(e[0], e[1], e[2], e[3]));
    }
    // The tile's face: centred, eyes 12 apart, so at (26, 26) and (38, 26); turns of 12 degrees
    // and sizes within 7 % move them by up to 2.4 px. The farthest an eye lands from there:
    render::RenderRandom rng(7);
    auto worstOffset = [&] {
        double worst = 0;
        for (int i = 0; i < 40; ++i) {
            const auto tile = AugmentedRealFace(set, rng, kSide, 32, 32, 12, 0, 0,
                                                std::vector<std::uint8_t>(kSide * kSide, 200));
            const auto [left, right] = DarkCentroids(tile);
            worst = std::max({worst, std::hypot(left.x - 26, left.y - 26),
                              std::hypot(right.x - 38, right.y - 26)});
        }
        return worst;
    };
    EXPECT_LT(worstOffset(), 2.8);
    // By the mean crop's geometry the same crops land their eyes far from where asked.
    set.geometry.clear();
    EXPECT_GT(worstOffset(), 4);
}

TEST(RealFaces, EveryTrainingCropHasMarkedEyesOfAFaceAndNoHeldOutCropHas) {
    // The marks stop where the held-out crops begin, and each is a plausible pair of eyes.
    ASSERT_GT(kMarkedCrops, 0);
    for (std::int32_t n = 0; n < kRealCrops; ++n)
        EXPECT_EQ(n < kMarkedCrops, !IsHeldOutRealFace(n)) << n;
    for (std::int32_t n = 0; n < kMarkedCrops; ++n) {
        const MarkedCropEyes& m = kMarkedCropEyes[n];
        const RealFaceGeometry g = GeometryOfEyes(m.leftX, m.leftY, m.rightX, m.rightY);
        EXPECT_GT(m.rightX, m.leftX) << n;
        EXPECT_TRUE(g.eyeDistance > 4 && g.eyeDistance < 14) << n;
        EXPECT_LT(std::abs(g.tilt), 0.3) << n;
        EXPECT_TRUE(g.centreY > 8 && g.centreY < 18) << n;
    }
}

}  // namespace
}  // namespace irisweep::train
