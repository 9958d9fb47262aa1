// ScaleInterpolationEx of a 4000 x 3000 24-bit picture to the print sizes that choose each
// kernel (the print road's 1844 x 1240 takes the tent kernel), against a memcpy of the same
// bytes and against "vips resize" (one thread) of the same picture when vips is installed. The
// vips figures are whole command runs: "vips copy" of the same file is the command's own cost.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qel/com/com.h"
#include "qel/com/ptr.h"
#include "qel/com/testsupport.h"
#include "qel/testsupport/temp_station_root.h"
#include "zop/ZOPDavivarizer.h"
#include "zop/ZOPImage.h"

namespace {

constexpr LONG kW = 4000, kH = 3000;

struct Target {
    const char* kernel;
    LONG w, h;
} const kTargets[] = {
    {"tent (print road)", 1844, 1240}, {"reduce", 2400, 1800},  {"box", 1000, 750},
    {"box, two stages", 200, 150},     {"enlarge", 4800, 3600},
};

// The kit registered in a station root of the benchmark's own, COM on this thread.
struct Kit {
    qel::test::TempStationRoot root;
    Kit() {
        setenv("QEL_BUILD_DIR", QEL_BUILD_DIR_PATH, 0);
        CoInitialize(nullptr);
        if (!qel::test::registerComponents({"Faultdesk", "Canvasleaf", "Warpgrid", "Davivarizer"}))
            std::fprintf(stderr, "Davivarizer_bench: the kit cannot be registered\n");
    }
    ~Kit() { CoUninitialize(); }
};
Kit& kit() {
    static Kit k;
    return k;
}

std::vector<uint8_t> photo() {
    std::vector<uint8_t> rows(size_t(ZOPStride(kW, 24)) * kH);
    for (LONG y = 0; y < kH; ++y)
        for (LONG x = 0; x < kW; ++x) {
            uint8_t* p = &rows[size_t(y) * ZOPStride(kW, 24) + size_t(x) * 3];
            p[0] = uint8_t((x * 7 + y) & 255);
            p[1] = uint8_t((x + y * 3) & 255);
            p[2] = uint8_t(((x ^ y) * 5) & 255);
        }
    return rows;
}

template <class I>
qel::ComPtr<I> create(const CLSID& clsid) {
    qel::ComPtr<I> p;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, I::iid, p.out());
    return p;
}

void BM_ScaleInterpolationEx(benchmark::State& state, Target t) {
    kit();
    auto src = create<IZOPImage>(CLSID_ZOPImage);
    auto dst = create<IZOPImage>(CLSID_ZOPImage);
    auto dv = create<IZOPDavivarizerImage>(CLSID_ZOPDavivarizerImage);
    if (!src || !dst || !dv) {
        state.SkipWithError("the kit is not registered");
        return;
    }
    std::vector<uint8_t> rows = photo();
    src->Create(rows.data(), kW, kH, ZOPStride(kW, 24), 24, 0, 0);
    for (auto _ : state) {
        LONG id = 0;
        dv->ScaleInterpolationEx(t.w, kW, t.h, kH, 0, 0, kW, kH, src.get(), dst.get(), 0, &id);
        BYTE* bits = nullptr;
        dst->GetImageBits(&bits);
        benchmark::DoNotOptimize(bits);
    }
    LONG w = 0, h = 0;
    dst->get_ImageWidth(&w);
    dst->get_ImageHeight(&h);
    state.SetLabel(std::string(t.kernel) + ", " + std::to_string(w) + " x " + std::to_string(h));
    state.SetBytesProcessed(state.iterations() * int64_t(rows.size()));
}

void BM_Memcpy(benchmark::State& state) {
    std::vector<uint8_t> a = photo(), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(a.size()));
}

// The picture as a binary PPM for vips, once per run.
const std::filesystem::path& ppm() {
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() / "davivarizer_bench.ppm";
        std::ofstream out(p, std::ios::binary);
        out << "P6\n" << kW << " " << kH << "\n255\n";
        std::vector<uint8_t> rows = photo(), line(size_t(kW) * 3);
        for (LONG y = kH - 1; y >= 0; --y) {
            const uint8_t* r = &rows[size_t(y) * ZOPStride(kW, 24)];
            for (LONG x = 0; x < kW; ++x)
                line[x * 3] = r[x * 3 + 2], line[x * 3 + 1] = r[x * 3 + 1],
                         line[x * 3 + 2] = r[x * 3];
            out.write(reinterpret_cast<const char*>(line.data()), std::streamsize(line.size()));
        }
        // vips reads its own format without decoding: convert once.
        std::string cmd = "vips copy " + p.string() + " " + p.string() + ".v >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) std::filesystem::remove(p);
        return p;
    }();
    return path;
}

bool haveVips() {
    static const bool have = std::system("vips --version >/dev/null 2>&1") == 0;
    return have;
}

// Runs one vips command line (from "vips" on) per iteration, on one thread.
void runVips(benchmark::State& state, const std::string& operation, const std::string& args) {
    if (!haveVips() || !std::filesystem::exists(ppm())) {
        state.SkipWithError("vips is not installed (Debian package libvips-tools)");
        return;
    }
    const std::string in = ppm().string() + ".v", out = ppm().string() + ".out.v";
    const std::string cmd = "VIPS_CONCURRENCY=1 vips " + operation + " " + in + " " + out + " " +
                            args + " >/dev/null 2>&1";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError(("failed: " + cmd).c_str());
            return;
        }
}

void BM_VipsResize(benchmark::State& state, Target t) {
    // vips takes the output scale of each axis.
    char args[96];
    std::snprintf(args, sizeof args, "%.6f --vscale %.6f", double(t.w) / kW, double(t.h) / kH);
    runVips(state, "resize", args);
    state.SetLabel(t.kernel);
}

void BM_VipsCopy(benchmark::State& state) {
    runVips(state, "copy", "");
}

}  // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScaleInterpolationEx, tent, kTargets[0])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScaleInterpolationEx, reduce, kTargets[1])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScaleInterpolationEx, box, kTargets[2])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScaleInterpolationEx, box_two_stages, kTargets[3])
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScaleInterpolationEx, enlarge, kTargets[4])->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VipsCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_VipsResize, tent, kTargets[0])->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_VipsResize, box, kTargets[2])->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
