// The set-up library's work per print image on the print road, against a copy of the same bytes
// in the same run: the printer's 3D file parsed (or found unchanged), the combined table built
// for an automatic mode, and a 1844 x 1240 print converted through it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "conversion.h"
#include "pixels.h"
#include "presetta/presetta.h"
#include "state.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1844, kHeight = 1240;

struct Station {
    fs::path root;
    Station() {
        char dir[] = "/tmp/presetta-bench-XXXXXX";
        root = mkdtemp(dir);
        setenv("QEL_STATION_ROOT", root.c_str(), 1);
        presetta::ProcessAttach(root / "libPresetta.so");
        // Two printer tables, so that alternating between them parses a file every time.
        for (const char* name : {"A.DAT", "B.DAT"}) {
            std::ofstream out(presetta::DataFolder() / name, std::ios::binary);
            out << "3D,bench\r\n";
            auto in = [](int i) { return i == 0 ? 0 : 8 * i - 1; };
            for (int r = 0; r <= 32; ++r)
                for (int g = 0; g <= 32; ++g)
                    for (int b = 0; b <= 32; ++b)
                        out << in(r) << ',' << in(g) << ',' << in(b) << ',' << in(b) << ',' << in(g)
                            << ',' << (name[0] == 'A' ? in(r) : 255 - in(r)) << "\r\n";
        }
    }
    ~Station() {
        presetta::ProcessDetach();
        fs::remove_all(root);
    }
};

Station& TheStation() {
    static Station s;
    return s;
}

std::vector<uint8_t> Print() {
    std::vector<uint8_t> bits(presetta::RowBytes(kWidth, 1) * kHeight);
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    return bits;
}

// The table build of the print manager's automatic run, with the printer's 3D table applied.
void BuildForPrint() {
    presetta::PresettaState& s = presetta::State();
    s.setup_mode = 0x1F;
    s.color_conv_mode = 2;
    presetta::RebuildConversionTables();
}

void BM_Memcpy(benchmark::State& state) {
    const std::vector<uint8_t> src = Print();
    std::vector<uint8_t> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}

void BM_Parse3dFile(benchmark::State& state) {
    TheStation();
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(Set3dFile(++i % 2 ? "A.DAT" : "B.DAT"));
}

void BM_Unchanged3dFile(benchmark::State& state) {
    TheStation();
    for (auto _ : state) benchmark::DoNotOptimize(Set3dFile("A.DAT"));
}

void BM_BuildTables(benchmark::State& state) {
    TheStation();
    for (auto _ : state) BuildForPrint();
}

void BM_ConvertPrint(benchmark::State& state) {
    TheStation();
    BuildForPrint();
    std::vector<uint8_t> bits = Print();
    for (auto _ : state) {
        presetta::ConvertWithCombinedLut(bits.data(), kWidth, 1,
                                         presetta::FullRect(kWidth, kHeight));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bits.size()));
}

// The whole per-image work; range(0) = 1: the printer's file unchanged since the last image.
void BM_PrintRoad(benchmark::State& state) {
    TheStation();
    std::vector<uint8_t> bits = Print();
    int i = 0;
    for (auto _ : state) {
        Set3dFile(state.range(0) ? "A.DAT" : (++i % 2 ? "A.DAT" : "B.DAT"));
        BuildForPrint();
        presetta::ConvertWithCombinedLut(bits.data(), kWidth, 1,
                                         presetta::FullRect(kWidth, kHeight));
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse3dFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unchanged3dFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildTables)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertPrint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintRoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
