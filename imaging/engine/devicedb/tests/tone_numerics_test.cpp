// Anchors, remaps, inverses and grid lookups of the hub tone computation, on small hand-made
// curves and grids.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "devicedb/qoro_tone_numerics.h"

namespace {

using namespace qoro;

struct Curves12 {
    ToneCurves4096 c;
};

// A falling 12-bit curve: 1,023 at index 0 down to 0 at 4,092.
std::unique_ptr<Curves12> FallingCurves() {
    auto curves = std::make_unique<Curves12>();
    for (auto& channel : curves->c)
        for (int n = 0; n < 4096; ++n) channel[n] = uint16_t(std::max(0, 1023 - n / 4));
    return curves;
}

// A grid whose point (i, j, k) holds (value(i), value(j), value(k)) and whose axes are 32 n.
template <class F>
std::unique_ptr<ColorGridBlock> Grid(F value) {
    auto grid = std::make_unique<ColorGridBlock>();
    for (auto& axis : grid->axis) {
        axis.count = 32;
        for (int n = 0; n < 32; ++n) axis.position[n] = uint16_t(32 * n);
    }
    for (int i = 0; i < 32; ++i)
        for (int j = 0; j < 32; ++j)
            for (int k = 0; k < 32; ++k) {
                grid->point[i][j][k][0] = uint16_t(value(i));
                grid->point[i][j][k][1] = uint16_t(value(j));
                grid->point[i][j][k][2] = uint16_t(value(k));
            }
    return grid;
}

TEST(LumaforgeToneAnchors, SearchesContinueFromThePreviousAnchorAndAverage) {
    auto curves = FallingCurves();
    int32_t anchors[3];
    FindToneAnchors(curves->c, -1, -1, -1, anchors);
    EXPECT_EQ(anchors[0], 4096);
    EXPECT_EQ(anchors[2], 4096);
    // Entry at most 700 first at n = 1,292; red reaches 400 at 2,492 (green and blue later).
    curves->c[0][100] = 0;  // an early dip only moves the red search
    FindToneAnchors(curves->c, 700, 800, 400, anchors);
    EXPECT_EQ(anchors[0], (100 + 1292 + 1292) / 3);
    // Each search starts at the channel's previous anchor: red stays at its dip, the others
    // move on from their 700 points (already at most 800) to their 400 points.
    EXPECT_EQ(anchors[1], (100 + 1292 + 1292) / 3);
    EXPECT_EQ(anchors[2], (100 + 2492 + 2492) / 3);
}

TEST(LumaforgeToneRemap, UnitGainsLeaveTwelveBitCurvesAndCapTenBitOnes) {
    const double one[3] = {1, 1, 1};
    auto curves = FallingCurves();
    const Curves12 before = *curves;
    RemapToneCurves(curves->c, 1000, 2000, 3000, one, one, one);
    EXPECT_EQ(std::memcmp(before.c, curves->c, sizeof before.c), 0);

    ToneCurves1024 ten;
    for (auto& channel : ten)
        for (int n = 0; n < 1024; ++n) channel[n] = uint16_t(n);
    RemapToneCurves(ten, 256, 512, 768, one, one, one);
    EXPECT_EQ(ten[1][990], 990);
    EXPECT_EQ(ten[1][991], 991);
    EXPECT_EQ(ten[2][1023], 991);
}

TEST(LumaforgeToneRemap, SegmentsScaleTheirSlopesAroundTheAnchors) {
    ToneCurves1024 curves;
    for (auto& channel : curves)
        for (int n = 0; n < 1024; ++n) channel[n] = uint16_t(n / 2);
    const double one[3] = {1, 1, 1}, two[3] = {2, 1, 1};
    RemapToneCurves(curves, 300, 500, 700, two, one, one);
    // Red's low segment reads twice as far from s0; green's is unchanged.
    EXPECT_EQ(curves[0][290], 280 / 2);
    EXPECT_EQ(curves[1][290], 290 / 2);
    EXPECT_EQ(curves[0][0], 0);  // source -300 clamped to 0
    EXPECT_EQ(curves[0][500], 250);

    // Anchors out of order: the low segment [0, 700) and the high one [300, 1024) overlap, and
    // the high one's sources (n - 300 + m2, m2 = 300) win there.
    ToneCurves1024 crossed;
    for (auto& channel : crossed)
        for (int n = 0; n < 1024; ++n) channel[n] = uint16_t(n);
    const double half[3] = {0.5, 0.5, 0.5};
    RemapToneCurves(crossed, 700, 500, 300, half, one, one);
    EXPECT_EQ(crossed[0][200], (200 - 700) / 2 + 700);  // low only: m0 = 500 + 200
    EXPECT_EQ(crossed[0][400], 400);                    // high: (400 - 300) + 300
}

TEST(LumaforgeToneInverse, InvertsIdentityAndRunsOfEqualEntries) {
    ToneCurves1024 identity;
    for (auto& channel : identity)
        for (int n = 0; n < 1024; ++n) channel[n] = uint16_t(n);
    InvertToneCurves(identity);
    for (int x : {0, 1, 511, 512, 1023}) EXPECT_EQ(identity[0][x], x) << x;

    auto quarter = std::make_unique<Curves12>();
    for (auto& channel : quarter->c)
        for (int k = 0; k < 4096; ++k) channel[k] = uint16_t(k / 4);
    ToneCurves1024 inverse;
    InvertToneCurves(quarter->c, inverse);
    for (int x : {0, 1, 300, 511}) EXPECT_EQ(inverse[2][x], 4 * x) << x;
    for (int x : {512, 700, 1023}) EXPECT_EQ(inverse[2][x], 4 * x + 3) << x;

    // A gap between two samples gets the smaller index.
    ToneCurves1024 gap;
    for (auto& channel : gap)
        for (int n = 0; n < 1024; ++n) channel[n] = uint16_t(std::min(1023, n < 600 ? n : n + 20));
    InvertToneCurves(gap);
    EXPECT_EQ(gap[0][610], 599);
    EXPECT_EQ(gap[0][620], 600);

    // A falling green turns the fills round: values below the curve's last get the last index,
    // values above its first get 0.
    ToneCurves1024 falling;
    for (auto& channel : falling)
        for (int n = 0; n < 1024; ++n) channel[n] = uint16_t(900 - n / 2);
    InvertToneCurves(falling);
    EXPECT_EQ(falling[0][100], 1023);
    EXPECT_EQ(falling[0][1000], 0);
    EXPECT_EQ(falling[0][700], 400);
}

TEST(LumaforgeGridLookup, UniformLookupIsExactAtPointsAndRoundsHalfUp) {
    auto grid = Grid([](int n) { return n == 0 ? 0 : (n == 1 ? 100 : 32 * n); });
    int32_t out[3];
    LookupGrid32(*grid, 64, 96, 0, out);
    EXPECT_EQ(out[0], 64);
    EXPECT_EQ(out[1], 96);
    EXPECT_EQ(out[2], 0);
    LookupGrid32(*grid, 16, 0, 0, out);
    EXPECT_EQ(out[0], 50);
    LookupGrid32(*grid, 1, 0, 0, out);  // 100 / 32 = 3.125
    EXPECT_EQ(out[0], 3);
    LookupGrid32(*grid, 3, 0, 0, out);  // 9.375
    EXPECT_EQ(out[0], 9);
}

TEST(LumaforgeGridLookup, AxisLookupTruncatesWhereTheUniformOneRounds) {
    auto grid = Grid([](int n) { return 33 * n; });
    for (int v : {0, 5, 31, 32, 500, 977, 991}) {
        int32_t uniform[3], axes[3];
        LookupGrid32(*grid, v, 900 - v, 7, uniform);
        LookupGridAxes(*grid, v, 900 - v, 7, axes);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_LE(axes[ch], uniform[ch]) << v;
            EXPECT_GE(axes[ch] + 1, uniform[ch]) << v;
        }
        if (v % 32 == 0) {
            EXPECT_EQ(axes[0], uniform[0]) << v;
        }
    }
}

TEST(LumaforgeGridLookup, InputsAndTablesOutsideTheirRangesStayInside) {
    auto grid = Grid([](int n) { return 32 * n; });
    int32_t out[3], top[3];
    LookupGrid32(*grid, 1000, 2000, -5, out);
    LookupGrid32(*grid, 991, 991, 0, top);
    EXPECT_EQ(out[0], top[0]);
    EXPECT_EQ(out[1], top[1]);
    EXPECT_EQ(out[2], 0);

    // Equal axis positions make a cell of zero width: the lower corner answers.
    for (auto& axis : grid->axis)
        for (int n = 0; n < 32; ++n) axis.position[n] = 100;
    LookupGridAxes(*grid, 100, 100, 100, out);
    EXPECT_EQ(out[0], 0);
    LookupGridAxes(*grid, 4000, -3, 50, out);
    EXPECT_EQ(out[1], 0);

    // Blend values far above 10 bits do not overflow the weighted sum.
    auto blend = std::make_unique<ColorBlendTable>();
    for (auto& plane : blend->point)
        for (auto& row : plane)
            for (auto& point : row)
                for (uint16_t& value : point) value = 60000;
    for (auto& axis : blend->axis)
        for (int n = 0; n < 17; ++n) axis.position[n] = uint16_t(64 * n);
    LookupBlendTable64(*blend, 500, 1023, 5000, out);
    EXPECT_EQ(out[0], 60000);
    EXPECT_EQ(out[2], 60000);
    LookupBlendTableAxes(*blend, 500, 1023, 77, out);
    EXPECT_EQ(out[1], 60000);
}

TEST(LumaforgeGridLookup, TruncationSaturates) {
    EXPECT_EQ(TruncToInt(-2.7), -2);
    EXPECT_EQ(TruncToInt(1e300), 2147483647);
    EXPECT_EQ(TruncToInt(0.0 / 0.0), 0);
}

}  // namespace
