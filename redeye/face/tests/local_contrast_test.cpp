/*
 * Tests local contrast normalisation from its parts up to the whole: window sums against a slow
 * reference, the gain against its formula, some tone entries, then the full pass on a flat and a
 * two-tone plane. The full pass runs with plain loops, with fast loops allowed and in place, and
 * the bytes must agree. The loop switch stays set between calls, so the test puts it back.
 */
#include "face/local_contrast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "kernel/loops/cpu_features.h"

namespace irisweep {
namespace {

// The window sums by their definition: every sample of the box, edges replicated.
void BruteWindowSums(const std::vector<std::int32_t>& t, int w, int h, int n,
                     std::vector<std::int32_t>* s, std::vector<std::int32_t>* q) {
    s->assign(t.size(), 0);
    q->assign(t.size(), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int dy = -n / 2; dy <= n / 2; ++dy)
                for (int dx = -n / 2; dx <= n / 2; ++dx) {
                    // Clamping the coordinates repeats the border samples, so each window has n x
                    // n terms even when it is larger than the plane. With n = 9 the offsets run
                    // from -4 to 4; n has to be odd for the count to come out right.
                    const int v =
                        t[std::clamp(y + dy, 0, h - 1) * w + std::clamp(x + dx, 0, w - 1)];
                    (*s)[y * w + x] += v;
                    (*q)[y * w + x] += v * v;
                }
}

TEST(CalcWindowSums, SlidingSumsEqualTheBoxWithReplicatedEdges) {
    std::mt19937 random(7);
    struct Case {
        int w, h, n;
    };
    // The odd shapes matter: in 300 x 3 and 40 x 20 the window is taller than the plane, and in 1
    // x 1 all 81 terms are the same sample.
    const Case cases[] = {{10, 10, 9}, {13, 11, 9}, {300, 3, 9},
                          {1, 1, 9},   {5, 7, 3},   {40, 20, 31}};
    for (const Case& c : cases) {
        std::vector<std::int32_t> t(c.w * c.h);
        // Values 0 to 351 cover the range up to the last tone entry, 351. The largest sum of
        // squares, 31 * 31 * 351 * 351 = 118,396,161, still fits 32 bits.
        for (auto& v : t) v = static_cast<std::int32_t>(random() % 352);
        std::vector<std::int32_t> sums(t.size()), squares(t.size()), s, q;
        CalcWindowSums(t.data(), c.w, c.h, c.n, c.n, sums.data(), squares.data());
        BruteWindowSums(t, c.w, c.h, c.n, &s, &q);
        EXPECT_EQ(sums, s) << c.w << "x" << c.h << " window " << c.n;
        EXPECT_EQ(squares, q) << c.w << "x" << c.h << " window " << c.n;
    }
    // The corner sample counts 25 times in the corner's 9 x 9 window.
    std::vector<std::int32_t> t(100, 0), sums(100), squares(100);
    t[0] = 1;
    CalcWindowSums(t.data(), 10, 10, 9, 9, sums.data(), squares.data());
    // Offsets -4 to 0 all clamp to row 0 and to column 0, giving 5 * 5 readings of the sample.
    EXPECT_EQ(sums[0], 25);
}

TEST(ContrastGain, FormulaStepsAndNoRoundingTies) {
    EXPECT_EQ(ContrastGain(0), 1536);
    EXPECT_EQ(ContrastGain(64), 1536);  // 12288 / 8: the cap
    EXPECT_EQ(ContrastGain(100), 1229);
    EXPECT_EQ(ContrastGain(513), ContrastGain(512));  // steps of 4 from 512
    // The formula alone would give 541 for 515 but 543 for 512, so equality here shows that the
    // step is shared.
    EXPECT_EQ(ContrastGain(515), ContrastGain(512));
    EXPECT_EQ(ContrastGain(2063), ContrastGain(2048));
    EXPECT_EQ(ContrastGain(32767), ContrastGain(32704));
    EXPECT_EQ(ContrastGain(32768), 68);
    EXPECT_EQ(ContrastGain(1 << 29), 68);
    // round() of the formula is never on a half for any variance the tables hold.
    for (int v = 1; v < 32768; ++v) {
        const double g = 12288.0 / std::sqrt(static_cast<double>(v));
        EXPECT_GT(std::fabs(g - std::floor(g) - 0.5), 1e-6) << v;
    }
    EXPECT_EQ(kContrastTone[63], 126);
    EXPECT_EQ(kContrastTone[64], 127);
    EXPECT_EQ(kContrastTone[192], 255);
    EXPECT_EQ(kContrastTone[193], 256);
    EXPECT_EQ(kContrastTone[255], 351);
}

TEST(NormaliseLocalContrast, AFlatAreaIsMidGreyAndTheFastLoopGivesTheSameBytes) {
    std::vector<std::uint8_t> flat(58 * 58, 77), out(flat.size());
    std::vector<std::int32_t> a(flat.size()), b(flat.size()), c(flat.size());
    NormaliseLocalContrast(flat.data(), 58, 58, out.data(), 9, a.data(), b.data(), c.data());
    // No sample differs from its window's mean, so even the largest gain has nothing to amplify.
    for (std::uint8_t v : out) ASSERT_EQ(v, 128);

    std::mt19937 random(3);
    const int w = 97, h = 61;
    std::vector<std::uint8_t> picture(w * h);
    for (int i = 0; i < w * h; ++i)
        picture[i] = static_cast<std::uint8_t>((i % w < 40 ? 30 : 220) + random() % 30);
    std::vector<std::int32_t> s(picture.size()), q(picture.size()), t(picture.size());
    std::vector<std::uint8_t> plain(picture.size()), fast(picture.size());
    SetKernelPlainLoopsOnly(true);
    NormaliseLocalContrast(picture.data(), w, h, plain.data(), 9, s.data(), q.data(), t.data());
    SetKernelPlainLoopsOnly(false);
    NormaliseLocalContrast(picture.data(), w, h, fast.data(), 9, s.data(), q.data(), t.data());
    EXPECT_EQ(plain, fast);
    // In place, as the detectors run it.
    NormaliseLocalContrast(picture.data(), w, h, picture.data(), 9, s.data(), q.data(), t.data());
    // Equality shows that samples already overwritten do not feed later windows, and that sums
    // left in the work buffers by earlier runs do not matter.
    EXPECT_EQ(picture, plain);
    // The edge between the dark and the bright half is stretched.
    EXPECT_LT(*std::min_element(plain.begin(), plain.end()), 40);
    EXPECT_GT(*std::max_element(plain.begin(), plain.end()), 220);
}

}  // namespace
}  // namespace irisweep
