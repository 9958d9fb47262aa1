/*
 * Checks the image helpers that prepare a picture for analysis: choosing a sampling grid, sampling
 * or counting pixels on it, turning density codes into 8-bit video, and allocating and copying
 * images. The sampling, histogram and copy tests share one small source image whose values encode
 * their own coordinates, so a wrong pixel shows which position was read instead. Output buffers
 * are prefilled with values the source does not hold wherever a test must tell written elements
 * from untouched ones. Results are compared with hand-worked numbers, and the density table also
 * with an independent formula.
 */
#include "setuprecords/setup_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernel/ops/kernel_memory.h"
#include "setuprecords/setup_records.h"

namespace qoro {
namespace {

struct GridCase {
    const char* name;
    int width, height, marginXPercent, marginYPercent;
    int result;
    AnalysisBlockGrid grid;  // margins always; the rest when result is 0
};

// In the 1000 x 500 case, margins of 10 and 20 percent take 100 pixels off each side and leave 800
// x 300. At step 6 that gives 800 / 6 = 133, lowered to the even 132, and 300 / 6 = 50 rows. The
// 1000 x 20 case ends with 250 samples a row, so 200 triggers the refinement but does not cap the
// final count.
TEST(CalcAnalysisBlockGrid, ReducesTheWindowToAllowedStepsAndEvenCounts) {
    const GridCase cases[] = {
        {"100 x 100 keeps every pixel", 100, 100, 0, 0, 0, {0, 0, 1, 1, 100, 100}},
        {"400 x 300: n 3 becomes step 4", 400, 300, 0, 0, 0, {0, 0, 4, 4, 100, 74}},
        {"300 x 40: more than 200 samples a row refine x", 300, 40, 0, 0, 0, {0, 0, 2, 1, 150, 40}},
        {"40 x 300: more than 200 rows refine y", 40, 300, 0, 0, 0, {0, 0, 1, 2, 40, 150}},
        {"area 14,884 below 15,000: step 1", 122, 122, 0, 0, 0, {0, 0, 1, 1, 122, 122}},
        {"area 14,999: step 1, rows refined", 53, 283, 0, 0, 0, {0, 0, 1, 2, 52, 140}},
        {"area 15,000: step 2", 120, 125, 0, 0, 0, {0, 0, 2, 2, 60, 62}},
        {"area 60,000: n 3, step 4", 300, 200, 0, 0, 0, {0, 0, 4, 4, 74, 50}},
        {"area just below 1,500,000: step 10", 1499, 1000, 0, 0, 0, {0, 0, 10, 10, 148, 100}},
        {"area 1,500,000: step above 10", 1500, 1000, 0, 0, 1, {0, 0, 0, 0, 0, 0}},
        {"101 x 101 samples 100 x 100", 101, 101, 0, 0, 0, {0, 0, 1, 1, 100, 100}},
        {"margins come off each side", 1000, 500, 10, 20, 0, {100, 100, 6, 6, 132, 50}},
        {"x refined from step 5's count, count from the inner width",
         1000,
         20,
         0,
         0,
         0,
         {0, 0, 4, 2, 250, 10}},
        {"x refinement above 10", 30000, 3, 0, 0, 1, {0, 0, 0, 0, 0, 0}},
    };
    for (const GridCase& c : cases) {
        // Starting from -1 shows that the margins are written even when the grid is refused, since
        // the refused cases expect margins of 0.
        AnalysisBlockGrid grid{-1, -1, -1, -1, -1, -1};
        EXPECT_EQ(
            CalcAnalysisBlockGrid(c.width, c.height, c.marginXPercent, c.marginYPercent, &grid),
            c.result)
            << c.name;
        EXPECT_EQ(grid.marginX, c.grid.marginX) << c.name;
        EXPECT_EQ(grid.marginY, c.grid.marginY) << c.name;
        // A refused grid promises nothing about its steps and counts, so only the margins are
        // compared for it.
        if (c.result != 0) continue;
        EXPECT_EQ(grid.stepX, c.grid.stepX) << c.name;
        EXPECT_EQ(grid.stepY, c.grid.stepY) << c.name;
        EXPECT_EQ(grid.samplesPerRow, c.grid.samplesPerRow) << c.name;
        EXPECT_EQ(grid.sampledRows, c.grid.sampledRows) << c.name;
    }
}

// An 8 x 4 source whose channel c of pixel (x, y) holds 100 y + 10 x + c.
struct SourceImage {
    std::vector<std::uint16_t> pixels;
    ImageRgb16 image;
    // The image points into this object's own vector, so a copied SourceImage would still refer to
    // the pixels of the one it was copied from. The largest value is 300 + 70 + 2 = 372, well
    // inside the 12-bit range, so limiting shows up only where a test plants a larger value.
    SourceImage() : pixels(8 * 4 * 3) {
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
                for (int c = 0; c < 3; ++c) pixels[(y * 8 + x) * 3 + c] = 100 * y + 10 * x + c;
        image = {pixels.data(), 8, 4};
    }
    std::uint16_t& At(int x, int y, int c) { return pixels[(y * 8 + x) * 3 + c]; }
};

TEST(SampleImageBlocks, OddRowsStartHalfAStepToTheRight) {
    SourceImage source;
    // The source has no 0xFFFF, so a sample that was never written would stand out in the
    // comparison.
    std::vector<std::uint16_t> out(2 * 2 * 3, 0xFFFF);
    ImageRgb16 destination{out.data(), 2, 2};
    SampleImageBlocks(source.image, 1, 0, 3, 2, 2, 2, &destination);
    // Row 0 at y 0: x 1, 4; row 1 at y 2: x 1 + 3 / 2 = 2, 5.
    const std::vector<std::uint16_t> expected = {10,  11,  12,  40,  41,  42,
                                                 220, 221, 222, 250, 251, 252};
    EXPECT_EQ(out, expected);
}

// The raw word is read as signed first and limited to 0..4095 afterwards: 32767 is positive and
// becomes 4095, while 32768 turns negative and becomes 0. Limiting the unsigned value instead
// would give 4095 for both.
TEST(SampleImageBlocks, ReadsChannelsAsSignedSixteenBitsLimitedToTwelve) {
    const struct {
        const char* name;
        std::uint16_t raw;
        std::uint16_t stored;
    } cases[] = {
        {"zero", 0, 0},
        {"largest code", 4095, 4095},
        {"5000", 5000, 4095},
        {"largest positive", 32767, 4095},
        {"32768 counts as negative", 32768, 0},
        {"50000", 50000, 0},
        {"all bits", 65535, 0},
    };
    for (const auto& c : cases) {
        SourceImage source;
        // Only the middle channel is replaced. Channels 0 and 2 must keep the source's 0 and 2,
        // which shows that limiting one channel leaves its neighbours alone.
        source.At(0, 0, 1) = c.raw;
        std::uint16_t out[3] = {};
        ImageRgb16 destination{out, 1, 1};
        SampleImageBlocks(source.image, 0, 0, 1, 1, 1, 1, &destination);
        EXPECT_EQ(out[1], c.stored) << c.name;
        EXPECT_EQ(out[0], 0) << c.name;
        EXPECT_EQ(out[2], 2) << c.name;
    }
}

// Uses the grid of the block sampling test, so the samples are x 1 and 4 in row 0 and x 2 and 5 in
// row 2. Unlike SampleImageBlocks, the histogram treats the raw word as unsigned, so 32768 lands
// in the top bin and not in bin 0.
TEST(HistogramImageBlocks, AddsRawValuesToUnclearedBinsAndLargeOnesToTheLast) {
    SourceImage source;
    source.At(1, 0, 0) = 5000;   // row 0, first sample
    source.At(2, 2, 2) = 32768;  // row 1, first sample
    // Bins are laid out channel after channel, 4096 to each, so value v of channel c is counted at
    // c * 4096 + v.
    std::vector<std::int32_t> bins(kChannelHistogramBins, 0);
    bins[0 * 4096 + 40] = 7;  // an earlier count stays
    HistogramImageBlocks(source.image, 1, 0, 3, 2, 2, 2,
                         std::span<std::int32_t, kChannelHistogramBins>(bins.data(), bins.size()));
    EXPECT_EQ(bins[0 * 4096 + 4095], 1) << "5000 counts in bin 4095";
    EXPECT_EQ(bins[0 * 4096 + 40], 8);
    EXPECT_EQ(bins[0 * 4096 + 220], 1);
    EXPECT_EQ(bins[1 * 4096 + 41], 1);
    EXPECT_EQ(bins[2 * 4096 + 4095], 1) << "raw 32768 counts in bin 4095, not as negative";
    EXPECT_EQ(bins[2 * 4096 + 252], 1);
    // Four samples with three channels add 12 counts to the 7 already there. The sum of 19 rules
    // out stray counts in bins that are not checked by name.
    long total = 0;
    for (std::int32_t b : bins) total += b;
    EXPECT_EQ(total, 7 + 4 * 3);
}

// Recomputes a table entry from the formula, independently of the table. Code 1280 gives d = 1 and
// l = 0.1, the power branch gives e of about 0.291, and 255 * e + 0.5 floors to 74.
double DensityRule(int v) {
    const double d = (v - 768) / 512.0;
    // Codes below 768 have a negative density and would give a light value above 1; the limit
    // keeps them at 255.
    const double l = std::fmin(std::pow(10.0, -d), 1.0);
    const double e = l < 0.018 ? 4.5 * l : 1.099 * std::pow(l, 0.45) - 0.099;
    return std::floor(255.0 * e + 0.5);
}

TEST(Density12To8Table, FollowsTheTransferRuleAtEveryCode) {
    const struct {
        unsigned code;
        int video;
    } cases[] = {{0, 255},   {768, 255}, {896, 191}, {1024, 142}, {1280, 74},
                 {1792, 11}, {2488, 1},  {2489, 0},  {4095, 0},   {5000, 0}};
    for (const auto& c : cases) EXPECT_EQ(Density12To8(c.code), c.video) << "code " << c.code;
    const auto table = Density12To8Table();
    for (int v = 0; v < kDensityCodes; ++v) ASSERT_EQ(table[v], DensityRule(v)) << "code " << v;
    // Equal data pointers mean that both calls return the same storage, so a caller may keep the
    // view without the table being rebuilt elsewhere.
    EXPECT_EQ(Density12To8Table().data(), table.data()) << "built once";
}

TEST(AllocImageRgb16, SetsTheSizesAndClearsThePixelsOrReports17) {
    ImageRgb16 image{};
    ASSERT_EQ(AllocImageRgb16(&image, 3, 5), kSetupOk);  // height first
    EXPECT_EQ(image.width, 5);
    EXPECT_EQ(image.height, 3);
    for (int i = 0; i < 5 * 3 * 3; ++i) ASSERT_EQ(image.pixels[i], 0);
    FreeImageRgb16(&image);
    EXPECT_EQ(image.pixels, nullptr);

    // Taken after the first image is freed, so the later comparison covers only the failing calls.
    const long live = KernelLiveAllocations();
    KernelFailAllocationAfter(1);
    EXPECT_EQ(AllocImageRgb16(&image, 7, 9), kSetupNoMemory);
    EXPECT_EQ(image.pixels, nullptr);
    // The sizes are stored even when the allocation fails. Callers must therefore judge success by
    // the return code or the null pixel pointer, not by the sizes.
    EXPECT_EQ(image.width, 9);
    EXPECT_EQ(image.height, 7);
    EXPECT_EQ(AllocImageRgb16(&image, 2, -1), kSetupNoMemory) << "a negative side";
    EXPECT_EQ(image.width, -1);
    EXPECT_EQ(KernelLiveAllocations(), live);

    ImagePlane8 plane{};
    // The failure armed here is used up by one attempt, because the same request is expected to
    // succeed straight afterwards.
    KernelFailAllocationAfter(1);
    EXPECT_EQ(AllocImagePlane8(&plane, 4, 6), kSetupNoMemory);
    EXPECT_EQ(plane.data, nullptr);
    EXPECT_EQ(plane.width, 6);
    EXPECT_EQ(plane.height, 4);
    ASSERT_EQ(AllocImagePlane8(&plane, 4, 6), kSetupOk);
    for (int i = 0; i < 24; ++i) ASSERT_EQ(plane.data[i], 0);
    FreeImagePlane8(&plane);
}

// The window's position comes from the frame and its size from the destination image. A window
// starting at x 6 with width 3 would end at 9 in a frame 8 wide, so it is refused.
TEST(CopyFrameWindow, CopiesAWindowInsideTheFrameAndRefusesOthersWith97) {
    SourceImage source;
    const struct {
        const char* name;
        std::int16_t x, y, width, height;
        int result;
    } cases[] = {
        {"inside", 2, 1, 3, 2, 0},
        {"whole frame", 0, 0, 8, 4, 0},
        {"x -1", -1, 0, 2, 2, 97},
        {"y -1", 0, -1, 2, 2, 97},
        {"past the right edge", 6, 0, 3, 1, 97},
        {"past the bottom", 0, 3, 1, 2, 97},
    };
    for (const auto& c : cases) {
        FilmFrameImage frame{};
        frame.pixels = source.pixels.data();
        frame.width = 8;
        frame.height = 4;
        frame.windowX = c.x;
        frame.windowY = c.y;
        std::vector<std::uint16_t> out(static_cast<std::size_t>(c.width) * c.height * 3, 0xEEEE);
        ImageRgb16 window{out.data(), c.width, c.height};
        EXPECT_EQ(CopyFrameWindow(frame, &window), c.result) << c.name;
        // A refused copy must leave the whole destination at 0xEEEE. The conditional looks up the
        // source only for accepted windows, which matters because a start of -1 would index before
        // the vector.
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_EQ(out[(y * c.width + x) * 3 + ch],
                              c.result == 0 ? source.At(c.x + x, c.y + y, ch) : 0xEEEE)
                        << c.name;
    }
}

TEST(CopyImageRgb16, CopiesEveryPixel) {
    SourceImage source;
    // One extra pixel of 9s follows the copy's range; the last element must survive, which catches
    // a copy that runs on to the end of the buffer.
    std::vector<std::uint16_t> out(source.pixels.size() + 3, 9);
    ImageRgb16 destination{out.data(), 8, 4};
    EXPECT_EQ(CopyImageRgb16(source.image, &destination), kSetupOk);
    EXPECT_TRUE(std::equal(source.pixels.begin(), source.pixels.end(), out.begin()));
    EXPECT_EQ(out.back(), 9);
}

}  // namespace
}  // namespace qoro
