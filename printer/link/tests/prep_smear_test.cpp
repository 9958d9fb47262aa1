// Smear compensation variants and the unsharp mask.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "prep/krv_prep.h"
#include "qel/base/station_root.h"
#include "qel/testsupport/temp_station_root.h"

using namespace qel::krv::prep;

namespace {

class PrepSmear : public ::testing::Test {
  protected:
    qel::test::TempStationRoot root;
    uint8_t identity[kToneTableSize];
    void SetUp() override {
        for (int i = 0; i < kToneTableSize; ++i) identity[i] = uint8_t(i % 256);
    }
    void writeIni(const std::string& text) {
        std::filesystem::create_directories(qel::windowsDir());
        std::ofstream(qel::windowsDir() / "SmearParam.ini") << text;
    }
};

std::vector<uint8_t> pattern(int width, int height) {
    std::vector<uint8_t> img(size_t(width) * height * 3);
    for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t((i * 37 + (i / 7) * 11) % 256);
    return img;
}

// The first MT19937 words of the fixed seed are odd, odd, even, odd, even, even; their low 11
// bits are 1571, 863, 1080, 1887, 1884, 1962.

TEST_F(PrepSmear, SmearControlFirstRowsByHand) {
    // Kind 2, one pixel wide (no smoothing across the row), identity tone.
    std::vector<uint8_t> img = {100, 100, 100, 100, 100, 100};
    ASSERT_EQ(SmearControl(img.data(), 1, 2, 0, 2, identity), 0);
    // Row 0: dither +1, +1, +0.
    EXPECT_EQ(img[0], 101);
    EXPECT_EQ(img[1], 101);
    EXPECT_EQ(img[2], 100);
    // Row 1, red: q = 101, memories 102 * 1024 = 104448.
    //   l = 103424 + (-1024 * 38 >> 10) = 103386; m = 103386 + (-1062 * 87 >> 10) = 103295;
    //   no change (|101 - 101| < 40): s = 103295 + (-1153 * 911 >> 10) = 102269 -> 99.
    // Green and blue: q = 100, l = 102324, m = 102143, s = 100092 -> 97.
    EXPECT_EQ(img[3], 99);
    EXPECT_EQ(img[4], 97);
    EXPECT_EQ(img[5], 97);

    // White is never dithered and draws no random word; kind 8 is never dithered.
    std::vector<uint8_t> w = {10, 255, 20, 30, 40, 50};
    SmearControl(w.data(), 2, 1, 0, 2, identity);
    EXPECT_EQ(w, (std::vector<uint8_t>{11, 255, 21, 30, 41, 50}));
    std::vector<uint8_t> k8 = {10, 255, 20, 30, 40, 50};
    SmearControl(k8.data(), 2, 1, 0, 8, identity);
    EXPECT_EQ(k8, (std::vector<uint8_t>{10, 255, 20, 30, 40, 50}));
    EXPECT_EQ(SmearControl(nullptr, 1, 1, 0, 2, identity), 1);
}

TEST_F(PrepSmear, SmearControlNewFirstRowsByHandAndPlaneOrder) {
    // Rows: 0 anything (printed as tone 102), 1 = (110, 102, 102), 2 the last row.
    std::vector<uint8_t> img = {1, 2, 3, 110, 102, 102, 9, 9, 9};
    std::vector<uint8_t> planes(9, 0xEE);
    ASSERT_EQ(SmearControlNew(img.data(), 1, 3, 0, 6, identity, planes.data(), 9), 0);
    // Planes blue, green, red of 3 rows each.
    //   Red: m = 112640 + (8192 * 1023 >> 10) = 120824; l = 120824 + (16376 * 145 >> 10) =
    //   123142; (1571 + 123142) >> 10 = 121. Green, blue: 104448 + 863 -> 102, + 1080 -> 103.
    EXPECT_EQ(planes, (std::vector<uint8_t>{102, 103, 0, 102, 102, 0, 102, 121, 0}));
    // A different tone table: row 0 is its value at 102 in every plane.
    uint8_t tone[kToneTableSize];
    for (int i = 0; i < kToneTableSize; ++i) tone[i] = uint8_t(255 - i % 256 + i / 256);
    SmearControlNew(img.data(), 1, 3, 0, 6, tone, planes.data(), 9);
    EXPECT_EQ(planes[0], 255 - 102 + 2);
    EXPECT_EQ(planes[3], 255 - 102 + 1);
    EXPECT_EQ(planes[6], 255 - 102);
    EXPECT_EQ(SmearControlNew(img.data(), 1, 3, 0, 6, tone, planes.data(), 8), 1);  // too small
}

TEST_F(PrepSmear, SmearControlNewReadsTheNormalSectionInFineMode) {
    std::vector<uint8_t> img = pattern(8, 6);
    std::vector<uint8_t> ref(img.size()), out(img.size());
    SmearControlNew(img.data(), 8, 6, 1, 6, identity, ref.data(), int(ref.size()));
    writeIni("[FINE]\r\nLongWeight=900\r\n");
    SmearControlNew(img.data(), 8, 6, 1, 6, identity, out.data(), int(out.size()));
    EXPECT_EQ(out, ref);
    writeIni("[NORMAL]\r\nLongWeight=900\r\n");
    SmearControlNew(img.data(), 8, 6, 1, 6, identity, out.data(), int(out.size()));
    EXPECT_NE(out, ref);
}

TEST_F(PrepSmear, SmearControlFastEdgeFadeByHand) {
    // Kind 10, mode 0, flat 100, 40 pixels wide: row 1 is b = 214462 before the dither:
    //   (1571 + b) >> 10 = 210, (1887 + b) >> 10 = 211, both above 200.
    const int width = 40;
    std::vector<uint8_t> img(size_t(width) * 3 * 3, 100);
    std::vector<uint8_t> planes(img.size());
    ASSERT_EQ(SmearControlFast(img.data(), width, 3, 0, 10, identity, planes.data(),
                               int(planes.size()), 0),
              0);
    const size_t plane = size_t(width) * 3;
    uint8_t* blue = planes.data();
    uint8_t* red = planes.data() + 2 * plane;
    EXPECT_EQ(red[0], 100);            // row 0: the tone value
    EXPECT_EQ(red[width + 0], 105);    // 0.5 * 210
    EXPECT_EQ(blue[width + 1], 116);   // 0.55 * 211
    EXPECT_EQ(red[2 * width + 5], 0);  // the last row is zero
    for (int px = 10; px < 30; ++px) EXPECT_GT(red[width + px], 200) << px;  // no fade
    // Rightmost pixel scaled by 0.55 (of a value above 200).
    EXPECT_GE(red[width + width - 1], int(0.55 * 201));
    EXPECT_LE(red[width + width - 1], int(0.55 * 255));
}

TEST_F(PrepSmear, EveryVariantRepeatsItselfAndSharpnessChangesFast) {
    const int w = 16, h = 12;
    const std::vector<uint8_t> src = pattern(w, h);
    for (int kind : {2, 3, 4, 8}) {
        SCOPED_TRACE(kind);
        std::vector<uint8_t> a = src, b = src;
        SmearControl(a.data(), w, h, 1, kind, identity);
        SmearControl(b.data(), w, h, 1, kind, identity);
        EXPECT_EQ(a, b);
        EXPECT_NE(a, src);
    }
    std::vector<uint8_t> p1(src.size()), p2(src.size()), p3(src.size());
    SmearControlNew(src.data(), w, h, 0, 6, identity, p1.data(), int(p1.size()));
    SmearControlNew(src.data(), w, h, 0, 6, identity, p2.data(), int(p2.size()));
    EXPECT_EQ(p1, p2);
    SmearControlFast(src.data(), w, h, 1, 11, identity, p1.data(), int(p1.size()), 4);
    SmearControlFast(src.data(), w, h, 1, 11, identity, p2.data(), int(p2.size()), 4);
    SmearControlFast(src.data(), w, h, 1, 11, identity, p3.data(), int(p3.size()), 0);
    EXPECT_EQ(p1, p2);
    EXPECT_NE(p1, p3);
}

TEST_F(PrepSmear, SettingsThatWouldOverflowStayBounded) {
    writeIni(
        "[NORMAL]\r\nShortWeight=2000000000\r\nMiddleWeight=2000000000\r\n"
        "LongWeight=2000000000\r\nShortLength=2000000000\r\nMiddleLength=2000000000\r\n"
        "LongLength=2000000000\r\nLongWideDiff=2000000000\r\nMiddleWideDiff=-2000000000\r\n"
        "ThresholdDiv=0\r\n");
    const std::vector<uint8_t> src = pattern(16, 12);
    std::vector<uint8_t> a = src;
    EXPECT_EQ(SmearControl(a.data(), 16, 12, 0, 2, identity), 0);
    std::vector<uint8_t> planes(src.size());
    EXPECT_EQ(
        SmearControlNew(src.data(), 16, 12, 0, 6, identity, planes.data(), int(planes.size())), 0);
}

// ---------------------------------------------------------------------------------------------

UnsharpParams unsharp(int w, int h, int range, int ref, double weight) {
    UnsharpParams p;
    p.Width = uint16_t(w);
    p.Height = uint16_t(h);
    p.iRange = range;
    p.dRef = ref;
    p.iWeight = weight;
    return p;
}

TEST(PrepUnsharp, RefusesInvalidSettingsAndLeavesTheImage) {
    struct Case {
        const char* name;
        UnsharpParams p;
        int result;
    };
    UnsharpParams colour = unsharp(3, 1, 1, 0, 1.0);
    colour.Color = 1;
    UnsharpParams type = unsharp(3, 1, 1, 0, 1.0);
    type.Type = 2;
    const Case cases[] = {
        {"Color", colour, 1},
        {"Type", type, 1},
        {"range 0", unsharp(3, 1, 0, 0, 1.0), 1},
        {"range 21", unsharp(3, 1, 21, 0, 1.0), 1},
        {"ref -1", unsharp(3, 1, 1, -1, 1.0), 1},
        {"ref 256", unsharp(3, 1, 1, 256, 1.0), 1},
        {"weight 1.5", unsharp(3, 1, 1, 0, 1.5), 1},
        {"weight -0.1", unsharp(3, 1, 1, 0, -0.1), 1},
        {"weight NaN", unsharp(3, 1, 1, 0, std::numeric_limits<double>::quiet_NaN()), 1},
        {"range 20, ref 255, weight 1", unsharp(3, 1, 20, 255, 1.0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> img = {0, 0, 0, 90, 90, 90, 0, 0, 0};
        const std::vector<uint8_t> before = img;
        EXPECT_EQ(fnUnsharp(&c.p, img.data()), c.result);
        EXPECT_EQ(img, before);  // refused, or every difference within dRef 255
    }
    uint8_t px[3] = {};
    EXPECT_EQ(fnUnsharp(nullptr, px), 1);
    UnsharpParams ok = unsharp(1, 1, 1, 0, 1.0);
    EXPECT_EQ(fnUnsharp(&ok, nullptr), 1);
}

TEST(PrepUnsharp, MeansAlongTheRowAndEveryNinthRowAbove) {
    // One row: means (0+90)/2 = 45, (0+90+0)/3 = 30, 45; d = -45, 60, -45 with weight 1.
    std::vector<uint8_t> row = {0, 0, 0, 90, 90, 90, 0, 0, 0};
    UnsharpParams p = unsharp(3, 1, 1, 0, 1.0);
    ASSERT_EQ(fnUnsharp(&p, row.data()), 0);
    EXPECT_EQ(row, (std::vector<uint8_t>{0, 0, 0, 150, 150, 150, 0, 0, 0}));

    // One column of 10 rows, 100 except row 0 at 160: with range 1 row 9 averages rows 9 and 0
    // (130, d = -30); rows 1..8 see only themselves.
    auto column = [] {
        std::vector<uint8_t> c(30, 100);
        c[0] = c[1] = c[2] = 160;
        return c;
    };
    std::vector<uint8_t> col = column();
    p = unsharp(1, 10, 1, 29, 0.5);
    ASSERT_EQ(fnUnsharp(&p, col.data()), 0);
    EXPECT_EQ(col[27], 85);  // trunc(-30 * 0.5 + 100)
    EXPECT_EQ(col[24], 100);
    EXPECT_EQ(col[0], 160);
    col = column();
    p = unsharp(1, 10, 1, 30, 0.5);  // |d| = 30 is not beyond dRef 30
    fnUnsharp(&p, col.data());
    EXPECT_EQ(col[27], 100);
}

}  // namespace
