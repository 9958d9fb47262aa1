/*
 * Checks a directory search that returns matching entries by modification time, oldest first.
 * file() creates entries with chosen times in the folder "in", and list() runs one search to its
 * end and collects the names. The tests then compare whole lists, or check what a search without a
 * match, a null pattern or an invalid handle gives.
 */
#include "pressdeck/sorted_find.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "test_registry.h"

namespace pressdeck {
namespace {

namespace fs = std::filesystem;

class SortedFindTest : public qel::test::StationRootTest {
  protected:
    void file(const std::string& name, time_t mtime) {
        test::writeFile(root() / "in" / name, "x");
        utimbuf t{mtime, mtime};
        ::utime((root() / "in" / name).c_str(), &t);
    }
    std::vector<std::string> list(const std::string& pattern) {
        std::vector<std::string> names;
        WIN32_FIND_DATAA d;
        HANDLE h = FindFirstSorted((root() / "in" / pattern).c_str(), &d);
        if (h == INVALID_HANDLE_VALUE) return names;
        names.push_back(d.cFileName);
        while (FindNextSorted(h, &d) == 0) names.push_back(d.cFileName);
        // Asking again after the end must give -1 again, not start over or read past the list.
        EXPECT_EQ(FindNextSorted(h, &d), -1);
        FindClose(h);
        return names;
    }
};

// c.jpg and d.jpg share base + 3 and must keep that order between b.jpg at +1 and a.jpg at +5.
TEST_F(SortedFindTest, OldestFirstAndStableForEqualTimes) {
    const time_t base = 1250157600;  // 2009-08-13 10:00:00 UTC
    file("a.jpg", base + 5);
    file("b.jpg", base + 1);
    file("c.jpg", base + 3);
    file("d.jpg", base + 3);
    EXPECT_EQ(list("*.jpg"), (std::vector<std::string>{"b.jpg", "c.jpg", "d.jpg", "a.jpg"}));
}

TEST_F(SortedFindTest, DotEntriesAreListedLikeOthers) {
    file("only.jpg", 1250157600);
    ::utime((root() / "in").c_str(), nullptr);  // the folder itself: written now, after the file
    const auto names = list("*");
    // The three names are the file and the entries "." and "..". The file's 2009 time puts it
    // before both folders, which carry fresh times.
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "only.jpg");
    EXPECT_EQ(list("only.jpg"), std::vector<std::string>{"only.jpg"});
}

TEST_F(SortedFindTest, NothingToList) {
    fs::create_directories(root() / "in");
    WIN32_FIND_DATAA d;
    EXPECT_EQ(FindFirstSorted((root() / "in" / "*.jpg").c_str(), &d), INVALID_HANDLE_VALUE);
    EXPECT_EQ(FindFirstSorted(nullptr, &d), INVALID_HANDLE_VALUE);
    EXPECT_EQ(FindNextSorted(INVALID_HANDLE_VALUE, &d), -1);
}

}  // namespace
}  // namespace pressdeck
