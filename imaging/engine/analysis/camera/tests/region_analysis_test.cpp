/*
 * Tests the region analysis, which turns a density frame and its Exif tags into numbered result
 * slots, together with three helpers: the integer sort, the exposure slots and the grey balance
 * level. Small frames with few distinct pixels make counts, means and thresholds workable by hand.
 * Some slots are inputs as well as outputs, so what a record holds before the call matters: the
 * tests either preset those slots or fill the whole record with a marker that shows which slots
 * were left alone. A return code of 0 means the analysis ran, 1 that it gave up without touching
 * slots 0 to 400.
 */
#include "camera/region_analysis.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "density_frame.h"
#include "kernel/ops/kernel_memory.h"

namespace qoro {
namespace {

using RegionFrame = test_frames::DensityFrame;

struct Analysis {
    // Neither 0 nor 1, so it cannot be taken for a result of the analysis.
    std::int32_t code = -1;
    DscSceneResult result{};
};

// Runs the analysis on a record whose slots all hold the fill value first. A fill that the
// analysis would not produce, such as 4321, reveals unwritten slots; a fill of 0 also sets the
// means in slots 39 to 41 that the analysis reads.
Analysis Analyse(RegionFrame& frame, const DscExifInfo& exif = {}, std::int32_t fill = 0) {
    Analysis a;
    for (auto& v : a.result.slot) v = fill;
    a.code = DscRegionAnalysis(frame.View(), exif, &a.result);
    return a;
}

TEST(SortInts, SortsAscendingAndReturnsTheCount) {
    const struct {
        std::vector<std::int32_t> in, out;
    } cases[] = {
        {{}, {}},
        {{5}, {5}},
        {{2, 1}, {1, 2}},
        {{3, 1, 2}, {1, 2, 3}},
        {{1, 2, 3, 4}, {1, 2, 3, 4}},
        {{INT_MAX, -1, INT_MIN, 0, -1}, {INT_MIN, -1, -1, 0, INT_MAX}},
    };
    // Copied rather than referenced, since the sort works in place and the table is const.
    for (auto c : cases) {
        const auto n = static_cast<std::int32_t>(c.in.size());
        EXPECT_EQ(SortInts(c.in.data(), n), n);
        EXPECT_EQ(c.in, c.out);
    }
    std::int32_t two[2] = {9, 3};
    EXPECT_EQ(SortInts(two, 1), 1);  // a count below 2 leaves the values
    EXPECT_EQ(two[0], 9);
    EXPECT_EQ(SortInts(two, -4), -4);
}

DscExifInfo Exif() {
    DscExifInfo e;
    // Zero bytes clear every presence flag, so a test switches on just the tags it needs.
    std::memset(&e, 0, sizeof e);
    return e;
}

struct ExifSlots {
    // Starts at zero, so a slot that the exposure step does not write reads as 0.
    std::array<std::int32_t, kSceneSlots> s{};
};

ExifSlots Exposure(const DscExifInfo& e) {
    ExifSlots out;
    DscExifExposure(e, out.s);
    return out;
}

// The values are APEX units times 100, with B = T + A - S. A time of 1/128 s gives 100 log2(128) =
// 700, f/4 gives 200 log2(4) = 400, and ISO 100 gives 100 log2(100 / 3.125) = 500, so B is 600.
TEST(DscExifExposure, DerivesTheBrightnessValueFromTimeApertureAndSpeed) {
    DscExifInfo e = Exif();
    e.hasExposureTime = 1;
    e.exposureTime = {1, 128};  // T = 700
    e.hasFNumber = 1;
    e.fNumber = {4, 1};  // A = 400
    e.hasIsoSpeedRatings = 1;
    e.isoSpeedRatings = 100;  // S = 500
    ExifSlots r = Exposure(e);
    EXPECT_EQ(r.s[5], 700 + 400 - 500);
    EXPECT_EQ(r.s[297], 120);
    EXPECT_EQ(r.s[298], 0);
    // The APEX tags take precedence over the plain ones.
    e.hasShutterSpeedValue = 1;
    e.shutterSpeedValue = {-150, 100};  // T = -150
    e.hasApertureValue = 1;
    e.apertureValue = {3, 2};  // A = 150
    EXPECT_EQ(Exposure(e).s[5], -150 + 150 - 500);
    // A brightness value is taken as it is.
    e.hasBrightnessValue = 1;
    e.brightnessValue = {-7, 2};
    EXPECT_EQ(Exposure(e).s[5], -350);
    // ISO read unsigned: 51,200 gives S 1,400, 40,000 its own speed, not the default.
    e.hasBrightnessValue = 0;
    e.hasShutterSpeedValue = 0;
    e.hasApertureValue = 0;
    // Taken as a signed 16-bit number this would be -14,336, fall below 2 and end up at the
    // default speed. Read unsigned, 51,200 / 3.125 = 2^14 gives 1,400.
    e.isoSpeedRatings = 51200;
    EXPECT_EQ(Exposure(e).s[5], 700 + 400 - 1400);
    e.isoSpeedRatings = 1;  // below 2: the default speed
    EXPECT_EQ(Exposure(e).s[5], 700 + 400 - 500);
}

TEST(DscExifExposure, WithoutExposureTagsTheValueIsUnknown) {
    const struct {
        const char* name;
        int hasFlash, flash;
        int s5, s6, s297, s298, s299;
    } cases[] = {
        {"no flash tag", 0, 0, -9999, 0, 1, 0, 0},
        {"flash not fired", 1, 0x10, -9999, 0, 1, 0, -1},
        {"flash fired", 1, 0x19, -9999, 1, 0, 1, 1},
    };
    for (const auto& c : cases) {
        DscExifInfo e = Exif();
        // Bit 0 of the flash tag says whether it fired: clear in 0x10, set in 0x19. Slot 299 keeps
        // three states apart, 1 for fired, -1 for not fired and 0 for no tag, whereas slot 6 is 0
        // for both of the latter.
        e.hasFlash = c.hasFlash;
        e.flash = static_cast<std::uint16_t>(c.flash);
        // The presence flags are set on purpose: a tag that is present but has an unusable
        // rational must count as absent, and the zero denominator must not be divided by.
        e.hasExposureTime = 1;  // a zero numerator is no time
        e.exposureTime = {0, 10};
        e.hasBrightnessValue = 1;  // nor a zero denominator a brightness
        e.brightnessValue = {5, 0};
        ExifSlots r = Exposure(e);
        EXPECT_EQ(r.s[5], c.s5) << c.name;
        EXPECT_EQ(r.s[6], c.s6) << c.name;
        EXPECT_EQ(r.s[297], c.s297) << c.name;
        EXPECT_EQ(r.s[298], c.s298) << c.name;
        EXPECT_EQ(r.s[299], c.s299) << c.name;
    }
}

// A quotient is accepted up to 10,000, which is 1,000,000 in hundredths; 1000001 / 100 is
// 10,000.01 and is refused. INT_MIN over -1 is included because its quotient does not fit in 32
// bits.
TEST(DscExifExposure, RationalsPastTheRangeAreUnknown) {
    const struct {
        const char* name;
        std::int32_t num, den;
        std::int32_t b;
    } cases[] = {
        {"largest int32", INT_MAX, 1, -9999},  {"INT_MIN over -1", INT_MIN, -1, -9999},
        {"INT_MIN over 1", INT_MIN, 1, -9999}, {"at the bound", 10000, 1, 1000000},
        {"just past", 1000001, 100, -9999},    {"ordinary", 73, 10, 730},
    };
    for (const auto& c : cases) {
        DscExifInfo e = Exif();
        e.hasBrightnessValue = 1;
        e.brightnessValue = {c.num, c.den};
        EXPECT_EQ(Exposure(e).s[5], c.b) << c.name;
        e = Exif();
        // The same rational now serves as shutter speed. With an aperture of 0 and the default
        // speed of 500 the result is T - 500, so 73/10 gives 730 - 500 = 230, and an unknown time
        // makes the whole value unknown.
        e.hasShutterSpeedValue = 1;
        e.shutterSpeedValue = {c.num, c.den};
        e.hasApertureValue = 1;
        e.apertureValue = {0, 1};
        EXPECT_EQ(Exposure(e).s[5], c.b == -9999 ? -9999 : c.b - 500) << c.name;
    }
    DscExifInfo e = Exif();
    e.hasApertureValue = 1;
    // The aperture numerator is unsigned. Read as signed it would be -1, pass the range test and
    // give 0 - 100 - 500 = -600 instead of the unknown mark.
    e.apertureValue = {0xFFFFFFFFu, 1};
    e.hasShutterSpeedValue = 1;
    e.shutterSpeedValue = {0, 1};
    EXPECT_EQ(Exposure(e).s[5], -9999);
}

TEST(DscExifExposure, MarksTheMakerByItsFirstFourCharacters) {
    const struct {
        int has;
        const char* make;
        int slot;
    } cases[] = {{1, "KESTxyz", 1}, {1, "KEST", 1}, {1, "KES", 0},
                 {1, "kest", 0},    {1, "", 0},     {0, "KEST", 0}};
    // The comparison is case-sensitive, needs all four characters and counts only when the
    // presence flag is set; what follows the fourth character is ignored.
    for (const auto& c : cases) {
        DscExifInfo e = Exif();
        e.hasMake = c.has;
        std::strcpy(e.make, c.make);
        EXPECT_EQ(Exposure(e).s[296], c.slot) << c.make;
    }
}

// The order of the rules matters. With pb at 101 the blue rule decides first and gives -1; at 100
// it does not apply and the red rule gives 2. Faces come into it afterwards: strength 7 forces 0,
// 4 and 5 take one off a positive level, and 3 changes nothing.
TEST(DscGrayBalanceLevel, TakesTheFirstRuleThatDecides) {
    const struct {
        const char* name;
        int a, g, e, pr, pg, pb, face;
        int level;
    } cases[] = {
        {"dense green and blue", 100, 140, 135, 100, 0, 200, 0, 0},
        {"dark light points, even", 100, 100, 100, 5, 5, 5, 0, 0},
        {"even red", 100, 100, 100, 50, 50, 50, 0, 0},
        {"red above green, light red", 120, 60, 60, 50, 50, 50, 0, 1},
        {"red far above green", 120, 60, 60, 100, 50, 50, 0, 2},
        {"blue light point far beyond green", 120, 60, 60, 100, 5, 101, 0, -1},
        {"blue beyond but not above 100", 120, 60, 60, 100, 5, 100, 0, 2},
        {"strong faces", 120, 60, 60, 100, 50, 50, 7, 0},
        {"faces lower the level", 120, 60, 60, 100, 50, 50, 5, 1},
        {"faces lower level 1 to 0", 120, 60, 60, 50, 50, 50, 4, 0},
        {"weak faces keep it", 120, 60, 60, 100, 50, 50, 3, 2},
    };
    for (const auto& c : cases) {
        std::array<std::int32_t, kSceneSlots> s{};
        s[39] = c.a;
        s[40] = c.g;
        s[41] = c.e;
        s[190] = c.pr;
        s[191] = c.pg;
        s[192] = c.pb;
        s[234] = c.face;
        EXPECT_EQ(DscGrayBalanceLevel(s), c.level) << c.name;
    }
}

TEST(DscRegionAnalysis, AnEmptyImageLeavesTheRecord) {
    RegionFrame empty(0, 10, 50, 50, 50);
    const Analysis a = Analyse(empty, Exif(), 4321);
    EXPECT_EQ(a.code, 1);
    for (int s = 0; s <= 400; ++s) ASSERT_EQ(a.result.slot[s], 4321) << s;
}

TEST(DscRegionAnalysis, ShortMemoryLeavesTheRecord) {
    RegionFrame frame(60, 40, 50, 60, 70);
    // Each round lets one more allocation succeed before the failure, so the clean-up is tried
    // with a different set of buffers held each time.
    for (int failAt = 1; failAt <= 4; ++failAt) {  // plane, work image, weights, density image
        const long live = KernelLiveAllocations();
        KernelFailAllocationAfter(failAt);
        const Analysis a = Analyse(frame, Exif(), 4321);
        // Switches the forced failure off before the checks, so that it cannot reach later
        // allocations or the next test.
        KernelFailAllocationAfter(0);
        EXPECT_EQ(KernelLiveAllocations(), live);
        EXPECT_EQ(a.code, 1) << failAt;
        for (int s = 0; s <= 400; ++s) ASSERT_EQ(a.result.slot[s], 4321) << failAt << " " << s;
    }
}

// Slots that depend on position can agree only if the analysis brings both frames to one
// orientation before it divides them into cells and halves.
TEST(DscRegionAnalysis, APortraitAndItsTurnedLandscapeGiveEqualSlots) {
    std::mt19937 random(46);
    std::uniform_int_distribution<int> byte(0, 255);
    RegionFrame portrait(30, 47, 0, 0, 0);
    RegionFrame landscape(47, 30, 0, 0, 0);
    for (int y = 0; y < 47; ++y)
        for (int x = 0; x < 30; ++x) {
            // Separate declarators are evaluated from left to right, so the channels are drawn in
            // a fixed order; calls written as arguments of Set would have no such order.
            const int r = byte(random), g = byte(random), b = byte(random);
            portrait.Set(x, y, r, g, b);
            landscape.Set(y, 30 - 1 - x, r, g, b);  // a quarter turn counter-clockwise
        }
    const Analysis p = Analyse(portrait);
    const Analysis l = Analyse(landscape);
    ASSERT_EQ(p.code, 0);
    ASSERT_EQ(l.code, 0);
    for (int s = 0; s <= 400; ++s) EXPECT_EQ(p.result.slot[s], l.result.slot[s]) << s;
    // And the frame was worth measuring: colourful enough for the spread points.
    EXPECT_GT(p.result.slot[29], 29);
    // Without this the comparison could pass on spread points that were left at -1 in both frames.
    EXPECT_NE(p.result.slot[250], -1);
}

// A 50 x 40 grey frame: 5 x 4 cells of 10 x 10, the six centre cells at density 0.60, the
// others at 1.00 (grey pixels whose luminance byte equals their density byte). Worked by hand.
TEST(DscRegionAnalysis, GridAndGroupStatisticsOfAGreyFrame) {
    RegionFrame frame(50, 40, 100, 100, 100);
    // The right and lower bounds are exclusive: 30 x 20 = 600 pixels, exactly columns 1 to 3 and
    // rows 1 to 2 of the grid.
    frame.Fill(10, 10, 40, 30, 60, 60, 60);
    const Analysis a = Analyse(frame, Exif(), 0);
    ASSERT_EQ(a.code, 0);
    const auto& s = a.result.slot;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 5; ++c) {
            // The cells are numbered row by row. Each of the three runs of 20 slots, from 42, 62
            // and 82, holds the same values because the frame is grey.
            const int i = r * 5 + c;
            const int v = r >= 1 && r <= 2 && c >= 1 && c <= 3 ? 60 : 100;
            EXPECT_EQ(s[42 + i], v) << i;
            EXPECT_EQ(s[62 + i], v) << i;
            EXPECT_EQ(s[82 + i], v) << i;
        }
    const struct {
        // The mean is (600 x 60 + 1,400 x 100) / 2,000 = 88, and slot 201 is 600 of 2,000 in per
        // mille. Each half of the frame has the same mix, (300 x 60 + 700 x 100) / 1,000, and
        // therefore the same mean.
        int slot, value;
    } expected[] = {
        // Luminance over the 2,000 pixels: 600 at 60, 1,400 at 100.
        {206, 88},
        {201, 300},
        {200, 0},
        {196, 0},
        {249, 0},
        {203, 60},
        {245, 60},
        {246, 60},
        {204, 100},
        {205, 40},
        // Spread: every pixel grey; the two empty classes take slots 39..41 (0 here).
        {27, 100},
        {30, 88},
        {31, 88},
        {32, 88},
        {28, 0},
        {29, 0},
        {33, 0},
        {279, 0},
        {250, -1},
        {280, -1},
        {260, 1000},
        {261, 0},
        // Centre group (600 samples, all 60): nothing below the mean.
        {102, 60},
        {103, 0},
        {104, 60},
        {105, 0},
        {106, 60},
        {107, 60},
        {108, 60},
        {109, 60},
        {110, 60},
        {111, 60},
        {112, 0},
        {113, 0},
        {114, 0},
        {115, 100},
        {116, 100},
        {121, 0},
        {247, 0},
        // Border group (1,400 samples, all 100).
        {122, 100},
        {124, 100},
        {136, 0},
        {140, 0},
        {141, 0},
        {248, 0},
        // Upper and lower halves: 300 at 60, 700 at 100; mean 88.
        {142, 88},
        {143, 60},
        {144, 100},
        {145, 30},
        {162, 88},
        {163, 60},
        {164, 100},
        {165, 30},
        // Derived.
        {185, 40},
        {186, 100},
        {187, 40},
        {188, -40},
        {189, 0},
        {239, -5 - 2 + 5},
        {207, 0},
        {209, 0},
    };
    for (const auto& e : expected) EXPECT_EQ(s[e.slot], e.value) << "slot " << e.slot;
    // The level is written into slot 400 and its copy 238.
    EXPECT_EQ(s[238], s[400]);
}

TEST(DscRegionAnalysis, LuminancePointsNeedACountAboveTheirThreshold) {
    // 100 pixels, N / 100 = 1: a single light pixel does not exceed it, two do.
    RegionFrame frame(10, 10, 100, 100, 100);
    // The frame is changed step by step and analysed again, so each check builds on the pixels set
    // before it.
    frame.Set(3, 3, 40, 40, 40);
    EXPECT_EQ(Analyse(frame).result.slot[203], 100);
    frame.Set(4, 4, 40, 40, 40);
    EXPECT_EQ(Analyse(frame).result.slot[203], 40);
    // From the top, 3 N / 100 = 3: three dense pixels are not enough, four are.
    for (int x = 0; x < 3; ++x) frame.Set(x, 9, 200, 200, 200);
    EXPECT_EQ(Analyse(frame).result.slot[204], 100);
    frame.Set(3, 9, 200, 200, 200);
    // The expected byte passes through the luminance conversions, so the check does not assume
    // that a density of 200 comes back as 200.
    EXPECT_EQ(Analyse(frame).result.slot[204],
              LuminanceDensityByte(LuminanceLinearCode(frame.pixels[(9 * 10 + 3) * 3])));
}

TEST(DscRegionAnalysis, FinalValuesWithoutExposureTags) {
    RegionFrame frame(190, 190, 50, 60, 70);
    Analysis a;
    // These slots are inputs and must be set before the call. That is why the analysis is called
    // directly: the helper would overwrite them with its fill.
    a.result.slot[39] = 50;  // the face statistics' means
    a.result.slot[40] = 60;
    a.result.slot[41] = 70;
    a.code = DscRegionAnalysis(frame.View(), Exif(), &a.result);
    ASSERT_EQ(a.code, 0);
    EXPECT_EQ(a.result.slot[5], -9999);
    EXPECT_EQ(a.result.slot[297], 1);
    EXPECT_EQ(a.result.slot[208], 200);
    EXPECT_EQ(a.result.slot[207], 20);
    EXPECT_EQ(a.result.slot[209], -20);
    RegionFrame reduced(191, 100, 50, 60, 70);
    EXPECT_EQ(Analyse(reduced).code, 0);
}

TEST(DscRegionAnalysis, AUniformFrameLeavesTheWeightedFullSpreadUnwritten) {
    const struct {
        const char* name;
        int r, g, b;
        // The spread is the largest channel minus the smallest: 70 - 50 = 20 leaves the fill value
        // in slot 276, while 255 - 0 = 255 in all pixels gives the full 1,000 per mille.
        int s276;
    } cases[] = {{"spread 20", 50, 60, 70, 4242}, {"spread 255", 0, 255, 100, 1000}};
    for (const auto& c : cases) {
        RegionFrame frame(40, 30, c.r, c.g, c.b);
        const Analysis a = Analyse(frame, Exif(), 4242);
        ASSERT_EQ(a.code, 0) << c.name;
        EXPECT_EQ(a.result.slot[276], c.s276) << c.name;
    }
}

TEST(DscRegionAnalysis, FewColourfulPixelsLeaveTheSpreadPointsUnset) {
    // 29 % of 2,000 pixels with spread 25 or more.
    RegionFrame frame(100, 20, 50, 50, 50);
    // 29 columns of 20 rows are 580 of 2,000 pixels. Their spread is 200 - 20 = 180, well past the
    // limit of 25, so the share alone decides whether the points are measured.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 29; ++x) frame.Set(x, y, 20, 100, 200);
    const Analysis a = Analyse(frame);
    ASSERT_EQ(a.code, 0);
    EXPECT_EQ(a.result.slot[29], 29);
    for (int s = 250; s <= 259; ++s) EXPECT_EQ(a.result.slot[s], -1) << s;
    // 30 % measures them (600 pixels: thresholds 1, 6 and 18).
    for (int y = 0; y < 20; ++y) frame.Set(29, y, 20, 100, 200);
    const Analysis b = Analyse(frame);
    EXPECT_EQ(b.result.slot[29], 30);
    // The colourful pixels are identical, so wherever the thresholds fall, the points are simply
    // the channel values 20, 100 and 200.
    EXPECT_EQ(b.result.slot[250], 20);
    EXPECT_EQ(b.result.slot[253], 100);
    EXPECT_EQ(b.result.slot[256], 200);
    EXPECT_EQ(b.result.slot[259], 20);
}

TEST(DscRegionAnalysis, DenseColourClassesTakeTheFirstTestPassed) {
    const struct {
        int r, g, b;
        // With a single pixel a class holds either 1,000 or 0 per mille. The reds (255, 30, 30)
        // and (255, 40, 40) lie on either side of the limit for being classified at all.
        int slot;  // per mille 1,000 for the one pixel; -1: not dense enough to classify
    } cases[] = {
        {200, 190, 180, 365}, {255, 60, 60, 359},   {200, 140, 140, 360}, {60, 255, 60, 361},
        {140, 200, 140, 362}, {60, 60, 255, 363},   {140, 140, 200, 364}, {140, 255, 255, 352},
        {60, 180, 120, 350},  {140, 190, 170, 351}, {255, 140, 255, 355}, {200, 60, 150, 353},
        {200, 140, 190, 354}, {255, 255, 140, 358}, {200, 180, 60, 356},  {180, 180, 170, 365},
        {189, 150, 100, 366}, {220, 150, 149, 357}, {200, 180, 100, 357}, {160, 160, 160, -1},
        {255, 30, 30, -1},    {255, 40, 40, 359},
    };
    for (const auto& c : cases) {
        RegionFrame frame(1, 1, c.r, c.g, c.b);
        const Analysis a = Analyse(frame);
        ASSERT_EQ(a.code, 0);
        // The whole range is checked, so a pixel counted in two classes fails. An expected slot of
        // -1 matches no index and thus demands 0 everywhere.
        for (int s = 350; s <= 366; ++s)
            EXPECT_EQ(a.result.slot[s], s == c.slot ? 1000 : 0)
                << c.r << "," << c.g << "," << c.b << " slot " << s;
    }
}

}  // namespace
}  // namespace qoro
