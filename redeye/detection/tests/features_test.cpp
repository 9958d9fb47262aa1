/*
 * The tests check the red-eye feature code on small painted pictures whose expected values can be
 * worked out by hand. A picture is turned by makeFeaturePlanes into four byte planes, which the
 * pixel, block and radial evaluators then read through small classifier tables built in the test.
 * The chroma and difference tables, the radial symmetry measure and the skin mask are also checked
 * directly. Feature images and masks own memory, so each one created has to go back through
 * releaseFcomImage.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "detection/iFcomDetectRedEye.h"
#include "detection_test_support.h"

namespace irisweep {
namespace {

using testing::Picture;
using testing::Rgb;

// The data of a feature image is an array of plane pointers, in the order luminance, red chroma,
// redness, blue chroma. Rows are packed, so the width serves as the stride.
std::uint8_t FeatureAt(const FcomImage& f, int plane, std::int32_t x, std::int32_t y) {
    return static_cast<std::uint8_t* const*>(f.data)[plane][std::size_t(y) * f.width + x];
}

TEST(FeaturePlanes, PixelValuesAndSkinTone) {
    struct Case {
        const char* name;
        Rgb colour;
        std::uint8_t y, redChroma, redness, blueChroma;
        std::int32_t skin;
    };
    // The chroma columns follow from the luminance. Pure red has y = 75, so its red difference is
    // 255 - 75 = 180, which ChromaRed maps to 255, and its blue difference is -75, which
    // ChromaBlue maps to 86.
    const Case cases[] = {
        {"pure red", {255, 0, 0}, 75, 255, 252, 86, 0},
        {"white", {255, 255, 255}, 254, 128, 78, 128, 0},
        {"black", {0, 0, 0}, 0, 128, 176, 128, 0},
        {"pure blue", {0, 0, 255}, 28, 109, 128, 255, 0},
        {"skin", testing::kSkin, 183, 157, 131, 104, 1},
    };
    Picture picture(5, 1, {0, 0, 0});
    for (std::int32_t i = 0; i < 5; ++i) picture.Set(i, 0, cases[i].colour);
    // Both memory layouts of the same picture must give identical planes.
    for (const bool interleaved : {false, true}) {
        const FcomImage rgb = interleaved ? picture.Interleaved() : picture.Planar();
        FcomImage features{};
        ASSERT_EQ(makeFeaturePlanes(&rgb, 0, &features), kFcomSuccess);
        EXPECT_EQ(features.colorCode, 6);
        EXPECT_EQ(features.channels, 4);
        for (std::int32_t i = 0; i < 5; ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(::testing::Message() << c.name << (interleaved ? " interleaved" : ""));
            EXPECT_EQ(FeatureAt(features, 0, i, 0), c.y);
            EXPECT_EQ(FeatureAt(features, 1, i, 0), c.redChroma);
            EXPECT_EQ(FeatureAt(features, 2, i, 0), c.redness);
            EXPECT_EQ(FeatureAt(features, 3, i, 0), c.blueChroma);
            EXPECT_EQ(isSkinTone(c.colour.r, c.colour.g, c.colour.b), c.skin);
        }
        releaseFcomImage(&features);
    }
    // A component above 255 gives a third answer, so the result must not be treated as a plain yes
    // or no.
    EXPECT_EQ(isSkinTone(256, 0, 0), 2);
}

// Truncation makes the tables symmetric around 128: 2 and -2 move one step to 129 and 127, and 180
// and -180 move 127 steps to 255 and 1. Rounding down would already turn -1 into 127. Larger
// differences are clamped to the byte range.
TEST(FeaturePlanes, ChromaTablesTruncateTowardZeroAndClamp) {
    const std::pair<std::int32_t, std::uint8_t> red[] = {
        {-1, 128}, {-2, 127}, {0, 128}, {2, 129}, {180, 255}, {-180, 1}, {255, 255}, {-256, 0}};
    for (const auto& [d, v] : red) EXPECT_EQ(ChromaRed(d), v) << d;
    const std::pair<std::int32_t, std::uint8_t> blue[] = {
        {-75, 86}, {-1, 128}, {255, 255}, {-256, 0}, {100, 184}};
    for (const auto& [d, v] : blue) EXPECT_EQ(ChromaBlue(d), v) << d;
}

// Zero and negative differences take codes 0 to 3, positive ones 4 to 7, with bands ending at
// magnitudes 8, 32 and 128 inclusive. A code fits in three bits, so a pair combined as 8 * first +
// second stays below 64, the table size per feature.
TEST(FeaturePlanes, DifferenceCodeBands) {
    const std::pair<std::int32_t, std::int32_t> cases[] = {
        {0, 0}, {-8, 0}, {-9, 1}, {-32, 1}, {-33, 2}, {-128, 2}, {-129, 3}, {-255, 3},
        {1, 4}, {8, 4},  {9, 5},  {32, 5},  {33, 6},  {128, 6},  {129, 7},  {255, 7}};
    for (const auto& [d, code] : cases) EXPECT_EQ(DifferenceCode(d), code) << d;
}

TEST(RadialSymmetry, FlatIsZeroAndADiscPeaksAtItsCentre) {
    const std::int32_t w = 21, h = 21;
    std::vector<std::uint8_t> plane(w * h, 20);
    std::uint8_t value = 99;
    ASSERT_EQ(calcRadialSymmetry(plane.data(), w, h, 10, 10, &value), kFcomSuccess);
    EXPECT_EQ(value, 0);
    // At a corner part of the neighbourhood lies outside the plane; this must still succeed and
    // give 0 on a flat picture.
    ASSERT_EQ(calcRadialSymmetry(plane.data(), w, h, 0, 20, &value), kFcomSuccess);
    EXPECT_EQ(value, 0);
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x)
            if ((x - 10) * (x - 10) + (y - 10) * (y - 10) <= 9) plane[y * w + x] = 200;
    ASSERT_EQ(calcRadialSymmetry(plane.data(), w, h, 10, 10, &value), kFcomSuccess);
    EXPECT_EQ(value, 254);
    // Two pixels off the centre the response drops to about half, so the measure tells the centre
    // from other points inside the disc.
    ASSERT_EQ(calcRadialSymmetry(plane.data(), w, h, 12, 10, &value), kFcomSuccess);
    EXPECT_NEAR(value, 130, 5);
    // With a width of 21 the last valid column is 20.
    EXPECT_EQ(calcRadialSymmetry(plane.data(), w, h, 21, 10, &value), kFcomRedEyeInvalid);
    EXPECT_EQ(calcRadialSymmetry(nullptr, w, h, 1, 1, &value), kFcomRedEyeInvalid);
    EXPECT_EQ(calcRadialSymmetry(plane.data(), w, h, 1, 1, nullptr), kFcomRedEyeInvalid);
}

// A feature image of one value a plane, the redness plane holding `redness`.
struct FlatFeatures {
    Picture picture{16, 16, {0, 0, 0}};
    FcomImage features{};
    explicit FlatFeatures(Rgb colour) {
        picture.Fill(0, 0, 16, 16, colour);
        const FcomImage rgb = picture.Planar();
        // An EXPECT is used because the ASSERT macros return from the function and cannot be used
        // in a constructor.
        EXPECT_EQ(makeFeaturePlanes(&rgb, 0, &features), kFcomSuccess);
    }
    // The planes are freed here, so evaluators can use the features just as long as this object
    // lives.
    ~FlatFeatures() { releaseFcomImage(&features); }
};

// A classifier with its own tables.
struct OwnClassifier {
    std::vector<std::int16_t> features, lut;
    BoostedClassifier classifier{};
    // A feature takes ten 16-bit values and a row of 64 table entries. The classifier keeps raw
    // pointers into both vectors, so tests may edit entries in place but must not resize the
    // vectors.
    OwnClassifier(std::size_t n, float normaliser) : features(n * 10, 0), lut(n * 64, 0) {
        classifier = {features.data(), lut.data(), std::uint16_t(n), 64, normaliser};
    }
};

TEST(Evaluators, RejectAtTheFirstFeatureBelowItsThreshold) {
    FlatFeatures red(testing::kPupilRed);  // redness 214: code 53 for kind 1
    OwnClassifier c(3, 4.0f);
    for (std::size_t f = 0; f < 3; ++f) testing::PutFeature(c.features, f, 1, 6, 6, 2, -10);
    // The value 214 is shifted right by two to get code 53, so this entry is the one each feature
    // looks up. The sums run -4, -8, -12 against a threshold of -10.
    for (std::size_t f = 0; f < 3; ++f) c.lut[f * 64 + 53] = -4;
    using Eval = FCOMError (*)(const BoostedClassifier*, const FcomImage*, std::int32_t,
                               std::int32_t, std::int32_t*, float*);
    const std::pair<const char*, Eval> evaluators[] = {{"pixel", evalPixelClassifier},
                                                       {"block", evalBlockClassifier}};
    for (const auto& [name, eval] : evaluators) {
        SCOPED_TRACE(name);
        std::int32_t result = 0;
        float score = 7;
        // -4, -8, -12: the third feature rejects.
        ASSERT_EQ(eval(&c.classifier, &red.features, 1, 1, &result, &score), kFcomSuccess);
        EXPECT_EQ(result, kClassifierRejected);
        // On rejection the pixel evaluator leaves the caller's score as it was, here 7, while the
        // block evaluator sets it to 0.
        EXPECT_EQ(score, std::string(name) == "pixel" ? 7.0f : 0.0f);
        // Thresholds are signed and read per feature: -12 passes at -12.
        c.features[2 * 10 + 8] = -12;
        ASSERT_EQ(eval(&c.classifier, &red.features, 1, 1, &result, &score), kFcomSuccess);
        EXPECT_EQ(result, kClassifierAccepted);
        // The accepted sum is divided by the normaliser: -12 / 4 = -3.
        EXPECT_EQ(score, -3.0f);
        // The first feature's threshold rejects before the others are read.
        c.features[8] = -3;
        c.features[1 * 10 + 0] = 9;  // an unknown kind that is never reached
        ASSERT_EQ(eval(&c.classifier, &red.features, 1, 1, &result, &score), kFcomSuccess);
        EXPECT_EQ(result, kClassifierRejected);
        // With the first threshold back at -10 the sum of -4 passes, so the second feature is now
        // read and its unknown kind becomes an error.
        c.features[8] = -10;
        EXPECT_EQ(eval(&c.classifier, &red.features, 1, 1, &result, &score), 0x1610005u);
        // Both changes are undone so that the second evaluator starts from the same tables.
        c.features[1 * 10 + 0] = 1;
        c.features[2 * 10 + 8] = -10;
    }
}

TEST(Evaluators, CodesByKind) {
    // Columns 0..7 at 200, from 8 on at 20: a vertical edge on every plane.
    Picture picture(16, 16, {20, 20, 20});
    picture.Fill(0, 0, 8, 16, {200, 200, 200});
    const FcomImage rgb = picture.Planar();
    FcomImage features{};
    ASSERT_EQ(makeFeaturePlanes(&rgb, 0, &features), kFcomSuccess);
    struct Case {
        const char* name;
        bool block;
        std::int16_t kind, x, y;
        std::int32_t code;
    };
    // Luminance: 199 left, 19 right.
    const Case cases[] = {
        {"pixel 0 across the edge", false, 0, 6, 4, 8 * 0 + 7},  // a(0,3) equal, a(3,0) far
        {"pixel 1 value", false, 1, 2, 2, 199 >> 2},
        {"pixel 2 steps", false, 2, 5, 2, 8 * 7 + 0},  // 199 - 19, then 19 - 19
        {"pixel 3 along the edge", false, 3, 2, 2, 0},
        {"block 0 across", true, 0, 8, 4, 8 * 0 + 7},  // Gv 0, Gh / 3 = 180
        {"block 1 mean", true, 1, 3, 3, 199 >> 2},
        {"block 2 steps", true, 2, 5, 3, 8 * 7 + 0},
        {"block 3 along", true, 3, 3, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnClassifier one(1, 1.0f);
        // The threshold is the lowest 16-bit value, so the feature cannot reject whatever it looks
        // up.
        testing::PutFeature(one.features, 0, c.kind, c.x, c.y, 0, -32768);
        // Just the expected code carries 1000 and the other entries are 0, so a score of 1000
        // proves which code was computed.
        one.lut[std::size_t(c.code)] = 1000;
        std::int32_t result = 0;
        float score = 0;
        const auto eval = c.block ? evalBlockClassifier : evalPixelClassifier;
        ASSERT_EQ(eval(&one.classifier, &features, 0, 0, &result, &score), kFcomSuccess);
        EXPECT_EQ(result, kClassifierAccepted);
        EXPECT_EQ(score, 1000.0f);
    }
    releaseFcomImage(&features);
}

TEST(Evaluators, RadialStageTakesKindZeroOnlyAndScoresBySum) {
    Picture picture(13, 13, testing::kSkin);
    picture.Disc(6, 6, 3, testing::kPupilRed);
    const FcomImage rgb = picture.Planar();
    FcomImage features{};
    ASSERT_EQ(makeFeaturePlanes(&rgb, 0, &features), kFcomSuccess);
    OwnClassifier radial(2, 2.0f);
    testing::PutFeature(radial.features, 0, 0, 3, 9, 2, 0);  // offsets are not read
    testing::PutFeature(radial.features, 1, 0, 0, 0, 2, 0);
    // The peak of 254 at the disc's centre shifts down to 63. Both features have to hit this entry
    // despite their different offsets, giving the sum of 10.
    for (std::size_t f = 0; f < 2; ++f) radial.lut[f * 64 + 63] = 5;
    std::int32_t result = 0;
    float score = 0;
    ASSERT_EQ(evalRadialClassifier(&radial.classifier, &features, 0, 0, &result, &score),
              kFcomSuccess);
    EXPECT_EQ(result, kClassifierAccepted);
    EXPECT_EQ(score, 5.0f);  // 10 / 2
    radial.features[0] = 1;
    EXPECT_EQ(evalRadialClassifier(&radial.classifier, &features, 0, 0, &result, &score),
              0x1610005u);
    radial.features[0] = 0;
    radial.features[7] = 4;  // no such plane
    EXPECT_EQ(evalRadialClassifier(&radial.classifier, &features, 0, 0, &result, &score),
              kFcomRedEyeInvalid);
    releaseFcomImage(&features);
}

TEST(SkinRegionMask, DilatesInsideAThreePixelBorder) {
    // Grey with one skin pixel at (6, 6) and one at the corner (0, 0).
    Picture picture(14, 12, testing::kGrey);
    picture.Set(6, 6, testing::kSkin);
    picture.Set(0, 0, testing::kSkin);
    const FcomImage rgb = picture.Planar();
    FcomImage mask{};
    // In a 14 x 12 picture the interior spans columns 3 to 10 and rows 3 to 8. An interior pixel
    // is set when skin lies within three columns and three rows of it; a border pixel depends on
    // its own colour alone.
    ASSERT_EQ(createSkinRegionMask(&rgb, &mask), kFcomSuccess);
    EXPECT_EQ(mask.colorCode, 7);
    const auto* m = static_cast<const std::uint8_t*>(mask.data);
    auto at = [&](int x, int y) { return m[y * 14 + x]; };
    EXPECT_EQ(at(3, 3), 255);  // within 3 of (6, 6): dilated, and of (0, 0) too
    EXPECT_EQ(at(9, 8), 255);
    EXPECT_EQ(at(10, 8), 0);   // x = 10 is the last interior column, 4 away
    EXPECT_EQ(at(0, 0), 255);  // the border keeps the undilated test
    EXPECT_EQ(at(1, 0), 0);
    EXPECT_EQ(at(6, 8), 255);
    EXPECT_EQ(at(6, 9), 0);  // a border row: the undilated test
    releaseFcomImage(&mask);
    // A shallow copy that shares the picture's samples; the channel count alone makes it invalid.
    FcomImage one = rgb;
    one.channels = 1;
    EXPECT_EQ(createSkinRegionMask(&one, &mask), kFcomRedEyeInvalid);
    // Pictures too small for an interior keep the plain test.
    Picture tiny(5, 9, testing::kSkin);
    const FcomImage small = tiny.Planar();
    ASSERT_EQ(createSkinRegionMask(&small, &mask), kFcomSuccess);
    // Index 44 is the last of the 5 * 9 pixels. With five columns, none is three away from both
    // sides, so no pixel is dilated.
    EXPECT_EQ(static_cast<std::uint8_t*>(mask.data)[44], 255);
    releaseFcomImage(&mask);
}

}  // namespace
}  // namespace irisweep
