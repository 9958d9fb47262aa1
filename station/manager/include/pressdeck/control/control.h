// The print manager's control: starting, pausing, resuming and ending printing, the registered
// messages of other programs, the command files of the Control folder and the settings-update
// handshake. The main dialog and the headless runner each own one and hand it the messages of
// their window; what only a window can do (busy window, tray, buttons, lists) the control asks of
// its front end through IControlView, which the headless runner leaves mostly empty.
//
// Print state ("QueueStatus" under SpoolInfo, HKEY_LOCAL_MACHINE), published for other programs:
//   0 "Started" printing runs, 1 "Stopped", 2 "PM_QUEUE_HWCHECK" starting or checking printers,
//   3 "PM_QUEUE_STOP_WAIT" stopping or ending, 4 "Exited"; any other value reads "Error".
// Operation state, the progress through one outside command or automatic action:
//   0 "QUEUE_WAIT" idle, 1 "QUEUE_RUNNING" stop asked, 2 "QUEUE_RESTARTING" start asked,
//   3 "QUEUE_JOB_DELETING", 4 "Deleted", 5 "QUEUE_HW_CHECKING" automatic printer check,
//   6 "QUEUE_HW_CHECKENDING" that check being stopped, 7 "QUEUE_EXITTING", 8 "Error" a start
//   found no usable printer, 9 "QUEUE_PXCALIB_RUNNING" the colour-correction tool runs.
//
// Command files, in the program's Control folder (INI format):
//   "ProgramCommand.txt"  [Cmd] CmdID = Stop | Start | Exit | Delete | GetStatus (any case);
//                         Delete also [ImageList] ImageCount = n, Image001.. = full paths.
//   "ProgramStatus.txt"   [Status] Status = the answer word; after Delete [ImageList]
//                         ImageCount and Image001.. = the sheets printed of each file.
// The command file is polled every 1000 ms (timer 1001). A command is answered once its effect
// is complete (a Stop while printing once the pause has completed); until then it stays pending
// and a newer command file is not read. Each file is read or replaced under the named mutex of
// its path (FileLockName). The Control folder is made accessible to the station's user and group
// only, and a command file owned by neither is refused, logged and deleted unread. Registered
// messages of other users never arrive: the message endpoint hears only the station's user and
// group.
//
// Settings update: "RA-ZI UpdateSetting" stops the folder watch, answers 0 (no job waiting,
// printing or spooling) or 1 (the jobs are finished first) or 2 (an update already runs), pauses
// printing, reloads the settings under "RA-ZI Access Setting Mutex" and resumes printing when it
// ran before. When printing was stopped already the update ends with the reload, so a later
// update is taken again.
//
// Threads: everything runs on the thread of the window given to Attach, except the workers of
// start, resume, delete-list and settings update, which report by posting to that window.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "pressdeck/control/messages.h"
#include "pressdeck/control/print_core.h"
#include "pressdeck/log.h"
#include "qel/base/types.h"
#include "qel/messages/messages.h"

namespace pressdeck {

class CPMApp;

// String ids of the control's messages and captions.
namespace ids {
inline constexpr unsigned kRequiredFileMissing = 101;
inline constexpr unsigned kDeleteJobFailed = 114;
inline constexpr unsigned kSpoolListAccess = 115;
inline constexpr unsigned kHistoryAccess = 116;
inline constexpr unsigned kErrorDuringPrint = 301;
inline constexpr unsigned kCheckingPrinter = 303;
inline constexpr unsigned kStopsAfterJob = 304;
inline constexpr unsigned kQuitsAfterJob = 305;
inline constexpr unsigned kPauseNotice1 = 306;
inline constexpr unsigned kPauseNotice2 = 307;
inline constexpr unsigned kPauseNotice3 = 308;
inline constexpr unsigned kConfirmExit = 309;
inline constexpr unsigned kPrintRestart = 605;
inline constexpr unsigned kPause = 606;
inline constexpr unsigned kMessageFont = 643;
inline constexpr unsigned kToolStartFailed = 700;
inline constexpr unsigned kToolMissing = 701;
inline constexpr unsigned kCheckingAfterUpdate = 57345;
}  // namespace ids

// Summary bits of the printers' status keys (CheckPrinterStatus).
inline constexpr int kNoPrinterPrinting = 1;
inline constexpr int kNoPrinterInError = 2;
inline constexpr int kAllPrintersInError = 4;

// What the control asks of its front end. Every call runs on the front end's thread.
class IControlView {
  public:
    virtual ~IControlView() = default;
    // The busy window: opened with the text of a string id (shown only when show), closed.
    virtual void ShowMessageDialog(unsigned /*textId*/, bool /*show*/, bool /*closeFirst*/) {}
    virtual void DeleteMessageDialog(bool /*closeMessageWindow*/) {}
    virtual bool HasBusyWindow() const { return false; }
    // The pause notice, the start/stop button's caption and enabled state (the control keeps
    // both itself; these mirror them).
    virtual void ShowMessageArea(bool /*show*/) {}
    virtual void StartStopChanged(const std::string& /*caption*/, bool /*enabled*/) {}
    // Buttons 1001 to 1004 (delete, refresh, hidden exit, tray).
    virtual void EnableEndButtons(bool /*enable*/) {}
    virtual void EnableColorTool(bool /*enable*/) {}
    // False when the front end has no condition set-up button.
    virtual bool EnableConditionSetup(bool /*enable*/) { return false; }
    // To the tray (stays shown where there is none), back from it, to the front.
    virtual void GoToTray() {}
    virtual void RestoreFromTray() {}
    virtual void BringToFront() {}
    // Visible and not minimised: error messages pop up.
    virtual bool IsShownNormally() const { return false; }
    // The lists.
    virtual void RefreshPrinterRows() {}
    virtual bool RefreshSpoolList() { return true; }
    virtual bool RefreshHistoryList() { return true; }
    virtual void SaveColumnWidths() {}
    // The end completed: close the front end (the window's close request with the ending flag).
    virtual void CloseFrontEnd() = 0;
};

class CPMControl {
  public:
    CPMControl(CPMApp& app, IPrintCoreControl& core, IControlView& view);
    ~CPMControl();
    CPMControl(const CPMControl&) = delete;
    CPMControl& operator=(const CPMControl&) = delete;

    // The window whose thread runs the control; its messages go to HandleMessage.
    void Attach(HWND window);
    HWND window() const { return m_window; }

    // The start, before the window is shown: the command file of an earlier run deleted, the
    // operation log opened, history expiry, core initialised, history timer. False when the
    // program is to end at once (the message was shown, WM_CLOSE posted, print state 4).
    bool Initialize();
    // The busy window "Checking printer. " and the start worker (print state 2).
    void StartPrinting();
    // Called by the front end when its window is destroyed: the "Exited" answer after an Exit
    // command, the command file deleted, print state 4.
    void OnDestroy();

    // A message of the window. True when it was one of the control's (result set); the caller
    // passes every message on to its default processing all the same.
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

    // --- Operations of the buttons and messages. ---
    // The busy window with the buttons it locks, and its end.
    void ShowMessageDialog(unsigned textId, bool show, bool closeFirst);
    void DeleteMessageDialog(bool closeMessageWindow);
    void OnButtonStartStop();
    void PrintStartProc();
    void PrintStopProc();
    void OnButtonEnd();
    void DeleteJobAll();
    void OnButtonRefresh();
    void ShowError(unsigned id, bool withCode, bool modeless = false);
    int CheckPrinterStatus();
    void RefreshPrinterStatus();

    // --- Completions. ---
    LRESULT OnAppStartComplete(int result);
    LRESULT OnAppReStartComplete(int result, int kind);
    LRESULT OnAppHwCheckComplete(int result, int kind);
    LRESULT OnAppDeleteJobComplete(WPARAM wParam, LPARAM lParam);

    // --- Command files. ---
    int CheckOperationFile();
    void WriteQueueStatusFile(int value, int kind);
    void DeleteOperationFile();
    static std::string QueueStatusWord(int value, int kind);
    static int ParseCommand(const std::string& text);
    int CheckAppStatus();
    static void SetQueueStatus(DWORD value);
    static bool IsHwCheckRunning();
    // Whether the command poller starts the automatic recovery: the queue is to run, automatic
    // recovery is on, and a printer shows an error or printing was stopped by a printer error.
    bool IsHwCheck();
    std::string commandFilePath() const;
    std::string statusFilePath() const;

    // --- Settings update. ---
    LRESULT OnUpdateSetting();
    LRESULT OnApplySetting();
    LRESULT OnResumeAfterUpdate();
    LRESULT OnOptFinished(int mode);
    void UpdateConditionSetupButton(int mode, bool testSettingsProgram);
    void UpdateColorToolButton();
    bool updateInProgress() const;

    // --- History expiry (timer 1000). ---
    bool HistoryLifeCheck();

    // --- State, for the front end and the tests. ---
    int operationState() const { return m_operationState; }
    void setOperationState(int state) { m_operationState = state; }
    int pendingCommand() const { return m_pendingCommand; }
    const std::string& startStopCaption() const { return m_caption; }
    bool startStopEnabled() const { return m_startStopEnabled.load(); }
    void setStartStopEnabled(bool enabled);
    bool queueShouldRun() const { return m_queueShouldRun; }
    void setQueueShouldRun(bool run) { m_queueShouldRun = run; }
    bool stopping() const { return m_stopping; }
    bool ending() const { return m_ending; }
    void setEnding() { m_ending = true; }
    bool errorDuringPrint() const { return m_errorDuringPrint; }
    bool stoppedByPrinterError() const { return m_stoppedByPrinterError; }
    bool settingsUpdated() const { return m_settingsUpdated.load(); }
    bool stoppedBeforeUpdate() const { return m_stoppedBeforeUpdate; }
    const ControlMessages& messages() const { return m_ids; }
    DailyLogFile& operationLog() { return m_operationLog; }
    DailyLogFile* mainLog() const;
    IPrintCoreControl& core() { return m_core; }

  private:
    void setCaption(unsigned id);
    void showMessageArea(bool show);
    void restoreStep();
    void broadcast(UINT message) const;
    void sendUpdateSettingState(int state);
    void deleteCommandFile();
    void replyAndClear(int value, int kind, const char* logLine);
    bool commandFileAccepted(const std::string& path);
    void threadUpdateSetting();
    void threadResumeAfterUpdate();
    void startWorker(std::thread& slot, void (CPMControl::*body)());
    // Runs the end that waited for a start or resume to return; false when none waited.
    bool endAfterStart();
    void runStart();
    void onCommandTimer();
    void onHistoryTimer();
    void captionRule();
    void refreshList(bool spool);
    void runResume();
    void runDeleteList();
    bool handleRegistered(UINT message, WPARAM wParam, LPARAM lParam);

    CPMApp& m_app;
    IPrintCoreControl& m_core;
    IControlView& m_view;
    ControlMessages m_ids;
    HWND m_window = nullptr;
    DailyLogFile m_operationLog;
    std::string m_controlFolder;

    int m_appState = 0;
    int m_operationState = 0;
    int m_pendingCommand = 0;
    int m_exitMarker = 0;
    int m_lastLoggedApp = -1;
    int m_lastLoggedOperation = -1;
    bool m_queueShouldRun = true;
    bool m_stopping = false;
    bool m_ending = false;
    bool m_errorDuringPrint = false;
    // Printing stopped by a printer error (every printer failed while printing, or a restart
    // met no usable printer) and not taken up again. The recovery is owed also once the printer
    // shows no error any more: a fault cleared before the stop completed leaves an idle printer
    // and a stopped queue, which nothing else restarts.
    bool m_stoppedByPrinterError = false;
    bool m_stoppedBeforeUpdate = false;
    std::atomic<bool> m_settingsUpdated{false};
    std::string m_caption;
    std::atomic<bool> m_startStopEnabled{true};

    HANDLE m_updateSettingEvent = nullptr;
    std::atomic<bool> m_shutdown{false};
    // Start or resume calls of the core still running on a worker, and an end that waits for
    // them (the core's end unloads the printer library that they are still inside).
    std::atomic<int> m_coreStartsRunning{0};
    bool m_endAfterStart = false;
    std::thread m_startWorker;
    std::thread m_resumeWorker;
    std::thread m_deleteWorker;
    std::thread m_updateWorker;
    std::thread m_resumeAfterUpdateWorker;
};

}  // namespace pressdeck
