// The print manager killed with SIGKILL at random moments of a print run and started again: no
// job is lost and none is printed twice, except the copies that a printer held when the program
// died (the one in print, or printed before its completion reached the receive history, and the
// one sent ahead while it printed its job's last copy): at most two jobs per printer and kill come
// out once more.
//
// The program `pressdeck --headless` runs as a child process over a station root set up by the
// station kit, printing on two emulated kind-6 printers served by this process, so that the
// printers and what they printed outlive every kill. Each picture shows its job number as a row
// of dark bars, which the test counts on every print the printers made, whichever way the printer
// side turned the picture; the sheets of each job are counted against the kills that caught it.
//
// The kills take turns between a printer printing (a drawn delay into a print) and every printer
// standing idle between two prints. The moments come from a seeded
// generator: each kill first waits until a drawn number of prints has come out. The seed, the
// kills and the delays are printed, so that a failing run can be replayed:
//   PRESSDECK_KILL_SEED=<seed> PRESSDECK_KILL_COUNT=<kills> PRESSDECK_KILL_JOBS=<jobs>
// (scripts/kill-test.sh sets them).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../order_lists.h"
#include "../test_registry.h"
#include "pressdeck/order_list.h"
#include "pressdeck/settings.h"
#include "pressdeck/status_file.h"
#include "qel/clock/clock.h"
#include "qel/emulator/emulator.h"
#include "qel/testsupport/temp_station_root.h"
#include "qel/usb/usb.h"
#include "qelkit/setup.h"

namespace pressdeck::test {
namespace {

namespace fs = std::filesystem;

// The printers' channels cross processes here: a write of the link library that waits longer than
// its time-out of the station clock fails the transfer, so the clock runs only a little faster
// than real time, leaving a loaded machine's threads time to serve the channels.
constexpr double kClockSpeed = 2.0;
// The kind's own print time: against it a picture's transfer is short, so that a printer could
// take the next copy in while it prints one, as a real one does.
constexpr uint32_t kPrintTimeMs = 12000;
constexpr int kPictureWidth = 1000;
constexpr int kPictureHeight = 300;
constexpr int kBarWidth = 16;

int envNumber(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

// Progress for the person who runs the test (and the record of the moments for a replay).
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::printf("[kill-test] ");
    std::vprintf(format, args);
    std::printf("\n");
    std::fflush(stdout);
    va_end(args);
}

// A 24-bit BMP, white, with n dark bars across the middle of its long side.
void writeBarPicture(const fs::path& file, int n) {
    const int w = kPictureWidth, h = kPictureHeight;
    const int stride = w * 3;
    std::string bmp(size_t(54 + stride * h), '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, uint32_t(bmp.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    bmp[26] = 1;
    bmp[28] = 24;
    put32(34, uint32_t(stride * h));
    const int left = (w - (2 * n - 1) * kBarWidth) / 2;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int bar = x - left;
            const bool dark = y >= h / 4 && y < h - h / 4 && bar >= 0 &&
                              bar < (2 * n - 1) * kBarWidth && (bar / kBarWidth) % 2 == 0;
            const char v = dark ? char(0) : char(255);
            char* p = &bmp[size_t(54 + y * stride + x * 3)];
            p[0] = p[1] = p[2] = v;
        }
    writeFile(file, bmp);
}

// The number of dark bars on the line through the middle of a print's long side; -1 when the
// print is no picture of the test.
int countBars(int width, int height, const std::vector<uint8_t>& rgb) {
    if (width <= 0 || height <= 0 || rgb.size() < size_t(width) * size_t(height) * 3) return -1;
    const bool across = width >= height;
    const int length = across ? width : height;
    auto value = [&](int i) {
        const int x = across ? i : width / 2;
        const int y = across ? height / 2 : i;
        const uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
        return int(p[0]) + int(p[1]) + int(p[2]);
    };
    const int background = value(0);
    int bars = 0, run = 0;
    for (int i = 0; i < length; ++i) {
        if (std::abs(value(i) - background) > 300) {
            ++run;
        } else {
            if (run >= kBarWidth / 2) ++bars;
            run = 0;
        }
    }
    return run ? -1 : bars;
}

class KillTest : public ::testing::Test {
  protected:
    void SetUp() override {
        qel::usb::setLinuxBackendEnabled(false);
        qelkit::SetupOptions options;
        options.model = "QEL-Corvo";
        std::string error;
        ASSERT_TRUE(
            qelkit::ReadComponentList(qelkit::DefaultComponentList(), &options.components, &error))
            << error;
        const qelkit::SetupResult setup = qelkit::SetupStation(options);
        ASSERT_TRUE(setup.ok) << setup.error;
        printFolder = setup.printFolder;
        // Pictures print centred without scaling, with no automatic set-up; the watch and the
        // scheduler look often.
        setNumber("SpoolInfo\\SpoolInfo1", "ColorType", 2);
        setNumber("SpoolInfo\\SpoolInfo1", "EnableResize", 1);
        setNumber("SpoolInfo", "FolderCheckTime", 1000);
        setNumber("SpoolInfo", "SpoolCheckTime", 500);
        setNumber("", "PopupOnError", 0);
        CreateSetting()->LoadSetting();
        // The two printer positions are in use (the settings program's part on a real station).
        EnsurePrinterStatusKeys();
        for (int n = 1; n <= 2; ++n)
            setNumber("Printer\\Status\\Printer" + std::to_string(n), "EnablePrinter", 1);

        // No print files: the pictures are looked at in memory, and the encoding of two PNG files
        // per print would only take the machine's time from the printers' channels.
        qel::emulator::EmulatorOptions eo;
        eo.stateDir = root.path() / "state";
        eo.logDir = root.path() / "emulator-logs";
        emulator = std::make_unique<qel::emulator::Emulator>(eo);
        for (int id = 0; id < 2; ++id) {
            qel::emulator::PrinterConfig c;
            c.kind = 6;
            c.printerId = id;
            c.printTimeMs = kPrintTimeMs;
            emulator->add(c);
        }
    }

    void TearDown() override {
        stopProgram(SIGKILL);
        // A failing run's logs and lists are kept where the person running the test asked.
        if (const char* keep = std::getenv("PRESSDECK_KILL_KEEP"); keep && *keep && HasFailure()) {
            std::error_code ec;
            fs::create_directories(keep, ec);
            for (const auto& e : fs::directory_iterator(root.path(), ec))
                if (e.path().filename() != "run")
                    fs::copy(e.path(), fs::path(keep) / e.path().filename(),
                             fs::copy_options::recursive | fs::copy_options::overwrite_existing,
                             ec);
            say("logs of the failing run kept in %s", keep);
        }
        emulator.reset();
        DeleteSetting();
        qel::usb::setLinuxBackendEnabled(true);
    }

    // Starts `pressdeck --headless` on the station root; its output goes to a log per run.
    void startProgram(int run) {
        // A queue state left by the killed run must not read as this run's.
        removeValue("SpoolInfo", "QueueStatus");
        const fs::path logFile = root.path() / ("pressdeck-" + std::to_string(run) + ".log");
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "QEL_CLOCK_SPEED=", 16) != 0 &&
                std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0)
                env.emplace_back(*e);
        env.push_back("QEL_CLOCK_SPEED=" + std::to_string(kClockSpeed));
        // The leak check at the program's exit would turn a clean stop into exit status 1 for a
        // leak of the printer control API's enumeration, which is not what this test is about.
        env.push_back("ASAN_OPTIONS=detect_leaks=0");
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = PRESSDECK_PROGRAM;
        std::string headless = "--headless";
        char* argv[] = {program.data(), headless.data(), nullptr};
        const int out = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(out, 0);
        child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // It must not outlive a test that is itself stopped.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execve(argv[0], argv, envp.data());
            ::_exit(127);
        }
        ::close(out);
    }

    // Ends the program with the signal; its exit status (-1 when none ran).
    int stopProgram(int signal) {
        if (child <= 0) return -1;
        ::kill(child, signal);
        int status = 0;
        const bool ended = waitUntil(
            [&] {
                const pid_t r = ::waitpid(child, &status, WNOHANG);
                return r == child || r < 0;
            },
            600000, 120000);
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        child = -1;
        return status;
    }

    // The end of a run's output, for a failure message.
    std::string programLog(int run) {
        const std::string all =
            readFile(root.path() / ("pressdeck-" + std::to_string(run) + ".log"));
        return all.size() > 6000 ? all.substr(all.size() - 6000) : all;
    }

    bool programRunning() { return child > 0 && ::waitpid(child, nullptr, WNOHANG) == 0; }
    // The program started printing (its queue runs), so that it takes a stop request.
    static bool queueRunning() {
        return RegValueExistsAt(HKEY_LOCAL_MACHINE, PmKey("SpoolInfo"), "QueueStatus") &&
               ReadRegNumberAt(HKEY_LOCAL_MACHINE, PmKey("SpoolInfo"), "QueueStatus") == 0;
    }

    // Polls until done; gives up only when both the station time and the real-time floor have
    // passed, so that a loaded machine's slowness is not taken for a fault.
    template <class Done>
    static bool waitUntil(Done done, uint64_t stationMs, uint64_t realFloorMs) {
        const uint64_t stationStart = qel::Clock::now();
        const auto realStart = std::chrono::steady_clock::now();
        while (!done()) {
            const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - realStart)
                                  .count();
            if (qel::Clock::now() - stationStart > stationMs && uint64_t(real) > realFloorMs)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    // The bars of every print made so far, per printer in the order made (brings the printers
    // up to date first). Each print is looked at once, while the printer still keeps its
    // picture.
    std::vector<std::vector<int>> printedBarsByPrinter() {
        std::vector<std::vector<int>> bars(emulator->size());
        for (size_t n = 0; n < emulator->size(); ++n) {
            qel::emulator::EmulatedPrinter& p = emulator->printer(n);
            p.status();
            for (const qel::emulator::PrintRecord& r : p.prints()) {
                if (r.printEnd == 0) continue;  // not made (yet), or dropped before its sheet
                const auto key = std::make_pair(n, r.sequence);
                auto known = m_decoded.find(key);
                if (known == m_decoded.end())
                    known =
                        m_decoded.emplace(key, r.rgb ? countBars(r.width, r.height, *r.rgb) : -2)
                            .first;
                bars[n].push_back(known->second);
            }
        }
        return bars;
    }
    std::vector<int> printedBars() {
        std::vector<int> all;
        for (const std::vector<int>& b : printedBarsByPrinter())
            all.insert(all.end(), b.begin(), b.end());
        return all;
    }

    bool printerBusy(size_t n) { return (emulator->printer(n).status()[2] & 0xE0) != 0; }
    int busyPrinters() {
        int busy = 0;
        for (size_t n = 0; n < emulator->size(); ++n) busy += printerBusy(n) ? 1 : 0;
        return busy;
    }
    bool printersIdle() { return busyPrinters() == 0; }

    std::vector<PMOrderRecord> history() { return readHistory(); }

    int spoolRecords() { return int(readSpoolList().size()); }

    static std::string jobName(int n) {
        char name[32];
        std::snprintf(name, sizeof name, "job%02d.bmp", n);
        return name;
    }
    static int jobOfName(const std::string& name) {
        int n = 0;
        return std::sscanf(name.c_str(), "job%d.bmp", &n) == 1 ? n : -1;
    }

    qel::test::TempStationRoot root;
    qel::ScopedClockSpeed fast{kClockSpeed};
    std::unique_ptr<qel::emulator::Emulator> emulator;
    fs::path printFolder;
    pid_t child = -1;
    std::map<std::pair<size_t, int>, int> m_decoded;
};

TEST_F(KillTest, EveryJobIsPrintedOnceOrRepeatedOnlyForTheCopiesOnThePrinterAtTheKill) {
    const int jobs = std::clamp(envNumber("PRESSDECK_KILL_JOBS", 20), 1, 24);
    const int kills = std::max(0, envNumber("PRESSDECK_KILL_COUNT", 6));
    const unsigned seed = unsigned(envNumber("PRESSDECK_KILL_SEED", 20261215));
    say("seed %u, %d jobs, %d kills (replay: PRESSDECK_KILL_SEED=%u PRESSDECK_KILL_COUNT=%d "
        "PRESSDECK_KILL_JOBS=%d)",
        seed, jobs, kills, seed, kills, jobs);
    std::mt19937 random(seed);
    // The kills take turns: one while a printer prints (a drawn delay into a print), one while
    // every printer stands idle (at once, or as soon as they all are). Kill k first waits for a
    // drawn number of prints (non-decreasing over the kills, so that the run moves on); an
    // idle kill may also come before the first print of its run, while the jobs are prepared.
    enum class Moment { Busy, Idle };
    std::vector<int> after(static_cast<size_t>(kills));
    for (int& a : after) a = int(random() % unsigned(jobs));
    std::sort(after.begin(), after.end());
    std::vector<uint32_t> delay(static_cast<size_t>(kills));
    for (uint32_t& d : delay) d = uint32_t(random() % kPrintTimeMs);
    auto momentOf = [](int k) { return k % 2 == 0 ? Moment::Busy : Moment::Idle; };

    // The burst: made elsewhere and moved in whole.
    const fs::path staging = root.path() / "staging";
    for (int n = 1; n <= jobs; ++n) writeBarPicture(staging / jobName(n), n);
    for (int n = 1; n <= jobs; ++n) fs::rename(staging / jobName(n), printFolder / jobName(n));

    // Per job: how many times a print of it may come out beyond the first: once for each kill
    // that caught it as the copy of a printer (in print, or made but not yet in the history).
    std::map<int, int> allowance;
    int busyKills = 0, idleKills = 0;
    const uint64_t runBudget = uint64_t(jobs) * kPrintTimeMs * 20 + 600000;
    for (int k = 0; k < kills; ++k) {
        const std::vector<std::vector<int>> before = printedBarsByPrinter();
        startProgram(k);
        const Moment moment = momentOf(k);
        size_t madeBefore = 0;
        for (const std::vector<int>& b : before) madeBefore += b.size();
        const bool reached = waitUntil(
            [&] {
                if (!programRunning()) return true;
                const size_t made = printedBars().size();
                if (int(made) < after[size_t(k)]) return false;
                // With every job done there is no printing left to wait for.
                if (fs::is_empty(printFolder)) return true;
                // Idle between two prints of this run, not before its first.
                return moment == Moment::Busy ? busyPrinters() > 0
                                              : made > madeBefore && printersIdle();
            },
            runBudget, 300000);
        ASSERT_TRUE(programRunning()) << "pressdeck ended by itself:\n" << programLog(k);
        ASSERT_TRUE(reached) << "no progress to " << after[size_t(k)] << " prints:\n"
                             << programLog(k);
        if (moment == Moment::Busy) qel::Clock::sleep(delay[size_t(k)]);
        const int busy = busyPrinters();
        stopProgram(SIGKILL);
        (busy > 0 ? busyKills : idleKills) += 1;
        // What the printers had when it died comes out; then see which of the prints this run
        // made are not in the history: those were the copies on the printers at the kill. The
        // rule: two at most per printer, the copy it was printing and the one sent ahead.
        std::set<int> recorded;
        for (const PMOrderRecord& r : history()) recorded.insert(jobOfName(r.Fname));
        ASSERT_TRUE(waitUntil([&] { return printersIdle(); }, 600000, 120000));
        const std::vector<std::vector<int>> bars = printedBarsByPrinter();
        std::string caught;
        for (size_t n = 0; n < bars.size(); ++n) {
            std::vector<int> onPrinter;
            for (size_t i = before[n].size(); i < bars[n].size(); ++i)
                if (bars[n][i] > 0 && !recorded.count(bars[n][i])) onPrinter.push_back(bars[n][i]);
            EXPECT_LE(onPrinter.size(), 2u)
                << "kill " << k + 1 << ": printer " << n
                << " held more than the copy it printed and the one sent ahead; each of them "
                   "comes out twice";
            for (int b : onPrinter) {
                ++allowance[b];
                caught += " " + std::to_string(b) + " (printer " + std::to_string(n) + ")";
            }
        }
        say("kill %d of %d, %s (%d printer(s) busy), after %d prints%s: %zu prints, %zu in the "
            "history, on the printers:%s",
            k + 1, kills, moment == Moment::Busy ? "while printing" : "while idle", busy,
            after[size_t(k)],
            moment == Moment::Busy ? (" + " + std::to_string(delay[size_t(k)]) + " ms").c_str()
                                   : "",
            printedBars().size(), recorded.size(), caught.empty() ? " none" : caught.c_str());
    }

    // The last run prints what is left and ends cleanly.
    startProgram(kills);
    const bool finished = waitUntil(
        [&] {
            if (!programRunning()) return true;
            if (!queueRunning()) return false;
            for (int n = 1; n <= jobs; ++n)
                if (fs::exists(printFolder / jobName(n))) return false;
            // Every source is gone: done once the history holds them all or nothing is left
            // in the spool list (a record that went missing shows in the checks below).
            return history().size() >= size_t(jobs) || spoolRecords() == 0;
        },
        runBudget, 600000);
    ASSERT_TRUE(programRunning()) << "pressdeck ended by itself:\n" << programLog(kills);
    EXPECT_TRUE(finished) << "the last run did not finish the jobs:\n" << programLog(kills);
    const int status = stopProgram(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit status " << status;
    ASSERT_TRUE(waitUntil([&] { return printersIdle(); }, 600000, 120000));

    std::map<int, int> prints;
    int foreign = 0;
    for (int b : printedBars()) {
        if (b >= 1 && b <= jobs)
            ++prints[b];
        else
            ++foreign;
    }
    std::map<int, int> recorded;
    for (const PMOrderRecord& r : history()) {
        const int n = jobOfName(r.Fname);
        EXPECT_EQ(r.Status, "Print completion") << r.Fname;
        ++recorded[n];
    }
    int repeated = 0;
    std::string sheets;
    for (int n = 1; n <= jobs; ++n) {
        SCOPED_TRACE(jobName(n));
        EXPECT_GE(prints[n], 1) << "lost: never printed";
        EXPECT_LE(prints[n], 1 + allowance[n])
            << "printed more often than once and once for each kill that caught it on a printer";
        EXPECT_EQ(recorded[n], 1) << "history records";
        EXPECT_FALSE(fs::exists(printFolder / jobName(n))) << "source left";
        repeated += std::max(0, prints[n] - 1);
        sheets += " " + std::to_string(prints[n]);
    }
    EXPECT_EQ(foreign, 0) << "prints that show no job";
    say("done: %d jobs printed, %d sheets, %d repeated after %d kills (%d while printing, %d "
        "while idle), %zu history records; sheets per job:%s",
        int(prints.size()), int(printedBars().size()), repeated, kills, busyKills, idleKills,
        history().size(), sheets.c_str());
}

}  // namespace
}  // namespace pressdeck::test
