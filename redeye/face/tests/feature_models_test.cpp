#include "face/feature_models.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "face/feature_check.h"
#include "face/tests/feature_patch_support.h"
#include "models/model_file.h"
#include "render/face_render.h"

namespace irisweep {
namespace {

std::string Name(const char* prefix, int featureClass) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%02d", prefix, featureClass);
    return text;
}

void AddCascade(const std::string& name, std::int32_t n, std::vector<ModelTableSource>* tables) {
    const auto u = static_cast<std::size_t>(n);
    tables->push_back({name + ".types", ModelElement::kUInt8, std::vector<std::uint8_t>(u)});
    tables->push_back({name + ".records", ModelElement::kUInt8, std::vector<std::uint8_t>(13 * u)});
    tables->push_back(
        {name + ".thresholds", ModelElement::kInt16, std::vector<std::uint8_t>(2 * 2 * u)});
    tables->push_back({name + ".luts", ModelElement::kInt8, std::vector<std::uint8_t>(128 * u)});
}

// The frontal tables, and a profile tilt's when asked for.
std::vector<ModelTableSource> SetTables(bool withMinus45) {
    std::vector<ModelTableSource> tables;
    for (int i = 0; i < kFrontalFeatureClasses; ++i)
        AddCascade(Name("frontal", 10 + i), kFeatureCountsFrontal[i], &tables);
    tables.push_back({"maps.frontal", ModelElement::kUInt8,
                      std::vector<std::uint8_t>(kFrontalMapTableBytes, 1)});
    if (withMinus45) {
        for (int i = 0; i < kProfileFeatureClasses; ++i)
            AddCascade(Name("minus45_", 31 + i), kFeatureCountsMinus45[i], &tables);
        tables.push_back({"maps.minus45", ModelElement::kUInt8,
                          std::vector<std::uint8_t>(kProfileMapTableBytes, 2)});
    }
    return tables;
}

class FeatureModelFile : public testing::Test {
  protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("irisweep-features-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    void Write(const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(folder_ / kFeatureModelFileName, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    // The set read from the folder, and what went to standard error meanwhile.
    FeatureModels Load(std::string* err) {
        FeatureModels models;
        testing::internal::CaptureStderr();
        LoadFeatureModels(folder_, &models);
        *err = testing::internal::GetCapturedStderr();
        return models;
    }

    std::filesystem::path folder_;
};

TEST_F(FeatureModelFile, AWholeSetIsReadWithOrWithoutAProfileTilt) {
    for (const bool minus45 : {false, true}) {
        Write(WriteModelFile(SetTables(minus45)));
        std::string err;
        const FeatureModels models = Load(&err);
        EXPECT_EQ(err, "");
        ASSERT_TRUE(models.set.present);
        for (const CascadeData& c : models.set.frontal) EXPECT_NE(c.luts, nullptr);
        ASSERT_NE(models.maps.frontal, nullptr);
        EXPECT_EQ(models.maps.frontal[kFrontalMapTableBytes - 1], 1);
        EXPECT_EQ(models.maps.minus45 != nullptr, minus45);
        EXPECT_EQ(models.set.minus45[6].types != nullptr, minus45);
        EXPECT_EQ(models.maps.plus45, nullptr);
        EXPECT_EQ(models.set.plus45[0].types, nullptr);
    }
}

TEST_F(FeatureModelFile, AnyFaultGivesTheEmptySetAndOneLineNamingTheFile) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;  // empty: no file
    };
    std::vector<Case> cases;
    cases.push_back({"missing file", {}});
    auto shortLut = SetTables(false);
    shortLut[3].bytes.resize(shortLut[3].bytes.size() - 128);  // frontal10.luts one row short
    cases.push_back({"a count off", WriteModelFile(shortLut)});
    auto wrongType = SetTables(false);
    wrongType[0].type = ModelElement::kInt8;  // frontal10.types
    cases.push_back({"a type off", WriteModelFile(wrongType)});
    auto noMaps = SetTables(false);
    noMaps.pop_back();
    cases.push_back({"no frontal maps", WriteModelFile(noMaps)});
    auto partTilt = SetTables(true);
    partTilt.pop_back();  // the minus45 cascades without their maps
    cases.push_back({"a tilt in part", WriteModelFile(partTilt)});
    auto damaged = WriteModelFile(SetTables(false));
    damaged[damaged.size() / 2] ^= 0x40;
    cases.push_back({"damaged bytes", damaged});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(folder_ / kFeatureModelFileName);
        if (!c.bytes.empty()) Write(c.bytes);
        std::string err;
        const FeatureModels models = Load(&err);
        EXPECT_FALSE(models.set.present);
        EXPECT_EQ(models.set.frontal[0].types, nullptr);
        EXPECT_EQ(models.maps.frontal, nullptr);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
        EXPECT_NE(err.find(kFeatureModelFileName), std::string::npos);
    }
}

// The whole feature check with the shipped model on a rendered picture's face, given by its
// eye points as a face detector gives them and by its tilt: the point found of each class (the
// last one), in pixel-centre coordinates.
std::map<int, render::PointTruth> CheckRenderedFace(const render::RenderedPicture& picture,
                                                    std::int16_t tilt) {
    testing_support::InstalledPlaneResizer resizer;
    const auto grey = render::GreyOf(picture);
    const render::FaceTruth& truth = picture.faces.at(0);
    std::vector<t_FaceInfo> list(200);
    list[0].point1X = static_cast<std::int32_t>(std::lround(truth.eyes[0].x));
    list[0].point1Y = static_cast<std::int32_t>(std::lround(truth.eyes[0].y));
    list[0].point2X = static_cast<std::int32_t>(std::lround(truth.eyes[1].x));
    list[0].point2Y = static_cast<std::int32_t>(std::lround(truth.eyes[1].y));
    list[0].tiltOrClass = tilt;
    std::int32_t count = 1;
    std::map<int, render::PointTruth> found;
    EXPECT_EQ(CheckFaceFeatures(grey.data(), picture.width, picture.height, list.data(), &count,
                                200, 1, 1),
              0);
    for (std::int32_t j = 1; j < count; ++j)
        found[list[j].tiltOrClass] = {list[j].centreX + 0.5, list[j].centreY + 0.5};
    return found;
}

// The shipped file is the one the library reads when nothing is installed.
TEST(ShippedFeatureModels, LoadWithEveryClassOfEveryTilt) {
    const FeatureModels& shipped = FeatureModelsFromFiles();
    ASSERT_TRUE(shipped.set.present)
        << "no usable " << kFeatureModelFileName << " in " << IrisweepModelFolder();
    EXPECT_EQ(&GetFeatureModelSetC(), &shipped.set);
    EXPECT_EQ(GetFeaturePositionMaps().frontal, shipped.maps.frontal);
    for (const CascadeData& c : shipped.set.frontal) EXPECT_NE(c.records, nullptr);
    for (const CascadeData& c : shipped.set.minus45) EXPECT_NE(c.records, nullptr);
    for (const CascadeData& c : shipped.set.plus45) EXPECT_NE(c.records, nullptr);
    EXPECT_NE(shipped.maps.minus45, nullptr);
    EXPECT_NE(shipped.maps.plus45, nullptr);
}

// The whole feature check with the shipped model on rendered faces, each given by its eye
// points as a face detector gives them: the eye-corner classes land within 3 pixels of the
// corners the renderer drew.
TEST(ShippedFeatureModels, EyeCornersOfRenderedFacesWithinThreePixels) {
    ASSERT_TRUE(FeatureModelsFromFiles().set.present);
    struct Face {
        std::uint64_t seed;
        double eyeDistance, angle;
    };
    for (const Face& f : {Face{11, 60, 0}, Face{12, 52, 12}, Face{13, 66, -8}}) {
        SCOPED_TRACE(f.seed);
        const render::FaceSpec spec{120, 110, f.eyeDistance, f.angle, -1, 0};
        const auto picture = render::RenderPicture(f.seed, 240, 220, {&spec, 1});
        const auto found = CheckRenderedFace(picture, 0);
        for (int c = 10; c <= 13; ++c) {
            SCOPED_TRACE(c);
            const render::PointTruth corner =
                picture.faces[0].features[c - render::kFirstFeatureClass];
            ASSERT_EQ(found.count(c), 1u);
            EXPECT_LE(std::hypot(found.at(c).x - corner.x, found.at(c).y - corner.y), 3.0);
        }
    }
}

// A half profile given to the feature check with its tilt and its turned eye points: the eye
// corners, the nose's tip and the mouth's corners land near where the renderer drew them, all
// within 5 pixels and nine in ten within 3 (the held-out rate of every class is about that).
TEST(ShippedFeatureModels, HalfProfileFeaturesOfRenderedTurnedFacesNearTruth) {
    ASSERT_TRUE(FeatureModelsFromFiles().set.present);
    struct Face {
        std::uint64_t seed;
        double yaw, angle;
    };
    int points = 0, withinThree = 0;
    for (const Face& f : {Face{21, 45, 0}, Face{22, -45, 6}, Face{23, 42, -5}, Face{24, -48, -3}}) {
        SCOPED_TRACE(f.seed);
        const double eyes = 62;  // apart as drawn
        const render::FaceSpec spec{130, 130,  eyes / std::cos(f.yaw * M_PI / 180), f.angle, -1,
                                    0,   f.yaw};
        const auto picture = render::RenderPicture(f.seed, 260, 260, {&spec, 1});
        const auto found = CheckRenderedFace(picture, f.yaw > 0 ? 45 : -45);
        for (int c = 31; c <= 37; ++c) {
            SCOPED_TRACE(c);
            const render::PointTruth point =
                picture.faces[0].profile[c - render::kFirstProfileClass];
            ASSERT_EQ(found.count(c), 1u);
            const double off = std::hypot(found.at(c).x - point.x, found.at(c).y - point.y);
            EXPECT_LE(off, 5.0);
            ++points;
            withinThree += off <= 3.0;
        }
    }
    EXPECT_GE(withinThree * 10, points * 9) << withinThree << " of " << points;
}

}  // namespace
}  // namespace irisweep
