/*
 * Checks how a pupil mask is cut out of a small colour window, from the redness score of one pixel
 * through thresholding, region splitting and cleaning to the whole extraction, then the mean
 * colour and the growth of the finished mask. Window paints the picture and Extraction runs
 * ExtractPupilMask on it while it is being built, so a test only reads the results. The end-to-end
 * tests keep the order the steps need: extract, binarise and count, average the colour, then grow.
 * Tests that make an allocation fail set the failure counter back to 0 straight after the run,
 * before they judge it.
 */
#include "correct/pupil_mask.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "correct/eye_memory.h"
#include "mask_test_support.h"

namespace irisweep {
namespace {

using Colour = std::array<std::uint8_t, 3>;
constexpr Colour kBlue = {60, 120, 160};   // scores 0: no red at all
constexpr Colour kRed = {220, 30, 40};     // scores 228
constexpr Colour kRim = {200, 60, 80};     // scores 168
constexpr Colour kSkin = {170, 160, 160};  // scores 65
constexpr Colour kCatch = {240, 240, 240};

// An interleaved R, G, B eye window.
struct Window {
    std::int32_t width, height;
    std::vector<std::uint8_t> rgb;

    Window(std::int32_t w, std::int32_t h, Colour c) : width(w), height(h), rgb(3 * w * h) {
        for (int i = 0; i < w * h; ++i) std::memcpy(&rgb[3 * i], c.data(), 3);
    }
    void Set(int x, int y, Colour c) { std::memcpy(&rgb[3 * (y * width + x)], c.data(), 3); }
    // The pixels within sqrt(r2) of (cx, cy); returns how many.
    int Disc(int cx, int cy, int r2, Colour c) {
        // Counts the pixels painted, whatever colour they had before. Only window pixels are
        // visited, so a disc reaching over the edge is clipped and the count shrinks with it.
        int n = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r2) {
                    Set(x, y, c);
                    ++n;
                }
        return n;
    }
    // A view into rgb with a row stride of 3 x width bytes. It owns nothing, so the Window must
    // outlive it.
    EyeImage Image() { return {rgb.data(), width, height, 3 * width, 0, 0}; }
};

struct Extraction {
    // -99 here and -1 in boxCount are start values no test expects, so a result the call fails to
    // write shows up.
    std::int32_t result = -99;
    std::int32_t boxCount = -1;
    std::int32_t boxes[100][4] = {};
    std::vector<std::uint8_t> data;
    EyePlane mask{};

    // The mask buffer starts filled with 7, a value that is neither a cleared 0 nor the label 1,
    // so tests can tell an untouched mask from an emptied one.
    Extraction(Window& w, std::int8_t mode, std::uint8_t fill = 7)
        : data(static_cast<std::size_t>(w.width) * w.height, fill) {
        // The plane points into data and starts at size 0 x 0; a width still 0 afterwards means no
        // mask was handed out. Because of that pointer a copied Extraction would still refer to
        // the first one's buffer, so the helpers take it by reference.
        mask = {data.data(), 0, 0};
        result = ExtractPupilMask(mode, w.Image(), &mask, boxes, &boxCount);
    }
    bool BoxHolds(int i, int x, int y) const {
        // Boxes hold left, top, right, bottom, and both corners belong to the box.
        return boxes[i][0] <= x && x <= boxes[i][2] && boxes[i][1] <= y && y <= boxes[i][3];
    }
};

TEST(ExtractPupilMask, WeightedModeFindsOneRegionInARedDisc) {
    Window w(60, 60, kBlue);
    const int area = w.Disc(30, 30, 127, kRed);
    ASSERT_GE(area, 390);
    ASSERT_LE(area, 410);
    Extraction e(w, kPupilWeighted);
    EXPECT_EQ(e.result, 0);
    ASSERT_EQ(e.boxCount, 1);
    EXPECT_EQ(e.mask.width, 60);
    EXPECT_EQ(e.mask.height, 60);
    EXPECT_TRUE(e.BoxHolds(0, 30, 30));
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) {
            const std::uint8_t v = e.data[y * 60 + x];
            // The extraction writes labels, 0 or 1 with a single region, not full weights;
            // Binarise below turns them into 255.
            ASSERT_LE(v, 1) << x << ", " << y;
            if (v) {
                EXPECT_LE((x - 30) * (x - 30) + (y - 30) * (y - 30), 127) << x << ", " << y;
            }
        }
    EXPECT_EQ(e.data[30 * 60 + 30], 1);
}

TEST(ExtractPupilMask, KeepsOnlyTheCentredOfTwoEqualDiscs) {
    // Both discs have radius 8 and their centres lie about 28 pixels apart, so they cannot merge
    // and their size cannot decide: only the position in the window does.
    Window w(60, 60, kBlue);
    w.Disc(30, 30, 64, kRed);
    w.Disc(10, 10, 64, kRed);
    Extraction e(w, kPupilWeighted);
    EXPECT_EQ(e.result, 0);
    ASSERT_EQ(e.boxCount, 1);
    EXPECT_TRUE(e.BoxHolds(0, 30, 30));
    EXPECT_EQ(e.data[10 * 60 + 10], 0);
    EXPECT_EQ(e.data[30 * 60 + 30], 1);
}

TEST(ExtractPupilMask, WithoutRedFindsNoRegionAndLeavesTheMask) {
    Window w(40, 30, kBlue);
    Extraction e(w, kPupilWeighted);
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.boxCount, 0);
    EXPECT_EQ(e.mask.width, 0);
    // Finding no region is a success with an empty result, and the caller's buffer keeps its old
    // bytes.
    for (std::uint8_t v : e.data) ASSERT_EQ(v, 7);
}

TEST(MakeRednessMask, ThresholdedModeMarksAWindowWithoutRedEverywhere) {
    Window w(20, 10, kBlue);
    // The plane a receives the marks as 255 and b the same marks as 1; c is scratch of four bytes
    // a pixel. With every score at 0 the rank cut is 0 too, so all 200 pixels pass, while the
    // weighted mode answers the same window with -1.
    std::vector<std::uint8_t> a(200, 9), b(200), c(800);
    EXPECT_EQ(
        MakeRednessMask(kPupilThresholded, b.data(), c.data(), a.data(), w.rgb.data(), 20, 10), 0);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(a[i], 255) << i;
        ASSERT_EQ(b[i], 1) << i;
    }
    EXPECT_EQ(MakeRednessMask(kPupilWeighted, b.data(), c.data(), a.data(), w.rgb.data(), 20, 10),
              -1);
}

TEST(GetThresholdedRedness, CutsWhereTheRunningCountPassesSeventyEightPercent) {
    // 100 pixels: 22 red, 78 rim. Walking down, the red level holds 22 and the rim level brings
    // the count to 100 > 78: the cut is the rim's score and every pixel passes. With 23 red
    // pixels and 77 blue ones the blue level (0) is the cut: all pass again. With 79 red ones the
    // red level alone passes 78 and the others are cut away.
    struct Case {
        const char* name;
        int red;
        Colour rest;
        int marked;
    };
    const Case cases[] = {
        {"red and rim", 22, kRim, 100},
        {"red and blue", 23, kBlue, 100},
        {"mostly red", 79, kRim, 79},
    };
    for (const auto& c : cases) {
        Window w(10, 10, c.rest);
        // Fills row by row, so 22 red pixels make two full rows and two pixels of the third. Only
        // the counts matter to the cut, not the places.
        for (int i = 0; i < c.red; ++i) w.Set(i % 10, i / 10, kRed);
        std::vector<std::uint8_t> score(100);
        EXPECT_EQ(GetThresholdedRedness(score.data(), w.rgb.data(), 10, 10), 0) << c.name;
        int marked = 0;
        for (std::uint8_t v : score) marked += v == 255;
        EXPECT_EQ(marked, c.marked) << c.name;
    }
}

TEST(RednessScore, ReadsTheTableInTheWorkingSpace) {
    const Colour saturated = {255, 0, 0}, pale = {120, 80, 80};
    EXPECT_EQ(RednessScore(saturated.data()), 219);
    EXPECT_EQ(RednessScore(pale.data()), 98);
    EXPECT_EQ(RednessScore(kBlue.data()), 0);
}

TEST(GetRednessStep, GivesAFallingShareWhileTheNeighbourIsRedEnough) {
    struct Case {
        const char* name;
        Colour pixel;
        // The share in percent is 100 (n - 1 - step + margin) / n. With n = 10, step 4 gives 50
        // and still passes; step 5 would give 40 and is refused, unless a margin of 1 lifts it
        // back to 50.
        std::int32_t n, margin, step;
        std::int32_t result, percent;
    };
    const Case cases[] = {
        {"strong red, first step", {200, 60, 80}, 10, 0, 0, 0, 90},
        {"strong red, fifth step", {200, 60, 80}, 10, 0, 4, 0, 50},
        {"steps used up", {200, 60, 80}, 10, 0, 5, -1, 0},
        {"margin lends a step", {200, 60, 80}, 10, 1, 5, 0, 50},
        {"share below half", {200, 60, 80}, 10, 1, 6, -1, 0},
        {"green above red", {200, 210, 80}, 10, 0, 0, -1, 0},
        {"blue above red", {200, 60, 201}, 10, 0, 0, -1, 0},
        {"too pale", {120, 100, 100}, 10, 0, 0, -1, 0},
    };
    for (const auto& c : cases) {
        // On a refusal both outputs must stay as they were, so percent starts at -7, a share no
        // accepted case gives; on success the call itself moves step on by one.
        std::int32_t percent = -7, step = c.step;
        EXPECT_EQ(GetRednessStep(c.pixel.data(), &percent, &step, c.n, c.margin), c.result)
            << c.name;
        EXPECT_EQ(percent, c.result == 0 ? c.percent : -7) << c.name;
        EXPECT_EQ(step, c.result == 0 ? c.step + 1 : c.step) << c.name;
    }
}

TEST(ExpandMaskByRedness, WithAnEmptyCountTakesOneStepPerLine) {
    Window w(9, 9, kRim);
    test::Mask m = test::Blank(9, 9);
    m.at(4, 4) = 255;
    EyePlane mask{m.get(), 9, 9};
    // The record's maskCount is 0 here, the empty count of the test's name. The whole window is
    // rim colour, so it is the step limit and not the redness that stops the growth.
    EyeEditRecord edit{};
    const EyeImage image = w.Image();
    EXPECT_EQ(ExpandMaskByRedness(&image, &mask, &edit, 0), 0);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) {
            const int d = std::abs(x - 4) + std::abs(y - 4);
            const bool inBlock = std::abs(x - 4) <= 1 && std::abs(y - 4) <= 1;
            // One step takes half the weight, rounded down: 255 leaves 127 beside the centre, and
            // halving again leaves 63 at the corners of the 3 x 3 block. Beyond the block nothing
            // may change.
            const int expected = !inBlock ? 0 : d == 0 ? 255 : d == 1 ? 127 : 63;
            EXPECT_EQ(m.at(x, y), expected) << x << ", " << y;
        }
}

TEST(GetMaskColorMean, AveragesTheMaskedPixelsInTheWorkingSpace) {
    Window w(3, 2, kBlue);
    w.Set(0, 0, kRed);
    w.Set(2, 1, kSkin);
    // The two masked pixels are (0, 0) and (2, 1), the latter at index 1 x 3 + 2 = 5. Their
    // weights are 255 and 3, yet the expected mean is the plain half of their sum: a non-zero byte
    // counts once, whatever its value.
    std::uint8_t bytes[6] = {255, 0, 0, 0, 0, 3};
    EyePlane mask{bytes, 3, 2};
    EyeEditRecord edit{};
    const EyeImage image = w.Image();
    EXPECT_EQ(GetMaskColorMean(&image, &mask, &edit), 0);
    for (int c = 0; c < 3; ++c)
        EXPECT_DOUBLE_EQ(edit.eyeColor[c],
                         (EyeToneCurves[c][kRed[c]] + EyeToneCurves[c][kSkin[c]]) / 2.0)
            << c;
    // An empty mask has no mean. The call still returns 0 and sets each channel to 128,
    // overwriting the colour left from the first call.
    std::memset(bytes, 0, 6);
    EXPECT_EQ(GetMaskColorMean(&image, &mask, &edit), 0);
    for (double v : edit.eyeColor) EXPECT_EQ(v, 128.0);
}

// Two discs of radius 18 whose edges overlap: one region of label 3 in a 100 x 60 image.
test::Mask TwoTouchingDiscs() {
    // The centres are 32 apart and the radii add up to 36, so the discs share a lens four pixels
    // wide, from x = 44 to 48 on row 30.
    test::Mask labels = test::Blank(100, 60);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 100; ++x)
            if ((x - 30) * (x - 30) + (y - 30) * (y - 30) <= 324 ||
                (x - 62) * (x - 62) + (y - 30) * (y - 30) <= 324)
                labels.at(x, y) = 3;
    return labels;
}

struct Splitter {
    // Three scratch planes of one byte a pixel, so n is the pixel count of the label image: 6000
    // for 100 x 60, 900 for 30 x 30.
    std::vector<std::uint8_t> w, s, t;
    std::int32_t histogram[kRegionEntries];
    explicit Splitter(std::size_t n) : w(n), s(n), t(n) {}
    std::int32_t Run(test::Mask& labels, test::Mask& out, std::int32_t* next, std::int32_t region) {
        return SplitRegionCores(labels.get(), labels.width, labels.height, out.get(), next, 4, 2,
                                w.data(), s.data(), t.data(), region, histogram);
    }
};

TEST(SplitRegionCores, SplitsTwoTouchingDiscsIntoOneCoreEach) {
    test::Mask labels = TwoTouchingDiscs(), out = test::Blank(100, 60);
    Splitter split(6000);
    std::int32_t next = 1;
    EXPECT_EQ(split.Run(labels, out, &next, 3), 0);
    // next is the first free label: it started at 1 and two cores took 1 and 2.
    EXPECT_EQ(next, 3);
    EXPECT_EQ(out.at(30, 30), 1);
    EXPECT_EQ(out.at(62, 30), 2);
    // This pixel and (77, 30) lie 15 from their centres, near the outer edge at 18, so a core must
    // be grown back to almost its whole disc and not stay a small middle piece.
    EXPECT_EQ(out.at(15, 30), 1);
    EXPECT_EQ(out.at(77, 30), 2);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 100; ++x) {
            if (out.at(x, y) == 1) {
                ASSERT_LE((x - 30) * (x - 30) + (y - 30) * (y - 30), 324);
            }
            if (out.at(x, y) == 2) {
                ASSERT_LE((x - 62) * (x - 62) + (y - 30) * (y - 30), 324);
            }
        }
}

TEST(SplitRegionCores, WritesASmallRegionWholeAndHandsOutNoLabelAbove254) {
    struct Case {
        const char* name;
        std::int32_t next;
        std::uint8_t written;
    };
    // A 20 x 20 square: 400 pixels, r = trunc(sqrt(400 x 0.0796)) = 5, below twice the core.
    const Case cases[] = {
        {"first label", 1, 1}, {"last label", 254, 254}, {"no label left", 255, 0}};
    for (const auto& c : cases) {
        test::Mask labels = test::Blank(30, 30), out = test::Blank(30, 30);
        test::Fill(labels, 5, 5, 20, 20, 2);
        Splitter split(900);
        std::int32_t next = c.next;
        EXPECT_EQ(split.Run(labels, out, &next, 2), 0) << c.name;
        // The counter moves on even when no label is left, from 255 to 256, while the region's
        // pixels stay 0: a label has to fit a byte, and 255 is not handed out.
        EXPECT_EQ(next, c.next + 1) << c.name;
        EXPECT_EQ(out.at(5, 5), c.written) << c.name;
        EXPECT_EQ(out.at(24, 24), c.written) << c.name;
        EXPECT_EQ(out.at(4, 4), 0) << c.name;
    }
}

TEST(CleanRedRegions, ReadsTwoHundredFiftyFiveSpotsAsTooManyRegions) {
    // 256 spots of 2 x 2, 3 pixels apart: the closing keeps them apart.
    const int side = 80;
    const std::size_t n = side * side;
    std::vector<std::uint8_t> a(n), b(n), c(4 * n), d(4 * n);
    // k / 2 and k % 2 walk the four pixels of a spot. Spots start at 5 i + 1, so the last one ends
    // at 5 x 15 + 2 = 77, clear of the border of the 80-pixel side.
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i)
            for (int k = 0; k < 4; ++k) b[(5 * j + 1 + k / 2) * side + 5 * i + 1 + k % 2] = 1;
    EXPECT_EQ(CleanRedRegions(a.data(), b.data(), c.data(), d.data(), side, side), -1);
}

TEST(ExtractPupilMask, AnswersEveryFailedAllocationWithItsCodeAndFreesEverything) {
    Window w(40, 40, kBlue);
    w.Disc(20, 20, 64, kRed);
    const long live = EyeLiveAllocations();
    const long before = EyeAllocationCount();
    {
        Extraction clean(w, kPupilWeighted);
        ASSERT_EQ(clean.boxCount, 1);
    }
    // The four work planes, the smoothing rows, the cleaner's region table, seven blocks for
    // each of its two labellings, the renumbered plane and box table, the renumbering's table.
    const int total = static_cast<int>(EyeAllocationCount() - before);
    // 4 + 1 + 1 + 2 x 7 + 2 + 1 = 23. The expected codes below are chosen by position in this
    // sequence, so a block added, dropped or moved in the extraction means reworking them as well.
    ASSERT_EQ(total, 23);
    for (int failAt = 1; failAt <= total; ++failAt) {
        const std::int32_t expected = failAt <= 4           ? 1
                                      : failAt == 5         ? 1015
                                      : failAt == 6         ? 49
                                      : failAt <= total - 3 ? 51
                                      : failAt < total      ? 1
                                                            : 65;
        EyeFailAllocationAfter(failAt);
        Extraction e(w, kPupilWeighted);
        EyeFailAllocationAfter(0);
        EXPECT_EQ(e.result, expected) << "allocation " << failAt;
        // The caller's plane is filled only after every step has succeeded: at any failure its
        // width stays 0 and its centre pixel keeps the 7.
        EXPECT_EQ(e.mask.width, 0) << "allocation " << failAt;
        EXPECT_EQ(e.data[20 * 40 + 20], 7) << "allocation " << failAt;
        EXPECT_EQ(EyeLiveAllocations(), live) << "allocation " << failAt;
    }
}

TEST(ExtractPupilMask, ReadsAMissingScoringScratchAsNoRegion) {
    // 16 x 16: the distance tables (256 bytes) do not fit the 256-byte scratch plane.
    Window w(16, 16, kBlue);
    w.Disc(8, 8, 9, kRed);
    const long live = EyeLiveAllocations();
    // In the 40 x 40 window above the sixth allocation is the region table and its loss gives 49.
    // Here it is the block for the distance tables, and its loss looks to the caller just like a
    // window without red.
    EyeFailAllocationAfter(6);
    Extraction e(w, kPupilWeighted);
    EyeFailAllocationAfter(0);
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.boxCount, 0);
    for (std::uint8_t v : e.data) ASSERT_EQ(v, 7);
    EXPECT_EQ(EyeLiveAllocations(), live);
}

// A synthetic eye: skin, a red pupil of radius 7 with a 2 x 2 catch light, a red rim out to
// radius 10, and an off-centre red blob.
struct Eye {
    Window window{60, 60, kSkin};
    // The catch light lies inside this disc and counts as pupil, so the end-to-end checks also
    // demand that the extraction fills that white hole in the red.
    bool Pupil(int x, int y) const { return (x - 30) * (x - 30) + (y - 30) * (y - 30) <= 49; }
    bool Catch(int x, int y) const { return (x == 28 || x == 29) && (y == 28 || y == 29); }
    bool Blob(int x, int y, int bx, int by) const {
        return (x - bx) * (x - bx) + (y - by) * (y - by) <= 9;
    }
    Eye(int blobX, int blobY, bool whiteCorners) {
        if (whiteCorners)
            for (int y = 0; y < 60; ++y)
                for (int x = 0; x < 60; ++x)
                    if ((x - 30) * (x - 30) + (y - 30) * (y - 30) > 900) window.Set(x, y, kCatch);
        // Painting order matters: each later shape covers the earlier ones, so the rim disc must
        // come before the pupil and the pupil before the catch light, or the smaller shape would
        // vanish.
        window.Disc(30, 30, 100, kRim);
        window.Disc(30, 30, 49, kRed);
        for (int y = 28; y <= 29; ++y)
            for (int x = 28; x <= 29; ++x) window.Set(x, y, kCatch);
        window.Disc(blobX, blobY, 9, kRed);
    }
    Colour At(int x, int y) const {
        Colour c;
        std::memcpy(c.data(), &window.rgb[3 * (y * 60 + x)], 3);
        return c;
    }
};

// Binarises the extracted mask as the eye-main step does and counts it into the record.
std::int32_t Binarise(Extraction& e, EyeEditRecord* edit) {
    // Counts afresh, since ExpandMaskByRedness derives its step limit from maskCount. The plane in
    // e.mask points at e.data, so the later calls see the 255s written here.
    edit->maskCount = 0;
    for (auto& v : e.data)
        if (v) {
            v = 255;
            ++edit->maskCount;
        }
    return edit->maskCount;
}

// The mean working-space colour of the masked pixels, tallied by the fixture's colours.
void ExpectMeanOfMaskedColours(Eye& eye, Extraction& e, const EyeEditRecord& edit) {
    const Colour classes[] = {kRed, kRim, kSkin, kCatch};
    int counts[4] = {};
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
            if (e.data[y * 60 + x])
                for (int k = 0; k < 4; ++k)
                    if (eye.At(x, y) == classes[k]) ++counts[k];
    // Proves that each masked pixel has one of the four colours, so the tally below is complete. A
    // failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(counts[0] + counts[1] + counts[2] + counts[3], edit.maskCount);
    for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int k = 0; k < 4; ++k) sum += counts[k] * double(EyeToneCurves[c][classes[k][c]]);
        EXPECT_NEAR(edit.eyeColor[c], sum / edit.maskCount, 1e-9) << c;
    }
}

// The pupil is wholly in the binarised mask and the blob wholly out of it; the mean colour is
// that of the masked pixels.
void ExpectPupilKeptBlobDroppedAndMean(Eye& eye, Extraction& e, EyeEditRecord* edit, int blobX,
                                       int blobY) {
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) {
            if (eye.Pupil(x, y)) {
                EXPECT_EQ(e.data[y * 60 + x], 255) << x << ", " << y;
            }
            if (eye.Blob(x, y, blobX, blobY)) {
                EXPECT_EQ(e.data[y * 60 + x], 0) << x << ", " << y;
            }
        }
    const EyeImage image = eye.window.Image();
    ASSERT_EQ(GetMaskColorMean(&image, &e.mask, edit), 0);
    ExpectMeanOfMaskedColours(eye, e, *edit);
}

TEST(PupilEndToEnd, WeightedModeKeepsThePupilDropsTheBlobAndGrowsIntoTheRim) {
    Eye eye(46, 14, false);
    Extraction e(eye.window, kPupilWeighted);
    ASSERT_EQ(e.result, 0);
    ASSERT_EQ(e.boxCount, 1);
    EyeEditRecord edit{};
    // The pupil disc alone has 149 pixels, so the extracted mask already takes in 36 pixels around
    // it before any growth.
    ASSERT_EQ(Binarise(e, &edit), 185);
    ExpectPupilKeptBlobDroppedAndMean(eye, e, &edit, 46, 14);
    const EyeImage image = eye.window.Image();

    // n = trunc(sqrt(185 / 3.14)) = 7; the rim's redness is 100, so each step takes
    // 100 (7 - 1 - step) / 7 percent: 85, 71, 57, and n / 2 = 3 steps end the line.
    std::vector<std::uint8_t> before = e.data;
    ASSERT_EQ(ExpandMaskByRedness(&image, &e.mask, &edit, 0), 0);
    // The three scans stop at the first masked pixel on row 30 or column 30, so they rely on the
    // mask holding the pupil there. They read the copy taken before the growth, which works in
    // place.
    int first = 0, last = 59, top = 0;
    while (!before[30 * 60 + first]) ++first;
    while (!before[30 * 60 + last]) --last;
    while (!before[top * 60 + 30]) ++top;
    // Each step scales the weight before it and rounds down: 255 x 85 % = 216, 216 x 71 % = 153,
    // 153 x 57 % = 87, then the line ends.
    const int grown[] = {216, 153, 87, 0};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(e.data[30 * 60 + first - 1 - k], grown[k]) << "left, step " << k;
        EXPECT_EQ(e.data[30 * 60 + last + 1 + k], grown[k]) << "right, step " << k;
        EXPECT_EQ(e.data[(top - 1 - k) * 60 + 30], grown[k]) << "up, step " << k;
    }
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
            if (e.data[y * 60 + x] != before[y * 60 + x]) {
                EXPECT_EQ(eye.At(x, y), kRim) << "grown outside the rim at " << x << ", " << y;
            }
}

TEST(PupilEndToEnd, ThresholdedModeKeepsTheCentreAndDropsTheCornerBlob) {
    // The rank cut keeps the reddest 78 % of the window: the white corners go, the skin disc
    // with the pupil stays, and the cleaner keeps its central core, without the corner blob.
    Eye eye(5, 5, true);
    // Skin, rim, pupil and blob make up 2844 of the 3600 pixels, just over the 2808 that are 78 %,
    // so the cut falls at the skin's score. A smaller skin disc would let the count run on into
    // the white corners.
    Extraction e(eye.window, kPupilThresholded);
    ASSERT_EQ(e.result, 0);
    ASSERT_EQ(e.boxCount, 1);
    EyeEditRecord edit{};
    Binarise(e, &edit);
    ExpectPupilKeptBlobDroppedAndMean(eye, e, &edit, 5, 5);
    const EyeImage image = eye.window.Image();
    // The mask ends in skin, which is not red: nothing grows.
    std::vector<std::uint8_t> before = e.data;
    ASSERT_EQ(ExpandMaskByRedness(&image, &e.mask, &edit, 0), 0);
    EXPECT_EQ(e.data, before);
}

}  // namespace
}  // namespace irisweep
