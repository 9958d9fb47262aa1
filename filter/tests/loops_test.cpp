// The AVX2 twins of the row loops against the plain loops, byte for byte.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "image_steps_loops.h"

namespace rastertodune {
namespace {

// The name goes into the failure messages, so a mismatch tells which width and height produced it.
struct PageSize {
    const char* name;
    int w, h;
};
// On both sides of the twins' group limits (eight pixels, two border pixels, five rows).
constexpr PageSize kSizes[] = {
    {"one pixel", 1, 1},          {"below a group", 5, 7},       {"a group and one pixel", 9, 6},
    {"first whole group", 12, 8}, {"a group and a tail", 17, 9}, {"two groups less one", 27, 10},
    {"many groups", 64, 12},
};

// Random pixels, a third of them skin-like, and the pure colours that reach the ends of the
// saturation table.
std::vector<uint8_t> testPage(int w, int h, unsigned seed) {
    // The caller's seed fixes the whole page: std::mt19937 gives the same sequence on every
    // platform, so a failing size can be reproduced exactly.
    std::mt19937 rng(seed);
    std::vector<uint8_t> page(size_t(w) * h * 3);
    const uint8_t pure[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 255, 255}};
    for (size_t i = 0; i < page.size(); i += 3) {
        // Kinds 0 and 1 give red 200..219, green 150..169 and blue 120..139; kind 2 gives channels
        // of 0 or 255; kinds 3 to 5 give arbitrary bytes. The row of the pure table is drawn again
        // for each channel, so mixtures such as white and black turn up too.
        const unsigned kind = rng() % 6;
        for (int c = 0; c < 3; ++c) {
            if (kind < 2)
                page[i + c] = static_cast<uint8_t>((c == 0   ? 200
                                                    : c == 1 ? 150
                                                             : 120) +
                                                   rng() % 20);
            else if (kind == 2)
                page[i + c] = pure[rng() % 4][c];
            else
                page[i + c] = static_cast<uint8_t>(rng());
        }
    }
    return page;
}

// Skipping in SetUp keeps the test body from running, so the AVX2 functions are not executed on a
// processor without them.
class Twins : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!HasFilterAVX2()) GTEST_SKIP() << "the processor has no AVX2";
    }
};

// Widths 1 to 40 meet each remainder of a group of eight five times, with and without whole groups
// before the tail.
TEST_F(Twins, ColorCorrectionGivesThePlainBytesForEveryTable) {
    struct Options {
        const char* name;
        int b, c, s, r, g, bl;
        bool mono;
    };
    const Options tables[] = {
        {"neutral", 0, 0, 0, 0, 0, 0, false},
        {"contrast 10", 0, 10, 0, 0, 0, 0, false},
        {"monochrome", 0, 0, 5, 0, 0, 0, true},
        {"saturation 10", 3, 0, 10, 0, 0, 0, false},
        {"saturation -10", -5, -10, -10, 2, -3, 4, false},
        {"strongest contrast", 10, 25, 10, 10, -10, 10, false},
    };
    for (const auto& o : tables) {
        const CorrectionTable t = makeCorrectionTable(o.b, o.c, o.s, o.r, o.g, o.bl, o.mono);
        for (int w = 1; w <= 40; ++w) {
            // The correction works in place, so the copy has to be taken before either loop runs.
            // The width doubles as the seed and gives every row its own pixels.
            std::vector<uint8_t> plain = testPage(w, 1, unsigned(w)), fast = plain;
            ColorCorrection_Plain(plain.data(), w, t);
            ColorCorrection_AVX2(fast.data(), w, t);
            ASSERT_EQ(fast, plain) << o.name << ", width " << w;
        }
    }
}

TEST_F(Twins, SharpeningRowGivesThePlainValuesAtEveryLevel) {
    for (const auto& size : kSizes) {
        const std::vector<uint8_t> page = testPage(size.w, size.h, 3);
        // The results are compared as ints, as the loops leave them, without narrowing to bytes
        // first. Both buffers are reused for every row of the size, and each passed assertion
        // leaves them equal for the next one.
        std::vector<int> plain(size_t(size.w) * 3), fast(plain.size());
        for (int level = 1; level <= 8; ++level)
            for (int y = 0; y < size.h; ++y) {
                // The whole page is passed with a row number, so the first and last rows, which
                // lack a neighbour on one side, are compared like the others.
                ChangeSharpnessRow_Plain(page.data(), y, size.w, size.h, level, plain.data());
                ChangeSharpnessRow_AVX2(page.data(), y, size.w, size.h, level, fast.data());
                ASSERT_EQ(fast, plain) << size.name << ", level " << level << ", row " << y;
            }
    }
}

TEST_F(Twins, SmearControlGivesThePlainPlanesAtEveryLevelInBothQualities) {
    for (const auto& size : kSizes) {
        const std::vector<uint8_t> page = testPage(size.w, size.h, 5);
        for (bool highQuality : {false, true}) {
            // The table depends on the quality alone, so one serves all nine sharpness options.
            uint8_t lut[768];
            GetSmearlut(lut, highQuality);
            for (int option = -4; option <= 4; ++option) {  // levels 0 (none) to 8
                // New zeroed buffers for every option: a byte that one loop fails to write shows
                // up as a difference instead of keeping the value of the previous run.
                std::vector<uint8_t> plain(page.size()), fast(page.size());
                SmearControl_Plain(page.data(), size.w, size.h, lut, plain.data(), highQuality,
                                   option, {});
                SmearControl_AVX2(page.data(), size.w, size.h, lut, fast.data(), highQuality,
                                  option, {});
                ASSERT_EQ(fast, plain) << size.name << (highQuality ? ", high quality" : "")
                                       << ", sharpness " << option;
            }
        }
    }
}

TEST_F(Twins, SmearControlOfAWhitePageWithoutDitherMatchesToo) {
    // Width 40 gives the twins whole groups to work on, and sharpness 99 lies outside the -4 to 4
    // that the previous test sweeps.
    const int w = 40, h = 12;
    const std::vector<uint8_t> page(size_t(w) * h * 3, 255);
    uint8_t lut[768];
    GetSmearlut(lut, false);
    std::vector<uint8_t> plain(page.size()), fast(page.size());
    SmearControl_Plain(page.data(), w, h, lut, plain.data(), false, 99, {true});
    SmearControl_AVX2(page.data(), w, h, lut, fast.data(), false, 99, {true});
    EXPECT_EQ(fast, plain);
}

TEST_F(Twins, DitherBlocksFollowTheGeneratorAcrossItsTwists) {
    // Block lengths that start and end inside, at and across the 624-word twists.
    for (size_t first : {0u, 1u, 7u, 620u, 624u}) {
        // Both generators start from the same state and are not reseeded between the blocks, so
        // every block begins where the last one ended. With 620 outputs drawn first, the block of
        // 1 reaches 621 and the block of 9 runs to 630, across the twist at 624.
        Mt19937 plain = seededDither(), fast = seededDither();
        std::vector<uint32_t> a(first), b(first);
        // When first is 0 this is an empty request, whose data pointer may be null; it must leave
        // both generators in step.
        GenrandInt32s_Plain(plain, a.data(), first);
        GenrandInt32s_AVX2(fast, b.data(), first);
        for (size_t n : {1u, 9u, 623u, 1250u, 5496u}) {
            a.assign(n, 0);
            b.assign(n, 0);
            GenrandInt32s_Plain(plain, a.data(), n);
            GenrandInt32s_AVX2(fast, b.data(), n);
            ASSERT_EQ(b, a) << "after " << first << ", " << n << " outputs";
        }
        // One more single output shows that the twin also leaves the generator where the plain
        // loop does, not just that the blocks agree.
        EXPECT_EQ(fast.genrandInt32(), plain.genrandInt32());
    }
    Mt19937 unseeded, unseededFast;  // seeded on first use
    // 700 outputs run past the first 624, so the seeding and a further twist are both covered.
    std::vector<uint32_t> a(700), b(700);
    GenrandInt32s_Plain(unseeded, a.data(), a.size());
    GenrandInt32s_AVX2(unseededFast, b.data(), b.size());
    EXPECT_EQ(b, a);
}

// Uses no fixture, so it runs on every processor. The switch outlives the test and has to be
// turned off again, or later Twins tests in the same process would be skipped; EXPECT, unlike
// ASSERT, lets the reset run after a failure.
TEST(FilterLoops, PlainOnlySwitchesTheChoiceOff) {
    SetFilterPlainLoopsOnly(true);
    EXPECT_FALSE(HasFilterAVX2());
    SetFilterPlainLoopsOnly(false);
    EXPECT_EQ(HasFilterAVX2(), bool(__builtin_cpu_supports("avx2")));
}

}  // namespace
}  // namespace rastertodune
