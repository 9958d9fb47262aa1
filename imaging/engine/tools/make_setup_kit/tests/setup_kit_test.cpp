#include "setup_kit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "Numeric/dsc_records.h"
#include "Numeric/renewal_records.h"
#include "Struct/struct_numeric.h"
#include "camera/density_shift.h"
#include "camera/exposure_cluster.h"
#include "camera/light_source_confidence.h"
#include "whitebalance/color_balance.h"

namespace qoro {
namespace {

std::filesystem::path TempFolder(const char* name) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("setup_kit_" + std::to_string(::getpid()) + "_" + name);
    std::filesystem::remove_all(folder);
    return folder;
}

// Reads numbers the way the controller's readers do ("%d" and "%lf", C locale).
std::vector<double> Numbers(const std::filesystem::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    EXPECT_NE(f, nullptr) << path;
    std::vector<double> out;
    double v;
    while (f && std::fscanf(f, "%lf", &v) == 1) out.push_back(v);
    if (f) std::fclose(f);
    return out;
}

TEST(WriteSetupKit, WritesNeutralLightSourceModels) {
    const auto folder = TempFolder("models") / "Dsc";
    std::vector<std::filesystem::path> written;
    ASSERT_EQ(WriteSetupKit(folder, [&](const std::filesystem::path& p) { written.push_back(p); }),
              "");
    ASSERT_EQ(written.size(), 18u);
    for (const char* light : {"tung", "suns"}) {
        const auto terms = Numbers(folder / (std::string(light) + "-bst.txt"));
        ASSERT_EQ(terms, (std::vector<double>{0, 1})) << light;
        const auto curve = Numbers(folder / (std::string(light) + "-cnf.txt"));
        ASSERT_EQ(curve, (std::vector<double>{2, -10000, 0, 10000, 0})) << light;

        double x[2] = {curve[1], curve[3]};
        double y[2] = {curve[2], curve[4]};
        LightSourceModel model{static_cast<std::int32_t>(terms[0]),
                               static_cast<std::int32_t>(terms[1]),
                               nullptr,
                               nullptr,
                               nullptr,
                               x,
                               y,
                               2};
        EXPECT_EQ(CheckLightSourceModel(model), 0) << light;
        SceneFeatureVector features{};
        double confidence = -1;
        DscTungstenConfidence(features, 0, model, x, y, 2, &confidence);
        EXPECT_EQ(confidence, 0.0) << light;
        DscTungstenConfidence(features, -1, model, x, y, 2, &confidence);
        EXPECT_EQ(confidence, 0.0) << light << ": black image";
    }
    std::filesystem::remove_all(folder.parent_path());
}

std::vector<std::uint8_t> Bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WriteSetupKit, WritesNeutralDotageFiles) {
    const auto folder = TempFolder("dotage") / "Scnr";
    ASSERT_EQ(WriteSetupKit(folder, nullptr), "");
    const auto table = Bytes(folder / "DotageRefParam.dat");
    const auto luts = Bytes(folder / "LutwRefParam.dat");
    ASSERT_EQ(table.size(), sizeof(DotageTable));
    ASSERT_EQ(luts.size(), sizeof(DotageLuts));
    DotageTable dotage;
    DotageLuts pull;
    std::memcpy(&dotage, table.data(), sizeof dotage);
    std::memcpy(&pull, luts.data(), sizeof pull);
    const std::int32_t enable = 1;
    for (std::int32_t magnification : {1, 10000, 120000, 2147483647}) {
        const MagnificationRecord mag{magnification, 1};
        DotageParams out{};
        ASSERT_EQ(BuildDotageParams(&mag, &dotage, &pull, &enable, &out), 0);
        EXPECT_EQ(out.level.level, 0) << magnification;
        EXPECT_EQ(out.level.r[0], 0.0) << magnification;
        EXPECT_EQ(out.table.table[512], 0) << magnification;
    }
    std::filesystem::remove_all(folder.parent_path());
}

TEST(WriteSetupKit, WritesANeutralExposureModel) {
    const auto folder = TempFolder("exposure") / "Dsc";
    ASSERT_EQ(WriteSetupKit(folder, nullptr), "");
    const auto keys = Bytes(folder / "Dkeyshift.dat");
    ASSERT_EQ(keys, std::vector<std::uint8_t>(6, 0));
    const auto clusters = Bytes(folder / "DscAeClst.dat");
    ASSERT_EQ(clusters.size(), kExposureClusterBytes);
    EXPECT_TRUE(CheckExposureClusterData(clusters.data(), clusters.size()));

    DscExposureParams params;
    std::memcpy(&params, keys.data(), keys.size());
    std::memset(params.pad, 0, sizeof params.pad);
    std::memcpy(params.aeClusters, clusters.data(), clusters.size());
    for (const int faces : {0, 3}) {
        DscSceneResult scene{};
        scene.slot[26] = faces;
        scene.slot[39] = 120;
        scene.slot[206] = 150;  // dense enough that the lower bound leaves the shift at 0
        ExposureClusterWork work;
        std::int32_t classCode = -1, base = -1;
        PredictBaseShift(scene, params.aeClusters, &work, &classCode, &base);
        EXPECT_EQ(base, 0) << faces;
        EXPECT_EQ(classCode, faces ? 100 : 0);
        std::array<CompactCurve, 3> density{};
        std::int32_t shift = -1;
        DscCalcDensityShift(scene, params, density, &classCode, &shift);
        EXPECT_EQ(shift, 0) << faces;
        // The fixed rules still act: a light frame of a weak face class is raised to 25 - 10.
        scene.slot[206] = 10;
        DscCalcDensityShift(scene, params, density, &classCode, &shift);
        EXPECT_EQ(shift, 15) << faces;
    }
    std::filesystem::remove_all(folder.parent_path());
}

TEST(WriteSetupKit, WritesWhiteBalanceDataThatCorrectsNothing) {
    const auto folder = TempFolder("awb") / "Dsc";
    ASSERT_EQ(WriteSetupKit(folder, nullptr), "");
    const auto bytes = Bytes(folder / "Awb.dat");
    ASSERT_EQ(bytes.size(), kWhiteBalanceModelBytes);
    auto model = std::make_unique<DscWhiteBalanceModel>();
    std::memcpy(model->bytes, bytes.data(), bytes.size());
    EXPECT_TRUE(CheckWhiteBalanceParameters(AwbView(*model)));

    // A coloured frame with a cast: the estimator runs to its end and shifts nothing; uneven
    // means give no gray balance either.
    std::vector<std::uint16_t> pixels(3 * 120 * 90);
    for (std::size_t i = 0; i < pixels.size() / 3; ++i) {
        pixels[3 * i] = std::uint16_t(700 + (i * 7) % 400);
        pixels[3 * i + 1] = std::uint16_t(768 + (i * 5) % 300);
        pixels[3 * i + 2] = std::uint16_t(900 + (i * 3) % 350);
    }
    const DscImageRgb16 image{pixels.data(), 120, 90};
    FaceRectList faces{};
    for (const int level : {0, 1, 2, -1}) {
        DscSceneResult scene{};
        scene.slot[39] = 80;
        scene.slot[40] = 40;
        scene.slot[41] = 10;
        scene.slot[dsc_slot::grayBalanceLevel] = level;
        std::array<CompactCurve, 3> curves{};
        for (auto& c : curves) c.p[0] = 9;
        DscColorBalance(image, scene, *model, curves, faces);
        for (const auto& c : curves) EXPECT_EQ(c.p[0], 0.0) << level;
    }
    std::filesystem::remove_all(folder.parent_path());
}

TEST(WriteSetupKit, NeutralSharpnessTablesHaveTheReadSizes) {
    EXPECT_EQ(NeutralFilmSharpInputTable().size(), 14706u);
    EXPECT_EQ(NeutralFilmSharpOutputTable().size(), 332u);
}

TEST(WriteSetupKit, WritesAnUntunedRenewalStretch) {
    const auto folder = TempFolder("renewal") / "Scnrref";
    ASSERT_EQ(WriteSetupKit(folder, nullptr), "");
    const auto bytes = Bytes(folder / "Renewal.dat");
    ASSERT_EQ(bytes.size(), kRenewalParamsBytes);
    const RenewalParams p = LoadRecord<RenewalParams>(
        std::span<const std::uint8_t, kRenewalParamsBytes>(bytes.data(), kRenewalParamsBytes));
    for (int c = 0; c < 3; ++c) {
        // Densities 0.10, 0.70 and 2.00 at 512 codes a unit above code 768.
        EXPECT_EQ(p.lowOutput[c], 819.0);
        EXPECT_EQ(p.middleOutput[c], 1126.0);
        EXPECT_EQ(p.highOutput[c], 1792.0);
        EXPECT_EQ(p.fallbackLowOutput[c], 819.0);
        EXPECT_EQ(p.fallbackHighOutput[c], 1792.0);
        EXPECT_EQ(p.lowPercent[c], 1.0);
        EXPECT_EQ(p.middlePercent[c], 50.0);
        EXPECT_EQ(p.highPercent[c], 99.0);
        for (int t = 0; t < 3; ++t) EXPECT_EQ(p.matrix[3 * c + t], c == t ? 100.0 : 0.0);
    }
    EXPECT_EQ(p.maxSlope, 4.0);
    std::filesystem::remove_all(folder.parent_path());
}

// The camera builder's files, read as their readers do.
TEST(WriteSetupKit, WritesTheCameraToneFiles) {
    std::map<std::string, std::string> kit;
    for (const SetupKitFile& file : SetupKitFiles()) kit[file.name] = file.contents();
    EXPECT_EQ(kit["lutw12.dat"], std::string(8192, '\0'));
    const std::string rows = kit["FilterPrm.dat"];
    ASSERT_EQ(rows.size(), 15u);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(rows[3 * k], 63) << k;
        EXPECT_EQ(rows[3 * k + 1] / 128.0, 0.8125) << k;
        EXPECT_EQ(rows[3 * k + 2] / 128.0, 0.953125) << k;
    }
}

TEST(WriteSetupKit, WritesTheNegativeFilmFilesAtTheirSizes) {
    std::map<std::string, std::pair<std::string, const char*>> kit;
    for (const SetupKitFile& file : SetupKitFiles()) {
        kit[file.name] = {file.contents(), file.stationClass ? file.stationClass : ""};
    }
    const auto at16 = [](const std::string& b, std::size_t at) {
        return static_cast<std::int16_t>(static_cast<std::uint8_t>(b[at]) |
                                         (static_cast<std::uint8_t>(b[at + 1]) << 8));
    };
    const std::string& ref = kit["NegaRefParam.dat"].first;
    ASSERT_EQ(ref.size(), 58664u);
    EXPECT_EQ(at16(ref, 44), 1066);
    EXPECT_EQ(at16(ref, 38152), -1000);
    EXPECT_EQ(at16(ref, 38192), 2000);
    EXPECT_EQ(kit["NegaSetupInitPrm.dat"].first, std::string("\x01\0\0\0\0\0", 6));
    EXPECT_EQ(kit["NegaAwbParam.dat"].first, std::string(16, '\0'));
    EXPECT_EQ(kit["NegaAeParam.dat"].first.size(), 34872u);
    EXPECT_EQ(kit["LensRefParam.dat"].first.size(), 2976u);
    EXPECT_STREQ(kit["LensRefParam.dat"].second, "Common");
    EXPECT_STREQ(kit["NegaAeParam.dat"].second, "Scnrng");
    const std::string& rev = kit["ReversalRefParam.dat"].first;
    ASSERT_EQ(rev.size(), 246548u);
    EXPECT_STREQ(kit["ReversalRefParam.dat"].second, "Scnrrv");
    // The film structure builder reads its two reference files from the common folder.
    EXPECT_STREQ(kit["DotageRefParam.dat"].second, "Common");
    EXPECT_STREQ(kit["LutwRefParam.dat"].second, "Common");
    EXPECT_EQ(at16(rev, 242432), 1066);
    EXPECT_EQ(at16(rev, 53252 + 12316), 10000);  // scale of set 0, x 10,000
    EXPECT_EQ(at16(rev, 53252 + 45108 + 4 * 16383), 16383);
}

TEST(WriteSetupKit, ReportsAFolderItCannotMake) {
    const auto folder = TempFolder("blocked");
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "file") << "x";
    const std::string failure = WriteSetupKit(folder / "file" / "Dsc", nullptr);
    EXPECT_NE(failure.find("file"), std::string::npos) << failure;
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qoro
