// The negative frame analysis over a roll of 40 synthetic 1,000 x 667 negatives (analysis
// window 900 x 600), one thread: AnalyzeFilmFrame per frame, against two peers in the same run,
// a memcpy of each frame and a plain pass written here (the window copy and three 4,096-bin
// histograms of it). Compare the figures as ratios within one run. The tone profile of every
// frame of the analysed roll (whole-roll set, kinds 0 and 3) runs against the face finder alone
// on each frame's 8-bit window.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Film/Numeric/film_frame_analysis.h"
#include "Film/Numeric/film_params.h"
#include "Film/Numeric/film_tone_driver.h"
#include "face/face_finding.h"
#include "face/face_models.h"
#include "film/range_regression.h"
#include "film/region_profile.h"
#include "setuprecords/setup_image.h"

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
        // The tone profile's words as the set-up kit writes them.
        put(kNegaAimLevel, 1066);
        put(kNegaStartLevel, 1066);
        for (int i = 0; i < 4096; ++i)
            put(kNegaDefaultFilmEnd + 2 * i, static_cast<std::int16_t>(i));
        for (int i = 0; i < 256; ++i) put(kNegaContrastGains + 2 * i, 1000);
        const std::int16_t words[][2] = {{2, 1},  {3, 1},   {4, 99},  {5, 99},   {7, 10},  {8, 60},
                                         {9, 60}, {10, 40}, {11, 40}, {12, 300}, {13, 300}};
        for (const auto& w : words) put(2 * static_cast<std::size_t>(w[0]), w[1]);
        for (int i = 0; i < 1024; ++i) put(2 * (kShareWeightWord + i), 100);
        for (int i = 0; i < 100; ++i) put(2 * (kPositionWeightWord + i), 100);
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

// The roll analysed once, for the tone profiles.
struct AnalysedRoll {
    AnalysedRoll() {
        Roll& roll = TheRoll();
        auto record = std::make_unique<ExpCondData>();
        std::array<std::int8_t, kFrameFeatureBytes> features{};
        const std::int32_t given[3] = {400, 500, 700};
        for (int f = 0; f < kFrames; ++f) {
            analyses.push_back(std::make_unique<FilmFrameAnalysis>());
            std::memset(static_cast<void*>(analyses.back().get()), 0, sizeof(FilmFrameAnalysis));
            const FilmFrameImage image = roll.Image(f);
            ok = ok && AnalyzeFilmFrame(&image, given, roll.ref.data(), analyses.back().get(),
                                        record.get(), features.data()) == 0;
            list.push_back(analyses.back().get());
        }
        // Two one-class models of intercept 0, as in the set-up kit.
        for (std::size_t model : kRangeModelOffset) ae[model + 4] = 1;
    }
    std::vector<std::unique_ptr<FilmFrameAnalysis>> analyses;
    std::vector<FilmFrameAnalysis*> list;
    std::vector<std::uint8_t> lens = std::vector<std::uint8_t>(kLensRefParamBytes, 0);
    std::vector<std::uint8_t> ae = std::vector<std::uint8_t>(kNegaAeParamFileBytes, 0);
    bool ok = true;
};

AnalysedRoll& TheAnalysedRoll() {
    static AnalysedRoll roll;
    return roll;
}

template <typename T>
std::unique_ptr<T> Cleared() {
    auto record = std::make_unique<T>();
    std::memset(static_cast<void*>(record.get()), 0, sizeof(T));
    return record;
}

// Without the shipped face models the face search finds nothing at a fraction of its cost, and
// the figures would compare nothing; they are read from share/qel-station/lumaforge beside the
// benchmark's folder, where the build puts them.
bool FaceModelsMissing(benchmark::State& state) {
    const std::shared_ptr<const FaceModels> models = GetFaceModels();
    if (models->frontal.size() != 0 && models->tilted.size() != 0 && models->wavelet.size() != 0)
        return false;
    state.SkipWithError(("no face models in " + DefaultFaceModelFolder().string()).c_str());
    return true;
}

template <typename T>
void Clear(T* record) {
    std::memset(static_cast<void*>(record), 0, sizeof(T));
}

void BM_CalcFilmToneProfile(benchmark::State& state) {
    Roll& roll = TheRoll();
    AnalysedRoll& analysed = TheAnalysedRoll();
    if (!analysed.ok) state.SkipWithError("analysis failed");
    if (state.range(0) != 3 && FaceModelsMissing(state)) return;
    ToneCondition condition{};
    condition.kind = static_cast<std::int16_t>(state.range(0));
    const ToneClassModel model{};
    auto density = Cleared<FilmDensityRecord>();
    auto tables = Cleared<FrameToneTables>();
    auto profile = Cleared<FilmToneProfile>();
    auto result = Cleared<FilmToneResult>();
    auto output = Cleared<ExpCondData>();
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            // Each frame's records come cleared, as the set-up's result store gives them (the
            // gray balance adds its collection to the result's sums).
            Clear(tables.get());
            Clear(profile.get());
            Clear(result.get());
            Clear(output.get());
            const FilmFrameImage image = roll.Image(f);
            const FrameSet set{kFrames, f, f};
            const SetupCode code = CalcFilmToneProfile(
                &image, &condition, density.get(), analysed.list.data(), &set, roll.ref.data(),
                analysed.lens.data(), &model, analysed.ae.data(), tables.get(), profile.get(),
                result.get(), output.get());
            if (code != 0) state.SkipWithError("tone profile failed");
            benchmark::DoNotOptimize(result->targetOffset);
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_CalcFilmToneProfile)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

// The face finder alone on each frame's 8-bit window, made before the timing as the tone profile
// makes it: the window's positive against the frame's film bases (or the default ones) and the
// highlight level of the window sampled on the analysis grid.
void BM_FilmFindFaces(benchmark::State& state) {
    Roll& roll = TheRoll();
    AnalysedRoll& analysed = TheAnalysedRoll();
    if (!analysed.ok) state.SkipWithError("analysis failed");
    if (FaceModelsMissing(state)) return;
    std::vector<std::vector<std::uint8_t>> windows(kFrames);
    int withFaces = 0;
    for (int f = 0; f < kFrames; ++f) {
        const FilmFrameImage image = roll.Image(f);
        AnalysisBlockGrid grid{};
        if (CalcAnalysisBlockGrid(kWindowWidth, kWindowHeight,
                                  RefInt16(roll.ref.data(), kNegaMarginX),
                                  RefInt16(roll.ref.data(), kNegaMarginY), &grid) != 0) {
            state.SkipWithError("no analysis grid");
            return;
        }
        std::vector<std::uint16_t> samples(static_cast<std::size_t>(grid.samplesPerRow) *
                                           grid.sampledRows * 3);
        ImageRgb16 sampled{samples.data(), static_cast<std::int16_t>(grid.samplesPerRow),
                           static_cast<std::int16_t>(grid.sampledRows)};
        SampleImageBlocks(FrameWindowRows(image), grid.marginX, grid.marginY, grid.stepX,
                          grid.stepY, grid.samplesPerRow, grid.sampledRows, &sampled);
        std::vector<std::int32_t> histograms(3 * 4096, 0);
        const double highlight = FilmHighlightLevel(sampled, histograms.data());
        const std::int16_t* bases = analysed.analyses[f]->filmBases;
        const std::int32_t filmBases[3] = {bases[0], bases[1], bases[2]};
        windows[f].resize(static_cast<std::size_t>(kWindowWidth) * kWindowHeight * 3);
        if (!FilmFaceImage(image, filmBases, roll.ref.data(), highlight, windows[f].data())) {
            state.SkipWithError("no face image");
            return;
        }
        FaceRectList faces{};
        FilmFindFaces(windows[f].data(), kWindowWidth, kWindowHeight, &faces, 384);
        withFaces += faces.count > 0;
    }
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            FaceRectList faces{};
            FilmFindFaces(windows[f].data(), kWindowWidth, kWindowHeight, &faces, 384);
            benchmark::DoNotOptimize(faces.count);
        }
    }
    state.counters["frames_with_faces"] = withFaces;
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_FilmFindFaces)->Unit(benchmark::kMillisecond);

// Freed work images stay in the heap, as glibc's adaptive threshold keeps them in a long-running
// process once it has freed one such block; otherwise every frame's images would come as fresh
// pages, whose first touch costs more than the profile's own work on a virtual machine.
const bool kHeapKept = [] {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
