/*
 * Checks the conversions between RGB and YCbCr images against look-up tables and against formulas
 * in floating point. The tables are first held to their formulas, then the integer functions of
 * ycc_arithmetic.h to the tables, so later tests can take table entries as the expected samples.
 * The image tests fill an Image_RGB, set factors, positioning and perhaps coefficients on an
 * Image_YCC, create its planes, and then copy pixels in or back out. Work in strips goes through
 * Image_ColorConverter directly, which must be initialized with the RGB image before strips are
 * copied. The fixture builds the tables before each test, because expected values are read from
 * them.
 */
#include "zopfmt/color_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "../src/ycc_arithmetic.h"
#include "test_support.h"

namespace zopfmt::test {
namespace {

// The conversion to int comes before the clamp, so 255.9 becomes 255. With the 0.5 the callers
// add, this rounds halves up for sums from zero; a negative sum would truncate upward, but it ends
// at 0 either way.
int clampTo255(double v) {
    return std::clamp(int(v), 0, 255);
}  // truncation toward zero

class ConverterTest : public ::testing::Test {
  protected:
    // Runs before each test body, so a test that reads table entries also works when it is run
    // alone.
    void SetUp() override { Exif_MakeTable::makeTables(); }

    // The single memcpy relies on image rows lying 3 * width bytes apart without padding, as p.rgb
    // holds them. The caller owns the image.
    static std::unique_ptr<Image_RGB> rgbOf(const Picture& p) {
        auto image = std::make_unique<Image_RGB>();
        image->create(p.width, p.height, Image_RGB::kRGB);
        std::memcpy(image->pixels(), p.rgb.data(), p.rgb.size());
        return image;
    }
    // Y and the table chroma of one pixel, as the table variant computes them.
    static int tableY(const uint8_t* px) {
        // The entries are products scaled by 256 and already rounded, so the sum is shifted
        // without adding a half. White gives 19519 + 38319 + 7442 = 65280, and 65280 >> 8 is
        // exactly 255.
        return (Exif_MakeTable::lumaRed(px[0]) + Exif_MakeTable::lumaGreen(px[1]) +
                Exif_MakeTable::lumaBlue(px[2])) >>
               8;
    }
    // The index is the signed difference B - Y, so it can be negative: pure red has Y 76 and blue
    // 0, which reads the entry for -76.
    static int tableCb(const uint8_t* px) { return Exif_MakeTable::CbTable(px[2] - tableY(px)); }
};

// Goes through every pair of indices, so one wrong entry shows. redTable and blueTable take luma
// first and chroma second; greenOffset takes Cr first and Cb second, and luma has still to be
// combined with its result.
TEST_F(ConverterTest, TablesHoldTheirFormulas) {
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            ASSERT_EQ(Exif_MakeTable::redTable(a, b), clampTo255(a + 1.402 * (b - 128) + 0.5));
            ASSERT_EQ(Exif_MakeTable::blueTable(a, b), clampTo255(a + 1.772 * (b - 128) + 0.5));
            const double g =
                0.7141362862010221 * (a - 128) + 0.3441362862010222 * (b - 128) + 135.5;
            // The constant keeps the sum from going below zero. With both samples 0 it is 135.5 -
            // 91.41 - 44.05 = 0.04, giving 0; with both 255 it is 135.5 + 90.70 + 43.71 = 269.9,
            // giving 269.
            ASSERT_EQ(Exif_MakeTable::greenOffset(a, b), std::clamp(int(g), 0, 269));
        }
        EXPECT_EQ(Exif_MakeTable::lumaRed(a), std::lround(76.544 * a));
        // Offset 0 stands for 135 added to the luma, so this row reaches 255 at luma 120 and stays
        // there.
        EXPECT_EQ(Exif_MakeTable::clampRows(0, a), std::min(255, 135 + a));
    }
    // 179 is the difference R - Y of pure red, 255 - 76. It gives 0.7133 * 179 + 128.5 = 256.2,
    // which must be cut to 255, while the blue difference -255 gives -15.4 and is cut to 0.
    EXPECT_EQ(Exif_MakeTable::CrTable(179), 255);
    EXPECT_EQ(Exif_MakeTable::CbTable(-255), 0);
    EXPECT_EQ(Exif_MakeTable::CbTable(0), 128);
}

// The row converters compute the table entries instead of looking them up: every index gives
// the same value.
TEST_F(ConverterTest, TableArithmeticEqualsTheTables) {
    for (int v = 0; v < 256; ++v) {
        ASSERT_EQ(ycc::lumaRed(v), Exif_MakeTable::lumaRed(v)) << v;
        ASSERT_EQ(ycc::lumaGreen(v), Exif_MakeTable::lumaGreen(v)) << v;
        ASSERT_EQ(ycc::lumaBlue(v), Exif_MakeTable::lumaBlue(v)) << v;
    }
    // Chroma is indexed by a difference, hence 511 values around zero. At d = -255 the integer sum
    // for Cb is -252396, which shifts to -16 where the formula truncates to -15; the clamp makes
    // both 0.
    for (int d = -255; d <= 255; ++d) {
        ASSERT_EQ(ycc::cbOfDifference(d), Exif_MakeTable::CbTable(d)) << d;
        ASSERT_EQ(ycc::crOfDifference(d), Exif_MakeTable::CrTable(d)) << d;
    }
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            ASSERT_EQ(ycc::greenOffset(a, b), Exif_MakeTable::greenOffset(a, b)) << a << " " << b;
            // Here a is the chroma sample and b the luma, so the indices are swapped for the
            // tables, which take luma first. The offset is clamped after the luma is added, never
            // before.
            ASSERT_EQ(ycc::clamp255(b + ycc::redOffset(a)), Exif_MakeTable::redTable(b, a)) << a;
            ASSERT_EQ(ycc::clamp255(b + ycc::blueOffset(a)), Exif_MakeTable::blueTable(b, a)) << a;
        }
    }
}

// The choice follows the value of the fractions and not their spelling: 598/2000 equals 299/1000
// and selects the tables. A red weight of 300/1000, or no coefficients at all, selects
// computation.
TEST_F(ConverterTest, TableVariantForBT601Only) {
    const Image_Rational scaled[3] = {{598, 2000}, {587, 1000}, {114, 1000}};
    const Image_Rational other[3] = {{300, 1000}, {587, 1000}, {114, 1000}};
    std::unique_ptr<Image_ColorConverter> a(Image_ColorConverter::rgb2ycc(scaled));
    std::unique_ptr<Image_ColorConverter> b(Image_ColorConverter::ycc2dib(other));
    std::unique_ptr<Image_ColorConverter> c(Image_ColorConverter::pix2ycc(nullptr));
    EXPECT_TRUE(a->usesTables());
    EXPECT_FALSE(b->usesTables());
    EXPECT_FALSE(c->usesTables());
}

// One pixel through each variant at 4:4:4.
TEST_F(ConverterTest, SinglePixels) {
    // 2990/10001 is about 0.29897: near enough to 0.299 to give the pixel values below, but not
    // equal to it, so the computing variant runs.
    const Image_Rational calc[3] = {{2990, 10001}, {587, 1000}, {114, 1000}};
    const struct {
        const char* name;
        bool table;
        uint8_t r, g, b, y, cb, cr;
    } cases[] = {
        {"calc_white", false, 255, 255, 255, 255, 128, 128},
        {"calc_black", false, 0, 0, 0, 0, 128, 128},
        {"table_red", true, 255, 0, 0, 76, 85, 255},
        {"table_white", true, 255, 255, 255, 255, 128, 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image_RGB rgb;
        ASSERT_EQ(rgb.create(1, 1, Image_RGB::kRGB), kOk);
        rgb.pixels()[0] = c.r, rgb.pixels()[1] = c.g, rgb.pixels()[2] = c.b;
        Image_YCC ycc(1, 1);
        // Without setCoefficients the image keeps its default weights, and the tables serve the
        // conversion.
        if (!c.table) {
            ASSERT_EQ(ycc.setCoefficients(calc), kOk);
        }
        ASSERT_EQ(ycc.create(1, 1), kOk);
        ASSERT_EQ(ycc.copyFromRGB(&rgb), kOk);
        EXPECT_EQ(ycc.yPlane()[0], c.y);
        EXPECT_EQ(ycc.crPlane()[0], c.cr);
        // For pure red Y is 76, so Cb is the entry for 0 - 76: 128.5 - 42.9 = 85.6, truncated to
        // 85. Cr is the entry for 179, which is cut to 255.
        if (c.table && c.r == 255 && c.g == 0) {
            EXPECT_EQ(ycc.cbPlane()[0], Exif_MakeTable::CbTable(-76));
        } else {
            EXPECT_EQ(ycc.cbPlane()[0], c.cb);
        }
    }
    // Back: Y 0, Cb 128, Cr 255 by computation.
    Image_YCC ycc(1, 1);
    // Luma 0 and a neutral Cb leave only the Cr term: red is about 1.402 * 127 = 178.1, green
    // falls below zero and is clamped to 0, and blue stays 0.
    ASSERT_EQ(ycc.setCoefficients(calc), kOk);
    ASSERT_EQ(ycc.create(1, 1), kOk);
    ycc.yPlane()[0] = 0, ycc.cbPlane()[0] = 128, ycc.crPlane()[0] = 255;
    std::unique_ptr<Image_RGB> back(ycc.asRGB());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixels()[0], 178);
    EXPECT_EQ(back->pixels()[1], 0);
    EXPECT_EQ(back->pixels()[2], 0);
}

// Three pixels go into planes four wide, so the second chroma sample covers one real column and
// one pad column.
TEST_F(ConverterTest, CentredOddWidthRow) {
    const Picture p = photoPicture(3, 1, 4);
    auto rgb = rgbOf(p);
    Image_YCC ycc(2, 1);
    ycc.setPositioning(1);
    ASSERT_EQ(ycc.create(4, 1), kOk);
    ASSERT_EQ(ycc.copyFromRGB(rgb.get()), kOk);
    // Under the default rounding mode nearbyint takes halves to even: 84.5 gives 84 and 85.5 gives
    // 86. Adding a half and truncating would give 85 for the first.
    const auto mean = [](int a, int b) { return int(std::nearbyint((a + b) / 2.0)); };
    EXPECT_EQ(ycc.cbPlane()[0], mean(tableCb(p.pixel(0, 0)), tableCb(p.pixel(1, 0))));
    // The pad column repeats column 2, so the mean of that pair is the value of column 2 itself.
    EXPECT_EQ(ycc.cbPlane()[1], tableCb(p.pixel(2, 0)));
    EXPECT_EQ(ycc.yPlane()[3], ycc.yPlane()[2]);  // the pad column repeats the last luma
}

// Positioning 2 puts a chroma sample on an even column and row, and it is filtered from the pixels
// around it. The expected values are written out from single-pixel chroma, so edges and inner
// samples are checked apart.
TEST_F(ConverterTest, CositedFirstStripWeights) {
    const Picture p = photoPicture(6, 6, 8);
    auto rgb = rgbOf(p);
    Image_YCC ycc(2, 2);
    ycc.setPositioning(2);
    ASSERT_EQ(ycc.create(6, 6), kOk);
    ASSERT_EQ(ycc.copyFromRGB(rgb.get()), kOk);
    const auto cb = [&](int x, int y) { return tableCb(p.pixel(x, y)); };
    // Chroma row 0: row 0 alone, columns (1,2,1) around even columns, column 0 alone.
    EXPECT_EQ(ycc.cbPlane()[0], cb(0, 0));
    EXPECT_EQ(ycc.cbPlane()[1], int(std::nearbyint((cb(1, 0) + 2 * cb(2, 0) + cb(3, 0)) / 4.0)));
    // Chroma row 1 sits on row 2 and takes rows 1, 2, 3 with weights 1, 2, 1.
    int sum = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        // 2 minus the distance is 2 in the centre and 1 beside it, so the nine products are 4, 2
        // or 1 and add up to 16, the divisor below.
        for (int dx = -1; dx <= 1; ++dx)
            sum += (2 - std::abs(dy)) * (2 - std::abs(dx)) * cb(2 + dx, 2 + dy);
    }
    // A chroma row of this image has 3 samples, so 3 + 1 is row 1, column 1, which sits on pixel
    // (2, 2).
    EXPECT_EQ(ycc.cbPlane()[3 + 1], int(std::nearbyint(sum / 16.0)));
    // Column 0 has no neighbour on its left and is not filtered across, which leaves the vertical
    // weights 1, 2, 1 with a sum of 4.
    EXPECT_EQ(ycc.cbPlane()[3 + 0],
              int(std::nearbyint((cb(0, 1) + 2 * cb(0, 2) + cb(0, 3)) / 4.0)));
}

// Converts one YCbCr image whole and again as two strips of 16 rows, and expects the same bytes.
// Interpolating co-sited chroma needs the row below, so the converter keeps the last row of a
// strip back until the next copy brings it.
TEST_F(ConverterTest, CositedStripsJoinSeamlessly) {
    const Picture p = photoPicture(10, 32, 6);
    auto source = rgbOf(p);
    std::unique_ptr<Image_YCC> whole(source->asYCC(2, 2));
    ASSERT_TRUE(whole);
    // Set after the samples were made, so it governs only how the planes are read back, by both
    // paths alike.
    whole->setPositioning(2);
    Image_RGB one, two;
    ASSERT_EQ(one.create(10, 32, Image_RGB::kRGB), kOk);
    ASSERT_EQ(two.create(10, 32, Image_RGB::kRGB), kOk);
    std::unique_ptr<Image_ColorConverter> a(Image_ColorConverter::ycc2rgb(kDefaultCoefficients));
    ASSERT_EQ(a->initialize(&one, 0, 0, 10, 32), kOk);
    ASSERT_EQ(a->copy(whole.get(), 0, 0), kOk);
    // One converter must live across both strips, since the row it holds back and its row position
    // are its own state.
    std::unique_ptr<Image_ColorConverter> b(Image_ColorConverter::ycc2rgb(kDefaultCoefficients));
    ASSERT_EQ(b->initialize(&two, 0, 0, 10, 32), kOk);
    for (int s = 0; s < 2; ++s) {
        Image_YCC strip(2, 2);
        strip.setPositioning(2);
        ASSERT_EQ(strip.create(10, 16), kOk);
        // A strip has 16 * 10 = 160 luma samples and 8 * 5 = 40 samples in each chroma plane, so
        // these are the starts of strip s.
        std::memcpy(strip.yPlane(), whole->yPlane() + s * 160, 160);
        std::memcpy(strip.cbPlane(), whole->cbPlane() + s * 40, 40);
        std::memcpy(strip.crPlane(), whole->crPlane() + s * 40, 40);
        // The offsets stay 0, 0 for the second strip too: the converter goes on from its own
        // current row.
        ASSERT_EQ(b->copy(&strip, 0, 0), kOk);
        if (s == 0) {
            EXPECT_EQ(b->currentRow(), 15);  // row 15 waits for the next strip
        }
    }
    EXPECT_EQ(0, std::memcmp(one.pixels(), two.pixels(), 10 * 32 * 3));
}

// Round trips through every layout, variant, sampling and siting stay close to the picture.
TEST_F(ConverterTest, RoundTrips) {
    const Image_Rational calc[3] = {{2990, 10001}, {587, 1000}, {114, 1000}};
    // Both sides are odd, so edges have to be padded: the planes are 32 wide, with 22 rows for a
    // vertical factor of 2 and 21 otherwise.
    const Picture p = photoPicture(31, 21, 12);
    for (int layout = 0; layout < 3; ++layout) {
        for (bool table : {true, false}) {
            // Co-sited chroma is filtered on the way in and interpolated on the way out, which
            // softens the picture's hard colour edges a little more than centred chroma.
            for (const auto& [h, v, positioning, bound] : {std::tuple{1, 1, 2, 40.0},
                                                           {2, 1, 1, 30.0},
                                                           {2, 1, 2, 27.0},
                                                           {2, 2, 1, 27.0},
                                                           {2, 2, 2, 26.0},
                                                           {1, 2, 2, 27.0}}) {
                SCOPED_TRACE(testing::Message() << layout << table << h << v << positioning);
                Image_RGB rgb;
                ASSERT_EQ(rgb.create(p.width, p.height, layout), kOk);
                for (int y = 0; y < p.height; ++y) {
                    for (int x = 0; x < p.width; ++x) {
                        uint8_t* d = rgb.row(y) + x * (layout == 2 ? 4 : 3);
                        const uint8_t* s = p.pixel(x, y);
                        // Layout 1 stores blue first. Layout 2 has four bytes with the colours
                        // from byte 1 on; its first byte takes no part in this comparison.
                        if (layout == 0) d[0] = s[0], d[1] = s[1], d[2] = s[2];
                        if (layout == 1) d[0] = s[2], d[1] = s[1], d[2] = s[0];
                        if (layout == 2) d[1] = s[0], d[2] = s[1], d[3] = s[2];
                    }
                }
                Image_YCC ycc{int16_t(h), int16_t(v)};
                ycc.setPositioning(int16_t(positioning));
                if (!table) {
                    ASSERT_EQ(ycc.setCoefficients(calc), kOk);
                }
                ASSERT_EQ(ycc.create(32, v == 2 ? 22 : 21), kOk);
                ZopResult r = layout == 0   ? ycc.copyFromRGB(&rgb)
                              : layout == 1 ? ycc.copyFromDIB(&rgb)
                                            : ycc.copyFromPix(&rgb);
                ASSERT_EQ(r, kOk);
                std::unique_ptr<Image_RGB> back(layout == 0   ? ycc.asRGB()
                                                : layout == 1 ? ycc.asDIB()
                                                              : ycc.asPix());
                ASSERT_TRUE(back);
                Picture q{p.width, p.height, Bytes(p.rgb.size())};
                for (int y = 0; y < p.height; ++y) {
                    for (int x = 0; x < p.width; ++x) {
                        const uint8_t* s = back->row(y) + x * (layout == 2 ? 4 : 3);
                        uint8_t* d = q.rgb.data() + 3 * (y * p.width + x);
                        if (layout == 0) d[0] = s[0], d[1] = s[1], d[2] = s[2];
                        if (layout == 1) d[0] = s[2], d[1] = s[1], d[2] = s[0];
                        if (layout == 2) d[0] = s[1], d[1] = s[2], d[2] = s[3];
                    }
                }
                // One bound serves the three layouts and both variants, because a layout only
                // moves bytes and the computed weights are nearly those of the tables.
                EXPECT_GE(psnr(q, p), bound);
            }
        }
    }
}

// Every pixel of a centred table conversion is its table entries, whichever way a row is run
// (in vector registers or one pixel at a time at its end).
TEST_F(ConverterTest, CentredTableConversionGivesTheTableEntries) {
    std::mt19937 random(3);
    // Width 32 fills whole registers of 16 or 32 samples, 70 leaves 6 pixels over after 64, and 6
    // is too short for a register of 8.
    for (const auto& [width, v] : {std::pair{70, 2}, {70, 1}, {6, 2}, {32, 2}}) {
        Image_YCC ycc{2, int16_t(v)};
        ycc.setPositioning(1);
        ASSERT_EQ(ycc.create(width, 4), kOk);
        for (int i = 0; i < width * 4; ++i) ycc.yPlane()[i] = uint8_t(random());
        for (int i = 0; i < ycc.chromaWidth() * ycc.chromaHeight(); ++i) {
            ycc.cbPlane()[i] = uint8_t(random()), ycc.crPlane()[i] = uint8_t(random());
        }
        for (int layout = 0; layout < 3; ++layout) {
            std::unique_ptr<Image_RGB> rgb(layout == 0   ? ycc.asRGB()
                                           : layout == 1 ? ycc.asDIB()
                                                         : ycc.asPix());
            ASSERT_TRUE(rgb);
            for (int y = 0; y < 4; ++y) {
                for (int x = 0; x < width; ++x) {
                    const int Y = ycc.yPlane()[y * width + x];
                    // Centred chroma is repeated here, not interpolated: columns 4 and 5 both take
                    // sample 2, and with v = 2 rows 2 and 3 share chroma row 1.
                    const int k = (y / v) * ycc.chromaWidth() + x / 2;
                    const int cb = ycc.cbPlane()[k], cr = ycc.crPlane()[k];
                    const int r = Exif_MakeTable::redTable(Y, cr);
                    // greenOffset takes Cr before Cb, and clampRows takes that offset before the
                    // luma; swapping either pair gives another colour without any error.
                    const int g = Exif_MakeTable::clampRows(Exif_MakeTable::greenOffset(cr, cb), Y);
                    const int b = Exif_MakeTable::blueTable(Y, cb);
                    const uint8_t* px = rgb->row(y) + x * (layout == 2 ? 4 : 3);
                    // Whole pixels are compared, so in the four-byte layout the leading byte must
                    // come out as 0.
                    const Bytes got(px, px + (layout == 2 ? 4 : 3));
                    const Bytes want = layout == 0   ? Bytes{uint8_t(r), uint8_t(g), uint8_t(b)}
                                       : layout == 1 ? Bytes{uint8_t(b), uint8_t(g), uint8_t(r)}
                                                     : Bytes{0, uint8_t(r), uint8_t(g), uint8_t(b)};
                    ASSERT_EQ(got, want) << layout << " " << width << " " << x << "," << y;
                }
            }
        }
    }
}

// The way in as well: centred 2 x 2 samples of a table conversion are the table values of their
// pixels, and the chroma the mean of four, halves to even.
TEST_F(ConverterTest, CentredTableSamplesGiveTheTableEntries) {
    std::mt19937 random(4);
    // 38 columns leave 6 after a run of 32, so the end of a row is covered as well.
    const int width = 38, height = 4;
    for (int layout = 0; layout < 3; ++layout) {
        Image_RGB rgb;
        ASSERT_EQ(rgb.create(width, height, layout), kOk);
        uint8_t px[height][width][3];  // R, G, B
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                uint8_t* s = px[y][x];
                for (int i = 0; i < 3; ++i) s[i] = uint8_t(random());
                uint8_t* d = rgb.row(y) + x * (layout == 2 ? 4 : 3);
                if (layout == 0) d[0] = s[0], d[1] = s[1], d[2] = s[2];
                if (layout == 1) d[0] = s[2], d[1] = s[1], d[2] = s[0];
                if (layout == 2) d[0] = 0, d[1] = s[0], d[2] = s[1], d[3] = s[2];
            }
        }
        Image_YCC ycc{2, 2};
        ycc.setPositioning(1);
        ASSERT_EQ(ycc.create(width, height), kOk);
        ASSERT_EQ(layout == 0   ? ycc.copyFromRGB(&rgb)
                  : layout == 1 ? ycc.copyFromDIB(&rgb)
                                : ycc.copyFromPix(&rgb),
                  kOk);
        // Rounds a quarter with halves to even in integers. The sum 6 (1.5) gives (6 + 1 + 1) >> 2
        // = 2, and 10 (2.5) gives (10 + 1 + 0) >> 2 = 2.
        const auto quarter = [](int sum) { return (sum + 1 + ((sum >> 2) & 1)) >> 2; };
        for (int y = 0; y < height; y += 2) {
            for (int x = 0; x < width; x += 2) {
                int cb = 0, cr = 0;
                for (int j = 0; j < 2; ++j) {
                    for (int i = 0; i < 2; ++i) {
                        const uint8_t* s = px[y + j][x + i];
                        const int Y = tableY(s);
                        ASSERT_EQ(ycc.yPlane()[(y + j) * width + x + i], Y) << layout << " " << x;
                        // Chroma is looked up per pixel, with that pixel's own Y, and averaged
                        // afterwards. Averaging the colours first would round differently.
                        cb += Exif_MakeTable::CbTable(s[2] - Y);
                        cr += Exif_MakeTable::CrTable(s[0] - Y);
                    }
                }
                const int k = (y / 2) * ycc.chromaWidth() + x / 2;
                ASSERT_EQ(ycc.cbPlane()[k], quarter(cb)) << layout << " " << x << "," << y;
                ASSERT_EQ(ycc.crPlane()[k], quarter(cr)) << layout << " " << x << "," << y;
            }
        }
    }
}

TEST_F(ConverterTest, RefusesMismatchedImages) {
    Image_RGB dib;
    ASSERT_EQ(dib.create(4, 4, Image_RGB::kDIB), kOk);
    std::unique_ptr<Image_ColorConverter> pix(Image_ColorConverter::pix2ycc(kDefaultCoefficients));
    EXPECT_EQ(pix->initialize(&dib, 0, 0, 4, 4), kBadArgument);  // a 3-byte layout
    std::unique_ptr<Image_ColorConverter> c(Image_ColorConverter::dib2ycc(kDefaultCoefficients));
    // Four columns from column 1 would end at column 5 of an image 4 wide.
    EXPECT_EQ(c->initialize(&dib, 1, 0, 4, 4), kBadArgument);
    Image_YCC strip(2, 2);
    int32_t rows = 0;
    // Setup needs the RGB image first: before initialize it is a matter of state, and only
    // afterwards are the strip and its position judged.
    EXPECT_EQ(c->setup(&strip, 0, 0, rows), kBadState);
    ASSERT_EQ(c->initialize(&dib, 0, 0, 4, 4), kOk);
    EXPECT_EQ(c->setup(&strip, 0, 0, rows), kBadArgument);  // no planes
    ASSERT_EQ(strip.create(4, 4), kOk);
    EXPECT_EQ(c->setup(&strip, 1, 0, rows), kBadArgument);  // not on the subsampling grid
    // All the weight on red makes 1 - kr zero, and Cr is R - Y divided by 2 * (1 - kr). Setting
    // such weights and initializing both succeed; the refusal comes with the copy.
    const Image_Rational heavy[3] = {{1, 1}, {0, 1}, {0, 1}};
    ASSERT_EQ(strip.setCoefficients(heavy), kOk);
    std::unique_ptr<Image_ColorConverter> calc(Image_ColorConverter::dib2ycc(heavy));
    ASSERT_EQ(calc->initialize(&dib, 0, 0, 4, 4), kOk);
    EXPECT_EQ(calc->copy(&strip, 0, 0), kInvalidValue);  // would divide by zero
}

}  // namespace
}  // namespace zopfmt::test
