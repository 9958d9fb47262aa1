#include "qel/notify/file_ready.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "qel/clock/clock.h"
#include "qel/testsupport/capabilities.h"
#include "qel/testsupport/temp_station_root.h"

namespace fs = std::filesystem;

namespace {

class FileReady : public qel::test::StationRootTest {
  protected:
    void SetUp() override {
        file = root() / "photo.jpg";
        std::ofstream(file) << "jpeg data";
    }
    fs::path file;
};

TEST_F(FileReady, AWriterHoldingTheFileOpenIsSeen) {
    qel::ScopedClockSpeed fast(1000.0);  // the size-and-time rule waits on the station clock
    for (const auto check : {qel::WriteCheck::Auto, qel::WriteCheck::SizeAndTime}) {
        SCOPED_TRACE(check == qel::WriteCheck::Auto ? "auto" : "size and time");
        EXPECT_FALSE(qel::isFileBeingWritten(file, 200, check));  // closed and unchanged
        EXPECT_TRUE(qel::isFileBeingWritten(root() / "missing.jpg", 200, check));
        EXPECT_TRUE(qel::isFileBeingWritten(root(), 200, check));  // a folder is no file to take
    }
    // The lease sees an open writer even while it writes nothing.
    const int writer = ::open(file.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    EXPECT_TRUE(qel::isFileBeingWritten(file));
    ::close(writer);
    EXPECT_FALSE(qel::isFileBeingWritten(file));
    // A reader does not count as a writer.
    const int reader = ::open(file.c_str(), O_RDONLY);
    EXPECT_FALSE(qel::isFileBeingWritten(file));
    ::close(reader);
}

TEST_F(FileReady, SizeOrTimeChangesBetweenLooksMeanWriting) {
    const qel::FileLook before = qel::lookAt(file);
    EXPECT_TRUE(before.exists);
    EXPECT_EQ(before.size, 9u);
    EXPECT_EQ(qel::lookAt(file), before);

    std::ofstream(file, std::ios::app) << "+";
    EXPECT_NE(qel::lookAt(file), before);  // grew

    const qel::FileLook grown = qel::lookAt(file);
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(1));
    EXPECT_NE(qel::lookAt(file), grown);  // same size, new time

    EXPECT_FALSE(qel::lookAt(root() / "missing.jpg").exists);
}

// Station time moves only when the test says.
struct ManualClock {
    ManualClock() { qel::Clock::setManual(true); }
    ~ManualClock() { qel::Clock::setManual(false); }
};

// A file that no lease can judge (here one this process cannot open: mode 000, and root's
// override taken away on this thread) is ready once no write was seen since its writer closed it
// and its look stayed the same for the settle time.
TEST_F(FileReady, WithoutALeaseAFileIsReadyOnceClosedAndUnchangedForTheSettleTime) {
    ManualClock manual;
    int writer = ::open(file.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    qel::test::ScopedThreadCapabilityDrop unprivileged({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH});
    ASSERT_EQ(qel::askReadLease(file), qel::LeaseAnswer::Unknown);
    qel::WriteSettle settle(1000);
    enum Act { Look, Write, Close };
    struct Step {
        const char* what;
        uint64_t advanceMs;
        Act act;  // done after the advance, before the look
        bool ready;
    } steps[] = {
        {"the first look only notes it", 0, Look, false},
        {"unchanged, but not for long enough", 999, Look, false},
        {"unchanged for the settle time", 1, Look, true},
        {"asked again", 5000, Look, true},
        {"written", 0, Write, false},
        {"its writer pauses far longer than the settle time, the file open", 60000, Look, false},
        {"written again after the pause", 0, Write, false},
        {"closed: the settle time starts", 0, Close, false},
        {"closed and unchanged for the settle time", 1000, Look, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        qel::Clock::advance(s.advanceMs);
        if (s.act == Write) {
            ASSERT_EQ(::write(writer, "more", 4), 4);
        }
        if (s.act == Close) {
            ASSERT_EQ(::close(writer), 0);
            writer = -1;
        }
        EXPECT_EQ(settle.ready(file), s.ready);
    }
    if (writer >= 0) ::close(writer);
    EXPECT_FALSE(settle.ready(root() / "missing.jpg"));
    EXPECT_FALSE(settle.ready(root())) << "a folder is no file to take";
    EXPECT_EQ(settle.remembered(), 1u);
    qel::Clock::advance(61000);
    EXPECT_FALSE(settle.ready(root() / "other.jpg"));
    EXPECT_EQ(settle.remembered(), 0u) << "files not asked about for a minute are forgotten";
}

// Where the lease answers, it decides at once: no settle time, and a writer that keeps the file
// open idle is seen however long it waits.
TEST_F(FileReady, WithALeaseTheWriterDecidesAtOnce) {
    ManualClock manual;
    qel::WriteSettle settle(1000);
    EXPECT_TRUE(settle.ready(file));
    const int writer = ::open(file.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    qel::Clock::advance(10000);
    EXPECT_FALSE(settle.ready(file));
    ::close(writer);
    EXPECT_TRUE(settle.ready(file));
    EXPECT_EQ(settle.remembered(), 0u);
}

}  // namespace
