// The tone family and the smoothing operations on pictures of 2138 x 1536 and 4000 x 3000: tone
// and hybrid tone on 12-bit RGB with a 63-sample extension, noise reduction and skin smoothing
// on 8-bit RGB. The peer in the same run is libvips' Gaussian blur on one thread, when the build
// found libvips: sigma 8 on the 16-bit luminance plane for tone, sigma 1.5 on the 8-bit picture
// for the pyramid operations; its CPU time is the process's, since libvips works on its own
// thread. fast:0 runs the plain loops only.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kernel/loops/cpu_features.h"
#include "kernel/ops/kernel_memory.h"
#include "kernel/ops/noise_reduction.h"
#include "kernel/ops/tone.h"

#ifdef QEL_HAVE_VIPS
#include "vips_peer.h"
#endif

namespace {

// Width and height in pixels.
struct Size {
    int w, h;
};
// The first benchmark argument, shown as size, indexes this table and the picture cache alike, so
// a further size also needs a further slot in that cache.
constexpr Size kSizes[] = {{2138, 1536}, {4000, 3000}};

// Smooth content with edges, skin-like and neutral areas and some noise, as photographs are.
template <typename T>
const std::vector<T>& Picture(int which, int max) {
    // One pair of pictures per sample type, kept for the life of the process. The slot depends on
    // T and which alone, so the max of the first call sticks; callers therefore pair 8-bit samples
    // with 255 and 16-bit samples with 4095 throughout.
    static std::vector<T> pictures[2];
    auto& p = pictures[which];
    if (p.empty()) {
        const auto [w, h] = kSizes[which];
        p.resize(static_cast<std::size_t>(w) * h * 3);
        // The fixed seed gives the same noise in every run, so timings compare on equal content.
        std::mt19937 rng(1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k) {
                    // Blocks of 40 x 30 pixels alternate between two levels, with a ramp, noise
                    // and a drop of 20 per channel on top. The base runs from 60 - 40 = 20 to 170
                    // + 39 + 15 = 224, which at max 4095 scales to 321 and 3597.
                    const int base = ((x / 40 + y / 30) % 2 ? 170 : 60) + (x * (k + 1) / 64) % 40 +
                                     static_cast<int>(rng() & 15) - 20 * k;
                    p[(static_cast<std::size_t>(y) * w + x) * 3 + k] =
                        static_cast<T>(std::max(0, base) * max / 255);
                }
    }
    return p;
}

// Fills the fields both tone records share, writing raw bytes at each field's offset, so one
// template serves both layouts. The byte counts are fixed here and must match the fields: 24 for
// three doubles, 32 for four, 2 per table entry.
template <typename Params>
void FillToneRecord(Params& p) {
    // Has to come first, since it clears the whole record; fields not set below stay zero.
    std::memset(&p, 0, sizeof p);
    const double weights[3] = {0.3, 0.59, 0.11};
    std::memcpy(reinterpret_cast<unsigned char*>(&p) + offsetof(Params, weight), weights, 24);
    const std::int32_t delay = 63;
    std::memcpy(reinterpret_cast<unsigned char*>(&p) + offsetof(Params, Delay), &delay, 4);
    const double filters[4] = {0.9, 10.0, 0.98, 50.0};
    std::memcpy(reinterpret_cast<unsigned char*>(&p) + offsetof(Params, AlphaSmall), filters, 32);
    // One entry per 12-bit code. The first table falls from 128 at code 0 to -127 at 4095, and is
    // 0 from 2033 to 2063 because the division truncates toward zero; the second rises from 0 to
    // 2047.
    for (int i = 0; i < 4096; ++i) {
        const std::int16_t tone = static_cast<std::int16_t>((2048 - i) / 16);
        const std::int16_t pull = static_cast<std::int16_t>(i / 2);
        std::memcpy(reinterpret_cast<unsigned char*>(&p) + offsetof(Params, TBL) + 2 * i, &tone, 2);
        std::memcpy(reinterpret_cast<unsigned char*>(&p) + offsetof(Params, Lutw) + 2 * i, &pull,
                    2);
    }
}

void Tone12(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    // The setting outlives this function, which is why it is put back after the loop; otherwise a
    // plain run would slow the benchmarks that follow.
    SetKernelPlainLoopsOnly(state.range(1) == 0);
    static LumivexParams2 params;
    FillToneRecord(params);
    LumivexState* tone = nullptr;
    CreateLumivex2(&params, &tone);
    const auto& src = Picture<std::uint16_t>(which, 4095);
    std::vector<std::uint16_t> dst(src.size());
    for (auto _ : state) {
        if (ExecuteLumivex(src.data(), dst.data(), kSizes[which].w, kSizes[which].h, 0x124, tone))
            state.SkipWithError("tone failed");
        benchmark::DoNotOptimize(dst.data());
    }
    // The delete call takes the address of a void pointer, so it gets a copy of the handle; tone
    // itself must not be used afterwards.
    void* h = tone;
    DeleteKernelParam(&h);
    SetKernelPlainLoopsOnly(false);
}

void HybridTone12(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    SetKernelPlainLoopsOnly(state.range(1) == 0);
    static HybridLumivexParams params;
    FillToneRecord(params);
    // Must follow FillToneRecord, whose memset would wipe these entries. The first table goes from
    // 75 down to -129, the second from 0 up to 40.
    for (int i = 0; i < 4096; ++i) {
        params.TBL_Skin1[i] = static_cast<std::int16_t>((1500 - i) / 20);
        params.TBL_Skin2[i] = static_cast<std::int16_t>(i / 100);
    }
    params.AE = 200;
    HybridLumivexState* tone = nullptr;
    CreateHybridLumivex(&params, &tone);
    const auto& src = Picture<std::uint16_t>(which, 4095);
    std::vector<std::uint16_t> dst(src.size());
    for (auto _ : state) {
        if (ExecuteHybridLumivex(src.data(), dst.data(), kSizes[which].w, kSizes[which].h, 0x124,
                                 tone))
            state.SkipWithError("hybrid tone failed");
        benchmark::DoNotOptimize(dst.data());
    }
    void* h = tone;
    DeleteKernelParam(&h);
    SetKernelPlainLoopsOnly(false);
}

void NoiseReduction(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    SetKernelPlainLoopsOnly(state.range(1) == 0);
    const auto& src = Picture<std::uint8_t>(which, 255);
    std::vector<std::uint8_t> dst(src.size());
    // No prepared state is passed in, so whatever the call sets up for itself is part of the
    // measured time.
    for (auto _ : state) {
        if (ExecuteNoiseReduction(src.data(), dst.data(), kSizes[which].w, kSizes[which].h, 300,
                                  13000))
            state.SkipWithError("noise reduction failed");
        benchmark::DoNotOptimize(dst.data());
    }
    SetKernelPlainLoopsOnly(false);
}

void SkinSmoothing(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    SetKernelPlainLoopsOnly(state.range(1) == 0);
    const auto& src = Picture<std::uint8_t>(which, 255);
    std::vector<std::uint8_t> dst(src.size());
    for (auto _ : state) {
        if (ExecuteDermalis(src.data(), dst.data(), kSizes[which].w, kSizes[which].h, 1))
            state.SkipWithError("skin smoothing failed");
        benchmark::DoNotOptimize(dst.data());
    }
    SetKernelPlainLoopsOnly(false);
}

#ifdef QEL_HAVE_VIPS
// range(0) the picture, range(1) 0 for the 16-bit luminance plane (sigma 8), 1 for the 8-bit
// picture (sigma 1.5).
void VipsGaussBlur(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const bool rgb = state.range(1) == 1;
    const auto [w, h] = kSizes[which];
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    const double sigma = rgb ? 1.5 : 8.0;
    // The closing nullptr ends libvips' variable argument list.
    auto blur = [sigma](VipsImage* in, VipsImage** out) {
        return vips_gaussblur(in, out, sigma, nullptr);
    };
    if (rgb) {
        RunVipsPeer(state, Picture<std::uint8_t>(which, 255).data(), pixels * 3, w, h, 3,
                    VIPS_FORMAT_UCHAR, "vips_gaussblur failed", blur);
        return;
    }
    // The single plane takes the smallest of each pixel's three samples, not a weighted sum:
    // samples 963, 642 and 321 give 321. It is built before the timed loop.
    const auto& p = Picture<std::uint16_t>(which, 4095);
    std::vector<std::uint16_t> luma(pixels);
    for (std::size_t i = 0; i < pixels; ++i)
        luma[i] = std::min({p[3 * i], p[3 * i + 1], p[3 * i + 2]});
    // The size is in bytes, two per sample. libvips reads this memory in place, so luma has to
    // outlive the call, which runs every iteration before it returns.
    RunVipsPeer(state, luma.data(), pixels * 2, w, h, 1, VIPS_FORMAT_USHORT,
                "vips_gaussblur failed", blur);
}
BENCHMARK(VipsGaussBlur)
    ->ArgNames({"size", "rgb"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
#endif

}  // namespace

// The product yields four runs, each size with fast loops and then plain ones. The order of the
// lists must match range(0) and range(1) in the function; the names only label the output.
BENCHMARK(Tone12)
    ->ArgNames({"size", "fast"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(HybridTone12)
    ->ArgNames({"size", "fast"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(NoiseReduction)
    ->ArgNames({"size", "fast"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SkinSmoothing)
    ->ArgNames({"size", "fast"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
