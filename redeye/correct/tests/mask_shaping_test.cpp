/*
 * Checks the steps that shape a pupil mask: radial falloff, plane multiplication, weighting by
 * redness, merging with a detection mask, weakening, and the main extraction that feeds them. Mask
 * bytes act as fractions of 255, and most expected values follow from integer truncation, so
 * rounding instead would break them. The helper structs own their pixels in vectors and hand the
 * code plain pointers into them. Those views hold only while the vector keeps its storage, which
 * is why some set-up re-points them after an assignment.
 */
#include "correct/mask_shaping.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "correct/eye_memory.h"

namespace irisweep {
namespace {

using Row = std::vector<int>;

// Owns the bytes and exposes them through a view. The vector is declared first because members are
// initialised in declaration order and the view takes its pointer. A copied Plane would still
// point at the source's bytes.
struct Plane {
    std::vector<std::uint8_t> bytes;
    EyePlane plane;
    Plane(std::int32_t w, std::int32_t h, std::uint8_t fill = 0)
        : bytes(static_cast<std::size_t>(w) * h, fill), plane{bytes.data(), w, h} {}
    Row RowOf(int y) const {
        return Row(bytes.begin() + y * plane.width, bytes.begin() + (y + 1) * plane.width);
    }
};

// The value depends on distance from the centre alone: the middle of row 0 and the ends of row 4
// are all 4 pixels away and all 76. An offset of (3, 4), at distance 5, has already dropped to 0.
// The fill of 7 shows that those zeros are written.
TEST(MakeRadialFalloff, NineByNineWithRadius40) {
    Plane p(9, 9, 7);
    ASSERT_EQ(MakeRadialFalloff(&p.plane, 40), 0);
    EXPECT_EQ(p.RowOf(4), (Row{76, 144, 195, 255, 255, 255, 195, 144, 76}));
    EXPECT_EQ(p.RowOf(0), (Row{0, 0, 40, 67, 76, 67, 40, 0, 0}));
    EXPECT_EQ(p.RowOf(8), p.RowOf(0));
}

TEST(MakeRadialFalloff, RadiusZeroIsAllFullAndMultiplyingByItChangesNothing) {
    Plane falloff(6, 5, 3);
    ASSERT_EQ(MakeRadialFalloff(&falloff.plane, 0), 0);
    for (std::uint8_t v : falloff.bytes) ASSERT_EQ(v, 255);
    Plane a(6, 5);
    // Distinct values make a shifted or altered pixel visible; the last product, 29 * 9 = 261,
    // wraps to 5.
    for (std::size_t i = 0; i < a.bytes.size(); ++i) a.bytes[i] = static_cast<std::uint8_t>(i * 9);
    const auto before = a.bytes;
    EXPECT_EQ(MultiplyPlanes(&a.plane, &falloff.plane), 0);
    EXPECT_EQ(a.bytes, before);
}

// Either work array may fail, and both are needed even for radius 0. The untouched sevens show
// that painting starts only once both have been obtained.
TEST(MakeRadialFalloff, WithoutWorkArraysGives3AndLeavesThePlane) {
    for (int failAt : {1, 2}) {
        Plane p(9, 9, 7);
        const long live = EyeLiveAllocations();
        EyeFailAllocationAfter(failAt);
        EXPECT_EQ(MakeRadialFalloff(&p.plane, 0), 3) << failAt;
        EyeFailAllocationAfter(0);
        EXPECT_EQ(EyeLiveAllocations(), live);
        for (std::uint8_t v : p.bytes) ASSERT_EQ(v, 7);
    }
}

// 255 stands for one, so 255 * 128 / 255 = 128, while 128 * 128 / 255 = 64.25 is cut to 64. The
// result replaces the first plane.
TEST(MultiplyPlanes, ProductOfFractionsTruncated) {
    Plane a(3, 1), b(3, 1);
    a.bytes = {255, 128, 100};
    b.bytes = {128, 128, 0};
    MultiplyPlanes(&a.plane, &b.plane);
    EXPECT_EQ(a.bytes, (std::vector<std::uint8_t>{128, 64, 0}));
}

// A packed three-byte image of one colour. Image() returns a view into rgb, so the Window must
// outlive it.
struct Window {
    std::int32_t width, height;
    std::vector<std::uint8_t> rgb;
    Window(std::int32_t w, std::int32_t h, std::array<std::uint8_t, 3> c)
        : width(w), height(h), rgb(3 * static_cast<std::size_t>(w) * h) {
        for (int i = 0; i < w * h; ++i) std::memcpy(&rgb[3 * i], c.data(), 3);
    }
    void Set(int i, std::array<std::uint8_t, 3> c) { std::memcpy(&rgb[3 * i], c.data(), 3); }
    EyeImage Image() { return {rgb.data(), width, height, 3 * width, 0, 0}; }
};

TEST(FinalAdjust, WeightsByRedness) {
    struct Case {
        const char* name;
        std::array<std::uint8_t, 3> colour;
        int lo, hi;
    } cases[] = {
        {"saturated red", {255, 0, 0}, 219, 219},
        {"dull red", {120, 80, 80}, 98, 98},
        {"grey", {128, 128, 128}, 53, 65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All weighted values equal: lo = hi, nothing is stretched.
        Window w(4, 2, c.colour);
        // A full mask makes each result the colour's weight itself.
        Plane pupil(4, 2, 255);
        EyeImage image = w.Image();
        EXPECT_EQ(FinalAdjust(&image, &pupil.plane), 0);
        EXPECT_GE(pupil.bytes[0], c.lo);
        EXPECT_LE(pupil.bytes[0], c.hi);
        for (std::uint8_t v : pupil.bytes) EXPECT_EQ(v, pupil.bytes[0]);
    }
}

// A weight of 219 turns 128 into 128 * 219 / 255 = 109 and 64 into 54. Stretching then maps 54 to
// 0, 219 to 255 and 109 to 55 * 255 / 165 = 85. The smallest non-zero value therefore ends at 0,
// just like the pixel that was already empty.
TEST(FinalAdjust, StretchesFromTheSmallestNonZeroToTheLargest) {
    Window w(4, 1, {255, 0, 0});  // weight 219
    Plane pupil(4, 1);
    pupil.bytes = {255, 128, 0, 64};
    // Weighted: 219, 109, 0, 54; lo 54, hi 219.
    EyeImage image = w.Image();
    FinalAdjust(&image, &pupil.plane);
    EXPECT_EQ(pupil.bytes, (std::vector<std::uint8_t>{255, (109 - 54) * 255 / 165, 0, 0}));
}

// Without a non-zero value there is no lower bound to stretch from, so this input needs its own
// way out.
TEST(FinalAdjust, AllZeroStaysZero) {
    Window w(3, 3, {255, 0, 0});
    Plane pupil(3, 3);
    EyeImage image = w.Image();
    FinalAdjust(&image, &pupil.plane);
    for (std::uint8_t v : pupil.bytes) EXPECT_EQ(v, 0);
}

struct Record {
    Plane mask;
    EyeEditRecord edit{};
    Record(std::vector<std::uint8_t> bytes, double offset, std::int32_t size)
        : mask(static_cast<std::int32_t>(bytes.size()), 1) {
        mask.bytes = std::move(bytes);
        // Move assignment replaces the vector's storage, so the view is refreshed before it is
        // copied into the edit record.
        mask.plane.data = mask.bytes.data();
        edit.mask = mask.plane;
        edit.offset = offset;
        edit.size = size;
        // An impossible count, which shows whether the function under test has set it.
        edit.maskCount = -1;
    }
};

// Mask bytes are scaled by 0.4 and truncated at every level; only the offset differs, by 0.75 for
// one eye and 0.4 otherwise. The expected factor is 0.4f widened to double, because 40 * 0.4 in
// double differs by more than the comparison allows.
TEST(WeakenMask, Levels) {
    struct Case {
        const char* name;
        std::uint8_t level;
        std::vector<std::uint8_t> expected;
        double offset;
    } cases[] = {
        {"level 0", kWeakenDetection, {102, 40, 0, 0, 0}, 40 * double(0.4f)},
        {"level 1", kWeakenOneEye, {102, 40, 0, 0, 0}, 30},
        {"level 2", kWeakenPair, {102, 40, 0, 0, 0}, 40 * double(0.4f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Record r({255, 100, 1, 2, 0}, 40, 5);
        WeakenMask(&r.edit, c.level);
        EXPECT_EQ(r.mask.bytes, c.expected);
        EXPECT_EQ(r.edit.maskCount, 4);  // 1 and 2 fall to 0 but are counted
        EXPECT_DOUBLE_EQ(r.edit.offset, c.offset);
    }
}

// The record's size picks the branch, with 5000 still counting as small. An empty detection scales
// the mask by 0.75 or 0.85, and a small window also cuts the offset from 40 to 30. Where both
// masks hold 100, the result is 160, which is 100 + 100 - 100 * 100 / 255 truncated. The planes
// have three pixels whatever size says, so size must not bound the pixel loop.
TEST(CompositeMask, MergesTheDetectionMask) {
    struct Case {
        const char* name;
        std::int32_t size;
        std::vector<std::uint8_t> detection, mask, expected;
        std::int32_t count;
        double offset;
    } cases[] = {
        {"empty detection, small window", 5000, {0, 0, 0}, {200, 100, 0}, {150, 75, 0}, 2, 30},
        {"empty detection, large window", 5001, {0, 0, 0}, {200, 100, 0}, {170, 85, 0}, 2, 40},
        {"both set", 5000, {100, 255, 0}, {100, 255, 0}, {160, 255, 0}, 2, 30},
        {"detection only, small window", 5000, {100, 0, 0}, {0, 0, 0}, {65, 0, 0}, 1, 30},
        {"detection only, large window", 5001, {100, 0, 0}, {0, 0, 0}, {100, 0, 0}, 1, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Record r(c.mask, 40, c.size);
        Plane detection(3, 1);
        detection.bytes = c.detection;
        detection.plane.data = detection.bytes.data();
        EXPECT_EQ(CompositeMask(&detection.plane, &r.edit), 0);
        EXPECT_EQ(r.mask.bytes, c.expected);
        EXPECT_EQ(r.edit.maskCount, c.count);
        EXPECT_EQ(r.edit.offset, c.offset);
    }
}

// The corner is packed with x in the upper 16 bits and y in the lower. It is added to what the
// record holds, as the second call shows, so calling twice for one eye shifts the point twice.
TEST(GetCatchPoint, AddsTheWindowCorner) {
    EyeEditRecord edit{};
    EyeImage window{};
    GetCatchPoint(&window, &edit, (30u << 16) | 12u);
    EXPECT_EQ(edit.catchX, 30);
    EXPECT_EQ(edit.catchY, 12);
    GetCatchPoint(&window, &edit, (1u << 16) | 2u);
    EXPECT_EQ(edit.catchX, 31);
    EXPECT_EQ(edit.catchY, 14);
}

// A uniform red disc of radius 6 around (20, 20) on a bluish ground. Being uniform, its mean
// colour is exactly its fill colour.
Window RedDisc() {
    Window w(40, 40, {60, 120, 160});
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            if ((x - 20) * (x - 20) + (y - 20) * (y - 20) <= 36) w.Set(y * 40 + x, {220, 30, 40});
    return w;
}

TEST(CorrectEyeMain, BinarisesTheExtractedPupilAndTakesItsColour) {
    for (std::uint8_t mode : {1, 2}) {
        SCOPED_TRACE(int(mode));
        Window w = RedDisc();
        Plane pupil(40, 40);
        EyeEditRecord edit{};
        EyeImage image = w.Image();
        ASSERT_EQ(CorrectEyeMain(mode, &image, &pupil.plane, &edit, 0), 0);
        EXPECT_EQ(pupil.bytes[20 * 40 + 20], 255);
        EXPECT_GT(edit.maskCount, 0);
        // Mode 1 is held only to the checks shared by both modes. In mode 2 the expected colour is
        // the disc's fill passed through one tone curve per channel.
        if (mode == 2) {
            // The weighted extraction keeps the disc alone: its colour is the pupil's.
            EXPECT_EQ(edit.eyeColor[0], EyeToneCurves[0][220]);
            EXPECT_EQ(edit.eyeColor[1], EyeToneCurves[1][30]);
            EXPECT_EQ(edit.eyeColor[2], EyeToneCurves[2][40]);
        }
    }
}

TEST(CorrectEyeMain, MarksAFailingExtraction) {
    Window w = RedDisc();
    Plane pupil(40, 40);
    EyeEditRecord edit{};
    EyeImage image = w.Image();
    const long live = EyeLiveAllocations();
    EyeFailAllocationAfter(1);
    // The extraction's own code 1 is kept and 0x10 is added to tell which stage failed, giving
    // 0x11.
    EXPECT_EQ(CorrectEyeMain(1, &image, &pupil.plane, &edit, 0), 1 | 0x10);
    EyeFailAllocationAfter(0);
    EXPECT_EQ(EyeLiveAllocations(), live);
}

}  // namespace
}  // namespace irisweep
