// The shipped face models (sets A and B, mirrored into the build tree's model folder, where the
// library reads them by default, and the engine's, in the build tree's engine folder): the loader
// takes both sets with the counts of their sets, and they find rendered faces and leave rendered
// backgrounds alone, run as their detectors run; the engine's finds a real portrait's face and
// no face on face-free real photos.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "detection/iFcomDetectRedEye.h"
#include "detection/iFcomFaceEye.h"
#include "detection/iFcomFaceEyeList.h"
#include "detection/iFcomMultiReso.h"
#include "face/detector_a.h"
#include "face/detector_b.h"
#include "face/face_models.h"
#include "face/face_records.h"
#include "face/frontal_scan.h"
#include "irisweep/irisweep_faces.h"
#include "models/irisweep_models.h"
#include "render/face_render.h"
#include "train/real_face_eval.h"
#include "train/rendered_samples.h"
#include "train/road_scans.h"
#include "train/set_a_model.h"
#include "train/wallpapers.h"

namespace irisweep {
namespace {

constexpr std::int32_t kCrop = 58;  // the red-eye detection's crops and search windows
constexpr double kFaceCentre = 30;  // a window at (14, 14), on both scans' grids

std::vector<std::uint8_t> Crop(std::uint64_t seed, bool face, double angle,
                               double centreX = kFaceCentre, double centreY = kFaceCentre) {
    const render::FaceSpec drawn{centreX, centreY, 12, angle, -1, -1};
    const auto picture =
        render::RenderPicture(seed, kCrop, kCrop, {&drawn, face ? std::size_t{1} : std::size_t{0}});
    return render::GreyOf(picture);
}

TEST(ShippedFaceModels, TheLoaderTakesBothFilesWithTheCountsOfTheirSets) {
    static IrisweepModels models;
    LoadIrisweepModels(IrisweepModelFolder(), &models);
    ASSERT_TRUE(models.faceA.present);
    ASSERT_TRUE(models.faceB.present);
    SetIrisweepModels(&models);
    FaceDetectorModelFront b;
    InitFaceDetectorModel_Front(&b);
    ASSERT_EQ(b.directionCount, 28);
    for (int d = 0; d < 28; ++d) {
        EXPECT_EQ(b.direction[d].tableSize, FaceSetShapeB().features[d]) << d;
        EXPECT_EQ(b.verify[d].tableSize, FaceSetShapeB().verifyFeatures[d]) << d;
        // Every group of set B is trained: none rejects every window at its first feature.
        EXPECT_LT(b.direction[d].thresholds[1], INT16_MAX) << d;
    }
    FaceDetectorModel a;
    InitFaceDetectorModel(&a);
    ASSERT_EQ(a.directionCount, 60);
    EXPECT_EQ(a.first.tableSize, 50);
    EXPECT_EQ(a.first.fullEnd, 30);
    for (int d = 0; d < 60; ++d) {
        EXPECT_EQ(a.direction[d].tableSize, FaceSetShapeA().features[d]) << d;
        EXPECT_EQ(a.verify[d].tableSize, FaceSetShapeA().verifyFeatures[d]) << d;
    }
    SetIrisweepModels(nullptr);
}

// Whether an angle lies within the 30 degrees between neighbouring directions of another.
bool NearAngle(std::int32_t found, double drawn) {
    const double off = std::fmod(std::fabs(found - drawn), 360.0);
    return std::min(off, 360 - off) <= 30;
}

// The faces the frontal scan finds on a crop as the red-eye detection calls it.
std::vector<t_FaceInfo> FrontalFaces(const std::vector<std::uint8_t>& crop) {
    std::vector<t_FaceInfo> faces(20);
    std::int32_t count = 20;
    EXPECT_EQ(DetectFrontalFaces(crop.data(), kCrop, kCrop, 2, 2, -1, 0, 1, 1, 1, 0, faces.data(),
                                 &count),
              0);
    faces.resize(std::max(count, 0));
    return faces;
}

TEST(ShippedFaceModels, SetBFindsRenderedFacesOfEveryGroupsTurnAndFewBackgrounds) {
    SetIrisweepModels(nullptr);  // the shipped files
    for (const double angle : {0.0, 90.0, 30.0, 300.0}) {
        SCOPED_TRACE(testing::Message() << "angle " << angle);
        // Each face where the window at (14, 14) of its own direction holds it: a direction's
        // centre correction puts its face off the window centre, at 60 and 300 degrees 3 pixels
        // below it, so that a face at the crop centre would need a window at row 11, above the
        // scan's first row (13: seeds from row 14, widened by one).
        const std::int16_t* correction = kFrontCentreCorrections[static_cast<int>(angle) / 30];
        const double x = kFaceCentre + correction[0] / 16.0, y = kFaceCentre + correction[1] / 16.0;
        int found = 0;
        for (std::uint64_t seed = 1; seed <= 6; ++seed) {
            bool hit = false;
            // Centres in pixels of the crop.
            for (const t_FaceInfo& f : FrontalFaces(Crop(seed * 31 + 7, true, angle, x, y)))
                hit |= std::abs(f.centreX - x) <= 2 && std::abs(f.centreY - y) <= 2 &&
                       NearAngle(f.angle, angle);
            found += hit;
        }
        EXPECT_GE(found, 5);
    }
    // About a thousand windows a crop, at the held-out rate of about 1e-4 a window.
    int withFaces = 0;
    for (std::uint64_t seed = 1; seed <= 8; ++seed)
        withFaces += !FrontalFaces(Crop(seed * 17 + 3, false, 0)).empty();
    EXPECT_LE(withFaces, 2);
}

// Set A's search over a crop as the red-eye detection runs it, over the directions of the tilt
// mode.
std::vector<FaceListItem> SetAFaces(const std::vector<std::uint8_t>& crop,
                                    std::int32_t tiltMode = 0) {
    return train::SetACropFaces(crop, tiltMode);
}

TEST(ShippedFaceModels, SetAFindsRenderedFrontalFacesAndFewBackgrounds) {
    SetIrisweepModels(nullptr);
    for (const double angle : {0.0, 30.0, 180.0}) {
        SCOPED_TRACE(testing::Message() << "angle " << angle);
        int found = 0;
        for (std::uint64_t seed = 1; seed <= 6; ++seed) {
            bool hit = false;
            // Positions in sixteenths of a pixel.
            for (const FaceListItem& f : SetAFaces(Crop(seed * 13 + 5, true, angle)))
                hit |= std::abs(f.centreX / 16.0 - kFaceCentre) <= 3 &&
                       std::abs(f.centreY / 16.0 - kFaceCentre) <= 3 && NearAngle(f.angle, angle);
            found += hit;
        }
        EXPECT_GE(found, 5);
    }
    int withFaces = 0;
    for (std::uint64_t seed = 1; seed <= 8; ++seed)
        withFaces += !SetAFaces(Crop(seed * 19 + 2, false, 0)).empty();
    EXPECT_LE(withFaces, 2);
}

// A turned face in a crop as set A's window at (14, 14) expects it for the direction: its eyes
// on the direction's landmarks about the crop's centre.
std::vector<std::uint8_t> TurnedCrop(std::uint64_t seed, std::int32_t direction) {
    render::PointTruth eyes[2];
    train::SetAExpectedEyes(direction, eyes);
    const render::FaceSpec spec =
        train::PlaceTurnedFace(kFaceCentre, kFaceCentre, kRotationAngles[direction % 12],
                               kTiltValues[direction / 12], 1.0, eyes);
    return render::GreyOf(render::RenderPicture(seed, kCrop, kCrop, {&spec, 1}));
}

TEST(ShippedFaceModels, SetAFindsRenderedProfilesAndHalfProfilesOfBothTiltsAndFewBackgrounds) {
    SetIrisweepModels(nullptr);
    struct Case {
        const char* name;
        std::int32_t direction;
    };
    const Case cases[] = {{"profile, nose to the right", 12},
                          {"profile, nose to the left", 24},
                          {"profile, nose to the right, turned 30", 13},
                          {"half profile, nose to the right", 36},
                          {"half profile, nose to the left", 48},
                          {"half profile, nose to the left, turned 330", 59}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int32_t tilt = kTiltValues[c.direction / 12];
        const double angle = kRotationAngles[c.direction % 12];
        // Five in six of 24 crops: set A finds 96-98 % of such faces, so six crops would let
        // one crop's luck decide.
        int found = 0;
        for (std::uint64_t seed = 1; seed <= 24; ++seed) {
            bool hit = false;
            for (const FaceListItem& f : SetAFaces(TurnedCrop(seed * 23 + 1, c.direction), -1))
                hit |= f.tilt == tilt && std::abs(f.centreX / 16.0 - kFaceCentre) <= 3 &&
                       std::abs(f.centreY / 16.0 - kFaceCentre) <= 3 && NearAngle(f.angle, angle);
            found += hit;
        }
        EXPECT_GE(found, 20);
    }
    // Every direction of every tilt searching.
    int withFaces = 0;
    for (std::uint64_t seed = 1; seed <= 8; ++seed)
        withFaces += !SetAFaces(Crop(seed * 19 + 2, false, 0), -1).empty();
    EXPECT_LE(withFaces, 2);
}

FCOMError NoFaceSearch(FcomInstance*, const FcomImageSet*, const FcomImageSet*, const SFCOMEyeList*,
                       std::int32_t, SFCOMFaceEyeList*, std::int32_t, std::int32_t*, std::uint8_t*,
                       FaceDetectorModel*, std::int32_t) {
    return kFcomSuccess;
}

// End to end on a rendered 640 x 480 picture: an upright face, one turned 30 degrees and a half
// profile, with red and gold pupils. The real candidate detection seeds the face-eye detection,
// which runs with set A's searches only (the frontal scan's passes find nothing): every face has
// an item whose box holds the face's centre. (The half profile's item comes from an upright
// direction, whose cascades never saw a turned head as a negative.)
TEST(ShippedFaceModels, SetAsFaceSearchFindsAnUprightATurnedAndAHalfProfileFace) {
    SetIrisweepModels(nullptr);
    const render::FaceSpec specs[] = {{130, 190, 44, 0, 1, 0},
                                      {330, 270, 44, 30, 2, 0},
                                      {520, 200, 44 / std::cos(45 * M_PI / 180), 0, 1, 0, 45}};
    const render::RenderedPicture picture = render::RenderPicture(41, 640, 480, specs);
    FcomImage source{};
    source.width = picture.width;
    source.height = picture.height;
    source.channels = 3;
    source.stride = 3 * picture.width;
    source.dataType = kFCOMDataTypeByte;
    source.dataOrder = kFcomOrderRgb;
    source.colorCode = 1;
    source.data = const_cast<std::uint8_t*>(picture.rgb.data());
    const FcomInstance silent{};
    FcomInstance* instance = nullptr;
    ASSERT_EQ(iFace_FCOM_CreateInstance(&silent, &instance), kFcomSuccess);
    FcomImageSet rgb{}, y{};
    ASSERT_EQ(iFace_FCOM_CreateMultiResoImage(instance, &source, nullptr, &rgb, &y), kFcomSuccess);
    SFCOMEyeList eyes{};
    ASSERT_EQ(iFace_FCOM_DetectRedEye(instance, &rgb, &y, &eyes), kFcomSuccess);
    FaceEyeSearches searches = DefaultFaceEyeSearches();
    searches.frontalDetector = NoFaceSearch;
    searches.secondDetector = NoFaceSearch;
    SetFaceEyeSearches(&searches);
    SFCOMFaceEyeList faces{};
    EXPECT_EQ(iFace_FCOM_DetectFaceEye(instance, &rgb, &y, &eyes, &faces), kFcomSuccess);
    SetFaceEyeSearches(nullptr);
    const float toPicture = 1 / rgb.scales[0];  // the list's positions are level 0's
    for (std::size_t k = 0; k < picture.faces.size(); ++k) {
        SCOPED_TRACE(k);
        const render::FaceTruth& t = picture.faces[k];
        bool found = false;
        for (std::int32_t i = 0; i < faces.count; ++i) {
            const SFCOMFaceEye& f = faces.items[i];
            const bool holds = f.left * toPicture <= t.centreX &&
                               t.centreX <= f.right * toPicture && f.top * toPicture <= t.centreY &&
                               t.centreY <= f.bottom * toPicture;
            found |= holds;
        }
        EXPECT_TRUE(found) << eyes.count << " candidates, " << faces.count << " faces";
    }
    iFace_FCOM_ReleaseFaceEyeList(instance, &faces);
    iFace_FCOM_ReleaseEyeList(instance, &eyes);
    iFace_FCOM_ReleaseImageSet(instance, &rgb);
    iFace_FCOM_ReleaseImageSet(instance, &y);
    iFace_FCOM_DeleteInstance(&instance);
}

// The engine's face detector as the camera analysis runs it, on real pictures: the face of the
// portrait astronaut.png of the project's shared data and no face on three 640 x 480 cuts of
// face-free wallpaper photos the training holds out (when the wallpaper packages are installed).
// The engine's box sits on the upper face (hairline to mouth), so it is held to IoU 0.4 with the
// box marked from brows to chin, and to holding both marked eyes.
TEST(ShippedFaceModels, TheEngineFindsARealPortraitsFaceAndNoFaceOnFaceFreeRealPhotos) {
    const std::filesystem::path folder = QEL_REAL_PICTURES_DIR;
    if (!std::filesystem::is_regular_file(folder / "portraits/astronaut.png"))
        GTEST_SKIP() << "the shared real pictures are not in " << folder.string()
                     << " (set QEL_REAL_PICTURES_DIR)";
    qoro::SetFaceModels(nullptr);
    std::string error;
    const train::EvalPicture portrait =
        train::EvalPictureOf(train::ReadColourPicture(folder / "portraits/astronaut.png", &error));
    ASSERT_TRUE(error.empty()) << error;
    // Face-free real photos: the first three of the wallpapers the training holds out, when their
    // packages are installed.
    std::vector<train::Picture> photos;
    const auto held = train::SplitWallpapers(false).held;
    for (std::size_t k = 0; k < std::min<std::size_t>(3, held.size()); ++k) {
        photos.push_back(train::ReadColourPicture(held[k], &error));
        ASSERT_TRUE(error.empty()) << held[k].string() << ": " << error;
    }
    render::RenderRandom rng(3);
    std::vector<train::EvalPicture> cuts;
    if (!photos.empty())
        for (train::Picture& cut : train::CutPhotos(photos, 3, rng))
            cuts.push_back(train::EvalPictureOf(std::move(cut)));
    // The astronaut's pupils, marked by hand.
    constexpr double kEyes[2][2] = {{203.0, 101.0}, {246.7, 102.5}};
    const std::vector<train::EvalDetector> detectors = train::ShippedDetectors();
    for (const std::size_t d : {std::size_t{2}, std::size_t{3}}) {
        const train::EvalDetector& detector = detectors[d];
        SCOPED_TRACE(detector.name);
        const std::vector<train::EvalBox> boxes = detector.run(portrait);
        bool found = false;
        for (const train::EvalBox& b : boxes) {
            bool holds = train::BoxIoU(b, train::kAstronautFace) >= 0.4;
            for (const auto& eye : kEyes)
                holds &= eye[0] >= b.x && eye[0] <= b.x + b.width && eye[1] >= b.y &&
                         eye[1] <= b.y + b.height;
            found |= holds;
        }
        EXPECT_TRUE(found) << boxes.size() << " boxes";
        for (std::size_t k = 0; k < cuts.size(); ++k)
            EXPECT_EQ(detector.run(cuts[k]).size(), 0u) << "cut " << k;
    }
    if (cuts.empty())
        GTEST_SKIP() << "no wallpaper package is installed: the photo cuts are not run";
    EXPECT_EQ(cuts.size(), 3u);
}

// Set B as the red-eye search runs it, on the same real pictures: its frontal scan over the
// portrait's crops finds the astronaut's face (IoU 0.5 with the marked box), and the face step,
// which searches around the red-eye candidates, takes no face from set B on the three face-free
// photo cuts.
TEST(ShippedFaceModels, SetBFindsARealPortraitsFaceAndTheFaceStepTakesNoneFromItOnFaceFreePhotos) {
    const std::filesystem::path folder = QEL_REAL_PICTURES_DIR;
    if (!std::filesystem::is_regular_file(folder / "portraits/astronaut.png"))
        GTEST_SKIP() << "the shared real pictures are not in " << folder.string()
                     << " (set QEL_REAL_PICTURES_DIR)";
    SetIrisweepModels(nullptr);
    std::string error;
    const train::Picture astronaut =
        train::ReadColourPicture(folder / "portraits/astronaut.png", &error);
    ASSERT_TRUE(error.empty()) << error;
    const train::EvalDetector setB = train::ShippedDetectors()[0];
    SCOPED_TRACE(setB.name);
    const std::vector<train::EvalBox> boxes = setB.run(train::EvalPictureOf(astronaut));
    EXPECT_TRUE(std::any_of(
        boxes.begin(), boxes.end(),
        [](const train::EvalBox& b) { return train::BoxIoU(b, train::kAstronautFace) >= 0.5; }))
        << boxes.size() << " boxes";

    std::vector<train::Picture> photos;
    const auto held = train::SplitWallpapers(false).held;
    for (std::size_t k = 0; k < std::min<std::size_t>(3, held.size()); ++k) {
        photos.push_back(train::ReadColourPicture(held[k], &error));
        ASSERT_TRUE(error.empty()) << held[k].string() << ": " << error;
    }
    if (photos.empty())
        GTEST_SKIP() << "no wallpaper package is installed: the photo cuts are not run";
    render::RenderRandom rng(3);
    const train::RoadFaceWatch watch;
    for (const train::Picture& cut : train::CutPhotos(photos, 3, rng)) {
        const train::RoadFaces faces =
            train::CountRoadFaces(cut.samples.data(), cut.width, cut.height);
        EXPECT_EQ(faces.setB, 0) << faces.candidates << " candidates";
    }
}

}  // namespace
}  // namespace irisweep
