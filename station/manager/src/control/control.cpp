/*
 * Runs the station's printing from the window's thread: start, pause, resume, deletion and end.
 * HandleMessage receives timers and messages and passes them to handlers; slow core calls run on
 * worker threads that post a completion message back, and the completion handlers set the caption,
 * buttons and registry state. The button caption doubles as the record of whether printing is on,
 * QueueStatus publishes the state, and m_operationState links completions to the command files
 * polled by the command timer. Attach must come before Initialize, and command polling starts only
 * once the first printer start has completed.
 */
#include "pressdeck/control/control.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "pressdeck/app.h"
#include "pressdeck/file_lock.h"
#include "pressdeck/names.h"
#include "pressdeck/order_list.h"
#include "pressdeck/pressgate_binding.h"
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

// "Printer\Status\Printer<n>".
std::string printerStatusKey(int n) {
    return "Printer\\Status\\Printer" + std::to_string(n);
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February are counted as the end of the previous year, which puts the leap day
    // last. 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
    // 135080 - 719468 is 0.
    y -= m <= 2;
    // Subtracting 399 makes the division round down for negative years: -1 gives era -1, not 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // For March and later the -3 is added in unsigned arithmetic, which wraps to the intended
    // value: March gives 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Seconds of a list time; the zero date (a text too short to read) lies before every other.
int64_t secondsOf(const SYSTEMTIME& t) {
    // Half the minimum leaves room to add or subtract a period without overflow. In
    // HistoryLifeCheck such a record counts as expired.
    if (t.wYear == 0 || t.wMonth == 0 || t.wDay == 0) return INT64_MIN / 2;
    return daysFromCivil(t.wYear, t.wMonth, t.wDay) * 86400 + t.wHour * 3600 + t.wMinute * 60 +
           t.wSecond;
}

}  // namespace

// RegisterWindowMessage gives the same number to every program that passes the same text, so these
// strings are the contract with other programs and must not change on one side alone. The numbers
// are known only at run time, which is why the dispatcher compares instead of using a switch.
ControlMessages ControlMessages::Register() {
    ControlMessages m{};
    m.notifyIcon = RegisterWindowMessage("WM_PRESSDECK_NOTIFY_ICON");
    m.startComplete = RegisterWindowMessage("WM_PRESSDECK_START_COMPLETE");
    m.restartComplete = RegisterWindowMessage("WM_PRESSDECK_RESTART_COMPLETE");
    m.hwCheckComplete = RegisterWindowMessage("WM_PRESSDECK_HWCHECK_COMPLETE");
    m.deleteJobComplete = RegisterWindowMessage("WM_PRESSDECK_DELETEJOB_COMPLETE");
    m.endComplete = RegisterWindowMessage("WM_PRESSDECK_END_COMPLETE");
    m.pauseStart = RegisterWindowMessage("WM_PRESSDECK_PAUSE_START");
    m.pauseComplete = RegisterWindowMessage("WM_PRESSDECK_PAUSE_COMPLETE");
    m.spoolException = RegisterWindowMessage("WM_PRESSDECK_SPOOL_EXCEPTION");
    m.historyException = RegisterWindowMessage("WM_PRESSDECK_HISTORY_EXCEPTION");
    m.spoolRefresh = RegisterWindowMessage(kSpoolRefreshMessage);
    m.historyRefresh = RegisterWindowMessage(kHistoryRefreshMessage);
    m.printerStatusRefresh = RegisterWindowMessage(names::kPrinterStatusRefresh);
    m.printerStatusStsRefresh = RegisterWindowMessage("PRESSDECK_PRINTERSTATUS_STS_REFRESH");
    m.stopQueue = RegisterWindowMessage("PRESSDECK_STOP_QUEUE");
    m.startQueue = RegisterWindowMessage("PRESSDECK_START_QUEUE");
    m.appEnd = RegisterWindowMessage("PRESSDECK_APP_END");
    m.hwCheck = RegisterWindowMessage("PRESSDECK_HWCHECK");
    m.hwCheckAll = RegisterWindowMessage("PRESSDECK_HWCHECK_ALL");
    m.deleteJobAll = RegisterWindowMessage("PRESSDECK_DELETEJOB_ALL");
    m.restartButton = RegisterWindowMessage("WM_PM_RESTART_KRV");
    m.updateSetting = RegisterWindowMessage(names::kUpdateSetting);
    m.updateSettingSuccess = RegisterWindowMessage(names::kUpdateSettingSuccess);
    m.optFinished = RegisterWindowMessage(names::kOptFinished);
    return m;
}

CPMControl::CPMControl(CPMApp& app, IPrintCoreControl& core, IControlView& view)
    : m_app(app), m_core(core), m_view(view), m_ids(ControlMessages::Register()) {
    // Signalled: no settings update in progress.
    m_updateSettingEvent = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    // The caption is state, not just text: kPause means printing is on, kPrintRestart that it is
    // stopped. OnButtonStartStop, OnButtonEnd, captionRule and the queue messages decide by
    // comparing it.
    m_caption = LoadResString(ids::kPause);
}

CPMControl::~CPMControl() {
    // Ends the polling loops of the update workers; without it the joins below could wait without
    // end.
    m_shutdown = true;
    for (std::thread* t : {&m_startWorker, &m_resumeWorker, &m_deleteWorker, &m_updateWorker,
                           &m_resumeAfterUpdateWorker})
        if (t->joinable()) t->join();
    // Closed after the joins, because the update worker still uses the event.
    if (m_updateSettingEvent) CloseHandle(m_updateSettingEvent);
}

void CPMControl::Attach(HWND window) {
    m_window = window;
}

DailyLogFile* CPMControl::mainLog() const {
    return &m_app.appLog();
}

// --- Start and end ------------------------------------------------------------------------------

bool CPMControl::Initialize() {
    // Prepares the folder, logs, history and core, but does not start the printers. The settings
    // must be loaded and the window attached by now. False means the closing of the window has
    // already been posted.
    DailyLogFile* log = mainLog();
    WriteLog(log, "[CMainDlg::OnInitDialog()] 初期化開始");
    const CPMSetting* s = GetSetting();
    m_controlFolder = s->controlFolder;
    // Outside programs command us through this folder: only the station's user and group may
    // write into it.
    std::error_code ec;
    fs::create_directories(m_controlFolder, ec);
    ::chmod(m_controlFolder.c_str(), 0770);
    // Done before any polling, so a command left from an earlier run is not obeyed.
    DeleteOperationFile();
    m_operationLog.OpenDailyLog(s->UseLog, s->LifeTimeDate,
                                s->GetLogFilePath("CheckOperationLog.txt"));
    SetQueueStatus(2);
    // For failures before the core is ready: the window is closed directly, without OnButtonEnd,
    // which would call End() on the core. State 4 is "Exited".
    auto endAtOnce = [this] {
        m_ending = true;
        PostMessage(m_window, WM_CLOSE, 0, 0);
        SetQueueStatus(4);
        return false;
    };
    if (!HistoryLifeCheck()) {
        WriteLog(log, "[CMainDlg::OnInitDialog()] 受付履歴ファイルチェック失敗");
        ShowError(ids::kHistoryAccess, true);
        return endAtOnce();
    }
    WriteLog(log, "[CMainDlg::OnInitDialog()] コアクラス初期化");
    const int r = m_core.Initialize(log);
    if (r != 0) {
        WriteLog(log, "[CMainDlg::OnInitDialog()] コアクラス初期化失敗[%d]", r);
        // A nonzero result from the core is itself the id of the message to show.
        ShowError(static_cast<unsigned>(r), true);
        return endAtOnce();
    }
    // The setting is in minutes and the timer wants milliseconds: 60 becomes 3,600,000.
    const UINT period = UINT(s->HistoryLifeCheck) * 60000u;
    SetTimer(m_window, kHistoryTimer, period, nullptr);
    WriteLog(log, "[CMainDlg::OnInitDialog()] 受付履歴ファイル削除タイミング用タイマー設定[%d]",
             int(period));
    return true;
}

void CPMControl::StartPrinting() {
    ShowMessageDialog(ids::kCheckingPrinter, true, true);
    WriteLog(mainLog(), "[CMainDlg::OnTimer()] メインコアモジュールStart()実行。");
    // Counted before the thread starts, so that an end request arriving straight away already sees
    // the start and waits for it.
    ++m_coreStartsRunning;
    startWorker(m_startWorker, &CPMControl::runStart);
    SetQueueStatus(2);
}

void CPMControl::OnDestroy() {
    DeleteMessageDialog(true);
    // Answers a pending Exit command. The status is written first and the command file removed
    // after it.
    if (m_exitMarker == 7) WriteQueueStatusFile(4, 0);
    DeleteOperationFile();
    SetQueueStatus(4);
}

void CPMControl::startWorker(std::thread& slot, void (CPMControl::*body)()) {
    // Assigning to a thread that is still joinable would terminate the program. The join blocks
    // the caller until the previous run in this slot has ended, so a worker must not restart its
    // own slot.
    if (slot.joinable()) slot.join();
    slot = std::thread([this, body] { (this->*body)(); });
}

void CPMControl::runStart() {
    const int r = m_core.Start();
    // Lowered before the message is posted. The handler may call OnButtonEnd, which would put off
    // the end once more if this start were still counted.
    --m_coreStartsRunning;
    PostMessage(m_window, m_ids.startComplete, WPARAM(r), 0);
}

void CPMControl::runResume() {
    const int r = m_core.Resume();
    --m_coreStartsRunning;
    // Queued ahead of the completion, so the printer rows are refreshed first.
    PostMessage(m_window, m_ids.printerStatusRefresh, 0, 0);
    PostMessage(m_window, m_ids.restartComplete, WPARAM(r), 0);
}

void CPMControl::runDeleteList() {
    const int r = m_core.DeleteListJob();
    PostMessage(m_window, m_ids.deleteJobComplete, WPARAM(r), 0);
}

// --- Busy window and buttons --------------------------------------------------------------------

void CPMControl::ShowMessageDialog(unsigned id, bool show, bool closeFirst) {
    WriteLog(mainLog(), "[CMainDlg::ShowMessageDialog(%d , %d)] Called", int(id), int(show));
    // Closing the old dialog enables the buttons again, so this has to come before they are
    // disabled.
    if (closeFirst) DeleteMessageDialog(true);
    m_view.EnableEndButtons(false);
    setStartStopEnabled(false);
    m_view.EnableColorTool(false);
    UpdateConditionSetupButton(0, true);
    m_view.ShowMessageDialog(id, show, closeFirst);
}

// Also restores the buttons; a caller that wants them disabled must do that afterwards. The
// condition set-up button still stays off while a settings update is running.
void CPMControl::DeleteMessageDialog(bool closeMessageWindow) {
    WriteLog(mainLog(), "[CMainDlg::DeleteMessageDialog(%d)] Called", int(closeMessageWindow));
    m_view.DeleteMessageDialog(closeMessageWindow);
    m_view.EnableEndButtons(true);
    setStartStopEnabled(true);
    UpdateConditionSetupButton(1, true);
}

void CPMControl::setStartStopEnabled(bool enabled) {
    // Also polled by threadResumeAfterUpdate, which takes true as the sign that the pause has
    // finished.
    m_startStopEnabled = enabled;
    m_view.StartStopChanged(m_caption, enabled);
}

void CPMControl::setCaption(unsigned id) {
    m_caption = LoadResString(id);
    m_view.StartStopChanged(m_caption, m_startStopEnabled);
}

void CPMControl::showMessageArea(bool show) {
    m_view.ShowMessageArea(show);
}

void CPMControl::ShowError(unsigned id, bool withCode, bool modeless) {
    const CPMSetting* s = GetSetting();
    // With the window in the tray and PopupOnError off, the error goes to the log and no message
    // is shown.
    if (m_view.IsShownNormally() || (s && s->PopupOnError))
        m_app.ShowMessage(id, withCode, -1, modeless);
    else
        WriteLog(mainLog(), "[CMainDlg] メッセージ[%u]表示なし", id);
}

void CPMControl::restoreStep() {
    const CPMSetting* s = GetSetting();
    if (s && s->PopupOnError) m_view.RestoreFromTray();
}

void CPMControl::broadcast(UINT message) const {
    // Reaches all top-level windows, our own included: messages such as stopQueue come back
    // through HandleMessage. Posting returns at once, so the work starts after the current
    // handler.
    PostMessage(HWND_BROADCAST, message, 0, 0);
}

// Sums up the enabled printers as bits that mostly state an absence, so callers negate them.
// Printer 1 at 0x10 and printer 2 at 0x4 give 0: one prints, one has an error, one is free of
// errors. A lone printer at 0x2 gives kNoPrinterPrinting and kAllPrintersInError.
int CPMControl::CheckPrinterStatus() {
    DailyLogFile* log = mainLog();
    WriteLog(log, "[CMainDlg::CheckPrinterStatus()] プリンタステータスチェック");
    bool anyPrinting = false, anyError = false, anyFree = false;
    for (int n = 1; n <= 6; ++n) {
        const std::string key = PmKey(printerStatusKey(n));
        if (ReadRegNumberAt(HKEY_LOCAL_MACHINE, key, "EnablePrinter") == 0) continue;
        const DWORD st = ReadRegNumberAt(HKEY_LOCAL_MACHINE, key, "PrinterStatus");
        // An error takes precedence: a printer with an error bit is not counted as printing, even
        // if a bit of 0x50 is set too.
        if (st & 0x6) {
            anyError = true;
        } else {
            anyFree = true;
            if (st & 0x50) anyPrinting = true;
        }
    }
    int bits = 0;
    if (!anyPrinting) {
        WriteLog(log, "[CMainDlg::CheckPrinterStatus()] 印刷中プリンタなし");
        bits |= kNoPrinterPrinting;
    }
    if (!anyError) {
        WriteLog(log, "[CMainDlg::CheckPrinterStatus()] エラープリンタなし");
        bits |= kNoPrinterInError;
    }
    // Also the outcome when no printer is enabled at all.
    if (!anyFree) {
        WriteLog(log, "[CMainDlg::CheckPrinterStatus()] 全プリンターエラー");
        bits |= kAllPrintersInError;
    }
    return bits;
}

void CPMControl::RefreshPrinterStatus() {
    m_view.RefreshPrinterRows();
    // Written before the broadcast, so a listener that reads the file on the message finds the new
    // state.
    if (const CPMSetting* s = GetSetting()) m_core.OutPrtStatusFile(s->statusFilePath);
    broadcast(m_ids.printerStatusStsRefresh);
}

void CPMControl::refreshList(bool spool) {
    if (spool) {
        WriteLog(mainLog(), "[CMainDlg::DefWindowProc()] スプールファイル更新メッセージ");
        if (m_view.RefreshSpoolList()) return;
        ShowError(ids::kSpoolListAccess, true, true);
    } else {
        WriteLog(mainLog(), "[CMainDlg::DefWindowProc()] 受付履歴ファイル更新メッセージ");
        if (m_view.RefreshHistoryList()) return;
        ShowError(ids::kHistoryAccess, true);
    }
    // A list that cannot be read again is treated as fatal and ends the program.
    OnButtonEnd();
}

// --- Printing -----------------------------------------------------------------------------------

void CPMControl::OnButtonStartStop() {
    WriteLog(mainLog(), "[CMainDlg::OnButtonStartStop()] [%s]ボタン押下", m_caption.c_str());
    // A press by the operator overrides the error stop, so this flag no longer triggers the
    // automatic recovery in IsHwCheck.
    m_stoppedByPrinterError = false;
    if (m_caption == LoadResString(ids::kPrintRestart)) {
        m_queueShouldRun = true;
        PrintStartProc();
    } else {
        m_queueShouldRun = false;
        PrintStopProc();
    }
}

// Begins a resume and returns; the outcome arrives as restartComplete and is handled by
// OnAppReStartComplete. Until then QueueStatus is 2.
void CPMControl::PrintStartProc() {
    DailyLogFile* log = mainLog();
    WriteLog(log, "[CMainDlg::PrintStartProc()] Called");
    setStartStopEnabled(false);
    const int s = CheckPrinterStatus();
    // The busy dialog is asked to show only when some enabled printer is in error.
    ShowMessageDialog(m_settingsUpdated ? ids::kCheckingAfterUpdate : ids::kCheckingPrinter,
                      !(s & kNoPrinterInError), true);
    // A running printer check is stopped and waited for, so that it does not work on the printers
    // at the same time as Resume().
    m_core.StopHwCheckThread();
    m_core.WaitHwCheckThread();
    SetQueueStatus(2);
    WriteLog(log, "[CMainDlg::PrintStartProc()] メインコアモジュールに対してResume()メソッド実行");
    ++m_coreStartsRunning;
    startWorker(m_resumeWorker, &CPMControl::runResume);
    // Cleared after the dialog above has used it, so the special text appears for one start only.
    m_settingsUpdated = false;
}

// Begins a pause and returns. QueueStatus stays 3 until the pauseComplete message sets it to 1 and
// changes the caption.
void CPMControl::PrintStopProc() {
    DailyLogFile* log = mainLog();
    WriteLog(log, "[CMainDlg::PrintStopProc()] Called");
    setStartStopEnabled(false);
    WriteLog(log, "[CMainDlg::PrintStopProc()] 中断中フラグON");
    // While set, a report that all printers failed is only noted and does not start a second stop.
    // The pauseComplete message clears it.
    m_stopping = true;
    const int s = CheckPrinterStatus();
    ShowMessageDialog(ids::kStopsAfterJob, !(s & kNoPrinterPrinting), true);
    m_core.StopSpoolWatchThread();
    m_core.StopJobMngThread();
    m_core.StopHwCheckThread();
    m_core.WaitHwCheckThread();
    SetQueueStatus(3);
    WriteLog(log, "[CMainDlg::PrintStopProc()] コアモジュールのPause()メソッド呼び出し");
    m_core.Pause();
}

void CPMControl::OnButtonEnd() {
    DailyLogFile* log = mainLog();
    WriteLog(log, "[CMainDlg::OnButtonEnd()] Called");
    WriteLog(log, "[CMainDlg::OnButtonEnd()] 終了中フラグON");
    // Not reset afterwards: it keeps the command timer from being set again and makes later spool
    // and history exceptions be ignored.
    m_ending = true;
    // An end asked for while the printers are still being started (a stop signal right after
    // the program came up) waits for that start's completion message: ending the core under
    // it would unload the printer library while the start is still inside it.
    if (m_coreStartsRunning > 0) {
        WriteLog(log, "[CMainDlg::OnButtonEnd()] end waits for the printer start to return");
        // Picked up by endAfterStart when the completion message arrives.
        m_endAfterStart = true;
        return;
    }
    KillTimer(m_window, kCommandTimer);
    m_queueShouldRun = false;
    m_view.SaveColumnWidths();
    m_view.EnableEndButtons(false);
    setStartStopEnabled(false);
    m_view.EnableColorTool(false);
    UpdateConditionSetupButton(0, true);
    m_core.StopSpoolWatchThread();
    m_core.StopJobMngThread();
    m_core.StopHwCheckThread();
    m_core.WaitHwCheckThread();
    // Only if printing is still on can a job be under way that the user has to wait for.
    if (m_caption == LoadResString(ids::kPause)) {
        const int s = CheckPrinterStatus();
        ShowMessageDialog(ids::kQuitsAfterJob, !(s & kNoPrinterPrinting), true);
    }
    SetQueueStatus(3);
    WriteLog(log, "[CMainDlg::OnButtonEnd()] コアモジュールのEnd()メソッド呼び出し");
    // The window is closed later, when the endComplete message arrives.
    m_core.End();
}

void CPMControl::DeleteJobAll() {
    WriteLog(mainLog(), "[CMainDlg::DeleteJobAll()] ");
    startWorker(m_deleteWorker, &CPMControl::runDeleteList);
    WriteLog(mainLog(), "[CMainDlg::DeleteJobAll()] End. ");
}

void CPMControl::OnButtonRefresh() {
    WriteLog(mainLog(), "[CMainDlg::OnButtonRefresh()] Called");
    WriteLog(mainLog(), "[CMainDlg::OnButtonRefresh()] m_buttonStartStop：%s", m_caption.c_str());
    m_core.Refresh();
}

// --- Completions --------------------------------------------------------------------------------

bool CPMControl::endAfterStart() {
    if (!m_endAfterStart) return false;
    // Cleared before OnButtonEnd, which sets it again if another start is still running. Returning
    // true tells the completion handler to skip its normal work.
    m_endAfterStart = false;
    DeleteMessageDialog(true);
    OnButtonEnd();
    return true;
}

// Result 0 means a printer is ready and 1 that none is; other values are message ids and end the
// program. The command timer is set for 0 and 1, so command files are obeyed even when printing
// could not begin.
LRESULT CPMControl::OnAppStartComplete(int r) {
    if (endAfterStart()) return 0;
    DailyLogFile* log = mainLog();
    DeleteMessageDialog(true);
    RefreshPrinterStatus();
    m_queueShouldRun = true;
    if (r == 0) {
        WriteLog(log, "[CMainDlg::OnAppStartComplete()] 一台以上のレディプリンタ発見");
        m_stoppedByPrinterError = false;
        setCaption(ids::kPause);
        showMessageArea(false);
        SetQueueStatus(0);
        SetTimer(m_window, kCommandTimer, 1000, nullptr);
        m_view.GoToTray();
    } else if (r == 1) {
        m_view.BringToFront();
        WriteLog(log, "[CMainDlg::OnAppStartComplete()] レディプリンタなし");
        setCaption(ids::kPrintRestart);
        showMessageArea(true);
        SetQueueStatus(1);
        SetTimer(m_window, kCommandTimer, 1000, nullptr);
        ShowError(ids::kNoUsablePrinter, false);
    } else {
        m_view.BringToFront();
        WriteLog(log, "[CMainDlg::OnAppStartComplete()] Start()失敗[%d] → アプリ終了", r);
        SetQueueStatus(3);
        ShowError(static_cast<unsigned>(r), true);
        OnButtonEnd();
    }
    m_operationState = 0;
    return 0;
}

LRESULT CPMControl::OnAppReStartComplete(int r, int kind) {
    if (endAfterStart()) return 0;
    DailyLogFile* log = mainLog();
    DeleteMessageDialog(true);
    RefreshPrinterStatus();
    if (r == 0) {
        WriteLog(log, "[CMainDlg::OnAppReStartComplete()] Resume()成功");
        // Resume() can succeed while the printers fail right after it, so the registry is read
        // again. If all are in error, printing is stopped again.
        if (!(CheckPrinterStatus() & kAllPrintersInError)) {
            m_stoppedByPrinterError = false;
            setCaption(ids::kPause);
            showMessageArea(false);
            SetQueueStatus(0);
        } else {
            SetQueueStatus(3);
            m_view.BringToFront();
            // Automatic recovery is wanted only if the queue was meant to run, not after a
            // deliberate stop.
            m_stoppedByPrinterError = m_queueShouldRun;
            PrintStopProc();
            restoreStep();
            ShowError(ids::kNoUsablePrinter, false);
        }
    } else if (r == 1) {
        WriteLog(log, "[CMainDlg::OnAppReStartComplete()] Resume()失敗(全プリンタエラー)");
        m_view.BringToFront();
        SetQueueStatus(1);
        restoreStep();
        ShowError(ids::kNoUsablePrinter, false);
    } else {
        m_view.BringToFront();
        WriteLog(log, "[CMainDlg::OnAppReStartComplete()] Resume()失敗[%d] → アプリ終了", r);
        SetQueueStatus(3);
        ShowError(static_cast<unsigned>(r), true);
        OnButtonEnd();
    }
    // A restart asked for by a Start command (state 2) that finds no usable printer becomes 8,
    // which CheckOperationFile answers with "Error". Other outcomes return to 0. Kind 1 leaves the
    // state alone.
    if (kind != 1) m_operationState = (m_operationState == 2 && r == 1) ? 8 : 0;
    // Ends a settings update that was waiting for this restart. It must come before the button
    // update, which keeps the button disabled while the event is reset.
    SetEvent(m_updateSettingEvent);
    UpdateConditionSetupButton(1, true);
    return 0;
}

// Publishes the state that fits the caption again after a check that did not change whether
// printing is on.
void CPMControl::captionRule() {
    if (m_caption == LoadResString(ids::kPause)) {
        WriteLog(mainLog(), "[CMainDlg::OnAppHwCheckComplete] 開始中 lParam = %d", 0);
        SetQueueStatus(0);
    } else {
        WriteLog(mainLog(), "[CMainDlg::OnAppHwCheckComplete] 一時停止中 lParam = %d", 0);
        SetQueueStatus(1);
    }
}

// Result 2 keeps the current state and goes to the tray, -1 keeps it without that, and others are
// handled like the result of Resume(). Kind 1 goes straight to the restart handler, without
// waiting for the check thread.
LRESULT CPMControl::OnAppHwCheckComplete(int r, int kind) {
    WriteLog(mainLog(), "[CMainDlg::OnAppHwCheckComplete(%d,%d)] start", r, kind);
    if (kind == 1) return OnAppReStartComplete(r, 1);
    m_core.WaitHwCheckThread();
    if (r == 2) {
        m_view.GoToTray();
        captionRule();
    } else if (r == -1) {
        captionRule();
    } else {
        OnAppReStartComplete(r, kind);
        if (r == 0) m_view.GoToTray();
    }
    // Lets a command that had interrupted the check with state 6 go on at the next timer pass.
    m_operationState = 0;
    WriteLog(mainLog(), "[CMainDlg::OnAppHwCheckComplete] End");
    return 0;
}

LRESULT CPMControl::OnAppDeleteJobComplete(WPARAM wParam, LPARAM lParam) {
    WriteLog(mainLog(), "[CMainDlg::OnAppDeleteJobComplete()] Start. (%u ,%d)", unsigned(wParam),
             int(lParam));
    // Completion only moves the state; the next CheckOperationFile pass writes the answer with the
    // counts. The result in wParam is logged but does not change this.
    m_operationState = 4;
    WriteLog(mainLog(), "[CMainDlg::OnAppDeleteJobComplete()] End. ");
    return 0;
}

// --- The dispatcher -----------------------------------------------------------------------------

bool CPMControl::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    *result = 0;
    if (message == WM_TIMER) {
        if (wParam == kCommandTimer) {
            onCommandTimer();
            return true;
        }
        if (wParam == kHistoryTimer) {
            onHistoryTimer();
            return true;
        }
        return false;
    }
    if (message == kApplySettingMessage) return OnApplySetting(), true;
    if (message == kResumeAfterUpdateMessage) return OnResumeAfterUpdate(), true;
    if (message == kOptFinishedLocalMessage) return OnOptFinished(int(lParam)), true;
    // The private messages above lie below the registered range and must be tested before this
    // line.
    if (message < QEL_REGISTERED_MESSAGE_FIRST) return false;
    // The signed cast brings back negative results: a -1 posted as WPARAM is -1 again here.
    const int w = static_cast<int>(static_cast<intptr_t>(wParam));
    const int l = static_cast<int>(lParam);
    if (message == m_ids.startComplete) return OnAppStartComplete(w), true;
    if (message == m_ids.restartComplete) return OnAppReStartComplete(w, l), true;
    if (message == m_ids.hwCheckComplete) return OnAppHwCheckComplete(w, l), true;
    if (message == m_ids.deleteJobComplete) return OnAppDeleteJobComplete(wParam, lParam), true;
    if (message == m_ids.restartButton) return OnButtonStartStop(), true;
    if (message == m_ids.updateSetting) return OnUpdateSetting(), true;
    if (message == m_ids.optFinished) return OnOptFinished(l), true;
    return handleRegistered(message, wParam, lParam);
}

// Handles the remaining registered messages; false leaves an unknown one to the caller.
bool CPMControl::handleRegistered(UINT message, WPARAM, LPARAM) {
    DailyLogFile* log = mainLog();
    if (message == m_ids.endComplete) {
        WriteLog(log, "[CMainDlg::DefWindowProc()] 終了処理完了メッセージ");
        DeleteMessageDialog(true);
        // Set if all printers failed while printing was ending or stopping. A completed pause
        // clears it, so the message appears only when no pause completion came in between.
        if (m_errorDuringPrint) {
            m_view.BringToFront();
            WriteLog(log, "[CMainDlg::DefWindowProc()] エラーメッセージ表示");
            m_app.ShowMessage(ids::kErrorDuringPrint, false, -1, false);
        }
        m_errorDuringPrint = false;
        SetQueueStatus(4);
        WriteLog(log, "[CMainDlg::DefWindowProc()] アプリ終了");
        m_view.CloseFrontEnd();
    } else if (message == m_ids.pauseStart) {
        WriteLog(log, "[CMainDlg::DefWindowProc()] 印刷中にプリンタ全台エラー発生メッセージ");
        if (!m_stopping && !m_ending) {
            // Kept before the stop so that IsHwCheck can bring the queue back by itself, provided
            // it was meant to run.
            m_stoppedByPrinterError = m_queueShouldRun;
            PrintStopProc();
            m_errorDuringPrint = true;
            setCaption(ids::kPrintRestart);
            showMessageArea(true);
            const CPMSetting* s = GetSetting();
            if (s && s->PopupOnError) {
                m_view.RestoreFromTray();
                m_view.BringToFront();
            }
        } else {
            WriteLog(log, "[CMainDlg::DefWindowProc()] エラーフラグ：ON");
            m_errorDuringPrint = true;
        }
    } else if (message == m_ids.pauseComplete) {
        WriteLog(log, "[CMainDlg::DefWindowProc()] 印刷中止完了メッセージ");
        m_stopping = false;
        // This also enables the start/stop button, which releases a settings update waiting to
        // resume.
        DeleteMessageDialog(false);
        m_errorDuringPrint = false;
        setCaption(ids::kPrintRestart);
        showMessageArea(true);
        setStartStopEnabled(true);
        SetQueueStatus(1);
        WriteLog(log, "[CMainDlg::DefWindowProc()] 中止完了");
        if (!m_queueShouldRun) UpdateColorToolButton();
        // Idle with QueueStatus 1 is what a pending Stop command waits for; the next pass answers
        // it.
        m_operationState = 0;
    } else if (message == m_ids.spoolException || message == m_ids.historyException) {
        const bool spool = message == m_ids.spoolException;
        WriteLog(log, spool
                          ? "[CMainDlg::DefWindowProc()] スプールファイルアクセス時に例外処理発生"
                          : "[CMainDlg::DefWindowProc()] 受付履歴ファイルアクセス時に例外処理発生");
        if (m_ending) {
            WriteLog(log, "[CMainDlg::DefWindowProc()] 終了中は無視");
            return true;
        }
        DeleteMessageDialog(true);
        // Set before the message is shown, so that further exceptions arriving meanwhile are
        // ignored.
        m_ending = true;
        ShowError(spool ? ids::kSpoolListAccess : ids::kHistoryAccess, true);
        OnButtonEnd();
    } else if (message == m_ids.spoolRefresh) {
        refreshList(true);
    } else if (message == m_ids.historyRefresh) {
        refreshList(false);
    } else if (message == m_ids.printerStatusRefresh) {
        RefreshPrinterStatus();
    } else if (message == m_ids.stopQueue) {
        m_queueShouldRun = false;
        if (m_caption == LoadResString(ids::kPause)) {
            WriteLog(log, "[CMainDlg::DefWindowProc()] 現在”印刷停止”の状態 → 印刷停止");
            PrintStopProc();
        } else {
            WriteLog(log, "[CMainDlg::DefWindowProc()] 現在”印刷停止”状態です ");
            // Nothing to stop, but the state is published and the operation closed, or the command
            // would stay pending.
            SetQueueStatus(1);
            m_operationState = 0;
        }
    } else if (message == m_ids.startQueue) {
        m_queueShouldRun = true;
        if (m_caption == LoadResString(ids::kPrintRestart)) {
            WriteLog(log, "[CMainDlg::DefWindowProc()] 現在”印刷再開”の状態 → 印刷再開");
            PrintStartProc();
        } else {
            WriteLog(log, "[CMainDlg::DefWindowProc()] HWチェックを行う");
            // Printing is already on, so a start request only has the printers checked.
            m_core.HwCheckEx();
        }
    } else if (message == m_ids.appEnd) {
        m_queueShouldRun = false;
        // An end already under way is not begun a second time.
        if (!m_ending) OnButtonEnd();
    } else if (message == m_ids.hwCheck) {
        WriteLog(log, "[CMainDlg::StartPrinterHwCheck()] Called");
        m_core.StartHwCheckThread();
        WriteLog(log, "[CMainDlg::StartPrinterHwCheck()] End");
    } else if (message == m_ids.deleteJobAll) {
        DeleteJobAll();
    } else {
        return false;
    }
    return true;
}

void CPMControl::onCommandTimer() {
    // Stopped during the pass, so that a slow one is not entered again, and set anew afterwards
    // unless the program is ending.
    KillTimer(m_window, kCommandTimer);
    CheckOperationFile();
    if (!m_ending) SetTimer(m_window, kCommandTimer, 1000, nullptr);
}

void CPMControl::onHistoryTimer() {
    KillTimer(m_window, kHistoryTimer);
    WriteLog(mainLog(), "[CMainDlg::OnTimer()] 受け付け履歴ファイルチェック開始。");
    if (!HistoryLifeCheck()) {
        WriteLog(mainLog(), "[CMainDlg::OnTimer()] 受け付け履歴ファイルアクセス時に例外発生。");
        m_ending = true;
        ShowError(ids::kHistoryAccess, true);
        OnButtonEnd();
        return;
    }
    // Read anew each time, so a changed interval takes effect after the next check. Zero is
    // replaced by 60 minutes.
    DWORD minutes = ReadRegNumber("SpoolInfo", "HistoryLifeCheck");
    if (minutes == 0) minutes = 60;
    SetTimer(m_window, kHistoryTimer, UINT(minutes) * 60000u, nullptr);
}

// --- History expiry -----------------------------------------------------------------------------

bool CPMControl::HistoryLifeCheck() {
    // Marks history records older than HistoryLife days as deleted; the records are not removed
    // here. The list lock is held from reading to saving, and false means it could not be locked,
    // opened or saved, on which the callers end the program.
    WriteLog(mainLog(), "[CMainDlg::HistoryLifeCheck()] Called");
    const CPMSetting* s = GetSetting();
    CPMOrderList list;
    list.Initialize(s->historyFilePath, kHistoryListMutex, kHistoryRefreshMessage, mainLog());
    if (!list.Lock()) return false;
    if (!list.Open()) {
        list.Unlock();
        return false;
    }
    const int64_t now = secondsOf(ParseDateTime(GetCurrentTimeText()));
    const int64_t life = int64_t(s->HistoryLife) * 86400;
    bool marked = false;
    for (int i = 0; i < list.GetCount(); ++i) {
        PMOrderRecord* r = list.GetData(i);
        // With a life of one day, a record received at second 1000 expires once now passes 87400;
        // at exactly 87400 it is still kept.
        if (secondsOf(ParseDateTime(r->ReceiveTime)) + life < now) {
            r->Deleted = 1;
            marked = true;
        }
    }
    // With nothing marked, the file is not rewritten and the check counts as successful.
    const bool ok = !marked || list.Save();
    list.Unlock();
    return ok;
}

}  // namespace pressdeck
