// The main dialog on the dialog layer's offscreen view: start, buttons, busy window, tray, keys,
// and the colour-correction tool. Its pictures while printing are taken over the whole print
// road (printing_picture_test.cpp).
#include "pressdeck/dialog/main_dialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "../control/scripted_core.h"
#include "../test_registry.h"
#include "pressdeck/dialog/templates.h"
#include "pressdeck/names.h"
#include "pressdeck/order_list.h"
#include "pressdeck/strings.h"
#include "qel/clock/clock.h"
#include "qel/registry/registry.h"
#include "qel/ui/message_box.h"
#include "ui_support.h"

namespace pressdeck {
namespace {

namespace fs = std::filesystem;
using test::setNumber;
using test::setText;

// Runs the main dialog against a scripted core and an offscreen view, and checks its windows,
// buttons and tray icon together with the QueueStatus value it writes to the registry. A test
// prepares registry and spool file, calls start() to create the dialog and pump messages until the
// start is complete, and then acts as the user or posts the messages of other programs. Much of
// the dialog's work is done through posted messages, so results are often awaited with waitFor.
// Message boxes are answered from a queue that has to be filled before the box appears.
class MainDialogTest : public qel::test::StationRootTest {
  protected:
    void SetUp() override {
        test::UiEnvironment::ensure();
        SetUiLanguage(UiLanguage::English);
        test::writeValidConfiguration(root() / "print1");
        CreateSetting()->LoadSetting();
        fs::create_directories(root() / "Pressdeck" / "Info");
        // Messages of the application become real message boxes, so a test that provokes one needs
        // an answer waiting. The dialog is the owner only while its window exists, which is
        // checked at the time of the message.
        app.SetMessageSink([this](const std::string& caption, const std::string& text) {
            qel::ui::MessageBox(dialog.exists() ? &dialog : nullptr, text, caption, MB_OK);
        });
        // Gives the tests a simulated notification area, so the tray behaviour doesn't depend on
        // the desktop they run on.
        qel::ui::TrayIcon::setTestNotificationArea(true);
    }
    void TearDown() override {
        // A test may end with the dialog already closed. If it is still there, it goes before the
        // settings are deleted.
        if (dialog.exists()) dialog.DestroyWindow();
        qel::ui::TrayIcon::clearTestNotificationArea();
        DeleteSetting();
    }

    // Creates the dialog and waits for the start's completion.
    void start(int result) {
        // Set before Create, because creating the dialog sets the start going. The tests use 0 for
        // a start that leaves the queue running and 1 for one that finds no printer.
        core.startResult = result;
        ASSERT_TRUE(dialog.Create());
        // Both conditions are needed: the busy window must be gone and QueueStatus must have left
        // 2, the value it has while the start is under way.
        ASSERT_TRUE(waitFor([&] { return !dialog.busyWindow() && queueStatus() != 2; }));
        // Stops the periodic poll, so that commands are looked at only when a test asks for it,
        // and button states don't change between two checks.
        KillTimer(dialog.GetSafeHwnd(), kCommandTimer);
    }
    // The values seen in these tests are 0 running, 1 stopped, 2 starting, 3 ending and 4 ended.
    DWORD queueStatus() const { return ReadRegNumber("SpoolInfo", "QueueStatus"); }
    // Enters printer n as enabled, with n - 1 as its SCSI-ID, so printer 1 gets id 0. Call it
    // before start(), so that the values are there when the dialog is created.
    static void printer(int n, DWORD status, DWORD paper) {
        const std::string key = "Printer\\Status\\Printer" + std::to_string(n);
        setNumber(key, "EnablePrinter", 1);
        setNumber(key, "SCSI-ID", DWORD(n - 1));
        setNumber(key, "PaperRest", paper);
        setNumber(key, "PrinterStatus", status);
    }
    // Each pair is a file name and its status. All jobs are in folder 1, which is why the delete
    // test expects names such as "a.jpg/1". The lock covers Open to Save, as the list file is
    // shared.
    void writeSpool(const std::vector<std::pair<std::string, std::string>>& jobs) {
        CPMOrderList list;
        list.Initialize(GetSetting()->spoolFilePath, kSpoolListMutex, nullptr, nullptr);
        ASSERT_TRUE(list.Lock());
        ASSERT_TRUE(list.Open());
        for (const auto& [name, state] : jobs) {
            PMOrderRecord r;
            InitOrderRecord(&r);
            r.Fname = name;
            r.FolderNo = 1;
            r.PrinterName = "QEL-Ebro";
            r.PrintSize = "4x6";
            r.OrderCount = 1;
            r.ReceiveTime = "2026/12/15 20:30:00";
            r.Status = state;
            list.AddData(r);
        }
        ASSERT_TRUE(list.Save());
        list.Unlock();
    }
    qel::ui::ListCtrl& spool() { return *dialog.GetListCtrl(ctl::kSpoolList); }
    // The id must belong to a control of the dialog, since the pointer is used without a test.
    bool enabled(int id) { return dialog.GetDlgItem(id)->IsWindowEnabled(); }

    // The dialog holds on to app and core, so they are declared before it and destroyed after it.
    CPMApp app;
    ScriptedCore core;
    CMainDlg dialog{app, core};
};

TEST_F(MainDialogTest, StartWithoutPrinterStaysShownAndShowsMessage300) {
    qel::ui::MessageBoxAnswers answers;
    // The box opens while start() is pumping messages, so its answer has to be queued beforehand.
    answers.push(IDOK);
    start(1);
    EXPECT_TRUE(dialog.IsWindowVisible());
    EXPECT_FALSE(dialog.tray().shown());
    EXPECT_EQ(dialog.GetDlgItemText(ctl::kStartStop), "Print restart");
    EXPECT_TRUE(dialog.GetDlgItem(ctl::kMessageArea)->IsWindowVisible());
    EXPECT_EQ(queueStatus(), 1u);
    ASSERT_EQ(answers.shown().size(), 1u);
    // rfind with position 0 tests whether the text begins with these words; what follows them is
    // left open.
    EXPECT_EQ(answers.shown()[0].text.rfind("No QEL Printer was found.", 0), 0u);
    EXPECT_EQ(answers.unanswered(), 0);
    EXPECT_TRUE(enabled(ctl::kStartStop));
    EXPECT_TRUE(dialog.IsWindowEnabled());
    const qel::ui::Rect r = dialog.GetWindowRect();
    EXPECT_EQ(r.width(), 800);
    EXPECT_EQ(r.height(), 600);
}

TEST_F(MainDialogTest, RunningGoesToTrayAndADoubleClickBringsItBack) {
    printer(1, 0x20, 100);
    start(0);
    EXPECT_FALSE(dialog.IsWindowVisible());
    ASSERT_TRUE(dialog.tray().shown());
    EXPECT_EQ(dialog.tray().tip(), "RA-ZI Ver.6.0 QEL Print Manager");
    // Neither a single left click nor a right double click may restore the window. Pumping the
    // messages before the check gives a wrongly posted restore the chance to show itself.
    dialog.tray().activated(WM_LBUTTONUP);
    dialog.tray().activated(WM_RBUTTONDBLCLK);
    qel::pumpMessages();
    EXPECT_FALSE(dialog.IsWindowVisible());
    dialog.tray().activated(WM_LBUTTONDBLCLK);
    ASSERT_TRUE(waitFor([&] { return dialog.IsWindowVisible(); }));
    EXPECT_FALSE(dialog.tray().shown());
}

TEST_F(MainDialogTest, WithoutNotificationAreaTheWindowStaysShown) {
    // Overrides the fixture's setting and must come before start(), since the move to the tray
    // happens during the start. The queue runs all the same, as QueueStatus 0 shows.
    qel::ui::TrayIcon::setTestNotificationArea(false);
    printer(1, 0x20, 100);
    start(0);
    EXPECT_TRUE(dialog.IsWindowVisible());
    EXPECT_EQ(queueStatus(), 0u);
}

TEST_F(MainDialogTest, ExitAsksOnceAndCloseIsIgnoredWhileExitIsDisabled) {
    qel::ui::MessageBoxAnswers answers;
    answers.push(IDOK);  // message 300
    start(1);
    // Cancel leaves the dialog running, so the exit button can be used a second time below.
    answers.push(IDCANCEL);
    EXPECT_TRUE(dialog.clickButton(ctl::kExit));
    EXPECT_FALSE(dialog.control().ending());
    // Keeps the core from reporting the end by itself, so the state in between, with the buttons
    // disabled and QueueStatus 3, can be examined. The test later posts the completion message in
    // its place.
    core.holdEnd = true;
    answers.push(IDOK);
    EXPECT_TRUE(dialog.clickButton(ctl::kExit));
    EXPECT_TRUE(dialog.control().ending());
    // Message 300, the cancelled question and the confirmed one: a confirmed exit asks no second
    // time.
    EXPECT_EQ(answers.shown().size(), 3u);
    for (int id : {ctl::kStartStop, ctl::kDelete, ctl::kRefresh, ctl::kTray, ctl::kColorTool})
        EXPECT_FALSE(enabled(id)) << id;
    EXPECT_EQ(queueStatus(), 3u);
    // The end completes: the dialog closes, print state 4.
    PostMessage(HWND_BROADCAST, dialog.control().messages().endComplete, 0, 0);
    ASSERT_TRUE(waitFor([&] { return dialog.modalEnded() || !dialog.IsWindowVisible(); }));
    EXPECT_EQ(queueStatus(), 4u);
}

TEST_F(MainDialogTest, CloseRequestBeforeTheStartCompletedIsIgnored) {
    core.startResult = 1;
    // Create is called directly and not through start(), because no messages may be pumped yet:
    // the start must still be open when the close request comes.
    ASSERT_TRUE(dialog.Create());
    EXPECT_FALSE(enabled(ctl::kHiddenExit));  // the template's and the busy window's
    dialog.userClose();
    EXPECT_FALSE(dialog.control().ending());
    qel::ui::MessageBoxAnswers answers;
    // Message 300 appears once waitFor pumps the messages, so this is early enough. Waiting for
    // status 1 lets the start finish before the dialog is torn down.
    answers.push(IDOK);
    ASSERT_TRUE(waitFor([&] { return queueStatus() == 1; }));
}

TEST_F(MainDialogTest, KeysNeitherCloseTheDialogButCtrlASelectsAllJobs) {
    qel::ui::MessageBoxAnswers answers;
    answers.push(IDOK);
    // Written before the start so that the list already has its three rows when the keys are
    // pressed.
    writeSpool({{"a.jpg", "Waiting"}, {"b.jpg", "Waiting"}, {"c.jpg", "Waiting"}});
    start(1);
    dialog.pressKey(VK_RETURN);
    dialog.pressKey(VK_ESCAPE);
    EXPECT_TRUE(dialog.IsWindowVisible());
    EXPECT_FALSE(dialog.control().ending());
    // Ctrl+A acts on the list that has the focus, so the focus is set first.
    dialog.userFocus(ctl::kSpoolList);
    dialog.pressKey('A', true);
    EXPECT_EQ(spool().GetSelectedCount(), 3);
    // Only one job list shows a selection.
    dialog.userFocus(ctl::kHistoryList);
    EXPECT_EQ(spool().GetSelectedCount(), 0);
}

TEST_F(MainDialogTest, DeleteSkipsTheJobBeingPrinted) {
    qel::ui::MessageBoxAnswers answers;
    answers.push(IDOK);
    writeSpool({{"a.jpg", "Printing"}, {"b.jpg", "Waiting"}});
    start(1);
    // The core refuses a.jpg with -1, its answer for the job being printed.
    core.deleteAnswers = {{"a.jpg", -1}};
    // Index -1 applies the state to all rows.
    spool().SetItemState(-1, qel::ui::LVIS_SELECTED, qel::ui::LVIS_SELECTED);
    EXPECT_TRUE(dialog.clickButton(ctl::kDelete));
    // Both jobs are handed to the core in list order; the refusal of the first must not stop the
    // deletion of the second.
    EXPECT_EQ(core.deleted, (std::vector<std::string>{"a.jpg/1", "b.jpg/1"}));
    EXPECT_FALSE(dialog.control().ending());
}

TEST_F(MainDialogTest, BusyWindowWhileMinimisedAppearsOnRestore) {
    qel::ui::MessageBoxAnswers answers;
    answers.push(IDOK);
    start(1);
    dialog.userMinimize(true);
    // While the dialog is minimised the busy window is created but stays hidden, and the dialog
    // stays enabled. Disabling it already would lock a window whose busy notice can't be seen.
    dialog.control().ShowMessageDialog(ids::kCheckingPrinter, true, true);
    ASSERT_NE(dialog.busyWindow(), nullptr);
    EXPECT_FALSE(dialog.busyWindow()->IsWindowVisible());
    EXPECT_TRUE(dialog.IsWindowEnabled());
    dialog.userMinimize(false);
    EXPECT_TRUE(dialog.busyWindow()->IsWindowVisible());
    EXPECT_FALSE(dialog.IsWindowEnabled());
    const qel::ui::Rect d = dialog.GetWindowRect(), b = dialog.busyWindow()->GetWindowRect();
    // The busy window is centred over the dialog: the left margin is half the difference of the
    // two widths.
    EXPECT_EQ(b.left - d.left, (d.width() - b.width()) / 2);
    dialog.control().DeleteMessageDialog(true);
    EXPECT_EQ(dialog.busyWindow(), nullptr);
    EXPECT_TRUE(dialog.IsWindowEnabled());
}

// The condition set-up button sends the dialog to the tray; "RA-ZI OPT Finished" of the settings
// program brings it back and sets the button by its mode: 1 enabled unless the settings program
// still runs, 3 enabled without that test, 2 unchanged.
TEST_F(MainDialogTest, SettingsProgramsFinishBringsTheDialogBack) {
    printer(1, 0x20, 100);
    start(0);
    ASSERT_TRUE(dialog.tray().shown());
    // The start has put the dialog in the tray, and the set-up button can be used only once the
    // window is back.
    dialog.tray().activated(WM_LBUTTONDBLCLK);
    ASSERT_TRUE(waitFor([&] { return dialog.IsWindowVisible(); }));
    ASSERT_TRUE(enabled(ctl::kConditionSetup));
    // The settings program itself is not run: the test plays its part below.
    std::vector<std::string> started;
    // Takes the place of the real program start and records the path, so the test can check which
    // program would have been run.
    dialog.SetSettingsProgramStarter([&](const std::string& path) { started.push_back(path); });
    EXPECT_TRUE(dialog.clickButton(ctl::kConditionSetup));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(fs::path(started[0]).filename(), "ruleboard");
    EXPECT_FALSE(enabled(ctl::kConditionSetup));
    EXPECT_FALSE(dialog.IsWindowVisible());
    EXPECT_TRUE(dialog.tray().shown());

    const UINT finished = dialog.control().messages().optFinished;
    // Holding this named mutex makes the settings program appear to be running, which is what mode
    // 1 tests for.
    HANDLE settingsProgram = CreateMutex(nullptr, FALSE, names::kSettingsToolMutex);
    ASSERT_NE(settingsProgram, nullptr);
    // The order counts. Mode 3 enables the button although the mutex is held, mode 1 then disables
    // it for that same mutex, and mode 2 must leave it disabled.
    struct Step {
        LPARAM mode;
        bool enabledAfter;
    } steps[] = {{3, true}, {1, false}, {2, false}};
    for (const Step& step : steps) {
        // Back to the tray before every step, so that a visible window proves that this step's
        // message was handled.
        dialog.OnButtonTray();
        PostMessage(HWND_BROADCAST, finished, 0, step.mode);
        ASSERT_TRUE(waitFor([&] { return dialog.IsWindowVisible(); })) << step.mode;
        EXPECT_EQ(enabled(ctl::kConditionSetup), step.enabledAfter) << step.mode;
        EXPECT_FALSE(dialog.tray().shown());
    }
    // The settings program has ended: mode 1 enables the button again.
    CloseHandle(settingsProgram);
    // The mutex disappeared with its last handle, so the same mode 1 that disabled the button
    // before now enables it.
    dialog.OnButtonTray();
    PostMessage(HWND_BROADCAST, finished, 0, 1);
    ASSERT_TRUE(waitFor([&] { return dialog.IsWindowVisible(); }));
    EXPECT_TRUE(enabled(ctl::kConditionSetup));
}

// The tone-curve program's path is taken from the machine's configuration only, and only as an
// absolute path.
TEST_F(MainDialogTest, ToneToolPathComesFromTheMachineOnly) {
    struct Case {
        const char* name;
        const char* key;
        const char* path;
        const char* expected;
    } cases[] = {
        {"machine key, absolute", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tone", "/opt/tone/bin/tone",
         "/opt/tone/bin/tone"},
        {"user key", "HKEY_CURRENT_USER\\SOFTWARE\\Tone", "/opt/tone/bin/tone", ""},
        {"relative path", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tone", "bin/tone", ""},
        {"no key", "", "/opt/tone/bin/tone", ""},
    };
    for (const Case& c : cases) {
        // The configured text names both root and subkey, and the program's path is then read from
        // the value named by the second entry.
        setText("QELCalib", "1DCreaterKey", c.key);
        setText("QELCalib", "1DCreaterExeValName", "Exe");
        // The path is written under both roots, so the user key case can't come out empty merely
        // because the value is missing there: it is the root that is refused.
        qel::regWriteString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tone", "Exe", c.path);
        qel::regWriteString(HKEY_CURRENT_USER, "SOFTWARE\\Tone", "Exe", c.path);
        EXPECT_EQ(MachineToneToolPath(), c.expected) << c.name;
    }
}

// The colour-correction tool runs while the dialog waits in the tray: commands wait (operation
// state 9), but the thread's other messages and the dialog's own refreshes go on; when the tool
// ends the dialog comes back.
TEST_F(MainDialogTest, ColourToolRunsWhileMessagesGoOn) {
    const fs::path release = root() / "tool-release";
    const fs::path tool = root() / "tone-tool.sh";
    // The script reports its start by creating one file and then runs until a second one exists.
    // The test thus decides how long the tool lives and needs no fixed waiting time.
    test::writeFile(tool, "#!/bin/sh\ntouch '" + (root() / "tool-started").string() +
                              "'\nwhile [ ! -e '" + release.string() +
                              "' ]; do sleep 0.01; done\n");
    // The script is started as a program, so it needs the execute permission.
    fs::permissions(tool, fs::perms::owner_all);
    setText("QELCalib", "1DCreaterKey", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tone");
    setText("QELCalib", "1DCreaterExeValName", "Exe");
    qel::regWriteString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tone", "Exe", tool.string());

    qel::ui::MessageBoxAnswers answers;
    answers.push(IDOK);  // message 300
    start(1);
    ASSERT_TRUE(dialog.GetDlgItem(ctl::kColorTool)->IsWindowVisible());
    // Stopped, idle and not meant to run: the next poll enables the tool's button.
    PostMessage(dialog.GetSafeHwnd(), dialog.control().messages().stopQueue, 0, 0);
    ASSERT_TRUE(waitFor([&] { return !dialog.control().queueShouldRun(); }));
    // start() has stopped the timer, so the poll that enables the button is called by hand.
    dialog.control().CheckOperationFile();
    ASSERT_TRUE(enabled(ctl::kColorTool));

    // A window of the test on the dialog's thread sees its messages while the tool runs.
    struct Seen {
        // The values -1 and false mean "not reached", so a message that never arrives fails the
        // checks at the end.
        int operationState = -1;
        bool dialogHidden = false;
        int spoolRows = -1;
    };
    // The window procedure is a lambda without captures, as a plain function pointer is needed, so
    // it can reach the test's data only through statics.
    static Seen seen;
    static CMainDlg* running = nullptr;
    static fs::path releaseFile;
    // Statics outlive the test, so they are set anew in case it is run more than once in a
    // process.
    seen = {};
    running = &dialog;
    releaseFile = release;
    // A window class name can be registered only once per process; the static initialiser keeps a
    // repeated run from trying again.
    static const ATOM atom = [] {
        WNDCLASS wc{};
        wc.lpfnWndProc = [](HWND hwnd, UINT message, WPARAM w, LPARAM l) -> LRESULT {
            if (message == WM_USER + 1) {
                seen.operationState = running->control().operationState();
                seen.dialogHidden = !running->IsWindowVisible();
                // The dialog's own refresh is handled before the next message of this window.
                PostMessage(running->GetSafeHwnd(), running->control().messages().spoolRefresh, 0,
                            0);
                // Posted after the refresh to the same thread's queue, so the row count is read
                // when the refresh has been done.
                PostMessage(hwnd, WM_USER + 2, 0, 0);
                return 0;
            }
            if (message == WM_USER + 2) {
                seen.spoolRows = running->GetListCtrl(ctl::kSpoolList)->GetItemCount();
                // Creating the file ends the tool. The temporary stream closes at the end of the
                // statement, and the script looks only at whether the file exists.
                std::ofstream(releaseFile.string()).put('x');
                return 0;
            }
            return DefWindowProc(hwnd, message, w, l);
        };
        wc.lpszClassName = "PressdeckToolTest";
        return RegisterClass(&wc);
    }();
    ASSERT_NE(atom, 0);
    HWND probe = CreateWindowEx(0, "PressdeckToolTest", "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(probe, nullptr);
    // Written after the start, so the job can get into the list only through a refresh made while
    // the tool is running.
    writeSpool({{"late.jpg", "Waiting"}});
    // Once the tool has started, a thread of the test pokes the window.
    std::thread poke([&] {
        // The deadline keeps join() from waiting forever if the tool never starts. The message is
        // posted either way, and its handler then creates the release file.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(root() / "tool-started") && std::chrono::steady_clock::now() < end)
            qel::Clock::sleep(5);
        PostMessage(probe, WM_USER + 1, 0, 0);
    });
    // The click returns only when the tool has ended, with messages handled in the meantime. The
    // chain is: tool starts, thread posts, the window records the state and asks for a refresh,
    // counts the rows and releases the tool.
    EXPECT_TRUE(dialog.clickButton(ctl::kColorTool));
    poke.join();
    EXPECT_EQ(seen.operationState, 9);
    EXPECT_TRUE(seen.dialogHidden);
    EXPECT_EQ(seen.spoolRows, 1);
    // The waiting state 9 must be gone once the tool has ended, otherwise commands would stay held
    // back.
    EXPECT_EQ(dialog.control().operationState(), 0);
    EXPECT_TRUE(dialog.IsWindowVisible());
    EXPECT_FALSE(dialog.tray().shown());
    EXPECT_TRUE(enabled(ctl::kColorTool));
    DestroyWindow(probe);
    // The pointer is static and would outlive the fixture's dialog, so it is cleared once the
    // window that uses it is gone.
    running = nullptr;
}

}  // namespace
}  // namespace pressdeck
