/*
 * Tests reading 24-bit bitmap files and turning the pixels that differ from a key colour into a
 * region of rectangles. The files are built in memory, so each test can choose line order, padding
 * and damage byte by byte. One undamaged file is the base for the refusal cases, which change one
 * property at a time. The last test goes through a real file in a temporary folder.
 */
#include "qel/ui/bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "qel/testsupport/temp_station_root.h"

namespace qel::ui {
namespace {

constexpr Color kKey{0, 128, 128};
constexpr Color kInk{10, 20, 30};

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    // Lowest byte first, as the format stores its numbers: 54 becomes 54, 0, 0, 0.
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A 24-bit bitmap file; rows[y] lists the colours of line y counted from the top.
std::vector<uint8_t> bitmapFile(const std::vector<std::vector<Color>>& rows, bool topDown = false) {
    const int h = int(rows.size());
    const int w = h ? int(rows[0].size()) : 1;
    // Each line is padded to a multiple of four bytes: 3 pixels take 9 bytes and a stride of 12,
    // while 4 pixels fill their 12 exactly.
    const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
    // The pixels start at 54, after a file header of 14 bytes and an info header of 40.
    std::vector<uint8_t> b(54 + stride * size_t(h), 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, uint32_t(b.size()));
    put32(b, 10, 54);
    put32(b, 14, 40);
    put32(b, 18, uint32_t(w));
    // A negative height marks a file whose first stored line is the top one.
    put32(b, 22, uint32_t(topDown ? -h : h));
    b[26] = 1;
    b[28] = 24;
    for (int y = 0; y < h; ++y) {
        // Otherwise the lines are stored from the bottom up: of three lines, the top one is stored
        // last, at index 2.
        const size_t stored = topDown ? size_t(y) : size_t(h - 1 - y);
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &b[54 + stored * stride + size_t(x) * 3];
            p[0] = rows[size_t(y)][size_t(x)].blue;
            p[1] = rows[size_t(y)][size_t(x)].green;
            p[2] = rows[size_t(y)][size_t(x)].red;
        }
    }
    return b;
}

TEST(Region, FourByThreeWithKeyRuns) {
    const Color K = kKey, I = kInk;
    const std::vector<std::vector<Color>> rows = {
        {K, I, I, K},  // corners keyed
        {K, I, I, K},  // same spans: joins the first band
        {I, K, K, I},  // a run of two in the middle
    };
    for (bool topDown : {false, true}) {
        auto bmp = Bitmap24::fromFileBytes(bitmapFile(rows, topDown), "4x3");
        ASSERT_TRUE(bmp);
        EXPECT_EQ(bmp->stride(), 12u);
        // Right and bottom edges are exclusive. The first two lines have the same span and give
        // one rectangle from 0 to 2; the two ends of the third line stay separate.
        const Region expected{{{1, 0, 3, 2}, {0, 2, 1, 3}, {3, 2, 4, 3}}};
        EXPECT_EQ(regionFromBitmap(*bmp, kKey), expected) << "topDown " << topDown;
        // Moved by (10, 20), the first rectangle starts at x = 11, so the keyed corner at x = 10
        // stays outside.
        EXPECT_FALSE(expected.moved(10, 20).contains(10, 20));
        EXPECT_TRUE(expected.moved(10, 20).contains(11, 20));
    }
}

TEST(Region, WholeAndEmpty) {
    const Color K = kKey, I = kInk;
    auto solid = Bitmap24::fromFileBytes(bitmapFile({{I, I}, {I, I}}), "solid");
    ASSERT_TRUE(solid);
    EXPECT_EQ(regionFromBitmap(*solid, kKey), (Region{{{0, 0, 2, 2}}}));
    auto keyed = Bitmap24::fromFileBytes(bitmapFile({{K, K}, {K, K}}), "keyed");
    ASSERT_TRUE(keyed);
    EXPECT_TRUE(regionFromBitmap(*keyed, kKey).rects.empty());
    // A width that needs padding: 3 pixels, 9 bytes, stride 12; padding bytes never count.
    auto padded = Bitmap24::fromFileBytes(bitmapFile({{I, K, I}}), "padded");
    ASSERT_TRUE(padded);
    EXPECT_EQ(regionFromBitmap(*padded, kKey), (Region{{{0, 0, 1, 1}, {2, 0, 3, 1}}}));
}

TEST(Bitmap24, DamagedFilesAreRefused) {
    const auto good = bitmapFile({{kInk, kInk}, {kInk, kInk}});
    // The unchanged file must load, or the refusals below would prove nothing.
    ASSERT_TRUE(Bitmap24::fromFileBytes(good, "good"));
    struct Case {
        const char* name;
        size_t at;  // offset of a 32-bit field to change, or SIZE_MAX to truncate
        uint32_t value;
        uint16_t bits;  // bit count to write when not 0
    };
    // The good file has two lines of 8 bytes, 54 + 16 = 70 in all. Cutting it to 60 therefore ends
    // inside the pixels, and a height of 3 would need 78.
    const Case cases[] = {
        {"truncated in the header", SIZE_MAX, 30, 0},
        {"truncated in the pixels", SIZE_MAX, 60, 0},
        {"not BM", 0, 0x00004D42 ^ 0x1, 0},
        {"8 bits per pixel", 0, 0, 8},
        {"32 bits per pixel", 0, 0, 32},
        {"compressed", 30, 1, 0},
        {"offset past the end", 10, 100000, 0},
        {"offset inside the headers", 10, 20, 0},
        {"offset near 4 GiB", 10, 0xFFFFFFF0u, 0},
        {"info header past the end", 14, 0x7FFFFFFF, 0},
        {"info header too small", 14, 12, 0},
        {"zero width", 18, 0, 0},
        {"negative width", 18, uint32_t(-2), 0},
        {"huge width", 18, 0x7FFFFFFF, 0},
        {"huge height", 22, 0x7FFFFFFF, 0},
        {"most negative height", 22, 0x80000000u, 0},
        {"rows past the end", 22, 3, 0},
    };
    for (const auto& c : cases) {
        auto bytes = good;
        if (c.at == SIZE_MAX) {
            bytes.resize(c.value);
        } else if (c.bits) {
            // Tested before the offset, because the bit count cases carry offset 0 as well.
            bytes[28] = uint8_t(c.bits);
            bytes[29] = 0;
        } else if (c.at == 0) {
            bytes[0] = 'X';
        } else {
            put32(bytes, c.at, c.value);
        }
        EXPECT_FALSE(Bitmap24::fromFileBytes(bytes, c.name)) << c.name;
    }
}

TEST(Bitmap24, LoadsFilesAndRefusesMissingOnes) {
    test::TempStationRoot root;
    const auto path = root.path() / "logo.bmp";
    const auto bytes = bitmapFile({{kInk, kKey, kInk}});
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before it is loaded.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    auto bmp = Bitmap24::load(path);
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->width(), 3);
    EXPECT_EQ(bmp->height(), 1);
    EXPECT_EQ(bmp->pixel(1, 0), kKey);
    EXPECT_FALSE(Bitmap24::load(root.path() / "missing.bmp"));
}

}  // namespace
}  // namespace qel::ui
