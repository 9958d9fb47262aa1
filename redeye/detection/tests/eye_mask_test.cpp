/*
 * Checks how eye masks are made from scripted faces, both in pieces (fit matrices, brightening
 * curve, patch sizes, surface fits, red map, coordinate mapping) and as a whole through
 * iFace_FCOM_CreateMaskImage. MaskRun carries the whole runs: a test paints pupils on a
 * skin-coloured picture, Run builds a one-level pyramid and calls the entry point, and the test
 * reads the masks and reports. Painting has to come before Run, because the pyramid holds a copy
 * of the picture. The peak rule table is global state, switched for as long as a MaskRun lives.
 * The scripted eyes have scale 1, so their fitted patch is 13 x 13, from which the expected
 * positions and spreads follow.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "detection/iFcomEyeMask.h"
#include "detection/iFcomPeakRules.h"
#include "detection_test_support.h"
#include "support/detect_memory.h"

namespace irisweep {
namespace {

using testing::Picture;
using testing::Reports;
using testing::Rgb;

constexpr Rgb kFaceSkin{224, 172, 140};

// A soft red pupil: skin blended towards red with a Gaussian weight of spread sigma.
void SoftPupil(Picture& p, float cx, float cy, float sigma) {
    for (std::int32_t y = 0; y < p.height; ++y)
        for (std::int32_t x = 0; x < p.width; ++x) {
            const float d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            const float w = std::exp(-d2 / (2 * sigma * sigma));
            // Cuts the blend off at about 3.03 sigma (4.6 pixels for sigma 1.5), so pixels further
            // out keep the exact skin colour.
            if (w < 0.01f) continue;
            // Truncates to whole values. At the centre w is 1 and the pixel is exactly 230, 30,
            // 30; red hardly differs from the skin's 224, so the contrast lies in green and blue.
            const auto mix = [w](int skin, int red) {
                return std::uint8_t(skin + (red - skin) * w);
            };
            p.Set(x, y, {mix(kFaceSkin.r, 230), mix(kFaceSkin.g, 30), mix(kFaceSkin.b, 30)});
        }
}

// A frontal two-eyed face the default rules keep: eyes level with their expected points.
SFCOMFaceEye TwoEyedFace(float x0, float x1, float y, float score = 2.0f) {
    SFCOMFaceEye f{};
    // Holds the whole distance between the eyes. For eyes at 40 and 80 on row 40 it is 40, the box
    // spans 20 to 100 across and 20 to 80 down, and the scale is 30 / 40 / 2 = 0.375.
    const float half = (x1 - x0);
    f.left = x0 - half / 2;
    f.right = x1 + half / 2;
    f.top = y - half / 2;
    f.bottom = y + half;
    f.scale = 30 / (x1 - x0) / 2;
    f.score = 100;
    f.detected = 1;
    for (int s = 0; s < 2; ++s) {
        f.eyeScore[s] = score;
        f.eyeScale[s] = 1;
        f.eyePos[s] = {s ? x1 : x0, y};
        // The expected points equal the eye points, so a test that moves one without the other
        // makes the eye deviate from the face's geometry.
        f.expectedEyePos[s] = {s ? x1 : x0, y};
    }
    return f;
}

// The faces are scripted: the hand-set rules, which keep them, stand in for the learnt ones.
struct MaskRun {
    // Declared first, so it is built before the other members and destroyed after them: the
    // hand-set table is in force during Run and during both releases.
    testing::HandSetPeakRules rules;
    Picture picture;
    FcomImageSet set{};
    SFCOMEyeMaskList masks{};
    Reports reports;
    FCOMError result = 0;

    MaskRun(std::int32_t w, std::int32_t h) : picture(w, h, kFaceSkin) {}
    // Runs for failed and empty runs too, so both release calls also meet lists that were left
    // zeroed.
    ~MaskRun() {
        iFace_FCOM_ReleaseEyeMaskList(nullptr, &masks);
        iFace_FCOM_ReleaseImageSet(nullptr, &set);
    }
    // Call it once per object, since set and masks are assigned without releasing earlier
    // contents. The faces come by value because the list only borrows their storage, which has to
    // last until the call returns.
    FCOMError Run(std::vector<SFCOMFaceEye> faces) {
        set = testing::PyramidOf(picture, 1);
        FcomInstance instance = reports.Instance();
        const FcomImage source = picture.Planar();
        SFCOMFaceEyeList list{std::int32_t(faces.size()), faces.data()};
        result = iFace_FCOM_CreateMaskImage(&instance, &source, &set, &list, &masks);
        return result;
    }
};

TEST(EyeMaskTables, MatricesAndBrighteningCurveFollowTheirDefinitions) {
    // The three entries are those of an inverted least-squares system for 1, x, y, x^2, y^2 over a
    // 13 x 13 patch with x and y from -6 to 6. The sum of x^2 is 13 * 182 = 2366, which gives
    // entry [1][1]; entry [3][3] is 1 / (59150 - 33124) = 1 / 26026.
    EXPECT_NEAR(kPeakFitMatrices[0][0][0], 0.020979021f, 1e-8f);
    EXPECT_FLOAT_EQ(kPeakFitMatrices[0][1][1], 1.0f / 2366);
    EXPECT_NEAR(kPeakFitMatrices[0][3][3], 3.8423117e-05f, 1e-11f);
    const auto& t = BrighteningCurve();
    // The five points agree with 255 - (255 - v)^2 / 255 rounded to the nearest: for v = 64 that
    // is 255 - 143.06 = 111.94, so 112. Black and white stay fixed while the mid tones rise.
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[16], 31);
    EXPECT_EQ(t[64], 112);
    EXPECT_EQ(t[128], 192);
    EXPECT_EQ(t[255], 255);
    float copy[100];
    // The size is in bytes: 100 floats are 400 bytes, enough for four 5 x 5 matrices. Index 24 is
    // then the last entry of the first matrix.
    EXPECT_EQ(copyPeakFitMatrices(copy, sizeof(copy)), kFcomSuccess);
    EXPECT_EQ(copy[24], kPeakFitMatrices[0][4][4]);
    EXPECT_EQ(copyPeakFitMatrices(copy, 0), kFcomMaskInvalid);
    EXPECT_EQ(copyPeakFitMatrices(nullptr, 400), kFcomMaskInvalid);
}

// The rows fit k = 15 / scale lowered to an odd number, and n = k - 2m, the side left after a
// margin of m on both sides. Scale 0.25 gives 60, so k = 59, and with m = 4 n = 51. Odd sides
// leave a centre pixel. The level picks the fit matrix and stays within 0 to 3.
TEST(EyeMaskTables, PatchSizesFollowTheEyeScale) {
    struct Case {
        float scale;
        std::int32_t k, m, n, level;
    } cases[] = {
        {1.0f, 15, 1, 13, 0},     {0.5f, 29, 2, 25, 1},         {0.25f, 59, 4, 51, 2},
        {0.125f, 119, 7, 105, 3}, {1.0f / 32, 479, 30, 419, 3},  // beyond the table: matrix 3
        {2.0f, 7, 0, 7, 0},       {7.5f, 1, 0, 1, 0},
    };
    for (const Case& c : cases) {
        const EyePatchSize s = EyePatchSizeOf(c.scale);
        EXPECT_EQ(s.k, c.k) << c.scale;
        EXPECT_EQ(s.m, c.m) << c.scale;
        EXPECT_EQ(s.n, c.n) << c.scale;
        EXPECT_EQ(s.level, c.level) << c.scale;
    }
}

// The coefficients belong to 1, x, y, x^2 and y^2, so a peak needs both square terms negative. The
// concave case has its centre at -0.2 / (2 * -0.1) = 1 and sigmaX = sqrt(5) = 2.24. The refused
// ones have no peak in x, no peak at all, spreads of 31.6, spreads of 0.32, or 2.24 against 1.12,
// a ratio of 2.
TEST(EyeMaskTables, RefusedFitsFallBackToAnEighthOfThePatch) {
    struct Case {
        const char* name;
        float c[5];
        bool accepted;
    } cases[] = {
        {"concave", {0, 0.2f, -0.1f, -0.1f, -0.08f}, true},
        {"flat in x", {0, 0, 0, 0, -0.1f}, false},
        {"convex", {0, 0, 0, 0.1f, 0.1f}, false},
        {"both wide", {0, 0, 0, -0.0005f, -0.0005f}, false},
        {"both narrow", {0, 0, 0, -5, -5}, false},
        {"twice as wide", {0, 0, 0, -0.1f, -0.4f}, false},
    };
    for (const Case& c : cases) {
        // The patch side 13 matters only to the limits and the fallback, whose spread is 13 / 8 =
        // 1.625 with the centre at 0, 0.
        const PeakSpot s = surfaceToGaussian(c.c, 13);
        if (c.accepted) {
            EXPECT_FLOAT_EQ(s.sigmaX, std::sqrt(-1 / (2 * c.c[3]))) << c.name;
            EXPECT_FLOAT_EQ(s.x0, -c.c[1] / (2 * c.c[3])) << c.name;
        } else {
            EXPECT_FLOAT_EQ(s.sigmaX, 13.0f / 8) << c.name;
            EXPECT_FLOAT_EQ(s.sigmaY, 13.0f / 8) << c.name;
            EXPECT_EQ(s.x0, 0) << c.name;
            EXPECT_EQ(s.y0, 0) << c.name;
        }
    }
}

TEST(EyeMask, PatchOfMeanLuma128IsReadPlainAndOf127Brightened) {
    // A 3 x 3 red pupil on grey: grey 131 puts the 15 x 15 window's mean luma at 128, grey 130
    // at 127. The red map then holds the pupil's blue-to-red value of the plain or of the
    // brightened pixels.
    constexpr Rgb kPupil{230, 30, 30};
    const auto& t = BrighteningCurve();
    // Truncated like the map's integers: the plain pupil gives 255 - 200 * 30 / 230 = 228.9,
    // stored as 228.
    const auto blueToRed = [](int r, int b) { return std::int32_t(255 - 200.0f * b / r); };
    struct Case {
        std::uint8_t grey;
        std::int32_t meanLuma, pupil;
    } cases[] = {
        {131, 128, blueToRed(kPupil.r, kPupil.b)},
        {130, 127, blueToRed(t[kPupil.r], t[kPupil.b])},
    };
    for (const Case& c : cases) {
        Picture picture(40, 40, {c.grey, c.grey, c.grey});
        picture.Fill(19, 19, 22, 22, kPupil);
        std::int32_t lumaSum = 0;
        for (std::int32_t y = 13; y <= 27; ++y)
            for (std::int32_t x = 13; x <= 27; ++x) {
                const std::size_t at = std::size_t(y) * 40 + std::size_t(x);
                lumaSum += (76 * picture.planes[0][at] + 150 * picture.planes[1][at] +
                            29 * picture.planes[2][at]) >>
                           8;
            }
        // Confirms the setup before the map is judged. Grey 131 has luma 130 and the pupil 89, so
        // (216 * 130 + 9 * 89) / 225 = 128; grey 130 has luma 129 and gives 127.
        ASSERT_EQ(lumaSum / 225, c.meanLuma);
        mask::FaceCandidate face{};
        face.eyeX[0] = face.eyeY[0] = 20;
        face.eyeScale[0] = 1;  // k = 15, m = 1: a 13 x 13 map
        // Filled with -1 so that an entry left unwritten can't pass for the 0 expected in the
        // corner.
        std::vector<std::int32_t> map(13 * 13, -1);
        std::int32_t* out = map.data();
        const FcomImage level0 = picture.Planar();
        ASSERT_EQ(makeEyeRedMap(&level0, &face, 0, &out), kFcomSuccess);
        EXPECT_EQ(map[6 * 13 + 6], c.pupil) << c.meanLuma;
        // The corner is grey, for which the blue-to-red formula would give 55, yet the map holds 0
        // there.
        EXPECT_EQ(map[0], 0) << c.meanLuma;
    }
    // With equal pupil values the test couldn't tell the plain reading from the brightened one.
    EXPECT_NE(cases[0].pupil, cases[1].pupil);
}

TEST(EyeMask, EmptyFaceListGivesNoMasksAndNoFinalProgress) {
    MaskRun run(64, 64);
    EXPECT_EQ(run.Run({}), kFcomSuccess);
    EXPECT_EQ(run.masks.count, 0);
    EXPECT_EQ(run.masks.items, nullptr);
    ASSERT_EQ(run.reports.progress.size(), 1u);
    EXPECT_EQ(run.reports.progress[0].first, 0);
}

TEST(EyeMask, TwoEyedFaceGetsTwoMasksWithTheSameSpreadsOnItsPupils) {
    MaskRun run(120, 80);
    SoftPupil(run.picture, 40, 40, 1.5f);
    // The spreads differ on purpose, 1.5 against 2.0, so equal masks can only come from a step
    // that joins the two eyes' spreads.
    SoftPupil(run.picture, 80, 40, 2.0f);
    ASSERT_EQ(run.Run({TwoEyedFace(40, 80, 40)}), kFcomSuccess);
    ASSERT_EQ(run.masks.count, 1);
    const SFCOMEyeMask& m = run.masks.items[0];
    EXPECT_EQ(m.maskCenter[0][0], 40);
    EXPECT_EQ(m.maskCenter[1][0], 80);
    for (int e = 0; e < 2; ++e) {
        const FcomImage& image = m.maskImage[e];
        ASSERT_NE(image.data, nullptr);
        // The box holds left, top, right, bottom with the last pixel included, hence the + 1. The
        // same origin turns picture positions into mask indices below.
        EXPECT_EQ(image.width, m.maskBox[e][2] - m.maskBox[e][0] + 1);
        EXPECT_EQ(image.height, m.maskBox[e][3] - m.maskBox[e][1] + 1);
        // The centre pixel is the Gaussian's peak.
        const auto* px = static_cast<const std::uint8_t*>(image.data);
        EXPECT_EQ(px[std::size_t(m.maskCenter[e][1] - m.maskBox[e][1]) * std::size_t(image.width) +
                     std::size_t(m.maskCenter[e][0] - m.maskBox[e][0])],
                  255);
    }
    // Averaged spreads: both masks have the same shape.
    EXPECT_EQ(m.maskImage[0].width, m.maskImage[1].width);
    EXPECT_EQ(m.maskImage[0].height, m.maskImage[1].height);
    EXPECT_EQ(std::memcmp(m.maskImage[0].data, m.maskImage[1].data,
                          std::size_t(m.maskImage[0].width * m.maskImage[0].height)),
              0);
    EXPECT_EQ(run.reports.progress.back().first, 100);
}

TEST(EyeMask, OneEyedSideFaceGetsOneMaskAndTheOtherSlotStaysZero) {
    MaskRun run(120, 80);
    SoftPupil(run.picture, 40, 40, 1.5f);
    SFCOMFaceEye face = TwoEyedFace(40, 80, 40);
    face.eyeScore[1] = 0;
    face.eyePos[1] = {0, 0};
    // The eye is written to slot 0, so finding it in slot 1 shows that the slot follows the
    // profile and not the input order.
    face.profile = -90;  // the eye moves to slot 1
    face.detected = 0;
    ASSERT_EQ(run.Run({face}), kFcomSuccess);
    ASSERT_EQ(run.masks.count, 1);
    const SFCOMEyeMask& m = run.masks.items[0];
    EXPECT_EQ(m.profile, -90);
    EXPECT_EQ(m.maskCenter[1][0], 40);
    EXPECT_NE(m.maskImage[1].data, nullptr);
    const SFCOMEyeMask zero{};
    EXPECT_EQ(std::memcmp(&m.maskBox[0], &zero.maskBox[0], sizeof(m.maskBox[0])), 0);
    EXPECT_EQ(std::memcmp(&m.maskCenter[0], &zero.maskCenter[0], sizeof(m.maskCenter[0])), 0);
    EXPECT_EQ(std::memcmp(&m.maskImage[0], &zero.maskImage[0], sizeof(FcomImage)), 0);
}

TEST(EyeMask, APupilBesideTheEyePointMovesItOnlyBelowScore175AndNotBeyondAnEighth) {
    struct Case {
        float offset, score;
        std::int32_t x;
    } cases[] = {{1.3f, 1.5f, 41}, {1.3f, 1.75f, 40}, {3.0f, 1.5f, 40}};
    for (const Case& c : cases) {
        MaskRun run(120, 80);
        SoftPupil(run.picture, 40 + c.offset, 40, 1.5f);
        SoftPupil(run.picture, 80 + c.offset, 40, 1.5f);
        ASSERT_EQ(run.Run({TwoEyedFace(40, 80, 40, c.score)}), kFcomSuccess);
        ASSERT_EQ(run.masks.count, 1);
        EXPECT_EQ(run.masks.items[0].maskCenter[0][0], c.x) << c.offset << " " << c.score;
        EXPECT_EQ(run.masks.items[0].maskCenter[0][1], 40) << c.offset << " " << c.score;
    }
}

TEST(EyeMask, FlatPatchKeepsThePointWithAnEighthSpread) {
    MaskRun run(120, 80);
    // Score 1.5 lies below the limit at which points stay put, so it is the missing peak in the
    // plain skin, not the score, that keeps the point here.
    SFCOMFaceEye face = TwoEyedFace(40, 80, 40, 1.5f);
    face.eyePos[0] = {40.4f, 40};
    ASSERT_EQ(run.Run({face}), kFcomSuccess);
    ASSERT_EQ(run.masks.count, 1);
    const SFCOMEyeMask& m = run.masks.items[0];
    EXPECT_EQ(m.maskCenter[0][0], 40);
    // Spread 13 / 8: the mask reaches round(13 / 2) = 6 pixels where g > 0.008 allows.
    const double g6 = std::exp(-(6.0 / 1.625) * (6.0 / 1.625) / 2);
    // The reach here is 5: at 6 pixels the Gaussian is exp(-6.82), about 0.0011, and at 5 pixels
    // exp(-4.73), about 0.0088, just above the limit.
    EXPECT_EQ(m.maskBox[0][2] - m.maskCenter[0][0], g6 > 0.008 ? 6 : 5);
}

TEST(EyeMask, MaskAtTheImageEdgeIsClippedAndOverlapsKeepEarlierValues) {
    MaskRun run(60, 40);
    SFCOMFaceEye edge = TwoEyedFace(2, 40, 2);
    SFCOMFaceEye overlap = TwoEyedFace(44, 58, 30);
    overlap.eyePos[0] = {42, 3};  // three pixels from the first face's right eye
    overlap.eyePos[1] = {58, 30};
    overlap.expectedEyePos[0] = {42, 3};
    overlap.expectedEyePos[1] = {58, 30};
    overlap.score = 90;
    overlap.eyeScore[0] = 2.1f;  // another candidate than the first face's eye
    ASSERT_EQ(run.Run({edge, overlap}), kFcomSuccess);
    ASSERT_EQ(run.masks.count, 2);
    const SFCOMEyeMask& first = run.masks.items[0];
    EXPECT_EQ(first.maskBox[0][0], 0);
    EXPECT_EQ(first.maskBox[0][1], 0);
    // With the left edge cut to 0, the width is the right edge plus one, so the image shrinks with
    // its box instead of being padded.
    EXPECT_EQ(first.maskImage[0].width, first.maskBox[0][2] + 1);
    // The later mask's cut-out holds the earlier mask where its own Gaussian is too weak.
    const SFCOMEyeMask& second = run.masks.items[1];
    const FcomImage& later = second.maskImage[0];
    const auto* px = static_cast<const std::uint8_t*>(later.data);
    const std::int32_t x = 40 - second.maskBox[0][0], y = 2 - second.maskBox[0][1];
    // The position is the first face's right eye (40, 2) inside the second cut-out. It must not be
    // negative, because the casts to size_t below would turn it into a huge index.
    ASSERT_GE(x, 0);
    ASSERT_GE(y, 0);
    EXPECT_GT(px[std::size_t(y) * std::size_t(later.width) + std::size_t(x)], 0);
}

// Points are mapped by pixel centres: (99.5 + 0.5) / 0.5 - 0.5 = 199.5. Lengths are only divided,
// so spread 2 becomes 4, and the scale is multiplied. expectDistance starts at 0 and comes from
// the mapped points, 39.5 - 0.5 = 39. The empty closing node ends the list.
TEST(EyeMask, PositionsAreMappedToSourcePixels) {
    mask::FaceCandidate face{}, closing{};
    face.next = &closing;
    closing.prev = &face;
    face.centerX = 99.5f;
    face.eyeX[1] = 9.5f;
    face.scale = 0.5f;
    face.peakSpreadX[0] = 2;
    face.expectX[1] = 19.5f;
    ASSERT_EQ(scaleCandidatesToSource(0.5f, &face), kFcomSuccess);
    EXPECT_FLOAT_EQ(face.centerX, 199.5f);
    EXPECT_FLOAT_EQ(face.eyeX[1], 19.5f);
    EXPECT_FLOAT_EQ(face.scale, 0.25f);
    EXPECT_FLOAT_EQ(face.peakSpreadX[0], 4);
    EXPECT_FLOAT_EQ(face.expectDistance, 39);
    EXPECT_EQ(scaleCandidatesToSource(0, &face), kFcomMaskInvalid);
}

TEST(EyeMask, ArgumentsAreCheckedInOrderAndFailuresLeaveNothing) {
    MaskRun run(64, 64);
    run.set = testing::PyramidOf(run.picture, 1);
    FcomInstance instance = run.reports.Instance();
    std::vector<SFCOMFaceEye> faces{TwoEyedFace(20, 40, 30)};
    SFCOMFaceEyeList list{1, faces.data()};
    FcomImage source = run.picture.Planar();
    EXPECT_EQ(iFace_FCOM_CreateMaskImage(&instance, &source, &run.set, &list, nullptr),
              kFcomMaskInvalid);
    EXPECT_EQ(run.reports.LastMessage(), "[out_EyeMaskList] is NULL.");
    FcomImage bgr = source;
    // Only the description changes; data still points at the plane pointers, so this image is fit
    // only for a call that is refused.
    bgr.dataOrder = kFcomOrderBgr;
    bgr.stride = 3 * bgr.width;
    EXPECT_EQ(iFace_FCOM_CreateMaskImage(&instance, &bgr, &run.set, &list, &run.masks),
              kFcomMaskInvalid);
    EXPECT_EQ(run.reports.LastMessage(), "[in_SrcImage->dataOrder] is invalid.");
    EXPECT_EQ(iFace_FCOM_CreateMaskImage(&instance, &source, nullptr, &list, &run.masks),
              kFcomMaskInvalid);
    EXPECT_EQ(run.reports.LastMessage(), "[in_RGBImage] is NULL.");
    SFCOMFaceEyeList noItems{1, nullptr};
    EXPECT_EQ(iFace_FCOM_CreateMaskImage(&instance, &source, &run.set, &noItems, &run.masks),
              kFcomMaskInvalid);
    EXPECT_EQ(run.reports.LastMessage(), "[in_FaceEyeList->items] is NULL.");
    // Taken after the pyramid exists, so the count compared below covers only what the mask calls
    // leave behind.
    const long live = DetectLiveAllocations();
    for (int n = 1; n <= 12; ++n) {
        DetectFailAllocationAfter(n);
        const FCOMError error =
            iFace_FCOM_CreateMaskImage(&instance, &source, &run.set, &list, &run.masks);
        // Switched off before anything else runs, since a call that makes fewer than n allocations
        // would leave the failure armed for the release or the next round.
        DetectFailAllocationAfter(0);
        if (error == kFcomSuccess) {
            iFace_FCOM_ReleaseEyeMaskList(nullptr, &run.masks);
            continue;
        }
        EXPECT_EQ(error, kFcomMaskOutOfMemory) << n;
        EXPECT_EQ(run.masks.count, 0) << n;
        EXPECT_EQ(DetectLiveAllocations(), live) << n;
    }
    // The list is empty by now, either released or never filled, and releasing it again still
    // reports success.
    EXPECT_EQ(iFace_FCOM_ReleaseEyeMaskList(nullptr, &run.masks), kFcomSuccess);
}

}  // namespace
}  // namespace irisweep
