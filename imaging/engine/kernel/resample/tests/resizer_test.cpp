/*
 * Checks the resizer handle over its whole life and the calls made through it. CreateResizer fixes
 * type, kind, output width and row factor, CalcResizeOutput derives the output size, and
 * ResizeByScale picks the cubic, strong-reduction or box path for the kind. The handle keeps
 * column and row index tables between calls, so the tests look at when they are reused, refilled
 * or made anew, and at their state after a failed allocation. Later tests call the window, type
 * and size checks and the box averaging directly, since their result codes and rounding reach the
 * caller.
 */
#include "kernel/resample/resizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kernel/ops/kernel_memory.h"
#include "kernel/resample/tests/resample_test_support.h"

namespace irisweep {
namespace {

TEST(CreateResizer, RefusesKindsWithoutTapsAndLeavesTheHandle) {
    // A made-up address that is compared and never dereferenced. It shows that a refused creation
    // does not even set the handle to null.
    auto* const sentinel = reinterpret_cast<ResizerContext*>(std::uintptr_t{0x1234});
    for (std::int32_t kind : {0, 16, -1}) {
        const ResizerParams params{kind, 100, 1.0};
        ResizerContext* ctx = sentinel;
        EXPECT_EQ(CreateResizer(0, &params, &ctx), 3u) << kind;
        EXPECT_EQ(ctx, sentinel) << kind;
    }
    ResizerContext* ctx = sentinel;
    EXPECT_EQ(CreateResizer(0, nullptr, &ctx), 3u);
    EXPECT_EQ(ctx, sentinel);
    const ResizerParams params{1, 100, 1.0};
    EXPECT_EQ(CreateResizer(0, &params, nullptr), 3u);
}

TEST(CreateResizer, AllocationFailureLeavesTheHandle) {
    auto* const sentinel = reinterpret_cast<ResizerContext*>(std::uintptr_t{0x1234});
    ResizerContext* ctx = sentinel;
    const ResizerParams params{1, 100, 1.0};
    // An argument of n makes the nth allocation from here on fail, and 0 turns this off. It has to
    // be turned off again before other tests allocate.
    KernelFailAllocationAfter(1);
    EXPECT_EQ(CreateResizer(0, &params, &ctx), 100u);
    KernelFailAllocationAfter(0);
    EXPECT_EQ(ctx, sentinel);
}

TEST(DeleteResizer, FreesAndClearsTheHandle) {
    const long live = KernelLiveAllocations();
    // Kind 9 keeps index tables in the handle, so after the resize below there is more to free
    // than the context itself.
    Resizer r = MakeResizer(0, 9, 50);
    // Ownership is released first. Otherwise the smart pointer would delete the context a second
    // time at the end of the test.
    ResizerContext* ctx = r.release();
    Picture src(100, 100, 0);
    Picture dst(50, 50, 0);
    std::uint32_t outH = 0;
    ASSERT_EQ(ResizeByScale(src.bytes.data(), 100, 100, 0.5f, dst.bytes.data(), &outH, ctx), 0u);
    EXPECT_EQ(DeleteResizer(&ctx), 0u);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(KernelLiveAllocations(), live);
    // Deleting an already cleared handle succeeds, while a null pointer to the handle is an error.
    EXPECT_EQ(DeleteResizer(&ctx), 0u);
    EXPECT_EQ(DeleteResizer(nullptr), 3u);
}

TEST(CalcResizeOutput, SizesAndLineLengths) {
    struct Case {
        const char* name;
        QoroImageType type;
        std::int32_t outWidth;
        std::uint32_t srcH;
        float scale;
        std::uint32_t line, height;
    };
    // The float form truncates, so 99 x 0.5 = 49.5 gives 49. The 0.7 case depends on multiplying
    // in float: 0.7f is slightly below 0.7, yet the float product rounds to 70, where a double
    // product would be cut to 69. NaN, infinity and negative scales give 0 rows, and a finite
    // result past 32 bits is held at UINT32_MAX.
    const Case cases[] = {
        {"640 x 480 plane at 0.5", 0, 320, 480, 0.5f, 320, 240},
        {"RGB with lines on 4 bytes", 0x200120, 101, 480, 0.5f, 304, 240},
        {"16-bit plane", 0x0008, 7, 10, 1.0f, 14, 10},
        {"0.7 on 100 rows in float", 0, 70, 100, 0.7f, 70, 70},
        {"0.5 on 99 rows", 0, 10, 99, 0.5f, 10, 49},
        {"0.001 on 480 rows", 0, 10, 480, 0.001f, 10, 0},
        {"NaN", 0, 10, 480, std::numeric_limits<float>::quiet_NaN(), 10, 0},
        {"infinity", 0, 10, 480, std::numeric_limits<float>::infinity(), 10, 0},
        {"negative", 0, 10, 480, -0.5f, 10, 0},
        {"past 32 bits", 0, 10, 4000000000u, 2.0f, 10, UINT32_MAX},
    };
    for (const Case& c : cases) {
        Resizer r = MakeResizer(c.type, 1, c.outWidth);
        std::uint32_t w = 0, line = 0, h = 0;
        // The source width 12345 has no influence; the output width comes from the handle.
        ASSERT_EQ(CalcResizeOutput(12345, c.srcH, c.scale, &w, &line, &h, r.get()), 0u) << c.name;
        EXPECT_EQ(w, static_cast<std::uint32_t>(c.outWidth)) << c.name;
        EXPECT_EQ(line, c.line) << c.name;
        EXPECT_EQ(h, c.height) << c.name;
    }
}

TEST(CalcResizeOutput, TheDoubleFormRoundsTheHeight) {
    struct Case {
        std::uint32_t srcH;
        double scale;
        std::uint32_t height;
    };
    // Here 49.5 rounds to 50, while 0.48 and 0.3 still round to 0.
    const Case cases[] = {{99, 0.5, 50}, {100, 0.7, 70},         {480, 0.001, 0},
                          {3, 0.1, 0},   {480, std::nan(""), 0}, {480, -1.0, 0}};
    Resizer r = MakeResizer(0x120, 1, 10);
    for (const Case& c : cases) {
        // The height starts at 1 so that an expected 0 must really have been written.
        std::uint32_t w = 0, line = 0, h = 1;
        ASSERT_EQ(CalcResizeOutput(0, c.srcH, c.scale, &w, &line, &h, r.get()), 0u);
        EXPECT_EQ(h, c.height) << c.srcH << " at " << c.scale;
        EXPECT_EQ(line, 30u);
    }
}

TEST(CalcResizeOutput, RefusesInOrderAndWritesNothing) {
    struct Case {
        const char* name;
        QoroImageType type;
        std::int32_t outWidth;
        std::uint32_t rc;
    };
    // Channels are checked before depth, and the layout passes unchecked because a line length
    // does not depend on it. In the last case 0x7FFFFFFF four-byte pixels need almost 2^33 bytes,
    // which is refused instead of wrapped.
    const Case cases[] = {
        {"channels before depth", 0x004F, 10, 13},
        {"depth", 0x000F, 10, 12},
        {"alignment", 0x300000, 10, 16},
        {"layout is not looked at", 0x0F00, 10, 0},
        {"line past 32 bits", 0x1030, 0x7FFFFFFF, 10},
    };
    for (const Case& c : cases) {
        Resizer r = MakeResizer(c.type, 1, c.outWidth);
        std::uint32_t w = 7, line = 7, h = 7;
        EXPECT_EQ(CalcResizeOutput(10, 10, 1.0f, &w, &line, &h, r.get()), c.rc) << c.name;
        // All three outputs keep their 7 on refusal, so none may be stored before every check has
        // passed.
        if (c.rc) {
            EXPECT_TRUE(w == 7 && line == 7 && h == 7) << c.name;
        }
    }
    Resizer r = MakeResizer(0, 1, 10);
    std::uint32_t v = 0;
    EXPECT_EQ(CalcResizeOutput(1, 1, 1.0f, nullptr, &v, &v, r.get()), 3u);
    EXPECT_EQ(CalcResizeOutput(1, 1, 1.0f, &v, nullptr, &v, r.get()), 3u);
    EXPECT_EQ(CalcResizeOutput(1, 1, 1.0f, &v, &v, nullptr, r.get()), 3u);
    EXPECT_EQ(CalcResizeOutput(1, 1, 1.0f, &v, &v, &v, nullptr), 3u);
}

TEST(ResizeByScale, ResultsBeforeAndAtThePath) {
    struct Case {
        const char* name;
        QoroImageType type;
        std::int32_t kind, outWidth;
        std::uint32_t srcW, srcH;
        float scale;
        bool nullDst;
        std::uint32_t rc, outH;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The height is stored before the path is chosen, so refused calls report it too: 480 x 0.01
    // gives 4 rows, which is below the 8 taps and answers 1. Codes such as 3, 14 and 31 come from
    // the path itself, which shows how far each call got.
    const Case cases[] = {
        {"plane at 0.5, kind 5", 0, 5, 320, 640, 480, 0.5f, false, 0, 240},
        {"0.001 on 480 rows", 0, 1, 10, 640, 480, 0.001f, false, 1, 0},
        {"NaN", 0, 1, 10, 640, 480, nan, false, 1, 0},
        {"output below the taps", 0, 5, 320, 640, 480, 0.01f, false, 1, 4},
        {"source below the taps", 0, 6, 20, 15, 480, 0.5f, false, 1, 240},
        {"kind 7 at 0.6", 0, 7, 60, 100, 100, 0.6f, false, 31, 60},
        {"null dst reaches the path", 0, 1, 50, 100, 100, 0.5f, true, 3, 50},
        {"two-channel word refused by the path", 0x0010, 1, 50, 100, 100, 0.5f, false, 14, 50},
        {"cubic output wider than 32767", 0, 1, 40000, 40000, 4, 1.0f, false, 1, 4},
    };
    for (const Case& c : cases) {
        Resizer r = MakeResizer(c.type, c.kind, c.outWidth);
        Picture src(c.srcW, c.srcH, c.type);
        // One row more than needed keeps the buffer from being empty at height 0, where data()
        // might be null and the case would test something else.
        std::vector<std::uint8_t> dst(std::size_t{LineOf(c.outWidth, c.type)} * (c.outH + 1));
        std::uint32_t outH = 12345;
        EXPECT_EQ(ResizeByScale(src.bytes.data(), c.srcW, c.srcH, c.scale,
                                c.nullDst ? nullptr : dst.data(), &outH, r.get()),
                  c.rc)
            << c.name;
        EXPECT_EQ(outH, c.outH) << c.name;
    }
}

TEST(ResizeByScale, SourceHeightZeroTouchesNoTable) {
    Resizer r = MakeResizer(0, 8, 10);
    const long made = ResamplerAllocationCount();
    std::uint8_t pixel = 0;
    std::uint32_t outH = 77;
    // An empty source is refused before the height is stored and before a table or kernel is
    // allocated, so the old 77 and the allocation count both stay.
    EXPECT_EQ(ResizeByScale(&pixel, 10, 0, 1.0f, &pixel, &outH, r.get()), 10u);
    EXPECT_EQ(outH, 77u);
    EXPECT_EQ(r->columnTable, nullptr);
    EXPECT_EQ(r->rowTable, nullptr);
    EXPECT_EQ(ResamplerAllocationCount(), made);
    EXPECT_EQ(ResizeByScale(&pixel, 10, 10, 1.0f, &pixel, nullptr, r.get()), 3u);
    EXPECT_EQ(ResizeByScale(&pixel, 10, 10, 1.0f, &pixel, &outH, nullptr), 3u);
}

// Unlike the cubic path, which refuses an output 40,000 wide, the box kinds look columns up in
// tables of 32-bit entries.
TEST(ResizeByScale, TheBoxKindsKeepNoSixteenBitLimit) {
    // 40,000 columns, 2 rows, kind 8 at scale 1: nearest-neighbour copies every sample.
    Resizer r = MakeResizer(0, 8, 40000);
    Picture src(40000, 2, 0);
    src.fill([](std::uint32_t x, std::uint32_t y, std::uint16_t) { return (x + y) & 255; });
    Picture dst(40000, 2, 0);
    std::uint32_t outH = 0;
    ASSERT_EQ(ResizeByScale(src.bytes.data(), 40000, 2, 1.0f, dst.bytes.data(), &outH, r.get()),
              0u);
    EXPECT_EQ(outH, 2u);
    EXPECT_EQ(dst.bytes, src.bytes);
}

TEST(ResizeByScale, IndexTablesFollowTheSourceSizeAndTheScale) {
    Resizer r = MakeResizer(0, 9, 40);
    Picture src(100, 100, 0);
    // Room for 200 rows covers every call below; the tallest output has 50.
    std::vector<std::uint8_t> dst(40 * 200);
    std::uint32_t outH = 0;
    const std::uint32_t kPoison = 0xDEADBEEF;
    // Overwrites the last entry of each table, the one at the output size. If the mark survives a
    // call, the table was kept; if it is gone, the table was filled again. It relies on `outH`
    // from the previous call.
    auto poison = [&] {
        r->columnTable[40] = kPoison;
        r->rowTable[outH] = kPoison;
    };
    auto made = [&](auto call) {
        const long before = ResamplerAllocationCount();
        call();
        // Every call allocates its kernel table; anything more is an index table.
        return ResamplerAllocationCount() - before - 1;
    };
    // The first call makes both tables.
    EXPECT_EQ(made([&] {
                  ResizeByScale(src.bytes.data(), 100, 100, 0.375f, dst.data(), &outH, r.get());
              }),
              2);
    // 40 / 0.375 = 106.7 lies past the source and is held at its width of 100. Row 1 starts at 1 /
    // 0.375 = 2.67, cut to 2.
    EXPECT_EQ(r->columnTable[40], 100u);
    EXPECT_EQ(r->rowTable[1], 2u);
    poison();
    // The same source and scale: nothing is made again.
    EXPECT_EQ(made([&] {
                  ResizeByScale(src.bytes.data(), 100, 100, 0.375f, dst.data(), &outH, r.get());
              }),
              0);
    EXPECT_EQ(r->columnTable[40], kPoison);
    EXPECT_EQ(r->rowTable[outH], kPoison);
    // Another width: the column table is refilled in place, the row table is kept.
    Picture narrower(90, 100, 0);
    // The column table needs as many entries as before, since the output width is fixed in the
    // handle, so a new source width costs no allocation.
    EXPECT_EQ(made([&] {
                  ResizeByScale(narrower.bytes.data(), 90, 100, 0.375f, dst.data(), &outH, r.get());
              }),
              0);
    EXPECT_EQ(r->columnTable[40], 90u);
    EXPECT_EQ(r->rowTable[outH], kPoison);
    EXPECT_EQ(r->cachedSrcWidth, 90u);
    // Another scale: both are made again, the row table for its new height.
    EXPECT_EQ(made([&] {
                  ResizeByScale(narrower.bytes.data(), 90, 100, 0.5f, dst.data(), &outH, r.get());
              }),
              1);
    EXPECT_EQ(outH, 50u);
    EXPECT_EQ(r->columnTable[40], 80u);
    EXPECT_EQ(r->rowTable[50], 100u);
    EXPECT_EQ(r->rowTableHeight, 50u);
}

TEST(ResizeByScale, TheRowFactorScalesOnlyTheRowTable) {
    Resizer r = MakeResizer(0, 8, 10, 2.0);
    Picture src(20, 20, 0);
    std::vector<std::uint8_t> dst(10 * 10);
    std::uint32_t outH = 0;
    ASSERT_EQ(ResizeByScale(src.bytes.data(), 20, 20, 0.5f, dst.data(), &outH, r.get()), 0u);
    // Columns step by 1 / 0.5 = 2, so entry 3 is 6. Rows step by 1 / (0.5 x 2) = 1, so entry 3 is
    // 3. The height is still 20 x 0.5 = 10, which means the output covers just the upper ten
    // source rows.
    EXPECT_EQ(r->columnTable[3], 6u);
    EXPECT_EQ(r->rowTable[3], 3u);
    EXPECT_EQ(r->rowTable[10], 10u);
}

TEST(ResizeByScale, EveryFailedAllocationAnswers100AndLeavesTheContextUsable) {
    Picture src(64, 48, 0x120);
    src.fill(
        [](std::uint32_t x, std::uint32_t y, std::uint16_t c) { return Textured(x, y, c, 255); });
    for (std::int32_t kind : {1, 6, 7, 9}) {
        // Kind 7 only reduces by more than half.
        const float scale = kind == 7 ? 0.3125f : 0.5f;
        const std::uint32_t outW = kind == 7 ? 20 : 32, outH0 = kind == 7 ? 15 : 24;
        Resizer reference = MakeResizer(0x120, kind, outW);
        Picture expected(outW, outH0, 0x120);
        std::uint32_t outH = 0;
        ASSERT_EQ(ResizeByScale(src.bytes.data(), 64, 48, scale, expected.bytes.data(), &outH,
                                reference.get()),
                  0u)
            << kind;
        // Counted while `reference` is alive, so the balance after the loop covers the contexts
        // made inside it.
        const long live = KernelLiveAllocations();
        int failures = 0;
        // Each round lets one more allocation succeed. The loop ends when n exceeds the number the
        // call makes, so `failures` ends up as that number.
        for (int n = 1;; ++n) {
            Resizer r = MakeResizer(0x120, kind, outW);
            Picture got(outW, outH0, 0x120);
            // Armed after the handle exists, so the failure falls into ResizeByScale and not into
            // creation.
            KernelFailAllocationAfter(n);
            const std::uint32_t rc =
                ResizeByScale(src.bytes.data(), 64, 48, scale, got.bytes.data(), &outH, r.get());
            KernelFailAllocationAfter(0);
            if (rc == 0) {
                EXPECT_EQ(got.bytes, expected.bytes) << "kind " << kind << " after " << n;
                break;
            }
            ++failures;
            ASSERT_EQ(rc, 100u) << "kind " << kind << ", allocation " << n;
            // A table whose making failed is left without entries and with no cached size.
            if (!r->columnTable) {
                EXPECT_EQ(r->cachedSrcWidth, 0u);
            }
            if (!r->rowTable) {
                EXPECT_EQ(r->cachedSrcHeight, 0u);
            }
            // The same context then serves the next call.
            ASSERT_EQ(
                ResizeByScale(src.bytes.data(), 64, 48, scale, got.bytes.data(), &outH, r.get()),
                0u)
                << "kind " << kind << ", allocation " << n;
            EXPECT_EQ(got.bytes, expected.bytes) << "kind " << kind << ", allocation " << n;
            // Stops the loop should the injected failure keep striking whatever n is.
            ASSERT_LT(n, 50);
        }
        // The column and row tables, the kernel table, and for the kernel's paths their working
        // buffers.
        EXPECT_GE(failures, kind >= 8 ? 3 : 6) << kind;
        EXPECT_EQ(KernelLiveAllocations(), live) << kind;
    }
}

TEST(CalcResizeWindow, FillsTheOutputAndCropsTheWindow) {
    struct Case {
        const char* name;
        std::int32_t srcW, srcH, cropX, cropY, cropW, cropH, outW, outH;
        std::uint32_t rowOrder;
        double scale;
        std::int32_t fitW, fitH, x0, y0;
    };
    // The scale is the larger of the two ratios. For the square it is max(100 / 400, 100 / 300) =
    // 1/3, the window is 300 x 300, and it starts at (400 - 300) / 2 = 50. In the last case the
    // window is 20 rows of a 50-row crop: 10 + 15 = 25 rows from the top, and bottom-up that is
    // memory row 100 - 25 - 20 = 55.
    const Case cases[] = {
        {"400 x 300 crop to a square", 400, 300, 0, 0, 400, 300, 100, 100, 0, 1.0 / 3, 300, 300, 50,
         0},
        {"tall output in a wide crop", 400, 300, 0, 0, 400, 300, 50, 100, 0, 1.0 / 3, 150, 300, 125,
         0},
        {"bottom-up crop counted from the top", 100, 100, 0, 10, 100, 50, 100, 50,
         kResampleBottomUp, 1.0, 100, 50, 0, 40},
        {"bottom-up, window centred in the crop", 100, 100, 0, 10, 100, 50, 50, 10,
         kResampleBottomUp, 0.5, 100, 20, 0, 55},
    };
    for (const Case& c : cases) {
        std::int32_t x0 = -1, y0 = -1, fitW = -1, fitH = -1;
        double scale = 0;
        ASSERT_EQ(CalcResizeWindow(c.srcW, c.srcH, c.cropX, c.cropY, c.cropW, c.cropH, c.outW,
                                   c.outH, c.rowOrder, &x0, &y0, &fitW, &fitH, &scale),
                  0u)
            << c.name;
        EXPECT_DOUBLE_EQ(scale, c.scale) << c.name;
        EXPECT_EQ(fitW, c.fitW) << c.name;
        EXPECT_EQ(fitH, c.fitH) << c.name;
        EXPECT_EQ(x0, c.x0) << c.name;
        EXPECT_EQ(y0, c.y0) << c.name;
    }
    std::int32_t v;
    double s;
    // A zero source or crop side is refused; these calls share one output variable because the
    // results are not looked at.
    EXPECT_EQ(CalcResizeWindow(0, 10, 0, 0, 10, 10, 5, 5, 0, &v, &v, &v, &v, &s), 10u);
    EXPECT_EQ(CalcResizeWindow(10, 10, 0, 0, 0, 10, 5, 5, 0, &v, &v, &v, &v, &s), 10u);
    EXPECT_EQ(CalcResizeWindow(10, 10, 0, 0, 10, 0, 5, 5, 0, &v, &v, &v, &v, &s), 10u);
}

TEST(CheckResamplerType, AcceptsPlanesAndInterleavedPixelsOnly) {
    struct Case {
        QoroImageType type;
        std::uint32_t rc;
    };
    // Each field may be fine alone and the word still be refused: 14 marks channels that do not go
    // with the layout, such as three channels with layout 0 or one with 0x100. Depth code 9
    // decodes to 32 bits but is refused here with 12.
    const Case cases[] = {
        {0x0000, 0},  {0x0008, 0},  {0x0120, 0},    {0x0728, 0},     {0x1030, 0},  {0x1238, 0},
        {0x0010, 14}, {0x0100, 14}, {0x0020, 14},   {0x1020, 14},    {0x0009, 12}, {0x10120, 15},
        {0x004F, 13}, {0x000A, 12}, {0x300000, 16}, {0x2000000, 17},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckResamplerType(c.type), c.rc) << std::hex << c.type;
}

TEST(CheckResamplerSizes, RefusesSidesBelowTheTapsAndCropsOutsideTheSource) {
    struct Case {
        const char* name;
        std::uint32_t srcW, srcH, outW, outH, cropX, cropY, cropW, cropH;
        std::uint32_t rc;
    };
    // The first case touches the edge, 2 + 8 = 10, and is allowed. In the wrapping case 0xFFFFFFFE
    // + 8 is 6 in 32 bits, which would look like a crop inside the source, so the check must not
    // depend on that sum.
    const Case cases[] = {
        {"fits", 10, 10, 4, 4, 2, 2, 8, 8, 0},
        {"source below", 3, 10, 4, 4, 0, 0, 3, 10, 10},
        {"output below", 10, 10, 4, 3, 0, 0, 10, 10, 10},
        {"crop below", 10, 10, 4, 4, 0, 0, 10, 3, 10},
        {"crop wider than the source", 10, 10, 4, 4, 0, 0, 11, 10, 10},
        {"crop past the right edge", 10, 10, 4, 4, 3, 0, 8, 10, 10},
        {"crop origin wrapping past 2^32", 10, 10, 4, 4, 0xFFFFFFFEu, 0, 8, 10, 10},
        {"crop past the bottom edge", 10, 10, 4, 4, 0, 3, 10, 8, 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckResamplerSizes(c.srcW, c.srcH, c.outW, c.outH, c.cropX, c.cropY, c.cropW,
                                      c.cropH, 4),
                  c.rc)
            << c.name;
}

TEST(BoxResize, KindEightTakesTheTopLeftAndKindNineTheTruncatedMean) {
    Picture src(100, 100, 0);
    src.fill(
        [](std::uint32_t x, std::uint32_t y, std::uint16_t c) { return Textured(x, y, c, 255); });
    for (std::int32_t kind : {8, 9}) {
        Resizer r = MakeResizer(0, kind, 50);
        Picture dst(50, 50, 0);
        std::uint32_t outH = 0;
        ASSERT_EQ(ResizeByScale(src.bytes.data(), 100, 100, 0.5f, dst.bytes.data(), &outH, r.get()),
                  0u);
        for (std::uint32_t y = 0; y < 50; ++y)
            for (std::uint32_t x = 0; x < 50; ++x) {
                const std::uint32_t a = src.at(2 * x, 2 * y), b = src.at(2 * x + 1, 2 * y),
                                    c = src.at(2 * x, 2 * y + 1), d = src.at(2 * x + 1, 2 * y + 1);
                // At scale 0.5 each output covers 2 x 2 samples. Kind 9 drops the fraction, so 10,
                // 11, 11 and 11 give 43 / 4 = 10.
                const std::uint32_t expected = kind == 8 ? a : (a + b + c + d) / 4;
                ASSERT_EQ(dst.at(x, y), expected) << "kind " << kind << " at " << x << ", " << y;
            }
    }
}

TEST(BoxResize, LargeBoxesAverageOnlyTheirFirstTapsSamplesAndEnlargingIsNearest) {
    // Kind 10 (3 taps) at scale 0.25: boxes of 4 x 4, of which the top-left 3 x 3 count.
    Picture src(20, 20, 0x0008);  // 9-bit samples in 16-bit words
    src.fill(
        [](std::uint32_t x, std::uint32_t y, std::uint16_t c) { return Textured(x, y, c, 511); });
    Resizer r = MakeResizer(0x0008, 10, 5);
    Picture dst(5, 5, 0x0008);
    std::uint32_t outH = 0;
    ASSERT_EQ(ResizeByScale(src.bytes.data(), 20, 20, 0.25f, dst.bytes.data(), &outH, r.get()), 0u);
    for (std::uint32_t y = 0; y < 5; ++y)
        for (std::uint32_t x = 0; x < 5; ++x) {
            std::uint32_t sum = 0;
            for (std::uint32_t v = 0; v < 3; ++v)
                for (std::uint32_t u = 0; u < 3; ++u) sum += src.at(4 * x + u, 4 * y + v);
            // The divisor is the 9 samples counted, not the 16 in the box.
            EXPECT_EQ(dst.at(x, y), sum / 9) << x << ", " << y;
        }
    // Kind 11 at scale 2: two outputs share each source column and row (one of them with an
    // empty box), so the picture is repeated.
    Picture small(4, 4, 0x0120);
    small.fill(
        [](std::uint32_t x, std::uint32_t y, std::uint16_t c) { return Textured(x, y, c, 255); });
    Resizer up = MakeResizer(0x0120, 11, 8);
    Picture big(8, 8, 0x0120);
    ASSERT_EQ(ResizeByScale(small.bytes.data(), 4, 4, 2.0f, big.bytes.data(), &outH, up.get()), 0u);
    // At scale 2 the starts are 0, 0, 1, 1, so output x comes from source column x / 2, and
    // likewise for rows.
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x)
            for (std::uint16_t c = 0; c < 3; ++c)
                EXPECT_EQ(big.at(x, y, c), small.at(x / 2, y / 2, c)) << x << ", " << y;
}

TEST(AverageBoxSample, CountsOnlySamplesInsideTheBuffer) {
    const std::uint8_t samples[6] = {10, 20, 30, 40, 50, 60};  // two lines of three
    EXPECT_EQ(AverageBoxSample(samples, 1, 1, 3, 2, 2, 2, samples + 6), (10 + 20 + 40 + 50) / 4u);
    // A box 8 wide is cut to two taps, so the samples are 20, 30, 50 and 60, and the mean is 40.
    EXPECT_EQ(AverageBoxSample(samples + 1, 1, 1, 3, 8, 2, 2, samples + 6),
              (20 + 30 + 50 + 60) / 4u);
    // The second line lies past the end given: only the first counts.
    EXPECT_EQ(AverageBoxSample(samples, 1, 1, 3, 2, 2, 2, samples + 3), 15u);
    // An empty box gives its origin sample.
    EXPECT_EQ(AverageBoxSample(samples + 4, 1, 1, 3, 2, 0, 2, samples + 6), 50u);
}

TEST(BoxResize, RefusesWhatTheOtherPathsRefuse) {
    Picture src(10, 10, 0);
    std::vector<std::uint8_t> dst(100);
    const std::uint32_t table[11] = {};
    EXPECT_EQ(BoxResize(nullptr, 10, 10, dst.data(), 5, 5, 0, 2, table, table), 3u);
    EXPECT_EQ(BoxResize(src.bytes.data(), 10, 10, nullptr, 5, 5, 0, 2, table, table), 3u);
    EXPECT_EQ(BoxResize(src.bytes.data(), 10, 10, dst.data(), 5, 5, 0x10120, 2, table, table), 15u);
    // One output row is fewer than the two taps, so the size is refused just as on the cubic path.
    EXPECT_EQ(BoxResize(src.bytes.data(), 10, 10, dst.data(), 5, 1, 0, 2, table, table), 10u);
    EXPECT_EQ(BoxResize(src.bytes.data(), 10, 10, dst.data(), 5, 5, 0, 2, nullptr, table), 3u);
    // 2^30 four-byte pixels make a line of 2^32 bytes, which a 32-bit line length cannot hold:
    // refused before a row is written at a wrapped offset.
    EXPECT_EQ(
        BoxResize(src.bytes.data(), 10, 10, dst.data(), 0x40000000u, 5, 0x1030, 1, table, table),
        10u);
}

}  // namespace
}  // namespace irisweep
