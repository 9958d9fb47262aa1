// The whole print image preparation of one print at the largest size of a kind: colour
// adjustment, 3D conversion, tone and smear compensation, plane split; with a memcpy of the same
// bytes as the baseline.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "prep/krv_prep.h"

using namespace qel::krv::prep;

namespace {

std::vector<uint8_t> photo(int w, int h) {
    std::vector<uint8_t> img(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &img[(size_t(y) * w + x) * 3];
            p[0] = uint8_t((x * 7 + y) & 255);
            p[1] = uint8_t((x + y * 3) & 255);
            p[2] = uint8_t(((x ^ y) * 5) & 255);
        }
    return img;
}

void convert3D(uint8_t* img, size_t pixels, const uint8_t* map) {
    for (size_t i = 0; i < pixels; ++i, img += 3) {
        int r = img[0], g = img[1], b = img[2];
        ImprovementChange3D(map, &r, &g, &b);
        img[0] = uint8_t(r);
        img[1] = uint8_t(g);
        img[2] = uint8_t(b);
    }
}

void splitPlanes(const uint8_t* img, size_t pixels, uint8_t* planes) {
    for (size_t i = 0; i < pixels; ++i) {
        planes[i] = img[3 * i + 2];
        planes[pixels + i] = img[3 * i + 1];
        planes[2 * pixels + i] = img[3 * i];
    }
}

void prepare(benchmark::State& state, int kind, int w, int h) {
    const std::vector<uint8_t> src = photo(w, h);
    std::vector<uint8_t> img(src.size()), planes(src.size());
    uint8_t tone[kToneTableSize];
    LoadToneTable(0, kind, tone, 0);
    std::vector<uint8_t> map(kDmapSize);
    InitDmapTbl(map.data(), kDmapSize, kind, 0, 0);
    ColorAdjustParams p;
    p.biWidth = w;
    p.biHeight = h;
    p.caBrightness = 1;
    p.caSharpness = 3;
    const size_t pixels = size_t(w) * h;
    for (auto _ : state) {
        std::memcpy(img.data(), src.data(), src.size());
        GetColorAdjImage(&p, img.data(), kind == 6 ? 2 : 1);
        convert3D(img.data(), pixels, map.data());
        if (kind == 6) {
            SmearControlNew(img.data(), w, h, 0, kind, tone, planes.data(), int(planes.size()));
        } else {
            SmearControl(img.data(), w, h, 0, kind, tone);
            splitPlanes(img.data(), pixels, planes.data());
        }
        benchmark::DoNotOptimize(planes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}

void memcpyBaseline(benchmark::State& state, int w, int h) {
    std::vector<uint8_t> a(size_t(w) * h * 3, 1), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}

}  // namespace

BENCHMARK_CAPTURE(prepare, kind4_2444x3764, 4, 2444, 3764)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(prepare, kind6_1832x2748, 6, 1832, 2748)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(memcpyBaseline, 2444x3764, 2444, 3764)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(memcpyBaseline, 1832x2748, 1832, 2748)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
