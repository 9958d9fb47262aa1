// The automatic removal end to end, with the shipped models and the default detection steps: a
// rendered frontal face with red pupils comes back with its pupils corrected and the rest of the
// picture as it was; the same face with black pupils comes back unchanged.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "irisweep/red_eye_removal.h"
#include "models/irisweep_models.h"
#include "removal_test_support.h"
#include "render/face_render.h"

namespace irisweep {
namespace {

namespace render = irisweep::render;

render::RenderedPicture Face(render::PupilKind pupil) {
    const render::FaceSpec spec{160, 125, 54, 0, std::int32_t(pupil), 0};
    return render::RenderPicture(69, 320, 240, {&spec, 1});
}

struct Removal {
    std::vector<std::uint8_t> out;
    std::vector<RedEyeInfoData> found;
};

Removal Removed(render::RenderedPicture& picture) {
    auto object = std::unique_ptr<CRedEyeRemoval>(CRedEyeRemoval::CreateInstance(false, nullptr));
    Removal removal{std::vector<std::uint8_t>(picture.rgb.size()), {}};
    const RedEyeImageInfo info{picture.rgb.data(), picture.width, picture.height, 0x120};
    EXPECT_EQ(object->RemovalRedEye(&info, removal.out.data()), 0);
    std::int32_t count = 0;
    const RedEyeInfoData* found = object->GetRedEyeInfoData(&count);
    if (found) removal.found.assign(found, found + count);
    return removal;
}

// Mean of r - (g + b) / 2 over a pupil's disc.
double Redness(const std::vector<std::uint8_t>& rgb, std::int32_t width,
               const render::PupilTruth& p) {
    double sum = 0;
    int n = 0;
    for (int y = int(p.y - p.radius); y <= int(p.y + p.radius); ++y)
        for (int x = int(p.x - p.radius); x <= int(p.x + p.radius); ++x) {
            if ((x - p.x) * (x - p.x) + (y - p.y) * (y - p.y) > p.radius * p.radius) continue;
            const std::uint8_t* q = &rgb[std::size_t(y * width + x) * 3];
            sum += q[0] - (q[1] + q[2]) / 2.0;
            ++n;
        }
    return n ? sum / n : 0;
}

TEST(RedEyeRemovalRendered, RedPupilsOfARenderedFaceAreCorrectedAndNothingElse) {
    IRISWEEP_SINGLE_THREADED_ONLY();
    SetIrisweepModels(nullptr);  // the shipped files
    render::RenderedPicture picture = Face(render::PupilKind::kRed);
    const Removal removal = Removed(picture);
    const std::vector<std::uint8_t>& out = removal.out;
    const render::FaceTruth& face = picture.faces.at(0);
    // One pair, its eyes on the drawn pupils (the one on the picture's left first).
    ASSERT_EQ(removal.found.size(), 1u);
    const RedEyeInfoData& found = removal.found[0];
    EXPECT_NEAR(found.leftEyeX, face.pupils[0].x, 2);
    EXPECT_NEAR(found.leftEyeY, face.pupils[0].y, 2);
    EXPECT_NEAR(found.rightEyeX, face.pupils[1].x, 2);
    EXPECT_NEAR(found.rightEyeY, face.pupils[1].y, 2);
    for (const render::PupilTruth& p : face.pupils) {
        const double before = Redness(picture.rgb, picture.width, p);
        const double after = Redness(out, picture.width, p);
        EXPECT_GT(before, 60) << p.x;
        EXPECT_LT(after, before / 3) << p.x;
    }
    // Farther than six pupil radii from both pupils nothing moves.
    const double keep = face.pupils[0].radius * 6;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            bool nearEye = false;
            for (const render::PupilTruth& p : face.pupils)
                nearEye |= (x - p.x) * (x - p.x) + (y - p.y) * (y - p.y) < keep * keep;
            if (nearEye) continue;
            const std::size_t i = std::size_t(y * picture.width + x) * 3;
            ASSERT_TRUE(out[i] == picture.rgb[i] && out[i + 1] == picture.rgb[i + 1] &&
                        out[i + 2] == picture.rgb[i + 2])
                << x << "," << y;
        }
}

TEST(RedEyeRemovalRendered, BlackPupilsOfTheSameFaceComeBackUnchanged) {
    IRISWEEP_SINGLE_THREADED_ONLY();
    SetIrisweepModels(nullptr);
    render::RenderedPicture picture = Face(render::PupilKind::kBlack);
    const Removal removal = Removed(picture);
    EXPECT_TRUE(removal.found.empty());
    EXPECT_EQ(removal.out, picture.rgb);
}

}  // namespace
}  // namespace irisweep
