/*
 * Checks the Windows-named INI calls and the qel helpers on exact file bytes. A test puts a file
 * in place, reads or writes through the calls, and compares the returned buffer or the whole file
 * afterwards. Reading is lenient and falls back to the default, while writing must preserve
 * comments, junk, spelling and line-end style. Writes replace the file through a temporary beside
 * it, which is why leftovers, inode numbers and concurrent writers are tested too.
 */
#include "qel/base/ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

#include "qel/base/handle.h"
#include "qel/base/station_root.h"
#include "qel/testsupport/temp_station_root.h"

using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

class Ini : public qel::test::StationRootTest {
  protected:
    void SetUp() override { file = (root() / "Pressdeck.ini").string(); }
    // Binary mode matters because the tests compare line ends byte by byte.
    void put(const std::string& content) const { std::ofstream(file, std::ios::binary) << content; }
    std::string content() const {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string file;
};

// Holds [Print] twice in different letter case, so that a lookup has to choose, along with quoted,
// half-quoted, empty and malformed lines.
const std::string kSample =
    "; station settings\r\n"
    "[Print]\r\n"
    "Folder = /data/in \r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Half=\"abc\r\n"
    "Inline=5 ; not a comment\r\n"
    "Count=12abc\r\n"
    "Neg=-3\r\n"
    "Plus= +42\r\n"
    "Empty=\r\n"
    "no equals sign\r\n"
    "\r\n"
    "[ Other ]\r\n"
    "Key=1\r\n"
    "[print]\r\n"
    "Folder=second";  // no line end at the end

TEST_F(Ini, ReadsValuesWithTheWindowsRules) {
    put(kSample);
    // Blanks around names and values are dropped, and a pair of quotes is removed but keeps the
    // blanks inside it. A lone quote stays. The default loses its trailing blanks, and a null
    // default counts as empty. A key that is there but empty gives "" and not the default, while a
    // line without "=" is no key at all.
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        std::string expected;
    } cases[] = {
        {"Print", "Folder", "", "/data/in"},
        {"PRINT", "folder", "", "/data/in"},  // names without regard to case; first section wins
        {"Print", "Quoted", "", "  spaced  "},
        {"Print", "Single", "", "x"},
        {"Print", "Half", "", "\"abc"},
        {"Print", "Inline", "", "5 ; not a comment"},
        {"Other", "key", "", "1"},
        {"Print", "Missing", "dflt  ", "dflt"},
        {"Print", "no equals sign", "d", "d"},
        {"NoSection", "Key", nullptr, ""},
        {"Print", "Empty", "d", ""},
        {"; station settings", "x", "d", "d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        // Filled beforehand, so a call that leaves the buffer untouched is noticed.
        char buffer[64] = "garbage";
        const DWORD n =
            GetPrivateProfileStringA(c.section, c.key, c.def, buffer, sizeof buffer, file.c_str());
        EXPECT_EQ(std::string(buffer), c.expected);
        // The returned count leaves out the closing NUL.
        EXPECT_EQ(n, c.expected.size());
    }
    // Numbers are read up to the first character that does not fit, so "12abc" gives 12, and -3
    // comes back wrapped into the unsigned result. Text without a number gives 0, not the default
    // 5; an empty value does give its default, 7.
    struct IntCase {
        const char* key;
        INT def;
        UINT expected;
    } ints[] = {
        {"Count", 0, 12}, {"Neg", 0, UINT(-3)}, {"Plus", 0, 42},
        {"Empty", 7, 7},  {"Missing", 9, 9},    {"Folder", 5, 0},
    };
    for (const auto& c : ints) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(GetPrivateProfileIntA("Print", c.key, c.def, file.c_str()), c.expected);
    }
}

TEST_F(Ini, ListsAndCutsFollowTheBufferRules) {
    put(kSample);
    char buffer[256];
    // A null section lists the section names, and a null key lists the keys of a section. Each
    // name ends in a NUL that is counted, and one more NUL that is not counted closes the list,
    // hence n + 1. Here n is 18: three names of five letters with their NULs.
    DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "d", buffer, sizeof buffer, file.c_str());
    EXPECT_EQ(std::string(buffer, n + 1), "Print\0Other\0print\0\0"s);
    n = GetPrivateProfileStringA("Other", nullptr, "d", buffer, sizeof buffer, file.c_str());
    EXPECT_EQ(std::string(buffer, n + 1), "Key\0\0"s);
    n = GetPrivateProfileStringA("None", nullptr, "d", buffer, sizeof buffer, file.c_str());
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(std::string(buffer, 2), "\0\0"s);

    // A list cut to size keeps its double NUL and returns size - 2.
    n = GetPrivateProfileStringA(nullptr, nullptr, "", buffer, 10, file.c_str());
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(std::string(buffer, 10), "Print\0Ot\0\0"s);
    // A single value is cut to size - 1.
    n = GetPrivateProfileStringA("Print", "Folder", "", buffer, 5, file.c_str());
    EXPECT_EQ(n, 4u);
    EXPECT_STREQ(buffer, "/dat");
    n = GetPrivateProfileStringA("Print", "Missing", "long default", buffer, 3, file.c_str());
    EXPECT_EQ(n, 2u);
    EXPECT_STREQ(buffer, "lo");
    // Without room for even a NUL, the call returns 0.
    EXPECT_EQ(GetPrivateProfileStringA("Print", "Folder", "", nullptr, 10, file.c_str()), 0u);
    EXPECT_EQ(GetPrivateProfileStringA("Print", "Folder", "", buffer, 0, file.c_str()), 0u);

    // Lines come back as "key=value" with the blanks around "=" removed, but the quotes stay,
    // unlike in a single-value read. The first matching section is the one returned.
    n = GetPrivateProfileSectionA("print", buffer, sizeof buffer, file.c_str());
    const std::string section(buffer, n);
    EXPECT_EQ(section.substr(0, 30), "Folder=/data/in\0Quoted=\"  spac"s);
    EXPECT_EQ(section.back(), '\0');
    EXPECT_NE(section.find("Empty=\0"s), std::string::npos);
    EXPECT_NE(section.find("\0no equals sign\0"s), std::string::npos) << "lines without = too";
    EXPECT_EQ(section.find("station settings"), std::string::npos) << "comments left out";
    n = GetPrivateProfileSectionA("Print", buffer, 12, file.c_str());
    // A buffer of 12 holds 10 characters and the double NUL, the same cut as for lists.
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(std::string(buffer, 12), "Folder=/da\0\0"s);

    SetLastError(0);
    EXPECT_EQ(GetPrivateProfileSectionA(nullptr, buffer, sizeof buffer, file.c_str()), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(std::string(buffer, 2), "\0\0"s);
}

TEST_F(Ini, EveryKindOfLineEndIsReadAndKept) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;  // once [B] n=9 is written
    };
    // The first line end found is used for the whole file when it is written. In the mixed case it
    // is CR, and LF followed by CR counts as two line ends, so an empty line appears after [B]. A
    // last line without an end gets one before the new key is added.
    const Case cases[] = {
        {"CR only", "[A]\rx=1\ry=2\r[B]\rm=3", "[A]\rx=1\ry=2\r[B]\rm=3\rn=9\r"},
        {"CR LF", "[A]\r\nx=1\r\ny=2\r\n[B]\r\nm=3\r\n",
         "[A]\r\nx=1\r\ny=2\r\n[B]\r\nm=3\r\nn=9\r\n"},
        {"mixed, the first one sets the style", "[A]\rx=1\ny=2\r\n[B]\n\rm=3\n",
         "[A]\rx=1\ry=2\r[B]\r\rm=3\rn=9\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.before);
        // These reads run before the write, while the file still has its original line ends.
        EXPECT_EQ(GetPrivateProfileIntA("A", "x", 0, file.c_str()), 1u);
        EXPECT_EQ(GetPrivateProfileIntA("A", "y", 0, file.c_str()), 2u);
        EXPECT_EQ(GetPrivateProfileIntA("B", "m", 0, file.c_str()), 3u);
        EXPECT_EQ(qel::readIniSections(file), (std::vector<std::string>{"A", "B"}));
        ASSERT_TRUE(WritePrivateProfileStringA("B", "n", "9", file.c_str()));
        EXPECT_EQ(content(), c.after);
    }
}

TEST_F(Ini, ASectionReadAndWrittenBackIsUnchanged) {
    put("[A]\nx=1\nbare line\n; note\n[B]\nk=v\n");
    char buffer[64];
    const DWORD n = GetPrivateProfileSectionA("A", buffer, sizeof buffer, file.c_str());
    EXPECT_EQ(std::string(buffer, n + 1), "x=1\0bare line\0\0"s);
    // The buffer goes back just as it was read, since its double NUL is the form the write call
    // takes. The comment was not in it, yet it survives in the file and stands before the entries
    // afterwards.
    ASSERT_TRUE(WritePrivateProfileSectionA("A", buffer, file.c_str()));
    EXPECT_EQ(content(), "[A]\n; note\nx=1\nbare line\n[B]\nk=v\n");
}

TEST_F(Ini, TheNextWriteRemovesWhatAKilledWriterLeft) {
    put("[A]\r\nx=1\r\n");
    // This must be the very name the writer uses for its temporary, or the check that the leftover
    // is gone would fail.
    const fs::path left = root() / ".Pressdeck.ini.qel-tmp";
    std::ofstream(left, std::ios::binary) << "[A]\r\nx=ha";  // cut off before its rename
    EXPECT_EQ(GetPrivateProfileIntA("A", "x", 0, file.c_str()), 1u) << "readers never see it";
    ASSERT_TRUE(WritePrivateProfileStringA("A", "y", "2", file.c_str()));
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(content(), "[A]\r\nx=1\r\ny=2\r\n");
    // A leftover that is a link elsewhere is removed, not followed.
    const fs::path elsewhere = root() / "elsewhere";
    std::ofstream(elsewhere) << "keep";
    fs::create_symlink(elsewhere, left);
    ASSERT_TRUE(WritePrivateProfileStringA("A", "y", "3", file.c_str()));
    // Looks at the link itself; fs::exists on the path alone would follow it to its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(left)));
    std::ifstream in(elsewhere);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              "keep");
}

TEST_F(Ini, MissingFilesJunkAndBadArgumentsNeverFail) {
    char buffer[32];
    const std::string missing = (root() / "none.ini").string();
    SetLastError(0);
    // The default is delivered and counted as usual, and the missing file shows only in the last
    // error.
    EXPECT_EQ(GetPrivateProfileStringA("A", "b", "def", buffer, sizeof buffer, missing.c_str()),
              3u);
    EXPECT_STREQ(buffer, "def");
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetPrivateProfileIntA("A", "b", 17, missing.c_str()), 17u);
    // A null file name and a folder in place of the file are treated like a missing file.
    EXPECT_EQ(GetPrivateProfileStringA("A", "b", "def", buffer, sizeof buffer, nullptr), 3u);
    EXPECT_EQ(GetPrivateProfileStringA("A", "b", "def", buffer, sizeof buffer, root().c_str()), 3u);

    // Binary junk, NUL bytes, a lone CR, an unterminated header, a huge line: values still read.
    put("\x01\xFF\xFE\n[\0junk\r\n[A\nx=\x80\x81\n\r\n"s + std::string(100000, 'z') +
        "\n[B]\nk=v\0tail"s);
    // The value ends at the NUL, so "tail" is not part of it and the count is 1.
    EXPECT_EQ(GetPrivateProfileStringA("B", "k", "", buffer, sizeof buffer, file.c_str()), 1u);
    EXPECT_STREQ(buffer, "v");
    // The header "[A" has no closing bracket and still opens section A, and the two bytes above
    // 0x7F come back as they are.
    EXPECT_EQ(GetPrivateProfileStringA("A", "x", "", buffer, sizeof buffer, file.c_str()), 2u);
    EXPECT_TRUE(WritePrivateProfileStringA("B", "n", "1", file.c_str()));
    EXPECT_EQ(GetPrivateProfileIntA("B", "n", 0, file.c_str()), 1u);
    EXPECT_EQ(content().substr(0, 3), "\x01\xFF\xFE");  // the junk stays as it was
}

// One write and the exact file expected after it. A null value deletes the key, and a null key
// deletes the section.
struct WriteCase {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
    const char* section;
    const char* key;
    const char* value;
    std::string after;
};

TEST_F(Ini, WritesChangeOnlyWhatTheyMust) {
    // "X = 1 ; old" becomes "X=3": the file's spelling of the key stays, but the text after ";"
    // belonged to the value and goes with it. A new key goes right after the last entry, ahead of
    // the blank line. Deleting [B] takes everything up to the next header, while "; about B"
    // stands above the header, counts as part of [A] and stays. Deleting what is not there
    // succeeds and does not even add a missing line end.
    const WriteCase cases[] = {
        {"creates file and section", std::nullopt, "Print", "Folder", "/x",
         "[Print]\r\nFolder=/x\r\n"},
        {"empty file", "", "A", "x", "1", "[A]\r\nx=1\r\n"},
        {"replaces in place, keeps spelling and comments", "; c\n[A]\nX = 1 ; old\ny=2\n", "a", "x",
         "3", "; c\n[A]\nX=3\ny=2\n"},
        {"new key after the last entry", "[A]\nx=1\n\n[B]\ny=2\n", "A", "z", "9",
         "[A]\nx=1\nz=9\n\n[B]\ny=2\n"},
        {"new section at the end, line end added", "[A]\nx=1", "B", "y", "2",
         "[A]\nx=1\n[B]\ny=2\n"},
        {"after comment-only file", "; only\n", "A", "x", "1", "; only\n[A]\nx=1\n"},
        {"value with spaces", "[A]\r\n", "A", "x", " a b ", "[A]\r\nx= a b \r\n"},
        {"delete key", "[A]\r\nx=1\r\ny=2\r\n", "A", "x", nullptr, "[A]\r\ny=2\r\n"},
        {"delete missing key", "[A]\nx=1", "A", "q", nullptr, "[A]\nx=1"},
        {"delete section", "[A]\nx=1\n; about B\n[B]\ny=2\n\n[C]\nz=3\n", "b", nullptr, nullptr,
         "[A]\nx=1\n; about B\n[C]\nz=3\n"},
        {"delete missing section", "[A]\nx=1\n", "Q", nullptr, nullptr, "[A]\nx=1\n"},
        {"byte-order mark kept", "\xEF\xBB\xBF[A]\nx=1\n", "A", "x", "2", "\xEF\xBB\xBF[A]\nx=2\n"},
        {"junk lines kept", "[A]\n\x01\x02j\0nk\nx=1\n"s, "A", "x", "2",
         "[A]\n\x01\x02j\0nk\nx=2\n"s},
        {"line end style from the first line", "[A]\r\nx=1\n", "A", "y", "2",
         "[A]\r\nx=1\r\ny=2\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows must not inherit a file, and the first needs none to exist.
        fs::remove(file);
        if (c.before) put(*c.before);
        EXPECT_TRUE(WritePrivateProfileStringA(c.section, c.key, c.value, file.c_str()));
        EXPECT_EQ(content(), c.after);
    }
    for (auto& e : fs::directory_iterator(root()))
        EXPECT_EQ(e.path().filename(), "Pressdeck.ini") << "temporary left behind";
}

// A status file rewritten key by key on every change is only replaced where a value changed.
TEST_F(Ini, WritingTheSameValueAgainLeavesTheFileAlone) {
    // A write renames a new file over the old one, so the inode number changes exactly when the
    // file was replaced.
    auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0);
        return st.st_ino;
    };
    put("[A]\r\nx=1\r\n");
    const auto before = inode();
    EXPECT_TRUE(WritePrivateProfileStringA("a", "x", "1", file.c_str()));
    EXPECT_EQ(inode(), before);
    EXPECT_EQ(content(), "[A]\r\nx=1\r\n");
    EXPECT_TRUE(WritePrivateProfileStringA("A", "x", "2", file.c_str()));
    // The old file still exists while its successor is created, so the two cannot share an inode
    // number.
    EXPECT_NE(inode(), before);
    EXPECT_EQ(content(), "[A]\r\nx=2\r\n");
    // The same value in another spelling of the line is written in the writer's form.
    put("[A]\nx = 2\n");
    EXPECT_TRUE(WritePrivateProfileStringA("A", "x", "2", file.c_str()));
    EXPECT_EQ(content(), "[A]\nx=2\n");
}

TEST_F(Ini, FileNamesResolveLikeWindows) {
    // A bare name lives in the Windows folder.
    ASSERT_TRUE(WritePrivateProfileStringA("S", "k", "v", "station.ini"));
    EXPECT_TRUE(fs::exists(qel::windowsDir() / "station.ini"));
    // The default comes back because the key is absent; the next read finds the stored value under
    // yet another spelling of the file name.
    EXPECT_EQ(GetPrivateProfileIntA("S", "missing", 3, "STATION.INI"), 3u);
    char buffer[8];
    EXPECT_EQ(GetPrivateProfileStringA("s", "K", "", buffer, sizeof buffer, "Station.Ini"), 1u);

    // Another letter case of an existing file is that file, for reading and writing.
    std::ofstream(root() / "CCORRECT.INI") << "[Color]\nGamma=22\n";
    const std::string lower = (root() / "ccorrect.ini").string();
    EXPECT_EQ(GetPrivateProfileIntA("color", "gamma", 0, lower.c_str()), 22u);
    EXPECT_TRUE(WritePrivateProfileStringA("Color", "Gamma", "18", lower.c_str()));
    // The write must land in CCORRECT.INI; a second file in small letters would split the settings
    // between two files.
    EXPECT_FALSE(fs::exists(lower));
    EXPECT_EQ(qel::readIniString(root() / "CCORRECT.INI", "Color", "Gamma"), "18");
}

TEST_F(Ini, WriteFailuresLeaveFilesAlone) {
    put("[A]\nx=1\n");
    ::chmod(file.c_str(), 0444);
    // A rename needs write permission only on the folder, so replacing the file could succeed
    // despite its mode. The refusal therefore has to come from the writer.
    EXPECT_FALSE(WritePrivateProfileStringA("A", "x", "2", file.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(content(), "[A]\nx=1\n");
    ::chmod(file.c_str(), 0644);

    const std::string nowhere = (root() / "nodir" / "x.ini").string();
    EXPECT_FALSE(WritePrivateProfileStringA("A", "x", "2", nowhere.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(WritePrivateProfileStringA(nullptr, "x", "2", file.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(WritePrivateProfileStringA("A", "x", "2", nullptr));
    EXPECT_FALSE(WritePrivateProfileStringA("A", "x", "2", root().c_str()));           // a folder
    // Section, key and value all null ask for a flush and succeed, whereas a null section with a
    // key, as above, is an error.
    EXPECT_TRUE(WritePrivateProfileStringA(nullptr, nullptr, nullptr, file.c_str()));  // flush
}

TEST_F(Ini, SectionsAreReplacedWhole) {
    put("[A]\nold=1\n; note\nold2=2\n[B]\nk=v\n");
    // The literal ends in one NUL and c_str() adds another, which makes the double NUL that closes
    // the list. The s suffix is needed so that the string does not end at the first NUL.
    ASSERT_TRUE(WritePrivateProfileSectionA("a", "n1=1\0n2=2\0"s.c_str(), file.c_str()));
    EXPECT_EQ(content(), "[A]\n; note\nn1=1\nn2=2\n[B]\nk=v\n");
    // A section that does not exist yet is added at the end, while null entries, as further down,
    // remove the section with its header.
    ASSERT_TRUE(WritePrivateProfileSectionA("C", "c=3\0"s.c_str(), file.c_str()));
    EXPECT_EQ(qel::readIniSections(file), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(qel::readIniKeys(file, "A"), (std::vector<std::string>{"n1", "n2"}));
    ASSERT_TRUE(WritePrivateProfileSectionA("A", nullptr, file.c_str()));
    EXPECT_EQ(content(), "[B]\nk=v\n[C]\nc=3\n");
    // An empty optional deletes the key, as a null value does in the Windows-named call.
    EXPECT_TRUE(qel::writeIniString(file, "B", "k", std::nullopt));
    EXPECT_EQ(qel::readIniString(file, "B", "k"), std::nullopt);
}

TEST_F(Ini, ConcurrentWritersLoseNothing) {
    constexpr int kKeys = 40;
    // Each write reads the file, changes one key and replaces the whole. If two writers
    // overlapped, the later rename would drop the other's key, so the 40 keys in each section show
    // that the writes take turns. The return values are not checked; a lost write shows in the
    // count.
    auto writer = [&](const char* section) {
        for (int i = 0; i < kKeys; ++i)
            WritePrivateProfileStringA(section, ("k" + std::to_string(i)).c_str(),
                                       std::to_string(i).c_str(), file.c_str());
    };
    std::thread a(writer, "A"), b(writer, "B");
    a.join();
    b.join();
    for (const char* section : {"A", "B"})
        EXPECT_EQ(qel::readIniKeys(file, section).size(), size_t(kKeys)) << section;
}

}  // namespace
