/*
 * Checks where the station's folders lie, how they follow the environment, and how Windows paths
 * map below the root. The fixture supplies a temporary root, so folders are created there and not
 * in the installed location. Folder functions look the root up at each call and create what is
 * missing, while path mapping only computes a name. The runtime folder rule is tested as a plain
 * function of root and variable.
 */
#include "qel/base/station_root.h"

#include <gtest/gtest.h>

#include "qel/testsupport/temp_station_root.h"

namespace fs = std::filesystem;

namespace {

class StationRoot : public qel::test::StationRootTest {};

TEST_F(StationRoot, FoldersAreUnderTheRootAndCreatedOnDemand) {
    struct Case {
        const char* name;
        // A plain function pointer; the lambda without captures converts to it and supplies the
        // argument that programDir needs.
        fs::path (*get)();
        fs::path relative;
    } cases[] = {
        {"root", qel::stationRoot, ""},
        {"windows", qel::windowsDir, "windows"},
        {"system", qel::systemDir, "windows/system32"},
        {"run", qel::runDir, "run"},
        {"program", [] { return qel::programDir("Pressdeck"); }, "Pressdeck"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Joining an empty path would add a trailing slash and no longer compare equal to the
        // root.
        const fs::path expected = c.relative.empty() ? root() : root() / c.relative;
        // The folder must be absent before the call, so the order of the rows matters:
        // "windows/system32" before "windows" would already have created the parent. The root
        // itself exists from the start.
        if (!c.relative.empty()) {
            EXPECT_FALSE(fs::exists(expected));
        }
        EXPECT_EQ(c.get(), expected);
        EXPECT_TRUE(fs::is_directory(expected));
    }
}

TEST_F(StationRoot, FollowsTheEnvironmentOnEveryCallAndRecreatesRemovedFolders) {
    const fs::path first = qel::runDir();
    fs::remove(first);
    EXPECT_EQ(qel::runDir(), first);
    EXPECT_TRUE(fs::is_directory(first));
    {
        // A second root takes over until the end of this block; the check after it shows that the
        // first one is back in force.
        qel::test::TempStationRoot other;
        EXPECT_EQ(qel::runDir(), other.path() / "run");
    }
    EXPECT_EQ(qel::runDir(), first);
}

// A non-empty variable decides alone. Otherwise the installed root maps to /run/qel-station, with
// or without a trailing slash, and any other root gets its own "run" folder.
TEST(RuntimeFolder, IsNamedByItsVariableElseFollowsTheRoot) {
    struct Case {
        const char* name;
        fs::path root;
        const char* variable;
        fs::path expected;
    } cases[] = {
        {"installed station", "/var/lib/qel-station", nullptr, "/run/qel-station"},
        {"installed station, trailing slash", "/var/lib/qel-station/", nullptr, "/run/qel-station"},
        {"any other root keeps its own", "/tmp/t1", nullptr, "/tmp/t1/run"},
        {"empty variable is unset", "/tmp/t1", "", "/tmp/t1/run"},
        {"the variable wins", "/var/lib/qel-station", "/run/other", "/run/other"},
        {"the variable wins for any root", "/tmp/t1", "/tmp/t1-run", "/tmp/t1-run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qel::runtimeFolderFor(c.root, c.variable), c.expected);
    }
}

TEST_F(StationRoot, WindowsNamedFolderCallsFollowTheBufferRules) {
    const std::string windows = (root() / "windows").string();
    char buffer[512];
    EXPECT_EQ(GetWindowsDirectoryA(buffer, sizeof buffer), windows.size());
    EXPECT_EQ(buffer, windows);
    // The 9 is the length of "/system32".
    EXPECT_EQ(GetSystemDirectoryA(buffer, sizeof buffer), windows.size() + 9);
    EXPECT_EQ(std::string(buffer), windows + "/system32");
    char small[4] = "abc";
    // On success the result leaves out the NUL, but when the buffer is too small it is the size to
    // allocate, with the NUL. A null buffer of size 0 asks for that same number.
    EXPECT_EQ(GetWindowsDirectoryA(small, sizeof small), windows.size() + 1);  // size needed
    EXPECT_STREQ(small, "abc");                                                // untouched
    EXPECT_EQ(GetWindowsDirectoryA(nullptr, 0), windows.size() + 1);
}

TEST(StationRootDefault, IsTheSystemDataFolder) {
    // Only the constant: calling stationRoot() without a root would create the real folder.
    EXPECT_STREQ(qel::kDefaultStationRoot, "/var/lib/qel-station");
}

}  // namespace

// Drive C is the root itself; any other drive letter becomes a folder of that name in upper case,
// so "d:/data\Setup" gives "D:/data/Setup" below the root. Without a drive letter only the
// backslashes change: "1:\x" becomes "1:/x" and stays outside the root.
TEST_F(StationRoot, DesignPathsMapToOneNativeForm) {
    struct Case {
        const char* design;
        bool underRoot;  // expected is relative to the root
        const char* expected;
    } cases[] = {
        {"C:\\Log", true, "Log"},
        {"c:\\Station\\KRVSDKLog_", true, "Station/KRVSDKLog_"},
        {"C:\\", true, ""},
        {"C:", true, ""},
        {"C:Log", true, "Log"},
        {"C:\\\\doubled\\", true, "doubled/"},
        {"D:\\WLPDlog", true, "D:/WLPDlog"},
        {"d:/data\\Setup", true, "D:/data/Setup"},
        {"E:\\", true, "E:"},
        {"/var/log/x", false, "/var/log/x"},
        {"Log\\a.txt", false, "Log/a.txt"},
        {"\\\\server\\share", false, "//server/share"},
        {"1:\\x", false, "1:/x"},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.design);
        // An empty expectation below the root means the root itself, again without a trailing
        // slash.
        const fs::path expected =
            c.underRoot ? (*c.expected ? root() / c.expected : root()) : fs::path(c.expected);
        EXPECT_EQ(qel::nativePath(c.design), expected);
        EXPECT_EQ(qel::nativePath(std::string(c.design)), expected);
    }
    EXPECT_EQ(qel::nativePath(static_cast<const char*>(nullptr)), fs::path());
    EXPECT_FALSE(fs::exists(root() / "D:")) << "nothing is created";
}
