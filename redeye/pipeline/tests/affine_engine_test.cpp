/*
 * Exercises the affine engine as a pipeline would: the engine is told the source description,
 * rewrites it into the output description, then makes output lines on request, pulling source
 * lines through a callback. The fixture's add takes a transform from source to output, and run
 * carries out that whole exchange, giving an empty vector on failure. Expected samples come from
 * the source picture or from the same fixed-point arithmetic, in which 4096 stands for 1.0.
 * Refusals are checked by error id together with the state they must leave alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "iFace_CAffineEngine.h"
#include "iFace_UAffine.h"
#include "pipeline_test_support.h"

namespace irisweep {
namespace {

using testing::Info;
using testing::Obj;
using testing::PipelineEnv;

// A source of 32-bit samples that the engine asks for line by line, counting the requests.
struct AffineSource {
    ImageInfo info;
    std::vector<std::int32_t> samples;
    // Goes up by one per callback, which lets a test prove that a line was made without reading
    // the source.
    std::uint32_t fetches = 0;

    std::int32_t at(std::uint32_t x, std::uint32_t y, std::uint32_t c = 0) const {
        return samples[(std::size_t(y) * info.width + x) * info.channels + c];
    }
};

// The callback handed to getLine. The image has to be sized to one line before its samples are
// written, and null reports success.
EngineResult FillAffineSourceLine(void* context, std::uint32_t line, iFace_CImage* image) {
    auto* s = static_cast<AffineSource*>(context);
    ImageInfo one = s->info;
    one.height = 1;
    iFace_CImage_SetImageInfo(image, &one);
    const std::size_t n = std::size_t(one.width) * one.channels;
    for (std::size_t i = 0; i < n; ++i) image->samples[i] = s->samples[line * n + i];
    ++s->fetches;
    return nullptr;
}

// Steps of 37 across, 11 down and 50 per channel give neighbouring samples different values within
// 0 to 255, so a shifted, transposed or mirrored result shows up in the comparison. The loops push
// in the order that at() reads.
AffineSource Pattern(std::uint32_t width, std::uint32_t height, std::uint32_t channels = 1) {
    AffineSource s{Info(8, width, height, channels), {}};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (std::uint32_t c = 0; c < channels; ++c)
                s.samples.push_back(std::int32_t((x * 37 + y * 11 + c * 50) % 256));
    return s;
}

class AffineEngineTest : public ::testing::Test {
  protected:
    void TearDown() override {
        DeleteObject(Obj(engine));
        for (iFace_CMatrix* m : matrices) DeleteObject(Obj(m));
        DeleteObject(Obj(line));
    }
    iFace_CMatrix* matrix() {
        matrices.push_back(new_iFace_CMatrix(&p.env));
        return matrices.back();
    }
    // Appends the transform x' = a*x + b*y + tx, y' = c*x + d*y + ty. A failing ASSERT leaves just
    // this helper, not the calling test.
    void add(double a, double b, double c, double d, double tx, double ty) {
        iFace_CMatrix* m = matrix();
        iFace_CMatrix_SetSize(m, 3, 3);
        iFace_CMatrix_SetIdentity(m);
        iFace_CMatrix_Set(m, 0, 0, a);
        iFace_CMatrix_Set(m, 0, 1, b);
        iFace_CMatrix_Set(m, 1, 0, c);
        iFace_CMatrix_Set(m, 1, 1, d);
        iFace_CMatrix_Set(m, 0, 2, tx);
        iFace_CMatrix_Set(m, 1, 2, ty);
        ASSERT_EQ(iFace_CAffineEngine_Add3x3Mtx(engine, m), nullptr);
    }
    // Describes the source and makes every output line; empty after a failure.
    std::vector<std::int32_t> run(AffineSource& src) {
        // A copy, because the engine overwrites it with the output description while the callback
        // still needs src.info.
        ImageInfo info = src.info;
        if (setSrcImgInfo_iFace_IEngine(Obj(engine), &info) != nullptr) return {};
        out = info;
        std::vector<std::int32_t> samples;
        for (std::uint32_t y = 0; y < info.height; ++y) {
            if (getLine_iFace_IEngine(Obj(engine), FillAffineSourceLine, &src, y, line) != nullptr)
                return {};
            samples.insert(samples.end(), line->samples,
                           line->samples + std::size_t(info.width) * info.channels);
        }
        return samples;
    }
    void interpolate(std::int32_t kind, std::uint32_t taps) {
        ASSERT_EQ(iFace_CAffineEngine_SetInterpolation(engine, kind, taps), nullptr);
    }

    // Declared first because engine and line are built from p.env, and members are initialised in
    // declaration order.
    PipelineEnv p;
    iFace_CAffineEngine* engine = new_iFace_CAffineEngine(&p.env);
    iFace_CImage* line = new_iFace_CImage(&p.env);
    std::vector<iFace_CMatrix*> matrices;
    ImageInfo out{};
};

TEST_F(AffineEngineTest, CreatedWithIdentityNearestAndNoOutputSize) {
    ASSERT_NE(engine, nullptr);
    EXPECT_STREQ(engine->object.className, "iFace_CAffineEngine");
    EXPECT_EQ(engine->engine.GetKind(), 1004u);
    EXPECT_EQ(engine->kind, 1u);
    EXPECT_EQ(engine->taps, 1u);
    // -0.75 in units of 1/4096, the cubic parameter behind the spline table checked further down.
    EXPECT_EQ(engine->splineA, -3072);
    EXPECT_EQ(iFace_CMatrix_Get(engine->position, 2, 0), 1.0);
    AffineSource src = Pattern(4, 3);
    // run is empty both for a refusal and for an output of height 0; after a refusal out keeps the
    // zeros it started with.
    EXPECT_TRUE(run(src).empty());
    EXPECT_EQ(out.width, 0u);
    EXPECT_EQ(out.height, 0u);
}

TEST_F(AffineEngineTest, IdentityCopiesExactlyWithEveryKind) {
    const struct {
        std::int32_t kind;
        std::uint32_t taps;
    } kinds[] = {{1, 1}, {2, 2}, {3, 4}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        interpolate(k.kind, k.taps);
        AffineSource src = Pattern(9, 7, 3);
        iFace_CAffineEngine_SetOutSize(engine, 9, 7);
        EXPECT_EQ(run(src), src.samples);
    }
}

// A half turn keeps rows as rows and is expected on the path without rotation; a quarter turn
// makes an output line run down a source column and needs the rotating path with its own source
// cache size.
TEST_F(AffineEngineTest, QuarterTurnsAndHalfTurnsTakeTheirPaths) {
    AffineSource src = Pattern(5, 3);
    std::uint32_t w = 0, h = 0;
    ASSERT_EQ(iFace_CAffineEngine_SetRotateFitParam(engine, 5, 3, 180.0, &w, &h), nullptr);
    EXPECT_EQ(w, 5u);
    EXPECT_EQ(h, 3u);
    interpolate(2, 2);
    std::vector<std::int32_t> got = run(src);
    EXPECT_EQ(engine->engine.MakeLine, iFace_CAffineEngine_IEngine_Impl_MakeLine_NoRotate_Bilinear);
    ASSERT_EQ(got.size(), 15u);
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 5; ++x)
            EXPECT_EQ(got[y * 5 + x], src.at(4 - x, 2 - y))
                << "an exact mirror at " << x << "," << y;

    src = Pattern(5, 4);  // four rows for the bicubic taps
    ASSERT_EQ(iFace_CAffineEngine_SetRotateFitParam(engine, 5, 4, 90.0, &w, &h), nullptr);
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(h, 5u);
    for (std::int32_t kind : {1, 2, 3}) {
        SCOPED_TRACE(kind);
        interpolate(kind, 4);
        got = run(src);
        EXPECT_EQ(engine->engine.CalcSrcCacheSize,
                  iFace_CAffineEngine_IEngine_Impl_CalcSrcCacheSize_Rotate);
        ASSERT_EQ(got.size(), 20u);
        // Transposed and flipped: output (x, y) shows source (W - 1 - y, x).
        for (std::uint32_t y = 0; y < 5; ++y)
            for (std::uint32_t x = 0; x < 4; ++x)
                EXPECT_EQ(got[y * 4 + x], src.at(4 - y, x)) << x << "," << y;
    }
}

// For 200 x 100 at 30 degrees the x span is 199 * 0.8660 + 99 * 0.5 = 221.84 and the y span 99 *
// 0.8660 + 199 * 0.5 = 185.24; adding 1 and rounding gives 223 x 186. At 270 degrees the sides
// simply swap.
TEST_F(AffineEngineTest, RotateFitSizesAndTranslation) {
    const struct {
        std::uint32_t w, h;
        double angle;
        std::uint32_t outW, outH;
    } fits[] = {{100, 100, 45.0, 141, 141}, {200, 100, 30.0, 223, 186}, {7, 4, 270.0, 4, 7}};
    for (const auto& f : fits) {
        SCOPED_TRACE(f.angle);
        std::uint32_t w = 0, h = 0;
        ASSERT_EQ(iFace_CAffineEngine_SetRotateFitParam(engine, f.w, f.h, f.angle, &w, &h),
                  nullptr);
        EXPECT_EQ(w, f.outW);
        EXPECT_EQ(h, f.outH);
        EXPECT_EQ(engine->outWidth, f.outW);
    }
    iFace_CMatrix* fit = matrix();
    ASSERT_EQ(iFace_UAffine_CalcRotateFitParam(100, 100, 45.0, nullptr, nullptr, fit), nullptr);
    // At 45 degrees no corner of the square turns to a negative x, while the top right one reaches
    // y = -99 * 0.7071 = -70.0036, which the translation lifts to 0.
    EXPECT_NEAR(iFace_CMatrix_Get(fit, 0, 2), 0.0, 1e-9);
    EXPECT_NEAR(iFace_CMatrix_Get(fit, 1, 2), 70.0036, 1e-4);
    EXPECT_NE(iFace_UAffine_CalcRotateFitParam(0, 5, 10.0, nullptr, nullptr, fit), nullptr);
    EXPECT_EQ(p.errorId(), 27u);
    EXPECT_NE(iFace_UAffine_CalcRotateFitParam(5, 0, 10.0, nullptr, nullptr, fit), nullptr);
    EXPECT_EQ(p.errorId(), 28u);
}

TEST_F(AffineEngineTest, RotationMatrixExactOnlyAtTheQuarterTurns) {
    iFace_CMatrix* m = matrix();
    ASSERT_EQ(iFace_UAffine_Make3x3Mtx_Rotate(90.0, m), nullptr);
    EXPECT_EQ(iFace_CMatrix_Get(m, 0, 0), 0.0);
    EXPECT_EQ(iFace_CMatrix_Get(m, 0, 1), 1.0);
    EXPECT_EQ(iFace_CMatrix_Get(m, 1, 0), -1.0);
    ASSERT_EQ(iFace_UAffine_Make3x3Mtx_Rotate(-90.0, m), nullptr);
    EXPECT_NE(iFace_CMatrix_Get(m, 0, 0), 0.0) << "from cosine and sine";
    EXPECT_NEAR(iFace_CMatrix_Get(m, 0, 1), -1.0, 1e-15);
    EXPECT_NE(iFace_UAffine_Make3x3Mtx_Rotate(360.0, m), nullptr);
    EXPECT_EQ(p.errorId(), 27u);
    EXPECT_NEAR(iFace_CMatrix_Get(m, 0, 1), -1.0, 1e-15) << "refused: unchanged";
}

TEST_F(AffineEngineTest, SettingsRefusedWithTheirIds) {
    // The rows build on one another: a refused setting keeps the taps stored before it, so the 2
    // in the four refused rows comes from the second row. An accepted call after refusals has to
    // read as id 0 again.
    const struct {
        std::int32_t kind;
        std::uint32_t taps;
        std::uint32_t id;      // 0: accepted
        std::uint32_t stored;  // taps afterwards
    } cases[] = {{1, 9, 0, 1},  {2, 9, 0, 2},  {3, 3, 29, 2}, {3, 17, 29, 2},
                 {0, 4, 28, 2}, {4, 4, 28, 2}, {3, 16, 0, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.kind << "/" << c.taps);
        iFace_CAffineEngine_SetInterpolation(engine, c.kind, c.taps);
        EXPECT_EQ(p.errorId(), c.id);
        EXPECT_EQ(engine->taps, c.stored);
    }
    // 16 taps on a source of 15 rows.
    AffineSource src = Pattern(20, 15);
    iFace_CAffineEngine_SetOutSize(engine, 20, 15);
    EXPECT_TRUE(run(src).empty());
    EXPECT_EQ(p.errorId(), 19u);
    EXPECT_STREQ(p.em->current->function, "iFace_CAffineEngine_IEngine_Impl_CalcOutImgInfo");

    interpolate(1, 1);
    // 2^19 pixels times 4096 is 2^31, one more than a signed 32-bit fixed-point position can hold.
    const struct {
        const char* name;
        ImageInfo info;
        std::uint32_t outW, id;
    } sides[] = {
        {"source side of 2^19", Info(8, 1u << 19, 1, 1), 4, 19},
        {"output side of 2^19", Info(8, 4, 1, 1), 1u << 19, 19},
        {"five channels", Info(8, 4, 1, 5), 4, 22},
    };
    for (const auto& s : sides) {
        SCOPED_TRACE(s.name);
        iFace_CAffineEngine_SetOutSize(engine, s.outW, 1);
        ImageInfo info = s.info;
        EXPECT_NE(setSrcImgInfo_iFace_IEngine(Obj(engine), &info), nullptr);
        EXPECT_EQ(p.errorId(), s.id);
    }
}

// x' = 2x + 1 inverts to x = 0.5x' - 0.5. The singular matrix must be turned down without a trace
// in forward or inverse, so both still hold these values afterwards.
TEST_F(AffineEngineTest, SingularMatrixKeepsThePreviousTransform) {
    add(2, 0, 0, 2, 1, 0);
    iFace_CMatrix* zero = matrix();
    iFace_CMatrix_SetSize(zero, 3, 3);
    iFace_CMatrix_Set(zero, 2, 2, 1.0);
    EXPECT_NE(iFace_CAffineEngine_Add3x3Mtx(engine, zero), nullptr);
    EXPECT_EQ(p.errorId(), 6u);
    EXPECT_EQ(iFace_CMatrix_Get(engine->forward, 0, 0), 2.0);
    EXPECT_EQ(iFace_CMatrix_Get(engine->inverse, 0, 0), 0.5);
    EXPECT_EQ(iFace_CMatrix_Get(engine->inverse, 0, 2), -0.5);
    iFace_CMatrix* wide = matrix();
    iFace_CMatrix_SetSize(wide, 3, 2);
    EXPECT_NE(iFace_CAffineEngine_Add3x3Mtx(engine, wide), nullptr);
    EXPECT_EQ(p.errorId(), 28u);
    // Composition: the matrix added later acts after the earlier one.
    iFace_CAffineEngine_Clear3x3Mtx(engine);
    add(1, 0, 0, 1, 3, 0);
    add(2, 0, 0, 1, 0, 0);
    // Shift by 3, then double: x' = 2(x + 3) = 2x + 6. The opposite order would leave 3 here.
    EXPECT_EQ(iFace_CMatrix_Get(engine->forward, 0, 2), 6.0);
}

TEST_F(AffineEngineTest, BilinearPositionsAndRounding) {
    interpolate(2, 2);
    AffineSource src = Pattern(8, 2);
    // Half size: output column x samples 2x + 0.5, columns 2x and 2x + 1 at 2048 each.
    add(0.5, 0, 0, 0.5, 0, 0);
    iFace_CAffineEngine_SetOutSize(engine, 4, 1);
    std::vector<std::int32_t> got = run(src);
    ASSERT_EQ(got.size(), 4u);
    for (std::uint32_t x = 0; x < 4; ++x) {
        EXPECT_EQ(engine->xPositions[x], std::int32_t((2 * x) * 4096 + 2048));
        EXPECT_EQ(engine->xIndices[x], std::int32_t(2 * x));
        // The expected value rounds twice, across and then down, as the two passes do; a single
        // rounding at the end could differ by one.
        const std::int32_t h0 = AffineRound12((src.at(2 * x, 0) + src.at(2 * x + 1, 0)) * 2048);
        const std::int32_t h1 = AffineRound12((src.at(2 * x, 1) + src.at(2 * x + 1, 1)) * 2048);
        EXPECT_EQ(got[x], AffineRound12(h0 * 2048 + h1 * 2048)) << x;
    }

    // Twice the size: column 0 at -0.25 is background, column 1 at 0.25.
    iFace_CAffineEngine_Clear3x3Mtx(engine);
    add(2, 0, 0, 2, 0, 0);
    const std::uint32_t back[4] = {7, 0, 0, 0};
    iFace_CAffineEngine_SetBackColor(engine, back);
    iFace_CAffineEngine_SetOutSize(engine, 16, 4);
    got = run(src);
    ASSERT_EQ(got.size(), 64u);
    EXPECT_EQ(engine->xIndices[0], -1);
    EXPECT_EQ(engine->xPositions[1], 1024);
    EXPECT_EQ(got[16], 7);
    const std::int32_t h0 = AffineRound12(src.at(0, 0) * 3072 + src.at(1, 0) * 1024);
    const std::int32_t h1 = AffineRound12(src.at(0, 1) * 3072 + src.at(1, 1) * 1024);
    EXPECT_EQ(got[16 + 1], AffineRound12(h0 * 3072 + h1 * 1024)) << "row and column at 0.25";

    // 10 * 0.75 + 20 * 0.25 = 12.5 becomes 13 and 10.5 becomes 11: halves round up.
    const struct {
        const char* name;
        std::int32_t a, b;
        double shift;
        std::int32_t expected;
    } rounding[] = {{"10 and 20 at 0.25", 10, 20, 0.25, 13}, {"10 and 11 at 0.5", 10, 11, 0.5, 11}};
    for (const auto& r : rounding) {
        SCOPED_TRACE(r.name);
        AffineSource pair{Info(8, 2, 2, 1), {r.a, r.b, r.a, r.b}};
        iFace_CAffineEngine_Clear3x3Mtx(engine);
        add(1, 0, 0, 1, -r.shift, 0);
        iFace_CAffineEngine_SetOutSize(engine, 2, 2);
        got = run(pair);
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[0], r.expected);
        EXPECT_EQ(got[1], r.b) << "just below the width: the last column both neighbours";
    }
    // A position exactly at the width is outside.
    iFace_CAffineEngine_Clear3x3Mtx(engine);
    add(1, 0, 0, 1, -1, 0);
    iFace_CAffineEngine_SetOutSize(engine, 8, 2);
    got = run(src);
    EXPECT_EQ(engine->xIndices[7], -1);
    EXPECT_EQ(got[7], 7);
    EXPECT_EQ(got[6], src.at(7, 0));
}

TEST_F(AffineEngineTest, OutsideRowsFetchNothing) {
    for (std::int32_t kind : {1, 2, 3}) {
        SCOPED_TRACE(kind);
        interpolate(kind, 4);
        iFace_CAffineEngine_Clear3x3Mtx(engine);
        add(1, 0, 0, 1, 0, 6);
        iFace_CAffineEngine_SetOutSize(engine, 6, 6);
        AffineSource src = Pattern(6, 6);
        ImageInfo info = src.info;
        ASSERT_EQ(setSrcImgInfo_iFace_IEngine(Obj(engine), &info), nullptr);
        ASSERT_EQ(getLine_iFace_IEngine(Obj(engine), FillAffineSourceLine, &src, 2, line), nullptr);
        EXPECT_EQ(src.fetches, 0u);
        EXPECT_EQ(line->samples[0], 0);
    }
}

// The table holds cubic weights by distance, in steps of 1/4096 up to 8192, two pixels. At 2048,
// 1.25 * 0.125 - 2.25 * 0.25 + 1 = 0.59375, which times 4096 is 2432.
TEST_F(AffineEngineTest, SplineTableAndBicubicWindows) {
    ASSERT_EQ(iFace_CAffineEngine_MakeSplineCurve(engine), nullptr);
    const std::pair<int, std::int32_t> entries[] = {
        {0, 4096},  {1024, 3600}, {2048, 2432}, {3072, 1072}, {4095, 1},  {4096, 0},
        {4097, -1}, {5120, -432}, {6144, -384}, {7168, -144}, {8191, -1}, {8192, 0}};
    for (const auto& [i, v] : entries) EXPECT_EQ(engine->splineTable[i], v) << i;

    // 43008 is 10.5 * 4096, halfway between pixels 10 and 11. Eight taps halve the distances and
    // the weights: 0.5 becomes 0.25, table entry 1024 is 3600, and the weight is 1800. The weights
    // of a window add up to 4096; at position 0 the index before the first pixel is held at 0.
    const struct {
        std::uint32_t taps;
        std::int32_t p;
        std::vector<std::int32_t> index, weight;
    } windows[] = {
        {4, 43008, {9, 10, 11, 12}, {-384, 2432, 2432, -384}},
        {8, 43008, {7, 8, 9, 10, 11, 12, 13, 14}, {-72, -216, 536, 1800, 1800, 536, -216, -72}},
        {5, 43008, {8, 9, 10, 11, 12}, {0, -375, 2423, 2423, -375}},
        {16,
         43008,
         {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
         {-10, -67, -112, -73, 117, 436, 767, 990, 990, 767, 436, 117, -73, -112, -67, -10}},
        {4, 0, {0, 0, 1, 2}, {0, 4096, 0, 0}},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(::testing::Message() << w.taps << " taps at " << w.p);
        std::vector<std::int32_t> index(w.taps), weight(w.taps);
        ASSERT_EQ(iFace_CAffineEngine_MakeBicubicMask(engine, w.p, w.taps, (w.taps - 1) / 2,
                                                      iFace_CAffineEngine_KernelScale(w.taps), 30,
                                                      index.data(), weight.data()),
                  nullptr);
        EXPECT_EQ(index, w.index);
        EXPECT_EQ(weight, w.weight);
    }
    // 16384 / taps rounded down gives the entries for 4 and for 8 to 16; those for 5, 6 and 7 are
    // larger, as 3457 against 3276, so a plain division cannot replace them.
    const std::pair<std::uint32_t, std::int32_t> scales[] = {
        {4, 4096},  {5, 3457},  {6, 2906},  {7, 2443},  {8, 2048},  {9, 1820}, {10, 1638},
        {11, 1489}, {12, 1365}, {13, 1260}, {14, 1170}, {15, 1092}, {16, 1024}};
    for (const auto& [taps, scale] : scales)
        EXPECT_EQ(iFace_CAffineEngine_KernelScale(taps), scale) << taps;
}

// Output 2 at 2.5 meets 255 just at the weight -384, about -24; output 4 at 4.5 meets it at 2432 +
// 2432 - 384 = 4480, about 279. Narrowing to 8 bits is thus left to whoever takes the line.
TEST_F(AffineEngineTest, BicubicOvershootPassesUnclamped) {
    AffineSource edge{Info(8, 8, 4, 1), {}};
    for (int y = 0; y < 4; ++y)
        for (std::int32_t v : {0, 0, 0, 0, 255, 255, 255, 255}) edge.samples.push_back(v);
    interpolate(3, 4);
    add(1, 0, 0, 1, -0.5, 0);
    iFace_CAffineEngine_SetOutSize(engine, 8, 4);
    const std::vector<std::int32_t> got = run(edge);
    ASSERT_EQ(got.size(), 32u);
    EXPECT_EQ(got[2], AffineRound12(255 * -384)) << "below 0";
    EXPECT_EQ(got[4], AffineRound12(255 * (2432 + 2432 - 384 + 0) + 0)) << "above 255";
}

// The test does not know how many allocations precede the tables, so it fails the next one, then
// the one after, and so on until the error comes from the table maker.
TEST_F(AffineEngineTest, TablesAllocatedAgainAfterAFailedAllocation) {
    interpolate(3, 4);
    add(0.5, 0, 0, 0.5, 0, 0);
    iFace_CAffineEngine_SetOutSize(engine, 6, 6);
    AffineSource src = Pattern(12, 12);
    const std::vector<std::int32_t> good = run(src);
    ASSERT_FALSE(good.empty());
    // Grow the output, then make the tables' allocation fail: both are released.
    iFace_CAffineEngine_SetOutSize(engine, 7, 7);
    bool tableFailure = false;
    for (std::uint32_t ahead = 0; ahead < 40 && !tableFailure; ++ahead) {
        p.mm->SetFailSerial(p.mm, p.mm->nextSerial + ahead);
        tableFailure =
            run(src).empty() && p.errorId() == 7 &&
            std::string(p.em->current->function) == "iFace_CAffineEngine_CreateEfecientTables";
        // Disarms the injected failure, so that the run after the loop can allocate.
        p.mm->SetFailSerial(p.mm, 0);
    }
    ASSERT_TRUE(tableFailure);
    EXPECT_EQ(engine->xTable, nullptr);
    // A capacity left standing beside a null table would let the next run take the table as large
    // enough.
    EXPECT_EQ(engine->xTableCapacity, 0u);
    iFace_CAffineEngine_SetOutSize(engine, 7, 7);
    EXPECT_EQ(run(src).size(), 49u);
    EXPECT_NE(engine->xTable, nullptr);
    EXPECT_EQ(engine->yTableCapacity, 28u);
}

}  // namespace
}  // namespace irisweep
