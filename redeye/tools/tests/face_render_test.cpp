// The renderer: a seed gives the same bytes, and the truth lies where the pixels are.
#include "render/face_render.h"

#include <gtest/gtest.h>

#include <cmath>

namespace irisweep::render {
namespace {

const std::uint8_t* PixelAt(const RenderedPicture& p, double x, double y) {
    const auto ix = static_cast<std::int32_t>(std::floor(x));
    const auto iy = static_cast<std::int32_t>(std::floor(y));
    return &p.rgb[3 * (static_cast<std::size_t>(iy) * p.width + ix)];
}

TEST(FaceRender, SameSeedGivesSameBytesAndAnotherSeedOthers) {
    const FaceSpec face{40, 40, 16, 20, -1, -1};
    const auto a = RenderPicture(7, 80, 80, {&face, 1});
    const auto b = RenderPicture(7, 80, 80, {&face, 1});
    const auto c = RenderPicture(8, 80, 80, {&face, 1});
    EXPECT_EQ(a.rgb, b.rgb);
    EXPECT_NE(a.rgb, c.rgb);
    ASSERT_EQ(a.faces.size(), 1u);
    EXPECT_EQ(a.faces[0].pupils[0].radius, b.faces[0].pupils[0].radius);
}

struct PupilCase {
    const char* name;
    std::int32_t pupil;
    double angle;
};

TEST(FaceRender, PupilDiscColourLiesAtTheTruthPointsAtAnyAngle) {
    const PupilCase cases[] = {{"black upright", 0, 0},
                               {"red turned 30", 1, 30},
                               {"gold turned 135", 2, 135},
                               {"red upside down", 1, 180},
                               {"black turned 290", 0, 290}};
    for (const PupilCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Large, sharp and noise-free enough to sample the pupil's middle: a wide eye distance.
        const FaceSpec face{64, 64, 48, c.angle, c.pupil, 0};
        const auto picture = RenderPicture(11, 128, 128, {&face, 1});
        const FaceTruth& truth = picture.faces.at(0);
        EXPECT_EQ(static_cast<std::int32_t>(truth.pupil), c.pupil);
        EXPECT_NEAR(
            std::hypot(truth.eyes[1].x - truth.eyes[0].x, truth.eyes[1].y - truth.eyes[0].y), 48,
            1e-9);
        for (const PupilTruth& pupil : truth.pupils) {
            // Sampled a little off the middle, on the side of the face's own frame away from the
            // catch light (which sits up and out).
            const double a = c.angle * 3.14159265358979 / 180, u = -0.35 * pupil.radius,
                         v = 0.35 * pupil.radius;
            const std::uint8_t* p = PixelAt(picture, pupil.x + u * std::cos(a) - v * std::sin(a),
                                            pupil.y + u * std::sin(a) + v * std::cos(a));
            const int r = p[0], g = p[1], b = p[2];
            switch (c.pupil) {
                case 0:
                    EXPECT_LT(r + g + b, 3 * 90) << r << " " << g << " " << b;
                    break;
                case 1:
                    EXPECT_GT(r, g + 60) << r << " " << g << " " << b;
                    break;
                default:
                    EXPECT_GT(r + g, 2 * 150) << r << " " << g << " " << b;
                    EXPECT_GT(r, b) << r << " " << g << " " << b;
            }
        }
        // The box centre lies below the eye line in the face's own frame: on skin, not sclera.
        const double mid = (truth.eyes[0].y + truth.eyes[1].y) / 2;
        if (c.angle == 0) {
            EXPECT_LT(mid, truth.centreY);
        }
    }
}

// The feature landmarks turn with the face: the eye corners on the eye line 0.23 eye distances
// to each side of each eye, on the dark corner the face draws there (the sclera beside it is
// light), the mouth's centre one eye distance below the eyes' midpoint.
TEST(FaceRender, FeatureLandmarksLieOnTheDrawnFeaturesAtAnyAngle) {
    for (const double angle : {0.0, 30.0, 135.0, 290.0}) {
        SCOPED_TRACE(angle);
        const FaceSpec face{64, 64, 48, angle, 0, 0};
        const auto picture = RenderPicture(5, 128, 128, {&face, 1});
        const FaceTruth& truth = picture.faces.at(0);
        const double ex = (truth.eyes[1].x - truth.eyes[0].x) / 48,
                     ey = (truth.eyes[1].y - truth.eyes[0].y) / 48;
        auto expectAt = [](const PointTruth& p, double x, double y) {
            EXPECT_NEAR(p.x, x, 1e-9);
            EXPECT_NEAR(p.y, y, 1e-9);
        };
        auto feature = [&](int featureClass) {
            return truth.features[featureClass - kFirstFeatureClass];
        };
        const double d = 0.23 * 48;
        expectAt(feature(10), truth.eyes[0].x + d * ex, truth.eyes[0].y + d * ey);
        expectAt(feature(11), truth.eyes[0].x - d * ex, truth.eyes[0].y - d * ey);
        expectAt(feature(12), truth.eyes[1].x - d * ex, truth.eyes[1].y - d * ey);
        expectAt(feature(13), truth.eyes[1].x + d * ex, truth.eyes[1].y + d * ey);
        const double mx = (truth.eyes[0].x + truth.eyes[1].x) / 2,
                     my = (truth.eyes[0].y + truth.eyes[1].y) / 2;
        expectAt(feature(18), mx - 48 * ey, my + 48 * ex);
        for (int c = 10; c <= 13; ++c) {
            SCOPED_TRACE(c);
            const PointTruth corner = feature(c);
            const PointTruth eye = truth.eyes[c <= 11 ? 0 : 1];
            // Towards the eye's centre by a tenth of the eye distance: sclera.
            const double k = 0.1 * 48 / (0.23 * 48);
            const std::uint8_t* dark = PixelAt(picture, corner.x, corner.y);
            const std::uint8_t* light = PixelAt(picture, corner.x + (eye.x - corner.x) * k,
                                                corner.y + (eye.y - corner.y) * k);
            EXPECT_LT(dark[0] + dark[1] + dark[2] + 60, light[0] + light[1] + light[2]);
        }
    }
}

TEST(FaceRender, BackgroundWithoutFacesHasNoTruthAndGreyIsLuma) {
    const auto picture = RenderPicture(3, 33, 17, {});
    EXPECT_TRUE(picture.faces.empty());
    ASSERT_EQ(picture.rgb.size(), 33u * 17 * 3);
    const auto grey = GreyOf(picture);
    ASSERT_EQ(grey.size(), 33u * 17);
    const std::uint8_t* p = picture.rgb.data();
    EXPECT_EQ(grey[0], (299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
}

// A turned head: the eyes as drawn lie cos(yaw) eye distances apart, the far eye (on the side the
// nose points to) is the narrower, the nose's tip lies on that side of the eyes' midpoint, and the
// half profile's eye corners lie on the dark corners the face draws, beside light sclera.
TEST(FaceRender, TurnedHeadsNarrowTheFarEyeAndKeepTheirLandmarksOnTheDrawing) {
    for (const double yaw : {45.0, -45.0}) {
        SCOPED_TRACE(yaw);
        const FaceSpec face{80, 80, 64, 0, 0, 0, yaw};
        const auto picture = RenderPicture(5, 160, 160, {&face, 1});
        const FaceTruth& truth = picture.faces.at(0);
        EXPECT_NEAR(truth.eyes[1].x - truth.eyes[0].x, 64 * std::cos(yaw * M_PI / 180), 1e-9);
        const double left = truth.profile[0].x - truth.profile[1].x,
                     right = truth.profile[3].x - truth.profile[2].x;
        EXPECT_GT(left, 0);
        EXPECT_GT(right, 0);
        EXPECT_LT(yaw > 0 ? right : left, 0.8 * (yaw > 0 ? left : right));
        const double mid = (truth.eyes[0].x + truth.eyes[1].x) / 2;
        EXPECT_GT((truth.profile[4].x - mid) * yaw, 0);
        for (int c = 0; c < 4; ++c) {
            SCOPED_TRACE(c);
            const PointTruth corner = truth.profile[c];
            const PointTruth eye = truth.eyes[c < 2 ? 0 : 1];
            const std::uint8_t* dark = PixelAt(picture, corner.x, corner.y);
            const std::uint8_t* light = PixelAt(picture, (corner.x + eye.x) / 2, corner.y);
            EXPECT_LT(dark[0] + dark[1] + dark[2] + 60, light[0] + light[1] + light[2]);
        }
    }
}

// A side view draws the near eye only, on the side the nose points to, with its pupil's colour at
// the truth point; the far eye is marked hidden. The nose's tip is the outline's edge: skin just
// inside it, not just beyond. The other yaw's truth is the mirror image, left and right swapped.
TEST(FaceRender, SideViewsDrawTheNearEyeOnlyAndMirrorWithTheYaw) {
    constexpr double kCentre = 80, kEyes = 64;
    FaceTruth truths[2];
    for (const double yaw : {90.0, -90.0}) {
        SCOPED_TRACE(yaw);
        const FaceSpec face{kCentre, kCentre, kEyes, 0, 1, 0, yaw};
        const auto picture = RenderPicture(9, 160, 160, {&face, 1});
        const FaceTruth& truth = picture.faces.at(0);
        truths[yaw > 0 ? 0 : 1] = truth;
        const int near = yaw > 0 ? 0 : 1;
        EXPECT_FALSE(truth.eyeHidden[near]);
        EXPECT_TRUE(truth.eyeHidden[1 - near]);
        EXPECT_EQ(truth.pupils[1 - near].radius, 0);
        EXPECT_GT((truth.eyes[near].x - kCentre) * yaw, 0);
        const std::uint8_t* pupil = PixelAt(picture, truth.eyes[near].x, truth.eyes[near].y);
        EXPECT_GT(pupil[0], pupil[1] + 60) << int(pupil[0]) << " " << int(pupil[1]);
        const PointTruth tip = truth.profile[4];
        const double out = yaw > 0 ? 1 : -1;
        const std::uint8_t* skin = PixelAt(picture, tip.x - 3 * out, tip.y);
        const std::uint8_t* beyond = PixelAt(picture, tip.x + 3 * out, tip.y);
        EXPECT_GT(std::abs(skin[0] - beyond[0]) + std::abs(skin[1] - beyond[1]) +
                      std::abs(skin[2] - beyond[2]),
                  60);
    }
    auto mirrored = [&](const PointTruth& a, const PointTruth& b) {
        EXPECT_NEAR(a.x - kCentre, kCentre - b.x, 1e-9);
        EXPECT_NEAR(a.y, b.y, 1e-9);
    };
    mirrored(truths[0].eyes[0], truths[1].eyes[1]);
    mirrored(truths[0].eyes[1], truths[1].eyes[0]);
    mirrored(truths[0].profile[4], truths[1].profile[4]);
    mirrored(truths[0].features[10 - kFirstFeatureClass],
             truths[1].features[12 - kFirstFeatureClass]);
    mirrored(truths[0].features[16 - kFirstFeatureClass],
             truths[1].features[17 - kFirstFeatureClass]);
}

// Other tools train on the renderer's default output: a face with no yaw keeps its exact bytes
// and its generator's sequence, whatever is added for turned heads.
TEST(FaceRender, DefaultOutputIsPinned) {
    const FaceSpec faces[] = {{40, 44, 18, 10, -1, -1}, {100, 40, 14, -25, 1, 1}};
    const auto picture = RenderPicture(21, 140, 90, faces);
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a over the bytes
    for (const std::uint8_t b : picture.rgb) hash = (hash ^ b) * 1099511628211ull;
    EXPECT_EQ(hash, 9172187917418517786ull);
}

}  // namespace
}  // namespace irisweep::render
