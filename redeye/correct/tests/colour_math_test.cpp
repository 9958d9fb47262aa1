/*
 * Checks the colour helpers against values worked out by hand: hue in the plane of colour
 * differences, the polar round trip, the luminance split, 3 x 3 products and point order. Each
 * test fills its own local arrays, so none depends on another.
 */
#include "correct/colour_math.h"

#include <gtest/gtest.h>

namespace irisweep {
namespace {

TEST(GetHue, FollowsTheAxesWithTheWrittenConstants) {
    struct Case {
        const char* name;
        double a, b, hue;
    };
    // a is R - Y and b is B - Y. Hues run from 0 towards a full turn, so (0, -1) gives 3 *
    // 1.570796325 = 4.712388975 instead of a negative angle, and a colourless input gives 0.
    const Case cases[] = {
        {"on the positive R - Y axis", 0, 0, 0},
        {"straight down", 0, -1, 4.712388975},
        {"on the negative R - Y axis", -1, 0, 3.14159265},
        {"straight up", 0, 2, 1.570796325},
        {"first quadrant", 1, 1, 0.7853981633974483},
        {"fourth quadrant", 1, -1, 6.2831853 - 0.7853981633974483},
        {"third quadrant", -1, -1, 3.14159265 + 0.7853981633974483},
    };
    for (const auto& c : cases) {
        const double ycc[3] = {50, c.a, c.b};
        EXPECT_DOUBLE_EQ(GetHue(ycc), c.hue) << c.name;
    }
}

TEST(PolarForm, ComesBackUpToRounding) {
    const double colours[][3] = {{120, 30, -40}, {10, -5, 7}, {200, -60, -1}, {0, 0, 0}};
    for (const auto& ycc : colours) {
        double polar[3], back[3];
        YccToPolar(ycc, polar);
        EXPECT_DOUBLE_EQ(polar[1], GetChroma(ycc));
        PolarToYcc(polar, back);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], ycc[i], 1e-6) << ycc[0] << " " << i;
    }
    // A hue below 0 is brought into range before the cosine and sine.
    const double polar[3] = {-kEyeHalfPi, 2, 9};
    double ycc[3];
    PolarToYcc(polar, ycc);
    EXPECT_NEAR(ycc[1], 0, 1e-7);  // the constants carry eight digits
    EXPECT_NEAR(ycc[2], -2, 1e-7);
    EXPECT_EQ(ycc[0], 9);
}

TEST(RgbToYcc, SplitsLuminanceAndColourDifferences) {
    const double rgb[3] = {100, 50, 20};
    double ycc[3];
    RgbToYcc(rgb, ycc);
    // 0.3 * 100 + 0.59 * 50 + 0.11 * 20 = 61.7.
    EXPECT_DOUBLE_EQ(ycc[0], 61.7);
    EXPECT_NEAR(ycc[1], 100 - 61.7, 1e-12);
    EXPECT_NEAR(ycc[2], 20 - 61.7, 1e-12);
}

TEST(MatrixProducts, MultiplyRowByColumn) {
    const double a[9] = {1, 2, 0, 0, 1, 0, 0, 0, 3};
    const double b[9] = {1, 0, 0, 4, 1, 0, 0, 0, 1};
    double ab[9], ba[9];
    MultiplyMatrix(a, b, ab);
    MultiplyMatrix(b, a, ba);
    // The 9 tells the operand orders apart: ab[0] = 1 * 1 + 2 * 4, while ba[4] = 4 * 2 + 1 * 1.
    const double expectAb[9] = {9, 2, 0, 4, 1, 0, 0, 0, 3};
    const double expectBa[9] = {1, 2, 0, 4, 9, 0, 0, 0, 3};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(ab[i], expectAb[i]) << i;
        EXPECT_EQ(ba[i], expectBa[i]) << i;
    }
    const double v[3] = {1, 2, 3};
    double out[3];
    TransformVector(a, v, out);
    // Row times column, 1 * 1 + 2 * 2; the transposed product would give 1.
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 9);
}

TEST(SetPoint, StoresTheSecondValueFirst) {
    std::int32_t point[2] = {};
    SetPoint(point, -3, 7);
    EXPECT_EQ(point[0], 7);
    EXPECT_EQ(point[1], -3);
}

}  // namespace
}  // namespace irisweep
