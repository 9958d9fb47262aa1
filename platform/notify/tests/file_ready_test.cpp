#include "qel/notify/file_ready.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "qel/clock/clock.h"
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

}  // namespace
