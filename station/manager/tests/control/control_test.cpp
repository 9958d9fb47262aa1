// The external control: command files, registered messages and the settings-update handshake,
// driven on a hidden window of the test's thread with a scripted print core.
#include "pressdeck/control/control.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>

#include "../test_registry.h"
#include "pressdeck/app.h"
#include "pressdeck/control/headless.h"
#include "pressdeck/strings.h"
#include "qel/base/ini.h"
#include "qel/base/process.h"
#include "qel/clock/clock.h"
#include "qel/com/testsupport.h"
#include "qel/sync/sync.h"
#include "scripted_core.h"

namespace pressdeck {
namespace {

namespace fs = std::filesystem;
using test::setNumber;

// Stands in for the front end: each request of the control ends up in a plain field that the tests
// read. No real window opens or closes, so closed only says that the control asked for it.
class RecordingView : public IControlView {
  public:
    // Keeps the whole sequence of message numbers, while busy tells only whether a dialog is up
    // now. Together they show a dialog that was opened and closed again.
    std::vector<unsigned> busyTexts;
    bool busy = false;
    bool messageArea = false;
    bool inTray = false;
    bool closed = false;
    bool conditionSetup = true;
    bool colorTool = true;

    void ShowMessageDialog(unsigned id, bool, bool) override {
        busyTexts.push_back(id);
        busy = true;
    }
    void DeleteMessageDialog(bool) override { busy = false; }
    bool HasBusyWindow() const override { return busy; }
    void ShowMessageArea(bool show) override { messageArea = show; }
    void EnableColorTool(bool enable) override { colorTool = enable; }
    bool EnableConditionSetup(bool enable) override {
        conditionSetup = enable;
        return true;
    }
    void GoToTray() override { inTray = true; }
    void RestoreFromTray() override { inTray = false; }
    void CloseFrontEnd() override { closed = true; }
};

// The window procedure is a plain function with no object of its own, so it reaches the current
// test through these two pointers. SetUp sets them and TearDown clears them; while they are null,
// messages take the default way.
CPMControl* g_control = nullptr;
std::vector<int>* g_updateAnswers = nullptr;

LRESULT testWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (g_control) {
        // Noted before the control sees the message, because a handled message returns early
        // below. wParam carries the answer to an update request; the tests meet 0, 1 and 2.
        if (g_updateAnswers && message == g_control->messages().updateSettingSuccess)
            g_updateAnswers->push_back(int(wParam));
        LRESULT result = 0;
        if (g_control->HandleMessage(message, wParam, lParam, &result)) return result;
    }
    // The default handling would destroy the window, which belongs to the fixture and is destroyed
    // in TearDown.
    if (message == WM_CLOSE) return 0;
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// Runs a real control between a scripted print core and a recording view. The control is attached
// to a window of the test's own thread, so posted messages wait until that thread pumps them. A
// test can therefore look at the state between a request and its completion.
class ControlTest : public qel::test::StationRootTest {
  protected:
    void SetUp() override {
        // The tests compare captions and messages with their English texts.
        SetUiLanguage(UiLanguage::English);
        test::writeValidConfiguration(root() / "print1");
        // Needed by operationLog(), which reads the log files back. It has to be written before
        // LoadSetting() to take effect.
        setNumber("LogInfo", "UseLog", 1);
        CreateSetting()->LoadSetting();
        fs::create_directories(root() / "Pressdeck" / "Info");
        // A window class name can be registered only once in a process, so the static runs this
        // for the first test and the later ones reuse the atom.
        static const ATOM atom = [] {
            WNDCLASS wc{};
            wc.lpfnWndProc = testWndProc;
            wc.lpszClassName = "PressdeckControlTest";
            return RegisterClass(&wc);
        }();
        ASSERT_NE(atom, 0);
        window = CreateWindowEx(0, "PressdeckControlTest", "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        // Collects the message texts, so that a test can count them and nothing waits for a user.
        app.SetMessageSink(
            [this](const std::string&, const std::string& text) { shown.push_back(text); });
        control = std::make_unique<CPMControl>(app, core, view);
        control->Attach(window);
        g_control = control.get();
        g_updateAnswers = &updateAnswers;
    }
    // The order matters. The control goes first, while its window and the settings still exist.
    // The pointers are cleared before DestroyWindow, because that call sends messages to
    // testWndProc, which would otherwise hand them to a destroyed control.
    void TearDown() override {
        control.reset();
        g_control = nullptr;
        g_updateAnswers = nullptr;
        DestroyWindow(window);
        DeleteSetting();
    }

    // Starts with the core's start result; the command poller's timer is stopped so that the
    // test polls by hand.
    void start(int result) {
        core.startResult = result;
        ASSERT_TRUE(control->Initialize());
        control->StartPrinting();
        // Start result 0 leads to queue status 0 (running), any other result to 1 (stopped). The
        // test goes on only when the start has come through.
        ASSERT_TRUE(waitFor([&] { return int(queueStatus()) == (result == 0 ? 0 : 1); }));
        KillTimer(window, kCommandTimer);
    }

    // Automatic recovery on, and printer 1 (ID 0) in error.
    static void autoResetWithPrinterInError() {
        setNumber("Printer\\Status\\Setting", "EnableAutoReset", 1);
        setNumber("Printer\\Status\\Printer1", "EnablePrinter", 1);
        setNumber("Printer\\Status\\Printer1", "SCSI-ID", 0);
        // 0x4 counts as an error for the automatic recovery, and so does 0x2; 0x20 does not.
        setNumber("Printer\\Status\\Printer1", "PrinterStatus", 0x4);
    }
    DWORD queueStatus() const { return ReadRegNumber("SpoolInfo", "QueueStatus"); }
    std::string commandFile() const { return control->commandFilePath(); }
    std::string statusFile() const { return control->statusFilePath(); }
    // The temporary stream is closed at the end of the statement, so the whole text is in the file
    // before the next poll.
    void writeCommand(const std::string& text) { std::ofstream(commandFile()) << text; }
    std::string answer(const char* section = "Status", const char* key = "Status") const {
        return qel::readIniString(statusFile(), section, key).value_or("<none>");
    }
    // One poll with the file's answer taken away first.
    void poll() {
        // Without the removal, the answer to an earlier command would pass for a new one. The
        // error code lets the file be absent.
        std::error_code ec;
        fs::remove(statusFile(), ec);
        control->CheckOperationFile();
    }
    // Joins the files whose names begin with CheckOperationLog. Their order is not fixed, so
    // search the result for a text and do not rely on positions.
    std::string operationLog() const {
        std::string all;
        for (const auto& e : fs::directory_iterator(root() / "Pressdeck" / "Log"))
            if (e.path().filename().string().rfind("CheckOperationLog", 0) == 0)
                all += test::readFile(e.path());
        return all;
    }

    CPMApp app;
    ScriptedCore core;
    RecordingView view;
    HWND window = nullptr;
    std::unique_ptr<CPMControl> control;
    std::vector<std::string> shown;
    std::vector<int> updateAnswers;
};

// The word depends on the kind as well as the value: 4 is "Exited" for kind 0 but "Deleted" for
// kind 1. Values without a word, such as -1 or the gap at 8 in kind 1, give "Error".
TEST(ControlWords, QueueStatusWordsAndCommands) {
    struct Case {
        int value, kind;
        const char* word;
    } cases[] = {
        {0, 0, "Started"},
        {1, 0, "Stopped"},
        {2, 0, "PM_QUEUE_HWCHECK"},
        {3, 0, "PM_QUEUE_STOP_WAIT"},
        {4, 0, "Exited"},
        {5, 0, "Error"},
        {-1, 0, "Error"},
        {0, 1, "QUEUE_WAIT"},
        {4, 1, "Deleted"},
        {6, 1, "QUEUE_HW_CHECKENDING"},
        {8, 1, "Error"},
        {9, 1, "QUEUE_PXCALIB_RUNNING"},
        {10, 1, "Error"},
        {0, 3, "Error"},
        {1, 3, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CPMControl::QueueStatusWord(c.value, c.kind), c.word) << c.value << "/" << c.kind;
    // Case does not matter, but the rest must match exactly: "START" is 2, while "Stop " with a
    // trailing blank is 0, as are unknown and empty texts. pendingCommand() uses the same codes.
    struct Command {
        const char* text;
        int code;
    } commands[] = {{"Stop", 1},      {"START", 2}, {"exit", 3}, {"Delete", 4},
                    {"getstatus", 5}, {"Pause", 0}, {"", 0},     {"Stop ", 0}};
    for (const Command& c : commands) EXPECT_EQ(CPMControl::ParseCommand(c.text), c.code) << c.text;
}

TEST_F(ControlTest, StartWithoutPrinterStopsAndShowsMessage300) {
    start(1);
    EXPECT_EQ(control->startStopCaption(), "Print restart");
    EXPECT_TRUE(view.messageArea);
    EXPECT_FALSE(view.inTray);
    EXPECT_EQ(app.lastMessageId(), ids::kNoUsablePrinter);
    // Exactly one message: the failed start must not be reported twice.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind("No QEL Printer was found.", 0), 0u) << shown[0];
    // The checking dialog was shown once, and the next line requires that it has been closed
    // again.
    EXPECT_EQ(view.busyTexts, std::vector<unsigned>{ids::kCheckingPrinter});
    EXPECT_FALSE(view.busy);
    EXPECT_TRUE(control->startStopEnabled());
}

// With PopupOnError at 0 the message sink stays empty, but the queue stops all the same.
TEST_F(ControlTest, StartWithoutPrinterIsOnlyLoggedWithoutPopup) {
    setNumber("", "PopupOnError", 0);
    // SetUp has already loaded the settings, so the changed value counts only after another load.
    GetSetting()->LoadSetting();
    start(1);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(queueStatus(), 1u);
}

// An unknown command is answered and its file deleted just like a known one, so it cannot block
// the commands that follow.
TEST_F(ControlTest, UnknownCommandIsAnsweredErrorAndLowerCaseCommandsWork) {
    start(1);
    writeCommand("[Cmd]\nCmdID=Pause\n");
    poll();
    EXPECT_EQ(answer(), "Error");
    EXPECT_FALSE(fs::exists(commandFile()));
    writeCommand("[Cmd]\nCmdID=getstatus\n");
    poll();
    EXPECT_EQ(answer(), "Stopped");
    EXPECT_FALSE(fs::exists(commandFile()));
    EXPECT_EQ(control->pendingCommand(), 0);
}

// Stop is answered in two steps. The first poll starts the pause and sets state 1, leaving the
// command file in place and giving no answer. When the pause has completed the state returns to 0,
// and the next poll writes "Stopped" and deletes the file.
TEST_F(ControlTest, StopWhileRunningIsAnsweredOnceThePauseHasCompleted) {
    start(0);
    EXPECT_TRUE(view.inTray);
    writeCommand("[Cmd]\nCmdID=Stop\n");
    poll();
    EXPECT_EQ(control->operationState(), 1);
    EXPECT_EQ(answer(), "<none>");
    EXPECT_TRUE(fs::exists(commandFile()));
    // A newer command file is not read while the Stop is pending.
    writeCommand("[Cmd]\nCmdID=GetStatus\n");
    // Waits for both, since the answer is due only when the queue has stopped and the operation is
    // over.
    ASSERT_TRUE(waitFor([&] { return queueStatus() == 1 && control->operationState() == 0; }));
    EXPECT_EQ(control->startStopCaption(), "Print restart");
    EXPECT_FALSE(control->queueShouldRun());
    poll();
    EXPECT_EQ(answer(), "Stopped");
    EXPECT_FALSE(fs::exists(commandFile()));
    // Stop while stopped: answered at the next poll.
    writeCommand("[Cmd]\nCmdID=Stop\n");
    // Nothing is left to pause here, so the poll that reads the command also answers it.
    poll();
    EXPECT_EQ(answer(), "Stopped");
}

// A Start is in state 2 while the core resumes. Without a usable printer it goes to state 8, and
// the next poll answers "Error" and returns to 0. With one it goes straight back to 0, and the
// next poll answers "Started".
TEST_F(ControlTest, StartWhileStoppedAnswersStartedOrErrorWithoutPrinter) {
    start(1);
    core.resumeResult = 1;  // every printer in error
    writeCommand("[Cmd]\nCmdID=Start\n");
    poll();
    EXPECT_EQ(control->operationState(), 2);
    ASSERT_TRUE(waitFor([&] { return control->operationState() == 8; }));
    poll();
    EXPECT_EQ(answer(), "Error");
    EXPECT_EQ(control->operationState(), 0);
    EXPECT_FALSE(fs::exists(commandFile()));

    core.resumeResult = 0;
    // The second attempt gets an enabled printer without an error, besides a core that resumes
    // successfully.
    setNumber("Printer\\Status\\Printer1", "EnablePrinter", 1);
    setNumber("Printer\\Status\\Printer1", "PrinterStatus", 0x20);
    writeCommand("[Cmd]\nCmdID=Start\n");
    poll();
    ASSERT_TRUE(waitFor([&] { return queueStatus() == 0 && control->operationState() == 0; }));
    EXPECT_EQ(control->startStopCaption(), "Pause");
    poll();
    EXPECT_EQ(answer(), "Started");
}

// Delete is in state 3 until the core has reported its counts and in state 4 until a poll has
// answered. That poll also empties the core's list and returns to state 0.
TEST_F(ControlTest, DeleteAnswersThePrintedCountsInCommandOrder) {
    start(1);
    // The counts differ and b.jpg comes before a.jpg, so sorted names or swapped counts would
    // show: Image001 must get 2 and Image002 must get 0.
    core.printed = {2, 0};
    writeCommand(
        "[Cmd]\nCmdID=Delete\n[ImageList]\nImageCount=2\nImage001=/p/b.jpg\n"
        "Image002=/p/a.jpg\n");
    poll();
    EXPECT_EQ(core.deleteList(), (std::vector<std::string>{"/p/b.jpg", "/p/a.jpg"}));
    EXPECT_EQ(control->operationState(), 3);
    ASSERT_TRUE(waitFor([&] { return control->operationState() == 4; }));
    poll();
    EXPECT_EQ(answer(), "Deleted");
    EXPECT_EQ(answer("ImageList", "ImageCount"), "2");
    EXPECT_EQ(answer("ImageList", "Image001"), "2");
    EXPECT_EQ(answer("ImageList", "Image002"), "0");
    EXPECT_EQ(control->operationState(), 0);
    EXPECT_TRUE(core.deleteList().empty());
}

// A stop asked for while the printers are still being started (SIGTERM right after the program
// came up) must not end the core under the start: the end runs once the start has returned.
TEST_F(ControlTest, EndDuringThePrinterStartRunsOnceTheStartHasReturned) {
    // Makes the core wait inside its start until releaseStart(). The start() helper cannot be used
    // here, as it waits for the start to finish.
    core.holdStart = true;
    ASSERT_TRUE(control->Initialize());
    control->StartPrinting();
    // The end must be requested while the core is really inside its start, not just before it.
    ASSERT_TRUE(waitFor([&] { return core.startEntered.load(); }));
    PostMessage(window, control->messages().appEnd, 0, 0);
    // Delivers the request. The control has now seen it, so no end and no closed view mean that it
    // was put off, not that it is still waiting in the queue.
    qel::pumpMessages();
    EXPECT_EQ(core.ends, 0);
    EXPECT_FALSE(view.closed);
    core.releaseStart();
    ASSERT_TRUE(waitFor([&] { return view.closed; }));
    EXPECT_EQ(core.ends, 1);
    EXPECT_EQ(queueStatus(), 4u);
}

// Exit sets state 7, and the end runs through to queue status 4 and the closing of the view. The
// answer is still held back until OnDestroy(), so "Exited" is the last thing an outside program
// sees.
TEST_F(ControlTest, ExitIsAnsweredWhenTheWindowIsDestroyed) {
    start(0);
    writeCommand("[Cmd]\nCmdID=Exit\n");
    poll();
    EXPECT_EQ(control->operationState(), 7);
    ASSERT_TRUE(waitFor([&] { return view.closed; }));
    EXPECT_EQ(answer(), "<none>");
    EXPECT_TRUE(fs::exists(commandFile()));
    EXPECT_EQ(queueStatus(), 4u);
    // Called directly, because the recording view only notes the request to close and the window
    // itself lives until TearDown.
    control->OnDestroy();
    EXPECT_EQ(answer(), "Exited");
    EXPECT_FALSE(fs::exists(commandFile()));
}

// While the automatic printer check runs (state 5) any command stops it (state 6) and waits;
// Stop and Exit also stop the folder watch and the job management. Once the check has completed
// the command goes its usual way.
struct DuringCheckCase {
    const char* command;
    // True if the folder watch and the job management must each be stopped exactly once more by
    // this command.
    bool stopsThreads;
    int stateAfter;      // operation state after the first poll once the check completed
    const char* answer;  // the answer of that poll
};

class CommandDuringCheckTest : public ControlTest,
                               public ::testing::WithParamInterface<DuringCheckCase> {};

// Follows one command through the check: state 5 while it runs, 6 once the command has stopped it,
// 0 when the completion arrives, and then the state the command itself leads to.
TEST_P(CommandDuringCheckTest, StopsTheCheckAndWaitsForIt) {
    const DuringCheckCase& c = GetParam();
    // Set before the start, so that the first poll finds a printer in error and begins the check.
    autoResetWithPrinterInError();
    start(0);
    poll();
    EXPECT_EQ(control->operationState(), 5);
    // State 5 is set before the core has necessarily begun, so the test waits for the core's own
    // count.
    ASSERT_TRUE(waitFor([&] { return core.hwChecksStarted == 1; }));
    // Starting values: the comparisons below use differences, so stops counted during the start do
    // not matter.
    const int checkStops = core.hwChecksStopped, watchStops = core.watchStops,
              jobStops = core.jobStops;
    writeCommand(std::string("[Cmd]\nCmdID=") + c.command + "\n");
    poll();
    EXPECT_EQ(control->operationState(), 6);
    EXPECT_EQ(core.hwChecksStopped, checkStops + 1);
    EXPECT_EQ(core.watchStops - watchStops, c.stopsThreads ? 1 : 0);
    EXPECT_EQ(core.jobStops - jobStops, c.stopsThreads ? 1 : 0);
    EXPECT_EQ(answer(), "<none>");
    EXPECT_TRUE(fs::exists(commandFile()));
    // Still checking: the command stays pending.
    poll();
    EXPECT_EQ(control->operationState(), 6);
    // The command read by the earlier poll is still the pending one.
    EXPECT_EQ(control->pendingCommand(), CPMControl::ParseCommand(c.command));

    // The printer leaves the error first; otherwise the next poll could begin another check
    // instead of carrying out the command.
    setNumber("Printer\\Status\\Printer1", "PrinterStatus", 0x20);
    PostMessage(window, control->messages().hwCheckComplete, WPARAM(-1), 0);
    ASSERT_TRUE(waitFor([&] { return control->operationState() == 0; }));
    poll();
    EXPECT_EQ(control->operationState(), c.stateAfter);
    EXPECT_EQ(answer(), c.answer);
}

// The queue is still running after the check, so Start and GetStatus are answered "Started" at
// once. Stop, Delete and Exit only begin their work in that poll, in states 1, 3 and 7, and have
// no answer yet. The last argument names each case after its command.
INSTANTIATE_TEST_SUITE_P(EveryCommand, CommandDuringCheckTest,
                         ::testing::Values(DuringCheckCase{"Stop", true, 1, "<none>"},
                                           DuringCheckCase{"Start", false, 0, "Started"},
                                           DuringCheckCase{"Exit", true, 7, "<none>"},
                                           DuringCheckCase{"Delete", false, 3, "<none>"},
                                           DuringCheckCase{"GetStatus", false, 0, "Started"}),
                         [](const auto& info) { return std::string(info.param.command); });

// The recovery is due when it is switched on and an enabled printer reports 0x4 or 0x2. IDs 3 and
// 7 count while 8 is ignored. Every case writes all four keys, so none depends on the case before
// it.
TEST_F(ControlTest, AutomaticRecoveryTestReadsThePrinterKeys) {
    struct Case {
        const char* name;
        DWORD autoReset, enable, scsi, status;
        bool expected;
    } cases[] = {
        {"error", 1, 1, 3, 0x4, true},
        {"out of paper", 1, 1, 7, 0x2, true},
        {"idle", 1, 1, 3, 0x20, false},
        {"id 8 ignored", 1, 1, 8, 0x4, false},
        {"disabled printer", 1, 0, 3, 0x4, false},
        {"auto reset off", 0, 1, 3, 0x4, false},
    };
    for (const Case& c : cases) {
        setNumber("Printer\\Status\\Setting", "EnableAutoReset", c.autoReset);
        setNumber("Printer\\Status\\Printer2", "EnablePrinter", c.enable);
        setNumber("Printer\\Status\\Printer2", "SCSI-ID", c.scsi);
        setNumber("Printer\\Status\\Printer2", "PrinterStatus", c.status);
        EXPECT_EQ(control->IsHwCheck(), c.expected) << c.name;
    }
    control->setQueueShouldRun(false);
    EXPECT_FALSE(control->IsHwCheck());
}

// A stop of printing by a printer error owes the automatic recovery until printing runs again,
// also once the printer shows no error any more (the fault was cleared before the stop
// completed): nothing else would restart the queue. A stop by the operator owes none.
struct StopCase {
    const char* name;
    // Brings printing to a stop in one particular way; the test then waits for the stop to
    // complete.
    std::function<void(CPMControl&, HWND)> stop;
    bool recovers;
};

// GoogleTest finds this function by its name and prints a case with it. Without it, a failure
// would show the raw bytes of the structure.
void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.name;
}

class StopThenIdlePrinterTest : public ControlTest,
                                public ::testing::WithParamInterface<StopCase> {};

// All cases end with a stopped queue and a printer without an error, so only the cause of the stop
// can decide whether the next poll begins a check (state 5) or does nothing (state 0).
TEST_P(StopThenIdlePrinterTest, TheCommandPollerStartsTheRecoveryOnlyAfterAPrinterError) {
    const StopCase& c = GetParam();
    autoResetWithPrinterInError();
    start(0);
    c.stop(*control, window);
    ASSERT_TRUE(waitFor([&] { return queueStatus() == 1 && control->operationState() == 0; }));
    // Changed only after the stop has completed, so the printer's present status gives no reason
    // for a recovery any more.
    setNumber("Printer\\Status\\Printer1", "PrinterStatus", 0x1);
    poll();
    EXPECT_EQ(control->operationState(), c.recovers ? 5 : 0);
    ASSERT_TRUE(waitFor([&] { return core.hwChecksStarted == (c.recovers ? 1 : 0); }));
    if (!c.recovers) return;
    // The recovery's restart finds the printer ready: printing runs and nothing more is owed.
    PostMessage(window, control->messages().hwCheckComplete, 0, 0);
    ASSERT_TRUE(waitFor([&] { return queueStatus() == 0 && control->operationState() == 0; }));
    EXPECT_FALSE(control->stoppedByPrinterError());
    // One more poll shows that the recovery is not started a second time.
    poll();
    EXPECT_EQ(control->operationState(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StopThenIdlePrinterTest,
    ::testing::Values(StopCase{"EveryPrinterFailedWhilePrinting",
                               [](CPMControl& control, HWND) {
                                   // A broadcast reaches the test's window too, because it is a
                                   // top-level window.
                                   PostMessage(HWND_BROADCAST, control.messages().pauseStart, 0, 0);
                               },
                               true},
                      StopCase{"ARestartMetEveryPrinterInError",
                               [](CPMControl& control, HWND window) {
                                   // Reports a finished restart with wParam 0 although none was
                                   // asked for; the control must treat it as a failure by printer
                                   // error.
                                   PostMessage(window, control.messages().restartComplete, 0, 0);
                               },
                               true},
                      StopCase{"TheOperatorStopped",
                               [](CPMControl& control, HWND) { control.OnButtonStartStop(); },
                               false}),
    [](const auto& info) { return std::string(info.param.name); });

// An update while printing waits for the running jobs, reloads the settings and resumes the queue.
TEST_F(ControlTest, SettingsUpdateWhileRunningPausesReloadsAndResumes) {
    qel::ScopedClockSpeed fast(100);
    setNumber("Printer\\Status\\Printer1", "EnablePrinter", 1);
    setNumber("Printer\\Status\\Printer1", "PrinterStatus", 0x20);
    start(0);
    // Keeps the first request waiting, so that the second one arrives while the update is still in
    // progress.
    core.activeJobs = true;
    PostMessage(window, control->messages().updateSetting, 0, 0);
    PostMessage(window, control->messages().updateSetting, 0, 0);
    ASSERT_TRUE(waitFor([&] { return updateAnswers.size() == 2; }));
    // The second request is refused while the first waits for its jobs (the two answers may
    // arrive in either order).
    std::sort(updateAnswers.begin(), updateAnswers.end());
    EXPECT_EQ(updateAnswers, (std::vector<int>{1, 2}));
    // Changed while the update is waiting. Finding 25 in the settings afterwards shows that they
    // were read after the jobs had ended and not when the request came in.
    setNumber("SpoolInfo", "HistoryLife", 25);
    core.activeJobs = false;
    // Both conditions are needed: the core may have resumed before the control has finished its
    // update.
    ASSERT_TRUE(waitFor([&] { return core.resumes == 1 && !control->updateInProgress(); }));
    EXPECT_EQ(GetSetting()->HistoryLife, 25);
    EXPECT_EQ(queueStatus(), 0u);
    EXPECT_EQ(control->startStopCaption(), "Pause");
    EXPECT_TRUE(control->queueShouldRun());
    EXPECT_EQ(view.busyTexts.back(), ids::kCheckingAfterUpdate);
    EXPECT_TRUE(view.conditionSetup);
}

// With the queue already stopped there are no jobs to wait for: the request is answered 0, and the
// queue stays stopped after the reload.
TEST_F(ControlTest, SettingsUpdateWhileStoppedEndsWithTheReload) {
    qel::ScopedClockSpeed fast(100);
    start(1);
    // The second round shows that the first one left nothing behind, neither an update still in
    // progress nor a changed memory of the queue having been stopped.
    for (int round = 0; round < 2; ++round) {
        updateAnswers.clear();
        PostMessage(window, control->messages().updateSetting, 0, 0);
        ASSERT_TRUE(waitFor([&] { return !updateAnswers.empty() && !control->updateInProgress(); }))
            << round;
        EXPECT_EQ(updateAnswers, std::vector<int>{0}) << round;
        EXPECT_TRUE(control->stoppedBeforeUpdate());
        EXPECT_TRUE(view.conditionSetup) << round;
    }
    // The core was never asked to resume, so an update does not restart a queue that was stopped
    // before it.
    EXPECT_EQ(core.resumes, 0);
    EXPECT_EQ(queueStatus(), 1u);
}

TEST_F(ControlTest, PauseStartWhilePrintingStopsAndRemembersTheError) {
    start(0);
    PostMessage(HWND_BROADCAST, control->messages().pauseStart, 0, 0);
    // Also waits for stopping() to end, so that the checks do not run in the middle of the stop.
    ASSERT_TRUE(waitFor([&] { return queueStatus() == 1 && !control->stopping(); }));
    EXPECT_EQ(control->startStopCaption(), "Print restart");
    EXPECT_FALSE(view.inTray);  // PopupOnError brings the window back
    // An end that meets no usable printer shows message 301 once it completes.
    core.holdEnd = true;
    control->OnButtonEnd();
    PostMessage(HWND_BROADCAST, control->messages().pauseStart, 0, 0);
    PostMessage(HWND_BROADCAST, control->messages().endComplete, 0, 0);
    ASSERT_TRUE(waitFor([&] { return view.closed; }));
    EXPECT_EQ(app.lastMessageId(), ids::kErrorDuringPrint);
    EXPECT_EQ(queueStatus(), 4u);
}

TEST_F(ControlTest, CommandFileOfAnotherUserIsRefusedAndLogged) {
    // Only root may switch the child to another user and give a file away.
    if (::geteuid() != 0) GTEST_SKIP() << "runs a child under another uid only as root";
    start(1);
    const UINT appEnd = control->messages().appEnd;
    const std::string file = commandFile();
    struct stat folder {};
    ASSERT_EQ(::stat(fs::path(file).parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0770u);

    // A process of another user can neither reach our message endpoint nor write a command.
    const pid_t child = ::fork();
    if (child == 0) {
        // The groups must go before the user, because after setuid the process may no longer
        // change them. Dropping the extra groups matters as well, since the folder admits its
        // group. Exit code 10 means that the switch failed, 11 that the command could be written,
        // and 0 that it was refused.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        PostMessage(HWND_BROADCAST, appEnd, 0, 0);
        std::ofstream out(file);
        out << "[Cmd]\nCmdID=Exit\n";
        out.flush();
        ::_exit(out.good() ? 11 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Gives a message from the child the chance to arrive; without pumping, ending() would be
    // false in any case.
    qel::pumpMessages();
    EXPECT_FALSE(control->ending());

    // A command file that another user owns (left by some other means) is refused unread.
    writeCommand("[Cmd]\nCmdID=Exit\n");
    // Keeps the content, a valid Exit command, and changes only the owner, so the refusal can rest
    // on nothing else.
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    poll();
    EXPECT_EQ(control->operationState(), 0);
    EXPECT_EQ(control->pendingCommand(), 0);
    EXPECT_EQ(answer(), "<none>");
    // The refused file is removed as well, so later polls do not meet it again.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_NE(operationLog().find("外部操作ファイル拒否"), std::string::npos);
}

// The program without a display: the same command files on the print core with no printer.
class HeadlessProgramTest : public qel::test::StationRootTest {
  protected:
    // The program runs in a process of its own and shares only the station root with the test, so
    // everything it needs must be in place there before it is started.
    void SetUp() override {
        test::writeValidConfiguration(root() / "print1");
        setNumber("LogInfo", "UseLog", 1);
        CreateSetting()->LoadSetting();
        test::writeFile(GetSetting()->programFolder + "VX3D_A.DAT", "");
        ASSERT_TRUE(qel::test::registerComponents(
            {"Faultdesk", "Kitroster", "Canvasleaf", "Warpgrid", "Davivarizer", "Tagleaf",
             "Jpegleaf", "Lumaleaf", "Chromaleaf", "Bitleaf", "Cardbay"}));
    }
    void TearDown() override {
        // Also runs when SetUp or the test gave up early. The handle may then be null, or the
        // program may still be running; in that case it is killed and waited for before the handle
        // is closed.
        if (process) {
            if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
                kill(qel::processIdOf(process), SIGKILL);
                WaitForSingleObject(process, INFINITE);
            }
            CloseHandle(process);
        }
        DeleteSetting();
    }
    // Waits (at most a minute of real time) for pred while the program runs.
    bool whileRunning(const std::function<bool()>& pred) {
        // 6000 rounds of 10 ms make the minute. The wait on the process serves as the pause and
        // also notices its end.
        for (int i = 0; i < 6000; ++i) {
            if (pred()) return true;
            // The program has ended. The condition is tried once more, because it may have become
            // true just before that.
            if (WaitForSingleObject(process, 10) != WAIT_TIMEOUT) return pred();
        }
        return pred();
    }
    std::string answerOf(const std::string& command) {
        const std::string folder = GetSetting()->controlFolder;
        std::error_code ec;
        fs::remove(folder + "ProgramStatus.txt", ec);
        writeCommand(command);
        // Answered: the answer written and the command file deleted after it.
        std::string answer = "<none>";
        whileRunning([&] {
            if (fs::exists(folder + "ProgramCommand.txt")) return false;
            answer = qel::readIniString(folder + "ProgramStatus.txt", "Status", "Status")
                         .value_or("<none>");
            return answer != "<none>";
        });
        return answer;
    }
    // As an outside program does: the whole file at once, so that no poll reads half of it.
    static void writeCommand(const std::string& command) {
        const std::string file = GetSetting()->controlFolder + "ProgramCommand.txt";
        test::writeFile(file + ".new", "[Cmd]\nCmdID=" + command + "\n");
        // A rename within one folder takes effect in one step, so the program sees either no
        // command file or a complete one.
        fs::rename(file + ".new", file);
    }
    // Used as the text of failure messages. With the error code a missing log folder gives an
    // empty text instead of an exception.
    std::string programLog() const {
        std::string all;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root() / "Pressdeck" / "Log", ec))
            all += test::readFile(e.path());
        return all;
    }

    HANDLE process = nullptr;
};

TEST_F(HeadlessProgramTest, AnswersTheCommandFilesAndEndsOnExit) {
    // The program inherits the variable when it is started. It is removed right afterwards, so
    // that processes started later do not get it.
    ASSERT_EQ(::setenv("QEL_CLOCK_SPEED", "10", 1), 0);
    process = qel::spawnProcess({PRESSDECK_PROGRAM, "--headless"});
    ::unsetenv("QEL_CLOCK_SPEED");
    ASSERT_NE(process, nullptr);
    // No printer: printing stays stopped.
    ASSERT_TRUE(whileRunning([] { return ReadRegNumber("SpoolInfo", "QueueStatus") == 1; }))
        << programLog();
    EXPECT_EQ(answerOf("getstatus"), "Stopped");
    EXPECT_EQ(answerOf("Pause"), "Error");
    EXPECT_EQ(answerOf("Start"), "Error");  // still no usable printer
    // Written without answerOf(), because this answer belongs to the end of the program: the test
    // waits for the process first and reads the file afterwards.
    writeCommand("Exit");
    ASSERT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0) << programLog();
    // Preset to a value other than 0, so that a failed query cannot pass for a clean exit.
    DWORD code = 99;
    GetExitCodeProcess(process, &code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(
        qel::readIniString(GetSetting()->controlFolder + "ProgramStatus.txt", "Status", "Status")
            .value_or("<none>"),
        "Exited");
    EXPECT_FALSE(fs::exists(GetSetting()->controlFolder + "ProgramCommand.txt"));
    // The program leaves the same queue status behind as the control does after Exit in the window
    // tests.
    EXPECT_EQ(ReadRegNumber("SpoolInfo", "QueueStatus"), 4u);
}

}  // namespace
}  // namespace pressdeck
