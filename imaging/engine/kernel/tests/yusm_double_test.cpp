/*
 * Checks a two-band unsharp mask on luminance. A long low pass L and a shorter one ML split Y into
 * a middle band ML - L and a high band Y - ML, which are scaled through tables and added back.
 * Settings becomes a block through Create, Picture supplies repeatable pixels, and RunPath forces
 * the whole-image or the banded path, whose bytes must equal those of the slow Reference. Further
 * tests cover the choice of path, refused input, extreme powers and failing allocations. The
 * switches for plain loops and failing allocations stay set until changed, so the tests set them
 * back after use.
 */
#include "kernel/ops/yusm_double.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "kernel/loops/cpu_features.h"
#include "kernel/ops/kernel_error.h"
#include "kernel/ops/kernel_memory.h"

namespace {

using Mask = std::vector<std::int32_t>;
// The coefficients sum to 128, as do those of the ML mask below.
const Mask kMaskL11 = {1, 3, 8, 15, 23, 28, 23, 15, 8, 3, 1};
const Mask kMaskML3 = {32, 64, 32};

// The defaults are neutral. Entries of 128 with power 1 give (128 * 128 * 1024) >> 8 = 65536, and
// a band times 65536 >> 16 is the band itself, so (L - Y) + (ML - L) + (Y - ML) cancels to 0.
// Level tables are indexed by Y, gain tables by the band value plus 1024.
struct Settings {
    Mask maskL = kMaskL11, maskML = kMaskML3;
    float midPower = 1.0f, highPower = 1.0f;
    std::vector<std::int16_t> midLevel = std::vector<std::int16_t>(1024, 128);
    std::vector<std::int16_t> midGain = std::vector<std::int16_t>(2048, 128);
    std::vector<std::int16_t> highLevel = std::vector<std::int16_t>(1024, 128);
    std::vector<std::int16_t> highGain = std::vector<std::int16_t>(2048, 128);
};

// Curves like the set-up's: noise spared in the middle band, edges raised in the high band.
Settings Sharpening() {
    Settings s;
    s.midPower = 1.5f;
    s.highPower = 2.25f;
    for (int i = 0; i < 2048; ++i) {
        // Distance from entry 1024, which belongs to a band value of 0. The middle gain starts at
        // 40 and reaches its cap of 160 at distance 30; the high gain jumps from 0 to 48 at
        // distance 8 and is capped at 200 from 34 on.
        const int a = std::abs(i - 1024);
        s.midGain[i] = static_cast<std::int16_t>(std::min(160, 40 + a * 4));
        s.highGain[i] = static_cast<std::int16_t>(a < 8 ? 0 : std::min(200, a * 6));
    }
    for (int i = 0; i < 1024; ++i) {
        // The middle factor rises from 90 to 153 while the high one falls from 150 to 99, so
        // swapping the two tables would change the result.
        s.midLevel[i] = static_cast<std::int16_t>(90 + i / 16);
        s.highLevel[i] = static_cast<std::int16_t>(150 - i / 20);
    }
    return s;
}

// Deletes the block at the end of the scope, also when a failed ASSERT leaves the test early. Pass
// it by pointer: a copy would hold the same p and delete it twice.
struct BlockPtr {
    YUsmDoubleBlock* p = nullptr;
    ~BlockPtr() { DeleteKernelParam(reinterpret_cast<void**>(&p)); }
};

// Hands back the return code unchecked, so that refusals can be tested as well. An empty mask
// vector arrives as length 0.
int Create(const Settings& s, BlockPtr* out, QoroImageType type = 0x120) {
    return CreateYUsmDouble(type, static_cast<int>(s.maskL.size()), s.maskL.data(),
                            static_cast<int>(s.maskML.size()), s.maskML.data(), s.midPower,
                            s.midLevel.data(), s.midGain.data(), s.highPower, s.highLevel.data(),
                            s.highGain.data(), &out->p);
}

std::vector<std::uint8_t> Picture(int w, int h, std::uint32_t seed) {
    // Smooth areas, edges and noise, so that every band has something to do.
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
    // A fixed seed makes the picture repeatable, with one number drawn per sample. Values lie
    // between 40 and 200 + 29 + 24 = 253, which leaves room for detail in both directions.
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) {
                int v = ((x / 7 + y / 5) % 2 ? 200 : 40) + (x * (k + 1)) % 30 +
                        static_cast<int>(rng() % 25);
                px[(static_cast<std::size_t>(y) * w + x) * 3 + k] =
                    static_cast<std::uint8_t>(std::min(v, 255));
            }
    return px;
}

// ---- Plain reference --------------------------------------------------------------------------

using Plane = std::vector<std::vector<int>>;

// Rounds towards minus infinity, where C++ division rounds towards zero: -5 and 4 give -((5 + 3) /
// 4) = -2 instead of -1. The divisor b must be positive.
int FloorDiv(long a, long b) {
    return static_cast<int>(a >= 0 ? a / b : -((-a + b - 1) / b));
}

// Filters the rows into t, then the columns of t, and floors after each pass, so merging or
// swapping the passes could change the last bit. The mask is read from its centre to the right and
// mirrored to the left. Positions outside the image take the nearest edge sample.
Plane LowPass(const Plane& v, const Mask& m) {
    const int h = static_cast<int>(v.size()), w = static_cast<int>(v[0].size());
    const int half = static_cast<int>(m.size()) / 2;
    long sum = 0;
    // The divisor adds up the coefficients as they are applied, not as they are stored: {50, 64,
    // 32} counts as 32 + 64 + 32 = 128, not 146.
    for (int k = -half; k <= half; ++k) sum += m[half + std::abs(k)];
    Plane t(h, std::vector<int>(w)), out = t;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            long s = 0;
            for (int k = -half; k <= half; ++k)
                s += m[half + std::abs(k)] * long(v[y][std::clamp(x + k, 0, w - 1)]);
            t[y][x] = FloorDiv(s, sum);
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            long s = 0;
            for (int k = -half; k <= half; ++k)
                s += m[half + std::abs(k)] * long(t[std::clamp(y + k, 0, h - 1)][x]);
            out[y][x] = FloorDiv(s, sum);
        }
    return out;
}

// Works on whole planes and repeats the integer truncations in a fixed order, because the tests
// compare bytes exactly. With ycc set, the first sample is taken as the luminance and is the one
// that changes.
std::vector<std::uint8_t> Reference(const std::vector<std::uint8_t>& src, int w, int h,
                                    const Settings& s, bool ycc) {
    Plane Y(h, std::vector<int>(w));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = &src[(static_cast<std::size_t>(y) * w + x) * 3];
            // The weights add up to 64, so white gives (255 * 64) >> 4 = 1020, the same scale as 4
            // * 255 in the other branch.
            Y[y][x] = ycc ? 4 * p[0] : (19 * p[0] + 38 * p[1] + 7 * p[2]) >> 4;
        }
    const Plane L = LowPass(Y, s.maskL), ML = LowPass(Y, s.maskML);
    std::vector<std::uint8_t> out = src;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int yv = Y[y][x], mid = ML[y][x] - L[y][x], high = yv - ML[y][x];
            // The scaled level is cut to an integer before the gain is applied; keeping the
            // fraction could move the last bit. With the Sharpening tables the high product peaks
            // at 1020 * 270000, which still fits in 32 bits.
            const int midScaled = static_cast<int>(s.midLevel[yv] * (double(s.midPower) * 1024));
            const int highScaled = static_cast<int>(s.highLevel[yv] * (double(s.highPower) * 1024));
            const int midTerm = (mid * ((s.midGain[mid + 1024] * midScaled) >> 8)) >> 16;
            const int highTerm = (high * ((s.highGain[high + 1024] * highScaled) >> 8)) >> 16;
            // The shift takes the detail from the scale of Y to that of the 8-bit samples and
            // rounds down: -5 >> 2 is -2.
            const int D = static_cast<std::int16_t>(((L[y][x] - yv) + midTerm + highTerm) >> 2);
            std::uint8_t* p = &out[(static_cast<std::size_t>(y) * w + x) * 3];
            for (int k = 0; k < (ycc ? 1 : 3); ++k)
                p[k] = static_cast<std::uint8_t>(std::clamp(p[k] + D, 0, 255));
        }
    return out;
}

std::vector<std::uint8_t> RunPath(const std::vector<std::uint8_t>& src, int w, int h,
                                  const YUsmDoubleBlock& b, bool whole,
                                  QoroImageType type = 0x120) {
    // The 0xEE fill makes bytes that the path leaves unwritten show up in the comparison.
    std::vector<std::uint8_t> out(src.size(), 0xEE);
    EXPECT_EQ(RunYUsmDoublePath(src.data(), out.data(), w, h, type, b, whole), 0);
    return out;
}

// ---- Tests ------------------------------------------------------------------------------------

TEST(YUsmDouble, PathsFollowTheSizeInEitherOrientation) {
    struct Case {
        std::uint32_t w, h;
        bool whole;
    };
    // The longer side may reach 2138 and the shorter one 1536, whichever is the width. The false
    // cases next to the limits exceed one of them by a single pixel.
    const Case cases[] = {{2138, 1536, true},  {1536, 2138, true},  {2139, 1536, false},
                          {2138, 1537, false}, {1536, 2139, false}, {1537, 2138, false},
                          {11, 11, true},      {4000, 3000, false}, {1, 2138, true}};
    for (const Case& c : cases)
        EXPECT_EQ(YUsmDoubleUsesWholeImage(c.w, c.h), c.whole) << c.w << " x " << c.h;
}

TEST(YUsmDouble, BothPathsMatchThePlainReference) {
    Settings blurDivide = Sharpening();
    blurDivide.maskL = {1, 2, 3, 2, 1};  // sum 9: divided and floored
    blurDivide.maskML = {1, 1, 1};
    Settings shiftMasks = Sharpening();
    shiftMasks.maskL = {2, 6, 12, 20, 48, 20, 12, 6, 2};  // sum 128, no fixed filter
    shiftMasks.maskML = {8, 32, 48, 32, 8};
    Settings single = Sharpening();
    single.maskL = {128};
    // One tap divides by itself, v * 7 / 7 = v. Both low passes then equal Y, both bands are 0 and
    // the picture must come out unchanged.
    single.maskML = {7};
    const struct {
        const char* name;
        Settings s;
    } cases[] = {{"default masks", Sharpening()},
                 {"dividing masks", blurDivide},
                 {"shifting masks", shiftMasks},
                 {"one-tap masks", single}};
    // Widths that leave every remainder of the 16-wide vector step once the ends are taken off.
    const std::pair<int, int> sizes[] = {{11, 11}, {37, 23}, {23, 41}, {64, 13},
                                         {42, 11}, {45, 12}, {50, 11}};
    // No side is shorter than 11, the length of the default mask L, because execution refuses an
    // image smaller than that mask.
    for (const auto& c : cases)
        for (auto [w, h] : sizes)
            for (QoroImageType type : {0x120u, 0x320u}) {
                SCOPED_TRACE(testing::Message()
                             << c.name << " " << w << " x " << h << " type " << std::hex << type);
                BlockPtr b;
                ASSERT_EQ(Create(c.s, &b, type), 0);
                const auto src = Picture(w, h, w * 7 + h);
                const auto expect = Reference(src, w, h, c.s, type == 0x320);
                for (bool plain : {false, true}) {
                    // The checks under the switch use EXPECT, which does not leave the test, so
                    // the reset below is reached even after a mismatch.
                    SetKernelPlainLoopsOnly(plain);
                    EXPECT_EQ(RunPath(src, w, h, *b.p, true, type), expect) << "plain " << plain;
                    EXPECT_EQ(RunPath(src, w, h, *b.p, false, type), expect) << "plain " << plain;
                    SetKernelPlainLoopsOnly(false);
                }
                // With one buffer for input and output, the filter must still see the original
                // neighbours after it has overwritten part of the image.
                auto inPlace = src;
                ASSERT_EQ(ExecuteYUsmDouble(inPlace.data(), inPlace.data(), w, h, type, b.p), 0);
                EXPECT_EQ(inPlace, expect);
            }
}

TEST(YUsmDouble, LargestWholeImageSizesGiveTheBandedBytes) {
    Settings s = Sharpening();
    BlockPtr b;
    ASSERT_EQ(Create(s, &b), 0);
    // The sizes straddle the limit: 2139 is one too long and goes through the bands, 1536 x 2138
    // is the largest that runs as a whole.
    for (auto [w, h] : {std::pair{2139, 1536}, std::pair{1536, 2138}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        const auto src = Picture(w, h, 99);
        auto viaExecute = src;
        ASSERT_EQ(ExecuteYUsmDouble(viaExecute.data(), viaExecute.data(), w, h, 0x120, b.p), 0);
        const bool whole = YUsmDoubleUsesWholeImage(w, h);
        // Execution has taken the path that the size calls for, so the other one is forced here
        // and the two are compared right at the switch-over.
        EXPECT_EQ(RunPath(src, w, h, *b.p, !whole), viaExecute);
        EXPECT_NE(viaExecute, src);
    }
}

TEST(YUsmDouble, UnityLeavesTheImageAndZeroPowersLowPassIt) {
    const int w = 29, h = 17;
    const auto src = Picture(w, h, 5);
    BlockPtr unity;
    ASSERT_EQ(Create(Settings{}, &unity), 0);
    EXPECT_EQ(RunPath(src, w, h, *unity.p, true), src);
    EXPECT_EQ(RunPath(src, w, h, *unity.p, false), src);
    Settings zero;
    // Both band terms become 0. What remains of the detail is L - Y, which pulls the luminance
    // towards the long low pass.
    zero.midPower = zero.highPower = 0;
    BlockPtr lowPass;
    ASSERT_EQ(Create(zero, &lowPass), 0);
    // D = (L - Y) >> 2 for each pixel.
    Plane Y(h, std::vector<int>(w));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = &src[(y * w + x) * 3];
            Y[y][x] = (19 * p[0] + 38 * p[1] + 7 * p[2]) >> 4;
        }
    const Plane L = LowPass(Y, kMaskL11);
    const auto out = RunPath(src, w, h, *lowPass.p, false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(
                    out[(y * w + x) * 3 + k],
                    std::clamp(src[(y * w + x) * 3 + k] + ((L[y][x] - Y[y][x]) >> 2), 0, 255));
}

TEST(YUsmDouble, WorkedExampleAndWhite) {
    Settings s;
    s.highPower = 2.0f;
    BlockPtr b;
    ASSERT_EQ(Create(s, &b), 0);
    // The arguments are Y, L and ML: L - Y = 40, middle band 420 - 440 = -20, high band 400 - 420
    // = -20 doubled to -40. The sum is -20, and -20 >> 2 = -5.
    EXPECT_EQ(YUsmDoubleDetail(400, 440, 420, *b.p), -5);
    EXPECT_EQ(YUsmDoubleDetail(1020, 1020, 1020, *b.p), 0);
    // White: Y 1020. Around one dark spot the detail rises and falls; a rise keeps 255 and a fall
    // darkens the three samples alike. Pixels beyond the masks' reach stay white.
    const int n = 13;
    std::vector<std::uint8_t> white(n * n * 3, 255);
    // Clearing green drops Y here to (26 * 255) >> 4 = 414. Mask L reaches 5 pixels from the
    // centre at 6, so the outermost rows and columns see plain white.
    white[(6 * n + 6) * 3 + 1] = 0;
    BlockPtr sharp;
    ASSERT_EQ(Create(Sharpening(), &sharp), 0);
    const auto out = RunPath(white, n, n, *sharp.p, true);
    EXPECT_EQ(out, Reference(white, n, n, Sharpening(), false));
    int darker = 0;
    for (int i = 0; i < n * n; ++i) {
        // The spot's own samples differ from the start, so they cannot be expected to be alike.
        if (i == 6 * n + 6) continue;
        EXPECT_EQ(out[i * 3], out[i * 3 + 1]);
        EXPECT_EQ(out[i * 3], out[i * 3 + 2]);
        darker += out[i * 3] < 255;
    }
    EXPECT_GT(darker, 0);
    EXPECT_EQ(out[0], 255);
}

TEST(YUsmDouble, FixedFiltersEqualTheGenericFormula) {
    std::mt19937 rng(3);
    // Lines start at the mask's own length, where a single position has its whole window inside
    // the line.
    for (const Mask& m : {kMaskL11, kMaskML3})
        for (int n = static_cast<int>(m.size()); n <= 40; ++n) {
            std::vector<std::int16_t> line(n), fixed(n), generic(n);
            for (auto& v : line) v = static_cast<std::int16_t>(rng() % 1021);
            LowPassYLine(line.data(), 1, fixed.data(), 1, n, static_cast<int>(m.size()), m.data());
            LowPassYLineGeneric(line.data(), 1, generic.data(), 1, n, static_cast<int>(m.size()),
                                m.data());
            ASSERT_EQ(fixed, generic) << "mask of " << m.size() << ", line of " << n;
        }
    // End weights of the 11-tap filter on a unit step at the first sample: 78, 50, 27, 12, 4.
    std::vector<std::int16_t> step(20, 0), out(20);
    // 16384 still fits in 16 bits, and dividing by 128 leaves weight * 128. The edge sample is
    // repeated to the left, so position 0 collects 28 + 23 + 15 + 8 + 3 + 1 = 78 and position 1
    // collects 50.
    step[0] = 128 * 128;
    LowPassYLine(step.data(), 1, out.data(), 1, 20, 11, kMaskL11.data());
    EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + 6),
              std::vector<int>({78 * 128, 50 * 128, 27 * 128, 12 * 128, 4 * 128, 1 * 128}));
}

TEST(YUsmDouble, Refusals) {
    auto with = [](auto change) {
        Settings s;
        change(s);
        return s;
    };
    const struct {
        const char* name;
        Settings s;
        QoroImageType type;
        int rc;
    } cases[] = {
        {"type 0x220", Settings{}, 0x220, 201},
        {"type 0x1200220", Settings{}, 0x1200220, 201},
        {"even mask", with([](Settings& s) {
             s.maskL = {30, 34, 34, 30};
         }),
         0x120, 202},
        {"mask above 25", with([](Settings& s) { s.maskL = Mask(27, 4); }), 0x120, 202},
        {"negative coefficient", with([](Settings& s) {
             // The sum is still 128, so it is the sign that gets this mask refused.
             s.maskML = {-1, 130, -1};
         }),
         0x120, 202},
        {"zero sum", with([](Settings& s) {
             s.maskML = {0, 0, 0};
         }),
         0x120, 202},
        {"zero read side", with([](Settings& s) {
             // The stored sum is 9, but the centre and right half that are read add up to 0, which
             // would be the divisor.
             s.maskML = {9, 0, 0};
         }),
         0x120, 202},
        {"ML longer than L", with([](Settings& s) { s.maskL = kMaskML3, s.maskML = kMaskL11; }),
         0x120, 202},
        {"empty mask", with([](Settings& s) { s.maskL.clear(); }), 0x120, 202},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BlockPtr b;
        // Starting from a non-null address shows that a refusal clears the pointer. Left as it is,
        // the destructor would try to delete something that is not a block.
        b.p = reinterpret_cast<YUsmDoubleBlock*>(&b);
        const long live = KernelLiveAllocations();
        EXPECT_EQ(Create(c.s, &b, c.type), c.rc);
        EXPECT_EQ(b.p, nullptr);
        EXPECT_EQ(KernelLiveAllocations(), live);
    }
    // An asymmetric mask is read from its centre to the right.
    Settings skew;
    skew.maskML = {50, 64, 32};
    BlockPtr b;
    ASSERT_EQ(Create(skew, &b), 0);
    auto src = Picture(11, 11, 1);
    Settings symmetric = skew;
    symmetric.maskML = kMaskML3;
    EXPECT_EQ(RunPath(src, 11, 11, *b.p, true), Reference(src, 11, 11, symmetric, false));

    // Execution: the image must be as large as mask L.
    BlockPtr def;
    ASSERT_EQ(Create(Settings{}, &def), 0);
    auto img = Picture(11, 11, 2);
    const auto before = img;
    EXPECT_EQ(ExecuteYUsmDouble(img.data(), img.data(), 11, 10, 0x120, def.p), 202);
    EXPECT_EQ(ExecuteYUsmDouble(img.data(), img.data(), 10, 11, 0x120, def.p), 202);
    EXPECT_EQ(ExecuteYUsmDouble(img.data(), img.data(), 0, 11, 0x120, def.p), 202);
    EXPECT_EQ(ExecuteYUsmDouble(nullptr, img.data(), 11, 11, 0x120, def.p), 202);
    EXPECT_EQ(ExecuteYUsmDouble(img.data(), nullptr, 11, 11, 0x120, def.p), 202);
    EXPECT_EQ(ExecuteYUsmDouble(img.data(), img.data(), 11, 11, 0x120, nullptr), 202);
    EXPECT_EQ(ExecuteYUsmDouble(img.data(), img.data(), 11, 11, 0x124, def.p), 201);
    EXPECT_EQ(img, before);
    // A block created for 0x120 also runs on 0x320.
    EXPECT_EQ(ExecuteYUsmDouble(img.data(), img.data(), 11, 11, 0x320, def.p), 0);
}

TEST(YUsmDouble, HugeGainsStayDefined) {
    Settings s = Sharpening();
    // Reference cannot serve here, because converting products of this size to int is undefined in
    // C++. The two paths are held against each other instead.
    s.midPower = 3.0e38f;
    s.highPower = -3.0e38f;
    std::fill(s.highGain.begin(), s.highGain.end(), 32767);
    BlockPtr b;
    ASSERT_EQ(Create(s, &b), 0);
    const auto src = Picture(23, 19, 8);
    EXPECT_EQ(RunPath(src, 23, 19, *b.p, true), RunPath(src, 23, 19, *b.p, false));
}

TEST(YUsmDouble, OutOfMemoryAtEveryAllocation) {
    BlockPtr b;
    ASSERT_EQ(Create(Sharpening(), &b), 0);
    const auto src = Picture(13, 12, 4);
    for (bool whole : {true, false})
        for (int n = 1; n <= 5; ++n) {
            SCOPED_TRACE(testing::Message() << (whole ? "planes " : "windows ") << n);
            std::vector<std::uint8_t> out(src.size(), 0x11);
            const long live = KernelLiveAllocations();
            KernelFailAllocationAfter(n);
            const int rc = RunYUsmDoublePath(src.data(), out.data(), 13, 12, 0x120, *b.p, whole);
            KernelFailAllocationAfter(0);
            // The whole-image path makes four allocations and the banded one five, so n = 5 with
            // whole set runs to the end and returns 0.
            EXPECT_EQ(rc, n <= (whole ? 4 : 5) ? 40 : 0);
            if (rc) {
                // An untouched destination means that the allocations come before the first write;
                // keep that order.
                EXPECT_EQ(out, std::vector<std::uint8_t>(src.size(), 0x11));
            }
            EXPECT_EQ(KernelLiveAllocations(), live);
        }
    BlockPtr none;
    KernelFailAllocationAfter(1);
    EXPECT_EQ(Create(Sharpening(), &none), 40);
    KernelFailAllocationAfter(0);
    EXPECT_EQ(none.p, nullptr);
}

}  // namespace
