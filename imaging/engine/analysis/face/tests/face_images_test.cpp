/*
 * Pins the integer arithmetic of the image steps that feed the face search: pyramid halving,
 * choice of a resize filter, luminance, the scaled crop and the resize to a given shorter side.
 * Expected values are worked out by hand or, for the crop, by comparing two outputs that must
 * agree. Images and planes come from the kernel allocator and each test frees its own, so the live
 * allocation count can show a leak after a failed resize.
 */
#include "face/face_images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernel/ops/kernel_memory.h"

namespace qoro {
namespace {

TEST(UcharPyramid, HalvesByTruncatedBlockMeansDroppingOddRowsAndColumns) {
    const std::vector<std::uint8_t> source = {1,  2,  3,  4,  250,  //
                                              5,  7,  8,  9,  250,  //
                                              99, 99, 99, 99, 99};
    // The odd fifth column and third row hold 250 and 99, far above the rest, so any use of them
    // would show in the means.
    UcharPyramid* p = CreateUcharPyramid(source.data(), 5, 3, 1, 3);
    ASSERT_NE(p, nullptr);
    const UcharImage& one = *p->levels[1];
    EXPECT_EQ(one.width, 2);
    EXPECT_EQ(one.height, 1);
    // 15 / 4 = 3.75 gives 3; rounding to nearest would give 4.
    EXPECT_EQ(one.pixels[0], (1 + 2 + 5 + 7) >> 2);
    EXPECT_EQ(one.pixels[1], (3 + 4 + 8 + 9) >> 2);
    EXPECT_EQ(p->levels[2]->width, 1);
    // Halving a single row leaves none, yet the level exists with width 1, so the width alone does
    // not tell whether it has pixels.
    EXPECT_EQ(p->levels[2]->height, 0);
    FreeUcharPyramid(p);
}

TEST(ResizeFilterKind, ComparesWithTheSinglePrecisionBounds) {
    const struct {
        double s;
        int kind;
    } cases[] = {{1.0, 1},         {0.9169999999, 1},  // 0.917f is 0.91699999570...
                 {0.916999995, 2}, {0.771, 3},         // 0.771f is 0.77100002765...
                 {0.7710001, 2},   {0.5, 5},          {std::nextafter(0.5, 0.0), 7}};
    // The bounds are floats widened to double, so a value between the float and its decimal form
    // changes kind: 0.771 lies below 0.771f and gets 3. The value just under 0.5 shows that 0.5
    // itself still belongs to kind 5.
    for (const auto& c : cases) EXPECT_EQ(ResizeFilterKind(c.s), c.kind) << c.s;
}

TEST(Luminance, WeighsTheChannelsAndDropsAnOddLastColumn) {
    const std::vector<std::uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255};  // one row of 3
    std::uint8_t* pairs = nullptr;
    RGBtoYYCbCr(rgb.data(), 3, 1, &pairs);
    ASSERT_NE(pairs, nullptr);
    std::uint8_t* plane = nullptr;
    YYCbCrToLuma(pairs, EvenWidth(3), 1, &plane);
    ASSERT_NE(plane, nullptr);
    // Truncated products: 77 x 255 / 256 = 76.7 gives 76, and 151 x 255 / 256 = 150.4 gives 150.
    // The blue third pixel has no partner and is left out.
    EXPECT_EQ(plane[0], (77 * 255) >> 8);
    EXPECT_EQ(plane[1], (151 * 255) >> 8);
    KernelFree(pairs);
    KernelFree(plane);
    EXPECT_EQ(EvenWidth(1), 0);
    std::uint8_t* empty = nullptr;
    RGBtoYYCbCr(rgb.data(), 1, 1, &empty);
    EXPECT_NE(empty, nullptr);  // a plane of width 0
    KernelFree(empty);
}

// The columns of an output up to 2,048 wide are worked out once, those of a wider one column by
// column. An output 2 d columns wider about the same point reads, at column j + d, the source
// point of the narrower one's column j, so both ways give the same bytes: at scales below, at
// and above 1024, about points inside, at the edges and outside the source, and wholly beside it
// (rows inside, no column inside: all zero).
TEST(AffineCrop, ColumnsWorkedOutOnceGiveWhatColumnsWorkedOutOneByOneGive) {
    const struct {
        const char* name;
        std::int16_t scale;
        std::int32_t centreX, centreY, width, height;
        bool blank = false;
    } cases[] = {{"wholly right of the source", 1024, 16 * 200, 16 * 30, 37, 9, true},
                 {"a detection level", 1300, 16 * 40, 16 * 30, 556, 20},
                 {"shrunk about the centre", 512, 16 * 40, 16 * 30, 37, 31},
                 {"the same size", 1024, 16 * 40 + 5, 16 * 30 + 11, 90, 70},
                 {"grown past the source", 3000, 16 * 10, 16 * 50, 300, 25},
                 {"about a point left of and above the source", 1024, -16 * 9, -16 * 3, 61, 17},
                 {"about a point near its far corner", 2047, 16 * 77, 16 * 57, 127, 13},
                 {"at the largest scale", 32767, 16 * 40 + 3, 16 * 30 + 9, 1, 1}};
    UcharImage* source = CreateUcharImage(80, 60, 1);
    for (int i = 0; i < 80 * 60; ++i)
        source->pixels[i] = static_cast<std::uint8_t>(i * 37 + i / 80);
    for (const auto& c : cases) {
        // The widened output always exceeds 2,048 columns: for a width of 37, d is 1032 and wide
        // is 2101. Adding d on both sides keeps the middle in place.
        const int d = (2100 - c.width) / 2 + 1, wide = c.width + 2 * d;
        UcharImage* narrow = CreateUcharImage(c.width, c.height, 1);
        UcharImage* widened = CreateUcharImage(wide, c.height, 1);
        ASSERT_TRUE(AffineCrop(source, c.scale, c.centreX, c.centreY, c.width, c.height, narrow));
        ASSERT_TRUE(AffineCrop(source, c.scale, c.centreX, c.centreY, wide, c.height, widened));
        int nonZero = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const int a = narrow->pixels[y * c.width + x];
                ASSERT_EQ(a, widened->pixels[y * wide + x + d]) << c.name << " " << x << "," << y;
                nonZero += a != 0;
            }
        // Two blank outputs would also agree, so every case states whether it has to be blank.
        EXPECT_EQ(nonZero == 0, c.blank) << c.name;
        FreeUcharImage(narrow);
        FreeUcharImage(widened);
    }
    FreeUcharImage(source);
}

TEST(AffineCrop, AtScale1024AboutTheCentreCopiesAndLeavesTheLastColumnAndRowZero) {
    UcharImage* source = CreateUcharImage(6, 5, 1);
    for (int i = 0; i < 30; ++i) source->pixels[i] = static_cast<std::uint8_t>(10 + i);
    UcharImage* out = CreateUcharImage(6, 5, 1);
    // The point is given in sixteenths of a pixel: 40 is column 2.5 and 32 is row 2, the middle of
    // 6 x 5. Interpolation also takes the next column and row, which the last ones lack, hence
    // their zeros.
    ASSERT_TRUE(AffineCrop(source, 1024, (16 * 6 - 16) / 2, (16 * 5 - 16) / 2, 6, 5, out));
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 6; ++x) {
            const int expected = x == 5 || y == 4 ? 0 : 10 + y * 6 + x;
            EXPECT_EQ(out->pixels[y * 6 + x], expected) << x << "," << y;
        }
    }
    // Double size about the same point: output (2, 2) reads source (2.25, 2).
    ASSERT_TRUE(AffineCrop(source, 2048, 40, 32, 6, 5, out));
    // Column 2 is 0.5 left of the middle, which halves to 0.25 in the source, so the weights are
    // 3/4 and 1/4: (3 x 24 + 25) / 4 = 24 after truncation.
    EXPECT_EQ(out->pixels[2 * 6 + 2],
              (3 * source->pixels[2 * 6 + 2] + source->pixels[2 * 6 + 3]) / 4);
    UcharImage noPixels{nullptr, 5, 6, 1};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(AffineCrop(source, 1024, 0, 0, 6, 5, &noPixels));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error in AffineCrop: Invalid Input.\n");
    FreeUcharImage(out);
    FreeUcharImage(source);
}

TEST(ResizeImage, BringsTheShorterSideToItsSizeAndFailsCleanly) {
    std::vector<std::uint8_t> rgb(40 * 20 * 3, 77);
    std::int32_t w = 0, h = 10;
    std::uint8_t* out = nullptr;
    ASSERT_TRUE(ResizeImage(rgb.data(), 40, 20, &w, &h, &out));
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 10);
    EXPECT_EQ(out[0], 77);
    KernelFree(out);
    const long live = KernelLiveAllocations();
    // Fails the first, second and third allocation in turn. Each failure must leave out null and
    // the live count unchanged, so the caller has nothing to free.
    for (int n = 1; n <= 3; ++n) {
        KernelFailAllocationAfter(n);
        EXPECT_FALSE(ResizeImage(rgb.data(), 40, 20, &w, &h, &out)) << n;
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(KernelLiveAllocations(), live);
    }
    KernelFailAllocationAfter(0);
}

}  // namespace
}  // namespace qoro
