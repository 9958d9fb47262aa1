/*
 * Checks the colour arithmetic against fixed numbers and the constant and generated tables against
 * the rules they must keep. The conversion functions write through output pointers, so one result
 * feeds the next step and then the way back, with tolerances that allow for rounded coefficients.
 * The table tests pair exact values at sample points with sweeps for order, range and smoothness,
 * which catch a bad entry between samples. The tests share no variables and can run in any order.
 */
#include "color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "table_samples.h"

namespace {

using namespace presetta;

TEST(ColorSpaces, WhitePointAndLab) {
    double x, y, z, l, a, b;
    SrgbToXyz(255, 255, 255, &x, &y, &z);
    EXPECT_NEAR(x, 0.9505, 1e-9);
    EXPECT_NEAR(y, 1.0, 1e-9);
    EXPECT_NEAR(z, 1.089, 1e-9);
    // Lab has to divide by the same white that the matrix yields for 255, 255, 255; with another
    // white, a and b would leave 0.
    XyzToLab(x, y, z, &l, &a, &b);
    EXPECT_NEAR(l, 100.0, 1e-9);
    EXPECT_NEAR(a, 0.0, 1e-9);
    EXPECT_NEAR(b, 0.0, 1e-9);
}

// sRGB -> XYZ -> Lab -> XYZ -> sRGB comes back within one level over the whole cube (the
// coefficients of the two matrices are rounded to four places, so exact inverses they are not).
TEST(ColorSpaces, RoundTripWithinOneLevel) {
    int worst = 0;
    // A step of 5 reaches 255 as well as 0 (51 * 5), which gives 52 levels a channel and 140,608
    // colours.
    for (int r = 0; r < 256; r += 5)
        for (int g = 0; g < 256; g += 5)
            for (int b = 0; b < 256; b += 5) {
                double x, y, z, l, aa, bb;
                SrgbToXyz(r, g, b, &x, &y, &z);
                XyzToLab(x, y, z, &l, &aa, &bb);
                LabToXyz(l, aa, bb, &x, &y, &z);
                int r2, g2, b2;
                XyzToSrgb(x, y, z, &r2, &g2, &b2);
                worst = std::max({worst, std::abs(r2 - r), std::abs(g2 - g), std::abs(b2 - b)});
            }
    EXPECT_LE(worst, 1);
}

TEST(ColorSpaces, OutOfGamutLevelsAreClamped) {
    int r, g, b;
    XyzToSrgb(0.0, 0.0, 2.0, &r, &g, &b);  // far beyond blue
    EXPECT_EQ(b, 255);
    EXPECT_EQ(r, 0);
    XyzToSrgb(-1.0, -1.0, -1.0, &r, &g, &b);
    EXPECT_EQ(r + g + b, 0);
}

TEST(ColorSpaces, DarkLabBranch) {
    double x, y, z, l, a, b;
    XyzToLab(0.005, 0.005, 0.005, &l, &a, &b);
    EXPECT_NEAR(l, 903.29 * 0.005, 1e-9);
    LabToXyz(l, a, b, &x, &y, &z);
    EXPECT_NEAR(y, 0.005, 1e-9);
    EXPECT_NEAR(x, 0.005, 1e-6);
}

TEST(YCbCrForms, IntegerAndFloatingFormsDiffer) {
    struct Case {
        int r, g, b, y, cb, cr;
    } cases[] = {
        {255, 255, 255, 255, 0, 0},
        {0, 0, 255, 29, 127, -21},
        {255, 0, 0, 76, -44, 127},
        {10, 20, 30, 18, 6, -6},  // arithmetic shifts round towards minus infinity
    };
    // Pure blue shows the integer form rounding down: Cb 127.5 becomes 127 and Cr -20.7 becomes
    // -21.
    for (const Case& c : cases) {
        const YCbCrInt v = ToYCbCrInt(c.r, c.g, c.b);
        EXPECT_EQ(v.y, c.y) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(v.cb, c.cb) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(v.cr, c.cr) << c.r << "," << c.g << "," << c.b;
    }
    const YCbCrF f = ToYCbCr(0, 0, 255);
    EXPECT_NEAR(f.y, 29.07, 1e-4);
    EXPECT_NEAR(f.cb, 127.5, 1e-4);
    double r, g, b;
    FromYCbCr(f.y, f.cb, f.cr, &r, &g, &b);
    EXPECT_NEAR(r, 0.0, 0.05);
    EXPECT_NEAR(g, 0.0, 0.05);
    EXPECT_NEAR(b, 255.0, 0.05);
}

TEST(LightTables, LinearAndEncode) {
    const float* lin = LinearTable();
    EXPECT_FLOAT_EQ(lin[4], 0.003486f);
    EXPECT_FLOAT_EQ(lin[0], 0.0f);
    EXPECT_FLOAT_EQ(lin[255], 1.0f);
    for (int v = 1; v < 256; ++v) ASSERT_GT(lin[v], lin[v - 1]) << v;
    const uint8_t* enc = EncodeTable();
    EXPECT_EQ(enc[0], 0);
    EXPECT_EQ(enc[1023], 255);
    // Linear then encoded comes back to the level above the dark part, where the two
    // transfers' thresholds differ.
    for (int v = 32; v < 256; ++v) EXPECT_NEAR(enc[static_cast<int>(lin[v] * 1023.0f)], v, 2) << v;
}

TEST(ConstantTables, LevelDensityAndZones) {
    EXPECT_EQ(kLevelDensity[0], 2230);
    EXPECT_EQ(kLevelDensity[255], 100);
    for (int i = 1; i < 256; ++i) ASSERT_LT(kLevelDensity[i], kLevelDensity[i - 1]) << i;
    int count[4] = {};
    for (const auto& row : kZoneMap)
        for (uint8_t z : row) ++count[z];
    EXPECT_EQ(count[0] + count[1] + count[2] + count[3], 32 * 23);
    EXPECT_EQ(kZoneMap[10][15], 3);
    EXPECT_EQ(kZoneMap[0][0], 0);
    EXPECT_EQ(kZoneMap[3][12], 2);
}

TEST(GeneratedTables, DensityCurvesHoldEverySample) {
    using presetta_tables::kCurveInputs, presetta_tables::kCurveSamples;
    // Curve s belongs to step s - 7. Input 0 has no sample of its own, hence the index k + 1 and
    // the separate check at 0.
    for (int s = 0; s < 15; ++s) {
        EXPECT_EQ(kDensityCurves[s][0], 0) << s;
        for (int k = 0; k < 10; ++k)
            EXPECT_EQ(kDensityCurves[s][kCurveInputs[k + 1]], kCurveSamples[s][k])
                << "step " << s - 7;
        for (int v = 1; v < 256; ++v)
            ASSERT_GE(kDensityCurves[s][v], kDensityCurves[s][v - 1]) << s << " at " << v;
        if (s > 0) {  // a higher step never darkens
            for (int v = 0; v < 256; ++v)
                ASSERT_GE(kDensityCurves[s][v], kDensityCurves[s - 1][v]) << s << " at " << v;
        }
    }
    for (int v = 0; v < 256; ++v) ASSERT_EQ(kDensityCurves[7][v], v);
}

TEST(GeneratedTables, GamutLimitHoldsEverySampleAndStaysPositive) {
    using presetta_tables::kGamutLumas, presetta_tables::kGamutSamples;
    // The row index is luma - 1, so row 0 holds luma 1; the column is the hue in degrees, sampled
    // every 45.
    for (int l = 0; l < 3; ++l)
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(kGamutLimit[kGamutLumas[l] - 1][45 * k], kGamutSamples[l][k])
                << kGamutLumas[l] << " at " << 45 * k;
    int jumps = 0;
    for (int y = 0; y < 255; ++y)
        for (int h = 0; h < 360; ++h) {
            ASSERT_GE(kGamutLimit[y][h], 1) << y + 1 << " at " << h;
            // Smooth along the hue: neighbouring degrees differ by an eighth at most (the
            // cube's edges bend the boundary, they do not break it).
            const int here = kGamutLimit[y][h], next = kGamutLimit[y][(h + 1) % 360];
            // A limit of 80 may change by 10 to the next degree; below 32 the allowance stays at
            // 3, because an eighth would be too tight for small integers.
            jumps += std::abs(here - next) > std::max(3, std::max(here, next) / 8);
        }
    EXPECT_EQ(jumps, 0);
    for (int h = 0; h < 360; ++h) {
        EXPECT_LE(kGamutLimit[0][h], 2) << h;
        EXPECT_LE(kGamutLimit[254][h], 2) << h;
    }
}

}  // namespace
