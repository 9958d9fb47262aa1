// The affine engine's AVX2 passes give the plain loops' samples, bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "iFace_CAffineEngine.h"
#include "iFace_CAffineEngine_loops.h"
#include "iFace_UAffine.h"
#include "kernel/loops/cpu_features.h"
#include "pipeline_test_support.h"

namespace irisweep {
namespace {

using testing::Info;
using testing::Obj;
using testing::PipelineEnv;

struct LoopSource {
    ImageInfo info;
    std::vector<std::int32_t> samples;
};

EngineResult FillLoopSourceLine(void* context, std::uint32_t line, iFace_CImage* image) {
    auto* s = static_cast<LoopSource*>(context);
    ImageInfo one = s->info;
    one.height = 1;
    iFace_CImage_SetImageInfo(image, &one);
    const std::size_t n = std::size_t(one.width) * one.channels;
    for (std::size_t i = 0; i < n; ++i) image->samples[i] = s->samples[line * n + i];
    return nullptr;
}

// Every output sample of one engine run through the transform chosen.
std::vector<std::int32_t> RunEngine(const EngineEnv* env, LoopSource& src, std::int32_t kind,
                                    std::uint32_t taps, double angle, bool scaled) {
    iFace_CAffineEngine* e = new_iFace_CAffineEngine(env);
    iFace_CAffineEngine_SetInterpolation(e, kind, taps);
    // A different value per channel, so background written to the wrong channel shows.
    const std::uint32_t back[4] = {1, 2, 3, 4};
    iFace_CAffineEngine_SetBackColor(e, back);
    if (scaled) {
        // A reduction with a shift: columns outside on both sides.
        iFace_CMatrix* m = new_iFace_CMatrix(env);
        iFace_CMatrix_SetSize(m, 3, 3);
        iFace_CMatrix_SetIdentity(m);
        iFace_CMatrix_Set(m, 0, 0, 0.7);
        iFace_CMatrix_Set(m, 1, 1, 0.8);
        iFace_CMatrix_Set(m, 0, 2, 2.5);
        iFace_CMatrix_Set(m, 1, 2, -0.5);
        iFace_CAffineEngine_Add3x3Mtx(e, m);
        // Deleted right after Add3x3Mtx, so the engine must not depend on the caller's matrix from
        // here on.
        delete_iFace_CMatrix(m);
        iFace_CAffineEngine_SetOutSize(e, src.info.width + 3, src.info.height);
    } else {
        iFace_CAffineEngine_SetRotateFitParam(e, src.info.width, src.info.height, angle, nullptr,
                                              nullptr);
    }
    // A copy for the engine to overwrite with the output size; the callback goes on reading
    // src.info.
    ImageInfo info = src.info;
    std::vector<std::int32_t> out;
    iFace_CImage* line = new_iFace_CImage(env);
    if (setSrcImgInfo_iFace_IEngine(Obj(e), &info) == nullptr) {
        for (std::uint32_t y = 0; y < info.height; ++y) {
            if (getLine_iFace_IEngine(Obj(e), FillLoopSourceLine, &src, y, line) != nullptr) {
                // A half-made picture must not pass for a result; the caller treats empty as
                // failure.
                out.clear();
                break;
            }
            out.insert(out.end(), line->samples, line->samples + line->samplesPerLine);
        }
    }
    delete_iFace_CImage(line);
    delete_iFace_CAffineEngine(e);
    return out;
}

// Runs the same engine settings twice, once with the plain loops forced, and compares the outputs.
// A 256-bit register holds eight 32-bit samples, so widths 7, 8, 9 and 33 lie below, at and just
// past whole registers at one channel. Without AVX2 the two runs would compare the plain loops
// with themselves, hence the skip.
TEST(AffineLoops, FastPassesMatchThePlainLoops) {
    if (HasKernelAVX2() == 0) GTEST_SKIP() << "no AVX2 on this machine";
    PipelineEnv p;
    // A fixed seed keeps the samples the same from run to run.
    std::mt19937 random(7);
    const struct {
        std::int32_t kind;
        std::uint32_t taps;
    } kinds[] = {{2, 2}, {3, 4}, {3, 8}, {3, 16}, {3, 5}};
    for (std::uint32_t channels = 1; channels <= 4; ++channels) {
        for (std::uint32_t width : {1u, 7u, 8u, 9u, 33u}) {
            LoopSource src{Info(8, width, 17, channels), {}};
            for (std::size_t i = 0; i < std::size_t(width) * 17 * channels; ++i)
                src.samples.push_back(std::int32_t(random() % 256));
            for (const auto& k : kinds) {
                // The source must be at least as wide as the taps; the height of 17 leaves room
                // for the 16-tap kernel.
                if (k.taps > width) continue;
                for (double angle : {0.0, 17.0, 30.0, 45.0, 90.0, 180.0, 271.0, -1.0}) {
                    SCOPED_TRACE(::testing::Message()
                                 << channels << " channels, width " << width << ", taps " << k.taps
                                 << ", angle " << angle);
                    // -1 is not an angle here but marks the run with the scaling matrix.
                    const bool scaled = angle < 0;
                    SetKernelPlainLoopsOnly(true);
                    const std::vector<std::int32_t> plain =
                        RunEngine(&p.env, src, k.kind, k.taps, angle, scaled);
                    // The switch outlives the engine run, so it goes back before the fast run and
                    // before an ASSERT can leave the test.
                    SetKernelPlainLoopsOnly(false);
                    const std::vector<std::int32_t> fast =
                        RunEngine(&p.env, src, k.kind, k.taps, angle, scaled);
                    // Two failed runs would be equal, both empty.
                    ASSERT_FALSE(plain.empty());
                    EXPECT_EQ(fast, plain);
                }
            }
        }
    }
}

// Calls the loops directly with full-range random integers, so products and sums wrap. The wide
// registers wrap modulo 2^32 by nature, and the plain loops have to give the same bits.
TEST(AffineLoops, FastPassesWrapAsThePlainLoops) {
    if (HasKernelAVX2() == 0) GTEST_SKIP() << "no AVX2 on this machine";
    // Samples and weights whose products leave 32 bits.
    std::mt19937 random(11);
    const auto any = [&] { return std::int32_t(random()); };
    for (std::uint32_t taps : {2u, 4u, 8u, 16u}) {
        SCOPED_TRACE(taps);
        // 35 samples starting at sample 2 end with the 37th; 35 is four registers of eight and
        // three left over.
        std::vector<std::vector<std::int32_t>> rows(taps, std::vector<std::int32_t>(37));
        std::vector<const std::int32_t*> pointers;
        for (auto& r : rows) {
            for (auto& v : r) v = any();
            pointers.push_back(r.data());
        }
        std::vector<std::int32_t> weights(taps);
        for (auto& w : weights) w = any();
        std::vector<std::int32_t> plain(35), fast(35);
        AffineVerticalRun(pointers.data(), 2, weights.data(), taps, 35, plain.data());
        AffineVerticalRun_AVX2(pointers.data(), 2, weights.data(), taps, 35, fast.data());
        EXPECT_EQ(fast, plain);

        const std::uint32_t channels = 3, width = 21;
        // With 16 taps the window of index 0 starts at -7 and that of index 18 ends at 26, past
        // the last column 20, so both edges of the row are tried along with the inside.
        std::vector<std::int32_t> src(width * channels), indices(19), table(19 * taps);
        for (auto& v : src) v = any();
        for (std::size_t x = 0; x < indices.size(); ++x) indices[x] = std::int32_t(x);
        for (auto& w : table) w = any();
        std::vector<std::int32_t> plainRow(19 * channels), fastRow(19 * channels);
        AffineBicubicRun(src.data(), width - 1, channels, indices.data(), table.data(), 0, 19, taps,
                         (taps - 1) / 2, plainRow.data());
        AffineBicubicRun_AVX2(src.data(), width - 1, channels, indices.data(), table.data(), 0, 19,
                              taps, (taps - 1) / 2, fastRow.data());
        EXPECT_EQ(fastRow, plainRow);
    }
}

}  // namespace
}  // namespace irisweep
