// The resampler on a 4000 x 3000 8-bit RGB picture, interleaved and as its three planes, to the
// detection's first pyramid level (scale 0.3, kind 7) and at 0.6 (kind 4), in the single and the
// double form. The yardsticks in the same run: the engine kernel's resize called directly with
// the same table, taps and stretch (what the resampler adds on top of it), and libvips' resize of
// the same bytes on one thread (when the build found libvips).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "kernel/ops/resize.h"
#include "kernel/resample/resizer.h"

#ifdef QEL_HAVE_VIPS
#include "kernel/bench/vips_peer.h"
#endif

namespace {

using irisweep::ResizerContext;

constexpr std::uint32_t kWidth = 4000, kHeight = 3000;

struct Source {
    std::vector<std::uint8_t> rgb;
    std::vector<std::uint8_t> planes[3];
};

const Source& Pictures() {
    static const Source source = [] {
        Source s;
        s.rgb.resize(std::size_t{kWidth} * kHeight * 3);
        for (auto& p : s.planes) p.resize(std::size_t{kWidth} * kHeight);
        std::mt19937 rng(1);
        // Smooth content with some noise, as photographs are.
        for (std::uint32_t y = 0; y < kHeight; ++y)
            for (std::uint32_t x = 0; x < kWidth; ++x)
                for (std::uint32_t k = 0; k < 3; ++k) {
                    const auto v =
                        static_cast<std::uint8_t>((x * (k + 1) / 16 + y / 12 + (rng() & 15)) & 255);
                    const std::size_t at = std::size_t{y} * kWidth + x;
                    s.rgb[at * 3 + k] = v;
                    s.planes[k][at] = v;
                }
        return s;
    }();
    return source;
}

std::int32_t KindFor(double scale) {
    return scale < 0.5 ? 7 : 4;
}

// ResizeByScale of the interleaved picture (planes = false) or of its three planes through one
// context; Scale picks the form.
template <typename Scale>
void Resampler(benchmark::State& state, double scale, bool planes) {
    const Source& src = Pictures();
    const QoroImageType type = planes ? 0x000 : 0x120;
    const auto outW = static_cast<std::int32_t>(kWidth * scale + 0.5);
    const irisweep::ResizerParams params{KindFor(scale), outW, 1.0};
    ResizerContext* ctx = nullptr;
    if (irisweep::CreateResizer(type, &params, &ctx) != 0) {
        state.SkipWithError("CreateResizer failed");
        return;
    }
    std::uint32_t w, line, outH;
    irisweep::CalcResizeOutput(kWidth, kHeight, static_cast<Scale>(scale), &w, &line, &outH, ctx);
    std::vector<std::uint8_t> dst(std::size_t{line} * outH * (planes ? 3 : 1));
    for (auto _ : state) {
        std::uint32_t h = 0;
        bool ok = true;
        if (planes) {
            for (int k = 0; k < 3; ++k)
                ok &= irisweep::ResizeByScale(
                          src.planes[k].data(), kWidth, kHeight, static_cast<Scale>(scale),
                          dst.data() + std::size_t{line} * outH * k, &h, ctx) == 0;
        } else {
            ok = irisweep::ResizeByScale(src.rgb.data(), kWidth, kHeight, static_cast<Scale>(scale),
                                         dst.data(), &h, ctx) == 0;
        }
        if (!ok) state.SkipWithError("ResizeByScale failed");
        benchmark::DoNotOptimize(dst.data());
    }
    irisweep::DeleteResizer(&ctx);
}

void SingleForm(benchmark::State& state, double scale, bool planes) {
    Resampler<float>(state, scale, planes);
}

void DoubleForm(benchmark::State& state, double scale, bool planes) {
    Resampler<double>(state, scale, planes);
}

// The kernel's own entry with what the resampler would pass it: the kind's taps and stretch, or
// the strong reduction, from a table made once.
void KernelDirect(benchmark::State& state, double scale, bool planes) {
    const Source& src = Pictures();
    const QoroImageType type = planes ? 0x000 : 0x120;
    const auto outW = static_cast<int>(kWidth * scale + 0.5);
    const auto outH = static_cast<int>(static_cast<float>(scale) * static_cast<float>(kHeight));
    const int line = outW * (planes ? 1 : 3);
    auto table = std::make_unique<ResizeKernelTable>();
    CreateCubicTable(-0.75f, table.get());
    const std::int32_t kind = KindFor(scale);
    std::vector<std::uint8_t> dst(static_cast<std::size_t>(line) * outH * (planes ? 3 : 1));
    auto run = [&](const std::uint8_t* from, std::uint8_t* to) {
        if (kind == 7)
            return ExecuteResizeReduce(from, kWidth, kHeight, to, outW, outH, type, 0, 0, kWidth,
                                       kHeight, table.get());
        return ExecuteResizeTable(from, kWidth, kHeight, to, outW, outH, type, 0, 0, kWidth,
                                  kHeight, table.get(), irisweep::GetFilterKernelScale(kind),
                                  irisweep::GetFilterTaps(kind));
    };
    for (auto _ : state) {
        bool ok = true;
        if (planes) {
            for (int k = 0; k < 3; ++k)
                ok &= run(src.planes[k].data(),
                          dst.data() + static_cast<std::size_t>(line) * outH * k) == 0;
        } else {
            ok = run(src.rgb.data(), dst.data()) == 0;
        }
        if (!ok) state.SkipWithError("kernel resize failed");
        benchmark::DoNotOptimize(dst.data());
    }
}

}  // namespace

BENCHMARK_CAPTURE(SingleForm, rgb_level0_0_3, 0.3, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DoubleForm, rgb_level0_0_3, 0.3, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(KernelDirect, rgb_level0_0_3, 0.3, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SingleForm, planes_level0_0_3, 0.3, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DoubleForm, planes_level0_0_3, 0.3, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(KernelDirect, planes_level0_0_3, 0.3, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SingleForm, rgb_0_6, 0.6, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DoubleForm, rgb_0_6, 0.6, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(KernelDirect, rgb_0_6, 0.6, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SingleForm, planes_0_6, 0.6, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DoubleForm, planes_0_6, 0.6, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(KernelDirect, planes_0_6, 0.6, true)->Unit(benchmark::kMillisecond);

#ifdef QEL_HAVE_VIPS
namespace {

// libvips' resize (its default kernel) of the same bytes by the same scale.
void VipsResize(benchmark::State& state, double scale, bool planes) {
    const Source& src = Pictures();
    auto one = [&](const std::vector<std::uint8_t>& bytes, int bands) {
        RunVipsPeer(state, bytes.data(), bytes.size(), kWidth, kHeight, bands, VIPS_FORMAT_UCHAR,
                    "vips_resize failed", [&](VipsImage* in, VipsImage** out) {
                        return vips_resize(in, out, scale, nullptr);
                    });
    };
    if (!planes) return one(src.rgb, 3);
    // Three planes: one libvips run per plane, each one iteration of the loop.
    if (!StartVipsPeer()) {
        state.SkipWithError("libvips did not start");
        return;
    }
    for (auto _ : state) {
        for (int k = 0; k < 3; ++k) {
            VipsImage* in = vips_image_new_from_memory(src.planes[k].data(), src.planes[k].size(),
                                                       kWidth, kHeight, 1, VIPS_FORMAT_UCHAR);
            VipsImage* out = nullptr;
            std::size_t bytes = 0;
            void* result = nullptr;
            if (in && vips_resize(in, &out, scale, nullptr) == 0)
                result = vips_image_write_to_memory(out, &bytes);
            benchmark::DoNotOptimize(result);
            g_free(result);
            if (out) g_object_unref(out);
            if (in) g_object_unref(in);
            if (!result) state.SkipWithError("vips_resize failed");
        }
    }
}

}  // namespace

BENCHMARK_CAPTURE(VipsResize, rgb_level0_0_3, 0.3, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(VipsResize, planes_level0_0_3, 0.3, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(VipsResize, rgb_0_6, 0.6, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(VipsResize, planes_0_6, 0.6, true)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

BENCHMARK_MAIN();
