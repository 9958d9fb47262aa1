/*
 * Checks the streaming resize, which takes one source row a call and hands out finished rows as
 * soon as they can be computed. RunBand drives a state through creation, one call per source row
 * and deletion, and gathers the rows into an image. The tests compare that image with the
 * whole-frame resize or with a plain-loop run, and check the exact calls at which rows appear.
 * Others cover what creation leaves in its outputs on failure and that failed allocations leave
 * nothing behind.
 */
#include <gtest/gtest.h>

#include <memory>

#include "kernel/loops/cpu_features.h"
#include "kernel/ops/kernel_error.h"
#include "kernel/ops/kernel_memory.h"
#include "kernel/ops/resize.h"
#include "kernel_test_support.h"

namespace {

struct BandRun {
    TestImage out;
    std::vector<int> rowsPerCall;  // output rows written by the call with each source row
    int maxRowsOut = 0;
};

// Streams the image through a band state row by row, checking each call's row count against
// maxRowsOut.
BandRun RunBand(const TestImage& src, int dstW, int dstH, int cropX, int cropY, int cropW,
                int cropH) {
    // Failures here are recorded without stopping. If creation gives no state, the caller gets an
    // image of the right size and an empty rowsPerCall.
    BandRun run;
    run.out = TestImage(dstW, dstH, src.type);
    ResizeBandState* state = nullptr;
    EXPECT_EQ(CreateResizeBand(src.width, src.height, dstW, dstH, src.type, cropX, cropY, cropW,
                               cropH, &state, &run.maxRowsOut),
              0);
    if (!state) return run;
    // Each call writes its rows from the start of this buffer, so it needs room for the largest
    // number one call can give, not for the whole output.
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(run.out.stride) * run.maxRowsOut);
    int written = 0;
    // Rows outside the crop are fed as well, because the state counts source rows from the top of
    // the buffer.
    for (int r = 0; r < src.height; ++r) {
        // Starting at -1 means that a call which leaves the count unset copies nothing and does
        // not pass for a call with zero rows.
        int rowsOut = -1;
        EXPECT_EQ(ExecuteResizeBand(&src.bytes[static_cast<std::size_t>(r) * src.stride],
                                    rows.data(), &rowsOut, state),
                  0);
        EXPECT_LE(rowsOut, run.maxRowsOut);
        // The bound on written keeps a state that gives too many rows from writing past the image;
        // the total is checked after the loop. Just the used bytes of a row are copied, so padding
        // keeps the value the image was built with.
        for (int i = 0; i < rowsOut && written < dstH; ++i, ++written)
            std::memcpy(&run.out.bytes[static_cast<std::size_t>(written) * run.out.stride],
                        &rows[static_cast<std::size_t>(i) * run.out.stride],
                        run.out.usedRowBytes());
        run.rowsPerCall.push_back(rowsOut);
    }
    EXPECT_EQ(written, dstH);
    EXPECT_EQ(DeleteResizeBand(&state), 0);
    EXPECT_EQ(state, nullptr);
    return run;
}

TEST(ResizeBand, SameBytesAsTheFrameResizeOverEveryScaleBand) {
    struct {
        const char* name;
        int srcW, srcH, dstW, dstH;
    } scales[] = {
        {"x2", 20, 16, 40, 32},       {"x1.3", 30, 20, 39, 26},  {"0.95", 40, 30, 38, 28},
        {"0.917", 1000, 20, 917, 18}, {"0.6", 50, 40, 30, 24},   {"0.5", 48, 40, 24, 20},
        {"0.34", 100, 50, 34, 17},    {"0.33", 100, 50, 33, 16}, {"0.3", 100, 60, 30, 18},
        {"0.2857", 70, 56, 20, 16},   {"0.25", 80, 64, 20, 16},  {"0.2", 100, 60, 20, 12},
    };
    for (const auto& c : scales) {
        for (QoroImageType type : {0x120u, 0x1200220u, 0x00u, 0x128u, 0x04u, 0x1038u}) {
            SCOPED_TRACE(testing::Message() << c.name << " type " << std::hex << type);
            TestImage src = RandomImage(c.srcW, c.srcH, type, c.dstW);
            TestImage frame(c.dstW, c.dstH, type);
            // The frame resize serves as the reference. Both routes must agree on each used byte,
            // whichever filter the scale selects.
            ASSERT_EQ(ExecuteResize(src.data(), c.srcW, c.srcH, frame.data(), c.dstW, c.dstH, type,
                                    0, 0, c.srcW, c.srcH),
                      0);
            EXPECT_TRUE(SamePixels(RunBand(src, c.dstW, c.dstH, 0, 0, c.srcW, c.srcH).out, frame));
        }
    }
    // Off-centre crops, the copy case among them.
    struct {
        // The first entry asks for 30 x 25 from a crop of 30 x 25 and is the copy. The others
        // enlarge by about 1.5, reduce to under a half, and reduce to under a quarter.
        int dstW, dstH, cropX, cropY, cropW, cropH;
    } crops[] = {{30, 25, 3, 4, 30, 25},
                 {45, 40, 2, 1, 30, 28},
                 {17, 15, 5, 3, 40, 33},
                 {9, 8, 1, 2, 40, 36}};
    for (const auto& c : crops) {
        for (QoroImageType type : {0x1200220u, 0x124u}) {
            SCOPED_TRACE(testing::Message()
                         << c.dstW << " x " << c.dstH << " type " << std::hex << type);
            TestImage src = RandomImage(48, 41, type, 3);
            TestImage frame(c.dstW, c.dstH, type);
            ASSERT_EQ(ExecuteResize(src.data(), 48, 41, frame.data(), c.dstW, c.dstH, type, c.cropX,
                                    c.cropY, c.cropW, c.cropH),
                      0);
            EXPECT_TRUE(SamePixels(
                RunBand(src, c.dstW, c.dstH, c.cropX, c.cropY, c.cropW, c.cropH).out, frame));
        }
    }
}

TEST(ResizeBand, RowsAreReleasedWithTheirLastSourceRow) {
    {
        SCOPED_TRACE("enlargement by 2");
        BandRun run = RunBand(RandomImage(16, 16, 0x120, 1), 32, 32, 0, 0, 16, 16);
        EXPECT_EQ(run.maxRowsOut, 8);
        // At scale 2 with four taps, output 0 reads source rows -2 to 1 and is ready with row 1;
        // outputs 1 and 2 read up to row 2. From then on each source row finishes two outputs.
        // Outputs 27 to 31 need row 15 or later, so all five come with the last row.
        std::vector<int> expected = {0, 1};
        for (int r = 2; r < 15; ++r) expected.push_back(2);
        expected.push_back(5);
        EXPECT_EQ(run.rowsPerCall, expected);
    }
    {
        SCOPED_TRACE("reduction by 0.5");
        BandRun run = RunBand(RandomImage(32, 32, 0x120, 1), 16, 16, 0, 0, 32, 32);
        EXPECT_EQ(run.maxRowsOut, 8);
        for (int r = 0; r < 32; ++r) {
            // With eight taps output i reads source rows 2i - 3 to 2i + 4. Output 0 is therefore
            // ready at row 4 and output 13 at row 30.
            int expected = r >= 4 && r % 2 == 0 && r < 31 ? 1 : 0;
            if (r == 31) expected = 2;  // outputs 14 and 15 reach past the last row
            EXPECT_EQ(run.rowsPerCall[r], expected) << r;
        }
    }
    {
        SCOPED_TRACE("strong reduction 45 x 44 to 8 x 8");
        BandRun run = RunBand(RandomImage(45, 44, 0x120, 1), 8, 8, 2, 2, 40, 40);
        std::vector<int> expected(44, 0);
        // The crop shrinks to 16 box rows of 2.5 source rows. Output 0 needs box row 4, which ends
        // at crop row 11, or source row 13 with the offset of 2. Each further output needs two
        // more box rows, hence the step of 5. Outputs 6 and 7 both end at the last box row and
        // come together at source row 41.
        for (int r : {13, 18, 23, 28, 33, 38}) expected[r] = 1;
        expected[41] = 2;
        EXPECT_EQ(run.rowsPerCall, expected);
    }
    {
        SCOPED_TRACE("copy of a crop");
        BandRun run = RunBand(RandomImage(20, 20, 0x120, 1), 8, 9, 4, 5, 8, 9);
        for (int r = 0; r < 20; ++r) EXPECT_EQ(run.rowsPerCall[r], r >= 5 && r < 14 ? 1 : 0) << r;
    }
}

TEST(ResizeBand, CreationResultsAndWhatTheyLeave) {
    ResizeKernelTable table;
    CreateCubicTable(-0.75f, &table);
    // An address that is compared but not followed. Together with 77 in the row count it tells
    // outputs that were left alone from outputs that were cleared.
    auto* sentinel = reinterpret_cast<ResizeBandState*>(0x10);
    struct {
        const char* name;
        QoroImageType type;
        const ResizeKernelTable* table;
        float stretch;
        int taps, srcW, dstW, cropW;
        int rc;
        bool cleared;
    } cases[] = {
        {"null table", 0x120, nullptr, 1, 4, 20, 10, 20, kResizeNullTable, false},
        {"stretch 0", 0x120, &table, 0, 4, 20, 10, 20, kResizeBadStretch, false},
        {"three taps", 0x120, &table, 1, 3, 20, 10, 20, kResizeFewTaps, false},
        {"two channels", 0x110, &table, 1, 4, 20, 10, 20, kResizeBadLayout, true},
        {"source below taps", 0x120, &table, 1, 4, 3, 10, 3, kResizeSourceSize, true},
        {"output above 32767", 0x120, &table, 1, 4, 20, 40000, 20, kResizeOutputSize, true},
        {"fit of a zero crop", 0x120, &table, 1, 4, 20, 10, 0, kResizeFitSize, true},
    };
    for (const auto& c : cases) {
        ResizeBandState* state = sentinel;
        int maxRows = 77;
        EXPECT_EQ(CreateResizeBandTable(c.srcW, 20, c.dstW, 10, c.type, 0, 0, c.cropW, 20, c.table,
                                        c.stretch, c.taps, &state, &maxRows),
                  c.rc)
            << c.name;
        // The table, stretch and tap checks run before the outputs are touched. The later failures
        // find them already set to null and 0.
        EXPECT_EQ(state, c.cleared ? nullptr : sentinel) << c.name;
        EXPECT_EQ(maxRows, c.cleared ? 0 : 77) << c.name;
    }
    int maxRows;
    EXPECT_EQ(
        CreateResizeBandTable(20, 20, 10, 10, 0x120, 0, 0, 20, 20, &table, 1, 4, nullptr, &maxRows),
        kResizeNullPointer);
    // The cubic creator checks before building: its failures leave the outputs alone.
    ResizeBandState* state = sentinel;
    maxRows = 77;
    EXPECT_EQ(CreateResizeBand(20, 20, 10, 10, 0x110, 0, 0, 20, 20, &state, &maxRows),
              kResizeBadLayout);
    EXPECT_EQ(state, sentinel);
    EXPECT_EQ(maxRows, 77);

    EXPECT_EQ(DeleteResizeBand(nullptr), kResizeNullPointer);
    // A null state is a valid thing to delete, while a null pointer to the state is an error.
    state = nullptr;
    EXPECT_EQ(DeleteResizeBand(&state), 0);
    int rowsOut;
    std::uint8_t row[64];
    EXPECT_EQ(ExecuteResizeBand(row, row, &rowsOut, nullptr), kResizeNullPointer);
    // The uninitialised row bytes stand in for a state, so the null source has to be noticed
    // before any field of the state is read.
    EXPECT_EQ(ExecuteResizeBand(nullptr, row, &rowsOut, reinterpret_cast<ResizeBandState*>(row)),
              kResizeNullPointer);
}

TEST(ResizeBand, CallerTablesWithFewTapsStillReduce) {
    // A caller's 4-tap table at a strong reduction runs the 8-tap halving in a ring sized for it.
    ResizeKernelTable table;
    CreateCubicTable(-0.75f, &table);
    TestImage src = RandomImage(100, 80, 0x120, 4);
    ResizeBandState* state = nullptr;
    int maxRows = 0;
    ASSERT_EQ(CreateResizeBandTable(100, 80, 20, 16, 0x120, 0, 0, 100, 80, &table, 1.0f, 4, &state,
                                    &maxRows),
              0);
    TestImage frame(20, 16, 0x120), band(20, 16, 0x120);
    ASSERT_EQ(ExecuteResize(src.data(), 100, 80, frame.data(), 20, 16, 0x120, 0, 0, 100, 80), 0);
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(band.stride) * maxRows);
    int written = 0;
    for (int r = 0; r < 80; ++r) {
        int n = 0;
        ASSERT_EQ(ExecuteResizeBand(&src.bytes[static_cast<std::size_t>(r) * src.stride],
                                    rows.data(), &n, state),
                  0);
        // Has to hold before the copy below, which reads n rows from a buffer that holds maxRows.
        ASSERT_LE(n, maxRows);
        std::memcpy(&band.bytes[static_cast<std::size_t>(written) * band.stride], rows.data(),
                    static_cast<std::size_t>(n) * band.stride);
        written += n;
    }
    EXPECT_EQ(written, 16);
    EXPECT_TRUE(SamePixels(band, frame));
    DeleteResizeBand(&state);
}

TEST(ResizeBand, FastAndPlainReductionsGiveTheSameRows) {
    // The band's form is fixed at creation: plain loops for one band, the processor's for the
    // other, over off-centre crops whose box rows leave every tail of a vector group.
    struct Case {
        int srcW, srcH, dstW, dstH, cropX, cropY, cropW, cropH;
    } cases[] = {{157, 83, 37, 19, 0, 0, 157, 83},
                 {211, 190, 13, 11, 5, 9, 201, 170},
                 {300, 90, 17, 8, 1, 0, 299, 90}};
    for (QoroImageType type : {0x120u, 0x04u, 0x1200228u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << std::hex << type << std::dec << " " << c.srcW
                                            << " x " << c.srcH << " -> " << c.dstW);
            TestImage src = RandomImage(c.srcW, c.srcH, type, c.srcW + c.dstW);
            BandRun fast = RunBand(src, c.dstW, c.dstH, c.cropX, c.cropY, c.cropW, c.cropH);
            // The switch must be set before the state is created and may be cleared only after the
            // run. Setting it between creation and the row calls would compare the fast form with
            // itself.
            SetKernelPlainLoopsOnly(true);
            BandRun plain = RunBand(src, c.dstW, c.dstH, c.cropX, c.cropY, c.cropW, c.cropH);
            SetKernelPlainLoopsOnly(false);
            EXPECT_EQ(fast.out.bytes, plain.out.bytes);
        }
    }
}

TEST(ResizeBand, EveryFailedAllocationGives40AndLeavesNothing) {
    // From 90 x 80, the first size takes the separable route and the second, at about 0.22, the
    // strong reduction. They allocate different buffers, so each needs its own sweep.
    for (auto [dstW, dstH] : {std::pair{50, 40}, std::pair{20, 16}}) {
        const long live = KernelLiveAllocations();
        int failures = 0;
        for (int n = 1;; ++n) {
            KernelFailAllocationAfter(n);
            ResizeBandState* state = nullptr;
            int maxRows = 0;
            int rc = CreateResizeBand(90, 80, dstW, dstH, 0x120, 0, 0, 90, 80, &state, &maxRows);
            // Success ends the sweep. The state still owns its memory at this point, so it is
            // deleted before the live count is compared.
            if (rc == 0) {
                DeleteResizeBand(&state);
                EXPECT_EQ(KernelLiveAllocations(), live);
                break;
            }
            ASSERT_EQ(rc, kKernelOutOfMemory) << n;
            EXPECT_EQ(KernelLiveAllocations(), live) << n;
            ++failures;
        }
        KernelFailAllocationAfter(0);
        // A minimum number of failures shows that the sweep really reached the allocations; a
        // creation that ignored the failure counter would succeed at n = 1.
        EXPECT_GE(failures, dstW == 20 ? 8 : 4);
    }
}

}  // namespace
