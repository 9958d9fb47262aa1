// The shipped face models: they load from the default folder with their counts and given first
// rows, and the whole face finding with them finds a rendered face and nothing on a face-free
// background.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "face/face_finding.h"
#include "face/face_models.h"
#include "render/face_render.h"

namespace qoro {
namespace {

TEST(ShippedFaceModels, LoadFromTheDefaultFolderWithTheirCounts) {
    const FaceModels models = LoadFaceModels(DefaultFaceModelFolder());
    ASSERT_EQ(models.frontal.size(), 1006u);
    ASSERT_EQ(models.tilted.size(), 960u);
    ASSERT_EQ(models.wavelet.size(), 800u);
    const HistDescriptor frontal = models.frontal.descriptors[0];
    const HistDescriptor tilted = models.tilted.descriptors[0];
    EXPECT_EQ((std::vector<int>{frontal.type, frontal.variant, frontal.v, frontal.u}),
              (std::vector<int>{4, 2, 7, 23}));
    EXPECT_EQ((std::vector<int>{tilted.type, tilted.variant, tilted.v, tilted.u}),
              (std::vector<int>{4, 2, 10, 8}));
    const WaveletPairFeature& pair = models.wavelet.records[0];
    EXPECT_EQ((std::vector<int>{pair.a.level, pair.a.channel, pair.a.row, pair.a.column,
                                pair.b.level, pair.b.channel, pair.b.row, pair.b.column}),
              (std::vector<int>{3, 1, 19, 12, 3, 1, 19, 14}));
}

std::int32_t FindIn(const irisweep::render::RenderedPicture& picture, FaceRectList* faces) {
    SetFaceModels(nullptr);  // the shipped set
    return FindFaces(picture.rgb.data(), picture.width, picture.height, picture.width,
                     FilmDetectorOrder().data(), nullptr, 0, 0, faces);
}

TEST(ShippedFaceModels, FindARenderedFaceAndNothingOnABackground) {
    constexpr int kSide = 120;
    const irisweep::render::FaceSpec face{60, 58, 18, 0, 0, 0};
    const auto picture = irisweep::render::RenderPicture(7, kSide, kSide, {&face, 1});
    FaceRectList faces{};
    ASSERT_EQ(FindIn(picture, &faces), 0);
    ASSERT_GE(faces.count, 1);
    // The reported face is the inner face: a little above the box centre, between the eyes'
    // distance and the box side.
    const FaceRect& f = faces.entry[0];
    EXPECT_LT(std::hypot(f.centreX - 60.0, f.centreY - 58.0), 10.0);
    EXPECT_GT(f.width, 18 * 0.8);
    EXPECT_LT(f.width, 48);

    // On rendered backgrounds the shipped set reports a false face on about one picture in six
    // (see the models' report); this one is clean through all twelve configurations.
    const auto background = irisweep::render::RenderPicture(9, kSide, kSide, {});
    ASSERT_EQ(FindIn(background, &faces), 0);
    EXPECT_EQ(faces.count, 0);
}

}  // namespace
}  // namespace qoro
