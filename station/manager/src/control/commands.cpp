// The command files of the Control folder and the settings-update handshake.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "pressdeck/app.h"
#include "pressdeck/control/control.h"
#include "pressdeck/file_lock.h"
#include "pressdeck/names.h"
#include "pressdeck/settings.h"
#include "pressdeck/strings.h"
#include "pressdeck/utilities.h"
#include "qel/base/files.h"
#include "qel/base/ini.h"
#include "qel/base/strings.h"
#include "qel/clock/clock.h"
#include "qel/sync/sync.h"

namespace fs = std::filesystem;

namespace pressdeck {

namespace {

constexpr const char* kCommandFile = "ProgramCommand.txt";
constexpr const char* kStatusFile = "ProgramStatus.txt";
// Format shared by deleteCommandFile and WriteQueueStatusFile: it takes the path first, then the
// error code as an int.
constexpr const char* kDeleteFailedLine =
    "[CMainDlg::CheckOperationFile()] [%s]削除失敗　エラー：%d";

bool fileExists(const std::string& path) {
    // The error_code overload reports a failed lookup as "not there" instead of throwing.
    std::error_code ec;
    return fs::exists(path, ec);
}

bool removeFile(const std::string& path) {
    // DeleteFile refuses a read-only file, so the attributes are reset first.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    return DeleteFileA(path.c_str()) != FALSE;
}

std::string iniText(const std::string& file, const char* section, const char* key,
                    const char* fallback) {
    // A value longer than 259 characters is cut to fit the buffer; a missing section or key gives
    // the fallback.
    char buffer[260] = {};
    GetPrivateProfileStringA(section, key, fallback, buffer, sizeof buffer, file.c_str());
    return buffer;
}

bool eventSignalled(HANDLE event) {
    // A zero timeout makes this a poll that does not block, and a null handle reads as not
    // signalled. The update event is created as manual-reset, so polling does not consume its
    // signal.
    return event && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

bool mutexPresent(const char* name) {
    // Being able to open the mutex shows that some process has it, without taking ownership. The
    // handle is closed at once so that this probe does not keep the mutex alive.
    HANDLE h = OpenMutex(SYNCHRONIZE, FALSE, name);
    if (!h) return false;
    CloseHandle(h);
    return true;
}

}  // namespace

std::string CPMControl::commandFilePath() const {
    // Plain concatenation, so m_controlFolder must already end in a separator.
    return m_controlFolder + kCommandFile;
}

std::string CPMControl::statusFilePath() const {
    return m_controlFolder + kStatusFile;
}

// Kind 0 words the application state kept in QueueStatus, kind 3 the answer to an unknown command,
// and other kinds the value of m_operationState. The same number therefore reads differently: 4 is
// "Exited" with kind 0 but "Deleted" with kind 1.
std::string CPMControl::QueueStatusWord(int value, int kind) {
    if (kind == 0) {
        static const char* const words[] = {"Started", "Stopped", "PM_QUEUE_HWCHECK",
                                            "PM_QUEUE_STOP_WAIT", "Exited"};
        return value >= 0 && value <= 4 ? words[value] : "Error";
    }
    if (kind == 3) return value == 0 ? "Error" : "";
    static const char* const words[] = {
        "QUEUE_WAIT", "QUEUE_RUNNING",        "QUEUE_RESTARTING",     "QUEUE_JOB_DELETING",
        "Deleted",    "QUEUE_HW_CHECKING",    "QUEUE_HW_CHECKENDING", "QUEUE_EXITTING",
        "Error",      "QUEUE_PXCALIB_RUNNING"};
    return value >= 0 && value <= 9 ? words[value] : "Error";
}

// Returns the one-based position in the table, ignoring case, or 0 for unknown text: "getstatus"
// gives 5. The case labels in CheckOperationFile rely on this order.
int CPMControl::ParseCommand(const std::string& text) {
    static const char* const commands[] = {"Stop", "Start", "Exit", "Delete", "GetStatus"};
    for (int i = 0; i < 5; ++i)
        if (qel::equalsNoCase(text, commands[i])) return i + 1;
    return 0;
}

int CPMControl::CheckAppStatus() {
    const std::string key = PmKey("SpoolInfo");
    if (!RegValueExistsAt(HKEY_LOCAL_MACHINE, key, "QueueStatus")) {
        WriteLog(&m_operationLog, "[CMainDlg::CheckAppStatus()] キー「QueueStatus」無し");
        // A missing value is logged and then treated as state 0, "Started".
        return 0;
    }
    return int(ReadRegNumberAt(HKEY_LOCAL_MACHINE, key, "QueueStatus"));
}

void CPMControl::SetQueueStatus(DWORD value) {
    WriteRegNumber(HKEY_LOCAL_MACHINE, PmKey("SpoolInfo"), "QueueStatus", value);
}

bool CPMControl::IsHwCheckRunning() {
    // State 2 is set while printers are being started or resumed; threadUpdateSetting waits for it
    // to pass before settings are applied.
    return ReadRegNumberAt(HKEY_LOCAL_MACHINE, PmKey("SpoolInfo"), "QueueStatus") == 2;
}

// Decides whether CheckOperationFile may begin an automatic recovery. The queue must be meant to
// run and EnableAutoReset must be 1; then either a stop caused by printer errors or one enabled
// printer in error is enough.
bool CPMControl::IsHwCheck() {
    if (!m_queueShouldRun) return false;
    const std::string setting = "Printer\\Status\\Setting";
    if (!RegValueExists(setting, "EnableAutoReset")) {
        WriteLog(&m_operationLog, "[CMainDlg::IsHwCheck()] EnableAutoReset Key Is Not exsit");
        return false;
    }
    if (ReadRegNumber(setting, "EnableAutoReset") != 1) return false;
    // m_appState is the value CheckOperationFile read at the start of the same pass, where 1 means
    // stopped.
    if (m_stoppedByPrinterError && m_appState == 1) return true;
    for (int n = 1; n <= 6; ++n) {
        const std::string key = "Printer\\Status\\Printer" + std::to_string(n);
        if (ReadRegNumber(key, "EnablePrinter") == 0) continue;
        if (ReadRegNumber(key, "SCSI-ID") > 7) continue;
        // Either of the bits 0x2 and 0x4 marks an error, the same mask CheckPrinterStatus uses. A
        // status of 0x50 does not match.
        if (ReadRegNumber(key, "PrinterStatus") & 0x6) return true;
    }
    return false;
}

// Discards a leftover command at start and at window destruction, so that it is not carried out by
// the next run. Initialize calls this before m_operationLog is opened, hence the main log.
void CPMControl::DeleteOperationFile() {
    const std::string path = commandFilePath();
    if (!fileExists(path)) return;
    if (!removeFile(path))
        WriteLog(mainLog(), "[CMainDlg::DeleteOperationFile()] [%s] 削除失敗 エラー：%d",
                 path.c_str(), int(GetLastError()));
}

void CPMControl::deleteCommandFile() {
    const std::string path = commandFilePath();
    if (!removeFile(path))
        WriteLog(&m_operationLog, kDeleteFailedLine, path.c_str(), int(GetLastError()));
}

// Accepts a command file if its owner is our effective user or its group our effective group; one
// match is enough. A refused file is logged in both logs and deleted, so it is not refused again
// each second. If stat fails, nothing is deleted and the next pass looks again.
bool CPMControl::commandFileAccepted(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (st.st_uid == ::geteuid() || st.st_gid == ::getegid()) return true;
    WriteLog(&m_operationLog,
             "[CMainDlg::CheckOperationFile()] 外部操作ファイル拒否[%s] (uid %u, gid %u)",
             path.c_str(), unsigned(st.st_uid), unsigned(st.st_gid));
    WriteLog(mainLog(),
             "[CMainDlg::CheckOperationFile()] 外部操作ファイル拒否[%s] (uid %u, gid %u)",
             path.c_str(), unsigned(st.st_uid), unsigned(st.st_gid));
    deleteCommandFile();
    return false;
}

// Replaces the status file as one step under the lock named after its path. For an unknown command
// the caller still holds the command file's lock, so the order is command file first, status file
// second; taking them the other way round elsewhere could deadlock.
void CPMControl::WriteQueueStatusFile(int value, int kind) {
    const std::string path = statusFilePath();
    const std::string word = QueueStatusWord(value, kind);
    ScopedNamedMutex lock(FileLockName(path));
    // Removing the old file first keeps image entries of an earlier Delete answer out of this one.
    if (fileExists(path) && !removeFile(path))
        WriteLog(&m_operationLog, kDeleteFailedLine, path.c_str(), int(GetLastError()));
    WritePrivateProfileStringA("Status", "Status", word.c_str(), path.c_str());
    // Both values are needed: 4 with kind 0 is the "Exited" answer written by OnDestroy, which
    // carries no image list.
    if (value == 4 && kind == 1) {
        DailyLogFile* log = mainLog();
        WriteLog(log, "[CMainDlg::WriteQueueStatusFile()] [COMMAND_DELETE_ID] ");
        const std::vector<int> counts = m_core.DeletePrintedCounts();
        const std::string count = std::to_string(counts.size());
        WritePrivateProfileStringA("ImageList", "ImageCount", count.c_str(), path.c_str());
        WriteLog(log, "[CMainDlg::WriteQueueStatusFile()] [COMMAND_DELETE_ID] ImageCount = %s ",
                 count.c_str());
        for (size_t i = 0; i < counts.size(); ++i) {
            char key[16];
            // Keys count from one, as in the command file: three counts give ImageCount=3 and
            // Image001 to Image003.
            std::snprintf(key, sizeof key, "Image%03d", int(i + 1));
            const std::string printed = std::to_string(counts[i]);
            WritePrivateProfileStringA("ImageList", key, printed.c_str(), path.c_str());
            WriteLog(log, "[CMainDlg::WriteQueueStatusFile()] [COMMAND_DELETE_ID] %s = %s", key,
                     printed.c_str());
        }
    }
    WriteLog(&m_operationLog, "[CMainDlg::WriteQueueStatusFile()] file:[%s]　status:[%s] ",
             path.c_str(), word.c_str());
}

// The answer is written before the command file goes, so a requester that waits for its file to
// vanish finds the status ready. Clearing m_pendingCommand lets the next file be read; a file that
// could not be deleted would be taken as a new command.
void CPMControl::replyAndClear(int value, int kind, const char* logLine) {
    WriteLog(&m_operationLog, "%s", logLine);
    WriteQueueStatusFile(value, kind);
    deleteCommandFile();
    m_pendingCommand = 0;
}

// One pass of the command state machine, run from the command timer. A command is read once into
// m_pendingCommand and stays there over several passes, while m_operationState tracks the work in
// hand. Work is started by broadcasting a message; the completion handlers in control.cpp change
// the states, and a later pass sees that and answers.
int CPMControl::CheckOperationFile() {
    DailyLogFile* log = &m_operationLog;
    m_appState = CheckAppStatus();
    // Logged on a change of state only; otherwise the log would gain a line each second.
    if (m_appState != m_lastLoggedApp || m_operationState != m_lastLoggedOperation) {
        m_lastLoggedApp = m_appState;
        m_lastLoggedOperation = m_operationState;
        WriteLog(log, "[CMainDlg::CheckOperationFile()] アプリ状態：%s キュー状態：%s",
                 QueueStatusWord(m_appState, 0).c_str(),
                 QueueStatusWord(m_operationState, 1).c_str());
    }
    if (m_appState == 1 && m_operationState == 0 && !m_queueShouldRun)
        UpdateColorToolButton();
    else
        m_view.EnableColorTool(false);

    const std::string path = commandFilePath();
    if (!fileExists(path)) {
        // A requester can withdraw a pending command by removing its file. Work already broadcast
        // is not undone.
        m_pendingCommand = 0;
    } else if (m_pendingCommand == 0 && commandFileAccepted(path)) {
        WriteLog(log, "[CMainDlg::CheckOperationFile()] LockCmd　[%s] ", path.c_str());
        {
            // Held while the file is read, so that a writer using the same lock name cannot change
            // it halfway through.
            ScopedNamedMutex lock(FileLockName(path));
            WriteLog(log, "[CMainDlg::CheckOperationFile()] 外部操作ファイル発見[%s]",
                     path.c_str());
            const std::string text = iniText(path, "Cmd", "CmdID", "");
            m_pendingCommand = ParseCommand(text);
            WriteLog(log, "[CMainDlg::CheckOperationFile()] 外部操作[%s]", text.c_str());
            // A missing CmdID reads as empty text and lands here too: the status becomes "Error"
            // and the file is dropped.
            if (m_pendingCommand == 0) {
                WriteLog(log,
                         "[CMainDlg::CheckOperationFile()] 外部操作ファイル(エラーコメント)削除");
                WriteQueueStatusFile(0, 3);
                deleteCommandFile();
            } else if (m_pendingCommand == 4) {
                const int count = std::atoi(iniText(path, "ImageList", "ImageCount", "0").c_str());
                // Emptied first, so that names from an earlier Delete command are not deleted
                // again with this one.
                m_core.ClearDeleteList();
                for (int i = 1; i <= count; ++i) {
                    char key[16];
                    // The buffer fits the largest positive int: five letters, ten digits and the
                    // terminator make 16.
                    std::snprintf(key, sizeof key, "Image%03d", i);
                    const std::string file = iniText(path, "ImageList", key, " ");
                    WriteLog(log, "[CMainDlg::CheckOperationFile()] Delete File :[%s][%s]", key,
                             file.c_str());
                    m_core.SetDeleteJob(file);
                }
            }
        }
        WriteLog(log, "[CMainDlg::CheckOperationFile()] UnlockCmd[%s] ", path.c_str());
    }

    const bool idle = m_operationState == 0;
    const bool settled = m_appState == 0 || m_appState == 1;
    // Cuts short a running printer check so that a command can proceed. Moving from 5 to 6 makes
    // the request happen once; the command stays pending until OnAppHwCheckComplete sets the state
    // to 0. Stop and Exit also halt the spool watch and job threads, Start, Delete and GetStatus
    // do not.
    auto stopCheck = [this](bool alsoThreads) {
        m_operationState = 6;
        WriteLog(mainLog(), "[CMainDlg::StopPrinterHwCheck()] Called");
        m_core.StopHwCheckThread();
        WriteLog(mainLog(), "[CMainDlg::StopPrinterHwCheck()] End");
        if (alsoThreads) {
            m_core.StopSpoolWatchThread();
            m_core.StopJobMngThread();
        }
    };
    switch (m_pendingCommand) {
        case 1:  // Stop
            // A Stop on a running queue takes several passes: state 1 and the broadcast, then
            // PrintStopProc, then pauseComplete sets QueueStatus to 1 and the operation to 0. The
            // next pass meets the first branch and answers "Stopped".
            m_queueShouldRun = false;
            if (m_appState == 1 && idle) {
                replyAndClear(1, 0,
                              "[CMainDlg::CheckOperationFile()] 外部操作ファイル(キュー停止)削除");
            } else if (m_appState == 0 && idle) {
                WriteLog(log, "[CMainDlg::CheckOperationFile()] 一時停止処理メッセージ発行");
                m_operationState = 1;
                broadcast(m_ids.stopQueue);
            } else if (m_operationState == 5) {
                stopCheck(true);
            }
            break;
        case 2:  // Start
            m_queueShouldRun = true;
            // State 8 is left by OnAppReStartComplete when a requested restart found no usable
            // printer. It is answered with "Error", while a queue that is running gives "Started".
            if ((m_appState == 0 && idle) || m_operationState == 8) {
                const bool failed = m_operationState == 8;
                m_operationState = 0;
                replyAndClear(failed ? 8 : 0, failed ? 1 : 0,
                              "[CMainDlg::CheckOperationFile()] 外部操作ファイル(キュー開始)削除");
            } else if (m_appState == 1 && idle) {
                WriteLog(log, "[CMainDlg::CheckOperationFile()] 再開処理メッセージ発行");
                m_operationState = 2;
                broadcast(m_ids.startQueue);
            } else if (m_operationState == 5) {
                stopCheck(false);
            }
            break;
        case 3:  // Exit
            m_queueShouldRun = false;
            if (settled && idle) {
                WriteLog(log, "[CMainDlg::CheckOperationFile()] アプリ終了メッセージ発行");
                m_operationState = 7;
                broadcast(m_ids.appEnd);
                // Exit is not answered here. The marker makes OnDestroy write "Exited" and then
                // remove the command file, once the program really ends.
                m_exitMarker = 7;
            } else if (m_operationState == 5) {
                stopCheck(true);
            }
            break;
        case 4:  // Delete
            if (idle && settled) {
                // Delete runs in two stages: 3 while the worker deletes, then 4 from
                // OnAppDeleteJobComplete, which leads to the answer below.
                m_operationState = 3;
                broadcast(m_ids.deleteJobAll);
            } else if (m_operationState == 4) {
                // The order matters: the history is checked, the reply takes the printed counts
                // from the core, and only then is the delete list cleared.
                m_core.CheckDeleteHistory();
                replyAndClear(4, 1,
                              "[CMainDlg::CheckOperationFile()] 外部操作ファイル(中断指示)削除");
                m_core.ClearDeleteList();
                m_operationState = 0;
            } else if (m_operationState == 5) {
                stopCheck(false);
            }
            break;
        case 5:  // GetStatus
            // While other work is in hand the query waits, so the answer is a settled "Started" or
            // "Stopped".
            if (idle && settled) {
                replyAndClear(m_appState, 0,
                              "[CMainDlg::CheckOperationFile()] 外部操作ファイル(状態取り)削除");
            } else if (m_operationState == 5) {
                stopCheck(false);
            }
            break;
        default:
            // Recovery is considered only when no command is pending. State 5 marks the check, and
            // the broadcast comes back to handleRegistered, which starts the check thread.
            if (IsHwCheck() && idle && settled) {
                WriteLog(log, "[CMainDlg::CheckOperationFile()] アプリ自動復旧メッセージ発行");
                m_operationState = 5;
                broadcast(m_ids.hwCheck);
            }
            break;
    }
    return 1;
}

// --- Settings update ----------------------------------------------------------------------------

bool CPMControl::updateInProgress() const {
    return !eventSignalled(m_updateSettingEvent);
}

// Entry of the settings handshake. An accepted request runs through threadUpdateSetting,
// OnApplySetting and, if printing was on, threadResumeAfterUpdate and OnResumeAfterUpdate. The
// event stays reset for that whole path, and requests arriving meanwhile are answered 2.
LRESULT CPMControl::OnUpdateSetting() {
    WriteLog(mainLog(), "設定更新メッセージを受信しました。");
    if (eventSignalled(m_updateSettingEvent)) {
        // Reset here, on the window's thread, so that a second request arriving before the
        // worker runs is already answered 2.
        ResetEvent(m_updateSettingEvent);
        startWorker(m_updateWorker, &CPMControl::threadUpdateSetting);
    } else {
        sendUpdateSettingState(2);
    }
    // The flag still holds what the previous OnApplySetting found, as this update has not reached
    // that step yet.
    if (m_stoppedBeforeUpdate) OnOptFinished(2);
    return 0;
}

void CPMControl::threadUpdateSetting() {
    WriteLog(mainLog(), "ThreadUpdateSetting起動しました。");
    ResetEvent(m_updateSettingEvent);
    // With the spool watch stopped and waited for, the job test below is not overtaken by jobs it
    // would still pick up.
    m_core.StopSpoolWatchThread();
    m_core.WaitSpoolWatchThread();
    if (!m_core.HasActiveJobs()) {
        sendUpdateSettingState(0);
        // Posted instead of called, because OnOptFinished works on the view and belongs on the
        // window's thread. The mode travels in lParam.
        PostMessage(m_window, kOptFinishedLocalMessage, 0, 2);
    } else {
        sendUpdateSettingState(1);
        while (!m_shutdown && m_core.HasActiveJobs()) qel::Clock::sleep(1000);
        WriteLog(mainLog(), "未完成のジョブが全部処理された。");
    }
    // Makes the next PrintStartProc show the message for a start after an update.
    m_settingsUpdated = true;
    while (!m_shutdown && IsHwCheckRunning()) qel::Clock::sleep(500);
    PostMessage(m_window, kApplySettingMessage, 0, 0);
}

LRESULT CPMControl::OnApplySetting() {
    DailyLogFile* log = mainLog();
    WriteLog(log, "更新処理は始まった。");
    // The caption tells whether printing is on: the restart text means it was already stopped, and
    // it must then stay stopped after the update.
    m_stoppedBeforeUpdate = qel::equalsNoCase(m_caption, LoadResString(ids::kPrintRestart));
    if (!m_stoppedBeforeUpdate) {
        m_queueShouldRun = false;
        WriteLog(log, "プリントを一時停止。");
        PrintStopProc();
    }
    {
        // Keeps other holders of this mutex out while the settings are read again.
        ScopedNamedMutex access(names::kAccessSettingMutex);
        WriteLog(log, "更新された情報を読み込む。");
        if (CPMSetting* s = GetSetting()) s->LoadSetting();
    }
    if (!m_stoppedBeforeUpdate) {
        // PrintStopProc has just disabled the start/stop button, and it comes back when the pause
        // completes. The worker waits for that, so the resume cannot overtake the stop.
        startWorker(m_resumeAfterUpdateWorker, &CPMControl::threadResumeAfterUpdate);
    } else {
        // Nothing resumes printing that was stopped already: the update ends here, so that the
        // next one is taken and the condition set-up button comes back.
        SetEvent(m_updateSettingEvent);
        UpdateConditionSetupButton(1, true);
    }
    return 0;
}

void CPMControl::threadResumeAfterUpdate() {
    while (!m_shutdown && !m_startStopEnabled) qel::Clock::sleep(1000);
    PostMessage(m_window, kResumeAfterUpdateMessage, 0, 0);
}

LRESULT CPMControl::OnResumeAfterUpdate() {
    m_queueShouldRun = true;
    WriteLog(mainLog(), "プリント再開。");
    // The update ends when the restart completes: OnAppReStartComplete signals the event again.
    PrintStartProc();
    return 0;
}

// Tells the settings program how its request stands: 0 means no job is active, 1 that active jobs
// are finished first, 2 that an update is already running.
void CPMControl::sendUpdateSettingState(int state) {
    WriteLog(mainLog(), "条件設定アプリに通信する。状態：%d", state);
    PostMessage(HWND_BROADCAST, m_ids.updateSettingSuccess, WPARAM(state), 0);
}

LRESULT CPMControl::OnOptFinished(int mode) {
    UpdateConditionSetupButton(mode, true);
    m_view.RestoreFromTray();
    m_view.BringToFront();
    return 0;
}

// Mode 2 leaves the button as it is, 0 disables it, 1 enables it unless the settings program is
// open, and 3 enables it without that test. A running update disables it for modes 0, 1 and 3.
void CPMControl::UpdateConditionSetupButton(int mode, bool testSettingsProgram) {
    if (mode == 2) return;
    bool enable = false;
    if (eventSignalled(m_updateSettingEvent)) {
        if (mode == 3) {
            mode = 1;
            testSettingsProgram = false;
        }
        enable = mode == 1 && !(testSettingsProgram && mutexPresent(names::kSettingsToolMutex));
    }
    m_view.EnableConditionSetup(enable);
}

void CPMControl::UpdateColorToolButton() {
    // During an update the tool stays available only if printing had been stopped beforehand.
    m_view.EnableColorTool(eventSignalled(m_updateSettingEvent) || m_stoppedBeforeUpdate);
}

}  // namespace pressdeck
