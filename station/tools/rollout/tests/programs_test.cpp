// Starting programs, desktop entries, the running-program check and the further installer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "qel/base/errors.h"
#include "qel/base/process.h"
#include "qel/clock/clock.h"
#include "qel/sync/sync.h"
#include "qel/testsupport/temp_station_root.h"
#include "qel/ui/message_box.h"
#include "rollout/Rollout.h"
#include "rollout/RolloutCore.h"

namespace {

namespace fs = std::filesystem;
const std::string kHelper = ROLLOUT_HELPER;

// A file that is missing gives empty text, so a comparison fails rather than the read.
std::string lines(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Puts the helper's path before the arguments, waits until the helper ends and gives its exit
// code.
int runHelper(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kHelper};
    argv.insert(argv.end(), args.begin(), args.end());
    HANDLE p = qel::spawnProcess(argv);
    WaitForSingleObject(p, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(p, &code);
    CloseHandle(p);
    return static_cast<int>(code);
}

// The helper asks from its own process and closes its handle again, so the check leaves no mutex
// behind.
bool mutexExistsElsewhere(const char* name) {
    return runHelper({"--exists", name}) == 1;
}

TEST(CommandLineTest, SplitsByTheWindowsQuotingRules) {
    struct Case {
        const char* name;
        const char* line;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"plain", "prog a b", {"prog", "a", "b"}},
        {"blanks and tabs", "  prog \t a  ", {"prog", "a"}},
        {"quoted program keeps its blanks and backslashes",
         "\"C:\\My Dir\\p.exe\" x",
         {"C:\\My Dir\\p.exe", "x"}},
        {"quoted argument", "p \"a b\" c", {"p", "a b", "c"}},
        {"escaped quote", "p a\\\"b", {"p", "a\"b"}},
        {"even backslashes before a quote", "p \"a\\\\\" b", {"p", "a\\", "b"}},
        {"odd backslashes before a quote", "p a\\\\\\\"b", {"p", "a\\\"b"}},
        {"backslashes without a quote", "p a\\\\b", {"p", "a\\\\b"}},
        {"doubled quote inside quotes", "p \"a\"\"b\"", {"p", "a\"b"}},
        {"empty quoted argument", "p \"\" x", {"p", "", "x"}},
        {"unclosed quote runs to the end", "p \"a b", {"p", "a b"}},
        {"empty line", "   ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rollout::splitCommandLine(c.line), c.args);
    }
}

TEST(DesktopEntryTest, GivesTheExecProgramAsWritten) {
    struct Case {
        const char* name;
        const char* text;
        const char* program;
    };
    // Only an Exec line inside the [Desktop Entry] group counts, and only its program part is
    // given, without the quotes or the arguments; the other rows must give empty text.
    const Case cases[] = {
        {"entry", "[Desktop Entry]\nType=Application\nExec=qel-pressdeck --x %f\n",
         "qel-pressdeck"},
        {"comments first, CR LF", "# made\r\n\r\n[Desktop Entry]\r\nExec = /opt/a/b\r\n",
         "/opt/a/b"},
        {"quoted program", "[Desktop Entry]\nExec=\"/opt/My App/run\" -a\n", "/opt/My App/run"},
        {"escape inside quotes", "[Desktop Entry]\nExec=\"/a\\\"b\"\n", "/a\"b"},
        {"Exec of another group", "[Desktop Entry]\nName=x\n[Desktop Action New]\nExec=y\n", ""},
        {"no entry group", "[Other]\nExec=/bin/x\n", ""},
        {"not an entry", "MZ\x90\x00 binary", ""},
        {"TryExec is not Exec", "[Desktop Entry]\nTryExec=/bin/t\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rollout::desktopEntryProgram(c.text), c.program);
    }
}

class ProgramsTest : public qel::test::StationRootTest {
  protected:
    // LC_ALL outranks the other locale variables, and the 1 replaces a value already set, so the
    // tests do not depend on the caller's locale.
    void SetUp() override { setenv("LC_ALL", "C", 1); }
    // A copy of the helper at path (it then records how it was started in path + ".ran").
    void installProgram(const fs::path& path) {
        // copy_file does not create folders, so they are made first.
        fs::create_directories(path.parent_path());
        fs::copy_file(kHelper, path, fs::copy_options::overwrite_existing);
    }
};

TEST_F(ProgramsTest, ShortcutInfoFillsTheBufferOrLeavesItEmpty) {
    std::ofstream(root() / "a.desktop") << "[Desktop Entry]\nExec=/opt/qel/bin/tool\n";
    std::ofstream(root() / "a.txt") << "hello";
    char buffer[260] = "junk";
    EXPECT_EQ(ComDLL_GetShortCutInfo((root() / "a.desktop").c_str(), buffer), 0);
    EXPECT_STREQ(buffer, "/opt/qel/bin/tool");
    EXPECT_EQ(ComDLL_GetShortCutInfo((root() / "a.txt").c_str(), buffer), 0);
    EXPECT_STREQ(buffer, "");
    // The buffer is empty by now; filling it again makes the next check prove that a missing file
    // clears it.
    std::strcpy(buffer, "junk");
    EXPECT_EQ(ComDLL_GetShortCutInfo((root() / "none").c_str(), buffer), 0);
    EXPECT_STREQ(buffer, "");
}

TEST_F(ProgramsTest, BootProgramWaitReturnsAfterTheProgramEnded) {
    const fs::path record = root() / "rec.txt";
    const std::string line = "\"" + kHelper + "\" --record \"" + record.string() + "\" a \"b c\"";
    EXPECT_EQ(ComDll_BootProgramWait(line.c_str(), nullptr), 0);
    // Read right after the call with no waiting: the file is sure to be complete only if the call
    // waited for the helper. The helper lists its arguments from the program name on, and "b c"
    // stays one.
    EXPECT_EQ(lines(record), kHelper + "\n--record\n" + record.string() + "\na\nb c\n");
    EXPECT_EQ(ComDll_BootProgramWait((root() / "no-such-program").c_str(), nullptr), -1);
    EXPECT_EQ(ComDll_BootProgramWait("", nullptr), -1);
}

TEST_F(ProgramsTest, InstallOutAppGoesUpLevelFoldersAndRunsThePath) {
    struct Case {
        const char* name;
        const char* folder;  // below the root
        const char* ini;
        const char* program;  // below the root
    };
    // First row: from A/B/C/ Level=2 goes up two folders to A, and Path adds Tools/Setup.exe, its
    // backslash turned into a slash. A doubled backslash counts as one.
    const Case cases[] = {
        {"single separators", "A/B/C/", "[App]\r\nLevel=2\r\nPath=Tools\\Setup.exe\r\n",
         "A/Tools/Setup.exe"},
        {"doubled separators", "D/B/C/", "[App]\nLevel=2\nPath=Tools\\\\Setup.exe\n",
         "D/Tools/Setup.exe"},
        {"a path with a blank", "My Apps/B/", "[App]\nLevel=1\nPath=Set up\\run me\n",
         "My Apps/Set up/run me"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = root() / c.folder;
        fs::create_directories(folder);
        std::ofstream(folder / "OutApp.ini") << c.ini;
        const std::string given = root().string() + "/" + c.folder;
        EXPECT_EQ(rollout::outAppProgram(given), (root() / c.program).string());
        // The copy gets no switches, so it takes the helper's last branch and writes its arguments
        // to a .ran file beside itself.
        installProgram(root() / c.program);
        ComDLL_InstallOutApp(given.c_str());
        // One line means one argument: the blanks in "Set up/run me" must not split the path.
        EXPECT_EQ(lines((root() / c.program).string() + ".ran"),
                  (root() / c.program).string() + "\n");
    }
    // Without the file: the folder itself, which cannot be started.
    EXPECT_EQ(rollout::outAppProgram(root().string() + "/E/"), root().string() + "/E/");
}

TEST_F(ProgramsTest, CheckIsRunNamesTheFirstRunningProgram) {
    struct Case {
        const char* name;
        const char* held;
        const char* program;
    };
    const Case cases[] = {
        {"printer-ID program", "PM_MUTEX_QELID_KRV", "The QEL printer ID setup"},
        {"settings program", "PM_MUTEX_CONFIG_KRV", "The QEL print condition setup"},
        {"print manager", "PM_MUTEX_PMMANAGER_KRV", "The QEL print manager"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE holder = qel::spawnProcess({kHelper, "--hold", c.held});
        ASSERT_NE(holder, nullptr);
        // The holder starts on its own time, so poll until its mutex is seen: at most 3000 rounds
        // with a 5 ms sleep, 15 seconds of sleeping.
        for (int i = 0; i < 3000 && !mutexExistsElsewhere(c.held); ++i) Sleep(5);
        qel::ui::MessageBoxAnswers answers;
        // Queued before the call, so that the message box is answered without a user.
        answers.push(IDOK);
        EXPECT_EQ(ComDLL_CheckIsRun(), 1);
        ASSERT_EQ(answers.shown().size(), 1u);
        EXPECT_EQ(answers.shown()[0].text,
                  std::string(c.program) +
                      " is running.\nPlease close all program running on the Computer.\nSetup "
                      "is canceld.\n");
        EXPECT_EQ(answers.shown()[0].caption, "RA-ZI");
        // The mutexes it made while testing the programs before are given back.
        if (std::string(c.held) != "PM_MUTEX_QELID_KRV") {
            // In the first case the holder itself has this mutex, so it would be found there.
            EXPECT_FALSE(mutexExistsElsewhere("PM_MUTEX_QELID_KRV"));
        }
        // The holder never ends by itself. Waiting after the kill makes sure its mutex is gone
        // before the next case, which could otherwise name this program.
        TerminateProcess(holder, 0);
        WaitForSingleObject(holder, INFINITE);
        CloseHandle(holder);
    }

    // Nothing runs: no message, and the three stay held by this process.
    qel::ui::MessageBoxAnswers answers;
    // Has to come after the cases: the three mutexes stay with this process from here on, which
    // would break the check above that the printer-ID mutex is free.
    EXPECT_EQ(ComDLL_CheckIsRun(), 0);
    EXPECT_TRUE(answers.shown().empty());
    for (const char* name : {"PM_MUTEX_QELID_KRV", "PM_MUTEX_CONFIG_KRV", "PM_MUTEX_PMMANAGER_KRV"})
        EXPECT_TRUE(mutexExistsElsewhere(name)) << name;
}

}  // namespace
