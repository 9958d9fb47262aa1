// The double form against the single-precision one: the same code paths, with the output height
// rounded and the weights made from double values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "kernel/ops/kernel_memory.h"
#include "kernel/resample/resizer.h"
#include "kernel/resample/tests/resample_test_support.h"

namespace irisweep {
namespace {

struct Tables {
    std::unique_ptr<CubicKernelTable> single = std::make_unique<CubicKernelTable>();
    std::unique_ptr<CubicKernelTableDouble> twice = std::make_unique<CubicKernelTableDouble>();
    Tables() {
        MakeCubicKernelTable(-0.75f, single.get());
        MakeCubicKernelTable(-0.75, twice.get());
    }
};

struct Difference {
    double scale = 0;
    int coordinate = -1, tap = -1;
    std::int16_t single = 0, twice = 0;
};

// The first scale k / 1000 (k = 1..2000) at which the two forms' weights of a kind differ, with
// its first differing weight.
Difference FirstDifference(const Tables& t, std::int32_t kind) {
    const std::uint16_t taps = GetFilterTaps(kind);
    constexpr int n = 40;
    std::vector<std::int16_t> ws(n * taps), wd(n * taps), is(n), id(n);
    for (int k = 1; k <= 2000; ++k) {
        const double scale = k / 1000.0;
        MakeResampleWeights(n, taps, scale, t.single.get(), GetFilterKernelScale(kind), ws.data(),
                            is.data());
        MakeResampleWeights(n, taps, scale, t.twice.get(), GetFilterKernelScaleDouble(kind),
                            wd.data(), id.data());
        EXPECT_EQ(is, id) << scale;
        for (int i = 0; i < n * taps; ++i)
            if (ws[i] != wd[i]) return {scale, i / taps, i % taps, ws[i], wd[i]};
    }
    return {};
}

TEST(DoubleForm, WeightsDifferFromTheSingleFormOnlyInALastTruncation) {
    const Tables t;
    // Found by this sweep and pinned: kind 2 first differs at scale 0.223, coordinate 14.
    const Difference d = FirstDifference(t, 2);
    EXPECT_DOUBLE_EQ(d.scale, 0.223);
    EXPECT_EQ(d.coordinate, 14);
    EXPECT_EQ(d.tap, 3);
    EXPECT_EQ(d.single, 626);
    EXPECT_EQ(d.twice, 625);
    // Kind 1 (stretch 1.0, the same in both precisions) and the halving never differ.
    EXPECT_LT(FirstDifference(t, 1).coordinate, 0);
    std::vector<std::int16_t> ws(8 * 50), wd(8 * 50), is(50), id(50);
    MakeResampleWeights(50, 8, 0.5, t.single.get(), 2.0f, ws.data(), is.data());
    MakeResampleWeights(50, 8, 0.5, t.twice.get(), 2.0, wd.data(), id.data());
    EXPECT_EQ(ws, wd);
}

TEST(DoubleForm, TheDifferingWeightReachesThePixels) {
    // Kind 2 at the fit scale 0.223 (223 of 1000 columns): output column 14 reads columns 62..66
    // and differs at its tap on column 65. A bar on that column alone, at some brightness, comes
    // out one step apart in the two forms; no other output ever differs by more.
    const Tables t;
    int barsDiffering = 0;
    for (std::uint32_t bar = 1; bar <= 255; ++bar) {
        Picture src(1000, 24, 0x0000);
        src.fill([&](std::uint32_t x, std::uint32_t, std::uint16_t) { return x == 65 ? bar : 0; });
        Picture single(223, 5, 0), twice(223, 5, 0);
        const ResampleSource whole{src.bytes.data(), 1000, 24, 0, 0, 1000, 24};
        ASSERT_EQ(KernelResize<float>(whole, {single.bytes.data(), 223, 5}, 0, t.single.get(),
                                      GetFilterKernelScale(2), 5),
                  0u);
        ASSERT_EQ(KernelResize<double>(whole, {twice.bytes.data(), 223, 5}, 0, t.twice.get(),
                                       GetFilterKernelScaleDouble(2), 5),
                  0u);
        bool differs = false;
        for (std::uint32_t y = 0; y < 5; ++y)
            for (std::uint32_t x = 0; x < 223; ++x) {
                const int a = static_cast<int>(single.at(x, y)),
                          b = static_cast<int>(twice.at(x, y));
                ASSERT_LE(std::abs(a - b), 1) << bar << ": " << x << ", " << y;
                if (a != b) {
                    EXPECT_EQ(x, 14u) << bar;
                    differs = true;
                }
            }
        barsDiffering += differs;
    }
    EXPECT_GT(barsDiffering, 0);
}

TEST(DoubleForm, RoundsTheOutputHeightWhereTheSingleFormTruncates) {
    struct Case {
        std::uint32_t srcH;
        float singleScale;
        double doubleScale;
        std::uint32_t singleH, doubleH;
    };
    const Case cases[] = {
        {99, 0.5f, 0.5, 49, 50},
        {100, 0.7f, 0.7, 70, 70},
        {30, 0.3f, 0.3, 9, 9},
        {35, 0.3f, 0.3, 10, 11},
    };
    Picture src(40, 100, 0);
    for (const Case& c : cases) {
        Resizer r = MakeResizer(0, 1, 12);
        std::vector<std::uint8_t> dst(12 * 100);
        std::uint32_t h = 0;
        EXPECT_EQ(
            ResizeByScale(src.bytes.data(), 40, c.srcH, c.singleScale, dst.data(), &h, r.get()),
            0u);
        EXPECT_EQ(h, c.singleH) << c.srcH << " at " << c.singleScale;
        EXPECT_EQ(
            ResizeByScale(src.bytes.data(), 40, c.srcH, c.doubleScale, dst.data(), &h, r.get()),
            0u);
        EXPECT_EQ(h, c.doubleH) << c.srcH << " at " << c.doubleScale;
        // The row table followed the height of the form last used.
        EXPECT_EQ(r->rowTableHeight, c.doubleH);
    }
}

TEST(DoubleForm, EveryKindMatchesTheSingleFormWithinOneStep) {
    Picture src(60, 44, 0x0120);
    src.fill(
        [](std::uint32_t x, std::uint32_t y, std::uint16_t c) { return Textured(x, y, c, 255); });
    for (std::int32_t kind = 1; kind <= 15; ++kind) {
        // Scales whose float and double values give the same output height.
        const double scale = kind == 7 ? 0.25 : kind == 6 ? 1.5 : 0.75;
        const std::uint32_t outW = static_cast<std::uint32_t>(60 * scale);
        Resizer r = MakeResizer(0x0120, kind, outW);
        std::uint32_t w, line, h;
        ASSERT_EQ(CalcResizeOutput(60, 44, scale, &w, &line, &h, r.get()), 0u);
        Picture single(outW, h, 0x0120), twice(outW, h, 0x0120);
        std::uint32_t hs = 0, hd = 0;
        ASSERT_EQ(ResizeByScale(src.bytes.data(), 60, 44, static_cast<float>(scale),
                                single.bytes.data(), &hs, r.get()),
                  0u)
            << kind;
        ASSERT_EQ(ResizeByScale(src.bytes.data(), 60, 44, scale, twice.bytes.data(), &hd, r.get()),
                  0u)
            << kind;
        ASSERT_EQ(hs, hd) << kind;
        for (std::size_t i = 0; i < single.bytes.size(); ++i)
            ASSERT_LE(std::abs(single.bytes[i] - twice.bytes[i]), 1)
                << "kind " << kind << " at " << i;
    }
}

TEST(DoubleForm, ItsKernelTableIsAllocatedAndReleasedEveryCall) {
    Resizer r = MakeResizer(0, 5, 20);
    Picture src(40, 40, 0);
    std::vector<std::uint8_t> dst(20 * 20);
    std::uint32_t h = 0;
    ASSERT_EQ(ResizeByScale(src.bytes.data(), 40, 40, 0.5, dst.data(), &h, r.get()), 0u);
    const long live = KernelLiveAllocations();
    // The tables are made; the first allocation of the next call is the kernel table.
    KernelFailAllocationAfter(1);
    EXPECT_EQ(ResizeByScale(src.bytes.data(), 40, 40, 0.5, dst.data(), &h, r.get()), 100u);
    KernelFailAllocationAfter(0);
    EXPECT_EQ(KernelLiveAllocations(), live);
    EXPECT_EQ(ResizeByScale(src.bytes.data(), 40, 40, 0.5, dst.data(), &h, r.get()), 0u);
}

}  // namespace
}  // namespace irisweep
