// The multi-printer manager: its window and event handlers, the controller table, the start and
// stop of the dispatch thread, and the check of the print folders' printers.
#include "pressdeck/printer/wv52_manager.h"

#include <cstdio>

#include "pressdeck/names.h"
#include "pressdeck/printer/print_core_services.h"
#include "pressdeck/printer/print_messages.h"
#include "pressdeck/strings.h"
#include "qel/sync/sync.h"

namespace pressdeck {

namespace {

const char kManagerClass[] = "PressdeckWV52Manager";

}  // namespace

// RegisterWindowMessage returns the same number for the same text throughout the session, so
// senders and receivers agree as long as the strings match exactly. Changing one here cuts off
// whoever still registers the old text.
PrintMessages GetPrintMessages() {
    PrintMessages m{};
    m.printStart = RegisterWindowMessage("WM_PRESSDECK_PRINT_START");
    m.printComplete = RegisterWindowMessage("WM_PRESSDECK_PRINT_COMPLETE");
    m.printCompleteOne = RegisterWindowMessage("WM_PRESSDECK_PRINT_COMPLETE_ONE");
    m.printError = RegisterWindowMessage("WM_PRESSDECK_PRINT_ERROR");
    m.printJobErr = RegisterWindowMessage("WM_PRESSDECK_PRINT_JOB_ERR");
    m.printJobCancel = RegisterWindowMessage("WM_PRESSDECK_PRINT_JOB_CANCEL");
    m.overheatCancel = RegisterWindowMessage("WM_PRESSDECK_OVERHEAT_CANCEL");
    m.stopComplete = RegisterWindowMessage("WM_PRESSDECK_STOP_COMPLETE");
    m.stopAllComplete = RegisterWindowMessage("WM_PRESSDECK_STOPALL_COMPLETE");
    m.pauseStart = RegisterWindowMessage("WM_PRESSDECK_PAUSE_START");
    m.printerStatusRefresh = RegisterWindowMessage(names::kPrinterStatusRefresh);
    return m;
}

// The ids are fetched before Initialize creates the window, because WndProc compares incoming
// messages with these members.
CWV52Manager::CWV52Manager() {
    const PrintMessages m = GetPrintMessages();
    m_msgComplete = m.printComplete;
    m_msgCompleteOne = m.printCompleteOne;
    m_msgJobErr = m.printJobErr;
    m_msgJobCancel = m.printJobCancel;
    m_msgError = m.printError;
    m_msgStopComplete = m.stopComplete;
    m_msgStopAllComplete = m.stopAllComplete;
    m_msgPauseStart = m.pauseStart;
}

CWV52Manager::~CWV52Manager() {
    // Raised before the lock is requested, so that a cancel run in progress can give up instead of
    // keeping the destructor waiting.
    m_bClosing = true;
    std::lock_guard wait(m_cancelRunLock);
    if (m_pJobWatchThread) {
        // The dispatch thread waits on the stop event and uses the controllers, so it has to be
        // joined before the handles are closed and the table is cleared.
        SetEvent(m_hStopEvent);
        if (m_pJobWatchThread->joinable()) m_pJobWatchThread->join();
        m_pJobWatchThread.reset();
    }
    if (m_hStopEvent) CloseHandle(m_hStopEvent);
    if (m_hStatusMutex) CloseHandle(m_hStatusMutex);
    if (m_hWnd) DestroyWindow(m_hWnd);
    m_pWV52Ctrl.clear();
}

// Can be called again: the mutex, event and window are each created only if missing. The result
// reflects the window alone; a mutex or event that could not be created shows up only as a null
// pointer in the log.
BOOL CWV52Manager::Initialize() {
    if (const CPMSetting* s = GetSetting())
        m_log.OpenDailyLog(s->UseLog, s->LifeTimeDate, s->GetLogFilePath("KRVBrioManager.txt"));
    WriteLog(&m_log, "[CWV52Manager::Initialize] called");
    if (!m_hStatusMutex) m_hStatusMutex = CreateMutex(nullptr, FALSE, names::kPrintStatusMutex);
    WriteLog(&m_log, "[CWV52Manager::Initialize] PrintStatus_Mutex [%p]", m_hStatusMutex);
    // A manual-reset event stays signalled until ResetEvent, so a stop request is not lost if the
    // dispatch thread is in the middle of a pass when it is set.
    if (!m_hStopEvent) m_hStopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    WriteLog(&m_log, "[CWV52Manager::Initialize] StopEvent [%p]", m_hStopEvent);
    BOOL result = 1;
    if (!m_hWnd) {
        // A window class can be registered only once under a name, so the flag is shared by all
        // managers in the process.
        static std::once_flag registered;
        std::call_once(registered, [] {
            WNDCLASS wc{};
            wc.style = 0x0003;
            wc.lpfnWndProc = &CWV52Manager::WndProc;
            wc.lpszClassName = kManagerClass;
            RegisterClass(&wc);
        });
        // The window has no parent, which makes it a top-level window and lets it receive what is
        // posted to HWND_BROADCAST. It has no size and is not shown.
        m_hWnd =
            CreateWindowEx(0, kManagerClass, "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        // Messages sent during creation arrive before this pointer is stored; WndProc then finds
        // no manager and passes them to DefWindowProc.
        if (m_hWnd) SetWindowLongPtr(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        result = m_hWnd != nullptr;
    }
    WriteLog(&m_log, "[CWV52Manager::Initialize] end [戻り値]%d", result);
    return result;
}

LRESULT CWV52Manager::WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CWV52Manager*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    // The range test also covers an id whose registration failed: such a member is 0, and without
    // the test message 0 would match it.
    if (self && message >= QEL_REGISTERED_MESSAGE_FIRST) {
        if (message == self->m_msgComplete) return self->OnPrintComplete(wParam, lParam);
        if (message == self->m_msgCompleteOne) return self->OnPrintCompleteOne(wParam, lParam);
        if (message == self->m_msgJobErr) return self->OnPrintJobErr(wParam, lParam);
        if (message == self->m_msgJobCancel) return self->OnPrintJobCancel(wParam, lParam);
        if (message == self->m_msgError) return self->OnPrintError(wParam, lParam);
        if (message == self->m_msgStopComplete) return self->OnStopComplete(wParam, lParam);
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// Returns 0 only if the printers cannot be enumerated. Finding none counts as success and leaves
// the table untouched, and a controller that fails to initialize is logged but keeps its place, so
// table positions still match printer numbers.
int CWV52Manager::WV52CtrlInit() {
    int count = 0;
    if (const uint32_t r = CWV52Ctrl::EnumPrinters(&count)) {
        WriteLog(&m_log, "[CWV52Manager::WV52CtrlInit] [接続プリンタ台数取得失敗]%u", r);
        return 0;
    }
    WriteLog(&m_log, "[CWV52Manager::WV52CtrlInit] PrinterNum=%d", count);
    m_bClosing = false;
    if (count == 0) return 1;
    m_pWV52Ctrl.clear();
    for (int i = 0; i < count; ++i) {
        m_pWV52Ctrl.push_back(std::make_unique<CWV52Ctrl>());
        m_pWV52Ctrl.back()->SetCoreServices(m_pServices);
    }
    // The count is raised only after the table is filled, because loops throughout the class use
    // it as the bound for indexing m_pWV52Ctrl.
    m_nPrinterNum = count;
    for (int i = 0; i < count; ++i) {
        const uint32_t r = m_pWV52Ctrl[size_t(i)]->Initialize(i + 1);
        WriteLog(&m_log, "[CWV52Manager::WV52CtrlInit] [プリンタ%d台目Initialize結果]%u", i + 1, r);
        CWV52Ctrl& c = *m_pWV52Ctrl[size_t(i)];
        // Sheets set aside by WV52CtrlUninit return to the printer with the same serial number,
        // even if it now has another position. extract removes them from the map, so they are
        // handed over once. Printers without a serial number have nothing stored.
        if (auto kept = m_sheetsInDoubt.extract(c.m_szSerialNumber); kept && c.m_szSerialNumber[0])
            c.AdoptSheetsInDoubt(std::move(kept.mapped()));
    }
    return 1;
}

void CWV52Manager::WV52CtrlUninit() {
    // A cancel thread waiting for its job gives up at the stop; the controllers go only once it
    // has, together with the requests that name them.
    m_bClosing = true;
    {
        std::lock_guard wait(m_cancelRunLock);
        m_aCancelJob.clear();
    }
    for (int i = 0; i < m_nPrinterNum; ++i) {
        CWV52Ctrl& c = *m_pWV52Ctrl[size_t(i)];
        // Must come before Uninitialize and the clearing of the table, since the map is what
        // carries these sheets over to the next WV52CtrlInit.
        if (auto sheets = c.TakeSheetsInDoubt(); sheets && c.m_szSerialNumber[0])
            m_sheetsInDoubt[c.m_szSerialNumber] = std::move(*sheets);
        const uint32_t r = c.Uninitialize();
        WriteLog(&m_log, "[CWV52Manager::WV52CtrlUninit] Printer%d Uninitialize [戻り値]%u", i + 1,
                 r);
    }
    // The printer API is closed only after each controller has been uninitialized.
    const uint32_t r = CWV52Ctrl::FinishPrinterApi();
    WriteLog(&m_log, "[CWV52Manager::WV52CtrlUninit] FinishPrinterApi [戻り値]%u", r);
    m_nPrinterNum = 0;
    m_pWV52Ctrl.clear();
}

void CWV52Manager::StartPrint() {
    // The pointer also stays set when the dispatch thread has ended by itself, for example after
    // announcing a pause. SuspendPrint has to be called first to join and drop it; until then this
    // method starts nothing.
    if (m_pJobWatchThread) {
        WriteLog(&m_log, "[CWV52Manager::StartPrint] スレッド起動中のため終了");
        return;
    }
    for (int i = 0; i < m_nPrinterNum; ++i) {
        const uint32_t r = m_pWV52Ctrl[size_t(i)]->StartJob();
        WriteLog(&m_log, "[CWV52Manager::StartPrint] Printer%d StartJob [戻り値]%u", i + 1, r);
    }
    // If the event were still set, the new thread's first wait would return at once and end it.
    ResetEvent(m_hStopEvent);
    m_pJobWatchThread = std::make_unique<std::thread>(&CWV52Manager::ThreadJobWatch, this);
}

void CWV52Manager::SuspendPrint() {
    if (!m_pJobWatchThread) {
        WriteLog(&m_log, "[CWV52Manager::SuspendPrint] スレッド未起動のため終了");
        return;
    }
    // The join lasts until a running pass is finished, and a pass needs the spool-area lock. A
    // caller holding that lock would therefore wait forever. The controllers' jobs are not ended
    // here.
    SetEvent(m_hStopEvent);
    if (m_pJobWatchThread->joinable()) m_pJobWatchThread->join();
    m_pJobWatchThread.reset();
    ResetEvent(m_hStopEvent);
}

// Returns 0 at the first enabled folder that no active, allowed printer of its model can serve,
// and 1 otherwise. With print mode on, or without settings, nothing is checked and the result is
// 1.
int CWV52Manager::CheckFolderPrinters() {
    if (IsPrintModeOn()) return 1;
    CPMSetting* s = GetSetting();
    if (!s) return 1;
    s->missingPrinters.clear();
    for (const PrintFolderSetting& f : s->folders) {
        if (f.CheckEnable != 1) continue;
        s->missingPrinters = f.CurrentPrinter;
        bool served = false;
        for (int i = 0; i < m_nPrinterNum && !served; ++i) {
            const CWV52Ctrl& c = *m_pWV52Ctrl[size_t(i)];
            served = c.m_bState && s->IsSamePrinterModel(f.CurrentPrinter, c.m_strPrinterName) &&
                     c.m_nPrinterID >= 0 && c.m_nPrinterID < kPrinterIdCount &&
                     f.UsePrinterID[size_t(c.m_nPrinterID)] != 0;
        }
        if (served) continue;
        // Builds the text for the unserved folder from its printer name and each id switched on:
        // name X with ids 0 and 2 becomes X/ID0/ID2.
        std::string text = f.CurrentPrinter;
        for (int id = 0; id < kPrinterIdCount; ++id)
            if (f.UsePrinterID[size_t(id)]) text += "/ID" + std::to_string(id);
        s->missingPrinters = text;
        return 0;
    }
    return 1;
}

// --- Event handlers ---

namespace {

// Holds the spool-area lock for one scope, so each way out of the scope releases it. Copying is
// ruled out because a copy would leave the critical section a second time.
class SpoolStep {
  public:
    SpoolStep() { EnterCriticalSection(SpoolAreaLock()); }
    ~SpoolStep() { LeaveCriticalSection(SpoolAreaLock()); }
    SpoolStep(const SpoolStep&) = delete;
    SpoolStep& operator=(const SpoolStep&) = delete;
};

// The frame of a relayed print event: its "called" line, one step on the spool area under the
// spool-area lock followed by the step's line, then (outside the lock) what follows the step,
// and the "end" line. Nothing but the two lines without a spool area.
template <class Step, class Then>
LRESULT spoolEvent(LogFileBase* log, SpoolArea* area, const char* handler, const char* done,
                   WPARAM wParam, LPARAM lParam, Step step, Then then) {
    WriteLog(log, "[CWV52Manager::%s] called [WPARAM]%u [LPARAM]%d", handler, unsigned(wParam),
             int(lParam));
    if (area) {
        {
            SpoolStep lock;
            // Printer and job are the low 16 bits of the message parameters, so an LPARAM of
            // 0x10005 means job 5.
            step(*area, uint16_t(wParam), uint16_t(lParam));
            WriteLog(log, "[CWV52Manager::%s] %s", handler, done);
        }
        // Runs after the lock's scope has closed, so a follow-up action does not hold up the
        // dispatch thread.
        then();
    }
    WriteLog(log, "[CWV52Manager::%s] end", handler);
    return 0;
}
template <class Step>
LRESULT spoolEvent(LogFileBase* log, SpoolArea* area, const char* handler, const char* done,
                   WPARAM wParam, LPARAM lParam, Step step) {
    return spoolEvent(log, area, handler, done, wParam, lParam, step, [] {});
}

}  // namespace

// Releases the slot named by LPARAM; the printer in WPARAM plays no part. OnPrintJobCancel posts
// this same message to have a cancelled job's slot freed.
LRESULT CWV52Manager::OnPrintComplete(WPARAM wParam, LPARAM lParam) {
    return spoolEvent(&m_log, m_pSpoolArea, "OnPrintComplete", "Job削除", wParam, lParam,
                      [](SpoolArea& a, uint16_t, uint16_t job) { a.ReleaseSlot(job); });
}

LRESULT CWV52Manager::OnPrintCompleteOne(WPARAM wParam, LPARAM lParam) {
    return spoolEvent(
        &m_log, m_pSpoolArea, "OnPrintCompleteOne", "一部印刷完了", wParam, lParam,
        [](SpoolArea& a, uint16_t printer, uint16_t job) { a.CountPrintedCopy(printer, job); });
}

// Cancels just this printer's entries of the job and does not release the slot, so parts on other
// printers are left alone.
LRESULT CWV52Manager::OnPrintError(WPARAM wParam, LPARAM lParam) {
    return spoolEvent(
        &m_log, m_pSpoolArea, "OnPrintError", "Jobリセット", wParam, lParam,
        [](SpoolArea& a, uint16_t printer, uint16_t job) { a.CancelPrinterEntries(printer, job); });
}

LRESULT CWV52Manager::OnPrintJobErr(WPARAM wParam, LPARAM lParam) {
    return spoolEvent(&m_log, m_pSpoolArea, "OnPrintJobErr", "Job帰る", wParam, lParam,
                      [](SpoolArea& a, uint16_t, uint16_t job) { a.ReleaseSlot(job); });
}

LRESULT CWV52Manager::OnPrintJobCancel(WPARAM wParam, LPARAM lParam) {
    // Carries the answer from the locked step to the follow-up. Capturing it by reference is sound
    // because spoolEvent runs both lambdas before it returns.
    bool allDone = false;
    return spoolEvent(
        &m_log, m_pSpoolArea, "OnPrintJobCancel", "Jobリセット", wParam, lParam,
        [&](SpoolArea& a, uint16_t printer, uint16_t job) {
            a.CancelPrinterEntries(printer, job);
            allDone = a.HasNoCancelling(job) != 0;
        },
        [&] {
            if (!allDone) return;
            WriteLog(&m_log, "[CWV52Manager::OnPrintJobCancel] ジョブ全て完了メッセージ発行。");
            // Posted, not called directly, so the slot is released later through OnPrintComplete,
            // in a locked step of its own.
            PostMessage(HWND_BROADCAST, m_msgComplete, wParam, lParam);
        });
}

LRESULT CWV52Manager::OnStopComplete(WPARAM wParam, LPARAM lParam) {
    WriteLog(&m_log, "[CWV52Manager::OnStopComplete] called [WPARAM]%u [LPARAM]%d",
             unsigned(wParam), int(lParam));
    // Each message counts towards the printer whose id equals the low byte of WPARAM, but only an
    // LPARAM of 0 advances the count for stopping all printers.
    for (int i = 0; i < m_nPrinterNum; ++i)
        if (m_pWV52Ctrl[size_t(i)]->m_byPrinterID == uint8_t(wParam)) ++m_anStopCount[size_t(i)];
    if (lParam == 0) ++m_nStopComplete;
    WriteLog(&m_log, "[CWV52Manager::OnStopComplete] %d/%d", m_nStopComplete.load(), m_nPrinterNum);
    // With three printers, the third message with LPARAM 0 brings the count to 3/3: all jobs are
    // ended, the flag is set before the broadcast goes out, and the count returns to 0 for the
    // next stop.
    if (m_nStopComplete == m_nPrinterNum) {
        for (int i = 0; i < m_nPrinterNum; ++i) {
            const uint32_t r = m_pWV52Ctrl[size_t(i)]->EndJob();
            WriteLog(&m_log, "[CWV52Manager::OnStopComplete] Printer%d EndJob [戻り値]%u", i + 1,
                     r);
        }
        WriteLog(
            &m_log,
            "[CWV52Manager::OnStopComplete] ::PostMessage called [WM_PRESSDECK_STOPALL_COMPLETE]");
        m_bStopAllDone = 1;
        PostMessage(HWND_BROADCAST, m_msgStopAllComplete, 0, 0);
        m_nStopComplete = 0;
    }
    // Checked on each stop message, independently of the count above, and after the per-printer
    // tally has been updated.
    if (CheckPrinterCancel() == 2) {
        for (int i = 0; i < m_nPrinterNum; ++i) {
            const uint32_t r = m_pWV52Ctrl[size_t(i)]->EndJob();
            WriteLog(&m_log, "[CWV52Manager::OnStopComplete] Printer%d EndJob [戻り値]%u", i + 1,
                     r);
        }
        if (m_pServices) {
            m_pServices->RestartPrinterCancelTimer();
            WriteLog(&m_log, "[CWV52Manager::OnStopComplete] m_uTimerID_PrinterCancel start ");
        }
    }
    WriteLog(&m_log, "[CWV52Manager::OnStopComplete] end");
    return 0;
}

}  // namespace pressdeck
