/*
 * Checks the wildcard matcher alone, then directory searches that use such patterns on a small
 * real folder. The searches run through FindFirstFileA, FindNextFileA and FindClose, and through
 * listFiles, which returns the records in one go without the dot entries. Both routes are compared
 * on the same file, so their times must agree.
 */
#include "qel/base/find.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "qel/base/handle.h"
#include "qel/testsupport/temp_station_root.h"

namespace fs = std::filesystem;

namespace {

TEST(Wildcard, MatchesLikeTheWindowsDirectorySearch) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"*.*", "photo.jpg", true},
        {"*.*", "README", true},  // "*.*" also takes names without a dot
        {"*.*", ".", true},
        {"*", "a.b.c", true},
        {"*.jpg", "IMG_0001.JPG", true},
        {"*.jpg", "IMG_0001.jpeg", false},
        {"*.jpg", "jpg", false},
        {"*.jpg", "a.jpg.txt", false},
        {"KRVSDKLog_*.txt", "KRVSDKLog_20240101.txt", true},
        {"KRVSDKLog_*.txt", "krvsdklog_.TXT", true},
        {"KRVSDKLog_*.txt", "KRVSDKLog20240101.txt", false},
        {"?.bmp", "a.bmp", true},
        {"?.bmp", "ab.bmp", false},
        {"???", "ab", false},
        {"a?c*", "abcdef", true},
        {"order.*", "order", true},
        {"order.*", "ORDER.IIF", true},
        {"*.", "noext", true},
        {"*.", "has.ext", false},
        {"exact.ini", "EXACT.INI", true},
        {"exact.ini", "exact.ini2", false},
        {"*a*a*a", "aaaaaaaaab", false},  // backtracking ends
        {"", "x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
        EXPECT_EQ(qel::matchesWildcard(c.pattern, c.name), c.matches);
    }
}

class Find : public qel::test::StationRootTest {
  protected:
    // Each file contains its own name, which fixes the sizes checked later: 8 bytes for ".dotfile"
    // and 5 for the other files. Mode 0444 makes c.txt read-only, and a.jpg is set back an hour so
    // that its time differs clearly from the rest.
    void SetUp() override {
        dir = root() / "in";
        fs::create_directories(dir / "Sub.d");
        for (const char* name : {"b.JPG", "a.jpg", "c.txt", "noext", ".dotfile"})
            std::ofstream(dir / name) << name;
        ::chmod((dir / "c.txt").c_str(), 0444);
        fs::last_write_time(dir / "a.jpg",
                            fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    // Returns the names in the order found. A search that fails to start gives the single entry
    // "error N" instead, so one table can hold both outcomes.
    std::vector<std::string> findAll(const std::string& pattern) {
        std::vector<std::string> names;
        WIN32_FIND_DATAA data;
        HANDLE h = FindFirstFileA(pattern.c_str(), &data);
        if (h == INVALID_HANDLE_VALUE) return {"error " + std::to_string(GetLastError())};
        // FindFirstFileA has already filled in the first record, so it is stored before
        // FindNextFileA overwrites it.
        do names.push_back(data.cFileName);
        while (FindNextFileA(h, &data));
        // The loop ends on any failure; only this code shows that it ended because the list was
        // exhausted.
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(h));
        return names;
    }
    fs::path dir;
};

TEST_F(Find, ListsMatchingEntriesInNameOrderWithDotEntries) {
    using V = std::vector<std::string>;
    const std::string d = dir.string();
    // Order ignores case: "noext" comes before "Sub.d", where a byte comparison would put the
    // capital S ahead of the small letters. Error 2 means that the folder exists but nothing
    // matches, error 3 that the folder part is missing or is a file.
    struct Case {
        const char* name;
        std::string pattern;
        V expected;
    } cases[] = {
        {"all", d + "/*.*", V{".", "..", ".dotfile", "a.jpg", "b.JPG", "c.txt", "noext", "Sub.d"}},
        {"jpg any case", d + "/*.JPG", V{"a.jpg", "b.JPG"}},
        {"one name", d + "/C.TXT", V{"c.txt"}},
        {"without extension", d + "/*.", V{"noext"}},
        {"nothing matches", d + "/*.bmp", V{"error 2"}},
        {"missing folder", d + "/none/*.*", V{"error 3"}},
        {"a file as folder", d + "/c.txt/*.*", V{"error 3"}},
        {"folder only", d + "/", V{"error 2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(findAll(c.pattern), c.expected);
    }
}

TEST_F(Find, RecordsCarryAttributesSizeAndTimes) {
    const auto entries = qel::listFiles(dir, "*.*");
    // This has to stop the test, because the loop below indexes expected by the position in
    // entries.
    ASSERT_EQ(entries.size(), 6u);  // no "." and ".."
    struct Expect {
        const char* name;
        DWORD attributes;
        uint64_t size;
    } expected[] = {
        {".dotfile", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN, 8},
        {"a.jpg", FILE_ATTRIBUTE_ARCHIVE, 5},
        {"b.JPG", FILE_ATTRIBUTE_ARCHIVE, 5},
        {"c.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, 5},
        {"noext", FILE_ATTRIBUTE_ARCHIVE, 5},
        {"Sub.d", FILE_ATTRIBUTE_DIRECTORY, 0},
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(entries[i].name, expected[i].name);
        EXPECT_EQ(entries[i].attributes, expected[i].attributes);
        EXPECT_EQ(entries[i].size, expected[i].size);
    }
    EXPECT_TRUE(entries[5].isDirectory());
    // 3000 * 1000 ms is 50 minutes, which leaves ten minutes of slack within the hour that SetUp
    // took off a.jpg.
    EXPECT_LT(entries[1].lastWriteMs + 3000 * 1000, entries[2].lastWriteMs);  // an hour older

    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA((dir / "a.jpg").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(qel::unixMsFromFileTime(data.ftLastWriteTime), entries[1].lastWriteMs);
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    EXPECT_FALSE(FindNextFileA(h, &data));
    // The handle is still open here, so the null record is what gets refused. After FindClose the
    // same call fails on the handle instead.
    EXPECT_FALSE(FindNextFileA(h, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(FindClose(h));
    EXPECT_FALSE(FindClose(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FindNextFileA(h, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(FindFirstFileA(nullptr, &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(FindFirstFileA("*.*", nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(qel::listFiles(root() / "none", "*.*").empty());
}

}  // namespace
