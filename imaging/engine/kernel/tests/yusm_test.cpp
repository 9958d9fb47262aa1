/*
 * Checks a one-band unsharp mask on luminance across pixel layouts and depths. Curves become a
 * level and a gain table, CreateYUsm folds the gain table and the strength into a state, and
 * ExecuteYUsm low-passes the 10-bit luminance and adds the scaled difference to the samples. The
 * images must equal those of Reference, a slow version on whole planes, with the fast loops on and
 * off. The last tests call the row steps directly. A state belongs to the test that made it and is
 * released with DeleteYUsm; the switches for plain loops and failing allocations stay set until
 * they are set back.
 */
#include "kernel/ops/yusm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "kernel/loops/cpu_features.h"
#include "kernel/loops/yusm_rows.h"
#include "kernel/ops/kernel_error.h"
#include "kernel/ops/kernel_memory.h"
#include "kernel_test_support.h"

namespace {

using Level = std::array<std::int16_t, 1024>;
using Gain = std::array<std::int16_t, 2048>;

// Both masks sum to 128, so a flat area survives the >> 7. Apart from rounding, kMask5 is kMask3
// applied twice: (1 2 1) / 4 with itself gives (1 4 6 4 1) / 16.
const std::vector<std::int32_t> kMask3 = {32, 64, 32};
const std::vector<std::int32_t> kMask5 = {8, 32, 48, 32, 8};

// A mask {8, 32, 48, 32, 8} written so that no step recognises it: the generic formula.
std::vector<std::int16_t> Short(const std::vector<std::int32_t>& m) {
    // Narrows the coefficients to the 16 bits that the row steps take, while CreateYUsm takes them
    // as 32-bit values.
    return {m.begin(), m.end()};
}

// The level table is indexed by the luminance, 0 to 1023, and the gain table by luminance minus
// low pass, plus 1024.
struct Tables {
    Level level{};
    Gain gain{};
};

// An entry of 128 stands for a factor of 1. On 8-bit samples the detail is then the difference
// times (gain factor - 1) / 4, the quarter being the step from 10 to 8 bits.
Tables Unity() {
    Tables t;
    t.level.fill(128);
    t.gain.fill(128);
    return t;
}

// Set-up-like curves: no detail near a difference of 0, more in the mid-tones.
Tables SetupLike() {
    // The level curve runs over x = 0..1 and the gain curve over x = -1..1, with 0 at the middle
    // entry 1024. A height of 1 becomes 128, so 0.5 becomes 64.
    const YUsmCurvePoint level[] = {{0, 0.5}, {0.3, 1.2}, {0.8, 1.0}, {1, 0.6}};
    const YUsmCurvePoint gain[] = {{-1, 1.5}, {-0.04, 1}, {0, 0}, {0.04, 1}, {1, 1.5}};
    Tables t;
    EXPECT_EQ(MakeYUsmTables(0x120, 4, level, 5, gain, t.level.data(), t.gain.data()), 0);
    return t;
}

// The caller owns the state and must release it with DeleteYUsm. A failed creation is reported,
// but the test goes on.
YUsmState* Make(QoroImageType type, const std::vector<std::int32_t>& mask, float gainFactor,
                const Tables& t) {
    YUsmState* state = nullptr;
    EXPECT_EQ(CreateYUsm(type, static_cast<int>(mask.size()), mask.data(), gainFactor,
                         t.level.data(), t.gain.data(), &state),
              0);
    return state;
}

// ---- A plain reference over whole planes --------------------------------------------------

int Reflect(int i, int n) {
    // Mirrors without repeating the edge sample: with n = 9, -1 gives 1 and 9 gives 7. A single
    // fold is enough as long as the image is at least as large as the mask.
    return i < 0 ? -i : i > n - 1 ? 2 * (n - 1) - i : i;
}

// Brings a pixel to 10-bit luminance. Samples above the maximum of their depth are cut first,
// since the result indexes the 1024-entry level table.
int LumaOf(const TestImage& img, int x, int r) {
    const int d = img.info.bits;
    const int layout = img.info.layout;
    auto s = [&](int k) { return std::min(img.at(x, r, k), img.maxValue()); };
    if (layout == 0 || layout == 0x300) {
        if (d == 8) return s(0) * 4;
        // At 12 bits 4095 >> 2 gives 1023; depths below 10 are shifted up instead.
        return d >= 10 ? s(0) >> (d - 10) : s(0) << (10 - d);
    }
    // In these two layouts the first sample is blue, so the weights 19 and 7 change places.
    const bool blueFirst = layout == 0x200 || layout == 0x1100;
    const int sum = blueFirst ? 7 * s(0) + 38 * s(1) + 19 * s(2) : 19 * s(0) + 38 * s(1) + 7 * s(2);
    // The weights add up to 64 and so add 6 bits; shifting by d - 4 leaves 10. At 12 bits, (64 *
    // 4095) >> 8 = 1023.
    return sum >> (d == 8 ? 4 : d - 4);
}

// Divides by 128 whatever the mask adds up to, and rounds down. Nothing is clamped here, so
// negative coefficients can give values below 0 or above 1023.
std::vector<int> FilterLine(const std::vector<int>& v, const std::vector<std::int32_t>& mask) {
    const int n = static_cast<int>(v.size()), M = static_cast<int>(mask.size());
    // An odd mask is centred on the sample. An even one reaches one further to the right: four
    // taps cover offsets -1 to 2.
    const int first = M % 2 ? -(M / 2) : -(M / 2) + 1;
    std::vector<int> out(n);
    for (int i = 0; i < n; ++i) {
        int sum = 0;
        for (int j = 0; j < M; ++j) sum += mask[j] * v[Reflect(i + first + j, n)];
        out[i] = sum >> 7;
    }
    return out;
}

// Filters the rows, then the columns, and adds the scaled difference between luminance and low
// pass. The rounding steps and their order are part of the result, since images are compared
// exactly. Pixels are read from src and written to out, so no result feeds into a later one.
TestImage Reference(const TestImage& src, const std::vector<std::int32_t>& mask, float gainFactor,
                    const Tables& t) {
    const int w = src.width, h = src.height, d = src.info.bits;
    std::vector<std::vector<int>> y(h, std::vector<int>(w)), f(h);
    for (int r = 0; r < h; ++r) {
        for (int x = 0; x < w; ++x) y[r][x] = LumaOf(src, x, r);
        // The 5-tap mask runs as two 3-tap passes; everything else by the formula.
        f[r] =
            mask == kMask5 ? FilterLine(FilterLine(y[r], kMask3), kMask3) : FilterLine(y[r], mask);
    }
    // The difference is on the 10-bit scale, so deeper samples need it enlarged, by 4 at 12 bits.
    const int scale = d > 10 ? 1 << (d - 10) : 1;
    TestImage out = src;
    const int spp = src.info.channels;
    // Layout 0x300 has its luminance in the first sample, which alone changes. Elsewhere up to
    // three samples change and a fourth is left as it is.
    const int changed = src.info.layout == 0x300 ? 1 : std::min(spp, 3);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            std::vector<int> column(h);
            for (int rr = 0; rr < h; ++rr) column[rr] = f[rr][x];
            const int M = static_cast<int>(mask.size());
            const int first = M % 2 ? -(M / 2) : -(M / 2) + 1;
            long acc = 0;
            for (int j = 0; j < M; ++j) acc += mask[j] * column[Reflect(r + first + j, h)];
            // The clamp comes after the vertical pass and keeps the index diff + 1024 within 1 to
            // 2047.
            const int low = acc < 0 ? 0 : acc >= 1023 * 128 ? 1023 : static_cast<int>(acc >> 7);
            const int diff = y[r][x] - low;
            // The float is widened before 1 is subtracted, which decides the last digits. The cast
            // truncates towards zero, so adding 0.5 moves negative products up: -2.0 + 0.5 = -1.5
            // becomes -1.
            const int product = static_cast<int>(static_cast<double>(diff * t.gain[diff + 1024]) *
                                                     (double(gainFactor) - 1) * scale +
                                                 0.5);
            // Level and gain carry 7 fraction bits each, which makes 14. For 8-bit samples two
            // more bits go, from the 10-bit scale down to 8.
            const int detail =
                static_cast<std::int16_t>((t.level[y[r][x]] * product) >> (d == 8 ? 16 : 14));
            for (int k = 0; k < changed; ++k)
                out.set(x, r, k,
                        std::clamp(std::min(src.at(x, r, k), src.maxValue()) + detail, 0,
                                   src.maxValue()));
        }
    return out;
}

// Runs the filter with the fast loops on or off and then switches them on again. Out of place, the
// destination starts as 0xEE so that unwritten samples show; in place, it starts as a copy of src
// and is both input and output.
TestImage Sharpen(const TestImage& src, const YUsmState* state, bool fast = true,
                  bool inPlace = false) {
    TestImage out = inPlace ? src : TestImage(src.width, src.height, src.type, 0xEE);
    SetKernelPlainLoopsOnly(!fast);
    EXPECT_EQ(ExecuteYUsm(inPlace ? out.data() : src.data(), out.data(), src.width, src.height,
                          src.type, state),
              0);
    SetKernelPlainLoopsOnly(false);
    return out;
}

// ---- Tables ---------------------------------------------------------------------------------

TEST(YUsmTables, CurvesBuildTheirTables) {
    struct Case {
        const char* name;
        std::vector<YUsmCurvePoint> level, gain;
        int rc;
    };
    const std::vector<YUsmCurvePoint> flatL = {{0, 1}, {1, 1}}, flatG = {{-1, 1}, {1, 1}};
    // The codes tell the faults apart: 124 for a count, 125 for the level curve, 126 for the gain
    // curve. The data pointer of an empty vector may be null, yet 124 for the count is expected,
    // not 116 for a null pointer.
    const Case cases[] = {
        {"unity curves", flatL, flatG, 0},
        {"equal level x", {{0.5, 1}, {0.5, 1}}, flatG, 125},
        {"level x above 1", {{0, 1}, {1.5, 1}, {2, 1}}, flatG, 125},
        {"gain x below -1", flatL, {{-1.5, 1}, {1, 1}}, 126},
        {"gain x falling", flatL, {{-1, 1}, {0.5, 1}, {0.2, 1}}, 126},
        {"level count 0", {}, flatG, 124},
        {"gain count 0", flatL, {}, 124},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Level level;
        Gain gain;
        level.fill(-7);
        gain.fill(-7);
        EXPECT_EQ(MakeYUsmTables(0x120, static_cast<int>(c.level.size()), c.level.data(),
                                 static_cast<int>(c.gain.size()), c.gain.data(), level.data(),
                                 gain.data()),
                  c.rc);
        const int expect = c.rc == 0 ? 128 : -7;  // nothing written on failure
        EXPECT_TRUE(std::all_of(level.begin(), level.end(), [&](int v) { return v == expect; }));
        EXPECT_TRUE(std::all_of(gain.begin(), gain.end(), [&](int v) { return v == expect; }));
    }
    Level level;
    Gain gain;
    EXPECT_EQ(MakeYUsmTables(0x120, 2, flatL.data(), 2, flatG.data(), nullptr, gain.data()), 116);
    EXPECT_EQ(MakeYUsmTables(0x120, 2, nullptr, 2, flatG.data(), level.data(), gain.data()), 116);
    EXPECT_EQ(MakeYUsmTables(0x128, 2, flatL.data(), 2, flatG.data(), level.data(), gain.data()),
              119);
}

TEST(YUsmTables, SegmentsRunFromTheFirstToTheLastEntry) {
    // The inner points lie 0.03125 * 1024 = 32 entries from the middle, at 992 and 1056. The slope
    // is therefore 128 / 32 = 4 per entry, and entry 993 holds 31 * 4 = 124.
    const YUsmCurvePoint gainCurve[] = {{-1, 1}, {-0.03125, 1}, {0, 0}, {0.03125, 1}, {1, 1}};
    // The points fall on entries 256 and 768 with a slope of 1/8. Extended outwards, entry 0 is 64
    // - 32 = 32 and entry 1023 is 64 + 95.875 + 0.5, truncated to 160.
    const YUsmCurvePoint levelCurve[] = {{0.25, 0.5}, {0.75, 1.0}};
    Level level{};
    Gain gain{};
    ASSERT_EQ(BuildYUsmTables(2, levelCurve, 5, gainCurve, level.data(), gain.data()), 0);
    EXPECT_EQ(gain[1024], 0);
    for (int i = 0; i <= 992; ++i) ASSERT_EQ(gain[i], 128) << i;
    for (int i = 1056; i < 2048; ++i) ASSERT_EQ(gain[i], 128) << i;
    for (int i = 993; i < 1056; ++i)
        EXPECT_EQ(gain[i], i < 1024 ? (1024 - i) * 4 : (i - 1024) * 4) << i;
    // One line through (256, 64) and (768, 128), extended to both ends of the table.
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(level[i], static_cast<int>((i - 256) * (64.0 / 512) + 64 + 0.5)) << i;
    // A falling segment anchors at its end.
    const YUsmCurvePoint falling[] = {{0, 2}, {1, 0}};
    ASSERT_EQ(BuildYUsmTables(2, falling, 5, gainCurve, level.data(), gain.data()), 0);
    EXPECT_EQ(level[0], 256);
    // One entry before the end point the line is at 0.25; with 0.5 added it truncates to 0.
    EXPECT_EQ(level[1023], static_cast<int>((1023 - 1024) * (-0.25) + 0 + 0.5));
}

TEST(YUsmTables, BreakpointAtTheTableEndIsNotWrittenPastIt) {
    // 0.9996 x 1024 rounds to 1024: its breakpoint would fall one past the level table.
    std::vector<std::int16_t> level(1024 + 8, 99);
    Gain gain{};
    const YUsmCurvePoint curve[] = {{0, 1}, {0.9996, 2}, {1.0, 2}};
    const YUsmCurvePoint flatG[] = {{-1, 1}, {1, 1}};
    ASSERT_EQ(BuildYUsmTables(3, curve, 2, flatG, level.data(), gain.data()), 0);
    // The eight extra entries keep their 99 unless the builder writes past the table.
    for (int i = 1024; i < 1032; ++i) EXPECT_EQ(level[i], 99) << "entry past the table " << i;
    // The line climbs by 1/8 per entry: 128 + 1023 / 8 = 255.875, and adding 0.5 before truncation
    // gives 256.
    EXPECT_EQ(level[1023], 256);
    // The same curve into a table of exactly 1024 entries, for the address checker.
    auto exact = std::make_unique<std::int16_t[]>(1024);
    EXPECT_EQ(BuildYUsmTables(3, curve, 2, flatG, exact.get(), gain.data()), 0);
}

// The state's gain table holds finished products: difference times gain entry times (factor - 1),
// looked up by the difference. The scale for the depth is included, so the 12-bit state holds
// values four times as large as the 8-bit one.
TEST(YUsmState, ProductTableRoundsAfterWideningTheFloat) {
    Tables t = Unity();
    t.gain[1024 - 3] = 90;
    t.gain[1024 + 5] = -40;
    YUsmState* s8 = Make(0x120, kMask3, 1.7f, t);
    YUsmState* s12 = Make(0x124, kMask3, 1.7f, t);
    ASSERT_TRUE(s8 && s12);
    // As a float, 1.7 is slightly too large, so the strength is about 0.70000005.
    const double strength = double(1.7f) - 1.0;
    EXPECT_EQ(s8->gain[1024 - 3], static_cast<int>(-270 * strength + 0.5));  // toward zero
    // 5 * -40 = -200 gives about -140.00001; adding 0.5 and truncating towards zero makes it -139.
    EXPECT_EQ(s8->gain[1024 + 5], static_cast<int>(-200 * strength + 0.5));
    EXPECT_EQ(s8->gain[1024 + 100], static_cast<int>(12800 * strength + 0.5));
    EXPECT_EQ(s12->gain[1024 + 100], static_cast<int>(12800 * strength * 4 + 0.5));
    EXPECT_EQ(s8->level[17], 128);
    EXPECT_EQ(s8->maskSize, 3);
    DeleteYUsm(&s8);
    DeleteYUsm(&s12);
    EXPECT_EQ(s8, nullptr);
}

TEST(YUsmState, CreateRefusals) {
    Tables t = Unity();
    // All 65 coefficients exist, so the refusal can come from the length alone.
    const std::vector<std::int32_t> big(65, 2);
    struct Case {
        const char* name;
        QoroImageType type;
        int size;
        const std::int32_t* coef;
        bool tables;
        int rc;
    };
    const Case cases[] = {
        {"mask size 0", 0x120, 0, kMask3.data(), true, 122},
        {"mask size 65", 0x120, 65, big.data(), true, 122},
        {"mask size negative", 0x120, -3, kMask3.data(), true, 122},
        {"null coefficients", 0x120, 3, nullptr, true, 116},
        {"null table", 0x120, 3, kMask3.data(), false, 123},
        {"16-bit", 0x128, 3, kMask3.data(), true, 119},
        {"bad depth code", 0x12F, 3, kMask3.data(), true, 129},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A non-null start value shows that a refusal sets the pointer to null.
        YUsmState* state = reinterpret_cast<YUsmState*>(&t);
        const long live = KernelLiveAllocations();
        EXPECT_EQ(CreateYUsm(c.type, c.size, c.coef, 2.0f, t.level.data(),
                             c.tables ? t.gain.data() : nullptr, &state),
                  c.rc);
        EXPECT_EQ(state, nullptr);
        EXPECT_EQ(KernelLiveAllocations(), live);
    }
    // A missing place for the result gives 116, unlike a missing table, which gives 123.
    EXPECT_EQ(CreateYUsm(0x120, 3, kMask3.data(), 2.0f, t.level.data(), t.gain.data(), nullptr),
              116);
    EXPECT_EQ(DeleteYUsm(nullptr), 116);
}

// ---- Execution ------------------------------------------------------------------------------

TEST(YUsmExecute, RefusalsLeaveTheImageAlone) {
    Tables t = Unity();
    YUsmState* state = Make(0x120, kMask5, 2.0f, t);
    TestImage img = RandomImage(8, 8, 0x120, 3);
    const TestImage before = img;
    struct Case {
        const char* name;
        std::uint32_t w, h;
        QoroImageType type;
        int rc;
    };
    // The buffer holds 8 x 8 pixels of three 8-bit samples. Types that need more bytes per pixel
    // must be refused before a pixel is read, or the read would run past its end.
    const Case cases[] = {
        {"width below M", 4, 8, 0x120, 117},
        {"height below M", 8, 4, 0x120, 117},
        {"15-bit", 8, 8, 0x127, 119},
        {"16-bit", 8, 8, 0x128, 119},
        {"two channels", 8, 8, 0x010, 118},
        {"layout 0x400", 8, 8, 0x420, 120},
        {"four channels 0x1200", 8, 8, 0x1230, 120},
        {"variant", 8, 8, 0x10120, 121},
        {"bad row order", 8, 8, 0x2000120, 134},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExecuteYUsm(img.data(), img.data(), c.w, c.h, c.type, state), c.rc);
    }
    EXPECT_EQ(ExecuteYUsm(nullptr, img.data(), 8, 8, 0x120, state), 116);
    EXPECT_EQ(ExecuteYUsm(img.data(), nullptr, 8, 8, 0x120, state), 116);
    EXPECT_EQ(ExecuteYUsm(img.data(), img.data(), 8, 8, 0x120, nullptr), 116);
    EXPECT_TRUE(SamePixels(img, before));
    // Exactly M x M is enough.
    TestImage small = RandomImage(5, 5, 0x120, 4);
    EXPECT_TRUE(SamePixels(Sharpen(small, state), Reference(small, kMask5, 2.0f, t)));
    DeleteYUsm(&state);
}

TEST(YUsmExecute, NeutralSettingsLeaveTheImageUnchanged) {
    const TestImage img = RandomImage(23, 17, 0x120, 11);
    Tables setup = SetupLike();
    // Factor 1 makes the strength 0, so the products are 0 + 0.5, truncated to 0, whatever the
    // curves say.
    YUsmState* factorOne = Make(0x120, kMask5, 1.0f, setup);
    // A single tap of 128 returns the luminance itself. The difference is 0 throughout, and factor
    // 3 has nothing to enlarge.
    YUsmState* passMask = Make(0x120, {128}, 3.0f, setup);
    EXPECT_TRUE(SamePixels(Sharpen(img, factorOne), img));
    EXPECT_TRUE(SamePixels(Sharpen(img, passMask), img));
    DeleteYUsm(&factorOne);
    DeleteYUsm(&passMask);
}

TEST(YUsmExecute, GainTwoWithUnityCurvesAddsAQuarterOfTheDifference) {
    // One bright pixel in a grey field, 3-tap mask: the detail is floor((Y - L) / 4).
    TestImage img(7, 7, 0x120, 100);
    for (int k = 0; k < 3; ++k) img.set(3, 3, k, 180);
    // With these tables and factor 2, a difference of 240 gives (240 * 128 * 128) >> 16 = 60. For
    // -40 the product -5120 + 0.5 truncates to -5119, and the final shift still rounds down to
    // -10.
    Tables t = Unity();
    YUsmState* state = Make(0x120, kMask3, 2.0f, t);
    const TestImage out = Sharpen(img, state);
    // Y: 400 around, 720 at the centre; L at the centre (720 x 4 + 400 x 12) / 16 = 480.
    EXPECT_EQ(out.at(3, 3, 0), 180 + (720 - 480) / 4);
    // Beside it L = (720 x 2 + 400 x 14) / 16 = 440: floor(-40 / 4) = -10.
    EXPECT_EQ(out.at(2, 3, 1), 90);
    // Diagonal: L = (720 + 400 x 15) / 16 = 420: -5.
    EXPECT_EQ(out.at(2, 2, 2), 95);
    // The corner lies outside the reach of the 3-tap mask around the bright pixel, so its
    // difference is 0.
    EXPECT_EQ(out.at(0, 0, 0), 100);
    DeleteYUsm(&state);
}

TEST(YUsmExecute, EveryLayoutDepthAndMaskMatchesTheReference) {
    const QoroImageType types[] = {0x000, 0x120, 0x220, 0x320, 0x1030, 0x1130, 0x1200220, 0x001,
                                   0x002, 0x122, 0x224, 0x324, 0x1136, 0x126,  0x200002};
    // The four-tap mask has an uneven window, and the one with -16 can push row values outside 0
    // to 1023 before the final clamp. The last mask differs from kMask5 in one coefficient and
    // sums to 129, so it must not take the two-pass route.
    const std::vector<std::vector<std::int32_t>> masks = {kMask3,
                                                          kMask5,
                                                          {128},
                                                          {20, 40, 40, 28},
                                                          {-16, 40, 80, 40, -16},
                                                          {5, 10, 20, 30, 20, 10, 5, 10, 18},
                                                          {8, 32, 48, 32, 9}};
    Tables t = SetupLike();
    for (QoroImageType type : types)
        for (const auto& mask : masks) {
            SCOPED_TRACE(testing::Message() << std::hex << "type 0x" << type << std::dec << " M "
                                            << mask.size() << " first " << mask[0]);
            // At 19 x 13 the image is larger than the longest mask, which has nine taps.
            const TestImage img = RandomImage(19, 13, type, type + mask.size());
            // The state is made for the image's own type, because its products include the scale
            // for the depth.
            YUsmState* state = Make(type, mask, 2.5f, t);
            const TestImage expect = Reference(img, mask, 2.5f, t);
            EXPECT_TRUE(SamePixels(Sharpen(img, state, true), expect));
            EXPECT_TRUE(SamePixels(Sharpen(img, state, false), expect));
            EXPECT_TRUE(SamePixels(Sharpen(img, state, true, true), expect));
            DeleteYUsm(&state);
        }
}

TEST(YUsmExecute, OnlyTheAffectedSamplesChange) {
    Tables t = Unity();
    for (QoroImageType type : {0x320u, 0x1030u, 0x1134u}) {
        SCOPED_TRACE(type);
        const TestImage img = RandomImage(12, 9, type, 5);
        YUsmState* state = Make(type, kMask3, 4.0f, t);
        const TestImage out = Sharpen(img, state);
        // Counts changes in the first sample; without it, a filter that does nothing would pass
        // the checks on the untouched samples.
        int changedFirst = 0;
        for (int r = 0; r < img.height; ++r)
            for (int x = 0; x < img.width; ++x) {
                changedFirst += out.at(x, r, 0) != img.at(x, r, 0);
                if (type == 0x320) {
                    EXPECT_EQ(out.at(x, r, 1), img.at(x, r, 1));
                    EXPECT_EQ(out.at(x, r, 2), img.at(x, r, 2));
                } else {
                    EXPECT_EQ(out.at(x, r, 3), img.at(x, r, 3));
                }
            }
        EXPECT_GT(changedFirst, 0);
        DeleteYUsm(&state);
    }
}

TEST(YUsmExecute, FastRowsMatchThePlainOnesForEveryTail) {
    Tables t = SetupLike();
    const std::vector<std::vector<std::int32_t>> masks = {kMask3, kMask5, {10, 20, 30, 28, 20, 20}};
    // Widths start at 6, the length of the longest mask here, and the height of 7 is enough for it
    // too. A run of 36 consecutive widths varies what is left over after the vector steps.
    for (int w = 6; w <= 41; ++w)
        for (const auto& mask : masks)
            for (QoroImageType type : {0x120u, 0x1200222u, 0x000u}) {
                SCOPED_TRACE(testing::Message() << "width " << w << " M " << mask.size());
                const TestImage img = RandomImage(w, 7, type, w);
                YUsmState* state = Make(type, mask, 3.0f, t);
                EXPECT_TRUE(SamePixels(Sharpen(img, state, true), Sharpen(img, state, false)));
                DeleteYUsm(&state);
            }
}

TEST(YUsmExecute, OutOfMemoryAtEveryAllocation) {
    Tables t = SetupLike();
    YUsmState* state = Make(0x124, kMask5, 2.0f, t);
    const TestImage img = RandomImage(9, 9, 0x124, 8);
    // Execution makes at least five allocations with this state, and the failure of each of the
    // first five must give 40.
    for (int n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        TestImage out(9, 9, 0x124, 0x33);
        const TestImage before = out;
        const long live = KernelLiveAllocations();
        KernelFailAllocationAfter(n);
        EXPECT_EQ(ExecuteYUsm(img.data(), out.data(), 9, 9, 0x124, state), 40);
        KernelFailAllocationAfter(0);
        // The destination keeps its fill, so the buffers must be obtained before the first row is
        // written.
        EXPECT_EQ(out.bytes, before.bytes);
        EXPECT_EQ(KernelLiveAllocations(), live);
    }
    YUsmState* none = nullptr;
    KernelFailAllocationAfter(1);
    EXPECT_EQ(CreateYUsm(0x120, 3, kMask3.data(), 2.0f, t.level.data(), t.gain.data(), &none), 40);
    KernelFailAllocationAfter(0);
    EXPECT_EQ(none, nullptr);
    DeleteYUsm(&state);
}

// ---- Row steps ------------------------------------------------------------------------------

TEST(YUsmRows, LuminanceOfWhiteAndOfTheTopSample) {
    std::int16_t y[2];
    const std::uint8_t white[] = {255, 255, 255, 255, 255, 255};
    // White stops short of 1023: (64 * 255) >> 4 = 1020, and the mono case gives 4 * 255, the same
    // value.
    ExtractYRow(white, y, 2, kYUsmLayoutRgb, 10);
    EXPECT_EQ(y[0], 1020);
    ExtractYRow(white, y, 1, kYUsmLayoutMono, 10);
    EXPECT_EQ(y[0], 1020);
    const std::uint16_t tenBit[] = {1023, 4000};  // the second above the depth
    ExtractYRow16(tenBit, y, 2, 10, 10, kYUsmLayoutMono);
    EXPECT_EQ(y[0], 1023);
    EXPECT_EQ(y[1], 1023);
    // The samples are cut to 4095 before weighting. Uncut they would give 16383, far beyond the
    // 1024 entries of the level table.
    const std::uint16_t over12[] = {65535, 65535, 65535};
    ExtractYRow16(over12, y, 1, 12, 10, kYUsmLayoutBgr);
    EXPECT_EQ(y[0], (64 * 4095) >> 8);
}

TEST(YUsmRows, VerticalTapsReflectAtTheFirstAndLastRow) {
    // Ring of M = 5 rows of an image of H = 9 rows; each filtered row holds its own number.
    const int H = 9, M = 5, width = 3;
    // Near an edge several taps land on the same row. For k = 0 the rows 0 to 2 fill slots 0 to 2
    // and the others stay 0; for k = 8 the rows 6 to 8 sit in slots 1 to 3.
    auto ringFor = [&](int k) {
        std::vector<std::int16_t> ring(M * width);
        // Slot r mod M holds row r for the rows k - 2 .. k + 2 reflected into the image.
        for (int j = -2; j <= 2; ++j) {
            const int r = Reflect(k + j, H);
            for (int x = 0; x < width; ++x)
                ring[(r % M) * width + x] = static_cast<std::int16_t>(r);
        }
        return ring;
    };
    const std::pair<int, std::array<int, 5>> cases[] = {
        {0, {2, 1, 0, 1, 2}}, {H - 1, {H - 3, H - 2, H - 1, H - 2, H - 3}}};
    std::vector<std::int32_t> acc(width);
    for (const auto& [k, rows] : cases)
        for (int tap = 0; tap < M; ++tap) {
            std::int16_t mask[5] = {0, 0, 0, 0, 0};
            // Since 128 >> 7 is 1, the output is the number of the row that this tap read.
            mask[tap] = 128;  // picks one tap row: the generic step
            std::int16_t out[width];
            auto ring = ringFor(k);
            FilterYRowsV(ring.data(), out, width, H, 10, M, mask, k, false, acc.data());
            EXPECT_EQ(out[0], rows[tap]) << "row " << k << " tap " << tap;
        }
}

TEST(YUsmRows, FiveTapHorizontalIsTwoRoundedPasses) {
    std::vector<std::int16_t> in(97), two(97), generic(97), scratch(97);
    std::mt19937 rng(7);
    for (auto& v : in) v = static_cast<std::int16_t>(rng() % 1024);
    const auto mask5 = Short(kMask5);
    FilterYRowH(in.data(), two.data(), 97, 10, 5, mask5.data(), false, scratch.data());
    FilterYRowH_TapN(in.data(), generic.data(), 97, 5, mask5.data());
    // Rounding down twice can lose one more than rounding down once, but cannot gain, so the
    // generic result is equal or larger by 1. At least one sample must differ, which shows that
    // the 5-tap step is not the plain formula.
    int differing = 0;
    for (int i = 0; i < 97; ++i) {
        ASSERT_GE(generic[i] - two[i], 0) << i;
        ASSERT_LE(generic[i] - two[i], 1) << i;
        differing += generic[i] != two[i];
    }
    EXPECT_GT(differing, 0);
    // Three equal values stay where they are, the ends included.
    std::int16_t flat[3] = {77, 77, 77}, out[3];
    // With three samples, both ends take their outer neighbour from the mirrored side.
    FilterYRowH_Tap3(flat, out, 3);
    EXPECT_EQ(std::vector<int>(out, out + 3), std::vector<int>({77, 77, 77}));
    // A generic mask with negative coefficients stays unclamped horizontally.
    const std::int16_t edgy[] = {-64, 256, -64};
    // At index 1 the sum is -64 * 1023 = -65472, which shifts to -512. At index 2 it is 192 * 1023
    // = 196416, which shifts to 1534, above the 10-bit range.
    const std::int16_t step[] = {0, 0, 1023, 1023};
    std::int16_t res[4];
    FilterYRowH_TapN(step, res, 4, 3, edgy);
    EXPECT_EQ(res[1], (-64 * 1023) >> 7);
    EXPECT_EQ(res[2], (256 * 1023 - 64 * 1023) >> 7);
}

TEST(YUsmRows, DetailClampsToTheSampleRange) {
    std::vector<std::int32_t> level(1024, 128), gain(2048);
    for (int i = 0; i < 2048; ++i) gain[i] = (i - 1024) * 128 * 4;  // a strong product table
    // The differences are 800 and -890. The first looks up 800 * 512 = 409600, and (128 * 409600)
    // >> 16 = 800, so 250 + 800 clips to 255 while 5 - 890 clips to 0.
    const std::int16_t y[] = {1000, 10}, low[] = {200, 900};
    const std::uint8_t src[] = {250, 250, 250, 5, 5, 5};
    std::uint8_t dst[6];
    AddYUsmDetail(src, dst, y, low, 2, 10, kYUsmLayoutRgb, level.data(), gain.data());
    EXPECT_EQ(std::vector<int>(dst, dst + 6), std::vector<int>({255, 255, 255, 0, 0, 0}));
    // At 12 bits the shift is 14 instead of 16, so the details are 3200 and -3560 and push both
    // samples past their ends, 4095 and 0.
    const std::uint16_t src12[] = {4000, 100};
    std::uint16_t dst12[2];
    AddYUsmDetail16(src12, dst12, y, low, 2, 12, kYUsmLayoutMono, level.data(), gain.data());
    EXPECT_EQ(dst12[0], 4095);
    EXPECT_EQ(dst12[1], 0);
}

}  // namespace
