// The colour science of the camera white-balance data: the committed tables reproduce the
// chromaticities the CIE publishes for its illuminants, daylight is the camera's white, the gray
// locus runs from warm to cool as the white-balance data's tables expect, and the estimator on
// that data takes every gray of its locus back to neutral and known casts off a small scene.
#include "colour_science.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "setup_kit.h"
#include "whitebalance/awb_model.h"
#include "whitebalance/wb_estimator.h"

namespace qoro::colour {
namespace {

TEST(ColourScience, IlluminantsHaveThePublishedChromaticities) {
    // The 10 nm bands from 400 to 700 nm leave the published values within a 1,000th.
    const struct {
        const char* name;
        Spectrum spectrum;
        double x, y;
    } cases[] = {
        {"illuminant A (Planckian 2,856 K)", PlanckianSpectrum(2856), 0.44757, 0.40745},
        {"D50", DaylightSpectrum(5003), 0.34567, 0.35850},
        {"D65", DaylightSpectrum(6504), 0.31271, 0.32902},
        {"D75", DaylightSpectrum(7504), 0.29902, 0.31485},
    };
    for (const auto& c : cases) {
        const auto xy = Chromaticity(c.spectrum);
        EXPECT_NEAR(xy[0], c.x, 0.001) << c.name;
        EXPECT_NEAR(xy[1], c.y, 0.001) << c.name;
    }
}

TEST(ColourScience, DaylightIsTheCamerasWhiteAndTungstenIsWarm) {
    const auto day = CameraRgb(DaylightSpectrum(6504));
    for (double v : day) EXPECT_NEAR(v, 1.0, 1e-12);
    const auto tungsten = CameraRgb(PlanckianSpectrum(2856));
    EXPECT_GT(tungsten[0], tungsten[1]);
    EXPECT_GT(tungsten[1], tungsten[2]);
    // The sensitivities are the same camera: blue, green, red of a spectrum band by band.
    const auto s = CameraSensitivities();
    const Spectrum a = PlanckianSpectrum(2856);
    for (int c = 0; c < 3; ++c) {
        double response = 0;
        for (int k = 0; k < kBands; ++k) response += s[c][k] * a[k];
        EXPECT_NEAR(response, tungsten[2 - c], 1e-9 * std::abs(tungsten[2 - c])) << c;
    }
}

TEST(ColourScience, GrayLocusRunsFromWarmToCoolWithoutSteps) {
    const std::vector<LocusPoint> locus = GrayLocus(2000, 10000, 10);
    ASSERT_EQ(locus.size(), 801u);
    for (size_t i = 1; i < locus.size(); ++i) {
        EXPECT_GT(locus[i].b, locus[i - 1].b) << locus[i].kelvin;
        EXPECT_LT(locus[i].r, locus[i - 1].r) << locus[i].kelvin;
        EXPECT_LT(locus[i].b - locus[i - 1].b, 0.002) << locus[i].kelvin;
    }
    // The photo's white is neutral: r = b = 1/3 at the no-vote temperature, found back from b.
    const double white = 1.0 / 3;
    EXPECT_NEAR(LocusRAt(locus, white), 1.0 / 3, 1e-3);
    EXPECT_NEAR(LocusKelvinAt(locus, white), kNoVoteKelvin, 10);
    EXPECT_EQ(LocusKelvinAt(locus, 0.0), 2000);
    EXPECT_EQ(LocusKelvinAt(locus, 0.9), 10000);
    // It spans the b of the data's locus tables, 0.008 to 0.481.
    EXPECT_NEAR(locus.front().b, 0.008, 0.001);
    EXPECT_NEAR(locus.back().b, 0.481, 0.001);
}

// The kit's white-balance data as the camera set-up reads it.
std::unique_ptr<DscWhiteBalanceModel> KitWhiteBalance() {
    auto model = std::make_unique<DscWhiteBalanceModel>();
    for (const SetupKitFile& f : SetupKitFiles()) {
        if (std::strcmp(f.name, "Awb.dat") != 0) continue;
        const std::string awb = f.contents();
        EXPECT_EQ(awb.size(), kWhiteBalanceModelBytes);
        std::memcpy(model->bytes, awb.data(), std::min(awb.size(), kWhiteBalanceModelBytes));
    }
    return model;
}

TEST(ColourScience, WhiteBalanceDataCarriesTheLocus) {
    const auto model = KitWhiteBalance();
    const AwbView view(*model);
    const struct { double kelvin; } cases[] = {{2856}, {4000}, {6504}, {9000}};
    for (const auto& c : cases) {
        const auto rgb = EstimatorRgb(PlanckianSpectrum(c.kelvin));
        const double b = rgb[2] / (rgb[0] + rgb[1] + rgb[2]);
        const double r = rgb[0] / (rgb[0] + rgb[1] + rgb[2]);
        EXPECT_NEAR(view.GrayLocus(BIndex(b)), r, 0.003) << c.kelvin;
        EXPECT_NEAR(view.GrayTemperature(b), c.kelvin, 0.02 * c.kelvin) << c.kelvin;
        for (int k = 0; k < kBands; ++k)
            EXPECT_EQ(view.Sensitivity(0, k), EstimatorSensitivities()[0][k]) << k;
    }
    // The skin locus and its temperatures: daylight skin at the no-vote temperature, as the
    // photo's white, warmer light lower in b.
    const auto daylightSkin = DaylightSkinRgb();
    const double sum = daylightSkin[0] + daylightSkin[1] + daylightSkin[2];
    const double b65 = daylightSkin[2] / sum;
    EXPECT_NEAR(view.SkinLocus(BIndex(b65)), daylightSkin[0] / sum, 0.003);
    EXPECT_NEAR(view.SkinTemperature(b65), kNoVoteKelvin, 60);
    EXPECT_LT(view.SkinTemperature(b65 - 0.05), kNoVoteKelvin);
    EXPECT_GE(view.SkinLikelihood(daylightSkin[0], daylightSkin[1], daylightSkin[2]), 240);
    EXPECT_EQ(view.SkinLikelihood(1, 1, 1), 0) << "gray is not skin";
}

// The estimator corrects a temperature it found by dividing by its response to a Planckian
// radiator at it: every gray the data's locus holds, read back through the data's temperature
// table, comes out neutral, and the photo's own white is left as it is. (A locus of daylight seen
// by the camera put that white at 6,504 K, which the estimator warmed by 28 codes in red and 33 in
// blue.)
TEST(ColourScience, EstimatorTakesEveryGrayOfTheLocusBackToNeutral) {
    const auto model = KitWhiteBalance();
    const AwbView view(*model);
    const struct {
        const char* name;
        std::array<double, 3> rgb;
    } cases[] = {
        {"2,100 K", EstimatorRgb(EstimatorRadiatorSpectrum(2100))},
        {"illuminant A", EstimatorRgb(EstimatorRadiatorSpectrum(2856))},
        {"4,000 K", EstimatorRgb(EstimatorRadiatorSpectrum(4000))},
        {"7,500 K", EstimatorRgb(EstimatorRadiatorSpectrum(7500))},
        {"10,000 K", EstimatorRgb(EstimatorRadiatorSpectrum(9990))},
        {"the photo's white", {1, 1, 1}},
    };
    for (const auto& c : cases) {
        const double sum = c.rgb[0] + c.rgb[1] + c.rgb[2];
        const double b = c.rgb[2] / sum;
        EXPECT_NEAR(view.GrayLocus(BIndex(b)), c.rgb[0] / sum, 0.002) << c.name;
        WbWorkRecord work = StartWorkRecord();
        work.grayTemperature[0] = work.skinTemperature[0] =
            static_cast<std::int16_t>(view.GrayTemperature(b));
        work.gainGreen[0] = work.gainRed[0] = 1.0;
        WbPassResult pass;
        std::int32_t status = 0;
        FinishIlluminantPass(view, work, 100, 0, pass, &status);
        // The correction's red and blue against green, in codes, and what neutral needs.
        const double red = -512 * std::log10(pass.redRatio[0]);
        const double blue = -512 * std::log10(pass.blueRatio[0]);
        EXPECT_NEAR(red, 512 * std::log10(c.rgb[0] / c.rgb[1]), 1.5) << c.name;
        EXPECT_NEAR(blue, 512 * std::log10(c.rgb[2] / c.rgb[1]), 1.5) << c.name;
    }
}

// A small, dim daylight scene of grays, skin and a few colours (linear camera R, G, B) as density
// codes under a cast that scales each channel; no channel reaches white under the casts below.
std::vector<std::uint16_t> CastScene(const std::array<double, 3>& cast, int width, int height) {
    const auto skin = DaylightSkinRgb();
    const double patches[][3] = {
        {0.34, 0.34, 0.34},
        {0.24, 0.24, 0.24},
        {0.16, 0.16, 0.16},
        {0.1, 0.1, 0.1},
        {0.28, 0.28, 0.28},
        {0.2, 0.2, 0.2},
        {0.4 * skin[0], 0.4 * skin[1], 0.4 * skin[2]},
        {0.28 * skin[0], 0.28 * skin[1], 0.28 * skin[2]},
        {0.032, 0.06, 0.02},
        {0.12, 0.18, 0.28},
        {0.16, 0.06, 0.032},
        {0.02, 0.04, 0.24},
    };
    const int columns = 4, rows = 3;
    std::vector<std::uint16_t> codes(3 * std::size_t(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double* patch = patches[(y * rows / height) * columns + x * columns / width];
            for (int c = 0; c < 3; ++c) {
                codes[3 * (std::size_t(y) * width + x) + c] =
                    std::uint16_t(std::lround(768 - 512 * std::log10(patch[c] * cast[c])));
            }
        }
    }
    return codes;
}

// The kit's estimator takes known casts off that scene, each the white of another light seen
// through the camera's daylight balance (or green x 1.15), and leaves the scene without one
// alone: the offsets it gives (codes, mean zero) against those that take the cast off exactly,
// of which it applies its full strength S0 in a frame not read as tungsten-lit. Measured: 98 % of
// S0 x illuminant A's cast, 93 % at 4,000 K, 100 % of D75's, 102 % of the green cast, and 1.5
// codes on the uncast scene.
TEST(KitWhiteBalance, TakesKnownCastsOffASceneOfGraysAndSkin) {
    const auto model = KitWhiteBalance();
    const double strength = AwbView(*model).Double(awb::fullStrength);
    auto white = [](const Spectrum& s) {
        const auto rgb = CameraRgb(s);
        return std::array<double, 3>{rgb[0] / rgb[1], 1.0, rgb[2] / rgb[1]};
    };
    const struct {
        const char* name;
        std::array<double, 3> cast;
    } cases[] = {
        {"illuminant A", white(PlanckianSpectrum(2856))},
        {"4,000 K", white(PlanckianSpectrum(4000))},
        {"D75", white(DaylightSpectrum(7504))},
        {"green x 1.15", {1.0, 1.15, 1.0}},
        {"none", {1.0, 1.0, 1.0}},
    };
    DscSceneResult scene{};
    scene.slot[dsc_slot::brightnessValue] = -9999;
    scene.slot[dsc_slot::meanLuma] = 60;
    const int width = 96, height = 64;
    for (const auto& c : cases) {
        std::vector<std::uint16_t> codes = CastScene(c.cast, width, height);
        const DscImageRgb16 image{codes.data(), width, height};
        double out[3] = {0, 0, 0};
        std::int32_t status = 0;
        DscEstimateWhiteBalance(image, scene, *model, FaceRectList{}, &out[0], &out[1], &out[2],
                                &status);
        double needed[3], mean = 0, largest = 0;
        for (int k = 0; k < 3; ++k)
            mean += (needed[k] = strength * 512 * std::log10(c.cast[k])) / 3;
        double along = 0, size = 0;
        for (int k = 0; k < 3; ++k) {
            needed[k] -= mean;
            largest = std::max(largest, std::abs(needed[k]));
            along += out[k] * needed[k];
            size += needed[k] * needed[k];
        }
        const double share = size > 0 ? along / size : 0;
        if (size > 0) {
            EXPECT_GE(share, 0.8) << c.name;
            EXPECT_LE(share, 1.1) << c.name;
        }
        // Beside the cast's own direction the correction is off by little: 5 % of the cast's
        // largest offset and 3 codes (0.006 density).
        for (int k = 0; k < 3; ++k)
            EXPECT_LE(std::abs(out[k] - share * needed[k]), 0.05 * largest + 3)
                << c.name << ", channel " << k;
    }
}

// The kit's radiator is the estimator's own (its second radiation constant 14,380 micrometre
// kelvin, not CIE's 14,388): through the estimator's own spectrum at each temperature the kit's
// sensitivities see its locus point, and at the no-vote temperature no cast at all.
TEST(ColourScience, EstimatorSeesNoCastAtItsNoVoteTemperature) {
    const auto s = EstimatorSensitivities();
    for (const double kelvin : {2000.0, 2856.0, kNoVoteKelvin, 7500.0, 10000.0}) {
        double own[31];
        PlanckSpectrum(kelvin, own);
        std::array<double, 3> rgb{};
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < kBands; ++k) rgb[2 - c] += s[c][k] * own[k];
        const double sum = rgb[0] + rgb[1] + rgb[2];
        const LocusPoint point = GrayLocus(kelvin, kelvin, 10).front();
        EXPECT_NEAR(rgb[0] / sum, point.r, 1e-12) << kelvin;
        EXPECT_NEAR(rgb[2] / sum, point.b, 1e-12) << kelvin;
        if (kelvin == kNoVoteKelvin) {
            EXPECT_NEAR(rgb[0] / rgb[1], 1.0, 1e-12);
            EXPECT_NEAR(rgb[2] / rgb[1], 1.0, 1e-12);
        }
    }
}

// The estimator reads a locus at trunc(1,000 b): each entry serves the samples from its
// thousandth to the next, so it holds the locus at their middle, as far from the r of the first
// of them as from the last (an entry at the first put every gray up to a whole step's rise off).
TEST(ColourScience, LocusEntriesHoldTheMiddleOfTheSamplesThatReadThem) {
    const auto model = KitWhiteBalance();
    const AwbView view(*model);
    const std::vector<LocusPoint> gray = GrayLocus(2000, 10000, 10);
    const std::vector<LocusPoint> skin = SkinLocus(2000, 10000, 10);
    for (const double b : {0.0501, 0.1509, 0.2, 0.3333, 0.4207}) {
        const double first = std::floor(b * 1000) / 1000;
        const double entry = view.GrayLocus(BIndex(b));
        EXPECT_NEAR(entry, LocusRAt(gray, first + 0.0005), 1e-12) << b;
        EXPECT_NEAR(entry - LocusRAt(gray, first), LocusRAt(gray, first + 0.001) - entry, 2e-5)
            << b;
    }
    for (const double b : {0.0204, 0.1726, 0.25}) {
        EXPECT_NEAR(view.SkinLocus(BIndex(b)), LocusRAt(skin, std::floor(b * 1000) / 1000 + 0.0005),
                    1e-12)
            << b;
    }
}

// The estimator lets a sample vote only at a locus temperature from 2,000 to 10,000 K. The skin
// table runs past the skin locus (to b 0.3366, the locus to about 0.29 at 10,000 K): there it holds
// no temperature that votes, while along the locus every entry does, up to its ends.
TEST(ColourScience, SkinTemperaturesVoteOnlyAlongTheSkinLocus) {
    const auto model = KitWhiteBalance();
    const AwbView view(*model);
    const std::vector<LocusPoint> skin = SkinLocus(2000, 10000, 10);
    const double low = skin.front().b, high = skin.back().b;
    ASSERT_LT(high, kSkinLocusHighB - 0.03);
    const struct {
        const char* name;
        double b;
        bool votes;
    } cases[] = {{"below the locus", low - 0.0015, false},
                 {"2,000 K end", low + 0.0002, true},
                 {"daylight", 0.17, true},
                 {"10,000 K end", high - 0.0002, true},
                 {"beyond the locus", high + 0.0015, false},
                 {"table's end", kSkinLocusHighB, false}};
    for (const auto& c : cases) {
        const double kelvin = view.SkinTemperature(c.b);
        EXPECT_EQ(kelvin >= 2000 && kelvin <= 10000, c.votes) << c.name << ": " << kelvin;
    }
}

TEST(ColourScience, SkinBoxesAreWarmerThanGrayAndTheLocusRunsWithTheLight) {
    const auto skin = DaylightSkinRgb();
    EXPECT_GT(skin[0], skin[1]);
    EXPECT_GT(skin[1], skin[2]);
    const std::vector<LocusPoint> locus = SkinLocus(2500, 10000, 10);
    for (size_t i = 1; i < locus.size(); ++i) {
        EXPECT_GT(locus[i].b, locus[i - 1].b) << locus[i].kelvin;
        EXPECT_LT(locus[i].r, locus[i - 1].r) << locus[i].kelvin;
    }
}

}  // namespace
}  // namespace qoro::colour
