/*
 * Checks the search for gray regions in a film frame, first through its helpers and then as a
 * whole on a small synthetic scene. The scene is painted before the search runs, and the search
 * answers through a return code, a region table, a count and the map it is handed. The map starts
 * at 7 and the failure cases start the count at 5, so a written 0 can be told from a value left
 * alone.
 */
#include "film/colour_regions.h"

#include <gtest/gtest.h>

#include <vector>

namespace qoro {
namespace {

TEST(ToneReductionFactor, ShorterSideUpTo55IsNotReduced) {
    // The pairs fit m / 56 + 1 in whole numbers: 55 gives 1, 56 gives 2, and 998 / 56 = 17 gives
    // 18.
    const std::vector<std::pair<int, int>> cases = {{10, 1},  {55, 1},  {56, 2},  {111, 2},
                                                    {112, 3}, {167, 3}, {168, 4}, {998, 18}};
    for (const auto& [m, c] : cases) EXPECT_EQ(ToneReductionFactor(m), c) << m;
}

TEST(ToneCompressLevels, EndsOfTheScale) {
    // The neighbours 133/134 and 1441/1442 pin where the output leaves 0 and where it reaches its
    // ceiling of 1023.
    const std::vector<std::pair<int, int>> cases = {{0, 0},       {133, 0},     {134, 1},
                                                    {1441, 1022}, {1442, 1023}, {4095, 1023}};
    for (const auto& [v, out] : cases) EXPECT_EQ(ToneCompressLevels(v), out) << v;
}

TEST(ToneMedian3x3, InteriorFromAnUnchangedCopyBorderKept) {
    // At column 1, row 1 the window holds five 9s and four 1s, so the middle value is 9. One row
    // lower it holds four 1s, three 5s and two 9s, and the fifth in order is 5. The outer 1s of
    // the third row stay because border pixels have no full window.
    std::vector<std::int16_t> p = {9, 9, 9, 9,  //
                                   9, 1, 9, 9,  //
                                   1, 1, 1, 1,  //
                                   5, 5, 5, 5};
    ASSERT_EQ(ToneMedian3x3(p.data(), 4, 4), 0);
    EXPECT_EQ(p, (std::vector<std::int16_t>{9, 9, 9, 9,  //
                                            9, 9, 9, 9,  //
                                            1, 5, 5, 1,  //
                                            5, 5, 5, 5}));
}

TEST(ToneStoreRegions, AtMost100WithScore10) {
    RegionRectList list{};
    // One more than the table's 100 rows; without the limit the call would write past the end of
    // regions.
    list.count() = 101;
    list.first() = 1;
    // More rectangles than the list holds are not possible; the count alone is read here.
    for (int k = 1; k < RegionRectList::kEntries; ++k)
        list.entries[k] = {k, k + 1, 2 * k, 2 * k + 1, k};
    std::int16_t regions[100][6] = {};
    EXPECT_EQ(ToneStoreRegions(list, 10, 20, regions), 100);
    // Entry 1 is {1, 2, 2, 3, 1}, and the origin (10, 20) is added to both corners: 10 + 1, 20 +
    // 2, 10 + 2, 20 + 3.
    EXPECT_EQ(regions[0][0], 11);
    EXPECT_EQ(regions[0][1], 22);
    EXPECT_EQ(regions[0][2], 12);
    EXPECT_EQ(regions[0][3], 23);
    EXPECT_EQ(regions[99][5], 100);
    for (auto& r : regions) EXPECT_EQ(r[4], 10);
}

// A 30 x 24 FilmEnd image of blue-shifted background with a gray patch; window 24 x 20
// centred on (15, 12): origin (5, 4), 22 x 18 samples analysed.
struct Scene {
    std::vector<std::uint16_t> pixels;
    std::vector<std::uint8_t> map;
    std::vector<std::int16_t> table;
    FilmFrameImage frame{};
    Scene() : pixels(30 * 24 * 3), map(30 * 24, 7), table(64 * 64, 0) {
        for (int i = 0; i < 30 * 24; ++i) {
            pixels[i * 3] = 1000;
            pixels[i * 3 + 1] = 1000;
            pixels[i * 3 + 2] = 2000;
        }
        // The other cells stay 0. The background's doubled blue keeps it out of this cell, so a
        // scene without a gray patch has no class pixel.
        table[31 * 64 + 25] = 2;  // the neutral cell
        frame.width = 30;
        frame.height = 24;
        frame.windowWidth = 24;
        frame.windowHeight = 20;
        frame.extentX = 15;
        frame.extentY = 12;
    }
    // Lowers blue to the 1000 of red and green, which makes the rectangle neutral; it has to lie
    // inside the 30 x 24 image.
    void Gray(int x, int y, int w, int h) {
        for (int j = y; j < y + h; ++j) {
            for (int i = x; i < x + w; ++i) pixels[(j * 30 + i) * 3 + 2] = 1000;
        }
    }
    int Run(std::int16_t (*regions)[6], std::uint8_t* count) {
        const ImageRgb16 image{pixels.data(), 30, 24};
        const ImagePlane8 plane{map.data(), 30, 24};
        return ToneFindColourRegions(frame, table.data(), image, plane, regions, count);
    }
};

TEST(ToneFindColourRegions, GrayPatchBecomesOneStoredRegion) {
    Scene s;
    s.Gray(10, 8, 10, 10);
    std::int16_t regions[100][6] = {};
    std::uint8_t count = 0;
    ASSERT_EQ(s.Run(regions, &count), 0);
    ASSERT_EQ(count, 1);
    // The patch covers columns 10..19 and rows 8..17, both ends included. The stored box may be
    // smaller than the patch but must not reach beyond it.
    EXPECT_GE(regions[0][0], 10);
    EXPECT_LE(regions[0][2], 19);
    EXPECT_GE(regions[0][1], 8);
    EXPECT_LE(regions[0][3], 17);
    EXPECT_EQ(regions[0][4], 10);
    EXPECT_EQ(regions[0][5], 1);
    EXPECT_EQ(s.map[13 * 30 + 15], 1);
    EXPECT_EQ(s.map[0], 0);  // cleared outside the window too
}

TEST(ToneFindColourRegions, FailuresLeaveTheCountAt0) {
    {
        Scene s;
        std::int16_t regions[100][6] = {};
        std::uint8_t count = 5;
        EXPECT_EQ(s.Run(regions, &count), 256);  // no class pixel
        EXPECT_EQ(count, 0);
    }
    {
        Scene s;
        s.Gray(10, 8, 10, 10);
        // The origin moves with the centre: 15 gives 5, so 19 gives 9, and the 22 samples would
        // end at 31 in an image 30 wide.
        s.frame.extentX = 19;  // origin 9: 9 + 22 > 30
        std::int16_t regions[100][6] = {};
        std::uint8_t count = 5;
        EXPECT_EQ(s.Run(regions, &count), 97);
        EXPECT_EQ(count, 0);
        s.frame.extentX = 15;
        s.frame.extentY = 3;  // origin -5
        EXPECT_EQ(s.Run(regions, &count), 97);
    }
    {
        Scene s;
        std::int16_t regions[100][6] = {};
        std::uint8_t count = 5;
        const ImagePlane8 plane{s.map.data(), 30, 24};
        // Missing pixels are refused before the count is cleared, unlike the failures above, which
        // set it to 0.
        EXPECT_EQ(ToneFindColourRegions(s.frame, s.table.data(), ImageRgb16{nullptr, 30, 24}, plane,
                                        regions, &count),
                  33);
        EXPECT_EQ(count, 5);  // nothing written
    }
}

}  // namespace
}  // namespace qoro
