/*
 * Checks how face rectangles are marked in a region map, together with the density rendering of a
 * frame and the table that rendering reads. The table is pinned first, since the rendering cases
 * take their expected bytes from it. The marking tests then follow each rectangle into two places,
 * the numbered map and the region table, which differ where faces overlap.
 */
#include "film/face_marks.h"

#include <gtest/gtest.h>

#include <vector>

#include "film/film_tables.h"
#include "kernel/ops/kernel_memory.h"

namespace qoro {
namespace {

TEST(FilmPositiveTable, TellingRowsAreWhereTheirValuesFirstAppear) {
    const std::vector<std::pair<int, int>> rows = {
        {0, 255},   {10, 250},  {30, 240}, {65, 224}, {121, 200}, {231, 160},
        {340, 128}, {456, 100}, {658, 64}, {937, 32}, {1024, 25}, {1162, 16},
        {1279, 10}, {1467, 4},  {1598, 2}, {1711, 1}, {1956, 0}};
    for (const auto& [level, value] : rows) {
        EXPECT_EQ(kFilmPositiveTable[level], value) << level;
        // The level before must hold a larger value, which proves that this row is the first with
        // its value and not just one inside a run of equal entries.
        if (level > 0) {
            EXPECT_GT(kFilmPositiveTable[level - 1], value) << level;
        }
    }
    // The table never rises, so the 0 first met at level 1956 holds up to 4095.
    for (int level = 1; level < 4096; ++level) {
        EXPECT_LE(kFilmPositiveTable[level], kFilmPositiveTable[level - 1]) << level;
    }
    EXPECT_EQ(kFilmPositiveTable[4095], 0);
}

TEST(ToneDensityImage, DensityAboveTheReferenceAgainstTheHighlightLevel) {
    const std::int32_t reference[3] = {400, 500, 600};
    struct Case {
        std::uint16_t v[3];
        double x;
        std::uint8_t out[3];
    };
    // The excess over the reference counts 10 / 6 and is taken from x: 60 above gives 100, and 300
    // - 100 = 200. Red at 4095 is 3695 above, about 6158, so the index goes below 0 and is held at
    // entry 0, which is 255. An x of 9000 is held at the last entry, 0. In the final case level 10
    // is the first with value 250, so entry 8 is larger and the small excess stays visible.
    const std::vector<Case> cases = {
        // At or below the reference: table[trunc(x)].
        {{400, 0, 600},
         500.7,
         {kFilmPositiveTable[500], kFilmPositiveTable[500], kFilmPositiveTable[500]}},
        {{0, 0, 0}, 1956.0, {0, 0, 0}},
        // 60 above: d = 100; e = x - d, limited to the table.
        {{460, 560, 660},
         300.0,
         {kFilmPositiveTable[200], kFilmPositiveTable[200], kFilmPositiveTable[200]}},
        {{4095, 500, 600}, 100.0, {255, kFilmPositiveTable[100], kFilmPositiveTable[100]}},
        {{400, 500, 600}, 9000.0, {0, 0, 0}},
        // d = 1 x 10 / 6 = 1.67: e = 10 - 1.67 = 8.33 -> 8.
        {{401, 500, 600},
         10.0,
         {kFilmPositiveTable[8], kFilmPositiveTable[10], kFilmPositiveTable[10]}},
    };
    for (const Case& c : cases) {
        std::uint16_t pixel[3] = {c.v[0], c.v[1], c.v[2]};
        std::uint8_t out[3] = {7, 7, 7};
        ASSERT_EQ(ToneDensityImage(ImageRgb16{pixel, 1, 1}, out, reference, c.x), 0);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(out[k], c.out[k]) << c.x << " channel " << k;
    }
}

TEST(ToneDensityImage, FailedWorkArrayWritesNothing) {
    const std::int32_t reference[3] = {0, 0, 0};
    std::uint16_t pixel[3] = {0, 0, 0};
    std::uint8_t out[3] = {7, 7, 7};
    // Makes the first allocation fail. The result is checked with EXPECT and not ASSERT, so the
    // test always goes on to switch the failure off again for the tests after it.
    KernelFailAllocationAfter(1);
    EXPECT_EQ(ToneDensityImage(ImageRgb16{pixel, 1, 1}, out, reference, 0.0), 17);
    KernelFailAllocationAfter(0);
    // A successful call would have stored entry 0, which is 255, for this pixel.
    EXPECT_EQ(out[0], 7);
}

// The rectangles are copied without a check on their number, so a caller must stay within the
// list's fixed room.
FaceRectList Faces(const std::vector<FaceRect>& rects) {
    FaceRectList list{};
    for (std::size_t i = 0; i < rects.size(); ++i) list.entry[i] = rects[i];
    list.count = static_cast<std::int32_t>(rects.size());
    return list;
}

TEST(ToneMarkFaceRegions, RectanglesCutAndShiftedIntoTheMap) {
    struct Case {
        const char* name;
        std::int16_t mapWidth;
        FaceRect face;
        std::int16_t box[4];
    };
    // A face is centre x, centre y, width, height and score; a box is left, top, right and bottom,
    // ends included. Centre 10 with width 6 gives 10 - 3 = 7 to 7 + 6 - 1 = 12. A map 24 wide over
    // a 20 wide image adds (24 - 20) / 2 = 2. The left edge is limited before the width is added:
    // centre 1 gives -2, then 0, and the right edge is 5, not 3. A face wholly outside therefore
    // still marks pixels at the border.
    const std::vector<Case> cases = {
        {"own box", 20, {10, 8, 6, 6, 77}, {7, 5, 12, 10}},
        {"map 4 wider: shifted by 2", 24, {10, 8, 6, 6, 77}, {9, 5, 14, 10}},
        {"cut at the right and bottom", 20, {18, 14, 6, 6, 1}, {15, 11, 19, 15}},
        {"cut at the left and top", 20, {1, 1, 6, 6, 1}, {0, 0, 5, 5}},
        {"wholly outside: the last column", 20, {40, 8, 4, 4, 1}, {19, 6, 19, 9}},
        {"wholly outside to the left", 20, {-20, 8, 4, 4, 1}, {0, 6, 3, 9}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> map(c.mapWidth * 16, 0);
        std::vector<std::uint8_t> faceMap(map.size(), 9);
        FilmToneResult result{};
        // Both this count and the list's own count are set to the number of faces before the call.
        result.regionCount = 1;
        result.faceMap = faceMap.data();
        ToneMarkFaceRegions(ImagePlane8{map.data(), c.mapWidth, 16}, 20, 16, Faces({c.face}),
                            &result);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(result.regions[0][k], c.box[k]) << c.name << " " << k;
        EXPECT_EQ(result.regions[0][4], static_cast<std::int16_t>(c.face.score)) << c.name;
        EXPECT_EQ(result.regions[0][5], 1) << c.name;
        int marked = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < c.mapWidth; ++x) {
                const bool inside =
                    x >= c.box[0] && x <= c.box[2] && y >= c.box[1] && y <= c.box[3];
                EXPECT_EQ(map[y * c.mapWidth + x], inside ? 1 : 0) << c.name;
                marked += inside;
            }
        }
        EXPECT_GT(marked, 0) << c.name;
        // The copy started at 9 throughout, so equality shows that unmarked pixels are copied as
        // well.
        EXPECT_EQ(faceMap, map) << c.name;
        EXPECT_EQ(result.faceMapWidth, c.mapWidth) << c.name;
        EXPECT_EQ(result.faceMapHeight, 16) << c.name;
    }
}

TEST(ToneMarkFaceRegions, OverlapTakesTheLaterNumberTableKeepsBoth) {
    std::vector<std::uint8_t> map(20 * 16, 0);
    FilmToneResult result{};
    result.regionCount = 2;
    // The boxes are 3..8 and 6..11 on both axes and share 6..8. There the map shows only number 2,
    // while row 0 of the table still ends at 8, so the map alone does not give the first face's
    // full extent.
    ToneMarkFaceRegions(ImagePlane8{map.data(), 20, 16}, 20, 16,
                        Faces({{6, 6, 6, 6, 50}, {9, 9, 6, 6, 60}}), &result);
    EXPECT_EQ(map[4 * 20 + 4], 1);
    EXPECT_EQ(map[7 * 20 + 7], 2);  // in both
    EXPECT_EQ(map[11 * 20 + 11], 2);
    EXPECT_EQ(result.regions[0][2], 8);
    EXPECT_EQ(result.regions[1][0], 6);
    EXPECT_EQ(result.regions[1][5], 2);
}

}  // namespace
}  // namespace qoro
