/*
 * Checks the Windows-named file calls and the qel helpers beside them against real files under the
 * fixture's root folder. The fixture turns relative names into the strings the calls take, and it
 * writes and reads contents through standard streams, so the effect of a call is judged by another
 * route than the calls themselves. A failure is checked in two parts, the returned value and then
 * the GetLastError code. The tables clear the last error before a call, so a code left by an
 * earlier one cannot pass for the expected one.
 */
#include "qel/base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "qel/base/handle.h"
#include "qel/testsupport/temp_station_root.h"

namespace fs = std::filesystem;

namespace {

class Files : public qel::test::StationRootTest {
  protected:
    std::string path(const std::string& relative) const { return (root() / relative).string(); }
    // The stream is a temporary, so the file is flushed and closed when the statement ends and the
    // next call sees the full content. An existing file is cut to nothing first. The parent folder
    // must exist, because a failed open is not reported here. Binary mode keeps CR, LF and NUL
    // bytes as given.
    void write(const std::string& relative, const std::string& content) const {
        std::ofstream(root() / relative, std::ios::binary) << content;
    }
    // A missing file reads as an empty string, so a test that must tell the two apart checks
    // fs::exists as well.
    std::string read(const std::string& relative) const {
        std::ifstream in(root() / relative, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(Files, AttributesReflectKindPermissionAndDotNames) {
    write("a.jpg", "x");
    write(".hidden", "x");
    fs::create_directory(root() / "sub");
    // Compared for equality and not by mask, so an extra attribute bit fails the test too.
    EXPECT_EQ(GetFileAttributesA(path("a.jpg").c_str()), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(GetFileAttributesA(path(".hidden").c_str()),
              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(GetFileAttributesA(path("sub").c_str()), FILE_ATTRIBUTE_DIRECTORY);

    // Only READONLY is passed, yet the next check expects ARCHIVE beside it: setting attributes
    // does not take the archive bit off a file.
    ASSERT_TRUE(SetFileAttributesA(path("a.jpg").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesA(path("a.jpg").c_str()),
              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(DeleteFileA(path("a.jpg").c_str()));  // read-only files are not deleted
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // NORMAL carries no READONLY, so it lifts the protection, and the delete that was refused
    // above now goes through.
    ASSERT_TRUE(SetFileAttributesA(path("a.jpg").c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesA(path("a.jpg").c_str()), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_TRUE(DeleteFileA(path("a.jpg").c_str()));
    EXPECT_FALSE(fs::exists(root() / "a.jpg"));
}

TEST_F(Files, FailuresGiveTheWindowsErrors) {
    write("file.txt", "x");
    fs::create_directory(root() / "dir");
    write("dir/inner.txt", "x");
    // The two missing names differ in their parent: nofile sits in a folder that exists and gives
    // "file not found", while nopath lacks the folder itself and gives "path not found". The 300
    // characters of longName exceed the 255 bytes that common Linux file systems allow for one
    // name.
    const std::string f = path("file.txt"), d = path("dir"), nofile = path("nofile"),
                      nopath = path("nodir/nofile"), longName = path(std::string(300, 'n'));
    // One row is one call that must fail. The lambdas capture nothing, so they convert to the
    // plain function pointer, and they return true for success whatever the call's own failure
    // value is. Calls that take a single path ignore b.
    struct Case {
        const char* name;
        bool (*call)(const std::string&, const std::string&);
        std::string a, b;
        DWORD error;
    } cases[] = {
        {"attributes of missing file",
         [](auto& a, auto&) { return GetFileAttributesA(a.c_str()) != INVALID_FILE_ATTRIBUTES; },
         nofile, "", ERROR_FILE_NOT_FOUND},
        {"attributes in missing folder",
         [](auto& a, auto&) { return GetFileAttributesA(a.c_str()) != INVALID_FILE_ATTRIBUTES; },
         nopath, "", ERROR_PATH_NOT_FOUND},
        {"attributes of too long name",
         [](auto& a, auto&) { return GetFileAttributesA(a.c_str()) != INVALID_FILE_ATTRIBUTES; },
         longName, "", ERROR_FILENAME_EXCED_RANGE},
        {"set attributes of missing file",
         [](auto& a, auto&) { return SetFileAttributesA(a.c_str(), 0) != 0; }, nofile, "",
         ERROR_FILE_NOT_FOUND},
        {"delete missing file", [](auto& a, auto&) { return DeleteFileA(a.c_str()) != 0; }, nofile,
         "", ERROR_FILE_NOT_FOUND},
        {"delete in missing folder", [](auto& a, auto&) { return DeleteFileA(a.c_str()) != 0; },
         nopath, "", ERROR_PATH_NOT_FOUND},
        {"delete a folder", [](auto& a, auto&) { return DeleteFileA(a.c_str()) != 0; }, d, "",
         ERROR_ACCESS_DENIED},
        {"move missing file", [](auto& a, auto& b) { return MoveFileA(a.c_str(), b.c_str()) != 0; },
         nofile, f + "2", ERROR_FILE_NOT_FOUND},
        {"move onto existing",
         [](auto& a, auto& b) { return MoveFileA(a.c_str(), b.c_str()) != 0; }, f, d + "/inner.txt",
         ERROR_ALREADY_EXISTS},
        {"move into missing folder",
         [](auto& a, auto& b) { return MoveFileA(a.c_str(), b.c_str()) != 0; }, f, nopath,
         ERROR_PATH_NOT_FOUND},
        {"copy missing file",
         [](auto& a, auto& b) { return CopyFileA(a.c_str(), b.c_str(), FALSE) != 0; }, nofile,
         f + "2", ERROR_FILE_NOT_FOUND},
        {"copy onto existing, fail flag",
         [](auto& a, auto& b) { return CopyFileA(a.c_str(), b.c_str(), TRUE) != 0; }, f,
         d + "/inner.txt", ERROR_FILE_EXISTS},
        {"copy a folder",
         [](auto& a, auto& b) { return CopyFileA(a.c_str(), b.c_str(), FALSE) != 0; }, d, f + "2",
         ERROR_ACCESS_DENIED},
        {"create existing folder",
         [](auto& a, auto&) { return CreateDirectoryA(a.c_str(), nullptr) != 0; }, d, "",
         ERROR_ALREADY_EXISTS},
        {"create under missing folder",
         [](auto& a, auto&) { return CreateDirectoryA(a.c_str(), nullptr) != 0; }, nopath, "",
         ERROR_PATH_NOT_FOUND},
        {"remove non-empty folder", [](auto& a, auto&) { return RemoveDirectoryA(a.c_str()) != 0; },
         d, "", ERROR_DIR_NOT_EMPTY},
        {"remove a file as folder", [](auto& a, auto&) { return RemoveDirectoryA(a.c_str()) != 0; },
         f, "", ERROR_DIRECTORY},
        {"remove missing folder", [](auto& a, auto&) { return RemoveDirectoryA(a.c_str()) != 0; },
         nofile, "", ERROR_FILE_NOT_FOUND},
    };
    // The rows share file.txt, dir and dir/inner.txt, so a refused call must leave them as they
    // were or the rows after it would fail for the wrong reason.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Neighbouring rows often expect the same code, such as setting attributes on a missing
        // file and then deleting it. Without the reset, a call that forgot to set the error would
        // pass on the code of the row before.
        SetLastError(0);
        EXPECT_FALSE(c.call(c.a, c.b));
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(read("file.txt"), "x");  // nothing above touched it
    EXPECT_EQ(GetFileAttributesA(nullptr), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // For these bad arguments only the refusal is checked, not the error code.
    EXPECT_FALSE(DeleteFileA(nullptr));
    EXPECT_FALSE(MoveFileA(f.c_str(), nullptr));
    EXPECT_FALSE(CopyFileA(nullptr, f.c_str(), FALSE));
    EXPECT_FALSE(CreateDirectoryA("", nullptr));
}

TEST_F(Files, MoveCopyAndFoldersWork) {
    write("a.txt", "first");
    write("b.txt", "second");
    ASSERT_TRUE(MoveFileA(path("a.txt").c_str(), path("c.txt").c_str()));
    EXPECT_EQ(read("c.txt"), "first");
    EXPECT_FALSE(fs::exists(root() / "a.txt"));

    // c.txt holds "first" from the move above. Without the replace flag this would be refused, as
    // the "move onto existing" row shows.
    ASSERT_TRUE(
        MoveFileExA(path("b.txt").c_str(), path("c.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(read("c.txt"), "second");
    // Source and target differ only in letter case, so the target must not be taken for an
    // existing file, which MoveFileA refuses.
    ASSERT_TRUE(MoveFileA(path("c.txt").c_str(), path("C.TXT").c_str()));  // a rename of case
    EXPECT_EQ(read("C.TXT"), "second");

    // TRUE means fail if the target exists. copy.txt is not there yet, so the flag does not bite;
    // the second copy needs FALSE to overwrite it.
    ASSERT_TRUE(CopyFileA(path("C.TXT").c_str(), path("copy.txt").c_str(), TRUE));
    write("C.TXT", "third");
    ASSERT_TRUE(CopyFileA(path("C.TXT").c_str(), path("copy.txt").c_str(), FALSE));
    EXPECT_EQ(read("copy.txt"), "third");
    // Permission to overwrite does not reach a read-only target: the copy below passes FALSE and
    // is still refused.
    SetFileAttributesA(path("copy.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(CopyFileA(path("C.TXT").c_str(), path("copy.txt").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetFileAttributesA(path("copy.txt").c_str()) & FILE_ATTRIBUTE_READONLY,
              FILE_ATTRIBUTE_READONLY);  // the refused copy left the target as it was

    ASSERT_TRUE(CreateDirectoryA(path("Log").c_str(), nullptr));
    ASSERT_TRUE(MoveFileA(path("Log").c_str(), path("Log2").c_str()));  // folders move too
    EXPECT_TRUE(RemoveDirectoryA(path("Log2").c_str()));
    EXPECT_FALSE(fs::exists(root() / "Log2"));

    // The 5 bytes are "third". A missing file gives an empty optional and sets the last error, so
    // a size of 0 stays distinct from a failure.
    EXPECT_EQ(qel::fileSize(root() / "copy.txt"), 5u);
    EXPECT_FALSE(qel::fileSize(root() / "none").has_value());
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The whole path is searched, not just the file name, so the root folder's own path must not
    // contain the marker either.
    for (auto& e : fs::directory_iterator(root()))
        EXPECT_EQ(e.path().string().find(".qel-"), std::string::npos) << "temporary left behind";
}

TEST_F(Files, WholeFileReadsToTheEndOrSaysWhichStepFailed) {
    // Larger than the 64 KiB that a file without a size starts from.
    std::string big(200 * 1024 + 7, '\0');
    // The term i / 251 keeps 256-byte blocks from looking alike, so a chunk that is repeated or
    // misplaced shows up. Byte 0 is 0, but byte 65536 is 5: 65536 * 7 leaves 0 in the low byte and
    // 65536 / 251 adds 261, which wraps to 5.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
    write("big.bin", big);
    write("empty.bin", "");
    fs::create_directory(root() / "folder");
    // An error of 0 marks a row that must succeed. There, an empty content means that the bytes
    // cannot be known beforehand. The step counts only in rows that fail.
    struct Case {
        const char* name;
        std::string file;
        uint64_t maxBytes;
        std::optional<std::string> content;
        qel::FileReadStep step;
        DWORD error;
    };
    const uint64_t any = std::numeric_limits<uint64_t>::max();
    // The limit is inclusive: big.bin has 204807 bytes and passes with a maxBytes of 204807, while
    // 204806 fails in the read step. A folder also fails in the read step and not in open, unlike
    // a missing file.
    const Case cases[] = {
        {"whole file", "big.bin", any, big, {}, 0},
        {"exactly the limit", "big.bin", big.size(), big, {}, 0},
        {"empty file", "empty.bin", any, std::string(), {}, 0},
        {"a file that reports no size", "/proc/self/cmdline", any, std::nullopt, {}, 0},
        {"one byte past the limit", "big.bin", big.size() - 1, std::nullopt,
         qel::FileReadStep::read, ERROR_NOT_ENOUGH_MEMORY},
        {"missing file", "none.bin", any, std::nullopt, qel::FileReadStep::open,
         ERROR_FILE_NOT_FOUND},
        {"missing folder", "nowhere/none.bin", any, std::nullopt, qel::FileReadStep::open,
         ERROR_PATH_NOT_FOUND},
        {"a folder", "folder", any, std::nullopt, qel::FileReadStep::read, ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = c.file[0] == '/' ? fs::path(c.file) : root() / c.file;
        qel::FileReadStep step{};
        SetLastError(0);
        const auto bytes = qel::readWholeFile(file, c.maxBytes, &step);
        if (c.error != 0) {
            EXPECT_FALSE(bytes.has_value());
            EXPECT_EQ(step, c.step);
            EXPECT_EQ(GetLastError(), c.error);
            // A failed read has no bytes to compare.
            continue;
        }
        ASSERT_TRUE(bytes.has_value());
        if (c.content) {
            EXPECT_EQ(std::string(bytes->begin(), bytes->end()), *c.content);
        } else {
            // The command line depends on how the test was started, so only its presence is
            // checked. Files under /proc report size 0 although they have content, so a reader
            // that trusted the size would return nothing.
            EXPECT_FALSE(bytes->empty());
        }
    }
    // Same bytes with char as the element type, and with the limit and step arguments left to
    // their defaults.
    const auto chars = qel::readWholeFile<char>(root() / "big.bin");
    ASSERT_TRUE(chars.has_value());
    EXPECT_EQ(std::string(chars->begin(), chars->end()), big);
}

TEST_F(Files, MovesAcrossFileSystemsArriveWhole) {
    struct stat here {
    }, there{};
    // The device numbers are compared only after both stat calls have succeeded. Equal numbers
    // mean one file system, where a plain rename would do and the test would prove nothing.
    if (::stat(root().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 ||
        here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system at hand";
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char other[] = "/dev/shm/qel-move-XXXXXX";
    ASSERT_NE(::mkdtemp(other), nullptr);
    write("job.jpg", std::string(200000, 'j'));
    const std::string target = std::string(other) + "/job.jpg";
    // A rename cannot cross file systems, so the content has to be carried over and the source
    // removed. The checks from here on are EXPECT, so a failed one still reaches the removal of
    // the folder at the end.
    EXPECT_TRUE(MoveFileA(path("job.jpg").c_str(), target.c_str()));
    EXPECT_FALSE(fs::exists(root() / "job.jpg"));
    EXPECT_EQ(fs::file_size(target), 200000u);
    write("job.jpg", "again");
    EXPECT_FALSE(MoveFileA(path("job.jpg").c_str(), target.c_str()));  // no silent replace
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(MoveFileExA(path("job.jpg").c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING));
    // 5 is the length of "again"; a target that was overwritten without being cut would still have
    // 200000 bytes.
    EXPECT_EQ(fs::file_size(target), 5u);
    // This folder lies outside root(), so the test removes it itself.
    qel::test::removeTree(other);
}

TEST_F(Files, FileTimesAndCaseInsensitiveNames) {
    const FILETIME ft = qel::fileTimeFromUnixMs(0);
    // FILETIME counts 100 ns steps from the start of 1601 in two 32-bit halves. The Unix epoch is
    // 11644473600 seconds later, times 10000000 steps a second.
    EXPECT_EQ((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, 116444736000000000ull);
    // The odd 123 ms would be lost by rounding to seconds, and -5000 lies before 1970, where the
    // sign has to survive the unsigned halves.
    for (int64_t ms : {int64_t(0), int64_t(1700000000123), int64_t(-5000)})
        EXPECT_EQ(qel::unixMsFromFileTime(qel::fileTimeFromUnixMs(ms)), ms);

    write("SmearParam.INI", "x");
    EXPECT_EQ(qel::findNoCase(root() / "smearparam.ini"), root() / "SmearParam.INI");
    EXPECT_EQ(qel::findNoCase(root() / "SmearParam.INI"), root() / "SmearParam.INI");
    // With no match, even when the folder itself is missing, the path comes back as it was given,
    // so a caller can go on to create or open it under that name.
    EXPECT_EQ(qel::findNoCase(root() / "other.ini"), root() / "other.ini");
    EXPECT_EQ(qel::findNoCase(root() / "none" / "x.ini"), root() / "none" / "x.ini");
}

TEST_F(Files, AppendsCreateThenExtendAndFailuresSayWhy) {
    ASSERT_TRUE(qel::appendToFile(root() / "log.txt", "one\r\n"));
    ASSERT_TRUE(qel::appendToFile(root() / "log.txt", "two\r\n"));
    // Appending nothing succeeds and leaves the content alone.
    ASSERT_TRUE(qel::appendToFile(root() / "log.txt", ""));
    EXPECT_EQ(read("log.txt"), "one\r\ntwo\r\n");
    struct Case {
        const char* what;
        fs::path file;
        DWORD error;
    } cases[] = {
        {"no folder", root() / "none" / "log.txt", ERROR_PATH_NOT_FOUND},
        {"a folder in its place", root(), ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_FALSE(qel::appendToFile(c.file, "x"));
        EXPECT_EQ(GetLastError(), c.error);
    }
}

}  // namespace
