// The whole print image preparation of one print at the largest size of a kind: colour
// adjustment, 3D conversion, tone and smear compensation, plane split; the kernels and their
// plain forms, with a memcpy of the same bytes as the baseline; and the smear step of kinds 10
// and 11 alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "prep/krv_prep.h"
#include "prep/krv_prep_plain.h"

namespace prep = qel::krv::prep;
namespace plain = qel::krv::prep::plain;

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

// The print thread's steps for kind 4 (colour mode 1, SmearControl, then the planes) and kind 6
// (colour mode 2, SmearControlNew writing the planes).
struct Kernels {
    int (*adjust)(const prep::ColorAdjustParams*, uint8_t*, int);
    void (*convert)(const uint8_t*, uint8_t*, size_t, bool);
    int (*smear)(uint8_t*, int, int, int, int, const uint8_t*);
    int (*smearNew)(const uint8_t*, int, int, int, int, const uint8_t*, uint8_t*, int);
    void (*split)(const uint8_t*, size_t, uint8_t*);
};
const Kernels kFast = {prep::GetColorAdjImage, prep::ConvertImage3D, prep::SmearControl,
                       prep::SmearControlNew, prep::SplitPlanes};
const Kernels kPlain = {plain::GetColorAdjImage, plain::ConvertImage3D, plain::SmearControl,
                        plain::SmearControlNew, plain::SplitPlanes};

void prepare(benchmark::State& state, const Kernels& k, int kind, int w, int h) {
    const std::vector<uint8_t> src = photo(w, h);
    std::vector<uint8_t> img(src.size()), planes(src.size());
    uint8_t tone[prep::kToneTableSize];
    prep::LoadToneTable(0, kind, tone, 0);
    std::vector<uint8_t> map(prep::kDmapSize);
    prep::InitDmapTbl(map.data(), prep::kDmapSize, kind, 0, 0);
    prep::ColorAdjustParams p;
    p.biWidth = w;
    p.biHeight = h;
    p.caBrightness = 1;
    p.caSharpness = 3;
    const size_t pixels = size_t(w) * h;
    for (auto _ : state) {
        std::memcpy(img.data(), src.data(), src.size());
        k.adjust(&p, img.data(), kind == 6 ? 2 : 1);
        k.convert(map.data(), img.data(), pixels, true);
        if (kind == 6) {
            k.smearNew(img.data(), w, h, 0, kind, tone, planes.data(), int(planes.size()));
        } else {
            k.smear(img.data(), w, h, 0, kind, tone);
            k.split(img.data(), pixels, planes.data());
        }
        benchmark::DoNotOptimize(planes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}

// Kinds 10 and 11: the smear step with its sharpening writes the planes from the image.
void smearFast(benchmark::State& state, bool fast, int w, int h) {
    const std::vector<uint8_t> src = photo(w, h);
    std::vector<uint8_t> planes(src.size());
    uint8_t tone[prep::kToneTableSize];
    prep::LoadToneTable(0, 10, tone, 0);
    for (auto _ : state) {
        (fast ? prep::SmearControlFast : plain::SmearControlFast)(
            src.data(), w, h, 0, 10, tone, planes.data(), int(planes.size()), 3);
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

BENCHMARK_CAPTURE(prepare, kind4_2444x3764, kFast, 4, 2444, 3764)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(prepare, kind6_1832x2748, kFast, 6, 1832, 2748)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(prepare, plain_kind4_2444x3764, kPlain, 4, 2444, 3764)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(prepare, plain_kind6_1832x2748, kPlain, 6, 1832, 2748)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(smearFast, kind10_1832x2748, true, 1832, 2748)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(smearFast, plain_kind10_1832x2748, false, 1832, 2748)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(memcpyBaseline, 2444x3764, 2444, 3764)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(memcpyBaseline, 1832x2748, 1832, 2748)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
