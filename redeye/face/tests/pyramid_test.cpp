/*
 * Tests the pieces that build an image pyramid: the level count's logarithm, the 2 x 2 halving,
 * the bilinear resampling, the resize that combines the two, and the filling of a whole pyramid.
 * HalvePlane is checked first against hand-worked means and then serves as the reference for the
 * resize and pyramid tests. Scales are in units of 1024, so 512 is a half.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "face/face_pyramid.h"

namespace irisweep {
namespace {

TEST(MyLog2, HalvingsBeforeFallingBelowTwo) {
    struct Case {
        std::uint32_t n;
        std::int32_t expected;
    };
    // The result is the logarithm rounded down: 200 goes 100, 50, 25, 12, 6, 3, 1, which is 7
    // halvings.
    const Case cases[] = {{1, 0}, {2, 1}, {3, 1}, {200, 7}, {256, 8}, {0xFFFFFFFFu, 31}};
    for (const Case& c : cases) EXPECT_EQ(my_log2(c.n), c.expected) << c.n;
    testing::internal::CaptureStderr();
    EXPECT_EQ(my_log2(0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error in my_log2: invalid input value.\n");
}

TEST(HalvePlane, TwoByTwoMeansOddEdgesDroppedHeightOneLeftAlone) {
    std::vector<std::uint8_t> plane = {1, 2, 3, 4, 5, 10, 20, 30, 40, 50, 7, 7, 7, 7, 7};
    std::vector<std::uint8_t> out(4, 99);
    HalvePlane(plane.data(), 5, 3, out.data());
    // The means round down, 33 >> 2 = 8 and 77 >> 2 = 19. The 99s left standing show that neither
    // the fifth column nor the third row produced output.
    EXPECT_EQ(out,
              (std::vector<std::uint8_t>{(1 + 2 + 10 + 20) >> 2, (3 + 4 + 30 + 40) >> 2, 99, 99}));
    HalvePlane(plane.data(), 5, 1, out.data());
    // One row makes no pair, so nothing is written and the 8 from the call before remains.
    EXPECT_EQ(out[0], 8);
}

std::vector<std::uint8_t> Ramp(int w, int h) {
    std::vector<std::uint8_t> p(w * h);
    // 251 is prime, so the first 251 samples all differ, and a sample taken from the wrong place
    // shows in planes of this size.
    for (int i = 0; i < w * h; ++i) p[i] = static_cast<std::uint8_t>((i * 37) % 251);
    return p;
}

TEST(AffineSingleNoRotBilinear, ScaleOneCopiesAndLimitsAreRefused) {
    const auto source = Ramp(9, 7);
    std::vector<std::uint8_t> out(9 * 7, 0);
    ASSERT_EQ(AffineSingleNoRot_Bilinear(source.data(), 9, 7, 1024, 9, 7, out.data()), 0);
    EXPECT_EQ(out, source);

    testing::internal::CaptureStderr();
    // The output buffer holds only 63 bytes, so the width has to be refused before anything is
    // written.
    EXPECT_EQ(AffineSingleNoRot_Bilinear(source.data(), 9, 7, 1024, 4097, 1, out.data()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error in AffineSingleNoRot_Bilinear: too large.\n");
    // A 1 x 1 output rules out size as the reason: scale 0 and scales above 1024 are refused
    // themselves.
    EXPECT_EQ(AffineSingleNoRot_Bilinear(source.data(), 9, 7, 0, 1, 1, out.data()), 1);
    EXPECT_EQ(AffineSingleNoRot_Bilinear(source.data(), 9, 7, 1025, 1, 1, out.data()), 1);
}

TEST(ResizeForPyramid, HalfScaleHalvesFirstThenResamplesAtOne) {
    const auto source = Ramp(16, 12);
    std::vector<std::uint8_t> halved(8 * 6), viaResize(8 * 6), temporary(8 * 6);
    HalvePlane(source.data(), 16, 12, halved.data());
    ASSERT_EQ(
        ResizeForPyramid(source.data(), 16, 12, 512, 8, 6, viaResize.data(), temporary.data()), 0);
    EXPECT_EQ(viaResize, halved);
    // A quarter halves twice.
    std::vector<std::uint8_t> quarter(4 * 3), twice(4 * 3);
    HalvePlane(halved.data(), 8, 6, twice.data());
    // The temporary plane needs room for the first halving, 8 x 6, although the result is only 4 x
    // 3.
    ASSERT_EQ(ResizeForPyramid(source.data(), 16, 12, 256, 4, 3, quarter.data(), temporary.data()),
              0);
    EXPECT_EQ(quarter, twice);

    testing::internal::CaptureStderr();
    EXPECT_EQ(ResizeForPyramid(source.data(), 16, 12, 512, 8, 6, viaResize.data(), nullptr), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid temporal buffer.\n");
    EXPECT_EQ(ResizeForPyramid(source.data(), 16, 12, 0, 8, 6, viaResize.data(), temporary.data()),
              1);
}

TEST(HalveLevelPyramid, FillsEachLevelFromTheOneBefore) {
    std::vector<std::uint8_t> l0 = Ramp(8, 8), l1(16), l2(4), expected1(16), expected2(4);
    LevelPyramid pyramid{};
    // The records only point at the vectors' samples, and their sizes must be set beforehand; only
    // level 0 has content.
    pyramid.level[0] = {l0.data(), 8, 8, 1024};
    pyramid.level[1] = {l1.data(), 4, 4, 512};
    pyramid.level[2] = {l2.data(), 2, 2, 256};
    pyramid.count = 3;
    HalveLevelPyramid(&pyramid);
    HalvePlane(l0.data(), 8, 8, expected1.data());
    // Level 2 is expected from the halved level 1, so its means are rounded down twice.
    HalvePlane(expected1.data(), 4, 4, expected2.data());
    EXPECT_EQ(l1, expected1);
    EXPECT_EQ(l2, expected2);
}

}  // namespace
}  // namespace irisweep
