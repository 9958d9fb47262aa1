/*
 * Checks the tone filters, box means, maximum filters and skin weight tables by demanding exactly
 * equal integers, since a rounding or wrapping difference of one counts as a failure. Slow
 * reference versions written here restate the arithmetic of the plain loops, and the AVX2 twins
 * are then held to the plain loops on the same random rows. The generators have fixed seeds, so a
 * failing width or case comes back on the next run. The weight tests build on one another: samples
 * go through the density tables, density differences pick a skin weight, and the refinement is
 * applied on top before comparing with the complete function. The plain-loop switch and the
 * allocation failure setting outlive a single call, so the test that uses them sets them back.
 */
#include "kernel/loops/tone_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "kernel/loops/cpu_features.h"
#include "kernel/loops/tone_loops.h"
#include "kernel/loops/tone_tables.h"
#include "kernel/ops/kernel_memory.h"

namespace {

// One filter step with every product and sum taken modulo 2^32 explicitly.
std::uint32_t Wrap(std::uint64_t v) {
    return static_cast<std::uint32_t>(v & 0xFFFFFFFFu);
}
// The product is cut to 32 bits before the division, and that order shows in the result. With a
// 127 and e 40,000,000 the product 5,080,000,000 is cut to 785,032,704, which gives 6,133,068
// after dividing by 128; dividing the uncut product would give 39,687,500.
std::uint32_t RefStep(std::uint32_t a, std::uint32_t e, std::uint32_t x) {
    return Wrap(std::uint64_t{Wrap(std::uint64_t{a} * e)} / 128 + std::uint64_t{128} * x);
}
// For a constant sample x the state settles near 16384 * x / (128 - a), so c = 128 - a and the
// division by 16384 bring x back. The limit is applied after the cut to 32 bits, so a product that
// wraps can come out small instead of at max.
std::uint16_t RefOut(std::uint32_t c, std::uint32_t e, std::uint32_t max) {
    return static_cast<std::uint16_t>(
        std::min<std::uint32_t>(Wrap(std::uint64_t{c} * e) / 16384, max));
}

// Runs the filter forward and then backward over the forward result. The row grows by D samples,
// which gives the forward pass room to settle past the last input and the backward pass a start
// beyond it. The input must hold at least one sample, because in[0] seeds the state and n - 1 is
// the last index.
std::vector<std::uint16_t> RefRowFilter(std::uint32_t a, std::uint32_t h, std::uint32_t D,
                                        const std::vector<std::uint16_t>& in, std::uint32_t max) {
    const std::uint32_t c = 128 - a, n = static_cast<std::uint32_t>(in.size());
    std::vector<std::uint16_t> out(n + D);
    std::uint32_t e = Wrap(std::uint64_t{h} * in[0]);
    for (std::uint32_t i = 0; i < n + D; ++i) {
        // Past the end the last sample is repeated: with n 17 and D 63, positions 17 to 79 all
        // read in[16].
        e = RefStep(a, e, in[std::min(i, n - 1)]);
        out[i] = RefOut(c, e, max);
    }
    // The backward seed comes from the last forward output, so the forward pass has to be complete
    // before this line.
    std::uint32_t b = Wrap(std::uint64_t{h} * out[n + D - 1]);
    // The index is unsigned, so it is tested before it is decremented; this visits position 0 and
    // then stops without running below zero.
    for (std::uint32_t i = n + D; i-- > 0;) {
        b = RefStep(a, b, out[i]);
        // Overwriting in place is fine here because the step above has already read out[i], and
        // lower positions still hold forward results.
        out[i] = RefOut(c, b, max);
    }
    return out;
}

TEST(ToneFilters, RowFilterWrapsLikeUnsigned32BitArithmetic) {
    struct Case {
        const char* name;
        std::uint32_t a, h, D, n;
        // Sample width in bits; it selects the 10-bit or 12-bit function and the clamp, 1023 or
        // 4095.
        int bits;
    } cases[] = {
        {"a 0 D 0", 0, 128, 0, 17, 10},          {"a 0 D 63", 0, 5000, 63, 17, 12},
        {"a 127 wraps", 127, 32767, 63, 40, 12}, {"a 127 10-bit", 127, 32767, 5, 33, 10},
        {"one sample", 100, 200, 0, 1, 12},      {"one sample D 9", 64, 32767, 9, 1, 10},
        {"mid", 90, 1234, 20, 29, 12},
    };
    std::mt19937 rng(7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t max = (1u << c.bits) - 1;
        std::vector<std::uint16_t> in(c.n);
        for (auto& v : in) v = static_cast<std::uint16_t>(rng() % (max + 1));
        std::vector<std::uint16_t> out(c.n + c.D);
        (c.bits == 12 ? RecursiveRowFilter12 : RecursiveRowFilter10)(c.a, c.h, 128 - c.a, c.D, c.n,
                                                                     in.data(), out.data());
        EXPECT_EQ(out, RefRowFilter(c.a, c.h, c.D, in, max));
        // With a 0 the earlier state is multiplied by zero, so the seed h has no effect: the state
        // is 128 * x, and 128 * 128 * x / 16384 is x again in both directions. Only the first n
        // outputs have an input to compare with; the D further ones repeat the last sample.
        if (c.a == 0) {  // no feedback: the filter passes its input through
            for (std::uint32_t i = 0; i < c.n; ++i) EXPECT_EQ(out[i], in[i]);
        }
    }
}

TEST(ToneFilters, ColumnStepWrapsAndMayWriteItsInputRow) {
    std::mt19937 rng(3);
    for (int bits : {10, 12}) {
        // The large h is what drives the state past 32 bits: at 12 bits a sample of 1033 seeds
        // 33,848,311, and 127 times that is above 2^32.
        const std::uint32_t max = (1u << bits) - 1, a = 127, h = 32767;
        std::vector<std::uint16_t> row(23);
        for (auto& v : row) v = static_cast<std::uint16_t>(rng() % (max + 1));
        std::vector<std::uint32_t> state(23), ref(23);
        RecursiveColumnInit(h, 23, row.data(), state.data());
        for (int i = 0; i < 23; ++i) ref[i] = Wrap(std::uint64_t{h} * row[i]);
        ASSERT_EQ(state, ref);
        for (int step = 0; step < 5; ++step) {
            // The expected row is worked out before the call, because the call writes its output
            // over the row it reads. The next step then takes that output as its input, so the
            // reference must read the same overwritten row.
            std::vector<std::uint16_t> expect(23);
            for (int i = 0; i < 23; ++i) {
                ref[i] = RefStep(a, ref[i], row[i]);
                expect[i] = RefOut(1, ref[i], max);
            }
            (bits == 12 ? RecursiveColumnStep12 : RecursiveColumnStep10)(a, 1, 23, row.data(),
                                                                         state.data(), row.data());
            EXPECT_EQ(state, ref);
            EXPECT_EQ(row, expect);
        }
    }
}

// Both versions start from equal states and keep their own copy over three steps, so a difference
// in the state is caught even if the output of that step hides it through the division and the
// clamp.
TEST(ToneFilters, ColumnStepTwinsGiveThePlainValues) {
    // Widths that leave every tail of the eight-column groups; states that wrap.
    std::mt19937 rng(13);
    for (int bits : {10, 12}) {
        const auto plain = bits == 12 ? RecursiveColumnStep12 : RecursiveColumnStep10;
        const auto twin = bits == 12 ? RecursiveColumnStep12_AVX2 : RecursiveColumnStep10_AVX2;
        for (std::uint32_t n = 1; n <= 40; ++n)
            for (std::uint32_t a : {0u, 63u, 127u}) {
                std::vector<std::uint16_t> row(n), outA(n), outB(n);
                std::vector<std::uint32_t> stA(n), stB(n);
                for (auto& v : row) v = static_cast<std::uint16_t>(rng() % (1u << bits));
                for (auto& v : stA) v = static_cast<std::uint32_t>(rng());
                stB = stA;
                for (int step = 0; step < 3; ++step) {
                    plain(a, 128 - a, n, row.data(), stA.data(), outA.data());
                    // Without AVX2 the second run uses the plain loop too, so the twin's
                    // instructions are never executed on such a processor.
                    if (HasKernelAVX2())
                        twin(a, 128 - a, n, row.data(), stB.data(), outB.data());
                    else
                        plain(a, 128 - a, n, row.data(), stB.data(), outB.data());
                    ASSERT_EQ(stA, stB) << "width " << n << " a " << a;
                    ASSERT_EQ(outA, outB) << "width " << n << " a " << a;
                }
            }
    }
}

TEST(ToneFilters, LumaRowTwinsGiveThePlainValues) {
    // Widths that leave every tail of the eight-pixel groups; samples over the whole 16 bits
    // and the largest weights, so that the sums pass 16 bits and the plain loop cuts them.
    if (!HasKernelAVX2()) GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 rng(17);
    const std::uint32_t weights[][3] = {{38, 76, 14}, {255, 255, 255}, {0, 128, 0}};
    for (std::uint32_t n = 1; n <= 41; ++n) {
        // Three interleaved samples for each pixel, plus one spare pixel after the row.
        std::vector<std::uint16_t> px(3 * n + 3);
        // About two thirds of the samples stay within 12 bits and the rest use the whole 16, so
        // ordinary and extreme values meet in one vector group.
        for (auto& v : px) v = static_cast<std::uint16_t>(rng() % 3 ? rng() % 4096 : rng());
        // One element more than the row, holding 7 as a marker for writes past the end.
        std::vector<std::uint16_t> plain(n + 1, 7), twin(n + 1, 7);
        for (const auto& w : weights) {
            ToneLumaRow(w[0], w[1], w[2], px.data(), plain.data(), n);
            ToneLumaRow_AVX2(w[0], w[1], w[2], px.data(), twin.data(), n);
            ASSERT_EQ(plain, twin) << "luminance, width " << n << " weight " << w[0];
        }
        ToneMinRow(px.data(), plain.data(), n);
        ToneMinRow_AVX2(px.data(), twin.data(), n);
        ASSERT_EQ(plain, twin) << "smallest sample, width " << n;
        // The buffers are reused by the luminance calls and the minimum call without being
        // refilled, so this one check covers them all; the plain buffer was just found equal, so
        // its marker is intact too.
        EXPECT_EQ(twin[n], 7) << "wrote past the row";
    }
}

TEST(ToneFilters, BoxColumnTwinsGiveThePlainValues) {
    // Sums that wrap, with and without the leaving row and the output, and a shift too small
    // for the sample width so that the cut to 8 or 16 bits shows.
    if (!HasKernelAVX2()) GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 rng(19);
    for (std::size_t n = 1; n <= 40; ++n)
        for (int shape = 0; shape < 4; ++shape)
            for (std::uint32_t shift : {0u, 6u, 10u}) {
                SCOPED_TRACE(testing::Message()
                             << "width " << n << " shape " << shape << " shift " << shift);
                std::vector<std::uint32_t> colA(n), add(n), sub(n);
                for (auto& v : colA) v = static_cast<std::uint32_t>(rng());
                for (auto& v : add) v = static_cast<std::uint32_t>(rng() % 70000);
                for (auto& v : sub) v = static_cast<std::uint32_t>(rng());
                const std::uint32_t* gone = shape & 1 ? sub.data() : nullptr;
                // The column sums are updated in place, so each of the four calls needs its own
                // copy, taken before the first call runs.
                std::vector<std::uint32_t> colB = colA, colC = colA, colD = colA;
                std::vector<std::uint8_t> o8A(n + 1, 3), o8B(n + 1, 3);
                std::vector<std::uint16_t> o16A(n + 1, 3), o16B(n + 1, 3);
                const bool out = shape & 2;
                BoxColumnRow8(colA.data(), add.data(), gone, out ? o8A.data() : nullptr, n, shift);
                BoxColumnRow8_AVX2(colB.data(), add.data(), gone, out ? o8B.data() : nullptr, n,
                                   shift);
                BoxColumnRow16(colC.data(), add.data(), gone, out ? o16A.data() : nullptr, n,
                               shift);
                BoxColumnRow16_AVX2(colD.data(), add.data(), gone, out ? o16B.data() : nullptr, n,
                                    shift);
                ASSERT_EQ(colA, colB);
                ASSERT_EQ(colC, colD);
                // The running sums must not depend on the output width; only the shifted result is
                // cut to 8 or 16 bits.
                ASSERT_EQ(colA, colC);
                ASSERT_EQ(o8A, o8B);
                ASSERT_EQ(o16A, o16B);
            }
}

// The window covers W / 2 positions before the pixel and W / 2 - 1 after it, so for W 8 and x 10
// it runs from 6 to 13. Coordinates outside the image are clamped, which repeats the edge samples
// and keeps the count at W * W. The shift must therefore be the base-2 logarithm of W * W: 6 for
// 64 samples, 10 for 1024.
template <typename T>
std::vector<T> NaiveBoxMean(const std::vector<T>& in, int w, int h, int W, int shift) {
    std::vector<T> out(in.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // 32 bits are enough for the largest case used here: 1024 samples of 65535 add up to
            // 67,107,840.
            std::uint32_t s = 0;
            for (int v = y - W / 2; v < y + W / 2; ++v)
                for (int u = x - W / 2; u < x + W / 2; ++u)
                    s += in[std::clamp(v, 0, h - 1) * w + std::clamp(u, 0, w - 1)];
            out[y * w + x] = static_cast<T>(s >> shift);
        }
    return out;
}

TEST(ToneFilters, BoxMeansInPlaceMatchTheWindowDefinition) {
    struct Case {
        // Several images are smaller than the window in one or both directions, so both ends of
        // the window are clamped at once; for 1 x 1 all 64 samples are the same pixel.
        int w, h, W, shift;
    } cases[] = {{1, 1, 8, 6},    {5, 3, 8, 6},     {40, 37, 8, 6},
                 {7, 50, 32, 10}, {45, 33, 32, 10}, {83, 35, 32, 10}};
    std::mt19937 rng(11);
    for (int plain = 0; plain < 2; ++plain)
        for (const auto& c : cases) {
            SetKernelPlainLoopsOnly(plain == 1);
            SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " window " << c.W
                                            << (plain ? ", plain loops" : ""));
            std::vector<std::uint8_t> p8(c.w * c.h);
            std::vector<std::uint16_t> p16(c.w * c.h);
            for (auto& v : p8) v = static_cast<std::uint8_t>(rng());
            for (auto& v : p16) v = static_cast<std::uint16_t>(rng());
            // The reference results are taken first, because the calls below use one buffer as
            // both source and destination.
            const auto want8 = NaiveBoxMean(p8, c.w, c.h, c.W, c.shift);
            const auto want16 = NaiveBoxMean(p16, c.w, c.h, c.W, c.shift);
            ASSERT_TRUE(BoxMean8(p8.data(), p8.data(), c.w, c.h, c.W, c.shift));
            ASSERT_TRUE(BoxMean16(p16.data(), p16.data(), c.w, c.h, c.W, c.shift));
            EXPECT_EQ(p8, want8);
            EXPECT_EQ(p16, want16);

            // A flat image must come back unchanged, since 64 * 201 shifted by 6 is 201 again.
            // With 65535 this also runs the sums at their largest value, and a sample dropped or
            // counted twice at an edge would change the mean.
            std::vector<std::uint8_t> flat8(c.w * c.h, 201);
            std::vector<std::uint16_t> flat16(c.w * c.h, 65535);
            ASSERT_TRUE(BoxMean8(flat8.data(), flat8.data(), c.w, c.h, c.W, c.shift));
            ASSERT_TRUE(BoxMean16(flat16.data(), flat16.data(), c.w, c.h, c.W, c.shift));
            EXPECT_TRUE(std::all_of(flat8.begin(), flat8.end(), [](auto v) { return v == 201; }));
            EXPECT_TRUE(
                std::all_of(flat16.begin(), flat16.end(), [](auto v) { return v == 65535; }));
        }
    SetKernelPlainLoopsOnly(false);
    std::vector<std::uint8_t> p(64 * 64, 1);
    // Under either setting the call has to report the failure through its return value.
    for (int n = 1; n <= 2; ++n) {
        KernelFailAllocationAfter(n);
        EXPECT_FALSE(BoxMean8(p.data(), p.data(), 64, 64, 32, 10));
        EXPECT_EQ(p[0], 1);
    }
    KernelFailAllocationAfter(0);
}

// Unlike the box mean, this filter leaves out positions beyond the row instead of repeating the
// edge: with radius 4 and width 3, position 0 looks at 0 to 2 only.
TEST(ToneFilters, MaxFilterRowCutsTheWindowAtBothEnds) {
    // Widths 1..20 for the window ends, and up to 60 so that the vector steps of the twin run
    // and leave every tail.
    std::mt19937 rng(5);
    for (int fast = 0; fast < 2; ++fast) {
        if (fast && !HasKernelAVX2()) break;
        const auto filter = fast ? MaxFilterRow_AVX2 : MaxFilterRow;
        for (std::uint32_t n = 1; n <= (fast ? 60u : 20u); ++n) {
            std::vector<std::int16_t> row(n), out(n);
            for (auto& v : row) v = static_cast<std::int16_t>(rng());
            filter(row.data(), out.data(), n, 4);
            for (int x = 0; x < static_cast<int>(n); ++x) {
                std::int16_t m = row[x];
                // The explicit int keeps the comparison signed, as n - 1 is unsigned; n is at
                // least 1, so the upper bound is never negative.
                for (int u = std::max(0, x - 4); u <= std::min<int>(n - 1, x + 4); ++u)
                    m = std::max(m, row[u]);
                ASSERT_EQ(out[x], m) << "width " << n << " at " << x << (fast ? ", AVX2" : "");
            }
        }
    }
    if (!HasKernelAVX2()) return;
    for (std::size_t n = 1; n <= 40; ++n) {
        // The accumulating row has a spare element, and comparing the full vectors also shows a
        // write past the end by just one of the two versions.
        std::vector<std::int16_t> v(n), a(n + 1, 5);
        for (auto& x : v) x = static_cast<std::int16_t>(rng());
        for (std::size_t i = 0; i < n; ++i) a[i] = static_cast<std::int16_t>(rng());
        std::vector<std::int16_t> b = a;
        MaxIntoRow(a.data(), v.data(), n);
        MaxIntoRow_AVX2(b.data(), v.data(), n);
        ASSERT_EQ(a, b) << "row maximum, width " << n;
    }
}

// The exposure shift moves the table index, so a positive shift reads an earlier entry, and the
// clamp holds the index inside the table. The 10-bit table has one entry for two 12-bit ones,
// hence half the shift. The halving truncates toward zero: sample 500 with shift -309 reads index
// 654, not 655.
int Density(int bits, int sample, int ae) {
    if (bits == 12) return DensityTable12[std::clamp(sample - ae, 0, 4095)];
    return DensityTable10[std::clamp(sample - ae / 2, 0, 1023)];
}

// Densities lie in 0 to 255, so a difference halved by the shift lies in -128 to 127, and adding
// 128 gives a valid index from 0 to 255. The row comes from g - b and the column from r - g: for r
// 200, g 100 and b 100 that is row 128 and column 178.
int TableWeight(int r, int g, int b) {
    return SkinWeightTable[((g - b) >> 1) + 128][((r - g) >> 1) + 128];
}

TEST(ToneTables, DensityTablesHoldTheirAnchors) {
    const int anchors[][2] = {
        {0, 255},   {768, 255}, {820, 227}, {920, 180}, {1020, 142}, {1120, 111}, {1220, 86},
        {1320, 65}, {1420, 49}, {1520, 35}, {1620, 24}, {1720, 16},  {1820, 10},  {1920, 6},
        {2020, 4},  {2120, 3},  {2220, 2},  {2245, 1},  {2448, 1},   {2449, 0},   {4095, 0}};
    for (const auto& a : anchors) EXPECT_EQ(DensityTable12[a[0]], a[1]) << "at " << a[0];
    for (int x = 0; x <= 768; ++x) ASSERT_EQ(DensityTable12[x], 255);
    for (int x = 2245; x <= 2448; ++x) ASSERT_EQ(DensityTable12[x], 1);
    // Together with the anchors this fixes the tail: the table is 0 at 2449 and at 4095 and never
    // rises, so it is 0 in between.
    for (int x = 1; x < 4096; ++x) ASSERT_LE(DensityTable12[x], DensityTable12[x - 1]) << x;
    for (int x = 0; x < 1024; ++x) ASSERT_EQ(DensityTable10[x], DensityTable12[2 * x + 256]);
    for (int x = 0; x <= 256; ++x) ASSERT_EQ(DensityTable10[x], 255);
    // The last 10-bit entry corresponds to 12-bit index 2302, which lies in the run of ones from
    // 2245 to 2448.
    EXPECT_EQ(DensityTable10[1023], 1);
    // Indexed by the smaller of the two density differences: full strength up to 10, then falling
    // to nothing at 20.
    const int strength[21] = {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
                              116, 103, 90,  77,  64,  52,  39,  26,  13,  0};
    for (int i = 0; i < 21; ++i) EXPECT_EQ(NeutralStrengthTable[i], strength[i]);
}

TEST(ToneTables, SkinWeightTableHasItsShapeAndTellingRows) {
    // Takes the signed half differences, so that the rows and columns below can be written around
    // zero.
    auto at = [](int row, int col) { return int{SkinWeightTable[row + 128][col + 128]}; };
    // Each pair is a row and its first column with a weight above zero. As the weights never fall
    // along a row, which is checked further down, the columns before it are zero as well.
    const int firsts[][2] = {{-128, 58}, {-64, 24}, {-16, 0},   {0, -6},
                             {16, -18},  {64, -61}, {127, -121}};
    for (const auto& f : firsts) {
        EXPECT_GT(at(f[0], f[1]), 0) << "row " << f[0];
        EXPECT_EQ(at(f[0], f[1] - 1), 0) << "row " << f[0];
    }
    const int cols[7] = {0, 16, 32, 48, 64, 96, 127};
    // The row comes first, followed by its weights at the seven columns above.
    const int telling[][8] = {{-64, 0, 0, 9, 41, 63, 84, 90},
                              {0, 12, 100, 122, 124, 125, 126, 126},
                              {16, 30, 103, 127, 128, 128, 128, 128},
                              {32, 44, 90, 123, 127, 128, 128, 128},
                              {127, 58, 66, 79, 100, 120, 128, 128}};
    for (const auto& t : telling)
        for (int k = 0; k < 7; ++k) EXPECT_EQ(at(t[0], cols[k]), t[k + 1]) << "row " << t[0];
    for (int row = -128; row < 128; ++row) {
        for (int col = -127; col < 128; ++col) ASSERT_LE(at(row, col - 1), at(row, col));
        for (int col = -128; col < 128; ++col) {
            ASSERT_LE(at(row, col), 128);
            // Full weight is reserved for higher rows: below row 10 the weights stay under 128
            // even at the last column.
            if (row < 10) {
                ASSERT_LT(at(row, col), 128) << "row " << row;
            }
        }
    }
}

// Each case has something that keeps the refinement from running: a side of 31, a shift of 153 in
// either direction, a flag of 1, or a 20 x 20 image. The result must then be the bare table weight
// of each pixel. The shift of 154 in the next test is the other side of that limit.
TEST(SkinWeights, TableWeightsWhereTheRefinementDoesNotRun) {
    struct Case {
        const char* name;
        std::uint32_t w, h;
        int ae;
        std::uint8_t flag;
        int bits;
    } cases[] = {
        {"narrow", 31, 40, 400, 0, 12}, {"low", 40, 31, 400, 0, 12},
        {"AE 153", 40, 40, 153, 0, 12}, {"AE -153", 40, 40, -153, 0, 10},
        {"flag 1", 40, 40, 400, 1, 10}, {"AE -309 10-bit shift -154", 20, 20, -309, 0, 10},
    };
    std::mt19937 rng(21);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int max = (1 << c.bits) - 1;
        std::vector<std::uint16_t> img(c.w * c.h * 3);
        for (auto& v : img) v = static_cast<std::uint16_t>(rng() % (max + 1));
        std::vector<std::uint8_t> w(c.w * c.h);
        ASSERT_TRUE((c.bits == 12 ? MakeSkinWeights12 : MakeSkinWeights10)(
            img.data(), c.w * 3, w.data(), c.w, c.h, c.ae, c.flag));
        for (std::size_t i = 0; i < w.size(); ++i) {
            const int r = Density(c.bits, img[3 * i], c.ae),
                      g = Density(c.bits, img[3 * i + 1], c.ae),
                      b = Density(c.bits, img[3 * i + 2], c.ae);
            ASSERT_EQ(w[i], TableWeight(r, g, b)) << "pixel " << i;
        }
    }
}

TEST(SkinWeights, ExposureShiftSetsTheRefinementPasses) {
    // 48 x 40 of near-neutral pixels with a few skin-like ones: the refinement pulls the
    // weights, and the number of passes follows |AE|.
    const std::uint32_t W = 48, H = 40;
    std::mt19937 rng(9);
    std::vector<std::uint16_t> img(W * H * 3);
    for (std::size_t i = 0; i < W * H; ++i) {
        const int base = 1000 + static_cast<int>(rng() % 400);
        img[3 * i] = static_cast<std::uint16_t>(base - 300 + static_cast<int>(rng() % 40));
        img[3 * i + 1] = static_cast<std::uint16_t>(base + static_cast<int>(rng() % 40));
        img[3 * i + 2] = static_cast<std::uint16_t>(base + static_cast<int>(rng() % 40));
    }
    for (int ae : {-309, -200, 154, 308}) {
        SCOPED_TRACE(ae);
        // The shifts sit on the limits: 154 gives one pass, 308 gives two, and the sign does not
        // matter.
        const int passes = std::abs(ae) >= 308 ? 2 : 1;
        std::vector<std::uint8_t> weights(W * H), strength(W * H), got(W * H);
        for (std::size_t i = 0; i < W * H; ++i) {
            const int r = Density(12, img[3 * i], ae), g = Density(12, img[3 * i + 1], ae),
                      b = Density(12, img[3 * i + 2], ae);
            weights[i] = static_cast<std::uint8_t>(TableWeight(r, g, b));
            // Strength follows the closer pair of channels, so a pixel with two nearly equal
            // densities counts as neutral. With shift -200, samples 720, 1020 and 1020 give
            // densities 180, 86 and 86; the smaller difference is 0 and the strength 128.
            // Differences above 20 lie outside the table and give 0.
            const int m = std::min(std::abs(r - g), std::abs(g - b));
            strength[i] = m <= 20 ? NeutralStrengthTable[m] : 0;
        }
        const auto unrefined = weights;
        auto onePass = weights;
        // The refinement receives both arrays as writable, so the single-pass run gets copies and
        // the second run starts from the same values.
        auto strengthOnce = strength;
        ASSERT_TRUE(RefineSkinWeights(onePass.data(), strengthOnce.data(), W, H, 1));
        ASSERT_TRUE(RefineSkinWeights(weights.data(), strength.data(), W, H, passes));
        if (passes == 2) {
            EXPECT_NE(weights, onePass);  // the second pass pulls further
        }
        ASSERT_TRUE(MakeSkinWeights12(img.data(), W * 3, got.data(), W, H, ae, 0));
        EXPECT_EQ(got, weights);
        // Guards against a comparison that would also hold if the refinement had done nothing.
        EXPECT_NE(got, unrefined);
    }
    // Equal weights over a fully supported neighbourhood are left as they are.
    std::vector<std::uint8_t> flat(W * H, 77), full(W * H, 128);
    ASSERT_TRUE(RefineSkinWeights(flat.data(), full.data(), W, H, 2));
    EXPECT_TRUE(std::all_of(flat.begin(), flat.end(), [](auto v) { return v == 77; }));
}

}  // namespace
