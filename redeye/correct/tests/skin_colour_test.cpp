#include "correct/skin_colour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include "correct/colour_math.h"
#include "correct/eye_planners.h"

namespace irisweep {
namespace {

using Hist = std::int32_t[3][256];

// A width x height photograph of one colour, interleaved or planar.
struct Photo {
    std::int32_t width, height;
    std::vector<std::uint8_t> bytes;
    std::uint8_t* planes[3] = {};
    CorrectImageInfo info{};

    Photo(std::int32_t w, std::int32_t h, std::array<std::uint8_t, 3> rgb, std::int32_t planar = 0,
          std::int32_t blueFirst = 0)
        : width(w), height(h), bytes(3 * static_cast<std::size_t>(w) * h) {
        const std::size_t n = static_cast<std::size_t>(w) * h;
        for (std::size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) {
                const std::uint8_t v = rgb[blueFirst ? 2 - c : c];
                if (planar)
                    bytes[c * n + i] = v;
                else
                    bytes[3 * i + c] = v;
            }
        for (int c = 0; c < 3; ++c) planes[c] = bytes.data() + c * n;
        info = {planar ? static_cast<void*>(planes) : bytes.data(), w, h, w, planar, blueFirst};
    }
};

TEST(BuildWindowHistogram, LeavesOutTheBottomRowAndTheRightColumn) {
    struct Case {
        const char* name;
        std::int32_t planar, blueFirst, top, left, bottom, right, expected;
    } cases[] = {
        {"bottom equal to top", 0, 0, 4, 2, 4, 9, 0},
        {"right equal to left", 0, 0, 1, 5, 8, 5, 0},
        {"7 x 5 by inclusive corners", 0, 0, 2, 3, 6, 9, 6 * 4},
        {"the whole photo by exclusive ends", 0, 0, 0, 0, 10, 12, 120},
        {"planar counts per sample, divided by 3", 1, 0, 2, 3, 6, 9, 6 * 4},
        {"blue first", 0, 1, 2, 3, 6, 9, 6 * 4},
        {"planar and blue first", 1, 1, 2, 3, 6, 9, 6 * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Photo photo(12, 10, {200, 120, 40}, c.planar, c.blueFirst);
        Hist hist;
        std::memset(hist, 0x55, sizeof(hist));
        std::int32_t count = -1;
        EXPECT_EQ(BuildWindowHistogram(&photo.info, PackCorner(c.top, c.left),
                                       PackCorner(c.bottom, c.right), hist, &count),
                  0);
        EXPECT_EQ(count, c.expected);
        // Red lands in R, blue in B, whatever the byte order (planar: plane order).
        const bool planarBlue = c.planar && c.blueFirst;
        EXPECT_EQ(hist[kEyeRed][planarBlue ? 40 : 200], c.expected);
        EXPECT_EQ(hist[kEyeGreen][120], c.expected);
        EXPECT_EQ(hist[kEyeBlue][planarBlue ? 200 : 40], c.expected);
        std::int64_t total = 0;
        for (auto& channel : hist)
            for (std::int32_t v : channel) total += v;
        EXPECT_EQ(total, 3 * c.expected);
    }
}

TEST(GetAllSkinInfo, DarkPointIsTheFirstBinPastOnePercent) {
    Hist hist = {};
    // 1,000 pixels: t = 10. Bin 5 holds 10 (not more than t), bin 6 takes the count past it.
    for (int c = 0; c < 3; ++c) {
        hist[c][5] = 10;
        hist[c][6] = 1;
        hist[c][200] = 989;
    }
    SkinInfo info{};
    EXPECT_EQ(GetAllSkinInfo(hist, 1000, &info), 0);
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(info.dark[c], EyeToneCurves[c][6]);
        const std::int64_t sum =
            10 * EyeToneCurves[c][5] + EyeToneCurves[c][6] + 989 * EyeToneCurves[c][200];
        EXPECT_EQ(info.mean[c], static_cast<double>(sum / 1000));
    }
}

TEST(GetAllSkinInfo, EmptyHistogramGivesMeans128AndKeepsTheDarks) {
    Hist hist = {};
    SkinInfo info{{7, 8, 9}, {0, 0, 0}};
    GetAllSkinInfo(hist, 0, &info);
    EXPECT_EQ(info.dark[0], 7);
    EXPECT_EQ(info.dark[1], 8);
    EXPECT_EQ(info.dark[2], 9);
    for (double m : info.mean) EXPECT_EQ(m, 128.0);
}

TEST(GetEyeSkinInfo, OnlyLowersTheDarksAndLeavesTheMeans) {
    Hist hist = {};
    for (int c = 0; c < 3; ++c) hist[c][100] = 50;
    const double low = EyeToneCurves[kEyeGreen][100] - 1;
    SkinInfo info{{255, low, 255}, {11, 12, 13}};
    GetEyeSkinInfo(hist, 50, &info);
    EXPECT_EQ(info.dark[kEyeRed], EyeToneCurves[kEyeRed][100]);
    EXPECT_EQ(info.dark[kEyeGreen], low);  // already lower: kept
    EXPECT_EQ(info.dark[kEyeBlue], EyeToneCurves[kEyeBlue][100]);
    EXPECT_EQ(info.mean[0], 11);
    EXPECT_EQ(info.mean[1], 12);
    EXPECT_EQ(info.mean[2], 13);
}

// The gains the matrix applies to the pupil's luminance and colour differences.
std::array<double, 3> Gains(const EyeEditRecord& edit) {
    double rgb[3], after[3], before[3];
    TransformVector(edit.matrix, edit.eyeColor, rgb);
    RgbToYcc(rgb, after);
    RgbToYcc(edit.eyeColor, before);
    return {after[0] / before[0], after[1] / before[1], after[2] / before[2]};
}

struct Adjusted {
    EyeEditRecord edit{};
    double ycc[3] = {};
    Adjusted(SceneCharInfo scene, SkinInfo skin, std::array<double, 3> eye, int margin = 0) {
        std::memcpy(edit.eyeColor, eye.data(), sizeof(edit.eyeColor));
        EXPECT_EQ(ColorAdjust(&scene, &skin, ycc, &edit, margin), 0);
    }
};

TEST(ColorAdjust, EyeOfTheSkinMeanKeepsItsLuminanceAndATenthOfItsColour) {
    const SkinInfo skin{{20, 20, 20}, {200, 150, 130}};
    const SceneCharInfo scene{{10, 10, 10}, {230, 140, 100}};  // stronger colour than the skin
    Adjusted a(scene, skin, {200, 150, 130});
    const auto g = Gains(a.edit);
    EXPECT_NEAR(g[0], 1.0, 1e-9);
    EXPECT_NEAR(g[1], 0.1, 1e-6);
    EXPECT_NEAR(g[2], 0.1, 1e-6);
    double e[3];
    RgbToYcc(a.edit.eyeColor, e);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(a.ycc[i], e[i]);
}

TEST(ColorAdjust, ColourPointingAwayFromTheSkinHueGetsNoGain) {
    const SkinInfo skin{{20, 20, 20}, {200, 150, 130}};  // R - Y > 0, B - Y < 0
    const SceneCharInfo scene{{10, 10, 10}, {230, 140, 100}};
    Adjusted a(scene, skin, {100, 150, 200});  // R - Y < 0, B - Y > 0
    const auto g = Gains(a.edit);
    EXPECT_NEAR(g[0], 1.0, 1e-9);
    EXPECT_NEAR(g[1], 0.0, 1e-9);
    EXPECT_NEAR(g[2], 0.0, 1e-9);
}

TEST(ColorAdjust, OffsetLimits) {
    struct Case {
        const char* name;
        double sceneMean, sceneDark, skinDark, eye;
        int margin;
        double expected;
    } cases[] = {
        {"eye below both darks", 150, 60, 50, 40, 0, 0.0},
        {"eye below both darks, margin 2", 150, 60, 50, 40, 2, 5.0},
        {"scene luminance exactly 100 caps at 35", 100, 0, 0, 200, 0, 35.0},
        {"scene luminance below 100 caps at 51", 99, 0, 0, 200, 0, 51.0},
        {"down to the brighter dark point", 150, 20, 60, 80, 0, 20.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double sm = c.sceneMean, sd = c.sceneDark, kd = c.skinDark, e = c.eye;
        Adjusted a({{sd, sd, sd}, {sm, sm, sm}}, {{kd, kd, kd}, {120, 100, 90}}, {e, e, e},
                   c.margin);
        EXPECT_NEAR(a.edit.offset, c.expected, 1e-9);
    }
}

TEST(GetBothDensBalance, BothPupilsEndAtTheDarkerLuminance) {
    EyeEditRecord pair[2] = {};
    const double ycc[2][3] = {{100, 0, 0}, {80, 0, 0}};
    pair[0].offset = 30;  // ends at 70
    pair[1].offset = 20;  // ends at 60
    GetBothDensBalance(pair, ycc);
    EXPECT_EQ(pair[0].offset, 40);
    EXPECT_EQ(pair[1].offset, 20);
    // Already balanced: unchanged.
    GetBothDensBalance(pair, ycc);
    EXPECT_EQ(pair[0].offset, 40);
    EXPECT_EQ(pair[1].offset, 20);
}

// Trims a plan masking a one-row window of `pixels` at a weight of 200, the skin's mean colour
// that of pixel `skinAt`, the pupil box at column `pupil`; checks that `cleared` pixels are
// cleared, the rest left as `expected` says, and the plan's count follows.
void ExpectTrimmed(std::vector<std::uint8_t> pixels, std::int32_t skinAt, std::int32_t pupil,
                   std::int32_t goldFlag, const std::vector<std::uint8_t>& expected,
                   std::int32_t cleared) {
    const std::int32_t n = std::int32_t(pixels.size() / 3);
    const EyeImage window{pixels.data(), n, 1, 3 * n, 0, 0};
    SkinInfo skin{};
    for (int c = 0; c < 3; ++c) skin.mean[c] = EyeToneCurves[c][pixels[3 * skinAt + c]];
    std::vector<std::uint8_t> mask(std::size_t(n), 200);
    EyeEditRecord edit{};
    edit.mask = EyePlane{mask.data(), n, 1};
    edit.maskCount = n;
    edit.goldFlag = goldFlag;
    EXPECT_EQ(LeaveSkinOutOfMask(&skin, &window, EyeWindow{0, pupil, 0, pupil}, &edit), cleared);
    EXPECT_EQ(mask, expected);
    EXPECT_EQ(edit.maskCount, n - cleared);
}

// One trim of such a window: the pupil box's column, the plan's gold flag, the mask expected
// and how many pixels are cleared.
struct TrimCase {
    const char* name;
    std::int32_t pupil;
    std::int32_t goldFlag;
    std::vector<std::uint8_t> mask;
    std::int32_t cleared;
};
void ExpectTrimmedCases(const std::vector<std::uint8_t>& pixels, std::int32_t skinAt,
                        std::span<const TrimCase> cases) {
    for (const TrimCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectTrimmed(pixels, skinAt, c.pupil, c.goldFlag, c.mask, c.cleared);
    }
}

TEST(LeaveSkinOutOfMask, ARedPupilsPlanKeepsThePixelsWellRedderThanTheSkinAndTheirRim) {
    // A window of a warmly lit lid pixel (redder than the skin, but not a quarter of the way to
    // the pupil), a grey one, a red pupil pixel, a pale gold one, a skin pixel and a pale one.
    const std::vector<std::uint8_t> pixels = {139, 62,  38, 128, 128, 128, 200, 30,  30,
                                              140, 120, 95, 200, 150, 130, 150, 150, 150};
    const TrimCase cases[] = {
        {"a red pupil: its own pixel at full weight, the two beside it its rim at their weight",
         2,
         0,
         {0, 200, 255, 200, 0, 0},
         3},
        {"a red pupil's gold plan stays", 2, 1, {200, 200, 200, 200, 200, 200}, 0},
        {"a pale gold pupil stays", 3, 0, {200, 200, 200, 200, 200, 200}, 0},
        {"a pupil of skin colour stays", 4, 0, {200, 200, 200, 200, 200, 200}, 0},
    };
    ExpectTrimmedCases(pixels, 4, cases);
}

TEST(LeaveSkinOutOfMask, APupilLittleRedderThanWarmSkinIsRedWhenItIsLessYellow) {
    // A dull red pupil pixel scoring only a little redder than the warm skin beside it (a
    // small flash pupil in a warmly lit face), the skin pixel and two grey ones: the pupil is
    // less yellow than the skin, so it is red, not pale gold.
    ExpectTrimmed({180, 80, 70, 215, 140, 115, 128, 128, 128, 128, 128, 128}, 1, 0, 0,
                  {255, 200, 0, 0}, 2);
}

TEST(LeaveSkinOutOfMask, WhatIsKeptStaysWithinThePupilsDisc) {
    // A 15 x 15 window of skin with a red pupil of radius 2.5 at its centre and a red spot of
    // the lid in its corner, as red as the pupil: the spot passes the cut, but lies outside the
    // disc of what is kept. The pupil keeps the full weight, the pixels beside it their own.
    constexpr std::int32_t n = 15, c = 7;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> expected;
    const auto inPupil = [&](std::int32_t x, std::int32_t y) {
        return std::hypot(x - c, y - c) <= 2.5;
    };
    for (std::int32_t y = 0; y < n; ++y)
        for (std::int32_t x = 0; x < n; ++x) {
            const bool red = inPupil(x, y) || (x == 0 && y == 0);
            const std::uint8_t skin[3] = {200, 150, 130}, pupil[3] = {200, 30, 30};
            pixels.insert(pixels.end(), red ? pupil : skin, (red ? pupil : skin) + 3);
            bool beside = false;
            for (std::int32_t dy = -1; dy <= 1; ++dy)
                for (std::int32_t dx = -1; dx <= 1; ++dx)
                    beside = beside || inPupil(x + dx, y + dy);
            expected.push_back(inPupil(x, y) ? 255 : beside ? 200 : 0);
        }
    const EyeImage window{pixels.data(), n, n, 3 * n, 0, 0};
    SkinInfo skin{};
    for (int k = 0; k < 3; ++k) skin.mean[k] = EyeToneCurves[k][pixels[3 + k]];
    std::vector<std::uint8_t> mask(std::size_t(n * n), 200);
    EyeEditRecord edit{};
    edit.mask = EyePlane{mask.data(), n, n};
    edit.maskCount = n * n;
    const std::int32_t kept = std::int32_t(std::count(expected.begin(), expected.end(), 255)) +
                              std::int32_t(std::count(expected.begin(), expected.end(), 200));
    EXPECT_EQ(LeaveSkinOutOfMask(&skin, &window, EyeWindow{c - 1, c - 1, c + 1, c + 1}, &edit),
              n * n - kept);
    EXPECT_EQ(mask, expected);
    EXPECT_EQ(edit.maskCount, kept);
}

TEST(LeaveSkinOutOfMask, AGoldPupilsPlanKeepsOnlyThePixelsWellYellowerThanTheSkin) {
    // A window of a bright gold pupil pixel, a brown iris pixel beside it (the pupil's rim), a
    // skin pixel and a warmly lit lid pixel: neither the lid nor the iris is a third of the way
    // from the skin's yellow to the pupil's. Whether the gold judgement took the plan for gold
    // or not, the pupil is told by its yellow.
    const std::vector<std::uint8_t> pixels = {240, 190, 90,  90,  60,  40,
                                              200, 150, 130, 210, 160, 128};
    for (const std::int32_t goldFlag : {1, 0}) {
        SCOPED_TRACE(goldFlag ? "a gold plan" : "a plan not judged gold");
        ExpectTrimmed(pixels, 2, 0, goldFlag, {255, 200, 0, 0}, 2);
    }
}

TEST(LeaveSkinOutOfMask, AGoldPlanIsTrimmedInWarmSkinAndClearedWhereItsPupilIsNoYellower) {
    // A window of a gold pupil pixel only a little yellower than the warm skin (less than the
    // lead that makes any plan's pupil clearly gold), a brown iris pixel beside it, the skin, a
    // lit skin pixel a little yellower than the skin, and a grey pixel.
    const std::vector<std::uint8_t> pixels = {225, 175, 118, 90,  60,  40,  215, 150,
                                              110, 220, 160, 110, 150, 150, 150};
    const TrimCase cases[] = {
        {"a gold plan keeps its pupil and rim; the lit skin stays below the cut, however little "
         "the pupil leads the skin",
         0,
         1,
         {255, 200, 0, 0, 0},
         3},
        {"a plan not judged gold of a pupil not clearly yellower stays",
         0,
         0,
         {200, 200, 200, 200, 200},
         0},
        {"a gold plan of a pupil whose middle would not pass the cut stays",
         3,
         1,
         {200, 200, 200, 200, 200},
         0},
        {"a gold plan of a pupil no yellower than the skin holds no pupil and is cleared",
         1,
         1,
         {0, 0, 0, 0, 0},
         5},
    };
    ExpectTrimmedCases(pixels, 2, cases);
}

TEST(ReplanTrimmedColour, ATrimmedRedPlanTakesThePupilItKeepsToTheTarget) {
    // Two deep red pupil pixels and two skin pixels: the plan's colour was measured over all
    // four (the pupil as extracted, with the lid), then its mask trimmed to the pupil.
    std::vector<std::uint8_t> pixels = {200, 20, 25, 200, 20, 25, 215, 150, 110, 215, 150, 110};
    const EyeImage window{pixels.data(), 4, 1, 12, 0, 0};
    double tone[4][3];
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c) tone[i][c] = EyeToneCurves[c][pixels[3 * i + c]];
    const SkinInfo skin{{60, 30, 20}, {tone[2][0], tone[2][1], tone[2][2]}};
    const SceneCharInfo scene{{40, 40, 40}, {220, 120, 80}};
    std::vector<std::uint8_t> mask = {255, 200, 0, 0};
    EyeEditRecord stale{};
    stale.mask = EyePlane{mask.data(), 4, 1};
    for (int c = 0; c < 3; ++c)
        stale.eyeColor[c] = (tone[0][c] + tone[1][c] + tone[2][c] + tone[3][c]) / 4;
    double ycc[3];
    ColorAdjust(&scene, &skin, ycc, &stale, 0);

    const auto chroma = [](const double rgb[3]) {
        double d[3];
        RgbToYcc(rgb, d);
        return std::hypot(d[1], d[2]);
    };
    // What a plan's matrix leaves of the pupil's chroma.
    const auto chromaOfPupil = [&](const EyeEditRecord& e) {
        double out[3];
        TransformVector(e.matrix, tone[0], out);
        return chroma(out);
    };
    // The target's chroma: a tenth of the weakest of the pupil's, the scene's and the skin's.
    const double target = std::min({chroma(tone[0]), chroma(scene.mean), chroma(skin.mean)}) / 10;

    EyeEditRecord replanned = stale;
    EXPECT_EQ(ReplanTrimmedColour(&scene, &skin, &window, ycc, &replanned, 0), 0);
    for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(replanned.eyeColor[c], tone[0][c]);
    EXPECT_NEAR(chromaOfPupil(replanned), target, 1e-6);
    // Planned on the paler mean, the transform keeps more of the pupil's red than the target.
    EXPECT_GT(chromaOfPupil(stale), 1.1 * target);

    // A gold plan's colour is measured on its repainted pupil: it is left as it is.
    EyeEditRecord gold = stale;
    gold.goldFlag = 1;
    EXPECT_EQ(ReplanTrimmedColour(&scene, &skin, &window, ycc, &gold, 0), 0);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(gold.eyeColor[c], stale.eyeColor[c]);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(gold.matrix[k], stale.matrix[k]);
}

}  // namespace
}  // namespace irisweep
