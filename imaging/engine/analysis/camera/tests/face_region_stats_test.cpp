#include "camera/face_region_stats.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "camera/analysis_image.h"
#include "density_frame.h"
#include "kernel/ops/kernel_memory.h"

namespace qoro {
namespace {

using FaceFrame = test_frames::DensityFrame;

FaceRectList Faces(std::initializer_list<FaceRect> list) {
    FaceRectList faces{};
    for (const FaceRect& f : list) faces.entry[faces.count++] = f;
    return faces;
}

struct Stats {
    std::int32_t code = -1;
    DscSceneResult result{};
    std::int32_t operator[](int slot) const { return result.slot[slot]; }
};

Stats RunFaceStats(FaceFrame& frame, const FaceRectList& faces) {
    Stats s;
    for (auto& v : s.result.slot) v = 7777;
    const DscExifInfo exif{};
    s.code = DscFaceRegionStats(frame.View(), exif, faces, &s.result);
    return s;
}

TEST(DensityByte, TruncatesHundredthsAndLimitsThem) {
    const struct {
        unsigned code;
        int byte;
    } cases[] = {{0, 0},     {768, 0},    {773, 0},    {774, 1},    {1023, 49},
                 {1024, 50}, {2073, 254}, {2074, 255}, {4095, 255}, {65535, 255}};
    for (const auto& c : cases) EXPECT_EQ(DensityByte(c.code), c.byte) << c.code;
}

TEST(DensityToLuminancePlane, TablesMeetTheirAnchors) {
    EXPECT_EQ(LuminanceLinearCode(768), 1792);  // density 0: transmittance 1
    EXPECT_EQ(LuminanceLinearCode(2304), 769);  // density 3: where the straight line starts
    EXPECT_EQ(LuminanceLinearCode(4095), 762);  // the line keeps falling past the zero code
    EXPECT_EQ(LuminanceLinearCode(0), 4095);    // density -1.5 is past the top
    EXPECT_EQ(LuminanceDensityByte(1792), 0);
    EXPECT_EQ(LuminanceDensityByte(1024), 60);  // t = 0.25
    EXPECT_EQ(LuminanceDensityByte(769), 255);  // t below 0.001: the straight line, clamped
    EXPECT_EQ(LuminanceDensityByte(0), 255);
    // A grey pixel's plane byte is the density byte of its linear code; the mix weighs G most.
    std::vector<std::uint16_t> px = {768, 768, 768, 1280, 1280, 1280, 768, 2304, 768};
    std::uint8_t plane[3] = {};
    DensityToLuminancePlane({px.data(), 3, 1}, plane);
    EXPECT_EQ(plane[0], 0);
    EXPECT_EQ(plane[1], 100);
    EXPECT_EQ(plane[2], LuminanceDensityByte((3 * 1792 + 6 * 769 + 1792) / 10));
}

TEST(CameraAnalysisImage, ReducesOnlyPastOneHundredNinety) {
    const struct {
        int width, height;
        bool reduced;
        int step, outWidth, outHeight, offsetX, offsetY;
    } cases[] = {
        {190, 190, false, 1, 190, 190, 0, 0}, {191, 100, true, 1, 190, 100, 0, 0},
        {250, 100, true, 1, 190, 100, 30, 0}, {380, 190, true, 2, 190, 95, 0, 0},
        {1000, 3, true, 5, 190, 1, 25, 0},
    };
    for (const auto& c : cases) {
        FaceFrame frame(c.width, c.height, 100, 100, 100);
        frame.Grey(c.width - 1, 0, c.width, c.height, 20);  // the last column
        CameraAnalysisImage a;
        ASSERT_TRUE(a.BuildPlane(frame.View()));
        ASSERT_TRUE(a.BuildImage(frame.View()));
        EXPECT_EQ(a.reduced, c.reduced) << c.width;
        EXPECT_EQ(a.step, c.step) << c.width;
        EXPECT_EQ(a.width, c.outWidth) << c.width;
        EXPECT_EQ(a.height, c.outHeight) << c.width;
        EXPECT_EQ(a.offsetX, c.offsetX) << c.width;
        EXPECT_EQ(a.offsetY, c.offsetY) << c.width;
        // Block means of a grey ground stay on it, also for blocks cut at the image's edge.
        EXPECT_EQ(a.rgb[0], 100) << c.width;
        EXPECT_EQ(a.plane[0], 100) << c.width;
        // The last input column: kept as it is at 190, dropped by 191 with step 1 and offset
        // 0, averaged with its neighbour at step 2.
        const int last = a.rgb[(a.width - 1) * 3];
        EXPECT_EQ(last, c.width == 190 ? 20 : (c.width == 380 ? 60 : 100)) << c.width;
    }
}

// At step 1 every block holds one pixel, whose bytes come from a table of the block mean's own
// values below code 4,096 and from the mean's expression above.
TEST(ReduceToAnalysisImage, OnePixelBlocksGiveTheHundredthsOfTheirCodes) {
    const struct {
        std::uint16_t code;
        int byte;
    } cases[] = {{0, 0},      {768, 0},    {773, 0},    {774, 1},    {1000, 45},  {1280, 100},
                 {2073, 254}, {2074, 255}, {4095, 255}, {4096, 255}, {65535, 255}};
    constexpr int kWidth = 191;  // one past the analysis side: reduced at step 1
    std::vector<std::uint16_t> pixels(kWidth * 3, 768);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        pixels[3 * i] = cases[i].code;
        pixels[3 * i + 1] = cases[i].code;
        pixels[3 * i + 2] = 1280;
    }
    std::vector<std::uint8_t> rgb(kWidth * 3);
    std::int32_t width = kWidth, height = 1, step = 0, offsetX = 0, offsetY = 0;
    ReduceToAnalysisImage({pixels.data(), kWidth, 1}, rgb.data(), &width, &height, &step, &offsetX,
                          &offsetY);
    ASSERT_EQ(step, 1);
    ASSERT_EQ(offsetX, 0);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(rgb[3 * i], cases[i].byte) << cases[i].code;
        EXPECT_EQ(rgb[3 * i + 1], cases[i].byte) << cases[i].code;
        EXPECT_EQ(rgb[3 * i + 2], 100) << cases[i].code;
    }
}

TEST(FaceLevel, IsTheWeightInHundredsRoundedAndLimited) {
    const struct {
        int weight, level;
    } cases[] = {{-5, 1},  {1, 1},     {149, 1},   {150, 2},    {249, 2},
                 {250, 3}, {1149, 11}, {1150, 12}, {90000, 12}, {2147483647, 12}};
    for (const auto& c : cases) EXPECT_EQ(FaceLevel(c.weight), c.level) << c.weight;
}

// A sample's byte and wide bin come from tables below code 4,096 and from their expressions at
// and above it: the channels' means follow from the codes alike on both sides.
TEST(GlobalDensityStats, ChannelMeansFollowFromTheCodesBelowAndPastTheTables) {
    const struct {
        std::uint16_t code;
        int mean, wideMean;
    } cases[] = {{0, 0, -150},     {2000, 240, 240},  {4095, 255, 600},
                 {4096, 255, 600}, {30000, 255, 600}, {65535, 255, 600}};
    for (const auto& c : cases) {
        std::vector<std::uint16_t> pixels(3 * 4, c.code);
        const std::vector<std::uint8_t> plane(4, 0);
        std::array<std::int32_t, kSceneSlots> slots{};
        GlobalDensityStats(pixels.data(), plane.data(), 4, slots);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(slots[dsc_slot::meanRed + ch], c.mean) << c.code;
            EXPECT_EQ(slots[dsc_slot::wideMeans + ch], c.wideMean) << c.code;
        }
    }
}

TEST(GlobalDensityStats, SmallImagesHaveZeroThresholds) {
    // 10 x 10 pixels: 3 N / 1,000 = 0, so every walk stops at its first bin.
    FaceFrame frame(10, 10, 100, 100, 100);
    std::vector<std::uint8_t> plane(100);
    DensityToLuminancePlane(frame.View(), plane.data());
    std::array<std::int32_t, kSceneSlots> slots{};
    GlobalDensityStats(frame.pixels.data(), plane.data(), 100, slots);
    for (int s : {304, 305, 306, 307}) EXPECT_EQ(slots[s], -150) << s;
    for (int s : {309, 310, 311}) EXPECT_EQ(slots[s], 600) << s;
    for (int s : {190, 191, 192}) EXPECT_EQ(slots[s], 0) << s;
    for (int s : {240, 241, 242, 243}) EXPECT_EQ(slots[s], 255) << s;
    // N / 100 = 1 and 3 N / 100 = 3 do reach real bins.
    EXPECT_EQ(slots[308], 100);
    EXPECT_EQ(slots[203], 100);
    for (int s : {313, 314, 315, 316}) EXPECT_EQ(slots[s], 100) << s;
    for (int s : {39, 40, 41, 206}) EXPECT_EQ(slots[s], 100) << s;
    for (int s : {300, 301, 302, 303}) EXPECT_EQ(slots[s], 100) << s;
}

TEST(GlobalDensityStats, AWalkStopsAtTheBinThatReachesItsThreshold) {
    // 1,000 pixels, 3 of them at red density 10 and one clipped: T1 = 3.
    FaceFrame frame(40, 25, 100, 100, 100);
    frame.Fill(0, 0, 3, 1, 10, 100, 100);
    frame.Fill(3, 0, 4, 1, 100, 0, 100);
    std::vector<std::uint8_t> plane(1000);
    DensityToLuminancePlane(frame.View(), plane.data());
    std::array<std::int32_t, kSceneSlots> slots{};
    GlobalDensityStats(frame.pixels.data(), plane.data(), 1000, slots);
    EXPECT_EQ(slots[304], 10);
    EXPECT_EQ(slots[305], 100);  // one clipped pixel does not reach 3
    EXPECT_EQ(slots[307], 10);
    EXPECT_EQ(slots[190], 10);
    EXPECT_EQ(slots[183], 1);  // green at density 0 counts as a clipped highlight
    EXPECT_EQ(slots[182], 0);
}

// A uniform frame has no face and no neutral region (the search finds a flat grid).
TEST(DscFaceRegionStats, WithoutFacesAndNeutralRegionsSlotsFallBack) {
    FaceFrame frame(30, 20, 100, 100, 100);
    frame.Fill(0, 0, 30, 20, 90, 100, 120);
    const Stats s = RunFaceStats(frame, Faces({}));
    ASSERT_EQ(s.code, 0);
    EXPECT_EQ(s[39], 90);
    EXPECT_EQ(s[40], 100);
    EXPECT_EQ(s[41], 120);
    const int y = s[206];
    const struct {
        int slot, value;
    } expected[] = {
        {26, 0},   {16, 256},   {213, 256}, {214, 256}, {215, 256}, {220, -1},  {17, -1},
        {216, -1}, {217, -1},   {218, -1},  {221, -1},  {210, 90},  {211, 100}, {212, 120},
        {19, y},   {219, 1000}, {20, y},    {18, y},    {21, y},    {22, y},    {23, y},
        {24, -1},  {25, -1},    {222, 0},   {223, 0},   {224, 0},   {229, 0},   {234, 0},
        {225, 90}, {226, 100},  {227, 120}, {228, y},   {230, 90},  {231, 100}, {232, 120},
        {233, y},  {291, 0},    {292, 0},   {293, 0},   {294, 0},   {295, 0},   {0, 0},
        {399, 0},
    };
    for (const auto& e : expected) EXPECT_EQ(s[e.slot], e.value) << "slot " << e.slot;
    EXPECT_EQ(s.result.slot[400], 7777);
}

TEST(DscFaceRegionStats, AveragesTheNeutralRegionsItFinds) {
    // A bright grey 8 x 8 patch on a coloured ground: the search marks it bright near-neutral.
    FaceFrame frame(40, 40, 60, 120, 30);
    frame.Grey(16, 16, 24, 24, 5);
    std::vector<std::uint8_t> plane(1600);
    DensityToLuminancePlane(frame.View(), plane.data());
    const int patchY = plane[20 * 40 + 20];
    const int groundY = plane[0];
    const Stats s = RunFaceStats(frame, Faces({}));
    ASSERT_EQ(s.code, 0);
    EXPECT_EQ(s[17], patchY);
    for (int slot : {216, 217, 218}) EXPECT_EQ(s[slot], 5) << slot;
    EXPECT_EQ(s[221], 64 * 1000 / 1600);
    EXPECT_EQ(s[16], 256);  // no dark region
    EXPECT_EQ(s[220], -1);
    // The plain pixels alone make the face-weighted means.
    EXPECT_EQ(s[210], 60);
    EXPECT_EQ(s[211], 120);
    EXPECT_EQ(s[212], 30);
    EXPECT_EQ(s[19], groundY);
    EXPECT_EQ(s[219], 1536 * 1000 / 1600);
}

// Two grey faces on a grey ground of density 1.00, worked by hand. Face A (score 450, level
// 5): box 3..7 x 3..7 with rows of 40, 60, 80 and two of 100. Face B (score 100, level 1): box
// 13..15 x 13..15 all 60. Grey pixels have a luminance byte equal to their density byte here.
TEST(DscFaceRegionStats, TwoFacesGiveTheirDensityStatistics) {
    const struct {
        const char* name;
        int width, height;
        int faceDensity;  // slot 294
        int r2;           // slot 295
    } cases[] = {
        {"r2 at least 10", 20, 20, 50, 25},  // set 2
        {"q above 1.5", 50, 30, 55, 6},      // r1 10, r2 6: the mean of sets 1 and 2
        {"q of 1.5", 50, 50, 50, 4},         // r1 6, r2 4
        {"r2 below 3", 80, 80, 60, 1},       // set 1
    };
    for (const auto& c : cases) {
        FaceFrame frame(c.width, c.height, 100, 100, 100);
        frame.Grey(3, 3, 8, 4, 40);
        frame.Grey(3, 4, 8, 5, 60);
        frame.Grey(3, 5, 8, 6, 80);
        frame.Grey(13, 13, 16, 16, 60);
        std::vector<std::uint8_t> plane(std::size_t(c.width) * c.height);
        DensityToLuminancePlane(frame.View(), plane.data());
        ASSERT_EQ(plane[3 * c.width + 3], 40);
        ASSERT_EQ(plane[4 * c.width + 3], 60);
        ASSERT_EQ(plane[5 * c.width + 3], 80);
        ASSERT_EQ(plane[0], 100);

        const Stats s = RunFaceStats(frame, Faces({{5, 5, 4, 4, 450}, {14, 14, 2, 2, 100}}));
        ASSERT_EQ(s.code, 0) << c.name;
        EXPECT_EQ(s[26], 2) << c.name;
        const int n = c.width * c.height;
        EXPECT_EQ(s[25], 34 * 1000 / n) << c.name;
        // Totals: A 25 pixels summing 1,900, B 9 pixels summing 540; level-weighted 10,040
        // over 134.
        for (int slot : {222, 223, 224}) EXPECT_EQ(s[slot], 2440 / 34) << c.name << slot;
        EXPECT_EQ(s[229], 3) << c.name;
        const int p = s[25];
        const int w = 10040 / 134;  // 74
        for (int k = 0; k < 4; ++k) {
            const int global = s[k < 3 ? 39 + k : 206];
            const int blended = p < 1 ? global : (p < 5 ? (w * p + global * (5 - p)) / 5 : w);
            EXPECT_EQ(s[225 + k], blended) << c.name << " slot " << 225 + k;
        }
        // Largest level 5: class 8 with fewer than 5 per mille of face pixels, else 10.
        const int cls = p < 5 ? 8 : 10;
        EXPECT_EQ(s[234], cls) << c.name;
        for (int k = 0; k < 4; ++k) {
            const int global = s[k < 3 ? 39 + k : 206];
            const int m = cls * 3;
            EXPECT_EQ(s[230 + k], cls >= 10 ? w : (global + w * m) / (m + 1)) << c.name;
        }
        // Face A: range 60, a 88, mid 70, b 46; face B: range 0, no pixel below its top.
        EXPECT_EQ(s[291], 60) << c.name;  // 40, 60, 80
        EXPECT_EQ(s[293], 50) << c.name;  // 40, 60
        EXPECT_EQ(s[292], 40) << c.name;  // 40
        EXPECT_EQ(s[295], c.r2) << c.name;
        EXPECT_EQ(s[294], c.faceDensity) << c.name;
    }
}

TEST(DscFaceRegionStats, AFaceInTheCroppedMarginCountsButCoversNothing) {
    // 250 x 100 reduces with step 1 and offset 30: columns 0..29 are cropped.
    FaceFrame frame(250, 100, 100, 100, 100);
    const Stats s = RunFaceStats(frame, Faces({{10, 50, 20, 20, 700}}));
    ASSERT_EQ(s.code, 0);
    EXPECT_EQ(s[26], 1);
    EXPECT_EQ(s[25], -1);
    EXPECT_EQ(s[222], 0);
    EXPECT_EQ(s[234], 10);  // level 7: the class comes from the level, pixels or none
}

TEST(DscFaceRegionStats, BoxesAnywhereStayInsideTheImage) {
    FaceFrame frame(20, 20, 100, 100, 100);
    const Stats s = RunFaceStats(frame, Faces({{-2147483647, 5, 2147483647, 4, 300},
                                               {5, 2147483647, 4, 2147483647, -2147483647 - 1},
                                               {25, 25, 10, 10, 100},
                                               {10, 10, -6, -6, 100}}));
    ASSERT_EQ(s.code, 0);
    EXPECT_EQ(s[26], 4);
}

TEST(DscFaceRegionStats, AnEmptyImageOrShortMemoryLeavesTheResult) {
    FaceFrame frame(30, 20, 100, 100, 100);
    FaceFrame empty(0, 5, 100, 100, 100);
    EXPECT_EQ(RunFaceStats(empty, Faces({})).code, 1);
    EXPECT_EQ(RunFaceStats(empty, Faces({})).result.slot[0], 7777);
    for (int failAt = 1; failAt <= 6; ++failAt) {
        const long live = KernelLiveAllocations();
        KernelFailAllocationAfter(failAt);
        const Stats s = RunFaceStats(frame, Faces({}));
        KernelFailAllocationAfter(0);
        EXPECT_EQ(KernelLiveAllocations(), live) << failAt;
        if (s.code == 0) continue;  // the failed request was one the search can do without
        EXPECT_EQ(s.code, 1) << failAt;
        for (int slot = 0; slot <= 400; ++slot) ASSERT_EQ(s.result.slot[slot], 7777) << failAt;
    }
}

}  // namespace
}  // namespace qoro
