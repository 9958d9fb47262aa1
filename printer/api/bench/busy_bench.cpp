// One process driving six emulated printers through Pressgate over the real link library: each
// printer gets several three-copy jobs back to back, every job submitted as soon as the printer
// takes its setting. The measure is how long each printer's print engine stood idle between its
// first sheet's start and its last sheet's end, as a fraction of that span (station time, from
// the emulator's own record of when it printed each sheet).
//
// The station clock runs faster than real time so that a run is short. The engine's print time
// scales with the clock, while the host's work per copy (image preparation, transfer) does not:
// the higher the speed, the more of a copy's print time that work takes, until it no longer
// fits and the engine waits for it. The speed arguments show where that happens.
//
// Beside the idle fraction it reports the process's CPU time per printed sheet (user and system)
// and its peak resident size, and idleCost the CPU that Pressgate with six open printers and no
// job costs a second. The emulated printers run in the same process: their share is in these
// figures (they write no pictures here, but keep the last prints' pictures in memory).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library.h"
#include "pressgate/pressgate.h"
#include "qel/base/global_memory.h"
#include "qel/base/module.h"
#include "qel/base/station_root.h"
#include "qel/clock/clock.h"
#include "qel/emulator/emulator.h"
#include "qel/emulator/kinds.h"
#include "qel/usb/usb.h"

namespace {

constexpr int kPrinters = 6;
constexpr int kCopies = 3;
constexpr uint64_t kRunDeadlineMs = 10 * 60 * 1000;  // station time

// CPU seconds of the process so far, user and system.
struct Cpu {
    double user = 0, system = 0;
    static Cpu now() {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
        return {s(u.ru_utime), s(u.ru_stime)};
    }
    Cpu operator-(const Cpu& o) const { return {user - o.user, system - o.system}; }
};

double peakRssMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// A fresh station root for one run, removed afterwards.
class TempRoot {
  public:
    TempRoot() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "pg-busy-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        m_path = tmpl;
        ::setenv("QEL_STATION_ROOT", tmpl.c_str(), 1);
    }
    ~TempRoot() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

// The 40-byte header that starts a packed bitmap (the fields a print job reads).
struct BitmapHeader {
    uint32_t size = 40;
    int32_t width = 0, height = 0;  // height above 0: rows stored bottom-up
    uint16_t planes = 1, bitCount = 24;
    uint32_t rest[6] = {};
};
static_assert(sizeof(BitmapHeader) == 40);

// A 24-bit picture of w x h with some content, in a global memory block as the API takes it.
class Picture {
  public:
    Picture(int w, int h) {
        const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
        m_handle = GlobalAlloc(GHND, sizeof(BitmapHeader) + stride * static_cast<size_t>(h));
        auto* block = static_cast<uint8_t*>(GlobalLock(m_handle));
        BitmapHeader header;
        header.width = w;
        header.height = h;
        std::memcpy(block, &header, sizeof header);
        for (int y = 0; y < h; ++y) {
            uint8_t* p = block + sizeof header + stride * static_cast<size_t>(y);
            for (int x = 0; x < w; ++x, p += 3) {
                p[0] = static_cast<uint8_t>(x * 7 + y);
                p[1] = static_cast<uint8_t>(x + y * 3);
                p[2] = static_cast<uint8_t>((x ^ y) * 5);
            }
        }
        GlobalUnlock(m_handle);
    }
    ~Picture() { GlobalFree(m_handle); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    HGLOBAL handle() const { return m_handle; }

  private:
    HGLOBAL m_handle;
};

// Pressgate loaded with the link library of the build in the root, and six emulated printers of
// the kind (no PNG output, no frame log: host work only).
std::unique_ptr<qel::emulator::Emulator> attachSixPrinters(const TempRoot& root, int kind) {
    const auto lib = root.path() / "lib";
    std::filesystem::create_directories(lib);
    // Pressgate writes its log into the calling program's folder, as it does in the station.
    std::filesystem::create_directories(qel::programDir(qel::programFile().filename().string()));
    std::ofstream(lib / "Pressgate_Debug.ini")
        << "[Debug]\r\nDummyDllFileName=" << LINKWARDEN_FILE << "\r\n";
    pressgate::ProcessAttach(lib / "libPressgate.so");
    qel::emulator::EmulatorOptions options;
    options.stateDir = root.path() / "state";
    auto emulator = std::make_unique<qel::emulator::Emulator>(options);
    for (int i = 0; i < kPrinters; ++i) {
        qel::emulator::PrinterConfig c;
        c.kind = kind;
        emulator->add(c);
    }
    return emulator;
}

// What the callbacks of one printer told: jobs whose last copy is printing (the print manager
// hands the next job over then), jobs whose last copy came out, and the first error.
struct Progress {
    std::atomic<int> lastCopyPrinting{0};
    std::atomic<int> jobsDone{0};
    std::atomic<uint32_t> error{0};
    std::map<uint16_t, int> copiesReported;  // by job, the most copies a callback told printed
};
std::array<Progress, 16> g_progress;
std::mutex g_mutex;
std::condition_variable g_cv;

void onStatus(int printerNo, VqpPrintStatusInfo* s, uint32_t error) {
    Progress& p = g_progress[static_cast<size_t>(printerNo & 0xF)];
    if (error != 0) {
        uint32_t none = 0;
        p.error.compare_exchange_strong(none, error);
    } else if (s->type == VQP_PRINTERSTATUS_PRINTING && s->totalCopies > 0) {
        if (s->copiesPrinted + 1 == s->totalCopies) ++p.lastCopyPrinting;
        if (s->copiesPrinted == s->totalCopies) ++p.jobsDone;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    if (error == 0 && s->type == VQP_PRINTERSTATUS_PRINTING) {
        int& reported = p.copiesReported[s->jobId];
        reported = std::max(reported, static_cast<int>(s->copiesPrinted));
    }
    g_cv.notify_all();
}

// The sheets the printers printed against the copies the callbacks told printed, and the jobs
// that never told their end.
struct Sheets {
    size_t printed = 0;
    int reported = 0;
    int unended = 0;
    std::string text() const {
        return std::to_string(printed) + " sheets printed, " + std::to_string(reported) +
               " reported, " + std::to_string(unended) + " jobs without an end";
    }
};

// The engine's idle time between the first sheet's start and the last sheet's end.
struct Idle {
    uint64_t span = 0, idle = 0, longestGap = 0;
    double fraction() const { return span ? double(idle) / double(span) : 1.0; }
};

Idle idleOf(const std::vector<qel::emulator::PrintRecord>& prints) {
    Idle r;
    if (prints.empty()) return r;
    uint64_t lastEnd = prints.front().printStart;
    for (const auto& p : prints) {
        const uint64_t gap = p.printStart > lastEnd ? p.printStart - lastEnd : 0;
        r.idle += gap;
        r.longestGap = std::max(r.longestGap, gap);
        lastEnd = std::max(lastEnd, p.printEnd);
    }
    r.span = lastEnd - prints.front().printStart;
    return r;
}

// Submits the jobs of one printer as the print manager does: the next job once the last copy
// of the one before is printing, its setting tried again while the printer reports busy.
uint32_t drive(int printerNo, HGLOBAL picture, int w, int h, int jobs) {
    Progress& progress = g_progress[static_cast<size_t>(printerNo & 0xF)];
    const uint64_t deadline = qel::Clock::now() + kRunDeadlineMs;
    for (int j = 0; j < jobs; ++j) {
        {
            std::unique_lock<std::mutex> lock(g_mutex);
            if (!qel::Clock::waitFor(lock, g_cv, kRunDeadlineMs, [&] {
                    return progress.lastCopyPrinting.load() >= j || progress.error.load() != 0;
                }))
                return VQP_UNKNOWN_ERROR;
        }
        while (VQP_SendPrintSetting(printerNo, kCopies, w, h, w, h, 0, 0, -1, 0, 0) != VQP_OK) {
            if (progress.error.load()) return progress.error;
            if (qel::Clock::now() > deadline) return VQP_UNKNOWN_ERROR;
            Sleep(100);
        }
        if (const VqpReturnCode r = VQP_SendImageAndPrint(printerNo, picture, onStatus)) return r;
    }
    return 0;
}

void printersBusy(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const double speed = static_cast<double>(state.range(1));
    const int jobs = static_cast<int>(state.range(2));
    const int w = kind == 4 ? 2444 : 1832, h = kind == 4 ? 3764 : 2748;

    // The link library keeps its state in a record it never frees: held loaded for the whole
    // program, that record stays valid while Pressgate loads and unloads the library per run.
    static void* const held = dlopen(LINKWARDEN_FILE, RTLD_NOW | RTLD_LOCAL);
    if (!held) {
        state.SkipWithError(dlerror());
        return;
    }
    qel::usb::setLinuxBackendEnabled(false);

    std::vector<Idle> idle(kPrinters);
    double wallSeconds = 0;
    Cpu cpu;
    Sheets sheets;
    for (auto _ : state) {
        sheets = Sheets{};
        TempRoot root;
        auto emulator = attachSixPrinters(root, kind);
        qel::ScopedClockSpeed fast(speed);
        for (auto& p : g_progress) {
            p.lastCopyPrinting = 0, p.jobsDone = 0, p.error = 0;
            p.copiesReported.clear();
        }
        std::vector<int> numbers(8, 0);
        int count = 8;
        // Closes the printers and lets Pressgate unload the link library while the emulated
        // printers still exist.
        struct Library {
            std::vector<int>& numbers;
            ~Library() {
                for (int n : numbers) VQP_ClosePrinter(n);
                VQP_Finish();
                pressgate::ProcessDetach();
            }
        } library{numbers};
        if (VQP_Init() != VQP_OK || VQP_EnumPrinter(&count, numbers.data()) != VQP_OK ||
            count != kPrinters) {
            numbers.clear();
            state.SkipWithError("six printers not found");
            break;
        }
        numbers.resize(kPrinters);
        std::vector<std::unique_ptr<Picture>> pictures;
        for (int n : numbers) {
            VQP_OpenPrinter(n, 0);
            pictures.push_back(std::make_unique<Picture>(w, h));
        }

        const auto wallStart = std::chrono::steady_clock::now();
        const Cpu cpuStart = Cpu::now();
        std::vector<uint32_t> results(kPrinters, 0);
        std::vector<std::thread> drivers;
        for (int i = 0; i < kPrinters; ++i)
            drivers.emplace_back(
                [&, i] { results[i] = drive(numbers[i], pictures[i]->handle(), w, h, jobs); });
        for (auto& t : drivers) t.join();
        bool ok = true;
        {
            std::unique_lock<std::mutex> lock(g_mutex);
            ok = qel::Clock::waitFor(lock, g_cv, kRunDeadlineMs, [&] {
                for (int n : numbers) {
                    const Progress& p = g_progress[n & 0xF];
                    if (p.error.load() == 0 && p.jobsDone.load() < jobs) return false;
                }
                return true;
            });
        }
        wallSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        cpu = Cpu::now() - cpuStart;
        for (int i = 0; i < kPrinters; ++i)
            if (results[i] || g_progress[numbers[i] & 0xF].error) ok = false;

        {
            std::lock_guard<std::mutex> lock(g_mutex);
            for (int i = 0; i < kPrinters; ++i) {
                const Progress& p = g_progress[numbers[i] & 0xF];
                sheets.printed += emulator->printer(static_cast<size_t>(i)).prints().size();
                for (const auto& [job, copies] : p.copiesReported) sheets.reported += copies;
                if (p.error.load() == 0) sheets.unended += jobs - p.jobsDone.load();
            }
        }
        const bool counted = sheets.printed == static_cast<size_t>(sheets.reported) &&
                             sheets.printed == static_cast<size_t>(kPrinters * jobs * kCopies);
        if (!ok || !counted) {
            const std::string why =
                (ok ? "sheets differ: " : "a job failed or did not end: ") + sheets.text();
            state.SkipWithError(why.c_str());
            break;
        }
        for (int i = 0; i < kPrinters; ++i)
            idle[i] = idleOf(emulator->printer(static_cast<size_t>(i)).prints());
    }

    Idle all;
    for (int i = 0; i < kPrinters; ++i) {
        state.counters["idle_p" + std::to_string(i)] = idle[i].fraction();
        all.span += idle[i].span;
        all.idle += idle[i].idle;
        all.longestGap = std::max(all.longestGap, idle[i].longestGap);
    }
    state.counters["idle_all"] = all.fraction();
    state.counters["longest_gap_ms"] = double(all.longestGap);  // station time
    // Real time from one sheet's start to the next: the print time at the clock's speed while
    // the engine is kept busy, the host's work per copy once that takes longer.
    state.counters["sheet_every_ms"] = double(all.span) / (kPrinters * jobs * kCopies) / speed;
    state.counters["print_ms"] = qel::emulator::kindInfo(kind)->printTimeMs / speed;
    state.counters["wall_s"] = wallSeconds;
    const double sheetCount = double(kPrinters * jobs * kCopies);
    state.counters["cpu_per_sheet_s"] = (cpu.user + cpu.system) / sheetCount;
    state.counters["system_share"] = cpu.system / std::max(cpu.user + cpu.system, 1e-9);
    state.counters["peak_rss_mb"] = peakRssMb();
    state.counters["sheets_printed"] = double(sheets.printed);
    state.counters["sheets_reported"] = double(sheets.reported);
}

// Six open printers and no job, on the real clock: the CPU share of a core that the process
// spends while it waits.
void idleCost(benchmark::State& state) {
    static void* const held = dlopen(LINKWARDEN_FILE, RTLD_NOW | RTLD_LOCAL);
    if (!held) {
        state.SkipWithError(dlerror());
        return;
    }
    qel::usb::setLinuxBackendEnabled(false);
    double share = 0;
    for (auto _ : state) {
        TempRoot root;
        auto emulator = attachSixPrinters(root, 6);
        std::vector<int> numbers(8, 0);
        int count = 8;
        if (VQP_Init() != VQP_OK || VQP_EnumPrinter(&count, numbers.data()) != VQP_OK) {
            state.SkipWithError("no printers");
            break;
        }
        numbers.resize(static_cast<size_t>(std::max(count, 0)));
        for (int n : numbers) VQP_OpenPrinter(n, 0);
        const Cpu start = Cpu::now();
        const auto wallStart = std::chrono::steady_clock::now();
        Sleep(static_cast<DWORD>(state.range(0)) * 1000);
        const Cpu used = Cpu::now() - start;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        share = (used.user + used.system) / wall;
        for (int n : numbers) VQP_ClosePrinter(n);
        VQP_Finish();
        pressgate::ProcessDetach();
    }
    state.counters["core_share"] = share;
}

}  // namespace

// Kind, clock speed, jobs per printer. Kind 6 prints 1832 x 2748 in 12 s, kind 4 2444 x 3764 in
// 25 s.
BENCHMARK(printersBusy)
    ->ArgNames({"kind", "speed", "jobs"})
    ->Args({6, 2, 3})
    ->Args({6, 4, 3})
    ->Args({6, 8, 3})
    ->Args({6, 10, 3})
    ->Args({6, 25, 3})
    ->Args({6, 25, 10})
    ->Args({4, 4, 3})
    ->Args({4, 10, 3})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// Seconds of waiting.
BENCHMARK(idleCost)
    ->ArgNames({"seconds"})
    ->Arg(10)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
