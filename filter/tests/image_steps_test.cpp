/*
 * Checks the single image steps on small pictures built in memory: dither generator, colour
 * correction, density tables, density filter, sharpening and resizing. Pages are interleaved red,
 * green, blue bytes, while SmearControl writes three whole planes in the order blue, green, red,
 * so the offsets differ on the two sides. Density tests first fill a 768-byte table with
 * GetSmearlut and pass it to SmearControl. Expected values are worked out by hand, or come from a
 * slower or independent way to the same result.
 */
#include "rastertodune/image_steps.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace rastertodune {
namespace {

TEST(DitherGenerator, FollowsThePublishedTwisterForBothSeedings) {
    Mt19937 byArray;
    const uint32_t key[4] = {0x123, 0x234, 0x345, 0x456};
    byArray.initByArray(key);
    for (uint32_t expected : {1067595299u, 955945823u, 477289528u, 4107218783u, 4228976476u})
        EXPECT_EQ(byArray.genrandInt32(), expected);

    Mt19937 bySeed;
    bySeed.initGenrand(4357);
    std::mt19937 reference(4357);
    // The generator refills its state of 624 words as it goes, so 2000 draws run through several
    // refills and not just the seeding.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(bySeed.genrandInt32(), reference()) << i;
}

TEST(CorrectionTable, NeutralOptionsLeaveEveryPixelAlone) {
    const CorrectionTable t = makeCorrectionTable(0, 0, 0, 0, 0, 0, false);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(t.red()[i], i);
        ASSERT_EQ(t.green()[i], i);
        ASSERT_EQ(t.blue()[i], i);
    }
    // A difference of two bytes lies between -255 and 255, so this covers every index the
    // correction can use.
    for (int d = -255; d <= 255; ++d) ASSERT_EQ(t.saturation(d), 0);
    std::vector<uint8_t> row = {200, 100, 100, 0, 255, 7, 12, 34, 56};
    const auto before = row;
    ColorCorrection(row.data(), 3, t);
    EXPECT_EQ(row, before);
}

TEST(CorrectionTable, LaysOutCurvesAndSaturationAtTheirBytes) {
    const CorrectionTable t = makeCorrectionTable(0, 0, 3, 2, 0, 0, false);
    // Red balance 2 lifts the red curve by 3 and lowers blue and green by 1.5 -> 1.
    EXPECT_EQ(t.bytes[512 + 100], 106);
    EXPECT_EQ(t.bytes[256 + 100], 97);
    EXPECT_EQ(t.bytes[100], 97);
    // Saturation entries are two bytes each and centred on byte 1280, so difference -255 sits at
    // 770. Bytes 768 and 769 would belong to -256, which cannot occur, and stay 0.
    EXPECT_EQ(t.bytes[768], 0);
    EXPECT_EQ(t.bytes[769], 0);
    int16_t plus, minus;
    // Copying the two bytes avoids reading an int16_t through a pointer into a byte array.
    std::memcpy(&plus, t.bytes.data() + 1280 + 2 * 100, 2);
    std::memcpy(&minus, t.bytes.data() + 1280 - 2 * 100, 2);
    EXPECT_EQ(plus, 20);  // 100 x 3 / 15
    EXPECT_EQ(minus, -20);
}

// Contrast 10 gives (128 v - 6400) / 78. As 6400 is 128 x 50 and 78 is 128 - 50, the value 128
// maps to itself, darker values fall and lighter ones rise.
TEST(CorrectionTable, ContrastTurnsTheCurveAboutTheMiddle) {
    const CorrectionTable t = makeCorrectionTable(0, 10, 0, 0, 0, 0, false);
    EXPECT_EQ(t.red()[0], 0);  // (0 - 6400) / 78 clamped
    EXPECT_EQ(t.red()[128], 128);
    // 6400 / 78 cuts down to 82, so 100 gets darker; 255 would reach 336 and is clamped.
    EXPECT_EQ(t.red()[100], (128 * 100 - 6400) / 78);
    EXPECT_EQ(t.red()[255], 255);
}

TEST(CorrectionTable, MonochromeTakesSaturationStepMinusTen) {
    // The saturation 5 passed here has no effect, since monochrome puts -10 in its place.
    const CorrectionTable t = makeCorrectionTable(0, 0, 5, 0, 0, 0, true);
    uint8_t px[3] = {200, 100, 100};
    ColorCorrection(px, 1, t);
    // R - (G + B) / 2 = 100, and 100 x -10 / 15 = -66, so 200 becomes 134, within one of the other
    // two channels.
    EXPECT_EQ(px[0], 134);
    // G - (R + B) / 2 = -50: the step -10 gives -(-500 / 15) = 33.
    EXPECT_EQ(px[1], 133);
    EXPECT_EQ(px[2], 133);
}

TEST(DensityTables, HoldTheirCalibratedRowsAndFallMonotonically) {
    struct Row {
        int input;
        std::array<int, 3> high, normal;  // blocks B, G, R
    };
    const Row rows[] = {
        {0, {239, 237, 247}, {235, 237, 246}},  {1, {238, 236, 245}, {233, 235, 244}},
        {60, {172, 172, 172}, {178, 180, 179}}, {128, {122, 123, 120}, {129, 131, 127}},
        {250, {51, 61, 57}, {53, 61, 59}},      {253, {42, 54, 51}, {42, 52, 51}},
        {254, {30, 30, 30}, {30, 30, 30}},      {255, {26, 26, 26}, {26, 26, 26}},
    };
    for (const auto& r : rows)
        for (int b = 0; b < 3; ++b) {
            EXPECT_EQ(QHW_Dune_HighQuality[256 * b + r.input], r.high[b]) << r.input << " " << b;
            EXPECT_EQ(QHW_Dune_Normal[256 * b + r.input], r.normal[b]) << r.input << " " << b;
        }
    for (const uint8_t* t : {QHW_Dune_HighQuality, QHW_Dune_Normal})
        for (int b = 0; b < 3; ++b)
            for (int i = 1; i < 256; ++i) ASSERT_LE(t[256 * b + i], t[256 * b + i - 1]);
}

// Compares the whole source file byte for byte, so the tables have to be changed in the generator
// and written out again. The test needs python3 on the path.
TEST(DensityTables, AreWhatTheirGeneratorMakes) {
    const std::string cmd = "python3 " RASTERTODUNE_TOOLS "/gen_dune_tables.py";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string generated;
    char buf[4096];
    // Reads to the end before pclose, so the script is not cut off while still writing.
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) generated.append(buf, n);
    // popen succeeds even if the script cannot be run; such a failure shows only in this exit
    // status.
    ASSERT_EQ(pclose(p), 0);
    std::ifstream committed(RASTERTODUNE_TOOLS "/../src/dune_density_tables.cpp");
    std::stringstream s;
    s << committed.rdbuf();
    EXPECT_EQ(generated, s.str());
}

// The source tables are stored blue, green, red, whereas page pixels are red, green, blue, so the
// outer blocks change places.
TEST(GetSmearlut, ReversesTheBlocksToRedGreenBlue) {
    uint8_t t[768];
    for (bool hq : {false, true}) {
        GetSmearlut(t, hq);
        const uint8_t* src = hq ? QHW_Dune_HighQuality : QHW_Dune_Normal;
        EXPECT_EQ(0, std::memcmp(t, src + 512, 256));
        EXPECT_EQ(0, std::memcmp(t + 256, src + 256, 256));
        EXPECT_EQ(0, std::memcmp(t + 512, src, 256));
    }
}

// A white page run through the density filter: the first rows of a plane.
std::vector<int> whiteColumn(bool highQuality, bool zeroDither, int rows) {
    const int w = 40, h = rows;
    std::vector<uint8_t> page(size_t(w) * h * 3, 255), planes(page.size());
    uint8_t lut[768];
    GetSmearlut(lut, highQuality);
    // Sharpness option 99 is out of range and turns sharpening off, leaving only the density
    // filter and, if wanted, the dither.
    SmearControl(page.data(), w, h, lut, planes.data(), highQuality, 99, {zeroDither});
    std::vector<int> column;
    // Reads the green plane, the second one, at column 20 in the middle, away from the softened
    // side edges.
    for (int y = 0; y < h; ++y) column.push_back(planes[size_t(w) * h + size_t(y) * w + 20]);
    return column;
}

// The first row shows the table's value for white, 26. The next starts much higher and the rows
// below fall step by step towards a steady value.
TEST(SmearControl, WhitePageSettlesAlongTheColumnFilters) {
    EXPECT_EQ(whiteColumn(false, true, 11),
              (std::vector<int>{26, 58, 48, 41, 37, 34, 33, 31, 31, 30, 30}));
    EXPECT_EQ(whiteColumn(true, true, 10),
              (std::vector<int>{26, 55, 42, 36, 32, 31, 30, 29, 29, 29}));
    const auto plain = whiteColumn(false, true, 11), dithered = whiteColumn(false, false, 11);
    EXPECT_EQ(dithered[0], 26);
    for (size_t i = 1; i < plain.size(); ++i) {
        // Dither may only add, by at most 2, and leaves the first row alone.
        EXPECT_GE(dithered[i], plain[i]) << i;
        EXPECT_LE(dithered[i], plain[i] + 2) << i;
    }
}

TEST(SmearControl, PlanesAreBlueGreenRedAndTheDitherRepeatsPerPage) {
    const int w = 16, h = 4;
    std::vector<uint8_t> page(size_t(w) * h * 3);
    for (size_t i = 0; i < page.size(); i += 3) page[i] = 0, page[i + 1] = 128, page[i + 2] = 255;
    uint8_t lut[768];
    GetSmearlut(lut, false);
    std::vector<uint8_t> a(page.size()), b(page.size());
    SmearControl(page.data(), w, h, lut, a.data(), false, 99);
    SmearControl(page.data(), w, h, lut, b.data(), false, 99);
    // Two calls with dither on agree only if its random sequence starts afresh with each call.
    EXPECT_EQ(a, b);
    const size_t plane = size_t(w) * h;
    // All three checks read the first row, where the table value comes through unfiltered.
    EXPECT_EQ(a[0], QHW_Dune_Normal[255]);              // plane 0: B 255 -> block B
    EXPECT_EQ(a[plane], QHW_Dune_Normal[256 + 128]);    // plane 1: G 128
    EXPECT_EQ(a[2 * plane], QHW_Dune_Normal[512 + 0]);  // plane 2: R 0
}

TEST(SmearControl, SoftensDensePixelsAtTheLeftAndRightEdges) {
    const int w = 64, h = 3;
    // Dense enough to be softened, light enough not to saturate: o is about 335 on row 1.
    std::vector<uint8_t> page(size_t(w) * h * 3, 95), planes(page.size());
    uint8_t lut[768];
    GetSmearlut(lut, false);
    SmearControl(page.data(), w, h, lut, planes.data(), false, 99, {true});
    // Row 1 is used because row 0 takes its values straight from the table.
    const uint8_t* r = planes.data() + 2 * size_t(w) * h + w;  // plane R, row 1
    EXPECT_EQ(r[0], 0);
    EXPECT_LT(r[5], r[30]);
    // The two sides differ: the leftmost pixel drops to 0, the rightmost is only lowered.
    EXPECT_LT(r[w - 1], r[w - 11]);
    EXPECT_GT(r[w - 1], 0);
}

TEST(Sharpening, OptionsOutsideMinusThreeToFourTurnItOff) {
    struct Case {
        int option, level;
    };
    // Inside the range the level is the option plus 4, so option 0 still sharpens at level 4, and
    // only level 0 means off.
    for (auto c : {Case{-4, 0}, Case{-3, 1}, Case{0, 4}, Case{4, 8}, Case{5, 0}, Case{99, 0}})
        EXPECT_EQ(sharpeningLevel(c.option), c.level) << c.option;

    const int w = 32, h = 12;
    std::mt19937 rng(7);
    std::vector<uint8_t> page(size_t(w) * h * 3);
    for (auto& v : page) v = static_cast<uint8_t>(rng());
    uint8_t lut[768];
    GetSmearlut(lut, false);
    auto run = [&](int option) {
        std::vector<uint8_t> planes(page.size());
        SmearControl(page.data(), w, h, lut, planes.data(), false, option);
        return planes;
    };
    // Both options give level 0, and the dither repeats per call, so the planes must be identical.
    EXPECT_EQ(run(5), run(-4));
    EXPECT_NE(run(0), run(5));
}

// The row version keeps running sums for speed; the one that works byte by byte is the reference.
// All rows and columns are compared, borders included.
TEST(Sharpening, RowOfRunningSumsEqualsTheBytewiseMaskAtEveryLevel) {
    const int w = 24, h = 10;
    std::mt19937 rng(11);
    std::vector<uint8_t> page(size_t(w) * h * 3);
    for (size_t i = 0; i < page.size(); i += 3) {
        // Half the pixels skin-like, so both weights are met.
        const bool skin = rng() % 2;
        page[i] = skin ? 200 + rng() % 30 : rng() % 256;
        page[i + 1] = skin ? 150 + rng() % 20 : rng() % 256;
        page[i + 2] = skin ? 120 + rng() % 20 : rng() % 256;
    }
    std::vector<int> row(size_t(w) * 3);
    for (int level = 1; level <= 8; ++level)
        for (int y = 0; y < h; ++y) {
            ChangeSharpnessRow(page.data(), y, w, h, level, row.data());
            // Mind the argument order: the row function takes width before height, the bytewise
            // one height before width.
            for (int i = 0; i < 3 * w; ++i)
                ASSERT_EQ(row[i], ChangeSharpness(page.data(), y, i, h, w, level))
                    << "level " << level << " row " << y << " byte " << i;
        }
}

TEST(Sharpening, LeavesTheBorderAndWeighsSkinLess) {
    const int w = 12, h = 9;
    std::vector<uint8_t> page(size_t(w) * h * 3, 100);
    auto at = [&](int x, int y) { return page.data() + (size_t(y) * w + x) * 3; };
    // A skin-coloured pixel and a grey one, each on a darker ground.
    uint8_t skin[3] = {220, 160, 130}, grey[3] = {160, 160, 160};
    // The two pixels are four columns apart, so neither falls into the other's 5 x 5 window and
    // each sees 24 neighbours of 100.
    std::memcpy(at(4, 4), skin, 3);
    std::memcpy(at(8, 4), grey, 3);
    // Row 1 here and column 1 in the next check are too near the edge for a full 5 x 5 window.
    EXPECT_EQ(ChangeSharpness(page.data(), 1, 3 * 4, h, w, 8), 100);
    EXPECT_EQ(ChangeSharpness(page.data(), 4, 3, h, w, 8), 100);
    const int skinR = ChangeSharpness(page.data(), 4, 3 * 4, h, w, 4);
    const int greyR = ChangeSharpness(page.data(), 4, 3 * 8, h, w, 4);
    // D = 220 - (220 + 24 x 100) / 25 = 116; skin weight 246.
    EXPECT_EQ(skinR, std::min((220 * 1024 + 116 * 246) >> 10, 255));
    // D = 160 - 102 = 58; other pixels 901.
    EXPECT_EQ(greyR, std::min((160 * 1024 + 58 * 901) >> 10, 255));
}

TEST(Resize, EnlargingSamplesFromTheCropsOffsetInStepsOfOneOverScale) {
    const int w = 1000, h = 20;
    std::vector<uint8_t> page(size_t(w) * h * 3, 255);
    for (int y = 0; y < h; ++y) page[(size_t(y) * w + 50) * 3] = 0;  // a dark stripe at column 50
    // Ten percent larger makes 1100 columns, of which 1000 are kept, so 50 are cut off at the
    // left. Output column 2 samples at 50 + 2 / 1.1 = 51.8, past the stripe.
    ResizePicture(page.data(), w, h, 10, 10);
    const uint8_t* row = page.data() + size_t(5) * w * 3;
    EXPECT_EQ(row[0], 0);                                  // output column 0 is source 50
    EXPECT_EQ(row[3], static_cast<int>(255 * (1 / 1.1)));  // 50.909: mostly the next column
    EXPECT_EQ(row[6], 255);
    // Only the red byte of the stripe was darkened, so green must stay 255; a mix-up of channels
    // would show here.
    EXPECT_EQ(row[1], 255);
}

TEST(Resize, ShrinkingAveragesAreasAndCentresOnWhite) {
    {
        // w 4 -> 3 on a grid of 12: out 0 = (3 p0 + p1) / 4, out 1 = (2 p1 + 2 p2) / 4, ...
        std::vector<uint8_t> page = {0, 0, 0, 40, 40, 40, 80, 80, 80, 120, 120, 120};
        std::vector<uint8_t> tall;
        // Four equal rows, so averaging downwards changes nothing and the expected values follow
        // from the widths alone.
        for (int y = 0; y < 4; ++y) tall.insert(tall.end(), page.begin(), page.end());
        ResizePictureAverage(tall.data(), 4, 4, -25, -25);
        // h 4 -> 3 is odd: rows 1..2 hold the first two result rows; left = 6 + 1 - 4 = 3 bytes.
        const uint8_t* row1 = tall.data() + 12;
        // On the grid of 12 a source pixel is 3 wide and an output pixel 4, giving (0 + 40) / 4 =
        // 10, (80 + 160) / 4 = 60 and (80 + 360) / 4 = 110 after one white pixel.
        EXPECT_EQ(std::vector<int>(row1, row1 + 12),
                  (std::vector<int>{255, 255, 255, 10, 10, 10, 60, 60, 60, 110, 110, 110}));
        EXPECT_EQ(tall[0], 255);
        EXPECT_EQ(tall[3 * 12], 255);
    }
    const int w = 1000, h = 100;
    std::vector<uint8_t> page(size_t(w) * h * 3, 100);
    // 900 x 90 remains, so the margins are 50 columns and 5 rows on each side. The checks read the
    // last white and the first grey pixel at all four edges.
    ResizePictureAverage(page.data(), w, h, -10, -10);
    auto px = [&](int x, int y) { return int(page[(size_t(y) * w + x) * 3 + 1]); };
    EXPECT_EQ(px(49, 50), 255);
    EXPECT_EQ(px(50, 50), 100);
    EXPECT_EQ(px(949, 50), 100);
    EXPECT_EQ(px(950, 50), 255);
    EXPECT_EQ(px(500, 4), 255);
    EXPECT_EQ(px(500, 5), 100);
    EXPECT_EQ(px(500, 94), 100);
    EXPECT_EQ(px(500, 95), 255);
}

}  // namespace
}  // namespace rastertodune
