#include "camera/neutral_region_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace qoro {
namespace {

// Density-byte images: three bytes a pixel, rows packed.
struct NeutralImage {
    int width, height;
    std::vector<std::uint8_t> rgb;
    NeutralImage(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b)
        : width(w), height(h) {
        for (int i = 0; i < w * h; ++i) rgb.insert(rgb.end(), {r, g, b});
    }
    void Fill(int x0, int y0, int x1, int y1, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
                p[0] = r;
                p[1] = g;
                p[2] = b;
            }
    }
};

std::unique_ptr<NeutralSearchWork> FreshWork(int brightImage = 0) {
    auto work = std::make_unique<NeutralSearchWork>();
    std::memset(work.get(), 0, sizeof(NeutralSearchWork));
    work->brightImage = brightImage;
    return work;
}

int MapAt(const NeutralSearchWork& work, int x, int y) {
    return work.map[y * kAnalysisSide + x];
}

TEST(HistogramTailMeans, AZeroTopTargetStopsAtTheEmptyTopBin) {
    // 999 cells at share 1 per mille: a target of 0 cells.
    std::vector<std::int32_t> histogram(1024, 0);
    histogram[500] = 999;
    std::int32_t top = -1, bottom = -1;
    HistogramTailMeans(histogram.data(), 999, &top, &bottom, 1, 3);
    EXPECT_EQ(top, 1023);
    EXPECT_EQ(bottom, 500);
    // 1,000 cells: a target of one cell, reached at bin 500; the mean is raised by 1.
    histogram[500] = 1000;
    HistogramTailMeans(histogram.data(), 1000, &top, &bottom, 1, 3);
    EXPECT_EQ(top, 501);
}

TEST(NeutralRegionSearch, CellSizeFollowsTheImageWidth) {
    const struct {
        int width, height, size, across, down;
    } cases[] = {
        {47, 30, 1, 47, 30},   {48, 30, 2, 24, 15},  {95, 30, 3, 31, 10},  {96, 30, 4, 24, 7},
        {190, 190, 4, 47, 47}, {20, 190, 2, 10, 95}, {40, 150, 2, 20, 75}, {40, 100, 1, 40, 100},
    };
    for (const auto& c : cases) {
        NeutralImage image(c.width, c.height, 100, 100, 100);
        auto work = FreshWork();
        NeutralRegionSearch(image.rgb.data(), c.width, c.height, work.get());
        EXPECT_EQ(work->cellSize, c.size) << c.width << " x " << c.height;
        EXPECT_EQ(work->cellsAcross, c.across) << c.width;
        EXPECT_EQ(work->cellsDown, c.down) << c.width;
    }
}

TEST(NeutralRegionSearch, AFlatImageMarksNothing) {
    // 1,600 cells, every one at the bottom level (the top level lies one above it): a grey grid
    // seeds dark cells up to the limit and the growth refuses to start; a coloured one seeds
    // none in either pass.
    const struct {
        const char* name;
        std::uint8_t r, g, b;
        std::int32_t code;
    } cases[] = {{"grey", 80, 80, 80, kNeutralSeedsAtLimit}, {"coloured", 60, 120, 30, 0}};
    for (const auto& c : cases) {
        NeutralImage image(40, 40, c.r, c.g, c.b);
        auto work = FreshWork();
        EXPECT_EQ(NeutralRegionSearch(image.rgb.data(), 40, 40, work.get()), c.code) << c.name;
        EXPECT_EQ(work->topLevel, work->bottomLevel + 1) << c.name;
        for (std::int8_t m : work->map) ASSERT_EQ(m, 0) << c.name;
    }
}

TEST(NeutralRegionSearch, MarksAGreyPatchOnAColouredGroundBright) {
    // 40 x 40 at one pixel a cell; an 8 x 8 bright grey patch in the middle.
    NeutralImage image(40, 40, 60, 120, 30);
    image.Fill(16, 16, 24, 24, 5, 5, 5);
    auto work = FreshWork();
    // 64 of 1,600 cells labelled: 40 per mille, inside the band that keeps the first pass.
    EXPECT_EQ(NeutralRegionSearch(image.rgb.data(), 40, 40, work.get()), 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool inPatch = x >= 16 && x < 24 && y >= 16 && y < 24;
            ASSERT_EQ(MapAt(*work, x, y), inPatch ? -1 : 0) << x << "," << y;
        }
}

TEST(NeutralRegionSearch, TheBrightImageFlagSeedsNoBrightCell) {
    NeutralImage image(40, 40, 60, 120, 30);
    image.Fill(16, 16, 24, 24, 5, 5, 5);
    auto work = FreshWork(1);
    NeutralRegionSearch(image.rgb.data(), 40, 40, work.get());
    for (int i = 0; i < kNeutralCells; ++i) ASSERT_NE(work->label[i], kNeutralBright) << i;
    for (std::int8_t m : work->map) ASSERT_NE(m, -1);
}

TEST(RetuneNeutralSearch, ChoosesTheSecondPassTuningFromTheShares) {
    const struct {
        const char* name;
        int r, sb, sd;
        NeutralTuning expected;
    } cases[] = {
        {"in band", 300, 50, 50, {0, 0, 1, 3, 0, 0}},
        {"band low end", 10, 0, 0, {0, 0, 1, 3, 0, 0}},
        {"band high end", 600, 0, 0, {0, 0, 1, 3, 0, 0}},
        {"many, few seeds", 700, 3, 4, {0, 0, 1, 3, -3, -4}},
        {"many, some seeds", 700, 20, 30, {-10, -10, 1, 3, -20, -30}},
        {"many, seeds few per mille", 700, 1, 9, {-10, -10, 1, 3, -1, -9}},
        {"many, many seeds", 700, 100, 300, {-20, -80, 1, 2, -80, -160}},
        {"many, many seeds below 80 each", 601, 50, 40, {0, 0, 1, 2, -50, -40}},
        {"few, some bright", 5, 2, 0, {60, 60, 29, 33, 209, 207}},
        {"none", 0, 0, 0, {60, 60, 31, 33, 209, 207}},
        {"few, large shares", 9, 40, 70, {60, 29, 1, 3, 199, 198}},
    };
    for (const auto& c : cases) {
        const NeutralTuning t = RetuneNeutralSearch(c.r, c.sb, c.sd);
        EXPECT_EQ(t.a, c.expected.a) << c.name;
        EXPECT_EQ(t.b, c.expected.b) << c.name;
        EXPECT_EQ(t.c, c.expected.c) << c.name;
        EXPECT_EQ(t.d, c.expected.d) << c.name;
        EXPECT_EQ(t.e, c.expected.e) << c.name;
        EXPECT_EQ(t.f, c.expected.f) << c.name;
    }
}

TEST(GrowNeutralRegions, RefusesSeedsAlreadyAtTheLimit) {
    // One cell: the limit is 0 cells.
    auto work = FreshWork();
    work->cellsAcross = 1;
    work->cellsDown = 1;
    EXPECT_EQ(GrowNeutralRegions(work.get(), 0, 0), kNeutralSeedsAtLimit);
}

TEST(GrowNeutralRegions, ClearsEveryLabelWhenGrowthFillsTheLimit) {
    // 10 x 10 bright cells of equal chroma: one seed grows over the grid, past 96 labels.
    auto work = FreshWork();
    work->cellsAcross = 10;
    work->cellsDown = 10;
    std::memset(work->label, kNeutralNone, sizeof work->label);
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 10; ++c) work->grade[r * kNeutralGridSide + c] = 2000;
    work->label[0] = kNeutralBright;
    work->labelledCount = 1;
    EXPECT_EQ(GrowNeutralRegions(work.get(), 0, 0), kNeutralGrowthFull);
    for (int i = 0; i < kNeutralCells; ++i) ASSERT_EQ(work->label[i], kNeutralNone);
}

}  // namespace
}  // namespace qoro
