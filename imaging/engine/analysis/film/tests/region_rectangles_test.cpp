/*
 * Checks how labelled regions become rectangles, from building the list through shape checks,
 * erosion boxes, fill filter and merge to the final index plane and map. The planes are tiny and
 * drawn with Fill, so expected edges can be worked out by hand. The tests share one list layout:
 * entries are used from index 1, edges are inclusive, and first() is the index where decomposed
 * rectangles start, so whole-region ones sit before it. The filter, merge and refine tests mostly
 * write that layout by hand instead of building it.
 */
#include "film/region_rectangles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "film/tests/film_planes.h"

namespace qoro {
namespace {

// A w x h plane with a filled rectangle of the given label.
void Fill(std::vector<std::int16_t>& plane, int w, int x, int y, int rw, int rh,
          std::int16_t value) {
    // Nothing is clipped, so the rectangle must lie inside the plane. Later calls overwrite
    // earlier ones, and a value of 0 cuts a hole.
    for (int j = y; j < y + rh; ++j) {
        for (int i = x; i < x + rw; ++i) plane[j * w + i] = value;
    }
}

TEST(RegionBuildRectangles, SquareIsOneWholeRegionRectangleTwoToOneIsDecomposed) {
    struct Case {
        int rw;
        int rh;
        int first;
    };
    // By the measure ring² / area, 6 x 6 gives 24² / 36 = 16 and 12 x 6 gives 36² / 72 = 18. Both
    // yield a single rectangle, so only first() tells them apart: 2 puts entry 1 before the
    // decomposed part, 1 puts it inside.
    for (const Case c : {Case{6, 6, 2}, Case{12, 6, 1}}) {
        const int w = 20;
        const int h = 12;
        std::vector<std::int16_t> labels(w * h, 0);
        Fill(labels, w, 3, 3, c.rw, c.rh, 1);
        RegionRectList list{};
        ASSERT_EQ(RegionBuildRectangles(labels.data(), w, h, 1, &list), 0) << c.rw;
        EXPECT_EQ(list.count(), 1) << c.rw;
        EXPECT_EQ(list.first(), c.first) << c.rw;
        const RegionRect& r = list.entries[1];
        EXPECT_EQ(r.left, 3);
        EXPECT_EQ(r.right, 3 + c.rw - 1);
        EXPECT_EQ(r.top, 3);
        EXPECT_EQ(r.bottom, 3 + c.rh - 1);
        EXPECT_EQ(r.label, 1);
    }
}

TEST(RegionBuildRectangles, NoRegionWritesTheEmptyHeader) {
    std::vector<std::int16_t> labels(8 * 8, 0);
    RegionRectList list{};
    ASSERT_EQ(RegionBuildRectangles(labels.data(), 8, 8, 0, &list), 0);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.first(), 1);
    // The 9s show that refining writes the whole map even when the list is empty.
    std::vector<std::uint8_t> map(8 * 8, 9);
    ASSERT_EQ(RegionRefineRectangles(labels.data(), 8, 8, &list, map.data(), 8, 1), 0);
    EXPECT_EQ(map, std::vector<std::uint8_t>(64, 0));
}

TEST(RegionBuildRectangles, WholeRegionRectanglesComeFirst) {
    // Region 1 elongated (decomposed), region 2 square (whole).
    const int w = 30;
    const int h = 14;
    std::vector<std::int16_t> labels(w * h, 0);
    Fill(labels, w, 2, 2, 12, 6, 1);
    Fill(labels, w, 18, 3, 7, 7, 2);
    RegionRectList list{};
    ASSERT_EQ(RegionBuildRectangles(labels.data(), w, h, 2, &list), 0);
    EXPECT_EQ(list.count(), 2);
    // The decomposed part starts at entry 2, so region 2 moves ahead of region 1 despite its
    // higher label.
    EXPECT_EQ(list.first(), 2);
    EXPECT_EQ(list.entries[1].label, 2);
    EXPECT_EQ(list.entries[2].label, 1);
}

TEST(RegionShapeCheck, CompactHolesAreFilledElongatedOnesCut) {
    // A 20 x 7 region (not compact: 54² / 140 = 20) with a hole three rows tall.
    struct Case {
        int holeWidth;
        bool filled;
    };
    // The holes by ring² / area: 3 x 3 gives 12² / 9 = 16, 5 x 3 gives 16² / 15 = 17, 7 x 3 gives
    // 20² / 21 = 19. Only the last stays open.
    for (const Case c : {Case{3, true}, Case{5, true}, Case{7, false}}) {
        const int cw = 24;
        const int ch = 11;
        std::vector<std::int16_t> crop(cw * ch, 0);
        Fill(crop, cw, 2, 2, 20, 7, 255);
        Fill(crop, cw, 8, 4, c.holeWidth, 3, 0);
        // Starts at the opposite of the expected answer, so an output left unwritten fails the
        // test.
        bool compact = true;
        ASSERT_EQ(RegionShapeCheck(crop.data(), cw, ch, &compact), 0);
        EXPECT_FALSE(compact);
        std::vector<std::int16_t> expected(cw * ch, 0);
        Fill(expected, cw, 2, 2, 20, 7, 255);
        if (!c.filled) Fill(expected, cw, 8, 4, c.holeWidth, 3, 0);
        EXPECT_EQ(crop, expected) << c.holeWidth;
    }
}

TEST(RegionShapeCheck, SquareRingIsCompact) {
    // s x s: ring 4s, area s², ring² / area = 16.
    const int cw = 10;
    std::vector<std::int16_t> crop(cw * cw, 0);
    Fill(crop, cw, 2, 2, 6, 6, 255);
    bool compact = false;
    ASSERT_EQ(RegionShapeCheck(crop.data(), cw, cw, &compact), 0);
    EXPECT_TRUE(compact);
}

TEST(RegionErosionBoxes, BoxShapeRuleAndClearing) {
    struct Case {
        int bw;
        int bh;
        int appended;
    };
    // 2 x 1: perimeter 6, 36 / 2 = 18, appended; 3 x 1: 64 / 3 = 21, not, but cleared.
    for (const Case c : {Case{2, 1, 1}, Case{3, 1, 0}}) {
        const int cw = 8;
        const int ch = 5;
        std::vector<std::int16_t> m(cw * ch, 0);
        Fill(m, cw, 2, 2, c.bw, c.bh, 255);
        RegionRectList list{};
        // next is the free slot and starts at 1, so next - 1 is the number of boxes appended.
        std::int32_t next = 1;
        ASSERT_EQ(RegionErosionBoxes(m.data(), cw, ch, &list, &next), 0);
        EXPECT_EQ(next - 1, c.appended) << c.bw;
        EXPECT_EQ(m, std::vector<std::int16_t>(cw * ch, 0)) << c.bw;
        if (c.appended) {
            EXPECT_EQ(list.entries[1].left, 2);
            EXPECT_EQ(list.entries[1].right, 3);
            EXPECT_EQ(list.entries[1].top, 2);
            EXPECT_EQ(list.entries[1].bottom, 2);
        }
    }
}

TEST(RegionErosionBoxes, FullListGives256) {
    const int cw = 8;
    std::vector<std::int16_t> m(cw * 5, 0);
    Fill(m, cw, 2, 2, 2, 1, 255);
    RegionRectList list{};
    // No slot is left. The box has to be one that qualifies, as 2 x 1 does in the test above, for
    // the call to need a slot.
    std::int32_t next = RegionRectList::kEntries;
    EXPECT_EQ(RegionErosionBoxes(m.data(), cw, 5, &list, &next), 256);
}

TEST(RectFillFilter, TwentySamplesAreDroppedEvenWhenFull) {
    const int w = 30;
    const int h = 12;
    std::vector<std::int16_t> labels(w * h, 0);
    Fill(labels, w, 1, 1, 5, 4, 1);   // 20 samples
    Fill(labels, w, 10, 1, 7, 3, 2);  // 21 samples
    Fill(labels, w, 20, 1, 7, 3, 3);  // 21 samples in a box of 7 x 7: 42 %
    RegionRectList list{};
    list.count() = 4;
    list.first() = 2;
    // Label 9 does not occur in the plane, so this box has no matching samples and survives only
    // because it lies before first().
    list.entries[1] = {0, 0, 0, 0, 9};  // whole region: never filtered
    list.entries[2] = {1, 5, 1, 4, 1};
    list.entries[3] = {10, 16, 1, 3, 2};
    list.entries[4] = {20, 26, 1, 7, 3};
    RectFillFilter(labels.data(), w, h, &list);
    // Entries 2 (20 samples) and 4 (21 of 49) go; entry 3 moves down to slot 2, leaving no gap.
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(list.entries[1].label, 9);
    EXPECT_EQ(list.entries[2].label, 2);
}

TEST(RectMergeSameRegion, MergesByCentresOnly) {
    RegionRectList list{};
    list.count() = 4;
    list.first() = 1;
    list.entries[1] = {0, 10, 0, 10, 1};
    list.entries[2] = {4, 6, 4, 6, 1};    // centre inside the first: merged
    list.entries[3] = {8, 20, 8, 20, 1};  // overlaps, centres outside each other: separate
    list.entries[4] = {2, 3, 2, 3, 2};    // other region: separate
    RectMergeSameRegion(&list);
    ASSERT_EQ(list.count(), 3);
    EXPECT_EQ(list.entries[1].right, 10);
    EXPECT_EQ(list.entries[2].left, 8);
    EXPECT_EQ(list.entries[3].label, 2);
}

TEST(RegionRefineRectangles, FactorScalesRectanglesAndFillsTheMap) {
    const int w = 6;
    const int h = 6;
    std::vector<std::int16_t> labels(w * h, 0);
    Fill(labels, w, 1, 4, 2, 1, 1);
    RegionRectList list{};
    list.count() = 1;
    list.first() = 2;
    list.entries[1] = {1, 2, 4, 4, 1};
    const int stride = 20;
    std::vector<std::uint8_t> map(stride * 18, 9);
    ASSERT_EQ(RegionRefineRectangles(labels.data(), w, h, &list, map.data(), stride, 3), 0);
    const RegionRect& r = list.entries[1];
    // Inclusive edges scale as left * 3 and (right + 1) * 3 - 1: columns 1..2 become 3..8 and row
    // 4 becomes 12..14.
    EXPECT_EQ(r.left, 3);
    EXPECT_EQ(r.right, 8);
    EXPECT_EQ(r.top, 12);
    EXPECT_EQ(r.bottom, 14);
    EXPECT_EQ(r.label, 1);
    for (int y = 0; y < 18; ++y) {
        for (int x = 0; x < stride; ++x) {
            // Columns 18 and 19 are stride padding and must keep their 9.
            const int expected = x >= 18 ? 9 : (x >= 3 && x <= 8 && y >= 12 && y <= 14) ? 1 : 0;
            EXPECT_EQ(map[y * stride + x], expected) << x << "," << y;
        }
    }
}

TEST(RegionRefineRectangles, LaterRectangleWinsInTheIndexPlane) {
    const int w = 12;
    const int h = 8;
    std::vector<std::int16_t> labels(w * h, 0);
    Fill(labels, w, 2, 2, 8, 4, 1);
    RegionRectList list{};
    list.count() = 2;
    list.first() = 3;
    list.entries[1] = {2, 6, 2, 5, 1};
    list.entries[2] = {5, 9, 2, 5, 1};
    std::vector<std::uint8_t> map(w * h, 0);
    ASSERT_EQ(RegionRefineRectangles(labels.data(), w, h, &list, map.data(), w, 1), 0);
    // After the call the plane holds rectangle indices, not region labels: columns 5 and 6 lie in
    // both boxes and take 2.
    EXPECT_EQ(labels[3 * w + 4], 1);
    EXPECT_EQ(labels[3 * w + 5], 2);
    EXPECT_EQ(labels[3 * w + 6], 2);
    EXPECT_EQ(map[3 * w + 6], 2);
}

}  // namespace
}  // namespace qoro
