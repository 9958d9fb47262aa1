// Uncontended round trips of the named objects that the station takes most often.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "qel/sync/sync.h"

namespace {

// A private station root for the run.
struct BenchRoot {
    BenchRoot() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "qel-sync-bench-XXXXXX").string();
        // mkdtemp writes the final name into tmpl itself. If it fails, path stays empty and the
        // destructor removes nothing.
        if (::mkdtemp(tmpl.data())) {
            path = tmpl;
            ::setenv("QEL_STATION_ROOT", tmpl.c_str(), 1);
        }
    }
    ~BenchRoot() {
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

void BM_NamedMutexLockUnlock(benchmark::State& state) {
    // Declared before the handle: the root is set before the mutex is made, and removed only after
    // the handle is closed.
    BenchRoot root;
    qel::ScopedHandle m(CreateMutex(nullptr, FALSE, "PM_MUTEX_BENCH"));
    for (auto _ : state) {
        if (WaitForSingleObject(m.get(), INFINITE) != WAIT_OBJECT_0) state.SkipWithError("wait");
        ReleaseMutex(m.get());
    }
}
BENCHMARK(BM_NamedMutexLockUnlock);

void BM_EventLockTakeRelease(benchmark::State& state) {
    BenchRoot root;
    // Auto-reset and initially signalled, so the event works as a lock: the wait takes it and
    // SetEvent gives it back for the next round.
    qel::ScopedHandle e(CreateEvent(nullptr, FALSE, TRUE, "Global\\BRAXO_KRV_USB001"));
    for (auto _ : state) {
        if (WaitForSingleObject(e.get(), 1500) != WAIT_OBJECT_0) state.SkipWithError("wait");
        SetEvent(e.get());
    }
}
BENCHMARK(BM_EventLockTakeRelease);

void BM_UnnamedEventTakeRelease(benchmark::State& state) {
    // Without a name the event needs no station root.
    qel::ScopedHandle e(CreateEvent(nullptr, FALSE, TRUE, nullptr));
    for (auto _ : state) {
        WaitForSingleObject(e.get(), 0);
        SetEvent(e.get());
    }
}
BENCHMARK(BM_UnnamedEventTakeRelease);

void BM_CriticalSection(benchmark::State& state) {
    qel::CriticalSection cs;
    for (auto _ : state) {
        qel::LockGuard guard(cs);
        // Makes the compiler assume that memory is read and written here, inside the lock.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CriticalSection);

}  // namespace

BENCHMARK_MAIN();
