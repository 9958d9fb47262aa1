/*
 * Checks the film sharpness builder twice over: stage by stage through the functions that fill one
 * FilmSharpWork or FilmSharpnessBlock, and end to end through BuildFilmSharpnessParams. Tables
 * holds the user's two byte tables and Inputs the records and outputs of a build; a test changes a
 * few values by byte offset and then looks at the result. The stage tests set the work fields that
 * a stage reads by hand, so they need no earlier stage. The pass argument 0 stands for the film
 * block and 1 for the sRGB block, and the expected numbers differ between them.
 */
#include "Struct/film_sharpness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "setup_kit.h"

namespace qoro {
namespace {

// Added to the source offsets when a test writes, and cut off again by Source(), so both ways use
// the same table-relative numbers.
constexpr std::size_t kSource = kSharpSourceOffset;

// The user's tables, starting from the kit's neutral ones.
struct Tables {
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> output;
    // Copies the kit's bytes into vectors of its own, so a test can change one value and keep the
    // rest neutral without touching another test's tables.
    Tables() {
        const std::string in = NeutralFilmSharpInputTable();
        const std::string out = NeutralFilmSharpOutputTable();
        input.assign(in.begin(), in.end());
        output.assign(out.begin(), out.end());
    }
    // Stores the low byte first: 500, which is 0x01F4, becomes F4 01. Negative values keep their
    // two's complement bits. The caller must leave two bytes at the offset, as nothing is checked
    // here.
    static void Put16(std::vector<std::uint8_t>& t, std::size_t at, int v) {
        t[at] = static_cast<std::uint8_t>(v & 0xFF);
        t[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    }
    // Low half first, so the four bytes also run from low to high: 90000 is 0x15F90 and is stored
    // as 0x5F90 followed by 1.
    static void Put32(std::vector<std::uint8_t>& t, std::size_t at, std::int64_t v) {
        Put16(t, at, static_cast<int>(v & 0xFFFF));
        Put16(t, at + 2, static_cast<int>((v >> 16) & 0xFFFF));
    }
    void Source16(std::size_t at, int v) { Put16(input, kSource + at, v); }
    // A {normal, under} pair of every row and class of the pair table at table.
    void AllPairs(std::size_t table, int normal, int under) {
        // Eighty pairs of four bytes fill 320 bytes, exactly the distance from kEmphasis to
        // kLuminanceEmphasis. Filling the whole table frees a test from knowing which row and
        // class the build will choose.
        for (std::size_t i = 0; i < 80; ++i) {
            Source16(table + 4 * i, normal);
            Source16(table + 4 * i + 2, under);
        }
    }
    void AllClasses(std::size_t table, int value) {
        // Here an entry is a single 16-bit value with no under-exposed partner, so the step is two
        // bytes instead of four.
        for (std::size_t i = 0; i < 80; ++i) Source16(table + 2 * i, value);
    }
    SharpTable In() const { return SharpTable(input.data(), input.size()); }
    SharpTable Source() const { return In().subspan(kSource); }
    SharpTable Out() const { return SharpTable(output.data(), output.size()); }
};

// Source table offsets the tests set.
constexpr std::size_t kEmphasis = 426, kLuminanceEmphasis = 746, kCosineWidth = 1066;
// These offsets count from the start of the source part, not of the input table, and go through
// Source16 or the two filling helpers.
constexpr std::size_t kHigh = 2346, kLuminanceHigh = 2986, kRampCount = 4586;
constexpr std::size_t kSrgbFactorHigh = 4906, kGains = 290, kLevelPointsAt = 256;

struct Inputs {
    // In order: the mode, the user's shifts 1 to 4 and the base magnification come first. Mode 0
    // with shifts of 0 is the plain case the tests start from.
    FilmSharpCondition condition{0, 0, 0, 0, 0, 10000, 0};
    FilmScanInfo scan{100, 80, 1, 0, 0, 3};
    FilmPrintInfo print{100, 100, 1, 1000, 0, 10000};
    std::unique_ptr<ChannelCurveSet> curves = std::make_unique<ChannelCurveSet>();
    // The tests place the green level at byte 104 of this record; the zeros mean a green level of
    // 0 unless a test writes one.
    std::vector<std::uint8_t> setupData = std::vector<std::uint8_t>(200, 0);
    std::unique_ptr<FilmSharpnessBlock> film = std::make_unique<FilmSharpnessBlock>();
    std::unique_ptr<FilmSharpnessBlock> srgb = std::make_unique<FilmSharpnessBlock>();
    // The ratio and the four values start with numbers that the tests never expect from a
    // successful build, so an output left unwritten shows up.
    float ratio = -5.0f;
    std::int32_t srgbValues[4] = {-1, -1, -1, -1};
    Inputs() { std::memset(static_cast<void*>(curves->data()), 0, sizeof *curves); }

    // The condition goes in by address and is changed in place, since the checks limit its shifts
    // there. A test that builds twice from one Inputs therefore starts the second build with the
    // limited values.
    SetupCode Build(const Tables& t, const char* className = "Scnrng") {
        return BuildFilmSharpnessParams(className, &condition, &scan, &print, nullptr, curves.get(),
                                        t.input.data(), t.input.size(), t.output.data(),
                                        t.output.size(), setupData.data(), film.get(), srgb.get(),
                                        &ratio, srgbValues);
    }
};

// The format index comes from the class name, the film kind and, for kind 1, the orientation: 80 x
// 100 gives 2, while 100 x 80 and the square give 3. The row then depends on the print kind as
// well.
TEST(FilmSharpSelect, FormatIndexAndRow) {
    const struct {
        const char* className;
        std::int16_t kind;
        std::int16_t width, height;
        std::int32_t printKind;
        std::int32_t format;
        std::int32_t row;
    } cases[] = {
        {"Scnrng", 1, 80, 100, 1, 2, 1},   // narrow, small print
        {"Scnrng", 1, 80, 100, 2, 2, 0},   // narrow
        {"Scnrng", 1, 100, 80, 7, 3, 3},   // wide, small print
        {"Scnrng", 1, 100, 100, 0, 3, 2},  // square counts as wide
        {"Scnrbw", 2, 80, 100, 7, 1, 1},
        {"Scnrrv", 3, 80, 100, 0, 0, 0},
        {"Scnrng", 4, 80, 100, 0, 5, 5},
        {"Scnrng", 5, 100, 80, 1, 6, 6},
        {"Scnrng", 6, 80, 100, 1, 4, 1},
        {"Scnrng", 7, 80, 100, 1, 3, 3},
        {"Scnrng", 0, 80, 100, 7, 3, 2},
        {"Dsc", 3, 80, 100, 1, 3, 3},
        {"Dsc", 3, 80, 100, 7, 3, 2},
        {"scnrng", 2, 80, 100, 0, 3, 2},  // names are case-sensitive
    };
    // Print kind 7 selects the small-print row for film kinds 1 and 2, but not for kind 0 or for
    // "Dsc", where the row stays 2. Print kind 1 selects row 3 in those "Dsc" frames.
    for (const auto& c : cases) {
        const FilmScanInfo scan{c.width, c.height, 1, 0, 0, c.kind};
        const FilmPrintInfo print{1, 1, 1, 1, c.printKind, 1};
        // Neither result can be -1, so a function that returns 0 without writing its output fails
        // the comparison.
        std::int32_t format = -1, row = -1;
        EXPECT_EQ(SelectFilmFormatIndex(c.className, scan, &format), 0);
        EXPECT_EQ(SelectSharpnessRow(c.className, scan, print, &row), 0);
        EXPECT_EQ(format, c.format)
            << c.className << " kind " << c.kind << " print " << c.printKind;
        EXPECT_EQ(row, c.row) << c.className << " kind " << c.kind << " print " << c.printKind;
    }
}

TEST(FilmSharpSelect, ClassesByThresholds) {
    Tables t;
    // Format row 4: thresholds 10000, 20000, ... 90000; magnification thresholds 10000 ...
    for (int n = 0; n < 9; ++n) Tables::Put32(t.input, 7880 + 40 * 4 + 4 * n, 10000 * (n + 1));
    // Thirteen thresholds separate fourteen parameter rows, the last row being for magnifications
    // that reach every threshold.
    for (int n = 0; n < 13; ++n) Tables::Put32(t.input, 512 + 4 * n, 10000 * (n + 1));
    // The three parameter tables have one, nine and five values in a row, hence steps of 2, 18 and
    // 10 bytes. Only the last value of each row is set, and the bases 100, 300 and 600 make the
    // copied number name both its table and its row.
    for (int n = 0; n < 14; ++n) {
        Tables::Put16(t.input, 568 + 2 * n, 100 + n);
        Tables::Put16(t.input, 624 + 18 * n + 16, 300 + n);  // the ninth of row n
        Tables::Put16(t.input, 932 + 10 * n + 8, 600 + n);   // the fifth of row n
    }
    // Eight thresholds and nine factors, the factors in thousandths: 500 is read as 0.5. The ninth
    // factor serves densities above the last threshold.
    for (int n = 0; n < 8; ++n) Tables::Put32(t.output, 256 + 4 * n, 1000 * (n + 1));
    for (int n = 0; n < 9; ++n) Tables::Put32(t.output, 296 + 4 * n, 500 * (n + 1));
    const struct {
        std::int32_t magnification;
        std::uint32_t pixelsPerMetre;
        std::int32_t magClass;
        std::int16_t paramRow;
        double factor;
    } cases[] = {
        {1, 1, 0, 0, 0.5},
        {9999, 1000, 0, 0, 0.5},   // equal threshold is not below: factor 0
        {10000, 1001, 1, 1, 1.0},  // a threshold equal to the magnification does not exceed it
        {89999, 8000, 8, 8, 4.0},
        {90000, 8001, 9, 9, 4.5},  // beyond all: 9, 8
        {2147483647, 4294967295u, 9, 13, 4.5},
    };
    // The two kinds of threshold treat equality differently. Magnification 10000 has already
    // passed the threshold 10000 and gets class 1, while 1000 pixels per metre has not passed 1000
    // and keeps the first factor; 1001 gets the second.
    for (const auto& c : cases) {
        std::int32_t magClass = -1;
        EXPECT_EQ(SelectMagnificationClass(4, c.magnification, t.In(), &magClass), 0);
        EXPECT_EQ(magClass, c.magClass) << c.magnification;
        FilmSharpnessBlock block{};
        EXPECT_EQ(SelectMagnificationParams(c.magnification, t.In(), &block), 0);
        EXPECT_EQ(block.magnificationParams[0], 100 + c.paramRow) << c.magnification;
        EXPECT_EQ(block.magnificationParams[10], 300 + c.paramRow) << c.magnification;
        EXPECT_EQ(block.magnificationParams[17], 600 + c.paramRow) << c.magnification;
        double factor = 0;
        // The largest unsigned density must give the last factor, 4.5. Read as a signed number it
        // would be -1 and would give the first, 0.5.
        EXPECT_EQ(SelectOutputFactor(t.Out(), c.pixelsPerMetre, &factor), 0);
        EXPECT_EQ(factor, c.factor) << c.pixelsPerMetre;
    }
}

TEST(FilmSharpSelect, ExposureStep) {
    Tables t;
    // A row other than 0 brings the row steps into play: two bytes for each reference level and
    // eight for each group of four thresholds.
    constexpr int kRow = 5;
    // CalcExposureStep is given the whole input table, unlike LoadSharpnessWork, which is given
    // the source part; the values still go in by source offset.
    t.Source16(6378 + 2 * kRow, 500);  // reference level
    const int thresholds[4] = {3000, 2000, 1000, 500};
    for (int i = 0; i < 4; ++i) t.Source16(6442 + 8 * kRow + 2 * i, thresholds[i]);
    auto curves = std::make_unique<ChannelCurveSet>();
    std::memset(static_cast<void*>(curves->data()), 0, sizeof *curves);
    const struct {
        const char* className;
        std::int32_t green;
        double step;
    } cases[] = {
        {"Scnrng", 1500, -2}, {"Scnrng", 2500, -1}, {"Scnrng", 4000, 1},  {"Scnrng", 700, -3},
        {"Scnrng", 0, -99},   {"Scnrng", -5, -99},  {"Scnrng", 1, -4},    {"Scnrng", 4091, 1},
        {"Scnrng", 4092, 99}, {"Scnrng", 2000, -1}, {"Scnrng", 1000, -2}, {"Scnrbw", 1500, 0},
        {"Scnrrv", 1500, 0},  {"Dsc", 1500, 0},
    };
    // The step counts how far the level has fallen below the thresholds: 2500 is under the first
    // only and gives -1, 700 is under three and gives -3, 1 is under four and gives -4. A level
    // equal to a threshold has not fallen below it, so 2000 still gives -1. Levels under 1 and
    // from 4092 on get -99 and 99 in place of a step.
    for (const auto& c : cases) {
        FilmSharpWork work{};
        work.rowIndex = kRow;
        EXPECT_EQ(CalcExposureStep(c.className, t.In(), *curves, c.green, &work), 0);
        EXPECT_EQ(work.exposureStep, c.step) << c.className << " " << c.green;
        // The reference level and thresholds are loaded for every class tested, including those
        // whose step stays 0, because AdaptLevelPoints uses the reference level later.
        EXPECT_EQ(work.referenceLevel, 500);
        EXPECT_EQ(work.levelThresholds[3], 500);
    }
    // Reversal: the first green entry above the reference level, 501 here.
    for (int j = 0; j < kDensityCodes; ++j) (*curves)[1].table[j] = static_cast<std::int16_t>(j);
    // For reversal film the thresholds rise instead of falling, and the level comes from the curve
    // rather than from the green argument. That argument is 0 below, which for "Scnrng" would have
    // given -99.
    const int reversal[4] = {400, 600, 800, 1000};
    for (int i = 0; i < 4; ++i) t.Source16(6442 + 8 * kRow + 2 * i, reversal[i]);
    FilmSharpWork work{};
    work.rowIndex = kRow;
    CalcExposureStep("Scnrrv", t.In(), *curves, 0, &work);
    EXPECT_EQ(work.exposureStep, -1);  // (400 - 501) / 200 = -0.505
    // Equal thresholds leave the step undefined: it counts as 0.
    for (int i = 0; i < 4; ++i) t.Source16(6442 + 8 * kRow + 2 * i, 1000);
    CalcExposureStep("Scnrng", t.In(), *curves, 1000, &work);
    EXPECT_EQ(work.exposureStep, 0);
}

// A step of -1 lies a third of the way from the normal to the under-exposed value: 3.0 + (6.0 -
// 3.0) / 3 = 4.0 for the emphasis and 10 + 30 / 3 = 20 for the width. Steps 0 and 5 take the
// normal value, -3 and -99 the under-exposed one.
TEST(FilmSharpWork, StepMinusOneBlendsAThird) {
    Tables t;
    // Emphasis is stored in hundredths, so 300 and 600 load as 3.0 and 6.0; the cosine widths on
    // the next line load as they stand.
    t.AllPairs(kEmphasis, 300, 600);
    t.AllPairs(kCosineWidth, 10, 40);
    const FilmSharpCondition condition{0, 0, 0, 0, 0, 10000, 0};
    const struct {
        double step;
        double emphasis;
        std::int16_t width;
    } cases[] = {{0, 3.0, 10}, {5, 3.0, 10}, {-1, 4.0, 20}, {-3, 6.0, 40}, {-99, 6.0, 40}};
    for (const auto& c : cases) {
        FilmSharpWork work{};
        work.exposureStep = c.step;
        EXPECT_EQ(LoadSharpnessWork(2, 3, condition, t.Source(), &work), 0);
        EXPECT_DOUBLE_EQ(work.emphasis[1], c.emphasis) << c.step;
        EXPECT_EQ(work.cosineWidths[2], c.width) << c.step;
    }
}

TEST(FilmSharpWork, ShiftTwoMinusFiftyDropsTheEmphasis) {
    Tables t;
    auto curves = std::make_unique<ChannelCurveSet>();
    std::memset(static_cast<void*>(curves->data()), 0, sizeof *curves);
    FilmSharpCondition condition{0, 0, -50, 0, 0, 10000, 0};
    FilmSharpWork work{};
    // Green stays at 4.0 so that a quarter of it is exactly 1, and red is raised apart from it so
    // that its subtraction leaves a result above 0.
    for (double& e : work.emphasis) e = 4.0;
    work.emphasis[0] = 9.0;
    work.luminanceEmphasis = 8.0;
    EXPECT_EQ(ApplyUserSharpness(*curves, t.Source(), condition, 0, &work), 0);
    // a = E[1] / 4 = 1 taken before the change: 9 - 5 = 4, 4 - 5 = -1 limited to 0.
    EXPECT_EQ(work.emphasis[0], 4.0);
    EXPECT_EQ(work.emphasis[1], 0.0);
    EXPECT_EQ(work.emphasis[2], 0.0);
    EXPECT_EQ(work.luminanceEmphasis, 0.0);  // b = E4 / 4 = 2: 8 - 10
    // Pass 1 keeps the emphasis, only limited.
    work.emphasis[0] = 12.0;
    // With the same shift of -50 still in the condition, the sRGB pass subtracts nothing and only
    // applies the upper limit of 10.
    EXPECT_EQ(ApplyUserSharpness(*curves, t.Source(), condition, 1, &work), 0);
    EXPECT_EQ(work.emphasis[0], 10.0);
}

// Three table curves 100 + j / 8 (range 100..611: window 15, half 7, local ratio 1/8 limited
// to 0.25), points 200 (k + 1), gains k + 1.
struct LevelFixture {
    std::unique_ptr<ChannelCurveSet> curves = std::make_unique<ChannelCurveSet>();
    FilmSharpWork work{};
    // Fills all three channels alike, so a difference between channels in a result comes from what
    // the test changed afterwards.
    LevelFixture() {
        for (auto& c : *curves) {
            c.type = kCurveTable;
            for (int j = 0; j < kDensityCodes; ++j)
                c.table[j] = static_cast<std::int16_t>(100 + j / 8);
        }
        for (int k = 0; k < 17; ++k) {
            for (int c = 0; c < 3; ++c) {
                // The points run from 200 to 3400, far enough from both ends of the 4096 codes for
                // each window to fit.
                work.levelPoints[k][c] = static_cast<std::int16_t>(200 * (k + 1));
                // Every point has its own gain, so when a gain is copied from a neighbour its
                // value tells which point it came from. The luminance gains are ten times as large
                // to keep them apart from the channel gains.
                work.gains[k][c] = k + 1;
            }
            work.luminanceGains[k] = 10 * (k + 1);
        }
    }
};

// Only the red curve is changed, yet green points and blue gains are checked: red alone decides
// for all channels whether the points are measured or replaced by 56, 112, ... 952. The gains are
// then left as loaded.
TEST(FilmSharpWork, NonTableRedCurveGivesFixedPoints) {
    for (int type : {kCurveNone, kCurveCubic, kCurveTable}) {
        LevelFixture f;
        (*f.curves)[0].type = type;
        // The rest of the table still rises, from 356 at code 2048 towards 611, so equality of
        // these two entries is enough for the curve to count as flat.
        if (type == kCurveTable) (*f.curves)[0].table[2048] = (*f.curves)[0].table[4094];  // flat
        EXPECT_EQ(AdaptLevelPoints(*f.curves, &f.work), 0);
        for (int k = 0; k < 17; ++k) {
            EXPECT_EQ(f.work.levelPoints[k][1], 56 * (k + 1)) << type;
            EXPECT_EQ(f.work.gains[k][2], k + 1) << type;
        }
    }
}

TEST(FilmSharpWork, WindowReachingTheEndCopiesItsNeighbour) {
    LevelFixture f;
    f.work.levelPoints[16][0] = 4090;  // window 4083..4098 passes 4091
    EXPECT_EQ(AdaptLevelPoints(*f.curves, &f.work), 0);
    // The reference level is 0, so adaptation starts at point 0 and moves upward. Each measured
    // gain is multiplied by the limited ratio 0.25.
    for (int k = 0; k < 16; ++k) EXPECT_EQ(f.work.gains[k][0], 0.25 * (k + 1)) << k;
    // Point 16 cannot be measured and takes the finished gain of point 15, 0.25 x 16 = 4.0, where
    // its own would have been 4.25. Green keeps its 4.25, as its window fits.
    EXPECT_EQ(f.work.gains[16][0], f.work.gains[15][0]);
    EXPECT_EQ(f.work.gains[16][1], 0.25 * 17);
    // Y follows the green channel only.
    EXPECT_EQ(f.work.luminanceGains[16], 0.25 * 170);
    // Every point mapped through its channel's curve.
    EXPECT_EQ(f.work.levelPoints[16][0], 100 + 4090 / 8);
    EXPECT_EQ(f.work.levelPoints[0][2], 100 + 200 / 8);
}

TEST(FilmSharpWork, GainsAdaptOutwardFromTheFirstPointAboveTheReference) {
    LevelFixture f;
    f.work.referenceLevel = static_cast<std::int16_t>(100 + 1000 / 8);  // points 0..4 at or below
    f.work.levelPoints[2][1] = 5;  // left of n = 5: its window starts below 1, copies point 3
    // The reference is 225. Point 4 maps to 100 + 1000 / 8 = 225, which is not above it, and point
    // 5 maps to 250, so the walk goes both ways from 5. Going left, point 3 becomes 4 x 0.25 = 1.0
    // and point 2 copies that.
    EXPECT_EQ(AdaptLevelPoints(*f.curves, &f.work), 0);
    EXPECT_EQ(f.work.gains[5][1], 6 * 0.25);
    EXPECT_EQ(f.work.gains[3][1], 4 * 0.25);
    EXPECT_EQ(f.work.gains[2][1], f.work.gains[3][1]);
    EXPECT_EQ(f.work.luminanceGains[2], f.work.luminanceGains[3]);
    // A copied point does not stop the walk: point 1 has a window that fits and is measured again,
    // giving 0.5 and not the copied 1.0.
    EXPECT_EQ(f.work.gains[1][1], 2 * 0.25);
}

TEST(FilmSharpWork, FlatCurvesOrAllPointsBelowOnlyMap) {
    {
        // Range below 32 codes: window 0, no point measured: gains spread from n unchanged.
        LevelFixture f;
        // 4095 / 200 is 20, so the curve covers only the codes 100 to 120.
        for (auto& c : *f.curves)
            for (int j = 0; j < kDensityCodes; ++j)
                c.table[j] = static_cast<std::int16_t>(100 + j / 200);
        EXPECT_EQ(AdaptLevelPoints(*f.curves, &f.work), 0);
        EXPECT_EQ(f.work.gains[0][0], 1.0);
        EXPECT_EQ(f.work.gains[16][0], 1.0);  // copied outward from point 0
    }
    {
        LevelFixture f;
        // No mapped point can exceed 4000, as the curve ends at 611, so there is no point to start
        // from. The gains stay as loaded, but the points must still be mapped: 3400 becomes 100 +
        // 425.
        f.work.referenceLevel = 4000;
        EXPECT_EQ(AdaptLevelPoints(*f.curves, &f.work), 0);
        EXPECT_EQ(f.work.gains[16][0], 17.0);
        EXPECT_EQ(f.work.levelPoints[16][2], 100 + 3400 / 8);
    }
    {
        // Loaded points outside the codes index the curve at its ends.
        LevelFixture f;
        // An index of -300 or 32767 would read outside the 4096 table entries. The points are
        // limited first, so they give the first entry, 100, and the last, 611.
        f.work.levelPoints[16][0] = -300;
        f.work.levelPoints[15][0] = 32767;
        EXPECT_EQ(AdaptLevelPoints(*f.curves, &f.work), 0);
        EXPECT_EQ(f.work.levelPoints[16][0], 100);
        EXPECT_EQ(f.work.levelPoints[15][0], 100 + 4095 / 8);
    }
}

TEST(FilmSharpTables, GainTablesInterpolateBetweenPoints) {
    FilmSharpWork work{};
    for (int k = 0; k < 17; ++k) {
        for (int c = 0; c < 3; ++c) {
            work.levelPoints[k][c] = static_cast<std::int16_t>(56 * (k + 1));  // p(k) = 14 (k + 1)
            work.gains[k][c] = 100.0 * k;
        }
        work.luminanceGains[k] = 10.0 * k;
    }
    // Two points at the same place leave no width to divide by. The builder must pass over that
    // span and still reach the last blue gain of 1600.
    work.levelPoints[5][2] = work.levelPoints[4][2];  // blue: no span from point 4 to 5
    for (double& e : work.emphasis) e = 1.0;
    work.luminanceEmphasis = 2.0;
    const FilmSharpCondition condition{0, 0, 0, 0, 0, 10000, 0};
    auto block = std::make_unique<FilmSharpnessBlock>();
    EXPECT_EQ(BuildGainTables(condition, work, 0, block.get()), 0);
    // Entries below the first point, 14, take its gain, and entries above the last, 238, take the
    // last gain. The fourth table is scaled by the luminance emphasis of 2, so entry 21 is 5 x 2
    // and entry 255 is 160 x 2.
    EXPECT_EQ(block->gains[0][13], 0);
    EXPECT_EQ(block->gains[0][21], 50);  // halfway from 14 to 28
    EXPECT_EQ(block->gains[1][27], 93);  // 100 x 13 / 14 = 92.86
    EXPECT_EQ(block->gains[2][255], 1600);
    EXPECT_EQ(block->fourthGain[21], 10);
    EXPECT_EQ(block->fourthGain[255], 320);
    // Mode 1 flattens the film pass only.
    const FilmSharpCondition linear{1, 0, 0, 0, 0, 10000, 0};
    // The block still holds the previous tables, so the constant 20480 and the 0 in the fourth
    // table also show that the old entries are overwritten.
    EXPECT_EQ(BuildGainTables(linear, work, 0, block.get()), 0);
    EXPECT_EQ(block->gains[2][100], 20480);
    EXPECT_EQ(block->fourthGain[100], 0);
}

TEST(FilmSharpTables, LoadedPointsBeyondTheTableWriteOnlyInsideIt) {
    // Points past 1023 (p > 255) once wrote past the 256 entries, into the next table and
    // beyond the block.
    struct Guarded {
        // The guard directly follows the block, so a write running past the block's end changes a
        // guard byte instead of unknown memory.
        FilmSharpnessBlock block;
        std::uint8_t guard[4096];
    };
    auto g = std::make_unique<Guarded>();
    std::memset(static_cast<void*>(g.get()), 0x5A, sizeof *g);
    FilmSharpWork work{};
    for (int k = 0; k < 17; ++k) {
        for (int c = 0; c < 3; ++c) {
            // A quarter of these gives positions -1000, 500, 1000 and so on, so the 256 entries
            // all fall between the first two points. With both gains 1.0, each entry is simply the
            // emphasis: 3, or 2 for the fourth table.
            work.levelPoints[k][c] = static_cast<std::int16_t>(k == 0 ? -4000 : 2000 * k);
            work.gains[k][c] = 1.0;
        }
        work.luminanceGains[k] = 1.0;
    }
    for (double& e : work.emphasis) e = 3.0;
    work.luminanceEmphasis = 2.0;
    const FilmSharpCondition condition{0, 0, 0, 0, 0, 10000, 0};
    EXPECT_EQ(BuildGainTables(condition, work, 0, &g->block), 0);
    // ASSERT stops at the first changed byte; EXPECT could report thousands of them.
    for (std::uint8_t b : g->guard) ASSERT_EQ(b, 0x5A);
    EXPECT_EQ(g->block.gains[0][255], 3);
    EXPECT_EQ(g->block.fourthGain[0], 2);
}

TEST(FilmSharpTables, StrengthBytesSaturateAtTheLargestFittingStrength) {
    const struct {
        double high;
        std::uint8_t s;
    } cases[] = {{3.9841875, 255}, {5.0, 255}, {1.0, 64}, {-1.0, 0}};
    const FilmSharpCondition condition{0, 0, 0, 0, 0, 10000, 0};
    for (const auto& c : cases) {
        FilmSharpWork work{};
        // Low and high are equal, so the ramp between them is flat and both ends of a table must
        // hold the same byte. A strength of 1.0 is stored as 64, so 5.0 would need 320 and is held
        // at 255, while -1.0 is held at 0. The second strengths are stored as (20 - 1) x 16 = 304,
        // also held at 255.
        for (int ch = 0; ch < 3; ++ch) {
            work.strengthHigh[ch] = c.high;
            work.strengthLow[ch] = c.high;
            work.secondHigh[ch] = 20.0;
            work.secondLow[ch] = 20.0;
            work.cosineWidths[ch] = 600;  // beyond the table: stops at its end
        }
        auto block = std::make_unique<FilmSharpnessBlock>();
        EXPECT_EQ(BuildStrengthTables(condition, &work, 0, block.get()), 0);
        EXPECT_EQ(block->strengthS[1][0], c.s) << c.high;
        EXPECT_EQ(block->strengthS[1][511], c.s) << c.high;
        EXPECT_EQ(block->strengthT[0][511], 255) << c.high;
    }
}

TEST(FilmSharpTables, CosineRampOverTheGivenWidth) {
    const FilmSharpCondition condition{0, 0, 0, 0, 0, 10000, 0};
    FilmSharpWork work{};
    for (int c = 0; c < 3; ++c) {
        work.strengthLow[c] = 0.0;
        work.strengthHigh[c] = 2.0;
        work.cosineWidths[c] = 1024;
    }
    work.rampWidth1 = 100;
    work.rampWidth2 = 1000;  // limited to 511 entries, the cosine over 1000
    auto block = std::make_unique<FilmSharpnessBlock>();
    EXPECT_EQ(BuildStrengthTables(condition, &work, 0, block.get()), 0);
    EXPECT_EQ(block->strengthS[0][511], 64);  // 128 x (1 - cos(pi 511 / 1024)) / 2 = 63.8
    EXPECT_EQ(BuildRampTables(condition, work, 0, block.get()), 0);
    // A full ramp is 64 and runs along half a cosine, so the middle of the width, entry 50 of 100,
    // is exactly half of it.
    EXPECT_EQ(block->ramp1[0], 0);
    EXPECT_EQ(block->ramp1[50], 32);
    EXPECT_EQ(block->ramp1[100], 64);
    EXPECT_EQ(block->ramp2[500], 32);
    // The last entry is set to the full 64 although the cosine over 1000 has only reached about 33
    // there. The ramp therefore jumps at its end when the width exceeds the table.
    EXPECT_EQ(block->ramp2[511], 64);
}

TEST(FilmSharpBuild, NeutralKitTablesGiveTheOffTablesSharpening) {
    Tables t;
    Inputs off;
    // Mode 2 switches both passes off, but the build still succeeds and fills the tables, the
    // ratio and the sRGB values. The loops below use these blocks as the reference.
    off.condition.mode = 2;
    ASSERT_EQ(off.Build(t), 0);
    EXPECT_EQ(off.film->enable, 0);
    EXPECT_EQ(off.srgb->enable, 0);
    EXPECT_EQ(off.ratio, 1.0f);
    EXPECT_EQ(std::vector<int>(off.srgbValues, off.srgbValues + 4),
              (std::vector<int>{100, 100, 255, 0}));
    EXPECT_EQ(off.film->strengthS[0][0], 64);
    EXPECT_EQ(off.film->strengthT[2][511], 16);
    EXPECT_EQ(off.film->ramp2[7], 64);
    EXPECT_EQ(off.film->lowerLimit, -1023);
    EXPECT_EQ(off.srgb->upperLimit, 1023);
    EXPECT_EQ(off.srgb->bandCount, 10);

    const FilmSharpCondition conditions[] = {
        {0, 0, 0, 0, 0, 10000, 0},
        {0, 50, -50, -50, 50, 10000, 1},
        {0, -50, 50, 0, -50, 10000, 0},
    };
    for (const FilmSharpCondition& condition : conditions) {
        Inputs on;
        on.condition = condition;
        on.print.magnification = 50000;
        off.print.magnification = 50000;
        // Green levels of 0, 1500 and 5000 lie below, within and above the range that gives an
        // ordinary exposure step; with neutral tables none of them may change the result.
        for (int green : {0, 1500, 5000}) {
            const std::int32_t level = green;
            std::memcpy(on.setupData.data() + 104, &level, 4);
            ASSERT_EQ(on.Build(t), 0);
            EXPECT_EQ(on.film->enable, 1);
            EXPECT_EQ(on.srgb->enable, 1);
            EXPECT_EQ(on.ratio, 1.0f);
            EXPECT_EQ(std::vector<int>(on.srgbValues, on.srgbValues + 4),
                      (std::vector<int>{100, 100, 255, 0}));
            // The enable flag is the one difference allowed, so it is made equal before the bytes
            // are compared. The next build into the same blocks must set it to 1 again.
            on.film->enable = off.film->enable;
            on.srgb->enable = off.srgb->enable;
            EXPECT_EQ(std::memcmp(on.film.get(), off.film.get(), sizeof *on.film), 0);
            EXPECT_EQ(std::memcmp(on.srgb.get(), off.srgb.get(), sizeof *on.srgb), 0);
        }
    }
}

TEST(FilmSharpBuild, ModeOneFilmPassIsLinear) {
    Tables t;
    t.AllPairs(kHigh, 200, 200);
    t.AllClasses(kRampCount, 100);
    t.AllPairs(kEmphasis, 100, 100);
    // Six normal band tables of 80 bytes are followed directly by six alternative ones, 480 bytes
    // on. The filling value gives both the set and the number of the table.
    for (int b = 0; b < 6; ++b) {
        std::memset(t.input.data() + 6664 + 80 * b, 10 + b, 80);  // normal S0..S5
        std::memset(t.input.data() + 7144 + 80 * b, 20 + b, 80);  // alternative
    }
    Inputs in;
    in.condition.mode = 1;
    ASSERT_EQ(in.Build(t), 0);
    const FilmSharpnessBlock& film = *in.film;
    EXPECT_EQ(film.gains[0][10], 20480);
    EXPECT_EQ(film.fourthGain[10], 0);
    EXPECT_EQ(film.ramp1[300], 0);
    // With the ramp count N = 100 the strength stays low up to N, rises between N and 2 N and
    // stays high after that. At 64 per 1.0 this runs from 64 through 96 to 128.
    EXPECT_EQ(film.strengthS[0][50], 64);    // lo 1.0
    EXPECT_EQ(film.strengthS[0][150], 96);   // halfway from N = 100 to 2 N
    EXPECT_EQ(film.strengthS[0][300], 128);  // hi 2.0
    EXPECT_EQ(film.strengthT[1][50], 0);     // tl 1.0 - 1
    EXPECT_EQ(film.strengthT[1][300], 16);   // th 2.0 - 1
    // The block keeps the tables in another order than the input: blocks 2 and 3 come from tables
    // 4 and 5, and blocks 4 and 5 from tables 2 and 3. In mode 1 the film pass takes the
    // alternative set while the sRGB pass keeps the normal one.
    const int order[6] = {0, 1, 4, 5, 2, 3};
    for (int b = 0; b < 6; ++b) {
        EXPECT_EQ(film.bands[b][0], 20 + order[b]) << b;
        EXPECT_EQ(in.srgb->bands[b][79], 10 + order[b]) << b;
    }
    // The sRGB pass is built the normal way.
    EXPECT_EQ(in.srgb->gains[0][10], 0);  // level points 56.. with gains 0
    EXPECT_EQ(in.srgb->ramp1[300], 64);
    EXPECT_EQ(in.srgb->strengthS[0][0], 128);
}

TEST(FilmSharpBuild, RatioOfTheLuminanceStrengths) {
    const struct {
        int srgbFactorHigh;
        float ratio;
    } cases[] = {{50, 2.0f},  {100, 1.0f},
                 {0, 1.0f},  // Y = 0: not computed
                 {1, 100.0f}, {798, static_cast<float>(2.0 / (2.0 * 7.98))},
                 {799, 1.0f}};  // Y = 15.98: not computed
    // The ratio is the film luminance strength over the sRGB one, and the factor is stored in
    // hundredths: 50 gives 2.0 / (2.0 x 0.5) = 2. When the sRGB strength is 0 or too large the
    // ratio stays 1; the upper limit lies between 15.96, which is still computed, and 15.98.
    for (const auto& c : cases) {
        Tables t;
        t.AllClasses(kSrgbFactorHigh, c.srgbFactorHigh);
        Inputs in;
        ASSERT_EQ(in.Build(t), 0);
        EXPECT_EQ(in.ratio, c.ratio) << c.srgbFactorHigh;
    }
}

TEST(FilmSharpBuild, MissingOrShortRecordsAndBadArguments) {
    Tables t;
    Inputs in;
    // Takes every argument separately, so that each call below can spoil exactly one of them.
    const auto build = [&](const char* cls, FilmSharpCondition* cond, FilmScanInfo* scan,
                           FilmPrintInfo* print, const ChannelCurveSet* curves,
                           const std::uint8_t* input, std::size_t inBytes,
                           const std::uint8_t* output, std::size_t outBytes,
                           const std::uint8_t* setup, FilmSharpnessBlock* film,
                           FilmSharpnessBlock* srgb, float* ratio, std::int32_t* values) {
        return BuildFilmSharpnessParams(cls, cond, scan, print, nullptr, curves, input, inBytes,
                                        output, outBytes, setup, film, srgb, ratio, values);
    };
    auto* c = &in.condition;
    auto* s = &in.scan;
    auto* p = &in.print;
    auto* cv = in.curves.get();
    auto* i = t.input.data();
    auto* o = t.output.data();
    auto* d = in.setupData.data();
    auto* f = in.film.get();
    auto* g = in.srgb.get();
    auto* r = &in.ratio;
    auto* v = in.srgbValues;
    const std::size_t ni = t.input.size(), no = t.output.size();
    // The full set must succeed first; otherwise the refusals below could have another cause than
    // the one argument left out.
    EXPECT_EQ(build("Scnrng", c, s, p, cv, i, ni, o, no, d, f, g, r, v), 0);
    const SetupCode missing[] = {
        build(nullptr, c, s, p, cv, i, ni, o, no, d, f, g, r, v),
        build("Scnrng", nullptr, s, p, cv, i, ni, o, no, d, f, g, r, v),
        build("Scnrng", c, nullptr, p, cv, i, ni, o, no, d, f, g, r, v),
        build("Scnrng", c, s, nullptr, cv, i, ni, o, no, d, f, g, r, v),
        build("Scnrng", c, s, p, nullptr, i, ni, o, no, d, f, g, r, v),
        build("Scnrng", c, s, p, cv, nullptr, ni, o, no, d, f, g, r, v),
        build("Scnrng", c, s, p, cv, i, ni - 1, o, no, d, f, g, r, v),
        build("Scnrng", c, s, p, cv, i, ni, nullptr, no, d, f, g, r, v),
        build("Scnrng", c, s, p, cv, i, ni, o, no - 1, d, f, g, r, v),
        build("Scnrng", c, s, p, cv, i, ni, o, no, nullptr, f, g, r, v),
        build("Scnrng", c, s, p, cv, i, ni, o, no, d, nullptr, g, r, v),
        build("Scnrng", c, s, p, cv, i, ni, o, no, d, f, nullptr, r, v),
        build("Scnrng", c, s, p, cv, i, ni, o, no, d, f, g, nullptr, v),
        build("Scnrng", c, s, p, cv, i, ni, o, no, d, f, g, r, nullptr),
    };
    // A table one byte short is reported with the same code as a null pointer, before anything is
    // read from it.
    for (std::size_t n = 0; n < std::size(missing); ++n) EXPECT_EQ(missing[n], 0x5421) << n;
    // A longer table is fine; the checks' clamps stay applied; a range failure is prefixed.
    std::vector<std::uint8_t> longer = t.input;
    // The extra bytes hold 0xEE, so reading beyond the expected size would bring in values that
    // are not neutral.
    longer.resize(20000, 0xEE);
    in.condition.shift3 = 40;
    EXPECT_EQ(build("Scnrng", c, s, p, cv, longer.data(), longer.size(), o, no, d, f, g, r, v), 0);
    // The limit is written back to the caller's own record: a shift 3 of 40 is now 0 there.
    EXPECT_EQ(in.condition.shift3, 0);
    in.scan.filmFormatKind = 8;
    in.ratio = -3.0f;
    // The range check's own code, 145, is joined to the builder's prefix, giving 0x5491. The ratio
    // keeps its -3, so a refused build leaves this output alone.
    EXPECT_EQ(build("Scnrng", c, s, p, cv, i, ni, o, no, d, f, g, r, v), 0x5400 | 145);
    EXPECT_EQ(in.ratio, -3.0f);
}

}  // namespace
}  // namespace qoro

namespace qoro {
namespace {

TEST(FilmSharpMask, UserShiftsScaleTheWidthsOnceFromTheGreenStrength) {
    constexpr std::size_t kShift1Coef = 6350, kShift3Coef = 6366, kShift4Coef = 6374;
    const struct {
        const char* name;
        double step;
        std::int16_t shift3;
        std::uint32_t baseMagnification;
        std::int16_t shift4;
        double high0, high2;
    } cases[] = {
        {"shift 1 alone: F = 2", 0, -10, 10000, 0, 2.0, 3.992},
        {"shift 3 when under-exposed cancels it", -2, -10, 10000, 0, 1.0, 3.0},
        {"shift 3 not above -2", -1, -10, 10000, 0, 2.0, 3.992},
        {"shift 4 when printed larger cancels it", 0, 0, 10000, -10, 1.0, 3.0},
        {"shift 4 not at the base magnification", 0, 0, 20000, -10, 2.0, 3.992},
    };
    // Where shift 3 or shift 4 cancels shift 1 the factor is 1 and the highs stay 1.0 and 3.0.
    // Otherwise the factor 2 turns 1.0 into 2.0, while 3.0 would become 6.0 and stops at 3.992.
    for (const auto& c : cases) {
        Tables t;
        // Both values of each pair are set to 100, so the result does not depend on which of the
        // two is picked.
        for (std::size_t at : {kShift1Coef, kShift3Coef, kShift4Coef}) {
            t.Source16(at, 100);
            t.Source16(at + 2, 100);
        }
        const FilmSharpCondition condition{1, 10, 10, c.shift3, c.shift4, c.baseMagnification, 0};
        // AdjustMaskParams changes the work record in place, so each case needs a fresh one; reuse
        // would scale strengths that are already scaled.
        FilmSharpWork w{};
        w.exposureStep = c.step;
        const double highs[3] = {1.0, 2.0, 3.0};
        for (int ch = 0; ch < 3; ++ch) {
            w.strengthHigh[ch] = highs[ch];
            w.strengthLow[ch] = 0.5;
            w.channelWeights[ch] = 1.0;
        }
        w.widthFactor = 14.0 / 3;     // (3 x 14/3 / 2 + 1)^(1/3) = 2 from the green high
        w.strengthFactor = 28.0 / 3;  // (3 x 28/3 / 4 + 1)^(1/3) = 2 from SH = 4
        w.luminanceHigh = 4.0;
        w.luminanceLow = 1.0;
        w.outputFactor = 0.5;
        w.rampCount = 100;
        std::int32_t outputs[4] = {7, 7, 7, 7};
        // The print magnification of 20000 is above the base of 10000 in most cases, which is what
        // lets shift 4 act. In the last case the base is 20000 too, and shift 4 has no effect.
        EXPECT_EQ(AdjustMaskParams(20000, condition, t.Source(), 0, outputs, &w), 0);
        EXPECT_NEAR(w.strengthHigh[0], c.high0, 1e-12) << c.name;
        EXPECT_NEAR(w.strengthHigh[2], c.high2, 1e-12) << c.name;
        // Mode 1: the lows go to 1.0 and the ramp count grows by shift 2 (N + N x 1 / 2).
        EXPECT_EQ(w.strengthLow[1], 1.0) << c.name;
        EXPECT_EQ(w.secondLow[1], 1.0) << c.name;
        EXPECT_EQ(w.rampCount, 150) << c.name;
        EXPECT_EQ(outputs[0], 7) << c.name;  // the film pass leaves the outputs
    }
}

TEST(FilmSharpMask, LuminanceStrengthsByOutputFactorAndSplit) {
    Tables t;
    const FilmSharpCondition condition{0, 0, 0, 0, 0, 10000, 0};
    FilmSharpWork w{};
    for (int ch = 0; ch < 3; ++ch) w.strengthHigh[ch] = 2.0;
    w.channelWeights[0] = 2.0;
    w.channelWeights[1] = 1.0;
    w.channelWeights[2] = 0.0;
    w.luminanceHigh = 3.0;
    w.luminanceLow = 2.5;
    w.outputFactor = 0.25;  // SH 0.75 -> 1.0 (its floor), SL 0.625
    std::int32_t outputs[4] = {};
    EXPECT_EQ(AdjustMaskParams(10000, condition, t.Source(), 0, outputs, &w), 0);
    EXPECT_EQ(w.luminanceHigh, 1.0);
    EXPECT_EQ(w.luminanceLow, 0.625);
    // Blue has weight 0 and adds nothing to the sum, which is 1.19, so k is about 0.84. Red, with
    // weight 2, then gets a second high of about 1.68 and blue gets 0.
    const double k = 1.0 / (0.3 * 2.0 + 0.59);
    EXPECT_EQ(w.secondHigh[0], 2.0 * k);
    EXPECT_EQ(w.secondHigh[2], 0.0);
    EXPECT_EQ(w.secondLow[0], 0.625);
    EXPECT_EQ(w.secondLow[2], 0.0);  // limited to the channel's high
    // The sRGB pass scales by the sRGB factors and hands out the sRGB values.
    w.srgbFactorLow = 0.5;
    w.srgbFactorHigh = 2.0;
    for (int j = 0; j < 4; ++j) w.srgbValues[j] = static_cast<std::int16_t>(10 * j);
    // Runs on the record the film pass has just changed: the high goes from 1.0 to 1.0 x 2.0 and
    // the low from 0.625 to 0.625 x 0.5. The output factor of 0.25 is not applied a second time.
    EXPECT_EQ(AdjustMaskParams(10000, condition, t.Source(), 1, outputs, &w), 0);
    EXPECT_EQ(w.luminanceHigh, 2.0);
    EXPECT_EQ(w.luminanceLow, 0.3125);
    EXPECT_EQ(outputs[3], 30);
}

}  // namespace
}  // namespace qoro
