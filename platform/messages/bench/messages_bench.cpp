// Cross-process post-to-dispatch latency: the benchmark posts to a window of qel_messages_peer,
// whose window procedure posts back; one iteration is one round trip, that is two
// post-to-dispatch hops. The "one_way_us" counter is half of it. A thread-to-thread round trip
// inside one process is measured beside it as the reference.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "qel/messages/messages.h"

// Passed to the peer so that it inherits QEL_STATION_ROOT, which main sets.
extern char** environ;

namespace {

constexpr UINT kReady = WM_APP + 1;
constexpr UINT kEcho = WM_APP + 2;

// Plain variables suffice: benchProc changes them, and it runs on the benchmark's own thread while
// that thread dispatches messages.
HWND g_peer = nullptr;
int g_echoes = 0;

LRESULT benchProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The sender of kReady puts its window handle in wParam, which tells the benchmark where to
    // post.
    if (message == kReady) g_peer = reinterpret_cast<HWND>(wParam);
    if (message == kEcho) ++g_echoes;
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// Waits for the next echo, dispatching everything that arrives.
void awaitEcho(int target) {
    // The target is an absolute count, so an echo dispatched earlier still counts. The loop also
    // ends when GetMessage reports WM_QUIT or an error.
    MSG m;
    while (g_echoes < target && GetMessage(&m, nullptr, 0, 0) > 0) DispatchMessage(&m);
}

HWND makeWindow() {
    // The benchmarks call this many times, but a class name can be registered once per process;
    // the static initialiser runs on the first call alone.
    static bool registered = [] {
        WNDCLASS wc{};
        wc.lpfnWndProc = benchProc;
        wc.lpszClassName = "QelBench";
        return RegisterClass(&wc) != 0;
    }();
    (void)registered;
    return CreateWindowEx(0, "QelBench", "bench", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                          nullptr);
}

void BM_CrossProcessRoundTrip(benchmark::State& state) {
    HWND mine = makeWindow();
    // Finds the peer from the running program's own path, whatever the current directory: from
    // a/bench/prog it goes to a/bin/qel_messages_peer.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe");
    std::string peer = (exe.parent_path().parent_path() / "bin" / "qel_messages_peer").string();
    char text[32];
    // The window handle travels to the peer as hexadecimal text on its command line.
    std::snprintf(text, sizeof text, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(mine)));
    std::string mode = "echo";
    char* argv[] = {peer.data(), mode.data(), text, nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) {
        state.SkipWithError("cannot start qel_messages_peer");
        return;
    }
    // Forgets the peer of an earlier run, or the wait below would end at once with a stale handle.
    // A kReady that has already arrived is not lost, since it stays queued until dispatched here.
    g_peer = nullptr;
    MSG m;
    while (!g_peer && GetMessage(&m, nullptr, 0, 0) > 0) DispatchMessage(&m);
    g_echoes = 0;
    for (auto _ : state) {
        // One message is under way at a time, so the figure is latency and not throughput.
        PostMessage(g_peer, WM_USER + 10, 0, 0);
        awaitEcho(g_echoes + 1);
    }
    // kIsRate divides the hop count by the elapsed time and kInvert turns that into time per hop.
    // With 1000 iterations in 0.02 s, 2000 / 0.02 = 100000 hops per second, which inverts to
    // 0.00001 s, or 10 microseconds.
    state.counters["one_way_us"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 2,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Must come before waitpid, which blocks until the peer has ended.
    PostMessage(g_peer, WM_USER + 99, 0, 0);
    waitpid(pid, nullptr, 0);
    DestroyWindow(mine);
}
// Real time is used because the thread mostly sleeps in GetMessage, and CPU time would leave that
// waiting out.
BENCHMARK(BM_CrossProcessRoundTrip)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

LRESULT echoBackProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The message names the window to answer in wParam, so this procedure shares no state with the
    // benchmark thread.
    if (message == WM_USER + 10) PostMessage(reinterpret_cast<HWND>(wParam), kEcho, 0, 0);
    return DefWindowProc(hwnd, message, wParam, lParam);
}

void BM_InProcessThreadRoundTrip(benchmark::State& state) {
    HWND mine = makeWindow();
    // Atomic because the worker publishes the handle while the benchmark thread polls for it. The
    // window is created on the worker so that its messages go to that thread's queue.
    std::atomic<HWND> other{nullptr};
    std::thread worker([&] {
        WNDCLASS wc{};
        wc.lpfnWndProc = echoBackProc;
        wc.lpszClassName = "QelBenchEcho";
        RegisterClass(&wc);
        other = CreateWindowEx(0, "QelBenchEcho", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                               nullptr);
        MSG m;
        while (GetMessage(&m, nullptr, 0, 0) > 0) DispatchMessage(&m);
        // A window has to be destroyed by the thread that created it, so this cannot move to the
        // code after the join.
        DestroyWindow(other);
    });
    while (!other) std::this_thread::yield();
    g_echoes = 0;
    for (auto _ : state) {
        PostMessage(other, WM_USER + 10, reinterpret_cast<WPARAM>(mine), 0);
        awaitEcho(g_echoes + 1);
    }
    state.counters["one_way_us"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 2,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // WM_QUIT goes to the thread, not the window: it makes the worker's GetMessage return 0 and
    // ends its loop, without which join would block. The thread id is looked up while the window
    // still exists.
    DWORD tid = GetWindowThreadProcessId(other, nullptr);
    PostThreadMessage(tid, WM_QUIT, 0, 0);
    worker.join();
    DestroyWindow(mine);
}
BENCHMARK(BM_InProcessThreadRoundTrip)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    // A writable array, since mkdtemp replaces the X characters in place. The private directory
    // becomes the station root before any window exists or any peer starts.
    char root[] = "/tmp/qel-msg-bench-XXXXXX";
    if (!::mkdtemp(root)) return 1;
    ::setenv("QEL_STATION_ROOT", root, 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // With an error code, a failed cleanup does not throw and the exit code stays 0.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
