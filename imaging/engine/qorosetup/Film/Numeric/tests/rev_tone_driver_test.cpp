/*
 * Checks reversal-film tone set-up against values worked out by hand or by a second evaluation
 * inside the test. Two fixtures hold complete inputs and outputs, one for the tone profile and one
 * for the exposure condition. Both start from the kit's reference bytes, so a test changes just
 * the bytes or fields it is about, calls Run with a kind and reads the results. The centre
 * sampling plan, the density conjugation and the curve composition are called directly. Kind and
 * selector are different numbers: kind 0 gives selector 1, kinds 1 and 2 give selector 0.
 */
#include "Film/Numeric/rev_tone_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "setup_kit.h"

namespace qoro {
namespace {

// The kit's "ReversalRefParam.dat".
std::vector<std::uint8_t> KitReversalRef() {
    for (const SetupKitFile& file : SetupKitFiles()) {
        if (std::string(file.name) == "ReversalRefParam.dat") {
            // Held in one local string so that both iterators below belong to the same object.
            const std::string bytes = file.contents();
            return {bytes.begin(), bytes.end()};
        }
    }
    // An empty vector means the kit has no such file; the size assertion in the first test reports
    // that.
    return {};
}

// Stores v low byte first, so 40000 (0x9C40) becomes 40 9C 00 00. The shift works on the unsigned
// value, which keeps negative numbers well defined. The four bytes from at must already exist in
// b.
void SetRef32(std::vector<std::uint8_t>& b, std::size_t at, std::int32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i));
}

// One complete argument set for CalcRevToneProfile. The frame points into the fixture's own pixel
// vector, so pixels must not be resized after construction.
struct RevFixture {
    std::vector<std::uint8_t> ref = KitReversalRef();
    std::vector<std::uint16_t> pixels;
    FilmFrameImage frame{};
    ToneCondition condition{};
    FrameSet set{1, 0, 0};
    std::unique_ptr<FrameToneTables> tables = std::make_unique<FrameToneTables>();
    std::unique_ptr<FilmToneProfile> profile = std::make_unique<FilmToneProfile>();
    std::unique_ptr<RevToneResult> result = std::make_unique<RevToneResult>();
    RevExpCondData output{};

    RevFixture(int width = 24, int height = 24, int window = 20) {
        // Three samples for each pixel, all 1000. The cast comes first so that the product is
        // formed in size_t and not in int.
        pixels.assign(3 * static_cast<std::size_t>(width) * height, 1000);
        frame.pixels = pixels.data();
        frame.width = static_cast<std::int16_t>(width);
        frame.height = static_cast<std::int16_t>(height);
        frame.windowWidth = frame.windowHeight = static_cast<std::int16_t>(window);
        // 449 x 10000 / 4492 is 999.55, so these bases tell truncation (999) from rounding (1000),
        // and the negative one tells it from rounding down (-1000).
        condition.grayBase[0] = 449;
        condition.grayBase[1] = -449;
        condition.grayBase[2] = 0;
    }
    // Only the kind changes between runs; tables, profile, result and output keep what an earlier
    // run left in them.
    SetupCode Run(int kind) {
        condition.kind = static_cast<std::int16_t>(kind);
        return CalcRevToneProfile(&frame, &condition, &set, ref.data(), tables.get(), profile.get(),
                                  result.get(), &output);
    }
};

// The last two coefficients default to zero, so a two-value call also proves that the curve has no
// square or cube term.
void ExpectCubic(const CompactCurve& c, double p0, double p1, double p2 = 0, double p3 = 0) {
    EXPECT_EQ(c.type, kCurveCubic);
    EXPECT_DOUBLE_EQ(c.p[0], p0);
    EXPECT_DOUBLE_EQ(c.p[1], p1);
    EXPECT_DOUBLE_EQ(c.p[2], p2);
    EXPECT_DOUBLE_EQ(c.p[3], p3);
}

TEST(RevToneProfile, NeutralKitGivesIdentityCurvesButTheContrastTable) {
    ASSERT_EQ(KitReversalRef().size(), kRevRefParamBytes);
    for (const int kind : {0, 1}) {
        RevFixture f;
        // Bytes 0 to 7 in the model block make the source offset of each copied byte visible in
        // the result.
        for (int i = 0; i < 8; ++i) f.ref[rev_ref::kModelBlock + i] = static_cast<std::uint8_t>(i);
        ASSERT_EQ(f.Run(kind), 0) << kind;
        EXPECT_EQ(f.result->selector, kind == 0 ? 1 : 0);
        // The head takes the copied block's int16 1..3 (bytes 2..7); the int16 offset switch
        // after the int16 selector is 1 and the bytes after it stay clear.
        const std::uint8_t head[8] = {2, 3, 4, 5, 6, 7, 0, 0};
        EXPECT_EQ(std::memcmp(f.result->head, head, 8), 0);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(f.result.get());
        const std::uint8_t words[8] = {std::uint8_t(kind == 0 ? 1 : 0), 0, 1, 0, 0, 0, 0, 0};
        // Compares raw memory behind the 8-byte head, so it fixes the layout and the
        // low-byte-first order as well as the values.
        EXPECT_EQ(std::memcmp(bytes + 8, words, 8), 0);
        EXPECT_EQ(f.result->modelBlock[7], 7);
        for (int ch = 0; ch < 3; ++ch) {
            // 1023 and 1024 lie on either side of the contrast limit: both give 1023 there, while
            // the film-end tables keep them apart.
            for (int i : {0, 100, 1023, 1024, 4095}) {
                EXPECT_EQ(f.tables->filmEnd[ch].table[i], i);
                EXPECT_EQ(f.profile->filmEnd[ch].table[i], i);
                EXPECT_EQ(f.tables->contrast[ch].table[i], std::min(i, 1023));
            }
            EXPECT_EQ(f.tables->filmEnd[ch].type, kCurveTable);
            ExpectCubic(f.tables->density[ch], 128.0, 1.0 / 3.0);
            ExpectCubic(f.profile->grayBalance[ch], 0, 1);
            ExpectCubic(f.profile->density[ch], 0, 1);
            // The output repeats the profile's density coefficients, here 0, 1, 0, 0 for an
            // unchanged curve.
            for (int k = 0; k < 4; ++k) EXPECT_EQ(f.output.density[ch][k], k == 1 ? 1.0 : 0.0);
        }
        // trunc(v x 10000 / 4492): 449 -> 999, -449 -> -999
        ExpectCubic(f.tables->grayBalance[0], 999, 1);
        ExpectCubic(f.tables->grayBalance[1], -999, 1);
        ExpectCubic(f.tables->grayBalance[2], 0, 1);
    }
}

TEST(RevToneProfile, KindsAndArguments) {
    RevFixture f;
    EXPECT_EQ(f.Run(3), kRevToneBadKind);
    EXPECT_EQ(CalcRevToneProfile(nullptr, &f.condition, &f.set, f.ref.data(), f.tables.get(),
                                 f.profile.get(), f.result.get(), &f.output),
              0x2021);
    // The position stays at -1 in this fixture, which is why the kind 2 check below uses a new
    // one.
    f.set.position = -1;
    EXPECT_EQ(f.Run(0), 0x2000);
    // Kind 2 measures nothing (a frame without pixels passes) and only sets p1.
    RevFixture k2;
    k2.frame.pixels = nullptr;
    // Presets p0 and p2 so that 7, 1, 3, 0 afterwards shows they were kept and that p1 alone was
    // set.
    for (CompactCurve& c : k2.profile->density) c.p[0] = 7, c.p[2] = 3;
    ASSERT_EQ(k2.Run(2), 0);
    for (int ch = 0; ch < 3; ++ch) {
        ExpectCubic(k2.profile->density[ch], 7, 1, 3);
        EXPECT_EQ(k2.output.density[ch][0], 7);
    }
    EXPECT_EQ(k2.result->selector, 0);
    // Without a measured curve the offset switch is left as the caller cleared it.
    EXPECT_EQ(k2.result->offsetSwitch, 0);
}

TEST(RevToneProfile, CentreWindowSizes) {
    struct Case {
        int frameW, frameH, window;
        SetupCode want;
    };
    // 11 -> 9.9 -> 10 accepted; 10 -> 9 -> 8 refused; a window larger than the frame refused;
    // 400 x 300 samples a 359 x 270 window, which fits a 359 x 270 frame but not 358 x 270.
    const Case cases[] = {{11, 11, 11, 0}, {10, 10, 10, 0x2000}, {30, 12, 30, 0x2000}};
    // The 30 window fits the 30 x 12 frame across but not down, so this case shows that height is
    // tested too.
    for (const Case& c : cases) {
        RevFixture f(c.frameW, c.frameH, c.window);
        EXPECT_EQ(f.Run(1), c.want) << c.window;
    }
    for (const auto& [w, want] : {std::pair{359, 0}, std::pair{358, 0x2000}}) {
        // The constructor sets just square windows, so the 400 x 300 one is written into the frame
        // afterwards.
        RevFixture f(w, 270, 0);
        f.frame.windowWidth = 400;
        f.frame.windowHeight = 300;
        EXPECT_EQ(f.Run(0), want) << w;
    }
}

TEST(RevToneProfile, CentreSamplingPlan) {
    struct Case {
        int w, h;
        bool ok;
        std::int32_t v, x;
        std::int64_t outW, outH, srcW, srcH;
    };
    // Sizes are nine tenths of the window, made even: 222 gives 199.8, then 200. For 400 x 300 the
    // output is 230 x 173 = 39790 samples, just under the 40000 of 200 x 200, with the proportions
    // kept. The plan is filled in even when the answer is false, so refused rows carry expected
    // values as well.
    const Case cases[] = {
        {11, 11, true, 10, 10, 10, 10, 10, 10},
        {10, 10, false, 8, 8, 8, 8, 8, 8},
        {222, 100, true, 200, 90, 200, 90, 200, 90},  // up to 200 x 200 copied as it is
        {400, 300, true, 360, 270, 230, 173, 359, 270},
        {-12, 50, false, -10, 44, -10, 44, -10, 44},  // 45 made even: 44
    };
    for (const Case& c : cases) {
        RevCentreSampling plan{};
        EXPECT_EQ(PlanRevCentreSampling(c.w, c.h, &plan), c.ok) << c.w;
        EXPECT_EQ(plan.windowWidth, c.v) << c.w;
        EXPECT_EQ(plan.windowHeight, c.x);
        EXPECT_EQ(plan.outWidth, c.outW) << c.w;
        EXPECT_EQ(plan.outHeight, c.outH);
        EXPECT_EQ(plan.sourceWidth, c.srcW);
        EXPECT_EQ(plan.sourceHeight, c.srcH);
    }
}

TEST(RevToneProfile, GammaFallbackBySelector) {
    for (const int kind : {0, 1, 2}) {
        RevFixture f;
        // Gammas are int32 values times 10000, the first for selector 0 and the second for
        // selector 1. Both are cleared so that each kind meets a zero gamma and takes its
        // fallback.
        SetRef32(f.ref, rev_ref::kGamma, 0);
        SetRef32(f.ref, rev_ref::kGamma + 4, 0);
        ASSERT_EQ(f.Run(kind), 0);
        // 100 / 4.0 = 25; 100 / 1.5 = 66.7 -> 67
        EXPECT_EQ(f.tables->filmEnd[0].table[100], kind == 0 ? 25 : 67) << kind;
    }
}

TEST(RevToneProfile, ConjugatedCurveFollowsTheAffineMap) {
    const double p[4] = {3.0, 0.9, 2e-4, -3e-8};
    for (const auto& [g, c, o] :
         {std::tuple{1.0, 1.0, 0.0}, std::tuple{1.6, 2.5, 120.0}, std::tuple{0.7, 0.4, -300.0}}) {
        double q[4];
        ConjugateRevDensityCurve(p, g, c, o, q);
        const double h = o / g;
        for (double y : {0.0, 100.0, 2047.0, 4095.0}) {
            const double x = (y - h) / c;
            // The expected value maps y back to x, applies p and maps forward again. With g 1.6, c
            // 2.5 and o 120, h is 75 and y = 0 gives x = -30. The function must reach the same
            // values through four expanded coefficients, hence the small tolerance.
            const double want = h + c * (p[0] + p[1] * x + p[2] * x * x + p[3] * x * x * x);
            EXPECT_NEAR(q[0] + q[1] * y + q[2] * y * y + q[3] * y * y * y, want, 1e-6) << y;
        }
    }
    double q[4];
    // With g zero, o / g has no value; the result is then the identity and not the input curve p.
    ConjugateRevDensityCurve(p, 0.0, 1.0, 5.0, q);
    EXPECT_EQ(q[1], 1.0);
    EXPECT_EQ(q[0], 0.0);
}

// ---- ComposeCurves ----------------------------------------------------------------------------

double RoundAway(double v) {
    // Halves go away from zero on both sides: 2.5 gives 3 and -2.5 gives -3, where floor(v + 0.5)
    // would give -2.
    return v >= 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5);
}

// Types are 0 for none, 1 for a cubic and 2 for a table. Each pair is composed and compared with
// evaluating A and then B separately.
TEST(ComposeCurves, EveryTypePairMatchesBAfterA) {
    constexpr int kBits = 12, kSize = 1 << kBits;
    std::vector<std::int16_t> tableA(kSize), tableB(kSize);
    for (int i = 0; i < kSize; ++i) {
        // The 5000 is limited to 4095 just where it indexes table B; a cubic B, or none, receives
        // 5000 itself.
        tableA[i] = static_cast<std::int16_t>(i < 4000 ? i + 90 : 5000);  // past 4095: clamped
        // A falling table, so applying the curves in the wrong order gives different numbers.
        tableB[i] = static_cast<std::int16_t>(4095 - i);
    }
    const double linearA[4] = {12.0, 0.8, 0, 0}, cubicA[4] = {5.0, 1.1, -1e-4, 1e-8};
    const double linearB[4] = {-7.0, 1.2, 0, 0}, cubicB[4] = {2.0, 0.9, 5e-5, -2e-9};
    auto evalA = [&](int type, const double* p, int i) -> double {
        if (type == 0) return i;
        if (type == 1) return p[0] + p[1] * i + p[2] * i * i + p[3] * i * i * i;
        return tableA[i];
    };
    auto evalB = [&](int type, const double* p, double v, bool tableA) -> double {
        if (type == 0) return v;
        if (type == 1) return p[0] + p[1] * v + p[2] * v * v + p[3] * v * v * v;
        // Limiting happens before the conversion to int, so a value such as -7 reads entry 0.
        // Values out of table A are already whole and need no rounding.
        const double index = std::clamp(tableA ? v : RoundAway(v), 0.0, 4095.0);
        return tableB[static_cast<int>(index)];
    };
    for (int typeA = 0; typeA < 3; ++typeA) {
        for (int typeB = 0; typeB < 3; ++typeB) {
            for (const double* pa : {linearA, cubicA}) {
                for (const double* pb : {linearB, cubicB}) {
                    double out[4] = {};
                    std::vector<std::int16_t> table(kSize, -1);
                    const int type = ComposeCurves(out, table.data(), typeA, pa, tableA.data(),
                                                   kBits, typeB, pb, tableB.data(), kBits);
                    if (typeA == 0 && typeB == 0) {
                        EXPECT_EQ(type, 0);
                        continue;
                    }
                    const bool bothCubic = typeA == 1 && typeB == 1;
                    const bool nonlinear = pa == cubicA && pb == cubicB;
                    // Two true cubics compose to degree nine, which four coefficients cannot hold,
                    // so the result must be a table. If either one is linear the degree stays at
                    // three or less and a cubic is enough.
                    const int want = (typeA == 2 || typeB == 2 || (bothCubic && nonlinear)) ? 2 : 1;
                    ASSERT_EQ(type, want) << typeA << typeB;
                    for (int i = 0; i < kSize; i += 7) {
                        const double oracle = evalB(typeB, pb, evalA(typeA, pa, i), typeA == 2);
                        if (type == 1) {
                            const double got = out[0] + out[1] * i + out[2] * i * i +
                                               out[3] * i * static_cast<double>(i) * i;
                            EXPECT_NEAR(got, oracle, 1e-6) << typeA << typeB << " " << i;
                        } else {
                            EXPECT_EQ(table[i], RoundAway(oracle)) << typeA << typeB << " " << i;
                        }
                    }
                }
            }
        }
    }
}

// Tries 0 and 17 for each operand in turn. The answer is type 0 and the 9 in out[0] survives, so a
// refused call leaves the coefficient alone.
TEST(ComposeCurves, BitCountsOutsideOneToSixteenGiveNone) {
    const double p[4] = {0, 1, 0, 0};
    double out[4] = {9, 9, 9, 9};
    std::int16_t table[2] = {};
    for (const auto& [a, b] :
         {std::pair{0, 12}, std::pair{17, 12}, std::pair{12, 0}, std::pair{12, 17}}) {
        EXPECT_EQ(ComposeCurves(out, table, 1, p, nullptr, a, 1, p, nullptr, b), 0);
        EXPECT_EQ(out[0], 9);
    }
}

// ---- Exposure condition -----------------------------------------------------------------------

struct RevExpFixture {
    std::vector<std::uint8_t> ref = KitReversalRef();
    // Twelve different values, so a swapped channel or coefficient shows up.
    RevExpCondData density{{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}};
    RevExpCondition condition{};
    std::unique_ptr<RevToneResult> result = std::make_unique<RevToneResult>();
    std::unique_ptr<RevExpCondParts> record = std::make_unique<RevExpCondParts>();
    RevExpFixture() {
        // Selector 0 (kinds 1, 2): characteristic 2 i and gamma 4.0; selector 1 keeps the kit's.
        for (int i = 0; i < 4096; ++i) SetRef32(ref, rev_ref::kCharacteristic + 4 * i, 2 * i);
        SetRef32(ref, rev_ref::kGamma, 40000);
        SetRef32(ref, rev_ref::kModelBlock + 4, 77);  // the block's second and third int32
        SetRef32(ref, rev_ref::kModelBlock + 8, 88);
        // Both switches start at 1 so that the test can see a successful build clear them.
        record->weightPlaneFlag = 1;
        record->frameTables.shading.enabled = 1;
        // 4492 x 10000 / 4492 gives exactly 10000 as the gray balance offset.
        condition.grayBase[0] = 4492;
    }
    SetupCode Run(int kind) {
        condition.select.selector = static_cast<std::int16_t>(kind);
        return BuildRevExpCondProfile(&density, &condition, ref.data(), result.get(), record.get());
    }
};

TEST(RevExpCond, KindsDifferOnlyBySelector) {
    RevExpFixture k0, k1, k2;
    ASSERT_EQ(k0.Run(0), 0);
    ASSERT_EQ(k1.Run(1), 0);
    ASSERT_EQ(k2.Run(2), 0);
    // Kind 0: i / 1.0; kinds 1 and 2: 2 i / 4.0, halves away from zero.
    EXPECT_EQ(k0.result->selector, 1);
    EXPECT_EQ(k1.result->selector, 0);
    for (int i : {0, 5, 4095}) {
        EXPECT_EQ(k0.record->frameTables.filmEnd[0].table[i], i);
        // 2 i / 4 is i / 2 with halves upwards: 5 gives 2.5, then 3, and 4095 gives 2048.
        EXPECT_EQ(k1.record->frameTables.filmEnd[0].table[i], (i + 1) / 2);
    }
    // Apart from the FilmEnd tables and the selector, kinds 0 and 1 give the same record.
    for (int ch = 0; ch < 3; ++ch)
        k0.record->frameTables.filmEnd[ch] = k1.record->frameTables.filmEnd[ch];
    EXPECT_EQ(std::memcmp(k0.record.get(), k1.record.get(), sizeof(RevExpCondParts)), 0);
    EXPECT_EQ(std::memcmp(k1.record.get(), k2.record.get(), sizeof(RevExpCondParts)), 0);
    EXPECT_EQ(std::memcmp(k1.result.get(), k2.result.get(), sizeof(RevToneResult)), 0);
    for (RevExpFixture* f : {&k0, &k1}) {
        std::int32_t head[2];
        // The head holds the block's bytes 4 to 11 here, whereas the tone profile takes its head
        // from byte 2 onwards.
        std::memcpy(head, f->result->head, 8);
        EXPECT_EQ(head[0], 77);
        EXPECT_EQ(head[1], 88);
        EXPECT_EQ(f->record->weightPlaneFlag, 0);
        EXPECT_EQ(f->record->frameTables.shading.enabled, 0);
        ExpectCubic(f->record->conditionProfile.density[1], 5, 6, 7, 8);
        ExpectCubic(f->record->frameTables.grayBalance[0], 10000, 1);
        ExpectCubic(f->record->frameTables.density[2], 128.0, 1.0 / 3.0);
        EXPECT_EQ(f->record->frameTables.contrast[0].table[2000], 1023);
        // The condition profile's film-end table stays the identity even for kind 1, whose frame
        // table halves its input.
        EXPECT_EQ(f->record->conditionProfile.filmEnd[2].table[77], 77);
    }
}

TEST(RevExpCond, RefusedConditionWritesNothing) {
    RevExpFixture f;
    EXPECT_EQ(f.Run(4), 0x7091);
    // A successful build would have cleared this flag, so the 1 shows that the refusal came first.
    EXPECT_EQ(f.record->weightPlaneFlag, 1);
    EXPECT_EQ(
        BuildRevExpCondProfile(nullptr, &f.condition, f.ref.data(), f.result.get(), f.record.get()),
        0x7021);
}

}  // namespace
}  // namespace qoro
