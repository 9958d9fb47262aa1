// The analysis steps on small built pictures and thumbnails: the thumbnail builders, the
// statistics and colour balance, the neighbour differences, the colour groups and the subject.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "fixture.h"
#include "groups.h"
#include "pixels.h"
#include "statistics.h"
#include "thumbnail.h"

using namespace presetta_test;
using presetta::Rect;

namespace {

// Checks the analysis steps against numbers worked out by hand or by a plain recomputation, on
// synthetic pictures and thumbnails. Three fixtures build on one another: AnalysisTest supplies a
// zeroed thumbnail and the way into the shared state, GroupsTest writes samples in the converted
// form with tight tolerances, and SubjectTest draws a disk and runs labelling, collection, density
// and selection in that order. The steps hand their results on through the state, so a test that
// starts in the middle first sets the fields the earlier steps would have left there.
constexpr int kW = 128, kH = 92, kN = kW * kH;

// A deterministic pseudo-random byte stream.
struct Bytes {
    // The fixed seed makes pictures of equal size identical in every test, so a failure repeats
    // exactly.
    uint32_t v = 12345;
    uint8_t next() {
        v = v * 1103515245u + 12345u;
        return static_cast<uint8_t>((v >> 16) % 255);  // never 255: no pixel is pure white
    }
};

std::vector<uint8_t> NoisePicture(int w, int h) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    Bytes b;
    for (auto& v : rgb) v = b.next();
    return rgb;
}

// The weights add up to 1024, so the shift divides by their sum and truncates: (10, 20, 30) gives
// 18590 >> 10 = 18.
int Luma(const uint8_t* p) {
    return (306 * p[0] + 601 * p[1] + 117 * p[2]) >> 10;
}

class AnalysisTest : public PresettaTest {
  protected:
    void SetUp() override {
        Attach();
        thumb = std::make_unique<_ThumbnailData>();
        std::memset(thumb.get(), 0, sizeof *thumb);
    }
    presetta::AnalysisResults& results() { return state().analysis; }
    presetta::AnalysisWork& work() { return *state().work; }

    std::unique_ptr<_ThumbnailData> thumb;
};

// The steps sit on both sides of the table's boundaries, such as 11 with 9 pixels and 12 with 13.
// For a non-empty disk size is 2 * radius + 1, and steps 0 and 33 yield no disk.
TEST_F(AnalysisTest, DiskNeighbourhoodTable) {
    struct Case {
        int step, pixels, radius, size;
    } cases[] = {{0, 0, 0, 0},   {1, 1, 0, 1},   {4, 1, 0, 1},   {5, 5, 1, 3},
                 {6, 5, 1, 3},   {7, 9, 1, 3},   {11, 9, 1, 3},  {12, 13, 2, 5},
                 {15, 21, 2, 5}, {17, 25, 2, 5}, {20, 29, 3, 7}, {22, 37, 3, 7},
                 {25, 45, 3, 7}, {28, 49, 3, 7}, {32, 49, 3, 7}, {33, 0, 0, 0}};
    for (const Case& c : cases) {
        const auto d = presetta::GetDiskNeighbourhood(c.step);
        EXPECT_EQ(d.pixels, c.pixels) << c.step;
        EXPECT_EQ(d.radius, c.radius) << c.step;
        EXPECT_EQ(d.size, c.size) << c.step;
    }
}

TEST_F(AnalysisTest, StepOneThumbnailIsThePicture) {
    const auto rgb = NoisePicture(kW, kH);
    presetta::BuildThumbnailFromRgb(rgb.data(), presetta::FullRect(kW, kH),
                                    presetta::FullRect(kW, kH), *thumb);
    // At this size a block is one pixel, so nothing is averaged; before the statistics run, ch1,
    // ch2 and ch3 hold R, G and B.
    for (int i = 0; i < kN; ++i) {
        const uint8_t* p = &rgb[size_t(i) * 3];
        ASSERT_EQ(thumb->yy[i], Luma(p)) << i;
        ASSERT_EQ(thumb->ch1[i], p[0]) << i;
        ASSERT_EQ(thumb->ch2[i], p[1]) << i;
        ASSERT_EQ(thumb->ch3[i], p[2]) << i;
    }
}

TEST_F(AnalysisTest, PortraitIsTurnedCounterClockwise) {
    const int w = 92, h = 128;
    const auto rgb = NoisePicture(w, h);
    presetta::BuildThumbnailFromRgb(rgb.data(), presetta::FullRect(w, h), presetta::FullRect(w, h),
                                    *thumb);
    // Thumbnail row 0 is the picture's rightmost column read top to bottom.
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) {
            // The picture's top-left pixel (0, 0) lands at 91 * 128 = 11648, the start of the last
            // thumbnail row.
            const int i = (91 - x) * kW + y;
            ASSERT_EQ(thumb->ch1[i], rgb[(size_t(y) * w + x) * 3]) << x << "," << y;
        }
}

TEST_F(AnalysisTest, StepFiveAveragesTheCross) {
    const int w = 640, h = 460;  // step 5 in both directions
    const auto rgb = NoisePicture(w, h);
    presetta::BuildThumbnailFromRgb(rgb.data(), presetta::FullRect(w, h), presetta::FullRect(w, h),
                                    *thumb);
    auto px = [&](int x, int y) { return &rgb[(size_t(y) * w + x) * 3]; };
    for (int by : {0, 45, 91})
        for (int bx : {0, 77, 127}) {
            const int x = bx * 5, y = by * 5;
            // The cross is centred on (1, 1) of the 5 x 5 block, not on its middle pixel (2, 2).
            const int cells[5][2] = {{1, 0}, {0, 1}, {1, 1}, {2, 1}, {1, 2}};
            long s[3] = {};
            for (const auto& c : cells)
                for (int k = 0; k < 3; ++k) s[k] += px(x + c[0], y + c[1])[k];
            // Luminance averages the five cells, while the colour planes below take the centre
            // cell alone. The weights keep their float precision because 0.299 as a double differs
            // slightly and could tip the truncation.
            const double yy =
                (double{0.299f} * s[0] + double{0.587f} * s[1] + double{0.114f} * s[2]) / 5 + 0.5;
            const int i = by * kW + bx;
            EXPECT_EQ(thumb->yy[i], static_cast<int>(yy)) << bx << "," << by;
            EXPECT_EQ(thumb->ch1[i], px(x + 1, y + 1)[0]) << bx << "," << by;
            EXPECT_EQ(thumb->ch3[i], px(x + 1, y + 1)[2]) << bx << "," << by;
        }
}

TEST_F(AnalysisTest, ContentSmallerThanABlockRepeatsOnePixel) {
    // A 3 x 2 and a 2 x 3 content rectangle in a white picture: step 0, every block starts at
    // the region's start pixel (landscape: the content centre; portrait: the pixel left of it).
    struct Case {
        Rect content;
        int x, y;
    } cases[] = {{{40, 30, 42, 31}, 41, 31}, {{40, 30, 41, 32}, 40, 31}, {{0, 10, 0, 12}, 0, 11}};
    for (const Case& c : cases) {
        std::vector<uint8_t> rgb(size_t(kW) * kH * 3, 255);
        // Each content pixel gets its own value, at most 139, so none is white and a sample from a
        // wrong neighbour shows up.
        for (int y = c.content.top; y <= c.content.bottom; ++y)
            for (int x = c.content.left; x <= c.content.right; ++x)
                for (int k = 0; k < 3; ++k)
                    rgb[(size_t(y) * kW + x) * 3 + k] = uint8_t(x + y * 3 + k);
        ASSERT_EQ(
            presetta::FindContentRect(rgb.data(), presetta::kLayoutRgb, presetta::FullRect(kW, kH)),
            c.content);
        presetta::BuildThumbnailFromRgb(rgb.data(), c.content, presetta::FullRect(kW, kH), *thumb);
        const uint8_t* p = &rgb[(size_t(c.y) * kW + c.x) * 3];
        for (int i = 0; i < kN; ++i) {
            ASSERT_EQ(thumb->ch1[i], p[0]) << c.x << "," << c.y << " at " << i;
            ASSERT_EQ(thumb->yy[i], Luma(p)) << i;
        }
    }
}

TEST_F(AnalysisTest, BitmapRowsGiveTheSameThumbnail) {
    struct Case {
        int w, h;
    } cases[] = {{128, 92}, {301, 203}, {203, 301}, {1500, 1100}};
    for (const Case& c : cases) {
        const auto rgb = NoisePicture(c.w, c.h);
        const auto dib = BitmapRows(rgb, c.w, c.h);
        const Rect full = presetta::FullRect(c.w, c.h);
        auto fromDib = std::make_unique<_ThumbnailData>();
        presetta::BuildThumbnailFromRgb(rgb.data(), full, full, *thumb);
        presetta::BuildThumbnailFromDib(dib.data(), full, full, *fromDib);
        EXPECT_EQ(std::memcmp(thumb.get(), fromDib.get(), sizeof *thumb), 0) << c.w << "x" << c.h;
    }
}

// The generic builders: any pixel size and stride, rounding integer luminance, the disk
// unmirrored in both orientations, and the RGB copy kept in the state.
TEST_F(AnalysisTest, GenericBuildersAgreeAcrossLayouts) {
    struct Case {
        int w, h;
    } cases[] = {{128, 92}, {700, 500}, {470, 650}, {92, 128}};
    for (const Case& c : cases) {
        const auto rgb = NoisePicture(c.w, c.h);
        // The same picture with 4 bytes a pixel and 16 spare bytes a row, and bottom-up.
        const int stride4 = c.w * 4 + 16;
        // Spare bytes hold 7, so a builder that took them for picture data would differ from the
        // plain buffer.
        std::vector<uint8_t> wide(size_t(stride4) * c.h, 7), flipped(size_t(stride4) * c.h, 7);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                for (int k = 0; k < 3; ++k) {
                    const uint8_t v = rgb[(size_t(y) * c.w + x) * 3 + k];
                    wide[size_t(y) * stride4 + x * 4 + k] = v;
                    // flipped stores the rows from the bottom up and 2 - k reverses the channels,
                    // so picture row 0 ends up last and as BGR; the final argument 1 selects that
                    // reading.
                    flipped[size_t(c.h - 1 - y) * stride4 + x * 4 + 2 - k] = v;
                }
        presetta::BuildThumbnailGeneric(rgb.data(), c.w, c.h, c.w * 3, 3, 0, *thumb);
        auto other = std::make_unique<_ThumbnailData>();
        presetta::BuildThumbnailGeneric(wide.data(), c.w, c.h, stride4, 4, 0, *other);
        EXPECT_EQ(std::memcmp(thumb.get(), other.get(), sizeof *thumb), 0) << c.w << "x" << c.h;
        presetta::BuildThumbnailGeneric(flipped.data(), c.w, c.h, stride4, 4, 1, *other);
        EXPECT_EQ(std::memcmp(thumb.get(), other.get(), sizeof *thumb), 0) << c.w << "x" << c.h;
        // The last build read the flipped buffer, so this also shows that the state's copy is in
        // R, G, B order whatever the source order.
        EXPECT_EQ(std::memcmp(work().thumb_rgb_copy[0], thumb->ch1, kN), 0);
        EXPECT_EQ(std::memcmp(work().thumb_rgb_copy[2], thumb->ch3, kN), 0);
    }
    // Step 1: each thumbnail pixel is one pixel, its luminance rounded.
    const auto rgb = NoisePicture(kW, kH);
    presetta::BuildThumbnailGeneric(rgb.data(), kW, kH, kW * 3, 3, 0, *thumb);
    for (int i = 0; i < kN; ++i) {
        const uint8_t* p = &rgb[size_t(i) * 3];
        // Adding 5000 rounds to nearest, unlike Luma(): a pixel (1, 1, 0) gives 13860 / 10000 = 1
        // here and 0 there.
        ASSERT_EQ(thumb->yy[i], (2990 * p[0] + 5870 * p[1] + 1140 * p[2] + 5000) / 10000) << i;
        ASSERT_EQ(thumb->ch2[i], p[1]) << i;
    }
    // Portrait at step 5: the sample is one row down and one column in from the block's
    // top-left pixel (not mirrored).
    const int w = 460, h = 640;
    const auto tall = NoisePicture(w, h);
    presetta::BuildThumbnailGeneric(tall.data(), w, h, w * 3, 3, 0, *thumb);
    for (int bx : {0, 50, 91})
        for (int by : {0, 127}) {
            const uint8_t* p = &tall[(size_t(by * 5 + 1) * w + bx * 5 + 1) * 3];
            EXPECT_EQ(thumb->ch1[(91 - bx) * kW + by], p[0]) << bx << "," << by;
        }
}

TEST_F(AnalysisTest, YccBuilderReadsItsBlocksSample) {
    // 4:2:0 planes of 260 x 190 (step 2, region origin rounded down to (2, 2)): Y by position,
    // chroma by sample.
    const int w = 260, h = 190, cw = w / 2, ch = h / 2;
    std::vector<uint8_t> y(size_t(w) * h), cb(size_t(cw) * ch), cr(size_t(cw) * ch);
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(60 + i % 97);
    for (size_t i = 0; i < cb.size(); ++i) {
        cb[i] = static_cast<uint8_t>(100 + i % 50);
        cr[i] = static_cast<uint8_t>(110 + i % 30);
    }
    const presetta::YccPicture picture{y.data(), cb.data(), cr.data(), w, cw, cw, 2, 2};
    presetta::BuildThumbnailFromYcc(picture, w, h, *thumb);
    for (int by : {0, 40, 91})
        for (int bx : {0, 63, 127}) {
            // The 256 x 184 region leaves 4 columns and 6 rows over; half of that is (2, 3), and 3
            // drops to the even 2 so that a block starts on a chroma sample.
            const int px = 2 + bx * 2, py = 2 + by * 2;  // the block's corner pixel
            const int Y = y[size_t(py) * w + px];
            const size_t c = size_t(py / 2) * cw + px / 2;
            const int vcb = cb[c] - 128, vcr = cr[c] - 128;
            const int i = by * kW + bx;
            EXPECT_EQ(thumb->yy[i], Y);
            // Integer division truncates towards zero, so vcr -5 gives -701000 / 100000 = -7.
            // Green adds both products before dividing and so truncates once.
            EXPECT_EQ(thumb->ch1[i], std::clamp(Y + vcr * 140200 / 100000, 0, 255));
            EXPECT_EQ(thumb->ch2[i],
                      std::clamp(Y + (vcr * -71414 + vcb * -34414) / 100000, 0, 255));
            EXPECT_EQ(thumb->ch3[i], std::clamp(Y + vcb * 177200 / 100000, 0, 255));
        }
    EXPECT_EQ(std::memcmp(work().thumb_rgb_copy[1], thumb->ch2, kN), 0);
}

// A thumbnail of neutral samples whose levels are given per pixel.
void FillNeutral(_ThumbnailData& t, const std::function<int(int)>& level) {
    for (int i = 0; i < kN; ++i) {
        const auto v = static_cast<uint8_t>(level(i));
        t.yy[i] = t.ch1[i] = t.ch2[i] = t.ch3[i] = v;
    }
}

// The white limit lies between 3000 and 3001 pixels. Eight separate levels pass with flash 0 but
// not when the flash is unknown, so the result depends on the flash value too.
TEST_F(AnalysisTest, SuitabilityOfThePicture) {
    struct Case {
        const char* name;
        std::function<int(int)> level;
        int flash, suitable;
    } cases[] = {
        {"black", [](int) { return 0; }, 0, 0},
        {"3001 white pixels", [](int i) { return i <= 3000 ? 255 : 30 + i % 200; }, 0, 0},
        {"3000 white pixels", [](int i) { return i < 3000 ? 255 : 30 + i % 200; }, 0, 1},
        {"flat grey", [](int) { return 128; }, 0, 0},
        {"flat grey, flash unknown", [](int) { return 128; }, 255, 0},
        {"spread", [](int i) { return 30 + i % 200; }, 0, 1},
        {"eight levels", [](int i) { return 30 * (1 + i % 8); }, 0, 1},
        {"eight levels, flash unknown", [](int i) { return 30 * (1 + i % 8); }, 255, 0},
    };
    for (const Case& c : cases) {
        // Filled again for each case because the statistics convert the sample planes in place.
        FillNeutral(*thumb, c.level);
        state().flash = static_cast<int16_t>(c.flash);
        EXPECT_EQ(presetta::AnalyseThumbnailStatistics(*thumb), c.suitable) << c.name;
    }
    FillNeutral(*thumb, [](int) { return 0; });
    presetta::AnalyseThumbnailStatistics(*thumb);
    EXPECT_EQ(work().y_hist[0], kN);
}

TEST_F(AnalysisTest, NeutralPictureHasNoCast) {
    FillNeutral(*thumb, [](int i) { return 30 + i % 200; });
    for (int rendered : {0, 1}) {
        // Each pass gets its own copy, since the analysis overwrites ch1 to ch3 and a second run
        // would start from converted samples.
        std::unique_ptr<_ThumbnailData> t(new _ThumbnailData(*thumb));
        state().exif.base.CustomRendered = static_cast<uint16_t>(rendered);
        state().flash = 0;
        presetta::AnalyseThumbnailStatistics(*t);
        for (float g : state().channel_gain) EXPECT_FLOAT_EQ(g, 1.0f) << rendered;
        EXPECT_EQ(state().cb_ofs, 0) << rendered;
        EXPECT_EQ(state().cr_ofs, 0) << rendered;
        EXPECT_EQ(results().cb_av, 0);
        EXPECT_EQ(results().y_mn, 30);
        EXPECT_EQ(results().y_mx, 229);
        // The sample planes now hold Cr + 128, Y, Cb + 128.
        EXPECT_EQ(t->ch1[5], 128);
        EXPECT_EQ(t->ch2[5], 35);
        EXPECT_EQ(t->ch3[5], 128);
        // Whites: the 47 brightest samples are all level 229.
        for (float w : state().channel_white) EXPECT_FLOAT_EQ(w, 229.0f);
        // Level 229 occurs 58 times in 11776 samples, once in each full run of 200, which is more
        // than the 47 brightest looked at.
        EXPECT_EQ(state().wt_clp, 229);
    }
}

TEST_F(AnalysisTest, BlackClipAboveTwentyIsCompressed) {
    struct Case {
        int darkest, bk_clp;
    } cases[] = {{36, 26}, {20, 20}, {12, 12}, {100, 50}};
    // Levels up to 20 pass unchanged; the two higher cases fit 20 plus three eighths of the
    // excess, 20 + 6 = 26 for 36 and 20 + 30 = 50 for 100.
    for (const Case& c : cases) {
        FillNeutral(*thumb, [&](int i) { return c.darkest + i % 100; });
        presetta::AnalyseThumbnailStatistics(*thumb);
        EXPECT_EQ(state().bk_clp, c.bk_clp) << c.darkest;
    }
}

// Bit 0x04 goes off when the flash value has its low bit set and the brightness is low: 6 / 2 = 3
// clears it and 7 / 2 = 3.5 keeps it. A zero denominator keeps it too, so the brightness does not
// count then.
TEST_F(AnalysisTest, FlashAndBrightnessTurnFullSaturationOff) {
    struct Case {
        int flash, bvNum, bvDen;
        bool kept;
    } cases[] = {{1, 2, 1, false}, {1, 4, 1, true},    {0, 2, 1, true},
                 {1, 2, 0, true},  {0x19, 7, 2, true}, {0x19, 6, 2, false}};
    for (const Case& c : cases) {
        FillNeutral(*thumb, [](int i) { return 30 + i % 200; });
        state().setup_mode = 0x1F;
        state().flash = static_cast<int16_t>(c.flash);
        state().exif.base.BrightnessValueNumerator = c.bvNum;
        state().exif.base.BrightnessValueDenominator = c.bvDen;
        presetta::AnalyseThumbnailStatistics(*thumb);
        EXPECT_EQ((state().setup_mode & 0x04) != 0, c.kept) << c.flash << " " << c.bvNum;
    }
}

TEST_F(AnalysisTest, NeighbourDifferences) {
    // Uniform: no difference, every tolerance at its least.
    FillNeutral(*thumb, [](int) { return 90; });
    presetta::MeasureThumbnailDifferences(*thumb);
    EXPECT_EQ(results().dif_av, 0);
    // A tolerance has a floor of 1, even where the measured difference is 0.
    EXPECT_EQ(results().toler, 1);
    EXPECT_EQ(results().tol_cb, 1);
    EXPECT_EQ(results().tol_cr, 1);

    // yy alternating by 10 between columns: right, down-right and down-left terms differ
    // (381 a row for 91 rows, 127 in the last): 34,798 x 10 / 46,446.
    FillNeutral(*thumb, [](int) { return 90; });
    // A 128 x 92 thumbnail has 11684 right, 11648 down and 2 * 11557 diagonal neighbour pairs,
    // 46446 in all, the divisor of the averages; here 347980 / 46446 gives 7.
    for (int i = 0; i < kN; ++i) thumb->yy[i] = (i % kW) % 2 ? 100 : 90;
    for (int i = 0; i < kN; ++i) thumb->ch3[i] = (i / kW) % 2 ? 140 : 128;  // Cb by rows
    presetta::MeasureThumbnailDifferences(*thumb);
    EXPECT_EQ(results().dif_av, 7);
    EXPECT_EQ(results().toler, 3);
    // Cb alternating by 12 between rows: down, down-right, down-left (509 - 127) a row.
    EXPECT_EQ(results().cb_dif, 91 * 382 * 12 / 46446);
    // The quotient is 417144 / 46446, just under 9, and truncates to 8.
    EXPECT_EQ(results().tol_cb, 91 * 382 * 12 / 46446);
    EXPECT_EQ(results().tol_cr, 1);
}

// Colour groups on a thumbnail given in its converted form (ch1 Cr + 128, ch2 Y, ch3 Cb + 128).
class GroupsTest : public AnalysisTest {
  protected:
    void SetUp() override {
        // The base set-up has to run first, because it attaches the state that results() reaches
        // into.
        AnalysisTest::SetUp();
        results().toler = results().tol_cb = results().tol_cr = 1;
    }
    // Takes signed chroma and stores it with 128 added; yy and ch2 get the same luminance so the
    // two planes agree.
    void Set(int x, int y, int yy, int cb, int cr) {
        const int i = y * kW + x;
        thumb->yy[i] = thumb->ch2[i] = static_cast<uint8_t>(yy);
        thumb->ch3[i] = static_cast<uint8_t>(cb + 128);
        thumb->ch1[i] = static_cast<uint8_t>(cr + 128);
    }
    // A background in which no two neighbours are similar at tolerance 1.
    void Speckle() {
        // Right, down, down-right and down-left neighbours shift x + 2 * y by 1, 2, 3 and 1, none
        // a multiple of 5, so neighbouring levels differ by at least 4.
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) Set(x, y, 4 * ((x + 2 * y) % 5), 0, 0);
    }
    // After labelling this is a provisional label; collecting renumbers it, and from then on it
    // indexes the group records.
    uint16_t Label(int x, int y) { return work().labels[y * kW + x]; }
};

TEST_F(GroupsTest, UniformThumbnailIsOneGroup) {
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) Set(x, y, 100, 3, -2);
    presetta::LabelColourGroups(*thumb);
    ASSERT_EQ(presetta::CollectGroupStatistics(*thumb), 0);
    EXPECT_EQ(results().allgrpno, 1);
    EXPECT_EQ(results().nextgrp, 1);
    EXPECT_EQ(Label(127, 91), 0);
    const auto& g = work().group_records[0];
    EXPECT_EQ(work().group_count[0], kN);
    EXPECT_EQ(g.meanY, 100);
    EXPECT_EQ(g.meanCb, 3);
    EXPECT_EQ(g.meanCr, -2);
    EXPECT_EQ(g.minX, 0);
    EXPECT_EQ(g.maxX, 127);
    EXPECT_EQ(g.maxY, 91);
}

TEST_F(GroupsTest, TooManyGroupsFail) {
    Speckle();
    presetta::LabelColourGroups(*thumb);
    // Each of the 11776 samples keeps a label of its own. The count is still reported when
    // collection fails with 1, the result on which RunAutoSetupAnalysis widens the tolerances.
    EXPECT_EQ(results().nextgrp, kN);
    EXPECT_EQ(presetta::CollectGroupStatistics(*thumb), 1);
    EXPECT_EQ(results().allgrpno, kN);
}

TEST_F(GroupsTest, UShapeMergesIntoOneLabel) {
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) Set(x, y, 50, 0, 0);
    // Two arms at columns 10..11 and 30..31, rows 10..40, joined only by row 40; a third arm
    // at column 50 joins the bowl at row 40 too.
    for (int y = 10; y <= 40; ++y)
        for (int x : {10, 11, 30, 31, 50}) Set(x, y, 200, 0, 0);
    for (int x = 10; x <= 50; ++x) Set(x, 40, 200, 0, 0);
    presetta::LabelColourGroups(*thumb);
    // The arms start out with labels of their own and meet only at row 40, so equal labels here
    // prove that the merge also reaches the pixels further up.
    const uint16_t u = Label(10, 10);
    for (int y = 10; y <= 40; ++y)
        for (int x : {10, 11, 30, 31, 50}) ASSERT_EQ(Label(x, y), u) << x << "," << y;
    EXPECT_EQ(results().nextgrp, 4);  // background and three arms
    ASSERT_EQ(presetta::CollectGroupStatistics(*thumb), 0);
    EXPECT_EQ(results().allgrpno, 2);
    // Read again because u was a provisional label and the two groups left are numbered afresh.
    const uint16_t g = Label(10, 10);
    // Five columns of 31 rows and a row of 41 pixels share 5 crossings: 155 + 41 - 5 = 191.
    EXPECT_EQ(work().group_count[g], 31 * 5 + 41 - 5);
    EXPECT_EQ(work().group_records[g].minX, 10);
    EXPECT_EQ(work().group_records[g].maxX, 50);
    EXPECT_EQ(work().group_records[g].minY, 10);
    EXPECT_EQ(work().group_records[g].maxY, 40);
}

TEST_F(GroupsTest, EqualWeightsRankInGroupOrder) {
    // Thirteen equal groups far from mid density: the first twelve are excluded.
    results().allgrpno = 13;
    for (int g = 0; g < 13; ++g) {
        work().group_records[g] = {0, 0, 0, 0, 0, 0, 0};
        work().group_count[g] = 10;
    }
    state().dens_av = 700;
    state().bk_clp = 0;
    state().wt_clp = 255;
    presetta::ComputeEffectiveDensity();
    // Twelve of the thirteen groups are flagged out, leaving the 10 pixels of group 12, at level
    // 0.
    EXPECT_EQ(state().kept_count, 10);
    EXPECT_EQ(work().kept_hist[0], 10);
    EXPECT_EQ(state().dens_eff, 2230);
    for (int g = 0; g < 12; ++g) EXPECT_EQ(work().group_flag[g], 1) << g;
    EXPECT_EQ(work().group_flag[12], 0);
}

TEST_F(GroupsTest, SkinHueMap) {
    struct Case {
        int cb, cr;
        bool skin;
    } cases[] = {{-40, 44, true},  {-80, 80, true},  {-65, 87, true},   {-64, 80, false},
                 {-1, 0, true},    {0, 0, false},    {-25, 7, false},   {-24, 7, true},
                 {-40, 88, false}, {-40, -1, false}, {-200, 40, false}, {300, 40, false}};
    // The pairs step across the map's border, as with Cb -25 and -24 at Cr 7. The last two lie
    // beyond what a chroma byte can hold and must come back false.
    for (const Case& c : cases)
        EXPECT_EQ(presetta::IsSkinHue(c.cb, c.cr), c.skin) << c.cb << "," << c.cr;
}

// A disk of radius 8 of skin colour (Y 150, Cb -40, Cr 44) on a grey background.
class SubjectTest : public GroupsTest {
  protected:
    // Repaints the whole thumbnail, so an earlier disk disappears, and returns the number of
    // pixels that fall inside the new one; a disk wholly in view has 197.
    int Disk(int cx, int cy) {
        int n = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const bool in = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= 64;
                if (in)
                    Set(x, y, 150, -40, 44);
                else
                    Set(x, y, 100, 0, 0);
                n += in;
            }
        return n;
    }
    void Select() {
        // Sets what the statistics and differences would have measured, then runs the four steps
        // in the order the library uses. Tolerance 2 keeps the disk and the background apart, as
        // they differ by 50 in Y.
        results().toler = results().tol_cb = results().tol_cr = 2;
        results().yy_av = 111;
        state().dens_av = 900;
        state().bk_clp = 10;
        state().wt_clp = 240;
        presetta::LabelColourGroups(*thumb);
        // ASSERT in a helper leaves only the helper; the calling test goes on.
        ASSERT_EQ(presetta::CollectGroupStatistics(*thumb), 0);
        presetta::ComputeEffectiveDensity();
        presetta::SelectSubjectGroups();
    }
};

TEST_F(SubjectTest, SkinPatchIsTheSubject) {
    // With its centre at y 5 the disk loses rows of 11, 7 and 1 pixels above the edge, 197 - 19 =
    // 178. Touching the left edge rules it out, and yy_select falls back to the mean 111.
    struct Case {
        const char* name;
        int cx, cy, selected, yy_select;
    } cases[] = {
        {"centre", 64, 46, 197, 150},
        {"touching the top away from the corners", 64, 5, 178, 150},
        {"touching the left edge", 5, 46, 0, 111},
    };
    for (const Case& c : cases) {
        Disk(c.cx, c.cy);
        state().flash = 255;
        state().exif.base.BrightnessValueNumerator = 5;  // not read with flash 255
        state().exif.base.BrightnessValueDenominator = 1;
        Select();
        EXPECT_EQ(results().allgrpno, 2) << c.name;
        EXPECT_EQ(results().yy_select, c.yy_select) << c.name;
        if (c.selected) {
            EXPECT_EQ(state().sel_count, c.selected) << c.name;
            EXPECT_EQ(work().subject.meanCb, -40) << c.name;
            EXPECT_EQ(work().subject_hist[150], c.selected) << c.name;
            // The background touches every edge: rejected, its count cleared.
            EXPECT_EQ(work().group_count[0], 0) << c.name;
            EXPECT_EQ(state().dens_sel, 423) << c.name;
        } else {
            // No subject: the picture's means and the kept groups stand for it.
            EXPECT_EQ(state().sel_count, state().kept_count) << c.name;
            EXPECT_EQ(work().subject.meanY, 111) << c.name;
        }
    }
}

TEST_F(SubjectTest, LevelFractionByFlashAndBrightness) {
    // With the flash known, yy_select is half way between the subject's mean and the level at
    // which the top fraction of its histogram is reached (here all of it at 150).
    Disk(64, 46);
    state().flash = 0;
    state().exif.base.BrightnessValueDenominator = 0;
    Select();
    EXPECT_EQ(results().yy_select, 150);
    EXPECT_EQ(presetta::LevelAtTopFraction(0.5f), 150);

    // Two subjects of different levels: 0.5 of 197 + 197 pixels is reached at the brighter one.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool left = (x - 40) * (x - 40) + (y - 46) * (y - 46) <= 64;
            const bool right = (x - 88) * (x - 88) + (y - 46) * (y - 46) <= 64;
            if (left)
                Set(x, y, 120, -40, 44);
            else if (right)
                Set(x, y, 180, -40, 44);
            else
                Set(x, y, 100, 0, 0);
        }
    Select();
    ASSERT_EQ(state().sel_count, 394);
    EXPECT_EQ(work().subject.meanY, 150);
    EXPECT_EQ(presetta::LevelAtTopFraction(0.5f), 180);
    // 0.6 of 394 is 236.4, more than the brighter 197 pixels, so the level drops to the darker
    // disk.
    EXPECT_EQ(presetta::LevelAtTopFraction(0.6f), 120);
    EXPECT_EQ(results().yy_select, (180 + 150) / 2);
}

}  // namespace
