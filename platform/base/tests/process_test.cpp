/*
 * Starts real child processes and checks what a caller sees through their handles: exit codes,
 * waits, termination and start errors. A handle is polled until it is signalled, after which its
 * exit code can be read repeatedly until the handle is closed. Waits run on the station clock, so
 * tests that speed it up must scale their time limits. Closing a handle early must not leave the
 * ended child behind as a zombie.
 */
#include "qel/base/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "qel/base/handle.h"
#include "qel/clock/clock.h"
#include "qel/testsupport/temp_station_root.h"

namespace {

// Waits (on the station clock) for a waitable object through its wait hook, as the wait
// functions of the sync layer do; true when it was signalled in time.
bool waitSignalled(HANDLE h, uint64_t ms) {
    auto object = qel::lookupHandle(h);
    // An unknown or unwaitable handle also gives false, so false alone does not prove that time
    // ran out.
    if (!object || !object->isWaitable()) return false;
    const uint64_t deadline = qel::Clock::now() + ms;
    for (;;) {
        // Polled before the deadline is looked at, so a wait of 0 ms still makes one attempt and
        // an end during the last sleep is noticed.
        if (object->tryTake() == qel::WaitState::Signalled) return true;
        if (qel::Clock::now() >= deadline) return false;
        qel::Clock::sleep(1);
    }
}

DWORD exitCodeOf(HANDLE h) {
    // A value none of the tests expects, so a call that writes nothing shows up in the comparison.
    DWORD code = 0xDEAD;
    EXPECT_TRUE(GetExitCodeProcess(h, &code));
    return code;
}

class Process : public qel::test::StationRootTest {};

TEST_F(Process, ExitCodesArgumentsEnvironmentAndWorkingFolder) {
    const std::string folder = (root() / "work").string();
    std::filesystem::create_directory(folder);
    // The shell commands do the checking inside the child and report through the exit code. The
    // "sh" after the command text becomes $0, so "a b;c" arrives as $1 and "$(x) *" as $2; they
    // match only if no shell has split or expanded them on the way. The environment case also
    // needs QEL_STATION_ROOT, which shows that the extra variables are added to the inherited
    // ones.
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        qel::SpawnOptions options;
        DWORD exitCode;
    } cases[] = {
        {"success", {"/bin/true"}, {}, 0},
        {"failure", {"/bin/false"}, {}, 1},
        {"found in PATH", {"sh", "-c", "exit 7"}, {}, 7},
        {"arguments arrive untouched",
         {"/bin/sh", "-c", "test \"$1\" = 'a b;c' && test \"$2\" = '$(x) *' && exit 5", "sh",
          "a b;c", "$(x) *"},
         {},
         5},
        {"extra environment",
         {"/bin/sh", "-c", "test \"$QEL_X\" = 'y z' && test -n \"$QEL_STATION_ROOT\""},
         {"", {"QEL_X=y z"}},
         0},
        {"working folder",
         {"/bin/sh", "-c", "test \"$(pwd)\" = \"$1\"", "sh", folder},
         {folder, {}},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE h = qel::spawnProcess(c.argv, c.options);
        ASSERT_NE(h, nullptr) << GetLastError();
        EXPECT_GT(qel::processIdOf(h), 0);
        ASSERT_TRUE(waitSignalled(h, 20000));
        EXPECT_EQ(exitCodeOf(h), c.exitCode);
        EXPECT_EQ(exitCodeOf(h), c.exitCode);  // stays after reaping
        EXPECT_FALSE(TerminateProcess(h, 1));  // already ended
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_TRUE(CloseHandle(h));
    }
}

TEST_F(Process, WaitsTimeOutOnTheClockAndTerminateSetsTheCode) {
    // One real millisecond now counts as 1000 on the station clock.
    qel::ScopedClockSpeed fast(1000.0);
    HANDLE h = qel::spawnProcess({"/bin/sleep", "600"});
    ASSERT_NE(h, nullptr);
    auto object = qel::lookupHandle(h);
    EXPECT_TRUE(object->needsPolling());
    EXPECT_EQ(object->tryTake(), qel::WaitState::NotSignalled);  // a cheap poll
    EXPECT_FALSE(waitSignalled(h, 5000));  // 5 s of station time, 5 ms of real time
    EXPECT_EQ(exitCodeOf(h), STILL_ACTIVE);
    EXPECT_TRUE(TerminateProcess(h, 42));
    // The child needs real time to end, so the limit is multiplied by the clock speed: 20,000,000
    // ms of station time are 20 s of real time.
    ASSERT_TRUE(waitSignalled(h, 20000 * 1000));
    EXPECT_EQ(exitCodeOf(h), 42u);
    CloseHandle(h);

    h = qel::spawnProcess({"/bin/sleep", "600"});
    ASSERT_NE(h, nullptr);
    ::kill(qel::processIdOf(h), SIGTERM);  // ended from outside
    ASSERT_TRUE(waitSignalled(h, 20000 * 1000));
    // An end by a signal is reported as 128 plus its number, 143 for SIGTERM, whereas
    // TerminateProcess above left the code it was given.
    EXPECT_EQ(exitCodeOf(h), 128u + SIGTERM);
    CloseHandle(h);
}

TEST_F(Process, AChildWhoseHandleWasClosedIsReapedWhenItEnds) {
    HANDLE h = qel::spawnProcess({"/bin/sleep", "600"});
    ASSERT_NE(h, nullptr);
    // Read before the handle is closed, because the pid is needed afterwards to signal the child
    // and to find its /proc entry.
    const int pid = qel::processIdOf(h);
    EXPECT_TRUE(CloseHandle(h));
    ::kill(pid, SIGKILL);
    // A zombie keeps its /proc entry; a reaped child has none.
    const std::string entry = "/proc/" + std::to_string(pid);
    qel::ScopedClockSpeed fast(100.0);
    // At 100 times the speed these 20000 ms are 200 ms of real time.
    const uint64_t deadline = qel::Clock::now() + 20000;
    while (std::filesystem::exists(entry) && qel::Clock::now() < deadline) qel::Clock::sleep(1);
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(Process, SpawnFailuresGiveTheWindowsErrors) {
    const std::string notExecutable = (root() / "data.txt").string();
    std::ofstream(notExecutable) << "x";
    // A missing file in an existing folder and a missing folder give different errors. The text
    // file exists but was created without execute permission, so it fails with access denied.
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        qel::SpawnOptions options;
        DWORD error;
    } cases[] = {
        {"missing program", {(root() / "program").string()}, {}, ERROR_FILE_NOT_FOUND},
        {"missing folder", {"/nonexistent/program"}, {}, ERROR_PATH_NOT_FOUND},
        {"missing in PATH", {"qel-no-such-program"}, {}, ERROR_FILE_NOT_FOUND},
        {"not executable", {notExecutable}, {}, ERROR_ACCESS_DENIED},
        {"bad working folder", {"/bin/true"}, {(root() / "none").string(), {}}, ERROR_DIRECTORY},
        {"empty argv", {}, {}, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_EQ(qel::spawnProcess(c.argv, c.options), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    DWORD code;
    int notAHandle = 0;
    EXPECT_FALSE(GetExitCodeProcess(&notAHandle, &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(TerminateProcess(nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(ProcessIds, AreThoseOfTheRunningProcessAndThread) {
    EXPECT_EQ(GetCurrentProcessId(), DWORD(::getpid()));
    const DWORD mine = GetCurrentThreadId();
    // Starts equal to this thread's id, so the comparison fails if the other thread writes
    // nothing. The join makes the value ready to read.
    DWORD other = mine;
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(other, mine);
    EXPECT_EQ(GetCurrentThreadId(), mine);
}

}  // namespace
