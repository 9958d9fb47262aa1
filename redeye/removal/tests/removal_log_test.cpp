/*
 * Checks the text that logging leaves on disk, mostly to the byte. The tests either create a
 * removal object with logging on and call its methods, or drive a RedEyeLogFile directly, and then
 * read the file back from a temporary folder. The log of an object is complete after its
 * destruction, since the destructor writes the closing line.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "removal/red_eye_log.h"
#include "removal_test_support.h"

namespace irisweep {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RedEyeLog, RunWritesTheGoldenLines) {
    TempFolder folder;
    const fs::path log = folder.path / "run.txt";
    {
        // The inner block destroys the object before the log is read, so that the closing lines
        // are in the file. The null arguments below are part of the expected text too.
        std::unique_ptr<CRedEyeRemoval> object(CRedEyeRemoval::CreateInstance(true, log.c_str()));
        testing::RgbPicture small(31, 100);
        std::vector<std::uint8_t> out(small.pixels.size());
        const RedEyeImageInfo info = small.Info();
        object->RemovalRedEye(&info, out.data());
        object->RemovalRedEye(nullptr, out.data());
        std::int32_t count;
        object->GetRedEyeInfoData(&count);
        object->GetRedEyeInfoData(nullptr);
    }
    EXPECT_EQ(Read(log), Read(fs::path(QEL_REMOVAL_GOLDEN) / "small_image_run.txt"));
}

TEST(RedEyeLog, LongLinesAreCutAndCallbackTextIsNeverAFormat) {
    TempFolder folder;
    RedEyeLogFile log((folder.path / "long.txt").c_str());
    const std::string line(20000, 'x');
    log.Write("%s", line.c_str());
    EXPECT_EQ(Read(log.Path()), std::string(kRedEyeLogLineChars, 'x'));
    // With the first text gone, the same log object has to create the file again, and the next
    // read sees the callbacks' output alone.
    fs::remove(log.Path());
    LogTextCallback("100%s %n done\n", 3, &log);
    LogProgressCallback(100, 100, &log);
    EXPECT_EQ(Read(log.Path()), "100%s %n done\nstep 100/100 complete!\n");
}

TEST(RedEyeLog, FileIsRestartedOnlyAboveTheLimit) {
    TempFolder folder;
    for (const long size : {kRedEyeLogSizeLimit, kRedEyeLogSizeLimit + 1}) {
        const fs::path path = folder.path / ("size" + std::to_string(size) + ".txt");
        std::ofstream(path).close();
        // Gives the file its exact size without writing ten million bytes. At 10240000 the size
        // line is appended and the old content stays; at 10240001 the clear line is all that
        // remains.
        fs::resize_file(path, std::uintmax_t(size));
        RedEyeLogFile log(path.c_str());
        log.CheckSize();
        if (size == kRedEyeLogSizeLimit) {
            const std::string line = "IWRedEyeLog File Size:[10240000]\n";
            ASSERT_EQ(fs::file_size(path), std::uintmax_t(size) + line.size());
            std::ifstream in(path, std::ios::binary);
            // Skips the zero bytes that resizing added, so that just the appended line is
            // compared.
            in.seekg(size);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), line);
        } else {
            EXPECT_EQ(Read(path), "=====================Log File Clear=====================\n");
        }
    }
}

TEST(RedEyeLog, EmptyPathWritesInTheCurrentFolder) {
    TempFolder folder;
    const fs::path before = fs::current_path();
    fs::current_path(folder.path);
    delete CRedEyeRemoval::CreateInstance(true, "");
    // The current folder belongs to the whole process. It is put back before the first ASSERT,
    // which could leave the test early.
    fs::current_path(before);
    const auto lines = testing::LogLines(folder.path / "IrisweepLog.txt");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "IWRedEyeLog File Size:[0]");
    EXPECT_EQ(lines.back(), "====================== CRedEyeRemoval_Log_End ======================");
    // A path given is copied: the caller's string may go away.
    std::string given = (folder.path / "copied.txt").string();
    std::unique_ptr<CRedEyeRemoval> object(CRedEyeRemoval::CreateInstance(true, given.c_str()));
    const fs::path expected = given;
    given.assign(given.size(), 'z');
    std::int32_t count;
    object->GetRedEyeInfoData(&count);
    EXPECT_EQ(testing::LogLines(expected).back(), "CRedEyeRemovalImp::GetRedEyeInfoData() EXIT");
}

}  // namespace
}  // namespace irisweep
