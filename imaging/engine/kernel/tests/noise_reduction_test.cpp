/*
 * Checks the noise reduction and skin smoothing operations against values worked out here by hand
 * or by a small scalar colour conversion. Seeded random or synthetic pictures go through the whole
 * operations, while the plane conversions, band split and gain curves are also called on their
 * own. RoundTrip is the reference for a pixel that receives no smoothing, because the conversion
 * to planes and back already changes bytes. The plain-loop switch and the allocation failure
 * counter are process-wide state, so the tests that set them put them back after use.
 */
#include "kernel/ops/noise_reduction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "kernel/loops/cpu_features.h"
#include "kernel/loops/rgb_planes.h"
#include "kernel/ops/kernel_error.h"
#include "kernel/ops/kernel_memory.h"

namespace {

using Picture = std::vector<std::uint8_t>;

// The same seed gives the same picture on each run, so a failure can be repeated. Values cover lo
// to hi inclusive: with 60 and 255 the remainder is taken by 196, giving 0 to 195 before lo is
// added. Rows are packed as three bytes a pixel with no padding.
Picture RandomPicture(std::uint32_t seed, int w, int h, int lo = 0, int hi = 255) {
    std::mt19937 rng(seed);
    Picture p(static_cast<std::size_t>(w) * h * 3);
    for (auto& v : p) v = static_cast<std::uint8_t>(lo + static_cast<int>(rng() % (hi - lo + 1)));
    return p;
}

// One pixel through the colour planes and back, without any smoothing.
void RoundTrip(const std::uint8_t* in, std::uint8_t* out) {
    // The luminance weights add up to 256 and the shift is 6, so Y is four times the byte scale, 0
    // to 1020. Each chroma row of weights adds up to 0, so grey has no chroma. Grey 117 gives Y
    // 468, and (256 * 468 + 512) >> 10 is 117 again; coloured pixels may come back slightly
    // different.
    const int R = in[0], G = in[1], B = in[2];
    const int Y = (77 * R + 150 * G + 29 * B) >> 6;
    const int r = ((128 * R - 107 * G - 21 * B) >> 6);
    const int b = ((128 * B - 43 * R - 85 * G) >> 6);
    out[0] = static_cast<std::uint8_t>(std::clamp((256 * Y + 359 * r + 512) >> 10, 0, 255));
    out[1] =
        static_cast<std::uint8_t>(std::clamp((256 * Y - 88 * b - 183 * r + 512) >> 10, 0, 255));
    out[2] = static_cast<std::uint8_t>(std::clamp((256 * Y + 454 * b + 512) >> 10, 0, 255));
}

// Converts three bytes at a time, so the picture's size has to be a multiple of 3.
Picture RoundTrip(const Picture& p) {
    Picture out(p.size());
    for (std::size_t i = 0; i < p.size(); i += 3) RoundTrip(&p[i], &out[i]);
    return out;
}

TEST(NoiseReduction, ColourPlaneTwinsGiveThePlainValues) {
    // Pixel counts around the sixteen-pixel groups, both offsets, and planes with the extreme
    // values that the conversion back clamps.
    if (!HasKernelAVX2()) GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 rng(23);
    for (std::size_t n = 1; n <= 50; ++n)
        for (int offset : {0, 512}) {
            SCOPED_TRACE(testing::Message() << n << " pixels, offset " << offset);
            const Picture src =
                RandomPicture(static_cast<std::uint32_t>(n), static_cast<int>(n), 1);
            // The planes lie end to end in one buffer with one extra element. That element starts
            // as 9 in both copies, so a vector store running past the last plane in just one of
            // the loops shows up in the comparison.
            std::vector<std::int16_t> a(3 * n + 1, 9), b(a);
            RgbToPlanes(src.data(), n, a.data(), a.data() + n, a.data() + 2 * n, offset);
            RgbToPlanes_AVX2(src.data(), n, b.data(), b.data() + n, b.data() + 2 * n, offset);
            ASSERT_EQ(a, b);
            // About three values in four fall in -100 to 1299, a little outside the ten-bit range
            // on both sides. The rest span all 16 bits, which drives the clamps and any narrowing
            // to their limits.
            for (auto& v : a) v = static_cast<std::int16_t>(rng() % 4 ? rng() % 1400 - 100 : rng());
            Picture plain(3 * n + 1, 4), twin(plain);
            PlanesToRgb(a.data(), a.data() + n, a.data() + 2 * n, n, plain.data(), offset);
            PlanesToRgb_AVX2(a.data(), a.data() + n, a.data() + 2 * n, n, twin.data(), offset);
            ASSERT_EQ(plain, twin);
        }
}

TEST(NoiseReduction, PlainAndFastLoopsGiveTheSameBytes) {
    // Whole operations on a picture whose width leaves tails in every row step.
    const Picture src = RandomPicture(29, 203, 141);
    // Indexed by loop form first and operation second, so the final comparisons pair the same
    // operation across the two forms.
    Picture out[2][2];
    for (int plain = 0; plain < 2; ++plain) {
        SetKernelPlainLoopsOnly(plain == 1);
        out[plain][0] = out[plain][1] = Picture(src.size());
        ASSERT_EQ(ExecuteNoiseReduction(src.data(), out[plain][0].data(), 203, 141, 300, 13000), 0);
        ASSERT_EQ(ExecuteDermalis(src.data(), out[plain][1].data(), 203, 141, 3), 0);
    }
    // The switch outlives this test, so it is cleared before the results are compared and later
    // tests get the processor's loops again.
    SetKernelPlainLoopsOnly(false);
    EXPECT_EQ(out[0][0], out[1][0]) << "noise reduction";
    EXPECT_EQ(out[0][1], out[1][1]) << "skin smoothing";
}

TEST(NoiseReduction, SmallPicturesAreCopiedAndNullsRefused) {
    // One side of 128 is enough for the copy, however long the other is: 128 x 900 must come back
    // byte for byte, without even the colour round trip.
    const Picture src = RandomPicture(1, 128, 900);
    for (int op = 0; op < 2; ++op) {
        Picture dst(src.size(), 0);
        const int rc = op ? ExecuteDermalis(src.data(), dst.data(), 128, 900, 3)
                          : ExecuteNoiseReduction(src.data(), dst.data(), 128, 900, 300, 13000);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(dst, src);
    }
    // 129 x 129 is processed.
    const Picture square = RandomPicture(6, 129, 129);
    for (int op = 0; op < 2; ++op) {
        Picture dst(square.size(), 0);
        const int rc = op ? ExecuteDermalis(square.data(), dst.data(), 129, 129, 1)
                          : ExecuteNoiseReduction(square.data(), dst.data(), 129, 129, 0, 0);
        EXPECT_EQ(rc, 0);
        // Two inequalities are needed. Differing from the source rules out a plain copy, and
        // differing from the round trip rules out a run that converted the colours but smoothed
        // nothing.
        EXPECT_NE(dst, square) << op;
        EXPECT_NE(dst, RoundTrip(square)) << op;
    }
    // A 1 x 1 picture is of the size that is merely copied, so these calls also show that the null
    // check answers before the copy shortcut is taken.
    Picture d(9);
    EXPECT_EQ(ExecuteNoiseReduction(nullptr, d.data(), 1, 1, 0, 0), kNoiseNullPointer);
    EXPECT_EQ(ExecuteNoiseReduction(d.data(), nullptr, 1, 1, 0, 0), kNoiseNullPointer);
    EXPECT_EQ(ExecuteDermalis(nullptr, d.data(), 1, 1, 0), kSkinNullPointer);
    EXPECT_EQ(ExecuteDermalis(d.data(), nullptr, 1, 1, 0), kSkinNullPointer);
}

TEST(NoiseReduction, DepthAndStrengthFromTheParameters) {
    struct Case {
        std::uint32_t scale;
        int c, n;
    } depths[] = {{0, 1, 4},     {7499, 1, 4},  {7500, 2, 4},
                  {12499, 2, 4}, {12500, 3, 5}, {0xFFFFFFFF, 3, 5}};
    // The steps lie at 7500 and 12500, each belonging to the deeper side. The largest unsigned
    // value must land in the top class, which a signed comparison would put in the lowest.
    for (const auto& d : depths) {
        EXPECT_EQ(NoiseLevels(d.scale).analysis, d.c) << d.scale;
        EXPECT_EQ(NoiseLevels(d.scale).pyramid, d.n) << d.scale;
    }
    // Strength is 1 up to 256, falls in a straight line to 0.7 at 512 and stays there. Halfway, at
    // 384, half of the 0.3 drop has happened, which gives 0.85.
    EXPECT_DOUBLE_EQ(NoiseStrength(0), 1.0);
    EXPECT_DOUBLE_EQ(NoiseStrength(256), 1.0);
    EXPECT_DOUBLE_EQ(NoiseStrength(384), 0.85);
    EXPECT_DOUBLE_EQ(NoiseStrength(512), 0.7);
    EXPECT_DOUBLE_EQ(NoiseStrength(0x80000000u), 0.7);  // compared as unsigned

    // Thresholds: level 0 2L; level 1 L, or 2L with three analysis levels; the rest L.
    double v[16] = {};
    v[3] = 6.4;  // K 6.4, L 6
    std::int32_t bounds[16], gains[1024], thr[5];
    for (int b = 0; b < 16; ++b) bounds[b] = b * 64;
    for (int c : {1, 2, 3}) {
        MakeNoiseGains(v, bounds, c, 1.0, thr, gains);
        const std::int32_t want[5] = {12, c > 2 ? 12 : 6, 6, 6, 6};
        for (int k = 0; k < 5; ++k) EXPECT_EQ(thr[k], want[k]) << "c " << c << " level " << k;
    }
    // The curve peaks at band 3's node (16 x strength there) and falls to 0 at 0 and 1024.
    MakeNoiseGains(v, bounds, 1, 0.85, thr, gains);
    EXPECT_EQ(gains[0], 0);
    // Band 3 runs from 192 to 256, so its node sits at the middle, 224. The expected gain is 16 *
    // 0.85 + 0.5 = 14.1, truncated to 14.
    EXPECT_EQ(gains[(192 + 256) >> 1], static_cast<int>(16 * 0.85 + 0.5));
    EXPECT_EQ(gains[1023], 0);
}

TEST(NoiseReduction, FlatAndUnclosedBandsNeverDivideByZero) {
    // A flat level closes one band; every later bound is 1023, so the curve's last nodes fall
    // together.
    std::vector<std::int16_t> y(4096, 300);
    std::int32_t bounds[16], band[1024];
    LumaBands(y.data(), y.size(), bounds, band);
    EXPECT_EQ(bounds[0], 0);
    EXPECT_EQ(bounds[1], 300);
    for (int b = 2; b < 16; ++b) EXPECT_EQ(bounds[b], 1023);
    // A bound belongs to the band below it: level 300 is still band 0 and 301 is the first level
    // of band 1.
    EXPECT_EQ(band[300], 0);
    EXPECT_EQ(band[301], 1);
    double v[16];
    for (int b = 0; b < 16; ++b) v[b] = 3 + b;
    std::int32_t thr[5], gains[1024];
    MakeNoiseGains(v, bounds, 2, 1.0, thr, gains);
    // Neighbouring nodes at the same position leave an interpolation width of 0. Checking the
    // whole curve for negative gains catches a bad slope between the nodes as well as at them.
    for (int i = 0; i < 1024; ++i) ASSERT_GE(gains[i], 0) << i;
    // Nodes (150, 3), (661, 4), then (1023, 5 .. 18) fall together: 1023 takes the last one.
    EXPECT_EQ(gains[150], static_cast<int>(3.0 / 18 * 16 + 0.5));
    EXPECT_EQ(gains[661], static_cast<int>(4.0 / 18 * 16 + 0.5));
    EXPECT_EQ(gains[1023], 16);
    // Even bands: a ramp of 1024 values over 1024 x 4 pixels closes 15 bands of 256 pixels.
    std::vector<std::int16_t> ramp(4096);
    for (int i = 0; i < 4096; ++i) ramp[i] = static_cast<std::int16_t>(i / 4);
    LumaBands(ramp.data(), ramp.size(), bounds, band);
    // Each level has four pixels, so 64 levels make the 256 pixels of a band. The first band is 0
    // to 63, which puts bound 1 at 63 and bound 15 at 959.
    for (int b = 1; b < 16; ++b) EXPECT_EQ(bounds[b], 64 * b - 1) << b;
    EXPECT_EQ(band[1023], 15);
}

TEST(NoiseReduction, FlatGreyAndChromaFreePicturesOnlyMakeTheRoundTrip) {
    const int W = 140, H = 131;
    Picture grey(W * H * 3, 117), out(grey.size());
    ASSERT_EQ(ExecuteNoiseReduction(grey.data(), out.data(), W, H, 300, 13000), 0);
    EXPECT_EQ(out, grey);
    // Constant chroma, varying luminance: no chroma detail, so K = 0, no gain anywhere.
    Picture shade(W * H * 3);
    std::mt19937 rng(2);
    for (int i = 0; i < W * H; ++i) {
        // With g in 30 to 219 the three channels stay within a byte, so nothing wraps. Their
        // differences are fixed, and since the chroma weights add up to 0, g cancels out: each
        // pixel has chroma 66 and -61.
        const int g = 30 + static_cast<int>(rng() % 190);
        shade[3 * i] = static_cast<std::uint8_t>(g + 30);
        shade[3 * i + 1] = static_cast<std::uint8_t>(g);
        shade[3 * i + 2] = static_cast<std::uint8_t>(g - 20);
    }
    // The three scales select one, two and three analysis levels, so the zero gain is checked at
    // each depth.
    for (std::uint32_t scale : {0u, 8000u, 20000u}) {
        ASSERT_EQ(ExecuteNoiseReduction(shade.data(), out.data(), W, H, 0, scale), 0);
        EXPECT_EQ(out, RoundTrip(shade)) << scale;
    }
}

TEST(NoiseReduction, NoisyPictureIsSmoothed) {
    // A smooth colour ramp with noise: the result is closer to the ramp than the input was.
    const int W = 160, H = 150;
    Picture clean(W * H * 3), noisy(clean.size()), out(clean.size());
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0, 6);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int k = 0; k < 3; ++k) {
                const std::size_t i = 3 * (static_cast<std::size_t>(y) * W + x) + k;
                clean[i] = static_cast<std::uint8_t>(60 + x / 2 + k * 20);
                noisy[i] = static_cast<std::uint8_t>(std::clamp(clean[i] + noise(rng), 0.0, 255.0));
            }
    auto error = [&](const Picture& p) {
        double e = 0;
        for (std::size_t i = 0; i < p.size(); ++i) e += (p[i] - clean[i]) * (p[i] - clean[i]);
        return e;
    };
    ASSERT_EQ(ExecuteNoiseReduction(noisy.data(), out.data(), W, H, 0, 13000), 0);
    // Squared error must fall by more than a fifth. Both errors are measured against the clean
    // ramp, so blurring the ramp itself counts against the result too.
    EXPECT_LT(error(out), 0.8 * error(noisy));
}

TEST(Dermalis, GainRampAndDarkLuminanceLeftAlone) {
    std::int32_t g[1024];
    struct Case {
        std::int32_t flag;
        int start, top;
    } cases[] = {{0, 307, 10}, {1, 307, 16}, {2, 512, 10}, {3, 512, 16}, {~0, 512, 16}};
    // Bit 0 of the flag picks the multiplier, 0.3 or 0.5, and bit 1 the start of the ramp, 307 or
    // 512. With all bits set the result equals that of flag 3, so higher bits have no effect.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag);
        DermalisGains(c.flag, g);
        for (int y = 0; y < c.start; ++y) ASSERT_EQ(g[y], 0);
        for (int y = c.start + 205; y < 1024; ++y) ASSERT_EQ(g[y], c.top);
        for (int y = 1; y < 1024; ++y) ASSERT_GE(g[y], g[y - 1]);
        const double m = static_cast<double>((c.flag & 1) ? 0.5f : 0.3f);
        const int y = c.start + 100;
        // For flag 0 at y 407: 407 * 0.078125 - 24 is about 7.80, times 0.3 plus 0.5 is 2.84,
        // truncated to 2 and doubled to 4. Doubling after the truncation keeps the gains even.
        EXPECT_EQ(g[y],
                  2 * static_cast<int>((y * 0.078125 - (c.start == 512 ? 40 : 24)) * m + 0.5));
    }

    const int W = 133, H = 129;
    const Picture src = RandomPicture(4, W, H, 60, 255);
    Picture out(src.size());
    ASSERT_EQ(ExecuteDermalis(src.data(), out.data(), W, H, 2), 0);
    const Picture trip = RoundTrip(src);
    int dark = 0, changed = 0;
    for (std::size_t i = 0; i < src.size(); i += 3) {
        // This is the same luminance as in RoundTrip, taken from the source pixel. Flag 2 starts
        // the ramp at 512, so a pixel below that has gain 0 and must equal its round trip exactly.
        const int Y = (77 * src[i] + 150 * src[i + 1] + 29 * src[i + 2]) >> 6;
        if (Y < 512) {
            ++dark;
            ASSERT_TRUE(std::equal(&out[i], &out[i + 3], &trip[i])) << "pixel " << i / 3;
        } else if (!std::equal(&out[i], &out[i + 3], &trip[i])) {
            ++changed;
        }
    }
    // Both counters must be above zero, or the loop could pass without having met a dark pixel or
    // without any smoothing having taken place.
    EXPECT_GT(dark, 0);
    EXPECT_GT(changed, 0);
}

TEST(NoiseReduction, EveryAllocationFailureIsReported) {
    const int W = 140, H = 135;
    const Picture src = RandomPicture(5, W, H);
    Picture out(src.size());
    for (int op = 0; op < 2; ++op) {
        SCOPED_TRACE(op);
        const long live = KernelLiveAllocations();
        bool sawPyramid = false;
        // Fails the first allocation, then the second, and so on, until n is larger than the
        // number the operation makes and the call succeeds. After each run the live count must be
        // back at its starting value, so an error path that forgets a buffer is caught at the n
        // that reaches it.
        for (int n = 1;; ++n) {
            KernelFailAllocationAfter(n);
            const int rc = op ? ExecuteDermalis(src.data(), out.data(), W, H, 1)
                              : ExecuteNoiseReduction(src.data(), out.data(), W, H, 0, 13000);
            KernelFailAllocationAfter(0);
            EXPECT_EQ(KernelLiveAllocations(), live) << n;
            if (rc == 0) break;
            // A failure inside the pyramid step comes back as the operation's own code instead of
            // the general out-of-memory one. The flag proves that this path was reached at least
            // once.
            if (rc == (op ? kSkinPyramid : kNoisePyramid))
                sawPyramid = true;
            else
                ASSERT_EQ(rc, kKernelOutOfMemory) << n;
        }
        EXPECT_TRUE(sawPyramid);
    }
}

}  // namespace
