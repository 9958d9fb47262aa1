/*
 * Drives the gold-eye correction on small painted windows, step by step and then as a whole for
 * two eyes. SeparateGoldeye comes first: it fills the red and bright planes, the means and the
 * gold flag in the edit record, which the later steps read. The axis and threshold steps find a
 * mask level that the weakening step applies, and ChangeGoldeye repaints the pupil from a target
 * table. The planes are left in the record for its holder to free, which the allocation counts
 * check.
 */
#include "correct/gold_eye.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "correct/eye_memory.h"
#include "correct/mask_toolkit.h"
#include "correct/work_image.h"

namespace irisweep {
namespace {

using Colour = std::array<std::uint8_t, 3>;

// An eye window with its source mask and the record that points at the mask.
struct GoldEye {
    std::int32_t width, height;
    // Three bytes a pixel for the colours and one for the mask, in rows without padding. The
    // record points into the mask vector, so that vector must keep its storage while the record is
    // in use.
    std::vector<std::uint8_t> rgb, mask;
    EyeEditRecord edit{};

    GoldEye(std::int32_t w, std::int32_t h, Colour background)
        : width(w),
          height(h),
          rgb(3 * static_cast<std::size_t>(w) * h),
          mask(static_cast<std::size_t>(w) * h) {
        for (int i = 0; i < w * h; ++i) std::memcpy(&rgb[3 * i], background.data(), 3);
        // The record borrows the mask and does not own it. The window's corner, rect[0] and
        // rect[1], stays at zero unless a test moves it.
        edit.sourceMask = {mask.data(), w, h};
        edit.rect[2] = w;
        edit.rect[3] = h;
        edit.size = w * h;
    }
    // Frees what SeparateGoldeye left in the record. It also runs for fixtures that never had
    // planes and after a test has freed them by hand, so FreeEyePlane has to accept both.
    ~GoldEye() {
        FreeEyePlane(&edit.redPlane);
        FreeEyePlane(&edit.brightPlane);
    }
    std::size_t At(int x, int y) const { return static_cast<std::size_t>(y) * width + x; }
    void Set(int x, int y, Colour c, std::uint8_t m) {
        std::memcpy(&rgb[3 * At(x, y)], c.data(), 3);
        mask[At(x, y)] = m;
    }
    Colour Get(const std::vector<std::uint8_t>& bytes, int x, int y) const {
        return {bytes[3 * At(x, y)], bytes[3 * At(x, y) + 1], bytes[3 * At(x, y) + 2]};
    }
    // A disc of radius^2 r2 around (cx, cy); colour by position.
    template <typename Paint>
    void Disc(int cx, int cy, int r2, std::uint8_t m, Paint paint) {
        // Only pixels inside the window are visited, so a disc over the edge is clipped. The edge
        // itself counts: squared radii 4, 16 and 25 give 13, 49 and 81 pixels. The paint function
        // runs once for each of them, which lets a caller add up what it painted.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r2) Set(x, y, paint(x, y), m);
    }
    EyeImage Image() { return {rgb.data(), width, height, 3 * width, 0, 0}; }
};

TEST(GoldTargetTable, EveryEntryAsWritten) {
#include "gold_target_table.inc"
    // Compared with no tolerance, so a change in the last digit of an entry shows.
    for (int i = 0; i < kGoldTargets; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(GoldTargetTable[i][c], kWritten[i][c]) << i << " " << c;
}

TEST(GoldTargetTable, RuleRowsRunFrom3371To3791) {
    // The two ends are compared exactly; the rows between get a tolerance because 0.3371 + 0.002 *
    // i picks up rounding. Row 21 is 0.3371 + 0.042 = 0.3791.
    EXPECT_EQ(GoldTargetTable[0][0], 0.3371);
    EXPECT_EQ(GoldTargetTable[21][0], 0.3791);
    for (int i = 0; i < 22; ++i) {
        EXPECT_NEAR(GoldTargetTable[i][0], 0.3371 + 0.002 * i, 1e-12) << i;
        EXPECT_EQ(GoldTargetTable[i][1], 0.158) << i;
        EXPECT_EQ(GoldTargetTable[i][2], 0.1718) << i;
    }
}

// Pairs an even and a mottled pupil of nearly the same mean for two colours. Mottling of 38 either
// side of 178 turns the dark red from gold to not gold, while 20 either side of 204 leaves the
// yellow-white gold, where the green share is 153 / 510 = 0.3.
TEST(SeparateGoldeye, DecidesByColourShareAndRedSpread) {
    struct Case {
        const char* name;
        Colour a, b;  // alternating over the pupil
        int expected;
    } cases[] = {
        {"dark even red (meanR 0.7, G and B 0.1)", {178, 26, 26}, {179, 25, 25}, 1},
        {"dark mottled red", {140, 26, 26}, {216, 26, 26}, 0},
        {"yellow-white (meanR 0.8, G share 0.3)", {204, 153, 153}, {204, 153, 153}, 1},
        {"yellow-white, mottled", {184, 153, 153}, {224, 153, 153}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GoldEye eye(21, 21, {150, 120, 110});
        // Summed while painting, because 81 is odd: the two colours cannot cover equal numbers of
        // pixels, so the mean is not quite their midpoint.
        double sumR = 0;
        eye.Disc(10, 10, 25, 200, [&](int x, int y) {
            sumR += (x + y) % 2 ? c.a[0] : c.b[0];
            return (x + y) % 2 ? c.a : c.b;
        });
        EyeImage window = eye.Image();
        ASSERT_EQ(SeparateGoldeye(&window, &eye.edit), 0);
        EXPECT_EQ(eye.edit.goldFlag, c.expected);
        EXPECT_EQ(eye.edit.goldCount, 81);
        // The mean is on a scale of 0 to 1, hence the division by 255 as well as by the pixel
        // count.
        EXPECT_DOUBLE_EQ(eye.edit.meanR, sumR / (81 * 255));
    }
}

TEST(SeparateGoldeye, TooFewRedOnlyPixelsAreNotGold) {
    struct Case {
        const char* name;
        int pixels;
    } cases[] = {{"no masked pixel", 0}, {"one red pixel", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GoldEye eye(9, 9, {150, 120, 110});
        if (c.pixels) eye.Set(4, 4, {120, 20, 20}, 200);
        EyeImage window = eye.Image();
        ASSERT_EQ(SeparateGoldeye(&window, &eye.edit), 0);
        EXPECT_EQ(eye.edit.goldFlag, 0);
        EXPECT_EQ(eye.edit.goldCount, c.pixels);
        // With nothing masked the means must come out as 0. Dividing by the zero count would give
        // NaN, which compares unequal to 0 and fails here.
        if (!c.pixels) {
            EXPECT_EQ(eye.edit.meanR, 0);
            EXPECT_EQ(eye.edit.meanY, 0);
        }
    }
}

// The stray has a non-zero mask value too, so the mask alone would not drop it; it goes because it
// does not touch the red region. The catch light stays because red surrounds it. The largest red
// is 250, from the bright pixels, as the disc itself has only 200.
TEST(SeparateGoldeye, KeepsBrightPixelsJoinedToTheRedRegionOnly) {
    GoldEye eye(21, 21, {150, 120, 110});
    eye.Disc(10, 10, 16, 200, [](int, int) { return Colour{200, 40, 40}; });
    eye.Set(10, 10, {250, 250, 250}, 200);  // a catch light inside the red
    eye.Set(2, 2, {250, 250, 250}, 50);     // a bright stray away from it
    EyeImage window = eye.Image();
    ASSERT_EQ(SeparateGoldeye(&window, &eye.edit), 0);
    EXPECT_EQ(eye.edit.brightPlane.data[eye.At(10, 10)], 1);
    EXPECT_EQ(eye.edit.brightPlane.data[eye.At(2, 2)], 0);
    EXPECT_EQ(eye.edit.redPlane.data[eye.At(10, 12)], 1);
    EXPECT_EQ(eye.edit.maxR, 250);
}

TEST(SeparateGoldeye, OutOfMemoryGives3AndLeavesNothingBehind) {
    // Each of the first four requests is made to fail in turn, so the function has to make at
    // least four.
    for (int failAt = 1; failAt <= 4; ++failAt) {
        GoldEye eye(9, 9, {150, 120, 110});
        eye.Disc(4, 4, 4, 200, [](int, int) { return Colour{178, 26, 26}; });
        EyeImage window = eye.Image();
        // Counted after the fixture is built and before the hook is armed, so only the tested call
        // can change it.
        const long live = EyeLiveAllocations();
        EyeFailAllocationAfter(failAt);
        EXPECT_EQ(SeparateGoldeye(&window, &eye.edit), 3) << failAt;
        // Zero disarms the hook, so that a failure still pending cannot hit a later test.
        EyeFailAllocationAfter(0);
        // Planes already allocated when the failure came may remain in the record, and freeing
        // them is the caller's part. Any difference left after this is scratch memory the function
        // kept.
        FreeEyePlane(&eye.edit.redPlane);
        FreeEyePlane(&eye.edit.brightPlane);
        EXPECT_EQ(EyeLiveAllocations(), live) << failAt;
    }
}

// The axis point is the eye point relative to the window's corner: 100 - 80 = 20. The slope is
// that of the line at right angles to the one joining the eyes: 60 across over 110 - 100 = 10
// gives 6.
TEST(SetEyeAxis, EyesOnOneLineGiveASteepAxis) {
    EyeEditRecord edits[2] = {};
    edits[0].rect[0] = 80;
    edits[0].rect[1] = 80;
    edits[1].rect[0] = 140;
    edits[1].rect[1] = 80;
    const std::int32_t points[4] = {100, 100, 160, 100};
    SetEyeAxis(edits, points);
    EXPECT_EQ(edits[0].axisX, 20);
    EXPECT_EQ(edits[0].axisY, 20);
    EXPECT_EQ(edits[1].axisX, 20);
    // With both eyes at the same height the divisor would be 0, so 0.0000001 stands in and the
    // slope becomes very large but finite. The exact 6.0 below shows that it is not added to other
    // divisors.
    EXPECT_EQ(edits[1].axisSlope, 60 / 0.0000001);
    EXPECT_EQ(edits[0].axisSlope, edits[1].axisSlope);
    const std::int32_t tilted[4] = {100, 110, 160, 100};
    SetEyeAxis(edits, tilted);
    EXPECT_EQ(edits[0].axisSlope, 6.0);
}

// A 20 x 40 eye with its axis straight down column 10 and the eye point at row 20; the mask
// is 200 on column 10 from row 5 to 35.
struct AxisEye : GoldEye {
    explicit AxisEye(int valleyRow, std::int32_t width = 20) : GoldEye(width, 40, {90, 90, 90}) {
        // Red falls by 4 a row from 250 at row 5 to the valley, then climbs by 6 a row up to the
        // eye row 20, and is a flat 230 below it. A valley at row 14 has red 214, one at row 17
        // has 202.
        for (int y = 5; y <= 35; ++y) {
            const int r = y <= valleyRow ? 250 - 4 * (y - 5)
                                         : 250 - 4 * (valleyRow - 5) + 6 * (y - valleyRow);
            Set(10, y, {static_cast<std::uint8_t>(y > 20 ? 230 : std::min(r, 255)), 40, 40}, 200);
        }
        edit.axisX = 10;
        edit.axisY = 20;
        edit.axisSlope = 1 / 0.0000001;
        // Rows 5 to 35 inclusive make 31 masked pixels, so by default the whole pupil is at the
        // mask value 200.
        edit.redCount = 31;
    }
};

// The ratio is the rows from the top of the mask to the valley over the rows from the valley to
// the eye: (14 - 5) / (20 - 14) = 1.5 and (17 - 5) / (20 - 17) = 4. Only the second asks for a
// shift. The level is 200 in both, which is the mask's value and not the red at the valley.
TEST(GetGoldThreshold, FindsTheValleyWalkingByRows) {
    struct Case {
        const char* name;
        int valleyRow;
        std::int32_t level, shift;
    } cases[] = {
        {"valley 6 rows above the eye: ratio 1.5", 14, 200, 0},
        {"valley 3 rows above the eye: ratio 4", 17, 200, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AxisEye eye(c.valleyRow);
        // Needs one entry for each step of the walk, so room for the longer side of the window: 40
        // rows here, 121 columns in the wide case.
        std::vector<std::uint8_t> profile(40, 0);
        std::uint32_t flags = 4;
        EyeImage window = eye.Image();
        GetGoldThreshold(&window, &eye.edit, profile.data(), &flags);
        EXPECT_EQ(eye.edit.goldLevel, c.level);
        EXPECT_EQ(eye.edit.weakenShift, c.shift);
        EXPECT_EQ(flags, 4u);
        // Walked by rows: the profile holds column 10's red where it is masked.
        for (int y = 0; y < 40; ++y)
            EXPECT_EQ(profile[y], eye.mask[eye.At(10, y)] ? eye.rgb[3 * eye.At(10, y)] : 0) << y;
    }
}

TEST(GetGoldThreshold, DropsALevelThatCoversTooLittle) {
    AxisEye eye(14);
    eye.edit.redCount = 60;  // 31 of 60 at the level: below 0.6
    std::vector<std::uint8_t> profile(40, 0);
    std::uint32_t flags = 4;
    EyeImage window = eye.Image();
    GetGoldThreshold(&window, &eye.edit, profile.data(), &flags);
    // The coverage is 31 / 60, about 0.52. Dropping the level also clears the shift and sets bit 1
    // in the flags, keeping the 4 already there.
    EXPECT_EQ(eye.edit.goldLevel, 0);
    EXPECT_EQ(eye.edit.weakenShift, 0);
    EXPECT_EQ(flags, 5u);
}

TEST(GetGoldThreshold, AWindow121WideClearsTheFlags) {
    AxisEye eye(14, 121);
    // The same low coverage that drops the level in a 20-wide window; here the level survives and
    // both flag bits are cleared.
    eye.edit.redCount = 60;
    std::vector<std::uint8_t> profile(121, 0);
    std::uint32_t flags = 5;
    EyeImage window = eye.Image();
    GetGoldThreshold(&window, &eye.edit, profile.data(), &flags);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(eye.edit.goldLevel, 200);
}

TEST(GetGoldThreshold, NoLevelOnADiagonalAxis) {
    AxisEye eye(14);
    // A slope of 1 favours neither rows nor columns: no walk is made, and the profile keeps its
    // zeros.
    eye.edit.axisSlope = 1.0;
    std::vector<std::uint8_t> profile(40, 0);
    std::uint32_t flags = 0;
    EyeImage window = eye.Image();
    GetGoldThreshold(&window, &eye.edit, profile.data(), &flags);
    EXPECT_EQ(eye.edit.goldLevel, 0);
    for (std::uint8_t v : profile) EXPECT_EQ(v, 0);
}

TEST(GetGoldThreshold, AnEyePointPastTheWindowStaysInsideTheProfile) {
    // An eye point on the photograph's right edge lies one column past its window: the walk
    // reaches that column, which reads as unmasked and is not written to the profile room.
    GoldEye eye(4, 3, {200, 60, 60});
    for (int x = 0; x < 4; ++x) eye.Set(x, 1, {200, 60, 60}, 200);
    eye.edit.axisX = 4;
    eye.edit.axisY = 1;
    // A slope of 0 walks along row 1, so the profile is indexed by column and has four entries, 0
    // to 3.
    eye.edit.axisSlope = 0;
    eye.edit.redCount = 4;
    std::vector<std::uint8_t> profile(4, 0);
    std::uint32_t flags = 0;
    EyeImage window = eye.Image();
    GetGoldThreshold(&window, &eye.edit, profile.data(), &flags);
    EXPECT_EQ(profile, (std::vector<std::uint8_t>{200, 200, 200, 200}));
}

TEST(WeakenGoldMask, ShiftsTheValuesBelowTheLevel) {
    std::vector<std::uint8_t> bytes = {0, 10, 99, 100, 200};
    EyePlane mask{bytes.data(), 5, 1};
    EyeEditRecord edit{};
    edit.goldLevel = 100;
    edit.weakenShift = 1;
    WeakenGoldMask(&mask, &edit);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0, 10, 99, 100, 200}));  // not gold
    // The same call now acts: 10 >> 1 = 5 and 99 >> 1 = 49, while 100 stays because only values
    // strictly below the level are shifted.
    edit.goldFlag = 1;
    WeakenGoldMask(&mask, &edit);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0, 5, 49, 100, 200}));
}

// A gold pupil of radius 4 in a 20 x 20 window, every pixel above 239.
struct BrightPupil : GoldEye {
    BrightPupil() : GoldEye(20, 20, {150, 120, 110}) {
        Disc(10, 10, 16, 200, [](int, int) { return Colour{250, 248, 245}; });
        EyeImage window = Image();
        // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
        // used in a constructor. The centroid below reads the red plane this call fills.
        EXPECT_EQ(SeparateGoldeye(&window, &edit), 0);
        std::int32_t centroid[3] = {};
        GetPlaneCentroid(&edit.redPlane, centroid);
        edit.centerX = centroid[0];
        edit.centerY = centroid[1];
        edit.redCount = centroid[2];
    }
};

// No single factor gives these indices: reaching 38 at 0.5 takes at least 76 per unit when
// truncated, while 66 at 0.9 takes less than 74.5. The mean is overwritten after the separation,
// so the pixels and the flag are the same in each case.
TEST(ChangeGoldeye, TargetIndexFromTheMeanLuminance) {
    struct Case {
        double meanY;
        int index;
    } cases[] = {{0.5, 38}, {0.0, 0}, {0.9, 66}, {0.3, 22}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meanY);
        BrightPupil eye;
        ASSERT_EQ(eye.edit.goldFlag, 1);
        eye.edit.meanY = c.meanY;
        // The highlight room starts at 9 and not 0, so the result must not depend on the caller
        // clearing it.
        std::vector<std::uint8_t> out(eye.rgb.size()), highlight(400, 9);
        EyeImage window = eye.Image(), image{out.data(), 20, 20, 60, 0, 0};
        ASSERT_EQ(ChangeGoldeye(&window, &eye.edit, &image, highlight.data()), 0);
        const double* t = GoldTargetTable[c.index];
        // Scaled to bytes by truncation, not rounding: row 0 has 0.3371 * 255 = 85.96, which
        // becomes 85.
        const Colour paint = {static_cast<std::uint8_t>(255 * t[0]),
                              static_cast<std::uint8_t>(255 * t[1]),
                              static_cast<std::uint8_t>(255 * t[2])};
        int painted = 0, kept = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                if (!eye.mask[eye.At(x, y)]) {
                    // The output began as zeros, so pixels outside the mask must really be copied
                    // from the window.
                    ASSERT_EQ(eye.Get(out, x, y), eye.Get(eye.rgb, x, y));
                    continue;
                }
                const Colour got = eye.Get(out, x, y);
                painted += got == paint;
                kept += got == eye.Get(eye.rgb, x, y);
            }
        // One highlight region of 49 pixels: the two nearest its centre keep their light.
        EXPECT_EQ(kept, 2);
        EXPECT_EQ(painted, 47);
        EXPECT_EQ(eye.Get(out, 10, 10), eye.Get(eye.rgb, 10, 10));
    }
}

TEST(ChangeGoldeye, NotGoldLeavesOutAlone) {
    BrightPupil eye;
    // Clearing the flag makes the call succeed without writing: each output byte keeps its 3.
    eye.edit.goldFlag = 0;
    std::vector<std::uint8_t> out(eye.rgb.size(), 3), highlight(400);
    EyeImage window = eye.Image(), image{out.data(), 20, 20, 60, 0, 0};
    EXPECT_EQ(ChangeGoldeye(&window, &eye.edit, &image, highlight.data()), 0);
    for (std::uint8_t v : out) ASSERT_EQ(v, 3);
}

TEST(ChangeGoldeye, HighlightOnlyInTheRightmostColumnGivesNoCatchLight) {
    GoldEye eye(12, 12, {150, 120, 110});
    eye.Disc(6, 6, 9, 200, [](int, int) { return Colour{200, 40, 40}; });
    eye.Set(11, 6, {250, 250, 250}, 200);  // the labelling clears this column
    EyeImage window = eye.Image();
    ASSERT_EQ(SeparateGoldeye(&window, &eye.edit), 0);
    // The one bright pixel of the pupil lies in the right-most column.
    eye.edit.brightPlane.data[eye.At(11, 6)] = 1;
    // Set by hand so that the test does not hang on how the separation judged this pupil; 0.5
    // selects target row 38. The bright pixel must get that target colour and not keep its own
    // light.
    eye.edit.goldFlag = 1;
    eye.edit.meanY = 0.5;
    std::vector<std::uint8_t> out(eye.rgb.size()), highlight(144);
    EyeImage image{out.data(), 12, 12, 36, 0, 0};
    EXPECT_EQ(ChangeGoldeye(&window, &eye.edit, &image, highlight.data()), 0);
    const double* t = GoldTargetTable[38];
    EXPECT_EQ(eye.Get(out, 11, 6),
              (Colour{static_cast<std::uint8_t>(255 * t[0]), static_cast<std::uint8_t>(255 * t[1]),
                      static_cast<std::uint8_t>(255 * t[2])}));
}

TEST(CorrectGoldEyeBoth, OneGoldEyeMakesBothGoldAndBalancesTheirDarkness) {
    // Left: a yellow-white pupil; right: a mottled dark red, not gold on its own.
    GoldEye left(20, 20, {150, 120, 110}), right(20, 20, {150, 120, 110});
    left.Disc(10, 10, 16, 200, [](int, int) { return Colour{250, 248, 245}; });
    right.Disc(10, 10, 16, 200, [](int x, int) {
        return Colour{std::uint8_t(x % 2 ? 120 : 220), 26, 26};
    });
    // Each eye's working mask is a copy, separate from the source mask, so changes to the weights
    // leave the source masks intact.
    std::vector<std::uint8_t> weights[2] = {left.mask, right.mask};
    // Copied before any planes exist, so planes allocated during the call belong to these copies.
    // The loop at the end frees them, as the fixtures' destructors cannot see them.
    EyeEditRecord edits[2] = {left.edit, right.edit};
    for (int i = 0; i < 2; ++i) {
        edits[i].mask = {weights[i].data(), 20, 20};
        for (double& v : edits[i].eyeColor) v = 120;
        edits[i].offset = 10 * (i + 1);
    }
    // Moves the right window to x = 60, so the eye point 70 falls on its column 10, the centre of
    // the painted pupil.
    edits[1].rect[0] = 60;
    const std::int32_t points[4] = {10, 10, 70, 10};
    const SceneCharInfo scene{{20, 20, 20}, {150, 140, 130}};
    const SkinInfo skin{{10, 10, 10}, {200, 150, 130}};
    double ycc[2][3] = {};
    const EyeImage windows[2] = {left.Image(), right.Image()};
    const EyePlane masks[2] = {left.edit.sourceMask, right.edit.sourceMask};
    std::uint32_t flags = 0;
    CorrectImageInfo src{nullptr, 100, 40, 100, 0, 0};
    const long live = EyeLiveAllocations();
    ASSERT_EQ(CorrectGoldEyeBoth(&src, points, &scene, &skin, ycc, 0, windows, masks, edits, &flags,
                                 EyeLog(nullptr, nullptr)),
              0);
    EXPECT_EQ(edits[0].goldFlag, 1);
    EXPECT_EQ(edits[1].goldFlag, 1);
    EXPECT_GT(edits[0].offset, 0);
    // Both pupils end at the same luminance.
    EXPECT_NEAR(ycc[0][0] - edits[0].offset, ycc[1][0] - edits[1].offset, 1e-9);
    for (EyeEditRecord& e : edits) {
        FreeEyePlane(&e.redPlane);
        FreeEyePlane(&e.brightPlane);
    }
    EXPECT_EQ(EyeLiveAllocations(), live);
}

TEST(CorrectGoldEyeBoth, FailuresCarryTheMark96) {
    GoldEye left(20, 20, {150, 120, 110}), right(20, 20, {150, 120, 110});
    left.Disc(10, 10, 16, 200, [](int, int) { return Colour{250, 248, 245}; });
    right.Disc(10, 10, 16, 200, [](int, int) { return Colour{250, 248, 245}; });
    const EyeImage windows[2] = {left.Image(), right.Image()};
    const EyePlane masks[2] = {left.edit.sourceMask, right.edit.sourceMask};
    const std::int32_t points[4] = {10, 10, 70, 10};
    const SceneCharInfo scene{{20, 20, 20}, {150, 140, 130}};
    const SkinInfo skin{{10, 10, 10}, {200, 150, 130}};
    CorrectImageInfo src{nullptr, 100, 40, 100, 0, 0};
    long total = 0;
    // Round 0 runs with no failure and counts the requests; the later rounds then fail request 1,
    // 2 and so on up to that total. The weights and records are rebuilt each time so that no round
    // starts from the leavings of another.
    for (int failAt = 0;; ++failAt) {
        std::vector<std::uint8_t> weights[2] = {left.mask, right.mask};
        EyeEditRecord edits[2] = {left.edit, right.edit};
        for (int i = 0; i < 2; ++i) edits[i].mask = {weights[i].data(), 20, 20};
        double ycc[2][3] = {};
        std::uint32_t flags = 0;
        const long live = EyeLiveAllocations(), before = EyeAllocationCount();
        EyeFailAllocationAfter(failAt);
        const std::int32_t r = CorrectGoldEyeBoth(&src, points, &scene, &skin, ycc, 0, windows,
                                                  masks, edits, &flags, EyeLog(nullptr, nullptr));
        EyeFailAllocationAfter(0);
        if (failAt == 0) total = EyeAllocationCount() - before;
        for (EyeEditRecord& e : edits) {
            FreeEyePlane(&e.redPlane);
            FreeEyePlane(&e.brightPlane);
        }
        EXPECT_EQ(EyeLiveAllocations(), live) << failAt;
        if (failAt == 0) {
            EXPECT_EQ(r, 0);
            continue;
        }
        EXPECT_NE(r, 0) << failAt;
        // Both bits of 96, 64 and 32, must be set, not just one of them.
        EXPECT_EQ(r & 96, 96) << failAt;
        // 99 is 3, the out-of-memory result of SeparateGoldeye, with 96 merged in. As 35 already
        // holds the 32, 35 | 96 is 99 as well.
        EXPECT_TRUE(r == 99 || r == (3 | 96) || r == (35 | 96)) << failAt << ": " << r;
        if (failAt >= total) break;
    }
}

}  // namespace
}  // namespace irisweep
