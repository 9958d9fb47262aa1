// The print road of a station, measured on the station's own parts: the print core with the
// kit's components and Presetta, the printer side over the real Pressgate and link library, and
// emulated kind-6 printers, on a station root set up as qel-station-setup sets one up.
//
//   DropToFirstByte  a 12-megapixel camera JPEG copied into the print folder (colour type 0, and
//                    1 with the automatic set-up) of an idle station (written
//                    under a name the folder watch ignores, closed, then renamed to .jpg): the
//                    time from its close to the first byte of its print image at the emulated
//                    printer. Counters: the configured polling periods, and the time minus the
//                    job management's period (the wait a picture may have before it is taken).
//   SixBusyPrinters  a burst of 12-megapixel JPEGs over six printers printing at the emulator's
//                    own speed (the emulator runs as its own process, so the figures are the
//                    print manager's alone): CPU time per print, cores per printer, the most
//                    spool slots in use at once and the peak resident size, with the C heap's
//                    own view at that peak (the bytes in use in blocks, and what the allocator
//                    held from the system for them) and the print images' share of it.
//
// Each measurement runs in a child process with its own station root (a fresh process, as a
// station starts), so one cannot disturb the other. With --in-process the first selected
// measurement runs in this process instead, for heap profilers that do not follow a fork
// (heaptrack): it prints its figures on standard error and ends the program. Needs cjpeg
// (libjpeg-turbo-progs) and the station built beside this program (the release preset builds
// both).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "pressdeck/core/main_core.h"
#include "pressdeck/core/print_manager.h"
#include "pressdeck/log.h"
#include "pressdeck/order_list.h"
#include "pressdeck/pressgate_binding.h"
#include "pressdeck/settings.h"
#include "pressdeck/spool_area.h"
#include "pressdeck/status_file.h"
#include "pressdeck/utilities.h"
#include "qel/base/module.h"
#include "qel/clock/clock.h"
#include "qel/com/com.h"
#include "qel/emulator/emulator.h"
#include "qel/messages/messages.h"
#include "qel/registry/registry.h"
#include "qel/usb/usb.h"
#include "qelkit/setup.h"
#include "zop/ZOPImage.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kPhotoWidth = 4000, kPhotoHeight = 3000;
constexpr const char* kModel = "QEL-Corvo";  // kind 6

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "print_road_bench: %s\n", why.c_str());
    std::fflush(stderr);
    _exit(3);
}

// A photo-like 4000 x 3000 picture as a baseline JPEG: smooth tones with fine texture, varied by
// seed so that no two files are alike.
// Puts a camera's Exif segment (Make "Bench", an empty Exif directory) behind the SOI, so that
// the image set-up library hands the picture to the automatic set-up of colour type 1.
void addCameraExif(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string jpeg((std::istreambuf_iterator<char>(in)), {});
    in.close();
    const unsigned char tiff[] = {'I', 'I', 42, 0, 8,  0,   0,   0,   2,   0,    0x0F, 0x01, 2,
                                  0,   6,   0,  0, 0,  44,  0,   0,   0,   0x69, 0x87, 4,    0,
                                  1,   0,   0,  0, 38, 0,   0,   0,   0,   0,    0,    0,    0,
                                  0,   0,   0,  0, 0,  'B', 'e', 'n', 'c', 'h',  0};
    std::string segment = {char(0xFF), char(0xE1), 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    segment.append(reinterpret_cast<const char*>(tiff), sizeof tiff);
    segment[2] = char((segment.size() - 2) >> 8);
    segment[3] = char((segment.size() - 2) & 0xFF);
    jpeg.insert(2, segment);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << jpeg;
}

void writePhoto(const fs::path& file, int seed) {
    const fs::path ppm = file.string() + ".ppm";
    {
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << kPhotoWidth << " " << kPhotoHeight << "\n255\n";
        std::vector<char> row(size_t(kPhotoWidth) * 3);
        for (int y = 0; y < kPhotoHeight; ++y) {
            for (int x = 0; x < kPhotoWidth; ++x) {
                const int texture = (x * 13 + y * 7 + seed) % 23;
                row[size_t(3 * x)] = char((x / 16 + seed * 29 + texture) & 0xFF);
                row[size_t(3 * x + 1)] = char((y / 12 + texture * 2) & 0xFF);
                row[size_t(3 * x + 2)] = char(((x + y) / 28 + seed * 5) & 0xFF);
            }
            out.write(row.data(), std::streamsize(row.size()));
        }
    }
    const std::string cjpeg =
        "cjpeg -quality 92 -outfile '" + file.string() + "' '" + ppm.string() + "'";
    if (std::system(cjpeg.c_str()) != 0) fail("cjpeg failed (is libjpeg-turbo-progs installed?)");
    fs::remove(ppm);
    addCameraExif(file);
}

// Copies the picture into the print folder as a person's copy tool would: written under a
// temporary name, closed, renamed. Returns the station clock at the close.
uint64_t drop(const fs::path& photo, const fs::path& folder, const std::string& name) {
    const fs::path part = folder / (name + ".part");
    fs::copy_file(photo, part);
    const uint64_t closed = qel::Clock::now();
    fs::rename(part, folder / name);
    return closed;
}

// Pictures to drop, each a different photo.
std::vector<fs::path> makePhotos(const fs::path& folder, int count) {
    fs::create_directories(folder);
    std::vector<fs::path> photos;
    for (int i = 0; i < count; ++i) {
        photos.push_back(folder / ("photo" + std::to_string(i) + ".jpg"));
        writePhoto(photos.back(), i);
    }
    return photos;
}

void progress(const std::string& line) {
    std::fprintf(stderr, "print_road_bench: %s\n", line.c_str());
    std::fflush(stderr);
}

void setNumber(const std::string& sub, const std::string& name, DWORD value) {
    qel::regWriteDword(HKEY_LOCAL_MACHINE, pressdeck::PmKey(sub), name, value);
}

size_t historyCount() {
    pressdeck::CPMOrderList list;
    list.Initialize(pressdeck::GetSetting()->historyFilePath, pressdeck::kHistoryListMutex, nullptr,
                    nullptr);
    list.Lock();
    const size_t n = list.Open() ? size_t(list.GetCount()) : 0;
    list.Unlock();
    return n;
}

// The print folder's colour type of the measurement that runs next (the child inherits it).
int g_colorType = 0;

// The station of one measurement, in the child process.
class Station {
  public:
    // Sets up the station root (the default configuration, the measurement's colour type in the
    // print folder, the kit's components registered, `printers` slots enabled) and starts the print
    // core.
    explicit Station(int printers) {
        qelkit::SetupOptions options;
        options.model = kModel;
        for (const char* c :
             {"Faultdesk", "Kitroster", "Canvasleaf", "Warpgrid", "Davivarizer", "Tagleaf",
              "Jpegleaf", "Lumaleaf", "Chromaleaf", "Bitleaf", "Cardbay"})
            options.components.push_back(qel::libraryFileFor(c).string());
        const qelkit::SetupResult setup = qelkit::SetupStation(options);
        if (!setup.ok) fail("station setup: " + setup.error);
        m_printFolder = setup.printFolder;
        // The measurement's colour type (0 the image set-up library's own set-up, 1 the
        // automatic set-up through its front end), and a camera picture larger than the paper
        // printed from its centre.
        setNumber("SpoolInfo\\SpoolInfo1", "ColorType", g_colorType);
        setNumber("SpoolInfo\\SpoolInfo1", "EnableResize", 1);
        pressdeck::CreateSetting()->LoadSetting();
        pressdeck::EnsurePrinterStatusKeys();
        for (int n = 1; n <= printers; ++n)
            setNumber("Printer\\Status\\Printer" + std::to_string(n), "EnablePrinter", 1);
        if (CoInitialize(nullptr) != S_OK) fail("CoInitialize failed");
        pressdeck::SetPrintManagerFactory(&pressdeck::CreateWV52ManagerPort);
        m_core = std::make_unique<pressdeck::CPMMainCore>();
        if (m_core->Initialize(&m_log) != 0) fail("the print core does not initialise");
    }

    void start() {
        if (m_core->Start() != 0) fail("the print core does not start");
    }

    // Pumps the core's window until pred holds; false after ms of station time.
    bool pumpUntil(const std::function<bool()>& pred, DWORD ms) {
        return qel::pumpUntil(pred, ms, 10);
    }

    const fs::path& printFolder() const { return m_printFolder; }
    pressdeck::CPMMainCore& core() { return *m_core; }

  private:
    fs::path m_printFolder;
    pressdeck::DailyLogFile m_log;
    std::unique_ptr<pressdeck::CPMMainCore> m_core;
};

// The station clock at which the printer's frame log shows the image frame of print `n` (1-based),
// or 0 when it has none yet: the image data follow the frame in the next write.
uint64_t imageStartInLog(const fs::path& log, int n) {
    std::ifstream in(log);
    std::string line;
    int seen = 0;
    while (std::getline(in, line)) {
        if (line.find("rx image frame") == std::string::npos) continue;
        if (++seen == n) return std::strtoull(line.c_str(), nullptr, 10);
    }
    return 0;
}

// --- Child process plumbing ---

// Runs body in a child process with a fresh station root; the child writes doubles to the pipe.
// Returns what it wrote, and the child's own resource use.
struct ChildRun {
    std::vector<double> values;
    bool ok = false;
};

// --in-process: the body runs in this process, which it ends.
bool g_inProcess = false;

template <typename Body>
ChildRun runInChild(Body body) {
    char dir[] = "/tmp/qel-print-bench-XXXXXX";
    if (!mkdtemp(dir)) return {};
    int fds[2];
    if (pipe(fds) != 0) return {};
    std::fflush(nullptr);
    if (g_inProcess) {
        setenv("QEL_STATION_ROOT", dir, 1);
        progress(std::string("in this process; the station root is ") + dir);
        body(fds[1]);
        _exit(0);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        setenv("QEL_STATION_ROOT", dir, 1);
        body(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    ChildRun run;
    double v;
    while (read(fds[0], &v, sizeof v) == ssize_t(sizeof v)) run.values.push_back(v);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::error_code ec;
    if (run.ok)
        fs::remove_all(dir, ec);
    else
        progress(std::string("the station root of the failed run is left in ") + dir);
    return run;
}

void send(int fd, double v) {
    if (g_inProcess) std::fprintf(stderr, "print_road_bench: figure %g\n", v);
    if (write(fd, &v, sizeof v) != ssize_t(sizeof v)) _exit(4);
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// --- DropToFirstByte ---

constexpr int kDrops = 5;

void dropToFirstByteChild(int out) {
    qel::usb::setLinuxBackendEnabled(false);
    const fs::path root = getenv("QEL_STATION_ROOT");
    qel::emulator::EmulatorOptions options;
    options.logDir = root / "emulator-logs";
    qel::emulator::Emulator emulator(options);
    qel::emulator::PrinterConfig config;
    config.kind = 6;
    config.printTimeMs = 2000;  // the printer is idle again sooner; the road before it is the same
    emulator.add(config);
    const fs::path frameLog = emulator.printer(0).config().logFile;
    progress("drop to first byte: making " + std::to_string(kDrops) + " photos");
    const std::vector<fs::path> photos = makePhotos(root / "staging", kDrops);
    Station station(1);
    station.start();
    progress("drop to first byte: station started in " + root.string());
    const pressdeck::CPMSetting* s = pressdeck::GetSetting();
    send(out, s->FolderCheckTime);
    send(out, s->SpoolCheckTime);
    send(out, s->JobProcessTime);
    for (int i = 0; i < kDrops; ++i) {
        const uint64_t closed =
            drop(photos[size_t(i)], station.printFolder(), "photo" + std::to_string(i) + ".jpg");
        uint64_t first = 0;
        if (!station.pumpUntil([&] { return (first = imageStartInLog(frameLog, i + 1)) != 0; },
                               300000))
            fail("no image reached the printer in 5 minutes (see the logs in " +
                 (root / "Pressdeck" / "Log").string() + ")");
        send(out, double(first - closed) / 1000.0);
        char line[96];
        std::snprintf(line, sizeof line, "drop %d of %d: %.3f s to the first image byte", i + 1,
                      kDrops, double(first - closed) / 1000.0);
        progress(line);
        // Idle again before the next picture: printed and in the history.
        if (!station.pumpUntil([&] { return historyCount() == size_t(i + 1); }, 300000))
            fail("the print did not complete");
    }
    _exit(0);  // the station is left as a power-off leaves it
}

void DropToFirstByte(benchmark::State& state) {
    g_colorType = int(state.range(0));
    const ChildRun run = runInChild(&dropToFirstByteChild);
    if (!run.ok || run.values.size() != size_t(3 + kDrops)) {
        state.SkipWithError("the station run failed (see standard error)");
        return;
    }
    const double folderCheck = run.values[0], spoolCheck = run.values[1],
                 jobProcess = run.values[2];
    std::vector<double> times(run.values.begin() + 3, run.values.end());
    size_t i = 0;
    for (auto _ : state) state.SetIterationTime(times[i++ % times.size()]);
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    state.counters["median_s"] = median;
    state.counters["worst_s"] = times.back();
    state.counters["median_minus_spool_check_s"] = median - spoolCheck / 1000.0;
    state.counters["FolderCheckTime_ms"] = folderCheck;
    state.counters["SpoolCheckTime_ms"] = spoolCheck;
    state.counters["JobProcessTime_ms"] = jobProcess;
}
// Argument: the print folder's colour type (0, and 1 with the automatic set-up).
BENCHMARK(DropToFirstByte)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(kDrops)
    ->Unit(benchmark::kMillisecond);

// --- SixBusyPrinters ---

constexpr int kPrinters = 6;
constexpr int kBurst = 36;

// Starts the emulator program with six kind-6 printers at their own print speed and waits until
// its printers are present.
pid_t startEmulator(const fs::path& root) {
    const std::string program =
        (qel::libraryFolder().parent_path() / "bin" / "qel-printer-emulator").string();
    const std::string output = (root / "prints").string();
    std::vector<std::string> args = {program, "--output", output};
    for (int i = 0; i < kPrinters; ++i) args.push_back("6");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        fail("cannot start " + program);
    const fs::path control = root / "run" / "usb" / "emulator.ctl";
    for (int i = 0; i < 600 && !fs::exists(control); ++i) usleep(50000);
    if (!fs::exists(control)) fail("the emulator program did not come up");
    return pid;
}

struct SlotUse {
    int slots = 0;
    double imageBytes = 0;  // the pixels of the slots' print images
};

SlotUse slotsInUse(pressdeck::CPMMainCore& core) {
    SlotUse use;
    pressdeck::SpoolArea* area = core.spoolArea();
    if (!area) return use;
    EnterCriticalSection(pressdeck::SpoolAreaLock());
    for (int i = 0; i < pressdeck::kJobCount; ++i) {
        const pressdeck::SpoolSlot* slot = area->GetSlot(i);
        if (!slot || !slot->inUse()) continue;
        ++use.slots;
        qel::ComPtr<IZOPImage> image;
        LONG stride = 0, height = 0;
        if (SUCCEEDED(slot->image->QueryInterface(IZOPImage::iid, image.out())) && image &&
            SUCCEEDED(image->get_storageWidth(&stride)) &&
            SUCCEEDED(image->get_ImageHeight(&height)))
            use.imageBytes += double(stride) * double(height);
    }
    LeaveCriticalSection(pressdeck::SpoolAreaLock());
    return use;
}

double residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

// What the process holds at its highest resident size, as the C heap sees it.
struct MemoryPeak {
    double resident = 0;
    double heapInUse = 0;  // bytes in allocated blocks
    double heapHeld = 0;   // bytes the allocator holds from the system (arenas and mapped blocks)
    double slotImages = 0;
    int slots = 0;

    void sample(pressdeck::CPMMainCore& core) {
        const double now = residentBytes();
        if (now <= resident) return;
        resident = now;
        const struct mallinfo2 m = mallinfo2();
        heapInUse = double(m.uordblks + m.hblkhd);
        heapHeld = double(m.arena + m.hblkhd);
        const SlotUse use = slotsInUse(core);
        slotImages = use.imageBytes;
        slots = use.slots;
    }
};

void sixBusyPrintersChild(int out) {
    const fs::path root = getenv("QEL_STATION_ROOT");
    qel::usb::setLinuxBackendEnabled(false);
    const pid_t emulator = startEmulator(root);
    progress("six busy printers: making photos");
    const std::vector<fs::path> photos = makePhotos(root / "staging", 6);
    Station station(kPrinters);
    station.start();
    progress("six busy printers: station started in " + root.string() + ", dropping " +
             std::to_string(kBurst) + " photos");
    const double cpu0 = cpuSeconds();
    const uint64_t t0 = qel::Clock::now();
    for (int i = 0; i < kBurst; ++i)
        drop(photos[size_t(i) % photos.size()], station.printFolder(),
             "photo" + std::to_string(i) + ".jpg");
    int peakSlots = 0;
    MemoryPeak memory;
    size_t reported = 0;
    if (!station.pumpUntil(
            [&] {
                peakSlots = std::max(peakSlots, slotsInUse(station.core()).slots);
                memory.sample(station.core());
                const size_t done = historyCount();
                if (done >= reported + 6) {
                    reported = done;
                    progress(std::to_string(done) + " of " + std::to_string(kBurst) + " printed");
                }
                return done == size_t(kBurst);
            },
            3600000))
        fail("the burst was not printed in an hour (see the logs in " +
             (root / "Pressdeck" / "Log").string() + ")");
    const double cpu = cpuSeconds() - cpu0;
    const double wall = double(qel::Clock::now() - t0) / 1000.0;
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    send(out, cpu / kBurst);
    send(out, cpu / wall / kPrinters);
    send(out, wall);
    send(out, peakSlots);
    send(out, double(u.ru_maxrss) / 1024.0);
    // In MiB, as the peak resident size.
    constexpr double kMiB = 1024.0 * 1024.0;
    send(out, memory.resident / kMiB);
    send(out, memory.heapInUse / kMiB);
    send(out, memory.heapHeld / kMiB);
    send(out, memory.slotImages / kMiB);
    send(out, memory.slots);
    kill(emulator, SIGTERM);
    waitpid(emulator, nullptr, 0);
    _exit(0);
}

void SixBusyPrinters(benchmark::State& state) {
    const ChildRun run = runInChild(&sixBusyPrintersChild);
    if (!run.ok || run.values.size() != 10) {
        state.SkipWithError("the station run failed (see standard error)");
        return;
    }
    for (auto _ : state) state.SetIterationTime(run.values[0]);
    state.counters["cpu_per_print_s"] = run.values[0];
    state.counters["cores_per_printer"] = run.values[1];
    state.counters["burst_wall_s"] = run.values[2];
    state.counters["peak_slots_in_use"] = run.values[3];
    state.counters["peak_rss_MB"] = run.values[4];
    // Sampled as the burst runs (every 10 ms), at the highest resident size seen.
    state.counters["at_peak_rss_MB"] = run.values[5];
    state.counters["at_peak_heap_in_use_MB"] = run.values[6];
    state.counters["at_peak_heap_held_MB"] = run.values[7];
    state.counters["at_peak_slot_images_MB"] = run.values[8];
    state.counters["at_peak_slots_in_use"] = run.values[9];
    state.counters["prints"] = kBurst;
}
BENCHMARK(SixBusyPrinters)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf(
                "usage: pressdeck_print_road_bench [--in-process] [--benchmark_filter=REGEX] "
                "[--benchmark_out=FILE] [other Google Benchmark options]\n"
                "\n"
                "Measures the station's print road on emulated kind-6 printers:\n"
                "  DropToFirstByte  a 12 MP JPEG renamed into the print folder of an idle "
                "station,\n"
                "                   from its close to the first image byte at the printer\n"
                "  SixBusyPrinters  CPU time per print and peak resident size, 36 JPEGs over six\n"
                "                   printers at the emulator's own speed (about 3 minutes), with\n"
                "                   the C heap's bytes in use and held, and the spool slots'\n"
                "                   print images, at the highest resident size\n"
                "\n"
                "--in-process runs the first selected measurement in this process rather than in\n"
                "a child, for heap profilers that do not follow a fork, e.g.\n"
                "  heaptrack pressdeck_print_road_bench --in-process "
                "--benchmark_filter=SixBusyPrinters\n"
                "It prints its figures on standard error and ends the program.\n"
                "\n"
                "Each measurement sets up its own station root under /tmp (QEL_STATION_ROOT is\n"
                "not used) and removes it afterwards (--in-process leaves it). Needs cjpeg\n"
                "(libjpeg-turbo-progs), and the station's libraries and qel-printer-emulator of\n"
                "the same build (build/release/lib and bin; the release preset builds them with\n"
                "this program).\n");
            return 0;
        }
    // Taken out before the benchmark library sees the arguments.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--in-process") == 0)
            g_inProcess = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        std::fprintf(stderr, "Try 'pressdeck_print_road_bench --help'.\n");
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
