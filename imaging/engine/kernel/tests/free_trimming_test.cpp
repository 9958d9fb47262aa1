/*
 * Checks the cutting of a region out of a source picture: the region is centred on a source point,
 * turned by an angle in tenths of a degree, scaled to the destination, and filled with background
 * where it leaves the source. Image tests usually go through one helper that makes the public call
 * and returns the destination. Others call the pixel loops, the angle conversion or the weight
 * table directly. The expected coordinates rest on one rule: the given source point lands on
 * destination pixel (size - 1) / 2, rounded down, and offsets are counted from there.
 */
#include "kernel/ops/free_trimming.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kernel/loops/free_trimming_loops.h"
#include "kernel/ops/kernel_error.h"
#include "kernel/ops/rotate.h"
#include "kernel_test_support.h"

namespace {

const std::uint16_t kBlack[4] = {0, 0, 0, 0};

// The destination starts as 0xA5 bytes, so a pixel or padding byte that the call leaves unwritten
// shows up in the comparisons. A failing return code is reported without stopping, and the picture
// is still returned.
TestImage Trim(const TestImage& src, int dstW, int dstH, int regionW, int regionH, int cx, int cy,
               int angle, bool bilinear, const std::uint16_t* background = kBlack) {
    TestImage dst(dstW, dstH, src.type, 0xA5);
    EXPECT_EQ(
        ExecuteFreeTrimming(src.data(), src.width, src.height, dst.data(), dstW, dstH, regionW,
                            regionH, cx, cy, src.type, angle, bilinear ? 1 : 0, background),
        0);
    return dst;
}

// Equal samples everywhere take the source position out of the result, so what differs from the
// value comes from the filter weights or the background.
TestImage Flat(int w, int h, QoroImageType type, int value) {
    TestImage img(w, h, type);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < img.info.channels; ++k) img.set(x, r, k, value);
    return img;
}

TEST(FreeTrimming, ChecksInTheirOrder) {
    // Source and destination share one buffer: the accepted cases read at most 20 x 20 pixels from
    // the start and write at most 10 x 10 from byte 100000, so they do not overlap. The 16384 rows
    // would not fit and rely on being refused before pixels are touched.
    std::vector<std::uint8_t> buf(200 * 200 * 4, 0x33);
    const void* s = buf.data();
    void* d = buf.data() + 100000;
    // Rows that break several rules at once pin the order of the checks. The null source row also
    // has zero sizes, which alone would give kTrimSize, yet it must return kTrimNullPointer.
    struct {
        const char* name;
        const void* src;
        void* dst;
        std::uint32_t sw, sh, dw, dh, rw, rh, cx, cy;
        QoroImageType type;
        const std::uint16_t* bg;
        int rc;
    } cases[] = {
        {"null source", nullptr, d, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, kBlack, kTrimNullPointer},
        {"null background", s, d, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, nullptr, kTrimNullPointer},
        {"zero source height", s, d, 20, 0, 10, 10, 5, 5, 0, 0, 0x120, kBlack, kTrimSize},
        {"zero destination width", s, d, 20, 20, 0, 10, 5, 5, 0, 0, 0x120, kBlack, kTrimSize},
        {"source width 7", s, d, 7, 20, 10, 10, 5, 5, 0, 0, 0x120, kBlack, kTrimSize},
        {"destination width 1", s, d, 20, 20, 1, 10, 5, 5, 0, 0, 0x120, kBlack, 0},
        {"region 0", s, d, 20, 20, 10, 10, 0, 5, 0, 0, 0xFF, kBlack, kTrimRegion},
        {"source 16384", s, d, 16384, 20, 10, 10, 5, 5, 0, 0, 0xFF, kBlack, kTrimSizeLimit},
        {"destination 16384 rows", s, d, 20, 20, 10, 16384, 5, 5, 0, 0, 0xFF, kBlack,
         kTrimSizeLimit},
        {"centre 16383", s, d, 20, 20, 10, 10, 5, 5, 16383, 0, 0x120, kBlack, 0},
        {"centre 16384", s, d, 20, 20, 10, 10, 5, 5, 16384, 0, 0xFF, kBlack, kTrimCentre},
        {"decoder", s, d, 20, 20, 10, 10, 5, 5, 0, 0, 0x12A, kBlack, kTypeBadDepth},
        {"32-bit", s, d, 20, 20, 10, 10, 5, 5, 0, 0, 0x129, kBlack, kGeomBadDepth},
        {"two channels, layout 0", s, d, 20, 20, 10, 10, 5, 5, 0, 0, 0x010, kBlack, 0},
        {"one channel, layout 1", s, d, 20, 20, 10, 10, 5, 5, 0, 0, 0x100, kBlack, kGeomBadLayout},
        {"variant 1", s, d, 20, 20, 10, 10, 5, 5, 0, 0, 0x10120, kBlack, kGeomBadVariant},
    };
    for (const auto& c : cases) {
        // Accepted cases write into the buffer, so it is refilled before each call; otherwise the
        // untouched-destination check of a later refusal could fail on old output.
        std::fill(buf.begin(), buf.end(), 0x33);
        EXPECT_EQ(ExecuteFreeTrimming(c.src, c.sw, c.sh, c.dst, c.dw, c.dh, c.rw, c.rh, c.cx, c.cy,
                                      c.type, 0, 0, c.bg),
                  c.rc)
            << c.name;
        if (c.rc) {
            EXPECT_EQ(buf[100000], 0x33) << c.name;
        }
    }
}

// The loops work with (3600 - a) % 3600, where a is the low 16 bits of the angle modulo 3600. For
// -10 the low bits are 65526, and 65526 - 18 * 3600 = 726, so a small negative angle is not a
// small turn the other way.
TEST(FreeTrimming, AnglesUseTheirLow16BitsModulo3600) {
    EXPECT_EQ(FreeTrimLoopAngle(0), 0);
    EXPECT_EQ(FreeTrimLoopAngle(3600), 0);
    EXPECT_EQ(FreeTrimLoopAngle(900), 2700);
    EXPECT_EQ(FreeTrimLoopAngle(65535), 3600 - 735);
    EXPECT_EQ(FreeTrimLoopAngle(-10), 3600 - 726);
    TestImage src = RandomImage(40, 30, 0x120, 3);
    for (auto [a, b] :
         {std::pair{65535, 735}, std::pair{-10, 726}, std::pair{4500, 900}, std::pair{3600, 0}}) {
        EXPECT_EQ(Trim(src, 20, 20, 30, 25, 20, 15, a, false).bytes,
                  Trim(src, 20, 20, 30, 25, 20, 15, b, false).bytes)
            << a << " as " << b;
    }
}

TEST(FreeTrimming, ScaleOneCopiesAndTurnsExactly) {
    for (QoroImageType type : {0x120u, 0x1200220u, 0x00u, 0x128u, 0x1000224u, 0x1030u}) {
        for (bool bilinear : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << std::hex << type << (bilinear ? " bilinear" : " bicubic"));
            // Odd sizes give the picture a true middle pixel, (4, 5) here, which the right-angle
            // comparison below needs.
            TestImage src = RandomImage(9, 11, type, 5);
            // Angle 0: the window around the centre, with background where it leaves the source.
            const std::uint16_t bg[4] = {7, 8, 9, 10};
            // The 5 x 13 window centred on (3, 5) covers columns 1..5 and rows -1..11 of a source
            // with rows 0..10, so just its first and last rows are background.
            TestImage window = Trim(src, 5, 13, 5, 13, 3, 5, 0, bilinear, bg);
            for (int y = 0; y < 13; ++y)
                for (int x = 0; x < 5; ++x)
                    for (int k = 0; k < src.info.channels; ++k) {
                        int sx = 3 - 2 + x, sy = 5 - 6 + y;
                        int expected = sy >= 0 && sy < 11 ? src.pic(sx, sy, k) : bg[k];
                        ASSERT_EQ(window.pic(x, y, k), expected) << x << "," << y;
                    }
            // Right angles at the centre of an odd-sized picture are the right-angle rotations.
            for (auto [angle, code] : {std::pair{900, 1}, std::pair{1800, 2}, std::pair{2700, 3}}) {
                // Quarter turns swap the sides to 11 x 9 and the half turn keeps 9 x 11. Region
                // and destination stay equal in size, which holds the scale at 1.
                const bool exchange = code != 2;
                TestImage turned =
                    Trim(src, exchange ? 11 : 9, exchange ? 9 : 11, exchange ? 11 : 9,
                         exchange ? 9 : 11, 4, 5, angle, bilinear);
                TestImage expected(turned.width, turned.height, type);
                ASSERT_EQ(ExecuteRotate(src.data(), expected.data(), 9, 11, type, code), 0);
                EXPECT_EQ(turned.bytes, expected.bytes) << angle;
            }
        }
    }
}

// The ratios are 400 / 200 = 2 and 300 / 200 = 1.5, and the smaller wins. The destination centre
// is 99, so odd coordinates have even offsets: x = 101 reads column 200 + 3 = 203. The last one,
// 199, reads column 350 and row 300, which is why the source has 301 rows.
TEST(FreeTrimming, ScaleFromTheSmallerRatioAndTheLoopItChooses) {
    // 400 x 300 into 200 x 200: s = 1.5, so even offsets land on whole source pixels.
    TestImage src = RandomImage(401, 301, 0x00, 6);
    TestImage out = Trim(src, 200, 200, 400, 300, 200, 150, 0, false);
    for (int y = 1; y < 200; y += 2)
        for (int x = 1; x < 200; x += 2)
            ASSERT_EQ(out.pic(x, y, 0), src.pic(200 + 3 * (x - 99) / 2, 150 + 3 * (y - 99) / 2, 0))
                << x << "," << y;

    // 800 x 700 into 800 x 600 is scale 1 (integer loop); 800 x 600 into 800 x 700 is 6/7.
    TestImage big = RandomImage(900, 800, 0x00, 7);
    // Runs a chosen loop without the public call, so its output can identify which loop that call
    // picked. The angle must be converted first, as the loops expect the working angle.
    auto direct = [&](int dstH, bool scaled, double s) {
        TestImage d(800, dstH, 0x00);
        const int e = FreeTrimLoopAngle(10);
        if (scaled)
            FreeTrimBicubicScaled8(big.bytes.data(), 900, 800, d.bytes.data(), 800, dstH, 450, 400,
                                   e, kBlack, 0, 1, 0, 0, s);
        else
            FreeTrimBicubic8(big.bytes.data(), 900, 800, d.bytes.data(), 800, dstH, 450, 400, e,
                             kBlack, 0, 1, 0, 0);
        return d;
    };
    TestImage one = Trim(big, 800, 600, 800, 700, 450, 400, 10, false);
    EXPECT_EQ(one.bytes, direct(600, false, 1).bytes);
    // The scaled loop gives different pixels even at scale 1, so this inequality is what makes the
    // equality above proof of the loop chosen.
    EXPECT_NE(one.bytes, direct(600, true, 1).bytes);
    EXPECT_EQ(Trim(big, 800, 700, 800, 600, 450, 400, 10, false).bytes,
              direct(700, true, 6.0 / 7).bytes);
}

// The weights are integers with 1024 standing for 1. At some phases the four add up to 1023 or
// 1025, which slightly darkens or brightens a flat area; rescaling them to 1024 would change
// output pixels.
TEST(FreeTrimming, CubicPhaseTableIsNotNormalised) {
    std::int32_t w[4][128];
    MakeCubicPhaseTable(w);
    struct {
        int phase, w0, w1, w2, w3;
    } rows[] = {{0, 0, 1024, 0, 0},       {16, -73, 990, 117, -10},  {32, -108, 900, 268, -36},
                {64, -96, 608, 608, -96}, {96, -36, 268, 900, -108}, {127, 0, 6, 1023, -5}};
    for (const auto& r : rows) {
        EXPECT_EQ(w[0][r.phase], r.w0) << r.phase;
        EXPECT_EQ(w[1][r.phase], r.w1) << r.phase;
        EXPECT_EQ(w[2][r.phase], r.w2) << r.phase;
        EXPECT_EQ(w[3][r.phase], r.w3) << r.phase;
    }
    std::vector<int> low, high;
    for (int l = 0; l < 128; ++l) {
        int sum = w[0][l] + w[1][l] + w[2][l] + w[3][l];
        if (sum == 1023)
            low.push_back(l);
        else if (sum == 1025)
            high.push_back(l);
        else
            EXPECT_EQ(sum, 1024) << l;
    }
    // Both lists are symmetric, as phase l and phase 128 - l use mirrored weights: 3 pairs with
    // 125, and 6 with 122. The 88 phases in neither list must sum to exactly 1024.
    EXPECT_EQ(low, (std::vector<int>{3,  11, 12, 18, 21,  26,  29,  30,  46,  53,
                                     75, 82, 98, 99, 102, 107, 110, 116, 117, 125}));
    EXPECT_EQ(high, (std::vector<int>{6,  9,  17, 23, 27,  28,  36,  42,  49,  55,
                                      73, 79, 86, 92, 100, 101, 105, 111, 119, 122}));
    double c, s;
    FreeTrimTrig(FreeTrimLoopAngle(10), &c, &s);
    // The cast drops the fraction towards zero: at working angle 3590, 1024 * cos is about 1023.8
    // and 1024 * sin about -17.9, giving 1023 and -17 rather than 1024 and -18.
    EXPECT_EQ(static_cast<int>(1024 * c), 1023);
    EXPECT_EQ(static_cast<int>(1024 * s), -17);
}

TEST(FreeTrimming, PhasesAndClampsOfTheBicubicFilter) {
    // Destination 128 wide from a region of 128 + p: the pixel right of and below the centre is
    // sampled at phase p along both axes.
    struct {
        QoroImageType type;
        int flat, phase, expected;
    } cases[] = {{0x00, 255, 6, 255},
                 {0x00, 255, 3, 254},
                 {0x00, 100, 3, 99},
                 {0x08, 3000, 3, 2994},
                 {0x08, 3000, 6, 3004}};
    for (const auto& c : cases) {
        TestImage src = Flat(300, 300, c.type, c.flat);
        // The scale is 1 + phase / 128, so one step from the centre moves one whole source pixel
        // plus exactly the wanted phase.
        TestImage out = Trim(src, 128, 128, 128 + c.phase, 128 + c.phase, 150, 150, 0, false);
        EXPECT_EQ(out.pic(63 + 1, 63 + 1, 0), c.expected) << c.flat << " at phase " << c.phase;
        // The centre has offset 0 and so phase 0, whose weights 0, 1024, 0, 0 return the sample
        // unchanged.
        EXPECT_EQ(out.pic(63, 63, 0), c.flat);
    }
    // Along x at phase 64: 0, 255, 255, 255 sum to 278 and 255, 0, 0, 0 to -24.
    for (auto [profile, expected] :
         {std::pair{std::array{0, 255, 255, 255}, 255}, std::pair{std::array{255, 0, 0, 0}, 0}}) {
        // With weights -96, 608, 608, -96 the first profile gives 255 * 1120 / 1024 = 278 and the
        // second 255 * -96 / 1024, just above -24. Both leave the 8-bit range and must be clamped,
        // not wrapped.
        TestImage src = Flat(40, 40, 0x00, 128);
        for (int r = 0; r < 40; ++r)
            for (int i = 0; i < 4; ++i) src.set(19 + i, r, 0, profile[i]);
        // s = 1.5: the pixel right of the centre (19) samples 19 + 1.5 = 20.5, taps 19..22.
        TestImage out = Trim(src, 20, 20, 30, 30, 19, 20, 0, false);
        // Row 9 is the destination's centre row, so the vertical phase is 0 and only the
        // horizontal filter acts.
        EXPECT_EQ(out.pic(10, 9, 0), expected);
    }
}

TEST(FreeTrimming, BackgroundIsLimitedToTheDepth) {
    const std::uint16_t bg[4] = {300, 5000, 65535, 0};
    // Centre column 16000 is below the 16384 limit but far outside the 20-pixel source, so the
    // whole destination is background.
    TestImage eight = Trim(RandomImage(20, 20, 0x120, 1), 10, 10, 10, 10, 16000, 0, 0, false, bg);
    EXPECT_EQ(eight.pic(0, 0, 0), 255);
    EXPECT_EQ(eight.pic(9, 9, 2), 255);
    TestImage twelve = Trim(RandomImage(20, 20, 0x124, 1), 10, 10, 10, 10, 16000, 0, 0, true, bg);
    // A value within the depth passes unscaled: 300 stays 300 at 12 bits, while 5000 and 65535 are
    // cut to 4095.
    EXPECT_EQ(twelve.pic(0, 0, 0), 300);
    EXPECT_EQ(twelve.pic(0, 0, 1), 4095);
    EXPECT_EQ(twelve.pic(0, 0, 2), 4095);
}

TEST(FreeTrimming, NegativeHalfPixelIsSampledWhenScaledAndOutsideAtScaleOne) {
    // At 60 degrees the pixel left of the centre of a centre at column 0 lies at x = -0.5.
    TestImage src = Flat(16, 16, 0x00, 200);
    const int e = 1800 - 600 + 1800;  // working angle 3000 (cos 0.5)
    TestImage scaled(3, 1, 0x00), fixed(3, 1, 0x00);
    const std::uint16_t bg[1] = {9};
    // Scale 1.0 leaves the choice of loop as the only difference between the two calls. With a
    // flat source of 200 and background 9, a result of 200 also shows that no background was
    // blended in at the edge.
    FreeTrimBilinearScaled8(src.bytes.data(), 16, 16, scaled.bytes.data(), 3, 1, 0, 8, e, bg, 0, 1,
                            0, 0, 1.0);
    FreeTrimBilinear8(src.bytes.data(), 16, 16, fixed.bytes.data(), 3, 1, 0, 8, e, bg, 0, 1, 0, 0);
    EXPECT_EQ(scaled.at(0, 0, 0), 200);
    EXPECT_EQ(fixed.at(0, 0, 0), 9);
}

TEST(FreeTrimming, BottomUpRowsGiveTheSameGeometryAndPaddingIsZero) {
    for (QoroImageType type : {0x200000u, 0x200128u}) {  // 8-bit grey, 16-bit RGB, 4-byte rows
        TestImage top = RandomImage(21, 17, type, 2);
        TestImage bottom = FlipRowOrder(top);
        for (int angle : {0, 900, 1800, 2700}) {
            TestImage a = Trim(top, 5, 7, 5, 7, 10, 8, angle, false);
            TestImage b = Trim(bottom, 5, 7, 5, 7, 10, 8, angle, false);
            // Sizes 21 x 17 and 5 x 7 are odd, so the middle row is the same counted from the top
            // or the bottom; an even height would shift the window by a row between the two
            // orders.
            EXPECT_TRUE(SamePixels(FlipRowOrder(a), b)) << angle;
            // The used bytes per row are 5 of 8 for grey and 30 of 32 for RGB. As the destination
            // began as 0xA5, zeros here mean that the padding was written.
            for (int r = 0; r < 7; ++r)
                for (int i = a.usedRowBytes(); i < a.stride; ++i)
                    ASSERT_EQ(a.bytes[static_cast<std::size_t>(r) * a.stride + i], 0);
        }
        // Scaled and turned off the right angles, the centre still lands on the centre pixel.
        TestImage a = Trim(top, 5, 7, 9, 11, 10, 8, 123, true);
        TestImage b = Trim(bottom, 5, 7, 9, 11, 10, 8, 123, true);
        for (int k = 0; k < top.info.channels; ++k) {
            EXPECT_EQ(a.pic(2, 3, k), top.pic(10, 8, k));
            EXPECT_EQ(b.pic(2, 3, k), top.pic(10, 8, k));
        }
    }
}

}  // namespace

namespace {

TEST(FreeTrimming, PositionsFarOutsideTheSourceTakeTheBackground) {
    // A region of 2^32 - 1 pixels makes the scale about 4e8: every pixel but the centre maps
    // far beyond any 32-bit position.
    TestImage src = Flat(16, 16, 0x00, 100);
    const std::uint16_t bg[1] = {7};
    // The region size passes through the helper's int parameters as -1 and is read as 2^32 - 1
    // again when unsigned. Divided by 9 it gives a scale of about 477 million, so even a neighbour
    // of the centre pixel falls far outside the 16 x 16 source.
    TestImage out = Trim(src, 9, 9, 0xFFFFFFFF, 0xFFFFFFFF, 8, 8, 0, false, bg);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) EXPECT_EQ(out.pic(x, y, 0), x == 4 && y == 4 ? 100 : 7);
}

}  // namespace
