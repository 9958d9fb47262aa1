/*
 * Checks the steps that turn red, green and blue planes into labelled regions: picking candidate
 * pixels by a colour table, rejecting colour clusters, splitting the mask where red changes, and
 * dropping regions without interior pixels. Each step is called on its own with hand-made input,
 * so a test builds the state that an earlier step would otherwise supply. Masks use 255 for a
 * candidate, and labelling replaces that with region numbers in the same buffer. Return code 0 is
 * success, 17 a failed allocation, and 256 means nothing usable or too many regions.
 */
#include "film/region_candidates.h"

#include <gtest/gtest.h>

#include <vector>

#include "film/tests/film_planes.h"
#include "kernel/ops/kernel_memory.h"

namespace qoro {
namespace {

using film_test::Plane;

// A 64 x 64 table whose only class cell is the neutral one (red = green = blue).
std::vector<std::int16_t> NeutralTable() {
    std::vector<std::int16_t> table(64 * 64, 0);
    // Row 31, column 25 is the cell that a pixel with equal channels falls into; the other cells
    // stay 0, which means no class.
    table[31 * 64 + 25] = 2;
    return table;
}

// Three colour planes of one size, filled so that no pixel is a candidate until a test makes it
// gray. A test may replace the planes outright, but must then keep them at w x h samples.
struct Window {
    std::int32_t w;
    std::int32_t h;
    std::vector<std::int16_t> r;
    std::vector<std::int16_t> g;
    std::vector<std::int16_t> b;
    Window(std::int32_t width, std::int32_t height)
        : w(width),
          h(height),
          r(width * height, 500),
          g(width * height, 500),
          b(width * height, 900) {}  // blue-shifted background: no candidate
    void Gray(std::int32_t i, std::int16_t v) { r[i] = g[i] = b[i] = v; }
    // The mask must already hold w x h samples, since it is passed on as a bare pointer. Its
    // former contents matter to the tests that check whether a failing call left it alone.
    int Mask(std::vector<std::int16_t>& mask) const {
        const std::vector<std::int16_t> table = NeutralTable();
        return RegionCandidateMask(table.data(), 64, 64, r.data(), g.data(), b.data(), w, h,
                                   mask.data());
    }
};

TEST(RegionCandidateMask, NoClassPixelGives256AndKeepsTheMask) {
    Window win(10, 10);
    // The 7s are a value that the mask step does not produce, so finding them afterwards shows
    // that the mask was not written.
    std::vector<std::int16_t> mask(100, 7);
    EXPECT_EQ(win.Mask(mask), 256);
    EXPECT_EQ(mask, std::vector<std::int16_t>(100, 7));
}

TEST(RegionCandidateMask, TableRuleUsesSignedDivisions) {
    // dr = -3 and db = -3 still fall in the neutral cell (-3 / 4 = 0); dr = -4 does not.
    Window win(3, 1);
    // Division truncates toward zero, so -3 / 4 is 0, while a right shift by two would give -1 and
    // lose the first pixel. The third pixel tests the other side with db = +3, and the middle one
    // falls out with dr = -4, since -4 / 4 = -1.
    win.r = {97, 96, 100};
    win.g = {100, 100, 100};
    win.b = {97, 100, 103};
    std::vector<std::int16_t> mask(3, 0);
    ASSERT_EQ(win.Mask(mask), 0);
    EXPECT_EQ(mask, (std::vector<std::int16_t>{255, 0, 255}));
}

TEST(RegionCandidateMask, FivePercentIsTheTableMaskSixRunsTheHistogramRefinement) {
    // Dark gray candidates in two brightness cells of the histogram: the fuller cell is a
    // cluster (count above the mean) that is not significant and lies in the lowest quarter
    // of the brightness axis, so the refinement drops it; the single pixel of the other cell
    // belongs to no cluster and stays.
    struct Case {
        int fuller;
        int expectedCandidates;
    };
    // The window has 100 pixels, so counts are percentages. With 4 + 1 = 5 candidates the table
    // mask is returned as it is; with 5 + 1 = 6 the refinement runs, drops the five and leaves
    // pixel 55.
    for (const Case c : {Case{4, 5}, Case{5, 1}}) {
        Window win(10, 10);
        for (int i = 0; i < c.fuller; ++i) win.Gray(i * 10, 100);
        win.Gray(55, 110);
        std::vector<std::int16_t> mask(100, 0);
        ASSERT_EQ(win.Mask(mask), 0) << c.fuller;
        int n = 0;
        for (std::int16_t v : mask) n += v == 255 ? 1 : 0;
        EXPECT_EQ(n, c.expectedCandidates) << c.fuller;
        EXPECT_EQ(mask[55], 255) << c.fuller;
    }
}

TEST(RegionCandidateMask, AllocationFailureGives17AndLeavesNothing) {
    const long live = KernelLiveAllocations();
    for (int n = 1; n <= 6; ++n) {
        Window win(10, 10);
        // Six candidates are needed here, because with five the refinement would not run and its
        // allocations would go untested.
        for (int i = 0; i < 5; ++i) win.Gray(i * 10, 100);
        win.Gray(55, 110);
        std::vector<std::int16_t> mask(100, 7);
        KernelFailAllocationAfter(n);
        const int rc = win.Mask(mask);
        KernelFailAllocationAfter(0);
        // The largest settings may lie beyond the last allocation, so success is accepted too. A
        // failed call must return 17 and leave the mask as it was; the live count must match in
        // both cases.
        if (rc != 0) {
            EXPECT_EQ(rc, 17) << n;
            EXPECT_EQ(mask, std::vector<std::int16_t>(100, 7)) << n;
        }
        EXPECT_EQ(KernelLiveAllocations(), live) << n;
    }
}

TEST(RegionRejectClusters, PassesByBrightnessAndRedDifference) {
    // Histogram of 60 x 42 cells from cMin 0: columns of 16, 40 and 92 are 9, 21 and 47;
    // rows: bright from 31, middle from 21, lowest quarter below 11.
    const std::int32_t W = 60;
    const std::int32_t H = 42;
    // A cluster is drawn as two labelled cells in one row, its peak and the greatest column it
    // reaches. The two coincide when both columns are equal.
    struct Cluster {
        std::int32_t column;
        std::int32_t row;
        bool significant;
        std::int32_t greatestColumn;
    };
    struct Case {
        const char* name;
        std::vector<Cluster> clusters;
        // The expected value of total for each cluster, in order: 255 rejected, 0 accepted.
        std::vector<std::int32_t> rejected;
    };
    // The first two cases show that clusters depend on each other. A bright cluster at column 25
    // lies between 21 and 47, is accepted, and thereby rejects the darker one. Moved to column 8,
    // left of 9, it is rejected itself although it reaches column 25, and the darker cluster
    // stays.
    const std::vector<Case> cases = {
        {"bright accepted rejects darker significant",
         {{25, 35, true, 25}, {30, 25, true, 30}},
         {0, 255}},
        {"bright rejected left of 16 leaves darker",
         {{8, 35, true, 25}, {30, 25, true, 30}},
         {255, 0}},
        {"bright reaching no column of 40", {{15, 35, true, 20}}, {255}},
        {"bright right of 92", {{48, 35, true, 48}}, {255}},
        {"darker below the middle", {{30, 20, true, 30}}, {255}},
        {"darker left of 40", {{20, 25, true, 20}}, {255}},
        {"insignificant lower half, left of 40", {{20, 15, false, 20}}, {255}},
        {"insignificant lower half, right of 40", {{25, 15, false, 25}}, {0}},
        {"insignificant lowest quarter", {{25, 10, false, 25}}, {255}},
        {"insignificant upper half", {{5, 21, false, 5}}, {0}},
    };
    for (const Case& c : cases) {
        std::vector<std::int16_t> labels(W * H, 0);
        std::vector<ColourClusterStats> stats;
        for (std::size_t k = 0; k < c.clusters.size(); ++k) {
            const Cluster& cl = c.clusters[k];
            ColourClusterStats s;
            s.peakColumn = cl.column;
            s.peakRow = cl.row;
            s.significant = cl.significant ? 255 : 0;
            // The verdict is written over total, so it starts at 99, which is neither 0 nor 255; a
            // cluster that was skipped would be noticed.
            s.total = 99;
            stats.push_back(s);
            labels[cl.row * W + cl.column] = static_cast<std::int16_t>(k + 1);
            labels[cl.row * W + cl.greatestColumn] = static_cast<std::int16_t>(k + 1);
        }
        RegionRejectClusters(stats.data(), static_cast<std::int32_t>(stats.size()), labels.data(),
                             W, H, 0);
        for (std::size_t k = 0; k < stats.size(); ++k) {
            EXPECT_EQ(stats[k].total, c.rejected[k]) << c.name << " cluster " << k + 1;
        }
    }
}

// A w x h candidate mask with the given blocks of 255, and a red plane of one value.
struct Block {
    int x;
    int y;
    int w;
    int h;
};

// Blocks may overlap but must lie inside the plane: the index is not checked, and a column past
// the right edge would land in the next row.
std::vector<std::int16_t> Blocks(int w, int h, const std::vector<Block>& blocks) {
    std::vector<std::int16_t> mask(w * h, 0);
    for (const Block& b : blocks) {
        for (int y = b.y; y < b.y + b.h; ++y) {
            for (int x = b.x; x < b.x + b.w; ++x) mask[y * w + x] = 255;
        }
    }
    return mask;
}

TEST(RegionLabelHomogeneous, RegionsByInteriorPixels) {
    struct Case {
        const char* name;
        std::vector<Block> blocks;
        int rc;
        int regions;
    };
    // The two outermost rows and columns are cleared before regions are judged. A 5 x 5 block in
    // the corner is thus cut to 3 x 3 and vanishes, while a 6 x 6 one keeps 4 x 4 with four
    // interior pixels.
    const std::vector<Case> cases = {
        {"3 x 3: one interior pixel, vanishes", {{3, 3, 3, 3}}, 0, 0},
        {"2 x 8: no interior pixel", {{3, 3, 2, 8}}, 0, 0},
        {"4 x 4: four interior pixels", {{3, 3, 4, 4}}, 0, 1},
        {"two blocks", {{2, 2, 4, 4}, {8, 8, 4, 4}}, 0, 2},
        {"a block in the outer rows loses them", {{0, 0, 5, 5}}, 0, 0},
        {"a block in the outer rows keeps the rest", {{0, 0, 6, 6}}, 0, 1},
        {"nothing in the labelled area", {{0, 0, 14, 2}}, 256, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::int16_t> mask = Blocks(14, 14, c.blocks);
        const std::vector<std::int16_t> red(14 * 14, 300);
        // Starting at -1 shows that the count is written even when the call returns 256.
        std::int32_t regions = -1;
        EXPECT_EQ(RegionLabelHomogeneous(red.data(), mask.data(), 14, 14, &regions), c.rc)
            << c.name;
        EXPECT_EQ(regions, c.regions) << c.name;
        for (int i = 0; i < 14; ++i) {
            EXPECT_EQ(mask[i], 0) << c.name;
            EXPECT_EQ(mask[14 + i], 0) << c.name;
            EXPECT_EQ(mask[i * 14 + 1], 0) << c.name;
        }
    }
}

TEST(RegionLabelHomogeneous, RedStepSplitsARegionAtToleranceOne) {
    // The only diagonal contrast is the step itself (all g equal): deviation 0, tolerance 1.
    std::vector<std::int16_t> mask = Blocks(14, 9, {{2, 2, 10, 5}});
    std::vector<std::int16_t> red(14 * 9, 100);
    for (int y = 0; y < 9; ++y) {
        for (int x = 7; x < 14; ++x) red[y * 14 + x] = 500;
    }
    // The tolerance is measured first because labelling overwrites the mask with region numbers.
    // The step at column 7 cuts the 10 x 5 block into two 5 x 5 halves, each with interior pixels
    // of its own.
    EXPECT_EQ(RegionContrastTolerance(red.data(), mask.data(), 14, 9), 1);
    std::int32_t regions = 0;
    ASSERT_EQ(RegionLabelHomogeneous(red.data(), mask.data(), 14, 9, &regions), 0);
    EXPECT_EQ(regions, 2);
    EXPECT_EQ(mask[4 * 14 + 4], 1);
    EXPECT_EQ(mask[4 * 14 + 9], 2);
    // A step of one level is within the tolerance: one region.
    std::vector<std::int16_t> gentle = Blocks(14, 9, {{2, 2, 10, 5}});
    for (int y = 0; y < 9; ++y) {
        for (int x = 7; x < 14; ++x) red[y * 14 + x] = 101;
    }
    ASSERT_EQ(RegionLabelHomogeneous(red.data(), gentle.data(), 14, 9, &regions), 0);
    EXPECT_EQ(regions, 1);
}

// Without any contrast the tolerance is still 1, not 0.
TEST(RegionLabelHomogeneous, FlatPlaneHasToleranceOne) {
    const std::vector<std::int16_t> mask = Blocks(6, 6, {{0, 0, 6, 6}});
    const std::vector<std::int16_t> red(36, 42);
    EXPECT_EQ(RegionContrastTolerance(red.data(), mask.data(), 6, 6), 1);
}

TEST(RegionLabelHomogeneous, MoreThan128RegionsGive256) {
    for (const int columns : {16, 13}) {
        // 4 x 4 blocks one sample apart: 16 x 8 = 128 regions, 13 x 10 = 130.
        const int rows = columns == 16 ? 8 : 10;
        // The pitch of five leaves one empty column between blocks, and the margins keep them out
        // of the cleared outer rows. With 130 regions the count comes back as 0, not as 128 or
        // 130.
        const int w = columns * 5 + 4;
        const int h = rows * 5 + 4;
        std::vector<Block> blocks;
        for (int j = 0; j < rows; ++j) {
            for (int i = 0; i < columns; ++i) blocks.push_back({2 + 5 * i, 2 + 5 * j, 4, 4});
        }
        std::vector<std::int16_t> mask = Blocks(w, h, blocks);
        const std::vector<std::int16_t> red(w * h, 0);
        std::int32_t regions = -1;
        const int rc = RegionLabelHomogeneous(red.data(), mask.data(), w, h, &regions);
        EXPECT_EQ(rc, columns == 16 ? 0 : 256);
        EXPECT_EQ(regions, columns == 16 ? 128 : 0);
    }
}

// The centre passes because the AND over its neighbours still equals its own label, although three
// of them carry other labels. That one interior pixel keeps both samples of label 1; labels 3, 5
// and 7 have none and are erased.
TEST(RegionDropSmall, InteriorPixelIsTheAndOfItsNeighbours) {
    // Label 1 beside labels 1, 3, 5 and 7: 1 & 3 & 5 & 7 = 1, so it counts.
    std::vector<std::int16_t> labels = Plane({".....", "..5..", ".113.", "..7..", "....."});
    std::int32_t kept = 0;
    ASSERT_EQ(RegionDropSmall(labels.data(), 5, 5, 7, 0, &kept), 0);
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(labels, Plane({".....", ".....", ".11..", ".....", "....."}));
}

}  // namespace
}  // namespace qoro
