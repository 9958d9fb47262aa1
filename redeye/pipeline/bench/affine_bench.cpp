// The affine engine's costs through the image processor's MemToMem, one thread: a 2000 x 2000
// 8-bit plane turned by 30 degrees (rotate-fit, bilinear) and scaled by 0.5 (bicubic, 8 taps),
// and a 280 x 280 face-patch turn including the pipeline's set-up and tear-down, each against
// libvips' similarity and affine transforms with the same interpolators when the build found
// libvips.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "iFace_CAffineEngine.h"
#include "iFace_CImageProcessor.h"

#ifdef QEL_HAVE_VIPS
#include "vips_peer.h"
#endif

namespace {

using namespace irisweep;

// A repeatable ramp that climbs about 2.3 per pixel and wraps at 256: i = 110 gives 4070 >> 4 =
// 254, and i = 111 gives 4107 >> 4 = 256, stored as 0. Rows simply continue the ramp.
std::vector<std::uint8_t> Plane(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> v(std::size_t{width} * height);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>((i * 37) >> 4);
    return v;
}

// Managers, a processor and one affine engine in its list; configure() sets the engine up and
// answers the output size.
struct AffineRun {
    AffineRun() : mm(CreateMemManager(501)), em(CreateErrManager(501)), env{mm, em} {
        processor = new_iFace_CImageProcessor(&env);
        engine = new_iFace_CAffineEngine(&env);
        iFace_CEngineList_AddEngine(iFace_CImageProcessor_GetEngineList(processor),
                                    &engine->object);
    }
    // The managers go last, because deleting the engine still reports through em and hands its
    // memory back to mm.
    ~AffineRun() {
        delete_iFace_CImageProcessor(processor);
        delete_iFace_CAffineEngine(engine);
        DeleteErrManager(em);
        DeleteMemManager(mm);
    }
    // True when MemToMem answers null, meaning no error. The output buffer must already have its
    // final size, since that size is passed along; Rotate and Scale see to it.
    bool run(const std::vector<std::uint8_t>& src, std::uint32_t width, std::uint32_t height,
             std::vector<std::uint8_t>& out) {
        const ImageInfo info{8, width, height, 1, 0, 1, 0};
        return iFace_CImageProcessor_MemToMem(processor, src.data(), &info, out.data(),
                                              std::uint32_t(out.size()), 8) == nullptr;
    }
    // Members are initialised in declaration order, so mm and em must stay above env, whose
    // initialiser reads both.
    MemManager* mm;
    ErrManager* em;
    EngineEnv env;
    iFace_CImageProcessor* processor = nullptr;
    iFace_CAffineEngine* engine = nullptr;
};

// The engine works out the size that holds the turned picture. On failure w and h stay 0 and the
// output is left empty.
void Rotate(AffineRun& r, std::uint32_t width, std::uint32_t height, double angle,
            std::vector<std::uint8_t>& out) {
    std::uint32_t w = 0, h = 0;
    iFace_CAffineEngine_SetInterpolation(r.engine, kAffineBilinear, 2);
    iFace_CAffineEngine_SetRotateFitParam(r.engine, width, height, angle, &w, &h);
    out.resize(std::size_t{w} * h);
}

// Expects a fresh engine: Add3x3Mtx multiplies onto the current transform, so a second call would
// scale by 0.25.
void Scale(AffineRun& r, std::uint32_t width, std::uint32_t height,
           std::vector<std::uint8_t>& out) {
    iFace_CMatrix* m = new_iFace_CMatrix(&r.env);
    iFace_CMatrix_SetSize(m, 3, 3);
    iFace_CMatrix_SetIdentity(m);
    iFace_CMatrix_Set(m, 0, 0, 0.5);
    iFace_CMatrix_Set(m, 1, 1, 0.5);
    iFace_CAffineEngine_Add3x3Mtx(r.engine, m);
    // The engine has copied its product by now, so the matrix can go before the run.
    delete_iFace_CMatrix(m);
    iFace_CAffineEngine_SetInterpolation(r.engine, kAffineBicubic, 8);
    // A matrix alone sets no output size, so it is given by hand: 1000 x 1000 for a 2000 x 2000
    // source.
    iFace_CAffineEngine_SetOutSize(r.engine, width / 2, height / 2);
    out.resize(std::size_t{width / 2} * (height / 2));
}

void AffineRotate30Bilinear(benchmark::State& state) {
    const std::vector<std::uint8_t> src = Plane(2000, 2000);
    std::vector<std::uint8_t> out;
    AffineRun r;
    // Set-up stays outside the timed loop, so only MemToMem is measured.
    Rotate(r, 2000, 2000, 30.0, out);
    for (auto _ : state) {
        if (!r.run(src, 2000, 2000, out)) state.SkipWithError("MemToMem failed");
        benchmark::DoNotOptimize(out.data());
    }
}

void AffineScaleHalfBicubic8(benchmark::State& state) {
    const std::vector<std::uint8_t> src = Plane(2000, 2000);
    std::vector<std::uint8_t> out;
    AffineRun r;
    Scale(r, 2000, 2000, out);
    for (auto _ : state) {
        // A failure marks the whole benchmark as an error, so that the time of a refused run is
        // not reported as a result.
        if (!r.run(src, 2000, 2000, out)) state.SkipWithError("MemToMem failed");
        benchmark::DoNotOptimize(out.data());
    }
}

// A face patch as the feature check cuts it: everything made, run and torn down each time.
void AffineFacePatch280(benchmark::State& state) {
    const std::vector<std::uint8_t> src = Plane(280, 280);
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        // Declared inside the loop, so construction and destruction are both timed. The output
        // vector lives outside it and allocates only on the first pass, because the size stays the
        // same afterwards.
        AffineRun r;
        Rotate(r, 280, 280, 17.0, out);
        if (!r.run(src, 280, 280, out)) state.SkipWithError("MemToMem failed");
        benchmark::DoNotOptimize(out.data());
    }
}

#ifdef QEL_HAVE_VIPS
void VipsSimilarity(benchmark::State& state, int side, double angle) {
    const std::vector<std::uint8_t> src = Plane(std::uint32_t(side), std::uint32_t(side));
    VipsInterpolate* bilinear = nullptr;
    RunVipsPeer(state, src.data(), src.size(), side, side, 1, VIPS_FORMAT_UCHAR,
                "vips_similarity failed", [&](VipsImage* in, VipsImage** out) {
                    // Made on the first call and kept, so later iterations pay for the transform
                    // alone.
                    if (bilinear == nullptr) bilinear = vips_interpolate_new("bilinear");
                    return vips_similarity(in, out, "angle", angle, "interpolate", bilinear,
                                           nullptr);
                });
    // Still null if the callback never ran, and g_object_unref must not be given null.
    if (bilinear != nullptr) g_object_unref(bilinear);
}

void VipsAffineHalfBicubic(benchmark::State& state) {
    const std::vector<std::uint8_t> src = Plane(2000, 2000);
    VipsInterpolate* bicubic = nullptr;
    RunVipsPeer(state, src.data(), src.size(), 2000, 2000, 1, VIPS_FORMAT_UCHAR,
                "vips_affine failed", [&](VipsImage* in, VipsImage** out) {
                    if (bicubic == nullptr) bicubic = vips_interpolate_new("bicubic");
                    // The four numbers are the 2 x 2 matrix, here the same halving on both axes as
                    // in Scale.
                    return vips_affine(in, out, 0.5, 0.0, 0.0, 0.5, "interpolate", bicubic,
                                       nullptr);
                });
    if (bicubic != nullptr) g_object_unref(bicubic);
}
#endif

}  // namespace

BENCHMARK(AffineRotate30Bilinear)->Unit(benchmark::kMillisecond);
BENCHMARK(AffineScaleHalfBicubic8)->Unit(benchmark::kMillisecond);
BENCHMARK(AffineFacePatch280)->Unit(benchmark::kMicrosecond);
#ifdef QEL_HAVE_VIPS
// Wall time is used because libvips can compute on worker threads, whose work the main thread's
// CPU time would leave out.
BENCHMARK_CAPTURE(VipsSimilarity, rotate30_2000, 2000, 30.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(VipsAffineHalfBicubic)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(VipsSimilarity, patch17_280, 280, 17.0)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
#endif

BENCHMARK_MAIN();
