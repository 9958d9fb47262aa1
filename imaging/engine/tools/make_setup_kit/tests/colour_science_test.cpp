// The colour science of the camera white-balance data: the committed tables reproduce the
// chromaticities the CIE publishes for its illuminants, daylight is the camera's white, and the
// gray locus runs from warm to cool as the white-balance data's tables expect.
#include "colour_science.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "setup_kit.h"
#include "whitebalance/awb_model.h"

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
    const std::vector<LocusPoint> locus = GrayLocus(2500, 10000, 10);
    ASSERT_EQ(locus.size(), 751u);
    for (size_t i = 1; i < locus.size(); ++i) {
        EXPECT_GT(locus[i].b, locus[i - 1].b) << locus[i].kelvin;
        EXPECT_LT(locus[i].r, locus[i - 1].r) << locus[i].kelvin;
        EXPECT_LT(locus[i].b - locus[i - 1].b, 0.002) << locus[i].kelvin;
    }
    // Daylight is neutral: r = b = 1/3 at 6,504 K, and the temperature is found back from b.
    const double b65 = 1.0 / 3;
    EXPECT_NEAR(LocusRAt(locus, b65), 1.0 / 3, 1e-3);
    EXPECT_NEAR(LocusKelvinAt(locus, b65), 6504, 30);
    EXPECT_EQ(LocusKelvinAt(locus, 0.0), 2500);
    EXPECT_EQ(LocusKelvinAt(locus, 0.9), 10000);
}

TEST(ColourScience, WhiteBalanceDataCarriesTheLocus) {
    const std::string awb = [] {
        for (const SetupKitFile& f : SetupKitFiles())
            if (std::strcmp(f.name, "Awb.dat") == 0) return f.contents();
        return std::string();
    }();
    ASSERT_EQ(awb.size(), kWhiteBalanceModelBytes);
    auto model = std::make_unique<DscWhiteBalanceModel>();
    std::memcpy(model->bytes, awb.data(), awb.size());
    const AwbView view(*model);
    const std::vector<LocusPoint> locus = GrayLocus(2500, 10000, 10);
    const struct { double kelvin; } cases[] = {{2856}, {4000}, {6504}, {9000}};
    for (const auto& c : cases) {
        const auto rgb = CameraRgb(LocusIlluminant(c.kelvin));
        const double b = rgb[2] / (rgb[0] + rgb[1] + rgb[2]);
        const double r = rgb[0] / (rgb[0] + rgb[1] + rgb[2]);
        EXPECT_NEAR(view.GrayLocus(BIndex(b)), r, 0.003) << c.kelvin;
        EXPECT_NEAR(view.GrayTemperature(b), c.kelvin, 0.02 * c.kelvin) << c.kelvin;
        for (int k = 0; k < kBands; ++k)
            EXPECT_EQ(view.Sensitivity(0, k), EstimatorSensitivities()[0][k]) << k;
    }
    // The skin locus and its temperatures: skin in daylight at 6,504 K, warmer light lower in b.
    const std::vector<LocusPoint> skin = SkinLocus(2500, 10000, 10);
    const auto daylightSkin = DaylightSkinRgb();
    const double sum = daylightSkin[0] + daylightSkin[1] + daylightSkin[2];
    const double b65 = daylightSkin[2] / sum;
    EXPECT_NEAR(view.SkinLocus(BIndex(b65)), daylightSkin[0] / sum, 0.003);
    EXPECT_NEAR(view.SkinTemperature(b65), 6504, 60);
    EXPECT_LT(view.SkinTemperature(b65 - 0.05), kNoVoteKelvin);
    EXPECT_GE(view.SkinLikelihood(daylightSkin[0], daylightSkin[1], daylightSkin[2]), 240);
    EXPECT_EQ(view.SkinLikelihood(1, 1, 1), 0) << "gray is not skin";
}

TEST(ColourScience, EstimatorSeesNoCastAtItsNoVoteTemperature) {
    const auto s = EstimatorSensitivities();
    const Spectrum reference = PlanckianSpectrum(kNoVoteKelvin);
    for (int c = 0; c < 3; ++c) {
        double response = 0;
        for (int k = 0; k < kBands; ++k) response += s[c][k] * reference[k];
        EXPECT_NEAR(response, 1.0, 1e-12) << c;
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
