/*
 * Runs the mask helpers on tiny pictures written as text, where # is a one and a dot a zero, and
 * compares the results as text again. The helpers treat only the value 1 as set, which the stray 2
 * in some pictures checks. Some write to a second buffer, while closing, cropping, pasting and
 * contour tracing change the mask they are given, so masks are drawn afresh for each case.
 */
#include <gtest/gtest.h>

#include "correct/mask_toolkit.h"
#include "mask_test_support.h"

namespace irisweep {
namespace {

using test::Draw;
using test::Mask;
using test::Picture;
using Rows = std::vector<std::string>;
using Morphology = void (*)(const std::uint8_t*, std::int32_t, std::int32_t, std::uint8_t*);

// The shapes stay two or more pixels away from the border, so the results do not depend on how
// edges are treated.
const Rows kDot = {".......", ".......", ".......", "...#...", ".......", ".......", "......."};
const Rows kPlus = {".......", ".......", "...#...", "..###..", "...#...", ".......", "......."};
const Rows kSquare = {".......", ".......", "..###..", "..###..", "..###..", ".......", "......."};
const Rows kCentre = {".......", ".......", ".......", "...#...", ".......", ".......", "......."};
const Rows kNone = {".......", ".......", ".......", ".......", ".......", ".......", "......."};

TEST(Morphology, ErodesAndDilatesWithFourOrEightNeighbours) {
    struct Case {
        const char* name;
        Morphology step;
        Rows in, out;
    };
    const Case cases[] = {
        {"Erode4 of a square", Erode4, kSquare, kCentre},
        {"Erode4 of a plus", Erode4, kPlus, kCentre},
        {"Erode8 of a plus", Erode8, kPlus, kNone},
        {"Erode8 of a square", Erode8, kSquare, kCentre},
        {"Dilate4 of a dot", Dilate4, kDot, kPlus},
        {"Dilate8 of a dot", Dilate8, kDot, kSquare},
        {"Dilate8 of nothing", Dilate8, kNone, kNone},
    };
    for (const auto& c : cases) {
        // The output starts as a filled square and not blank, so a step that writes only its ones
        // and leaves old values standing would fail.
        Mask in = Draw(c.in), out = Draw(kSquare);
        c.step(in.get(), in.width, in.height, out.get());
        EXPECT_EQ(Picture(out), c.out) << c.name;
    }
}

TEST(GetActiveBox, WidensTheBoxOfOnesByTwoInsideTheInterior) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> ones;
        std::int32_t x0, x1, y0, y1;
    };
    // The upper ends are the last one plus 2: ones in columns 5 and 6 give 5 - 2 = 3 and 6 + 2 =
    // 8. Near the edges the result is held to the limits passed in, so column 10 gives 11 and not
    // 12.
    const Case cases[] = {
        {"middle", {{5, 4}, {6, 5}}, 3, 8, 2, 7},
        {"near every edge", {{1, 1}, {10, 8}}, 1, 11, 1, 9},
        {"just inside the widening", {{3, 3}, {7, 5}}, 1, 9, 1, 7},
    };
    for (const auto& c : cases) {
        Mask m = test::Blank(12, 10);
        for (auto [x, y] : c.ones) m.at(x, y) = 1;
        // The four bounds are both input and output: they must hold the interior limits before the
        // call.
        std::int32_t x0 = 1, x1 = m.width - 1, y0 = 1, y1 = m.height - 1;
        GetActiveBox(m.get(), m.width, m.height, &x0, &x1, &y0, &y1);
        EXPECT_EQ(x0, c.x0) << c.name;
        EXPECT_EQ(x1, c.x1) << c.name;
        EXPECT_EQ(y0, c.y0) << c.name;
        EXPECT_EQ(y1, c.y1) << c.name;
    }
}

TEST(CloseMask, BridgesAOneColumnGapAndWithNoRoundsChangesNothing) {
    Mask m = test::Blank(15, 9), scratch = test::Blank(15, 9);
    // Two 3 x 3 blocks in columns 3 to 5 and 7 to 9 leave column 6 empty. One round must fill it
    // in rows 3 to 5 without leaving anything two rows above.
    test::Fill(m, 3, 3, 3, 3);
    test::Fill(m, 7, 3, 3, 3);
    const Mask before = m;
    CloseMask(m.get(), m.width, m.height, scratch.get(), 0);
    EXPECT_EQ(m.data, before.data);
    CloseMask(m.get(), m.width, m.height, scratch.get(), 1);
    for (int y = 3; y <= 5; ++y) {
        EXPECT_EQ(m.at(6, y), 1) << y;
        for (int x = 3; x <= 9; ++x) EXPECT_EQ(m.at(x, y), 1) << x << ", " << y;
    }
    EXPECT_EQ(m.at(6, 1), 0);
}

TEST(IsolatedPixels, RemovesLoneOnesAndFillsLoneHoles) {
    // The one at (1, 1) has no neighbour and goes; the two in column 4 support each other and
    // stay.
    Mask in = Draw({"......", ".#..#.", "....#.", "......"});
    Mask out = test::Blank(6, 4);
    RemoveIsolatedPixels(in.get(), in.width, in.height, out.get());
    EXPECT_EQ(Picture(out), (Rows{"......", "....#.", "....#.", "......"}));

    // The hole at (2, 2) is ringed by ones and is filled. The one at (6, 2) has ones above, below
    // and to its right but opens to the left, so it stays.
    Mask holes = Draw({"........", ".###.##.", ".#.#...#", ".###.##.", "........"});
    Mask filled = test::Blank(8, 5);
    FillIsolatedHoles(holes.get(), holes.width, holes.height, filled.get());
    EXPECT_EQ(Picture(filled), (Rows{"........", ".###.##.", ".###...#", ".###.##.", "........"}));
}

TEST(CropAndPaste, CutTheBoxOfOnesAndPutItBack) {
    Mask m = Draw({"......", "..#...", "..##..", "...2..", "......"});
    std::int32_t x0, y0, x1, y1;
    // The box has inclusive ends, so 2 to 3 and 1 to 2 make a 2 x 2 crop. It is packed without
    // gaps at the start of the same buffer, which is why the picture is then read with width 2.
    CropToBox(m.get(), m.width, m.height, &x0, &y0, &x1, &y1);
    EXPECT_EQ(x0, 2);
    EXPECT_EQ(y0, 1);
    EXPECT_EQ(x1, 3);
    EXPECT_EQ(y1, 2);
    EXPECT_EQ(Picture(m.get(), 2, 2), (Rows{"#.", "##"}));
    std::uint8_t scratch[30];
    PasteFromBox(m.get(), m.width, m.height, scratch, x0, y0, x1, y1);
    // Pasting rebuilds the mask from the crop alone: the 2, which lay outside the box, is gone.
    EXPECT_EQ(Picture(m), (Rows{"......", "..#...", "..##..", "......", "......"}));

    Mask empty = Draw({"..2", "..."});
    // With no ones the mask is left as it was and the lower corner comes back as width and height,
    // 3 and 2, so callers can tell an empty box from a real one.
    CropToBox(empty.get(), empty.width, empty.height, &x0, &y0, &x1, &y1);
    EXPECT_EQ(Picture(empty), (Rows{"..2", "..."}));
    EXPECT_EQ(x0, 3);
    EXPECT_EQ(y0, 2);
}

TEST(PasteFromBox, SkipsPixelsOutsideTheBuffer) {
    Mask m = Draw({"###", "#..", "..."});  // the 2 x 2 crop is its first four bytes
    std::uint8_t scratch[9];
    // The crop bytes are four ones for columns 2 and 3. Column 3 does not exist in a mask 3 wide,
    // so only (2, 1) and (2, 2) are written; without the check those bytes would spill into the
    // next row or past the end.
    PasteFromBox(m.get(), 3, 3, scratch, 2, 1, 3, 2);
    EXPECT_EQ(Picture(m), (Rows{"...", "..#", "..#"}));
}

TEST(BoxFilter3x3, AveragesTheInteriorAndCopiesTheBorder) {
    const int w = 4, h = 3;
    std::uint8_t src[w * h * 3], dst[w * h * 3];
    for (int i = 0; i < w * h * 3; ++i) src[i] = static_cast<std::uint8_t>((i * 37) % 251);
    std::int32_t rowSums[3 * 3 * w];
    BoxFilter3x3(src, w, h, dst, 9, rowSums);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const int at = (y * w + x) * 3 + c;
                // A border pixel lacks a full 3 x 3 neighbourhood, so it is copied. In this 4 x 3
                // picture only (1, 1) and (2, 1) are averaged, with the sum divided by 9 and
                // truncated.
                if (y == 0 || y == h - 1 || x == 0 || x == w - 1) {
                    EXPECT_EQ(dst[at], src[at]) << x << ", " << y;
                    continue;
                }
                int sum = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) sum += src[at + (dy * w + dx) * 3];
                EXPECT_EQ(dst[at], sum / 9) << x << ", " << y << " channel " << c;
            }
}

TEST(GetPlaneCentroid, RoundsTheMeansAndLeavesAnEmptyPlane) {
    Mask m = Draw({"....", ".##.", "..#.", "..2."});
    EyePlane plane{m.get(), m.width, m.height};
    std::int32_t acc[3] = {0, 0, 0};
    GetPlaneCentroid(&plane, acc);
    EXPECT_EQ(acc[0], 2);  // 5 / 3 rounded
    EXPECT_EQ(acc[1], 1);  // 4 / 3 rounded
    EXPECT_EQ(acc[2], 3);
    Mask empty = test::Blank(3, 3);
    EyePlane none{empty.get(), 3, 3};
    // The first two entries are set to recognisable values: with a count of 0 there is no mean to
    // take, and they must come back unchanged.
    std::int32_t kept[3] = {7, 8, 0};
    GetPlaneCentroid(&none, kept);
    EXPECT_EQ(kept[0], 7);
    EXPECT_EQ(kept[1], 8);
}

TEST(SortDistancePairs, TakesTheLastOfEqualKeysFirst) {
    // The first number is the key and the second tells equal keys apart. The order is ascending,
    // but equal keys come out reversed, so replacing this with a stable sort would break it.
    std::int32_t pairs[3][2] = {{2, 0}, {1, 1}, {1, 2}};
    SortDistancePairs(pairs, 3);
    EXPECT_EQ(pairs[0][1], 2);
    EXPECT_EQ(pairs[1][1], 1);
    EXPECT_EQ(pairs[2][1], 0);
    EXPECT_EQ(pairs[0][0], 1);
    EXPECT_EQ(pairs[2][0], 2);
}

TEST(TraceOuterContour, OutlinesTheFirstRegion) {
    struct Case {
        const char* name;
        Rows in, outline;
    };
    const Case cases[] = {
        {"3 x 3 square",
         kSquare,
         {".......", ".......", "..###..", "..#.#..", "..###..", ".......", "......."}},
        {"a lone pixel", kDot, kNone},
        {"vertical line",
         {".....", ".#...", ".#...", ".#...", "....."},
         {".....", ".#...", ".#...", ".#...", "....."}},
    };
    for (const auto& c : cases) {
        Mask m = Draw(c.in);
        Mask outline = test::Blank(m.width, m.height);
        TraceOuterContour(m.get(), m.width, m.height, outline.get());
        EXPECT_EQ(Picture(outline), c.outline) << c.name;
    }
    // Tracing also marks the mask itself: outline pixels become 255 while the inner pixel keeps
    // its 1. Code that looks for ones afterwards no longer sees the outline.
    Mask square = Draw(kSquare);
    Mask outline = test::Blank(7, 7);
    TraceOuterContour(square.get(), 7, 7, outline.get());
    EXPECT_EQ(square.at(2, 2), 255);
    EXPECT_EQ(square.at(3, 3), 1);
}

}  // namespace
}  // namespace irisweep
