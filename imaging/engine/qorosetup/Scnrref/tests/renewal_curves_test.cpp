#include "Scnrref/renewal_curves.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/ops/kernel_memory.h"
#include "setup_kit.h"

namespace qoro {
namespace {

using RenewalTable = std::vector<std::uint16_t>;

// The data kit's "Renewal.dat": 1, 50 and 99 % onto 819, 1,126 and 1,792, identity matrix.
RenewalParams KitStretch(double maxSlope = 4.0) {
    std::string bytes;
    for (const SetupKitFile& f : SetupKitFiles())
        if (std::strcmp(f.name, "Renewal.dat") == 0) bytes = f.contents();
    EXPECT_EQ(bytes.size(), kRenewalParamsBytes);
    bytes.resize(kRenewalParamsBytes);
    RenewalParams p = LoadRecord<RenewalParams>(std::span<const std::uint8_t, kRenewalParamsBytes>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), kRenewalParamsBytes));
    p.maxSlope = maxSlope;
    return p;
}

struct RenewalRun {
    std::array<RenewalTable, 3> tables;
    ColorMatrix matrix{};
    RenewalRun() {
        for (RenewalTable& t : tables) t.assign(kDensityCodes, 0xBEEF);
        for (auto& row : matrix.term)
            for (double& v : row) v = 7.0;
        matrix.cols = 5;
    }
    void Build(const ImageRgb16& image, const RenewalParams& params) {
        const std::array<std::uint16_t*, 3> out = {tables[0].data(), tables[1].data(),
                                                   tables[2].data()};
        BuildRenewalCurves(image, params, out, &matrix);
    }
};

// A 100 x 100 scan: a border of code 0 outside the central 80 x 80, which holds three bands
// of codes 1,000, 1,500 and 2,000 (a third of the rows each, the last band one row more).
struct BandScan {
    std::vector<std::uint16_t> pixels = std::vector<std::uint16_t>(100 * 100 * 3, 0);
    BandScan() {
        for (int y = 10; y < 90; ++y)
            for (int x = 10; x < 90; ++x) {
                const std::uint16_t v = y < 36 ? 1000 : y < 63 ? 1500 : 2000;
                for (int c = 0; c < 3; ++c) pixels[(y * 100 + x) * 3 + c] = v;
            }
    }
    ImageRgb16 View() { return {pixels.data(), 100, 100}; }
};

TEST(RenewalPercentiles, SearchesCarryOverAndStopAtTheTableEnd) {
    std::array<std::int32_t, kDensityCodes> h{};
    h[4095] = 100;  // every sample 4095 or above
    struct Case {
        const char* name;
        double low, middle, high;
        RenewalPoints expected;
    } cases[] = {
        {"saturated scan", 1, 50, 99, {4096, 4096, 4096}},
        {"low of 0 %", 0, 50, 99, {0, 4096, 4096}},
        {"above 100 % stops at 4,096", 150, 150, 150, {4096, 4096, 4096}},
        {"NaN counts as 0 %", std::nan(""), 50, 99, {0, 4096, 4096}},
    };
    for (const Case& c : cases) {
        const RenewalPoints p = RenewalPercentileIndices(h, 100, c.low, c.middle, c.high);
        EXPECT_EQ(p.low, c.expected.low) << c.name;
        EXPECT_EQ(p.middle, c.expected.middle) << c.name;
        EXPECT_EQ(p.high, c.expected.high) << c.name;
    }
    // A later point with a smaller share keeps the index of the point before it.
    h = {};
    h[10] = 50;
    h[20] = 50;
    const RenewalPoints p = RenewalPercentileIndices(h, 100, 60, 10, 100);
    EXPECT_EQ(p.low, 21);
    EXPECT_EQ(p.middle, 21);
    EXPECT_EQ(p.high, 21);
}

TEST(RenewalCurves, TwoSegmentsThroughTheCentreBandsWithASoftKnee) {
    // Low 1 % -> index 1,001, middle 50 % -> 1,501, high 99 % -> 2,001; the border of code 0
    // is not counted. Slopes 307 / 500 and 666 / 500 in float; knee 1,501 with h = 528.
    BandScan scan;
    RenewalRun run;
    run.Build(scan.View(), KitStretch());
    const float s1 = 307.0f / 500.0f;
    const float s2 = 666.0f / 500.0f;
    auto lower = [&](int j) {
        return static_cast<int>(819.0f + static_cast<float>(j - 1001) * s1);
    };
    auto upper = [&](int j) {
        return static_cast<int>(1126.0f + static_cast<float>(j - 1501) * s2);
    };
    for (const RenewalTable& t : run.tables) {
        EXPECT_EQ(t[0], lower(0));
        EXPECT_EQ(t[500], lower(500));
        EXPECT_EQ(t[972], lower(972));
        EXPECT_EQ(t[1501], (lower(973) + 1126 + upper(2029)) / 3);
        EXPECT_EQ(t[2030], upper(2030));
        EXPECT_EQ(t[4095], upper(4095));
    }
}

TEST(RenewalCurves, FallbackLineForAllChannelsWhenOneSegmentIsTooSteep) {
    BandScan scan;
    struct Case {
        const char* name;
        double maxSlope, fallbackHigh;
        int at0, at2001, at4095;
    } cases[] = {
        {"slope limit 1.0", 1.0, 1792, 0, 1792, 3829},
        {"fallback above 65535 is limited", 1.0, 100000, 0, 65535, 65535},
    };
    for (const Case& c : cases) {
        RenewalParams p = KitStretch(c.maxSlope);
        for (double& v : p.fallbackHighOutput) v = c.fallbackHigh;
        RenewalRun run;
        run.Build(scan.View(), p);
        for (const RenewalTable& t : run.tables) {
            EXPECT_EQ(t[0], c.at0) << c.name;
            EXPECT_EQ(t[1001], 819) << c.name;
            EXPECT_EQ(t[2001], c.at2001) << c.name;
            EXPECT_EQ(t[4095], c.at4095) << c.name;
        }
    }
}

TEST(RenewalCurves, EqualLowAndMiddleIndicesWithAHigherOutputFallBack) {
    // A flat scan: every index is 1,001, slope 1 is infinite. The fallback divides by 0 too:
    // below the index 0, at it 0 (0 / 0), above it 65535.
    std::vector<std::uint16_t> pixels(20 * 20 * 3, 1000);
    RenewalRun run;
    run.Build({pixels.data(), 20, 20}, KitStretch());
    for (const RenewalTable& t : run.tables) {
        EXPECT_EQ(t[1000], 0);
        EXPECT_EQ(t[1001], 0);
        EXPECT_EQ(t[1002], 65535);
    }
}

TEST(RenewalCurves, MatrixTermsAreRoundedToFloatFirstAndOnlyThreeByThreeWritten) {
    BandScan scan;
    RenewalParams p = KitStretch();
    p.matrix[0] = 95.25;
    p.matrix[5] = 0.1;
    RenewalRun run;
    run.Build(scan.View(), p);
    EXPECT_EQ(run.matrix.term[0][0], 0.9525);
    EXPECT_EQ(run.matrix.term[1][2], static_cast<double>(0.1f) / 100);
    EXPECT_EQ(run.matrix.term[1][1], 1.0);
    EXPECT_EQ(run.matrix.term[2][0], 0.0);
    for (const auto& row : run.matrix.term)
        for (int t = 3; t < 10; ++t) EXPECT_EQ(row[t], 7.0);
    EXPECT_EQ(run.matrix.cols, 5);
}

TEST(RenewalCurves, WorkingBlocksThatCannotBeAllocatedLeaveEverythingUntouched) {
    BandScan scan;
    for (int n : {1, 2}) {
        RenewalRun run;
        const long live = KernelLiveAllocations();
        KernelFailAllocationAfter(n);
        run.Build(scan.View(), KitStretch());
        KernelFailAllocationAfter(0);
        EXPECT_EQ(KernelLiveAllocations(), live);
        for (const RenewalTable& t : run.tables) EXPECT_EQ(t[1000], 0xBEEF) << n;
        EXPECT_EQ(run.matrix.term[0][0], 7.0) << n;
    }
}

TEST(RenewalCurves, NaNOutputsBecomeZero) {
    BandScan scan;
    RenewalParams p = KitStretch();
    p.lowOutput[1] = std::nan("");
    RenewalRun run;
    run.Build(scan.View(), p);
    EXPECT_EQ(run.tables[1][500], 0);
    EXPECT_NE(run.tables[0][500], 0);
}

// Knee smoothing over one channel table (the same in all three).
struct KneeRun {
    std::array<RenewalTable, 3> out;
    void Smooth(std::int32_t knee, const RenewalTable& p) {
        for (RenewalTable& t : out) t.assign(kDensityCodes, 0);
        const std::array<const std::uint16_t*, 3> working = {p.data(), p.data(), p.data()};
        const std::array<std::uint16_t*, 3> tables = {out[0].data(), out[1].data(), out[2].data()};
        const std::array<std::int32_t, 3> knees = {knee, knee, knee};
        SmoothRenewalKnee(knees, working, tables);
    }
};

// i below the knee, 1,000 + 2 (i - 1,000) from it; zeros below zeroUpTo; 4,095 from saturateAt.
RenewalTable KneeCurve(int zeroUpTo, int saturateAt) {
    RenewalTable p(kDensityCodes);
    for (int i = 0; i < kDensityCodes; ++i) {
        const int v = i < 1000 ? i : 1000 + 2 * (i - 1000);
        p[i] = static_cast<std::uint16_t>(i < zeroUpTo      ? 0
                                          : i >= saturateAt ? 4095
                                                            : std::min(v, 4094));
    }
    return p;
}

TEST(RenewalKnee, HalfWidthFromTheKneeAndTheDarkEnd) {
    KneeRun run;
    {
        // h = 400: taps from 200 to 1,800, outputs 600..1,400 averaged.
        const RenewalTable p = KneeCurve(0, kDensityCodes);
        run.Smooth(1000, p);
        EXPECT_EQ(run.out[0][599], p[599]);
        EXPECT_EQ(run.out[0][600], (p[200] + p[600] + p[1000]) / 3);
        EXPECT_EQ(run.out[0][1000], (600 + 1000 + 1800) / 3);
        EXPECT_EQ(run.out[0][1400], (p[1000] + p[1400] + p[1800]) / 3);
        EXPECT_EQ(run.out[0][1401], p[1401]);
    }
    {
        // Zeros up to 299: b = 200 is 0, the first non-zero entry 300 gives h = 350.
        const RenewalTable p = KneeCurve(300, kDensityCodes);
        run.Smooth(1000, p);
        EXPECT_EQ(run.out[0][1000], (650 + 1000 + 1700) / 3);
        EXPECT_EQ(run.out[0][1350], (p[1000] + p[1350] + p[1700]) / 3);
        EXPECT_EQ(run.out[0][1351], p[1351]);
        EXPECT_EQ(run.out[0][649], p[649]);
    }
}

TEST(RenewalKnee, WindowStaysInsideTheTable) {
    KneeRun run;
    {
        // Knee 3,000 on a curve saturated from 2,560: h = 1,200 is cut to (4,095 - 3,000) / 2.
        const RenewalTable p = KneeCurve(0, 2560);
        run.Smooth(3000, p);
        EXPECT_EQ(run.out[1][3000], (p[2453] + p[3000] + p[3547]) / 3);
        EXPECT_EQ(run.out[1][3548], p[3548]);
        EXPECT_EQ(run.out[1][2452], p[2452]);
    }
    for (std::int32_t knee : {4095, 4096}) {
        // A knee at the end (or one past it, where every sample saturates) copies the table.
        const RenewalTable p = KneeCurve(0, kDensityCodes);
        run.Smooth(knee, p);
        EXPECT_EQ(run.out[2], p) << knee;
    }
}

TEST(RenewalKnee, BrightSideSaturationShortensTheWindow) {
    // Knee 1,000, h = 400 would reach 1,800, where the curve already sits at 4,095 (saturated
    // from 1,500): h = trunc((1,500 - 1,000) / 2 - 1) = 249.
    KneeRun run;
    const RenewalTable p = KneeCurve(0, 1500);
    run.Smooth(1000, p);
    EXPECT_EQ(run.out[0][1249], (p[1000] + p[1249] + p[1498]) / 3);
    EXPECT_EQ(run.out[0][1250], p[1250]);
}

}  // namespace
}  // namespace qoro
