/*
 * Compares the smoothing pyramid and its row loops with slow reference versions written out in the
 * tests. NaiveReduce gives the expected 5-tap reduction, and NaiveSmooth builds on it, together
 * with the kernel's own coring table and expansion weights, to give the expected result of a whole
 * run; those two ingredients have tests of their own. Other tests set the AVX2 rows against the
 * plain ones and check refusals and failed allocations. The plain-loops switch and the allocation
 * failure setting persist between calls, so tests that change them put them back.
 */
#include "kernel/loops/smooth_pyramid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kernel/loops/cpu_features.h"
#include "kernel/loops/smooth_pyramid_rows.h"
#include "kernel/ops/kernel_memory.h"

namespace {

using Plane = std::vector<std::int16_t>;

// Values run from lo to hi, both included. The remainder becomes an int before lo is added, so a
// negative lo works in signed arithmetic. The same seed and size give the same plane.
Plane RandomPlane(std::uint32_t seed, int w, int h, int lo, int hi) {
    std::mt19937 rng(seed);
    Plane p(static_cast<std::size_t>(w) * h);
    for (auto& v : p) v = static_cast<std::int16_t>(lo + static_cast<int>(rng() % (hi - lo + 1)));
    return p;
}

// The 5-tap reduction written out: ends repeated, rows first, each pass truncated.
Plane NaiveReduce(const Plane& in, int w, int h) {
    // Sizes round up: 9 and 10 samples both give 5.
    const int ow = (w + 1) / 2, oh = (h + 1) / 2;
    // The taps add up to 64, which the shift by 6 divides out, so a flat plane keeps its value and
    // results stay within 16 bits.
    const int taps[5] = {3, 16, 26, 16, 3};
    Plane rows(static_cast<std::size_t>(ow) * h), out(static_cast<std::size_t>(ow) * oh);
    for (int y = 0; y < h; ++y)
        for (int k = 0; k < ow; ++k) {
            int s = 0;
            for (int j = -2; j <= 2; ++j)
                s += taps[j + 2] * in[y * w + std::clamp(2 * k + j, 0, w - 1)];
            // The shift rounds down, for negative sums too. Since this happens once per pass,
            // doing columns first or both passes in one sum could give other values.
            rows[y * ow + k] = static_cast<std::int16_t>(s >> 6);
        }
    for (int k = 0; k < oh; ++k)
        for (int x = 0; x < ow; ++x) {
            int s = 0;
            for (int j = -2; j <= 2; ++j)
                s += taps[j + 2] * rows[std::clamp(2 * k + j, 0, h - 1) * ow + x];
            out[k * ow + x] = static_cast<std::int16_t>(s >> 6);
        }
    return out;
}

TEST(SmoothPyramid, ReduceRowEnds) {
    const Plane row = RandomPlane(1, 10, 1, -3000, 3000);
    std::int16_t out[5];
    ReducePyramidRow(row.data(), out, 10);
    // At the left end the taps for positions -2, -1 and 0 all fall on row[0]: 3 + 16 + 26 = 45.
    EXPECT_EQ(out[0], (45 * row[0] + 16 * row[1] + 3 * row[2]) >> 6);
    EXPECT_EQ(out[2], (3 * row[2] + 16 * row[3] + 26 * row[4] + 16 * row[5] + 3 * row[6]) >> 6);
    // The last centre is sample 8 of 0 to 9, so positions 9 and 10 both read row[9]: 16 + 3 = 19.
    // With 9 samples, below, sample 8 is itself the end and takes 26 + 16 + 3 = 45.
    EXPECT_EQ(out[4], (3 * row[6] + 16 * row[7] + 26 * row[8] + 19 * row[9]) >> 6);
    std::int16_t odd[6] = {0, 0, 0, 0, 0, 12345};
    ReducePyramidRow(row.data(), odd, 9);
    EXPECT_EQ(odd[4], (3 * row[6] + 16 * row[7] + 45 * row[8]) >> 6);
    EXPECT_EQ(odd[5], 12345);  // 9 samples give 5 values
}

TEST(SmoothPyramid, ReduceMatchesTheSeparableFilter) {
    const int sizes[][2] = {{1, 1}, {2, 3},  {3, 2},   {4, 5},  {5, 4},
                            {9, 9}, {10, 9}, {13, 10}, {40, 33}};
    for (int plain = 0; plain < 2; ++plain) {
        SetKernelPlainLoopsOnly(plain == 1);
        for (const auto& s : sizes) {
            SCOPED_TRACE(testing::Message() << s[0] << " x " << s[1] << (plain ? " plain" : ""));
            const Plane in = RandomPlane(2, s[0], s[1], -32000, 32000);
            Plane out(static_cast<std::size_t>((s[0] + 1) / 2) * ((s[1] + 1) / 2));
            ASSERT_EQ(PyramidReduce(in.data(), out.data(), s[0], s[1]), 0);
            EXPECT_EQ(out, NaiveReduce(in, s[0], s[1]));
        }
    }
    SetKernelPlainLoopsOnly(false);
    Plane in(81), out(25);
    // With the failure set, the reduction must report 40. The setting is cleared afterwards, or it
    // would reach later allocations.
    KernelFailAllocationAfter(1);
    EXPECT_EQ(PyramidReduce(in.data(), out.data(), 9, 9), 40);
    KernelFailAllocationAfter(0);
}

TEST(SmoothPyramid, RowTwinsGiveThePlainValues) {
    // Rows of every length around the vector groups (and the row ends that the vector steps
    // leave to the plain loop), with the extreme samples.
    if (!HasKernelAVX2()) GTEST_SKIP() << "no AVX2 on this processor";
    for (int n = 1; n <= 80; ++n) {
        Plane row = RandomPlane(30 + n, n, 1, -32768, 32767);
        // From 4 samples on, positions 1 and n - 2 are distinct, so both extremes are present near
        // the ends, where vector and plain steps meet.
        if (n > 3) row[1] = -32768, row[n - 2] = 32767;
        // The extra last element is a guard: it holds 5 in both vectors, so a write past the end
        // by one version breaks the equality.
        Plane plain((n + 1) / 2 + 1, 5), twin(plain);
        ReducePyramidRow(row.data(), plain.data(), n);
        ReducePyramidRow_AVX2(row.data(), twin.data(), n);
        ASSERT_EQ(plain, twin) << "reduce, " << n << " samples";
    }
    for (std::size_t W = 1; W <= 40; ++W) {
        std::vector<Plane> r;
        for (int j = 0; j < 4; ++j)
            r.push_back(RandomPlane(90 + j, static_cast<int>(W), 1, -32768, 32767));
        // Expansion weights (16 bits) and weights that need the 32-bit products.
        const std::int32_t weights[][4] = {
            {5461, 21846, 5461, 0}, {-32768, 32767, 1, 0}, {40000, -7232, 0, 0}};
        for (const auto& v : weights) {
            std::vector<std::int32_t> plain(W + 1, 3), twin(plain);
            VerticalExpandRow(r[0].data(), r[1].data(), r[2].data(), r[3].data(), v, plain.data(),
                              W);
            VerticalExpandRow_AVX2(r[0].data(), r[1].data(), r[2].data(), r[3].data(), v,
                                   twin.data(), W);
            ASSERT_EQ(plain, twin) << "vertical expansion, width " << W << " weight " << v[0];
        }
        std::vector<std::int32_t> a(W + 1, 3), b(a);
        WidenRow(r[0].data(), a.data(), W);
        WidenRow_AVX2(r[0].data(), b.data(), W);
        ASSERT_EQ(a, b) << "widening, width " << W;
        // ScaleRow32 works in place, so each version gets its own copy. Samples of 1024 and more
        // exceed 16 bits once multiplied, and the versions must agree on those results as well.
        Plane scaled = r[1], twin = r[1];
        ScaleRow32(scaled.data(), W);
        ScaleRow32_AVX2(twin.data(), W);
        ASSERT_EQ(scaled, twin) << "times 32, width " << W;
    }
    for (int k = 1; k <= 5; ++k)
        for (int cw = 1; cw <= 24; ++cw) {
            const Plane coarse = RandomPlane(70 + cw, cw, 1, -32768, 32767);
            const int full = cw << k;
            // The first three widths all reduce to cw samples: for cw 3 and k 2 they are 12, 11
            // and 9, where 9 is the smallest. The fourth, 21, runs past the coarse row, so its end
            // is repeated further.
            for (int W : {full, full - 1, full - (1 << k) + 1, full + 9}) {
                if (W < 1) continue;
                Plane plain(W + 1, 5), twin(plain);
                ExpandPyramidRow(coarse.data(), cw, plain.data(), W, k);
                ExpandPyramidRow_AVX2(coarse.data(), cw, twin.data(), W, k);
                ASSERT_EQ(plain, twin) << "expand by " << (1 << k) << ", " << cw << " to " << W;
            }
        }
}

// The weights are those of a cubic B-spline in units of 1/32768. At phase 0 they are 1/6, 4/6 and
// 1/6; 4/6 is 21845.33, yet 21846 is expected so that the sum is exactly 32768. Phases f and P - f
// mirror each other, as the rows for {4, 1} and {4, 3} show.
TEST(SmoothPyramid, ExpansionWeightsArePinned) {
    struct Case {
        int P, phase;
        std::int32_t w[4];
    } cases[] = {
        {2, 0, {5461, 21846, 5461, 0}},     {32, 0, {5461, 21846, 5461, 0}},
        {2, 1, {683, 15701, 15701, 683}},   {4, 1, {2304, 20054, 10325, 85}},
        {4, 2, {683, 15701, 15701, 683}},   {4, 3, {85, 10325, 20054, 2304}},
        {8, 1, {3659, 21365, 7733, 11}},    {32, 3, {4065, 21570, 7128, 5}},
        {32, 17, {563, 15054, 16332, 819}},
    };
    for (const auto& c : cases) {
        std::int32_t w[4];
        ExpansionWeights(c.P, c.phase, w);
        for (int j = 0; j < 4; ++j) EXPECT_EQ(w[j], c.w[j]) << "P " << c.P << " phase " << c.phase;
    }
    // An exact sum keeps flat areas flat: any shortfall would shift the level after the division
    // by 32768.
    for (int P = 2; P <= 32; P *= 2)
        for (int f = 0; f < P; ++f) {
            std::int32_t w[4];
            ExpansionWeights(P, f, w);
            EXPECT_EQ(w[0] + w[1] + w[2] + w[3], 32768);
        }
}

TEST(SmoothPyramid, CoringCurveShape) {
    struct Case {
        float f;
        int t;
    } cases[] = {{1.2f, 60}, {0.4f, 30}, {0.88f, 1}, {1.0f, 640}, {0.34f, 0}};
    // Static because the table takes 655360 bytes, a lot for a stack. The first index is the
    // difference plus 32768, the second the pyramid level.
    static std::int16_t table[65536][5];
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "f " << c.f << " t " << c.t);
        BuildCoringTable(table, 2, c.f, c.t);
        auto G = [&](int d) { return int{table[d + 32768][2]}; };
        // Up to t the curve is a straight line with slope f, held in 15 fraction bits and rounded.
        // For f 0.4, a is 13107, so G(1) = 29491 >> 15 = 0 and G(2) = 42598 >> 15 = 1.
        const auto a = static_cast<std::int64_t>(double{c.f} * 32768 + 0.5);
        EXPECT_EQ(G(0), 0);
        for (int d = 1; d <= c.t; ++d) ASSERT_EQ(G(d), (a * d + 16384) >> 15) << d;
        for (int d = 1; d <= 32767; ++d) {
            ASSERT_GE(G(d), G(d - 1)) << d;
            ASSERT_EQ(G(-d), -G(d)) << d;
        }
        // -32768 has no positive counterpart in 16 bits, so it shares the value of -32767.
        EXPECT_EQ(G(-32768), -G(32767));
        // Beyond t the curve follows f d tanh(16 t / d), which approaches 16 f t.
        for (int d : {c.t + 1, 2 * c.t + 1, 8 * c.t + 1, 32767}) {
            const double want = c.t ? c.f * d * std::tanh(16.0 * c.t / d) : 0;
            EXPECT_NEAR(G(d), want, 0.01 * want + 2) << d;
            EXPECT_LE(G(d), 16.0 * c.f * c.t + 1) << d;
        }
    }
}

// Lets a unique_ptr release the pyramid through its own delete function, also when a fatal
// assertion leaves the test early.
struct PyramidDeleter {
    void operator()(SmoothPyramid* p) const { DeleteSmoothPyramid(p); }
};
using PyramidPtr = std::unique_ptr<SmoothPyramid, PyramidDeleter>;

TEST(SmoothPyramid, CreateChecksSizesLevelsAndMemory) {
    const float f[5] = {1.2f, 1.2f, 1.2f, 0.8f, 0.4f};
    const Plane big(130 * 130, 5);
    // Both sides must exceed 4 * 2^n: 128 for n 5 and 64 for n 4, hence the pairs just above and
    // at the limit. n 3 would meet that rule at 130 and is refused for n itself.
    struct Case {
        const char* name;
        std::uint32_t w, h, n;
        bool made;
    } cases[] = {
        {"n 5 at 129", 129, 129, 5, true},
        {"n 5 at 128 wide", 128, 129, 5, false},
        {"n 5 at 128 high", 129, 128, 5, false},
        {"n 4 at 65", 65, 65, 4, true},
        {"n 4 at 64", 64, 65, 4, false},
        {"n 6", 130, 130, 6, false},
        {"n 3", 130, 130, 3, false},
    };
    for (const auto& c : cases) {
        PyramidPtr p(CreateSmoothPyramid(big.data(), c.w, c.h, c.n, f, 1.0));
        EXPECT_EQ(p != nullptr, c.made) << c.name;
        if (p) {
            // The last level is the size divided by 2^n, rounded up: (129 + 31) >> 5 = 5.
            EXPECT_EQ(p->level[c.n - 1].width, static_cast<int>((c.w + (1u << c.n) - 1) >> c.n));
            EXPECT_EQ(p->levels, static_cast<int>(c.n));
        }
    }
    EXPECT_EQ(CreateSmoothPyramid(nullptr, 129, 129, 5, f, 1.0), nullptr);
    EXPECT_EQ(CreateSmoothPyramid(big.data(), 129, 129, 5, nullptr, 1.0), nullptr);
    // Moving the failure from the first allocation to later ones makes creation give up at
    // different stages, and each time it has to release what it already holds. The count must
    // return to its starting value.
    const long live = KernelLiveAllocations();
    for (int n = 1; n <= 7; ++n) {
        KernelFailAllocationAfter(n);
        EXPECT_EQ(CreateSmoothPyramid(big.data(), 129, 129, 5, f, 1.0), nullptr) << n;
        KernelFailAllocationAfter(0);
        EXPECT_EQ(KernelLiveAllocations(), live) << n;
    }
    DeleteSmoothPyramid(nullptr);
}

// The whole synthesis at full resolution, level images expanded one by one.
Plane NaiveSmooth(const Plane& luma, Plane in, int W, int H, int n, const float* f, double strength,
                  const std::int32_t* thr, const std::int32_t* gains) {
    // Five extra fraction bits for the filters. The largest sample, 1023, becomes 32736 and still
    // fits 16 bits. in is taken by value, so the caller's plane stays as it was.
    for (auto& v : in) v = static_cast<std::int16_t>(v * 32);
    std::vector<Plane> levels{in};
    std::vector<int> lw{W}, lh{H};
    for (int k = 1; k <= n; ++k) {
        levels.push_back(NaiveReduce(levels.back(), lw.back(), lh.back()));
        lw.push_back((lw.back() + 1) / 2);
        lh.push_back((lh.back() + 1) / 2);
    }
    static std::int16_t coring[65536][5];
    for (int i = 0; i < n; ++i) BuildCoringTable(coring, i, f[i], thr[i]);
    // E[k] is level k brought back to full size in one step, not by way of the levels between.
    // E[0] is the scaled input itself.
    std::vector<std::vector<int>> E(n + 1, std::vector<int>(W * H));
    for (int i = 0; i < W * H; ++i) E[0][i] = in[i];
    for (int k = 1; k <= n; ++k) {
        const int P = 1 << k;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                std::int32_t wy[4], wx[4];
                ExpansionWeights(P, y % P, wy);
                ExpansionWeights(P, x % P, wx);
                std::int64_t col = 0;
                for (int j = 0; j < 4; ++j) {
                    // Four coarse rows around the position, with the ends repeated. For y 5 and P
                    // 4 the phase is 1 and the rows are 0 to 3; for y 0 the row -1 becomes 0.
                    const int r = std::clamp(y / P - 1 + j, 0, lh[k] - 1);
                    std::int64_t row = 0;
                    for (int i = 0; i < 4; ++i)
                        row +=
                            wx[i] * levels[k][r * lw[k] + std::clamp(x / P - 1 + i, 0, lw[k] - 1)];
                    // Columns are summed from row results already cut to 16 bits. This order and
                    // the cut between the passes are part of the expected values.
                    col += wy[j] * static_cast<std::int16_t>(row >> 15);
                }
                E[k][y * W + x] = static_cast<int>(col >> 15);
            }
    }
    Plane out(in.size());
    for (int i = 0; i < W * H; ++i) {
        std::int64_t s = 0;
        // Differences of neighbouring levels split the picture into bands of detail. Each is
        // looked up in its own column of the table, with 32768 added because it may be negative.
        for (int k = 0; k < n; ++k) s += coring[E[k][i] - E[k + 1][i] + 32768][k];
        const std::int64_t u = -s * static_cast<std::int32_t>(gains[luma[i]] * strength + 0.5);
        // Rounds to nearest with halves away from zero: 256 gives 1, -256 gives -1 and -255 gives
        // 0. The 9 bits are 5 for the scale of 32 and 4 for the gain, so a gain of 16 at strength
        // 1 subtracts the whole sum.
        const std::int64_t v = u >= 0 ? (u + 256) >> 9 : (u + 255) >> 9;
        out[i] = static_cast<std::int16_t>(std::clamp<std::int64_t>((E[0][i] >> 5) + v, 0, 1023));
    }
    return out;
}

TEST(SmoothPyramid, MatchesTheFullResolutionSynthesis) {
    struct Case {
        int W, H, n;
        std::int32_t thr[5];
        double strength;
    } cases[] = {
        {70, 66, 4, {64, 32, 32, 32, 0}, 1.0},
        {131, 129, 5, {40, 20, 20, 20, 20}, 0.5},
        {65, 97, 4, {900, 300, 100, 50, 0}, 1.0},
    };
    const float f[5] = {1.2f, 1.2f, 1.2f, 0.8f, 0.4f};
    std::vector<std::int32_t> gains(1024);
    // Dark luma gets gain 0, which allows the separate check below that such pixels come through
    // unchanged; elsewhere gains vary from 0 to 32.
    for (int i = 0; i < 1024; ++i) gains[i] = i < 100 ? 0 : (i * 37) % 33;  // gain 0 below 100
    for (int plain = 0; plain < 2; ++plain)
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.W << " x " << c.H << (plain ? " plain loops" : ""));
            // Set before the pyramid is created, so that creation and execution both run with the
            // chosen loops.
            SetKernelPlainLoopsOnly(plain == 1);
            const Plane luma = RandomPlane(3, c.W, c.H, 0, 1023);
            PyramidPtr p(CreateSmoothPyramid(luma.data(), c.W, c.H, c.n, f, c.strength));
            ASSERT_TRUE(p);
            const Plane chroma = RandomPlane(4, c.W, c.H, 200, 800);
            const Plane want =
                NaiveSmooth(luma, chroma, c.W, c.H, c.n, f, c.strength, c.thr, gains.data());
            Plane in = chroma, out(chroma.size());
            ASSERT_EQ(ExecuteSmoothPyramid(p.get(), in.data(), out.data(), c.thr, gains.data()), 0);
            EXPECT_EQ(out, want);
            Plane same = chroma;  // out may be in
            ASSERT_EQ(ExecuteSmoothPyramid(p.get(), same.data(), same.data(), c.thr, gains.data()),
                      0);
            EXPECT_EQ(same, want);
            // With gain 0 the correction is (0 + 256) >> 9 = 0, and the scaled sample shifted back
            // by 5 is the original one.
            for (int i = 0; i < c.W * c.H; ++i)
                if (luma[i] < 100) {
                    ASSERT_EQ(out[i], chroma[i]) << "gain 0 leaves pixel " << i;
                }
        }
    SetKernelPlainLoopsOnly(false);
}

TEST(SmoothPyramid, FlatPlanesAndZeroThresholdsPassThrough) {
    const float f[5] = {1.0f, 0.88f, 0.79f, 0.59f, 0.34f};
    std::vector<std::int32_t> gains(1024, 16);
    const Plane luma = RandomPlane(5, 129, 130, 0, 1023);
    PyramidPtr p(CreateSmoothPyramid(luma.data(), 129, 130, 5, f, 1.0));
    ASSERT_TRUE(p);
    const std::int32_t thr[5] = {30, 30, 30, 30, 30};
    // In a flat plane the levels are all equal, so the differences are 0 and the curve gives 0
    // there. Thresholds aren't zero here, so it is the input that makes the correction vanish.
    Plane flat(129 * 130, 733), out(flat.size());
    ASSERT_EQ(ExecuteSmoothPyramid(p.get(), flat.data(), out.data(), thr, gains.data()), 0);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](auto v) { return v == 733; }));
    // Zero thresholds make the coring curve zero for any difference, so even noise must come back
    // exactly.
    const std::int32_t zero[5] = {};
    const Plane noisy = RandomPlane(6, 129, 130, 0, 1023);
    Plane in = noisy;
    ASSERT_EQ(ExecuteSmoothPyramid(p.get(), in.data(), out.data(), zero, gains.data()), 0);
    EXPECT_EQ(out, noisy);

    // Each of the five pointers is null in turn, and each must give 266.
    EXPECT_EQ(ExecuteSmoothPyramid(nullptr, in.data(), out.data(), thr, gains.data()), 266);
    EXPECT_EQ(ExecuteSmoothPyramid(p.get(), nullptr, out.data(), thr, gains.data()), 266);
    EXPECT_EQ(ExecuteSmoothPyramid(p.get(), in.data(), nullptr, thr, gains.data()), 266);
    EXPECT_EQ(ExecuteSmoothPyramid(p.get(), in.data(), out.data(), nullptr, gains.data()), 266);
    EXPECT_EQ(ExecuteSmoothPyramid(p.get(), in.data(), out.data(), thr, nullptr), 266);
    const long live = KernelLiveAllocations();
    for (int n = 1; n <= 7; ++n) {
        in = noisy;
        // As for creation, the failure moves to later allocations: the call must report 40 and
        // leave the live count as it was, with the pyramid still usable for the next round.
        KernelFailAllocationAfter(n);
        EXPECT_EQ(ExecuteSmoothPyramid(p.get(), in.data(), out.data(), thr, gains.data()), 40) << n;
        KernelFailAllocationAfter(0);
        EXPECT_EQ(KernelLiveAllocations(), live);
    }
}

}  // namespace
