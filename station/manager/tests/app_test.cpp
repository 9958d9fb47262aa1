/*
 * Runs start-up and exit of the print manager against a temporary station root and checks return
 * codes, messages, registry values and files. Most tests call AppTest::start, which runs a CPMApp
 * with recording callbacks and an idle front end and leaves the outcome in the fixture's members.
 * SetUp writes a valid configuration first, so a test needs to change only what it is about. Named
 * mutexes are recursive per thread, so tests that hold one run the start on another thread. The
 * last two tests launch the built program instead of using CPMApp directly.
 */
#include "pressdeck/app.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "pressdeck/component_probe.h"
#include "pressdeck/names.h"
#include "pressdeck/strings.h"
#include "qel/base/process.h"
#include "qel/com/com.h"
#include "qel/com/testsupport.h"
#include "qel/sync/named_object_file.h"
#include "qel/sync/sync.h"
#include "test_registry.h"

namespace pressdeck {
namespace {

namespace fs = std::filesystem;

// Opening a named mutex fails when no such object exists, so a handle is proof enough. It is
// closed at once, so that the probe does not itself keep the object alive.
bool IsNamedMutexPresentForTest() {
    HANDLE h = OpenMutex(SYNCHRONIZE, FALSE, names::kInstanceMutex);
    if (!h) return false;
    CloseHandle(h);
    return true;
}
using test::removeValue;
using test::setNumber;
using test::setText;

// Each start() appends to messages and registrations but overwrites lastMessage and ranFrontEnd. A
// test that starts more than once has to clear the lists in between if it counts their entries.
class AppTest : public qel::test::StationRootTest {
  protected:
    void SetUp() override {
        // The expected texts are English. Without this the locale of the machine running the tests
        // would choose the language, which is shared by the whole process.
        SetUiLanguage(UiLanguage::English);
        test::writeValidConfiguration(printFolder());
    }
    fs::path printFolder() const { return root() / "print1"; }
    fs::path programFolder() const { return root() / "Pressdeck"; }

    // Runs start-up and exit with a front end that does nothing; the messages are recorded.
    int start() {
        CPMApp app;
        app.SetMessageSink(
            [this](const std::string&, const std::string& text) { messages.push_back(text); });
        // Keeps the last argument of each registration command and does not execute it. The
        // components therefore stay unregistered, and a test sees what would have been run.
        app.SetRegistrationRunner(
            [this](const std::vector<std::string>& argv) { registrations.push_back(argv.back()); });
        struct Idle : CPMFrontEnd {
            bool ran = false;
            void Run(CPMApp&) override { ran = true; }
        } idle;
        const int rc = app.Run({}, &idle);
        // Copied into the fixture because app and idle end with this function.
        lastMessage = app.lastMessageId();
        ranFrontEnd = idle.ran;
        return rc;
    }

    std::vector<std::string> messages;
    std::vector<std::string> registrations;
    unsigned lastMessage = 0;
    bool ranFrontEnd = false;
};

TEST_F(AppTest, FreshStationGetsItsDefaultsAndRuns) {
    EXPECT_EQ(start(), 0);
    EXPECT_TRUE(ranFrontEnd);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(ReadRegNumber("SpoolInfo", "FolderCheckTime"), 3000u);
    EXPECT_EQ(ReadRegNumber("SpoolInfo", "SpoolCheckTime"), 1000u);
    EXPECT_EQ(ReadRegNumber("SpoolInfo", "HistoryLife"), 10u);
    EXPECT_EQ(ReadRegNumber("SpoolInfo", "HistoryLifeCheck"), 60u);
    EXPECT_EQ(ReadRegNumber("", "PopupOnError"), 1u);
    EXPECT_EQ(ReadRegNumber("LogInfo", "LifeTimeDate"), 31u);
    EXPECT_TRUE(RegValueExists("SpoolInfo\\SpoolInfo1", "EnableResize"));
    EXPECT_TRUE(RegValueExists("SpoolInfo\\SpoolInfo1", "PrinterPrintMode"));
    // The value a completed run leaves behind. Other tests set it to 0 beforehand and use it to
    // tell whether the exit steps ran.
    EXPECT_EQ(ReadRegNumber("SpoolInfo", "QueueStatus"), 4u);
    EXPECT_TRUE(fs::is_directory(programFolder() / "Info"));
    EXPECT_TRUE(fs::is_directory(programFolder() / "Log"));
    // The named object disappears with its last handle, so this shows that the run closed its own.
    EXPECT_FALSE(IsNamedMutexPresentForTest());
}

// 5000 and 0 differ from the defaults 3000 and 1 that a fresh station gets, so overwriting them
// would show. The 0 also proves that a stored zero is not mistaken for a missing value.
TEST_F(AppTest, ExistingValuesAreKept) {
    setNumber("SpoolInfo", "FolderCheckTime", 5000);
    setNumber("", "PopupOnError", 0);
    EXPECT_EQ(start(), 0);
    EXPECT_EQ(ReadRegNumber("SpoolInfo", "FolderCheckTime"), 5000u);
    EXPECT_EQ(ReadRegNumber("", "PopupOnError"), 0u);
}

// Breaks one thing per case in an otherwise valid configuration, and expects the start to stop
// with exactly one message, before the front end runs.
TEST_F(AppTest, EachBrokenValueShowsItsMessage) {
    const std::string f3 = "SpoolInfo\\SpoolInfo3";
    struct Case {
        const char* name;
        // Receives the root of the current case. Only the first case needs it, to build a path on
        // disk; the others change the registry alone.
        std::function<void(const fs::path&)> breakIt;
        unsigned message;
        // An empty string is found in any text, so cases with "" are checked by message number and
        // suffix only.
        const char* text;  // a part of the shown text
    } cases[] = {
        {"folder 3 not on disk",
         [f3](const fs::path& root) {
             // Enables folder 3 and points it to a path that does not exist, while folder 1 stays
             // valid. The expected "Print Folder 3." shows that the number is filled into the
             // text.
             setNumber(f3, "CheckEnable", 1);
             setText(f3, "Folder", (root / "gone").string());
         },
         102, "Print Folder 3."},
        {"folder missing", [](const fs::path&) { removeValue("SpoolInfo\\SpoolInfo1", "Folder"); },
         103, "Print Folder 1 is not set"},
        {"folder empty", [](const fs::path&) { setText("SpoolInfo\\SpoolInfo1", "Folder", ""); },
         103, ""},
        {"colour type missing",
         [](const fs::path&) { removeValue("SpoolInfo\\SpoolInfo1", "ColorType"); }, 104, ""},
        {"colour name missing",
         [](const fs::path&) { setNumber("SpoolInfo\\SpoolInfo1", "ColorType", 2); }, 104, ""},
        {"printer missing",
         [](const fs::path&) { removeValue("SpoolInfo\\SpoolInfo1", "CurrentPrinter"); }, 111, ""},
        {"printer empty",
         [](const fs::path&) { setText("SpoolInfo\\SpoolInfo1", "CurrentPrinter", ""); }, 111, ""},
        {"printer count missing", [](const fs::path&) { removeValue("Printer", "PrinterNum"); },
         112, "Re-install"},
        {"printer count zero", [](const fs::path&) { setNumber("Printer", "PrinterNum", 0); }, 112,
         ""},
        {"model key missing",
         [](const fs::path&) { setText("SpoolInfo\\SpoolInfo1", "CurrentPrinter", "Other/x"); },
         112, ""},
        {"paper width zero",
         [](const fs::path&) { setNumber("Printer\\QEL-Ebro", "4x6_Width", 0); }, 112, ""},
        {"overlap missing",
         [](const fs::path&) { removeValue("Printer\\QEL-Ebro\\OverLap", "4x6_OverLapSub"); }, 112,
         ""},
        {"folder's size not a model size",
         [](const fs::path&) { setText("SpoolInfo\\SpoolInfo1", "CurrentPaperSize", "5x7"); }, 112,
         ""},
        {"lut name empty", [](const fs::path&) { setText("Printer\\QEL-Ebro", "LutName", ""); },
         112, ""},
        {"no folder enabled",
         [](const fs::path&) { setNumber("SpoolInfo\\SpoolInfo1", "CheckEnable", 2); }, 117,
         "Print folder is not set"},
        {"paper size missing",
         [](const fs::path&) { removeValue("SpoolInfo\\SpoolInfo1", "CurrentPaperSize"); }, 647,
         ""},
        {"paper size empty",
         [](const fs::path&) { setText("SpoolInfo\\SpoolInfo1", "CurrentPaperSize", ""); }, 647,
         "Print size of Print Folder 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // A new root for each case, destroyed at the end of the inner block, so that one
            // broken value cannot cause the message of the next case.
            qel::test::TempStationRoot fresh;
            test::writeValidConfiguration(fresh.path() / "print1");
            c.breakIt(fresh.path());
            messages.clear();
            EXPECT_EQ(start(), 1);
            EXPECT_FALSE(ranFrontEnd);
            EXPECT_EQ(lastMessage, c.message);
            // Stops the test here on a mismatch, as the lines below index messages[0].
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_NE(messages[0].find(c.text), std::string::npos) << messages[0];
            // Message 102 has to end in " Error code[102]", which is 16 characters, so the last 16
            // characters of the shown text are compared.
            const std::string suffix = " Error code[" + std::to_string(c.message) + "]";
            EXPECT_EQ(messages[0].substr(messages[0].size() - suffix.size()), suffix);
        }
    }
}

TEST_F(AppTest, ASecondInstanceEndsSilentlyAndLeavesTheFirstAlone) {
    // TRUE makes the test thread the owner, standing in for a print manager that is already
    // running.
    HANDLE first = CreateMutex(nullptr, TRUE, names::kInstanceMutex);
    // Two markers for the exit steps: a completed run would set QueueStatus to 4 and remove
    // PrinterStatus.txt. Both must survive, as they belong to the first instance.
    setNumber("SpoolInfo", "QueueStatus", 0);
    test::writeFile(programFolder() / "Info" / "PrinterStatus.txt", "[PrinterInfo]\r\n");
    // The mutex is recursive for this thread: the second start runs on a thread of its own.
    int rc = -1;
    std::thread second([&] { rc = start(); });
    // Joining before the checks makes the thread's writes to rc and to the fixture's members
    // visible here without a lock.
    second.join();
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(ranFrontEnd);
    EXPECT_EQ(ReadRegNumber("SpoolInfo", "QueueStatus"), 0u);
    EXPECT_TRUE(fs::exists(programFolder() / "Info" / "PrinterStatus.txt"));
    // Only the owning thread may release a mutex, so this happens on the thread that created it.
    ReleaseMutex(first);
    CloseHandle(first);
}

TEST_F(AppTest, ALockThatCannotBeCreatedFailsTheStartAndNamesItsFile) {
    // A lock another user's process left where we may not write is no second print manager:
    // the start fails (so a service manager restarts it) and says which file is in the way.
    struct Case {
        const char* name;
        const char* mutex;
        bool needsPermissions;  // root writes everywhere: only a folder in the way stops it
    };
    const Case cases[] = {
        {"instance lock's name taken by a folder", names::kInstanceMutex, false},
        {"printer-ID lock's name taken by a folder", names::kPrinterIdToolMutex, false},
        {"lock folder not writable", names::kInstanceMutex, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Permission bits do not stop root, so the start would succeed and the case would fail for
        // no good reason.
        if (c.needsPermissions && ::geteuid() == 0) {
            std::printf("skipped \"%s\": root may write any folder\n", c.name);
            continue;
        }
        const fs::path file = qel::namedObjectPath("sync/mutex", c.mutex);
        // Either the folder that holds the lock files loses its write permission, or a folder
        // takes the lock file's own name, so that no file can be opened there.
        const fs::path blocker = c.needsPermissions ? file.parent_path() : file;
        fs::create_directories(file.parent_path());  // made on a first lock otherwise
        if (c.needsPermissions)
            fs::permissions(blocker, fs::perms::owner_read | fs::perms::owner_exec);
        else
            fs::create_directory(blocker);
        // Must still be 0 after the failed start, which shows that the exit steps did not touch
        // the station.
        setNumber("SpoolInfo", "QueueStatus", 0);
        messages.clear();
        EXPECT_EQ(start(), 1);
        EXPECT_FALSE(ranFrontEnd);
        ASSERT_EQ(messages.size(), 1u);
        // The full path is expected, so that whoever reads the message can find the file in the
        // way.
        EXPECT_NE(messages[0].find("Cannot create the lock file " + file.string()),
                  std::string::npos)
            << messages[0];
        EXPECT_NE(messages[0].find("then start the print manager again"), std::string::npos);
        EXPECT_EQ(ReadRegNumber("SpoolInfo", "QueueStatus"), 0u);
        // The obstacle is removed before the next case and before the second start below.
        if (c.needsPermissions)
            fs::permissions(blocker, fs::perms::owner_all);
        else
            fs::remove(blocker);
        // Whichever lock could not be made, no instance mutex may stay behind, or later starts
        // would take it for a running manager.
        EXPECT_FALSE(IsNamedMutexPresentForTest());
        // The same station starts normally once the obstacle is gone, so the failed attempt left
        // nothing that blocks it.
        EXPECT_EQ(start(), 0);
    }
}

TEST_F(AppTest, ThePrinterIdProgramRunningGives119) {
    // Plays the part of the running printer ID program by owning its mutex.
    HANDLE tool = CreateMutex(nullptr, TRUE, names::kPrinterIdToolMutex);
    int rc = -1;
    std::thread t([&] { rc = start(); });
    t.join();
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(lastMessage, 119u);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Printer ID Setup are active.\nStart after terminating the QEL "
                               "Printer ID Setup. Error code[119]"),
              std::string::npos);
    // The tool's mutex is still its own.
    EXPECT_EQ(WaitForSingleObject(tool, 0), WAIT_OBJECT_0);
    // Two releases for two acquisitions: one from CreateMutex with TRUE, one from the wait above,
    // which succeeds at once because this thread already owns the mutex.
    ReleaseMutex(tool);
    ReleaseMutex(tool);
    CloseHandle(tool);
    // The start that was refused gave its instance mutex back.
    EXPECT_FALSE(IsNamedMutexPresentForTest());
}

TEST_F(AppTest, TheOldSpoolListGoesAndTheHistoryStays) {
    const fs::path spool = programFolder() / "Info" / "SpoolInfo.txt";
    const fs::path history = programFolder() / "Info" / "Printhistory.txt";
    test::writeFile(spool, "old\r\n");
    test::writeFile(history, "kept\r\n");
    // Both files are made read-only: the start must still delete the spool list, and must give the
    // history its write permission back while keeping its content.
    fs::permissions(spool, fs::perms::owner_read);
    fs::permissions(history, fs::perms::owner_read);
    EXPECT_EQ(start(), 0);
    EXPECT_FALSE(fs::exists(spool));
    EXPECT_EQ(test::readFile(history), "kept\r\n");
    EXPECT_NE(fs::status(history).permissions() & fs::perms::owner_write, fs::perms::none);
}

// The two switches differ in prefix and letter case, so both "/" and "-" are accepted and case is
// ignored. Reaching the front end counts as a failure.
TEST_F(AppTest, RegistrationSwitchesEndAtOnce) {
    for (const char* sw : {"/RegServer", "-unregserver"}) {
        CPMApp app;
        struct Never : CPMFrontEnd {
            void Run(CPMApp&) override { ADD_FAILURE(); }
        } never;
        EXPECT_EQ(app.Run({sw}, &never), 0);
    }
    CPMApp app;
    struct Count : CPMFrontEnd {
        int runs = 0;
        void Run(CPMApp&) override { ++runs; }
    } count;
    // The switch has to match the whole argument. A longer word that merely begins with it leads
    // to a normal run, which the count confirms.
    EXPECT_EQ(app.Run({"/RegServerX"}, &count), 0);  // not the switch
    EXPECT_EQ(count.runs, 1);
}

TEST_F(AppTest, TheProbeRegistersEveryComponentThatCannotBeCreated) {
    ASSERT_EQ(start(), 0);
    // The expected last arguments, in the order in which the probe issues its commands. One
    // command ends in a switch, "/register", and not in a library name.
    const std::vector<std::string> all = {
        "Kitroster.dll", "Warpgrid.dll",    "Faultwords.dll", "/register",
        "Faultdesk.dll", "Davivarizer.dll", "Intakepad.ocx",  "Canvasleaf.dll",
        "Bitleaf.dll",   "Tagleaf.dll",     "Jpegleaf.dll",   "Chromaleaf.dll",
        "Lumaleaf.dll",  "Mosaicleaf.dll",  "Cardbay.dll",    "Plotboard.dll"};
    // Equal sizes are required before the loop indexes both lists.
    ASSERT_EQ(registrations.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string& got = registrations[i];
        // Only the end is compared, since an argument may carry a folder in front of the file
        // name.
        EXPECT_EQ(got.substr(got.size() - all[i].size()), all[i]) << i;
    }
    // Trailing slashes of the folder are reduced to one.
    EXPECT_EQ(RegsvrCommand("/lib//", "Bitleaf.dll").back(), "/lib/Bitleaf.dll");
}

TEST_F(AppTest, TheProbeSkipsWhatIsRegistered) {
    // Registers two components of the full list; the others are still reported, so only these two
    // names are searched for.
    ASSERT_TRUE(qel::test::registerComponents({"Faultwords", "Faultdesk"}));
    ASSERT_EQ(start(), 0);
    for (const std::string& r : registrations) {
        EXPECT_EQ(r.find("Faultwords"), std::string::npos);
        EXPECT_EQ(r.find("Faultdesk"), std::string::npos);
    }
    ASSERT_TRUE(qel::test::registerComponents({"Kitroster"}));
    // start() appends, so entries of the first run would make the final check fail.
    registrations.clear();
    ASSERT_EQ(start(), 0);
    EXPECT_TRUE(registrations.empty());  // the component list vouches for the kit
}

// The program itself, headless, stopped by a signal.
TEST_F(AppTest, HeadlessProgramStopsCleanlyOnSigterm) {
    // Registrations of the real probe would only slow the start: the component list is there.
    ASSERT_TRUE(qel::test::registerComponents({"Kitroster"}));
    HANDLE process = qel::spawnProcess({PRESSDECK_PROGRAM, "--headless"});
    ASSERT_NE(process, nullptr);
    bool up = false;
    // Polls up to 3000 times with a 10 ms wait, about 30 seconds in all, and goes on as soon as
    // the mutex appears.
    for (int i = 0; i < 3000 && !up; ++i) {
        up = IsNamedMutexPresentForTest();
        if (!up) {
            // Waiting on the process doubles as the pause. A timeout means that it is still
            // running; any other result ends the test at once instead of polling to the end.
            ASSERT_EQ(WaitForSingleObject(process, 10), WAIT_TIMEOUT) << "ended early";
        }
    }
    ASSERT_TRUE(up);
    // Up: the start-up checks have passed (the instance mutex is taken right before them).
    for (int i = 0; i < 3000 && !fs::exists(programFolder() / "Log"); ++i)
        WaitForSingleObject(process, 10);
    const fs::path status = programFolder() / "Info" / "PrinterStatus.txt";
    // Written after the program is up, so its absence at the end must come from the exit steps.
    // QueueStatus is reset to 0 for the same reason.
    test::writeFile(status, "[PrinterInfo]\r\n");
    setNumber("SpoolInfo", "QueueStatus", 0);
    kill(qel::processIdOf(process), SIGTERM);
    // The limit of 60 seconds turns a program that ignores the signal into a failed test instead
    // of a hanging one.
    ASSERT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
    // A value that differs from the expected 0, so that a failed query for the exit code is not
    // taken for success.
    DWORD code = 99;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(ReadRegNumber("SpoolInfo", "QueueStatus"), 4u);
    EXPECT_FALSE(fs::exists(status));
}

TEST(PressdeckProgram, HelpNamesTheModesAndTheStationRoot) {
    // A temporary root has a path of its own, so finding it in the help text shows that the
    // program prints the root in effect and not a fixed default.
    qel::test::TempStationRoot root;
    const std::string out = (root.path() / "help.txt").string();
    // std::system hands back only a status, so the output is sent to a file and read from there.
    const std::string cmd = std::string(PRESSDECK_PROGRAM) + " --help > " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string text = test::readFile(out);
    EXPECT_NE(text.find("--headless"), std::string::npos);
    EXPECT_NE(text.find("SIGTERM"), std::string::npos);
    EXPECT_NE(text.find(root.path().string()), std::string::npos);
    const std::string bad = std::string(PRESSDECK_PROGRAM) + " --bogus 2>/dev/null";
    // std::system returns a wait status, from which WEXITSTATUS extracts the exit code. An unknown
    // option must give 2; its error output is discarded.
    EXPECT_EQ(WEXITSTATUS(std::system(bad.c_str())), 2);
}

}  // namespace
}  // namespace pressdeck
