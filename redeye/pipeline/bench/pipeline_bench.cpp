// The pipeline engine's costs. MemToMem of a 4000 x 3000 8-bit RGB picture into an 8-bit buffer,
// without engines (every line read into a line image and exported again, through the wrappers
// and the error protocol), against memcpy of the same bytes. And the fixed cost of one face-patch
// run (both managers, the processor with its six readers and writers, their tear-down) against
// the pixel work of a 280 x 280 one-plane copy through such a processor.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "iFace_CImageProcessor.h"

namespace {

using namespace irisweep;

std::vector<std::uint8_t> Picture(std::size_t bytes) {
    std::vector<std::uint8_t> v(bytes);
    for (std::size_t i = 0; i < bytes; ++i) v[i] = static_cast<std::uint8_t>((i * 31) >> 3);
    return v;
}

struct Run {
    Run() : mm(CreateMemManager(501)), em(CreateErrManager(501)), env{mm, em} {
        em->SetCallLog(em, nullptr);
        processor = new_iFace_CImageProcessor(&env);
    }
    ~Run() {
        delete_iFace_CImageProcessor(processor);
        DeleteErrManager(em);
        DeleteMemManager(mm);
    }
    MemManager* mm;
    ErrManager* em;
    EngineEnv env;
    iFace_CImageProcessor* processor = nullptr;
};

void MemToMemCopy(benchmark::State& state, std::uint32_t width, std::uint32_t height,
                  std::uint32_t channels) {
    const ImageInfo info{8, width, height, channels, 0, 1, 0};
    const auto bytes = static_cast<std::uint32_t>(CalcDataSize(&info));
    const std::vector<std::uint8_t> src = Picture(bytes);
    std::vector<std::uint8_t> dst(bytes);
    Run run;
    for (auto _ : state) {
        if (iFace_CImageProcessor_MemToMem(run.processor, src.data(), &info, dst.data(), bytes, 8))
            state.SkipWithError("MemToMem failed");
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}

void MemcpyCopy(benchmark::State& state, std::uint32_t width, std::uint32_t height,
                std::uint32_t channels) {
    const std::size_t bytes = std::size_t{width} * height * channels;
    const std::vector<std::uint8_t> src = Picture(bytes);
    std::vector<std::uint8_t> dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}

// What a face-patch run pays besides the pixels.
void FacePatchSetUp(benchmark::State& state) {
    for (auto _ : state) {
        Run run;
        if (run.processor == nullptr) state.SkipWithError("no processor");
        benchmark::DoNotOptimize(run.processor);
    }
}

}  // namespace

BENCHMARK_CAPTURE(MemToMemCopy, rgb_4000x3000, 4000, 3000, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MemcpyCopy, rgb_4000x3000, 4000, 3000, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(FacePatchSetUp)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MemToMemCopy, patch_280x280, 280, 280, 1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
