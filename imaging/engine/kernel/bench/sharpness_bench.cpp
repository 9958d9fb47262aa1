// The sharpening families on 8-bit RGB pictures of 2138 x 1536 (the double unsharp mask's
// whole-image path) and 4000 x 3000 (its banded path): the luminance unsharp mask with the 5-tap
// mask and set-up-like curves, fast rows and plain rows, and the double unsharp mask with the
// 11- and 3-tap masks. The peer in the same run is libvips' sharpen of the same in-memory picture
// on one thread, when the build found libvips.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "kernel/loops/cpu_features.h"
#include "kernel/ops/kernel_memory.h"
#include "kernel/ops/yusm.h"
#include "kernel/ops/yusm_double.h"

#ifdef QEL_HAVE_VIPS
#include "vips_peer.h"
#endif

namespace {

struct Size {
    int w, h;
};
constexpr Size kSizes[] = {{2138, 1536}, {4000, 3000}};

const std::vector<std::uint8_t>& Picture(int which) {
    static std::vector<std::uint8_t> pictures[2];
    auto& p = pictures[which];
    if (p.empty()) {
        const auto [w, h] = kSizes[which];
        p.resize(static_cast<std::size_t>(w) * h * 3);
        std::mt19937 rng(1);
        // Smooth content with edges and some noise, as photographs are.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k)
                    p[(static_cast<std::size_t>(y) * w + x) * 3 + k] =
                        static_cast<std::uint8_t>(((x / 40 + y / 30) % 2 ? 170 : 60) +
                                                  (x * (k + 1) / 64) % 40 + (rng() & 15));
    }
    return p;
}

void YUsm(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    SetKernelPlainLoopsOnly(state.range(1) == 0);
    const YUsmCurvePoint level[] = {{0, 0.6}, {0.25, 1.2}, {0.8, 1.0}, {1, 0.7}};
    const YUsmCurvePoint gain[] = {{-1, 1.3}, {-0.03, 1}, {0, 0}, {0.03, 1}, {1, 1.3}};
    std::vector<std::int16_t> levelTable(1024), gainTable(2048);
    MakeYUsmTables(0x120, 4, level, 5, gain, levelTable.data(), gainTable.data());
    const std::int32_t mask[] = {8, 32, 48, 32, 8};
    YUsmState* usm = nullptr;
    CreateYUsm(0x120, 5, mask, 2.2f, levelTable.data(), gainTable.data(), &usm);
    auto img = Picture(which);
    for (auto _ : state) {
        if (ExecuteYUsm(img.data(), img.data(), kSizes[which].w, kSizes[which].h, 0x120, usm))
            state.SkipWithError("unsharp mask failed");
        benchmark::DoNotOptimize(img.data());
    }
    DeleteYUsm(&usm);
    SetKernelPlainLoopsOnly(false);
}

// range(0) the picture, range(1) the path: 0 as the size chooses, 1 whole-image, 2 banded;
// range(2) 0 for the plain loops only.
void YUsmDouble(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const int path = static_cast<int>(state.range(1));
    SetKernelPlainLoopsOnly(state.range(2) == 0);
    const std::int32_t maskL[] = {1, 3, 8, 15, 23, 28, 23, 15, 8, 3, 1};
    const std::int32_t maskML[] = {32, 64, 32};
    std::vector<std::int16_t> midLevel(1024, 128), highLevel(1024, 140), midGain(2048),
        highGain(2048);
    for (int i = 0; i < 2048; ++i) {
        const int a = std::abs(i - 1024);
        midGain[i] = static_cast<std::int16_t>(a < 6 ? 64 : 150);
        highGain[i] = static_cast<std::int16_t>(a < 4 ? 0 : 180);
    }
    YUsmDoubleBlock* block = nullptr;
    CreateYUsmDouble(0x120, 11, maskL, 3, maskML, 1.4f, midLevel.data(), midGain.data(), 1.8f,
                     highLevel.data(), highGain.data(), &block);
    auto img = Picture(which);
    for (auto _ : state) {
        const int rc = path == 0 ? ExecuteYUsmDouble(img.data(), img.data(), kSizes[which].w,
                                                     kSizes[which].h, 0x120, block)
                                 : RunYUsmDoublePath(img.data(), img.data(), kSizes[which].w,
                                                     kSizes[which].h, 0x120, *block, path == 1);
        if (rc) state.SkipWithError("double unsharp mask failed");
        benchmark::DoNotOptimize(img.data());
    }
    DeleteKernelParam(reinterpret_cast<void**>(&block));
    SetKernelPlainLoopsOnly(false);
}

#ifdef QEL_HAVE_VIPS
void VipsSharpen(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const auto& img = Picture(which);
    RunVipsPeer(state, img.data(), img.size(), kSizes[which].w, kSizes[which].h, 3,
                VIPS_FORMAT_UCHAR, "vips_sharpen failed",
                [](VipsImage* in, VipsImage** out) { return vips_sharpen(in, out, nullptr); });
}
BENCHMARK(VipsSharpen)
    ->ArgName("size")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

}  // namespace

BENCHMARK(YUsm)
    ->ArgNames({"size", "fast"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(YUsmDouble)
    ->ArgNames({"size", "path", "fast"})
    ->Args({0, 0, 1})
    ->Args({1, 0, 1})
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({0, 2, 1})
    ->Args({1, 1, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
