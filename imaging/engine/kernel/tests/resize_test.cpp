/*
 * Checks the whole-frame resize from its parts up to complete images. Weight sets, filter tables,
 * the tap rule and the window fit are compared with numbers worked out by hand, and whole resizes
 * with the two slow oracles. A resize first fits the crop to the output shape, then takes its tap
 * count from the resulting scale, or goes to the box reduction when the scale is low; the tests
 * follow the same steps to predict the result. The plain-loop switch and the allocation failure
 * counter are shared by the process, so tests that use them reset them.
 */
#include "kernel/ops/resize.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "kernel/loops/cpu_features.h"
#include "kernel/loops/reduce.h"
#include "kernel/loops/resize_passes.h"
#include "kernel/loops/resize_passes_avx2.h"
#include "kernel/ops/kernel_error.h"
#include "kernel/ops/kernel_memory.h"
#include "resize_oracle.h"

namespace {

// The table is filled on the heap and owned by the caller, who has to keep it alive for as long as
// the raw pointer from get() is in use.
std::unique_ptr<ResizeKernelTable> CubicTable(float a = -0.75f) {
    auto table = std::make_unique<ResizeKernelTable>();
    CreateCubicTable(a, table.get());
    return table;
}

// Sizes both outputs before the call: taps weights for each of count positions, stored one set
// after another, and one index for each position.
std::vector<std::int16_t> Weights(int count, int taps, double scale, const ResizeKernelTable& t,
                                  float stretch, std::vector<std::int16_t>* index) {
    std::vector<std::int16_t> w(static_cast<std::size_t>(count) * taps);
    index->assign(count, 0);
    MakeResizeWeights(count, taps, scale, &t, stretch, w.data(), index->data());
    return w;
}

// Cuts out the weights of position i and widens them to int, so they can be compared with plain
// number lists.
std::vector<int> Set(const std::vector<std::int16_t>& w, int i, int taps) {
    return std::vector<int>(w.begin() + i * taps, w.begin() + (i + 1) * taps);
}

TEST(ResizeWeights, CubicSetsAtScaleTwoHalfAndOne) {
    auto table = CubicTable();
    std::vector<std::int16_t> index;
    auto w = Weights(6, 4, 2.0, *table, 1.0f, &index);
    // Output i lies at i / 2 - 0.25, giving -0.25, 0.25, 0.75, 1.25 and so on. The fraction
    // alternates between 0.75 and 0.25, which is why the two weight sets are mirror images.
    EXPECT_EQ(index, (std::vector<std::int16_t>{-1, 0, 0, 1, 1, 2}));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Set(w, i, 4), i % 2 == 0 ? (std::vector<int>{-36, 268, 900, -108})
                                           : (std::vector<int>{-108, 900, 268, -36}))
            << i;

    // Each output lies halfway between two source samples, at 2i + 0.5, so the set is symmetric.
    // Stretch 2 turns the distances 0.5, 1.5, 2.5 and 3.5 into 0.25, 0.75, 1.25 and 1.75, all
    // within the reach of the cubic.
    w = Weights(5, 8, 0.5, *table, 2.0f, &index);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(index[i], 2 * i);
        EXPECT_EQ(Set(w, i, 8), (std::vector<int>{-18, -54, 134, 450, 450, 134, -54, -18}));
    }

    w = Weights(5, 4, 1.0, *table, 1.0f, &index);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(index[i], i);
        // At scale 1 the fraction is 0 and the base sample is tap 1, so it takes the full weight
        // and the filter passes samples through unchanged.
        EXPECT_EQ(Set(w, i, 4), (std::vector<int>{0, 1024, 0, 0}));
    }
}

TEST(ResizeWeights, TableValuesSummingToZeroAndDistancesPastTheTable) {
    // Distances 1, 0, 1, 2 at scale 1: values 0.25, -0.5, 0.25, 0 sum to 0 and are used as they
    // stand.
    auto table = std::make_unique<ResizeKernelTable>();
    std::fill(std::begin(table->value), std::end(table->value), 0.0f);
    table->value[0] = -0.5f;
    table->value[4096] = 0.25f;
    std::vector<std::int16_t> index;
    auto w = Weights(1, 4, 1.0, *table, 1.0f, &index);
    // Without division by the sum, the weights are just the values times 1024: 0.25 gives 256 and
    // -0.5 gives -512.
    EXPECT_EQ(Set(w, 0, 4), (std::vector<int>{256, -512, 256, 0}));

    // 16 taps at stretch 1 reach distance 8, far past the table: those taps weigh 0.
    table = CubicTable();
    w = Weights(3, 16, 1.0, *table, 1.0f, &index);
    // With 16 taps seven lie before the base sample, so the full weight stands at position 7.
    EXPECT_EQ(Set(w, 1, 16), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 1024, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ResizeTable, BuildersAndTapRule) {
    auto table = CubicTable();
    EXPECT_FLOAT_EQ(table->value[0], 1.0f);
    // Table index 4096 is distance 1 and 8192 is distance 2. An interpolating cubic is 0 at both,
    // which is what makes the scale 1 set a pure copy.
    EXPECT_FLOAT_EQ(table->value[4096], 0.0f);
    EXPECT_FLOAT_EQ(table->value[2048], 0.59375f);  // (a+2)/8 - (a+3)/4 + 1 at a = -0.75
    EXPECT_FLOAT_EQ(table->value[8191 + 1], 0.0f);
    EXPECT_EQ(CreateCubicTable(-0.75f, nullptr), kResizeNullTable);
    EXPECT_EQ(CreateBsplineTable(0, nullptr), kResizeNullTable);
    ResizeKernelTable spline;
    CreateBsplineTable(0.0f, &spline);
    // The B-spline does not interpolate: its weights at distances 1, 0 and 1 are 1/6, 4/6 and 1/6,
    // so it blurs even at scale 1.
    EXPECT_FLOAT_EQ(spline.value[0], 4.0f / 6);  // cubic B-spline at 0
    EXPECT_FLOAT_EQ(spline.value[4096], 1.0f / 6);
    CreateBsplineTable(1.0f, &spline);  // Catmull-Rom
    EXPECT_FLOAT_EQ(spline.value[0], 1.0f);
    EXPECT_FLOAT_EQ(spline.value[4096], 0.0f);

    // The pairs lie close on the two sides of each step: 0.9171 still takes four taps and 0.917
    // five, 0.771 five and 0.7709 six, 0.545 seven and 0.5449 eight. 2751 / 3000 checks that a
    // scale obtained by division falls on the same side as the written constant.
    struct {
        double scale;
        int taps;
        float stretch;
    } cases[] = {{2.0, 4, 1.0f},         {0.9171, 4, 1.0f},      {2751.0 / 3000, 5, 1.1848341f},
                 {0.917, 5, 1.1848341f}, {0.771, 5, 1.1848341f}, {0.7709, 6, 1.4094433f},
                 {0.648, 6, 1.4094433f}, {0.545, 7, 1.676446f},  {0.5449, 8, 2.0f},
                 {0.1, 8, 2.0f}};
    for (const auto& c : cases) {
        int taps;
        float stretch;
        ChooseResizeTaps(c.scale, &taps, &stretch);
        EXPECT_EQ(taps, c.taps) << c.scale;
        // The stretch is compared exactly, not within a tolerance, since a different last bit
        // could change a truncated weight.
        EXPECT_EQ(stretch, c.stretch) << c.scale;
    }
}

TEST(ResizeFit, CentredWindowsAndMirroredRows) {
    // The larger of the two axis ratios becomes the scale, and the window is centred in the crop.
    // For 360 x 1200 from 1200 x 1200 the scale is 1 and the window starts (1200 - 360) / 2 = 420
    // to the right. For 600 x 480 the scale is 0.5 and the window is 960 high, leaving 120 above
    // it. A bottom-up image first mirrors the crop's top: 1300 - 30 - 1200 = 70, then adds the
    // 120.
    struct {
        const char* name;
        int srcH, cropX, cropY, dstW, dstH, rowOrder;
        int winX, winY, winW, winH;
        double scale;
    } cases[] = {
        {"keep height", 1300, 40, 30, 360, 1200, 0, 40 + 420, 30, 360, 1200, 1.0},
        {"half, top-down", 1300, 40, 30, 600, 480, 0, 40, 30 + 120, 1200, 960, 0.5},
        {"half, bottom-up", 1300, 40, 30, 600, 480, 0x1000000, 40, 1300 - 30 - 1200 + 120, 1200,
         960, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int winX, winY, winW, winH;
        double scale;
        ASSERT_EQ(CalcResizeFit(1400, c.srcH, c.cropX, c.cropY, 1200, 1200, c.dstW, c.dstH,
                                c.rowOrder, &winX, &winY, &winW, &winH, &scale),
                  0);
        EXPECT_EQ(winX, c.winX);
        EXPECT_EQ(winY, c.winY);
        EXPECT_EQ(winW, c.winW);
        EXPECT_EQ(winH, c.winH);
        EXPECT_EQ(scale, c.scale);
    }
    int x, y, w, h;
    double s;
    // A zero source size, crop width or crop height is refused here, since each is needed to form
    // a ratio or a window.
    EXPECT_EQ(CalcResizeFit(0, 10, 0, 0, 10, 10, 5, 5, 0, &x, &y, &w, &h, &s), kResizeFitSize);
    EXPECT_EQ(CalcResizeFit(10, 10, 0, 0, 0, 10, 5, 5, 0, &x, &y, &w, &h, &s), kResizeFitSize);
    EXPECT_EQ(CalcResizeFit(10, 10, 0, 0, 10, 0, 5, 5, 0, &x, &y, &w, &h, &s), kResizeFitSize);
    // A zero output fits to an empty window; the size check refuses it afterwards.
    EXPECT_EQ(CalcResizeFit(10, 10, 0, 0, 10, 10, 0, 0, 0, &x, &y, &w, &h, &s), 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 0.0);
}

// Many rows are wrong in several ways at once, and the expected code names the check that must
// answer first. Moving a check changes which code a caller sees, even though the call fails either
// way.
TEST(ResizeChecks, ResultsInTheirOrder) {
    auto table = CubicTable();
    std::vector<std::uint8_t> src(40 * 40 * 4), dst(40 * 40 * 4);
    const void* s = src.data();
    void* d = dst.data();
    const ResizeKernelTable* t = table.get();
    // The expected codes are written as numbers, so renumbering the constants makes this table
    // fail too.
    struct Case {
        const char* name;
        const void* src;
        void* dst;
        QoroImageType type;
        const ResizeKernelTable* table;
        float stretch;
        int taps;
        int srcW, srcH, dstW, dstH, cropX, cropY, cropW, cropH;
        int rc;
    } cases[] = {
        {"null source first", nullptr, d, 0xFF, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 101},
        {"null output", s, nullptr, 0x120, t, 1, 4, 20, 20, 10, 10, 0, 0, 20, 20, 101},
        {"null table", s, d, 0xFF, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 103},
        {"stretch 0", s, d, 0xFF, t, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 104},
        {"stretch NaN", s, d, 0xFF, t, NAN, 4, 0, 0, 0, 0, 0, 0, 0, 0, 104},
        {"three taps", s, d, 0xFF, t, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 105},
        {"decoder before sizes", s, d, 0x12F, t, 1, 4, 0, 0, 0, 0, 0, 0, 0, 0, 129},
        {"two channels", s, d, 0x110, t, 1, 4, 0, 0, 0, 0, 0, 0, 0, 0, 108},
        {"32-bit", s, d, 0x129, t, 1, 4, 0, 0, 0, 0, 0, 0, 0, 0, 107},
        {"one channel rgb layout", s, d, 0x100, t, 1, 4, 0, 0, 0, 0, 0, 0, 0, 0, 108},
        {"variant 1", s, d, 0x10120, t, 1, 4, 0, 0, 0, 0, 0, 0, 0, 0, 109},
        {"source 3 x 3", s, d, 0x120, t, 1, 4, 3, 3, 10, 10, 0, 0, 3, 3, 111},
        {"output below taps", s, d, 0x120, t, 1, 4, 20, 20, 3, 10, 0, 0, 20, 20, 112},
        {"output above 32767", s, d, 0x120, t, 1, 4, 20, 20, 32768, 10, 0, 0, 20, 20, 112},
        {"crop below taps", s, d, 0x120, t, 1, 4, 20, 20, 10, 10, 0, 0, 3, 20, 113},
        {"crop above source", s, d, 0x120, t, 1, 4, 20, 20, 10, 10, 0, 0, 21, 20, 113},
        {"crop beyond source", s, d, 0x120, t, 1, 4, 20, 20, 10, 10, 5, 0, 16, 20, 114},
        {"negative crop origin", s, d, 0x120, t, 1, 4, 20, 20, 10, 10, -1, 0, 16, 20, 114},
        {"crop origin overflowing", s, d, 0x120, t, 1, 4, 20, 20, 10, 10, 0, 0x7FFFFFF0, 10, 20,
         114},
    };
    // The entries reach past simple limits. NaN is refused although comparing it with 0 is false
    // both ways. The crop origin 0x7FFFFFF0 plus a height of 20 is above the largest int, so the
    // bounds check has to work without that addition overflowing.
    for (const auto& c : cases)
        EXPECT_EQ(ExecuteResizeTable(c.src, c.srcW, c.srcH, c.dst, c.dstW, c.dstH, c.type, c.cropX,
                                     c.cropY, c.cropW, c.cropH, c.table, c.stretch, c.taps),
                  c.rc)
            << c.name;
    // Called directly with a source large enough to contain the crop, so that the crop's own upper
    // limit is what answers: 32768 is one above the largest accepted size.
    EXPECT_EQ(CheckResizeSize(40000, 40000, 100, 100, 0, 0, 32768, 100, 4), kResizeCropSize);

    // ExecuteResize decodes, fits, then hands over; its own results come first.
    EXPECT_EQ(ExecuteResize(s, 20, 20, d, 10, 10, 0x14C, 0, 0, 20, 20), kTypeBadChannels);
    // The source is null and the crop width is 0. The fit runs before the pointers are looked at,
    // so its code wins; with a valid crop the next call reports the null pointer.
    EXPECT_EQ(ExecuteResize(nullptr, 20, 20, d, 10, 10, 0x120, 0, 0, 0, 20), kResizeFitSize);
    EXPECT_EQ(ExecuteResize(nullptr, 20, 20, d, 10, 10, 0x120, 0, 0, 20, 20), kResizeNullPointer);
    EXPECT_EQ(ExecuteResize(s, 20, 20, d, 0, 0, 0x120, 0, 0, 20, 20), kResizeOutputSize);
    // The scale of 0.07 goes to the strong reduction, whose halving needs at least 8 output
    // samples on each side, so 7 x 7 is refused.
    EXPECT_EQ(ExecuteResize(s, 100, 100, d, 7, 7, 0x120, 0, 0, 100, 100), kResizeOutputSize);
    EXPECT_EQ(ExecuteResize(s, 3, 3, d, 6, 6, 0x120, 0, 0, 3, 3), kResizeSourceSize);
}

TEST(ResizeFrame, SameSizeCopiesTheCropAndTheWholeImageWithItsPadding) {
    const QoroImageType type = 0x1200220;  // blue first, bottom-up, rows padded to 4 bytes
    TestImage src = RandomImage(13, 9, type, 1);
    TestImage whole(13, 9, type, 0xEE);
    ASSERT_EQ(ExecuteResize(src.data(), 13, 9, whole.data(), 13, 9, type, 0, 0, 13, 9), 0);
    // A full-size copy takes each row with its padding, so the whole buffers are equal, not just
    // the pixels.
    EXPECT_EQ(whole.bytes, src.bytes);  // padding bytes included

    TestImage crop(6, 5, type, 0xEE);
    ASSERT_EQ(ExecuteResize(src.data(), 13, 9, crop.data(), 6, 5, type, 4, 1, 6, 5), 0);
    // Compared in picture coordinates, because the crop origin counts from the picture's top while
    // this type stores the bottom row first.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            for (int k = 0; k < 3; ++k) ASSERT_EQ(crop.pic(x, y, k), src.pic(4 + x, 1 + y, k));
    // Six pixels use 18 of the 20 bytes in a row, so byte 19 is padding. It must keep the fill
    // value, unlike in the full-size copy above.
    EXPECT_EQ(crop.bytes[crop.stride - 1], 0xEE);  // the output's padding is not written
}

TEST(ResizeFrame, ScaleOneWindowIsCopiedExactly) {
    TestImage src = RandomImage(1300, 1250, 0x120, 2);
    TestImage out(360, 1200, 0x120);
    ASSERT_EQ(
        ExecuteResize(src.data(), 1300, 1250, out.data(), 360, 1200, 0x120, 50, 30, 1200, 1200), 0);
    for (int y = 0; y < 1200; y += 7)
        for (int x = 0; x < 360; ++x)
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(out.pic(x, y, k), src.pic(50 + 420 + x, 30 + y, k));
}

TEST(ResizeFrame, EnlargementRepeatsTheFirstRowInTheRing) {
    // Rows of 100 and then 200: output row 0 takes source rows -2..1 as 0, 0, 0, 1.
    TestImage src(8, 8, 0x00);
    for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x) src.set(x, r, 0, r == 0 ? 100 : 200);
    TestImage out(16, 16, 0x00);
    ASSERT_EQ(ExecuteResize(src.data(), 8, 8, out.data(), 16, 16, 0x00, 0, 0, 8, 8), 0);
    // The horizontal pass turns 100 into 1600 and 200 into 3200, as 1024 / 64 is 16. Row 0 has
    // weights -36, 268 and 900 and row 1 has -108, so the sum with rounding is 1473792, and the
    // shift by 14 gives 89. The value falls below 100 because the filter undershoots next to an
    // edge.
    const int expected = (1600 * (-36 + 268 + 900) - 108 * 3200 + 8192) >> 14;
    EXPECT_EQ(out.at(3, 0, 0), expected);
    // The last output row reads nothing but rows of 200, the final one repeated, and must return
    // 200 exactly.
    EXPECT_EQ(out.at(3, 15, 0), 200);
}

// One resize setup: the sample format passed to MakeType, then source, output and crop sizes. The
// crop origin counts from the picture's top in both row orders.
struct FrameCase {
    const char* name;
    int bits, channels, alignCode;
    int srcW, srcH, dstW, dstH, cropX, cropY, cropW, cropH;
};

TEST(ResizeFrame, MatchesTheSeparableOracle) {
    const FrameCase cases[] = {
        {"8-bit rgb x2", 8, 3, 2, 23, 17, 30, 28, 3, 2, 15, 14},
        {"8-bit grey x1.3 off-centre", 8, 1, 0, 40, 33, 39, 26, 7, 5, 30, 20},
        {"8-bit four 0.95", 8, 4, 2, 41, 31, 38, 28, 1, 2, 40, 29},
        {"12-bit rgb 0.8", 12, 3, 0, 50, 40, 32, 28, 4, 4, 40, 35},
        {"16-bit grey 0.7", 16, 1, 2, 53, 47, 35, 30, 2, 9, 50, 37},
        {"16-bit four 0.6", 16, 4, 0, 44, 40, 24, 20, 3, 1, 40, 38},
        {"8-bit rgb 0.4", 8, 3, 2, 61, 52, 24, 18, 5, 4, 55, 45},
        {"12-bit four 0.34", 12, 4, 1, 70, 60, 24, 20, 0, 3, 70, 57},
    };
    auto table = CubicTable();
    for (const auto& c : cases) {
        for (bool bottomUp : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bottomUp ? " bottom-up" : ""));
            const QoroImageType type = MakeType(c.bits, c.channels, c.alignCode, bottomUp);
            TestImage src = RandomImage(c.srcW, c.srcH, type, 7);
            TestImage out(c.dstW, c.dstH, type);
            ASSERT_EQ(ExecuteResize(src.data(), c.srcW, c.srcH, out.data(), c.dstW, c.dstH, type,
                                    c.cropX, c.cropY, c.cropW, c.cropH),
                      0);
            int x, y, w, h, taps;
            double s;
            float stretch;
            // This fit supplies the scale alone, so row order 0 does for both directions.
            // OracleResize fits again with the image's real row order to place the window.
            CalcResizeFit(c.srcW, c.srcH, c.cropX, c.cropY, c.cropW, c.cropH, c.dstW, c.dstH, 0, &x,
                          &y, &w, &h, &s);
            ChooseResizeTaps(s, &taps, &stretch);
            // The oracle receives the taps and stretch that the rule gives for this scale. A wrong
            // choice inside ExecuteResize would therefore show as different pixels.
            TestImage expected = OracleResize(src, c.dstW, c.dstH, c.cropX, c.cropY, c.cropW,
                                              c.cropH, *table, stretch, taps);
            EXPECT_TRUE(SamePixels(out, expected));
        }
    }
}

TEST(ResizeFrame, CallerTapCountsUseTheirPasses) {
    auto table = CubicTable();
    // These counts do not follow from the scale: the caller sets both taps and stretch, and 1.7 is
    // not a stretch the tap rule gives. The results must still match the oracle for four, five,
    // nine and sixteen taps at both depths.
    for (int taps : {4, 5, 9, 16}) {
        for (int bits : {8, 16}) {
            SCOPED_TRACE(testing::Message() << taps << " taps, " << bits << " bits");
            const QoroImageType type = MakeType(bits, 3, 2);
            TestImage src = RandomImage(37, 35, type, 3);
            TestImage out(21, 19, type);
            ASSERT_EQ(ExecuteResizeTable(src.data(), 37, 35, out.data(), 21, 19, type, 1, 2, 34, 32,
                                         table.get(), 1.7f, taps),
                      0);
            EXPECT_TRUE(
                SamePixels(out, OracleResize(src, 21, 19, 1, 2, 34, 32, *table, 1.7f, taps)));
        }
    }
}

TEST(ResizeFrame, BottomUpBufferShowsTheTopDownPicture) {
    for (QoroImageType type : {0x120u, 0x128u}) {
        TestImage top = RandomImage(20, 16, type, 9);
        TestImage bottom = FlipRowOrder(top);
        // The sizes are an enlargement by 2, a reduction to a half and, as 5 * 4 by 4 * 4, the
        // unchanged 20 x 16 that is copied. At 2 and at one half the weight sets mirror each other
        // exactly, so flipping before or after the resize gives the same bytes.
        for (auto [dstW, dstH] : {std::pair{40, 32}, std::pair{10, 8}, std::pair{5 * 4, 4 * 4}}) {
            TestImage a(dstW, dstH, top.type), b(dstW, dstH, bottom.type);
            ASSERT_EQ(
                ExecuteResize(top.data(), 20, 16, a.data(), dstW, dstH, top.type, 0, 0, 20, 16), 0);
            ASSERT_EQ(ExecuteResize(bottom.data(), 20, 16, b.data(), dstW, dstH, bottom.type, 0, 0,
                                    20, 16),
                      0);
            EXPECT_TRUE(SamePixels(FlipRowOrder(a), b)) << dstW << " x " << dstH;
        }
    }
}

TEST(ResizeReduce, WholeImageMatchesTheBoxAndHalvingOracle) {
    // In the 28 to 8 case a box step is 1.75 samples, so boxes hold one or two samples along an
    // axis. The last case calls the reduction directly at 0.4, where ExecuteResize would use the
    // separable filter.
    struct {
        const char* name;
        int bits, channels;
        int srcW, srcH, dstW, dstH, cropX, cropY, cropW, cropH;
    } cases[] = {
        {"400 x 300 to 80 x 60", 8, 3, 400, 300, 80, 60, 0, 0, 400, 300},
        {"two-sample boxes", 8, 1, 28, 28, 8, 8, 0, 0, 28, 28},
        {"exactly 0.25", 16, 3, 64, 48, 16, 12, 0, 0, 64, 48},
        {"off-centre 12-bit four", 12, 4, 120, 90, 9, 8, 7, 3, 100, 80},
        {"direct call at 0.4", 8, 3, 50, 40, 20, 16, 0, 0, 50, 40},
    };
    auto table = CubicTable();
    for (const auto& c : cases) {
        for (bool bottomUp : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bottomUp ? " bottom-up" : ""));
            const QoroImageType type = MakeType(c.bits, c.channels, 2, bottomUp);
            TestImage src = RandomImage(c.srcW, c.srcH, type, 11);
            TestImage out(c.dstW, c.dstH, type);
            ASSERT_EQ(ExecuteResizeReduce(src.data(), c.srcW, c.srcH, out.data(), c.dstW, c.dstH,
                                          type, c.cropX, c.cropY, c.cropW, c.cropH, table.get()),
                      0);
            EXPECT_TRUE(SamePixels(
                out, OracleReduce(src, c.dstW, c.dstH, c.cropX, c.cropY, c.cropW, c.cropH)));
        }
    }
    std::int16_t bx[11], by[11];
    // The scale here is the one to the intermediate image. At 0.4 a box is 2.5 samples long, and
    // rounding the bounds down gives alternating boxes of 2 and 3.
    MakeBoxBounds(bx, by, 10, 10, 0.4);
    EXPECT_EQ(std::vector<int>(bx, bx + 5), (std::vector<int>{0, 2, 5, 7, 10}));

    TestImage src(50, 40, 0x120), out(25, 20, 0x120);
    // A scale of 0.5 is too large for the reduction, as the intermediate image would be as big as
    // the source.
    EXPECT_EQ(ExecuteResizeReduce(src.data(), 50, 40, out.data(), 25, 20, 0x120, 0, 0, 50, 40,
                                  table.get()),
              kResizeReduceScale);
    // The scale is still 0.5 here, taken from the width, but the height of 7 is reported, so the
    // size check comes before the scale check.
    EXPECT_EQ(ExecuteResizeReduce(src.data(), 50, 40, out.data(), 25, 7, 0x120, 0, 0, 50, 40,
                                  table.get()),
              kResizeOutputSize);
    EXPECT_EQ(
        ExecuteResizeReduce(src.data(), 50, 40, out.data(), 10, 10, 0x120, 0, 0, 50, 40, nullptr),
        kResizeNullTable);
}

TEST(ResizeReduce, ExecuteResizeHandsLowScalesOverAndDeepSamplesStayInRange) {
    // A hard edge rings; the clamps hold every sample inside the depth.
    TestImage src(120, 120, 0x124);
    // Blocks of 7 x 5 samples switch between 0 and 4095, the ends of the 12-bit range, so
    // overshoot and undershoot both leave the range before clamping.
    for (int r = 0; r < 120; ++r)
        for (int x = 0; x < 120; ++x)
            for (int k = 0; k < 3; ++k) src.set(x, r, k, (x / 7 + r / 5) % 2 ? 4095 : 0);
    for (auto [dstW, dstH] : {std::pair{36, 36}, std::pair{60, 50}, std::pair{200, 180}}) {
        TestImage out(dstW, dstH, 0x124);
        ASSERT_EQ(
            ExecuteResize(src.data(), 120, 120, out.data(), dstW, dstH, 0x124, 0, 0, 120, 120), 0);
        int highest = 0, lowest = 4095;
        for (int r = 0; r < dstH; ++r)
            for (int x = 0; x < dstW; ++x)
                for (int k = 0; k < 3; ++k) {
                    highest = std::max(highest, out.at(x, r, k));
                    lowest = std::min(lowest, out.at(x, r, k));
                }
        // Equality tests two things: no sample passes the limit, and the full range is still
        // reached. The three sizes cover the strong reduction, one half and an enlargement.
        EXPECT_EQ(highest, 4095) << dstW;
        EXPECT_EQ(lowest, 0) << dstW;
        if (dstW == 36) {
            EXPECT_TRUE(SamePixels(out, OracleReduce(src, 36, 36, 0, 0, 120, 120)));
        }
    }
}

TEST(ResizeReduce, LargeBoxesOfDeepSamplesKeepTheirSums) {
    // 2900 x 2900 to 8 x 8: boxes of about 181 x 181 samples of 65535 exceed 32-bit sums.
    TestImage src(2900, 2900, 0x08);
    for (int r = 0; r < 2900; ++r)
        for (int x = 0; x < 2900; ++x) src.set(x, r, 0, 65535);
    TestImage out(8, 8, 0x08);
    ASSERT_EQ(ExecuteResize(src.data(), 2900, 2900, out.data(), 8, 8, 0x08, 0, 0, 2900, 2900), 0);
    // A flat image at the top value must come back unchanged. A wrapped sum would give a much
    // smaller or a clamped value.
    for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(out.at(x, r, 0), 65535) << x << "," << r;
}

TEST(ResizeMemory, EveryFailedAllocationGives40AndLeavesNothing) {
    auto table = CubicTable();
    TestImage src = RandomImage(90, 80, 0x120, 5);
    struct {
        const char* name;
        int dstW, dstH;
    } cases[] = {{"separable", 50, 40}, {"reduction", 20, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage out(c.dstW, c.dstH, 0x120);
        const long live = KernelLiveAllocations();
        int failures = 0;
        // Each round lets one more allocation succeed before the failure, until the resize
        // completes. The live count is compared after the successful round as well, because a
        // frame resize keeps no state for the caller to free.
        for (int n = 1;; ++n) {
            KernelFailAllocationAfter(n);
            int rc =
                ExecuteResize(src.data(), 90, 80, out.data(), c.dstW, c.dstH, 0x120, 0, 0, 90, 80);
            EXPECT_EQ(KernelLiveAllocations(), live);
            if (rc == 0) break;
            ASSERT_EQ(rc, kKernelOutOfMemory) << n;
            ++failures;
        }
        KernelFailAllocationAfter(0);
        // Guards against an empty sweep: if the failure counter had no effect, the first round
        // would succeed and nothing would have been tested.
        EXPECT_GE(failures, 4);
    }
}

TEST(ResizePasses, FastLoopsGiveThePlainBytes) {
    // Every tap count of the unrolled and generic passes, widths leaving every tail length of a
    // vector group, both depths, every channel count and both row orders (with an off-centre
    // crop, so the rows taken differ); a wild B-spline table makes the sums wrap, which both
    // forms must do alike.
    auto cubic = CubicTable();
    auto wild = std::make_unique<ResizeKernelTable>();
    CreateBsplineTable(4000.0f, wild.get());
    for (ResizeKernelTable* table : {cubic.get(), wild.get()}) {
        for (int taps : {4, 5, 6, 7, 8, 9, 16}) {
            for (int bits : {8, 12, 16}) {
                for (int channels : {1, 3, 4}) {
                    for (int dstW = 16; dstW < 34; dstW += 3) {
                        for (bool bottomUp : {false, true}) {
                            SCOPED_TRACE(testing::Message()
                                         << taps << " taps " << bits << " bits " << channels
                                         << " ch " << dstW << (bottomUp ? " bottom-up" : ""));
                            const QoroImageType type = MakeType(bits, channels, 0, bottomUp);
                            TestImage src = RandomImage(40, 36, type, taps * 100 + dstW);
                            // The two images start out equal, so comparing all bytes also catches
                            // a vector store that reaches beyond the used part of a row.
                            TestImage fast(dstW, 19, type), plain(dstW, 19, type);
                            ASSERT_EQ(ExecuteResizeTable(src.data(), 40, 36, fast.data(), dstW, 19,
                                                         type, 1, 2, 39, 33, table, 1.3f, taps),
                                      0);
                            // The switch is read during the call, so it surrounds just the plain
                            // run and is cleared before the comparison.
                            SetKernelPlainLoopsOnly(true);
                            ASSERT_EQ(ExecuteResizeTable(src.data(), 40, 36, plain.data(), dstW, 19,
                                                         type, 1, 2, 39, 33, table, 1.3f, taps),
                                      0);
                            SetKernelPlainLoopsOnly(false);
                            ASSERT_EQ(fast.bytes, plain.bytes);
                        }
                    }
                }
            }
        }
    }
    // The strong reduction's passes, 8 and 12 bits.
    for (QoroImageType type : {0x120u, 0x1200220u, 0x04u}) {
        // At about 0.24 these sizes go through the box means and the halving, which the loops
        // above do not use.
        TestImage src = RandomImage(157, 83, type, 12);
        TestImage fast(37, 19, type), plain(37, 19, type);
        ASSERT_EQ(ExecuteResize(src.data(), 157, 83, fast.data(), 37, 19, type, 0, 0, 157, 83), 0);
        SetKernelPlainLoopsOnly(true);
        ASSERT_EQ(ExecuteResize(src.data(), 157, 83, plain.data(), 37, 19, type, 0, 0, 157, 83), 0);
        SetKernelPlainLoopsOnly(false);
        EXPECT_EQ(fast.bytes, plain.bytes);
    }
}

TEST(ResizePasses, FastHorizontalPassGivesThePlainRingRows) {
    if (!HasKernelAVX2()) GTEST_SKIP() << "no AVX2 on this processor";
    // Weights over the whole 16-bit range make products and sums wrap and 8-bit results keep
    // only their low 16 bits; the whole ring is compared, so a stray write shows too.
    struct Row {
        // Pairs of source and output width cover enlargement, reduction and equal size, with
        // widths such as 17, 31 and 23 that do not fill whole vector groups. A winX above 0 shifts
        // the columns read.
        int srcW, dstW, winX;
    } rows[] = {{9, 5, 0}, {40, 17, 3}, {33, 70, 0}, {64, 31, 1}, {100, 100, 0}, {23, 23, 2}};
    std::mt19937 rng(7);
    // The first two arguments carry nothing but their types: the sample type of the source row and
    // the element type of the ring. The same body can then test the 8-bit and the 16-bit passes.
    auto compare = [&](auto sample, auto ringValue, auto plainPass, auto fastPass) {
        using S = decltype(sample);
        using R = decltype(ringValue);
        for (int taps : {4, 5, 6, 7, 8, 16}) {
            for (int channels = 1; channels <= 4; ++channels) {
                for (const Row& row : rows) {
                    SCOPED_TRACE(testing::Message() << sizeof(S) * 8 << "-bit, " << taps
                                                    << " taps, " << channels << " ch, " << row.srcW
                                                    << " -> " << row.dstW << " from " << row.winX);
                    std::vector<std::int16_t> index;
                    // This call is needed for the index positions, which stay realistic for the
                    // chosen widths; the weights are overwritten with random values just below.
                    // The temporary table lives until the end of the whole statement, which covers
                    // the call that reads it.
                    auto weights = Weights(row.dstW, taps,
                                           static_cast<double>(row.dstW) / (row.srcW - row.winX),
                                           *CubicTable(), 1.0f, &index);
                    for (auto& w : weights) w = static_cast<std::int16_t>(rng());
                    std::vector<S> src(static_cast<std::size_t>(row.srcW) * channels);
                    for (auto& v : src) v = static_cast<S>(rng());
                    // The ring pitch is in bytes, so it is divided by the element size to count
                    // elements. Three pitches are allocated while both passes get the same row
                    // argument 1, which leaves filled space that neither should disturb
                    // differently.
                    const std::size_t ringSize = static_cast<std::size_t>(
                        ResizeRingPitch(row.dstW, channels, sizeof(R)) / sizeof(R) * 3);
                    std::vector<R> plain(ringSize, 0x1111), fast(ringSize, 0x1111);
                    plainPass(src.data(), row.srcW, row.dstW, plain.data(), 1, weights.data(),
                              index.data(), row.winX, channels, taps);
                    fastPass(src.data(), row.srcW, row.dstW, fast.data(), 1, weights.data(),
                             index.data(), row.winX, channels, taps);
                    ASSERT_EQ(plain, fast);
                }
            }
        }
    };
    // 8-bit samples go into a ring of 16-bit values and 16-bit samples into one of 32-bit values,
    // so each pair of passes needs its own types.
    compare(std::uint8_t{}, std::int16_t{}, ResizeRowH8_TapN, ResizeRowH8_Taps_AVX2);
    compare(std::uint16_t{}, std::int32_t{}, ResizeRowH16_TapN, ResizeRowH16_Taps_AVX2);
}

}  // namespace
