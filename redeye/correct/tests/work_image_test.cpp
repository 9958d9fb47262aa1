/*
 * Checks the correction core's pixel buffers: which sides allocation accepts, what a release
 * clears, and which bytes the conversions, the window cut and the mask centring move. Expected
 * bytes come from pixel formulas or running numbers, so a mixed-up channel, row or column shows as
 * a wrong value. Where EyeFailAllocationAfter(1) is called, it comes right before the call under
 * test, so that call's own request is the one expected to fail.
 */
#include "correct/work_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "correct/eye_memory.h"

namespace irisweep {
namespace {

// Sides stand in the order AllocEyePlane takes them, height first. A result of 35 is
// kCorrectNoPlaneMemory.
struct PlaneSides {
    const char* name;
    std::int32_t height;
    std::int32_t width;
    std::int32_t result;
};

TEST(AllocEyePlane, AllocatesZeroFilledOrRefusesSidesBeyondSixteenBits) {
    const PlaneSides cases[] = {
        {"no rows", 0, 5, 0},
        {"no columns", 5, 0, 0},
        {"three by four", 3, 4, 0},
        {"widest side", 1, 32767, 0},
        {"side past sixteen bits", 40000, 2, 35},
        {"one past the widest", 32768, 1, 35},
        {"negative side", 2, -1, 35},
    };
    for (const auto& c : cases) {
        // Starts with a non-null pointer and sides of 9, so a refusal passes only if it overwrites
        // data with null. Address 1 is never read, because AllocEyePlane resets the record first.
        EyePlane plane{reinterpret_cast<std::uint8_t*>(1), 9, 9};
        EXPECT_EQ(AllocEyePlane(&plane, c.height, c.width), c.result) << c.name;
        if (c.result != 0) {
            EXPECT_EQ(plane.data, nullptr) << c.name;
            continue;
        }
        // The loop below reads through data, so a null must stop the test here. The 0 x 5 and 5 x
        // 0 cases must pass too: an empty plane still has a buffer, which tells it from a failed
        // one.
        ASSERT_NE(plane.data, nullptr) << c.name;
        EXPECT_EQ(plane.width, c.width) << c.name;
        EXPECT_EQ(plane.height, c.height) << c.name;
        for (int i = 0; i < c.width * c.height; ++i) ASSERT_EQ(plane.data[i], 0) << c.name;
        FreeEyePlane(&plane);
    }
}

TEST(AllocEyePlane, ReportsMemoryThatCannotBeHad) {
    EyePlane plane{};
    // The 4 x 4 sides are valid, so the 35 must come from the memory request and not from the side
    // check.
    EyeFailAllocationAfter(1);
    EXPECT_EQ(AllocEyePlane(&plane, 4, 4), 35);
    EXPECT_EQ(plane.data, nullptr);
}

TEST(AllocEyeImage, SetsStrideByLayoutAndLeavesReserved) {
    EyeImage image{};
    image.reserved = 77;
    ASSERT_EQ(AllocEyeImage(&image, 2, 5, 0), 0);
    // Three bytes for each of 5 columns; two such rows make the 30 bytes checked below.
    EXPECT_EQ(image.stride, 15);
    EXPECT_EQ(image.reserved, 77);
    for (int i = 0; i < 30; ++i) ASSERT_EQ(image.data[i], 0);
    FreeEyeImage(&image);

    ASSERT_EQ(AllocEyeImage(&image, 2, 5, 1), 0);
    EXPECT_EQ(image.stride, 5);
    EXPECT_EQ(image.planar, 1);
    FreeEyeImage(&image);
    EXPECT_EQ(AllocEyeImage(&image, 40000, 2, 0), 35);
    EXPECT_EQ(image.data, nullptr);
}

TEST(FreeEyeImage, ClearsEveryFieldAndIsHarmlessTwice) {
    // Taken first so that the last comparison covers both the image and the plane: two releases of
    // one record must count as one.
    const long live = EyeLiveAllocations();
    EyeImage image{};
    image.reserved = 5;
    ASSERT_EQ(AllocEyeImage(&image, 3, 3, 1), 0);
    FreeEyeImage(&image);
    FreeEyeImage(&image);
    EXPECT_EQ(image.data, nullptr);
    // The OR is 0 only when every field is 0. It takes in reserved, set to 5 above, which release
    // clears although allocation keeps it.
    EXPECT_EQ(image.width | image.height | image.stride | image.planar | image.reserved, 0);
    EyePlane plane{};
    ASSERT_EQ(AllocEyePlane(&plane, 3, 3), 0);
    FreeEyePlane(&plane);
    FreeEyePlane(&plane);
    EXPECT_EQ(plane.data, nullptr);
    EXPECT_EQ(plane.width | plane.height, 0);
    EXPECT_EQ(EyeLiveAllocations(), live);
}

// Two pixels, interleaved: (1, 2, 3), (4, 5, 6).
TEST(LayoutConversion, SplitsAndMergesInEitherChannelOrder) {
    struct Case {
        const char* name;
        bool split;
        std::int32_t reverse;
        std::vector<std::uint8_t> in, out;
    };
    const Case cases[] = {
        {"split", true, 0, {1, 2, 3, 4, 5, 6}, {1, 4, 2, 5, 3, 6}},
        {"split reversed", true, 1, {1, 2, 3, 4, 5, 6}, {3, 6, 2, 5, 1, 4}},
        {"merge", false, 0, {1, 4, 2, 5, 3, 6}, {1, 2, 3, 4, 5, 6}},
        {"merge reversed", false, 1, {3, 6, 2, 5, 1, 4}, {1, 2, 3, 4, 5, 6}},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> data = c.in;
        // Both functions share a signature, so the flag just picks one. In the reversed split,
        // plane 0 takes the third byte of each pixel, 3 and 6; merging with the same flag restores
        // 1 to 6.
        EXPECT_EQ((c.split ? SplitToPlanes : MergePlanes)(data.data(), 2, 1, c.reverse), 0)
            << c.name;
        EXPECT_EQ(data, c.out) << c.name;
    }
    std::vector<std::uint8_t> data = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(SwapRedBlue(data.data(), 1, 2), 0);
    EXPECT_EQ(data, (std::vector<std::uint8_t>{3, 2, 1, 6, 5, 4}));
}

TEST(LayoutConversion, WithoutItsCopyLeavesTheDataAsItWas) {
    std::vector<std::uint8_t> data = {1, 2, 3, 4, 5, 6};
    // The copy is requested before any byte is written, which is why a failure can leave the
    // pixels whole.
    EyeFailAllocationAfter(1);
    EXPECT_EQ(SplitToPlanes(data.data(), 2, 1, 0), 35);
    EXPECT_EQ(data, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
}

// A 7 x 5 photograph whose pixel (x, y) is (10 y + x, 100 + x, 200 + y), red first.
struct Photograph {
    static constexpr int kWidth = 7, kHeight = 5;
    // Kept as separate planes so that the planar cases can point straight at them.
    std::uint8_t r[kWidth * kHeight], g[kWidth * kHeight], b[kWidth * kHeight];
    Photograph() {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                // Red runs from 0 to 46, green from 100 to 106 and blue from 200 to 204. The
                // ranges do not overlap, so swapped channels cannot pass unnoticed.
                r[y * kWidth + x] = static_cast<std::uint8_t>(10 * y + x);
                g[y * kWidth + x] = static_cast<std::uint8_t>(100 + x);
                b[y * kWidth + x] = static_cast<std::uint8_t>(200 + y);
            }
    }
    std::vector<std::uint8_t> Interleaved(bool blueFirst) const {
        std::vector<std::uint8_t> v;
        for (int i = 0; i < kWidth * kHeight; ++i) {
            v.push_back(blueFirst ? b[i] : r[i]);
            v.push_back(g[i]);
            v.push_back(blueFirst ? r[i] : b[i]);
        }
        return v;
    }
};

TEST(CutEyeImage, GivesTheSameRedFirstWindowFromAllFourLayouts) {
    Photograph photo;
    // The cases hold raw pointers into these vectors and arrays, so they must outlive the loop. A
    // planar source is passed as an array of three plane pointers, listed in its own colour order.
    std::vector<std::uint8_t> redFirst = photo.Interleaved(false);
    std::vector<std::uint8_t> blueFirst = photo.Interleaved(true);
    std::uint8_t* planesRgb[3] = {photo.r, photo.g, photo.b};
    std::uint8_t* planesBgr[3] = {photo.b, photo.g, photo.r};
    struct Case {
        const char* name;
        CorrectImageInfo info;
    };
    const Case cases[] = {
        {"interleaved red first", {redFirst.data(), 7, 5, 7, 0, 0}},
        {"interleaved blue first", {blueFirst.data(), 7, 5, 7, 0, 1}},
        {"planar red first", {planesRgb, 7, 5, 7, 1, 0}},
        {"planar blue first", {planesBgr, 7, 5, 7, 1, 1}},
    };
    // A 3 x 2 window at column 4, row 2.
    std::vector<std::uint8_t> expected;
    // The first expected pixel, at x = 4 and y = 2, is (24, 104, 202).
    for (int y = 2; y < 4; ++y)
        for (int x = 4; x < 7; ++x)
            for (int v : {10 * y + x, 100 + x, 200 + y})
                expected.push_back(static_cast<std::uint8_t>(v));
    for (const auto& c : cases) {
        EyeImage window{};
        ASSERT_EQ(AllocEyeImage(&window, 2, 3, 0), 0);
        // Column 4 goes in the high half and row 2 in the low half. Three columns from 4 end
        // exactly at the right edge of the photograph.
        EXPECT_EQ(CutEyeImage(&c.info, &window, (4u << 16) | 2u), 0) << c.name;
        EXPECT_EQ(std::vector<std::uint8_t>(window.data, window.data + 18), expected) << c.name;
        FreeEyeImage(&window);
    }
}

// Starts at 1 so that no source pixel equals the cleared margin. The largest plane here has 49
// pixels, so no value wraps round to 0.
std::vector<std::uint8_t> Numbered(int n) {
    std::vector<std::uint8_t> v(n);
    for (int i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i + 1);
    return v;
}

TEST(UniteMaskPosition, SharesTheCentreCroppingOrFramingWithZero) {
    struct Case {
        const char* name;
        int srcW, srcH, dstW, dstH;
        // dst pixel (x, y) comes from src (x + dx, y + dy) where inside the copied block.
        int dx, dy;
    };
    // Odd differences round down. In the last case 6 columns into 3 drop one on the left and two
    // on the right, and 2 rows into 5 leave one empty row above and two below.
    const Case cases[] = {
        {"equal sizes", 4, 3, 4, 3, 0, 0},
        {"5 x 5 into 7 x 7", 5, 5, 7, 7, -1, -1},
        {"7 x 7 into 5 x 5", 7, 7, 5, 5, 1, 1},
        {"wider and lower", 6, 2, 3, 5, 1, -1},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> src = Numbered(c.srcW * c.srcH);
        // Filled with 99 so that a margin pixel is 0 only if the function cleared it.
        std::vector<std::uint8_t> dst(c.dstW * c.dstH, 99);
        EyePlane s{src.data(), c.srcW, c.srcH}, d{dst.data(), c.dstW, c.dstH};
        UniteMaskPosition(&s, &d);
        for (int y = 0; y < c.dstH; ++y)
            for (int x = 0; x < c.dstW; ++x) {
                const int sx = x + c.dx, sy = y + c.dy;
                // For 5 x 5 into 7 x 7, dst (0, 0) maps to src (-1, -1) and must be 0, while dst
                // (1, 1) maps to src (0, 0) and must be 1.
                const bool inside = sx >= 0 && sx < c.srcW && sy >= 0 && sy < c.srcH;
                EXPECT_EQ(dst[y * c.dstW + x], inside ? src[sy * c.srcW + sx] : 0)
                    << c.name << " at " << x << ", " << y;
            }
    }
}

TEST(CopyPlane, CopiesWidthTimesHeightBytes) {
    // The two spare bytes at the end must stay 0, which catches a copy that runs too far.
    std::vector<std::uint8_t> src = Numbered(6), dst(8, 0);
    EyePlane plane{src.data(), 3, 2};
    std::uint8_t* out = dst.data();
    EXPECT_EQ(CopyPlane(&plane, &out), 0);
    EXPECT_EQ(dst, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 0, 0}));
}

}  // namespace
}  // namespace irisweep
