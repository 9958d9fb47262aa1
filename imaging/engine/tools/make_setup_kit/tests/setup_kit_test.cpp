#include "setup_kit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <tuple>
#include <vector>

#include "Film/Numeric/film_params.h"
#include "Film/Numeric/film_tone_curves.h"
#include "Struct/struct_numeric.h"
#include "camera/density_shift.h"
#include "camera/exposure_cluster.h"
#include "camera/light_source_confidence.h"
#include "colour_science.h"
#include "film/colour_regions.h"
#include "film/gray_balance.h"
#include "film/region_candidates.h"
#include "film/region_verify.h"
#include "setuprecords/dsc_records.h"
#include "setuprecords/renewal_records.h"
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

// The tungsten model is one term on feature 296 (the largest blue relative to the brightest
// luminance) whose confidence ramps from 1 at 217 / 255 down to 0 at 238 / 255; the sunlight
// model has no term and a curve at 0. Read the way the controller's readers read them.
TEST(WriteSetupKit, WritesTheFittedTungstenModelAndANeutralSunlightModel) {
    const auto folder = TempFolder("models") / "Dsc";
    std::vector<std::filesystem::path> written;
    ASSERT_EQ(WriteSetupKit(folder, [&](const std::filesystem::path& p) { written.push_back(p); }),
              "");
    ASSERT_EQ(written.size(), 18u);

    const auto sunlight = Numbers(folder / "suns-bst.txt");
    ASSERT_EQ(sunlight, (std::vector<double>{0, 1}));
    const auto flat = Numbers(folder / "suns-cnf.txt");
    ASSERT_EQ(flat, (std::vector<double>{2, -10000, 0, 10000, 0}));
    double fx[2] = {flat[1], flat[3]}, fy[2] = {flat[2], flat[4]};
    const LightSourceModel none{0, 1, nullptr, nullptr, nullptr, fx, fy, 2};
    EXPECT_EQ(CheckLightSourceModel(none), 0);

    const auto tungsten = Numbers(folder / "tung-bst.txt");
    ASSERT_EQ(tungsten.size(), 104u);
    ASSERT_EQ(tungsten[0], 1);    // terms
    ASSERT_EQ(tungsten[1], 100);  // table length
    ASSERT_EQ(tungsten[3], 296);  // feature index
    std::vector<double> table(tungsten.begin() + 4, tungsten.end());
    const auto curve = Numbers(folder / "tung-cnf.txt");
    ASSERT_EQ(curve, (std::vector<double>{2, 0, 0, 1, 1}));
    double value = tungsten[2], x[2] = {0, 1}, y[2] = {0, 1};
    std::int32_t index = 296;
    const LightSourceModel model{1, 100, &value, &index, table.data(), x, y, 2};
    ASSERT_EQ(CheckLightSourceModel(model), 0);

    // A frame whose lightest blue is low (0.80 of its brightest luminance) reads as tungsten-lit,
    // one with white surfaces (0.95) not, one between halfway; a black image and the sunlight
    // model give 0.
    const struct {
        double blue, low, high;
    } cases[] = {{0.80, 1.0, 1.0}, {0.892, 0.45, 0.55}, {0.95, 0.0, 0.0}, {1.0, 0.0, 0.0}};
    for (const auto& c : cases) {
        SceneFeatureVector features{};
        features[295] = c.blue;
        double confidence = -1;
        DscTungstenConfidence(features, 0, model, x, y, 2, &confidence);
        EXPECT_GE(confidence, c.low) << c.blue;
        EXPECT_LE(confidence, c.high) << c.blue;
        DscTungstenConfidence(features, -1, model, x, y, 2, &confidence);
        EXPECT_EQ(confidence, 0.0) << c.blue << ": black image";
        DscSunlightConfidence(features, 0, none, fx, fy, 2, &confidence);
        EXPECT_EQ(confidence, 0.0) << c.blue;
    }
    std::filesystem::remove_all(folder.parent_path());
}

// A fit that found no feature parting the tungsten-lit frames gives the ramp of feature 0: its
// model has no term (score 0 for every frame, as the controller reads it), never a table divided
// by a gap of 0.
TEST(LightSourceRampModel, RampWithoutAFeatureIsTheModelWithoutATerm) {
    const std::string text = LightSourceRampModel(LightSourceRamp{});
    EXPECT_EQ(text, "0\n1\n");
    EXPECT_EQ(text.find("nan"), std::string::npos);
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

TEST(WriteSetupKit, WritesTheFittedExposureModel) {
    const auto folder = TempFolder("exposure") / "Dsc";
    ASSERT_EQ(WriteSetupKit(folder, nullptr), "");
    const auto keys = Bytes(folder / "Dkeyshift.dat");
    // Key shifts 0, 0 and 14 (bright frames), little-endian int16.
    ASSERT_EQ(keys, (std::vector<std::uint8_t>{0, 0, 0, 0, 14, 0}));
    const auto clusters = Bytes(folder / "DscAeClst.dat");
    ASSERT_EQ(clusters.size(), kExposureClusterBytes);
    EXPECT_TRUE(CheckExposureClusterData(clusters.data(), clusters.size()));
    const std::string neutral = NeutralExposureClusters();
    EXPECT_TRUE(CheckExposureClusterData(reinterpret_cast<const std::uint8_t*>(neutral.data()),
                                         neutral.size()));

    DscExposureParams params;
    std::memcpy(&params, keys.data(), keys.size());
    std::memset(params.pad, 0, sizeof params.pad);
    std::memcpy(params.aeClusters, clusters.data(), clusters.size());
    // Base shift 5 x (-0.2 + 0.052 x clipped red per mille), halved when positive: -0.01 density
    // without clipped highlights, none at 4 per mille, 0.09 at 80, the model's largest 0.20 at 200.
    const struct { std::int32_t clippedRed, base; } cases[] = {{0, -1}, {4, 0}, {80, 9}, {200, 20}};
    for (const int faces : {0, 3}) {
        for (const auto& c : cases) {
            DscSceneResult scene{};
            scene.slot[26] = faces;
            scene.slot[39] = 120;
            scene.slot[182] = c.clippedRed;
            scene.slot[206] = 100;  // dense enough that the lower bound leaves the shift alone
            ExposureClusterWork work;
            std::int32_t classCode = -1, base = -1;
            PredictBaseShift(scene, params.aeClusters, &work, &classCode, &base);
            EXPECT_EQ(base, c.base) << faces << " " << c.clippedRed;
            // With faces, the nearer of the two clusters is the first.
            EXPECT_EQ(classCode, faces ? 101 : 0);
            std::array<CompactCurve, 3> density{};
            std::int32_t shift = -1;
            DscCalcDensityShift(scene, params, density, &classCode, &shift);
            EXPECT_EQ(shift, c.base) << faces << " " << c.clippedRed;
        }
        // A dark face (density 0.70) in a frame of mean density 1.00 whose lightest point is 0.09
        // or 0.10: 0.70 + 3 x 0.09 + 1.75 x 1.00 stays below the split's 2.73, with 0.10 it is
        // beyond, and a frame with faces beyond it is lifted by 5 x 5.8 = 0.29 density more; a
        // frame without faces is not.
        for (const auto& [light, base, code] : {std::tuple{9, -1, 101}, std::tuple{10, -30, 110}}) {
            DscSceneResult scene{};
            scene.slot[26] = faces;
            scene.slot[294] = 70;
            scene.slot[203] = light;
            scene.slot[206] = 100;
            ExposureClusterWork work;
            std::int32_t classCode = -1, shift = 0;
            PredictBaseShift(scene, params.aeClusters, &work, &classCode, &shift);
            EXPECT_EQ(shift, faces ? base : -1) << faces << " " << light;
            EXPECT_EQ(classCode, faces ? code : 0) << faces << " " << light;
        }
        // The fixed rules still act: a light frame of a weak face class is raised to 25 - 10.
        DscSceneResult light{};
        light.slot[26] = faces;
        light.slot[206] = 10;
        std::array<CompactCurve, 3> density{};
        std::int32_t classCode = -1, shift = -1;
        DscCalcDensityShift(light, params, density, &classCode, &shift);
        EXPECT_EQ(shift, 15) << faces;
    }
    std::filesystem::remove_all(folder.parent_path());
}

TEST(WriteSetupKit, WritesWhiteBalanceDataThatBalancesATungstenFrame) {
    const auto folder = TempFolder("awb") / "Dsc";
    ASSERT_EQ(WriteSetupKit(folder, nullptr), "");
    const auto bytes = Bytes(folder / "Awb.dat");
    ASSERT_EQ(bytes.size(), kWhiteBalanceModelBytes);
    auto model = std::make_unique<DscWhiteBalanceModel>();
    std::memcpy(model->bytes, bytes.data(), bytes.size());
    EXPECT_TRUE(CheckWhiteBalanceParameters(AwbView(*model)));

    // A frame of varied surfaces, most of them near gray, under a 2,856 K lamp as the camera
    // balanced for daylight codes it: the estimator (level 0) adds density to red and takes more
    // from blue. The gray balance of the averages (the other levels) is off: uneven means (red
    // 0.30, blue 0.50 density) give it no balance.
    const auto lamp = colour::CameraRgb(colour::PlanckianSpectrum(2856));
    std::vector<std::uint16_t> pixels(3 * 120 * 90);
    for (std::size_t i = 0; i < pixels.size() / 3; ++i) {
        const double level = 0.05 + 0.6 * double((i * 37) % 101) / 100;
        for (std::size_t c = 0; c < 3; ++c) {
            const double tint = 1 + 0.2 * (double((i * (5 + 2 * c)) % 13) / 12 - 0.5);
            const double v = level * tint * lamp[c] / lamp[1];
            pixels[3 * i + c] = std::uint16_t(std::clamp(768 - 512 * std::log10(v), 0.0, 4095.0));
        }
    }
    const DscImageRgb16 image{pixels.data(), 120, 90};
    FaceRectList faces{};
    for (const int level : {0, 1, 2, -1}) {
        DscSceneResult scene{};
        scene.slot[39] = 30;
        scene.slot[40] = 40;
        scene.slot[41] = 50;
        scene.slot[206] = 100;  // mean lightness
        scene.slot[dsc_slot::grayBalanceLevel] = level;
        std::array<CompactCurve, 3> curves{};
        DscColorBalance(image, scene, *model, curves, faces);
        if (level == 0) {
            EXPECT_GT(curves[0].p[0], 2.0);
            EXPECT_LT(curves[2].p[0], -5.0);
            EXPECT_LT(curves[2].p[0], -curves[0].p[0]);
            EXPECT_NEAR(curves[0].p[0] + curves[1].p[0] + curves[2].p[0], 0.0, 1e-9);
        } else {
            for (const auto& c : curves) EXPECT_EQ(c.p[0], 0.0) << level;
        }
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
    // The region analysis' words and its two one-class models.
    for (const auto& [word, value] : {std::pair{2, 1},
                                      {5, 99},
                                      {7, 10},
                                      {22, 1066},
                                      {4421, 100},
                                      {5444, 100},
                                      {7625, 100},
                                      {7724, 100}}) {
        EXPECT_EQ(at16(ref, 2 * word), value) << word;
    }
    const std::string& ae = kit["NegaAeParam.dat"].first;
    EXPECT_EQ(at16(ae, 8 + 4), 1);
    EXPECT_EQ(at16(ae, 16240 + 4), 1);
    EXPECT_EQ(ae.find_first_not_of('\0', 16240 + 8), std::string::npos);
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

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The film numerics read the kit's files through their own field readers.
TEST(WriteSetupKit, FilmFilesHoldTheNumericsNeutralWords) {
    const auto folder = TempFolder("film");
    ASSERT_EQ(WriteSetupKit(folder, nullptr), "");
    const std::vector<std::uint8_t> ref = ReadBytes(folder / "NegaRefParam.dat");
    const std::vector<std::uint8_t> lens = ReadBytes(folder / "LensRefParam.dat");
    std::filesystem::remove_all(folder);
    ASSERT_EQ(ref.size(), kNegaRefParamBytes);
    ASSERT_EQ(lens.size(), kLensRefParamBytes);
    const std::uint8_t* r = ref.data();
    EXPECT_EQ(RefInt16(r, kNegaRangeK), 1000);
    EXPECT_EQ(RefInt16(r, kNegaNormDivisor), 1000);
    EXPECT_EQ(RefInt16(r, kNegaStartLevel), 1066);
    EXPECT_EQ(RefInt16(r, kNegaAimLevel), 1066);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(RefInt16(r, kNegaDefaultFilmEnd, i), i) << i;
    for (int i = 0; i < 256; ++i) ASSERT_EQ(RefInt16(r, kNegaContrastGains, i), 1000) << i;
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(RefInt16(r, kNegaGrayAxisWeights, i), 1) << i;
        ASSERT_EQ(RefInt32(r, kNegaSeedThresholds, i), 2000000000) << i;
    }
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(RefInt16(r, kNegaChromaThresholds, i), 30000) << i;
        ASSERT_EQ(RefInt16(r, kNegaDistanceThresholds, i), 0) << i;
    }
    EXPECT_EQ(RefDouble(r, kNegaSimilarityFactors, 0), 1.0);
    for (int i = 1; i < 128; ++i) ASSERT_EQ(RefDouble(r, kNegaSimilarityFactors, i), 0.0) << i;
    for (int n = 0; n < kLensRecordCount; ++n) {
        ASSERT_EQ(RefInt16(lens.data(), n * kLensRecordBytes + 2), n);  // key
        ASSERT_EQ(RefInt16(lens.data(), n * kLensRecordBytes), 0);      // disabled
    }

    // No lens key shades.
    std::vector<std::int16_t> plane(20 * 20, 7);
    for (int key : {0, 30, 61}) {
        LensShadingRecord shading{1, 0.0, plane.data(), 20, 20};
        BuildLensShadingPlane(key, lens.data(), 100, &shading);
        EXPECT_EQ(shading.enabled, 0) << key;
        EXPECT_EQ(plane, std::vector<std::int16_t>(20 * 20, 0)) << key;
    }
}

// The film tone kernels run on the kit's words: every frame keeps its own-mean gray balance
// at gain 1.0 whatever its gray axis says, no colour is a reference colour, and the
// verification finds its flat templates.
TEST(WriteSetupKit, FilmFilesHoldTheToneKernelsNeutralWords) {
    const auto folder = TempFolder("film_tone");
    ASSERT_EQ(WriteSetupKit(folder, nullptr), "");
    const std::vector<std::uint8_t> bytes = ReadBytes(folder / "NegaRefParam.dat");
    std::filesystem::remove_all(folder);
    std::vector<std::int16_t> words(bytes.size() / 2);
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = RefInt16(bytes.data(), 2 * i);
    ASSERT_GE(words.size(), kTemplateWordsEnd);

    // Gray balance: frames with a steep gray axis (slope 2, which any fit confidence would
    // follow), analysis means (1000, 1100, 1300), nothing collected. Kind 2 takes the fixed
    // offsets 0, kind 3 halves the own-mean offsets.
    struct Case {
        std::int32_t frames;
        std::int32_t kind;
        std::int32_t offsets[3];
    };
    for (const Case c :
         {Case{1, 0, {100, 0, -200}}, Case{4, 0, {100, 0, -200}}, Case{33, 0, {100, 0, -200}},
          Case{3, 1, {100, 0, -200}}, Case{3, 2, {0, 0, 0}}, Case{3, 3, {50, 0, -100}}}) {
        std::vector<FilmFrameAnalysis> frames(c.frames);
        for (FilmFrameAnalysis& f : frames) {
            for (int ch = 0; ch < 3; ++ch) {
                f.stats.stage0Low[ch] = 100;
                f.stats.stage0High[ch] = 200;
                f.stats.channelMeans[ch] = 1000 + 100 * ch + (ch == 2 ? 100 : 0);
                for (int j = 100; j <= 200; ++j) {
                    f.grayCounts[ch][j] = 50;
                    f.grayWeights[ch][j] = 50;
                    f.graySums[ch][j] = 50 * (2.0 * j + 100.0);
                }
            }
        }
        auto result = std::make_unique<FilmToneResult>();
        ASSERT_EQ(ToneBuildFrameHistograms(frames.data(), {c.frames, 0}, words, 100, c.kind,
                                           result.get()),
                  0);
        ChannelCurveSet filmEnd{};
        ToneGrayBalanceWords out{};
        ASSERT_EQ(ToneInitGains(c.kind, frames[0], words, &filmEnd, result.get(), &out), 0);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(out.gains[ch], 1024) << c.frames << " " << c.kind << " " << ch;
            EXPECT_EQ(out.offsets[ch], c.offsets[ch]) << c.frames << " " << c.kind << " " << ch;
        }
    }

    // The targets and weights a site's limit strengths and fit confidences would bring in.
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(words[kGainCeilingWord + ch], 1024) << ch;
        EXPECT_EQ(words[kGainFloorWord + ch], 1024) << ch;
    }
    EXPECT_TRUE(std::all_of(words.begin() + kLevelWeightWord, words.begin() + kGrayBalanceWordsEnd,
                            [](std::int16_t v) { return v == 1; }));

    // Colour-region search: a window of every colour finds no candidate in either table.
    std::vector<std::uint16_t> pixels(30 * 24 * 3);
    for (int i = 0; i < 30 * 24; ++i) {
        pixels[i * 3] = static_cast<std::uint16_t>(200 + 53 * (i % 30));
        pixels[i * 3 + 1] = static_cast<std::uint16_t>(1000 + 7 * (i % 97));
        pixels[i * 3 + 2] = static_cast<std::uint16_t>(200 + 67 * (i / 30));
    }
    std::vector<std::uint8_t> map(30 * 24);
    // 30 x 24 frame, a 24 x 20 window centred on (15, 12).
    const FilmFrameImage frame{pixels.data(), 30, 24, 24, 20, 15, 12, 0, 0, 1};
    for (const std::size_t table : {kColourTableManyFramesWord, kColourTableFewFramesWord}) {
        ASSERT_LE(table + kColourTableWords, words.size());
        std::int16_t regions[100][6] = {};
        std::uint8_t count = 3;
        EXPECT_EQ(ToneFindColourRegions(frame, words.data() + table, {pixels.data(), 30, 24},
                                        {map.data(), 30, 24}, regions, &count),
                  kRegionNoCandidate)
            << table;
        EXPECT_EQ(count, 0) << table;
        EXPECT_TRUE(std::all_of(words.begin() + table, words.begin() + table + kColourTableWords,
                                [](std::int16_t v) { return v == 0; }))
            << table;
    }

    // Verification: every template sample 650, and the block holds them all.
    EXPECT_TRUE(std::all_of(words.begin() + kSmallTemplateWord, words.begin() + kTemplateWordsEnd,
                            [](std::int16_t v) { return v == 650; }));
    std::int16_t regions[1][6] = {{10, 8, 19, 15, 10, 1}};
    EXPECT_EQ(ToneVerifyRegions(frame, words, 1, regions), 0);
    EXPECT_NE(regions[0][4], 10);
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
