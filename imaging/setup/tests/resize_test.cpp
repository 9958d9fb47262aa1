// ResizeExec: the window and routine by ratio, hand-computed pixels of every routine on small
// pictures, sizes of 1 and 2, and the arguments refused.
#include "resize.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "presetta/presetta.h"

namespace {

using presetta::PlanResize;
using presetta::ResizePlan;
using presetta::ResizeRoutine;

size_t rowBytes(int width) {
    // Rounds a 24-bit row up to whole 32-bit words: width 1 gives 4 bytes, 2 gives 8, 3 and 4 both
    // give 12.
    return size_t((width * 24 + 31) & ~31) / 8;
}

// A bitmap whose pixel (x, y counted from the top) has value(x, y) in all three channels.
struct Bitmap {
    BITMAPINFOHEADER header{};
    std::vector<uint8_t> bits;
    Bitmap(int w, int h, const std::function<int(int, int)>& value = nullptr) {
        header.biSize = 40, header.biWidth = w, header.biHeight = h;
        header.biPlanes = 1, header.biBitCount = 24;
        // Destinations are built without a value function and keep this fill, so a skipped pixel
        // or an uncleared filler byte stays 0xEE and fails the comparison.
        bits.assign(rowBytes(w) * size_t(h), 0xEE);
        if (!value) return;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) at(x, y, c) = uint8_t(value(x, y));
    }
    // Rows are stored from the bottom up, as a positive biHeight means, while y counts from the
    // top. At 3 x 2, (1, 0, 2) is byte 1 * 12 + 3 + 2 = 17.
    uint8_t& at(int x, int y, int c) {
        return bits[size_t(header.biHeight - 1 - y) * rowBytes(header.biWidth) + size_t(x) * 3 +
                    size_t(c)];
    }
    // The rows from the top, channel 0, checking that the three channels agree.
    std::vector<std::vector<int>> rows() {
        std::vector<std::vector<int>> r(size_t(header.biHeight));
        for (int y = 0; y < header.biHeight; ++y)
            for (int x = 0; x < header.biWidth; ++x) {
                EXPECT_EQ(at(x, y, 0), at(x, y, 1));
                EXPECT_EQ(at(x, y, 0), at(x, y, 2));
                r[size_t(y)].push_back(at(x, y, 0));
            }
        return r;
    }
};

// The scale s is the larger of nw / sw and nh / sh, and the window is the centred part of the
// source that fills the target at that scale. For 400 x 300 to 200 x 200, s is 2/3, the window is
// 300 wide and left is (400 - 300) / 2 = 50. The right and bottom edges are exclusive.
TEST(Resize, WindowAndRoutineByRatio) {
    struct Case {
        int sw, sh, nw, nh;
        int left, top, right, bottom;
        ResizeRoutine routine;
        int outW, outH;
    };
    // An s above 1 enlarges, 2/3 and 1 are linear, 1/2 is weighted, 1/3 and below is a box. One
    // third has no exact binary value, so a change to the arithmetic must still put 300 to 100 and
    // 3 to 1 on the box side.
    const Case kCases[] = {
        {400, 300, 200, 200, 50, 0, 350, 300, ResizeRoutine::kLinear, 200, 200},
        {300, 300, 900, 600, 0, 50, 300, 250, ResizeRoutine::kEnlarge, 900, 600},
        {300, 300, 300, 300, 0, 0, 300, 300, ResizeRoutine::kLinear, 300, 300},  // s = 1
        {4, 2, 2, 1, 0, 0, 4, 2, ResizeRoutine::kWeighted, 2, 1},                // s = 0.5
        {200, 400, 100, 100, 0, 100, 200, 300, ResizeRoutine::kWeighted, 100, 100},
        {300, 300, 100, 100, 0, 0, 300, 300, ResizeRoutine::kBox, 100, 100},  // s = 1/3
        {300, 300, 90, 90, 0, 0, 300, 300, ResizeRoutine::kBox, 90, 90},
        {30, 90, 3, 9, 0, 0, 30, 90, ResizeRoutine::kBox, 3, 9},
        {3, 3, 1, 1, 0, 0, 3, 3, ResizeRoutine::kBox, 1, 1},
        {1, 1, 1, 1, 0, 0, 1, 1, ResizeRoutine::kLinear, 1, 1},
        {1, 1, 5, 5, 0, 0, 1, 1, ResizeRoutine::kEnlarge, 5, 5},
        {2, 2, 1, 1, 0, 0, 2, 2, ResizeRoutine::kWeighted, 1, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " to " << c.nw << "x" << c.nh);
        ResizePlan p;
        ASSERT_TRUE(PlanResize(c.sw, c.sh, c.nw, c.nh, p));
        EXPECT_EQ(p.left, c.left);
        EXPECT_EQ(p.top, c.top);
        EXPECT_EQ(p.right, c.right);
        EXPECT_EQ(p.bottom, c.bottom);
        EXPECT_EQ(p.routine, c.routine);
        EXPECT_EQ(p.outWidth, c.outW);
        EXPECT_EQ(p.outHeight, c.outH);
    }
}

TEST(Resize, HandComputedPixels) {
    struct Case {
        const char* name;
        int sw, sh, nw, nh;
        std::function<int(int, int)> value;
        std::vector<std::vector<int>> expected;  // rows from the top
    };
    // For the weighted pairs the top row averages to 30 and 150, the bottom row to 40 and 160, and
    // both together to 35 and 155. In the linear case 120 and 180 at one and five sixths make 170.
    const int top4[4] = {0, 60, 120, 180}, bottom4[4] = {10, 70, 130, 190};
    // The weights of a run add up to 65,536. Run of three: (100 * 30584 + 200 * 13107) / 65536 =
    // 86.7, so 87. Run of two: (50 * 38230 + 250 * 27306) / 65536 = 133.3, so 133. The box gives
    // exactly 100.
    const int columns5[5] = {0, 100, 200, 50, 250};
    // In the first case s0 = 0 and s1 = 80, so a = 2 gives 164 / 8 = 20 and a = 6 gives 484 / 8 =
    // 60, rounded down.
    const Case kCases[] = {
        // W = 2, N = 4: (s1 a + s0 (8 - a) + 4) / 8 at a = 2, 6, then the last pixel.
        {"enlarge",
         2,
         1,
         4,
         2,
         [](int x, int) { return x * 80; },
         {{20, 60, 80, 80}, {20, 60, 80, 80}}},
        // W = 4, N = 3, the window's top row: (1, 5), (3, 3), (5, 1) sixths, rounded down.
        {"linear",
         4,
         2,
         3,
         1,
         [&](int x, int y) { return y == 0 ? top4[x] : 255; },
         {{10, 90, 170}}},
        {"linear at s = 1 is the identity",
         3,
         2,
         3,
         2,
         [](int x, int y) { return 7 * x + 50 * y; },
         {{0, 7, 14}, {50, 57, 64}}},
        // Pairs of pixels and then the two rows averaged, each rounded half up.
        {"weighted pairs",
         4,
         2,
         2,
         1,
         [&](int x, int y) { return y ? bottom4[x] : top4[x]; },
         {{35, 155}}},
        // W = 5, N = 2: runs of 3 (21845, 30584, 13107) and 2 (38230, 27306).
        {"weighted three and two",
         5,
         5,
         2,
         2,
         [&](int x, int) { return columns5[x]; },
         {{87, 133}, {87, 133}}},
        // Box of 3: 18725, 28086, 18725.
        {"box of three", 3, 3, 1, 1, [&](int x, int) { return columns5[x]; }, {{100}}},
        // Boxes of 10 rows: each output row reads its own band, also past the first three.
        {"box rows past the width",
         30,
         90,
         3,
         9,
         [](int, int y) { return 25 * (y / 10); },
         {{0, 0, 0},
          {25, 25, 25},
          {50, 50, 50},
          {75, 75, 75},
          {100, 100, 100},
          {125, 125, 125},
          {150, 150, 150},
          {175, 175, 175},
          {200, 200, 200}}},
        {"one pixel to one", 1, 1, 1, 1, [](int, int) { return 77; }, {{77}}},
        {"one pixel to two by two", 1, 1, 2, 2, [](int, int) { return 77; }, {{77, 77}, {77, 77}}},
        {"two by two to one", 2, 2, 1, 1, [](int x, int y) { return 40 * x + 100 * y; }, {{70}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Bitmap src(c.sw, c.sh, c.value);
        const int outH = int(c.expected.size()), outW = int(c.expected[0].size());
        Bitmap dst(outW, outH);
        BITMAPINFOHEADER header;
        // With 0x55 in each byte beforehand, the fields checked below are right only if the call
        // wrote them.
        std::memset(&header, 0x55, sizeof header);
        ASSERT_EQ(ResizeExec(&src.header, src.bits.data(), &header, dst.bits.data(), c.nw, c.nh),
                  0);
        EXPECT_EQ(header.biWidth, outW);
        EXPECT_EQ(header.biHeight, outH);
        EXPECT_EQ(header.biBitCount, 24);
        EXPECT_EQ(header.biSize, 40u);
        EXPECT_EQ(dst.rows(), c.expected);
        // Row filler bytes are written as zero.
        for (int y = 0; y < outH; ++y)
            for (size_t i = size_t(outW) * 3; i < rowBytes(outW); ++i)
                EXPECT_EQ(dst.bits[size_t(y) * rowBytes(outW) + i], 0);
    }
}

// A refusal returns 2 and leaves both outputs alone. One header and one destination serve all the
// calls, so a write by any of them shows in the two checks at the end.
TEST(Resize, RefusesSizesAndPointers) {
    Bitmap src(4, 4, [](int, int) { return 9; });
    Bitmap dst(8, 8);
    BITMAPINFOHEADER header{};
    const std::vector<uint8_t> before = dst.bits;
    EXPECT_EQ(ResizeExec(&src.header, src.bits.data(), &header, dst.bits.data(), 0, 4), 2);
    EXPECT_EQ(ResizeExec(&src.header, src.bits.data(), &header, dst.bits.data(), 4, -1), 2);
    EXPECT_EQ(ResizeExec(nullptr, src.bits.data(), &header, dst.bits.data(), 4, 4), 2);
    EXPECT_EQ(ResizeExec(&src.header, nullptr, &header, dst.bits.data(), 4, 4), 2);
    EXPECT_EQ(ResizeExec(&src.header, src.bits.data(), nullptr, dst.bits.data(), 4, 4), 2);
    EXPECT_EQ(ResizeExec(&src.header, src.bits.data(), &header, nullptr, 4, 4), 2);
    Bitmap empty(1, 1);
    empty.header.biWidth = 0;
    EXPECT_EQ(ResizeExec(&empty.header, empty.bits.data(), &header, dst.bits.data(), 4, 4), 2);
    // A 1 x 1 source to 2 x 1 leaves a window of no row.
    Bitmap one(1, 1, [](int, int) { return 5; });
    // Here s is 2, and half a source row rounds down to none. A 2 x 2 request from the same source
    // works, as its window is one row high.
    EXPECT_EQ(ResizeExec(&one.header, one.bits.data(), &header, dst.bits.data(), 2, 1), 2);
    EXPECT_EQ(dst.bits, before);
    EXPECT_EQ(header.biSize, 0u);
}

}  // namespace
