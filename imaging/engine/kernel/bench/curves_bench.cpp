// The kernel's 1D and matrix colour conversions on a 4000 x 3000 picture: a 1D curve set at
// 8 -> 8 and 16 -> 16 bits, a linear matrix (fast and plain loops) and a second-order matrix,
// with a memcpy of the same source bytes in the same run as the yardstick.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kernel/loops/cpu_features.h"
#include "kernel/loops/image_type.h"
#include "kernel/ops/conv_color_1d.h"
#include "kernel/ops/conv_color_mtx.h"

namespace {

constexpr std::uint32_t kWidth = 4000, kHeight = 3000;
constexpr QoroImageType k8 = 0x120, k16 = 0x128;

// Smooth content with some noise, as photographs are, at 8 or 16 bits a sample.
const std::vector<std::uint8_t>& Picture(bool deep) {
    static const auto make = [](bool wide) {
        const std::size_t samples = std::size_t{kWidth} * kHeight * 3;
        std::vector<std::uint8_t> p(samples * (wide ? 2 : 1));
        std::mt19937 rng(1);
        for (std::size_t i = 0; i < samples; ++i) {
            const std::size_t x = i / 3 % kWidth, y = i / 3 / kWidth, k = i % 3;
            const unsigned v = (x * (k + 1) / 16 + y / 12 + (rng() & 15)) & 255;
            if (wide) {
                const std::uint16_t s = static_cast<std::uint16_t>(v * 257);
                std::memcpy(&p[2 * i], &s, 2);
            } else {
                p[i] = static_cast<std::uint8_t>(v);
            }
        }
        return p;
    };
    static const std::vector<std::uint8_t> narrow = make(false), wide = make(true);
    return deep ? wide : narrow;
}

void Memcpy(benchmark::State& state) {
    const auto& src = Picture(state.range(0) != 0);
    std::vector<std::uint8_t> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
}

void Curves(benchmark::State& state) {
    const bool deep = state.range(0) != 0;
    const QoroImageType type = deep ? k16 : k8;
    ConvColorCoefParam coefs{};
    for (auto& row : coefs.coef) {
        row[0] = deep ? 300.0 : 2.0;
        row[1] = 0.9;
        row[2] = deep ? 1e-6 : 1e-4;
    }
    ConvColor1DTable* table = nullptr;
    if (CreateConvColorCoef(type, type, &coefs, &table) != 0) {
        state.SkipWithError("curve creation failed");
        return;
    }
    const auto& src = Picture(deep);
    std::vector<std::uint8_t> dst(src.size());
    for (auto _ : state) {
        ExecuteConvColorCoef(src.data(), dst.data(), kWidth, kHeight, type, type, table);
        benchmark::DoNotOptimize(dst.data());
    }
    DeleteConvColor1D(&table);
}

void Matrix(benchmark::State& state, bool secondOrder) {
    SetKernelPlainLoopsOnly(state.range(0) == 0);
    // A saturation boost with a small offset, as a colour profile carries.
    const double rows[3][4] = {
        {1.2, -0.15, -0.05, 2.0}, {-0.1, 1.15, -0.05, 0.0}, {-0.05, -0.2, 1.25, -1.5}};
    ConvColorMtxParam m{};
    for (int r = 0; r < 3; ++r)
        for (int i = 0; i < 4; ++i) m.term[r][i] = rows[r][i];
    if (secondOrder) m.term[1][7] = 1e-5;
    ConvColorMtxState* mtx = nullptr;
    CreateConvColorMtx(k8, k8, &m, &mtx);
    const auto& src = Picture(false);
    std::vector<std::uint8_t> dst(src.size());
    for (auto _ : state) {
        ExecuteConvColorMtx(src.data(), dst.data(), kWidth, kHeight, k8, k8, mtx);
        benchmark::DoNotOptimize(dst.data());
    }
    DeleteConvColorMtx(&mtx);
    SetKernelPlainLoopsOnly(false);
}

}  // namespace

BENCHMARK(Memcpy)->ArgName("deep")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Curves)->ArgName("deep")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Matrix, linear, false)
    ->ArgName("fast")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Matrix, second_order, true)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
