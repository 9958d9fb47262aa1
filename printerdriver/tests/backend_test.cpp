// The backend as CUPS runs it: a program with the job's arguments and environment, printing on
// an emulated QEL-Dune served by this test process, with Trayward's server in this process too.
#include "portsentry/backend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "pressgate/pressgate.h"
#include "qel/base/strings.h"
#include "qel/emulator/emulator.h"
#include "qel/shm/shm.h"
#include "qel/sync/sync.h"
#include "qel/testsupport/temp_station_root.h"
#include "trayward/trayward.h"

extern char** environ;

namespace portsentry {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A job as the raster filter writes it: one 1088 x 766 page.
Bytes jobStream(uint8_t fill = 0x80) {
    const int w = 1088, h = 766;
    const uint32_t size = uint32_t(w) * h * 3;
    Bytes b = {0x1B,
               0x1E,
               0,
               0,
               0,
               0x0C,
               0,
               1,
               0,
               0,
               0,
               0,
               0,
               0,
               0,
               0,
               0,
               0,
               0,
               0x1B,
               0xEE,
               0,
               0,
               0,
               2,
               0,
               0,
               1,
               0x1B,
               0xE1,
               0,
               0,
               0,
               0x0B,
               0,
               0,
               4,
               0x0C,
               0,
               0,
               0,
               0,
               uint8_t(w >> 8),
               uint8_t(w),
               uint8_t(h >> 8),
               uint8_t(h),
               0x1B,
               0x15,
               0,
               0,
               0,
               0x0D,
               0,
               0,
               0,
               0,
               0,
               0x67,
               0,
               0,
               0,
               0,
               uint8_t(w >> 8),
               uint8_t(w),
               uint8_t(h >> 8),
               uint8_t(h),
               0x1B,
               0xEA,
               0,
               0,
               0,
               0,
               uint8_t(size >> 24),
               uint8_t(size >> 16),
               uint8_t(size >> 8),
               uint8_t(size),
               0};
    b.insert(b.end(), size, fill);
    b.insert(b.end(),
             {0x1B, 0x23, 0, 0, 0, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x1B, 0x0A, 0, 0, 0, 0, 0});
    return b;
}

class BackendProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        emulator = std::make_unique<qel::emulator::Emulator>(qel::emulator::EmulatorOptions{});
        qel::emulator::PrinterConfig c;
        c.kind = 11;
        c.port = 1;
        c.printTimeMs = 300;
        c.recoveryTimeMs = 100;
        c.powerOnTimeMs = 100;
        c.onLogLine = [this](const std::string& line) {
            {
                std::lock_guard lock(logMutex);
                log += line + "\n";
            }
            holdAtMoment(line);
        };
        printer = &emulator->add(c);
        job = root.path() / "job.prn";
        const Bytes data = jobStream();
        std::ofstream(job, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }

    // Starts the backend; its standard error goes to a file.
    pid_t spawn(std::vector<std::string> args, const fs::path& window = {}) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back("DEVICE_URI=portsentry:/USB001");
        env.push_back("PRINTER=dune");
        env.push_back("CUPS_SERVER=" + (root.path() / "no-cupsd").string());
        env.push_back("QEL_TRAYWARD_SOCKET=" +
                      (window.empty() ? root.path() / "trayward" : window).string());
        env.push_back("QEL_CLOCK_SPEED=20");
        if (!extraEnv.empty()) env.push_back(extraEnv);
        args.insert(args.begin(), PORTSENTRY_PROGRAM);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, (root.path() / "stderr").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 1, (root.path() / "stdout").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        return pid;
    }
    // The exit status, waiting at most 60 s of real time (-1 when it did not end).
    static int finish(pid_t pid) {
        for (int i = 0; i < 6000; ++i) {
            int st = 0;
            if (::waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -2;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    std::string file(const char* name) const {
        std::ifstream f(root.path() / name);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Waits (real time, bounded) until the backend's standard error holds the text.
    bool errSays(const std::string& text) const {
        for (int i = 0; i < 3000; ++i) {
            if (file("stderr").find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::string frames() {
        std::lock_guard lock(logMutex);
        return log;
    }
    // A moment of the exchange: the printer's first frame-log line that begins with `holdAt`
    // holds the printer there (on its own thread, at most 10 s) until the test unplugs it.
    void holdAtMoment(const std::string& line) {
        std::unique_lock lock(momentMutex);
        if (holdAt.empty() || momentCame || line.rfind(holdAt, 0) != 0) return;
        momentCame = true;
        momentCv.notify_all();
        momentCv.wait_for(lock, std::chrono::seconds(10), [&] { return unplugging; });
    }
    // Waits for the moment and unplugs the printer there; false when it never came.
    bool unplugAtMoment() {
        {
            std::unique_lock lock(momentMutex);
            if (!momentCv.wait_for(lock, std::chrono::seconds(30), [&] { return momentCame; }))
                return false;
            unplugging = true;
        }
        momentCv.notify_all();
        emulator->disconnect(0);
        return true;
    }

    qel::test::TempStationRoot root;
    std::unique_ptr<qel::emulator::Emulator> emulator;
    qel::emulator::EmulatedPrinter* printer = nullptr;
    fs::path job;
    std::string extraEnv;  // one more variable for the backend, "NAME=value"
    std::mutex logMutex;
    std::string log;
    std::mutex momentMutex;
    std::condition_variable momentCv;
    std::string holdAt;  // set before the job starts
    bool momentCame = false, unplugging = false;
};

TEST_F(BackendProgram, ListsThePrintersPresentAndRefusesBadArguments) {
    pid_t pid = spawn({});
    EXPECT_EQ(finish(pid), 0);
    EXPECT_EQ(file("stdout"),
              "direct portsentry:/USB001 \"KESTOVAN QEL-Dune\" \"KESTOVAN QEL-Dune USB001\" "
              "\"MFG:KESTOVAN;MDL:QEL-Dune;CMD:KRV-Original;\" \"\"\n");
    EXPECT_EQ(finish(spawn({"--help"})), 0);
    EXPECT_NE(file("stdout").find("portsentry job-id user title copies options [file]"),
              std::string::npos);
    EXPECT_EQ(finish(spawn({"1", "user"})), kBackendFailed);
    EXPECT_NE(file("stderr").find("Usage: portsentry"), std::string::npos);
}

TEST_F(BackendProgram, PrintsAJobWholeOnThePrinterOfItsPort) {
    EXPECT_EQ(finish(spawn({"12", "alice", "photo", "1", "", job.string()})), kBackendOk)
        << file("stderr");
    printer->waitForOutput();
    ASSERT_EQ(printer->prints().size(), 1u) << frames();
    EXPECT_EQ(printer->prints()[0].width, 1088);
    EXPECT_NE(frames().find("job header"), std::string::npos);
    EXPECT_EQ(frames().find("cut short"), std::string::npos);
    // The port's lock is free again.
    HANDLE lock = CreateEvent(nullptr, FALSE, TRUE, "Global\\BRAXO_KRV_USB001");
    EXPECT_EQ(WaitForSingleObject(lock, 0), WAIT_OBJECT_0);
    SetEvent(lock);
    CloseHandle(lock);
}

TEST_F(BackendProgram, WaitsForTheLockAHelperHoldsAndSigtermEndsTheWait) {
    HANDLE lock = CreateEvent(nullptr, FALSE, TRUE, "Global\\BRAXO_KRV_USB001");
    ASSERT_EQ(WaitForSingleObject(lock, 0), WAIT_OBJECT_0);
    pid_t pid = spawn({"12", "alice", "photo", "1", "", job.string()});
    ASSERT_TRUE(errSays("INFO: Waiting for printer dune on USB001"));
    int st = 0;
    EXPECT_EQ(::waitpid(pid, &st, WNOHANG), 0) << "still waiting for the lock";
    ::kill(pid, SIGTERM);
    EXPECT_EQ(finish(pid), kBackendOk);
    EXPECT_TRUE(printer->prints().empty());
    EXPECT_EQ(frames().find("rx "), std::string::npos);  // nothing reached the printer

    // Once the holder lets go a job prints.
    SetEvent(lock);
    EXPECT_EQ(finish(spawn({"13", "alice", "photo", "1", "", job.string()})), kBackendOk);
    printer->waitForOutput();
    EXPECT_EQ(printer->prints().size(), 1u);
    CloseHandle(lock);
}

TEST_F(BackendProgram, WaitsWhileThePrintManagerHoldsThePrinterThenPrintsTheJobWhole) {
    // The print manager's shared printer table: a count, then 72-byte printer records.
    HANDLE table = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                     "RA-ZI Share Memory");
    ASSERT_NE(table, nullptr);
    auto* view = static_cast<uint8_t*>(MapViewOfFile(table, FILE_MAP_WRITE, 0, 0, 4096));
    ASSERT_NE(view, nullptr);
    VqpPrinterInfo info{};
    info.productId = 11;
    const std::string serial = printer->config().serial;
    std::memcpy(info.serialNumber, serial.data(), serial.size());
    const int32_t one = 1, none = 0;
    std::memcpy(view + 4 + 72, &info, sizeof info);  // second record: the printer
    info.serialNumber[0] ^= 1;
    std::memcpy(view + 4, &info, sizeof info);  // first: another printer
    const int32_t two = 2;
    std::memcpy(view, &two, 4);

    pid_t pid = spawn({"12", "alice", "photo", "1", "", job.string()});
    ASSERT_TRUE(errSays("INFO: Waiting for printer dune on USB001"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // 6 s of the backend's clock
    int st = 0;
    EXPECT_EQ(::waitpid(pid, &st, WNOHANG), 0) << "waits while the manager lists the printer";
    EXPECT_EQ(frames().find("rx "), std::string::npos);  // nothing reached the printer

    std::memcpy(view, &one, 4);  // only the other printer is the manager's now
    EXPECT_EQ(finish(pid), kBackendOk) << file("stderr");
    printer->waitForOutput();
    ASSERT_EQ(printer->prints().size(), 1u);
    EXPECT_EQ(printer->prints()[0].width, 1088);
    EXPECT_EQ(frames().find("cut short"), std::string::npos);
    std::memcpy(view, &none, 4);
    UnmapViewOfFile(view);
    CloseHandle(table);
}

TEST_F(BackendProgram, PaperEndHoldsTheJobUntilClearedAndIsReportedToThePrintSystem) {
    printer->setFault(qel::emulator::Fault::PaperEnd, true);
    pid_t pid = spawn({"12", "alice", "photo", "1", "", job.string()});
    ASSERT_TRUE(errSays("STATE: +media-empty-warning"));
    printer->setFault(qel::emulator::Fault::PaperEnd, false);
    EXPECT_EQ(finish(pid), kBackendOk) << file("stderr");
    EXPECT_NE(file("stderr").find("STATE: -media-empty-warning"), std::string::npos);
    printer->waitForOutput();
    EXPECT_EQ(printer->prints().size(), 1u);
}

// The job user's Trayward. As root the window is served by a child process that runs as
// "nobody" (the backend reaches a window only as the window's user, never as root); otherwise
// by this process, under the test's own user.
class UserTrayward {
  public:
    explicit UserTrayward(const fs::path& folder) {
        if (::geteuid() != 0) {
            user = ::getpwuid(::geteuid())->pw_name;
            socket = folder / "trayward";
            m_server = std::make_unique<trayward::CTraywardServer>(
                socket, [this](int id, const trayward::CTraywardWindow& w) {
                    if (w.caption() == u"dune USB001") m_shown = id;
                });
            return;
        }
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) return;
        user = "nobody";
        char tmpl[] = "/tmp/qel-trayward-XXXXXX";
        m_folder = ::mkdtemp(tmpl);
        if (::chown(m_folder.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return;
        socket = m_folder / "trayward";
        // The server is this test program again, started to run only TraywardServer.AsNobody
        // with the window's socket and two pipes: window ids out on 3, cancels in on 4.
        int shown[2], cancels[2];
        if (::pipe2(shown, O_CLOEXEC) != 0 || ::pipe2(cancels, O_CLOEXEC) != 0) return;
        std::string program = fs::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=TraywardServer.AsNobody";
        std::string serve = "QEL_TEST_TRAYWARD_SERVE=" + socket.string();
        char* argv[] = {program.data(), filter.data(), nullptr};
        char* envp[] = {serve.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, shown[1], 3);
        posix_spawn_file_actions_adddup2(&fa, cancels[0], 4);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&m_child, argv[0], &fa, nullptr, argv, envp) != 0) m_child = -1;
        posix_spawn_file_actions_destroy(&fa);
        m_shownPipe = shown[0];
        m_cancelPipe = cancels[1];
        for (int i = 0; i < 1000 && m_child > 0 && !fs::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~UserTrayward() {
        if (m_child > 0) {
            ::close(m_cancelPipe);
            ::close(m_shownPipe);
            ::waitpid(m_child, nullptr, 0);
        }
        m_server.reset();
        if (!m_folder.empty()) fs::remove_all(m_folder);
    }
    // The id of the job's window once it shows (real time, bounded), or -1.
    int waitShown() {
        if (m_server) {
            for (int i = 0; i < 3000 && m_shown < 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return m_shown;
        }
        pollfd p{m_shownPipe, POLLIN, 0};
        int id = -1;
        if (::poll(&p, 1, 30000) == 1 && ::read(m_shownPipe, &id, sizeof id) == sizeof id)
            return id;
        return -1;
    }
    void cancel(int id) {
        if (m_server)
            m_server->cancel(id);
        else
            (void)!::write(m_cancelPipe, &id, sizeof id);
    }

    std::string user;  // the job's user
    fs::path socket;

  private:
    std::unique_ptr<trayward::CTraywardServer> m_server;
    std::atomic<int> m_shown{-1};
    fs::path m_folder;
    pid_t m_child = -1;
    int m_shownPipe = -1, m_cancelPipe = -1;
};

// The window server of UserTrayward, as "nobody"; skipped in a run of the tests.
TEST(TraywardServer, AsNobody) {
    const char* socket = std::getenv("QEL_TEST_TRAYWARD_SERVE");
    if (!socket) GTEST_SKIP() << "runs only as the window server of another test";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(1);
    trayward::CTraywardServer server(socket, [](int id, const trayward::CTraywardWindow& w) {
        if (w.caption() == u"dune USB001") (void)!::write(3, &id, sizeof id);
    });
    int id = 0;
    while (::read(4, &id, sizeof id) == sizeof id) server.cancel(id);
    ::_exit(0);
}

TEST_F(BackendProgram, CancelInTraywardDuringAConditionStopsThePrinterAndExitsFive) {
    UserTrayward window(root.path());
    if (window.user.empty()) GTEST_SKIP() << "no user \"nobody\" to serve the window as";
    printer->setFault(qel::emulator::Fault::PaperEnd, true);
    pid_t pid = spawn({"12", window.user, "photo", "1", "", job.string()}, window.socket);
    const int shown = window.waitShown();
    ASSERT_GE(shown, 0) << file("stderr");
    ASSERT_TRUE(errSays("STATE: +media-empty-warning"));  // the job waits in the condition
    window.cancel(shown);
    EXPECT_EQ(finish(pid), kBackendCancel) << file("stderr");
    EXPECT_NE(frames().find("stop print"), std::string::npos);
    EXPECT_TRUE(printer->prints().empty());
}

// The job's user name is the job's say (lp -U root): a window is reached only where the socket
// itself (not a link) is that user's and that user serves it, and never for root.
TEST_F(BackendProgram, TheWindowIsReachedOnlyAsItsOwnUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make sockets of other users";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    UserTrayward nobodys(root.path());
    std::atomic<int> opened{0};
    const fs::path folder = nobodys.socket.parent_path();  // the user's own folder
    const fs::path rootSocket = folder / "root-trayward";
    trayward::CTraywardServer rootServer(rootSocket,
                                         [&](int, const trayward::CTraywardWindow&) { ++opened; });
    const fs::path link = folder / "linked-trayward";
    fs::create_symlink(nobodys.socket, link);
    ::lchown(link.c_str(), nobody->pw_uid, nobody->pw_gid);
    struct Case {
        const char* name;
        std::string user;
        fs::path socket;
    } cases[] = {
        {"a job of root, at root's own window", "root", rootSocket},
        {"root's server behind a socket given to the user", "nobody", rootSocket},
        {"a link to the user's window", "nobody", link},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.user == "nobody" && c.socket == rootSocket) {
            ASSERT_EQ(::chown(rootSocket.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        EXPECT_EQ(finish(spawn({"12", c.user, "photo", "1", "", job.string()}, c.socket)),
                  kBackendOk)
            << file("stderr");
        EXPECT_EQ(opened.load(), 0);
    }
    printer->waitForOutput();
    EXPECT_EQ(printer->prints().size(), 3u) << "each job printed without a window";
}

// A printer unplugged before the job is waited for, and the job goes on once it is back.
TEST_F(BackendProgram, APrinterUnpluggedBeforeTheJobIsWaitedForAndPrintsOnItsReturn) {
    emulator->disconnect(0);
    pid_t pid = spawn({"12", "alice", "photo", "1", "", job.string()});
    ASSERT_TRUE(errSays("INFO: Waiting for the printer on USB001 to be plugged in"));
    int st = 0;
    EXPECT_EQ(::waitpid(pid, &st, WNOHANG), 0) << "still waiting for the printer";
    EXPECT_EQ(frames().find("rx "), std::string::npos);
    emulator->reconnect(0);
    EXPECT_EQ(finish(pid), kBackendOk) << file("stderr");
    printer->waitForOutput();
    EXPECT_EQ(printer->prints().size(), 1u);
    EXPECT_NE(file("stderr").find("INFO: Printed"), std::string::npos);
}

// The printer unplugged during a job, at a moment of its exchange, and what happens while it is
// away. Its total print count, read before the job and once it is back and idle, tells whether
// the job's sheets were made: a job is done only when they were, is sent again (exit 7) only when
// none was, and a sheet is never lost nor made twice.
TEST_F(BackendProgram, APrinterUnpluggedDuringAJobNeitherLosesNorDoublesItsSheet) {
    enum class Away { Back, BackWithoutItsPrints, Cancelled };
    struct Case {
        const char* name;
        const char* moment;  // the printer's frame-log line at which it is unplugged
        Away away;
        const char* copies;
        int status;
        const char* says;
        uint32_t sheets;  // made by the job; a job sent again runs once more
    } cases[] = {
        {"during the transfer: sent again", "rx image frame", Away::Back, "1", kBackendRetryCurrent,
         "was unplugged during the job; the job is sent again", 1},
        {"after the last byte, back to make its sheet", "rx start print", Away::Back, "1",
         kBackendOk, "INFO: Printed", 1},
        {"after the last byte, back without the print", "rx start print",
         Away::BackWithoutItsPrints, "1", kBackendRetryCurrent,
         "before it made the sheet; the job is sent again", 1},
        {"after the first of two copies: not sent again", "rx start print", Away::Back, "2",
         kBackendFailed, "after 1 of the job's 2 sheets", 1},
        {"never back, the job cancelled", "rx start print", Away::Cancelled, "1", kBackendCancel,
         "INFO: The job was cancelled while waiting for the printer", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t before = printer->totalPrintCount();
        {
            std::lock_guard lock(momentMutex);
            holdAt = c.moment;
            momentCame = unplugging = false;
        }
        const pid_t pid = spawn({"12", "alice", "photo", c.copies, "", job.string()});
        ASSERT_TRUE(unplugAtMoment()) << frames();
        {
            std::lock_guard lock(momentMutex);
            holdAt.clear();
        }
        if (c.status != kBackendRetryCurrent || c.away != Away::Back) {
            // The job waits for the printer to say what it made.
            ASSERT_TRUE(errSays("waits for it to tell what it made")) << file("stderr");
            int st = 0;
            EXPECT_EQ(::waitpid(pid, &st, WNOHANG), 0) << "waits while the printer is away";
        }
        if (c.away == Away::Back) emulator->reconnect(0);
        if (c.away == Away::BackWithoutItsPrints) emulator->powerCycle(0);
        if (c.away == Away::Cancelled) ::kill(pid, SIGTERM);
        EXPECT_EQ(finish(pid), c.status) << file("stderr");
        const std::string said = file("stderr");
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        if (c.status != kBackendOk) {
            EXPECT_EQ(said.find("INFO: Printed"), std::string::npos) << said;
        }
        if (c.away == Away::Cancelled) {
            emulator->reconnect(0);
        } else if (c.status == kBackendRetryCurrent) {
            // What the print system does: the job once more, on the printer that is back.
            EXPECT_EQ(finish(spawn({"12", "alice", "photo", c.copies, "", job.string()})),
                      kBackendOk)
                << file("stderr");
        }
        printer->waitForOutput();
        if (c.away != Away::Cancelled) {
            EXPECT_EQ(printer->totalPrintCount() - before, c.sheets) << frames();
        }
    }
}

// Raw jobs as they were sent (lp -o raw): a maintenance frame or a stream of another kind fails
// the job, and the printer gets none of it.
TEST_F(BackendProgram, AStreamThatIsNotTheFiltersFailsTheJobAndReachesNoPrinter) {
    const Bytes page = jobStream();
    Bytes pageThenRibbon = page;
    pageThenRibbon.insert(pageThenRibbon.end(), {0x1B, 0x24, 0, 0, 0, 4, 0, 0, 0, 0, 1});
    Bytes firmware = {0x1B, 0xFA, 0, 0, 0, 16, 0};
    firmware.resize(7 + 16 + 4096, 0x5A);
    struct Case {
        const char* name;
        Bytes stream;
        bool
            partlySent;  // the filter's frames before the fault reach the printer (and are stopped)
        const char* contentType = nullptr;
    } cases[] = {
        {"set ribbon count", {0x1B, 0x24, 0, 0, 0, 4, 0, 0, 0, 0, 1}, false},
        {"firmware download", firmware, false},
        {"a page, then set ribbon count", pageThenRibbon, true},
        {"PostScript", Bytes{'%', '!', 'P', 'S', '\n', 's', 'h', 'o', 'w', 'p', 'a', 'g', 'e'},
         false},
        {"a page cut inside its image", Bytes(page.begin(), page.begin() + 5000), true},
        {"the filter's page sent as a raw job", page, false, "application/vnd.cups-raw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(logMutex);
            log.clear();
        }
        const fs::path raw = root.path() / "raw.prn";
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.stream.data()),
                   std::streamsize(c.stream.size()));
        extraEnv = c.contentType ? std::string("CONTENT_TYPE=") + c.contentType : "";
        EXPECT_EQ(finish(spawn({"12", "alice", "photo", "1", "", raw.string()})), kBackendFailed);
        EXPECT_NE(file("stderr").find("ERROR: The job is not a print of the printer's filter"),
                  std::string::npos)
            << file("stderr");
        const std::string seen = frames();
        EXPECT_EQ(seen.find("set ribbon count"), std::string::npos) << seen;
        EXPECT_EQ(seen.find("firmware"), std::string::npos) << seen;
        if (!c.partlySent) {
            EXPECT_EQ(seen.find("rx "), std::string::npos) << seen;
        }
    }
    extraEnv.clear();
    EXPECT_TRUE(printer->prints().empty()) << "the started page was stopped";
}

TEST(BackendTexts, PortsLanguagesAndConditionLines) {
    EXPECT_EQ(usbPortNumber("USB001"), 1);
    EXPECT_EQ(usbPortNumber("USB127"), 127);
    EXPECT_EQ(usbPortNumber("USB128"), 0);
    EXPECT_EQ(usbPortNumber("USB01"), 0);
    EXPECT_EQ(usbPortNumber("LPT001"), 0);
    EXPECT_EQ(languageOfLocale("ja_JP.UTF-8"), 17u);
    EXPECT_EQ(languageOfLocale("de"), 7u);
    EXPECT_EQ(languageOfLocale("C"), 9u);
    EXPECT_EQ(conditionLines(5, u"Error : E05", u"Paper jam during feeding.\r\nPlease re-start"),
              "INFO: Error : E05: Paper jam during feeding.\n");
    EXPECT_EQ(stateLines(0x0008),
              "STATE: -marker-supply-empty-warning,media-jam-error,door-open-warning,"
              "media-needed-warning,other-error\nSTATE: +media-empty-warning\n");
    EXPECT_EQ(stateLines(0x2000).find("STATE: +"), std::string::npos);
    EXPECT_EQ(conditionMessage(0x0008), "INFO: Out of paper\n");
    EXPECT_EQ(conditionMessage(0x0012), "INFO: Paper jam, A door of the printer is open\n");
    EXPECT_EQ(conditionMessage(0x2000), "");
}

}  // namespace
}  // namespace portsentry
