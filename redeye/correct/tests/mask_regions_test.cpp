/*
 * Exercises the mask toolkit's region functions on tiny masks drawn as text and compares the whole
 * result picture, so a stray pixel fails as clearly as a wrong count. Labelling turns foreground
 * into numbered regions, renumbering and statistics fill a box table indexed by region number, and
 * the filters then erase the regions they reject. Region 0 stands for background after labelling,
 * while the input to renumbering uses 255 for it. The allocation hooks are global state, so a
 * failure armed for one call has to be disarmed before code that must succeed.
 */
#include <gtest/gtest.h>

#include <memory>

#include "correct/eye_memory.h"
#include "correct/mask_toolkit.h"
#include "mask_test_support.h"

namespace irisweep {
namespace {

using test::Draw;
using test::Labels;
using test::Mask;
using test::Picture;
using Rows = std::vector<std::string>;

// Regions that start apart may join further down, so numbers are settled after merging. In the
// arms case, columns 0 and 4 meet only in row 2; both become 1 and the separate dot column becomes
// 2, leaving no gap in the numbering. The last column is cleared and not labelled: "..####" comes
// back as "..111." and a region lying wholly in that column does not count.
TEST(LabelRegions, NumbersEightConnectedRegionsInFirstMetOrder) {
    struct Case {
        const char* name;
        Rows in;
        std::int32_t count;
        Rows out;
    };
    const Case cases[] = {
        {"runs touching at a corner", {"##....", "..##.."}, 1, {"11....", "..11.."}},
        {"a one-column gap", {"##....", "...##."}, 2, {"11....", "...22."}},
        {"foreground only in the last column", {".....#", ".....#"}, 0, {"......", "......"}},
        {"a wide run under a narrow one", {"...##...", ".######."}, 1, {"...11...", ".111111."}},
        {"arms met apart, joined below",
         {"#...#...", "#...#.#.", "#####.#."},
         2,
         {"1...1...", "1...1.2.", "11111.2."}},
        {"the right-most column is cleared", {"..####", "#....#"}, 2, {"..111.", "2....."}},
    };
    for (const auto& c : cases) {
        Mask m = Draw(c.in);
        // No case expects -5, so even the case with zero regions proves that the count was
        // written.
        std::int32_t count = -5;
        EXPECT_EQ(LabelRegions(m.get(), m.width, m.height, &count), 0) << c.name;
        EXPECT_EQ(count, c.count) << c.name;
        EXPECT_EQ(Labels(m), c.out) << c.name;
    }
}

// Labels live in bytes and stop at 254. One region more must be refused with -1, with the count
// still reported and the mask still holding its original ones, so a caller can tell an overfull
// mask from a labelled one.
TEST(LabelRegions, RefusesTwoHundredFiftyFiveRegionsWithoutPainting) {
    for (int dots : {254, 255}) {
        // Dots sit on even columns so that none touch. The two spare columns keep the last dot, at
        // 506 of 510 for 254 dots, out of the last column, which labelling clears.
        Mask m = test::Blank(2 * dots + 2, 1);
        for (int i = 0; i < dots; ++i) m.at(2 * i, 0) = 1;
        std::int32_t count = 0;
        const std::int32_t result = LabelRegions(m.get(), m.width, m.height, &count);
        if (dots == 254) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(count, 254);
            EXPECT_EQ(m.at(2 * 253, 0), 254);
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(count, 255);
            for (int i = 0; i < dots; ++i) ASSERT_EQ(m.at(2 * i, 0), 1) << i;
        }
    }
}

// Each turn moves the failure one allocation further until the call gets through, so every exit
// path is visited without the test knowing how many allocations there are. A failure must return
// 3, leave the mask as drawn and bring the live count back to its starting value.
TEST(LabelRegions, ReleasesEverythingWhenAnAllocationFails) {
    const long live = EyeLiveAllocations();
    for (int failAt = 1;; ++failAt) {
        Mask m = Draw({"##..#.", "#...#."});
        std::int32_t count = 0;
        EyeFailAllocationAfter(failAt);
        const std::int32_t result = LabelRegions(m.get(), m.width, m.height, &count);
        // Disarmed at once, so that the failure cannot reach an allocation outside the call under
        // test.
        EyeFailAllocationAfter(0);
        EXPECT_EQ(EyeLiveAllocations(), live) << failAt;
        if (result == 0) {
            EXPECT_EQ(count, 2);
            EXPECT_GT(failAt, 1);
            break;
        }
        EXPECT_EQ(result, 3) << failAt;
        EXPECT_EQ(Picture(m), (Rows{"##..#.", "#...#."})) << failAt;
    }
}

TEST(RunArrays, AllocatesFiveZeroFilledArraysAndFreesThemAll) {
    const long live = EyeLiveAllocations();
    RunArrays runs{};
    ASSERT_EQ(AllocRunArrays(&runs, 3, 4), 0);
    // Index 2 is the last of three runs and index 3 the last of four row entries. The values are
    // joined with OR, so the result is zero only if all five are zero.
    EXPECT_EQ(runs.start[2] | runs.end[2] | runs.row[2] | runs.number[2] | runs.rowStart[3], 0);
    FreeRunArrays(&runs);
    EXPECT_EQ(runs.rowStart, nullptr);
    EyeFailAllocationAfter(3);
    EXPECT_EQ(AllocRunArrays(&runs, 3, 4), -1);
    // Freeing after a failed allocation has to work on a partly filled set; the live count below
    // shows that the arrays obtained before the failure are released exactly once.
    FreeRunArrays(&runs);
    EXPECT_EQ(EyeLiveAllocations(), live);
}

// Sparse labels 0, 3 and 7 become 1, 2 and 3, and background 255 becomes 0. This shift is needed
// because 0 is a real region in the input but means empty in the output.
TEST(RenumberRegions, CompactsTheCleanersRegionsWithTheirBoxes) {
    // 255 is background; regions 0, 3 and 7.
    const std::uint8_t labels[12] = {255, 0, 0, 255, 255, 255, 255, 3, 7, 255, 255, 3};
    std::uint8_t out[12];
    RegionBoxTable table{};
    ASSERT_EQ(RenumberRegions(labels, 4, 3, &table, out), 0);
    EXPECT_EQ(Labels(out, 4, 3), (Rows{".11.", "...2", "3..2"}));
    // Entry 0 holds no box, since 0 is background; its minX and maxX both carry the number of
    // regions.
    EXPECT_EQ(table.entry[0].minX, 3);
    EXPECT_EQ(table.entry[0].maxX, 3);
    // The order is minX, maxX, minY, maxY, count, with inclusive bounds. Region 2 covers column 3
    // in rows 1 and 2, hence {3, 3, 1, 2, 2}.
    const RegionBox expected[4] = {{}, {1, 2, 0, 0, 2}, {3, 3, 1, 2, 2}, {0, 0, 2, 2, 1}};
    for (int v = 1; v <= 3; ++v) {
        const RegionBox& b = table.entry[v];
        EXPECT_EQ(b.minX, expected[v].minX) << v;
        EXPECT_EQ(b.maxX, expected[v].maxX) << v;
        EXPECT_EQ(b.minY, expected[v].minY) << v;
        EXPECT_EQ(b.maxY, expected[v].maxY) << v;
        EXPECT_EQ(b.count, expected[v].count) << v;
    }
    // Entries beyond the last region keep their starting bounds, minimum 10000 and maximum -10000,
    // so that a first pixel would replace both. Check the count before using such a box.
    EXPECT_EQ(table.entry[4].minX, 10000);
    EXPECT_EQ(table.entry[4].maxY, -10000);
    EXPECT_EQ(table.entry[4].count, 0);
}

TEST(RenumberRegions, WithoutRegionsGivesAnEmptyImageAndEntryZeroZero) {
    const std::uint8_t labels[6] = {255, 255, 255, 255, 255, 255};
    // The nines show that background pixels are actually written as 0 and not merely left alone.
    std::uint8_t out[6] = {9, 9, 9, 9, 9, 9};
    RegionBoxTable table{};
    EXPECT_EQ(RenumberRegions(labels, 3, 2, &table, out), 0);
    EXPECT_EQ(Picture(out, 3, 2), (Rows{"...", "..."}));
    EXPECT_EQ(table.entry[0].minX, 0);
    EXPECT_EQ(table.entry[0].maxX, 0);
    EyeFailAllocationAfter(1);
    EXPECT_EQ(RenumberRegions(labels, 3, 2, &table, out), 1);
}

TEST(GetRegionStats, CountsOnlyTheWindowAndMarksAnEmptyOne) {
    Mask m = Draw({"1.2.", "1.22", "3..."});
    RegionBoxTable table{};
    // The window is minX, maxX, minY, maxY, all inclusive. Columns 1 to 3 of rows 0 and 1 hold
    // three pixels of region 2 and none of region 1, whose pixels are in column 0.
    const std::int32_t window[4] = {1, 3, 0, 1};
    EXPECT_EQ(GetRegionStats(m.get(), m.width, m.height, window, &table), 0);
    // Here entry 0 carries label numbers found in the window, not a region count as after
    // renumbering: 2 is the sole label seen, so both fields are 2.
    EXPECT_EQ(table.entry[0].minX, 2);
    EXPECT_EQ(table.entry[0].maxX, 2);
    EXPECT_EQ(table.entry[2].count, 3);
    EXPECT_EQ(table.entry[2].minX, 2);
    EXPECT_EQ(table.entry[2].maxX, 3);
    EXPECT_EQ(table.entry[1].count, 0);
    // Column 1 is background in all three rows. An empty window is recognised by minX 10000 and
    // maxX 0 in entry 0.
    const std::int32_t empty[4] = {1, 1, 0, 2};
    GetRegionStats(m.get(), m.width, m.height, empty, &table);
    EXPECT_EQ(table.entry[0].minX, 10000);
    EXPECT_EQ(table.entry[0].maxX, 0);
}

TEST(GetRegionStats, LeavesOutPixelsBeyondTheLastRegionNumber) {
    // Entries run 0..254: a pixel of 255 has none and must not be written past the table.
    const std::uint8_t labels[4] = {255, 0, 255, 0};
    auto table = std::make_unique<RegionBoxTable>();
    const std::int32_t window[4] = {0, 1, 0, 1};
    EXPECT_EQ(GetRegionStats(labels, 2, 2, window, table.get()), 0);
    // The skipped 255 pixels do not reach entry 0 either, so this window reads as empty.
    EXPECT_EQ(table->entry[0].minX, 10000);
    EXPECT_EQ(table->entry[0].maxX, 0);
}

// The survivor is rewritten as 1 whatever its number was. Regions above n are not candidates and
// are erased too: with n = 2, region 3 loses despite its three pixels, and regions 1 and 2 tie at
// two, so 1 stays.
TEST(RegionFilters, KeepLargestTakesTheFirstOfEqualRegions) {
    struct Case {
        const char* name;
        Rows in;
        std::int32_t n;
        Rows out;
    };
    const Case cases[] = {
        {"largest", {"1122.333"}, 3, {".....###"}},
        {"tie", {"11.22..."}, 2, {"##......"}},
        {"only regions up to n", {"1122.333"}, 2, {"##......"}},
        {"none", {"........"}, 0, {"........"}},
    };
    // Handed over uninitialised and reused between cases, so the filter must not rely on its
    // previous contents.
    std::int32_t histogram[kRegionEntries];
    for (const auto& c : cases) {
        Mask m = Draw(c.in);
        KeepLargestRegion(m.get(), m.width, m.height, c.n, histogram);
        EXPECT_EQ(Picture(m), c.out) << c.name;
    }
}

// The centre of the 9 x 9 mask is (4, 4). Regions 2 and 3 both lie one pixel from it, and region 2
// wins. Unlike the largest-region filter, this one leaves the survivor's number unchanged.
TEST(RegionFilters, KeepCentralPrefersTheLowerNumberOnATie) {
    Mask m = Draw({".........", ".1.......", ".........", "....2....", ".........", "....3....",
                   ".........", ".........", "........."});
    std::int32_t n = 3;
    RegionTable table{};
    KeepCentralRegion(m.get(), m.width, m.height, &n, &table);
    EXPECT_EQ(m.at(4, 3), 2);
    EXPECT_EQ(m.at(1, 1), 0);
    EXPECT_EQ(m.at(4, 5), 0);
    EXPECT_EQ(table.column[4][1], 4);  // trunc(sqrt(18) + 0.5)
    EXPECT_EQ(table.column[4][3], 1);
    EXPECT_EQ(table.column[0][2], 1);

    Mask empty = test::Blank(5, 5);
    n = 0;
    KeepCentralRegion(empty.get(), 5, 5, &n, &table);
    EXPECT_EQ(Picture(empty), (Rows{".....", ".....", ".....", ".....", "....."}));
}

// The centroid decides, not contact with the edge. Region 4 touches the bottom row but its
// centroid lies between rows 4 and 5, so it stays, while regions 1 and 3 have theirs in the
// outermost columns. Survivors keep their numbers, so gaps may remain.
TEST(RegionFilters, RemoveBorderRegionsByTheirCentroids) {
    Mask m = Draw({"......", "......", "1.2...", ".....3", "...4..", "...4.."});
    std::int32_t n = 4;
    RegionTable table{};
    RemoveBorderRegions(m.get(), m.width, m.height, 1, 1, &n, &table);
    EXPECT_EQ(Picture(m), (Rows{"......", "......", "..2...", "......", "...4..", "...4.."}));
}

// The limit is a length ratio in thousandths, and reaching it is enough for rejection: 20 x 10
// gives 2000 and goes, 19 x 10 stays. From 5,000 pixels on, a bar is kept in spite of its length.
// The ring fails on fill instead, with 36 pixels in a box of 100.
TEST(RegionFilters, FilterRegionShapesAtLimitTwoThousand) {
    struct Case {
        const char* name;
        int w, h;  // a filled w x h bar at (2, 2), unless ring
        bool ring;
        bool kept;
    };
    const Case cases[] = {
        {"10 x 10 square", 10, 10, false, true},
        {"19 x 10 bar, just under twice as long", 19, 10, false, true},
        {"20 x 10 bar, twice as long", 20, 10, false, false},
        {"30 x 10 bar", 30, 10, false, false},
        {"thin ring", 10, 10, true, false},
        {"249 x 20 bar of 4,980 pixels", 249, 20, false, false},
        {"250 x 20 bar of 5,000 pixels", 250, 20, false, true},
    };
    for (const auto& c : cases) {
        Mask m = test::Blank(c.w + 4, c.h + 4);
        test::Fill(m, 2, 2, c.w, c.h);
        if (c.ring) test::Fill(m, 3, 3, c.w - 2, c.h - 2, 0);
        std::int32_t n = 1, found = 0;
        RegionTable table{};
        FilterRegionShapes(m.get(), m.width, m.height, &n, 2000, &found, &table);
        EXPECT_EQ(found, c.kept ? 1 : 0) << c.name;
        EXPECT_EQ(m.at(2, 2), c.kept ? 1 : 0) << c.name;
    }
}

// The diagonal pair covers 2 of the 4 pixels in its box, exactly half, and is rejected; 3 of 4
// passes.
TEST(RegionFilters, FilterRegionShapesFillIsStrictlyMoreThanHalf) {
    struct Case {
        const char* name;
        Rows in;
        bool kept;
    };
    const Case cases[] = {
        {"diagonal pair, half filled", {"....", ".#..", "..#.", "...."}, false},
        {"three of four", {"....", ".##.", "..#.", "...."}, true},
        {"only on the border", {"##..", "....", "....", "...."}, false},
    };
    for (const auto& c : cases) {
        Mask m = Draw(c.in);
        std::int32_t n = 1, found = 0;
        RegionTable table{};
        FilterRegionShapes(m.get(), m.width, m.height, &n, 2000, &found, &table);
        EXPECT_EQ(found, c.kept ? 1 : 0) << c.name;
    }
}

TEST(RegionFilters, SelectLevelMarksOneValue) {
    Mask m = Draw({"1.2", "22."});
    // Left uninitialised, so the comparison also proves that non-matching pixels are written as 0.
    std::uint8_t out[6];
    SelectLevel(m.get(), 3, 2, 2, out);
    EXPECT_EQ(Picture(out, 3, 2), (Rows{"..#", "##."}));
}

}  // namespace
}  // namespace irisweep
