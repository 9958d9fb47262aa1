/*
 * Runs the daily log against a clock the tests set and checks the results on disk. A test opens a
 * DailyLogFile with an on/off switch, a retention in days and a base path, sends lines through
 * WriteLog, then reads the folder back. The clock's local day picks the dated file name, so moving
 * the clock between two writes is how a change of day is made.
 */
#include "pressdeck/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "qel/clock/clock.h"
#include "test_registry.h"

namespace pressdeck {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// Local wall time in ms (the tests run with a UTC offset of 0).
int64_t at(int y, int mo, int d, int h, int mi, int s) {
    SYSTEMTIME t{};
    t.wYear = WORD(y);
    t.wMonth = WORD(mo);
    t.wDay = WORD(d);
    t.wHour = WORD(h);
    t.wMinute = WORD(mi);
    t.wSecond = WORD(s);
    return qel::fromLocalSystemTime(t);
}

class LogTest : public qel::test::StationRootTest {
  protected:
    // With offset 0 the local day equals the UTC day, so the expected file names do not depend on
    // the machine's time zone.
    void SetUp() override { qel::Clock::setUtcOffsetSeconds(0); }
    void TearDown() override { qel::Clock::reset(); }
    fs::path folder() const { return root() / "Log"; }
};

TEST_F(LogTest, OffWritesNothingAndSucceeds) {
    DailyLogFile log;
    EXPECT_TRUE(log.OpenDailyLog(FALSE, 31, (folder() / "pmapplog.txt").string()));
    EXPECT_TRUE(WriteLog(&log, "[X] %d", 1));
    EXPECT_FALSE(fs::exists(folder()));
    // A log that was never opened acts like one switched off: the line is dropped and the call
    // still succeeds.
    DailyLogFile never;
    EXPECT_TRUE(WriteLog(&never, "line"));
}

TEST_F(LogTest, LineFormatAndDatedFile) {
    qel::Clock::setWall(at(2009, 8, 13, 9, 5, 7));
    DailyLogFile log;
    ASSERT_TRUE(log.OpenDailyLog(TRUE, 31, (folder() / "pmapplog.txt").string()));
    EXPECT_TRUE(WriteLog(&log, "[CPMApp::InitInstance()] %s %d", "abc", 42));
    const fs::path file = folder() / "pmapplog20090813.txt";
    EXPECT_EQ(log.currentPath(), file.string());
    const std::string text = readFile(file);
    // "YYYY-MM-DD hh:mm:ss message\n"; the clock moves on from 09:05:07 while the test runs.
    const std::string message = " [CPMApp::InitInstance()] abc 42\n";
    ASSERT_EQ(text.size(), 19u + message.size()) << text;
    // The prefix stops before the last minute digit, so the check holds from 09:05:07 until
    // 09:09:59.
    EXPECT_EQ(text.substr(0, 15), "2009-08-13 09:0");
    EXPECT_EQ(text[16], ':');
    EXPECT_EQ(text.substr(19), message);
}

TEST_F(LogTest, OpeningPurgesFilesOlderThanTheRetention) {
    // 2009-11-13 is exactly 31 days before 2009-12-14 and must go; 2009-11-14 is 30 days old and
    // stays.
    const char* old = "pmapplog20091113.txt";
    const char* kept[] = {"pmapplog20091114.txt", "pmapplogX.txt", "pmapplog2009111.txt",
                          "other20000101.txt"};
    writeFile(folder() / old, "old\n");
    writeFile(folder() / "pmapplog20000101.txt", "read-only\n");
    ::chmod((folder() / "pmapplog20000101.txt").c_str(), 0444);
    for (const char* k : kept) writeFile(folder() / k, "keep\n");
    qel::Clock::setWall(at(2009, 12, 14, 12, 0, 0));
    DailyLogFile log;
    ASSERT_TRUE(log.OpenDailyLog(TRUE, 31, (folder() / "pmapplog.txt").string()));
    EXPECT_FALSE(fs::exists(folder() / old));
    EXPECT_FALSE(fs::exists(folder() / "pmapplog20000101.txt"));
    for (const char* k : kept) EXPECT_TRUE(fs::exists(folder() / k)) << k;
    EXPECT_TRUE(fs::exists(folder() / "pmapplog20091214.txt"));  // created empty at opening
}

TEST_F(LogTest, FirstLineOfANewDayGoesToTheNewFileAndPurges) {
    qel::Clock::setWall(at(2009, 12, 14, 23, 59, 59));
    DailyLogFile log;
    ASSERT_TRUE(log.OpenDailyLog(TRUE, 2, (folder() / "pmwatchlog.txt").string()));
    WriteLog(&log, "before");
    // Written after opening, so only the purge at the day change can remove it: it is one day old
    // on the 14th and two on the 15th.
    writeFile(folder() / "pmwatchlog20091213.txt", "older than two days at the change\n");
    qel::Clock::setWall(at(2009, 12, 15, 0, 0, 1));
    WriteLog(&log, "after");
    EXPECT_NE(readFile(folder() / "pmwatchlog20091214.txt").find("before"), std::string::npos);
    const std::string next = readFile(folder() / "pmwatchlog20091215.txt");
    EXPECT_NE(next.find("2009-12-15 00:00:0"), std::string::npos);
    EXPECT_NE(next.find("after"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder() / "pmwatchlog20091213.txt"));
}

TEST_F(LogTest, LinesOfTwoThreadsNeverInterleave) {
    DailyLogFile log;
    ASSERT_TRUE(log.OpenDailyLog(TRUE, 31, (folder() / "pmjobmnglog.txt").string()));
    const std::string a(2000, 'a'), b(2000, 'b');
    auto writer = [&log](const std::string& text) {
        for (int i = 0; i < 50; ++i) WriteLog(&log, "%s", text.c_str());
    };
    std::thread t1(writer, a), t2(writer, b);
    t1.join();
    t2.join();
    std::istringstream lines(readFile(log.currentPath()));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // Skips the 19 characters of time and the space after them; a line mixed from both threads
        // equals neither text.
        const std::string message = line.substr(20);
        EXPECT_TRUE(message == a || message == b);
    }
    EXPECT_EQ(count, 100);
}

TEST_F(LogTest, AFailedWriteKeepsTheErrorAndReportsIt) {
    DailyLogFile log;
    ASSERT_TRUE(log.OpenDailyLog(TRUE, 31, (folder() / "pmapplog.txt").string()));
    // Opening has already created the file, so it must go before a folder can take its name.
    fs::remove(log.currentPath());
    fs::create_directory(log.currentPath());  // a folder where the file should be
    EXPECT_FALSE(WriteLog(&log, "lost"));
    EXPECT_FALSE(log.lastError().empty());
}

TEST_F(LogTest, CreateFolderPath) {
    EXPECT_FALSE(CreateFolderPath(""));
    // The last part of the path counts as a file name, so a/b/c is the folder that must exist.
    EXPECT_TRUE(CreateFolderPath((root() / "a/b/c/file.txt").string()));
    EXPECT_TRUE(fs::is_directory(root() / "a/b/c"));
    writeFile(root() / "f", "x");
    EXPECT_FALSE(CreateFolderPath((root() / "f/sub/file.txt").string()));
}

}  // namespace
}  // namespace pressdeck
