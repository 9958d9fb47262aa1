// The filter's image steps on a 6 x 9 page (1832 x 2748), one core: the density compensation at
// sharpening levels 0, 4 and 8 and the colour correction, each with the AVX2 twins and with the
// plain loops, the resize both ways, and as yardsticks the link library's SmearControlFast and
// libvips' sharpen (when the build found libvips) of the same page. Goals: level 4 within 1.3 x
// SmearControlFast, a whole page (correction, density compensation at level 4) within 1 s.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "image_steps_loops.h"
#include "prep/krv_prep.h"
#include "rastertodune/image_steps.h"
#ifdef QEL_HAVE_VIPS
#include "vips_peer.h"
#endif

namespace {

constexpr int kW = 1832, kH = 2748;

const std::vector<uint8_t>& page() {
    static const std::vector<uint8_t> p = [] {
        std::vector<uint8_t> v(size_t(kW) * kH * 3);
        std::mt19937 rng(3);
        for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t((i / 3 % 256 + (rng() & 15)) & 0xFF);
        return v;
    }();
    return p;
}

// The second argument 1 runs the plain loops.
class PlainLoops {
  public:
    explicit PlainLoops(const benchmark::State& state) : m_on(state.range(1) == 1) {
        rastertodune::SetFilterPlainLoopsOnly(m_on);
    }
    ~PlainLoops() { rastertodune::SetFilterPlainLoopsOnly(false); }

  private:
    bool m_on;
};

void BM_SmearControl(benchmark::State& state) {
    const int option = int(state.range(0)) - 4;  // level 0 (option 5), 4 (0), 8 (4)
    const PlainLoops plain(state);
    uint8_t lut[768];
    rastertodune::GetSmearlut(lut, false);
    std::vector<uint8_t> planes(page().size());
    for (auto _ : state) {
        rastertodune::SmearControl(page().data(), kW, kH, lut, planes.data(), false,
                                   state.range(0) == 0 ? 5 : option);
        benchmark::DoNotOptimize(planes.data());
    }
}
BENCHMARK(BM_SmearControl)
    ->ArgsProduct({{0, 4, 8}, {0, 1}})
    ->ArgNames({"level", "plain"})
    ->Unit(benchmark::kMillisecond);

void BM_ColorCorrection(benchmark::State& state) {
    const PlainLoops plain(state);
    const auto table = rastertodune::makeCorrectionTable(2, 3, 1, 0, 0, 0, false);
    std::vector<uint8_t> image = page();
    for (auto _ : state) {
        for (int y = 0; y < kH; ++y)
            rastertodune::ColorCorrection(image.data() + size_t(y) * kW * 3, kW, table);
        benchmark::DoNotOptimize(image.data());
    }
}
BENCHMARK(BM_ColorCorrection)
    ->ArgsProduct({{0}, {0, 1}})
    ->ArgNames({"", "plain"})
    ->Unit(benchmark::kMillisecond);

void BM_SmearControlFastYardstick(benchmark::State& state) {
    uint8_t lut[768];
    rastertodune::GetSmearlut(lut, false);
    std::vector<uint8_t> planes(page().size());
    for (auto _ : state) {
        qel::krv::prep::SmearControlFast(page().data(), kW, kH, 0, 11, lut, planes.data(),
                                         int(planes.size()), 0);
        benchmark::DoNotOptimize(planes.data());
    }
}
BENCHMARK(BM_SmearControlFastYardstick)->Unit(benchmark::kMillisecond);

#ifdef QEL_HAVE_VIPS
void BM_VipsSharpenYardstick(benchmark::State& state) {
    RunVipsPeer(state, page().data(), page().size(), kW, kH, 3, VIPS_FORMAT_UCHAR,
                "vips_sharpen failed",
                [](VipsImage* in, VipsImage** out) { return vips_sharpen(in, out, nullptr); });
}
BENCHMARK(BM_VipsSharpenYardstick)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif

void BM_Resize(benchmark::State& state) {
    const int percent = int(state.range(0));
    std::vector<uint8_t> image;
    for (auto _ : state) {
        state.PauseTiming();
        image = page();
        state.ResumeTiming();
        if (percent > 0)
            rastertodune::ResizePicture(image.data(), kW, kH, percent, percent);
        else
            rastertodune::ResizePictureAverage(image.data(), kW, kH, percent, percent);
        benchmark::DoNotOptimize(image.data());
    }
}
BENCHMARK(BM_Resize)->Arg(10)->Arg(-10)->Unit(benchmark::kMillisecond);

void BM_WholePage(benchmark::State& state) {
    uint8_t lut[768];
    rastertodune::GetSmearlut(lut, false);
    const auto table = rastertodune::makeCorrectionTable(2, 3, 1, 0, 0, 0, false);
    std::vector<uint8_t> image, planes(page().size());
    for (auto _ : state) {
        state.PauseTiming();
        image = page();
        state.ResumeTiming();
        for (int y = 0; y < kH; ++y)
            rastertodune::ColorCorrection(image.data() + size_t(y) * kW * 3, kW, table);
        rastertodune::SmearControl(image.data(), kW, kH, lut, planes.data(), false, 0);
        benchmark::DoNotOptimize(planes.data());
    }
}
BENCHMARK(BM_WholePage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
