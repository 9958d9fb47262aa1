// The kernel's geometry on a 4000 x 3000 8-bit RGB picture: reduction to print size (frame and
// band), enlargement, a thumbnail, and the quarter and half turns, each with the fast loops and
// with the plain loops only. The yardsticks in the same run: libvips' resize of the same
// in-memory picture to the same sizes on one thread (when the build found libvips), and a memcpy
// of the same bytes for the turns.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kernel/loops/cpu_features.h"
#include "kernel/loops/image_type.h"
#include "kernel/ops/resize.h"
#include "kernel/ops/rotate.h"

#ifdef QEL_HAVE_VIPS
#include "vips_peer.h"
#endif

namespace {

constexpr int kWidth = 4000, kHeight = 3000;
constexpr QoroImageType kType = 0x120;

const std::vector<std::uint8_t>& Picture() {
    static const std::vector<std::uint8_t> picture = [] {
        std::vector<std::uint8_t> p(static_cast<std::size_t>(kWidth) * kHeight * 3);
        std::mt19937 rng(1);
        // Smooth content with some noise, as photographs are.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int k = 0; k < 3; ++k)
                    p[(static_cast<std::size_t>(y) * kWidth + x) * 3 + k] =
                        static_cast<std::uint8_t>((x * (k + 1) / 16 + y / 12 + (rng() & 15)) & 255);
        return p;
    }();
    return picture;
}

void Frame(benchmark::State& state, int dstW, int dstH) {
    SetKernelPlainLoopsOnly(state.range(0) == 0);
    const auto& src = Picture();
    std::vector<std::uint8_t> dst(static_cast<std::size_t>(CalcRowBytes(dstW, 3, 8, 1)) * dstH);
    for (auto _ : state) {
        if (ExecuteResize(src.data(), kWidth, kHeight, dst.data(), dstW, dstH, kType, 0, 0, kWidth,
                          kHeight) != 0)
            state.SkipWithError("resize failed");
        benchmark::DoNotOptimize(dst.data());
    }
    SetKernelPlainLoopsOnly(false);
}

void Band(benchmark::State& state, int dstW, int dstH) {
    SetKernelPlainLoopsOnly(state.range(0) == 0);
    const auto& src = Picture();
    const int stride = CalcRowBytes(kWidth, 3, 8, 1);
    for (auto _ : state) {
        ResizeBandState* band = nullptr;
        int maxRows = 0;
        CreateResizeBand(kWidth, kHeight, dstW, dstH, kType, 0, 0, kWidth, kHeight, &band,
                         &maxRows);
        std::vector<std::uint8_t> rows(static_cast<std::size_t>(CalcRowBytes(dstW, 3, 8, 1)) *
                                       maxRows);
        for (int r = 0; r < kHeight; ++r) {
            int n = 0;
            ExecuteResizeBand(&src[static_cast<std::size_t>(r) * stride], rows.data(), &n, band);
        }
        DeleteResizeBand(&band);
        benchmark::DoNotOptimize(rows.data());
    }
    SetKernelPlainLoopsOnly(false);
}

void Turn(benchmark::State& state, int code) {
    SetKernelPlainLoopsOnly(state.range(0) == 0);
    const auto& src = Picture();
    std::vector<std::uint8_t> dst(src.size());
    for (auto _ : state) {
        ExecuteRotate(src.data(), dst.data(), kWidth, kHeight, kType, code);
        benchmark::DoNotOptimize(dst.data());
    }
    SetKernelPlainLoopsOnly(false);
}

void Memcpy(benchmark::State& state) {
    const auto& src = Picture();
    std::vector<std::uint8_t> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
}

#ifdef QEL_HAVE_VIPS
// libvips' resize (its default kernel) from the same picture to the same output size.
void VipsResize(benchmark::State& state, int dstW, int dstH) {
    const auto& src = Picture();
    const double scale = static_cast<double>(dstW) / kWidth;
    const double vscale = static_cast<double>(dstH) / kHeight;
    RunVipsPeer(state, src.data(), src.size(), kWidth, kHeight, 3, VIPS_FORMAT_UCHAR,
                "vips_resize failed", [&](VipsImage* in, VipsImage** out) {
                    return vips_resize(in, out, scale, "vscale", vscale, nullptr);
                });
}
BENCHMARK_CAPTURE(VipsResize, print_1800x1200, 1800, 1200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(VipsResize, enlarge_6000x4500, 6000, 4500)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(VipsResize, thumbnail_320x240, 320, 240)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

// Argument 1: fast loops where the processor has them; 0: plain loops only.
BENCHMARK_CAPTURE(Frame, print_1800x1200, 1800, 1200)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Band, print_1800x1200, 1800, 1200)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Frame, enlarge_6000x4500, 6000, 4500)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Frame, thumbnail_320x240, 320, 240)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Turn, quarter_code1, 1)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Turn, half_code2, 2)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
