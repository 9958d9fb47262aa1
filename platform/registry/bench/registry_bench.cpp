// DWORD reads and writes, on an open handle and through the helpers that open and close the key
// at every call (as the settings readers do).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "qel/registry/registry.h"

namespace {

const char* kKey = "SOFTWARE\\Maker\\Program\\SpoolInfo\\SpoolInfo1";

// A throwaway registry. QEL_STATION_ROOT is set before the first registry call, because the
// database is looked up from it at every call through a predefined key. Value0 to Value49 are
// filled in, so the reads pick one value among 50.
struct Root {
    std::filesystem::path path;
    Root() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "qel-reg-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        path = tmpl;
        setenv("QEL_STATION_ROOT", tmpl.c_str(), 1);
        for (int i = 0; i < 50; ++i)
            qel::regWriteDword(HKEY_LOCAL_MACHINE, kKey, "Value" + std::to_string(i), i);
    }
    ~Root() { std::filesystem::remove_all(path); }
};

// Built on first use and removed at exit; each benchmark reaches this before its loop, so the
// setup is not timed.
Root& root() {
    static Root r;
    return r;
}

HKEY openKey(REGSAM access) {
    root();
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, access, &key) != ERROR_SUCCESS) std::abort();
    return key;
}

void BM_DwordReadOpenHandle(benchmark::State& state) {
    HKEY key = openKey(KEY_READ);
    DWORD v = 0;
    for (auto _ : state) {
        // Reset in each round, since the call takes the buffer size in and writes the data size
        // out.
        DWORD size = sizeof v, type = 0;
        if (RegQueryValueExA(key, "Value25", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size))
            state.SkipWithError("query failed");
        benchmark::DoNotOptimize(v);
    }
    RegCloseKey(key);
}
BENCHMARK(BM_DwordReadOpenHandle);

// Against the benchmark above, this adds the cost of opening and closing the key in each round.
void BM_DwordReadOpenQueryClose(benchmark::State& state) {
    root();
    for (auto _ : state)
        benchmark::DoNotOptimize(qel::regReadDword(HKEY_LOCAL_MACHINE, kKey, "Value25"));
}
BENCHMARK(BM_DwordReadOpenQueryClose);

// What code written for the Windows calls does: open, query, close.
void BM_DwordReadRegOpenQueryClose(benchmark::State& state) {
    root();
    DWORD v = 0;
    for (auto _ : state) {
        HKEY key = nullptr;
        DWORD size = sizeof v;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) ||
            RegQueryValueExA(key, "Value25", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size))
            state.SkipWithError("read failed");
        RegCloseKey(key);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_DwordReadRegOpenQueryClose);

void BM_DwordWriteOpenHandle(benchmark::State& state) {
    HKEY key = openKey(KEY_WRITE);
    DWORD v = 0;
    for (auto _ : state) {
        // Changes the data from one round to the next, so a round does not rewrite what the last
        // one stored.
        ++v;
        if (RegSetValueExA(key, "Counter", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof v))
            state.SkipWithError("set failed");
    }
    RegCloseKey(key);
}
BENCHMARK(BM_DwordWriteOpenHandle);

// The helper opens the key, creating it when needed, and closes it at each call, so the gap to the
// previous benchmark is the price of not keeping a handle.
void BM_DwordWriteCreateSetClose(benchmark::State& state) {
    root();
    DWORD v = 0;
    for (auto _ : state) qel::regWriteDword(HKEY_LOCAL_MACHINE, kKey, "Counter", ++v);
}
BENCHMARK(BM_DwordWriteCreateSetClose);

}  // namespace

BENCHMARK_MAIN();
