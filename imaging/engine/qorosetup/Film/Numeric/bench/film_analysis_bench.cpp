// The negative frame analysis over a roll of 40 synthetic 1,000 x 667 negatives (analysis
// window 900 x 600), one thread: AnalyzeFilmFrame per frame, against two peers in the same run,
// a memcpy of each frame and a plain pass written here (the window copy and three 4,096-bin
// histograms of it). Compare the figures as ratios within one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Film/Numeric/film_frame_analysis.h"
#include "Film/Numeric/film_params.h"

namespace {

using namespace qoro;

constexpr int kFrames = 40;
constexpr int kWidth = 1000, kHeight = 667;
constexpr int kWindowWidth = 900, kWindowHeight = 600;

// A negative: an orange film base, a density ramp with a coloured patch per frame, fine noise.
std::vector<std::uint16_t> Negative(int frame) {
    std::vector<std::uint16_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 3);
    std::uint32_t noise = 12345u + static_cast<std::uint32_t>(frame);
    const int base[3] = {300, 450, 600};
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int n = static_cast<int>(noise >> 28) - 8;
            const int ramp = (x + y + 37 * frame) % 1400;
            const bool patch = (x / 120 + y / 90 + frame) % 7 == 0;
            std::uint16_t* p = &pixels[(static_cast<std::size_t>(y) * kWidth + x) * 3];
            for (int c = 0; c < 3; ++c) {
                const int colour = patch ? (c == 0 ? 500 : c == 1 ? -100 : 0) : 0;
                p[c] = static_cast<std::uint16_t>(std::clamp(base[c] + ramp + colour + n, 0, 4095));
            }
        }
    }
    return pixels;
}

struct Roll {
    Roll() {
        for (int f = 0; f < kFrames; ++f) frames.push_back(Negative(f));
        ref.assign(kNegaRefParamBytes, 0);
        const auto put = [&](std::size_t at, std::int16_t v) { std::memcpy(&ref[at], &v, 2); };
        put(kNegaRangeK, 1000);
        put(kNegaLowPercent, 1);
        put(kNegaHighPercent, 99);
        put(kNegaNormDivisor, 1000);
        put(kNegaMarginX, 5);
        put(kNegaMarginY, 5);
        for (int i = 0; i < 1024; ++i) put(kNegaGrayAxisWeights + 2 * i, 1);
        for (int i = 0; i < 300; ++i) {
            put(kNegaChromaThresholds + 2 * i, 120);
            put(kNegaDistanceThresholds + 2 * i, 40);
        }
        for (int i = 0; i < 1024; ++i) {
            const std::int32_t t = 40000;
            std::memcpy(&ref[kNegaSeedThresholds + 4 * i], &t, 4);
        }
    }
    FilmFrameImage Image(int f) {
        return FilmFrameImage{
            frames[f].data(), kWidth, kHeight, kWindowWidth, kWindowHeight, 500, 333, 50, 33, 500};
    }
    std::vector<std::vector<std::uint16_t>> frames;
    std::vector<std::uint8_t> ref;
};

Roll& TheRoll() {
    static Roll roll;
    return roll;
}

void BM_AnalyzeFilmFrame(benchmark::State& state) {
    Roll& roll = TheRoll();
    auto analysis = std::make_unique<FilmFrameAnalysis>();
    auto record = std::make_unique<ExpCondData>();
    std::array<std::int8_t, kFrameFeatureBytes> features{};
    const std::int32_t given[3] = {400, 500, 700};
    // The caller clears the record before each frame; that clearing is not counted here (the
    // analysis gives the same work on a record that already holds a frame's sums).
    std::memset(static_cast<void*>(analysis.get()), 0, sizeof(FilmFrameAnalysis));
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            const FilmFrameImage image = roll.Image(f);
            const SetupCode code = AnalyzeFilmFrame(&image, given, roll.ref.data(), analysis.get(),
                                                    record.get(), features.data());
            if (code != 0) state.SkipWithError("analysis failed");
            benchmark::DoNotOptimize(analysis->stats);
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_AnalyzeFilmFrame)->Unit(benchmark::kMillisecond);

// The block-transform features alone, the analysis' last step.
void BM_BlockFeatures(benchmark::State& state) {
    Roll& roll = TheRoll();
    auto record = std::make_unique<ExpCondData>();
    std::array<std::int8_t, kFrameFeatureBytes> features{};
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            const FilmFrameImage image = roll.Image(f);
            if (ExtractFrameBlockFeatures(image, roll.ref.data(), record.get(), features) != 0) {
                state.SkipWithError("features failed");
            }
            benchmark::DoNotOptimize(features.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_BlockFeatures)->Unit(benchmark::kMillisecond);

void BM_MemcpyFrames(benchmark::State& state) {
    Roll& roll = TheRoll();
    std::vector<std::uint16_t> copy(roll.frames[0].size());
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            std::memcpy(copy.data(), roll.frames[f].data(), copy.size() * sizeof(std::uint16_t));
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_MemcpyFrames)->Unit(benchmark::kMillisecond);

// The plain pass: copy the window, histogram its three channels.
void BM_PlainWindowPass(benchmark::State& state) {
    Roll& roll = TheRoll();
    std::vector<std::uint16_t> window(static_cast<std::size_t>(kWindowWidth) * kWindowHeight * 3);
    std::vector<std::int32_t> histograms(3 * 4096);
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            const std::uint16_t* frame = roll.frames[f].data();
            for (int y = 0; y < kWindowHeight; ++y) {
                std::memcpy(&window[static_cast<std::size_t>(y) * kWindowWidth * 3],
                            frame + (static_cast<std::size_t>(y + 33) * kWidth + 50) * 3,
                            kWindowWidth * 3 * sizeof(std::uint16_t));
            }
            std::fill(histograms.begin(), histograms.end(), 0);
            for (std::size_t i = 0; i < window.size(); i += 3) {
                ++histograms[window[i]];
                ++histograms[4096 + window[i + 1]];
                ++histograms[8192 + window[i + 2]];
            }
            benchmark::DoNotOptimize(histograms.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_PlainWindowPass)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
