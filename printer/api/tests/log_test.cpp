// The SDK log on the station clock: header block, day change, backup rotation, levels, prefixes.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "qel/base/station_root.h"
#include "qel/clock/clock.h"
#include "qel/testsupport/temp_station_root.h"
#include "sdk_log.h"

namespace fs = std::filesystem;
using pressgate::CLogFile;

namespace {

// Binary mode keeps the "\r\n" pairs that the tests compare, where a text-mode read on Windows
// would turn them into "\n". A file that cannot be opened gives an empty string, so it shows up as
// a failed search.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Station wall time at local noon of a date.
int64_t localNoon(int year, int month, int day) {
    // The tm fields count years from 1900 and months from 0, so 4 December 2009 becomes 109, 11,
    // 4. Noon keeps the date well away from midnight, so an hour's shift could not change the day
    // in a file name.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    // A negative value leaves the daylight saving decision to mktime; a fixed 0 would put summer
    // dates an hour off.
    tm.tm_isdst = -1;
    // mktime returns seconds, while the clock counts milliseconds.
    return static_cast<int64_t>(std::mktime(&tm)) * 1000;
}

// Write takes a va_list, so this wrapper collects the arguments for it; va_end has to run before
// the function returns.
void writeLine(CLogFile& log, uint8_t level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    log.Write(level, fmt, args);
    va_end(args);
}

// Pins the clock to noon on 4 December 2009, which is why the tests can expect exact file names
// and times of day. Each log gets the "prog" folder under the station root.
class SdkLogTest : public qel::test::StationRootTest {
  protected:
    // The base class goes first because the folder below is built from the station root. The clock
    // is made manual before its time is set.
    void SetUp() override {
        qel::test::StationRootTest::SetUp();
        qel::Clock::setManual(true);
        qel::Clock::setWall(localNoon(2009, 12, 4));
        folder = qel::stationRoot() / "prog";
        fs::create_directories(folder);
        CLogFile::ResetModuleCount();
    }
    // The clock and the module count are static state that would carry over into later tests, so
    // both are put back before the base class finishes.
    void TearDown() override {
        qel::Clock::reset();
        CLogFile::ResetModuleCount();
        qel::test::StationRootTest::TearDown();
    }
    fs::path folder;
};

}  // namespace

TEST_F(SdkLogTest, NewDayStartsAFileWithTheHeaderBlock) {
    // Title and prefix mode are set ahead of CheckDay, which opens the day's file, so that the
    // header block already carries the title.
    CLogFile log("KRVSDKLog", folder);
    ASSERT_TRUE(log.SetTitle("KESTOVAN KRV-Brio Series printer wrapper SDK Log file"));
    log.SetPrefixMode(6);
    log.CheckDay();
    writeLine(log, 50, "VQP_OpenPrinter()");
    const fs::path file = folder / "KRVSDKLog_20091204.txt";
    ASSERT_EQ(log.FilePath(), file);
    const std::string text = readFile(file);
    const std::string slashes(79, '/');
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the file begins with this block.
    EXPECT_EQ(
        text.rfind(slashes + "\r\n//\r\n//    KESTOVAN KRV-Brio Series printer wrapper SDK Log "
                             "file\r\n//\r\n",
                   0),
        0u)
        << text;
    EXPECT_NE(text.find("//        Log start time (MM/DD/YY : time) = 12/04/09 : 12:00:00\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("//        Log file path                    = " + file.string() + "\r\n"),
              std::string::npos);
    // No level was set, so 50 is the default. The closing "[" ties the first message to the end of
    // the header, with one empty line between.
    EXPECT_NE(text.find("//        Log level                        = 50\r\n//\r\n" + slashes +
                        "\r\n\r\n[Now time]\r\n           [Thread ID (Low WORD)]\r\n\r\n["),
              std::string::npos)
        << text;
    // Message lines carry time of day and thread.
    const size_t at = text.find("[12:00:00.000][");
    ASSERT_NE(at, std::string::npos) << text;
    // The matched text is 15 characters long and a five-character thread field follows, so offset
    // 20 is the closing bracket. The 22 characters run from there through the line end.
    EXPECT_EQ(text.substr(at + 20, 22), "]  VQP_OpenPrinter()\r\n");
}

TEST_F(SdkLogTest, DayChangeMovesThePreviousFileIntoTheBackupFolder) {
    CLogFile log("KRVSDKLog", folder);
    log.CheckDay();
    writeLine(log, 50, "first day");
    // The wall clock moves to noon on 5 December, but Write does not look at the date; only
    // CheckDay changes files.
    qel::Clock::advance(24 * 3600 * 1000);
    // Until the next day check, lines go on into the previous day's file.
    writeLine(log, 50, "after midnight");
    EXPECT_NE(readFile(folder / "KRVSDKLog_20091204.txt").find("after midnight"),
              std::string::npos);
    log.CheckDay();
    writeLine(log, 50, "second day");
    // The file is moved, not copied: it leaves the program folder and appears in a subfolder named
    // after the log's base name.
    EXPECT_FALSE(fs::exists(folder / "KRVSDKLog_20091204.txt"));
    const std::string moved = readFile(folder / "KRVSDKLog" / "KRVSDKLog_20091204.txt");
    EXPECT_NE(moved.find("first day"), std::string::npos);
    EXPECT_EQ(moved.find("second day"), std::string::npos);
    EXPECT_NE(readFile(folder / "KRVSDKLog_20091205.txt").find("second day"), std::string::npos);
    // The same day again keeps the file in use.
    log.CheckDay();
    EXPECT_EQ(log.FilePath(), folder / "KRVSDKLog_20091205.txt");
    const std::string second = readFile(folder / "KRVSDKLog_20091205.txt");
    const std::string slashes(79, '/');
    size_t headerLines = 0;
    // Stepping by one character still counts a line once, since 79 slashes fit into a 79-slash run
    // at one place only. A header repeated by the second CheckDay would give 4.
    for (size_t at = second.find(slashes); at != std::string::npos;
         at = second.find(slashes, at + 1))
        ++headerLines;
    EXPECT_EQ(headerLines, 2u);  // one header block
}

TEST_F(SdkLogTest, BackupKeepsThirtyFilesDroppingTheOldestWritten) {
    const fs::path backup = folder / "KRVSDKLog";
    fs::create_directories(backup);
    const auto now = fs::file_time_type::clock::now();
    for (int i = 1; i <= 30; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "KRVSDKLog_200901%02d.txt", i);
        // The temporary stream closes at the end of this statement, so its write cannot disturb
        // the time stamp set below.
        std::ofstream(backup / name) << i;
        // Day 17 was written longest ago, though its name is in the middle.
        const auto age = std::chrono::hours(i == 17 ? 1000 : 40 - i);
        // File 1 is 39 hours old and file 30 is 10 hours old, so names and ages agree except for
        // file 17 at 1000 hours.
        fs::last_write_time(backup / name, now - age);
    }
    std::ofstream(folder / "KRVSDKLog_20091203.txt") << "older day";
    std::ofstream(backup / "KRVSDKLog_20091203.txt") << "stale copy";  // same name: replaced
    // 31 files now: the one to move replaces its namesake; the oldest noted among the first 30
    // listed goes.
    fs::remove(backup / "KRVSDKLog_20090130.txt");
    CLogFile log("KRVSDKLog", folder);
    log.CheckDay();
    // Write time decides, not the name: by name, file 01 would have been dropped.
    EXPECT_FALSE(fs::exists(backup / "KRVSDKLog_20090117.txt"));
    EXPECT_EQ(readFile(backup / "KRVSDKLog_20091203.txt"), "older day");
    size_t count = 0;
    for (const auto& e : fs::directory_iterator(backup)) count += e.is_regular_file();
    EXPECT_EQ(count, 29u);  // 30 less the oldest, less the namesake, plus the moved file
    EXPECT_TRUE(fs::exists(folder / "KRVSDKLog_20091204.txt"));
}

TEST_F(SdkLogTest, OnlyOneOlderFileMovesPerNewDay) {
    std::ofstream(folder / "KRVSDKLog_20091201.txt") << "a";
    std::ofstream(folder / "KRVSDKLog_20091202.txt") << "b";
    CLogFile log("KRVSDKLog", folder);
    log.CheckDay();
    // The backup folder did not exist before; CheckDay creates it, moves one file and leaves the 2
    // December file where it is.
    EXPECT_TRUE(fs::exists(folder / "KRVSDKLog" / "KRVSDKLog_20091201.txt"));
    EXPECT_TRUE(fs::exists(folder / "KRVSDKLog_20091202.txt"));
}

TEST_F(SdkLogTest, LevelsPrefixModesTitleAndDump) {
    CLogFile log("KRVSDKLog", folder);
    log.SetLevel(30);
    log.SetPrefixMode(0);
    log.CheckDay();
    // A log at level 30 drops this level 50 line and keeps the level 30 line after it. Raising the
    // level later does not bring the dropped line back.
    writeLine(log, 50, "VQP_Init()");
    writeLine(log, 30, "callback line");
    log.SetLevel(50);
    EXPECT_TRUE(log.SetPrefixMode(6));
    // A refused mode leaves the earlier one in force, so the mode still reads 6 afterwards.
    EXPECT_FALSE(log.SetPrefixMode(3));
    EXPECT_FALSE(log.SetPrefixMode(7));
    EXPECT_EQ(log.PrefixMode(), 6);
    EXPECT_TRUE(log.SetPrefixMode(0));
    // The longest title accepted is 1023 characters.
    EXPECT_FALSE(log.SetTitle(std::string(1024, 't').c_str()));
    EXPECT_TRUE(log.SetTitle(std::string(1023, 't').c_str()));
    unsigned char bytes[20];
    for (int i = 0; i < 20; ++i) bytes[i] = static_cast<unsigned char>(i);
    // Twenty bytes fill one row of sixteen and leave four for the row at offset 0010, which ends
    // without padding.
    log.Dump(bytes, 20);
    const std::string text = readFile(log.FilePath());
    EXPECT_EQ(text.find("VQP_Init()"), std::string::npos);
    EXPECT_NE(text.find("\r\ncallback line\r\n"), std::string::npos);
    EXPECT_NE(text.find("\t\t\t\t\t       +0 +1 +2 +3 +4 +5 +6 +7 +8 +9 +A +B +C +D +E +F\r\n"
                        "\t\t\t\t\t0000 : 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\r\n"
                        "\t\t\t\t\t0010 : 10 11 12 13\r\n"),
              std::string::npos)
        << text;
}

TEST_F(SdkLogTest, LevelZeroWritesNothingAndBaseNamesFallBack) {
    CLogFile quiet("KRVSDKLog", folder);
    quiet.SetLevel(0);
    quiet.CheckDay();
    writeLine(quiet, 30, "x");
    // At level 0 not even CheckDay creates a file.
    EXPECT_TRUE(fs::is_empty(folder));
    // A base name of 260 characters is not used; the log takes "LogFile" instead.
    CLogFile fallback(std::string(260, 'n').c_str(), folder);
    fallback.CheckDay();
    EXPECT_EQ(fallback.FilePath(), folder / "LogFile_20091204.txt");
}

// Runs without the fixture and opens no log, so each free function has to report false.
TEST(SdkLogWide, WritesDoNothingWhileNoLogIsOpen) {
    EXPECT_FALSE(pressgate::SdkLog50("x"));
    EXPECT_FALSE(pressgate::SdkLog30("x"));
    EXPECT_FALSE(pressgate::SdkLogCheckDay());
    EXPECT_FALSE(pressgate::SdkLogEmpty30());
}
