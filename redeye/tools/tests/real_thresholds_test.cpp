// The face sets' threshold step: the last trained row of every group's verification cascade,
// the raise a rendered floor allows, and the share of those raises the false faces need.
#include "train/real_thresholds.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <vector>

#include "detection/iFcomDetectRedEye.h"
#include "detection/iFcomFaceEye.h"
#include "detection/iFcomFaceEyeList.h"
#include "detection/iFcomMultiReso.h"
#include "models/irisweep_models.h"
#include "render/face_render.h"
#include "train/road_scans.h"

namespace irisweep::train {
namespace {

// A group's verification tables of `n` features: thresholds (strict, lenient) and look-up
// tables, filling wherever nothing is given.
void AddGroup(std::vector<ModelTableSource>* tables, int group, std::size_t n,
              const std::vector<std::pair<std::size_t, std::int16_t>>& thresholds,
              const std::vector<std::size_t>& lutRows = {}) {
    std::vector<std::int16_t> values(2 * n, INT16_MIN);
    for (const auto& [row, value] : thresholds) values[2 * row] = values[2 * row + 1] = value;
    std::vector<std::int8_t> luts(n * kLutEntries, 0);
    for (const std::size_t row : lutRows) luts[row * kLutEntries + 5] = 3;
    const std::string prefix = "verifygroup" + std::to_string(group);
    tables->push_back(
        MakeModelTable<std::int16_t>(prefix + ".thresholds", ModelElement::kInt16, values));
    tables->push_back(MakeModelTable<std::int8_t>(prefix + ".luts", ModelElement::kInt8, luts));
}

std::int16_t Threshold(const std::vector<ModelTableSource>& tables, const std::string& name,
                       std::size_t row, int selector) {
    for (const ModelTableSource& t : tables)
        if (t.name == name) {
            std::int16_t v;
            std::memcpy(&v, t.bytes.data() + (2 * row + std::size_t(selector)) * sizeof v,
                        sizeof v);
            return v;
        }
    ADD_FAILURE() << "no table " << name;
    return 0;
}

TEST(FaceSetThresholds, ARunNamesTheFirstRoadModelItsThresholdStepWouldMiss) {
    const auto folder = std::filesystem::temp_directory_path() / "qel-road-models";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    auto add = [&](const char* name) { std::ofstream(folder / name) << "x"; };
    EXPECT_EQ(MissingRoadModel(folder, "irisweep-faces-b.qelm"),
              (folder / "irisweep-classifiers.qelm").string());
    add("irisweep-classifiers.qelm");
    EXPECT_EQ(MissingRoadModel(folder, "irisweep-faces-b.qelm"),
              (folder / "irisweep-faces-a.qelm").string());
    // A face set's own file is never needed: the run writes it.
    EXPECT_EQ(MissingRoadModel(folder, "irisweep-faces-a.qelm"),
              (folder / "irisweep-faces-b.qelm").string());
    add("irisweep-faces-a.qelm");
    EXPECT_EQ(MissingRoadModel(folder, "irisweep-faces-b.qelm"), "");
    std::filesystem::remove_all(folder);
}

TEST(FaceSetThresholds, TheLastTrainedRowOfEveryGroupIsFoundAndRaisedWithinInt16) {
    std::vector<ModelTableSource> tables;
    AddGroup(&tables, 0, 8, {{0, -40}, {3, 120}});  // filling after row 3
    AddGroup(&tables, 1, 6, {{0, 10}}, {4});        // a lowest threshold with a table
    AddGroup(&tables, 2, 5, {});                    // all filling
    AddGroup(&tables, 3, 4, {{3, 32700}});          // the last row itself
    const auto rows = VerifyRows(tables, 5);        // group 4 has no tables
    ASSERT_EQ(rows.size(), 5u);
    ASSERT_TRUE(rows[0] && rows[1] && rows[3]);
    EXPECT_EQ(rows[0]->row, 3u);
    EXPECT_EQ(rows[0]->table, "verifygroup0.thresholds");
    EXPECT_EQ(rows[1]->row, 4u);
    EXPECT_FALSE(rows[2]);
    EXPECT_EQ(rows[3]->row, 3u);
    EXPECT_FALSE(rows[4]);

    RaiseRow(&tables, *rows[0], 197);
    RaiseRow(&tables, *rows[1], 100);
    RaiseRow(&tables, *rows[3], 197);
    for (const int selector : {0, 1}) {
        EXPECT_EQ(Threshold(tables, "verifygroup0.thresholds", 3, selector), 317);
        EXPECT_EQ(Threshold(tables, "verifygroup0.thresholds", 0, selector), -40);
        EXPECT_EQ(Threshold(tables, "verifygroup1.thresholds", 4, selector), INT16_MIN + 100);
        EXPECT_EQ(Threshold(tables, "verifygroup3.thresholds", 3, selector), INT16_MAX);
    }
    // Taking a raise off finds the same rows and gives the trained thresholds back.
    RaiseRow(&tables, *VerifyRows(tables, 1)[0], -197);
    EXPECT_EQ(Threshold(tables, "verifygroup0.thresholds", 3, 0), 120);
}

TEST(FaceSetThresholds, TheRaiseAFloorAllowsIsTheGreatestThatKeepsEnough) {
    struct Case {
        const char* name;
        double floor;
        std::int32_t keptUpTo;  // kept(raise) is 0.95 up to this raise, 0.5 beyond
        std::int32_t raise;
    };
    const Case cases[] = {
        {"no floor", 0, 10, 4096},
        {"kept too few without a raise", 0.96, 10, 0},
        {"a step inside the range", 0.92, 37, 37},
        {"a step at no raise", 0.92, 0, 0},
        {"kept enough everywhere", 0.92, 5000, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto kept = [&c](std::int32_t raise) { return raise <= c.keptUpTo ? 0.95 : 0.5; };
        EXPECT_EQ(MostRaiseKeeping(4096, c.floor, kept), c.raise);
    }
}

TEST(FaceSetThresholds, SharedRaisesTakeTheLeastShareOfTheCapsThatLeavesFewEnough) {
    // Each group leaves one false face until its raise reaches its need.
    struct Case {
        const char* name;
        std::vector<std::int32_t> caps, needs;
        std::int32_t allowed;
        std::vector<std::int32_t> raises;
    };
    const Case cases[] = {
        {"few enough without a raise", {100, 100}, {0, 0}, 0, {0, 0}},
        {"within what is allowed", {100, 100}, {50, 0}, 1, {0, 0}},
        {"half the caps", {100, 40}, {50, 20}, 0, {50, 20}},
        {"the group that needs most sets the share", {200, 100}, {20, 100}, 0, {200, 100}},
        {"the floors win: as few as the caps leave", {100, 0}, {50, 10}, 0, {50, 0}},
        {"the caps remove nothing", {0, 0}, {50, 10}, 0, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream progress;
        const auto count = [&c](const std::vector<std::int32_t>& raises) {
            std::int32_t left = 0;
            for (std::size_t g = 0; g < raises.size(); ++g) left += raises[g] < c.needs[g];
            return left;
        };
        EXPECT_EQ(SharedRaises(c.caps, c.allowed, count, progress), c.raises);
        EXPECT_NE(progress.str().find("share 0/256"), std::string::npos);
    }
}

// The length of the face-eye list the red-eye detection's face step returns on the picture.
std::int32_t FaceEyeListLength(const render::RenderedPicture& picture) {
    std::vector<std::uint8_t> rgb = picture.rgb;
    const FcomImage source{picture.width, picture.height,    3 * picture.width, 3,
                           rgb.data(),    kFCOMDataTypeByte, kFcomOrderRgb,     kFcomColorRgb};
    const FcomInstance silent{};
    FcomInstance* instance = nullptr;
    FcomImageSet rgbSet{}, ySet{};
    SFCOMEyeList eyes{};
    SFCOMFaceEyeList faces{};
    bool ran = iFace_FCOM_CreateInstance(&silent, &instance) == kFcomSuccess &&
               iFace_FCOM_CreateMultiResoImage(instance, &source, nullptr, &rgbSet, &ySet) ==
                   kFcomSuccess &&
               iFace_FCOM_DetectRedEye(instance, &rgbSet, &ySet, &eyes) == kFcomSuccess;
    if (ran && eyes.count > 0)
        ran = iFace_FCOM_DetectFaceEye(instance, &rgbSet, &ySet, &eyes, &faces) == kFcomSuccess;
    const std::int32_t length = ran ? faces.count : -1;
    iFace_FCOM_ReleaseFaceEyeList(instance, &faces);
    iFace_FCOM_ReleaseEyeList(instance, &eyes);
    iFace_FCOM_ReleaseImageSet(instance, &ySet);
    iFace_FCOM_ReleaseImageSet(instance, &rgbSet);
    iFace_FCOM_DeleteInstance(&instance);
    return length;
}

// The road counts the faces of the list the face step returns, each for the set that found it,
// not every face a search added on the way (the refinements merge those and drop the ones that
// carry no red-eye candidate).
TEST(FaceSetThresholds, TheRoadTellsTheFacesOfEachSetAroundRedEyeCandidates) {
    SetIrisweepModels(nullptr);  // the shipped files
    const render::FaceSpec faces[2] = {
        {200, 240, 48, 0, std::int32_t(render::PupilKind::kRed), 0},
        {440, 240, 48, 0, std::int32_t(render::PupilKind::kRed), 0},
    };
    struct Case {
        const char* name;
        std::span<const render::FaceSpec> faces;
        bool found;
    };
    const Case cases[] = {{"two upright red-eyed faces", faces, true},
                          {"the same background without them", {}, false}};
    const RoadFaceWatch watch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const render::RenderedPicture picture = render::RenderPicture(2026, 640, 480, c.faces);
        const RoadFaces found = CountRoadFaces(picture.rgb.data(), picture.width, picture.height);
        EXPECT_EQ(found.setA + found.setB, FaceEyeListLength(picture));
        if (c.found) {
            EXPECT_GE(found.candidates, 2);
            EXPECT_GE(found.setA + found.setB, 1);
        } else {
            EXPECT_EQ(found.setA + found.setB, 0);
        }
    }
}

}  // namespace
}  // namespace irisweep::train
