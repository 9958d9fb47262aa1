/*
 * Checks the wavelet code image and the cascade that scores windows on it, mostly by computing the
 * same result a slower way. Box sums are compared with direct addition, the AVX2 loops with the
 * plain ones, turned reads with upright reads, and a run over a candidate list with one
 * WaveletFeatureClasses call per window and feature. Pyramids made here are released with
 * FreeUcharPyramid by the test that uses them. SetKernelPlainLoopsOnly stays in force between
 * calls, so it is set back to false after use.
 */
#include "face/wavelet_cascade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "face/wavelet_code_loops.h"
#include "kernel/loops/cpu_features.h"

namespace qoro {
namespace {

// Box sums by their definition: every tap of the win x win box added, each index limited to
// the plane, so the samples beyond an edge are the edge samples.
std::vector<std::int64_t> TapByTapSums(const std::vector<std::int64_t>& v, int width, int height,
                                       int win) {
    std::vector<std::int64_t> sums(v.size());
    // The box reaches h to each side of its centre, which makes win taps when win is odd: 11 gives
    // h = 5 and offsets -5..5. On a plane of one pixel the clamps turn the sum into 121 times that
    // pixel.
    const int h = win / 2;
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            std::int64_t sum = 0;
            for (int dy = -h; dy <= h; ++dy)
                for (int dx = -h; dx <= h; ++dx)
                    sum += v[std::clamp(r + dy, 0, height - 1) * width +
                             std::clamp(c + dx, 0, width - 1)];
            sums[r * width + c] = sum;
        }
    return sums;
}

// The running sums equal the tap-by-tap sums on planes narrower, shorter and wider than the
// window, where edge samples count several times over.
TEST(SumRect, EqualsEveryTapAddedWithTheEdgeSamplesRepeated) {
    const struct {
        const char* name;
        int width, height, win;
    } cases[] = {{"one pixel", 1, 1, 11},
                 {"one row", 23, 1, 11},
                 {"one column", 1, 17, 11},
                 {"narrower than the window", 4, 30, 11},
                 {"between half the window and the window", 8, 3, 11},
                 {"exactly the window", 11, 11, 11},
                 {"wider than the window", 44, 37, 11},
                 {"a window of 3", 9, 6, 3},
                 {"a window of 1", 5, 4, 1}};
    std::mt19937 rng(3);
    // The range takes in negative samples and ones whose squares pass 32 bits: 70000 squared is
    // 4.9e9, and 121 of those still fit easily in 64 bits.
    std::uniform_int_distribution<std::int64_t> sample(-300, 70000);
    for (const auto& c : cases) {
        std::vector<std::int64_t> values(static_cast<std::size_t>(c.width) * c.height);
        for (auto& v : values) v = sample(rng);
        // SumRect works in place, so it gets a copy and values stays intact for the reference
        // sums.
        std::vector<std::int64_t> sums = values, squares(values.size());
        ASSERT_TRUE(SumRect(sums.data(), c.width, c.height, c.win)) << c.name;
        EXPECT_EQ(sums, TapByTapSums(values, c.width, c.height, c.win)) << c.name;
        ASSERT_TRUE(SumRectSquares(values.data(), squares.data(), c.width, c.height, c.win));
        std::vector<std::int64_t> squared(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) squared[i] = values[i] * values[i];
        EXPECT_EQ(squares, TapByTapSums(squared, c.width, c.height, c.win)) << c.name;
        // The code image's single pass over the rows, which takes both running sums together.
        std::vector<std::int64_t> rowSums(values.size()), rowSquares(values.size());
        // These functions take the half width, not the window: 5 for a window of 11. The row pass
        // must come first, as SumColumns adds up the row sums it leaves.
        SumRowsAndSquares(values.data(), rowSums.data(), rowSquares.data(), c.width, c.height,
                          c.win / 2);
        SumColumns(rowSums.data(), sums.data(), c.width, c.height, c.win / 2);
        SumColumns(rowSquares.data(), squares.data(), c.width, c.height, c.win / 2);
        EXPECT_EQ(sums, TapByTapSums(values, c.width, c.height, c.win)) << c.name << " together";
        EXPECT_EQ(squares, TapByTapSums(squared, c.width, c.height, c.win))
            << c.name << " together";
    }
}

// Each level halves the one before and rounds up, so 37 gives 19 and then 10.
TEST(WaveletImage, LevelSizesAndAFlatPatchCodesZeroEverywhere) {
    const struct {
        int side;
        int levels[3];
    } cases[] = {{44, {44, 22, 11}}, {37, {37, 19, 10}}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> flat(c.side * c.side, 120);
        UcharPyramid* codes = WaveletImage(flat.data(), c.side, c.side, 3);
        ASSERT_NE(codes, nullptr);
        for (int k = 0; k < 3; ++k) {
            const UcharImage& level = *codes->levels[k];
            EXPECT_EQ(level.width, c.levels[k]) << c.side << " level " << k;
            EXPECT_EQ(level.height, c.levels[k]);
            EXPECT_EQ(level.channels, 2);
        }
        FreeUcharPyramid(codes);
    }
    // Flat: band 0 is 0 everywhere; band 1 carries the image itself in its edge columns.
    std::vector<std::uint8_t> flat(44 * 44, 120);
    UcharPyramid* codes = WaveletImage(flat.data(), 44, 44, 3);
    const UcharImage& level0 = *codes->levels[0];
    // The two bands are interleaved, so a code sits at (row x width + column) x 2 + band. Row 5,
    // column 20 is well inside the patch, in contrast to column 0 two lines on.
    EXPECT_EQ(level0.pixels[(5 * 44 + 20) * 2], 0);
    EXPECT_EQ(level0.pixels[(5 * 44 + 20) * 2 + 1], 0);
    EXPECT_EQ(level0.pixels[(5 * 44 + 0) * 2 + 1], 4 + 3);  // 120 is large against the floor
    // The points lie away from the edge columns, where both bands hold 0. Such a point has class
    // 10, not 0, so this pair would pick table entry 16 x 10 + 10 = 170.
    const WaveletPairFeature inner{{3, 0, 10, 10}, {3, 1, 12, 12}};
    const WaveletClasses c = WaveletFeatureClasses(*codes, 0, inner, 3, 3, 0);
    EXPECT_EQ(c.a, 10);
    EXPECT_EQ(c.b, 10);
    FreeUcharPyramid(codes);
}

// The AVX2 copy of the level loops (32-bit samples, for up to four levels; the codes eight
// samples at a time, the rest one by one) codes every level as the plain loops do, on sides
// below, at and beyond the five taps and the contrast window, odd and even, and on flat,
// extreme, alternating and random pictures; five levels keep 64 bits.
TEST(WaveletImage, TheAvx2LoopsCodeAsThePlainOnes) {
    if (!HasKernelAVX2()) GTEST_SKIP() << "the processor runs no AVX2 loops";
    enum class Picture { Flat0, Flat255, Checker, Stripes, Random };
    const struct {
        const char* name;
        int width, height, levels;
        Picture picture;
    } cases[] = {{"one pixel", 1, 1, 3, Picture::Random},
                 {"two by two", 2, 2, 3, Picture::Checker},
                 {"narrower than the five taps", 3, 9, 3, Picture::Random},
                 {"shorter than the five taps", 9, 4, 3, Picture::Stripes},
                 {"the contrast window", 11, 11, 3, Picture::Random},
                 {"a patch of black", 44, 44, 3, Picture::Flat0},
                 {"a patch of white", 44, 44, 3, Picture::Flat255},
                 {"a checker of black and white", 44, 44, 3, Picture::Checker},
                 {"stripes of black and white", 45, 44, 3, Picture::Stripes},
                 {"a random patch", 44, 44, 3, Picture::Random},
                 {"odd sides", 61, 37, 3, Picture::Random},
                 {"four levels of a long strip", 97, 13, 4, Picture::Random},
                 {"four levels of a checker", 64, 48, 4, Picture::Checker},
                 {"four levels of stripes", 96, 96, 4, Picture::Stripes},
                 {"four levels of white", 80, 80, 4, Picture::Flat255},
                 {"five levels, past the 32-bit samples", 128, 96, 5, Picture::Random}};
    std::mt19937 rng(11);
    for (const auto& c : cases) {
        std::vector<std::uint8_t> picture(static_cast<std::size_t>(c.width) * c.height);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const bool odd = ((x + y) & 1) != 0;
                // Stripes are single white columns with two black ones between them. The generator
                // is drawn from for Random pictures alone, so adding a case of another kind does
                // not change the random ones.
                const std::uint8_t v = c.picture == Picture::Flat0     ? 0
                                       : c.picture == Picture::Flat255 ? 255
                                       : c.picture == Picture::Checker ? (odd ? 255 : 0)
                                       : c.picture == Picture::Stripes ? (x % 3 == 0 ? 255 : 0)
                                                                       : rng() % 256;
                picture[static_cast<std::size_t>(y) * c.width + x] = v;
            }
        SetKernelPlainLoopsOnly(true);
        UcharPyramid* plain = WaveletImage(picture.data(), c.width, c.height, c.levels);
        // Set back before the assertions, because a failing ASSERT leaves the test at once and
        // would otherwise keep later tests on the plain loops.
        SetKernelPlainLoopsOnly(false);
        UcharPyramid* fast = WaveletImage(picture.data(), c.width, c.height, c.levels);
        ASSERT_NE(plain, nullptr) << c.name;
        ASSERT_NE(fast, nullptr) << c.name;
        for (int k = 0; k < c.levels; ++k) {
            const UcharImage &a = *plain->levels[k], &b = *fast->levels[k];
            ASSERT_EQ(a.width, b.width) << c.name;
            ASSERT_EQ(a.height, b.height) << c.name;
            // Two code bytes a pixel. The sizes are asserted first because the comparison reads
            // this many bytes from both images.
            const std::size_t bytes = static_cast<std::size_t>(a.width) * a.height * 2;
            EXPECT_TRUE(std::equal(a.pixels, a.pixels + bytes, b.pixels))
                << c.name << " level " << k;
        }
        FreeUcharPyramid(plain);
        FreeUcharPyramid(fast);
    }
}

// A random code image with square levels 44, 22, 11, and its view for a quarter turn: codes
// moved and (for turns 1 and 3) channels swapped as the cascade reads them.
UcharPyramid* RandomCodes(std::mt19937& rng) {
    // The zero picture only gives the pyramid its shape; the loop overwrites the bytes of all
    // three levels. As the levels are filled independently, none is a reduced copy of another, and
    // a read from the wrong level is likely to show. The caller frees the result.
    UcharPyramid* p =
        CreateUcharPyramid(std::vector<std::uint8_t>(44 * 44 * 2).data(), 44, 44, 2, 3);
    for (int k = 0; k < 3; ++k) {
        UcharImage& l = *p->levels[k];
        for (int i = 0; i < l.width * l.height * 2; ++i) l.pixels[i] = rng() % 8;
    }
    return p;
}

UcharPyramid* Turned(const UcharPyramid& in, int quarterTurn) {
    // The first level is passed for its shape. The mapping below is one to one on each level, so
    // it writes each byte of the new pyramid, which the caller frees.
    UcharPyramid* out = CreateUcharPyramid(in.levels[0]->pixels, 44, 44, 2, 3);
    for (int k = 0; k < 3; ++k) {
        const UcharImage& a = *in.levels[k];
        UcharImage& b = *out->levels[k];
        const int n = a.width;
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                for (int ch = 0; ch < 2; ++ch) {
                    int c = x, r = y, ch2 = ch;
                    // The commas keep the three assignments under one if. Turn 1 sends the top row
                    // to the right column: at n = 44, (3, 0) goes to column 43, row 3, the same
                    // sense as turn 1 of DrawPattern. A half turn leaves the channels in place.
                    if (quarterTurn == 1) c = n - 1 - y, r = x, ch2 = 1 - ch;
                    if (quarterTurn == 2) c = n - 1 - x, r = n - 1 - y;
                    if (quarterTurn == 3) c = y, r = n - 1 - x, ch2 = 1 - ch;
                    b.pixels[(r * n + c) * 2 + ch2] = a.pixels[(y * n + x) * 2 + ch];
                }
            }
        }
    }
    return out;
}

TEST(WaveletCascade, EachQuarterTurnReadsTheTurnedCodesAsTheUprightOnes) {
    std::mt19937 rng(11);
    UcharPyramid* upright = RandomCodes(rng);
    // The pairs combine equal and different levels and include the far edge of the window, which
    // spans 32 samples at level 3, 16 at level 2 and 8 at level 1: row 31, row 15 and the point
    // (7, 7).
    const WaveletPairFeature features[] = {{{3, 0, 4, 9}, {3, 1, 31, 2}},
                                           {{2, 1, 15, 0}, {1, 0, 7, 7}},
                                           {{1, 1, 2, 5}, {2, 0, 11, 13}}};
    for (int q = 1; q < 4; ++q) {
        UcharPyramid* turned = Turned(*upright, q);
        for (const auto& f : features) {
            // The same x and y go to both calls, so a position is given in the upright view
            // whatever the turn. With 44 - 32 = 12 offsets a side, 11 is the last one the list
            // test below visits.
            for (const auto& [x, y] : {std::pair{0, 0}, std::pair{11, 5}, std::pair{7, 11}}) {
                const WaveletClasses want = WaveletFeatureClasses(*upright, 0, f, x, y, 0);
                const WaveletClasses got =
                    WaveletFeatureClasses(*turned, 0, f, x, y, static_cast<std::int16_t>(q));
                EXPECT_EQ(got.a, want.a) << "turn " << q << " at " << x << "," << y;
                EXPECT_EQ(got.b, want.b) << "turn " << q << " at " << x << "," << y;
            }
        }
        FreeUcharPyramid(turned);
    }
    FreeUcharPyramid(upright);
}

// The check below with the plain loops or the AVX2 loops.
void ExpectRunAgreesWithClasses(const std::string& loops) {
    std::mt19937 rng(17);
    WaveletPairModel model;
    for (int i = 0; i < 60; ++i) {
        auto point = [&rng] {
            const auto level = static_cast<std::int16_t>(1 + rng() % 3);
            // A point must stay inside the window at its own level: 32 samples at level 3, 16 at
            // level 2, 8 at level 1. The braces below evaluate from left to right, which fixes the
            // order of the random draws and so the model for a given seed.
            const int reach = 32 >> (3 - level);
            return WaveletPoint{level, static_cast<std::int16_t>(rng() % 2),
                                static_cast<std::int16_t>(rng() % reach),
                                static_cast<std::int16_t>(rng() % reach)};
        };
        model.records.push_back({point(), point()});
        // The first threshold runs from -150 to -51 and is the one the run of type 0 is compared
        // with. The second could drop nothing here, since 60 features of at least -40 cannot go
        // below -2400, so a run that read the wrong one would keep too many windows.
        model.thresholds.push_back({static_cast<std::int16_t>(-150 + static_cast<int>(rng() % 100)),
                                    static_cast<std::int16_t>(-30000)});
        std::array<std::int16_t, 256> table{};
        for (auto& t : table) t = static_cast<std::int16_t>(static_cast<int>(rng() % 81) - 40);
        model.tables.push_back(table);
    }
    for (const auto& [width, height] : {std::pair{44, 44}, std::pair{50, 40}, std::pair{40, 57}}) {
        std::vector<std::uint8_t> patch(width * height);
        for (auto& p : patch) p = static_cast<std::uint8_t>(rng());
        UcharPyramid* codes = WaveletImage(patch.data(), width, height, 3);
        ASSERT_NE(codes, nullptr);
        for (std::int16_t q = 0; q < 4; ++q) {
            // In a sideways turn the window's columns run along the patch's height. A patch of 50
            // x 40 has 18 columns and 8 rows of windows upright, but 8 columns and 18 rows at
            // turns 1 and 3.
            const bool sideways = q == 1 || q == 3;
            const int columns = (sideways ? height : width) - 32;
            const int rows = (sideways ? width : height) - 32;
            std::vector<std::int16_t> x, y, score;
            for (int j = 0; j < rows; ++j)
                for (int i = 0; i < columns; ++i)
                    x.push_back(static_cast<std::int16_t>(i)),
                        y.push_back(static_cast<std::int16_t>(j)), score.push_back(0);
            // The cascade compacts its list in place, so it gets its own arrays while x, y and
            // score go through the plain run.
            std::vector<std::int16_t> lx = x, ly = y, ls = score;
            FaceCandidateList list{lx.data(), ly.data(), ls.data(),
                                   static_cast<std::int32_t>(x.size())};
            // The plain run: each window's classes through WaveletFeatureClasses.
            for (std::size_t f = 0; f < model.size(); ++f) {
                // Survivors move to the front in their old order. As kept does not pass w, no
                // window is overwritten before it is read. The order matters, because the two
                // lists are compared index by index.
                std::size_t kept = 0;
                for (std::size_t w = 0; w < x.size(); ++w) {
                    const WaveletClasses c =
                        WaveletFeatureClasses(*codes, 0, model.records[f], x[w], y[w], q);
                    const auto s =
                        static_cast<std::int16_t>(score[w] + model.tables[f][16 * c.a + c.b]);
                    // A score equal to the threshold stays. A dropped window is not scored by
                    // later features, so what it would have regained there does not count.
                    if (s < model.thresholds[f][0]) continue;
                    x[kept] = x[w], y[kept] = y[w], score[kept] = s;
                    ++kept;
                }
                x.resize(kept), y.resize(kept), score.resize(kept);
            }
            // The list run makes one more cut after the last feature, and the plain run has to
            // repeat it: a score of -14 stays and -15 goes.
            std::size_t kept = 0;
            for (std::size_t w = 0; w < x.size(); ++w) {
                if (score[w] < -14) continue;
                x[kept] = x[w], y[kept] = y[w], score[kept] = score[w];
                ++kept;
            }
            x.resize(kept), y.resize(kept), score.resize(kept);
            ASSERT_TRUE(ApplyFaceHistogram_WithRot90(&list, 0, *codes, 0, q, model));
            const std::string where = loops + std::to_string(width) + " x " +
                                      std::to_string(height) + " turn " + std::to_string(q);
            // Checked first, because entries of the cascade's arrays past list.count are leftovers
            // and not results.
            ASSERT_EQ(list.count, static_cast<std::int32_t>(x.size())) << where;
            for (std::size_t w = 0; w < x.size(); ++w) {
                EXPECT_EQ(lx[w], x[w]) << where;
                EXPECT_EQ(ly[w], y[w]) << where;
                EXPECT_EQ(ls[w], score[w]) << where;
            }
        }
        FreeUcharPyramid(codes);
    }
}

// The cascade's run over a candidate list agrees with WaveletFeatureClasses window by window, on
// the code images of square and oblong patches in every quarter turn, over every window the
// verifier scores, with thresholds that drop some windows at each feature: the plain run and,
// where the processor has them, the AVX2 loops, which take eight windows at a time.
TEST(WaveletCascade, TheRunOverAListScoresAsTheClassesOfEachWindow) {
    for (const bool plain : {true, false}) {
        if (!plain && !HasKernelAVX2()) continue;
        SetKernelPlainLoopsOnly(plain);
        ExpectRunAgreesWithClasses(plain ? "plain " : "AVX2 ");
        // Reached even after a failure: an ASSERT inside the helper returns from the helper alone,
        // not from this test.
        SetKernelPlainLoopsOnly(false);
    }
}

// The tables hold zeros, so scores stay at 0, which passes -30000 and fails 32767. Both windows
// therefore survive exactly when the run ends before feature 150: type 1 keeps 2, while type 0
// goes on and drops them.
TEST(WaveletCascade, TypeOneStopsAfter150FeaturesAndBadArgumentsFail) {
    WaveletPairModel model;
    for (int i = 0; i < 200; ++i) {
        model.records.push_back({{3, 0, 0, 0}, {3, 0, 0, 0}});
        // Past feature 149 every window is dropped.
        const std::int16_t t = i < 150 ? -30000 : 32767;
        model.thresholds.push_back({t, t});
        model.tables.push_back({});
    }
    std::vector<std::uint8_t> flat(44 * 44, 50);
    UcharPyramid* codes = WaveletImage(flat.data(), 44, 44, 3);
    std::int16_t x[2] = {0, 1}, y[2] = {0, 0}, score[2] = {};
    FaceCandidateList list{x, y, score, 2};
    ASSERT_TRUE(ApplyFaceHistogram_WithRot90(&list, 1, *codes, 0, 0, model));
    EXPECT_EQ(list.count, 2);
    ASSERT_TRUE(ApplyFaceHistogram_WithRot90(&list, 0, *codes, 0, 0, model));
    EXPECT_EQ(list.count, 0);
    // The previous run emptied the list, so the count is put back to give the rejected call
    // windows to work on. Rotation 4 is the first value past the valid 0..3.
    list.count = 2;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ApplyFaceHistogram_WithRot90(&list, 0, *codes, 0, 4, model));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error in ApplyFaceHistogram_WithRot90: invalid rotation.\n");
    FreeUcharPyramid(codes);
}

}  // namespace
}  // namespace qoro
