// The red-eye classifiers: a quick run of the tool is written and read back through the
// library's loader (kind 4 left out), too long a kind is refused, a real-data folder without
// its pictures fails before any training, and the shipped file loads
// with its counts (a damaged copy does not), finds rendered red and gold pupils but nothing on a
// background, and through the whole candidate detection finds the red and gold eyes of rendered
// faces and nothing for black pupils.
#include "train/classifiers_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "detection/iFcomDetectRedEye.h"
#include "detection/iFcomMultiReso.h"
#include "models/irisweep_models.h"
#include "render/face_render.h"
#include "support/boosted_classifier.h"

namespace irisweep::train {
namespace {

TEST(ClassifiersModel, AQuickRunIsWrittenAndReadBackWithoutKindFour) {
    const auto folder = std::filesystem::path(testing::TempDir()) / "qel-train-classifiers";
    std::filesystem::remove_all(folder);
    std::ostringstream out, err;
    ASSERT_EQ(TrainDetectorsMain(std::vector<std::string>{"--model", "classifiers", "--seed", "5",
                                                          "--out", folder.string(), "--quick"},
                                 out, err),
              0)
        << err.str();
    SetIrisweepModels(nullptr);  // the run leaves its models installed
    EXPECT_NE(out.str().find("## classifiers, seed 5 (quick)"), std::string::npos);
    EXPECT_NE(out.str().find("red-eye cascade (kinds 0-2)"), std::string::npos);
    IrisweepModels models{};
    testing::internal::CaptureStderr();
    LoadIrisweepModels(folder, &models);
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines.find("irisweep-classifiers.qelm"), std::string::npos) << lines;
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NE(models.classifier[k].lut, nullptr) << k;
    EXPECT_EQ(models.classifier[4].lut, nullptr);
    // Kind 2's given rows: radial features on planes 1, 0 and 2 with their thresholds.
    const std::int16_t* stage3 = models.classifier[2].features;
    ASSERT_NE(stage3, nullptr);
    EXPECT_EQ(stage3[7], 1);
    EXPECT_EQ(stage3[8], -6170);
    EXPECT_EQ(stage3[17], 0);
    EXPECT_EQ(stage3[18], -7481);
    EXPECT_EQ(stage3[27], 2);
    EXPECT_EQ(stage3[28], 0);
    // Kind 0 opens with its seven given rows: the first is type 1 at (4, 6) on plane 1, -44.
    const std::int16_t* stage1 = models.classifier[0].features;
    EXPECT_EQ(stage1[0], 1);
    EXPECT_EQ(stage1[5], 4);
    EXPECT_EQ(stage1[8], -44);
    EXPECT_EQ(stage1[6 * 10 + 8], -49);

    std::array<TrainedClassifier, 4> tooLong;
    tooLong[2].features.resize(4);
    tooLong[2].luts.resize(4);
    std::string error;
    EXPECT_FALSE(BuildClassifierTables(tooLong, &error));
    EXPECT_NE(error.find("kind 2"), std::string::npos);
    std::filesystem::remove_all(folder);
}

// Whether the three-stage cascade accepts a window within a pixel of (cx, cy) (stage 1) with
// stages 2 and 3 there or beside it, as the detector's scan looks.
bool CascadeFinds(BoostedClassifier* const* c, const FcomImage& f, std::int32_t cx,
                  std::int32_t cy) {
    auto passes = [&](auto evaluate, const BoostedClassifier* k, std::int32_t x, std::int32_t y) {
        std::int32_t result = 0;
        float score = 0;
        return evaluate(k, &f, x, y, &result, &score) == kFcomSuccess &&
               result == kClassifierAccepted;
    };
    for (std::int32_t d = 0; d < 9; ++d) {
        const std::int32_t x = cx - 6 + d % 3 - 1, y = cy - 6 + d / 3 - 1;
        if (!passes(evalPixelClassifier, c[0], x, y)) continue;
        for (std::int32_t e = 0; e < 9; ++e)
            if (passes(evalBlockClassifier, c[1], x + e % 3 - 1, y + e / 3 - 1) &&
                passes(evalRadialClassifier, c[2], x + e % 3 - 1, y + e / 3 - 1))
                return true;
    }
    return false;
}

TEST(ClassifiersModel, ARealDataFolderWithoutItsPicturesFailsBeforeTheTrainingAndNamesOne) {
    const auto temp = std::filesystem::path(testing::TempDir());
    const auto folder = temp / "qel-train-classifiers-real", empty = temp / "qel-empty-real-data";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(empty);
    std::ostringstream out, err;
    EXPECT_EQ(TrainDetectorsMain(
                  std::vector<std::string>{"--model", "classifiers", "--seed", "1", "--out",
                                           folder.string(), "--real-data", empty.string()},
                  out, err),
              1);
    EXPECT_NE(err.str().find(pictures::kMarkedEyes[0].picture), std::string::npos) << err.str();
    EXPECT_FALSE(std::filesystem::exists(folder / kClassifiersFileName));
}

TEST(ClassifiersModel, TheShippedFileLoadsWithItsCountsAndFindsRedAndGoldEyesOnly) {
    static IrisweepModels models{};
    testing::internal::CaptureStderr();
    LoadIrisweepModels(IrisweepModelFolder(), &models);
    const std::string lines = testing::internal::GetCapturedStderr();
    ASSERT_EQ(lines.find("irisweep-classifiers.qelm"), std::string::npos) << lines;
    // A damaged copy: empty classifiers and one line naming the file.
    const auto damaged = std::filesystem::path(testing::TempDir()) / "qel-damaged-classifiers";
    std::filesystem::remove_all(damaged);
    std::filesystem::create_directories(damaged);
    std::filesystem::copy_file(IrisweepModelFolder() / kClassifiersFileName,
                               damaged / kClassifiersFileName);
    {
        std::fstream file(damaged / kClassifiersFileName,
                          std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(100000);
        file.put('\x5a');
    }
    IrisweepModels broken{};
    testing::internal::CaptureStderr();
    LoadIrisweepModels(damaged, &broken);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(broken.classifier[0].features, nullptr);
    EXPECT_NE(said.find("irisweep-classifiers.qelm is unusable (checksum mismatch)"),
              std::string::npos)
        << said;
    std::filesystem::remove_all(damaged);

    SetIrisweepModels(&models);
    BoostedClassifier* c[3] = {LoadBoostedClassifier(0), LoadBoostedClassifier(1),
                               LoadBoostedClassifier(2)};
    ASSERT_TRUE(c[0] && c[1] && c[2]);
    EXPECT_EQ(c[0]->featureCount, 1117);
    EXPECT_EQ(c[1]->featureCount, 797);
    EXPECT_EQ(c[2]->featureCount, 3);
    BoostedClassifier* eye = LoadBoostedClassifier(3);
    ASSERT_NE(eye, nullptr);
    EXPECT_EQ(eye->featureCount, 339);
    FreeBoostedClassifier(eye);

    struct Case {
        const char* name;
        std::int32_t pupil;  // -1: no face
        bool found;
    };
    const Case cases[] = {
        {"red pupil", 1, true}, {"gold pupil", 2, true}, {"background", -1, false}};
    for (const Case& k : cases) {
        std::vector<render::FaceSpec> faces;
        // Eye distance 40: a pupil radius of about 2.3 pixels, the eyes at (44, 40) and (84, 40).
        if (k.pupil >= 0) faces.push_back({64, 60, 40, 0, k.pupil, 0});
        const auto picture = render::RenderPicture(11, 128, 96, faces);
        FcomImage rgb{128, 96, 384, 3, const_cast<std::uint8_t*>(picture.rgb.data()), 1, 1, 1};
        FcomImage features{};
        ASSERT_EQ(makeFeaturePlanes(&rgb, 0, &features), kFcomSuccess);
        if (k.pupil >= 0) {
            for (const auto& p : picture.faces[0].pupils)
                EXPECT_EQ(CascadeFinds(c, features, std::int32_t(p.x), std::int32_t(p.y)), k.found)
                    << k.name;
        } else {
            std::int32_t hits = 0;
            for (std::int32_t y = 7; y < 89; y += 2)
                for (std::int32_t x = 7; x < 121; x += 2) hits += CascadeFinds(c, features, x, y);
            EXPECT_EQ(hits, 0) << k.name;
        }
        releaseFcomImage(&features);
    }
    for (BoostedClassifier* k : c) FreeBoostedClassifier(k);

    // The whole candidate detection (pyramid scan, rescaled crops, merging) finds both red or
    // gold eyes of a rendered face on pyramid level 0 or 1, nothing else, and nothing at all
    // for black pupils.
    struct Scene {
        const char* name;
        std::int32_t pupil;
        double eyeDistance;
        std::int32_t side;  // the picture is side x side
    };
    const Scene scenes[] = {
        {"red, level 0", 1, 40, 120}, {"gold, level 1", 2, 100, 200}, {"black", 0, 60, 160}};
    for (const Scene& scene : scenes) {
        const double half = scene.side / 2.0;
        const render::FaceSpec face{
            half, half + scene.eyeDistance / 4, scene.eyeDistance, 10, scene.pupil, 0};
        const auto picture = render::RenderPicture(21, scene.side, scene.side, {&face, 1});
        FcomImage level0{};
        ASSERT_EQ(createFcomImage(scene.side, scene.side, 3, 1, &level0), kFcomSuccess);
        auto** planes = static_cast<std::uint8_t**>(level0.data);
        for (std::size_t i = 0; i < std::size_t(scene.side * scene.side); ++i)
            for (std::size_t ch = 0; ch < 3; ++ch) planes[ch][i] = picture.rgb[3 * i + ch];
        FcomImageSet set{};
        ASSERT_EQ(CreateFcomImageSet(5, 2, 1.0f, &level0, &set), kFcomSuccess);
        FcomInstance instance{[](const char*, std::int32_t, void*) {}, nullptr,
                              [](std::int32_t, std::int32_t, void*) {}, nullptr};
        SFCOMEyeList list{};
        ASSERT_EQ(iFace_FCOM_DetectRedEye(&instance, &set, nullptr, &list), kFcomSuccess);
        std::int32_t nearPupils = 0;
        for (const auto& p : picture.faces[0].pupils)
            for (std::int32_t i = 0; i < list.count; ++i)
                if (std::hypot(list.items[i].x - p.x, list.items[i].y - p.y) < 3) {
                    ++nearPupils;
                    break;
                }
        EXPECT_EQ(nearPupils, scene.pupil == 0 ? 0 : 2) << scene.name;
        EXPECT_EQ(list.count, nearPupils) << scene.name;
        iFace_FCOM_ReleaseEyeList(&instance, &list);
        iFace_FCOM_ReleaseImageSet(nullptr, &set);
    }
    SetIrisweepModels(nullptr);
}

}  // namespace
}  // namespace irisweep::train
