// 3D lookup-table conversion of a 4000 x 3000 picture through a 33-point table: 8-bit RGB to 8
// and to 12 bits, and a 16-bit picture through a deep table, each with the fast loops and with
// the plain loops only. Peers in the same run: a straightforward trilinear loop over the same
// grid (the cell found by a division per pixel, float weights) and a memcpy of the picture's
// bytes. Preparation of the state is outside the timed loop, as the engine prepares once a
// frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kernel/loops/cpu_features.h"
#include "kernel/ops/conv_color3d.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000, kPoints = 33;
constexpr std::size_t kPixels = static_cast<std::size_t>(kWidth) * kHeight;

template <typename T>
const std::vector<T>& Picture() {
    static const std::vector<T> picture = [] {
        std::vector<T> p(kPixels * 3);
        std::mt19937 rng(1);
        const int shift = sizeof(T) == 1 ? 0 : 8;
        // Smooth content with some noise, as photographs are.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int k = 0; k < 3; ++k) {
                    const int v = (x * (k + 1) / 16 + y / 12 + static_cast<int>(rng() & 15)) & 255;
                    p[(static_cast<std::size_t>(y) * kWidth + x) * 3 + k] =
                        static_cast<T>(v << shift | (shift ? static_cast<int>(rng() & 255) : 0));
                }
        return p;
    }();
    return picture;
}

// A 33-point grid over inBits codes holding a gentle colour twist with outMax as its top.
struct BenchGrid {
    std::vector<std::uint16_t> pos;
    std::vector<std::uint16_t> values;
    Table3D table{};
    BenchGrid(int inBits, int outMax) {
        const int codes = 1 << inBits;
        for (int i = 0; i < kPoints; ++i)
            pos.push_back(static_cast<std::uint16_t>(std::min(i * codes / (kPoints - 1), 65535)));
        values.resize(static_cast<std::size_t>(kPoints) * kPoints * kPoints * 3);
        std::size_t n = 0;
        for (int i = 0; i < kPoints; ++i)
            for (int j = 0; j < kPoints; ++j)
                for (int k = 0; k < kPoints; ++k) {
                    const double r = i / 32.0, g = j / 32.0, b = k / 32.0;
                    const double mix[3] = {0.9 * r + 0.1 * g, 0.8 * g + 0.1 * r + 0.1 * b,
                                           std::sqrt(b) * 0.7 + 0.3 * r * g};
                    for (double m : mix)
                        values[n++] = static_cast<std::uint16_t>(std::lround(m * outMax));
                }
        table = {kPoints, pos.data(), kPoints, pos.data(), kPoints, pos.data(), values.data()};
    }
};

template <typename In, typename Out>
void Lut3d(benchmark::State& state, int inBits, int outBits) {
    SetKernelPlainLoopsOnly(state.range(0) == 0);
    const auto& src = Picture<In>();
    std::vector<Out> dst(kPixels * 3);
    BenchGrid grid(inBits, (1 << outBits) - 1);
    const QoroImageType inType = inBits == 8 ? 0x120 : 0x128;
    const QoroImageType outType = outBits == 8 ? 0x120 : 0x124;
    ConvColor3DState* lut = nullptr;
    if (CreateConvColor3D(inType, outType, &grid.table, &lut) != 0) state.SkipWithError("create");
    for (auto _ : state) {
        if (ExecuteConvColor3D(src.data(), dst.data(), kWidth, kHeight, inType, outType, lut) != 0)
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(dst.data());
    }
    DeleteConvColor3D(&lut);
    SetKernelPlainLoopsOnly(false);
}

void Lut3d8To8(benchmark::State& state) {
    Lut3d<std::uint8_t, std::uint8_t>(state, 8, 8);
}
void Lut3d8To12(benchmark::State& state) {
    Lut3d<std::uint8_t, std::uint16_t>(state, 8, 12);
}
void Lut3d16To12(benchmark::State& state) {
    Lut3d<std::uint16_t, std::uint16_t>(state, 16, 12);
}

// The textbook loop: per pixel and axis a division finds the cell, float weights interpolate.
void StraightforwardTrilinear8To8(benchmark::State& state) {
    const auto& src = Picture<std::uint8_t>();
    std::vector<std::uint8_t> dst(kPixels * 3);
    BenchGrid grid(8, 255);
    const float step = 256.0f / (kPoints - 1);
    for (auto _ : state) {
        for (std::size_t p = 0; p < kPixels; ++p) {
            int cell[3];
            float f[3];
            for (int a = 0; a < 3; ++a) {
                const int c = src[p * 3 + a];
                cell[a] = std::min(static_cast<int>(c / step), kPoints - 2);
                f[a] = (c - grid.pos[cell[a]]) /
                       static_cast<float>(grid.pos[cell[a] + 1] - grid.pos[cell[a]]);
            }
            for (int o = 0; o < 3; ++o) {
                float v = 0;
                for (int corner = 0; corner < 8; ++corner) {
                    const int da = corner >> 2, db = corner >> 1 & 1, dc = corner & 1;
                    const float w =
                        (da ? f[0] : 1 - f[0]) * (db ? f[1] : 1 - f[1]) * (dc ? f[2] : 1 - f[2]);
                    const std::size_t point =
                        ((static_cast<std::size_t>(cell[0] + da) * kPoints) + cell[1] + db) *
                            kPoints +
                        cell[2] + dc;
                    v += w * grid.values[point * 3 + o];
                }
                dst[p * 3 + o] = static_cast<std::uint8_t>(std::min(255.0f, v + 0.5f));
            }
        }
        benchmark::DoNotOptimize(dst.data());
    }
}

void Memcpy8(benchmark::State& state) {
    const auto& src = Picture<std::uint8_t>();
    std::vector<std::uint8_t> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
}

}  // namespace

// Argument 1: fast loops where the processor has them; 0: plain loops only.
BENCHMARK(Lut3d8To8)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(Lut3d8To12)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(Lut3d16To12)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(StraightforwardTrilinear8To8)->Unit(benchmark::kMillisecond);
BENCHMARK(Memcpy8)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
