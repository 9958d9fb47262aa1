// The folder watch polls its change notifications with a zero time-out in its loop: one poll
// must stay a single cheap system call, with or without pending changes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "qel/notify/notify.h"
#include "qel/sync/sync.h"
#include "qel/testsupport/temp_station_root.h"

namespace {

void BM_PollQuietFolder(benchmark::State& state) {
    qel::test::TempStationRoot root;
    HANDLE h =
        FindFirstChangeNotificationA(root.path().c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    for (auto _ : state) benchmark::DoNotOptimize(WaitForSingleObject(h, 0));
    FindCloseChangeNotification(h);
}
BENCHMARK(BM_PollQuietFolder);

void BM_CreateFileAndSeeIt(benchmark::State& state) {
    qel::test::TempStationRoot root;
    HANDLE h =
        FindFirstChangeNotificationA(root.path().c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    const auto file = root.path() / "a.jpg";
    for (auto _ : state) {
        std::ofstream(file) << "x";
        benchmark::DoNotOptimize(WaitForSingleObject(h, 0));
        FindNextChangeNotification(h);
        std::filesystem::remove(file);
        benchmark::DoNotOptimize(WaitForSingleObject(h, 0));
        FindNextChangeNotification(h);
    }
    FindCloseChangeNotification(h);
}
BENCHMARK(BM_CreateFileAndSeeIt);

}  // namespace

BENCHMARK_MAIN();
